/*
 * Smooths a gap-free 8-bit plane with a symmetric five-tap kernel, first along rows and then down
 * columns. Next to each weighted sum it carries the sum of the taps that fell inside the image,
 * and a single division at the end normalises by it, so flat areas keep their value up to the
 * border. Both intermediate planes and the kernel share one block, freed before returning.
 */
#include "hdr/hdr_smooth.h"

#include "platform/mmem.h"

namespace {

constexpr u32 kTaps[5] = {35, 155, 256, 155, 35};

}  // namespace

extern "C" i32 HdrFilter_SmoothU8(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height) {
  if (!src || !dst || width < 1 || height < 1 || src == dst) return HDRSM_ERR_ARG;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Horizontal sums S, then their tap sums N, then the kernel: one block.
  u32* block = static_cast<u32*>(MMemAlloc(mem, (2 * n + 5) * sizeof(u32)));
  if (!block) return HDRSM_ERR_NOMEM;
  u32* S = block;
  u32* Nw = block + n;
  u32* K = block + 2 * n;
  for (int k = 0; k < 5; ++k) K[k] = kTaps[k];
  for (i32 y = 0; y < height; ++y) {
    const u8* s = src + static_cast<size_t>(y) * width;
    u32* sr = S + static_cast<size_t>(y) * width;
    u32* nr = Nw + static_cast<size_t>(y) * width;
    for (i32 x = 0; x < width; ++x) {
      u32 acc = 0, w = 0;
      for (i32 k = -2; k <= 2; ++k) {
        const i32 xx = x + k;
        // Outside taps are dropped, not replaced: column 0 of a wide row gets w = 256 + 155 + 35 =
        // 446 instead of 636.
        if (xx < 0 || xx >= width) continue;
        acc += K[k + 2] * s[xx];
        w += K[k + 2];
      }
      sr[x] = acc;
      nr[x] = w;
    }
  }
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      u32 wt = 0, st = 0;
      for (i32 k = -2; k <= 2; ++k) {
        const i32 yy = y + k;
        if (yy < 0 || yy >= height) continue;
        const size_t i = static_cast<size_t>(yy) * width + x;
        wt += K[k + 2] * Nw[i];
        st += K[k + 2] * S[i];
      }
      const size_t o = static_cast<size_t>(y) * width + x;
      // Wt <= 404,496 and St <= 255 Wt: 2 St + Wt stays far below 2^32.
      dst[o] = wt ? static_cast<u8>((wt + 2 * st) / (2 * wt)) : src[o];
    }
  }
  MMemFree(mem, block);
  return HDRSM_OK;
}
