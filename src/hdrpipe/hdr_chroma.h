// The chroma fusion thread of the two-frame process: the dark frame's chroma
// rescaled by the brightening its luma received, both frames' chroma blended
// through pyramids under luma-derived weights (a per-pixel blend away from
// the prefer masks' regions), pulled toward the reference with a dead zone,
// and the differences to both frames stored for the full-resolution pass.
// Also the weighted blend of two 8-bit planes it uses.
#ifndef VORLUNE_HDRPIPE_HDR_CHROMA_H
#define VORLUNE_HDRPIPE_HDR_CHROMA_H

#include "hdrpipe/hdr_engine.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The pyramid stages the thread runs (the fusion stages' two-image blend and
// its narrowing to 8 bits), wired by the process. levels 0: the automatic
// count; 1: the per-pixel weighted mean.
typedef struct HdrChromaStages {
  i32 (*blendTwo)(MemHandle mem, ImageFrame* A, u8** bPlane, i32* bPitch, u8** waPlane, i32* waPitch, u8** wbPlane,
                  i32* wbPitch, i16** outPlane, i32* outPitch, i32 levels);
  void (*toU8)(const i16* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch);
} HdrChromaStages;

typedef struct HdrChromaJob {
  MemHandle mem;                    // private manager over ws x hs x 28 bytes
  const ImageFrame* fusionWeightR;  // fusionWeight[R]
  const ImageFrame* darkPreferMask;
  const ImageFrame* brightPreferMask;
  ImageFrame* WA;                   // dark chroma weight (0x701)
  ImageFrame* WB;                   // reference chroma weight (0x701)
  ImageFrame* Q;                    // region mask (0x701)
  ImageFrame darkU;                 // 0x701 views of S(K).U, S(K).V, S(R).U, S(R).V
  ImageFrame darkV;
  ImageFrame refU;
  ImageFrame refV;
  const ImageFrame* dark;           // S(K)
  const ImageFrame* ref;            // S(R)
  ImageFrame* tone;                 // F (toneOutput): its luma read, its chroma written
  ImageFrame* AU;                   // adjusted dark chroma (0x701)
  ImageFrame* AV;
  ImageFrame* P;                    // per-pixel blend (0x701)
  ImageFrame* O;                    // pyramid output (0xC01)
  ImageFrame* diffK;                // diffImage[K], diffImage[R]: chroma planes written
  ImageFrame* diffR;
  HdrChromaStages stages;
  i32 status;                       // the thread's result
} HdrChromaJob;

// Thread body: job->status = 0, 4 (an allocation of the thread), 2 (missing
// stages) or the status of a failing blend.
void* HdrChroma_Thread(void* job);
// out = min(((a w + b (255 - w)) 2 + 255) / 510, 255): the rounded mean with
// w / 255 on a; one pitch for all four planes.
void HdrPlane_AlphaBlend(const u8* a, const u8* b, u8* out, const u8* weight, i32 width, i32 height, i32 pitch);

// Starts the thread for the context's current roles: a private block of
// ws x hs x 28 bytes under its own manager, the job and its seven images
// (from mem). 0; 4; 8193 (the thread); on failure everything is released.
i32 HdrChroma_Start(MemHandle mem, HdrContext* ctx, const HdrChromaStages* stages);
// Waits for the thread (when started), releases its job, images, manager and
// block, and returns the thread's status (0 when none ran).
i32 HdrChroma_Join(MemHandle mem, HdrContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
