// QTX_VLIM_Enhancement_W and its run: frame list intake, ISO tuning, the
// guide mask from a "PMPD" blob and the night engine's run.
#include "api/enhance.h"

#include <cstring>

#include "api/disparity_blob.h"
#include "api/export_guard.h"
#include "night/night_process.h"
#include "night/night_tuning.h"
#include "platform/mmem.h"
#include "refocus/disparity_record.h"
#include "refocus/refocus_render.h"
#include "refocus/still_job.h"  // the mask frame's buffer

namespace {

inline StillApiCtx* Ctx(void* h) { return static_cast<StillApiCtx*>(h); }

// The caller's list holds `count` pointers after the count word.
inline ImageFrame* const* Entries(const FrameList* list) { return list->frames; }

bool Usable(const ImageFrame* f) { return f && f->iWidth >= 1 && f->iHeight >= 1 && f->pu8Plane[0]; }

inline u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// The guide mask of the record: a grey frame of the map's size filled by the
// render's filter mask, handed to the night engine (which keeps its own
// copy). The plane is released before returning.
i32 InstallGuideMask(StillApiCtx* ctx, const u8* record, i32 n, const ImageFrame* first, const EnhanceInfo* info) {
  if (n < 16 || !first) return VL_BAD_ARG;
  const u8* fields = n >= 20 && DisparityRecord_HasHeader(record) ? record + 4 : record;
  const u32 width = Get32(fields), height = Get32(fields + 4), rowBytes = Get32(fields + 8);
  if (width < 1 || height < 1 || width > rowBytes || rowBytes > INT32_MAX || height > INT32_MAX ||
      static_cast<u64>(rowBytes) * height > static_cast<u64>(n))
    return VL_BAD_ARG;
  ImageFrame m;
  std::memset(&m, 0, sizeof(m));
  m.uPixFmt = PIXFMT_GRAY8;
  m.iWidth = static_cast<i32>(width);
  m.iHeight = static_cast<i32>(height);
  m.iPitch[0] = static_cast<i32>(rowBytes);
  if (PostFilter_MakeMaskFrame(&m, 0) == 0) return VL_NO_MEMORY;
  RenderParams rp{info->focusX, info->focusY, 50};
  i32 rc = RefocusEngine_MakeFilterMask(StillApi_Engine(ctx), record, n, first, &rp, &m);
  if (rc == VL_OK) rc = Night_SetGuideMask(ctx->night, &m);
  MMemFree(0, m.pu8Plane[0]);
  return rc;
}

}  // namespace

const ImageFrame* Enhancement_FirstFrame(const FrameList* frames) {
  if (!frames || frames->count < 1) return nullptr;
  ImageFrame* const* e = Entries(frames);
  for (i64 i = 0; i < frames->count; ++i)
    if (Usable(e[i])) return e[i];
  return nullptr;
}

i32 Enhancement_Run(StillApiCtx* ctx, const FrameList* frames, const ImageFrame* first, ImageFrame* output,
                    const u8* record, i32 n, const EnhanceInfo* info) {
  if (!ctx || !ctx->night || !ctx->nightParams || !frames || !info) return VL_BAD_ARG;
  if (frames->count < 1) return VL_BAD_ARG;
  // The night list holds 12 frames: a longer burst is refused, not cut.
  NightFrameList list;
  std::memset(&list, 0, sizeof(list));
  ImageFrame* const* e = Entries(frames);
  for (i64 i = 0; i < frames->count; ++i) {
    if (!Usable(e[i])) continue;
    if (list.count == NIGHT_MAX_FRAMES) return VL_BAD_ARG;
    list.frames[list.count++] = e[i];
  }
  NightParam* p = ctx->nightParams;
  NightParam_Init(p);
  NightTuning_Apply(p, NightTuning_Table(ctx->cameraId)[NightTuning_Band(info->iso)]);
  if (record && n >= 1) {
    const i32 rc = InstallGuideMask(ctx, record, n, first, info);
    if (rc != VL_OK) {
      Night_ReleaseGuideMask(ctx->night->mem, &ctx->night);
      return rc;
    }
  } else {
    // No record, no mask: nothing an earlier call left may guide this run.
    Night_ReleaseGuideMask(ctx->night->mem, &ctx->night);
  }
  NightParam_SetRefIndex(p, 0);
  return Night_Process(ctx->night, p, &list, output);
}

extern "C" {

VORLUNE_API i32 QTX_VLIM_Enhancement_W(void* handle, const FrameList* frames, ImageFrame* output, const u8* blob,
                                       i32 blobSize, const EnhanceInfo* info) {
  return ApiGuard([&]() -> i32 {
    if (!handle || !frames || !output || !info) return VL_BAD_ARG;
    if (frames->count < 1) return VL_BAD_ARG;
    u8* record = nullptr;
    i32 n = 0;
    if (blob && blobSize >= 1) {
      // A blob must be a whole "PMPD" frame inside the caller's bytes.
      if (DisparityBlob_Check(blob, blobSize) != VL_OK) return VL_BAD_ARG;
      n = static_cast<i32>(DisparityBlob_GetDataSize(blob, blobSize));
      if (n < 1) return VL_BAD_ARG;
      record = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(n)));
      if (!record) return VL_NO_MEMORY;
      const i32 rc = DisparityBlob_Unpack(blob, blobSize, record, n);
      if (rc != VL_OK) {
        MMemFree(0, record);
        return rc;
      }
    }
    const i32 rc = Enhancement_Run(Ctx(handle), frames, Enhancement_FirstFrame(frames), output, record, n, info);
    MMemFree(0, record);
    return rc;
  });
}

}  // extern "C"
