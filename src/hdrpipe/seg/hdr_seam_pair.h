// Seam-search start maps: two masks padded by one pixel, a colour-weighted
// geodesic distance from each mask's 0 pixels over the 8-neighbourhood, and
// the two i32 maps of (W + 2) x (H + 2) handed to the seam search.
#ifndef VORLUNE_HDRPIPE_SEG_HDR_SEAM_PAIR_H
#define VORLUNE_HDRPIPE_SEG_HDR_SEAM_PAIR_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Distance of a pixel no 0 pixel reaches.
#define HDR_SEAM_UNREACHED 655360u

// Builds the maps for the W x H colour image (planes 0, 1, 2 = Y, U, V, each at
// its own pitch) and two gap-free W x H masks. Each map holds, at entry
// y (W + 2) + x for x < W, y < H, 255 where its mask is non-zero and 0 where it
// is 0; every other entry Y (W + 2) + X holds the distance of padded pixel
// (X, Y) (HDR_SEAM_UNREACHED on the one-pixel border). 0 with both maps set
// (the caller frees them with MMemFree on mem); 1 when a buffer cannot be
// obtained or an argument is missing (outputs untouched, nothing kept).
i32 HdrSeam_PrepareMaskPair(MemHandle mem, const ImageFrame* image, const u8* maskA, const u8* maskB, i32** ppA,
                            i32** ppB);
// (W + 2) x (H + 2) x elemSize bytes: src (gap-free rows) one row down and
// one element right, the border bytes `fill`; null on failure.
u8* HdrSeam_PadConst(MemHandle mem, const u8* src, i32 W, i32 H, i32 elemSize, u8 fill);
// Y, U, V interleaved, padded as HdrSeam_PadConst; null on failure.
u8* HdrSeam_PadInterleave3(MemHandle mem, const ImageFrame* image, u8 fill);
// n = 3 (Y, U, V): 1 + the largest RGB difference of the BT.601 conversion,
// (max(|r|, |g|, |b|) >> 8) + 1; other n: 1 + the sum of byte differences (1
// for n < 1). At least 1, symmetric.
u32 HdrSeam_PixelCost(const u8* a, const u8* b, i32 n);
// W2 x H2 x 8 u32 (directions up-left, up, up-right, left, right, down-left,
// down, down-right), inner pixels only, the rest 0; null on failure.
u32* HdrSeam_NeighbourCosts(MemHandle mem, const u8* interleaved, i32 W2, i32 H2, i32 n);
// Two-pass chamfer distance from the 0 pixels of the padded mask with the
// costs as step lengths, capped at HDR_SEAM_UNREACHED; border entries stay
// unreached. On return the inner (W2 - 2) x (H2 - 2) distances are compacted
// to the start of `out` (gap-free rows); the entries after them are left over.
void HdrSeam_GeodesicDistance(u32* out, const u8* paddedMask, const u32* costs, i32 W2, i32 H2);

#ifdef __cplusplus
}
#endif

#endif
