/*
 * Refines the disparity map in place, one face after another. Ddrf_Refine and Ddrf_Refine2 both
 * enter RefineFaces, which takes a padded view of the map, lets Ddrf_CheckRegion veto it, and
 * builds scratch planes from it: a closed copy, a copy cleared of small layer fragments and a mask
 * of labelled differences. The colour pass uses these to change the map, then the filter runs over
 * the padded view. Views share the map's pixels, so overlapping faces see earlier results.
 */
#include "refocus/disparity/ddrf_step.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/disparity/domain_transform.h"
#include "refocus/disparity/layer_regions.h"
#include "refocus/disparity/yuv_color_score.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/kernels/imgop_mask.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"

namespace {

constexpr i32 kBands = 8;

// Owns the segment ring that the flood fills work in. Allocation may fail, so users test ring
// first; copying is deleted because two destructors would free one block.
struct Queue {
  FloodSegment* ring = nullptr;
  i32 size = 0;
  explicit Queue(i32 w, i32 h) : size(2 * std::max(w, h)) {
    ring = static_cast<FloodSegment*>(MMemAlloc(0, sizeof(FloodSegment) * static_cast<size_t>(size)));
  }
  ~Queue() { MMemFree(0, ring); }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
};

// Closing by the 9x9 disc: n dilations then n erosions. false when a
// kernel's block is missing.
bool Close(WorkerPool* pool, const cv::Mat& src, cv::Mat* out, i32 n) {
  cv::Mat a = src.clone(), b(src.size(), CV_8UC1);
  for (i32 k = 0; k < n; ++k) {
    if (ImgOp_Dilate(pool, kBands, &a, &b) != VL_OK) return false;
    std::swap(a, b);
  }
  for (i32 k = 0; k < n; ++k) {
    if (ImgOp_Erode(pool, kBands, &a, &b) != VL_OK) return false;
    std::swap(a, b);
  }
  *out = a;
  return true;
}

template <bool kTwin>
void RefineFaces(const RefocusDispState* s, cv::Mat* D8, const cv::Mat* Y, const cv::Mat* C2, const cv::Mat* K,
                 const cv::Mat* X) {
  if (!s || !D8 || !Y || !C2 || !K || s->faceCount < 1 || D8->type() != CV_8UC1 || K->size() != D8->size() ||
      (X && X->size() != D8->size()))
    return;
  if (s->dispMax < s->dispMin) return;  // an empty map has no layers to clean
  const i32 rows = D8->rows, cols = D8->cols;
  const f64 L = std::max(rows, cols);
  // Grows with the map's area: a longest side of 1008 gives 35 pixels, 2016 gives 140.
  const f32 areaScale = static_cast<f32>(35.0 * L * L / 1016064.0);
  const i32 range = s->dispMax - s->dispMin;
  const i32 diffT = static_cast<i32>(range * 0.25);
  for (i32 i = 0; i < s->faceCount; ++i) {
    i32 mY, mC1, mC0;
    Ddrf_FaceColorStats(s, i, Y, C2, &mY, &mC1, &mC0);
    cv::Rect region, padded;
    i32 lp, tp, hp, vp;
    Ddrf_FaceRegion(s, i, rows, cols, &region, &padded, &lp, &tp, &hp, &vp);
    if (region.width < 1 || region.height < 1) continue;
    const i32 side = std::max(region.width, region.height);
    // P0 is a view, so the colour pass's writes to D8 show up in it and the filter's output lands
    // in D8.
    cv::Mat P0 = (*D8)(padded);
    if (Ddrf_CheckRegion(s->pool, &P0) == 0) continue;
    cv::Mat P;
    f32 f = 1.0f;
    const bool reduce = side >= 351;
    if (reduce) {
      const f32 k = 280.0f / static_cast<f32>(std::max(padded.width, padded.height));
      const cv::Size sz(std::max(1, static_cast<i32>(k * padded.width)), std::max(1, static_cast<i32>(k * padded.height)));
      cv::resize(P0, P, sz, 0, 0, cv::INTER_LINEAR);
      // Full-size pixels per reduced pixel, used to scale the size limits below: a padded side of
      // 560 gives k = 0.5, f = 4 and a fragment limit of 800.
      f = 1.0f / (k * k);
    } else {
      P = P0.clone();
    }
    cv::Mat Pc;
    if (!Close(s->pool, P, &Pc, 3)) continue;
    cv::Mat marks(P.size(), CV_8UC1);
    ImgOp_AbsDiffThreshold(s->pool, kBands, &Pc, &P, &marks, diffT);
    // Must start at 0, as Ddrf_CountLargeRegions leaves it unwritten when its queue cannot be
    // allocated.
    i32 large = 0;
    Ddrf_CountLargeRegions(marks.data, marks.cols, marks.rows, static_cast<i32>(marks.step[0]), 300, &large);
    // Faces already handled keep their changes; this one has written nothing to D8 yet.
    if (large > 3) return;  // the whole stage ends here
    if (reduce) cv::resize(Pc, Pc, padded.size(), 0, 0, cv::INTER_LINEAR);

    cv::Mat Q = P0.clone(), layers(P0.size(), CV_8UC1, cv::Scalar(0));
    if (QuantizeDisparityLayers(s->pool, &layers, &Q, s->dispMin, s->dispMax, 9) == VL_OK)
      RemoveRegionsBySize(0, layers.data, layers.cols, layers.rows, static_cast<i32>(layers.step[0]), Q.data,
                          static_cast<i32>(Q.step[0]), 9, 16, static_cast<i32>(f * 200.0f), 8);

    cv::Mat M(P0.size(), CV_8UC1);
    ImgOp_AbsDiffThreshold(s->pool, kBands, &P0, &Pc, &M, diffT);
    {
      Queue q(M.cols, M.rows);
      if (q.ring) {
        // Regions of 5 to A pixels and those above B are relabelled, the rest keep 128. With f =
        // 1, areaScale 35 gives A = 35 and B = 200; areaScale 140 gives 140 and 280.
        const i32 A = static_cast<i32>(f * areaScale), B = std::max(2 * A, 200);
        const cv::Mat Kp = (*K)(padded);
        const cv::Mat Xp = kTwin ? (*X)(padded) : cv::Mat();
        const i32 ms = static_cast<i32>(M.step[0]);
        for (i32 y = 0; y < M.rows; ++y)
          for (i32 x = 0; x < M.cols; ++x) {
            if (M.at<u8>(y, x) != 255) continue;
            const FloodPoint seed{x, y};
            FloodRegion reg{};
            if (ImgOp_FloodFillLabel(M.data, M.cols, M.rows, ms, seed, 128, &reg, q.ring, q.size, 8) != 0) continue;
            const i64 n = reg.count;
            FloodRegion again{};
            if (n >= 5 && n <= A) {
              ImgOp_FloodFillLabel(M.data, M.cols, M.rows, ms, seed, 254, &again, q.ring, q.size, 8);
            } else if (n > B) {
              u32 cK = 0, cX = 0;
              if (kTwin) {
                ImgOp_FloodFillLabel2(M.data, Kp.data, Xp.data, M.cols, M.rows, ms, static_cast<i32>(Kp.step[0]),
                                      static_cast<i32>(Xp.step[0]), seed, 127, &again, q.ring, q.size, 8, &cK, &cX);
                FloodRegion third{};
                // K's share is tested first, so X's counts only when cK is at most half of n; with
                // neither above half the label stays 127.
                if (static_cast<f32>(cK) / static_cast<f32>(n) > 0.5f)
                  ImgOp_FloodFillLabel(M.data, M.cols, M.rows, ms, seed, 254, &third, q.ring, q.size, 8);
                else if (static_cast<f32>(cX) / static_cast<f32>(n) > 0.5f)
                  ImgOp_FloodFillLabel(M.data, M.cols, M.rows, ms, seed, 64, &third, q.ring, q.size, 8);
              } else {
                ImgOp_FloodFillLabel3(M.data, Kp.data, M.cols, M.rows, ms, static_cast<i32>(Kp.step[0]), seed, 127,
                                      &again, q.ring, q.size, 8, &cK);
                FloodRegion third{};
                if (static_cast<f32>(cK) / static_cast<f32>(n) > 0.5f)
                  ImgOp_FloodFillLabel(M.data, M.cols, M.rows, ms, seed, 64, &third, q.ring, q.size, 8);
              }
            }
          }
      }
    }
    const cv::Rect inner(lp, tp, region.width, region.height);
    const cv::Mat Pci = Pc(inner), Qi = Q(inner), Mi = M(inner);
    Ddrf_ColorPass(s->pool, &Pci, &Qi, D8, region, &Mi, Y, C2, mY, mC1, mC0);
    // The filter refuses a sigma ratio that is not whole; 12 / 6 gives k = 2. One iteration has
    // radius 21, and neighbours 11 levels apart lie 1 + 2 * 11 = 23 apart, so no row or column
    // window spans such a step.
    DomainTransform_Filter(s->pool, &P0, 1, 0, 12.0f, 6.0f);
  }
}

}  // namespace

void Ddrf_FaceRegion(const RefocusDispState* s, i32 face, i32 rows, i32 cols, cv::Rect* region, cv::Rect* padded,
                     i32* leftPad, i32* topPad, i32* hPad, i32* vPad) {
  const IntRect& r = s->faceRects[face];
  const i32 w = r.right - r.left, h = r.bottom - r.top;
  i32 rw, rh, lo, to;
  // The code picks the side that gets a full face size instead of half: above for 1, left for 2,
  // right for 3, below for 4. A 100 x 100 face with code 1 takes 200 x 250 pixels, starting 50 to
  // its left and 100 above it.
  switch (s->faceCodes[face]) {
    case 1:
      rw = 2 * w, rh = 5 * h / 2, lo = w / 2, to = h;
      break;
    case 2:
      rw = 5 * w / 2, rh = 2 * h, lo = w, to = h / 2;
      break;
    case 3:
      rw = 5 * w / 2, rh = 2 * h, lo = w / 2, to = h / 2;
      break;
    case 4:
      rw = 2 * w, rh = 5 * h / 2, lo = w / 2, to = h / 2;
      break;
    default:
      rw = 2 * w, rh = 2 * h, lo = w / 2, to = h / 2;
      break;
  }
  i32 x = r.left - lo, y = r.top - to;
  // The size shrinks with the origin so that the far edge stays put: x = -30 with rw = 200 becomes
  // x = 0, rw = 170.
  if (x < 0) {
    rw += x;
    x = 0;
  }
  if (y < 0) {
    rh += y;
    y = 0;
  }
  // A face outside the map can leave a negative size; it becomes 0, which RefineFaces skips.
  rw = std::max(0, std::min(rw, cols - x));
  rh = std::max(0, std::min(rh, rows - y));
  *region = cv::Rect(x, y, rw, rh);
  const i32 lp = std::min(20, x), tp = std::min(20, y);
  const i32 rp = std::max(0, std::min(20, cols - (x + rw))), bp = std::max(0, std::min(20, rows - (y + rh)));
  *padded = cv::Rect(x - lp, y - tp, lp + rw + rp, tp + rh + bp);
  *leftPad = lp;
  *topPad = tp;
  *hPad = lp + rp;
  *vPad = tp + bp;
}

// Blurs the region, thresholds it 40% of the way from lo to hi (40 and 140 give 80) and examines
// the connected parts. A failed blur or queue answers 1, so refinement goes ahead.
i32 Ddrf_CheckRegion(WorkerPool* pool, const cv::Mat* region) {
  const i32 w = region->cols, h = region->rows;
  if (w < 1 || h < 1) return 0;
  u32 lo = 255, hi = 0;
  ImgOp_ImagePercentile(region, &lo, &hi, 50);
  cv::Mat S(h, w, CV_8UC1), F(h, w, CV_8UC1);
  if (ImgOp_BoxMeanU8(pool, region->data, w, h, static_cast<i32>(region->step[0]), S.data,
                      static_cast<i32>(S.step[0]), 3) != VL_OK)
    return 1;
  ImgOp_BinarizeBelow(pool, kBands, &S, &F, static_cast<i32>((static_cast<f64>(hi) - lo) * 0.4 + lo));
  Queue q(w, h);
  if (!q.ring) return 1;
  i32 parts = 0;
  const i32 tw = static_cast<i32>(0.9 * w), th = static_cast<i32>(0.9 * h), tn = static_cast<i32>(0.7 * w * h);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      if (F.at<u8>(y, x) != 255) continue;
      FloodRegion reg{};
      if (ImgOp_FloodFillLabel(F.data, w, h, static_cast<i32>(F.step[0]), FloodPoint{x, y}, 128, &reg, q.ring, q.size,
                               8) != 0)
        continue;
      ++parts;
      // The pixel count is tested besides the box, since a thin diagonal part can span the box
      // with few pixels. In a 200 x 100 region a part must exceed 180, 90 and 14000.
      if (reg.right - reg.left + 1 > tw && reg.bottom - reg.top + 1 > th && static_cast<i64>(reg.count) > tn)
        return 0;
    }
  // No part at all, or a single one that does not fill the region, passes.
  return parts >= 2 ? 0 : 1;
}

void Ddrf_CountLargeRegions(u8* map, i32 width, i32 height, i32 stride, i32 minSize, i32* count) {
  if (height < 1 || width < 1) {
    *count = 0;
    return;
  }
  Queue q(width, height);
  if (!q.ring) return;
  i32 n = 0;
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      if (map[static_cast<ptrdiff_t>(y) * stride + x] != 255) continue;
      FloodRegion reg{};
      if (ImgOp_FloodFillLabel(map, width, height, stride, FloodPoint{x, y}, 128, &reg, q.ring, q.size, 8) == 0 &&
          static_cast<i64>(reg.count) > minSize)
        ++n;
    }
  *count = n;
}

void Ddrf_Refine(const RefocusDispState* s, cv::Mat* D8, const cv::Mat* Y, const cv::Mat* C2, const cv::Mat*,
                 const cv::Mat* K) {
  RefineFaces<false>(s, D8, Y, C2, K, nullptr);
}

void Ddrf_Refine2(const RefocusDispState* s, cv::Mat* D8, const cv::Mat* Y, const cv::Mat* C2, const cv::Mat*,
                  const cv::Mat* K, const cv::Mat* X) {
  // RefineFaces accepts a null X, but its twin variant dereferences it, so the check has to be
  // here.
  if (!X) return;
  RefineFaces<true>(s, D8, Y, C2, K, X);
}
