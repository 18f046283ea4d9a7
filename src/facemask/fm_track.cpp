// The tracking process: faces matched to the tracks of the previous frame,
// per-face masks in a 360-wide grid, kept masks and temporal blending.
#include <algorithm>
#include <cmath>

#include "facemask/facemask.h"
#include "facemask/fm_bitmap.h"
#include "facemask/fm_image.h"
#include "facemask/fm_mask.h"
#include "facemask/fm_math.h"
#include "platform/mmem.h"

namespace {

// Turns a face list and a source image into one output mask, with state carried between calls in
// FaceMaskCtx. FaceMask_ProcessTracked scales the faces to the grid, moves earlier track data to
// the slots of the faces that continue them, and has FaceMask_TrackFaces work on one mask per
// face. Each new mask then replaces the stored one or is dropped, and the stored masks are merged,
// blended and resampled into the output. A negative iFaceIndex handles all faces in one call;
// otherwise a frame takes one call per face, index 0 first because it starts the frame and the
// last index last because it commits it.
constexpr i64 kGridWidth = 360;

bool Accepted(i64 f) {
  return f == FM_FMT_YUYV || f == FM_FMT_NV21 || f == FM_FMT_NV12 || f == FM_FMT_I420 || f == FM_FMT_NV16 ||
         f == FM_FMT_I422;
}

inline u8* Row(const FmMask* m, i64 y) { return m->pu8Data + y * m->iPitch; }

// A new FmMask record with w x h pixels filled with 0, or null.
FmMask* NewMask(MemHandle mem, i64 w, i64 h) {
  FmMask* m = static_cast<FmMask*>(MMemAlloc(mem, sizeof(FmMask)));
  if (!m) return nullptr;
  *m = FmMask{};
  if (FmMask_Create(mem, m, w, h) != FM_OK) {
    // The record is not yet owned by anyone when creation fails, so it has to be freed here.
    MMemFree(mem, m);
    return nullptr;
  }
  FmMask_Fill(m, 0);
  return m;
}

// Takes the address of the owning pointer and nulls it, so a second call does nothing. The cleanup
// in FaceMask_ProcessTracked relies on this to sweep slots whose mask has already been handed
// over.
void DeleteMask(MemHandle mem, FmMask** m) {
  if (!*m) return;
  FmMask_Release(mem, *m);
  MMemFree(mem, *m);
  *m = nullptr;
}

FmMask* CloneMask(MemHandle mem, const FmMask* src) {
  FmMask* m = NewMask(mem, src->iWidth, src->iHeight);
  if (m) FmMask_Copy(src, m);
  return m;
}

bool HasPixels(const FmMask* m) { return m && m->pu8Data; }

}  // namespace

// Empties one slot and may be called on a slot that is already empty. The kept mask
// pstTrackMask[slot] is not touched.
i64 FaceMask_ReleaseTrack(FaceMaskCtx* ctx, i64 slot) {
  if (!ctx) return FM_ERR_NULL;
  if (slot > FACEMASK_TRACKS - 1 || slot < 0) return FM_ERR_TOO_MANY_FACES;
  const MemHandle mem = ctx->hMem;
  if (ctx->pFgHist[slot]) MMemFree(mem, ctx->pFgHist[slot]);
  if (ctx->pBgHist[slot]) MMemFree(mem, ctx->pBgHist[slot]);
  if (ctx->prcTrack[slot]) MMemFree(mem, ctx->prcTrack[slot]);
  // Only the smoothed mask's pixels are released; its record stays in the slot. That is why the
  // blend step tests pu8Data as well as the pointer.
  if (ctx->pstTrackSmooth[slot]) FmMask_Release(mem, ctx->pstTrackSmooth[slot]);
  ctx->pFgHist[slot] = ctx->pBgHist[slot] = nullptr;
  ctx->lFgCount[slot] = ctx->lBgCount[slot] = 0;
  ctx->lTrackAge[slot] = 0;
  ctx->prcTrack[slot] = nullptr;
  ctx->plTrackValid[slot] = 0;
  return FM_OK;
}

// Resets tracking when there are no faces or no valid result. lStarted, lMaskGiven and the
// landmark history are left as they are, so the choice of output buffer made on the first call
// survives.
void FaceMask_ReleaseTracks(FaceMaskCtx* ctx) {
  if (!ctx) return;
  const MemHandle mem = ctx->hMem;
  for (i64 s = 0; s < FACEMASK_TRACKS; ++s) {
    if (ctx->pFgHist && ctx->pBgHist && ctx->prcTrack && ctx->pstTrackSmooth && ctx->lFgCount && ctx->lBgCount &&
        ctx->lTrackAge && ctx->plTrackValid) {
      FaceMask_ReleaseTrack(ctx, s);
    }
    if (ctx->pstTrackMask) DeleteMask(mem, &ctx->pstTrackMask[s]);
    if (ctx->pstTrackSmooth) DeleteMask(mem, &ctx->pstTrackSmooth[s]);
  }
  DeleteMask(mem, &ctx->pstPrevUnion);
  if (ctx->pstWorkImage) {
    FaceMaskImage_Free(mem, ctx->pstWorkImage);
    MMemFree(mem, ctx->pstWorkImage);
    ctx->pstWorkImage = nullptr;
  }
  if (ctx->pstPrevMask) {
    FaceMaskPlane_Free(mem, ctx->pstPrevMask);
    MMemFree(mem, ctx->pstPrevMask);
    ctx->pstPrevMask = nullptr;
  }
  DeleteMask(mem, &ctx->pstAllSmooth);
  ctx->lAnyValid = 0;
}

// Nearest-neighbour sampling over `area`, which is in destination pixels and is not clipped, so
// the caller must keep it inside dst. One step serves both axes, so source and destination need
// the same proportions.
void FmPlane_ResampleInto(u8* dst, i64 dstPitch, IntRect area, const u8* src, i64 srcWidth, i64 srcHeight,
                          i64 srcPitch, f32 step) {
  if (!dst || !src) return;
  // The step becomes 8-bit fixed point, rounded down. With a step of 0.5, k is 128 and x = 3 reads
  // source column (384 + 128) >> 8 = 2.
  const i64 k = static_cast<i64>(step * 256);
  for (i64 y = area.top; y < area.bottom; ++y) {
    const i64 sy = (y * k + 128) >> 8;
    // Destination pixels that map outside the source, or onto its last row or column, keep their
    // old value, so the caller clears the plane beforehand.
    if (sy < 0 || sy >= srcHeight - 1) continue;
    for (i64 x = area.left; x < area.right; ++x) {
      const i64 sx = (x * k + 128) >> 8;
      if (sx >= 0 && sx < srcWidth - 1) dst[y * dstPitch + x] = src[sy * srcPitch + sx];
    }
  }
}

// Thread entry point: the outcome is in job->status, while the return value is just the job
// pointer and says nothing about success.
void* FaceMask_TrackFacesThread(void* job) {
  FaceMaskTrackJob* j = static_cast<FaceMaskTrackJob*>(job);
  j->status = FaceMask_TrackFaces(j->mem, j->ctx, j->list, j->src, j->first, j->last, j->masks);
  return job;
}

// Because `area` limits the pixels written, jobs with disjoint areas can fill one destination
// between them.
void* FaceMask_ResampleThread(void* job) {
  FaceMaskResampleJob* j = static_cast<FaceMaskResampleJob*>(job);
  FmPlane_ResampleInto(j->dst, j->dstPitch, j->area, j->src, j->srcWidth, j->srcHeight, j->srcPitch, j->step);
  return job;
}

// Compares landmarks with their previous positions, both in source pixels. Missing points or
// history leave D at 0 and count as stable.
i64 FaceMask_TrackStable(const FaceMaskPoints* pts, const i32 (*history)[2]) {
  f64 D = 0, F = 1;
  if (pts && pts->piXY && pts->iCount > 0 && history) {
    const i32 n = std::min<i32>(pts->iCount, FACEMASK_LANDMARKS);
    for (i32 q = 0; q < n; ++q)
      D += std::abs(pts->piXY[2 * q] - history[q][0]) + std::abs(pts->piXY[2 * q + 1] - history[q][1]);
    if (pts->iCount == 95) {
      // With 95 points, movement is measured relative to the distance between points 0 and 18. If
      // that is 100, a total movement of 69 still passes and 70 does not. With other counts F
      // stays 1, so a single pixel of movement gives 1.01 / 1.01 = 1 and fails.
      const f32 dx = static_cast<f32>(pts->piXY[0] - pts->piXY[36]), dy = static_cast<f32>(pts->piXY[1] - pts->piXY[37]);
      F = FmMath_Sqrt(dx * dx + dy * dy);
      for (int q : {0, 3, 6, 9, 12, 15, 18}) {
        const f64 m = std::abs(pts->piXY[2 * q] - history[q][0]) + std::abs(pts->piXY[2 * q + 1] - history[q][1]);
        // One of these seven points moving too far is enough to fail, even when the total is
        // small: at F = 100 the limit is about 8 pixels.
        if (m > 0.08 * (F + 0.01)) return 0;
      }
    }
  }
  return (D + 0.01) / (F + 0.01) <= 0.7 ? 1 : 0;
}

// Returns 1 when the new mask is close enough to the old one to be dropped. Masks without pixels
// or of different sizes return 0.
i64 FaceMask_TrackKeepsOld(const FmMask* O, const FmMask* N, const IntRect* box, i64 K) {
  if (!HasPixels(O) || !HasPixels(N) || !box || O->iWidth != N->iWidth || O->iHeight != N->iHeight) return 0;
  const i64 x0 = std::clamp<i64>(box->left, 0, N->iWidth), x1 = std::clamp<i64>(box->right, 0, N->iWidth);
  const i64 y0 = std::clamp<i64>(box->top, 0, N->iHeight), y1 = std::clamp<i64>(box->bottom, 0, N->iHeight);
  i64 Q = 0, S = 0;
  for (i64 y = y0; y < y1; ++y) {
    const u8* n = Row(N, y);
    const u8* o = Row(O, y);
    for (i64 x = x0; x < x1; ++x) {
      Q += n[x] > 60;
      S += std::abs(static_cast<i32>(o[x]) - n[x]);
    }
  }
  // K is the grey-level difference allowed per subject pixel of the new mask. With K = 40 and 1000
  // such pixels, a total difference up to 40000 keeps the old mask. If the new mask has no pixel
  // above 60, any difference replaces it.
  return S > K * Q ? 0 : 1;
}

i64 FaceMask_ProcessTracked(FaceMaskCtx* ctx, const FaceMaskImage* src, const FaceMaskFaceList* faces,
                            FaceMaskPlane* mask) {
  if (!ctx || !faces) return FM_ERR_NULL;
  if (faces->lCount < 1) {
    FaceMask_ReleaseTracks(ctx);
    return FM_ERR_NO_FACES;
  }
  if (!mask || !faces->prcFace || !src) return FM_ERR_NULL;
  if (!Accepted(src->lFormat)) return FM_ERR_FORMAT;
  if (faces->lCount > FACEMASK_TRACKS) return FM_ERR_TOO_MANY_FACES;
  if (!FaceMaskImage_PlanesReady(src) || src->iWidth < 1 || src->iHeight < 1) return FM_ERR_ARG;
  const MemHandle mem = ctx->hMem;
  const i64 W = src->iWidth, H = src->iHeight, count = faces->lCount;
  ++ctx->lFrameCount;
  // Grid height keeps the image's proportions, rounded down: 1920 x 1080 gives 202. An image more
  // than 360 times as wide as it is high gives 0 and is refused.
  const i64 Hg = H * kGridWidth / W;
  if (Hg < 1) return FM_ERR_ZERO_RATIO;
  const bool all = ctx->iFaceIndex < 0;
  if (!all && ctx->iFaceIndex >= count) return FM_ERR_ARG;
  const i64 first = all ? 0 : ctx->iFaceIndex, last = all ? count - 1 : ctx->iFaceIndex;

  FaceMaskFaceList grid{}, work{};
  FmMask* masks[FACEMASK_TRACKS] = {};
  FmMask* working = nullptr;
  i64 st = FM_OK;
  // Every later exit goes through here. Masks that moved into the context have been nulled in
  // masks[], so only those still owned locally are deleted.
  auto done = [&](i64 status) {
    FaceMaskFaceList_Free(mem, &grid);
    FaceMaskFaceList_Free(mem, &work);
    for (FmMask*& m : masks) DeleteMask(mem, &m);
    DeleteMask(mem, &working);
    return status;
  };
  if ((st = FaceMaskFaceList_Scale(mem, faces, &grid, static_cast<f32>(W) / kGridWidth,
                                   static_cast<f32>(H) / static_cast<f32>(Hg))) != FM_OK) {
    return done(st);
  }
  FaceMaskFaceList_Normalise(&grid, kGridWidth, Hg);
  // The first call decides for the later ones whether the caller supplies the output buffer. Its
  // size must divide into the image by the same whole number on both axes, such as 3 for 640 x 360
  // in 1920 x 1080.
  if (!ctx->lStarted) {
    ctx->lFaceCount = count;
    ctx->lStarted = 1;
    if (mask->pu8Data) {
      if (mask->iWidth < 1 || mask->iHeight < 1 || W / mask->iWidth != H / mask->iHeight ||
          mask->iPitch < mask->iWidth) {
        return done(FM_ERR_MASK_FIT);
      }
      ctx->lMaskGiven = 1;
    }
  }
  if (!ctx->lMaskGiven) {
    i64 widest = 0;
    for (i64 i = 0; i < count; ++i) widest = std::max<i64>(widest, grid.prcFace[i].right - grid.prcFace[i].left);
    i64 mw = kGridWidth, mh = Hg;
    if (widest > 0) {
      // The wider the largest face, the smaller the output: up to 70 grid pixels keeps the full
      // grid, 140 gives f = 2 and a 180-wide plane.
      const f32 f = std::max(1.0f, static_cast<f32>(widest) / 70.0f);
      mw = static_cast<i64>(kGridWidth / f);
      mh = static_cast<i64>(static_cast<f32>(Hg) / f);
    }
    // The output shares its pixels with pstOwnMask, so the plane returned by an earlier call
    // becomes invalid here.
    FaceMaskPlane_Free(mem, ctx->pstOwnMask);
    if ((st = FaceMaskPlane_Alloc(mem, ctx->pstOwnMask, mw, mh)) != FM_OK) return done(st);
    *mask = *ctx->pstOwnMask;
  }
  if (mask->pu8Data) MMemSet(mask->pu8Data, 0, static_cast<size_t>(mask->iPitch) * mask->iHeight);

  // Track matching against the previous frame's tracks.
  if (ctx->prcTrack[0] && ctx->iFaceIndex < 1) {
    i32 n2o[FACEMASK_TRACKS], o2n[FACEMASK_TRACKS];
    bool taken[FACEMASK_TRACKS] = {};
    std::fill(n2o, n2o + FACEMASK_TRACKS, -1);
    std::fill(o2n, o2n + FACEMASK_TRACKS, -1);
    if (HasPixels(ctx->pstPrevUnion) && ctx->pstPrevUnion->iWidth > 0 && ctx->pstPrevUnion->iHeight > 0) {
      const i64 pw = ctx->pstPrevUnion->iWidth, ph = ctx->pstPrevUnion->iHeight;
      // Brings the old boxes into the current grid when its size has changed, in 8-bit fixed
      // point. If the height goes from 202 to 270, ky is 342 and a top of 100 becomes 133.
      const i64 kx = 92160 / pw, ky = (Hg << 8) / ph;
      for (i64 j = 0; j < FACEMASK_TRACKS; ++j) {
        IntRect* r = ctx->prcTrack[j];
        if (!r) continue;
        *r = IntRect{static_cast<i32>((r->left * kx) >> 8), static_cast<i32>((r->top * ky) >> 8),
                     static_cast<i32>((r->right * kx) >> 8), static_cast<i32>((r->bottom * ky) >> 8)};
      }
      for (i64 i = 0; i < count; ++i) {
        const IntRect& f = grid.prcFace[i];
        i64 best = -1, bestSad = 100000;
        // Face i looks only at slots from i upwards and stops at the first empty one, taking the
        // untaken track with the smallest sum of edge differences.
        for (i64 j = i; j < FACEMASK_TRACKS && ctx->prcTrack[j]; ++j) {
          if (taken[j]) continue;
          const IntRect& o = *ctx->prcTrack[j];
          const i64 sad = std::abs(f.left - o.left) + std::abs(f.top - o.top) + std::abs(f.right - o.right) +
                          std::abs(f.bottom - o.bottom);
          if (sad < bestSad) {
            bestSad = sad;
            best = j;
          }
        }
        if (best < 0) continue;
        const IntRect& o = *ctx->prcTrack[best];
        const i64 dx = (f.left + f.right) / 2 - (o.left + o.right) / 2, dy = (f.top + f.bottom) / 2 - (o.top + o.bottom) / 2;
        // The nearest track is accepted only if the centres are closer than a third of the face's
        // width plus height: under 40 for a 60 x 60 face. A rejected track stays available to
        // later faces.
        if (static_cast<i64>(FmMath_ISqrt(static_cast<u32>(dx * dx + dy * dy))) < ((f.right - f.left) + (f.bottom - f.top)) / 3) {
          n2o[i] = static_cast<i32>(best);
          o2n[best] = static_cast<i32>(i);
          taken[best] = true;
        }
      }
    }
    for (i64 i = 1; i < count; ++i)
      for (i64 j = 0; j < i; ++j) {
        if (n2o[i] == n2o[j]) n2o[i] = -1;
        if (o2n[i] == o2n[j]) o2n[i] = -1;
      }
    for (i64 i = 0; i < FACEMASK_TRACKS; ++i) {
      if (n2o[i] >= 0 && o2n[i] >= 0 && o2n[n2o[i]] != i) {
        o2n[n2o[i]] = -1;
        n2o[i] = -1;
      }
    }
    // Old tracks that no new face takes are released (every one of them,
    // so that no track's data is left without a slot).
    bool used[FACEMASK_TRACKS] = {};
    for (i64 i = 0; i < FACEMASK_TRACKS; ++i)
      if (n2o[i] >= 0) used[n2o[i]] = true;
    // Must come before the slots are rewritten, while the old pointers can still be reached for
    // freeing.
    for (i64 j = 0; j < FACEMASK_TRACKS; ++j)
      if (o2n[j] == -1 || !used[j]) FaceMask_ReleaseTrack(ctx, j);
    u64* fg[FACEMASK_TRACKS];
    u64* bg[FACEMASK_TRACKS];
    i64 fc[FACEMASK_TRACKS], bc[FACEMASK_TRACKS], age[FACEMASK_TRACKS];
    IntRect* rc[FACEMASK_TRACKS];
    for (i64 i = 0; i < FACEMASK_TRACKS; ++i) {
      const i32 o = n2o[i];
      fg[i] = o >= 0 ? ctx->pFgHist[o] : nullptr;
      bg[i] = o >= 0 ? ctx->pBgHist[o] : nullptr;
      fc[i] = o >= 0 ? ctx->lFgCount[o] : 0;
      bc[i] = o >= 0 ? ctx->lBgCount[o] : 0;
      age[i] = o >= 0 ? ctx->lTrackAge[o] : 0;
      rc[i] = o >= 0 ? ctx->prcTrack[o] : nullptr;
    }
    for (i64 i = 0; i < FACEMASK_TRACKS; ++i) {
      ctx->pFgHist[i] = fg[i];
      ctx->pBgHist[i] = bg[i];
      ctx->lFgCount[i] = fc[i];
      ctx->lBgCount[i] = bc[i];
      ctx->lTrackAge[i] = age[i];
      ctx->prcTrack[i] = rc[i];
      // The histograms and box of this slot are already null, so the call just releases the
      // smoothed mask's pixels and clears the validity flag.
      if (n2o[i] == -1) FaceMask_ReleaseTrack(ctx, i);
    }
  }

  // Per-face masks.
  if (all) {
    if ((st = FaceMaskFaceList_Clone(mem, faces, &work)) != FM_OK) return done(st);
  } else {
    // `one` borrows the caller's arrays and must not be freed; only its clone in `work` is.
    FaceMaskFaceList one{};
    one.lCount = 1;
    one.prcFace = &faces->prcFace[first];
    one.plAngle = faces->plAngle ? &faces->plAngle[first] : nullptr;
    one.pstPoints = faces->pstPoints ? &faces->pstPoints[first] : nullptr;
    if ((st = FaceMaskFaceList_Clone(mem, &one, &work)) != FM_OK) return done(st);
  }
  const i64 listed = last - first + 1;
  for (i64 k = 0; k < listed; ++k) {
    masks[k] = NewMask(mem, kGridWidth, Hg);
    if (!masks[k]) return done(FM_ERR_NO_MEMORY);
  }
  ctx->lAnyValid = 0;
  if ((st = FaceMask_TrackFaces(mem, ctx, &work, src, first, last, masks)) != FM_OK) return done(st);

  // The landmark history as it stood before this frame, for the motion test.
  static_assert(sizeof(ctx->astLandmarkHist) < 32768, "landmark history on the stack");
  // Taken before the history is overwritten below; otherwise the stability test would compare this
  // frame's landmarks with themselves.
  i32 history[FACEMASK_TRACKS][FACEMASK_LANDMARKS][2];
  std::copy(&ctx->astLandmarkHist[0][0][0], &ctx->astLandmarkHist[0][0][0] + sizeof(history) / sizeof(i32),
            &history[0][0][0]);
  if (!ctx->lAnyValid) {
    // This also deletes the stored masks, so the loop below adopts the new ones without comparing
    // them.
    FaceMask_ReleaseTracks(ctx);
  } else {
    if (all) {
      FmMask_Release(mem, &ctx->stTrackMask);
      if ((st = FmMask_Create(mem, &ctx->stTrackMask, kGridWidth, Hg)) != FM_OK) return done(st);
      FmMask_Copy(masks[0], &ctx->stTrackMask);
      for (i64 k = 1; k < listed; ++k) FmMask_MaxMerge(masks[k], &ctx->stTrackMask);
    } else {
      // In one-face-per-call use the union is restarted at index 0 and grows with each later face.
      if (ctx->iFaceIndex == 0 || !ctx->stTrackMask.pu8Data || ctx->stTrackMask.iWidth != kGridWidth ||
          ctx->stTrackMask.iHeight != Hg) {
        FmMask_Release(mem, &ctx->stTrackMask);
        if ((st = FmMask_Create(mem, &ctx->stTrackMask, kGridWidth, Hg)) != FM_OK) return done(st);
        FmMask_Fill(&ctx->stTrackMask, 0);
      }
      FmMask_MaxMerge(masks[0], &ctx->stTrackMask);
    }
    // Boxes and landmarks are committed only once the frame's last face is done, so earlier calls
    // of the same frame still compare against the previous frame.
    if (all || last == count - 1) {
      for (i64 k = 0; k < FACEMASK_TRACKS; ++k) {
        if (ctx->prcTrack[k]) MMemFree(mem, ctx->prcTrack[k]);
        ctx->prcTrack[k] = nullptr;
      }
      for (i64 k = 0; k < count; ++k) {
        if (!ctx->plTrackValid[k]) continue;
        ctx->prcTrack[k] = static_cast<IntRect*>(MMemAlloc(mem, sizeof(IntRect)));
        if (!ctx->prcTrack[k]) return done(FM_ERR_NO_MEMORY);
        *ctx->prcTrack[k] = grid.prcFace[k];
      }
      if (faces->pstPoints) {
        for (i64 k = 0; k < count; ++k) {
          const FaceMaskPoints& p = faces->pstPoints[k];
          if (p.iCount < 1 || !p.piXY) {
            // One face without landmarks clears the history of all faces, including those just
            // stored, and ends the loop.
            std::fill(&ctx->astLandmarkHist[0][0][0], &ctx->astLandmarkHist[0][0][0] + sizeof(history) / sizeof(i32), 0);
            break;
          }
          const i32 n = std::min<i32>(p.iCount, FACEMASK_LANDMARKS);
          for (i32 q = 0; q < n; ++q) {
            ctx->astLandmarkHist[k][q][0] = p.piXY[2 * q];
            ctx->astLandmarkHist[k][q][1] = p.piXY[2 * q + 1];
          }
        }
      }
      DeleteMask(mem, &ctx->pstPrevUnion);
      ctx->pstPrevUnion = CloneMask(mem, &ctx->stTrackMask);
      if (!ctx->pstPrevUnion) return done(FM_ERR_NO_MEMORY);
    }
  }

  // Keep or replace each face's track mask.
  const i64 K = ctx->lPolygonMode ? 35 : 40;
  const f32 g = static_cast<f32>(kGridWidth) / static_cast<f32>(W);
  for (i64 k = first; k <= last; ++k) {
    // N and O are references to the owning slots. Handing a mask over therefore means nulling N,
    // or `done` would delete it.
    FmMask*& N = masks[k - first];
    FmMask*& O = ctx->pstTrackMask[k];
    if (!O) {
      O = N;
      N = nullptr;
      continue;
    }
    if (O->iWidth != N->iWidth || O->iHeight != N->iHeight) {
      DeleteMask(mem, &O);
      O = N;
      N = nullptr;
      continue;
    }
    const bool stable = FaceMask_TrackStable(faces->pstPoints ? &faces->pstPoints[k] : nullptr, history[k]) != 0;
    const IntRect& fr = faces->prcFace[k];
    const f32 l = fr.left * g, t = fr.top * g, r = fr.right * g, b = fr.bottom * g;
    // The comparison area is the face box grown by half its size on each side: columns 100 to 140
    // become 80 to 160, clamped to the grid.
    const f32 hw = (r - l) / 2, hh = (b - t) / 2;
    const IntRect box{static_cast<i32>(std::clamp<i64>(static_cast<i64>(l - hw), 0, kGridWidth)),
                      static_cast<i32>(std::clamp<i64>(static_cast<i64>(t - hh), 0, Hg)),
                      static_cast<i32>(std::clamp<i64>(static_cast<i64>(r + hw), 0, kGridWidth)),
                      static_cast<i32>(std::clamp<i64>(static_cast<i64>(b + hh), 0, Hg))};
    // The old mask stays only if the landmarks are still and the masks nearly agree, which keeps
    // small differences from flickering in the output.
    if (!stable || !FaceMask_TrackKeepsOld(O, N, &box, K)) {
      DeleteMask(mem, &O);
      O = N;
      N = nullptr;
    } else {
      DeleteMask(mem, &N);
    }
  }

  // Temporal blend of the face's (or all faces') track mask.
  working = NewMask(mem, kGridWidth, Hg);
  if (!working) return done(FM_ERR_NO_MEMORY);
  // The all-faces mode has one smoothed mask for the whole union, while single faces each have
  // their own.
  FmMask** smooth = all ? &ctx->pstAllSmooth : &ctx->pstTrackSmooth[first];
  if (all) {
    for (i64 k = 0; k < count; ++k)
      if (ctx->pstTrackMask[k]) FmMask_MaxMerge(ctx->pstTrackMask[k], working);
  } else if (ctx->pstTrackMask[first]) {
    FmMask_Copy(ctx->pstTrackMask[first], working);
  }
  // With no history to blend against, the current mask seeds it and goes out unblended.
  if (!*smooth || !(*smooth)->pu8Data) {
    DeleteMask(mem, smooth);
    *smooth = CloneMask(mem, working);
    if (!*smooth) return done(FM_ERR_NO_MEMORY);
  } else if ((*smooth)->iWidth == kGridWidth && (*smooth)->iHeight == Hg) {
    // `cur` wraps the pixels of `working` without copying, so whatever the blend writes there
    // reaches the output.
    FaceMaskPlane cur{working->pu8Data, working->iPitch, working->iWidth, working->iHeight};
    FmPlane_BlendLow((*smooth)->pu8Data, &cur);
  } else {
    // After a grid size change the smoothed mask is dropped; this result goes out unblended and
    // the next call seeds a new one.
    DeleteMask(mem, smooth);
  }
  // Tested only now, so a call without an output buffer has still advanced the tracks.
  if (!mask->pu8Data || mask->iWidth < 1 || mask->iHeight < 1) return done(FM_ERR_EMPTY_SET);
  FmPlane_ResampleInto(mask->pu8Data, mask->iPitch, IntRect{0, 0, mask->iWidth, mask->iHeight}, working->pu8Data,
                       working->iWidth, working->iHeight, working->iPitch,
                       static_cast<f32>(kGridWidth) / static_cast<f32>(mask->iWidth));
  return done(FM_OK);
}
