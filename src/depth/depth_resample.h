// Small image utilities of the depth engine: the integer square root, an
// in-place bilinear rescale, a 16.16 fixed-point bilinear resize, speckle
// removal for 8-bit disparity maps, a grey twin of the network-input sampler
// and a column ordering check for disparity maps.
#ifndef VORLUNE_DEPTH_DEPTH_RESAMPLE_H
#define VORLUNE_DEPTH_DEPTH_RESAMPLE_H

#include "platform/vl_types.h"

// floor(sqrt(x)) for every 32-bit x.
u32 IntSqrt_U32(u32 x);

// Output (x, y) takes the bilinear value of the input at (x sx, y sy): a
// horizontal pass over the rows, then a vertical pass over the columns, both
// in the same buffer (ordered so that nothing is overwritten before it is
// read). Positions at or beyond the last column or row give 0.
void Resize_InPlaceScale(u8* bytes, i32 width, i32 height, i32 channels, i32 pitch, f32 sx, f32 sy);

// One 16.16 ratio for both axes, (source width << 16) / destination width.
// A ratio of exactly 1 copies the rows (at most as many as both frames
// hold); otherwise each destination pixel interpolates the four source
// samples around (c ratio, r ratio), each axis clamped on its own at the last
// column or row (where the value is the edge sample). 0x201, 0x204 and 0x401
// per byte of three; 0x501 two pixels at a time into Y, U, V bytes with the
// pair's chroma repeated; any other format one byte per pixel. The
// destination takes the source's format.
void Resize_BilinearFixed(const ImageFrame* src, ImageFrame* dst);

// Four-connected regions of values within maxDiff of their neighbours, at
// most maxSize pixels, become `invalid`. Work memory of 13 bytes per pixel
// from `mem`; without it nothing changes.
void Speckle_Remove(u8* map, i32 width, i32 height, i32 pitch, u8 invalid, i32 maxSize, i32 maxDiff, MemHandle mem);

// Grey samples of a window centred on the source, `step` source pixels per
// destination pixel, each the mean of four samples h = max(trunc(step/2), 1)
// apart; pixels whose samples leave the source are left as they are.
// 0x801, 0x802, 0x601, 0x701: luma; 0x401: byte 0 of three; 0x501: byte 0 of
// two; 0x201, 0x204: the rounded mean of all twelve bytes, rows and columns
// up to the last but one. Other formats write nothing.
void NetInput_CropGray(const ImageFrame* src, ImageFrame* dst, f32 step);

// Orientations 1 and 3: mask(y, x) becomes 0 when for some k in 1..9 the map
// k rows below exceeds the value at (y, x) by at least k steps (truncating
// division; step 0 counts as 0). Rows of width bytes.
void Disparity_ClearOrderViolations(const u8* map, u8* mask, const void* unused, i32 width, i32 height, i32 step,
                                    i32 orientation);

#endif
