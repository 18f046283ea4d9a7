// The disparity exports: the calculation handed to the still job, and the
// engine's disparity record packed into the "PMPD" blob.
#include "api/disparity_blob.h"
#include "api/export_guard.h"
#include "api/frame_check.h"
#include "api/still_api.h"
#include "platform/mmem.h"

extern "C" {

VORLUNE_API i32 QTX_VLIM_CalcDisparityData_W(void* handle, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                                             const FaceRequest* request) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !mainFrame || !auxFrame || !request || !StillApi_Engine(c)) return VL_BAD_ARG;
  if (!c->calibParsed) return VL_MISSING_INPUT;
  // Nothing reads a frame before both are known to be what they say.
  if (ApiFrame_Check(mainFrame) != VL_OK || ApiFrame_Check(auxFrame) != VL_OK) return VL_BAD_ARG;
  StillDisparityRequest r;
  r.cameraAngle = request->cameraAngle;
  r.fieldOfView = request->csdValue;
  r.faceCount = request->faceCount;
  r.cameraRoll = c->cameraRoll;
  r.currentIso = c->currentIso;
  r.calibApplied = c->calibApplied;
  r.calibFloatCount = c->calibFloatCount;
  r.refMainWidth = c->refMainWidth;
  r.refMainHeight = c->refMainHeight;
  r.refAuxWidth = c->refAuxWidth;
  r.refAuxHeight = c->refAuxHeight;
  return ApiGuard([&] { return StillJob_CalcDisparity(c->job, mainFrame, auxFrame, &r); });
}

VORLUNE_API i32 QTX_VLIM_GetDisparityDataSize_W(void* handle, i32* size) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !size || !StillApi_Engine(c)) return VL_BAD_ARG;
  i32 n = 0;
  const i32 rc = StillJob_DisparityRecordSize(c->job, &n);
  if (rc != VL_OK) return rc;
  c->rawDisparitySize = n;
  // No map yet: nothing to fetch.
  *size = n > 0 ? DisparityBlob_SizeFor(n) : 0;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_GetDisparityData_W(void* handle, u8* blob) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !blob || !StillApi_Engine(c)) return VL_BAD_ARG;
  // The caller's buffer holds what the last size query reported; a record
  // that has grown since (or a call without a query) would not fit.
  i32 n = 0;
  i32 rc = StillJob_DisparityRecordSize(c->job, &n);
  if (rc != VL_OK) return rc;
  if (n < 1 || n > c->rawDisparitySize) return VL_BAD_ARG;
  u8* record = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(n)));
  if (!record) return VL_NO_MEMORY;
  rc = ApiGuard([&] {
    i32 st = RefocusEngine_GetDisparityData(StillApi_Engine(c), record);
    if (st == VL_OK) st = DisparityBlob_Pack(record, n, blob, static_cast<u32>(DisparityBlob_SizeFor(n)));
    return st;
  });
  MMemFree(0, record);
  return rc;
}

}  // extern "C"
