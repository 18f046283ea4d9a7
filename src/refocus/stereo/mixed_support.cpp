#include "refocus/stereo/mixed_support.h"

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_smooth.h"

namespace {

constexpr i32 kBands = 4;
constexpr i32 kPerMille = 10;

inline size_t Sz(i32 v) { return v > 0 ? static_cast<size_t>(v) : 0; }

}  // namespace

size_t CensusStereo_InvalidateMixedSupportWorkSize(i32 height, i32 width) {
  return (6 * Sz(height) + 12) * Sz(width) + 8;
}

void CensusStereo_FarMaskTask(void* args) {
  const FarMaskTaskArgs* a = static_cast<const FarMaskTaskArgs*>(args);
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const u8* __restrict d = a->D8 + static_cast<ptrdiff_t>(y) * a->D8Pitch;
    u8* __restrict m = a->M + static_cast<ptrdiff_t>(y) * a->MPitch;
    for (i32 x = 0; x < a->width; ++x) m[x] = d[x] <= a->mid ? 1 : 0;
  }
}

void CensusStereo_RowFarCountTask(void* args) {
  const MixedSupportTaskArgs* a = static_cast<const MixedSupportTaskArgs*>(args);
  u16* prefix = a->prefixScratch;
  for (i32 y = a->rowStart; y < a->rowEnd; ++y) {
    const u8* m = a->M + static_cast<ptrdiff_t>(y) * a->MPitch;
    prefix[0] = 0;
    for (i32 x = 0; x < a->width; ++x) prefix[x + 1] = static_cast<u16>(prefix[x] + m[x]);
    const u8* l = a->left + static_cast<ptrdiff_t>(y) * a->armPitch;
    const u8* r = a->right + static_cast<ptrdiff_t>(y) * a->armPitch;
    u16* A = a->A + static_cast<ptrdiff_t>(y) * a->countPitch;
    u16* B = a->B + static_cast<ptrdiff_t>(y) * a->countPitch;
    for (i32 x = 0; x < a->width; ++x) {
      A[x] = static_cast<u16>(prefix[x + r[x] + 1] - prefix[x - l[x]]);
      B[x] = static_cast<u16>(l[x] + r[x] + 1);
    }
  }
}

void CensusStereo_MixedSupportColumns(u16* A, u16* B, i32 pitch, const u8* up, const u8* down, i32 armPitch,
                                      i16* disparity, i32 disparityPitch, const u8* D8, i32 D8Pitch, i32 mid,
                                      i32 dmin, i32 height, i32 columnStart, i32 columnEnd, f32 fraction) {
  for (i32 y = 0; y < height; ++y) {
    u16* __restrict a = A + static_cast<ptrdiff_t>(y) * pitch;
    const u16* __restrict ap = a - pitch;
    u16* __restrict b = B + static_cast<ptrdiff_t>(y) * pitch;
    const u16* __restrict bp = b - pitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      a[x] = static_cast<u16>(a[x] + ap[x]);
      b[x] = static_cast<u16>(b[x] + bp[x]);
    }
  }
  const i16 code = static_cast<i16>(16 * (dmin - 5));
  for (i32 y = 0; y < height; ++y) {
    const u8* d8 = D8 + static_cast<ptrdiff_t>(y) * D8Pitch;
    const u8* u = up + static_cast<ptrdiff_t>(y) * armPitch;
    const u8* dn = down + static_cast<ptrdiff_t>(y) * armPitch;
    i16* disp = disparity + static_cast<ptrdiff_t>(y) * disparityPitch;
    for (i32 x = columnStart; x < columnEnd; ++x) {
      if (d8[x] <= mid) continue;
      const ptrdiff_t hi = static_cast<ptrdiff_t>(y + dn[x]) * pitch + x;
      const ptrdiff_t lo = static_cast<ptrdiff_t>(y - u[x] - 1) * pitch + x;
      const u16 far = static_cast<u16>(A[hi] - A[lo]);
      const u16 all = static_cast<u16>(B[hi] - B[lo]);
      if (all != 0 && static_cast<f32>(far) / static_cast<f32>(all) > fraction) disp[x] = code;
    }
  }
}

void CensusStereo_MixedSupportTask(void* args) {
  const MixedSupportTaskArgs* a = static_cast<const MixedSupportTaskArgs*>(args);
  CensusStereo_MixedSupportColumns(a->A, a->B, a->countPitch, a->up, a->down, a->armPitch, a->disparity,
                                   a->disparityPitch, a->D8, a->D8Pitch, a->mid, a->dmin, a->height, a->columnStart,
                                   a->columnEnd, a->fraction);
}

i32 CensusStereo_InvalidateMixedSupport(f32 fraction, WorkerPool* pool, MemHandle mem, i16* disparity,
                                        i32 disparityPitch, const u8* left, const u8* right, const u8* up,
                                        const u8* down, i32 armPitch, i32 height, i32 width, i32 dmin, i32 range) {
  u8* block = static_cast<u8*>(MMemAlloc(mem, CensusStereo_InvalidateMixedSupportWorkSize(height, width)));
  if (!block) return VL_NO_MEMORY;
  const size_t w = Sz(width), h = Sz(height);
  u16* prefix = reinterpret_cast<u16*>(block);
  u16* A0 = prefix + 4 * (w + 1);
  u16* B0 = A0 + (h + 1) * w;
  u8* D8 = reinterpret_cast<u8*>(B0 + (h + 1) * w);
  u8* M = D8 + h * w;

  // D8 is packed (pitch width) whatever the disparity pitch.
  if (disparityPitch == width) {
    CensusStereo_DisparityToU8(pool, disparity, D8, width, height, width, dmin, range);
  } else {
    for (i32 y = 0; y < height; ++y)
      CensusStereo_DisparityToU8(nullptr, disparity + static_cast<ptrdiff_t>(y) * disparityPitch,
                                 D8 + static_cast<size_t>(y) * w, width, 1, width, dmin, range);
  }
  u32 lo = 0;
  u32 hi = 0;
  CensusStereo_NonZeroPercentiles(D8, width, height, width, &lo, &hi, kPerMille);
  const i32 mid = static_cast<i32>(lo) + (static_cast<i32>(hi) - static_cast<i32>(lo)) / 2;

  MMemSet(A0, 0, w * 2);
  MMemSet(B0, 0, w * 2);
  FarMaskTaskArgs mask{0, D8, width, M, width, height, width, mid, 0, height};
  MixedSupportTaskArgs proto{0,     M,     width,  left,   right,  up,         down,   armPitch, fraction,
                             disparity, D8, disparityPitch, width, mid,  dmin,   range, height, width,
                             prefix, A0 + w, B0 + w, width, 0,      height, 0,      width};
  if (!pool) {
    CensusStereo_FarMaskTask(&mask);
    CensusStereo_RowFarCountTask(&proto);
    CensusStereo_MixedSupportTask(&proto);
  } else {
    // Row bands for the mask and the row counts, column bands for the means.
    FarMaskTaskArgs mb[kBands];
    MixedSupportTaskArgs sb[kBands];
    for (i32 b = 0; b < kBands; ++b) {
      const VlRowBand r = VlBand_Rows(height, kBands, b);
      const VlRowBand c = VlBand_Rows(width, kBands, b);
      mb[b] = mask;
      sb[b] = proto;
      mb[b].index = sb[b].index = b;
      mb[b].rowStart = sb[b].rowStart = r.first;
      mb[b].rowEnd = sb[b].rowEnd = r.end;
      sb[b].columnStart = c.first;
      sb[b].columnEnd = c.end;
      sb[b].prefixScratch = prefix + static_cast<ptrdiff_t>(b) * (width + 1);
    }
    VlBand_Run(pool, CensusStereo_FarMaskTask, mb, kBands);
    VlBand_Run(pool, CensusStereo_RowFarCountTask, sb, kBands);
    VlBand_Run(pool, CensusStereo_MixedSupportTask, sb, kBands);
  }
  MMemFree(mem, block);
  return VL_OK;
}
