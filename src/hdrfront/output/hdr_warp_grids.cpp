// Displacement grids lent to the merge as its warp field (see
// hdr_warp_grids.h).
#include "hdrfront/output/hdr_warp_grids.h"

namespace vlfront {

namespace {

// Nodes the merge may read along an axis of n pixels: node (p + 128) >> 8
// and the next one for every p < n (down a column it reads both; along a
// row the slope stands for the next), so ((n - 1 + 128) >> 8) + 2.
i32 NodesFor(i32 n) { return n > 0 ? ((n - 1 + 128) >> 8) + 2 : 0; }

}  // namespace

i32 HdrFront_LendWarpGrids(HdrFrontContext* c, i32 W, i32 H, HdrWarpLoan* wl) {
  wl->mine = 0;
  wl->savedStride = c->warpGridStride;
  const i32 cols = c->iDispCols, rows = c->iDispRows;
  if (cols < 1 || rows < 1 || cols < NodesFor(W) || rows < NodesFor(H)) return 0;
  if (c->warpGridStride > 0 && c->warpGridStride != cols) return 0;
  i32 lent = 0;
  for (i32 k = 0; k < 3; ++k) {
    if (!c->api32DispX[k] || !c->api32DispY[k] || !c->api32DispStepX[k] || !c->api32DispStepY[k]) continue;
    if (c->warpPosX[k] || c->warpPosY[k] || c->warpSlopeX[k] || c->warpSlopeY[k]) continue;
    c->warpPosX[k] = c->api32DispX[k];
    c->warpPosY[k] = c->api32DispY[k];
    c->warpSlopeX[k] = c->api32DispStepX[k];
    c->warpSlopeY[k] = c->api32DispStepY[k];
    wl->mine |= 1u << k;
    ++lent;
  }
  if (lent) c->warpGridStride = cols;
  return lent;
}

void HdrFront_ReturnWarpGrids(HdrFrontContext* c, HdrWarpLoan* wl) {
  for (i32 k = 0; k < 3; ++k) {
    if (!(wl->mine & (1u << k))) continue;
    c->warpPosX[k] = c->warpPosY[k] = c->warpSlopeX[k] = c->warpSlopeY[k] = nullptr;
  }
  if (wl->mine) c->warpGridStride = wl->savedStride;
  wl->mine = 0;
}

}  // namespace vlfront
