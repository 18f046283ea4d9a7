// The still-image interface context behind a QTX_VLIM_ handle, the
// calibration intake and the post filter of the render export.
//
// The HDR wrapper is not part of this build yet: its field stays null.
#ifndef VORLUNE_API_STILL_API_H
#define VORLUNE_API_STILL_API_H

#include "calib/calib_blob.h"
#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "face/face_det.h"
#include "night/night_handle.h"
#include "night/night_param.h"
#include "platform/vl_types.h"
#include "refocus/refocus_engine.h"

struct ColorFilterCtx;
struct HdrSession;

#define STILL_MAX_FACES 5
#define STILL_MAX_HEADS 10
#define STILL_NIGHT_PARAM_BYTES 4096

// Face result of the last disparity calculation (arrays owned by the handle).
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

typedef struct StillApiCtx {
  RefocusEngineCtx* engine;
  u64 calibSwap;
  i32 calibFloatCount;
  CalibRecord30 calib;
  u64 calibParsed;
  i32 calibMode;
  i32 refMainWidth;
  i32 refMainHeight;
  i32 refAuxWidth;
  i32 refAuxHeight;
  i32 shine1;
  i32 shine2;
  f32 scale;
  u64 calibApplied;
  u64 geometryReady;
  i32 noiseOn;
  i32 noiseLevel;
  i32 rawDisparitySize;
  i32 cameraRoll;
  i32 blurMode;
  ColorFilterCtx* colorFilter;
  ImageFrame filterMask;
  i32 filterMode;
  i32 appliedFilterMode;
  f32 filterIntensity;
  i32 lastFaceCount;
  FaceDetHandle faceDet;
  StillFaceList faces;
  QhdHandle* headDet;
  DetBoxList headBoxes;
  NightHandle* night;
  NightParam* nightParams;
  i32 cameraId;
  HdrSession* hdr;
  SubjectDetSlot* subject;
  i32 currentIso;
  // What the last accepted calibration blob produced: the 30-float record
  // (calibSize 120) or the 24 values of the raw and swapped parsers
  // (calibSize 96), handed to the engine in that form.
  f32 calib24[24];
  i32 calibSize;
} StillApiCtx;

// Chooses the parser by length and mode and reports acceptance in *parsed
// (1 when the answer is VL_OK, else 0). The 2048-byte container without swap
// fills out30 (whatever the parser's answer) and sets *size to 120; every
// other accepted form fills out24 with the parser's 24 values and sets *size
// to 96. VL_BAD_ARG for a null blob, data or out30 (parsed untouched);
// VL_UNSUPPORTED for another length or mode; else the parser's code.
i32 CaliData_Parse(const DataBlob* blob, CalibRecord30* out30, i32 mode, u64 swap, u64* parsed, f32 out24[24],
                   i32* size);

// Format id of the colour filter for a pixel format (0: none).
i32 ApiImage_FormatId(u32 pixelFormat);
// Bytes of one buffer holding every plane of a frame of that id and size with
// the given pitches (0 for an unsupported id).
i64 ApiImage_BufferSize(i32 id, i32 width, i32 height, const i32 pitch[4]);
// Default pitches of the id's planes for a frame `width` wide, rounded up to
// a multiple of alignment (when above 1). VL_OK or VL_UNSUPPORTED.
i32 ApiImage_DefaultPitches(i32 id, i32 width, i32 alignment, i32 pitch[4]);
// Points the frame's planes into buffer by the id's layout. VL_BAD_ARG for a
// null buffer or frame; VL_UNSUPPORTED for an unsupported id.
i32 ApiImage_SetPlanes(ImageFrame* frame, i32 id, u8* buffer);
// One buffer for every plane of the frame's format and size (default pitches
// when plane 0's pitch is below 1); its byte size, or 0 for an unsupported
// format or no memory (plane 0 then freed and cleared).
i64 PostFilter_MakeMaskFrame(ImageFrame* frame, i32 alignment);
// The grey mask from the disparity data, then the colour filter of the
// handle's filter mode on output (made on first use, remade when the mode
// changes, destroyed when it goes to 0). VL_NO_MEMORY for the mask plane,
// VL_NO_ENGINE when no filter mode is set, VL_BAD_ARG for a record too short
// for its header or a map it does not hold, else the filter's answer.
i32 PostFilter_Apply(StillApiCtx* ctx, ImageFrame* target, const u8* record, i32 size, ImageFrame* output,
                     const RenderParams* params);

#endif
