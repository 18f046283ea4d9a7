/*
 * Fuses the chroma of a dark and a reference frame on a worker thread, writing the chroma planes
 * of the tone image and of two difference images. HdrChroma_Start builds a job that borrows the
 * context's frames, gives it a private memory manager and launches the thread. The thread derives
 * weights and a region mask, rescales the dark chroma by the luma change, blends U and then V, and
 * finally limits the deviation from the reference. HdrChroma_Join must follow before the borrowed
 * frames are released or the tone chroma is read, and it also cleans up a start that failed
 * halfway.
 */
#include "hdrpipe/hdr_chroma.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "platform/mmem.h"

namespace {

inline u8* Row(const ImageFrame* img, int plane, i32 y) {
  return img->pu8Plane[plane] + static_cast<ptrdiff_t>(y) * img->iPitch[plane];
}
inline u8 Sat(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The returned frame borrows the plane's memory, so it must not be freed and is valid only as long
// as img. It takes the full image size, so the plane has to be as large as the luma.
ImageFrame View(const ImageFrame* img, int plane) {
  ImageFrame v;
  memset(&v, 0, sizeof(v));
  v.uPixFmt = HDR_FMT_GRAY8;
  v.iWidth = img->iWidth;
  v.iHeight = img->iHeight;
  v.pu8Plane[0] = img->pu8Plane[plane];
  v.iPitch[0] = img->iPitch[plane];
  return v;
}

// Dark chroma u (centred) rescaled by a / m, truncating toward zero with the
// rounding term on the side of u's sign.
inline i32 Rescale(i32 u, i32 a, i32 m) { return u >= 0 ? (2 * a * u + m) / (2 * m) : (2 * a * u - m) / (2 * m); }

// Builds AU and AV from the dark frame's chroma and the luma already in tone. With m = 40 and f =
// 90, t stays 90, k is 58, s is 63 and a is 51, so a centred u of 20 becomes 26.
void AdjustDarkChroma(HdrChromaJob* j) {
  const i32 ws = j->dark->iWidth, hs = j->dark->iHeight;
  for (i32 y = 0; y < hs; ++y) {
    const u8* M = Row(j->dark, 0, y);
    const u8* Fy = Row(j->tone, 0, y);
    const u8* su = Row(j->dark, 1, y);
    const u8* sv = Row(j->dark, 2, y);
    u8* au = Row(j->AU, 0, y);
    u8* av = Row(j->AV, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      au[x] = su[x];
      av[x] = sv[x];
      const i32 m = M[x], f = Fy[x];
      // Rescale divides by m. The chroma was copied just before, so black pixels keep their
      // original values.
      if (m == 0) continue;
      // Caps the target at 2.5 times the dark luma, which bounds the chroma gain in very dark
      // pixels.
      i32 t = 2 * f <= 5 * m ? f : (5 * m) >> 1;
      i32 s;
      // Raises a target below a quarter of m to that quarter. For m = 200 and f = 10, t becomes 50
      // and s is 167.
      if (64 * t < 16 * m) {
        t = (16 * m) >> 6;
        s = (t * (m + 64 - t) + 32) >> 6;
      } else if (m <= t) {
        if (t <= 31) {
          s = m;
        } else {
          // The weight of t grows from 0 at t = 32 to full at t = 160, so s moves smoothly from m
          // to t.
          const i32 k = t - 32 < 128 ? t - 32 : 128;
          s = (m * (128 - k) + t * k + 64) >> 7;
        }
      } else if (t < 64) {
        // At t = 64 this formula yields m, so it meets the next branch without a step.
        s = (t * (m + 64 - t) + 32) >> 6;
      } else {
        s = m;
      }
      const i32 a = (m + s) >> 1;
      const i32 u = au[x] - 128, v = av[x] - 128;
      i32 u2 = Rescale(u, a, m), v2 = Rescale(v, a, m);
      // Fades the gain in for nearly neutral pixels, so that small chroma offsets are not fully
      // amplified. With m = 100 and a = 175, u = 4 would become 7 and is held to 6; u = 0 stays 0.
      if (abs(u) < 8 && abs(v) < 8 && m < a) {
        u2 = (u * (8 - abs(u)) + u2 * abs(u) + 4) >> 3;
        v2 = (v * (8 - abs(v)) + v2 * abs(v) + 4) >> 3;
      }
      au[x] = Sat(u2 + 128);
      av[x] = Sat(v2 + 128);
    }
  }
}

// Returns the shrunken difference multiplied by g; Run adds the untouched share and divides by
// 256. For d = 10 and g = 128 that is (768 + 1280 + 128) >> 8 = 8.
inline i32 DeadZone(i32 d, i32 g) { return d >= 5 ? g * (d - 4) : (d <= -4 ? g * (d + 4) : 0); }

// Runs the pyramid blend into the tone plane and the per-pixel blend into P, then mixes them with
// Q, where 255 keeps the pyramid result. Both blends write to O, so the first must be narrowed to
// 8 bits before the second runs.
i32 BlendPlane(HdrChromaJob* j, ImageFrame* A, ImageFrame* refView, int tonePlane) {
  const i32 ws = A->iWidth, hs = A->iHeight;
  u8* bPlane[1] = {refView->pu8Plane[0]};
  i32 bPitch[1] = {refView->iPitch[0]};
  u8* wa[1] = {j->WA->pu8Plane[0]};
  i32 waP[1] = {j->WA->iPitch[0]};
  u8* wb[1] = {j->WB->pu8Plane[0]};
  i32 wbP[1] = {j->WB->iPitch[0]};
  i16* out[1] = {reinterpret_cast<i16*>(j->O->pu8Plane[0])};
  i32 outP[1] = {j->O->iPitch[0]};
  i32 rc = j->stages.blendTwo(j->mem, A, bPlane, bPitch, wa, waP, wb, wbP, out, outP, 0);
  if (rc != 0) return rc;
  j->stages.toU8(out[0], ws, hs, j->O->iPitch[0] / 2, j->tone->pu8Plane[tonePlane], j->tone->iPitch[tonePlane]);
  rc = j->stages.blendTwo(j->mem, A, bPlane, bPitch, wa, waP, wb, wbP, out, outP, 1);
  if (rc != 0) return rc;
  j->stages.toU8(out[0], ws, hs, j->O->iPitch[0] / 2, j->P->pu8Plane[0], j->P->iPitch[0]);
  // The alpha blend takes one pitch: the tone plane's, which every ws-wide
  // 8-bit image of the process shares.
  HdrPlane_AlphaBlend(j->tone->pu8Plane[tonePlane], j->P->pu8Plane[0], j->tone->pu8Plane[tonePlane],
                      j->Q->pu8Plane[0], ws, hs, j->tone->iPitch[tonePlane]);
  return 0;
}

i32 Run(HdrChromaJob* j) {
  if (!j->stages.blendTwo || !j->stages.toU8) return HDR_ERR_ARG;
  const i32 ws = j->ref->iWidth, hs = j->ref->iHeight;
  for (i32 y = 0; y < hs; ++y) {
    const u8* dp = Row(j->darkPreferMask, 0, y);
    const u8* bp = Row(j->brightPreferMask, 0, y);
    const u8* r = Row(j->ref, 0, y);
    const u8* fw = Row(j->fusionWeightR, 0, y);
    u8* q = Row(j->Q, 0, y);
    u8* wa = Row(j->WA, 0, y);
    u8* wb = Row(j->WB, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      // The bright mask overrides the dark one. Inside either mask the weights come from the
      // fusion weight, elsewhere from the reference luma, and in each branch wa + wb is 255. A
      // luma of 128 gives 64 and 191; 191 and 192 give wa 127 and 128, so the ramp has no jump.
      q[x] = bp[x] ? 255 : dp[x];
      if (q[x]) {
        wb[x] = fw[x];
        wa[x] = static_cast<u8>(255 - fw[x]);
      } else if (r[x] < 64) {
        wa[x] = 0;
        wb[x] = 255;
      } else if (r[x] <= 191) {
        wa[x] = static_cast<u8>(r[x] - 64);
        wb[x] = static_cast<u8>(255 - (r[x] - 64));
      } else {
        wa[x] = static_cast<u8>(2 * r[x] - 256);
        wb[x] = static_cast<u8>(511 - 2 * r[x]);
      }
    }
  }
  // Widening and blurring come after the weight loop, which tests the unwidened mask.
  HdrMask_Dilate(j->Q->pu8Plane[0], j->Q->iPitch[0], ws, hs, 16);
  i32 rc = HdrBoxBlur_U8(j->mem, j->Q->pu8Plane[0], ws, hs, j->Q->iPitch[0], 16, 1);
  if (rc != 0) return rc;
  AdjustDarkChroma(j);
  if ((rc = BlendPlane(j, j->AU, &j->refU, 1)) != 0) return rc;
  if ((rc = BlendPlane(j, j->AV, &j->refV, 2)) != 0) return rc;

  ImageFrame* G = nullptr;
  if (HdrImage_Create(&G, ws, hs, HDR_FMT_GRAY8, j->mem) != HDRIMG_OK) return HDR_ERR_NOMEM;
  // The blur works in place, so it gets a copy and the shared fusion weight stays intact.
  for (i32 y = 0; y < hs; ++y) memcpy(Row(G, 0, y), Row(j->fusionWeightR, 0, y), static_cast<size_t>(ws));
  rc = HdrBoxBlur_U8(j->mem, G->pu8Plane[0], ws, hs, G->iPitch[0], 8, 1);
  if (rc != 0) {
    HdrImage_Free(&G, j->mem);
    return rc;
  }
  for (i32 y = 0; y < hs; ++y) {
    const u8* g = Row(G, 0, y);
    const u8* ru = Row(j->ref, 1, y);
    const u8* rv = Row(j->ref, 2, y);
    const u8* ku = Row(j->dark, 1, y);
    const u8* kv = Row(j->dark, 2, y);
    u8* fu = Row(j->tone, 1, y);
    u8* fv = Row(j->tone, 2, y);
    u8* dru = Row(j->diffR, 1, y);
    u8* drv = Row(j->diffR, 2, y);
    u8* dku = Row(j->diffK, 1, y);
    u8* dkv = Row(j->diffK, 2, y);
    for (i32 x = 0; x < ws; ++x) {
      // Where g is 0 the blended chroma is kept as it is. Elsewhere tone is rewritten first,
      // because the dark difference below must be taken from its final value. Differences are
      // stored around 128 and saturate at 0 and 255.
      i32 du = fu[x] - ru[x], dv = fv[x] - rv[x];
      if (g[x]) {
        du = (DeadZone(du, g[x]) + du * (256 - g[x]) + 128) >> 8;
        dv = (DeadZone(dv, g[x]) + dv * (256 - g[x]) + 128) >> 8;
        fu[x] = Sat(ru[x] + du);
        fv[x] = Sat(rv[x] + dv);
      }
      dru[x] = Sat(du + 128);
      drv[x] = Sat(dv + 128);
      dku[x] = Sat(fu[x] - ku[x] + 128);
      dkv[x] = Sat(fv[x] - kv[x] + 128);
    }
  }
  HdrImage_Free(&G, j->mem);
  return 0;
}

}  // namespace

extern "C" {

void HdrPlane_AlphaBlend(const u8* a, const u8* b, u8* out, const u8* weight, i32 width, i32 height, i32 pitch) {
  for (i32 y = 0; y < height; ++y) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 w = weight[o + x];
      // Doubling the sum and adding 255 rounds to nearest: a = 200, b = 100 and w = 64 give 64055
      // / 510 = 125.
      const i32 v = ((a[o + x] * w + b[o + x] * (255 - w)) * 2 + 255) / 510;
      out[o + x] = static_cast<u8>(v > 255 ? 255 : v);
    }
  }
}

void* HdrChroma_Thread(void* job) {
  HdrChromaJob* j = static_cast<HdrChromaJob*>(job);
  if (j) j->status = Run(j);
  return nullptr;
}

// Each step checks and clears its own field, so this also works on a partly built context and on a
// second call. The status is read after the wait and before the job is freed, and the manager is
// destroyed before the block it lives in.
i32 HdrChroma_Join(MemHandle mem, HdrContext* ctx) {
  if (!ctx) return HDR_ERR_ARG;
  i32 status = 0;
  if (ctx->chromaThread) {
    SyncThread_Wait(ctx->chromaThread, -1);
    SyncThread_Close(ctx->chromaThread);
    ctx->chromaThread = 0;
    if (ctx->chromaJob) status = ctx->chromaJob->status;
  }
  if (HdrChromaJob* j = ctx->chromaJob) {
    for (ImageFrame** s : {&j->WA, &j->WB, &j->Q, &j->AU, &j->AV, &j->P, &j->O}) HdrImage_Free(s, mem);
    MMemFree(mem, j);
    ctx->chromaJob = nullptr;
  }
  if (ctx->chromaThreadMem) {
    MMemMgrDestroy(ctx->chromaThreadMem);
    ctx->chromaThreadMem = 0;
  }
  if (ctx->chromaThreadBlock) {
    MMemFree(mem, ctx->chromaThreadBlock);
    ctx->chromaThreadBlock = nullptr;
  }
  return status;
}

i32 HdrChroma_Start(MemHandle mem, HdrContext* ctx, const HdrChromaStages* stages) {
  if (!ctx || !stages) return HDR_ERR_ARG;
  const i32 R = ctx->brightIndex, K = ctx->darkIndex;
  const ImageFrame* sr = ctx->workImage[R];
  const ImageFrame* sk = ctx->workImage[K];
  if (!sr || !sk || !ctx->toneOutput || !ctx->diffImage[0] || !ctx->diffImage[1] || !ctx->fusionWeight[R] ||
      !ctx->darkPreferMask || !ctx->brightPreferMask)
    return HDR_ERR_ARG;
  const i32 ws = sr->iWidth, hs = sr->iHeight;
  const size_t blockBytes = static_cast<size_t>(ws) * hs * 28;
  i32 rc = HDR_OK;
  HdrChromaJob* j = nullptr;
  // The context's thread fields are overwritten from here on, so an earlier run must have been
  // joined first.
  ctx->chromaThreadBlock = MMemAlloc(mem, blockBytes);
  if (!ctx->chromaThreadBlock) rc = HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    ctx->chromaThreadMem = MMemMgrCreate(ctx->chromaThreadBlock, blockBytes);
    if (!ctx->chromaThreadMem) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    j = static_cast<HdrChromaJob*>(MMemAlloc(mem, sizeof(HdrChromaJob)));
    if (!j) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    // Zeroing before the job is published gives Join null pointers for images that were not
    // created.
    memset(j, 0, sizeof(*j));
    ctx->chromaJob = j;
    for (ImageFrame** s : {&j->WA, &j->WB, &j->Q, &j->AU, &j->AV, &j->P})
      if (rc == HDR_OK && HdrImage_Create(s, ws, hs, HDR_FMT_GRAY8, mem) != HDRIMG_OK) rc = HDR_ERR_NOMEM;
    if (rc == HDR_OK && HdrImage_Create(&j->O, ws, hs, HDR_FMT_GRAY16, mem) != HDRIMG_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    // The thread allocates from its own manager, so it does not share mem with the caller while
    // both run.
    j->mem = ctx->chromaThreadMem;
    j->fusionWeightR = ctx->fusionWeight[R];
    j->darkPreferMask = ctx->darkPreferMask;
    j->brightPreferMask = ctx->brightPreferMask;
    j->darkU = View(sk, 1);
    j->darkV = View(sk, 2);
    j->refU = View(sr, 1);
    j->refV = View(sr, 2);
    j->dark = sk;
    j->ref = sr;
    j->tone = ctx->toneOutput;
    j->diffK = ctx->diffImage[K];
    j->diffR = ctx->diffImage[R];
    j->stages = *stages;
    // Launched last, since the thread may read the job at once.
    ctx->chromaThread = SyncThread_Create(HdrChroma_Thread, j);
    if (!ctx->chromaThread) rc = HDR_ERR_THREAD;
  }
  if (rc != HDR_OK) HdrChroma_Join(mem, ctx);
  return rc;
}

}  // extern "C"
