// Laplacian pyramids of i16 planes for the exposure blend.
//
// Planes are row-major i16 with the pitch stated per function (elements).
// The blend widens 8-bit planes to value x 16 (0..4080), so every sum below
// stays far inside 32 bits; right shifts are arithmetic and results are
// stored without saturation.
//
// Level size rule (from one level to the next, m = the smaller side): below
// 16 the next level has ceil halves ((w + 1) >> 1, (h + 1) >> 1) and the
// small kernel pair (HdrPyramid_DownHalfCeil / HdrPyramid_UpBilinear) is used;
// otherwise floor halves (w >> 1, h >> 1) and the large pair
// (HdrPyramid_Down2x / HdrPyramid_Up2x).
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_PYRAMID_H
#define VORLUNE_HDRPIPE_FUSE_HDR_PYRAMID_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The size of the level after one of w x h by the rule above.
void HdrPyramid_NextSize(i32 w, i32 h, i32* nextW, i32* nextH);

// Gaussian levels of an image and of its weight map, and the Laplacian
// residuals of the image. On entry levels[0] and weightLevels[0] hold
// width x height planes; levels[1..L-1], weightLevels[1..L-1] and
// residuals[0..L-2] are caller buffers of their level's size (pitch = level
// width); scratch holds width x height elements. L <= 1 writes nothing.
void HdrPyramid_Build(i16* levels[], i16* weightLevels[], i16* residuals[], i32 width, i32 height, i32 L,
                      i16* scratch);

// 1-2-1 x 1-2-1 reduction to floor halves: out(x, y) = (c(2x - 1) + 2 c(2x) +
// c(2x + 1)) >> 4 with c(j) = s(2y - 1, j) + 2 s(2y, j) + s(2y + 1, j), row -1
// read as row 0 and c(-1) as c(0).
void HdrPyramid_Down2x(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 dstWidth, i32 dstHeight);

// The same kernel to ceil halves: the row below the last is the last row, and
// the last column uses c(2x) for the missing c(2x + 1) when the source width
// is odd.
void HdrPyramid_DownHalfCeil(const i16* src, i32 srcPitch, i32 srcWidth, i32 srcHeight, i16* dst, i32 dstPitch,
                             i32 dstWidth, i32 dstHeight);

// Exact doubling of a srcWidth x srcHeight plane (pitch srcWidth) into
// dstWidth x dstHeight (pitch dstWidth, at most one more than twice the
// source per side): even samples copy, odd ones average their two neighbours
// (truncating), the diagonal one its four (rounding); the right and bottom
// neighbours clamp to the last column and row, and a dst side one longer than
// twice the source repeats its last column or row.
void HdrPyramid_Up2x(const i16* src, i16 srcWidth, i16 srcHeight, i16* dst, i32 dstWidth, i32 dstHeight);

// Bilinear resampling to any size with 8-bit fractions, pixel centres
// aligned (position (y + 0.5) srcH / dstH - 0.5 in single precision).
void HdrPyramid_UpBilinear(const i16* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, i16* dst, i32 dstWidth,
                           i32 dstHeight, i32 dstPitch);

#ifdef __cplusplus
}
#endif

#endif
