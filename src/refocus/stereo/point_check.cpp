// Point-pair check and range invalidation.
#include "refocus/stereo/point_check.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/stereo/census_stereo_types.h"
#include "refocus/stereo/census_transform.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_bands.h"
#include "refocus/stereo/stereo_cost.h"
#include "refocus/stereo/stereo_smooth.h"

namespace {

constexpr i32 kBins = 256;
constexpr i32 kLevelSteps = 2048;
constexpr i32 kWin = 17;
constexpr i32 kOffMin = -40;
constexpr i32 kOffMax = 40;
constexpr i32 kKeepCensus = 2601;  // 9 per pixel of a 17 x 17 window
constexpr i32 kKeepSad = 2312;     // 8 per pixel
constexpr i32 kSpeckleSize = 64;
constexpr i32 kSpeckleDiff = 32;

// Bit count of every 16-bit value.
const u8* PopTable() {
  static const u8* table = [] {
    static u8 t[65536];
    for (u32 i = 0; i < 65536; ++i) t[i] = static_cast<u8>(__builtin_popcount(i));
    return t;
  }();
  return table;
}

inline u32 Pop32(const u8* t, u32 w) { return t[w & 0xFFFFu] + t[w >> 16]; }

struct RangeBand {
  VlRowBand rows;
  i16* map;
  i32 pitch;
  i32 cols;
  i32 m;
  i32 dMin;
  i32 lo;
  i32 hi;
  const u32* smooth;  // histogram-guarded form: smoothed histogram, else null
  u32 threshold;
  u32 hist[kBins];
  u32 count;
  const i32* labels;  // spared regions: labels (pitch cols) and their flags, else null
  const u8* large;
};

void CensusStereo_InvalidateRangeHistRows(void* arg) {
  const RangeBand& b = *static_cast<const RangeBand*>(arg);
  const i16 code = static_cast<i16>(b.m + CENSUS_CODE_RANGE);
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    i16* row = b.map + static_cast<i64>(y) * b.pitch;
    for (i32 x = 0; x < b.cols; ++x) {
      const i32 v = row[x];
      if (v < b.m || (v >= b.lo && v <= b.hi)) continue;
      if (b.smooth) {
        const i32 k = (v >> 4) - b.dMin;
        const u32 s = k < kBins ? b.smooth[k] : 0;
        if (s >= b.threshold) continue;
      }
      if (b.labels) {
        const i32 label = b.labels[static_cast<i64>(y) * b.cols + x];
        if (label != 0 && b.large[label - 1]) continue;
      }
      row[x] = code;
    }
  }
}

// Runs band records over the rows: four on a pool, one without. The records
// stay the caller's, so a pass can read back what its bands counted.
void RunRangeBands(WorkerPool* pool, PoolTaskFn fn, RangeBand* bands, i32 rows) {
  const i32 m = pool ? (rows < CensusStereo_PoolBands(pool) ? rows : CensusStereo_PoolBands(pool)) : 1;
  for (i32 k = 0; k < m; ++k) {
    bands[k].rows = VlBand_Rows(rows, m, k);
  }
  VlBand_Run(pool, fn, bands, m);
}

void CensusStereo_DisparityHistRows(void* arg) {
  RangeBand& b = *static_cast<RangeBand*>(arg);
  // Two histograms for alternate columns (runs of one value would otherwise
  // wait on their own counts), bin 0 for values not counted and bin kBins
  // for values counted past the histogram.
  u32 h[2][kBins + 1] = {};
  const i32 cols = b.cols, dMin = b.dMin;
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    const i16* row = b.map + static_cast<i64>(y) * b.pitch;
    auto bin = [dMin](i32 v) {
      const i32 k = (v >> 4) - dMin;
      return k < 1 ? 0 : (k < kBins ? k : kBins);
    };
    i32 x = 0;
    for (; x + 1 < cols; x += 2) {
      ++h[0][bin(row[x])];
      ++h[1][bin(row[x + 1])];
    }
    if (x < cols) ++h[0][bin(row[x])];
  }
  u32 count = 0;
  for (i32 k = 1; k <= kBins; ++k) count += h[0][k] + h[1][k];
  b.count = count;
  b.hist[0] = 0;
  for (i32 k = 1; k < kBins; ++k) b.hist[k] = h[0][k] + h[1][k];
}

inline u32 TruncRatio(u32 count, float ratio) {
  return static_cast<u32>(static_cast<float>(count) * ratio + 0.5f);
}

typedef u32 (*CensusCostFn)(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                            const u8* imageB, i32 imagePitch, i32 win);

// Column sums [x0, win) of the census-plus-intensity cost, every window row.
u32 CensusCostTail(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA, const u8* imageB,
                   i32 imagePitch, i32 win, i32 x0) {
  const u8* pop = PopTable();
  u32 sum = 0;
  for (i32 j = 0; j < win; ++j) {
    const u32* ca = censusA + static_cast<i64>(j) * censusPitch;
    const u32* cb = censusB + static_cast<i64>(j) * censusPitch;
    const u8* ia = imageA + static_cast<i64>(j) * imagePitch;
    const u8* ib = imageB + static_cast<i64>(j) * imagePitch;
    for (i32 i = x0; i < win; ++i) {
      const i32 d = ia[i] - ib[i];
      sum += Pop32(pop, ca[i] ^ cb[i]) + (static_cast<u32>(d < 0 ? -d : d) >> 2);
    }
  }
  return sum;
}

// The candidate columns of the row self-cost, in order: calls cost(x') for
// each and keeps the least.
template <typename Cost>
i32 RowSelfCost(i32 width, i32 x, i32 win, i32 offMin, i32 offMax, Cost cost) {
  const i32 half = win / 2;
  auto clamp = [&](i32 u) {
    const i32 lo = u < half ? half : u;
    return lo < width - half ? lo : width - half;
  };
  i32 best = 255 * win * win;
  for (i32 xp = clamp(x + offMin); xp < x - 8; ++xp) {
    const i32 c = cost(xp);
    if (c < best) best = c;
  }
  const i32 end = clamp(x + offMax);
  for (i32 xp = x + 8; xp < end; ++xp) {
    const i32 c = cost(xp);
    if (c < best) best = c;
  }
  return best;
}

template <CensusCostFn Cost>
i32 RowSelfCostCensusWith(const u8* image, i32 imagePitch, const u32* census, i32 censusPitch, i32 width, i32 x,
                          i32 y, i32 win, i32 offMin, i32 offMax) {
  const i32 half = win / 2;
  const u32* crow = census + static_cast<i64>(y - half) * censusPitch;
  const u8* irow = image + static_cast<i64>(y - half) * imagePitch;
  return RowSelfCost(width, x, win, offMin, offMax, [&](i32 xp) {
    return static_cast<i32>(Cost(crow + (x - half), crow + (xp - half), censusPitch, irow + (x - half),
                                 irow + (xp - half), imagePitch, win));
  });
}

// Distinctiveness along the row of the pairs of one task; Cost is the census
// cost twin (null: the absolute-difference test).
template <CensusCostFn Cost>
void DistinctPairs(CensusStereoDistinctTask& t) {
  t.count = 0;
  for (i32 i = t.first; i < t.end; ++i) {
    const float fx = t.pairs[i].x1, fy = t.pairs[i].y1;
    // Outside the window (or not a number): not tested.
    if (!(fx > -1e9f && fx < 1e9f && fy > -1e9f && fy < 1e9f)) continue;
    const i32 x = static_cast<i32>(fx), y = static_cast<i32>(fy);
    if (!(x > t.xMin && x < t.xMax && y > t.yMin && y < t.yMax)) continue;
    if constexpr (Cost != nullptr) {
      const i32 c = RowSelfCostCensusWith<Cost>(t.image, t.imagePitch, t.census, t.censusPitch, t.width, x, y, kWin,
                                                kOffMin, kOffMax);
      if (c <= kKeepCensus) continue;
    } else {
      const i32 c = CensusStereo_RowSelfCostSad(t.image, t.width, t.imagePitch, x, y, kWin, kOffMin, kOffMax);
      if (c <= kKeepSad) continue;
    }
    t.kept[t.count++] = static_cast<u32>(i);
  }
}

template <CensusCostFn Cost>
void DistinctTask(void* task) {
  DistinctPairs<Cost>(*static_cast<CensusStereoDistinctTask*>(task));
}

PoolTaskFn DistinctCensusTask() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CENSUS_COST, DistinctTask<CensusStereo_CensusCost_C>,
                                 DistinctTask<CensusStereo_CensusCost_NEON>);
}

inline i32 RoundAway(float v) { return static_cast<i32>(std::lround(v)); }

inline i32 ClampToI32(i64 v) { return static_cast<i32>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); }

}  // namespace

i32 CensusStereo_SurfaceSize(i32 rows, i32 cols) {
  return static_cast<i32>(static_cast<i64>(rows) * cols / 512);
}

u32 CensusStereo_PointCheckWorkSize(i32 rows, i32 cols, i32 imgRows, i32 imgCols, i32 enabled) {
  if (enabled == 0) return 0;
  const i64 image = 5LL * imgRows * imgCols + static_cast<i64>(imgRows + 4) * (imgCols + 4);
  const i64 speckle = 9LL * rows * cols;
  return static_cast<u32>((image > speckle ? image : speckle) + 2LL * rows * cols + 4096);
}

void CensusStereo_ValidRange(const i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32* outMin, i32* outMax) {
  const i32 m = dMin * 16;
  i32 lo = 32767, hi = -32768;
  for (i32 y = 0; y < rows; ++y) {
    const i16* row = map + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < cols; ++x) {
      const i32 v = row[x];
      if (v < m) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  *outMin = lo;
  *outMax = hi;
}

namespace {

struct ValidRangeBand {
  const i16* map;
  i32 pitch;
  i32 rows;
  i32 cols;
  i32 dMin;
  i32 lo, hi;
  i32 first, end;
};

void ValidRangeTask(void* arg) {
  ValidRangeBand& b = *static_cast<ValidRangeBand*>(arg);
  CensusStereo_ValidRange(b.map + static_cast<i64>(b.first) * b.pitch, b.pitch, b.end - b.first, b.cols, b.dMin,
                          &b.lo, &b.hi);
}

}  // namespace

void CensusStereo_ValidRangePooled(WorkerPool* pool, const i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin,
                                   i32* outMin, i32* outMax) {
  ValidRangeBand bands[VL_BAND_MAX];
  i32 m = pool ? CensusStereo_PoolBands(pool) : 1;
  if (m > rows) m = rows > 0 ? rows : 0;
  for (i32 k = 0; k < m; ++k) {
    const VlRowBand r = VlBand_Rows(rows, m, k);
    bands[k] = ValidRangeBand{map, pitch, rows, cols, dMin, 32767, -32768, r.first, r.end};
  }
  VlBand_Run(pool, ValidRangeTask, bands, m);
  i32 lo = 32767, hi = -32768;
  for (i32 k = 0; k < m; ++k) {
    if (bands[k].lo < lo) lo = bands[k].lo;
    if (bands[k].hi > hi) hi = bands[k].hi;
  }
  *outMin = lo;
  *outMax = hi;
}

namespace {

// CensusStereo_InvalidateRange that spares the pixels of the large regions in
// labels / large (both null: none).
void InvalidateRangeSparing(WorkerPool* pool, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo, i32 hi,
                            const i32* labels, const u8* large) {
  if (rows <= 0 || cols <= 0) return;
  RangeBand bands[VL_BAND_MAX];
  for (auto& b : bands) {
    b.map = map;
    b.pitch = pitch;
    b.cols = cols;
    b.m = dMin * 16;
    b.dMin = dMin;
    b.lo = lo;
    b.hi = hi;
    b.smooth = nullptr;
    b.threshold = 0;
    b.labels = labels;
    b.large = large;
  }
  RunRangeBands(pool, CensusStereo_InvalidateRangeHistRows, bands, rows);
}

// CensusStereo_InvalidateRangeHist that also spares the pixels of the large
// regions in labels / large (both null: none).
void InvalidateRangeHistSparing(WorkerPool* pool, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo, i32 hi,
                                float ratio, const i32* labels, const u8* large) {
  if (rows <= 0 || cols <= 0) return;
  RangeBand bands[VL_BAND_MAX];
  for (auto& b : bands) {
    b.map = map;
    b.pitch = pitch;
    b.cols = cols;
    b.m = dMin * 16;
    b.dMin = dMin;
    b.lo = lo;
    b.hi = hi;
    b.smooth = nullptr;
    b.threshold = 0;
    b.count = 0;
    std::memset(b.hist, 0, sizeof(b.hist));
    b.labels = nullptr;
    b.large = nullptr;
  }
  RunRangeBands(pool, CensusStereo_DisparityHistRows, bands, rows);
  u32 hist[kBins] = {0};
  u32 count = 0;
  for (const auto& b : bands) {
    count += b.count;
    for (i32 k = 0; k < kBins; ++k) hist[k] += b.hist[k];
  }
  u32 smooth[kBins] = {0};
  for (i32 k = 1; k < kBins - 1; ++k) smooth[k] = hist[k - 1] + hist[k] + hist[k + 1];
  const u32 threshold = TruncRatio(count, ratio);
  for (auto& b : bands) {
    b.smooth = smooth;
    b.threshold = threshold;
    b.labels = labels;
    b.large = large;
  }
  RunRangeBands(pool, CensusStereo_InvalidateRangeHistRows, bands, rows);
}

}  // namespace

void CensusStereo_InvalidateRange(WorkerPool* pool, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo,
                                  i32 hi) {
  InvalidateRangeSparing(pool, map, pitch, rows, cols, dMin, lo, hi, nullptr, nullptr);
}

void CensusStereo_InvalidateRangeHist(WorkerPool* pool, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo,
                                      i32 hi, float ratio) {
  InvalidateRangeHistSparing(pool, map, pitch, rows, cols, dMin, lo, hi, ratio, nullptr, nullptr);
}

void CensusStereo_RemoveSparseBands(i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 N, float ratio) {
  const i32 m = dMin * 16;
  // Level of a step above m; steps past the table read its last entry and
  // levels past the histogram its last bin.
  auto level = [N](i32 i) {
    if (N == 0) return 0;
    if (i > kLevelSteps - 1) i = kLevelSteps - 1;
    const i32 l = (255 * i + 8 * N) / (16 * N);
    return l < kBins ? l : kBins - 1;
  };
  i32 table[kLevelSteps];
  for (i32 i = 0; i < kLevelSteps; ++i) table[i] = level(i);
  auto bin = [&](i32 v) { return table[v - m < kLevelSteps ? v - m : kLevelSteps - 1]; };
  u32 hist[kBins] = {0};
  u32 count = 0;
  for (i32 y = 0; y < rows; ++y) {
    const i16* row = map + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < cols; ++x) {
      if (row[x] < m) continue;
      ++hist[bin(row[x])];
      ++count;
    }
  }
  const u32 threshold = TruncRatio(count, ratio);
  for (i32 k = 0; k < kBins;) {
    if (hist[k] == 0) {
      ++k;
      continue;
    }
    i32 e = k;
    u32 sum = 0;
    while (e < kBins && hist[e] != 0) sum += hist[e++];
    if (sum < threshold)
      for (i32 j = k; j < e; ++j) hist[j] = 0;
    k = e;
  }
  const i16 code = static_cast<i16>(m + CENSUS_CODE_SPARSE);
  for (i32 y = 0; y < rows; ++y) {
    i16* row = map + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < cols; ++x)
      if (row[x] >= m && hist[bin(row[x])] == 0) row[x] = code;
  }
}

u32 CensusStereo_CensusCost_C(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                              const u8* imageB, i32 imagePitch, i32 win) {
  return CensusCostTail(censusA, censusB, censusPitch, imageA, imageB, imagePitch, win, 0);
}

u32 CensusStereo_CensusCost_NEON(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                                 const u8* imageB, i32 imagePitch, i32 win) {
  const i32 steps = win / 16;
  u32 sum = 0;
  if (steps > 0) {
    simde_uint32x4_t total = simde_vdupq_n_u32(0);
    for (i32 j = 0; j < win; ++j) {
      const u32* ca = censusA + static_cast<i64>(j) * censusPitch;
      const u32* cb = censusB + static_cast<i64>(j) * censusPitch;
      const u8* ia = imageA + static_cast<i64>(j) * imagePitch;
      const u8* ib = imageB + static_cast<i64>(j) * imagePitch;
      // Eight 16-bit partial sums per window row.
      simde_uint16x8_t acc = simde_vdupq_n_u16(0);
      for (i32 s = 0; s < steps; ++s) {
        const i32 i = 16 * s;
        simde_uint8x16_t bits = simde_vdupq_n_u8(0);
        for (i32 q = 0; q < 4; ++q) {
          const simde_uint32x4_t x =
              simde_veorq_u32(simde_vld1q_u32(ca + i + 4 * q), simde_vld1q_u32(cb + i + 4 * q));
          bits = simde_vaddq_u8(bits, simde_vcntq_u8(simde_vreinterpretq_u8_u32(x)));
        }
        acc = simde_vpadalq_u8(acc, bits);
        const simde_uint8x16_t ad = simde_vabdq_u8(simde_vld1q_u8(ia + i), simde_vld1q_u8(ib + i));
        acc = simde_vpadalq_u8(acc, simde_vshrq_n_u8(ad, 2));
      }
      total = simde_vpadalq_u16(total, acc);
    }
    sum = simde_vgetq_lane_u32(total, 0) + simde_vgetq_lane_u32(total, 1) + simde_vgetq_lane_u32(total, 2) +
          simde_vgetq_lane_u32(total, 3);
  }
  return sum + CensusCostTail(censusA, censusB, censusPitch, imageA, imageB, imagePitch, win, steps * 16);
}

u32 CensusStereo_CensusCost(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                            const u8* imageB, i32 imagePitch, i32 win) {
  return VlSimd_Pick<CensusCostFn>(VL_K_STEREO_CENSUS_COST, CensusStereo_CensusCost_C, CensusStereo_CensusCost_NEON)(
      censusA, censusB, censusPitch, imageA, imageB, imagePitch, win);
}

i32 CensusStereo_RowSelfCostCensus(const u8* image, i32 imagePitch, const u32* census, i32 censusPitch, i32 width,
                                   i32 x, i32 y, i32 win, i32 offMin, i32 offMax) {
  return VlSimd_Pick(VL_K_STEREO_CENSUS_COST, RowSelfCostCensusWith<CensusStereo_CensusCost_C>,
                     RowSelfCostCensusWith<CensusStereo_CensusCost_NEON>)(image, imagePitch, census, censusPitch,
                                                                          width, x, y, win, offMin, offMax);
}

i32 CensusStereo_RowSelfCostSad(const u8* image, i32 width, i32 imagePitch, i32 x, i32 y, i32 win, i32 offMin,
                                i32 offMax) {
  const i32 half = win / 2;
  const u8* top = image + static_cast<i64>(y - half) * imagePitch;
  return RowSelfCost(width, x, win, offMin, offMax, [&](i32 xp) {
    i32 sum = 0;
    for (i32 j = 0; j < win; ++j) {
      const u8* a = top + static_cast<i64>(j) * imagePitch + (x - half);
      const u8* b = top + static_cast<i64>(j) * imagePitch + (xp - half);
      for (i32 i = 0; i < win; ++i) {
        const i32 d = a[i] - b[i];
        sum += d < 0 ? -d : d;
      }
    }
    return sum;
  });
}

void CensusStereo_DistinctPairsCensus(void* task) { DistinctCensusTask()(task); }

void CensusStereo_DistinctPairsSad(void* task) { DistinctTask<nullptr>(task); }

namespace {

// The range invalidation that ends the check, by rangeMode. The window comes
// from a sample (the tracked corners, or the bounds the rectification drew
// from them), and corners are rare on smooth surfaces: a near leaf or a far
// wall without one lies wholly outside it. So a value outside the window is
// taken as an outlier only when it does not belong to a large region of
// similar values (a surface the sample missed); the regions are those of
// the speckle filters, larger than a share of the map.
i32 InvalidateWindow(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo,
                     i32 hi, float ratio, i32 rangeMode) {
  if (rangeMode != 1 && rangeMode != 2) return VL_UNSUPPORTED;
  if (rows <= 0 || cols <= 0) return VL_OK;
  // Nothing outside the window (the usual case without pairs): nothing to
  // invalidate, and no regions to find.
  const i32 m = dMin * 16;
  bool outside = false;
  for (i32 y = 0; y < rows && !outside; ++y) {
    const i16* row = map + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < cols; ++x) outside |= row[x] >= m && (row[x] < lo || row[x] > hi);
  }
  if (!outside) return VL_OK;
  u8* buf = static_cast<u8*>(MMemAlloc(mem, CensusStereo_SpeckleWorkSize(rows, cols)));
  if (!buf) return VL_NO_MEMORY;
  const i32* labels = nullptr;
  const u8* large = nullptr;
  CensusStereo_LabelRegionsOutside(map, pitch, rows, cols, dMin, kSpeckleDiff, lo, hi,
                                   CensusStereo_SurfaceSize(rows, cols), buf, &labels, &large);
  if (rangeMode == 2)
    InvalidateRangeHistSparing(pool, map, pitch, rows, cols, dMin, lo, hi, ratio, labels, large);
  else
    InvalidateRangeSparing(pool, map, pitch, rows, cols, dMin, lo, hi, labels, large);
  MMemFree(mem, buf);
  return VL_OK;
}

}  // namespace

i32 CensusStereo_PointPairCheck(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols,
                                const u8* image, i32 imagePitch, float ratio, i32 imgRows, i32 imgCols, i32 dMin,
                                i32 N, const u16* RowDown, const u16* ColDown, PointPair* pairs, i32 n, i32 lower,
                                i32 upper, u64 usePairs, i32 test, i32 marginLow, i32 marginHigh, i32 rangeMode) {
  // Window before the pairs, in 64 bits (the bounds may lie anywhere in the
  // 32-bit range) and then clamped to it: the map holds 16-bit values, so
  // the clamped window keeps and invalidates exactly what the exact one would.
  const i64 e = static_cast<i64>(std::fmax(0.075f * static_cast<float>(static_cast<i64>(upper) - lower), 10.0f));
  const i32 lo0 = ClampToI32((static_cast<i64>(lower) - 1) * 16);
  const i32 hi0 = ClampToI32((static_cast<i64>(upper) + e) * 16);
  if (!usePairs) {
    const i32 st = InvalidateWindow(pool, mem, map, pitch, rows, cols, dMin, lo0, hi0, ratio, 2);
    if (st == VL_OK) CensusStereo_RemoveSparseBands(map, pitch, rows, cols, dMin, N, 0.01f);
    return st;
  }
  if (n < 0) n = 0;
  if (test != 1 && test != 2) return VL_UNSUPPORTED;
  // With no pairs the window stays the starting one: the filtered copy, the
  // smoothed image and its census serve only to test pairs.
  if (n == 0) return InvalidateWindow(pool, mem, map, pitch, rows, cols, dMin, lo0, hi0, ratio, rangeMode);

  // Point window, from the map's size.
  const i32 ty = (rows >> 5) > 15 ? (rows >> 5) : 15;
  const i32 capX = (3 * cols) >> 5;
  const i32 dTop = dMin + N - 1 > 0 ? dMin + N - 1 : 0;
  const i32 a = dTop + ty < capX ? dTop + ty : capX;
  const i32 b = ty - (dMin < 0 ? dMin : 0) < capX ? ty - (dMin < 0 ? dMin : 0) : capX;
  const i32 xMin = a > 8 ? a : 8;
  const i32 xMax = imgCols - (b > 8 ? b : 8);

  const size_t mapBytes = 2 * static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // Working blocks of the check, returned (latest first) on every way out.
  MMemOwnedList owned(mem);
  i16* copy = static_cast<i16*>(owned.Alloc(mapBytes));
  if (!copy) return VL_NO_MEMORY;
  for (i32 y = 0; y < rows; ++y)
    std::memcpy(copy + static_cast<i64>(y) * cols, map + static_cast<i64>(y) * pitch, sizeof(i16) * cols);
  i32 st = CensusStereo_FilterSpeckles(pool, mem, copy, cols, rows, cols, dMin, kSpeckleSize, kSpeckleDiff);
  if (st != VL_OK) return st;

  const size_t np = static_cast<size_t>(imgRows) * static_cast<size_t>(imgCols);
  const i32 bpitch = imgCols + 4;
  u8* imageBuf = static_cast<u8*>(owned.Alloc(5 * np + static_cast<size_t>(imgRows + 4) * bpitch));
  if (!imageBuf) return VL_NO_MEMORY;
  u32* census = reinterpret_cast<u32*>(imageBuf);
  u8* smooth = imageBuf + 4 * np;
  u8* bordered = smooth + np;
  // The 3x3 mean needs two rows and columns; a smaller image has no point
  // window anyway.
  if (imgRows >= 2 && imgCols >= 2)
    st = CensusStereo_BoxMean3x3(pool, image, imagePitch, smooth, imgCols, imgRows, imgCols);
  if (st != VL_OK) return st;
  const bool windowEmpty = xMax - xMin < 2 || imgRows - ty - ty < 2;
  if (test == 2 && !windowEmpty) {
    CensusStereo_PadReflect(smooth, imgCols, bordered, bpitch, imgRows, imgCols, 2, 2, 2, 2);
    CensusStereo_Census5x5(pool, bordered + 2 * bpitch + 2, bpitch, census, imgCols, imgRows, imgCols);
  }

  // Distinctiveness along the row.
  const i32 part = n / 4 + 1;
  PointPair* pairCopy = static_cast<PointPair*>(owned.Alloc(sizeof(PointPair) * static_cast<size_t>(n)));
  u32* kept = static_cast<u32*>(owned.Alloc(sizeof(u32) * 4 * static_cast<size_t>(part)));
  if (!pairCopy || !kept) return VL_NO_MEMORY;
  if (n > 0) std::memcpy(pairCopy, pairs, sizeof(PointPair) * static_cast<size_t>(n));
  CensusStereoDistinctTask tasks[4];
  for (i32 k = 0; k < 4; ++k) {
    CensusStereoDistinctTask& t = tasks[k];
    t.image = smooth;
    t.imagePitch = imgCols;
    t.census = census;
    t.censusPitch = imgCols;
    t.width = imgCols;
    t.pairs = pairCopy;
    t.first = k * part < n ? k * part : n;
    t.end = k == 3 ? n : ((k + 1) * part < n ? (k + 1) * part : n);
    t.xMin = xMin;
    t.xMax = xMax;
    t.yMin = ty;
    t.yMax = imgRows - ty;
    t.kept = kept + k * part;
    t.count = 0;
  }
  // Parts are consecutive and kept in order, so running them in order on
  // the calling thread tests the pairs in input order.
  VlBand_Run(pool, test == 2 ? DistinctCensusTask() : DistinctTask<nullptr>, tasks, 4);
  i32 nk = 0;
  for (const auto& t : tasks)
    for (i32 i = 0; i < t.count; ++i) pairs[nk++] = pairCopy[t.kept[i]];

  // Agreement of the kept pairs with the filtered map.
  i32 lo = lo0, hi = hi0;
  if (nk >= 1) {
    u8* flags = static_cast<u8*>(owned.Alloc(static_cast<size_t>(nk)));
    if (!flags) return VL_NO_MEMORY;
    i32 c1 = 0;
    for (i32 i = 0; i < nk; ++i) {
      const i32 x = static_cast<i32>(pairs[i].x1), y = static_cast<i32>(pairs[i].y1);
      const i32 d = copy[static_cast<i64>(RowDown[y]) * cols + ColDown[x]] >> 4;
      if (d <= dMin) {
        flags[i] = 1;
        ++c1;
      } else {
        flags[i] = std::fabs(static_cast<float>(x - d) - pairs[i].x2) < 5.0f ? 2 : 0;
      }
    }
    if (nk >= 32 && static_cast<float>(c1) / static_cast<float>(nk) <= 0.5f) {
      float mx = -65536.0f, mn = 65536.0f;
      for (i32 i = 0; i < nk; ++i) {
        if (flags[i] != 2 || !(std::fabs(pairs[i].y2 - pairs[i].y1) < 3.0f)) continue;
        const float d = pairs[i].x1 - pairs[i].x2;
        if (d > mx) mx = d;
        if (d < mn) mn = d;
      }
      // With no agreeing pair the extremes keep their starting values, so
      // every valid value falls outside the window and only well-populated
      // bins survive the histogram guard.
      lo = RoundAway((mn - static_cast<float>(marginLow)) * 16.0f);
      hi = RoundAway((mx + static_cast<float>(marginHigh)) * 16.0f);
    }
    owned.Free(flags);
  }
  owned.ReleaseAll();
  return InvalidateWindow(pool, mem, map, pitch, rows, cols, dMin, lo, hi, ratio, rangeMode);
}
