/*
 * Filters single-channel byte maps under a mask, writing dst only where the mask selects a pixel
 * whose window fits in the image. The public calls pack their arguments into a task record, clip
 * the visited rows into stripes and run one stripe function over them. Each stripe owns its rows
 * of dst and keeps its histograms on its own stack, so the stripes share only read-only inputs.
 * Two filters take a median from a two-level histogram, the third from summed Gaussian weights per
 * map level. The filtered plane must not overlap dst, because neighbours are read again after dst
 * has been written.
 */
#include "refocus/kernels/imgop_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>

#include "common/vl_bands.h"
#include "platform/mmem.h"

// The 16 coarse counts pick a group of 16 levels, then the fine counts pick the level inside it.
// coarse[g] must equal the sum of that group's fine counts, so both are updated together. With
// slide set, the previous call must have been for centre - 1 with the same r, pitch and
// histograms.
u8 ImgOp_WindowMedian(const u8* centre, i32 r, i32 pitch, u32* coarse, u32* fine, bool slide) {
  const i32 side = 2 * r + 1;
  if (!slide) {
    std::memset(coarse, 0, 16 * sizeof(u32));
    std::memset(fine, 0, 256 * sizeof(u32));
    for (i32 dy = -r; dy <= r; ++dy) {
      const u8* row = centre + static_cast<ptrdiff_t>(dy) * pitch;
      for (i32 dx = -r; dx <= r; ++dx) {
        const u8 v = row[dx];
        ++fine[v];
        ++coarse[v >> 4];
      }
    }
  } else {
    for (i32 dy = -r; dy <= r; ++dy) {
      const u8* row = centre + static_cast<ptrdiff_t>(dy) * pitch;
      // The leaving column lies at -r - 1, outside the current window. Callers count afresh at the
      // first visited pixel of a row, so it exists: with r = 2 the earliest slide is at x = 3 and
      // drops column 0.
      const u8 out = row[-r - 1], in = row[r];
      --fine[out];
      --coarse[out >> 4];
      ++fine[in];
      ++coarse[in >> 4];
    }
  }
  // The result is the first level whose running count exceeds T. For r = 1 there are 9 pixels and
  // T = 4, so the fifth smallest value is returned.
  const u32 T = static_cast<u32>(side) * static_cast<u32>(side) / 2;
  u32 sum = 0;
  int g = 0;
  // If groups 0 to 14 hold no more than T pixels, the rank must lie in group 15, so it needs no
  // test. On exit sum counts the pixels below group g, where the fine scan continues.
  for (; g < 15; ++g) {
    if (sum + coarse[g] > T) break;
    sum += coarse[g];
  }
  const u32* f = fine + g * 16;
  int k = 0;
  for (; k < 15; ++k) {
    sum += f[k];
    if (sum > T) break;
  }
  return static_cast<u8>(g * 16 + k);
}

namespace {

// Row range [first, end) of stripe i of m over `rows` rows, clipped to the
// visited rows [lo, hi).
void ClippedStripe(i32 rows, i32 m, i32 i, i32 lo, i32 hi, i32* first, i32* end) {
  const VlRowBand b = VlBand_Rows(rows, m, i);
  *first = std::max(b.first, lo);
  *end = std::min(b.end, hi);
  // A stripe inside the border would end before it starts. With 100 rows in 4 stripes and lo = 30,
  // stripe 0 gets first = 30 and end = 25, which becomes the empty range [30, 30).
  if (*end < *first) *end = *first;
}

struct WindowTask {
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  const u8* mask;
  i32 maskPitch;
  i32 cols;
  i32 colEnd;  // first column not visited (pairs: first pair start not visited)
  i32 r;
  i32 first;
  i32 end;
  bool blend;  // masked rank: blend with the mask value, sliding across pairs
};

// ---------------------------------------------------------------------------
// Full-resolution mask.

void WindowFilterStripe(void* arg) {
  const WindowTask* t = static_cast<const WindowTask*>(arg);
  const i32 r = t->r;
  u32 coarse[16], fine[256];
  for (i32 y = t->first; y < t->end; ++y) {
    const u8* srow = t->src + static_cast<size_t>(y) * t->srcPitch;
    const u8* mrow = t->mask + static_cast<size_t>(y) * t->maskPitch;
    u8* drow = t->dst + static_cast<size_t>(y) * t->dstPitch;
    // The histograms are valid only for the pixel directly to the left, so a new row or a
    // masked-out pixel forces a full recount.
    bool prev = false;
    for (i32 x = r; x < t->colEnd; ++x) {
      if (mrow[x] == 0) {
        prev = false;
        continue;
      }
      drow[x] = ImgOp_WindowMedian(srow + x, r, t->srcPitch, coarse, fine, prev);
      prev = true;
    }
  }
}

// ---------------------------------------------------------------------------
// Half-resolution mask, pixel pairs.

void MaskedRankStripe(void* arg) {
  const WindowTask* t = static_cast<const WindowTask*>(arg);
  const i32 r = t->r;
  // Pairs start on even columns so that both pixels share mask column x / 2: r = 3 gives 4, r = 4
  // stays 4.
  const i32 e = (r + 1) & ~1;
  // The second pixel of a pair is visited only while its window stays inside
  // the row.
  const i32 lastX = t->cols - 1 - r;
  u32 coarse[16], fine[256];
  for (i32 y = t->first; y < t->end; ++y) {
    const u8* srow = t->src + static_cast<size_t>(y) * t->srcPitch;
    const u8* mrow = t->mask + static_cast<size_t>(y / 2) * t->maskPitch;
    u8* drow = t->dst + static_cast<size_t>(y) * t->dstPitch;
    bool prev = false;
    for (i32 x = e; x < t->colEnd; x += 2) {
      const u32 m = mrow[x / 2];
      if (m == 0) {
        prev = false;
        continue;
      }
      for (i32 k = 0; k < 2 && x + k <= lastX; ++k) {
        const i32 px = x + k;
        if (t->blend) {
          // The second pixel of a pair can always slide from the first; the first slides only when
          // the preceding pair was selected too.
          const u32 med = ImgOp_WindowMedian(srow + px, r, t->srcPitch, coarse, fine, prev || k == 1);
          // The sum is at most 255 * 255 + 128 = 65153, so the byte cannot wrap. With m = 128, dst
          // = 100 and med = 200 it is 38428, and the shift gives 150.
          drow[px] = static_cast<u8>(((255u - m) * drow[px] + m * med + 128u) >> 8);
        } else {
          drow[px] = ImgOp_WindowMedian(srow + px, r, t->srcPitch, coarse, fine, false);
        }
      }
      prev = true;
    }
  }
}

// Stripes over `rows` rows, visiting rows [r, rowEnd).
void RunWindowStripes(WorkerPool* pool, i32 nTasks, WindowTask proto, i32 rows, i32 rowEnd, void (*fn)(void*)) {
  const i32 r = proto.r;
  if (!pool) {
    proto.first = r;
    proto.end = std::max(rowEnd, r);
    fn(&proto);
    return;
  }
  const i32 m = VlBand_Count(nTasks, 16);
  // Room for 16 records matches the cap given to VlBand_Count. They live on this stack frame, so
  // the stripes must have finished when VlBand_Run returns.
  WindowTask recs[16];
  for (i32 i = 0; i < m; ++i) {
    recs[i] = proto;
    ClippedStripe(rows, m, i, r, rowEnd, &recs[i].first, &recs[i].end);
  }
  VlBand_Run(pool, fn, recs, m);
}

WindowTask MatWindowTask(const cv::Mat* src, cv::Mat* dst, const cv::Mat* mask, i32 r) {
  WindowTask t{};
  t.src = src->data;
  t.srcPitch = static_cast<i32>(src->step[0]);
  t.dst = dst->data;
  t.dstPitch = static_cast<i32>(dst->step[0]);
  t.mask = mask->data;
  t.maskPitch = static_cast<i32>(mask->step[0]);
  t.cols = src->cols;
  t.r = r;
  return t;
}

}  // namespace

void ImgOp_WindowFilterMat(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, const cv::Mat* mask,
                           i32 r) {
  if (r < 0) return;
  WindowTask t = MatWindowTask(src, dst, mask, r);
  t.colEnd = src->cols - r;
  RunWindowStripes(pool, nTasks, t, src->rows, src->rows - r, WindowFilterStripe);
}

void ImgOp_MaskedWindowRank(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, const cv::Mat* mask,
                            i32 r) {
  if (r < 0) return;
  WindowTask t = MatWindowTask(src, dst, mask, r);
  const i32 e = (r + 1) & ~1;
  // Pair starts stay below cols - e and inside the mask's columns; rows stay
  // inside the mask's rows.
  t.colEnd = std::min(src->cols - e, 2 * mask->cols);
  t.blend = pool != nullptr;
  RunWindowStripes(pool, nTasks, t, src->rows, std::min(src->rows - r, 2 * mask->rows), MaskedRankStripe);
}

// ---------------------------------------------------------------------------
// Exponential-weight filter.

namespace {

struct ExpEntry {
  i32 dx;
  i32 dy;
  float spatial;
};

// Indexed by absolute differences: luma reaches 255, and chroma, the sum of two byte differences,
// reaches 510, so the lookups need no range check.
struct ExpTables {
  float luma[256];
  float chroma[512];
};

struct ExpTask {
  const ExpTables* tables;
  const ExpEntry* list;
  i32 count;
  const u8* map;
  i32 mapPitch;
  const u8* luma;
  i32 lumaPitch;
  const u8* chroma;
  i32 chromaPitch;
  const u8* mask;
  i32 maskPitch;
  u8* dst;
  i32 dstPitch;
  i32 width;
  i32 R;
  i32 threshold;
  i32 first;
  i32 end;
};

inline i32 AbsDiff(i32 a, i32 b) { return a > b ? a - b : b - a; }

void ExpWeightStripe(void* arg) {
  const ExpTask* t = static_cast<const ExpTask*>(arg);
  const float* TL = t->tables->luma;
  const float* TC = t->tables->chroma;
  float bins[256];
  for (i32 y = t->first; y < t->end; ++y) {
    const u8* mrow = t->map + static_cast<size_t>(y) * t->mapPitch;
    const u8* krow = t->mask + static_cast<size_t>(y) * t->maskPitch;
    const u8* lrow = t->luma + static_cast<size_t>(y) * t->lumaPitch;
    const u8* crow = t->chroma + static_cast<size_t>(y) * t->chromaPitch;
    u8* drow = t->dst + static_cast<size_t>(y) * t->dstPitch;
    for (i32 x = t->R; x < t->width - t->R; ++x) {
      if (krow[x] == 0 || static_cast<i32>(mrow[x]) <= t->threshold) continue;
      const i32 lc = lrow[x], uc = crow[2 * x], vc = crow[2 * x + 1];
      std::memset(bins, 0, sizeof(bins));
      float total = 0.0f;
      for (i32 i = 0; i < t->count; ++i) {
        const ExpEntry& en = t->list[i];
        const i32 nx = x + en.dx;
        const u8* nl = lrow + static_cast<ptrdiff_t>(en.dy) * t->lumaPitch;
        const u8* nc = crow + static_cast<ptrdiff_t>(en.dy) * t->chromaPitch;
        const u8 level = mrow[static_cast<ptrdiff_t>(en.dy) * t->mapPitch + nx];
        const i32 dChroma = AbsDiff(nc[2 * nx], uc) + AbsDiff(nc[2 * nx + 1], vc);
        const float w = TL[AbsDiff(nl[nx], lc)] * TC[dChroma] * en.spatial;
        bins[level] += w;
        total += w;
      }
      // The strict comparison resolves ties upwards: weights 1, 1 and 2 at levels 10, 20 and 30
      // give half = 2, which level 20 reaches but does not exceed, so 30 is written.
      const float half = total * 0.5f;
      float run = 0.0f;
      u8 out = 0;
      for (i32 v = 0; v < 256; ++v) {
        run += bins[v];
        if (run > half) {
          out = static_cast<u8>(v);
          break;
        }
      }
      drow[x] = out;
    }
  }
}

constexpr size_t Align16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

}  // namespace

i32 ImgOp_ExpWeightFilter(MemHandle mem, WorkerPool* pool, i32 nTasks, const u8* map, i32 mapPitch,
                          const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch, const u8* mask,
                          i32 maskPitch, u8* dst, i32 dstPitch, i32 width, i32 height, i32 window,
                          i32 threshold, float sigmaS, float sigmaL, float sigmaC) {
  if (window < 0) return VL_OK;
  const i32 m = pool ? VlBand_Count(nTasks, 8) : 1;
  if (m == 0) return VL_OK;
  const i32 R = window / 2;
  // Steps of 2 from -R to R make R + 1 offsets per axis: window = 5 gives -2, 0, 2 and 9 entries.
  // For odd R the centre pixel is not among the samples.
  const i32 count = (R + 1) * (R + 1);
  const size_t reserved = static_cast<size_t>(std::max(window * window, count));
  const size_t tablesBytes = Align16(sizeof(ExpTables));
  const size_t listBytes = Align16(sizeof(ExpEntry) * reserved);
  // One block holds the tables, the offset list and, with a pool, the stripe records. Rounding the
  // first two parts to 16 bytes keeps the records' pointers aligned relative to the block's start.
  const size_t recBytes = pool ? sizeof(ExpTask) * static_cast<size_t>(m) : 0;
  u8* block = static_cast<u8*>(MMemAlloc(mem, tablesBytes + listBytes + recBytes));
  if (!block) return VL_NO_MEMORY;
  ExpTables* tables = reinterpret_cast<ExpTables*>(block);
  ExpEntry* list = reinterpret_cast<ExpEntry*>(block + tablesBytes);

  const float ls = 2.0f * sigmaL * sigmaL, cs = 2.0f * sigmaC * sigmaC, ss = 2.0f * sigmaS * sigmaS;
  for (i32 d = 0; d < 256; ++d) tables->luma[d] = std::exp(-static_cast<float>(d * d) / ls);
  for (i32 d = 0; d < 512; ++d) tables->chroma[d] = std::exp(-static_cast<float>(d * d) / cs);
  i32 n = 0;
  for (i32 dy = -R; dy <= R; dy += 2)
    for (i32 dx = -R; dx <= R; dx += 2) list[n++] = {dx, dy, std::exp(-static_cast<float>(dx * dx + dy * dy) / ss)};

  ExpTask proto{tables, list,     n,     map,   mapPitch, luma,      lumaPitch, chroma, chromaPitch,
                mask,   maskPitch, dst, dstPitch, width, R,  threshold, R,         std::max(height - R, R)};
  if (!pool) {
    ExpWeightStripe(&proto);
  } else {
    ExpTask* recs = reinterpret_cast<ExpTask*>(block + tablesBytes + listBytes);
    for (i32 i = 0; i < m; ++i) {
      recs[i] = proto;
      ClippedStripe(height, m, i, R, height - R, &recs[i].first, &recs[i].end);
    }
    VlBand_Run(pool, ExpWeightStripe, recs, m);
  }
  // The stripes read the tables, list and records from this block, so it is released only after
  // the run.
  MMemFree(mem, block);
  return VL_OK;
}
