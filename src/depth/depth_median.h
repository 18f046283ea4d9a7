// Median filters of the depth engine's 8-bit maps (rows at P = width rounded
// up to 128, source and destination alike). Source and destination must be
// different buffers; the callers filter from a copy.
#ifndef VORLUNE_DEPTH_DEPTH_MEDIAN_H
#define VORLUNE_DEPTH_DEPTH_MEDIAN_H

#include "platform/vl_types.h"

typedef struct MedianRowsRecord {
  MemHandle hMem;  // not used
  u8* pDst;
  const u8* pSrc;
  i32 iK;
  i32 iWidth;
  i32 iFirstRow;
  i32 iEndRow;  // exclusive
} MedianRowsRecord;

// Moves the element of rank n / 2 (0-based) of a[0..n-1] to index n / 2 by
// one partition around the middle element and as many bubble passes as the
// rank's distance from the partition boundary.
void Median_SelectMiddle(u8* a, i32 n);
// k = 3: rows first..end-1 (first held at 1 or more), columns 1..width-2 get
// the exact median of their 3 x 3 neighbourhood. Other k (r = (k - 1) / 2):
// columns r..width-r-1 through a k x k work buffer from the process heap
// (nothing written without it). Other columns and rows are not written.
void Median_FilterRows(const MedianRowsRecord* rec);
// In place over rows r..height-r-1 through a heap copy (nothing without it).
void Median_Filter(MemHandle unused, u8* image, i32 k, i32 width, i32 height);

// One row of the 3 x 3 median, columns [x0, x1) (1 <= x0, x1 <= width - 1):
// rows r0, r1, r2 above, at and below. The scalar rule and its twin.
void Median_Row3x3_C(const u8* r0, const u8* r1, const u8* r2, u8* out, i32 x0, i32 x1);
void Median_Row3x3_NEON(const u8* r0, const u8* r1, const u8* r2, u8* out, i32 x0, i32 x1);

#endif
