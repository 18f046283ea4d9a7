#include "refocus/stereo/mixed_support.h"

#include <cstdint>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_bands.h"
#include "refocus/stereo/stereo_smooth.h"

namespace {

constexpr i32 kPerMille = 10;

inline size_t Sz(i32 v) { return v > 0 ? static_cast<size_t>(v) : 0; }

}  // namespace

size_t CensusStereo_InvalidateMixedSupportWorkSize(i32 height, i32 width) {
  return (6 * Sz(height) + 12) * Sz(width) + 8;
}

void CensusStereo_FarMaskTask(void* args) {
  const FarMaskTaskArgs* a = static_cast<const FarMaskTaskArgs*>(args);
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const u8* __restrict d = a->D8 + static_cast<ptrdiff_t>(y) * a->D8Pitch;
    u8* __restrict m = a->M + static_cast<ptrdiff_t>(y) * a->MPitch;
    for (i32 x = 0; x < a->width; ++x) m[x] = d[x] <= a->mid ? 1 : 0;
  }
}

void CensusStereo_RowFarCountTask(void* args) {
  const MixedSupportTaskArgs* a = static_cast<const MixedSupportTaskArgs*>(args);
  u16* prefix = a->prefixScratch;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const u8* m = a->M + static_cast<ptrdiff_t>(y) * a->MPitch;
    prefix[0] = 0;
    for (i32 x = 0; x < a->width; ++x) prefix[x + 1] = static_cast<u16>(prefix[x] + m[x]);
    const u8* l = a->left + static_cast<ptrdiff_t>(y) * a->armPitch;
    const u8* r = a->right + static_cast<ptrdiff_t>(y) * a->armPitch;
    u16* A = a->A + static_cast<ptrdiff_t>(y) * a->countPitch;
    u16* B = a->B + static_cast<ptrdiff_t>(y) * a->countPitch;
    for (i32 x = 0; x < a->width; ++x) {
      A[x] = static_cast<u16>(prefix[x + r[x] + 1] - prefix[x - l[x]]);
      B[x] = static_cast<u16>(l[x] + r[x] + 1);
    }
  }
}

namespace {

// Column running sums of A (and of B when sumB is set) over the columns
// columnStart .. columnEnd - 1, then the test of their near pixels:
// near(row of D8 or of the map, x).
//
// share (or null) holds for every `all` below kShareSteps the least far
// count whose share exceeds the fraction, so that the test needs no division
// there.
constexpr i32 kShareSteps = 4096;

inline bool ShareAbove(u32 far, u32 all, f32 fraction) {
  return static_cast<f32>(far) / static_cast<f32>(all) > fraction;
}

// The float share far / all rises with far for a fixed all, so it exceeds a
// fraction of 0 or more exactly from some least far on (65536: never).
void BuildShareTable(f32 fraction, u32* share) {
  share[0] = 0;
  for (u32 all = 1; all < static_cast<u32>(kShareSteps); ++all) {
    const f32 guess = fraction * static_cast<f32>(all);
    u32 t = guess < 65536.0f ? static_cast<u32>(guess) : 65536u;
    while (t > 0 && ShareAbove(t - 1, all, fraction)) --t;
    while (t < 65536u && !ShareAbove(t, all, fraction)) ++t;
    share[all] = t;
  }
}

template <bool sumB, typename NearRow, typename Near>
void SupportColumns(u16* A, u16* B, i32 pitch, const u8* up, const u8* down, i32 armPitch, i16* disparity,
                    i32 disparityPitch, i32 height, i32 columnStart, i32 columnEnd, i32 dmin, f32 fraction,
                    const u32* share, NearRow nearRow, Near near) {
  for (i32 y = 0; y < height; ++y) {
    u16* __restrict a = A + static_cast<ptrdiff_t>(y) * pitch;
    const u16* __restrict ap = a - pitch;
    for (i32 x = columnStart; x < columnEnd; ++x) a[x] = static_cast<u16>(a[x] + ap[x]);
    if (sumB) {
      u16* __restrict b = B + static_cast<ptrdiff_t>(y) * pitch;
      const u16* __restrict bp = b - pitch;
      for (i32 x = columnStart; x < columnEnd; ++x) b[x] = static_cast<u16>(b[x] + bp[x]);
    }
  }
  const i16 code = static_cast<i16>(16 * (dmin - 5));
  for (i32 y = 0; y < height; ++y) {
    const auto nr = nearRow(y);
    const u8* u = up + static_cast<ptrdiff_t>(y) * armPitch;
    const u8* dn = down + static_cast<ptrdiff_t>(y) * armPitch;
    i16* disp = disparity + static_cast<ptrdiff_t>(y) * disparityPitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      if (!near(nr, x)) continue;
      const ptrdiff_t hi = static_cast<ptrdiff_t>(y + dn[x]) * pitch + x;
      const ptrdiff_t lo = static_cast<ptrdiff_t>(y - u[x] - 1) * pitch + x;
      const u16 far = static_cast<u16>(A[hi] - A[lo]);
      const u16 all = static_cast<u16>(B[hi] - B[lo]);
      if (all == 0) continue;
      if (share && all < kShareSteps ? far >= share[all] : ShareAbove(far, all, fraction)) disp[x] = code;
    }
  }
}

}  // namespace

void CensusStereo_MixedSupportColumns(u16* A, u16* B, i32 pitch, const u8* up, const u8* down, i32 armPitch,
                                      i16* disparity, i32 disparityPitch, const u8* D8, i32 D8Pitch, i32 mid,
                                      i32 dmin, i32 height, i32 columnStart, i32 columnEnd, f32 fraction) {
  SupportColumns<true>(
      A, B, pitch, up, down, armPitch, disparity, disparityPitch, height, columnStart, columnEnd, dmin, fraction,
      nullptr, [D8, D8Pitch](i32 y) { return D8 + static_cast<ptrdiff_t>(y) * D8Pitch; },
      [mid](const u8* d8, i32 x) { return d8[x] > mid; });
}

void CensusStereo_MixedSupportTask(void* args) {
  const MixedSupportTaskArgs* a = static_cast<const MixedSupportTaskArgs*>(args);
  CensusStereo_MixedSupportColumns(a->A, a->B, a->countPitch, a->up, a->down, a->armPitch, a->disparity,
                                   a->disparityPitch, a->D8, a->D8Pitch, a->mid, a->dmin, a->height, a->columnStart,
                                   a->columnEnd, a->fraction);
}

namespace {

// Histogram of i = v - m over a band of rows, i clamped to 0 .. 2047 (the
// level table's steps; i = 0 stands for every value at or below m).
struct StepHistBand {
  const i16* disparity;
  i32 disparityPitch;
  i32 width;
  i32 m;
  i32 rowStart;
  i32 rowEnd;
  u32 hist[2048];
};

void StepHistTask(void* args) {
  StepHistBand& a = *static_cast<StepHistBand*>(args);
  // Two histograms for alternate columns: runs of one value would otherwise
  // wait on their own counts.
  u32 h[2][2048] = {};
  const i32 w = a.width, m = a.m;
  auto step = [m](i32 v) {
    const i32 i = v - m;
    return i > 0 ? (i < 2047 ? i : 2047) : 0;
  };
  for (i32 y = a.rowStart; y < a.rowEnd; ++y) {
    const i16* v = a.disparity + static_cast<ptrdiff_t>(y) * a.disparityPitch;
    i32 x = 0;
    for (; x + 1 < w; x += 2) {
      ++h[0][step(v[x])];
      ++h[1][step(v[x + 1])];
    }
    if (x < w) ++h[0][step(v[x])];
  }
  for (i32 i = 0; i < 2048; ++i) a.hist[i] = h[0][i] + h[1][i];
}

// Row segment counts of a band of rows (far: a value at or below farMax): A
// always, B when B is set.
struct RowCountBand {
  const i16* disparity;
  i32 disparityPitch;
  i32 farMax;
  const u8* left;
  const u8* right;
  i32 armPitch;
  u16* A;
  u16* B;
  u16* prefix;
  i32 width;
  i32 rowStart;
  i32 rowEnd;
};

void RowCountTask(void* args) {
  const RowCountBand& a = *static_cast<const RowCountBand*>(args);
  u16* prefix = a.prefix;
  const i32 w = a.width, farMax = a.farMax;
  for (i32 y = a.rowStart; y < a.rowEnd; ++y) {
    const i16* v = a.disparity + static_cast<ptrdiff_t>(y) * a.disparityPitch;
    prefix[0] = 0;
    for (i32 x = 0; x < w; ++x) prefix[x + 1] = static_cast<u16>(prefix[x] + (v[x] <= farMax ? 1 : 0));
    const u8* l = a.left + static_cast<ptrdiff_t>(y) * a.armPitch;
    const u8* r = a.right + static_cast<ptrdiff_t>(y) * a.armPitch;
    u16* A = a.A + static_cast<ptrdiff_t>(y) * w;
    for (i32 x = 0; x < w; ++x) A[x] = static_cast<u16>(prefix[x + r[x] + 1] - prefix[x - l[x]]);
    if (a.B) {
      u16* B = a.B + static_cast<ptrdiff_t>(y) * w;
      for (i32 x = 0; x < w; ++x) B[x] = static_cast<u16>(l[x] + r[x] + 1);
    }
  }
}

struct ColumnBand {
  u16* A;
  u16* B;
  const u8* up;
  const u8* down;
  i32 armPitch;
  i16* disparity;
  i32 disparityPitch;
  i32 width;
  i32 farMax;
  i32 dmin;
  i32 height;
  f32 fraction;
  const u32* share;
  bool sumB;
  i32 columnStart;
  i32 columnEnd;
};

template <bool sumB>
void ColumnBandRun(const ColumnBand& a) {
  // The test reads each pixel's value before its own write, so the map
  // itself tells near from far.
  const i16* disp = a.disparity;
  const i32 pitch = a.disparityPitch, farMax = a.farMax;
  SupportColumns<sumB>(
      a.A, a.B, a.width, a.up, a.down, a.armPitch, a.disparity, a.disparityPitch, a.height, a.columnStart,
      a.columnEnd, a.dmin, a.fraction, a.share, [disp, pitch](i32 y) { return disp + static_cast<ptrdiff_t>(y) * pitch; },
      [farMax](const i16* row, i32 x) { return row[x] > farMax; });
}

void ColumnTask(void* args) {
  const ColumnBand& a = *static_cast<const ColumnBand*>(args);
  if (a.sumB) ColumnBandRun<true>(a);
  else ColumnBandRun<false>(a);
}

}  // namespace

i32 CensusStereo_InvalidateMixedSupportRepeated(i32 times, f32 fraction, WorkerPool* pool, MemHandle mem,
                                                i16* disparity, i32 disparityPitch, const u8* left, const u8* right,
                                                const u8* up, const u8* down, i32 armPitch, i32 height, i32 width,
                                                i32 dmin, i32 range) {
  if (times <= 0) return VL_OK;
  u8* block = static_cast<u8*>(MMemAlloc(mem, CensusStereo_InvalidateMixedSupportWorkSize(height, width)));
  if (!block) return VL_NO_MEMORY;
  if (height <= 0 || width <= 0) {
    MMemFree(mem, block);
    return VL_OK;
  }
  const size_t w = Sz(width), h = Sz(height);
  // Four prefix rows in front, then A and B with their zero rows. Near and
  // far are told from the map's values, so the room of the 8-bit map and
  // the mask behind them holds the prefix rows of further bands.
  u16* prefix = reinterpret_cast<u16*>(block);
  u16* A0 = prefix + 4 * (w + 1);
  u16* B0 = A0 + (h + 1) * w;
  u16* morePrefix = B0 + (h + 1) * w;
  const i32 extraRows = static_cast<i32>((2 * h * w) / (2 * (w + 1)));
  i32 rowBands = pool ? CensusStereo_PoolBands(pool) : 1;
  if (rowBands > 4 + extraRows) rowBands = 4 + extraRows;
  if (rowBands > height) rowBands = height;
  i32 colBands = pool ? CensusStereo_PoolBands(pool) : 1;
  if (colBands > width) colBands = width;

  u8 table[2048];
  CensusStereo_LevelTable(table, range);
  const i32 m = dmin * 16;
  MMemSet(A0, 0, w * 2);
  MMemSet(B0, 0, w * 2);
  u16* A = A0 + w;
  u16* B = B0 + w;
  // Shares of a negative or undefined fraction keep the division.
  u32 shareTable[kShareSteps];
  const u32* share = nullptr;
  if (fraction >= 0.0f) {
    BuildShareTable(fraction, shareTable);
    share = shareTable;
  }
  StepHistBand hb[VL_BAND_MAX];
  RowCountBand rb[VL_BAND_MAX];
  ColumnBand cb[VL_BAND_MAX];
  for (i32 pass = 0; pass < times; ++pass) {
    for (i32 k = 0; k < rowBands; ++k) {
      const VlRowBand r = VlBand_Rows(height, rowBands, k);
      hb[k].disparity = disparity;
      hb[k].disparityPitch = disparityPitch;
      hb[k].width = width;
      hb[k].m = m;
      hb[k].rowStart = r.first;
      hb[k].rowEnd = r.end;
    }
    VlBand_Run(pool, StepHistTask, hb, rowBands);
    // Levels of the 8-bit map (0 for no disparity) and their histogram.
    u32 hist[256] = {0};
    for (i32 k = 0; k < rowBands; ++k)
      for (i32 i = 0; i < 2048; ++i) hist[i > 0 ? table[i] : 0] += hb[k].hist[i];
    u32 lo = 0, hi = 0;
    // lo and hi of the non-zero levels, as CensusStereo_NonZeroPercentiles
    // gives them for the map.
    ImgOp_HistogramLevels(hist, kPerMille, false, &lo, &hi);
    const i32 mid = static_cast<i32>(lo) + (static_cast<i32>(hi) - static_cast<i32>(lo)) / 2;
    // Levels rise with the value, so the far pixels (level at most mid) are
    // the values up to farMax.
    i32 farMax = INT32_MAX;
    for (i32 i = 1; i < 2048; ++i) {
      if (table[i] > mid) {
        farMax = m + i - 1;
        break;
      }
    }
    // B depends on the arms alone: counted and summed once for every pass.
    const bool withB = pass == 0;
    for (i32 k = 0; k < rowBands; ++k) {
      const VlRowBand r = VlBand_Rows(height, rowBands, k);
      u16* pre = k < 4 ? prefix + static_cast<size_t>(k) * (w + 1) : morePrefix + static_cast<size_t>(k - 4) * (w + 1);
      rb[k] = RowCountBand{disparity, disparityPitch, farMax, left, right, armPitch, A, withB ? B : nullptr,
                           pre,       width,          r.first, r.end};
    }
    VlBand_Run(pool, RowCountTask, rb, rowBands);
    for (i32 k = 0; k < colBands; ++k) {
      const VlRowBand c = VlBand_Rows(width, colBands, k);
      cb[k] = ColumnBand{A,      B,    up,     down,     armPitch, disparity, disparityPitch, width,
                         farMax, dmin, height, fraction, share,    withB,     c.first,        c.end};
    }
    VlBand_Run(pool, ColumnTask, cb, colBands);
  }
  MMemFree(mem, block);
  return VL_OK;
}

i32 CensusStereo_InvalidateMixedSupport(f32 fraction, WorkerPool* pool, MemHandle mem, i16* disparity,
                                        i32 disparityPitch, const u8* left, const u8* right, const u8* up,
                                        const u8* down, i32 armPitch, i32 height, i32 width, i32 dmin, i32 range) {
  return CensusStereo_InvalidateMixedSupportRepeated(1, fraction, pool, mem, disparity, disparityPitch, left, right,
                                                     up, down, armPitch, height, width, dmin, range);
}
