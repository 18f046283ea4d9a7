// Conversion to hue, saturation and lightness (three bytes per pixel, in that
// order) from 24-bit B, G, R, 16-bit 5-6-5 in both channel orders and
// three-plane 4:2:0. Hue: 0..255 with red 0, green 85, blue 170 and 42 units
// per sixth of the circle (hues from magenta to red clamp to 0); grey gives
// hue 170 and saturation 0. One rule, implemented for one pixel and for eight
// pixels (interleaved or planar input) with identical results.
#ifndef VORLUNE_COMMON_IMGPRIM_HSL_H
#define VORLUNE_COMMON_IMGPRIM_HSL_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// T[n] = floor(65536 / n) for n = 2..255, T[0] = T[1] = 65535.
extern const u16 ImgPrim_HslReciprocal[256];

// One pixel (c0 = B, c1 = G, c2 = R) into out[0..2] = H, S, L.
void ImgPrim_HslPixel(u8 c0, u8 c1, u8 c2, u8* out);
// Eight pixels of 24 interleaved bytes (B, G, R each) into 24 bytes.
void ImgPrim_HslPack8(const u8* in, u8* out);
// Eight pixels given as three planes of eight values.
void ImgPrim_HslPlanes8(u8* out, const u8* c0, const u8* c1, const u8* c2);

// Images: groups of eight while the column is below width - 8, then single
// pixels. 0; -1 for a null pointer; -2 for a width or height below 3.
i32 ImgPrim_Bgr24ToHsl(const u8* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch);
i32 ImgPrim_Rgb565ToHsl(const u16* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch);
i32 ImgPrim_Bgr565ToHsl(const u16* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch);
// Y, U and V planes (U and V sharing uvPitch, one sample per 2 x 2 block,
// converted with the Q14 full-range equations); every row and column, so
// with an odd size the chroma planes need (h + 1) / 2 rows of (w + 1) / 2.
i32 ImgPrim_Yuv420ToHsl(const u8* srcY, const u8* srcU, const u8* srcV, u32 width, u32 height, u8* dst, u32 yPitch,
                        u32 uvPitch, u32 dstPitch);

#ifdef __cplusplus
}
#endif

#endif
