// Piecewise histogram tone curve and the subject-mask weight fold.
#include "hdrfront/tone/hdr_curve_prep.h"

// Builds a tone curve from line segments between histogram clip points, and separately folds a
// subject mask into blend weights. The curve is 0 below lo, rises to P1 at P2, then to outHi at
// hi, and on to the maximum code. It needs bits of at least 8 and hi no larger than that maximum.
// The fold updates weights already present in the context.
i32 HdrCurve_PiecewiseFromHist(u16* curve, const u32 histA[256], const u32 histB[256], i32 hi, i32 lo, i32 outHi,
                               i32 bits, i32 percent) {
  const i32 max = (1 << bits) - 1;
  const i32 shift = bits - 8;
  u64 total = 0;
  for (int i = 0; i < 256; ++i) total += histA[i];
  const u64 thr = (u64)((i64)percent * (i64)total / 100);
  // Lower clip point: first bin of B whose running sum exceeds thr.
  i32 k = 0;
  {
    u64 run = 0;
    for (int i = 0; i < 256; ++i) {
      run += histB[i];
      if (run > thr) {
        k = i;
        break;
      }
    }
  }
  const i32 P1 = k << shift;
  // Upper clip point: first bin from lo >> shift on whose running sum of A
  // (from that bin) exceeds thr.
  i32 j = 0;
  {
    u64 run = 0;
    for (int i = lo >> shift; i < 256; ++i) {
      run += histA[i];
      if (run > thr) {
        j = i;
        break;
      }
    }
  }
  const i32 P2 = j << shift;
  u64 dark = 0;
  for (int i = 0; i <= 16; ++i) dark += histB[i];
  // The share is a truncated percentage, so 1090 of 10000 still passes and 1100 does not.
  const bool lowDark = total == 0 || dark * 100 / total <= 10;
  for (i32 v = 0; v < lo && v <= max; ++v) curve[v] = 0;
  if (lowDark && P2 >= P1) {
    // With lo = 64, P1 = 200 and P2 = 400, entry 232 becomes 168 * 200 / 336 = 100.
    for (i32 i = 0; lo + i < P2; ++i) curve[lo + i] = (u16)(P2 == lo ? 0 : (i64)i * P1 / (P2 - lo));
    for (i32 i = 0; P2 + i <= hi; ++i)
      curve[P2 + i] = (u16)(hi == P2 ? P1 : P1 + (i64)i * (outHi - P1) / (hi - P2));
  } else {
    for (i32 i = 0; lo + i <= hi; ++i) curve[lo + i] = (u16)(hi == lo ? 0 : (i64)i * outHi / (hi - lo));
  }
  for (i32 i = 0; hi + 1 + i <= max; ++i)
    curve[hi + 1 + i] = (u16)(hi == max ? outHi : outHi + (i64)(i + 1) * (max - outHi) / (max - hi));
  return VL_OK;
}

i32 HdrGhost_FoldMaskWeights(i32 unused, HdrFrontContext* ctx) {
  (void)unused;
  const HdrToneFields* t = &ctx->stTone;
  const i32 W = t->iWeightMapW, H = t->iWeightMapH;
  if (!t->uMaskValid || H < 4) return VL_OK;
  if (!t->pMaskImage4x || !t->pMaskImage4x->pu8Plane[0] || !t->pi16FrameMapStack || !t->pi16FoldWeight0 ||
      !t->pu16FoldWeight1 || !t->pu16FoldWeight2)
    return VL_OK;
  const size_t pitch = t->pFullFrame ? (size_t)t->pFullFrame->iPitch[0] : (size_t)t->pMaskImage4x->iPitch[0];
  const u8* mask = t->pMaskImage4x->pu8Plane[0];
  const i16* g = t->pi16FrameMapStack + (size_t)t->iSelFrame * W * H;
  for (i32 Y = 1; Y <= H - 3; ++Y)
    for (i32 X = 1; X <= W - 3; ++X) {
      // Map cell (1, 1) reads mask pixel (0, 0), and each further cell steps four pixels.
      const i32 a = mask[(size_t)(4 * (Y - 1)) * pitch + 4 * (X - 1)];
      if (a == 0) continue;
      const size_t o = (size_t)Y * W + X;
      const i32 gv = g[o];
      if (gv < 129) {
        t->pi16FoldWeight0[o] = 255;
        t->pu16FoldWeight1[o] = 0;
      } else {
        // Slides from 255 at gv = 128 to the mask value at gv = 256: gv = 192 with a = 100 gives
        // 177, leaving 78 for weight 1. An already larger weight 0 is kept.
        i32 w0 = ((256 - gv) * 255 + a * (gv - 128)) >> 7;
        if (w0 < t->pi16FoldWeight0[o]) w0 = t->pi16FoldWeight0[o];
        t->pi16FoldWeight0[o] = (i16)w0;
        t->pu16FoldWeight1[o] = (u16)(255 - w0);
      }
      t->pu16FoldWeight2[o] = 0;
    }
  return VL_OK;
}
