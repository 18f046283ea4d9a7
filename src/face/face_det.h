// Still-image face detector: faces and their orientation in one frame.
//
// FaceDet_Create (once per handle), FaceDet_Detect (any number of times, one
// thread at a time), FaceDet_Destroy with the same memory handle. The frame
// is converted into a grey working image of at most 20 x scale pixels on its
// longer side and a half-size skin mask; a pyramid of levels is scanned with
// five pixel-pair detection cascades in up to four orientation passes; the
// candidates are grouped, weakly supported faces verified with the
// rectangle-feature cascades on a 50 x 50 patch, and the faces reported in
// frame coordinates with orientation codes (face_types.h).
#ifndef VORLUNE_FACE_FACE_DET_H
#define VORLUNE_FACE_FACE_DET_H

#include "face/face_cascade.h"
#include "face/face_mem.h"
#include "face/face_types.h"
#include "platform/vl_types.h"

struct FaceDetHandleRec;
typedef FaceDetHandleRec* FaceDetHandle;
struct WorkerPool;

// Called after a pass that accepted or updated a face, with the faces so
// far in frame coordinates.
typedef void (*FacePassCallback)(const FaceInfo* faces, void* user);

// The static version record: 3, 0, 12523, 232, "Qentrix_Visagon_3.0.12523.232".
const VersionInfo32* FaceDet_GetVersion(void);

// FACE_OK, FACE_ERR_ARG (maxFaces < 1, null out), FACE_ERR_TABLE (a built-in
// table refused or its memory short), FACE_ERR_NOMEM. orientMode below 2 or
// above 9 is taken as 2; scale is kept within 2..25 (the integral images
// hold 512 columns).
i32 FaceDet_Create(MemHandle mem, FaceDetHandle* out, i32 orientMode, i32 scale, i32 maxFaces);
// FACE_OK with the faces in out; FACE_ERR_ARG for a null frame, handle or
// out, a frame without planes or with short pitches, or an unsupported
// pixel format (out->count 0); FACE_ERR_NOMEM when the per-call storage or a
// sequence cannot be made (out->count 0 when the scan ran). A frame beyond
// 7:1 gives FACE_OK with count 0. Pixel formats: 0x201, 0x501, 0x601, 0x603,
// 0x801, 0x802, 0x803.
i32 FaceDet_Detect(MemHandle mem, FaceDetHandle h, const ImageFrame* frame, FaceInfo* out, FacePassCallback cb,
                   void* user);
// Releases everything the handle owns; a null handle returns FACE_OK at once.
i32 FaceDet_Destroy(MemHandle mem, FaceDetHandle h);
// The pool the cheap first stages of each window walk run on (null, the
// default: the calling thread alone). The faces, their order and their codes
// are the same with any pool; the pool is borrowed, not owned, and must
// outlive the Detect calls that use it. The first pool set makes the walk's
// flags (one byte per position entry and pose, with the handle's memory): FACE_OK;
// FACE_ERR_NOMEM when they cannot be made (the handle then keeps scanning
// on the calling thread); FACE_ERR_ARG for a null handle.
i32 FaceDet_SetPool(FaceDetHandle h, WorkerPool* pool);

// ---------------------------------------------------------------------------
// Internals, visible to the engine's tests.

enum FaceTableRole {
  FACE_TAB_V1 = 0,  // verification, pose 0
  FACE_TAB_V2,      // verification, pose 1
  FACE_TAB_V2M,     // verification, pose 2 (mirror of pose 1)
  FACE_TAB_V3,      // verification, pose 3 (+30 degrees)
  FACE_TAB_V3M,     // verification, pose 4 (mirror of pose 3)
  FACE_TAB_S1,      // detection, pose 0
  FACE_TAB_S2,
  FACE_TAB_S2M,
  FACE_TAB_S3,
  FACE_TAB_S3M,
  FACE_TAB_COUNT
};

// One stored table handed to FaceDet_CreateWithTables.
typedef struct FaceTableBlob {
  const void* data;
  u32 bytes;
} FaceTableBlob;

// Create with caller-supplied tables (the built-in ones are FaceTables_Get).
i32 FaceDet_CreateWithTables(MemHandle mem, FaceDetHandle* out, i32 orientMode, i32 scale, i32 maxFaces,
                             const FaceTableBlob tables[FACE_TAB_COUNT]);

// The accepted-face list.
typedef struct FaceCandList {
  i32 count;
  i32 capacity;
  i32* state;     // 0 empty or removed, 1 accepted in this call, 2 reported
  i32* verified;
  IntRect* rect;  // working-image pixels, inclusive
  i32* viewCode;
} FaceCandList;

// The result list (layout of FaceInfo) and its capacity.
typedef struct FaceResultList {
  IntRect* rects;
  i32 count;
  i32* orients;
  i32 capacity;
} FaceResultList;

typedef struct FaceDetCore {
  MemHandle mem;
  // Settings.
  i32 orientMode;
  i32 scale;
  i32 maxFaces;
  u32 pixFmt;
  i32 curPass;
  i32 lockState;   // 0 open, 1 locked during the scan, 2 set by the final grouping
  i32 lockedPass;
  i32 faceOrder;   // 0: by score
  i32 addOnlyWhenEmpty;
  // Geometry of the current call.
  i32 frameW, frameH;
  f32 workScale;
  i32 workScaleQ10;
  i32 Ww, Hw;
  f64 curScale, startScale, oddStart, minScale;
  f64 switchScale;
  i32 maxFaceWidth;
  // Level of the current scale.
  f32 levelScaleF;
  i32 levelQ10;
  i32 levelW, levelH;
  i32 padded;
  i32 toggle;
  i32 survivors[4][6];
  i32 freshCount[4];
  i32 everAccepted;
  // Tables.
  FaceRectCascade* rect[5];
  FacePairCascade* pair[5];
  // Working images (arena).
  FaceArena* arena;
  i32 W0;
  FaceImage* grey;
  FaceImage* levels[4];
  FaceImage* mask;
  i32 maskW, maskH;
  FaceImage* integral16;  // 512 columns, W0 + 3 rows
  FaceImage* squared;     // 512 columns, W0 + 3 rows
  FaceImage* patch;       // 50 x 50
  FaceImage* patchSum;    // 51 x 51, 32-bit
  FaceImage* patchSq;     // 51 x 51, 32-bit
  FaceCandidate* positions;
  i32 positionCap;        // entries of the whole block
  i32 regionQ;            // ((W0 - 21) / 2)^2
  // Results.
  FaceResultList result;
  // Per-call storage and sequences.
  FaceStorage* storage;
  FaceSeq* all;
  FaceSeq* grouped[4];
  FaceSeq* work1;
  FaceSeq* work2;
  FaceSeq* setAside;
  IntRect* found;         // found-face boxes of the current level (level pixels)
  i32 foundCount;
  const ImageFrame* frame;
  FacePassCallback cb;
  void* cbUser;
  // Banded window walk: the borrowed pool, one pass flag per position entry
  // and pose (5 x positionCap bytes, made when the first pool is set), and
  // whether they hold the fresh walks of the current pass.
  WorkerPool* pool;
  u8* walkPass;
  i32 walkReady;
} FaceDetCore;

struct FaceDetHandleRec {
  FaceDetCore* core;
  FaceCandList* accepted;
  FaceResultList* result;
};

// A frame Detect converts: a format it reads, planes present, pitches long
// enough, at least 2 x 2 pixels.
bool FaceDet_FrameUsable(const ImageFrame* f);
// Working grey image and skin mask from the frame (mode 1), or level image 0
// for the current scale (mode 0). FACE_ERR_ARG for a format not converted.
i32 FaceDet_PrepareImage(FaceDetCore* d, i32 mode);
// The scan over scales and passes with grouping, verification and the final
// grouping; the faces stay in the accepted list.
i32 FaceDet_Scan(MemHandle mem, FaceDetHandle h, FaceStorage* storage, FacePassCallback cb, void* user);
// The scan's state for one orientation pass.
typedef struct FaceScanCtx {
  FaceDetCore* d;
  FaceCandList* acc;
  MemHandle mem;
  i32 pass;
} FaceScanCtx;
// A window that passed becomes a candidate; then one neighbour is probed
// with its normalisation: the position to the right unless it is nextPos
// (the next listed one), else or when that fails the one a row down.
void FaceDet_AddCandidate(FaceScanCtx* c, const FaceCandidate* win, i32 score, FacePairCascade* t, i32 pose,
                          i64 nextPos);
// Large-scale pass of pose `pose`: the two cheapest stages over the listed
// positions (skipping found faces and the neighbour of an early rejection),
// the windows that pass them copied behind the list (up to cap), then the
// rest of the cascade on those.
void FaceDet_ScanLarge(FaceScanCtx* c, FaceCandidate* list, i32 count, i32 cap, FacePairCascade* t, i32 pose);
// Small-scale pass of pose `pose`: fresh positions through three stages into
// the pose's survivor segment, then the rest from stage 3; survivors that
// fail late are carried to the next scale. With the survivor toggle set only
// the carried survivors are evaluated.
void FaceDet_ScanLevel(FaceScanCtx* c, FacePairCascade* t, i32 pose);
// Window grid step of a level in 1/1024 pixel: 1.5 pixels (0x600) up to a
// level scale of 1.8 (levelQ10 = trunc(scale x 1024) at most 1843), 1 pixel
// above it.
i32 FaceDet_GridStep(i32 levelQ10);
void FaceDet_RaiseMinScale(FaceDetCore* d, const FaceCandList* acc);
i32 FaceDet_BuildPositions(FaceDetCore* d, FaceCandidate* list, i32 cap, i32 rowsQ10, i32 step, i32 colsQ10);
void FaceDet_FoundFaceList(FaceDetCore* d, const FaceCandList* acc);
bool FaceDet_InFoundFace(const FaceDetCore* d, u32 position);
// The five poses' fresh walks of a small-scale pass as one pool batch into
// the walk flags; false (and the walks left to FaceDet_ScanLevel) without a
// pool, with few fresh positions, or for a caller held to one processor.
bool FaceDet_PrewalkPoses(FaceDetCore* d, i32 pass);

// Grouping and choice of faces.
i32 FaceCand_Similar(const FaceCand* a, const FaceCand* b);
void FaceDet_GroupPass(MemHandle mem, FaceSeq* all, FaceSeq* grouped, i32 pass, FaceSeq* setAside);
void FaceDet_SelectFaces(FaceCandList* acc, FaceDetCore* d, FaceSeq* grouped, FaceSeq* scratch, MemHandle mem,
                         FaceResultList* result, FacePassCallback cb, void* user, i32 pass);
void FaceDet_VerifyFaces(MemHandle mem, FaceCandList* acc, FaceDetCore* d);
bool FaceDet_VerifyOne(FaceDetCore* d, FaceRectCascade* table, FaceCandList* acc, i32 face, i32 cx, i32 cy, i32 pose,
                       f32 zoom, MemHandle mem);
// Fills the verifier patch (cleared first) around (cx, cy) of the working
// grey image at the zoom; patch pixels whose source lies outside stay 0.
void FaceDet_ResamplePatch(FaceDetCore* d, i32 cx, i32 cy, f32 zoom);
// The same from any 8-bit image of w x h pixels.
void FaceDet_ResamplePatchFrom(FaceDetCore* d, const u8* src, i32 pitch, i32 w, i32 h, i32 cx, i32 cy, f32 zoom);
// Pair search among the verifier hits of one face: the newest hit (last of
// hits) against the latest earlier hit similar to it. A fresh or unlinked
// partner gives the new hit the next link id; a consumed one (-1) consumes
// the new hit too. Otherwise both are consumed and *merged receives the pair
// (larger score, the earlier hit's code, rounded mean box, 2 neighbours):
// true.
bool FaceDet_PatchMerge(FaceSeq* hits, i32* nextId, FaceCand* merged);
// The merge variant that hands a confirmed pair to the choice of faces: the
// same pair search; on a pair the skin mask is cleared over the merged box
// widened by 0.15 of its size on every side, and the merged hit runs through
// FaceDet_SelectFaces for `pass` (which matches it against the accepted
// faces, or accepts it as a new one). The hits sequence must not be the
// detector's work1 (the selection's scratch). True on a pair.
bool FaceDet_PatchMergeSelect(FaceDetCore* d, FaceCandList* acc, FaceSeq* hits, i32* nextId, i32 pass, MemHandle mem);
// Re-verifies a caller's face list given for a frame of listWidth x
// listHeight on `frame`: the boxes are scaled by the ratio of the longer
// sides (10-bit fixed point); when the two frames differ in landscape or
// portrait each face is tried turned a quarter both ways, otherwise as given
// and mirrored left to right, its orientation code turned or mirrored alike.
// The verifier patch is cut from the frame's luma; confirmed faces are
// compacted and converted like detected ones (frame coordinates, at most
// maxFaces). FACE_OK; FACE_ERR_ARG for a null argument, an empty list size
// or a frame Detect refuses (out->count 0); FACE_ERR_NOMEM when the per-call
// storage cannot be made (out->count 0).
i32 FaceDet_VerifyList(MemHandle mem, FaceDetHandle h, const ImageFrame* frame, const FaceInfo* faces, i32 listWidth,
                       i32 listHeight, FaceInfo* out);
// Orientation code of a face turned a quarter counter-clockwise (turns 1),
// clockwise (-1), or mirrored left to right (mirror set).
i32 Face_TurnOrient(i32 code, i32 turns, bool mirror);
void FaceDet_FinalGrouping(MemHandle mem, FaceDetHandle h);
void FaceDet_CompactList(FaceCandList* acc, FaceDetCore* d);
void FaceDet_ConvertResult(FaceResultList* result, FaceCandList* acc, FaceDetCore* d);
IntRect FaceDet_SquareBox(IntRect r);
// Clears the skin mask over a box of the working image.
void FaceDet_ClearMask(FaceDetCore* d, i32 x, i32 y, i32 size);


#endif
