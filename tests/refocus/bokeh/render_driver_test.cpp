// The engine's render driver: the focus median, the level rule, the record
// loader, the pass-through exits, the log lines of the render paths, whole
// renders that keep the focus plane and blur the far plane, and the filter
// mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "refocus/kernels/imgop_percentile.h"
#include "refocus/kernels/imgop_smooth.h"
#include "refocus/refocus_engine.h"
#include "refocus/refocus_render.h"
#include "support/fixtures.h"
#include "support/still_frames.h"

namespace {

using vltest::RefocusTranscript;

void Put32(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

// A record with the header word: regions, focus pair, map rows at rowBytes.
std::vector<u8> Record(const cv::Mat& map, i32 b = 10, i32 a = 20, u32 regions = 0, u32 rowBytes = 0) {
  if (!rowBytes) rowBytes = static_cast<u32>(map.cols);
  std::vector<u8> r(28 + 20 * regions + static_cast<size_t>(rowBytes) * map.rows, 0);
  Put32(r, 0, 0xFFFF0001u);
  Put32(r, 4, static_cast<u32>(map.cols));
  Put32(r, 8, static_cast<u32>(map.rows));
  Put32(r, 12, rowBytes);
  Put32(r, 16, regions);
  for (u32 i = 0; i < regions; ++i) {
    Put32(r, 20 + 20 * i, i + 1);
    const IntRect rect{static_cast<i32>(i), 2, 10, 12};
    std::memcpy(r.data() + 24 + 20 * i, &rect, 16);
  }
  Put32(r, 20 + 20 * regions, static_cast<u32>(b));
  Put32(r, 24 + 20 * regions, static_cast<u32>(a));
  for (int y = 0; y < map.rows; ++y)
    std::memcpy(r.data() + 28 + 20 * regions + static_cast<size_t>(y) * rowBytes, map.ptr(y), map.cols);
  return r;
}

// A near block (value 60: the map holds 255 at the far end) on a far ramp.
cv::Mat LayeredMap(int rows, int cols) {
  cv::Mat d(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) d.at<u8>(y, x) = static_cast<u8>(180 + (60 * x) / std::max(cols - 1, 1));
  cv::rectangle(d, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 2), cv::Scalar(60), cv::FILLED);
  return d;
}

cv::Mat Texture(int rows, int cols) {
  cv::Mat bgr = vltest::RandomMat(rows, cols, CV_8UC3, 31, 30, 230);
  cv::GaussianBlur(bgr, bgr, cv::Size(3, 3), 0.8);
  return bgr;
}

struct Engine {
  RefocusEngineCtx* e = nullptr;
  explicit Engine(i32 mode = 2) {
    EXPECT_EQ(RefocusEngine_Create(&e, mode), VL_OK);
    RefocusEngine_SetLogCallback(e, RefocusTranscript::Sink);
  }
  ~Engine() {
    RefocusEngine_SetLogCallback(e, nullptr);
    RefocusEngine_Destroy(&e);
  }
};

double HighFrequency(const cv::Mat& y, const cv::Rect& r) {
  cv::Mat lap;
  cv::Laplacian(y(r), lap, CV_32F);
  return cv::mean(cv::abs(lap))[0];
}

}  // namespace

TEST(RefocusRender, FocusMedianAgainstSortedWindows) {
  const cv::Mat m = vltest::RandomMat(7, 9, CV_8UC1, 3);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      std::vector<int> v;
      for (int j = std::max(y - 2, 0); j <= std::min(y + 2, m.rows - 1); ++j)
        for (int i = std::max(x - 2, 0); i <= std::min(x + 2, m.cols - 1); ++i) v.push_back(m.at<u8>(j, i));
      std::sort(v.begin(), v.end());
      const size_t n = v.size();
      const u32 want = n % 2 ? v[n / 2] : static_cast<u32>((v[n / 2 - 1] + v[n / 2] + 1) >> 1);  // rounding up
      ASSERT_EQ(RefocusRender_FocusMedian(&m, x, y), want) << x << "," << y << " of " << n;
    }
}

TEST(RefocusRender, LevelRule) {
  Engine a;
  RefocusEngineCtx* e = a.e;
  e->focusPair[0] = 10;
  e->focusPair[1] = 20;
  i32 level = 0;
  f32 ratio = 0;
  RefocusRender_Level(e, 50, 40, 200, 120, &level, &ratio);
  EXPECT_NEAR(e->scaleBase, 0.857f, 0.001f);
  EXPECT_EQ(level, 43);
  EXPECT_FLOAT_EQ(ratio, 1.0f);
  EXPECT_EQ(RefocusRender_Radius(level), 15);
  EXPECT_EQ(RefocusRender_Radius(0), 3);
  e->focusPair[0] = e->focusPair[1] = 0;
  RefocusRender_Level(e, 150, 40, 200, 120, &level, &ratio);
  EXPECT_EQ(level, 100);
  RefocusRender_Level(e, -3, 40, 200, 120, &level, &ratio);
  EXPECT_EQ(level, 0);
}

TEST(RefocusRender, LoaderTable) {
  Engine a;
  const cv::Mat map = vltest::RandomMat(6, 10, CV_8UC1, 4);
  cv::Mat out;
  std::vector<u8> good = Record(map, 3, 4, 2, 12);  // rows 2 bytes longer than the map
  ASSERT_EQ(RefocusEngine_LoadDisparityRecord(a.e, good.data(), static_cast<i32>(good.size()), &out), VL_OK);
  EXPECT_EQ(cv::norm(out, map, cv::NORM_INF), 0.0);
  EXPECT_EQ(a.e->regionCount, 2);
  EXPECT_EQ(a.e->regionValue[1], 2);
  EXPECT_EQ(a.e->regionRect[1].left, 1);
  EXPECT_EQ(a.e->focusPair[0], 3);
  EXPECT_EQ(a.e->focusPair[1], 4);
  double lo, hi;
  cv::minMaxIdx(map, &lo, &hi);
  EXPECT_EQ(a.e->mapMinLevel, lo);
  EXPECT_EQ(a.e->mapMaxLevel, hi);
  EXPECT_EQ(a.e->disparityReady, 1u);

  // No header word: the first word is the width, whatever its low bits.
  const cv::Mat wide = vltest::RandomMat(2, 0x13, CV_8UC1, 5);
  std::vector<u8> plain(16 + wide.total());
  Put32(plain, 0, 0x13);
  Put32(plain, 4, 2);
  Put32(plain, 8, 0x13);
  Put32(plain, 12, 0);
  std::memcpy(plain.data() + 16, wide.data, wide.total());
  a.e->focusPair[0] = 77;
  ASSERT_EQ(RefocusEngine_LoadDisparityRecord(a.e, plain.data(), static_cast<i32>(plain.size()), &out), VL_OK);
  EXPECT_EQ(cv::norm(out, wide, cv::NORM_INF), 0.0);
  EXPECT_EQ(a.e->focusPair[0], 77);

  // Header 0xFFFF0003: focus pair and an auxiliary block before the map.
  const cv::Mat aux = vltest::RandomMat(3, 5, CV_8UC1, 6);
  std::vector<u8> full(4 + 12 + 12 + 4 + 8 + 16 + 3 * 8 + map.total());
  Put32(full, 0, 0xFFFF0003u);
  Put32(full, 4, 10);
  Put32(full, 8, 6);
  Put32(full, 12, 10);
  Put32(full, 16, 5);
  Put32(full, 20, 3);
  Put32(full, 24, 8);
  Put32(full, 28, 0);
  Put32(full, 32, 9);
  Put32(full, 36, 8);
  const IntRect ar{1, 2, 3, 4};
  std::memcpy(full.data() + 40, &ar, 16);
  for (int y = 0; y < 3; ++y) std::memcpy(full.data() + 56 + 8 * y, aux.ptr(y), 5);
  std::memcpy(full.data() + 80, map.data, map.total());
  ASSERT_EQ(RefocusEngine_LoadDisparityRecord(a.e, full.data(), static_cast<i32>(full.size()), &out), VL_OK);
  EXPECT_EQ(cv::norm(out, map, cv::NORM_INF), 0.0);
  EXPECT_EQ(a.e->focusPair[0], 9);
  EXPECT_EQ(a.e->auxRect.bottom, 4);
  EXPECT_EQ(cv::norm(*a.e->work[REFOCUS_SLOT_AUX_PLANE], aux, cv::NORM_INF), 0.0);

  struct Bad {
    const char* what;
    size_t at;
    u32 value;
    i32 trim;
  };
  const Bad bad[] = {{"one byte short", 0, 0xFFFF0001u, 1},
                     {"17 regions", 16, 17, 0},
                     {"row wider than its bytes", 4, 13, 0},
                     {"sizes that wrap in 32 bits", 8, 0x40000000u, 0},
                     {"shorter than its fields", 0, 0xFFFF0001u, static_cast<i32>(good.size()) - 12}};
  {
    // Seventeen regions in a record of the size they need: more than the
    // engine's 16, refused before anything is written.
    std::vector<u8> many = Record(map, 3, 4, 17);
    a.e->regionCount = 5;
    cv::Mat untouched(1, 1, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(RefocusEngine_LoadDisparityRecord(a.e, many.data(), static_cast<i32>(many.size()), &untouched),
              VL_MISSING_INPUT);
    EXPECT_EQ(a.e->regionCount, 5);
  }
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::vector<u8> r = good;
    Put32(r, b.at, b.value);
    if (b.at == 8) Put32(r, 12, 4);  // 4 x 2^30 = 2^32: 0 in 32-bit arithmetic
    r.resize(r.size() - static_cast<size_t>(b.trim));
    a.e->regionCount = 5;
    cv::Mat untouched(1, 1, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(RefocusEngine_LoadDisparityRecord(a.e, r.data(), static_cast<i32>(r.size()), &untouched),
              VL_MISSING_INPUT);
    EXPECT_EQ(a.e->regionCount, 5);
    EXPECT_EQ(untouched.at<u8>(0, 0), 7);
  }
}

TEST(RefocusRender, PassThroughExits) {
  Engine a;
  const cv::Mat bgr = Texture(64, 96);
  vltest::NvFrame in = vltest::NvFromBgr(bgr), out = vltest::NvFromBgr(cv::Mat::zeros(64, 96, CV_8UC3));
  RenderParams p{48, 32, 60};
  {
    // Levels within 4 of each other: a copy, no render context.
    RefocusTranscript t;
    const std::vector<u8> flat = Record(cv::Mat(16, 24, CV_8UC1, cv::Scalar(100)));
    EXPECT_EQ(RefocusEngine_Render(a.e, flat.data(), static_cast<i32>(flat.size()), &in.frame, &p, &out.frame),
              VL_OK);
    EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"DF all end \n"}));
    EXPECT_EQ(out.luma, in.luma);
    EXPECT_EQ(out.chroma, in.chroma);
    EXPECT_EQ(a.e->render, nullptr);
  }
  {
    // Blur level 0 with no focus pair: a copy as well.
    Engine b;
    RefocusTranscript t;
    const std::vector<u8> rec = Record(LayeredMap(16, 24), 0, 0);
    vltest::NvFrame o2 = vltest::NvFromBgr(cv::Mat::zeros(64, 96, CV_8UC3));
    RenderParams zero{48, 32, 0};
    EXPECT_EQ(RefocusEngine_Render(b.e, rec.data(), static_cast<i32>(rec.size()), &in.frame, &zero, &o2.frame), VL_OK);
    EXPECT_EQ(o2.luma, in.luma);
    EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"DF all end \n"}));
  }
  {
    // A record one byte short: the loader's status after a copy.
    Engine b;
    RefocusTranscript t;
    std::vector<u8> rec = Record(LayeredMap(16, 24));
    rec.pop_back();
    vltest::NvFrame o2 = vltest::NvFromBgr(cv::Mat::zeros(64, 96, CV_8UC3));
    EXPECT_EQ(RefocusEngine_Render(b.e, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &o2.frame),
              VL_MISSING_INPUT);
    EXPECT_EQ(o2.luma, in.luma);
    EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"DF all end \n"}));
  }
  // Early checks write nothing.
  Engine one(1);
  EXPECT_EQ(RefocusEngine_Render(one.e, nullptr, 0, &in.frame, &p, &out.frame), VL_MISSING_INPUT);
  EXPECT_EQ(RefocusEngine_Render(a.e, nullptr, 0, &in.frame, &p, &out.frame), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_Render(a.e, nullptr, 10, nullptr, &p, &out.frame), VL_BAD_ARG);
  // Frames without pixels are refused before anything divides by their size.
  const std::vector<u8> rec = Record(LayeredMap(16, 24));
  for (int side = 0; side < 2; ++side) {
    Engine fresh;
    ImageFrame noPixels = side ? out.frame : in.frame;
    noPixels.iWidth = 0;
    EXPECT_EQ(RefocusEngine_Render(fresh.e, rec.data(), static_cast<i32>(rec.size()), side ? &in.frame : &noPixels,
                                   &p, side ? &noPixels : &out.frame),
              VL_BAD_ARG);
  }
}

TEST(RefocusRender, PassThroughFormatPairs) {
  Engine a;
  cv::Mat bgr = Texture(16, 20);
  ImageFrame in{};
  in.uPixFmt = PIXFMT_BGR24;
  in.iWidth = 20;
  in.iHeight = 16;
  in.pu8Plane[0] = bgr.data;
  in.iPitch[0] = static_cast<i32>(bgr.step[0]);
  std::vector<u8> yuyv(16 * 40, 0);
  ImageFrame out{};
  out.uPixFmt = PIXFMT_YUYV;
  out.iWidth = 20;
  out.iHeight = 16;
  out.pu8Plane[0] = yuyv.data();
  out.iPitch[0] = 40;
  EXPECT_EQ(RefocusRender_PassThrough(a.e, &in, &out), VL_OK);
  // Luma of the packed frame follows the image's brightness.
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  for (int x = 0; x < 20; ++x) EXPECT_NEAR(yuyv[2 * x], grey.at<u8>(0, x), 20) << x;
  // A pair the pass-through does not handle answers the format error and
  // leaves the output alone.
  vltest::NvFrame nv = vltest::NvFromBgr(bgr);
  cv::Mat target(16, 20, CV_8UC3, cv::Scalar(5, 6, 7));
  out.uPixFmt = PIXFMT_BGR24;
  out.pu8Plane[0] = target.data;
  out.iPitch[0] = static_cast<i32>(target.step[0]);
  EXPECT_EQ(RefocusRender_PassThrough(a.e, &nv.frame, &out), VL_UNSUPPORTED);
  EXPECT_EQ(target.at<cv::Vec3b>(3, 3), cv::Vec3b(5, 6, 7));
}

// Whole renders from a record: the log lines of the first and a repeated
// render, the in-focus block kept, the far side blurred, and a refused effect.
TEST(RefocusRender, RendersKeepTheFocusPlaneAndBlurTheFar) {
  Engine a;
  const int W = 320, H = 240;
  const cv::Mat bgr = Texture(H, W);
  vltest::NvFrame in = vltest::NvFromBgr(bgr), out = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3));
  const cv::Mat map = LayeredMap(H / 2, W / 2);
  const std::vector<u8> rec = Record(map, 10, 20);
  RenderParams p{W / 2, H / 2, 80};  // focus on the near block
  {
    RefocusTranscript t;
    ASSERT_EQ(RefocusEngine_Render(a.e, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &out.frame), VL_OK);
    EXPECT_EQ(RefocusTranscript::Steps(),
              std::vector<std::string>({"RFIN end \n", "SSMS end \n", "MNTP end \n", "DFTP end \n", "DF all end \n"}));
  }
  const cv::Mat Yin = in.Y(), Yout = out.Y();
  const cv::Rect nearIn(W / 4 + 12, H / 4 + 12, W / 2 - 24, H / 2 - 24);
  const cv::Rect farIn(W - 60, 4, 56, H / 4 - 16);
  cv::Mat diff;
  cv::absdiff(Yin(nearIn), Yout(nearIn), diff);
  const double nearDiff = cv::mean(diff)[0];
  const double farDrop = HighFrequency(Yout, farIn) / HighFrequency(Yin, farIn);
  std::printf("near block mean difference %.2f, far high-frequency ratio %.3f\n", nearDiff, farDrop);
  EXPECT_LT(nearDiff, 3.0);
  EXPECT_LT(farDrop, 0.5);
  {
    // The same request again: no new context, no geometry update.
    RefocusTranscript t;
    vltest::NvFrame again = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3));
    ASSERT_EQ(RefocusEngine_Render(a.e, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &again.frame),
              VL_OK);
    EXPECT_EQ(RefocusTranscript::Steps(),
              std::vector<std::string>({"SSMS end \n", "MNTP end \n", "DFTP end \n", "DF all end \n"}));
    EXPECT_EQ(again.luma, out.luma);
  }
  {
    RefocusTranscript t;
    a.e->effectMode = 1;
    vltest::NvFrame o = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3));
    EXPECT_EQ(RefocusEngine_Render(a.e, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &o.frame),
              VL_UNSUPPORTED);
    EXPECT_EQ(o.luma, in.luma);
    EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"DF all end \n"}));
  }
}

TEST(RefocusRender, FilterMask) {
  Engine a;
  const cv::Mat map = LayeredMap(60, 80);
  const std::vector<u8> rec = Record(map);
  ImageFrame target{};
  target.iWidth = 320;
  target.iHeight = 240;
  std::vector<u8> plane(60 * 80, 0xCC);
  ImageFrame mask{};
  mask.uPixFmt = PIXFMT_GRAY8;
  mask.iWidth = 80;
  mask.iHeight = 60;
  mask.iPitch[0] = 80;
  mask.pu8Plane[0] = plane.data();
  RenderParams p{160, 120, 50};
  ASSERT_EQ(RefocusEngine_MakeFilterMask(a.e, rec.data(), static_cast<i32>(rec.size()), &target, &p, &mask), VL_OK);
  cv::Mat m(60, 80, CV_8UC1, plane.data());
  // Focus on the near block: no blur amount there, a large one far away.
  EXPECT_EQ(m.at<u8>(30, 40), 0);
  EXPECT_GT(m.at<u8>(5, 75), 20);
  const std::vector<u8> flat = Record(cv::Mat(60, 80, CV_8UC1, cv::Scalar(9)));
  Engine b;
  ASSERT_EQ(RefocusEngine_MakeFilterMask(b.e, flat.data(), static_cast<i32>(flat.size()), &target, &p, &mask), VL_OK);
  EXPECT_EQ(cv::countNonZero(m), 0);
  // The mask reads its record every time (it keeps no map of its own).
  EXPECT_EQ(RefocusEngine_MakeFilterMask(b.e, nullptr, 0, &target, &p, &mask), VL_BAD_ARG);
  Engine one(1);
  EXPECT_EQ(RefocusEngine_MakeFilterMask(one.e, nullptr, 0, &target, &p, &mask), VL_MISSING_INPUT);
}

namespace {

// The luma of a frame smoothed as the full/weak blur setting asks: 1 the
// 1-2-1 binomial, 2 the 1-4-6-4-1 one, 3 the wide filter.
vltest::NvFrame Smoothed(const vltest::NvFrame& f, u32 setting) {
  vltest::NvFrame s = f;
  s.frame.pu8Plane[0] = s.luma.data();
  s.frame.pu8Plane[1] = s.chroma.data();
  const i32 w = f.frame.iWidth, h = f.frame.iHeight, p = f.frame.iPitch[0];
  if (setting == 1) ImgOp_Smooth121(nullptr, 1, f.luma.data(), s.luma.data(), p, p, h, w);
  if (setting == 2) ImgOp_Smooth14641(nullptr, 1, f.luma.data(), s.luma.data(), p, p, h, w);
  if (setting == 3) ImgOp_SmoothWide(nullptr, 1, f.luma.data(), s.luma.data(), p, p, h, w);
  return s;
}

}  // namespace

// The full/weak blur setting pre-smooths the picture the render works from:
// a render with setting k equals a render with setting 0 of the frame whose
// luma was smoothed by k's filter, and the caller's frame stays as it was
// handed in (also on a second render of the same context, which smooths the
// frame it is given once more rather than the first render's copy).
TEST(RefocusRender, BlurSettingSmoothsTheRendersOwnCopy) {
  const int W = 160, H = 120;
  const cv::Mat bgr = Texture(H, W);
  const vltest::NvFrame in = vltest::NvFromBgr(bgr, PIXFMT_NV21, 4);
  const std::vector<u8> rec = Record(LayeredMap(H / 2, W / 2), 10, 20);
  RenderParams p{W / 2, H / 2, 70};
  std::vector<u8> plain;
  for (u32 setting = 0; setting <= 3; ++setting) {
    SCOPED_TRACE(setting);
    vltest::NvFrame frame = in, out = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3), PIXFMT_NV21, 4);
    frame.frame.pu8Plane[0] = frame.luma.data();
    frame.frame.pu8Plane[1] = frame.chroma.data();
    Engine a;
    ASSERT_EQ(RefocusEngine_SetBlurMode(a.e, setting), VL_OK);
    RenderParams q = p;
    ASSERT_EQ(RefocusEngine_Render(a.e, rec.data(), static_cast<i32>(rec.size()), &frame.frame, &q, &out.frame),
              VL_OK);
    EXPECT_EQ(frame.luma, in.luma);  // guard copy of the caller's frame
    EXPECT_EQ(frame.chroma, in.chroma);

    vltest::NvFrame pre = Smoothed(in, setting), ref = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3), PIXFMT_NV21, 4);
    Engine b;
    q = p;
    ASSERT_EQ(RefocusEngine_Render(b.e, rec.data(), static_cast<i32>(rec.size()), &pre.frame, &q, &ref.frame), VL_OK);
    EXPECT_EQ(out.luma, ref.luma);
    EXPECT_EQ(out.chroma, ref.chroma);
    if (setting == 0)
      plain = out.luma;
    else
      EXPECT_NE(out.luma, plain);

    vltest::NvFrame again = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3), PIXFMT_NV21, 4);
    q = p;
    ASSERT_EQ(RefocusEngine_Render(a.e, rec.data(), static_cast<i32>(rec.size()), &frame.frame, &q, &again.frame),
              VL_OK);
    EXPECT_EQ(again.luma, out.luma);
    EXPECT_EQ(frame.luma, in.luma);
  }
  Engine c;
  EXPECT_EQ(RefocusEngine_SetBlurMode(c.e, 4), VL_BAD_ARG);
}

// The radius of the aperture: (35 L + 25) / 100 in integers, at least 3,
// over every level the render can be asked for.
TEST(RefocusRender, RadiusOverEveryLevel) {
  for (i32 L = 0; L <= 255; ++L) {
    const i32 want = std::max(3, static_cast<i32>(std::floor((35.0 * L + 25.0) / 100.0)));
    ASSERT_EQ(RefocusRender_Radius(L), want) << L;
  }
  // Where the rounding term decides and where the floor of 3 gives way.
  EXPECT_EQ(RefocusRender_Radius(22), 7);   // 795 / 100
  EXPECT_EQ(RefocusRender_Radius(25), 9);   // 900 / 100
  EXPECT_EQ(RefocusRender_Radius(10), 3);   // 375 / 100
  EXPECT_EQ(RefocusRender_Radius(11), 4);   // 410 / 100
}

// The strength K never drops below 0.4. With a focus pair whose spread is 0
// the spread is raised to its minimum and K = 1 - weight: a weight of 0.8
// gives 0.2, held at 0.4 (level 50 x 0.4 = 20); 0.55 gives 0.45, kept (22.5
// rounds to 23).
TEST(RefocusRender, StrengthFloor) {
  struct Case {
    f32 weight, K;
    i32 level;
  };
  for (const Case& c : {Case{0.8f, 0.4f, 20}, Case{0.55f, 0.45f, 23}, Case{0.15f, 0.85f, 43}}) {
    SCOPED_TRACE(c.weight);
    Engine a;
    RefocusEngineCtx* e = a.e;
    e->focusPair[0] = 10;  // a = 0: every level maps to the same place
    e->focusPair[1] = 0;
    e->spreadWeight = c.weight;
    i32 level = 0;
    f32 ratio = 0;
    RefocusRender_Level(e, 50, 40, 200, 120, &level, &ratio);
    EXPECT_NEAR(e->scaleBase, c.K, 1e-6f);
    EXPECT_EQ(level, c.level);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    EXPECT_FLOAT_EQ(e->spreadValue, 0.0f);
  }
}

// A map whose 2 % and 98 % levels lie at most 4 apart is not rendered: the
// output is the input and no context is made; at 5 apart it renders. The
// filter mask has the same limit.
TEST(RefocusRender, FlatMapLimit) {
  const int W = 96, H = 64;
  const cv::Mat bgr = Texture(H, W);
  vltest::NvFrame in = vltest::NvFromBgr(bgr);
  for (int spread : {4, 5}) {
    SCOPED_TRACE(spread);
    cv::Mat map(H / 2, W / 2, CV_8UC1, cv::Scalar(100));
    map.colRange(W / 4, W / 2).setTo(100 + spread);
    u32 L = 0, U = 0;
    ImgOp_ImagePercentile(&map, &L, &U, 20);
    ASSERT_EQ(L, 100u);
    ASSERT_EQ(U, 100u + spread);
    const std::vector<u8> rec = Record(map, 10, 20);
    Engine a;
    RefocusTranscript t;
    vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(H, W, CV_8UC3));
    RenderParams p{W / 4, H / 2, 60};
    ASSERT_EQ(RefocusEngine_Render(a.e, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &out.frame), VL_OK);
    const std::vector<std::string> steps = RefocusTranscript::Steps();
    if (spread == 4) {
      EXPECT_EQ(steps, std::vector<std::string>({"DF all end \n"}));
      EXPECT_EQ(out.luma, in.luma);
      EXPECT_EQ(a.e->render, nullptr);
    } else {
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.front(), "RFIN end \n");
      EXPECT_NE(a.e->render, nullptr);
    }

    Engine b;
    ImageFrame target{};
    target.iWidth = W;
    target.iHeight = H;
    std::vector<u8> plane(static_cast<size_t>(map.total()), 0xCC);
    ImageFrame mask{};
    mask.uPixFmt = PIXFMT_GRAY8;
    mask.iWidth = map.cols;
    mask.iHeight = map.rows;
    mask.iPitch[0] = map.cols;
    mask.pu8Plane[0] = plane.data();
    RenderParams m{W / 8, H / 2, 60};  // focus on the level-100 half
    ASSERT_EQ(RefocusEngine_MakeFilterMask(b.e, rec.data(), static_cast<i32>(rec.size()), &target, &m, &mask), VL_OK);
    const cv::Mat got(map.rows, map.cols, CV_8UC1, plane.data());
    if (spread == 4)
      EXPECT_EQ(cv::countNonZero(got), 0);
    else
      EXPECT_GT(cv::countNonZero(got), 0);
  }
}
