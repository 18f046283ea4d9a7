// Conversion kernels beside the YUV/RGB core of imgprim_convert.h: RGB to
// planar and semi-planar YUV, YUV to RGB from packed 4:2:2 and three-plane
// 4:2:0, YUV repacking between packed, planar and semi-planar layouts,
// conversions between RGB layouts, the quarter-resolution chroma format 0x805
// and 32-to-24-bit repacking; with their pool task bodies.
//
// Every ImgPrim_Cvt<SSS>To<DDD> keeps the kernel contract of
// imgprim_convert.h: 0 done; -1 an image missing; -2 a checked format code is
// not the kernel's pair or a checked size is below the kernel's minimum
// (2 unless noted). All checks come before the first write; a failing call
// writes nothing. The destination's width and height set the area converted
// (0x805 conversions: the source's); the source must be at least as large.
//
// Odd sizes: kernels that work on 2 x 2 blocks or row pairs leave an odd
// last row and an odd last column of the destination as they were; kernels
// that take every row on its own ("one row") write every row, and those with
// a 4:2:0 destination then write chroma row (h - 1) / 2 for an odd height, so
// that chroma plane needs (h + 1) / 2 rows. Kernels that take pixels in pairs
// leave an odd last column as it was, except where noted.
//
// Each task body (PoolTaskFn, argument an ImgCvtBand) runs its kernel on views
// of the band's rows (half-height chroma planes advanced by rowStart / 2).
#ifndef VORLUNE_COMMON_IMGPRIM_CONVERT_KERNELS_H
#define VORLUNE_COMMON_IMGPRIM_CONVERT_KERNELS_H

#include "common/imgprim_convert.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- RGB to planar and semi-planar YUV --------------------------------------
// Chroma from the top-left pixel of each 2 x 2 block (4:2:0), the even pixel
// of each pair (0x603) or every pixel (0x608). Every row and every column is
// converted: with an odd size the last row / column (even) also writes its
// chroma, so the chroma planes need (h + 1) / 2 rows and (w + 1) / 2 samples;
// the 0x603 members write no chroma for an odd last pixel.
// Equations: 201To601 15-bit integer luma; 201To801 15-bit fractional luma;
// 302To802 and 305To802 floating point (single precision in blocks of 8
// while more than 8 pixels remain, double precision in the row's tail);
// all others 6-bit.
i32 ImgPrim_Cvt201To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt302To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt305To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt201To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt302To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt305To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt302To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt305To802(const ImageFrame* src, ImageFrame* dst);
// Minimum width 2, height 1.
i32 ImgPrim_Cvt201To603(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To603(const ImageFrame* src, ImageFrame* dst);
// Minimum sizes 1.
i32 ImgPrim_Cvt204To608(const ImageFrame* src, ImageFrame* dst);
void ImgPrim_Cvt201To601Task(void* band);
void ImgPrim_Cvt204To601Task(void* band);
void ImgPrim_Cvt302To601Task(void* band);
void ImgPrim_Cvt305To601Task(void* band);
void ImgPrim_Cvt201To801Task(void* band);
void ImgPrim_Cvt302To801Task(void* band);
void ImgPrim_Cvt305To801Task(void* band);
void ImgPrim_Cvt302To802Task(void* band);
void ImgPrim_Cvt305To802Task(void* band);

// --- YUV to RGB from packed 4:2:2 and three-plane 4:2:0 ---------------------
// 0x501: single rows, pixel pairs (an odd last pixel stays as it was), minimum
// widths 2 and heights 1. 0x601: 2 x 2 blocks. 15-bit equations for the 0x201
// outputs, 5-bit with separately shifted terms for the others.
i32 ImgPrim_Cvt501To201(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt501To204(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt501To305(const ImageFrame* src, ImageFrame* dst, u8 alpha);
i32 ImgPrim_Cvt601To201(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt601To204(const ImageFrame* src, ImageFrame* dst);
void ImgPrim_Cvt501To201Task(void* band);
void ImgPrim_Cvt601To201Task(void* band);
void ImgPrim_Cvt601To204Task(void* band);

// --- YUV repacking between packed, planar and semi-planar layouts -----------
// 401To802, 802To401, 801To501: row pairs and pixel pairs. 802To501 and
// Packed422ToSemiPlanar420: one row (odd height: chroma row (h - 1) / 2).
// 501To601: row pairs. 601To501, 601To802, 802To601: 2 x 2 blocks.
// Packed422ToSemiPlanar420 and 501To601 check the destination's sizes only
// and no format codes; 802To601 checks the formats, the destination's sizes
// and the source's height.
i32 ImgPrim_Cvt401To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt802To401(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt801To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt802To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Packed422ToSemiPlanar420(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt501To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt601To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt601To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt802To601(const ImageFrame* src, ImageFrame* dst);
void ImgPrim_Cvt601To501Task(void* band);
void ImgPrim_Cvt601To802Task(void* band);
void ImgPrim_Cvt802To601Task(void* band);
// Contiguous buffers: source height rows of 2 * width bytes (Y0 U Y1 V);
// destination Y (width x height), then U and V (each width / 2 x height / 2).
// height / 2 row pairs, width / 2 pixel pairs. -1 null, -2 a size below 2.
i32 ImgPrim_Packed422ToPlanar420Buf(const u8* src, u8* dst, i32 width, i32 height);

// --- Conversions between RGB layouts ----------------------------------------
// 5-6-5 packing truncates. 201To101 .. 204To105 need sizes of at least 2;
// 0x304 outputs and 204To201 sizes of at least 1; 204To201 checks no format
// code and the destination's sizes only (it exchanges bytes 0 and 2).
i32 ImgPrim_Cvt201To101(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To101(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt201To105(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To105(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt201To304(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To304(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt204To201(const ImageFrame* src, ImageFrame* dst);
// Contiguous 24-bit buffers without row padding. -1 null, -2 a size below 1.
i32 ImgPrim_SwapRB24Buf(const u8* src, u8* dst, i64 width, i64 height);
// 0x305 to 0x201: drops the fourth byte and reverses the other three. Checks
// both formats and the destination's sizes (at least 1).
i32 ImgPrim_Cvt305To201(const ImageFrame* src, ImageFrame* dst);

// --- YUV repacking between planar, semi-planar and packed layouts -----------
// Two-row members (801To601, 801To802, 602To*, 604To* except 604To803):
// row pairs. The others: one row. Columns go in pairs everywhere.
i32 ImgPrim_Cvt801To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt801To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt605To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt603To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt603To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt603To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt603To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt603To803(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt602To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt602To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt602To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt602To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt602To803(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt604To601(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt604To802(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt604To801(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt604To501(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt604To803(const ImageFrame* src, ImageFrame* dst);
i32 ImgPrim_Cvt501To801(const ImageFrame* src, ImageFrame* dst);
void ImgPrim_Cvt801To601Task(void* band);
void ImgPrim_Cvt603To601Task(void* band);
void ImgPrim_Cvt603To802Task(void* band);
void ImgPrim_Cvt603To801Task(void* band);
void ImgPrim_Cvt603To501Task(void* band);
void ImgPrim_Cvt603To803Task(void* band);
void ImgPrim_Cvt602To802Task(void* band);
void ImgPrim_Cvt602To801Task(void* band);
void ImgPrim_Cvt602To601Task(void* band);
void ImgPrim_Cvt602To501Task(void* band);
void ImgPrim_Cvt602To803Task(void* band);
void ImgPrim_Cvt604To601Task(void* band);
void ImgPrim_Cvt604To802Task(void* band);
void ImgPrim_Cvt604To801Task(void* band);
void ImgPrim_Cvt604To501Task(void* band);
void ImgPrim_Cvt604To803Task(void* band);
// Contiguous buffers: source Y (w x h), plane 1, plane 2 (each w/2 x h/2);
// destination Y, then h/2 rows of w bytes of pairs, plane 1's sample first.
// -1 null, -2 a size below 2. The width must be even.
i32 ImgPrim_PlanarBufToSemiPlanarBuf(const u8* src, u8* dst, i64 width, i64 height);

// --- Quarter-resolution chroma 0x805 ----------------------------------------
// 0x805: plane 1 shaped like a 0x802 chroma plane (h / 2 rows) whose first
// h / 4 rows hold w / 4 pairs V, U (one per 4 x 4 block); the rest is 0.
// Source and destination may share their planes. The luma is copied row by
// row when the planes differ. Checks: the pair, the destination's sizes and
// the source's height. Sizes are multiples of 4; other sizes convert the
// whole 4 x 4 blocks only.
// Averages 2 x 2 groups of 0x802 pairs (rounded) and clears the rest of the area.
i32 ImgPrim_Cvt802To805(const ImageFrame* src, ImageFrame* dst);
// The same without the clearing.
i32 ImgPrim_Cvt802To805Plain(const ImageFrame* src, ImageFrame* dst);
// Doubles the chroma bottom-up with the right and upper neighbours (the last
// pair of a row and row 0 repeat themselves); 4 (VL_NO_MEMORY) when its
// two-row scratch cannot be allocated, after the luma copy.
i32 ImgPrim_Cvt805To802(const ImageFrame* src, ImageFrame* dst);
// Top-down with the left and upper neighbours; not in place.
i32 ImgPrim_Cvt805To802Forward(const ImageFrame* src, ImageFrame* dst);

#ifdef __cplusplus
}
#endif

#endif
