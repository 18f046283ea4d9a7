// Graph-cut passes against an independent Boost max-flow on the same
// terminals and weights written from each pass's rule; fixed cases for the
// frame, sizes on each side of the limits, aliasing, failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "hdrpipe/seg/hdr_seam.h"
#include "hdrpipe/seg/hdr_seam_pair.h"
#include "maxflow_ref.h"
#include "platform/mmem.h"

namespace {

// Runs the seam passes on generated images and compares their label planes byte by byte with a cut
// the test works out itself. The test images hold the pixels; the reference helpers turn masks or
// rectangles into terminal weights, add edge weights in a GridCut, solve it and map the source
// side to 255 and the sink side to 0. A positive terminal weight ties a pixel to the source, a
// negative one to the sink. The allocation-failure switch is state shared by the tests, so a test
// that arms it must end by resetting it with zeros.
constexpr int64_t kHard = 1 << 20;

// An image of 1..3 planes of w x h with its own pitch per plane.
struct Img {
  // Owns the pixels that f.pu8Plane points into. Copying an Img would leave the copy's frame
  // pointing at the original's buffers, so pass it by reference.
  std::vector<uint8_t> data[3];
  ImageFrame f{};
  Img(int w, int h, int planes, int pitchPad = 3) {
    f.uPixFmt = planes == 3 ? 0x604 : 0x701;
    f.iWidth = w;
    f.iHeight = h;
    for (int p = 0; p < planes; ++p) {
      // The pitch grows by one per plane (with w = 10: 13, 14, 15), so code that uses one plane's
      // pitch for another reads the wrong pixels.
      f.iPitch[p] = w + pitchPad + p;
      data[p].assign(static_cast<size_t>(f.iPitch[p]) * h, 0);
      f.pu8Plane[p] = data[p].data();
    }
  }
  // There is no range check. An x from w up to the pitch minus 1 reaches the row padding, which
  // the pitch-clearing check relies on.
  uint8_t& at(int p, int x, int y) { return data[p][static_cast<size_t>(y) * f.iPitch[p] + x]; }
  uint8_t at(int p, int x, int y) const { return data[p][static_cast<size_t>(y) * f.iPitch[p] + x]; }
};

// Both lo and hi are included, and hi must not be below lo. The same seed gives the same pixels.
void Fill(Img& im, int planes, uint32_t seed, int lo, int hi) {
  std::mt19937 rng(seed);
  for (int p = 0; p < planes; ++p)
    for (int y = 0; y < im.f.iHeight; ++y)
      for (int x = 0; x < im.f.iWidth; ++x) im.at(p, x, y) = static_cast<uint8_t>(lo + rng() % (hi - lo + 1));
}

// Mask A 255 here and there, mask B 0 here and there, other values elsewhere.
void Masks(Img& a, Img& b, uint32_t seed, int pa, int pb) {
  // The two percentages are exact switches: the fallback for A is 0..254 and for B 1..255, so a
  // constrained value cannot turn up by chance among the other pixels.
  std::mt19937 rng(seed);
  for (int y = 0; y < a.f.iHeight; ++y)
    for (int x = 0; x < a.f.iWidth; ++x) {
      a.at(0, x, y) = static_cast<int>(rng() % 100) < pa ? 255 : static_cast<uint8_t>(rng() % 255);
      b.at(0, x, y) = static_cast<int>(rng() % 100) < pb ? 0 : static_cast<uint8_t>(1 + rng() % 255);
    }
}

using Weight = std::function<int64_t(int, int, int, int)>;

// Expected output of a mask-constrained pass from the reference cut.
std::vector<uint8_t> MaskPassRef(const Img& ma, const Img& mb, int w, int h, const Weight& wt) {
  seg_ref::GridCut c(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The sink test comes second, so B = 0 wins where A is also 255. The largest mask-pass
      // weight is 130050 / 4 = 32512; four such edges cost 130048, less than kHard, so a
      // constrained pixel cannot be cut from its own terminal.
      int64_t t = 0;
      if (ma.at(0, x, y) == 255) t = kHard;
      if (mb.at(0, x, y) == 0) t = -kHard;
      c.term[y * w + x] = t;
    }
  // Edges start at row and column 1, so row 0 and column 0 stay unconnected, while the last row
  // and column are still reached from their neighbours. Both directions of an edge get the same
  // weight and are stored at its upper or left pixel.
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      const int i = y * w + x;
      c.down[i] = c.up[i] = wt(x, y, x, y + 1);
      c.right[i] = c.left[i] = wt(x, y, x + 1, y);
    }
  const seg_ref::CutResult r = seg_ref::Solve(c);
  // The two-pixel frame stays 0 whatever the cut says. A pixel that is not on the sink side counts
  // as source, which settles ties and unconstrained pixels as 255.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) out[y * w + x] = r.sink[y * w + x] ? 0 : 255;
  return out;
}

// Drops the row padding, so planes of different pitch can be compared as vectors.
std::vector<uint8_t> Plane0(const Img& im) {
  std::vector<uint8_t> v(static_cast<size_t>(im.f.iWidth) * im.f.iHeight);
  for (int y = 0; y < im.f.iHeight; ++y)
    for (int x = 0; x < im.f.iWidth; ++x) v[y * im.f.iWidth + x] = im.at(0, x, y);
  return v;
}

struct Size {
  int w, h;
};

class SeamMaskPasses : public ::testing::TestWithParam<Size> {};

TEST_P(SeamMaskPasses, MatchReferenceCut) {
  const Size s = GetParam();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Img colour(s.w, s.h, 3), imA(s.w, s.h, 1), imB(s.w, s.h, 1), ma(s.w, s.h, 1), mb(s.w, s.h, 1);
    Fill(colour, 3, seed, 0, 255);
    Fill(imA, 1, seed + 10, 0, 255);
    // B close to A in places, far elsewhere.
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        imB.at(0, x, y) = x < s.w / 2 ? imA.at(0, x, y) : static_cast<uint8_t>(255 - imA.at(0, x, y));
    Masks(ma, mb, seed + 20, 8, 8);
    const int w = s.w, h = s.h;
    // Uses planes 1 and 2 only. Integer division is part of the rule: d = 0 gives 2500, d = 9
    // gives 250, and the largest d, 510, gives 10000 / 2044 = 4, so an edge is never free.
    const Weight chroma = [&](int px, int py, int qx, int qy) -> int64_t {
      const int d = std::abs(colour.at(1, px, py) - colour.at(1, qx, qy)) +
                    std::abs(colour.at(2, px, py) - colour.at(2, qx, qy));
      return 10000 / (4 * (d + 1));
    };
    const Weight grad = [&](int px, int py, int qx, int qy) -> int64_t {
      return std::abs(imA.at(0, px, py) - imA.at(0, qx, qy));
    };
    // Zero across the left half, where both images agree. Elsewhere, with A going 200 to 100 and B
    // 55 to 155, it is (21025 + 3025) / (4 * 201) = 29 after truncation.
    const Weight between = [&](int px, int py, int qx, int qy) -> int64_t {
      const int ap = imA.at(0, px, py), bp = imB.at(0, px, py), aq = imA.at(0, qx, qy), bq = imB.at(0, qx, qy);
      return ((ap - bp) * (ap - bp) + (aq - bq) * (aq - bq)) / (4 * (std::abs(ap - aq) + std::abs(bp - bq) + 1));
    };
    for (int pass = 0; pass < 3; ++pass) {
      Img out(w, h, 1);
      // A nonzero fill, so that frame or padding bytes the pass fails to clear show up as
      // differences.
      std::memset(out.data[0].data(), 0x5a, out.data[0].size());
      int rc;
      std::vector<uint8_t> want;
      if (pass == 0) {
        rc = HdrSeam_CutByChroma(0, &colour.f, &ma.f, &mb.f, &out.f);
        want = MaskPassRef(ma, mb, w, h, chroma);
      } else if (pass == 1) {
        rc = HdrSeam_CutByGradient(0, &imA.f, &ma.f, &mb.f, &out.f);
        want = MaskPassRef(ma, mb, w, h, grad);
      } else {
        rc = HdrSeam_CutBetweenImages(0, &imA.f, &imB.f, &ma.f, &mb.f, &out.f);
        want = MaskPassRef(ma, mb, w, h, between);
      }
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(Plane0(out), want) << "pass " << pass << " seed " << seed;
      // The whole pitch of each row is cleared.
      for (int y = 0; y < h; ++y)
        for (int x = w; x < out.f.iPitch[0]; ++x) ASSERT_EQ(out.at(0, x, y), 0);
    }
  }
}

// 5x5 is the smallest size with a computed pixel, at (2, 2); 6x9 has 2 x 5 of them.
INSTANTIATE_TEST_SUITE_P(Sizes, SeamMaskPasses,
                         ::testing::Values(Size{5, 5}, Size{6, 9}, Size{17, 11}, Size{32, 24}, Size{41, 30}));

TEST(Seam, FixedCases) {
  const int w = 12, h = 10;
  Img imA(w, h, 1), imB(w, h, 1);
  Fill(imA, 1, 3, 0, 255);
  Fill(imB, 1, 4, 0, 255);
  // The rows cover sink only, source only, both at once (the sink wins) and neither (255).
  struct Case {
    int aValue, bValue;  // every pixel
    int inner;           // expected on [2, w - 3] x [2, h - 3]
  } cases[] = {{0, 0, 0}, {255, 7, 255}, {255, 0, 0}, {9, 9, 255}};
  for (const auto& c : cases) {
    Img ma(w, h, 1), mb(w, h, 1), out(w, h, 1);
    std::memset(ma.data[0].data(), c.aValue, ma.data[0].size());
    std::memset(mb.data[0].data(), c.bValue, mb.data[0].size());
    ASSERT_EQ(HdrSeam_CutBetweenImages(0, &imA.f, &imB.f, &ma.f, &mb.f, &out.f), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3;
        ASSERT_EQ(out.at(0, x, y), in ? c.inner : 0) << c.aValue << "/" << c.bValue << " " << x << "," << y;
      }
  }
  // Identical images: every weight 0, unconstrained pixels read source side.
  Img ma(w, h, 1), mb(w, h, 1), out(w, h, 1);
  // Mask A stays 0, so there is no source terminal at all, and (5, 5) is the only sink. With
  // zero-capacity edges its label must not spread to the neighbours.
  std::memset(mb.data[0].data(), 1, mb.data[0].size());
  mb.at(0, 5, 5) = 0;
  ASSERT_EQ(HdrSeam_CutBetweenImages(0, &imA.f, &imA.f, &ma.f, &mb.f, &out.f), 0);
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) ASSERT_EQ(out.at(0, x, y), (x == 5 && y == 5) ? 0 : 255);
}

TEST(Seam, SizeLimitsAndOutputOverMaskB) {
  // w or h of 4 leaves the output 0; 5 gives one computed pixel.
  for (Size s : {Size{4, 7}, Size{7, 4}, Size{5, 5}, Size{5, 6}}) {
    Img imA(s.w, s.h, 1), ma(s.w, s.h, 1), mb(s.w, s.h, 1);
    Fill(imA, 1, 1, 0, 255);
    std::memset(ma.data[0].data(), 255, ma.data[0].size());
    // 3 is neither the sink value 0 nor the counted value 255, so pixels left unwritten cannot be
    // mistaken for labels.
    std::memset(mb.data[0].data(), 3, mb.data[0].size());
    // The output is mask B itself.
    ASSERT_EQ(HdrSeam_CutByGradient(0, &imA.f, &ma.f, &mb.f, &mb.f), 0);
    int set = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) set += mb.at(0, x, y) == 255;
    EXPECT_EQ(set, std::max(0, s.w - 4) * std::max(0, s.h - 4)) << s.w << "x" << s.h;
  }
  // Aliased output equals the separate one on random data.
  Img imA(20, 15, 1), imB(20, 15, 1), ma(20, 15, 1), mb(20, 15, 1), out(20, 15, 1);
  Fill(imA, 1, 8, 0, 255);
  Fill(imB, 1, 9, 0, 255);
  Masks(ma, mb, 10, 10, 10);
  ASSERT_EQ(HdrSeam_CutBetweenImages(0, &imA.f, &imB.f, &ma.f, &mb.f, &out.f), 0);
  // Must come after the separate-output call, because it overwrites the mask that both calls read.
  ASSERT_EQ(HdrSeam_CutBetweenImages(0, &imA.f, &imB.f, &ma.f, &mb.f, &mb.f), 0);
  EXPECT_EQ(Plane0(mb), Plane0(out));
}

// Invalid arguments return 2 and a failed allocation 4. The 0x33 fill, checked over the whole
// buffer at the end, proves that none of these calls wrote to the output.
TEST(Seam, ArgumentsAndAllocationFailure) {
  Img imA(10, 10, 1), small(9, 10, 1), ma(10, 10, 1), mb(10, 10, 1), out(10, 10, 1);
  std::memset(out.data[0].data(), 0x33, out.data[0].size());
  EXPECT_EQ(HdrSeam_CutByGradient(0, &imA.f, &small.f, &mb.f, &out.f), 2);
  EXPECT_EQ(HdrSeam_CutByGradient(0, nullptr, &ma.f, &mb.f, &out.f), 2);
  EXPECT_EQ(HdrSeam_CutByChroma(0, &imA.f, &ma.f, &mb.f, &out.f), 2);  // one plane only
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrSeam_CutByGradient(0, &imA.f, &ma.f, &mb.f, &out.f), 4);
  MMemTest_FailAllocation(1, 0);
  // The shifted value is the point (10, 10) in the packing Pt uses. The inner rectangle is empty,
  // but the arguments are still valid, so the call gets as far as allocating.
  EXPECT_EQ(HdrSeam_CutBand(0, &imA.f, &imA.f, &out.f, 0, int64_t(10) << 32 | 10, 0, 0), 4);
  MMemTest_FailAllocation(0, 0);
  for (uint8_t v : out.data[0]) ASSERT_EQ(v, 0x33);
}

// Packs y into the high and x into the low 32 bits. The casts through uint32_t stop a negative x
// from sign-extending over y: Pt(-1, 2) is 0x00000002FFFFFFFF.
int64_t Pt(int x, int y) { return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x)); }

// The parameter is the number of planes compared: 1 runs HdrSeam_CutBand, 3 runs HdrSeam_CutBand3.
class SeamBand : public ::testing::TestWithParam<int> {};

TEST_P(SeamBand, MatchesReferenceCut) {
  const int planes = GetParam();
  const int w = 30, h = 24;
  // The first two points are the outer rectangle, the last two the inner one; right and bottom are
  // exclusive. The third case leaves a single labelled row, the fourth none.
  struct Rects {
    int x0, y0, x1, y1, x2, y2, x3, y3;
  } rects[] = {{2, 3, 27, 22, 10, 9, 18, 15}, {0, 0, 30, 24, 12, 10, 14, 12}, {4, 4, 20, 7, 8, 5, 10, 6},
               {4, 4, 20, 6, 8, 5, 10, 6}};
  for (uint32_t seed = 1; seed <= 3; ++seed)
    for (const auto& r : rects) {
      Img a(w, h, 3), b(w, h, 3), out(w, h, 1);
      Fill(a, 3, seed, 0, 255);
      Fill(b, 3, seed + 5, 0, 255);
      // Puts a zero in plane 0 of b at every eleventh column of a row, shifted from row to row, so
      // the zero-pixel rule is exercised for certain. With seed 1, row 0 gets them at x = 3, 14
      // and 25.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if ((x * 7 + y * 3 + static_cast<int>(seed)) % 11 == 0) b.at(0, x, y) = 0;
      const int rc = planes == 1 ? HdrSeam_CutBand(0, &a.f, &b.f, &out.f, Pt(r.x0, r.y0), Pt(r.x1, r.y1),
                                                   Pt(r.x2, r.y2), Pt(r.x3, r.y3))
                                 : HdrSeam_CutBand3(0, &a.f, &b.f, &out.f, Pt(r.x0, r.y0), Pt(r.x1, r.y1),
                                                    Pt(r.x2, r.y2), Pt(r.x3, r.y3));
      ASSERT_EQ(rc, 0);
      seg_ref::GridCut c(w, h);
      // The labelled area is inset by one pixel: {2, 3, 27, 22} gives columns 3..25 and rows
      // 4..20. Its outermost ring is tied to the sink.
      const int cl = r.x0 + 1, cr = r.x1 - 2, rt = r.y0 + 1, rb = r.y1 - 2;
      for (int y = rt; y <= rb; ++y) c.term[y * w + cl] = c.term[y * w + cr] = -kHard;
      for (int x = cl; x <= cr; ++x) c.term[rt * w + x] = c.term[rb * w + x] = -kHard;
      // Written after the ring so that the inner rectangle wins where they overlap. In the third
      // case row 5 is all ring, and only x = 8 and 9 become source.
      for (int y = r.y2; y < r.y3; ++y)
        for (int x = r.x2; x < r.x3; ++x) c.term[y * w + x] = kHard;
      // A zero in plane 0 of b at either end makes the edge cost kHard, even when three planes are
      // compared. Ordinary edges reach at most 3 * 130050 = 390150, so the cut prefers them.
      auto wt = [&](int px, int py, int qx, int qy) -> int64_t {
        if (b.at(0, px, py) == 0 || b.at(0, qx, qy) == 0) return kHard;
        int64_t s = 0;
        for (int p = 0; p < planes; ++p) {
          const int dp = a.at(p, px, py) - b.at(p, px, py), dq = a.at(p, qx, qy) - b.at(p, qx, qy);
          s += dp * dp + dq * dq;
        }
        return s;
      };
      // Edges from the last row and column lead one pixel outside the labelled area. Those pixels
      // have no terminal and no other edge, so they carry no flow and leave the labels unchanged.
      for (int y = rt; y <= rb; ++y)
        for (int x = cl; x <= cr; ++x) {
          const int i = y * w + x;
          if (y + 1 < h) c.down[i] = c.up[i] = wt(x, y, x, y + 1);
          if (x + 1 < w) c.right[i] = c.left[i] = wt(x, y, x + 1, y);
        }
      const seg_ref::CutResult ref = seg_ref::Solve(c);
      std::vector<uint8_t> want(w * h, 0);
      for (int y = rt; y <= rb; ++y)
        for (int x = cl; x <= cr; ++x) want[y * w + x] = ref.sink[y * w + x] ? 0 : 255;
      ASSERT_EQ(Plane0(out), want) << r.x0 << "," << r.y0 << " seed " << seed;
      // A band two rows high gives rt = 5 and rb = 4 for {4, 4, 20, 6}, so nothing is labelled,
      // yet the output must still be cleared.
      if (r.y1 - r.y0 <= 2) {
        for (uint8_t v : Plane0(out)) ASSERT_EQ(v, 0);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Planes, SeamBand, ::testing::Values(1, 3));

// Right and bottom may equal the image size but not exceed it, for the inner rectangle too. An
// outer corner at -1 is accepted; with the inset of one used in the reference cut, the ring then
// starts at column 0.
TEST(Seam, BandRejectsRectanglesOutsideTheImage) {
  Img a(10, 10, 1), out(10, 10, 1);
  EXPECT_EQ(HdrSeam_CutBand(0, &a.f, &a.f, &out.f, Pt(0, 0), Pt(11, 10), Pt(2, 2), Pt(4, 4)), 2);
  EXPECT_EQ(HdrSeam_CutBand(0, &a.f, &a.f, &out.f, Pt(0, 0), Pt(10, 10), Pt(2, 2), Pt(4, 11)), 2);
  EXPECT_EQ(HdrSeam_CutBand(0, &a.f, &a.f, &out.f, Pt(-1, -1), Pt(10, 10), Pt(2, 2), Pt(4, 4)), 0);
}

// LabelPadded: the cut over raw buffers with its two-pixel frame copied.
TEST(Seam, LabelPaddedCopiesTheFrame) {
  for (Size s : {Size{5, 5}, Size{9, 7}, Size{16, 12}}) {
    const int w = s.w, h = s.h, pitch = w + 5;
    Img imA(w, h, 1), imB(w, h, 1), ma(w, h, 1), mb(w, h, 1), out(w, h, 1);
    Fill(imA, 1, 30 + w, 0, 255);
    Fill(imB, 1, 40 + w, 0, 255);
    Masks(ma, mb, 50 + w, 15, 15);
    ASSERT_EQ(HdrSeam_CutBetweenImages(0, &imA.f, &imB.f, &ma.f, &mb.f, &out.f), 0);
    // Buffer A goes in as mask A and comes back holding the labels. The 0xEE padding shows any
    // write beyond w.
    std::vector<uint8_t> bufA(pitch * h, 0xEE), bufB(pitch * h, 0xDD);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bufA[y * pitch + x] = ma.at(0, x, y), bufB[y * pitch + x] = mb.at(0, x, y);
    ASSERT_EQ(HdrSeam_LabelPadded(0, &imA.f, &imB.f, bufA.data(), bufB.data(), w, h, pitch), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < pitch; ++x) {
        if (x >= w) {
          ASSERT_EQ(bufA[y * pitch + x], 0xEE);
          continue;
        }
        // Clamping gives the nearest computed pixel: at w = 9, x = 0 reads column 2 and x = 8
        // reads column 6. At 5x5 the whole result repeats the label at (2, 2).
        const int sx = std::min(std::max(x, 2), w - 3), sy = std::min(std::max(y, 2), h - 3);
        ASSERT_EQ(bufA[y * pitch + x], out.at(0, sx, sy)) << w << " " << x << "," << y;
      }
  }
}

// Fails each allocation of a run in turn, and checks the return code, that the memory manager has
// nothing left in use, and what bufA holds afterwards.
TEST(Seam, LabelPaddedFailures) {
  const int w = 8, h = 8, pitch = 8;
  Img imA(w, h, 1), imB(w, h, 1);
  Fill(imA, 1, 1, 0, 255);
  Fill(imB, 1, 2, 0, 255);
  std::vector<uint8_t> a0(pitch * h), b0(pitch * h);
  // 37 is odd, so the 64 values of b0 are all different and a frame pixel copied from the wrong
  // place is noticed.
  for (int i = 0; i < pitch * h; ++i) a0[i] = (i % 3) ? 255 : 4, b0[i] = static_cast<uint8_t>((i * 37) % 256);
  std::vector<uint8_t> blk(1 << 18);
  const MemHandle mem = MMemMgrCreate(blk.data(), blk.size());
  // Allocations of a full run: the two work images, then the graph last.
  std::vector<uint8_t> ok = a0;
  MMemTest_FailAllocation(0, 0);
  ASSERT_EQ(HdrSeam_LabelPadded(mem, &imA.f, &imB.f, ok.data(), b0.data(), w, h, pitch), 0);
  // The successful run sets the loop bound, so the test follows a change in the number of
  // allocations. The graph must stay the last one for the nth < made split to hold.
  const long made = MMemTest_AllocationCount();
  ASSERT_GE(made, 3);
  for (long nth = 1; nth <= made; ++nth) {
    std::vector<uint8_t> a = a0;
    MMemTest_FailAllocation(nth, 0);
    const int rc = HdrSeam_LabelPadded(mem, &imA.f, &imB.f, a.data(), b0.data(), w, h, pitch);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(rc, 4) << nth;
    // Starts at 1 so that a query that writes nothing cannot pass as empty.
    size_t used = 1, largest;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
    if (nth < made) {
      EXPECT_EQ(a, a0) << nth;  // a work image is missing: bufA untouched
    } else {
      // No graph: bufA receives mask B with the frame copied.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int sx = std::min(std::max(x, 2), w - 3), sy = std::min(std::max(y, 2), h - 3);
          ASSERT_EQ(a[y * pitch + x], b0[sy * pitch + sx]) << x << "," << y;
        }
    }
  }
  MMemMgrDestroy(mem);
}

TEST(Seam, ExposureMasksThresholds) {
  const int w = 8, h = 6;
  Img colour(w, h, 3), guide(w, h, 1);
  Fill(colour, 3, 3, 0, 255);
  // Holds values on both sides of the two limits, 51 and 220, plus the extremes. The diagonal
  // pattern of 8 puts them all into the 8-pixel rows.
  const uint8_t values[] = {0, 50, 51, 52, 219, 220, 221, 255};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) guide.at(0, x, y) = values[(x + y) % 8];
  int32_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(HdrSeam_ExposureMasks(0, &colour.f, &guide.f, &A, &B), 0);
  std::vector<uint8_t> over(w * h), under(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = guide.at(0, x, y);
      over[y * w + x] = v >= 220 ? 0 : 255;
      // Equal to v < 51, since that already implies v < 220: 50 gives 0, 51 gives 255.
      under[y * w + x] = v < 220 && v < 51 ? 0 : 255;
    }
  int32_t *RA = nullptr, *RB = nullptr;
  ASSERT_EQ(HdrSeam_PrepareMaskPair(0, &colour.f, over.data(), under.data(), &RA, &RB), 0);
  // The arrays are int32 with a stride of w + 2 and h + 2 rows. Comparing whole blocks covers the
  // two extra columns and rows, which the per-pixel loop below does not visit.
  EXPECT_EQ(0, std::memcmp(A, RA, (w + 2) * (h + 2) * 4));
  EXPECT_EQ(0, std::memcmp(B, RB, (w + 2) * (h + 2) * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = guide.at(0, x, y);
      EXPECT_EQ(A[y * (w + 2) + x], v >= 220 ? 0 : 255) << int(v);
      EXPECT_EQ(B[y * (w + 2) + x], v < 51 ? 0 : 255) << int(v);
    }
  // The caller owns all four arrays and must free them through the same handle, 0 here, that was
  // passed to the calls.
  for (int32_t* p : {A, B, RA, RB}) MMemFree(0, p);
  std::vector<uint8_t> blk(1 << 18);
  const MemHandle mem = MMemMgrCreate(blk.data(), blk.size());
  // A failure of the first or second allocation returns 4, of the third 1. In each case the first
  // output pointer stays null and no memory remains in use.
  for (int nth = 1; nth <= 3; ++nth) {
    int32_t* a = nullptr;
    int32_t* b = nullptr;
    MMemTest_FailAllocation(nth, 0);
    const int rc = HdrSeam_ExposureMasks(mem, &colour.f, &guide.f, &a, &b);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(rc, nth <= 2 ? 4 : 1) << nth;
    EXPECT_EQ(a, nullptr);
    size_t used = 1, largest;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
  }
  MMemMgrDestroy(mem);
}

}  // namespace
