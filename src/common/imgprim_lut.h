// Lookup-table colour kernels: classification of three-plane 4:2:2 (0x603)
// frames through a 3D table (3 bits of luma, 5 of each chroma sample) into
// their fourth plane, and a mask-weighted tone curve on two-plane 4:2:0.
#ifndef VORLUNE_COMMON_IMGPRIM_LUT_H
#define VORLUNE_COMMON_IMGPRIM_LUT_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMGPRIM_CLASSIFY_ENTRIES 8192

// Clears plane 3 (width bytes of each row), then writes the low byte of
// table[((Y >> 5) << 10) | ((C1 >> 3) << 5) | (C2 >> 3)] for every pixel of
// the rectangle (null: the whole frame; clipped to the frame). 0; -1 when the
// frame or table is null, the format is not 0x603 or a plane is missing.
i32 ImgPrim_ClassifyLut603(const ImageFrame* frame, const u64* table, const IntRect* rect);
// One sample per 2 x 2 block (its top-left pixel), written to the block's four
// pixels: row pairs and column pairs (a lone last row or column stays as it
// was). Plane 3 is not cleared. Same results; 0 at once for a height of 0.
i32 ImgPrim_ClassifyLut603Half(const ImageFrame* frame, const u64* table);

// The image record of the masked tone: the interleaved V, U chroma (half
// height) starts width * height bytes after the luma.
typedef struct ImgToneImage {
  i32 width;
  i32 height;
  i32 lumaPitch;
  i32 chromaPitch;
  u8* data;
} ImgToneImage;

// For each 2 x 2 block (row and column pairs; a lone last row or column stays)
// with mask sum m: w = m >> 2, k = (strength m) >> 10; luma
// Y' = (Y (256 - w) + tone[Y] w) >> 8; chroma in whole groups of 16 columns:
// V above 128 and U below 128 pushed by up to 9 towards their targets; the
// columns after the last whole group: U up to 127 pushed by up to 9 towards
// 127, V unchanged (a pushed V stops at 255). tone holds 256 values 0..255
// (larger ones act as 255). 0; -1 for a null pointer.
i32 ImgPrim_MaskedTone802(const ImgToneImage* image, const u8* mask, i32 maskPitch, const u32* toneTable,
                          u16 strength);

#ifdef __cplusplus
}
#endif

#endif
