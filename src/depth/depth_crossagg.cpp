/*
 * Averages costs over windows whose shape follows four arms per pixel. The row pass sums the costs
 * between the left and right arms, then the column pass sums those results between the upper and
 * lower arms and writes the scaled mean over the cost volume. Both get a window sum as the
 * difference of two prefix sums, so arm length does not change that work. The column pass needs
 * the row pass finished for all rows and a zeroed row of sums just before R. The wrappers choose
 * stride, arm width and masking, and some also lay out the work memory.
 */
#include "depth/depth_crossagg.h"

#include <cstring>

#include "depth/depth_arms.h"
#include "depth/depth_downscale.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

const u32* CrossAgg_ReciprocalTable(void) {
  // The function-local static is built on the first call, and the language makes concurrent first
  // calls wait for it.
  static const struct Table {
    u32 v[CROSS_RECIP_ENTRIES];
    Table() {
      v[0] = 65536;
      // No quotient 65536 / i has a fraction of exactly one half, so rounding
      // half up is rounding to nearest.
      for (u32 i = 1; i < CROSS_RECIP_ENTRIES; ++i) v[i] = (65536u + i / 2) / i;
    }
  } t;
  return t.v;
}

namespace {

constexpr i32 kLanes = 8;
constexpr size_t kStackPrefix = 16384;  // u32 entries of the row pass's stack scratch

// Rounds up to a multiple of 64: 61 gives 64 and 65 gives 128. Costs and sums passed to the
// aligned passes must both be spaced this way.
inline i32 AlignedStride(i32 N) { return (N + 63) & ~63; }

// Arms of pixel i: byte arms (4 per pixel) or 32-bit arms.
struct ByteArms {
  const u8* a;
  u32 L(size_t i) const { return a[4 * i]; }
  u32 R(size_t i) const { return a[4 * i + 1]; }
  u32 U(size_t i) const { return a[4 * i + 2]; }
  u32 D(size_t i) const { return a[4 * i + 3]; }
};
// Offers the same accessors as the byte form, so one template serves both arm widths.
struct WordArms {
  const u32* a;
  u32 L(size_t i) const { return a[4 * i]; }
  u32 R(size_t i) const { return a[4 * i + 1]; }
  u32 U(size_t i) const { return a[4 * i + 2]; }
  u32 D(size_t i) const { return a[4 * i + 3]; }
};

// Row sums of rows first..end-1 into R, counts into counts. mask: null, or
// one byte per pixel (0: adds nothing; 255: counted). Each row's prefix sums
// (all N entries of every pixel) go to a scratch row of (w + 1) N entries,
// taken once per call; without it the prefixes are taken eight entries at a
// time in a small buffer of the stack.
template <typename Arms>
void RowPassCore(u32* R, const i16* K, Arms arms, u32* counts, i32 N, i32 V, i32 w, i32 first, i32 end,
                 const u8* mask) {
  if (first >= end || w < 1 || N < 1) return;
  MMemOwnedList own(0);
  const size_t full = static_cast<size_t>(w + 1) * N;
  u32* row = own.Array<u32>(full);
  // With the full scratch row one round covers all entries; otherwise N = 61 takes eight rounds,
  // the last with five entries.
  const i32 lanes = row ? N : kLanes;
  u32 stackBuf[kStackPrefix];
  u32* pre = row;
  if (!pre) {
    pre = stackBuf;
    // The stack buffer reaches up to w = 2047, where (w + 1) * 8 is 16384. A wider row needs this
    // smaller allocation, and if it fails too, R and counts stay untouched.
    if (static_cast<size_t>(w + 1) * kLanes > kStackPrefix && !(pre = own.Array<u32>(static_cast<size_t>(w + 1) * kLanes)))
      return;
  }
  for (i32 y = first; y < end; ++y) {
    const i16* Kr = K + static_cast<size_t>(y) * w * V;
    // A row of R is w + 1 vectors long although only w are written; the spacing must match rowLen
    // in the column pass.
    u32* Rr = R + static_cast<size_t>(y) * (w + 1) * V;
    const size_t rowAt = static_cast<size_t>(y) * w;
    const u8* mk = mask ? mask + rowAt : nullptr;
    for (i32 d0 = 0; d0 < N; d0 += lanes) {
      const i32 c = N - d0 < lanes ? N - d0 : lanes;
      for (i32 j = 0; j < c; ++j) pre[j] = 0;
      for (i32 x = 0; x < w; ++x) {
        const i16* __restrict k = Kr + static_cast<size_t>(x) * V + d0;
        const u32* __restrict p = pre + static_cast<size_t>(x) * lanes;
        u32* __restrict q = pre + static_cast<size_t>(x + 1) * lanes;
        // Repeating the prefix makes this pixel vanish from every difference taken across it.
        if (mk && mk[x] == 0) {
          for (i32 j = 0; j < c; ++j) q[j] = p[j];
        } else {
          // The cost is sign-extended before it becomes unsigned, so negative costs still cancel
          // correctly modulo 2^32.
          for (i32 j = 0; j < c; ++j) q[j] = p[j] + static_cast<u32>(static_cast<i32>(k[j]));
        }
      }
      for (i32 x = 0; x < w; ++x) {
        const size_t i = rowAt + x;
        // Prefix x is the sum of the pixels before x, so the window is prefix x + R + 1 minus
        // prefix x - L. Costs 4, 6, 5 with both arms 1 give 15 - 0 = 15 at x = 1. The arms must
        // end inside the row, since nothing is clamped here.
        const u32* __restrict hi = pre + static_cast<size_t>(x + arms.R(i) + 1) * lanes;
        const u32* __restrict lo = pre + static_cast<size_t>(x - arms.L(i)) * lanes;
        u32* __restrict o = Rr + static_cast<size_t>(x) * V + d0;
        for (i32 j = 0; j < c; ++j) o[j] = hi[j] - lo[j];
      }
    }
    for (i32 x = 0; x < w; ++x) {
      const size_t i = rowAt + x;
      if (!mk) {
        counts[i] = arms.L(i) + arms.R(i) + 1;
        continue;
      }
      u32 n = 0;
      // The sums leave out only mask value 0 while this count takes only 255, so the two agree for
      // masks made of these two values.
      for (i32 xx = x - static_cast<i32>(arms.L(i)); xx <= x + static_cast<i32>(arms.R(i)); ++xx) n += mk[xx] == 255;
      counts[i] = n;
    }
  }
}

// Column sums of columns first..end-1 in place, then K from the window sums.
// masked: q = 65536 / n with a 15-bit shift instead of the table and 16 bits.
template <typename Arms>
void ColumnPassCore(u32* R, i16* K, Arms arms, const u32* counts, i32 N, i32 V, i32 w, i32 h, i32 first, i32 end,
                    bool masked) {
  if (first >= end || w < 1 || h < 1 || N < 1) return;
  const size_t rowLen = static_cast<size_t>(w + 1) * V;
  auto Row = [&](i32 y) { return R + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(rowLen); };
  for (i32 y = 0; y < h; ++y) {
    u32* cur = Row(y);
    // For y = 0 this is the row before R, which the caller must own and have zeroed.
    const u32* up = Row(y - 1);
    for (i32 x = first; x < end; ++x) {
      u32* c = cur + static_cast<size_t>(x) * V;
      const u32* u = up + static_cast<size_t>(x) * V;
      // Works from the top down, so the row above already holds its running sum. A column touches
      // no other column, so disjoint column ranges can be handled separately once the row pass is
      // complete.
      for (i32 d = 0; d < N; ++d) c[d] += u[d];
    }
  }
  const u32* T = CrossAgg_ReciprocalTable();
  MMemOwnedList own(0);
  u32* cc = own.Array<u32>(static_cast<size_t>(h) + 1);
  // At this point R already holds running sums, while K still has its input costs.
  if (!cc) return;
  for (i32 x = first; x < end; ++x) {
    cc[0] = 0;
    for (i32 y = 0; y < h; ++y) cc[y + 1] = cc[y] + counts[static_cast<size_t>(y) * w + x];
    for (i32 y = 0; y < h; ++y) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const i32 u = static_cast<i32>(arms.U(i)), dn = static_cast<i32>(arms.D(i));
      // The pixel count of the window comes from prefix sums down the column, just as its cost
      // does; u must not exceed y, nor dn exceed h - 1 - y.
      const u32 n = cc[y + dn + 1] - cc[y - u];
      // Only a mask can empty a window, because unmasked counts are at least 1. The pixel then
      // keeps its input cost.
      if (n == 0) continue;
      const u32* hi = Row(y + dn) + static_cast<size_t>(x) * V;
      // When the upper arm reaches the first row, u equals y and this is the zeroed row before R.
      const u32* lo = Row(y - u - 1) + static_cast<size_t>(x) * V;
      i16* k = K + i * V;
      if (masked) {
        // The smaller shift makes the result about twice the mean: a sum of 90 over 9 pixels has q
        // = 7281 and gives 19, where the unmasked branch has t = 7282 and gives 10.
        const u32 q = 65536u / n;
        for (i32 d = 0; d < N; ++d) k[d] = static_cast<i16>(static_cast<u16>(((hi[d] - lo[d]) * q) >> 15));
      } else {
        // Windows too large for the table get the same rounding from a direct division.
        const u32 t = n < CROSS_RECIP_ENTRIES ? T[n] : (65536u + n / 2) / n;
        for (i32 d = 0; d < N; ++d) k[d] = static_cast<i16>(static_cast<u16>(((hi[d] - lo[d]) * t) >> 16));
      }
    }
  }
}

}  // namespace

void CrossAgg_RowPass(u32* R, i16* K, const u8* arms, u32* counts, u32 N, i32 w, i32 first, i32 end) {
  RowPassCore(R, K, ByteArms{arms}, counts, static_cast<i32>(N), static_cast<i32>(N), w, first, end, nullptr);
}
void CrossAgg_ColumnPass(u32* R, i16* K, const u8* arms, const u32* counts, u32 N, i32 w, i32 h, i32 first,
                         i32 end) {
  ColumnPassCore(R, K, ByteArms{arms}, counts, static_cast<i32>(N), static_cast<i32>(N), w, h, first, end, false);
}
void CrossAgg_RowPass_Aligned(u32* R, i16* K, const u8* arms, u32* counts, u32 N, i32 w, i32 first, i32 end) {
  RowPassCore(R, K, ByteArms{arms}, counts, static_cast<i32>(N), AlignedStride(static_cast<i32>(N)), w, first, end,
              nullptr);
}
void CrossAgg_ColumnPass_Aligned(u32* R, i16* K, const u8* arms, const u32* counts, u32 N, i32 w, i32 h, i32 first,
                                 i32 end) {
  ColumnPassCore(R, K, ByteArms{arms}, counts, static_cast<i32>(N), AlignedStride(static_cast<i32>(N)), w, h, first,
                 end, false);
}

// Unpacks a record for the aligned row pass. Records with disjoint row ranges write different
// rows, but all of them must finish before a column task starts, as that one reads every row.
void CrossAgg_RowPassTask(void* record) {
  const CrossAggRecord* r = static_cast<const CrossAggRecord*>(record);
  CrossAgg_RowPass_Aligned(r->pSums, r->pCost, r->pArms, r->pCounts, static_cast<u32>(r->iCount), r->iWidth, r->iFirst,
                           r->iEnd);
}
void CrossAgg_ColumnPassTask(void* record) {
  const CrossAggRecord* r = static_cast<const CrossAggRecord*>(record);
  CrossAgg_ColumnPass_Aligned(r->pSums, r->pCost, r->pArms, r->pCounts, static_cast<u32>(r->iCount), r->iWidth,
                              r->iHeight, r->iFirst, r->iEnd);
}
void CrossArms_Task(void* record) {
  const CrossArmsRecord* r = static_cast<const CrossArmsRecord*>(record);
  CrossArms_Compute(r->pImage, r->iWidth, r->iHeight, r->pArms, r->iLimit, r->iThreshold, r->iFirstRow, r->iEndRow);
}

void CrossArms_ForWindow(const void*, const u8* image, u8* arms, i32 window, i32 w, i32 h) {
  // Half the window is the arm limit, for example 4 for a window of 9, and windows below 4 take 1.
  CrossArms_Compute(image, w, h, arms, window < 4 ? 1 : window / 2, 21, 0, h);
}

namespace {
struct Grid {
  i32 w, h, N;
};
Grid GridOf(const DepthEngine* e) {
  Grid g;
  g.w = e->iReduceCols > 0 ? e->iViewWidth / e->iReduceCols : 0;
  g.h = e->iReduceRows > 0 ? e->iViewHeight / e->iReduceRows : 0;
  g.N = e->iDispCount;
  return g;
}
}  // namespace

void CrossAgg_Run(const DepthEngine* eng, i16* K, const u8* arms, u32* counts, u32* buffer) {
  const Grid g = GridOf(eng);
  const i32 V = eng->iCostStride;
  // A stride shorter than N would make neighbouring vectors overlap.
  if (g.w < 1 || g.h < 1 || g.N < 1 || V < g.N) return;
  // The buffer needs (w + 2) V entries ahead of the h rows of sums. The row before R starts at
  // entry V, so its w used vectors end at entry (w + 1) V, exactly where the clearing below stops.
  u32* R = buffer + static_cast<size_t>(g.w + 2) * V;
  RowPassCore(R, K, ByteArms{arms}, counts, g.N, V, g.w, 0, g.h, nullptr);
  std::memset(buffer, 0, sizeof(u32) * static_cast<size_t>(g.w + 1) * V);
  ColumnPassCore(R, K, ByteArms{arms}, counts, g.N, V, g.w, g.h, 0, g.w, false);
}

namespace {
// Running-sum entries the packed passes need on a w x h grid with N costs.
size_t SumEntries(const Grid& g) {
  return static_cast<size_t>(g.w + 2) * g.N + static_cast<size_t>(g.h) * (g.w + 1) * g.N;
}
}  // namespace

void CrossAgg_RunWithArms(const DepthEngine* eng, i16* K, const u8* colour, i32 armParam) {
  const Grid g = GridOf(eng);
  if (g.w < 1 || g.h < 1 || g.N < 1 || eng->iReduceRows < 1) return;
  const size_t px = static_cast<size_t>(g.h) * g.w;
  // The block of 4 ((h + 1)(w + 1) N + 5 h w) bytes, or more when a tiny
  // grid's sums would not fit in it.
  size_t bytes = 4 * (static_cast<size_t>(g.h + 1) * (g.w + 1) * g.N + 5 * px);
  // The sums take (h + 1)(w + 1) N + N entries, so this size wins once N exceeds 3 h w: a 4 x 4
  // grid with N = 64 needs 6784 bytes against 6720.
  const size_t need = 4 * px + 4 * px + 4 * SumEntries(g);
  if (bytes < need) bytes = need;
  u8* block = static_cast<u8*>(MMemAlloc(0, bytes));
  if (!block) return;
  u8* arms = block;
  u32* counts = reinterpret_cast<u32*>(block + 4 * px);
  u32* sums = counts + px;
  u32* R = sums + static_cast<size_t>(g.w + 2) * g.N;
  // The limit shrinks with the row reduction: armParam 34 at a reduction of 2 gives arms of up to
  // 17 grid pixels.
  CrossArms_Compute(colour, g.w, g.h, arms, armParam / eng->iReduceRows, 12, 0, g.h);
  RowPassCore(R, K, ByteArms{arms}, counts, g.N, g.N, g.w, 0, g.h, nullptr);
  std::memset(sums, 0, sizeof(u32) * static_cast<size_t>(g.w + 1) * g.N);
  ColumnPassCore(R, K, ByteArms{arms}, counts, g.N, g.N, g.w, g.h, 0, g.w, false);
  MMemFree(0, block);
}

void CrossAgg_MaskedRunWithArms(const DepthEngine* eng, i16* K, i32 armParam, i32 viewSelector, const u8* mask) {
  const Grid g = GridOf(eng);
  if (g.w < 1 || g.h < 1 || g.N < 1 || eng->iReduceRows < 1 || !mask) return;
  const ImageFrame& view = viewSelector == 0 ? eng->stMainColour : eng->stAuxColour;
  if (!view.pu8Plane[0]) return;
  const size_t px = static_cast<size_t>(g.h) * g.w;
  // The size is rounded up to a multiple of 16: 35 pixels take 105 bytes and reserve 112.
  const size_t colourBytes = (3 * px + 15) & ~static_cast<size_t>(15);  // the arms that follow are u32
  size_t bytes = colourBytes + 4 * (static_cast<size_t>(g.h + 1) * (g.w + 1) * g.N + 5 * px);
  // Arms of four u32 per pixel take 16 px bytes here instead of 4 px.
  const size_t need = colourBytes + 16 * px + 4 * px + 4 * SumEntries(g);
  if (bytes < need) bytes = need;
  // The view reduced at the reduction's aligned pitch, then its grid part
  // packed into rows of 3 w bytes at the start of the block (zero where the
  // reduced view is smaller than the grid).
  const i32 f = eng->iReduceCols;
  // f is at least 1, since GridOf gives an empty width otherwise. It divides both axes, so rh can
  // differ from the grid height when iReduceRows is another value.
  const i32 rw = view.iWidth / f, rh = view.iHeight / f, P = DownScale_AlignedPitch(rw);
  MMemOwnedList own(0);
  u8* block = static_cast<u8*>(own.Alloc(bytes));
  // A view lower than f gives rh = 0, and one row is still requested.
  u8* reduced = static_cast<u8*>(own.Alloc(static_cast<size_t>(P) * (rh > 0 ? rh : 1)));
  if (!block || !reduced) return;
  u8* colour = block;
  std::memset(colour, 0, colourBytes);
  DownScale_Area(0, view.pu8Plane[0], reduced, view.iWidth, view.iHeight, f, 3);
  for (i32 y = 0; y < g.h && y < rh; ++y)
    std::memcpy(colour + static_cast<size_t>(y) * 3 * g.w, reduced + static_cast<size_t>(y) * P,
                3 * static_cast<size_t>(g.w < rw ? g.w : rw));
  u32* arms = reinterpret_cast<u32*>(block + colourBytes);
  u32* counts = arms + 4 * px;
  u32* sums = counts + px;
  u32* R = sums + static_cast<size_t>(g.w + 2) * g.N;
  CrossArms_Compute32(colour, g.w, g.h, arms, armParam / eng->iReduceRows, 21);
  // The mask is indexed by grid pixel, so it must hold w * h bytes in rows of w.
  RowPassCore(R, K, WordArms{arms}, counts, g.N, g.N, g.w, 0, g.h, mask);
  std::memset(sums, 0, sizeof(u32) * static_cast<size_t>(g.w + 1) * g.N);
  ColumnPassCore(R, K, WordArms{arms}, counts, g.N, g.N, g.w, g.h, 0, g.w, true);
}
