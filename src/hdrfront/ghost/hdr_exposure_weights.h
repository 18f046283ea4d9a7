// Exposure weight maps of the three aligned work frames and the local
// brightness match of the dark frame's exposure-matched copy.
//
// Weight planes have the geometry of plane 0 of apWorkFrame[0] (pitch x
// height bytes each, one pitch for every plane). The three weights are not
// normalised: their sum lies between about 128 and 256 and the fusion stages
// divide by it.
#ifndef VORLUNE_HDRFRONT_GHOST_HDR_EXPOSURE_WEIGHTS_H
#define VORLUNE_HDRFRONT_GHOST_HDR_EXPOSURE_WEIGHTS_H

#include "hdrfront/hdr_front.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Dark, bright and reference weights chosen from the reference luma, an edge
// weight (0 flat, 63..252 gentle, 255 texture), wide box smoothing except in
// flat and bright textured areas. Fills pu8WeightDark, pu8WeightBright,
// pu8WeightRef, pu8EdgeWeight and the three saved copies (the previous planes
// are released). frames = apWorkFrame. 0; 4 when a plane, the working block or
// a blur's memory cannot be had (what this call took is released, the
// context's planes stay as they were); 2 for missing frames.
i32 HdrFront_BuildWeightMaps(MemHandle mem, HdrFrontContext* ctx, ImageFrame** frames);
// The 16-bit Bayer input variant: other ramps, the dark weight faded below a
// dark-frame luma of 64, no saved copies.
i32 HdrFront_BuildWeightMapsBayer(MemHandle mem, HdrFrontContext* ctx, ImageFrame** frames);
// Rows and columns 4 .. n - 5 (nothing when height < 9): w = min(4 mask, 256),
// plane = (sharp w + plane (256 - w) + 128) >> 8. Returns 0.
i32 HdrFront_BlendByMask(u8* plane, const u8* sharp, const u8* mask, i32 width, i32 height, i32 pitch);

// Adds to plane 0 of apWorkCopy[iDarkIdx] the smoothed local difference to
// apWorkCopy[iRefIdx]: a radius-64 box mean without faces, an edge-aware
// smoothing guided by the dark copy when pFaceInfo holds faces; then, outside
// Bayer mode, the chroma of the bright copy follows its change of luma.
// Working memory that cannot be had skips the transfer. Always 0.
i32 HdrFront_LocalBrightnessMatch(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames);

#ifdef __cplusplus
}
#endif

#endif  // VORLUNE_HDRFRONT_GHOST_HDR_EXPOSURE_WEIGHTS_H
