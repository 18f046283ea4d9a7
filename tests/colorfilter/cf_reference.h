// References for the colour filter tests, written from the filter's rules on
// the 17 x 17 x 17 source tables (never the expanded table), and frame helpers.
#ifndef VORLUNE_TESTS_COLORFILTER_CF_REFERENCE_H
#define VORLUNE_TESTS_COLORFILTER_CF_REFERENCE_H

#include <cstring>
#include <vector>

#include "colorfilter/colorfilter.h"
#include "support/fixtures.h"

namespace cftest {

inline int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Q14 full-range BT.601, each component on its own.
inline void Rgb(int y, int cb, int cr, int& r, int& g, int& b) {
  r = Clamp8((16384 * y + 22987 * (cr - 128) + 8192) >> 14);
  g = Clamp8((16384 * y - 5636 * (cb - 128) - 11698 * (cr - 128) + 8192) >> 14);
  b = Clamp8((16384 * y + 29049 * (cb - 128) + 8192) >> 14);
}

inline int Entry(const u8* style, int b, int g, int r, int c) { return style[((b * 17 + g) * 17 + r) * 3 + c]; }

// Target of (r, g, b): red, then green, then blue interpolated in sixteenths,
// each step truncated.
inline void Target(const u8* style, int r, int g, int b, int t[3]) {
  const int g0 = g >> 4, fg = g & 15, r0 = r >> 4, fr = r & 15, b0 = b >> 4, fb = b & 15;
  for (int c = 0; c < 3; ++c) {
    int plane[2];
    for (int k = 0; k < 2; ++k) {
      const int top = ((16 - fr) * Entry(style, b0 + k, g0, r0, c) + fr * Entry(style, b0 + k, g0, r0 + 1, c)) >> 4;
      const int bot =
          ((16 - fr) * Entry(style, b0 + k, g0 + 1, r0, c) + fr * Entry(style, b0 + k, g0 + 1, r0 + 1, c)) >> 4;
      plane[k] = ((16 - fg) * top + fg * bot) >> 4;
    }
    t[c] = (fb * plane[1] + (16 - fb) * plane[0]) >> 4;
  }
}

// Exact trilinear interpolation of the source table at (r, g, b) / 16.
inline double Trilinear(const u8* style, int r, int g, int b, int c) {
  const int r0 = r >> 4, g0 = g >> 4, b0 = b >> 4;
  const double fr = (r & 15) / 16.0, fg = (g & 15) / 16.0, fb = (b & 15) / 16.0;
  double v = 0;
  for (int k = 0; k < 8; ++k) {
    const int dr = k & 1, dg = (k >> 1) & 1, db = k >> 2;
    const double w = (dr ? fr : 1 - fr) * (dg ? fg : 1 - fg) * (db ? fb : 1 - fb);
    v += w * Entry(style, b0 + db, g0 + dg, r0 + dr, c);
  }
  return v;
}

struct Frame {
  vltest::OwnedFrame o;
  ImageFrame& f() { return o.frame; }
  u8& Y(int x, int y) { return o.frame.pu8Plane[0][static_cast<size_t>(y) * o.frame.iPitch[0] + x]; }
  u8& C(int bx, int by, int k) { return o.frame.pu8Plane[1][static_cast<size_t>(by) * o.frame.iPitch[1] + 2 * bx + k]; }
};

inline Frame RandomNv21(int w, int h, uint32_t seed, int pad = 8) { return Frame{vltest::MakeFrame(PIXFMT_NV21, w, h, seed, pad)}; }

inline Frame Copy(const Frame& src) {
  Frame f{src.o};
  for (int p = 0; p < 2; ++p) f.o.frame.pu8Plane[p] = f.o.storage[p].data();
  return f;
}

inline bool SameBytes(const Frame& a, const Frame& b) { return a.o.storage[0] == b.o.storage[0] && a.o.storage[1] == b.o.storage[1]; }

inline int BlendChroma(int c, int s, int a, int round) {
  const int x = (255 - a) * c + a * s;
  return (x + (x >> 8) + round) >> 8;
}

// Still rule on the whole frame; mask holds (w / 2) x (h / 2) weights' sources.
inline void RefStill(Frame& fr, const std::vector<u8>& mask, const u8* style, float intensity) {
  const int bw = fr.f().iWidth / 2, bh = fr.f().iHeight / 2;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const int a = static_cast<int>(static_cast<float>(mask[static_cast<size_t>(by) * bw + bx]) * intensity);
      const int V = fr.C(bx, by, 0), U = fr.C(bx, by, 1);
      int s1 = 0, s2 = 0;
      for (int k = 0; k < 4; ++k) {
        u8& Y = fr.Y(2 * bx + (k & 1), 2 * by + (k >> 1));
        int r, g, b, t[3];
        Rgb(Y, U, V, r, g, b);
        Target(style, r, g, b, t);
        Y = static_cast<u8>(((255 - a) * Y + a * t[0]) >> 8);
        s1 += t[1];
        s2 += t[2];
      }
      fr.C(bx, by, 0) = static_cast<u8>(BlendChroma(V, s2 >> 2, a, 127));
      fr.C(bx, by, 1) = static_cast<u8>(BlendChroma(U, s1 >> 2, a, 127));
    }
}

// Video rule: blocks before ((w / 2 - 1) & ~7) take (trunc(255 i) m) >> 8, the
// rest trunc(m i); lower pixels follow the luma change above them.
inline void RefVideo(Frame& fr, const std::vector<u8>& mask, const u8* style, float intensity) {
  const int bw = fr.f().iWidth / 2, bh = fr.f().iHeight / 2;
  const int groups = bw >= 1 ? ((bw - 1) & ~7) : 0;
  const int A = static_cast<int>(intensity * 255.0f);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const int m = mask[static_cast<size_t>(by) * bw + bx];
      const int a = bx < groups ? (A * m) >> 8 : static_cast<int>(static_cast<float>(m) * intensity);
      const int V = fr.C(bx, by, 0), U = fr.C(bx, by, 1);
      int t1 = 0, t2 = 0;
      for (int j = 0; j < 2; ++j) {
        u8& Yu = fr.Y(2 * bx + j, 2 * by);
        u8& Yl = fr.Y(2 * bx + j, 2 * by + 1);
        int r, g, b, t[3];
        Rgb(Yu, U, V, r, g, b);
        Target(style, r, g, b, t);
        if (j == 0) {
          t1 = t[1];
          t2 = t[2];
        }
        const int lowT = Clamp8(Yl + t[0] - Yu);
        Yu = static_cast<u8>(((255 - a) * Yu + a * t[0]) >> 8);
        Yl = static_cast<u8>(((255 - a) * Yl + a * lowT) >> 8);
      }
      fr.C(bx, by, 0) = static_cast<u8>(BlendChroma(V, t2, a, 128));
      fr.C(bx, by, 1) = static_cast<u8>(BlendChroma(U, t1, a, 128));
    }
}

}  // namespace cftest

#endif
