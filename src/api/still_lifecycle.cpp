// Opening and closing of a still-image handle, the version and default
// exports, and the two exports that take no device kernels.
#include <cstdlib>

#include "api/export_guard.h"
#include "api/hdr_export.h"
#include "api/still_api.h"
#include "platform/mmem.h"

namespace {

const char kVersion[] = "Qentrix_Vorlune_1.3.125235020.178_#21083-11-B2854";
const char kBuildDate[] = "10/18/2019";
const char kCopyright[] = "Copyright (C) 2019 Qentrix. All rights reserved.";
const VersionInfo kLibraryVersion = {1, 2, 12523, 178, kVersion, kBuildDate, kCopyright};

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

  // A missing night engine or parameter block is not an error: the handle
  // then offers no enhancement. It is made before the job, so that a
  // failure of the job's last creation (the subject detector) is the
  // opening's last failure.
  if (Night_Create(0, &ctx->night) == VL_OK) {
    ctx->nightParams = static_cast<NightParam*>(MMemAlloc(0, STILL_NIGHT_PARAM_BYTES));
    if (ctx->nightParams) {
      MMemSet(ctx->nightParams, 0, STILL_NIGHT_PARAM_BYTES);
      NightParam_Init(ctx->nightParams);
    }
  }
  // The engine with its detectors: the first failing creation's code.
  return StillJob_Create(&ctx->job, mode, ctx->scale);
}

}  // namespace

extern "C" {

VORLUNE_API i32 QTX_VLIM_Init_W(void** handleOut, i32 mode) {
  if (!handleOut) return VL_BAD_ARG;
  StillApiCtx* ctx = static_cast<StillApiCtx*>(MMemAlloc(0, sizeof(StillApiCtx)));
  *handleOut = ctx;
  if (!ctx) return VL_NO_MEMORY;
  MMemSet(ctx, 0, sizeof(*ctx));
  const i32 rc = ApiGuard([&] { return OpenParts(ctx, mode); });
  if (rc != VL_OK) QTX_VLIM_Uninit_W(handleOut);
  return rc;
}

VORLUNE_API i32 QTX_VLIM_Uninit_W(void** handle) {
  if (!handle || !*handle) return VL_OK;
  StillApiCtx* ctx = static_cast<StillApiCtx*>(*handle);
  // Each step tests its own field, so a partly opened handle closes too;
  // the closing answers VL_OK whatever a part's release does.
  ApiGuard([&] {
    StillJob_Destroy(&ctx->job);
    MMemFree(0, ctx->nightParams);
    ctx->nightParams = nullptr;
    if (ctx->night) Night_Destroy(&ctx->night);
    // The HDR wrapper (made by the first HDR call) with its engine and block.
    if (ctx->hdr) HdrSession_Destroy(&ctx->hdr);
    return static_cast<i32>(VL_OK);
  });
  MMemFree(0, ctx);
  *handle = nullptr;
  return VL_OK;
}

VORLUNE_API const VersionInfo* QTX_VLIM_GetVersion_W(void) { return &kLibraryVersion; }

VORLUNE_API i32 QTX_VLIM_GetDefaultParam_W(void*, void*) { return VL_OK; }

VORLUNE_API i32 QTX_VLIM_SetOCLKernel_W(void* handle, const DataBlob* kernel) {
  if (!handle || !kernel || kernel->size == 0 || !kernel->data) return VL_BAD_ARG;
  if (!StillApi_Engine(static_cast<StillApiCtx*>(handle))) return VL_BAD_ARG;
  return VL_NO_ENGINE;
}

VORLUNE_API i32 QTX_BuildDeviceKernelBin(void) { return VL_UNSUPPORTED; }

}  // extern "C"
