// Weight-map overlays, the dominant-weight boost and the ten-bit average.
#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

inline u8 Dbl(i32 v) { return (u8)(v < 128 ? 2 * v : 255); }

// Index of the largest of (a, b, c), ties going to a, then b.
inline int Dominant(i32 a, i32 b, i32 c) {
  const i32 m = a > b ? (a > c ? a : c) : (b > c ? b : c);
  if (a == m) return 0;
  if (b == m) return 1;
  return 2;
}

}  // namespace

i32 HdrWeight_Upsample4x(const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW,
                         i32 dstH, i32 dstPitch) {
  for (i32 y = 0; y < dstH; ++y) {
    const i32 y0 = y >> 2, fy = y & 3;
    const i32 y1 = y0 + 1 < srcH ? y0 + 1 : srcH - 1;
    const u8* r0 = src + (i64)y0 * srcPitch;
    const u8* r1 = src + (i64)y1 * srcPitch;
    u8* d = dst + (i64)y * dstPitch;
    for (i32 x = 0; x < dstW; ++x) {
      const i32 x0 = x >> 2, fx = x & 3;
      const i32 x1 = x0 + 1 < srcW ? x0 + 1 : srcW - 1;
      d[x] = (u8)(((r1[x1] * fx + r1[x0] * (4 - fx)) * fy +
                   (r0[x1] * fx + r0[x0] * (4 - fx)) * (4 - fy) + 4) >>
                  4);
    }
  }
  return 0;
}

i32 HdrWeight_BoostDominant(MemHandle mem, u8* w0, u8* w1, u8* w2, i32 width, i32 height,
                            i32 pitch, const u8* s0, const u8* s1, const u8* s2, i32 sPitch) {
  (void)mem;
  for (i32 y = 0; y < height; ++y) {
    u8* p0 = w0 + (i64)y * pitch;
    u8* p1 = w1 + (i64)y * pitch;
    u8* p2 = w2 + (i64)y * pitch;
    const i64 so = (i64)y * sPitch;
    for (i32 x = 0; x < width; ++x) {
      // Weight map 1 pairs with secondary map 2 and weight map 2 with map 1.
      const i32 a = s0[so + x], b = s2[so + x], c = s1[so + x];
      if (a + b + c == 0) continue;
      switch (Dominant(a, b, c)) {
        case 0: {
          const i32 v = p0[x] + 2 * a;
          p0[x] = (u8)(v > 255 ? 255 : v);
          p1[x] = (u8)(b >> 1);
          p2[x] = (u8)(c >> 1);
          break;
        }
        case 1: {
          const i32 v = p1[x] + 2 * b;
          p0[x] = (u8)(a >> 1);
          p1[x] = (u8)(v > 255 ? 255 : v);
          p2[x] = (u8)(c >> 1);
          break;
        }
        default: {
          const i32 v = p2[x] + 2 * c;
          p0[x] = (u8)(a >> 1);
          p1[x] = (u8)(b >> 1);
          p2[x] = (u8)(v > 255 ? 255 : v);
          break;
        }
      }
    }
  }
  return 0;
}

void HdrFront_Average3To10Bit(MemHandle mem, const u8* img0, const u8* img1, const u8* img2,
                              u8* hi, u8* lo, i32 width, i32 height, i32 pitch, const u8* w0,
                              const u8* w1, const u8* w2, i32 weightPitch) {
  (void)mem;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    const i64 wo = (i64)y * weightPitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 p = w0[wo + x], q = w1[wo + x], r = w2[wo + x];
      const i32 W = p + q + r;
      i32 v;
      if (W == 0) {
        v = 4 * img2[o + x];
      } else {
        v = (W + 8 * (p * img0[o + x] + q * img1[o + x] + r * img2[o + x])) / (2 * W);
      }
      hi[o + x] = (u8)(v >> 8);
      lo[o + x] = (u8)(v & 255);
    }
  }
}

namespace {

// The dominant rule over enlarged quarter maps, then the mask overlay (mask
// byte k: above 32 gives (0, 0, 128), 1..32 gives ((32 - k) * 4, 0, k * 4)).
i32 DominantRule(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width, i32 height, i32 pitch,
                 const u8* q0, const u8* q1, const u8* q2, const ImageFrame* mask, i32 qW,
                 i32 qH, i32 qPitch) {
  const size_t plane = (size_t)pitch * (size_t)height;
  u8* block = static_cast<u8*>(MMemAlloc(mem, 3 * plane));
  if (!block) return HDR_BLEND_ERR_MEMORY;
  u8* u0 = block;
  u8* u1 = block + plane;
  u8* u2 = block + 2 * plane;
  HdrWeight_Upsample4x(q0, u0, qW, qH, qPitch, width, height, pitch);
  HdrWeight_Upsample4x(q1, u1, qW, qH, qPitch, width, height, pitch);
  HdrWeight_Upsample4x(q2, u2, qW, qH, qPitch, width, height, pitch);
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    const u8* mrow = mask ? mask->pu8Plane[0] + o : nullptr;
    for (i32 x = 0; x < width; ++x) {
      // Output 1 pairs with map 2 and output 2 with map 1.
      const i32 a = u0[o + x], b = u2[o + x], c = u1[o + x];
      if (a + b + c != 0) {
        switch (Dominant(a, b, c)) {
          case 0:
            out0[o + x] = Dbl(a);
            out1[o + x] = (u8)(b >> 1);
            out2[o + x] = (u8)(c >> 1);
            break;
          case 1:
            out0[o + x] = (u8)(a >> 1);
            out1[o + x] = Dbl(b);
            out2[o + x] = (u8)(c >> 1);
            break;
          default:
            out0[o + x] = (u8)(a >> 1);
            out1[o + x] = (u8)(b >> 1);
            out2[o + x] = Dbl(c);
            break;
        }
      }
      if (mrow) {
        const i32 k = mrow[x];
        if (k > 32) {
          out0[o + x] = 0;
          out1[o + x] = 0;
          out2[o + x] = 128;
        } else if (k >= 1) {
          out0[o + x] = (u8)((32 - k) * 4);
          out1[o + x] = 0;
          out2[o + x] = (u8)(k * 4);
        }
      }
    }
  }
  MMemFree(mem, block);
  return 0;
}

}  // namespace

i32 HdrWeight_DominantFromQuarter(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width,
                                  i32 height, i32 pitch, const u8* q0, const u8* q1,
                                  const u8* q2, i32 qW, i32 qH, i32 qPitch) {
  return DominantRule(mem, out0, out1, out2, width, height, pitch, q0, q1, q2, nullptr, qW, qH,
                      qPitch);
}

i32 HdrWeight_DominantWithMask(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width,
                               i32 height, i32 pitch, const u8* q0, const u8* q1, const u8* q2,
                               const ImageFrame* mask, i32 qW, i32 qH, i32 qPitch) {
  if (!mask) return 0;
  return DominantRule(mem, out0, out1, out2, width, height, pitch, q0, q1, q2, mask, qW, qH,
                      qPitch);
}

i32 HdrWeight_UpsampleQuarter3(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width,
                               i32 height, i32 pitch, const u8* q0, const u8* q1, const u8* q2,
                               i32 qW, i32 qH, i32 qPitch) {
  (void)mem;
  HdrWeight_Upsample4x(q0, out0, qW, qH, qPitch, width, height, pitch);
  HdrWeight_Upsample4x(q1, out1, qW, qH, qPitch, width, height, pitch);
  HdrWeight_Upsample4x(q2, out2, qW, qH, qPitch, width, height, pitch);
  return 0;
}
