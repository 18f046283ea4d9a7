#include "refocus/disparity/dbf_matched.h"

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 8;

// First pass of the window range: per row, the smallest and largest
// non-zero value of `matched` in columns [x - r, x + r] (255 and 0 when
// there is none).
struct RangeRowsBand {
  const cv::Mat* matched;
  u8* lo;
  u8* hi;
  i32 radius;
  i32 first, end;
};

void RangeRowsTask(void* p) {
  const RangeRowsBand* b = static_cast<const RangeRowsBand*>(p);
  const i32 cols = b->matched->cols, r = b->radius;
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* m = b->matched->ptr<u8>(y);
    u8* lo = b->lo + static_cast<size_t>(y) * cols;
    u8* hi = b->hi + static_cast<size_t>(y) * cols;
    for (i32 x = 0; x < cols; ++x) {
      u8 l = 255, h = 0;
      const i32 x0 = x - r < 0 ? 0 : x - r, x1 = x + r >= cols ? cols - 1 : x + r;
      for (i32 i = x0; i <= x1; ++i) {
        const u8 v = m[i];
        if (!v) continue;
        if (v < l) l = v;
        if (v > h) h = v;
      }
      lo[x] = l;
      hi[x] = h;
    }
  }
}

// Second pass: the rows' ranges combined over rows [y - r, y + r], and the
// matched pixels of the band clamped to them. The window holds the pixel
// itself, so lo <= its value <= hi there.
struct ClampBand {
  const cv::Mat* matched;
  cv::Mat* map;
  const u8* lo;
  const u8* hi;
  i32 radius;
  i32 first, end;
};

void ClampTask(void* p) {
  const ClampBand* b = static_cast<const ClampBand*>(p);
  const i32 rows = b->map->rows, cols = b->map->cols, r = b->radius;
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* m = b->matched->ptr<u8>(y);
    u8* out = b->map->ptr<u8>(y);
    const i32 y0 = y - r < 0 ? 0 : y - r, y1 = y + r >= rows ? rows - 1 : y + r;
    for (i32 x = 0; x < cols; ++x) {
      if (!m[x]) continue;
      u8 l = 255, h = 0;
      for (i32 j = y0; j <= y1; ++j) {
        const size_t o = static_cast<size_t>(j) * cols + x;
        if (b->lo[o] < l) l = b->lo[o];
        if (b->hi[o] > h) h = b->hi[o];
      }
      out[x] = out[x] < l ? l : out[x] > h ? h : out[x];
    }
  }
}

}  // namespace

void Dbf_FillHolesFromRow(u8* map, i32 mapStep, i32* confidence, i32 confStep, i32 cols, i32 holeConfidence,
                          i32 leftFarther, i32 rightFarther, i32 rowBegin, i32 rowEnd) {
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    u8* r = map + static_cast<ptrdiff_t>(y) * mapStep;
    i32* c = confidence + static_cast<ptrdiff_t>(y) * confStep;
    for (i32 x = 0; x < cols;) {
      if (r[x]) {
        ++x;
        continue;
      }
      i32 e = x;
      while (e < cols && !r[e]) ++e;
      // Runs at the borders stay zero: the auxiliary view's field ends
      // there, nothing bounds them on that side, and the solver's own fill
      // gives them a value.
      if (x > 0 && e < cols) {
        const u8 v = r[x - 1] > r[e] ? r[x - 1] : r[e];
        const i32 w = r[x - 1] > r[e] ? leftFarther : r[x - 1] < r[e] ? rightFarther : holeConfidence;
        for (i32 i = x; i < e; ++i) {
          r[i] = v;
          c[i] = w;
        }
      }
      x = e;
    }
  }
}

i32 Dbf_ClampToMatched(WorkerPool* pool, const cv::Mat* matched, cv::Mat* map, i32 radius, MemHandle mem) {
  if (!matched || !map || matched->type() != CV_8UC1 || map->type() != CV_8UC1 || matched->size() != map->size() ||
      radius < 0)
    return VL_BAD_ARG;
  if (map->empty()) return VL_OK;
  const i32 rows = map->rows, cols = map->cols;
  const size_t plane = static_cast<size_t>(rows) * cols;
  u8* block = static_cast<u8*>(MMemAlloc(mem, 2 * plane));
  if (!block) return VL_NO_MEMORY;
  u8* lo = block;
  u8* hi = block + plane;
  const i32 m = rows < kBands ? rows : kBands;
  RangeRowsBand ranges[kBands];
  ClampBand clamps[kBands];
  for (i32 k = 0; k < m; ++k) {
    const VlRowBand b = VlBand_Rows(rows, m, k);
    ranges[k] = RangeRowsBand{matched, lo, hi, radius, b.first, b.end};
    clamps[k] = ClampBand{matched, map, lo, hi, radius, b.first, b.end};
  }
  // The second pass reads the first pass's rows of its neighbours' bands:
  // all of the first pass ends before it starts.
  VlBand_Run(pool, RangeRowsTask, ranges, m);
  VlBand_Run(pool, ClampTask, clamps, m);
  MMemFree(mem, block);
  return VL_OK;
}
