// Statistics of one working image (0x604) of the two-frame process: a 256-bin
// luma histogram, a grid of cell means of luma plus half the chroma distance
// from grey, and optionally the mean linear luma through a 256-entry table.
#ifndef VORLUNE_HDRPIPE_HDR_STATS_H
#define VORLUNE_HDRPIPE_HDR_STATS_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Cells of s x s image pixels, s = cell / factor; entry (gy, gx) at
// grid[gy * gridCols + gx]. Cell value = rounded mean of Y + ((|U - 128| +
// |V - 128| + 1) >> 1), summed as a 16-bit value. Columns right of the last
// full cell count into the histogram only; when the image has fewer full cell
// columns than gridCols, the next column repeats the last full one, and when
// it has fewer full cell rows than gridRows the last row repeats the one
// before. Any format other than 0x604 writes nothing; so does an s below 1.
// Rows beyond gridRows * s add to the histogram only (the grid has no room).
// mean (when not null) = sum of table[Y] over all pixels / (width * height).
void HdrStats_Frame(const ImageFrame* image, i16* grid, i32 gridCols, i32 gridRows, u32* histogram, double* mean,
                    const u16* table, i32 factor, i32 cell);

#ifdef __cplusplus
}
#endif

#endif
