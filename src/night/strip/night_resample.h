// Power-of-two resampling of 32-bit planes and the doubling of interleaved
// 8-bit chroma, both in 8 row bands on the pool. Resampling is
// corner-aligned: source sample (y, x) lands on (n y, n x).
#ifndef VORLUNE_NIGHT_STRIP_NIGHT_RESAMPLE_H
#define VORLUNE_NIGHT_STRIP_NIGHT_RESAMPLE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Rows and pixels a chroma doubling leaves unwritten at the edges of its
// area: top and bottom destination rows, left and right destination pixels
// (two bytes each).
struct NightMargins {
  i32 top, bottom, left, right;
};

// rows x cols is the larger size: a shrink by 2^downShift point-samples it,
// an enlargement by 2^upShift interpolates linearly into it (the last
// sample mirrored toward the one before it). Exactly one shift 1 or 2 and
// the other 0, else VL_UNSUPPORTED with nothing written. src and dst are
// separate packed planes.
i32 NightImg_ResamplePow2(WorkerPool* pool, const i32* src, i32* dst, i32 rows, i32 cols, i32 upShift, i32 downShift);
void NightImg_ResamplePow2Rows(const i32* src, i32 srcRows, i32 srcCols, i32* dst, i32 dstRows, i32 dstCols,
                               i32 upShift, i32 downShift, i32 firstRow, i32 endRow);
void NightImg_ResamplePow2Task(void* arg);

// Doubles interleaved chroma by neighbour averages. VL_OK.
i32 NightImg_ChromaUp2x(WorkerPool* pool, const u8* src, i32 srcRows, i32 srcRowBytes, i32 srcPitch, u8* dst,
                        i32 dstRows, i32 dstRowBytes, i32 dstPitch);
void NightImg_ChromaUp2xRows(const u8* src, i32 srcRows, i32 srcRowBytes, i32 srcPitch, u8* dst, i32 dstRows,
                             i32 dstRowBytes, i32 dstPitch, i32 firstRow, i32 endRow, const NightMargins* margins);
void NightImg_ChromaUp2xTask(void* arg);

#endif
