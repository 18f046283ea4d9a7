// RGB to planar and semi-planar YUV: 24-bit and 32-bit RGB into 0x601, 0x801,
// 0x802, 0x603 and 0x608, chroma selected from one pixel per block.
//
// Rows go one at a time. The integer sets give the same values in the
// vector blocks (16 pixels, NEON) and in the scalar pixels. The floating-point
// set defines its blocks of 8 (taken while more than 8 pixels remain) in
// single precision, products added in the order R, G, B, and its tail in
// double precision; the scalar reference evaluates the blocks in single
// precision the same way, so both paths give the same bytes.
#include <simde/arm/neon.h>

#include <cmath>

#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/simd_switch.h"

namespace {

using namespace vlcvt;

// Source byte orders.
enum { kBGR3, kRGB3, kBGRA4, kRGBA4 };
// Destinations.
enum { k601, k801, k802, k603, k608 };

constexpr int SrcBytes(int s) { return s <= kRGB3 ? 3 : 4; }
constexpr bool RedFirst(int s) { return s == kRGB3 || s == kRGBA4; }
constexpr bool Is420(int d) { return d == k601 || d == k801 || d == k802; }

template <int S>
inline void Load(const u8* row, i32 x, i32* R, i32* G, i32* B) {
  const u8* p = row + SrcBytes(S) * x;
  *R = RedFirst(S) ? p[0] : p[2];
  *G = p[1];
  *B = RedFirst(S) ? p[2] : p[0];
}

// Chroma of pixel x into the destination's chroma rows.
template <int D>
inline void PutUV(u8* c1, u8* c2, i32 x, u8 U, u8 V) {
  if (D == k601 || D == k603) {
    c1[x >> 1] = U;
    c2[x >> 1] = V;
  } else if (D == k801) {
    c1[x & ~1] = U;
    c1[(x & ~1) + 1] = V;
  } else if (D == k802) {
    c1[x & ~1] = V;
    c1[(x & ~1) + 1] = U;
  } else {  // 0x608: V in plane 1, U in plane 2
    c1[x] = V;
    c2[x] = U;
  }
}

// Whether pixel x of a chroma row carries chroma.
template <int D>
inline bool ChromaAt(i32 x, i32 w) {
  if (D == k608) return true;
  if (D == k603) return (x & 1) == 0 && x + 1 < w;
  return (x & 1) == 0;
}

// Integer sets: pixels [x0, w) one by one.
template <int S, int D, class Eq>
void RowTail(const u8* src, u8* y, u8* c1, u8* c2, i32 x0, i32 w, bool chroma) {
  for (i32 x = x0; x < w; ++x) {
    i32 R, G, B;
    Load<S>(src, x, &R, &G, &B);
    y[x] = Eq::Y(R, G, B);
    if (chroma && ChromaAt<D>(x, w)) {
      u8 U, V;
      Eq::UV(R, G, B, &U, &V);
      PutUV<D>(c1, c2, x, U, V);
    }
  }
}

// --- NEON: 16 pixels per step ------------------------------------------------

struct Rgb16 {
  simde_uint8x16_t r, g, b;
};

template <int S>
inline Rgb16 Load16(const u8* p) {
  Rgb16 c;
  if (SrcBytes(S) == 3) {
    const simde_uint8x16x3_t v = simde_vld3q_u8(p);
    c.r = RedFirst(S) ? v.val[0] : v.val[2];
    c.g = v.val[1];
    c.b = RedFirst(S) ? v.val[2] : v.val[0];
  } else {
    const simde_uint8x16x4_t v = simde_vld4q_u8(p);
    c.r = RedFirst(S) ? v.val[0] : v.val[2];
    c.g = v.val[1];
    c.b = RedFirst(S) ? v.val[2] : v.val[0];
  }
  return c;
}

inline simde_int16x8_t S16(simde_uint8x8_t v) { return simde_vreinterpretq_s16_u16(simde_vmovl_u8(v)); }

// 6-bit set on 16 lanes: Y, U, V of every lane.
struct Neon6 {
  static void Run(const Rgb16& c, simde_uint8x16_t* Y, simde_uint8x16_t* U, simde_uint8x16_t* V) {
    simde_uint8x8_t y[2], u[2], v[2];
    for (int h = 0; h < 2; ++h) {
      const simde_uint8x8_t r = h ? simde_vget_high_u8(c.r) : simde_vget_low_u8(c.r);
      const simde_uint8x8_t g = h ? simde_vget_high_u8(c.g) : simde_vget_low_u8(c.g);
      const simde_uint8x8_t b = h ? simde_vget_high_u8(c.b) : simde_vget_low_u8(c.b);
      simde_uint16x8_t s = simde_vmull_u8(r, simde_vdup_n_u8(19));
      s = simde_vmlal_u8(s, g, simde_vdup_n_u8(38));
      s = simde_vmlal_u8(s, b, simde_vdup_n_u8(7));
      y[h] = simde_vshrn_n_u16(s, 6);
      const simde_int16x8_t Ys = S16(y[h]);
      const simde_int16x8_t du = simde_vsubq_s16(S16(b), Ys), dv = simde_vsubq_s16(S16(r), Ys);
      u[h] = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(2048), du, 9), 4));
      v[h] = simde_vqmovun_s16(simde_vshrq_n_s16(simde_vmlaq_n_s16(simde_vdupq_n_s16(16384), dv, 91), 7));
    }
    *Y = simde_vcombine_u8(y[0], y[1]);
    *U = simde_vcombine_u8(u[0], u[1]);
    *V = simde_vcombine_u8(v[0], v[1]);
  }
};

// 15-bit sets in 32-bit lanes, four lanes at a time.
template <bool Frac>
struct Neon15 {
  static void Quarter(simde_uint16x4_t r, simde_uint16x4_t g, simde_uint16x4_t b, simde_int32x4_t* y,
                      simde_int32x4_t* u, simde_int32x4_t* v) {
    const simde_int32x4_t R = simde_vreinterpretq_s32_u32(simde_vmovl_u16(r));
    const simde_int32x4_t G = simde_vreinterpretq_s32_u32(simde_vmovl_u16(g));
    const simde_int32x4_t B = simde_vreinterpretq_s32_u32(simde_vmovl_u16(b));
    simde_int32x4_t s = simde_vmulq_n_s32(R, 9798);
    s = simde_vmlaq_n_s32(s, G, 19235);
    s = simde_vmlaq_n_s32(s, B, 3736);
    *y = simde_vminq_s32(simde_vshrq_n_s32(simde_vaddq_s32(s, simde_vdupq_n_s32(16384)), 15), simde_vdupq_n_s32(255));
    const simde_int32x4_t h = simde_vdupq_n_s32(16384), c128 = simde_vdupq_n_s32(128);
    if (Frac) {
      const simde_int32x4_t s8 = simde_vshrq_n_s32(s, 8);
      const simde_int32x4_t du = simde_vsubq_s32(simde_vshlq_n_s32(B, 7), s8);
      const simde_int32x4_t dv = simde_vsubq_s32(simde_vshlq_n_s32(R, 7), s8);
      *u = simde_vaddq_s32(
          simde_vshrq_n_s32(simde_vaddq_s32(simde_vshrq_n_s32(simde_vmulq_n_s32(du, 18492), 7), h), 15), c128);
      *v = simde_vaddq_s32(
          simde_vshrq_n_s32(simde_vaddq_s32(simde_vshrq_n_s32(simde_vmulq_n_s32(dv, 23372), 7), h), 15), c128);
    } else {
      *u = simde_vaddq_s32(
          simde_vshrq_n_s32(simde_vmlaq_n_s32(h, simde_vsubq_s32(B, *y), 18492), 15), c128);
      *v = simde_vaddq_s32(
          simde_vshrq_n_s32(simde_vmlaq_n_s32(h, simde_vsubq_s32(R, *y), 23372), 15), c128);
    }
  }
  static simde_uint8x8_t Narrow(simde_int32x4_t a, simde_int32x4_t b) {
    return simde_vqmovun_s16(simde_vcombine_s16(simde_vqmovn_s32(a), simde_vqmovn_s32(b)));
  }
  static void Run(const Rgb16& c, simde_uint8x16_t* Y, simde_uint8x16_t* U, simde_uint8x16_t* V) {
    simde_uint8x8_t y[2], u[2], v[2];
    for (int h = 0; h < 2; ++h) {
      const simde_uint16x8_t r = simde_vmovl_u8(h ? simde_vget_high_u8(c.r) : simde_vget_low_u8(c.r));
      const simde_uint16x8_t g = simde_vmovl_u8(h ? simde_vget_high_u8(c.g) : simde_vget_low_u8(c.g));
      const simde_uint16x8_t b = simde_vmovl_u8(h ? simde_vget_high_u8(c.b) : simde_vget_low_u8(c.b));
      simde_int32x4_t y0, u0, v0, y1, u1, v1;
      Quarter(simde_vget_low_u16(r), simde_vget_low_u16(g), simde_vget_low_u16(b), &y0, &u0, &v0);
      Quarter(simde_vget_high_u16(r), simde_vget_high_u16(g), simde_vget_high_u16(b), &y1, &u1, &v1);
      y[h] = Narrow(y0, y1);
      u[h] = Narrow(u0, u1);
      v[h] = Narrow(v0, v1);
    }
    *Y = simde_vcombine_u8(y[0], y[1]);
    *U = simde_vcombine_u8(u[0], u[1]);
    *V = simde_vcombine_u8(v[0], v[1]);
  }
};

template <class Eq>
struct NeonOf;
template <>
struct NeonOf<Rgb2Yuv6> {
  using T = Neon6;
};
template <>
struct NeonOf<Rgb2YuvInt> {
  using T = Neon15<false>;
};
template <>
struct NeonOf<Rgb2YuvFrac> {
  using T = Neon15<true>;
};

inline simde_uint8x8_t EvenLanes(simde_uint8x16_t v) { return simde_vmovn_u16(simde_vreinterpretq_u16_u8(v)); }

// Whole blocks of 16; returns the first pixel left to the scalar tail.
template <int S, int D, class Eq>
i32 RowBlocks_NEON(const u8* src, u8* y, u8* c1, u8* c2, i32 w, bool chroma) {
  i32 x = 0;
  for (; x + 16 <= w; x += 16) {
    simde_uint8x16_t Y, U, V;
    NeonOf<Eq>::T::Run(Load16<S>(src + SrcBytes(S) * x), &Y, &U, &V);
    simde_vst1q_u8(y + x, Y);
    if (!chroma) continue;
    if (D == k608) {
      simde_vst1q_u8(c1 + x, V);
      simde_vst1q_u8(c2 + x, U);
    } else if (D == k601 || D == k603) {
      simde_vst1_u8(c1 + x / 2, EvenLanes(U));
      simde_vst1_u8(c2 + x / 2, EvenLanes(V));
    } else {
      simde_uint8x8x2_t p;
      p.val[0] = D == k801 ? EvenLanes(U) : EvenLanes(V);
      p.val[1] = D == k801 ? EvenLanes(V) : EvenLanes(U);
      simde_vst2_u8(c1 + x, p);
    }
  }
  return x;
}

template <int D>
inline void ChromaRows(ImageFrame* d, i32 r, u8** c1, u8** c2) {
  const i32 cr = Is420(D) ? r / 2 : r;
  *c1 = Row(d, 1, cr);
  *c2 = (D == k801 || D == k802) ? nullptr : Row(d, 2, cr);
}

template <int D>
inline bool PlanesPresent(const ImageFrame* s, const ImageFrame* d) {
  if (!s->pu8Plane[0] || !d->pu8Plane[0] || !d->pu8Plane[1]) return false;
  return (D == k801 || D == k802) || d->pu8Plane[2];
}

template <int S, int D, class Eq>
i32 ConvertInt(const ImageFrame* s, ImageFrame* d, u32 sf, u32 df, i32 minW, i32 minH, VlKernelId id) {
  Check c = Pair(sf, df);
  c.srcW = c.dstW = minW;
  c.srcH = c.dstH = minH;
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!PlanesPresent<D>(s, d)) return IMGPRIM_ERR_NULL;
  const bool neon = VlSimd_Path(id) == VL_PATH_NEON;
  const i32 w = d->iWidth, h = d->iHeight;
  for (i32 r = 0; r < h; ++r) {
    const bool chroma = !Is420(D) || (r & 1) == 0;
    u8 *c1, *c2;
    ChromaRows<D>(d, r, &c1, &c2);
    const u8* src = Row(s, 0, r);
    u8* y = Row(d, 0, r);
    const i32 x0 = neon ? RowBlocks_NEON<S, D, Eq>(src, y, c1, c2, w, chroma) : 0;
    RowTail<S, D, Eq>(src, y, c1, c2, x0, w, chroma);
  }
  return IMGPRIM_OK;
}

// --- floating-point set (0x302 / 0x305 to 0x802) ----------------------------

inline u8 SatTrunc(float v) {
  const i32 t = static_cast<i32>(v);
  return Clamp8(t);
}

// One pixel of a block, single precision.
inline void FloatBlockPixel(i32 R, i32 G, i32 B, u8* Y, u8* U, u8* V) {
  const float r = static_cast<float>(R), g = static_cast<float>(G), b = static_cast<float>(B);
  float y = 0.299f * r + 0.587f * g;
  y = y + 0.114f * b;
  *Y = SatTrunc(y);
  float u = -0.1687f * r + -0.3313f * g;
  u = u + 0.5f * b;
  float v = 0.5f * r + -0.4187f * g;
  v = v + -0.0813f * b;
  *U = Clamp8(static_cast<i32>(u) + 128);
  *V = Clamp8(static_cast<i32>(v) + 128);
}

// One pixel of the tail, double precision with fused multiply-adds.
inline void FloatTailPixel(i32 R, i32 G, i32 B, bool chroma, u8* Y, u8* U, u8* V) {
  const double r = R, g = G, b = B;
  const double y = std::fma(0.114, b, std::fma(0.587, g, 0.299 * r));
  *Y = Clamp8(static_cast<i32>(static_cast<float>(y)));
  if (!chroma) return;
  const double u = std::fma(0.5, b, std::fma(-0.3313, g, -0.1687 * r));
  const double v = std::fma(-0.0813, b, std::fma(-0.4187, g, 0.5 * r));
  *U = Clamp8(static_cast<i32>(u) + 128);
  *V = Clamp8(static_cast<i32>(v) + 128);
}

// Pixels covered by the blocks of 8: 8 floor((w - 1) / 8).
inline i32 FloatBlockEnd(i32 w) { return w >= 1 ? 8 * ((w - 1) / 8) : 0; }

template <int S>
void FloatRow_C(const u8* src, u8* y, u8* vu, i32 w, bool chroma) {
  const i32 end = FloatBlockEnd(w);
  for (i32 x = 0; x < end; ++x) {
    i32 R, G, B;
    Load<S>(src, x, &R, &G, &B);
    u8 U, V;
    FloatBlockPixel(R, G, B, &y[x], &U, &V);
    if (chroma && (x & 1) == 0) {
      vu[x] = V;
      vu[x + 1] = U;
    }
  }
  for (i32 x = end; x < w; ++x) {
    i32 R, G, B;
    Load<S>(src, x, &R, &G, &B);
    const bool c = chroma && (x & 1) == 0;
    u8 U = 0, V = 0;
    FloatTailPixel(R, G, B, c, &y[x], &U, &V);
    if (c) {
      vu[x] = V;
      vu[x + 1] = U;
    }
  }
}

inline simde_int32x4_t WeightedSum(simde_float32x4_t r, simde_float32x4_t g, simde_float32x4_t b, float kr, float kg,
                                   float kb) {
  simde_float32x4_t s = simde_vaddq_f32(simde_vmulq_n_f32(r, kr), simde_vmulq_n_f32(g, kg));
  s = simde_vaddq_f32(s, simde_vmulq_n_f32(b, kb));
  return simde_vcvtq_s32_f32(s);
}

template <int S>
void FloatRow_NEON(const u8* src, u8* y, u8* vu, i32 w, bool chroma) {
  const i32 end = FloatBlockEnd(w);
  for (i32 x = 0; x < end; x += 8) {
    const simde_uint8x8x4_t p = simde_vld4_u8(src + 4 * x);
    const simde_uint8x8_t r8 = RedFirst(S) ? p.val[0] : p.val[2];
    const simde_uint8x8_t b8 = RedFirst(S) ? p.val[2] : p.val[0];
    const simde_uint16x8_t r16 = simde_vmovl_u8(r8), g16 = simde_vmovl_u8(p.val[1]), b16 = simde_vmovl_u8(b8);
    simde_int32x4_t yq[2], uq[2], vq[2];
    for (int h = 0; h < 2; ++h) {
      const simde_float32x4_t r =
          simde_vcvtq_f32_u32(simde_vmovl_u16(h ? simde_vget_high_u16(r16) : simde_vget_low_u16(r16)));
      const simde_float32x4_t g =
          simde_vcvtq_f32_u32(simde_vmovl_u16(h ? simde_vget_high_u16(g16) : simde_vget_low_u16(g16)));
      const simde_float32x4_t b =
          simde_vcvtq_f32_u32(simde_vmovl_u16(h ? simde_vget_high_u16(b16) : simde_vget_low_u16(b16)));
      yq[h] = WeightedSum(r, g, b, 0.299f, 0.587f, 0.114f);
      uq[h] = simde_vaddq_s32(WeightedSum(r, g, b, -0.1687f, -0.3313f, 0.5f), simde_vdupq_n_s32(128));
      vq[h] = simde_vaddq_s32(WeightedSum(r, g, b, 0.5f, -0.4187f, -0.0813f), simde_vdupq_n_s32(128));
    }
    auto narrow = [](simde_int32x4_t a, simde_int32x4_t b) {
      return simde_vqmovun_s16(simde_vcombine_s16(simde_vqmovn_s32(a), simde_vqmovn_s32(b)));
    };
    simde_vst1_u8(y + x, narrow(yq[0], yq[1]));
    if (chroma) {
      const simde_uint8x8_t U = narrow(uq[0], uq[1]), V = narrow(vq[0], vq[1]);
      // Interleave the even lanes: V0 U0 V2 U2 ...
      const simde_uint8x8_t ve = simde_vuzp1_u8(V, V), ue = simde_vuzp1_u8(U, U);
      simde_vst1_u8(vu + x, simde_vzip1_u8(ve, ue));
    }
  }
  // Tail as in the scalar row.
  for (i32 x = end; x < w; ++x) {
    i32 R, G, B;
    Load<S>(src, x, &R, &G, &B);
    const bool c = chroma && (x & 1) == 0;
    u8 U = 0, V = 0;
    FloatTailPixel(R, G, B, c, &y[x], &U, &V);
    if (c) {
      vu[x] = V;
      vu[x + 1] = U;
    }
  }
}

template <int S>
i32 ConvertFloat(const ImageFrame* s, ImageFrame* d, u32 sf) {
  const i32 rc = CheckArgs(s, d, Pair(sf, 0x802));
  if (rc != IMGPRIM_OK) return rc;
  if (!s->pu8Plane[0] || !d->pu8Plane[0] || !d->pu8Plane[1]) return IMGPRIM_ERR_NULL;
  auto row = VlSimd_Pick(VL_K_IMGPRIM_RGB_TO_YUV_FLOAT, FloatRow_C<S>, FloatRow_NEON<S>);
  for (i32 r = 0; r < d->iHeight; ++r)
    row(Row(s, 0, r), Row(d, 0, r), Row(d, 1, r / 2), d->iWidth, (r & 1) == 0);
  return IMGPRIM_OK;
}

constexpr VlKernelId kInt = VL_K_IMGPRIM_RGB_TO_PLANAR;

}  // namespace

extern "C" {

i32 ImgPrim_Cvt201To601(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kBGR3, k601, Rgb2YuvInt>(s, d, 0x201, 0x601, 2, 2, kInt);
}
i32 ImgPrim_Cvt204To601(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kRGB3, k601, Rgb2Yuv6>(s, d, 0x204, 0x601, 2, 2, kInt);
}
i32 ImgPrim_Cvt302To601(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kBGRA4, k601, Rgb2Yuv6>(s, d, 0x302, 0x601, 2, 2, kInt);
}
i32 ImgPrim_Cvt305To601(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kRGBA4, k601, Rgb2Yuv6>(s, d, 0x305, 0x601, 2, 2, kInt);
}
i32 ImgPrim_Cvt201To801(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kBGR3, k801, Rgb2YuvFrac>(s, d, 0x201, 0x801, 2, 2, kInt);
}
i32 ImgPrim_Cvt204To801(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kRGB3, k801, Rgb2Yuv6>(s, d, 0x204, 0x801, 2, 2, kInt);
}
i32 ImgPrim_Cvt302To801(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kBGRA4, k801, Rgb2Yuv6>(s, d, 0x302, 0x801, 2, 2, kInt);
}
i32 ImgPrim_Cvt305To801(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kRGBA4, k801, Rgb2Yuv6>(s, d, 0x305, 0x801, 2, 2, kInt);
}
i32 ImgPrim_Cvt302To802(const ImageFrame* s, ImageFrame* d) { return ConvertFloat<kBGRA4>(s, d, 0x302); }
i32 ImgPrim_Cvt305To802(const ImageFrame* s, ImageFrame* d) { return ConvertFloat<kRGBA4>(s, d, 0x305); }
i32 ImgPrim_Cvt201To603(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kBGR3, k603, Rgb2Yuv6>(s, d, 0x201, 0x603, 2, 1, kInt);
}
i32 ImgPrim_Cvt204To603(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kRGB3, k603, Rgb2Yuv6>(s, d, 0x204, 0x603, 2, 1, kInt);
}
i32 ImgPrim_Cvt204To608(const ImageFrame* s, ImageFrame* d) {
  return ConvertInt<kRGB3, k608, Rgb2Yuv6>(s, d, 0x204, 0x608, 1, 1, kInt);
}

void ImgPrim_Cvt201To601Task(void* b) { BandStatus<ImgPrim_Cvt201To601>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt204To601Task(void* b) { BandStatus<ImgPrim_Cvt204To601>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt302To601Task(void* b) { BandStatus<ImgPrim_Cvt302To601>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt305To601Task(void* b) { BandStatus<ImgPrim_Cvt305To601>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt201To801Task(void* b) { BandStatus<ImgPrim_Cvt201To801>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt302To801Task(void* b) { BandStatus<ImgPrim_Cvt302To801>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt305To801Task(void* b) { BandStatus<ImgPrim_Cvt305To801>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt302To802Task(void* b) { BandStatus<ImgPrim_Cvt302To802>(static_cast<ImgCvtBand*>(b)); }
void ImgPrim_Cvt305To802Task(void* b) { BandStatus<ImgPrim_Cvt305To802>(static_cast<ImgCvtBand*>(b)); }

}  // extern "C"
