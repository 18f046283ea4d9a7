// Helpers of the fusion tests: a memory manager whose use can be read back,
// i16 planes as cv::Mat, and a loop that fails each allocation of a call in
// turn.
#ifndef VORLUNE_TESTS_HDRPIPE_FUSE_FUSE_SUPPORT_H
#define VORLUNE_TESTS_HDRPIPE_FUSE_FUSE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/mmem.h"
#include "support/fixtures.h"

namespace fusetest {

// A memory manager over a heap block; Used() is what it has handed out.
class Arena {
 public:
  explicit Arena(size_t bytes) : block_(bytes) { h_ = MMemMgrCreate(block_.data(), block_.size()); }
  ~Arena() { MMemMgrDestroy(h_); }
  MemHandle handle() const { return h_; }
  size_t Used() const {
    size_t used = 0;
    MMemMgrGetInfo(h_, &used, nullptr);
    return used;
  }

 private:
  std::vector<uint8_t> block_;
  MemHandle h_ = 0;
};

// Runs call with the k-th allocation failing, k = 1, 2, ... until a run
// takes no failed allocation; each failing run must return `code` (or 0 when
// `tolerated` says the failed allocation was one the call may do without)
// and leave the arena as it found it. Returns the number of allocations of a
// full run.
inline int EachAllocationFails(Arena& arena, const std::function<int()>& call, int code,
                               const std::function<bool()>& tolerated = nullptr) {
  for (int k = 1; k < 200; ++k) {
    const size_t before = arena.Used();
    const long failedBefore = MMemThreadFailedAllocations();
    int rc;
    {
      vltest::AllocFailure fail(k);
      rc = call();
    }
    const bool failed = MMemThreadFailedAllocations() != failedBefore;
    EXPECT_EQ(before, arena.Used()) << "allocation " << k;
    if (!failed) {
      EXPECT_EQ(0, rc) << "run without failure";
      return k - 1;
    }
    if (rc == 0 && tolerated && tolerated()) continue;
    EXPECT_EQ(code, rc) << "allocation " << k;
  }
  ADD_FAILURE() << "no run completed";
  return -1;
}

inline cv::Mat RandomI16(int rows, int cols, uint32_t seed, int lo, int hi) {
  cv::Mat m(rows, cols, CV_16SC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

inline ImageFrame GrayFrame(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = m.type() == CV_8UC1 ? PIXFMT_GRAY8 : PIXFMT_GRAY16;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<int32_t>(m.step[0]);
  return f;
}

}  // namespace fusetest

#endif
