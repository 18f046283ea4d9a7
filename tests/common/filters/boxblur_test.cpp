#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "common/imgprim_boxblur.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

constexpr u8 kFill = 0x5A;

struct Plane {
  int w, h, pitch;
  std::vector<u8> buf;
  Plane(int w_, int h_, int pad, uint32_t seed) : w(w_), h(h_), pitch(w_ + pad) {
    buf = vltest::RandomBytes(static_cast<size_t>(pitch) * h, seed);
  }
  Plane(int w_, int h_, int pad, u8 fill) : w(w_), h(h_), pitch(w_ + pad), buf(static_cast<size_t>(pitch) * h, fill) {}
  u8* data() { return buf.data(); }
  u8 at(int x, int y) const { return buf[static_cast<size_t>(y) * pitch + x]; }
  cv::Mat mat() { return cv::Mat(h, w, CV_8UC1, data(), pitch); }
};

// Direct evaluation: the window sum over the edge-replicated plane, then
// (recip * sum + 2^21) >> 22 with recip = 2^22 / area.
Plane BruteForce(const Plane& src, int r) {
  if (r > src.w) r = (src.w - 1) | 1;
  Plane out(src.w, src.h, 0, u8{0});
  const long long side = 2LL * r + 1;
  const long long recip = 0x400000LL / (side * side);
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      long long sum = 0;
      for (int dy = -r; dy <= r; ++dy) {
        const int yy = std::min(std::max(y + dy, 0), src.h - 1);
        for (int dx = -r; dx <= r; ++dx) sum += src.at(std::min(std::max(x + dx, 0), src.w - 1), yy);
      }
      out.buf[static_cast<size_t>(y) * out.pitch + x] = static_cast<u8>((recip * sum + 0x200000) >> 22);
    }
  }
  return out;
}

bool SameRows(const Plane& a, const Plane& b) {
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

// Row padding of a destination stays as it was.
bool PaddingUntouched(const Plane& p) {
  for (int y = 0; y < p.h; ++y)
    for (int x = p.w; x < p.pitch; ++x)
      if (p.at(x, y) != kFill) return false;
  return true;
}

class BoxBlurTest : public vltest::PooledTest {
 protected:
  void TearDown() override {
    path_.reset();
    vltest::PooledTest::TearDown();
  }
  Plane Run(WorkerPool* pool, Plane& src, int r, i32* status = nullptr) {
    Plane dst(src.w, src.h, 3, kFill);
    const i32 st = ImgPrim_BoxBlurU8(pool, src.data(), dst.data(), src.w, src.h, src.pitch, dst.pitch, r);
    if (status) *status = st;
    EXPECT_EQ(st, 0);
    return dst;
  }
  // 0: scalar; 1: every row kernel NEON; 2: each kernel's own default (on
  // x86 the vector accumulator with the plain emitter).
  void SetMode(int mode) {
    path_.reset();
    path_.emplace(mode == 0 ? VL_PATH_C : mode == 1 ? VL_PATH_NEON : VL_PATH_DEFAULT);
  }
  std::optional<vltest::PathGuard> path_;
};

struct Case {
  int w, h, r;
};

// The fixed-point formula evaluated directly, for both paths, with and
// without a pool; sizes odd and even, radii beyond the width and height.
TEST_F(BoxBlurTest, MatchesDirectFormula) {
  const Case cases[] = {{1, 1, 0},  {1, 7, 3},   {7, 1, 2},  {8, 8, 1},   {9, 5, 2},   {17, 9, 0},  {33, 20, 5},
                        {40, 3, 8}, {8, 12, 20}, {9, 4, 20}, {50, 37, 9}, {64, 17, 30}, {15, 40, 6}, {100, 16, 1}};
  for (const Case& c : cases) {
    Plane src(c.w, c.h, 7, static_cast<uint32_t>(c.w * 131 + c.h * 7 + c.r));
    const Plane want = BruteForce(src, c.r);
    std::vector<u8> first;
    for (int mode = 0; mode < 3; ++mode) {
      SetMode(mode);
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " r " << c.r << " mode " << mode << " pool "
                                          << (pool != nullptr));
        Plane got = Run(pool, src, c.r);
        EXPECT_TRUE(SameRows(got, want));
        EXPECT_TRUE(PaddingUntouched(got));
        if (first.empty()) first = got.buf;
        EXPECT_EQ(got.buf, first);
      }
    }
  }
}

// Against cv::blur with replicated borders. The reciprocal 2^22 / area is
// rounded down, which lowers the scaled sum by less than 255 * area / 2^22
// (< 1 for radii up to 63), and OpenCV rounds its own quotient: every pixel is
// within 1 of OpenCV's.
TEST_F(BoxBlurTest, WithinOneOfOpenCvBlur) {
  Plane src(641, 479, 11, 77u);
  for (int r : {1, 2, 5, 8, 31, 63}) {
    Plane got = Run(pool_, src, r);
    cv::Mat want;
    cv::blur(src.mat(), want, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat diff;
    cv::absdiff(got.mat(), want, diff);
    double maxDiff = 0;
    cv::minMaxLoc(diff, nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1.0) << "r " << r;
  }
}

TEST_F(BoxBlurTest, ExpectedValues) {
  // Radius 0 copies.
  {
    Plane src(23, 11, 2, 3u);
    EXPECT_TRUE(SameRows(Run(nullptr, src, 0), src));
  }
  // Constant planes survive up to radius 48; at 49 the rounded-down
  // reciprocal turns 227 into 226.
  for (int v : {0, 1, 128, 227, 255}) {
    Plane src(120, 4, 0, static_cast<u8>(v));
    Plane at48 = Run(pool_, src, 48);
    EXPECT_TRUE(SameRows(at48, src)) << v;
  }
  {
    Plane src(120, 4, 0, u8{227});
    Plane at49 = Run(nullptr, src, 49);
    EXPECT_EQ(at49.at(60, 2), 226);
  }
  // From radius 1024 the reciprocal is 0.
  {
    Plane src(1030, 2, 0, u8{255});
    Plane got = Run(nullptr, src, 1024);
    for (int x = 0; x < 1030; ++x) ASSERT_EQ(got.at(x, 0), 0) << x;
  }
  // Width 8 with radius 20 blurs with radius 7; width 9 with radius 9.
  for (int w : {8, 9}) {
    Plane src(w, 6, 1, static_cast<uint32_t>(w));
    EXPECT_TRUE(SameRows(Run(nullptr, src, 20), Run(nullptr, src, w == 8 ? 7 : 9)));
  }
}

// Strip layout does not matter: fewer rows than strips, exactly 16, and
// uneven last strips give the single-threaded result.
TEST_F(BoxBlurTest, PoolMatchesCallingThread) {
  for (int h : {1, 5, 15, 16, 17, 47, 300}) {
    Plane src(77, h, 5, static_cast<uint32_t>(h));
    for (int r : {1, 4, 13}) {
      EXPECT_TRUE(SameRows(Run(pool_, src, r), Run(nullptr, src, r))) << "h " << h << " r " << r;
    }
  }
}

void Nothing(void*) {}

// With most slots of the pool taken, posts are refused: those strips run on
// the calling thread and the result is still complete.
TEST_F(BoxBlurTest, RefusedPostsRunOnCallingThread) {
  Plane src(90, 200, 3, 8u);
  const Plane want = BruteForce(src, 3);
  for (int taken : {24, 32}) {
    std::vector<i32> ids;
    for (int i = 0; i < taken; ++i) {
      const i32 id = WorkerPool_Post(pool_, Nothing, nullptr);
      ASSERT_GE(id, 0);
      ids.push_back(id);
    }
    // Completed but not yet waited for: the slots stay taken.
    Plane got = Run(pool_, src, 3);
    EXPECT_TRUE(SameRows(got, want)) << taken;
    for (i32 id : ids) EXPECT_EQ(WorkerPool_Wait(pool_, id), 0);
  }
}

// The row kernels on accumulators that have wrapped around: vector and
// scalar give the same entries (arithmetic modulo 2^32).
TEST_F(BoxBlurTest, RowKernelsVectorEqualsScalar) {
  for (int w : {1, 7, 8, 9, 16, 31, 64, 101}) {
    for (int r : {0, 1, 3, 9}) {
      const size_t n = static_cast<size_t>(w + 2 * r + 101);
      std::vector<u8> raw = vltest::RandomBytes(n * 4, static_cast<uint32_t>(w * 17 + r));
      std::vector<u32> acc0(n);
      std::memcpy(acc0.data(), raw.data(), n * 4);
      std::vector<u8> e = vltest::RandomBytes(static_cast<size_t>(w), 1u + w), l = vltest::RandomBytes(static_cast<size_t>(w), 2u + w);
      std::vector<u32> acc[2] = {acc0, acc0};
      std::vector<u8> out[2];
      for (int scalar = 0; scalar < 2; ++scalar) {
        SetMode(scalar ? 0 : 1);
        ImgPrim_BoxAccAddRow(acc[scalar].data(), e.data(), w, r);
        ImgPrim_BoxAccSlideRow(acc[scalar].data(), e.data(), l.data(), w, r);
        out[scalar].assign(static_cast<size_t>(w), 0);
        // Window sums in range: each column adds at most 255 * (2r + 1).
        std::vector<u32> sums(n);
        std::mt19937 rng(static_cast<uint32_t>(w + r));
        for (size_t j = 1; j < n; ++j) sums[j] = sums[j - 1] + rng() % (255u * (2u * r + 1u) + 1u);
        ImgPrim_BoxAccEmitRow(out[scalar].data(), sums.data(), w, r, static_cast<i32>(0x400000 / ((2 * r + 1) * (2 * r + 1))));
      }
      EXPECT_EQ(acc[0], acc[1]) << w << " " << r;
      EXPECT_EQ(out[0], out[1]) << w << " " << r;
      // Columns of maximal increments are white windows.
      std::vector<u32> white(n);
      for (size_t j = 0; j < n; ++j) white[j] = static_cast<u32>(j) * 255u * (2u * r + 1u);
      std::vector<u8> w255(static_cast<size_t>(w));
      ImgPrim_BoxAccEmitRow(w255.data(), white.data(), w, r, static_cast<i32>(0x400000 / ((2 * r + 1) * (2 * r + 1))));
      EXPECT_TRUE(std::all_of(w255.begin(), w255.end(), [](u8 v) { return v == 255; }));
      // A[0] is set to 0 by both.
      EXPECT_EQ(acc[1][0], 0u);
    }
  }
}

TEST_F(BoxBlurTest, ArgumentErrors) {
  Plane src(16, 16, 0, 1u);
  Plane dst(16, 16, 0, kFill);
  struct Bad {
    const u8* s;
    u8* d;
    int w, h, r;
    i32 want;
  } cases[] = {{nullptr, dst.data(), 16, 16, 2, -1}, {src.data(), nullptr, 16, 16, 2, -1},
               {src.data(), dst.data(), 0, 16, 2, -2}, {src.data(), dst.data(), 16, 0, 2, -2},
               {src.data(), dst.data(), -3, 16, 2, -2}, {src.data(), dst.data(), 16, 16, -1, -2}};
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
    for (const Bad& c : cases) {
      EXPECT_EQ(ImgPrim_BoxBlurU8(pool, c.s, c.d, c.w, c.h, 16, 16, c.r), c.want);
    }
  }
  EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](u8 v) { return v == kFill; }));
}

TEST_F(BoxBlurTest, AllocationFailureWritesNothing) {
  Plane src(64, 40, 0, 4u);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
    Plane dst(64, 40, 0, kFill);
    {
      vltest::AllocFailure guard(1);
      EXPECT_EQ(ImgPrim_BoxBlurU8(pool, src.data(), dst.data(), 64, 40, 64, 64, 3), IMGPRIM_ERR_NOMEM);
    }
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](u8 v) { return v == kFill; }));
    // The next call succeeds again.
    EXPECT_EQ(ImgPrim_BoxBlurU8(pool, src.data(), dst.data(), 64, 40, 64, 64, 3), 0);
  }
}

}  // namespace
