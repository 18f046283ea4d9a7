// Semi-global aggregation with selection and left-right check for 8-bit
// paths with a 16-bit sum, in two passes over the sum volume instead of four
// stored path volumes:
//
//   column pass (column bands): the top-to-bottom path of every column,
//     parked 8-bit in the first D bytes of each pixel's 2D-byte sum slot;
//     with more than one row band, the bottom-to-top path is walked too, but
//     only its state at the first row of each lower row band is kept;
//   row pass (row bands, each walked from its last row up): per row, the
//     bottom-to-top path of every column from the row below, the
//     right-to-left path into a row buffer, then the left-to-right path, the
//     sum S = L2 + L3 + L0 + L1 written over the parked path pixel by pixel
//     together with the winner search and the other view's running minima,
//     and after the row the other view's row and the left-right check.
//
// The recursion, the sums, the tie rules and the outputs are those of
// CensusStereo_AggregatePathsLR: additions of non-negative integers that
// never wrap give the same sum in any order, a vertical path runs down (or
// up) its column whatever the other columns do, and the rows of a band are
// independent but for the bottom-to-top path, which the boundary states
// carry across bands; so bands of columns or rows give the same bytes as
// one pass.
#ifndef VORLUNE_REFOCUS_STEREO_SGM_PATHS_FUSED_H
#define VORLUNE_REFOCUS_STEREO_SGM_PATHS_FUSED_H

#include <stddef.h>

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

// Winner of one pixel's sums: the smallest index d1 of the minimum best and
// the minimum second of the sums outside d1 - 1 .. d1 + 1 (32767 when no
// index lies outside).
typedef struct CensusStereoWinner {
  i32 best;
  i32 index;
  i32 second;
} CensusStereoWinner;

// sum[d] += l0[d] + l1[d] for d < D, then the winner of the new sums.
void CensusStereo_SumSelect_C(const u8* l0, const u8* l1, i16* sum, i32 D, CensusStereoWinner* w);
void CensusStereo_SumSelect_NEON(const u8* l0, const u8* l1, i16* sum, i32 D, CensusStereoWinner* w);

// The other view's running minima: each sum[d] that is at most rightCost[d]
// replaces it and sets rightIndex[d] = D - 1 - d, so that with the reference
// columns visited in rising order the larger disparity wins ties. The sums
// stay below 32767 (four 8-bit paths give at most 1020), so a run started
// from 32767 takes the first candidate, as the search from the sentinel does.
void CensusStereo_RightMin_C(const i16* sum, i32 D, i16* rightCost, u16* rightIndex);
void CensusStereo_RightMin_NEON(const i16* sum, i32 D, i16* rightCost, u16* rightIndex);

// The row pass's kernel: sum[d] = l0[d] + l1[d] + l2[d] + l3[d] for d < D,
// w the winner of these sums and, when rightCost is not null, the other
// view's running minima updated from them as by CensusStereo_RightMin_C. sum
// must not overlap the inputs.
void CensusStereo_SumSelect4_C(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* sum, i32 D,
                               CensusStereoWinner* w, i16* rightCost, u16* rightIndex);
void CensusStereo_SumSelect4_NEON(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* sum, i32 D,
                                  CensusStereoWinner* w, i16* rightCost, u16* rightIndex);

// Scratch bytes of the column pass for `columns` columns and of the row pass
// for one band of rows `width` wide; bytes of one row band's boundary state.
size_t CensusStereo_ColumnPassScratch(i32 columns, i32 D);
size_t CensusStereo_RowPassScratch(i32 width, i32 D);
size_t CensusStereo_BoundaryBytes(i32 width, i32 D);

// Column pass over columns columnStart .. columnEnd - 1 of an image `width`
// wide: L2 parked in the sum slots (park 0; park 1 and 2: in rows of width *
// D bytes every sumPitch bytes instead, and with park 2 also L3, the
// bottom-to-top path of every pixel, in such rows from byte height *
// sumPitch on, with no boundary records), and for rowBands > 1 the bottom-to-top
// state at the first row of row bands 1 .. rowBands - 1 (of
// VlBand_Rows(height, rowBands, k)) into boundary record k, at boundary +
// (k - 1) * CensusStereo_BoundaryBytes(width, D). guide points at pixel
// (0, 0) of the guide (no border needed).
void CensusStereo_VerticalPathSums(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum,
                                   i32 sumPitch, i32 height, i32 width, i32 D, i32 p1, const u32* stepPenalty,
                                   u8* scratch, u8* boundary, i32 rowBands, i32 columnStart, i32 columnEnd,
                                   i32 park);

// Row pass over rows rowStart .. rowEnd - 1 of a sum volume holding the
// parked L2; below is the boundary record of the row band starting at
// rowEnd (null when rowEnd is the height). The slots receive the sums of the
// four paths, unless park is 1 or 2: L2 (and with park 2 L3, below then
// unused) is then read from the compact rows of the column pass run with the
// same park, and the volume is left as it is. Park 1 and 2 need identity
// column maps (the other view's winners are otherwise read from the sums).
void CensusStereo_HorizontalSelectRows(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum,
                                       i32 sumPitch, DisparityMapS16* rawDisparity,
                                       DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                       i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height,
                                       i32 width, i32 dmin, i32 D, i32 p1, const u32* stepPenalty, i32 tolerance,
                                       i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull,
                                       u8* scratch, const u8* below, i32 rowStart, i32 rowEnd, i32 park);

// Row bands of the row pass for `height` rows: 1 without a pool or when the
// calling thread may run on one processor only (the bands could not run side
// by side, and each band above the lowest makes the column pass walk the
// bottom-to-top path once more up to its first row), else two per thread
// (the pool's workers and the caller), never fewer than four, at most
// VL_BAND_MAX; never more than the rows.
i32 CensusStereo_FusedRowBands(WorkerPool* pool, i32 height);

// Both passes in bands that follow the pool's threads (column bands two per
// thread, at least four; row bands as CensusStereo_FusedRowBands), the
// scratch taken from `block` (`blockBytes`), with fewer bands when theirs
// does not fit. With keepSum 0 and identity column maps the sum volume is
// only working memory (L2, and with more than one row band L3, parked
// compactly, no sums written back; its contents afterwards are
// unspecified), else it receives the sums. Returns
// VL_NO_MEMORY when not even one band's scratch fits.
i32 CensusStereo_FusedPathsLR(WorkerPool* pool, u8* block, size_t blockBytes, const u8* cost, i32 costPitch,
                              i16* sum, i32 sumPitch, const u8* guide, i32 guidePitch, DisparityMapS16* rawDisparity,
                              DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                              i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height, i32 width,
                              i32 dmin, i32 D, i32 p1, i32 p2, i32 tolerance, i32 fullWidth,
                              const i16* colFullToWork, const i16* colWorkToFull, i32 keepSum);

#endif
