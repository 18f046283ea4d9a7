/*
 * Turns three 8-bit planes into 16-bit blur weights through a gain table, in a capped, a
 * gain-split and a combined form, and separately tests a mask for enough bright spots. A builder
 * fills one WeightBand with its planes and hands it to Render_RunBands together with the matching
 * task. A task writes only the rows of its own range, so bands share nothing but their inputs.
 * ShineSpots_Check stands apart: it loops on the calling thread and changes its mask.
 */
#include "refocus/render/shine_weight.h"

#include <algorithm>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_tables.h"

namespace {

enum WeightKind { kCapped, kGain, kGainCapped };

// Proto value-initialises this record, so planes that a builder does not set stay null and its
// task must not touch them.
struct WeightBand {
  VlRowBand rows;
  const cv::Mat* pA;
  const cv::Mat* pB;
  const cv::Mat* pS;
  cv::Mat* pW;
  cv::Mat* pGain;
  const cv::Mat* pWide;
  cv::Mat* pThr;
  i32 iCap;
  i32 iKind;
};

// The product needs 64 bits once n passes 8421504. For n = 1000 the cap is 2147483647 / 255000 =
// 8421, and 8421 * 255 * 1000 still fits an i32.
i32 Cap(i32 n) {
  const i64 d = static_cast<i64>(n) * 255;
  if (d == 0) return 0;
  return static_cast<i32>(2147483647LL / d);
}

void ShineWeight_BuildRows(const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W, cv::Mat* thr, i32 cap,
                           i32 first, i32 end) {
  const i32 cols = W->cols;
  for (i32 y = first; y < end; ++y) {
    const u8* pa = Render_Row(a, y);
    const u8* pb = Render_Row(b, y);
    const u8* ps = Render_Row(s, y);
    i16* pw = Render_Row<i16>(W, y);
    u8* pt = Render_Row(thr, y);
    for (i32 x = 0; x < cols; ++x) {
      // The mask holds the row index within 0..127 for any byte, so 200 reads row 72.
      const i32 g = ShineGainTable[pa[x] & 127][pb[x]];
      const i32 w = std::min(g * (127 - ps[x]), cap);
      pw[x] = static_cast<i16>(w);
      // The test sees the capped weight: a product of 400 under a cap of 200 is stored as 200 and
      // marked 0.
      pt[x] = static_cast<u8>(w > 255 ? 255 : 0);
    }
  }
}

void ShineWeight_BuildTask(WeightBand* t) {
  ShineWeight_BuildRows(t->pA, t->pB, t->pS, t->pW, t->pThr, t->iCap, t->rows.first, t->rows.end);
}

void ShineWeight_BuildGainTask(WeightBand* t) {
  const i32 cols = t->pW->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* pa = Render_Row(t->pA, y);
    const u8* pb = Render_Row(t->pB, y);
    const u8* ps = Render_Row(t->pS, y);
    i16* pw = Render_Row<i16>(t->pW, y);
    u8* pg = Render_Row(t->pGain, y);
    for (i32 x = 0; x < cols; ++x) {
      const i32 g = ShineGainTable[pa[x] & 127][pb[x]];
      const i32 d = 127 - ps[x];
      const i32 p = g * d;
      // The quotient reduces to 128 / g, so g = 4 and d = 100 give p = 400, W = 32 and gain 4. The
      // bound also rules out a zero divisor.
      if (p >= 256) {
        pw[x] = static_cast<i16>((d * 128) / p);
        pg[x] = static_cast<u8>(g);
      } else {
        pw[x] = static_cast<i16>(d);
        pg[x] = 1;
      }
    }
  }
}

void ShineWeight_BuildGainCappedTask(WeightBand* t) {
  const i32 cols = t->pW->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* pa = Render_Row(t->pA, y);
    const u8* pb = Render_Row(t->pB, y);
    const u8* ps = Render_Row(t->pS, y);
    const u8* wide = Render_Row(t->pWide, y);
    i16* pw = Render_Row<i16>(t->pW, y);
    u8* pg = Render_Row(t->pGain, y);
    u8* pt = Render_Row(t->pThr, y);
    for (i32 x = 0; x < cols; ++x) {
      const i32 g = ShineGainTable[pa[x] & 127][pb[x]];
      const i32 d = 127 - ps[x];
      const i32 p = g * d;
      i32 w;
      // A non-zero wide pixel keeps its full product whatever its size. The fallback stores p,
      // where ShineWeight_BuildGainTask stores d.
      if (wide[x] == 0 && p >= 256) {
        w = (d * 128) / p;
        pg[x] = static_cast<u8>(g);
      } else {
        w = p;
        pg[x] = 1;
      }
      w = std::min(w, t->iCap);
      pw[x] = static_cast<i16>(w);
      // Outside wide pixels w is either 128 / g or a product below 256, so 255 can appear here
      // just at wide pixels.
      pt[x] = static_cast<u8>(w >= 256 ? 255 : 0);
    }
  }
}

WeightBand Proto(const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W) {
  WeightBand p{};
  p.pA = a;
  p.pB = b;
  p.pS = s;
  p.pW = W;
  return p;
}

}  // namespace

void ShineWeight_Build(WorkerPool* pool, const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W,
                       cv::Mat* threshold, i32 n) {
  WeightBand p = Proto(a, b, s, W);
  p.pThr = threshold;
  p.iCap = Cap(n);
  Render_RunBands<WeightBand, ShineWeight_BuildTask>(pool, 8, W->rows, p);
}

void ShineWeight_BuildGain(WorkerPool* pool, const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W,
                           cv::Mat* gain) {
  WeightBand p = Proto(a, b, s, W);
  p.pGain = gain;
  Render_RunBands<WeightBand, ShineWeight_BuildGainTask>(pool, 8, W->rows, p);
}

void ShineWeight_BuildGainCapped(WorkerPool* pool, const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W,
                                 cv::Mat* gain, const cv::Mat* wide, cv::Mat* threshold, i32 n) {
  WeightBand p = Proto(a, b, s, W);
  p.pGain = gain;
  p.pWide = wide;
  p.pThr = threshold;
  p.iCap = Cap(n);
  Render_RunBands<WeightBand, ShineWeight_BuildGainCappedTask>(pool, 8, W->rows, p);
}

i32 ShineSpots_Check(cv::Mat* mask, i32 minPixels, i32 minRegions, i32* pixels, i32* regions) {
  const i32 rows = mask->rows, cols = mask->cols;
  i32 px = 0;
  for (i32 y = 0; y < rows; ++y) {
    const u8* m = mask->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) px += m[x] != 0;
  }
  const i32 entries = 2 * std::max(rows, cols);
  FloodSegment* stack = static_cast<FloodSegment*>(MMemAlloc(0, sizeof(FloodSegment) * static_cast<size_t>(entries)));
  // Without the stack the pixel count is still reported, and the result can be 1 just for a
  // negative minRegions.
  if (!stack) {
    *pixels = px;
    *regions = 0;
    return (px > minPixels && 0 > minRegions) ? 1 : 0;
  }
  i32 n = 0;
  for (i32 y = 0; y < rows; ++y) {
    u8* m = mask->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) {
      // Pixels taken by an earlier fill carry 128, so this test also stops a region from being
      // counted twice.
      if (m[x] != 255) continue;
      FloodRegion reg{};
      ImgOp_FloodFillLabel(mask->data, cols, rows, static_cast<i32>(mask->step), FloodPoint{x, y}, 128, &reg, stack,
                           entries, 4);
      // A 3x3 spot has 9 pixels and is left out; 10 pixels are enough.
      if (reg.count > 9) ++n;
    }
  }
  MMemFree(0, stack);
  *pixels = px;
  *regions = n;
  return (px > minPixels && n > minRegions) ? 1 : 0;
}
