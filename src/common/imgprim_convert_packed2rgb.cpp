// YUV to RGB from packed 4:2:2 (0x501) and three-plane 4:2:0 (0x601) into
// packed 24-bit and 32-bit RGB. Chroma terms are computed once per pair (or
// 2 x 2 block) and added to each pixel's luma; every component is clamped on
// its own. The NEON twins take 16 pixels per step (of each row of a pair)
// and give the same bytes as the scalar rows.
#include <simde/arm/neon.h>

#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/simd_switch.h"

namespace {

using namespace vlcvt;

// Picks the chroma equations at compile time: kSet15 works with 15 fractional bits, kSet5 with 5,
// where the two parts of green are shifted separately.
enum { kSet15, kSet5 };
// Byte order of an output pixel. It is a template argument, so the order tests in Put and Store16
// are settled at compile time and cost nothing per pixel.
enum { kBGR, kRGB, kRGBA };

constexpr int OutBytes(int o) { return o == kRGBA ? 4 : 3; }

// Chroma contributions shared by the pixels of one pair or block. The caller must already have
// subtracted 128 from u and v, unlike Terms8Of, which takes the raw bytes.
template <int E>
struct Terms {
  i32 r, g, b;
  Terms(i32 u, i32 v) {
    if (E == kSet15) {
      const Yuv2Rgb15 t(u, v);
      r = t.r, g = t.g, b = t.b;
    } else {
      const Yuv2Rgb5Shift t(u, v);
      r = t.r, g = t.g, b = t.b;
    }
  }
};

// The sums are formed in 32 bits and clamped only here, so a luma of 250 with a term of 40 gives
// 255 instead of wrapping. The alpha argument is ignored for the 24-bit orders.
template <int O>
inline void Put(u8* d, i32 Y, i32 r, i32 g, i32 b, u8 a) {
  const u8 R = Clamp8(Y + r), G = Clamp8(Y + g), B = Clamp8(Y + b);
  if (O == kBGR) {
    d[0] = B, d[1] = G, d[2] = R;
  } else {
    d[0] = R, d[1] = G, d[2] = B;
    if (O == kRGBA) d[3] = a;
  }
}

// --- NEON helpers -------------------------------------------------------------

struct Terms8 {
  // One lane per chroma pair, signed because the terms can be negative.
  simde_int16x8_t r, g, b;
};

// Vector form of Terms for eight chroma pairs. The branches must keep the rounding of the scalar
// equations, since Row501_C and Pair601_C finish the same rows.
template <int E>
inline Terms8 Terms8Of(simde_uint8x8_t U, simde_uint8x8_t V) {
  const simde_int16x8_t u = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(U)), simde_vdupq_n_s16(128));
  const simde_int16x8_t v = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(V)), simde_vdupq_n_s16(128));
  Terms8 t;
  if (E == kSet15) {
    // Half of 1 << 15, added before the shift so that it rounds to nearest.
    const simde_int32x4_t h = simde_vdupq_n_s32(16384);
    // The narrowing keeps the low 16 bits without saturating. That loses nothing: the largest
    // factor, 58065, times -128 is about -227 after the shift.
    auto q15 = [&](simde_int32x4_t lo, simde_int32x4_t hi) {
      return simde_vcombine_s16(simde_vmovn_s32(simde_vshrq_n_s32(simde_vaddq_s32(lo, h), 15)),
                                simde_vmovn_s32(simde_vshrq_n_s32(simde_vaddq_s32(hi, h), 15)));
    };
    // Products with 15-bit coefficients need 32 bits, so the eight lanes are handled as two halves
    // of four.
    const simde_int16x4_t ul = simde_vget_low_s16(u), uh = simde_vget_high_s16(u);
    const simde_int16x4_t vl = simde_vget_low_s16(v), vh = simde_vget_high_s16(v);
    // 45941 does not fit 16 bits: v * 45941 = v * (45941 - 65536) + v * 65536.
    t.r = q15(simde_vaddq_s32(simde_vmull_n_s16(vl, 45941 - 65536), simde_vshlq_n_s32(simde_vmovl_s16(vl), 16)),
              simde_vaddq_s32(simde_vmull_n_s16(vh, 45941 - 65536), simde_vshlq_n_s32(simde_vmovl_s16(vh), 16)));
    // Both coefficients fit in 16 bits, so no split is needed. The two products are summed before
    // the single rounding: u = v = -128 gives (4438784 + 16384) >> 15 = 135.
    t.g = q15(simde_vmlal_n_s16(simde_vmull_n_s16(ul, -11277), vl, -23401),
              simde_vmlal_n_s16(simde_vmull_n_s16(uh, -11277), vh, -23401));
    // The same split as for red: for u = 1, -7471 + 65536 = 58065.
    t.b = q15(simde_vaddq_s32(simde_vmull_n_s16(ul, 58065 - 65536), simde_vshlq_n_s32(simde_vmovl_s16(ul), 16)),
              simde_vaddq_s32(simde_vmull_n_s16(uh, 58065 - 65536), simde_vshlq_n_s32(simde_vmovl_s16(uh), 16)));
  } else {
    // 16-bit lanes are enough here, as the largest product magnitude is 57 * 128 = 7296. The
    // arithmetic shift rounds down, so v = -1 gives -45 >> 5 = -2.
    t.r = simde_vshrq_n_s16(simde_vmulq_n_s16(v, 45), 5);
    // Each product is shifted before the subtraction, and merging them would change results: u = v
    // = 1 gives 0 - 0 = 0, while -((23 + 11) >> 5) would give -1.
    t.g = simde_vsubq_s16(simde_vnegq_s16(simde_vshrq_n_s16(simde_vmulq_n_s16(v, 23), 5)),
                          simde_vshrq_n_s16(simde_vmulq_n_s16(u, 11), 5));
    t.b = simde_vshrq_n_s16(simde_vmulq_n_s16(u, 57), 5);
  }
  return t;
}

// 16 pixels of luma with lane-pair terms (lo for pixels 0..7, hi for 8..15).
template <int O>
inline void Store16(u8* d, simde_uint8x16_t Y, const Terms8& lo, const Terms8& hi, u8 a) {
  // Luma is widened to signed 16 bits so that negative terms can be added. The saturating narrow
  // below then limits each sum to 0..255, as Clamp8 does in Put.
  const simde_int16x8_t yl = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_low_u8(Y)));
  const simde_int16x8_t yh = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_high_u8(Y)));
  const simde_uint8x16_t R = simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(yl, lo.r)),
                                               simde_vqmovun_s16(simde_vaddq_s16(yh, hi.r)));
  const simde_uint8x16_t G = simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(yl, lo.g)),
                                               simde_vqmovun_s16(simde_vaddq_s16(yh, hi.g)));
  const simde_uint8x16_t B = simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(yl, lo.b)),
                                               simde_vqmovun_s16(simde_vaddq_s16(yh, hi.b)));
  if (O == kRGBA) {
    simde_uint8x16x4_t v;
    v.val[0] = R, v.val[1] = G, v.val[2] = B, v.val[3] = simde_vdupq_n_u8(a);
    simde_vst4q_u8(d, v);
  } else {
    simde_uint8x16x3_t v;
    v.val[0] = O == kBGR ? B : R;
    v.val[1] = G;
    v.val[2] = O == kBGR ? R : B;
    simde_vst3q_u8(d, v);
  }
}

// Each pair term repeated for its two pixels.
inline void Spread(const Terms8& t, Terms8* lo, Terms8* hi) {
  // Zipping a vector with itself doubles each lane: t0 t0 t1 t1 and so on. The first half serves
  // pixels 0..7, the second pixels 8..15.
  lo->r = simde_vzip1q_s16(t.r, t.r);
  hi->r = simde_vzip2q_s16(t.r, t.r);
  lo->g = simde_vzip1q_s16(t.g, t.g);
  hi->g = simde_vzip2q_s16(t.g, t.g);
  lo->b = simde_vzip1q_s16(t.b, t.b);
  hi->b = simde_vzip2q_s16(t.b, t.b);
}

// --- 0x501 rows ---------------------------------------------------------------

template <int E, int O>
void Row501_C(const u8* s, u8* d, i32 x0, i32 w, u8 a) {
  // x0 must be even so that x always starts a pair. With w = 35 the vector code returns 32, this
  // loop converts pixels 32 and 33, and pixel 34 stays untouched.
  for (i32 x = x0; x + 1 < w; x += 2) {
    const u8* g = s + 2 * x;
    const Terms<E> t(g[1] - 128, g[3] - 128);
    Put<O>(d + OutBytes(O) * x, g[0], t.r, t.g, t.b, a);
    Put<O>(d + OutBytes(O) * (x + 1), g[2], t.r, t.g, t.b, a);
  }
}

// Returns the first pixel not converted, a multiple of 16, which becomes x0 of Row501_C. Whole
// blocks only, so nothing is read or written past the row's w pixels.
template <int E, int O>
i32 Row501_NEON(const u8* s, u8* d, i32 w, u8 a) {
  i32 x = 0;
  for (; x + 16 <= w; x += 16) {
    const simde_uint8x8x4_t g = simde_vld4_u8(s + 2 * x);  // Y0, U, Y1, V of 8 pairs
    Terms8 lo, hi;
    Spread(Terms8Of<E>(g.val[1], g.val[3]), &lo, &hi);
    // The load separated even and odd luma; zipping them restores pixel order.
    const simde_uint8x8x2_t y = simde_vzip_u8(g.val[0], g.val[2]);
    Store16<O>(d + OutBytes(O) * x, simde_vcombine_u8(y.val[0], y.val[1]), lo, hi, a);
  }
  return x;
}

// Rows are independent in 4:2:2, so unlike Convert601 this takes an odd last row too.
template <int E, int O>
i32 Convert501(const ImageFrame* s, ImageFrame* d, u32 df, u8 a) {
  Check c = Pair(0x501, df);
  // Lowers the minimum heights to 1, because a single row carries its own chroma.
  c.srcH = c.dstH = 1;
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!s->pu8Plane[0] || !d->pu8Plane[0]) return IMGPRIM_ERR_NULL;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_PACKED_TO_RGB) == VL_PATH_NEON;
  for (i32 r = 0; r < d->iHeight; ++r) {
    const u8* src = Row(s, 0, r);
    u8* dst = Row(d, 0, r);
    // Without NEON, x0 is 0 and the scalar function converts the whole row.
    const i32 x0 = neon ? Row501_NEON<E, O>(src, dst, d->iWidth, a) : 0;
    Row501_C<E, O>(src, dst, x0, d->iWidth, a);
  }
  return IMGPRIM_OK;
}

// --- 0x601 row pairs ------------------------------------------------------------

template <int E, int O>
void Pair601_C(const u8* y0, const u8* y1, const u8* u, const u8* v, u8* d0, u8* d1, i32 x0, i32 w) {
  // x advances in twos from an even x0, so x / 2 is the exact index of the block's chroma sample.
  for (i32 x = x0; x + 1 < w; x += 2) {
    const Terms<E> t(u[x / 2] - 128, v[x / 2] - 128);
    for (int k = 0; k < 2; ++k) {
      Put<O>(d0 + OutBytes(O) * (x + k), y0[x + k], t.r, t.g, t.b, 0);
      Put<O>(d1 + OutBytes(O) * (x + k), y1[x + k], t.r, t.g, t.b, 0);
    }
  }
}

// Sixteen pixels of each row use eight samples from each chroma plane. The terms are computed once
// and stored against both luma rows.
template <int E, int O>
i32 Pair601_NEON(const u8* y0, const u8* y1, const u8* u, const u8* v, u8* d0, u8* d1, i32 w) {
  i32 x = 0;
  for (; x + 16 <= w; x += 16) {
    Terms8 lo, hi;
    Spread(Terms8Of<E>(simde_vld1_u8(u + x / 2), simde_vld1_u8(v + x / 2)), &lo, &hi);
    Store16<O>(d0 + OutBytes(O) * x, simde_vld1q_u8(y0 + x), lo, hi, 0);
    Store16<O>(d1 + OutBytes(O) * x, simde_vld1q_u8(y1 + x), lo, hi, 0);
  }
  return x;
}

// Alpha is passed as 0 further down, which has no effect for the 24-bit orders this template is
// instantiated with.
template <int E, int O>
i32 Convert601(const ImageFrame* s, ImageFrame* d, u32 df) {
  const i32 rc = CheckArgs(s, d, Pair(0x601, df));
  if (rc != IMGPRIM_OK) return rc;
  // All four planes are tested before the loop, so a missing one fails the call with the
  // destination unwritten.
  if (!s->pu8Plane[0] || !s->pu8Plane[1] || !s->pu8Plane[2] || !d->pu8Plane[0]) return IMGPRIM_ERR_NULL;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_PLANAR_TO_RGB) == VL_PATH_NEON;
  const i32 w = d->iWidth;
  // Stops when no full row pair is left: a height of 5 converts rows 0 to 3 with chroma rows 0 and
  // 1, and leaves row 4 alone.
  for (i32 r = 0; r + 1 < d->iHeight; r += 2) {
    const u8 *y0 = Row(s, 0, r), *y1 = Row(s, 0, r + 1), *u = Row(s, 1, r / 2), *v = Row(s, 2, r / 2);
    u8 *d0 = Row(d, 0, r), *d1 = Row(d, 0, r + 1);
    const i32 x0 = neon ? Pair601_NEON<E, O>(y0, y1, u, v, d0, d1, w) : 0;
    Pair601_C<E, O>(y0, y1, u, v, d0, d1, x0, w);
  }
  return IMGPRIM_OK;
}

}  // namespace

extern "C" {

// The 0 fills the alpha parameter, which the 24-bit store never writes.
i32 ImgPrim_Cvt501To201(const ImageFrame* s, ImageFrame* d) { return Convert501<kSet15, kBGR>(s, d, 0x201, 0); }
i32 ImgPrim_Cvt501To204(const ImageFrame* s, ImageFrame* d) { return Convert501<kSet5, kRGB>(s, d, 0x204, 0); }
i32 ImgPrim_Cvt501To305(const ImageFrame* s, ImageFrame* d, u8 alpha) {
  return Convert501<kSet5, kRGBA>(s, d, 0x305, alpha);
}
i32 ImgPrim_Cvt601To201(const ImageFrame* s, ImageFrame* d) { return Convert601<kSet15, kBGR>(s, d, 0x201); }
i32 ImgPrim_Cvt601To204(const ImageFrame* s, ImageFrame* d) { return Convert601<kSet5, kRGB>(s, d, 0x204); }

void ImgPrim_Cvt501To201Task(void* b) { BandStatus<ImgPrim_Cvt501To201>(static_cast<ImgCvtBand*>(b)); }
// The band must start on an even row, since the kernel pairs rows from the top of its view and
// each pair shares one chroma row.
void ImgPrim_Cvt601To201Task(void* b) { BandStatus<ImgPrim_Cvt601To201>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt601To204Task(void* b) { BandStatus<ImgPrim_Cvt601To204>(static_cast<ImgCvtBand*>(b)); }

}  // extern "C"
