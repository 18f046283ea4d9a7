#include "hdr/hdr_smooth.h"

#include "platform/mmem.h"

namespace {

constexpr u32 kTaps[5] = {35, 155, 256, 155, 35};
constexpr u32 kFull = 636;  // the sum of the taps

// One pixel by the renormalised rule: Wt and St over the rows inside.
inline u8 Border(const u32* S, const u32* Nw, const u32* K, const u8* src, i32 width, i32 height, i32 x, i32 y) {
  u32 wt = 0, st = 0;
  for (i32 k = -2; k <= 2; ++k) {
    const i32 yy = y + k;
    if (yy < 0 || yy >= height) continue;
    const size_t i = static_cast<size_t>(yy) * width + x;
    wt += K[k + 2] * Nw[i];
    st += K[k + 2] * S[i];
  }
  // Wt <= 404,496 and St <= 255 Wt: 2 St + Wt stays far below 2^32.
  const size_t o = static_cast<size_t>(y) * width + x;
  return wt ? static_cast<u8>((wt + 2 * st) / (2 * wt)) : src[o];
}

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
  // Horizontal pass. Columns 2..width - 3 have all five taps; the others
  // drop the taps outside the row and sum the ones they keep.
  for (i32 y = 0; y < height; ++y) {
    const u8* s = src + static_cast<size_t>(y) * width;
    u32* sr = S + static_cast<size_t>(y) * width;
    u32* nr = Nw + static_cast<size_t>(y) * width;
    for (i32 x = 2; x < width - 2; ++x) {
      sr[x] = kTaps[0] * s[x - 2] + kTaps[1] * s[x - 1] + kTaps[2] * s[x] + kTaps[3] * s[x + 1] + kTaps[4] * s[x + 2];
      nr[x] = kFull;
    }
    for (i32 x = 0; x < width; ++x) {
      if (x == 2 && width - 2 > 2) x = width - 2;  // the interior is done
      u32 acc = 0, w = 0;
      for (i32 k = -2; k <= 2; ++k) {
        const i32 xx = x + k;
        if (xx < 0 || xx >= width) continue;
        acc += K[k + 2] * s[xx];
        w += K[k + 2];
      }
      sr[x] = acc;
      nr[x] = w;
    }
  }
  // Vertical pass. Inside (both directions) the weight is 636^2 and the
  // divisor a constant; everywhere else Wt is summed from the kept taps.
  for (i32 y = 0; y < height; ++y) {
    const size_t o = static_cast<size_t>(y) * width;
    const bool rowInside = y >= 2 && y < height - 2;
    i32 x = 0;
    if (rowInside) {
      for (; x < 2 && x < width; ++x) dst[o + x] = Border(S, Nw, K, src, width, height, x, y);
      const u32* s0 = S + o - 2 * static_cast<size_t>(width);
      for (; x < width - 2; ++x) {
        const size_t w = static_cast<size_t>(width);
        const u32 st = kTaps[0] * s0[x] + kTaps[1] * s0[x + w] + kTaps[2] * s0[x + 2 * w] +
                       kTaps[3] * s0[x + 3 * w] + kTaps[4] * s0[x + 4 * w];
        dst[o + x] = static_cast<u8>((kFull * kFull + 2 * st) / (2 * kFull * kFull));
      }
    }
    for (; x < width; ++x) dst[o + x] = Border(S, Nw, K, src, width, height, x, y);
  }
  MMemFree(mem, block);
  return HDRSM_OK;
}
