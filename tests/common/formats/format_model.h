// A model of the pixel-format layouts, written from the layout table: reads
// the samples of any pixel of an image, and the colour equation sets, for
// checking conversion kernels against what they must produce.
#ifndef VORLUNE_TESTS_COMMON_FORMATS_FORMAT_MODEL_H
#define VORLUNE_TESTS_COMMON_FORMATS_FORMAT_MODEL_H

#include <cmath>
#include <cstddef>

#include "platform/vl_types.h"

namespace fmtmodel {

inline int Clamp8(long v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// r counts rows of plane p itself, so callers divide y by the chroma step first. The row is
// widened to ptrdiff_t before the multiplication, which also lets a negative pitch step backwards.
inline const u8* P(const ImageFrame& f, int p, int r) { return f.pu8Plane[p] + static_cast<ptrdiff_t>(r) * f.iPitch[p]; }

inline bool IsYuv(u32 f) { return f == 0x401 || (f >> 8) == 0x5 || (f >> 8) == 0x6 || (f >> 8) == 0x8; }
inline bool IsRgb(u32 f) { return (f >> 8) == 0x2 || (f >> 8) == 0x3 || (f >> 8) == 0x1; }

// Chroma block of a YUV layout, in pixels.
inline void Grid(u32 f, int& bw, int& bh) {
  switch (f) {
    case 0x401: case 0x604: case 0x608: bw = bh = 1; return;
    case 0x501: case 0x502: case 0x503: case 0x504: case 0x603: case 0x803: bw = 2, bh = 1; return;
    case 0x602: bw = 1, bh = 2; return;
    case 0x805: bw = bh = 4; return;
    default: bw = bh = 2; return;  // 0x601, 0x605, 0x801, 0x802
  }
}

struct Yuv {
  int y, u, v;
};

inline Yuv ReadYuv(const ImageFrame& f, int x, int y) {
  Yuv s{};
  switch (f.uPixFmt) {
    case 0x401: {
      const u8* p = P(f, 0, y) + 3 * x;
      return {p[0], p[1], p[2]};
    }
    case 0x501: {
      // Two pixels share four bytes: luma, U, luma, V. For x = 5 the group starts at byte 8, with
      // luma at byte 10, U at 9 and V at 11.
      const u8* p = P(f, 0, y) + 4 * (x / 2);
      return {p[2 * (x & 1)], p[1], p[3]};
    }
    default: break;
  }
  s.y = P(f, 0, y)[x];
  switch (f.uPixFmt) {
    case 0x601: s.u = P(f, 1, y / 2)[x / 2], s.v = P(f, 2, y / 2)[x / 2]; break;
    case 0x605: s.v = P(f, 1, y / 2)[x / 2], s.u = P(f, 2, y / 2)[x / 2]; break;
    case 0x602: s.u = P(f, 1, y / 2)[x], s.v = P(f, 2, y / 2)[x]; break;
    case 0x603: s.u = P(f, 1, y)[x / 2], s.v = P(f, 2, y)[x / 2]; break;
    case 0x604: s.u = P(f, 1, y)[x], s.v = P(f, 2, y)[x]; break;
    case 0x608: s.v = P(f, 1, y)[x], s.u = P(f, 2, y)[x]; break;
    // Dividing before doubling lands on the start of a pair. For x = 5 that is byte 4, so U is
    // byte 4 and V byte 5; 0x802 has them the other way round.
    case 0x801: s.u = P(f, 1, y / 2)[2 * (x / 2)], s.v = P(f, 1, y / 2)[2 * (x / 2) + 1]; break;
    case 0x802: s.v = P(f, 1, y / 2)[2 * (x / 2)], s.u = P(f, 1, y / 2)[2 * (x / 2) + 1]; break;
    case 0x803: s.u = P(f, 1, y)[2 * (x / 2)], s.v = P(f, 1, y)[2 * (x / 2) + 1]; break;
    case 0x805: s.v = P(f, 1, y / 4)[2 * (x / 4)], s.u = P(f, 1, y / 4)[2 * (x / 4) + 1]; break;
    default: break;
  }
  return s;
}

struct Rgb {
  int r, g, b, a;
};

// 24- and 32-bit layouts (a = -1 for 24-bit), and the raw 16-bit word of the
// 5-6-5 layouts in r.
inline Rgb ReadRgb(const ImageFrame& f, int x, int y) {
  const u8* row = P(f, 0, y);
  switch (f.uPixFmt) {
    // The low byte comes first: 0x34 followed by 0x12 gives 0x1234.
    case 0x101: case 0x105: return {row[2 * x] | (row[2 * x + 1] << 8), 0, 0, -1};
    case 0x201: return {row[3 * x + 2], row[3 * x + 1], row[3 * x], -1};
    case 0x204: return {row[3 * x], row[3 * x + 1], row[3 * x + 2], -1};
    case 0x302: return {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]};
    case 0x304: return {row[4 * x + 1], row[4 * x + 2], row[4 * x + 3], row[4 * x]};
    case 0x305: return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    default: return {0, 0, 0, -1};
  }
}

// --- colour equation sets ----------------------------------------------------

enum class ToRgb { k15, kFloat, k5Round, k5Shift };
enum class ToYuv { kFrac15, kInt15, k6, kFloat };

inline Rgb YuvToRgb(ToRgb set, int Y, int U, int V) {
  const long u = U - 128, v = V - 128;
  switch (set) {
    case ToRgb::k15:
      // Fixed point with 15 fraction bits, where 16384 is the half for rounding. Y 100 and v 10
      // give red 3752594 >> 15 = 114.
      return {Clamp8((32768L * Y + 45941 * v + 16384) >> 15), Clamp8((32768L * Y - 11277 * u - 23401 * v + 16384) >> 15),
              Clamp8((32768L * Y + 58065 * u + 16384) >> 15), -1};
    case ToRgb::k5Round:
      return {Clamp8((32L * Y + 45 * v + 16) >> 5), Clamp8((32L * Y - 11 * u - 23 * v + 16) >> 5),
              Clamp8((32L * Y + 57 * u + 16) >> 5), -1};
    case ToRgb::k5Shift:
      // Each product is shifted on its own and rounds down, so results can differ from k5Round.
      // For Y 100 and v -1 red is 100 + (-45 >> 5) = 98 here and 3171 >> 5 = 99 there.
      return {Clamp8(Y + ((45 * v) >> 5)), Clamp8(Y - ((23 * v) >> 5) - ((11 * u) >> 5)), Clamp8(Y + ((57 * u) >> 5)), -1};
    case ToRgb::kFloat:
      return {Clamp8(static_cast<long>(Y + 1.402 * v)), Clamp8(static_cast<long>(Y - 0.714 * v - 0.344 * u)),
              Clamp8(static_cast<long>(Y + 1.772 * u)), -1};
  }
  return {};
}

inline Yuv RgbToYuv(ToYuv set, int R, int G, int B) {
  switch (set) {
    case ToYuv::kFrac15: {
      // S is luma with 15 fraction bits. S >> 8 keeps 7 of them and 128 * B has the same scale, so
      // the colour difference is taken before luma is rounded; kInt15 takes it afterwards.
      const long S = 9798L * R + 19235L * G + 3736L * B;
      const long y = (S + 16384) >> 15;
      return {y > 255 ? 255 : static_cast<int>(y), Clamp8((((((128L * B - (S >> 8)) * 18492) >> 7) + 16384) >> 15) + 128),
              Clamp8((((((128L * R - (S >> 8)) * 23372) >> 7) + 16384) >> 15) + 128)};
    }
    case ToYuv::kInt15: {
      long y = (9798L * R + 19235L * G + 3736L * B + 16384) >> 15;
      if (y > 255) y = 255;
      // Chroma needs the clamp: pure red has y 76, and (179 * 23372 + 16384) >> 15 is 128, so V
      // would reach 256.
      return {static_cast<int>(y), Clamp8(((((B - y) * 18492) + 16384) >> 15) + 128),
              Clamp8(((((R - y) * 23372) + 16384) >> 15) + 128)};
    }
    case ToYuv::k6: {
      // The weights add up to 64, so y stays within 0 to 255 without a clamp, and a grey pixel
      // keeps its value with both chroma samples at 128.
      const int y = (19 * R + 38 * G + 7 * B) >> 6;
      return {y, Clamp8(((9 * (B - y)) >> 4) + 128), Clamp8(((91 * (R - y)) >> 7) + 128)};
    }
    // The cast drops the fraction towards zero before 128 is added, so a difference of -0.5 ends
    // at 128, where rounding down would give 127.
    case ToYuv::kFloat:
      return {Clamp8(static_cast<long>(0.299 * R + 0.587 * G + 0.114 * B)),
              Clamp8(static_cast<long>(-0.1687 * R - 0.3313 * G + 0.5 * B) + 128),
              Clamp8(static_cast<long>(0.5 * R - 0.4187 * G - 0.0813 * B) + 128)};
  }
  return {};
}

}  // namespace fmtmodel

#endif
