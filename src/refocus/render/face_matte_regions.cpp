/*
 * Works out where a face's body lies and decides whether the levels around it separate well enough
 * to refine. The rectangles are plain integer arithmetic, one axis at a time: placed from the face
 * box, cut to the image, then widened to the search area. Both checks binarize the levels below a
 * threshold and flood-fill the mask, one on the smoothed region itself and one on what an opening
 * removes from it. The fills share a caller-supplied stack that is taken and freed within each
 * call.
 */
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/kernels/imgop_mask.h"
#include "common/imgop_morph.h"
#include "refocus/render/face_matte.h"

namespace {

FloodSegment* TakeStack(i32 rows, i32 cols, i32* entries) {
  *entries = 2 * std::max(rows, cols);
  return static_cast<FloodSegment*>(MMemAlloc(0, sizeof(FloodSegment) * static_cast<size_t>(*entries)));
}

// Cuts one axis: start s (may be negative) and extent e to [0, size).
void CutAxis(i32* s, i32* e, i32 size) {
  // The start is fixed first and its overhang taken off the extent: s = -10, e = 50 becomes 0, 40.
  // An interval wholly outside leaves an extent of 0 or less, as s = -60, e = 50 gives -10.
  if (*s < 0) {
    *e += *s;
    *s = 0;
  }
  if (*s + *e > size) *e = size - *s;
}

// Near the low edge the start is 0 and the far margin stays 12: s = 5, e = 40 gives 0, 57, while s
// = 20, e = 40 gives 8, 64.
void SearchAxis(i32 s, i32 e, i32 size, i32* ss, i32* se) {
  *ss = s >= 12 ? s - 12 : 0;
  *se = s >= 12 ? e + 24 : e + s + 12;
  if (*ss + *se > size) *se = size - *ss;
}

}  // namespace

void FaceMatte_BodyRects(const i32 face[4], i32 code, i32 rows, i32 cols, i32 body[4], i32 search[4]) {
  const i32 w = face[2] - face[0], h = face[3] - face[1];
  i32 mx, my, Wd, Ht;
  // Codes 1 and 4 make the box 2 widths by 2.5 heights, codes 2 and 3 the reverse; mx and my set
  // how far it starts before the face. A 100 x 100 face at (100, 200) with code 1 gives x = 50, y
  // = 100, 200 x 250.
  switch (code) {
    case 1:
      mx = w / 2, my = h, Wd = 2 * w, Ht = 5 * h / 2;
      break;
    case 2:
      mx = w, my = h / 2, Wd = 5 * w / 2, Ht = 2 * h;
      break;
    case 3:
      mx = w / 2, my = h / 2, Wd = 5 * w / 2, Ht = 2 * h;
      break;
    case 4:
      mx = w / 2, my = h / 2, Wd = 2 * w, Ht = 5 * h / 2;
      break;
    default:
      mx = w / 2, my = h / 2, Wd = 2 * w, Ht = 2 * h;
      break;
  }
  i32 x = face[0] - mx, y = face[1] - my;
  CutAxis(&x, &Wd, cols);
  CutAxis(&y, &Ht, rows);
  body[0] = x;
  body[1] = y;
  body[2] = Wd;
  body[3] = Ht;
  // The margin is added to the body already cut to the image, so CutAxis has to run first.
  SearchAxis(x, Wd, cols, &search[0], &search[2]);
  SearchAxis(y, Ht, rows, &search[1], &search[3]);
}

i32 FaceMatte_SingleRegionCheck(WorkerPool* pool, const cv::Mat* region, i32 t) {
  const i32 rows = region->rows, cols = region->cols;
  cv::Mat P(rows, cols, CV_8UC1);
  if (ImgOp_BoxMeanU8(pool, region->data, cols, rows, static_cast<i32>(region->step), P.data,
                      static_cast<i32>(P.step), 2) != 0)
    return FACE_MATTE_NO_MEMORY;
  ImgOp_BinarizeBelow(pool, 8, &P, &P, t);
  i32 entries;
  FloodSegment* stack = TakeStack(rows, cols, &entries);
  if (!stack) return FACE_MATTE_NO_MEMORY;
  const i32 wLim = static_cast<i32>(0.9 * cols), hLim = static_cast<i32>(0.9 * rows);
  const i64 aLim = static_cast<i64>(0.7 * rows * cols);
  i32 regions = 0;
  bool reject = false;
  for (i32 y = 0; y < rows && !reject; ++y) {
    u8* row = P.ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) {
      if (row[x] != 255) continue;
      FloodRegion reg{};
      // Relabelling to 128 takes the region out of the scan for 255, so each region is met once.
      ImgOp_FloodFillLabel(P.data, cols, rows, static_cast<i32>(P.step), FloodPoint{x, y}, 128, &reg, stack,
                           entries, 8);
      ++regions;
      // All three limits must be exceeded. For 200 x 100 pixels they are 180, 90 and 14000, so a
      // long thin region passes.
      if (reg.right - reg.left > wLim && reg.bottom - reg.top > hLim && static_cast<i64>(reg.count) > aLim) {
        reject = true;
        break;
      }
    }
  }
  MMemFree(0, stack);
  if (reject) return 0;
  // No pixel below t at all also counts as separable.
  return regions <= 1 ? 1 : 0;
}

void Mask_CountRegionsAbove(u8* mask, i32 cols, i32 rows, i32 step, i32 minArea, i32* count) {
  i32 entries;
  FloodSegment* stack = TakeStack(rows, cols, &entries);
  if (!stack) return;
  i32 n = 0;
  for (i32 y = 0; y < rows; ++y) {
    u8* row = mask + static_cast<i64>(y) * step;
    for (i32 x = 0; x < cols; ++x) {
      if (row[x] != 255) continue;
      FloodRegion reg{};
      // Regions too small to count are relabelled too, so the mask cannot be counted a second
      // time.
      ImgOp_FloodFillLabel(mask, cols, rows, step, FloodPoint{x, y}, 128, &reg, stack, entries, 8);
      if (static_cast<i64>(reg.count) > minArea) ++n;
    }
  }
  *count = n;
  MMemFree(0, stack);
}

i32 FaceMatte_ClutterCheck(WorkerPool* pool, const cv::Mat* region, i32 t) {
  // Shares the caller's pixels. The resize below has a different target size and so allocates new
  // ones, leaving region unchanged.
  cv::Mat work = *region;
  const i32 larger = std::max(region->rows, region->cols);
  // Longer sides up to 350 are used at full size; 700 x 350 is scaled by 0.4 to 280 x 140.
  if (larger >= 351) {
    const f32 scale = 280.0f / static_cast<f32>(larger);
    const cv::Size sz(static_cast<i32>(static_cast<f32>(region->cols) * scale),
                      static_cast<i32>(static_cast<f32>(region->rows) * scale));
    cv::resize(*region, work, sz, 0, 0, cv::INTER_LINEAR);
  }
  cv::Mat P1(work.size(), CV_8UC1), P2(work.size(), CV_8UC1), P3(work.size(), CV_8UC1);
  ImgOp_BinarizeBelow(pool, 8, &work, &P1, t);
  // Three erosions then three dilations alternate between P2 and P3 and end in P3. P1 keeps the
  // unopened mask for the difference, after which P2 is free to receive it.
  if (ImgOp_Erode(pool, 8, &P1, &P2) != 0 || ImgOp_Erode(pool, 8, &P2, &P3) != 0 ||
      ImgOp_Erode(pool, 8, &P3, &P2) != 0 || ImgOp_Dilate(pool, 8, &P2, &P3) != 0 ||
      ImgOp_Dilate(pool, 8, &P3, &P2) != 0 || ImgOp_Dilate(pool, 8, &P2, &P3) != 0)
    return FACE_MATTE_NO_MEMORY;
  ImgOp_AbsDiffThreshold(pool, 8, &P1, &P3, &P2, 1);
  // A counter that could not run leaves this unwritten.
  i32 lost = -1;
  Mask_CountRegionsAbove(P2.data, P2.cols, P2.rows, static_cast<i32>(P2.step), 300, &lost);
  if (lost < 0) return FACE_MATTE_NO_MEMORY;
  return lost < 4 ? 1 : 0;
}
