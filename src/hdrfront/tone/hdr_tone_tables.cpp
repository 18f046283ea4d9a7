// Contrast curve, segment tables, levels stage and their choice.
#include "hdrfront/tone/hdr_tone_tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"

// Builds the contrast curve, the segment tables and the levels curve, and chooses their strengths
// from the context settings. HdrFront_ChooseToneCurve runs the stages in a fixed order: contrast,
// segment tables, levels, histogram curve, gain table. Levels must follow contrast because it
// replaces the 12-bit curve and remaps the 8-bit table that the contrast stage filled. Keys in the
// context let the contrast and single-table builders return early when asked for the strength they
// last stored.
i32 HdrFront_BuildContrastCurve(HdrFrontContext* ctx, MemHandle mem, i32 s) {
  (void)mem;
  if (s == ctx->iContrastKey) return VL_OK;
  if (!ctx->pu16ToneCurve12 || !ctx->pu8ToneCurve8) return VL_NO_MEMORY;
  const double k = (1.0 + 0.005 * s) - 1.0;
  for (i32 v = 0; v < 4096; ++v) {
    i32 c;
    // Two triangular offsets lower the dark part and raise the rest; both are zero at their ends,
    // so 0, 736, 737 and 4095 stay fixed. With s = 20, 368 becomes 332 and 2416 becomes 2583.
    if (v <= 736) {
      c = v - (i32)((368 - std::abs(v - 368)) * k);
    } else {
      c = v + (i32)((1679 - std::abs(v - 2416)) * k);
    }
    ctx->pu16ToneCurve12[v] = (u16)c;
    ctx->pu8ToneCurve8[v] = (u8)(ctx->pu16ToneCurve12[v] >> 4);
  }
  ctx->iContrastKey = s;
  return VL_OK;
}

// Fills four segments at once, each i serving one entry in each. A uses the linear offset q below
// 2048 and the bent offset u above it; B swaps them. With s = 10 and i = 512, q is 204 and u is
// 89, so A[512] = 19 and B[512] = 26.
i32 HdrFront_BuildCurveTables(HdrFrontContext* ctx, MemHandle mem, i32 s) {
  (void)mem;
  u8* A = ctx->pu8CurveTableA;
  u8* B = ctx->pu8CurveTableB;
  if (!A || !B) return VL_NO_MEMORY;
  // Negative values become 0 before the shift; otherwise the byte cast would wrap them to bright
  // values.
  auto lowPart = [](i32 v) { return (u8)((v > 0 ? v : 0) >> 4); };
  for (i32 i = 1; i <= 1023; ++i) {
    const i32 q = (4 * s * i) / 100;
    const i32 u = (i32)(((i * 4 * s) / 115.0 - 1.0) * (1024 - i) / 1024 + 1.0);
    A[i] = lowPart(i - q);
    B[i] = lowPart(i - u);
    A[2048 - i] = lowPart(2048 - i - q);
    B[2048 - i] = lowPart(2048 - i - u);
    A[2048 + i] = (u8)(2048 + i + u > 4094 ? 255 : (2048 + i + u) >> 4);
    B[2048 + i] = (u8)(2048 + i + q > 4094 ? 255 : (2048 + i + q) >> 4);
    A[4096 - i] = (u8)(4095 - i + u < 4095 ? (4095 - i + u) >> 4 : 255);
    B[4096 - i] = (u8)(4095 - i + q < 4095 ? (4095 - i + q) >> 4 : 255);
  }
  // The loop never reaches entries 0, 1024, 2048 and 3072, so they are set here. From s = 25 on, m
  // is at least 1024 and the quarter points sit at 0 and 255.
  const i32 m = (4096 * s) / 100;
  for (u8* t : {A, B}) {
    t[0] = 0;
    t[2048] = 128;
    t[1024] = (u8)(1024 - m >= 1 ? (1024 - m) >> 4 : 0);
    t[3072] = (u8)(m < 1024 ? (m + 3071) >> 4 : 255);
  }
  // Stored as 4 * s, the scale HdrFront_BuildCurveTable compares with, so a later call there with
  // that value keeps these tables.
  ctx->iTableKey = 4 * s;
  return VL_OK;
}

// Builds one table and copies it to both slots. Up to 100 the offset grows linearly with s; above
// that the outer quarters are flat at 0 and 255 and the inner slope steepens.
// HdrFront_ChooseToneCurve caps its argument at 100, so it does not reach the steep branch.
i32 HdrFront_BuildCurveTable(HdrFrontContext* ctx, MemHandle mem, i32 s) {
  (void)mem;
  if (s == ctx->iTableKey) return VL_OK;
  u8* A = ctx->pu8CurveTableA;
  if (!A || !ctx->pu8CurveTableB) return VL_NO_MEMORY;
  const i32 t = s <= 100 ? s : 100;
  if (s <= 100) {
    for (i32 i = 1; i <= 1023; ++i) {
      const i32 q = (s * i) / 100;
      A[i] = (u8)((i - q) >> 4);
      A[2048 - i] = (u8)((2048 - i - q) >> 4);
      A[2048 + i] = (u8)((2048 + i + q) >> 4);
      // Counts down from 4095 rather than 4096, so that at s = 100, where q equals i, the result
      // is 255 and does not wrap to 0.
      A[4096 - i] = (u8)((4095 - i + q) >> 4);
    }
    const i32 m = (1024 * s) / 100;
    A[0] = 0;
    A[2048] = 128;
    A[1024] = (u8)((1024 - m) >> 4);
    A[3072] = (u8)((m + 3071) >> 4);
  } else {
    for (i32 i = 1; i <= 1023; ++i) {
      const i32 r = ((s - 96) * 64 * i) >> 8;
      const i32 lo = 2048 - i - r, hi = 2048 + i + r;
      A[i] = 0;
      A[2048 - i] = (u8)((lo > 0 ? lo : 0) >> 4);
      A[2048 + i] = (u8)((hi < 4095 ? hi : 4095) >> 4);
      A[4096 - i] = 255;
    }
    A[0] = 0;
    A[1024] = 0;
    A[2048] = 128;
    A[3072] = 255;
  }
  for (i32 i = 1; i <= 512; ++i) {
    // Overwrites the 512 entries on either side of 2048 with twice the offset. At s = 50 this puts
    // 64 at entry 1536 next to 79 at 1535, the kind of step the straight lines below smooth out.
    const i32 p = (t * i) / 50;
    A[2048 - i] = (u8)((2048 - i - p) >> 4);
    A[2048 + i] = (u8)((2048 + i + p) >> 4);
  }
  // Smooth the joins of the middle section with straight lines over 80
  // entries (end points taken before the step).
  const i32 e1511 = A[1511], e1590 = A[1590], e2510 = A[2510], e2589 = A[2589];
  for (i32 j = 0; j < 80; ++j) {
    A[1511 + j] = (u8)(e1511 + (j * (e1590 - e1511)) / 80);
    A[2510 + j] = (u8)(e2510 + (j * (e2589 - e2510)) / 80);
  }
  std::memcpy(ctx->pu8CurveTableB, A, 4096);
  ctx->iTableKey = t;
  return VL_OK;
}

i32 HdrFront_BuildLevelsCurve(HdrFrontContext* ctx, MemHandle mem, i32 c, i32 lo, i32 hi, double g) {
  (void)mem;
  u16* curve = ctx->pu16ToneCurve12;
  u8* t8 = ctx->pu8ToneCurve8;
  if (!curve || !t8) return VL_NO_MEMORY;
  // Positive and negative c give reciprocal exponents: 50 yields 1.7 and -50 yields 1 / 1.7.
  const double F = c >= 0 ? 1.0 + 0.014 * c : 1.0 / (1.0 + 0.014 * -c);
  const double p = F * g;
  if (c == 0 && lo == 0 && hi == 4096 && std::fabs(g - 1.0) < 1e-8) {
    for (i32 v = 0; v < 4096; ++v) curve[v] = (u16)v;
  } else {
    // Clip the points into the curve so no entry outside it is written.
    if (lo < 0) lo = 0;
    if (hi > 4096) hi = 4096;
    if (hi < lo) hi = lo;
    for (i32 v = 0; v < lo; ++v) curve[v] = 0;
    for (i32 v = hi; v <= 4095; ++v) curve[v] = 4095;
    const i32 n = hi - lo;
    // Slope of the straight start, chosen so that it meets the power curve at x = 0.018 without a
    // jump.
    const double toe = std::pow(0.018, p) / 0.018;
    // When lo equals hi, n is 0 and the loop is skipped, so nothing is divided by zero and the
    // curve is a plain step.
    for (i32 i = 0; i < n; ++i) {
      const double x = (double)i / n;
      const double y = x <= 0.018 ? x * toe : std::pow(x, p);
      i32 val = (i32)(4095.0 * y + 0.5);
      if (val > 4095) val = 4095;
      // Written from the top down and inverted, so an exponent above 1 brightens. With p = 1.2
      // over the full range, i = 2048 gives val = 1782 and entry 2047 becomes 2313.
      curve[hi - 1 - i] = (u16)(4095 - val);
    }
  }
  u8* saved = t8 + HDRF_TONE8_SAVED_OFFSET;
  // The remap reads entries in arbitrary order, so it needs an untouched copy. The buffer must
  // therefore have room for 4096 more bytes at the saved offset.
  std::memcpy(saved, t8, 4096);
  for (i32 v = 0; v < 4096; ++v) t8[v] = saved[curve[v] & 4095];
  return VL_OK;
}

i32 HdrFront_ApplyLevels(MemHandle mem, HdrFrontContext* ctx, i32 ignored, i32 c, i32 lo) {
  (void)ignored;
  return HdrFront_BuildLevelsCurve(ctx, mem, c, lo, 4096, ctx->iGammaFlag ? 1.2 : 1.0);
}

i32 HdrFront_ChooseToneCurve(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames,
                             const ImageFrame* outFrames) {
  if (!ctx || !frames || !outFrames) return VL_BAD_ARG;
  const i32 L = ctx->iToneLevel;
  i32 P = ctx->iGammaLevel;
  const i32 B = ctx->iTableBoost;
  i32 d = 0;
  // Tone levels above 25 count double toward contrast and lower the levels strength by 5: L = 40
  // gives d = 30.
  if (L > 25) {
    d = 2 * (L - 25);
    P -= 5;
  }
  i32 w = d + (ctx->iContrastBoostA >= 11 ? 10 : 0) + ctx->iContrastBoostB + 5;
  if (ctx->iDetailFlag != 0) w += 20;
  i32 e;
  // With strong chroma statistics the table boost comes only from the tone level above 50, so L =
  // 70 gives 20; otherwise it is iContrastBoostA plus d, not below 0.
  if (std::abs(ctx->aiChromaStatA[1]) + std::abs(ctx->aiChromaStatB[1]) > 15) {
    e = L - 50 > 0 ? L - 50 : 0;
  } else {
    e = ctx->iContrastBoostA + d > 0 ? ctx->iContrastBoostA + d : 0;
  }
  const i32 width = frames[0].iWidth;
  ctx->iRowWidth = width;
  // NV12 and NV21 interleave both chroma components, so their chroma row is as long as the luma
  // row; iHalfWidth is left as it was in that case.
  if (outFrames[0].uPixFmt != PIXFMT_NV12 && outFrames[0].uPixFmt != PIXFMT_NV21) {
    ctx->iHalfWidth = width / 2;
    ctx->iChromaRowWidth = width / 2;
  } else {
    ctx->iChromaRowWidth = width;
  }
  i32 rc = HdrFront_BuildContrastCurve(ctx, mem, w);
  if (rc != VL_OK) return rc;
  rc = HdrFront_BuildCurveTable(ctx, mem, B + e < 100 ? B + e : 100);
  if (rc != VL_OK) return rc;
  // P arrives as the strength c; the 0 before it is ignored and the last 0 is the black point.
  rc = HdrFront_ApplyLevels(mem, ctx, 0, P, 0);
  if (rc != VL_OK) return rc;
  if (ctx->iBayerMode) {
    rc = HdrCurve_FromHist16(mem, ctx);
  } else {
    rc = HdrCurve_FromHist8(mem, ctx, frames, outFrames[0].pu8Plane[2], outFrames[0].iWidth, outFrames[0].iHeight,
                            outFrames[0].uPixFmt);
  }
  if (rc != VL_OK) return rc;
  if (ctx->iBayerMode != 0) {
    HdrCurve_Curve1024(mem, ctx, L);
  } else {
    HdrCurve_SCurve1024(mem, ctx, L);
  }
  return VL_OK;
}

// Rewrites the gain table in place. If the slot points into the block from HdrTone_AttachTables,
// the default gains there are replaced, and attaching again does not restore them.
i32 HdrCurve_SCurve1024(MemHandle mem, HdrFrontContext* ctx, i32 strength) {
  (void)mem;
  if (!ctx || !ctx->stTone.pu16GainTable) return VL_NO_MEMORY;
  HdrCurve_GainTable(ctx->stTone.pu16GainTable, strength, 1024);
  return VL_OK;
}

i32 HdrCurve_Curve1024(MemHandle mem, HdrFrontContext* ctx, i32 strength) {
  (void)mem;
  if (!ctx || !ctx->stTone.pu16GainTable) return VL_NO_MEMORY;
  HdrCurve_GainTable2(ctx->stTone.pu16GainTable, strength, 1024);
  return VL_OK;
}

// Works on a table passed by the caller instead of the context's; a null table is skipped and
// still reports VL_OK.
i32 HdrCurve_GainTable1024(MemHandle mem, u16* table, i32 strength) {
  (void)mem;
  if (table) HdrCurve_GainTable(table, strength, 1024);
  return VL_OK;
}
