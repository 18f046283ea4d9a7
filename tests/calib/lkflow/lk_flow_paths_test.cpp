// The tracker's kernel choices (plain loops, NEON twins, and the build's mix
// of the two) give the same bytes, for windows below, at and above the
// eight-column vector block, with and without the error outputs.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "calib/lk_flow.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "support/paths.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Out {
  std::vector<cv::Point2f> pts;
  std::vector<uchar> status;
  std::vector<float> err;
};

bool Same(const Out& a, const Out& b) {
  return a.pts.size() == b.pts.size() && a.status == b.status && a.err.size() == b.err.size() &&
         std::memcmp(a.pts.data(), b.pts.data(), a.pts.size() * sizeof(cv::Point2f)) == 0 &&
         std::memcmp(a.err.data(), b.err.data(), a.err.size() * sizeof(float)) == 0;
}

// Blurred noise (strong gradients, so that some windows' float-summed columns
// exceed what single precision holds exactly) and a warped copy of it.
void MakePair(int w, int h, cv::Mat* a, cv::Mat* b) {
  std::vector<u8> bytes = vltest::RandomBytes(static_cast<size_t>(w) * h, 7u * w + h);
  cv::Mat n(h, w, CV_8UC1, bytes.data());
  cv::GaussianBlur(n, *a, cv::Size(3, 3), 0.7);
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1.01, 0.015, 2.3, -0.01, 0.995, -1.6);
  cv::warpAffine(*a, *b, m, a->size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
}

std::vector<cv::Point2f> Points(int w, int h) {
  std::vector<cv::Point2f> p;
  for (int i = 0; i < 90; ++i) p.emplace_back(-8.f + (w + 16.f) * ((i * 37) % 90) / 90.f + 0.31f,
                                             -6.f + (h + 12.f) * ((i * 53) % 90) / 90.f - 0.17f);
  return p;
}

TEST(LkFlowPaths, LoopsNeonAndMixedGiveTheSameBytes) {
  cv::Mat a, b;
  MakePair(203, 151, &a, &b);
  const std::vector<cv::Point2f> pts = Points(a.cols, a.rows);
  vltest::ScopedPool pool(4);
  ASSERT_NE(pool.get(), nullptr);
  const cv::Size wins[] = {{3, 3}, {5, 3}, {7, 7}, {8, 5}, {9, 9}, {12, 4}, {16, 3}, {17, 9}, {21, 11}, {31, 23}};
  const int flagsList[] = {0, LKFLOW_USE_INITIAL_FLOW, LKFLOW_GET_MIN_EIGENVALS};
  for (const cv::Size& win : wins) {
    for (int flags : flagsList) {
      Out ref;
      for (VlPath p : {VL_PATH_C, VL_PATH_NEON, VL_PATH_DEFAULT}) {
        vltest::PathGuard g(p);
        Out o;
        if (flags & LKFLOW_USE_INITIAL_FLOW) {
          o.pts = pts;
          for (cv::Point2f& q : o.pts) q += cv::Point2f(1.7f, -0.9f);
        }
        LkFlow_Track(p == VL_PATH_DEFAULT ? pool.get() : nullptr, a, b, pts, o.pts, o.status, o.err, win, 2,
                     cv::TermCriteria(3, 30, 0.01), flags, 1e-4);
        ASSERT_EQ(o.pts.size(), pts.size());
        if (p == VL_PATH_C)
          ref = o;
        else
          EXPECT_TRUE(Same(o, ref)) << win << " flags " << flags << " path " << vltest::PathName(p);
      }
    }
  }
}

// A prebuilt pyramid whose derivative levels exceed what Scharr gives an
// 8-bit image: the iterations' float-summed columns take the general sums.
TEST(LkFlowPaths, LargeDerivativesTakeTheGeneralSums) {
  cv::Mat a, b;
  MakePair(160, 120, &a, &b);
  const std::vector<cv::Point2f> pts = Points(a.cols, a.rows);
  const cv::Size win(21, 11);
  std::vector<cv::Mat> pa, pb;
  const int la = LkFlow_BuildPyramid(nullptr, a, pa, win, 2, true, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
  const int lb = LkFlow_BuildPyramid(nullptr, b, pb, win, 2, false, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
  ASSERT_EQ(la, lb);
  for (size_t i = 1; i < pa.size(); i += 2) {
    cv::Mat d = pa[i];
    d.adjustROI(win.height, win.height, win.width, win.width);
    d *= 3;  // saturating; the border stays 0
  }
  EXPECT_GE(cv::norm(pa[1], cv::NORM_INF), 4096.0);
  Out ref;
  for (VlPath p : {VL_PATH_C, VL_PATH_NEON, VL_PATH_DEFAULT}) {
    vltest::PathGuard g(p);
    Out o;
    LkFlow_Track(nullptr, pa, pb, pts, o.pts, o.status, o.err, win, 2, cv::TermCriteria(3, 30, 0.01), 0, 1e-4);
    ASSERT_EQ(o.pts.size(), pts.size());
    if (p == VL_PATH_C)
      ref = o;
    else
      EXPECT_TRUE(Same(o, ref)) << "path " << vltest::PathName(p);
  }
  size_t tracked = 0;
  for (uchar s : ref.status) tracked += s;
  EXPECT_GT(tracked, pts.size() / 3);
}

// Derivative levels scaled in one direction only (saturating): the
// iterations' float-summed columns of that direction alone exceed what the
// exact tail sums take, in a window whose tail lanes all lie in its upper
// half (12 columns: lanes 4..7) and in the tracker's own window.
TEST(LkFlowPaths, OneLargeDerivativeDirectionTakesTheGeneralSums) {
  cv::Mat a, b;
  MakePair(160, 120, &a, &b);
  const std::vector<cv::Point2f> pts = Points(a.cols, a.rows);
  struct Case {
    cv::Size win;
    double sx, sy;
  };
  for (const Case& c : {Case{{12, 11}, 8, 1}, Case{{12, 7}, 1, 8}, Case{{21, 11}, 1, 8}, Case{{21, 11}, 8, 1}}) {
    std::vector<cv::Mat> pa, pb;
    const int la = LkFlow_BuildPyramid(nullptr, a, pa, c.win, 2, true, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    const int lb = LkFlow_BuildPyramid(nullptr, b, pb, c.win, 2, false, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    ASSERT_EQ(la, lb);
    for (size_t i = 1; i < pa.size(); i += 2) {
      cv::Mat d = pa[i];
      d.adjustROI(c.win.height, c.win.height, c.win.width, c.win.width);
      cv::multiply(d, cv::Scalar(c.sx, c.sy), d);  // the border stays 0
    }
    Out ref;
    for (VlPath p : {VL_PATH_C, VL_PATH_NEON}) {
      vltest::PathGuard g(p);
      Out o;
      LkFlow_Track(nullptr, pa, pb, pts, o.pts, o.status, o.err, c.win, 2, cv::TermCriteria(3, 30, 0.01), 0, 1e-4);
      ASSERT_EQ(o.pts.size(), pts.size());
      if (p == VL_PATH_C)
        ref = o;
      else
        EXPECT_TRUE(Same(o, ref)) << c.win << " scale " << c.sx << "," << c.sy;
    }
  }
}

}  // namespace
