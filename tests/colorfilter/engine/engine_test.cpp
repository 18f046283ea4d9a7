#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../cf_reference.h"
#include "colorfilter/colorfilter.h"
#include "common/worker_pool.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Ctx {
  ColorFilterCtx* p = nullptr;
  Ctx(i32 mode, i32 video) { EXPECT_EQ(ColorFilter_Create(0, mode, video, 0, 0, 0, 0, &p), VL_OK); }
  ~Ctx() { ColorFilter_Destroy(p); }
};

ImageFrame GreyFrame(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

// --- create, modes, version -------------------------------------------------

// Modes 2..12 take the look of that mode; 0, 1, 13 and others the base look.
// The frame is checked against the rules on the source table of that look.
TEST(ColorFilterEngine, ModeSelectsTheLook) {
  const cftest::Frame input = cftest::RandomNv21(34, 10, 5);
  const std::vector<u8> full(17 * 5, 255);
  const struct {
    i32 mode;
    int look;
  } cases[] = {{0, 0}, {1, 0}, {13, 0}, {-4, 0}, {2, 1}, {7, 6}, {12, 11}};
  for (const auto& c : cases) {
    for (i32 video : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " video " << video);
      Ctx ctx(c.mode, video);
      ASSERT_NE(ctx.p, nullptr);
      EXPECT_EQ(ctx.p->style, c.mode);
      EXPECT_EQ(ctx.p->scratchSize, video ? 1200u * 1200u : 3200u * 3200u);
      ColorFilter_SetIntensity(ctx.p, 0.8f);
      cftest::Frame got = cftest::Copy(input), want = cftest::Copy(input);
      ASSERT_EQ(ColorFilter_Process(ctx.p, &got.f()), VL_OK);
      if (video)
        cftest::RefVideo(want, full, kColorFilterStyles[c.look], 0.8f);
      else
        cftest::RefStill(want, full, kColorFilterStyles[c.look], 0.8f);
      EXPECT_TRUE(cftest::SameBytes(got, want));
      // The work mask lives within the call only.
      EXPECT_EQ(ctx.p->workMask.pu8Plane[0], nullptr);
    }
  }
}

TEST(ColorFilterEngine, NullArgumentsAndVersion) {
  EXPECT_EQ(ColorFilter_Create(0, 2, 0, 0, 0, 0, 0, nullptr), VL_BAD_ARG);
  ColorFilter_Destroy(nullptr);
  ColorFilter_SetIntensity(nullptr, 1.0f);
  ColorFilter_SetMaskImage(nullptr, nullptr);
  ColorFilter_SetFocusPoint(nullptr, 1, 2, 3);
  cftest::Frame fr = cftest::RandomNv21(8, 8, 1);
  EXPECT_EQ(ColorFilter_Process(nullptr, &fr.f()), VL_BAD_ARG);
  Ctx ctx(3, 0);
  EXPECT_EQ(ColorFilter_Process(ctx.p, nullptr), VL_BAD_ARG);
  ImageFrame noChroma = fr.f();
  noChroma.pu8Plane[1] = nullptr;
  EXPECT_EQ(ColorFilter_Process(ctx.p, &noChroma), VL_BAD_ARG);
  ColorFilter_SetFocusPoint(ctx.p, 1, 17, 23);
  EXPECT_EQ(ctx.p->maskSwitch, 1u);
  EXPECT_EQ(ctx.p->focusX, 17);
  EXPECT_EQ(ctx.p->focusY, 23);

  VersionInfo32 v{};
  ColorFilter_GetVersion(&v);
  ColorFilter_GetVersion(nullptr);
  EXPECT_EQ(v.iMajor, 0);
  EXPECT_EQ(v.iMinor, 1);
  EXPECT_EQ(v.iBuild, 125235020);
  EXPECT_EQ(v.iRevision, 9228);
  EXPECT_STREQ(v.pszVersion, "Qentrix_Lumiverse_0.1.125235020.9228");
  EXPECT_STREQ(v.pszBuildDate, "09/19/2018");
  ASSERT_NE(v.pszCopyright, nullptr);
}

// --- frames -----------------------------------------------------------------

// Intensity 1 with the mask switch off gives luma (255 T0) >> 8; intensity 0
// gives (255 Y) >> 8 and keeps chroma; the odd last row and column stay as
// they were; intensities outside 0..1 act as their nearest bound.
TEST(ColorFilterEngine, IntensityEdgesAndOddSizes) {
  for (i32 video : {0, 1}) {
    SCOPED_TRACE(video);
    Ctx ctx(9, video);
    const cftest::Frame input = cftest::RandomNv21(37, 23, 17);
    const std::vector<u8> full(18 * 11, 255);
    for (float intensity : {1.0f, 0.0f}) {
      ColorFilter_SetIntensity(ctx.p, intensity);
      cftest::Frame got = cftest::Copy(input), want = cftest::Copy(input);
      ASSERT_EQ(ColorFilter_Process(ctx.p, &got.f()), VL_OK);
      cftest::Frame in = cftest::Copy(input);
      for (int y = 0; y < 23; ++y) {
        EXPECT_EQ(got.Y(36, y), in.Y(36, y));
        for (int x = 0; x < 37; ++x) {
          if (y == 22 || x == 36) {
            ASSERT_EQ(got.Y(x, y), in.Y(x, y));
          } else if (intensity == 0.0f) {
            ASSERT_EQ(got.Y(x, y), (255 * in.Y(x, y)) >> 8);
          } else if (!video) {
            int r, g, b, t[3];
            cftest::Rgb(in.Y(x, y), in.C(x / 2, y / 2, 1), in.C(x / 2, y / 2, 0), r, g, b);
            cftest::Target(kColorFilterStyles[8], r, g, b, t);
            ASSERT_EQ(got.Y(x, y), (255 * t[0]) >> 8) << x << "," << y;
          }
        }
      }
      // Chroma row 11 belongs to the odd last row: untouched; column pair 18 too.
      for (int k = 0; k < 2; ++k) {
        for (int bx = 0; bx < 19; ++bx) EXPECT_EQ(got.C(bx, 11, k), in.C(bx, 11, k));
        for (int by = 0; by < 12; ++by) EXPECT_EQ(got.C(18, by, k), in.C(18, by, k));
      }
      if (intensity == 0.0f) {
        EXPECT_EQ(got.o.storage[1], input.o.storage[1]);
      }
      if (video)
        cftest::RefVideo(want, full, kColorFilterStyles[8], intensity);
      else
        cftest::RefStill(want, full, kColorFilterStyles[8], intensity);
      EXPECT_TRUE(cftest::SameBytes(got, want));
    }
    // Out of range: 3.5 acts as 1, -2 and NaN as 0.
    for (float off : {3.5f, -2.0f, std::nanf("")}) {
      cftest::Frame a = cftest::Copy(input), b = cftest::Copy(input);
      ColorFilter_SetIntensity(ctx.p, off);
      ASSERT_EQ(ColorFilter_Process(ctx.p, &a.f()), VL_OK);
      ColorFilter_SetIntensity(ctx.p, off > 0.5f ? 1.0f : 0.0f);
      ASSERT_EQ(ColorFilter_Process(ctx.p, &b.f()), VL_OK);
      EXPECT_TRUE(cftest::SameBytes(a, b)) << off;
    }
  }
}

// The look itself, against double precision: BT.601 conversion, exact
// trilinear lookup and a weight / 255 blend stay within a few levels.
TEST(ColorFilterEngine, StillFrameFollowsTheColourMaths) {
  Ctx ctx(5, 0);
  ColorFilter_SetIntensity(ctx.p, 0.75f);
  const cftest::Frame input = cftest::RandomNv21(64, 32, 23);
  cftest::Frame got = cftest::Copy(input), in = cftest::Copy(input);
  ASSERT_EQ(ColorFilter_Process(ctx.p, &got.f()), VL_OK);
  const u8* style = kColorFilterStyles[4];
  const double a = std::floor(255 * 0.75);
  double sumErr = 0;
  int worst = 0;
  for (int by = 0; by < 16; ++by)
    for (int bx = 0; bx < 32; ++bx) {
      const double V = in.C(bx, by, 0), U = in.C(bx, by, 1);
      double t1 = 0, t2 = 0;
      for (int k = 0; k < 4; ++k) {
        const int x = 2 * bx + (k & 1), y = 2 * by + (k >> 1);
        const double Y = in.Y(x, y);
        const int r = cftest::Clamp8(static_cast<int>(std::lround(Y + 1.402 * (V - 128))));
        const int g = cftest::Clamp8(static_cast<int>(std::lround(Y - 0.344136 * (U - 128) - 0.714136 * (V - 128))));
        const int b = cftest::Clamp8(static_cast<int>(std::lround(Y + 1.772 * (U - 128))));
        const double ty = cftest::Trilinear(style, r, g, b, 0);
        t1 += cftest::Trilinear(style, r, g, b, 1) / 4;
        t2 += cftest::Trilinear(style, r, g, b, 2) / 4;
        const int d = std::abs(got.Y(x, y) - static_cast<int>(std::lround(((255 - a) * Y + a * ty) / 255)));
        worst = std::max(worst, d);
        sumErr += d;
      }
      worst = std::max(worst, std::abs(got.C(bx, by, 0) - static_cast<int>(std::lround(((255 - a) * V + a * t2) / 255))));
      worst = std::max(worst, std::abs(got.C(bx, by, 1) - static_cast<int>(std::lround(((255 - a) * U + a * t1) / 255))));
    }
  EXPECT_LE(worst, 5);
  EXPECT_LT(sumErr / (64 * 32), 2.0);
}

// --- masks ------------------------------------------------------------------

// A mask dark on the left and white on the right: blocks far from the edge
// get weight 0 and full weight; a uniform mask equals the switch off.
TEST(ColorFilterEngine, MaskWeightsTheLook) {
  const int W = 96, H = 64;
  const cftest::Frame input = cftest::RandomNv21(W, H, 31);
  for (i32 video : {0, 1}) {
    SCOPED_TRACE(video);
    Ctx ctx(4, video);
    ColorFilter_SetIntensity(ctx.p, 1.0f);
    cv::Mat mask(H * 3 / 2, W * 3 / 2, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(mask.cols / 2, 0, mask.cols / 2, mask.rows)).setTo(255);
    const cv::Mat original = mask.clone();
    ImageFrame mf = GreyFrame(mask);
    ColorFilter_SetMaskImage(ctx.p, &mf);
    ColorFilter_SetFocusPoint(ctx.p, 1, 0, 0);
    cftest::Frame got = cftest::Copy(input);
    ASSERT_EQ(ColorFilter_Process(ctx.p, &got.f()), VL_OK);
    std::vector<u8> zero(W / 2 * H / 2, 0), full(W / 2 * H / 2, 255);
    cftest::Frame lo = cftest::Copy(input), hi = cftest::Copy(input);
    if (video) {
      cftest::RefVideo(lo, zero, kColorFilterStyles[3], 1.0f);
      cftest::RefVideo(hi, full, kColorFilterStyles[3], 1.0f);
    } else {
      cftest::RefStill(lo, zero, kColorFilterStyles[3], 1.0f);
      cftest::RefStill(hi, full, kColorFilterStyles[3], 1.0f);
    }
    // Video: groups of eight cap a full mask at 254, so compare the left
    // half only for the video family's bright side via the last blocks.
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < 16; ++x) ASSERT_EQ(got.Y(x, y), lo.Y(x, y)) << x << "," << y;
      if (!video)
        for (int x = W - 16; x < W; ++x) ASSERT_EQ(got.Y(x, y), hi.Y(x, y)) << x << "," << y;
      else
        for (int x = W - 2; x < W; ++x) ASSERT_EQ(got.Y(x, y), hi.Y(x, y)) << x << "," << y;
    }
    if (!video) {
      // The still family smooths the caller's plane in place.
      std::vector<u8> want(mask.total());
      cv::Mat o = original.clone();
      ASSERT_EQ(ColorFilter_BlurMask(0, nullptr, o.data, o.cols, o.rows, static_cast<i32>(o.step), want.data(), o.cols,
                                     10, nullptr, 0),
                VL_OK);
      EXPECT_EQ(0, std::memcmp(want.data(), mask.data, want.size()));
    } else {
      EXPECT_EQ(cv::norm(mask, original, cv::NORM_INF), 0.0);
    }
    // A uniform mask is the same as no mask.
    cv::Mat uniform(40, 30, CV_8UC1, cv::Scalar(255));
    ImageFrame uf = GreyFrame(uniform);
    ColorFilter_SetMaskImage(ctx.p, &uf);
    cftest::Frame a = cftest::Copy(input), b = cftest::Copy(input);
    ASSERT_EQ(ColorFilter_Process(ctx.p, &a.f()), VL_OK);
    ColorFilter_SetFocusPoint(ctx.p, 0, 0, 0);
    ASSERT_EQ(ColorFilter_Process(ctx.p, &b.f()), VL_OK);
    EXPECT_TRUE(cftest::SameBytes(a, b));
  }
}

// An unset (0 x 0) mask with the switch on: the video family weighs every
// block alike instead of dividing by the empty size; the still family's
// resizer refuses it and the frame stays as it was. A mask without a plane is
// refused by the resizers of both families.
TEST(ColorFilterEngine, EmptyAndMissingMasks) {
  const cftest::Frame input = cftest::RandomNv21(40, 20, 41);
  for (i32 video : {0, 1}) {
    SCOPED_TRACE(video);
    Ctx ctx(6, video);
    ColorFilter_SetIntensity(ctx.p, 0.9f);
    ColorFilter_SetFocusPoint(ctx.p, 1, 0, 0);
    u8 byte = 0;
    ImageFrame empty{};
    empty.uPixFmt = PIXFMT_GRAY8;
    empty.pu8Plane[0] = &byte;
    ColorFilter_SetMaskImage(ctx.p, &empty);
    cftest::Frame a = cftest::Copy(input);
    const i32 st = ColorFilter_Process(ctx.p, &a.f());
    if (video) {
      EXPECT_EQ(st, VL_OK);
      cftest::Frame b = cftest::Copy(input);
      ColorFilter_SetFocusPoint(ctx.p, 0, 0, 0);
      ASSERT_EQ(ColorFilter_Process(ctx.p, &b.f()), VL_OK);
      EXPECT_TRUE(cftest::SameBytes(a, b));
      ColorFilter_SetFocusPoint(ctx.p, 1, 0, 0);
    } else {
      EXPECT_EQ(st, IMGPRIM_ERR_UNSUPPORTED);
      EXPECT_TRUE(cftest::SameBytes(a, input));
    }
    ImageFrame noPlane{};
    noPlane.uPixFmt = PIXFMT_GRAY8;
    noPlane.iWidth = 30;
    noPlane.iHeight = 20;
    noPlane.iPitch[0] = 32;
    ColorFilter_SetMaskImage(ctx.p, &noPlane);
    cftest::Frame c = cftest::Copy(input);
    EXPECT_EQ(ColorFilter_Process(ctx.p, &c.f()), IMGPRIM_ERR_NULL);
    EXPECT_TRUE(cftest::SameBytes(c, input));
    EXPECT_EQ(ctx.p->workMask.pu8Plane[0], nullptr);
  }
}

TEST(ColorFilterEngine, FitSize) {
  const struct {
    int w, h, ow, oh;
  } cases[] = {{480, 640, 180, 240}, {640, 480, 240, 180}, {240, 240, 240, 240}, {100, 100, 240, 240},
               {1, 1000, 1, 240},    {1000, 1, 240, 1},    {0, 0, 0, 0},         {0, 50, 0, 0},
               {3000, 4000, 180, 240}};
  for (const auto& c : cases) {
    i32 w = -1, h = -1;
    ColorFilter_FitSize(c.w, c.h, 240, 240, &w, &h);
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h;
  }
}

// Three box blurs over the edge-replicated plane, against cv::blur with
// replicated borders on a plane with sharp edges (an offset of one pixel
// would move the edges by far more than the fixed-point rounding).
TEST(ColorFilterEngine, BlurMaskIsThreeBoxBlursOverTheReplicatedPlane) {
  vltest::ScopedPool pool(4);
  for (cv::Size s : {cv::Size(37, 29), cv::Size(8, 5), cv::Size(3, 40), cv::Size(64, 48)}) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    cv::Mat src(s, CV_8UC1, cv::Scalar(20));
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (((x / 6) + (y / 5)) % 3 == 0) src.at<u8>(y, x) = 235;
    // The plane repeated outwards far enough that three blurs never see
    // another border.
    cv::Mat padded, want;
    cv::copyMakeBorder(src, padded, 16, 16, 16, 16, cv::BORDER_REPLICATE);
    padded.convertTo(want, CV_32F);
    for (int i = 0; i < 3; ++i) cv::blur(want, want, cv::Size(11, 11));
    want = want(cv::Rect(16, 16, s.width, s.height)).clone();
    cv::Mat got(s, CV_8UC1, cv::Scalar(0));
    ASSERT_EQ(ColorFilter_BlurMask(0, pool, src.data, s.width, s.height, static_cast<i32>(src.step), got.data,
                                   static_cast<i32>(got.step), 10, nullptr, 0),
              VL_OK);
    cv::Mat gotF;
    got.convertTo(gotF, CV_32F);
    EXPECT_LE(cv::norm(gotF, want, cv::NORM_INF), 2.0);
    // In place, with the scratch as second buffer and without a pool: same bytes.
    std::vector<u8> work(static_cast<size_t>(s.width + 14) * (s.height + 10));
    cv::Mat inPlace = src.clone();
    ASSERT_EQ(ColorFilter_BlurMask(0, nullptr, inPlace.data, s.width, s.height, static_cast<i32>(inPlace.step),
                                   inPlace.data, static_cast<i32>(inPlace.step), 11, work.data(),
                                   static_cast<u32>(work.size())),
              VL_OK);
    EXPECT_EQ(cv::norm(inPlace, got, cv::NORM_INF), 0.0);
  }
  // Size 1 or less copies; null planes and empty sizes are refused.
  cv::Mat src = vltest::RandomPlane(13, 7, 3), dst(7, 13, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(ColorFilter_BlurMask(0, nullptr, src.data, 13, 7, static_cast<i32>(src.step), dst.data,
                                 static_cast<i32>(dst.step), 1, nullptr, 0),
            VL_OK);
  EXPECT_EQ(cv::norm(src, dst, cv::NORM_INF), 0.0);
  EXPECT_EQ(ColorFilter_BlurMask(0, nullptr, nullptr, 13, 7, 13, dst.data, 13, 10, nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(ColorFilter_BlurMask(0, nullptr, src.data, 0, 7, 13, dst.data, 13, 10, nullptr, 0), VL_BAD_ARG);
}

TEST(ColorFilterEngine, ImageHelpers) {
  const struct {
    u32 fmt;
    int w, h, pitch0;
  } cases[] = {{0x701, 13, 5, 16}, {0x201, 5, 3, 16}, {0x305, 3, 2, 12}, {0x501, 5, 2, 12}, {0x601, 7, 5, 8},
               {0x802, 7, 5, 8}, {0x306, 3, 2, 12}};
  for (const auto& c : cases) {
    ImageFrame f{};
    f.uPixFmt = c.fmt;
    f.iWidth = c.w;
    f.iHeight = c.h;
    ASSERT_EQ(CfImg_Alloc(0, &f), VL_OK) << std::hex << c.fmt;
    EXPECT_EQ(f.iPitch[0], c.pitch0) << std::hex << c.fmt;
    CfImg_Fill(&f, 77);
    ImageFrame g = f;
    g.iWidth = c.w + 2;
    g.iHeight = c.h + 1;
    ASSERT_EQ(CfImg_Alloc(0, &g), VL_OK);
    CfImg_Fill(&g, 1);
    EXPECT_EQ(CfImg_Copy(&f, &g), VL_OK);
    EXPECT_EQ(g.pu8Plane[0][0], 77);
    EXPECT_EQ(g.pu8Plane[0][static_cast<size_t>(c.h) * g.iPitch[0]], 1);  // outside the common area
    CfImg_Free(0, &g);
    CfImg_Free(0, &f);
    EXPECT_EQ(f.pu8Plane[0], nullptr);
    EXPECT_EQ(f.iPitch[0], 0);
  }
  ImageFrame a{}, b{};
  a.uPixFmt = 0x701;
  b.uPixFmt = 0x802;
  EXPECT_EQ(CfImg_Copy(&a, &b), VL_BAD_ARG);
  a.uPixFmt = 0x999;
  a.iWidth = a.iHeight = 4;
  EXPECT_EQ(CfImg_Alloc(0, &a), VL_BAD_ARG);
}

// Every allocation of create and of both families' process can fail: create
// answers 4 and leaves out untouched, process answers 4 with the frame
// untouched and the work mask released; a still caller's mask is either as it
// was or wholly smoothed.
TEST(ColorFilterEngine, AllocationFailures) {
  for (long n = 1;; ++n) {
    ColorFilterCtx* out = reinterpret_cast<ColorFilterCtx*>(0x1);
    i32 st;
    {
      vltest::AllocFailure fail(n);
      st = ColorFilter_Create(0, 5, 0, 0, 0, 0, 0, &out);
    }
    if (st == VL_OK) {
      ColorFilter_Destroy(out);
      EXPECT_GT(n, 3);
      break;
    }
    EXPECT_EQ(st, VL_NO_MEMORY) << n;
    EXPECT_EQ(out, reinterpret_cast<ColorFilterCtx*>(0x1)) << n;
  }
  const cftest::Frame input = cftest::RandomNv21(48, 40, 51);
  for (i32 video : {0, 1}) {
    Ctx ctx(8, video);
    ColorFilter_SetIntensity(ctx.p, 1.0f);
    cv::Mat mask = vltest::RandomPlane(60, 50, 9), smoothed = mask.clone();
    ASSERT_EQ(ColorFilter_BlurMask(0, nullptr, smoothed.data, 60, 50, static_cast<i32>(smoothed.step), smoothed.data,
                                   static_cast<i32>(smoothed.step), 10, nullptr, 0),
              VL_OK);
    ColorFilter_SetFocusPoint(ctx.p, 1, 0, 0);
    int failures = 0;
    for (long n = 1;; ++n) {
      cv::Mat m = mask.clone();
      ImageFrame mf = GreyFrame(m);
      ColorFilter_SetMaskImage(ctx.p, &mf);
      cftest::Frame fr = cftest::Copy(input);
      i32 st;
      {
        vltest::AllocFailure fail(n);
        st = ColorFilter_Process(ctx.p, &fr.f());
      }
      EXPECT_EQ(ctx.p->workMask.pu8Plane[0], nullptr);
      if (st == VL_OK) break;
      ++failures;
      EXPECT_EQ(st, VL_NO_MEMORY) << video << " " << n;
      EXPECT_TRUE(cftest::SameBytes(fr, input)) << video << " " << n;
      if (!video) {
        EXPECT_TRUE(cv::norm(m, mask, cv::NORM_INF) == 0 || cv::norm(m, smoothed, cv::NORM_INF) == 0) << n;
      }
    }
    EXPECT_GE(failures, video ? 4 : 3);
  }
}

}  // namespace
