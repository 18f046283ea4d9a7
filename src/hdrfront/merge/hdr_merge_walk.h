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
