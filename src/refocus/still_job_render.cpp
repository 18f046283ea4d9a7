// The still job's render half: the render settings handed to the engine,
// the engine's render driver, then the post filter (a grey mask from the
// disparity data steering the colour filter).
#include <cstring>

#include "platform/mmem.h"
#include "refocus/refocus_render.h"
#include "refocus/still_job.h"

namespace {

inline u32 Get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

void ApplyGrain(const StillRenderSettings* s, RefocusEngineCtx* e) {
  if (s->noiseOn == 0) {
    RefocusEngine_SetGrainType(e, 0);
    RefocusEngine_SetGrainShape(e, 0, 0);
    return;
  }
  RefocusEngine_SetGrainType(e, 2);
  if (s->noiseLevel == 1)
    RefocusEngine_SetGrainStrength(e, 1, 1, 0.7f, 0.0f);
  else if (s->noiseLevel == 2)
    RefocusEngine_SetGrainStrength(e, 1, 1, 1.0f, 0.0f);
  else
    RefocusEngine_SetGrainStrength(e, 1, 0, 1.5f, 0.1f);
}

}  // namespace

i32 StillJob_SetRenderSettings(StillJob* j, const StillRenderSettings* s) {
  if (!j || !j->engine || !s) return VL_BAD_ARG;
  RefocusEngineCtx* e = j->engine;
  j->settings = *s;
  RefocusEngine_SetRenderLevels(e, 13);
  RefocusEngine_SetRenderFlag(e, 1);
  // The engine takes 0..3: a stored 4 leaves its blur mode as it was.
  RefocusEngine_SetBlurMode(e, static_cast<u32>(s->blurMode));
  ApplyGrain(s, e);
  RefocusEngine_SetShine(e, s->shine1, s->shine2);
  return VL_OK;
}

i32 StillJob_Render(StillJob* j, const u8* record, i32 size, const ImageFrame* input, RenderParams* params,
                    ImageFrame* output) {
  if (!j || !j->engine) return VL_BAD_ARG;
  const i32 rc = RefocusEngine_Render(j->engine, record, size, input, params, output);
  PostFilter_Apply(j, output, record, size, output, params);
  j->appliedFilterMode = j->settings.filterMode;
  return rc;
}

i32 PostFilter_Apply(StillJob* j, ImageFrame* target, const u8* record, i32 size, ImageFrame* output,
                     const RenderParams* params) {
  if (!j || !record || !target || !output || !params) return VL_BAD_ARG;
  // The fields are read only from a record long enough to hold them, and the
  // mask is sized only for a map the record actually carries.
  if (size < 16) return VL_BAD_ARG;
  const bool header = size >= 20 && DisparityRecord_HasHeader(record);
  const u8* fields = header ? record + 4 : record;
  const u32 width = Get32(fields), height = Get32(fields + 4), rowBytes = Get32(fields + 8);
  if (width > rowBytes || static_cast<u64>(rowBytes) * height > static_cast<u64>(size) || rowBytes > INT32_MAX ||
      height > INT32_MAX)
    return VL_BAD_ARG;
  ImageFrame& m = j->filterMask;
  if (m.iWidth != static_cast<i32>(width) || m.iHeight != static_cast<i32>(height) ||
      m.iPitch[0] != static_cast<i32>(rowBytes) || !m.pu8Plane[0]) {
    MMemFree(0, m.pu8Plane[0]);
    MMemSet(&m, 0, sizeof(m));
    m.uPixFmt = PIXFMT_GRAY8;
    m.iWidth = static_cast<i32>(width);
    m.iHeight = static_cast<i32>(height);
    m.iPitch[0] = static_cast<i32>(rowBytes);
    if (PostFilter_MakeMaskFrame(&m, 0) == 0) return VL_NO_MEMORY;
  }
  RefocusEngine_MakeFilterMask(j->engine, record, size, target, params, &m);
  // The filter is made for one mode: another mode needs another filter.
  const StillRenderSettings& s = j->settings;
  if (s.filterMode != j->appliedFilterMode && j->colorFilter) {
    ColorFilter_Destroy(j->colorFilter);
    j->colorFilter = nullptr;
  }
  if (s.filterMode < 1) return VL_NO_ENGINE;
  // The colour filter restyles two-plane 4:2:0 frames in place; an output of
  // any other layout keeps the render's picture.
  if (output->uPixFmt != PIXFMT_NV21 && output->uPixFmt != PIXFMT_NV12) return VL_UNSUPPORTED;
  if (!j->colorFilter) {
    const i32 rc = ColorFilter_Create(0, s.filterMode, 0, m.iWidth, m.iHeight, output->iWidth, output->iHeight,
                                      &j->colorFilter);
    if (rc != VL_OK || !j->colorFilter) return rc != VL_OK ? rc : VL_NO_MEMORY;
  }
  ColorFilter_SetMaskImage(j->colorFilter, &m);
  ColorFilter_SetIntensity(j->colorFilter, s.filterIntensity);
  ColorFilter_SetFocusPoint(j->colorFilter, j->lastFaceCount > 0 ? 1u : 0u, params->focusX, params->focusY);
  return ColorFilter_Process(j->colorFilter, output);
}
