// Horizontal gradient and its local mean, the inputs of census window type 8.
//
// CensusStereo_SobelX: int16 3x3 Sobel in x of a u8 plane,
//   G = (P[y-1][x+1] - P[y-1][x-1]) + 2 (P[y][x+1] - P[y][x-1]) + (P[y+1][x+1] - P[y+1][x-1])
// with reflect-101 rows (row -1 is row 1, row `rows` is row rows-2; a
// one-row plane uses its only row) and G = 0 in the first and last column.
// Every row is written, the last one of an odd row count included. 8 bands
// of an even height ((rows / 8) rounded down to even), the last taking the
// rest.
//
// CensusStereo_BoxMeanS16: mean of the (2r+1)^2 window of an int16 plane with
// replicate borders, truncated toward zero. 8 bands of rows / 8 (the last
// takes the rest); working rows from the process heap. Returns VL_OK, or
// VL_NO_MEMORY when they cannot be allocated (nothing written).
//
// Pitches count elements for the int16 planes and bytes for the u8 source.
#ifndef VORLUNE_REFOCUS_STEREO_GRADIENT_MEAN_H
#define VORLUNE_REFOCUS_STEREO_GRADIENT_MEAN_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

typedef struct CensusStereo_SobelBandRecord {
  i32 iBand;
  const u8* pSrc;
  i32 iSrcPitch;
  i16* pGrad;
  i32 iGradPitch;
  i32 iRows;
  i32 iCols;
  i32 iRowStart;
  i32 iRowEnd;
} CensusStereo_SobelBandRecord;

typedef struct CensusStereo_MeanBandRecord {
  i32 iBand;
  const i16* pSrc;
  i32 iSrcPitch;
  i16* pMean;
  i32 iMeanPitch;
  i32 iRows;
  i32 iCols;
  i32 iRowStart;
  i32 iRowEnd;
  i32 iRadius;
  u32* pWorkRow;
} CensusStereo_MeanBandRecord;

void CensusStereo_SobelX(WorkerPool* pool, const u8* src, i32 srcPitch, i16* grad, i32 gradPitch, i32 rows,
                         i32 cols);
// Rows rowStart .. rowEnd-1, two at a time; rowStart must be even unless it
// is the last row.
void CensusStereo_SobelXRows(const u8* src, i32 srcPitch, i16* grad, i32 gradPitch, i32 rows, i32 cols,
                             i32 rowStart, i32 rowEnd);

i32 CensusStereo_BoxMeanS16(WorkerPool* pool, const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows,
                            i32 cols, i32 radius);
// workRow: at least cols + 2 * radius + 1 u32 entries.
void CensusStereo_BoxMeanS16Rows(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows, i32 cols,
                                 i32 radius, i32 rowStart, i32 rowEnd, u32* workRow);

// Entries of one band's working row.
inline i32 CensusStereo_BoxMeanS16WorkEntries(i32 cols, i32 radius) { return cols + 2 * radius + 101; }

#endif
