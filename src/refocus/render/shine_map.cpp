/*
 * Turns luma into shine through a 256-entry ramp table, then thins the result by the shape of its
 * bright regions. With the spot filter on, one mask is cut from the shine and another from the
 * luma, and shine survives where both agree; with it off, shine stays as the table made it. The
 * region filters share one flood fill that turns 255 into 128 for kept and 0 for rejected, and the
 * final masking tests for exactly that 128.
 */
#include "refocus/render/shine_map.h"

#include <algorithm>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/kernels/imgop_mask.h"
#include "common/imgop_morph.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

namespace {

// Small regions may be less dense: area 100 or more needs a fill of 0.51, area 95 gives k = 5 / 2
// = 2 and 0.49, and area 92 or less stops at k = 4 and 0.47.
f32 SpotFillThreshold(i64 area) {
  i64 k = (100 - area) / 2;
  k = std::min<i64>(std::max<i64>(k, 0), 4);
  return 0.51f - 0.01f * static_cast<f32>(k);
}

struct RegionShape {
  i64 area;
  f32 aspect;
  f32 fill;
};

RegionShape Shape(const FloodRegion& r) {
  // The bounds are inclusive, hence the + 1: 9 pixels in a 6 x 2 box give aspect 3 and fill 0.75.
  const i32 bw = r.right - r.left + 1, bh = r.bottom - r.top + 1;
  RegionShape s;
  s.area = r.count;
  s.aspect = static_cast<f32>(std::max(bw, bh)) / static_cast<f32>(std::min(bw, bh));
  s.fill = static_cast<f32>(r.count) / static_cast<f32>(static_cast<i64>(bw) * bh);
  return s;
}

// Labels every region with 128 and clears (0) those `fails` rejects.
template <typename Fails>
i32 FilterRegions(MemHandle mem, u8* mask, i32 width, i32 height, i32 step, Fails fails) {
  const i32 entries = 2 * std::max(width, height);
  FloodSegment* stack = static_cast<FloodSegment*>(MMemAlloc(mem, sizeof(FloodSegment) * static_cast<size_t>(entries)));
  if (!stack) return RENDER_NO_MEMORY;
  for (i32 y = 0; y < height; ++y) {
    u8* row = mask + static_cast<i64>(y) * step;
    for (i32 x = 0; x < width; ++x) {
      // Labelled and cleared pixels are no longer 255, so a region is measured once, from its
      // first pixel in scan order.
      if (row[x] != 255) continue;
      FloodRegion reg{};
      if (ImgOp_FloodFillLabel(mask, width, height, step, FloodPoint{x, y}, 128, &reg, stack, entries, 4) != 0)
        continue;
      // The second fill starts from the same seed, which now holds 128, and wipes the region just
      // labelled.
      if (fails(Shape(reg)))
        ImgOp_FloodFillLabel(mask, width, height, step, FloodPoint{x, y}, 0, nullptr, stack, entries, 4);
    }
  }
  MMemFree(mem, stack);
  return RENDER_OK;
}

struct MaskBand {
  VlRowBand rows;
  cv::Mat* pShine;
  const cv::Mat* pSpot;
  const cv::Mat* pBlob;
};

void ShineMap_MaskBySpotsRows(MaskBand* t) {
  const i32 cols = t->pShine->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    u8* s = Render_Row(t->pShine, y);
    const u8* a = Render_Row(t->pSpot, y);
    const u8* b = Render_Row(t->pBlob, y);
    for (i32 x = 0; x < cols; ++x)
      if (s[x] && !(a[x] == 128 && b[x] == 128)) s[x] = 0;
  }
}

}  // namespace

void ShineMap_MaskBySpotsTask(void* rec) { ShineMap_MaskBySpotsRows(static_cast<MaskBand*>(rec)); }

i32 ShineMap_FilterSpots(MemHandle mem, u8* mask, i32 width, i32 height, i32 step, i32 minArea, i32 maxArea) {
  return FilterRegions(mem, mask, width, height, step, [&](const RegionShape& s) {
    return s.area >= maxArea || s.area < minArea || s.aspect > 3.0f || s.fill < SpotFillThreshold(s.area);
  });
}

i32 ShineMap_FilterBlobs(MemHandle mem, u8* mask, i32 width, i32 height, i32 step, i32 maxArea, f32 maxAspect,
                         f32 minFill) {
  return FilterRegions(mem, mask, width, height, step, [&](const RegionShape& s) {
    return s.area >= maxArea || s.aspect > maxAspect || s.fill < minFill;
  });
}

void ShineMap_MarkWideRegions(WorkerPool* pool, const cv::Mat* shine, cv::Mat* wide, f32 areaFrac) {
  ImgOp_BinarizeAbove(pool, 8, shine, wide, 0);
  const i32 A = static_cast<i32>(static_cast<f32>(shine->rows * shine->cols) * areaFrac);
  // The test is negated because a rejected region is cleared: here the large, long or sparse ones
  // must survive.
  FilterRegions(0, wide->data, wide->cols, wide->rows, static_cast<i32>(wide->step), [&](const RegionShape& s) {
    return !(s.area >= A || s.aspect > 5.0f || s.fill < SpotFillThreshold(s.area));
  });
}

void ShineMap_MaskBySpots(WorkerPool* pool, cv::Mat* shine, const cv::Mat* spot, const cv::Mat* blob) {
  MaskBand proto{{0, shine->rows}, shine, spot, blob};
  if (!pool) {
    ShineMap_MaskBySpotsRows(&proto);
    return;
  }
  MaskBand* recs = static_cast<MaskBand*>(MMemAlloc(0, sizeof(MaskBand) * 8));
  if (!recs) return;
  for (i32 i = 0; i < 8; ++i) {
    const VlRowBand b = VlBand_Rows(shine->rows, 8, i);
    recs[i] = proto;
    recs[i].rows = b;
  }
  VlBand_Run(pool, ShineMap_MaskBySpotsTask, recs, 8);
  MMemFree(0, recs);
}

i32 Render_BuildShineMap(WorkerPool* pool, const cv::Mat* luma, i32 shineLevel, i32 shineIntensity, cv::Mat* shine,
                         i32 brightThresh, i32 spotMinArea, cv::Mat* wide, i32 pathMode, u64 spotFilter,
                         f32 areaFrac, f32 blobAreaFactor, f32 blobMaxAspect, f32 blobMinFill) {
  const i32 rows = luma->rows, cols = luma->cols;
  if (rows < 1 || cols < 1) return RENDER_OK;
  shine->create(rows, cols, CV_8UC1);
  u64 sum = 0;
  for (i32 y = 0; y < rows; y += 2) {
    const u8* r = luma->ptr<u8>(y);
    for (i32 x = 0; x < cols; x += 2) sum += r[x];
  }
  const i64 quarter = (static_cast<i64>(rows) * cols) / 4;
  // Every second pixel of every second row is about a quarter of the picture. The mean is raised
  // to at least 100, and a picture under 4 pixels, whose quarter is 0, uses 100 directly.
  const i64 m = std::max<i64>(quarter > 0 ? static_cast<i64>(sum) / quarter : 0, 100);
  const f32 g = 2.0f * (static_cast<f32>(m) / 100.0f - 1.0f) + 1.0f;
  // D is the width of the ramp below 255: a mean of 150 gives g = 2, and with shineLevel 20 D =
  // 5100 / 50 = 102, so the ramp starts above luma 153.
  const i32 D = static_cast<i32>((255.0f * static_cast<f32>(shineLevel)) / (100.0f / g));
  u8 table[256];
  for (i32 i = 0; i < 256; ++i) {
    // Fixed point with 14 fraction bits, then 7: for D = 102 and intensity 200, i = 204 gives 51 *
    // 16384 / 102 = 8192, then 64, then 100; i = 255 gives 128 and so the full 200. D = 0 gives 0
    // throughout.
    i64 v = static_cast<i64>(std::max(i + D - 255, 0)) * 16384;
    v = D > 0 ? v / D : 0;
    v >>= 7;
    table[i] = static_cast<u8>((v * shineIntensity) >> 7);
  }
  for (i32 y = 0; y < rows; ++y) {
    const u8* l = luma->ptr<u8>(y);
    u8* s = shine->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) s[x] = table[l[x]];
  }

  if (!spotFilter) {
    if (pathMode == 1 || pathMode == 2) {
      if (wide->rows != rows || wide->cols != cols || wide->type() != CV_8UC1) wide->create(rows, cols, CV_8UC1);
      ShineMap_MarkWideRegions(pool, shine, wide, areaFrac);
    }
    return RENDER_OK;
  }
  const i32 A = static_cast<i32>(static_cast<f32>(rows * cols) * areaFrac);
  cv::Mat spot(rows, cols, CV_8UC1), bright(rows, cols, CV_8UC1), buf(rows, cols, CV_8UC1);
  ImgOp_BinarizeAbove(pool, 8, shine, &spot, 0);
  if (ShineMap_FilterSpots(0, spot.data, cols, rows, static_cast<i32>(spot.step), spotMinArea, A) != 0) return RENDER_OK;
  ImgOp_BinarizeAbove(pool, 8, luma, &bright, brightThresh);
  // A closing or dilation without its scratch stops here like a region
  // filter without its stack: the shine map keeps the table values.
  if (ImgOp_DilateA(pool, 8, &bright, &buf) != 0 || ImgOp_ErodeA(pool, 8, &buf, &bright) != 0 ||
      ImgOp_DilateB(pool, 8, bright.data, cols, rows, static_cast<i32>(bright.step), buf.data, cols, rows,
                    static_cast<i32>(buf.step)) != 0)
    return RENDER_OK;
  if (ShineMap_FilterBlobs(0, buf.data, cols, rows, static_cast<i32>(buf.step),
                           static_cast<i32>(static_cast<f32>(A) * blobAreaFactor), blobMaxAspect, blobMinFill) != 0)
    return RENDER_OK;
  // The kept blobs grow once more into bright, whose earlier content is no longer needed; their
  // value must stay 128 for the masking below.
  if (ImgOp_DilateB(pool, 8, buf.data, cols, rows, static_cast<i32>(buf.step), bright.data, cols, rows,
                    static_cast<i32>(bright.step)) != 0)
    return RENDER_OK;
  ShineMap_MaskBySpots(pool, shine, &spot, &bright);
  return RENDER_OK;
}
