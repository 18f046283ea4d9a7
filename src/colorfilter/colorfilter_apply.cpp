// Pixel kernels of the colour filter: the still kernel (every pixel looked
// up, chroma targets averaged over the block) and the video kernel (upper
// pixels looked up, lower pixels follow the luma change above them), each as
// a scalar reference and a NEON twin, and the band task.
//
// Blend rules, with a the block's weight (0..255) and ia = a ^ 255:
//   luma   Y' = (ia Y + a T) >> 8
//   chroma C' = (x + (x >> 8) + k) >> 8, x = ia C + a S, k = 127 (still) or
//   128 (video): x / 255 rounded, so a = 0 gives C back.
// All of it fits 16-bit lanes: ia Y + a T <= 255 * 255 and x + (x >> 8) + 128
// <= 65407.
//
// The table lookups are gathers; the NEON twins convert, interpolate and
// blend eight blocks per step and gather the entries lane by lane.
#include <simde/arm/neon.h>

#include <cstring>
#include <initializer_list>

#include "colorfilter/colorfilter.h"
#include "colorfilter/colorfilter_pixel.h"
#include "common/simd_switch.h"

namespace {

// Weights a = trunc(m * intensity) for every mask value.
void WeightTable(f32 intensity, i32 wt[256]) {
  for (i32 m = 0; m < 256; ++m) wt[m] = static_cast<i32>(static_cast<f32>(m) * intensity);
}

struct Rows {
  u8* y0;
  u8* y1;
  u8* vu;
  const u8* mask;
};

Rows BlockRow(const ColorFilterTask* t, i32 p) {
  const ImageFrame* f = t->frame;
  Rows r;
  r.y0 = f->pu8Plane[0] + static_cast<ptrdiff_t>(2 * p) * f->iPitch[0];
  r.y1 = r.y0 + f->iPitch[0];
  r.vu = f->pu8Plane[1] + static_cast<ptrdiff_t>(p) * f->iPitch[1];
  r.mask = t->workMask->pu8Plane[0] + static_cast<ptrdiff_t>(p) * t->workMask->iPitch[0];
  return r;
}

inline i32 BlendChroma(i32 c, i32 s, i32 a, i32 round) {
  const i32 x = (a ^ 255) * c + a * s;
  return (x + (x >> 8) + round) >> 8;
}

// Still rule for block column k.
inline void StillBlock(const Rows& r, i32 k, i32 a, const u8* table) {
  const i32 ia = a ^ 255;
  const i32 V = r.vu[2 * k], U = r.vu[2 * k + 1];
  const ColorFilterChroma c(U - 128, V - 128);
  u8* px[4] = {r.y0 + 2 * k, r.y0 + 2 * k + 1, r.y1 + 2 * k, r.y1 + 2 * k + 1};
  i32 s1 = 0, s2 = 0;
  for (u8* p : px) {
    const i32 Y = *p;
    i32 t[3];
    ColorFilter_Lookup(table, ColorFilter_Clamp8(Y + c.r), ColorFilter_Clamp8(Y + c.g), ColorFilter_Clamp8(Y + c.b), t);
    *p = static_cast<u8>((ia * Y + a * t[0]) >> 8);
    s1 += t[1];
    s2 += t[2];
  }
  r.vu[2 * k] = static_cast<u8>(BlendChroma(V, s2 >> 2, a, 127));
  r.vu[2 * k + 1] = static_cast<u8>(BlendChroma(U, s1 >> 2, a, 127));
}

// Video rule for block column k.
inline void VideoBlock(const Rows& r, i32 k, i32 a, const u8* table) {
  const i32 ia = a ^ 255;
  const i32 V = r.vu[2 * k], U = r.vu[2 * k + 1];
  const ColorFilterChroma c(U - 128, V - 128);
  i32 t1 = 0, t2 = 0;
  for (i32 j = 0; j < 2; ++j) {
    const i32 x = 2 * k + j;
    const i32 Yu = r.y0[x], Yl = r.y1[x];
    i32 t[3];
    ColorFilter_Lookup(table, ColorFilter_Clamp8(Yu + c.r), ColorFilter_Clamp8(Yu + c.g), ColorFilter_Clamp8(Yu + c.b),
                       t);
    if (j == 0) {
      t1 = t[1];
      t2 = t[2];
    }
    r.y0[x] = static_cast<u8>((ia * Yu + a * t[0]) >> 8);
    r.y1[x] = static_cast<u8>((ia * Yl + a * ColorFilter_Clamp8(Yl + t[0] - Yu)) >> 8);
  }
  r.vu[2 * k] = static_cast<u8>(BlendChroma(V, t2, a, 128));
  r.vu[2 * k + 1] = static_cast<u8>(BlendChroma(U, t1, a, 128));
}

// Blocks of a video row done in groups of eight: the first (n - 1) rounded
// down to a multiple of 8, so one to eight blocks are always left single.
inline i32 VideoGroupBlocks(i32 n) { return n >= 1 ? ((n - 1) & ~7) : 0; }

inline i32 VideoGroupScale(f32 intensity) { return static_cast<i32>(intensity * 255.0f); }

// ---------------------------------------------------------------------------
// NEON: eight blocks (16 columns of two rows) per step.

struct Rgb16 {
  simde_uint8x16_t r, g, b;
};

// Chroma terms of eight pairs as 16 lanes, each repeated for its two columns.
struct Terms16 {
  simde_int16x8_t rLo, rHi, gLo, gHi, bLo, bHi;
};

inline simde_int16x8_t Q14(simde_int32x4_t lo, simde_int32x4_t hi) {
  const simde_int32x4_t h = simde_vdupq_n_s32(8192);
  return simde_vcombine_s16(simde_vmovn_s32(simde_vshrq_n_s32(simde_vaddq_s32(lo, h), 14)),
                            simde_vmovn_s32(simde_vshrq_n_s32(simde_vaddq_s32(hi, h), 14)));
}

inline Terms16 ChromaTerms(simde_uint8x8_t V, simde_uint8x8_t U) {
  const simde_int16x8_t v = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(V)), simde_vdupq_n_s16(128));
  const simde_int16x8_t u = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(U)), simde_vdupq_n_s16(128));
  const simde_int16x4_t vl = simde_vget_low_s16(v), vh = simde_vget_high_s16(v);
  const simde_int16x4_t ul = simde_vget_low_s16(u), uh = simde_vget_high_s16(u);
  const simde_int16x8_t r = Q14(simde_vmull_n_s16(vl, 22987), simde_vmull_n_s16(vh, 22987));
  const simde_int16x8_t g = Q14(simde_vmlal_n_s16(simde_vmull_n_s16(ul, -5636), vl, -11698),
                                simde_vmlal_n_s16(simde_vmull_n_s16(uh, -5636), vh, -11698));
  const simde_int16x8_t b = Q14(simde_vmull_n_s16(ul, 29049), simde_vmull_n_s16(uh, 29049));
  Terms16 t;
  t.rLo = simde_vzip1q_s16(r, r);
  t.rHi = simde_vzip2q_s16(r, r);
  t.gLo = simde_vzip1q_s16(g, g);
  t.gHi = simde_vzip2q_s16(g, g);
  t.bLo = simde_vzip1q_s16(b, b);
  t.bHi = simde_vzip2q_s16(b, b);
  return t;
}

inline simde_uint8x16_t AddClamp(simde_int16x8_t yLo, simde_int16x8_t yHi, simde_int16x8_t tLo, simde_int16x8_t tHi) {
  return simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(yLo, tLo)), simde_vqmovun_s16(simde_vaddq_s16(yHi, tHi)));
}

inline Rgb16 ToRgb(simde_uint8x16_t Y, const Terms16& t) {
  const simde_int16x8_t lo = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_low_u8(Y)));
  const simde_int16x8_t hi = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_high_u8(Y)));
  Rgb16 c;
  c.r = AddClamp(lo, hi, t.rLo, t.rHi);
  c.g = AddClamp(lo, hi, t.gLo, t.gHi);
  c.b = AddClamp(lo, hi, t.bLo, t.bHi);
  return c;
}

// Targets (T0, T1, T2) of 16 colours: the entries of both blue planes are
// gathered lane by lane, the blue interpolation runs in vector lanes.
struct Target16 {
  simde_uint8x16_t t0, t1, t2;
};

inline Target16 Lookup16(const u8* table, const Rgb16& c) {
  alignas(16) u8 R[16], G[16], B[16];
  alignas(16) u8 lo[48], hi[48];
  simde_vst1q_u8(R, c.r);
  simde_vst1q_u8(G, c.g);
  simde_vst1q_u8(B, c.b);
  for (int i = 0; i < 16; ++i) {
    const u8* e = table + static_cast<size_t>(B[i] >> 4) * COLORFILTER_PLANE_BYTES + G[i] * 768 + 3 * R[i];
    lo[i] = e[0];
    lo[16 + i] = e[1];
    lo[32 + i] = e[2];
    hi[i] = e[COLORFILTER_PLANE_BYTES];
    hi[16 + i] = e[COLORFILTER_PLANE_BYTES + 1];
    hi[32 + i] = e[COLORFILTER_PLANE_BYTES + 2];
  }
  const simde_uint8x16_t fb = simde_vandq_u8(c.b, simde_vdupq_n_u8(15));
  const simde_uint8x16_t fa = simde_vsubq_u8(simde_vdupq_n_u8(16), fb);
  Target16 t;
  simde_uint8x16_t* out[3] = {&t.t0, &t.t1, &t.t2};
  for (int ch = 0; ch < 3; ++ch) {
    const simde_uint8x16_t e0 = simde_vld1q_u8(lo + 16 * ch), e1 = simde_vld1q_u8(hi + 16 * ch);
    const simde_uint16x8_t l = simde_vmlal_u8(simde_vmull_u8(simde_vget_low_u8(fb), simde_vget_low_u8(e1)),
                                              simde_vget_low_u8(fa), simde_vget_low_u8(e0));
    const simde_uint16x8_t h = simde_vmlal_u8(simde_vmull_u8(simde_vget_high_u8(fb), simde_vget_high_u8(e1)),
                                              simde_vget_high_u8(fa), simde_vget_high_u8(e0));
    *out[ch] = simde_vcombine_u8(simde_vshrn_n_u16(l, 4), simde_vshrn_n_u16(h, 4));
  }
  return t;
}

// (ia Y + a T) >> 8 with per-block weights repeated for both columns.
inline simde_uint8x16_t BlendLuma(simde_uint8x16_t Y, simde_uint8x16_t T, simde_uint8x16_t a, simde_uint8x16_t ia) {
  const simde_uint16x8_t lo = simde_vmlal_u8(simde_vmull_u8(simde_vget_low_u8(ia), simde_vget_low_u8(Y)),
                                             simde_vget_low_u8(a), simde_vget_low_u8(T));
  const simde_uint16x8_t hi = simde_vmlal_u8(simde_vmull_u8(simde_vget_high_u8(ia), simde_vget_high_u8(Y)),
                                             simde_vget_high_u8(a), simde_vget_high_u8(T));
  return simde_vcombine_u8(simde_vshrn_n_u16(lo, 8), simde_vshrn_n_u16(hi, 8));
}

inline simde_uint8x8_t BlendChroma8(simde_uint8x8_t C, simde_uint8x8_t S, simde_uint8x8_t a, simde_uint8x8_t ia,
                                    u16 round) {
  const simde_uint16x8_t x = simde_vmlal_u8(simde_vmull_u8(ia, C), a, S);
  const simde_uint16x8_t y = simde_vaddq_u16(simde_vaddq_u16(x, simde_vshrq_n_u16(x, 8)), simde_vdupq_n_u16(round));
  return simde_vshrn_n_u16(y, 8);
}

inline simde_uint8x16_t Repeat2(simde_uint8x8_t v) { return simde_vcombine_u8(simde_vzip1_u8(v, v), simde_vzip2_u8(v, v)); }

// Still weights of eight blocks: trunc(m * intensity), in single precision
// like the scalar rule.
inline simde_uint8x8_t StillWeights8(const u8* m, f32 intensity) {
  const simde_uint16x8_t m16 = simde_vmovl_u8(simde_vld1_u8(m));
  const simde_float32x4_t lo = simde_vmulq_n_f32(simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(m16))), intensity);
  const simde_float32x4_t hi = simde_vmulq_n_f32(simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(m16))), intensity);
  const simde_uint16x8_t a =
      simde_vcombine_u16(simde_vmovn_u32(simde_vcvtq_u32_f32(lo)), simde_vmovn_u32(simde_vcvtq_u32_f32(hi)));
  return simde_vmovn_u16(a);
}

void StillGroup_NEON(const Rows& r, i32 k, const u8* table, f32 intensity) {
  const simde_uint8x8_t a8 = StillWeights8(r.mask + k, intensity);
  const simde_uint8x8_t ia8 = simde_veor_u8(a8, simde_vdup_n_u8(255));
  const simde_uint8x16_t a = Repeat2(a8), ia = Repeat2(ia8);
  const simde_uint8x8x2_t vu = simde_vld2_u8(r.vu + 2 * k);
  const Terms16 terms = ChromaTerms(vu.val[0], vu.val[1]);
  simde_uint16x8_t s1 = simde_vdupq_n_u16(0), s2 = simde_vdupq_n_u16(0);
  for (u8* row : {r.y0, r.y1}) {
    const simde_uint8x16_t Y = simde_vld1q_u8(row + 2 * k);
    const Target16 t = Lookup16(table, ToRgb(Y, terms));
    simde_vst1q_u8(row + 2 * k, BlendLuma(Y, t.t0, a, ia));
    s1 = simde_vaddq_u16(s1, simde_vpaddlq_u8(t.t1));
    s2 = simde_vaddq_u16(s2, simde_vpaddlq_u8(t.t2));
  }
  simde_uint8x8x2_t out;
  out.val[0] = BlendChroma8(vu.val[0], simde_vmovn_u16(simde_vshrq_n_u16(s2, 2)), a8, ia8, 127);
  out.val[1] = BlendChroma8(vu.val[1], simde_vmovn_u16(simde_vshrq_n_u16(s1, 2)), a8, ia8, 127);
  simde_vst2_u8(r.vu + 2 * k, out);
}

void VideoGroup_NEON(const Rows& r, i32 k, const u8* table, i32 A) {
  const simde_uint8x8_t a8 = simde_vshrn_n_u16(simde_vmull_u8(simde_vdup_n_u8(static_cast<u8>(A)), simde_vld1_u8(r.mask + k)), 8);
  const simde_uint8x8_t ia8 = simde_veor_u8(a8, simde_vdup_n_u8(255));
  const simde_uint8x16_t a = Repeat2(a8), ia = Repeat2(ia8);
  const simde_uint8x8x2_t vu = simde_vld2_u8(r.vu + 2 * k);
  const Terms16 terms = ChromaTerms(vu.val[0], vu.val[1]);
  const simde_uint8x16_t Yu = simde_vld1q_u8(r.y0 + 2 * k), Yl = simde_vld1q_u8(r.y1 + 2 * k);
  const Target16 t = Lookup16(table, ToRgb(Yu, terms));
  // Lower target: Yl + (T0 - Yu), clamped.
  const simde_int16x8_t dLo = simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vget_low_u8(t.t0), simde_vget_low_u8(Yu)));
  const simde_int16x8_t dHi =
      simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vget_high_u8(t.t0), simde_vget_high_u8(Yu)));
  const simde_int16x8_t lLo = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_low_u8(Yl)));
  const simde_int16x8_t lHi = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_high_u8(Yl)));
  const simde_uint8x16_t lowT = AddClamp(lLo, lHi, dLo, dHi);
  simde_vst1q_u8(r.y0 + 2 * k, BlendLuma(Yu, t.t0, a, ia));
  simde_vst1q_u8(r.y1 + 2 * k, BlendLuma(Yl, lowT, a, ia));
  // Chroma targets of the upper-left pixels: the even lanes.
  const simde_uint8x8_t s1 = simde_vmovn_u16(simde_vreinterpretq_u16_u8(t.t1));
  const simde_uint8x8_t s2 = simde_vmovn_u16(simde_vreinterpretq_u16_u8(t.t2));
  simde_uint8x8x2_t out;
  out.val[0] = BlendChroma8(vu.val[0], s2, a8, ia8, 128);
  out.val[1] = BlendChroma8(vu.val[1], s1, a8, ia8, 128);
  simde_vst2_u8(r.vu + 2 * k, out);
}

}  // namespace

extern "C" {

void ColorFilter_ApplyStill_C(const ColorFilterTask* t) {
  i32 wt[256];
  WeightTable(t->intensity, wt);
  const i32 n = t->workMask->iWidth;
  for (i32 p = t->firstRow / 2; p < t->endRow / 2; ++p) {
    const Rows r = BlockRow(t, p);
    for (i32 k = 0; k < n; ++k) StillBlock(r, k, wt[r.mask[k]], t->table);
  }
}

void ColorFilter_ApplyStill_NEON(const ColorFilterTask* t) {
  i32 wt[256];
  WeightTable(t->intensity, wt);
  const i32 n = t->workMask->iWidth;
  for (i32 p = t->firstRow / 2; p < t->endRow / 2; ++p) {
    const Rows r = BlockRow(t, p);
    i32 k = 0;
    for (; k + 8 <= n; k += 8) StillGroup_NEON(r, k, t->table, t->intensity);
    for (; k < n; ++k) StillBlock(r, k, wt[r.mask[k]], t->table);
  }
}

void ColorFilter_ApplyVideo_C(const ColorFilterTask* t) {
  i32 wt[256];
  WeightTable(t->intensity, wt);
  const i32 A = VideoGroupScale(t->intensity);
  const i32 n = t->workMask->iWidth, groups = VideoGroupBlocks(n);
  for (i32 p = t->firstRow / 2; p < t->endRow / 2; ++p) {
    const Rows r = BlockRow(t, p);
    for (i32 k = 0; k < groups; ++k) VideoBlock(r, k, (A * r.mask[k]) >> 8, t->table);
    for (i32 k = groups; k < n; ++k) VideoBlock(r, k, wt[r.mask[k]], t->table);
  }
}

void ColorFilter_ApplyVideo_NEON(const ColorFilterTask* t) {
  i32 wt[256];
  WeightTable(t->intensity, wt);
  const i32 A = VideoGroupScale(t->intensity);
  const i32 n = t->workMask->iWidth, groups = VideoGroupBlocks(n);
  for (i32 p = t->firstRow / 2; p < t->endRow / 2; ++p) {
    const Rows r = BlockRow(t, p);
    for (i32 k = 0; k < groups; k += 8) VideoGroup_NEON(r, k, t->table, A);
    for (i32 k = groups; k < n; ++k) VideoBlock(r, k, wt[r.mask[k]], t->table);
  }
}

void ColorFilter_ApplyStill(const ColorFilterTask* t) {
  VlSimd_Pick(VL_K_CF_APPLY_STILL, ColorFilter_ApplyStill_C, ColorFilter_ApplyStill_NEON)(t);
}

void ColorFilter_ApplyVideo(const ColorFilterTask* t) {
  VlSimd_Pick(VL_K_CF_APPLY_VIDEO, ColorFilter_ApplyVideo_C, ColorFilter_ApplyVideo_NEON)(t);
}

void ColorFilter_BandTask(void* arg) {
  ColorFilterTask* t = static_cast<ColorFilterTask*>(arg);
  if (!t) return;
  if (t->videoFlag)
    ColorFilter_ApplyVideo(t);
  else
    ColorFilter_ApplyStill(t);
  t->status = 0;
}

}  // extern "C"
