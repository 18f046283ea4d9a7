// Exposure-bracket suggestion from a preview frame, the one-shot hand-over to
// the two-frame engine, and the chroma grid and shift check stage.
#include <string.h>

#include "hdrfront/hdr_front.h"
#include "hdrfront/stages/hdr_cell_grids.h"
#include "platform/mmem.h"


namespace {

// Measures the luma of a preview frame and turns it into two or three exposure offsets. Both
// suggestion calls go through Measure, which builds a histogram and reduces it to the low and high
// levels and the dark and bright shares that the offset arithmetic uses. The one-shot call fills a
// parameter record from the caller's values and the engine's stored ones, and copies the first
// input to the output when the engine fails on a 0x802 output. The chroma grid stage needs the
// frame roles chosen first, then fills grid planes, reorders the shifts and runs the stage it was
// given.
i32 Min(i32 a, i32 b) { return a < b ? a : b; }
i32 Max(i32 a, i32 b) { return a > b ? a : b; }
i32 Abs(i32 a) { return a < 0 ? -a : a; }

struct Preview {
  i32 low, high, bright, dark;
};

// Writes p only when it returns 0, so callers must test the status before reading any field. The
// histogram is scratch memory and is freed on both outcomes.
i32 Measure(MemHandle mem, const ImageFrame* f, Preview* p) {
  u32* hist = static_cast<u32*>(MMemAlloc(mem, 256 * sizeof(u32)));
  if (!hist) return HDRF_ERR_NOMEM;
  i32 st = HdrFront_LumaHistogram(mem, f, hist);
  if (st == 0) {
    HdrFront_LumaLevels(f, hist, &p->high, &p->low);
    HdrFront_LumaShares(f, hist, &p->bright, &p->dark);
  }
  MMemFree(mem, hist);
  return st;
}

}  // namespace

extern "C" {

i32 HdrFront_LumaHistogram(MemHandle mem, const ImageFrame* f, u32 hist[256]) {
  if (!f || !hist) return HDRF_ERR_ARG;
  u32* work = static_cast<u32*>(MMemAlloc(mem, 256 * sizeof(u32)));
  if (!work) return HDRF_ERR_NOMEM;
  memset(work, 0, 256 * sizeof(u32));
  const u32 F = f->uPixFmt;
  const bool packed = F == 0x501;
  const bool planar = F == 0x801 || F == 0x802 || F == 0x601 || F == 0x701 || F == 0x603 || F == 0x604;
  // An unlisted format or a missing luma plane is not an error: the counts stay zero and the call
  // still returns HDRF_OK.
  if ((packed || planar) && f->pu8Plane[0]) {
    for (i32 y = 0; y < f->iHeight; ++y) {
      const u8* row = f->pu8Plane[0] + static_cast<ptrdiff_t>(y) * f->iPitch[0];
      for (i32 x = 0; x < f->iWidth; ++x) work[row[packed ? 2 * x : x]]++;
    }
  }
  memcpy(hist, work, 256 * sizeof(u32));
  MMemFree(mem, work);
  return HDRF_OK;
}

i32 HdrFront_LumaLevels(const ImageFrame* f, const u32 hist[256], i32* high, i32* low) {
  const i64 n = static_cast<i64>(f->iWidth) * f->iHeight;
  // Up to 1/4096 of the pixels are ignored at either end, so a few stray pixels don't set a level.
  // A 1920 x 1080 frame gives t = 506, and the level is the first value whose running count
  // reaches 507. An empty histogram leaves low at 255 and high at 0.
  const i64 t = n > 0 ? n / 4096 : 0;
  i64 run = 0;
  i32 L = 255;
  for (i32 v = 0; v < 256; ++v) {
    run += hist[v];
    if (run > t) {
      L = v;
      break;
    }
  }
  run = 0;
  i32 Hh = 0;
  for (i32 v = 255; v >= 0; --v) {
    run += hist[v];
    if (run > t) {
      Hh = v;
      break;
    }
  }
  if (low) *low = L;
  if (high) *high = Hh;
  return HDRF_OK;
}

i32 HdrFront_LumaShares(const ImageFrame* f, const u32 hist[256], i32* bright, i32* dark) {
  i64 n = static_cast<i64>(f->iWidth) * f->iHeight;
  if (n <= 0) n = 1;
  i64 d = 0, b = 0;
  for (int v = 0; v < 32; ++v) d += hist[v];
  for (int v = 192; v < 256; ++v) b += hist[v];
  // Shares are whole percentages, rounded down; n was raised to 1 for an empty frame so that this
  // division holds.
  if (dark) *dark = static_cast<i32>(d * 100 / n);
  if (bright) *bright = static_cast<i32>(b * 100 / n);
  return HDRF_OK;
}

i32 HdrFront_SuggestBracket(MemHandle mem, const ImageFrame* preview, i32 out[3], i32* frameCount) {
  if (!preview || !out || !frameCount) return HDRF_ERR_ARG;
  Preview p;
  const i32 st = Measure(mem, preview, &p);
  if (st != 0) return st;
  // These limits keep out[1] < out[0]: a is at least -1 when out[0] is 2, and at least -2 when it
  // is 3. With dark = 5 and bright = 20, a = 20 / 4 - 2 = 3, c = 5 / 10 + 2 = 2 is raised to 3,
  // and the offsets are 2, -3 and 3.
  const i32 minOff = p.dark < 30 ? -1 : -2;
  i32 a = Min(p.bright / 4 - 2, 6);
  a = Max(a, minOff);
  i32 c = Min(p.dark / 10 + 2, 6);
  const i32 n = p.dark < 30 ? 2 : 3;
  if (c <= n) c = n + 1;
  out[0] = n;
  out[1] = -a;
  out[2] = 0;
  // A third, brighter frame is suggested only when the shadows reach level 4 or lower; otherwise
  // out[2] stays 0.
  if (p.low > 4) {
    *frameCount = 2;
  } else {
    *frameCount = 3;
    out[2] = c;
  }
  return HDRF_OK;
}

i32 HdrFront_SuggestBracketEx(MemHandle mem, const ImageFrame* preview, i32 minOffset, i32 maxOffset, i32 steps,
                              i32 out[3], i32* frameCount) {
  // These limits let the later clamps agree: raising a or c to 1 can't pass -minOffset or
  // maxOffset, as both are at least 1 here.
  if (maxOffset < 1 || steps < 1 || minOffset >= 0) return HDRF_ERR_ARG;
  if (!preview || !out || !frameCount) return HDRF_ERR_ARG;
  Preview p;
  const i32 st = Measure(mem, preview, &p);
  if (st != 0) return st;
  // With steps = 3, minOffset = -6 and bright = 5, a = min(6, 15 / 6) = 2, so out[1] is -2.
  i32 a = Min(-minOffset, (p.bright * steps) / 6);
  if (a <= 0) a = 1;
  i32 c = (p.dark * steps) / 30 + steps / 3;
  c = Min(c, maxOffset);
  if (c <= 0) c = 1;
  out[0] = 0;
  out[1] = -a;
  out[2] = 0;
  if (p.low > 4) {
    *frameCount = 2;
  } else {
    *frameCount = 3;
    out[2] = c;
  }
  return HDRF_OK;
}

i32 HdrFront_ProcessOneShot(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* inputs, i32 count,
                            ImageFrame* outputs, i32 outIndex, const i64 param[7], i64, u64 engineA, u64 engineB,
                            struct FaceInfo* faces, i32 detectFaces) {
  if (!ctx || !ctx->pEngine || !inputs || !outputs || !param || outIndex < 0) return HDRF_ERR_ARG;
  ctx->pFaceInfo = faces;
  ctx->iDetectFaces = detectFaces;
  HdrProcParam rec;
  // Writes the seven values as one run of i64 starting at lToneLength, so the member order of
  // HdrProcParam matters here.
  i64* slots = &rec.lToneLength;
  for (int i = 0; i < 7; ++i) slots[i] = param[i];
  // Set after the copy, so the engine's stored values stand whatever param held.
  rec.lPerformance = ctx->pEngine->param.lPerformance;
  rec.lGhostLevel = ctx->pEngine->param.lGhostLevel;
  const i64 st = HdrEngine_Process(mem, ctx->pEngine, const_cast<ImageFrame*>(inputs), static_cast<u32>(count),
                                   &outputs[outIndex], &rec, engineA, engineB);
  ImageFrame* dst = &outputs[outIndex];
  if (st != 0 && outputs[0].uPixFmt == 0x802 && !(dst == &inputs[0])) {
    // The input frame's luma and chroma rows, within what both frames hold.
    const ImageFrame* src = &inputs[0];
    const i32 rows = Min(src->iHeight, dst->iHeight);
    // The row length is limited by both luma pitches and the source width; a negative width
    // becomes 0 before the cast to size_t.
    const i32 bytes = Min(Min(src->iPitch[0], dst->iPitch[0]), Max(src->iWidth, 0));
    for (int pl = 0; pl < 2; ++pl) {
      if (!src->pu8Plane[pl] || !dst->pu8Plane[pl]) continue;
      const i32 n = pl == 0 ? rows : rows / 2;
      // A chroma pitch of 0 means that the plane shares the luma pitch.
      const i32 sp = pl == 0 ? src->iPitch[0] : src->iPitch[1] ? src->iPitch[1] : src->iPitch[0];
      const i32 dp = pl == 0 ? dst->iPitch[0] : dst->iPitch[1] ? dst->iPitch[1] : dst->iPitch[0];
      for (i32 y = 0; y < n; ++y)
        memmove(dst->pu8Plane[pl] + static_cast<ptrdiff_t>(y) * dp, src->pu8Plane[pl] + static_cast<ptrdiff_t>(y) * sp,
                static_cast<size_t>(bytes));
    }
  }
  return static_cast<i32>(st);
}

i32 HdrFront_ChromaGridStageEx(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames,
                               i32 (*gridStage)(MemHandle, HdrFrontContext*)) {
  if (!ctx || !frames) return HDRF_ERR_ARG;
  const i32 st = HdrFront_ChooseReference(ctx, ctx->adExpRatio, ctx->iFrameCount);
  if (st != 0) return st;
  if (ctx->iFrameCount == 3 && ctx->iBrightIdx != 2 && ctx->iAlignSlotMode == 0) return HDRF_BAD_BRIGHT_SLOT;
  if (ctx->pu16Grid) {
    const size_t plane = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad;
    HdrFront_ChromaGrids(ctx, frames, ctx->iRefIdx, ctx->pu16Grid + 3 * plane, ctx->pu16Grid + 4 * plane);
    HdrFront_ChromaGrids(ctx, frames, ctx->iDarkIdx, ctx->pu16Grid + 8 * plane, ctx->pu16Grid + 9 * plane);
  }
  // All four shifts are read before any is written. With the dark frame at 1 and the bright one at
  // 0, writing row 0 first would destroy the bright frame's shift.
  const i32 dxD = ctx->aiShift[ctx->iDarkIdx][0], dyD = ctx->aiShift[ctx->iDarkIdx][1];
  const i32 dxB = ctx->aiShift[ctx->iBrightIdx][0], dyB = ctx->aiShift[ctx->iBrightIdx][1];
  ctx->aiShift[0][0] = dxD;
  ctx->aiShift[0][1] = dyD;
  ctx->aiShift[1][0] = dxB;
  ctx->aiShift[1][1] = dyB;
  ctx->stGridShift[0] = dxD;
  ctx->stGridShift[1] = dxB;
  ctx->stGridShift[2] = dyD;
  ctx->stGridShift[3] = dyB;
  // A shift of exactly 64 passes. A larger one only records a deferred status, and the grid stage
  // still runs.
  if (Max(Abs(dyD), Abs(dyB)) > 64 || Max(Abs(dxD), Abs(dxB)) > 64) ctx->lDeferredStatus = HDRF_DEFERRED_ALIGN;
  return gridStage ? gridStage(mem, ctx) : HDRF_OK;
}

i32 HdrFront_ChromaGridStage(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames) {
  return HdrFront_ChromaGridStageEx(mem, ctx, frames, HdrFuse_RegridStage);
}

}  // extern "C"
