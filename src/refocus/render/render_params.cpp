/*
 * Derives the tables, thresholds and disparity curves that steer the blur, and stores them in the
 * context. The two stretch functions take percentiles of the disparity map, build a 256-entry
 * curve and fill matDispNorm with it. Render_PostToneCurve reads that map, so one of them must
 * have run first; it turns distance from the focus value into a blur value per pixel and records
 * the matching ranges. The remaining functions set up the reciprocal table, the art mask and the
 * spot and shine settings.
 */
#include "refocus/render/render_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/render/render_context.h"
#include "refocus/render/shine_map.h"

namespace {

void ApplyCurve(const cv::Mat* src, cv::Mat* dst, const u8* curve) {
  for (i32 y = 0; y < src->rows; ++y) {
    const u8* s = src->ptr<u8>(y);
    u8* d = dst->ptr<u8>(y);
    for (i32 x = 0; x < src->cols; ++x) d[x] = curve[s[x]];
  }
}

void Percentile(const cv::Mat* m, i32 perMille, i32* lo, i32* hi) {
  // The inverted start values make the range count as flat in the callers' hi > lo tests should
  // they stay unchanged.
  u32 l = 255, h = 0;
  ImgOp_ImagePercentile(m, &l, &h, perMille);
  *lo = static_cast<i32>(l);
  *hi = static_cast<i32>(h);
}

// Power curve of m + 1 levels: c[i] = trunc(powf(i / (m + 1), gamma) (m + 1) + 0.5),
// c[i] = c[m] above m.
void PowerCurve(u8* c, i32 m, f32 gamma) {
  const f32 n = static_cast<f32>(m + 1);
  // For m = 3 and gamma = 2 the entries are 0, 0, 1, 2, and index 4 onwards repeats 2.
  for (i32 i = 0; i <= m && i < 256; ++i)
    c[i] = static_cast<u8>(static_cast<i32>(std::pow(static_cast<f32>(i) / n, gamma) * n + 0.5f));
  for (i32 i = m + 1; i < 256; ++i) c[i] = c[std::min(m, 255)];
}

}  // namespace

void Render_LevelFromMap(RenderContext* ctx, const cv::Mat* disp) {
  ctx->matDispNorm.create(disp->rows, disp->cols, disp->type());
  i32 lo, hi;
  Percentile(disp, 50, &lo, &hi);
  // A flat map has no range to stretch: keep the constructed factor.
  const f32 scale = hi > lo ? 128.0f / static_cast<f32>(hi - lo) : 0.0f;
  if (hi > lo) ctx->fDispScale = scale;
  u8 curve[256];
  // The output range is fixed at 112 to 240: with lo = 40 and hi = 104 the scale is 2 and 72
  // becomes 176. For a flat map the middle branch is never reached, leaving a plain two-value
  // split at lo.
  for (i32 i = 0; i < 256; ++i) {
    if (i <= lo)
      curve[i] = 112;
    else if (i < hi)
      curve[i] = static_cast<u8>(static_cast<i32>(scale * static_cast<f32>(i - lo) + 112.0f));
    else
      curve[i] = 240;
  }
  ApplyCurve(disp, &ctx->matDispNorm, curve);
}

i32 Render_BuildRadiusTable(RenderContext* ctx) {
  // iMaxLevel = 100 gives R = 35 and N = 1225, hence 1226 entries. Render_RadiusTableCount repeats
  // this formula, so both must change together and iMaxLevel must not change between the two
  // calls.
  const i32 R = ((35 * ctx->iMaxLevel + 25) / 50) / 2;
  const i32 N = R * R;
  MMemFree(0, ctx->puRecipTable);
  ctx->puRecipTable = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * static_cast<size_t>(std::max(N, 0) + 1)));
  if (!ctx->puRecipTable) return RENDER_NO_MEMORY;
  ctx->puRecipTable[0] = 0;
  for (i32 k = 1; k <= N; ++k) ctx->puRecipTable[k] = 4194304u / static_cast<u32>(k);
  return RENDER_OK;
}

i32 Render_RadiusTableCount(const RenderContext* ctx) {
  if (!ctx->puRecipTable) return 0;
  const i32 R = ((35 * ctx->iMaxLevel + 25) / 50) / 2;
  return std::max(R * R, 0) + 1;
}

// Render_GetSpotStats applies the inverse scales to the measured area and count, so b = 10 and an
// area of 100 correspond. Render_SetParams also writes iSpotLumaThresh; the later call wins.
void Render_SetSpotThresholds(RenderContext* ctx, i32 a, i32 b, i32 c) {
  ctx->iSpotLumaThresh = a + 195;
  ctx->iSpotAreaThresh = 5 * b + 50;
  ctx->iSpotCountThresh = c + 1;
}

void Render_SetParams(RenderContext* ctx, i32 a, i32 p, i32 q, f32 f1, f32 f2, f32 f3) {
  ctx->iSpotLumaThresh = a + 195;
  ctx->fShineA = static_cast<f32>(p / 100000.0);
  ctx->fShineB = f1;
  ctx->fShineC = f2;
  ctx->fShineD = f3;
  ctx->iShineE = q;
}

void Render_CopyMask(RenderContext* ctx, const u8* plane, i32 width, i32 height, i32 pitch) {
  ctx->matArtMask.create(height, width, CV_8UC1);
  // Copying by row lets the source pitch differ from the matrix step.
  for (i32 y = 0; y < height; ++y) std::memcpy(ctx->matArtMask.ptr(y), plane + static_cast<i64>(y) * pitch, width);
}

i32 Render_UpdateHighlights(RenderContext* ctx, const cv::Mat* /*dispNorm*/) {
  Render_BuildShineMap(ctx->pstPool, &ctx->matLuma, ctx->iShineLevel, ctx->iShineThresh, &ctx->matShine,
                       ctx->iSpotLumaThresh, ctx->iShineE, &ctx->matShineAux, ctx->iRenderMode,
                       static_cast<u64>(ctx->iShineFlag), ctx->fShineA, ctx->fShineB, ctx->fShineC, ctx->fShineD);
  return RENDER_OK;
}

i32 Render_GetSpotStats(const RenderContext* ctx, i32* area, i32* count) {
  *area = std::max(0, (ctx->iSpotArea - 50) / 5);
  *count = std::max(0, ctx->iSpotCount - 1);
  return ctx->iSpotHit;
}

void Render_PostStretch(RenderContext* ctx, const cv::Mat* disp, i32 lowBound, i32 highBound) {
  ctx->matDispNorm.create(disp->rows, disp->cols, disp->type());
  i32 lo, hi;
  Percentile(disp, 50, &lo, &hi);
  if (hi <= lo) {
    disp->copyTo(ctx->matDispNorm);
    return;
  }
  const i32 span = highBound - lowBound;
  i32 p = 50;
  // Halving p moves both points outwards, through 25, 12, 6, 3 and 1, until the range covers more
  // than about three quarters of the span.
  while (p >= 2 && span - (hi - lo) >= (span >> 2)) {
    p /= 2;
    Percentile(disp, p, &lo, &hi);
    if (hi <= lo) {
      disp->copyTo(ctx->matDispNorm);
      return;
    }
  }
  const i32 s = hi - lo;
  i32 T;
  // Narrow ranges get a smaller target: s = 16 is widened to 34, whereas s = 8 would also yield 8
  // and is copied as it is. The copy paths leave fDispScale unchanged.
  if (s < 31) {
    const f32 f = static_cast<f32>(s) / 31.0f;
    T = static_cast<i32>(f * (f * 128.0f));
    if (T <= s) {
      disp->copyTo(ctx->matDispNorm);
      return;
    }
  } else {
    T = 128;
    if (s >= 128) {
      disp->copyTo(ctx->matDispNorm);
      return;
    }
  }
  ctx->fDispScale = static_cast<f32>(T) / static_cast<f32>(s);
  // Widens around the middle, then shifts the range back inside 0..255 without narrowing it. From
  // 100..140 it makes 56..184; from 20..60 it makes 0..128 instead of -24..104.
  const i32 o = (T - s) / 2;
  i32 low = lo - o, high = hi + o;
  if (low < 0) {
    high -= low;
    low = 0;
  } else if (hi + o >= 256) {
    high = 255;
    low = 255 - (hi + o) + (lo - o);
  }
  u8 curve[256];
  for (i32 i = 0; i < 256; ++i) {
    i32 v;
    if (i <= lo)
      v = low;
    else if (i < hi)
      v = static_cast<i32>(ctx->fDispScale * static_cast<f32>(i - lo) + static_cast<f32>(low));
    else
      v = high;
    curve[i] = static_cast<u8>(std::min(std::max(v, 0), 255));
  }
  ApplyCurve(disp, &ctx->matDispNorm, curve);
}

void Render_PostToneCurve(RenderContext* ctx, ImageFrame* out, u8 focus) {
  double mn = 0, mx = 0;
  cv::minMaxIdx(ctx->matDispNorm, &mn, &mx);
  const i32 near = focus - static_cast<i32>(mn);
  const i32 far = static_cast<i32>(mx - focus);
  // Distances below focus are shortened to 11/32 before the curve, so 64 becomes 22. The pixel
  // loop uses the same factor, which keeps iNearRange in step with it.
  const i32 n1 = (near * 11) >> 5;
  const i32 m = std::max(n1, far);
  ctx->iNearRange = n1;
  ctx->iFarRange = far;
  u8 c[256];
  PowerCurve(c, std::max(m, 0), ctx->fStrength);
  ctx->iNearRange = c[std::min(std::max(n1, 0), 255)];
  ctx->iFarRange = c[std::min(std::max(far, 0), 255)];
  const i32 t = std::max(ctx->iNearRange, ctx->iFarRange);
  ctx->u8BlurMax = static_cast<u8>(t);
  ctx->iBlurTop = t - t / 10;
  // The floor is the curve's value at index 0.15 t, not 15 % of t itself: t = 60 reads c[9], while
  // iBlurTop becomes 54.
  ctx->iBlurFloor = c[static_cast<i32>(t * 1.5 / 10)];
  // The cap comes from the unshortened distances and does not pass through the curve.
  const i32 cap = (std::max(near, static_cast<i32>(mx) - focus) * 6) / 10;
  const i32 pitch = out->iPitch[0] ? out->iPitch[0] : ctx->matDispNorm.cols;
  for (i32 y = 0; y < ctx->matDispNorm.rows; ++y) {
    const u8* s = ctx->matDispNorm.ptr<u8>(y);
    u8* d = out->pu8Plane[0] + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < ctx->matDispNorm.cols; ++x) {
      // focus is a level of the stretched map. With strength 1, weight 13 and a curve reaching
      // past 22, e = -64 reads c[22] = 22 and gives 13 * 22 / 16 = 17, provided the cap is no
      // lower.
      const i32 e = static_cast<i32>(s[x]) - focus;
      i32 v;
      if (e >= 0)
        v = c[std::min(e, 127)];
      else
        v = std::min(cap, (ctx->iNearWeight * c[(std::min(-e, 127) * 11) >> 5]) >> 4);
      d[x] = static_cast<u8>(v);
    }
  }
}
