// The estimation takes all its working memory through the memory library:
// a run makes no plain heap allocation, so the allocation-failure hook
// reaches every block it needs.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "calib/eprt_model.h"
#include "platform/mmem.h"
#include "support/heap_count.h"
#include "support/pooled.h"
#include "support/stereo_scenes.h"

namespace {

struct Counted {
  i32 status = -1;
  long plain = -1;
};

// One estimation in a memory manager of the run's working size, its plain
// heap allocations counted from entry to return.
Counted Estimate(WorkerPool* pool, const cv::Mat& v1, const cv::Mat& v2, i32 calibrated) {
  const i32 w = v1.cols, h = v1.rows;
  std::vector<u8> block(static_cast<size_t>(Eprt_WorkSize(h, w)));
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  std::vector<PointPair> rect(EPRT_MAX_PAIRS);
  std::vector<f32> corners(2 * EPRT_MAX_PAIRS);
  double H1[9], H2[9];
  i32 mn = 0, mx = 128, count = 0, nc = 0;
  Counted r;
  {
    vltest::HeapCount heap;
    r.status = Eprt_EstimateModel(pool, mem, v1.data, w, v2.data, w, h, w, 128, 288, calibrated, H1, H2, &mn, &mx,
                                  rect.data(), &count, corners.data(), &nc);
    r.plain = heap.Stop();
  }
  MMemMgrDestroy(mem);
  return r;
}

}  // namespace

// Uncalibrated (the scale search) and calibrated fits of a turned and
// lowered pair, on a pool and without one. The first run of a program lets
// the libraries make their one-time state (OpenCV's settings), which later
// runs reuse. Without a pool the tracker runs on OpenCV's parallel loop,
// whose threads make their own state as each first takes work, at no
// foreseeable run: those runs go sequentially here.
TEST(EprtHeap, RunMakesNoPlainHeapAllocation) {
  if (!vltest::HeapCount::Available()) GTEST_SKIP() << "no heap counter in this build";
  const vltest::StereoScene s = vltest::LayeredScene(320, 240);
  if (s.Empty()) GTEST_SKIP() << "sample images not installed";
  const cv::Mat v2 = vltest::Disturb(s.view2, vltest::TurnMatrix(s.view1.size(), 1.5, 6));
  vltest::ScopedPool pool(2);
  const int cvThreads = cv::getNumThreads();
  for (WorkerPool* p : {pool.get(), static_cast<WorkerPool*>(nullptr)}) {
    if (!p) cv::setNumThreads(0);
    for (i32 calibrated : {0, 1}) {
      ASSERT_EQ(Estimate(p, s.view1, v2, calibrated).status, EPRT_OK);
      const Counted r = Estimate(p, s.view1, v2, calibrated);
      EXPECT_EQ(r.status, EPRT_OK);
      EXPECT_EQ(r.plain, 0) << "calibrated " << calibrated << " pool " << (p != nullptr);
    }
  }
  cv::setNumThreads(cvThreads);
}
