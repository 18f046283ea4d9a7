// Seven-tap smoothing. The separable value of seven samples is
//   ((k1 (p-1 + p+1) + k0 p0) + k2 (p-2 + p+2)) + k3 (p-3 + p+3)
// with the three later terms as fused multiply-adds; the direct value adds
// the samples of each of the ten weight groups (in row-major order of their
// offsets) and then the weighted groups, the first a product and the others
// fused multiply-adds in the order (0,0) (0,1) (1,1) (0,2) (1,2) (2,2) (0,3)
// (1,3) (2,3) (3,3). 16-bit samples are summed in integers and converted to
// float. The NEON twins take four outputs per step in the same order; where
// the host has no fused vector instruction they fuse lane by lane, so both
// paths give the same bits.
#include "common/imgprim_gauss7.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/simd_switch.h"

namespace {

constexpr f32 kK0 = 22452.633f, kK1 = 15551.692f, kK2 = 5164.237f, kK3 = 825.7536f;
constexpr f32 kScale = 1.5258789e-05f;
// Weights of the groups, by (min(|dy|, |dx|), max(|dy|, |dx|)).
constexpr f32 kW2[4][4] = {{7693.6875f, 5328.412f, 1770.0582f, 282.03552f},
                           {5328.412f, 3690.2947f, 1225.8881f, 195.32915f},
                           {1770.0582f, 1225.8881f, 407.23074f, 64.88687f},
                           {282.03552f, 195.32915f, 64.88687f, 10.33887f}};
// Group order of the weighted sum.
constexpr int kOrder[10][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

inline int GroupOf(int dy, int dx) {
  const int a = dy < 0 ? -dy : dy, b = dx < 0 ? -dx : dx;
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  for (int g = 0; g < 10; ++g)
    if (kOrder[g][0] == lo && kOrder[g][1] == hi) return g;
  return 0;
}

struct F32Ops {
  using T = f32;
  using Sum = f32;
  static f32 ToF(Sum s) { return s; }
  static T Out(f32 v) { return v * kScale; }
};
struct U16Ops {
  using T = u16;
  using Sum = u32;
  static f32 ToF(Sum s) { return static_cast<f32>(s); }
  static T Out(f32 v) { return static_cast<u16>((static_cast<u32>(v) + 0x8000u) >> 16); }
};

template <class O>
inline f32 Tap7(typename O::T m3, typename O::T m2, typename O::T m1, typename O::T c, typename O::T p1,
                typename O::T p2, typename O::T p3) {
  using S = typename O::Sum;
  f32 s = kK1 * O::ToF(static_cast<S>(m1) + static_cast<S>(p1));
  s = std::fma(kK0, O::ToF(static_cast<S>(c)), s);
  s = std::fma(kK2, O::ToF(static_cast<S>(m2) + static_cast<S>(p2)), s);
  s = std::fma(kK3, O::ToF(static_cast<S>(m3) + static_cast<S>(p3)), s);
  return s;
}

// --- vector helpers ---------------------------------------------------------------

inline simde_float32x4_t FmaQ(simde_float32x4_t acc, f32 k, simde_float32x4_t v) {
#if defined(__ARM_FEATURE_FMA)
  return simde_vfmaq_f32(acc, simde_vdupq_n_f32(k), v);
#else
  f32 a[4], b[4];
  simde_vst1q_f32(a, acc);
  simde_vst1q_f32(b, v);
  for (int i = 0; i < 4; ++i) a[i] = std::fma(k, b[i], a[i]);
  return simde_vld1q_f32(a);
#endif
}

// Four samples as floats, and the float of the sum of two groups of four
// (16-bit samples: summed as integers first).
inline simde_float32x4_t Load4(const f32* p) { return simde_vld1q_f32(p); }
inline simde_float32x4_t Load4(const u16* p) { return simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vld1_u16(p))); }
inline simde_float32x4_t Pair4(const f32* a, const f32* b) { return simde_vaddq_f32(simde_vld1q_f32(a), simde_vld1q_f32(b)); }
inline simde_float32x4_t Pair4(const u16* a, const u16* b) {
  return simde_vcvtq_f32_u32(simde_vaddl_u16(simde_vld1_u16(a), simde_vld1_u16(b)));
}

template <class T>
inline simde_float32x4_t Tap7Q(const T* m3, const T* m2, const T* m1, const T* c, const T* p1, const T* p2,
                               const T* p3) {
  simde_float32x4_t s = simde_vmulq_n_f32(Pair4(m1, p1), kK1);
  s = FmaQ(s, kK0, Load4(c));
  s = FmaQ(s, kK2, Pair4(m2, p2));
  s = FmaQ(s, kK3, Pair4(m3, p3));
  return s;
}

inline void Store4(f32* d, simde_float32x4_t v) { simde_vst1q_f32(d, simde_vmulq_n_f32(v, kScale)); }
// Truncation of non-negative floats below 2^32 to u32: values from 2^31 on
// (whole multiples of 256 there) go through the signed conversion shifted
// down by 2^31, so the result does not depend on how a host converts
// values beyond the signed range.
inline simde_uint32x4_t TruncU32(simde_float32x4_t v) {
  const simde_float32x4_t two31 = simde_vdupq_n_f32(2147483648.0f);
  const simde_uint32x4_t big = simde_vcgeq_f32(v, two31);
  const simde_uint32x4_t lo = simde_vreinterpretq_u32_s32(simde_vcvtq_s32_f32(simde_vbslq_f32(big, simde_vsubq_f32(v, two31), v)));
  return simde_vaddq_u32(lo, simde_vandq_u32(big, simde_vdupq_n_u32(0x80000000u)));
}

inline void Store4(u16* d, simde_float32x4_t v) {
  // Truncate to u32, add 0x8000, shift by 16 (no overflow: v < 2^32 - 2^15).
  const simde_uint32x4_t t = simde_vaddq_u32(TruncU32(v), simde_vdupq_n_u32(0x8000));
  simde_vst1_u16(d, simde_vmovn_u32(simde_vshrq_n_u32(t, 16)));
}

// --- separable passes ---------------------------------------------------------------

template <class O, bool Neon>
void VerticalPass(const typename O::T* s, typename O::T* t, i32 w, i32 h) {
  using T = typename O::T;
  for (i32 y = 0; y < h; ++y) {
    T* out = t + static_cast<size_t>(y) * w;
    const T* c = s + static_cast<size_t>(y) * w;
    if (y < 3 || y >= h - 3) {
      std::memcpy(out, c, sizeof(T) * w);
      continue;
    }
    i32 x = 0;
    if (Neon)
      for (; x + 4 <= w; x += 4)
        Store4(out + x, Tap7Q(c + x - 3 * w, c + x - 2 * w, c + x - w, c + x, c + x + w, c + x + 2 * w, c + x + 3 * w));
    for (; x < w; ++x)
      out[x] = O::Out(Tap7<O>(c[x - 3 * w], c[x - 2 * w], c[x - w], c[x], c[x + w], c[x + 2 * w], c[x + 3 * w]));
  }
}

template <class O, bool Neon>
void HorizontalPass(const typename O::T* t, typename O::T* d, i32 w, i32 h) {
  using T = typename O::T;
  for (i32 y = 0; y < h; ++y) {
    const T* r = t + static_cast<size_t>(y) * w;
    T* out = d + static_cast<size_t>(y) * w;
    for (i32 x = 0; x < 3; ++x) {
      out[x] = r[x];
      out[w - 1 - x] = r[w - 1 - x];
    }
    i32 x = 3;
    if (Neon)
      for (; x + 4 <= w - 3; x += 4)
        Store4(out + x, Tap7Q(r + x - 3, r + x - 2, r + x - 1, r + x, r + x + 1, r + x + 2, r + x + 3));
    for (; x < w - 3; ++x) out[x] = O::Out(Tap7<O>(r[x - 3], r[x - 2], r[x - 1], r[x], r[x + 1], r[x + 2], r[x + 3]));
  }
}

template <class O>
void Separable(const typename O::T* s, typename O::T* d, typename O::T* t, i32 w, i32 h) {
  if (VlSimd_Path(VL_K_IMGPRIM_GAUSS7) == VL_PATH_NEON) {
    VerticalPass<O, true>(s, t, w, h);
    HorizontalPass<O, true>(t, d, w, h);
  } else {
    VerticalPass<O, false>(s, t, w, h);
    HorizontalPass<O, false>(t, d, w, h);
  }
}

// --- direct 7 x 7 -----------------------------------------------------------------------

template <class O>
f32 Direct_C(const typename O::T* c, i32 w) {
  typename O::Sum g[10] = {};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) g[GroupOf(dy, dx)] += c[dy * w + dx];
  f32 s = kW2[0][0] * O::ToF(g[0]);
  for (int k = 1; k < 10; ++k) s = std::fma(kW2[kOrder[k][0]][kOrder[k][1]], O::ToF(g[k]), s);
  return s;
}

inline simde_float32x4_t AddQ(simde_float32x4_t a, const f32* p) { return simde_vaddq_f32(a, simde_vld1q_f32(p)); }
inline simde_uint32x4_t AddQ(simde_uint32x4_t a, const u16* p) { return simde_vaddw_u16(a, simde_vld1_u16(p)); }
inline simde_float32x4_t ToFQ(simde_float32x4_t v) { return v; }
inline simde_float32x4_t ToFQ(simde_uint32x4_t v) { return simde_vcvtq_f32_u32(v); }
template <class T>
struct Acc;
template <>
struct Acc<f32> {
  using V = simde_float32x4_t;
  static V Zero() { return simde_vdupq_n_f32(0.0f); }
};
template <>
struct Acc<u16> {
  using V = simde_uint32x4_t;
  static V Zero() { return simde_vdupq_n_u32(0); }
};

template <class T>
simde_float32x4_t Direct_NEON(const T* c, i32 w) {
  typename Acc<T>::V g[10];
  for (auto& v : g) v = Acc<T>::Zero();
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const int k = GroupOf(dy, dx);
      g[k] = AddQ(g[k], c + dy * w + dx);
    }
  simde_float32x4_t s = simde_vmulq_n_f32(ToFQ(g[0]), kW2[0][0]);
  for (int k = 1; k < 10; ++k) s = FmaQ(s, kW2[kOrder[k][0]][kOrder[k][1]], ToFQ(g[k]));
  return s;
}

template <class O>
void Direct(const typename O::T* s, typename O::T* d, i32 w, i32 h) {
  using T = typename O::T;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_GAUSS7) == VL_PATH_NEON;
  for (i32 y = 0; y < h; ++y) {
    const T* r = s + static_cast<size_t>(y) * w;
    T* out = d + static_cast<size_t>(y) * w;
    if (y < 3 || y >= h - 3) {
      std::memcpy(out, r, sizeof(T) * w);
      continue;
    }
    for (i32 x = 0; x < 3; ++x) {
      out[x] = r[x];
      out[w - 1 - x] = r[w - 1 - x];
    }
    i32 x = 3;
    if (neon)
      for (; x + 4 <= w - 3; x += 4) Store4(out + x, Direct_NEON(r + x, w));
    for (; x < w - 3; ++x) out[x] = O::Out(Direct_C<O>(r + x, w));
  }
}

}  // namespace

extern "C" {

i32 ImgPrim_Gauss7F32(const f32* src, f32* dst, f32* tmp, i32 width, i32 height) {
  if (!src || !dst || !tmp) return IMGPRIM_ERR_NULL;
  if (width < 6 || height < 6) return IMGPRIM_ERR_UNSUPPORTED;
  Separable<F32Ops>(src, dst, tmp, width, height);
  return IMGPRIM_OK;
}

i32 ImgPrim_Gauss7U16(const u16* src, u16* dst, u16* tmp, i32 width, i32 height) {
  if (!src || !dst || !tmp) return IMGPRIM_ERR_NULL;
  if (width < 6 || height < 6) return IMGPRIM_ERR_UNSUPPORTED;
  Separable<U16Ops>(src, dst, tmp, width, height);
  return IMGPRIM_OK;
}

i32 ImgPrim_Gauss7x7F32(const f32* src, f32* dst, i32 width, i32 height) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 6 || height < 6) return IMGPRIM_ERR_UNSUPPORTED;
  Direct<F32Ops>(src, dst, width, height);
  return IMGPRIM_OK;
}

i32 ImgPrim_Gauss7x7U16(const u16* src, u16* dst, i32 width, i32 height) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 6 || height < 6) return IMGPRIM_ERR_UNSUPPORTED;
  Direct<U16Ops>(src, dst, width, height);
  return IMGPRIM_OK;
}

}  // extern "C"
