// Small render operations around the stages: the contrast stretch of the
// disparity map, the reciprocal table, spot and shine parameters, the art
// mask copy, the shine map refresh, the spot results, and the post step's
// stretch and blur-amount map.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_PARAMS_H
#define VORLUNE_REFOCUS_RENDER_RENDER_PARAMS_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

struct RenderContext;

// matDispNorm = curve(disp): 112 up to the 5 per-mille point lo, 240 from the
// 95 per-mille point hi, a straight line of slope 128 / (hi - lo) between.
// A map with lo = hi maps to 112 below-or-at and 240 above that level.
void Render_LevelFromMap(RenderContext* ctx, const cv::Mat* disp);
// puRecipTable: N + 1 entries, N = R * R with R = ((35 * iMaxLevel + 25) / 50)
// / 2; entry 0 = 0, entry k = 2^22 / k. RENDER_OK, or RENDER_NO_MEMORY (table then null).
i32 Render_BuildRadiusTable(RenderContext* ctx);
// Entries of puRecipTable (0 when there is none).
i32 Render_RadiusTableCount(const RenderContext* ctx);
// iSpotLumaThresh = a + 195, iSpotAreaThresh = 5b + 50, iSpotCountThresh = c + 1.
void Render_SetSpotThresholds(RenderContext* ctx, i32 a, i32 b, i32 c);
// iSpotLumaThresh = a + 195, fShineA = p / 100000, fShineB..D = f1..f3,
// iShineE = q.
void Render_SetParams(RenderContext* ctx, i32 a, i32 p, i32 q, f32 f1, f32 f2, f32 f3);
// matArtMask = the height x width plane (rows pitch bytes apart).
void Render_CopyMask(RenderContext* ctx, const u8* plane, i32 width, i32 height, i32 pitch);
// Rebuilds matShine from matLuma with the shine settings. Returns RENDER_OK.
i32 Render_UpdateHighlights(RenderContext* ctx, const cv::Mat* dispNorm);
// *area = max(0, (iSpotArea - 50) / 5), *count = max(0, iSpotCount - 1);
// returns iSpotHit.
i32 Render_GetSpotStats(const RenderContext* ctx, i32* area, i32* count);
// Post step: matDispNorm = disp stretched toward a span of up to 128 levels
// between lowBound and highBound.
void Render_PostStretch(RenderContext* ctx, const cv::Mat* disp, i32 lowBound, i32 highBound);
// Post step: the blur amount of every pixel of matDispNorm around `focus`
// into the first plane of out.
void Render_PostToneCurve(RenderContext* ctx, ImageFrame* out, u8 focus);

#endif
