// Plane rotation by quarter and half turns, and rotation, mirroring and
// flipping of two-plane 4:2:0 frames (format 0x802: luma, then interleaved
// chroma pairs).
//
// Angles are degrees: 90 turns clockwise (the source's top row becomes the
// destination's right-most column), 180 a half turn, 270 counter-clockwise.
// Source and destination are distinct buffers; nothing is done in place and
// nothing is allocated.
#ifndef VORLUNE_COMMON_IMGPRIM_ROTATE_H
#define VORLUNE_COMMON_IMGPRIM_ROTATE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rotates an 8-bit plane of width x height bytes. For 90 and 270 the
// destination is height wide and width high; for 180 it has the source's size.
// dstWidth is read for 180 and dstHeight for 180 and 270; destination
// positions that would fall outside dstWidth x dstHeight are not written.
// Writes nothing for a null plane, a size below 1 or another angle.
void ImgPrim_RotatePlaneU8(i32 angle, const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst,
                           i32 dstPitch, i32 dstWidth, i32 dstHeight);

// The same for planes of two-byte elements (interleaved chroma pairs), which
// move as units. width and dstWidth are row lengths in bytes (two per pair);
// an odd trailing byte is ignored.
void ImgPrim_RotatePlaneU16(i32 angle, const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst,
                            i32 dstPitch, i32 dstWidth, i32 dstHeight);

// Rotates a 0x802 frame into a destination of the rotated size. turn 1 is a
// quarter turn clockwise, 3 counter-clockwise, anything else a half turn.
// Quarter turns rotate whole 8 x 8 luma blocks (4 x 4 chroma pairs) only; the
// half turn leaves the first width mod 8 destination columns unwritten.
void ImgPrim_Rotate802(const ImageFrame* src, const ImageFrame* dst, i32 turn);

// Reverses every row of a 0x802 frame (chroma pairs keep their byte order).
// -2 when the source format is not 0x802, else 0.
i32 ImgPrim_Mirror802(const ImageFrame* src, const ImageFrame* dst);

// Reverses the row order of a 0x802 frame. -2 when the source format is not
// 0x802, else 0.
i32 ImgPrim_Flip802(const ImageFrame* src, const ImageFrame* dst);

#ifdef __cplusplus
}
#endif

#endif
