#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_window.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// An 8-bit plane of w x h bytes whose buffer ends exactly after its last
// pixel, so a read outside the image hits the sanitizer's red zone.
struct Plane {
  int w, h, pitch;
  std::vector<u8> buf;
  Plane(int w_, int h_, int pad = 0) : w(w_), h(h_), pitch(w_ + pad), buf(static_cast<size_t>(w_ + pad) * (h_ - 1) + w_) {}
  u8& at(int x, int y) { return buf[static_cast<size_t>(y) * pitch + x]; }
  cv::Mat Mat() { return cv::Mat(h, w, CV_8UC1, buf.data(), static_cast<size_t>(pitch)); }
};

Plane RandomPlane(int w, int h, uint32_t seed, int pad = 0) {
  Plane p(w, h, pad);
  p.buf = vltest::RandomBytes(p.buf.size(), seed);
  return p;
}

// A mask with runs of selected pixels (values 1..255) between runs of zeros.
Plane RunMask(int w, int h, uint32_t seed) {
  Plane p(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      const int len = 1 + static_cast<int>(rng() % 9);
      const bool on = rng() % 3 != 0;
      for (int k = 0; k < len && x < w; ++k, ++x) p.at(x, y) = on ? static_cast<u8>(1 + rng() % 255) : 0;
    }
  }
  return p;
}

u8 WindowRank(Plane& s, int x, int y, int r) {
  std::vector<u8> win;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) win.push_back(s.at(x + dx, y + dy));
  std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
  return win[win.size() / 2];
}

class WindowTest : public vltest::PooledTest {};

struct Config {
  bool pool;
  int tasks;
};
const Config kConfigs[] = {{false, 1}, {true, 1}, {true, 3}, {true, 8}, {true, 16}};

// ---------------------------------------------------------------------------
// Full-resolution mask.

// Selected pixels at least r from every border take their window's median;
// all others keep their value. Stripes shorter than r (many tasks on few rows)
// must not start above row r.
TEST_F(WindowTest, WindowFilterMatchesSortingOracle) {
  const struct { int w, h, pad, r; } cases[] = {{20, 20, 0, 3}, {33, 12, 3, 2}, {64, 40, 0, 5},
                                                {17, 9, 0, 4},  {15, 50, 2, 1}, {12, 8, 0, 0}};
  for (const auto& c : cases) {
    Plane src = RandomPlane(c.w, c.h, 5u * c.w + c.h, c.pad);
    Plane mask = RunMask(c.w, c.h, 9u * c.w + c.r);
    Plane init = RandomPlane(c.w, c.h, 77u + c.w, c.pad);
    Plane expect = init;
    for (int y = c.r; y < c.h - c.r; ++y)
      for (int x = c.r; x < c.w - c.r; ++x)
        if (mask.at(x, y)) expect.at(x, y) = WindowRank(src, x, y, c.r);
    for (const Config& cfg : kConfigs) {
      Plane dst = init;
      cv::Mat s = src.Mat(), d = dst.Mat(), m = mask.Mat();
      ImgOp_WindowFilterMat(cfg.pool ? pool_ : nullptr, cfg.tasks, &s, &d, &m, c.r);
      EXPECT_EQ(dst.buf, expect.buf) << c.w << "x" << c.h << " r " << c.r << " tasks " << (cfg.pool ? cfg.tasks : 0);
    }
  }
}

// An all-selecting mask gives OpenCV's median blur inside a border of width r
// that keeps its old values.
TEST_F(WindowTest, WindowFilterFullMaskIsMedianBlurInside) {
  Plane src = RandomPlane(90, 61, 12);
  for (int r : {1, 2, 3}) {
    cv::Mat ref;
    cv::medianBlur(src.Mat().clone(), ref, 2 * r + 1);
    cv::Mat mask(61, 90, CV_8UC1, cv::Scalar(255));
    cv::Mat dst(61, 90, CV_8UC1, cv::Scalar(7));
    cv::Mat s = src.Mat();
    ImgOp_WindowFilterMat(pool_, 16, &s, &dst, &mask, r);
    const cv::Rect inner(r, r, 90 - 2 * r, 61 - 2 * r);
    EXPECT_EQ(cv::countNonZero(dst(inner) != ref(inner)), 0) << r;
    cv::Mat border = dst.clone();
    border(inner).setTo(7);
    EXPECT_EQ(cv::countNonZero(border != 7), 0) << r;
  }
}

// ---------------------------------------------------------------------------
// Half-resolution mask, pixel pairs.

Plane ExpectedMaskedRank(Plane& src, Plane& mask, Plane init, int r, bool blend) {
  const int e = (r + 1) / 2 * 2;
  for (int y = r; y < src.h - r; ++y)
    for (int x = e; x < src.w - e; x += 2) {
      const int m = mask.at(x / 2, y / 2);
      if (!m) continue;
      for (int px = x; px <= x + 1 && px + r < src.w; ++px) {
        const int med = WindowRank(src, px, y, r);
        init.at(px, y) = blend ? static_cast<u8>(((255 - m) * init.at(px, y) + m * med + 128) >> 8)
                               : static_cast<u8>(med);
      }
    }
  return init;
}

// With a pool each selected pixel is blended with its median by the mask
// value, for any stripe count; without a pool it takes the median. Odd widths
// with an even r leave the last pair's second pixel alone, whose window would
// reach one column past the row.
TEST_F(WindowTest, MaskedRankMatchesOracle) {
  const struct { int w, h, pad, r; } cases[] = {{21, 20, 0, 2}, {20, 20, 0, 2}, {23, 15, 0, 4}, {31, 40, 5, 3},
                                                {64, 33, 0, 1}, {19, 9, 0, 2},  {40, 12, 0, 5}};
  for (const auto& c : cases) {
    Plane src = RandomPlane(c.w, c.h, 3u * c.w + c.h, c.pad);
    Plane mask = RunMask((c.w + 1) / 2, (c.h + 1) / 2, 11u * c.w + c.r);
    Plane init = RandomPlane(c.w, c.h, 99u + c.h, c.pad);
    for (const Config& cfg : kConfigs) {
      const Plane expect = ExpectedMaskedRank(src, mask, init, c.r, cfg.pool);
      Plane dst = init;
      cv::Mat s = src.Mat(), d = dst.Mat(), m = mask.Mat();
      ImgOp_MaskedWindowRank(cfg.pool ? pool_ : nullptr, cfg.tasks, &s, &d, &m, c.r);
      EXPECT_EQ(dst.buf, expect.buf) << c.w << "x" << c.h << " r " << c.r << " tasks " << (cfg.pool ? cfg.tasks : 0);
    }
  }
}

// The blend's end points: mask value 255 gives (255 * median + 128) >> 8 with
// a pool and the median itself without one; a zero mask changes nothing.
TEST_F(WindowTest, MaskedRankBlendEndPoints) {
  Plane src = RandomPlane(30, 24, 4);
  Plane mask(15, 12);
  for (u8 mv : {u8{255}, u8{0}}) {
    std::fill(mask.buf.begin(), mask.buf.end(), mv);
    for (bool usePool : {true, false}) {
      Plane dst(30, 24);
      std::fill(dst.buf.begin(), dst.buf.end(), 200);
      cv::Mat s = src.Mat(), d = dst.Mat(), m = mask.Mat();
      ImgOp_MaskedWindowRank(usePool ? pool_ : nullptr, 8, &s, &d, &m, 2);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) {
          const bool visited = mv != 0 && y >= 2 && y < 22 && x >= 2 && x < 28;
          const int med = visited ? WindowRank(src, x, y, 2) : 0;
          const int want = !visited ? 200 : (usePool ? (255 * med + 128) >> 8 : med);
          ASSERT_EQ(dst.at(x, y), want) << x << "," << y << " pool " << usePool;
        }
    }
  }
}

// ---------------------------------------------------------------------------
// Exponential-weight filter.

struct ExpInputs {
  Plane map, luma, chroma, mask;
  ExpInputs(int w, int h, uint32_t seed)
      : map(RandomPlane(w, h, seed, 1)), luma(RandomPlane(w, h, seed + 1, 3)),
        chroma(RandomPlane(2 * w, h, seed + 2, 2)), mask(RunMask(w, h, seed + 3)) {}
};

struct ExpParams {
  int window, threshold;
  float ss, sl, sc;
};

// The weighted median computed straight from the formulas: every second row
// and column of the window, weights exp(-d^2 / (2 sigma^2)) of distance, luma
// difference and summed chroma difference, each plane at its own pitch.
Plane ExpOracle(ExpInputs& in, Plane dst, const ExpParams& p) {
  const int R = p.window / 2, w = in.map.w, h = in.map.h;
  auto g = [](float d2, float s) { return std::exp(-d2 / (2.0f * s * s)); };
  for (int y = R; y < h - R; ++y)
    for (int x = R; x < w - R; ++x) {
      if (!in.mask.at(x, y) || in.map.at(x, y) <= p.threshold) continue;
      float bins[256] = {}, total = 0.0f;
      for (int dy = -R; dy <= R; dy += 2)
        for (int dx = -R; dx <= R; dx += 2) {
          const int nx = x + dx, ny = y + dy;
          const int dl = std::abs(in.luma.at(nx, ny) - in.luma.at(x, y));
          const int dc = std::abs(in.chroma.at(2 * nx, ny) - in.chroma.at(2 * x, y)) +
                         std::abs(in.chroma.at(2 * nx + 1, ny) - in.chroma.at(2 * x + 1, y));
          const float wgt = g(static_cast<float>(dl * dl), p.sl) * g(static_cast<float>(dc * dc), p.sc) *
                            g(static_cast<float>(dx * dx + dy * dy), p.ss);
          bins[in.map.at(nx, ny)] += wgt;
          total += wgt;
        }
      int out = 0;
      float run = 0.0f;
      for (int v = 0; v < 256; ++v) {
        run += bins[v];
        if (run > total * 0.5f) {
          out = v;
          break;
        }
      }
      dst.at(x, y) = static_cast<u8>(out);
    }
  return dst;
}

i32 RunExp(MemHandle mem, WorkerPool* pool, int tasks, ExpInputs& in, Plane& dst, const ExpParams& p) {
  return ImgOp_ExpWeightFilter(mem, pool, tasks, in.map.buf.data(), in.map.pitch, in.luma.buf.data(), in.luma.pitch,
                               in.chroma.buf.data(), in.chroma.pitch, in.mask.buf.data(), in.mask.pitch,
                               dst.buf.data(), dst.pitch, in.map.w, in.map.h, p.window, p.threshold, p.ss, p.sl,
                               p.sc);
}

// The renderer's setting (window 19, sigmas 24, 16, 8) and smaller windows,
// on planes with different pitches, for every stripe layout, including
// stripes shorter than R.
TEST_F(WindowTest, ExpWeightMatchesOracle) {
  const struct { int w, h; ExpParams p; } cases[] = {
      {48, 40, {19, 60, 24.f, 16.f, 8.f}}, {25, 25, {19, 0, 24.f, 16.f, 8.f}}, {31, 22, {5, 100, 3.f, 20.f, 12.f}},
      {16, 9, {4, 30, 2.f, 40.f, 40.f}},   {13, 14, {1, 128, 1.f, 1.f, 1.f}}};
  for (const auto& c : cases) {
    ExpInputs in(c.w, c.h, 17u * c.w + c.h);
    Plane init = RandomPlane(c.w, c.h, 5u + c.w, 4);
    const Plane expect = ExpOracle(in, init, c.p);
    for (const Config& cfg : kConfigs) {
      Plane dst = init;
      ASSERT_EQ(RunExp(0, cfg.pool ? pool_ : nullptr, cfg.tasks, in, dst, c.p), 0);
      EXPECT_EQ(dst.buf, expect.buf) << c.w << "x" << c.h << " window " << c.p.window << " tasks "
                                     << (cfg.pool ? cfg.tasks : 0);
    }
  }
}

// A map constant over the window returns that constant; pixels at or below
// the threshold and unmasked pixels keep their value.
TEST_F(WindowTest, ExpWeightConstantThresholdAndMask) {
  const ExpParams p{19, 50, 24.f, 16.f, 8.f};
  ExpInputs in(40, 30, 8);
  std::fill(in.map.buf.begin(), in.map.buf.end(), 90);
  in.map.at(21, 15) = 40;  // not above the threshold
  std::fill(in.mask.buf.begin(), in.mask.buf.end(), 255);
  in.mask.at(22, 15) = 0;
  Plane dst(40, 30, 4);
  std::fill(dst.buf.begin(), dst.buf.end(), 1);
  ASSERT_EQ(RunExp(0, pool_, 8, in, dst, p), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = y >= 9 && y < 21 && x >= 9 && x < 31;
      const bool skipped = (y == 15 && (x == 21 || x == 22));
      // Windows that sample the low pixel may weigh it heavily.
      const int ox = x - 21, oy = y - 15;
      if (!skipped && std::abs(ox) <= 9 && std::abs(oy) <= 9 && (ox & 1) && (oy & 1)) continue;
      ASSERT_EQ(dst.at(x, y), inside && !skipped ? 90 : 1) << x << "," << y;
    }

  std::fill(in.mask.buf.begin(), in.mask.buf.end(), 0);
  Plane untouched(40, 30, 4);
  std::fill(untouched.buf.begin(), untouched.buf.end(), 1);
  ASSERT_EQ(RunExp(0, nullptr, 1, in, untouched, p), 0);
  EXPECT_TRUE(std::all_of(untouched.buf.begin(), untouched.buf.end(), [](u8 v) { return v == 1; }));
}

// With an odd R the sampled offsets are odd, so the centre pixel is not among
// the samples: window 3 weighs only the four diagonal neighbours, two of 90
// and two of 180; were the centre (60) counted, 90 would win.
TEST_F(WindowTest, ExpWeightOddRadiusSkipsCentre) {
  const ExpParams p{3, 50, 4.f, 16.f, 8.f};
  ExpInputs in(9, 9, 3);
  std::fill(in.map.buf.begin(), in.map.buf.end(), 0);
  std::fill(in.luma.buf.begin(), in.luma.buf.end(), 100);
  std::fill(in.chroma.buf.begin(), in.chroma.buf.end(), 128);
  std::fill(in.mask.buf.begin(), in.mask.buf.end(), 0);
  in.mask.at(4, 4) = 255;
  in.map.at(4, 4) = 60;
  in.map.at(3, 3) = 90;
  in.map.at(5, 3) = 90;
  in.map.at(3, 5) = 180;
  in.map.at(5, 5) = 180;
  Plane dst(9, 9);
  ASSERT_EQ(RunExp(0, nullptr, 1, in, dst, p), 0);
  EXPECT_EQ(dst.at(4, 4), 180);
}

// The table block comes from the given handle: when it cannot be had the
// filter answers 4 and writes nothing, with and without a pool.
TEST_F(WindowTest, ExpWeightOutOfMemory) {
  const ExpParams p{19, 0, 24.f, 16.f, 8.f};
  ExpInputs in(30, 24, 2);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
    Plane dst(30, 24);
    std::fill(dst.buf.begin(), dst.buf.end(), 6);
    {
      vltest::AllocFailure guard(1);
      EXPECT_EQ(RunExp(0, pool, 8, in, dst, p), 4);
    }
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](u8 v) { return v == 6; }));

    std::vector<u8> small(256);
    const MemHandle mgr = MMemMgrCreate(small.data(), small.size());
    ASSERT_NE(mgr, 0u);
    EXPECT_EQ(RunExp(mgr, pool, 8, in, dst, p), 4);
    MMemMgrDestroy(mgr);
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](u8 v) { return v == 6; }));

    std::vector<u8> big(64 * 1024);
    const MemHandle mgr2 = MMemMgrCreate(big.data(), big.size());
    ASSERT_NE(mgr2, 0u);
    EXPECT_EQ(RunExp(mgr2, pool, 8, in, dst, p), 0);
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(mgr2, &used, &largest);
    EXPECT_EQ(used, 0u);  // the block went back to the manager
    MMemMgrDestroy(mgr2);
  }
}

}  // namespace
