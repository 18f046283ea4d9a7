// Speckle filters, occlusion fill and 8-bit levels of the stereo matcher's
// disparity maps (DisparityMapS16, pitch in elements).
//
// With m = dMin * 16 a value v counts as a disparity only when v > m; the
// rejection codes lie at or below m.
//
// Speckle filters: 4-connected regions whose neighbouring values differ by at
// most maxDiff (1/16 pixel) and that hold at most maxSize pixels get the code
// m - 64. Regions never cross a band's first or last row: with a pool the
// filters work on four row bands of rows / 4 rows (the last to rows), so a
// region cut by a band border is judged piecewise; a null pool makes one band
// of all rows.
#ifndef VORLUNE_REFOCUS_STEREO_SPECKLE_H
#define VORLUNE_REFOCUS_STEREO_SPECKLE_H

#include "common/vl_bands.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Bytes of the speckle working buffer: rows * cols * 9.
u32 CensusStereo_SpeckleWorkSize(i32 rows, i32 cols);

// Marks every small region. VL_OK, or VL_NO_MEMORY when the buffer cannot be
// had from mem (the map is untouched then).
i32 CensusStereo_FilterSpeckles(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin,
                                i32 maxSize, i32 maxDiff);

// One band of all rows, seeded only from a frame of the given widths along the
// map's border; a small region is marked only where the frame covers it.
i32 CensusStereo_FilterSpecklesBorder(MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 maxSize,
                                      i32 maxDiff, i32 top, i32 bottom, i32 left, i32 right);
// As CensusStereo_FilterSpeckles, but pixels whose guard value is at least
// guardThreshold never receive the code (they still take part in regions).
i32 CensusStereo_FilterSpecklesGuarded(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, const u8* guard,
                                       i32 guardPitch, i32 rows, i32 cols, i32 guardThreshold, i32 dMin, i32 maxSize,
                                       i32 maxDiff);

// CensusStereo_FilterSpecklesBorder with the frame widths and then
// CensusStereo_FilterSpecklesGuarded on the pool (the same maxSize and
// maxDiff for both, a null guard skipping the second), in one pass over the
// map's regions spread over the pool's threads; the same result. VL_OK, or
// VL_NO_MEMORY (the map untouched) when the speckle buffer cannot be had.
i32 CensusStereo_FilterSpecklesBorderGuarded(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, const u8* guard,
                                             i32 guardPitch, i32 rows, i32 cols, i32 guardThreshold, i32 dMin,
                                             i32 maxSize, i32 maxDiff, i32 top, i32 bottom, i32 left, i32 right);

// The regions of the speckle filters (4-connected, neighbouring values within
// maxDiff, values above m) over all rows as one band, seen from the values
// below lo or above hi (1/16 pixel): every such value above m gets a label
// in *labels (rows x cols, pitch cols), and (*large)[label - 1] is 1 when its
// region holds more than minSize pixels, else 0. Other pixels of those
// regions may carry a label too; all others hold 0. buf holds
// CensusStereo_SpeckleWorkSize(rows, cols) bytes; both outputs point into
// it. The map is only read.
void CensusStereo_LabelRegionsOutside(const i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 maxDiff, i32 lo,
                                      i32 hi, i32 minSize, u8* buf, const i32** labels, const u8** large);

// Fills runs of the occlusion code m - 32 with the farther (left) disparity
// where the run's width matches the disparity step around it (confidence
// fillConf), and the occlusion codes of a leading run with the first valid
// value v at column x0 when x0 >= (v >> 4) - 1, that is when v's own match
// lies inside the other view (confidence 2048). Sixteen row bands on a pool.
void CensusStereo_FillOcclusions(WorkerPool* pool, i16* map, i32 pitch, u16* conf, i32 confPitch, i32 rows, i32 cols,
                                 i32 dMin, u16 fillConf);

// out = T[v - m] for v > m, else 0, with T[i] = (255 i + 8N) / (16N) (0 for
// N = 0) over 2048 steps; steps past the table read its last entry. map and
// out share the pitch (elements of the map, bytes of out). Four row bands.
void CensusStereo_DisparityToU8(WorkerPool* pool, const i16* map, u8* out, i32 pitch, i32 rows, i32 cols, i32 dMin,
                                i32 N);
// The 2048-entry level table of CensusStereo_DisparityToU8.
void CensusStereo_LevelTable(u8* table, i32 N);

// State of one speckle band inside the working buffer.
typedef struct CensusStereoSpeckleBand {
  i16* map;
  i32 pitch;
  i32 cols;
  i32 r0;  // band rows r0 .. r1 - 1
  i32 r1;
  i32 m;  // dMin * 16
  i32 maxSize;
  i32 maxDiff;
  i32* labels;  // one per band pixel, 0 = none
  u16* stackX;
  u16* stackY;
  u8* types;  // types[label - 1]: 1 small, 0 large
  i32 counter;
  const u8* guard;  // guarded filter only
  i32 guardPitch;
  i32 guardThreshold;
} CensusStereoSpeckleBand;

// The per-seed step: marks p when it belongs to a region already found small,
// or grows a new region from it and marks it when that region is small.
void CensusStereo_SpeckleSeed(CensusStereoSpeckleBand* band, i32 y, i32 x);
void CensusStereo_FilterSpecklesRows(void* band);
void CensusStereo_FilterSpecklesGuardedRows(void* band);

typedef struct CensusStereoOcclusionBand {
  VlRowBand rows;
  i16* map;
  i32 pitch;
  u16* conf;
  i32 confPitch;
  i32 cols;
  i32 dMin;
  u16 fillConf;
} CensusStereoOcclusionBand;
void CensusStereo_FillOcclusionsRows(void* band);

typedef struct CensusStereoLevelBand {
  VlRowBand rows;
  const i16* map;
  u8* out;
  i32 pitch;
  i32 cols;
  i32 m;
  const u8* table;
} CensusStereoLevelBand;
void CensusStereo_DisparityToU8Rows(void* band);

#endif
