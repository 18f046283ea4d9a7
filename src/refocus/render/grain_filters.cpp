/*
 * Provides two small median filters and two fixed-tap resamplers for 8-bit planes. The median
 * entry points pack their arguments into a band record and run the row function inline or split
 * over the pool; the row functions mirror neighbours at the borders. The resamplers work on a row
 * range given by the caller: each output row or row pair first gets weighted column sums in a
 * scratch block, then a horizontal pass with the same taps. Source rows and columns that are
 * missing count as the fill value, and the output area wraps around at its edges.
 */
#include <algorithm>
#include <cstring>

#include "platform/mmem.h"
#include "refocus/render/grain_noise.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

namespace {

// Median without a sort: c limited to the range between the smaller and the larger of a and b.
inline u8 Med3(u8 a, u8 b, u8 c) { return std::min(std::max(a, b), std::max(std::min(a, b), c)); }

// The row range is half-open, first to end. Each band carries the full height as well, since
// mirroring depends on the image's last row and not the band's.
struct MedianBand {
  VlRowBand rows;
  const u8* pSrc;
  i32 iSrcStep;
  u8* pDst;
  i32 iDstStep;
  i32 iWidth, iHeight;
};

void GrainNoise_Median3Task(MedianBand* t) {
  GrainNoise_Median3Rows(t->pSrc, t->iSrcStep, t->pDst, t->iDstStep, t->iWidth, t->iHeight, t->rows.first,
                         t->rows.end);
}
void GrainNoise_Median5Task(MedianBand* t) {
  GrainNoise_Median5Rows(t->pSrc, t->iSrcStep, t->pDst, t->iDstStep, t->iWidth, t->iHeight, t->rows.first,
                         t->rows.end);
}

template <void (*Body)(MedianBand*)>
i32 RunMedian(WorkerPool* pool, i32 stripes, const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width,
              i32 height) {
  MedianBand p{{0, height}, src, srcStep, dst, dstStep, width, height};
  // Without a pool the whole height runs on the calling thread and stripes is ignored. With a
  // pool, stripes is capped at 8, and a value below 1 writes nothing and still returns RENDER_OK.
  if (!pool) {
    Body(&p);
    return RENDER_OK;
  }
  if (stripes < 1) return RENDER_OK;
  Render_RunBands<MedianBand, Body>(pool, std::min(stripes, 8), height, p, true);
  return RENDER_OK;
}

}  // namespace

void GrainNoise_Median3Rows(const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width, i32 height, i32 first,
                            i32 end) {
  for (i32 y = first; y < end; ++y) {
    // The row below the last one is mirrored to height - 2. For a single row that is -1, which is
    // raised to 0, so the row serves as its own neighbour. src and dst must be separate planes,
    // since the last row reads one that has already been written.
    const i32 y2 = (y == height - 1) ? height - 2 : y + 1;
    const u8* a = src + static_cast<i64>(y) * srcStep;
    const u8* c = src + static_cast<i64>(y2 < 0 ? 0 : y2) * srcStep;
    u8* d = dst + static_cast<i64>(y) * dstStep;
    for (i32 x = 0; x < width - 1; ++x) d[x] = Med3(a[x], a[x + 1], c[x]);
    // The last column has no right neighbour and is copied unfiltered.
    if (width > 0) d[width - 1] = a[width - 1];
  }
}

void GrainNoise_Median5Rows(const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width, i32 height, i32 first,
                            i32 end) {
  for (i32 y = first; y < end; ++y) {
    const i32 ya = (y == 0) ? 1 : y - 1;
    const i32 yb = (y == height - 1) ? height - 2 : y + 1;
    const u8* c = src + static_cast<i64>(y) * srcStep;
    // The clamp matters only for a height of 1, where both mirrored indexes fall outside and
    // return to row 0.
    const u8* u = src + static_cast<i64>(std::min(std::max(ya, 0), height - 1)) * srcStep;
    const u8* b = src + static_cast<i64>(std::min(std::max(yb, 0), height - 1)) * srcStep;
    u8* d = dst + static_cast<i64>(y) * dstStep;
    if (width < 2) {
      if (width == 1) d[0] = c[0];
      continue;
    }
    {
      // The missing left neighbour is mirrored, so c[1] stands for both sides and the inner max
      // and min collapse to it. The last column does the same with c[x - 1].
      const u8 A = std::min(std::max(u[0], c[0]), c[1]);
      const u8 B = std::max(std::min(u[0], c[0]), c[1]);
      d[0] = Med3(A, b[0], B);
    }
    for (i32 x = 1; x < width - 1; ++x) {
      const u8 l = c[x - 1], r = c[x + 1];
      // A and B are the middle two of up, centre, left and right, since the smallest and largest
      // cannot be the median of five. With u = 10, c = 50, l = 20, r = 40 and b = 90, A = 40 and B
      // = 20, and the median with 90 is 40.
      const u8 A = std::min(std::max(u[x], c[x]), std::max(l, r));
      const u8 B = std::max(std::min(u[x], c[x]), std::min(l, r));
      d[x] = Med3(A, b[x], B);
    }
    {
      const i32 x = width - 1;
      const u8 A = std::min(std::max(u[x], c[x]), c[x - 1]);
      const u8 B = std::max(std::min(u[x], c[x]), c[x - 1]);
      d[x] = Med3(A, b[x], B);
    }
  }
}

i32 GrainNoise_Median3(WorkerPool* pool, i32 stripes, const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width,
                       i32 height) {
  return RunMedian<GrainNoise_Median3Task>(pool, stripes, src, srcStep, dst, dstStep, width, height);
}

i32 GrainNoise_Median5(WorkerPool* pool, i32 stripes, const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width,
                       i32 height) {
  return RunMedian<GrainNoise_Median5Task>(pool, stripes, src, srcStep, dst, dstStep, width, height);
}

// ---------------------------------------------------------------------------
// Resamplers. Vertical sums are kept without the fill offset (a column of
// fill values sums to 512 * fill); the horizontal pass is then exactly the
// separable sum S and each output is floor(S / 2^18) clamped to 0..255.

namespace {

// Taps 0 and 2 weight the previous and current sample for even outputs, taps 1 and 3 the current
// and next for odd ones. Each pair sums to 512, so two passes scale by 512 * 512 = 2^18, and a
// flat area of 100 comes out as 100.
const i32 kTaps[4] = {-93, 162, 605, 350};

inline u8 Clamp8(i32 s) {
  // The negative tap can push sums below 0 or above 255 * 2^18, so both clamps are needed. The
  // largest sum is about 95.5 million and fits an i32.
  const i32 v = s >> 18;
  return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Source row r, or the fill row when r is outside the source.
inline const u8* SrcRow(const u8* src, i32 srcStep, i32 srcH, i32 r, const u8* fillRow) {
  return (r >= 0 && r < srcH) ? src + static_cast<i64>(r) * srcStep : fillRow;
}

}  // namespace

void GrainNoise_Resample2xRowPair(const i32* a, const i32* b, u8* row0, u8* row1, u8 /*fill*/, i32 dstW,
                                  const i32* taps) {
  const i32 half = dstW / 2;
  for (i32 i = 0; i < half; ++i) {
    // Reads a[-1] here and a[half] in the odd output, so the caller must fill one guard element at
    // each end of both sums.
    row0[2 * i] = Clamp8(taps[0] * a[i - 1] + taps[2] * a[i]);
    row0[2 * i + 1] = Clamp8(taps[1] * a[i] + taps[3] * a[i + 1]);
    row1[2 * i] = Clamp8(taps[0] * b[i - 1] + taps[2] * b[i]);
    row1[2 * i + 1] = Clamp8(taps[1] * b[i] + taps[3] * b[i + 1]);
  }
}

i32 GrainNoise_Resample2x(u8* dst, const u8* src, i32 dstW, i32 dstH, i32 dstStep, i32 srcW, i32 srcH, i32 srcStep,
                          u8 fill, i32 first, i32 end) {
  const i32 half = dstW / 2, halfH = dstH / 2;
  const size_t n = static_cast<size_t>(half) + 2;
  u8* block = static_cast<u8*>(MMemAlloc(0, 2 * n * sizeof(i32) + static_cast<size_t>(std::max(srcW, 1))));
  if (!block) return RENDER_NO_MEMORY;
  // One block holds A and B, each with half + 2 entries counting its guards, followed by the fill
  // row. Starting one element in makes A[-1] valid, and B[-1] follows directly after A[half].
  i32* A = reinterpret_cast<i32*>(block) + 1;
  i32* B = A + n;
  u8* fillRow = block + 2 * n * sizeof(i32);
  std::memset(fillRow, fill, static_cast<size_t>(std::max(srcW, 1)));
  const i32 fillSum = 512 * fill;
  const i32 cols = std::min(srcW, half);
  // Columns beyond the source keep this value for the whole call, because the loop over cols never
  // writes them.
  for (i32 x = 0; x < half; ++x) A[x] = B[x] = fillSum;
  // Rows are made in pairs, so an odd first also rewrites the row before it. Bands that run side
  // by side should therefore meet at even rows.
  for (i32 y = first & ~1; y < end && y < dstH; y += 2) {
    const i32 j = y / 2;
    const u8* cur = SrcRow(src, srcStep, srcH, j, fillRow);
    // The row above the first wraps to the last row of the output area, or to fill if the source
    // does not reach that far. With srcH = 10 and halfH = 16, j = 0 takes fill as prev, j = 9
    // takes fill as next and j = 15 wraps to row 0.
    const u8* prev = SrcRow(src, srcStep, srcH, j == 0 ? halfH - 1 : j - 1, fillRow);
    const u8* next;
    if (j < srcH - 1)
      next = SrcRow(src, srcStep, srcH, j + 1, fillRow);
    else
      next = (j + 1 - halfH >= 0) ? SrcRow(src, srcStep, srcH, j + 1 - halfH, fillRow) : fillRow;
    for (i32 x = 0; x < cols; ++x) {
      A[x] = -93 * prev[x] + 605 * cur[x];
      B[x] = 162 * cur[x] + 350 * next[x];
    }
    // Horizontal wrap: the guards copy the opposite ends. They depend on this row's sums, so they
    // must follow the loop above.
    A[-1] = A[half - 1];
    A[half] = A[0];
    B[-1] = B[half - 1];
    B[half] = B[0];
    u8* row0 = dst + static_cast<i64>(y) * dstStep;
    u8* row1 = (y + 1 < dstH) ? row0 + dstStep : row0;
    GrainNoise_Resample2xRowPair(A, B, row0, row1, fill, dstW, kTaps);
  }
  MMemFree(0, block);
  return RENDER_OK;
}

i32 GrainNoise_Resample1x(u8* dst, const u8* src, i32 dstW, i32 dstH, i32 dstStep, i32 srcW, i32 srcH, i32 srcStep,
                          u8 fill, i32 first, i32 end) {
  const size_t n = static_cast<size_t>(dstW) + 2;
  u8* block = static_cast<u8*>(MMemAlloc(0, n * sizeof(i32) + static_cast<size_t>(std::max(srcW, 1))));
  if (!block) return RENDER_NO_MEMORY;
  i32* V = reinterpret_cast<i32*>(block) + 1;
  u8* fillRow = block + n * sizeof(i32);
  std::memset(fillRow, fill, static_cast<size_t>(std::max(srcW, 1)));
  const i32 cols = std::min(srcW, dstW);
  for (i32 x = 0; x < dstW; ++x) V[x] = 512 * fill;
  // Rows do not depend on each other, so bands may start at any row. Nothing here stops at dstH,
  // so end must not exceed it.
  for (i32 y = first; y < end; ++y) {
    const u8* cur = SrcRow(src, srcStep, srcH, y, fillRow);
    const u8* prev = SrcRow(src, srcStep, srcH, y == 0 ? dstH - 1 : y - 1, fillRow);
    // Only the even-output taps are used, in both directions, so each output lies at the same
    // phase between the previous and the current sample.
    for (i32 x = 0; x < cols; ++x) V[x] = -93 * prev[x] + 605 * cur[x];
    V[-1] = V[dstW - 1];
    V[dstW] = V[0];
    u8* d = dst + static_cast<i64>(y) * dstStep;
    for (i32 x = 0; x < dstW; ++x) d[x] = Clamp8(-93 * V[x - 1] + 605 * V[x]);
  }
  MMemFree(0, block);
  return RENDER_OK;
}
