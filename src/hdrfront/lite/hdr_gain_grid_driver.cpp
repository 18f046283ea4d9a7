// Gain-grid driver: full-resolution statistics, the three-frame grid stages,
// the gain tables, and the per-format gain passes over two row jobs.
#include <math.h>
#include <string.h>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/hdr_slot_rows.h"
#include "hdrfront/stages/hdr_stage_align.h"
#include "hdrfront/stages/hdr_stage_blocks.h"
#include "hdrfront/stages/hdr_stage_finish.h"
#include "hdrpipe/hdr_thread.h"
#include "hdrpipe/reg/hdr_bright.h"
#include "platform/mmem.h"

namespace {

// Runs the gain-grid path from source frames to 16-bit result planes, stage by stage.
// HdrFront_ProcessGainGrid drops the previous result, gathers statistics and frame roles, searches
// blocks in two halves on two threads, builds the gain tables and then applies them in two row
// jobs. The stages pass their data through the context: grids, histograms, curves, role indices
// and the shift table are written by the statistics step and read later, so the order is fixed.
// The progress callback can stop the run between stages. Result planes stay with the context after
// a successful run until the next one begins.
inline i32 Report(HdrFrontContext* ctx, HdrProgressFn cb, void* user) {
  return cb && cb(ctx->uProgress, 0, user) == HDRF_STOPPED ? HDRF_STOPPED : HDRF_OK;
}

bool StatsFormat(u32 f) {
  return f == 0x501 || f == 0x503 || f == 0x601 || f == 0x603 || f == 0x605 || (f >= 0x801 && f <= 0x803);
}

struct Planes {
  u8* luma[3];
  u8* chroma[3];
  u32 gains[3];
};

Planes PlanesOf(const HdrFrontContext* ctx, ImageFrame* frames, i32 frameCount) {
  // Zero-initialised, so entries for frames beyond frameCount stay null.
  Planes p{};
  for (i32 k = 0; k < 3 && k < frameCount; ++k) {
    p.luma[k] = frames[k].pu8Plane[0];
    p.chroma[k] = frames[k].pu8Plane[1];
    p.gains[k] = (u32)ctx->aiExpGain[k];
  }
  return p;
}

void* MeasureAltBody(void* arg) {
  // The thread's return value carries nothing; the outcome travels in the task's status field.
  HdrFront_MeasureAltTask(static_cast<HdrLiteTask*>(arg));
  return nullptr;
}

// The last run's 16-bit result planes, when that run made them.
void DropResult16(MemHandle mem, HdrFrontContext* ctx) {
  // Rebuilds the ownership record from the two values that the context kept, since the original
  // record was a local of GainPasses. Clearing both fields afterwards makes a repeated call do
  // nothing.
  vlfront::HdrResult16 rp;
  rp.block = static_cast<u8*>(ctx->pResult16Block);
  rp.mine = ctx->uResult16Mine;
  if (rp.block) vlfront::HdrFront_DetachResult16(mem, ctx, &rp);
  ctx->pResult16Block = nullptr;
  ctx->uResult16Mine = 0;
}

// The 16-bit pass and the band save over the two row jobs. The passes read a
// slot's row buffers, correction and warp grids, result planes, rings and
// first blocks that nothing on this path makes: each job's slot rows are
// lent around its pass, neutral stand-ins for the grids no stage made and
// the rings lent until the band save has run. Only the result planes
// outlive the call, and only when it ends with 0.
i32 GainPasses(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
               ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user) {
  const i32 W = frames[0].iWidth, H = frames[0].iHeight;
  vlfront::HdrNeutralGrids ng;
  vlfront::HdrResult16 rp;
  i32 rc = HDRF_OK;
  // Each step runs only while rc is still HDRF_OK, and the clean-up at the end looks at the block
  // pointers instead, so it releases just what was really attached.
  if (!vlfront::HdrFront_AttachNeutralGrids(mem, ctx, W, H, &ng)) rc = HDRF_ERR_NOMEM;
  if (rc == HDRF_OK && !vlfront::HdrFront_AttachResult16(mem, ctx, &frames[0], &rp)) rc = HDRF_ERR_NOMEM;
  for (i32 i = 0; i < 2 && rc == HDRF_OK; ++i) {
    u32 job[4];
    HdrFront_SplitRows(ctx, job, i, 2);
    vlfront::HdrSlotCarve sc;
    // The first word of the job names the slot. It is saved because the same slot must be given to
    // both the attach and the detach call.
    const i32 slot = (i32)job[0];
    if (!vlfront::HdrFront_AttachSlot(mem, ctx, slot, W, &sc)) {
      rc = HDRF_ERR_NOMEM;
      break;
    }
    rc = HdrFront_ApplyGainRows(job, ctx, frames, reserved, frameCount, outFrames, outCount, reserved2, progress,
                                user);
    // Runs whatever the pass returned, so a failed or stopped pass doesn't leave lent rows in the
    // slot. The loop condition then ends the work.
    vlfront::HdrFront_DetachSlot(mem, ctx, slot, &sc);
  }
  if (rc == HDRF_OK) {
    ctx->uProgress += 10;
    // Has to come before the detach calls below, because the lent grids and rings are still in
    // place for it.
    rc = HdrFront_SaveBandRows(mem, ctx, frames, reserved, frameCount, outFrames, outCount, reserved2, progress,
                               user);
  }
  if (ng.block) vlfront::HdrFront_DetachNeutralGrids(mem, ctx, &ng);
  // On success the rings are taken back and the block passes to the context, where DropResult16
  // finds it later. On any other result the whole record is detached here and the context fields
  // stay as DropResult16 left them.
  if (rc == HDRF_OK && rp.block) {
    vlfront::HdrFront_DetachRings16(ctx, &rp);
    ctx->pResult16Block = rp.block;
    ctx->uResult16Mine = rp.mine;
  } else if (rp.block) {
    vlfront::HdrFront_DetachResult16(mem, ctx, &rp);
  }
  return rc;
}

}  // namespace

extern "C" {

i32 HdrFront_GainGridStats(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                           HdrProgressFn progress, void* user) {
  (void)reserved;
  // A failure further down returns without undoing anything: blocks already made stay attached to
  // the context, where a later run reuses or replaces them.
  if (!ctx || !frames || frameCount < 1 || frameCount > 3) return HDRF_ERR_ARG;
  const i32 W = frames[0].iWidth, H = frames[0].iHeight, P = frames[0].iPitch[0];
  const u32 F = frames[0].uPixFmt;
  if (W < 8 || H < 8 || !StatsFormat(F) || !ctx->pu16Linear) return HDRF_ERR_ARG;
  // One format and size is used for the whole set. The calls below also apply frame 0's pitches to
  // the other frames, so those must match as well.
  for (i32 k = 1; k < frameCount; ++k)
    if (frames[k].uPixFmt != F || frames[k].iWidth != W || frames[k].iHeight != H) return HDRF_ERR_ARG;
  ctx->iSrcWidth = W;
  ctx->iSrcHeight = H;
  ctx->iSrcPitch = P;
  ctx->iValidWidth = W;
  ctx->iValidHeight = H;
  ctx->iFrameCount = frameCount;
  ctx->pSrcFrames = frames;
  ctx->iCellW = ctx->iCellH = 32;
  // Rounds up so that a partial cell at the edge gets its own column: a width of 1080 gives 1111
  // >> 5 = 34.
  ctx->iGridCols = (W + 31) >> 5;
  ctx->iGridRows = (H + 31) >> 5;
  ctx->iGridColsPad = ctx->iGridCols + 2;
  ctx->iGridRowsPad = ctx->iGridRows + 2;
  const size_t plane = (size_t)ctx->iGridColsPad * ctx->iGridRowsPad;
  // The grid depends on the frame size, so it is made anew on each call, while the fixed-size
  // histograms and curves below are kept and reused.
  if (ctx->pu16Grid) MMemFree(mem, ctx->pu16Grid);
  ctx->pu16Grid = (u16*)MMemAlloc(mem, plane * 12 * sizeof(u16));
  if (!ctx->pu16Grid) return HDRF_ERR_NOMEM;
  memset(ctx->pu16Grid, 0, plane * 12 * sizeof(u16));
  double ratios[3] = {1, 1, 1};
  for (i32 k = 0; k < frameCount; ++k) {
    if (Report(ctx, progress, user) != HDRF_OK) return HDRF_STOPPED;
    if (!ctx->apu32Hist[k]) {
      ctx->apu32Hist[k] = (u32*)MMemAlloc(mem, 3 * 256 * sizeof(u32));
      if (!ctx->apu32Hist[k]) return HDRF_ERR_NOMEM;
      // The second and third histograms are parts of the first one's block and must not be freed
      // on their own.
      ctx->apu32Hist2[k] = ctx->apu32Hist[k] + 256;
      ctx->apu32Hist3[k] = ctx->apu32Hist[k] + 512;
    }
    u16* grid = ctx->pu16Grid + plane * k;
    const u8* luma = frames[k].pu8Plane[0];
    // For 0x503 the luma is the second byte of each pair, so the start moves by one byte and the
    // packed reader can be shared.
    if (F == 0x501 || F == 0x503)
      ratios[k] = HdrFront_LumaStatsPacked(mem, ctx->apu32Hist[k], ctx->pu16Linear, luma + (F == 0x503), W, H, P, grid,
                                           ctx->iGridCols, ctx->iGridRows);
    else
      ratios[k] = HdrFront_LumaStatsPlanar(mem, ctx->apu32Hist[k], ctx->pu16Linear, luma, W, H, P, grid,
                                           ctx->iGridCols, ctx->iGridRows);
    ctx->adExpRatio[k] = ratios[k];
    // Fixed point with 10 fraction bits, rounded to nearest: a ratio of 1.5 is stored as 1536.
    ctx->aiExpGain[k] = (i32)trunc(ratios[k] * 1024 + 0.5);
    if (!ctx->apu16FrameCurve[k]) {
      ctx->apu16FrameCurve[k] = (u16*)MMemAlloc(mem, 4096 * sizeof(u16));
      if (!ctx->apu16FrameCurve[k]) return HDRF_ERR_NOMEM;
    }
    const i32 rc = HdrFront_BuildFrameCurve(mem, ctx->apu16FrameCurve[k], ratios[k] > 1 ? ratios[k] : 1);
    if (rc != HDRF_OK) return rc;
    ctx->uProgress += 1;
  }
  // Needs the ratios of all frames, and must come before the dark, bright and reference indices
  // are read below.
  HdrFront_ChooseReferenceFull(ctx, ratios, frameCount);
  // Frames A and B of the three-frame stages: the darkest and the brightest.
  ctx->frameSlotA = ctx->iDarkIdx;
  ctx->frameSlotB = ctx->iBrightIdx;
  // The block stage maps frames A and B to the reference's brightness; a shot
  // that was not prepared has no such curves: they come from the
  // full-resolution histograms (decile mapping onto the reference's).
  if (frameCount == 3) {
    const i32 slot[2] = {ctx->frameSlotA, ctx->frameSlotB};
    for (i32 s = 0; s < 2; ++s) {
      // A curve that is already present is kept, not recomputed.
      if (ctx->apu8ToRefLut[s]) continue;
      ctx->apu8ToRefLut[s] = (u8*)MMemAlloc(mem, 256);
      if (!ctx->apu8ToRefLut[s]) return HDRF_ERR_NOMEM;
      const u32* h = ctx->apu32Hist[slot[s]];
      // Counts the lattice samples actually in the histogram, which is far fewer than W * H.
      i64 n = 0;
      for (i32 v = 0; v < 256; ++v) n += h[v];
      HdrBright_DecileLut(ctx->apu8ToRefLut[s], h, ctx->apu32Hist[ctx->iRefIdx], (i32)n, 0, 0);
    }
  }
  const u8* luma[3] = {};
  const u8* ca[3] = {};
  const u8* cb[3] = {};
  for (i32 k = 0; k < frameCount; ++k) {
    luma[k] = frames[k].pu8Plane[0];
    ca[k] = frames[k].pu8Plane[1];
    cb[k] = frames[k].pu8Plane[2];
  }
  // Fills the second and third parts of the histogram blocks, using the bright frame chosen above
  // as the mask.
  if (frameCount == 3)
    HdrFront_ChromaHistograms(mem, ctx, ctx->apu32Hist2, ctx->apu32Hist3, luma, ca, cb, W, H, P, frames[0].iPitch[1],
                              frames[0].iPitch[2], F);
  // Planes 0 to 2 hold the frames' luma grids. The reference's chroma goes to planes 3 and 4 and
  // the dark frame's to 8 and 9, the same places that HdrFront_ChromaGridStageEx uses.
  HdrFront_ChromaGridsPlanes(ctx, luma, ca, cb, W, H, P, frames[0].iPitch[1], frames[0].iPitch[2], F,
                             ctx->pu16Grid + plane * 3, ctx->pu16Grid + plane * 4, ctx->iGridCols, ctx->iGridRows,
                             ctx->iRefIdx);
  HdrFront_ChromaGridsPlanes(ctx, luma, ca, cb, W, H, P, frames[0].iPitch[1], frames[0].iPitch[2], F,
                             ctx->pu16Grid + plane * 8, ctx->pu16Grid + plane * 9, ctx->iGridCols, ctx->iGridRows,
                             ctx->iDarkIdx);
  // Clears the last run's shifts, so the alignment stage starts from zero.
  memset(ctx->aiShift, 0, sizeof(ctx->aiShift));
  return HdrFront_FuseStageAlign(mem, ctx, frames, frameCount, &ctx->aiShift[0][0], progress, user);
}

i32 HdrFront_GainGridMeasureAlt(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved,
                                i32 frameCount) {
  (void)reserved;
  return HdrFront_FuseStageBlocksFirst(mem, ctx, frames, frameCount, &ctx->aiShift[0][0]);
}

i32 HdrFront_MeasureAltTask(HdrLiteTask* task) {
  if (!task) return HDRF_ERR_ARG;
  // The status is both stored and returned: the thread path reads it from the task after the wait.
  task->status = HdrFront_GainGridMeasureAlt(task->mem, task->ctx, task->frames, task->reserved, task->frameCount);
  return task->status;
}

i32 HdrFront_GainGridMeasure(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                             ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress,
                             void* user) {
  // The two halves of the block search cover disjoint blocks: the first half
  // runs on a thread of its own (on the calling thread when none starts).
  HdrLiteTask task{};
  task.mem = mem;
  task.ctx = ctx;
  task.frames = frames;
  task.reserved = reserved;
  task.frameCount = frameCount;
  task.outFrames = outFrames;
  task.outCount = outCount;
  task.reserved2 = reserved2;
  const u64 th = SyncThread_Create(MeasureAltBody, &task);
  if (!th) HdrFront_MeasureAltTask(&task);
  const i32 rc = HdrFront_FuseStageBlocksSecond(mem, ctx, frames, frameCount, &ctx->aiShift[0][0], progress, user);
  if (th) {
    // Waits even when the second half failed, since the first half may still be using the context
    // and the frames.
    SyncThread_Wait(th, -1);
    SyncThread_Close(th);
  }
  // When both halves fail, the second half's error is the one returned.
  return rc != HDRF_OK ? rc : task.status;
}

i32 HdrFront_GainGridBuild(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                           ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user) {
  (void)reserved, (void)reserved2;
  const Planes p = PlanesOf(ctx, frames, frameCount);
  // The finishing stage gets the shift table first; the valid area is then computed from the table
  // as that stage left it, and the gain tables from that area.
  i32 rc = HdrFront_FuseStageFinish(mem, ctx, frames, frameCount, &ctx->aiShift[0][0]);
  if (rc != HDRF_OK) return rc;
  const i32 W = frames[0].iWidth, H = frames[0].iHeight, P = frames[0].iPitch[0];
  HdrFront_ComputeValidArea(ctx, ctx->aiShift, frameCount, W, H, &ctx->stFullRect.left);
  const u8* luma[3] = {p.luma[0], p.luma[1], p.luma[2]};
  rc = HdrFront_PrepareGainLevel1(mem, ctx, luma, frameCount, outFrames, outCount, W, H, P, &ctx->stFullRect.left, 0,
                                  ctx->aiShift, progress, user);
  // Progress advances even on an error, but the callback is asked only after the error test.
  ctx->uProgress += 10;
  if (rc != HDRF_OK) return rc;
  return Report(ctx, progress, user);
}

i32 HdrFront_ApplyGainRows(const u32* job, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                           ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress, void* user) {
  (void)reserved, (void)frameCount, (void)outFrames, (void)outCount, (void)reserved2;
  if (!job) return HDRF_ERR_ARG;
  // HdrFront_ApplyRows16 works on a copy, so the caller's job words stay as they were.
  u32 j[4] = {job[0], job[1], job[2], job[3]};
  return HdrFront_ApplyRows16(0, j, ctx, frames, progress, user);
}

i32 HdrFront_ApplyGainTask(HdrLiteTask* task) {
  if (!task) return HDRF_ERR_ARG;
  task->status = HdrFront_ApplyGainRows(task->job, task->ctx, task->frames, task->reserved, task->frameCount,
                                        task->outFrames, task->outCount, task->reserved2, task->progress, task->user);
  return task->status;
}

i32 HdrFront_ProcessGainGrid(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, void* reserved, i32 frameCount,
                             ImageFrame* outFrames, i32 outCount, void* reserved2, HdrProgressFn progress,
                             void* user) {
  if (!ctx || !frames) return HDRF_ERR_ARG;
  // Releases the previous result before anything can fail, so a run that ends early leaves no old
  // planes behind in the context.
  DropResult16(mem, ctx);
  ctx->uProgress = 0;
  i32 rc = HdrFront_GainGridStats(mem, ctx, frames, reserved, frameCount, progress, user);
  if (rc != HDRF_OK) return rc;
  ctx->uProgress += 5;
  if (Report(ctx, progress, user) != HDRF_OK) return HDRF_STOPPED;
  rc = HdrFront_GainGridMeasure(mem, ctx, frames, reserved, frameCount, outFrames, outCount, reserved2, progress, user);
  ctx->uProgress += 5;
  // The stop test comes before the error test: if the callback asks to stop, HDRF_STOPPED is
  // returned even when the block search failed.
  if (Report(ctx, progress, user) != HDRF_OK) return HDRF_STOPPED;
  if (rc != HDRF_OK) return rc;
  rc = HdrFront_GainGridBuild(mem, ctx, frames, reserved, frameCount, outFrames, outCount, reserved2, progress, user);
  if (rc != HDRF_OK) return rc;
  rc = GainPasses(mem, ctx, frames, reserved, frameCount, outFrames, outCount, reserved2, progress, user);
  if (rc != HDRF_OK) return rc;
  if (progress) {
    ctx->uProgress = 49;
    if (progress(49, 0, user) == HDRF_STOPPED) {
      // By now GainPasses has handed the planes to the context. A stop at this point is not a
      // success, so they are dropped to keep the rule that a result remains only after HDRF_OK.
      DropResult16(mem, ctx);
      return HDRF_STOPPED;
    }
  }
  return HDRF_OK;
}

}  // extern "C"
