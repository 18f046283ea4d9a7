/*
 * Replaces the pixels of an 8-bit map by the median of their square neighbourhood. Median_Filter
 * copies the image and passes the copy as source and the image as destination to
 * Median_FilterRows. That function sends 3x3 windows to a row routine, scalar or NEON, and gathers
 * other sizes into a buffer for Median_SelectMiddle. Border pixels without a full window are not
 * written, so in Median_Filter they keep their old values.
 */
#include "depth/depth_median.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "platform/mmem.h"

namespace {
// Rounds up to a multiple of 128: 128 stays 128 and 129 becomes 256.
inline i32 PitchOf(i32 w) { return (w + 127) & ~127; }
inline void Swap(u8& a, u8& b) {
  const u8 t = a;
  a = b;
  b = t;
}
inline u8 Mn(u8 a, u8 b) { return a < b ? a : b; }
inline u8 Mx(u8 a, u8 b) { return a > b ? a : b; }
// For (5, 9, 7): the smaller of the first pair is 5, the larger is 9 and is capped by 7, and the
// maximum of 5 and 7 is 7.
inline u8 Med3(u8 a, u8 b, u8 c) { return Mx(Mn(a, b), Mn(Mx(a, b), c)); }
}  // namespace

// Example: {5, 1, 4, 2, 3} has h = 2 and pivot 4. Partitioning gives {3, 1, 2, 4, 5} with j = 2
// and i = 3, and one upward pass over a[0..2] gives {1, 2, 3, 4, 5}, so a[2] = 3. The rest of the
// array is not fully sorted in general.
void Median_SelectMiddle(u8* a, i32 n) {
  if (n < 2) return;
  const i32 h = n / 2;
  // The pivot is held by value because the swaps may move its element.
  const u8 p = a[(n - 1) / 2];
  i32 i = 0, j = n - 1;
  do {
    while (i < n - 1 && a[i] < p) ++i;
    while (j > 0 && a[j] > p) --j;
    // Elements equal to the pivot are swapped too; both indices then move, which guarantees that
    // the loop ends.
    if (i <= j) {
      Swap(a[i], a[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (j < h && i <= h) {
    // The rank lies among a[i..n-1]: carry the smallest ones down to i, i+1, ..
    for (i32 q = 0; q <= h - i; ++q) {
      bool swapped = false;
      for (i32 t = n - 1; t > i + q; --t)
        if (a[t - 1] > a[t]) {
          Swap(a[t - 1], a[t]);
          swapped = true;
        }
      // A pass without a swap means that the section is in order, so index h already holds its
      // rank.
      if (!swapped) return;
    }
  } else if (j >= h) {
    // Among a[0..j]: carry the largest ones up to j, j-1, ..
    for (i32 q = 0; q <= j - h; ++q) {
      bool swapped = false;
      for (i32 t = 0; t < j - q; ++t)
        if (a[t] > a[t + 1]) {
          Swap(a[t], a[t + 1]);
          swapped = true;
        }
      if (!swapped) return;
    }
  }
  // Otherwise j < h < i: a[h] already holds the pivot value.
}

// Sorts the three columns and combines them. Columns (1, 2, 3), (4, 5, 6), (7, 8, 9) give largest
// minimum 7, median of medians 5 and smallest maximum 3, whose median is 5.
void Median_Row3x3_C(const u8* r0, const u8* r1, const u8* r2, u8* out, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    u8 lo[3], md[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      const u8 a = r0[x - 1 + c], b = r1[x - 1 + c], d = r2[x - 1 + c];
      lo[c] = Mn(Mn(a, b), d);
      hi[c] = Mx(Mx(a, b), d);
      md[c] = Med3(a, b, d);
    }
    out[x] = Med3(Mx(Mx(lo[0], lo[1]), lo[2]), Med3(md[0], md[1], md[2]), Mn(Mn(hi[0], hi[1]), hi[2]));
  }
}

namespace {
inline simde_uint8x16_t Med3V(simde_uint8x16_t a, simde_uint8x16_t b, simde_uint8x16_t c) {
  return simde_vmaxq_u8(simde_vminq_u8(a, b), simde_vminq_u8(simde_vmaxq_u8(a, b), c));
}
}  // namespace

// Sixteen pixels a step: each window row sorted into (min, median, max), then
// the median of (largest minimum, median of medians, smallest maximum), the
// median of nine. The last block overlaps the one before it; a row shorter
// than one block takes the scalar rule.
void Median_Row3x3_NEON(const u8* r0, const u8* r1, const u8* r2, u8* out, i32 x0, i32 x1) {
  // Below sixteen pixels, stepping the last block back would start it before x0.
  if (x1 - x0 < 16) {
    Median_Row3x3_C(r0, r1, r2, out, x0, x1);
    return;
  }
  for (i32 x = x0;; x += 16) {
    // For x0 = 1 and x1 = 39 the blocks start at 1, 17 and 23. Pixels 23 to 32 are computed twice
    // with the same result, since out is not one of the inputs.
    if (x + 16 > x1) x = x1 - 16;
    simde_uint8x16_t lo[3], md[3], hi[3];
    const u8* rows[3] = {r0, r1, r2};
    for (int r = 0; r < 3; ++r) {
      const simde_uint8x16_t a = simde_vld1q_u8(rows[r] + x - 1), b = simde_vld1q_u8(rows[r] + x),
                             c = simde_vld1q_u8(rows[r] + x + 1);
      lo[r] = simde_vminq_u8(simde_vminq_u8(a, b), c);
      hi[r] = simde_vmaxq_u8(simde_vmaxq_u8(a, b), c);
      md[r] = Med3V(a, b, c);
    }
    const simde_uint8x16_t L = simde_vmaxq_u8(simde_vmaxq_u8(lo[0], lo[1]), lo[2]);
    const simde_uint8x16_t H = simde_vminq_u8(simde_vminq_u8(hi[0], hi[1]), hi[2]);
    simde_vst1q_u8(out + x, Med3V(L, Med3V(md[0], md[1], md[2]), H));
    if (x + 16 >= x1) break;
  }
}

void Median_FilterRows(const MedianRowsRecord* rec) {
  const i32 w = rec->iWidth, k = rec->iK;
  i32 first = rec->iFirstRow;
  // The record holds no image height, so the end row is not limited here: the caller must leave
  // enough rows below it for the window.
  const i32 end = rec->iEndRow;
  if (first >= end || w < 1 || k < 1) return;
  const i32 P = PitchOf(w);
  if (k == 3) {
    if (first < 1) first = 1;
    if (w < 3) return;
    const auto row = VlSimd_Pick(VL_K_DEPTH_MEDIAN3, Median_Row3x3_C, Median_Row3x3_NEON);
    for (i32 y = first; y < end; ++y) {
      const u8* r1 = rec->pSrc + static_cast<size_t>(y) * P;
      row(r1 - P, r1, r1 + P, rec->pDst + static_cast<size_t>(y) * P, 1, w - 1);
    }
    return;
  }
  const i32 r = (k - 1) / 2;
  if (first < r) first = r;
  u8* buf = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(k) * k));
  if (!buf) return;
  for (i32 y = first; y < end; ++y)
    for (i32 x = r; x < w - r; ++x) {
      for (i32 j = 0; j < k; ++j)
        std::memcpy(buf + j * k, rec->pSrc + static_cast<size_t>(y - r + j) * P + (x - r), static_cast<size_t>(k));
      // The selection reorders the buffer, so the window is gathered afresh for each pixel.
      Median_SelectMiddle(buf, k * k);
      // For odd k this is the middle index: k = 5 gives r = 2 and 2 * 5 + 2 = 12 = 25 / 2.
      rec->pDst[static_cast<size_t>(y) * P + x] = buf[r * k + r];
    }
  MMemFree(0, buf);
}

void Median_Filter(MemHandle, u8* image, i32 k, i32 width, i32 height) {
  if (width < 1 || height < 1 || k < 1) return;
  const i32 P = PitchOf(width);
  // Whole rows including padding are copied, so the image must hold P bytes for each row, the last
  // one included.
  const size_t bytes = static_cast<size_t>(P) * height;
  u8* copy = static_cast<u8*>(MMemAlloc(0, bytes));
  if (!copy) return;
  std::memcpy(copy, image, bytes);
  const i32 r = (k - 1) / 2;
  const MedianRowsRecord rec{0, image, copy, k, width, r, height - r};
  Median_FilterRows(&rec);
  MMemFree(0, copy);
}
