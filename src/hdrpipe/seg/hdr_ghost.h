// Ghost detection: the bright frame's working luma against the brightness-
// matched dark luma, three difference masks of decreasing strictness reduced
// to the cell grid, strict cells grown through the weaker ones (hysteresis
// over components), plus small boxes around tracked points that moved
// against the global motion model.
//
// Working images are W0 x H0 (the bright image's size; 0x604 frames, only Y
// read); cell planes are W x H bytes, pitch W, 255 or 0, one cell per 4 x 4
// working pixels at cell (1 + bx, 1 + by).
#ifndef VORLUNE_HDRPIPE_SEG_HDR_GHOST_H
#define VORLUNE_HDRPIPE_SEG_HDR_GHOST_H

#include "hdrpipe/seg/hdr_ccl.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the minimum-difference map into *diffPlane (H0 rows at the pitch of
// a 0x701 W0 x H0 image), the lenient ghost pixel mask into ghostPixels'
// plane 0 (its own pitch, at least W0, and H0 rows), the ghost cells into G, and clears the cells of S
// that became ghosts (outside K). Points: pointX/Y[brightIndex] are working-
// pixel positions, pointX/Y[darkIndex] residuals against the motion model,
// pointFlag[darkIndex] 1 for a reliable point. valid null: the whole image.
// 0; 2 for a missing argument; 4 when memory runs out, everything released:
// the work images, planes and label maps are taken before any output is
// written, only a labelling call's own buffers failing later can leave the
// difference map and the ghost pixels written (S and G then may be partial).
i32 HdrGhost_Detect(MemHandle mem, const ImageFrame* bright, const ImageFrame* dark, const ImageFrame* matchedDark,
                    u8** diffPlane, ImageFrame* ghostPixels, const IntRect* valid, float* const pointX[2],
                    float* const pointY[2], i64* const pointFlag[2], i32 pointCount, i32 darkIndex,
                    i32 brightIndex, u8* S, u8* K, u8* G, i32 W, i32 H, i32 thresholdOffset, i32 darkHighLevel);

// mask = 255 where plane > 16 - offset + (bright >> 4), opened by `radius`;
// mode 3 also copies the mask (all rows at its pitch) to *copyDst. Then the
// grid gets the mask's 4 x 4 blocks (HdrMask_BlockAnyToGrid) with its left
// and right border columns replicated, and is closed: mode 2 dilate 2 / erode
// 1, other modes dilate 2 / erode 2.
void HdrGhost_ThresholdToGrid(u8** plane, u32* pitch, ImageFrame* mask, u8** copyDst, const ImageFrame* bright,
                              u8* grid, i32 W, i32 H, i32 offset, i32 radius, i32 mode);

// For every seed component not marked for removal and every candidate
// component sharing a cell with it (skipped when minSeedArea is non-zero and
// the seed has fewer than 64 cells): the candidate's cells dilated by 2 are
// set in seedMask over the candidate's box grown by 2 (rows up to H - 2),
// except where `exclude` (optional) is set. 0.
i32 HdrGhost_GrowByOverlap(HdrCclMap* seeds, u8* seedMask, i32 W, i32 H, HdrCclMap* candidates, u8* scratch,
                           const u8* exclude, i32 minSeedArea);

// Clears gridPitch x gridRows bytes, then sets cell (1 + bx, 1 + by) to 255
// when any of the four bytes of the first or third row of the mask's 4 x 4
// block (bx, by) is non-zero (blocks over the mask size rounded down to 4;
// cells outside the grid are skipped).
void HdrMask_BlockAnyToGrid(const ImageFrame* mask, u8* grid, i32 gridPitch, i32 gridRows);

#ifdef __cplusplus
}
#endif

#endif
