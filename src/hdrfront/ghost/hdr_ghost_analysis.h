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

// ---------------------------------------------------------------------------
// Motion analysis and grid classification.

typedef struct HdrGhostThresholdJob {
  const u8* pu8PlaneA;
  const u8* pu8PlaneB;   // difference planes, W x H, stride W
  u8* pu8MaskA;
  u8* pu8MaskB;          // raw threshold masks
  u8* pu8BufA;
  u8* pu8BufB;           // masks after morphology (copies unless the same buffer)
  const u8* pu8Ref;      // plane 0 of the reference copy
  i32 iWidth, iHeight, iRefPitch;
  u8* pu8GridA;
  u8* pu8GridB;
  i32 iGridW, iGridH;
  const i32* pRect;      // left, top, right, bottom; right and bottom exclusive
  i32 iBaseA, iBaseB;
  i32 iDivisor;          // 16
  i32 iRadiusA, iRadiusB;
  i32 iCloseA;           // 0: opening of mask A; else dilate, erode twice as far, dilate
} HdrGhostThresholdJob;

// Mask A = 255 where plane A > (16 - base A) + ref / 16, mask B where plane B
// > (16 - base B) + 2 ref / 16, over the rectangle; morphology on the
// buffers, reduced into the grids and set to 255 where non-zero.
void* HdrGhost_ThresholdBand(HdrGhostThresholdJob* job);

// Exposure classes of the inner cells (zero on entry) with T = max(darkLimit,
// 64), then border replication, small dark-low components removed (< 40
// cells), openings and hole filling (<= 128 cells). 0; 4 when a labelling
// cannot be made (the clean-ups it drives are skipped).
i32 HdrGhost_ClassifyGrid(MemHandle mem, const i16* gridDark, const i16* gridRef, const i16* gridBright, u8* classHigh,
                          u8* classLow, u8* classHighOk, u8* darkLow, u8* brightSat, i32 gw, i32 gh, i32 darkLimit);

// Difference planes, edge and feature-point strengthening, threshold masks
// and grids, luminance limits (uDarkLimit, uBrightLimit), then the grid
// classification and region linking. Leaves pu8DiffDarkSaved,
// pu8DiffBrightSaved, pu8BrightMask, iBrightRegions and iMovingPoints in the
// context. 0; 4 when a main work block or a blurred copy cannot be had (what
// was taken is freed); 2 for missing frames or grids.
i32 HdrGhost_AnalyseMotion(MemHandle mem, HdrFrontContext* ctx, const u16* gridDark, const u16* gridRef,
                           const u16* gridBright, i32 gw, i32 gh, u8* diffGridDark, u8* diffGridBright,
                           u8* classHigh, u8* classHighOk, u8* classLow, u8* darkLow, u8* brightSat,
                           u8* maskDarkDiff, u8* maskBrightDiff, u8* maskDarkDiff2, u8* maskBrightDiff2);

// The region linking that closes the motion analysis: borders, closings of
// the ghost and evidence grids (A0 .. A2 and B0 .. B3 of the analysis: A0 and
// A1 the weaker threshold grids, B1 and B2 the middle ones, B3 the chroma
// grid, B0 scratch), growth of the dark and bright ghosts into linked
// evidence (radius 3 for A0 with motion, else 2), hole filling and openings.
void HdrGhost_LinkRegions(MemHandle mem, HdrFrontContext* ctx, i32 gw, i32 gh, u8* diffGridDark, u8* diffGridBright,
                          u8* classHigh, u8* classHighOk, u8* classLow, u8* brightSat, u8* A0, u8* A1, u8* A2,
                          u8* B0, u8* B1, u8* B2, u8* B3, i32 motion, i32 faces);

// The luminance limits from the reference, dark and bright histograms.
void HdrGhost_LuminanceLimits(const u32 hr[256], const u32 hd[256], const u32 hb[256], u32* darkLimit,
                              u32* brightLimit);

// ---------------------------------------------------------------------------
// Region decisions, work-size masks and fusion weights, and the driver. The
// four decision grids are apu8GhostGrid[0..3]: dark, reference, bright,
// bright-low.

// Work-size ghost masks (pu8GhostMask*, pu8GhostSoft*), the saturation link
// mask, the three 16-bit fusion weights and lFaceOnRef, from the decision
// grids, the dark-frame-only grid qg and the difference and exposure masks
// (which it changes). May drop the dark frame (uGhostDrop bit 0). 0; 4 when
// its blocks cannot be had (nothing of the context changed).
i32 HdrGhost_MasksAndWeights(MemHandle mem, HdrFrontContext* ctx, i32 gw, i32 gh, const u8* qg, u8* expMaskDark,
                             u8* expMaskBright, u8* maskDarkDiff2, u8* maskBrightDiff2);

// Decides every dark- and bright-ghost region into the four decision grids
// and the ghost counters, runs HdrGhost_MasksAndWeights and reconciles the
// grids. 0; 4 when a work grid or the work-size plane cannot be had (at once,
// before any grid of the context changes); 2 for missing grids or frames.
i32 HdrGhost_BuildMasks(MemHandle mem, HdrFrontContext* ctx, const u16* gridDark, const i16* gridRef,
                        const u16* gridBright, i32 gw, i32 gh, u8* diffGridDark, u8* diffGridBright, u8* classHigh,
                        u8* classHighOk, u8* classLow, const u16* ghostGridA, const u16* ghostGridB,
                        const u16* ghostGridC, const u8* darkLow, const u8* brightSat, u8* expMaskDark,
                        u8* expMaskBright, u8* maskDarkDiff2, u8* maskBrightDiff2);

// Exposure masks of the driver (pitch x H, zero-filled by the caller): maskD
// 255 where the dark frame is below min(max(uDarkLimit, 64), uBrightLimit),
// maskB 255 where the bright frame is above 192.
void HdrGhost_ExposureMasks(const HdrFrontContext* ctx, u8* maskD, u8* maskB, i32 pitch);

// The whole ghost analysis of a prepared, weighted shot: pads the luma grids
// of pu16Grid in place, keeps the seven ghost grids in the context, runs the
// motion analysis, the exposure masks and the decisions. 0; 4 when a block
// cannot be had (the call's own blocks are released); 2 for a context
// without grids or frames.
i32 HdrGhost_Run(MemHandle mem, HdrFrontContext* ctx);

#ifdef __cplusplus
}
#endif

#endif  // VORLUNE_HDRFRONT_GHOST_HDR_GHOST_ANALYSIS_H
