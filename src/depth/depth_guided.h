// Colour-guided recursive smoothing of a disparity map: each sweep replaces a
// value by the weighted mean of itself (weight 1536) and two neighbours
// already updated in the same sweep, with neighbour weights that fall off
// steeply with the guide's colour difference (4096 e^(-D/12), 0 from D = 100
// on), so strong guide edges stop the smoothing.
//
// The guide has 1 byte per pixel (format 0x701) or 3. The colour difference
// of two positions sums the absolute differences of three bytes from each;
// for a 1-byte guide those are the pixel and the two after it in its row,
// the row's last value standing in beyond its end. Every variant takes two
// (three) work arrays of w x h 16-bit weights from the memory handle and
// leaves the map unchanged without them.
#ifndef VORLUNE_DEPTH_DEPTH_GUIDED_H
#define VORLUNE_DEPTH_DEPTH_GUIDED_H

#include "depth/depth_engine.h"

#define GUIDED_WEIGHT_ENTRIES 768
#define GUIDED_RECIP_ENTRIES 8193

// Entry i = floor(4096 e^(-i / 12)).
extern const u16 GuidedSmooth_WeightTable[GUIDED_WEIGHT_ENTRIES];
// Entry s = floor(2^24 / (256 + s)) (entry 0 = 2^16).
const u32* GuidedSmooth_RecipTable(void);

// Four recursive passes, integer division; map rows at w rounded up to 128.
void GuidedSmooth_Aligned(MemHandle mem, const ImageFrame* guide, u8* map);
// Two passes (down the columns and the down-right diagonal) on a 16-bit work
// image holding 4 x value; the guide has 3 bytes per pixel.
void GuidedSmooth_ColourAligned(MemHandle mem, const ImageFrame* guide, u8* map);
// Map rows of w.
void GuidedSmooth_Packed(MemHandle mem, const ImageFrame* guide, u8* map);
// 32-bit maps (rows of w): signed 64-bit division (truncating), guide of 3
// bytes per pixel; and the reciprocal-table normalisation.
void GuidedSmooth_Int32(MemHandle mem, const ImageFrame* guide, i32* map);
void GuidedSmooth_Int32Recip(MemHandle mem, const ImageFrame* guide, i32* map);
// GuidedSmooth_Aligned (colour view of format 0x701) or
// GuidedSmooth_ColourAligned of pTaskMap guided by stMainColourView; 0.
i32 GuidedSmooth_Run(DepthEngine* eng);

// One row of the column-and-diagonal pass, x in [x0, x1):
//   row[x] = (1536 row[x] + wv[x] vert[x] + wd[x] diag[x]) / (1536 + wv[x] + wd[x])
// (the callers offset the pointers to the neighbours of their sweep). The
// scalar rule and its twin.
void GuidedSmooth_DiagRow_C(u16* row, const u16* vert, const u16* diag, const u16* wv, const u16* wd, i32 x0, i32 x1);
void GuidedSmooth_DiagRow_NEON(u16* row, const u16* vert, const u16* diag, const u16* wv, const u16* wd, i32 x0,
                               i32 x1);

#endif
