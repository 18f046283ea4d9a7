/*
 * Converts frames between pixel formats, either resampled into a small three-byte image or pixel
 * for pixel over a whole image. The resampling path checks the format and each sample position in
 * NetInput_CropConvert, then passes coordinates to SamplePixel, which relies on them being inside
 * the frame. The whole-image converters do no bounds checks, so their callers must supply buffers
 * that fit the stated size. Nothing is allocated and no state is kept between calls.
 */
#include "depth/depth_convert.h"

#include <cmath>
#include <cstring>

namespace {

inline u8 ClampByte(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Truncation toward zero of a float sample position; false when the value
// does not fit an i32 (such a sample lies outside every frame).
inline bool TruncPos(f32 v, i32* out) {
  // Written as a negated test so that NaN fails too. The limits keep the cast within i32, since
  // converting an out-of-range float is undefined; on failure *out is left alone.
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return false;
  *out = static_cast<i32>(v);
  return true;
}

// The range is tested before the cast for the same reason. Fractions are dropped, so 254.9 becomes
// 254.
inline u8 TruncClampD(f64 v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 255.0) return 255;
  return static_cast<u8>(static_cast<i32>(v));
}

inline u8 TruncClampF(f32 v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<u8>(static_cast<i32>(v));
}

// The shared conversion of the two-plane and packed YUV forms: C0 and C1 are
// the first and second chroma byte of a pair.
inline void FloatConvert(i32 y, i32 c0, i32 c1, u8* out) {
  // Chroma 128 is neutral. With y = 100, c0 = 138 and c1 = 128 the output is 117, 93, 100.
  const f64 a = c0 - 128, b = c1 - 128;
  out[0] = TruncClampD(y + 1.732446 * a);
  out[1] = TruncClampD(y - 0.698001 * a - 0.703125 * b);
  out[2] = TruncClampD(y + 1.370705 * b);
}

// The sum is formed in u32, so four bytes cannot overflow; the mean truncates, and 1, 2, 2, 2
// gives 1.
inline u8 Mean4(u32 a, u32 b, u32 c, u32 d) { return static_cast<u8>((a + b + c + d) >> 2); }

// For these formats the sampling grid is laid around the middle of the source. A format in neither
// this list nor the next is rejected.
bool Centred(u32 fmt) {
  return fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_YV12 || fmt == PIXFMT_BGR24 ||
         fmt == PIXFMT_YUV444_PACKED;
}

// For these formats the grid starts at source pixel (0, 0).
bool TopLeft(u32 fmt) {
  return fmt == PIXFMT_I420 || fmt == PIXFMT_YUYV || fmt == PIXFMT_YVYU || fmt == PIXFMT_PACKED422_505 ||
         fmt == PIXFMT_PACKED422_506;
}

// One output pixel from the four samples at rows y, y + hy and columns x,
// x + hx (all inside the frame).
void SamplePixel(const ImageFrame* s, i32 x, i32 y, i32 hx, i32 hy, u8* out) {
  const i32 p0 = s->iPitch[0];
  const u8* r0 = s->pu8Plane[0] + static_cast<size_t>(y) * p0;
  const u8* r1 = s->pu8Plane[0] + static_cast<size_t>(y + hy) * p0;
  const i32 x1 = x + hx;
  switch (s->uPixFmt) {
    case PIXFMT_NV12:
    case PIXFMT_NV21: {
      const i32 Y = Mean4(r0[x], r0[x1], r1[x], r1[x1]);
      // Chroma rows lie one luma pitch apart.
      const u8* c0 = s->pu8Plane[1] + static_cast<size_t>(y / 2) * p0;
      // Halving y and hy separately never goes beyond (y + hy) / 2, so the second chroma row stays
      // within the rows that belong to the frame.
      const u8* c1 = c0 + static_cast<size_t>(hy / 2) * p0;
      // Clearing the low bit finds the first byte of the chroma pair: x = 5 uses bytes 4 and 5.
      const i32 a = x & ~1, b = x1 & ~1;
      FloatConvert(Y, Mean4(c0[a], c0[b], c1[a], c1[b]), Mean4(c0[a + 1], c0[b + 1], c1[a + 1], c1[b + 1]), out);
      return;
    }
    case PIXFMT_YV12:
    case PIXFMT_I420: {
      // No colour matrix is applied here: the output is the luma mean followed by the means of
      // planes 1 and 2.
      out[0] = Mean4(r0[x], r0[x1], r1[x], r1[x1]);
      const i32 a = x / 2, b = x1 / 2;
      for (int k = 1; k <= 2; ++k) {
        const i32 pk = s->iPitch[k];
        const u8* q0 = s->pu8Plane[k] + static_cast<size_t>(y / 2) * pk;
        const u8* q1 = q0 + static_cast<size_t>(hy / 2) * pk;
        const u8 m = Mean4(q0[a], q0[b], q1[a], q1[b]);
        // Adding 128 modulo 256 flips the top bit, so a mean of 128 becomes 0 and 100 becomes 228.
        out[k] = s->uPixFmt == PIXFMT_I420 ? static_cast<u8>(m + 128) : m;
      }
      return;
    }
    case PIXFMT_BGR24:
    case PIXFMT_YUV444_PACKED: {
      u8 m[3];
      for (int k = 0; k < 3; ++k) m[k] = Mean4(r0[3 * x + k], r0[3 * x1 + k], r1[3 * x + k], r1[3 * x1 + k]);
      if (s->uPixFmt == PIXFMT_BGR24) {
        std::memcpy(out, m, 3);
      } else {
        FloatConvert(m[0], m[1], m[2], out);
      }
      return;
    }
    default: {  // packed 4:2:2
      // Four bytes cover two pixels, so x = 5 reads the group at byte 8. Means are taken per byte
      // position, which makes the luma used independent of whether x is odd.
      const i32 a = 4 * (x / 2), b = 4 * (x1 / 2);
      i32 M[4];
      for (int k = 0; k < 4; ++k) M[k] = Mean4(r0[a + k], r0[b + k], r1[a + k], r1[b + k]);
      switch (s->uPixFmt) {
        case PIXFMT_YUYV:
          out[0] = static_cast<u8>(M[2]);
          out[1] = static_cast<u8>(M[1]);
          out[2] = static_cast<u8>(M[3]);
          return;
        case PIXFMT_PACKED422_505:
          out[0] = static_cast<u8>(M[0]);
          out[1] = static_cast<u8>(M[1] + 128);
          out[2] = static_cast<u8>(M[3] + 128);
          return;
        case PIXFMT_PACKED422_506:
          out[0] = static_cast<u8>(M[0]);
          out[1] = static_cast<u8>(M[3] + 128);
          out[2] = static_cast<u8>(M[1] + 128);
          return;
        default: {  // 0x502: 14-bit fixed point
          // 16384 stands for 1.0 and 8192 rounds to nearest. With M[2] = 100, A = 10 and B = 0,
          // out[0] is 1937082 >> 14 = 118.
          const i32 yf = M[2] * 16384 + 8192, A = M[3] - 128, B = M[1] - 128;
          out[0] = ClampByte((yf + 29049 * A) >> 14);
          out[1] = ClampByte((yf - 11698 * B - 5636 * A) >> 14);
          out[2] = ClampByte((yf + 22987 * B) >> 14);
          return;
        }
      }
    }
  }
}

}  // namespace

// The steps are source pixels per output pixel. A source smaller than the destination in either
// direction is refused, and an unsupported format returns before anything is written. Pixels whose
// samples leave the frame come out black.
i32 NetInput_CropConvert(const ImageFrame* src, ImageFrame* dst, f32 stepX, f32 stepY) {
  if (!src || !dst) return VL_BAD_ARG;
  const i32 sw = src->iWidth, sh = src->iHeight, dw = dst->iWidth, dh = dst->iHeight;
  if (sw < dw || sh < dh) return VL_BAD_ARG;
  const u32 fmt = src->uPixFmt;
  const bool centred = Centred(fmt);
  if (!centred && !TopLeft(fmt)) return VL_UNSUPPORTED;
  if (dh < 1 || dw < 1) return VL_OK;
  i32 hx = 0, hy = 0;
  // Half a step separates the paired samples: step 2 averages neighbouring pixels, while step 1
  // gives offset 0 and reads one pixel four times.
  if (!TruncPos(stepX * 0.5f, &hx) || !TruncPos(stepY * 0.5f, &hy) || hx < 0 || hy < 0) {
    hx = hy = -1;  // every pixel lies outside
  }
  for (i32 r = 0; r < dh; ++r) {
    u8* row = dst->pu8Plane[0] + static_cast<size_t>(r) * dst->iPitch[0];
    for (i32 c = 0; c < dw; ++c) {
      u8* out = row + 3 * static_cast<size_t>(c);
      i32 x = 0, y = 0;
      bool ok;
      if (centred) {
        // With sw = 100, dw = 10 and stepX = 2, column 0 samples x = 40 and column 9 samples x =
        // 58.
        ok = TruncPos(static_cast<f32>(sh / 2) + static_cast<f32>(r - dh / 2) * stepY, &y) &&
             TruncPos(static_cast<f32>(sw / 2) + static_cast<f32>(c - dw / 2) * stepX, &x);
      } else {
        // The same numbers give x = 0 to 18 here.
        ok = TruncPos(static_cast<f32>(r) * stepY, &y) && TruncPos(static_cast<f32>(c) * stepX, &x);
      }
      // The top-left formats get the same bounds test as the centred ones:
      // a sample outside the frame is never read.
      ok = ok && hx >= 0 && x >= 0 && y >= 0 && static_cast<i64>(x) + hx < sw && static_cast<i64>(y) + hy < sh;
      if (!ok) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      SamplePixel(src, x, y, hx, hy, out);
    }
  }
  return VL_OK;
}

// Expects luma that starts at 16 and chroma pairs with V first. Darker luma is raised to 16, and
// neutral luma 235 gives 254 because the result is truncated.
void ColorConvert_Nv21ToBgrPlanes(const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch, u8* dst,
                                  i32 dstPitch, i32 width, i32 height) {
  for (i32 y = 0; y < height; ++y) {
    const u8* l = luma + static_cast<size_t>(y) * lumaPitch;
    const u8* c = chroma + static_cast<size_t>(y / 2) * chromaPitch;
    u8* o = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 x = 0; x < width; ++x) {
      // Two neighbouring pixels share one pair, so for an odd width each chroma row must still
      // hold a complete last pair.
      const i32 a = x & ~1;
      const f32 V = static_cast<f32>(c[a] - 128), U = static_cast<f32>(c[a + 1] - 128);
      const i32 Y = l[x] < 16 ? 16 : l[x];
      const f32 yy = static_cast<f32>(Y - 16) * 1.164f;
      o[3 * x + 0] = TruncClampF(yy + 2.018f * U);
      o[3 * x + 1] = TruncClampF(yy - 0.813f * V - 0.391f * U);
      o[3 * x + 2] = TruncClampF(yy + 1.596f * V);
    }
  }
}

// Needs a tightly packed source, with the chroma directly after width * height luma bytes; output
// rows are packed as well.
void ColorConvert_Nv21ToBgr(const u8* src, u8* dst, i32 width, i32 height) {
  ColorConvert_Nv21ToBgrPlanes(src, width, src + static_cast<size_t>(width) * height, width, dst, 3 * width, width,
                               height);
}

// Reads bytes as B, G, R whatever the format field says, and writes packed rows of 3 * w floats.
void ColorConvert_BgrToLuv(const ImageFrame* src, f32* out) {
  const i32 w = src->iWidth, h = src->iHeight;
  for (i32 y = 0; y < h; ++y) {
    const u8* p = src->pu8Plane[0] + static_cast<size_t>(y) * src->iPitch[0];
    f32* o = out + static_cast<size_t>(y) * 3 * w;
    for (i32 x = 0; x < w; ++x) {
      const f32 B = p[3 * x], G = p[3 * x + 1], R = p[3 * x + 2];
      const f32 X = 0.1804f * B + 0.3576f * G + 0.4125f * R;
      const f32 Y = 0.0721f * B + 0.7154f * G + 0.2125f * R;
      const f32 Z = 0.9502f * B + 0.1192f * G + 0.0193f * R;
      const f32 t = Y / 255.0f;
      f32 L;
      // The cube root serves brighter values and the line very dark ones; both give L of about 8
      // at the threshold. White reaches about 100.
      if (t > 0.008856f)
        L = 116.0f * static_cast<f32>(std::pow(static_cast<f64>(t), 0.3333333432674408)) - 16.0f;
      else
        L = 903.3f * t;
      const f32 d = X + 15.0f * Y + 3.0f * Z;
      f32 u = 0.0f, v = 0.0f;
      // A black pixel has d = 0; skipping the division leaves u and v at 0 instead of NaN.
      if (d != 0.0f) {
        u = 13.0f * L * (4.0f * X / d - 0.19784978f);
        v = 13.0f * L * (9.0f * Y / d - 0.46834508f);
      }
      o[3 * x] = L;
      o[3 * x + 1] = u;
      o[3 * x + 2] = v;
    }
  }
}

void ColorConvert_ToGray(const ImageFrame* src, u8* grey) {
  const i32 w = src->iWidth, h = src->iHeight;
  const u32 fmt = src->uPixFmt;
  if (fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_GRAY8) {
    std::memcpy(grey, src->pu8Plane[0], static_cast<size_t>(w) * h);
    return;
  }
  // Any other format returns with the output untouched.
  if (fmt != PIXFMT_BGR24 && fmt != PIXFMT_RGB24 && fmt != PIXFMT_YUV444_PACKED) return;
  const int bi = fmt == PIXFMT_RGB24 ? 2 : 0, ri = 2 - bi;
  for (i32 y = 0; y < h; ++y) {
    const u8* p = src->pu8Plane[0] + static_cast<size_t>(y) * src->iPitch[0];
    u8* o = grey + static_cast<size_t>(y) * w;
    for (i32 x = 0; x < w; ++x) {
      // The three weights add up to 2^20, so white stays 255, and the largest sum fits in u32.
      const u8* q = p + 3 * x;
      if (fmt == PIXFMT_YUV444_PACKED)
        o[x] = q[0];
      else
        o[x] = static_cast<u8>((119538u * q[bi] + 615514u * q[1] + 313524u * q[ri] + (1u << 19)) >> 20);
    }
  }
}

// A grey source fills only yp; crp and cbp keep their old contents.
void ColorConvert_ToYCrCbPlanes(const ImageFrame* src, u8* yp, u8* crp, u8* cbp) {
  const i32 w = src->iWidth, h = src->iHeight;
  const u32 fmt = src->uPixFmt;
  if (fmt == PIXFMT_GRAY8) {
    for (i32 y = 0; y < h; ++y)
      std::memcpy(yp + static_cast<size_t>(y) * w, src->pu8Plane[0] + static_cast<size_t>(y) * src->iPitch[0],
                  static_cast<size_t>(w));
    return;
  }
  if (fmt != PIXFMT_BGR24 && fmt != PIXFMT_RGB24 && fmt != PIXFMT_YUV444_PACKED) return;
  const int bi = fmt == PIXFMT_RGB24 ? 2 : 0, ri = 2 - bi;
  for (i32 y = 0; y < h; ++y) {
    const u8* p = src->pu8Plane[0] + static_cast<size_t>(y) * src->iPitch[0];
    const size_t o = static_cast<size_t>(y) * w;
    for (i32 x = 0; x < w; ++x) {
      const u8* q = p + 3 * x;
      if (fmt == PIXFMT_YUV444_PACKED) {
        yp[o + x] = crp[o + x] = cbp[o + x] = q[0];
        continue;
      }
      const i32 B = q[bi], G = q[1], R = q[ri];
      // These weights add up to 16384, so Y cannot leave 0..255 and needs no clamp.
      const i32 Y = (9617 * G + 1868 * B + 4899 * R + 8192) >> 14;
      yp[o + x] = static_cast<u8>(Y);
      // The clamp matters for saturated colours: pure red has Y = 76, and its crp value would be
      // 128 + 128 = 256, stored as 255.
      crp[o + x] = ClampByte((((R - Y) * 11682 + 8192) >> 14) + 128);
      cbp[o + x] = ClampByte((((B - Y) * 9241 + 8192) >> 14) + 128);
    }
  }
}
