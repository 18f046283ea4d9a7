// Ghost analysis of the three aligned work frames: per-pixel difference maps,
// motion and exposure analysis on the cell grid, region decisions, and the
// work-size ghost masks and fusion weights that the fusion stages read.
//
// Cell grids are 8-bit (0 or 255 unless said), gw x gh = iGridColsPad x
// iGridRowsPad (one cell per 4 x 4 work pixels plus a one-cell border), row
// stride gw, N = gw gh. Work-size planes are W x H of plane 0 of the
// reference work frame, with row stride W unless said (pitch planes use the
// work frames' pitch).
#ifndef VORLUNE_HDRFRONT_GHOST_HDR_GHOST_ANALYSIS_H
#define VORLUNE_HDRFRONT_GHOST_HDR_GHOST_ANALYSIS_H

#include "hdrfront/hdr_front.h"
#include "hdrpipe/seg/hdr_ccl.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Mask operations. Non-zero counts as set; written values are 0 or 255.

// dst = 255 where dst and other are both set, else 0. Returns 0.
i32 HdrGhost_AndMask(u8* dst, i32 width, i32 height, i32 dstPitch, const u8* other, i32 otherPitch);
// Inner cell (r, c) = (sum of pixels 4(c-1) .. 4(c-1)+3 of source rows
// 4(r-1) and 4(r-1)+2) >> 3 where those rows and columns exist (gw >= 3);
// then row 0 copies row 1, rows gh-2 and gh-1 copy row gh-3, column 0 copies
// column 1 and column gw-1 column gw-2. Returns 0.
i32 HdrGhost_ReduceMask4(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* grid, i32 gw, i32 gh, i32 gridPitch);
// Rounded means of the 4 x 4 blocks of plane 0 into a gridW x gridH grid
// (row stride gridW); a partial last column or row repeats its neighbour.
void HdrGhost_MeanGrid16(const ImageFrame* img, i16* grid, i16 gridW, i16 gridH);
// Adds to out (width x height, stride width) every region of `regions` that
// touches a live seed component, dilated by radius and limited to the
// region's box grown by radius (never the last row), where exclude (if
// given) is 0. With areaGate, seeds of fewer than 64 cells add nothing.
// scratch holds width x height bytes. Returns 0.
i32 HdrGhost_AddLinkedRegions(const HdrCclMap* seeds, u8* out, i32 width, i32 height, const HdrCclMap* regions,
                              u8* scratch, const u8* exclude, i32 radius, i32 areaGate);
// Components of fewer than 9 pixels are marked dropped (index -1) and their
// whole bounding boxes cleared in mask.
void HdrGhost_ClearSmallBoxes(HdrCclMap* map, const i32* count, u8* mask, i32 pitch);
// Clears in maskB every component covered by more than a third by one
// component of maskA (inside that component's box). 0; 4 when the labelling
// cannot be made (maskB unchanged).
i32 HdrGhost_DropOverlapped(MemHandle mem, const u8* maskA, u8* maskB, i32 width, i32 height);

// ---------------------------------------------------------------------------
// Difference maps (eight row bands on threads of their own).

typedef struct HdrGhostBandJob {
  HdrFrontContext* pCtx;
  u8* pu8Out[4];   // W x H, row stride iWidth
  i32 iWidth;
  i32 iHeight;
  i32* pBand;      // left, top, right, bottom; right and bottom exclusive
} HdrGhostBandJob;

// Planes 0..3: dark minimum difference, bright minimum difference, dark
// difference, bright difference, over the band clipped to the inner image.
void* HdrGhost_DiffBand(HdrGhostBandJob* job);
// Plane 0: 255 where the reference is below 64 and the chroma of the
// reference and bright copies differs by 9 or more, else 0.
void* HdrGhost_ChromaDiffBand(HdrGhostBandJob* job);
// Band k of rect covers rows top + k d / 8 .. top + (k + 1) d / 8. A band
// whose thread does not start runs on the calling thread, so every row is
// made. 0; 2 for a missing context, plane or rectangle.
i32 HdrGhost_ChromaDiff8(HdrFrontContext* ctx, u8* out, i32 width, i32 height, const i32 rect[4]);
// The same band split for HdrGhost_DiffBand over four planes.
i32 HdrGhost_Diff8(HdrFrontContext* ctx, u8* const out[4], i32 width, i32 height, const i32 rect[4]);

#ifdef __cplusplus
}
#endif

#endif  // VORLUNE_HDRFRONT_GHOST_HDR_GHOST_ANALYSIS_H
