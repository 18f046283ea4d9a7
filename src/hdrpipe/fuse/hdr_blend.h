// Two-exposure blending through Laplacian pyramids, its per-level merge,
// the narrowing of blended 16-bit planes back to 8 bits, a linear stretch of
// 16-bit images and the smoothing of a weight map under a confidence mask.
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_BLEND_H
#define VORLUNE_HDRPIPE_FUSE_HDR_BLEND_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Level count of a blend: 1 when levels is 1; when levels < 1 the count that
// takes min(width, height) down to 1 by the pyramid's size rule, plus one
// (1 for a side below 2; 100 gives 8); any other value as given.
i32 HdrPyramid_LevelCount(i32 width, i32 height, i32 levels);

// Blends plane 0 of A with the plane bPlane[0] (pitch bPitch[0]) under the
// weight maps waPlane[0] and wbPlane[0]; all are 8-bit planes of A's size.
// The inputs are widened to value x 16, decomposed into `levels` levels
// (HdrPyramid_LevelCount), merged per level with HdrPyramid_MergeLevel and
// collapsed; the result (16 x the blended value) goes to outPlane[0], rows of
// width i16 at outPitch[0] bytes. One level is the per-pixel weighted mean.
// All work memory comes from mem and is released before return.
// VL_OK; VL_NO_MEMORY (output untouched, nothing left allocated); VL_BAD_ARG
// for a null argument or an empty A.
i32 HdrPyramid_BlendTwo(MemHandle mem, ImageFrame* A, u8** bPlane, i32* bPitch, u8** waPlane, i32* waPitch,
                        u8** wbPlane, i32* wbPitch, i16** outPlane, i32* outPitch, i32 levels);

// out = b where wa + wb = 0, else (wa a + wb b + s / 2) / s with s = wa + wb
// (32-bit, truncating). All planes width x height, pitch width.
void HdrPyramid_MergeLevel(const i16* a, const i16* b, const i16* wa, const i16* wb, i16* out, i32 width,
                           i32 height);

// dst = clamp((src + 8) >> 4, 0, 255); srcPitch in elements, dstPitch in bytes.
void HdrPlane_ToU8(const i16* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch);

// Every sample v of the 16-bit image becomes (min(hi, max(v, lo)) - lo) x
// maxOut / (hi - lo), truncating toward zero; 0 when hi = lo.
void HdrPyramid_Stretch(ImageFrame* image, i32 hi, i32 lo, i32 maxOut);

// Pulls the weight toward its 33 x 33 local mean (edges replicated) where
// the mask is low: w = clamp((mean (256 - m) + w m + 128) >> 8, 0, 255) with
// mean = (S x 60) >> 16 of the window sum S of the original weights.
// VL_OK; VL_NO_MEMORY (plane untouched); VL_BAD_ARG for null planes or a
// pitch below the width.
i32 HdrWeight_SmoothUnderMask(MemHandle mem, u8* weight, i32 width, i32 height, i32 pitch, const u8* mask,
                              i32 maskPitch);

#ifdef __cplusplus
}
#endif

#endif
