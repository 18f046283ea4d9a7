// Blur-radius map: from the contrast-stretched disparity map and the focus
// value, the per-pixel blur value matRadius at the work size with its bounds
// (iBlurFloor, iBlurTop, u8BlurMax, iNearRange, iFarRange), the closeness and
// sharpness maps that weigh the blur, and the keep-sharp matte and
// edge-exclusion map of the face refinement.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_RADIUS_H
#define VORLUNE_REFOCUS_RENDER_RENDER_RADIUS_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

struct RenderContext;

// closeness and sharpness are caller images of the work size. RENDER_OK, RENDER_NO_MEMORY when the
// block cannot be allocated, or the refinement's status.
i32 Render_BuildRadiusMap(RenderContext* ctx, const cv::Mat* dispNorm, cv::Mat* radius, u8 focus,
                          const cv::Mat* edgeBand, cv::Mat* closeness, cv::Mat* sharpness);

// The 256-entry power curve of the radius map for range m and exponent
// gamma: c[i] = trunc(powf(i / (m + 1), gamma) (m + 1) + 0.5) up to m, c[m]
// beyond.
void Render_RadiusCurve(u8* curve, i32 m, f32 gamma);

#endif
