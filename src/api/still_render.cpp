// The render half of the still job: render parameters from the handle, the
// "PMPD" blob unpacked, the engine's render driver, then the post filter (a
// grey mask from the disparity data steering the colour filter). Also the
// image-buffer functions the mask frames use.
#include <cstring>

#include "api/disparity_blob.h"
#include "api/still_api.h"
#include "colorfilter/colorfilter.h"
#include "platform/mmem.h"
#include "refocus/refocus_render.h"

namespace {

// Plane layouts of the format ids.
enum Layout {
  kNone,
  kTwoPlane420,    // luma w, chroma w at half height
  kThree420,       // luma w, two chroma w/2 at half height
  kThree422V,      // three planes of w, chroma at half height
  kThree422H,      // luma w, two chroma w/2 at full height
  kThree444,       // three planes of w
  kPacked2,        // one plane of 2w
  kPacked3,        // one plane of 3w
  kPacked4,        // one plane of 4w
  kPacked1         // one plane of w
};

Layout LayoutOf(i32 id) {
  switch (id) {
    case 1:
    case 2:
    case 9:
      return kTwoPlane420;
    case 3:
    case 4:
      return kThree420;
    case 7:
      return kThree422V;
    case 6:
      return kThree422H;
    case 8:
      return kThree444;
    case 5:
    case 132:
    case 133:
    case 135:
    case 144:
    case 145:
    case 146:
    case 147:
    case 150:
      return kPacked2;
    case 128:
    case 129:
    case 148:
      return kPacked4;
    case 130:
    case 131:
      return kPacked3;
    case 134:
      return kPacked1;
    default:
      return kNone;
  }
}

// Chroma rows of a half-height plane: odd heights keep their last row.
inline i64 HalfRows(i32 h) { return (static_cast<i64>(h) + 1) / 2; }

inline StillApiCtx* Ctx(void* h) { return static_cast<StillApiCtx*>(h); }

inline u32 Get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

void ApplyGrain(const StillApiCtx* c, RefocusEngineCtx* e) {
  if (c->noiseOn == 0) {
    RefocusEngine_SetGrainType(e, 0);
    RefocusEngine_SetGrainShape(e, 0, 0);
    return;
  }
  RefocusEngine_SetGrainType(e, 2);
  if (c->noiseLevel == 1)
    RefocusEngine_SetGrainStrength(e, 1, 1, 0.7f, 0.0f);
  else if (c->noiseLevel == 2)
    RefocusEngine_SetGrainStrength(e, 1, 1, 1.0f, 0.0f);
  else
    RefocusEngine_SetGrainStrength(e, 1, 0, 1.5f, 0.1f);
}

}  // namespace

i32 ApiImage_FormatId(u32 f) {
  switch (f) {
    case 0x802: return 1;
    case 0x801: return 2;
    case 0x805: return 9;
    case 0x601: return 3;
    case 0x605: return 4;
    case 0x602: return 7;
    case 0x603: return 6;
    case 0x604: return 8;
    case 0x501: return 5;
    case 0x302: return 128;
    case 0x304: return 129;
    case 0x305: return 148;
    case 0x201: return 130;
    case 0x204: return 131;
    case 0x101: return 132;
    case 0x105: return 133;
    case 0xC02: return 135;
    case 0x701: return 134;
    case 0xE01: return 149;
    case 0xE81: return 150;
    default:
      if (f >= 0xD01 && f <= 0xD0C) return static_cast<i32>(136 + (f - 0xD01));
      return 0;
  }
}

i32 ApiImage_DefaultPitches(i32 id, i32 w, i32 alignment, i32 pitch[4]) {
  const Layout l = LayoutOf(id);
  if (l == kNone || !pitch || w < 1) return VL_UNSUPPORTED;
  for (int i = 0; i < 4; ++i) pitch[i] = 0;
  switch (l) {
    case kTwoPlane420: pitch[0] = pitch[1] = w; break;
    case kThree420:
    case kThree422H: pitch[0] = w; pitch[1] = pitch[2] = w / 2; break;
    case kThree422V:
    case kThree444: pitch[0] = pitch[1] = pitch[2] = w; break;
    case kPacked2: pitch[0] = 2 * w; break;
    case kPacked3: pitch[0] = 3 * w; break;
    case kPacked4: pitch[0] = 4 * w; break;
    case kPacked1: pitch[0] = w; break;
    default: break;
  }
  if (alignment > 1)
    for (int i = 0; i < 4; ++i) pitch[i] = (pitch[i] + alignment - 1) / alignment * alignment;
  return VL_OK;
}

i64 ApiImage_BufferSize(i32 id, i32 w, i32 h, const i32 p[4]) {
  if (!p || w < 1 || h < 1) return 0;
  const i64 H = h;
  switch (LayoutOf(id)) {
    case kTwoPlane420: return p[0] * H + p[1] * HalfRows(h);
    case kThree420:
    case kThree422V: return p[0] * H + (static_cast<i64>(p[1]) + p[2]) * HalfRows(h);
    case kThree422H:
    case kThree444: return (static_cast<i64>(p[0]) + p[1] + p[2]) * H;
    case kPacked1:
    case kPacked2:
    case kPacked3:
    case kPacked4: return p[0] * H;
    default: return 0;
  }
}

i32 ApiImage_SetPlanes(ImageFrame* f, i32 id, u8* buffer) {
  if (!f || !buffer) return VL_BAD_ARG;
  const Layout l = LayoutOf(id);
  if (l == kNone) return VL_UNSUPPORTED;
  const i64 h = f->iHeight;
  const i64 chromaRows = l == kThree422H || l == kThree444 ? h : HalfRows(f->iHeight);
  for (int i = 0; i < 4; ++i) f->pu8Plane[i] = nullptr;
  f->pu8Plane[0] = buffer;
  if (l == kTwoPlane420 || l == kThree420 || l == kThree422V || l == kThree422H || l == kThree444)
    f->pu8Plane[1] = buffer + f->iPitch[0] * h;
  if (l == kThree420 || l == kThree422V || l == kThree422H || l == kThree444)
    f->pu8Plane[2] = f->pu8Plane[1] + f->iPitch[1] * chromaRows;
  return VL_OK;
}

i64 PostFilter_MakeMaskFrame(ImageFrame* f, i32 alignment) {
  if (!f) return 0;
  const i32 id = ApiImage_FormatId(f->uPixFmt);
  i64 bytes = 0;
  if (LayoutOf(id) != kNone && f->iWidth >= 1 && f->iHeight >= 1) {
    if (f->iPitch[0] < 1) ApiImage_DefaultPitches(id, f->iWidth, alignment, f->iPitch);
    bytes = ApiImage_BufferSize(id, f->iWidth, f->iHeight, f->iPitch);
  }
  u8* buffer = bytes > 0 ? static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(bytes))) : nullptr;
  if (!buffer) {
    MMemFree(0, f->pu8Plane[0]);
    f->pu8Plane[0] = nullptr;
    return 0;
  }
  ApiImage_SetPlanes(f, id, buffer);
  return bytes;
}

i32 PostFilter_Apply(StillApiCtx* c, ImageFrame* target, const u8* record, i32 size, ImageFrame* output,
                     const RenderParams* params) {
  if (!c || !record || !target || !output || !params) return VL_BAD_ARG;
  // The fields are read only from a record long enough to hold them, and the
  // mask is sized only for a map the record actually carries.
  if (size < 16) return VL_BAD_ARG;
  const bool header = size >= 20 && DisparityRecord_HasHeader(record);
  const u8* fields = header ? record + 4 : record;
  const u32 width = Get32(fields), height = Get32(fields + 4), rowBytes = Get32(fields + 8);
  if (width > rowBytes || static_cast<u64>(rowBytes) * height > static_cast<u64>(size) || rowBytes > INT32_MAX ||
      height > INT32_MAX)
    return VL_BAD_ARG;
  ImageFrame& m = c->filterMask;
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
  RefocusEngine_MakeFilterMask(c->engine, record, size, target, params, &m);
  // The filter is made for one mode: another mode needs another filter.
  if (c->filterMode != c->appliedFilterMode && c->colorFilter) {
    ColorFilter_Destroy(c->colorFilter);
    c->colorFilter = nullptr;
  }
  if (c->filterMode < 1) return VL_NO_ENGINE;
  if (!c->colorFilter) {
    const i32 rc = ColorFilter_Create(0, c->filterMode, 0, m.iWidth, m.iHeight, output->iWidth, output->iHeight,
                                      &c->colorFilter);
    if (rc != VL_OK || !c->colorFilter) return rc != VL_OK ? rc : VL_NO_MEMORY;
  }
  ColorFilter_SetMaskImage(c->colorFilter, &m);
  ColorFilter_SetIntensity(c->colorFilter, c->filterIntensity);
  ColorFilter_SetFocusPoint(c->colorFilter, c->lastFaceCount > 0 ? 1u : 0u, params->focusX, params->focusY);
  return ColorFilter_Process(c->colorFilter, output);
}

extern "C" {

VORLUNE_API i32 QTX_VLIM_Process_W(void* handle, const u8* data, i32 size, const ImageFrame* input,
                                   const RenderParams* params, ImageFrame* output) {
  StillApiCtx* c = Ctx(handle);
  if (!c || !data || !input || !params || !c->engine) return VL_BAD_ARG;
  if (size < 1 || !output) return VL_BAD_ARG;
  RenderParams copy = *params;
  RefocusEngineCtx* e = c->engine;
  RefocusEngine_SetRenderLevels(e, 13);
  RefocusEngine_SetRenderFlag(e, 1);
  RefocusEngine_SetBlurMode(e, static_cast<u32>(c->blurMode));
  ApplyGrain(c, e);
  RefocusEngine_SetShine(e, c->shine1, c->shine2);
  i32 rc;
  if (DisparityBlob_HasMagic(data, size)) {
    const u32 n = DisparityBlob_GetDataSize(data, size);
    if (n == 0) return VL_BAD_ARG;
    u8* record = static_cast<u8*>(MMemAlloc(0, n));
    if (!record) return VL_NO_MEMORY;
    rc = DisparityBlob_Unpack(data, size, record, static_cast<i32>(n));
    if (rc != VL_OK) {
      MMemFree(0, record);
      return rc;
    }
    rc = RefocusEngine_Render(e, record, static_cast<i32>(n), input, &copy, output);
    PostFilter_Apply(c, output, record, static_cast<i32>(n), output, &copy);
    MMemFree(0, record);
  } else {
    rc = RefocusEngine_Render(e, data, size, input, &copy, output);
    PostFilter_Apply(c, output, data, size, output, &copy);
  }
  c->appliedFilterMode = c->filterMode;
  return rc;
}

}  // extern "C"
