// Values a careless caller hands the still exports: distortion coefficients
// and fields of view the engine's arithmetic cannot hold, a size query
// before there is a map, region rectangles of a disparity record far outside
// its map, and exceptions from inside an export.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/disparity_blob.h"
#include "api/export_guard.h"
#include "api/still_api.h"
#include "support/fixtures.h"
#include "support/still_calib.h"
#include "support/still_frames.h"

namespace {

struct Handle {
  void* h = nullptr;
  explicit Handle(i32 mode = 1) { EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
  RefocusEngineCtx* e() const { return c()->job->engine; }
};

void Calibrate(void* h) {
  std::vector<u8> blob = vltest::RectifiedPairContainer();
  DataBlob d{blob.data(), static_cast<u32>(blob.size())};
  ASSERT_EQ(QTX_VLIM_SetCaliData_W(h, &d), VL_OK);
  const i32 info[4] = {320, 240, 320, 240};
  ASSERT_EQ(QTX_VLIM_SetCameraImageInfo_W(h, info), VL_OK);
}

}  // namespace

// A coefficient is a distortion in percent of the radius: finite and within
// 100 either way is taken, anything else refused with the stored
// coefficients and the flag as they were, in either camera and any entry.
TEST(CarelessValues, DistortionCoefficientsTheMapsCannotHold) {
  const f32 refused[] = {NAN, INFINITY, -INFINITY, 1e30f, 1.85e37f, -1.85e37f, 100.001f, -100.001f, FLT_MAX};
  const f32 taken[] = {100.0f, -100.0f, 0.0f, 37.5f, -99.99f};
  Handle a;
  f32 good[11];
  for (int i = 0; i < 11; ++i) good[i] = 0.5f * i;
  ASSERT_EQ(QTX_VLIM_SetDistortionCoef_W(a.h, good, good), VL_OK);
  for (f32 v : refused)
    for (int cam = 0; cam < 2; ++cam)
      for (int at : {0, 8, 10}) {
        SCOPED_TRACE(testing::Message() << v << " camera " << cam << " entry " << at);
        f32 main[11], aux[11];
        std::memcpy(main, good, sizeof(main));
        std::memcpy(aux, good, sizeof(aux));
        (cam == 0 ? main : aux)[at] = v;
        a.e()->distortionSet = 0;
        EXPECT_EQ(QTX_VLIM_SetDistortionCoef_W(a.h, main, aux), VL_BAD_ARG);
        EXPECT_EQ(a.e()->distortionSet, 0u);
        EXPECT_EQ(0, std::memcmp(a.e()->distortionMain->afPct, good, 44));
        EXPECT_EQ(0, std::memcmp(a.e()->distortionAux->afPct, good, 44));
      }
  for (f32 v : taken) {
    SCOPED_TRACE(v);
    f32 main[11];
    std::memcpy(main, good, sizeof(main));
    main[10] = v;
    EXPECT_EQ(QTX_VLIM_SetDistortionCoef_W(a.h, main, good), VL_OK);
    EXPECT_EQ(a.e()->distortionMain->afPct[10], v);
    EXPECT_EQ(a.e()->distortionSet, 1u);
  }
}

// Fields of view from 1 degree up to (not including) a half turn reach the
// matching; others are refused as not-a-number is, through the exit path
// (a flat map of the working size).
TEST(CarelessValues, FieldsOfViewTheFocalLengthCannotHold) {
  cv::Mat left, right, truth;
  vltest::SyntheticLayers(128, 96, 3, 6, 10, &left, &right, &truth);
  const vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);
  Handle a;
  Calibrate(a.h);
  const f32 refused[] = {NAN, INFINITY, -INFINITY, FLT_MAX, 1e-30f, 0.0f, -60.0f, 0.999f, 180.0f, 181.0f};
  for (f32 fov : refused) {
    SCOPED_TRACE(fov);
    FaceRequest r{0, fov, nullptr, nullptr, 0};
    EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &r), VL_BAD_ARG);
    EXPECT_EQ(a.e()->disparityReady, 1u);
    EXPECT_EQ(cv::countNonZero(*a.e()->work[REFOCUS_SLOT_MAP]), 0);
  }
  for (f32 fov : {1.0f, 60.0f, 179.9f}) {
    SCOPED_TRACE(fov);
    FaceRequest r{0, fov, nullptr, nullptr, 0};
    EXPECT_NE(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &r), VL_BAD_ARG);
  }
}

// The size query answers 0 bytes until the engine holds a map, and the data
// export has nothing to write then; a map made, the blob has its size; a
// reset drops the map again.
TEST(CarelessValues, NoDisparityBlobBeforeThereIsAMap) {
  Handle a;
  Calibrate(a.h);
  i32 size = -1;
  ASSERT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, &size), VL_OK);
  EXPECT_EQ(size, 0);
  std::vector<u8> blob(70000, 0xAB);
  EXPECT_EQ(QTX_VLIM_GetDisparityData_W(a.h, blob.data()), VL_BAD_ARG);
  EXPECT_EQ(blob[0], 0xAB);
  cv::Mat left, right, truth;
  vltest::SyntheticLayers(128, 96, 3, 6, 10, &left, &right, &truth);
  const vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);
  FaceRequest r{0, 60.0f, nullptr, nullptr, 0};
  QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &r);
  ASSERT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, &size), VL_OK);
  const cv::Mat& map = *a.e()->work[REFOCUS_SLOT_MAP];
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(size, DisparityBlob_SizeFor(28 + 20 * a.e()->regionCount + static_cast<i32>(map.total())));
  ASSERT_EQ(QTX_VLIM_Reset_W(a.h), VL_OK);
  ASSERT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, &size), VL_OK);
  EXPECT_EQ(size, 0);
}

// Region rectangles of a handed-in record are held inside its map when it
// is loaded, so the render's face-region arithmetic never leaves the map's
// range (the sanitizer build checks it); every render answers.
TEST(CarelessValues, RecordRectanglesHeldInsideTheMap) {
  const int w = 40, h = 30;
  const IntRect rects[] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                           {INT_MAX - 5, -7, INT_MIN + 3, 100000},
                           {10, 8, 25, 20},
                           {-3, 31, 41, -1}};
  const i32 n = 4;
  std::vector<u8> rec(28 + 20 * n + w * h);
  u32 head[5] = {0xFFFF0001u, static_cast<u32>(w), static_cast<u32>(h), static_cast<u32>(w), static_cast<u32>(n)};
  std::memcpy(rec.data(), head, sizeof(head));
  for (i32 i = 0; i < n; ++i) {
    const u32 code = static_cast<u32>(1 + i % 4);
    std::memcpy(rec.data() + 20 + 20 * i, &code, 4);
    std::memcpy(rec.data() + 24 + 20 * i, &rects[i], 16);
  }
  const u32 focus[2] = {10, 20};
  std::memcpy(rec.data() + 20 + 20 * n, focus, 8);
  u8* map = rec.data() + 28 + 20 * n;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) map[y * w + x] = static_cast<u8>(x < w / 2 ? 30 + y : 220 - y);
  const cv::Mat bgr = vltest::RandomMat(120, 160, CV_8UC3, 4, 30, 220);
  vltest::NvFrame in = vltest::NvFromBgr(bgr);
  for (u32 effect : {0u, 1u}) {
    SCOPED_TRACE(effect);
    Handle a(2);
    ASSERT_EQ(QTX_VLIM_SetRefocusEffectMode_W(a.h, effect), VL_OK);
    vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
    RenderParams p{40, 30, 80};
    EXPECT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &out.frame), VL_OK);
    ASSERT_EQ(a.e()->regionCount, n);
    for (i32 i = 0; i < n; ++i) {
      const IntRect& r = a.e()->regionRect[i];
      EXPECT_TRUE(r.left >= 0 && r.left <= w && r.right >= 0 && r.right <= w) << i;
      EXPECT_TRUE(r.top >= 0 && r.top <= h && r.bottom >= 0 && r.bottom <= h) << i;
    }
    // A rectangle inside the map keeps its place.
    EXPECT_EQ(a.e()->regionRect[2].left, 10);
    EXPECT_EQ(a.e()->regionRect[2].bottom, 20);
  }
}

// The colour filter works on two-plane 4:2:0 frames: an output of another
// layout the render writes (24-bit BGR, YUYV) or refuses (I420) keeps the
// render's own picture with a filter mode set, and nothing outside its
// exact-size planes is touched.
TEST(CarelessValues, ColourFilterOnlyOnTwoPlaneFrames) {
  const int w = 64, h = 48;
  std::vector<u8> rec(28 + 16 * 12);
  const u32 head[7] = {0xFFFF0001u, 16, 12, 16, 0, 10, 20};
  std::memcpy(rec.data(), head, sizeof(head));
  for (int i = 0; i < 16 * 12; ++i) rec[28 + i] = static_cast<u8>(i % 16 < 8 ? 40 : 200);
  const vltest::NvFrame in = vltest::NvFromBgr(vltest::RandomMat(h, w, CV_8UC3, 6, 30, 220));
  const struct {
    u32 fmt;
    int planes;
    int rowBytes[3];
    int rows[3];
  } outs[] = {{PIXFMT_BGR24, 1, {3 * w}, {h}},
              {PIXFMT_YUYV, 1, {2 * w}, {h}},
              {PIXFMT_I420, 3, {w, w / 2, w / 2}, {h, h / 2, h / 2}}};
  for (const auto& o : outs) {
    SCOPED_TRACE(o.fmt);
    std::vector<u8> pictures[2];
    for (u32 mode : {0u, 3u}) {
      Handle a(2);
      ASSERT_EQ(QTX_VLIM_SetFilterMode_W(a.h, mode), VL_OK);
      std::vector<std::unique_ptr<vltest::GuardedPlane>> planes;
      ImageFrame out{};
      out.uPixFmt = o.fmt;
      out.iWidth = w;
      out.iHeight = h;
      for (int p = 0; p < o.planes; ++p) {
        planes.push_back(std::make_unique<vltest::GuardedPlane>(o.rowBytes[p], o.rows[p]));
        out.pu8Plane[p] = planes.back()->data();
        out.iPitch[p] = o.rowBytes[p];
      }
      RenderParams p{30, 20, 60};
      QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &out);
      for (const auto& pl : planes) {
        EXPECT_TRUE(pl->GuardsIntact());
        pictures[mode != 0].insert(pictures[mode != 0].end(), pl->data(), pl->data() + pl->size());
      }
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
  }
}

// The last catch: memory answers VL_NO_MEMORY, whatever else VL_BAD_ARG.
TEST(CarelessValues, NoExceptionLeavesAnExport) {
  EXPECT_EQ(ApiGuard([]() -> i32 { throw std::bad_alloc(); }), VL_NO_MEMORY);
  EXPECT_EQ(ApiGuard([]() -> i32 { CV_Error(cv::Error::StsNoMem, "no memory"); }), VL_NO_MEMORY);
  EXPECT_EQ(ApiGuard([]() -> i32 { CV_Assert(1 == 2); return 0; }), VL_BAD_ARG);
  EXPECT_EQ(ApiGuard([]() -> i32 { throw 7; }), VL_BAD_ARG);
  EXPECT_EQ(ApiGuard([]() -> i32 { return VL_UNSUPPORTED; }), VL_UNSUPPORTED);
}

namespace {

int g_engineLines = 0;
void CountLine(const char*, const char*, va_list) { ++g_engineLines; }

}  // namespace

// A pair whose working size is below 128 on its longer side or 64 on its
// shorter cannot be matched: it is refused with VL_BAD_ARG before the
// rectification or any step runs (no engine log line, no map), for the main
// frame and the auxiliary frame alike; the smallest accepted pairs, either
// way round, give a map. The working size, not the frame, decides: a
// 2048-wide frame is halved, so 128 rows keep 64 and 124 fall to 62.
TEST(CarelessValues, PairsTooSmallToMatchAreRefused) {
  struct Case {
    int mw, mh, aw, ah;
    i32 want;
  } cases[] = {
      {128, 64, 128, 64, VL_OK},         {126, 64, 126, 64, VL_BAD_ARG},   {128, 62, 128, 62, VL_BAD_ARG},
      {64, 128, 64, 128, VL_OK},         {64, 126, 64, 126, VL_BAD_ARG},   {62, 128, 62, 128, VL_BAD_ARG},
      {2048, 128, 2048, 128, VL_OK},     {2048, 124, 2048, 124, VL_BAD_ARG}, {160, 120, 128, 64, VL_OK},
      {160, 120, 128, 62, VL_BAD_ARG},   {160, 120, 126, 96, VL_BAD_ARG},  {8, 8, 8, 8, VL_BAD_ARG},
      {96, 72, 96, 72, VL_BAD_ARG},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mw << "x" << k.mh << " / " << k.aw << "x" << k.ah);
    cv::Mat left, right, truth, auxLeft, auxRight;
    vltest::SyntheticLayers(k.mw, k.mh, 1, 2, 3, &left, &right, &truth);
    if (k.aw != k.mw || k.ah != k.mh) cv::resize(right, right, cv::Size(k.aw, k.ah), 0, 0, cv::INTER_AREA);
    const vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);
    Handle a;
    std::vector<u8> blob = vltest::RectifiedPairContainer();
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    ASSERT_EQ(QTX_VLIM_SetCaliData_W(a.h, &d), VL_OK);
    g_engineLines = 0;
    ASSERT_EQ(RefocusEngine_SetLogCallback(a.e(), CountLine), VL_OK);
    FaceRequest r{0, 60.0f, nullptr, nullptr, 0};
    EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &r), k.want);
    i32 size = -1;
    ASSERT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, &size), VL_OK);
    if (k.want == VL_OK) {
      EXPECT_GT(size, 0);
    } else {
      EXPECT_EQ(g_engineLines, 0);
      EXPECT_EQ(size, 0);
      EXPECT_EQ(a.e()->disparityReady, 0u);
    }
  }
}
