// Smooth block-shift field from two measured edge columns.
//
// A block-shift grid is cols x rows i32 values, row-major with pitch cols and a
// one-block border on every side (block row r is grid row r + 1). The
// alignment stage measures only the left edge column 1 and the right edge
// column cols - 3, in rows 1 .. rows - 3.
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_EDGE_FIT_H
#define VORLUNE_HDRFRONT_STAGES_HDR_EDGE_FIT_H

#include "platform/vl_types.h"

// Fits a least-squares line (value against block row) to each edge column
// after repairing outlying rows, then fills columns 1 .. cols - 3 of rows
// 1 .. rows - 3 by linear interpolation between the two lines (mode 0), or
// through a third line fitted on the middle column cols / 2 (any other mode).
// slopeLeft / slopeRight (may be null) receive the slope of the first fit
// (before repair) of the left and right column. Always 0.
i32 HdrFuse_FitEdgeShiftLines(i32* grid, i32 cols, i32 rows, i32 mode, double* slopeLeft, double* slopeRight);

#endif
