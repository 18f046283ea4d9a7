#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_smooth.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_params.h"
#include "refocus/render/render_setup.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/render_fixture.h"

namespace {

class Context : public vltest::PooledTest {};

TEST_F(Context, ConstructionDefaults) {
  vltest::RenderCtx ctx(pool_);
  EXPECT_EQ(ctx->u8DispLow, 0);
  EXPECT_EQ(ctx->u8DispHigh, 255);
  EXPECT_EQ(ctx->u8BlurMax, 255);
  EXPECT_EQ(ctx->iShineLevel, 3);
  EXPECT_EQ(ctx->iShineThresh, 128);
  EXPECT_EQ(ctx->fDispScale, 1.0f);
  EXPECT_EQ(ctx->iInIsCaller, 1);
  EXPECT_EQ(ctx->iOutIsCaller, 1);
  EXPECT_EQ(ctx->pstPool, pool_);
  EXPECT_EQ(ctx->pstInImg, nullptr);
  EXPECT_TRUE(ctx->matLuma.empty());
  EXPECT_EQ(ctx->pMaskMats, nullptr);
}

// Formats: two-plane frames bind directly, packed 24-bit ones through owned
// copies; a packed 4:2:2 output is refused before anything is bound (the
// drivers write a 4:2:0 layout), and a 4:2:2 input is refused by the
// initialisation before its pre-smoothing touches the frame.
TEST_F(Context, FormatsAreCheckedBeforeTheFrameIsTouched) {
  vltest::Nv21 in(64, 48), out(64, 48);
  vltest::FillScene(in, 1);
  vltest::OwnedFrame yuyv = vltest::MakeFrame(PIXFMT_YUYV, 64, 48, 2);
  {
    vltest::RenderCtx ctx(pool_);
    EXPECT_EQ(RenderContext_BindImages(ctx.get(), &in.frame, &yuyv.frame), RENDER_UNSUPPORTED);
    EXPECT_EQ(ctx->pstInImg, nullptr);
    EXPECT_EQ(ctx->pstOutImg, nullptr);
  }
  {
    vltest::RenderCtx ctx(pool_);
    ASSERT_EQ(RenderContext_BindImages(ctx.get(), &yuyv.frame, &out.frame), RENDER_OK);
    ctx->iPreSmooth = 2;
    const std::vector<u8> before = yuyv.storage[0];
    cv::Mat disp = vltest::LayeredDisparity(24, 32);
    EXPECT_EQ(RenderInit(ctx.get(), &disp, 0, 255, 0), RENDER_UNSUPPORTED);
    EXPECT_EQ(yuyv.storage[0], before);
  }
  {
    vltest::RenderCtx ctx(pool_);
    vltest::OwnedFrame gray = vltest::MakeFrame(PIXFMT_GRAY8, 64, 48, 3);
    EXPECT_EQ(RenderContext_BindImages(ctx.get(), &gray.frame, &out.frame), RENDER_UNSUPPORTED);
    EXPECT_EQ(RenderContext_BindImages(ctx.get(), &in.frame, &gray.frame), RENDER_UNSUPPORTED);
    vltest::RenderCtx unbound(pool_);
    cv::Mat disp = vltest::LayeredDisparity(24, 32);
    EXPECT_EQ(RenderInit(unbound.get(), &disp, 0, 255, 0), RENDER_BAD_ARG);
  }
}

// Work images: 2x2 means for a frame of twice the work size, area resizing
// for an odd frame, the guide from the V-first conversion, the edge band
// around the disparity map's depth edge.
TEST_F(Context, InitialisationBuildsTheWorkImages) {
  vltest::Nv21 in(96, 64), out(96, 64);
  vltest::FillScene(in, 4);
  cv::Mat disp = vltest::LayeredDisparity(16, 24);
  vltest::RenderCtx ctx(pool_);
  ASSERT_EQ(RenderContext_BindImages(ctx.get(), &in.frame, &out.frame), 0);
  ASSERT_EQ(RenderInit(ctx.get(), &disp, 10, 200, 0), 0);
  EXPECT_EQ(ctx->u8DispLow, 10);
  EXPECT_EQ(ctx->matLuma.size(), cv::Size(48, 32));
  EXPECT_EQ(ctx->matChroma.size(), cv::Size(24, 16));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const cv::Mat Y = in.Y();
      const int s = Y.at<u8>(2 * y, 2 * x) + Y.at<u8>(2 * y, 2 * x + 1) + Y.at<u8>(2 * y + 1, 2 * x) +
                    Y.at<u8>(2 * y + 1, 2 * x + 1);
      ASSERT_EQ(ctx->matLuma.at<u8>(y, x), (s + 2) >> 2);
    }
  // Guide: luma halved once more, converted with its chroma (V first).
  cv::Mat lumaD(16, 24, CV_8UC1), guide(16, 24, CV_8UC3);
  cv::Mat wl = ctx->matLuma;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x)
      lumaD.at<u8>(y, x) = static_cast<u8>((wl.at<u8>(2 * y, 2 * x) + wl.at<u8>(2 * y, 2 * x + 1) +
                                            wl.at<u8>(2 * y + 1, 2 * x) + wl.at<u8>(2 * y + 1, 2 * x + 1) + 2) >> 2);
  ImgOp_Yuv444VuToBgr24(nullptr, 1, lumaD.data, 24, ctx->matChroma.data, static_cast<int>(ctx->matChroma.step), 24, 16,
                        guide.data, static_cast<int>(guide.step));
  EXPECT_EQ(cv::norm(ctx->matGuide, guide, cv::NORM_INF), 0);
  // Edge band: non-zero around the near block's border, 0 far from it.
  EXPECT_GT(ctx->matEdgeBand.at<u8>(8, 24), 0);
  EXPECT_EQ(ctx->matEdgeBand.at<u8>(16, 24), 0);
  EXPECT_EQ(ctx->matEdgeBand.at<u8>(1, 1), 0);
  double mn, mx;
  cv::minMaxIdx(ctx->matEdgeBand, &mn, &mx);
  EXPECT_EQ(mx, 255);  // the widened band is set to 255 before its last mean

  // An odd frame width takes the area resize; a disparity map at the work
  // size gives a copied edge map and a resized guide.
  vltest::Nv21 odd(97, 64), out2(97, 64);
  vltest::FillScene(odd, 5);
  cv::Mat disp2 = vltest::LayeredDisparity(32, 48);
  vltest::RenderCtx c2(pool_);
  ASSERT_EQ(RenderContext_BindImages(c2.get(), &odd.frame, &out2.frame), 0);
  ASSERT_EQ(RenderInit(c2.get(), &disp2, 10, 200, 0), 0);
  cv::Mat want;
  cv::resize(odd.Y(), want, cv::Size(48, 32), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(c2->matLuma, want, cv::NORM_INF), 0);
  EXPECT_EQ(c2->matGuide.size(), cv::Size(48, 32));
  EXPECT_GT(c2->matEdgeBand.at<u8>(8, 24), 0);
  EXPECT_EQ(c2->matEdgeBand.at<u8>(16, 24), 0);
}

// Pre-smoothing by the full/weak blur setting: 1 the 1-2-1 binomial, 2 the
// 1-4-6-4-1 one, 3 the wide filter, 0 none. The render works from its own
// smoothed copy (work luma = 2x2 means of it); the caller's frame stays as
// it was handed in, and a later render of the same context smooths the
// rebound frame again rather than smoothing the copy a second time.
TEST_F(Context, PreSmoothingWorksOnACopyOfTheInputLuma) {
  for (int mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    vltest::Nv21 in(64, 48, PIXFMT_NV21, 5), out(64, 48);
    vltest::FillScene(in, 6);
    const std::vector<u8> guard = in.luma, guardChroma = in.chroma;
    const cv::Mat orig = in.Y().clone();
    cv::Mat want = orig.clone();
    if (mode == 1) ImgOp_Smooth121(nullptr, 8, orig.data, want.data, 64, 64, 48, 64);
    if (mode == 2) ImgOp_Smooth14641(nullptr, 8, orig.data, want.data, 64, 64, 48, 64);
    if (mode == 3) ImgOp_SmoothWide(nullptr, 8, orig.data, want.data, 64, 64, 48, 64);
    if (mode >= 1 && mode <= 3) {
      ASSERT_GT(cv::norm(want, orig, cv::NORM_INF), 0);
    }
    vltest::RenderCtx ctx(pool_);
    ctx->iPreSmooth = mode;
    cv::Mat disp = vltest::LayeredDisparity(24, 32);
    ASSERT_EQ(RenderContext_BindImages(ctx.get(), &in.frame, &out.frame), 0);
    ASSERT_EQ(RenderInit(ctx.get(), &disp, 0, 255, 0), 0);
    EXPECT_EQ(in.luma, guard);
    EXPECT_EQ(in.chroma, guardChroma);
    const ImageFrame* bound = ctx->pstInImg;
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->pu8Plane[1], in.frame.pu8Plane[1]);  // chroma is read in place
    const cv::Mat seen(48, 64, CV_8UC1, bound->pu8Plane[0], bound->iPitch[0]);
    EXPECT_EQ(cv::norm(seen, want, cv::NORM_INF), 0);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        const int s = want.at<u8>(2 * y, 2 * x) + want.at<u8>(2 * y, 2 * x + 1) + want.at<u8>(2 * y + 1, 2 * x) +
                      want.at<u8>(2 * y + 1, 2 * x + 1);
        ASSERT_EQ(ctx->matLuma.at<u8>(y, x), (s + 2) >> 2) << x << "," << y;
      }
    // A second initialisation on the same binding keeps the smoothed copy.
    ASSERT_EQ(RenderInit(ctx.get(), &disp, 0, 255, 0), 0);
    EXPECT_EQ(cv::norm(cv::Mat(48, 64, CV_8UC1, ctx->pstInImg->pu8Plane[0], ctx->pstInImg->iPitch[0]), want,
                       cv::NORM_INF),
              0);
    // A later render rebinds the caller's frame and smooths it once.
    ASSERT_EQ(RenderContext_CheckFormats(ctx.get(), &in.frame, &out.frame), RENDER_OK);
    const cv::Mat again(48, 64, CV_8UC1, ctx->pstInImg->pu8Plane[0], ctx->pstInImg->iPitch[0]);
    EXPECT_EQ(cv::norm(again, want, cv::NORM_INF), 0);
    EXPECT_EQ(in.luma, guard);
  }
}

// A 0x201 input and a 0x204 output go through owned 0x802 copies that later
// renders reuse; a render with frames of another size or format finds the
// context stale, and a new context serves them.
TEST_F(Context, PackedFramesAndStaleContexts) {
  vltest::OwnedFrame bgr = vltest::MakeFrame(PIXFMT_BGR24, 64, 48, 7, 0), rgb = vltest::MakeFrame(PIXFMT_RGB24, 64, 48, 8, 0);
  cv::Mat disp = vltest::LayeredDisparity(24, 32);
  vltest::RenderCtx ctx(pool_);
  vltest::RenderRequest rq;
  rq.blurLevel = 20;
  ASSERT_EQ(vltest::RenderFirst(ctx.get(), &bgr.frame, &rgb.frame, &disp, rq), 0);
  EXPECT_EQ(ctx->iInIsCaller, 0);
  EXPECT_EQ(ctx->iOutIsCaller, 0);
  ImageFrame* ownedIn = ctx->pstInImg;
  ImageFrame* ownedOut = ctx->pstOutImg;
  EXPECT_EQ(ownedIn->uPixFmt, static_cast<u32>(PIXFMT_NV21));
  const std::vector<u8> before = rgb.storage[0];
  ASSERT_EQ(vltest::RenderOnce(ctx.get(), &rgb.frame, rq), 0);
  EXPECT_NE(rgb.storage[0], before);  // the result was converted back
  // The conversion of the owned output frame, written from scratch.
  vltest::OwnedFrame again = vltest::MakeFrame(PIXFMT_RGB24, 64, 48, 9, 0);
  ImgOp_Cvt802To204Parallel(nullptr, 1, ownedOut, &again.frame);
  const cv::Mat got(48, 64 * 3, CV_8UC1, rgb.frame.pu8Plane[0], rgb.frame.iPitch[0]);
  const cv::Mat ref(48, 64 * 3, CV_8UC1, again.frame.pu8Plane[0], again.frame.iPitch[0]);
  EXPECT_EQ(cv::norm(got, ref, cv::NORM_INF), 0);

  EXPECT_EQ(RenderContext_CheckFormats(ctx.get(), &bgr.frame, &rgb.frame), RENDER_OK);
  EXPECT_EQ(ctx->pstInImg, ownedIn);  // copies stay bound
  EXPECT_EQ(ctx->pstOutImg, ownedOut);
  ASSERT_EQ(vltest::RenderOnce(ctx.get(), &rgb.frame, rq), 0);

  vltest::Nv21 big(96, 64), bigOut(96, 64);
  vltest::FillScene(big, 10);
  EXPECT_EQ(RenderContext_CheckFormats(ctx.get(), &big.frame, &bigOut.frame), RENDER_CONTEXT_STALE);
  EXPECT_EQ(ctx->pstInImg, ownedIn);  // nothing rebound
  vltest::Nv21 same(64, 48), sameOut(64, 48, PIXFMT_NV12);
  EXPECT_EQ(RenderContext_CheckFormats(ctx.get(), &same.frame, &sameOut.frame), RENDER_CONTEXT_STALE);
  vltest::OwnedFrame wideIn = vltest::MakeFrame(PIXFMT_BGR24, 80, 48, 7, 0);
  EXPECT_EQ(RenderContext_CheckFormats(ctx.get(), &wideIn.frame, &rgb.frame), RENDER_CONTEXT_STALE);

  ctx.Reset();
  vltest::RenderCtx fresh(pool_);
  cv::Mat disp2 = vltest::LayeredDisparity(32, 48);
  ASSERT_EQ(vltest::RenderFirst(fresh.get(), &big.frame, &bigOut.frame, &disp2, rq), 0);
  ASSERT_EQ(vltest::RenderOnce(fresh.get(), &bigOut.frame, rq), 0);
  EXPECT_EQ(fresh->matLuma.size(), cv::Size(48, 32));
  vltest::Nv21 big2(96, 64), bigOut2(96, 64);
  EXPECT_EQ(RenderContext_CheckFormats(fresh.get(), &big2.frame, &bigOut2.frame), RENDER_OK);
  EXPECT_EQ(fresh->pstInImg, &big2.frame);
  EXPECT_EQ(fresh->pstOutImg, &bigOut2.frame);

  vltest::OwnedFrame gray = vltest::MakeFrame(PIXFMT_GRAY8, 96, 64, 3);
  EXPECT_EQ(RenderContext_WriteOutput(fresh.get(), &gray.frame), RENDER_UNSUPPORTED);
}

TEST_F(Context, AllocationFailuresReportNoMemory) {
  vltest::Nv21 in(64, 48), out(64, 48);
  vltest::FillScene(in, 11);
  cv::Mat disp = vltest::LayeredDisparity(24, 32);
  for (long n = 1;; ++n) {
    vltest::RenderCtx ctx(pool_);
    ASSERT_EQ(RenderContext_BindImages(ctx.get(), &in.frame, &out.frame), 0);
    i32 st;
    {
      vltest::AllocFailure fail(n);
      st = RenderInit(ctx.get(), &disp, 0, 255, 0);
    }
    if (st == 0) break;
    EXPECT_EQ(st, RENDER_NO_MEMORY) << n;
    ASSERT_LT(n, 200);
  }
  vltest::OwnedFrame bgr = vltest::MakeFrame(PIXFMT_BGR24, 64, 48, 7, 0);
  for (long n = 1; n <= 3; ++n) {
    vltest::RenderCtx ctx(pool_);
    vltest::AllocFailure fail(n);
    const i32 st = RenderContext_BindImages(ctx.get(), &bgr.frame, &out.frame);
    EXPECT_TRUE(st == RENDER_NO_MEMORY || st == RENDER_OK) << n;
  }
}

TEST_F(Context, LevelsParametersAndPostSteps) {
  vltest::RenderCtx ctx(pool_);
  // A map whose 5 and 95 per-mille points are 100 and 164: slope 2.
  cv::Mat disp(40, 40, CV_8UC1);
  for (int i = 0; i < 1600; ++i) disp.at<u8>(i / 40, i % 40) = static_cast<u8>(101 + (i * 63) / 1600);
  disp.rowRange(0, 4).setTo(100);
  disp.rowRange(36, 40).setTo(164);
  disp.at<u8>(1, 1) = 5;
  Render_LevelFromMap(ctx.get(), &disp);
  u32 lo, hi;
  ImgOp_ImagePercentile(&disp, &lo, &hi, 50);
  ASSERT_EQ(lo, 100u);
  ASSERT_EQ(hi, 164u);
  EXPECT_EQ(ctx->fDispScale, 2.0f);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const int v = disp.at<u8>(y, x);
      const int want = v <= 100 ? 112 : (v >= 164 ? 240 : 112 + 2 * (v - 100));
      ASSERT_EQ(ctx->matDispNorm.at<u8>(y, x), want);
    }
  // A flat map: no division by its zero range.
  cv::Mat flat(20, 20, CV_8UC1, cv::Scalar(90));
  Render_LevelFromMap(ctx.get(), &flat);
  EXPECT_EQ(cv::countNonZero(ctx->matDispNorm != 112), 0);
  EXPECT_EQ(ctx->fDispScale, 2.0f);

  ctx->iMaxLevel = 100;
  ASSERT_EQ(Render_BuildRadiusTable(ctx.get()), 0);
  EXPECT_EQ(ctx->puRecipTable[0], 0u);
  EXPECT_EQ(ctx->puRecipTable[1], 4194304u);
  EXPECT_EQ(ctx->puRecipTable[2], 2097152u);
  EXPECT_EQ(ctx->puRecipTable[1225], 3423u);
  EXPECT_EQ(Render_RadiusTableCount(ctx.get()), 1226);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Render_BuildRadiusTable(ctx.get()), 4);
    EXPECT_EQ(ctx->puRecipTable, nullptr);
  }

  Render_SetSpotThresholds(ctx.get(), 5, 60, 3);
  EXPECT_EQ(ctx->iSpotLumaThresh, 200);
  EXPECT_EQ(ctx->iSpotAreaThresh, 350);
  EXPECT_EQ(ctx->iSpotCountThresh, 4);
  ctx->iSpotArea = 350;
  ctx->iSpotCount = 4;
  ctx->iSpotHit = 1;
  int a, c;
  EXPECT_EQ(Render_GetSpotStats(ctx.get(), &a, &c), 1);
  EXPECT_EQ(a, 60);
  EXPECT_EQ(c, 3);
  Render_SetParams(ctx.get(), 5, 15, 20, 5.0f, 3.0f, 0.35f);
  EXPECT_EQ(ctx->fShineA, static_cast<float>(15 / 100000.0));
  EXPECT_EQ(ctx->iShineE, 20);
  std::vector<u8> plane(71 * 71, 9);
  Render_CopyMask(ctx.get(), plane.data(), 71, 71, 71);
  EXPECT_EQ(ctx->matArtMask.size(), cv::Size(71, 71));

  // Post stretch: a span of 20 grows to 53 levels, centred.
  cv::Mat narrow(30, 30, CV_8UC1);
  for (int i = 0; i < 900; ++i) narrow.at<u8>(i / 30, i % 30) = static_cast<u8>(100 + (i * 21) / 900);
  ImgOp_ImagePercentile(&narrow, &lo, &hi, 50);
  Render_PostStretch(ctx.get(), &narrow, 0, 20);
  const int s = static_cast<int>(hi - lo);
  const float f = s / 31.0f;
  const int T = static_cast<int>(f * (f * 128.0f));
  if (T > s) {
    EXPECT_FLOAT_EQ(ctx->fDispScale, static_cast<float>(T) / s);
    EXPECT_EQ(ctx->matDispNorm.at<u8>(0, 0), static_cast<int>(lo) - (T - s) / 2);
  }
  // Post tone curve with the focus at the map's maximum: no far side.
  ctx->fStrength = 1.0f;
  ctx->iNearWeight = 16;
  vltest::OwnedFrame outF = vltest::MakeFrame(PIXFMT_GRAY8, 30, 30, 1, 0);
  double mn, mx;
  cv::minMaxIdx(ctx->matDispNorm, &mn, &mx);
  Render_PostToneCurve(ctx.get(), &outF.frame, static_cast<u8>(mx));
  EXPECT_EQ(ctx->iFarRange, 0);
  EXPECT_EQ(outF.frame.pu8Plane[0][0], std::min<int>((static_cast<int>(mx - mn) * 6) / 10,
                                                     (((static_cast<int>(mx - mn) * 11) >> 5) * 16) >> 4));
}

TEST_F(Context, SetUpSizesKernelsAndTables) {
  vltest::RenderCtx ctx(pool_);
  ctx->matLuma.create(40, 60, CV_8UC1);
  ctx->matChroma.create(20, 30, CV_8UC2);
  Render_SetupDefault(ctx.get(), 2);
  EXPECT_EQ(ctx->iLumaDiam, 3);
  EXPECT_EQ(ctx->iChromaDiam, 3);
  EXPECT_EQ(ctx->iLumaKernelNum, 1);
  EXPECT_EQ(ctx->iChromaKernelNum, 1);
  Render_SetupDefault(ctx.get(), 8);
  EXPECT_EQ(ctx->iLumaDiam, 9);
  EXPECT_EQ(ctx->iChromaDiam, 5);
  EXPECT_EQ(ctx->matLumaSum.size(), cv::Size(69, 49));
  EXPECT_EQ(ctx->matChromaSum.size(), cv::Size(35, 25));
  EXPECT_EQ(ctx->matChromaSum.type(), CV_32SC2);
  EXPECT_EQ(ctx->vecChromaKernels[0]->vecCornerElem[1], 2 * ctx->vecChromaKernels[0]->vecCornerPix[1]);
  Render_SetupMode2(ctx.get(), 10);
  EXPECT_EQ(ctx->aiSplitDiam[0], 7);
  EXPECT_EQ(ctx->aiSplitDiam[1], 7);
  EXPECT_EQ(ctx->aiSplitChromaDiam[0], 3);
  EXPECT_EQ(ctx->iLumaDiam, 7);
  EXPECT_EQ(ctx->matSplitSum16.size(), cv::Size(66, 46));
  Render_SetupMode2(ctx.get(), 40);
  EXPECT_EQ(ctx->aiSplitDiam[0], 25);
  EXPECT_EQ(ctx->aiSplitChromaDiam[0], 13);
  EXPECT_EQ(ctx->aiSplitChromaDiam[1], 13);

  // Art masks: the default disc when no mask was set; from level 68 on with
  // the large disc, sides 71 and up come from it.
  ctx->iMaxLevel = 100;
  ASSERT_EQ(Render_SetupArtMask(ctx.get(), 0, 100), 0);
  EXPECT_EQ(ctx->iMaskMatLast, 50);
  EXPECT_EQ(ctx->matArtMask.size(), cv::Size(71, 71));
  EXPECT_EQ(ctx->matArtMask.at<u8>(35, 35), 255);
  EXPECT_EQ(ctx->matArtMask.at<u8>(0, 0), 0);
  EXPECT_EQ(ctx->matLargeDisc.size(), cv::Size(101, 101));
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(ctx->pMaskMats[i].cols, 2 * i + 3) << i;
  // Turned masks: an asymmetric shape shows the rotation codes.
  cv::Mat tri = cv::Mat::zeros(71, 71, CV_8UC1);
  tri(cv::Rect(0, 0, 71, 20)).setTo(255);
  ctx->matArtMask = tri;
  ASSERT_EQ(Render_SetupArtMask(ctx.get(), 2, 20), 0);  // degree 2: a half turn
  EXPECT_EQ(ctx->pMaskMats[10].at<u8>(22, 11), 255);
  EXPECT_EQ(ctx->pMaskMats[10].at<u8>(0, 11), 0);
  cv::Mat turned(71, 71, CV_8UC1);
  ArtMask_Rotate(tri, turned, 2);  // code 2: a copy
  EXPECT_EQ(cv::norm(turned, tri, cv::NORM_INF), 0);
  ArtMask_Rotate(tri, turned, 1);  // a quarter turn clockwise: the band moves right
  EXPECT_EQ(turned.at<u8>(35, 70), 255);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Render_SetupArtMask(ctx.get(), 0, 20), 4);
    EXPECT_EQ(ctx->pMaskMats, nullptr);
  }
  // Mask kernels without a mask fall back to the default disc.
  vltest::RenderCtx c2(pool_);
  c2->matLuma.create(40, 60, CV_8UC1);
  c2->matChroma.create(20, 30, CV_8UC2);
  EXPECT_EQ(Render_SetupMaskKernels(c2.get(), 9, 0), 0);
  EXPECT_EQ(c2->iLumaKernelNum, 4);
  EXPECT_EQ(c2->matArtMask.size(), cv::Size(71, 71));
}

}  // namespace
