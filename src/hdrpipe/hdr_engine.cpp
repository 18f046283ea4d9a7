/*
 * Creates, checks and destroys the engine context and passes a validated two-frame request on to
 * HdrEngine_Run2Frames. The context ties the calls together: HdrEngine_Create stamps its magic
 * word, and the destroy, face and process calls refuse a pointer without that stamp. Faces stored
 * by one call stay in the context for later process calls. The mask operation at the end needs no
 * context.
 */
#include "hdrpipe/hdr_engine.h"

#include "platform/mmem.h"

extern "C" {

namespace {
VersionInfo g_hdrVersion;
}  // namespace

const VersionInfo* HdrEngine_GetVersion(void) {
  // The record is static storage rewritten with the same constants, so the returned pointer is not
  // the caller's to free and stays valid between calls.
  g_hdrVersion.iMajor = 2;
  g_hdrVersion.iMinor = 3;
  g_hdrVersion.iBuild = 12523;
  g_hdrVersion.iRevision = 11;
  g_hdrVersion.pszVersion = "Qentrix_Tonalis_2.3.12523.11";
  g_hdrVersion.pszBuildDate = "06/27/2019";
  g_hdrVersion.pszCopyright = "Copyright (c) Qentrix. All rights reserved.";
  return &g_hdrVersion;
}

i64 HdrEngine_Create(MemHandle mem, HdrContext** out) {
  if (!out) return HDR_ERR_ARG;
  HdrContext* ctx = static_cast<HdrContext*>(MMemAlloc(mem, sizeof(HdrContext)));
  if (!ctx) return HDR_ERR_NOMEM;
  // The fill comes before the magic, which it would otherwise erase; it leaves the face list empty
  // until HdrEngine_SetFaces stores one.
  MMemSet(ctx, 0, sizeof(HdrContext));
  ctx->magic = HDR_CONTEXT_MAGIC;
  ctx->srgbDecode8 = srgbDecode8;
  ctx->srgbDecode10 = srgbDecode10;
  ctx->srgbEncode12 = srgbEncode12;
  *out = ctx;
  return HDR_OK;
}

i64 HdrEngine_CheckHandle(const HdrContext* ctx) {
  return (ctx && ctx->magic == HDR_CONTEXT_MAGIC) ? HDR_OK : HDR_ERR_MAGIC;
}

i64 HdrEngine_Destroy(MemHandle mem, HdrContext* ctx) {
  if (HdrEngine_CheckHandle(ctx) != HDR_OK) return HDR_ERR_MAGIC;
  // A freed context must not pass the check again through a stale pointer.
  ctx->magic = 0;
  MMemFree(mem, ctx);
  return HDR_OK;
}

i64 HdrEngine_SetFaces(HdrContext* ctx, const HdrFaceList* faces) {
  if (HdrEngine_CheckHandle(ctx) != HDR_OK) return HDR_ERR_MAGIC;
  if (faces) ctx->faces = *faces;
  return HDR_OK;
}

i64 HdrEngine_Process(MemHandle mem, HdrContext* ctx, ImageFrame* frames, u32 count, ImageFrame* output,
                      const HdrProcParam* param, u64 callerWord, u64 unusedWord) {
  (void)unusedWord;
  if (HdrEngine_CheckHandle(ctx) != HDR_OK) return HDR_ERR_MAGIC;
  if (!param) return HDR_ERR_ARG;
  const i64 mode = param->lGhostLevel;
  if (mode != HDR_MODE_0 && mode != HDR_MODE_100 && mode != HDR_MODE_200 && mode != HDR_MODE_400 &&
      mode != HDR_MODE_600)
    return HDR_ERR_ARG;
  if (count != 2) return HDR_ERR_ARG;
  return HdrEngine_Run2Frames(mem, ctx, frames, count, output, param, callerWord);
}

i32 HdrMask_And(u8* mask, i32 width, i32 height, i32 pitch, const u8* other, i32 otherPitch) {
  if (!mask || !other || width < 1 || height < 1) return 0;
  for (i32 y = 0; y < height; ++y) {
    u8* m = mask + static_cast<size_t>(y) * pitch;
    const u8* o = other + static_cast<size_t>(y) * otherPitch;
    // Any non-zero value counts as set, so soft inputs turn binary: 1 and 200 give 255, 0 and 200
    // give 0.
    for (i32 x = 0; x < width; ++x) m[x] = (m[x] != 0 && o[x] != 0) ? 255 : 0;
  }
  return 0;
}

}  // extern "C"
