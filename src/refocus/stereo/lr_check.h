// Left-right consistency check of the stereo matcher's disparity maps.
//
// A pixel of the reference map A is kept when the other view's map B, read
// at the place its whole-pixel disparity points to, agrees within tol whole
// pixels. Otherwise it is classified: when some pixel of the other view maps
// exactly onto it the views disagree (mismatch code), when none does it is
// taken as occluded (occlusion code, also when the match leaves the view).
// Whole-pixel disparity of a value v is v >> 4. Columns of A are translated to
// full-resolution x through xOf (ColUp), full x to columns of B through colOf
// (ColDown, W entries).
#ifndef VORLUNE_REFOCUS_STEREO_LR_CHECK_H
#define VORLUNE_REFOCUS_STEREO_LR_CHECK_H

#include "common/vl_bands.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Checks one row of n columns; consistent pixels leave rowO as it was.
// Every xOf entry must be below W and every colOf entry inside rowB.
void CensusStereo_LRCheck(const i16* rowA, const i16* rowB, i16* rowO, i32 n, i32 dMin, i32 nSearch, i32 tol,
                          i32 codeOccluded, u16 codeMismatch, i32 W, const u16* colOf, const u16* xOf);

// Checks every row with the codes m - 32 (occluded) and m - 48 (mismatch),
// m = dMin * 16. One pitch (elements) for A, B and O; O may be A's copy but
// not B. With a pool four row bands of rows / 4 (the last to rows).
void CensusStereo_LRCheckMap(WorkerPool* pool, const i16* A, const i16* B, i16* O, i32 pitch, i32 rows, i32 cols,
                             i32 dMin, i32 nSearch, i32 tol, i32 W, const u16* colOf, const u16* xOf);

typedef struct CensusStereoLRBand {
  VlRowBand rows;
  const i16* A;
  const i16* B;
  i16* O;
  i32 pitch;
  i32 cols;
  i32 dMin;
  i32 nSearch;
  i32 tol;
  i32 W;
  const u16* colOf;
  const u16* xOf;
} CensusStereoLRBand;

void CensusStereo_LRCheckMapRows(void* band);

#endif
