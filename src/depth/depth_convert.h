// The depth engine's colour converters: the network-input sampler, which
// turns the centre of a camera frame into the small three-byte image of the
// depth network (each output pixel the mean of four samples), and four plain
// converters (two-plane YUV to BGR, BGR to L*u*v*, to grey, to Y/Cr/Cb
// planes). None allocates or keeps state.
#ifndef VORLUNE_DEPTH_DEPTH_CONVERT_H
#define VORLUNE_DEPTH_DEPTH_CONVERT_H

#include "platform/vl_types.h"

// Packed 4:2:2 variants without a public name (bytes b0 b1 b2 b3 per two
// pixels, luma in b0 and b2, chroma in b1 and b3).
enum DepthPackedFormat {
  PIXFMT_PACKED422_505 = 0x505,
  PIXFMT_PACKED422_506 = 0x506,
};

// Samples dst->iWidth x dst->iHeight pixels of three bytes (rows dst->iPitch[0]
// apart in dst->pu8Plane[0]) from `src` at stepX, stepY source pixels per
// output pixel: around the frame centre for 0x801, 0x802, 0x605, 0x201 and
// 0x401, from the top-left corner for 0x601, 0x501, 0x502, 0x505 and 0x506.
// An output pixel whose four samples do not all lie inside the source is
// three zero bytes. The two-plane formats address their chroma plane with the
// luma pitch. VL_OK (nothing written when dst->iHeight < 1), VL_BAD_ARG (a
// null frame, or a source narrower or lower than the destination) or
// VL_UNSUPPORTED (0x503, 0x504 and every other format).
i32 NetInput_CropConvert(const ImageFrame* src, ImageFrame* dst, f32 stepX, f32 stepY);

// height luma rows of width bytes, directly followed by height / 2 rows of
// (V, U) pairs, to height rows of 3 * width bytes B, G, R.
void ColorConvert_Nv21ToBgr(const u8* src, u8* dst, i32 width, i32 height);
// The same from planes at their own pitches (dstPitch in bytes).
void ColorConvert_Nv21ToBgrPlanes(const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch, u8* dst,
                                  i32 dstPitch, i32 width, i32 height);
// B, G, R bytes (rows at src->iPitch[0]) to three floats L*, u*, v* per pixel,
// rows of 3 * width floats back to back.
void ColorConvert_BgrToLuv(const ImageFrame* src, f32* out);
// Grey rows of width bytes: 0x801, 0x802, 0x701 copy plane 0 (its pitch taken
// as the width); 0x201 and 0x204 weigh B, G, R; 0x401 takes byte 0. Other
// formats write nothing.
void ColorConvert_ToGray(const ImageFrame* src, u8* grey);
// Y, Cr, Cb planes of width x height bytes: 0x201 and 0x204 convert, 0x401
// copies byte 0 into all three, 0x701 fills the Y plane only.
void ColorConvert_ToYCrCbPlanes(const ImageFrame* src, u8* y, u8* cr, u8* cb);

#endif
