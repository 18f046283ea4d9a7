// Opening and closing of a still-image handle, the version and default
// exports, and the two exports that take no device kernels.
#include <cstdlib>

#include "api/still_api.h"
#include "cnn/mcnn_netinst.h"
#include "colorfilter/colorfilter.h"
#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "face/face_det.h"
#include "platform/mmem.h"
#include "refocus/refocus_net.h"

namespace {

const char kVersion[] = "Qentrix_Vorlune_1.3.125235020.178_#21083-11-B2854";
const char kBuildDate[] = "10/18/2019";
const char kCopyright[] = "Copyright (C) 2019 Qentrix. All rights reserved.";
const VersionInfo kLibraryVersion = {1, 2, 12523, 178, kVersion, kBuildDate, kCopyright};

// Net id of the segmentation network in the CNN engine's table.
const i32 kSegNetId = 12;

void DiscardLog(const char*, const char*, va_list) {}

template <typename T>
T* AllocZero(size_t n) {
  T* p = static_cast<T*>(MMemAlloc(0, n * sizeof(T)));
  if (p) MMemSet(p, 0, n * sizeof(T));
  return p;
}

i32 OpenParts(StillApiCtx* ctx, i32 mode) {
  ctx->calibSwap = 0;
  ctx->calibMode = 0;
  ctx->calibFloatCount = 38;
  ctx->scale = 1.4f;
  ctx->shine1 = 3;
  ctx->shine2 = 35;
  ctx->filterIntensity = 1.0f;
  // The OpenMP runtime reads this; a value the host process chose stays.
  setenv("KMP_DUPLICATE_LIB_OK", "TRUE", 0);

  i32 rc = RefocusEngine_Create(&ctx->engine, mode);
  if (rc != VL_OK) return rc;
  RefocusEngine_SetLogCallback(ctx->engine, DiscardLog);
  RefocusEngine_SetNet(ctx->engine, kSegNetId, RefocusNet_SetupArg(mcGetSegNetSetup()));

  // Head detector for at most ten heads; a failure ends the opening with its
  // own code.
  rc = QHD_Create(0, STILL_MAX_HEADS, &ctx->headDet);
  if (rc != QHD_OK) return rc;
  // Face detector: working size 8, scale 16, at most five faces.
  rc = FaceDet_Create(0, &ctx->faceDet, 8, 16, STILL_MAX_FACES);
  if (rc != FACE_OK) return rc;

  ctx->faces.rects = AllocZero<IntRect>(STILL_MAX_FACES);
  ctx->faces.codes = AllocZero<i32>(STILL_MAX_FACES);
  ctx->faces.count = 0;
  if (!ctx->faces.rects || !ctx->faces.codes) return VL_NO_MEMORY;

  RefocusEngine_SetScale(ctx->engine, ctx->scale);

  // A missing night engine or parameter block is not an error: the handle
  // then offers no enhancement.
  if (Night_Create(0, &ctx->night) == VL_OK) {
    ctx->nightParams = static_cast<NightParam*>(MMemAlloc(0, STILL_NIGHT_PARAM_BYTES));
    if (ctx->nightParams) {
      MMemSet(ctx->nightParams, 0, STILL_NIGHT_PARAM_BYTES);
      NightParam_Init(ctx->nightParams);
    }
  }

  // The slot starts with no detector and an empty result.
  ctx->subject = AllocZero<SubjectDetSlot>(1);
  if (!ctx->subject) return VL_NO_MEMORY;
  // The subject detector's answer is the opening's answer.
  return SubjectDet_Create(0, &ctx->subject->ctx);
}

}  // namespace

extern "C" {

VORLUNE_API i32 QTX_VLIM_Init_W(void** handleOut, i32 mode) {
  if (!handleOut) return VL_BAD_ARG;
  StillApiCtx* ctx = static_cast<StillApiCtx*>(MMemAlloc(0, sizeof(StillApiCtx)));
  *handleOut = ctx;
  if (!ctx) return VL_NO_MEMORY;
  MMemSet(ctx, 0, sizeof(*ctx));
  const i32 rc = OpenParts(ctx, mode);
  if (rc != VL_OK) QTX_VLIM_Uninit_W(handleOut);
  return rc;
}

VORLUNE_API i32 QTX_VLIM_Uninit_W(void** handle) {
  if (!handle || !*handle) return VL_OK;
  StillApiCtx* ctx = static_cast<StillApiCtx*>(*handle);
  // Each step tests its own field, so a partly opened handle closes too.
  if (ctx->headDet) QHD_Destroy(&ctx->headDet);
  ctx->headDet = nullptr;
  MMemSet(&ctx->headBoxes, 0, sizeof(ctx->headBoxes));  // the arrays were the detector's
  if (ctx->faceDet) FaceDet_Destroy(0, ctx->faceDet);
  ctx->faceDet = nullptr;
  MMemFree(0, ctx->faces.rects);
  MMemFree(0, ctx->faces.codes);
  ctx->faces.rects = nullptr;
  ctx->faces.codes = nullptr;
  if (ctx->colorFilter) ColorFilter_Destroy(ctx->colorFilter);
  ctx->colorFilter = nullptr;
  if (ctx->engine) RefocusEngine_Destroy(&ctx->engine);
  MMemFree(0, ctx->nightParams);
  ctx->nightParams = nullptr;
  if (ctx->night) Night_Destroy(&ctx->night);
  // The HDR wrapper is made by the HDR export, not part of this build.
  if (ctx->subject) {
    if (ctx->subject->ctx) SubjectDet_Destroy(0, &ctx->subject->ctx);
    ctx->subject->ctx = nullptr;
    MMemFree(0, ctx->subject);
    ctx->subject = nullptr;
  }
  MMemFree(0, ctx->filterMask.pu8Plane[0]);
  MMemSet(&ctx->filterMask, 0, sizeof(ctx->filterMask));
  MMemFree(0, ctx);
  *handle = nullptr;
  return VL_OK;
}

VORLUNE_API const VersionInfo* QTX_VLIM_GetVersion_W(void) { return &kLibraryVersion; }

VORLUNE_API i32 QTX_VLIM_GetDefaultParam_W(void*, void*) { return VL_OK; }

VORLUNE_API i32 QTX_VLIM_SetOCLKernel_W(void* handle, const DataBlob* kernel) {
  if (!handle || !kernel || kernel->size == 0 || !kernel->data) return VL_BAD_ARG;
  if (!static_cast<StillApiCtx*>(handle)->engine) return VL_BAD_ARG;
  return VL_NO_ENGINE;
}

VORLUNE_API i32 QTX_BuildDeviceKernelBin(void) { return VL_UNSUPPORTED; }

}  // extern "C"
