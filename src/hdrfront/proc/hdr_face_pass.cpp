// Face and subject-mask passes of the multi-frame front end.
#include <cstring>

#include "face/face_det.h"
#include "facemask/facemask.h"
#include "hdr/hdr_image.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "platform/mmem.h"

namespace {

// The detector and the mask engine run on a manager over one block of this
// size, so their many small allocations never reach the caller's handle.
constexpr size_t kFaceArenaBytes = 31457280;
constexpr i32 kDetectRoom = 5;

// An NV21 image laid out with the work frame's pitch (one block).
struct Nv21Work {
  ImageFrame img;
  u8* block = nullptr;
};

bool MakeNv21(MemHandle mem, const ImageFrame* work, Nv21Work* out) {
  const i32 p = work->iPitch[0], h = work->iHeight;
  const size_t lumaBytes = static_cast<size_t>(p) * h;
  out->block = static_cast<u8*>(MMemAlloc(mem, lumaBytes + static_cast<size_t>(p) * (h / 2)));
  if (!out->block) return false;
  memset(&out->img, 0, sizeof(out->img));
  out->img.uPixFmt = 0x802;
  out->img.iWidth = work->iWidth;
  out->img.iHeight = h;
  out->img.pu8Plane[0] = out->block;
  out->img.pu8Plane[1] = out->block + lumaBytes;
  out->img.iPitch[0] = p;
  out->img.iPitch[1] = p;
  return true;
}

}  // namespace

extern "C" {

void HdrFront_WorkToNv21(const ImageFrame* work, u8* lumaOut, u8** chromaOut) {
  const i32 w = work->iWidth & ~1, h = work->iHeight & ~1, p = work->iPitch[0];
  memcpy(lumaOut, work->pu8Plane[0], static_cast<size_t>(p) * work->iHeight);
  u8* c = *chromaOut;
  const u8* U = work->pu8Plane[1];
  const u8* V = work->pu8Plane[2];
  const i32 pu = work->iPitch[1], pv = work->iPitch[2];
  for (i32 y = 0; y < h; y += 2) {
    u8* row = c + static_cast<size_t>(y / 2) * p;
    const u8* v0 = V + static_cast<size_t>(y) * pv;
    const u8* v1 = v0 + pv;
    const u8* u0 = U + static_cast<size_t>(y) * pu;
    const u8* u1 = u0 + pu;
    for (i32 x = 0; x < w; x += 2) {
      row[x] = static_cast<u8>((v0[x] + v0[x + 1] + v1[x] + v1[x + 1] + 2) >> 2);
      row[x + 1] = static_cast<u8>((u0[x] + u0[x + 1] + u1[x] + u1[x + 1] + 2) >> 2);
    }
  }
}

i32 HdrFront_BuildFaceMask(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->apWorkFrame[0] || !ctx->apWorkFrame[ctx->iRefIdx]) return HDRF_ERR_ARG;
  const ImageFrame* ref = ctx->apWorkFrame[ctx->iRefIdx];
  const i32 w = ctx->apWorkFrame[0]->iWidth, h = ctx->apWorkFrame[0]->iHeight;

  // Everything is built aside; the context changes only once nothing can
  // fail any more, so a 4 leaves it as it was.
  ImageFrame* mask = nullptr;
  if (HdrImage_Create(&mask, w, h, 0x701, mem) != 0 || !mask) return HDRF_ERR_NOMEM;
  Nv21Work nv;
  if (!MakeNv21(mem, ref, &nv)) {
    HdrImage_Free(&mask, mem);
    return HDRF_ERR_NOMEM;
  }
  u8* chroma = nv.img.pu8Plane[1];
  HdrFront_WorkToNv21(ref, nv.img.pu8Plane[0], &chroma);
  memset(mask->pu8Plane[0], 0, static_cast<size_t>(mask->iPitch[0]) * mask->iHeight);

  void* arena = MMemAlloc(mem, kFaceArenaBytes);
  MemHandle mgr = arena ? MMemMgrCreate(arena, kFaceArenaBytes) : 0;
  if (!mgr) {
    MMemFree(mem, arena);
    MMemFree(mem, nv.block);
    HdrImage_Free(&mask, mem);
    return HDRF_ERR_NOMEM;
  }

  // Face list: rectangles and orientation codes.
  i32 count = 0;
  IntRect* rects = nullptr;
  i32* orients = nullptr;
  if (ctx->iDetectFaces != 0) {
    rects = static_cast<IntRect*>(MMemAlloc(mgr, sizeof(IntRect) * kDetectRoom));
    orients = static_cast<i32*>(MMemAlloc(mgr, sizeof(i32) * kDetectRoom));
    FaceDetHandle det = nullptr;
    if (rects && orients && FaceDet_Create(mgr, &det, 2, 32, kDetectRoom) == 0 && det) {
      FaceInfo found;
      found.rects = rects;
      found.orients = orients;
      found.count = 0;
      if (FaceDet_Detect(mgr, det, &nv.img, &found, nullptr, nullptr) == 0)
        count = found.count < 0 ? 0 : (found.count > kDetectRoom ? kDetectRoom : found.count);
    }
    FaceDet_Destroy(mgr, det);
  } else if (ctx->pFaceInfo && ctx->pFaceInfo->count > 0 && ctx->pFaceInfo->rects) {
    const i32 n = ctx->pFaceInfo->count;
    rects = static_cast<IntRect*>(MMemAlloc(mgr, sizeof(IntRect) * (n + 1)));
    orients = static_cast<i32*>(MMemAlloc(mgr, sizeof(i32) * (n + 1)));
    if (rects && orients) {
      for (i32 i = 0; i < n; ++i) {
        rects[i] = ctx->pFaceInfo->rects[i];
        orients[i] = ctx->pFaceInfo->orients ? ctx->pFaceInfo->orients[i] : 0;
      }
      count = n;
    }
  }

  if (count > 0) {
    IntRect* listRects = static_cast<IntRect*>(MMemAlloc(mgr, sizeof(IntRect) * count));
    i64* angles = static_cast<i64*>(MMemAlloc(mgr, sizeof(i64) * count));
    FaceMaskCtx* fm = nullptr;
    if (listRects && angles && FaceMask_Create(mgr, &fm) == 0 && fm) {
      for (i32 i = 0; i < count; ++i) {
        listRects[i] = rects[i];
        angles[i] = orients[i];
      }
      FaceMaskFaceList list;
      list.prcFace = listRects;
      list.plAngle = angles;
      list.pstPoints = nullptr;
      list.lCount = count;
      FaceMaskImage img;
      memset(&img, 0, sizeof(img));
      img.lFormat = 48;
      img.iWidth = nv.img.iWidth;
      img.iHeight = nv.img.iHeight;
      img.pu8Plane[0] = nv.img.pu8Plane[0];
      img.pu8Plane[1] = nv.img.pu8Plane[1];
      img.iPitch[0] = nv.img.iPitch[0];
      img.iPitch[1] = nv.img.iPitch[1];
      FaceMaskPlane plane;
      plane.pu8Data = mask->pu8Plane[0];
      plane.iPitch = mask->iPitch[0];
      plane.iWidth = mask->iWidth;
      plane.iHeight = mask->iHeight;
      // The engine's own failures are not reported: whatever faces it
      // pasted stay in the mask.
      FaceMask_Process(fm, &img, &list, &plane);
    }
    FaceMask_Destroy(fm);
    MMemFree(mgr, angles);
    MMemFree(mgr, listRects);
  }
  MMemFree(mgr, orients);
  MMemFree(mgr, rects);
  MMemMgrDestroy(mgr);
  MMemFree(mem, arena);
  MMemFree(mem, nv.block);

  HdrImage_Free(&ctx->pFaceMask, mem);
  ctx->iFaceCount = count;
  if (count > 0)
    ctx->pFaceMask = mask;
  else
    HdrImage_Free(&mask, mem);
  return HDRF_OK;
}

}  // extern "C"
