/*
 * Runs 3x3 filters over 8-bit planes one row at a time. Each entry point checks its arguments,
 * asks the SIMD switch once for the scalar or the NEON twin of its row kernels, and then walks the
 * rows. Dilation, erosion and the packed mean take two passes through the caller's tmp plane; the
 * nine-sample mean, the median and Sobel go through InnerRows, which feeds three source rows to a
 * kernel. In a row kernel the vector loop takes whole groups of pixels and the scalar loop
 * finishes the row with the same arithmetic, so both paths give the same bytes.
 */
#include "common/imgprim_filter3x3.h"

#include <simde/arm/neon.h>

#include <cstdlib>
#include <cstring>

#include "common/simd_switch.h"

namespace {

// A null plane is reported before a bad size. The minimum of 2 is what lets the kernels read s[1]
// and s[w - 2] and treat the first and last row or column as two different lines.
i32 CheckArgs(bool anyNull, i32 width, i32 height) {
  if (anyNull) return IMGPRIM_ERR_NULL;
  if (width < 2 || height < 2) return IMGPRIM_ERR_UNSUPPORTED;
  return IMGPRIM_OK;
}

// ---------------------------------------------------------------------------
// Dilation and erosion.

struct MaxOp {
  // The scalar and the 16-lane overload share one name, so the pass templates use one expression
  // for both paths.
  static u8 Op(u8 a, u8 b) { return a > b ? a : b; }
  static simde_uint8x16_t Op(simde_uint8x16_t a, simde_uint8x16_t b) { return simde_vmaxq_u8(a, b); }
};
struct MinOp {
  static u8 Op(u8 a, u8 b) { return a < b ? a : b; }
  static simde_uint8x16_t Op(simde_uint8x16_t a, simde_uint8x16_t b) { return simde_vminq_u8(a, b); }
};

// Horizontal pass of one row; the two end columns take their one neighbour.
template <class O, bool kVec>
void MorphRowH(const u8* __restrict s, u8* __restrict t, i32 w) {
  // The missing left neighbour is simply left out; s[1] exists because the width is at least 2.
  t[0] = O::Op(s[0], s[1]);
  i32 x = 1;
  if (kVec) {
    // The load at s + x + 1 reaches s[x + 16], so x + 16 may be at most w - 1. With w = 20 one
    // step covers columns 1 to 16, the scalar loop 17 and 18, and column 19 is the end case.
    for (; x + 16 <= w - 1; x += 16) {
      const simde_uint8x16_t m = O::Op(simde_vld1q_u8(s + x - 1), simde_vld1q_u8(s + x));
      simde_vst1q_u8(t + x, O::Op(m, simde_vld1q_u8(s + x + 1)));
    }
  }
  for (; x < w - 1; ++x) t[x] = O::Op(O::Op(s[x - 1], s[x]), s[x + 1]);
  t[w - 1] = O::Op(s[w - 2], s[w - 1]);
}

// Vertical pass of one row from up to three tmp rows (up or down may be null
// at the plane's edges).
template <class O, bool kVec>
void MorphRowV(const u8* up, const u8* mid, const u8* down, u8* d, i32 w) {
  // A missing row is replaced by the middle one. Taking the maximum or minimum with the same value
  // twice changes nothing, so this equals leaving the row out.
  const u8* a = up ? up : mid;
  const u8* b = down ? down : mid;
  i32 x = 0;
  if (kVec) {
    // No side neighbours are read here, so the vectors start at column 0 and may run up to w.
    for (; x + 16 <= w; x += 16) {
      const simde_uint8x16_t m = O::Op(simde_vld1q_u8(a + x), simde_vld1q_u8(mid + x));
      simde_vst1q_u8(d + x, O::Op(m, simde_vld1q_u8(b + x)));
    }
  }
  for (; x < w; ++x) d[x] = O::Op(O::Op(a[x], mid[x]), b[x]);
}

// The twins of the two passes.
template <class O>
void MorphRowH_C(const u8* s, u8* t, i32 w) { MorphRowH<O, false>(s, t, w); }
template <class O>
void MorphRowH_NEON(const u8* s, u8* t, i32 w) { MorphRowH<O, true>(s, t, w); }
template <class O>
void MorphRowV_C(const u8* up, const u8* mid, const u8* down, u8* d, i32 w) { MorphRowV<O, false>(up, mid, down, d, w); }
template <class O>
void MorphRowV_NEON(const u8* up, const u8* mid, const u8* down, u8* d, i32 w) {
  MorphRowV<O, true>(up, mid, down, d, w);
}

// The horizontal pass finishes the whole plane before the first byte of dst is written, which is
// why dst may be src. tmp needs width * height bytes and has to stay intact until the vertical
// pass ends, since each row is read again for its neighbours.
template <class O>
i32 Morph3x3(const u8* src, u8* dst, u8* tmp, i32 width, i32 height) {
  const i32 st = CheckArgs(!src || !dst || !tmp, width, height);
  if (st != IMGPRIM_OK) return st;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_MORPH3X3) == VL_PATH_NEON;
  void (*rowH)(const u8*, u8*, i32) = neon ? MorphRowH_NEON<O> : MorphRowH_C<O>;
  void (*rowV)(const u8*, const u8*, const u8*, u8*, i32) = neon ? MorphRowV_NEON<O> : MorphRowV_C<O>;
  // As a size_t, w makes the row offsets y * w wide products instead of 32-bit ones.
  const size_t w = static_cast<size_t>(width);
  for (i32 y = 0; y < height; ++y) rowH(src + y * w, tmp + y * w, width);
  for (i32 y = 0; y < height; ++y) {
    const u8* up = y > 0 ? tmp + (y - 1) * w : nullptr;
    const u8* down = y < height - 1 ? tmp + (y + 1) * w : nullptr;
    rowV(up, tmp + y * w, down, dst + y * w, width);
  }
  return IMGPRIM_OK;
}

// ---------------------------------------------------------------------------
// Means.

// ((a + b + c) * 85) >> 8 for 16 pixels; the product is at most 765 * 85 =
// 65025, inside 16 bits.
inline simde_uint8x16_t Mean3_NEON(simde_uint8x16_t a, simde_uint8x16_t b, simde_uint8x16_t c) {
  simde_uint16x8_t lo = simde_vaddw_u8(simde_vaddl_u8(simde_vget_low_u8(a), simde_vget_low_u8(b)), simde_vget_low_u8(c));
  simde_uint16x8_t hi =
      simde_vaddw_u8(simde_vaddl_u8(simde_vget_high_u8(a), simde_vget_high_u8(b)), simde_vget_high_u8(c));
  // 85 / 256 lies just below 1 / 3, so a flat area comes out one lower unless it is 0: for three
  // samples of 100, 300 * 85 = 25500, and >> 8 gives 99.
  lo = simde_vmulq_n_u16(lo, 85);
  hi = simde_vmulq_n_u16(hi, 85);
  return simde_vcombine_u8(simde_vshrn_n_u16(lo, 8), simde_vshrn_n_u16(hi, 8));
}

// Must stay the same formula as the vector version, because it finishes the rows that one starts.
// The largest result is 254, so the cast drops nothing.
inline u8 Mean3(u32 a, u32 b, u32 c) { return static_cast<u8>(((a + b + c) * 85u) >> 8); }

// Covers every column, ends included; the rows without a neighbour above or below are handled by
// the caller.
template <bool kVec>
void Mean3RowV(const u8* __restrict a, const u8* __restrict b, const u8* __restrict c, u8* __restrict d, i32 w) {
  i32 x = 0;
  if (kVec) {
    for (; x + 16 <= w; x += 16)
      simde_vst1q_u8(d + x, Mean3_NEON(simde_vld1q_u8(a + x), simde_vld1q_u8(b + x), simde_vld1q_u8(c + x)));
  }
  for (; x < w; ++x) d[x] = Mean3(a[x], b[x], c[x]);
}

template <bool kVec>
void Mean3RowH(const u8* __restrict t, u8* __restrict d, i32 w) {
  // The end columns lack a neighbour and keep their value from the vertical pass.
  d[0] = t[0];
  i32 x = 1;
  if (kVec) {
    for (; x + 16 <= w - 1; x += 16)
      simde_vst1q_u8(d + x, Mean3_NEON(simde_vld1q_u8(t + x - 1), simde_vld1q_u8(t + x), simde_vld1q_u8(t + x + 1)));
  }
  for (; x < w - 1; ++x) d[x] = Mean3(t[x - 1], t[x], t[x + 1]);
  d[w - 1] = t[w - 1];
}

// Sum of three horizontally adjacent pixels of 8 lanes, widened.
inline simde_uint16x8_t Sum3H_NEON(const u8* p) {
  // Reads p[-1] to p[8], so the caller keeps p at column 1 or later and leaves one column after
  // the eight lanes. Each lane is at most 765.
  return simde_vaddw_u8(simde_vaddl_u8(simde_vld1_u8(p - 1), simde_vld1_u8(p)), simde_vld1_u8(p + 1));
}

template <bool kVec>
void Mean9Row(const u8* __restrict a, const u8* __restrict b, const u8* __restrict c, u8* __restrict d, i32 w) {
  // The end columns come from b, the row at the output's own height.
  d[0] = b[0];
  i32 x = 1;
  if (kVec) {
    // At most 9 * 255 * 28 = 64260: 16 bits suffice.
    for (; x + 8 <= w - 1; x += 8) {
      // 28 is the largest factor that fits 16 bits here: 2295 * 29 = 66555 would wrap. As 28 / 256
      // is a little below 1 / 9, a flat area of 100 gives 900 * 28 >> 8 = 98.
      simde_uint16x8_t s = simde_vaddq_u16(simde_vaddq_u16(Sum3H_NEON(a + x), Sum3H_NEON(b + x)), Sum3H_NEON(c + x));
      simde_vst1_u8(d + x, simde_vshrn_n_u16(simde_vmulq_n_u16(s, 28), 8));
    }
  }
  for (; x < w - 1; ++x) {
    const u32 s = static_cast<u32>(a[x - 1]) + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + c[x - 1] + c[x] + c[x + 1];
    d[x] = static_cast<u8>((s * 28u) >> 8);
  }
  d[w - 1] = b[w - 1];
}

// ---------------------------------------------------------------------------
// Median: a fixed network of 19 min/max exchanges whose p4 ends up as the
// fifth smallest of p0..p8.

template <class T, class MinF, class MaxF>
inline T Median9(T p[9], MinF mn, MaxF mx) {
  // Leaves the smaller value in p[i] and the larger in p[j], whatever the order of the indices, so
  // cx(4, 2) moves the smaller one to p[4]. There is no branch on the data, so with vectors each
  // lane is ordered on its own.
  auto cx = [&](int i, int j) {
    const T lo = mn(p[i], p[j]);
    p[j] = mx(p[i], p[j]);
    p[i] = lo;
  };
  // These three lines sort each triple (0 1 2), (3 4 5), (6 7 8) in ascending order.
  cx(1, 2); cx(4, 5); cx(7, 8);
  cx(0, 1); cx(3, 4); cx(6, 7);
  cx(1, 2); cx(4, 5); cx(7, 8);
  // From here the largest of the three minima moves to p[6], the smallest of the three maxima to
  // p[2] and the median of the three middles to p[4]. The last three exchanges take the median of
  // those. Triples 7 8 9, 4 5 6 and 1 2 3 give 7, 3 and 5, hence 5. The exchanges depend on each
  // other's results, so their order is fixed.
  cx(0, 3); cx(5, 8); cx(4, 7);
  cx(3, 6); cx(1, 4); cx(2, 5);
  cx(4, 7); cx(4, 2); cx(6, 4);
  cx(4, 2);
  return p[4];
}

template <bool kVec>
void MedianRow(const u8* __restrict a, const u8* __restrict b, const u8* __restrict c, u8* __restrict d, i32 w) {
  d[0] = b[0];
  i32 x = 1;
  if (kVec) {
    auto mn = [](simde_uint8x16_t u, simde_uint8x16_t v) { return simde_vminq_u8(u, v); };
    auto mx = [](simde_uint8x16_t u, simde_uint8x16_t v) { return simde_vmaxq_u8(u, v); };
    for (; x + 16 <= w - 1; x += 16) {
      // The window is loaded anew for each step because the network reorders p in place.
      simde_uint8x16_t p[9] = {simde_vld1q_u8(a + x - 1), simde_vld1q_u8(a + x), simde_vld1q_u8(a + x + 1),
                               simde_vld1q_u8(b + x - 1), simde_vld1q_u8(b + x), simde_vld1q_u8(b + x + 1),
                               simde_vld1q_u8(c + x - 1), simde_vld1q_u8(c + x), simde_vld1q_u8(c + x + 1)};
      simde_vst1q_u8(d + x, Median9(p, mn, mx));
    }
  }
  auto mn = [](u8 u, u8 v) { return u < v ? u : v; };
  auto mx = [](u8 u, u8 v) { return u > v ? u : v; };
  for (; x < w - 1; ++x) {
    u8 p[9] = {a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1], c[x - 1], c[x], c[x + 1]};
    d[x] = Median9(p, mn, mx);
  }
  d[w - 1] = b[w - 1];
}

// ---------------------------------------------------------------------------
// Sobel magnitude.

inline simde_int16x8_t Wide_NEON(const u8* p) { return simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(p))); }

template <bool kVec>
void SobelRow(const u8* __restrict a, const u8* __restrict m, const u8* __restrict b, u8* __restrict d, i32 w) {
  d[0] = m[0];
  i32 x = 1;
  if (kVec) {
    for (; x + 8 <= w - 1; x += 8) {
      // Signed 16-bit lanes are wide enough: each weighted side sum is at most 4 * 255 = 1020. The
      // centre pixel has weight 0 in both gradients and is not loaded.
      const simde_int16x8_t aL = Wide_NEON(a + x - 1), aC = Wide_NEON(a + x), aR = Wide_NEON(a + x + 1);
      const simde_int16x8_t bL = Wide_NEON(b + x - 1), bC = Wide_NEON(b + x), bR = Wide_NEON(b + x + 1);
      const simde_int16x8_t mL = Wide_NEON(m + x - 1), mR = Wide_NEON(m + x + 1);
      const simde_int16x8_t right = simde_vaddq_s16(simde_vaddq_s16(aR, bR), simde_vshlq_n_s16(mR, 1));
      const simde_int16x8_t left = simde_vaddq_s16(simde_vaddq_s16(aL, bL), simde_vshlq_n_s16(mL, 1));
      const simde_int16x8_t top = simde_vaddq_s16(simde_vaddq_s16(aL, aR), simde_vshlq_n_s16(aC, 1));
      const simde_int16x8_t bot = simde_vaddq_s16(simde_vaddq_s16(bL, bR), simde_vshlq_n_s16(bC, 1));
      // The absolute differences are |Gx| and |Gy|; their sum is at most 2040.
      const simde_uint16x8_t s = simde_vaddq_u16(simde_vreinterpretq_u16_s16(simde_vabdq_s16(right, left)),
                                                 simde_vreinterpretq_u16_s16(simde_vabdq_s16(top, bot)));
      // s >> 1 saturates to 255 exactly when s >= 512.
      simde_vst1_u8(d + x, simde_vqmovn_u16(simde_vshrq_n_u16(s, 1)));
    }
  }
  for (; x < w - 1; ++x) {
    const i32 gx = (a[x + 1] + 2 * m[x + 1] + b[x + 1]) - (a[x - 1] + 2 * m[x - 1] + b[x - 1]);
    const i32 gy = (a[x - 1] + 2 * a[x] + a[x + 1]) - (b[x - 1] + 2 * b[x] + b[x + 1]);
    const i32 s = std::abs(gx) + std::abs(gy);
    // Without the cap a sum of 512 would shift to 256 and wrap to 0 in the cast. A vertical edge
    // from 0 to 100 gives |Gx| = 400 and Gy = 0, so 200.
    d[x] = static_cast<u8>(s < 512 ? s >> 1 : 255);
  }
  d[w - 1] = m[w - 1];
}

// The twins of the three-row kernels (rows above, at and below, destination).
typedef void (*Row3Fn)(const u8* a, const u8* b, const u8* c, u8* d, i32 w);
void Mean3RowV_C(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { Mean3RowV<false>(a, b, c, d, w); }
void Mean3RowV_NEON(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { Mean3RowV<true>(a, b, c, d, w); }
// The horizontal kernel reads a single row, so it does not fit Row3Fn and its caller uses a
// pointer type of its own.
void Mean3RowH_C(const u8* t, u8* d, i32 w) { Mean3RowH<false>(t, d, w); }
void Mean3RowH_NEON(const u8* t, u8* d, i32 w) { Mean3RowH<true>(t, d, w); }
void Mean9Row_C(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { Mean9Row<false>(a, b, c, d, w); }
void Mean9Row_NEON(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { Mean9Row<true>(a, b, c, d, w); }
void MedianRow_C(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { MedianRow<false>(a, b, c, d, w); }
void MedianRow_NEON(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { MedianRow<true>(a, b, c, d, w); }
void SobelRow_C(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { SobelRow<false>(a, b, c, d, w); }
void SobelRow_NEON(const u8* a, const u8* b, const u8* c, u8* d, i32 w) { SobelRow<true>(a, b, c, d, w); }

// Runs a row kernel on the inner rows and copies rows 0 and height - 1.
void InnerRows(const u8* src, u8* dst, i32 width, i32 height, ptrdiff_t sp, ptrdiff_t dp, Row3Fn fn) {
  // Only width bytes are copied, so padding beyond them in a pitched destination is left as it
  // was. With a height of 2 the loop does not run and the two copies are the whole output.
  std::memcpy(dst, src, static_cast<size_t>(width));
  for (i32 y = 1; y < height - 1; ++y) {
    const u8* m = src + y * sp;
    // The kernel still reads source row y - 1 after output row y - 1 is written, so dst must not
    // overlap src.
    fn(m - sp, m, m + sp, dst + y * dp, width);
  }
  std::memcpy(dst + (height - 1) * dp, src + (height - 1) * sp, static_cast<size_t>(width));
}

}  // namespace

extern "C" {

// A single 200 among zeros grows to a 3x3 block of 200, cut off at the plane's edges.
i32 ImgPrim_Dilate3x3U8(const u8* src, u8* dst, u8* tmp, i32 width, i32 height) {
  return Morph3x3<MaxOp>(src, dst, tmp, width, height);
}

// The reverse case: a single 0 among 200s grows to a 3x3 block of 0.
i32 ImgPrim_Erode3x3U8(const u8* src, u8* dst, u8* tmp, i32 width, i32 height) {
  return Morph3x3<MinOp>(src, dst, tmp, width, height);
}

i32 ImgPrim_Mean3x3U8(const u8* src, u8* dst, u8* tmp, i32 width, i32 height) {
  const i32 st = CheckArgs(!src || !dst || !tmp, width, height);
  if (st != IMGPRIM_OK) return st;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_MEAN3X3) == VL_PATH_NEON;
  const Row3Fn rowV = neon ? Mean3RowV_NEON : Mean3RowV_C;
  void (*rowH)(const u8*, u8*, i32) = neon ? Mean3RowH_NEON : Mean3RowH_C;
  const size_t w = static_cast<size_t>(width);
  // The outer rows go into tmp unchanged because the horizontal pass reads every row of it.
  std::memcpy(tmp, src, w);
  for (i32 y = 1; y < height - 1; ++y) rowV(src + (y - 1) * w, src + y * w, src + (y + 1) * w, tmp + y * w, width);
  std::memcpy(tmp + (height - 1) * w, src + (height - 1) * w, w);
  // Rows 0 and height - 1 are therefore still smoothed horizontally, and the end columns only
  // vertically; just the four corners keep their source value. An inner flat area of 100 becomes
  // 99 in tmp and 98 in dst.
  for (i32 y = 0; y < height; ++y) rowH(tmp + y * w, dst + y * w, width);
  return IMGPRIM_OK;
}

i32 ImgPrim_Mean3x3PitchU8(const u8* src, u8* dst, i32 width, i32 height, i32 srcPitch, i32 dstPitch) {
  const i32 st = CheckArgs(!src || !dst, width, height);
  if (st != IMGPRIM_OK) return st;
  // The pitches are in bytes and widen to ptrdiff_t, so the row offsets in InnerRows are not
  // 32-bit products.
  InnerRows(src, dst, width, height, srcPitch, dstPitch, VlSimd_Pick<Row3Fn>(VL_K_IMGPRIM_MEAN9, Mean9Row_C, Mean9Row_NEON));
  return IMGPRIM_OK;
}

i32 ImgPrim_Median3x3U8(const u8* src, u8* dst, i32 width, i32 height) {
  const i32 st = CheckArgs(!src || !dst, width, height);
  if (st != IMGPRIM_OK) return st;
  // The planes are packed, so the width serves as both pitches.
  InnerRows(src, dst, width, height, width, width,
            VlSimd_Pick<Row3Fn>(VL_K_IMGPRIM_MEDIAN3X3, MedianRow_C, MedianRow_NEON));
  return IMGPRIM_OK;
}

i32 ImgPrim_SobelMagnitudeU8(const u8* src, u8* dst, i32 width, i32 height) {
  const i32 st = CheckArgs(!src || !dst, width, height);
  if (st != IMGPRIM_OK) return st;
  InnerRows(src, dst, width, height, width, width, VlSimd_Pick<Row3Fn>(VL_K_IMGPRIM_SOBEL, SobelRow_C, SobelRow_NEON));
  return IMGPRIM_OK;
}

}  // extern "C"
