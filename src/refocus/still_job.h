// The still-image job: the refocus engine together with everything one
// picture runs through besides it. The job owns the engine, the face, head and
// subject detectors whose results feed the disparity calculation, and the
// post filter (a grey mask from the disparity data steering the colour
// filter) that follows the render.
//
// The still exports hold one job per handle: they check their arguments,
// translate the handle's settings into the records below and call the job;
// the job's answers are the exports' answers. The handle belongs to one
// caller thread at a time, and so does the job (nothing in it is locked).
#ifndef VORLUNE_REFOCUS_STILL_JOB_H
#define VORLUNE_REFOCUS_STILL_JOB_H

#include "colorfilter/colorfilter.h"
#include "common/image_buffer.h"
#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "face/face_det.h"
#include "platform/vl_types.h"
#include "refocus/disparity_record.h"
#include "refocus/refocus_engine.h"

#define STILL_MAX_FACES 5
#define STILL_MAX_HEADS 10

// Face result of the last disparity calculation (arrays owned by the job).
typedef struct StillFaceList {
  IntRect* rects;
  i32 count;
  i32* codes;
} StillFaceList;

// The subject detector, its last result, and the result's scores as the
// driver's one i32 value per box (thousandths of the score, rounded).
typedef struct SubjectDetSlot {
  SubjectDetCtx* ctx;
  SubjectDetResult result;
  i32 values[SUBJECT_MAX_BOXES];
} SubjectDetSlot;

// What a render hands the engine and the post filter: the handle's stored
// settings, taken over unchanged (the engine clamps or ignores what it cannot
// take).
typedef struct StillRenderSettings {
  i32 blurMode;         // full/weak blur 0..4 (the engine takes 0..3)
  i32 noiseOn;          // grain switch: 0 off
  i32 noiseLevel;       // grain level: 1, 2 or any other
  i32 shine1;
  i32 shine2;
  i32 filterMode;       // colour filter 0..12 (0: none)
  f32 filterIntensity;  // colour filter intensity
} StillRenderSettings;

// One disparity calculation: the request's angle and field of view, whether
// to detect faces, the camera roll and ISO, and the camera geometry the
// calibration refers to (set on the engine once per job, when a calibration
// was applied and both reference widths are known).
typedef struct StillDisparityRequest {
  i32 cameraAngle;  // degrees: 0, 90, 180, 270
  f32 fieldOfView;  // degrees, above 0
  i32 faceCount;    // 1 or more: run the face detector; else keep the last faces
  i32 cameraRoll;   // degrees: 0, 90, 180, 270
  i32 currentIso;
  u64 calibApplied;
  i32 calibFloatCount;
  i32 refMainWidth;
  i32 refMainHeight;
  i32 refAuxWidth;
  i32 refAuxHeight;
} StillDisparityRequest;

typedef struct StillJob {
  RefocusEngineCtx* engine;
  u64 geometryReady;  // 1 once the geometry was set and the calibrated rectification succeeded
  FaceDetHandle faceDet;
  StillFaceList faces;
  QhdHandle* headDet;
  DetBoxList headBoxes;  // the last head result (arrays owned by the detector)
  SubjectDetSlot* subject;
  i32 lastFaceCount;  // faces of the last disparity calculation
  StillRenderSettings settings;  // as handed over by the last render request
  ColorFilterCtx* colorFilter;   // made on demand for one filter mode
  i32 appliedFilterMode;         // the mode colorFilter was made for
  ImageFrame filterMask;         // 8-bit grey; its plane 0 is the job's
} StillJob;

// Makes the engine in the mode (1 or 2) with the scale, its discarding log
// hook and its segmentation network (net id 12), then the head detector (at
// most ten heads), the face detector (size 8, scale 16, at most five faces)
// with its arrays, and last the subject detector. VL_OK and *out set; the
// first failing creation's own code otherwise (VL_BAD_ARG for a null out or
// another mode, VL_NO_MEMORY, a detector's code), with everything made so far
// released and *out null.
i32 StillJob_Create(StillJob** out, i32 mode, f32 scale);
// Releases every part that exists (a partly made job too) and clears *job.
void StillJob_Destroy(StillJob** job);

// The disparity calculation of one main/auxiliary pair: the engine's ISO
// flag, the geometry and calibrated rectification once per job (a failure is
// tried again by the driver), the faces (detected when asked, with their
// orientation codes folded to quarter turns; otherwise those of the last
// detection), the head and subject boxes (detector answers never end the
// call) and the engine's driver. The driver's answer, or VL_BAD_ARG for a
// null argument or a job without an engine.
i32 StillJob_CalcDisparity(StillJob* job, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                           const StillDisparityRequest* request);

// The byte size of the engine's disparity record, or 0 while the engine
// holds no map (before any disparity calculation, after a reset). VL_OK;
// VL_BAD_ARG for a null argument or no engine; the engine's code for a record
// beyond 32 bits.
i32 StillJob_DisparityRecordSize(StillJob* job, i32* size);

// Hands the render settings to the engine (render levels 13, render flag,
// blur mode, grain by noise switch and level, shine) and keeps them for the
// post filter. VL_OK; VL_BAD_ARG for a null argument or no engine.
i32 StillJob_SetRenderSettings(StillJob* job, const StillRenderSettings* settings);
// Renders input into output from the raw disparity record (size bytes; mode 2
// engines read it, mode 1 engines their own map), then runs the post filter,
// whose answer is not reported, and notes the filter mode as applied. The
// render driver's answer; VL_BAD_ARG for a null job or no engine.
i32 StillJob_Render(StillJob* job, const u8* record, i32 size, const ImageFrame* input, RenderParams* params,
                    ImageFrame* output);

// The grey mask from the disparity data, then the colour filter of the
// settings' filter mode on output (made on first use, remade when the mode
// changes, destroyed when it goes to 0). VL_NO_MEMORY for the mask plane,
// VL_NO_ENGINE when no filter mode is set, VL_UNSUPPORTED for an output that
// is not NV21 or NV12 (the filter's layout; the output stays untouched),
// VL_BAD_ARG for a record too short for its header or a map it does not
// hold, else the filter's answer.
i32 PostFilter_Apply(StillJob* job, ImageFrame* target, const u8* record, i32 size, ImageFrame* output,
                     const RenderParams* params);

// Small rules of the disparity calculation.
// A face detector code folded to its quarter turn: 5, 12 -> 1; 6, 7 -> 2;
// 8, 9 -> 4; 10, 11 -> 3; 0..4 and codes outside the detector's range stay.
i32 StillJob_FoldFaceCode(i32 code);
// Degrees for the head detector: from the first face's code (90, 270, 180
// for the quarter-turn codes, 0 otherwise), or the camera roll without faces.
i32 StillJob_HeadAngle(const i32* faceCodes, i32 faceCount, i32 cameraRoll);
// Orientation code for the subject detector: roll 0: 3, 90: 4, 180: 6,
// 270: 5, other: 2.
i32 StillJob_SubjectOrientation(i32 cameraRoll);
// The driver's i32 value of a subject box: its score (0..1) in thousandths,
// rounded; a score outside 0..1 (or not a number) is clamped first (NaN: 0).
i32 StillJob_SubjectValue(f32 score);
// The head detector's class flag of a box as the driver's i32 value: the low
// 32 bits (the single head class sets a low bit).
i32 StillJob_HeadValue(u64 classFlag);

#endif
