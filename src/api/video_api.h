// The video interface context behind a QTX_VLVD_ handle: the video refocus
// engine, the calibration it was given, the status smoothing over frames and
// the colour filter of the outputs and the face tracker.
#ifndef VORLUNE_API_VIDEO_API_H
#define VORLUNE_API_VIDEO_API_H

#include "calib/calib_blob.h"
#include "platform/vl_types.h"
#include "video/video_face_track.h"
#include "video/video_post_filter.h"
#include "video/video_refocus.h"

// Tuning the export writes at every frame.
typedef struct VideoTuning {
  f32 gamma;
  f32 rampA;
  f32 rampB;
  f32 strength;
  i32 refreshInterval;  // frames between refresh requests without modeFlag
  i32 successLimit;     // consecutive good frames before 0 is reported again
  i32 failureLimit;     // consecutive failing frames before a failure is reported
  i32 blurLevel;
} VideoTuning;

typedef struct VideoApiCtx {
  VideoRefocusCtx* engine;
  u64 calibSwap;
  i32 calibFloatCount;
  CalibRecord30 calib;
  u64 calibParsed;
  i32 calibMode;
  i32 refMainWidth;
  i32 refMainHeight;
  i32 refAuxWidth;
  i32 refAuxHeight;
  u64 setupState;  // 1 once the engine accepted the camera information
  i32 framesSinceRefresh;
  i32 flagRun;
  i32 noFlagRun;
  i32 successRun;
  i32 failureRun;
  u64 reportedStatus;
  i32 frameCounter;
  VideoTuning videoTuning;
  VideoFaceTracker track;  // made by the first QTX_VLVD_FaceTrack_W
  VideoPostFilter post;  // the outputs' colour filter
} VideoApiCtx;

// Copies src into dst when both have one format (0x701, 0x801, 0x802, 0x601
// or 0x605) and one size, plane by plane by the format's layout, each side
// with its own pitches. VL_OK; VL_BAD_ARG for a null frame, a missing plane
// or another format or size (nothing copied); VL_UNSUPPORTED for other
// formats.
i32 ApiImage_Copy(const ImageFrame* src, ImageFrame* dst);

// The 30-word record of the 24 values the raw and swapped parsers give:
// words 0..10, 14..18 and 22..29 take them in order, the others are 0.
void CaliData_Spread24(const f32 values[24], CalibRecord30* out);

#endif
