// Cross-window cost aggregation: each pixel's matching cost becomes the mean
// over its cross window (its vertical arm and, on every row that arm covers,
// that row pixel's own horizontal arm), in two passes of running sums. The
// row pass sums each cost along the horizontal arms into 32-bit row sums
// and writes the pixel counts; the column pass sums the row sums along the
// vertical arm and divides by the total count through a reciprocal table and
// a 16-bit shift.
//
// Volumes: signed 16-bit costs, pixel (x, y)'s vector at (y w + x) V, only
// the first N entries read or written (V = N packed, N rounded up to 64
// aligned). Arms: 4 bytes per pixel (left, right, up, down), every window
// inside the image. Counts: one u32 per pixel.
//
// Running sums: the caller passes R into a buffer with (w + 2) V u32 entries
// before R and h (w + 1) V from R on. Row y's row sums sit at R + y (w + 1) V
// (then its column sums); the (w + 1) V entries that start (w + 2) V before R
// are the zero row above row 0, which the caller clears between the passes.
// The row sums are 32-bit, so windows of any width sum exactly.
#ifndef VORLUNE_DEPTH_DEPTH_CROSSAGG_H
#define VORLUNE_DEPTH_DEPTH_CROSSAGG_H

#include "depth/depth_engine.h"

#define CROSS_RECIP_ENTRIES 65536

// Entry i = round(65536 / i) for i >= 1, entry 0 = 65536.
const u32* CrossAgg_ReciprocalTable(void);

typedef struct CrossAggRecord {
  u32* pSums;      // R
  i16* pCost;      // K
  const u8* pArms;
  u32* pCounts;
  i32 iCount;      // N
  i32 iWidth;
  i32 iHeight;     // not used by the row pass
  i32 iFirst;      // rows (row pass) or columns (column pass)
  i32 iEnd;
} CrossAggRecord;

typedef struct CrossArmsRecord {
  const u8* pImage;
  i32 iWidth;
  i32 iHeight;
  i32 iFirstRow;
  i32 iEndRow;
  u8* pArms;  // the arms of iFirstRow first
  i32 iLimit;
  i32 iThreshold;
} CrossArmsRecord;

void CrossAgg_RowPass(u32* R, i16* K, const u8* arms, u32* counts, u32 N, i32 w, i32 first, i32 end);
void CrossAgg_ColumnPass(u32* R, i16* K, const u8* arms, const u32* counts, u32 N, i32 w, i32 h, i32 first,
                         i32 end);
void CrossAgg_RowPass_Aligned(u32* R, i16* K, const u8* arms, u32* counts, u32 N, i32 w, i32 first, i32 end);
void CrossAgg_ColumnPass_Aligned(u32* R, i16* K, const u8* arms, const u32* counts, u32 N, i32 w, i32 h, i32 first,
                                 i32 end);
void CrossAgg_RowPassTask(void* record);
void CrossAgg_ColumnPassTask(void* record);
void CrossArms_Task(void* record);
// Arms with limit window / 2 (1 below 4) and colour threshold 21.
void CrossArms_ForWindow(const void* unused, const u8* image, u8* arms, i32 window, i32 w, i32 h);
// Both aligned passes on the engine's reduced grid (iViewWidth / iReduceCols
// by iViewHeight / iReduceRows, stride iCostStride, count iDispCount); the
// buffer holds the zero row first.
void CrossAgg_Run(const DepthEngine* eng, i16* K, const u8* arms, u32* counts, u32* buffer);
// Arms of its own (limit armParam / iReduceRows, threshold 12) and both
// packed passes, in one block from the process heap (nothing without it).
void CrossAgg_RunWithArms(const DepthEngine* eng, i16* K, const u8* colour, i32 armParam);
// Packed aggregation over the pixels the mask marks valid (255 counts, 0
// adds nothing), on the engine's working colour view reduced by
// iReduceCols (view selector 0: main, else auxiliary); twice the mean.
void CrossAgg_MaskedRunWithArms(const DepthEngine* eng, i16* K, i32 armParam, i32 viewSelector, const u8* mask);

#endif
