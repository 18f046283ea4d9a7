// Grid keypoints and pyramidal Lucas-Kanade tracking for the HDR pass's
// registration. Keypoints are found on level 0 of the detection frame's
// 8-bit luma (smaller eigenvalue scores, spread over a grid of cells, none
// closer than minDist to another) and given 256-bit descriptors; tracking
// follows them into another frame of the same size over 3 (or, above 921600
// pixels, 4) pyramid levels, in whole pixels on the coarse levels and in
// sixteenths on level 0, and reports each result's descriptor distance.
#ifndef VORLUNE_HDRPIPE_REG_HDR_FEAT_H
#define VORLUNE_HDRPIPE_REG_HDR_FEAT_H

#include "platform/vl_types.h"

// An 8-bit plane (gradient planes hold signed bytes in the same record);
// pitch is the width rounded up to a multiple of 4.
struct HdrPlane8 {
  i32 width;
  i32 height;
  i32 pitch;
  u8* data;
};

enum { HDR_FEAT_MAX_LEVELS = 8, HDR_FEAT_MAX_SLOTS = 8, HDR_FEAT_TRACK_RADIUS = 10 };

// Keypoints of one detection frame, its pyramid and gradients, and up to 8
// slots of frames to track into. Owns everything it points to.
struct HdrFeatureSet {
  HdrPlane8* referenceLevels[HDR_FEAT_MAX_LEVELS];
  HdrPlane8* (*slotLevels)[HDR_FEAT_MAX_LEVELS];  // slotCount rows
  HdrPlane8* gradX[HDR_FEAT_MAX_LEVELS];
  HdrPlane8* gradY[HDR_FEAT_MAX_LEVELS];
  i32 levels;
  i32 slotCount;
  i32 cols;
  i32 rows;
  i32 perCell;
  float* refX;
  float* refY;
  float* slot0X;
  float* slot0Y;
  u32* slotRowBuffer[HDR_FEAT_MAX_SLOTS];  // 4 x width words each
  float* slotX[HDR_FEAT_MAX_SLOTS];
  float* slotY[HDR_FEAT_MAX_SLOTS];
  i32* slotStatus[HDR_FEAT_MAX_SLOTS];  // -1 lost, else the descriptor distance
  i32* slot0Status;
  u8* refDesc;    // 32 bytes per keypoint
  u8* trackDesc;  // 32 bytes per keypoint, written by every tracking call
  i32 maxPoints;
  i32 count;
  void* pointBlock;
  void* slotBlock;
};

// HdrFeat_CreateSet with one slot.
HdrFeatureSet* HdrFeat_Detect(MemHandle mem, const ImageFrame* frame, i32 cols, i32 rows, i32 perCell, i32 maxPoints,
                              float* outX, float* outY);
// Builds the pyramid and gradients of plane 0 of frame, selects up to
// maxPoints keypoints (perCell per cell of a cols x rows grid over the frame
// less a 10-pixel border, the grid turned to the frame's orientation) and
// their descriptors. outX, outY (both or neither) receive the keypoints.
// Null for slotCount outside 1..8, a null frame or a failed allocation
// (nothing stays allocated).
HdrFeatureSet* HdrFeat_CreateSet(MemHandle mem, const ImageFrame* frame, i32 cols, i32 rows, i32 perCell,
                                 i32 maxPoints, i32 slotCount, float* outX, float* outY);
// HdrFeat_TrackSlot on slot 0.
i32 HdrFeat_Track(HdrFeatureSet* set, const ImageFrame* frame, float* outX, float* outY, i32 promote);
// Tracks every keypoint into plane 0 of frame (the set's size); afterwards
// slotX/slotY[slot] hold the positions (a lost point keeps its reference
// position) and slotStatus[slot] -1 or the descriptor distance. promote (one
// slot only) makes the tracked frame the new reference. Returns the points
// not lost; 0 with nothing changed for a null set or frame, a slot outside
// the set or a frame of another size.
i32 HdrFeat_TrackSlot(HdrFeatureSet* set, const ImageFrame* frame, float* outX, float* outY, i32 slot, i32 promote);
// Releases the set and everything it owns; null is ignored.
void HdrFeat_Free(MemHandle mem, HdrFeatureSet* set);

// ---- Building blocks (used by the set and by the keypoint extras). ----

// Zeroed plane of width x height, or null (nothing allocated).
HdrPlane8* HdrPlane8_Create(MemHandle mem, i32 width, i32 height);
void HdrPlane8_Free(MemHandle mem, HdrPlane8* plane);
HdrPlane8* HdrGradPlane_Create(MemHandle mem, i32 width, i32 height);
void HdrGradPlane_Free(MemHandle mem, HdrPlane8* plane);

// 3 x 3 binomial 2x decimation, source row and column -1 read as 0;
// destination dstWidth x dstHeight.
void HdrFeat_Downsample2x(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstWidth, i32 dstHeight);
// Checks both planes and that src is at least twice dst in each axis (else
// 2), then decimates. 0 on success.
i32 HdrFeat_DownsampleLevel(const HdrPlane8* src, HdrPlane8* dst);
// Sobel-like gradients ((s(x+1) - s(x-1)) >> 3 with s the vertical 1-2-1
// sum, likewise in y; replicated border) as signed bytes, writing the 2x
// decimation into target first when given. 2 when the three planes' pitches
// differ; 0 (and nothing done) for a null row buffer (3 x width words).
i32 HdrFeat_Gradients(u32* rowBuffer, const HdrPlane8* src, HdrPlane8* gradX, HdrPlane8* gradY, HdrPlane8* target);
// Smaller-eigenvalue score of the 3 x 3 structure sums (alpha-max-beta-min
// square root); 0 unless Sxx, Syy and the score exceed 152.
i32 HdrFeat_MinEigenRow(i32 sxx, i32 sxy, i32 syy);
// Grid selection on level 0 (see the header comment); writes integer
// coordinates, returns the count (0 when its work memory cannot be had).
i32 HdrFeat_SelectGrid(MemHandle mem, const HdrPlane8* gradX, const HdrPlane8* gradY, i32 cols, i32 rows,
                       i32 perCell, i32 maxPoints, i32 minDist, const IntRect* border, i32* outX, i32* outY);
// Zeroes the scores at squared distance below minDist^2 from (x, y) inside
// the cell [cl, cr) x [ct, cb).
void HdrFeat_SuppressDisc(i32* scores, i32 width, i32 x, i32 y, i32 minDist, i32 cl, i32 ct, i32 cr, i32 cb);

// Mean structure tensor (Sxx, Sxy, Sxy, Syy) over the square of radius r
// around (x, y), clipped to the plane; zeros for an empty window.
void HdrLk_GradientMatrix(const HdrPlane8* gradX, const u8* gradYData, i32 x, i32 y, i32 r, double G[4]);
// Tracks one point; -1 lost (out = the start), else the descriptor distance
// (0 without descriptors). det receives the last |det G| (truncated).
i32 HdrLk_TrackPoint(HdrPlane8* const* ref, HdrPlane8* const* gradX, HdrPlane8* const* gradY, HdrPlane8* const* target,
                     i32 levels, i32 r, float* outX, float* outY, const u8* refDesc, u8* outDesc, i32* det, float x,
                     float y);
// Every keypoint of the set into slot `slot` (its pyramid already built).
i32 HdrLk_TrackPoints(HdrFeatureSet* set, i32 slot, i32 r);

#endif
