#include "refocus/disparity/dbf_matched.h"

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 8;

// d = elementwise min / max of a and b over n bytes. a and b may overlap
// each other (they are only read); d is apart from both, so the loops
// vectorise.
inline void MinOf(const u8* __restrict a, const u8* __restrict b, u8* __restrict d, i32 n) {
  for (i32 i = 0; i < n; ++i) d[i] = a[i] < b[i] ? a[i] : b[i];
}

inline void MaxOf(const u8* __restrict a, const u8* __restrict b, u8* __restrict d, i32 n) {
  for (i32 i = 0; i < n; ++i) d[i] = a[i] > b[i] ? a[i] : b[i];
}

// d = min / max of d and a, in place.
inline void MinInto(u8* __restrict d, const u8* __restrict a, i32 n) {
  for (i32 i = 0; i < n; ++i) d[i] = a[i] < d[i] ? a[i] : d[i];
}

inline void MaxInto(u8* __restrict d, const u8* __restrict a, i32 n) {
  for (i32 i = 0; i < n; ++i) d[i] = a[i] > d[i] ? a[i] : d[i];
}

// First pass of the window range: per row, the smallest and largest
// non-zero value of `matched` in columns [x - r, x + r] (255 and 0 when
// there is none).
//
// A hole counts as 255 for the smallest value and as 0 (already its value)
// for the largest, neither of which changes a min or max; a window cut at
// the border is then the same as a whole window over the row padded with r
// such neutral bytes on each side. Over the padded row p of n = cols + 2r
// bytes, doubling gives q_s[i] = min p[i, i + s) for s = 1, 2, 4, ... up to
// the largest s <= w = 2r + 1, and as min and max are idempotent the window
// [x, x + w) of p is the union of [x, x + s) and [x + w - s, x + w):
// lo[x] = min(q_s[x], q_s[x + w - s]). That is log2(w) + 1 vector passes a
// row instead of w compares a pixel, with the same bytes.
struct RangeRowsBand {
  const cv::Mat* matched;
  u8* lo;
  u8* hi;
  u8* scratch;  // 4 (cols + 2 radius) bytes of this band's own
  i32 radius;   // at most cols - 1: a wider window is the whole row too
  i32 first, end;
};

void RangeRowsTask(void* p) {
  const RangeRowsBand* b = static_cast<const RangeRowsBand*>(p);
  const i32 cols = b->matched->cols, r = b->radius, n = cols + 2 * r, w = 2 * r + 1;
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* m = b->matched->ptr<u8>(y);
    u8* l0 = b->scratch;
    u8* l1 = l0 + n;
    u8* h0 = l1 + n;
    u8* h1 = h0 + n;
    for (i32 i = 0; i < r; ++i) {
      l0[i] = l0[r + cols + i] = 255;
      h0[i] = h0[r + cols + i] = 0;
    }
    for (i32 x = 0; x < cols; ++x) {
      l0[r + x] = m[x] ? m[x] : 255;
      h0[r + x] = m[x];
    }
    i32 s = 1;
    for (; 2 * s <= w; s *= 2) {
      // q_{2s}[i] = min(q_s[i], q_s[i + s]) for the n - 2s + 1 starts whose
      // span stays inside the padded row.
      MinOf(l0, l0 + s, l1, n - 2 * s + 1);
      MaxOf(h0, h0 + s, h1, n - 2 * s + 1);
      u8* t = l0;
      l0 = l1;
      l1 = t;
      t = h0;
      h0 = h1;
      h1 = t;
    }
    MinOf(l0, l0 + (w - s), b->lo + static_cast<size_t>(y) * cols, cols);
    MaxOf(h0, h0 + (w - s), b->hi + static_cast<size_t>(y) * cols, cols);
  }
}

// Second pass: the rows' ranges combined over rows [y - r, y + r] (cut at
// the borders), and the matched pixels of the band clamped to them. The
// window holds the pixel itself, so lo <= its value <= hi there.
//
// Rows go in pairs: the windows of y and y + 1 share rows [y + 1 - r, y + r],
// folded once; each row then adds its one own row (y - r, y + 1 + r) inside
// the clamp loop. That is 2r + 1 row folds a pair instead of 4r.
struct ClampBand {
  const cv::Mat* matched;
  cv::Mat* map;
  const u8* lo;
  const u8* hi;
  u8* scratch;  // 2 cols bytes of this band's own
  i32 radius;   // at most rows - 1
  i32 first, end;
};

// l / h = min / max of the rows' ranges over rows [j0, j1] (j0 <= j1).
void FoldRows(const ClampBand* b, i32 j0, i32 j1, u8* l, u8* h) {
  const i32 cols = b->map->cols;
  const u8* lo0 = b->lo + static_cast<size_t>(j0) * cols;
  const u8* hi0 = b->hi + static_cast<size_t>(j0) * cols;
  if (j1 == j0) {
    MinOf(lo0, lo0, l, cols);
    MaxOf(hi0, hi0, h, cols);
    return;
  }
  MinOf(lo0, lo0 + cols, l, cols);
  MaxOf(hi0, hi0 + cols, h, cols);
  for (i32 j = j0 + 2; j <= j1; ++j) {
    const size_t o = static_cast<size_t>(j) * cols;
    MinInto(l, b->lo + o, cols);
    MaxInto(h, b->hi + o, cols);
  }
}

// Row y's matched pixels clamped to [min(l, el), max(h, eh)].
void ClampRow(const ClampBand* b, i32 y, const u8* __restrict l, const u8* __restrict h, const u8* __restrict el,
              const u8* __restrict eh) {
  const i32 cols = b->map->cols;
  const u8* m = b->matched->ptr<u8>(y);
  u8* out = b->map->ptr<u8>(y);
  for (i32 x = 0; x < cols; ++x) {
    const u8 lx = l[x] < el[x] ? l[x] : el[x], hx = h[x] > eh[x] ? h[x] : eh[x];
    const u8 v = out[x] < lx ? lx : out[x] > hx ? hx : out[x];
    out[x] = m[x] ? v : out[x];
  }
}

void ClampTask(void* p) {
  const ClampBand* b = static_cast<const ClampBand*>(p);
  const i32 rows = b->map->rows, cols = b->map->cols, r = b->radius;
  u8* l = b->scratch;
  u8* h = l + cols;
  i32 y = b->first;
  // With r = 0 the pair shares no row.
  for (; r > 0 && y + 1 < b->end; y += 2) {
    const i32 c0 = y + 1 - r < 0 ? 0 : y + 1 - r, c1 = y + r >= rows ? rows - 1 : y + r;
    FoldRows(b, c0, c1, l, h);
    const size_t up = static_cast<size_t>(y - r) * cols, down = static_cast<size_t>(y + 1 + r) * cols;
    if (y - r >= 0)
      ClampRow(b, y, l, h, b->lo + up, b->hi + up);
    else
      ClampRow(b, y, l, h, l, h);
    if (y + 1 + r < rows)
      ClampRow(b, y + 1, l, h, b->lo + down, b->hi + down);
    else
      ClampRow(b, y + 1, l, h, l, h);
  }
  for (; y < b->end; ++y) {
    FoldRows(b, y - r < 0 ? 0 : y - r, y + r >= rows ? rows - 1 : y + r, l, h);
    ClampRow(b, y, l, h, l, h);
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
  const i32 rr = radius < cols - 1 ? radius : cols - 1;
  const size_t plane = static_cast<size_t>(rows) * cols;
  // Each band's scratch serves its row pass (4 padded rows) and then its
  // clamp pass (2 rows).
  const size_t scratch = 4 * (static_cast<size_t>(cols) + 2 * static_cast<size_t>(rr));
  const i32 m = rows < kBands ? rows : kBands;
  u8* block = static_cast<u8*>(MMemAlloc(mem, 2 * plane + m * scratch));
  if (!block) return VL_NO_MEMORY;
  u8* lo = block;
  u8* hi = block + plane;
  RangeRowsBand ranges[kBands];
  ClampBand clamps[kBands];
  for (i32 k = 0; k < m; ++k) {
    const VlRowBand b = VlBand_Rows(rows, m, k);
    u8* own = block + 2 * plane + k * scratch;
    ranges[k] = RangeRowsBand{matched, lo, hi, own, rr, b.first, b.end};
    clamps[k] = ClampBand{matched, map, lo, hi, own, radius < rows - 1 ? radius : rows - 1, b.first, b.end};
  }
  // The second pass reads the first pass's rows of its neighbours' bands:
  // all of the first pass ends before it starts.
  VlBand_Run(pool, RangeRowsTask, ranges, m);
  VlBand_Run(pool, ClampTask, clamps, m);
  MMemFree(mem, block);
  return VL_OK;
}
