// Per-face workers of the tracking process: the colour-model worker (seeded
// by the face's previous combined mask and colour model, judged for
// plausibility) and the landmark-polygon worker.
#include <algorithm>
#include <cmath>

#include "facemask/facemask.h"
#include "facemask/fm_bitmap.h"
#include "facemask/fm_hist.h"
#include "facemask/fm_image.h"
#include "facemask/fm_mask.h"
#include "facemask/fm_subject.h"
#include "platform/mmem.h"

namespace {

// Clamps to a valid index 0..size - 1: with size 5, 7 gives 4 and -3 gives 0. A size of 0 or 1
// gives 0.
inline i64 ClampCoord(i64 v, i64 size) {
  if (v >= size) return size < 2 ? 0 : size - 1;
  return v < 1 ? 0 : v;
}

// Cuts toward zero (-2.7 gives -2) and saturates at the 32-bit limits, so callers can narrow the
// result to i32 without wrapping. NaN and infinities become 0, because casting them to an integer
// is undefined.
inline i64 Trunc(f64 v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<i64>(std::max(-2147483648.0, std::min(2147483647.0, v)));
}

}  // namespace

// Counts the colours of this frame under mask B into new histograms and blends in the slot's old
// ones. The context is touched only once both allocations and the count have succeeded, so an
// error return leaves the previous model in place.
i64 FaceMask_TrackUpdateModel(FaceMaskCtx* ctx, i64 k, const FaceMaskImage* work, const FmBitmap* B) {
  if (!ctx || !work || !B) return FM_ERR_NULL;
  if (k < 0 || k >= FACEMASK_TRACKS) return FM_ERR_TOO_MANY_FACES;
  const MemHandle mem = ctx->hMem;
  i64 n;
  if (work->lFormat == FM_FMT_BGR) {
    n = 16;
  } else if (work->lFormat == FM_FMT_YUV444 || work->lFormat == FM_FMT_YUYV) {
    n = 32;
  } else {
    return FM_ERR_FORMAT;
  }
  FmColourHist fg{{n, n, n}, 0, nullptr}, bg{{n, n, n}, 0, nullptr};
  i64 st = FmColourHist_Alloc(mem, &fg);
  if (st == FM_OK) st = FmColourHist_Alloc(mem, &bg);
  if (st == FM_OK) st = FmColourHist_Count(work, B, 255, 0, &fg, &bg);
  if (st != FM_OK) {
    FmColourHist_Free(mem, &fg);
    FmColourHist_Free(mem, &bg);
    return st;
  }
  u64* nf = reinterpret_cast<u64*>(fg.plBin);
  u64* nb = reinterpret_cast<u64*>(bg.plBin);
  i64 cf = fg.lPeak, cb = bg.lPeak;
  // Old counts fade to 7/8 per update: an old bin of 100 and a new count of 20 give 87 + 20 = 107.
  // A bin of 1 fades to 0, since 7 >> 3 is 0. The bins are added index by index, so the stored
  // histograms must have the same n as this frame's.
  if (ctx->pFgHist[k] && ctx->pBgHist[k]) {
    for (i64 i = 0; i < n * n * n; ++i) {
      nf[i] += (ctx->pFgHist[k][i] * 7) >> 3;
      nb[i] += (ctx->pBgHist[k][i] * 7) >> 3;
    }
    cf += (ctx->lFgCount[k] * 7) >> 3;
    cb += (ctx->lBgCount[k] * 7) >> 3;
  }
  // The old arrays may go only now, after the blend has read them. The context then owns the new
  // ones, which is why fg and bg are not freed on this path.
  if (ctx->pFgHist[k]) MMemFree(mem, ctx->pFgHist[k]);
  if (ctx->pBgHist[k]) MMemFree(mem, ctx->pBgHist[k]);
  ctx->pFgHist[k] = nf;
  ctx->pBgHist[k] = nb;
  ctx->lFgCount[k] = cf;
  ctx->lBgCount[k] = cb;
  return FM_OK;
}

namespace {

// Works in a scaled crop around the head: the landmarks are moved into crop pixels, the polygon
// mask is built there and then pasted into dst. It reads ctx, face and src without null checks, so
// the caller must have tested them. It takes no track slot and leaves the colour models alone.
i64 PolygonWorker(FaceMaskCtx* ctx, const FmFaceGeom* face, const FaceMaskImage* src, FmMask* dst) {
  if (!dst) return FM_ERR_NULL;
  if (face->lPointCount != 95 || !face->pPoints) return FM_ERR_ARG;
  const MemHandle mem = ctx->hMem;
  const i64 W = src->iWidth, H = src->iHeight, gw = dst->iWidth, gh = dst->iHeight;
  IntRect head;
  FaceMask_HeadRegion(&face->rcFace, face->lAngle, W, H, 20, &head);
  f32 scale = 0;
  FaceMask_WorkScale(&head, face->rcFace.right - face->rcFace.left, face->lAngle, &scale, 10,
                     static_cast<f32>(W) / static_cast<f32>(gw));
  // The map lambda below divides by scale, so a scale still at its initial 0 has to stop here.
  if (scale == 0.0f) return FM_ERR_ARG;
  FaceMaskImage work{}, tmp{};
  FmMask plane{};
  // Every exit from here on goes through this lambda, so the images and the plane start zeroed and
  // can be handed to it at any stage.
  auto done = [&](i64 st) {
    FaceMaskImage_Free(mem, &tmp);
    FaceMaskImage_Free(mem, &work);
    FmMask_Release(mem, &plane);
    return st;
  };
  i64 st;
  if (src->lFormat == FM_FMT_YUV444) {
    if ((st = FaceMaskImage_CropResize(mem, src, &head, &work, scale)) != FM_OK) return done(st);
  } else {
    // Other formats are cropped in their own format first, so only the small crop has to be
    // converted to YUV444.
    if ((st = FaceMaskImage_CropResize(mem, src, &head, &tmp, scale)) != FM_OK) return done(st);
    if ((st = FaceMaskImage_Alloc(mem, &work, FM_FMT_YUV444, tmp.iWidth, tmp.iHeight)) != FM_OK) return done(st);
    if ((st = FaceMaskImage_Convert(&tmp, &work)) != FM_OK) return done(st);
  }
  // Source pixel to crop pixel, with 0.5 added to round: c = 133, o = 100 and scale 2 give 16.5 +
  // 0.5 = 17.
  auto map = [&](i64 c, i64 o) { return static_cast<i32>(Trunc(static_cast<f64>(static_cast<f32>(c - o) / scale + 0.5f))); };
  // Indices into the 95 landmarks: every third one from 0 to 18, then 34 back down to 19 in steps
  // of 5. The order matters, as the points are passed on in this sequence as one outline.
  static const int kPick[11] = {0, 3, 6, 9, 12, 15, 18, 34, 29, 24, 19};
  i32 pts[22];
  for (int i = 0; i < 11; ++i) {
    pts[2 * i] = map(face->pPoints[2 * kPick[i]], head.left);
    pts[2 * i + 1] = map(face->pPoints[2 * kPick[i] + 1], head.top);
  }
  FmFaceGeom g{};
  g.rcFace = IntRect{map(face->rcFace.left, head.left), map(face->rcFace.top, head.top),
                     map(face->rcFace.right, head.left), map(face->rcFace.bottom, head.top)};
  g.lAngle = face->lAngle;
  g.lPointCount = 11;
  g.pPoints = pts;
  if ((st = FmMask_Create(mem, &plane, work.iWidth, work.iHeight)) != FM_OK) return done(st);
  FmMask_Fill(&plane, 0);
  FaceMaskPlane out{plane.pu8Data, plane.iPitch, plane.iWidth, plane.iHeight};
  if ((st = FmSubject_BuildPolygonMask(mem, &work, &g, &out)) != FM_OK) return done(st);
  // The head box in dst pixels: with W = 1280 and gw = 320, a left edge of 100 becomes 25.
  const IntRect gridHead{static_cast<i32>(gw * head.left / W), static_cast<i32>(gh * head.top / H),
                         static_cast<i32>(gw * head.right / W), static_cast<i32>(gh * head.bottom / H)};
  dst->rcBound = gridHead;
  // The view borrows the plane's pixels, so the paste must come before done releases the plane.
  const FmBitmap view = FmBitmap_FromPlane(&out);
  FaceMask_PasteTrack(&view, &gridHead, dst);
  ctx->lAnyValid = 1;
  return done(FM_OK);
}

}  // namespace

// Judges the mask by its pixels of exactly 255; softer values do not count. A 40 x 50 face box has
// A = 2000, so at least 400 such pixels are needed overall and 250 inside the box, and they may
// fill at most 95% of the bitmap. Pixels level with a box edge or diagonal to a corner add to N
// alone.
i64 FaceMask_TrackPlausible(const FmBitmap* B, const IntRect* face, i64 angle) {
  if (!B || !face || !B->pu8Data) return 0;
  const IntRect& f = *face;
  const i64 l = f.left, t = f.top, r = f.right, b = f.bottom;
  i64 N = 0, inside = 0, above = 0, below = 0, left = 0, right = 0;
  for (i64 y = 0; y < B->lHeight; ++y) {
    const u8* p = FmBitmap_Row(B, y);
    for (i64 x = 0; x < B->lWidth; ++x) {
      if (p[x] != 255) continue;
      ++N;
      const bool midX = l < x && x < r, midY = t < y && y < b;
      if (midX && midY) ++inside;
      if (midX && y < t) ++above;
      if (midX && y > b) ++below;
      if (x < l && midY) ++left;
      if (x > r && midY) ++right;
    }
  }
  // Subject pixels beside the box may not outnumber those inside it, except on the chin side,
  // where the body is expected. That side is left out of the sum: below for an upright face, right
  // around 90 degrees, above around 180, left around 270.
  const i64 A = (r - l) * (b - t);
  i64 beyond;
  if (angle < 46 || angle > 315) {
    beyond = above + left + right;
  } else if (angle <= 135) {
    beyond = above + left + below;
  } else if (angle <= 224) {
    beyond = left + right + below;
  } else {
    beyond = above + right + below;
  }
  // An empty result is never plausible (a box of no area would pass every
  // ratio with nothing in it).
  return N > 0 && N >= A / 5 && static_cast<f64>(N) <= 0.95 * static_cast<f64>(B->lWidth * B->lHeight) && inside >= A / 8 &&
                 beyond <= inside
             ? 1
             : 0;
}

// Moves a box by the offset and divides by scale, cutting instead of rounding: 133 with offset 100
// and scale 2 gives 16. Left and top are held to a valid pixel index, while right and bottom may
// reach the full size. The negated test also turns away a NaN scale.
i64 FaceMask_MapRect(const IntRect* in, IntRect* out, i64 width, i64 height, i64 offX, i64 offY, f32 scale) {
  if (!in || !out || !(scale > 0.0f)) return FM_ERR_NULL;
  auto m = [&](i64 c, i64 o) { return Trunc(static_cast<f64>(static_cast<f32>(c - o) / scale)); };
  out->left = static_cast<i32>(ClampCoord(m(in->left, offX), width));
  out->right = static_cast<i32>(std::clamp<i64>(m(in->right, offX), 0, width));
  out->top = static_cast<i32>(ClampCoord(m(in->top, offY), height));
  out->bottom = static_cast<i32>(std::clamp<i64>(m(in->bottom, offY), 0, height));
  return FM_OK;
}

// Nearest-neighbour paste that keeps the larger of the old and new value, so zeros in the bitmap
// never erase what dst already holds. dst must be at least one pixel wide and high, or the clamp
// limits would cross.
i64 FaceMask_PasteTrack(const FmBitmap* bmp, const IntRect* rect, FmMask* dst) {
  if (!bmp || !rect || !dst || !bmp->pu8Data || !dst->pu8Data) return FM_ERR_NULL;
  const i64 dw = dst->iWidth, dh = dst->iHeight;
  const i64 x0 = std::clamp<i64>(rect->left, 0, dw - 1), x1 = std::clamp<i64>(rect->right, 0, dw);
  const i64 y0 = std::clamp<i64>(rect->top, 0, dh - 1), y1 = std::clamp<i64>(rect->bottom, 0, dh);
  // A rectangle or bitmap of no width has no step: nothing to paste.
  if (bmp->lWidth < 1 || rect->right - rect->left <= 0) return FM_OK;
  const f32 ratio = static_cast<f32>(rect->right - rect->left) / static_cast<f32>(bmp->lWidth);
  // Source step in 1/256 pixel: a bitmap 100 wide pasted into 50 columns gives ratio 0.5 and step
  // 512, so column 3 reads (128 + 1536) >> 8 = 6. Rows use the same step, so the vertical scale
  // follows the width.
  const i64 step = Trunc(256.0f / ratio);
  for (i64 j = 0; j < y1 - y0; ++j) {
    const i64 sy = (128 + j * step) >> 8;
    if (sy >= bmp->lHeight) break;
    const u8* s = FmBitmap_Row(bmp, sy);
    u8* d = dst->pu8Data + (y0 + j) * dst->iPitch + x0;
    for (i64 i = 0; i < x1 - x0; ++i) {
      const i64 sx = (128 + i * step) >> 8;
      if (sx < bmp->lWidth && s[sx] > d[i]) d[i] = s[sx];
    }
  }
  return FM_OK;
}

// Runs one face through crop, mask, plausibility check, model update and paste. A slot with a
// usable history starts from its previous mask and colours; otherwise the mask is built from this
// frame alone.
i64 FaceMask_TrackFaceModel(FaceMaskCtx* ctx, const FmFaceGeom* face, i64 k, const FaceMaskImage* src, FmMask* dst) {
  if (!ctx || !face || !src || !dst || !dst->pu8Data) return FM_ERR_NULL;
  if (k < 0 || k >= FACEMASK_TRACKS) return FM_ERR_TOO_MANY_FACES;
  const MemHandle mem = ctx->hMem;
  const i64 a = face->lAngle;
  const IntRect& rect = face->rcFace;
  // On a head lying sideways the face's width runs along the box's height, so that side is
  // measured instead.
  const bool sideways = (a >= 46 && a <= 134) || (a >= 226 && a <= 314);
  const i64 s = sideways ? rect.bottom - rect.top : rect.right - rect.left;
  if (s < 1) return FM_ERR_EMPTY_REGION;
  const i64 W = src->iWidth, H = src->iHeight, gw = dst->iWidth, gh = dst->iHeight;
  const f32 gridScale = static_cast<f32>(W) / static_cast<f32>(gw);
  IntRect head;
  FaceMask_HeadRegion(&rect, a, W, H, 20, &head);
  f32 scale = 1;
  FaceMask_WorkScale(&head, s, a, &scale, 0, gridScale);
  FaceMaskImage work{};
  FmBitmap* B = nullptr;
  FmBitmap* P = nullptr;
  auto done = [&](i64 st) {
    FaceMaskImage_Free(mem, &work);
    FmBitmap_Release(mem, &B);
    FmBitmap_Release(mem, &P);
    return st;
  };
  i64 st = FaceMask_CropWork(mem, src, &head, &work, scale);
  if (st != FM_OK) return done(st);
  B = FmBitmap_Create(mem, work.iWidth, work.iHeight, 8, 1);
  if (!B) return done(FM_ERR_NO_MEMORY);
  IntRect gridRect, workRect;
  FaceMask_MapRect(&rect, &gridRect, gw, gh, 0, 0, gridScale);
  FaceMask_MapRect(&rect, &workRect, work.iWidth, work.iHeight, head.left, head.top, scale);
  FmFaceGeom g{workRect, a, 0, nullptr};
  const FmMask* prev = ctx->pstPrevUnion;
  // The seeded path reads all of these, so one missing piece sends the face to the unseeded
  // builder.
  const bool seeded = ctx->plTrackValid[k] && ctx->prcTrack[k] && prev && prev->pu8Data && prev->iWidth > 0 &&
                      ctx->pFgHist[k] && ctx->pBgHist[k];
  if (!seeded) {
    if ((st = FmSubject_BuildMask(mem, &work, &g, B, 1)) != FM_OK) return done(st);
  } else {
    const i64 pw = prev->iWidth, ph = prev->iHeight;
    IntRect ph_{};
    FaceMask_MapRect(&head, &ph_, pw, ph, 0, 0, static_cast<f32>(W) / static_cast<f32>(pw));
    const IntRect& tr = *ctx->prcTrack[k];
    // Dividing left + right by c halves the sum and converts it from dst to previous-mask pixels.
    // With gw = 320 and pw = 160, c is 4, so a box from 100 to 140 has its centre at 240 / 4 = 60.
    // Against an old centre of 51 the shift is 9, of which two thirds, 6, are applied.
    const f32 c = 2.0f * static_cast<f32>(gw) / static_cast<f32>(pw);
    const f32 ratio = static_cast<f32>(ph_.right - ph_.left) / static_cast<f32>(work.iWidth);
    const i64 cap = Trunc(ratio * 10.0f);
    i64 dx = (Trunc(static_cast<f32>(gridRect.left + gridRect.right) / c - static_cast<f32>((tr.left + tr.right) / 2)) * 2) / 3;
    i64 dy = (Trunc(static_cast<f32>(gridRect.top + gridRect.bottom) / c - static_cast<f32>((tr.top + tr.bottom) / 2)) * 2) / 3;
    dx = std::min(dx, cap);
    dy = std::min(dy, cap);
    P = FmBitmap_Create(mem, work.iWidth, work.iHeight, 8, 1);
    if (!P) return done(FM_ERR_NO_MEMORY);
    const i64 step = Trunc(ratio * 65536.0f);
    for (i64 y = 0; y < work.iHeight; ++y) {
      // Subtracting the shift moves the old mask along with the face: with dx = 6, a pixel that
      // maps to column 70 reads column 64. Clamping repeats the border pixels where the read would
      // leave the previous mask.
      const i64 sy = ClampCoord(ph_.top + ((y * step) >> 16) - dy, ph);
      for (i64 x = 0; x < work.iWidth; ++x) {
        const i64 sx = ClampCoord(ph_.left + ((x * step) >> 16) - dx, pw);
        FmBitmap_Row(P, y)[x] = prev->pu8Data[sy * prev->iPitch + sx] > 120 ? 255 : 0;
      }
    }
    // The model only borrows the slot's histograms. FaceMask_TrackUpdateModel frees them further
    // down, so it must not be used after that call.
    FmColorModel model{work.lFormat == FM_FMT_BGR ? 16 : 32, ctx->lFgCount[k], ctx->lBgCount[k], ctx->pFgHist[k],
                       ctx->pBgHist[k]};
    // Each result becomes the seed of the next round, up to three in all. Another round follows
    // while the total change d exceeds 30 per subject pixel: with n = 1000, 118 fully flipped
    // pixels give 30090 and continue, 117 give 29835 and stop.
    for (int round = 0; round < 3; ++round) {
      MMemSet(B->pu8Data, 0, static_cast<size_t>(B->lSize));
      if ((st = FmSubject_BuildModelMask(mem, &work, &g, P, &model, B)) != FM_OK) return done(st);
      i64 n = 0, d = 0;
      for (i64 y = 0; y < B->lHeight; ++y) {
        const u8* b = FmBitmap_Row(B, y);
        const u8* p = FmBitmap_Row(P, y);
        for (i64 x = 0; x < B->lWidth; ++x) {
          n += b[x] == 255;
          d += std::abs(static_cast<i32>(b[x]) - p[x]);
        }
      }
      MMemCpy(P->pu8Data, B->pu8Data, static_cast<size_t>(B->lSize));
      if (!(30 * n < d)) break;
    }
  }
  const bool valid = FaceMask_TrackPlausible(B, &workRect, a) != 0;
  ctx->plTrackValid[k] = valid;
  ctx->lAnyValid |= valid ? 1 : 0;
  // An implausible mask drops the slot's track, so it does not feed the colour model. The mask is
  // still pasted below; the verdict does not hold back this frame's output.
  if (!valid) {
    FaceMask_ReleaseTrack(ctx, k);
  } else {
    ctx->lTrackAge[k] = std::min<i64>(ctx->lTrackAge[k] + 1, 5);
    if ((st = FaceMask_TrackUpdateModel(ctx, k, &work, B)) != FM_OK) return done(st);
    ctx->plTrackValid[k] = 1;
  }
  IntRect gridHead;
  FaceMask_MapRect(&head, &gridHead, gw, gh, 0, 0, gridScale);
  FaceMask_PasteTrack(B, &gridHead, dst);
  return done(FM_OK);
}

// Slots first..last are inclusive, while the face list and masks are indexed from 0: with first =
// 2 and last = 4, slot 3 handles entry 1. An empty range returns FM_OK. The first negative status
// ends the loop, leaving the masks of earlier faces written.
i64 FaceMask_TrackFaces(MemHandle mem, FaceMaskCtx* ctx, const FaceMaskFaceList* list, const FaceMaskImage* src,
                        i64 first, i64 last, FmMask** masks) {
  (void)mem;
  if (!ctx || !list || !src || !masks || src->iWidth < 1 || src->iHeight < 1) return FM_ERR_ARG;
  if (first < 0 || last >= FACEMASK_TRACKS || last - first + 1 > list->lCount) return FM_ERR_ARG;
  for (i64 k = first; k <= last; ++k) {
    const i64 e = k - first;
    FmFaceGeom g{};
    g.rcFace = list->prcFace[e];
    g.lAngle = list->plAngle ? list->plAngle[e] : 0;
    // Without usable landmarks the count stays 0, which the polygon worker refuses with
    // FM_ERR_ARG; the colour-model worker does not read them.
    if (list->pstPoints && list->pstPoints[e].piXY && list->pstPoints[e].iCount > 0) {
      g.lPointCount = list->pstPoints[e].iCount;
      g.pPoints = list->pstPoints[e].piXY;
    }
    const i64 st = ctx->lPolygonMode ? PolygonWorker(ctx, &g, src, masks[e]) : FaceMask_TrackFaceModel(ctx, &g, k, src, masks[e]);
    if (st < 0) return st;
  }
  return FM_OK;
}
