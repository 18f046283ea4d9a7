// The face and subject mask thread of the two-frame process: faces on the
// reference's small image (or the caller's, scaled to it), published to the
// context, then subject masks of both frames from the face-guided mask
// engine, combined, cut by chroma, blurred, extended by a body region below
// the first face and by the reference's dark areas, and guided-filtered into
// the soft subject mask faceMaskA. Also the converter from three-plane small
// images to NV21.
#ifndef VORLUNE_HDRPIPE_HDR_FACEMASK_H
#define VORLUNE_HDRPIPE_HDR_FACEMASK_H

#include "hdrpipe/hdr_engine.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDR_FACE_MAX 5
#define HDR_FACE_BLOCK_MIN 10485760u

// The seam cut of the refinement step (the chroma graph cut): certain
// foreground where maskA is 255, certain background where maskB is 0, the
// cut written to out (which may be maskB). 0 or a failure status.
typedef i32 (*HdrFaceCutFn)(MemHandle mem, const ImageFrame* colour, const ImageFrame* maskA,
                            const ImageFrame* maskB, ImageFrame* out);

typedef struct HdrFaceJob {
  MemHandle mem;                 // the private manager: the thread allocates only from it
  SyncEvent* event;              // signalled once the face data are published
  const HdrFaceList* faces;      // the caller's faces (full resolution)
  u32 shift;                     // full resolution to the small scale: 3
  const ImageFrame* dark;        // S(K), 0x604
  const ImageFrame* ref;         // S(R), 0x604
  ImageFrame* darkNv21;          // 0x802 copies, ws x hs
  ImageFrame* refNv21;
  ImageFrame* faceMaskA;         // soft subject mask (0x701, zero at the start)
  ImageFrame* faceMaskB;         // face mask (0x701, zero at the start)
  i32* faceCount;                // the context's faceInfo fields
  i32* faceOrientation;
  IntRect* faceBox;
  ImageFrame* darkMask;          // 0x701 work images, ws x hs
  ImageFrame* andMask;
  ImageFrame* refinedMask;
  HdrFaceCutFn cut;              // null: the refined mask stays the dilated dark mask
  i64 status;                    // the thread's result
} HdrFaceJob;
typedef HdrFaceJob HdrFaceMaskJob;

// Thread body: 0, or the failing status of the face detector's create or
// detect or the mask engine's create (also left in job->status). The face
// data are cleared first, so a thread that fails publishes no faces.
void* HdrFaceMask_Thread(void* job);
// Luma copied (height x source pitch bytes); chroma at half height, V before
// U, each (sum + 2) >> 2 of the 2 x 2 block. Destination pitches equal the
// source's luma pitch; even width and height.
void HdrImage_Yuv444ToNv21(const ImageFrame* source, u8* dstLuma, u8** dstChroma);

// Starts the thread for the context's current roles: private block of
// max(HDR_FACE_BLOCK_MIN, 43 hs pitch) bytes under its own manager, the event,
// the job and its five images (from mem), faceMaskA and faceMaskB cleared,
// faceInfo cleared. 0; 4 (an allocation); 8193 (the event or the thread);
// on failure everything taken is released and no thread runs.
i32 HdrFaceMask_Start(MemHandle mem, HdrContext* ctx, HdrFaceCutFn cut);
// Waits for the thread (when started) and releases its event, job, images,
// manager and block; the context's slots are cleared.
void HdrFaceMask_Join(MemHandle mem, HdrContext* ctx);
// HdrFaceMask_Join in the form of the fusion mask pass's stage hook (user unused).
void HdrFaceMask_JoinStage(void* user, MemHandle mem, HdrContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
