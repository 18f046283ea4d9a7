// Tone-map driver: strengths from the brightness level, the tone tables, the
// per-format preparation and the two row passes of one frame.
#include <string.h>

#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrfront/tone/hdr_tone_tables.h"
#include "hdrfront/tone/hdr_tonemap.h"
#include "platform/mmem.h"

namespace {

using PrepareFn = i32 (*)(MemHandle, HdrFrontContext*, const ImageFrame*, i32, i32, u16*, i32);
using PassFn = i32 (*)(HDR_TONEMAP_PASS_ARGS);

// Keeps the preparation and both passes of one pixel format together, so they are always picked as
// a set.
struct ToneFamily {
  PrepareFn prepare;
  PassFn passA, passB;
};

// Returns false and leaves *f unset for other formats; callers treat that as nothing to do, not as
// an error.
bool FamilyOf(u32 format, ToneFamily* f) {
  switch (format) {
    case 0x501:
      *f = {HdrToneMap_Prepare501, HdrToneMap_PassA501, HdrToneMap_PassB501};
      return true;
    case 0x801:
    case 0x802:
      *f = {HdrToneMap_Prepare801, HdrToneMap_PassA801, HdrToneMap_PassB801};
      return true;
    case 0x803:
      *f = {HdrToneMap_Prepare803, HdrToneMap_PassA803, HdrToneMap_PassB803};
      return true;
    case 0x601:
    case 0x605:
      *f = {HdrToneMap_Prepare601, HdrToneMap_PassA601, HdrToneMap_PassB601};
      return true;
    case 0x603:
      *f = {HdrToneMap_Prepare603, HdrToneMap_PassA603, HdrToneMap_PassB603};
      return true;
    default:
      return false;
  }
}

// Needs the tables and row widths that HdrFront_ToneMapPrepare leaves in ctx. For a format without
// a family it returns HDRF_OK and the frame is left as it was.
i32 Pass(HdrFrontContext* ctx, ImageFrame* out, HdrProgressFn progress, void* user, bool first) {
  if (!ctx || !out) return HDRF_ERR_ARG;
  ToneFamily f;
  if (!FamilyOf(out->uPixFmt, &f)) return HDRF_OK;
  u8* planes[3] = {out->pu8Plane[0], out->pu8Plane[1], out->pu8Plane[2]};
  const i32 pitches[3] = {out->iPitch[0], out->iPitch[1], out->iPitch[2]};
  return (first ? f.passA : f.passB)(ctx, out->iWidth, out->iHeight, planes, pitches, progress, user);
}

}  // namespace

extern "C" {

// Below 50 only a and s are set: L = 26 gives a = 2 and s = 36, while L = 25 and lower use a = 10.
// From 50 up all four are used: L = 70 gives a = c = 40, s = 100 and b = 90 + iContrastBoostA.
HdrToneMapStrengths HdrFront_ToneMapStrengths(const HdrFrontContext* ctx, i32 L) {
  HdrToneMapStrengths t{0, 0, 0, 0};
  if (L < 50) {
    t.a = L > 25 ? 2 * (L - 25) : 10;
    t.s = L + 10;
  } else {
    t.c = 2 * (L - 50);
    t.b = L + ctx->iContrastBoostA;
    if (L == 50) {
      t.a = 0;
      t.s = 80;
    } else {
      t.a = t.c;
      t.s = L + 30;
      t.b += L - 50;
    }
  }
  const i32 sa = ctx->aiChromaStatA[1], sb = ctx->aiChromaStatB[1];
  // When the two chroma statistics together exceed 15 in magnitude, b loses the boost and becomes
  // L - 50, never below 0: L = 70 now gives 20.
  if ((sa < 0 ? -sa : sa) + (sb < 0 ? -sb : sb) > 15) t.b = L - 50 > 0 ? L - 50 : 0;
  return t;
}

i32 HdrFront_ToneMapPrepare(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                            i32 level, i32 levelsParam, HdrProgressFn progress, void* user) {
  (void)progress;
  (void)user;
  // frames may be null only when frameCount is 2, because that path takes its sizes from the
  // context.
  if (!ctx || !out || (frameCount != 2 && !frames)) return HDRF_ERR_ARG;
  ctx->iToneLevel = level;
  ctx->iGammaLevel = levelsParam;
  const HdrToneMapStrengths t = HdrFront_ToneMapStrengths(ctx, level);
  const u32 F = out->uPixFmt;
  if (frameCount == 2) {
    // The output extends to the right and bottom edges of the full rectangle, so its left and top
    // margins are counted in the size. iRowWidth is not set on this path and must already be
    // valid.
    out->iWidth = ctx->stFullRect.left + ctx->stFullRect.width;
    out->iHeight = ctx->stFullRect.top + ctx->stFullRect.height;
    if (F != 0x501) {
      if (F >= 0x801 && F <= 0x803) {
        // Interleaved chroma has as many bytes per row as luma, so it takes the full row width.
        ctx->iChromaRowWidth = ctx->iRowWidth;
      } else {
        ctx->iChromaRowWidth = ctx->iHalfWidth = ctx->iRowWidth / 2;
      }
    }
  } else {
    const i32 w = frames[0].iWidth;
    ctx->iRowWidth = w;
    if (F == 0x801 || F == 0x802) {
      ctx->iChromaRowWidth = w;
    } else {
      ctx->iChromaRowWidth = ctx->iHalfWidth = w / 2;
    }
  }
  i32 rc = HdrFront_BuildContrastCurve(ctx, mem, t.a);
  // Splits at 50 like HdrFront_ToneMapStrengths, so the lower builder gets t.b = 0 and the upper
  // one the boosted value. The first step that fails ends the chain and its status is returned.
  if (rc == HDRF_OK) rc = level < 50 ? HdrFront_BuildCurveTable(ctx, mem, t.b) : HdrFront_BuildCurveTables(ctx, mem, t.b);
  if (rc == HDRF_OK) rc = HdrFront_ApplyLevels(mem, ctx, 0, levelsParam, t.c);
  if (rc != HDRF_OK) return rc;
  // Recorded once the tables are built, before the format is looked up, so a format without a
  // family updates the record as well.
  ctx->aiToneRecord[0] = levelsParam;
  ctx->aiToneRecord[1] = level;
  ToneFamily f;
  if (!FamilyOf(F, &f)) return HDRF_OK;
  if (out->iWidth < 1 || out->iHeight < 1) return HDRF_ERR_ARG;
  // Scratch of the local tone index: one sample per 8 x 8 block.
  const size_t n = (size_t)(out->iWidth / 8) * (size_t)(out->iHeight / 8);
  // A frame under 8 pixels in either direction has no whole block; one element is still allocated
  // so that the request is never for zero bytes.
  u16* work = (u16*)MMemAlloc(mem, (n ? n : 1) * sizeof(u16));
  if (!work) return HDRF_ERR_NOMEM;
  rc = f.prepare(mem, ctx, out, out->iWidth, out->iHeight, work, t.s);
  // Freed before the status is looked at, so a failed preparation does not leak the scratch.
  MMemFree(mem, work);
  return rc;
}

i32 HdrFront_ToneMapPassA(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                          i32 level, i32 levelsParam, HdrProgressFn progress, void* user) {
  (void)mem, (void)frames, (void)frameCount, (void)level, (void)levelsParam;
  return Pass(ctx, out, progress, user, true);
}

i32 HdrFront_ToneMapPassB(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                          i32 level, i32 levelsParam, HdrProgressFn progress, void* user) {
  (void)mem, (void)frames, (void)frameCount, (void)level, (void)levelsParam;
  return Pass(ctx, out, progress, user, false);
}

// Thread body for pass A. The result is also stored in the record, where the starting thread can
// read it once the task has ended. HdrFront_ToneMapPrepare must have finished before it starts.
i32 HdrFront_ToneMapPassATask(HdrLiteTask* task) {
  if (!task) return HDRF_ERR_ARG;
  task->status = HdrFront_ToneMapPassA(task->mem, task->ctx, task->frames, task->frameCount, task->outFrames,
                                       task->level, task->levelsParam, task->progress, task->user);
  return task->status;
}

i32 HdrFront_ProcessToneMap(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount, ImageFrame* out,
                            i32 level, i32 levelsParam, HdrProgressFn progress, void* user) {
  // The preparation has to come first, since both passes read what it leaves in ctx. Any status
  // other than HDRF_OK, a stop included, skips the remaining steps, the table restore and the
  // final progress value.
  i32 rc = HdrFront_ToneMapPrepare(mem, ctx, frames, frameCount, out, level, levelsParam, progress, user);
  if (rc == HDRF_OK) rc = HdrFront_ToneMapPassA(mem, ctx, frames, frameCount, out, level, levelsParam, progress, user);
  if (rc == HDRF_OK) rc = HdrFront_ToneMapPassB(mem, ctx, frames, frameCount, out, level, levelsParam, progress, user);
  if (rc != HDRF_OK) return rc;
  // The saved copy lives in the same buffer, so memcpy needs HDRF_TONE8_SAVED_OFFSET to be at
  // least 4096 to avoid an overlap.
  if (ctx->pu8ToneCurve8) memcpy(ctx->pu8ToneCurve8, ctx->pu8ToneCurve8 + HDRF_TONE8_SAVED_OFFSET, 4096);
  ctx->uProgress = 100;
  // All rows are already written here, so a stop changes only the returned status; uProgress stays
  // at 100.
  if (progress && progress(100, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
  return HDRF_OK;
}

}  // extern "C"
