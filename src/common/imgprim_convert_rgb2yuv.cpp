// RGB to YUV kernels: packed 24-bit and 32-bit RGB into two-plane YUV
// (0x802, 0x803) and into the packed 4:2:2 layouts (0x501 to 0x504).
//
// Chroma is taken from one pixel of each block (the top-left pixel of a 2 x 2
// block, the left pixel of a pair), never averaged; its differences B - Y and
// R - Y use that pixel's own luma exactly as stored.
#include <simde/arm/neon.h>

#include "common/imgprim_convert.h"
#include "common/simd_switch.h"

namespace {

// Equation sets: 15-bit with fractional luma, 15-bit with integer luma,
// 6-bit, 6-bit with halved chroma, 6-bit with a 5-bit red difference.
enum { kEqFrac15, kEqInt15, kEq6, kEq6Half, kEq6Red5 };
// Source byte orders.
enum { kSrcBGR, kSrcRGB, kSrcBGRA, kSrcRGBA };

// Pixel stride in bytes; LoadRgb_NEON also uses it to choose between the three-way and the
// four-way load.
constexpr int SrcBytes(int s) { return (s == kSrcBGR || s == kSrcRGB) ? 3 : 4; }

// Reads just the three colour bytes, so the fourth byte of a 32-bit pixel has no effect on the
// result.
template <int S>
inline void LoadRgb(const u8* p, i32* R, i32* G, i32* B) {
  if (S == kSrcBGR || S == kSrcBGRA) {
    *B = p[0];
    *G = p[1];
    *R = p[2];
  } else {
    *R = p[0];
    *G = p[1];
    *B = p[2];
  }
}

inline u8 Clamp8(i32 x) { return static_cast<u8>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// Both weight sets map grey to itself: the 15-bit weights add up to 32769 and the 6-bit ones to
// 64, so R = G = B = v gives luma v, and both chroma values then come out as exactly 128.
template <int E>
inline u8 Luma(i32 R, i32 G, i32 B) {
  if (E == kEqFrac15 || E == kEqInt15) {
    // Adding 16384 rounds to nearest, whereas the 6-bit form below truncates. Pure red gives
    // 2514874 >> 15 = 76 here and 4845 >> 6 = 75 there.
    const i32 y = (9798 * R + 19235 * G + 3736 * B + 16384) >> 15;
    return static_cast<u8>(y > 255 ? 255 : y);
  }
  return static_cast<u8>((19 * R + 38 * G + 7 * B) >> 6);
}

// Chroma of one pixel.
template <int E>
inline void Chroma(i32 R, i32 G, i32 B, u8* U, u8* V) {
  // Keeping 7 of the 15 fractional bits holds the products within 32 bits: the widest difference,
  // 28919 for pure blue, times 18492 is about 535 million. That blue ends at U = 127 + 128 = 255,
  // while pure red reaches 128 + 128 = 256 in V and needs the clamp.
  if (E == kEqFrac15) {
    // The luma with 7 fractional bits, S >> 8, against 128 B and 128 R.
    const i32 s8 = (9798 * R + 19235 * G + 3736 * B) >> 8;
    *U = Clamp8((((((128 * B - s8) * 18492) >> 7) + 16384) >> 15) + 128);
    *V = Clamp8((((((128 * R - s8) * 23372) >> 7) + 16384) >> 15) + 128);
    return;
  }
  // Right shifts of negative differences round down, not towards zero: in the 6-bit set B - y = -1
  // gives -9 >> 4 = -1 and U = 127, while +1 gives U = 128. The NEON shifts do the same, which
  // keeps both paths in step.
  const i32 y = Luma<E>(R, G, B);
  // The halved blue difference needs no clamp, as B - y stays within -227 to 228 and U within 14
  // to 242. V in that set does need one: pure red has R - y = 180, which makes 157 + 128 = 285.
  if (E == kEqInt15) {
    *U = Clamp8((((B - y) * 18492 + 16384) >> 15) + 128);
    *V = Clamp8((((R - y) * 23372 + 16384) >> 15) + 128);
  } else if (E == kEq6) {
    *U = Clamp8(((9 * (B - y)) >> 4) + 128);
    *V = Clamp8(((91 * (R - y)) >> 7) + 128);
  } else if (E == kEq6Half) {
    *U = static_cast<u8>(((B - y) >> 1) + 128);
    *V = Clamp8(((7 * (R - y)) >> 3) + 128);
  } else {
    *U = Clamp8(((9 * (B - y)) >> 4) + 128);
    *V = Clamp8(((23 * (R - y)) >> 5) + 128);
  }
}

// ---- NEON twins -----------------------------------------------------------

struct Rgb16 {
  simde_uint8x16_t r, g, b;
};

// Reads 48 or 64 bytes at p, so callers may use it only where 16 whole pixels remain in the row.
template <int S>
inline Rgb16 LoadRgb_NEON(const u8* p) {
  Rgb16 o;
  if (SrcBytes(S) == 3) {
    const simde_uint8x16x3_t v = simde_vld3q_u8(p);
    o.g = v.val[1];
    o.b = S == kSrcBGR ? v.val[0] : v.val[2];
    o.r = S == kSrcBGR ? v.val[2] : v.val[0];
  } else {
    const simde_uint8x16x4_t v = simde_vld4q_u8(p);
    o.g = v.val[1];
    o.b = S == kSrcBGRA ? v.val[0] : v.val[2];
    o.r = S == kSrcBGRA ? v.val[2] : v.val[0];
  }
  return o;
}

// The sum peaks at 255 * 32769 = 8356095, far too large for 16 bits, hence 32-bit lanes with four
// pixels per call.
inline simde_uint32x4_t Sum15_NEON(simde_uint16x4_t r, simde_uint16x4_t g, simde_uint16x4_t b) {
  return simde_vmlal_n_u16(simde_vmlal_n_u16(simde_vmull_n_u16(r, 9798), g, 19235), b, 3736);
}

// Even lanes of 16 bytes.
inline simde_uint8x8_t Even8_NEON(simde_uint8x16_t v) { return simde_vget_low_u8(simde_vuzpq_u8(v, v).val[0]); }

// The unsigned subtraction wraps and the signed reading undoes it: 10 - 20 is held as 65526 and
// read as -10.
inline simde_int16x8_t Diff16_NEON(simde_uint8x8_t a, simde_uint8x8_t b) {
  return simde_vreinterpretq_s16_u16(simde_vsubl_u8(a, b));
}

inline simde_int32x4_t Widen32_NEON(simde_uint16x4_t v) { return simde_vreinterpretq_s32_u32(simde_vmovl_u16(v)); }

// Fractional-luma chroma of 4 pixels: (((128 C - (S >> 8)) k) >> 7), then a
// rounding shift by 15 narrowing to 16 bits.
inline simde_int16x4_t FracChroma_NEON(simde_int32x4_t c, simde_uint32x4_t s, int32_t k) {
  const simde_int32x4_t d =
      simde_vsubq_s32(simde_vshlq_n_s32(c, 7), simde_vreinterpretq_s32_u32(simde_vshrq_n_u32(s, 8)));
  // The rounding shift adds the 16384 itself, as the scalar code does explicitly; results lie
  // within -128 to 128, so this narrowing never saturates.
  return simde_vqrshrn_n_s32(simde_vshrq_n_s32(simde_vmulq_n_s32(d, k), 7), 15);
}

// The saturating narrow to unsigned bytes stands in for Clamp8: a chroma of 128 becomes 256 and is
// stored as 255, and a negative sum is stored as 0.
inline simde_uint8x8_t Add128_NEON(simde_int16x8_t v) { return simde_vqmovun_s16(simde_vaddq_s16(v, simde_vdupq_n_s16(128))); }

// Luma of 16 pixels and the chroma of their 8 even pixels.
template <int E>
inline void Yuv_NEON(const Rgb16& p, simde_uint8x16_t* Y, simde_uint8x8_t* U, simde_uint8x8_t* V, bool chroma) {
  // Results must equal those of the scalar Luma and Chroma bit for bit, because one row can be
  // part NEON and part scalar.
  if (E == kEqFrac15 || E == kEqInt15) {
    const simde_uint16x8_t r0 = simde_vmovl_u8(simde_vget_low_u8(p.r)), r1 = simde_vmovl_u8(simde_vget_high_u8(p.r));
    const simde_uint16x8_t g0 = simde_vmovl_u8(simde_vget_low_u8(p.g)), g1 = simde_vmovl_u8(simde_vget_high_u8(p.g));
    const simde_uint16x8_t b0 = simde_vmovl_u8(simde_vget_low_u8(p.b)), b1 = simde_vmovl_u8(simde_vget_high_u8(p.b));
    // The sums are kept at full precision because the fractional set derives its chroma from them,
    // not from the rounded Y.
    simde_uint32x4_t s[4];
    s[0] = Sum15_NEON(simde_vget_low_u16(r0), simde_vget_low_u16(g0), simde_vget_low_u16(b0));
    s[1] = Sum15_NEON(simde_vget_high_u16(r0), simde_vget_high_u16(g0), simde_vget_high_u16(b0));
    s[2] = Sum15_NEON(simde_vget_low_u16(r1), simde_vget_low_u16(g1), simde_vget_low_u16(b1));
    s[3] = Sum15_NEON(simde_vget_high_u16(r1), simde_vget_high_u16(g1), simde_vget_high_u16(b1));
    // (S + 16384) >> 15 never exceeds 255.
    *Y = simde_vcombine_u8(
        simde_vqmovn_u16(simde_vcombine_u16(simde_vqrshrn_n_u32(s[0], 15), simde_vqrshrn_n_u32(s[1], 15))),
        simde_vqmovn_u16(simde_vcombine_u16(simde_vqrshrn_n_u32(s[2], 15), simde_vqrshrn_n_u32(s[3], 15))));
    // U and V stay unset on this path, so a caller that passes false must not store them.
    if (!chroma) return;
    const simde_uint16x8_t be = simde_vmovl_u8(Even8_NEON(p.b)), re = simde_vmovl_u8(Even8_NEON(p.r));
    if (E == kEqFrac15) {
      // Takes sums 0, 2, 4 up to 14, the same pixels that Even8_NEON picks from blue and red;
      // another order would pair a colour with a different pixel's luma.
      const simde_uint32x4_t se0 = simde_vuzpq_u32(s[0], s[1]).val[0], se1 = simde_vuzpq_u32(s[2], s[3]).val[0];
      *U = Add128_NEON(simde_vcombine_s16(FracChroma_NEON(Widen32_NEON(simde_vget_low_u16(be)), se0, 18492),
                                     FracChroma_NEON(Widen32_NEON(simde_vget_high_u16(be)), se1, 18492)));
      *V = Add128_NEON(simde_vcombine_s16(FracChroma_NEON(Widen32_NEON(simde_vget_low_u16(re)), se0, 23372),
                                     FracChroma_NEON(Widen32_NEON(simde_vget_high_u16(re)), se1, 23372)));
    } else {
      const simde_uint8x8_t ye = Even8_NEON(*Y);
      const simde_int16x8_t db = Diff16_NEON(simde_vmovn_u16(be), ye), dr = Diff16_NEON(simde_vmovn_u16(re), ye);
      *U = Add128_NEON(simde_vcombine_s16(simde_vqrshrn_n_s32(simde_vmull_n_s16(simde_vget_low_s16(db), 18492), 15),
                                     simde_vqrshrn_n_s32(simde_vmull_n_s16(simde_vget_high_s16(db), 18492), 15)));
      *V = Add128_NEON(simde_vcombine_s16(simde_vqrshrn_n_s32(simde_vmull_n_s16(simde_vget_low_s16(dr), 23372), 15),
                                     simde_vqrshrn_n_s32(simde_vmull_n_s16(simde_vget_high_s16(dr), 23372), 15)));
    }
    return;
  }
  // 6-bit sets: luma in unsigned 16-bit lanes (weights add up to 64).
  const simde_uint16x8_t s0 = simde_vmlal_u8(
      simde_vmlal_u8(simde_vmull_u8(simde_vget_low_u8(p.r), simde_vdup_n_u8(19)), simde_vget_low_u8(p.g),
                     simde_vdup_n_u8(38)),
      simde_vget_low_u8(p.b), simde_vdup_n_u8(7));
  const simde_uint16x8_t s1 = simde_vmlal_u8(
      simde_vmlal_u8(simde_vmull_u8(simde_vget_high_u8(p.r), simde_vdup_n_u8(19)), simde_vget_high_u8(p.g),
                     simde_vdup_n_u8(38)),
      simde_vget_high_u8(p.b), simde_vdup_n_u8(7));
  *Y = simde_vcombine_u8(simde_vshrn_n_u16(s0, 6), simde_vshrn_n_u16(s1, 6));
  if (!chroma) return;
  const simde_uint8x8_t ye = Even8_NEON(*Y);
  // Adding 128 before the shift works because each offset is 128 times the divisor, such as 2048 =
  // 128 << 4. The red sum of the first set has the least room: 16384 + 91 * 180 = 32764, against a
  // limit of 32767. The blue factors 4 and 18 with their longer shifts equal the scalar forms: 4 d
  // >> 3 is d >> 1, and 18 d >> 5 is 9 d >> 4.
  const simde_int16x8_t db = Diff16_NEON(Even8_NEON(p.b), ye), dr = Diff16_NEON(Even8_NEON(p.r), ye);
  // The offsets carry the + 128; every sum fits signed 16 bits.
  if (E == kEq6) {
    *U = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(2048), db, 9), 4));
    *V = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(16384), dr, 91), 7));
  } else if (E == kEq6Half) {
    *U = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(1024), db, 4), 3));
    *V = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(1024), dr, 7), 3));
  } else {
    *U = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(4096), db, 18), 5));
    *V = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(4096), dr, 23), 5));
  }
}

// ---- Two-plane outputs ------------------------------------------------------

// One row: luma of every pixel; with c non-null the chroma pair of every even
// pixel at byte x of c (V first when vFirst).
template <int E, int S>
void SemiRowFrom(const u8* s, u8* y, u8* c, bool vFirst, int x, int w) {
  constexpr int bpp = SrcBytes(S);
  // x must start even, since chroma is placed by the parity of x; the callers pass 0 or a multiple
  // of 16.
  for (; x < w; ++x) {
    i32 R, G, B;
    LoadRgb<S>(s + x * bpp, &R, &G, &B);
    y[x] = Luma<E>(R, G, B);
    // An odd width still writes a full pair for its last pixel: with w = 5 the pair at x = 4 fills
    // c[4] and c[5], so the chroma row needs room for w rounded up to even.
    if (c && !(x & 1)) {
      u8 U, V;
      Chroma<E>(R, G, B, &U, &V);
      c[x] = vFirst ? V : U;
      c[x + 1] = vFirst ? U : V;
    }
  }
}

template <int E, int S>
void SemiRow_NEON(const u8* s, u8* y, u8* c, bool vFirst, int w) {
  constexpr int bpp = SrcBytes(S);
  // Whole blocks only: w = 37 gives n = 32 and leaves 5 pixels to the scalar tail; below 16 the
  // loop does not run at all.
  const int n = w & ~15;
  for (int x = 0; x < n; x += 16) {
    simde_uint8x16_t Y;
    simde_uint8x8_t U, V;
    Yuv_NEON<E>(LoadRgb_NEON<S>(s + x * bpp), &Y, &U, &V, c != nullptr);
    simde_vst1q_u8(y + x, Y);
    // Eight pairs take 16 bytes, as much as the luma of the block, which is why x serves as the
    // offset in both planes.
    if (c) {
      simde_uint8x8x2_t pair;
      pair.val[0] = vFirst ? V : U;
      pair.val[1] = vFirst ? U : V;
      simde_vst2_u8(c + x, pair);
    }
  }
  SemiRowFrom<E, S>(s, y, c, vFirst, n, w);
}

// Has the same parameters as SemiRow_NEON, so that either can serve as the row function.
template <int E, int S>
void SemiRow_C(const u8* s, u8* y, u8* c, bool vFirst, int w) {
  SemiRowFrom<E, S>(s, y, c, vFirst, 0, w);
}

// Null frames are refused before any field is read, and callers return on a bad status before
// writing a pixel. Pitches are the caller's responsibility and must cover the rows.
i32 CheckArgs(const ImageFrame* s, const ImageFrame* d, u32 sf, u32 df, int minW, int minH, int dstPlanes) {
  if (!s || !d) return IMGPRIM_ERR_NULL;
  if (s->uPixFmt != sf || d->uPixFmt != df) return IMGPRIM_ERR_UNSUPPORTED;
  if (s->iWidth < minW || d->iWidth < minW || s->iHeight < minH || d->iHeight < minH)
    return IMGPRIM_ERR_UNSUPPORTED;
  if (!s->pu8Plane[0]) return IMGPRIM_ERR_NULL;
  for (int p = 0; p < dstPlanes; ++p)
    if (!d->pu8Plane[p]) return IMGPRIM_ERR_NULL;
  return IMGPRIM_OK;
}

// everyRow: 4:2:2 chroma (a chroma row per luma row, U first); otherwise
// 4:2:0 chroma from the even rows into row r / 2 (V first).
template <int E, int S>
i32 ToSemiPlanar(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df, bool everyRow) {
  const i32 st = CheckArgs(s, d, sf, df, 2, 2, 2);
  if (st != IMGPRIM_OK) return st;
  // Converts the area common to both frames, from the top left, without scaling; luma outside it
  // keeps its old contents.
  const int w = s->iWidth < d->iWidth ? s->iWidth : d->iWidth;
  const int h = s->iHeight < d->iHeight ? s->iHeight : d->iHeight;
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_RGB_TO_SEMI, SemiRow_C<E, S>, SemiRow_NEON<E, S>);
  const bool vFirst = !everyRow;
  for (int r = 0; r < h; ++r) {
    const u8* sr = s->pu8Plane[0] + r * static_cast<ptrdiff_t>(s->iPitch[0]);
    u8* yr = d->pu8Plane[0] + r * static_cast<ptrdiff_t>(d->iPitch[0]);
    // A null chroma pointer tells the row function to write luma only, as on the odd rows of
    // 4:2:0. With h = 5, rows 0, 2 and 4 fill chroma rows 0 to 2, so that plane needs (h + 1) / 2
    // rows.
    u8* cr = nullptr;
    if (everyRow)
      cr = d->pu8Plane[1] + r * static_cast<ptrdiff_t>(d->iPitch[1]);
    else if (!(r & 1))
      cr = d->pu8Plane[1] + (r >> 1) * static_cast<ptrdiff_t>(d->iPitch[1]);
    row(sr, yr, cr, vFirst, w);
  }
  return IMGPRIM_OK;
}

// ---- Packed 4:2:2 outputs ---------------------------------------------------

// Byte positions of Y0, U, Y1, V in a four-byte group of 0x501 .. 0x504.
struct GroupOrder {
  int y0, u, y1, v;
};
// The last case takes every remaining format value and gives V, Y0, U, Y1, so a further layout
// would need its own test before it.
constexpr GroupOrder Order(u32 fmt) {
  return fmt == PIXFMT_YUYV ? GroupOrder{0, 1, 2, 3}
         : fmt == PIXFMT_YVYU ? GroupOrder{0, 3, 2, 1}
         : fmt == PIXFMT_UYVY ? GroupOrder{1, 0, 3, 2}
                        : GroupOrder{1, 2, 3, 0};
}

template <int E, int S, u32 D>
void PackedRowFrom(const u8* s, u8* d, int x, int w) {
  constexpr int bpp = SrcBytes(S);
  constexpr GroupOrder o = Order(D);
  // Stops before a lone last pixel: with w = 5, pixels 0 to 3 fill 8 bytes and pixel 4 is not
  // converted.
  for (; x + 1 < w; x += 2) {
    i32 R, G, B, R1, G1, B1;
    LoadRgb<S>(s + x * bpp, &R, &G, &B);
    LoadRgb<S>(s + (x + 1) * bpp, &R1, &G1, &B1);
    u8* g = d + 2 * x;
    u8 U, V;
    Chroma<E>(R, G, B, &U, &V);
    g[o.y0] = Luma<E>(R, G, B);
    g[o.y1] = Luma<E>(R1, G1, B1);
    g[o.u] = U;
    g[o.v] = V;
  }
}

template <int E, int S, u32 D>
void PackedRow_NEON(const u8* s, u8* d, int w) {
  constexpr int bpp = SrcBytes(S);
  constexpr GroupOrder o = Order(D);
  const int n = w & ~15;
  for (int x = 0; x < n; x += 16) {
    simde_uint8x16_t Y;
    simde_uint8x8_t U, V;
    Yuv_NEON<E>(LoadRgb_NEON<S>(s + x * bpp), &Y, &U, &V, true);
    // Splits the luma into even and odd pixels, eight of each, so that lane i of all four vectors
    // belongs to pair i.
    const simde_uint8x8x2_t yy = simde_vuzp_u8(simde_vget_low_u8(Y), simde_vget_high_u8(Y));
    simde_uint8x8x4_t g;
    g.val[o.y0] = yy.val[0];
    g.val[o.y1] = yy.val[1];
    g.val[o.u] = U;
    g.val[o.v] = V;
    // Interleaves the vectors into 32 bytes, eight groups of four, ordered by the positions they
    // were given in g.
    simde_vst4_u8(d + 2 * x, g);
  }
  // n is a multiple of 16 and therefore even, so the tail begins on a pair boundary.
  PackedRowFrom<E, S, D>(s, d, n, w);
}

template <int E, int S, u32 D>
void PackedRow_C(const u8* s, u8* d, int w) {
  PackedRowFrom<E, S, D>(s, d, 0, w);
}

// D is both the byte layout and the destination format that CheckArgs demands, so the two cannot
// disagree; S and sf are separate and must be matched by the caller.
template <int E, int S, u32 D>
i32 ToPacked(const ImageFrame* s, ImageFrame* d, u32 sf) {
  // A one-row image is accepted; the pixels are taken in pairs.
  const i32 st = CheckArgs(s, d, sf, D, 2, 1, 1);
  if (st != IMGPRIM_OK) return st;
  const int w = s->iWidth < d->iWidth ? s->iWidth : d->iWidth;
  const int h = s->iHeight < d->iHeight ? s->iHeight : d->iHeight;
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_RGB_TO_PACKED, PackedRow_C<E, S, D>, PackedRow_NEON<E, S, D>);
  // Each row carries its own chroma, so rows are independent and odd heights need no special care.
  for (int r = 0; r < h; ++r) {
    const u8* sr = s->pu8Plane[0] + r * static_cast<ptrdiff_t>(s->iPitch[0]);
    u8* dr = d->pu8Plane[0] + r * static_cast<ptrdiff_t>(d->iPitch[0]);
    row(sr, dr, w);
  }
  return IMGPRIM_OK;
}

}  // namespace

i32 ImgPrim_Cvt201To802(const ImageFrame* src, ImageFrame* dst) {
  return ToSemiPlanar<kEqFrac15, kSrcBGR>(src, dst, 0x201, 0x802, false);
}
i32 ImgPrim_Cvt204To802(const ImageFrame* src, ImageFrame* dst) {
  return ToSemiPlanar<kEq6, kSrcRGB>(src, dst, 0x204, 0x802, false);
}
// The two 0x803 converters use different chroma sets, so the same colour is stored differently:
// pure blue gets U = 242 here and 255 from the 0x305 converter.
i32 ImgPrim_Cvt302To803(const ImageFrame* src, ImageFrame* dst) {
  return ToSemiPlanar<kEq6Half, kSrcBGRA>(src, dst, 0x302, 0x803, true);
}
i32 ImgPrim_Cvt305To803(const ImageFrame* src, ImageFrame* dst) {
  return ToSemiPlanar<kEq6Red5, kSrcRGBA>(src, dst, 0x305, 0x803, true);
}

// Uses rounded 15-bit luma, unlike the other packed converters: pure red is stored as 76 here but
// as 75 in 0x502, 0x503 and 0x504.
i32 ImgPrim_Cvt201To501(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEqInt15, kSrcBGR, 0x501>(src, dst, 0x201);
}
i32 ImgPrim_Cvt204To501(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcRGB, 0x501>(src, dst, 0x204);
}
// Uses the plain 6-bit set, so V can differ from the 0x803 output of the same source: with R - y =
// 64 it is 45 + 128 = 173 here and 46 + 128 = 174 there.
i32 ImgPrim_Cvt305To501(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcRGBA, 0x501>(src, dst, 0x305);
}
i32 ImgPrim_Cvt201To502(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcBGR, 0x502>(src, dst, 0x201);
}
i32 ImgPrim_Cvt204To502(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcRGB, 0x502>(src, dst, 0x204);
}
i32 ImgPrim_Cvt201To503(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcBGR, 0x503>(src, dst, 0x201);
}
i32 ImgPrim_Cvt204To503(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcRGB, 0x503>(src, dst, 0x204);
}
i32 ImgPrim_Cvt201To504(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcBGR, 0x504>(src, dst, 0x201);
}
i32 ImgPrim_Cvt204To504(const ImageFrame* src, ImageFrame* dst) {
  return ToPacked<kEq6, kSrcRGB, 0x504>(src, dst, 0x204);
}
