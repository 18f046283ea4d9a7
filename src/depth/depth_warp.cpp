#include "depth/depth_warp.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/simd_switch.h"

namespace {

constexpr f32 kI32Limit = 2147483520.0f;  // the largest float below 2^31

// Fixed-point position of one pixel: false when it has no reciprocal.
inline bool FixedPos(f32 u, f32 v, f32 s, i32* U, i32* V) {
  const f32 pu = u * s, pv = v * s;
  if (!(std::fabs(pu) <= kI32Limit) || !(std::fabs(pv) <= kI32Limit)) {
    // Far outside: saturate so that clamping takes the border and the
    // bounds tests reject it; a NaN has no position.
    if (pu != pu || pv != pv) return false;
    *U = pu > kI32Limit ? 2147483520 : (pu < -kI32Limit ? -2147483520 : static_cast<i32>(pu));
    *V = pv > kI32Limit ? 2147483520 : (pv < -kI32Limit ? -2147483520 : static_cast<i32>(pv));
    return true;
  }
  *U = static_cast<i32>(pu);
  *V = static_cast<i32>(pv);
  return true;
}

// s = trunc(4096 / z) as float; false for z = 0 or a reciprocal outside i32.
inline bool Reciprocal(f32 z, f32* s) {
  if (z == 0.0f) return false;
  const f32 q = 4096.0f / z;
  if (!(std::fabs(q) <= kI32Limit)) return false;
  *s = static_cast<f32>(static_cast<i32>(q));
  return true;
}

// (T + floor((B - T) fy / 4096)) >> 12 in 32 bits: with B - T = 4096 q + r
// (0 <= r < 4096) the floor is q fy + (r fy >> 12).
inline u8 Interp12(i32 a, i32 b, i32 c0, i32 d, i32 fx, i32 fy) {
  const i32 T = a * 4096 + (b - a) * fx;
  const i32 D = c0 * 4096 + (d - c0) * fx - T;
  return static_cast<u8>((T + (D >> 12) * fy + (((D & 4095) * fy) >> 12)) >> 12);
}

inline i32 FloorI(f32 v) {
  const f32 f = std::floor(v);
  if (!(f > -kI32Limit)) return -2147483520;
  if (!(f < kI32Limit)) return 2147483520;
  return static_cast<i32>(f);
}

}  // namespace

namespace {

constexpr i32 kChunk = 64;

// The mapped positions of a run of pixels, accumulated along the row.
struct Run {
  f32 u[kChunk], v[kChunk], z[kChunk];
  i32 n;
};

struct FixedRow {
  const u8* src;
  i32 pitch, sw, sh, c;
  bool affine;
  f32 rowS;  // the row's reciprocal (affine rows)
  bool rowOk;
  const u8* fill;
};

// One pixel of the 1- and 3-byte forms.
inline void FixedPixel(const FixedRow& r, f32 u, f32 v, f32 z, u8* o) {
  f32 s = r.rowS;
  bool ok = r.affine ? r.rowOk : Reciprocal(z, &s);
  i32 U = 0, V = 0;
  ok = ok && FixedPos(u, v, s, &U, &V);
  i32 xi = U >> 12, yi = V >> 12;
  const i32 fx = U & 4095, fy = V & 4095;
  if (ok && r.c == 1) {
    if (xi < 1) xi = 1;
    if (xi >= r.sw - 1) xi = r.sw - 2;
    if (yi < 1) yi = 1;
    if (yi >= r.sh - 1) yi = r.sh - 2;
    ok = xi >= 0 && yi >= 0;
  } else if (ok) {
    ok = !(yi >= r.sh - 1 || xi >= r.sw - 1 || U < 0 || V < 0);
  }
  if (!ok) {
    if (r.fill) std::memcpy(o, r.fill, static_cast<size_t>(r.c));
    return;
  }
  const u8* r0 = r.src + static_cast<size_t>(yi) * r.pitch + static_cast<size_t>(xi) * r.c;
  const u8* r1 = r0 + r.pitch;
  for (i32 k = 0; k < r.c; ++k) o[k] = Interp12(r0[k], r0[r.c + k], r1[k], r1[r.c + k], fx, fy);
}

void FixedRun_C(const FixedRow& r, const Run& run, u8* out) {
  for (i32 i = 0; i < run.n; ++i) FixedPixel(r, run.u[i], run.v[i], run.z[i], out + static_cast<size_t>(i) * r.c);
}

// The 1-byte form four pixels at a time: reciprocals, positions, clamps and
// the 12-bit interpolation in vector registers, the four samples of each
// pixel gathered one by one. A group with a position the scalar rule would
// saturate or refuse takes the scalar rule.
void FixedRun_NEON(const FixedRow& r, const Run& run, u8* out) {
  if (r.c != 1 || r.sw < 2 || r.sh < 2) {
    FixedRun_C(r, run, out);
    return;
  }
  const simde_float32x4_t lim = simde_vdupq_n_f32(kI32Limit);
  const simde_int32x4_t one = simde_vdupq_n_s32(1), xmax = simde_vdupq_n_s32(r.sw - 2), ymax = simde_vdupq_n_s32(r.sh - 2);
  const simde_int32x4_t m4095 = simde_vdupq_n_s32(4095);
  i32 i = 0;
  for (; i + 4 <= run.n; i += 4) {
    simde_float32x4_t s;
    if (r.affine) {
      if (!r.rowOk) break;
      s = simde_vdupq_n_f32(r.rowS);
    } else {
      // Four exact divisions (NEON has no 32-bit vector division on every
      // target; the compiler vectorises this where it can).
      f32 qs[4];
      for (i32 k = 0; k < 4; ++k) qs[k] = 4096.0f / run.z[i + k];
      const simde_float32x4_t q = simde_vld1q_f32(qs);
      // z = 0 gives an infinite (or NaN) q: not below the limit.
      const simde_uint32x4_t good = simde_vcleq_f32(simde_vabsq_f32(q), lim);
      if (simde_vminvq_u32(good) == 0) {
        for (i32 k = 0; k < 4; ++k) FixedPixel(r, run.u[i + k], run.v[i + k], run.z[i + k], out + i + k);
        continue;
      }
      s = simde_vcvtq_f32_s32(simde_vcvtq_s32_f32(q));
    }
    const simde_float32x4_t pu = simde_vmulq_f32(simde_vld1q_f32(run.u + i), s);
    const simde_float32x4_t pv = simde_vmulq_f32(simde_vld1q_f32(run.v + i), s);
    const simde_uint32x4_t inside =
        simde_vandq_u32(simde_vcleq_f32(simde_vabsq_f32(pu), lim), simde_vcleq_f32(simde_vabsq_f32(pv), lim));
    if (simde_vminvq_u32(inside) == 0) {
      for (i32 k = 0; k < 4; ++k) FixedPixel(r, run.u[i + k], run.v[i + k], run.z[i + k], out + i + k);
      continue;
    }
    const simde_int32x4_t U = simde_vcvtq_s32_f32(pu), V = simde_vcvtq_s32_f32(pv);
    const simde_int32x4_t fx = simde_vandq_s32(U, m4095), fy = simde_vandq_s32(V, m4095);
    const simde_int32x4_t xi = simde_vminq_s32(simde_vmaxq_s32(simde_vshrq_n_s32(U, 12), one), xmax);
    const simde_int32x4_t yi = simde_vminq_s32(simde_vmaxq_s32(simde_vshrq_n_s32(V, 12), one), ymax);
    i32 xs[4], ys[4];
    simde_vst1q_s32(xs, xi);
    simde_vst1q_s32(ys, yi);
    i32 a[4], b[4], c0[4], d[4];
    for (i32 k = 0; k < 4; ++k) {
      const u8* p0 = r.src + static_cast<size_t>(ys[k]) * r.pitch + xs[k];
      a[k] = p0[0];
      b[k] = p0[1];
      c0[k] = p0[r.pitch];
      d[k] = p0[r.pitch + 1];
    }
    const simde_int32x4_t va = simde_vld1q_s32(a), vb = simde_vld1q_s32(b), vc = simde_vld1q_s32(c0),
                          vd = simde_vld1q_s32(d);
    const simde_int32x4_t T = simde_vaddq_s32(simde_vshlq_n_s32(va, 12), simde_vmulq_s32(simde_vsubq_s32(vb, va), fx));
    const simde_int32x4_t D =
        simde_vsubq_s32(simde_vaddq_s32(simde_vshlq_n_s32(vc, 12), simde_vmulq_s32(simde_vsubq_s32(vd, vc), fx)), T);
    const simde_int32x4_t q = simde_vshrq_n_s32(D, 12), rem = simde_vandq_s32(D, m4095);
    const simde_int32x4_t val = simde_vshrq_n_s32(
        simde_vaddq_s32(simde_vaddq_s32(T, simde_vmulq_s32(q, fy)), simde_vshrq_n_s32(simde_vmulq_s32(rem, fy), 12)), 12);
    i32 o[4];
    simde_vst1q_s32(o, val);
    for (i32 k = 0; k < 4; ++k) out[i + k] = static_cast<u8>(o[k]);
  }
  for (; i < run.n; ++i) FixedPixel(r, run.u[i], run.v[i], run.z[i], out + i);
}

}  // namespace

void Warp_Homography(const u8* src, i32 srcPitch, WarpSize srcSize, u8* dst, i32 dstPitch, WarpSize dstSize,
                     const f64 Hd[9], i32 c, i32 ox, i32 oy, const u8* fill) {
  f32 h[9];
  for (int k = 0; k < 9; ++k) h[k] = static_cast<f32>(Hd[k]);
  if (c < 1) return;
  const i32 sw = srcSize.iWidth, sh = srcSize.iHeight;
  const bool fixedForm = c == 1 || c == 3;
  const bool affine = std::fabs(h[6]) < 1e-7f;
  const f32 X0 = static_cast<f32>(-ox);
  const auto fixedRun = VlSimd_Pick(VL_K_DEPTH_WARP_GREY, FixedRun_C, FixedRun_NEON);
  for (i32 y = 0; y < dstSize.iHeight; ++y) {
    const f32 Y = static_cast<f32>(y - oy);
    f32 u = h[2] + (h[0] * X0 + h[1] * Y);
    f32 v = h[5] + (h[3] * X0 + h[4] * Y);
    f32 z = h[8] + (h[6] * X0 + h[7] * Y);
    u8* out = dst + static_cast<size_t>(y) * dstPitch;
    if (fixedForm) {
      FixedRow row{src, srcPitch, sw, sh, c, affine, 0.0f, false, fill};
      row.rowOk = affine && Reciprocal(z, &row.rowS);
      Run run;
      for (i32 x0 = 0; x0 < dstSize.iWidth; x0 += kChunk) {
        run.n = dstSize.iWidth - x0 < kChunk ? dstSize.iWidth - x0 : kChunk;
        for (i32 i = 0; i < run.n; ++i, u += h[0], v += h[3]) {
          run.u[i] = u;
          run.v[i] = v;
          run.z[i] = z;
          if (!affine) z += h[6];
        }
        fixedRun(row, run, out + static_cast<size_t>(x0) * c);
      }
      continue;
    }
    for (i32 x = 0; x < dstSize.iWidth; ++x, u += h[0], v += h[3], z += h[6]) {
      u8* o = out + static_cast<size_t>(x) * c;
      const f32 r = 1.0f / z, xf = u * r, yf = v * r;
      const i32 xi = FloorI(xf), yi = FloorI(yf);
      if (xf != xf || yf != yf || static_cast<u32>(yi) >= static_cast<u32>(sh - 1) ||
          static_cast<u32>(xi) >= static_cast<u32>(sw - 1)) {
        if (fill) std::memcpy(o, fill, static_cast<size_t>(c));
        continue;
      }
      const f32 fx = xf - static_cast<f32>(xi), fy = yf - static_cast<f32>(yi);
      const u8* r0 = src + static_cast<size_t>(yi) * srcPitch + static_cast<size_t>(xi) * c;
      const u8* r1 = r0 + srcPitch;
      for (i32 k = 0; k < c; ++k) {
        const f32 T = r0[k] + fx * static_cast<f32>(r0[c + k] - r0[k]);
        const f32 B = r1[k] + fx * static_cast<f32>(r1[c + k] - r1[k]);
        o[k] = static_cast<u8>(static_cast<i32>(static_cast<f64>(T + fy * (B - T)) + 0.5));
      }
    }
  }
}
