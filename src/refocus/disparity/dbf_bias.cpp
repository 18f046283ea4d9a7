#include "refocus/disparity/dbf_bias.h"

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 8;

// A band's own rows of scratch: one row's clipped residuals and matched
// flags for the first pass, the running column sums for the second.
struct BandScratch {
  i32* residual;
  i32* flag;
  i32* colSum;
  i32* colCount;
};

// First pass: per row, the sum of the clipped residuals and the count of
// the matched pixels in columns [x - r, x + r], by a running window over
// the row's residuals (0 at the holes).
struct RowSumsBand {
  const cv::Mat* matched;
  const cv::Mat* map;
  i32* sums;
  u16* counts;
  BandScratch scratch;
  i32 radius, clip;
  i32 first, end;
};

void RowSumsTask(void* p) {
  const RowSumsBand* b = static_cast<const RowSumsBand*>(p);
  const i32 cols = b->map->cols, r = b->radius, clip = b->clip;
  i32* res = b->scratch.residual;
  i32* flag = b->scratch.flag;
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* m = b->matched->ptr<u8>(y);
    const u8* v = b->map->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) {
      i32 d = static_cast<i32>(m[x]) - static_cast<i32>(v[x]);
      d = d > clip ? clip : d < -clip ? -clip : d;
      flag[x] = m[x] != 0;
      res[x] = flag[x] ? d : 0;
    }
    i32* s = b->sums + static_cast<size_t>(y) * cols;
    u16* c = b->counts + static_cast<size_t>(y) * cols;
    i32 sum = 0, count = 0;
    // Window of x = -1 is columns [0, r - 1]; each step takes column x + r
    // in and gives column x - r - 1 back.
    for (i32 i = 0; i < r && i < cols; ++i) sum += res[i], count += flag[i];
    for (i32 x = 0; x < cols; ++x) {
      const i32 in = x + r, out = x - r - 1;
      if (in < cols) sum += res[in], count += flag[in];
      if (out >= 0) sum -= res[out], count -= flag[out];
      s[x] = sum;
      c[x] = static_cast<u16>(count);
    }
  }
}

// Second pass: the rows' sums combined over rows [y - r, y + r] by running
// column sums, and the pixels of the band moved by the rounded mean (the
// holes only farther). A matched pixel's window holds the pixel itself, so
// the count is at least 1 there.
struct CorrectBand {
  const cv::Mat* matched;
  cv::Mat* map;
  const i32* sums;
  const u16* counts;
  BandScratch scratch;
  i32 radius;
  i32 first, end;
};

void AddRow(const CorrectBand* b, i32 row, i32 sign) {
  const i32 cols = b->map->cols;
  const i32* s = b->sums + static_cast<size_t>(row) * cols;
  const u16* c = b->counts + static_cast<size_t>(row) * cols;
  i32* cs = b->scratch.colSum;
  i32* cc = b->scratch.colCount;
  for (i32 x = 0; x < cols; ++x) {
    cs[x] += sign * s[x];
    cc[x] += sign * static_cast<i32>(c[x]);
  }
}

void CorrectTask(void* p) {
  const CorrectBand* b = static_cast<const CorrectBand*>(p);
  const i32 rows = b->map->rows, cols = b->map->cols, r = b->radius;
  if (b->first >= b->end) return;
  const i32* cs = b->scratch.colSum;
  const i32* cc = b->scratch.colCount;
  for (i32 x = 0; x < cols; ++x) b->scratch.colSum[x] = b->scratch.colCount[x] = 0;
  const i32 y0 = b->first - r < 0 ? 0 : b->first - r, y1 = b->first + r >= rows ? rows - 1 : b->first + r;
  for (i32 j = y0; j <= y1; ++j) AddRow(b, j, 1);
  for (i32 y = b->first; y < b->end; ++y) {
    if (y > b->first) {
      if (y + r < rows) AddRow(b, y + r, 1);
      if (y - r - 1 >= 0) AddRow(b, y - r - 1, -1);
    }
    const u8* m = b->matched->ptr<u8>(y);
    u8* out = b->map->ptr<u8>(y);
    // Nearest integer to s / n, halves away from zero: floor((2 |s| + n) /
    // 2n) with the sign of s. Both terms are below 2^27, so the double
    // quotient is correctly rounded and cannot reach the next integer
    // unless it is one (its distance to one is at least 1 / 2n, far above
    // its rounding error): the truncation is the exact floor. A hole without
    // a matched pixel in its window has s = 0 and moves by 0.
    for (i32 x = 0; x < cols; ++x) {
      const i32 s = cs[x], n = cc[x] > 0 ? cc[x] : 1;
      const i32 a = s >= 0 ? s : -s;
      const i32 q = static_cast<i32>(static_cast<double>(2 * a + n) / static_cast<double>(2 * n));
      const i32 shift = m[x] ? (s >= 0 ? q : -q) : (s > 0 ? q : 0);
      const i32 v = out[x] + shift;
      out[x] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

}  // namespace

i32 Dbf_CorrectBias(WorkerPool* pool, const cv::Mat* matched, cv::Mat* map, i32 radius, i32 clip, MemHandle mem) {
  if (!matched || !map || matched->type() != CV_8UC1 || map->type() != CV_8UC1 || matched->size() != map->size() ||
      radius < 0 || radius > 255 || clip < 0 || clip > 255)
    return VL_BAD_ARG;
  if (map->empty()) return VL_OK;
  const i32 rows = map->rows, cols = map->cols;
  const size_t plane = static_cast<size_t>(rows) * cols;
  const i32 m = rows < kBands ? rows : kBands;
  const size_t scratchInts = static_cast<size_t>(m) * 2 * cols;
  u8* block = static_cast<u8*>(MMemAlloc(mem, plane * (sizeof(i32) + sizeof(u16)) + scratchInts * sizeof(i32)));
  if (!block) return VL_NO_MEMORY;
  i32* sums = reinterpret_cast<i32*>(block);
  i32* scratch = reinterpret_cast<i32*>(block + plane * sizeof(i32));
  u16* counts = reinterpret_cast<u16*>(block + plane * sizeof(i32) + scratchInts * sizeof(i32));
  RowSumsBand sumBands[kBands];
  CorrectBand correctBands[kBands];
  for (i32 k = 0; k < m; ++k) {
    const VlRowBand b = VlBand_Rows(rows, m, k);
    i32* own = scratch + static_cast<size_t>(k) * 2 * cols;
    // The first pass's rows and the second's column sums share the band's
    // scratch: the passes do not overlap.
    const BandScratch bs{own, own + cols, own, own + cols};
    sumBands[k] = RowSumsBand{matched, map, sums, counts, bs, radius, clip, b.first, b.end};
    correctBands[k] = CorrectBand{matched, map, sums, counts, bs, radius, b.first, b.end};
  }
  // The second pass reads the first pass's rows of its neighbours' bands and
  // writes the map the first pass reads: all of the first pass ends before
  // it starts.
  VlBand_Run(pool, RowSumsTask, sumBands, m);
  VlBand_Run(pool, CorrectTask, correctBands, m);
  MMemFree(mem, block);
  return VL_OK;
}
