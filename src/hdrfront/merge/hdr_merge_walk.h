// The walk of one merged row that the packed 4:2:2 (0x501) and full-height
// semi-planar (0x803) band workers share: the row is cut into segments of
// constant frame set and each segment into pieces that stay inside one
// alignment cell; each piece fetches the frames it needs into the warp row
// (and their fine offset rows when asked) and runs one kernel.
//
// The family supplies its steps as callables:
//   fetch(frame, half, x, xn)   frame 0 A / 1 B into warp-row half `half`
//   fineRows(frame, x, xn)      the frame's fine offset rows
//   kernel(code, twoFrame, x, xn, HdrFuseState*)
#pragma once

#include "hdrfront/merge/hdr_merge.h"
#include "hdrgain/hdr_gain_grid.h"
#include "hdrpipe/hdr_thread.h"

// Three frames: segments from both zero-run lists, weights carried across
// segment changes.
template <class Fetch, class FineRows, class Kernel>
void HdrMerge_WalkRow3(HdrFrontContext* c, const HdrWorkRect* rect, i32 slot, bool fine, Fetch fetch,
                       FineRows fineRows, Kernel kernel) {
  const i32 left = rect->left, end = left + rect->width;
  u32* bounds = c->segBounds[slot];
  u32* states = c->segStates[slot];
  const i32 n =
      HdrMerge_BuildSegments(c->runsA[slot], c->runCountA[slot], c->runsB[slot], c->runCountB[slot], left, end,
                             bounds, states);
  HdrFuseState st = {{10922, 10922, 10922}};
  i32 prev = -1;
  for (i32 k = 0; k < n; ++k) {
    const i32 code = static_cast<i32>(states[k]);
    HdrMerge_CarryWeights(&st, prev, code);
    prev = code;
    const i32 segEnd = static_cast<i32>(bounds[k + 1]);
    for (i32 x = static_cast<i32>(bounds[k]); x < segEnd;) {
      const i32 xn = HdrMerge_PieceEnd(c, x, segEnd);
      if (code & HDRM_A) {
        fetch(0, 0, x, xn);
        if (fine) fineRows(0, x, xn);
      }
      if (code & HDRM_B) {
        fetch(1, 1, x, xn);
        if (fine) fineRows(1, x, xn);
      }
      kernel(code, false, x, xn, &st);
      x = xn;
    }
  }
}

// Two frames: the active frame's zero-run list alternates reference-only
// runs and runs with the frame; the weights restart with every run.
template <class Fetch, class FineRows, class Kernel>
void HdrMerge_WalkRow2(HdrFrontContext* c, i32 slot, bool activeIsA, bool fine, Fetch fetch, FineRows fineRows,
                       Kernel kernel) {
  const u32* runs = activeIsA ? c->runsA[slot] : c->runsB[slot];
  const i32 n = activeIsA ? c->runCountA[slot] : c->runCountB[slot];
  if (n < 2) return;
  const int f = activeIsA ? 0 : 1;
  const int code = activeIsA ? HDRM_A : HDRM_B;
  HdrFuseState st = {{0, HDRM_Q15_ONE, 0}};
  for (i32 k = 0; k + 1 < n; ++k) {
    st.w[0] = 0;
    st.w[1] = HDRM_Q15_ONE;
    const i32 segEnd = static_cast<i32>(runs[k + 1]);
    for (i32 x = static_cast<i32>(runs[k]); x < segEnd;) {
      const i32 xn = HdrMerge_PieceEnd(c, x, segEnd);
      if (k & 1) {
        fetch(f, 0, x, xn);
        if (fine) fineRows(f, x, xn);
        kernel(code, true, x, xn, &st);
      } else {
        kernel(HDRM_REF, true, x, xn, &st);
      }
      x = xn;
    }
  }
}

// Fine offset rows of frame f (0 A, 1 B) for image row y over [x, xn), from
// the slot's fine grids. Only the fine-map kernels read them, so nothing is
// expanded outside fine-map mode or from grids that do not exist.
inline void HdrMerge_ExpandFineRows(HdrFrontContext* c, i32 y, i32 slot, int f, i32 x, i32 xn) {
  if (c->fineMapMode != 1) return;
  const i32 yy = y < 0 ? 0 : y;
  const i32 gy8 = (yy + 4) >> 3, fy8 = (yy + 4) & 7;
  if (gy8 > c->fineMapH) return;
  const i32 st = c->fineMapW + 2, rows = c->fineMapH + 2;
  const i16* g0 = f == 0 ? c->fineGridA0 : c->fineGridB0;
  const i16* g1 = f == 0 ? c->fineGridA1 : c->fineGridB1;
  const i16* g2 = f == 0 ? c->fineGridA2 : c->fineGridB2;
  i16* o0 = f == 0 ? c->fineRowA0[slot] : c->fineRowB0[slot];
  i16* o1 = f == 0 ? c->fineRowA1[slot] : c->fineRowB1[slot];
  i16* o2 = f == 0 ? c->fineRowA2[slot] : c->fineRowB2[slot];
  if (g0 && o0) HdrGain_InterpGridRowAt(o0, x, xn, gy8, g0, st, rows, fy8, 0);
  if ((y & 3) == 0) {
    if (g1 && o1) HdrGain_InterpGridRow(o1, x, xn, gy8, g1, st, rows, fy8);
    if (g2 && o2) HdrGain_InterpGridRow(o2, x, xn, gy8, g2, st, rows, fy8);
  }
}

// The slot's nine fine offset rows at column x (null where a row is absent).
inline HdrFineRowSet HdrMerge_FineRowsAt(const HdrFrontContext* c, i32 slot, i32 x) {
  auto at = [x](const i16* p) { return p ? p + x : nullptr; };
  HdrFineRowSet f;
  f.row0 = at(c->fineRow0[slot]); f.rowA0 = at(c->fineRowA0[slot]); f.rowB0 = at(c->fineRowB0[slot]);
  f.row1 = at(c->fineRow1[slot]); f.rowA1 = at(c->fineRowA1[slot]); f.rowB1 = at(c->fineRowB1[slot]);
  f.row2 = at(c->fineRow2[slot]); f.rowA2 = at(c->fineRowA2[slot]); f.rowB2 = at(c->fineRowB2[slot]);
  return f;
}

// The 16-bit pass of a family: job 0 (rows top .. top + split - 1) and job 1
// (from top + split to the end of the rectangle, split = min(splitRow,
// height)), then the band save. Job 0 runs on a thread of its own and job 1
// here; a thread that cannot start leaves job 0 to this thread, before job 1.
// An odd split puts the two jobs' boundary rows on one chroma row of the
// 4:2:0 layouts, which the later (odd) row must write last: the jobs then run
// in turn. Only job 1 reports progress, so a callback is never called from
// two threads at once.
//   apply(const vlfront::HdrRowJob*, HdrProgressFn, void*) -> status
//   save(const vlfront::HdrRowJob*) -> status   (job {1, 0, 0, 0})
// 0, or the first failing status of job 0, job 1 and the band save;
// 2 for a null context or rectangle, or when planesGiven is false.
template <class Apply, class Save>
i32 HdrMerge_Run16Bit(HdrFrontContext* ctx, const HdrWorkRect* rect, bool planesGiven, HdrProgressFn callback,
                      void* user, const Apply& apply, const Save& save) {
  if (!ctx || !rect || !planesGiven) return HDRF_ERR_ARG;
  struct Job {
    const Apply* apply;
    vlfront::HdrRowJob job;
    HdrProgressFn cb;
    void* user;
    i32 status;
    static void* Run(void* p) {
      Job* j = static_cast<Job*>(p);
      j->status = (*j->apply)(&j->job, j->cb, j->user);
      return nullptr;
    }
  };
  const i32 split = ctx->iBandRowLimit < rect->height ? ctx->iBandRowLimit : rect->height;
  Job j[2];
  for (i32 k = 0; k < 2; ++k) {
    j[k].apply = &apply;
    j[k].job.index = (u32)k;
    j[k].job.firstRow = rect->top + (k == 0 ? 0 : split);
    j[k].job.endRow = k == 0 ? rect->top + split : rect->top + rect->height;
    j[k].job.offset = k == 0 ? 0 : split;
    j[k].cb = k == 1 ? callback : nullptr;
    j[k].user = user;
    j[k].status = HDRF_OK;
  }
  const u64 t = (split & 1) ? 0 : SyncThread_Create(&Job::Run, &j[0]);
  if (!t) Job::Run(&j[0]);
  Job::Run(&j[1]);
  if (t) {
    SyncThread_Wait(t, -1);
    SyncThread_Close(t);
  }
  if (j[0].status != HDRF_OK) return j[0].status;
  if (j[1].status != HDRF_OK) return j[1].status;
  const vlfront::HdrRowJob saveJob{1, 0, 0, 0};
  return save(&saveJob);
}
