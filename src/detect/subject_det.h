// Subject detector: finds the photographed subject in a frame with one of two
// embedded box networks run on the CNN engine's CPU path (a 256 x 256 network
// over the whole frame, a 192 x 192 network over a region around the subject
// of earlier calls), and follows it over a sequence of frames.
//
//   SubjectDetCtx* ctx = nullptr;
//   SubjectDet_Create(0, &ctx);
//   SubjectDet_SetOrientation(ctx, SUBJECT_ORIENT_UP);
//   SubjectDetResult res;
//   SubjectDet_Process(0, ctx, &frame, 0, &res);
//   SubjectDet_Destroy(0, &ctx);
//
// Status codes (SubjectDetStatus, shared with platform/vl_types.h): VL_OK;
// SUBJECT_NET_REFUSED (1) when the CNN engine builds no net; VL_BAD_ARG (2) for
// a null pointer or a memory handle other than the context's; VL_UNSUPPORTED
// (3) for a frame format outside the warp's table or an orientation code
// other than 3..6; VL_NO_MEMORY (4); or the CNN engine's forward code, passed
// on unchanged (as an i32 bit pattern).
//
// A context is used by one thread at a time; the CNN forward may use threads
// of its own.
#ifndef VORLUNE_DETECT_SUBJECT_DET_H
#define VORLUNE_DETECT_SUBJECT_DET_H

#include "cnn/core/mcnn_supernet.h"
#include "detect/subject_boxes.h"

enum SubjectDetStatus { SUBJECT_NET_REFUSED = 1 };

// The caller's result: rectangles in frame pixels, best first; not clamped to
// the frame.
struct SubjectDetResult {
  IntRect box[SUBJECT_MAX_BOXES];
  i32 count;  // 0..91
  float score[SUBJECT_MAX_BOXES];
};

// One network of the detector with everything a forward pass needs, all
// allocated when it is built.
struct BoxNet {
  i32 inputGeometry[4];  // channels 3, width, height, 0
  BoxCandidate candidates[BOXNET_CANDIDATES];
  i32 candidateCount;  // of the last successful forward pass (0 after a failed one)
  float scoreThreshold;
  SuperNetInf model;
  PST_MCNNNETCL* net;  // one net
  SuperNetInOut io;    // input "data", outputs of the enabled heads
  float scale[3];      // 1/255
  float mean[3];       // 0
  HeadMap maps[3];     // the third has no buffer: its head is disabled
  DetectionHead heads[3];  // "layer50-conv", "layer62-conv", "layer54-conv"
  ImageFrame* input;       // 0x204, width x height, pitch 3 x width
  float overlapThreshold;
};

struct SubjectDetCtx {
  BoxNet* fullNet;    // 256 x 256, whole-frame search
  BoxNet* regionNet;  // 192 x 192, region search
  float toFrame[6];   // network-input pixels to frame pixels, of the last call
  i64 fullSearch;     // 1 when the last call searched the whole frame
  KeptBox keptBoxes[SUBJECT_MAX_BOXES];
  u8 orientation;  // 3..6 (default 3)
  MemHandle mem;
  IntRect trackBox;  // the subject box carried to the next call
  i64 havePrevious;  // 1 when trackBox holds a box found by the last call
  u8* hitHistory;    // ring of 8: 1 for a call that kept a box
  u8 frameCounter;   // calls of SubjectDet_Process, wrapping; slot = counter % 8
};

// A network's blobs in the CNN engine's formats: the structure as float32
// words and the weights. The built-in pair is untrained and finds nothing;
// trained blobs (or a test's fixture) with the same input, output names and
// map shapes take their place through the ...WithModels builders.
struct SubjectNetModel {
  const float* proto;
  u32 words;
  const u8* weights;
  u64 bytes;
};

// --- networks
// Build one network with its thresholds into *out (which must be null on
// entry to be meaningful; it is overwritten). VL_OK, SUBJECT_NET_REFUSED,
// VL_NO_MEMORY; on failure everything is released and *out stays null.
i32 BoxNet_Create256(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold);
i32 BoxNet_Create192(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold);
// The same from the given blobs (null: the built-in network of that size).
// The blobs must stay valid while the network lives.
i32 BoxNet_Create256WithModel(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold,
                              const SubjectNetModel* model);
i32 BoxNet_Create192WithModel(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold,
                              const SubjectNetModel* model);
// Releases the net, the buffers and the record; clears *net. VL_OK; a null
// record is ignored.
i32 BoxNet_Release(MemHandle mem, BoxNet** net);
// The forward pass and the decoding of the enabled heads into the candidate
// list. VL_OK, or the engine's code (printed; the candidate count is then 0,
// so no stale candidate is decoded again).
i32 BoxNet_Run(BoxNet* net);

// --- detector
i32 SubjectDet_Create(MemHandle mem, SubjectDetCtx** out);
// SubjectDet_Create with the whole-frame (256) and region (192) networks
// built from the given blobs (either null: the built-in one).
i32 SubjectDet_CreateWithModels(MemHandle mem, const SubjectNetModel* full, const SubjectNetModel* region,
                                SubjectDetCtx** out);
// VL_BAD_ARG (nothing released) when ctx came from another handle, or for a
// null pointer.
i32 SubjectDet_Destroy(MemHandle mem, SubjectDetCtx** ctx);
i32 SubjectDet_SetOrientation(SubjectDetCtx* ctx, u8 code);
// trackMode 0: whole frame; 1: the region around the last box when there is
// one; other values: always the region (a region grown from nothing is empty
// and searches the whole frame instead). A tracking caller sees boxes only
// once 6 of the last 8 calls kept one.
i32 SubjectDet_Process(MemHandle mem, SubjectDetCtx* ctx, const ImageFrame* frame, i32 trackMode,
                       SubjectDetResult* result);

// --- steps of SubjectDet_Process (exposed for the tests)
// The box grown by a quarter of its size on each side, clamped to the frame.
IntRect SubjectDet_GrowRegion(const IntRect& box, i32 frameWidth, i32 frameHeight);
// Intersection over union of two rectangles (0 when they do not overlap).
float SubjectDet_RectOverlap(const IntRect& a, const IntRect& b);
// Moves the result's best match with prev towards prev and to the front.
void SubjectDet_Smooth(const IntRect& prev, SubjectDetResult* result);
// The tracking caller's rule over the 8-call ring: hides the boxes unless
// at least 6 calls hit, and clears havePrevious when the hit count is odd
// and at most 5.
void SubjectDet_ApplyHistory(SubjectDetCtx* ctx, SubjectDetResult* result);

#endif
