// Resampling of camera frames through per-pixel float coordinate maps, and
// the warp of a map pair through a 3x3 homography.
//
// A map pair gives, for every output pixel (row-major, one float each), the
// source position (x, y); a value becomes a position by truncation toward
// zero and its fraction is the value minus that truncation. Every frame is
// read through its own planes and pitches; no descriptor is changed.
#ifndef VORLUNE_DEPTH_DEPTH_REMAP_H
#define VORLUNE_DEPTH_DEPTH_REMAP_H

#include "platform/vl_types.h"

// Writes dst->iWidth x dst->iHeight pixels into dst plane 0 (pitch 0); map row
// r starts at r * dst->iWidth * rowMultiplier. Per source format, with x and y
// clamped to 0..W-3 and 0..H-3:
//   0x801, 0x802: three bytes, the 2x2 luma mean, then the means of the second
//     and of the first bytes of the four chroma pairs around (x, y) (Y, U, V
//     for V,U pairs);
//   0x201, 0x204: three bytes, the 2x2 means of each byte;
//   0x701: one byte, bilinear at the map's fractions, clamped to 0..255.
// A source narrower or lower than 3 gives zero pixels; other formats write
// nothing.
void Remap_Frame(const ImageFrame* src, ImageFrame* dst, const f32* mapX, const f32* mapY, i32 rowMultiplier);

// One grey byte per output pixel, map index y * width + x:
//   0x801, 0x802: the 4x4 luma mean around (clamp(x, 1, W-3), clamp(y, 1, H-3));
//   0x701: the 2x2 mean at (x, y), 0 outside 0..W-2 x 0..H-2;
//   0x201, 0x204: the 12-byte mean of the 2x2 block, 0 outside.
// Other formats write nothing. `step` is accepted and not read.
void Remap_Luma(const ImageFrame* src, u8* dst, i32 width, i32 height, const f32* mapX, const f32* mapY, i32 step);
void Remap_LumaPitch(const ImageFrame* src, u8* dst, i32 width, i32 height, i32 dstPitch, const f32* mapX,
                     const f32* mapY, i32 step);

typedef struct RemapLumaRecord {
  const ImageFrame* src;
  u8* dst;
  i32 width, height;
  i32 dstPitch;  // the pitched body only
  const f32* mapX;
  const f32* mapY;
  i32 step;  // not read
  i32 firstRow, endRow;
} RemapLumaRecord;

// Row-range bodies: rows [firstRow, endRow) of the output.
void Remap_LumaRows(const RemapLumaRecord* rec);       // rows `width` bytes apart
void Remap_LumaPitchRows(const RemapLumaRecord* rec);  // rows `dstPitch` bytes apart

typedef struct RemapWarpRecord {
  const f32* inX;
  const f32* inY;
  f32* outX;
  f32* outY;
  i32 inW, inH, outW;
  const f64* H;  // output pixel -> input map position
  i32 firstRow, endRow;
} RemapWarpRecord;

// Output map value at (x, y): the bilinear value of the input map at H (x, y)
// (single precision, incremental along the row). Affine rows (|h6| < 1e-7)
// take one reciprocal per row; rows with that reciprocal and h0 within 1% of
// 1 take groups of four pixels at the first pixel's fractions. Inputs
// smaller than 2 x 2 write nothing.
void RemapMap_WarpRows(const RemapWarpRecord* rec);
void RemapMap_Warp(const f32* inX, const f32* inY, f32* outX, f32* outY, i32 inW, i32 inH, i32 outW, i32 outH,
                   const f64 H[9]);

// M = R Tout+ S Tout- Hc Tout+ A Tin- R (R swaps the axes for orientations 1
// and 3; T centre translations of the output and input grids; S = (sx, sy),
// A = (ax, ay) scales): written over `matrix`, then the output maps are
// filled through the inverse of M.
void RemapMap_WarpHomography(const f32* inX, const f32* inY, f32* outX, f32* outY, i32 inW, i32 inH, i32 outW,
                             i32 outH, f64 matrix[9], i32 orientation, f32 sx, f32 sy, f32 ax, f32 ay);

#endif
