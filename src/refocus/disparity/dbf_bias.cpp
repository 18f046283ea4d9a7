#include "refocus/disparity/dbf_bias.h"

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 8;

// First pass: per row, the sum of the clipped residuals and the count of
// the matched pixels in columns [x - r, x + r], by a running window.
struct RowSumsBand {
  const cv::Mat* matched;
  const cv::Mat* map;
  i32* sums;
  u16* counts;
  i32 radius, clip;
  i32 first, end;
};

void RowSumsTask(void* p) {
  const RowSumsBand* b = static_cast<const RowSumsBand*>(p);
  const i32 cols = b->map->cols, r = b->radius, clip = b->clip;
  auto residual = [clip](i32 m, i32 v) {
    const i32 d = m - v;
    return d > clip ? clip : d < -clip ? -clip : d;
  };
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* m = b->matched->ptr<u8>(y);
    const u8* v = b->map->ptr<u8>(y);
    i32* s = b->sums + static_cast<size_t>(y) * cols;
    u16* c = b->counts + static_cast<size_t>(y) * cols;
    i32 sum = 0, count = 0;
    // Window of x = -1 is columns [0, r - 1]; each step takes column x + r
    // in and gives column x - r - 1 back.
    for (i32 i = 0; i < r && i < cols; ++i)
      if (m[i]) sum += residual(m[i], v[i]), ++count;
    for (i32 x = 0; x < cols; ++x) {
      const i32 in = x + r, out = x - r - 1;
      if (in < cols && m[in]) sum += residual(m[in], v[in]), ++count;
      if (out >= 0 && m[out]) sum -= residual(m[out], v[out]), --count;
      s[x] = sum;
      c[x] = static_cast<u16>(count);
    }
  }
}

// Second pass: the rows' sums combined over rows [y - r, y + r], and the
// matched pixels of the band moved by the rounded mean. A matched pixel's
// window holds the pixel itself, so the count is at least 1 there.
struct CorrectBand {
  const cv::Mat* matched;
  cv::Mat* map;
  const i32* sums;
  const u16* counts;
  i32 radius;
  i32 first, end;
};

void CorrectTask(void* p) {
  const CorrectBand* b = static_cast<const CorrectBand*>(p);
  const i32 rows = b->map->rows, cols = b->map->cols, r = b->radius;
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* m = b->matched->ptr<u8>(y);
    u8* out = b->map->ptr<u8>(y);
    const i32 y0 = y - r < 0 ? 0 : y - r, y1 = y + r >= rows ? rows - 1 : y + r;
    for (i32 x = 0; x < cols; ++x) {
      if (!m[x]) continue;
      i32 s = 0, n = 0;
      for (i32 j = y0; j <= y1; ++j) {
        const size_t o = static_cast<size_t>(j) * cols + x;
        s += b->sums[o];
        n += b->counts[o];
      }
      // Nearest integer to s / n, halves away from zero.
      const i32 shift = s >= 0 ? (2 * s + n) / (2 * n) : -((n - 2 * s) / (2 * n));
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
  u8* block = static_cast<u8*>(MMemAlloc(mem, plane * (sizeof(i32) + sizeof(u16))));
  if (!block) return VL_NO_MEMORY;
  i32* sums = reinterpret_cast<i32*>(block);
  u16* counts = reinterpret_cast<u16*>(block + plane * sizeof(i32));
  const i32 m = rows < kBands ? rows : kBands;
  RowSumsBand sumBands[kBands];
  CorrectBand correctBands[kBands];
  for (i32 k = 0; k < m; ++k) {
    const VlRowBand b = VlBand_Rows(rows, m, k);
    sumBands[k] = RowSumsBand{matched, map, sums, counts, radius, clip, b.first, b.end};
    correctBands[k] = CorrectBand{matched, map, sums, counts, radius, b.first, b.end};
  }
  // The second pass reads the first pass's rows of its neighbours' bands and
  // writes the map the first pass reads: all of the first pass ends before
  // it starts.
  VlBand_Run(pool, RowSumsTask, sumBands, m);
  VlBand_Run(pool, CorrectTask, correctBands, m);
  MMemFree(mem, block);
  return VL_OK;
}
