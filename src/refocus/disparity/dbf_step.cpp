#include "refocus/disparity/dbf_step.h"

#include <sched.h>

#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/disparity/dbf_bias.h"
#include "refocus/disparity/dbf_gaps.h"
#include "refocus/disparity/dbf_holes.h"
#include "refocus/disparity/dbf_matched.h"
#include "refocus/disparity/dbf_occlusion.h"
#include "refocus/disparity/domain_transform.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_mask.h"
#include "refocus/kernels/imgop_median.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/kernels/imgop_window.h"

namespace {

constexpr i32 kBands = 8;
constexpr i32 kIslandMax = 48;
constexpr i32 kMedianRadius = 3;

struct ClearBand {
  u8* mask;
  i32 step, cols;
  u32* labels;
  u16* sx;
  u16* sy;
  u8* flags;
  i32 first, end;
};

void ClearTask(void* p) {
  const ClearBand* b = static_cast<const ClearBand*>(p);
  if (b->first < b->end)
    Dbf_ClearSmallRegions(b->mask, b->step, b->cols, 255, kIslandMax, 0, b->labels, b->sx, b->sy, b->flags, b->first,
                          b->end);
}

struct MedianBand {
  const u8* src;
  u8* dst;
  const u8* a;
  const u8* b;
  i32 step, cols;
  i32 first, end;
};

void MedianTask(void* p) {
  const MedianBand* m = static_cast<const MedianBand*>(p);
  if (m->first < m->end)
    Dbf_MaskedMedian(m->src, m->dst, m->a, m->b, m->step, m->cols, kMedianRadius, m->first, m->end);
}

struct RowFillBand {
  cv::Mat* map;
  const cv::Mat* source;  // the caller's confidence, copied into `confidence` row by row
  cv::Mat* confidence;
  const cv::Mat* matched;  // the map before the fill
  const cv::Mat* seen;     // the gaps' raises; null without a guide
  cv::Mat* bounds;         // the matched values and the gaps' raises
  f64 pixelsPerLevel;
  i32 first, end;
};

// The band's rows of the caller's confidence copied, the row fill, then
// the left-farther runs weighed by the part of them the occlusion explains
// (dbf_occlusion.h), then the gaps' raises set as the solve's targets and
// joined to the matched values that bound the clamp (dbf_gaps.h), all on
// the band's rows: each of these reads and writes the rows it is given only.
void RowFillTask(void* p) {
  const RowFillBand* b = static_cast<const RowFillBand*>(p);
  const size_t rowBytes = static_cast<size_t>(b->map->cols) * sizeof(i32);
  for (i32 y = b->first; y < b->end; ++y) std::memcpy(b->confidence->ptr<i32>(y), b->source->ptr<i32>(y), rowBytes);
  const i32 confStep = static_cast<i32>(b->confidence->step[0] / sizeof(i32));
  Dbf_FillHolesFromRow(b->map->ptr<u8>(), static_cast<i32>(b->map->step[0]), b->confidence->ptr<i32>(), confStep,
                       b->map->cols, kDbfHoleConfidence, kDbfOcclusionConfidence, kDbfGuessConfidence, b->first,
                       b->end);
  Dbf_WeighOcclusionBands(b->matched->ptr<u8>(), static_cast<i32>(b->matched->step[0]), b->confidence->ptr<i32>(),
                          confStep, b->map->cols, b->pixelsPerLevel, kDbfOcclusionBandConfidence,
                          kDbfOcclusionShortConfidence, b->first, b->end);
  if (b->seen)
    Dbf_SetGapTargets(b->seen->ptr<u8>(), static_cast<i32>(b->seen->step[0]), b->map->ptr<u8>(),
                      static_cast<i32>(b->map->step[0]), b->confidence->ptr<i32>(), confStep, b->map->cols,
                      kDbfGapConfidence, b->first, b->end);
  if (b->seen)
    Dbf_MatchedWithGaps(b->matched->ptr<u8>(), static_cast<i32>(b->matched->step[0]), b->seen->ptr<u8>(),
                        static_cast<i32>(b->seen->step[0]), b->bounds->ptr<u8>(), static_cast<i32>(b->bounds->step[0]),
                        b->map->cols, b->first, b->end);
}

// The solve, with the holes filled from their rows and weighted beforehand
// (those in gaps of a near object, with a guide, raised to the background
// seen through them and weighed as matches, so that the solve carries the
// background into the uncertain matched pixels around the gap), and
// afterwards the solve's local bias taken back out (dbf_bias.h) and the
// matched pixels kept within their neighbourhood's matched range
// (dbf_matched.h; with a guide the gaps' raises count as matched values
// there, so that a matched pixel beside a gap may take the background seen
// through it); with a guide, the holes then continue the planes of the
// guide's regions around them (dbf_holes.h), and those in gaps of a near
// object take the background seen through them (dbf_gaps.h). The caller's
// confidence map stays as it is: the solve reads a copy. A run that answers anything but VL_OK gives the
// map back as it came; a run short of memory answers VL_NO_MEMORY.
//
// The planes and the values the gaps raise their holes to depend on the
// guide and the matched map alone. The gaps' raises are found first, in
// line bands on the pool, since the solve takes them as targets; a pool
// worker then finds the planes while the row fill, the solve, the bias and
// the clamp run on the others. After the clamp the planes are written in as
// before, and then every hole is raised to the largest value its row's and
// its column's gaps gave it (zero none): the gaps raised the map in place
// before, and raising to the largest of several values gives that largest
// value in any order. The blocks are taken before the task starts and the
// task takes no memory, so the step's allocations come in the same order
// on every call.
void PlaneFindTask(void* p) { Dbf_PlaneFillFind(static_cast<DbfPlaneFill*>(p)); }

struct RaiseBand {
  VlRowBand rows;
  const cv::Mat* seen;
  cv::Mat* map;
};

void RaiseTask(void* p) {
  const RaiseBand& b = *static_cast<const RaiseBand*>(p);
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    const u8* s = b.seen->ptr<u8>(y);
    u8* d = b.map->ptr<u8>(y);
    for (i32 x = 0; x < b.map->cols; ++x) d[x] = d[x] < s[x] ? s[x] : d[x];
  }
}

i32 SolveKeepingMatches(WorkerPool* pool, BilateralSolver* solver, const cv::Mat* confidence, cv::Mat* disparity,
                        const cv::Mat* guide, f64 pixelsPerLevel, MemHandle mem) {
  const i32 rows = disparity->rows, cols = disparity->cols;
  const size_t px = static_cast<size_t>(rows) * cols;
  // Weights, matched and, with a guide, the gaps' raises and the clamp's
  // bounds.
  u8* block = static_cast<u8*>(MMemAlloc(mem, px * (1 + sizeof(i32) + (guide ? 2 : 0))));
  if (!block) return VL_NO_MEMORY;
  cv::Mat matched, weights, seen, bounds;
  ImgOp_MatWrap(&weights, block, cols, rows, static_cast<i32>(cols * sizeof(i32)), CV_32SC1);
  ImgOp_MatWrap(&matched, block + px * sizeof(i32), cols, rows, cols, CV_8UC1);
  disparity->copyTo(matched);
  DbfPlaneFill planes{nullptr, mem, nullptr, nullptr, 0, 0};
  i32 planeTask = -1;
  if (guide) {
    ImgOp_MatWrap(&seen, block + px * (1 + sizeof(i32)), cols, rows, cols, CV_8UC1);
    ImgOp_MatWrap(&bounds, block + px * (2 + sizeof(i32)), cols, rows, cols, CV_8UC1);
    std::memset(seen.data, 0, px);
    Dbf_RaiseSeenThrough(pool, guide, &matched, &seen);  // maps of one size and type: cannot refuse
    if (Dbf_PlaneFillBegin(&planes, guide, &matched, mem) != VL_OK) {
      MMemFree(mem, block);
      return VL_NO_MEMORY;
    }
    // A pool without workers would never run a posted task; a caller held
    // to one processor would only take turns with the task on it, and each
    // of the solve's products would wait behind it.
    if (WorkerPool_GetThreadCount(pool) > 0 && WorkerPool_CallerHasSeveralProcessors())
      planeTask = WorkerPool_Post(pool, PlaneFindTask, &planes);
  }
  RowFillBand bands[kBands];
  for (i32 k = 0; k < kBands; ++k) {
    const VlRowBand b = VlBand_Rows(rows, kBands, k);
    bands[k] = RowFillBand{disparity, confidence, &weights, &matched, guide ? &seen : nullptr,
                           &bounds, pixelsPerLevel, b.first, b.end};
  }
  VlBand_Run(pool, RowFillTask, bands, kBands);
  const long failedBefore = MMemThreadFailedAllocations();
  bool fill = false;  // the solve and its corrections done: the planes and the gaps go in
  i32 rc = BilateralSolver_Run(pool, solver, &weights, disparity);
  if (rc == VL_NO_MEMORY || MMemThreadFailedAllocations() != failedBefore) {
    rc = VL_NO_MEMORY;
  } else if (rc != VL_OK) {
    matched.copyTo(*disparity);  // a solver of another geometry: the step goes on unsmoothed
    rc = VL_OK;
  } else {
    rc = Dbf_CorrectBias(pool, &matched, disparity, kDbfBiasRadius, kDbfBiasClip, mem);
    if (rc == VL_OK) rc = Dbf_ClampToMatched(pool, guide ? &bounds : &matched, disparity, kDbfClampRadius, mem);
    fill = guide && rc == VL_OK;
  }
  if (planeTask >= 0) {
    WorkerPool_Wait(pool, planeTask);
  } else if (fill) {
    Dbf_PlaneFillFind(&planes);  // no worker took it
  }
  if (fill) {
    Dbf_PlaneFillApply(pool, &planes, disparity);
    const RaiseBand proto{VlRowBand{0, 0}, &seen, disparity};
    VlBand_RunRows(pool, RaiseTask, proto, rows, kBands);
  }
  Dbf_PlaneFillEnd(&planes);
  MMemFree(mem, block);
  return rc;
}

}  // namespace

void DispMap_ZeroToOne(cv::Mat* map) {
  if (!map || map->empty() || map->depth() != CV_32S) return;
  for (i32 y = 0; y < map->rows; ++y) {
    i32* r = map->ptr<i32>(y);
    for (i32 x = 0; x < map->cols * map->channels(); ++x)
      if (r[x] == 0) r[x] = 1;
  }
}

namespace {

// Regions of one value by runs: each row's maximal runs of one
// non-background value are numbered in scan order, a run joins the runs of
// the row above that share a column and its value (4-neighbours of equal
// value), and the runs of a region whose union-find set holds at most
// minSize pixels become background. A row of c columns holds at most
// (c + 1) / 2 runs, so a band of p pixels and r rows at most p / 2 + r / 2
// <= p: parent fits labels, the run's first column stackX and its end
// stackY. A root's entry is kRoot | its pixel count, every other entry the
// index of a run of its set nearer the root.
constexpr u32 kRoot = 0x80000000u;

u32 RunRoot(u32* parent, u32 i) {
  while (!(parent[i] & kRoot)) {
    const u32 up = parent[i];
    if (!(parent[up] & kRoot)) parent[i] = parent[up];  // path halving
    i = up;
  }
  return i;
}

void ClearSmallRuns(u8* mask, i32 rowStep, i32 cols, u8 background, i32 minSize, u32* parent, u16* first,
                    u16* end, i32 rowBegin, i32 rowEnd) {
  u32 runs = 0, above = 0, aboveEnd = 0;
  const u8* prev = nullptr;
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    const u8* row = mask + static_cast<ptrdiff_t>(y) * rowStep;
    const u32 rowFirst = runs;
    u32 q0 = above;  // first run of the row above that may meet the next run
    for (i32 x = 0; x < cols;) {
      const u8 v = row[x];
      if (v == background) {
        ++x;
        continue;
      }
      const i32 s = x;
      while (x < cols && row[x] == v) ++x;
      const u32 r = runs++;
      first[r] = static_cast<u16>(s);
      end[r] = static_cast<u16>(x);
      parent[r] = kRoot | static_cast<u32>(x - s);
      while (q0 < aboveEnd && end[q0] <= s) ++q0;
      for (u32 q = q0; q < aboveEnd && first[q] < x; ++q) {
        if (prev[first[q]] != v) continue;
        const u32 a = RunRoot(parent, r), b = RunRoot(parent, q);
        if (a == b) continue;
        const u32 na = parent[a] & ~kRoot, nb = parent[b] & ~kRoot;
        if (na < nb) {
          parent[a] = b;
          parent[b] = kRoot | (na + nb);
        } else {
          parent[b] = a;
          parent[a] = kRoot | (na + nb);
        }
      }
    }
    above = rowFirst;
    aboveEnd = runs;
    prev = row;
  }
  // The runs again in scan order: a row's scan meets them where they start
  // (a run cleared behind the scan does not move the next one).
  u32 r = 0;
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    u8* row = mask + static_cast<ptrdiff_t>(y) * rowStep;
    for (i32 x = 0; x < cols;) {
      if (row[x] == background) {
        ++x;
        continue;
      }
      const i32 e = end[r];
      const u32 size = parent[RunRoot(parent, r)] & ~kRoot;
      if (static_cast<i64>(size) - 1 < minSize) std::memset(row + x, background, static_cast<size_t>(e - x));
      x = e;
      ++r;
    }
  }
}

}  // namespace

void Dbf_ClearSmallRegions(u8* mask, i32 rowStep, i32 cols, u8 background, i32 minSize, i32 tolerance, u32* labels,
                           u16* stackX, u16* stackY, u8* flags, i32 rowBegin, i32 rowEnd) {
  if (tolerance == 0) {
    ClearSmallRuns(mask, rowStep, cols, background, minSize, labels, stackX, stackY, rowBegin, rowEnd);
    return;
  }
  const size_t n = static_cast<size_t>(rowEnd - rowBegin) * cols;
  std::memset(labels, 0, n * sizeof(u32));
  u32 regions = 0;
  auto at = [&](i32 x, i32 y) -> u8& { return mask[static_cast<ptrdiff_t>(y) * rowStep + x]; };
  auto lab = [&](i32 x, i32 y) -> u32& { return labels[static_cast<size_t>(y - rowBegin) * cols + x]; };
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    for (i32 x = 0; x < cols; ++x) {
      if (at(x, y) == background) continue;
      if (lab(x, y) != 0) {
        if (flags[lab(x, y) - 1] == 1) at(x, y) = background;
        continue;
      }
      const u32 id = ++regions;
      lab(x, y) = id;
      stackX[0] = static_cast<u16>(x);
      stackY[0] = static_cast<u16>(y);
      size_t top = 1, size = 0;
      while (top > 0) {
        --top;
        ++size;
        const i32 px = stackX[top], py = stackY[top];
        const i32 v = at(px, py);
        const i32 nx[4] = {px, px, px + 1, px - 1};
        const i32 ny[4] = {py + 1, py - 1, py, py};
        for (i32 k = 0; k < 4; ++k) {
          const i32 qx = nx[k], qy = ny[k];
          if (qx < 0 || qx >= cols || qy < rowBegin || qy >= rowEnd) continue;
          if (lab(qx, qy) != 0) continue;
          const i32 q = at(qx, qy);
          if (q == background) continue;
          const i32 d = q > v ? q - v : v - q;
          if (d > tolerance) continue;
          lab(qx, qy) = id;
          stackX[top] = static_cast<u16>(qx);
          stackY[top] = static_cast<u16>(qy);
          ++top;
        }
      }
      if (static_cast<i64>(size) - 1 < minSize) {
        flags[id - 1] = 1;
        at(x, y) = background;
      } else {
        flags[id - 1] = 0;
      }
    }
  }
}

void Dbf_MaskedMedian(const u8* source, u8* destination, const u8* maskA, const u8* maskB, i32 rowStep, i32 cols,
                      i32 radius, i32 rowBegin, i32 rowEnd) {
  u32 coarse[16], fine[256];
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * rowStep;
    bool slide = false;
    for (i32 x = radius; x < cols - radius; ++x) {
      if (maskA[o + x] != 0 || maskB[o + x] != 255) {
        slide = false;
        continue;
      }
      destination[o + x] = ImgOp_WindowMedian(source + o + x, radius, rowStep, coarse, fine, slide);
      slide = true;
    }
  }
}

i32 RefocusStep_DBF(WorkerPool* pool, BilateralSolver* solver, const cv::Mat* confidence, cv::Mat* disparity,
                    MemHandle mem, const cv::Mat* guide, f64 pixelsPerLevel) {
  if (!disparity || !confidence || disparity->type() != CV_8UC1 || confidence->type() != CV_32SC1 ||
      disparity->size() != confidence->size() || !disparity->isContinuous() || disparity->empty())
    return VL_BAD_ARG;
  // A guide of another size or type is not the map's view: no planes then.
  if (guide && (guide->type() != CV_8UC1 || guide->size() != disparity->size())) guide = nullptr;
  const i32 rows = disparity->rows, cols = disparity->cols, step = static_cast<i32>(disparity->step[0]);
  const size_t plane = static_cast<size_t>(rows) * step;
  // A missing solver leaves the map as it is and the step goes on; a run
  // short of memory (its percentile's histogram included, which answers
  // nothing) leaves it half smoothed, which is not a result.
  if (solver) {
    const i32 rc = SolveKeepingMatches(pool, solver, confidence, disparity, guide, pixelsPerLevel, mem);
    if (rc != VL_OK) return rc;
  }
  u8* block = static_cast<u8*>(MMemAlloc(mem, 3 * plane));
  if (!block) return VL_NO_MEMORY;
  cv::Mat maskA, maskB, copy;
  ImgOp_MatWrap(&maskA, block, cols, rows, step, CV_8UC1);
  ImgOp_MatWrap(&maskB, block + plane, cols, rows, step, CV_8UC1);
  ImgOp_MatWrap(&copy, block + 2 * plane, cols, rows, step, CV_8UC1);

  u32 lo = 255, hi = 0;
  ImgOp_ImagePercentile(disparity, &lo, &hi, 50);
  const i32 T = static_cast<i32>(lo) + (static_cast<i32>(hi) - static_cast<i32>(lo)) / 3;
  ImgOp_BinarizeBelow(pool, kBands, disparity, &maskA, T);  // far part: T > disparity
  maskA.copyTo(maskB);

  const size_t px = static_cast<size_t>(rows) * cols;
  u8* islands = static_cast<u8*>(MMemAlloc(mem, 9 * px));
  if (islands) {
    u32* labels = reinterpret_cast<u32*>(islands);
    u16* sx = reinterpret_cast<u16*>(islands + 4 * px);
    u16* sy = reinterpret_cast<u16*>(islands + 6 * px);
    u8* flags = islands + 8 * px;
    ClearBand bands[kBands];
    for (i32 k = 0; k < kBands; ++k) {
      const VlRowBand b = VlBand_Rows(rows, kBands, k);
      const size_t o = static_cast<size_t>(b.first) * cols;
      bands[k] = ClearBand{maskB.ptr<u8>(), step, cols, labels + o, sx + o, sy + o, flags + o, b.first, b.end};
    }
    VlBand_Run(pool, ClearTask, bands, kBands);
    MMemFree(mem, islands);
  }

  disparity->copyTo(copy);
  {
    // Bands [3, rows / 8), [rows / 8, 2 rows / 8), ..., [7 rows / 8, rows - 3),
    // each clipped to the rows a 7x7 window fits in.
    MedianBand bands[kBands];
    const i32 lastRow = rows - kMedianRadius;
    for (i32 k = 0; k < kBands; ++k) {
      const VlRowBand b = VlBand_Rows(rows, kBands, k);
      const i32 first = b.first < kMedianRadius ? kMedianRadius : b.first;
      const i32 end = b.end > lastRow ? lastRow : b.end;
      bands[k] = MedianBand{copy.ptr<u8>(), disparity->ptr<u8>(), maskA.ptr<u8>(), maskB.ptr<u8>(), step, cols,
                            first, end};
    }
    VlBand_Run(pool, MedianTask, bands, kBands);
  }
  MMemFree(mem, block);

  u8* med = static_cast<u8*>(MMemAlloc(mem, px));
  if (!med) return VL_NO_MEMORY;
  // A map too small for the 5x5 window keeps its values.
  if (ImgOp_MedianFilter(pool, kBands, disparity->ptr<u8>(), step, med, cols, cols, rows, 5) == 0)
    for (i32 y = 0; y < rows; ++y) std::memcpy(disparity->ptr<u8>(y), med + static_cast<size_t>(y) * cols, cols);
  MMemFree(mem, med);
  return DomainTransform_Filter(pool, disparity, 1, mem, 12.0f, 6.0f);
}
