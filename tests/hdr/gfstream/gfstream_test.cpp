// Streaming guided filter on the calling thread: exact against a brute-force
// evaluation of its rule (clamped windows), equal to the box-filter form away
// from the edges, channel binding per format, rings and row fetch, the
// derived entry points, and each allocation failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hdr/hdr_gfstream.h"
#include "hdr/hdr_guided.h"
#include "hdr/hdr_image.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"
#include "gf_ref.h"

namespace {

using gftest::Channel;
using gftest::Frame;
using gftest::MakeFrame;

struct WholeCase {
  u32 fmt;
  int w, h, r;
  IntRect region;  // right 0: whole frame
  // Takes effect for 0x701 alone. The other formats go through HdrGuidedFilter_ApplyAllChannels,
  // which has no eps argument, so the 1.0 in their rows is ignored and they are checked against
  // 4.0.
  double eps;
};

TEST(HdrGfStream, WholeMatchesBruteForceOnEveryChannel) {
  const WholeCase cases[] = {
      {0x701, 37, 29, 0, {0, 0, 0, 0}, 4.0},  {0x701, 37, 29, 1, {0, 0, 0, 0}, 1.0},
      {0x701, 40, 33, 4, {0, 0, 0, 0}, 2.5},  {0x701, 30, 26, 8, {3, 5, 27, 19}, 4.0},
      {0x701, 12, 9, 16, {0, 0, 0, 0}, 4.0},  // radius beyond the frame: clamped windows
      {0x802, 44, 30, 4, {0, 0, 0, 0}, 4.0},  {0x801, 46, 34, 5, {5, 3, 41, 29}, 1.0},
      {0x604, 27, 23, 3, {0, 0, 0, 0}, 4.0},  {0x201, 25, 21, 2, {2, 2, 20, 17}, 4.0},
      {0x401, 25, 21, 3, {0, 0, 0, 0}, 1.0},
  };
  for (const WholeCase& c : cases) {
    Frame g = MakeFrame(c.fmt, c.w, c.h, 11 + c.r), p = MakeFrame(c.fmt, c.w, c.h, 23 + c.r);
    Frame out = MakeFrame(c.fmt, c.w, c.h, 5);
    // Serves as the background of the expected image: the reference fills just the band, so
    // comparing complete channels also proves that pixels outside the region keep their old value.
    const Frame before = gftest::Clone(out);
    const IntRect rg = c.region.right ? c.region : IntRect{0, 0, c.w, c.h};
    // 0x701 needs the single-channel call because the all-channel one refuses that format with
    // HDRGFS_ERR_FORMAT.
    const bool all = c.fmt != 0x701;
    ASSERT_EQ(all ? HdrGuidedFilter_ApplyAllChannels(0, &g.f, &p.f, c.r, c.region.right ? &c.region : nullptr, &out.f)
                  : HdrGuidedFilter_ApplyWhole(0, &g.f, &p.f, c.r, c.region.right ? &c.region : nullptr, &out.f, c.eps),
              HDRGFS_OK);
    const double eps = all ? 4.0 : c.eps;
    for (int ch = 0; ch < (all ? 3 : 1); ++ch) {
      // Channels 1 and 2 of 0x801 and 0x802 are half size, so region and radius are halved by
      // integer division. For the 0x801 case, region {5, 3, 41, 29} with r 5 becomes columns 2 to
      // 20 and rows 1 to 14, that is 18 x 13 pixels, with radius 2.
      const int d = ((c.fmt == 0x801 || c.fmt == 0x802) && ch > 0) ? 2 : 1;
      cv::Mat want = Channel(before.f, ch);
      const cv::Rect band(rg.left / d, rg.top / d, rg.right / d - rg.left / d, rg.bottom / d - rg.top / d);
      gftest::RefBand(Channel(g.f, ch), Channel(p.f, ch), band, c.r / d, eps, want);
      // The infinity norm is the largest absolute difference, so 0 demands equality at every pixel
      // of the channel.
      EXPECT_EQ(cv::norm(Channel(out.f, ch), want, cv::NORM_INF), 0)
          << std::hex << c.fmt << std::dec << " " << c.w << "x" << c.h << " r " << c.r << " channel " << ch;
    }
    // A one-pixel window has neither variance nor covariance, so a is 0 and b is the input pixel.
    // This check does not go through the reference, so it would also catch an error shared with
    // it.
    if (c.r == 0) {
      EXPECT_EQ(cv::norm(Channel(out.f, 0)(cv::Rect(rg.left, rg.top, rg.right - rg.left, rg.bottom - rg.top)),
                         Channel(p.f, 0)(cv::Rect(rg.left, rg.top, rg.right - rg.left, rg.bottom - rg.top)), cv::NORM_INF),
                0)
          << "radius 0 gives the input";
    }
  }
}

// Away from the frame's edges (2r), windows of both forms read the same
// pixels: with an integer eps the results are the same bytes.
TEST(HdrGfStream, EqualsBoxFormAwayFromEdges) {
  for (int r : {1, 4, 8}) {
    for (double eps : {1.0, 4.0}) {
      Frame g = MakeFrame(0x701, 64, 52, 3 * r), p = MakeFrame(0x701, 64, 52, 5 * r);
      Frame a = MakeFrame(0x701, 64, 52, 1), b = MakeFrame(0x701, 64, 52, 2);
      ASSERT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &p.f, r, nullptr, &a.f, eps), HDRGFS_OK);
      ASSERT_EQ(HdrGuidedFilter_Apply(0, &g.f, &p.f, r, nullptr, &b.f, eps), HDRGF_OK);
      // An output pixel averages coefficients up to r away, and each of those reads pixels up to r
      // further, hence 2r from each side. For r 8 this leaves 32 x 20 pixels of the 64 x 52 frame
      // to compare.
      const cv::Rect in(2 * r, 2 * r, 64 - 4 * r, 52 - 4 * r);
      EXPECT_EQ(cv::norm(Channel(a.f, 0)(in), Channel(b.f, 0)(in), cv::NORM_INF), 0) << "r " << r << " eps " << eps;
      // At the edges the two border rules differ (replication against mirroring).
      EXPECT_GT(cv::norm(Channel(a.f, 0), Channel(b.f, 0), cv::NORM_INF), 0) << r;
    }
  }
}

// The band pass truncates eps: 4.0 and 4.9 give the same bytes; the whole
// pass uses it as given.
TEST(HdrGfStream, BandPassTruncatesEps) {
  Frame g = MakeFrame(0x701, 30, 24, 1), p = MakeFrame(0x701, 30, 24, 2);
  const IntRect all{0, 0, 30, 24};
  std::vector<std::vector<u8>> outs;
  for (double eps : {4.0, 4.9}) {
    for (int band : {1, 0}) {
      Frame o = MakeFrame(0x701, 30, 24, 9);
      if (band) {
        // The job is driven by hand here: create, run, release, with the same first argument at
        // both ends. A null from Create means refusal, whereas a null from RunBand is the expected
        // result.
        HdrGfStreamJob* j = HdrGfStream_Create(0, &g.f, &p.f, 3, &all, nullptr, &o.f, 0, eps);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(HdrGfStream_RunBand(j), nullptr);
        HdrGfStream_Release(0, j);
      } else {
        ASSERT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &p.f, 3, nullptr, &o.f, eps), HDRGFS_OK);
      }
      // The complete buffer is kept, including bytes the pass does not write, so each output frame
      // has to be made with the same arguments for the comparisons below to hold.
      outs.emplace_back(o.planes[0].get(), o.planes[0].get() + o.bytes[0]);
    }
  }
  // outs: band 4.0, whole 4.0, band 4.9, whole 4.9.
  EXPECT_EQ(outs[0], outs[1]);
  // Both band runs match although their eps differ, which shows the fraction is dropped: 4.9 acts
  // as 4.
  EXPECT_EQ(outs[0], outs[2]);
  // Guards the checks above: if these images gave the same bytes for 4.0 and 4.9 in the whole pass
  // too, the equal band results would prove nothing.
  EXPECT_NE(outs[1], outs[3]);
}

TEST(HdrGfStream, RadiusBelowZeroIsRefusedAndZeroIsIdentity) {
  Frame g = MakeFrame(0x701, 20, 16, 1), p = MakeFrame(0x701, 20, 16, 2), o = MakeFrame(0x701, 20, 16, 3);
  const Frame before = gftest::Clone(o);
  const IntRect all{0, 0, 20, 16};
  // Create reports a bad radius by returning null, while the wrappers below turn it into
  // HDRGFS_ERR_ARG.
  EXPECT_EQ(HdrGfStream_Create(0, &g.f, &p.f, -1, &all, nullptr, &o.f, 1, 4.0), nullptr);
  EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &p.f, -1, nullptr, &o.f, 4.0), HDRGFS_ERR_ARG);
  EXPECT_EQ(HdrGuidedFilter_SelfSmooth(0, &g.f, -1, 5, nullptr, &o.f), HDRGFS_ERR_ARG);
  // Has to come before the radius 0 call, which writes to the same output frame.
  EXPECT_TRUE(gftest::SameBytes(o, before));
  ASSERT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &p.f, 0, nullptr, &o.f, 4.0), HDRGFS_OK);
  EXPECT_EQ(cv::norm(Channel(o.f, 0), Channel(p.f, 0), cv::NORM_INF), 0);
}

TEST(HdrGfStream, UnsoundArgumentsAreRefused) {
  Frame g = MakeFrame(0x701, 20, 16, 1), o = MakeFrame(0x701, 20, 16, 3), small = MakeFrame(0x701, 19, 16, 4);
  Frame nv = MakeFrame(0x802, 20, 16, 5);
  // Each rectangle breaks one rule for a 20 x 16 frame: right 21 exceeds the width, left equals
  // right, and left is negative.
  const IntRect past{0, 0, 21, 16}, empty{3, 3, 3, 9}, neg{-1, 0, 5, 5};
  for (const IntRect* r : {&past, &empty, &neg}) EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &g.f, 2, r, &o.f, 1), 2);
  // The output is 19 pixels wide against 20 for the guide and input, so sizes have to agree even
  // when no region is given.
  EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &g.f, 2, nullptr, &small.f, 1), HDRGFS_ERR_ARG);
  // Guide and input must share a format; sizes match here, so the format is the sole reason for
  // refusal.
  EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &nv.f, 2, nullptr, &o.f, 1), HDRGFS_ERR_FORMAT);
  EXPECT_EQ(HdrGuidedFilter_ApplyAllChannels(0, &g.f, &g.f, 2, nullptr, &o.f), HDRGFS_ERR_FORMAT);
  EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, nullptr, &g.f, 2, nullptr, &o.f, 1), HDRGFS_ERR_ARG);
  EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &g.f, HDRGFS_MAX_RADIUS + 1, nullptr, &o.f, 1), HDRGFS_ERR_ARG);
  Frame odd = MakeFrame(0x701, 20, 16, 6);
  // The storage is still that of a valid 0x701 frame, so the changed format field alone causes the
  // refusal.
  odd.f.uPixFmt = 0x101;  // 16-bit pixels: no channel binds
  EXPECT_EQ(HdrGuidedFilter_ApplyWhole(0, &odd.f, &odd.f, 2, nullptr, &odd.f, 1), HDRGFS_ERR_FORMAT);
}

// A single band fetches every input row before it writes an output row that
// could overwrite it: the frame filtered in place equals the filtered copy.
TEST(HdrGfStream, InPlaceEqualsCopy) {
  for (int r : {0, 2, 7}) {
    Frame g = MakeFrame(0x802, 34, 28, 4), p = MakeFrame(0x802, 34, 28, 8);
    Frame out = MakeFrame(0x802, 34, 28, 1);
    // The copy must be made first, because the next call overwrites p and the unfiltered input is
    // then gone.
    ASSERT_EQ(HdrGuidedFilter_ApplyAllChannels(0, &g.f, &p.f, r, nullptr, &out.f), HDRGFS_OK);
    ASSERT_EQ(HdrGuidedFilter_ApplyAllChannels(0, &g.f, &p.f, r, nullptr, &p.f), HDRGFS_OK);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cv::norm(Channel(out.f, c), Channel(p.f, c), cv::NORM_INF), 0) << r << " " << c;
  }
}

TEST(HdrGfStream, SelfSmoothUsesQuarterSigmaSquaredAndCarriesChannels) {
  Frame img = MakeFrame(0x802, 30, 20, 3);
  // Starting want as a copy of the image gives it the original chroma; the ApplyWhole call below
  // then replaces the luma, leaving exactly what SelfSmooth should produce.
  Frame out = MakeFrame(0x802, 30, 20, 4), want = gftest::Clone(img);
  ASSERT_EQ(HdrGuidedFilter_SelfSmooth(0, &img.f, 4, 5, nullptr, &out.f), HDRGFS_OK);
  ASSERT_EQ(HdrGuidedFilter_ApplyWhole(0, &img.f, &img.f, 4, nullptr, &want.f, 6.0), HDRGFS_OK);  // 25 >> 2
  // Chroma carried over, luma with eps 6.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(cv::norm(Channel(out.f, c), Channel(want.f, c), cv::NORM_INF), 0) << c;
  Frame e7 = gftest::Clone(img);
  ASSERT_EQ(HdrGuidedFilter_ApplyWhole(0, &img.f, &img.f, 4, nullptr, &e7.f, 7.0), HDRGFS_OK);
  // Shows that the luma reacts to a change of one in eps, so the match above really singles out 6,
  // the truncated value of 25 / 4, and not a rounded-up 7.
  EXPECT_GT(cv::norm(Channel(out.f, 0), Channel(e7.f, 0), cv::NORM_INF), 0);
}

TEST(HdrGfStream, BandRowsSplit) {
  // Rows are divided evenly over eight bands and the remainder goes one row each to the last
  // bands. For 99 rows, 99 / 8 is 12 with 3 left, so the last three bands get 13. With fewer than
  // eight rows the leading bands are empty.
  struct { int rows; int want[8]; } cases[] = {
      {100, {12, 12, 12, 12, 13, 13, 13, 13}}, {99, {12, 12, 12, 12, 12, 13, 13, 13}},
      {5, {0, 0, 0, 1, 1, 1, 1, 1}},           {8, {1, 1, 1, 1, 1, 1, 1, 1}},
      {7, {0, 1, 1, 1, 1, 1, 1, 1}},           {1, {0, 0, 0, 0, 0, 0, 0, 1}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    int h[8];
    HdrGfStream_BandRows(c.rows, h);
    EXPECT_EQ(std::vector<int>(h, h + 8), std::vector<int>(c.want, c.want + 8)) << c.rows;
  }
}

TEST(HdrGfStream, RingsRotateAndRowsClamp) {
  const int r = 3, W = 5;
  // The returned pointer is indexed from -r to r + 1, which is 2r + 2 rows (8 here). Within a row
  // the valid indices run from -r to W + r + 1, here -3 to 9.
  u8** ring = HdrRowRing_CreateU8(0, r, W);
  ASSERT_NE(ring, nullptr);
  std::vector<u8*> slots;
  for (int k = -r; k <= r + 1; ++k) {
    slots.push_back(ring[k]);
    // Earlier rows have already been marked at both ends when the next one is read, so rows that
    // overlapped at those places would show up as non-zero here.
    for (int i = -r; i <= W + r + 1; ++i) EXPECT_EQ(ring[k][i], 0) << "zero-filled";
    ring[k][-r] = u8(k + 10);
    ring[k][W + r + 1] = u8(k + 10);  // the last valid index
  }
  // Rotation moves the row pointers, not the pixels: ring[k] takes what was ring[k + 1], and the
  // oldest row, from -r, comes round to r + 1 to be refilled. In slots, old ring[k] sits at k + r,
  // hence the + 1 below.
  HdrRowRing_Rotate(ring, r);
  for (int k = -r; k <= r; ++k) EXPECT_EQ(ring[k], slots[size_t(k + r + 1)]);
  EXPECT_EQ(ring[r + 1], slots[0]);
  HdrRowRing_Free(0, ring, r);
  EXPECT_EQ(HdrRowRing_CreateI32(0, -1, 4), nullptr);

  const u8 plane[2][6] = {{1, 2, 3, 4, 5, 6}, {10, 20, 30, 40, 50, 60}};
  // Room for a margin of 3, four columns and another margin of 3. The destination passed in points
  // past the left margin, so the fetch writes at negative indices as the rings expect.
  std::vector<u8> row(3 + 4 + 3);
  HdrRow_FetchClamped(&plane[0][0], 6, 3, 2, 1, 3, 1, 4, 1, row.data() + 3);  // columns 1..4 of a 3-wide channel
  // i = -3..6 -> columns clamp(1 + i, 0, 2) -> bytes 2 c + 1 of row 1.
  EXPECT_EQ(row, (std::vector<u8>{20, 20, 20, 40, 60, 60, 60, 60, 60, 60}));
  const i16 p16[4] = {-5, 7, -9, 11};
  std::vector<i16> r16(2 + 2 + 2);
  // Starts at column 2 of 4 with a margin of 2: indices -2 to 3 read columns 0, 1, 2, 3, 3, 3. The
  // left margin thus holds real neighbours, and replication begins only past the end of the row.
  HdrRow_FetchClampedI16(p16, 4, 4, 1, 0, 2, 2, 2, 0, r16.data() + 2);
  EXPECT_EQ(r16, (std::vector<i16>{-5, 7, -9, 11, 11, 11}));
  std::vector<u8> plain(1 + 2 + 1);
  // Two columns from column 0 with margin 1: the left margin repeats the first byte, while the
  // right one reads the real third byte, 3.
  HdrRow_FetchPlain(&plane[0][0], 6, 6, 1, 0, 2, 0, plain.data() + 1);
  EXPECT_EQ(plain, (std::vector<u8>{1, 1, 2, 3}));
}

// Flat windows all 0 or all 255 keep their value; a flat guide follows the
// input's mean.
TEST(HdrGfStream, SaturatedAndFlatWindows) {
  Frame g = MakeFrame(0x701, 40, 30, 2), p = MakeFrame(0x701, 40, 30, 3), o = MakeFrame(0x701, 40, 30, 4);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) p.f.pu8Plane[0][y * p.f.iPitch[0] + x] = x < 20 ? 0 : 255;
  ASSERT_EQ(HdrGuidedFilter_ApplyWhole(0, &g.f, &p.f, 3, nullptr, &o.f, 4.0), HDRGFS_OK);
  cv::Mat out = Channel(o.f, 0);
  // Output at x depends on columns up to x + 2r, so with r 3 the last column that sees just zeros
  // is 13 (13 + 6 = 19). On the other side the first is 26, since 26 - 6 = 20.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 20 - 6, 30))), 0);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(26, 0, 14, 30)) != 255), 0);
}

// Each allocation failing in turn: 4, nothing left allocated, output untouched.
TEST(HdrGfStream, EachAllocationFailureAnswersFourAndLeavesNothing) {
  vltest::MemArena arena;
  Frame g = MakeFrame(0x802, 36, 24, 1), p = MakeFrame(0x802, 36, 24, 2), o = MakeFrame(0x802, 36, 24, 3);
  const Frame before = gftest::Clone(o);
  int failures = 0;
  for (long nth = 1; nth <= 12; ++nth) {
    // Declared outside the inner block so the result outlives the failure hook, which should cover
    // the filter call and not the checks after it.
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrGuidedFilter_ApplyAllChannels(arena.h(), &g.f, &p.f, 4, nullptr, &o.f);
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    // Leaves the loop at the first run that gets all its memory. This must precede the untouched
    // check, as a successful run changes the output; the bound of 12 merely stops an endless
    // search.
    if (rc == HDRGFS_OK) break;
    EXPECT_EQ(rc, HDRGFS_ERR_NOMEM) << nth;
    EXPECT_TRUE(gftest::SameBytes(o, before)) << nth;
    ++failures;
  }
  // Since the output is intact even when the seventh allocation fails, the memory for all three
  // channels is obtained before the first output row is written.
  EXPECT_EQ(failures, 7) << "job, two byte rings, two sum blocks, two coefficient rings";
  Frame so = MakeFrame(0x802, 36, 24, 6);
  const Frame sBefore = gftest::Clone(so);
  // SelfSmooth needs the same seven blocks, and its copying of the other channels must also wait
  // until they are obtained, or the frame would change on failure.
  for (long nth = 1; nth <= 7; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(HdrGuidedFilter_SelfSmooth(arena.h(), &g.f, 4, 4, nullptr, &so.f), HDRGFS_ERR_NOMEM) << nth;
    EXPECT_TRUE(gftest::SameBytes(so, sBefore)) << nth;
  }
  EXPECT_EQ(arena.Used(), 0u);
}

// The detail transfer from its rule: g0 = f(S, S), then g = f(S, cur),
// cur = sat((10 g + 8 S - 8 g0) / 10).
cv::Mat RefDetail(const cv::Mat& S, const cv::Mat& base, int iterations, double eps) {
  const cv::Rect all(0, 0, S.cols, S.rows);
  // Deep copies, so the caller's images stay as they are. g0 is computed once, before the loop,
  // because it depends on S alone and not on the iterate.
  cv::Mat g0 = S.clone(), cur = base.clone();
  gftest::RefBand(S, S, all, 16, eps, g0);
  for (int it = 0; it < iterations; ++it) {
    cv::Mat g = cur.clone();
    gftest::RefBand(S, cur, all, 16, eps, g);
    for (int y = 0; y < S.rows; ++y)
      for (int x = 0; x < S.cols; ++x) {
        // Adds 0.8 of the detail S - g0 to the filtered image in whole numbers. With g 100, S 50
        // and g0 60 this is (1000 + 400 - 480) / 10 = 92. Division truncates towards zero, so -8 /
        // 10 gives 0, not -1.
        const int q = (10 * g.at<u8>(y, x) + 8 * S.at<u8>(y, x) - 8 * g0.at<u8>(y, x)) / 10;
        cur.at<u8>(y, x) = u8(gftest::Clamp(q, 0, 255));
      }
  }
  return cur;
}

TEST(HdrGfStream, DetailIterateFollowsItsRuleAndSaturates) {
  for (int k : {0, 2}) {
    for (int iterations : {0, 1, 2}) {
      Frame src = MakeFrame(0x604, 40, 36, 7), base = MakeFrame(0x604, 40, 36, 8), dst = MakeFrame(0x604, 40, 36, 9);
      const Frame dstBefore = gftest::Clone(dst);
      ASSERT_EQ(HdrGuidedFilter_DetailIterate(0, &src.f, &base.f, &dst.f, iterations, k, 4.0), HDRGFS_OK);
      const cv::Mat want = RefDetail(Channel(src.f, k), Channel(base.f, k), iterations, 4.0);
      EXPECT_EQ(cv::norm(Channel(dst.f, k), want, cv::NORM_INF), 0) << k << " " << iterations;
      for (int c = 0; c < 3; ++c) {
        if (c != k) {
          EXPECT_EQ(cv::norm(Channel(dst.f, c), Channel(dstBefore.f, c), cv::NORM_INF), 0);
        }
      }
      // Without iterations the result is the base channel itself; the source leaves no trace.
      if (iterations == 0) {
        EXPECT_EQ(cv::norm(Channel(dst.f, k), Channel(base.f, k), cv::NORM_INF), 0);
      }
    }
  }
  // Impulses in flat fields with a large eps: the detail S - g0 is about
  // +-240 there, so a bright impulse over a base of 200 passes 255 and a dark
  // one over a base of 20 passes 0; saturated, not wrapped.
  Frame src = MakeFrame(0x701, 100, 40, 1), base = MakeFrame(0x701, 100, 40, 2), dst = MakeFrame(0x701, 100, 40, 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool impulse = x % 12 == 6 && y % 12 == 6;
      // The inequality acts as an exclusive or: the left 40 columns are 255 with impulses of 0,
      // the rest 0 with impulses of 255. With a detail of 240, 0.8 of it is 192, so 200 + 192 =
      // 392 and 20 - 192 = -172 both leave the byte range.
      src.f.pu8Plane[0][y * src.f.iPitch[0] + x] = (x < 40) != impulse ? 255 : 0;
      base.f.pu8Plane[0][y * base.f.iPitch[0] + x] = x < 40 ? 20 : 200;
    }
  ASSERT_EQ(HdrGuidedFilter_DetailIterate(0, &src.f, &base.f, &dst.f, 1, 0, 5000.0), HDRGFS_OK);
  const cv::Mat want = RefDetail(Channel(src.f, 0), Channel(base.f, 0), 1, 5000.0);
  EXPECT_EQ(cv::norm(Channel(dst.f, 0), want, cv::NORM_INF), 0);
  // Makes sure the reference really reaches both limits; otherwise the match above could hold
  // without saturation being exercised.
  EXPECT_GT(cv::countNonZero(want == 255), 0);
  EXPECT_GT(cv::countNonZero(want == 0), 0);
}

TEST(HdrGfStream, DetailIterateFailuresReleaseEveryWorkImage) {
  vltest::MemArena arena;
  Frame src = MakeFrame(0x701, 30, 26, 1), base = MakeFrame(0x701, 30, 26, 2), dst = MakeFrame(0x701, 30, 26, 3);
  const Frame before = gftest::Clone(dst);
  int failures = 0;
  for (long nth = 1; nth <= 40; ++nth) {
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrGuidedFilter_DetailIterate(arena.h(), &src.f, &base.f, &dst.f, 2, 0, 4.0);
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == HDRGFS_OK) break;
    EXPECT_EQ(rc, HDRGFS_ERR_NOMEM) << nth;
    // Holds even when the last pass fails, so the iterate lives in the work images and dst is not
    // written before the final pass has its memory.
    EXPECT_TRUE(gftest::SameBytes(dst, before)) << nth;
    ++failures;
  }
  // Two iterations need three passes, the extra one being the source filtered by itself. That
  // gives 27 failures, and the 28th run succeeds, well inside the loop's bound of 40.
  EXPECT_EQ(failures, 6 + 3 * 7) << "three work images (two blocks each), then three passes of seven";
  Frame nv = MakeFrame(0x802, 30, 26, 4);
  EXPECT_EQ(HdrGuidedFilter_DetailIterate(0, &nv.f, &nv.f, &nv.f, 1, 1, 4.0), HDRGFS_ERR_ARG) << "half-size plane";
}

}  // namespace
