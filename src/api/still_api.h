// The still-image interface context behind a QTX_VLIM_ handle and the
// calibration intake. The handle keeps what the setters store and the
// calibration; the still job it holds (refocus/still_job.h) owns the engine,
// the detectors and the post filter. The HDR wrapper (api/hdr_export.h) is
// made by the first HDR call and lives until the handle closes.
#ifndef VORLUNE_API_STILL_API_H
#define VORLUNE_API_STILL_API_H

#include "calib/calib_blob.h"
#include "night/night_handle.h"
#include "night/night_param.h"
#include "platform/vl_types.h"
#include "refocus/refocus_engine.h"
#include "refocus/still_job.h"

struct HdrSession;

#define STILL_NIGHT_PARAM_BYTES 4096

typedef struct StillApiCtx {
  StillJob* job;  // null, or a job without engine: no engine for the exports that need one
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
  i32 noiseOn;
  i32 noiseLevel;
  i32 rawDisparitySize;
  i32 cameraRoll;
  i32 blurMode;
  i32 filterMode;
  f32 filterIntensity;
  NightHandle* night;
  NightParam* nightParams;
  i32 cameraId;
  HdrSession* hdr;
  i32 currentIso;
  // What the last accepted calibration blob produced: the 30-float record
  // (calibSize 120) or the 24 values of the raw and swapped parsers
  // (calibSize 96), handed to the engine in that form.
  f32 calib24[24];
  i32 calibSize;
} StillApiCtx;

// The handle's engine, or null (null handle, no job or a job without one).
inline RefocusEngineCtx* StillApi_Engine(const StillApiCtx* c) { return c && c->job ? c->job->engine : nullptr; }

// Chooses the parser by length and mode and reports acceptance in *parsed
// (1 when the answer is VL_OK, else 0). The 2048-byte container without swap
// fills out30 (whatever the parser's answer) and sets *size to 120; every
// other accepted form fills out24 with the parser's 24 values and sets *size
// to 96. VL_BAD_ARG for a null blob, data or out30 (parsed untouched);
// VL_UNSUPPORTED for another length or mode; else the parser's code.
i32 CaliData_Parse(const DataBlob* blob, CalibRecord30* out30, i32 mode, u64 swap, u64* parsed, f32 out24[24],
                   i32* size);

#endif
