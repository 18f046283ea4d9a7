// The video handle's face tracker: made on the first frame it is asked to
// track, on a memory manager of its own when that can be had (else on the
// default heap), and kept until the handle closes.
#ifndef VORLUNE_VIDEO_VIDEO_FACE_TRACK_H
#define VORLUNE_VIDEO_VIDEO_FACE_TRACK_H

#include "face/face_track.h"
#include "platform/vl_types.h"

#define VIDEO_TRACK_MAX_FACES 5
#define VIDEO_TRACK_BLOCK_BYTES 62914560u

// What the tracker was created for: the first tracked frame's format, size
// and first three row pitches.
typedef struct VideoTrackImage {
  u32 format;
  i32 width;
  i32 height;
  i32 pitch[3];
} VideoTrackImage;

typedef struct VideoFaceTracker {
  FaceTrackHandle faceTracker;
  MemHandle trackMem;   // 0 when the tracker lives on the default heap
  void* trackBlock;     // the block under trackMem
  VideoTrackImage image;
  FaceTrackResult trackFaces;  // rects: the tracker's own array
  u32 faceValues[VIDEO_TRACK_MAX_FACES];
  // Tables the tracker is made with; null: the built-in ones.
  const FaceTableBlob* tables;
} VideoFaceTracker;

// Tracks the faces of one frame, making the tracker first when there is
// none. *faceCount receives the tracked count (0 on any failure). VL_OK;
// VL_BAD_ARG for a frame the tracker refuses (at creation or later: another
// size or format, a missing plane, a short pitch); VL_NO_MEMORY when the
// tracker could not be made or a frame step ran out of memory or template
// room. Logs each frame's count and the tracker's status at debug priority.
i32 VideoFaceTrack_Run(VideoFaceTracker* t, const ImageFrame* frame, u32* faceCount);

// Copies the tracked faces' rectangles and values. VL_BAD_ARG without a
// tracker, for null arrays, or a count other than the tracked count.
i32 VideoFaceTrack_Copy(const VideoFaceTracker* t, IntRect* rects, u32* values, i32 count);

// Destroys the tracker wherever it lives and its memory; the record is then
// as new (its tables kept).
void VideoFaceTrack_Release(VideoFaceTracker* t);

#endif
