// The disparity half of the still job: detections gathered into a
// DetectionSet, the engine's disparity driver, and the "PMPD" blob.
#include "api/disparity_blob.h"
#include "api/still_api.h"
#include "api/still_rules.h"
#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "face/face_det.h"
#include "platform/mmem.h"
#include "refocus/refocus_steps.h"

namespace {

bool FrameUsable(const ImageFrame* f) {
  return f && f->iWidth >= 1 && f->iHeight >= 1 && f->pu8Plane[0] && f->pu8Plane[1] && f->iPitch[0] >= 0 &&
         f->iPitch[1] >= 0;
}

}  // namespace

i32 StillApi_FoldFaceCode(i32 code) {
  switch (code) {
    case 5:
    case 12:
      return 1;
    case 6:
    case 7:
      return 2;
    case 8:
    case 9:
      return 4;
    case 10:
    case 11:
      return 3;
    default:
      return code;
  }
}

i32 StillApi_HeadAngle(const i32* faceCodes, i32 faceCount, i32 cameraRoll) {
  if (faceCount < 1 || !faceCodes) return cameraRoll;
  switch (faceCodes[0]) {
    case 2:
      return 90;
    case 3:
      return 270;
    case 4:
      return 180;
    default:
      return 0;
  }
}

i32 StillApi_SubjectOrientation(i32 cameraRoll) {
  switch (cameraRoll) {
    case 0:
      return 3;
    case 90:
      return 4;
    case 180:
      return 6;
    case 270:
      return 5;
    default:
      return 2;
  }
}

i32 StillApi_SubjectValue(f32 score) {
  if (!(score > 0.0f)) return 0;  // also NaN
  if (score >= 1.0f) return 1000;
  return static_cast<i32>(score * 1000.0f + 0.5f);
}

i32 StillApi_HeadValue(u64 classFlag) { return static_cast<i32>(static_cast<u32>(classFlag & 0xFFFFFFFFu)); }

extern "C" {

VORLUNE_API i32 QTX_VLIM_CalcDisparityData_W(void* handle, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                                             const FaceRequest* request) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !mainFrame || !auxFrame || !request || !c->engine) return VL_BAD_ARG;
  if (!c->calibParsed) return VL_MISSING_INPUT;
  if (!FrameUsable(mainFrame) || !FrameUsable(auxFrame)) return VL_BAD_ARG;
  RefocusEngineCtx* e = c->engine;
  RefocusEngine_SetIsoFlag(e, c->currentIso >= 1000 ? 1 : 0);

  if (c->calibApplied == 1 && c->geometryReady == 0 && c->refMainWidth >= 1 && c->refAuxWidth >= 1) {
    const f64 extra[3] = {0.0, 0.0, 0.0};
    RefocusEngine_SetGeometry(e, c->calibFloatCount, c->refMainWidth, c->refMainHeight, c->refAuxWidth,
                              c->refAuxHeight, extra,
                              static_cast<f32>(mainFrame->iWidth) / static_cast<f32>(c->refMainWidth),
                              static_cast<f32>(auxFrame->iWidth) / static_cast<f32>(c->refAuxWidth));
    // A failed rectification is tried again by the driver.
    if (RefocusStep_CCD(e, mainFrame->iWidth, mainFrame->iHeight, auxFrame->iWidth, auxFrame->iHeight) == VL_OK)
      c->geometryReady = 1;
  }

  DetectionSet set;
  MMemSet(&set, 0, sizeof(set));
  set.cameraAngle = request->cameraAngle;
  set.csdValue = request->csdValue;

  if (request->faceCount >= 1 && c->faceDet) {
    c->faces.count = 0;
    FaceInfo found{c->faces.rects, 0, c->faces.codes};
    if (FaceDet_Detect(0, c->faceDet, mainFrame, &found, nullptr, nullptr) == FACE_OK) {
      // The detector reports at most the five faces it was made for.
      c->faces.count = found.count < 0 ? 0 : (found.count > STILL_MAX_FACES ? STILL_MAX_FACES : found.count);
      for (i32 i = 0; i < c->faces.count; ++i) c->faces.codes[i] = StillApi_FoldFaceCode(c->faces.codes[i]);
    }
  }
  set.faces = c->faces.rects;
  set.faceCodes = c->faces.codes;
  set.faceCount = c->faces.count;

  // Head detection: its answer never ends the export (a skipped frame keeps
  // the previous boxes, which the detector owns).
  if (c->headDet) {
    QHD_Detect(c->headDet, mainFrame, StillApi_HeadAngle(c->faces.codes, c->faces.count, c->cameraRoll), 0,
               static_cast<u64>(-2), nullptr, &c->headBoxes);
  }
  i32* headValues = nullptr;
  if (c->headBoxes.count >= 1 && c->headBoxes.rects && c->headBoxes.classFlags) {
    headValues = static_cast<i32*>(MMemAlloc(0, sizeof(i32) * static_cast<size_t>(c->headBoxes.count)));
    // Without memory for the values the driver gets no heads this time.
    if (headValues) {
      for (i32 i = 0; i < c->headBoxes.count; ++i) headValues[i] = StillApi_HeadValue(c->headBoxes.classFlags[i]);
      set.heads = c->headBoxes.rects;
      set.headValues = headValues;
      set.headCount = c->headBoxes.count;
    }
  }
  c->lastFaceCount = c->faces.count;

  // Subject detection: its answer never ends the export; the result is used
  // as the detector leaves it (cleared on a failure).
  if (c->subject && c->subject->ctx) {
    SubjectDetSlot* slot = c->subject;
    SubjectDet_SetOrientation(slot->ctx, static_cast<u8>(StillApi_SubjectOrientation(c->cameraRoll)));
    SubjectDet_Process(0, slot->ctx, mainFrame, 0, &slot->result);
    const i32 n = slot->result.count < 0 ? 0
                  : (slot->result.count > SUBJECT_MAX_BOXES ? SUBJECT_MAX_BOXES : slot->result.count);
    for (i32 i = 0; i < n; ++i) slot->values[i] = StillApi_SubjectValue(slot->result.score[i]);
    set.subjects = slot->result.box;
    set.subjectValues = slot->values;
    set.subjectCount = n;
  }

  const i32 rc = RefocusEngine_CalcDisparity(e, mainFrame, auxFrame, &set);
  MMemFree(0, headValues);
  return rc;
}

VORLUNE_API i32 QTX_VLIM_GetDisparityDataSize_W(void* handle, i32* size) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !size || !c->engine) return VL_BAD_ARG;
  i32 n = 0;
  const i32 rc = RefocusEngine_GetDisparityDataSize(c->engine, &n);
  if (rc != VL_OK) return rc;
  c->rawDisparitySize = n;
  *size = DisparityBlob_SizeFor(n);
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_GetDisparityData_W(void* handle, u8* blob) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !blob || !c->engine) return VL_BAD_ARG;
  // The caller's buffer holds what the last size query reported; a record
  // that has grown since (or a call without a query) would not fit.
  i32 n = 0;
  i32 rc = RefocusEngine_GetDisparityDataSize(c->engine, &n);
  if (rc != VL_OK) return rc;
  if (n < 1 || n > c->rawDisparitySize) return VL_BAD_ARG;
  u8* record = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(n)));
  if (!record) return VL_NO_MEMORY;
  rc = RefocusEngine_GetDisparityData(c->engine, record);
  if (rc == VL_OK) rc = DisparityBlob_Pack(record, n, blob, static_cast<u32>(DisparityBlob_SizeFor(n)));
  MMemFree(0, record);
  return rc;
}

}  // extern "C"
