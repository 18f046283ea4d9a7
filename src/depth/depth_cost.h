// Census matching costs on the depth engine's coarse grid: for grid point
// (y, c) (pixel row y * iReduceRows, column c * iReduceCols) and disparity
// d = iDispMax - k, entry k of the point's vector holds
//   h1 + h2 + h3 + 3 min(h1, h2, h3)
// with h the Hamming distances between the main code and three auxiliary
// codes: at column c*sx - d of rows y*sy - 1, y*sy, y*sy + 1 (orientations 0
// and 2), or at row clamp(y*sy - d, 3, H - 4) and columns c*sx - 1, c*sx,
// c*sx + 1 (orientations 1 and 3). Auxiliary columns are held inside the
// row: clamp(c*sx - d, 3, W - 4) along the rows, 0..W-1 across them.
//
// Aligned layout: vector of (y, c) at entry (y * Wc + c) * iCostStride, code
// rows iMapPitch entries apart; entries n .. 4 ceil(n / 4) - 1 hold the same
// formula for the disparities below iDispMin. Packed layout: vectors of
// exactly n = iDispMax - iDispMin + 1 entries, code rows of iViewWidth.
#ifndef VORLUNE_DEPTH_DEPTH_COST_H
#define VORLUNE_DEPTH_DEPTH_COST_H

#include "depth/depth_engine.h"

typedef struct CensusCostRecord {
  const DepthEngine* pEngine;
  const u32* pMain;
  const u32* pAux;
  i16* pCost;
  i32 iFirstRow;
  i32 iEndRow;
  i32 iSkip;  // nothing is done when non-zero
} CensusCostRecord;

typedef struct CensusCostClampedRecord {
  const DepthEngine* pEngine;
  const u32* pMain;
  const u32* pAux;
  i16* pCost;
  i32 iUnused0;
  i32 iUnused1;
  i32 iSkip;
  i32 iHeight;  // the grid has iHeight / iReduceRows rows
} CensusCostClampedRecord;

void CensusCost_VolumeRowsAligned(const CensusCostRecord* rec);
// Grid rows 1 .. Hc - 2, then rows 0 and Hc - 1 of the volume set to 0 (also
// when skip is set).
void CensusCost_VolumeAligned(const DepthEngine* eng, const u32* mainCodes, const u32* auxCodes, i16* cost, i32 skip);
void CensusCost_VolumeRows(const CensusCostRecord* rec);
void CensusCost_Volume(const DepthEngine* eng, const u32* mainCodes, const u32* auxCodes, i16* cost, i32 skip);
// Packed layout over every grid row, main and auxiliary positions clamped to
// 3..W-4 (3..H-4 across the rows); on the first and last grid rows the two
// outer samples are replaced by the centre one.
void CensusCost_VolumeRowsClamped(const CensusCostClampedRecord* rec);

// One grid row of the aligned rule along the rows (orientations 0 and 2):
// entries [0, count) of every vector; the scalar rule and its twin.
void CensusCost_RowAlong_C(const u32* mainRow, const u32* auxRows[3], i16* cost, i32 Wc, i32 sx, i32 stride,
                           i32 dMax, i32 count, i32 W);
void CensusCost_RowAlong_NEON(const u32* mainRow, const u32* auxRows[3], i16* cost, i32 Wc, i32 sx, i32 stride,
                              i32 dMax, i32 count, i32 W);

#endif
