// The still family's enhancement pass: a night burst fused by the handle's
// night engine, tuned by ISO band and camera, optionally guided by the mask
// a disparity record gives.
#ifndef VORLUNE_API_ENHANCE_H
#define VORLUNE_API_ENHANCE_H

#include "api/still_api.h"

// Resets and tunes the handle's night parameters (band of info->iso, table
// of the handle's camera id), installs the guide mask of the n-byte record
// (none when n < 1), builds the night frame list from the usable entries
// (width and height at least 1, plane 0 set) and runs the engine. VL_BAD_ARG
// for a null context, list or info, a missing night engine or parameter
// block, a count below 1, more than 12 usable entries, a record whose map
// does not fit it; VL_NO_MEMORY when the mask plane cannot be made; the mask
// maker's non-zero answer; else the night run's. The guide mask never
// outlives the call.
i32 Enhancement_Run(StillApiCtx* ctx, const FrameList* frames, const ImageFrame* first, ImageFrame* output,
                    const u8* record, i32 n, const EnhanceInfo* info);

// The first usable entry of a list (null when there is none).
const ImageFrame* Enhancement_FirstFrame(const FrameList* frames);

#endif
