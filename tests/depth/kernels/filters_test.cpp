// Guided recursive smoothing, the domain-transform filter, support arms and
// the temporal filter.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "depth/depth_arms.h"
#include "depth/depth_dtf.h"
#include "depth/depth_guided.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

TEST(GuidedTables, FollowTheirRules) {
  for (int i = 0; i < GUIDED_WEIGHT_ENTRIES; ++i)
    ASSERT_EQ(GuidedSmooth_WeightTable[i], static_cast<u16>(std::floor(4096.0 * std::exp(-i / 12.0)))) << i;
  // The table reaches zero at its 100th step: 4096 * exp(-99 / 12) is about 1.07 and 4096 *
  // exp(-100 / 12) about 0.98, which the floor turns into 1 and 0.
  EXPECT_EQ(GuidedSmooth_WeightTable[99], 1);
  EXPECT_EQ(GuidedSmooth_WeightTable[100], 0);
  const u32* R = GuidedSmooth_RecipTable();
  EXPECT_EQ(R[0], 65536u);
  // The index is the sum of two neighbour weights, and 256 is the weight of the pixel itself in
  // the reciprocal variant of the update.
  for (u32 s = 1; s < GUIDED_RECIP_ENTRIES; ++s) ASSERT_EQ(R[s], (1u << 24) / (256 + s));
  // Entry 0 cannot come from the division and is fixed at the value for one sample, so the loop
  // starts at 1.
  EXPECT_EQ(DomainTransform_RecipTable[0], 32768u);
  for (u32 n = 1; n < DT_RECIP_ENTRIES; ++n) ASSERT_EQ(DomainTransform_RecipTable[n], 32768u / n);
}

// The guide's three bytes at (x, y) and the colour-difference weight.
struct RefGuide {
  // Held by reference, so the guide image must outlive this object.
  const cv::Mat& g;
  int bpp;
  int Byte(int x, int y, int k) const {
    if (bpp == 3) return g.ptr<u8>(y)[3 * x + k];
    // A grey guide has one byte per pixel, so the three bytes are the pixel and the two to its
    // right, held at the last column. Two grey pixels are thus compared as short runs.
    return g.ptr<u8>(y)[std::min(x + k, g.cols - 1)];
  }
  // Sums the three byte differences and turns them into a weight from 4096 for equal colours down
  // to 0 for a sum of 100 or more. It evaluates the formula directly, so a wrong table entry in
  // the kernel would show.
  int Wt(int x0, int y0, int x1, int y1) const {
    int d = 0;
    for (int k = 0; k < 3; ++k) d += std::abs(Byte(x0, y0, k) - Byte(x1, y1, k));
    return static_cast<int>(std::floor(4096.0 * std::exp(-d / 12.0)));
  }
};

// The four recursive passes on a map of ints, written from the table.
void RefFour(std::vector<long long>& m, int w, int h, const RefGuide& G, bool recip) {
  // wh is the weight between a pixel and its right neighbour, wv between a pixel and the one
  // below. In the last row wh is 1 whatever the guide holds, so the downward sweeps still mix that
  // row a little.
  auto wh = [&](int x, int y) { return (y == h - 1 || x == w - 1) ? 1 : G.Wt(x, y, x + 1, y); };
  auto wv = [&](int x, int y) { return y == h - 1 ? 1 : G.Wt(x, y, x, y + 1); };
  auto M = [&](int x, int y) -> long long& { return m[static_cast<size_t>(y) * w + x]; };
  auto upd = [&](long long c, long long a, long long wa, long long b, long long wb) {
    // The shifts by 4 and 20 together undo the 2^24 in the reciprocal. With both weights 0 and c =
    // 100: 25600 >> 4 = 1600, times 65536, shifted by 20, gives 100 again.
    if (recip) return ((((256 * c + wa * a + wb * b) >> 4) * (wa + wb == 0 ? 65536 : (1 << 24) / (256 + wa + wb))) >> 20);
    // The exact variant gives the pixel itself a weight of 1536. A value of 100 between two
    // neighbours of 200 at full weight becomes 1792000 / 9728 = 184, truncated.
    return (1536 * c + wa * a + wb * b) / (1536 + wa + wb);
  };
  // Four sweeps, one towards each corner, run in place: a pixel reads neighbours that the same
  // sweep has already changed, so neither the loop directions nor the order of the sweeps can be
  // swapped. Rightward sweeps start at column 32 and downward ones at row 3; leftward and upward
  // ones start five from the end. The size tests leave out a sweep that would have no pixels.
  if (h >= 4 && w >= 33)
    for (int y = 3; y < h; ++y)
      for (int x = 32; x < w; ++x) M(x, y) = upd(M(x, y), M(x - 1, y), wh(x - 1, y), M(x, y - 1), wv(x, y - 1));
  if (h >= 5 && w >= 5)
    for (int y = h - 5; y >= 0; --y)
      for (int x = w - 5; x >= 0; --x) M(x, y) = upd(M(x, y), M(x + 1, y), wh(x, y), M(x, y + 1), wv(x, y));
  if (h >= 4 && w >= 5)
    for (int y = 3; y < h; ++y)
      for (int x = w - 5; x >= 0; --x) M(x, y) = upd(M(x, y), M(x + 1, y), wh(x, y), M(x, y - 1), wv(x, y - 1));
  if (h >= 5 && w >= 33)
    for (int y = h - 5; y >= 0; --y)
      for (int x = 32; x < w; ++x) M(x, y) = upd(M(x, y), M(x - 1, y), wh(x - 1, y), M(x, y + 1), wv(x, y));
}

void RefDiag(std::vector<long long>& W, int w, int h, const RefGuide& G) {
  // This variant mixes the vertical and the diagonal neighbour in two sweeps, down-right and then
  // up-left. A weight belongs to the upper pixel of its pair, which is why the first sweep asks
  // for it at y - 1 and the second at y.
  auto wv = [&](int x, int y) { return y == h - 1 ? 1 : G.Wt(x, y, x, y + 1); };
  auto wd = [&](int x, int y) { return (y == h - 1 || x == w - 1) ? 1 : G.Wt(x, y, x + 1, y + 1); };
  auto V = [&](int x, int y) -> long long& { return W[static_cast<size_t>(y) * w + x]; };
  if (h >= 4)
    for (int y = 3; y < h; ++y)
      for (int x = 32; x < w; ++x) {
        const long long a = wv(x, y - 1), b = wd(x - 1, y - 1);
        V(x, y) = (1536 * V(x, y) + a * V(x, y - 1) + b * V(x - 1, y - 1)) / (1536 + a + b);
      }
  if (h >= 5)
    for (int y = h - 5; y >= 0; --y)
      for (int x = w - 5; x >= 0; --x) {
        const long long a = wv(x, y), b = wd(x, y);
        V(x, y) = (1536 * V(x, y) + a * V(x, y + 1) + b * V(x + 1, y + 1)) / (1536 + a + b);
      }
}

struct GuidedCase {
  int w, h;
  bool grey;
};

class GuidedSmooth : public vltest::PathAndParamTest<GuidedCase> {};

TEST_P(GuidedSmooth, VariantsMatchTheirPasses) {
  const GuidedCase c = Param();
  // Map rows are rounded up to a multiple of 128 bytes, so a width of 200 gives a pitch of 256.
  const int P = (c.w + 127) & ~127;
  // Smooth regions with a few hard edges, so that weights of every size occur.
  cv::Mat guide(c.h, c.w, c.grey ? CV_8UC1 : CV_8UC3);
  cv::randu(guide, 0, 40);
  // The right half is raised by 150 over values below 40. Two colour pixels across the edge differ
  // by at least 3 * 111 = 333, so their weight is 0 and nothing passes.
  guide(cv::Rect(c.w / 2, 0, c.w - c.w / 2, c.h)) += cv::Scalar::all(150);
  // An exact-size guide: a read past its last row shows under the sanitizer.
  std::vector<u8> gbuf(guide.total() * guide.elemSize());
  std::copy(guide.datastart, guide.dataend, gbuf.begin());
  ImageFrame gf{c.grey ? static_cast<u32>(PIXFMT_GRAY8) : static_cast<u32>(PIXFMT_BGR24), c.w, c.h, {gbuf.data()},
                {static_cast<i32>(guide.step), 0, 0, 0}};
  const RefGuide RG{guide, c.grey ? 1 : 3};
  cv::Mat map(c.h, P, CV_8UC1);
  cv::randu(map, 0, 256);
  // The expected values are kept packed, w per row, while the 8-bit map has pitch P. The two need
  // different index formulas below.
  std::vector<long long> ref(static_cast<size_t>(c.w) * c.h);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) ref[y * c.w + x] = map.at<u8>(y, x);
  {  // aligned, four passes
    // Each variant works in place and gets its own copy, so the results do not build on each
    // other.
    cv::Mat m = map.clone();
    GuidedSmooth_Aligned(0, &gf, m.data);
    std::vector<long long> r = ref;
    RefFour(r, c.w, c.h, RG, false);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) ASSERT_EQ(m.at<u8>(y, x), r[y * c.w + x]) << x << "," << y;
    // Bytes between the width and the pitch must come back unchanged.
    for (int y = 0; y < c.h; ++y)
      for (int x = c.w; x < P; ++x) ASSERT_EQ(m.at<u8>(y, x), map.at<u8>(y, x)) << "row padding";
  }
  if (!c.grey) {  // columns and diagonals on the x4 work image
    cv::Mat m = map.clone();
    GuidedSmooth_ColourAligned(0, &gf, m.data);
    std::vector<long long> r(ref.size());
    // Working at four times the value keeps two fractional bits through both sweeps; the shift by
    // 2 drops them at the end. A sum that ends at 403 is stored as 100.
    for (size_t i = 0; i < r.size(); ++i) r[i] = 4 * ref[i];
    RefDiag(r, c.w, c.h, RG);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) ASSERT_EQ(m.at<u8>(y, x), r[y * c.w + x] >> 2) << x << "," << y;
  }
  {  // 32-bit maps
    // The 32-bit maps are packed, without row padding, so one index runs over the whole map.
    std::vector<i32> m32(ref.size()), r32(ref.size());
    std::vector<long long> r = ref, rr = ref;
    // Values below zero test the rounding: the division in RefFour truncates towards zero, and the
    // kernel has to do the same.
    for (size_t i = 0; i < ref.size(); ++i) m32[i] = static_cast<i32>(ref[i]) - 50;  // negatives too
    for (size_t i = 0; i < ref.size(); ++i) r[i] = rr[i] = ref[i] - 50;
    if (!c.grey) {
      GuidedSmooth_Int32(0, &gf, m32.data());
      RefFour(r, c.w, c.h, RG, false);
      for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(m32[i], r[i]);
    }
    // The reciprocal variant is fed non-negative values scaled by 4, so its right shifts never
    // meet a negative number here. It is run for grey guides too.
    for (size_t i = 0; i < ref.size(); ++i) r32[i] = static_cast<i32>(ref[i]) * 4;
    for (size_t i = 0; i < ref.size(); ++i) rr[i] = ref[i] * 4;
    GuidedSmooth_Int32Recip(0, &gf, r32.data());
    RefFour(rr, c.w, c.h, RG, true);
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(r32[i], rr[i]);
  }
}

// The sizes decide which sweeps run. A width of 32 drops both rightward sweeps, which need 33
// columns; a height of 4 drops both upward ones, which need 5 rows; a height of 5 leaves them a
// single row.
INSTANTIATE_TEST_SUITE_P(Cases, GuidedSmooth,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths),
                                            ::testing::Values(GuidedCase{200, 13, false}, GuidedCase{45, 9, true},
                                                              GuidedCase{32, 6, false}, GuidedCase{40, 4, false},
                                                              GuidedCase{37, 5, true})));

TEST(GuidedSmoothValues, EdgesStopTheSmoothingAndMemoryFailureKeepsTheMap) {
  const int w = 64, h = 10, P = 128;
  // Columns alternate across a colour step of 120: every weight is 0.
  cv::Mat guide(h, w, CV_8UC3);
  // Neighbours to the side and above differ by 3 * 120 = 360, far past the end of the weight
  // table. Diagonal neighbours are equal, so this pattern suits the four-sweep variant and would
  // not stop the diagonal one.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) guide.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 ? 120 : 0);
  ImageFrame gf{PIXFMT_BGR24, w, h, {guide.data}, {3 * w, 0, 0, 0}};
  cv::Mat map(h, P, CV_8UC1);
  cv::randu(map, 0, 256);
  cv::Mat m = map.clone();
  GuidedSmooth_Aligned(0, &gf, m.data);
  // Only the last row, whose weights are 1 by rule, moves.
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 0, w, h - 1)) != map(cv::Rect(0, 0, w, h - 1))), 0);
  // With a side weight of 1 and a vertical weight of 0 the update is (1536 * c + a) / 1537.
  // Truncation makes this c - 1 when the neighbour a is lower: c = 100 and a = 50 give 99.
  EXPECT_GT(cv::countNonZero(m.row(h - 1) != map.row(h - 1)), 0);
  // A flat guide pulls every value towards its neighbours.
  guide.setTo(cv::Scalar::all(90));
  m = map.clone();
  GuidedSmooth_ColourAligned(0, &gf, m.data);
  // The two sweeps reach 7 * 32 = 224 and 6 * 60 = 360 pixels, 500 of 640 together once the
  // overlap of 84 is taken off. Half the image is therefore a bound they can meet.
  EXPECT_GT(cv::countNonZero(m != map), w * h / 2);
  for (long nth = 1; nth <= 3; ++nth) {
    m = map.clone();
    // The copy is made before the failure is armed, and the object lives for one round of the
    // loop, so each round starts with a fresh count.
    vltest::AllocFailure fail(nth);
    GuidedSmooth_ColourAligned(0, &gf, m.data);
    EXPECT_EQ(cv::countNonZero(m != map), 0) << nth;
  }
}

// ---------------------------------------------------------------------------
// Domain transform

// The filter by its definition: windows by coordinate, the truncated
// reciprocal mean, rows then columns.
std::vector<int> RefDomain(const std::vector<int>& in, int w, int h, int N, float ss, float sr) {
  std::vector<int> I = in;
  // Scale between colour and distance, cut to an integer: 60 / 30 gives 2 and 60 / 5 gives 12.
  const int q = static_cast<int>(ss / sr);
  std::vector<long long> CH(static_cast<size_t>(w) * h), CV(CH.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      CH[y * w + x] = (x ? CH[y * w + x - 1] : 0) + 1 + (x ? q * std::abs(I[y * w + x] - I[y * w + x - 1]) : 0);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      CV[y * w + x] = (y ? CV[(y - 1) * w + x] : 0) + 1 + (y ? q * std::abs(I[y * w + x] - I[(y - 1) * w + x]) : 0);
  // The step index counts down, so the widest window comes first: with sigma 60 and two iterations
  // the radius is 93, then 46.
  for (int i = N - 1; i >= 0; --i) {
    const int r = DomainTransform_Radius(ss, i, N);
    // The row pass needs a separate output, because later windows in the row still read the old
    // values. The column pass then reads T and can write back to I.
    std::vector<int> T(I.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        long long s = 0;
        int n = 0;
        // The window is closed on the left and open on the right. The pixel itself lies in it, so
        // n is at least 1 and entry 0 of the table is not used.
        for (int k = 0; k < w; ++k)
          if (CH[y * w + k] >= CH[y * w + x] - r && CH[y * w + k] < CH[y * w + x] + r) s += I[y * w + k], ++n;
        // Both the reciprocal and the product are truncated, so even equal values can drop by one:
        // three samples of 255 give (10922 * 765) >> 15 = 254.
        T[y * w + x] = static_cast<int>((DomainTransform_RecipTable[n] * s) >> 15);
      }
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        long long s = 0;
        int n = 0;
        for (int k = 0; k < h; ++k)
          if (CV[k * w + x] >= CV[y * w + x] - r && CV[k * w + x] < CV[y * w + x] + r) s += T[k * w + x], ++n;
        I[y * w + x] = static_cast<int>((DomainTransform_RecipTable[n] * s) >> 15);
      }
  }
  return I;
}

TEST(DomainTransform, MatchesTheWindowDefinition) {
  std::mt19937 rng(2);
  const float sigmas[][2] = {{60, 30}, {60, 5}, {20, 10}, {60, 30}};
  const int iters[] = {2, 2, 3, 1};
  for (int t = 0; t < 4; ++t) {
    const int w = 37 + 20 * t, h = 23 + 7 * t, P = (w + 127) & ~127;
    std::vector<u8> map(static_cast<size_t>(P) * h, 0);
    std::vector<int> in(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The plateaus are at least 105 apart, a distance of 1 + 2 * 105 = 211 with q = 2. The
        // texture of up to 15 matters with q = 12, where a difference of 8 already costs 97.
        const int v = (x < w / 2 ? 60 : 180) + static_cast<int>(rng() % 16);  // two plateaus with texture
        map[y * P + x] = static_cast<u8>(v);
        in[y * w + x] = v;
      }
    // No guide is passed, so the map steers its own smoothing, as in RefDomain, which takes its
    // distances from the input.
    EXPECT_EQ(DomainTransform_Smooth(0, map.data(), w, h, iters[t], nullptr, sigmas[t][0], sigmas[t][1]), 0);
    const std::vector<int> ref = RefDomain(in, w, h, iters[t], sigmas[t][0], sigmas[t][1]);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(map[y * P + x], ref[y * w + x] & 255) << t << " " << x << "," << y;
  }
}

TEST(DomainTransform, RadiiStepsAndTheConstantMap) {
  EXPECT_EQ(DomainTransform_Radius(60, 1, 2), 93);
  EXPECT_EQ(DomainTransform_Radius(60, 0, 2), 46);
  EXPECT_EQ(DomainTransform_Radius(60, 0, 1), 100);  // 104 before the cap
  const int w = 50, h = 20, P = 128;
  std::vector<u8> map(P * h, 255);
  // Two iterations of rows and columns are four truncated means, which is where the bound 255 - 4
  // = 251 comes from.
  DomainTransform_Smooth(0, map.data(), w, h, 2, nullptr, 60, 30);
  // 255 over windows whose reciprocal truncates: each mean at most one low
  // per pass, and steady inside.
  EXPECT_GE(map[10 * P + 25], 251);
  // A step of 100 with q = 2 (or of 8 with q = 12) is never crossed.
  for (int step : {100, 8}) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) map[y * P + x] = static_cast<u8>(x < 25 ? 40 : 40 + step);
    // The second sigma sets q to 2 or 12. The step then costs 1 + 2 * 100 = 201 or 1 + 12 * 8 =
    // 97, and both exceed the widest radius of 93. The smaller step is the close case.
    DomainTransform_Smooth(0, map.data(), w, h, 2, nullptr, 60, step == 100 ? 30.0f : 5.0f);
    // Each pass's truncated mean of equal values is at most one low.
    for (int y = 0; y < h; ++y) {
      EXPECT_LE(map[y * P + 24], 40);
      EXPECT_GE(map[y * P + 24], 36);
      EXPECT_GE(map[y * P + 25], 40 + step - 4);
    }
  }
  // After the failure the map must equal its earlier state byte for byte, with no half-filtered
  // rows left behind.
  vltest::AllocFailure fail(4);
  std::vector<u8> keep = map;
  DomainTransform_Smooth(0, map.data(), w, h, 2, nullptr, 60, 30);
  EXPECT_EQ(map, keep);
}

TEST(DomainTransform, BandsOnAPoolGiveTheSameMap) {
  const int w = 150, h = 70, P = 256;
  std::vector<u8> a(P * h);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<u8>((i * 37) % 251);
  std::vector<u8> b = a;
  DomainTransform_Smooth(0, a.data(), w, h, 2, nullptr, 60, 5);
  // The pool is borrowed by the call and still belongs to the test, which destroys it once the
  // filter has returned. The comparison covers the row padding as well.
  WorkerPool* pool = WorkerPool_Create(0, 3);
  ASSERT_NE(pool, nullptr);
  DomainTransform_Smooth(0, b.data(), w, h, 2, pool, 60, 5);
  WorkerPool_Destroy(pool);
  EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------------------
// Arms and the temporal filter

int RefArm(const cv::Mat& img, int x, int y, int dx, int dy, int L, int tau) {
  const cv::Vec3b a = img.at<cv::Vec3b>(y, x);
  int n = 0;
  // Each sample is compared with the starting pixel and not with the one before it, so a slow ramp
  // ends an arm too. With steps of 10 and a threshold of 21 the arm is 2 long, because the third
  // sample differs by 30.
  for (int k = 1; k <= L; ++k) {
    const int xx = x + k * dx, yy = y + k * dy;
    if (xx < 0 || yy < 0 || xx >= img.cols || yy >= img.rows) break;
    const cv::Vec3b b = img.at<cv::Vec3b>(yy, xx);
    if (std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > tau) break;
    ++n;
  }
  return n;
}

class Arms : public vltest::PathTest {};

TEST_P(Arms, MatchTheAnchorRule) {
  for (int w : {7, 16, 33, 70})
    for (int limit : {0, 3, 250, 300}) {
      const int h = 19, P3 = CrossArms_ColourPitch(w);
      cv::Mat img(h, w, CV_8UC3);
      cv::randu(img, 0, 18);  // mostly within the threshold of each other
      // Values stay below 18 outside the block and lie from 60 to 77 inside it. The gap is at
      // least 43, above the threshold of 21, so arms stop at the block's edge from both sides.
      img(cv::Rect(w / 3, h / 3, w / 3 + 1, h / 3)) += cv::Scalar::all(60);
      std::vector<u8> buf(static_cast<size_t>(P3) * h);
      for (int y = 0; y < h; ++y) std::copy(img.ptr<u8>(y), img.ptr<u8>(y) + 3 * w, buf.data() + y * P3);
      // Arms are computed for rows 2 to h - 2 and stored from index 0, hence the y - first below.
      // Vertical arms may still run into rows outside this range, so the image passed in is the
      // whole one.
      const int first = 2, end = h - 1;
      std::vector<u8> arms(static_cast<size_t>(4) * w * (end - first));
      CrossArms_Compute(buf.data(), w, h, arms.data(), limit, 21, first, end);
      // Lengths are stored in bytes and the limit is held at 254, so 300 acts as 254 while 250
      // passes unchanged.
      const int L = std::min(limit, 254);
      for (int y = first; y < end; ++y)
        for (int x = 0; x < w; ++x) {
          // Four bytes per pixel, in the order left, right, up, down.
          const u8* a = &arms[4 * ((y - first) * w + x)];
          ASSERT_EQ(a[0], RefArm(img, x, y, -1, 0, L, 21)) << w << " " << limit << " " << x << "," << y;
          ASSERT_EQ(a[1], RefArm(img, x, y, 1, 0, L, 21)) << w << " " << limit << " " << x << "," << y;
          ASSERT_EQ(a[2], RefArm(img, x, y, 0, -1, L, 21));
          ASSERT_EQ(a[3], RefArm(img, x, y, 0, 1, L, 21));
        }
    }
}

VL_INSTANTIATE_PATHS(Arms);

TEST_P(Arms, ThresholdLimitAndWideRows) {
  // A 300-pixel flat row: the arms reach the limit 254 and the border.
  const int w = 300, h = 3, P3 = CrossArms_ColourPitch(w);
  std::vector<u8> img(static_cast<size_t>(P3) * h, 100);
  std::vector<u8> arms(4 * w * h);
  CrossArms_Compute(img.data(), w, h, arms.data(), 300, 21, 0, h);
  EXPECT_EQ(arms[4 * 0 + 1], 254);
  EXPECT_EQ(arms[4 * 299 + 0], 254);
  EXPECT_EQ(arms[4 * 20 + 0], 20);
  EXPECT_EQ(arms[4 * (w + 5) + 2], 1);
  // A neighbour 21 away extends the arm, 22 stops it.
  for (int d : {21, 22}) {
    // One channel of one pixel is changed, which is enough because the largest channel difference
    // decides. The second round overwrites the first, and a single row is recomputed.
    img[3 * 150 + 2] = static_cast<u8>(100 + d);
    CrossArms_Compute(img.data(), w, h, arms.data(), 250, 21, 0, 1);
    EXPECT_EQ(arms[4 * 149 + 1] == 0, d == 22) << d;
  }
}

TEST(CrossArms32, NoCapOnTheLimit) {
  const int w = 600, h = 2;
  std::vector<u8> img(3 * w * h, 9);
  std::vector<u32> arms(4 * w * h);
  // Lengths are 32-bit here, so a limit of 400 is reached in full, and the image rows are packed
  // at 3 * w bytes.
  CrossArms_Compute32(img.data(), w, h, arms.data(), 400, 21);
  EXPECT_EQ(arms[4 * 0 + 1], 400u);
  EXPECT_EQ(arms[4 * 599], 400u);
  EXPECT_EQ(arms[4 * w + 2], 1u);
}

class TemporalFilter : public vltest::PathTest {};

TEST_P(TemporalFilter, WeightedMeanOfTheShiftedWindow) {
  const int w = 41, h = 15, P = 128, P3 = CrossArms_ColourPitch(w);
  std::mt19937 rng(4);
  std::vector<u8> map(P * h), prev(P * h), col(P3 * h), pcol(P3 * h);
  for (auto* v : {&map, &prev, &col, &pcol})
    for (u8& b : *v) b = static_cast<u8>(rng() % 256);
  // Each entry holds a shift in x, a shift in y and the share kept from the current map. The shift
  // of -30 moves the window 27 to 33 columns to the right, so from x = 14 on it lies wholly
  // outside the 41 columns.
  const float shifts[][3] = {{0, 0, 0.1f}, {2.7f, -1.2f, 0.5f}, {-30, 0, 0.3f}, {0, 0, 1.0f}, {-9.5f, 3, 0.2f}};
  for (const auto& s : shifts) {
    std::vector<u8> m = map;
    TemporalFilter_Apply(m.data(), col.data(), nullptr, prev.data(), pcol.data(), nullptr, w, h, s[0], s[1], s[2]);
    // The cast drops the fraction towards zero: 2.7 becomes 2, -1.2 becomes -1 and -9.5 becomes
    // -9.
    const int ox = static_cast<int>(s[0]), oy = static_cast<int>(s[1]);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The sums are single-precision floats gathered row by row. Another type or order can
        // round differently, and the final comparison is exact.
        float sw = 0, sm = 0;
        for (int yy = y - oy - 3; yy <= y - oy + 3; ++yy)
          for (int xx = x - ox - 3; xx <= x - ox + 3; ++xx) {
            // Samples outside the image are dropped and not held to the border; dividing by sw
            // makes up for the smaller number.
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            int d = 0;
            for (int k = 0; k < 3; ++k) d += std::abs(col[y * P3 + 3 * x + k] - pcol[yy * P3 + 3 * xx + k]);
            // The offset of 15 avoids a division by zero and bounds the weight: 1 / 15 for equal
            // colours, 1 / 780 at the largest difference of 765.
            const float wt = 1.0f / static_cast<float>(d + 15);
            sw += wt;
            sm += wt * prev[yy * P + xx];
          }
        int want = map[y * P + x];
        // Even one sample at the lowest weight, about 0.00128, passes this test, so it fails just
        // for an empty window, and the pixel then keeps its value.
        if (sw >= 0.00001f) {
          const float mf = static_cast<float>(want);
          // Moves the value towards the window mean and rounds to nearest by adding 0.5. With a
          // share of 0.5, a value of 100 and a mean of 111 give 105.5, stored as 106. A share of
          // 1.0 leaves the value as it was.
          want = static_cast<int>(mf + (1.0f - s[2]) * (sm / sw - mf) + 0.5f);
        }
        ASSERT_EQ(m[y * P + x], want) << x << "," << y;
      }
  }
}

VL_INSTANTIATE_PATHS(TemporalFilter);

}  // namespace
