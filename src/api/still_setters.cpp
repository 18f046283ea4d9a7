// The still family's setters. Most only store a value in the handle for the
// processing exports to read; the distortion coefficients, Reset, the effect
// mode and the art-bokeh mask and degree reach the engine at once.
#include <cmath>
#include <cstring>

#include "api/export_guard.h"
#include "api/frame_check.h"
#include "api/still_api.h"

namespace {

inline StillApiCtx* Ctx(void* h) { return static_cast<StillApiCtx*>(h); }

const i32 kArtMaskSide = 142;

// Lens distortion in percent of the radius: a radius cannot shrink by more
// than all of it, and a rectilinear lens that stretches it by more than as
// much again is no camera the rectification maps are made for.
const f32 kMaxDistortionPercent = 100.0f;

bool DistortionHoldable(const f32 coef[11]) {
  for (int i = 0; i < 11; ++i)
    if (!std::isfinite(coef[i]) || std::fabs(coef[i]) > kMaxDistortionPercent) return false;
  return true;
}

}  // namespace

extern "C" {

VORLUNE_API i32 QTX_VLIM_SetCameraImageInfo_W(void* handle, const i32 info[4]) {
  if (!handle || !info || !StillApi_Engine(Ctx(handle))) return VL_BAD_ARG;
  StillApiCtx* c = Ctx(handle);
  c->refMainWidth = info[0];
  c->refMainHeight = info[1];
  c->refAuxWidth = info[2];
  c->refAuxHeight = info[3];
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetDistortionCoef_W(void* handle, const f32 mainCoef[11], const f32 auxCoef[11]) {
  if (!handle || !mainCoef || !auxCoef || !StillApi_Engine(Ctx(handle))) return VL_BAD_ARG;
  // Refused values leave the stored coefficients and the flag as they were.
  if (!DistortionHoldable(mainCoef) || !DistortionHoldable(auxCoef)) return VL_BAD_ARG;
  RefocusEngineCtx* e = StillApi_Engine(Ctx(handle));
  return ApiGuard([&] {
    if (RefocusEngine_SetDistortion(e, mainCoef, auxCoef) != VL_OK) return static_cast<i32>(VL_NO_MEMORY);
    RefocusEngine_SetDistortionFlag(e, 1);
    return static_cast<i32>(VL_OK);
  });
}

VORLUNE_API i32 QTX_VLIM_Reset_W(void* handle) {
  if (!handle || !StillApi_Engine(Ctx(handle))) return VL_BAD_ARG;
  return ApiGuard([&] { return RefocusEngine_Reset(StillApi_Engine(Ctx(handle))); });
}

VORLUNE_API i32 QTX_VLIM_SetShineParam_W(void* handle, i32 shine1, i32 shine2) {
  if (!handle || !StillApi_Engine(Ctx(handle))) return VL_BAD_ARG;
  Ctx(handle)->shine1 = shine1;
  Ctx(handle)->shine2 = shine2;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetRefocusEffectMode_W(void* handle, u32 mode) {
  if (!handle) return VL_BAD_ARG;
  if (mode > 1) return VL_UNSUPPORTED;
  if (!StillApi_Engine(Ctx(handle))) return VL_NO_ENGINE;
  return RefocusEngine_SetEffectMode(StillApi_Engine(Ctx(handle)), mode == 1 ? 4 : 0);
}

VORLUNE_API i32 QTX_VLIM_SetArtBokehMask_W(void* handle, const ImageFrame* mask) {
  if (!handle || !mask) return VL_BAD_ARG;
  if (mask->iWidth != kArtMaskSide || mask->iHeight != kArtMaskSide) return VL_BAD_ARG;
  if (ApiFrame_Check(mask) != VL_OK) return VL_BAD_ARG;
  if (!StillApi_Engine(Ctx(handle))) return VL_NO_ENGINE;
  return ApiGuard([&] { return RefocusEngine_SetArtMask(StillApi_Engine(Ctx(handle)), mask); });
}

VORLUNE_API i32 QTX_VLIM_SetArtBokehDegree_W(void* handle, u32 degree) {
  if (!handle || degree > 3) return VL_BAD_ARG;
  if (!StillApi_Engine(Ctx(handle))) return VL_NO_ENGINE;
  RefocusEngine_SetArtDegree(StillApi_Engine(Ctx(handle)), degree);
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetNoiseOnOff_W(void* handle, i32 on) {
  if (!handle) return VL_BAD_ARG;
  Ctx(handle)->noiseOn = on;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetNoiseLevel_W(void* handle, i32 level) {
  if (!handle) return VL_BAD_ARG;
  Ctx(handle)->noiseLevel = level;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetCameraRoll_W(void* handle, u32 roll) {
  if (!handle) return VL_BAD_ARG;
  if (!StillApi_Engine(Ctx(handle))) return VL_UNSUPPORTED;
  if (roll <= 3) Ctx(handle)->cameraRoll = static_cast<i32>(roll) * 90;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetFullWeakBlur_W(void* handle, u32 mode) {
  if (!handle || mode > 4) return VL_BAD_ARG;
  if (!StillApi_Engine(Ctx(handle))) return VL_UNSUPPORTED;
  Ctx(handle)->blurMode = static_cast<i32>(mode);
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetFilterMode_W(void* handle, u32 mode) {
  if (!handle || mode > 12) return VL_BAD_ARG;
  Ctx(handle)->filterMode = static_cast<i32>(mode);
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetFilterIntensity_W(void* handle, i32 percent) {
  if (!handle) return VL_BAD_ARG;
  Ctx(handle)->filterIntensity = static_cast<f32>(percent) / 100.0f;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetCameraID_W(void* handle, i32 id) {
  if (!handle) return VL_BAD_ARG;
  Ctx(handle)->cameraId = id;
  return VL_OK;
}

VORLUNE_API i32 QTX_VLIM_SetCurrentISO_W(void* handle, i32 iso) {
  if (!handle) return VL_BAD_ARG;
  Ctx(handle)->currentIso = iso;
  return VL_OK;
}

}  // extern "C"
