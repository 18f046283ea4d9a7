/*
 * Runs four refinement stages on small synthetic images and compares each with hand-worked values
 * or with a slow reference computed in the test. The region level only reads its map, while the
 * high-value ramp, the bright-region repair and the band weighting change theirs in place, so the
 * tests keep an untouched copy or build a fresh image before a call. The repair also runs with and
 * without a worker pool against one reference, and once with a failing allocation.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/sdrf_stages.h"
#include "refocus/kernels/imgop_percentile.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

TEST(SdrfRegionLevel, ModesAndEmptyList) {
  cv::Mat m(20, 20, CV_8U, cv::Scalar(0));
  m(cv::Rect(0, 0, 10, 10)).setTo(40);
  m(cv::Rect(0, 0, 10, 5)).setTo(90);  // 50 x 40 and 50 x 90: tie, the lower wins
  m(cv::Rect(10, 10, 10, 10)).setTo(70);
  // Right and bottom are exclusive. The second rectangle runs past the 20 x 20 image, so only its
  // 10 x 10 part inside can count.
  IntRect rects[3] = {{0, 0, 10, 10}, {10, 10, 25, 25}, {10, 0, 20, 10}};
  i32 codes[3] = {1, 1, 1};
  RefocusRegionList list{rects, codes, 2};
  EXPECT_EQ(Sdrf_RegionLevel(&m, &list), 40);
  // The first rectangle now holds only 90s, so the two modes are 90 and 70 and the smaller is the
  // answer. A single histogram over both rectangles would already have given 70 in the check
  // above, with 100 pixels against 50; the 40 there needs a mode per rectangle.
  rects[0] = {0, 0, 10, 4};
  EXPECT_EQ(Sdrf_RegionLevel(&m, &list), 70);
  list = {rects + 2, codes, 1};
  EXPECT_EQ(Sdrf_RegionLevel(&m, &list), 0);  // zeros only
  list.count = 0;
  EXPECT_EQ(Sdrf_RegionLevel(&m, &list), 255);
}

TEST(SdrfCompressHigh, RampOnTheRightHalfOnly) {
  const cv::Mat m0 = vltest::RandomMat(30, 41, CV_8U, 1u, 1, 256);
  cv::Mat m = m0.clone();
  const int levels = 40, base = 10, t = 120;
  Sdrf_CompressHigh(&m, levels, base, t, 1.0f);
  u32 lo = 255, hi = 0;
  cv::Mat tmp = m0.clone();
  ImgOp_HistPercentile(&tmp, &lo, &hi, 1);
  // Both ends are truncated to a level before the subtraction. With lo 3 and hi 253 this is 41 - 1
  // = 40 levels, and the step is 250 / 40 + 0.5, cut to 6.
  const int span = (base + 255 - static_cast<int>(lo)) * levels / 255 - (base + 255 - static_cast<int>(hi)) * levels / 255;
  const int step = static_cast<int>(static_cast<float>(hi - lo) / static_cast<float>(span) * 1.0f + 0.5f);
  ASSERT_GT(step, 0);
  for (int y = 0; y < 30; ++y) {
    // Half of the 20 column divisor, so that acc / 20 rounds to nearest. Column 20 drops by 0, and
    // column 40 has added 20 steps and drops by exactly one full step.
    int acc = 20 / 2;
    for (int x = 0; x < 41; ++x) {
      const int v = m0.at<u8>(y, x);
      int want = v;
      if (x >= 20) {
        // Only values above t move, and they stop at t, so the ramp cannot push a bright value
        // below an untouched one at t.
        if (v > t) want = std::max(v - acc / 20, t);
        acc += step;
      }
      ASSERT_EQ(m.at<u8>(y, x), want) << y << "," << x;
    }
  }
  cv::Mat flat(10, 10, CV_8U, cv::Scalar(200));
  Sdrf_CompressHigh(&flat, levels, base, 100, 1.0f);  // lo = hi: step 0
  EXPECT_EQ(cv::countNonZero(flat != 200), 0);
}

TEST(SdrfLevelMap, RepairsMixedBrightRegions) {
  const int rows = 48, cols = 64;
  cv::Mat Y(rows, cols, CV_8U, cv::Scalar(100));
  Y(cv::Rect(10, 10, 12, 12)).setTo(255);  // mixed disparity: marked
  Y(cv::Rect(40, 10, 10, 10)).setTo(252);  // uniform high disparity: not marked
  Y(cv::Rect(10, 32, 10, 10)).setTo(253);  // high disparity with holes: marked by its zeros
  cv::Mat D = vltest::RandomMat(rows, cols, CV_8U, 2u, 20, 60);
  D(cv::Rect(8, 8, 16, 16)).setTo(180);
  D(cv::Rect(10, 10, 6, 12)).setTo(30);
  D(cv::Rect(40, 10, 10, 10)).setTo(200);
  D(cv::Rect(8, 30, 14, 14)).setTo(190);
  D(cv::Rect(10, 32, 10, 3)).setTo(0);
  cv::Mat W(rows, cols, CV_32S, cv::Scalar(400));
  // Reference from the rules with OpenCV labelling and dilation.
  cv::Mat labels;
  const int n = cv::connectedComponents(Y > 250, labels, 4, CV_32S);
  cv::Mat Db = D.clone();
  // Bright pixels are cleared first, so the dilation below can only bring in disparities from
  // outside the bright regions.
  Db.setTo(0, Y > 250);
  u32 lo = 255, hi = 0;
  ImgOp_HistPercentile(&Db, &lo, &hi, 20);
  // Three eighths of the way from lo to hi: lo 20 and hi 180 would give 80.
  const int thr = static_cast<int>(lo) + ((static_cast<int>(hi) - static_cast<int>(lo)) * 3 >> 3);
  cv::Mat Dd;
  // Two 7 x 7 passes reach 6 pixels, just enough for the middle of the 12 pixel wide region:
  // column 15 still sees column 9.
  cv::dilate(Db, Dd, cv::Mat::ones(7, 7, CV_8U), cv::Point(-1, -1), 2);
  cv::Mat wantD = D.clone(), wantW = W.clone();
  for (int l = 1; l < n; ++l) {
    int N = 0, Z = 0, L = 0, U = 0, top = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        if (labels.at<int>(y, x) != l) continue;
        const int d = D.at<u8>(y, x);
        ++N;
        Z += d == 0;
        L += d > 0 && d < thr;
        U += d >= thr;
        top = std::max<int>(top, Dd.at<u8>(y, x));
      }
    // With a threshold between 30 and 180, the region at (10, 10) has 72 low and 72 high pixels of
    // 144, a share of 0.5. The one at (10, 32) has 30 zeros of 100, a share of 0.3.
    if (!(std::min(L, U) / static_cast<float>(N) > 0.05f || Z / static_cast<float>(N) > 0.2f)) continue;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        if (labels.at<int>(y, x) != l) continue;
        // Low pixels and holes take the dilated value at weight 1024, or become 0 with weight 0
        // when even that value is below the threshold. High pixels keep their disparity at a
        // quarter of the weight, here 400 to 100.
        if (D.at<u8>(y, x) < thr) {
          wantD.at<u8>(y, x) = static_cast<u8>(top < thr ? 0 : top);
          wantW.at<int>(y, x) = top < thr ? 0 : 1024;
        } else {
          wantW.at<int>(y, x) >>= 2;
        }
      }
  }
  vltest::ScopedPool pool(2);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    cv::Mat d = D.clone(), w = W.clone();
    ASSERT_EQ(Sdrf_LevelMap(p, 0, Y.data, cols, d.data, cols, w.ptr<i32>(), cols, rows, cols, 250), VL_OK);
    EXPECT_EQ(cv::norm(d, wantD, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(w, wantW, cv::NORM_INF), 0);
  }
  // Makes sure the reference changed something; otherwise the comparisons above would also pass
  // for a stage that does nothing.
  EXPECT_NE(cv::norm(wantD, D, cv::NORM_INF), 0);
  // Nothing above the threshold: nothing changes.
  cv::Mat d = D.clone(), w = W.clone();
  const cv::Mat dark(rows, cols, CV_8U, cv::Scalar(100));
  ASSERT_EQ(Sdrf_LevelMap(nullptr, 0, dark.data, cols, d.data, cols, w.ptr<i32>(), cols, rows, cols, 250), VL_OK);
  EXPECT_EQ(cv::norm(d, D, cv::NORM_INF), 0);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Sdrf_LevelMap(nullptr, 0, Y.data, cols, d.data, cols, w.ptr<i32>(), cols, rows, cols, 250), VL_NO_MEMORY);
}

TEST(SdrfFaceBandAdjust, CornersFallToOneOutsideTheCircle) {
  RefocusDispState s{};
  for (auto [W, H] : {std::pair<int, int>{80, 50}, std::pair<int, int>{50, 80}}) {
    cv::Mat w(H, W, CV_32S, cv::Scalar(4096)), want = w.clone();
    // Squared radii of the circle touching the short sides of the frame and of the corners. For 80
    // x 50 they are 1600 and 2225, which makes q 156.
    const long long L = std::max(W, H), R0 = L * L / 4, Rc = (1LL * W * W + 1LL * H * H) / 4;
    const long long q = static_cast<long long>((Rc - R0) * 0.25);
    const int band = std::abs(W - H) / 2;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inBand = W > H ? (x < band || x >= W - band) : (y < band || y >= H - band);
        const long long dx = std::abs(x - W / 2), dy = std::abs(y - H / 2), d2 = dx * dx + dy * dy;
        if (!inBand || d2 <= R0) continue;
        // Pixel (0, 15) of the 80 x 50 case has d2 = 1700 and gets 4096 * 56 / 156 = 1470. From d2
        // = R0 + q outwards the weight stays at 1, never 0.
        want.at<int>(y, x) = static_cast<int>(std::max<long long>(1, 4096LL * std::max<long long>(q - d2 + R0, 0) / q));
      }
    Sdrf_FaceBandAdjust(&s, &w, nullptr);
    EXPECT_EQ(cv::norm(w, want, cv::NORM_INF), 0);
    double mn;
    cv::minMaxLoc(w, &mn);
    EXPECT_GE(mn, 1);
    EXPECT_LT(mn, 4096);
  }
  // A square has no band at either side, so its weights stay as they are.
  cv::Mat sq(40, 40, CV_32S, cv::Scalar(7));
  Sdrf_FaceBandAdjust(&s, &sq, nullptr);
  EXPECT_EQ(cv::countNonZero(sq != 7), 0);
  // With the flag clear the weights above changed without any face. With it set, they change here
  // only once a narrow enough face is listed: 0.18 x 80 is 14.4, so 15 is refused and 14 accepted.
  s.faceFlag = 1;
  cv::Mat w(50, 80, CV_32S, cv::Scalar(7));
  Sdrf_FaceBandAdjust(&s, &w, nullptr);  // no faces
  EXPECT_EQ(cv::countNonZero(w != 7), 0);
  s.faceCount = 1;
  s.faceRects[0] = {0, 0, 15, 10};  // 15 > 0.18 x 80
  Sdrf_FaceBandAdjust(&s, &w, nullptr);
  EXPECT_EQ(cv::countNonZero(w != 7), 0);
  s.faceRects[0] = {0, 0, 14, 10};
  Sdrf_FaceBandAdjust(&s, &w, nullptr);
  EXPECT_GT(cv::countNonZero(w != 7), 0);
}

}  // namespace
