// Prior preparation and offset measurement of the prior-guided level.
#include "refocus/stereo/prior_prepare.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/disparity/domain_transform.h"
#include "common/imgop_morph.h"

namespace {

// Turns the caller's prior images into the planes, masks and costs that the matching level reads,
// then measures how far the prior's disparities sit from a matched map. The banded steps follow
// one pattern: check the arguments, fill one stack record per row band, hand the records to
// VlBand_Run with a row function, and free the working block before returning. No state is kept
// between calls; results go to buffers the caller owns. MeasureOffset is not banded, and its float
// sums depend on the pixel order.
bool IsPlaneU8(const cv::Mat* m, i32 rows, i32 cols) {
  return m != nullptr && m->data != nullptr && m->type() == CV_8UC1 && m->rows == rows && m->cols == cols;
}

}  // namespace

// ---------------------------------------------------------------------------
// Resampling

void CensusStereo_PriorResample(const CensusStereo_GuideRecord* ext, cv::Mat* P2, cv::Mat* P3, cv::Mat* P4) {
  if (ext == nullptr) return;
  // First input image -> P2, third -> P3, second -> P4.
  const i32 srcIndex[3] = {0, 2, 1};
  cv::Mat* dst[3] = {P2, P3, P4};
  for (i32 k = 0; k < 3; ++k) {
    const CensusStereo_PlaneDesc& d = ext->astPlane[srcIndex[k]];
    cv::Mat* out = dst[k];
    // Each plane is handled on its own, so an unusable input or output skips only that plane. The
    // output must be allocated beforehand, as it sets the size of the result.
    if (out == nullptr || out->empty() || out->type() != CV_8UC1) continue;
    if (d.data == nullptr || d.width < 1 || d.height < 1 || d.pitch < d.width) continue;
    // The header points at the caller's pixels without a copy. Nearest-neighbour sampling yields
    // only values the source holds; blending 0 (no prior) with a neighbour would invent a
    // disparity in P2.
    const cv::Mat src(d.height, d.width, CV_8UC1, d.data, static_cast<size_t>(d.pitch));
    // The destination header keeps its memory: same size and type.
    cv::resize(src, *out, out->size(), 0.0, 0.0, cv::INTER_NEAREST);
  }
}

// ---------------------------------------------------------------------------
// Confidence

i32 CensusStereo_PriorConfidence(WorkerPool* pool, MemHandle mem, const u8* plane, i32 rows, i32 cols,
                                 i32 planePitch, const u8* guide, i32 guidePitch, cv::Mat* conf) {
  if (plane == nullptr || guide == nullptr || rows < 1 || cols < 1 || planePitch < cols || guidePitch < cols ||
      !IsPlaneU8(conf, rows, cols))
    return VL_BAD_ARG;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // A (u8), B (u16) and G (u8) in one block.
  u8* block = static_cast<u8*>(MMemAlloc(0, 4 * n));
  if (block == nullptr) return VL_NO_MEMORY;
  // The u16 plane takes the start of the block, where its alignment holds, and the byte planes
  // follow: for n = 1000 the offsets are 0, 2000 and 3000.
  u16* bData = reinterpret_cast<u16*>(block);
  u8* aData = block + 2 * n;
  u8* gData = aData + n;
  for (i32 y = 0; y < rows; ++y) {
    const u8* src = plane + static_cast<ptrdiff_t>(y) * planePitch;
    u8* a = aData + static_cast<size_t>(y) * cols;
    u16* b = bData + static_cast<size_t>(y) * cols;
    // The copies carry no row padding, as the headers below are made without a step. The filter
    // overwrites A, while plane is still needed later as the mask.
    std::memcpy(a, src, static_cast<size_t>(cols));
    // 255 * 255 = 65025, so a square fits in 16 bits.
    for (i32 x = 0; x < cols; ++x) b[x] = static_cast<u16>(src[x] * src[x]);
    std::memcpy(gData + static_cast<size_t>(y) * cols, guide + static_cast<ptrdiff_t>(y) * guidePitch,
                static_cast<size_t>(cols));
  }
  cv::Mat A(rows, cols, CV_8UC1, aData);
  cv::Mat B(rows, cols, CV_16UC1, bData);
  const cv::Mat G(rows, cols, CV_8UC1, gData);
  // Both images go through the same guide and sigmas, so B' - A'^2 is a variance under one set of
  // weights.
  i32 st = DomainTransform_FilterGuided(pool, &G, &A, 1, mem, 12.0f, 6.0f);
  if (st == VL_OK) st = DomainTransform_FilterGuided(pool, &G, &B, 1, mem, 12.0f, 6.0f);
  if (st != VL_OK) {
    MMemFree(0, block);
    return VL_NO_MEMORY;
  }

  CensusStereo_VarianceWeightRecord rec[4];
  const i32 count = pool != nullptr ? 4 : 1;
  for (i32 k = 0; k < count; ++k) {
    CensusStereo_VarianceWeightRecord& r = rec[k];
    const VlRowBand band = VlBand_Rows(rows, count, k);
    r.rowStart = band.first;
    r.rowEnd = band.end;
    r.mask = plane;
    r.cols = cols;
    r.maskPitch = planePitch;
    r.mean = A;
    r.meanSq = B;
    r.out = *conf;
  }
  VlBand_Run(pool, CensusStereo_VarianceWeightTask, rec, count);
  // The records hold headers into the block, so they are released before it is freed.
  for (i32 k = 0; k < count; ++k) CensusStereo_VarianceWeightRelease(&rec[k]);
  MMemFree(0, block);
  return VL_OK;
}

// ---------------------------------------------------------------------------
// Edge mask

void CensusStereo_PriorEdgeRows(void* band) {
  const CensusStereoPriorEdgeBand& b = *static_cast<const CensusStereoPriorEdgeBand*>(band);
  for (i32 y = b.first; y < b.end; ++y) {
    const u8* __restrict row = b.plane + static_cast<ptrdiff_t>(y) * b.planePitch;
    // b.rows is the height of the whole plane, so a band's last row still reads the first row of
    // the next band.
    const u8* __restrict below = (y + 1 < b.rows) ? row + b.planePitch : row;  // gy = 0 in the last row
    u8* __restrict out = b.mask + static_cast<ptrdiff_t>(y) * b.maskPitch;
    const i32 last = b.cols - 1;
    for (i32 x = 0; x < last; ++x) {
      const i32 gx = row[x + 1] - row[x];
      const i32 gy = below[x] - row[x];
      // A step of 2 in one direction gives 4 and marks the pixel; a step of 1 in both gives 2 and
      // does not. Unmarked pixels keep what the mask held before.
      if (gx * gx + gy * gy >= 4) out[x] = 255;
    }
    const i32 gy = below[last] - row[last];  // gx = 0 in the last column
    if (gy * gy >= 4) out[last] = 255;
  }
}

i32 CensusStereo_PriorEdgeMask(WorkerPool* pool, const u8* plane, i32 rows, i32 cols, i32 planePitch,
                               cv::Mat* mask) {
  if (plane == nullptr || rows < 1 || cols < 1 || planePitch < cols || !IsPlaneU8(mask, rows, cols)) return VL_BAD_ARG;
  CensusStereoPriorEdgeBand bands[4];
  const i32 count = pool != nullptr ? 4 : 1;
  for (i32 k = 0; k < count; ++k) {
    CensusStereoPriorEdgeBand& b = bands[k];
    b.plane = plane;
    b.planePitch = planePitch;
    b.rows = rows;
    b.cols = cols;
    b.mask = mask->data;
    b.maskPitch = static_cast<i32>(mask->step[0]);
    const VlRowBand band = VlBand_Rows(rows, count, k);
    b.first = band.first;
    b.end = band.end;
  }
  VlBand_Run(pool, CensusStereo_PriorEdgeRows, bands, count);

  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  u8* tmpData = static_cast<u8*>(MMemAlloc(0, n));
  if (tmpData == nullptr) return VL_NO_MEMORY;
  cv::Mat tmp(rows, cols, CV_8UC1, tmpData);
  i32 st = ImgOp_Dilate(pool, 8, mask, &tmp);
  if (st == VL_OK) st = ImgOp_Dilate(pool, 8, &tmp, mask);
  MMemFree(0, tmpData);
  return st == VL_OK ? VL_OK : VL_NO_MEMORY;
}

// ---------------------------------------------------------------------------
// Prior cost volume

u8 CensusStereo_PriorProfileValue(i32 i) {
  const f32 fi = static_cast<f32>(i);
  // The cost is 0 at the centre and levels off at 24: i = 0 gives 0.5 and so 0, i = 3 gives 9.94
  // and so 9, a large i gives 24.5 and so 24.
  const f32 v = 24.0f * (1.0f - std::exp(-(fi * fi) / 18.0f)) + 0.5f;
  return static_cast<u8>(static_cast<i32>(v));
}

void CensusStereo_PriorCostRows(void* band) {
  const CensusStereoPriorCostBand& b = *static_cast<const CensusStereoPriorCostBand*>(band);
  const i32 N = b.N;
  for (i32 y = b.first; y < b.end; ++y) {
    const i32 r = CensusStereo_PriorMapIndex(y, b.iRowMul, b.iRowDiv, b.Hs);
    // The next input row overwrites the same volume row: only the last one
    // mapped to a row determines it. Band borders lie on volume-row borders,
    // so that row is always in this band.
    if (y + 1 < b.end && CensusStereo_PriorMapIndex(y + 1, b.iRowMul, b.iRowDiv, b.Hs) == r) continue;
    const u8* __restrict t = b.P3 + static_cast<ptrdiff_t>(y) * b.P3Pitch;
    u8* __restrict out = b.V2 + static_cast<ptrdiff_t>(r) * b.V2Pitch;
    for (i32 x = 0; x < b.W; ++x) {
      // With iDispMin = 0, N = 64 and t = 10 the centre is 53, the index of disparity 10; the copy
      // starts at ext[10], and the zero at ext[63] lands on cost 53. A t of 200 is clamped to
      // centre 0, the highest disparity.
      i32 c = b.iDispMin + N - 1 - t[x];
      if (c > N - 1) c = N - 1;
      if (c < b.iDispMin) c = b.iDispMin;
      i32 k0 = c - b.iDispMin;
      // A negative iDispMin lets the centre pass the last cost index.
      if (k0 > N - 1) k0 = N - 1;
      // With k0 in 0..N-1 the copy stays inside the 2N - 1 profile bytes: it starts at N - 1 - k0
      // and ends at 2N - 2 - k0.
      if (k0 < 0) k0 = 0;
      // cost[i] = P[|i - k0|] = ext[N - 1 - k0 + i].
      std::memcpy(out + static_cast<size_t>(x) * N, b.ext + (N - 1 - k0), static_cast<size_t>(N));
    }
  }
}

i32 CensusStereo_PriorCostVolume(WorkerPool* pool, i32 N, i32 iDispMin, i32 iRowMul, i32 iRowDiv, i32 Hs,
                                 i32 Ws, const u8* P3, i32 P3Pitch, u8* V2, i32 V2Pitch, i32 H, i32 W) {
  (void)Ws;
  if (N < 1) return VL_BAD_ARG;
  if (H < 1 || W < 1 || Hs < 1 || iRowDiv == 0) return VL_OK;  // nothing to write
  // The row size is formed in 64 bits, as W * N could overflow an i32.
  if (P3 == nullptr || V2 == nullptr || P3Pitch < W || static_cast<i64>(V2Pitch) < static_cast<i64>(W) * N)
    return VL_BAD_ARG;
  // Profile mirrored around its entry 0, so every pixel's costs are one copy.
  u8* ext = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(2 * N - 1)));
  if (ext == nullptr) return VL_NO_MEMORY;
  // For N = 3 the profile 0, 1, 5 becomes 5, 1, 0, 1, 5.
  for (i32 i = 0; i < N; ++i) {
    const u8 p = CensusStereo_PriorProfileValue(i);
    ext[N - 1 + i] = p;
    ext[N - 1 - i] = p;
  }

  CensusStereoPriorCostBand bands[4];
  const i32 count = pool != nullptr ? 4 : 1;
  // Band k takes the input rows of volume rows [k Hs / 4, (k + 1) Hs / 4),
  // the last band everything from its first row to H.
  i32 y = 0;
  for (i32 k = 0; k < count; ++k) {
    CensusStereoPriorCostBand& b = bands[k];
    b.P3 = P3;
    b.P3Pitch = P3Pitch;
    b.V2 = V2;
    b.V2Pitch = V2Pitch;
    b.ext = ext;
    b.N = N;
    b.iDispMin = iDispMin;
    b.iRowMul = iRowMul;
    b.iRowDiv = iRowDiv;
    b.Hs = Hs;
    b.W = W;
    b.first = y;
    if (k == count - 1) {
      b.end = H;
    } else {
      // y runs on from band to band, so the bands join without gap or overlap. With H = 100, Hs =
      // 50 and a factor of 1/2 the first stop is volume row 12; input row 22 maps to 11 and row 23
      // to 12, so the first band is [0, 23).
      const i32 stop = VlBand_Rows(Hs, 4, k).end;
      while (y < H && CensusStereo_PriorMapIndex(y, iRowMul, iRowDiv, Hs) < stop) ++y;
      b.end = y;
    }
  }
  VlBand_Run(pool, CensusStereo_PriorCostRows, bands, count);
  MMemFree(0, ext);
  return VL_OK;
}

// ---------------------------------------------------------------------------
// Offset measurement

void CensusStereo_MeasureOffset(f64 K, i32 H, i32 W, i32 Hs, i32 Ws, const DisparityMapS16* map, i32 mapPitch,
                                const cv::Mat& P2, const cv::Mat& P5, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
                                i32 iColMul, i32 iDispMin, i32 N, f64* offset, u64* redo) {
  (void)N;
  if (offset == nullptr || redo == nullptr) return;
  f32 s1 = 0.0f;
  f32 s2 = 0.0f;
  i64 count = 0;
  const bool usable = map != nullptr && H >= 1 && W >= 1 && Hs >= 1 && Ws >= 1 && P2.type() == CV_8UC1 &&
                      P5.type() == CV_8UC1 && P2.rows >= H && P2.cols >= W && P5.rows >= H && P5.cols >= W;
  if (usable) {
    const i32 m = iDispMin * 16;
    for (i32 y = 0; y < H; ++y) {
      const i32 mr = CensusStereo_PriorMapIndex(y, iRowMul, iRowDiv, Hs);
      const DisparityMapS16* mrow = map + static_cast<ptrdiff_t>(mr) * mapPitch;
      const u8* p2 = P2.ptr<u8>(y);
      const u8* p5 = P5.ptr<u8>(y);
      for (i32 x = 0; x < W; ++x) {
        const u8 v = p2[x];
        // The test on v also keeps the division below from meeting a zero.
        if (v == 0 || p5[x] != 0) continue;
        const i32 d = mrow[CensusStereo_PriorMapIndex(x, iColMul, iColDiv, Ws)];
        if (d < m) continue;
        // The map holds sixteenths of a pixel; the shift drops the fraction, so 37 counts as 2.
        s1 += static_cast<f32>(d >> 4);
        s2 = static_cast<f32>(static_cast<f64>(s2) + K / static_cast<f64>(v));
        ++count;
      }
    }
  }
  if (count == 0) {
    *redo = 1;
    return;
  }
  // The mean of d - K / v is the offset the map itself implies. With *offset = 5.0 and a mean of
  // 1.6, diff is 3.4: *redo becomes 1 and the offset moves by 3 whole pixels to 2.0. A diff of 0.7
  // leaves the offset as it is.
  const f32 mean = (s1 - s2) / static_cast<f32>(count);
  const f64 diff = *offset - static_cast<f64>(mean);
  *redo = std::fabs(diff) > 2.0 ? 1 : 0;
  *offset = *offset - std::trunc(diff);
}
