// Video face tracker: faces followed from frame to frame.
//
// FaceTrack_Init (or FaceTrack_Create), the setters, one
// QFT_StillImageVisagon per frame, FaceTrack_Uninit with the same memory
// handle; one thread at a time per handle. The tracker converts each frame
// into a small working image (at most 160 pixels on its longer side for
// scale 16) and either runs full detection over one region of the frame (the
// whole frame, two central regions or a quadrant, in turn) or follows the
// known faces: first with the cascade on a 41 x 41 patch around each face,
// then by the colour template of the face. The output keeps a smoothed box
// per face and one orientation code for all faces.
//
// Frames must keep the size and pixel format given at creation; others are
// refused with FACE_ERR_ARG.
#ifndef VORLUNE_FACE_FACE_TRACK_H
#define VORLUNE_FACE_FACE_TRACK_H

#include "face/face_cascade.h"
#include "face/face_det.h"
#include "face/face_mem.h"
#include "face/face_types.h"
#include "platform/vl_types.h"

// Tracker input formats beyond the public PixelFormat names: packed 4:2:2
// U, Y0, V, Y1 with every byte stored inverted, and the same layout read as
// grey only.
#define FACE_PIXFMT_UYVY_INV 0x901u
#define FACE_PIXFMT_UYVY_GREY 0xA01u

#define FACE_TRACK_PATCH 41
#define FACE_TRACK_PATCH_PITCH 44
#define FACE_TRACK_BINS 1331
#define FACE_TRACK_GREY_BINS 64
#define FACE_TRACK_INT_COLS 256
// Work limit of one scan in cost units (about 1500 full cascade passes).
#define FACE_TRACK_COST_LIMIT 1183001

// The tracker's output record: the tracker allocates and frees `rects`.
typedef struct FaceTrackResult {
  IntRect* rects;  // maxFaces entries, frame pixels, inclusive
  i32 count;
  i32 orient;      // one orientation code (1..4) for all faces; written when count > 0
} FaceTrackResult;

// What creation needs of the frames to come.
typedef struct FaceTrackFrameDesc {
  i32 width;
  i32 height;
  u32 format;
  i32 pitch;  // first plane, bytes
} FaceTrackFrameDesc;

// The frame as the tracker reads it. Two- and three-plane formats (0x601,
// 0x603, 0x605, 0x801, 0x802, 0x803) use `three`; every other format `one`.
typedef struct FaceEngineImage {
  i32 width;
  i32 height;
  u32 format;
  union {
    struct {
      i32 pitch;
      u8* data;
    } one;
    struct {
      i32 pitch[3];
      u8* plane[3];
    } three;
  } planes;
} FaceEngineImage;

struct FaceTrackContext;
struct FaceTrackState;

// Pass-through hooks of a frame call (full-detection frames only): an early
// result hook called once the output holds a new or updated face, and an
// abort hook asked between faces (non-zero stops the step).
typedef void (*FaceTrackEarlyFn)(FaceTrackResult* out, void* user, FaceTrackContext* ctx);
typedef i32 (*FaceTrackAbortFn)(i32 zero, void* user);

// The current faces as the input preparers read them.
typedef struct FaceTrackList {
  i32 count;
  const IntRect* rects;
} FaceTrackList;

// Per-face state, one block: a header, the template builder's work area and
// arrays of maxFaces entries.
typedef struct FaceTrackState {
  i32 count;
  i32 posWeight;  // position smoothing weight, 1/1024 (1024 - 51 x level)
  i32 velWeight;  // velocity weight, 1/1024 (409)
  i32 maxFaces;
  i32* ringHist;  // FACE_TRACK_BINS bins of work area
  i32* size;      // smoothed size
  IntRect* rect;  // current rectangle, frame pixels
  i32* updated;   // 0 untouched this frame, 1 found or tracked, 2 smoothed into the output
  i32* sizeVel;
  i32* hits;
  i32* cx;
  i32* cxVel;
  i32* cy;
  i32* cyVel;
  i32* view;      // 0 frontal, 1..4 side views, 5 and above the default model
  i32* history;   // 6 per face: previous and current centre x, centre y, size
  IntRect* lastOut;
  i32* tracked;   // frames followed by colour since the last cascade find
  i32* confirmed;
  i32* slot;      // 1-based template slot, 0 none
  i32* slotUsed;  // indexed by slot
  i32* flags;     // bit 0 dark at the last re-detection, bit 1 its dark state changed
  i32* templates; // per slot: raw histogram then weight template, FACE_TRACK_BINS each
  i32* flagA;     // cleared when the face is dropped
  i32* darkMode;  // enhancement mode (1, 2) of the frame that last re-found the face
} FaceTrackState;

enum { FACE_HIST_PREV_CX = 0, FACE_HIST_CX, FACE_HIST_PREV_CY, FACE_HIST_CY, FACE_HIST_PREV_SIZE, FACE_HIST_SIZE };

// Models by view: 0 frontal, 1..4 side views, 5 the default model.
enum { FACE_TRACK_MODEL_DEFAULT = 5, FACE_TRACK_MODELS = 6 };

typedef struct FaceTrackContext {
  MemHandle mem;
  FaceArena* arena;
  // Images. The frame header carries width, height, bytes per pixel (as
  // channels), pitch and the data of single-plane frames; two- and
  // three-plane frames are read through `frameRec`.
  FaceImage frame;
  FaceEngineImage frameRec;
  i32 bytesPerPixel;
  FaceImage* region;     // Ww x Hw
  FaceImage* mask;       // Ww/2 x Hw/2
  FaceImage* patchInt;   // 42 x 44, 16-bit
  FaceImage* squared;    // squared-sum integral of the scan and of the patch
  FaceImage* integral;   // 256 x (scan height + 3), 16-bit
  FaceImage* scan[4];    // scan image and its three feature images, one block
  FaceImage* patch[4];   // patch and its three feature images, 41 x 41 pitch 44, one block
  FaceImage* wholeY;
  FaceImage* wholeCb;
  FaceImage* wholeCr;
  FaceImage* toned;
  FaceImage* regionCb;
  FaceImage* regionCr;
  FaceImage* weight;
  i32 Ww, Hw;            // working size, even
  i32 scanAllocW, scanAllocH;
  // Burst.
  i32 burst;
  i32 burstKind;
  i32 prevFaceCount;
  i32 burstCounter;
  // Geometry (Q10 factors and their inverses).
  i32 adjScale;          // s
  f32 ratio;             // r
  i32 fAq, fAinv, fBq, fBinv, rQ, rInv;
  i32 times181[6];
  i32 regionFits[4];     // the region's window lies inside the frame
  // Frame state.
  i32 enhApplied;
  i32 brightness;
  i32 abortFlag;
  i32 threeStep;
  i32 toggle;
  // Schedule.
  i32 noFaceCount;
  i32 enhMode;
  i32 skinCycle;
  i32 casCycle;
  i32 facesPresent;
  i32 casSet1, casSet2;
  i32 Ax, Ay, Bx, By;
  i32 pass1, pass2;
  i32 noZone;
  i32 quadStart, quadPass, quadCur;
  i32 trackQuad;
  i32 regionState;
  i32 zoneCounter[4];
  i32 regionIndex;
  i32 darkMode;
  i32 toneOnce;
  i32 earlyDone;
  i32 zoneMask;
  // Output.
  FaceTrackResult* out;
  IntRect clip;
  // Settings.
  u32 format;
  i32 orientMode;
  i32 width, height;
  i32 orient;
  i32 sinceFull;
  i32 maxFaces;
  i32 fullDetect;
  i32 externalList;
  i32 mode;
  i32 outLimit;
  i32 period;
  // Search window (region pixels).
  IntRect searchWin;
  // Lists.
  FaceCandidate* gridLists[4];
  i32 gridCounts[4];
  i32 gridCapacity;
  FacePairCascade* models[FACE_TRACK_MODELS];
  i32 singleLuma;
  i32 redetStart;
  i32 redetMode;
  // Detection step.
  FaceSeq* rawCands;
  FaceSeq* pairedCands;
  FaceSeq* workCands;
  FaceSeq* skipRects;
  i32 nextCandId;
  FaceCand* carryLists[4];
  i32 carryCounts[4];
  FaceCand* stepLists[4];
  i32 stepCounts[4];
  i32 facesSteady;
  // Scan.
  f64 scanScale;
  i32 scanScaleQ10;
  i32 scanWidth, scanHeight;
  i32 scanBorder;
  i32 halfStep;
  i32 scanCost;
  i32 carriedCounts[4][6];
  i32 carryShift;   // border change between a grid step and its half step
  f64* scaleLog;    // when set, the scale of every scan step (negative for half steps)
  i32 scaleLogCap;
  i32 scaleLogCount;
  i32 collectRoom;  // entries the window collection may still append
  i32 toneLut[256];
} FaceTrackContext;

struct FaceTrackHandleRec {
  FacePairCascade* primary;
  FaceTrackContext* ctx;
  FaceTrackState* ts;
};
typedef FaceTrackHandleRec* FaceTrackHandle;

// ---------------------------------------------------------------------------
// Creation, settings, release.

// FACE_OK; FACE_ERR_ARG for a null out or handle, maxFaces < 1, a size below
// 2 x 2, a pitch shorter than a row or an unsupported format;
// FACE_ERR_TABLE when a built-in table is refused; FACE_ERR_NOMEM. scale
// above 16 is taken as 16 (the integral rows hold 256 entries).
i32 FaceTrack_Init(MemHandle mem, const ImageFrame* frame, FaceTrackResult* out, FaceTrackHandle* handle,
                   i32 orientMode, i32 scale, i32 maxFaces);
i32 FaceTrack_Create(MemHandle mem, const FaceTrackFrameDesc* desc, FaceTrackResult* out, FaceTrackHandle* handle,
                     i32 orientMode, i32 scale, i32 maxFaces);
// The tracker's six tables by model: frontal, default, view 1, view 2 (its
// mirror), view 3, view 4 (its mirror).
enum { FACE_TRACK_TAB_FRONTAL = 0, FACE_TRACK_TAB_DEFAULT, FACE_TRACK_TAB_VIEW1, FACE_TRACK_TAB_VIEW2,
       FACE_TRACK_TAB_VIEW3, FACE_TRACK_TAB_VIEW4, FACE_TRACK_TAB_COUNT };
i32 FaceTrack_CreateWithTables(MemHandle mem, const FaceTrackFrameDesc* desc, FaceTrackResult* out,
                               FaceTrackHandle* handle, i32 orientMode, i32 scale, i32 maxFaces,
                               const FaceTableBlob tables[FACE_TRACK_TAB_COUNT]);
// Both return 0, or FACE_ERR_ARG for a null handle.
i32 FaceTrack_SetMode(FaceTrackHandle h, i32 mode);
i32 FaceTrack_StoreMode(FaceTrackHandle h, i32 mode);
i32 FaceTrack_SetLevel(FaceTrackHandle h, i32 level);
i32 FaceTrack_StoreLevel(FaceTrackHandle h, i32 level);
// Release everything; the handle and out's rectangle pointer are cleared.
i32 FaceTrack_Uninit(MemHandle mem, FaceTrackHandle* handle, FaceTrackResult* out);
i32 FaceTrack_Destroy(MemHandle mem, FaceTrackHandle* handle, FaceTrackResult* out);
void FaceTrack_ReleaseModel(FacePairCascade** model, MemHandle mem);

// ---------------------------------------------------------------------------
// Frame driver.

// One frame: FACE_OK; FACE_ERR_TABLE when a face found no template slot;
// FACE_ERR_ARG for a null argument or a frame unlike the creation frame
// (size, format, missing plane, short pitch); FACE_ERR_NOMEM when the step's
// memory could not be had (the faces and the output keep their previous
// content).
i32 QFT_StillImageVisagon(MemHandle mem, FaceTrackHandle h, const ImageFrame* frame, FaceTrackResult* out,
                          i32 orientHint, FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback,
                          void* abortArg);
// The frame record of an ImageFrame (0x605 arrives as 0x601 with its
// chroma planes exchanged).
FaceEngineImage FaceTrack_FrameRecord(const ImageFrame* frame);
// Points the context's frame header at the frame; false for a frame unlike
// the creation frame (size, format, a missing plane, a short pitch).
bool FaceTrack_BindFrame(FaceTrackContext* ctx, const FaceEngineImage* image);
i32 FaceTrack_ProcessFrame(MemHandle mem, FaceTrackHandle h, FaceEngineImage* image, FaceTrackResult* out,
                           i32 orientHint, FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback,
                           void* abortArg);
i32 FaceTrack_RunStep(MemHandle mem, FaceTrackHandle h, FaceTrackContext* ctx, FaceTrackState* ts,
                      FaceTrackResult* out, FaceTrackEarlyFn extraA, void* extraB, FaceTrackAbortFn abortCallback,
                      void* abortArg);
// The frame's schedule (steps before the preparation): full detection,
// zones, region state and index, cycles and flags.
void FaceTrack_Schedule(FaceTrackContext* ctx, FaceTrackState* ts);
// After the step: the count of frames since the last full detection.
void FaceTrack_EndFrame(FaceTrackContext* ctx, FaceTrackState* ts);
// Runs the creation format's converters and the preparer of the region.
void FaceTrack_Prepare(FaceTrackContext* ctx, FaceTrackState* ts);

// ---------------------------------------------------------------------------
// Steps.

i32 FaceTrack_DetectWhole(MemHandle mem, FaceTrackState* ts, FaceTrackContext* ctx, FacePairCascade* frontal,
                          FaceTrackResult* out, FaceStorage* parent, FaceTrackEarlyFn extraA, void* extraB,
                          FaceTrackAbortFn abortCallback, void* abortArg);
i32 FaceTrack_DetectRegion(MemHandle mem, FaceTrackState* ts, FaceTrackContext* ctx, FacePairCascade* frontal,
                           FaceTrackResult* out, FaceStorage* parent, FaceTrackEarlyFn extraA, void* extraB,
                           FaceTrackAbortFn abortCallback, void* abortArg);
i32 FaceTrack_TrackStep(MemHandle mem, FaceTrackState* ts, FaceTrackContext* ctx, FacePairCascade* primary,
                        FaceTrackResult* out, FaceStorage* frameStorage, FaceTrackEarlyFn extraA, void* extraB,
                        FaceTrackAbortFn abortCallback, void* abortArg);
// Orientation code whose carry list holds the best-scoring candidate (1 when
// all are empty).
i32 FaceTrack_BestCarryCode(const FaceTrackContext* ctx);
// 1 when the face was found again (and updated), 0 otherwise. cx, cy and
// size in frame pixels, or region-image pixels with fromRegion.
i32 FaceTrack_Redetect(MemHandle mem, FacePairCascade* model, FaceTrackState* ts, FaceTrackContext* ctx, i32 face,
                       i32 cx, i32 cy, i32 size, i32 fromRegion);

// ---------------------------------------------------------------------------
// Multi-scale scan.

void FaceTrack_ScanScales(FaceTrackContext* ctx, MemHandle mem, i32 inside, FaceTrackState* ts, FaceTrackResult* out,
                          FaceTrackEarlyFn extraA, void* extraB, f64 first);
// The scale ladder: from the current s (and whether this is the first step
// and whether the previous step scanned `first` in place of a ladder point),
// the s of this step; *halfStep is cleared where the ladder says so and
// *forced12 tells the next step to go to 1.2.
f64 FaceTrack_LadderStep(f64 first, f64 s, i32 firstStep, i32* halfStep, i32* forced12);
// First scale of a whole-frame scan of a region image of w x h.
f64 FaceTrack_WholeFirstScale(i32 w, i32 h);
void FaceTrack_PrefilterPoints(const u16* pts[12], const u16* integral, i32 orient);
void FaceTrack_CollectWindows(FaceTrackContext* ctx, FaceCandidate* list, i32* count, const u16* const pts[12], i32 y0,
                              i32 y1, i32 step, i32 x0, i32 x1, i32 skipMiddleTest);
i32 FaceTrack_EvaluateWindows(MemHandle mem, FacePairCascade* model, FaceCandidate* list, i32 gridCount, i32 view,
                              i32 stepArg, FaceTrackContext* ctx, FaceTrackState* ts, i32 g, FaceTrackResult* out,
                              FaceTrackEarlyFn extraA, void* extraB);
void FaceTrack_BuildSkipRects(MemHandle mem, FaceTrackState* ts, FaceSeq* skipRects, FaceTrackContext* ctx);
// nextPos: position word of the list entry after p, or -1.
void FaceTrack_EmitHit(MemHandle mem, FaceCandidate* p, i64 nextPos, FacePairCascade* model, i32 score, i32 view,
                       i32 g, FaceTrackContext* ctx, FaceTrackState* ts, FaceTrackResult* out,
                       FaceTrackEarlyFn extraA, void* extraB);
// Cost of a cascade result (1 accepted, -k rejected at stage k).
i32 FaceTrack_WindowCost(i32 result);

// ---------------------------------------------------------------------------
// Candidates and the face list.

i32 FaceTrack_AddCandidate(MemHandle mem, FaceSeq* rawCands, FaceSeq* pairedCands, FaceSeq* workCands,
                           FaceTrackContext* ctx, FaceTrackState* ts, FaceTrackResult* out, FaceTrackEarlyFn extraA,
                           void* extraB);
i32 FaceTrack_PairCandidate(MemHandle mem, FaceSeq* rawCands, FaceTrackContext* ctx, FaceCand* pair);
void FaceTrack_CompactCandidates(MemHandle mem, FaceSeq* rawCands, FaceSeq* workCands);
void FaceTrack_ApplyCandidates(MemHandle mem, FaceSeq* rawCands, FaceSeq* workCands, FaceTrackState* ts,
                               FaceTrackContext* ctx);
void FaceTrack_AddConfirmed(FaceSeq* pairedCands, FaceTrackState* ts, FaceTrackContext* ctx);
// Two hits of one face: centres within a quarter of the larger width, widths
// within 2:3.
i32 FaceTrack_SimilarHits(const FaceCand* a, const FaceCand* b);
// Match value of a candidate for a face of width W.
i32 FaceTrack_MatchValue(const FaceCand* c, i32 W);
// Labels (1, 2, ...) of the clusters of a sequence; n labels written.
void FaceTrack_Cluster(const FaceSeq* seq, i32* labels);
// Representative of cluster `label`, or -1.
i32 FaceTrack_ClusterRep(const FaceSeq* seq, const i32* labels, i32 label, i32 g);
i32 FaceTrack_Nested(const FaceCand* a, const FaceCand* b);
// Index of the candidate the priority rule of `mode` picks among those with
// state 2, or -1.
i32 FaceTrack_PickPriority(const FaceSeq* seq, const i32* state, i32 mode, i32 frameW, i32 frameH);
// A rectangle scaled by a Q10 factor, each edge (512 + v q) >> 10.
IntRect FaceTrack_ScaleRect(const IntRect& r, i32 q);
// History of face i shifted: the centre and size of `old` become current.
void FaceTrack_ShiftHistory(FaceTrackState* ts, i32 i, const IntRect& old);
// Face i followed (by colour) from `old` to `now`: updated, one more hit
// and tracked frame; on the second hit the velocities start as the change.
void FaceTrack_FollowFace(FaceTrackState* ts, i32 i, const IntRect& old, const IntRect& now);
// Face i followed by its colour template: the mean-shift result mapped back
// to the frame when the window moved, else the square of the face's width
// around its centre. False (nothing changed) without a template, or when
// the colour test or the overlap test fails.
bool FaceTrack_FollowByColour(FaceTrackState* ts, FaceTrackContext* ctx, i32 i);
// Drops face i (it stays in the list until compacted).
void FaceTrack_DropFace(FaceTrackState* ts, i32 i);
// Appends a face with the box of c; its index.
i32 FaceTrack_AppendFace(FaceTrackState* ts, const FaceCand* c);

// ---------------------------------------------------------------------------
// Templates, colour re-tracking and output.

i32 FaceTrack_UpdateTemplates(FaceTrackContext* ctx, FaceTrackState* ts);
void FaceTrack_BuildOutput(FaceTrackResult* out, FaceTrackState* ts, FaceTrackContext* ctx);
void FaceHist_AddColour(IntRect r, i32* hist, const FaceImage* y, const FaceImage* cb, const FaceImage* cr);
void FaceHist_AddLowLight(IntRect r, i32* hist, const FaceImage* y, const FaceImage* cb, const FaceImage* cr);
void FaceHist_AddGrey(IntRect r, i32* hist, const FaceImage* y);
i32 FaceTrack_MeanShift(FaceTrackState* ts, i32 rect[4], const i32* tmpl, FaceTrackContext* ctx, i32 face, i32 view);
i32 FaceTrack_OverlapFree(const i32 rect[4], FaceTrackState* ts, i32 face, FaceTrackContext* ctx);
void FaceTrack_WindowMoments(const FaceImage* weight, const i32 rect[4], i32* m00, i32* m10, i32* m01);
void FaceTrack_BackProjectColour(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y,
                                 const FaceImage* cb, const FaceImage* cr);
void FaceTrack_BackProjectLowLight(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y,
                                   const FaceImage* cb, const FaceImage* cr);
void FaceTrack_BackProjectGrey(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y);

// ---------------------------------------------------------------------------
// Face-list upkeep.

void FaceTrack_CompactFaces(FaceTrackState* ts, FaceTrackContext* ctx);
void FaceTrack_RetrackAll(FaceTrackState* ts, FaceTrackContext* ctx);
void FaceTrack_DropEdgeFaces(FaceTrackState* ts, FaceTrackContext* ctx);
i32 FaceTrack_RectRelation(IntRect a, IntRect b);

// ---------------------------------------------------------------------------
// Region mapping, tone map and skin tests.

void FaceTrack_MapToRegion(i32 x, i32 y, i32 size, const FaceTrackContext* ctx, i32* rx, i32* ry, i32* rsize);
void FaceTrack_MapToFrame(i32 rx, i32 ry, i32 rsize, const FaceTrackContext* ctx, i32* x, i32* y, i32* size);
// Origin and Q10 scale of region g (0 whole, 1 B, 2 A, 3 quadrant q).
void FaceTrack_RegionGeometry(const FaceTrackContext* ctx, i32 g, i32 quadrant, i32* x0, i32* y0, i32* fQ,
                              i32* invQ);
// curveMode 1: the fixed brightening curve; any other: logarithmic stretch.
// src and dst may be the same image.
void FaceTrack_ToneMap(const FaceImage* src, FaceImage* dst, i32* lut, i32 curveMode);
// Skin tests over the mask: entries below 2 whose chroma is not skin become
// 0; the columns after the last group of four become 0.
void FaceSkin_MaskStrict(const FaceImage* cb, const FaceImage* cr, FaceImage* mask);
void FaceSkin_MaskLoose(const FaceImage* cb, const FaceImage* cr, FaceImage* mask);
// Mask fill and face marks of a full-detection frame; whether the skin test
// is to run.
bool FaceTrack_FillMask(FaceTrackContext* ctx, const FaceTrackList* faces);
void FaceTrack_MarkFaces(FaceTrackContext* ctx, const FaceTrackList* faces);

// ---------------------------------------------------------------------------
// Input preparation of the 16-bit RGB and Y0 U Y1 V formats.

void FacePrep_Frame0101(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, const u8* src, i32 width,
                        i32 height);
void FacePrep_Frame0105(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, const u8* src, i32 width,
                        i32 height);
void FacePrep_Frame0501(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, const u8* src, i32 width,
                        i32 height);
void FacePrep_Whole0101(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_RegionA0101(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_RegionB0101(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_Quadrant0101(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_Whole0105(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_RegionA0105(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_RegionB0105(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_Quadrant0105(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_Whole0501(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_RegionA0501(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_RegionB0501(FaceTrackContext* ctx, FaceTrackState* ts);
void FacePrep_Quadrant0501(FaceTrackContext* ctx, FaceTrackState* ts);

// Patch readers (nearest sample): patch pixels whose source lies outside the
// frame stay as they are; the first written column is a multiple of 4.
void FacePatch_Read0101(u8* patch, i32 patchPitch, const u8* frame, i32 framePitch, i32 frameWidth, i32 frameHeight,
                        i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale);
void FacePatch_Read0105(u8* patch, i32 patchPitch, const u8* frame, i32 framePitch, i32 frameWidth, i32 frameHeight,
                        i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale);
void FacePatch_Read0501(u8* patch, i32 patchPitch, const u8* frame, i32 framePitch, i32 frameWidth, i32 frameHeight,
                        i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale);
// The patch from the region image (bilinear, FaceIn_PatchBilinear).
void FacePatch_ReadRegion(u8* patch, i32 patchPitch, const u8* region, i32 regionPitch, i32 regionWidth,
                          i32 regionHeight, i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale);

// ---------------------------------------------------------------------------
// Frame sampling of the other formats (nearest sample, steps in Q10).

void FaceIn_ResampleLuma(u8* dst, i32 srcPitch, u32 step, i32 dstPitch, const u8* src, i32 dstW, i32 dstH);
void FaceIn_ResampleChromaNv12(u8* dstCb, u8* dstCr, u32 chromaStep, i32 dstPitch, const u8* srcPairs, i32 dstW,
                               i32 dstH, i32 srcPitch);
void FaceIn_ResampleChromaNv21(u8* dstCb, u8* dstCr, u32 chromaStep, i32 dstPitch, const u8* srcPairs, i32 dstW,
                               i32 dstH, i32 srcPitch);
void FaceIn_ResampleChromaNvFull(u8* dstCb, u8* dstCr, u32 chromaStep, i32 dstPitch, const u8* srcPairs, i32 dstW,
                                 i32 dstH, i32 srcPitch);
void FaceIn_ResampleChroma420(u8* dstCb, u8* dstCr, u32 chromaStep, i32 dstPitch, const u8* srcU, const u8* srcV,
                              i32 dstW, i32 dstH, i32 srcPitch);
void FaceIn_ResampleChroma422(u8* dstCb, u8* dstCr, u32 chromaStep, i32 dstPitch, const u8* srcU, const u8* srcV,
                              i32 dstW, i32 dstH, i32 srcPitch);
void FaceIn_ResampleUyvy(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                         const u8* src, i32 dstW, i32 dstH);
void FaceIn_ResampleUyvyInv(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                            const u8* src, i32 dstW, i32 dstH);
void FaceIn_ResampleBgr24(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                          const u8* src, i32 dstW, i32 dstH);
void FaceIn_ResampleRgb24(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                          const u8* src, i32 dstW, i32 dstH);
void FaceIn_ResampleBgrx32(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                           const u8* src, i32 dstW, i32 dstH);

// Scan preparer of the creation format for the frame's region index (0x201,
// 0x204, 0x302, 0x503, 0x901, 0xA01 and the two- and three-plane formats).
void FaceIn_PrepareScan(FaceTrackContext* ctx, const FaceTrackList* faces);
// Whole-frame converter of those formats (frame to the whole-frame images).
void FaceIn_PrepareWhole(FaceTrackContext* ctx);
// Block-rule skin tests: a group of four whose first entry is 2 or more is
// left alone; in the others every entry that is not skin becomes 0.
void FaceIn_SkinTestUyvy(const FaceImage* cb, const FaceImage* cr, FaceImage* mask);
void FaceIn_ChromaSkinNv12(u8* dstCb, u8* dstCr, u32 chromaStep, u8* mask, const u8* srcPairs, i32 maskW, i32 maskH,
                           i32 srcPitch, i32 dstPitch, i32 maskPitch);
void FaceIn_ChromaSkinNv21(u8* dstCb, u8* dstCr, u32 chromaStep, u8* mask, const u8* srcPairs, i32 maskW, i32 maskH,
                           i32 srcPitch, i32 dstPitch, i32 maskPitch);
void FaceIn_ChromaSkinNvFull(u8* dstCb, u8* dstCr, u32 chromaStep, u8* mask, const u8* srcPairs, i32 maskW, i32 maskH,
                             i32 srcPitch, i32 dstPitch, i32 maskPitch);
void FaceIn_ChromaSkin420(u8* dstCb, u8* dstCr, u32 chromaStep, u8* mask, const u8* srcU, const u8* srcV, i32 maskW,
                          i32 maskH, i32 srcPitch, i32 dstPitch, i32 maskPitch);
void FaceIn_ChromaSkin422(u8* dstCb, u8* dstCr, u32 chromaStep, u8* mask, const u8* srcU, const u8* srcV, i32 maskW,
                          i32 maskH, i32 srcPitch, i32 dstPitch, i32 maskPitch);

// Patch samplers (nearest sample) and the bilinear patch; the caller clears
// the patch first.
u8* FaceIn_PatchUyvy(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                     i32 cx, i32 cy, f32 scale);
u8* FaceIn_PatchUyvyInv(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                        i32 cx, i32 cy, f32 scale);
u8* FaceIn_PatchRgb24(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                      i32 cx, i32 cy, f32 scale);
u8* FaceIn_PatchBgr24(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                      i32 cx, i32 cy, f32 scale);
u8* FaceIn_PatchBgrx32(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                       i32 cx, i32 cy, f32 scale);
// src is the FaceEngineImage of the frame; its luma plane is read.
u8* FaceIn_PatchLumaPlane(u8* dst, i32 dstPitch, const void* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW,
                          i32 dstH, i32 cx, i32 cy, f32 scale);
void FaceIn_PatchBilinear(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                          i32 cx, i32 cy, f32 scale);

// Columns and rows a nearest-sample patch sampler writes: [c0, c1) x [r0, r1).
typedef struct FacePatchSpan {
  i32 S, inv;
  i32 ox, oy;
  i32 c0, c1, r0, r1;
} FacePatchSpan;
FacePatchSpan FaceIn_PatchSpan(i32 srcW, i32 srcH, i32 dstW, i32 dstH, i32 cx, i32 cy, f32 scale);

// Reads the patch of the creation format from the frame (frame pixels), or
// the bilinear patch from the region image (fromRegion). False when the
// format has no patch reader.
bool FaceTrack_ReadPatch(FaceTrackContext* ctx, i32 cx, i32 cy, f32 scale, i32 fromRegion);

#endif
