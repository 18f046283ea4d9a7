// Region labelling, segment refinement and cross-window aggregation.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "depth/depth_arms.h"
#include "depth/depth_crossagg.h"
#include "depth/depth_regions.h"
#include "depth/depth_segment.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Labels per value from OpenCV's 4-connected components, renumbered in
// raster order of each region's first pixel.
std::vector<int> RefLabels(const cv::Mat& m, int* next) {
  std::vector<int> out(m.total(), 0);
  int label = 1;
  std::map<std::pair<int, int>, int> seen;
  std::vector<cv::Mat> comps(256);
  // Components are found for one value at a time, so a region is identified by the pair of value
  // and component number; the number alone repeats between values.
  for (int v = 0; v < 256; ++v) {
    cv::Mat mask = m == v;
    if (cv::countNonZero(mask)) cv::connectedComponents(mask, comps[v], 4, CV_32S);
  }
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const int v = m.at<u8>(y, x), c = comps[v].at<i32>(y, x);
      auto it = seen.find({v, c});
      // A region new to the map takes the next label. Once the counter reaches the cap it is held
      // there, so later regions share that one label.
      if (it == seen.end()) it = seen.insert({{v, c}, std::min(label++, REGION_LABEL_CAP)}).first;
      if (label > REGION_LABEL_CAP) label = REGION_LABEL_CAP;
      out[y * m.cols + x] = it->second;
    }
  *next = label;
  return out;
}

TEST(RegionLabel, EqualValueRegionsMatchConnectedComponents) {
  std::mt19937 rng(8);
  for (int t = 0; t < 6; ++t) {
    // Sizes run from 17 x 11 to 82 x 36. The labelling takes no pitch argument, so the map has to
    // be laid out at the width rounded up to 128, while the labels are packed.
    const int w = 17 + 13 * t, h = 11 + 5 * t, P = (w + 127) & ~127;
    cv::Mat m(h, w, CV_8UC1);
    cv::randu(m, 0, 3 + t);  // few values: large and small regions
    cv::Mat pitched(h, P, CV_8UC1, cv::Scalar(0));
    m.copyTo(pitched(cv::Rect(0, 0, w, h)));
    std::vector<i32> labels(static_cast<size_t>(w) * h);
    const i32 n = RegionLabel_EqualValues(0, pitched.data, labels.data(), w, h);
    int next;
    const std::vector<int> ref = RefLabels(m, &next);
    EXPECT_EQ(n, next);
    for (size_t i = 0; i < labels.size(); ++i) ASSERT_EQ(labels[i], ref[i]) << t << " " << i;
  }
}

TEST(RegionLabel, ConstantCheckerDiagonalsAndTheCap) {
  const int w = 12, h = 10, P = 128;
  std::vector<u8> m(P * h, 7);
  std::vector<i32> labels(w * h);
  // The return value is one more than the number of regions: 2 for a constant map, and 1 for an
  // empty one.
  EXPECT_EQ(RegionLabel_EqualValues(0, m.data(), labels.data(), w, h), 2);
  for (i32 l : labels) EXPECT_EQ(l, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[y * P + x] = static_cast<u8>((x + y) % 2);
  // Diagonal contact does not join pixels, so each of the 120 is a region and the result is 121.
  EXPECT_EQ(RegionLabel_EqualValues(0, m.data(), labels.data(), w, h), w * h + 1);
  EXPECT_EQ(RegionLabel_EqualValues(0, m.data(), labels.data(), 0, 0), 1);
  // 400 x 300 checkerboard: 120000 regions, the later ones all 99998.
  const int W = 400, H = 300, PW = 512;
  std::vector<u8> big(static_cast<size_t>(PW) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) big[y * PW + x] = static_cast<u8>((x + y) % 2);
  std::vector<i32> bl(static_cast<size_t>(W) * H);
  EXPECT_EQ(RegionLabel_EqualValues(0, big.data(), bl.data(), W, H), REGION_LABEL_CAP);
  // On the checkerboard pixel i gets label i + 1, so index 99996 holds the last label before the
  // cap and index 99997 is the first to hold the cap itself.
  EXPECT_EQ(bl[99996], 99997);
  EXPECT_EQ(bl[99997], REGION_LABEL_CAP);
  EXPECT_EQ(bl.back(), REGION_LABEL_CAP);
  vltest::AllocFailure fail(1);
  // 0 marks the failed allocation; it cannot be mistaken for a result, since even an empty map
  // gives 1.
  EXPECT_EQ(RegionLabel_EqualValues(0, m.data(), labels.data(), w, h), 0);
}

TEST(UnionFind, RankUnionAndPathPointing) {
  UnionFind uf;
  UnionFind_Create(0, &uf, 6);
  ASSERT_NE(uf.pNodes, nullptr);
  EXPECT_EQ(uf.iSetCount, 6u);
  UnionFind_Union(&uf, 0, 1);  // equal ranks: 0 under 1, rank 1
  EXPECT_EQ(uf.pNodes[0].parent, 1u);
  EXPECT_EQ(uf.pNodes[1].rank, 1u);
  EXPECT_EQ(uf.pNodes[1].size, 2u);
  UnionFind_Union(&uf, 1, 2);  // higher rank stays the root
  EXPECT_EQ(uf.pNodes[2].parent, 1u);
  UnionFind_Union(&uf, 3, 4);
  // Nodes 4 and 1 are both roots of rank 1 here, so the first argument goes under the second, the
  // same rule as in the first union.
  UnionFind_Union(&uf, 4, 1);  // equal ranks 1: 4 under 1
  // Node 3 reaches its root through 4. The search then points it straight at 1, which makes Find a
  // call that changes the structure.
  EXPECT_EQ(UnionFind_Find(&uf, 3), 1u);
  EXPECT_EQ(uf.pNodes[3].parent, 1u);  // re-pointed
  // Four unions that each joined two sets leave 6 - 4 = 2: nodes 0 to 4 together, and 5 alone.
  EXPECT_EQ(uf.iSetCount, 2u);
  UnionFind_Destroy(0, &uf);
  // The largest 32-bit value is one below 65536 squared, so the root must come out as 65535.
  EXPECT_EQ(GraphSeg_ISqrt(4294967295u), 65535u);
  EXPECT_EQ(GraphSeg_ISqrt(15), 3u);
  for (u32 v = 0; v < 70000; v += 7) ASSERT_EQ(GraphSeg_ISqrt(v), static_cast<u32>(std::sqrt(static_cast<double>(v))));
}

TEST(GraphSeg, MarksTheLargestSegmentsOnly) {
  // One flat colour: the corner pixel, which no edge reaches, is a segment
  // of its own; only the values 1 and 2 appear.
  const int w = 30, h = 20;
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(10, 10, 10));
  ImageFrame in{PIXFMT_BGR24, w, h, {img.data}, {3 * w, 0, 0, 0}};
  // The output starts at 9, a value the segmentation should not produce here, so pixels left
  // unwritten would show.
  std::vector<u8> out(w * h, 9);
  ImageFrame o{PIXFMT_GRAY8, w, h, {out.data()}, {w, 0, 0, 0}};
  // As with the region labels, the result is one above the highest value written: two segments
  // return 3.
  EXPECT_EQ(GraphSeg_Segment(0, &in, &o, 300), 3);
  for (int i = 0; i + 1 < w * h; ++i) ASSERT_EQ(out[i], 1);
  EXPECT_EQ(out.back(), 2);
  // Three flat blocks: the blocks and the columns along their borders (whose
  // second differences saturate) are segments; values 1..6 only, the
  // largest block first.
  img(cv::Rect(10, 0, 12, h)).setTo(cv::Scalar(200, 50, 50));
  img(cv::Rect(22, 0, 8, h)).setTo(cv::Scalar(20, 220, 90));
  EXPECT_GE(GraphSeg_Segment(0, &in, &o, 300), 7);
  for (u8 v : out) EXPECT_LE(v, 6);
  EXPECT_EQ(out[5 * w + 14], 1);
  GraphSegContext* ctx = GraphSeg_CreateContext(0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->hMem, 0u);
  MMemFree(0, ctx);
  vltest::AllocFailure fail(2);
  EXPECT_EQ(GraphSeg_Segment(0, &in, &o, 300), 0);
}

// ---------------------------------------------------------------------------
// Segment refinement

TEST(SegmentRefine, IslandIsRefilledFromItsNeighbour) {
  const int w = 100, h = 100, P = 128, N = 64;
  // The guide varies strongly from pixel to pixel, so the large region is not turned down for
  // being flat. The map holds 40 everywhere but in the island.
  std::vector<u8> G(P * h), M(P * h, 40), Q(P * h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) G[y * P + x] = static_cast<u8>((x * 37 + y * 11) % 250);  // textured
  M[50 * P + 50] = 30;
  SegmentRefine_Apply(0, G.data(), M.data(), Q.data(), w, h, P, N);
  EXPECT_EQ(M[50 * P + 50], 40);
  // The same with the large region out of range (value 3 < 64/10 + 4) and no
  // accepted neighbour: both keep their values.
  std::fill(M.begin(), M.end(), 3);
  // The lower limit is 64 / 10 + 4 = 10 in whole numbers, so the field of 3 is out of range and
  // cannot lend its value to the island.
  M[50 * P + 50] = 30;
  SegmentRefine_Apply(0, G.data(), M.data(), Q.data(), w, h, P, N);
  EXPECT_EQ(M[50 * P + 50], 30);
  EXPECT_EQ(M[0], 3);
}

TEST(SegmentRefine, RangeLimitsOnBothSides) {
  // A 20 x 20 square of value v inside a field of 30 (both textured, so only
  // the range rule can reject the square).
  const int w = 100, h = 100, P = 128, N = 64;
  for (int v : {9, 10, 50, 51}) {
    std::vector<u8> G(P * h), M(P * h, 30), Q(P * h, 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) G[y * P + x] = static_cast<u8>((x * 97 + y * 31) % 256);
    for (int y = 40; y < 60; ++y)
      for (int x = 40; x < 60; ++x) M[y * P + x] = static_cast<u8>(v);
    SegmentRefine_Apply(0, G.data(), M.data(), Q.data(), w, h, P, N);
    // Accepted from N/10 + 4 = 10 to N - 4 - N/10 = 54.
    const bool rejected = v < 10 || v > 54;
    EXPECT_EQ(M[50 * P + 50], rejected ? 30 : v) << v;
  }
}

TEST(SegmentRefine, NeighbourWeightsGrowOnlyWhenLarger) {
  // A rejected middle column between two accepted regions a (left) and b
  // (right), confidence sums 100 and 400: visited in label order (left
  // first) both count; with the sums swapped only the first.
  const int w = 30, h = 30, P = 128, N = 64;
  for (int swap = 0; swap < 2; ++swap) {
    std::vector<u8> G(P * h), M(P * h), Q(P * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        G[y * P + x] = static_cast<u8>((x * 91 + y * 53) % 256);
        M[y * P + x] = static_cast<u8>(x < 10 ? 20 : (x < 20 ? 2 : 44));
      }
    const int sa = swap ? 400 : 100, sb = swap ? 100 : 400;
    // Each confidence sum is split over two pixels because 400 does not fit a byte. Columns 0 and
    // 1 lie in the left region and 25 and 26 in the right one; all other confidences are 0, so
    // these pixels alone decide the sums.
    Q[0] = static_cast<u8>(sa / 2);
    Q[1] = static_cast<u8>(sa - sa / 2);
    Q[25] = static_cast<u8>(sb / 2);
    Q[26] = static_cast<u8>(sb - sb / 2);
    SegmentRefine_Apply(0, G.data(), M.data(), Q.data(), w, h, P, N);
    // The weights are the square roots of the sums, 10 and 20. Visiting left first gives (200 +
    // 880) / 30 = 36. When swapped, the right region's 10 is not larger than the 20 already seen,
    // so the value stays 20.
    const int want = swap ? 20 : static_cast<int>((10.0f * 20 + 20.0f * 44) / 30.0f);
    EXPECT_EQ(M[15 * P + 15], want) << swap;
  }
}

TEST(SegmentRefine, TooManyRegionsOrNoMemoryLeaveTheMap) {
  // A checkerboard of accepted one-pixel regions (20 and 21 over a guide of
  // 100: variance 2500) with one out-of-range pixel that a refinement refills.
  const int h = 130, P = 256;
  for (int w : {149, 160}) {  // 19370 and 20800 regions
    std::vector<u8> G(P * h, 100), M(P * h), Q(P * h, 9);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) M[y * P + x] = static_cast<u8>(20 + (x + y) % 2);
    M[60 * P + 60] = 2;
    SegmentRefine_Apply(0, G.data(), M.data(), Q.data(), w, h, P, 64);
    // The limit on regions lies between the two sizes: at width 149 the pixel of 2 is refilled,
    // while at 160 the map is left alone and it keeps its 2.
    EXPECT_EQ(M[60 * P + 60] == 2, w == 160) << w;
  }
  std::vector<u8> G(P * 40, 100), M(P * 40, 30), Q(P * 40, 9);
  M[20 * P + 20] = 2;
  const std::vector<u8> keep = M;
  // Each of the first eight allocations is made to fail in turn, and the map must stay whole each
  // time, with no partly finished refinement.
  for (long nth = 1; nth <= 8; ++nth) {
    std::vector<u8> m2 = keep;
    vltest::AllocFailure fail(nth);
    SegmentRefine_Apply(0, G.data(), m2.data(), Q.data(), 40, 40, P, 64);
    EXPECT_EQ(m2, keep) << nth;
  }
  // The same input with memory available does refill the pixel, which shows that the unchanged
  // maps above came from the failures.
  SegmentRefine_Apply(0, G.data(), M.data(), Q.data(), 40, 40, P, 64);
  EXPECT_EQ(M[20 * P + 20], 30);
}

// ---------------------------------------------------------------------------
// Cross aggregation

struct Agg {
  // N is the number of levels in use and V the number of entries stored for each pixel. V may be
  // larger, and the entries from N on are padding.
  int w, h, N, V;
  std::vector<i16> K;
  std::vector<u8> arms;
  // counts holds one row-window width per pixel. buf holds the row sums and the entries that lead
  // up to them.
  std::vector<u32> counts, buf;
  // Row sums start (w + 2) * V entries into the buffer, and one of their rows takes (w + 1) * V.
  // Row -1 for x from -1 to w - 1 is therefore the first (w + 1) * V entries of buf, which the
  // tests clear before the column pass. The pointer is worked out on each call, so a copied Agg
  // uses its own buffer.
  u32* R() { return buf.data() + static_cast<size_t>(w + 2) * V; }
};

Agg MakeAgg(int w, int h, int N, int V, u32 seed, int maxCost = 192, int maxArm = 6) {
  Agg a{w, h, N, V, {}, {}, {}, {}};
  std::mt19937 rng(seed);
  a.K.resize(static_cast<size_t>(w) * h * V);
  for (i16& k : a.K) k = static_cast<i16>(rng() % (maxCost + 1));
  a.arms.resize(4 * static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8* p = &a.arms[4 * (y * w + x)];
      // The four arms reach left, right, up and down. Each is cut off at the image border, so no
      // window leaves the image and the passes need no clamping.
      p[0] = static_cast<u8>(std::min<int>(x, rng() % (maxArm + 1)));
      p[1] = static_cast<u8>(std::min<int>(w - 1 - x, rng() % (maxArm + 1)));
      p[2] = static_cast<u8>(std::min<int>(y, rng() % (maxArm + 1)));
      p[3] = static_cast<u8>(std::min<int>(h - 1 - y, rng() % (maxArm + 1)));
    }
  a.counts.assign(static_cast<size_t>(w) * h, 0);
  // A conspicuous filler makes any read of a cell that was not written yet upset the results.
  a.buf.assign(static_cast<size_t>(w + 2) * V + static_cast<size_t>(h) * (w + 1) * V, 0xDEADBEEFu);
  return a;
}

// The mean over the cross window by its definition.
int RefAgg(const Agg& a, const std::vector<i16>& K0, int x, int y, int d) {
  const u8* c = &a.arms[4 * (y * a.w + x)];
  long long s = 0;
  unsigned n = 0;
  for (int yy = y - c[2]; yy <= y + c[3]; ++yy) {
    const u8* r = &a.arms[4 * (yy * a.w + x)];
    for (int xx = x - r[0]; xx <= x + r[1]; ++xx) s += K0[(static_cast<size_t>(yy) * a.w + xx) * a.V + d];
    n += r[0] + r[1] + 1u;
  }
  // The division is a multiplication by a 16-bit reciprocal, rounded to nearest and taken from the
  // table while n is below 65536. The product is then truncated: three costs of 2 give 6 * 21845
  // >> 16 = 1, not 2. The expected values have to repeat this to match bit for bit.
  const u32 t = n < 65536 ? CrossAgg_ReciprocalTable()[n] : (65536 + n / 2) / n;
  return static_cast<i16>(static_cast<u16>((static_cast<u32>(s) * t) >> 16));
}

TEST(CrossAgg, ReciprocalTableFollowsItsRule) {
  const u32* T = CrossAgg_ReciprocalTable();
  // Index 0 has no reciprocal and is given the value of index 1.
  EXPECT_EQ(T[0], 65536u);
  const u32 head[] = {65536, 65536, 32768, 21845, 16384, 13107, 10923};
  for (int i = 1; i < 7; ++i) EXPECT_EQ(T[i], head[i]);
  for (u32 i = 1; i < CROSS_RECIP_ENTRIES; ++i) ASSERT_EQ(T[i], static_cast<u32>(std::lround(65536.0 / i))) << i;
  EXPECT_EQ(T[65535], 1u);
}

TEST(CrossAgg, AlignedAndPackedPassesGiveTheWindowMean) {
  for (int packed = 0; packed < 2; ++packed) {
    // The packed form stores exactly N = 40 entries per pixel, while the aligned form pads them to
    // 64.
    const int N = 40, V = packed ? N : 64;
    Agg a = MakeAgg(23, 17, N, V, 3 + packed);
    // The passes write their result over the costs, so the original volume is kept for the
    // reference.
    const std::vector<i16> K0 = a.K;
    std::fill(a.buf.begin(), a.buf.begin() + (a.w + 1) * V, 0u);  // not needed by the row pass
    if (packed) {
      CrossAgg_RowPass(a.R(), a.K.data(), a.arms.data(), a.counts.data(), N, a.w, 0, a.h);
      // The lead-in is cleared again between the passes, so the column pass starts with zeros
      // above row 0, whatever the row pass left there.
      std::fill(a.buf.begin(), a.buf.begin() + (a.w + 1) * V, 0u);
      // Two column bands, as the pool forms would run them.
      CrossAgg_ColumnPass(a.R(), a.K.data(), a.arms.data(), a.counts.data(), N, a.w, a.h, 0, 9);
      CrossAgg_ColumnPass(a.R(), a.K.data(), a.arms.data(), a.counts.data(), N, a.w, a.h, 9, a.w);
    } else {
      CrossAggRecord r{a.R(), a.K.data(), a.arms.data(), a.counts.data(), N, a.w, a.h, 0, 8};
      CrossAgg_RowPassTask(&r);
      r.iFirst = 8;
      r.iEnd = a.h;
      CrossAgg_RowPassTask(&r);
      std::fill(a.buf.begin(), a.buf.begin() + (a.w + 1) * V, 0u);
      // In the record iFirst and iEnd mean rows for the row pass and columns for the column pass,
      // so they must be set anew in between.
      r.iFirst = 0;
      r.iEnd = a.w;
      CrossAgg_ColumnPassTask(&r);
    }
    for (int y = 0; y < a.h; ++y)
      for (int x = 0; x < a.w; ++x) {
        const u8* c = &a.arms[4 * (y * a.w + x)];
        // The count covers the pixel's own row only; the full size of the window comes from adding
        // the counts along the column.
        ASSERT_EQ(a.counts[y * a.w + x], c[0] + c[1] + 1u);
        for (int d = 0; d < V; ++d) {
          const i16 got = a.K[(static_cast<size_t>(y) * a.w + x) * V + d];
          if (d < N)
            ASSERT_EQ(got, RefAgg(a, K0, x, y, d)) << packed << " " << x << "," << y << " d=" << d;
          else
            ASSERT_EQ(got, K0[(static_cast<size_t>(y) * a.w + x) * V + d]) << "entries past N untouched";
        }
      }
  }
}

TEST(CrossAgg, TheStackScratchGivesTheSameRowSums) {
  // Without its prefix row the row pass takes eight entries at a time.
  Agg a = MakeAgg(31, 9, 75, 128, 8);
  Agg b = a;
  CrossAgg_RowPass_Aligned(a.R(), a.K.data(), a.arms.data(), a.counts.data(), 75, 31, 0, 9);
  {
    // The inner scope ends the allocation failure before the two results are compared.
    vltest::AllocFailure fail(1);
    CrossAgg_RowPass_Aligned(b.R(), b.K.data(), b.arms.data(), b.counts.data(), 75, 31, 0, 9);
  }
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 31; ++x)
      for (int d = 0; d < 75; ++d) {
        // A row of sums is 32 pixels long for an image of 31. Only the 75 levels in use are
        // compared.
        const size_t at = static_cast<size_t>(y) * 32 * 128 + x * 128 + d;
        ASSERT_EQ(a.R()[at], b.R()[at]);
      }
  EXPECT_EQ(a.counts, b.counts);
}

TEST(CrossAgg, WindowsWiderThan170PixelsSumExactly) {
  // One row of 240 pixels of cost 190 with arms across the whole row: the
  // row sum 45600 does not fit 16 bits; the mean is still 190 (within the
  // reciprocal's rounding).
  const int w = 240, h = 3, N = 8, V = 64;
  Agg a = MakeAgg(w, h, N, V, 1);
  // With costs of up to 192, the range MakeAgg uses by default, 170 pixels sum to at most 32640,
  // which still fits a signed 16-bit value, while 171 can reach 32832.
  std::fill(a.K.begin(), a.K.end(), 190);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8* p = &a.arms[4 * (y * w + x)];
      p[0] = static_cast<u8>(x);
      p[1] = static_cast<u8>(w - 1 - x);
      p[2] = p[3] = 0;
    }
  for (int width : {170, 171, 240}) {
    Agg b = a;
    for (int x = 0; x < w; ++x) {
      u8* p = &b.arms[4 * (w + x)];  // row 1: windows of `width` pixels from the left
      // Pixels below width get the window 0..width - 1. Those further right have no right arm and
      // reach back over the same number of pixels, so each window in the row has the chosen size.
      p[0] = static_cast<u8>(std::min(x, width - 1));
      p[1] = static_cast<u8>(std::max(0, std::min(w - 1 - x, width - 1 - x)));
    }
    CrossAgg_RowPass_Aligned(b.R(), b.K.data(), b.arms.data(), b.counts.data(), N, w, 0, h);
    std::fill(b.buf.begin(), b.buf.begin() + (w + 1) * V, 0u);
    CrossAgg_ColumnPass_Aligned(b.R(), b.K.data(), b.arms.data(), b.counts.data(), N, w, h, 0, w);
    // The tolerance of 1 covers the rounding: at 171 pixels 32490 * 383 >> 16 gives 189, and at
    // 170 pixels 32300 * 386 >> 16 gives 190.
    EXPECT_NEAR(b.K[(static_cast<size_t>(w) + 0) * V], 190, 1) << width;
    EXPECT_NEAR(b.K[(static_cast<size_t>(w) + 100) * V + 3], 190, 1) << width;
  }
}

TEST(CrossAgg, SmallWindowValues) {
  const int w = 3, h = 1, N = 1, V = 64;
  Agg a = MakeAgg(w, h, N, V, 2);
  for (int x = 0; x < 3; ++x) {
    u8* p = &a.arms[4 * x];
    p[0] = static_cast<u8>(x);
    p[1] = static_cast<u8>(2 - x);
    p[2] = p[3] = 0;
  }
  // The three windows all cover the whole row. A sum of 3 gives 65535 >> 16 = 0 and a sum of 6
  // gives 131070 >> 16 = 1, so small costs come out one lower.
  for (int c : {1, 2}) {
    Agg b = a;
    for (int x = 0; x < 3; ++x) b.K[x * V] = static_cast<i16>(c);
    CrossAgg_RowPass_Aligned(b.R(), b.K.data(), b.arms.data(), b.counts.data(), N, w, 0, h);
    std::fill(b.buf.begin(), b.buf.begin() + (w + 1) * V, 0u);
    CrossAgg_ColumnPass_Aligned(b.R(), b.K.data(), b.arms.data(), b.counts.data(), N, w, h, 0, w);
    EXPECT_EQ(b.K[0], c - 1) << "3 * 21845 >> 16";
  }
  // All arms 0: counts 1, every cost unchanged.
  Agg z = MakeAgg(9, 5, 12, 64, 7, 192, 0);
  const std::vector<i16> K0 = z.K;
  CrossAgg_RowPass_Aligned(z.R(), z.K.data(), z.arms.data(), z.counts.data(), 12, 9, 0, 5);
  std::fill(z.buf.begin(), z.buf.begin() + 10 * 64, 0u);
  CrossAgg_ColumnPass_Aligned(z.R(), z.K.data(), z.arms.data(), z.counts.data(), 12, 9, 5, 0, 9);
  // A window of one pixel has the reciprocal 65536, which the shift cancels exactly, so the whole
  // volume can be compared, padding included.
  EXPECT_EQ(z.K, K0);
  EXPECT_EQ(z.counts[0], 1u);
}

TEST(CrossAgg, EngineWrappers) {
  DepthEngine e{};
  e.iViewWidth = 40;
  e.iViewHeight = 30;
  e.iReduceCols = e.iReduceRows = 2;
  e.iDispCount = 10;
  // The volume is still packed at 10 entries per pixel: the wrapper is checked at that spacing,
  // and this stride does not apply to it.
  e.iCostStride = 64;
  const int w = 20, h = 15, P3 = CrossArms_ColourPitch(w);
  cv::Mat colour(h, P3, CV_8UC1);
  cv::randu(colour, 0, 30);
  // With its own arms (limit 501 / 2, threshold 12), packed layout.
  Agg a = MakeAgg(w, h, 10, 10, 5);
  std::vector<u8> arms(4 * w * h);
  // The arms are worked out separately here, with 501 halved to 250, so the reference uses the
  // windows that the wrapper is expected to build for itself.
  CrossArms_Compute(colour.data, w, h, arms.data(), 250, 12, 0, h);
  a.arms = arms;
  const std::vector<i16> K0 = a.K;
  std::vector<i16> K = a.K;
  CrossAgg_RunWithArms(&e, K.data(), colour.data, 501);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(K[(y * w + x) * 10 + 4], RefAgg(a, K0, x, y, 4));
  // Without memory the wrapper must leave the costs untouched.
  vltest::AllocFailure fail(1);
  std::vector<i16> K2 = K0;
  CrossAgg_RunWithArms(&e, K2.data(), colour.data, 501);
  EXPECT_EQ(K2, K0);
}

}  // namespace
