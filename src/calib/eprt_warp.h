// Perspective warp of image frames through a 3 x 3 homography, tiled for the
// worker pool: the homography is evaluated exactly at the corners of square
// tiles only, and inside a tile the source position is interpolated
// bilinearly in fixed point. Every destination pixel p takes the source value
// at H^-1 p (nearest neighbour in mode 1, bilinear with 4-bit weights in any
// other mode). Also the size and margin helpers of the warp's callers.
#ifndef VORLUNE_CALIB_EPRT_WARP_H
#define VORLUNE_CALIB_EPRT_WARP_H

#include <opencv2/core.hpp>

#include "calib/eprt_features.h"
#include "calib/eprt_status.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Scratch a caller may lend to a warp: EPRT_WARP_BAND_BYTES per band of
// destination rows. A missing or too small scratch makes the warp take its
// own buffer for the call.
struct EprtWarpScratch {
  void* pvBuf;
  i32 iSize;
};

#define EPRT_WARP_BAND_BYTES 132

// Argument record of one band task (the scratch holds one per band, and
// room for one i32 task id per band).
struct EprtWarpTask {
  i32 iStatus;
  const ImageFrame* pstSrc;
  const ImageFrame* pstDst;
  i32 iMode;
  i32 iFirstCol;
  i32 iFirstBand;
  i32 iLastCol;
  i32 iLastBand;
  i32 iBand;
  i32 iShift;  // tile side 2^iShift
  // Width of the first and last tile column and height of the first and last
  // band (the whole destination: 2^iShift, except at the right and bottom edges).
  i32 aiRemainder[4];
  f64 dG00;
  f64 dG01;
  f64 dG10;
  f64 dG11;
  const f64* pdG02G12;   // (g02, g12)
  const f64* pdDenom;    // (-g20, -g21, g22)
  const i32* piMargins;  // left, top, right, bottom (never null inside a task)
};

// EPRT_OK; EPRT_BAD_ARG for bad frames (missing, the same frame or first plane
// twice, formats or sizes that differ, a format other than 0x701, 0x710,
// 0x801, 0x802, 0x710 with a mode other than 1, a missing plane, a pitch
// shorter than a row) or a homography that is not a 3 x 3 CV_64F matrix of
// numbers with an inverse; EPRT_NO_MEMORY when the pool or the scratch cannot
// be made. Two-plane frames carry height/2 chroma rows of width/2
// (V,U or U,V) pairs; 0x710 frames one plane of 4-byte elements (pitch in
// bytes). Without a pool one of `tasks` threads is made for the call
// (tasks <= 0 counts as 2). margins (may be null: all 0) give how many valid
// pixels lie beyond each edge of the source plane. Destination pixels whose
// source position falls outside the valid source keep their values.
i32 Eprt_WarpImage(MemHandle mem, WorkerPool* pool, i32 tasks, const ImageFrame* src, const ImageFrame* dst,
                   const cv::Mat* H, i32 mode, EprtWarpScratch* scratch, const i32* margins);

// Band driver: G's 2 x 2 part (g00, g01, g10, g11), (g02, g12) and
// (-g20, -g21, g22) of G = H^-1. region must be null (the whole destination is
// warped); outRegion, when given, receives (0, 0, width, height). Integer
// translations become frame copies. When scratch is too small (or null) a
// buffer is taken from mem; a scratch record given receives it and the caller
// frees it.
i32 Eprt_WarpBands(MemHandle mem, WorkerPool* pool, i32 tasks, const ImageFrame* src, const ImageFrame* dst,
                   const f64 g2x2[4], const f64 g02g12[2], const f64 denom[3], const i32* region, i32* outRegion,
                   i32 mode, EprtWarpScratch* scratch, const i32* margins);

// WorkerPool task: warps the tiles of one band.
void Eprt_WarpTileTask(void* record);

// Destination columns [x0, x1) of row dstRowIndex of an 8-bit plane. The
// displacement (source minus destination position) starts at (dispX, dispY)
// and grows by (stepX, stepY) per column, in units of 2^-(2s+4) pixel. src is
// the source plane's origin; the caller guarantees that every read lies in
// valid memory.
void Eprt_WarpRowNearest(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1, i64 dispX,
                         i64 dispY, i64 stepX, i64 stepY, i32 s);
// The bilinear row through the twin the kernel table picks for this call.
void Eprt_WarpRowBilinear(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1, i64 dispX,
                          i64 dispY, i64 stepX, i64 stepY, i32 s);
// The scalar bilinear row and its NEON twin (same bytes).
void Eprt_WarpRowBilinear_C(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1, i64 dispX,
                            i64 dispY, i64 stepX, i64 stepY, i32 s);
void Eprt_WarpRowBilinear_NEON(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1,
                               i64 dispX, i64 dispY, i64 stepX, i64 stepY, i32 s);

// True when the 3 x 3 homography (row-major) holds numbers only and has an
// inverse of numbers: the warps answer EPRT_BAD_ARG for any other.
bool Eprt_WarpHomographyOk(const f64 H[9]);

// Tile side exponent for a frame whose larger side is m.
i32 Eprt_WarpTileShift(i32 m);
// (((b - 1) >> s) + 1) * 264 with s from max(a, b); callers pass (width, height).
i32 Eprt_WarpWorkSize(i32 a, i32 b);
// Bounding box (left, top, right, bottom) of the frame corners mapped by H^-1,
// rounded half away from zero (corners with a non-positive denominator keep
// their own coordinates).
void Eprt_WarpSourceBox(const cv::Mat* H, i32 width, i32 height, i32 box[4]);
// How far the box reaches outside the frame, plus 2, at least 0.
i32 Eprt_WarpMargin(i32 width, i32 height, const i32 box[4]);
// Working-memory bytes of one Eprt_DetectFeatures call on a rows x cols plane.
i32 Eprt_DetectorWorkSize(i32 rows, i32 cols, const EprtFeatureParams* params);


#endif
