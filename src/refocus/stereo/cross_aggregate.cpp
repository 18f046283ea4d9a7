/*
 * Averages matching costs over cross-shaped pixel regions and, in the combined entry point, picks
 * a disparity per pixel from the result. Running sums make each region sum a difference of two
 * entries, so its price does not depend on arm length. Public functions split the image into row
 * or column bands, and each band gets an argument struct that a task function unpacks for a
 * templated kernel. CensusStereo_CrossAggregateSelect chains the stages: row segments, column
 * means, column integral, then means with selection. Each stage reads what the one before it
 * wrote, so their order is fixed, and both rounds reuse one working block.
 */
#include "refocus/stereo/cross_aggregate.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/cross_arms.h"
#include "refocus/stereo/cross_mean_rows.h"
#include "refocus/stereo/select_wta.h"

namespace {

// The work size functions and the scratch offsets assume four bands: 4 * w + 4 is four rows of w +
// 1 entries. A larger count here needs larger sizes there, or the last bands write past the block.
constexpr i32 kBands = 4;

// A negative dimension counts as 0, since a plain cast to size_t would turn it into a huge size.
inline size_t Sz(i32 v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// Row running sums P of the vertical segment sums of row y and N of their
// lengths (P(0) = N(0) = 0).
template <VlPath Path>
void VerticalSegmentPrefix(const u16* V, i32 VPitch, const u8* upRow, const u8* downRow, i32 y, i32 width, i32 D,
                           u16* N, u32* P) {
  // Entry x + 1 covers columns 0 .. x, so N needs width + 1 entries and P (width + 1) * D. The
  // zero entry lets a segment that starts at column 0 use the same subtraction as the others.
  N[0] = 0;
  for (i32 d = 0; d < D; ++d) P[d] = 0;
  for (i32 x = 0; x < width; ++x) {
    const i32 u = upRow[x];
    const i32 dn = downRow[x];
    // The vertical segment is row y + dn minus row y - u - 1 of the column sums. With y = 10, u =
    // 2 and dn = 3 that is row 13 minus row 7, which leaves rows 8 .. 13, the 6 rows counted in N.
    // With u = y the lower row is -1, the zero row in front of V.
    const u16* a = V + static_cast<ptrdiff_t>(y + dn) * VPitch + static_cast<ptrdiff_t>(x) * D;
    const u16* b = V + static_cast<ptrdiff_t>(y - u - 1) * VPitch + static_cast<ptrdiff_t>(x) * D;
    const u32* prev = P + static_cast<ptrdiff_t>(x) * D;
    CensusStereo_AccumulateDifference<Path>(prev, a, b, P + static_cast<ptrdiff_t>(x + 1) * D, D);
    // N may wrap at 65536. The callers subtract two entries and cast to u16, which gives back the
    // true count as long as the region has fewer than 65536 pixels.
    N[x + 1] = static_cast<u16>(N[x] + u + dn + 1);
  }
}

// Four bands of width / 4 columns (the last to width); without a pool one
// band of all columns on the calling thread.
template <typename Rec>
void RunColumnBands(WorkerPool* pool, void (*fn)(void*), const Rec& proto, i32 width) {
  // Columns suit these kernels because their running sums go down the rows: row y needs row y - 1
  // of the same column, while no column reads another. The bands therefore share no written
  // element.
  VlBand_RunRows(pool, fn, proto, width, pool ? kBands : 1, false, [](Rec& r, VlRowBand b, i32 i) {
    r.index = i;
    r.columnStart = b.first;
    r.columnEnd = b.end;
  });
}

// ---------------------------------------------------------------------------
// Kernels on the path the caller picked.

template <VlPath P>
void MeanVHRows(const u16* V, i32 VPitch, const u8* up, const u8* down, const u8* left, const u8* right,
                i32 armPitch, u8* output, i32 outputPitch, i32 width, i32 D, u16* countScratch, u32* sumScratch,
                i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * armPitch;
    // The prefix is rebuilt for each row, so the scratch holds one row at a time and two bands
    // must not share it.
    VerticalSegmentPrefix<P>(V, VPitch, up + ao, down + ao, y, width, D, countScratch, sumScratch);
    u8* out = output + static_cast<ptrdiff_t>(y) * outputPitch;
    for (i32 x = 0; x < width; ++x) {
      // Columns lo .. hi - 1 form the horizontal arm: x = 5 with left 2 and right 3 gives lo = 3
      // and hi = 9, that is columns 3 .. 8. The arms must stay inside the row, since neither index
      // is clamped here. Each column in the range brings its own vertical segment, so the region
      // need not be a rectangle.
      const i32 lo = x - left[ao + x];
      const i32 hi = x + right[ao + x] + 1;
      const u32 n = static_cast<u16>(countScratch[hi] - countScratch[lo]);
      CensusStereo_MeanOfDifference<P>(sumScratch + static_cast<ptrdiff_t>(hi) * D,
                                       sumScratch + static_cast<ptrdiff_t>(lo) * D, n,
                                       out + static_cast<ptrdiff_t>(x) * D, D, nullptr);
    }
  }
}

// Adapts the kernel to the void pointer signature of the pool tasks; args must point to a
// CrossMeanVHTaskArgs.
template <VlPath P>
void MeanVHTask(void* args) {
  const CrossMeanVHTaskArgs* a = static_cast<const CrossMeanVHTaskArgs*>(args);
  MeanVHRows<P>(a->V, a->VPitch, a->up, a->down, a->left, a->right, a->armPitch, a->output, a->outputPitch, a->width,
                a->D, a->countScratch, a->sumScratch, a->rowStart, a->rowEnd);
}

// Column sums of columns columnStart .. columnEnd - 1 (row 0 is the source
// row itself).
void IntegralColumns(const u8* source, i32 sourcePitch, u16* V, i32 VPitch, i32 height, i32 D, i32 columnStart,
                     i32 columnEnd) {
  // The range is turned into element offsets, D per column, so that the inner loops run over
  // columns and disparities in one flat pass.
  const ptrdiff_t e0 = static_cast<ptrdiff_t>(columnStart) * D;
  const ptrdiff_t e1 = static_cast<ptrdiff_t>(columnEnd) * D;
  for (i32 y = 0; y < height; ++y) {
    const u8* __restrict s = source + static_cast<ptrdiff_t>(y) * sourcePitch;
    u16* __restrict v = V + static_cast<ptrdiff_t>(y) * VPitch;
    if (y == 0) {
      // Row 0 is copied rather than added to row -1, so building V does not need the zero row. The
      // readers still do, for segments that reach row 0.
      for (ptrdiff_t e = e0; e < e1; ++e) v[e] = s[e];
    } else {
      const u16* __restrict p = v - VPitch;
      // The sum wraps modulo 65536 on tall images, which the later u16 difference cancels as long
      // as one segment's sum fits: 257 rows of cost 255 give exactly 65535.
      for (ptrdiff_t e = e0; e < e1; ++e) v[e] = static_cast<u16>(p[e] + s[e]);
    }
  }
}

// Works in two passes over the same columns. The first turns row segment sums and their lengths
// into running sums down the columns, the second takes the difference across each pixel's vertical
// arm.
template <VlPath P>
void MeanHVColumns(const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch, const u32* H,
                   i32 HPitch, u8* output, i32 outputPitch, u16* counts, i32 countPitch, u32* columnSums,
                   i32 columnSumPitch, i32 height, i32 D, i32 columnStart, i32 columnEnd) {
  const ptrdiff_t e0 = static_cast<ptrdiff_t>(columnStart) * D;
  const ptrdiff_t e1 = static_cast<ptrdiff_t>(columnEnd) * D;
  // Column running sums; columnSums may be H (each element read, then written).
  for (i32 y = 0; y < height; ++y) {
    const u32* h = H + static_cast<ptrdiff_t>(y) * HPitch;
    u32* s = columnSums + static_cast<ptrdiff_t>(y) * columnSumPitch;
    // For y = 0 this is the zero row in front of columnSums, which the caller must have cleared;
    // the counts have the same need through np.
    const u32* p = s - columnSumPitch;
    // No __restrict on s and h, unlike the count pointers, because they are the same memory when
    // the sums are built in place. H then no longer holds segment sums afterwards.
    for (ptrdiff_t e = e0; e < e1; ++e) s[e] = p[e] + h[e];
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * armPitch;
    u16* __restrict n = counts + static_cast<ptrdiff_t>(y) * countPitch;
    const u16* __restrict np = n - countPitch;
    // Each row adds the length of its own horizontal segment, so the difference of two rows is the
    // pixel count of the region.
    for (i32 x = columnStart; x < columnEnd; ++x)
      n[x] = static_cast<u16>(np[x] + left[ao + x] + right[ao + x] + 1);
  }
  // A separate pass, because a pixel with a down arm reads running sums of rows below it, which
  // must all exist by then.
  for (i32 y = 0; y < height; ++y) {
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * armPitch;
    u8* out = output + static_cast<ptrdiff_t>(y) * outputPitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      // With y = 4, up 4 and down 1 this gives yh = 5 and yl = -1: rows 0 .. 5 less the zero row.
      // The down arm must not pass the last row.
      const i32 yh = y + down[ao + x];
      const i32 yl = y - up[ao + x] - 1;
      // The cast undoes the wrap of the 16-bit running counts, under the same limit of fewer than
      // 65536 pixels per region.
      const u32 n = static_cast<u16>(counts[static_cast<ptrdiff_t>(yh) * countPitch + x] -
                                     counts[static_cast<ptrdiff_t>(yl) * countPitch + x]);
      CensusStereo_MeanOfDifference<P>(
          columnSums + static_cast<ptrdiff_t>(yh) * columnSumPitch + static_cast<ptrdiff_t>(x) * D,
          columnSums + static_cast<ptrdiff_t>(yl) * columnSumPitch + static_cast<ptrdiff_t>(x) * D, n,
          out + static_cast<ptrdiff_t>(x) * D, D, nullptr);
    }
  }
}

template <VlPath P>
void MeanHVTask(void* args) {
  const CrossMeanHVTaskArgs* a = static_cast<const CrossMeanHVTaskArgs*>(args);
  MeanHVColumns<P>(a->left, a->right, a->up, a->down, a->armPitch, a->H, a->HPitch, a->output, a->outputPitch,
                   a->counts, a->countPitch, a->columnSums, a->columnSumPitch, a->height, a->D, a->columnStart,
                   a->columnEnd);
}

// Builds the means of a row as MeanVHRows does, but also takes the unrounded region sums of each
// pixel and selects from them at once. Only one pixel's sums are kept, in sumVector. The rows of a
// band share the scratch, so each band needs its own set.
template <VlPath P>
void SelectRows(const u16* V, i32 VPitch, const u8* up, const u8* down, const u8* left, const u8* right, i32 armPitch,
                u8* output, i32 outputPitch, u16* countScratch, u32* sumScratch, u32* sumVector,
                DisparityMapS16* disparityA, DisparityMapS16* disparityB, DisparityMapS16* otherDisparity,
                i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 width, i32 dmin, i32 D, i32 fullWidth,
                const i16* colFullToWork, const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  // Cost index d stands for disparity dmax - d, so index 0 is the largest disparity. With dmin = 0
  // and D = 64, index 0 is disparity 63 and index 63 is disparity 0.
  const i32 dmax = dmin + D - 1;
  // The shift by one makes S[-1] and S[D] valid, so the fit can read both neighbours of a winner
  // at either end without a branch.
  u32* S = sumVector + 1;  // S[-1] .. S[D]
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * armPitch;
    VerticalSegmentPrefix<P>(V, VPitch, up + ao, down + ao, y, width, D, countScratch, sumScratch);
    u8* out = output + static_cast<ptrdiff_t>(y) * outputPitch;
    DisparityMapS16* dA = disparityA + static_cast<ptrdiff_t>(y) * disparityPitch;
    DisparityMapS16* dB = disparityB + static_cast<ptrdiff_t>(y) * disparityPitch;
    u16* conf = confidence + static_cast<ptrdiff_t>(y) * confidencePitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 lo = x - left[ao + x];
      const i32 hi = x + right[ao + x] + 1;
      const u32 n = static_cast<u16>(countScratch[hi] - countScratch[lo]);
      // The call must also fill S[0] .. S[D - 1], which the selection reads next. Sums separate
      // what the means cannot: with n = 10, sums 100 and 103 both round to mean 10. All sums of a
      // pixel share one n, so comparing them without dividing is fair.
      CensusStereo_MeanOfDifference<P>(sumScratch + static_cast<ptrdiff_t>(hi) * D,
                                       sumScratch + static_cast<ptrdiff_t>(lo) * D, n,
                                       out + static_cast<ptrdiff_t>(x) * D, D, S);
      // Winner: the smallest index among the minimal sums.
      i32 d1 = 0;
      // The strict comparison below keeps the first of equal sums, which is the largest disparity
      // among them.
      u32 best = S[0];
      for (i32 d = 1; d < D; ++d) {
        if (S[d] < best) {
          best = S[d];
          d1 = d;
        }
      }
      // The runner-up skips the winner and its direct neighbours, which are usually low as part of
      // the same minimum. If no other index exists, as with D = 3 and d1 = 1, second stays at the
      // maximum and any nonzero best counts as confident.
      u32 second = 0xFFFFFFFFu;
      for (i32 d = 0; d < d1 - 1; ++d) second = S[d] < second ? S[d] : second;
      for (i32 d = d1 + 2; d < D; ++d) second = S[d] < second ? S[d] : second;
      u16 cf = 0;
      if (best != 0 && second != 0) {
        // The runner-up must exceed the best sum by more than 8 percent, in integers: best = 1000
        // gives limit 1080, so 1080 yields 0 and 1081 yields 16384. 64 bits keep 8 * best from
        // overflowing. A best sum of 0 gives confidence 0 whatever the runner-up is.
        const u64 limit = static_cast<u64>(best) + (8ull * best) / 100u;
        cf = static_cast<u64>(second) > limit ? 16384 : 0;
      }
      conf[x] = cf;
      // Equiangular fit; the missing neighbour at either end is mirrored.
      S[-1] = D > 1 ? S[1] : S[0];
      // Mirroring makes a equal c for a winner at index 0 or D - 1, so frac is 0 there and the
      // result stays a whole disparity. With D = 1 all three values are equal.
      S[D] = D > 1 ? S[D - 2] : S[0];
      const i64 a = S[d1 - 1];
      const i64 b = S[d1];
      const i64 c = S[d1 + 1];
      // This equals 2 * (max(a, c) - b). As b is the minimum, it is never negative, and it is 0
      // only when all three sums are equal, the case caught before the division.
      const i64 denom = a + c - 2 * b + (c > a ? c - a : a - c);
      // Offset in 1/256 disparity, from -128 to 128. It is positive when c > a, when the minimum
      // leans towards index d1 - 1, which is the larger disparity; that is why it is added.
      const i64 frac = denom == 0 ? 0 : ((c - a) * 256) / denom;
      // Converts 1/256 to 1/16 steps, and the 15 makes the shift round up. For a = 130, b = 100, c
      // = 160 and dmax - d1 = 20, denom is 120 and frac 64, so (5120 + 15 + 64) >> 4 = 324, which
      // is 20.25 disparities.
      const i32 value = static_cast<i32>((256 * static_cast<i64>(dmax - d1) + 15 + frac) >> 4);
      dA[x] = static_cast<DisparityMapS16>(static_cast<u16>(value));
      dB[x] = dA[x];
    }
    // Runs after the column loop because it takes the whole finished row of 8-bit means; the exact
    // sums of earlier pixels have been overwritten by then.
    CensusStereo_SelectRightRowU8(out, otherDisparity + static_cast<ptrdiff_t>(y) * disparityPitch, width, dmin, D,
                                  fullWidth, colFullToWork, colWorkToFull);
  }
}

template <VlPath P>
void SelectTask(void* args) {
  const CrossSelectTaskArgs* a = static_cast<const CrossSelectTaskArgs*>(args);
  SelectRows<P>(a->V, a->VPitch, a->up, a->down, a->left, a->right, a->armPitch, a->output, a->outputPitch,
                a->countScratch, a->sumScratch, a->sumVector, a->disparityA, a->disparityB, a->otherDisparity,
                a->disparityPitch, a->confidence, a->confidencePitch, a->width, a->dmin, a->D, a->fullWidth,
                a->colFullToWork, a->colWorkToFull, a->rowStart, a->rowEnd);
}

// This getter and the two below use the same kernel key, so the three kinds of task are switched
// between C and NEON together.
PoolTaskFn MeanVHTaskOf() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_MEAN, MeanVHTask<VL_PATH_C>, MeanVHTask<VL_PATH_NEON>);
}
PoolTaskFn MeanHVTaskOf() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_MEAN, MeanHVTask<VL_PATH_C>, MeanHVTask<VL_PATH_NEON>);
}
PoolTaskFn SelectTaskOf() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_MEAN, SelectTask<VL_PATH_C>, SelectTask<VL_PATH_NEON>);
}

}  // namespace

// Size in bytes: four count rows and the column sums with their zero row as u16, then four sum
// rows as u32. For height 2, width 3 and D = 8 that is (16 + 72) * 2 + 512 = 688.
size_t CensusStereo_CrossAggregateWorkSize(i32 height, i32 width, i32 D) {
  const size_t w = Sz(width), h = Sz(height), d = Sz(D);
  return (4 * w + 4 + (h + 1) * w * d) * 2 + d * (4 * w + 4) * 4;
}

size_t CensusStereo_CrossMeanHVWorkSize(i32 height, i32 width, i32 D) {
  const size_t w = Sz(width), h = Sz(height), d = Sz(D);
  // The counts with their zero row and the row prefixes of the four bands take turns in the same
  // memory, so the larger of the two is enough. The last term is the u32 plane H with its zero
  // row.
  const size_t a = 2 * (h + 1) * w;
  const size_t b = 2 * d * (4 * w + 4);
  return (a > b ? a : b) + 4 * d * (h + 1) * w;
}

size_t CensusStereo_CrossAggregateSelectWorkSize(i32 height, i32 width, i32 D) {
  const size_t w = Sz(width), h = Sz(height), d = Sz(D);
  const size_t second = 4 * (4 * w + 4) * d + 2 * (4 * w + 4) + 2 * (h + 1) * w * d;
  const size_t first = CensusStereo_CrossMeanHVWorkSize(height, width, D);
  // The leading part is four vectors of D + 2 u32, one per band. The two rounds follow each other
  // in the remaining memory, hence the maximum. A change to the layout in
  // CensusStereo_CrossAggregateSelect has to be matched here.
  return 4 * (4 * d + 8) + (second > first ? second : first);
}

// ---------------------------------------------------------------------------
// Column integral.

void CensusStereo_ColumnIntegralTask(void* args) {
  const ColumnIntegralTaskArgs* a = static_cast<const ColumnIntegralTaskArgs*>(args);
  IntegralColumns(a->source, a->sourcePitch, a->V, a->VPitch, a->height, a->D, a->columnStart, a->columnEnd);
}

void CensusStereo_ColumnIntegral(WorkerPool* pool, const u8* source, i32 sourcePitch, u16* V, i32 VPitch,
                                 i32 height, i32 width, i32 D) {
  const ColumnIntegralTaskArgs proto{0, source, sourcePitch, V, VPitch, height, width, D, 0, width};
  RunColumnBands(pool, CensusStereo_ColumnIntegralTask, proto, width);
}

// ---------------------------------------------------------------------------
// Vertical-then-horizontal means.

void CensusStereo_CrossMeanVHRows(const u16* V, i32 VPitch, const u8* up, const u8* down, const u8* left,
                                  const u8* right, i32 armPitch, u8* output, i32 outputPitch, i32 width, i32 D,
                                  u16* countScratch, u32* sumScratch, i32 rowStart, i32 rowEnd) {
  // Runs on the calling thread, so a single scratch row is enough: width + 1 counts and (width +
  // 1) * D sums. Concurrent callers need separate scratch.
  VlSimd_Pick(VL_K_STEREO_CROSS_MEAN, MeanVHRows<VL_PATH_C>, MeanVHRows<VL_PATH_NEON>)(
      V, VPitch, up, down, left, right, armPitch, output, outputPitch, width, D, countScratch, sumScratch, rowStart,
      rowEnd);
}

void CensusStereo_CrossMeanVHTask(void* args) { MeanVHTaskOf()(args); }

void CensusStereo_CrossMeanVH(WorkerPool* pool, const u16* V, i32 VPitch, const u8* up, const u8* down,
                              const u8* left, const u8* right, i32 armPitch, u8* output, i32 outputPitch, i32 height,
                              i32 width, i32 D, u16* countScratch, u32* sumScratch) {
  const CrossMeanVHTaskArgs proto{0,      V,           VPitch, up, down,         left,       right, armPitch,
                                  output, outputPitch, width,  D,  countScratch, sumScratch, 0,     0};
  // The kernel is picked once, before the bands start, so all bands of a call run the same path. V
  // is only read and each band writes its own output rows.
  VlBand_RunRows(pool, MeanVHTaskOf(), proto, height, pool ? kBands : 1, false,
                 [&](CrossMeanVHTaskArgs& r, VlRowBand b, i32 i) {
                   r.index = i;
                   // Band i owns row i of the scratch: with width 640, band 2 starts at count
                   // 1282.
                   r.countScratch = countScratch + static_cast<ptrdiff_t>(i) * (width + 1);
                   r.sumScratch = sumScratch + static_cast<ptrdiff_t>(i) * (width + 1) * D;
                   r.rowStart = b.first;
                   r.rowEnd = b.end;
                 });
}

// ---------------------------------------------------------------------------
// Horizontal-then-vertical means.

void CensusStereo_RowSegmentTask(void* args) {
  const RowSegmentTaskArgs* a = static_cast<const RowSegmentTaskArgs*>(args);
  const i32 D = a->D;
  u16* R = a->prefixScratch;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const u8* c = a->cost + static_cast<ptrdiff_t>(y) * a->costPitch;
    // Entry 0 is the empty prefix, and it must be cleared for each row because R is reused.
    for (i32 d = 0; d < D; ++d) R[d] = 0;
    for (i32 x = 0; x < a->width; ++x) {
      const u16* __restrict p = R + static_cast<ptrdiff_t>(x) * D;
      u16* __restrict q = R + static_cast<ptrdiff_t>(x + 1) * D;
      const u8* __restrict cx = c + static_cast<ptrdiff_t>(x) * D;
      for (i32 d = 0; d < D; ++d) q[d] = static_cast<u16>(p[d] + cx[d]);
    }
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * a->armPitch;
    u32* Hrow = a->H + static_cast<ptrdiff_t>(y) * a->HPitch;
    for (i32 x = 0; x < a->width; ++x) {
      const u16* __restrict hi = R + static_cast<ptrdiff_t>(x + a->right[ao + x] + 1) * D;
      const u16* __restrict lo = R + static_cast<ptrdiff_t>(x - a->left[ao + x]) * D;
      u32* __restrict h = Hrow + static_cast<ptrdiff_t>(x) * D;
      // The cast has to come before the widening to u32. If the prefix wrapped between lo = 65000
      // and hi = 464, the int difference is -64536 and the cast gives the true sum 1000. This
      // needs the segment sum itself to stay below 65536.
      for (i32 d = 0; d < D; ++d) h[d] = static_cast<u16>(hi[d] - lo[d]);
    }
  }
}

void CensusStereo_RowSegmentSums(WorkerPool* pool, const u8* left, const u8* right, i32 armPitch, const u8* cost,
                                 i32 costPitch, u32* H, i32 HPitch, i32 height, i32 width, i32 D,
                                 u16* prefixScratch) {
  const RowSegmentTaskArgs proto{0, left, right, armPitch, cost, costPitch, H, HPitch, prefixScratch, height, width,
                                 D, 0, height};
  VlBand_RunRows(pool, CensusStereo_RowSegmentTask, proto, height, pool ? kBands : 1, false,
                 [&](RowSegmentTaskArgs& r, VlRowBand b, i32 i) {
                   r.index = i;
                   // One prefix row set per band, since the task overwrites it for each image row.
                   r.prefixScratch = prefixScratch + static_cast<ptrdiff_t>(i) * (width + 1) * D;
                   r.rowStart = b.first;
                   r.rowEnd = b.end;
                 });
}

void CensusStereo_CrossMeanHVColumns(const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                                     const u32* H, i32 HPitch, u8* output, i32 outputPitch, u16* counts,
                                     i32 countPitch, u32* columnSums, i32 columnSumPitch, i32 height, i32 D,
                                     i32 columnStart, i32 columnEnd) {
  // Handles the full height for the given columns, because the running sums must start at the zero
  // row. Columns outside the range are neither read nor written.
  VlSimd_Pick(VL_K_STEREO_CROSS_MEAN, MeanHVColumns<VL_PATH_C>, MeanHVColumns<VL_PATH_NEON>)(
      left, right, up, down, armPitch, H, HPitch, output, outputPitch, counts, countPitch, columnSums, columnSumPitch,
      height, D, columnStart, columnEnd);
}

void CensusStereo_CrossMeanHVTask(void* args) { MeanHVTaskOf()(args); }

void CensusStereo_CrossMeanHV(WorkerPool* pool, const u8* left, const u8* right, const u8* up, const u8* down,
                              i32 armPitch, const u32* H, i32 HPitch, u8* output, i32 outputPitch, u16* counts,
                              i32 countPitch, u32* columnSums, i32 columnSumPitch, i32 height, i32 width, i32 D) {
  const CrossMeanHVTaskArgs proto{0,      left,       right,      up,         down,           armPitch,
                                  H,      HPitch,     output,     outputPitch, counts,        countPitch,
                                  columnSums, columnSumPitch, height, D,          0,              width};
  RunColumnBands(pool, MeanHVTaskOf(), proto, width);
}

// ---------------------------------------------------------------------------
// Two rounds with winner selection.

void CensusStereo_CrossSelectRows(const u16* V, i32 VPitch, const u8* up, const u8* down, const u8* left,
                                  const u8* right, i32 armPitch, u8* output, i32 outputPitch, u16* countScratch,
                                  u32* sumScratch, u32* sumVector, DisparityMapS16* disparityA,
                                  DisparityMapS16* disparityB, DisparityMapS16* otherDisparity, i32 disparityPitch,
                                  u16* confidence, i32 confidencePitch, i32 width, i32 dmin, i32 D, i32 fullWidth,
                                  const i16* colFullToWork, const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_CROSS_MEAN, SelectRows<VL_PATH_C>, SelectRows<VL_PATH_NEON>)(
      V, VPitch, up, down, left, right, armPitch, output, outputPitch, countScratch, sumScratch, sumVector, disparityA,
      disparityB, otherDisparity, disparityPitch, confidence, confidencePitch, width, dmin, D, fullWidth,
      colFullToWork, colWorkToFull, rowStart, rowEnd);
}

void CensusStereo_CrossSelectTask(void* args) { SelectTaskOf()(args); }

i32 CensusStereo_CrossAggregateSelect(WorkerPool* pool, MemHandle mem, const u8* costIn, u8* costOut, i32 costPitch,
                                      const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                                      DisparityMapS16* disparityA, DisparityMapS16* disparityB,
                                      DisparityMapS16* otherDisparity, i32 disparityPitch, u16* confidence,
                                      i32 confidencePitch, i32 height, i32 width, i32 dmin, i32 D, i32 tolerance,
                                      i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull) {
  u8* block = static_cast<u8*>(MMemAlloc(mem, CensusStereo_CrossAggregateSelectWorkSize(height, width, D)));
  // Returns before any output or disparity is written.
  if (!block) return VL_NO_MEMORY;
  const size_t w = Sz(width), h = Sz(height), nd = Sz(D);
  const i32 planePitch = width * D;
  u32* sumVectors = reinterpret_cast<u32*>(block);
  // The selection vectors sit ahead of the area the two rounds share. Their size, 16 * D + 32
  // bytes, is a multiple of 16, so shared keeps the block's alignment up to 16.
  u8* shared = block + 4 * (4 * nd + 8);

  // First round: row segments into H, then column means in place over H.
  u32* H0 = reinterpret_cast<u32*>(shared);
  // One row is left free in front of H to serve as the zero row of the column sums.
  u32* H = H0 + planePitch;
  u16* counts0 = reinterpret_cast<u16*>(shared + 4 * (h + 1) * w * nd);
  // The prefixes borrow the count area, which the first round does not need until the row segments
  // are done.
  u16* prefix = counts0;
  // The only read of costIn. It ends before costOut is first written, which is what allows both to
  // be one buffer.
  CensusStereo_RowSegmentSums(pool, left, right, armPitch, costIn, costPitch, H, planePitch, height, width, D,
                              prefix);
  // Has to follow the row segments, whose prefixes have just overwritten this area. Only the zero
  // row is cleared, as the kernel fills the other count rows itself.
  MMemSet(counts0, 0, w * 2);
  MMemSet(H0, 0, w * nd * 4);
  // H is passed as both input and column sums, which saves a second u32 plane.
  CensusStereo_CrossMeanHV(pool, left, right, up, down, armPitch, H, planePitch, costOut, costPitch, counts0 + width,
                           width, H, planePitch, height, width, D);

  // Second round on the same memory: column sums of the first-round means,
  // then the vertical-then-horizontal means fused with the selection.
  u32* sums = reinterpret_cast<u32*>(shared);
  u16* countRows = reinterpret_cast<u16*>(shared + 4 * (w + 1) * 4 * nd);
  u16* V0 = countRows + 4 * (w + 1);
  MMemSet(V0, 0, w * nd * 2);
  u16* V = V0 + planePitch;
  // Must be complete before the selection starts, because that writes the second-round means over
  // costOut, the source of these sums.
  CensusStereo_ColumnIntegral(pool, costOut, costPitch, V, planePitch, height, width, D);

  CrossSelectTaskArgs proto{0,           V,          planePitch,     up,         down,
                            left,        right,      armPitch,       costOut,    costPitch,
                            countRows,   sums,       sumVectors,     disparityA, disparityB,
                            otherDisparity, disparityPitch, confidence, confidencePitch, height,
                            width,       dmin,       D,              tolerance,  fullWidth,
                            colFullToWork, colWorkToFull, 0,         height};
  // The bands can run in any order: they read the finished V and write separate rows of the maps,
  // the confidence and costOut.
  VlBand_RunRows(pool, SelectTaskOf(), proto, height, pool ? kBands : 1, false,
                 [&](CrossSelectTaskArgs& r, VlRowBand b, i32 i) {
                   r.index = i;
                   r.countScratch = countRows + static_cast<ptrdiff_t>(i) * (width + 1);
                   r.sumScratch = sums + static_cast<ptrdiff_t>(i) * (width + 1) * D;
                   // Each vector is D + 2 long, including the two guard entries: with D = 64, band
                   // 3 uses 198 .. 263 of the 264 reserved.
                   r.sumVector = sumVectors + static_cast<ptrdiff_t>(i) * (D + 2);
                   r.rowStart = b.first;
                   r.rowEnd = b.end;
                 });
  // V and all band scratch lie in this block, so it is released only after the last band run has
  // returned.
  MMemFree(mem, block);
  return VL_OK;
}
