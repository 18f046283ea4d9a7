// The part of the refocus engine context that the disparity steps read and
// write (region lists, the segmentation network hooks, the coordinate maps,
// the stored disparity maps and the steps' switches). The engine keeps one
// and hands it to every step; the steps keep nothing of their own between
// calls.
#ifndef VORLUNE_REFOCUS_DISPARITY_DISP_STATE_H
#define VORLUNE_REFOCUS_DISPARITY_DISP_STATE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#define REFOCUS_MAX_FACES 16
#define REFOCUS_MAX_HEADS 10
#define REFOCUS_MAX_SUBJECTS 5

// The CNN engine's network instance (opaque here).
struct McnnNetInst;
typedef struct McnnNetInst McnnNetInst;

// The instance-layer calls the segmentation step makes. The engine fills the
// table with the CNN engine's entries; a null table or entry makes the step
// answer VL_MISSING_INPUT.
typedef struct QdsNetOps {
  // (memory handle 0, net id, model set-up callback, &instance (null on
  // entry)) -> 0 or a status.
  i32 (*create)(MemHandle mem, i32 netId, void* modelSetup, McnnNetInst** inst);
  // (net id, &width, &height) -> 0, or 2 for an unknown id.
  i32 (*getProcSize)(i32 netId, i32* width, i32* height);
  // (instance, B,G,R input, input stride, mask out, mask stride) -> status.
  i32 (*runU8)(McnnNetInst* inst, const u8* bgr, i32 bgrStride, u8* mask, i32 maskStride);
  // (&instance): frees it and clears the pointer; null is ignored.
  void (*release)(McnnNetInst** inst);
} QdsNetOps;

// A stored 16-bit disparity map (rows packed, row stride = width * 2).
typedef struct EngineDispMap {
  u16* data;
  i32 width;
  i32 height;
} EngineDispMap;

// A coordinate-map pair: source column and row of every output pixel,
// row-major with `width` entries per row.
typedef struct RefocusMapPair {
  const f32* x;
  const f32* y;
  i32 width;
  i32 height;
} RefocusMapPair;

// The engine's log hook: (user, tag, text).
typedef void (*RefocusLogFn)(void* user, const char* tag, const char* text);

typedef struct RefocusDispState {
  MemHandle mem;
  WorkerPool* pool;   // first pool: image kernels and bands
  WorkerPool* pool2;  // second pool: the posted network run
  const ImageFrame* mainFrame;

  i32 dispMin;  // of the 8-bit map after DBF (255 and 0 for an empty map)
  i32 dispMax;

  i32 faceCount;
  i32 faceCodes[REFOCUS_MAX_FACES];
  IntRect faceRects[REFOCUS_MAX_FACES];
  i32 headCount;
  i32 headValues[REFOCUS_MAX_HEADS];
  IntRect headRects[REFOCUS_MAX_HEADS];
  i32 subjectCount;
  i32 subjectValues[REFOCUS_MAX_SUBJECTS];
  IntRect subjectRects[REFOCUS_MAX_SUBJECTS];
  f32 cropMargins[2];
  i32 faceToSubject[REFOCUS_MAX_FACES];     // -1 no link, -2 no such face
  i32 subjectToFace[REFOCUS_MAX_SUBJECTS];  // -1 none, -2 no such subject

  McnnNetInst* netInst;  // cached instance, or null
  i32 netId;             // -1 until a model is set
  void* modelSetup;      // model set-up callback
  const QdsNetOps* net;  // the CNN engine's instance layer

  IntRect qdsCrop;     // working-image coordinates
  IntRect storedRect;  // arrives with loaded disparity data

  const void* calibRecord;  // null when no calibration was set
  i32 mapsReady;
  RefocusMapPair maps[3];  // 1 main view, 2 auxiliary view, 3 result splat

  i32 toneWindow;        // flag
  i32 toneWindowOffset[2];
  u64 cornerWeight;      // enables Sdrf_FaceBandAdjust
  u64 faceFlag;          // Sdrf_FaceBandAdjust needs faces, skips large ones
  u64 compression;       // SDRF right-side compression
  i32 brightRegions;     // enables Sdrf_LevelMap
  u64 redHue;            // hue limit 6 instead of 2 in Sdrf_Finish

  i32 workWidth;
  i32 workHeight;

  i32 storedMapEnable;
  u64 storedMapValid;
  u64 plainMapFlag;
  EngineDispMap taggedMap;
  EngineDispMap plainMap;

  RefocusLogFn log;
  void* logUser;
  // Working memory a step takes beyond mem (its size not known ahead): the
  // engine's keeper, so that a repeated calculation of one size takes the
  // same blocks again; 0: the process heap.
  MemHandle keep;
} RefocusDispState;

// Logs `text` with the engine's tag through the hook (nothing without one).
void RefocusDispState_Log(const RefocusDispState* s, const char* text);

#endif
