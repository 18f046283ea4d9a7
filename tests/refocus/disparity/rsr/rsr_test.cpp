#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/rsr_step.h"
#include "refocus/kernels/imgop_tone.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Maps {
  std::vector<f32> x, y;
  int w, h;
};

// x' = a x + dx + wobble, y' likewise.
Maps Warp(int w, int h, float a, float dx, float dy, float wobble) {
  Maps m{std::vector<f32>(static_cast<size_t>(w) * h), std::vector<f32>(static_cast<size_t>(w) * h), w, h};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      m.x[static_cast<size_t>(y) * w + x] = a * x + dx + wobble * std::sin(0.1f * y);
      m.y[static_cast<size_t>(y) * w + x] = a * y + dy + wobble * std::cos(0.13f * x);
    }
  return m;
}

// cv::remap samples the centre of the 2 x 2 group exactly: four weights of
// 1/4 in its fixed point, reflected borders.
cv::Mat RemapRef(const cv::Mat& src, const Maps& m, bool chroma) {
  cv::Mat mx(m.h, m.w, CV_32F), my(m.h, m.w, CV_32F);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      const int sx = static_cast<int>(m.x[static_cast<size_t>(y) * m.w + x]);
      const int sy = static_cast<int>(m.y[static_cast<size_t>(y) * m.w + x]);
      mx.at<float>(y, x) = (chroma ? static_cast<float>((sx & ~1) / 2) : static_cast<float>(sx)) + 0.5f;
      my.at<float>(y, x) = (chroma ? static_cast<float>(sy >> 1) : static_cast<float>(sy)) + 0.5f;
    }
  if (chroma) {
    // Chroma pair (x, y) uses the coordinates of pixel (2x, 2y).
    cv::Mat cx(m.h / 2, m.w / 2, CV_32F), cy(m.h / 2, m.w / 2, CV_32F);
    for (int y = 0; y < m.h / 2; ++y)
      for (int x = 0; x < m.w / 2; ++x) {
        cx.at<float>(y, x) = mx.at<float>(2 * y, 2 * x);
        cy.at<float>(y, x) = my.at<float>(2 * y, 2 * x);
      }
    mx = cx;
    my = cy;
  }
  cv::Mat out;
  cv::remap(src, out, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

struct Rig {
  vltest::OwnedFrame main, aux;
  Maps m1, m2;
  RefocusDispState s{};
  cv::Mat luma, chroma, auxOut;
  int calib = 1;
  Rig(int w, int h, const Maps& a, const Maps& b, u32 fmt = PIXFMT_NV21)
      : main(vltest::MakeFrame(fmt, w, h, 5u, 0)), aux(vltest::MakeFrame(fmt, w, h, 6u, 0)), m1(a), m2(b) {
    s.calibRecord = &calib;
    s.mapsReady = 1;
    s.maps[0] = {m1.x.data(), m1.y.data(), m1.w, m1.h};
    s.maps[1] = {m2.x.data(), m2.y.data(), m2.w, m2.h};
    luma.create(m1.h, m1.w, CV_8U);
    chroma.create(m1.h / 2, m1.w / 2, CV_8UC2);
    auxOut.create(m2.h, m2.w, CV_8U);
  }
  i32 Run(WorkerPool* pool = nullptr) {
    s.pool = pool;
    return RefocusStep_RSR(&s, &main.frame, &aux.frame, &luma, &auxOut, &chroma);
  }
  void Check() {
    const ImageFrame& f = main.frame;
    const cv::Mat src(f.iHeight, f.iWidth, CV_8U, f.pu8Plane[0], f.iPitch[0]);
    const cv::Mat srcC(f.iHeight / 2, f.iWidth / 2, CV_8UC2, f.pu8Plane[1], f.iPitch[1]);
    const ImageFrame& g = aux.frame;
    const cv::Mat srcA(g.iHeight, g.iWidth, CV_8U, g.pu8Plane[0], g.iPitch[0]);
    EXPECT_EQ(cv::norm(luma, RemapRef(src, m1, false), cv::NORM_INF), 0);
    cv::Mat refC = RemapRef(srcC, m1, true);
    if (f.uPixFmt == PIXFMT_NV12) {
      std::vector<cv::Mat> p;
      cv::split(refC, p);
      cv::merge(std::vector<cv::Mat>{p[1], p[0]}, refC);
    }
    EXPECT_EQ(cv::norm(chroma, refC, cv::NORM_INF), 0);
    cv::Mat refA = RemapRef(srcA, m2, false);
    ImgOp_HistToneCurve(&luma, &refA);
    EXPECT_EQ(cv::norm(auxOut, refA, cv::NORM_INF), 0);
  }
};

TEST(Rsr, MapBorderFollowsTheOuterRowsAndColumns) {
  const Maps id = Warp(40, 30, 1.0f, 0, 0, 0);
  EXPECT_EQ(Rsr_MapBorder(id.x.data(), id.y.data(), 40, 30, 40, 30), 1);  // column 39 reads column 40
  const Maps left = Warp(40, 30, 1.0f, -3.0f, 0.5f, 0);
  EXPECT_EQ(Rsr_MapBorder(left.x.data(), left.y.data(), 40, 30, 40, 30), 3);
  const Maps inside = Warp(40, 30, 0.8f, 2.0f, 2.0f, 0);
  EXPECT_EQ(Rsr_MapBorder(inside.x.data(), inside.y.data(), 40, 30, 40, 30), 0);
}

// The border from the rule in exact integers: the largest of ceil(max x) + 2
// - W, -floor(min x), -floor(min y), ceil(max y) + 2 - H over the outer
// columns and rows (with 0 and the map's own extent in the running), held
// at the i32 maximum.
i64 BorderRef(const Maps& m, int W, int H) {
  double minX = 0, maxX = m.w - 2, minY = 0, maxY = m.h - 2;
  for (int r = 0; r < m.h; ++r)
    for (int c : {0, m.w - 1}) {
      const double v = m.x[static_cast<size_t>(r) * m.w + c];
      if (v < minX) minX = v;
      if (v > maxX) maxX = v;
    }
  for (int c = 0; c < m.w; ++c)
    for (int r : {0, m.h - 1}) {
      const double v = m.y[static_cast<size_t>(r) * m.w + c];
      if (v < minY) minY = v;
      if (v > maxY) maxY = v;
    }
  using ld = long double;
  const ld right = std::ceil(static_cast<ld>(maxX)) + 2 - W, left = -std::floor(static_cast<ld>(minX));
  const ld bottom = std::ceil(static_cast<ld>(maxY)) + 2 - H, top = -std::floor(static_cast<ld>(minY));
  const ld need = std::max(std::max(right, left), std::max(top, bottom));
  return need >= INT32_MAX ? INT32_MAX : static_cast<i64>(need);
}

// Map entries far beyond any image (from coefficients no lens has) give a
// border the step refuses, computed without overflow (the sanitizer build
// checks the conversions); within range the result is the integer rule's.
TEST(Rsr, MapBorderOfAnyEntryWithoutOverflow) {
  const float far[] = {1e9f, 2.2e9f, -2.2e9f, 1.85e37f, -1.85e37f, 1e30f, INFINITY, -INFINITY};
  for (float v : far) {
    for (int where = 0; where < 4; ++where) {
      Maps m = Warp(40, 30, 1.0f, 0, 0, 0);
      // Left column, right column (x); top row, bottom row (y).
      if (where == 0) m.x[5 * 40] = v;
      if (where == 1) m.x[5 * 40 + 39] = v;
      if (where == 2) m.y[7] = v;
      if (where == 3) m.y[29 * 40 + 7] = v;
      const i32 b = Rsr_MapBorder(m.x.data(), m.y.data(), 40, 30, 40, 30);
      EXPECT_EQ(b, BorderRef(m, 40, 30)) << v << " at " << where;
      EXPECT_GE(b, 0);
    }
  }
  cv::RNG rng(5);
  for (int k = 0; k < 50; ++k) {
    Maps m = Warp(24, 18, rng.uniform(0.5f, 2.0f), rng.uniform(-40.0f, 40.0f), rng.uniform(-40.0f, 40.0f),
                  rng.uniform(0.0f, 5.0f));
    EXPECT_EQ(Rsr_MapBorder(m.x.data(), m.y.data(), 24, 18, 24, 18), BorderRef(m, 24, 18)) << k;
  }
}

TEST(Rsr, IdentityMapsAverageEachPixelWithItsNeighbours) {
  Rig r(64, 48, Warp(64, 48, 1.0f, 0, 0, 0), Warp(64, 48, 1.0f, 0, 0, 0));
  ASSERT_EQ(r.Run(), VL_OK);
  r.Check();
}

class RsrWarp : public vltest::PooledTest, public ::testing::WithParamInterface<int> {};

TEST_P(RsrWarp, SamplesMatchRemapWithAndWithoutPool) {
  // 0: inside, 1: 3 pixels out (shared block), 2: 12 out (own copies).
  const float shift[3] = {2.0f, -3.0f, -12.0f};
  const float k = shift[GetParam()];
  for (u32 fmt : {PIXFMT_NV21, PIXFMT_NV12}) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      Rig r(96, 72, Warp(96, 72, 0.95f, k, k * 0.5f, 1.5f), Warp(80, 60, 1.05f, -k, 1.0f, 0.7f), fmt);
      ASSERT_EQ(r.Run(p), VL_OK);
      r.Check();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Borders, RsrWarp, ::testing::Values(0, 1, 2));

// With a pool both views are remapped in one batch of bands. On pools of 1,
// 4 and 8 workers, views of different sizes (the auxiliary one with rows and
// columns that no band count divides), both chroma orders and each padding
// case (none, the shared block, copies of their own, on either view) give the
// bytes of the two views remapped one after the other on the calling thread,
// which are those of cv::remap; every output byte is written.
TEST(Rsr, ViewsInOneBatchGiveTheSerialBytesOnEveryPool) {
  for (float k : {2.0f, -3.0f, -12.0f}) {
    for (u32 fmt : {PIXFMT_NV21, PIXFMT_NV12}) {
      const Maps a = Warp(96, 72, 0.95f, k, k * 0.5f, 1.5f), b = Warp(81, 61, 1.05f, -k, 1.0f, 0.7f);
      Rig serial(96, 72, a, b, fmt);
      ASSERT_EQ(serial.Run(), VL_OK);
      serial.Check();
      for (u32 workers : {1u, 4u, 8u}) {
        SCOPED_TRACE(::testing::Message() << "shift " << k << ", format " << fmt << ", " << workers << " workers");
        vltest::ScopedPool pool(workers);
        ASSERT_NE(pool.get(), nullptr);
        for (int fill : {0, 255}) {
          Rig r(96, 72, a, b, fmt);
          r.luma = cv::Scalar(fill);
          r.chroma = cv::Scalar(fill, fill);
          r.auxOut = cv::Scalar(fill);
          ASSERT_EQ(r.Run(pool), VL_OK);
          EXPECT_EQ(cv::norm(r.luma, serial.luma, cv::NORM_INF), 0);
          EXPECT_EQ(cv::norm(r.chroma, serial.chroma, cv::NORM_INF), 0);
          EXPECT_EQ(cv::norm(r.auxOut, serial.auxOut, cv::NORM_INF), 0);
        }
      }
    }
  }
}

TEST(Rsr, InteriorCoordinatesFarOutsideStayInsideTheBuffers) {
  Maps m = Warp(64, 48, 1.0f, 0, 0, 0);
  m.x[20 * 64 + 30] = -500.0f;
  m.y[21 * 64 + 31] = 1e9f;
  m.x[22 * 64 + 32] = std::nanf("");
  Rig r(64, 48, m, m);
  ASSERT_EQ(r.Run(), VL_OK);
  const ImageFrame& f = r.main.frame;
  const u8* p = f.pu8Plane[0] + 20 * f.iPitch[0];
  // x held at -1 (the border): mean of columns 1 (reflected) and 0.
  EXPECT_EQ(r.luma.at<u8>(20, 30), (p[1] + p[0] + p[f.iPitch[0] + 1] + p[f.iPitch[0]] + 2) >> 2);
}

TEST(Rsr, StatusCodes) {
  {
    Rig r(64, 48, Warp(64, 48, 1.0f, 0, 0, 0), Warp(64, 48, 1.0f, 0, 0, 0));
    r.s.mapsReady = 0;
    EXPECT_EQ(r.Run(), VL_BAD_ARG);
    r.s.mapsReady = 1;
    r.s.calibRecord = nullptr;
    EXPECT_EQ(r.Run(), VL_BAD_ARG);
    r.s.calibRecord = &r.calib;
    r.luma.release();
    EXPECT_EQ(r.Run(), VL_BAD_ARG);
  }
  {
    Rig r(64, 48, Warp(64, 48, 1.0f, -40.0f, 0, 0), Warp(64, 48, 1.0f, 0, 0, 0));
    EXPECT_EQ(r.Run(), VL_MISSING_INPUT);  // 40 > 64 / 2
  }
  {
    Rig r(64, 48, Warp(64, 48, 1.0f, 0, 0, 0), Warp(64, 48, 1.0f, 0, 0, 0));
    vltest::AllocFailure fail(1);  // the shared padding block (b = 1 < 64 / 8)
    EXPECT_EQ(r.Run(), VL_NO_MEMORY);
  }
  {
    vltest::ScopedPool pool(2);
    Rig r(64, 48, Warp(64, 48, 0.9f, 2, 2, 0), Warp(64, 48, 0.9f, 2, 2, 0));
    vltest::AllocFailure fail(1);  // the band records (no padding needed)
    EXPECT_EQ(r.Run(pool), VL_NO_MEMORY);
  }
}

}  // namespace

namespace {

// The sampling rule written out: trunc, then held inside [lo, hi]; not a
// number reads as lo.
int RuleCoord(float v, int lo, int hi) {
  if (std::isnan(v) || v <= static_cast<float>(lo)) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(v);
}

}  // namespace

// Rows wider than one run of coordinates (several runs and a short last one),
// with entries on both sides of each end of the clamp, at the ends, and not
// numbers or infinite; with and without a pool.
class RsrClamp : public vltest::PooledTest {};

TEST_F(RsrClamp, CoordinatesAtTheEndsMatchTheRuleAcrossRuns) {
  const int w = 600, h = 12, b = 3;
  cv::Mat padded(h + 2 * b, w + 2 * b, CV_8U), paddedC(h / 2 + 2 * (b / 2 + 1), w + 4 * (b / 2 + 1), CV_8U);
  cv::randu(padded, 0, 256);
  cv::randu(paddedC, 0, 256);
  const cv::Mat src = padded(cv::Rect(b, b, w, h));
  const cv::Mat srcC(h / 2, w / 2, CV_8UC2, paddedC.ptr<u8>(b / 2 + 1) + 2 * (b / 2 + 1), paddedC.step[0]);
  const int xLo = -b, xHi = w + b - 2, yLo = -b, yHi = h + b - 2;
  const float edges[] = {static_cast<float>(xLo), std::nextafter(static_cast<float>(xLo), 1e9f),
                         std::nextafter(static_cast<float>(xLo), -1e9f), static_cast<float>(xHi),
                         std::nextafter(static_cast<float>(xHi), 1e9f), std::nextafter(static_cast<float>(xHi), -1e9f),
                         std::nanf(""), INFINITY, -INFINITY, -0.5f, 0.99f, 1e9f, -1e9f};
  const float yEdges[] = {static_cast<float>(yLo), std::nextafter(static_cast<float>(yLo), 1e9f),
                          std::nextafter(static_cast<float>(yLo), -1e9f), static_cast<float>(yHi),
                          std::nextafter(static_cast<float>(yHi), 1e9f), std::nextafter(static_cast<float>(yHi), -1e9f),
                          std::nanf(""), INFINITY, -INFINITY};
  Maps m = Warp(w, h, 1.0f, 0.3f, 0.2f, 1.1f);
  cv::RNG rng(7);
  for (size_t i = 0; i < m.x.size(); ++i) {
    if (rng.uniform(0, 4) == 0) m.x[i] = edges[rng.uniform(0, 13)];
    if (rng.uniform(0, 4) == 0) m.y[i] = yEdges[rng.uniform(0, 9)];
  }
  // Every edge value once at a run's border columns too.
  for (int k = 0; k < 13; ++k) m.x[static_cast<size_t>(k % h) * w + 255 + (k & 1)] = edges[k];
  cv::Mat refL(h, w, CV_8U), refC(h / 2, w / 2, CV_8UC2);
  const int ls = static_cast<int>(padded.step[0]), cs = static_cast<int>(paddedC.step[0]);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const int sx = RuleCoord(m.x[i], xLo, xHi), sy = RuleCoord(m.y[i], yLo, yHi);
      const u8* p = src.ptr<u8>() + static_cast<ptrdiff_t>(sy) * ls + sx;
      refL.at<u8>(y, x) = static_cast<u8>((p[0] + p[1] + p[ls] + p[ls + 1] + 2) >> 2);
      if ((y & 1) == 0 && (x & 1) == 0) {
        const u8* c = srcC.ptr<u8>() + static_cast<ptrdiff_t>(sy >> 1) * cs + (sx & ~1);
        cv::Vec2b& o = refC.at<cv::Vec2b>(y / 2, x / 2);
        o[0] = static_cast<u8>((c[0] + c[2] + c[cs] + c[cs + 2] + 2) >> 2);
        o[1] = static_cast<u8>((c[1] + c[3] + c[cs + 1] + c[cs + 3] + 2) >> 2);
      }
    }
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
    cv::Mat luma(h, w, CV_8U, cv::Scalar(0)), chroma(h / 2, w / 2, CV_8UC2, cv::Scalar(0, 0)), plane(h, w, CV_8U);
    ASSERT_EQ(Rsr_RemapYuv(p, &src, &luma, &srcC, &chroma, m.x.data(), m.y.data(), b), VL_OK);
    ASSERT_EQ(Rsr_RemapPlane(p, &src, &plane, m.x.data(), m.y.data(), b), VL_OK);
    EXPECT_EQ(cv::norm(luma, refL, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(chroma, refC, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(plane, refL, cv::NORM_INF), 0);
  }
}
