#include "calib/eprt_model.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calib/eprt_fundamental.h"
#include "calib/eprt_linalg.h"
#include "calib/eprt_rectify_ls.h"
#include "calib/eprt_warp.h"
#include "calib/lk_flow.h"
#include "calib/eprt_status.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

constexpr i32 kPairBytes = EPRT_MAX_PAIRS * static_cast<i32>(sizeof(PointPair));           // 16,000
constexpr i32 kDetectBytes = EPRT_MAX_PAIRS * static_cast<i32>(sizeof(EprtFeaturePoint));  // 28,000
constexpr i32 kGrid = 6;
constexpr i32 kPerCell = 20;

EprtFeatureParams DetectParams(i32 maxCorners) {
  EprtFeatureParams p;
  p.maxCorners = maxCorners;
  p.qualityLevel = 0.004;
  p.minDistance = 15.0;
  p.blockSize = 3;
  p.useHarris = 1;
  p.harrisK = 0.04;
  return p;
}

// Rounds half up by truncation as the filters do; false for values that do
// not fit (NaN included).
bool RoundTrunc(float v, i32* out) {
  const float r = v + 0.5f;
  if (!(r > -1.0e9f && r < 1.0e9f)) return false;
  *out = static_cast<i32>(r);
  return true;
}

constexpr i32 kTrackLevels = 3;

i32 Detect(WorkerPool* pool, MemHandle mem, MMemOwnedList* blocks, const u8* view1, i32 pitch1, i32 h, i32 w,
           EprtFeaturePoint* det, i32* n) {
  *n = 0;
  if (!pool) {
    const EprtFeatureParams prm = DetectParams(1000);
    return Eprt_DetectFeatures(mem, view1, pitch1, h, w, det, n, &prm, nullptr);
  }
  const EprtFeatureParams prm = DetectParams(250);
  const i32 h2 = h / 2, w2 = w / 2;
  // Arenas start on the managers' alignment.
  const size_t S = (static_cast<size_t>(Eprt_DetectorWorkSize(h2, w2, &prm)) + 15) & ~static_cast<size_t>(15);
  u8* block = static_cast<u8*>(blocks->Alloc(4 * S));
  if (!block) return EPRT_NO_MEMORY;
  EprtDetectTask tasks[4];
  const i32 originRow[4] = {0, 0, h2, h2}, originCol[4] = {0, w2, 0, w2};
  const i32 qRows[4] = {h2, h2, h - h2, h - h2}, qCols[4] = {w2, w - w2, w2, w - w2};
  i32 st = EPRT_OK;
  for (i32 q = 0; q < 4; ++q) {
    EprtDetectTask& t = tasks[q];
    t.iQuadrant = q;
    t.hArena = MMemMgrCreate(block + q * S, S);
    t.pu8Origin = view1 + static_cast<ptrdiff_t>(originRow[q]) * pitch1 + originCol[q];
    t.iPitch = pitch1;
    t.iRows = qRows[q];
    t.iCols = qCols[q];
    t.pstOut = det + 250 * q;
    t.iCount = 0;
    t.pstParams = &prm;
    t.iStatus = EPRT_OK;
    if (!t.hArena) st = EPRT_NO_MEMORY;
  }
  // Posted in quadrant order and waited for in that order; a refused post
  // runs here.
  if (st == EPRT_OK) VlBand_Run(pool, Eprt_DetectQuadrantTask, tasks, 4);
  for (i32 q = 0; q < 4; ++q)
    if (tasks[q].hArena) MMemMgrDestroy(tasks[q].hArena);
  blocks->Free(block);
  if (st != EPRT_OK) return st;
  i32 count = 0;
  for (i32 q = 0; q < 4; ++q) {
    if (tasks[q].iStatus != EPRT_OK) return tasks[q].iStatus;
    const f32 ox = (q == 1 || q == 3) ? static_cast<f32>(w2) : 0.0f;
    const f32 oy = (q == 2 || q == 3) ? static_cast<f32>(h2) : 0.0f;
    for (i32 i = 0; i < tasks[q].iCount; ++i) {
      const EprtFeaturePoint src = tasks[q].pstOut[i];
      EprtFeaturePoint& d = det[count++];
      std::memset(&d, 0, sizeof(d));
      d.x = src.x + ox;
      d.y = src.y + oy;
      d.response = src.response;
    }
  }
  *n = count;
  return EPRT_OK;
}

constexpr i32 kBins = 257;  // displacements -128 .. 128

// Levels the tracker builds for an image of `size` and window `win` (its
// pyramid stops before a level no wider or taller than the window).
i32 PyramidLevels(cv::Size size, cv::Size win, i32 maxLevel) {
  for (i32 level = 0; level < maxLevel; ++level) {
    size = cv::Size((size.width + 1) / 2, (size.height + 1) / 2);
    if (size.width <= win.width || size.height <= win.height) return level;
  }
  return maxLevel;
}

// One view's tracking pyramid (with Scharr derivative levels for the first
// view) as headers over memory-library memory laid out in advance: the
// tracker's own construction fills them in place, so that it takes no memory
// of its own.
struct TrackPyramid {
  cv::Mat levels[2 * (kTrackLevels + 1)];  // headers over the caller's block
  i32 count = -1;
  bool derivatives = false;

  // Bytes of the pyramid of an image of `size` (a multiple of 16).
  static size_t Bytes(cv::Size size, cv::Size win, bool withDerivatives) {
    const i32 last = PyramidLevels(size, win, kTrackLevels);
    size_t bytes = 0;
    for (i32 l = 0; l <= last; ++l) {
      const size_t px = static_cast<size_t>(size.height + 2 * win.height) * (size.width + 2 * win.width);
      bytes += (px + 15) & ~static_cast<size_t>(15);
      if (withDerivatives) bytes += 4 * ((px + 3) & ~static_cast<size_t>(3));
      size = cv::Size((size.width + 1) / 2, (size.height + 1) / 2);
    }
    return bytes;
  }

  // Lays the levels out in block (Bytes(size, win, withDerivatives) bytes,
  // 16-byte aligned) as whole matrices, not yet built.
  void Layout(u8* block, cv::Size size, cv::Size win, bool withDerivatives) {
    const i32 step = withDerivatives ? 2 : 1;
    count = PyramidLevels(size, win, kTrackLevels);
    derivatives = withDerivatives;
    cv::Size sz = size;
    for (i32 l = 0; l <= count; ++l) {
      const i32 rows = sz.height + 2 * win.height, cols = sz.width + 2 * win.width;
      const size_t px = static_cast<size_t>(rows) * cols;
      levels[static_cast<size_t>(l * step)] = cv::Mat(rows, cols, CV_8UC1, block);
      block += (px + 15) & ~static_cast<size_t>(15);
      if (derivatives) {
        levels[static_cast<size_t>(l * step + 1)] = cv::Mat(rows, cols, CV_16SC2, block);
        block += 4 * ((px + 3) & ~static_cast<size_t>(3));
      }
      sz = cv::Size((sz.width + 1) / 2, (sz.height + 1) / 2);
    }
  }

  // Lays the levels out in block (Bytes(img.size(), win, withDerivatives)
  // bytes, 16-byte aligned) and builds them.
  i32 Build(WorkerPool* pool, u8* block, const cv::Mat& img, cv::Size win, bool withDerivatives) {
    Layout(block, img.size(), win, withDerivatives);
    const i32 built = LkFlow_BuildPyramidLevels(pool, img, levels, win, count, derivatives, cv::BORDER_REFLECT_101,
                                                cv::BORDER_CONSTANT, true);
    return built == count ? EPRT_OK : EPRT_NO_FIT;
  }
};

// Tracked points: positions and statuses in blocks of the memory library,
// seen by the tracker as matrices it fills in place.
struct TrackOutput {
  cv::Mat next, status;
  static size_t Bytes(i32 n) { return (9 * static_cast<size_t>(n) + 15) & ~static_cast<size_t>(15); }
  // Lays the outputs of n points out in block (Bytes(n) bytes).
  void Make(u8* block, i32 n) {
    next = cv::Mat(n, 1, CV_32FC2, block);
    status = cv::Mat(n, 1, CV_8UC1, block + sizeof(cv::Point2f) * static_cast<size_t>(n));
  }
  const cv::Point2f& Pt(i32 i) const { return next.at<cv::Point2f>(i); }
  u8 St(i32 i) const { return status.at<u8>(i); }
};

// The tracker's settings of both trackings; `win` varies.
i32 Track(WorkerPool* pool, const TrackPyramid& a, const TrackPyramid& b, const cv::Mat& prev, TrackOutput* out,
          cv::Size win) {
  const i32 st = LkFlow_TrackLevels(pool, a.levels, a.count, a.derivatives, b.levels, b.count,
                                    prev.ptr<cv::Point2f>(), prev.rows, out->next.ptr<cv::Point2f>(),
                                    out->status.ptr<u8>(), nullptr, win, kTrackLevels,
                                    cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01), 0,
                                    0.0001);
  return st == VL_NO_MEMORY ? EPRT_NO_MEMORY : st == VL_OK ? EPRT_OK : EPRT_NO_FIT;
}

// Rows [rows.first, rows.end) of view 2 moved by (sx, sy), its edge pixels
// repeated where the move uncovers the view: V(x, y) = v2(clamp(x - sx),
// clamp(y - sy)).
struct ShiftBand {
  VlRowBand rows;
  const u8* src;
  size_t pitch;
  u8* dst;
  i32 w, h, sx, sy;
};

void ShiftRowsTask(ShiftBand* b) {
  const i32 w = b->w;
  const i32 lo = std::min(std::max(b->sx, 0), w), hi = std::min(std::max(w + b->sx, 0), w);
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    const u8* s = b->src + b->pitch * static_cast<size_t>(std::min(std::max(y - b->sy, 0), b->h - 1));
    u8* d = b->dst + static_cast<size_t>(w) * y;
    std::memset(d, s[0], static_cast<size_t>(lo));
    if (hi > lo) std::memcpy(d + lo, s + (lo - b->sx), static_cast<size_t>(hi - lo));
    std::memset(d + hi, s[w - 1], static_cast<size_t>(w - hi));
  }
}

// Tracks the points into view 2; with clustered displacements a second
// tracking from a pre-shifted view 2 keeps the points both trackings agree on.
// out receives the pairs (n entries at most).
i32 TrackPairs(WorkerPool* pool, MMemOwnedList* heap, const cv::Mat& v1, const cv::Mat& v2, const cv::Mat& prevMat,
               TrackedPair* out, i32* count) {
  *count = 0;
  const i32 n = prevMat.rows;
  const cv::Point2f* prev = prevMat.ptr<cv::Point2f>();
  const cv::Size win1(21, 11);
  // View 1's pyramid serves both trackings (the second window is never larger
  // than the first) unless the second window would stop it at another level.
  // One block for the first tracking (both pyramids, both trackings'
  // outputs), one for the second (the shifted view and its pyramids).
  const size_t b1 = TrackPyramid::Bytes(v1.size(), win1, true), b2 = TrackPyramid::Bytes(v2.size(), win1, false);
  u8* first = static_cast<u8*>(heap->Alloc(b1 + b2 + 2 * TrackOutput::Bytes(n)));
  if (!first) return EPRT_NO_MEMORY;
  // Both pyramids in shared batches on the pool.
  TrackPyramid pyr1, pyr2;
  pyr1.Layout(first, v1.size(), win1, true);
  pyr2.Layout(first + b1, v2.size(), win1, false);
  const i32 built = LkFlow_BuildPyramidLevelsPair(pool, v1, pyr1.levels, v2, pyr2.levels, win1, kTrackLevels);
  if (built != pyr1.count || built != pyr2.count) return EPRT_NO_FIT;
  i32 st = EPRT_OK;
  TrackOutput t1, t2;
  t1.Make(first + b1 + b2, n);
  t2.Make(first + b1 + b2 + TrackOutput::Bytes(n), n);
  st = Track(pool, pyr1, pyr2, prevMat, &t1, win1);
  if (st != EPRT_OK) return st;
  auto all = [&]() {
    for (i32 i = 0; i < n; ++i) out[i] = {{prev[i].x, prev[i].y, t1.Pt(i).x, t1.Pt(i).y}, t1.St(i)};
    *count = n;
    return EPRT_OK;
  };
  EprtShiftPlan plan;
  Eprt_PlanShift(prev, t1.next.ptr<cv::Point2f>(), t1.status.ptr<u8>(), n, &plan);
  if (!plan.peaked) return all();

  const cv::Size win2(plan.winWidth, plan.winHeight);
  const bool again1 = PyramidLevels(v1.size(), win2, kTrackLevels) != pyr1.count;
  const size_t vBytes = (static_cast<size_t>(v2.rows) * v2.cols + 15) & ~size_t(15);
  const size_t b1b = again1 ? TrackPyramid::Bytes(v1.size(), win2, true) : 0;
  u8* second = static_cast<u8*>(heap->Alloc(vBytes + b1b + TrackPyramid::Bytes(v2.size(), win2, false)));
  if (!second) return EPRT_NO_MEMORY;
  cv::Mat V(v2.rows, v2.cols, CV_8UC1, second);
  Eprt_ShiftedView(pool, v2, plan.shiftX, plan.shiftY, &V);
  TrackPyramid pyr1b, pyrV;
  const TrackPyramid* firstPyr = &pyr1;
  if (again1) {
    st = pyr1b.Build(pool, second + vBytes, v1, win2, true);
    firstPyr = &pyr1b;
  }
  if (st == EPRT_OK) st = pyrV.Build(pool, second + vBytes + b1b, V, win2, false);
  if (st != EPRT_OK) return st;
  st = Track(pool, *firstPyr, pyrV, prevMat, &t2, win2);
  if (st != EPRT_OK) return st;
  i32 kept = 0;
  for (i32 i = 0; i < n; ++i) {
    const f32 x2 = t2.Pt(i).x - static_cast<f32>(plan.shiftX), y2 = t2.Pt(i).y - static_cast<f32>(plan.shiftY);
    if (std::fabs(x2 - t1.Pt(i).x) < 5.0f && std::fabs(y2 - t1.Pt(i).y) < 5.0f && t1.St(i) && t2.St(i))
      out[kept++] = {{prev[i].x, prev[i].y, t1.Pt(i).x, t1.Pt(i).y}, t1.St(i)};
  }
  if (kept < 20 || n == 0) return all();
  *count = kept;
  return EPRT_OK;
}

// Pairs that plausibly show the same point: vertical offset below twice the
// mean, inside the view, off zero (invalid) pixels of view 1.
}  // namespace

void Eprt_ShiftedView(WorkerPool* pool, const cv::Mat& v2, i32 sx, i32 sy, cv::Mat* V) {
  if (v2.empty() || !V || V->data == nullptr) return;
  ShiftBand proto{};
  proto.src = v2.data;
  proto.pitch = v2.step[0];
  proto.dst = V->data;
  proto.w = v2.cols;
  proto.h = v2.rows;
  proto.sx = sx;
  proto.sy = sy;
  VlBand_RunRows(pool, VlBand_Task<ShiftBand, ShiftRowsTask>, proto, v2.rows, pool ? std::min(8, v2.rows) : 1);
}

i32 Eprt_ThinFeatures(MemHandle mem, EprtFeaturePoint* det, i32* n, i32 w, i32 h) {
  if (!det || !n || *n < 0) return EPRT_BAD_ARG;
  MMemOwnedList blocks(mem);
  EprtFeaturePoint* buf = blocks.Array<EprtFeaturePoint>(2 * static_cast<size_t>(*n));
  if (!buf && *n > 0) return EPRT_NO_MEMORY;
  EprtFeaturePoint* kept = buf;
  EprtFeaturePoint* cell = buf + *n;
  i32 nk = 0;
  for (i32 i = 0; i < *n; ++i) {
    i32 X, Y;
    if (!RoundTrunc(det[i].x, &X) || !RoundTrunc(det[i].y, &Y)) continue;
    if (X >= 10 && X <= w - 10 && Y >= 10 && Y <= h - 10) kept[nk++] = det[i];
  }
  const i32 cw = (w / kGrid) & ~1, ch = (h / kGrid) & ~1;
  i32 out = 0;
  for (i32 gy = 0; gy < kGrid; ++gy) {
    const f32 ylo = static_cast<f32>(gy * ch), yhi = static_cast<f32>(gy == kGrid - 1 ? h : (gy + 1) * ch);
    for (i32 gx = 0; gx < kGrid; ++gx) {
      const f32 xlo = static_cast<f32>(gx * cw), xhi = static_cast<f32>(gx == kGrid - 1 ? w : (gx + 1) * cw);
      i32 nc = 0;
      for (i32 i = 0; i < nk; ++i)
        if (kept[i].x >= xlo && kept[i].x < xhi && kept[i].y >= ylo && kept[i].y < yhi) cell[nc++] = kept[i];
      if (nc > kPerCell) {
        Eprt_SortFeaturesByResponse(cell, static_cast<u32>(nc));
        nc = kPerCell;
      }
      for (i32 i = 0; i < nc; ++i) det[out++] = cell[i];
    }
  }
  *n = out;
  return EPRT_OK;
}

f32 Eprt_VerticalScale(const PointPair* inl, i32 L) {
  // The ratio of vertical distances in the two views over the pairs of
  // inliers 15 to 31 rows apart in view 1.
  f64 sumR = 0.0;
  i32 withPartners = 0;
  for (i32 i = 0; i < L; ++i) {
    f64 sum = 0.0;
    i32 cnt = 0;
    for (i32 j = 0; j < L; ++j) {
      if (j == i) continue;
      const f32 da = std::fabs(inl[j].y1 - inl[i].y1), db = std::fabs(inl[i].y2 - inl[j].y2);
      if (da >= 15.0f && da <= 31.0f && db >= 0.00001f) {
        sum += static_cast<f64>(da) / db;
        ++cnt;
      }
    }
    if (cnt > 0) {
      sumR += sum / cnt;
      ++withPartners;
    }
  }
  // No pair has partners: start from the neutral scale.
  return withPartners > 0 ? static_cast<f32>(std::min(sumR / withPartners, 1.08)) : 1.0f;
}

i32 Eprt_DistanceFilter(const PointPair* pairs, i32 m, i32 maxShift, PointPair* out, i32* count) {
  *count = 0;
  const f32 shift2 = 2.0f * static_cast<f32>(maxShift) * static_cast<f32>(maxShift);
  for (i32 i = 0; i < m; ++i) {
    const f32 dx = pairs[i].x1 - pairs[i].x2, dy = pairs[i].y1 - pairs[i].y2;
    if (dx * dx + dy * dy <= shift2) out[(*count)++] = pairs[i];
  }
  return *count < 9 ? EPRT_NO_FIT : EPRT_OK;
}

void Eprt_PlanShift(const cv::Point2f* prev, const cv::Point2f* next, const u8* status, i32 n, EprtShiftPlan* plan) {
  i32* hx = plan->histX;
  i32* hy = plan->histY;
  std::fill(hx, hx + kBins, 0);
  std::fill(hy, hy + kBins, 0);
  i32 c = 0;
  for (i32 i = 0; i < n; ++i) {
    if (!status[i]) continue;
    const f32 bx = prev[i].x - next[i].x + 128.0f, by = prev[i].y - next[i].y + 128.0f;
    if (!(bx > -1.0f && bx < 257.0f && by > -1.0f && by < 257.0f)) continue;
    ++hx[static_cast<i32>(bx)];
    ++hy[static_cast<i32>(by)];
    ++c;
  }
  plan->counted = c;
  // The first bin holding the largest count.
  auto peak = [](const i32* h, i32* arg, i32* count) {
    *arg = 0;
    *count = h[0];
    for (i32 b = 1; b < kBins; ++b)
      if (h[b] > *count) {
        *count = h[b];
        *arg = b;
      }
  };
  peak(hx, &plan->argX, &plan->peakX);
  peak(hy, &plan->argY, &plan->peakY);
  plan->peaked = c > 0 && static_cast<f32>(plan->peakX) / static_cast<f32>(c) >= 0.04 &&
                 static_cast<f32>(plan->peakY) / static_cast<f32>(c) >= 0.04 && plan->peakX >= 5 && plan->peakY >= 5;
  if (!plan->peaked) return;
  // The spread: the first bins from either end past 5 % of the counts.
  const i32 T = (50 * c + 500) / 1000;
  auto spread = [T](const i32* h) {
    i32 low = 256, high = 0, sum = 0;
    for (i32 b = 0; b <= 256; ++b) {
      sum += h[b];
      if (sum > T) {
        low = b;
        break;
      }
    }
    sum = 0;
    for (i32 b = 256; b >= 0; --b) {
      sum += h[b];
      if (sum > T) {
        high = b;
        break;
      }
    }
    return std::max(std::abs(low - 128), std::abs(high - 128));
  };
  plan->rangeX = spread(hx);
  plan->rangeY = spread(hy);
  plan->shiftX = plan->argX - 128;
  if (std::abs(plan->shiftX) < 5) plan->shiftX = plan->argX >= 128 ? 5 : -5;
  plan->shiftY = plan->argY - 128;
  plan->winWidth = std::min(std::max((plan->rangeX / 4) | 1, 11), 21);
  plan->winHeight = std::min(std::max((plan->rangeY / 4) | 1, 9), 11);
}

i32 Eprt_FilterPairs(const TrackedPair* pairs, i32 n, const u8* view1, i32 pitch1, i32 w, i32 h, PointPair* out,
                     i32* m) {
  *m = 0;
  if (n <= 0) return EPRT_NO_FIT;
  f64 sum = 0.0;
  i32 cnt = 0;
  for (i32 i = 0; i < n; ++i)
    if (pairs[i].status) {
      sum += std::fabs(pairs[i].p.y1 - pairs[i].p.y2);
      ++cnt;
    }
  if (cnt == 0) return EPRT_NO_FIT;
  const f64 a = sum / cnt;
  for (i32 i = 0; i < n; ++i) {
    const TrackedPair& t = pairs[i];
    if (!t.status) continue;
    i32 bx, by, ax, ay;
    if (!RoundTrunc(t.p.x2, &bx) || !RoundTrunc(t.p.y2, &by) || !RoundTrunc(t.p.x1, &ax) || !RoundTrunc(t.p.y1, &ay))
      continue;
    if (bx < 0 || bx >= w || by < 0 || by >= h) continue;
    if (!(std::fabs(t.p.y1 - t.p.y2) < 2.0 * a)) continue;
    if (view1[static_cast<ptrdiff_t>(by) * pitch1 + bx] == 0) continue;
    bool zero = false;
    for (i32 y = std::max(ay - 2, 0); y <= std::min(ay + 2, h - 1) && !zero; ++y)
      for (i32 x = std::max(ax - 2, 0); x <= std::min(ax + 2, w - 1); ++x)
        if (view1[static_cast<ptrdiff_t>(y) * pitch1 + x] == 0) {
          zero = true;
          break;
        }
    if (zero) continue;
    out[(*m)++] = t.p;
  }
  return EPRT_OK;
}

namespace {

void Normalise(const FMat& G, f64 H[9]) {
  const f64 d = static_cast<f64>(G(2, 2));
  for (i32 i = 0; i < 9; ++i) H[i] = static_cast<f64>(G.data[i]) / d;
}

bool FiniteH(const f64 H[9]) {
  for (i32 i = 0; i < 9; ++i)
    if (!std::isfinite(H[i])) return false;
  return true;
}

constexpr i32 kScaleCandidates = 10;

// One six-parameter fit with view 2's points scaled by sigma about the centre
// after removing the vertical offset.
struct FitJob {
  f32 sigma = 1.0f;
  const PointPair* inl = nullptr;  // L pairs
  i32 L = 0;
  PointPair* buf = nullptr;  // L pairs
  i32 w = 0, h = 0, focal = 0;
  f32 off = 0.0f, cx = 0.0f, cy = 0.0f;
  FMat g1, g2;
  f32 rms = 0.0f;
  i32 status = EPRT_OK;
  bool done = false;
};

void RunFitJob(FitJob* j) {
  const PointPair* inl = j->inl;
  const i32 L = j->L;
  for (i32 i = 0; i < L; ++i) {
    j->buf[i] = inl[i];
    j->buf[i].x2 = j->sigma * (inl[i].x2 - j->cx) + j->cx;
    j->buf[i].y2 = j->sigma * (inl[i].y2 - j->off - j->cy) + j->cy;
  }
  f32 before = 0.0f;
  const i32 r = Eprt_RectifyLeastSquares(j->buf, L, j->w, j->h, false, &j->g1, &j->g2, &before, &j->rms,
                                         static_cast<f32>(j->focal));
  j->status = r == EPRT_BAD_ARG ? EPRT_NO_FIT : r;
  j->done = true;
}

void RunFitJobPtr(void* rec) { RunFitJob(*static_cast<FitJob**>(rec)); }

// One search of the vertical scale from sigma0 (Eprt_SearchScale) over the
// ten candidates of jobs, whose pair buffers lie in buf (one slot, or one
// per candidate with a pool). The search visits sigma0, then sigma0 + 0.01
// and on up while the residual does not grow, or, when that first step is
// worse, sigma0 - 0.01 and on down: six fits at most, on candidates known in
// advance. With a pool the candidates that may be needed next are fitted
// together; the decisions are the sequential ones, so the result does not
// depend on the pool.
i32 SearchFrom(WorkerPool* pool, f32 sigma0, const FitJob& proto, PointPair* buf, FitJob* jobs, i32* best) {
  const size_t L = static_cast<size_t>(proto.L);
  for (i32 j = 0; j < kScaleCandidates; ++j) {
    jobs[j] = proto;
    jobs[j].buf = buf + (pool ? j : 0) * L;
  }
  jobs[0].sigma = sigma0;
  for (i32 j = 1; j <= 5; ++j) jobs[j].sigma = jobs[j - 1].sigma + 0.01f;          // up: 1 .. 5
  jobs[6].sigma = sigma0 + (-0.01f);
  for (i32 j = 7; j < kScaleCandidates; ++j) jobs[j].sigma = jobs[j - 1].sigma + (-0.01f);  // down: 6 .. 9
  // Fits the candidate, and with a pool the group it belongs to.
  auto get = [&](i32 j) -> FitJob& {
    if (!jobs[j].done) {
      if (!pool) {
        RunFitJob(&jobs[j]);
      } else {
        static const i32 kGroups[3][4] = {{0, 1, 6, 7}, {2, 3, 4, 5}, {8, 9, -1, -1}};
        const i32 g = (j == 0 || j == 1 || j == 6 || j == 7) ? 0 : (j >= 2 && j <= 5) ? 1 : 2;
        FitJob* list[4];
        i32 n = 0;
        for (i32 q : kGroups[g])
          if (q >= 0 && !jobs[q].done) list[n++] = &jobs[q];
        VlBand_Run(pool, RunFitJobPtr, list, n);
      }
    }
    return jobs[j];
  };
  return Eprt_SearchScale(
      [&](i32 j, f32* rms) {
        const FitJob& c = get(j);
        *rms = c.rms;
        return c.status;
      },
      best);
}

// H1 and H2 of a scale candidate: the fit's transforms, view 2's applied
// after the removal of the offset and the scaling about the centre.
void ComposeCandidate(const FitJob& j, f64 H1[9], f64 H2[9]) {
  Normalise(j.g1, H1);
  f64 G2[9];
  Normalise(j.g2, G2);
  const f32 s = j.sigma;
  const f64 S[9] = {s, 0, static_cast<f32>((1.0f - s) * j.cx), 0, s, static_cast<f32>((1.0f - s) * j.cy), 0, 0, 1};
  const f64 Toff[9] = {1, 0, 0, 0, 1, -static_cast<f64>(j.off), 0, 0, 1};
  f64 ST[9];
  for (i32 r = 0; r < 3; ++r)
    for (i32 c = 0; c < 3; ++c) ST[3 * r + c] = S[3 * r] * Toff[c] + S[3 * r + 1] * Toff[3 + c] + S[3 * r + 2] * Toff[6 + c];
  for (i32 r = 0; r < 3; ++r)
    for (i32 c = 0; c < 3; ++c)
      H2[3 * r + c] = G2[3 * r] * ST[c] + G2[3 * r + 1] * ST[3 + c] + G2[3 * r + 2] * ST[6 + c];
}

// The row residual of a candidate on the inliers it was fitted to, with its
// transforms in H1 and H2; infinite for a fit that has none.
f32 CandidateResidual(const FitJob& j, f32* work, f64 H1[9], f64 H2[9]) {
  if (j.status != EPRT_OK || j.g1.Empty() || j.g2.Empty()) return INFINITY;
  ComposeCandidate(j, H1, H2);
  return Eprt_RowResidual(j.inl, j.L, H1, H2, work);
}

// Six-parameter fit over a search of the vertical scale between the views.
i32 FitUncalibrated(WorkerPool* pool, const PointPair* inl, i32 nInl, i32 w, i32 h, i32 focal, f64 H1[9],
                    f64 H2[9]) {
  const size_t L = static_cast<size_t>(nInl);
  const f32 sigma0 = Eprt_VerticalScale(inl, nInl);
  f64 sumOff = 0.0;
  for (i32 i = 0; i < nInl; ++i) sumOff += static_cast<f64>(inl[i].y2) - inl[i].y1;
  const f32 off = static_cast<f32>(0.5 * sumOff / static_cast<f64>(L));
  const f32 cx = static_cast<f32>(w / 2), cy = static_cast<f32>(h / 2);

  FitJob proto;
  proto.inl = inl;
  proto.L = nInl;
  proto.w = w;
  proto.h = h;
  proto.focal = focal;
  proto.off = off;
  proto.cx = cx;
  proto.cy = cy;
  const i32 slots = pool ? kScaleCandidates : 1;
  MMemOwnedList heap(0);
  PointPair* buf = heap.Array<PointPair>(L * slots);
  if (!buf) return EPRT_NO_MEMORY;
  FitJob jobs[2 * kScaleCandidates];  // the search from sigma0, then the one from the neutral scale
  f32* dy = heap.Array<f32>(L);
  if (!dy) return EPRT_NO_MEMORY;
  i32 best = 0;
  i32 st = SearchFrom(pool, sigma0, proto, buf, jobs, &best);
  if (st != EPRT_OK) return st;
  const FitJob* chosen = &jobs[best];
  f32 residual = CandidateResidual(*chosen, dy, H1, H2);
  // The start scale is the mean ratio of vertical distances between pairs
  // 15 to 31 rows apart; a roll between the views adds the pairs' horizontal
  // distance times its sine to the second view's vertical distances, and
  // the mean of the ratios then grows well above the true scale (1.08, its
  // bound, for the aloe pair turned by 1.5 degrees, where the five steps of
  // the search end at 1.04 with rows 2 to 5 pixels apart). A search whose
  // best fit does not rectify its pairs is run once more from the neutral
  // scale, and the fit whose rows agree better is kept.
  if (!Eprt_FitRectifies(residual) && sigma0 != 1.0f) {
    i32 again = 0;
    st = SearchFrom(pool, 1.0f, proto, buf, jobs + kScaleCandidates, &again);
    if (st != EPRT_OK) return st;
    f64 K1[9], K2[9];
    const f32 r2 = CandidateResidual(jobs[kScaleCandidates + again], dy, K1, K2);
    if (r2 < residual) {
      chosen = &jobs[kScaleCandidates + again];
      residual = r2;
      std::memcpy(H1, K1, sizeof(K1));
      std::memcpy(H2, K2, sizeof(K2));
    }
  }
  if (!Eprt_FitAcceptable(chosen->rms) || chosen->g1.Empty() || chosen->g2.Empty()) return EPRT_NO_FIT;
  return Eprt_FitRectifies(residual) ? EPRT_OK : EPRT_POOR_FIT;
}

// The answer to a fit that does not rectify the pair: the views stay as
// they are (identity homographies) and no rectified pairs are reported.
i32 PoorFit(f64 H1[9], f64 H2[9], i32* rectPairCount) {
  for (i32 i = 0; i < 9; ++i) H1[i] = H2[i] = i % 4 == 0 ? 1.0 : 0.0;
  *rectPairCount = 0;
  return EPRT_POOR_FIT;
}

inline f32 ResponseOf(const EprtFeaturePoint& p) { return p.response; }

u32 Median3(const EprtFeaturePoint* a, u32 i, u32 j, u32 k) {
  const f32 x = ResponseOf(a[i]), y = ResponseOf(a[j]), z = ResponseOf(a[k]);
  if (x < y) return y < z ? j : (x < z ? k : i);
  return y > z ? j : (x > z ? k : i);
}

}  // namespace

void Eprt_SortFeaturesByResponse(EprtFeaturePoint* a, u32 n) {
  if (n < 2) return;
  struct Span {
    u32 lo, hi;  // [lo, hi)
  };
  Span stack[64];
  i32 sp = 0;
  stack[sp++] = {0, n};
  while (sp > 0) {
    Span r = stack[--sp];
    while (r.hi - r.lo >= 7) {
      const u32 len = r.hi - r.lo;
      u32 lo = r.lo, mid = r.lo + len / 2, hi = r.hi - 1;
      if (len >= 40) {
        const u32 d = len / 8;
        lo = Median3(a, lo, lo + d, lo + 2 * d);
        mid = Median3(a, mid - d, mid, mid + d);
        hi = Median3(a, hi - 2 * d, hi - d, hi);
      }
      const f32 pivot = ResponseOf(a[Median3(a, lo, mid, hi)]);
      // Larger responses to the front, equal ones gathered in the middle.
      u32 gt = r.lo, i = r.lo, lt = r.hi;
      while (i < lt) {
        const f32 v = ResponseOf(a[i]);
        if (v > pivot) {
          std::swap(a[gt++], a[i++]);
        } else if (v < pivot) {
          std::swap(a[i], a[--lt]);
        } else {
          ++i;
        }
      }
      const Span left{r.lo, gt}, right{lt, r.hi};
      if (left.hi - left.lo > right.hi - right.lo) {
        stack[sp++] = left;
        r = right;
      } else {
        stack[sp++] = right;
        r = left;
      }
    }
    for (u32 i = r.lo + 1; i < r.hi; ++i) {
      const EprtFeaturePoint v = a[i];
      u32 j = i;
      for (; j > r.lo && ResponseOf(a[j - 1]) < v.response; --j) a[j] = a[j - 1];
      a[j] = v;
    }
  }
}

void Eprt_DetectQuadrantTask(void* arg) {
  EprtDetectTask* t = static_cast<EprtDetectTask*>(arg);
  t->iCount = 0;
  t->iStatus = Eprt_DetectFeatures(t->hArena, t->pu8Origin, t->iPitch, t->iRows, t->iCols, t->pstOut, &t->iCount,
                                   t->pstParams, nullptr);
}

i32 Eprt_WorkSize(i32 rows, i32 cols) {
  const EprtFeatureParams prm = DetectParams(250);
  const i64 D = Eprt_DetectorWorkSize(rows / 2 + 1, cols / 2 + 1, &prm);
  const i64 E = std::max<i64>(kDetectBytes + 4 * D, 2 * kDetectBytes) + 2 * kPairBytes;
  const i64 M = std::max(rows, cols);
  const i64 F = Eprt_WarpWorkSize(cols, rows) +
                2 * ((M + rows) * (M + cols) + (M / 2 + rows / 2) * (M / 2 + cols / 2));
  return static_cast<i32>(std::min<i64>(std::max(E, F), INT32_MAX));
}

i32 Eprt_EstimateModel(WorkerPool* pool, MemHandle mem, const u8* view1, i32 pitch1, const u8* view2, i32 pitch2,
                       i32 rows, i32 cols, i32 maxShift, i32 focal, i32 calibrated, f64 H1[9], f64 H2[9],
                       i32* minDisparity, i32* maxDisparity, PointPair* rectPairs, i32* rectPairCount, f32* corners,
                       i32* cornerCount, MemHandle trackMem) {
  if (!view1 || !view2 || rows < 1 || cols < 1 || pitch1 < cols || pitch2 < cols || !H1 || !H2 || !minDisparity ||
      !maxDisparity || !rectPairs || !rectPairCount)
    return EPRT_BAD_ARG;
  const i32 h = rows, w = cols;
  FMat F1(3, 3), F2(3, 3);
  if (F1.Empty() || F2.Empty()) return EPRT_NO_MEMORY;
  MMemOwnedList blocks(mem);
  PointPair* P1 = static_cast<PointPair*>(blocks.Alloc(kPairBytes));
  PointPair* P2 = P1 ? static_cast<PointPair*>(blocks.Alloc(kPairBytes)) : nullptr;
  EprtFeaturePoint* det = P2 ? static_cast<EprtFeaturePoint*>(blocks.Alloc(kDetectBytes)) : nullptr;
  if (!det) return EPRT_NO_MEMORY;

  i32 n = 0;
  i32 st = Detect(pool, mem, &blocks, view1, pitch1, h, w, det, &n);
  if (st != EPRT_OK) return st;
  if (corners) {
    i32 nc = 0;
    for (i32 i = 0; i < n; ++i)
      if (det[i].response > 1000.0f) {
        corners[2 * nc] = det[i].x;
        corners[2 * nc + 1] = det[i].y;
        ++nc;
      }
    if (cornerCount) *cornerCount = nc;
  }
  if (n == 0) return EPRT_NO_FIT;
  st = Eprt_ThinFeatures(mem, det, &n, w, h);
  if (st != EPRT_OK) return st;

  // The tracking's point lists, pyramids and shifted view come from
  // trackMem, as one set of blocks for the run.
  MMemOwnedList heap(trackMem);
  cv::Point2f* prevPts = heap.Array<cv::Point2f>(static_cast<size_t>(n));
  TrackedPair* tracked = heap.Array<TrackedPair>(static_cast<size_t>(n));
  if (!prevPts || !tracked) return EPRT_NO_MEMORY;
  for (i32 i = 0; i < n; ++i) prevPts[i] = cv::Point2f(det[i].x, det[i].y);
  const cv::Mat prev(n, 1, CV_32FC2, prevPts);
  const cv::Mat v1(h, w, CV_8UC1, const_cast<u8*>(view1), static_cast<size_t>(pitch1));
  const cv::Mat v2(h, w, CV_8UC1, const_cast<u8*>(view2), static_cast<size_t>(pitch2));
  i32 nt = 0;
  st = TrackPairs(pool, &heap, v1, v2, prev, tracked, &nt);
  if (st != EPRT_OK) return st;

  i32 m = 0;
  st = Eprt_FilterPairs(tracked, nt, view1, pitch1, w, h, P1, &m);
  if (st != EPRT_OK) return st;
  heap.ReleaseAll();
  blocks.Free(det);
  std::memcpy(P2, P1, sizeof(PointPair) * m);

  // Pairs within the displacement bound.
  PointPair* Q = static_cast<PointPair*>(blocks.Alloc(sizeof(PointPair) * m));
  if (!Q) return EPRT_NO_MEMORY;
  i32 nq = 0;
  st = Eprt_DistanceFilter(P1, m, maxShift, Q, &nq);
  if (st != EPRT_OK) return st;

  // Epipolar inliers, sampled on normalised coordinates.
  const f32 s = 1.0f / std::sqrt(static_cast<f32>(w) * static_cast<f32>(h));
  const f32 cx = 0.5f * static_cast<f32>(w), cy = 0.5f * static_cast<f32>(h);
  for (i32 i = 0; i < nq; ++i)
    P1[i] = {(Q[i].x1 - cx) * s, (Q[i].y1 - cy) * s, (Q[i].x2 - cx) * s, (Q[i].y2 - cy) * s};
  i32* inliers = heap.Array<i32>(static_cast<size_t>(std::max(nq, 1)));
  if (!inliers) return EPRT_NO_MEMORY;
  i32 L = 0;
  FMat F;
  f32 maxDist = 0.0f;
  st = Eprt_FundamentalRansac(pool, P1, nq, 300, inliers, &L, &F, &maxDist, 1.5f * s);
  if (st != EPRT_OK) return st;
  if (L <= 0) return EPRT_NO_FIT;
  PointPair* inl = heap.Array<PointPair>(static_cast<size_t>(L));
  if (!inl) return EPRT_NO_MEMORY;
  for (i32 k = 0; k < L; ++k) inl[k] = P1[k] = Q[inliers[k]];
  heap.Free(inliers);
  blocks.Free(Q);

  if (calibrated) {
    FMat G1, G2;
    f32 before = 0.0f, after = 0.0f;
    st = Eprt_RectifyLeastSquares(inl, L, w, h, true, &G1, &G2, &before, &after, static_cast<f32>(focal));
    if (st == EPRT_BAD_ARG) return EPRT_NO_FIT;
    if (st != EPRT_OK) return st;
    if (!Eprt_FitAcceptable(after)) return EPRT_NO_FIT;
    Normalise(G1, H1);
    Normalise(G2, H2);
    f32* dy = blocks.Array<f32>(static_cast<size_t>(L));
    if (!dy) return EPRT_NO_MEMORY;
    const f32 residual = Eprt_RowResidual(inl, L, H1, H2, dy);
    blocks.Free(dy);
    if (!Eprt_FitRectifies(residual)) return PoorFit(H1, H2, rectPairCount);
  } else {
    st = FitUncalibrated(pool, inl, L, w, h, focal, H1, H2);
    if (st == EPRT_POOR_FIT) return PoorFit(H1, H2, rectPairCount);
    if (st != EPRT_OK) return st;
  }
  if (!FiniteH(H1) || !FiniteH(H2)) return EPRT_NO_FIT;

  // Validation: the pairs that agree with the rectification give the
  // rectified pairs and the disparity range.
  for (i32 i = 0; i < 9; ++i) {
    F1.data[i] = static_cast<f32>(H1[i]);
    F2.data[i] = static_cast<f32>(H2[i]);
  }
  const f32 maxShiftSq = static_cast<f32>(maxShift) * static_cast<f32>(maxShift);
  i32 k = 0;
  for (i32 i = 0; i < m; ++i) {
    f32 ax, ay, bx, by;
    Eprt_MapPointHomography(F1, &ax, &ay, P2[i].x1, P2[i].y1);
    Eprt_MapPointHomography(F2, &bx, &by, P2[i].x2, P2[i].y2);
    const f32 dx = ax - bx, dy = ay - by;
    if (std::fabs(dy) <= 1.5f && dx * dx + dy * dy <= maxShiftSq) P1[k++] = P2[i];
  }
  for (i32 i = 0; i < k; ++i) {
    f32 ax, ay, bx, by;
    Eprt_MapPointHomography(F1, &ax, &ay, P1[i].x1, P1[i].y1);
    Eprt_MapPointHomography(F2, &bx, &by, P1[i].x2, P1[i].y2);
    rectPairs[i] = {ax, ay, bx, by};
  }
  st = Eprt_DisparityRange(rectPairs, k, minDisparity, maxDisparity);
  if (st != EPRT_OK) return st;
  *rectPairCount = k;

  if (corners && cornerCount) {
    for (i32 i = 0; i < *cornerCount; ++i) {
      f32 x, y;
      Eprt_MapPointHomography(F1, &x, &y, corners[2 * i], corners[2 * i + 1]);
      corners[2 * i] = x;
      corners[2 * i + 1] = y;
    }
  }
  return EPRT_OK;
}
