// Prior-guided refinement and final adjustment of the prior-guided level.
#include "refocus/stereo/prior_refine.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/stereo/prior_prepare.h"

namespace {

// Corrects a matched disparity map in place with the help of the prior planes. Refinement derives
// a hole mask from the prior and two percentile levels from the map, then runs the reject pass and
// after it the snap pass over the whole working grid or a scaled rectangle overlap. Adjustment
// takes fresh levels from the map it is given and flattens it, pulls outliers to the prior, or
// leaves it alone. The map is in sixteenths of a pixel, and a value below 16 * iDispMin counts as
// invalid throughout. Working pixels reach map elements through MapRow and MapCol or the same
// index function, and several can share one element.
constexpr u32 kNoLevel = 0xFFFFFFFFu;  // percentile outputs left unwritten

bool IsPlaneU8(const cv::Mat& m, i32 rows, i32 cols) {
  return m.data != nullptr && m.type() == CV_8UC1 && m.rows == rows && m.cols == cols;
}

// Several working rows can share a map row: with a factor of 1/4, rows 2 to 5 all map to row 1,
// since 2 / 4 + 0.5 = 1.0 and 5 / 4 + 0.5 = 1.75.
i32 MapRow(const CensusStereoPriorPass& p, i32 y) { return CensusStereo_PriorMapIndex(y, p.iRowMul, p.iRowDiv, p.Hs); }
i32 MapCol(const CensusStereoPriorPass& p, i32 x) { return CensusStereo_PriorMapIndex(x, p.iColMul, p.iColDiv, p.Ws); }

// Runs a pass body over its range: one call without a pool, four row bands
// with one. A band border that falls inside the rows of one map row moves
// down to the first working row of the next map row, so every map element
// is updated by one band only, in working-row order.
void RunPass(WorkerPool* pool, void (*body)(void*), const CensusStereoPriorPass& pass) {
  if (pass.first >= pass.end || pass.colFirst >= pass.colEnd) return;
  if (pool == nullptr) {
    CensusStereoPriorPass one = pass;
    body(&one);
    return;
  }
  CensusStereoPriorPass bands[4];
  i32 start = pass.first;
  for (i32 k = 0; k < 4; ++k) {
    i32 stop = pass.end;
    if (k < 3) {
      stop = pass.first + VlBand_Rows(pass.end - pass.first, 4, k).end;
      // An earlier border may already have moved past this one; the band is then empty and its row
      // loop does nothing. Eight rows at a factor of 1/4 with nominal stops 2, 4 and 6 give the
      // bands [0, 2), [2, 6), [6, 6) and [6, 8).
      if (stop < start) stop = start;
      while (stop > pass.first && stop < pass.end && MapRow(pass, stop) == MapRow(pass, stop - 1)) ++stop;
    }
    bands[k] = pass;
    bands[k].first = start;
    bands[k].end = stop;
    start = stop;
  }
  VlBand_Run(pool, body, bands, 4);
}

// Fills a pass record, with the range clipped to the working grid.
bool MakePass(CensusStereoPriorPass* p, i32 Hs, i32 Ws, i32 first, i32 end, i32 colFirst, i32 colEnd,
              const u8* luma, i32 lumaPitch, const u8* guard, i32 guardPitch, const cv::Mat& P2, const cv::Mat& P5,
              const cv::Mat& mask, DisparityMapS16* disp, i32 dispPitch, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
              i32 iColMul, i32 iDispMin) {
  const i32 H = P2.rows, W = P2.cols;
  // The working grid takes its size from P2, and P5 and the mask must match it exactly, because
  // the row functions index all three with the same y and x and check no bounds.
  if (luma == nullptr || guard == nullptr || disp == nullptr || Hs < 1 || Ws < 1 || !IsPlaneU8(P2, H, W) ||
      !IsPlaneU8(P5, H, W) || !IsPlaneU8(mask, H, W))
    return false;
  p->Hs = Hs;
  p->Ws = Ws;
  // Clipping can leave an empty or inverted range, which RunPass turns into no work.
  p->first = first < 0 ? 0 : first;
  p->end = end > H ? H : end;
  p->colFirst = colFirst < 0 ? 0 : colFirst;
  p->colEnd = colEnd > W ? W : colEnd;
  p->luma = luma;
  p->lumaPitch = lumaPitch;
  p->guard = guard;
  p->guardPitch = guardPitch;
  p->P2 = P2.data;
  p->P2Pitch = static_cast<i32>(P2.step[0]);
  p->P5 = P5.data;
  p->P5Pitch = static_cast<i32>(P5.step[0]);
  p->mask = mask.data;
  p->maskPitch = static_cast<i32>(mask.step[0]);
  p->disp = disp;
  p->dispPitch = dispPitch;
  // The confidence and level fields get neutral values here; each pass sets the ones it uses after
  // this call, since setting them earlier would be undone.
  p->conf = nullptr;
  p->confPitch = 0;
  p->iRowDiv = iRowDiv;
  p->iRowMul = iRowMul;
  p->iColDiv = iColDiv;
  p->iColMul = iColMul;
  p->iDispMin = iDispMin;
  p->lo = 0;
  p->hi = 0;
  return true;
}

// Level map of the disparity map (rel(d) mod 256 at valid pixels, else 0),
// with the sum and count of the stored levels.
void BuildLevelMap(const DisparityMapS16* disp, i32 dispPitch, i32 Hs, i32 Ws, i32 iDispMin, u8* level, i64* sum,
                   i64* count) {
  const i32 m = iDispMin * 16;
  i64 s = 0, c = 0;
  for (i32 y = 0; y < Hs; ++y) {
    const DisparityMapS16* row = disp + static_cast<ptrdiff_t>(y) * dispPitch;
    u8* out = level + static_cast<size_t>(y) * Ws;
    for (i32 x = 0; x < Ws; ++x) {
      const i32 d = row[x];
      if (d >= m) {
        // The level counts whole pixels above iDispMin: with iDispMin = 2, d = 165 gives 10 - 2 =
        // 8. Only the low byte is kept, so a level of 256 is stored as 0.
        const u8 l = static_cast<u8>(((d >> 4) - iDispMin) & 255);
        out[x] = l;
        s += l;
        ++c;
      } else {
        // An invalid element stores the same byte as a valid one at iDispMin. Only sum and count
        // keep the two apart, so a mean must come from them and not from the image.
        out[x] = 0;
      }
    }
  }
  *sum = s;
  *count = c;
}

// Percentile pair of an 8-bit image; false when the kernel could not run.
bool Percentiles(const cv::Mat& image, u32* lo, u32* hi) {
  *lo = kNoLevel;
  *hi = kNoLevel;
  // The outputs are preset so that a level the kernel does not write stays recognisable: as a u32
  // it is larger than any 8-bit level.
  return ImgOp_HistPercentileTaken(&image, lo, hi, 100);
}

}  // namespace

void CensusStereo_PriorRegionMask(const CensusStereoRefineRecord* record, cv::Mat* region) {
  // Without rectangles the region stays as the caller filled it. RefineImpl passes it zeroed, so
  // the snap pass then changes nothing.
  if (record == nullptr || record->piRects == nullptr || record->iCount <= 0) return;
  if (region == nullptr || region->data == nullptr || region->type() != CV_8UC1) return;
  const i32 H = region->rows, W = region->cols;
  // A quarter of the side, rounded: 9 gives 2.75 and so 2, 10 gives 3.0 and so 3.
  auto e = [](i32 v) { return static_cast<i32>(std::trunc(0.25 * static_cast<f64>(v) + 0.5)); };
  for (i32 k = 0; k < record->iCount; ++k) {
    const i32* rc = record->piRects + 4 * k;
    i32 l = rc[0], t = rc[1], r = rc[2], b = rc[3];
    // Both sizes are taken before the switch moves any side; computed later, they would grow with
    // the rectangle.
    const i32 w = r - l, h = b - t;
    const i32 o = record->piOrient != nullptr ? record->piOrient[k] : 0;
    // Each orientation extends the rectangle by its full size in one direction (1 down, 2 right, 3
    // left, 4 up) and by a quarter on the two sides across it. Orientation 1 turns (40, 40, 80,
    // 80) into l = 30, t = 40, r = 90, b = 120 on a large enough grid. Any other value keeps the
    // rectangle as given.
    switch (o) {
      case 1:
        l = std::max(l - e(w), 0);
        r = std::min(r + e(w), W - 1);
        b = std::min(b + h, H - 1);
        break;
      case 2:
        r = std::min(r + w, W - 1);
        t = std::max(t - e(h), 0);
        b = std::min(b + e(h), H - 1);
        break;
      case 3:
        l = std::max(l - w, 0);
        t = std::max(t - e(h), 0);
        b = std::min(b + e(h), H - 1);
        break;
      case 4:
        l = std::max(l - e(w), 0);
        r = std::min(r + e(w), W - 1);
        t = std::max(t - h, 0);
        break;
      default:
        break;
    }
    // Every side is clipped to the grid, not only the widened ones.
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, W - 1);
    b = std::min(b, H - 1);
    // A rectangle wholly outside the grid is inverted after clipping. It must be skipped, as r - l
    // + 1 could turn negative and become a huge size_t in the memset.
    if (t > b || l > r) continue;
    for (i32 y = t; y <= b; ++y) std::memset(region->ptr<u8>(y) + l, 255, static_cast<size_t>(r - l + 1));
  }
}

namespace {

// Working-grid span [first, end) of a rectangle span lo..hi of an n0-long
// axis scaled onto an n-long axis with (n - 1) / (n0 - 1), 32-bit integers.
// An axis of one element stands for the whole working axis.
void ScaleSpan(i32 lo, i32 hi, i32 n0, i32 n, i32* first, i32* end) {
  // The input span includes hi, the output excludes its end, hence the + 1. With n0 = 401 and n =
  // 101, the span 40..80 becomes [10, 21). The products are formed in 64 bits so that large
  // coordinates do not overflow.
  i64 a, b;
  if (n0 > 1) {
    a = static_cast<i64>(lo) * (n - 1) / (n0 - 1);
    b = static_cast<i64>(hi) * (n - 1) / (n0 - 1) + 1;
  } else {
    // With no scale to divide by, a span that contains index 0 gives the whole axis and any other
    // span gives an empty one.
    a = lo > 0 ? n : 0;
    b = hi < 0 ? 0 : n;
  }
  if (a < 0) a = 0;
  if (b > n) b = n;
  // Rectangles that do not overlap arrive with hi < lo and leave as an empty span, never a
  // negative one.
  if (b < a) b = a;
  *first = static_cast<i32>(a);
  *end = static_cast<i32>(b);
}

// The region of interest limits only the pixels the two passes visit; the levels lo and hi come
// from the whole map in both cases. Each error return lies before the first write to disp or conf,
// so a failed call leaves both unchanged.
i32 RefineImpl(WorkerPool* pool, MemHandle mem, i32 H, i32 W, i32 Hs, i32 Ws, const u8* luma, i32 lumaPitch,
               DisparityMapS16* disp, i32 dispPitch, u16* conf, i32 confPitch, const u8* guard, i32 guardPitch,
               const cv::Mat& P2, const cv::Mat& P5, i32 iDispMin, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
               i32 iColMul, const CensusStereoRefineRecord* record, bool roi, i32 first, i32 end, i32 colFirst,
               i32 colEnd) {
  if (luma == nullptr || disp == nullptr || conf == nullptr || guard == nullptr || H < 1 || W < 1 || Hs < 1 ||
      Ws < 1 || !IsPlaneU8(P2, H, W) || !IsPlaneU8(P5, H, W))
    return VL_BAD_ARG;
  const size_t n = static_cast<size_t>(H) * static_cast<size_t>(W);
  const size_t ns = static_cast<size_t>(Hs) * static_cast<size_t>(Ws);
  u8* block = static_cast<u8*>(MMemAlloc(0, 2 * n + ns));
  if (block == nullptr) return VL_NO_MEMORY;
  // Hole and region must start at zero because their makers may return without writing, and the
  // region maker only ever sets 255. The level plane behind them needs no clearing, as
  // BuildLevelMap writes each of its bytes.
  MMemSet(block, 0, 2 * n);
  cv::Mat hole(H, W, CV_8UC1, block);
  cv::Mat region(H, W, CV_8UC1, block + n);
  cv::Mat level(Hs, Ws, CV_8UC1, block + 2 * n);

  // A hole mask that cannot be made stays zero: the reject pass then does nothing.
  (void)CensusStereo_PriorHoleMask(pool, mem, H, W, P2, &hole);

  i64 sum = 0, count = 0;
  // The levels are taken before the passes run, so both passes work with percentiles of the map as
  // it was matched, not of one with rejected elements.
  BuildLevelMap(disp, dispPitch, Hs, Ws, iDispMin, level.data, &sum, &count);
  u32 lo = 0, hi = 0;
  if (!Percentiles(level, &lo, &hi)) {
    MMemFree(0, block);
    return VL_NO_MEMORY;
  }

  if (!roi) {
    first = 0;
    end = H;
    colFirst = 0;
    colEnd = W;
  }
  // Rejection comes first: an element it invalidates falls below 16 * iDispMin, and the snap pass
  // then skips it instead of moving it to the upper level.
  CensusStereo_PriorRejectPass(pool, Hs, Ws, first, end, colFirst, colEnd, luma, lumaPitch, guard, guardPitch, P2,
                               P5, hole, disp, dispPitch, conf, confPitch, iRowDiv, iRowMul, iColDiv, iColMul,
                               iDispMin, static_cast<i32>(hi));
  CensusStereo_PriorRegionMask(record, &region);
  CensusStereo_PriorSnapPass(pool, Hs, Ws, first, end, colFirst, colEnd, luma, lumaPitch, guard, guardPitch, P2,
                             P5, region, disp, dispPitch, iRowDiv, iRowMul, iColDiv, iColMul, iDispMin,
                             static_cast<i32>(lo), static_cast<i32>(hi));
  MMemFree(0, block);
  return VL_OK;
}

// Final adjustment; roi measures the coverage against `expected` pixels
// instead of H x W.
i32 AdjustImpl(f64 K, f64 offset, i32 Hs, i32 Ws, i32 H, i32 W, DisparityMapS16* disp, i32 dispPitch,
               const cv::Mat& P2, const cv::Mat& P5, i32 iDispMin, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
               i32 iColMul, bool roi, f32 expected) {
  if (disp == nullptr || H < 1 || W < 1 || Hs < 1 || Ws < 1 || !IsPlaneU8(P2, H, W) || !IsPlaneU8(P5, H, W))
    return VL_BAD_ARG;
  const i32 m = iDispMin * 16;
  const size_t ns = static_cast<size_t>(Hs) * static_cast<size_t>(Ws);
  u8* levelData = static_cast<u8*>(MMemAlloc(0, ns));
  if (levelData == nullptr) return VL_NO_MEMORY;
  const cv::Mat level(Hs, Ws, CV_8UC1, levelData);
  i64 sum = 0, count = 0;
  BuildLevelMap(disp, dispPitch, Hs, Ws, iDispMin, levelData, &sum, &count);
  u32 lo = 0, hi = 0;
  const bool levelsOk = Percentiles(level, &lo, &hi);
  MMemFree(0, levelData);
  if (!levelsOk) return VL_NO_MEMORY;
  // This return also protects the division by count below.
  if (count == 0) return VL_OK;  // no valid value to change
  const f32 muD = static_cast<f32>(sum) / static_cast<f32>(count);

  i64 nA = 0, sumA = 0;
  for (i32 y = 0; y < H; ++y) {
    const u8* p = P2.ptr<u8>(y);
    for (i32 x = 0; x < W; ++x) {
      if (p[x] != 0) {
        ++nA;
        sumA += p[x];
      }
    }
  }
  u32 aLo = 0, aHi = 0;
  if (!Percentiles(P2, &aLo, &aHi)) return VL_NO_MEMORY;
  if (nA == 0) return VL_OK;  // coverage 0
  const f32 muA = static_cast<f32>(sumA) / static_cast<f32>(nA);

  // Inverts the prior's rule disparity = K / v + offset, giving the prior value that a map level
  // stands for. With K = 1000, offset = 2 and iDispMin = 0, level 12 gives 1000 / 10 = 100. The
  // lower bound keeps the divisor positive when a disparity lies at or below the offset.
  auto z = [&](f32 x) {
    const f64 dd = static_cast<f64>(static_cast<f32>(iDispMin) + x) - offset;
    return K / std::max(dd, 1.1754943508222875e-38);
  };
  // For a positive K a larger disparity means a smaller value, so the low level is the minuend and
  // the spread is not negative when lo <= hi.
  const f64 spreadD = (z(static_cast<f32>(lo)) - z(static_cast<f32>(hi))) / z(muD);
  // The levels are unsigned, so they are converted before the subtraction to keep a negative
  // difference from wrapping.
  const f32 spreadA = static_cast<f32>(static_cast<i32>(aHi) - static_cast<i32>(aLo)) / muA;
  f32 coverage;
  if (!roi) {
    coverage = static_cast<f32>(nA) / static_cast<f32>(static_cast<i64>(H) * W);
  } else {
    // An expected area of zero gives no coverage to judge, so the map stays as it is and the
    // division is avoided.
    if (expected == 0.0f) return VL_OK;
    coverage = static_cast<f32>(nA) / expected;
  }
  const f64 cov = coverage;

  // A prior with little relative spread is treated as one flat surface. aLo = 80, aHi = 90 and muA
  // = 85 give a spread of 0.118, which passes. Coverage above 0.85 is then enough alone; between
  // 0.6 and 0.85 the map's own spread must be small too. An unwritten aHi fails the first test.
  if (aHi <= 99 && spreadA < 0.15 && (cov > 0.85 || (spreadD < 0.15 && cov > 0.6))) {
    // The mean level is rounded to a whole pixel before scaling: muD = 8.6 with iDispMin = 2 gives
    // (9 + 2) * 16 = 176. Invalid elements are not filled.
    const i32 flat = (static_cast<i32>(std::trunc(static_cast<f64>(muD) + 0.5)) + iDispMin) * 16;
    for (i32 y = 0; y < Hs; ++y) {
      DisparityMapS16* row = disp + static_cast<ptrdiff_t>(y) * dispPitch;
      for (i32 x = 0; x < Ws; ++x)
        if (row[x] >= m) row[x] = static_cast<DisparityMapS16>(flat);
    }
    return VL_OK;
  }
  if (cov > 0.85 && aHi <= 99 && spreadA >= 0.15) {
    for (i32 y = 0; y < H; ++y) {
      const i32 mr = CensusStereo_PriorMapIndex(y, iRowMul, iRowDiv, Hs);
      DisparityMapS16* row = disp + static_cast<ptrdiff_t>(mr) * dispPitch;
      const u8* p2 = P2.ptr<u8>(y);
      const u8* p5 = P5.ptr<u8>(y);
      for (i32 x = 0; x < W; ++x) {
        const u8 v = p2[x];
        if (v == 0 || p5[x] != 0) continue;
        // This is a reference into the map, so when several working pixels share an element, a
        // later one is compared with what an earlier one wrote. The result depends on the raster
        // order.
        DisparityMapS16& d = row[CensusStereo_PriorMapIndex(x, iColMul, iColDiv, Ws)];
        if (d < m) continue;
        const f64 p = K / static_cast<f64>(v) + offset;
        // With K = 1000, offset = 2 and v = 50 the prior disparity is 22. An element at 25 differs
        // by exactly 3 and stays; one at 26 is replaced by 22 * 16 = 352. The negated form also
        // skips a NaN.
        if (!(std::fabs(static_cast<f64>(d >> 4) - p) > 3.0)) continue;
        // A prior disparity whose 1/16 value leaves the 16-bit map is not written.
        const f64 snapped = std::trunc(p + 0.5) * 16.0;
        // A prior disparity of 2048 gives 32768, one more than the map type holds.
        if (!(snapped >= -32768.0 && snapped <= 32767.0)) continue;
        d = static_cast<DisparityMapS16>(static_cast<i32>(snapped));
      }
    }
  }
  return VL_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Passes

void CensusStereo_PriorRejectRows(void* pass) {
  const CensusStereoPriorPass& p = *static_cast<const CensusStereoPriorPass*>(pass);
  const i32 m = p.iDispMin * 16;
  // Eight whole pixels below the smallest valid disparity, so each later d < m test sees the
  // element as invalid.
  const DisparityMapS16 rejected = static_cast<DisparityMapS16>(m - 128);
  for (i32 y = p.first; y < p.end; ++y) {
    const i32 mr = MapRow(p, y);
    DisparityMapS16* drow = p.disp + static_cast<ptrdiff_t>(mr) * p.dispPitch;
    u16* crow = p.conf + static_cast<ptrdiff_t>(mr) * p.confPitch;
    const u8* grow = p.guard + static_cast<ptrdiff_t>(mr) * p.guardPitch;
    const u8* luma = p.luma + static_cast<ptrdiff_t>(y) * p.lumaPitch;
    const u8* p2 = p.P2 + static_cast<ptrdiff_t>(y) * p.P2Pitch;
    const u8* p5 = p.P5 + static_cast<ptrdiff_t>(y) * p.P5Pitch;
    const u8* hole = p.mask + static_cast<ptrdiff_t>(y) * p.maskPitch;
    for (i32 x = p.colFirst; x < p.colEnd; ++x) {
      if (p2[x] != 0 || p5[x] != 0 || hole[x] == 0) continue;
      const i32 s = luma[x];
      // Luma decides the outcome: below 61 nothing happens, 61 to 100 halves the confidence, and
      // above 100 the disparity is rejected.
      if (s < 61) continue;
      const i32 mc = MapCol(p, x);
      const i32 d = drow[mc];
      // Only a valid element with a guard value of at most 9 and a level at or above hi is
      // touched. Once rejected, an element fails the first test for the remaining working pixels
      // that share it.
      if (d < m || grow[mc] > 9 || (d >> 4) - p.iDispMin < p.hi) continue;
      // The halving repeats for each working pixel that maps to the element: three of them take
      // 800 to 100. This read and write is why one map row must not be split between bands.
      if (s <= 100)
        crow[mc] = static_cast<u16>(crow[mc] >> 1);
      else
        drow[mc] = rejected;
    }
  }
}

void CensusStereo_PriorSnapRows(void* pass) {
  const CensusStereoPriorPass& p = *static_cast<const CensusStereoPriorPass*>(pass);
  const i32 m = p.iDispMin * 16;
  // Levels from the midpoint up are set to hi, whether they lie below or above it. With lo = 4 and
  // hi = 9 the midpoint is 6.5: level 7 becomes 9, level 6 stays. With iDispMin = 2 the stored
  // value is (9 + 2) * 16 = 176.
  const f32 mid = static_cast<f32>(p.lo + p.hi) * 0.5f;
  const DisparityMapS16 snapped = static_cast<DisparityMapS16>((p.hi + p.iDispMin) * 16);
  for (i32 y = p.first; y < p.end; ++y) {
    const i32 mr = MapRow(p, y);
    DisparityMapS16* drow = p.disp + static_cast<ptrdiff_t>(mr) * p.dispPitch;
    const u8* grow = p.guard + static_cast<ptrdiff_t>(mr) * p.guardPitch;
    const u8* luma = p.luma + static_cast<ptrdiff_t>(y) * p.lumaPitch;
    const u8* p2 = p.P2 + static_cast<ptrdiff_t>(y) * p.P2Pitch;
    const u8* p5 = p.P5 + static_cast<ptrdiff_t>(y) * p.P5Pitch;
    const u8* region = p.mask + static_cast<ptrdiff_t>(y) * p.maskPitch;
    for (i32 x = p.colFirst; x < p.colEnd; ++x) {
      if (p2[x] != 0 || p5[x] != 0 || region[x] == 0 || luma[x] != 255) continue;
      const i32 mc = MapCol(p, x);
      const i32 d = drow[mc];
      if (d < m || grow[mc] > 9) continue;
      if (static_cast<f32>((d >> 4) - p.iDispMin) >= mid) drow[mc] = snapped;
    }
  }
}

void CensusStereo_PriorRejectPass(WorkerPool* pool, i32 Hs, i32 Ws, i32 first, i32 end, i32 colFirst, i32 colEnd,
                                  const u8* luma, i32 lumaPitch, const u8* guard, i32 guardPitch,
                                  const cv::Mat& P2, const cv::Mat& P5, const cv::Mat& hole, DisparityMapS16* disp,
                                  i32 dispPitch, u16* conf, i32 confPitch, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
                                  i32 iColMul, i32 iDispMin, i32 hi) {
  CensusStereoPriorPass p;
  // MakePass does not see conf, so it is checked here. The pass returns nothing: with an unusable
  // argument it leaves the map and the confidence as they were.
  if (conf == nullptr || !MakePass(&p, Hs, Ws, first, end, colFirst, colEnd, luma, lumaPitch, guard, guardPitch,
                                   P2, P5, hole, disp, dispPitch, iRowDiv, iRowMul, iColDiv, iColMul, iDispMin))
    return;
  p.conf = conf;
  p.confPitch = confPitch;
  p.hi = hi;
  RunPass(pool, CensusStereo_PriorRejectRows, p);
}

void CensusStereo_PriorSnapPass(WorkerPool* pool, i32 Hs, i32 Ws, i32 first, i32 end, i32 colFirst, i32 colEnd,
                                const u8* luma, i32 lumaPitch, const u8* guard, i32 guardPitch, const cv::Mat& P2,
                                const cv::Mat& P5, const cv::Mat& region, DisparityMapS16* disp, i32 dispPitch,
                                i32 iRowDiv, i32 iRowMul, i32 iColDiv, i32 iColMul, i32 iDispMin, i32 lo, i32 hi) {
  // The record has no defined content until MakePass returns true, so it must not be used after a
  // false.
  CensusStereoPriorPass p;
  if (!MakePass(&p, Hs, Ws, first, end, colFirst, colEnd, luma, lumaPitch, guard, guardPitch, P2, P5, region, disp,
                dispPitch, iRowDiv, iRowMul, iColDiv, iColMul, iDispMin))
    return;
  p.lo = lo;
  p.hi = hi;
  RunPass(pool, CensusStereo_PriorSnapRows, p);
}

// ---------------------------------------------------------------------------
// Hole mask

i32 CensusStereo_PriorHoleMask(WorkerPool* pool, MemHandle mem, i32 rows, i32 cols, const cv::Mat& prior,
                               cv::Mat* hole) {
  // The hole mask must have the exact size, but the prior may be larger; only its top left rows x
  // cols part is sampled.
  if (hole == nullptr || !IsPlaneU8(*hole, rows, cols) || prior.type() != CV_8UC1 || prior.rows < rows ||
      prior.cols < cols)
    return VL_BAD_ARG;
  const i32 Rq = rows / 4, Cq = cols / 4;
  if (Rq < 1 || Cq < 1) return VL_OK;  // no quarter grid: nothing sampled, nothing marked
  const size_t nq = static_cast<size_t>(Rq) * static_cast<size_t>(Cq);
  // Three quarter planes and the label image.
  u8* block = static_cast<u8*>(MMemAlloc(0, 7 * nq));
  if (block == nullptr) return VL_NO_MEMORY;
  // The labels take the first 4 * nq bytes, which keeps the i32 data aligned; the byte planes fill
  // the remaining three parts.
  i32* labels = reinterpret_cast<i32*>(block);
  cv::Mat q0(Rq, Cq, CV_8UC1, block + 4 * nq);
  cv::Mat q1(Rq, Cq, CV_8UC1, block + 5 * nq);
  cv::Mat q2(Rq, Cq, CV_8UC1, block + 6 * nq);
  // The status starts as a failure, so each jump to done reports it without setting it. The two
  // pointers are declared here because a goto may not skip an initialisation in its own scope; the
  // inner block below keeps its variables out of that scope for the same reason.
  i32 status = VL_NO_MEMORY;
  u16* stack = nullptr;
  u32* counts = nullptr;

  // 1-3: samples of the prior, dilated twice; G = 255 far from every sample.
  for (i32 i = 0; i < Rq; ++i) {
    const u8* src = prior.ptr<u8>(4 * i);
    u8* d = q0.ptr<u8>(i);
    // Sample j reads column 4j. For cols = 10 there are two samples, at columns 0 and 4, and the
    // index stays inside the row.
    for (i32 j = 0; j < Cq; ++j) d[j] = src[4 * j] != 0 ? 255 : 0;
  }
  if (ImgOp_Dilate(pool, 8, &q0, &q1) != VL_OK || ImgOp_Dilate(pool, 8, &q1, &q2) != VL_OK) goto done;
  // q0 has served as dilation input and is reused for the inverted image that the labelling reads.
  for (size_t k = 0; k < nq; ++k) q0.data[k] = q2.data[k] == 0 ? 255 : 0;

  {
    // 4: 4-connected regions of equal G, labelled 1, 2, ... in raster order.
    stack = static_cast<u16*>(MMemAlloc(mem, 4 * nq));
    // The 4 * nq bytes hold nq pairs of u16 coordinates. That is enough because a pixel is
    // labelled before it is pushed and so enters the stack at most once.
    if (stack == nullptr) goto done;
    std::memset(labels, 0, 4 * nq);
    const u8* G = q0.data;
    i32 next = 0;
    for (i32 i = 0; i < Rq; ++i) {
      for (i32 j = 0; j < Cq; ++j) {
        if (labels[static_cast<size_t>(i) * Cq + j] != 0) continue;
        const i32 label = ++next;
        labels[static_cast<size_t>(i) * Cq + j] = label;
        size_t top = 0;
        // The column is pushed before the row, so the row is popped first; both push sites must
        // keep this order.
        stack[top++] = static_cast<u16>(j);
        stack[top++] = static_cast<u16>(i);
        while (top > 0) {
          const i32 cy = stack[--top];
          const i32 cx = stack[--top];
          const i32 g = G[static_cast<size_t>(cy) * Cq + cx];
          const i32 ny[4] = {cy + 1, cy - 1, cy, cy};  // below, above, right, left
          const i32 nx[4] = {cx, cx, cx + 1, cx - 1};
          for (i32 k = 0; k < 4; ++k) {
            if (ny[k] < 0 || ny[k] >= Rq || nx[k] < 0 || nx[k] >= Cq) continue;
            const size_t at = static_cast<size_t>(ny[k]) * Cq + nx[k];
            // G holds only 0 and 255, so this threshold amounts to a test for equality.
            if (labels[at] != 0 || std::abs(G[at] - g) >= 8) continue;
            labels[at] = label;
            stack[top++] = static_cast<u16>(nx[k]);
            stack[top++] = static_cast<u16>(ny[k]);
          }
        }
      }
    }

    // 5-6: pixel count per label; a label is selected when its count
    // exceeds 3 % of the quarter grid.
    counts = static_cast<u32*>(MMemAlloc(mem, 4 * (static_cast<size_t>(next) + 1)));
    // There is one entry more than there are labels, because labels start at 1 and index the array
    // directly.
    if (counts == nullptr) goto done;
    std::memset(counts, 0, 4 * (static_cast<size_t>(next) + 1));
    for (size_t k = 0; k < nq; ++k) ++counts[labels[k]];
    const f64 minCount = 0.03 * static_cast<f64>(Rq) * static_cast<f64>(Cq);
    // The counts are overwritten by 0 or 1 flags. On a 100 x 100 quarter grid the limit is 300
    // pixels, so a region of 300 is dropped and one of 301 is kept.
    for (i32 l = 0; l <= next; ++l) counts[l] = static_cast<f64>(counts[l]) > minCount ? 1 : 0;
    // No pixel still has label 0 here. Large regions near the prior can be selected as well, which
    // is why the next step also asks for G != 0.
    counts[0] = 0;

    // 7: selected regions far from the prior, dilated twice, back to full size.
    for (size_t k = 0; k < nq; ++k) q1.data[k] = (counts[labels[k]] != 0 && G[k] != 0) ? 255 : 0;
  }
  if (ImgOp_Dilate(pool, 8, &q1, &q2) != VL_OK || ImgOp_Dilate(pool, 8, &q2, &q1) != VL_OK) goto done;
  // The hole already has this size and type, so the resize writes into its existing memory, which
  // RefineImpl relies on as its header wraps a shared block. Nearest-neighbour sampling keeps the
  // mask at 0 and 255.
  cv::resize(q1, *hole, hole->size(), 0.0, 0.0, cv::INTER_NEAREST);
  status = VL_OK;

done:
  MMemFree(mem, counts);
  MMemFree(mem, stack);
  MMemFree(0, block);
  return status;
}

// ---------------------------------------------------------------------------
// Refinement and adjustment

i32 CensusStereo_PriorRefine(WorkerPool* pool, MemHandle mem, i32 H, i32 W, i32 Hs, i32 Ws, i32 H0, i32 W0,
                             const u8* luma, i32 lumaPitch, DisparityMapS16* disp, i32 dispPitch, u16* conf,
                             i32 confPitch, const u8* guard, i32 guardPitch, const cv::Mat& P2, const cv::Mat& P5,
                             i32 iDispMin, i32 N, i32 iRowDiv, i32 iRowMul, i32 iColDiv, i32 iColMul,
                             const CensusStereoRefineRecord* record) {
  (void)H0;
  (void)W0;
  (void)N;
  return RefineImpl(pool, mem, H, W, Hs, Ws, luma, lumaPitch, disp, dispPitch, conf, confPitch, guard, guardPitch,
                    P2, P5, iDispMin, iRowDiv, iRowMul, iColDiv, iColMul, record, false, 0, H, 0, W);
}

void CensusStereo_PriorRoiRange(const i32* rects, i32 H, i32 W, i32 H0, i32 W0, i32* first, i32* end,
                                i32* colFirst, i32* colEnd) {
  // rects holds two rectangles as left, top, right, bottom, and the range is their overlap. (40,
  // 40, 80, 80) and (60, 20, 100, 70) give columns 60..80 and rows 40..70; scaled from 401 to 101
  // on both axes that is columns [15, 21) and rows [10, 18).
  const i32 l = std::max(rects[0], rects[4]);
  const i32 t = std::max(rects[1], rects[5]);
  const i32 r = std::min(rects[2], rects[6]);
  const i32 b = std::min(rects[3], rects[7]);
  ScaleSpan(t, b, H0, H, first, end);
  ScaleSpan(l, r, W0, W, colFirst, colEnd);
}

i32 CensusStereo_PriorRefineRoi(WorkerPool* pool, MemHandle mem, i32 H, i32 W, i32 Hs, i32 Ws, i32 H0, i32 W0,
                                const i32* rects, const u8* luma, i32 lumaPitch, DisparityMapS16* disp,
                                i32 dispPitch, u16* conf, i32 confPitch, const u8* guard, i32 guardPitch,
                                const cv::Mat& P2, const cv::Mat& P5, i32 iDispMin, i32 N, i32 iRowDiv,
                                i32 iRowMul, i32 iColDiv, i32 iColMul, const CensusStereoRefineRecord* record) {
  (void)N;
  // The range helper reads all eight values without a check, so null is turned away here.
  if (rects == nullptr) return VL_BAD_ARG;
  i32 first = 0, end = 0, colFirst = 0, colEnd = 0;
  CensusStereo_PriorRoiRange(rects, H, W, H0, W0, &first, &end, &colFirst, &colEnd);
  return RefineImpl(pool, mem, H, W, Hs, Ws, luma, lumaPitch, disp, dispPitch, conf, confPitch, guard, guardPitch,
                    P2, P5, iDispMin, iRowDiv, iRowMul, iColDiv, iColMul, record, true, first, end, colFirst,
                    colEnd);
}

i32 CensusStereo_PriorAdjust(f64 K, f64 offset, i32 Hs, i32 Ws, i32 H, i32 W, i32 H0, i32 W0,
                             DisparityMapS16* disp, i32 dispPitch, const cv::Mat& P2, const cv::Mat& P5,
                             i32 iDispMin, i32 iRowDiv, i32 iRowMul, i32 iColDiv, i32 iColMul) {
  (void)H0;
  (void)W0;
  return AdjustImpl(K, offset, Hs, Ws, H, W, disp, dispPitch, P2, P5, iDispMin, iRowDiv, iRowMul, iColDiv, iColMul,
                    false, 0.0f);
}

i32 CensusStereo_PriorAdjustRoi(f64 K, f64 offset, i32 Hs, i32 Ws, i32 H, i32 W, i32 H0, i32 W0,
                                DisparityMapS16* disp, i32 dispPitch, const cv::Mat& P2, const cv::Mat& P5,
                                const i32* rects, i32 iDispMin, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
                                i32 iColMul) {
  if (rects == nullptr) return VL_BAD_ARG;
  f32 expected = 0.0f;  // a first image without rows or columns gives no expected area
  if (H0 >= 1 && W0 >= 1) {
    // The expected pixel count is the mean area of the two rectangles, not of their overlap,
    // scaled to the working grid. Two areas of 40 x 40 with H = W = 100 and H0 = W0 = 400 give
    // 1600 / 16 = 100 pixels.
    const f32 area1 = static_cast<f32>(rects[2] - rects[0]) * static_cast<f32>(rects[3] - rects[1]);
    const i32 area2 = (rects[6] - rects[4]) * (rects[7] - rects[5]);
    const f64 areaMean = (static_cast<f64>(area1 + static_cast<f32>(area2))) * 0.5;
    const f32 e = static_cast<f32>(H) / static_cast<f32>(H0) * static_cast<f32>(W) / static_cast<f32>(W0) *
                      static_cast<f32>(std::trunc(areaMean)) +
                  0.5f;
    expected = std::trunc(e);
  }
  // Only the coverage test uses the rectangles; the adjustment itself still runs over the whole
  // map.
  return AdjustImpl(K, offset, Hs, Ws, H, W, disp, dispPitch, P2, P5, iDispMin, iRowDiv, iRowMul, iColDiv, iColMul,
                    true, expected);
}
