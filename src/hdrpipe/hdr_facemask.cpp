/*
 * Finds faces on the small reference image in a worker thread and turns them into a soft subject
 * mask. HdrFaceMask_Start takes the resources, fills the job and launches the thread last;
 * RunThread publishes the faces through pointers into the context, signals the event and goes on
 * with the mask work; HdrFaceMask_Join waits and releases. The masks pass through faceMaskA,
 * faceMaskB and three work images whose meaning changes from step to step, so the order of steps
 * in RunThread matters.
 */
#include "hdrpipe/hdr_facemask.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "face/face_det.h"
#include "facemask/facemask.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_guided.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "platform/mmem.h"

namespace {

inline u8* Row(const ImageFrame* img, i32 y) { return img->pu8Plane[0] + static_cast<ptrdiff_t>(y) * img->iPitch[0]; }

// Copies only the visible width of each row, so the two images may differ in pitch; dst must be at
// least as large as src.
void CopyPlane0(ImageFrame* dst, const ImageFrame* src) {
  for (i32 y = 0; y < src->iHeight; ++y) memcpy(Row(dst, y), Row(src, y), static_cast<size_t>(src->iWidth));
}

// Both far edges are inclusive and nothing is clipped, so the box must already lie within the
// image. A box whose right is below its left fills nothing.
void FillBox(ImageFrame* m, const IntRect& b) {
  for (i32 y = b.top; y <= b.bottom; ++y)
    for (i32 x = b.left; x <= b.right; ++x) Row(m, y)[x] = 255;
}

// Wraps the NV21 planes without copying them, so the frame must outlive the returned view.
FaceMaskImage MaskImage(const ImageFrame* nv21) {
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

FaceMaskPlane MaskPlane(ImageFrame* m) {
  FaceMaskPlane p;
  p.pu8Data = m->pu8Plane[0];
  p.iPitch = m->iPitch[0];
  p.iWidth = m->iWidth;
  p.iHeight = m->iHeight;
  return p;
}

// The body region of the first face, written over the mask; values below 0
// are clamped to 0.
void BodyRegion(ImageFrame* m, const IntRect& f, i32 code) {
  const i32 ws = m->iWidth, hs = m->iHeight;
  const i32 L = f.left, T = f.top, Rt = f.right, B = f.bottom;
  // The weights below fall under 0 far from the face, hence the clamp. The result replaces the old
  // mask value even where that was higher.
  auto put = [&](i32 x, i32 y, i32 v) { Row(m, y)[x] = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  if (code == 1 || code == 4) {
    // The region is twice as wide as the face, half a face added on either side: L = 40 and Rt =
    // 60 give xa = 61 / 2 = 30 and xb = 141 / 2 = 70, with the centre cx at 50.
    i32 xa = (3 * L - Rt + 1) / 2, xb = (3 * Rt - L + 1) / 2;
    if (xa < 0) xa = 0;
    if (xb > ws) xb = ws;
    const i32 cx = (xa + xb) / 2;
    if (code == 1) {
      // The weight drops by 1 per row away from the face and by 2 per column away from the centre.
      // With cx = 50 and B = 80, pixel (50, 80) gets 255 and pixel (40, 90) gets 255 - 10 - 20 =
      // 225.
      for (i32 y = B < 0 ? 0 : B; y < hs; ++y)
        for (i32 x = xa; x < xb; ++x) put(x, y, 255 - (y - B) - 2 * abs(x - cx));
    } else {
      // For code 4 the region grows upwards from the top edge of the face instead of downwards
      // from the bottom edge.
      for (i32 y = 0; y < T && y < hs; ++y)
        for (i32 x = xa; x < xb; ++x) put(x, y, 255 - (T - y) - 2 * abs(x - cx));
    }
  } else if (code == 2 || code == 3) {
    // The same construction with the axes swapped: T = 20 and B = 40 give rows 10 to 49. Code 2
    // extends the region to the right of the face, code 3 to the left.
    i32 ya = (3 * T - B + 1) / 2, yb = (3 * B - T + 1) / 2;
    if (ya < 0) ya = 0;
    if (yb > hs) yb = hs;
    const i32 cy = (ya + yb) / 2;
    if (code == 2) {
      for (i32 y = ya; y < yb; ++y)
        for (i32 x = Rt < 0 ? 0 : Rt; x < ws; ++x) put(x, y, 255 - (x - Rt) - 2 * abs(y - cy));
    } else {
      for (i32 y = ya; y < yb; ++y)
        for (i32 x = 0; x < L && x < ws; ++x) put(x, y, 255 - (L - x) - 2 * abs(y - cy));
    }
  }
}

// The refined mask with a two-pixel border replicated from inside.
void ReplicateBorder2(ImageFrame* dst, const ImageFrame* src) {
  const i32 ws = src->iWidth, hs = src->iHeight;
  CopyPlane0(dst, src);
  // Five is the smallest size at which an inner pixel remains between two borders of two; below
  // that the source pixels would themselves be border pixels, so the plain copy is kept.
  if (ws < 5 || hs < 5) return;
  for (i32 y = 0; y < hs; ++y) {
    u8* r = Row(dst, y);
    r[0] = r[1] = r[2];
    r[ws - 2] = r[ws - 1] = r[ws - 3];
  }
  // The rows follow the columns, so rows 2 and hs - 3 already carry their replicated ends and the
  // corners come out right.
  memcpy(Row(dst, 0), Row(dst, 2), ws);
  memcpy(Row(dst, 1), Row(dst, 2), ws);
  memcpy(Row(dst, hs - 2), Row(dst, hs - 3), ws);
  memcpy(Row(dst, hs - 1), Row(dst, hs - 3), ws);
}

i64 RunThread(HdrFaceJob* j) {
  const MemHandle mem = j->mem;
  *j->faceCount = 0;
  *j->faceOrientation = 0;
  *j->faceBox = IntRect{0, 0, 0, 0};
  const ImageFrame* R = j->ref;
  const i32 ws = R->iWidth, hs = R->iHeight;
  // Both images are converted up front: the detector reads only the reference, the mask engine
  // later reads both.
  HdrImage_Yuv444ToNv21(j->ref, j->refNv21->pu8Plane[0], &j->refNv21->pu8Plane[1]);
  HdrImage_Yuv444ToNv21(j->dark, j->darkNv21->pu8Plane[0], &j->darkNv21->pu8Plane[1]);

  IntRect* boxes = static_cast<IntRect*>(MMemAlloc(mem, sizeof(IntRect) * HDR_FACE_MAX));
  i32* codes = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * HDR_FACE_MAX));
  i64* angles = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * HDR_FACE_MAX));
  // Frees the three arrays on every return below. They come from the private manager, which
  // HdrFaceMask_Join destroys only after the thread has ended.
  struct Release {
    MemHandle m;
    void* a;
    void* b;
    void* c;
    ~Release() {
      MMemFree(m, a);
      MMemFree(m, b);
      MMemFree(m, c);
    }
  } release{mem, boxes, codes, angles};
  if (!boxes || !codes || !angles) {
    // An exit before the faces are published still signals, since a waiter on the event would
    // otherwise not be woken by this thread.
    SyncEvent_Signal(j->event);
    return 4;
  }
  FaceDetHandle det = nullptr;
  i32 rc = FaceDet_Create(mem, &det, 2, 16, HDR_FACE_MAX);
  FaceInfo info{boxes, 0, codes};
  if (rc == 0) rc = FaceDet_Detect(mem, det, j->refNv21, &info, nullptr, nullptr);
  FaceDet_Destroy(mem, det);
  if (rc != 0) {
    SyncEvent_Signal(j->event);
    return rc;
  }
  // The count is limited to the array size before it is used as an index bound.
  i32 n = info.count < 0 ? 0 : (info.count > HDR_FACE_MAX ? HDR_FACE_MAX : info.count);
  // The caller's faces are a fallback for a detector that succeeded but found nothing; a detector
  // failure has already returned above.
  if (n == 0 && j->faces && j->faces->count > 0 && j->faces->rects && j->faces->orientations) {
    n = j->faces->count > HDR_FACE_MAX ? HDR_FACE_MAX : static_cast<i32>(j->faces->count);
    const i32 s = static_cast<i32>(j->shift);
    for (i32 i = 0; i < n; ++i) {
      const IntRect& f = j->faces->rects[i];
      // Full-resolution edges are brought to the small scale by the shift: with s = 3, an edge at
      // 1607 becomes 200.
      boxes[i] = IntRect{f.left >> s, f.top >> s, f.right >> s, f.bottom >> s};
      codes[i] = j->faces->orientations[i];
    }
  }
  for (i32 i = 0; i < n; ++i) {
    IntRect& b = boxes[i];
    if (codes[i] == 2 || codes[i] == 3) {
      // Boxes of quarter-turned faces shrink to about 80 percent of their height around the
      // middle: top 10 and bottom 50 give e = 20, so the new edges are 30 - 16 = 14 and 30 + 16 =
      // 46.
      const i32 e = (b.bottom - b.top) / 2, t = b.top;
      b.top = t + e - (8 * e) / 10;
      b.bottom = t + e + (8 * e) / 10;
    }
    // The far edges are limited to the last valid index because FillBox includes them. A box
    // wholly outside the image ends with a far edge below its near edge and so draws nothing.
    if (b.left < 0) b.left = 0;
    if (b.top < 0) b.top = 0;
    if (b.right > ws - 1) b.right = ws - 1;
    if (b.bottom > hs - 1) b.bottom = hs - 1;
  }
  *j->faceCount = n;
  if (n >= 1) {
    *j->faceOrientation = codes[0];
    *j->faceBox = boxes[0];
  }
  for (i32 i = 0; i < n; ++i) FillBox(j->faceMaskB, boxes[i]);
  // The count, orientation and first box are final from here on; nothing below writes them, so a
  // waiter can use them while the mask work continues.
  SyncEvent_Signal(j->event);
  if (n == 0) return 0;

  // The face list of the mask engine takes 64-bit codes, so the 32-bit ones are widened into a
  // separate array.
  for (i32 i = 0; i < n; ++i) angles[i] = codes[i];
  FaceMaskFaceList list{boxes, angles, nullptr, n};
  FaceMaskCtx* fm = nullptr;
  const i64 made = FaceMask_Create(mem, &fm);
  if (made != 0) return made;
  FaceMaskImage refImg = MaskImage(j->refNv21), darkImg = MaskImage(j->darkNv21);
  FaceMaskPlane pa = MaskPlane(j->faceMaskA), pd = MaskPlane(j->darkMask);
  FaceMask_Process(fm, &refImg, &list, &pa);
  FaceMask_Process(fm, &darkImg, &list, &pd);
  FaceMask_Destroy(fm);

  // Makes both masks binary before they are combined: 128 becomes 0 and 129 becomes 255.
  for (i32 y = 0; y < hs; ++y) {
    u8* a = Row(j->faceMaskA, y);
    u8* d = Row(j->darkMask, y);
    for (i32 x = 0; x < ws; ++x) {
      a[x] = a[x] > 128 ? 255 : 0;
      d[x] = d[x] > 128 ? 255 : 0;
    }
  }
  // Pixels that belong to the subject in both frames; the cut takes them as certain foreground.
  CopyPlane0(j->andMask, j->darkMask);
  HdrMask_And(j->andMask->pu8Plane[0], ws, hs, j->andMask->iPitch[0], j->faceMaskA->pu8Plane[0],
              j->faceMaskA->iPitch[0]);
  // The dark frame's mask grown by 16; whatever stays 0 here is certain background to the cut.
  CopyPlane0(j->refinedMask, j->darkMask);
  HdrMask_Dilate(j->refinedMask->pu8Plane[0], j->refinedMask->iPitch[0], ws, hs, 16);
  i64 status = 0;
  if (j->cut) {
    // The cut reads refinedMask and writes its result into the same image. A failure is remembered
    // in status, but the remaining steps still run on what refinedMask then holds.
    const i32 c = j->cut(mem, j->dark, j->andMask, j->refinedMask, j->refinedMask);
    if (c != 0) status = c;
  }
  // From here darkMask holds the refined mask, no longer the mask engine's result for the dark
  // frame.
  ReplicateBorder2(j->darkMask, j->refinedMask);
  // Two passes of the radius-16 mean.
  i32 b = HdrBoxBlur_U8(mem, j->faceMaskA->pu8Plane[0], ws, hs, j->faceMaskA->iPitch[0], 16, 2);
  if (b != 0 && status == 0) status = b;
  // HdrMask_And writes only 0 or 255, so the blur acts as a widening: a pixel with any non-zero
  // blurred value becomes 255, provided the refined dark mask is non-zero there too.
  HdrMask_And(j->faceMaskA->pu8Plane[0], ws, hs, j->faceMaskA->iPitch[0], j->darkMask->pu8Plane[0],
              j->darkMask->iPitch[0]);
  // Replaces the face boxes in faceMaskB with the subject mask. It must be taken now, before the
  // body region and the dark areas are added to faceMaskA.
  CopyPlane0(j->faceMaskB, j->faceMaskA);
  // Only the first face gets a body region. This runs before the luma step because it overwrites
  // pixels, whereas the luma step only raises them.
  BodyRegion(j->faceMaskA, boxes[0], codes[0]);
  for (i32 y = 0; y < hs; ++y) {
    const u8* v = j->ref->pu8Plane[0] + static_cast<ptrdiff_t>(y) * j->ref->iPitch[0];
    u8* a = Row(j->faceMaskA, y);
    for (i32 x = 0; x < ws; ++x) {
      // Dark reference pixels count as subject, fading out with luma: below 64 the mask is 255,
      // then 383 - 2 v takes over, giving 255 at 64, 183 at 100 and 1 at 191. Brighter pixels keep
      // their mask, and a higher mask value is never lowered.
      if (v[x] < 64) a[x] = 255;
      else if (v[x] <= 191 && 383 - 2 * v[x] > a[x]) a[x] = static_cast<u8>(383 - 2 * v[x]);
    }
  }
  // andMask is no longer needed as foreground and now serves as the filter's input, so that
  // faceMaskA can receive the output. The reference image guides the smoothing along its own
  // edges.
  CopyPlane0(j->andMask, j->faceMaskA);
  b = HdrGuidedFilter_Apply(mem, j->ref, j->andMask, 8, nullptr, j->faceMaskA, 1.0);
  if (b != 0 && status == 0) status = b;
  return status;
}

}  // namespace

extern "C" {

void HdrImage_Yuv444ToNv21(const ImageFrame* source, u8* dstLuma, u8** dstChroma) {
  if (!source || !dstLuma || !dstChroma || !*dstChroma) return;
  const i32 w = source->iWidth, h = source->iHeight, pitch = source->iPitch[0];
  memcpy(dstLuma, source->pu8Plane[0], static_cast<size_t>(h) * pitch);
  u8* c = *dstChroma;
  const i32 pu = source->iPitch[1], pv = source->iPitch[2];
  // The bound y + 1 < h keeps the two-row read inside the image; an odd last row, like an odd last
  // column below, yields no chroma.
  for (i32 y = 0; y + 1 < h; y += 2) {
    const u8* u0 = source->pu8Plane[1] + static_cast<ptrdiff_t>(y) * pu;
    const u8* v0 = source->pu8Plane[2] + static_cast<ptrdiff_t>(y) * pv;
    const u8* u1 = u0 + pu;
    const u8* v1 = v0 + pv;
    u8* d = c + static_cast<ptrdiff_t>(y / 2) * pitch;
    for (i32 x = 0; x + 1 < w; x += 2) {
      // The added 2 rounds to nearest: samples 10, 11, 12 and 13 sum to 46, and 48 >> 2 gives 12.
      d[x] = static_cast<u8>((v0[x] + v0[x + 1] + v1[x] + v1[x + 1] + 2) >> 2);
      d[x + 1] = static_cast<u8>((u0[x] + u0[x + 1] + u1[x] + u1[x + 1] + 2) >> 2);
    }
  }
}

void* HdrFaceMask_Thread(void* job) {
  HdrFaceJob* j = static_cast<HdrFaceJob*>(job);
  if (!j) return nullptr;
  // The outcome travels in the job, since the thread function itself returns null in every case.
  j->status = RunThread(j);
  return nullptr;
}

void HdrFaceMask_Join(MemHandle mem, HdrContext* ctx) {
  if (!ctx) return;
  // The wait comes first because the running thread still uses the event, the images and the
  // private memory released below. Each slot is cleared once released, so a second call finds
  // nothing to do, and a partly completed start can be undone here too.
  if (ctx->faceThread) {
    SyncThread_Wait(ctx->faceThread, -1);
    SyncThread_Close(ctx->faceThread);
    ctx->faceThread = 0;
  }
  if (ctx->faceThreadEvent) {
    SyncEvent_Destroy(0, ctx->faceThreadEvent);
    ctx->faceThreadEvent = nullptr;
  }
  if (HdrFaceJob* j = ctx->faceThreadRecord) {
    // The job and its images were taken from mem, not from the thread's private manager, and go
    // back there.
    HdrImage_Free(&j->darkNv21, mem);
    HdrImage_Free(&j->refNv21, mem);
    HdrImage_Free(&j->darkMask, mem);
    HdrImage_Free(&j->andMask, mem);
    HdrImage_Free(&j->refinedMask, mem);
    MMemFree(mem, j);
    ctx->faceThreadRecord = nullptr;
  }
  // The manager was created on top of the block, so it has to go before the block is freed.
  if (ctx->faceThreadMem) {
    MMemMgrDestroy(ctx->faceThreadMem);
    ctx->faceThreadMem = 0;
  }
  if (ctx->faceThreadBlock) {
    MMemFree(mem, ctx->faceThreadBlock);
    ctx->faceThreadBlock = nullptr;
  }
}

void HdrFaceMask_JoinStage(void* user, MemHandle mem, HdrContext* ctx) {
  (void)user;
  HdrFaceMask_Join(mem, ctx);
}

i32 HdrFaceMask_Start(MemHandle mem, HdrContext* ctx, HdrFaceCutFn cut) {
  if (!ctx) return HDR_ERR_ARG;
  ctx->faceInfo.count = 0;
  ctx->faceInfo.orientation = 0;
  ctx->faceInfo.box = IntRect{0, 0, 0, 0};
  const i32 R = ctx->brightIndex, K = ctx->darkIndex;
  const ImageFrame* sr = ctx->workImage[R];
  const ImageFrame* sk = ctx->workImage[K];
  if (!sr || !sk || !ctx->faceMaskA || !ctx->faceMaskB) return HDR_ERR_ARG;
  const i32 ws = sr->iWidth, hs = sr->iHeight;
  // The masks are cleared here, before the thread exists, because RunThread leaves them untouched
  // when it finds no face.
  for (ImageFrame* m : {ctx->faceMaskA, ctx->faceMaskB})
    for (i32 y = 0; y < hs; ++y) memset(Row(m, y), 0, static_cast<size_t>(ws));
  // The product is formed in 64 bits so that it cannot wrap at 32. With 300 rows at pitch 400 it
  // is 5160000 and the minimum applies; with 500 rows at pitch 512 it is 11008000 and is used
  // itself.
  const u64 wanted = 43ull * static_cast<u64>(hs) * static_cast<u64>(sr->iPitch[0]);
  const size_t blockBytes = wanted > HDR_FACE_BLOCK_MIN ? static_cast<size_t>(wanted) : HDR_FACE_BLOCK_MIN;
  i32 rc = HDR_OK;
  HdrFaceJob* j = nullptr;
  ctx->faceThreadBlock = MMemAlloc(mem, blockBytes);
  if (!ctx->faceThreadBlock) rc = HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    // The thread gets a manager of its own, so its allocations do not run through mem while the
    // caller goes on using that.
    ctx->faceThreadMem = MMemMgrCreate(ctx->faceThreadBlock, blockBytes);
    if (!ctx->faceThreadMem) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    ctx->faceThreadEvent = SyncEvent_Create();
    if (!ctx->faceThreadEvent) rc = HDR_ERR_THREAD;
  }
  if (rc == HDR_OK) {
    j = static_cast<HdrFaceJob*>(MMemAlloc(mem, sizeof(HdrFaceJob)));
    if (!j) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    // Zeroed and recorded in the context before the first image is created: if a creation fails,
    // HdrFaceMask_Join finds the job and sees null in the slots not reached.
    memset(j, 0, sizeof(*j));
    ctx->faceThreadRecord = j;
    if (HdrImage_Create(&j->darkNv21, ws, hs, HDR_FMT_NV21, mem) != HDRIMG_OK ||
        HdrImage_Create(&j->refNv21, ws, hs, HDR_FMT_NV21, mem) != HDRIMG_OK ||
        HdrImage_Create(&j->darkMask, ws, hs, HDR_FMT_GRAY8, mem) != HDRIMG_OK ||
        HdrImage_Create(&j->andMask, ws, hs, HDR_FMT_GRAY8, mem) != HDRIMG_OK ||
        HdrImage_Create(&j->refinedMask, ws, hs, HDR_FMT_GRAY8, mem) != HDRIMG_OK)
      rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    j->mem = ctx->faceThreadMem;
    j->event = ctx->faceThreadEvent;
    // The job borrows the context's face list, small images and masks without a lock, so they must
    // stay in place and the list must not be replaced until the join.
    j->faces = &ctx->faces;
    j->shift = static_cast<u32>(ctx->scaleShift > 0 ? ctx->scaleShift : 3);
    j->dark = sk;
    j->ref = sr;
    j->faceMaskA = ctx->faceMaskA;
    j->faceMaskB = ctx->faceMaskB;
    j->faceCount = &ctx->faceInfo.count;
    j->faceOrientation = &ctx->faceInfo.orientation;
    j->faceBox = &ctx->faceInfo.box;
    j->cut = cut;
    // Started last, since the thread may read any job field at once.
    ctx->faceThread = SyncThread_Create(HdrFaceMask_Thread, j);
    if (!ctx->faceThread) rc = HDR_ERR_THREAD;
  }
  // One cleanup path for every failure above: the join skips the wait when no thread was started
  // and releases what had been taken.
  if (rc != HDR_OK) HdrFaceMask_Join(mem, ctx);
  return rc;
}

}  // extern "C"
