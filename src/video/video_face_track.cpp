/*
 * Runs a face tracker that is created by the first frame it receives and then reused for later
 * ones. Run creates it when needed, steps it with the frame and keeps the clamped count and
 * per-face values in the VideoFaceTracker record. Copy then hands those results out, so it must
 * follow a Run and be given that Run's count. Release ends the cycle, and a later Run builds a new
 * tracker.
 */
#include "video/video_face_track.h"

#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

// The tracker's table status means memory at creation (a table that could
// not be loaded) and room during a frame (no template slot left): both 4.
i32 FromFaceStatus(i32 r) {
  if (r == FACE_OK) return VL_OK;
  return r == FACE_ERR_ARG ? VL_BAD_ARG : VL_NO_MEMORY;
}

void DropMemory(VideoFaceTracker* t) {
  // The manager was built inside trackBlock, so it has to go before the block is freed.
  if (t->trackMem) MMemMgrDestroy(t->trackMem);
  t->trackMem = 0;
  MMemFree(0, t->trackBlock);
  t->trackBlock = nullptr;
}

// The tracker for frames like `frame`: 5 faces, scale 16, orientation mode
// 1, mode 2, level 1.
i32 Create(VideoFaceTracker* t, const ImageFrame* frame) {
  t->trackBlock = MMemAlloc(0, VIDEO_TRACK_BLOCK_BYTES);
  if (t->trackBlock) t->trackMem = MMemMgrCreate(t->trackBlock, VIDEO_TRACK_BLOCK_BYTES);
  // A block without a manager is freed here and trackMem stays 0, so creation goes on with the
  // default heap.
  if (!t->trackMem) DropMemory(t);
  t->image.format = frame->uPixFmt;
  t->image.width = frame->iWidth;
  t->image.height = frame->iHeight;
  for (int i = 0; i < 3; ++i) t->image.pitch[i] = frame->iPitch[i];
  const FaceTrackFrameDesc desc{t->image.width, t->image.height, t->image.format, t->image.pitch[0]};
  const i32 r = t->tables ? FaceTrack_CreateWithTables(t->trackMem, &desc, &t->trackFaces, &t->faceTracker, 1, 16,
                                                       VIDEO_TRACK_MAX_FACES, t->tables)
                          : FaceTrack_Create(t->trackMem, &desc, &t->trackFaces, &t->faceTracker, 1, 16,
                                             VIDEO_TRACK_MAX_FACES);
  // With the handle cleared, the next Run tries creation again. FACE_OK without a handle counts as
  // out of memory.
  if (r != FACE_OK || !t->faceTracker) {
    t->faceTracker = nullptr;
    t->trackFaces = FaceTrackResult{};
    DropMemory(t);
    return r != FACE_OK ? r : FACE_ERR_NOMEM;
  }
  FaceTrack_SetMode(t->faceTracker, 2);
  FaceTrack_SetLevel(t->faceTracker, 1);
  return FACE_OK;
}

}  // namespace

i32 VideoFaceTrack_Run(VideoFaceTracker* t, const ImageFrame* frame, u32* faceCount) {
  *faceCount = 0;
  if (!t->faceTracker) {
    const i32 r = Create(t, frame);
    if (r != FACE_OK) return FromFaceStatus(r);
  }
  const i32 r = QFT_StillImageVisagon(t->trackMem, t->faceTracker, frame, &t->trackFaces, 2, nullptr, nullptr,
                                      nullptr, nullptr);
  __android_log_print(ANDROID_LOG_DEBUG, "Qentrix_C", "QFT_StillImageVisagon facenum=%ld ,Ret=%d",
                      static_cast<long>(t->trackFaces.count), r);
  if (r != FACE_OK) return FromFaceStatus(r);
  i32 n = t->trackFaces.count;
  if (n < 0) n = 0;
  if (n > VIDEO_TRACK_MAX_FACES) n = VIDEO_TRACK_MAX_FACES;
  // The result has one orient for the whole frame, so 3 faces get 3 equal values.
  for (i32 i = 0; i < n; ++i) t->faceValues[i] = static_cast<u32>(t->trackFaces.orient);
  *faceCount = static_cast<u32>(n);
  return VL_OK;
}

i32 VideoFaceTrack_Copy(const VideoFaceTracker* t, IntRect* rects, u32* values, i32 count) {
  if (!t->faceTracker || !t->trackFaces.rects || !rects || !values) return VL_BAD_ARG;
  const i32 n = t->trackFaces.count;
  // The range check also keeps the loop inside faceValues.
  if (count != n || n < 0 || n > VIDEO_TRACK_MAX_FACES) return VL_BAD_ARG;
  for (i32 i = 0; i < n; ++i) {
    values[i] = t->faceValues[i];
    rects[i] = t->trackFaces.rects[i];
  }
  return VL_OK;
}

void VideoFaceTrack_Release(VideoFaceTracker* t) {
  // Uninit needs trackMem alive, so it runs before the memory is dropped.
  if (t->faceTracker || t->trackFaces.rects) FaceTrack_Uninit(t->trackMem, &t->faceTracker, &t->trackFaces);
  DropMemory(t);
  const FaceTableBlob* tables = t->tables;
  *t = VideoFaceTracker{};
  t->tables = tables;
}
