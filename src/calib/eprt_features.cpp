/*
 * Finds corner points in an 8-bit image and returns them strongest first, optionally kept a
 * minimum distance apart. Eprt_CornerResponse turns the image into gradients, gradient products,
 * window sums and finally one integer response per pixel. Eprt_DetectFeatures thresholds that
 * plane, keeps the local maxima, sorts pointers to them and picks from the strongest down, using a
 * grid of cells for the distance test. The candidate pointers point into the response plane and a
 * pixel position is recovered from the pointer itself, so the plane must stay allocated and
 * unchanged until the picking ends. Scratch memory belongs to a list local to each call, so early
 * returns need no cleanup of their own.
 */
#include "calib/eprt_features.h"

#include <simde/arm/neon.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "calib/eprt_status.h"
#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

// Each kernel below is a scalar row (`_C`) and its NEON twin (`_NEON`) with
// the same bytes; the entry points pick the twins once per call. On x86 the
// twins run through emulation and the plain loops are at least as fast
// (measured), so the table sends x86 builds to the loops.

inline i32 Reflect101(i32 i, i32 n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }
// Repeats the edge, whereas Reflect101 mirrors about it: with n = 5, index 5 becomes 4 here and 3
// there.
inline i32 ClampIdx(i32 i, i32 n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Float and double to i32 with truncation, saturating, NaN to 0 (the NEON
// conversion's rules, so both paths agree on every input).
constexpr i32 kNaNAsInt = 0;
inline i32 SatF2I(float v) {
  // NaN has to be caught first, because it fails both range tests and would reach the cast, which
  // is undefined for it.
  if (!(v == v)) return kNaNAsInt;
  // INT_MAX has no exact float; the nearest is 2^31, so the bound is that value with >=. The
  // double version can compare with INT_MAX itself.
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<i32>(v);
}
inline i32 SatD2I(double v) {
  if (!(v == v)) return kNaNAsInt;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<i32>(v);
}

// ---------------------------------------------------------------- gradients
// Sobel dx, dy of one row from the rows above (a), at (c) and below (b).
inline void GradPixel(const u8* a, const u8* c, const u8* b, i32 x, i32 w, i16* dx, i16* dy) {
  // In the first and last column both neighbours mirror to the same pixel, so dx is 0 there. This
  // needs w >= 2.
  const i32 xm = Reflect101(x - 1, w), xp = Reflect101(x + 1, w);
  // The result lies within -1020 to 1020 (4 * 255), so the narrowing to i16 loses nothing.
  dx[x] = static_cast<i16>((a[xp] - a[xm]) + 2 * (c[xp] - c[xm]) + (b[xp] - b[xm]));
  dy[x] = static_cast<i16>((b[xm] + 2 * b[x] + b[xp]) - (a[xm] + 2 * a[x] + a[xp]));
}

// Interior pixels [x0, w - 1).
void GradInterior(const u8* __restrict a, const u8* __restrict c, const u8* __restrict b, i16* __restrict dx,
                  i16* __restrict dy, i32 x0, i32 w) {
  for (i32 x = x0; x < w - 1; ++x) {
    dx[x] = static_cast<i16>((a[x + 1] - a[x - 1]) + 2 * (c[x + 1] - c[x - 1]) + (b[x + 1] - b[x - 1]));
    dy[x] = static_cast<i16>((b[x - 1] + 2 * b[x] + b[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]));
  }
}

using GradRowFn = void (*)(const u8*, const u8*, const u8*, i16*, i16*, i32);

void GradRow_C(const u8* a, const u8* c, const u8* b, i16* dx, i16* dy, i32 w) {
  GradPixel(a, c, b, 0, w, dx, dy);
  GradInterior(a, c, b, dx, dy, 1, w);
  GradPixel(a, c, b, w - 1, w, dx, dy);
}

// Eight interior pixels at a time.
void GradRow_NEON(const u8* a, const u8* c, const u8* b, i16* dx, i16* dy, i32 w) {
  GradPixel(a, c, b, 0, w, dx, dy);
  i32 x = 1;
  // The widest load reads up to index x + 8, which this bound keeps at or below w - 1.
  for (; x + 8 <= w - 1; x += 8) {
    const simde_uint8x8_t a0 = simde_vld1_u8(a + x - 1), a1 = simde_vld1_u8(a + x), a2 = simde_vld1_u8(a + x + 1);
    const simde_uint8x8_t c0 = simde_vld1_u8(c + x - 1), c2 = simde_vld1_u8(c + x + 1);
    const simde_uint8x8_t b0 = simde_vld1_u8(b + x - 1), b1 = simde_vld1_u8(b + x), b2 = simde_vld1_u8(b + x + 1);
    // The widening subtraction wraps in 16 bits, and reading it as signed restores the difference:
    // 10 - 200 gives 65346, which is -190.
    simde_int16x8_t gx = simde_vreinterpretq_s16_u16(simde_vsubl_u8(a2, a0));
    gx = simde_vaddq_s16(gx, simde_vshlq_n_s16(simde_vreinterpretq_s16_u16(simde_vsubl_u8(c2, c0)), 1));
    gx = simde_vaddq_s16(gx, simde_vreinterpretq_s16_u16(simde_vsubl_u8(b2, b0)));
    const simde_uint16x8_t sb = simde_vaddq_u16(simde_vaddl_u8(b0, b2), simde_vshll_n_u8(b1, 1));
    const simde_uint16x8_t sa = simde_vaddq_u16(simde_vaddl_u8(a0, a2), simde_vshll_n_u8(a1, 1));
    const simde_int16x8_t gy = simde_vreinterpretq_s16_u16(simde_vsubq_u16(sb, sa));
    simde_vst1q_s16(dx + x, gx);
    simde_vst1q_s16(dy + x, gy);
  }
  // Finishes the columns that do not fill a group of eight; for narrow rows it does the whole
  // interior.
  GradInterior(a, c, b, dx, dy, x, w);
  GradPixel(a, c, b, w - 1, w, dx, dy);
}

// ----------------------------------------------------------------- products
void ProductsFrom(const i16* __restrict dx, const i16* __restrict dy, i32* __restrict p, i32 x0, i32 w) {
  for (i32 x = x0; x < w; ++x) {
    const i32 gx = dx[x], gy = dy[x];
    // The three products of a pixel sit side by side, so the later passes can treat a row as 3 * w
    // plain values and reach the same product of the next pixel 3 places on.
    p[3 * x] = gx * gx;
    p[3 * x + 1] = gx * gy;
    p[3 * x + 2] = gy * gy;
  }
}

using ProductRowFn = void (*)(const i16*, const i16*, i32*, i32);

void ProductRow_C(const i16* dx, const i16* dy, i32* p, i32 w) { ProductsFrom(dx, dy, p, 0, w); }

void ProductRow_NEON(const i16* dx, const i16* dy, i32* p, i32 w) {
  i32 x = 0;
  for (; x + 4 <= w; x += 4) {
    const simde_int16x4_t gx = simde_vld1_s16(dx + x), gy = simde_vld1_s16(dy + x);
    simde_int32x4x3_t t;
    t.val[0] = simde_vmull_s16(gx, gx);
    t.val[1] = simde_vmull_s16(gx, gy);
    t.val[2] = simde_vmull_s16(gy, gy);
    simde_vst3q_s32(p + 3 * x, t);
  }
  ProductsFrom(dx, dy, p, x, w);
}

// --------------------------------------------------------------- box sums
// s = a + c + b over values [i0, n).
void VSum3From(const i32* __restrict a, const i32* __restrict c, const i32* __restrict b, i32* __restrict s, i32 i0,
               i32 n) {
  for (i32 i = i0; i < n; ++i) s[i] = a[i] + c[i] + b[i];
}

using VSum3Fn = void (*)(const i32*, const i32*, const i32*, i32*, i32);

void VSum3_C(const i32* a, const i32* c, const i32* b, i32* s, i32 n) { VSum3From(a, c, b, s, 0, n); }

void VSum3_NEON(const i32* a, const i32* c, const i32* b, i32* s, i32 n) {
  i32 i = 0;
  for (; i + 4 <= n; i += 4) {
    simde_int32x4_t v = simde_vaddq_s32(simde_vld1q_s32(a + i), simde_vld1q_s32(c + i));
    simde_vst1q_s32(s + i, simde_vaddq_s32(v, simde_vld1q_s32(b + i)));
  }
  VSum3From(a, c, b, s, i, n);
}

// d(x) = s(x - 1) + s(x) + s(x + 1) over the flat interior [i0, end) of a row
// of triples.
void BoxSum3From(const i32* __restrict s, i32* __restrict d, i32 i0, i32 end) {
  for (i32 i = i0; i < end; ++i) d[i] = s[i - 3] + s[i] + s[i + 3];
}

// The two reflect-101 end triples.
inline void BoxSum3Ends(const i32* src, i32* dst, i32 width) {
  const i32 last = 3 * (width - 1);
  // Column -1 mirrors to column 1, so that neighbour counts twice; the same holds at the right
  // end. A row therefore needs at least two pixels.
  for (i32 k = 0; k < 3; ++k) dst[k] = src[k] + 2 * src[3 + k];
  for (i32 k = 0; k < 3; ++k) dst[last + k] = src[last + k] + 2 * src[last - 3 + k];
}

using BoxSum3RowFn = void (*)(const i32*, i32*, i32);

void BoxSum3Row_C(const i32* src, i32* dst, i32 width) {
  BoxSum3From(src, dst, 3, 3 * (width - 1));
  BoxSum3Ends(src, dst, width);
}

void BoxSum3Row_NEON(const i32* src, i32* dst, i32 width) {
  const i32 end = 3 * (width - 1);  // flat interior [3, 3(w-1))
  i32 i = 3;
  for (; i + 4 <= end; i += 4) {
    simde_int32x4_t v = simde_vaddq_s32(simde_vld1q_s32(src + i - 3), simde_vld1q_s32(src + i));
    simde_vst1q_s32(dst + i, simde_vaddq_s32(v, simde_vld1q_s32(src + i + 3)));
  }
  BoxSum3From(src, dst, i, end);
  BoxSum3Ends(src, dst, width);
}

// ---------------------------------------------------------------- responses
// Four triples deinterleaved: vld3q_s32 natively; elsewhere from three plain
// loads (SIMDe's portable vld3q_s32 builds the lanes through the stack).
inline simde_int32x4x3_t Load3(const i32* p) {
#if defined(__aarch64__) || defined(__ARM_NEON)
  return simde_vld3q_s32(p);
#else
  const simde_int32x4_t a = simde_vld1q_s32(p), b = simde_vld1q_s32(p + 4), c = simde_vld1q_s32(p + 8);
  // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3
  simde_int32x4x3_t r;
  // Lane 0 of a already holds x0, so only lanes 1 to 3 are replaced, with x1 from a, x2 from b and
  // x3 from c. The other two vectors start from a broadcast of y0 and z0.
  r.val[0] = simde_vsetq_lane_s32(simde_vgetq_lane_s32(c, 1), simde_vsetq_lane_s32(simde_vgetq_lane_s32(b, 2),
             simde_vsetq_lane_s32(simde_vgetq_lane_s32(a, 3), a, 1), 2), 3);
  r.val[1] = simde_vsetq_lane_s32(simde_vgetq_lane_s32(c, 2), simde_vsetq_lane_s32(simde_vgetq_lane_s32(b, 3),
             simde_vsetq_lane_s32(simde_vgetq_lane_s32(b, 0), simde_vdupq_n_s32(simde_vgetq_lane_s32(a, 1)), 1), 2), 3);
  r.val[2] = simde_vsetq_lane_s32(simde_vgetq_lane_s32(c, 3), simde_vsetq_lane_s32(simde_vgetq_lane_s32(c, 0),
             simde_vsetq_lane_s32(simde_vgetq_lane_s32(b, 1), simde_vdupq_n_s32(simde_vgetq_lane_s32(a, 2)), 1), 2), 3);
  return r;
#endif
}

// Correctly rounded square root of four lanes (this SIMDe has no vsqrtq_f32).
inline simde_float32x4_t Sqrt4(simde_float32x4_t v) {
#if defined(__aarch64__)
  return vsqrtq_f32(v);
#else
  float t[4];
  simde_vst1q_f32(t, v);
  for (float& e : t) e = std::sqrt(e);
  return simde_vld1q_f32(t);
#endif
}

void MinEigFrom(const i32* __restrict s, i32* __restrict out, i32 x0, i32 w) {
  for (i32 x = x0; x < w; ++x) {
    const float a = static_cast<float>(s[3 * x]) * 0.5f;
    const float b = static_cast<float>(s[3 * x + 1]);
    const float c = static_cast<float>(s[3 * x + 2]) * 0.5f;
    const float t = a - c;
    // Smaller eigenvalue of the matrix [xx xy; xy yy], with a and c already halved. For xx = yy =
    // 5 and xy = 3 it is (2.5 + 2.5) - sqrt(0 + 9) = 2.
    const float l = (a + c) - std::sqrt(t * t + b * b);
    out[x] = SatF2I(l);
  }
}

using MinEigRowFn = void (*)(const i32*, i32*, i32);

void MinEigRow_C(const i32* s, i32* out, i32 w) { MinEigFrom(s, out, 0, w); }

void MinEigRow_NEON(const i32* s, i32* out, i32 w) {
  i32 x = 0;
  for (; x + 4 <= w; x += 4) {
    const simde_int32x4x3_t v = Load3(s + 3 * x);
    const simde_float32x4_t a = simde_vmulq_n_f32(simde_vcvtq_f32_s32(v.val[0]), 0.5f);
    const simde_float32x4_t b = simde_vcvtq_f32_s32(v.val[1]);
    const simde_float32x4_t c = simde_vmulq_n_f32(simde_vcvtq_f32_s32(v.val[2]), 0.5f);
    const simde_float32x4_t t = simde_vsubq_f32(a, c);
    // The operations follow the order used in MinEigFrom. Float rounding depends on that order, so
    // a rearrangement on one side only could make the two paths differ.
    const simde_float32x4_t u = simde_vaddq_f32(simde_vmulq_f32(t, t), simde_vmulq_f32(b, b));
    const simde_float32x4_t l = simde_vsubq_f32(simde_vaddq_f32(a, c), Sqrt4(u));
    simde_vst1q_s32(out + x, simde_vcvtq_s32_f32(l));
  }
  MinEigFrom(s, out, x, w);
}

// Harris constants of one call: k and the 2^-s scale in both precisions.
struct HarrisConsts {
  float kf, sf;
  double k, scale;
};

// Columns [x0, end) in single precision (the groups of four).
void HarrisFloatFrom(const i32* __restrict s, i32* __restrict out, i32 x0, i32 end, float k, float scale) {
  for (i32 x = x0; x < end; ++x) {
    const float xx = static_cast<float>(s[3 * x]);
    const float xy = static_cast<float>(s[3 * x + 1]);
    const float yy = static_cast<float>(s[3 * x + 2]);
    const float t = xx + yy;
    // Determinant minus k times the squared trace. The grouping (k * t) * t is repeated in the
    // NEON version and must stay the same in both.
    const float r = (xx * yy - xy * xy) - (k * t) * t;
    out[x] = SatF2I(r * scale);
  }
}

// The one to three columns left over by the groups of four, in double precision.
void HarrisDoubleFrom(const i32* s, i32* out, i32 x0, i32 w, double k, double scale) {
  for (i32 x = x0; x < w; ++x) {
    const double xx = s[3 * x], xy = s[3 * x + 1], yy = s[3 * x + 2];
    const double t = xx + yy;
    const double r = (xx * yy - xy * xy) - (k * t) * t;
    out[x] = SatD2I(r * scale);
  }
}

// The Harris response of h rows of triples (rows 3w apart) into out (rows
// `stride` apart).
using HarrisRowsFn = void (*)(const i32*, i32*, i32, i32, i32, const HarrisConsts&);

void HarrisRows_C(const i32* s, i32* out, i32 stride, i32 w, i32 h, const HarrisConsts& c) {
  // With w = 10, columns 0 to 7 use float and columns 8 and 9 use double. HarrisRows_NEON splits
  // at the same column; moving the split in one of them would change the rounding of some
  // responses.
  const i32 end4 = w & ~3;
  for (i32 y = 0; y < h; ++y, s += 3 * static_cast<size_t>(w), out += stride) {
    HarrisFloatFrom(s, out, 0, end4, c.kf, c.sf);
    HarrisDoubleFrom(s, out, end4, w, c.k, c.scale);
  }
}

void HarrisRows_NEON(const i32* s, i32* out, i32 stride, i32 w, i32 h, const HarrisConsts& c) {
  const i32 end4 = w & ~3;
  const float kf = c.kf, sf = c.sf;
  for (i32 y = 0; y < h; ++y, s += 3 * static_cast<size_t>(w), out += stride) {
    for (i32 x = 0; x < end4; x += 4) {
      const simde_int32x4x3_t v = Load3(s + 3 * x);
      const simde_float32x4_t xx = simde_vcvtq_f32_s32(v.val[0]);
      const simde_float32x4_t xy = simde_vcvtq_f32_s32(v.val[1]);
      const simde_float32x4_t yy = simde_vcvtq_f32_s32(v.val[2]);
      const simde_float32x4_t t = simde_vaddq_f32(xx, yy);
      const simde_float32x4_t det = simde_vsubq_f32(simde_vmulq_f32(xx, yy), simde_vmulq_f32(xy, xy));
      const simde_float32x4_t r = simde_vsubq_f32(det, simde_vmulq_f32(simde_vmulq_n_f32(t, kf), t));
      simde_vst1q_s32(out + x, simde_vcvtq_s32_f32(simde_vmulq_n_f32(r, sf)));
    }
    HarrisDoubleFrom(s, out, end4, w, c.k, c.scale);
  }
}

// ------------------------------------------------------- threshold, maxima
void ThresholdFrom(i32* __restrict r, i32 x0, i32 w, i32 thr) {
  // 0 marks a rejected pixel, and the candidate scan later skips it. A response equal to the
  // threshold is rejected as well.
  for (i32 x = x0; x < w; ++x) r[x] = r[x] <= thr ? 0 : r[x];
}

using ThresholdRowFn = void (*)(i32*, i32, i32);

void ThresholdRow_C(i32* r, i32 w, i32 thr) { ThresholdFrom(r, 0, w, thr); }

void ThresholdRow_NEON(i32* r, i32 w, i32 thr) {
  const simde_int32x4_t t = simde_vdupq_n_s32(thr), z = simde_vdupq_n_s32(0);
  i32 x = 0;
  for (; x + 4 <= w; x += 4) {
    const simde_int32x4_t v = simde_vld1q_s32(r + x);
    // The comparison gives an all-ones lane where v <= thr; the select takes zero in those lanes
    // and v in the others.
    simde_vst1q_s32(r + x, simde_vbslq_s32(simde_vcleq_s32(v, t), z, v));
  }
  ThresholdFrom(r, x, w, thr);
}

void VMax3From(const i32* __restrict a, const i32* __restrict c, const i32* __restrict b, i32* __restrict d, i32 x0,
               i32 w) {
  for (i32 x = x0; x < w; ++x) {
    i32 m = a[x] > c[x] ? a[x] : c[x];
    d[x] = m > b[x] ? m : b[x];
  }
}

using VMax3Fn = void (*)(const i32*, const i32*, const i32*, i32*, i32);

void VMax3_C(const i32* a, const i32* c, const i32* b, i32* d, i32 w) { VMax3From(a, c, b, d, 0, w); }

void VMax3_NEON(const i32* a, const i32* c, const i32* b, i32* d, i32 w) {
  i32 x = 0;
  for (; x + 4 <= w; x += 4) {
    const simde_int32x4_t m = simde_vmaxq_s32(simde_vld1q_s32(a + x), simde_vld1q_s32(c + x));
    simde_vst1q_s32(d + x, simde_vmaxq_s32(m, simde_vld1q_s32(b + x)));
  }
  VMax3From(a, c, b, d, x, w);
}

// Interior columns [x0, end) of the horizontal 3-maximum.
void HMax3From(const i32* __restrict s, i32* __restrict d, i32 x0, i32 end) {
  for (i32 x = x0; x < end; ++x) {
    i32 m = s[x - 1] > s[x] ? s[x - 1] : s[x];
    d[x] = m > s[x + 1] ? m : s[x + 1];
  }
}

// The end columns, which have one neighbour only.
inline void HMax3Ends(const i32* s, i32* d, i32 w) {
  // Also covers a row of one pixel, which is its own maximum; the w > 1 test comes before s[1] is
  // read.
  d[0] = w > 1 && s[1] > s[0] ? s[1] : s[0];
  if (w > 1) d[w - 1] = s[w - 2] > s[w - 1] ? s[w - 2] : s[w - 1];
}

using HMax3RowFn = void (*)(const i32*, i32*, i32);

void HMax3Row_C(const i32* s, i32* d, i32 w) {
  HMax3Ends(s, d, w);
  if (w > 1) HMax3From(s, d, 1, w - 1);
}

void HMax3Row_NEON(const i32* s, i32* d, i32 w) {
  HMax3Ends(s, d, w);
  if (w < 2) return;
  const i32 end = w - 1;
  i32 x = 1;
  for (; x + 4 <= end; x += 4) {
    const simde_int32x4_t m = simde_vmaxq_s32(simde_vld1q_s32(s + x - 1), simde_vld1q_s32(s + x));
    simde_vst1q_s32(d + x, simde_vmaxq_s32(m, simde_vld1q_s32(s + x + 1)));
  }
  HMax3From(s, d, x, end);
}

// 3x3 maximum of `src` (stride w) into `dst`; neighbours outside do not count.
void MaxFilter3(const i32* src, i32* dst, i32* row, i32 w, i32 h) {
  // The 3 x 3 maximum is split into a vertical pass into row and a horizontal pass into dst. dst
  // must not be src, since the next image row still reads the unfiltered values of this one.
  const VMax3Fn vmax = VlSimd_Pick<VMax3Fn>(VL_K_EPRT_VMAX3, VMax3_C, VMax3_NEON);
  const HMax3RowFn hmax = VlSimd_Pick<HMax3RowFn>(VL_K_EPRT_HMAX3_ROW, HMax3Row_C, HMax3Row_NEON);
  for (i32 y = 0; y < h; ++y) {
    // At the top and bottom the row itself stands in for the missing neighbour, which cannot
    // change a maximum.
    const i32* a = src + static_cast<size_t>(y > 0 ? y - 1 : y) * w;
    const i32* c = src + static_cast<size_t>(y) * w;
    const i32* b = src + static_cast<size_t>(y < h - 1 ? y + 1 : y) * w;
    vmax(a, c, b, row, w);
    hmax(row, dst + static_cast<size_t>(y) * w, w);
  }
}

inline void SwapPtr(const i32** a, i64 i, i64 j) {
  const i32* t = a[i];
  a[i] = a[j];
  a[j] = t;
}

void InsertionSort(const i32** a, i64 lo, i64 hi) {
  for (i64 i = lo + 1; i <= hi; ++i) {
    // Sorts descending, with hi inclusive. The strict comparison stops at an equal value, so equal
    // entries are not moved past each other here.
    for (i64 j = i; j > lo && *a[j] > *a[j - 1]; --j) SwapPtr(a, j, j - 1);
  }
}

// Returns the index of the median, not its value: for the values 5, 1, 3 the answer is k.
inline i64 Med3(const i32** a, i64 i, i64 j, i64 k) {
  const i32 vi = *a[i], vj = *a[j], vk = *a[k];
  if (vi <= vj) return vk > vj ? j : (vi > vk ? i : k);
  return vj > vk ? j : (vi > vk ? k : i);
}

}  // namespace

// ------------------------------------------------------------ named passes

void Eprt_BoxSum3Row(const i32* src, i32* dst, i32 width) {
  VlSimd_Pick<BoxSum3RowFn>(VL_K_EPRT_BOXSUM3_ROW, BoxSum3Row_C, BoxSum3Row_NEON)(src, dst, width);
}

// The running sums wrap in unsigned arithmetic; the window sums taken as
// differences of them are exact.
void Eprt_PrefixRowAdd(i32* acc, const i32* row, i32 width, i32 r) {
  // Skips the first triple of acc, which stays 0 so that a window starting at column 0 has
  // something to subtract. For one component with the row 1 2 3 4 and r = 1, the clamped columns
  // are 1 1 2 3 4 4 and acc becomes 0 1 2 4 7 11 15; the window at column 0 is acc[3] - acc[0] = 4
  // = 1 + 1 + 2.
  u32* a = reinterpret_cast<u32*>(acc) + 3;
  const u32* s = reinterpret_cast<const u32*>(row);
  u32 t0 = 0, t1 = 0, t2 = 0;
  const i32 n = width + 2 * r;
  for (i32 j = 0; j < n; ++j) {
    const u32* p = s + 3 * ClampIdx(j - r, width);
    t0 += p[0];
    t1 += p[1];
    t2 += p[2];
    // Adds to what acc already holds, so the calls for several rows accumulate a vertical sum. The
    // caller must clear acc before the first of them.
    a[3 * j] += t0;
    a[3 * j + 1] += t1;
    a[3 * j + 2] += t2;
  }
}

void Eprt_PrefixRowSlide(i32* acc, const i32* enteringRow, const i32* leavingRow, i32 width, i32 r) {
  u32* a = reinterpret_cast<u32*>(acc) + 3;
  const u32* e = reinterpret_cast<const u32*>(enteringRow);
  const u32* l = reinterpret_cast<const u32*>(leavingRow);
  u32 t0 = 0, t1 = 0, t2 = 0;
  const i32 n = width + 2 * r;
  for (i32 j = 0; j < n; ++j) {
    const i32 i = 3 * ClampIdx(j - r, width);
    t0 += e[i] - l[i];
    // Moves the window down one row in a single pass, equal to adding the entering row and taking
    // away the leaving one. A negative difference wraps and cancels out in the later subtraction.
    t1 += e[i + 1] - l[i + 1];
    t2 += e[i + 2] - l[i + 2];
    a[3 * j] += t0;
    a[3 * j + 1] += t1;
    a[3 * j + 2] += t2;
  }
}

// Quicksort, descending by the value pointed to, with a three-way split and its own stack. Equal
// values are not kept in their input order; their final order follows from the exact swaps, and it
// can decide which equal corners get picked, so changing the pivot choice or cut-offs can change
// the detected points.
void Eprt_SortCornerPtrs(const i32** a, u32 n) {
  if (n < 2) return;
  struct Range {
    // Bounds of a postponed range, both inclusive. The larger part is postponed and the smaller
    // one sorted first, so the working range at least halves with each entry and 72 entries are
    // ample for a 32-bit count.
    i64 lo, hi;
  } stack[72];
  i32 sp = 0;
  i64 lo = 0, hi = static_cast<i64>(n) - 1;
  for (;;) {
    const i64 m = hi - lo + 1;
    bool done = false;
    if (m <= 7) {
      InsertionSort(a, lo, hi);
      done = true;
    } else {
      const i64 mid = lo + m / 2;
      i64 p;
      if (m <= 40) {
        p = Med3(a, lo, mid, hi);
      } else {
        const i64 s = m / 8;
        // Median of three medians, from nine samples. For m = 80, s is 10 and the samples lie at
        // lo, lo + 10, lo + 20, around mid, and at hi - 20, hi - 10 and hi.
        p = Med3(a, Med3(a, lo, lo + s, lo + 2 * s), Med3(a, mid - s, mid, mid + s), Med3(a, hi - 2 * s, hi - s, hi));
      }
      if (p != lo) SwapPtr(a, p, lo);
      const i32 pv = *a[lo];
      // During the split [lo, pa) holds values equal to the pivot, [pa, pb) larger ones, (pc, pd]
      // smaller ones and (pd, hi] equal ones again; [pb, pc] is still unread.
      i64 pa = lo + 1, pb = lo + 1, pc = hi, pd = hi;
      bool swapped = false;
      for (;;) {
        while (pb <= pc && *a[pb] >= pv) {
          if (*a[pb] == pv) {
            if (pb > pa) SwapPtr(a, pa, pb);
            ++pa;
            swapped = true;
          }
          ++pb;
        }
        while (pb <= pc && *a[pc] <= pv) {
          if (*a[pc] == pv) {
            if (pc < pd) SwapPtr(a, pc, pd);
            --pd;
            swapped = true;
          }
          --pc;
        }
        if (pb > pc) break;
        SwapPtr(a, pb, pc);
        ++pb;
        --pc;
        swapped = true;
      }
      // Nothing had to move, which suggests a range close to sorted, where insertion sort is
      // cheap. It sorts the range fully in any case, so the guess affects only the time.
      if (!swapped) {
        InsertionSort(a, lo, hi);
        done = true;
      } else {
        // Brings the equal values from both ends to the middle. Swapping the shorter of the two
        // neighbouring runs is enough, because the order inside a run does not matter yet.
        i64 s = pa - lo < pb - pa ? pa - lo : pb - pa;
        for (i64 i = 0; i < s; ++i) SwapPtr(a, lo + i, pb - s + i);
        s = pd - pc < hi - pd ? pd - pc : hi - pd;
        for (i64 i = 0; i < s; ++i) SwapPtr(a, pb + i, hi - s + 1 + i);
        const i64 nl = pb - pa, nr = pd - pc;
        // The equal values between the two parts are in their final place. With lo = 0, hi = 9, pa
        // = 2, pb = 5, pc = 4 and pd = 8 there are 3 larger and 4 smaller values: left is [0, 2],
        // right is [6, 9] and 3 to 5 are done.
        const Range left{lo, lo + nl - 1}, right{hi - nr + 1, hi};
        if (nl >= 2 && nr >= 2) {
          if (nr >= nl) {
            stack[sp++] = right;
            lo = left.lo;
            hi = left.hi;
          } else {
            stack[sp++] = left;
            lo = right.lo;
            hi = right.hi;
          }
        } else if (nl >= 2) {
          lo = left.lo;
          hi = left.hi;
        } else if (nr >= 2) {
          lo = right.lo;
          hi = right.hi;
        } else {
          done = true;
        }
      }
    }
    if (done) {
      if (sp == 0) return;
      --sp;
      lo = stack[sp].lo;
      hi = stack[sp].hi;
    }
  }
}

i32 Eprt_CornerResponse(MemHandle mem, const u8* image, i32 pitch, i32* response, i32 responseStride, i32 height,
                        i32 width, i32 blockSize, double k, i32 minEigen) {
  // At least two rows and columns are required because the mirrored border reads the neighbour one
  // step inside.
  if (!image || !response || width < 2 || height < 2 || pitch < width || responseStride < width || blockSize < 1)
    return EPRT_BAD_ARG;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t plane = w * h;
  MMemOwnedList blocks(mem);
  // 24 bytes per pixel: 12 for the products and 12 for the window sums. The gradients need only 4
  // and borrow the second half until the sums are written.
  u8* work = static_cast<u8*>(blocks.Alloc(24 * plane));
  if (!work) return EPRT_NO_MEMORY;
  // Outside the 3 x 3 case the row holds width + 2r + 1 triples, and blockSize | 1 equals 2r + 1.
  // An even size thus acts as the next odd one: 4 gives r = 2 and a 5 x 5 window.
  const size_t rowBytes = blockSize == 3 ? 12 * w : 12 * (static_cast<size_t>(blockSize | 1) + w);
  i32* row = static_cast<i32*>(blocks.Alloc(rowBytes));
  if (!row) return EPRT_NO_MEMORY;
  const GradRowFn gradRow = VlSimd_Pick<GradRowFn>(VL_K_EPRT_GRAD_ROW, GradRow_C, GradRow_NEON);
  const ProductRowFn productRow = VlSimd_Pick<ProductRowFn>(VL_K_EPRT_PRODUCT_ROW, ProductRow_C, ProductRow_NEON);
  i32* prod = reinterpret_cast<i32*>(work);                // 3 x i32 per pixel
  i32* box = reinterpret_cast<i32*>(work + 12 * plane);    // 3 x i32 per pixel, after the gradients
  i16* gdx = reinterpret_cast<i16*>(work + 12 * plane);    // i16 dx plane
  i16* gdy = gdx + plane;                                  // i16 dy plane

  for (i32 y = 0; y < height; ++y) {
    const u8* a = image + static_cast<size_t>(Reflect101(y - 1, height)) * pitch;
    const u8* c = image + static_cast<size_t>(y) * pitch;
    const u8* b = image + static_cast<size_t>(Reflect101(y + 1, height)) * pitch;
    gradRow(a, c, b, gdx + y * w, gdy + y * w, width);
  }
  // Must finish for the whole image before the first box row is written, since the box sums
  // overwrite the gradients.
  for (size_t y = 0; y < h; ++y) productRow(gdx + y * w, gdy + y * w, prod + 3 * y * w, width);

  if (blockSize == 3) {
    const VSum3Fn vsum = VlSimd_Pick<VSum3Fn>(VL_K_EPRT_VSUM3, VSum3_C, VSum3_NEON);
    const BoxSum3RowFn boxRow = VlSimd_Pick<BoxSum3RowFn>(VL_K_EPRT_BOXSUM3_ROW, BoxSum3Row_C, BoxSum3Row_NEON);
    // The 3 x 3 path mirrors rows and columns at the border, while the general path repeats the
    // edge ones. The two rules give different border responses, so one path cannot simply replace
    // the other.
    for (i32 y = 0; y < height; ++y) {
      const i32* a = prod + 3 * w * Reflect101(y - 1, height);
      const i32* c = prod + 3 * w * y;
      const i32* b = prod + 3 * w * Reflect101(y + 1, height);
      vsum(a, c, b, row, 3 * width);
      boxRow(row, box + 3 * w * y, width);
    }
  } else {
    const i32 r = blockSize / 2;
    const i32 n = width + 2 * r + 1;
    MMemSet(row, 0, 12 * static_cast<size_t>(n));
    // Sets up the window of row 0. Rows -r to 0 all clamp to row 0, hence r + 1 additions; with r
    // = 2, row 0 goes in three times, then rows 1 and 2 once each.
    for (i32 t = 0; t <= r; ++t) Eprt_PrefixRowAdd(row, prod, width, r);
    for (i32 t = 1; t <= r; ++t) Eprt_PrefixRowAdd(row, prod + 3 * w * ClampIdx(t, height), width, r);
    const u32* acc = reinterpret_cast<const u32*>(row);
    for (i32 y = 0; y < height; ++y) {
      u32* d = reinterpret_cast<u32*>(box + 3 * w * y);
      // The window of pixel x covers 2r + 1 clamped columns, so its sum is the difference of two
      // prefix entries that many triples apart, whatever the block size.
      for (i32 x = 0; x < 3 * width; ++x) d[x] = acc[x + 3 * (2 * r + 1)] - acc[x];
      // The window moves on only if another row follows. Row y + r + 1 enters and row y - r
      // leaves; near the border both are clamped, matching the way the rows were first added.
      if (y + 1 < height) {
        Eprt_PrefixRowSlide(row, prod + 3 * w * ClampIdx(y + r + 1, height), prod + 3 * w * ClampIdx(y - r, height),
                            width, r);
      }
    }
  }

  // 1 selects the smaller eigenvalue and 0 the Harris response; other values write no response.
  if (minEigen == 1) {
    const MinEigRowFn eig = VlSimd_Pick<MinEigRowFn>(VL_K_EPRT_MINEIG_ROW, MinEigRow_C, MinEigRow_NEON);
    for (i32 y = 0; y < height; ++y) eig(box + 3 * w * y, response + static_cast<size_t>(y) * responseStride, width);
  } else if (minEigen == 0) {
    // The shift grows with the window so that the scaled response stays in a usable integer range.
    // For blockSize 3, 2 * log2(3) is about 3.17, rounded up to 4, giving 2 * 4 + 10 = 18. With xx
    // = yy = 1000, xy = 0 and k = 0.04 the response is 840000 / 2^18, truncated to 3.
    const i32 sh = 2 * static_cast<i32>(std::ceil(2.0 * (std::log(static_cast<double>(blockSize)) / std::log(2.0)))) + 10;
    const double scale = std::ldexp(1.0, -sh);
    const HarrisConsts hc{static_cast<float>(k), static_cast<float>(scale), k, scale};
    VlSimd_Pick<HarrisRowsFn>(VL_K_EPRT_HARRIS_ROW, HarrisRows_C, HarrisRows_NEON)(box, response, responseStride,
                                                                                   width, height, hc);
  }
  return EPRT_OK;
}

i32 Eprt_DetectFeatures(MemHandle mem, const u8* image, i32 pitch, i32 height, i32 width, EprtFeaturePoint* points,
                        i32* count, const EprtFeatureParams* params, const u8* mask) {
  if (!params) return EPRT_BAD_ARG;
  if (params->maxCorners < 1) return EPRT_BAD_ARG;
  // The negated form also rejects NaN, here and for the distance.
  if (!(params->qualityLevel > 0)) return EPRT_BAD_ARG;
  if (!(params->minDistance >= 0)) return EPRT_BAD_ARG;
  // At 45 a window sum is at most 2025 * 1020^2 = 2106810000, which still fits an i32; a 47 x 47
  // window could exceed it.
  if (params->blockSize < 1 || params->blockSize > 45) return EPRT_BAD_ARG;
  if (!image || !points || !count || width < 3 || height < 3 || pitch < width) return EPRT_BAD_ARG;

  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t plane = w * h;
  // Freed latest first when the call ends (the maximum row earlier).
  MMemOwnedList blocks(mem);
  i32* resp = static_cast<i32*>(blocks.Alloc(4 * plane));
  if (!resp) return EPRT_NO_MEMORY;
  const bool harris = params->useHarris != 0;
  const i32 st = Eprt_CornerResponse(mem, image, pitch, resp, width, height, width, params->blockSize,
                                     harris ? params->harrisK : 0.0, harris ? 0 : 1);
  if (st != EPRT_OK) return st;

  // Threshold relative to the strongest response among the unmasked pixels.
  i32 maxR = INT_MIN;
  for (size_t y = 0; y < h; ++y) {
    const i32* r = resp + y * w;
    // The mask shares the row pitch of the image, and a nonzero byte lets the pixel take part.
    const u8* m = mask ? mask + y * static_cast<size_t>(pitch) : nullptr;
    for (size_t x = 0; x < w; ++x) {
      if ((!m || m[x]) && r[x] > maxR) maxR = r[x];
    }
  }
  // With a quality of 0.01 and a strongest response of 12345 the threshold is 123, so 124 is the
  // smallest response that survives.
  const double thrD = std::trunc(params->qualityLevel * static_cast<double>(maxR));
  // Below INT_MIN no response could be under the threshold, so the pass is skipped; the upper
  // bound is clamped to keep the cast defined.
  if (thrD >= static_cast<double>(INT_MIN)) {
    const i32 thr = thrD >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<i32>(thrD);
    const ThresholdRowFn threshold =
        VlSimd_Pick<ThresholdRowFn>(VL_K_EPRT_THRESHOLD_ROW, ThresholdRow_C, ThresholdRow_NEON);
    for (size_t y = 0; y < h; ++y) threshold(resp + y * w, width, thr);
  }

  i32* maxMap = static_cast<i32*>(blocks.Alloc(4 * plane));
  if (!maxMap) return EPRT_NO_MEMORY;
  i32* maxRow = static_cast<i32*>(blocks.Alloc(4 * w));
  if (!maxRow) return EPRT_NO_MEMORY;
  MaxFilter3(resp, maxMap, maxRow, width, height);
  blocks.Free(maxRow);

  // One slot per interior pixel, the most the scan below can produce, so it stores without a
  // bounds check.
  const i32** cand = static_cast<const i32**>(blocks.Alloc(sizeof(const i32*) * (w - 2) * (h - 2)));
  if (!cand) return EPRT_NO_MEMORY;
  size_t nc = 0;
  for (size_t y = 1; y + 1 < h; ++y) {
    const i32* r = resp + y * w;
    const i32* mm = maxMap + y * w;
    const u8* m = mask ? mask + y * static_cast<size_t>(pitch) : nullptr;
    for (size_t x = 1; x + 1 < w; ++x) {
      // A pixel qualifies if it equals the maximum of its 3 x 3 neighbourhood, so all pixels of a
      // flat peak pass. The mask is not part of the maximum: a stronger masked neighbour still
      // suppresses an unmasked pixel.
      if (r[x] != 0 && r[x] == mm[x] && (!m || m[x])) cand[nc++] = r + x;
    }
  }
  *count = 0;
  if (nc == 0) return EPRT_OK;
  Eprt_SortCornerPtrs(cand, static_cast<u32>(nc));
  const i32 maxCorners = params->maxCorners;
  i32 n = 0;
  auto emit = [&](const i32* p) {
    // The distance from the start of the plane gives the position: with w = 640, an offset of 1925
    // is x = 5, y = 3. points must have room for maxCorners entries.
    const size_t ofs = static_cast<size_t>(p - resp);
    EprtFeaturePoint& o = points[n++];
    o.x = static_cast<float>(ofs % w);
    o.y = static_cast<float>(ofs / w);
    o.response = static_cast<float>(*p);
  };
  const double md = params->minDistance;
  // Two different pixels are at least 1 apart, so a smaller distance can reject nothing and the
  // grid is not needed.
  if (md < 1) {
    for (size_t i = 0; i < nc && n < maxCorners; ++i) emit(cand[i]);
    *count = n;
    return EPRT_OK;
  }
  // Cells of c x c pixels; a cell larger than the image acts as the image.
  const double cd = std::trunc(md + 0.5);
  const i32 c = cd >= static_cast<double>(width > height ? width : height) ? (width > height ? width : height)
                                                                            : static_cast<i32>(cd);
  // Rounds up so that a partial cell at the right or bottom edge gets its own entry: 645 pixels in
  // cells of 10 make 65 columns.
  const i32 gw = (width + c - 1) / c, gh = (height + c - 1) / c;
  const size_t g = static_cast<size_t>(gw) * gh;
  // 32 bytes are four x, y pairs of floats per cell.
  float* slots = static_cast<float*>(blocks.Alloc(32 * g));
  // A failed allocation passes on as null to the next step, so testing cnt covers all three.
  float** cells = slots ? static_cast<float**>(blocks.Alloc(sizeof(float*) * g)) : nullptr;
  u8* cnt = cells ? static_cast<u8*>(blocks.Alloc(g)) : nullptr;
  if (!cnt) return EPRT_NO_MEMORY;
  for (size_t i = 0; i < g; ++i) cells[i] = slots + 8 * i;
  MMemSet(cnt, 0, g);
  const double md2 = md * md;
  // Goes from the strongest candidate down, so a corner can be rejected only by one at least as
  // strong that was kept before it.
  for (size_t i = 0; i < nc && n < maxCorners; ++i) {
    const size_t ofs = static_cast<size_t>(cand[i] - resp);
    const i32 x = static_cast<i32>(ofs % w), y = static_cast<i32>(ofs / w);
    const i32 cx = x / c, cy = y / c;
    // Looking one cell to each side is enough: pixels two cells apart differ by at least c + 1,
    // and c is minDistance rounded to the nearest integer, so that exceeds minDistance.
    const i32 x0 = cx > 0 ? cx - 1 : 0, x1 = cx + 1 < gw ? cx + 1 : gw - 1;
    const i32 y0 = cy > 0 ? cy - 1 : 0, y1 = cy + 1 < gh ? cy + 1 : gh - 1;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    bool good = true;
    for (i32 yy = y0; yy <= y1 && good; ++yy) {
      for (i32 xx = x0; xx <= x1 && good; ++xx) {
        const size_t ci = static_cast<size_t>(yy) * gw + xx;
        const float* pts = cells[ci];
        for (i32 j = 0; j < cnt[ci]; ++j) {
          const float dx = fx - pts[2 * j], dy = fy - pts[2 * j + 1];
          // Strictly greater, so a corner exactly minDistance away is kept: with a distance of 5,
          // an offset of (3, 4) gives 25 > 25, which is false.
          if (md2 > static_cast<double>(dx * dx + dy * dy)) {
            good = false;
            break;
          }
        }
      }
    }
    if (!good) continue;
    const size_t ci = static_cast<size_t>(cy) * gw + cx;
    // Positions in one cell differ by at most c - 1 per axis, which is less than minDistance, so
    // no more than four corners that far apart fit in a cell.
    if (cnt[ci] < 4) {
      cells[ci][2 * cnt[ci]] = fx;
      cells[ci][2 * cnt[ci] + 1] = fy;
      ++cnt[ci];
    }
    emit(cand[i]);
  }
  *count = n;
  return EPRT_OK;
}
