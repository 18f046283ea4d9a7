/*
 * Turns the stretched disparity map and a focus value into per-pixel blur values. The spans on
 * both sides of the focus are measured, balanced and bent by a power curve, which also yields the
 * blur bounds stored in the context. Level maps are then made at the disparity size, smoothed by
 * zones, optionally refined by the face matte and, when the work size differs, scaled to it.
 * Temporaries share one block with overlapping views, so the order of the steps decides which data
 * is still alive.
 */
#include "refocus/render/render_radius.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/kernels/imgop_window.h"
#include "refocus/render/face_matte.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_finish.h"
#include "refocus/render/render_stage_times.h"

// n = m + 1 keeps the base below 1. With m = 99 and gamma = 2, entry 50 is 0.25 * 100 + 0.5,
// truncated to 25. With m = 0 and a positive gamma the whole curve is 0.
void Render_RadiusCurve(u8* curve, i32 m, f32 gamma) {
  m = std::min(std::max(m, 0), 255);
  const f32 n = static_cast<f32>(m + 1);
  for (i32 i = 0; i <= m; ++i)
    curve[i] = static_cast<u8>(static_cast<i32>(std::pow(static_cast<f32>(i) / n, gamma) * n + 0.5f));
  for (i32 i = m + 1; i < 256; ++i) curve[i] = curve[m];
}

i32 Render_BuildRadiusMap(RenderContext* ctx, const cv::Mat* dispNorm, cv::Mat* radius, u8 focus,
                          const cv::Mat* edgeBand, cv::Mat* closeness, cv::Mat* sharpness) {
  u8 curve[257];
  std::memset(curve, 0, sizeof(curve));
  WorkerPool* pool = ctx->pstPool;
  const MemHandle mem = ctx->hMemMgr;
  const i32 mr = dispNorm->rows, mc = dispNorm->cols;
  const size_t M = static_cast<size_t>(mr) * mc;
  const size_t S = static_cast<size_t>(radius->rows) * radius->cols;
  // The head holds either two disparity-size maps or two work-size maps, so it takes the larger
  // need: M = 100 and S = 400 give 800 bytes, plus 400 for the tail. Writing Lw or Kw therefore
  // destroys Tr and Se.
  const size_t head = std::max(2 * M, 2 * S);
  MMemOwnedList blocks(mem);
  u8* block = static_cast<u8*>(blocks.Alloc(head + 4 * M));
  if (!block) return RENDER_NO_MEMORY;
  // Layout: [Tr | Se] early, [L | K] (work size) later, then R/Tc, Ts, Sc, U.
  cv::Mat Tr(mr, mc, CV_8UC1, block), Se(mr, mc, CV_8UC1, block + M);
  cv::Mat Lw(radius->rows, radius->cols, CV_8UC1, block), Kw(radius->rows, radius->cols, CV_8UC1, block + S);
  u8* tail = block + head;
  const bool sameSize = mr == radius->rows && mc == radius->cols;
  cv::Mat R = sameSize ? *radius : cv::Mat(mr, mc, CV_8UC1, tail);
  cv::Mat Ts(mr, mc, CV_8UC1, tail + M), Sc(mr, mc, CV_8UC1, tail + 2 * M), U(mr, mc, CV_8UC1, tail + 3 * M);
  cv::Mat& Tc = R;

  u32 lo = 255, hi = 0;
  ImgOp_ImagePercentile(dispNorm, &lo, &hi, 20);
  // A focus value outside the robust range of the map has no room on that
  // side: the range is 0 there, never negative.
  i32 near = std::max(static_cast<i32>(focus) - static_cast<i32>(lo), 0);
  const i32 far = std::max(static_cast<i32>(hi) - static_cast<i32>(focus), 0);
  ctx->iNearRange = near;
  ctx->iFarRange = far;
  // ratio counts in 32nds. With near = 100 and far = 50, n1 = 34 fits in far, so ratio = 16 and
  // near = 50. With far = 20 it does not fit, so ratio = 11 and near = 34.
  i32 ratio = 32;
  if (near > far) {
    const i32 n1 = (near * 11) >> 5;
    if (n1 <= far) {
      ratio = (far * 32) / near;
      near = far;
    } else {
      ratio = 11;
      near = n1;
    }
    ctx->iNearRange = near;
  }
  const i32 m = std::max(near, far);
  // A blend of 1 gives gamma 1, a straight line; strength 2 with blend 0.25 gives 1.75.
  const f32 gamma = static_cast<f32>((static_cast<f64>(ctx->fStrength) - 1.0) * (1.0 - static_cast<f64>(ctx->fGammaBlend)) + 1.0);
  Render_RadiusCurve(curve, m, gamma);
  ctx->iNearRange = curve[near];
  ctx->iFarRange = curve[far];
  const i32 top = std::max(ctx->iNearRange, ctx->iFarRange);
  ctx->u8BlurMax = static_cast<u8>(top);
  ctx->iBlurTop = top;
  const i32 floorV = curve[static_cast<i32>(top * 1.5 / 10)];
  ctx->iBlurFloor = floorV;
  const i32 spread = std::max(focus > 120 ? 232 - focus : 112, 1);
  const i32 cap = (ctx->iBlurCapTenths * top) / 10;

  LevelMap_FromDisparity(pool, dispNorm, &Tr, &Tc, &Ts, spread, focus, curve, cap, floorV, top, ratio,
                         ctx->iNearWeight);
  RENDER_STAGE("radius: levels from disparity");
  // Scales the kernel count from work width to map width: 30 kernels, mc = 320 and 640 work
  // columns give a radius of 15.
  const i32 boxR = closeness->cols > 0 ? (mc * ctx->iLumaKernelNum) / closeness->cols : 0;
  // Tc shares its pixels with R, so the mean must be taken before the zone smoothing writes R.
  if (ImgOp_BoxMeanU8(pool, Tc.data, mc, mr, static_cast<i32>(Tc.step), Sc.data, static_cast<i32>(Sc.step), boxR) != 0)
    return RENDER_NO_MEMORY;
  if (ImgOp_DilateB(pool, 8, Ts.data, mc, mr, static_cast<i32>(Ts.step), Se.data, mc, mr, static_cast<i32>(Se.step)) !=
      0)
    return RENDER_NO_MEMORY;
  RENDER_STAGE("radius: box mean, dilation");
  const i32 q = static_cast<i32>(top * 0.15);
  i32 st = ctx->iQuarterSize
               ? LevelMap_SmoothZonesHalfK(pool, dispNorm, &Tr, &Se, &R, &Ts, &U, curve, top, floorV, q,
                                           ctx->iRefineMode, focus, ctx->iLumaKernelNum)
               : LevelMap_SmoothZones(pool, dispNorm, &Tr, &Se, &R, &Ts, &U, curve, top, floorV, q, ctx->iRefineMode,
                                      focus, ctx->iLumaKernelNum);
  if (st != 0) return st;
  RENDER_STAGE("radius: zone smoothing");
  if (ctx->iRefineMode != 1) {
    st = ctx->iRenderMode == RENDER_MODE_DFTP ? FaceMatte_Refine(ctx, &R, &ctx->matDispRefined)
                                              : FaceMatte_RefineStep(ctx, &R, &ctx->matDispRefined);
    if (st != 0) return st;
  }
  RENDER_STAGE("radius: face matte");

  if (sameSize) {
    Sc.copyTo(*closeness);
    Ts.copyTo(*sharpness);
    if (edgeBand && !edgeBand->empty()) {
      radius->copyTo(Lw);
      ImgOp_WindowFilterMat(pool, 16, &Lw, radius, edgeBand, 3);
    }
    RENDER_STAGE("radius: copies, window filter");
    return RENDER_OK;
  }
  st = Render_ScaleStageMaps(mem, pool, &R, &Sc, &Ts, &Lw, closeness, sharpness);
  if (st != 0) return st;
  bool refined = false;
  const ImageFrame* in = ctx->pstInImg;
  // The extra finishing needs a frame exactly twice the work width, so that its half-size second
  // plane matches the maps column for column; V only wraps that plane.
  if (in && 2 * radius->cols == in->iWidth) {
    const i32 cp = in->iPitch[1] ? in->iPitch[1] : in->iWidth;
    const cv::Mat V(in->iHeight / 2, radius->cols, CV_8UC2, in->pu8Plane[1], cp);
    const f32 s = static_cast<f32>(top - floorV) / static_cast<f32>(std::max(ctx->iLumaKernelNum, 1));
    st = Render_FinishWorkingMaps(mem, pool, &Lw, radius, edgeBand, &Kw, &R, &Ts, &ctx->matDispRefined, &ctx->matLuma,
                                  &V, ctx->iRefineMode, static_cast<i32>(ctx->uWorkFormat), floorV,
                                  ctx->iLumaKernelNum, ctx->iFaceNum, s);
    if (st != 0) return st;
    refined = edgeBand && !edgeBand->empty();
  }
  Lw.copyTo(*radius);
  // Overwrites the plain copy just made; without an edge band that copy is the final map.
  if (edgeBand && !edgeBand->empty()) ImgOp_WindowFilterMat(pool, 16, &Lw, radius, refined ? &Kw : edgeBand, 1);
  return RENDER_OK;
}
