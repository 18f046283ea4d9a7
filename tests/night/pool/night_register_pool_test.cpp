// The registration on real pools: the same bytes at every thread count and
// on every run (the thread sanitizer build runs this folder), and every
// allocation of a run failing in turn: a clean status, identity or valid
// transforms, nothing leaked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "night/align/night_reg_driver.h"
#include "night/night_burst.h"
#include "night/registration/night_global.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct RegRun {
  std::vector<std::vector<f32>> t, g;
  i32 status = -1;
};

RegRun Register(WorkerPool* pool, nightburst::Burst& b, int ref = 0) {
  const int n = static_cast<int>(b.frames.size());
  const int G = (b.width >= 1080 && b.height >= 720) ? 12 : 1;
  RegRun r;
  r.t.assign(n, std::vector<f32>(9));
  r.g.assign(n, std::vector<f32>(9 * G * G));
  std::vector<std::vector<f32>> s(n, std::vector<f32>(9, 0));
  std::vector<f32*> tp, gp, sp;
  for (int i = 0; i < n; ++i) {
    NightReg_SetIdentity(r.t[i].data(), 1);
    NightReg_SetIdentity(r.g[i].data(), G * G);
    tp.push_back(r.t[i].data()), gp.push_back(r.g[i].data()), sp.push_back(s[i].data());
  }
  std::vector<const ImageFrame*> fr;
  for (auto& f : b.frames) fr.push_back(&f);
  NightAlignParams p;
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  r.status = NightReg_Run(0, pool, fr.data(), nullptr, nullptr, sp.data(), &p, tp.data(), 12, gp.data(), n, ref);
  return r;
}

// Generated scenes made on one thread: the thread sanitizer sees neither an
// image decoder's nor OpenCV's own threads, only ours.
nightburst::Burst Small(int frames, int w, int h, uint32_t seed) {
  cv::setNumThreads(0);
  nightburst::BurstSpec spec;
  spec.photo = nightburst::kSyntheticScene;
  spec.width = w, spec.height = h, spec.frames = frames, spec.seed = seed;
  // Shifts a single level still tracks, so that a run whose second pyramid
  // level could not be allocated gives the full run's transforms.
  spec.maxShift = 2.5;
  return nightburst::MakeBurst(spec);
}

bool IsIdentity(const std::vector<f32>& m) {
  for (size_t c = 0; c < m.size() / 9; ++c)
    for (int i = 0; i < 9; ++i)
      if (m[9 * c + i] != ((i % 4 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

double CornerGap(const std::vector<f32>& a, const std::vector<f32>& b, int w, int h) {
  double e = 0;
  for (int c = 0; c < 4; ++c) {
    const double x = (c & 1) ? w - 1 : 0, y = (c & 2) ? h - 1 : 0;
    const double wa = a[6] * x + a[7] * y + a[8], wb = b[6] * x + b[7] * y + b[8];
    e = std::max(e, std::hypot((a[0] * x + a[1] * y + a[2]) / wa - (b[0] * x + b[1] * y + b[2]) / wb,
                               (a[3] * x + a[4] * y + a[5]) / wa - (b[3] * x + b[4] * y + b[5]) / wb));
  }
  return e;
}

}  // namespace

TEST(NightRegisterPool, SameBytesAtEveryThreadCount) {
  nightburst::Burst small = Small(5, 320, 240, 3);
  nightburst::Burst large = Small(2, 1088, 736, 4);
  for (nightburst::Burst* b : {&small, &large}) {
    const RegRun one = Register(nullptr, *b, 1);
    ASSERT_EQ(one.status, VL_OK);
    for (u32 threads : {1u, 4u}) {
      vltest::ScopedPool pool(threads);
      for (int rep = 0; rep < 2; ++rep) {
        const RegRun r = Register(pool, *b, 1);
        ASSERT_EQ(r.status, VL_OK);
        EXPECT_EQ(r.t, one.t) << threads;
        EXPECT_EQ(r.g, one.g) << threads;
      }
    }
  }
}

TEST(NightRegisterPool, EveryAllocationFailingInTurn) {
  nightburst::Burst b = Small(3, 200, 160, 5);
  vltest::ScopedPool pool(2);
  const RegRun good = Register(pool, b);
  ASSERT_EQ(good.status, VL_OK);
  MMemTest_FailAllocation(0, 0);
  Register(pool, b);
  const long total = MMemTest_AllocationCount();
  ASSERT_GT(total, 10);
  // Every allocation up to 400, then a spread of the later ones.
  const long step = total > 400 ? (total - 400) / 200 + 1 : 1;
  int failedRuns = 0;
  for (long nth = 1; nth <= total; nth += nth < 400 ? 1 : step) {
    vltest::AllocFailure fail(nth);
    const RegRun r = Register(pool, b);
    ASSERT_TRUE(r.status == VL_OK || r.status == VL_NO_MEMORY || r.status == 5) << nth << ": " << r.status;
    if (r.status != VL_OK) ++failedRuns;
    for (int k = 0; k < 3; ++k) {
      // A frame keeps the identity or gets a transform of the full run's
      // quality (a pyramid level that cannot be allocated is tracked from the
      // level below, which moves the result within a fraction of a pixel).
      EXPECT_TRUE(IsIdentity(r.t[k]) || CornerGap(r.t[k], good.t[k], 200, 160) < 0.25) << nth << " frame " << k;
    }
  }
  EXPECT_GT(failedRuns, 0);
}
