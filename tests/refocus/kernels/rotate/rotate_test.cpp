/*
 * Runs the rotation kernels for one-, two- and three-byte pixels through one function signature
 * and checks them against cv::rotate, against inverse turns and against hand-written planes.
 * RunRotate ties the helpers together: it sizes a sentinel-filled Dest for the angle, calls the
 * kernel picked by FnFor, checks status and padding, and returns a copy of the image. The
 * remaining tests call the kernels directly to pin down status codes and the cases in which
 * nothing may be written.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_rotate.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

using RotateFn = i32 (*)(WorkerPool*, i32, i32, const u8*, i32, i32, i32, u8*, i32, i32, i32);

// Any value other than 1 or 2 selects the three-byte kernel.
RotateFn FnFor(int bytes) {
  return bytes == 1 ? ImgOp_Rotate : bytes == 2 ? ImgOp_RotateUv : ImgOp_Rotate3;
}

int TypeFor(int bytes) { return CV_8UC(bytes); }

// Random W x H image of `bytes`-byte pixels inside a wider buffer, so the
// pitch exceeds the row bytes.
cv::Mat RandomImage(int w, int h, int bytes, uint32_t seed, int padCols = 5) {
  return vltest::RandomMat(h, w, TypeFor(bytes), seed, 0, 256, padCols);
}

// Destination of size dw x dh with padding columns filled with a sentinel.
struct Dest {
  cv::Mat big;
  cv::Mat view;
  // The view shares big's memory, so a kernel that writes too long a row lands in the sentinel
  // columns. With padCols 0 the view covers the whole buffer and PaddingUntouched has nothing to
  // check.
  Dest(int dw, int dh, int bytes, int padCols = 3) {
    big = cv::Mat(dh, dw + padCols, TypeFor(bytes), cv::Scalar::all(0xA5));
    view = big(cv::Rect(0, 0, dw, dh));
  }
  bool PaddingUntouched() const {
    cv::Mat pad = big(cv::Rect(view.cols, 0, big.cols - view.cols, big.rows));
    for (int y = 0; y < pad.rows; ++y)
      for (size_t i = 0; i < pad.cols * pad.elemSize(); ++i)
        if (pad.ptr<u8>(y)[i] != 0xA5) return false;
    return true;
  }
};

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  return true;
}

// Kernel angles are clockwise, so 270 becomes OpenCV's counterclockwise quarter turn. Any other
// value ends up there too, so pass only 90, 180 or 270.
int CvCode(int angle) {
  return angle == 90 ? cv::ROTATE_90_CLOCKWISE : angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE;
}

cv::Size RotatedSize(cv::Size s, int angle) { return angle == 180 ? s : cv::Size(s.height, s.width); }

// Runs the kernel and returns the destination view (asserting the padding
// beyond the rotated width was left alone).
cv::Mat RunRotate(int bytes, int angle, const cv::Mat& src, WorkerPool* pool, int nTasks) {
  cv::Size ds = RotatedSize(src.size(), angle);
  Dest d(ds.width, ds.height, bytes);
  EXPECT_EQ(0, FnFor(bytes)(pool, nTasks, angle, src.data, static_cast<i32>(src.step[0]), src.cols, src.rows,
                            d.view.data, static_cast<i32>(d.view.step[0]), ds.width, ds.height));
  EXPECT_TRUE(d.PaddingUntouched());
  // The clone drops the padding, so a result fed back in as a source has a pitch equal to its row
  // bytes.
  return d.view.clone();
}

class RotateTest : public vltest::PooledTest {};

// Tests that run once per kernel path.
class RotatePaths : public vltest::PathTest {
 protected:
  vltest::ScopedPool pool_{4};
};

struct SizeCase {
  int w, h;
};
const SizeCase kSizes[] = {{1, 1}, {2, 3}, {3, 2}, {15, 4}, {16, 9}, {17, 5}, {33, 31}, {64, 48}, {101, 7}};

// Every pixel size, angle and shape against cv::rotate, on the vector and the
// scalar path, with a null pool and a real pool at several task counts.
TEST_P(RotatePaths, MatchesCvRotateOnEveryPool) {
  // A null pool here would turn the pooled runs below into repeats of the null-pool run.
  ASSERT_NE(pool_.get(), nullptr);
  uint32_t seed = 1;
  for (int bytes : {1, 2, 3}) {
    for (int angle : {90, 180, 270}) {
      for (const SizeCase& sc : kSizes) {
        SCOPED_TRACE(testing::Message() << bytes << "B angle " << angle << " " << sc.w << "x" << sc.h);
        cv::Mat src = RandomImage(sc.w, sc.h, bytes, seed++);
        cv::Mat ref;
        cv::rotate(src, ref, CvCode(angle));
        EXPECT_TRUE(SameBytes(ref, RunRotate(bytes, angle, src, nullptr, 8))) << "null pool";
        // The small shapes have fewer rows than 16 tasks, which must not change the result.
        for (int n : {1, 3, 8, 16})
          EXPECT_TRUE(SameBytes(ref, RunRotate(bytes, angle, src, pool_, n))) << "pool, n " << n;
      }
    }
  }
}

TEST_F(RotateTest, QuarterTurnsComposeToIdentity) {
  for (int bytes : {1, 2, 3}) {
    cv::Mat src = RandomImage(37, 22, bytes, 77 + bytes).clone();
    cv::Mat a = RunRotate(bytes, 90, src, pool_, 8);
    EXPECT_TRUE(SameBytes(src, RunRotate(bytes, 270, a, pool_, 8)));
    cv::Mat r = src;
    for (int k = 0; k < 4; ++k) r = RunRotate(bytes, 90, r, nullptr, 1);
    EXPECT_TRUE(SameBytes(src, r));
    EXPECT_TRUE(SameBytes(src, RunRotate(bytes, 180, RunRotate(bytes, 180, src, pool_, 3), pool_, 5)));
  }
}

TEST_F(RotateTest, SmallPlaneLandsInKnownPlaces) {
  // 2 x 3 plane (W = 2, H = 3): after 90 degrees it is 3 x 2 and the first
  // source row is the last destination column.
  const u8 src[6] = {1, 2, 3, 4, 5, 6};
  u8 dst[6] = {};
  // Row 0 of the result reads the first source column from the bottom up, 5, 3, 1, and row 1 reads
  // the second, 6, 4, 2. Pitches equal the widths, 2 in and 3 out.
  ASSERT_EQ(0, ImgOp_Rotate(nullptr, 1, 90, src, 2, 2, 3, dst, 3, 3, 2));
  const u8 want90[6] = {5, 3, 1, 6, 4, 2};
  EXPECT_EQ(0, std::memcmp(dst, want90, 6));
  ASSERT_EQ(0, ImgOp_Rotate(nullptr, 1, 180, src, 2, 2, 3, dst, 2, 2, 3));
  EXPECT_EQ(1, dst[5]);  // pixel (0, 0) at d[H - 1][W - 1]
  EXPECT_EQ(6, dst[0]);
}

struct BadAngle {
  int bytes;
  int angle;
};

TEST_F(RotateTest, UnsupportedAnglesReturn3AndWriteNothing) {
  // {3, 0} is absent because the three-byte kernel accepts angle 0 as a copy; 360 is not reduced
  // to 0 and is refused.
  const BadAngle cases[] = {{1, 0}, {2, 0}, {1, 45}, {2, 45}, {3, 45}, {1, -90}, {2, -90}, {3, -90}, {3, 360}};
  cv::Mat src = RandomImage(20, 20, 3, 5);
  for (const BadAngle& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << "B angle " << c.angle);
    // Treats the three-byte rows as plain bytes, keeps the first 20 * bytes of each and regroups
    // them into pixels, so one random image serves each pixel size with its pitch unchanged.
    cv::Mat s = src.reshape(1, 20)(cv::Rect(0, 0, 20 * c.bytes, 20)).reshape(c.bytes);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      Dest d(20, 20, c.bytes, 0);
      EXPECT_EQ(3, FnFor(c.bytes)(p, 8, c.angle, s.data, static_cast<i32>(s.step[0]), 20, 20, d.view.data,
                                  static_cast<i32>(d.view.step[0]), 20, 20));
      EXPECT_EQ(0, cv::countNonZero(d.big.reshape(1) != 0xA5));
    }
  }
}

TEST_F(RotateTest, Rotate3AngleZeroCopiesExactly) {
  cv::Mat src = RandomImage(29, 13, 3, 9);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
    Dest d(29, 13, 3);
    ASSERT_EQ(0, ImgOp_Rotate3(p, 8, 0, src.data, static_cast<i32>(src.step[0]), 29, 13, d.view.data,
                               static_cast<i32>(d.view.step[0]), 29, 13));
    EXPECT_TRUE(SameBytes(src, d.view));
    EXPECT_TRUE(d.PaddingUntouched());
  }
}

TEST_F(RotateTest, PoolWithNoTasksDoesNothing) {
  cv::Mat src = RandomImage(8, 8, 1, 3);
  Dest d(8, 8, 1, 0);
  // Zero tasks with a real pool still returns 0. The literal pitch 8 is right because this Dest
  // has no padding.
  EXPECT_EQ(0, ImgOp_Rotate(pool_, 0, 90, src.data, static_cast<i32>(src.step[0]), 8, 8, d.view.data, 8, 8, 8));
  EXPECT_EQ(0, cv::countNonZero(d.big != 0xA5));
}

VL_INSTANTIATE_PATHS(RotatePaths);

}  // namespace
