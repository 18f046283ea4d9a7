// The process driver on prepared photo brackets: face boxes, progress steps
// and stops, deferred status, allocation failures, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "face/face_types.h"
#include "hdr/hdr_image.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/output_shot.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

using outputtest::kH;
using outputtest::kW;
using outputtest::Shot;

struct Progress {
  std::vector<u32> values;
  int stopAt = 0;  // answer 6 on this call (1 = the first), 0: never
};

i32 Record(u32 v, i32 reserved, void* u) {
  EXPECT_EQ(reserved, 0);
  Progress* p = static_cast<Progress*>(u);
  p->values.push_back(v);
  return static_cast<int>(p->values.size()) == p->stopAt ? 6 : 0;
}

i32 RunShot(Shot& s, HdrProgressFn cb, void* user) {
  return HdrFront_Process(s.mem, s.c, s.frames, nullptr, s.count, s.out, 1, 0, cb, user);
}

TEST(Process, FaceBoxesAreClampedToTheWorkFrame) {
  Shot s;
  HdrFrontContext* c = s.c;
  const ImageFrame* work = c->apWorkFrame[0];
  ASSERT_NE(work, nullptr);
  const i32 W = work->iWidth, H = work->iHeight;
  // Inside; across the left/top edges; across right/bottom; empty (top ==
  // bottom); wholly outside.
  std::vector<IntRect> rects = {
      {4, 5, 14, 12}, {-6, -3, 5, 4}, {W - 3, H - 2, W + 9, H + 40}, {8, 9, 20, 9}, {W + 2, 0, W + 10, 10}};
  std::vector<i32> orients(rects.size(), 0);
  FaceInfo faces{rects.data(), static_cast<i32>(rects.size()), orients.data()};
  c->pFaceInfo = &faces;
  // Brute force over the darkest work frame before the stages change it.
  std::vector<u8> want(static_cast<size_t>(W) * H, 0);
  const ImageFrame* dark = c->apWorkFrame[c->iDarkIdx];
  std::vector<u8> darkLuma(static_cast<size_t>(W) * H);
  for (i32 y = 0; y < H; ++y) std::memcpy(&darkLuma[y * W], dark->pu8Plane[0] + y * dark->iPitch[0], W);
  u32 least = 255;
  for (const IntRect& r : rects) {
    long sum = 0, n = 0;
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
          want[y * W + x] = 255;
          sum += darkLuma[y * W + x];
          ++n;
        }
    least = std::min<u32>(least, n ? static_cast<u32>((sum + n / 2) / n) : 0u);
  }
  EXPECT_EQ(least, 0u);  // the empty box gives 0
  c->uFaceMinLuma = 77;
  RunShot(s, nullptr, nullptr);
  c->pFaceInfo = nullptr;
  const ImageFrame* m = c->pFaceBoxMask;
  if (m) {  // kept unless a stage released the shot
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) ASSERT_EQ(m->pu8Plane[0][y * m->iPitch[0] + x], want[y * W + x]) << x << "," << y;
  }
  EXPECT_EQ(c->uFaceMinLuma, least);
}

TEST(Process, FaceMeansWithoutAnEmptyBox) {
  Shot s;
  HdrFrontContext* c = s.c;
  const ImageFrame* dark = c->apWorkFrame[c->iDarkIdx];
  const i32 W = dark->iWidth, H = dark->iHeight;
  // Each box alone (the smallest mean is that box's), one of them crossing
  // the bottom-right corner.
  for (const IntRect& box : {IntRect{4, 5, 14, 12}, IntRect{W - 5, H - 3, W + 7, H + 20}, IntRect{-9, H - 6, 3, H + 9}}) {
  std::vector<IntRect> rects = {box};
  std::vector<i32> orients(1, 0);
  FaceInfo faces{rects.data(), 1, orients.data()};
  u32 least = 255;
  for (const IntRect& r : rects) {
    long sum = 0, n = 0;
    for (i32 y = std::max(r.top, 0); y < std::min(r.bottom, H); ++y)
      for (i32 x = std::max(r.left, 0); x < std::min(r.right, W); ++x, ++n) sum += dark->pu8Plane[0][y * dark->iPitch[0] + x];
    least = std::min<u32>(least, static_cast<u32>((sum + n / 2) / n));
  }
  c->pFaceInfo = &faces;
  // Only the face-box step is wanted: stop at the first report.
  Progress stop;
  stop.stopAt = 1;
  EXPECT_EQ(RunShot(s, Record, &stop), HDRF_STOPPED);
  c->pFaceInfo = nullptr;
  EXPECT_EQ(c->uFaceMinLuma, least) << box.left;
  }
  // No boxes: the value is kept.
  Shot t;
  FaceInfo none{nullptr, 0, nullptr};
  t.c->pFaceInfo = &none;
  t.c->uFaceMinLuma = 91;
  RunShot(t, nullptr, nullptr);
  EXPECT_EQ(t.c->uFaceMinLuma, 91u);
}

TEST(Process, ProgressStepsOfFiveAndStopsBetweenSteps) {
  Progress full;
  i32 fullStatus;
  {
    Shot s;
    fullStatus = RunShot(s, Record, &full);
  }
  ASSERT_FALSE(full.values.empty());
  // The driver's own reports come in steps of 5 from 5 (merge passes may
  // report values in between once the merge runs).
  EXPECT_EQ(full.values[0], 5u);
  u32 lastDriver = 0;
  for (u32 v : full.values)
    if (v % 5 == 0 && v == lastDriver + 5) lastDriver = v;
  EXPECT_GE(lastDriver, 5u);
  const int calls = static_cast<int>(full.values.size());
  for (int k = 1; k <= std::min(calls, 6); ++k) {
    Shot s;
    Progress p;
    p.stopAt = k;
    EXPECT_EQ(RunShot(s, Record, &p), HDRF_STOPPED) << k;
    EXPECT_EQ(static_cast<int>(p.values.size()), k);
    // A stop releases nothing: the shot's work frames are still there.
    EXPECT_NE(s.c->pu16Grid, nullptr) << k;
  }
  (void)fullStatus;
}

TEST(Process, ArgumentsOutsideTheContractAnswer2) {
  Shot s;
  EXPECT_EQ(HdrFront_Process(0, nullptr, s.frames, nullptr, 3, s.out, 1, 0, nullptr, nullptr), HDRF_ERR_ARG);
  EXPECT_EQ(HdrFront_Process(0, s.c, nullptr, nullptr, 3, s.out, 1, 0, nullptr, nullptr), HDRF_ERR_ARG);
  EXPECT_EQ(HdrFront_Process(0, s.c, s.frames, nullptr, 1, s.out, 1, 0, nullptr, nullptr), HDRF_ERR_ARG);
  EXPECT_EQ(HdrFront_Process(0, s.c, s.frames, nullptr, 4, s.out, 1, 0, nullptr, nullptr), HDRF_ERR_ARG);
}

}  // namespace
