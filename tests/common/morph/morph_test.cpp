#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/imgop_morph.h"
#include "common/worker_pool.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// An 8-bit plane whose buffer ends exactly after its last pixel, so that any
// read or write outside the image hits the sanitizer's red zone.
struct Plane {
  int w, h, pitch;
  std::vector<u8> buf;
  Plane(int w_, int h_, int pad = 0)
      : w(w_), h(h_), pitch(w_ + pad), buf(static_cast<size_t>(w_ + pad) * (h_ - 1) + w_) {}
  cv::Mat Mat() { return cv::Mat(h, w, CV_8UC1, buf.data(), static_cast<size_t>(pitch)); }
};

// Mostly a mid-grey texture with bright and dark spikes, so both maxima and
// minima of large windows still vary.
Plane Textured(int w, int h, uint32_t seed, int pad = 0) {
  Plane p(w, h, pad);
  std::mt19937 rng(seed);
  for (auto& b : p.buf) {
    const uint32_t v = rng();
    b = (v & 15) == 0 ? static_cast<u8>(v >> 24) : static_cast<u8>(96 + ((v >> 8) % 64));
  }
  return p;
}

cv::Mat DiscKernel() {
  const int widths[9] = {1, 7, 7, 9, 9, 9, 7, 7, 1};
  cv::Mat k = cv::Mat::zeros(9, 9, CV_8UC1);
  for (int y = 0; y < 9; ++y)
    for (int x = 4 - widths[y] / 2; x <= 4 + widths[y] / 2; ++x) k.at<u8>(y, x) = 1;
  return k;
}

using MorphFn = i32 (*)(WorkerPool*, i32, const cv::Mat*, cv::Mat*);

i32 DilateB(WorkerPool* p, i32 n, const cv::Mat* s, cv::Mat* d) {
  return ImgOp_DilateB(p, n, s->data, s->cols, s->rows, static_cast<i32>(s->step[0]), d->data, d->cols, d->rows,
                       static_cast<i32>(d->step[0]));
}
i32 ErodeB(WorkerPool* p, i32 n, const cv::Mat* s, cv::Mat* d) {
  return ImgOp_ErodeB(p, n, s->data, s->cols, s->rows, static_cast<i32>(s->step[0]), d->data, d->cols, d->rows,
                      static_cast<i32>(d->step[0]));
}

struct Member {
  const char* name;
  MorphFn fn;
  bool dilate;
  int side;  // 3, 5, 7 squares; 9 the disc
};

const Member kMembers[] = {
    {"DilateB", DilateB, true, 3},           {"ErodeB", ErodeB, false, 3},
    {"DilateC", ImgOp_DilateC, true, 5},     {"ErodeC", ImgOp_ErodeC, false, 5},
    {"DilateA", ImgOp_DilateA, true, 7},     {"ErodeA", ImgOp_ErodeA, false, 7},
    {"DilateDisc", ImgOp_Dilate, true, 9},   {"ErodeDisc", ImgOp_Erode, false, 9},
};

cv::Mat Kernel(const Member& m) {
  return m.side == 9 ? DiscKernel() : cv::Mat::ones(m.side, m.side, CV_8UC1);
}

cv::Mat Reference(const Member& m, const cv::Mat& src) {
  cv::Mat out;
  if (m.dilate)
    cv::dilate(src, out, Kernel(m), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  else
    cv::erode(src, out, Kernel(m), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  return out;
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

class MorphTest : public vltest::PooledTest {};

// Tests that run once per kernel path.
class MorphPaths : public vltest::PathTest {
 protected:
  vltest::ScopedPool pool_{4};
};

// Every member equals OpenCV with the same window and replicated borders, on
// each path, for odd and even sizes (down to the window's width and 2 rows),
// with and without a pool, and for stripes shorter than the window's radius.
TEST_P(MorphPaths, MatchesOpenCvOnEveryStripeLayout) {
  const struct { int w, h, pad; } sizes[] = {{9, 2, 0},   {9, 9, 0},   {16, 3, 0},  {17, 5, 3},
                                             {33, 12, 0}, {64, 48, 0}, {101, 37, 5}, {250, 20, 0}};
  const int taskCounts[] = {1, 3, 8, 16};
  for (const Member& m : kMembers) {
    for (const auto& sz : sizes) {
      if (sz.w < m.side) continue;
      Plane src = Textured(sz.w, sz.h, 11u * sz.w + sz.h, sz.pad);
      cv::Mat s = src.Mat();
      const cv::Mat ref = Reference(m, s);
      for (int cfg = -1; cfg < 4; ++cfg) {
        Plane dstP(sz.w, sz.h, sz.pad);
        cv::Mat d = dstP.Mat();
        WorkerPool* pool = cfg < 0 ? nullptr : pool_.get();
        const int n = cfg < 0 ? 1 : taskCounts[cfg];
        ASSERT_EQ(m.fn(pool, n, &s, &d), 0);
        EXPECT_TRUE(SameBytes(d, ref)) << m.name << " " << sz.w << "x" << sz.h << " tasks " << (pool ? n : 0);
      }
    }
  }
}

// Each path gives the plain loops' bytes on random images.
TEST_P(MorphPaths, EqualsTheScalarPath) {
  for (const Member& m : kMembers) {
    for (int w : {m.side, 18, 31, 32, 47, 200}) {
      for (int h : {2, 7, 30}) {
        const cv::Mat s = vltest::RandomPlane(w, h, 977u * w + h);
        cv::Mat a(h, w, CV_8UC1), b(h, w, CV_8UC1);
        {
          vltest::PathGuard scalar(VL_PATH_C);
          ASSERT_EQ(m.fn(pool_, 4, &s, &a), 0);
        }
        ASSERT_EQ(m.fn(pool_, 4, &s, &b), 0);
        EXPECT_TRUE(SameBytes(a, b)) << m.name << " " << w << "x" << h;
      }
    }
  }
}

// A single extreme pixel grows into the window itself: the 9x9 disc has row
// widths 1, 7, 7, 9, 9, 9, 7, 7, 1; near a corner the shape is clipped.
TEST_F(MorphTest, SinglePixelGrowsIntoTheWindow) {
  const int widths[9] = {1, 7, 7, 9, 9, 9, 7, 7, 1};
  for (const Member& m : kMembers) {
    for (const auto& at : {cv::Point(12, 11), cv::Point(1, 0)}) {
      const u8 bg = m.dilate ? 10 : 200, spot = m.dilate ? 200 : 10;
      cv::Mat s(24, 25, CV_8UC1, cv::Scalar(bg));
      s.at<u8>(at) = spot;
      cv::Mat d(24, 25, CV_8UC1, cv::Scalar(0));
      ASSERT_EQ(m.fn(nullptr, 1, &s, &d), 0);
      const int r = m.side / 2;
      for (int y = 0; y < s.rows; ++y) {
        for (int x = 0; x < s.cols; ++x) {
          const int dy = y - at.y, dx = x - at.x;
          const int half = m.side == 9 ? (std::abs(dy) <= 4 ? widths[dy + 4] / 2 : -1) : r;
          const bool inside = std::abs(dy) <= r && std::abs(dx) <= half;
          ASSERT_EQ(d.at<u8>(y, x), inside ? spot : bg) << m.name << " at " << x << "," << y;
        }
      }
    }
  }
}

// A constant image stays constant, and row padding of the destination is
// never written.
TEST_F(MorphTest, ConstantImageAndPaddingUntouched) {
  for (const Member& m : kMembers) {
    Plane src(40, 13, 6), dst(40, 13, 6);
    std::fill(src.buf.begin(), src.buf.end(), 77);
    std::fill(dst.buf.begin(), dst.buf.end(), 5);
    cv::Mat s = src.Mat(), d = dst.Mat();
    ASSERT_EQ(m.fn(pool_, 5, &s, &d), 0);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < dst.pitch && y * dst.pitch + x < static_cast<int>(dst.buf.size()); ++x)
        ASSERT_EQ(dst.buf[static_cast<size_t>(y) * dst.pitch + x], x < 40 ? 77 : 5) << m.name;
  }
}

// The scratch block is the only allocation: its failure answers 4 and leaves
// the destination as it was, with and without a pool.
TEST_F(MorphTest, AllocationFailureAnswersFourAndWritesNothing) {
  Plane src = Textured(30, 10, 3);
  cv::Mat s = src.Mat();
  for (const Member& m : kMembers) {
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
      cv::Mat d(10, 30, CV_8UC1, cv::Scalar(42));
      {
        vltest::AllocFailure guard(1);
        EXPECT_EQ(m.fn(pool, 4, &s, &d), 4) << m.name;
      }
      EXPECT_EQ(cv::countNonZero(d != 42), 0) << m.name;
      EXPECT_EQ(m.fn(pool, 4, &s, &d), 0) << m.name;
      EXPECT_TRUE(SameBytes(d, Reference(m, s))) << m.name;
    }
  }
}

// Repeated dilations swapping two images, as the callers chain them, equal
// the same chain in OpenCV.
TEST_F(MorphTest, ChainedSwapsMatchOpenCv) {
  Plane src = Textured(120, 90, 21);
  cv::Mat a = src.Mat().clone(), b(90, 120, CV_8UC1);
  cv::Mat ra = a.clone(), rb;
  const Member& dil = kMembers[6];
  const Member& ero = kMembers[7];
  ASSERT_EQ(ImgOp_Dilate(pool_, 8, &a, &b), 0);
  ASSERT_EQ(ImgOp_Dilate(pool_, 8, &b, &a), 0);
  ASSERT_EQ(ImgOp_Erode(pool_, 8, &a, &b), 0);
  rb = Reference(ero, Reference(dil, Reference(dil, ra)));
  EXPECT_TRUE(SameBytes(b, rb));
}

// Bad arguments of the 3x3 pair, each on planes of exactly the sizes the
// case names: the status, and not a byte written inside or around the
// destination.
TEST(MorphBadInput, RawPlanePairRefusesOrDoesNothing) {
  struct Case {
    const char* what;
    bool nullSrc, nullDst;
    int sw, sh, sp, dw, dh, dp;
    i32 status;
  };
  const Case cases[] = {
      {"null source", true, false, 16, 6, 16, 16, 6, 16, VL_BAD_ARG},
      {"null destination", false, true, 16, 6, 16, 16, 6, 16, VL_BAD_ARG},
      {"zero width", false, false, 0, 6, 16, 16, 6, 16, VL_OK},
      {"zero height", false, false, 16, 0, 16, 16, 6, 16, VL_OK},
      {"negative width", false, false, -5, 6, 16, 16, 6, 16, VL_BAD_ARG},
      {"negative height", false, false, 16, -2, 16, 16, 6, 16, VL_BAD_ARG},
      {"destination shorter", false, false, 16, 6, 16, 16, 4, 16, VL_BAD_ARG},
      {"destination narrower", false, false, 16, 6, 16, 12, 6, 12, VL_BAD_ARG},
      {"source pitch below width", false, false, 16, 6, 10, 16, 6, 16, VL_BAD_ARG},
      {"destination pitch below width", false, false, 16, 6, 16, 16, 6, 10, VL_BAD_ARG},
      {"negative pitch", false, false, 16, 6, -16, 16, 6, 16, VL_BAD_ARG},
      {"huge width", false, false, 1 << 30, 6, 16, 16, 6, 16, VL_BAD_ARG},
  };
  vltest::ScopedPool pool(4);
  for (const Case& c : cases) {
    for (bool dilate : {true, false}) {
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
        SCOPED_TRACE(testing::Message() << c.what << (dilate ? " dilate" : " erode") << (p ? " pool" : ""));
        // Real planes of at most their named sizes (a refused size never
        // reaches a read).
        vltest::GuardedPlane src(std::max(1, std::min(c.sw, 64)), std::max(1, c.sh), std::max(1, c.sp));
        vltest::GuardedPlane dst(std::max(1, c.dw), std::max(1, c.dh), std::max(1, c.dp), 64, 0x3C);
        src.Randomize(7);
        const std::vector<u8> before(dst.data(), dst.data() + dst.size());
        auto fn = dilate ? ImgOp_DilateB : ImgOp_ErodeB;
        EXPECT_EQ(c.status, fn(p, 4, c.nullSrc ? nullptr : src.data(), c.sw, c.sh, c.sp,
                               c.nullDst ? nullptr : dst.data(), c.dw, c.dh, c.dp));
        EXPECT_EQ(before, std::vector<u8>(dst.data(), dst.data() + dst.size()));
        EXPECT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

// A destination taller than the source gets the source's rows, its last row
// at the destination's last row; the rows between stay as they were.
TEST(MorphBadInput, TallerDestinationKeepsTheLastRowRule) {
  vltest::GuardedPlane src(20, 5, 20), dst(20, 8, 20, 64, 0x11);
  src.Randomize(3);
  ASSERT_EQ(VL_OK, ImgOp_DilateB(nullptr, 1, src.data(), 20, 5, 20, dst.data(), 20, 8, 20));
  cv::Mat ref;
  cv::dilate(cv::Mat(5, 20, CV_8UC1, src.data()), ref, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1,
             cv::BORDER_REPLICATE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 20; ++x) {
      const u8 want = y < 4 ? ref.at<u8>(y, x) : y == 7 ? ref.at<u8>(4, x) : 0x11;
      ASSERT_EQ(dst.row(y)[x], want) << x << "," << y;
    }
  EXPECT_TRUE(dst.GuardsIntact());
}

// The cv::Mat members refuse missing images and size mismatches (the
// destination is written row for row of the source) and do nothing for
// images without pixels.
TEST(MorphBadInput, MatMembersRefuseMissingAndMismatchedImages) {
  const cv::Mat src = vltest::RandomPlane(24, 12, 5);
  struct Case {
    const char* what;
    int dstRows, dstCols;
    bool nullSrc, nullDst;
    i32 status;
  };
  const Case cases[] = {{"null source", 12, 24, true, false, VL_BAD_ARG},
                        {"null destination", 12, 24, false, true, VL_BAD_ARG},
                        {"fewer rows", 9, 24, false, false, VL_BAD_ARG},
                        {"more rows", 14, 24, false, false, VL_BAD_ARG},
                        {"fewer columns", 12, 20, false, false, VL_BAD_ARG},
                        {"more columns", 12, 30, false, false, VL_BAD_ARG}};
  vltest::ScopedPool pool(4);
  for (const Member& m : kMembers) {
    if (m.side == 3) continue;  // the raw-plane pair has its own table
    for (const Case& c : cases) {
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
        SCOPED_TRACE(testing::Message() << m.name << " " << c.what << (p ? " pool" : ""));
        cv::Mat dst(c.dstRows, c.dstCols, CV_8UC1, cv::Scalar(0x6B));
        EXPECT_EQ(c.status, m.fn(p, 4, c.nullSrc ? nullptr : &src, c.nullDst ? nullptr : &dst));
        EXPECT_EQ(cv::countNonZero(dst != 0x6B), 0);
      }
    }
    cv::Mat empty, emptyDst;
    EXPECT_EQ(VL_OK, m.fn(pool, 4, &empty, &emptyDst)) << m.name;
    EXPECT_EQ(VL_BAD_ARG, m.fn(pool, 4, &empty, nullptr)) << m.name;
  }
}

VL_INSTANTIATE_PATHS(MorphPaths);

}  // namespace
