// Face and subject-mask passes of the multi-frame front end.
#include <cstdlib>
#include <cstring>

#include "face/face_det.h"
#include "facemask/facemask.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_gfbands.h"
#include "hdrpipe/hdr_facemask.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "platform/mmem.h"

namespace {

// The detector and the mask engine run on a manager over one block of this
// size, so their many small allocations never reach the caller's handle.
constexpr size_t kFaceArenaBytes = 31457280;
// Size of the body pass's own arena. Frame-sized buffers there come from the caller's handle
// instead.
constexpr size_t kBodyArenaBytes = 10485760;
// Array room for detected faces, also passed to the detector; counts it reports are clamped to
// this before use.
constexpr i32 kDetectRoom = 5;

// An NV21 image laid out with the work frame's pitch (one block).
struct Nv21Work {
  // The planes of img point into block, so the image is released by freeing block alone.
  ImageFrame img;
  u8* block = nullptr;
};

// One block holds p * h luma bytes and p * (h / 2) interleaved chroma bytes. The pixels are left
// unset; HdrFront_WorkToNv21 has to fill them before use.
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


// Copies plane pointers, not pixels, so the NV21 buffer must outlive the returned image.
FaceMaskImage EngineImage(const ImageFrame* nv21) {
  FaceMaskImage img;
  memset(&img, 0, sizeof(img));
  img.lFormat = 48;  // two planes, V before U
  img.iWidth = nv21->iWidth;
  img.iHeight = nv21->iHeight;
  for (int i = 0; i < 2; ++i) {
    img.pu8Plane[i] = nv21->pu8Plane[i];
    img.iPitch[i] = nv21->iPitch[i];
  }
  return img;
}

inline u8 Sat(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The body below (or beside) the first face, by its orientation code,
// written over the mask with a falloff from the body's centre line.
void PaintBody(u8* m, i32 pitch, i32 w, i32 h, const IntRect& f, i32 code) {
  const i32 l = f.left, t = f.top, r = f.right, b = f.bottom;
  // Codes 1 and 4 put the body below and above the face, 2 and 3 to its right and left. For other
  // codes the mask stays as it is.
  if (code == 1 || code == 4) {
    // A band twice the face's width, centred on it: l = 100 and r = 200 give x0 = 50 and x1 = 250.
    // It is clipped to the image before the centre is taken.
    i32 x0 = (3 * l - r + 1) / 2, x1 = (3 * r - l + 1) / 2;
    if (x0 < 0) x0 = 0;
    if (x1 > w) x1 = w;
    const i32 cx = (x0 + x1) / 2;
    if (code == 1) {
      // Loses 1 per row away from the face and 2 per column off centre: 10 rows down and 20
      // columns aside gives 255 - 10 - 40 = 205. The value replaces what the mask held, even where
      // it falls to 0.
      for (i32 y = b < 0 ? 0 : b; y < h; ++y)
        for (i32 x = x0; x < x1; ++x) m[y * pitch + x] = Sat(255 - (y - b) - 2 * std::abs(x - cx));
    } else {
      for (i32 y = 0; y < t && y < h; ++y)
        for (i32 x = x0; x < x1; ++x) m[y * pitch + x] = Sat(255 - (t - y) - 2 * std::abs(x - cx));
    }
  } else if (code == 2 || code == 3) {
    // The same band turned by 90 degrees: twice the face's height, with the falloff running along
    // x.
    i32 y0 = (3 * t - b + 1) / 2, y1 = (3 * b - t + 1) / 2;
    if (y0 < 0) y0 = 0;
    if (y1 > h) y1 = h;
    const i32 cy = (y0 + y1) / 2;
    for (i32 y = y0; y < y1; ++y) {
      if (code == 2) {
        for (i32 x = r < 0 ? 0 : r; x < w; ++x) m[y * pitch + x] = Sat(255 - (x - r) - 2 * std::abs(y - cy));
      } else {
        for (i32 x = 0; x < l && x < w; ++x) m[y * pitch + x] = Sat(255 - (l - x) - 2 * std::abs(y - cy));
      }
    }
  }
}

// Plane 0 of a frame seen as a one-plane 8-bit image, so that it can guide
// the filtering of a 0x701 plane (the filter wants one format throughout).
ImageFrame GreyView(const ImageFrame* f) {
  // Shares the pixels of f, which must stay allocated while the view is in use.
  ImageFrame v;
  memset(&v, 0, sizeof(v));
  v.uPixFmt = 0x701;
  v.iWidth = f->iWidth;
  v.iHeight = f->iHeight;
  v.pu8Plane[0] = f->pu8Plane[0];
  v.iPitch[0] = f->iPitch[0];
  return v;
}

}  // namespace

extern "C" {

void HdrFront_WorkToNv21(const ImageFrame* work, u8* lumaOut, u8** chromaOut) {
  // The engine's own 4:4:4 -> NV21 reduction is exactly this conversion.
  HdrImage_Yuv444ToNv21(work, lumaOut, chromaOut);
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
  // The engine pastes faces into this plane, so the pixels it does not touch have to be 0 already.
  memset(mask->pu8Plane[0], 0, static_cast<size_t>(mask->iPitch[0]) * mask->iHeight);

  void* arena = MMemAlloc(mem, kFaceArenaBytes);
  // A failed arena also gives a zero handle, so the one check below covers both cases.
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
  // Either the detector or the caller's list supplies the faces. A detector that fails, or a list
  // that cannot be copied, counts as no faces and not as an error.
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
        // A list without orientation codes is accepted, with code 0 for each face.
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
        // The engine takes 64-bit angles, so the 32-bit codes are widened one by one.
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
  // Everything taken from the manager is released first, then the manager, and last the arena it
  // lives in.
  MMemMgrDestroy(mgr);
  MMemFree(mem, arena);
  MMemFree(mem, nv.block);

  // The previous mask is dropped in either case. With no faces the blank mask is freed rather than
  // handed over, and iFaceCount is 0.
  HdrImage_Free(&ctx->pFaceMask, mem);
  ctx->iFaceCount = count;
  if (count > 0)
    ctx->pFaceMask = mask;
  else
    HdrImage_Free(&mask, mem);
  return HDRF_OK;
}

// Runs the mask engine on the reference and the dark image with one face list, keeps only what
// both marked, paints the body of the first face and then raises the mask in dark areas. The mask
// must arrive zeroed, because only the second plane is cleared here.
i32 HdrFront_BuildBodyMask(HdrFrontContext* ctx, MemHandle mem, const ImageFrame* refInput,
                           const ImageFrame* nv21Ref, const ImageFrame* nv21Dark, ImageFrame* mask,
                           i32* faceCount) {
  (void)refInput;
  if (!ctx || !nv21Ref || !nv21Dark || !mask || !faceCount) return HDRF_ERR_ARG;
  *faceCount = 0;
  const i32 w = mask->iWidth, h = mask->iHeight, pitch = mask->iPitch[0];
  u8* m = mask->pu8Plane[0];
  void* arena = MMemAlloc(mem, kBodyArenaBytes);
  MemHandle mgr = arena ? MMemMgrCreate(arena, kBodyArenaBytes) : 0;
  if (!mgr) {
    MMemFree(mem, arena);
    return HDRF_ERR_NOMEM;
  }
  i32 rc = HDRF_OK;
  const FaceInfo* given = ctx->pFaceInfo;
  // An empty list is taken at its word and skips the detector. A missing list, or one lacking
  // rectangles or orientations, falls through to detection even when iDetectFaces is 0.
  const bool useList = ctx->iDetectFaces == 0 && given &&
                       (given->count == 0 || (given->count >= 1 && given->rects && given->orients));
  i32 count = 0;
  IntRect* rects = nullptr;
  i32* orients = nullptr;
  if (useList) {
    count = given->count;
    if (count > 0) {
      rects = static_cast<IntRect*>(MMemAlloc(mgr, sizeof(IntRect) * count));
      orients = static_cast<i32*>(MMemAlloc(mgr, sizeof(i32) * count));
      if (rects && orients) {
        memcpy(rects, given->rects, sizeof(IntRect) * count);
        memcpy(orients, given->orients, sizeof(i32) * count);
      } else {
        count = 0;
      }
    }
  } else {
    rects = static_cast<IntRect*>(MMemAlloc(mgr, sizeof(IntRect) * kDetectRoom));
    orients = static_cast<i32*>(MMemAlloc(mgr, sizeof(i32) * kDetectRoom));
    FaceDetHandle det = nullptr;
    if (rects && orients && FaceDet_Create(mgr, &det, 2, 16, kDetectRoom) == 0 && det) {
      FaceInfo found;
      found.rects = rects;
      found.orients = orients;
      found.count = 0;
      if (FaceDet_Detect(mgr, det, nv21Ref, &found, nullptr, nullptr) == 0)
        count = found.count < 0 ? 0 : (found.count > kDetectRoom ? kDetectRoom : found.count);
    }
    FaceDet_Destroy(mgr, det);
  }
  if (count > 0) {
    const size_t comboBytes = static_cast<size_t>(3) * pitch * h;
    // Taken from mem because it grows with the frame: a pitch of 4000 and 3000 rows make 36000000
    // bytes, more than the whole arena.
    u8* combo = static_cast<u8*>(MMemAlloc(mem, comboBytes));
    i64* angles = static_cast<i64*>(MMemAlloc(mgr, sizeof(i64) * count));
    FaceMaskCtx* fm = nullptr;
    if (!combo || !angles) {
      rc = HDRF_ERR_NOMEM;
    } else {
      memset(combo, 0, comboBytes);
      for (i32 i = 0; i < count; ++i) angles[i] = orients[i];
      FaceMaskFaceList list;
      list.prcFace = rects;
      list.plAngle = angles;
      list.pstPoints = nullptr;
      list.lCount = count;
      FaceMaskPlane mp = {m, pitch, w, h};
      // Uses the mask's own pitch, so one index addresses the same pixel in both planes.
      FaceMaskPlane cp = {combo, pitch, w, h};
      if (FaceMask_Create(mgr, &fm) == 0 && fm) {
        const FaceMaskImage ri = EngineImage(nv21Ref), di = EngineImage(nv21Dark);
        FaceMask_Process(fm, &ri, &list, &mp);
        FaceMask_Process(fm, &di, &list, &cp);
      }
      FaceMask_Destroy(fm);
      // Only the reference mask is blurred. The dark one stays sharp and so limits how far the
      // blur can spread in the combination below.
      if (HdrBoxBlur_U8(mem, m, w, h, pitch, 16, 2) != 0) rc = HDRF_ERR_NOMEM;
    }
    if (rc == HDRF_OK) {
      for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
          u8& v = m[y * pitch + x];
          const i32 c = combo[y * pitch + x];
          // Zero in either mask gives 0, otherwise the saturated sum: 200 with 0 gives 0, 200 with
          // 100 gives 255.
          v = (c == 0 || v == 0) ? 0 : Sat(v + c);
        }
      // Painted after the combination, which would otherwise clear the body wherever the engine
      // marked no face.
      PaintBody(m, pitch, w, h, rects[0], orients[0]);
      const u8* Y = nv21Ref->pu8Plane[0];
      const i32 py = nv21Ref->iPitch[0];
      for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
          const i32 l = Y[y * py + x];
          u8& v = m[y * pitch + x];
          // Sets a lower bound on the mask from the reference luma: 255 up to luma 63, then 383 -
          // 2 * l, so 64 still gives 255, 100 gives 183 and 191 gives 1. Brighter pixels, and mask
          // values already higher, are kept.
          if (l <= 63) v = 255;
          else if (l <= 191 && 383 - 2 * l > v) v = static_cast<u8>(383 - 2 * l);
        }
      *faceCount = count;
    }
    MMemFree(mgr, angles);
    // combo came from mem and angles from the manager; each must go back to the handle it was
    // taken from.
    MMemFree(mem, combo);
  }
  MMemFree(mgr, orients);
  MMemFree(mgr, rects);
  MMemMgrDestroy(mgr);
  MMemFree(mem, arena);
  return rc;
}

i32 HdrFront_BuildBodyMaskStage(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return HDRF_ERR_ARG;
  // With a deferred status pending the stage does nothing and reports success, leaving the mask
  // and face count untouched.
  if (ctx->lDeferredStatus != 0) return HDRF_OK;
  const ImageFrame* ref = ctx->apWorkFrame[ctx->iRefIdx];
  const ImageFrame* dark = ctx->apWorkFrame[ctx->iDarkIdx];
  if (!ctx->apWorkFrame[0] || !ref || !dark) return HDRF_ERR_ARG;
  ImageFrame* mask = nullptr;
  if (HdrImage_Create(&mask, ctx->apWorkFrame[0]->iWidth, ctx->apWorkFrame[0]->iHeight, 0x701, mem) != 0 || !mask)
    return HDRF_ERR_NOMEM;
  memset(mask->pu8Plane[0], 0, static_cast<size_t>(mask->iPitch[0]) * mask->iHeight);
  Nv21Work a, b;
  if (!MakeNv21(mem, ref, &a)) {
    HdrImage_Free(&mask, mem);
    return HDRF_ERR_NOMEM;
  }
  if (!MakeNv21(mem, dark, &b)) {
    MMemFree(mem, a.block);
    HdrImage_Free(&mask, mem);
    return HDRF_ERR_NOMEM;
  }
  u8* ca = a.img.pu8Plane[1];
  u8* cb = b.img.pu8Plane[1];
  HdrFront_WorkToNv21(ref, a.img.pu8Plane[0], &ca);
  HdrFront_WorkToNv21(dark, b.img.pu8Plane[0], &cb);
  // Points into b.block, which is why that block is freed only after the guided filter has run.
  const ImageFrame darkGrey = GreyView(&b.img);
  i32 count = 0;
  i32 rc = HdrFront_BuildBodyMask(ctx, mem, ctx->pSrcFrames ? &ctx->pSrcFrames[ctx->iRefIdx] : nullptr, &a.img,
                                  &b.img, mask, &count);
  // Filters the mask in place with the dark image as guide. Only running out of memory fails the
  // stage; other return codes are ignored.
  if (rc == HDRF_OK && count > 0 &&
      HdrGuidedFilter_ApplyBands(mem, &darkGrey, mask, 8, nullptr, mask, 1.0) == HDRF_ERR_NOMEM)
    rc = HDRF_ERR_NOMEM;
  MMemFree(mem, b.block);
  MMemFree(mem, a.block);
  // The context has not been changed up to here, so on failure it keeps its earlier mask and
  // count.
  if (rc != HDRF_OK) {
    HdrImage_Free(&mask, mem);
    return rc;
  }
  HdrImage_Free(&ctx->pFaceMask, mem);
  ctx->iFaceCount = count;
  if (count > 0)
    ctx->pFaceMask = mask;
  else
    HdrImage_Free(&mask, mem);
  return HDRF_OK;
}

}  // extern "C"
