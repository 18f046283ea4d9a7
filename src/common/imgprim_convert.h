// Pixel-format conversion kernels: YUV to RGB from two-plane and three-plane
// sources, RGB to two-plane YUV, RGB to packed 4:2:2, the band record and the
// pool task bodies that run a kernel on a band of rows.
//
// Every kernel ImgPrim_Cvt<SSS>To<DDD> takes the source and the destination
// image (SSS and DDD are the hexadecimal format codes) and returns
//    0  done,
//   -1  an image (or a plane the kernel uses) is missing,
//   -2  a format code is not the kernel's pair, or a checked width or height
//       is below 2 (below 1 for the heights of the packed 4:2:2 outputs).
// All checks come before the first write. The area converted is the one both
// images cover (the caller passes equal sizes). Sources with chroma shared by
// 2 x 2 blocks are converted in row pairs and column pairs: an odd last row or
// column of the destination is left as it was. Outputs with 32-bit RGB take
// the alpha byte as a third argument.
//
// Each kernel has a scalar row function that defines its results and a NEON
// twin (native on ARM, through SIMDe elsewhere) for 16-pixel blocks; the
// scalar code finishes every row. Both give the same bytes, except that the
// floating-point set of ImgPrim_Cvt802To302 may differ by one on an integer
// boundary. VlSimd_ForcePath(VL_PATH_C) forces the scalar path.
#ifndef VORLUNE_COMMON_IMGPRIM_CONVERT_H
#define VORLUNE_COMMON_IMGPRIM_CONVERT_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One band of rows handed to a task body.
typedef struct ImgCvtBand {
  const ImageFrame* src;
  ImageFrame* dst;
  i32 rowStart;     // first destination row of the band (even)
  i32 rowEnd;       // one past the last row of the band
  const u8* alpha;  // alpha byte of 32-bit RGB outputs (255 when null)
} ImgCvtBand;

// YUV to RGB, 4:2:0 sources converted in row pairs.
i32 ImgPrim_Cvt801To201(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt802To201(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt802To302(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt802To305(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt801To305(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt801To302(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt601To302(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt601To305(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt802To204(const ImageFrame* src, ImageFrame* dst);
// YUV to RGB, one row per step. The 0x605 members convert every row and
// column (chroma row r / 2, column c / 2), so with an odd size their chroma
// planes need (h + 1) / 2 rows of (w + 1) / 2 samples.
i32 ImgPrim_Cvt605To201(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt605To204(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt803To302(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt803To305(const ImageFrame* src, ImageFrame* dst, u8 alpha);

// RGB to two-plane YUV. Chroma comes from the top-left pixel of each 2 x 2
// block (0x802) or the left pixel of each pair (0x803). Every row and column
// is converted; with an odd size the chroma plane needs (w + 1) / 2 pairs per
// row, and for 0x802 (h + 1) / 2 rows.
i32 ImgPrim_Cvt201To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt302To803(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt305To803(const ImageFrame* src, ImageFrame* dst);

// RGB to packed 4:2:2: one four-byte group per pixel pair, chroma from the
// even pixel. With an odd width the last pixel of each row is left as it was.
i32 ImgPrim_Cvt201To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt305To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt201To502(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To502(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt201To503(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To503(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt201To504(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To504(const ImageFrame* src, ImageFrame* dst);

// Task bodies (PoolTaskFn): the argument is one ImgCvtBand. Each builds a view
// of both images for rows rowStart .. rowEnd - 1 (half-height chroma planes
// advanced by rowStart / 2 rows) and runs the kernel on the views. A band
// outside the images, or a null band, converts nothing.
void ImgPrim_Cvt801To201Task(void* band);
void ImgPrim_Cvt802To201Task(void* band);
void ImgPrim_Cvt802To302Task(void* band);
void ImgPrim_Cvt802To305Task(void* band);
void ImgPrim_Cvt801To305Task(void* band);
void ImgPrim_Cvt801To302Task(void* band);
void ImgPrim_Cvt601To302Task(void* band);
void ImgPrim_Cvt601To305Task(void* band);
void ImgPrim_Cvt802To204Task(void* band);
void ImgPrim_Cvt803To302Task(void* band);
void ImgPrim_Cvt803To305Task(void* band);
void ImgPrim_Cvt201To802Task(void* band);
void ImgPrim_Cvt302To803Task(void* band);
void ImgPrim_Cvt305To803Task(void* band);
void ImgPrim_Cvt201To501Task(void* band);

#ifdef __cplusplus
}
#endif

#endif
