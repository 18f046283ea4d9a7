// Histograms and tables against cv::calcHist and cv::LUT; decile points
// against their definition over the cumulative histogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_hist.h"
#include "hdr/hdr_image.h"
#include "support/fixtures.h"

namespace {

// Runs the histogram, table and decile functions on seeded random planes and on small hand-made
// cases, and compares the results with values computed here. CvHist supplies the reference counts,
// one bin per level because the upper bound 256 is exclusive. Those counts also feed RefDeciles
// and the decile points from which the matching tests derive the table they expect. Nv21 and Gray
// put descriptors over memory that the test owns, so that memory has to outlive the descriptor.
std::vector<u32> CvHist(const cv::Mat& m) {
  cv::Mat h;
  const int ch = 0, bins = 256;
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::calcHist(&m, 1, &ch, cv::Mat(), h, 1, &bins, ranges);
  std::vector<u32> out(256);
  for (int i = 0; i < 256; ++i) out[i] = static_cast<u32>(h.at<float>(i));
  return out;
}

TEST(HdrHist, PlaneHistogramMatchesCalcHist) {
  for (const cv::Size s : {cv::Size(1, 1), cv::Size(37, 11), cv::Size(64, 64)}) {
    const cv::Mat p = vltest::RandomPlane(s.width, s.height, 3, 5);  // padded rows
    // The 99s have to vanish: this function overwrites the bins, whereas the region histogram
    // below adds to them.
    std::vector<u32> h(256, 99);
    ASSERT_EQ(HdrHist_Plane8(h.data(), p.ptr<u8>(), p.cols, p.rows, int(p.step)), 0);
    EXPECT_EQ(h, CvHist(p)) << s;
  }
}

TEST(HdrHist, RegionHistogramSamplesEveryStepAndAccumulates) {
  const cv::Mat p = vltest::RandomPlane(9, 7, 4, 3);
  std::vector<u32> h(256, 0);
  // Left, top, right, bottom, with right and bottom exclusive. Step 2 visits rows 1 and 3 and
  // columns 1, 3 and 5, hence the six samples.
  const IntRect r{1, 1, 6, 4};
  HdrImage_RegionHistogram(p.ptr<u8>(), p.rows, p.cols, int(p.step), h.data(), &r, 2);
  std::vector<u32> want(256, 0);
  for (int y : {1, 3})
    for (int x : {1, 3, 5}) ++want[p.at<u8>(y, x)];
  EXPECT_EQ(h, want);
  u64 total = 0;
  for (u32 v : h) total += v;
  EXPECT_EQ(total, 6u);
  // A second call adds; null is the whole plane at step 1.
  HdrImage_RegionHistogram(p.ptr<u8>(), p.rows, p.cols, int(p.step), h.data(), nullptr, 1);
  const std::vector<u32> whole = CvHist(p);
  for (int i = 0; i < 256; ++i) want[i] += whole[i];
  EXPECT_EQ(h, want);
  // Left equals right, so the rectangle holds no columns and the counts must stay as they were.
  const IntRect empty{3, 3, 3, 6};
  HdrImage_RegionHistogram(p.ptr<u8>(), p.rows, p.cols, int(p.step), h.data(), &empty, 1);
  EXPECT_EQ(h, want);
}

struct Nv21 {
  // Its plane pointers refer to the vectors below, so a copied Nv21 would still point into the
  // first one's buffers.
  ImageFrame f{};
  std::vector<u8> y, c;
  Nv21(int w, int h, uint32_t seed) {
    HdrImage_InitDesc(&f, w, h, 0x802, nullptr);
    // Sized by pitch, not width, so each row's padding is real memory that a test can inspect.
    y = vltest::RandomBytes(size_t(f.iPitch[0]) * h, seed);
    c = vltest::RandomBytes(size_t(f.iPitch[1]) * (h / 2), seed + 1);
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = c.data();
  }
  // A view without a copy: the header spans the full pitch and the ROI cuts off the padding.
  cv::Mat Luma() { return cv::Mat(f.iHeight, f.iPitch[0], CV_8UC1, y.data())(cv::Rect(0, 0, f.iWidth, f.iHeight)); }
};

TEST(HdrHist, ApplyLutChangesTheLumaOnly) {
  Nv21 img(19, 10, 7);  // pitch 20: the byte past the width stays
  const std::vector<u8> y0 = img.y, c0 = img.c;
  std::vector<u8> lut = vltest::RandomBytes(256, 8);
  cv::Mat want;
  // The reference reads the saved copy because ApplyLut rewrites img.y in place. The const_cast
  // only satisfies the Mat constructor.
  cv::LUT(cv::Mat(img.f.iHeight, img.f.iPitch[0], CV_8UC1, const_cast<u8*>(y0.data()))(cv::Rect(0, 0, 19, 10)),
          cv::Mat(1, 256, CV_8UC1, lut.data()), want);
  HdrImage_ApplyLut(&img.f, lut.data());
  EXPECT_EQ(cv::norm(img.Luma(), want, cv::NORM_INF), 0);
  EXPECT_EQ(img.c, c0);
  // 20 is the pitch, so index r * 20 + 19 is the single padding byte of row r.
  for (int r = 0; r < 10; ++r) EXPECT_EQ(img.y[r * 20 + 19], y0[r * 20 + 19]);
  const std::vector<u8> y1 = img.y;
  EXPECT_EQ(HdrImage_ApplyIdentityLut(0, &img.f), 0);
  EXPECT_EQ(img.y, y1);
  {
    // The first allocation inside this scope fails. The call must answer 4 and, as checked after
    // the scope, leave the luma alone.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrImage_ApplyIdentityLut(0, &img.f), 4);
  }
  EXPECT_EQ(img.y, y1);
}

// p[k] = max(p[k-1] + 1, first level whose cumulative count reaches k N / 10),
// 255 when that passes 255.
std::vector<int> RefDeciles(const std::vector<u32>& h, long n) {
  std::vector<long> cum(256);
  long c = 0;
  // Assigns the running sum while adding, so cum[i] counts the samples at levels 0 to i.
  for (int i = 0; i < 256; ++i) cum[i] = (c += h[i]);
  std::vector<int> p(11, 0);
  for (int k = 1; k <= 10; ++k) {
    // The target k * n / 10 is rounded down: with 117 samples the first decile needs 11. With
    // fewer than 10 samples early targets are 0, level 0 already meets them, and the +1 rule alone
    // moves the points.
    int first = 0;
    while (first < 256 && cum[first] < k * n / 10) ++first;
    // Keeps the points strictly rising until 255, so the differences between neighbours used as
    // divisors in the matching tests are not zero there.
    const int v = std::max(p[k - 1] + 1, first);
    p[k] = v > 255 ? 255 : v;
  }
  return p;
}

TEST(HdrHist, DecilePointsFollowTheirDefinition) {
  for (uint32_t seed = 1; seed < 30; ++seed) {
    cv::RNG rng(seed);
    const int lo = rng.uniform(0, 200), hi = lo + rng.uniform(1, 256 - lo);
    // Between 117 and 169 pixels, few enough that the rounding of the targets matters.
    const cv::Mat p = vltest::RandomMat(9 + seed % 5, 13, CV_8UC1, seed, lo, hi);
    const std::vector<u32> h = CvHist(p);
    i32 pts[11];
    HdrHist_DecilePoints(h.data(), p.total(), pts);
    EXPECT_EQ(std::vector<int>(pts, pts + 11), RefDeciles(h, long(p.total()))) << seed;
  }
  std::vector<u32> h(256, 0);
  h[40] = 100;
  i32 pts[11];
  HdrHist_DecilePoints(h.data(), 100, pts);
  // All ten targets are reached at level 40. Point 1 is therefore 40 and every later one is its
  // predecessor plus 1.
  const int want[11] = {0, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(pts[k], want[k]) << k;
  // Levels that run out: every later point is 255.
  std::fill(h.begin(), h.end(), 0);
  h[250] = 100;
  HdrHist_DecilePoints(h.data(), 100, pts);
  const int top[11] = {0, 250, 251, 252, 253, 254, 255, 255, 255, 255, 255};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(pts[k], top[k]) << k;
}

// Borrows the pixels of m without copying them, so m must stay alive and keep its buffer while the
// frame is in use.
ImageFrame Gray(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = 0x701;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.ptr<u8>();
  f.iPitch[0] = int(m.step);
  return f;
}

TEST(HdrHist, MatchLutOfAnImageWithItself) {
  cv::Mat p = vltest::RandomMat(20, 30, CV_8UC1, 5, 30, 200);
  ImageFrame f = Gray(p);
  u8 lut[256];
  ASSERT_EQ(HdrHist_MatchLut(0, &f, &f, lut), 0);
  double mx;
  cv::minMaxLoc(p, nullptr, &mx);
  i32 pts[11];
  const std::vector<u32> h = CvHist(p);
  HdrHist_DecilePoints(h.data(), p.total(), pts);
  // Equal decile points give the identity up to the last point. From pts[10] upwards the table is
  // 255, even for an image matched with itself.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lut[v], v < pts[10] ? v : 255) << v;
  // Hence the brightest pixel present is itself mapped to 255.
  EXPECT_LE(pts[10], int(mx));
}

TEST(HdrHist, MatchLutMapsDecilesAndExtendsTheEnds) {
  // Source all 40: levels 40..48 land on the target's points 1..9.
  cv::Mat src(8, 10, CV_8UC1, cv::Scalar(40));
  cv::Mat dst = vltest::RandomMat(8, 10, CV_8UC1, 9, 0, 256);
  ImageFrame fs = Gray(src), ft = Gray(dst);
  u8 lut[256];
  // The target comes first and the source second. The table is indexed by source level and yields
  // target levels.
  ASSERT_EQ(HdrHist_MatchLut(0, &ft, &fs, lut), 0);
  i32 b[11];
  const std::vector<u32> ht = CvHist(dst);
  HdrHist_DecilePoints(ht.data(), src.total(), b);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(lut[39 + k], b[k]) << k;
  // The source's point 10 is 49, and everything from there on saturates.
  for (int v = 49; v < 256; ++v) EXPECT_EQ(lut[v], 255);

  // A target brighter in its darkest tenth: levels below a[1] follow the
  // second segment's slope, not the line from (0, 0).
  cv::Mat s2 = vltest::RandomMat(40, 50, CV_8UC1, 11, 20, 220);
  cv::Mat t2;
  // 0.8 v + 40 exceeds v for levels below 200, which lifts the dark deciles. The assertions below
  // confirm that the data really reaches this case.
  s2.convertTo(t2, CV_8UC1, 0.8, 40);
  ImageFrame a2 = Gray(s2), b2 = Gray(t2);
  ASSERT_EQ(HdrHist_MatchLut(0, &b2, &a2, lut), 0);
  i32 A[11], B[11];
  const std::vector<u32> hs = CvHist(s2), hb = CvHist(t2);
  HdrHist_DecilePoints(hs.data(), s2.total(), A);
  HdrHist_DecilePoints(hb.data(), s2.total(), B);
  ASSERT_GT(B[1], A[1]);
  ASSERT_GT(A[2], 3);
  // With A[1] = 40, A[2] = 60, B[1] = 72 and B[2] = 88, level 30 gives 72 - 10 * 16 / 20 = 64,
  // where a line from (0, 0) would give 54. The max stops the extension at 0.
  for (int v = 0; v < A[1]; ++v)
    EXPECT_EQ(lut[v], std::max(0, B[1] - (A[1] - v) * (B[2] - B[1]) / (A[2] - A[1]))) << v;
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(lut[A[k]], B[k]) << k;
  // The bright end: a target darker in its ninth tenth.
  cv::Mat t3;
  s2.convertTo(t3, CV_8UC1, 0.7, 0);
  ImageFrame b3 = Gray(t3);
  ASSERT_EQ(HdrHist_MatchLut(0, &b3, &a2, lut), 0);
  const std::vector<u32> h3 = CvHist(t3);
  HdrHist_DecilePoints(h3.data(), s2.total(), B);
  ASSERT_LT(B[9], A[9]);
  // S / D is the mean of two slopes: that of the segment before point 9 and that of the line from
  // point 9 to 255. With A[8..10] = 160, 180, 200 and B[8..9] = 112, 126, D is 800 and S is 2860,
  // so level 190 gives 126 + 10 * 2860 / 800 = 161.
  const int D = 2 * (A[9] - A[8]) * (A[10] - A[9]);
  const int S = (A[10] - A[9]) * (B[9] - B[8]) + (A[9] - A[8]) * (255 - B[9]);
  for (int v = A[9]; v < A[10]; ++v) EXPECT_EQ(lut[v], std::min(255, B[9] + (v - A[9]) * S / D)) << v;
  // Between the first and ninth points the table must not fall, or brighter source levels would
  // come out darker.
  for (int v = A[1]; v < A[9]; ++v) EXPECT_LE(lut[v], lut[v + 1]) << v;
}

TEST(HdrHist, MatchLutWithoutItsBufferAnswersFourAndTheIdentity) {
  cv::Mat p = vltest::RandomMat(5, 6, CV_8UC1, 5, 0, 256);
  ImageFrame f = Gray(p);
  u8 lut[256];
  // The 7s prove that the identity is written by the failing call and is not left over.
  std::fill(lut, lut + 256, 7);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrHist_MatchLut(0, &f, &f, lut), 4);
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lut[v], v);
}

}  // namespace
