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

// Warps src into dst (same size and format) over rect (null: all of dst) by
// the block loop of the model warp with corner displacements from the grids
// (block side 2^s, s in 0..12); validOut (may be null) receives the valid
// area. Formats: 0x801/0x802 (chroma pairs from the nearest source pair),
// 0x604, 0x601 (chroma samples taken unchanged) and 0x503/0x504 (chroma
// pairs from the nearer source row). 0; 2 for a null image or grid, sizes
// that differ or s out of range; 3 for formats that differ or another format.
i32 HdrWarp_ByGrid(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                   const IntRect* rect, IntRect* validOut);
// The 0x601 and 0x604 paths of HdrWarp_ByGrid (the same checks; 3 for any
// other format).
i32 HdrWarp_ByGrid601(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                      const IntRect* rect, IntRect* validOut);
i32 HdrWarp_ByGrid604(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                      const IntRect* rect, IntRect* validOut);
// Warps into dst at src's size rounded down to even (0x801/0x802: both
// pitches that width, plane 1 right after plane 0's w x h bytes; 0x701:
// pitch 0 that width; other formats keep their planes and pitches; the grids
// describe src), then, for a rectangle other than the whole image, crops the
// result in place to the rectangle with width and height rounded down to
// even (rows moved to the plane starts, pitches = the new widths; 0x801/0x802
// chroma rows from chroma row t / 2 and byte column l & ~1 follow the luma;
// 0x601 chroma planes cropped at half the sizes; 0x503/0x504 from pair
// column l >> 1). The warp's status when not 0 (0x701 is not warped: 3);
// 2 for a rectangle outside the image or cropping below 2 x 2 (the warped
// image left as it is); else 0. alignment has no effect.
i32 HdrWarp_ByGridCrop(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                       const IntRect* rect, i32 alignment);

#endif
