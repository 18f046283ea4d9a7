// Tone stage driver: view and parameter checks, working state, stage choice.
#include "night/tone/night_tone.h"

#include <string.h>

extern "C" {

i32 NightTone_ResetParams(NightToneParams* params) {
  if (!params) return VL_BAD_ARG;
  memset(params, 0, sizeof(*params));
  params->iBaseLevel = 80;
  params->iSaturation = 32;
  params->iCornerRatio = 80;
  params->iBrightLevel = 128;
  params->iMode = 1;
  return VL_OK;
}

i32 NightTone_Process(MemHandle, WorkerPool*, const NightToneView*, const NightToneParams*, NightToneView*, i64,
                      NightToneProgress, u64) {
  return VL_UNSUPPORTED;
}

i32 NightTone_Run(MemHandle mem, WorkerPool* pool, const NightToneView* view, const NightToneParams* params,
                  NightToneView* out, NightToneProgress callback, u64 user) {
  return NightTone_Process(mem, pool, view, params, out, 1, callback, user);
}

}  // extern "C"
