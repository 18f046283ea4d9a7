/*
 * Converts between 8-bit BGR or RGB pixels and packed, semi-planar and planar YUV layouts in
 * 15-bit fixed-point arithmetic. Forward and Inverse do the colour arithmetic for one pixel, and
 * the functions around them decide where the bytes lie and how chroma is shared. Nothing is
 * allocated or checked, so callers must supply valid pointers, pitches in bytes and large enough
 * buffers. Layouts with shared chroma handle whole pairs, 2 by 2 blocks or groups of 8, and leave
 * trailing rows or columns unwritten.
 */
#include "facemask/fm_convert.h"

namespace {

inline u8 Clamp8(i64 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Forward conversion of one pixel: Y and the unclamped chroma terms.
struct Fwd {
  // Fits a byte without clamping: the weights sum to 32769, and white gives (255 * 32769 + 16384)
  // >> 15 = 255.
  i32 y;
  // Chroma times 32768, centred on 0. The offset of 128 is added only when a byte is made, so the
  // terms of several pixels can be summed first.
  i64 u, v;
};
inline Fwd Forward(i32 B, i32 G, i32 R) {
  const i32 S = 9798 * R + 19235 * G + 3736 * B;
  Fwd f;
  f.y = (S + 16384) >> 15;
  // S >> 8 is luma times 128, the same scale as B * 128. Pure blue gives ((32640 - 3721) * 18492)
  // >> 7 = 4177891, which ChromaOne turns into 255.
  f.u = (static_cast<i64>(B * 128 - (S >> 8)) * 18492) >> 7;
  f.v = (static_cast<i64>(R * 128 - (S >> 8)) * 23372) >> 7;
  return f;
}
inline u8 ChromaOne(i64 c) { return Clamp8(((c + 16384) >> 15) + 128); }
// Sums the raw terms and rounds once; shifting by 16 instead of 15 also halves the sum.
inline u8 ChromaPairSums(i64 a, i64 b) { return Clamp8(((a + b + 32768) >> 16) + 128); }
// Two further bits of shift divide the sum of four terms by four.
inline u8 ChromaQuadSums(i64 s) { return Clamp8(((s + 65536) >> 17) + 128); }

// Writes blue first. Rounding makes the round trip inexact: pure blue becomes Y 29, U 255, V 107
// and comes back as 254, 0, 0.
inline void Inverse(i32 Y, i32 U, i32 V, u8* bgr) {
  const i64 y = static_cast<i64>(Y) << 15, du = U - 128, dv = V - 128;
  bgr[2] = Clamp8((y + 45941 * dv + 16384) >> 15);
  // Clamping is needed because a YUV triple can lie outside the RGB range: Y 29, U 255, V 128
  // gives a green of -15, stored as 0.
  bgr[1] = Clamp8((y - 11277 * du - 23401 * dv + 16384) >> 15);
  bgr[0] = Clamp8((y + 58065 * du + 16384) >> 15);
}

template <typename P>
inline P At(P p, i64 pitch, u32 row) {
  // The signed step lets a negative pitch address rows that run upwards in memory.
  return p + static_cast<ptrdiff_t>(row) * pitch;
}

// BGR to two-plane 4:2:0 with the chroma pair in the given order.
void BgrTo420Sp(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h, bool uFirst) {
  // Counts whole row pairs: with h = 5 the loop handles r = 0 and r = 2, and row 4 is left out.
  // The column loop does the same with w.
  for (u32 r = 0; r / 2 < h / 2; r += 2) {
    const u8* s0 = At(src, sp, r);
    const u8* s1 = At(src, sp, r + 1);
    u8* y0 = At(planes[0], pitches[0], r);
    u8* y1 = At(planes[0], pitches[0], r + 1);
    u8* c = At(planes[1], pitches[1], r / 2);
    for (u32 x = 0; x / 2 < w / 2; x += 2) {
      const Fwd a = Forward(s0[3 * x], s0[3 * x + 1], s0[3 * x + 2]);
      const Fwd b = Forward(s0[3 * x + 3], s0[3 * x + 4], s0[3 * x + 5]);
      const Fwd e = Forward(s1[3 * x], s1[3 * x + 1], s1[3 * x + 2]);
      const Fwd d = Forward(s1[3 * x + 3], s1[3 * x + 4], s1[3 * x + 5]);
      y0[x] = static_cast<u8>(a.y);
      y0[x + 1] = static_cast<u8>(b.y);
      y1[x] = static_cast<u8>(e.y);
      y1[x + 1] = static_cast<u8>(d.y);
      const u8 U = ChromaQuadSums(a.u + b.u + e.u + d.u), V = ChromaQuadSums(a.v + b.v + e.v + d.v);
      // The two chroma bytes sit at the same x as their two luma bytes, so a chroma row is as long
      // as a luma row, but there are half as many of them.
      c[x] = uFirst ? U : V;
      c[x + 1] = uFirst ? V : U;
    }
  }
}

void Sp420ToBgr(const u8* const planes[], const u32 pitches[], u8* dst, u32 dp, u32 w, u32 h, bool uFirst) {
  for (u32 r = 0; r / 2 < h / 2; r += 2) {
    const u8* c = At(planes[1], pitches[1], r / 2);
    for (u32 k = 0; k < 2; ++k) {
      const u8* y = At(planes[0], pitches[0], r + k);
      u8* o = At(dst, dp, r + k);
      for (u32 x = 0; x / 2 < w / 2; x += 2) {
        // One chroma pair colours all four pixels of its block, without interpolation between
        // blocks.
        const i32 U = uFirst ? c[x] : c[x + 1], V = uFirst ? c[x + 1] : c[x];
        Inverse(y[x], U, V, o + 3 * x);
        Inverse(y[x + 1], U, V, o + 3 * x + 3);
      }
    }
  }
}

}  // namespace

// Uses the weights and rounding of Forward, so the grey value equals the Y of the same colour.
void FmCvt_RgbPixelToGray(u8 r, u8 g, u8 b, u8* out) {
  *out = static_cast<u8>((9798 * r + 19235 * g + 3736 * b + 16384) >> 15);
}

void FmCvt_YuvToRgbPacked(u32 yuv, u32* out) {
  u8 bgr[3];
  // Y comes from bits 16 to 23, U from 8 to 15 and V from the low byte. Red, green and blue go
  // back to the same places, with the top byte 0.
  Inverse((yuv >> 16) & 255, (yuv >> 8) & 255, yuv & 255, bgr);
  *out = (static_cast<u32>(bgr[2]) << 16) | (static_cast<u32>(bgr[1]) << 8) | bgr[0];
}

void FmCvt_Yuv444ToBgr(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    // The three inputs are passed by value before the first write, so a pixel may be converted
    // onto itself.
    for (u32 x = 0; x < w; ++x) Inverse(s[3 * x], s[3 * x + 1], s[3 * x + 2], o + 3 * x);
  }
}

void FmCvt_BgrToYuv444(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    for (u32 x = 0; x < w; ++x) {
      const Fwd f = Forward(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
      o[3 * x] = static_cast<u8>(f.y);
      o[3 * x + 1] = ChromaOne(f.u);
      o[3 * x + 2] = ChromaOne(f.v);
    }
  }
}

void FmCvt_RgbToGray(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    // Byte 0 is red here, unlike in the BGR functions; BGR data would get the red and blue weights
    // swapped.
    for (u32 x = 0; x < w; ++x) FmCvt_RgbPixelToGray(s[3 * x], s[3 * x + 1], s[3 * x + 2], o + x);
  }
}

void FmCvt_BgrToYuyv(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    // Pairs only: an odd last column has no partner and is not written.
    for (u32 k = 0; k < w / 2; ++k) {
      const Fwd a = Forward(s[6 * k], s[6 * k + 1], s[6 * k + 2]);
      const Fwd b = Forward(s[6 * k + 3], s[6 * k + 4], s[6 * k + 5]);
      o[4 * k] = static_cast<u8>(a.y);
      // Each chroma value is first rounded and clamped to a byte, then averaged with halves going
      // up: 100 and 101 give 101.
      o[4 * k + 1] = static_cast<u8>((ChromaOne(a.u) + ChromaOne(b.u) + 1) >> 1);
      o[4 * k + 2] = static_cast<u8>(b.y);
      o[4 * k + 3] = static_cast<u8>((ChromaOne(a.v) + ChromaOne(b.v) + 1) >> 1);
    }
  }
}

void FmCvt_YuyvToBgr(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  // Runs from the last row and pair to the first. Testing before the decrement ends the unsigned
  // counters correctly at 0, and a zero size runs no step.
  for (u32 r = h; r-- > 0;) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    for (u32 k = w / 2; k-- > 0;) {
      Inverse(s[4 * k + 2], s[4 * k + 1], s[4 * k + 3], o + 6 * k + 3);
      Inverse(s[4 * k], s[4 * k + 1], s[4 * k + 3], o + 6 * k);
    }
  }
}

void FmCvt_BgrToYuvBlock8(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    // Eight pixels take 16 bytes: 8 luma, 4 U and 4 V. With w = 20 two groups are written and the
    // last 4 pixels are left.
    for (u32 g = 0; g < w / 8; ++g) {
      const u8* p = s + 24 * g;
      u8* q = o + 16 * g;
      for (int k = 0; k < 4; ++k) {
        const Fwd a = Forward(p[6 * k], p[6 * k + 1], p[6 * k + 2]);
        const Fwd b = Forward(p[6 * k + 3], p[6 * k + 4], p[6 * k + 5]);
        q[2 * k] = static_cast<u8>(a.y);
        q[2 * k + 1] = static_cast<u8>(b.y);
        // Averages unrounded terms, so the result can differ by one from FmCvt_BgrToYuyv. Chroma
        // offsets of 0.6 and 0 give 128 here and 129 there.
        q[8 + k] = ChromaPairSums(a.u, b.u);
        q[12 + k] = ChromaPairSums(a.v, b.v);
      }
    }
  }
}

void FmCvt_YuvBlock8ToBgr(const u8* src, u32 sp, u8* dst, i32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* o = At(dst, dp, r);
    for (u32 g = 0; g < w / 8; ++g) {
      const u8* q = s + 16 * g;
      // Neighbours share chroma through k / 2: pixels 4 and 5 both use q[10] and q[14].
      for (int k = 0; k < 8; ++k) Inverse(q[k], q[8 + k / 2], q[12 + k / 2], o + 24 * g + 3 * k);
    }
  }
}

void FmCvt_BgrToNv12(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h) {
  // The flag puts U before V in the chroma plane; the NV21 functions pass false for the reverse
  // order, and a mix-up would swap the two chroma channels.
  BgrTo420Sp(src, sp, planes, pitches, w, h, true);
}
void FmCvt_BgrToNv21(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h) {
  BgrTo420Sp(src, sp, planes, pitches, w, h, false);
}
void FmCvt_Nv12ToBgr(const u8* const planes[], const u32 pitches[], u8* dst, u32 dp, u32 w, u32 h) {
  Sp420ToBgr(planes, pitches, dst, dp, w, h, true);
}
void FmCvt_Nv21ToBgr(const u8* const planes[], const u32 pitches[], u8* dst, u32 dp, u32 w, u32 h) {
  Sp420ToBgr(planes, pitches, dst, dp, w, h, false);
}

void FmCvt_BgrToYuv422Sp(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* y = At(planes[0], pitches[0], r);
    // Chroma is halved across but not down, so this plane is indexed by r and not by r / 2.
    u8* c = At(planes[1], pitches[1], r);
    for (u32 k = 0; k < w / 2; ++k) {
      const Fwd a = Forward(s[6 * k], s[6 * k + 1], s[6 * k + 2]);
      const Fwd b = Forward(s[6 * k + 3], s[6 * k + 4], s[6 * k + 5]);
      y[2 * k] = static_cast<u8>(a.y);
      y[2 * k + 1] = static_cast<u8>(b.y);
      c[2 * k] = static_cast<u8>((ChromaOne(a.u) + ChromaOne(b.u) + 1) >> 1);
      c[2 * k + 1] = static_cast<u8>((ChromaOne(a.v) + ChromaOne(b.v) + 1) >> 1);
    }
  }
}

void FmCvt_Yuv422SpToBgr(const u8* const planes[], const u32 pitches[], u8* dst, u32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* y = At(planes[0], pitches[0], r);
    const u8* c = At(planes[1], pitches[1], r);
    u8* o = At(dst, dp, r);
    for (u32 k = 0; k < w / 2; ++k) {
      Inverse(y[2 * k], c[2 * k], c[2 * k + 1], o + 6 * k);
      Inverse(y[2 * k + 1], c[2 * k], c[2 * k + 1], o + 6 * k + 3);
    }
  }
}

void FmCvt_BgrToYuv444Planar(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    for (u32 x = 0; x < w; ++x) {
      const Fwd f = Forward(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
      // All three planes have full resolution, so odd widths and heights lose nothing.
      At(planes[0], pitches[0], r)[x] = static_cast<u8>(f.y);
      At(planes[1], pitches[1], r)[x] = ChromaOne(f.u);
      At(planes[2], pitches[2], r)[x] = ChromaOne(f.v);
    }
  }
}

void FmCvt_Yuv444PlanarToBgr(const u8* const planes[], const u32 pitches[], u8* dst, u32 dp, u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    u8* o = At(dst, dp, r);
    for (u32 x = 0; x < w; ++x) {
      Inverse(At(planes[0], pitches[0], r)[x], At(planes[1], pitches[1], r)[x], At(planes[2], pitches[2], r)[x],
              o + 3 * x);
    }
  }
}

void FmCvt_BgrToI422(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h) {
  for (u32 r = 0; r < h; ++r) {
    const u8* s = At(src, sp, r);
    u8* y = At(planes[0], pitches[0], r);
    // Each chroma plane holds w / 2 samples in each of the h rows.
    u8* u = At(planes[1], pitches[1], r);
    u8* v = At(planes[2], pitches[2], r);
    for (u32 k = 0; k < w / 2; ++k) {
      const Fwd a = Forward(s[6 * k], s[6 * k + 1], s[6 * k + 2]);
      const Fwd b = Forward(s[6 * k + 3], s[6 * k + 4], s[6 * k + 5]);
      y[2 * k] = static_cast<u8>(a.y);
      y[2 * k + 1] = static_cast<u8>(b.y);
      u[k] = static_cast<u8>((ChromaOne(a.u) + ChromaOne(b.u) + 1) >> 1);
      v[k] = static_cast<u8>((ChromaOne(a.v) + ChromaOne(b.v) + 1) >> 1);
    }
  }
}

void FmCvt_BgrToI420(const u8* src, u32 sp, u8* const planes[], const u32 pitches[], u32 w, u32 h) {
  for (u32 r = 0; r / 2 < h / 2; r += 2) {
    const u8* s0 = At(src, sp, r);
    const u8* s1 = At(src, sp, r + 1);
    u8* y0 = At(planes[0], pitches[0], r);
    u8* y1 = At(planes[0], pitches[0], r + 1);
    u8* u = At(planes[1], pitches[1], r / 2);
    u8* v = At(planes[2], pitches[2], r / 2);
    for (u32 x = 0; x / 2 < w / 2; x += 2) {
      const Fwd f[4] = {Forward(s0[3 * x], s0[3 * x + 1], s0[3 * x + 2]),
                        Forward(s0[3 * x + 3], s0[3 * x + 4], s0[3 * x + 5]),
                        Forward(s1[3 * x], s1[3 * x + 1], s1[3 * x + 2]),
                        Forward(s1[3 * x + 3], s1[3 * x + 4], s1[3 * x + 5])};
      y0[x] = static_cast<u8>(f[0].y);
      y0[x + 1] = static_cast<u8>(f[1].y);
      y1[x] = static_cast<u8>(f[2].y);
      y1[x + 1] = static_cast<u8>(f[3].y);
      // Starting at 2 rounds the division by four to nearest. This averages finished bytes where
      // the NV12 path averages raw terms: chroma offsets of 0.6, 0.6, 0 and 0 give (129 + 129 +
      // 128 + 128 + 2) >> 2 = 129 here but 128 there.
      i32 su = 2, sv = 2;
      for (const Fwd& e : f) {
        su += ChromaOne(e.u);
        sv += ChromaOne(e.v);
      }
      u[x / 2] = static_cast<u8>(su >> 2);
      v[x / 2] = static_cast<u8>(sv >> 2);
    }
  }
}

void FmCvt_I420ToBgr(const u8* const planes[], const u32 pitches[], u8* dst, u32 dp, u32 w, u32 h) {
  for (u32 r = 0; r / 2 < h / 2; r += 2) {
    const u8* u = At(planes[1], pitches[1], r / 2);
    const u8* v = At(planes[2], pitches[2], r / 2);
    for (u32 k = 0; k < 2; ++k) {
      const u8* y = At(planes[0], pitches[0], r + k);
      u8* o = At(dst, dp, r + k);
      for (u32 x = 0; x / 2 < w / 2; x += 2) {
        // Both rows of the pair read chroma row r / 2, and x / 2 repeats each sample across two
        // columns.
        Inverse(y[x], u[x / 2], v[x / 2], o + 3 * x);
        Inverse(y[x + 1], u[x / 2], v[x / 2], o + 3 * x + 3);
      }
    }
  }
}
