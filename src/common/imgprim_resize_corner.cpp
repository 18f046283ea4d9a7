// Corner-aligned fixed-point bilinear resizers: two-plane frames stored as
// one block, 3- and 4-byte pixels, and a crop of a 4-byte image.
#include <cstring>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"

namespace {

// Column entry: byte offset of the left source sample, left weight (0..256).
struct ColumnEntry {
  u16 offset;
  u16 wL;
};
static_assert(sizeof(ColumnEntry) == 4, "column entries are two u16");

// Horizontal pass of K-byte pixels: out[x * K + c] = wL * left + (256 - wL) * right.
template <int K>
void CornerRow(const u8* __restrict src, u16* __restrict out, const ColumnEntry* __restrict cols, i32 dstW) {
  for (i32 x = 0; x < dstW; ++x) {
    const u32 off = cols[x].offset, wL = cols[x].wL, wR = 256u - wL;
    for (int c = 0; c < K; ++c)
      out[x * K + c] = static_cast<u16>(wL * src[off + c] + wR * src[off + K + c]);
  }
}

struct CornerJob {
  const u8* src;
  i32 srcW, srcH, srcPitch;
  u8* dst;
  i32 dstW, dstH, dstPitch;
  int F;           // fractional bits of the positions
  bool nvFrame;    // two-plane 4:2:0 block with chroma after the luma
};

// Layouts: column entries (4 * dstW bytes), row A, row B (u16 * K * dstW
// each), then for two-plane frames the chroma column table (u16 * dstW / 2).
template <int K>
void RunCorner(void* work, const CornerJob& j) {
  const i32 samples = K * j.dstW;
  ColumnEntry* cols = static_cast<ColumnEntry*>(work);
  u16* rowA = reinterpret_cast<u16*>(cols + j.dstW);
  u16* rowB = rowA + samples;
  u16* chromaTable = rowB + samples;

  const i32 stepX = ImgPrim_CornerStep(j.srcW, j.dstW, j.F);
  i32 pos = 0;
  for (i32 x = 0; x < j.dstW; ++x) {
    i32 wL;
    const i32 x0 = ImgPrim_CornerMapNext(&pos, j.srcW, stepX, j.F, &wL);
    cols[x].offset = static_cast<u16>(x0 * K);
    cols[x].wL = static_cast<u16>(wL);
    if (j.nvFrame && (x & 1) == 0) chromaTable[x >> 1] = static_cast<u16>(x0 & ~1);
  }
  CornerRow<K>(j.src, rowA, cols, j.dstW);
  CornerRow<K>(j.src + j.srcPitch, rowB, cols, j.dstW);

  const u8* srcChroma = j.src + static_cast<ptrdiff_t>(j.srcPitch) * j.srcH;
  u8* dstChroma = j.dst + static_cast<ptrdiff_t>(j.dstPitch) * j.dstH;
  void (*blend)(const u16*, const u16*, u8*, i32, i32) =
      VlSimd_Pick(VL_K_IMGPRIM_BLEND_BILINEAR, ImgPrim_BlendRowsBilinear_C, ImgPrim_BlendRowsBilinear_NEON);
  const i32 stepY = ImgPrim_CornerStep(j.srcH, j.dstH, j.F);
  i32 posY = 0, prevY0 = 0;
  for (i32 y = 0; y < j.dstH; ++y) {
    i32 wT;
    const i32 y0 = ImgPrim_CornerMapNext(&posY, j.srcH, stepY, j.F, &wT);
    const i32 d = y0 - prevY0;
    if (d == 1) {
      CornerRow<K>(j.src + static_cast<ptrdiff_t>(y0 + 1) * j.srcPitch, rowA, cols, j.dstW);
      u16* t = rowA;
      rowA = rowB;
      rowB = t;
    } else if (d > 1) {
      CornerRow<K>(j.src + static_cast<ptrdiff_t>(y0) * j.srcPitch, rowA, cols, j.dstW);
      CornerRow<K>(j.src + static_cast<ptrdiff_t>(y0 + 1) * j.srcPitch, rowB, cols, j.dstW);
    }
    blend(rowA, rowB, j.dst + static_cast<ptrdiff_t>(y) * j.dstPitch, samples, 256 - wT);
    prevY0 = y0;
    if (j.nvFrame && (y & 1) == 0) {
      const u8* __restrict s = srcChroma + static_cast<ptrdiff_t>(y0 >> 1) * j.srcPitch;
      u8* __restrict dc = dstChroma + static_cast<ptrdiff_t>(y >> 1) * j.dstPitch;
      for (i32 k = 0; k < j.dstW / 2; ++k) {
        dc[2 * k] = s[chromaTable[k]];
        dc[2 * k + 1] = s[chromaTable[k] + 1];
      }
    }
  }
}

// Size limits of the mapping: positions up to (n << F) plus one step stay in
// 32 bits, and byte offsets of the left sample ((n - 2) * K) fit the 16-bit
// column entries.
bool AxisOk(i32 n, i32 F) { return n >= 2 && (static_cast<i64>(n) << F) <= (static_cast<i64>(1) << 30); }
bool WidthOk(i32 n, i32 F, int K) { return AxisOk(n, F) && static_cast<i64>(n - 2) * K <= 0xFFFF; }

i32 ResizeA(int F, void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
            i32 dstH, i32 dstPitch) {
  if (!dst || !work || !src) return IMGPRIM_ERR_NULL;
  if (static_cast<i64>(workSize) < (4 * static_cast<i64>(dstW) + (dstW >> 1)) * 2) return IMGPRIM_ERR_UNSUPPORTED;
  // Rows and columns come in 4:2:0 pairs: even, positive destination sizes.
  if (!WidthOk(srcW, F, 1) || !AxisOk(srcH, F) || dstW <= 0 || dstH <= 0 || (dstW & 1) || (dstH & 1))
    return IMGPRIM_ERR_UNSUPPORTED;
  RunCorner<1>(work, CornerJob{src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, F, true});
  return IMGPRIM_OK;
}

}  // namespace

extern "C" {

i32 ImgPrim_ResizeBilinearA(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 dstW, i32 dstH, i32 dstPitch) {
  return ResizeA(16, work, workSize, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch);
}

i32 ImgPrim_ResizeBilinearA8(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                             i32 dstW, i32 dstH, i32 dstPitch) {
  return ResizeA(8, work, workSize, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch);
}

i32 ImgPrim_ResizeBilinearB(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst || !work) return IMGPRIM_ERR_NULL;
  if (static_cast<i64>(workSize) < 16 * static_cast<i64>(dstW)) return IMGPRIM_ERR_UNSUPPORTED;
  if (!WidthOk(srcW, 16, 3) || !AxisOk(srcH, 16) || dstW <= 0 || dstH <= 0) return IMGPRIM_ERR_UNSUPPORTED;
  RunCorner<3>(work, CornerJob{src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, 16, false});
  return IMGPRIM_OK;
}

i32 ImgPrim_ResizeBilinear32(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                             i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst || !work) return IMGPRIM_ERR_NULL;
  if (static_cast<i64>(workSize) < 20 * static_cast<i64>(dstW)) return IMGPRIM_ERR_UNSUPPORTED;
  if (srcW <= 2 || srcH <= 2 || dstH <= 2 || dstW <= 2) return IMGPRIM_ERR_UNSUPPORTED;
  if (!WidthOk(srcW, 16, 4) || !AxisOk(srcH, 16)) return IMGPRIM_ERR_UNSUPPORTED;
  RunCorner<4>(work, CornerJob{src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, 16, false});
  return IMGPRIM_OK;
}

i32 ImgPrim_CropResizeBilinear32(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                 u8* dst, i32 dstW, i32 dstH, i32 dstPitch, i32 cropX, i32 cropY, i32 cropW,
                                 i32 cropH) {
  if (!src || !dst || !work) return IMGPRIM_ERR_NULL;
  if (static_cast<i64>(workSize) < 20 * static_cast<i64>(dstW)) return IMGPRIM_ERR_UNSUPPORTED;
  if (static_cast<i64>(cropX) + cropW > srcW || static_cast<i64>(cropY) + cropH > srcH)
    return IMGPRIM_ERR_UNSUPPORTED;
  // A crop must start inside the image.
  if (cropX < 0 || cropY < 0) return IMGPRIM_ERR_UNSUPPORTED;
  if (srcW <= 2 || srcH <= 2 || dstH <= 2 || dstW <= 2 || cropW <= 2 || cropH <= 2) return IMGPRIM_ERR_UNSUPPORTED;
  if (!WidthOk(cropW, 16, 4) || !AxisOk(cropH, 16)) return IMGPRIM_ERR_UNSUPPORTED;
  const u8* origin = src + static_cast<ptrdiff_t>(cropY) * srcPitch + static_cast<ptrdiff_t>(cropX) * 4;
  RunCorner<4>(work, CornerJob{origin, cropW, cropH, srcPitch, dst, dstW, dstH, dstPitch, 16, false});
  return IMGPRIM_OK;
}

}  // extern "C"
