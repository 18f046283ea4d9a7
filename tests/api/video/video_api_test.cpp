// The video exports: handle lifecycle and its unwinding, the setters' tables,
// every calibration blob form into the engine's record, Process's checks,
// its refresh requests and status smoothing (brute-force models of the two
// rules over long call sequences on a scripted depth engine), the fallback
// copy, the frame copy by layout and the post filter.
#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <thread>
#include <vector>

#include "api/still_api.h"
#include "api/video_api.h"
#include "calib/calib_blob.h"
#include "platform/mmem.h"
#include "support/calib_records.h"
#include "support/fixtures.h"
#include "support/video_script.h"

namespace {

using vltest::Bytes;

constexpr int W = 64, H = 48;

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

// A handle on the scripted depth engine, with a calibration and camera image
// information set.
struct Handle {
  void* h = nullptr;
  vltest::Script script;
  explicit Handle(bool ready = true) {
    vltest::g = &script;
    script.map = cv::Mat(12, 16, CV_8UC1, cv::Scalar(90));
    EXPECT_EQ(QTX_VLVD_Init_W(&h), VL_OK);
    c()->engine->pstDepthOps = &vltest::kScripted;
    if (!ready) return;
    Bytes blob = vltest::ContainerBlob(CALI_TYPE_C1, vltest::StereoCalib::Plausible().RecordD());
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    EXPECT_EQ(QTX_VLVD_SetCaliData_W(h, &d), VL_OK);
    const i32 info[4] = {W, H, W, H};
    EXPECT_EQ(QTX_VLVD_SetCameraImageInfo_W(h, info), VL_OK);
  }
  ~Handle() {
    vltest::SetGate(script, true);
    QTX_VLVD_Uninit_W(&h);
    vltest::g = nullptr;
  }
  VideoApiCtx* c() const { return static_cast<VideoApiCtx*>(h); }
  void Settle() const {
    while (!c()->engine->iJobIdle.load()) std::this_thread::yield();
  }
};

VideoParam Param(u64 modeFlag = 1, u32 level = 0) { return VideoParam{-1, -1, level, modeFlag, nullptr, nullptr, 0}; }

TEST(VideoApi, InitUnwindsEveryFailedAllocation) {
  for (long nth = 1; nth < 40; ++nth) {
    void* h = reinterpret_cast<void*>(1);
    MMemTest_FailAllocation(nth, 0);
    const i32 r = QTX_VLVD_Init_W(&h);
    MMemTest_FailAllocation(0, 0);
    if (r == VL_OK) {
      EXPECT_NE(h, nullptr);
      QTX_VLVD_Uninit_W(&h);
      EXPECT_EQ(h, nullptr);
      return;
    }
    EXPECT_EQ(r, VL_NO_MEMORY) << nth;
    EXPECT_EQ(h, nullptr) << nth;
  }
  FAIL() << "Init never succeeded";
}

TEST(VideoApi, NullHandlesAndVersion) {
  EXPECT_EQ(QTX_VLVD_Init_W(nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_Uninit_W(nullptr), VL_OK);
  void* none = nullptr;
  EXPECT_EQ(QTX_VLVD_Uninit_W(&none), VL_OK);
  EXPECT_EQ(QTX_VLVD_SetImageDegree_W(nullptr, 90), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_SetCameraImageInfo_W(nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_SetFilterMode_W(nullptr, 1), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_SetFilterIntensity_W(nullptr, 1), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_SetCaliData_W(nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_Process_W(nullptr, nullptr, nullptr, nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_GetVersion_W(), QTX_VLIM_GetVersion_W());
}

TEST(VideoApi, SettersTables) {
  Handle h(false);
  const int deg[][2] = {{90, 1}, {180, 2}, {270, 3}, {0, 0}, {45, 0}, {-90, 0}, {360, 0}};
  for (const auto& d : deg) {
    EXPECT_EQ(QTX_VLVD_SetImageDegree_W(h.h, d[0]), VL_OK);
    EXPECT_EQ(h.c()->engine->iOrientation, d[1]) << d[0];
  }
  EXPECT_EQ(QTX_VLVD_SetCameraImageInfo_W(h.h, nullptr), VL_BAD_ARG);
  const i32 info[4] = {4000, 3000, 3264, 2448};
  EXPECT_EQ(QTX_VLVD_SetCameraImageInfo_W(h.h, info), VL_OK);
  EXPECT_EQ(h.c()->refMainWidth, 4000);
  EXPECT_EQ(h.c()->refAuxHeight, 2448);
  EXPECT_EQ(QTX_VLVD_SetFilterMode_W(h.h, 12), VL_OK);
  EXPECT_EQ(h.c()->post.filterMode, 12);
  EXPECT_EQ(QTX_VLVD_SetFilterMode_W(h.h, 13), VL_BAD_ARG);
  EXPECT_EQ(h.c()->post.filterMode, 12);
  EXPECT_FLOAT_EQ(h.c()->post.filterIntensity, 0.7f);
  EXPECT_EQ(QTX_VLVD_SetFilterIntensity_W(h.h, 45), VL_OK);
  EXPECT_FLOAT_EQ(h.c()->post.filterIntensity, 0.45f);
  EXPECT_EQ(QTX_VLVD_GetDefaultParam_W(nullptr), VL_BAD_ARG);
  VideoParam p{7, 7, 7, 7, nullptr, nullptr, 3};
  EXPECT_EQ(QTX_VLVD_GetDefaultParam_W(&p), VL_OK);
  EXPECT_EQ(p.focusX, -1);
  EXPECT_EQ(p.focusY, -1);
  EXPECT_EQ(p.level, 100u);
  EXPECT_EQ(p.modeFlag, 1u);
  EXPECT_EQ(p.faceCount, 3);  // the face fields are not touched
}

// Every accepted blob form reaches the engine as a filled 30-word record.
TEST(VideoApi, EveryBlobFormReachesTheEngine) {
  const vltest::StereoCalib sc = vltest::StereoCalib::Plausible();
  struct Case {
    const char* what;
    i32 mode;
    u64 swap;
    Bytes blob;
  };
  const std::vector<float> f = sc.RecordF(32);
  const Case cases[] = {{"container", 0, 0, vltest::ContainerBlob(CALI_TYPE_C1, sc.RecordD())},
                        {"container swapped", 0, 1, vltest::ContainerBlob(CALI_TYPE_C1, sc.RecordD())},
                        {"raw 512", 0, 0, vltest::RawBlob(512, f)},
                        {"raw 512 swapped", 0, 1, vltest::RawBlob(512, f)},
                        {"raw 4112", 0, 0, vltest::RawBlob(4112, f)},
                        {"module", 1, 0, vltest::ModuleCalib().Blob()},
                        {"module swapped", 1, 1, vltest::ModuleCalib().Blob()}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Handle h(false);
    h.c()->calibMode = k.mode;
    h.c()->calibSwap = k.swap;
    Bytes blob = k.blob;
    CalibRecord30 want{};
    f32 v24[24];
    i32 size = 0;
    u64 parsed = 0;
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    ASSERT_EQ(CaliData_Parse(&d, &want, k.mode, k.swap, &parsed, v24, &size), VL_OK);
    if (size == 96) {
      // The 24 values in the engine's 30-word order, written out here.
      for (f32& x : want.afVal) x = 0.0f;
      const int at[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 22, 23, 24, 25, 26, 27, 28, 29};
      for (int i = 0; i < 24; ++i) want.afVal[at[i]] = v24[i];
    }
    EXPECT_EQ(QTX_VLVD_SetCaliData_W(h.h, &d), VL_OK);
    EXPECT_EQ(h.c()->calibParsed, 1u);
    const CalibRecord30* got = h.c()->engine->pstCalib;
    ASSERT_NE(got, nullptr);
    for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(got->afVal[i], want.afVal[i]) << i;
    EXPECT_GT(got->afVal[22], 10.0f);  // a focal length: never a zeroed record
  }
  Handle h(false);
  Bytes shortBlob(2047, 0), longBlob(2049, 0);
  DataBlob s{shortBlob.data(), 2047}, l{longBlob.data(), 2049}, nodata{nullptr, 2048};
  Bytes good = vltest::ContainerBlob(CALI_TYPE_C1, sc.RecordD());
  DataBlob g{good.data(), 2048};
  ASSERT_EQ(QTX_VLVD_SetCaliData_W(h.h, &g), VL_OK);
  EXPECT_EQ(QTX_VLVD_SetCaliData_W(h.h, &nodata), VL_BAD_ARG);
  EXPECT_EQ(h.c()->calibParsed, 1u);
  EXPECT_EQ(QTX_VLVD_SetCaliData_W(h.h, &s), VL_UNSUPPORTED);
  EXPECT_EQ(h.c()->calibParsed, 0u);
  ASSERT_EQ(QTX_VLVD_SetCaliData_W(h.h, &g), VL_OK);
  EXPECT_EQ(QTX_VLVD_SetCaliData_W(h.h, &l), VL_UNSUPPORTED);
  EXPECT_EQ(h.c()->calibParsed, 0u);
}

TEST(VideoApi, ProcessNeedsCalibrationAndAllFourImageSizes) {
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  VideoParam p = Param();
  {
    Handle h(false);
    EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, &p), VL_MISSING_INPUT);
    EXPECT_EQ(h.script.creates, 0);
  }
  for (int zero = 0; zero < 4; ++zero) {
    Handle h;
    i32 info[4] = {W, H, W, H};
    info[zero] = 0;
    QTX_VLVD_SetCameraImageInfo_W(h.h, info);
    EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, &p), VL_MISSING_INPUT) << zero;
    info[zero] = 1;
    QTX_VLVD_SetCameraImageInfo_W(h.h, info);
    EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, &p), VL_OK) << zero;
  }
  Handle h;
  EXPECT_EQ(QTX_VLVD_Process_W(h.h, nullptr, &a.f, &o.f, &p), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, &a.f, nullptr, &p), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, nullptr), VL_BAD_ARG);
  // Without an aux frame the camera information waits: 1, nothing set up.
  EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, nullptr, &o.f, &p), VL_NO_ENGINE);
  EXPECT_EQ(h.c()->setupState, 0u);
  EXPECT_EQ(h.c()->engine->pstCameraInfo, nullptr);
  EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, &p), VL_OK);
  EXPECT_EQ(h.c()->setupState, 1u);
  ASSERT_NE(h.c()->engine->pstCameraInfo, nullptr);
  EXPECT_FLOAT_EQ(h.c()->engine->pstCameraInfo->fMainScale, 1.0f);
  EXPECT_TRUE(o.SameAs(m));
  // Once set up, a frame without aux runs (no job posted).
  h.Settle();
  EXPECT_EQ(QTX_VLVD_Process_W(h.h, &m.f, nullptr, &o.f, &p), VL_OK);
}

// The smoothing rule, modelled from its statement: a failure is reported
// once more than `limit` failures precede it in the run, 0 likewise.
TEST(VideoApi, StatusSmoothingOverRunsOfGoodAndBadFrames) {
  Handle h;
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3), bad(W + 2, H, 4);
  VideoParam p = Param(0);
  // Runs: 3 bad, 5 good, 14 bad, 12 good, 2 bad, 14 good, 13 bad.
  const int runs[][2] = {{0, 3}, {1, 5}, {0, 14}, {1, 12}, {0, 2}, {1, 14}, {0, 13}};
  std::vector<bool> good;
  for (const auto& r : runs)
    for (int i = 0; i < r[1]; ++i) good.push_back(r[0] == 1);
  int reported = 0, run = 0;
  bool last = true;
  bool first = true;
  for (size_t i = 0; i < good.size(); ++i) {
    run = (i == 0 || good[i] != last) ? 0 : run;
    if (run >= 12) reported = good[i] ? 0 : VL_BAD_ARG;
    ++run;
    last = good[i];
    // A bad frame: an output of another size (the driver answers 2).
    const i32 r = QTX_VLVD_Process_W(h.h, &m.f, first ? &a.f : nullptr, good[i] ? &o.f : &bad.f, &p);
    if (good[i]) first = false;
    ASSERT_EQ(r, reported) << "frame " << i;
  }
}

// The refresh requests: a job held inside the depth engine keeps the request
// pending in the engine, where each call's request is read and cleared.
TEST(VideoApi, RefreshRequestsFollowTheFlagRunsAndTheInterval) {
  Handle h;
  Frame m(W, H, 1), a(W, H, 2), o(W, H, 3);
  vltest::SetGate(h.script, false);
  std::set<int> requested;
  for (int n = 0; n < 95; ++n) {
    const bool flag = n < 5 || (n >= 45 && n < 48);
    VideoParam p = Param(flag ? 1 : 0);
    QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, &p);
    if (n == 0) {
      while (h.script.entered.load() == 0) std::this_thread::yield();
      EXPECT_EQ(h.script.resets, 1);  // the first frame's request reset the new engine
      requested.insert(0);
    }
    if (h.c()->engine->u64Refresh) requested.insert(n);
    h.c()->engine->u64Refresh = 0;
  }
  // Starts of flag runs (0, 45), frames 29 and 59, and 30 frames without
  // the flag since the last request (90; 89 is one short).
  EXPECT_EQ(requested, (std::set<int>{0, 29, 45, 59, 90}));
}

TEST(VideoApi, InconsistentViewsGiveTheCurrentFrameUnprocessed) {
  Handle h;
  for (int i = 0; i < 40; ++i) h.script.statuses.push_back(5);
  Frame a(W, H, 2), o(W, H, 3);
  VideoParam p = Param(1, 100);
  std::vector<i32> answers;
  for (int i = 0; i < 16; ++i) {
    Frame m(W, H, 10 + i);
    answers.push_back(QTX_VLVD_Process_W(h.h, &m.f, &a.f, &o.f, &p));
    // Reported from the 13th failing call on (the first call succeeds).
    if (i >= 13) {
      EXPECT_EQ(answers.back(), VIDEO_VIEWS_DIFFER) << i;
      EXPECT_TRUE(o.SameAs(m)) << i;
    } else {
      EXPECT_EQ(answers.back(), VL_OK) << i;
    }
    h.Settle();
  }
}

// ---- frame copy and post filter ----

TEST(VideoApi, FrameCopyByLayoutOnlyIntoAMatchingFrame) {
  // Three-plane frames with padded pitches: every plane's rows, nothing more.
  const int w = 10, hgt = 6;
  std::vector<u8> s(64 * 20, 0), d(64 * 20, 0xEE);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<u8>(i * 7 + 1);
  auto frame = [&](std::vector<u8>& b, int p0, int p1) {
    ImageFrame f{};
    f.uPixFmt = PIXFMT_YV12;
    f.iWidth = w;
    f.iHeight = hgt;
    f.pu8Plane[0] = b.data();
    f.pu8Plane[1] = b.data() + 400;
    f.pu8Plane[2] = b.data() + 800;
    f.iPitch[0] = p0;
    f.iPitch[1] = f.iPitch[2] = p1;
    return f;
  };
  ImageFrame src = frame(s, 16, 9), dst = frame(d, 12, 7);
  ASSERT_EQ(ApiImage_Copy(&src, &dst), VL_OK);
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(d[y * 12 + x], x < w ? s[y * 16 + x] : 0xEE) << y << "," << x;
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < hgt / 2; ++y)
      for (int x = 0; x < 7; ++x)
        EXPECT_EQ(dst.pu8Plane[p][y * 7 + x], x < w / 2 ? src.pu8Plane[p][y * 9 + x] : 0xEE) << p;
  EXPECT_EQ(d[400 + 7 * 3], 0xEE);  // no chroma row past height / 2
  ImageFrame other = dst;
  other.uPixFmt = PIXFMT_I420;
  EXPECT_EQ(ApiImage_Copy(&src, &other), VL_BAD_ARG);
  other = dst;
  other.iWidth = w + 2;
  EXPECT_EQ(ApiImage_Copy(&src, &other), VL_BAD_ARG);
  other = dst;
  other.pu8Plane[2] = nullptr;
  EXPECT_EQ(ApiImage_Copy(&src, &other), VL_BAD_ARG);
  other = src;
  other.uPixFmt = PIXFMT_BGR24;
  EXPECT_EQ(ApiImage_Copy(&other, &other), VL_UNSUPPORTED);
  EXPECT_EQ(ApiImage_Copy(nullptr, &dst), VL_BAD_ARG);
}

TEST(VideoApi, PostFilterRunsOnTwoPlaneOutputsOnly) {
  Handle h;
  cv::Mat wm(24, 32, CV_8UC1, cv::Scalar(200));
  ImageFrame src = vltest::GreyFrame(wm);
  Frame o(W, H, 3), before = o;
  before.y = o.y.clone();
  before.uv = o.uv.clone();
  VideoParam p = Param();
  EXPECT_EQ(VideoPostFilter_Apply(&h.c()->post, &src, &o.f, &p), VL_NO_ENGINE);  // mode 0: nothing
  EXPECT_EQ(h.c()->post.colorFilter, nullptr);
  EXPECT_TRUE(o.SameAs(before));
  h.c()->post.filterMode = 5;
  EXPECT_EQ(VideoPostFilter_Apply(&h.c()->post, &src, &o.f, &p), VL_NO_ENGINE);
  ASSERT_NE(h.c()->post.colorFilter, nullptr);
  EXPECT_FALSE(o.SameAs(before));
  EXPECT_EQ(h.c()->post.maskCopy.iWidth, 32);
  EXPECT_EQ(h.c()->post.maskCopy.pu8Plane[0][0], 200);
  EXPECT_EQ(h.c()->post.appliedFilterMode, 5);
  // A three-plane output is left alone.
  cv::Mat y = vltest::RandomMat(H, W, CV_8UC1, 5), v(H / 2, W / 2, CV_8UC1, cv::Scalar(1)),
          u(H / 2, W / 2, CV_8UC1, cv::Scalar(2));
  cv::Mat y0 = y.clone();
  ImageFrame yv{};
  yv.uPixFmt = PIXFMT_YV12;
  yv.iWidth = W;
  yv.iHeight = H;
  yv.pu8Plane[0] = y.data;
  yv.pu8Plane[1] = v.data;
  yv.pu8Plane[2] = u.data;
  yv.iPitch[0] = W;
  yv.iPitch[1] = yv.iPitch[2] = W / 2;
  EXPECT_EQ(VideoPostFilter_Apply(&h.c()->post, &src, &yv, &p), VL_NO_ENGINE);
  EXPECT_EQ(cv::countNonZero(y != y0), 0);
  // So is a two-plane output whose chroma pitch is one byte short of its
  // pairs (its planes exactly pitch x rows); a pitch of exactly the pairs is
  // filtered.
  for (const int pitch : {W - 1, W}) {
    std::vector<u8> ly(static_cast<size_t>(W) * H, 90), lc(static_cast<size_t>(pitch) * (H / 2), 100);
    ImageFrame nv{};
    nv.uPixFmt = PIXFMT_NV21;
    nv.iWidth = W;
    nv.iHeight = H;
    nv.pu8Plane[0] = ly.data();
    nv.pu8Plane[1] = lc.data();
    nv.iPitch[0] = W;
    nv.iPitch[1] = pitch;
    EXPECT_EQ(VideoPostFilter_Apply(&h.c()->post, &src, &nv, &p), VL_NO_ENGINE);
    EXPECT_EQ(std::count(ly.begin(), ly.end(), 90) == static_cast<long>(ly.size()), pitch < W) << pitch;
  }
}

}  // namespace
