// The 5x5 exchange network against the histogram path and OpenCV, byte for
// byte, on random planes around the vector block (16) and chunk (256) widths.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_median.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// Runs size 5 on the histogram path for its lifetime.
struct HistogramGuard {
  HistogramGuard() { ImgOp_MedianForceHistogram(1); }
  ~HistogramGuard() { ImgOp_MedianForceHistogram(0); }
};

// Every test runs once per kernel path.
class Median5Network : public vltest::PathTest {
 protected:
  vltest::ScopedPool pool_{4};
};

// Runs size 5 with the given pool layout; the destination starts filled with
// 9s so that padding bytes written by mistake show.
std::vector<u8> Median5(WorkerPool* pool, int tasks, const std::vector<u8>& src, int w, int h, int pitch) {
  std::vector<u8> dst(src.size(), 9);
  EXPECT_EQ(ImgOp_MedianFilter(pool, tasks, src.data(), pitch, dst.data(), pitch, w, h, 5), 0);
  return dst;
}

TEST_P(Median5Network, EqualsHistogramPathAndOpenCv) {
  WorkerPool* pool = pool_;
  const int widths[] = {2, 3, 5, 15, 16, 17, 20, 31, 33, 255, 256, 257, 259, 300, 529};
  const int heights[] = {2, 3, 5, 9};
  for (int w : widths) {
    for (int h : heights) {
      const int pad = (w + h) % 3 == 0 ? 5 : 0;
      const int pitch = w + pad;
      std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(pitch) * h, 97u * w + h);
      std::vector<u8> ref;
      {
        HistogramGuard g;
        ref = Median5(nullptr, 1, src, w, h, pitch);
      }
      cv::Mat out;
      cv::medianBlur(cv::Mat(h, w, CV_8UC1, src.data(), pitch).clone(), out, 5);
      EXPECT_EQ(cv::countNonZero(cv::Mat(h, w, CV_8UC1, ref.data(), pitch) != out), 0) << w << "x" << h;
      for (int tasks : {0, 1, 3, 8, 16}) {
        WorkerPool* p = tasks == 0 ? nullptr : pool;
        EXPECT_EQ(Median5(p, tasks == 0 ? 1 : tasks, src, w, h, pitch), ref) << w << "x" << h << " tasks " << tasks;
      }
    }
  }
}

// Planes made of a few levels (many equal values in each window) and
// extreme values.
TEST_P(Median5Network, TiesAndExtremes) {
  const int w = 37, h = 11;
  std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(w) * h, 5);
  for (u8& v : src) v = static_cast<u8>((v % 3) * 127);  // 0, 127, 254
  src[0] = 255;
  src[w * h - 1] = 0;
  std::vector<u8> ref;
  {
    HistogramGuard g;
    ref = Median5(nullptr, 1, src, w, h, w);
  }
  EXPECT_EQ(Median5(nullptr, 1, src, w, h, w), ref);
}

VL_INSTANTIATE_PATHS(Median5Network);

}  // namespace
