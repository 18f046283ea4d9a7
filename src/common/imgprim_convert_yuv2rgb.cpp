// YUV to RGB kernels from two-plane (0x801, 0x802, 0x803) and three-plane
// (0x601, 0x605) sources into 24-bit and 32-bit RGB.
//
// Every pixel of a chroma block uses the block's one chroma pair. For the
// integer equation sets the chroma part of each component is computed once
// per pair: with T the chroma terms, (32768 Y + T + 16384) >> 15 equals
// Y + ((T + 16384) >> 15) exactly (and likewise for the 5-bit sets), so each
// pixel only adds its luma and clamps.
#include <math.h>
#include <string.h>
#include <simde/arm/neon.h>

#include "common/imgprim_convert.h"
#include "common/simd_switch.h"

namespace {

// Equation sets.
enum { kEq15, kEqFloat, kEq5Round, kEq5Shift };
// Chroma storage: interleaved U, V; interleaved V, U; separate U and V planes.
enum { kUV, kVU, kPlanar };
// Destination byte orders.
enum { kBGR, kRGB, kBGRA, kRGBA };
// Row schemes: row pairs sharing a chroma row; every row with chroma row r / 2
// and every column; every row with chroma row r and column pairs.
enum { kRowPairs, kRowsHalfChroma, kRowsFullChroma };

constexpr int OutBytes(int o) { return (o == kBGR || o == kRGB) ? 3 : 4; }

inline u8 Clamp8(i32 x) { return static_cast<u8>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// Chroma part of one pair (u = U - 128, v = V - 128) and the per-pixel step.
template <int E>
struct PairTerms;

template <>
struct PairTerms<kEq15> {
  i32 r, g, b;
  PairTerms(i32 u, i32 v)
      : r((45941 * v + 16384) >> 15), g((-11277 * u - 23401 * v + 16384) >> 15), b((58065 * u + 16384) >> 15) {}
  void Pixel(i32 y, i32* R, i32* G, i32* B) const {
    *R = y + r;
    *G = y + g;
    *B = y + b;
  }
};

template <>
struct PairTerms<kEq5Round> {
  i32 r, g, b;
  PairTerms(i32 u, i32 v) : r((45 * v + 16) >> 5), g((-11 * u - 23 * v + 16) >> 5), b((57 * u + 16) >> 5) {}
  void Pixel(i32 y, i32* R, i32* G, i32* B) const {
    *R = y + r;
    *G = y + g;
    *B = y + b;
  }
};

template <>
struct PairTerms<kEq5Shift> {
  i32 r, g, b;
  // Each product is shifted on its own (rounds toward minus infinity).
  PairTerms(i32 u, i32 v) : r((45 * v) >> 5), g(-((23 * v) >> 5) - ((11 * u) >> 5)), b((57 * u) >> 5) {}
  void Pixel(i32 y, i32* R, i32* G, i32* B) const {
    *R = y + r;
    *G = y + g;
    *B = y + b;
  }
};

template <>
struct PairTerms<kEqFloat> {
  float u, v;
  PairTerms(i32 uu, i32 vv) : u(static_cast<float>(uu)), v(static_cast<float>(vv)) {}
  // Fused multiply-adds; G takes the V term onto Y, then the U term. The
  // conversion to integer truncates toward zero.
  void Pixel(i32 y, i32* R, i32* G, i32* B) const {
    const float fy = static_cast<float>(y);
    *R = static_cast<i32>(fmaf(1.402f, v, fy));
    *G = static_cast<i32>(fmaf(-0.344f, u, fmaf(-0.714f, v, fy)));
    *B = static_cast<i32>(fmaf(1.772f, u, fy));
  }
};

template <int O>
inline void Put(u8* d, i32 R, i32 G, i32 B, u8 a) {
  if (O == kBGR || O == kBGRA) {
    d[0] = Clamp8(B);
    d[1] = Clamp8(G);
    d[2] = Clamp8(R);
  } else {
    d[0] = Clamp8(R);
    d[1] = Clamp8(G);
    d[2] = Clamp8(B);
  }
  if (OutBytes(O) == 4) d[3] = a;
}

template <int C>
inline void LoadPair(const u8* c0, const u8* c1, int k, i32* u, i32* v) {
  if (C == kUV) {
    *u = c0[2 * k] - 128;
    *v = c0[2 * k + 1] - 128;
  } else if (C == kVU) {
    *v = c0[2 * k] - 128;
    *u = c0[2 * k + 1] - 128;
  } else {
    *u = c0[k] - 128;
    *v = c1[k] - 128;
  }
}

// Scalar rows: NR luma rows sharing one chroma row, columns x .. w - 1 in
// pairs; with lastSingle an odd last column is converted on its own.
template <int E, int C, int O, int NR>
void RowsFrom(const u8* const* ys, const u8* c0, const u8* c1, u8* const* ds, int x, int w, bool lastSingle,
                u8 a) {
  constexpr int bpp = OutBytes(O);
  for (; x + 1 < w; x += 2) {
    i32 u, v;
    LoadPair<C>(c0, c1, x >> 1, &u, &v);
    const PairTerms<E> t(u, v);
    for (int i = 0; i < NR; ++i) {
      i32 R, G, B;
      t.Pixel(ys[i][x], &R, &G, &B);
      Put<O>(ds[i] + x * bpp, R, G, B, a);
      t.Pixel(ys[i][x + 1], &R, &G, &B);
      Put<O>(ds[i] + (x + 1) * bpp, R, G, B, a);
    }
  }
  if (lastSingle && x < w) {
    i32 u, v;
    LoadPair<C>(c0, c1, x >> 1, &u, &v);
    const PairTerms<E> t(u, v);
    for (int i = 0; i < NR; ++i) {
      i32 R, G, B;
      t.Pixel(ys[i][x], &R, &G, &B);
      Put<O>(ds[i] + x * bpp, R, G, B, a);
    }
  }
}

// ---- NEON twins -----------------------------------------------------------
//
// The integer sets add a signed per-pair term to each luma byte and clamp.
// Each term t is split into the bytes max(t, 0) and max(-t, 0); then
// clamp(Y + t) = (Y +sat max(t, 0)) -sat max(-t, 0) in 8-bit lanes, 16 pixels
// per operation.

// Chroma terms of 8 pairs (u = U - 128, v = V - 128) in 16-bit lanes.
template <int E>
inline void Terms_NEON(simde_int16x8_t u, simde_int16x8_t v, simde_int16x8_t* r, simde_int16x8_t* g,
                      simde_int16x8_t* b) {
  if (E == kEq15) {
    // vqrdmulh(x, k) = (x k + 16384) >> 15, so with 45941 = 32768 + 13173 and
    // 58065 = 32768 + 25297 the R and B terms are exact.
    *r = simde_vaddq_s16(v, simde_vqrdmulhq_s16(v, simde_vdupq_n_s16(13173)));
    *b = simde_vaddq_s16(u, simde_vqrdmulhq_s16(u, simde_vdupq_n_s16(25297)));
    // G: (16384 - S) >> 15 with S = 11277 u + 23401 v = 1024 A + D, where
    // A = 11 u + 23 v and D = 13 u - 151 v. With A = 32 a + a0 (0 <= a0 < 32)
    // the result is -a + ((8192 - 512 a0 - ((D + 1) >> 1)) >> 14); every
    // intermediate fits 16 bits.
    const simde_int16x8_t A = simde_vmlaq_n_s16(simde_vmulq_n_s16(u, 11), v, 23);
    const simde_int16x8_t D = simde_vmlaq_n_s16(simde_vmulq_n_s16(u, 13), v, -151);
    const simde_int16x8_t a = simde_vshrq_n_s16(A, 5);
    const simde_int16x8_t a0 = simde_vandq_s16(A, simde_vdupq_n_s16(31));
    const simde_int16x8_t half = simde_vsubq_s16(simde_vsubq_s16(simde_vdupq_n_s16(8192), simde_vshlq_n_s16(a0, 9)),
                                                 simde_vshrq_n_s16(simde_vaddq_s16(D, simde_vdupq_n_s16(1)), 1));
    *g = simde_vsubq_s16(simde_vshrq_n_s16(half, 14), a);
  } else if (E == kEq5Round) {
    // Every intermediate fits 16 bits; vrshr adds 16 before the shift.
    *r = simde_vrshrq_n_s16(simde_vmulq_n_s16(v, 45), 5);
    *g = simde_vrshrq_n_s16(simde_vmlaq_n_s16(simde_vmulq_n_s16(u, -11), v, -23), 5);
    *b = simde_vrshrq_n_s16(simde_vmulq_n_s16(u, 57), 5);
  } else {
    *r = simde_vshrq_n_s16(simde_vmulq_n_s16(v, 45), 5);
    *g = simde_vsubq_s16(simde_vnegq_s16(simde_vshrq_n_s16(simde_vmulq_n_s16(v, 23), 5)),
                         simde_vshrq_n_s16(simde_vmulq_n_s16(u, 11), 5));
    *b = simde_vshrq_n_s16(simde_vmulq_n_s16(u, 57), 5);
  }
}

// A per-pair term as the bytes to add and to subtract, one per pixel.
struct SplitTerm {
  simde_uint8x16_t add, sub;
};

inline SplitTerm Split_NEON(simde_int16x8_t t) {
  const simde_int16x8_t z = simde_vdupq_n_s16(0);
  // Low 8 bytes max(t, 0), high 8 bytes max(-t, 0); both lie in 0..227.
  const simde_uint8x16_t pn = simde_vuzp1q_u8(simde_vreinterpretq_u8_s16(simde_vmaxq_s16(t, z)),
                                               simde_vreinterpretq_u8_s16(simde_vmaxq_s16(simde_vnegq_s16(t), z)));
  SplitTerm s;
  s.add = simde_vzip1q_u8(pn, pn);
  s.sub = simde_vzip2q_u8(pn, pn);
  return s;
}

inline simde_uint8x16_t AddTerm_NEON(simde_uint8x16_t y, const SplitTerm& t) {
  return simde_vqsubq_u8(simde_vqaddq_u8(y, t.add), t.sub);
}

// Float set, vector form: y + product, truncated, saturated to 0..255.
inline simde_uint8x16_t AddTermF_NEON(const simde_float32x4_t* yf, simde_float32x4_t t0, simde_float32x4_t t1) {
  const simde_float32x4x2_t z0 = simde_vzipq_f32(t0, t0), z1 = simde_vzipq_f32(t1, t1);
  const simde_int32x4_t a = simde_vcvtq_s32_f32(simde_vaddq_f32(yf[0], z0.val[0]));
  const simde_int32x4_t b = simde_vcvtq_s32_f32(simde_vaddq_f32(yf[1], z0.val[1]));
  const simde_int32x4_t c = simde_vcvtq_s32_f32(simde_vaddq_f32(yf[2], z1.val[0]));
  const simde_int32x4_t d = simde_vcvtq_s32_f32(simde_vaddq_f32(yf[3], z1.val[1]));
  return simde_vcombine_u8(simde_vqmovun_s16(simde_vcombine_s16(simde_vqmovn_s32(a), simde_vqmovn_s32(b))),
                           simde_vqmovun_s16(simde_vcombine_s16(simde_vqmovn_s32(c), simde_vqmovn_s32(d))));
}

// Stores 16 pixels of bytes p0, p1, p2 (48 bytes). Without a native
// three-way store the pixels are widened to four bytes by zips and packed
// back to three in 64-bit lanes; with spill the last lane store may write 2
// bytes past the block, which the caller overwrites afterwards.
inline void Store3_NEON(u8* d, simde_uint8x16_t p0, simde_uint8x16_t p1, simde_uint8x16_t p2, bool spill) {
#if defined(__aarch64__) || defined(__ARM_NEON)
  (void)spill;
  simde_uint8x16x3_t v = {{p0, p1, p2}};
  simde_vst3q_u8(d, v);
#else
  const simde_uint8x16_t z = simde_vdupq_n_u8(0);
  const simde_uint16x8_t a0 = simde_vreinterpretq_u16_u8(simde_vzip1q_u8(p0, p1));
  const simde_uint16x8_t a1 = simde_vreinterpretq_u16_u8(simde_vzip2q_u8(p0, p1));
  const simde_uint16x8_t b0 = simde_vreinterpretq_u16_u8(simde_vzip1q_u8(p2, z));
  const simde_uint16x8_t b1 = simde_vreinterpretq_u16_u8(simde_vzip2q_u8(p2, z));
  const simde_uint64x2_t w[4] = {simde_vreinterpretq_u64_u16(simde_vzip1q_u16(a0, b0)),
                                 simde_vreinterpretq_u64_u16(simde_vzip2q_u16(a0, b0)),
                                 simde_vreinterpretq_u64_u16(simde_vzip1q_u16(a1, b1)),
                                 simde_vreinterpretq_u64_u16(simde_vzip2q_u16(a1, b1))};
  const simde_uint64x2_t lo = simde_vdupq_n_u64(0xFFFFFFull), hi = simde_vdupq_n_u64(0xFFFFFF000000ull);
  for (int i = 0; i < 4; ++i) {
    // Two pixels x0 y0 z0 0 x1 y1 z1 0 become x0 y0 z0 x1 y1 z1 in each lane.
    const simde_uint64x2_t c =
        simde_vorrq_u64(simde_vandq_u64(w[i], lo), simde_vandq_u64(simde_vshrq_n_u64(w[i], 8), hi));
    simde_vst1_u8(d + 12 * i, simde_vreinterpret_u8_u64(simde_vget_low_u64(c)));
    if (i < 3 || spill) {
      simde_vst1_u8(d + 12 * i + 6, simde_vreinterpret_u8_u64(simde_vget_high_u64(c)));
    } else {
      const uint64_t last = simde_vgetq_lane_u64(c, 1);
      memcpy(d + 42, &last, 6);
    }
  }
#endif
}

// Stores 16 pixels of bytes p0, p1, p2, p3 (64 bytes).
inline void Store4_NEON(u8* d, simde_uint8x16_t p0, simde_uint8x16_t p1, simde_uint8x16_t p2, simde_uint8x16_t p3) {
#if defined(__aarch64__) || defined(__ARM_NEON)
  simde_uint8x16x4_t v = {{p0, p1, p2, p3}};
  simde_vst4q_u8(d, v);
#else
  const simde_uint16x8_t a0 = simde_vreinterpretq_u16_u8(simde_vzip1q_u8(p0, p1));
  const simde_uint16x8_t a1 = simde_vreinterpretq_u16_u8(simde_vzip2q_u8(p0, p1));
  const simde_uint16x8_t b0 = simde_vreinterpretq_u16_u8(simde_vzip1q_u8(p2, p3));
  const simde_uint16x8_t b1 = simde_vreinterpretq_u16_u8(simde_vzip2q_u8(p2, p3));
  simde_vst1q_u8(d, simde_vreinterpretq_u8_u16(simde_vzip1q_u16(a0, b0)));
  simde_vst1q_u8(d + 16, simde_vreinterpretq_u8_u16(simde_vzip2q_u16(a0, b0)));
  simde_vst1q_u8(d + 32, simde_vreinterpretq_u8_u16(simde_vzip1q_u16(a1, b1)));
  simde_vst1q_u8(d + 48, simde_vreinterpretq_u8_u16(simde_vzip2q_u16(a1, b1)));
#endif
}

template <int O>
inline void StoreRgb_NEON(u8* d, simde_uint8x16_t R, simde_uint8x16_t G, simde_uint8x16_t B, simde_uint8x16_t A,
                     bool spill) {
  if (O == kBGR) Store3_NEON(d, B, G, R, spill);
  else if (O == kRGB) Store3_NEON(d, R, G, B, spill);
  else if (O == kBGRA) Store4_NEON(d, B, G, R, A);
  else Store4_NEON(d, R, G, B, A);
}

// NEON rows: whole 16-column blocks of NR rows; returns the columns done.
// `written` is the number of columns of each row that get written in all, so
// a store may spill into a later column only below it.
template <int E, int C, int O, int NR>
int RowBlocks_NEON(const u8* const* ys, const u8* c0, const u8* c1, u8* const* ds, int w, int written, u8 a) {
  constexpr int bpp = OutBytes(O);
  const simde_uint8x16_t A = simde_vdupq_n_u8(a);
  const simde_int16x8_t k128 = simde_vdupq_n_s16(128);
  const int n = w & ~15;
  for (int x = 0; x < n; x += 16) {
    simde_int16x8_t u, v;
    if (C == kPlanar) {
      u = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(c0 + (x >> 1)))), k128);
      v = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(c1 + (x >> 1)))), k128);
    } else {
      // 8 interleaved pairs as 16-bit lanes: first byte low, second high.
      const simde_uint16x8_t c = simde_vreinterpretq_u16_u8(simde_vld1q_u8(c0 + x));
      const simde_int16x8_t first = simde_vreinterpretq_s16_u16(simde_vandq_u16(c, simde_vdupq_n_u16(255)));
      const simde_int16x8_t second = simde_vreinterpretq_s16_u16(simde_vshrq_n_u16(c, 8));
      u = simde_vsubq_s16(C == kUV ? first : second, k128);
      v = simde_vsubq_s16(C == kUV ? second : first, k128);
    }
    const bool spill = x + 16 < written;
    if (E == kEqFloat) {
      // Products rounded to single precision; G adds its two products first.
      const simde_float32x4_t ul = simde_vcvtq_f32_s32(simde_vmovl_s16(simde_vget_low_s16(u)));
      const simde_float32x4_t uh = simde_vcvtq_f32_s32(simde_vmovl_s16(simde_vget_high_s16(u)));
      const simde_float32x4_t vl = simde_vcvtq_f32_s32(simde_vmovl_s16(simde_vget_low_s16(v)));
      const simde_float32x4_t vh = simde_vcvtq_f32_s32(simde_vmovl_s16(simde_vget_high_s16(v)));
      const simde_float32x4_t rl = simde_vmulq_n_f32(vl, 1.402f), rh = simde_vmulq_n_f32(vh, 1.402f);
      const simde_float32x4_t gl = simde_vaddq_f32(simde_vmulq_n_f32(vl, -0.714f), simde_vmulq_n_f32(ul, -0.344f));
      const simde_float32x4_t gh = simde_vaddq_f32(simde_vmulq_n_f32(vh, -0.714f), simde_vmulq_n_f32(uh, -0.344f));
      const simde_float32x4_t bl = simde_vmulq_n_f32(ul, 1.772f), bh = simde_vmulq_n_f32(uh, 1.772f);
      for (int i = 0; i < NR; ++i) {
        const simde_uint8x16_t y = simde_vld1q_u8(ys[i] + x);
        const simde_uint16x8_t y0 = simde_vmovl_u8(simde_vget_low_u8(y)), y1 = simde_vmovl_u8(simde_vget_high_u8(y));
        const simde_float32x4_t yf[4] = {simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(y0))),
                                         simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(y0))),
                                         simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(y1))),
                                         simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(y1)))};
        StoreRgb_NEON<O>(ds[i] + x * bpp, AddTermF_NEON(yf, rl, rh), AddTermF_NEON(yf, gl, gh), AddTermF_NEON(yf, bl, bh), A, spill);
      }
    } else {
      simde_int16x8_t tr, tg, tb;
      Terms_NEON<E>(u, v, &tr, &tg, &tb);
      const SplitTerm sr = Split_NEON(tr), sg = Split_NEON(tg), sb = Split_NEON(tb);
      for (int i = 0; i < NR; ++i) {
        const simde_uint8x16_t y = simde_vld1q_u8(ys[i] + x);
        StoreRgb_NEON<O>(ds[i] + x * bpp, AddTerm_NEON(y, sr), AddTerm_NEON(y, sg), AddTerm_NEON(y, sb), A, spill);
      }
    }
  }
  return n;
}

// The twins: NR luma rows sharing one chroma row, w columns, of which
// `written` are written in all (the rest, an odd last column, only with
// lastSingle).
template <int E, int C, int O, int NR>
void Rows_C(const u8* const* ys, const u8* c0, const u8* c1, u8* const* ds, int w, int, bool lastSingle, u8 a) {
  RowsFrom<E, C, O, NR>(ys, c0, c1, ds, 0, w, lastSingle, a);
}

template <int E, int C, int O, int NR>
void Rows_NEON(const u8* const* ys, const u8* c0, const u8* c1, u8* const* ds, int w, int written, bool lastSingle,
               u8 a) {
  const int x = RowBlocks_NEON<E, C, O, NR>(ys, c0, c1, ds, w, written, a);
  RowsFrom<E, C, O, NR>(ys, c0, c1, ds, x, w, lastSingle, a);
}

// Plane count of the sources handled here.
int SrcPlanes(u32 fmt) { return (fmt >> 8) == (PIXFMT_I420 >> 8) ? 3 : 2; }

i32 CheckArgs(const ImageFrame* s, const ImageFrame* d, u32 sf, u32 df) {
  if (!s || !d) return IMGPRIM_ERR_NULL;
  if (s->uPixFmt != sf || d->uPixFmt != df) return IMGPRIM_ERR_UNSUPPORTED;
  if (s->iWidth < 2 || s->iHeight < 2 || d->iWidth < 2 || d->iHeight < 2) return IMGPRIM_ERR_UNSUPPORTED;
  for (int p = 0; p < SrcPlanes(sf); ++p)
    if (!s->pu8Plane[p]) return IMGPRIM_ERR_NULL;
  if (!d->pu8Plane[0]) return IMGPRIM_ERR_NULL;
  return IMGPRIM_OK;
}

// uPlane / vPlane: planes of U and V for three-plane sources.
template <int E, int C, int O, int Scheme>
i32 Convert(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df, u8 a, int uPlane = 1, int vPlane = 2) {
  const i32 st = CheckArgs(s, d, sf, df);
  if (st != IMGPRIM_OK) return st;
  const int w = s->iWidth < d->iWidth ? s->iWidth : d->iWidth;
  const int h = s->iHeight < d->iHeight ? s->iHeight : d->iHeight;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_YUV_TO_RGB) == VL_PATH_NEON;
  const u8* const y0 = s->pu8Plane[0];
  const ptrdiff_t yp = s->iPitch[0];
  u8* const d0 = d->pu8Plane[0];
  const ptrdiff_t dp = d->iPitch[0];
  const u8* const cu = C == kPlanar ? s->pu8Plane[uPlane] : s->pu8Plane[1];
  const u8* const cv = C == kPlanar ? s->pu8Plane[vPlane] : nullptr;
  const ptrdiff_t cup = C == kPlanar ? s->iPitch[uPlane] : s->iPitch[1];
  const ptrdiff_t cvp = C == kPlanar ? s->iPitch[vPlane] : 0;
  if (Scheme == kRowPairs) {
    const auto rows = neon ? Rows_NEON<E, C, O, 2> : Rows_C<E, C, O, 2>;
    for (int r = 0; r + 1 < h; r += 2) {
      const u8* ys[2] = {y0 + r * yp, y0 + (r + 1) * yp};
      u8* ds[2] = {d0 + r * dp, d0 + (r + 1) * dp};
      const u8* c0 = cu + (r >> 1) * cup;
      const u8* c1 = cv ? cv + (r >> 1) * cvp : nullptr;
      rows(ys, c0, c1, ds, w, w & ~1, false, a);
    }
  } else {
    const auto rows = neon ? Rows_NEON<E, C, O, 1> : Rows_C<E, C, O, 1>;
    for (int r = 0; r < h; ++r) {
      const int cr = Scheme == kRowsHalfChroma ? (r >> 1) : r;
      const u8* ys[1] = {y0 + r * yp};
      u8* ds[1] = {d0 + r * dp};
      const u8* c0 = cu + cr * cup;
      const u8* c1 = cv ? cv + cr * cvp : nullptr;
      rows(ys, c0, c1, ds, w, Scheme == kRowsHalfChroma ? w : (w & ~1), Scheme == kRowsHalfChroma, a);
    }
  }
  return IMGPRIM_OK;
}

}  // namespace

i32 ImgPrim_Cvt801To201(const ImageFrame* src, ImageFrame* dst) {
  return Convert<kEq15, kUV, kBGR, kRowPairs>(src, dst, 0x801, 0x201, 0);
}
i32 ImgPrim_Cvt802To201(const ImageFrame* src, ImageFrame* dst) {
  return Convert<kEq15, kVU, kBGR, kRowPairs>(src, dst, 0x802, 0x201, 0);
}
i32 ImgPrim_Cvt802To302(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEqFloat, kVU, kBGRA, kRowPairs>(src, dst, 0x802, 0x302, alpha);
}
i32 ImgPrim_Cvt802To305(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Round, kVU, kRGBA, kRowPairs>(src, dst, 0x802, 0x305, alpha);
}
i32 ImgPrim_Cvt801To305(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Shift, kUV, kRGBA, kRowPairs>(src, dst, 0x801, 0x305, alpha);
}
i32 ImgPrim_Cvt801To302(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Shift, kUV, kBGRA, kRowPairs>(src, dst, 0x801, 0x302, alpha);
}
i32 ImgPrim_Cvt601To302(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Shift, kPlanar, kBGRA, kRowPairs>(src, dst, 0x601, 0x302, alpha, 1, 2);
}
i32 ImgPrim_Cvt601To305(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Shift, kPlanar, kRGBA, kRowPairs>(src, dst, 0x601, 0x305, alpha, 1, 2);
}
i32 ImgPrim_Cvt802To204(const ImageFrame* src, ImageFrame* dst) {
  return Convert<kEq5Shift, kVU, kRGB, kRowPairs>(src, dst, 0x802, 0x204, 0);
}
i32 ImgPrim_Cvt605To201(const ImageFrame* src, ImageFrame* dst) {
  return Convert<kEq5Shift, kPlanar, kBGR, kRowsHalfChroma>(src, dst, 0x605, 0x201, 0, 2, 1);
}
i32 ImgPrim_Cvt605To204(const ImageFrame* src, ImageFrame* dst) {
  return Convert<kEq5Shift, kPlanar, kRGB, kRowsHalfChroma>(src, dst, 0x605, 0x204, 0, 2, 1);
}
i32 ImgPrim_Cvt803To302(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Shift, kUV, kBGRA, kRowsFullChroma>(src, dst, 0x803, 0x302, alpha);
}
i32 ImgPrim_Cvt803To305(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  return Convert<kEq5Shift, kUV, kRGBA, kRowsFullChroma>(src, dst, 0x803, 0x305, alpha);
}
