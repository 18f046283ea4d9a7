// View preparation of the census stereo matcher: 3x3 mean, half-size
// reductions of grey and 3-channel planes, and the value range of the
// non-zero pixels of an 8-bit map.
//
// CensusStereo_BoxMean3x3: reflect-101 rows and columns,
//   dst = (sum of the 3x3 window * 466033 + 2^21) >> 22 (the sum / 9, rounded);
//   rows >= 2 and cols >= 2.
// CensusStereo_PyrDownGray / CensusStereo_PyrDownRgb: taps 1 4 6 4 1 both ways,
//   (sum + 128) >> 8, source rows clamped (replicate); columns: the left edge
//   replicates P[0]; the first output column whose right taps leave the five
//   pixels of the row (and every column from there on) takes the centre
//   pixel for its right taps, so an even source width leaves out its last
//   column. srcCols >= 3, srcRows >= 1, dstCols <= (srcCols + 1) / 2.
//
// The image operations split the output rows into 8 bands (rows / 8 each, the
// last takes the rest) on the pool, or run one band on the calling thread.
// Working rows come from the process heap; VL_NO_MEMORY when they cannot be
// allocated (nothing written), else VL_OK.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_SMOOTH_H
#define VORLUNE_REFOCUS_STEREO_STEREO_SMOOTH_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

typedef struct CensusStereo_BoxMeanBandRecord {
  i32 iBand;
  const u8* pSrc;
  i32 iSrcPitch;
  u8* pDst;
  i32 iDstPitch;
  i32 iCols;
  i32 iRows;
  i32 iRowStart;
  i32 iRowEnd;
  i32 iScale;
  u16* pRowA;
  u16* pRowB;
} CensusStereo_BoxMeanBandRecord;

typedef struct CensusStereo_PyrDownBandRecord {
  i32 iBand;
  const u8* pSrc;
  i32 iSrcPitch;
  i32 iSrcRows;
  i32 iSrcCols;
  u8* pDst;
  i32 iDstPitch;
  i32 iDstRows;
  i32 iDstCols;
  i32 iRowStart;
  i32 iRowEnd;
  u16* pRing;
} CensusStereo_PyrDownBandRecord;

i32 CensusStereo_BoxMean3x3(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows,
                            i32 cols);
// rowA, rowB: cols u16 entries each.
void CensusStereo_BoxMean3x3Band(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 cols, i32 rows,
                                 i32 rowStart, i32 rowEnd, i32 scale, u16* rowA, u16* rowB);
// Horizontal 3-sums of one row with reflect-101 ends.
void CensusStereo_RowSum3(const u8* row, i32 cols, u16* out);
// One output row from the 3-sums of the row above (rowA), of the row itself
// (rowB) and of nextSrcRow; on return rowA holds the row's sums and rowB the
// next row's, ready for the following row.
void CensusStereo_BoxMean3x3RowOut(u8* dstRow, const u8* nextSrcRow, i32 cols, i32 scale, u16* rowA, u16* rowB);

i32 CensusStereo_PyrDownGray(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst,
                             i32 dstPitch, i32 dstRows, i32 dstCols);
i32 CensusStereo_PyrDownRgb(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst,
                            i32 dstPitch, i32 dstRows, i32 dstCols);
// Output rows rowStart .. rowEnd-1; ring: 5 rows of dstCols (x3 for the
// 3-channel form) u16 entries.
void CensusStereo_PyrDownGrayRows(const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst, i32 dstPitch,
                                  i32 dstCols, i32 rowStart, i32 rowEnd, u16* ring);
void CensusStereo_PyrDownRgbRows(const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst, i32 dstPitch,
                                 i32 dstCols, i32 rowStart, i32 rowEnd, u16* ring);

// Value range of the non-zero pixels: with n non-zero pixels and
// t = (n * permille + 500) / 1000, low is the smallest value at which the
// count from below exceeds t (255 if none), high the largest value at which
// the count from above exceeds t (0 if none).
void CensusStereo_NonZeroPercentiles(const u8* src, i32 pitch, i32 rows, i32 cols, u32* outLow, u32* outHigh,
                                     i32 permille);

#endif
