#include "calib/lk_flow.h"

#include <simde/arm/neon.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/parallel_for_pool.h"
#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

constexpr int kWBits = 14;                              // bilinear weight bits
constexpr float kFltScale = 1.0f / (1 << 20);           // gradient-product scale
constexpr int kStackWinPixels = 685;                    // window pixels whose copies stay on the stack
constexpr int kPyrRingStackCols = 4096;                 // reduction ring kept on the stack

// Every kernel below is a scalar function (`_C`) and its NEON twin (`_NEON`)
// with the same bytes; callers pick the twins once per call from the kernel
// table. On x86 the twins run through emulation: the 16-bit sampling twin maps
// onto native SSE2 and beats the plain loop, and so does the derivative twin,
// which forms its pairs of products in SSE2's 16-bit multiply-add; the dot
// product twins need 32-bit multiplies and lose to the plain loops, whose
// sums the compiler turns into those multiply-adds (measured). So x86 builds
// mix the two.

// ------------------------------------------------------------- Scharr rows
// One output row from the source rows above (s0), at (s1) and below (s2);
// interior columns [x0, end) of a row of n = cols * cn values.
void ScharrInterior(const u8* __restrict s0, const u8* __restrict s1, const u8* __restrict s2, i16* __restrict d,
                         i32 cn, i32 x0, i32 end) {
  for (i32 x = x0; x < end; ++x) {
    const i32 tp = (s0[x + cn] + s2[x + cn]) * 3 + s1[x + cn] * 10;
    const i32 tm = (s0[x - cn] + s2[x - cn]) * 3 + s1[x - cn] * 10;
    const i32 up = s2[x + cn] - s0[x + cn], um = s2[x - cn] - s0[x - cn], uc = s2[x] - s0[x];
    d[2 * x] = static_cast<i16>(tp - tm);
    d[2 * x + 1] = static_cast<i16>((up + um) * 3 + uc * 10);
  }
}

// Eight single-channel pixels at a time; returns the first column left over.
i32 ScharrInteriorVector(const u8* s0, const u8* s1, const u8* s2, i16* d, i32 end) {
  i32 x = 1;
  for (; x + 8 <= end; x += 8) {
    const simde_int16x8_t a0 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s0 + x - 1)));
    const simde_int16x8_t a2 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s0 + x + 1)));
    const simde_int16x8_t a1 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s0 + x)));
    const simde_int16x8_t b0 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s1 + x - 1)));
    const simde_int16x8_t b2 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s1 + x + 1)));
    const simde_int16x8_t c0 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s2 + x - 1)));
    const simde_int16x8_t c1 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s2 + x)));
    const simde_int16x8_t c2 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(s2 + x + 1)));
    const simde_int16x8_t tp = simde_vaddq_s16(simde_vmulq_n_s16(simde_vaddq_s16(a2, c2), 3), simde_vmulq_n_s16(b2, 10));
    const simde_int16x8_t tm = simde_vaddq_s16(simde_vmulq_n_s16(simde_vaddq_s16(a0, c0), 3), simde_vmulq_n_s16(b0, 10));
    const simde_int16x8_t us = simde_vaddq_s16(simde_vsubq_s16(c2, a2), simde_vsubq_s16(c0, a0));
    simde_int16x8x2_t o;
    o.val[0] = simde_vsubq_s16(tp, tm);
    o.val[1] = simde_vaddq_s16(simde_vmulq_n_s16(us, 3), simde_vmulq_n_s16(simde_vsubq_s16(c1, a1), 10));
    simde_vst2q_s16(d + 2 * x, o);
  }
  return x;
}

// A border column: x is the output column, xm and xp the columns standing for
// x - 1 and x + 1.
inline void ScharrEdge(const u8* s0, const u8* s1, const u8* s2, i16* d, i32 cn, i32 x, i32 xm, i32 xp) {
  for (i32 c = 0; c < cn; ++c) {
    const i32 i = x * cn + c, im = xm * cn + c, ip = xp * cn + c;
    const i32 tp = (s0[ip] + s2[ip]) * 3 + s1[ip] * 10;
    const i32 tm = (s0[im] + s2[im]) * 3 + s1[im] * 10;
    d[2 * i] = static_cast<i16>(tp - tm);
    d[2 * i + 1] = static_cast<i16>(((s2[ip] - s0[ip]) + (s2[im] - s0[im])) * 3 + (s2[i] - s0[i]) * 10);
  }
}

// One output row of `cols` pixels of `cn` channels.
using ScharrRowFn = void (*)(const u8*, const u8*, const u8*, i16*, i32, i32);

void ScharrRow_C(const u8* s0, const u8* s1, const u8* s2, i16* d, i32 cols, i32 cn) {
  if (cols == 1) {
    ScharrEdge(s0, s1, s2, d, cn, 0, 0, 0);
    return;
  }
  ScharrEdge(s0, s1, s2, d, cn, 0, 1, 1);
  ScharrInterior(s0, s1, s2, d, cn, cn, cols * cn - cn);
  ScharrEdge(s0, s1, s2, d, cn, cols - 1, cols - 2, cols - 2);
}

// Vectorised for single-channel rows; other rows take the plain interior.
void ScharrRow_NEON(const u8* s0, const u8* s1, const u8* s2, i16* d, i32 cols, i32 cn) {
  if (cols == 1) {
    ScharrEdge(s0, s1, s2, d, cn, 0, 0, 0);
    return;
  }
  const i32 n = cols * cn;
  ScharrEdge(s0, s1, s2, d, cn, 0, 1, 1);
  const i32 x = cn == 1 ? ScharrInteriorVector(s0, s1, s2, d, n - cn) : cn;
  ScharrInterior(s0, s1, s2, d, cn, x, n - cn);
  ScharrEdge(s0, s1, s2, d, cn, cols - 1, cols - 2, cols - 2);
}

inline ScharrRowFn PickScharrRow() {
  return VlSimd_Pick<ScharrRowFn>(VL_K_LK_SCHARR_ROW, ScharrRow_C, ScharrRow_NEON);
}

// ---------------------------------------------------------- 2:1 reduction
inline void PyrHRow_Edge(const u8* s, u16* h, i32 sw, i32 x) {
  const i32 c = 2 * x;
  h[x] = static_cast<u16>(s[cv::borderInterpolate(c - 2, sw, cv::BORDER_REFLECT_101)] +
                          4 * s[cv::borderInterpolate(c - 1, sw, cv::BORDER_REFLECT_101)] +
                          6 * s[cv::borderInterpolate(c, sw, cv::BORDER_REFLECT_101)] +
                          4 * s[cv::borderInterpolate(c + 1, sw, cv::BORDER_REFLECT_101)] +
                          s[cv::borderInterpolate(c + 2, sw, cv::BORDER_REFLECT_101)]);
}

void PyrHInterior(const u8* __restrict s, u16* __restrict h, i32 x0, i32 end) {
  for (i32 x = x0; x < end; ++x) {
    const u8* p = s + 2 * x;
    h[x] = static_cast<u16>(p[-2] + 4 * p[-1] + 6 * p[0] + 4 * p[1] + p[2]);
  }
}

i32 PyrHInteriorVector(const u8* s, u16* h, i32 x0, i32 end, i32 sw) {
  i32 x = x0;
  // Reads source columns 2x - 2 .. 2x + 17.
  for (; x + 8 <= end && 2 * x + 17 < sw; x += 8) {
    const simde_uint8x8x2_t v0 = simde_vld2_u8(s + 2 * x - 2);
    const simde_uint8x8x2_t v1 = simde_vld2_u8(s + 2 * x);
    const simde_uint8x8x2_t v2 = simde_vld2_u8(s + 2 * x + 2);
    simde_uint16x8_t t = simde_vaddl_u8(v0.val[0], v2.val[0]);
    t = simde_vaddq_u16(t, simde_vshlq_n_u16(simde_vaddl_u8(v0.val[1], v1.val[1]), 2));
    t = simde_vmlaq_n_u16(t, simde_vmovl_u8(v1.val[0]), 6);
    simde_vst1q_u16(h + x, t);
  }
  return x;
}

// Horizontal sums of one source row of sw pixels for dw destination columns.
using PyrHRowFn = void (*)(const u8*, u16*, i32, i32);

template <bool kVector>
void PyrHRow(const u8* s, u16* h, i32 sw, i32 dw) {
  // Interior columns need source columns 2x - 2 .. 2x + 2 inside the row.
  i32 xa = 1, xb = (sw - 3) / 2 + 1;
  if (xb > dw) xb = dw;
  if (sw < 5 || xb < xa) {
    for (i32 x = 0; x < dw; ++x) PyrHRow_Edge(s, h, sw, x);
    return;
  }
  PyrHRow_Edge(s, h, sw, 0);
  i32 x = kVector ? PyrHInteriorVector(s, h, xa, xb, sw) : xa;
  PyrHInterior(s, h, x, xb);
  for (x = xb; x < dw; ++x) PyrHRow_Edge(s, h, sw, x);
}

void PyrHRow_C(const u8* s, u16* h, i32 sw, i32 dw) { PyrHRow<false>(s, h, sw, dw); }
void PyrHRow_NEON(const u8* s, u16* h, i32 sw, i32 dw) { PyrHRow<true>(s, h, sw, dw); }

void PyrVFrom(const u16* __restrict r0, const u16* __restrict r1, const u16* __restrict r2, const u16* __restrict r3,
              const u16* __restrict r4, u8* __restrict d, i32 x0, i32 dw) {
  for (i32 x = x0; x < dw; ++x) {
    const u16 t = static_cast<u16>(r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x] + 128);
    d[x] = static_cast<u8>(t >> 8);
  }
}

// One destination row from the five rows of horizontal sums.
using PyrVRowFn = void (*)(const u16*, const u16*, const u16*, const u16*, const u16*, u8*, i32);

void PyrVRow_C(const u16* r0, const u16* r1, const u16* r2, const u16* r3, const u16* r4, u8* d, i32 dw) {
  PyrVFrom(r0, r1, r2, r3, r4, d, 0, dw);
}

void PyrVRow_NEON(const u16* r0, const u16* r1, const u16* r2, const u16* r3, const u16* r4, u8* d, i32 dw) {
  i32 x = 0;
  for (; x + 8 <= dw; x += 8) {
    simde_uint16x8_t t = simde_vaddq_u16(simde_vld1q_u16(r0 + x), simde_vld1q_u16(r4 + x));
    t = simde_vaddq_u16(t, simde_vshlq_n_u16(simde_vaddq_u16(simde_vld1q_u16(r1 + x), simde_vld1q_u16(r3 + x)), 2));
    t = simde_vmlaq_n_u16(t, simde_vld1q_u16(r2 + x), 6);
    simde_vst1_u8(d + x, simde_vrshrn_n_u16(t, 8));
  }
  PyrVFrom(r0, r1, r2, r3, r4, d, x, dw);
}

// Direct 5x5 evaluation of one destination row, for when no ring buffer can be had.
void PyrDirectRow(const cv::Mat& src, u8* d, i32 y, i32 dw) {
  static const i32 kw[5] = {1, 4, 6, 4, 1};
  const u8* rows[5];
  for (i32 j = 0; j < 5; ++j) rows[j] = src.ptr<u8>(cv::borderInterpolate(2 * y + j - 2, src.rows, cv::BORDER_REFLECT_101));
  for (i32 x = 0; x < dw; ++x) {
    i32 s = 0;
    for (i32 i = 0; i < 5; ++i) {
      const i32 cx = cv::borderInterpolate(2 * x + i - 2, src.cols, cv::BORDER_REFLECT_101);
      i32 col = 0;
      for (i32 j = 0; j < 5; ++j) col += kw[j] * rows[j][cx];
      s += kw[i] * col;
    }
    d[x] = static_cast<u8>((s + 128) >> 8);
  }
}

// --------------------------------------------------------------- tracking
// floor(p) as an integer when it lies in [-lo, hi); false otherwise (NaN too).
inline bool FloorInRange(float p, i32 lo, i32 hi, i32* out) {
  const float f = std::floor(p);
  if (!(f >= static_cast<float>(-lo) && f < static_cast<float>(hi))) return false;
  *out = static_cast<i32>(f);
  return true;
}

struct Weights {
  i32 w00, w01, w10, w11;
};

inline Weights BilinearWeights(float a, float b) {
  Weights w;
  w.w00 = static_cast<i32>(std::lrint((1.f - a) * (1.f - b) * static_cast<float>(1 << kWBits)));
  w.w01 = static_cast<i32>(std::lrint(a * (1.f - b) * static_cast<float>(1 << kWBits)));
  w.w10 = static_cast<i32>(std::lrint((1.f - a) * b * static_cast<float>(1 << kWBits)));
  w.w11 = (1 << kWBits) - w.w00 - w.w01 - w.w10;
  return w;
}

inline i32 Descale(i32 v, int n) { return (v + (1 << (n - 1))) >> n; }

// Window copies are kept planar (intensity, x and y derivative, difference
// rows of W values each), so that the exact sums become dot products of
// 16-bit rows.
//
// Exact sums run in 32 bits over chunks of at most kChunk products (no chunk
// can overflow for derivatives of 8-bit images) and are gathered in 64 bits.
constexpr i32 kChunk = 64;

// Hosts with SSE2 form each sample's exact sum of its four weighted pixels
// in 32 bits by two 16-bit multiply-adds of (pixel, right neighbour) pairs
// (the weights fit 16 bits, w11 = -1 included); elsewhere the split weights
// keep the sums in 16-bit lanes. Same samples either way.
#if defined(SIMDE_X86_SSE2_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
#define VL_LK_PAIR_SAMPLES 1
#else
#define VL_LK_PAIR_SAMPLES 0
#endif

#if !VL_LK_PAIR_SAMPLES
// Bilinear weights split for 16-bit arithmetic: w = 64 * hi + lo with
// 0 <= lo < 64. For 8-bit samples p the exact sum S = sum(w * p) equals
// 64 * Hs + Ls with Hs = sum(hi * p) and Ls = sum(lo * p); Ls + 256 fits in
// 16 bits, and so does floor((S + 256) / 64) = Hs + ((Ls + 256) >> 6), whence
// (S + 256) >> 9 = (Hs + ((Ls + 256) >> 6)) >> 3 with every step taken
// modulo 2^16. (w11 may be -1; its hi is then -1 and its lo 63.)
struct SplitWeights {
  u16 h00, h01, h10, h11, l00, l01, l10, l11;
};

inline SplitWeights SplitOf(const Weights& w) {
  auto hi = [](i32 v) { return static_cast<u16>(v >> 6); };
  auto lo = [](i32 v) { return static_cast<u16>(v & 63); };
  return {hi(w.w00), hi(w.w01), hi(w.w10), hi(w.w11), lo(w.w00), lo(w.w01), lo(w.w10), lo(w.w11)};
}
#endif

inline i32 SampleAt(const u8* p0, const u8* p1, const Weights& w, i32 x) {
  return Descale(p0[x] * w.w00 + p0[x + 1] * w.w01 + p1[x] * w.w10 + p1[x + 1] * w.w11, kWBits - 5);
}

// One window row of intensities with 5 fractional bits: out[x] for
// x in [x0, n), from rows p0 and p1 = p0 + step; with `ref`, out[x] becomes the
// sample minus ref[x].
void SampleRow_C(const u8* __restrict p0, const u8* __restrict p1, const Weights& w, const i16* __restrict ref,
                 i16* __restrict out, i32 x0, i32 n) {
  if (ref) {
    for (i32 x = x0; x < n; ++x) out[x] = static_cast<i16>(SampleAt(p0, p1, w, x) - ref[x]);
  } else {
    for (i32 x = x0; x < n; ++x) out[x] = static_cast<i16>(SampleAt(p0, p1, w, x));
  }
}

#if !VL_LK_PAIR_SAMPLES
struct SplitVectors {
  simde_uint16x8_t h00, h01, h10, h11, l00, l01, l10, l11, bias;
};

inline SplitVectors SplitVectorsOf(const SplitWeights& s) {
  return {simde_vdupq_n_u16(s.h00), simde_vdupq_n_u16(s.h01), simde_vdupq_n_u16(s.h10), simde_vdupq_n_u16(s.h11),
          simde_vdupq_n_u16(s.l00), simde_vdupq_n_u16(s.l01), simde_vdupq_n_u16(s.l10), simde_vdupq_n_u16(s.l11),
          simde_vdupq_n_u16(256)};
}
#endif

// Eight bytes at p widened to 16 bits: one widening load where the host has
// it (SSE4.1's folds the 8-byte load), NEON's widening move elsewhere.
inline simde_uint16x8_t Load8Widened(const u8* p) {
#if defined(SIMDE_X86_SSE4_1_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  return simde_uint16x8_from_m128i(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#else
  return simde_vmovl_u8(simde_vld1_u8(p));
#endif
}

// The weights of a window for the vector samples.
struct SampleVectors {
#if VL_LK_PAIR_SAMPLES
  __m128i top, bottom;  // (w00, w01) and (w10, w11) pairs
#else
  SplitVectors split;
#endif
};

inline SampleVectors SampleVectorsOf(const Weights& w) {
#if VL_LK_PAIR_SAMPLES
  auto pair = [](i32 lo, i32 hi) {
    return _mm_set1_epi32(static_cast<i32>((static_cast<u32>(hi) << 16) | (static_cast<u32>(lo) & 0xffffu)));
  };
  return {pair(w.w00, w.w01), pair(w.w10, w.w11)};
#else
  return {SplitVectorsOf(SplitOf(w))};
#endif
}

// One source row of a block column of eight: its pixels and their right
// neighbours, widened to 16 bits (with pair samples, interleaved in pairs).
struct SourceRow8 {
#if VL_LK_PAIR_SAMPLES
  __m128i lo, hi;  // pairs of columns 0..3 and 4..7
#else
  simde_uint16x8_t a, b;
#endif
};

inline SourceRow8 LoadSourceRow8(const u8* s) {
  const simde_uint16x8_t a = Load8Widened(s), b = Load8Widened(s + 1);
#if VL_LK_PAIR_SAMPLES
  const __m128i va = simde_uint16x8_to_m128i(a), vb = simde_uint16x8_to_m128i(b);
  return {_mm_unpacklo_epi16(va, vb), _mm_unpackhi_epi16(va, vb)};
#else
  return {a, b};
#endif
}

// Samples of eight columns from the source rows above and below.
inline simde_int16x8_t Sample8Vector(const SourceRow8& up, const SourceRow8& dn, const SampleVectors& sv) {
#if VL_LK_PAIR_SAMPLES
  const __m128i bias = _mm_set1_epi32(256);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(up.lo, sv.top), _mm_madd_epi16(dn.lo, sv.bottom));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(up.hi, sv.top), _mm_madd_epi16(dn.hi, sv.bottom));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, bias), kWBits - 5);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, bias), kWBits - 5);
  return simde_int16x8_from_m128i(_mm_packs_epi32(lo, hi));  // samples lie in [0, 8160]
#else
  const SplitVectors& v = sv.split;
  const simde_uint16x8_t a = up.a, b = up.b, c = dn.a, d = dn.b;
  simde_uint16x8_t hs = simde_vmulq_u16(a, v.h00);
  hs = simde_vmlaq_u16(hs, b, v.h01);
  hs = simde_vmlaq_u16(hs, c, v.h10);
  hs = simde_vmlaq_u16(hs, d, v.h11);
  simde_uint16x8_t ls = simde_vmlaq_u16(v.bias, a, v.l00);
  ls = simde_vmlaq_u16(ls, b, v.l01);
  ls = simde_vmlaq_u16(ls, c, v.l10);
  ls = simde_vmlaq_u16(ls, d, v.l11);
  return simde_vreinterpretq_s16_u16(simde_vshrq_n_u16(simde_vaddq_u16(hs, simde_vshrq_n_u16(ls, 6)), 3));
#endif
}

// The H rows of eight columns starting at column x of a window (pitch n)
// from the source rows at p (`step` apart), walking down the block column so
// that each source row is loaded once: the row below one output row is the
// row above the next. With kDiff the samples less ref are stored, and with
// last8 also there (eight values per row).
template <bool kDiff>
inline void SampleColumnVector(const u8* p, i32 step, i32 H, i32 n, i32 x, const SampleVectors& v, const i16* ref,
                               i16* out, i16* last8) {
  const u8* s = p + x;
  auto row = [&](i32 y, const SourceRow8& up, const SourceRow8& dn) {
    simde_int16x8_t r = Sample8Vector(up, dn, v);
    const i32 o = y * n + x;
    if (kDiff) r = simde_vsubq_s16(r, simde_vld1q_s16(ref + o));
    simde_vst1q_s16(out + o, r);
    if (kDiff && last8) simde_vst1q_s16(last8 + y * 8, r);
  };
  // Two rows a turn, so that the source rows carried down need no moves.
  SourceRow8 a = LoadSourceRow8(s);
  i32 y = 0;
  for (; y + 2 <= H; y += 2) {
    const SourceRow8 c = LoadSourceRow8(s + step);
    row(y, a, c);
    s += 2 * static_cast<ptrdiff_t>(step);
    a = LoadSourceRow8(s);
    row(y + 1, c, a);
  }
  if (y < H) row(y, a, LoadSourceRow8(s + step));
}

// SampleRow_C over the H rows of a window n >= 8 columns wide into out
// (pitch n) in block columns of eight, the last over the row's last eight
// columns (recomputing some, to the same values). With kDiff the samples less
// ref are stored, and each row's last block also at last8.
template <bool kDiff>
void SampleWindowVector(const u8* p, i32 step, i32 H, i32 n, const SampleVectors& v, const i16* ref, i16* out,
                        i16* last8) {
  i32 x = 0;
  for (; x + 8 < n; x += 8) SampleColumnVector<kDiff>(p, step, H, n, x, v, ref, out, nullptr);
  SampleColumnVector<kDiff>(p, step, H, n, n - 8, v, ref, out, last8);
}

// One intensity window of W x H pixels at p (rows `step` apart) with the
// weights w into out (pitch W), less ref when given; the NEON twin then also
// stores each row's last eight values at last8.
struct LkWindow {
  const u8* p;
  i32 step, W, H;
  Weights w;
  const i16* ref;
  i16* out;
  i16* last8;
};

using SampleWindowFn = void (*)(const LkWindow&);

void SampleWindow_C(const LkWindow& a) {
  for (i32 y = 0; y < a.H; ++y)
    SampleRow_C(a.p + y * a.step, a.p + (y + 1) * a.step, a.w, a.ref ? a.ref + y * a.W : nullptr, a.out + y * a.W, 0,
                a.W);
}

// Windows narrower than one vector block take the plain rows.
void SampleWindow_NEON(const LkWindow& a) {
  if (a.W < 8) {
    SampleWindow_C(a);
    return;
  }
  const SampleVectors sv = SampleVectorsOf(a.w);
  if (a.ref)
    SampleWindowVector<true>(a.p, a.step, a.H, a.W, sv, a.ref, a.out, a.last8);
  else
    SampleWindowVector<false>(a.p, a.step, a.H, a.W, sv, nullptr, a.out, nullptr);
}

// One window row of derivatives: gx[x], gy[x] for x < n from the interleaved
// pairs of rows d0 and d1 = d0 + dstep; tmp holds 2 * n values (the plain
// loop's staging; the NEON twin does not use it).
using GradWindowRowFn = void (*)(const i16*, const i16*, const Weights&, i16*, i16*, i16*, i32);

void GradWindowRow_C(const i16* __restrict d0, const i16* __restrict d1, const Weights& w, i16* __restrict tmp,
               i16* __restrict gx, i16* __restrict gy, i32 n) {
  const i16 w00 = static_cast<i16>(w.w00), w01 = static_cast<i16>(w.w01);
  const i16 w10 = static_cast<i16>(w.w10), w11 = static_cast<i16>(w.w11);
  for (i32 j = 0; j < 2 * n; ++j)
    tmp[j] = static_cast<i16>(Descale(d0[j] * w00 + d0[j + 2] * w01 + d1[j] * w10 + d1[j + 2] * w11, kWBits));
  for (i32 x = 0; x < n; ++x) {
    gx[x] = tmp[2 * x];
    gy[x] = tmp[2 * x + 1];
  }
}

inline void GradAt(const i16* d0, const i16* d1, const Weights& w, i32 x, i16* gx, i16* gy) {
  const i16* a = d0 + 2 * x;
  const i16* c = d1 + 2 * x;
  gx[x] = static_cast<i16>(Descale(a[0] * w.w00 + a[2] * w.w01 + c[0] * w.w10 + c[2] * w.w11, kWBits));
  gy[x] = static_cast<i16>(Descale(a[1] * w.w00 + a[3] * w.w01 + c[1] * w.w10 + c[3] * w.w11, kWBits));
}

// The weights of one row pair of GradWindowRow, for PairProducts.
struct GradPair {
  simde_int16x4_t wa, wb;  // the weight of d[j] and of d[j + 2]
  simde_int16x8_t ab;      // both, alternating
};

inline GradPair GradPairOf(i32 wa, i32 wb) {
  const i16 a = static_cast<i16>(wa), b = static_cast<i16>(wb);
  const i16 ab[8] = {a, b, a, b, a, b, a, b};
  return {simde_vdup_n_s16(a), simde_vdup_n_s16(b), simde_vld1q_s16(ab)};
}

// d[j] * wa + d[j + 2] * wb for the eight values j of u (and v = the values
// two further on) in two halves of four. Each sum of two products of 16-bit
// values is exact in 32 bits; hosts with SSE2 form it in one multiply-add of
// the interleaved pairs, NEON in a widening multiply and multiply-add.
inline void PairProducts(simde_int16x8_t u, simde_int16x8_t v, const GradPair& w, simde_int32x4_t* lo,
                         simde_int32x4_t* hi) {
#if defined(SIMDE_X86_SSE2_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  const __m128i a = simde_int16x8_to_m128i(u), b = simde_int16x8_to_m128i(v), ab = simde_int16x8_to_m128i(w.ab);
  *lo = simde_int32x4_from_m128i(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), ab));
  *hi = simde_int32x4_from_m128i(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), ab));
#else
  *lo = simde_vmlal_s16(simde_vmull_s16(simde_vget_low_s16(u), w.wa), simde_vget_low_s16(v), w.wb);
  *hi = simde_vmlal_s16(simde_vmull_s16(simde_vget_high_s16(u), w.wa), simde_vget_high_s16(v), w.wb);
#endif
}

// Values [j, j + 8) of a row of GradWindowRow_C's staging, from the rows of
// interleaved derivatives d0 and d1, each value truncated to 16 bits.
inline simde_int16x8_t GradValues8(const i16* d0, const i16* d1, i32 j, const GradPair& w0, const GradPair& w1) {
  simde_int32x4_t lo, hi, lo1, hi1;
  PairProducts(simde_vld1q_s16(d0 + j), simde_vld1q_s16(d0 + j + 2), w0, &lo, &hi);
  PairProducts(simde_vld1q_s16(d1 + j), simde_vld1q_s16(d1 + j + 2), w1, &lo1, &hi1);
  lo = simde_vrshrq_n_s32(simde_vaddq_s32(lo, lo1), kWBits);
  hi = simde_vrshrq_n_s32(simde_vaddq_s32(hi, hi1), kWBits);
  return simde_vuzp1q_s16(simde_vreinterpretq_s16_s32(lo), simde_vreinterpretq_s16_s32(hi));
}

// Rows of at least eight pixels in blocks of eight, the last over the row's
// last eight (recomputing some, to the same values); narrower rows pixel by
// pixel.
void GradWindowRow_NEON(const i16* d0, const i16* d1, const Weights& w, i16* tmp, i16* gx, i16* gy, i32 n) {
  (void)tmp;
  if (n < 8) {
    for (i32 x = 0; x < n; ++x) GradAt(d0, d1, w, x, gx, gy);
    return;
  }
  const GradPair w0 = GradPairOf(w.w00, w.w01), w1 = GradPairOf(w.w10, w.w11);
  for (i32 k = 0, blocks = (n + 7) / 8; k < blocks; ++k) {
    const i32 x = std::min(8 * k, n - 8);
    const simde_int16x8_t a = GradValues8(d0, d1, 2 * x, w0, w1), b = GradValues8(d0, d1, 2 * x + 8, w0, w1);
    simde_vst1q_s16(gx + x, simde_vuzp1q_s16(a, b));
    simde_vst1q_s16(gy + x, simde_vuzp2q_s16(a, b));
  }
}

// Exact dot products over values [i0, n), added to the sums: sum(a * b1)
// and sum(a * b2).
void Dot2From(const i16* __restrict a, const i16* __restrict b1, const i16* __restrict b2, i32 i0, i32 n, i64* s1,
              i64* s2) {
  i64 t1 = 0, t2 = 0;
  for (i32 c = i0; c < n; c += kChunk) {
    const i32 e = std::min(kChunk, n - c);
    const i16* __restrict pa = a + c;
    const i16* __restrict p1 = b1 + c;
    const i16* __restrict p2 = b2 + c;
    i32 u1 = 0, u2 = 0;
    for (i32 i = 0; i < e; ++i) {
      u1 += pa[i] * p1[i];
      u2 += pa[i] * p2[i];
    }
    t1 += u1;
    t2 += u2;
  }
  *s1 += t1;
  *s2 += t2;
}

// sum(gx * gx), sum(gx * gy), sum(gy * gy) over values [i0, n), added to the sums.
void Dot3From(const i16* __restrict gx, const i16* __restrict gy, i32 i0, i32 n, i64* s11, i64* s12, i64* s22) {
  i64 t11 = 0, t12 = 0, t22 = 0;
  for (i32 c = i0; c < n; c += kChunk) {
    const i32 e = std::min(kChunk, n - c);
    const i16* __restrict px = gx + c;
    const i16* __restrict py = gy + c;
    i32 u11 = 0, u12 = 0, u22 = 0;
    for (i32 i = 0; i < e; ++i) {
      u11 += px[i] * px[i];
      u12 += px[i] * py[i];
      u22 += py[i] * py[i];
    }
    t11 += u11;
    t12 += u12;
    t22 += u22;
  }
  *s11 += t11;
  *s12 += t12;
  *s22 += t22;
}

inline i64 LaneSum(simde_int32x4_t v) {
  return static_cast<i64>(simde_vgetq_lane_s32(v, 0)) + simde_vgetq_lane_s32(v, 1) + simde_vgetq_lane_s32(v, 2) +
         simde_vgetq_lane_s32(v, 3);
}

// The exact sums over n values, added to the sums (the integer sums do not
// depend on the order the twins take).
using Dot2Fn = void (*)(const i16*, const i16*, const i16*, i32, i64*, i64*);
using Dot3Fn = void (*)(const i16*, const i16*, i32, i64*, i64*, i64*);

void Dot2_C(const i16* a, const i16* b1, const i16* b2, i32 n, i64* s1, i64* s2) { Dot2From(a, b1, b2, 0, n, s1, s2); }

void Dot3_C(const i16* gx, const i16* gy, i32 n, i64* s11, i64* s12, i64* s22) {
  Dot3From(gx, gy, 0, n, s11, s12, s22);
}

// Blocks of eight (chunks of kChunk values), the rest by the plain loop.
void Dot2_NEON(const i16* a, const i16* b1, const i16* b2, i32 n, i64* s1, i64* s2) {
  i32 i = 0;
  while (i + 8 <= n) {
    const i32 e = std::min(n, i + kChunk);
    simde_int32x4_t u1 = simde_vdupq_n_s32(0), u2 = u1;
    for (; i + 8 <= e; i += 8) {
      const simde_int16x8_t va = simde_vld1q_s16(a + i), v1 = simde_vld1q_s16(b1 + i), v2 = simde_vld1q_s16(b2 + i);
      u1 = simde_vmlal_s16(u1, simde_vget_low_s16(va), simde_vget_low_s16(v1));
      u1 = simde_vmlal_s16(u1, simde_vget_high_s16(va), simde_vget_high_s16(v1));
      u2 = simde_vmlal_s16(u2, simde_vget_low_s16(va), simde_vget_low_s16(v2));
      u2 = simde_vmlal_s16(u2, simde_vget_high_s16(va), simde_vget_high_s16(v2));
    }
    *s1 += LaneSum(u1);
    *s2 += LaneSum(u2);
  }
  Dot2From(a, b1, b2, i, n, s1, s2);
}

void Dot3_NEON(const i16* gx, const i16* gy, i32 n, i64* s11, i64* s12, i64* s22) {
  i32 i = 0;
  while (i + 8 <= n) {
    const i32 e = std::min(n, i + kChunk);
    simde_int32x4_t u11 = simde_vdupq_n_s32(0), u12 = u11, u22 = u11;
    for (; i + 8 <= e; i += 8) {
      const simde_int16x8_t vx = simde_vld1q_s16(gx + i), vy = simde_vld1q_s16(gy + i);
      const simde_int16x4_t xl = simde_vget_low_s16(vx), xh = simde_vget_high_s16(vx);
      const simde_int16x4_t yl = simde_vget_low_s16(vy), yh = simde_vget_high_s16(vy);
      u11 = simde_vmlal_s16(simde_vmlal_s16(u11, xl, xl), xh, xh);
      u12 = simde_vmlal_s16(simde_vmlal_s16(u12, xl, yl), xh, yh);
      u22 = simde_vmlal_s16(simde_vmlal_s16(u22, yl, yl), yh, yh);
    }
    *s11 += LaneSum(u11);
    *s12 += LaneSum(u12);
    *s22 += LaneSum(u22);
  }
  Dot3From(gx, gy, i, n, s11, s12, s22);
}

// In-order single-precision sum of the products a[i] * b[i] over columns
// [x0, W) of the H rows (pitch W); *exact receives their integer sum. When
// the magnitudes add up to at most 2^24 every partial sum is an integer that
// single precision holds exactly, so the in-order sum is the exact one.
float TailSum(const i16* a, const i16* b, i32 W, i32 H, i32 x0, i64* exact) {
  i64 t = 0, m = 0;
  for (i32 y = 0; y < H; ++y) {
    for (i32 x = x0; x < W; ++x) {
      const i32 v = a[y * W + x] * b[y * W + x];
      t += v;
      m += v < 0 ? -static_cast<i64>(v) : v;
    }
  }
  *exact = t;
  if (m <= (1 << 24)) return static_cast<float>(t);
  float f = 0.f;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = x0; x < W; ++x) f += static_cast<float>(a[y * W + x] * b[y * W + x]);
  return f;
}

// Tails of the iterations for windows of at least eight columns, eight
// values per row (the row's last eight columns): the difference copies, and
// the derivatives and their magnitudes with the columns summed exactly
// cleared. For derivatives within +-4095 and differences within +-8160 no
// chunk of kChunk products overflows 32 bits.
struct Tails {
  i16 *d, *gx, *gy, *ax, *ay;
};

// The tails of the derivative copies gx and gy of a window (H rows of
// W >= 8 values): each row's last eight values with the lanes outside `keep`
// cleared, and their magnitudes limited to 4096 (a magnitude of 32768 wraps
// to the unsigned 32768 and is limited too). True when every magnitude stays
// below 4096.
bool FillTails(const i16* gx, const i16* gy, i32 W, i32 H, simde_int16x8_t keep, const Tails& t) {
  const simde_uint16x8_t lim = simde_vdupq_n_u16(4096);
  simde_uint16x8_t big = simde_vdupq_n_u16(0);
  for (i32 y = 0; y < H; ++y) {
    const simde_int16x8_t vx = simde_vandq_s16(simde_vld1q_s16(gx + y * W + W - 8), keep);
    const simde_int16x8_t vy = simde_vandq_s16(simde_vld1q_s16(gy + y * W + W - 8), keep);
    const simde_uint16x8_t ax = simde_vminq_u16(simde_vreinterpretq_u16_s16(simde_vabsq_s16(vx)), lim);
    const simde_uint16x8_t ay = simde_vminq_u16(simde_vreinterpretq_u16_s16(simde_vabsq_s16(vy)), lim);
    simde_vst1q_s16(t.gx + 8 * y, vx);
    simde_vst1q_s16(t.gy + 8 * y, vy);
    simde_vst1q_s16(t.ax + 8 * y, simde_vreinterpretq_s16_u16(ax));
    simde_vst1q_s16(t.ay + 8 * y, simde_vreinterpretq_s16_u16(ay));
    big = simde_vorrq_u16(big, simde_vorrq_u16(simde_vceqq_u16(ax, lim), simde_vceqq_u16(ay, lim)));
  }
  const simde_uint64x2_t b = simde_vreinterpretq_u64_u16(big);
  return (simde_vgetq_lane_u64(b, 0) | simde_vgetq_lane_u64(b, 1)) == 0;
}

// Exact sums of d * gx, d * gy, |d * gx| and |d * gy| over 8 * rows values.
void TailDots_C(const Tails& t, i32 count, i64 out[4]) {
  const i16* __restrict d = t.d;
  const i16* __restrict gx = t.gx;
  const i16* __restrict gy = t.gy;
  const i16* __restrict ax = t.ax;
  const i16* __restrict ay = t.ay;
  for (i32 c = 0; c < count; c += kChunk) {
    const i32 e = std::min(count, c + kChunk);
    i32 s1 = 0, s2 = 0, m1 = 0, m2 = 0;
    for (i32 i = c; i < e; ++i) {
      const i16 v = d[i];
      const i16 a = static_cast<i16>(v < 0 ? -v : v);
      s1 += v * gx[i];
      s2 += v * gy[i];
      m1 += a * ax[i];
      m2 += a * ay[i];
    }
    out[0] += s1;
    out[1] += s2;
    out[2] += m1;
    out[3] += m2;
  }
}

// In-order single-precision sum of the products d * g over the tail values
// of `rows` rows, eight a row, of which lanes [k0, 8) hold the columns summed
// in float (the lanes below are cleared). Leaving out a zero product leaves
// the sum as it is: the sum starts at +0 and a sum of nonzero terms that
// cancels rounds to +0, so it is never -0, and s + (+0) = s for every other
// s. The sum over the held lanes is therefore the sum over the lanes whose
// products are nonzero, in the same order.
float TailFloatSum(const i16* d, const i16* g, i32 rows, i32 k0) {
  float f = 0.f;
  for (i32 y = 0; y < rows; ++y)
    for (i32 k = k0; k < 8; ++k) f += static_cast<float>(d[8 * y + k] * g[8 * y + k]);
  return f;
}

// Bordered image matrix check: type, and at least the window on every side.
bool HasBorders(const cv::Mat& m, const cv::Size& win) {
  if (m.empty()) return false;
  cv::Size whole;
  cv::Point ofs;
  m.locateROI(whole, ofs);
  return ofs.x >= win.width && ofs.y >= win.height && ofs.x + m.cols + win.width <= whole.width &&
         ofs.y + m.rows + win.height <= whole.height;
}

void ReleaseOutputs(cv::InputOutputArray nextPts, cv::OutputArray status, cv::OutputArray err) {
  nextPts.release();
  status.release();
  if (err.needed()) err.release();
}

// An image argument as pyramid levels: a vector of matrices is taken as a
// pyramid built earlier (its matrices are read where they are), anything
// else is built into `own`.
struct PyrView {
  const cv::Mat* levels = nullptr;
  i32 step = 1;
  i32 count = -1;  // levels in the vector; -1: to be built, -2: an empty vector
  std::vector<cv::Mat> own;
};

void ReadPyramid(cv::InputArray img, PyrView* v) {
  if (img.kind() != cv::_InputArray::STD_VECTOR_MAT) return;
  const std::vector<cv::Mat>& levels = *static_cast<const std::vector<cv::Mat>*>(img.getObj());
  if (levels.empty()) {
    v->count = -2;
    return;
  }
  v->levels = levels.data();
  i32 n = static_cast<i32>(levels.size()) - 1;
  if (n % 2 == 1 && levels[0].channels() * 2 == levels[1].channels() && levels[1].depth() == CV_16S) {
    v->step = 2;
    n /= 2;
  }
  v->count = n;
}

}  // namespace

// ------------------------------------------------------------------ Scharr

namespace {

// Rows [y0, y1) of the derivatives of src into dst (already created).
void ScharrRows(const cv::Mat& src, cv::Mat& dst, i32 y0, i32 y1, ScharrRowFn row) {
  const i32 rows = src.rows, cols = src.cols, cn = src.channels();
  for (i32 y = y0; y < y1; ++y) {
    const u8* s0 = src.ptr<u8>(y > 0 ? y - 1 : (rows > 1 ? 1 : 0));
    const u8* s1 = src.ptr<u8>(y);
    const u8* s2 = src.ptr<u8>(y < rows - 1 ? y + 1 : (rows > 1 ? rows - 2 : 0));
    row(s0, s1, s2, dst.ptr<i16>(y), cols, cn);
  }
}

struct ScharrBand {
  const cv::Mat* src;
  cv::Mat* dst;
  ScharrRowFn row;
  i32 y0, y1;
};

void ScharrBandTask(ScharrBand* b) { ScharrRows(*b->src, *b->dst, b->y0, b->y1, b->row); }

// LkFlow_ScharrDeriv of an 8-bit image into an existing dst of its size, in
// four row bands on the pool.
void ScharrOnPool(WorkerPool* pool, const cv::Mat& src, cv::Mat& dst) {
  if (src.rows <= 0 || src.cols <= 0) return;
  const ScharrBand proto{&src, &dst, PickScharrRow(), 0, 0};
  VlBand_RunRows(pool, VlBand_Task<ScharrBand, ScharrBandTask>, proto, src.rows, std::min(4, src.rows), false,
                 [](ScharrBand& b, VlRowBand r, i32) {
                   b.y0 = r.first;
                   b.y1 = r.end;
                 });
}

// Zeros the border of `whole` around its centre of rows [top, top + rows) and
// columns [left, left + cols) (what cv::copyMakeBorder with BORDER_CONSTANT
// writes there).
void ZeroBorder(cv::Mat& whole, i32 top, i32 left, i32 rows, i32 cols) {
  const size_t es = whole.elemSize();
  for (i32 y = 0; y < whole.rows; ++y) {
    u8* r = whole.ptr<u8>(y);
    if (y < top || y >= top + rows) {
      std::memset(r, 0, es * whole.cols);
    } else {
      std::memset(r, 0, es * left);
      std::memset(r + es * (left + cols), 0, es * (whole.cols - left - cols));
    }
  }
}

// Rows [y0, y1) of the bordered copy `dst` of an 8-bit image (BORDER_REFLECT_101,
// top and left borders of `top` and `left`): what cv::copyMakeBorder writes.
struct BorderCopyBand {
  const cv::Mat* src;
  cv::Mat* dst;
  const i32* colTab;  // source column of each of the 2 * left border columns
  i32 top, left, y0, y1;
};

void BorderCopyTask(BorderCopyBand* b) {
  const i32 rows = b->src->rows, cols = b->src->cols, left = b->left;
  for (i32 y = b->y0; y < b->y1; ++y) {
    const u8* s = b->src->ptr<u8>(cv::borderInterpolate(y - b->top, rows, cv::BORDER_REFLECT_101));
    u8* d = b->dst->ptr<u8>(y);
    std::memcpy(d + left, s, static_cast<size_t>(cols));
    for (i32 c = 0; c < left; ++c) {
      d[c] = s[b->colTab[c]];
      d[left + cols + c] = s[b->colTab[left + c]];
    }
  }
}

// cv::copyMakeBorder(src, dst, top, top, left, left, BORDER_REFLECT_101) for an
// 8-bit image into a distinct dst of the bordered size, in four row bands.
// False (dst untouched) when the column table of a border wider than the
// stack one cannot be had; the caller then copies without the pool.
bool BorderCopyOnPool(WorkerPool* pool, const cv::Mat& src, cv::Mat& dst, i32 top, i32 left) {
  // Window-wide borders: the column table stays on the stack.
  constexpr i32 kStackCols = 128;
  i32 stackTab[2 * kStackCols];
  MMemOwnedList heap(0);
  i32* tab = stackTab;
  if (left > kStackCols) {
    tab = heap.Array<i32>(2 * static_cast<size_t>(left));
    if (!tab) return false;
  }
  for (i32 c = 0; c < left; ++c) {
    tab[c] = cv::borderInterpolate(c - left, src.cols, cv::BORDER_REFLECT_101);
    tab[left + c] = cv::borderInterpolate(src.cols + c, src.cols, cv::BORDER_REFLECT_101);
  }
  const BorderCopyBand proto{&src, &dst, tab, top, left, 0, 0};
  VlBand_RunRows(pool, VlBand_Task<BorderCopyBand, BorderCopyTask>, proto, dst.rows, std::min(4, dst.rows), false,
                 [](BorderCopyBand& b, VlRowBand r, i32) {
                   b.y0 = r.first;
                   b.y1 = r.end;
                 });
  return true;
}

}  // namespace

void LkFlow_ScharrDeriv(const cv::Mat& src, cv::Mat& dst) {
  dst.create(src.rows, src.cols, CV_MAKETYPE(CV_16S, src.channels() * 2));
  if (src.rows <= 0 || src.cols <= 0) return;
  ScharrRows(src, dst, 0, src.rows, PickScharrRow());
}

// --------------------------------------------------------------- reduction

void LkFlow_PyrDownRows(const cv::Mat* src, cv::Mat* dst, i32 borderType, i32 firstRow, i32 endRow) {
  if (!src || !dst || src->type() != CV_8UC1 || dst->type() != CV_8UC1 || borderType != cv::BORDER_REFLECT_101)
    return;
  if (src->empty() || dst->empty()) return;
  if (firstRow < 0) firstRow = 0;
  if (endRow > dst->rows) endRow = dst->rows;
  if (firstRow >= endRow) return;
  const i32 sw = src->cols, sh = src->rows, dw = dst->cols;
  const PyrHRowFn hrow = VlSimd_Pick<PyrHRowFn>(VL_K_LK_PYR_HROW, PyrHRow_C, PyrHRow_NEON);
  const PyrVRowFn vrow = VlSimd_Pick<PyrVRowFn>(VL_K_LK_PYR_VROW, PyrVRow_C, PyrVRow_NEON);

  u16 stackRing[5 * kPyrRingStackCols];
  u16* ring = stackRing;
  if (dw > kPyrRingStackCols) {
    ring = static_cast<u16*>(MMemAlloc(0, sizeof(u16) * 5 * static_cast<size_t>(dw)));
    if (!ring) {
      for (i32 y = firstRow; y < endRow; ++y) PyrDirectRow(*src, dst->ptr<u8>(y), y, dw);
      return;
    }
  }
  // Slot k holds the horizontal sums of (unreflected) source row tag[k].
  i32 tag[5] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  const u16* r[5];
  for (i32 y = firstRow; y < endRow; ++y) {
    for (i32 j = 0; j < 5; ++j) {
      const i32 sy = 2 * y + j - 2;
      const i32 slot = ((sy % 5) + 5) % 5;
      u16* h = ring + static_cast<size_t>(slot) * dw;
      if (tag[slot] != sy) {
        hrow(src->ptr<u8>(cv::borderInterpolate(sy, sh, cv::BORDER_REFLECT_101)), h, sw, dw);
        tag[slot] = sy;
      }
      r[j] = h;
    }
    vrow(r[0], r[1], r[2], r[3], r[4], dst->ptr<u8>(y), dw);
  }
  if (ring != stackRing) MMemFree(0, ring);
}

void LkFlow_PyrDownTask(void* band) {
  const LkFlowPyrDownBand* b = static_cast<const LkFlowPyrDownBand*>(band);
  LkFlow_PyrDownRows(b->src, b->dst, b->borderType, b->firstRow, b->endRow);
}

void LkFlow_PyrDownBody::operator()(const cv::Range& range) const {
  LkFlow_PyrDownRows(src, dst, borderType, range.start, range.end);
}

void LkFlow_PyrDown(WorkerPool* pool, i32 bands, const cv::Mat* src, cv::Mat* dst, i32 borderType) {
  if (!src || !dst) return;
  const i32 rows = dst->rows;
  if (!pool) {
    cv::parallel_for_(cv::Range(0, rows), LkFlow_PyrDownBody(src, dst, borderType), 2);
    return;
  }
  const i32 n = std::max(1, std::min(bands, 4));
  LkFlowPyrDownBand rec[4];
  for (i32 k = 0; k < n; ++k) {
    const VlRowBand r = VlBand_Rows(rows, n, k);
    rec[k] = LkFlowPyrDownBand{k, src, dst, borderType, r.first, r.end};
  }
  // Bands 1 .. n-1 go to the pool, band 0 runs here; a refused band runs here too.
  i32 ids[4];
  bool posted[4] = {false, false, false, false};
  for (i32 k = 1; k < n; ++k) {
    ids[k] = WorkerPool_Post(pool, LkFlow_PyrDownTask, &rec[k]);
    posted[k] = ids[k] >= 0;
  }
  LkFlow_PyrDownTask(&rec[0]);
  for (i32 k = 1; k < n; ++k) {
    if (!posted[k]) LkFlow_PyrDownTask(&rec[k]);
  }
  for (i32 k = 1; k < n; ++k) {
    if (posted[k]) WorkerPool_Wait(pool, ids[k]);
  }
}

// ----------------------------------------------------------------- pyramid

namespace {

// Row y of a view cut from a bordered image, by a signed offset from its
// origin: rows above the view (y < 0) lie in the border it is cut from,
// which cv::Mat::ptr would reach by an unsigned wrap of the offset.
template <typename T>
const T* RowAt(const cv::Mat& m, i32 y) {
  return reinterpret_cast<const T*>(m.data + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(m.step[0]));
}

// The pyramid of LkFlow_BuildPyramid into level(i), the i-th matrix of the
// pyramid (level l at l * step, its derivatives at l * step + 1; matrices
// of the right type and bordered size are filled in place, others made).
// Returns the index of the coarsest level built.
template <typename Level>
i32 BuildLevels(WorkerPool* pool, const cv::Mat& img, Level level_, const cv::Size& winSize, i32 maxLevel,
                bool withDerivatives, i32 pyrBorder, i32 derivBorder, bool tryReuseInputImage) {
  const i32 W = winSize.width, H = winSize.height;
  const i32 step = withDerivatives ? 2 : 1;
  const i32 derivType = CV_MAKETYPE(CV_16S, img.channels() * 2);

  bool lvl0Set = false;
  if (tryReuseInputImage && img.isSubmatrix() && (pyrBorder & cv::BORDER_ISOLATED) == 0 && HasBorders(img, winSize)) {
    level_(0) = img;
    lvl0Set = true;
  }
  if (!lvl0Set) {
    cv::Mat& temp = level_(0);
    if (!temp.empty()) temp.adjustROI(H, H, W, W);
    if (temp.type() != img.type() || temp.cols != W * 2 + img.cols || temp.rows != H * 2 + img.rows)
      temp.create(img.rows + H * 2, img.cols + W * 2, img.type());
    const bool apart = img.dataend <= temp.datastart || temp.dataend <= img.datastart;
    if (pyrBorder == cv::BORDER_TRANSPARENT)
      img.copyTo(temp(cv::Rect(W, H, img.cols, img.rows)));
    else if (!(pool && pyrBorder == cv::BORDER_REFLECT_101 && img.type() == CV_8UC1 && !img.empty() && apart &&
               BorderCopyOnPool(pool, img, temp, H, W)))
      cv::copyMakeBorder(img, temp, H, H, W, W, pyrBorder);
    temp.adjustROI(-H, -H, -W, -W);
  }

  cv::Size sz = img.size();
  cv::Mat prevLevel = level_(0);
  cv::Mat thisLevel = prevLevel;
  for (i32 level = 0; level <= maxLevel; ++level) {
    if (level != 0) {
      cv::Mat& temp = level_(level * step);
      if (!temp.empty()) temp.adjustROI(H, H, W, W);
      if (temp.type() != img.type() || temp.cols != W * 2 + sz.width || temp.rows != H * 2 + sz.height)
        temp.create(sz.height + H * 2, sz.width + W * 2, img.type());
      thisLevel = temp(cv::Rect(W, H, sz.width, sz.height));
      LkFlow_PyrDown(pool, 4, &prevLevel, &thisLevel, cv::BORDER_REFLECT_101);
      if (pyrBorder != cv::BORDER_TRANSPARENT)
        cv::copyMakeBorder(thisLevel, temp, H, H, W, W, pyrBorder | cv::BORDER_ISOLATED);
      temp.adjustROI(-H, -H, -W, -W);
    }
    if (withDerivatives) {
      cv::Mat& deriv = level_(level * step + 1);
      if (!deriv.empty()) deriv.adjustROI(H, H, W, W);
      if (deriv.type() != derivType || deriv.cols != W * 2 + sz.width || deriv.rows != H * 2 + sz.height)
        deriv.create(sz.height + H * 2, sz.width + W * 2, derivType);
      cv::Mat derivI = deriv(cv::Rect(W, H, sz.width, sz.height));
      if (pool && thisLevel.type() == CV_8UC1)
        ScharrOnPool(pool, thisLevel, derivI);
      else
        LkFlow_ScharrDeriv(thisLevel, derivI);
      // A zero border is written here: cv::copyMakeBorder would take a row
      // buffer of the heap for it.
      if (derivBorder == cv::BORDER_CONSTANT)
        ZeroBorder(deriv, H, W, sz.height, sz.width);
      else if (derivBorder != cv::BORDER_TRANSPARENT)
        cv::copyMakeBorder(derivI, deriv, H, H, W, W, derivBorder | cv::BORDER_ISOLATED);
      deriv.adjustROI(-H, -H, -W, -W);
    }
    sz = cv::Size((sz.width + 1) / 2, (sz.height + 1) / 2);
    if (sz.width <= W || sz.height <= H) return level;
    prevLevel = thisLevel;
  }
  return maxLevel;
}

}  // namespace

i32 LkFlow_BuildPyramid(WorkerPool* pool, cv::InputArray _img, cv::OutputArrayOfArrays pyramid,
                        const cv::Size& winSize, i32 maxLevel, bool withDerivatives, i32 pyrBorder, i32 derivBorder,
                        bool tryReuseInputImage) {
  const cv::Mat img = _img.getMat();
  const i32 step = withDerivatives ? 2 : 1;
  pyramid.create(1, (maxLevel + 1) * step, 0, -1, true);
  const i32 built = BuildLevels(
      pool, img, [&](i32 i) -> cv::Mat& { return pyramid.getMatRef(i); }, winSize, maxLevel, withDerivatives,
      pyrBorder, derivBorder, tryReuseInputImage);
  if (built < maxLevel) pyramid.create(1, (built + 1) * step, 0, -1, true);
  return built;
}

i32 LkFlow_BuildPyramidLevels(WorkerPool* pool, const cv::Mat& img, cv::Mat* levels, const cv::Size& winSize,
                              i32 maxLevel, bool withDerivatives, i32 pyrBorder, i32 derivBorder,
                              bool tryReuseInputImage) {
  return BuildLevels(
      pool, img, [levels](i32 i) -> cv::Mat& { return levels[i]; }, winSize, maxLevel, withDerivatives, pyrBorder,
      derivBorder, tryReuseInputImage);
}

namespace {

// One task of a joint build: a band of a bordered copy, of a 2:1 reduction
// or of a derivative pass.
struct PyrPairTask {
  enum Kind : i32 { kCopy, kDown, kDeriv } kind;
  BorderCopyBand copy;
  LkFlowPyrDownBand down;
  ScharrBand deriv;
};

void PyrPairTaskRun(void* arg) {
  PyrPairTask* t = static_cast<PyrPairTask*>(arg);
  if (t->kind == PyrPairTask::kCopy)
    BorderCopyTask(&t->copy);
  else if (t->kind == PyrPairTask::kDown)
    LkFlow_PyrDownTask(&t->down);
  else
    ScharrBandTask(&t->deriv);
}

// Bands of each image's pass in a joint batch.
constexpr i32 kPairBands = 4;

// The matrix a level of a pyramid laid out in advance must be: its type and
// bordered size, whole (no view into another).
bool LaidOut(const cv::Mat& m, i32 type, cv::Size sz, const cv::Size& win) {
  return m.type() == type && !m.isSubmatrix() && m.cols == sz.width + 2 * win.width &&
         m.rows == sz.height + 2 * win.height;
}

}  // namespace

i32 LkFlow_BuildPyramidLevelsPair(WorkerPool* pool, const cv::Mat& imgA, cv::Mat* levelsA, const cv::Mat& imgB,
                                  cv::Mat* levelsB, const cv::Size& winSize, i32 maxLevel) {
  const i32 W = winSize.width, H = winSize.height;
  // The levels the single builds would make: both images of one size, so
  // one count.
  i32 count = maxLevel;
  {
    cv::Size sz = imgA.size();
    for (i32 level = 0; level <= maxLevel; ++level) {
      sz = cv::Size((sz.width + 1) / 2, (sz.height + 1) / 2);
      if (sz.width <= W || sz.height <= H) {
        count = level;
        break;
      }
    }
  }
  // Images that are views into larger matrices may serve as their own level
  // 0 in the single builds: those take the single builds.
  bool joint = pool && count >= 0 && W <= 128 && H >= 2 && imgA.type() == CV_8UC1 && imgB.type() == CV_8UC1 &&
               !imgA.empty() && imgA.size() == imgB.size() && !imgA.isSubmatrix() && !imgB.isSubmatrix();
  {
    cv::Size sz = imgA.size();
    for (i32 l = 0; joint && l <= count; ++l) {
      joint = LaidOut(levelsA[2 * l], CV_8UC1, sz, winSize) && LaidOut(levelsA[2 * l + 1], CV_16SC2, sz, winSize) &&
              LaidOut(levelsB[l], CV_8UC1, sz, winSize);
      sz = cv::Size((sz.width + 1) / 2, (sz.height + 1) / 2);
    }
    // Level 0 is a copy of the image: its block must lie apart from it.
    for (const cv::Mat* m : {&imgA, &imgB})
      for (const cv::Mat* t : {&levelsA[0], &levelsB[0]})
        joint = joint && (m->dataend <= t->datastart || t->dataend <= m->datastart);
  }
  if (!joint) {
    const i32 a = LkFlow_BuildPyramidLevels(pool, imgA, levelsA, winSize, maxLevel, true, cv::BORDER_REFLECT_101,
                                            cv::BORDER_CONSTANT, true);
    const i32 b = LkFlow_BuildPyramidLevels(pool, imgB, levelsB, winSize, maxLevel, false, cv::BORDER_REFLECT_101,
                                            cv::BORDER_CONSTANT, true);
    return std::min(a, b);
  }

  // The single builds' passes, each image's in its own bands, batched so
  // that the passes that read one finished level run together: the copies of
  // both images; then per level the derivatives of A and the reductions of
  // both into the next level, which read that level's pixels only. The
  // borders of a reduced level and the zero borders of the derivatives are
  // written between the batches, as the single builds write them.
  i32 colTab[2 * 128];
  const i32 cols = imgA.cols;
  for (i32 c = 0; c < W; ++c) {
    colTab[c] = cv::borderInterpolate(c - W, cols, cv::BORDER_REFLECT_101);
    colTab[W + c] = cv::borderInterpolate(cols + c, cols, cv::BORDER_REFLECT_101);
  }
  PyrPairTask tasks[3 * kPairBands];
  i32 nt = 0;
  for (i32 img = 0; img < 2; ++img) {
    cv::Mat& dst = img == 0 ? levelsA[0] : levelsB[0];
    for (i32 k = 0; k < kPairBands; ++k) {  // dst.rows >= 2 H + 1 > kPairBands
      const VlRowBand r = VlBand_Rows(dst.rows, kPairBands, k);
      PyrPairTask& t = tasks[nt++];
      t.kind = PyrPairTask::kCopy;
      t.copy = BorderCopyBand{img == 0 ? &imgA : &imgB, &dst, colTab, H, W, r.first, r.end};
    }
  }
  VlBand_Run(pool, PyrPairTaskRun, tasks, nt);
  levelsA[0].adjustROI(-H, -H, -W, -W);
  levelsB[0].adjustROI(-H, -H, -W, -W);

  const ScharrRowFn scharrRow = PickScharrRow();
  cv::Size sz = imgA.size();
  for (i32 level = 0; level <= count; ++level) {
    const bool next = level < count;
    const cv::Size nsz((sz.width + 1) / 2, (sz.height + 1) / 2);
    cv::Mat& deriv = levelsA[2 * level + 1];
    cv::Mat derivI = deriv(cv::Rect(W, H, sz.width, sz.height));
    cv::Mat nextA, nextB;
    if (next) {
      nextA = levelsA[2 * (level + 1)](cv::Rect(W, H, nsz.width, nsz.height));
      nextB = levelsB[level + 1](cv::Rect(W, H, nsz.width, nsz.height));
    }
    nt = 0;
    const i32 dm = std::min(kPairBands, sz.height);
    for (i32 k = 0; k < dm; ++k) {
      const VlRowBand r = VlBand_Rows(sz.height, dm, k);
      PyrPairTask& t = tasks[nt++];
      t.kind = PyrPairTask::kDeriv;
      t.deriv = ScharrBand{&levelsA[2 * level], &derivI, scharrRow, r.first, r.end};
    }
    for (i32 img = 0; next && img < 2; ++img) {
      const cv::Mat* src = img == 0 ? &levelsA[2 * level] : &levelsB[level];
      cv::Mat* dst = img == 0 ? &nextA : &nextB;
      for (i32 k = 0; k < kPairBands; ++k) {
        const VlRowBand r = VlBand_Rows(dst->rows, kPairBands, k);
        PyrPairTask& t = tasks[nt++];
        t.kind = PyrPairTask::kDown;
        t.down = LkFlowPyrDownBand{k, src, dst, cv::BORDER_REFLECT_101, r.first, r.end};
      }
    }
    VlBand_Run(pool, PyrPairTaskRun, tasks, nt);
    ZeroBorder(deriv, H, W, sz.height, sz.width);
    deriv.adjustROI(-H, -H, -W, -W);
    if (next) {
      for (i32 img = 0; img < 2; ++img) {
        cv::Mat& temp = img == 0 ? levelsA[2 * (level + 1)] : levelsB[level + 1];
        const cv::Mat& inner = img == 0 ? nextA : nextB;
        cv::copyMakeBorder(inner, temp, H, H, W, W, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
        temp.adjustROI(-H, -H, -W, -W);
      }
    }
    sz = nsz;
  }
  return count;
}

// ---------------------------------------------------------------- tracking

void LkFlow_SampleWindow(VlPath path, const u8* p, i32 step, i32 W, i32 H, float fx, float fy, const i16* ref,
                         i16* out, i16* last8) {
  const LkWindow a{p, step, W, H, BilinearWeights(fx, fy), ref, out, last8};
  if (path == VL_PATH_C)
    SampleWindow_C(a);
  else
    SampleWindow_NEON(a);
}

void LkFlow_GradWindowRow(VlPath path, const i16* d0, const i16* d1, float fx, float fy, i16* gx, i16* gy, i32 n) {
  const Weights w = BilinearWeights(fx, fy);
  if (path == VL_PATH_C) {
    // The plain loop's staging of 2 n values.
    MMemOwnedList heap(0);
    i16* tmp = n > 0 ? heap.Array<i16>(2 * static_cast<size_t>(n)) : nullptr;
    if (n > 0 && !tmp) return;
    GradWindowRow_C(d0, d1, w, tmp, gx, gy, n);
  } else {
    GradWindowRow_NEON(d0, d1, w, nullptr, gx, gy, n);
  }
}

LkFlow_TrackerBody::LkFlow_TrackerBody(const cv::Mat* prevImg_, const cv::Mat* nextImg_, const cv::Mat* prevDeriv_,
                                       const cv::Point2f* prevPts_, cv::Point2f* nextPts_, u8* status_, float* err_,
                                       cv::Size winSize_, cv::TermCriteria criteria_, i32 level_, i32 maxLevel_,
                                       i32 flags_, float minEigThreshold_)
    : prevImg(prevImg_),
      nextImg(nextImg_),
      prevDeriv(prevDeriv_),
      prevPts(prevPts_),
      nextPts(nextPts_),
      status(status_),
      err(err_),
      winSize(winSize_),
      criteria(criteria_),
      level(level_),
      maxLevel(maxLevel_),
      flags(flags_),
      minEigThreshold(minEigThreshold_),
      paths{VlSimd_Path(VL_K_LK_SAMPLE_WINDOW), VlSimd_Path(VL_K_LK_GRAD_WINDOW), VlSimd_Path(VL_K_LK_DOT2),
            VlSimd_Path(VL_K_LK_DOT3)} {}

void LkFlow_TrackerBody::operator()(const cv::Range& range) const {
  const i32 W = winSize.width, H = winSize.height;
  const cv::Point2f halfWin((W - 1) * 0.5f, (H - 1) * 0.5f);
  const cv::Mat& I = *prevImg;
  const cv::Mat& J = *nextImg;
  const cv::Mat& D = *prevDeriv;
  const i32 stepI = static_cast<i32>(I.step1());
  const i32 stepJ = static_cast<i32>(J.step1());
  const i32 dstep = static_cast<i32>(D.step1());
  const SampleWindowFn sampleWindow = paths.sample == VL_PATH_NEON ? SampleWindow_NEON : SampleWindow_C;
  const GradWindowRowFn gradRow = paths.grad == VL_PATH_NEON ? GradWindowRow_NEON : GradWindowRow_C;
  const Dot2Fn dot2 = paths.dot2 == VL_PATH_NEON ? Dot2_NEON : Dot2_C;
  const Dot3Fn dot3 = paths.dot3 == VL_PATH_NEON ? Dot3_NEON : Dot3_C;

  // Four planar copies (intensities, x and y derivatives, differences) and
  // the five tail arrays.
  const size_t winPixels = static_cast<size_t>(W) * H;
  const size_t tailValues = W >= 8 ? static_cast<size_t>(8) * H : 0;  // used by vector sampling only
  // Windows of up to kStackWinPixels pixels with W >= 8 need at most WH
  // values per tail array.
  i16 stackBuf[kStackWinPixels * 9];
  i16* buf = stackBuf;
  if (winPixels > static_cast<size_t>(kStackWinPixels)) {
    buf = static_cast<i16*>(MMemAlloc(0, (winPixels * 4 + tailValues * 5) * sizeof(i16)));
    if (!buf) {
      // No room for the window copies: these points cannot be tracked.
      for (i32 i = range.start; i < range.end; ++i) {
        status[i] = 0;
        if (err) err[i] = 0;
      }
      return;
    }
  }
  i16* IWin = buf;
  i16* gxWin = buf + winPixels;
  i16* gyWin = gxWin + winPixels;
  i16* diffWin = gyWin + winPixels;
  const i32 n = W * H;
  const i32 xa = W - (W & 3);  // columns summed exactly in the first window
  const i32 xb = W - (W & 7);  // and in the iterations
  // Vector sampling keeps the iterations' tails in compact arrays.
  const bool compact = paths.sample == VL_PATH_NEON && W >= 8 && xb < W;
  i16* tailBase = diffWin + winPixels;
  const Tails tails{tailBase, tailBase + tailValues, tailBase + tailValues * 2, tailBase + tailValues * 3,
                    tailBase + tailValues * 4};
  const i32 tailCount = 8 * H;
  const i32 tailLane = xb - (W - 8);  // first lane of a tail row summed in float
  i16 keepLanes[8];
  for (i32 k = 0; k < 8; ++k) keepLanes[k] = k >= tailLane ? -1 : 0;
  const simde_int16x8_t tailKeep = simde_vld1q_s16(keepLanes);

  // Intensity window of M at (ix, iy) into out, less ref when given (then
  // with the tails at last8; tails.d serves when not compact).
  auto sample = [&](const cv::Mat& M, i32 step, i32 ix, i32 iy, const Weights& w, const i16* ref, i16* out,
                    i16* last8) {
    sampleWindow(LkWindow{RowAt<u8>(M, iy) + ix, step, W, H, w, ref, out, last8});
  };

  for (i32 ptidx = range.start; ptidx < range.end; ++ptidx) {
    cv::Point2f prevPt = prevPts[ptidx] * static_cast<float>(1.0 / (1 << level));
    cv::Point2f nextPt;
    if (level == maxLevel) {
      nextPt = (flags & LKFLOW_USE_INITIAL_FLOW) ? nextPts[ptidx] * static_cast<float>(1.0 / (1 << level))
                                                      : prevPt;
    } else {
      nextPt = nextPts[ptidx] * 2.f;
    }
    nextPts[ptidx] = nextPt;

    prevPt -= halfWin;
    cv::Point iprev;
    if (!FloorInRange(prevPt.x, W, D.cols, &iprev.x) || !FloorInRange(prevPt.y, H, D.rows, &iprev.y)) {
      if (level == 0) {
        status[ptidx] = 0;
        if (err) err[ptidx] = 0;
      }
      continue;
    }
    const Weights wa = BilinearWeights(prevPt.x - iprev.x, prevPt.y - iprev.y);
    sample(I, stepI, iprev.x, iprev.y, wa, nullptr, IWin, nullptr);
    for (i32 y = 0; y < H; ++y) {
      const i16* dsrc = RowAt<i16>(D, y + iprev.y) + iprev.x * 2;
      gradRow(dsrc, dsrc + dstep, wa, diffWin, gxWin + y * W, gyWin + y * W, W);
    }
    // Exact sums over the whole window, less the last W mod 4 columns of each
    // row, which are summed in float.
    i64 i11 = 0, i12 = 0, i22 = 0, t11, t12, t22;
    dot3(gxWin, gyWin, n, &i11, &i12, &i22);
    const float f11 = TailSum(gxWin, gxWin, W, H, xa, &t11);
    const float f12 = TailSum(gxWin, gyWin, W, H, xa, &t12);
    const float f22 = TailSum(gyWin, gyWin, W, H, xa, &t22);
    i11 -= t11;
    i12 -= t12;
    i22 -= t22;
    // The iterations' tails: derivatives of the columns summed in float.
    const bool smallTails = compact && FillTails(gxWin, gyWin, W, H, tailKeep, tails);
    const float A11 = (f11 + static_cast<float>(i11)) * kFltScale;
    const float A12 = (f12 + static_cast<float>(i12)) * kFltScale;
    const float A22 = (f22 + static_cast<float>(i22)) * kFltScale;
    float det = A11 * A22 - A12 * A12;
    const float minEig =
        (A22 + A11 - std::sqrt((A11 - A22) * (A11 - A22) + 4.f * A12 * A12)) / static_cast<float>(2 * W * H);
    if (err && (flags & LKFLOW_GET_MIN_EIGENVALS) != 0) err[ptidx] = minEig;
    if (minEig < minEigThreshold || det < FLT_EPSILON) {
      if (level == 0) status[ptidx] = 0;
      continue;
    }
    det = 1.f / det;
    nextPt -= halfWin;
    cv::Point2f prevDelta(0.f, 0.f);
    for (i32 j = 0; j < criteria.maxCount; ++j) {
      cv::Point inext;
      if (!FloorInRange(nextPt.x, W, J.cols, &inext.x) || !FloorInRange(nextPt.y, H, J.rows, &inext.y)) {
        if (level == 0) status[ptidx] = 0;
        break;
      }
      sample(J, stepJ, inext.x, inext.y, BilinearWeights(nextPt.x - inext.x, nextPt.y - inext.y), IWin, diffWin,
             tails.d);
      // Exact sums less the last W mod 8 columns of each row, summed in float.
      i64 ib1 = 0, ib2 = 0;
      dot2(diffWin, gxWin, gyWin, n, &ib1, &ib2);
      float fb1, fb2;
      if (smallTails) {
        i64 t[4] = {0, 0, 0, 0};
        TailDots_C(tails, tailCount, t);
        fb1 = t[2] <= (1 << 24) ? static_cast<float>(t[0]) : TailFloatSum(tails.d, tails.gx, H, tailLane);
        fb2 = t[3] <= (1 << 24) ? static_cast<float>(t[1]) : TailFloatSum(tails.d, tails.gy, H, tailLane);
        ib1 -= t[0];
        ib2 -= t[1];
      } else {
        i64 t1, t2;
        fb1 = TailSum(diffWin, gxWin, W, H, xb, &t1);
        fb2 = TailSum(diffWin, gyWin, W, H, xb, &t2);
        ib1 -= t1;
        ib2 -= t2;
      }
      const float b1 = (fb1 + static_cast<float>(ib1)) * kFltScale;
      const float b2 = (fb2 + static_cast<float>(ib2)) * kFltScale;
      const cv::Point2f delta((A12 * b2 - A22 * b1) * det, (A12 * b1 - A11 * b2) * det);
      nextPt += delta;
      nextPts[ptidx] = nextPt + halfWin;
      if (delta.ddot(delta) <= criteria.epsilon) break;
      if (j > 0 && std::fabs(delta.x + prevDelta.x) < 0.01 && std::fabs(delta.y + prevDelta.y) < 0.01) {
        nextPts[ptidx] -= delta * 0.5f;
        break;
      }
      prevDelta = delta;
    }

    if (status[ptidx] && err && level == 0 && (flags & LKFLOW_GET_MIN_EIGENVALS) == 0) {
      const cv::Point2f r = nextPts[ptidx] - halfWin;
      cv::Point ir;
      if (!FloorInRange(r.x, W, J.cols, &ir.x) || !FloorInRange(r.y, H, J.rows, &ir.y)) {
        status[ptidx] = 0;
        continue;
      }
      sample(J, stepJ, ir.x, ir.y, BilinearWeights(r.x - ir.x, r.y - ir.y), IWin, diffWin, tails.d);
      float errval = 0.f;
      for (i32 i = 0; i < n; ++i) errval += std::fabs(static_cast<float>(diffWin[i]));
      err[ptidx] = errval * 1.f / static_cast<float>(32 * W * H);
    }
  }
  if (buf != stackBuf) MMemFree(0, buf);
}

namespace {

// Every level used must be 8-bit single channel, of one size in both
// pyramids, with the window-sized borders the inner loops rely on.
bool LevelsUsable(const PyrView& prevPyr, const PyrView& nextPyr, i32 maxLevel, const cv::Size& winSize) {
  for (i32 level = 0; level <= maxLevel; ++level) {
    const cv::Mat& a = prevPyr.levels[level * prevPyr.step];
    const cv::Mat& b = nextPyr.levels[level * nextPyr.step];
    bool ok = a.type() == CV_8UC1 && b.type() == CV_8UC1 && a.size() == b.size() && HasBorders(a, winSize) &&
              HasBorders(b, winSize);
    if (ok && prevPyr.step == 2) {
      const cv::Mat& d = prevPyr.levels[level * 2 + 1];
      ok = d.type() == CV_16SC2 && d.size() == a.size() && HasBorders(d, winSize);
    }
    if (!ok) return false;
  }
  return true;
}

// The tracking over checked pyramids, coarsest level first. derivBuf holds
// the bordered derivatives of level 0 of a pyramid without derivative
// levels (unused otherwise).
void TrackLevels(WorkerPool* pool, const PyrView& prevPyr, const PyrView& nextPyr, i32 maxLevel,
                 const cv::Point2f* prevPts, i32 npoints, cv::Point2f* nextPts, u8* status, float* err,
                 const cv::Size& winSize, cv::TermCriteria criteria, i32 flags, double minEigThreshold,
                 void* derivBuf) {
  const i32 W = winSize.width, H = winSize.height;
  for (i32 i = 0; i < npoints; ++i) status[i] = 1;
  if ((criteria.type & cv::TermCriteria::COUNT) == 0)
    criteria.maxCount = 30;
  else
    criteria.maxCount = std::min(std::max(criteria.maxCount, 0), 100);
  if ((criteria.type & cv::TermCriteria::EPS) == 0)
    criteria.epsilon = 0.01;
  else
    criteria.epsilon = std::min(std::max(criteria.epsilon, 0.), 10.);
  criteria.epsilon *= criteria.epsilon;

  for (i32 level = maxLevel; level >= 0; --level) {
    const cv::Mat& I = prevPyr.levels[level * prevPyr.step];
    cv::Mat derivI;
    if (prevPyr.step == 1) {
      cv::Mat whole(I.rows + H * 2, I.cols + W * 2, CV_16SC2, derivBuf);
      derivI = whole(cv::Rect(W, H, I.cols, I.rows));
      if (pool)
        ScharrOnPool(pool, I, derivI);
      else
        LkFlow_ScharrDeriv(I, derivI);
      ZeroBorder(whole, H, W, I.rows, I.cols);
    } else {
      derivI = prevPyr.levels[level * 2 + 1];
    }
    LkFlow_TrackerBody body(&I, &nextPyr.levels[level * nextPyr.step], &derivI, prevPts, nextPts, status, err,
                            winSize, criteria, level, maxLevel, flags, static_cast<float>(minEigThreshold));
    if (pool)
      ParallelForOnPool(pool, cv::Range(0, npoints), body, -1);
    else
      cv::parallel_for_(cv::Range(0, npoints), body);
  }
}

// Bytes of the level-0 derivatives with their borders.
size_t DerivBytes(const cv::Mat& level0, const cv::Size& winSize) {
  return static_cast<size_t>(level0.rows + winSize.height * 2) * static_cast<size_t>(level0.cols + winSize.width * 2) *
         4;
}

}  // namespace

void LkFlow_Track(WorkerPool* pool, cv::InputArray _prevImg, cv::InputArray _nextImg, cv::InputArray _prevPts,
                  cv::InputOutputArray _nextPts, cv::OutputArray _status, cv::OutputArray _err,
                  const cv::Size& winSize, i32 maxLevel, cv::TermCriteria criteria, i32 flags,
                  double minEigThreshold) {
  cv::Mat prevPtsMat = _prevPts.getMat();
  const i32 npoints = prevPtsMat.checkVector(2, CV_32F, true);
  const i32 W = winSize.width, H = winSize.height;
  if (npoints <= 0 || W <= 2 || H <= 2 || maxLevel < 0) {
    ReleaseOutputs(_nextPts, _status, _err);
    return;
  }
  if ((flags & LKFLOW_USE_INITIAL_FLOW) && _nextPts.getMat().checkVector(2, CV_32F, true) != npoints) {
    ReleaseOutputs(_nextPts, _status, _err);
    return;
  }

  PyrView prevPyr, nextPyr;
  ReadPyramid(_prevImg, &prevPyr);
  ReadPyramid(_nextImg, &nextPyr);
  if (prevPyr.count == -2 || nextPyr.count == -2) {
    ReleaseOutputs(_nextPts, _status, _err);
    return;
  }
  if (prevPyr.count < 0 || nextPyr.count < 0) {
    // Plain images: 8-bit single channel of one size.
    const cv::Mat a = prevPyr.count < 0 ? _prevImg.getMat() : prevPyr.levels[0];
    const cv::Mat b = nextPyr.count < 0 ? _nextImg.getMat() : nextPyr.levels[0];
    if (a.empty() || a.type() != CV_8UC1 || b.type() != CV_8UC1 || a.size() != b.size()) {
      ReleaseOutputs(_nextPts, _status, _err);
      return;
    }
  }
  if (prevPyr.count >= 0) maxLevel = std::min(maxLevel, prevPyr.count);
  if (nextPyr.count >= 0) maxLevel = std::min(maxLevel, nextPyr.count);
  if (prevPyr.count < 0) {
    maxLevel = LkFlow_BuildPyramid(pool, _prevImg, prevPyr.own, winSize, maxLevel, false, cv::BORDER_REFLECT_101,
                                   cv::BORDER_CONSTANT, true);
    prevPyr.levels = prevPyr.own.data();
  }
  if (nextPyr.count < 0) {
    maxLevel = LkFlow_BuildPyramid(pool, _nextImg, nextPyr.own, winSize, maxLevel, false, cv::BORDER_REFLECT_101,
                                   cv::BORDER_CONSTANT, true);
    nextPyr.levels = nextPyr.own.data();
  }
  if (maxLevel < 0 || !LevelsUsable(prevPyr, nextPyr, maxLevel, winSize)) {
    ReleaseOutputs(_nextPts, _status, _err);
    return;
  }

  if (!(flags & LKFLOW_USE_INITIAL_FLOW)) _nextPts.create(prevPtsMat.size(), prevPtsMat.type(), -1, true);
  cv::Mat nextPtsMat = _nextPts.getMat();
  _status.create(npoints, 1, CV_8U, -1, true);
  cv::Mat statusMat = _status.getMat();
  cv::Mat errMat;
  float* err = nullptr;
  if (_err.needed()) {
    _err.create(npoints, 1, CV_32F, -1, true);
    errMat = _err.getMat();
    err = errMat.ptr<float>();
  }
  cv::Mat derivBuf;
  if (prevPyr.step == 1) derivBuf.create(prevPyr.levels[0].rows + H * 2, prevPyr.levels[0].cols + W * 2, CV_16SC2);
  TrackLevels(pool, prevPyr, nextPyr, maxLevel, prevPtsMat.ptr<cv::Point2f>(), npoints,
              nextPtsMat.ptr<cv::Point2f>(), statusMat.ptr<u8>(), err, winSize, criteria, flags, minEigThreshold,
              derivBuf.data);
}

i32 LkFlow_TrackLevels(WorkerPool* pool, const cv::Mat* prevLevels, i32 prevCount, bool prevDerivatives,
                       const cv::Mat* nextLevels, i32 nextCount, const cv::Point2f* prevPts, i32 npoints,
                       cv::Point2f* nextPts, u8* status, float* err, const cv::Size& winSize, i32 maxLevel,
                       cv::TermCriteria criteria, i32 flags, double minEigThreshold) {
  if (!prevLevels || !nextLevels || prevCount < 0 || nextCount < 0 || !prevPts || !nextPts || !status ||
      npoints <= 0 || winSize.width <= 2 || winSize.height <= 2 || maxLevel < 0)
    return VL_BAD_ARG;
  PyrView prevPyr, nextPyr;
  prevPyr.levels = prevLevels;
  prevPyr.step = prevDerivatives ? 2 : 1;
  prevPyr.count = prevCount;
  nextPyr.levels = nextLevels;
  nextPyr.count = nextCount;
  maxLevel = std::min(maxLevel, std::min(prevCount, nextCount));
  if (!LevelsUsable(prevPyr, nextPyr, maxLevel, winSize)) return VL_BAD_ARG;
  MMemOwnedList heap(0);
  void* derivBuf = nullptr;
  if (prevPyr.step == 1) {
    derivBuf = heap.Alloc(DerivBytes(prevLevels[0], winSize));
    if (!derivBuf) return VL_NO_MEMORY;
  }
  TrackLevels(pool, prevPyr, nextPyr, maxLevel, prevPts, npoints, nextPts, status, err, winSize, criteria, flags,
              minEigThreshold, derivBuf);
  return VL_OK;
}
