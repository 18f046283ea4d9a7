#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <cstring>
#include <vector>

#include "calib/eprt_views.h"
#include "calib/eprt_warp.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "support/pooled.h"
#include "support/fixtures.h"

namespace {

// The shared random plane, smoothed.
cv::Mat Smooth(int w, int h, unsigned seed, int type = CV_8UC1) {
  cv::Mat m = vltest::RandomMat(h, w, type, seed);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 4.0);
  return m;
}

void ToArray(const cv::Matx33d& m, double out[9]) {
  for (int i = 0; i < 9; ++i) out[i] = m.val[i];
}

const cv::Matx33d kRect1(1.002, 0.004, -3.5, -0.003, 0.998, 2.25, 1e-6, -2e-6, 1);
const cv::Matx33d kRect2(0.997, -0.006, 4.75, 0.005, 1.003, -6.5, -2e-6, 1e-6, 1);

struct Views {
  int w, h;
  cv::Mat y1, c1, y2, o1, oc, o2;
  Views(int w_, int h_) : w(w_), h(h_) {
    y1 = Smooth(w, h, 1);
    y2 = Smooth(w, h, 2);
    c1 = Smooth(w / 2, h / 2, 3, CV_8UC2);
    o1 = y1.clone();
    o2 = y2.clone();
    oc = c1.clone();
  }
  i32 Run(WorkerPool* pool, MemHandle mem, const double H1[9], const double H2[9], i32 withChroma = 1) {
    return Eprt_WarpViewsPadded(pool, mem, y1.data, y2.data, o1.data, o2.data, w, h, static_cast<i32>(y1.step[0]), w,
                                h, static_cast<i32>(y2.step[0]), c1.data, oc.data, static_cast<i32>(c1.step[0]), H1,
                                H2, withChroma, 0);
  }
};

// |ours - OpenCV's reflected bilinear warp| over all but the last column.
double MaxDiff(const cv::Mat& src, const cv::Mat& ours, const cv::Matx33d& H, int interp = cv::INTER_LINEAR) {
  cv::Mat ref;
  cv::warpPerspective(src, ref, cv::Mat(H), src.size(), interp, cv::BORDER_REFLECT_101);
  cv::Mat d;
  cv::absdiff(ours.colRange(0, ours.cols - 1), ref.colRange(0, ref.cols - 1), d);
  double mx;
  cv::minMaxLoc(d.reshape(1), nullptr, &mx);
  return mx;
}

}  // namespace

// Both views reach the rectified geometry with content everywhere (the
// padding by reflection supplies what lies outside the view): equal, up to
// the tile interpolation, to OpenCV's warp with a reflected border.
TEST(EprtWarpViews, PaddedViewsMatchReflectedWarp) {
  for (cv::Size sz : {cv::Size(640, 480), cv::Size(333, 250)}) {
    Views v(sz.width, sz.height);
    double H1[9], H2[9];
    ToArray(kRect1, H1);
    ToArray(kRect2, H2);
    vltest::ScopedPool pg(4);
    ASSERT_EQ(v.Run(pg.get(), 0, H1, H2), 0);
    EXPECT_LE(MaxDiff(v.y1, v.o1, kRect1), 2.0) << sz;
    EXPECT_LE(MaxDiff(v.y2, v.o2, kRect2), 2.0) << sz;
    // Chroma pairs come from the nearest even-aligned pair of the sampled
    // luma position: close to a nearest-neighbour warp at half scale.
    const cv::Matx33d half(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1), twice(2, 0, 0, 0, 2, 0, 0, 0, 1);
    EXPECT_LE(MaxDiff(v.c1, v.oc, half * kRect1 * twice, cv::INTER_NEAREST), 4.0) << sz;
    // Without chroma the luma results are the same and the chroma is untouched.
    Views u(sz.width, sz.height);
    ASSERT_EQ(u.Run(nullptr, 0, H1, H2, 0), 0);
    EXPECT_EQ(cv::countNonZero(u.o1 != v.o1), 0);
    EXPECT_EQ(cv::countNonZero(u.o2 != v.o2), 0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(u.oc != u.c1).reshape(1)), 0);
  }
}

TEST(EprtWarpViews, IdentityCopiesAndTooLargeMarginFails) {
  Views v(200, 150);
  double I[9], far[9];
  ToArray(cv::Matx33d::eye(), I);
  v.o1.setTo(0);
  v.o2.setTo(0);
  v.oc.setTo(0);
  ASSERT_EQ(v.Run(nullptr, 0, I, I), 0);
  EXPECT_EQ(cv::countNonZero(v.o1 != v.y1), 0);
  EXPECT_EQ(cv::countNonZero(v.o2 != v.y2), 0);
  EXPECT_EQ(cv::countNonZero(cv::Mat(v.oc != v.c1).reshape(1)), 0);
  // Needs a margin of 212 > 200: 5, nothing written.
  ToArray(cv::Matx33d(1.01, 0, 210, 0, 1, 0, 0, 0, 1), far);
  Views u(200, 150);
  EXPECT_EQ(u.Run(nullptr, 0, I, far), 5);
  EXPECT_EQ(cv::countNonZero(u.o1 != u.y1), 0);
  EXPECT_EQ(cv::countNonZero(u.o2 != u.y2), 0);
  // Every buffer is returned, also when one cannot be taken.
  for (long nth = 1; nth <= 5; ++nth) {
    Views f(120, 90);
    double H1[9], H2[9];
    ToArray(kRect1, H1);
    ToArray(kRect2, H2);
    std::vector<u8> block(1 << 20);
    MemHandle mem = MMemMgrCreate(block.data(), block.size());
    {
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(f.Run(nullptr, mem, H1, H2), 4) << nth;
    }
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u);
    MMemMgrDestroy(mem);
  }
}

// View 2 of its own size and pitch.
TEST(EprtWarpViews, AuxiliaryViewOfItsOwnSize) {
  const int w1 = 320, h1 = 240, w2 = 400, h2 = 300, pitch2 = 416;
  cv::Mat y1 = Smooth(w1, h1, 4), c1 = Smooth(w1 / 2, h1 / 2, 5, CV_8UC2);
  cv::Mat buf2(h2, pitch2, CV_8UC1, cv::Scalar(0)), obuf2(h2, pitch2, CV_8UC1, cv::Scalar(0));
  Smooth(w2, h2, 6).copyTo(buf2.colRange(0, w2));
  cv::Mat y2 = buf2.colRange(0, w2), o2 = obuf2.colRange(0, w2);
  cv::Mat o1 = y1.clone(), oc = c1.clone();
  double H1[9], H2[9];
  ToArray(kRect1, H1);
  ToArray(kRect2, H2);
  ASSERT_EQ(Eprt_WarpViewsPadded(nullptr, 0, y1.data, y2.data, o1.data, o2.data, w1, h1, w1, w2, h2, pitch2, c1.data,
                                 oc.data, w1, H1, H2, 1, 1),
            0);
  EXPECT_LE(MaxDiff(y2, o2, kRect2), 2.0);
  EXPECT_EQ(cv::countNonZero(obuf2.colRange(w2, pitch2)), 0);  // row padding untouched
}

// Results come back into view 1's geometry: p takes the source at H p
// (nearest) where that lies inside, else 0.
TEST(EprtWarpResults, ResultPlanesSampleAtHp) {
  const int w = 240, h = 160;
  // Exact in floating point both ways, so that positions are whole pixels.
  const cv::Matx33d H(1, 0, 7, 0, 2, -5, 0, 0, 1);
  double Ha[9];
  ToArray(H, Ha);
  cv::Mat src(h, w, CV_8UC1);
  cv::randu(src, 1, 256);
  std::vector<u32> src4(w * h), dst4(w * h + 16, 0xDEADBEEF);
  for (int i = 0; i < w * h; ++i) src4[i] = 0x01000000u * (i % 251 + 1) + i;
  vltest::ScopedPool pg(4);
  for (WorkerPool* pool : {pg.get(), static_cast<WorkerPool*>(nullptr)}) {
    cv::Mat dst(h, w + 8, CV_8UC1, cv::Scalar(99));
    ASSERT_EQ(Eprt_WarpResultA(pool, 4, 0, src.data, w, dst.data, w + 8, h, w, Ha, 1), 0);
    ASSERT_EQ(Eprt_WarpResultB(pool, 4, 0, reinterpret_cast<u8*>(src4.data()), w,
                               reinterpret_cast<u8*>(dst4.data()), w, h, w, Ha, 1),
              0);
    int inside = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w - 1; ++x) {
        const int X = x + 7, Y = 2 * y - 5;
        const bool in = X >= 0 && X < w && Y >= 0 && Y < h;
        if (in && (X >= w - 2 || Y >= h - 2)) continue;  // tile edges may stay unwritten
        ASSERT_EQ(dst.at<u8>(y, x), in ? src.at<u8>(Y, X) : 0) << x << "," << y;
        ASSERT_EQ(dst4[y * w + x], in ? src4[Y * w + X] : 0u) << x << "," << y;
        inside += in;
      }
    EXPECT_GT(inside, w * h / 3);
    EXPECT_EQ(dst.at<u8>(0, w + 4), 0);  // filled over the whole pitch
  }
  // Identity: unchanged.
  double I[9];
  ToArray(cv::Matx33d::eye(), I);
  cv::Mat same(h, w, CV_8UC1);
  ASSERT_EQ(Eprt_WarpResultA(pg.get(), 4, 0, src.data, w, same.data, w, h, w, I, 1), 0);
  EXPECT_EQ(cv::countNonZero(same != src), 0);
  // Four-byte elements only with nearest neighbour; out of memory.
  EXPECT_EQ(Eprt_WarpResultB(pg.get(), 4, 0, reinterpret_cast<u8*>(src4.data()), w,
                             reinterpret_cast<u8*>(dst4.data()), w, h, w, Ha, 2),
            2);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Eprt_WarpResultA(pg.get(), 4, 0, src.data, w, same.data, w, h, w, Ha, 1), 4);
}

namespace {

// The warps of Eprt_WarpViewsPadded done directly on sources padded by
// reflection far beyond the margin (cv::copyMakeBorder), with the margin the
// view warps take: the same bytes when the views' own padding covers every
// read, luma and chroma alike.
struct DirectWarps {
  cv::Mat o1, o2, oc;
  DirectWarps(const Views& v, const double H1[9], const double H2[9]) {
    const cv::Mat h1(3, 3, CV_64FC1, const_cast<double*>(H1)), h2(3, 3, CV_64FC1, const_cast<double*>(H2));
    i32 box[4];
    Eprt_WarpSourceBox(&h1, v.w, v.h, box);
    const i32 p1 = Eprt_WarpMargin(v.w, v.h, box);
    Eprt_WarpSourceBox(&h2, v.w, v.h, box);
    const i32 p2 = Eprt_WarpMargin(v.w, v.h, box);
    const int extra = 8;  // physical padding beyond the margin
    cv::Mat y1p, y2p, c1p;
    cv::copyMakeBorder(v.y1, y1p, p1 + extra, p1 + extra, p1 + extra, p1 + extra, cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(v.y2, y2p, p2 + extra, p2 + extra, p2 + extra, p2 + extra, cv::BORDER_REFLECT_101);
    const int m = p1 / 2 + extra;
    cv::copyMakeBorder(v.c1, c1p, m, m, m, m, cv::BORDER_REFLECT_101);
    o1 = v.y1.clone();
    o2 = v.y2.clone();
    oc = v.c1.clone();
    auto frame = [](u32 fmt, int w, int h, u8* p0, int s0, u8* pc = nullptr, int sc = 0) {
      ImageFrame f{};
      f.uPixFmt = fmt;
      f.iWidth = w;
      f.iHeight = h;
      f.pu8Plane[0] = p0;
      f.iPitch[0] = s0;
      f.pu8Plane[1] = pc;
      f.iPitch[1] = sc;
      return f;
    };
    const int o = p1 + extra, q = p2 + extra;
    const ImageFrame s2 = frame(0x701, v.w, v.h, y2p.ptr<u8>(q) + q, static_cast<int>(y2p.step));
    const ImageFrame d2 = frame(0x701, v.w, v.h, o2.data, static_cast<int>(o2.step));
    const ImageFrame s1 = frame(0x802, v.w, v.h, y1p.ptr<u8>(o) + o, static_cast<int>(y1p.step),
                                c1p.ptr<u8>(m) + 2 * m, static_cast<int>(c1p.step));
    const ImageFrame d1 = frame(0x802, v.w, v.h, o1.data, static_cast<int>(o1.step), oc.data, static_cast<int>(oc.step));
    const i32 mg1[4] = {p1, p1, p1, p1}, mg2[4] = {p2, p2, p2, p2};
    EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, &s2, &d2, &h2, 2, nullptr, mg2), EPRT_OK);
    EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, &s1, &d1, &h1, 2, nullptr, mg1), EPRT_OK);
  }
};

}  // namespace

// Homographies that reach well outside the views: the padded luma and the
// chroma padded by half the luma margin give what sources padded further
// give.
TEST(EprtWarpViews, PaddingCoversEveryReadOfLumaAndChroma) {
  const cv::Matx33d strong1(1.03, 0.02, -18.5, -0.015, 0.97, 11.25, 4e-5, -3e-5, 1);
  const cv::Matx33d strong2(0.96, -0.03, 21.0, 0.02, 1.04, -9.5, -3e-5, 5e-5, 1);
  for (cv::Size sz : {cv::Size(200, 150), cv::Size(171, 97)}) {
    Views v(sz.width, sz.height);
    double H1[9], H2[9];
    ToArray(strong1, H1);
    ToArray(strong2, H2);
    ASSERT_EQ(v.Run(nullptr, 0, H1, H2), EPRT_OK);
    const DirectWarps ref(v, H1, H2);
    EXPECT_EQ(cv::countNonZero(v.o1 != ref.o1), 0) << sz;
    EXPECT_EQ(cv::countNonZero(v.o2 != ref.o2), 0) << sz;
    EXPECT_EQ(cv::countNonZero(cv::Mat(v.oc != ref.oc).reshape(1)), 0) << sz;
    // The chroma is written where the margin reaches (not only copied).
    EXPECT_GT(cv::countNonZero(cv::Mat(v.oc != v.c1).reshape(1)), 0);
  }
}

// The padded copies are made in row bands on the pool: every pool gives the
// direct warps' bytes, for margins whose border columns come from the
// column table (up to 512) and for wider ones, with reads deep into the
// reflected border on all four sides.
TEST(EprtWarpViews, PaddingOnPoolsAndWideMargins) {
  struct Case {
    cv::Size size;
    cv::Matx33d h1, h2;
  };
  const Case cases[] = {
      {{640, 420}, cv::Matx33d(1, 0, 300.5, 0, 1, -180.25, 0, 0, 1), cv::Matx33d(1.02, 0, -250, 0, 0.99, 150, 0, 0, 1)},
      {{620, 400}, cv::Matx33d(1, 0, -500, 0, 1, 8, 0, 0, 1), cv::Matx33d(1, 0, 520.5, 0, 1, -230, 0, 0, 1)},
      {{171, 97}, cv::Matx33d(1.03, 0.02, -18.5, -0.015, 0.97, 11.25, 4e-5, -3e-5, 1),
       cv::Matx33d(0.96, -0.03, 21.0, 0.02, 1.04, -9.5, -3e-5, 5e-5, 1)}};
  for (const Case& c : cases) {
    double H1[9], H2[9];
    ToArray(c.h1, H1);
    ToArray(c.h2, H2);
    Views ref(c.size.width, c.size.height);
    const DirectWarps direct(ref, H1, H2);
    for (u32 threads : {0u, 1u, 4u, 8u}) {
      vltest::ScopedPool pool(threads);
      Views v(c.size.width, c.size.height);
      ASSERT_EQ(v.Run(pool.get(), 0, H1, H2), EPRT_OK) << c.size << " " << threads;
      EXPECT_EQ(cv::countNonZero(v.o1 != direct.o1), 0) << c.size << " " << threads;
      EXPECT_EQ(cv::countNonZero(v.o2 != direct.o2), 0) << c.size << " " << threads;
      EXPECT_EQ(cv::countNonZero(cv::Mat(v.oc != direct.oc).reshape(1)), 0) << c.size << " " << threads;
    }
  }
}

// With chroma, view 2 is warped first: a failure in the second warp leaves
// view 1 and its chroma as they were. Without chroma, view 1 comes first.
TEST(EprtWarpViews, WarpOrderShowsInAFailingSecondWarp) {
  double H1[9], H2[9];
  ToArray(kRect1, H1);
  ToArray(kRect2, H2);
  for (i32 withChroma : {1, 0}) {
    long total;
    Views ref(120, 90);
    {
      vltest::AllocFailure count(1000000);
      ASSERT_EQ(ref.Run(nullptr, 0, H1, H2, withChroma), EPRT_OK);
      total = count.Count();
    }
    int secondFailed = 0;
    for (long nth = 1; nth <= total; ++nth) {
      Views v(120, 90);
      i32 st;
      {
        vltest::AllocFailure fail(nth);
        st = v.Run(nullptr, 0, H1, H2, withChroma);
      }
      if (st == EPRT_OK) {
        // A success has both views (and the chroma) complete.
        EXPECT_EQ(cv::countNonZero(v.o1 != ref.o1), 0) << nth;
        EXPECT_EQ(cv::countNonZero(v.o2 != ref.o2), 0) << nth;
        EXPECT_EQ(cv::countNonZero(cv::Mat(v.oc != ref.oc).reshape(1)), 0) << nth;
        continue;
      }
      ASSERT_EQ(st, EPRT_NO_MEMORY);
      const bool one = cv::countNonZero(v.o1 != v.y1) > 0 || cv::countNonZero(cv::Mat(v.oc != v.c1).reshape(1)) > 0;
      const bool two = cv::countNonZero(v.o2 != v.y2) > 0;
      if (withChroma) {
        EXPECT_FALSE(one) << "view 1 written before view 2, allocation " << nth;
        secondFailed += two;
      } else {
        EXPECT_FALSE(two) << "view 2 written before view 1, allocation " << nth;
        secondFailed += one;
      }
    }
    EXPECT_GT(secondFailed, 0) << withChroma;
  }
}
