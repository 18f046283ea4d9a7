// Reductions against the binomial rule and the tracker against
// cv::calcOpticalFlowPyrLK, Scharr derivatives against cv::Scharr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

#include "night/registration/night_lk.h"
#include "night/registration/night_reduce.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Wraps the Mat's own pixels, so a call that writes through the view changes the Mat the test
// later checks, and the Mat must outlive the view. The row step goes in separately because rows
// may be padded.
DenseMat ViewOf(const cv::Mat& m) {
  DenseMat d;
  DenseMat_Init(&d);
  DenseMat_InitView(&d, m.rows, m.cols, static_cast<u32>(m.elemSize()), m.data, static_cast<u32>(m.step[0]));
  return d;
}

// imread reports a missing sample by returning an empty Mat, not by failing. The tests that use it
// therefore depend on the OpenCV example images being installed at this path.
cv::Mat Grey(const char* name, double scale) {
  cv::Mat g = cv::imread(std::string("/usr/share/doc/opencv-doc/examples/data/") + name, cv::IMREAD_GRAYSCALE);
  if (scale != 1.0) cv::resize(g, g, cv::Size(), scale, scale, cv::INTER_AREA);
  return g;
}

// The separable binomial with reflect-101 edges, then every f-th sample.
cv::Mat ReduceByRule(const cv::Mat& src, int f) {
  // The taps are left unnormalised: they sum to 16 or 4 per axis, so 256 or 16 over both, which is
  // what the shifts of 8 and 4 below divide out.
  const std::vector<float> k = f == 4 ? std::vector<float>{1, 4, 6, 4, 1} : std::vector<float>{1, 2, 1};
  cv::Mat s;
  // OpenCV filters read real pixels around a sub-matrix before they apply a border rule. The clone
  // has no parent image, so the edges really are reflected. Float holds these sums exactly, the
  // largest being 255 x 256 = 65280.
  cv::sepFilter2D(src.clone(), s, CV_32F, cv::Mat(k), cv::Mat(k), cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  const int shift = f == 4 ? 8 : 4;
  // Sizes round up, so a partial last step still gives a sample: width 5 becomes 3 at f = 2
  // (columns 0, 2, 4) and 2 at f = 4 (columns 0, 4). The index f * x thus stays inside the source.
  cv::Mat out((src.rows + f - 1) / f, (src.cols + f - 1) / f, CV_8UC1);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x)
      out.at<u8>(y, x) = static_cast<u8>((static_cast<int>(s.at<float>(f * y, f * x)) + (1 << (shift - 1))) >> shift);
  return out;
}

class NightLkTest : public vltest::PooledTest {};

}  // namespace

TEST_F(NightLkTest, ReductionsFollowTheBinomialRule) {
  // Odd sizes exercise the rounded-up last sample, and 3 x 3 is smaller than the five-tap kernel,
  // so reflection supplies taps on both sides at once.
  const struct {
    int w, h;
  } sizes[] = {{4, 4}, {5, 7}, {13, 9}, {64, 48}, {101, 37}, {3, 3}};
  for (const auto& sz : sizes) {
    for (int f : {2, 4}) {
      SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " /" << f);
      cv::Mat src = vltest::RandomPlane(sz.w, sz.h, sz.w * 7 + f, 3);
      cv::Mat out((sz.h + f - 1) / f, (sz.w + f - 1) / f, CV_8UC1, cv::Scalar(1));
      DenseMat s = ViewOf(src), d = ViewOf(out);
      ASSERT_EQ(f == 4 ? NightImg_Quarter(pool_, &s, &d) : NightImg_PyrDown(pool_, &s, &d, out.rows, out.cols, 4), VL_OK);
      EXPECT_EQ(cv::norm(out, ReduceByRule(src, f), cv::NORM_INF), 0.0);
    }
  }
  // 255 everywhere stays 255 (65280 fits the 16-bit sums); constants stay.
  for (int v : {0, 77, 255}) {
    // The destinations are the rounded-up sizes: 37 x 29 gives 10 x 8 at a quarter and 19 x 15 at
    // a half. With rounding, 255 becomes (65280 + 128) >> 8 = 255.
    cv::Mat src(37, 29, CV_8UC1, cv::Scalar(v)), q(10, 8, CV_8UC1), hlf(19, 15, CV_8UC1);
    DenseMat s = ViewOf(src), dq = ViewOf(q), dh = ViewOf(hlf);
    ASSERT_EQ(NightImg_Quarter(pool_, &s, &dq), VL_OK);
    ASSERT_EQ(NightImg_PyrDown(pool_, &s, &dh, 19, 15, 4), VL_OK);
    EXPECT_EQ(cv::countNonZero(q != v), 0);
    EXPECT_EQ(cv::countNonZero(hlf != v), 0);
  }
  // A wrong destination size writes nothing.
  cv::Mat src = vltest::RandomPlane(20, 20, 1), bad(9, 10, CV_8UC1, cv::Scalar(3));
  DenseMat s = ViewOf(src), b = ViewOf(bad);
  // The arguments and the buffer agree on 9 x 10, so the mismatch is with the 20 x 20 source,
  // whose half is 10 x 10 and whose quarter is 5 x 5.
  EXPECT_EQ(NightImg_PyrDown(pool_, &s, &b, 9, 10, 4), VL_BAD_ARG);
  EXPECT_EQ(NightImg_Quarter(pool_, &s, &b), VL_BAD_ARG);
  EXPECT_EQ(cv::countNonZero(bad != 3), 0);
}

TEST_F(NightLkTest, DerivativesMatchScharr) {
  const cv::Mat img = vltest::RandomPlane(60, 40, 4, 5);
  cv::Mat dx, dy;
  cv::Scharr(img.clone(), dx, CV_16S, 1, 0, 1, 0, cv::BORDER_REFLECT_101);
  cv::Mat dyRef;
  cv::Scharr(img.clone(), dyRef, CV_16S, 0, 1, 1, 0, cv::BORDER_REFLECT_101);
  const int w = 5, h = 4;
  // The fill of 99 makes the later border checks meaningful: zeros there can only come from a
  // write, not from the initial contents.
  cv::Mat whole(40 + 2 * h, 60 + 2 * w, CV_16SC2, cv::Scalar::all(99));
  DenseMat dw = ViewOf(whole);
  NightLk_ClearBorder(&dw, w, h);
  DenseMat inner = dw;
  // Negative margins shrink the view by h rows and w columns on each side, leaving the 60 x 40
  // interior. The border has to be cleared through the full view, before this narrower one is
  // used.
  DenseMat_AdjustROI(&inner, -h, -h, -w, -w);
  DenseMat s = ViewOf(img);
  ASSERT_EQ(NightLk_Derivatives(0, pool_, &s, &inner), VL_OK);
  std::vector<cv::Mat> ch;
  cv::split(whole(cv::Rect(w, h, 60, 40)), ch);
  // Each element is an interleaved pair, x derivative first and y derivative second.
  EXPECT_EQ(cv::norm(ch[0], dx, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(ch[1], dyRef, cv::NORM_INF), 0.0);
  cv::split(whole, ch);
  EXPECT_EQ(cv::countNonZero(ch[0].rowRange(0, h)), 0);
  EXPECT_EQ(cv::countNonZero(ch[1].colRange(60 + w, 60 + 2 * w)), 0);
  // Around points only: the same values inside every window.
  cv::Mat whole2(40 + 2 * h, 60 + 2 * w, CV_16SC2, cv::Scalar::all(0));
  DenseMat dw2 = ViewOf(whole2), inner2 = dw2;
  DenseMat_AdjustROI(&inner2, -h, -h, -w, -w);
  NightArrayHolder<NightPoint2f> pts;
  NightArray_PushBack(pts.get(), NightPoint2f{10.5f, 12.25f});
  NightArray_PushBack(pts.get(), NightPoint2f{1.0f, 38.0f});
  // The second point lies near the bottom left corner, so its window runs over the edge. Only the
  // values around the first point are compared below.
  ASSERT_EQ(NightLk_SparseDerivatives(0, pool_, &s, &inner2, pts.get(), 5, 5, 1.0f), VL_OK);
  cv::split(whole2(cv::Rect(w, h, 60, 40)), ch);
  for (int y = 12 - 3; y <= 12 + 3; ++y)
    for (int x = 10 - 4; x <= 10 + 4; ++x) EXPECT_EQ(ch[0].at<i16>(y, x), dx.at<i16>(y, x));
}

// The tracker against OpenCV's on the same pairs: a photo and its shifted,
// slightly turned copy; points tracked by both agree within 0.05 px.
TEST_F(NightLkTest, TrackerAgreesWithOpenCV) {
  const cv::Mat ref = Grey("building.jpg", 0.5);
  const cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(200, 150), 0.3, 1.0);
  cv::Mat m = rot.clone();
  // Column 2 of the 2 x 3 matrix is the translation, so the shift is added after the rotation of
  // 0.3 degrees about (200, 150).
  m.at<double>(0, 2) += 2.3125;
  m.at<double>(1, 2) -= 1.6875;
  cv::Mat frame;
  // Without WARP_INVERSE_MAP, m maps reference positions to frame positions, so it can serve
  // directly as the true motion at the end of the test.
  cv::warpAffine(ref, frame, m, ref.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
  std::vector<cv::Point2f> pts;
  cv::goodFeaturesToTrack(ref, pts, 200, 0.01, 10, cv::noArray(), 3, false);
  // Points the window keeps inside the cropped level.
  std::vector<cv::Point2f> inside;
  // 32 is the crop of 21 plus the window radius of 10 and one spare pixel. At x = 32.5 the window
  // starts at 32.5 - 21 - 10 = 1.5 in the cropped level.
  for (auto p : pts)
    if (p.x > 32 && p.y > 32 && p.x < ref.cols - 33 && p.y < ref.rows - 33) inside.push_back(p);
  ASSERT_GT(inside.size(), 50u);
  NightRegContext ctx;
  ctx.levels = 1;
  NightArrayHolder<NightPoint2f> kps;
  for (auto p : inside) NightArray_PushBack(kps.get(), NightPoint2f{p.x, p.y});
  DenseMat r = ViewOf(ref);
  // Must run before tracking: the tracker's points, templates and buffers below are all taken from
  // ctx.
  ASSERT_EQ(NightLk_PrepareReference(&ctx, pool_, &r, &r, kps.get()), NIGHT_REG_OK);
  const int b = 21;
  DenseMat fr = ViewOf(frame), level0;
  DenseMat_Init(&level0);
  // The level omits 21 pixels on each side of the frame, so tracked positions are relative to the
  // crop and need b added before any comparison with full-frame coordinates.
  DenseMat_SubView(&level0, &fr, DensePoint{b, b}, DenseSize{frame.cols - 2 * b, frame.rows - 2 * b});
  NightArray<DenseMat> pyr = NightArray_Empty<DenseMat>();
  NightArrayHolder<NightPoint2f> tracked;
  NightArrayHolder<u8> status;
  NightArrayHolder<f32> err;
  // Holds only pointers into ctx, which must stay alive through the tracking call.
  NightLkRefData rd{&ctx.refT, &ctx.refD, &ctx.refA, static_cast<f32*>(ctx.buffers[3]), static_cast<f32*>(ctx.buffers[4])};
  ASSERT_EQ(NightLk_Track(pool_, &r, &level0, nullptr, &pyr, &ctx.trackPoints, tracked.get(), &rd, 1, status.get(),
                          err.get(), b, b, 1, 1, 3, 30, 0.01, 0, 1e-4f),
            NIGHT_REG_OK);
  NightArray_Release(&pyr);
  std::vector<cv::Point2f> cvOut;
  std::vector<u8> cvStatus;
  std::vector<float> cvErr;
  // Window, iteration limit, epsilon and eigenvalue threshold repeat the values given to
  // NightLk_Track, so that differences come from the trackers and not from their settings.
  cv::calcOpticalFlowPyrLK(ref, frame, inside, cvOut, cvStatus, cvErr, cv::Size(21, 21), 1,
                           cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  int both = 0, close = 0, tight = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    if (!status[int(i)] || !cvStatus[i]) continue;
    ++both;
    const cv::Point2f ours(tracked[int(i)].x + b, tracked[int(i)].y + b);
    if (cv::norm(ours - cvOut[i]) <= 0.05) ++close;
    if (cv::norm(ours - cvOut[i]) <= 0.01) ++tight;
  }
  std::printf("[ figures ] tracked by both %d of %zu: within 0.05 px %d, within 0.01 px %d\n", both, inside.size(), close, tight);
  EXPECT_GT(both, static_cast<int>(inside.size() * 8 / 10));
  EXPECT_GE(close, both * 95 / 100) << close << " of " << both;
  EXPECT_GE(tight, both * 9 / 10) << tight << " of " << both;
  // The shift itself is found: the median error against the true motion.
  std::vector<double> e;
  for (size_t i = 0; i < inside.size(); ++i) {
    if (!status[int(i)]) continue;
    // Here points lost by OpenCV still count, since the reference is the warp itself and not the
    // other tracker.
    const double tx = m.at<double>(0, 0) * inside[i].x + m.at<double>(0, 1) * inside[i].y + m.at<double>(0, 2);
    const double ty = m.at<double>(1, 0) * inside[i].x + m.at<double>(1, 1) * inside[i].y + m.at<double>(1, 2);
    e.push_back(std::hypot(tracked[int(i)].x + b - tx, tracked[int(i)].y + b - ty));
  }
  // Only the middle element is put in its sorted place, which is all a median needs. A few badly
  // tracked points therefore cannot decide the result.
  std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
  EXPECT_LT(e[e.size() / 2], 0.1);
}

TEST_F(NightLkTest, WindowAndPointChecks) {
  NightArrayHolder<NightPoint2f> pts, tracked;
  NightArrayHolder<u8> status;
  NightArrayHolder<f32> err;
  NightArray<DenseMat> pyr = NightArray_Empty<DenseMat>();
  cv::Mat img(80, 80, CV_8UC1, cv::Scalar(5));
  DenseMat d = ViewOf(img);
  NightLkRefData rd{nullptr, nullptr, nullptr, nullptr, nullptr};
  NightArray_PushBack(pts.get(), NightPoint2f{10, 10});
  // A window 1 wide and 21 high is refused even though there is a point to track, and the output
  // list stays empty.
  EXPECT_EQ(NightLk_Track(pool_, &d, &d, nullptr, &pyr, pts.get(), tracked.get(), &rd, 1, status.get(), err.get(), 1,
                          21, 1, 1, 3, 30, 0.01, 0, 1e-4f),
            NIGHT_REG_BAD_ARG);
  EXPECT_EQ(tracked.size(), 0);
  NightArrayHolder<NightPoint2f> none;
  // Here the window is valid and the point list is empty, which is an error too, not a trivial
  // success.
  EXPECT_EQ(NightLk_Track(pool_, &d, &d, nullptr, &pyr, none.get(), tracked.get(), &rd, 1, status.get(), err.get(), 21,
                          21, 1, 1, 3, 30, 0.01, 0, 1e-4f),
            NIGHT_REG_BAD_ARG);
  NightArray_Release(&pyr);
  i32 w[4];
  // Weights are 14-bit fractions that must sum to 16384, or flat areas would change level. Half a
  // pixel on both axes gives each of the four 16384 / 4 = 4096; a whole-pixel position puts
  // everything on the first.
  NightLk_Weights(0.5f, 0.5f, w);
  EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 16384);
  EXPECT_EQ(w[0], 4096);
  NightLk_Weights(0.0f, 0.0f, w);
  EXPECT_EQ(w[0], 16384);
}

// Templates of a large level (derivatives taken window by window) against
// the rule on cv::Scharr: the 14-bit bilinear mix of the Scharr pairs of the
// cropped level, 0 outside it; windows inside, across and beyond the edge.
TEST_F(NightLkTest, WindowDerivativesFollowScharr) {
  const cv::Mat ref = Grey("building.jpg", 0.62);  // 538 x 372: the cropped level is over 110250 pixels
  const int b = 21;
  // Cloned so that Scharr reflects at the crop's edge instead of reading the reference pixels
  // beyond it.
  const cv::Mat level = ref(cv::Rect(b, b, ref.cols - 2 * b, ref.rows - 2 * b)).clone();
  // Guards the premise of the test: a smaller sample image would no longer count as a large level.
  // Here it is 496 x 330 = 163680 pixels.
  ASSERT_GE(level.total(), 110250u);
  cv::Mat dx, dy;
  cv::Scharr(level, dx, CV_16S, 1, 0, 1, 0, cv::BORDER_REFLECT_101);
  cv::Scharr(level, dy, CV_16S, 0, 1, 1, 0, cv::BORDER_REFLECT_101);
  NightRegContext ctx;
  ctx.levels = 1;
  NightArrayHolder<NightPoint2f> kps;
  const NightPoint2f pts[] = {{200.25f, 150.5f}, {22.0f, 30.75f}, {ref.cols - 22.5f, ref.rows - 24.0f}, {300, 23.5f}};
  for (auto p : pts) NightArray_PushBack(kps.get(), p);
  DenseMat r = ViewOf(ref);
  ASSERT_EQ(NightLk_PrepareReference(&ctx, pool_, &r, &r, kps.get()), NIGHT_REG_OK);
  for (int i = 0; i < 4; ++i) {
    const float px = pts[i].x - b - 10, py = pts[i].y - b - 10;
    // Floor matters for windows that start outside the level. The second point gives py = 30.75 -
    // 31 = -0.25, so row -1 with fraction 0.75; a plain cast would give row 0 and a negative
    // fraction.
    const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
    i32 wt[4];
    NightLk_Weights(px - ix, py - iy, wt);
    // Derivatives outside the level count as 0 and are not reflected, unlike the pixels Scharr
    // itself reads at the edge.
    auto at = [&](const cv::Mat& d, int y, int x) -> int {
      return (y < 0 || x < 0 || y >= d.rows || x >= d.cols) ? 0 : d.at<i16>(y, x);
    };
    const DenseMat& D = ctx.refD.pData[i];  // level 0, point i
    for (int rr = 0; rr < b; ++rr)
      for (int c = 0; c < b; ++c) {
        for (int ch = 0; ch < 2; ++ch) {
          const cv::Mat& g = ch ? dy : dx;
          const int v = at(g, iy + rr, ix + c) * wt[0] + at(g, iy + rr, ix + c + 1) * wt[1] +
                        at(g, iy + rr + 1, ix + c) * wt[2] + at(g, iy + rr + 1, ix + c + 1) * wt[3];
          // Adding 8192, half of 16384, rounds to nearest, with ties going up: 8192 gives 1 and
          // -8192 gives 0.
          const int expect = std::clamp((v + 8192) >> 14, -32768, 32767);
          ASSERT_EQ(reinterpret_cast<const i16*>(DenseMat_Row(&D, rr))[2 * c + ch], expect) << i << " " << rr << " " << c;
        }
      }
  }
}
