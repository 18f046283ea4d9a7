// Area down-scaling of interleaved 8-bit images by an integer factor s in
// both directions: exact 2x2 means (s = 2), four corner or staggered samples
// (s = 3, 4) and a sparse tap grid with a multiply-shift normalisation
// (s >= 5). The destination has (width / s) x (height / s) pixels; source
// pixels beyond that block grid are not read. A factor below 1 writes
// nothing.
#ifndef VORLUNE_DEPTH_DEPTH_DOWNSCALE_H
#define VORLUNE_DEPTH_DEPTH_DOWNSCALE_H

#include "platform/vl_types.h"

// Row pitch of DownScale_Area's destination: (3 * dstW + 255) & ~127 bytes,
// whatever the channel count.
i32 DownScale_AlignedPitch(i32 dstW);

// Tightly packed source rows of channels * width bytes; destination rows at
// DownScale_AlignedPitch. The work table comes from `mem`; without it nothing
// is written.
void DownScale_Area(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 scale, i32 channels);
// Strides in pixels (byte pitches channels * stride). Factor 1 copies the
// rows (the bytes of the narrower of the two pitches each).
void DownScale_Area_stride(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 srcStride,
                           i32 dstStride, i32 scale, i32 channels);
// Brings a frame to three bytes per pixel and reduces it into dst (width and
// height set by the caller to the source's divided by scale; plane 0
// allocated by the caller), writing dst's format and pitch 0:
//   0x201, 0x204, 0x401: the source format, pitch DownScale_AlignedPitch;
//   0x701: 0x204 with three equal bytes, pitch 3 * width;
//   0x801, 0x802: 0x201 (B, G, R) through the YUV converter, pitch aligned.
// Other formats, or a temporary that cannot be obtained, leave dst untouched.
void DownScale_Area_Color(MemHandle mem, const ImageFrame* src, ImageFrame* dst, i32 scale);

// The kernels: destination pixel (y, x) from the source block at (s y, s x).
void DownScale_Area_Half(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels);
void DownScale_Area_Third(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels);
void DownScale_Area_Quarter(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels);
// taps: n byte offsets of the tap grid; cols: per destination column and
// channel the byte offset of the block's first byte.
void DownScale_Area_Taps(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstW, i32 dstH, i32 channels,
                         i32 scale, const i32* taps, const i32* cols, i32 n);

#endif
