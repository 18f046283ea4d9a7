/*
 * Refines the blur-level plane around faces that are in focus and builds their keep-sharp matte.
 * For each face, Refine tests the middle of the box, derives body and search rectangles, and runs
 * two region checks on a copy of the levels. It then turns the levels into a ramp, filters that
 * with the colour guide, attenuates it by level, and applies a median and a curve table. Accepted
 * bodies get dilated levels and a mark in a body mask. After the last face, that mask weights a
 * blend with smoothed levels and is scaled into the exclusion map.
 */
#include "refocus/render/face_matte.h"

#include <algorithm>
#include <cmath>

#include "platform/mmem_scoped.h"
#include "refocus/disparity/guided_filter.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_median.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/render/blur_level.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_setup.h"
#include "refocus/render/render_tables.h"

i32 FaceMatte_DilateBodyLevels(WorkerPool* pool, cv::Mat* X, const cv::Mat* A, const cv::Rect* body) {
  const cv::Mat src((*A)(*body));
  // The result goes through a temporary plane, so X changes only after the dilation has succeeded.
  cv::Mat tmp(body->height, body->width, CV_8UC1);
  if (ImgOp_DilateC(pool, 8, &src, &tmp) != 0) return RENDER_NO_MEMORY;
  cv::Mat dst((*X)(*body));
  tmp.copyTo(dst);
  return RENDER_OK;
}

i32 FaceMatte_AttenuateByLevel(WorkerPool* pool, const cv::Mat* Fr, cv::Mat* D, cv::Mat* H) {
  u32 p2 = 255, p98 = 0;
  ImgOp_ImagePercentile(Fr, &p2, &p98, 20);
  const f32 u = static_cast<f32>(p98) * 0.0625f;
  // Example: p98 = 160 gives u = 10, a = 20 and b = 80, so level 50 maps to 255 - 30 * 255 / 60 =
  // 128. When p98 is 0 or 1, a and b are both 0 and the whole table is 0. The division is reached
  // only for a <= i < b, so b - a is never 0 there.
  const i32 a = static_cast<i32>(2.0f * u), b = static_cast<i32>(8.0f * u);
  u8 R[256];
  for (i32 i = 0; i < 256; ++i) {
    if (i < a)
      R[i] = 255;
    else if (i < b)
      R[i] = static_cast<u8>(255 - ((i - a) * 255) / (b - a));
    else
      R[i] = 0;
  }
  // Erosion takes the local minimum, so a pixel beside a low level is weighted by that lower level
  // and the matte keeps its rim.
  if (ImgOp_ErodeB(pool, 8, Fr->data, Fr->cols, Fr->rows, static_cast<i32>(Fr->step), H->data, H->cols, H->rows,
                   static_cast<i32>(H->step)) != 0)
    return RENDER_NO_MEMORY;
  for (i32 y = 0; y < D->rows; ++y) {
    const u8* h = H->ptr<u8>(y);
    u8* d = D->ptr<u8>(y);
    // The shift divides by 256, not 255, so even full weight lowers 255 to 254.
    for (i32 x = 0; x < D->cols; ++x) d[x] = static_cast<u8>((R[h[x]] * d[x]) >> 8);
  }
  return RENDER_OK;
}

namespace {

// The intersection is empty (width and height 0) when nothing overlaps; callers test for that
// before taking a view.
cv::Rect ClipToImage(i32 x, i32 y, i32 w, i32 h, const cv::Mat& m) {
  return cv::Rect(x, y, w, h) & cv::Rect(0, 0, m.cols, m.rows);
}

// Sharpness ramp of one face's region into the matte D through the guided
// filter with the colour guide E. 0 or the filter's status.
i32 GuidedMatte(WorkerPool* pool, const cv::Mat& E, const cv::Mat& G, cv::Mat& D) {
  GuidedFilterParams gp;
  GuidedFilter_Init(&gp);
  // Radius is 1.1 % of the shorter side, held to 3..7: a side of 500 gives 5, one of 300 gives 3
  // and one of 1000 gives 7.
  i32 radius = static_cast<i32>(std::min(G.rows, G.cols) * 0.011);
  radius = std::max(std::min(radius, 7), 3);
  gp.radius = radius;
  gp.eps = 6.5025f;
  gp.mode = 2;
  gp.factor = 2;
  GuidedFilter* gf = nullptr;
  i32 st = GuidedFilter_Create(&gf, 0);
  if (st != 0) return st;
  ImageFrame guide{}, in{}, out{};
  ImgOp_FrameFromMatRgb(&guide, &E);
  ImgOp_FrameFromMatGray(&in, &G);
  ImgOp_FrameFromMatGray(&out, &D);
  // A failed Prepare skips Apply but still reaches Destroy, so the filter is released on every
  // path after its creation.
  st = GuidedFilter_Prepare(gf, pool, &guide, &gp);
  if (st == 0) st = GuidedFilter_Apply(gf, pool, &in, &out);
  GuidedFilter_Destroy(&gf);
  return st;
}

// Shared body of both variants. An error return can come after earlier faces have already changed
// X and matte, so on failure their contents are partial.
i32 Refine(RenderContext* ctx, cv::Mat* X, cv::Mat* matte, bool variantA) {
  WorkerPool* pool = ctx->pstPool;
  const MemHandle mem = ctx->hMemMgr;
  const i32 L0 = ctx->iBlurFloor, L1 = ctx->iBlurTop, K = ctx->iLumaKernelNum, maxLevel = ctx->u8BlurMax;
  const bool half = ctx->iRefineMode == 1;
  cv::Mat& bodyMask = ctx->matRefineBody;
  bodyMask.create(X->rows, X->cols, X->type());
  bodyMask.setTo(0);
  // Original levels. The region checks, the ramp and the dilation read this copy, so where two
  // bodies overlap the second does not dilate levels the first has raised.
  cv::Mat& A = ctx->matRefineLevel;
  X->copyTo(A);
  matte->setTo(0);

  // The level tables and the upscale scratch come from this list, and no return path frees them by
  // hand. The resize table below does not, and is freed explicitly.
  MMemOwnedList blocks(mem);
  i16 *tabA = nullptr, *tabB = nullptr;
  u16* fracB = nullptr;
  if (variantA) {
    tabA = blocks.Array<i16>(static_cast<size_t>(maxLevel) + 1);
    tabB = blocks.Array<i16>(static_cast<size_t>(maxLevel) + 1);
    fracB = blocks.Array<u16>(static_cast<size_t>(maxLevel) + 1);
    if (!tabA || !tabB || !fracB) return RENDER_NO_MEMORY;
    // The pass sizes of the two-pass path; outside it, the sizes its set-up
    // would give for the current diameter.
    i32 nA = ctx->aiSplitDiam[0], nB = ctx->aiSplitDiam[1];
    if (ctx->iRenderMode != RENDER_MODE_DFTP || nA < 3 || nB < 3) Render_SplitDiameters(ctx->iLumaDiam, &nA, &nB);
    // nA / 2 is the largest radius of the pass, so sA is the level range per unit of radius: a
    // range of 200 with nA = 9 gives 200 / 4 = 50.
    const f32 sA = static_cast<f32>(L1 - L0) / static_cast<f32>(nA / 2);
    const f32 sB = static_cast<f32>(L1 - L0) / static_cast<f32>(nB / 2);
    BlurLevel_BuildPairTables(tabA, tabB, fracB, maxLevel, L0, K, 1, sA, sB);
  }
  // The clamp also keeps the divisor above 0 when there are no kernels. Example: L0 = 20, L1 = 220
  // and K = 40 give Kc = 25 and s = 8, or in half mode Kc = 12 and s = 8.33; step is 8 in both.
  const i32 Kc = half ? std::min(std::max(K, 3), 12) : std::min(std::max(K, 7), 25);
  f32 s = static_cast<f32>(L1 - L0) / static_cast<f32>(Kc);
  if (half) s *= 0.5f;
  const i32 step = static_cast<i32>(s + 0.5f);

  for (i32 f = 0; f < ctx->iFaceNum; ++f) {
    const IntRect& fr = ctx->pstFaceRect[f];
    const i32 w = fr.right - fr.left, h = fr.bottom - fr.top;
    // Faces come from detectors working on other frames: cut the boxes to
    // the map and skip what falls outside it.
    const cv::Rect inner = ClipToImage(fr.left + w / 4, fr.top + h / 4, w - w / 2, h - h / 2, *X);
    if (inner.width < 1 || inner.height < 1) continue;
    const cv::Mat innerX((*X)(inner));
    u32 p10 = 255, p90 = 0;
    ImgOp_ImagePercentile(&innerX, &p10, &p90, 300);
    // A low percentile above the focus floor means too little of the middle of the face is sharp,
    // so the face is left alone.
    if (static_cast<i32>(p10) > L0) continue;
    const i32 face[4] = {fr.left, fr.top, fr.right, fr.bottom};
    i32 b[4], sr[4];
    // Without an orientation array the code is 0, which selects the box centred on the face.
    FaceMatte_BodyRects(face, ctx->piFaceOrient ? ctx->piFaceOrient[f] : 0, X->rows, X->cols, b, sr);
    const cv::Rect body = ClipToImage(b[0], b[1], b[2], b[3], *X);
    const cv::Rect search = ClipToImage(sr[0], sr[1], sr[2], sr[3], *X);
    // The sub-sampled filter needs a search region of at least 2 x 2.
    if (body.width < 1 || body.height < 1 || search.width < 2 || search.height < 2) continue;

    // The guide is cut with a rectangle clipped to X, as matte is below, so both must cover at
    // least X's size.
    const cv::Mat E = ctx->matGuide(search).clone();
    const cv::Mat Fr = A(search).clone();
    cv::Mat D(search.size(), matte->type());
    double mn = 0, mx = 0;
    cv::minMaxIdx(Fr, &mn, &mx);
    const i32 hiL = static_cast<i32>(mx - mx / 10), loL = static_cast<i32>(mx * 1.5 / 10);
    f32 st = static_cast<f32>(hiL - loL) / static_cast<f32>(Kc);
    if (half) st *= 0.5f;
    // Continuing the numbers above outside half mode: 20 + 200 / 2.25 gives t1 = 108.
    const i32 t1 = static_cast<i32>(L0 + static_cast<f64>(s * static_cast<f32>(Kc)) / 2.25);
    // Limits the region's own estimate to between two and three steps above L0. With a region
    // maximum of 200, hiL = 180, loL = 30 and st = 6, so 20 + 18 = 38 lies between 36 and 44 and
    // t2 is 38.
    const i32 t2 = std::min(std::max(static_cast<i32>(static_cast<f32>(L0) + 3.0f * st),
                                     static_cast<i32>(static_cast<f32>(L0) + 2.0f * s)),
                            static_cast<i32>(static_cast<f32>(L0) + 3.0f * s));
    const i32 single = FaceMatte_SingleRegionCheck(pool, &Fr, t1);
    // Must come before the test for 0: the no-memory code is -1, which would otherwise count as an
    // accepted region.
    if (single == FACE_MATTE_NO_MEMORY) return RENDER_NO_MEMORY;
    if (!single) continue;
    const i32 plain = FaceMatte_ClutterCheck(pool, &Fr, t2);
    if (plain == FACE_MATTE_NO_MEMORY) return RENDER_NO_MEMORY;
    if (!plain) continue;

    cv::Mat G(Fr.size(), Fr.type()), H(Fr.size(), Fr.type());
    if (variantA)
      LevelMap_FocusRampFromTables(pool, 8, &Fr, &G, tabA, tabB, L1 - L0);
    else
      LevelMap_FocusRampStep(pool, &Fr, &G, L0, step);
    const i32 gs = GuidedMatte(pool, E, G, D);
    if (gs != 0) return gs;
    if (FaceMatte_AttenuateByLevel(pool, &Fr, &D, &H) != RENDER_OK) return RENDER_NO_MEMORY;
    if (ImgOp_MedianFilter(pool, 8, D.data, static_cast<i32>(D.step), H.data, static_cast<i32>(H.step), D.cols, D.rows,
                           9) != 0)
      D.copyTo(H);  // a region smaller than the window keeps its matte
    // Reads H and writes D. H held the eroded levels until the median, or the copy that replaces
    // it, overwrote them.
    for (i32 y = 0; y < D.rows; ++y) {
      const u8* hp = H.ptr<u8>(y);
      u8* dp = D.ptr<u8>(y);
      for (i32 x = 0; x < D.cols; ++x) dp[x] = MatteCurveTable[hp[x]];
    }
    if (FaceMatte_DilateBodyLevels(pool, X, &A, &body) != RENDER_OK) return RENDER_NO_MEMORY;
    cv::Mat dstMatte((*matte)(search));
    // Writes into matte itself because D has the same size and type as the view. Where search
    // regions overlap, the later face replaces the earlier matte.
    D.copyTo(dstMatte);
    bodyMask(body).setTo(cv::Scalar(255, 255, 255, 255));
  }

  cv::Mat& smooth = ctx->matRefineSmooth;
  smooth.create(X->rows, X->cols, X->type());
  if (ImgOp_BoxMeanU8(pool, X->data, X->cols, X->rows, static_cast<i32>(X->step), smooth.data,
                      static_cast<i32>(smooth.step), 3) != 0)
    return RENDER_NO_MEMORY;
  ImgOp_WeightedBlend(pool, 8, X, &smooth, X, &bodyMask);

  cv::Mat& excl = ctx->matBlend;
  // Runs even when no face was accepted, so the map is rewritten from the mask and does not keep
  // the previous contents. An exact doubling takes the dedicated upscaler, any other size the
  // general resize.
  if (excl.cols == 2 * X->cols && excl.rows == 2 * X->rows) {
    u16* scratch = static_cast<u16*>(blocks.Alloc(static_cast<size_t>(excl.cols) * 32));
    if (!scratch) return RENDER_NO_MEMORY;
    ImgOp_UpScale2x(pool, 8, bodyMask.data, bodyMask.cols, bodyMask.rows, static_cast<i32>(bodyMask.step), excl.data,
                    excl.cols, excl.rows, static_cast<i32>(excl.step), scratch);
  } else {
    ResizeTable rt{};
    if (ImgOp_ResizeSetup(mem, X->cols, X->rows, 1, excl.cols, excl.rows, 8, &rt) != 0) return RENDER_NO_MEMORY;
    ImgOp_Resize(pool, 8, &bodyMask, &excl, &rt);
    MMemFree(mem, rt.pu32Coef);
  }
  return RENDER_OK;
}

}  // namespace

i32 FaceMatte_Refine(RenderContext* ctx, cv::Mat* X, cv::Mat* matte) { return Refine(ctx, X, matte, true); }

i32 FaceMatte_RefineStep(RenderContext* ctx, cv::Mat* X, cv::Mat* matte) { return Refine(ctx, X, matte, false); }
