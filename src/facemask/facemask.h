// The face-guided mask engine: a colour frame and its faces in, an 8-bit
// subject mask out (255 person, 0 background, soft values at borders).
//
// FaceMask_Process grows every face into a head region along its roll
// direction, cuts a small working image of it (about 20000 pixels, packed
// YUYV), builds the face's subject mask there and pastes it into the mask
// by per-pixel maximum. It accepts formats 33, 48, 49, 50, 64 and 65, keeps
// nothing between calls (but a mask buffer it allocated itself) and starts no
// threads. The engine also offers a face-free skin-table mask and a tracking
// process for frame sequences.
//
// All results are FmStatus codes.
#ifndef VORLUNE_FACEMASK_FACEMASK_H
#define VORLUNE_FACEMASK_FACEMASK_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FACEMASK_TRACKS 20
#define FACEMASK_LANDMARKS 95

// The engine handle.
typedef struct FaceMaskCtx {
  MemHandle hMem;
  i64 lFaceCount;
  i64 lMaskGiven;
  i64 lStarted;
  FaceMaskPlane* pstOwnMask;  // the buffer the engine allocated for a caller's mask
  i64 lFrameCount;
  i64 lAnyValid;
  i64 lPolygonMode;
  // Per-track tables of FACEMASK_TRACKS entries (the reserve one of 40).
  i64* plTrackValid;
  u64** pFgHist;
  u64** pBgHist;
  i64* lFgCount;
  i64* lBgCount;
  i64* lTrackAge;
  i64* plReserved;
  IntRect** prcTrack;
  FmMask** pstTrackMask;
  FmMask** pstTrackSmooth;
  FaceMaskPlane* pstPrevMask;  // previous skin-table mask (smoothed form)
  FaceMaskImage* pstWorkImage;
  FmMask* pstAllSmooth;
  FmMask* pstPrevUnion;
  i64 lScaleWeight;  // percent; blend weight of the working-scale rule
  i32 astLandmarkHist[FACEMASK_TRACKS][FACEMASK_LANDMARKS][2];
  i32 iFaceIndex;  // -1: every face per tracked call
  FmMask stTrackMask;
} FaceMaskCtx;

i64 FaceMask_Create(MemHandle mem, FaceMaskCtx** out);
void FaceMask_Destroy(FaceMaskCtx* ctx);
i64 FaceMask_SetFaceIndex(FaceMaskCtx* ctx, i32 index);
// A mask with a null pu8Data asks the engine for one: its size (the image's,
// reduced so that the widest face is about 70 pixels) is written into the
// record, the buffer belongs to the engine until its next such allocation
// or FaceMask_Destroy. FM_ERR_NULL, FM_ERR_NO_FACES, FM_ERR_FORMAT,
// FM_ERR_MASK_FIT, FM_ERR_EMPTY_REGION (a face with no height along its
// axis), FM_ERR_GRAPH_TOO_LARGE, FM_ERR_NO_MEMORY; faces already pasted stay.
i64 FaceMask_Process(FaceMaskCtx* ctx, const FaceMaskImage* src, const FaceMaskFaceList* faces, FaceMaskPlane* mask);

i64 FaceMaskPlane_Alloc(MemHandle mem, FaceMaskPlane* p, i64 width, i64 height);
i64 FaceMaskPlane_Copy(MemHandle mem, const FaceMaskPlane* src, FaceMaskPlane* dst);
void FaceMaskPlane_Free(MemHandle mem, FaceMaskPlane* p);
i64 FaceMaskFaceList_Clone(MemHandle mem, const FaceMaskFaceList* src, FaceMaskFaceList* dst);
void FaceMaskFaceList_Free(MemHandle mem, FaceMaskFaceList* list);
// Clamps every rectangle and landmark into the image and replaces the angle
// of a face with landmarks by its eye-line angle.
i64 FaceMaskFaceList_Normalise(FaceMaskFaceList* list, i64 width, i64 height);
// Coordinates times 1024 / s (x by sx, y by sy) in 1/1024 steps.
i64 FaceMaskFaceList_Scale(MemHandle mem, const FaceMaskFaceList* src, FaceMaskFaceList* dst, f32 sx, f32 sy);
// The face box grown into a head region toward the chin and over the head,
// clipped to the image.
i64 FaceMask_HeadRegion(const IntRect* face, i64 angle, i64 width, i64 height, i64 tolerance, IntRect* head);
// The working scale of a head region: at most about 20000 working pixels,
// never above the region, the face at least about 45 pixels long.
i64 FaceMask_WorkScale(const IntRect* head, i64 faceSize, i64 angle, f32* scale, i64 weight, f32 minScale);
// The head region sampled every `scale` pixels into a packed YUYV image
// (formats 16, 32, 33 keep theirs).
i64 FaceMask_CropWork(MemHandle mem, const FaceMaskImage* src, const IntRect* head, FaceMaskImage* work, f32 scale);

// Face-free mask: the skin-likelihood table of a reduced copy of the frame
// (at most 262144 pixels), and the same blended with the previous result.
i64 FaceMask_SkinTableMask(FaceMaskCtx* ctx, const FaceMaskImage* src, FaceMaskPlane* mask);
i64 FaceMask_SkinTableMaskSmoothed(FaceMaskCtx* ctx, const FaceMaskImage* src, FaceMaskPlane* mask);
// v = (3 min + max) >> 2 of the two planes, written into both.
void FmPlane_BlendLow(u8* prev, FaceMaskPlane* cur);
// The likelihood entry of (Y, U, V): ((Y >> 4) * 128 + (U >> 1)) * 128 + (V >> 1).
u8 FmSkinTable_At(u32 y, u32 u, u32 v);

// Tracking process over frame sequences: one track per face matched from
// frame to frame, masks in a working grid 360 pixels wide.
i64 FaceMask_ProcessTracked(FaceMaskCtx* ctx, const FaceMaskImage* src, const FaceMaskFaceList* faces,
                            FaceMaskPlane* mask);
i64 FaceMask_ReleaseTrack(FaceMaskCtx* ctx, i64 slot);
void FaceMask_ReleaseTracks(FaceMaskCtx* ctx);
void FmPlane_ResampleInto(u8* dst, i64 dstPitch, IntRect area, const u8* src, i64 srcWidth, i64 srcHeight,
                          i64 srcPitch, f32 step);
i64 FaceMask_TrackFaces(MemHandle mem, FaceMaskCtx* ctx, const FaceMaskFaceList* list, const FaceMaskImage* src,
                        i64 first, i64 last, FmMask** masks);
i64 FaceMask_TrackFaceModel(FaceMaskCtx* ctx, const FmFaceGeom* face, i64 k, const FaceMaskImage* src, FmMask* dst);
i64 FaceMask_PasteTrack(const FmBitmap* bmp, const IntRect* rect, FmMask* dst);
i64 FaceMask_MapRect(const IntRect* in, IntRect* out, i64 width, i64 height, i64 offX, i64 offY, f32 scale);
// The tracking steps on their own. Whether a worker's result (255 pixels of
// B) is plausible for the working face box at `angle` (1 or 0).
i64 FaceMask_TrackPlausible(const FmBitmap* B, const IntRect* face, i64 angle);
// Whether a face's landmarks moved little enough from their history (95
// pairs) to keep its old mask (1 or 0); no landmarks: stable.
i64 FaceMask_TrackStable(const FaceMaskPoints* pts, const i32 (*history)[2]);
// Whether the old mask O is kept over the new N: over `box` (grid pixels,
// right and bottom exclusive) the summed |O - N| is at most K times the
// count of N's pixels above 60 (1 or 0).
i64 FaceMask_TrackKeepsOld(const FmMask* O, const FmMask* N, const IntRect* box, i64 K);
// Slot k's colour model after a valid run: the counts of the working image
// under B (255 subject, 0 background; 16 bins a channel for BGR, 32 for the
// YUV formats) plus 7/8 of the slot's old counts.
i64 FaceMask_TrackUpdateModel(FaceMaskCtx* ctx, i64 k, const FaceMaskImage* work, const FmBitmap* B);

// One-argument forms of the per-face loop and of the final resampling, for a
// caller that runs them on a thread of its own; the status goes back into
// the record.
typedef struct FaceMaskTrackJob {
  MemHandle mem;
  FaceMaskCtx* ctx;
  const FaceMaskFaceList* list;
  const FaceMaskImage* src;
  i64 first, last;
  FmMask** masks;
  i64 status;
} FaceMaskTrackJob;
typedef struct FaceMaskResampleJob {
  u8* dst;
  i64 dstPitch;
  IntRect area;
  const u8* src;
  i64 srcWidth, srcHeight, srcPitch;
  f32 step;
} FaceMaskResampleJob;
void* FaceMask_TrackFacesThread(void* job);
void* FaceMask_ResampleThread(void* job);

#ifdef __cplusplus
}
#endif

#endif
