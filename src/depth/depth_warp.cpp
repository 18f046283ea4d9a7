#include "depth/depth_warp.h"

#include <cmath>
#include <cstring>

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

inline u8 Interp12(i32 a, i32 b, i32 c0, i32 d, i32 fx, i32 fy) {
  const i64 T = static_cast<i64>(a) * 4096 + static_cast<i64>(b - a) * fx;
  const i64 B = static_cast<i64>(c0) * 4096 + static_cast<i64>(d - c0) * fx;
  return static_cast<u8>((T + (((B - T) * fy) >> 12)) >> 12);
}

inline i32 FloorI(f32 v) {
  const f32 f = std::floor(v);
  if (!(f > -kI32Limit)) return -2147483520;
  if (!(f < kI32Limit)) return 2147483520;
  return static_cast<i32>(f);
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
  for (i32 y = 0; y < dstSize.iHeight; ++y) {
    const f32 Y = static_cast<f32>(y - oy);
    f32 u = h[2] + (h[0] * X0 + h[1] * Y);
    f32 v = h[5] + (h[3] * X0 + h[4] * Y);
    f32 z = h[8] + (h[6] * X0 + h[7] * Y);
    u8* out = dst + static_cast<size_t>(y) * dstPitch;
    if (fixedForm) {
      f32 s = 0.0f;
      bool rowOk = affine && Reciprocal(z, &s);
      for (i32 x = 0; x < dstSize.iWidth; ++x, u += h[0], v += h[3]) {
        u8* o = out + static_cast<size_t>(x) * c;
        bool ok = affine ? rowOk : Reciprocal(z, &s);
        if (!affine) z += h[6];
        i32 U = 0, V = 0;
        ok = ok && FixedPos(u, v, s, &U, &V);
        i32 xi = U >> 12, yi = V >> 12;
        const i32 fx = U & 4095, fy = V & 4095;
        if (ok && c == 1) {
          if (xi < 1) xi = 1;
          if (xi >= sw - 1) xi = sw - 2;
          if (yi < 1) yi = 1;
          if (yi >= sh - 1) yi = sh - 2;
          ok = xi >= 0 && yi >= 0;
        } else if (ok) {
          ok = !(yi >= sh - 1 || xi >= sw - 1 || U < 0 || V < 0);
        }
        if (!ok) {
          if (fill) std::memcpy(o, fill, static_cast<size_t>(c));
          continue;
        }
        const u8* r0 = src + static_cast<size_t>(yi) * srcPitch + static_cast<size_t>(xi) * c;
        const u8* r1 = r0 + srcPitch;
        for (i32 k = 0; k < c; ++k) o[k] = Interp12(r0[k], r0[c + k], r1[k], r1[c + k], fx, fy);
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
