// QTX_VLIM_GetDefaultParam_HDR_W and QTX_VLIM_HDRProcess_W: the handle's HDR
// wrapper, the intake of frames, blob and faces, and the engine's run.
#include "api/hdr_export.h"

#include <cstring>
#include <new>

#include "api/disparity_blob.h"
#include "api/export_guard.h"
#include "api/frame_check.h"
#include "platform/mmem.h"

namespace {

inline StillApiCtx* Ctx(void* h) { return static_cast<StillApiCtx*>(h); }

// Releases whatever a wrapper holds besides its engine, then the wrapper.
void ReleaseParts(HdrSession* s) {
  // Also serves a half-built wrapper, which is why creation zeroes the structure first. The engine
  // must already be destroyed or never made, since it was created from s->mem, and the manager
  // goes before the block it was created on.
  delete[] s->faces.rects;
  delete[] s->faces.orientations;
  s->faces.rects = nullptr;
  s->faces.orientations = nullptr;
  if (s->mem) MMemMgrDestroy(s->mem);
  s->mem = 0;
  MMemFree(0, s->block);
  s->block = nullptr;
  MMemFree(0, s);
}

// Rectangles need positive width and height, so left = right = 10 is refused, as is a negative
// orientation code.
bool FaceValid(const IntRect& r, i32 code) {
  return r.left >= 0 && r.top >= 0 && r.right >= 0 && r.bottom >= 0 && r.right > r.left && r.bottom > r.top &&
         code >= 0;
}

// The caller's entries must be there and be frames the interface accepts
// before the pass reads them.
i32 CheckFrames(const FrameList* frames, const ImageFrame* output) {
  // Zero frames pass here. The upper bound is what lets the HDR export copy the entries into a
  // fixed array.
  if (frames->count < 0 || frames->count > HDR_SESSION_MAX_FRAMES) return VL_BAD_ARG;
  for (i64 i = 0; i < frames->count; ++i)
    if (ApiFrame_Check(frames->frames[i]) != VL_OK) return VL_BAD_ARG;
  return ApiFrame_Check(output);
}

}  // namespace

i32 HdrSession_Create(HdrSession** out, i64 mode) {
  if (!out) return VL_BAD_ARG;
  HdrSession* s = static_cast<HdrSession*>(MMemAlloc(0, sizeof(HdrSession)));
  if (!s) return VL_NO_MEMORY;
  // Cleanup after a failed step reads these fields, so they must be zero before the first
  // allocation below.
  std::memset(s, 0, sizeof(*s));
  s->block = MMemAlloc(0, HDR_SESSION_BLOCK_BYTES);
  if (s->block) s->mem = MMemMgrCreate(s->block, HDR_SESSION_BLOCK_BYTES);
  // The nothrow form yields null on failure, so the joint test below can release the other parts
  // instead of an exception skipping that cleanup.
  s->faces.rects = new (std::nothrow) IntRect[HDR_SESSION_MAX_FACES]();
  s->faces.orientations = new (std::nothrow) i32[HDR_SESSION_MAX_FACES]();
  if (!s->block || !s->mem || !s->faces.rects || !s->faces.orientations) {
    ReleaseParts(s);
    return VL_NO_MEMORY;
  }
  // An unknown mode is replaced by HDR_MODE_0 rather than refused.
  s->mode = (mode == HDR_MODE_0 || mode == HDR_MODE_100) ? mode : static_cast<i64>(HDR_MODE_0);
  // The engine comes last because it needs the memory manager; the caller's pointer is set only
  // once it exists, so a failed creation leaves that pointer as it was.
  const i64 rc = HdrEngine_Create(s->mem, &s->engine);
  if (rc != HDR_OK) {
    ReleaseParts(s);
    return static_cast<i32>(rc);
  }
  *out = s;
  return VL_OK;
}

i32 HdrSession_Destroy(HdrSession** session) {
  if (!session || !*session) return VL_OK;
  HdrSession* s = *session;
  // The engine is destroyed while its memory manager still exists. Its status is kept for the
  // return value, and the wrapper is released whatever that status is.
  const i32 rc = s->engine ? static_cast<i32>(HdrEngine_Destroy(s->mem, s->engine)) : VL_NO_ENGINE;
  s->engine = nullptr;
  ReleaseParts(s);
  *session = nullptr;
  return rc;
}

i32 HdrSession_Check(const HdrSession* s) {
  // A null session is passed on as a null engine, so the engine's own handle check decides the
  // answer.
  return static_cast<i32>(HdrEngine_CheckHandle(s ? s->engine : nullptr));
}

i32 HdrFaceList_Copy(HdrFaceList* dst, const HdrFaceList* src) {
  if (!dst) return 0;
  // Clearing the count first means every early return below leaves an empty list, whatever the
  // arrays still contain.
  dst->count = 0;
  if (!src || src->count < 1 || !src->rects || !src->orientations || !dst->rects || !dst->orientations) return 0;
  // The destination arrays must have room for HDR_SESSION_MAX_FACES entries; faces past that limit
  // are neither validated nor copied.
  const i32 n = src->count > HDR_SESSION_MAX_FACES ? HDR_SESSION_MAX_FACES : static_cast<i32>(src->count);
  // One face that cannot be a face drops the whole list.
  for (i32 i = 0; i < n; ++i)
    if (!FaceValid(src->rects[i], src->orientations[i])) return 0;
  std::memcpy(dst->rects, src->rects, sizeof(IntRect) * static_cast<size_t>(n));
  std::memcpy(dst->orientations, src->orientations, sizeof(i32) * static_cast<size_t>(n));
  dst->count = n;
  return n;
}

HdrProcParam HdrSession_ProcParam(const HdrSession* s, const HdrParam* param) {
  HdrProcParam p;
  std::memset(&p, 0, sizeof(p));
  p.lToneLength = param->lToneLength;
  p.lBrightness = param->lBrightness;
  p.lToneSaturation = param->lToneSaturation;
  p.lCurveHighlight = param->lCurveHighlight;
  p.lPerformance = HDR_SESSION_PERFORMANCE;
  // The ghost level comes from the mode fixed at creation, not from the caller's parameters.
  p.lGhostLevel = s->mode;
  return p;
}

i32 HdrSession_Run(HdrSession* s, ImageFrame* frames, u32 count, ImageFrame* output, const HdrParam* param,
                   const HdrFaceList* faces) {
  if (!s || !param) return VL_BAD_ARG;
  const HdrProcParam p = HdrSession_ProcParam(s, param);
  // The session is reused between calls, so the count is reset to keep an earlier run's faces out
  // of this one. The engine is handed the list even when it is empty, and a refusal there stops
  // the run before processing.
  s->faces.count = 0;
  if (faces && faces->count >= 1) HdrFaceList_Copy(&s->faces, faces);
  const i64 set = HdrEngine_SetFaces(s->engine, &s->faces);
  if (set != HDR_OK) return static_cast<i32>(set);
  return static_cast<i32>(HdrEngine_Process(s->mem, s->engine, frames, count, output, &p, s->words[0], s->words[1]));
}

extern "C" {

VORLUNE_API i32 QTX_VLIM_GetDefaultParam_HDR_W(void* handle, HdrParam* out) {
  return ApiGuard([&]() -> i32 {
    if (!handle) return VL_BAD_ARG;
    StillApiCtx* ctx = Ctx(handle);
    // The session is made on first use and kept in the context for later calls. This happens
    // before out is tested, so a call with a null out can still create it.
    if (!ctx->hdr && HdrSession_Create(&ctx->hdr, HDR_MODE_0) != VL_OK) return VL_BAD_ARG;
    if (!out) return VL_BAD_ARG;
    out->lToneLength = HDR_DEFAULT_TONE_LENGTH;
    out->lBrightness = HDR_DEFAULT_BRIGHTNESS;
    out->lToneSaturation = HDR_DEFAULT_TONE_SATURATION;
    out->lCurveHighlight = HDR_DEFAULT_CURVE_HIGHLIGHT;
    return VL_OK;
  });
}

VORLUNE_API i32 QTX_VLIM_HDRProcess_W(void* handle, const FrameList* frames, const u8* blob, i32 blobSize,
                                      const HdrParam* param, const HdrFaceInput* faces, ImageFrame* output,
                                      u8* result) {
  return ApiGuard([&]() -> i32 {
    if (!handle || !frames || !blob || !param || !output || blobSize == 0) return VL_BAD_ARG;
    StillApiCtx* ctx = Ctx(handle);
    if (!StillApi_Engine(ctx)) return VL_BAD_ARG;
    // Frames are checked before the session is created, so a refused list costs no allocation.
    if (CheckFrames(frames, output) != VL_OK) return VL_BAD_ARG;
    if (!ctx->hdr && HdrSession_Create(&ctx->hdr, HDR_MODE_0) != VL_OK) return VL_BAD_ARG;

    // The blob is read only through the checked readers: its stated sizes
    // must describe a frame inside the caller's bytes before anything is
    // sized from them.
    if (DisparityBlob_Check(blob, blobSize) != VL_OK) return VL_BAD_ARG;
    const u32 n = DisparityBlob_GetDataSize(blob, blobSize);
    if (n < 1 || n > static_cast<u32>(INT32_MAX)) return VL_BAD_ARG;
    u8* record = static_cast<u8*>(MMemAlloc(0, n));
    if (!record) return VL_NO_MEMORY;
    // Frees the record on every return below, and also when an exception unwinds towards ApiGuard.
    struct Release {
      u8* p;
      ~Release() { MMemFree(0, p); }
    } release{record};
    const i32 unpacked = DisparityBlob_Unpack(blob, blobSize, record, static_cast<i32>(n));
    if (unpacked != VL_OK) return unpacked;

    // This list only borrows the caller's arrays; the run copies the faces into the session's own.
    // Without faces its count stays 0 and the run uses an empty list.
    HdrFaceList local;
    std::memset(&local, 0, sizeof(local));
    if (faces) {
      local.count = faces->count;
      local.rects = faces->rects;
      local.orientations = faces->orientations;
    }
    if (HdrSession_Check(ctx->hdr) != VL_OK) return VL_NO_ENGINE;

    // The caller supplies an array of pointers while the engine takes consecutive frames, so the
    // descriptors are copied here. The plane pointers inside them still refer to the caller's
    // pixels.
    ImageFrame copies[HDR_SESSION_MAX_FRAMES];
    std::memset(copies, 0, sizeof(copies));
    // CheckFrames has limited the count to 0..HDR_SESSION_MAX_FRAMES, so the cast keeps its value
    // and the loop stays inside copies.
    const u32 count = static_cast<u32>(frames->count);
    for (u32 i = 0; i < count; ++i) copies[i] = *frames->frames[i];
    const i32 rc = HdrSession_Run(ctx->hdr, copies, count, output, param, &local);
    // A non-null result must have room for 16 bytes; it is left untouched when the run fails.
    if (rc == VL_OK && result) std::memset(result, 0, 16);
    return rc;
  });
}

}  // extern "C"
