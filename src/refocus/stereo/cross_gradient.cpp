/*
 * Turns a grey image into a map of clipped gradient strengths and averages it over each pixel's
 * cross-shaped support region. A row pass computes the gradients and stores, per pixel, the sum
 * and length of its horizontal segment. A column pass turns those segments into vertical running
 * sums in place, so a region mean costs two lookups and one rounded division. The column pass
 * reads segments from every row band, so the row pass must have finished in all bands first. The
 * same mean is also offered for an arbitrary u8 map with the arms as given, while the gradient
 * route shortens every arm by two and packs sum and length into one word when the arms are short
 * enough.
 */
#include "refocus/stereo/cross_gradient.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/stereo_bands.h"

namespace {

// Fixed band count of CensusStereo_CrossMeanMap. Its scratch size reserves four running rows of
// width + 1 words, so a larger count here needs a larger scratch.
constexpr i32 kBands = 4;
// Must exceed kTableOffset + 1020 = 2044, the largest index a gradient can produce.
constexpr i32 kTableSize = 2304;
// Shifts the signed gradient to a table index: -1020 lands on 4 and 1020 on 2044. The clip table
// is centred on this value, so the two change together.
constexpr i32 kTableOffset = 1024;
// Gradient strengths of 0, 1 and 2 are written as 0; 3 and above are kept.
constexpr i32 kThreshold = 3;
// Taken off every arm of the gradient map's regions. Arms of 2 or less become 0, leaving just the
// pixel itself on that side.
constexpr i32 kShrink = 2;

// Negative dimensions count as 0, since a direct cast would turn them into huge sizes.
inline size_t Sz(i32 v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// max(arm - amount, 0) without a branch (arms stop at data-dependent places).
inline i32 Shrunk(i32 arm, i32 amount) {
  // The arithmetic shift gives all ones for a negative v and 0 otherwise, so the mask clears only
  // negatives. Arm 1 less 2 is -1 and yields 0; arm 5 less 2 yields 3.
  const i32 v = arm - amount;
  return v & ~(v >> 31);
}

// Horizontal segment sums and lengths of one row, every arm shortened by
// `amount` first (0: as given).
void RowSegment(const u8* __restrict m, const u8* __restrict l, const u8* __restrict r, i32 width, i32 amount,
                u32* __restrict rowScratch, u32* __restrict hs, u16* __restrict ls) {
  // rowScratch[x] holds the sum of the x values before column x, so it needs width + 1 entries.
  // For m = 1, 2, 3, 4 it becomes 0, 1, 3, 6, 10.
  u32 acc = 0;
  rowScratch[0] = 0;
  for (i32 x = 0; x < width; ++x) rowScratch[x + 1] = acc += m[x];
  for (i32 x = 0; x < width; ++x) {
    const i32 a = Shrunk(l[x], amount), b = Shrunk(r[x], amount);
    // Sum of columns x - a to x + b, both included. With the row 1, 2, 3, 4, x = 2 and both arms 1
    // this is 10 - 1 = 9 = 2 + 3 + 4. The arms must stay inside the row, as there is no bounds
    // check.
    hs[x] = rowScratch[x + b + 1] - rowScratch[x - a];
    ls[x] = static_cast<u16>(a + b + 1);
  }
}

// The same segments packed as sum * 4096 + length in one word (see
// CensusStereo_CrossGradientMap for when the vertical sums stay exact).
void RowSegmentPacked(const u8* __restrict m, const u8* __restrict l, const u8* __restrict r, i32 width, i32 amount,
                      u32* __restrict rowScratch, u32* __restrict hs) {
  u32 acc = 0;
  rowScratch[0] = 0;
  for (i32 x = 0; x < width; ++x) rowScratch[x + 1] = acc += m[x];
  for (i32 x = 0; x < width; ++x) {
    const i32 a = Shrunk(l[x], amount), b = Shrunk(r[x], amount);
    // The length takes the low 12 bits and the sum the bits above. Adding such words adds both
    // parts at once, which lets one vertical running sum replace two.
    hs[x] = ((rowScratch[x + b + 1] - rowScratch[x - a]) << 12) | static_cast<u32>(a + b + 1);
  }
}

// Runs RowSegment over a band of rows with the arms unshortened. Results are stored with width as
// pitch, whatever the pitch of the map, and rowScratch is overwritten by each row, so concurrent
// bands need their own.
void RowSegments(const u8* map, i32 mapPitch, const u8* left, const u8* right, i32 armPitch, i32 width,
                 u32* rowScratch, u32* segmentSums, u16* segmentLengths, i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y)
    RowSegment(map + static_cast<ptrdiff_t>(y) * mapPitch, left + static_cast<ptrdiff_t>(y) * armPitch,
               right + static_cast<ptrdiff_t>(y) * armPitch, width, 0, rowScratch,
               segmentSums + static_cast<ptrdiff_t>(y) * width, segmentLengths + static_cast<ptrdiff_t>(y) * width);
}

}  // namespace

size_t CensusStereo_CrossGradientMapWorkSize(i32 height, i32 width) {
  // The mean map scratch, 6 * height * width + 22 * width + 16 bytes, plus one gradient plane and
  // four spare planes. For height 2 and width 3 that is 118 + 6 + 24 = 148.
  // CensusStereo_CrossGradientMap carves its block by the same sums, so both must change together.
  return (11 * Sz(height) + 22) * Sz(width) + 16;
}

size_t CensusStereo_CrossMeanMapScratchSize(i32 height, i32 width) {
  const size_t w = Sz(width), h = Sz(height);
  // Four running rows of width + 1 u32, then height + 1 rows of u32 sums and of u16 lengths (4 + 2
  // bytes). The extra row is the zero row in front of row 0.
  return 16 * (w + 1) + 6 * (h + 1) * w;
}

// Fills kTableSize entries so that table[g + 1024] - 31 is g limited to -31 .. 31. Index 1024
// gives 31; g = -50 reads index 974, which clips to 0 and so means -31.
void CensusStereo_GradientClipTable(u8* table) {
  for (i32 i = 0; i < kTableSize; ++i) {
    i32 v = i - 993;
    v = v < 0 ? 0 : (v > 62 ? 62 : v);
    table[i] = static_cast<u8>(v);
  }
}

namespace {

// One output row of the gradient magnitude: right minus left neighbour over three rows, the middle
// row weighted twice, limited by the table and zeroed below threshold. The first and last column
// have no neighbour on one side and get the raw table centre, 31 with the clip table, without the
// threshold being applied.
template <VlPath P>
void GradientRowOf(const u8* rowAbove, const u8* row, const u8* rowBelow, u8* outputRow, i32 threshold, i32 width,
                   const u8* table, i32 offset) {
  const i32 border = table[offset];
  const i32 mid = table[offset];
  outputRow[0] = static_cast<u8>(border);
  if (width < 2) return;
  i32 x = 1;
  // Thresholds outside 0 .. 255 go to the scalar loop. The vector branch never reads the table for
  // inner pixels, so it matches the scalar loop only for a table and offset built like
  // CensusStereo_GradientClipTable's.
  if (P == VL_PATH_NEON && threshold >= 0 && threshold <= 255) {
    // min(|g|, 31) is what the clip table gives; |g| <= 1020 fits in 16 bits.
    const simde_int16x8_t cap = simde_vdupq_n_s16(31);
    const simde_int16x8_t thr = simde_vdupq_n_s16(static_cast<i16>(threshold));
    // The loads reach column x + 8, so this bound keeps the last byte read at width - 1 or before.
    for (; x + 8 <= width - 1; x += 8) {
      // The widening subtraction wraps in 16 bits and the signed view restores the difference: 10
      // - 20 is stored as 65526 and read as -10.
      const simde_int16x8_t a = simde_vreinterpretq_s16_u16(
          simde_vsubl_u8(simde_vld1_u8(rowAbove + x + 1), simde_vld1_u8(rowAbove + x - 1)));
      const simde_int16x8_t c = simde_vreinterpretq_s16_u16(
          simde_vsubl_u8(simde_vld1_u8(row + x + 1), simde_vld1_u8(row + x - 1)));
      const simde_int16x8_t b = simde_vreinterpretq_s16_u16(
          simde_vsubl_u8(simde_vld1_u8(rowBelow + x + 1), simde_vld1_u8(rowBelow + x - 1)));
      // At most 255 + 255 + 2 * 255 = 1020 in magnitude, so the 16-bit lanes cannot overflow.
      const simde_int16x8_t g = simde_vaddq_s16(simde_vaddq_s16(a, b), simde_vshlq_n_s16(c, 1));
      const simde_int16x8_t m = simde_vminq_s16(simde_vabsq_s16(g), cap);
      // All-ones lanes where the strength reaches the threshold, zero lanes elsewhere; the AND
      // below then keeps or clears the value.
      const simde_int16x8_t keep = simde_vreinterpretq_s16_u16(simde_vcgeq_s16(m, thr));
      simde_vst1_u8(outputRow + x, simde_vmovn_u16(simde_vreinterpretq_u16_s16(simde_vandq_s16(m, keep))));
    }
  }
  // Handles every inner column on the plain path and the last few after the vector loop.
  for (; x < width - 1; ++x) {
    const i32 g = (rowAbove[x + 1] - rowAbove[x - 1]) + 2 * (row[x + 1] - row[x - 1]) +
                  (rowBelow[x + 1] - rowBelow[x - 1]);
    // For g = -10 with the clip table this is 21 - 31 = -10, stored as 10. For g = 2 it is 2,
    // which a threshold of 3 turns into 0.
    const i32 t = table[g + offset] - mid;
    const i32 v = t < 0 ? -t : t;
    outputRow[x] = static_cast<u8>(v < threshold ? 0 : v);
  }
  outputRow[width - 1] = static_cast<u8>(border);
}

// Applies GradientRowOf to one band of rows. Neighbour rows are read from the whole input image,
// even outside the band, so bands are independent as long as output does not overlap image.
template <VlPath P>
void GradientRowsOf(const u8* image, i32 imagePitch, u8* output, i32 pitch, i32 height, i32 width, i32 threshold,
                    const u8* table, i32 offset, i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    // Mirrored neighbours at the top and bottom; a one-row image reads itself.
    i32 ya = y - 1;
    i32 yb = y + 1;
    if (ya < 0) ya = height > 1 ? 1 : 0;
    if (yb >= height) yb = height > 1 ? height - 2 : 0;
    GradientRowOf<P>(image + static_cast<ptrdiff_t>(ya) * imagePitch, image + static_cast<ptrdiff_t>(y) * imagePitch,
                     image + static_cast<ptrdiff_t>(yb) * imagePitch, output + static_cast<ptrdiff_t>(y) * pitch,
                     threshold, width, table, offset);
  }
}

template <VlPath P>
void GradientTaskOf(void* args) {
  const GradientTaskArgs* a = static_cast<const GradientTaskArgs*>(args);
  GradientRowsOf<P>(a->image, a->imagePitch, a->output, a->pitch, a->height, a->width, a->threshold, a->table,
                    a->offset, a->rowStart, a->rowEnd);
}

// Vertical running sums of the segment sums and lengths of columns
// columnStart .. columnEnd - 1 (row -1 is the zero row in front).
void ColumnPrefix(u32* segmentSums, u16* segmentLengths, i32 pitch, i32 height, i32 columnStart, i32 columnEnd) {
  // Works in place, so each row may be added only once; a second run over the same rows would
  // accumulate them again. The caller may start at a later row if the row before it already holds
  // running sums.
  for (i32 y = 0; y < height; ++y) {
    u32* __restrict s = segmentSums + static_cast<ptrdiff_t>(y) * pitch;
    const u32* __restrict sp = s - pitch;
    u16* __restrict l = segmentLengths + static_cast<ptrdiff_t>(y) * pitch;
    const u16* __restrict lp = l - pitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      s[x] += sp[x];
      // The running length may wrap at 65536. Readers subtract in 16 bits as well, which cancels
      // the wrap for regions of fewer than 65536 pixels.
      l[x] = static_cast<u16>(l[x] + lp[x]);
    }
  }
}

// Same accumulation as ColumnPrefix on packed words. The running word may wrap at 2^32; the
// difference of two of them is still exact because a single region's word fits in 32 bits.
void ColumnPrefixPacked(u32* segments, i32 pitch, i32 height, i32 columnStart, i32 columnEnd) {
  for (i32 y = 0; y < height; ++y) {
    u32* __restrict s = segments + static_cast<ptrdiff_t>(y) * pitch;
    const u32* __restrict sp = s - pitch;
    for (i32 x = columnStart; x < columnEnd; ++x) s[x] += sp[x];
  }
}

// A multiple of 8 and 16, so only the last chunk of a column range can leave a scalar remainder.
constexpr i32 kMeanChunk = 64;

// Lane-wise division: one instruction on AArch64; elsewhere a four-lane loop
// that compilers turn into one vector division.
inline simde_float32x4_t DivLanes(simde_float32x4_t a, simde_float32x4_t b) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  return vdivq_f32(a, b);
#else
  alignas(16) float x[4], y[4];
  simde_vst1q_f32(x, a);
  simde_vst1q_f32(y, b);
  for (i32 i = 0; i < 4; ++i) x[i] = x[i] / y[i];
  return simde_vld1q_f32(x);
#endif
}

// The rounded means (s + n / 2) / n of one row's columns, every vertical arm
// shortened by `amount`. The vector path divides in single precision: with
// the dividend below 2^24 and the divisor below 2^16 both are exact, and a
// quotient rounded to the nearest float can reach the next integer only if
// the dividend is 2^24 or more (its distance to it is at least 1/n, the
// rounding error at most quotient * 2^-24), so truncation gives the integer
// quotient. Chunks holding a larger dividend divide as integers.
template <VlPath P, bool Packed>
void MeanRow(const u32* sums, const u16* lengths, i32 pitch, const u8* __restrict u, const u8* __restrict dn,
             i32 amount, u8* __restrict out, i32 y, i32 columnStart, i32 columnEnd) {
  for (i32 x0 = columnStart; x0 < columnEnd; x0 += kMeanChunk) {
    const i32 n = columnEnd - x0 < kMeanChunk ? columnEnd - x0 : kMeanChunk;
    alignas(16) u32 num[kMeanChunk], den[kMeanChunk];
    // The OR of all dividends is below 2^24 exactly when each of them is, so one test per chunk
    // decides whether single precision is exact enough.
    u32 big = 0;
    for (i32 i = 0; i < n; ++i) {
      const i32 x = x0 + i;
      // The region covers rows y - up to y + down, so its total is the running sum at the bottom
      // row minus the one just above the top row. When the up arm reaches row 0, that upper row is
      // -1, the zero row.
      const ptrdiff_t hi = static_cast<ptrdiff_t>(y + Shrunk(dn[x], amount)) * pitch + x;
      const ptrdiff_t lo = static_cast<ptrdiff_t>(y - Shrunk(u[x], amount) - 1) * pitch + x;
      u32 len, sum;
      if constexpr (Packed) {
        const u32 v = sums[hi] - sums[lo];
        len = v & 4095u;
        sum = v >> 12;
      } else {
        // The cast undoes a wrap of the running lengths: 100 - 65500 = -65400 becomes 136.
        len = static_cast<u16>(lengths[hi] - lengths[lo]);
        sum = sums[hi] - sums[lo];
      }
      // Adding half the length rounds to nearest: sum 10 over 4 pixels gives 12 / 4 = 3. A zero
      // length becomes 0 / 1, so the output is 0 and no lane divides by zero.
      num[i] = len == 0 ? 0 : sum + len / 2;
      den[i] = len == 0 ? 1 : len;
      big |= num[i];
    }
    i32 i = 0;
    if (P == VL_PATH_NEON && big < (1u << 24)) {
      for (; i + 8 <= n; i += 8) {
        const simde_float32x4_t q0 =
            DivLanes(simde_vcvtq_f32_u32(simde_vld1q_u32(num + i)), simde_vcvtq_f32_u32(simde_vld1q_u32(den + i)));
        const simde_float32x4_t q1 = DivLanes(simde_vcvtq_f32_u32(simde_vld1q_u32(num + i + 4)),
                                                     simde_vcvtq_f32_u32(simde_vld1q_u32(den + i + 4)));
        const simde_uint16x8_t w =
            simde_vcombine_u16(simde_vmovn_u32(simde_vreinterpretq_u32_s32(simde_vcvtq_s32_f32(q0))),
                               simde_vmovn_u32(simde_vreinterpretq_u32_s32(simde_vcvtq_s32_f32(q1))));
        simde_vst1_u8(out + x0 + i, simde_vmovn_u16(w));
      }
    }
    // Finishes the remainder of a chunk, or the whole chunk on the plain path or when a dividend
    // is too large for the float division.
    for (; i < n; ++i) out[x0 + i] = static_cast<u8>(num[i] / den[i]);
  }
}

// Rounded means of 8 packed region words (sum * 4096 + length, sum below
// 2^20) by the single-precision division of MeanRow.
inline simde_uint8x8_t PackedMeans8(const u32* v) {
  simde_uint32x4_t q[2];
  for (i32 h = 0; h < 2; ++h) {
    const simde_uint32x4_t w = simde_vld1q_u32(v + 4 * h);
    const simde_uint32x4_t len = simde_vandq_u32(w, simde_vdupq_n_u32(4095u));
    // All-ones lanes where the length is 0. They clear the dividend and set the divisor to 1,
    // giving a mean of 0 as in MeanRow.
    const simde_uint32x4_t none = simde_vceqq_u32(len, simde_vdupq_n_u32(0));
    const simde_uint32x4_t num =
        simde_vbicq_u32(simde_vaddq_u32(simde_vshrq_n_u32(w, 12), simde_vshrq_n_u32(len, 1)), none);
    const simde_uint32x4_t den = simde_vorrq_u32(len, simde_vandq_u32(none, simde_vdupq_n_u32(1)));
    const simde_float32x4_t f = DivLanes(simde_vcvtq_f32_u32(num), simde_vcvtq_f32_u32(den));
    q[h] = simde_vreinterpretq_u32_s32(simde_vcvtq_s32_f32(f));
  }
  return simde_vmovn_u16(simde_vcombine_u16(simde_vmovn_u32(q[0]), simde_vmovn_u32(q[1])));
}

// The vector path's means of packed words: the row offsets of 16 columns at
// a time in lanes, then only the two loads per pixel in a plain loop, then
// the division in lanes.
void PackedMeanRowLanes(const u32* sums, i32 pitch, const u8* __restrict u, const u8* __restrict dn, i32 amount,
                        u8* __restrict out, i32 y, i32 columnStart, i32 columnEnd) {
  // The saturating byte subtraction below stops at 0 just as Shrunk does. Limiting the amount to 0
  // .. 255 keeps the result equal, since a larger amount also empties every u8 arm.
  const simde_uint8x16_t amt = simde_vdupq_n_u8(static_cast<u8>(amount < 0 ? 0 : (amount > 255 ? 255 : amount)));
  const simde_uint32x4_t one = simde_vdupq_n_u32(1);
  for (i32 x0 = columnStart; x0 < columnEnd; x0 += kMeanChunk) {
    const i32 n = columnEnd - x0 < kMeanChunk ? columnEnd - x0 : kMeanChunk;
    alignas(16) u32 hiRows[kMeanChunk], loRows[kMeanChunk], v[kMeanChunk];
    i32 i = 0;
    for (; i + 16 <= n; i += 16) {
      const simde_uint8x16_t d = simde_vqsubq_u8(simde_vld1q_u8(dn + x0 + i), amt);
      const simde_uint8x16_t a = simde_vqsubq_u8(simde_vld1q_u8(u + x0 + i), amt);
      const simde_uint16x8_t d16[2] = {simde_vmovl_u8(simde_vget_low_u8(d)), simde_vmovl_u8(simde_vget_high_u8(d))};
      const simde_uint16x8_t a16[2] = {simde_vmovl_u8(simde_vget_low_u8(a)), simde_vmovl_u8(simde_vget_high_u8(a))};
      for (i32 k = 0; k < 4; ++k) {
        const simde_uint16x4_t dk = (k & 1) ? simde_vget_high_u16(d16[k >> 1]) : simde_vget_low_u16(d16[k >> 1]);
        const simde_uint16x4_t ak = (k & 1) ? simde_vget_high_u16(a16[k >> 1]) : simde_vget_low_u16(a16[k >> 1]);
        simde_vst1q_u32(hiRows + i + 4 * k, simde_vmovl_u16(dk));
        // One row further up than the top of the region, because the running sum to subtract lies
        // just above it.
        simde_vst1q_u32(loRows + i + 4 * k, simde_vaddq_u32(simde_vmovl_u16(ak), one));
      }
    }
    for (; i < n; ++i) {
      hiRows[i] = static_cast<u32>(Shrunk(dn[x0 + i], amount));
      loRows[i] = static_cast<u32>(Shrunk(u[x0 + i], amount) + 1);
    }
    // Points at row y, first column of the chunk; hiRows counts rows down from here and loRows
    // rows up.
    const u32* base = sums + static_cast<ptrdiff_t>(y) * pitch + x0;
    const ptrdiff_t p = pitch;
    // The unsigned difference leaves exactly the region's packed word even if the running words
    // wrapped.
    for (i = 0; i < n; ++i) v[i] = base[hiRows[i] * p + i] - base[i - static_cast<ptrdiff_t>(loRows[i]) * p];
    for (i = 0; i + 8 <= n; i += 8) simde_vst1_u8(out + x0 + i, PackedMeans8(v + i));
    for (; i < n; ++i) {
      const u32 len = v[i] & 4095u;
      out[x0 + i] = static_cast<u8>(len == 0 ? 0 : ((v[i] >> 12) + len / 2) / len);
    }
  }
}

// One band's record, shared by the bound, row and column passes. Bands have their own rowScratch
// and bound and share the planes, where the row pass writes only its rows and the column pass only
// its columns.
struct MapTaskArgs {
  const u8* grey;
  i32 greyPitch;
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  i32 armPitch;
  u8* gradient;  // width per row
  u8* output;
  i32 outputPitch;
  i32 height;
  i32 width;
  const u8* table;
  u32* rowScratch;      // width + 1 entries for this band
  u32* segmentSums;     // row 0; a zero row in front; pitch width
  u16* segmentLengths;  // row 0; a zero row in front; pitch width; unused when packed
  i32 packed;
  u8* bound;            // this band's longest arm
  i32 rowStart;
  i32 rowEnd;
  i32 columnStart;
  i32 columnEnd;
};

// The longest arm in the band's rows.
void MapBoundTask(void* args) {
  const MapTaskArgs* a = static_cast<const MapTaskArgs*>(args);
  // Gathers the unshortened maximum in a local and stores it once; the caller combines the bands'
  // values to choose the segment format.
  u8 m = 0;
  const u8* const planes[4] = {a->left, a->right, a->up, a->down};
  for (const u8* plane : planes)
    for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
      const u8* __restrict p = plane + static_cast<ptrdiff_t>(y) * a->armPitch;
      for (i32 x = 0; x < a->width; ++x) m = p[x] > m ? p[x] : m;
    }
  *a->bound = m;
}

// Gradient rows of the band and their segments with the shortened arms.
template <VlPath P>
void MapRowsTask(void* args) {
  const MapTaskArgs* a = static_cast<const MapTaskArgs*>(args);
  const i32 w = a->width, h = a->height;
  // The segments of a row need only that row's gradient, so both are done together while the row
  // is fresh. The row neighbours mirror at the edges as in GradientRowsOf.
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    i32 ya = y - 1;
    i32 yb = y + 1;
    if (ya < 0) ya = h > 1 ? 1 : 0;
    if (yb >= h) yb = h > 1 ? h - 2 : 0;
    u8* g = a->gradient + static_cast<ptrdiff_t>(y) * w;
    GradientRowOf<P>(a->grey + static_cast<ptrdiff_t>(ya) * a->greyPitch,
                     a->grey + static_cast<ptrdiff_t>(y) * a->greyPitch,
                     a->grey + static_cast<ptrdiff_t>(yb) * a->greyPitch, g, kThreshold, w, a->table, kTableOffset);
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * a->armPitch;
    if (a->packed)
      RowSegmentPacked(g, a->left + o, a->right + o, w, kShrink, a->rowScratch,
                       a->segmentSums + static_cast<ptrdiff_t>(y) * w);
    else
      RowSegment(g, a->left + o, a->right + o, w, kShrink, a->rowScratch,
                 a->segmentSums + static_cast<ptrdiff_t>(y) * w, a->segmentLengths + static_cast<ptrdiff_t>(y) * w);
  }
}

constexpr i32 kColumnChunk = 256;

// Vertical sums and means of the band's columns, in chunks of columns walked
// top to bottom: the running sums reach just as far below row y as its
// longest shortened down arm, so the rows the means read are still in the
// cache.
template <VlPath P, bool Packed>
void MapColumnsOf(const MapTaskArgs* a) {
  const i32 w = a->width, h = a->height;
  // Columns of different bands never overlap, so the in-place accumulation needs no locking.
  for (i32 c0 = a->columnStart; c0 < a->columnEnd; c0 += kColumnChunk) {
    const i32 c1 = a->columnEnd - c0 < kColumnChunk ? a->columnEnd : c0 + kColumnChunk;
    i32 done = 0;  // rows 0 .. done - 1 hold running sums
    for (i32 y = 0; y < h; ++y) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(y) * a->armPitch;
      const u8* __restrict dn = a->down + o;
      u8 reach = 0;
      for (i32 x = c0; x < c1; ++x) reach = dn[x] > reach ? dn[x] : reach;
      // First row not needed yet by row y. With y = 0 and a longest down arm of 5 this is 0 + 3 +
      // 1 = 4, so rows 0 to 3 are accumulated; if row 1 then has a longest arm of 2, need is 2 and
      // nothing is added.
      i32 need = y + Shrunk(reach, kShrink) + 1;
      if (need > h) need = h;
      // Accumulating only from done onward adds each row exactly once. Its first row builds on row
      // done - 1, which is already a running sum, or on the zero row when done is 0.
      if (need > done) {
        if constexpr (Packed)
          ColumnPrefixPacked(a->segmentSums + static_cast<ptrdiff_t>(done) * w, w, need - done, c0, c1);
        else
          ColumnPrefix(a->segmentSums + static_cast<ptrdiff_t>(done) * w,
                       a->segmentLengths + static_cast<ptrdiff_t>(done) * w, w, need - done, c0, c1);
        done = need;
      }
      if constexpr (Packed && P == VL_PATH_NEON)
        PackedMeanRowLanes(a->segmentSums, w, a->up + o, dn, kShrink,
                           a->output + static_cast<ptrdiff_t>(y) * a->outputPitch, y, c0, c1);
      else
        MeanRow<P, Packed>(a->segmentSums, a->segmentLengths, w, a->up + o, dn, kShrink,
                           a->output + static_cast<ptrdiff_t>(y) * a->outputPitch, y, c0, c1);
    }
  }
}

// Chooses the column code by the record's packed flag, which must be the one the row pass used, as
// the two formats of segmentSums differ.
template <VlPath P>
void MapColumnsTask(void* args) {
  const MapTaskArgs* a = static_cast<const MapTaskArgs*>(args);
  if (a->packed)
    MapColumnsOf<P, true>(a);
  else
    MapColumnsOf<P, false>(a);
}

// Picks the plain or NEON version of the gradient task; both have the same signature and take a
// GradientTaskArgs record.
PoolTaskFn GradientTaskPick() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_GRADIENT_MAP, GradientTaskOf<VL_PATH_C>, GradientTaskOf<VL_PATH_NEON>);
}

}  // namespace

void CensusStereo_GradientRow(const u8* rowAbove, const u8* row, const u8* rowBelow, u8* outputRow, i32 threshold,
                              i32 width, const u8* table, i32 offset) {
  VlSimd_Pick(VL_K_STEREO_GRADIENT_MAP, GradientRowOf<VL_PATH_C>, GradientRowOf<VL_PATH_NEON>)(
      rowAbove, row, rowBelow, outputRow, threshold, width, table, offset);
}

void CensusStereo_GradientRows(const u8* image, i32 imagePitch, u8* output, i32 pitch, i32 height, i32 width,
                               i32 threshold, const u8* table, i32 offset, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_GRADIENT_MAP, GradientRowsOf<VL_PATH_C>, GradientRowsOf<VL_PATH_NEON>)(
      image, imagePitch, output, pitch, height, width, threshold, table, offset, rowStart, rowEnd);
}

void CensusStereo_GradientTask(void* args) { GradientTaskPick()(args); }

// Writes copies of the four arm maps with every arm in the row band reduced by amount and stopped
// at 0. Input and output have separate pitches.
void CensusStereo_ArmShrinkTask(void* args) {
  const ArmShrinkTaskArgs* a = static_cast<const ArmShrinkTaskArgs*>(args);
  const u8* in[4] = {a->left, a->right, a->up, a->down};
  u8* out[4] = {a->shortLeft, a->shortRight, a->shortUp, a->shortDown};
  // Locals: the byte stores could otherwise alias the record.
  const i32 width = a->width, amount = a->amount;
  const ptrdiff_t pitch = a->pitch, shortPitch = a->shortPitch;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    for (i32 m = 0; m < 4; ++m) {
      const u8* __restrict s = in[m] + y * pitch;
      u8* __restrict d = out[m] + y * shortPitch;
      for (i32 x = 0; x < width; ++x) d[x] = static_cast<u8>(Shrunk(s[x], amount));
    }
  }
}

void CensusStereo_MapRowSegmentTask(void* args) {
  const MapMeanTaskArgs* a = static_cast<const MapMeanTaskArgs*>(args);
  RowSegments(a->map, a->mapPitch, a->left, a->right, a->armPitch, a->width, a->rowScratch, a->segmentSums,
              a->segmentLengths, a->rowStart, a->rowEnd);
}

// Plain integer version of the region mean, with arms used at full length. It accumulates
// segmentSums and segmentLengths in place first, so they must hold fresh row segments and a zero
// row in front of row 0, and are no longer segments afterwards.
void CensusStereo_MapColumnMean(u32* segmentSums, u16* segmentLengths, i32 pitch, const u8* up, const u8* down,
                                i32 armPitch, u8* output, i32 outputPitch, i32 height, i32 columnStart,
                                i32 columnEnd) {
  ColumnPrefix(segmentSums, segmentLengths, pitch, height, columnStart, columnEnd);
  for (i32 y = 0; y < height; ++y) {
    const u8* u = up + static_cast<ptrdiff_t>(y) * armPitch;
    const u8* dn = down + static_cast<ptrdiff_t>(y) * armPitch;
    u8* out = output + static_cast<ptrdiff_t>(y) * outputPitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      const ptrdiff_t hi = static_cast<ptrdiff_t>(y + dn[x]) * pitch + x;
      const ptrdiff_t lo = static_cast<ptrdiff_t>(y - u[x] - 1) * pitch + x;
      const u32 n = static_cast<u16>(segmentLengths[hi] - segmentLengths[lo]);
      const u32 sum = segmentSums[hi] - segmentSums[lo];
      out[x] = static_cast<u8>(n == 0 ? 0 : (sum + n / 2) / n);
    }
  }
}

void CensusStereo_MapColumnMeanTask(void* args) {
  const MapMeanTaskArgs* a = static_cast<const MapMeanTaskArgs*>(args);
  CensusStereo_MapColumnMean(a->segmentSums, a->segmentLengths, a->width, a->up, a->down, a->armPitch, a->output,
                             a->outputPitch, a->height, a->columnStart, a->columnEnd);
}

// Region means of any u8 map. scratch needs CensusStereo_CrossMeanMapScratchSize bytes aligned for
// u32; its previous content does not matter, because the zero rows are cleared here and the row
// pass fills the rest before it is read.
void CensusStereo_CrossMeanMap(WorkerPool* pool, const u8* map, i32 mapPitch, u8* output, i32 outputPitch,
                               const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                               i32 height, i32 width, void* scratch) {
  const size_t w = Sz(width), h = Sz(height);
  u32* rowScratch = static_cast<u32*>(scratch);
  u32* sums0 = rowScratch + 4 * (w + 1);
  u16* lengths0 = reinterpret_cast<u16*>(sums0 + (h + 1) * w);
  MMemSet(sums0, 0, w * 4);
  MMemSet(lengths0, 0, w * 2);
  // Covers the whole image as a single band. The sum and length pointers skip the zero row, so
  // index -1 in rows stays valid.
  MapMeanTaskArgs proto{0,     map,    mapPitch, output,     outputPitch,  left,           right, up, down, armPitch,
                        height, width, rowScratch, sums0 + w, lengths0 + w, 0, height, 0, width};
  if (!pool) {
    CensusStereo_MapRowSegmentTask(&proto);
    CensusStereo_MapColumnMeanTask(&proto);
    return;
  }
  MapMeanTaskArgs recs[kBands];
  for (i32 b = 0; b < kBands; ++b) {
    const VlRowBand rows = VlBand_Rows(height, kBands, b);
    const VlRowBand cols = VlBand_Rows(width, kBands, b);
    recs[b] = proto;
    recs[b].index = b;
    recs[b].rowScratch = rowScratch + static_cast<ptrdiff_t>(b) * (width + 1);
    recs[b].rowStart = rows.first;
    recs[b].rowEnd = rows.end;
    recs[b].columnStart = cols.first;
    recs[b].columnEnd = cols.end;
  }
  // Rows first, then columns: a column's running sum crosses all row bands, so starting it early
  // would add segments not yet written.
  VlBand_Run(pool, CensusStereo_MapRowSegmentTask, recs, kBands);
  VlBand_Run(pool, CensusStereo_MapColumnMeanTask, recs, kBands);
}

// Allocates one work block, finds the longest arm, then runs the row and column passes over m
// bands. Returns VL_NO_MEMORY before touching output when the block cannot be had.
i32 CensusStereo_CrossGradientMap(WorkerPool* pool, MemHandle mem, const u8* grey, i32 greyPitch, const u8* left,
                                  const u8* right, const u8* up, const u8* down, i32 armPitch, u8* output,
                                  i32 outputPitch, i32 height, i32 width) {
  u8* block = static_cast<u8*>(MMemAlloc(mem, CensusStereo_CrossGradientMapWorkSize(height, width)));
  if (!block) return VL_NO_MEMORY;
  u8 table[kTableSize];
  CensusStereo_GradientClipTable(table);
  const size_t w = Sz(width), h = Sz(height);
  const size_t plane = h * w;
  // Block: four row sums, the segment sums and lengths, the gradient, then
  // room for four shortened arm maps. The arms are shortened where they are
  // read, so that room holds the running rows of bands beyond four.
  u32* rowScratch = reinterpret_cast<u32*>(block);
  u32* sums0 = rowScratch + 4 * (w + 1);
  u16* lengths0 = reinterpret_cast<u16*>(sums0 + (h + 1) * w);
  u8* G = block + CensusStereo_CrossMeanMapScratchSize(height, width);
  u8* spare = G + plane;
  // Rounds up to the next multiple of 16; the skipped 0 to 15 bytes are taken off the spare room
  // below.
  const uintptr_t spareAligned = (reinterpret_cast<uintptr_t>(spare) + 15) & ~static_cast<uintptr_t>(15);
  const size_t skip = spareAligned - reinterpret_cast<uintptr_t>(spare);
  // How many more running rows of width + 1 words fit. With height 4, width 8 and no skip, 128 /
  // 36 gives 3, so up to 7 bands can run.
  const size_t spareRows = 4 * plane > skip ? (4 * plane - skip) / (4 * (w + 1)) : 0;
  i32 m = CensusStereo_PoolBands(pool);
  // Falls back to four bands, whose running rows are always reserved, when the spare room cannot
  // serve all the bands wanted.
  if (static_cast<size_t>(m) > 4 + spareRows) m = 4;
  MMemSet(sums0, 0, w * 4);
  MMemSet(lengths0, 0, w * 2);
  MapTaskArgs recs[VL_BAND_MAX];
  u8 bounds[VL_BAND_MAX];
  for (i32 b = 0; b < m; ++b) {
    const VlRowBand rows = VlBand_Rows(height, m, b);
    const VlRowBand cols = VlBand_Rows(width, m, b);
    // Bands 0 to 3 use the reserved rows and later ones the spare room, so no two bands share a
    // running row.
    u32* own = b < 4 ? rowScratch + static_cast<size_t>(b) * (w + 1)
                     : reinterpret_cast<u32*>(spareAligned) + static_cast<size_t>(b - 4) * (w + 1);
    recs[b] = MapTaskArgs{grey,   greyPitch, left,   right, up,        down,         armPitch, G,
                          output, outputPitch, height, width, table, own, sums0 + w, lengths0 + w, 0, bounds + b,
                          rows.first, rows.end, cols.first, cols.end};
  }
  // Packed segments (sum * 4096 + length) when every shortened arm is at
  // most 31: a region then spans at most 63 rows of at most 63 pixels, so its
  // length stays below 4096 and its sum (at most 31 * 3969) leaves the word's
  // top bits free, and differences of the running words give both exactly.
  VlBand_Run(pool, MapBoundTask, recs, m);
  u8 longest = 0;
  for (i32 b = 0; b < m; ++b) longest = bounds[b] > longest ? bounds[b] : longest;
  // A longest arm of 33 shortens to 31 and is packed. With 34 a region could be 65 by 65 = 4225
  // pixels, more than the 12-bit length can hold, so sums and lengths stay separate.
  const i32 packed = Shrunk(longest, kShrink) <= 31 ? 1 : 0;
  // Set in every record before the row pass, since all bands must write and read the same format.
  for (i32 b = 0; b < m; ++b) recs[b].packed = packed;
  // The columns read the segments of every row band.
  VlBand_Run(pool, VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_GRADIENT_MAP, MapRowsTask<VL_PATH_C>, MapRowsTask<VL_PATH_NEON>),
             recs, m);
  VlBand_Run(pool,
             VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_GRADIENT_MAP, MapColumnsTask<VL_PATH_C>, MapColumnsTask<VL_PATH_NEON>),
             recs, m);
  // The gradient, segments and running rows all live in this block, so it is released only after
  // the column pass; the means are already in output.
  MMemFree(mem, block);
  return VL_OK;
}
