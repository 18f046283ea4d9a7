// Row ranges of the front end's jobs, the 4x gain-row up-sampler and the
// per-row hook of the merge families.
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/hdr_front.h"

void HdrFront_SplitRows(const HdrFrontContext* ctx, u32 job[4], i32 index, i32 jobCount) {
  const i32 rows = ctx->stFullRect.height;
  const i32 base = ctx->stFullRect.top;
  i32 start = 0, end = 0;
  if (jobCount == 2) {
    start = ((rows * index) / 2) & ~127;
    end = (rows * (index + 1)) / 2;
    if (index == 0) end &= ~127;
  } else if (jobCount != 0) {
    start = ((rows * index) / jobCount) & ~7;
    end = (rows * (index + 1)) / jobCount;
    if (index + 1 < jobCount) end &= ~7;
  }
  job[0] = (u32)index;
  job[1] = (u32)(base + start);
  job[2] = (u32)(base + end);
  job[3] = (u32)start;
}

namespace {

// Grid row -> buffer row X from column c, then the three columns between
// each pair of samples; the columns after the last sample repeat it.
void ExpandGridRow(u16* X, i32 c, i32 width, const u16* gridRow, const u16* table) {
  for (i32 j = 0; c + 4 * j < width; ++j) X[c + 4 * j] = table[gridRow[j]];
  i32 k = 0;
  for (; 4 * k + 4 < width; ++k) {
    const i32 a = X[4 * k], b = X[4 * k + 4];
    X[4 * k + 1] = (u16)((3 * a + b) >> 2);
    X[4 * k + 2] = (u16)((a + b) >> 1);
    X[4 * k + 3] = (u16)((a + 3 * b) >> 2);
  }
  const i32 m = 4 * k;
  for (i32 i = 1; i <= 3 && m + i < width; ++i) X[m + i] = X[m];
}

}  // namespace

void HdrGain_UpsampleRow4x(i32 firstCol, i32 row, i32 width, u16* rowBuffer, const u16* gridRow,
                           const u16* table) {
  u16* out = rowBuffer;
  u16* A = rowBuffer + width;
  u16* B = rowBuffer + 2 * width;
  if (row == 0) {
    ExpandGridRow(out, firstCol, width, gridRow, table);
    for (i32 i = 0; i < width; ++i) B[i] = out[i];
    return;
  }
  switch (row & 3) {
    case 1:
      ExpandGridRow(A, 0, width, gridRow, table);
      for (i32 i = 0; i < width; ++i) out[i] = (u16)(((i32)A[i] + 3 * B[i]) >> 2);
      break;
    case 2:
      for (i32 i = 0; i < width; ++i) out[i] = (u16)(((i32)A[i] + B[i]) >> 1);
      break;
    case 3:
      for (i32 i = 0; i < width; ++i) out[i] = (u16)((3 * (i32)A[i] + B[i]) >> 2);
      break;
    default:
      for (i32 i = 0; i < width; ++i) {
        out[i] = A[i];
        B[i] = A[i];
      }
      break;
  }
}

void HdrCurve_Nop(i32 zero, i32 row, i32 width, i32 lumaPitch, u16* gainRow, const void* extra,
                  const i16* gainGridRow, const u16* gainGridLut, i32 expShift, i32 eight) {
  (void)zero;
  (void)row;
  (void)width;
  (void)lumaPitch;
  (void)gainRow;
  (void)extra;
  (void)gainGridRow;
  (void)gainGridLut;
  (void)expShift;
  (void)eight;
}
