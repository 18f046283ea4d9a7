// A thousand frames through each per-frame path while its task runs on the
// engine's pool: the owner changes the focus regions and the frames between
// calls, and every call's status and the final output are checked.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/depth_process.h"
#include "depth/process/frame_rig.h"
#include "support/fixtures.h"

namespace {

struct Clip {
  cv::Mat tex;
  explicit Clip(unsigned seed) {
    tex = vltest::RandomMat(240, 400, CV_8UC1, seed);
    cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
    cv::normalize(tex, tex, 10, 245, cv::NORM_MINMAX);
  }
  // Frame k: a window panning slowly over the texture; the auxiliary view
  // 12 pixels to the side.
  void Frame(int k, vltest::NvFrame* m, vltest::NvFrame* a) const {
    const double x = 30 + 20 * std::sin(k * 0.05), y = 20 + 10 * std::cos(k * 0.03);
    const cv::Mat mv = vltest::ShiftImage(tex, -x, -y)(cv::Rect(0, 0, 320, 192)).clone();
    const cv::Mat av = vltest::ShiftImage(tex, -x - 12, -y)(cv::Rect(0, 0, 320, 192)).clone();
    *m = vltest::NvGrey(mv);
    *a = vltest::NvGrey(av);
  }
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
    vltest::NvFrame m, a;
    clip.Frame(k, &m, &a);
    Faces(r.e, k);
    const i32 before = r.e->iTaskId;
    ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0), 0) << "frame " << k;
    tasks += r.e->iTaskId != before;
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
  int results = 0;
  for (int k = 0; k < 1000; ++k) {
    vltest::NvFrame m, a;
    clip.Frame(k, &m, &a);
    Faces(r.e, k);
    const i32 s = DepthEngine_ProcessFrameAsync(r.e, &m.frame, &a.frame, 0);
    ASSERT_TRUE(s == 0 || s == 15) << "frame " << k << " status " << s;
    results += s == 0;
  }
  EXPECT_GT(results, 900);
  r.WaitTask();
}

}  // namespace
