/*
 * Sizes what depends on the aperture: it derives odd luma and chroma diameters from the blur
 * level, re-creates the four summed-area tables for them and builds the disc or mask kernels on
 * top. The three kernel set-ups share one table step and differ in how they pick diameters and
 * shapes. The art-mask set-up is separate: it fills an array of mask images, one per kernel size,
 * from the turned art shape and, for large sizes, from a disc.
 */
#include "refocus/render/render_setup.h"

#include <algorithm>
#include <new>
#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_rotate.h"
#include "refocus/render/bokeh_kernel.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_stage_times.h"

namespace {

i32 MakeOdd(i32 v) { return (v % 2 == 0) ? v + 1 : v; }

void DrawDefaultArtMask(RenderContext* ctx) {
  ctx->matArtMask = cv::Mat::zeros(71, 71, CV_8UC1);
  cv::circle(ctx->matArtMask, cv::Point(35, 35), 35, cv::Scalar(255), cv::FILLED, cv::LINE_8, 0);
}

// Releases and re-creates the four summed-area tables for D and Dc, then
// rebuilds both kernel sets for their row steps.
template <typename BuildLuma, typename BuildChroma>
void CommonTableStep(RenderContext* ctx, i32 D, i32 Dc, BuildLuma buildLuma, BuildChroma buildChroma) {
  const i32 H = ctx->matLuma.rows, W = ctx->matLuma.cols;
  const i32 Hc = ctx->matChroma.rows, Wc = ctx->matChroma.cols;
  // All four go before the first new one is made, so old and new tables need not exist together.
  ctx->matLumaSum.release();
  ctx->matChromaSum.release();
  ctx->matLumaWeightSum.release();
  ctx->matChromaWeightSum.release();
  ctx->matLumaSum.create(H + D, W + D, CV_32SC1);
  ctx->matChromaSum.create(Hc + Dc, Wc + Dc, CV_32SC2);
  ctx->matLumaWeightSum.create(H + D, W + D, CV_32SC1);
  ctx->matChromaWeightSum.create(Hc + Dc, Wc + Dc, CV_32SC1);
  // Steps count 32-bit values, and for chroma both channels are included. The diameter is passed
  // along because iLumaDiam and iChromaDiam are only updated after the builds.
  buildLuma(D, static_cast<i32>(ctx->matLumaSum.step / 4), 1);
  buildChroma(Dc, static_cast<i32>(ctx->matChromaSum.step / 4), 2);
  ctx->iLumaDiam = D;
  ctx->iChromaDiam = Dc;
}

// Level 20 gives D = 21 and Dc = 11; level 3 or less gives 3 and 3.
void DefaultDiameters(i32 level, i32* D, i32* Dc) {
  *D = MakeOdd(std::max(level, 3));
  *Dc = (*D < 4) ? 3 : 2 * (*D / 4) + 1;
}

void DiscTables(RenderContext* ctx, i32 D, i32 Dc) {
  CommonTableStep(
      ctx, D, Dc, [&](i32 d, i32 s, i32 c) { BokehKernelSet_BuildDiscLuma(ctx, d, s, c); },
      [&](i32 d, i32 s, i32 c) { BokehKernelSet_BuildDiscChroma(ctx, d, s, c); });
}

}  // namespace

void ArtMask_Rotate(const cv::Mat& src, cv::Mat& dst, i32 code) {
  i32 angle = 0;
  if (code == 0) angle = 180;
  if (code == 1) angle = 90;
  if (code == 3) angle = 270;
  if (angle == 0) {
    src.copyTo(dst);
    return;
  }
  ImgOp_Rotate(nullptr, 1, angle, src.data, static_cast<i32>(src.step), src.cols, src.rows, dst.data,
               static_cast<i32>(dst.step), dst.cols, dst.rows);
}

void MaskImage_ResizeTo(const cv::Mat& src, cv::Mat& dst, i32 size) {
  // size matters only for an empty dst; one that has pixels keeps its own dimensions.
  if (dst.empty()) dst.create(size, size, CV_8UC1);
  cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
}

void Render_SplitDiameters(i32 level, i32* a1, i32* b1) {
  // Level 41: s = 51.25, a = 26 and b = 25, which become 27 and 25.
  const f32 s = static_cast<f32>(level * 1.25);
  const i32 a = static_cast<i32>(static_cast<f64>(s) * 0.5 + 0.5);
  const i32 b = static_cast<i32>(s - static_cast<f32>(a));
  *a1 = MakeOdd(std::max(a, 3));
  *b1 = MakeOdd(std::max(b, 3));
}

i32 Render_SetupDefault(RenderContext* ctx, i32 level) {
  i32 D, Dc;
  DefaultDiameters(level, &D, &Dc);
  DiscTables(ctx, D, Dc);
  return RENDER_OK;
}

i32 Render_SetupMode2(RenderContext* ctx, i32 level) {
  i32 a1, b1;
  Render_SplitDiameters(level, &a1, &b1);
  ctx->aiSplitDiam[0] = a1;
  ctx->aiSplitDiam[1] = b1;
  const i32 a2 = MakeOdd(a1 < 6 ? 3 : a1 / 2);
  const i32 b2 = MakeOdd(b1 < 6 ? 3 : b1 / 2);
  ctx->aiSplitChromaDiam[0] = a2;
  ctx->aiSplitChromaDiam[1] = b2;
  const i32 D = std::max(a1, b1), Dc = std::max(a2, b2);
  DiscTables(ctx, D, Dc);
  // D is odd, so D - 1 is exactly a margin of D / 2 on both sides, the size the prepare step
  // demands.
  ctx->matSplitSum16.create(ctx->matLuma.rows + D - 1, ctx->matLuma.cols + D - 1, CV_16SC1);
  RENDER_STAGE("set-up: tables and kernels");
  return RENDER_OK;
}

i32 Render_SetupMaskKernels(RenderContext* ctx, i32 level, i32 degree) {
  i32 D, Dc;
  DefaultDiameters(level, &D, &Dc);
  if (ctx->matArtMask.empty()) DrawDefaultArtMask(ctx);
  cv::Mat turned(ctx->matArtMask.size(), ctx->matArtMask.type());
  ArtMask_Rotate(ctx->matArtMask, turned, degree);
  CommonTableStep(
      ctx, D, Dc, [&](i32 d, i32 s, i32 c) { BokehKernelSet_BuildMaskLuma(ctx, d, s, c, turned); },
      [&](i32 d, i32 s, i32 c) { BokehKernelSet_BuildMaskChroma(ctx, d, s, c, turned); });
  return RENDER_OK;
}

i32 Render_SetupArtMask(RenderContext* ctx, i32 degree, i32 level) {
  ctx->iMaskLevel = level;
  const i32 n = std::max(level / 2, 0);
  RenderContext_ReleaseMaskMats(ctx);
  cv::Mat* mats = static_cast<cv::Mat*>(MMemAlloc(0, sizeof(cv::Mat) * static_cast<size_t>(n + 1)));
  if (!mats) return RENDER_NO_MEMORY;
  // The block is raw memory, so each header must be constructed before an image can be created in
  // it.
  for (i32 i = 0; i <= n; ++i) new (&mats[i]) cv::Mat();
  ctx->pMaskMats = mats;
  ctx->iMaskMatLast = n;

  // Degree 0 becomes code 2, a plain copy; 1, 2 and 3 become turns by 270, 180 and 90 degrees. A
  // degree out of range also copies.
  static const i32 kCode[4] = {2, 3, 0, 1};
  const i32 code = (degree >= 0 && degree < 4) ? kCode[degree] : 2;
  if (ctx->matArtMask.empty()) DrawDefaultArtMask(ctx);
  if (level > 71 || ctx->iQuarterSize) {
    const i32 L = ctx->iMaxLevel;
    // L | 1 makes the side odd: L = 100 gives side 101 with centre and radius 50, so the disc
    // touches all four edges.
    ctx->matLargeDisc = cv::Mat::zeros(L | 1, L | 1, CV_8UC1);
    cv::circle(ctx->matLargeDisc, cv::Point(L / 2, L / 2), L / 2, cv::Scalar(255), cv::FILLED, cv::LINE_8, 0);
  }
  cv::Mat R(ctx->matArtMask.size(), ctx->matArtMask.type());
  ArtMask_Rotate(ctx->matArtMask, R, code);
  if (!ctx->matLargeDisc.empty()) {
    // Entries 0 to 33 have sides 3 to 69, below the 71 of the default mask. Larger ones are made
    // from the disc; entry 34 first exists at level 68, where n = 34.
    const i32 lim = std::min(n + 1, 34);
    for (i32 i = 0; i < lim; ++i) MaskImage_ResizeTo(R, mats[i], 2 * i + 3);
    cv::Mat G(ctx->matLargeDisc.size(), ctx->matLargeDisc.type());
    ArtMask_Rotate(ctx->matLargeDisc, G, code);
    if (level >= 68) {
      for (i32 i = 34; i <= n; ++i) {
        const i32 side = 2 * i + 3;
        if (mats[i].rows != side || mats[i].cols != side || mats[i].type() != CV_8UC1)
          mats[i].create(side, side, CV_8UC1);
        ResizeTable t{};
        if (ImgOp_ResizeSetup(0, G.cols, G.rows, 1, side, side, 1, &t) == 0) ImgOp_Resize(nullptr, 1, &G, &mats[i], &t);
        MMemFree(0, t.pu32Coef);
      }
    }
  } else {
    for (i32 i = 0; i <= n; ++i) MaskImage_ResizeTo(R, mats[i], 2 * i + 3);
  }
  RENDER_STAGE("set-up: art masks");
  return RENDER_OK;
}
