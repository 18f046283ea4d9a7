#include "refocus/stereo/cross_gradient.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 4;
constexpr i32 kTableSize = 2304;
constexpr i32 kTableOffset = 1024;
constexpr i32 kThreshold = 3;
constexpr i32 kShrink = 2;

inline size_t Sz(i32 v) { return v > 0 ? static_cast<size_t>(v) : 0; }

void RowSegments(const u8* map, i32 mapPitch, const u8* left, const u8* right, i32 armPitch, i32 width,
                 u32* rowScratch, u32* segmentSums, u16* segmentLengths, i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const u8* m = map + static_cast<ptrdiff_t>(y) * mapPitch;
    rowScratch[0] = 0;
    for (i32 x = 0; x < width; ++x) rowScratch[x + 1] = rowScratch[x] + m[x];
    const u8* l = left + static_cast<ptrdiff_t>(y) * armPitch;
    const u8* r = right + static_cast<ptrdiff_t>(y) * armPitch;
    u32* hs = segmentSums + static_cast<ptrdiff_t>(y) * width;
    u16* ls = segmentLengths + static_cast<ptrdiff_t>(y) * width;
    for (i32 x = 0; x < width; ++x) {
      hs[x] = rowScratch[x + r[x] + 1] - rowScratch[x - l[x]];
      ls[x] = static_cast<u16>(l[x] + r[x] + 1);
    }
  }
}

}  // namespace

size_t CensusStereo_CrossGradientMapWorkSize(i32 height, i32 width) {
  return (11 * Sz(height) + 22) * Sz(width) + 16;
}

size_t CensusStereo_CrossMeanMapScratchSize(i32 height, i32 width) {
  const size_t w = Sz(width), h = Sz(height);
  return 16 * (w + 1) + 6 * (h + 1) * w;
}

void CensusStereo_GradientClipTable(u8* table) {
  for (i32 i = 0; i < kTableSize; ++i) {
    i32 v = i - 993;
    v = v < 0 ? 0 : (v > 62 ? 62 : v);
    table[i] = static_cast<u8>(v);
  }
}

namespace {

template <VlPath P>
void GradientRowOf(const u8* rowAbove, const u8* row, const u8* rowBelow, u8* outputRow, i32 threshold, i32 width,
                   const u8* table, i32 offset) {
  const i32 border = table[offset];
  const i32 mid = table[offset];
  outputRow[0] = static_cast<u8>(border);
  if (width < 2) return;
  i32 x = 1;
  if (P == VL_PATH_NEON && threshold >= 0 && threshold <= 255) {
    // min(|g|, 31) is what the clip table gives; |g| <= 1020 fits in 16 bits.
    const simde_int16x8_t cap = simde_vdupq_n_s16(31);
    const simde_int16x8_t thr = simde_vdupq_n_s16(static_cast<i16>(threshold));
    for (; x + 8 <= width - 1; x += 8) {
      const simde_int16x8_t a = simde_vreinterpretq_s16_u16(
          simde_vsubl_u8(simde_vld1_u8(rowAbove + x + 1), simde_vld1_u8(rowAbove + x - 1)));
      const simde_int16x8_t c = simde_vreinterpretq_s16_u16(
          simde_vsubl_u8(simde_vld1_u8(row + x + 1), simde_vld1_u8(row + x - 1)));
      const simde_int16x8_t b = simde_vreinterpretq_s16_u16(
          simde_vsubl_u8(simde_vld1_u8(rowBelow + x + 1), simde_vld1_u8(rowBelow + x - 1)));
      const simde_int16x8_t g = simde_vaddq_s16(simde_vaddq_s16(a, b), simde_vshlq_n_s16(c, 1));
      const simde_int16x8_t m = simde_vminq_s16(simde_vabsq_s16(g), cap);
      const simde_int16x8_t keep = simde_vreinterpretq_s16_u16(simde_vcgeq_s16(m, thr));
      simde_vst1_u8(outputRow + x, simde_vmovn_u16(simde_vreinterpretq_u16_s16(simde_vandq_s16(m, keep))));
    }
  }
  for (; x < width - 1; ++x) {
    const i32 g = (rowAbove[x + 1] - rowAbove[x - 1]) + 2 * (row[x + 1] - row[x - 1]) +
                  (rowBelow[x + 1] - rowBelow[x - 1]);
    const i32 t = table[g + offset] - mid;
    const i32 v = t < 0 ? -t : t;
    outputRow[x] = static_cast<u8>(v < threshold ? 0 : v);
  }
  outputRow[width - 1] = static_cast<u8>(border);
}

template <VlPath P>
void GradientRowsOf(const u8* image, i32 imagePitch, u8* output, i32 pitch, i32 height, i32 width, i32 threshold,
                    const u8* table, i32 offset, i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    // Mirrored neighbours at the top and bottom; a one-row image reads itself.
    i32 ya = y - 1;
    i32 yb = y + 1;
    if (ya < 0) ya = height > 1 ? 1 : 0;
    if (yb >= height) yb = height > 1 ? height - 2 : 0;
    GradientRowOf<P>(image + static_cast<ptrdiff_t>(ya) * imagePitch, image + static_cast<ptrdiff_t>(y) * imagePitch,
                     image + static_cast<ptrdiff_t>(yb) * imagePitch, output + static_cast<ptrdiff_t>(y) * pitch,
                     threshold, width, table, offset);
  }
}

template <VlPath P>
void GradientTaskOf(void* args) {
  const GradientTaskArgs* a = static_cast<const GradientTaskArgs*>(args);
  GradientRowsOf<P>(a->image, a->imagePitch, a->output, a->pitch, a->height, a->width, a->threshold, a->table,
                    a->offset, a->rowStart, a->rowEnd);
}

PoolTaskFn GradientTaskPick() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_GRADIENT_MAP, GradientTaskOf<VL_PATH_C>, GradientTaskOf<VL_PATH_NEON>);
}

}  // namespace

void CensusStereo_GradientRow(const u8* rowAbove, const u8* row, const u8* rowBelow, u8* outputRow, i32 threshold,
                              i32 width, const u8* table, i32 offset) {
  VlSimd_Pick(VL_K_STEREO_GRADIENT_MAP, GradientRowOf<VL_PATH_C>, GradientRowOf<VL_PATH_NEON>)(
      rowAbove, row, rowBelow, outputRow, threshold, width, table, offset);
}

void CensusStereo_GradientRows(const u8* image, i32 imagePitch, u8* output, i32 pitch, i32 height, i32 width,
                               i32 threshold, const u8* table, i32 offset, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_GRADIENT_MAP, GradientRowsOf<VL_PATH_C>, GradientRowsOf<VL_PATH_NEON>)(
      image, imagePitch, output, pitch, height, width, threshold, table, offset, rowStart, rowEnd);
}

void CensusStereo_GradientTask(void* args) { GradientTaskPick()(args); }

void CensusStereo_ArmShrinkTask(void* args) {
  const ArmShrinkTaskArgs* a = static_cast<const ArmShrinkTaskArgs*>(args);
  const u8* in[4] = {a->left, a->right, a->up, a->down};
  u8* out[4] = {a->shortLeft, a->shortRight, a->shortUp, a->shortDown};
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    for (i32 m = 0; m < 4; ++m) {
      const u8* __restrict s = in[m] + static_cast<ptrdiff_t>(y) * a->pitch;
      u8* __restrict d = out[m] + static_cast<ptrdiff_t>(y) * a->shortPitch;
      for (i32 x = 0; x < a->width; ++x) d[x] = static_cast<u8>(s[x] > a->amount ? s[x] - a->amount : 0);
    }
  }
}

void CensusStereo_MapRowSegmentTask(void* args) {
  const MapMeanTaskArgs* a = static_cast<const MapMeanTaskArgs*>(args);
  RowSegments(a->map, a->mapPitch, a->left, a->right, a->armPitch, a->width, a->rowScratch, a->segmentSums,
              a->segmentLengths, a->rowStart, a->rowEnd);
}

void CensusStereo_MapColumnMean(u32* segmentSums, u16* segmentLengths, i32 pitch, const u8* up, const u8* down,
                                i32 armPitch, u8* output, i32 outputPitch, i32 height, i32 columnStart,
                                i32 columnEnd) {
  for (i32 y = 0; y < height; ++y) {
    u32* __restrict s = segmentSums + static_cast<ptrdiff_t>(y) * pitch;
    const u32* __restrict sp = s - pitch;
    u16* __restrict l = segmentLengths + static_cast<ptrdiff_t>(y) * pitch;
    const u16* __restrict lp = l - pitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      s[x] += sp[x];
      l[x] = static_cast<u16>(l[x] + lp[x]);
    }
  }
  for (i32 y = 0; y < height; ++y) {
    const u8* u = up + static_cast<ptrdiff_t>(y) * armPitch;
    const u8* dn = down + static_cast<ptrdiff_t>(y) * armPitch;
    u8* out = output + static_cast<ptrdiff_t>(y) * outputPitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      const ptrdiff_t hi = static_cast<ptrdiff_t>(y + dn[x]) * pitch + x;
      const ptrdiff_t lo = static_cast<ptrdiff_t>(y - u[x] - 1) * pitch + x;
      const u32 n = static_cast<u16>(segmentLengths[hi] - segmentLengths[lo]);
      const u32 sum = segmentSums[hi] - segmentSums[lo];
      out[x] = static_cast<u8>(n == 0 ? 0 : (sum + n / 2) / n);
    }
  }
}

void CensusStereo_MapColumnMeanTask(void* args) {
  const MapMeanTaskArgs* a = static_cast<const MapMeanTaskArgs*>(args);
  CensusStereo_MapColumnMean(a->segmentSums, a->segmentLengths, a->width, a->up, a->down, a->armPitch, a->output,
                             a->outputPitch, a->height, a->columnStart, a->columnEnd);
}

void CensusStereo_CrossMeanMap(WorkerPool* pool, const u8* map, i32 mapPitch, u8* output, i32 outputPitch,
                               const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                               i32 height, i32 width, void* scratch) {
  const size_t w = Sz(width), h = Sz(height);
  u32* rowScratch = static_cast<u32*>(scratch);
  u32* sums0 = rowScratch + 4 * (w + 1);
  u16* lengths0 = reinterpret_cast<u16*>(sums0 + (h + 1) * w);
  MMemSet(sums0, 0, w * 4);
  MMemSet(lengths0, 0, w * 2);
  MapMeanTaskArgs proto{0,     map,    mapPitch, output,     outputPitch,  left,           right, up, down, armPitch,
                        height, width, rowScratch, sums0 + w, lengths0 + w, 0, height, 0, width};
  if (!pool) {
    CensusStereo_MapRowSegmentTask(&proto);
    CensusStereo_MapColumnMeanTask(&proto);
    return;
  }
  MapMeanTaskArgs recs[kBands];
  for (i32 b = 0; b < kBands; ++b) {
    const VlRowBand rows = VlBand_Rows(height, kBands, b);
    const VlRowBand cols = VlBand_Rows(width, kBands, b);
    recs[b] = proto;
    recs[b].index = b;
    recs[b].rowScratch = rowScratch + static_cast<ptrdiff_t>(b) * (width + 1);
    recs[b].rowStart = rows.first;
    recs[b].rowEnd = rows.end;
    recs[b].columnStart = cols.first;
    recs[b].columnEnd = cols.end;
  }
  VlBand_Run(pool, CensusStereo_MapRowSegmentTask, recs, kBands);
  VlBand_Run(pool, CensusStereo_MapColumnMeanTask, recs, kBands);
}

i32 CensusStereo_CrossGradientMap(WorkerPool* pool, MemHandle mem, const u8* grey, i32 greyPitch, const u8* left,
                                  const u8* right, const u8* up, const u8* down, i32 armPitch, u8* output,
                                  i32 outputPitch, i32 height, i32 width) {
  u8* block = static_cast<u8*>(MMemAlloc(mem, CensusStereo_CrossGradientMapWorkSize(height, width)));
  if (!block) return VL_NO_MEMORY;
  u8 table[kTableSize];
  CensusStereo_GradientClipTable(table);
  const size_t plane = Sz(height) * Sz(width);
  u8* G = block + CensusStereo_CrossMeanMapScratchSize(height, width);
  u8* sl = G + plane;
  u8* sr = sl + plane;
  u8* su = sr + plane;
  u8* sd = su + plane;

  GradientTaskArgs grad{0, grey, greyPitch, G, width, height, width, kThreshold, 0, height, table, kTableOffset};
  ArmShrinkTaskArgs shrink{0, left, right, up, down, sl, sr, su, sd, armPitch, width, width, kShrink, 0, height};
  const i32 m = pool ? kBands : 1;
  GradientTaskArgs gb[kBands];
  ArmShrinkTaskArgs sb[kBands];
  for (i32 b = 0; b < m; ++b) {
    const VlRowBand r = VlBand_Rows(height, m, b);
    gb[b] = grad;
    sb[b] = shrink;
    gb[b].index = sb[b].index = b;
    gb[b].rowStart = sb[b].rowStart = r.first;
    gb[b].rowEnd = sb[b].rowEnd = r.end;
  }
  VlBand_Run(pool, GradientTaskPick(), gb, m);
  VlBand_Run(pool, CensusStereo_ArmShrinkTask, sb, m);
  CensusStereo_CrossMeanMap(pool, G, width, output, outputPitch, sl, sr, su, sd, width, height, width, block);
  MMemFree(mem, block);
  return VL_OK;
}
