// Support arms of a colour image, the temporal filter of the disparity map,
// and a few small map refinements.
//
// Arms: for every pixel, how many consecutive pixels to the left, right, up
// and down stay within the colour threshold of the pixel itself (the largest
// of the three absolute channel differences), capped by the arm limit and
// the image border. Colour images have 3 bytes per pixel.
#ifndef VORLUNE_DEPTH_DEPTH_ARMS_H
#define VORLUNE_DEPTH_DEPTH_ARMS_H

#include "platform/vl_types.h"

// Row pitch of the reduced colour images: (3 w + 255) & ~127.
i32 CrossArms_ColourPitch(i32 w);

// Arms (left, right, up, down; one byte each) of rows first..end-1 into
// arms (which starts at row `first`), colour rows at CrossArms_ColourPitch;
// the limit is held at 254. Nothing when first >= end.
void CrossArms_Compute(const u8* colour, i32 w, i32 h, u8* arms, i32 limit, i32 tau, i32 first, i32 end);
// All rows, colour rows of 3 w bytes, 32-bit arms, no cap on the limit.
void CrossArms_Compute32(const u8* colour, i32 w, i32 h, u32* arms, i32 limit, i32 tau);

// Pulls every value of the current map (rows at w rounded up to 128) towards
// the colour-weighted mean (weights 1 / (sum of channel differences + 15)) of
// the previous map over the 7 x 7 window around where the pixel was in the
// previous frame, (x - trunc(dx), y - trunc(dy)), clipped to the image:
// m = trunc(m + (1 - a)(mean - m) + 0.5). Colour rows at CrossArms_ColourPitch.
void TemporalFilter_Apply(u8* map, const u8* colour, const void* unused1, const u8* prevMap, const u8* prevColour,
                          const void* unused2, i32 w, i32 h, f32 dx, f32 dy, f32 a);
// Planar guides (three planes of pitch x h bytes), clamped 7 x 7 window,
// integer weights floor(1024 / (d + 15)), blend (mean (256 - a) + m a) >> 8.
void TemporalFilter_ApplyPlanar(u8* map, const u8* guide, const void* unused1, const u8* prevMap,
                                const u8* prevGuide, const void* unused2, i32 w, i32 h, i32 pitch, i32 unused3,
                                i32 ox, i32 oy, i32 a);
// Two means over the 7 x 7 window inside the image, weights 1 / (|a0 - b0| +
// |a1 - b1| + |a2 - b0 + 2| + 1): out1 the weighted mean of source1, out2 the
// plain sum of source2 over the weight sum (both + 0.5, truncated).
void TemporalFilter_DualMean(u8* out1, const u8* guide, u8* out2, const u8* source1, const u8* guide2,
                             const u8* source2, i32 w, i32 h);
// Histogram stretch of n bytes onto low..high with steps of at most 2 levels
// between neighbouring input values; nothing without the 256-entry table.
void DispRefine_StretchLevels(MemHandle mem, u8* bytes, i32 n, i32 low, i32 high);
// 1-2-1 blur of the interior of a c-channel image in place (through a copy).
void DispRefine_Blur3x3(MemHandle mem, u8* image, i32 w, i32 h, i32 pitch, i32 c);
// Work memory of the image-based rectification's matcher for a longest side.
i32 DepthEngine_WorkMemSize(i32 side, i32 unused, i32 mode);

// The four arms of every pixel of row y into armsRow (4 bytes per pixel),
// limit already capped: the scalar rule and its twin (16 anchors a step).
void CrossArms_Row_C(const u8* colour, i32 pitch, i32 w, i32 h, i32 y, i32 limit, i32 tau, u8* armsRow);
void CrossArms_Row_NEON(const u8* colour, i32 pitch, i32 w, i32 h, i32 y, i32 limit, i32 tau, u8* armsRow);

#endif
