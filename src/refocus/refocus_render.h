// The render driver of the still-image engine, its reader of disparity
// records and the grey mask that guides the colour filter.
//
// The render checks its inputs, loads a handed-in record (mode 2), derives
// the blur level and the strength ratio from the map's level range and the
// focus point, and runs the bokeh render's stages. With nothing to blur, or
// after a failing stage, the output receives a plain copy or conversion of
// the input instead ("pass-through"), and every exit past the checks logs
// "DF all end \n".
#ifndef VORLUNE_REFOCUS_REFOCUS_RENDER_H
#define VORLUNE_REFOCUS_REFOCUS_RENDER_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "refocus/refocus_engine.h"

// VL_OK; VL_BAD_ARG (null engine, params, frames, a frame without pixels; in
// mode 2 no record); VL_MISSING_INPUT (mode 1 before a disparity calculation,
// no map); VL_UNSUPPORTED for an effect other than 0 and 4 on render paths 1
// and 2, or a format pair the pass-through cannot copy; or the first failing
// stage's status (the output then holds the pass-through).
i32 RefocusEngine_Render(RefocusEngineCtx* engine, const u8* record, i32 size, const ImageFrame* input,
                         RenderParams* params, ImageFrame* output);
// Reads a disparity record of size bytes into map (8-bit) and the engine's
// regions (their rectangles held inside the map), focus pair, auxiliary
// block and level range. VL_OK, or
// VL_MISSING_INPUT when the record's fields do not add up to size (more than
// 16 regions, a row wider than its row bytes, or any other mismatch; nothing
// changed).
i32 RefocusEngine_LoadDisparityRecord(RefocusEngineCtx* engine, const u8* record, i32 size, cv::Mat* map);
// Fills plane 0 of mask (8-bit grey of the map's size, the caller's) from the
// disparity data: the blur amount around the focus point's level, or zero
// for a map without levels. VL_OK, VL_BAD_ARG, VL_MISSING_INPUT, VL_NO_MEMORY
// or the loader's status.
i32 RefocusEngine_MakeFilterMask(RefocusEngineCtx* engine, const u8* record, i32 size, const ImageFrame* target,
                                 const RenderParams* params, ImageFrame* mask);
// Copies or converts input into output by their format pair (equal formats,
// 0x201 or 0x204 to 0x802, 0x201 to 0x501) on the engine's pool. VL_OK;
// VL_BAD_ARG for frames of different sizes or without pixels; VL_UNSUPPORTED
// for any other pair (output untouched).
i32 RefocusRender_PassThrough(RefocusEngineCtx* engine, const ImageFrame* input, ImageFrame* output);
// Median of the 5 x 5 window around (x, y), clipped to the map; for an even
// count the rounded-down mean of the two middle values.
u32 RefocusRender_FocusMedian(const cv::Mat* map, i32 x, i32 y);

// The blur level and strength ratio for the requested level, the map's
// levels L and U and the focus level d (the driver's level rule). Writes the
// final level, the ratio r, the strength K (stored in scaleBase) and the
// spread (stored in spreadValue).
void RefocusRender_Level(RefocusEngineCtx* engine, i32 level, u32 L, u32 U, u32 d, i32* finalLevel, f32* ratio);
// Blur radius of a final level: (level x 35 + 25) / 100, at least 3.
i32 RefocusRender_Radius(i32 finalLevel);

#endif
