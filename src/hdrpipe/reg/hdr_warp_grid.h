// Grid-driven form of the block warp: the displacement of every block corner
// comes from two float grids instead of a motion model. gridX and gridY have
// ceil(W / 2^s) + 1 entries a row and ceil(H / 2^s) + 1 rows; entry (i, j)
// belongs to the corner (i 2^s, j 2^s) and holds the offset from the source
// position back to the destination corner in pixels, so the corner's
// displacement in 1/16 pixel is trunc(-16 gridX), trunc(-16 gridY).
#ifndef VORLUNE_HDRPIPE_REG_HDR_WARP_GRID_H
#define VORLUNE_HDRPIPE_REG_HDR_WARP_GRID_H

#include "platform/vl_types.h"

// The valid area (0, 0, W, H) shrunk by every block as a warp by the grids
// would shrink it; also stored in out when given. A null grid or an empty
// size gives the whole (0, 0, W, H).
IntRect HdrWarp_GridValidArea(i32 W, i32 H, const float* gridX, const float* gridY, i32 s, IntRect* out);

#endif
