// Outside-rectangle copy: every byte against a brute-force rule per format
// (luma rectangle, chroma rectangle rounded inward), the whole-image
// rectangle copying nothing, and the argument checks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_outside_copy.h"

namespace {

// The frame holds raw pointers into the vectors, so the planes must outlive it. Copying an Img
// duplicates the bytes, but the copy's frame still points at the original's planes.
struct Img {
  std::vector<std::vector<u8>> planes;
  ImageFrame f{};
};

Img Make(u32 fmt, int w, int h, u8 fill, unsigned seed) {
  Img im;
  im.f.uPixFmt = fmt;
  im.f.iWidth = w;
  im.f.iHeight = h;
  std::mt19937 rng(seed);
  auto add = [&](int k, int pitch, int rows) {
    im.planes.emplace_back(static_cast<size_t>(pitch) * rows, fill);
    // Seed 0 leaves the constant fill, which suits destinations; any other seed gives repeatable
    // random bytes.
    if (seed)
      for (auto& v : im.planes.back()) v = static_cast<u8>(rng());
    im.f.pu8Plane[k] = im.planes.back().data();
    im.f.iPitch[k] = pitch;
  };
  // Pitches exceed the used row bytes, so a copy that runs into the padding shows up. At width 25,
  // 0x601 chroma has 12 used bytes in a pitch of 14.
  if (fmt == 0x801 || fmt == 0x802) {
    add(0, w + 3, h);
    add(1, w + 3, h / 2);
  } else if (fmt == 0x503) {
    add(0, 2 * w + 2, h);
  } else {
    add(0, w + 1, h);
    add(1, w / 2 + 2, h / 2);
    add(2, w / 2 + 2, h / 2);
  }
  return im;
}

// Expected: the source byte where (x, y) is outside [l, r) x [t, b) and
// x < width, else the destination's own byte.
void ExpectPlane(const u8* src, const u8* dst, const u8* before, int pitch, int width, int rows, int l, int t, int r,
                 int b) {
  // x runs over the whole pitch, so padding bytes must also keep their old value.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < pitch; ++x) {
      const size_t i = static_cast<size_t>(y) * pitch + x;
      const bool outside = x < width && (y < t || y >= b || x < l || x >= r);
      ASSERT_EQ(dst[i], outside ? src[i] : before[i]) << x << "," << y;
    }
}

TEST(HdrOutsideCopy, EveryFormatAgainstTheRule) {
  // The odd edges exercise the chroma rounding: {1, 1, 2, 2} becomes the empty chroma range [1,
  // 1), so all chroma is copied although one luma pixel is kept.
  const IntRect rects[] = {{3, 2, 20, 11}, {0, 0, 25, 13}, {1, 1, 2, 2}, {4, 5, 25, 13}};
  for (u32 fmt : {0x801u, 0x802u, 0x503u, 0x601u})
    for (const IntRect& rc : rects) {
      const int w = 25, h = 13;
      Img s = Make(fmt, w, h, 0, 5), d = Make(fmt, w, h, 7, 0);
      // Only the plane bytes of this snapshot are used, since its frame still refers to d.
      const Img before = d;
      ASSERT_EQ(HdrImage_CopyOutsideRect(&s.f, &d.f, &rc), 0);
      const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
      if (fmt == 0x503) {
        // Two bytes per pixel double the horizontal bounds: 3..20 becomes bytes 6..40.
        ExpectPlane(s.planes[0].data(), d.planes[0].data(), before.planes[0].data(), s.f.iPitch[0], 2 * w, h, 2 * l,
                    t, 2 * r, b);
      } else {
        ExpectPlane(s.planes[0].data(), d.planes[0].data(), before.planes[0].data(), s.f.iPitch[0], w, h, l, t, r, b);
        // Left and top round up, right and bottom down: {3, 2, 20, 11} gives chroma columns 2..10
        // and rows 1..5. With interleaved chroma those columns are bytes 4..20, and the odd 25th
        // byte stays untouched.
        if (fmt == 0x601)
          for (int k = 1; k <= 2; ++k)
            ExpectPlane(s.planes[k].data(), d.planes[k].data(), before.planes[k].data(), s.f.iPitch[k], w / 2, h / 2,
                        (l + 1) / 2, (t + 1) / 2, r / 2, b / 2);
        else
          ExpectPlane(s.planes[1].data(), d.planes[1].data(), before.planes[1].data(), s.f.iPitch[1], w / 2 * 2,
                      h / 2, (l + 1) / 2 * 2, (t + 1) / 2, r / 2 * 2, b / 2);
      }
    }
}

TEST(HdrOutsideCopy, WholeRectangleCopiesNothingAndChecks) {
  Img s = Make(0x802, 16, 8, 0, 3), d = Make(0x802, 16, 8, 7, 0);
  const IntRect whole = {0, 0, 16, 8};
  EXPECT_EQ(HdrImage_CopyOutsideRect(&s.f, &d.f, &whole), 0);
  for (const auto& p : d.planes)
    for (u8 v : p) ASSERT_EQ(v, 7);
  // In order: zero width, zero height, negative left, negative top, then one past the right and
  // the bottom edge.
  const IntRect bad[] = {{4, 1, 4, 5}, {1, 3, 5, 3}, {-1, 0, 5, 5}, {0, -1, 5, 5}, {0, 0, 17, 8}, {0, 0, 16, 9}};
  for (const IntRect& rc : bad) EXPECT_EQ(HdrImage_CopyOutsideRect(&s.f, &d.f, &rc), 2);
  EXPECT_EQ(HdrImage_CopyOutsideRect(nullptr, &d.f, &whole), 2);
  EXPECT_EQ(HdrImage_CopyOutsideRect(&s.f, &d.f, nullptr), 2);
  Img other = Make(0x801, 16, 8, 7, 0);
  EXPECT_EQ(HdrImage_CopyOutsideRect(&s.f, &other.f, &whole), 2);
  Img narrow = Make(0x802, 16, 8, 7, 0);
  narrow.f.iPitch[1] += 1;
  EXPECT_EQ(HdrImage_CopyOutsideRect(&s.f, &narrow.f, &whole), 2);
  Img g = Make(0x801, 16, 8, 0, 1), g2 = Make(0x801, 16, 8, 0, 2);
  // Both frames get the same format, so the result is 3 for an unsupported format rather than 2
  // for a mismatch.
  g.f.uPixFmt = g2.f.uPixFmt = 0x701;
  EXPECT_EQ(HdrImage_CopyOutsideRect(&g.f, &g2.f, &whole), 3);
  // 0x601 needs equal chroma pitches in the source.
  Img p = Make(0x601, 16, 8, 0, 4), q = Make(0x601, 16, 8, 7, 0);
  // Source and destination change alike, from 10 to 9, so only the inequality between planes 1 and
  // 2 can cause the refusal.
  p.f.iPitch[2] = q.f.iPitch[2] = p.f.iPitch[1] - 1;
  EXPECT_EQ(HdrImage_CopyOutsideRect(&p.f, &q.f, &whole), 2);
}

}  // namespace
