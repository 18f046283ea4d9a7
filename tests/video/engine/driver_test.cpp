// The frame driver: its state machine as call sequences against a scripted
// depth engine (what each call answers, outputs, posts and resets), the depth
// job's numbers against a brute-force stretch, the set-up's limits and
// retries, and the real depth engine end to end on a small generated pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "depth/process/frame_rig.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/rank_stats.h"
#include "support/stereo_scenes.h"
#include "support/video_frames.h"
#include "support/video_script.h"
#include "video/video_refocus.h"

namespace {

using vltest::g;
using vltest::kScripted;
using vltest::Script;

// An NV21 frame that owns its pixels.
struct Frame {
  cv::Mat y, uv;
  ImageFrame f{};
  Frame(int w, int h, int seed, u32 fmt = PIXFMT_NV21) {
    y = vltest::RandomMat(h, w, CV_8UC1, seed);
    uv = vltest::RandomMat(h / 2, w / 2, CV_8UC2, seed + 1000);
    f = vltest::TwoPlaneFrame(y, uv, fmt);
  }
  bool SameAs(const Frame& o) const {
    return cv::countNonZero(y != o.y) == 0 && cv::countNonZero(uv.reshape(1) != o.uv.reshape(1)) == 0;
  }
};

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &script;
    script.Restart();
    script.map = cv::Mat(24, 32, CV_8UC1);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c) script.map.at<u8>(r, c) = static_cast<u8>(c < 16 ? 40 : 200);
    ASSERT_EQ(VideoRefocus_Init(0, &ctx), VL_OK);
    ctx->pstDepthOps = &kScripted;
    const CalibRecord30 calib{};
    ASSERT_EQ(VideoRefocus_SetCaliData(ctx, &calib, sizeof calib), VL_OK);
  }
  void TearDown() override {
    Open();
    VideoRefocus_Uninit(&ctx);
    g = nullptr;
  }
  void Close() {
    std::lock_guard<std::mutex> lk(script.m);
    script.open = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lk(script.m);
      script.open = true;
    }
    script.cv.notify_all();
  }
  // One call with the given switch and blur; the output into out.
  int Call(Frame& main, Frame* aux, Frame& out, i64 update = 1, int blur = 0, int fx = -1, int fy = -1) {
    VideoFrameParams p{fx, fy, blur, update};
    return VideoRefocus_ProcessFrame(ctx, &main.f, aux ? &aux->f : nullptr, &out.f, &p);
  }
  // Lets the posted job finish (the next call then waits for it at once).
  void Settle() {
    while (!ctx->iJobIdle.load()) std::this_thread::yield();
  }
  // The 0x605 output of three frames against their 0x802 output.
  void ThreePlaneAgainstTwoPlane(bool blocks);
  Script script;
  VideoRefocusCtx* ctx = nullptr;
};

constexpr int W = 64, H = 48;

TEST_F(Driver, FirstCallWithoutAuxMakesNothingThenTheAuxCallMakesTheEngine) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  EXPECT_EQ(Call(m, nullptr, o), VL_MISSING_INPUT);
  EXPECT_EQ(script.creates, 0);
  EXPECT_EQ(ctx->pstDepthEngine, nullptr);
  EXPECT_EQ(Call(m, &a, o), VL_OK);
  EXPECT_EQ(script.creates, 1);
  EXPECT_EQ(script.orientation, 3u);  // the context's default code
  EXPECT_TRUE(o.SameAs(m));           // the first call gives its own frame
  Settle();
  EXPECT_EQ(script.processes, 1);
  EXPECT_EQ(script.regionCalls, 1);
}

TEST_F(Driver, OutputLagsTheInputByOneCallAlsoInPlace) {
  std::vector<Frame> in;
  for (int i = 0; i < 4; ++i) in.emplace_back(W, H, 10 + i);
  Frame a(W, H, 2), o(W, H, 3);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Call(in[i], &a, o), VL_OK) << i;
    EXPECT_TRUE(o.SameAs(in[i == 0 ? 0 : i - 1])) << i;
    Settle();
  }
  // In place: the output is the main frame's memory.
  Driver::TearDown();
  Driver::SetUp();
  std::vector<Frame> ref;
  for (int i = 0; i < 4; ++i) ref.emplace_back(W, H, 20 + i);
  for (int i = 0; i < 4; ++i) {
    Frame io(W, H, 20 + i);
    ASSERT_EQ(Call(io, &a, io), VL_OK) << i;
    EXPECT_TRUE(io.SameAs(ref[i == 0 ? 0 : i - 1])) << i;
    Settle();
  }
}

// A camera panning 2 pixels a frame over a textured scene whose near half
// (left, value 40) ends at a map column that follows the pan; each job hands
// out the map of the frame it was given. Call k must render frame k - 1 with
// map k - 1 (the newest result, taken at the call's start): every output is
// compared with a fresh handle that renders that one pair, and told apart from
// the neighbouring pairs (frame k with map k - 1, frame k - 1 with map k - 2).
TEST_F(Driver, PanRendersThePreviousFrameWithTheNewestDepth) {
  constexpr int kFrames = 5, kStep = 2;
  const cv::Mat sceneY = vltest::RandomMat(H, W + kStep * kFrames, CV_8UC1, 71);
  const cv::Mat sceneUv = vltest::RandomMat(H / 2, (W + kStep * kFrames) / 2, CV_8UC2, 72);
  auto frameAt = [&](int i) {
    Frame f(W, H, 0);
    sceneY(cv::Rect(kStep * i, 0, W, H)).copyTo(f.y);
    sceneUv(cv::Rect(kStep * i / 2, 0, W / 2, H / 2)).copyTo(f.uv);
    f.f = vltest::TwoPlaneFrame(f.y, f.uv);
    return f;
  };
  auto mapAt = [](int i) {
    cv::Mat m(24, 32, CV_8UC1);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c) m.at<u8>(r, c) = static_cast<u8>(c < 20 - i ? 40 : 200);
    return m;
  };
  const int fx = 8, fy = 24;  // on the near half of every map
  // Strength 1: the temporal blend keeps the newest blur map, so a handle
  // with history renders a pair as a fresh one does.
  auto render = [&](int frame, int map) {
    VideoRefocusCtx* c = nullptr;
    EXPECT_EQ(VideoRefocus_Init(0, &c), VL_OK);
    c->pstDepthOps = &kScripted;
    const CalibRecord30 calib{};
    VideoRefocus_SetCaliData(c, &calib, sizeof calib);
    VideoRefocus_SetStrength(c, 1.0f);
    Frame f = frameAt(frame), other = frameAt(frame + 1), a(W, H, 2), o(W, H, 3);
    script.map = mapAt(map);
    VideoFrameParams p{fx, fy, 100, 1};
    VideoRefocus_ProcessFrame(c, &f.f, &a.f, &o.f, &p);
    while (!c->iJobIdle.load()) std::this_thread::yield();
    EXPECT_EQ(VideoRefocus_ProcessFrame(c, &other.f, &a.f, &o.f, &p), VL_OK);
    while (!c->iJobIdle.load()) std::this_thread::yield();
    VideoRefocus_Uninit(&c);
    return o;
  };
  struct Row {
    int call, frame, map;  // the pair call `call` renders
  };
  const Row rows[] = {{1, 0, 0}, {2, 1, 1}, {3, 2, 2}, {4, 3, 3}};
  std::vector<Frame> want, nextFrame, olderMap;
  for (const Row& r : rows) {
    want.push_back(render(r.frame, r.map));
    nextFrame.push_back(render(r.frame + 1, r.map));
    olderMap.push_back(render(r.frame, r.map - 1));
  }

  ASSERT_EQ(VideoRefocus_SetStrength(ctx, 1.0f), VL_OK);
  Frame a(W, H, 2), o(W, H, 3);
  std::vector<Frame> got;
  for (int k = 0; k < kFrames; ++k) {
    Frame m = frameAt(k);
    script.map = mapAt(k);  // what the job posted by this call hands out
    ASSERT_EQ(Call(m, &a, o, 1, 100, fx, fy), VL_OK) << k;
    if (k == 0) {
      EXPECT_TRUE(o.SameAs(m));
    }
    got.push_back(o);
    got.back().y = o.y.clone();
    got.back().uv = o.uv.clone();
    Settle();
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Frame& out = got[rows[i].call];
    EXPECT_TRUE(out.SameAs(want[i])) << "call " << rows[i].call;
    EXPECT_FALSE(out.SameAs(nextFrame[i])) << "call " << rows[i].call;
    EXPECT_FALSE(out.SameAs(olderMap[i])) << "call " << rows[i].call;
  }
}

TEST_F(Driver, BlurPercentageIsClampedIntoTheCallersBlock) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  const int cases[][2] = {{150, 100}, {101, 100}, {100, 100}, {-3, 0}, {0, 0}, {57, 57}};
  for (const auto& c : cases) {
    VideoFrameParams p{-1, -1, c[0], 1};
    VideoRefocus_ProcessFrame(ctx, &m.f, &a.f, &o.f, &p);
    EXPECT_EQ(p.iBlurPercent, c[1]) << c[0];
    EXPECT_EQ(ctx->stParams.iBlurPercent, c[1]);
    Settle();
  }
}

TEST_F(Driver, JobStatusesAndRatingsSettleTheAnswer) {
  struct Row {
    int status, rating, want;
  };
  const Row rows[] = {{0, 1, VL_OK},
                      {0, 0, VIDEO_NO_DEPTH_SPREAD},
                      {0, 2, VIDEO_FLAT_FACES},
                      {2, 1, VIDEO_NOT_RECTIFIED},
                      {5, 1, VIDEO_VIEWS_DIFFER},
                      {3, 1, 3},
                      {-1, 1, VL_NO_MEMORY}};  // the engine's out-of-memory code as a status code
  for (const Row& r : rows) {
    Driver::TearDown();
    Driver::SetUp();
    script.rating = r.rating;
    script.statuses = {0, r.status};
    Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
    ASSERT_EQ(Call(m, &a, o), VL_OK);
    Settle();
    // Takes the first (good) result and posts the scripted one.
    const int second = Call(m, &a, o);
    EXPECT_EQ(second, r.rating == 1 ? VL_OK : r.want) << r.status << "/" << r.rating;
    Settle();
    EXPECT_EQ(Call(m, &a, o), r.want) << r.status << "/" << r.rating;
  }
}

TEST_F(Driver, InconsistentViewsPassTheStoredFrameThroughAndLatch) {
  script.statuses = {5};
  Frame f0(W, H, 1), f1(W, H, 5), f2(W, H, 6), a(W, H, 2), o(W, H, 3);
  ASSERT_EQ(Call(f0, &a, o), VL_OK);
  Settle();
  ctx->u64BlurHistory = 1;
  EXPECT_EQ(Call(f1, &a, o, 1, 100, 10, 10), VIDEO_VIEWS_DIFFER);
  EXPECT_TRUE(o.SameAs(f0));
  EXPECT_EQ(ctx->u64PassThrough, 1u);
  Settle();
  // Switch 0: the latch keeps the answer, the stored frame still goes out.
  EXPECT_EQ(Call(f2, &a, o, 0, 100, 10, 10), VIDEO_VIEWS_DIFFER);
  EXPECT_TRUE(o.SameAs(f1));
}

TEST_F(Driver, ARunningJobIsNotWaitedForAndNothingIsPosted) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  Close();
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  while (script.entered.load() == 0) std::this_thread::yield();
  EXPECT_EQ(Call(m, &a, o), VL_OK);  // returns while the job is blocked
  EXPECT_EQ(Call(m, &a, o, 0), VL_OK);
  EXPECT_EQ(script.entered.load(), 1);
  EXPECT_GE(ctx->iJobId, 0);
  Open();
  Settle();
  EXPECT_EQ(Call(m, &a, o, 0), VL_OK);  // switch 0: waited for, nothing taken or posted
  EXPECT_EQ(ctx->iJobId, -1);
  EXPECT_EQ(ctx->iFrontValid, 0);
  EXPECT_EQ(ctx->iNewResult.load(), 1);
  EXPECT_EQ(script.entered.load(), 1);
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);  // 0 -> 1: reset, the untaken result discarded
  EXPECT_EQ(script.resets, 1);
  EXPECT_EQ(ctx->iFrontValid, 0);
  Settle();
  EXPECT_EQ(script.entered.load(), 2);
}

TEST_F(Driver, ResetsOnTheSwitchRisingOrARefreshAndWaitsForAPendingJob) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  ASSERT_EQ(Call(m, &a, o, 1), VL_OK);  // prev 1 (set-up): no reset
  EXPECT_EQ(script.resets, 0);
  Settle();
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);  // 1 -> 1: none
  EXPECT_EQ(script.resets, 0);
  Settle();
  EXPECT_EQ(Call(m, &a, o, 0), VL_OK);
  EXPECT_EQ(Call(m, &a, o, 2), VL_OK);  // 0 -> 2 is not "exactly 1"
  EXPECT_EQ(script.resets, 0);
  Settle();
  // A refresh with a job pending: put off, the switch taken as 0.
  Close();
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);
  while (script.entered.load() < 3) std::this_thread::yield();
  VideoRefocus_RequestRefresh(ctx);
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);
  EXPECT_EQ(script.resets, 0);
  EXPECT_EQ(ctx->iPrevDepthUpdate, 0);
  Open();
  Settle();
  // The finished job is still pending at the reset: put off once more, then
  // waited for; the next call resets and keeps the untaken result.
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);
  EXPECT_EQ(script.resets, 0);
  EXPECT_EQ(ctx->iJobId, -1);
  EXPECT_EQ(ctx->iNewResult.load(), 1);
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);
  EXPECT_EQ(script.resets, 1);
  EXPECT_EQ(ctx->u64Refresh, 0u);
  EXPECT_EQ(ctx->iFrontValid, 1);  // the kept result was taken
}

TEST_F(Driver, ARefreshResetKeepsTheUntakenResult) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  ASSERT_EQ(Call(m, &a, o, 1), VL_OK);
  Settle();
  ASSERT_EQ(Call(m, &a, o, 0), VL_OK);  // waited for, not taken
  ASSERT_EQ(ctx->iNewResult.load(), 1);
  ASSERT_EQ(ctx->iFrontValid, 0);
  VideoRefocus_RequestRefresh(ctx);
  EXPECT_EQ(Call(m, &a, o, 1), VL_OK);  // 0 -> 1 with the refresh: reset, result kept and taken
  EXPECT_EQ(script.resets, 1);
  EXPECT_EQ(ctx->iFrontValid, 1);
}

TEST_F(Driver, FocusPointOnTheFrameEdgeCountsAsAbsent) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  Settle();
  ASSERT_EQ(Call(m, &a, o), VL_OK);  // takes the first result
  ASSERT_EQ(ctx->iFrontValid, 1);
  Settle();
  // (W, 0) and (0, H): absent, no focus rectangle: the stored frame goes out.
  for (auto [x, y] : {std::pair{W, 0}, {0, H}}) {
    EXPECT_EQ(Call(m, &a, o, 0, 100, x, y), VL_OK);
    EXPECT_TRUE(o.SameAs(m)) << x << "," << y;
  }
  // (W - 1, 0) focuses the far half: the near half is blurred.
  EXPECT_EQ(Call(m, &a, o, 0, 100, W - 1, 0), VL_OK);
  EXPECT_FALSE(o.SameAs(m));
}

// ---- the depth job's numbers ----

TEST_F(Driver, DepthJobStretchesTheMapAndSetsTheBackSet) {
  // A ramp map with outliers at both ends: the 5-per-mille bounds skip them.
  cv::Mat map(24, 32, CV_8UC1);
  cv::RNG rng(4);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) map.at<u8>(r, c) = static_cast<u8>(60 + (r * 32 + c) % 90);
  map.at<u8>(0, 0) = 0;  // one sample at each end: within the cut-off
  map.at<u8>(2, 2) = 255;
  script.map = map.clone();
  script.dispMax = 40;
  script.dispMin = 10;  // 31 levels: the step takes 256 / 31 truncated
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  Settle();
  // Brute force: bounds over the even rows and columns, with T = (192 * 5 +
  // 500) / 1000 = 1 sample.
  auto bounds = [](const cv::Mat& d, int& lo, int& hi) {
    std::vector<int> hist(256, 0);
    for (int r = 0; r < d.rows; r += 2)
      for (int c = 0; c < d.cols; c += 2) ++hist[d.at<u8>(r, c)];
    const int T = ((d.rows / 2) * (d.cols / 2) * 5 + 500) / 1000;
    int run = 0;
    lo = 255;
    for (int i = 0; i < 256; ++i)
      if ((run += hist[i]) > T) {
        lo = i;
        break;
      }
    run = 0;
    hi = 0;
    for (int i = 255; i >= 0; --i)
      if ((run += hist[i]) > T) {
        hi = i;
        break;
      }
  };
  int L, U;
  bounds(map, L, U);
  ASSERT_GT(L, 0);
  ASSERT_LT(U, 255);
  ASSERT_GT(U - L, 60);
  const float k = 128.0f / (U - L);
  cv::Mat want = map.clone();
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) {
      const int v = map.at<u8>(r, c);
      want.at<u8>(r, c) = v <= L ? 64 : v >= U ? 192 : static_cast<u8>(std::trunc(64.0f + (v - L) * k));
    }
  const ImageFrame* back = ctx->pstBackDepth;
  cv::Mat got(back->iHeight, back->iWidth, CV_8UC1, back->pu8Plane[0], back->iPitch[0]);
  EXPECT_EQ(cv::countNonZero(got != want), 0);
  int L2, U2;
  bounds(want, L2, U2);
  EXPECT_EQ(ctx->iBackLow, L2);
  EXPECT_EQ(ctx->iBackHigh, U2);
  const float step = k * (256 / 31);
  EXPECT_FLOAT_EQ(ctx->fBackStep, step);
  EXPECT_EQ(ctx->iBackSpread, static_cast<int>(std::trunc(2 * step)));
  EXPECT_FLOAT_EQ(ctx->fScale, 2.0f);
  EXPECT_EQ(ctx->iBackRating, 1);
  // Taking it: the front set (the call posts the next job, which writes the
  // back set: compare with the values read before).
  const int spread = ctx->iBackSpread;
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  EXPECT_EQ(ctx->iFrontLow, L2);
  EXPECT_EQ(ctx->iFrontHigh, U2);
  EXPECT_EQ(ctx->iFrontSpread, spread);
  EXPECT_EQ(ctx->iFrontValid, 1);
  // A flat map keeps its values (k = 1) and one level gives step 256.
  Driver::TearDown();
  Driver::SetUp();
  script.map = cv::Mat(24, 32, CV_8UC1, cv::Scalar(77));
  script.dispMax = script.dispMin = 5;
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  Settle();
  EXPECT_EQ(ctx->pstBackDepth->pu8Plane[0][0], 77);
  EXPECT_EQ(ctx->iBackLow, 77);
  EXPECT_EQ(ctx->iBackHigh, 77);
  EXPECT_FLOAT_EQ(ctx->fBackStep, 256.0f);
  EXPECT_EQ(ctx->iBackSpread, 512);
}

TEST_F(Driver, ResizeTableOnlyWhenTheMapIsNotAQuarterOfTheFrame) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  // 16 x 12 is half of the 32 x 24 half size: the 2x enlargement, no table.
  script.map = cv::Mat(12, 16, CV_8UC1, cv::Scalar(50));
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  Settle();
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  EXPECT_EQ(ctx->stResizeTable.piWords, nullptr);
  Driver::TearDown();
  Driver::SetUp();
  script.map = cv::Mat(12, 17, CV_8UC1, cv::Scalar(50));
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  Settle();
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  EXPECT_NE(ctx->stResizeTable.piWords, nullptr);
  EXPECT_EQ(ctx->stResizeTable.iSrcW, 17);
  EXPECT_EQ(ctx->stResizeTable.iDstW, 32);
}

// ---- arguments, limits and set-up ----

TEST_F(Driver, FramesUnlikeTheFirstOrTheOutputAnswerTwo) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  VideoFrameParams p{-1, -1, 0, 1};
  EXPECT_EQ(VideoRefocus_ProcessFrame(nullptr, &m.f, &a.f, &o.f, &p), VL_BAD_ARG);
  EXPECT_EQ(VideoRefocus_ProcessFrame(ctx, nullptr, &a.f, &o.f, &p), VL_BAD_ARG);
  EXPECT_EQ(VideoRefocus_ProcessFrame(ctx, &m.f, &a.f, &o.f, nullptr), VL_BAD_ARG);
  EXPECT_EQ(VideoRefocus_ProcessFrame(ctx, &m.f, &a.f, nullptr, &p), VL_BAD_ARG);
  Frame small(W - 2, H, 4), nv12(W, H, 4, PIXFMT_NV12);
  EXPECT_EQ(Call(m, &a, small), VL_BAD_ARG);
  EXPECT_EQ(Call(m, &a, nv12), VL_BAD_ARG);
  Frame bgr(W, H, 4);
  bgr.f.uPixFmt = PIXFMT_BGR24;
  EXPECT_EQ(Call(bgr, &a, bgr), VL_BAD_ARG);
  EXPECT_EQ(Call(m, &bgr, o), VL_BAD_ARG);
  EXPECT_EQ(script.creates, 0);
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  Settle();
  Frame m2(W + 2, H, 5), o2(W + 2, H, 6), a2(W, H + 2, 7), n12(W, H, 8, PIXFMT_NV12);
  EXPECT_EQ(Call(m2, &a, o2), VL_BAD_ARG);
  EXPECT_EQ(Call(m, &a2, o), VL_BAD_ARG);
  EXPECT_EQ(Call(n12, &a, n12), VL_BAD_ARG);
  EXPECT_EQ(Call(m, &a, o), VL_OK);
}

// A pitch shorter than the row a copy or render touches would run each row
// into the next and the last one past its plane: such a frame is refused as
// main, aux or output, before anything is made, and a pitch of exactly the row
// is taken. Rows: the width for luma, its whole pairs for interleaved chroma
// (an odd width's last column has no pair), half of it for a planar plane.
TEST_F(Driver, PitchesShorterThanARowAreRefused) {
  struct Case {
    u32 fmt;
    int w, plane, pitch;
    bool ok;
  };
  const Case cases[] = {
      {PIXFMT_NV21, W, 0, W - 1, false},         {PIXFMT_NV21, W, 0, W, true},
      {PIXFMT_NV21, W, 1, W - 1, false},         {PIXFMT_NV21, W, 1, W, true},
      {PIXFMT_NV12, W, 1, W - 1, false},         {PIXFMT_NV21, W, 0, -W, false},
      {PIXFMT_NV21, W - 1, 1, W - 3, false},     {PIXFMT_NV21, W - 1, 1, W - 2, true},
      {PIXFMT_YV12, W, 1, W / 2 - 1, false},     {PIXFMT_YV12, W, 2, W / 2 - 1, false},
      {PIXFMT_YV12, W, 1, W / 2, true},
  };
  for (const Case& k : cases) {
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE(::testing::Message() << "format " << std::hex << k.fmt << std::dec << " width " << k.w
                                        << " plane " << k.plane << " pitch " << k.pitch << " frame " << which);
      VideoRefocus_Uninit(&ctx);
      ASSERT_EQ(VideoRefocus_Init(0, &ctx), VL_OK);
      ctx->pstDepthOps = &kScripted;
      const CalibRecord30 calib{};
      ASSERT_EQ(VideoRefocus_SetCaliData(ctx, &calib, sizeof calib), VL_OK);
      script.Restart();
      // Every plane exactly its pitch times its rows, so that a row running
      // past its plane is seen by the sanitizers.
      std::vector<u8> pl[3][3];
      ImageFrame f[3];
      for (int i = 0; i < 3; ++i) {
        f[i] = ImageFrame{};
        f[i].uPixFmt = k.fmt;
        f[i].iWidth = k.w;
        f[i].iHeight = H;
        const int planes = k.fmt == PIXFMT_YV12 ? 3 : 2;
        for (int q = 0; q < planes; ++q) {
          int pitch = q == 0 ? k.w : k.fmt == PIXFMT_YV12 ? k.w / 2 : 2 * (k.w / 2);
          if (i == which && q == k.plane) pitch = k.pitch;
          const int rows = q == 0 ? H : H / 2;
          pl[i][q].assign(static_cast<size_t>(std::abs(pitch)) * rows, static_cast<u8>(40 + i));
          f[i].pu8Plane[q] = pl[i][q].data();
          f[i].iPitch[q] = pitch;
        }
      }
      VideoFrameParams p{-1, -1, 0, 1};
      const int r = VideoRefocus_ProcessFrame(ctx, &f[0], &f[1], &f[2], &p);
      if (k.ok) {
        EXPECT_EQ(r, VL_OK);
      } else {
        EXPECT_EQ(r, VL_BAD_ARG);
        EXPECT_EQ(script.creates, 0);
        EXPECT_EQ(std::count(pl[2][0].begin(), pl[2][0].end(), 42), static_cast<long>(pl[2][0].size()));
      }
      Settle();
    }
  }
}

TEST_F(Driver, MainSizeLimitsAndEngineFailures) {
  struct Row {
    int w, h, want;
  };
  const Row rows[] = {{8, 16, VL_UNSUPPORTED}, {9, 16, VL_OK}, {16, 8, VL_UNSUPPORTED}, {16, 9, VL_OK},
                      {16001, 10, VL_UNSUPPORTED}, {16000, 10, VL_OK}};
  for (const Row& r : rows) {
    Driver::TearDown();
    Driver::SetUp();
    Frame m(r.w, r.h, 1), a(r.w, r.h, 2), o(r.w, r.h, 3);
    EXPECT_EQ(Call(m, &a, o), r.want) << r.w << "x" << r.h;
    EXPECT_EQ(script.creates, r.want == VL_OK ? 1 : 0);
  }
  // An engine that cannot be made: 4 with a calibration, 5 without.
  Driver::TearDown();
  Driver::SetUp();
  script.createFails = true;
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  EXPECT_EQ(Call(m, &a, o), VL_NO_MEMORY);
  VideoRefocus_Uninit(&ctx);
  ASSERT_EQ(VideoRefocus_Init(0, &ctx), VL_OK);
  ctx->pstDepthOps = &kScripted;
  EXPECT_EQ(Call(m, &a, o), VL_MISSING_INPUT);
}

TEST_F(Driver, FailedSetUpAllocationsAnswerFourUntilTheNextCallCompletesThem) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  for (long nth = 1; nth <= 12; ++nth) {
    Driver::TearDown();
    Driver::SetUp();
    MMemTest_FailAllocation(nth, 0);
    const int r = Call(m, &a, o);
    MMemTest_FailAllocation(0, 0);
    if (r == VL_OK) break;  // past the last allocation
    EXPECT_EQ(r, VL_NO_MEMORY) << nth;
    EXPECT_EQ(ctx->iSetupDone, 0);
    Settle();
    EXPECT_EQ(Call(m, &a, o), VL_OK) << nth;  // completed, its own frame out
    EXPECT_TRUE(o.SameAs(m)) << nth;
    EXPECT_EQ(ctx->iSetupDone, 1);
    EXPECT_EQ(script.creates, 1);
  }
}

TEST_F(Driver, ThreePlaneFramesGiveTheTwoPlaneResult) {
  // 0x605 main and aux: the job images are 0x802 with V first.
  cv::Mat y = vltest::RandomMat(H, W, CV_8UC1, 1);
  cv::Mat v = vltest::RandomMat(H / 2, W / 2, CV_8UC1, 2), u = vltest::RandomMat(H / 2, W / 2, CV_8UC1, 3);
  ImageFrame yv{};
  yv.uPixFmt = PIXFMT_YV12;
  yv.iWidth = W;
  yv.iHeight = H;
  yv.pu8Plane[0] = y.data;
  yv.pu8Plane[1] = v.data;
  yv.pu8Plane[2] = u.data;
  yv.iPitch[0] = W;
  yv.iPitch[1] = yv.iPitch[2] = W / 2;
  cv::Mat oy(H, W, CV_8UC1), ov(H / 2, W / 2, CV_8UC1), ou(H / 2, W / 2, CV_8UC1);
  ImageFrame out = yv;
  out.pu8Plane[0] = oy.data;
  out.pu8Plane[1] = ov.data;
  out.pu8Plane[2] = ou.data;
  VideoFrameParams p{-1, -1, 0, 1};
  ASSERT_EQ(VideoRefocus_ProcessFrame(ctx, &yv, &yv, &out, &p), VL_OK);
  EXPECT_EQ(ctx->pstJobMain->uPixFmt, (u32)PIXFMT_NV21);
  Settle();
  const u8* c = ctx->pstJobAux->pu8Plane[1];
  EXPECT_EQ(c[0], v.at<u8>(0, 0));
  EXPECT_EQ(c[1], u.at<u8>(0, 0));
  EXPECT_EQ(c[2 * (W / 2) - 1], u.at<u8>(0, W / 2 - 1));
  EXPECT_EQ(cv::countNonZero(oy != y) + cv::countNonZero(ov != v) + cv::countNonZero(ou != u), 0);
}

// The same frames as 0x605 and as 0x802 render to the same pixels: luma
// equal, the chroma planes equal to the de-interleaved pairs; with chroma
// constant over 2 x 2 blocks and with chroma that varies at every sample
// (the halving of both layouts takes the same 2 x 2 means).
TEST_F(Driver, ThreePlaneOutputMatchesTheTwoPlaneOne) {
  for (const bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "2 x 2 chroma blocks" : "chroma varying at every sample");
    ThreePlaneAgainstTwoPlane(blocks);
    Driver::TearDown();
    Driver::SetUp();
  }
}

void Driver::ThreePlaneAgainstTwoPlane(bool blocks) {
  std::vector<Frame> nv;
  for (int i = 0; i < 3; ++i) {
    nv.emplace_back(W, H, 40 + i);
    if (blocks)
      cv::resize(vltest::RandomMat(H / 4, W / 4, CV_8UC2, 60 + i), nv.back().uv, cv::Size(W / 2, H / 2), 0, 0,
                 cv::INTER_NEAREST);
    else
      nv.back().uv = vltest::RandomMat(H / 2, W / 2, CV_8UC2, 60 + i);
    nv.back().f = vltest::TwoPlaneFrame(nv.back().y, nv.back().uv);
  }
  Frame a(W, H, 2);
  struct Yv {
    cv::Mat y, v, u;
    ImageFrame f{};
    explicit Yv(const Frame& n) {
      y = n.y.clone();
      std::vector<cv::Mat> ch;
      cv::split(n.uv, ch);
      v = ch[0].clone();  // 0x802 puts V first
      u = ch[1].clone();
      f.uPixFmt = PIXFMT_YV12;
      f.iWidth = y.cols;
      f.iHeight = y.rows;
      f.pu8Plane[0] = y.data;
      f.pu8Plane[1] = v.data;
      f.pu8Plane[2] = u.data;
      f.iPitch[0] = static_cast<i32>(y.step[0]);
      f.iPitch[1] = static_cast<i32>(v.step[0]);
      f.iPitch[2] = static_cast<i32>(u.step[0]);
    }
  };
  std::vector<Frame> outNv;
  for (int i = 0; i < 3; ++i) {
    outNv.emplace_back(W, H, 90);
    ASSERT_EQ(Call(nv[i], &a, outNv.back(), 1, 100, 10, 10), VL_OK);
    Settle();
  }
  Driver::TearDown();
  Driver::SetUp();
  Frame zero(W, H, 90);
  for (int i = 0; i < 3; ++i) {
    Yv in(nv[i]), out(zero);
    Yv aux(a);
    VideoFrameParams p{10, 10, 100, 1};
    ASSERT_EQ(VideoRefocus_ProcessFrame(ctx, &in.f, &aux.f, &out.f, &p), VL_OK);
    Settle();
    std::vector<cv::Mat> ch;
    cv::split(outNv[i].uv, ch);
    EXPECT_EQ(cv::countNonZero(out.y != outNv[i].y), 0) << i;
    EXPECT_EQ(cv::countNonZero(out.v != ch[0]), 0) << i;
    EXPECT_EQ(cv::countNonZero(out.u != ch[1]), 0) << i;
  }
  EXPECT_EQ(ctx->iFrontValid, 1);  // the last frames were blurred, not passed through
  EXPECT_FALSE(outNv[2].SameAs(nv[1]));
}

TEST_F(Driver, UninitWhileTheJobRunsWaitsForIt) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  Close();
  ASSERT_EQ(Call(m, &a, o), VL_OK);
  while (script.entered.load() == 0) std::this_thread::yield();
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Open();
  });
  EXPECT_EQ(VideoRefocus_Uninit(&ctx), VL_OK);
  opener.join();
  EXPECT_EQ(script.processes, 1);
  EXPECT_EQ(script.destroys, 1);
}

// ---- the real depth engine end to end ----

namespace e2e {

// Laplacian energy of the pixels under mask.
double Detail(const cv::Mat& img, const cv::Mat& mask) {
  cv::Mat lap;
  cv::Laplacian(img, lap, CV_32F);
  return cv::mean(cv::abs(lap), mask)[0];
}

TEST(DriverEndToEnd, LayeredPairKeepsTheFocusLayerAndBlursTheFarOne) {
  const vltest::StereoScene s = vltest::LayeredScene(640, 360, 2);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  const int w = 640, h = 360;
  VideoRefocusCtx* ctx = nullptr;
  ASSERT_EQ(VideoRefocus_Init(0, &ctx), VL_OK);
  const CalibRecord30 calib = vltest::FlatCalib(w, h);
  ASSERT_EQ(VideoRefocus_SetCaliData(ctx, &calib, sizeof calib), VL_OK);
  ASSERT_EQ(VideoRefocus_SetCameraInfo(ctx, 38, w, h, w, h, nullptr, 1.0f, 1.0f), VL_OK);
  ASSERT_EQ(VideoRefocus_SetOrientation(ctx, 0), VL_OK);
  vltest::NvFrame m = vltest::NvGrey(s.view1), a = vltest::NvGrey(s.view2);
  std::vector<u8> oy(static_cast<size_t>(w) * h), ouv(static_cast<size_t>(w) * h / 2);
  ImageFrame out{PIXFMT_NV21, w, h, {oy.data(), ouv.data()}, {w, w, 0, 0}};
  // Masks of the nearest layer (disparity 52, the focus) and the background
  // (12), and a focus point inside the near layer.
  cv::Mat nearMask = cv::Mat::zeros(h, w, CV_8UC1), farMask = nearMask.clone();
  cv::Point focus(-1, -1);
  for (const vltest::TrueMatch& t : s.matches) {
    const int d = static_cast<int>(std::lround(t.p1.x - t.p2.x));
    const cv::Point p(static_cast<int>(t.p1.x), static_cast<int>(t.p1.y));
    if (d == 52) nearMask.at<u8>(p) = 255;
    if (d == 12) farMask.at<u8>(p) = 255;
  }
  // The matches lie on a grid of stride 2: fill it, then keep away from the
  // layer edges, where the blend weight ramps.
  for (cv::Mat* mk : {&nearMask, &farMask}) {
    cv::dilate(*mk, *mk, cv::Mat::ones(3, 3, CV_8UC1));
    cv::erode(*mk, *mk, cv::Mat::ones(25, 25, CV_8UC1));
  }
  ASSERT_GT(cv::countNonZero(nearMask), 200);
  ASSERT_GT(cv::countNonZero(farMask), 200);
  cv::Mat nz;
  cv::findNonZero(nearMask, nz);
  focus = nz.at<cv::Point>(static_cast<int>(nz.total() / 2));
  int last = -1;
  for (int i = 0; i < 4; ++i) {
    VideoFrameParams p{focus.x, focus.y, 100, 1};
    last = VideoRefocus_ProcessFrame(ctx, &m.frame, &a.frame, &out, &p);
    ASSERT_TRUE(last == VL_OK || last == VIDEO_FLAT_FACES || last == VIDEO_NO_DEPTH_SPREAD) << i << ": " << last;
    if (ctx->iJobId >= 0) WorkerPool_Wait(ctx->pstDepthPool, ctx->iJobId), ctx->iJobId = -1;
  }
  EXPECT_EQ(last, VL_OK);
  EXPECT_EQ(ctx->iFrontValid, 1);
  const cv::Mat in(h, w, CV_8UC1, m.luma.data(), static_cast<size_t>(m.frame.iPitch[0]));
  const cv::Mat got(h, w, CV_8UC1, oy.data(), static_cast<size_t>(w));
  cv::Mat diff;
  cv::absdiff(in, got, diff);
  const double nearDiff = cv::mean(diff, nearMask)[0];
  const double farRatio = Detail(got, farMask) / Detail(in, farMask);
  std::printf("near layer mean |difference| %.2f, far layer detail ratio %.3f\n", nearDiff, farRatio);
  EXPECT_LT(nearDiff, 1.5);
  EXPECT_LT(farRatio, 0.25);
  // The front depth map against the true disparities: nearer is lower in
  // orientation 0, so the rank correlation with the disparity is negative.
  const ImageFrame* d = ctx->pstFrontDepth;
  std::vector<double> level, disp;
  for (const vltest::TrueMatch& t : s.matches) {
    const int x = std::min(static_cast<int>(t.p1.x / ctx->fScale + 0.5f), d->iWidth - 1);
    const int y = std::min(static_cast<int>(t.p1.y / ctx->fScale + 0.5f), d->iHeight - 1);
    level.push_back(d->pu8Plane[0][static_cast<size_t>(y) * d->iPitch[0] + x]);
    disp.push_back(t.p1.x - t.p2.x);
  }
  const double rho = vltest::Pearson(vltest::MidRanks(level), vltest::MidRanks(disp));
  std::printf("rank correlation with the truth %.3f\n", rho);
  EXPECT_LT(rho, -0.7);
  EXPECT_EQ(VideoRefocus_Uninit(&ctx), VL_OK);
}

}  // namespace e2e

}  // namespace
