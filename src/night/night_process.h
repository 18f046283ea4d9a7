// The night run: 2 to 12 frames of one scene in, one frame with less noise
// and more detail out. Stages in order, each writing the caller's output:
// input pre-filter, align-and-fuse, an optional keep copy of the fused frame
// into a spare input frame, luma statistics and brightness class, the tone
// stage, two denoise passes, a detail pass and a crop-and-zoom that hides
// the border registration left. The run alters its input frames (filtered,
// warped, used as scratch).
//
// Carried layouts: 0x801, 0x802 and 0x601, the output in the input's format
// (every stage after the fusion works on 4:2:0 planes in place, so no other
// layout or conversion reaches a stage).
#ifndef VORLUNE_NIGHT_NIGHT_PROCESS_H
#define VORLUNE_NIGHT_NIGHT_PROCESS_H

#include "common/worker_pool.h"
#include "night/night_handle.h"
#include "night/night_param.h"

// Statuses: VL_OK; VL_BAD_ARG for a null handle, list or output, a count
// outside 1..12 (2..12 past the small-image path), a null frame, a handle
// whose tag is wrong, a format that is not carried or differs between the
// frames and the output, sizes that differ, odd sizes; VL_UNSUPPORTED when
// the output is one of the inputs; NIGHT_PROCESS_POOL when the worker pool
// cannot be created or shut down; else the first failing stage's status.
//
// Small images (frame 0 narrower or lower than 100 pixels) are copied into
// out (same format and size required) with iRefIndex 0 and iFrameNum the
// count. params may be null (defaults, nothing written back); on success
// params->iRefIndex holds the reference used when the fusion ran. The
// handle's guide mask is released on every exit.
i32 Night_Process(NightHandle* handle, NightParam* params, const NightFrameList* frames, ImageFrame* out);

#define NIGHT_PROCESS_POOL 5

// The clamped working copy of params (defaults for null) for a run of count
// frames.
void NightProcess_WorkingParams(const NightParam* params, i32 count, NightParam* work);

// The crop of the crop-and-zoom stage for a W x H output whose valid
// rectangle is `valid`: the largest rectangle of the frame's aspect ratio
// inside it (width and height multiples of 4), placed toward the side with
// the narrower margin. false when the rectangle is the whole frame (nothing
// to do) or leaves no crop.
bool NightProcess_CropRect(i32 W, i32 H, const IntRect& valid, IntRect* crop);

// The crop-and-zoom stage on a 4:2:0 output (0x801, 0x802: interleaved
// chroma; 0x601: U and V planes): the crop of `valid` is packed into the
// spare frame's planes (luma in plane 0, the two chroma channels one after
// the other in plane 1), then each plane is enlarged back to the output's
// size and written at out's pitches. VL_OK also when there is nothing to do
// or the work block cannot be allocated (out unchanged); VL_NO_MEMORY when a
// resize fails (out unchanged).
i32 NightProcess_CropAndZoom(WorkerPool* pool, MemHandle mem, ImageFrame* out, ImageFrame* spare,
                             const IntRect& valid);

// Tone strength and mode for a brightness class (NightBrightClass): dim
// scenes get strength x 1.4, bright ones x 1.6 (truncated), dark ones the
// strength unchanged; the mode is 2 for dark scenes and 1 for the others
// when mergeMode is not 0, else 0.
void NightProcess_ToneSettings(i32 brightClass, i32 strength, i32 mergeMode, i32* toneStrength, i32* toneMode);

// Gain of the plain detail pass: min(level - 2, 15) * 4 + 16 when at most two
// frames were kept, else level * 6.
i32 NightProcess_DetailGain(i32 level, i32 keptFrames);

#endif
