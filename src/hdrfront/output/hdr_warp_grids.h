// The alignment's displacement grids lent to the per-format merge as its
// warp field. Internal to the front end's process driver.
//
// After the gain-table set-up a frame slot k with both displacement grids
// holds, in api32DispX/Y[k], the displacement x - x' (reference position
// minus the frame's position) at the grid nodes (256·col - 128, 256·row -
// 128) in 1/256 pixel, and in api32DispStepX/Y[k] the change to the next
// column node in whole pixels, which over the 256-pixel cell is the change
// per pixel column in 1/256 pixel. The merge reads exactly that: warpPosX/Y
// at nodes (256·gx - 128, 256·gy - 128), warpSlopeX/Y per pixel column in
// the same unit, the row stride warpGridStride. So the grids are handed over
// as they are, no conversion.
//
// On the process path slot 0 holds the darkest frame's grids and slot 1 the
// brightest's (the alignment's slots follow the roles, or the frame indices
// with the brightest frame at index 2, the only layout the chroma grid stage
// lets through), which are the merge's frames A and B.
#ifndef VORLUNE_HDRFRONT_OUTPUT_HDR_WARP_GRIDS_H_
#define VORLUNE_HDRFRONT_OUTPUT_HDR_WARP_GRIDS_H_

#include "hdrfront/hdr_front.h"

namespace vlfront {

struct HdrWarpLoan {
  u32 mine = 0;         // bit k: the four warp fields of slot k were set here
  i32 savedStride = 0;  // warpGridStride before the loan
};

// Lends slot k's grids to warpPosX/Y[k] and warpSlopeX/Y[k] when all four of
// slot k's grids exist, none of its four warp fields is set yet, the grids
// cover every node the merge reads for frames of W x H, and warpGridStride
// is unset or already iDispCols; sets warpGridStride to iDispCols when it
// lends. Slots it does not lend keep their fields (null ones get the
// neutral, no-displacement grids from the neutral attach). Returns the
// number of slots lent.
i32 HdrFront_LendWarpGrids(HdrFrontContext* ctx, i32 W, i32 H, HdrWarpLoan* wl);
// Clears exactly the fields the loan set and restores warpGridStride; the
// grids themselves stay with the context.
void HdrFront_ReturnWarpGrids(HdrFrontContext* ctx, HdrWarpLoan* wl);

}  // namespace vlfront

#endif  // VORLUNE_HDRFRONT_OUTPUT_HDR_WARP_GRIDS_H_
