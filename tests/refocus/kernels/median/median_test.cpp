#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_median.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// A w x h plane at pitch w + pad whose buffer ends exactly after its last
// pixel (or after the last row's padding when `fullLastRow`), so reads and
// writes outside the image hit the sanitizer's red zone or the guard bytes.
struct Plane {
  int w, h, pitch;
  vltest::GuardedPlane g;
  Plane(int w_, int h_, int pad = 0, bool fullLastRow = false)
      : w(w_), h(h_), pitch(w_ + pad), g(fullLastRow ? w_ + pad : w_, h_, w_ + pad) {}
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  u8* data() { return g.data(); }
  u8& at(int x, int y) { return g.row(y)[x]; }
  cv::Mat Mat() { return cv::Mat(h, w, CV_8UC1, g.data(), static_cast<size_t>(pitch)); }
  std::vector<u8> Bytes() const { return std::vector<u8>(g.data(), g.data() + g.size()); }
  void Fill(u8 v) { std::fill(g.data(), g.data() + g.size(), v); }
  bool All(u8 v) const { return std::all_of(g.data(), g.data() + g.size(), [v](u8 b) { return b == v; }); }
};

// Fills every byte the plane holds (padding included) with random values.
void Randomize(Plane& p, uint32_t seed) {
  const std::vector<uint8_t> r = vltest::RandomBytes(p.g.size(), seed);
  std::copy(r.begin(), r.end(), p.data());
}

class MedianTest : public vltest::PooledTest {};

// Tests that run once per kernel path.
class MedianPaths : public vltest::PathTest {
 protected:
  vltest::ScopedPool pool_{4};
};

// Median of the size x size window with replicated borders, by sorting.
std::vector<u8> BruteMedian(Plane& s, int size) {
  const int r = size / 2;
  std::vector<u8> out(static_cast<size_t>(s.w) * s.h), win;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      win.clear();
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          win.push_back(s.at(std::clamp(x + dx, 0, s.w - 1), std::clamp(y + dy, 0, s.h - 1)));
      std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
      out[static_cast<size_t>(y) * s.w + x] = win[win.size() / 2];
    }
  return out;
}

std::vector<u8> Pixels(Plane& p) {
  std::vector<u8> v;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) v.push_back(p.at(x, y));
  return v;
}

// Every pixel, borders included, equals OpenCV's median blur (which also
// replicates the border) for every valid size, pool layout and path.
TEST_P(MedianPaths, MatchesOpenCvMedianBlur) {
  const struct { int w, h, pad; } sizes[] = {{18, 5, 0}, {19, 4, 3}, {33, 17, 0}, {64, 40, 0}, {101, 23, 7}};
  const int taskCounts[] = {1, 2, 4, 8, 16};
  for (int size : {3, 5, 7, 9, 15}) {
    for (const auto& sz : sizes) {
      if (size / 2 > sz.h) continue;
      Plane src(sz.w, sz.h, sz.pad);
      Randomize(src, 31u * sz.w + sz.h + size);
      cv::Mat ref;
      cv::medianBlur(src.Mat().clone(), ref, size);
      for (int cfg = -1; cfg < 5; ++cfg) {
        Plane dst(sz.w, sz.h, sz.pad);
        WorkerPool* pool = cfg < 0 ? nullptr : pool_.get();
        const int n = cfg < 0 ? 1 : taskCounts[cfg];
        ASSERT_EQ(ImgOp_MedianFilter(pool, n, src.data(), src.pitch, dst.data(), dst.pitch, sz.w, sz.h, size), 0);
        EXPECT_EQ(cv::countNonZero(dst.Mat() != ref), 0)
            << "size " << size << " " << sz.w << "x" << sz.h << " tasks " << (pool ? n : 0);
      }
    }
  }
}

// Planes barely larger than the window's radius, and the 3x3 network's
// narrow and one-pixel planes, against a sorting oracle.
TEST_P(MedianPaths, SmallPlanesMatchSortingOracle) {
  const struct { int w, h, size; } cases[] = {{1, 1, 3}, {1, 6, 3}, {7, 1, 3}, {2, 2, 3}, {17, 3, 3},
                                              {2, 2, 5}, {3, 9, 7}, {9, 3, 7}, {5, 5, 11}, {4, 12, 9}};
  for (const auto& c : cases) {
    Plane src(c.w, c.h);
    Randomize(src, 7u * c.w + c.h);
    const std::vector<u8> ref = BruteMedian(src, c.size);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_.get()}) {
      Plane dst(c.w, c.h);
      ASSERT_EQ(ImgOp_MedianFilter(pool, 8, src.data(), src.pitch, dst.data(), dst.pitch, c.w, c.h, c.size), 0);
      EXPECT_EQ(Pixels(dst), ref) << c.w << "x" << c.h << " size " << c.size;
    }
  }
}

// The 3x3 network gives the plain loop's bytes on random planes of odd and
// even widths around the 16-pixel block.
TEST_P(MedianPaths, NetworkEqualsTheScalarPath) {
  for (int w : {17, 18, 19, 33, 34, 35, 64, 255}) {
    for (int h : {1, 2, 9}) {
      Plane src(w, h);
      Randomize(src, 3u * w + h);
      Plane a(w, h), b(w, h);
      {
        vltest::PathGuard scalar(VL_PATH_C);
        ASSERT_EQ(ImgOp_Median3x3(pool_, 4, src.data(), w, a.data(), w, w, h), 0);
      }
      ASSERT_EQ(ImgOp_Median3x3(pool_, 4, src.data(), w, b.data(), w, w, h), 0);
      EXPECT_EQ(a.Bytes(), b.Bytes()) << w << "x" << h;
    }
  }
}

// Refused arguments answer 2 and write nothing, with or without a pool.
TEST_F(MedianTest, InvalidArgumentsAnswerTwoAndWriteNothing) {
  const struct { int w, h, size; } cases[] = {{20, 10, 2}, {20, 10, 4}, {20, 10, 0}, {20, 10, -3},
                                              {20, 2, 7},  {2, 20, 7},  {0, 5, 3},   {5, 0, 3},
                                              {0, 5, 1}};
  Plane src(20, 20);
  Randomize(src, 5);
  for (const auto& c : cases) {
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
      Plane dst(20, 20);
      dst.Fill(9);
      EXPECT_EQ(ImgOp_MedianFilter(pool, 4, src.data(), 20, dst.data(), 20, c.w, c.h, c.size), 2)
          << c.w << "x" << c.h << " size " << c.size;
      EXPECT_TRUE(dst.All(9));
    }
  }
}

// A pool with no tasks computes nothing.
TEST_F(MedianTest, PoolWithoutTasksWritesNothing) {
  Plane src(30, 12);
  Randomize(src, 8);
  for (int size : {3, 5}) {
    Plane dst(30, 12);
    dst.Fill(9);
    EXPECT_EQ(ImgOp_MedianFilter(pool_, 0, src.data(), 30, dst.data(), 30, 30, 12, size), 0);
    EXPECT_TRUE(dst.All(9));
  }
}

// A flat area keeps its value and loses a single outlier.
TEST_F(MedianTest, ConstantStaysAndOutlierVanishes) {
  for (int size : {1, 3, 5, 7, 9}) {
    Plane src(25, 21), dst(25, 21);
    src.Fill(120);
    if (size > 1) src.at(12, 10) = 250;
    ASSERT_EQ(ImgOp_MedianFilter(pool_, 8, src.data(), 25, dst.data(), 25, 25, 21, size), 0);
    EXPECT_TRUE(dst.All(120)) << size;
  }
}

// Size 1 copies height x pitch bytes (row padding included) when the pitches
// agree; with different pitches each row's pixels are copied and the
// destination's padding stays as it was.
TEST_F(MedianTest, SizeOneCopies) {
  Plane src(10, 6, 4, true), dst(10, 6, 4, true);
  Randomize(src, 44);
  ASSERT_EQ(ImgOp_MedianFilter(nullptr, 1, src.data(), src.pitch, dst.data(), dst.pitch, 10, 6, 1), 0);
  EXPECT_EQ(dst.Bytes(), src.Bytes());

  Plane tight(10, 6);
  Randomize(tight, 45);
  Plane wide(10, 6, 6);
  wide.Fill(3);
  ASSERT_EQ(ImgOp_MedianFilter(nullptr, 1, tight.data(), 10, wide.data(), wide.pitch, 10, 6, 1), 0);
  EXPECT_EQ(Pixels(wide), Pixels(tight));
  for (int y = 0; y + 1 < 6; ++y)
    for (int x = 10; x < wide.pitch; ++x) EXPECT_EQ(wide.at(x, y), 3);
}

// Bad arguments on planes of exactly the named sizes, for every path of the
// filter and for the 3x3 entry: the status, and nothing written inside or
// around the destination.
TEST_F(MedianTest, BadInputTable) {
  struct Case {
    const char* what;
    bool nullSrc, nullDst;
    int w, h, sp, dp;
  };
  const Case cases[] = {
      {"null source", true, false, 20, 10, 20, 20},          {"null destination", false, true, 20, 10, 20, 20},
      {"zero width", false, false, 0, 10, 20, 20},          {"negative height", false, false, 20, -4, 20, 20},
      {"source pitch below width", false, false, 20, 10, 12, 20},
      {"destination pitch below width", false, false, 20, 10, 20, 12},
      {"negative pitches", false, false, 20, 10, -20, -20},
  };
  for (const Case& c : cases) {
    for (int size : {1, 3, 5, 7}) {
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
        SCOPED_TRACE(testing::Message() << c.what << " size " << size << (p ? " pool" : ""));
        vltest::GuardedPlane src(20, 10, std::max(20, c.sp)), dst(20, 10, std::max(20, c.dp), 64, 0x2D);
        src.Randomize(9);
        const std::vector<u8> before(dst.data(), dst.data() + dst.size());
        const u8* s = c.nullSrc ? nullptr : src.data();
        u8* d = c.nullDst ? nullptr : dst.data();
        EXPECT_EQ(VL_BAD_ARG, ImgOp_MedianFilter(p, 4, s, c.sp, d, c.dp, c.w, c.h, size));
        if (size == 3) {
          EXPECT_EQ(VL_BAD_ARG, ImgOp_Median3x3(p, 4, s, c.sp, d, c.dp, c.w, c.h));
        }
        EXPECT_EQ(before, std::vector<u8>(dst.data(), dst.data() + dst.size()));
        EXPECT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

VL_INSTANTIATE_PATHS(MedianPaths);

}  // namespace
