// The render export: the handle's render settings handed to the still job,
// a "PMPD" blob unpacked into its record, and the job's render and post
// filter.
#include "api/disparity_blob.h"
#include "api/export_guard.h"
#include "api/frame_check.h"
#include "api/still_api.h"
#include "platform/mmem.h"

extern "C" {

VORLUNE_API i32 QTX_VLIM_Process_W(void* handle, const u8* data, i32 size, const ImageFrame* input,
                                   const RenderParams* params, ImageFrame* output) {
  StillApiCtx* c = static_cast<StillApiCtx*>(handle);
  if (!c || !data || !input || !params || !StillApi_Engine(c)) return VL_BAD_ARG;
  if (size < 1 || !output) return VL_BAD_ARG;
  // Nothing reads or writes a frame before both are known to be what they say.
  if (ApiFrame_Check(input) != VL_OK || ApiFrame_Check(output) != VL_OK) return VL_BAD_ARG;
  // The render works on 4:2:0 copies of frames of other layouts: their sides
  // must be even whatever the frames' own formats allow.
  if ((input->iWidth | input->iHeight | output->iWidth | output->iHeight) & 1) return VL_BAD_ARG;
  RenderParams copy = *params;
  const StillRenderSettings settings = {c->blurMode, c->noiseOn, c->noiseLevel, c->shine1,
                                        c->shine2,   c->filterMode, c->filterIntensity};
  StillJob_SetRenderSettings(c->job, &settings);
  if (!DisparityBlob_HasMagic(data, size))
    return ApiGuard([&] { return StillJob_Render(c->job, data, size, input, &copy, output); });
  const u32 n = DisparityBlob_GetDataSize(data, size);
  if (n == 0) return VL_BAD_ARG;
  u8* record = static_cast<u8*>(MMemAlloc(0, n));
  if (!record) return VL_NO_MEMORY;
  const i32 rc = ApiGuard([&] {
    const i32 st = DisparityBlob_Unpack(data, size, record, static_cast<i32>(n));
    return st == VL_OK ? StillJob_Render(c->job, record, static_cast<i32>(n), input, &copy, output) : st;
  });
  MMemFree(0, record);
  return rc;
}

}  // extern "C"
