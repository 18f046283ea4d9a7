#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/render_radius.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/render_fixture.h"

namespace {

struct Mode {
  int renderMode;
  int shape;
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& i) {
  return "Mode" + std::to_string(i.param.renderMode) + "Shape" + std::to_string(i.param.shape);
}

class Render : public vltest::PooledTest, public ::testing::WithParamInterface<Mode> {
 protected:
  vltest::RenderRequest Request() const {
    vltest::RenderRequest rq;
    rq.st.iRenderMode = GetParam().renderMode;
    rq.st.iKernelShape = GetParam().shape;
    rq.blurLevel = 30;
    return rq;
  }
  // Renders `in` into `out` with a fresh context; the status.
  i32 Run(WorkerPool* pool, vltest::Nv21& in, vltest::Nv21& out, cv::Mat disp, const vltest::RenderRequest& rq,
          vltest::RenderCtx* keep = nullptr) {
    vltest::RenderCtx own(pool);
    vltest::RenderCtx& ctx = keep ? *keep : own;
    const i32 s = vltest::RenderFirst(ctx.get(), &in.frame, &out.frame, &disp, rq);
    return s ? s : vltest::RenderOnce(ctx.get(), &out.frame, rq);
  }
};

double LaplacianEnergy(const cv::Mat& m) {
  cv::Mat l;
  cv::Laplacian(m, l, CV_64F);
  return cv::mean(l.mul(l))[0];
}

// The near block is in focus: its pixels keep the source (within the one
// level the 8-bit blends lose above 128); the far ramp around it is blurred.
TEST_P(Render, InFocusKeepsTheSourceAndTheRestIsBlurred) {
  for (int dispScale : {2, 1}) {
    const int W = 256, H = 192, mw = W / 2 / dispScale, mh = H / 2 / dispScale;
    vltest::Nv21 in(W, H), out(W, H);
    vltest::FillScene(in, 1);
    const cv::Mat disp = vltest::LayeredDisparity(mh, mw);
    vltest::RenderRequest rq = Request();
    rq.blurLevel = 10;
    ASSERT_EQ(Run(pool_, in, out, disp, rq), 0) << dispScale;
    // Well inside the near block, whose map rectangle is (mw/4, mh/4, mw/2, mh/2).
    const int f = 2 * dispScale, m = 10;
    const cv::Rect inner((mw / 4 + m) * f, (mh / 4 + m) * f, (mw / 2 - 2 * m) * f, (mh / 2 - 2 * m) * f);
    EXPECT_LE(cv::norm(out.Y()(inner), in.Y()(inner), cv::NORM_INF), 1) << dispScale;
    const cv::Rect innerC(inner.x / 2, inner.y / 2, inner.width / 2, inner.height / 2);
    EXPECT_LE(cv::norm(out.UV()(innerC), in.UV()(innerC), cv::NORM_INF), 1) << dispScale;
    const cv::Rect far(0, 0, W, H / 8);
    EXPECT_LT(LaplacianEnergy(out.Y()(far)), 0.5 * LaplacianEnergy(in.Y()(far))) << dispScale;
  }
}

// A constant picture comes out constant: luma within the one level of the
// reciprocal estimate, chroma exactly.
TEST_P(Render, ConstantPictureStaysConstant) {
  vltest::Nv21 in(96, 64), out(96, 64);
  in.Y().setTo(100);
  in.UV().setTo(cv::Scalar(90, 120));
  ASSERT_EQ(Run(pool_, in, out, vltest::LayeredDisparity(16, 24), Request()), 0);
  // The two-pass path estimates twice.
  double mn, mx;
  cv::minMaxIdx(out.Y(), &mn, &mx);
  EXPECT_GE(mn, GetParam().renderMode == 2 ? 98 : 99);
  EXPECT_LE(mx, 100);
  EXPECT_EQ(cv::norm(out.UV(), in.UV(), cv::NORM_INF), 0);
}

// A uniform disparity map has no blur range: everything is in focus and the
// output is the source (no division by the zero range, no table read past
// its end).
TEST_P(Render, UniformDisparityRendersTheSource) {
  vltest::Nv21 in(96, 64), out(96, 64);
  vltest::FillScene(in, 2);
  ASSERT_EQ(Run(pool_, in, out, cv::Mat(16, 24, CV_8UC1, cv::Scalar(77)), Request()), 0);
  EXPECT_EQ(cv::norm(out.Y(), in.Y(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(out.UV(), in.UV(), cv::NORM_INF), 0);
}

// An output neither the work size nor twice it is refused with 3 and left
// untouched; an output of the work size is filled by copies.
TEST_P(Render, OutputSizes) {
  vltest::Nv21 in(96, 64), odd(98, 64), small(48, 32);
  vltest::FillScene(in, 3);
  odd.Y().setTo(7);
  EXPECT_EQ(Run(pool_, in, odd, vltest::LayeredDisparity(16, 24), Request()), RENDER_UNSUPPORTED);
  EXPECT_EQ(cv::countNonZero(odd.Y() != 7), 0);
  ASSERT_EQ(Run(pool_, in, small, vltest::LayeredDisparity(16, 24), Request()), 0);
  EXPECT_GT(cv::countNonZero(small.Y()), 0);
}

// The output does not depend on the thread count; without a pool the render
// also runs through.
TEST_P(Render, ThreadCountDoesNotChangeTheResult) {
  vltest::Nv21 in(112, 80), a(112, 80), b(112, 80), c(112, 80);
  vltest::FillScene(in, 4);
  vltest::RenderRequest rq = Request();
  rq.st.iNoiseMode = 2;
  rq.st.fNoiseStrength = 1.0f;
  rq.st.iNoiseFilterKind = 1;
  const cv::Mat disp = vltest::LayeredDisparity(20, 28);
  vltest::ScopedPool one(1), five(5);
  vltest::Nv21 inA(112, 80), inB(112, 80);
  in.Y().copyTo(inA.Y());
  in.UV().copyTo(inA.UV());
  in.Y().copyTo(inB.Y());
  in.UV().copyTo(inB.UV());
  ASSERT_EQ(Run(one, inA, a, disp, rq), 0);
  ASSERT_EQ(Run(five, inB, b, disp, rq), 0);
  EXPECT_EQ(cv::norm(a.Y(), b.Y(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(a.UV(), b.UV(), cv::NORM_INF), 0);
  ASSERT_EQ(Run(nullptr, in, c, disp, rq), 0);
  EXPECT_GT(cv::countNonZero(c.Y()), 0);
}

// Every allocation of a render may fail: the render then reports 4 (or
// carries on where a stage's result is not examined), and the context still
// renders afterwards.
TEST_P(Render, AllocationFailuresAreReportedAndRecovered) {
  vltest::Nv21 in(64, 48), out(64, 48);
  vltest::FillScene(in, 5);
  cv::Mat disp = vltest::LayeredDisparity(12, 16);
  vltest::RenderRequest rq = Request();
  vltest::RenderCtx ctx(pool_);
  ASSERT_EQ(vltest::RenderFirst(ctx.get(), &in.frame, &out.frame, &disp, rq), 0);
  ASSERT_EQ(vltest::RenderOnce(ctx.get(), &out.frame, rq), 0);
  const cv::Mat good = out.Y().clone();
  int failed = 0;
  for (long n = 1; n < 400; ++n) {
    i32 s;
    {
      vltest::AllocFailure fail(n);
      s = vltest::RenderOnce(ctx.get(), &out.frame, rq);
      if (fail.Count() < n) break;  // fewer allocations than n: done
    }
    EXPECT_TRUE(s == 0 || s == RENDER_NO_MEMORY) << n << " " << s;
    failed += s == RENDER_NO_MEMORY;
  }
  EXPECT_GT(failed, 5);
  ASSERT_EQ(vltest::RenderOnce(ctx.get(), &out.frame, rq), 0);
  EXPECT_EQ(cv::norm(out.Y(), good, cv::NORM_INF), 0);
}

// Bright spots on the near block, the focus on the far background: with the
// shine on (paths 1 and 2) they become brighter discs; the spot area the
// render reports is the number of spot-map pixels above 1.
TEST_P(Render, ShineSpotsBrightenTheBlur) {
  if (GetParam().renderMode == 0) GTEST_SKIP() << "the default path has no shine pass";
  const int W = 192, H = 128;
  vltest::Nv21 in(W, H);
  vltest::FillScene(in, 8);
  in.Y().setTo(90);
  for (int y = 48; y < 90; y += 32)
    for (int x = 64; x < 136; x += 32) cv::circle(in.Y(), cv::Point(x, y), 8, cv::Scalar(255), cv::FILLED);
  const cv::Mat disp = vltest::LayeredDisparity(H / 4, W / 4);
  double mean[2];
  for (int on = 0; on < 2; ++on) {
    vltest::Nv21 src(W, H), out(W, H);
    in.Y().copyTo(src.Y());
    in.UV().copyTo(src.UV());
    vltest::RenderRequest rq = Request();
    rq.st.iShineLevel = on ? 5 : 0;
    rq.st.iShineThresh = 255;
    rq.shineP = 2000;
    rq.focusX = 2;
    rq.focusY = 2;
    vltest::RenderCtx ctx(pool_);
    ASSERT_EQ(Run(pool_, src, out, disp, rq, &ctx), 0);
    mean[on] = cv::mean(out.Y()(cv::Rect(W / 4, H / 4, W / 2, H / 2)))[0];
    int area = 0, count = 0;
    Render_GetSpotStats(ctx.get(), &area, &count);
    EXPECT_EQ(ctx->iSpotArea, cv::countNonZero(ctx->matSpotOut > 1)) << on;
    if (on) {
      EXPECT_GT(ctx->iSpotArea, 0);
    }
  }
  EXPECT_GT(mean[1], mean[0] + 1.0);
}

// A face on the in-focus subject: the render builds its keep-sharp matte and
// edge-exclusion map and still keeps the subject sharp.
TEST_P(Render, FacesOnTheSubject) {
  const int W = 256, H = 192, mw = 64, mh = 48;
  vltest::Nv21 in(W, H), out(W, H);
  vltest::FillScene(in, 9);
  const cv::Mat disp = vltest::LayeredDisparity(mh, mw);
  IntRect face{28, 14, 36, 24};  // disparity coordinates, inside the near block
  i32 orient = 1;
  vltest::RenderRequest rq = Request();
  rq.blurLevel = 10;
  rq.st.iFaceNum = 1;
  rq.st.pstFaceRect = &face;
  rq.st.piFaceOrient = &orient;
  vltest::RenderCtx ctx(pool_);
  ASSERT_EQ(Run(pool_, in, out, disp, rq, &ctx), 0);
  EXPECT_GT(cv::countNonZero(ctx->matDispRefined), 0);
  EXPECT_GT(cv::countNonZero(ctx->matBlend), 0);
  const cv::Rect inner(26 * 4, 22 * 4, 12 * 4, 6 * 4);
  EXPECT_LE(cv::norm(out.Y()(inner), in.Y()(inner), cv::NORM_INF), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, Render,
                         ::testing::Values(Mode{2, 0}, Mode{2, 4}, Mode{1, 0}, Mode{1, 4}, Mode{0, 0}, Mode{0, 4}),
                         ModeName);

class RadiusMap : public vltest::PooledTest {};

// Ranges in front of and behind the focus from the map's 2 and 98 per-mille
// points, the near side compressed; strength 1 keeps the curve linear.
TEST_F(RadiusMap, RangesFollowTheFocusAndTheCompression) {
  struct Case {
    int lo, hi, focus, near, far, floor;
  } cases[] = {{20, 220, 120, 100, 100, 15}, {20, 220, 200, 61, 20, 9}, {20, 110, 80, 30, 30, 4}, {20, 220, 20, 0, 200, 30}};
  for (const Case& c : cases) {
    vltest::Nv21 in(64, 48), out(64, 48);
    vltest::FillScene(in, 6);
    // Columns 0..3 at lo and 28..31 at hi (enough samples for both
    // per-mille points), a ramp between.
    cv::Mat disp(24, 32, CV_8UC1);
    for (int i = 0; i < 24 * 32; ++i) {
      const int x = std::min(std::max(i % 32 - 4, 0), 23);
      disp.at<u8>(i / 32, i % 32) = static_cast<u8>(c.lo + ((c.hi - c.lo) * x) / 23);
    }
    vltest::RenderCtx ctx(pool_);
    vltest::RenderRequest rq;
    rq.st.fStrength = 1.0f;
    ASSERT_EQ(vltest::RenderFirst(ctx.get(), &in.frame, &out.frame, &disp, rq), 0);
    disp.copyTo(ctx->matDispNorm);  // measure on the map itself
    Render_SetupMode2(ctx.get(), 20);
    cv::Mat close(48 / 2, 64 / 2, CV_8UC1), sharp(48 / 2, 64 / 2, CV_8UC1);
    ASSERT_EQ(Render_BuildRadiusMap(ctx.get(), &ctx->matDispNorm, &ctx->matRadius, static_cast<u8>(c.focus),
                                    &ctx->matEdgeBand, &close, &sharp),
              0);
    u32 lo, hi;
    ImgOp_ImagePercentile(&disp, &lo, &hi, 20);
    ASSERT_EQ(static_cast<int>(lo), c.lo);
    ASSERT_EQ(static_cast<int>(hi), c.hi);
    EXPECT_EQ(ctx->iNearRange, c.near) << c.focus;
    EXPECT_EQ(ctx->iFarRange, c.far) << c.focus;
    EXPECT_EQ(ctx->u8BlurMax, std::max(c.near, c.far));
    EXPECT_EQ(ctx->iBlurFloor, c.floor) << c.focus;
    // Far behind the focus the closeness is full (127) while the sharpness
    // there is low.
    if (c.focus == 120) {
      EXPECT_EQ(close.at<u8>(12, 0), 127);
      EXPECT_LT(sharp.at<u8>(12, 0), 60);
    }
    // The blur grows away from the focus column and never passes the top.
    double mn, mx;
    cv::minMaxIdx(ctx->matRadius, &mn, &mx);
    EXPECT_LE(mx, ctx->u8BlurMax);
    int focusCol = 0, farCol = 0;
    for (int x = 0; x < 32; ++x) {
      const int v = disp.at<u8>(0, x);
      if (std::abs(v - c.focus) < std::abs(disp.at<u8>(0, focusCol) - c.focus)) focusCol = x;
      if (std::abs(v - c.focus) > std::abs(disp.at<u8>(0, farCol) - c.focus)) farCol = x;
    }
    const int sc = ctx->matRadius.cols / 32;
    EXPECT_LT(cv::mean(ctx->matRadius.col(sc * focusCol))[0], cv::mean(ctx->matRadius.col(sc * farCol))[0]) << c.focus;
  }
  // A focus value below the map's robust minimum has no near side (a
  // negative range would index the curve before its start).
  vltest::Nv21 in(64, 48), out(64, 48);
  cv::Mat disp(24, 32, CV_8UC1, cv::Scalar(150));
  vltest::RenderCtx ctx(pool_);
  vltest::RenderRequest rq;
  ASSERT_EQ(vltest::RenderFirst(ctx.get(), &in.frame, &out.frame, &disp, rq), 0);
  disp.copyTo(ctx->matDispNorm);
  Render_SetupMode2(ctx.get(), 20);
  cv::Mat close(24, 32, CV_8UC1), sharp(24, 32, CV_8UC1);
  ASSERT_EQ(Render_BuildRadiusMap(ctx.get(), &ctx->matDispNorm, &ctx->matRadius, 100, &ctx->matEdgeBand, &close, &sharp),
            0);
  EXPECT_EQ(ctx->iNearRange, 0);
}

TEST(RadiusCurve, StrengthOneIsTheIdentity) {
  u8 c[256];
  Render_RadiusCurve(c, 90, 1.0f);
  for (int i = 0; i <= 90; ++i) EXPECT_EQ(c[i], i);
  for (int i = 91; i < 256; ++i) EXPECT_EQ(c[i], 90);
  Render_RadiusCurve(c, 90, 1.8f);
  EXPECT_EQ(c[45], static_cast<int>(std::pow(45.0f / 91, 1.8f) * 91 + 0.5f));
  EXPECT_EQ(c[200], c[90]);
}

}  // namespace
