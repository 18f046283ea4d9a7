// Face-free mask from the skin-likelihood table, and its temporal smoothing.
#include "common/yuv_color_score.h"
#include "facemask/facemask.h"
#include "facemask/fm_image.h"
#include "platform/mmem.h"

namespace {

bool Accepted(i64 f) {
  return f == FM_FMT_YUYV || f == FM_FMT_NV21 || f == FM_FMT_NV12 || f == FM_FMT_I420 || f == FM_FMT_NV16 ||
         f == FM_FMT_I422;
}

}  // namespace

// YuvColorScore takes V before U, so the two are swapped here on purpose.
u8 FmSkinTable_At(u32 y, u32 u, u32 v) { return YuvColorScore(y, v, u); }

// Both buffers receive the same result, weighted three to one towards the lower value: 200 and 100
// give (300 + 200) / 4 = 125. As prev keeps the blend, older frames fade out gradually. prev must
// have the pitch and size of cur.
void FmPlane_BlendLow(u8* prev, FaceMaskPlane* cur) {
  if (!prev || !cur || !cur->pu8Data) return;
  for (i64 y = 0; y < cur->iHeight; ++y) {
    u8* a = prev + y * cur->iPitch;
    u8* b = cur->pu8Data + y * cur->iPitch;
    for (i64 x = 0; x < cur->iWidth; ++x) {
      const u32 lo = a[x] < b[x] ? a[x] : b[x], hi = a[x] < b[x] ? b[x] : a[x];
      a[x] = b[x] = static_cast<u8>((3 * lo + hi) >> 2);
    }
  }
}

i64 FaceMask_SkinTableMask(FaceMaskCtx* ctx, const FaceMaskImage* src, FaceMaskPlane* mask) {
  if (!ctx || !src || !mask) return FM_ERR_NULL;
  if (!Accepted(src->lFormat)) return FM_ERR_FORMAT;
  if (!FaceMaskImage_PlanesReady(src) || src->iWidth < 1 || src->iHeight < 1) return FM_ERR_ARG;
  const MemHandle mem = ctx->hMem;
  const i64 W = src->iWidth, H = src->iHeight;
  // A caller's own buffer must shrink the source by the same whole factor both ways and have its
  // pitch rounded up to 4, for instance 92 for width 90.
  if (mask->pu8Data) {
    if (mask->iWidth < 1 || mask->iHeight < 1 || W / mask->iWidth != H / mask->iHeight ||
        mask->iPitch != ((mask->iWidth + 3) & ~3)) {
      return FM_ERR_MASK_FIT;
    }
  } else {
    // Finds the smallest divisor that leaves at most 262144 pixels: 1920 by 1080 gives f = 3 and a
    // mask of 640 by 360.
    i64 f = 1;
    while ((W * H) / (f * f) >= 262145) ++f;
    // The context owns this buffer and *mask only points to it, so a mask handed out by an earlier
    // call is no longer valid after this.
    FaceMaskPlane_Free(mem, ctx->pstOwnMask);
    const i64 st = FaceMaskPlane_Alloc(mem, ctx->pstOwnMask, W / f, H / f);
    if (st != FM_OK) return st;
    *mask = *ctx->pstOwnMask;
  }
  // The pair loop below does not reach padding or an odd last column; they stay 0.
  if (mask->pu8Data) MMemSet(mask->pu8Data, 0, static_cast<size_t>(mask->iPitch) * mask->iHeight);
  FaceMaskImage small{}, yuyv{};
  i64 st = FaceMaskImage_Alloc(mem, &small, src->lFormat, mask->iWidth, mask->iHeight);
  if (st == FM_OK) st = FaceMaskImage_Alloc(mem, &yuyv, FM_FMT_YUYV, mask->iWidth, mask->iHeight);
  // Shrinking comes first, so the conversion only handles the small image.
  if (st == FM_OK) st = FaceMaskImage_Resize(mem, src, &small);
  if (st == FM_OK) st = FaceMaskImage_Convert(&small, &yuyv);
  if (st == FM_OK) {
    for (i64 y = 0; y < mask->iHeight; ++y) {
      const u8* p = yuyv.pu8Plane[0] + y * yuyv.iPitch[0];
      u8* m = mask->pu8Data + y * mask->iPitch;
      for (i64 k = 0; k < mask->iWidth / 2; ++k) {
        m[2 * k] = FmSkinTable_At(p[4 * k], p[4 * k + 1], p[4 * k + 3]);
        m[2 * k + 1] = FmSkinTable_At(p[4 * k + 2], p[4 * k + 1], p[4 * k + 3]);
      }
    }
  }
  FaceMaskImage_Free(mem, &small);
  FaceMaskImage_Free(mem, &yuyv);
  return st;
}

// The first mask is only copied as history; later masks of the same layout are blended with it.
i64 FaceMask_SkinTableMaskSmoothed(FaceMaskCtx* ctx, const FaceMaskImage* src, FaceMaskPlane* mask) {
  if (!ctx || !src || !mask) return FM_ERR_NULL;
  if (!Accepted(src->lFormat)) return FM_ERR_FORMAT;
  i64 st = FaceMask_SkinTableMask(ctx, src, mask);
  if (st != FM_OK) return st;
  const MemHandle mem = ctx->hMem;
  if (!ctx->pstPrevMask) {
    ctx->pstPrevMask = static_cast<FaceMaskPlane*>(MMemAlloc(mem, sizeof(FaceMaskPlane)));
    if (!ctx->pstPrevMask) return FM_ERR_NO_MEMORY;
    *ctx->pstPrevMask = FaceMaskPlane{};
  }
  FaceMaskPlane* prev = ctx->pstPrevMask;
  if (prev->pu8Data) {
    if (prev->iWidth == mask->iWidth && prev->iHeight == mask->iHeight && prev->iPitch == mask->iPitch) {
      FmPlane_BlendLow(prev->pu8Data, mask);
    } else {
      // A mask of another layout drops the history and is returned unblended.
      FaceMaskPlane_Free(mem, prev);
    }
    return FM_OK;
  }
  if ((st = FaceMaskPlane_Alloc(mem, prev, mask->iWidth, mask->iHeight)) != FM_OK) return st;
  if (prev->pu8Data) MMemCpy(prev->pu8Data, mask->pu8Data, static_cast<size_t>(mask->iPitch) * mask->iHeight);
  return FM_OK;
}
