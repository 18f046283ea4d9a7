#include "hdrpipe/reg/hdr_warp_grid.h"

#include <cmath>

#include "hdrpipe/reg/hdr_warp.h"

namespace {

inline i32 Displacement(float g) { return static_cast<i32>(std::trunc(-16.0 * static_cast<double>(g))); }

}  // namespace

IntRect HdrWarp_GridValidArea(i32 W, i32 H, const float* gridX, const float* gridY, i32 s, IntRect* out) {
  IntRect valid = {0, 0, W, H};
  if (gridX && gridY && W > 0 && H > 0 && s >= 0 && s < 30) {
    const i32 N = 1 << s;
    const i32 cols = (W + N - 1) / N, rows = (H + N - 1) / N;
    const i32 stride = cols + 1;
    for (i32 by = 0; by < rows; ++by)
      for (i32 bx = 0; bx < cols; ++bx) {
        const i32 ci[4] = {bx, bx + 1, bx, bx + 1}, cj[4] = {by, by, by + 1, by + 1};
        i32 DX[4], DY[4], X[4], Y[4];
        for (int k = 0; k < 4; ++k) {
          const size_t e = static_cast<size_t>(cj[k]) * stride + ci[k];
          DX[k] = Displacement(gridX[e]);
          DY[k] = Displacement(gridY[e]);
          X[k] = 16 * ci[k] * N + DX[k];
          Y[k] = 16 * cj[k] * N + DY[k];
        }
        HdrWarp_ClipBlock(bx, by, W, H, s, DX, DY, X, Y, nullptr, &valid);
      }
  }
  if (out) *out = valid;
  return valid;
}
