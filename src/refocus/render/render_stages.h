// The render paths after the per-mode set-up: a preparation stage (radius map,
// blur weights, bright-spot check, summed-area tables) and its blur driver
// (aperture blurs, shine pass, output at frame size, focus composition, edge
// softening, grain noise).
//
//   render mode 1: Render_PrepareMNDS, Render_BlurDFDS
//   render mode 2: Render_PrepareMNTP, Render_BlurDFTP (two passes)
//   other modes:   Render_PrepareDefault, Render_BlurDefault
//
// All take the render context after RenderInit and the set-up of the same
// mode; every temporary comes from the render arena and is returned before
// the call ends. A stage's non-zero status ends the render.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_STAGES_H
#define VORLUNE_REFOCUS_RENDER_RENDER_STAGES_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

struct RenderContext;

// dispNorm is the context's matDispNorm, focus its value at the focus point.
// RENDER_OK, RENDER_NO_MEMORY, or the status of the radius map or the summed-area tables.
i32 Render_PrepareDefault(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus);
i32 Render_PrepareMNDS(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus);
i32 Render_PrepareMNTP(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus);

// RENDER_OK; RENDER_BAD_ARG without bound frames; RENDER_UNSUPPORTED when the
// output frame is neither the work size nor twice it (after the work-size
// blur, before the output is touched); RENDER_NO_MEMORY; or a called stage's
// status. A zero blur range renders everything sharp.
i32 Render_BlurDefault(RenderContext* ctx);
i32 Render_BlurDFDS(RenderContext* ctx);
i32 Render_BlurDFTP(RenderContext* ctx);

// Shine discs into matLumaOut and matChromaOut from matSpotOut and the art
// masks; lumaTable and chromaTable receive the level tables (256 entries
// each). RENDER_OK, RENDER_NO_MEMORY, or the first failing pass's status.
i32 Render_ShinePass(RenderContext* ctx, u16* lumaTable, u16* chromaTable, const cv::Mat* shineSource, i32 optA,
                     i32 optB);

#endif
