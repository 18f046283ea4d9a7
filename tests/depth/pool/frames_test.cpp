// A thousand frames through each per-frame path while its task runs on the
// engine's pool: the owner changes the focus regions and the frames between
// calls, and every call's status and the final output are checked.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "depth/depth_process.h"
#include "depth/process/frame_rig.h"
#include "support/fixtures.h"

namespace {

struct Clip {
  // One period of the horizontal pan, made once; the thousand frames cycle
  // through it.
  static constexpr int kFrames = 126;
  std::vector<vltest::NvFrame> main, aux;
  explicit Clip(unsigned seed) {
    cv::Mat tex = vltest::RandomMat(240, 400, CV_8UC1, seed);
    cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
    cv::normalize(tex, tex, 10, 245, cv::NORM_MINMAX);
    main.reserve(kFrames);
    aux.reserve(kFrames);
    // Frame k: a window panning slowly over the texture; the auxiliary view
    // 12 pixels to the side.
    for (int k = 0; k < kFrames; ++k) {
      const double x = 30 + 20 * std::sin(k * 0.05), y = 20 + 10 * std::cos(k * 0.03);
      main.push_back(vltest::NvGrey(vltest::ShiftImage(tex, -x, -y)(cv::Rect(0, 0, 320, 192)).clone()));
      aux.push_back(vltest::NvGrey(vltest::ShiftImage(tex, -x - 12, -y)(cv::Rect(0, 0, 320, 192)).clone()));
    }
  }
  const ImageFrame* Main(int k) const { return &main[k % kFrames].frame; }
  const ImageFrame* Aux(int k) const { return &aux[k % kFrames].frame; }
};

// Focus regions that change every frame. They are large enough for the
// stereo branch: the network branch's layers run OpenMP teams, whose
// runtime the race detector cannot see into (it reports the teams' own
// hand-overs), and nothing the engine shares with its task lies inside them.
void Faces(DepthEngine* e, int k) {
  IntRect rect{10 + k % 50, 20, 160 + k % 50, 150};
  u32 code = 1;
  const VideoFaceList list{&rect, &code, k % 3 == 0 ? 0 : 1};
  DepthEngine_SetFocusRegions(e, &list);
}

TEST(DepthFrames, ThousandFramesWithTheTaskRunning) {
  cv::setNumThreads(0);  // the clip is made on this thread only
  const Clip clip(17);
  vltest::FrameRig r(320, 192, 0);
  ASSERT_NE(r.e, nullptr);
  int tasks = 0;
  for (int k = 0; k < 1000; ++k) {
    Faces(r.e, k);
    const i32 before = r.e->iTaskId;
    ASSERT_EQ(DepthEngine_ProcessFrame(r.e, clip.Main(k), clip.Aux(k), 0), 0) << "frame " << k;
    tasks += r.e->iTaskId != before;
    // Now and then the owner lets the running task end, so that the next call
    // collects it and posts another whatever the machine's speed.
    if (k % 25 == 24) r.WaitTask();
  }
  EXPECT_EQ(r.e->iFrameCount, 1000);
  EXPECT_GT(tasks, 20);
  r.WaitTask();
  const cv::Mat out = r.Output();
  EXPECT_GT(cv::countNonZero(out != 200), out.total() / 2);
}

TEST(DepthFrames, ThousandFramesOfTheAlternatePath) {
  cv::setNumThreads(0);
  const Clip clip(23);
  vltest::FrameRig r(320, 192, 0);
  ASSERT_NE(r.e, nullptr);
  int results = 0, pending = 0;
  for (int k = 0; k < 1000; ++k) {
    Faces(r.e, k);
    const i32 s = DepthEngine_ProcessFrameAsync(r.e, clip.Main(k), clip.Aux(k), 0);
    ASSERT_TRUE(s == 0 || s == 15) << "frame " << k << " status " << s;
    if (s == 15) {
      // No result yet: none may have come before. Let the update end so
      // that the next call collects it.
      ASSERT_EQ(results, 0) << "frame " << k;
      ++pending;
      r.WaitTask();
    } else {
      ++results;
    }
    if (k % 25 == 24) r.WaitTask();
  }
  EXPECT_LE(pending, 2);
  EXPECT_EQ(results + pending, 1000);
  r.WaitTask();
}

}  // namespace
