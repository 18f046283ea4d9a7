// The part of the front end's context that the alignment search and its
// bitmap builders read and write, with the context's member names. The
// front end's context record feeds it: until that record exists the search
// takes this state directly, and the context keeps one of these for it.
#ifndef VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_STATE_H
#define VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_STATE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Progress callback: an answer of 6 cancels the running search.
typedef i32 (*HdrProgressFn)(i32 progress, i32 zero, void* user);

typedef struct HdrAlignState {
  const u8* bitCountTable;   // 256 entries: set bits of the index
  i32 progress;              // grows by one per progress report
  i32 alignSampleMode;       // non-zero: point sampling at step 2^level, else a 2 x 2 mean pyramid
  i32 alignCodeBitmaps;      // non-zero: gradient-sign codes, else packed median-threshold bits
  i32 blockLevels;           // depth of the outermost search call
  i32 shiftAccum[8];         // set 0: (x, y) of pair A, of pair B; set 1 the same for the arena form
  i32 blockSize;             // tile side of the arena form (256)
  i32 alignThresholds[6];    // cached thresholds, set 0 and set 1: reference, A, B
  u32* kernelScratchA;       // 256-bin work histograms of the pair form (moving frame)
  u32* kernelScratchB;       // (reference)
  const u32* histLuma[3];    // per-frame luma histograms, indexed by frame slot
  i32 histDivisor;           // sampling of those histograms and of large level histograms
  i32 frameSlotA, frameSlotB, frameSlotRef;
  u32 clipMode;              // 1 frame A, 2 frame B, 3 both
  i32 overlapRect[4];        // left, top, width, height
} HdrAlignState;

#ifdef __cplusplus
}
#endif

#endif
