/*
 * Turns an 8-bit disparity plane into a map of layers numbered from 1, and clears disparity where
 * a connected region of such a map has a size within given limits. Quantising first derives
 * ascending thresholds, then runs a row kernel over the whole plane or over eight row bands on the
 * pool. Region removal works on the calling thread and uses the layer plane as its own label
 * store. Layer 0 is never produced by quantising, so it can mark removed pixels.
 */
#include "refocus/disparity/layer_regions.h"

#include <simde/arm/neon.h>

#include <algorithm>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_floodfill.h"

namespace {

// src and dst stay at row 0 in each record; only the half-open row range first..end differs
// between bands.
struct QuantBand {
  const u8* src;
  i32 srcStep;
  u8* dst;
  i32 dstStep;
  i32 cols;
  i32 t[9];
  i32 m;
  i32 first, end;
};

void QuantBandTask(void* p) {
  const QuantBand& b = *static_cast<const QuantBand*>(p);
  auto fn = VlSimd_Pick(VL_K_DISP_QUANT_LAYERS, QuantizeLayersRow_C, QuantizeLayersRow_NEON);
  for (i32 y = b.first; y < b.end; ++y)
    fn(b.src + static_cast<ptrdiff_t>(y) * b.srcStep, b.dst + static_cast<ptrdiff_t>(y) * b.dstStep, b.cols, b.t, b.m);
}

}  // namespace

// Splits lo..hi into m equal steps, with n cut to 9 to fit t. For lo 0, hi 100, n 4 the result is
// 25, 50, 75, 101: value 24 gets layer 1, 25 gets layer 2, and 75 or more gets layer 4.
i32 QuantizeDisparityLayers_Thresholds(i32 lo, i32 hi, i32 n, i32 t[9]) {
  const i32 m = std::min(n, 9);
  for (i32 k = 0; k < m; ++k) t[k] = (lo * (m - 1) + hi + k * (hi - lo)) / m;
  t[m - 1] += 1;
  return m;
}

void QuantizeLayersRow_C(const u8* src, u8* dst, i32 n, const i32* t, i32 m) {
  for (i32 x = 0; x < n; ++x) {
    // Stopping at the first larger threshold equals counting them all only because t ascends. The
    // last entry is never read, so values above hi stay in layer m.
    i32 k = 0;
    while (k < m - 1 && src[x] >= t[k]) ++k;
    dst[x] = static_cast<u8>(k + 1);
  }
}

// The layer is 1 plus the number of thresholds t[0..m-2] at or below the
// value: one byte comparison per threshold, 16 pixels at a time.
void QuantizeLayersRow_NEON(const u8* src, u8* dst, i32 n, const i32* t, i32 m) {
  i32 x = 0;
  simde_uint8x16_t th[8];
  for (i32 k = 0; k < m - 1; ++k) th[k] = simde_vdupq_n_u8(static_cast<u8>(std::min(t[k], 255)));
  for (; x + 16 <= n; x += 16) {
    const simde_uint8x16_t v = simde_vld1q_u8(src + x);
    simde_uint8x16_t layer = simde_vdupq_n_u8(1);
    // A true comparison is 255 per byte, and subtracting it wraps round to adding 1.
    for (i32 k = 0; k < m - 1; ++k) layer = simde_vsubq_u8(layer, simde_vcgeq_u8(v, th[k]));  // +1 where v >= t[k]
    simde_vst1q_u8(dst + x, layer);
  }
  QuantizeLayersRow_C(src + x, dst + x, n - x, t, m);
}

i32 QuantizeDisparityLayers(WorkerPool* pool, cv::Mat* dst, const cv::Mat* src, i32 lo, i32 hi, i32 n) {
  if (!dst || !src || n < 1 || lo < 0 || hi > 255 || lo > hi || src->type() != CV_8UC1 ||
      dst->type() != CV_8UC1 || dst->size() != src->size())
    return VL_BAD_ARG;
  QuantBand proto{};
  proto.src = src->ptr<u8>();
  proto.srcStep = static_cast<i32>(src->step[0]);
  proto.dst = dst->ptr<u8>();
  proto.dstStep = static_cast<i32>(dst->step[0]);
  proto.cols = src->cols;
  proto.m = QuantizeDisparityLayers_Thresholds(lo, hi, n, proto.t);
  const i32 rows = src->rows;
  if (!pool) {
    proto.first = 0;
    proto.end = rows;
    QuantBandTask(&proto);
    return VL_OK;
  }
  QuantBand* recs = static_cast<QuantBand*>(MMemAlloc(0, sizeof(QuantBand) * 8));
  if (!recs) return VL_NO_MEMORY;
  for (i32 i = 0; i < 8; ++i) {
    const VlRowBand b = VlBand_Rows(rows, 8, i);
    recs[i] = proto;
    recs[i].first = b.first;
    recs[i].end = b.end;
  }
  // The records are freed right after this call, so all bands must be finished when it returns.
  VlBand_Run(pool, QuantBandTask, recs, 8);
  MMemFree(0, recs);
  return VL_OK;
}

// Overwrites layers: afterwards 0 means removed, and kept regions carry working labels instead of
// their layer numbers. Both size limits are inclusive.
i32 RemoveRegionsBySize(MemHandle mem, u8* layers, i32 width, i32 height, i32 layerStep, u8* disparity,
                        i32 disparityStep, i32 maxLabel, i32 minSize, i32 maxSize, i32 connectivity) {
  if (!layers || !disparity || maxLabel < 1 || maxLabel > 253 || width < 1 || height < 1 || width > 65535 ||
      height > 65535)
    return VL_BAD_ARG;
  const i32 ringSize = 2 * std::max(width, height);
  FloodSegment* ring = static_cast<FloodSegment*>(MMemAlloc(mem, sizeof(FloodSegment) * ringSize));
  if (!ring) return VL_NO_MEMORY;
  const i32 conn = connectivity == 8 ? 8 : 4;
  // Working labels start above maxLabel, so the scan skips pixels already filled. The value
  // maxLabel + 1 is reserved for merged regions; with maxLabel 9, labels 11 to 255 serve 245
  // regions before a merge.
  i32 L = maxLabel + 2;
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      const u8 v = layers[static_cast<ptrdiff_t>(y) * layerStep + x];
      if (v < 1 || v > maxLabel) continue;
      FloodRegion reg{};
      if (ImgOp_FloodFillLabel(layers, width, height, layerStep, FloodPoint{x, y}, static_cast<u8>(L), &reg, ring,
                               ringSize, conn) == 0 &&
          static_cast<i64>(reg.count) >= minSize && static_cast<i64>(reg.count) <= maxSize) {
        // The region now holds label L alone, so a second fill from the same pixel can clear it
        // without touching kept neighbours.
        FloodRegion again{};
        ImgOp_FloodFillLabel(layers, width, height, layerStep, FloodPoint{x, y}, 0, &again, ring, ringSize, conn);
      }
      if (L >= 255) {
        // Out of labels: every kept region becomes maxLabel + 1.
        for (i32 yy = 0; yy < height; ++yy) {
          u8* r = layers + static_cast<ptrdiff_t>(yy) * layerStep;
          for (i32 xx = 0; xx < width; ++xx)
            if (r[xx] > maxLabel + 1) r[xx] = static_cast<u8>(maxLabel + 1);
        }
        L = maxLabel + 2;
      } else {
        ++L;
      }
    }
  }
  for (i32 y = 0; y < height; ++y) {
    const u8* l = layers + static_cast<ptrdiff_t>(y) * layerStep;
    u8* d = disparity + static_cast<ptrdiff_t>(y) * disparityStep;
    // Pixels that were 0 in layers on entry are cleared here too.
    for (i32 x = 0; x < width; ++x)
      if (l[x] == 0) d[x] = 0;
  }
  MMemFree(mem, ring);
  return VL_OK;
}
