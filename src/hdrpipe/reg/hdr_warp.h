// Block warp of the HDR registration: resamples a source image into the
// reference geometry by the backward motion model (destination (x, y) reads
// the source at the model's image of (x, y)). The model is evaluated exactly
// at the corners of square blocks only; inside a block the displacement is
// interpolated bilinearly in fixed point (64-bit accumulators, so any model
// whose corners map inside the plane is served) and 8-bit planes are sampled
// with 4-bit bilinear weights. A whole-pixel shift is served by a rectangle
// copy. The valid area is the destination part whose pixels came from
// inside the source; pixels outside it keep their previous content.
//
// Formats: 0x701, 0x604, 0x801/0x802 (chroma pairs taken whole from the
// nearest source pair), 0xD01 (16-bit Bayer: each pixel from its own colour
// lattice, neighbours past the last same-colour row or column clamped to
// it), 0xE01 (three signed 16-bit channels). Others leave the destination
// untouched. Source and destination must have one size and format; when they
// differ nothing is written and the valid area is empty.
#ifndef VORLUNE_HDRPIPE_REG_HDR_WARP_H
#define VORLUNE_HDRPIPE_REG_HDR_WARP_H

#include "platform/vl_types.h"

// Results of HdrWarp_ClipBlock.
enum HdrWarpClip { HDR_WARP_BLOCK_DRAW = 0, HDR_WARP_BLOCK_DEGENERATE = 2, HDR_WARP_BLOCK_OUTSIDE = 3 };

// Block sub-rectangle in block-local pixels (end exclusive).
struct HdrWarpSubRect {
  i32 firstCol;
  i32 firstRow;
  i32 endCol;
  i32 endRow;
};

// Warps src into dst over rect (null: all of dst); validOut (may be null)
// receives the valid area. Always 1.
i32 HdrWarp_Image(const ImageFrame* src, ImageFrame* dst, const double m[4], const double t[2], const double p[2],
                  const IntRect* rect, IntRect* validOut);
// As HdrWarp_Image; for 0x604 the two chroma planes are interpolated together
// as one 16-bit value U * 256 + V (chroma rows at the plane-0 pitch).
i32 HdrWarp_ImageEx(const ImageFrame* src, ImageFrame* dst, const double m[4], const double t[2], const double p[2],
                    const IntRect* rect, IntRect* validOut);

// Block side exponent for an image whose larger side is `side`: 10 below 20,
// else the smallest s >= 1 with side >> (s + 1) <= 10, at most 10.
i32 HdrWarp_BlockShift(i32 side);
// 1 when the model maps the corners of the W x H destination (rounded half
// away from zero) to a whole-pixel shift; out (may be null) receives the
// mapped (0, 0) and (W, H).
i32 HdrWarp_WholeShift(const double m[4], const double t[2], const double p[2], i32 W, i32 H, i32 out[4]);
// Corners of block (bx, by) of side 2^s (top-left, top-right, bottom-left,
// bottom-right) in pixels, their images in 1/16 pixel (truncated; a corner
// with D <= 0 maps onto itself) and the displacements.
void HdrWarp_MapCorners(i32 bx, i32 by, i32 s, const double m[4], const double t[2], const double p[2], i32 cx[4],
                        i32 cy[4], i32 X[4], i32 Y[4], i32 DX[4], i32 DY[4]);
// The region of the block whose samples (and their right and lower neighbours)
// lie inside the source; shrinks *valid accordingly. See HdrWarpClip; a null
// valid area gives DEGENERATE.
i32 HdrWarp_ClipBlock(i32 bx, i32 by, i32 W, i32 H, i32 s, const i32 DX[4], const i32 DY[4], const i32 X[4],
                      const i32 Y[4], HdrWarpSubRect* sub, IntRect* valid);

// Block kernels: planes and pitches of source and destination, block origin,
// corner displacements, side exponent and the sub-rectangle. 0.
i32 HdrWarp_BlockGrey(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                      const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub);
i32 HdrWarp_Block444(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                     const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub);
i32 HdrWarp_BlockNv(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                    const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub);
// W, H: the plane's size, for the same-colour clamp.
i32 HdrWarp_BlockBayer16(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                         const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub, i32 W, i32 H);
i32 HdrWarp_Block48(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                    const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub);
// One span [xa, xb) of destination row y of an 8-bit plane: accumulators at
// xa (ax, ay, with 2s + 4 fraction bits) and their per-column steps.
void HdrWarp_Row8(const u8* src, u8* dstRow, i32 srcPitch, i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy,
                  i32 s);

#endif
