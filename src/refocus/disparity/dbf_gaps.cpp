#include "refocus/disparity/dbf_gaps.h"

#include <cmath>
#include <cstdlib>

#include "common/vl_bands.h"

namespace {

// Mean luma of the first kDbfGapLumaSamples matched samples from index i
// on in direction dir (+1 or -1), within [0, n); i itself is matched.
f64 SideLuma(const DbfLine& l, i32 i, i32 dir) {
  i32 sum = 0, count = 0;
  for (; i >= 0 && i < l.n && count < kDbfGapLumaSamples; i += dir) {
    if (l.matched[i * l.matchedStep] == 0) continue;
    sum += l.luma[i * l.lumaStep];
    ++count;
  }
  return static_cast<f64>(sum) / count;
}

// The background past the object from side sample i (matched) in
// direction dir: true with its value and brightness when found.
bool Background(const DbfLine& l, i32 i, i32 dir, i32* value, f64* bright) {
  const i32 side = l.matched[i * l.matchedStep];
  for (i32 looked = 0; looked < kDbfGapReach && i >= 0 && i < l.n; ++looked, i += dir) {
    const i32 v = l.matched[i * l.matchedStep];
    if (v == 0 || std::abs(v - side) <= kDbfGapSideTolerance) continue;
    if (v <= side + kDbfGapSideTolerance) return false;  // a nearer object: no background this way
    *value = v;
    *bright = SideLuma(l, i, dir);
    return true;
  }
  return false;
}

// One band of lines: rows [first, end) of the row pass or columns
// [first, end) of the column pass.
struct LinesBand {
  const cv::Mat* luma;
  const cv::Mat* matched;
  cv::Mat* map;
  bool columns;
  i32 first, end;
};

void RunLines(LinesBand* b) {
  const cv::Mat &luma = *b->luma, &matched = *b->matched;
  cv::Mat& map = *b->map;
  const ptrdiff_t ms = static_cast<ptrdiff_t>(matched.step[0]), ls = static_cast<ptrdiff_t>(luma.step[0]),
                  ds = static_cast<ptrdiff_t>(map.step[0]);
  for (i32 i = b->first; i < b->end; ++i) {
    if (b->columns)
      Dbf_RaiseSeenThroughLine(
          DbfLine{matched.ptr<u8>() + i, ms, luma.ptr<u8>() + i, ls, map.ptr<u8>() + i, ds, map.rows});
    else
      Dbf_RaiseSeenThroughLine(DbfLine{matched.ptr<u8>(i), 1, luma.ptr<u8>(i), 1, map.ptr<u8>(i), 1, map.cols});
  }
}

// Lines of one pass in 8 bands: each line writes only its own samples, so
// the bands give the bytes of the lines run in order.
void RunPass(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map, bool columns) {
  const LinesBand proto{luma, matched, map, columns, 0, 0};
  VlBand_RunRows(pool, VlBand_Task<LinesBand, RunLines>, proto, columns ? map->cols : map->rows, 8, false,
                 [](LinesBand& r, VlRowBand b, i32) {
                   r.first = b.first;
                   r.end = b.end;
                 });
}

}  // namespace

void Dbf_RaiseSeenThroughLine(const DbfLine& l) {
  const u8* matched = l.matched;
  const ptrdiff_t ms = l.matchedStep;
  for (i32 x = 0; x < l.n;) {
    if (matched[x * ms] != 0) {
      ++x;
      continue;
    }
    i32 e = x;
    i32 sum = 0;
    for (; e < l.n && matched[e * ms] == 0; ++e) sum += l.luma[e * l.lumaStep];
    const i32 first = x;
    x = e;
    if (first == 0 || e == l.n) continue;  // a run at the line's end has one side only
    if (std::abs(matched[(first - 1) * ms] - matched[e * ms]) > kDbfGapAlike) continue;
    const f64 h = static_cast<f64>(sum) / (e - first);
    const f64 sl = SideLuma(l, first - 1, -1), sr = SideLuma(l, e, 1);
    f64 best = std::fmin(std::fabs(h - sl), std::fabs(h - sr)) - kDbfGapLumaMargin;
    i32 raise = 0;
    i32 v;
    f64 b;
    if (Background(l, first - 1, -1, &v, &b) && std::fabs(h - b) < best) {
      best = std::fabs(h - b);
      raise = v;
    }
    if (Background(l, e, 1, &v, &b) && std::fabs(h - b) < best) raise = v;
    if (raise == 0) continue;
    for (i32 k = first; k < e; ++k) {
      u8& d = l.map[k * l.mapStep];
      if (d < raise) d = static_cast<u8>(raise);
    }
  }
}

i32 Dbf_RaiseSeenThrough(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map) {
  if (!luma || !matched || !map || luma->type() != CV_8UC1 || matched->type() != CV_8UC1 ||
      map->type() != CV_8UC1 || luma->size() != map->size() || matched->size() != map->size())
    return VL_BAD_ARG;
  RunPass(pool, luma, matched, map, false);
  RunPass(pool, luma, matched, map, true);
  return VL_OK;
}

void Dbf_SetGapTargets(const u8* seen, i32 seenStep, u8* map, i32 mapStep, i32* confidence, i32 confStep,
                       i32 cols, i32 weight, i32 rowBegin, i32 rowEnd) {
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    const u8* s = seen + static_cast<ptrdiff_t>(y) * seenStep;
    u8* d = map + static_cast<ptrdiff_t>(y) * mapStep;
    i32* c = confidence + static_cast<ptrdiff_t>(y) * confStep;
    for (i32 x = 0; x < cols; ++x) {
      if (s[x] <= d[x]) continue;
      d[x] = s[x];
      c[x] = weight;
    }
  }
}

void Dbf_MatchedWithGaps(const u8* matched, i32 matchedStep, const u8* seen, i32 seenStep, u8* out, i32 outStep,
                         i32 cols, i32 rowBegin, i32 rowEnd) {
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    const u8* m = matched + static_cast<ptrdiff_t>(y) * matchedStep;
    const u8* s = seen + static_cast<ptrdiff_t>(y) * seenStep;
    u8* o = out + static_cast<ptrdiff_t>(y) * outStep;
    for (i32 x = 0; x < cols; ++x) o[x] = m[x] ? m[x] : s[x];
  }
}
