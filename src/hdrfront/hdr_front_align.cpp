// Alignment of a frame to the reference: brightness-matching curves, the
// keypoint motion model, warped work images, residuals, displacement grids
// refined by a patch search, the centre-shift check; and the smooth
// displacement grid built from a coarse motion field.
#include <math.h>
#include <string.h>

#include "hdr/hdr_image.h"
#include "hdrfront/align/hdr_align_search.h"
#include "hdrfront/align/hdr_luma_window.h"
#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_mem.h"
#include "hdrpipe/reg/hdr_bright.h"
#include "hdrpipe/reg/hdr_feat.h"
#include "hdrpipe/reg/hdr_motion.h"
#include "hdrpipe/reg/hdr_warp.h"
#include "platform/mmem.h"

namespace {

// Exclusive bound: a score of 44 is still a usable pair, 45 is not.
constexpr i32 kScoreLimit = 45;

using vlfront::FreeBlock;
using vlfront::Zalloc;

// Halves move away from zero on both sides, 2.5 to 3 and -2.5 to -3, so opposite displacements
// round to the same size.
i32 RoundHalfAway(double v) { return static_cast<i32>(v < 0 ? -floor(-v + 0.5) : floor(v + 0.5)); }

// gw = ceil(W / c), 0 for a cell size of 0.
i32 CellsOf(i32 n, i32 c) { return c > 0 ? (n + c - 1) / c : 0; }

// Lost keypoints (status -1) are never usable pairs.
bool Usable(i32 score) { return score >= 0 && score < kScoreLimit; }

// The slot curves are owned by the context: obtained on first use.
i32 EnsureLuts(MemHandle mem, HdrFrontContext* ctx, i32 s) {
  // If only one of the two allocations succeeds, it stays in the context; a later call reuses it
  // and HdrFront_ReleaseAlignBuffers frees it.
  if (!ctx->apu8ToRefLut[s]) ctx->apu8ToRefLut[s] = static_cast<u8*>(Zalloc(mem, 256));
  if (!ctx->apu8FromRefLut[s]) ctx->apu8FromRefLut[s] = static_cast<u8*>(Zalloc(mem, 256));
  return ctx->apu8ToRefLut[s] && ctx->apu8FromRefLut[s] ? HDRF_OK : HDRF_ERR_NOMEM;
}

}  // namespace

extern "C" {

// Patch translation by the coarse-to-fine bitmap search on two patches laid
// out as images (pitch = width) with room for their halvings after them.
i32 HdrFront_PatchShiftSearch(MemHandle mem, HdrFrontContext* ctx, const u8* refPatch, const u8* curPatch, i32,
                              u32 format, i32, i32 refW, i32 refH, i32 refPitch, i32, i32, i32, i32* dx, i32* dy,
                              i32* out3, i32* out4, i32* out5, i32 mode, i32, HdrProgressFn cb, void* user) {
  if (!ctx || !refPatch || !curPatch || !dx || !dy) return HDRF_ERR_ARG;
  *dx = *dy = 0;
  // The search takes these settings from the context, so they are borrowed here and put back after
  // it whatever its status.
  const i32 savedSample = ctx->alignSampleMode, savedLevels = ctx->blockLevels;
  ctx->alignSampleMode = 0;
  const i32 depth = static_cast<i32>(HdrAlign_LevelCount(refW, refH, 32)) + 1;
  ctx->blockLevels = depth;
  // The search's histogram scratch: the context's when present, else local.
  u32 scratch[2][256];
  u32* savedA = ctx->kernelScratchA;
  u32* savedB = ctx->kernelScratchB;
  // The fallback scratch lives on this function's stack, so the saved pointers must be restored
  // before returning or the context would keep dangling ones.
  if (!ctx->kernelScratchA) ctx->kernelScratchA = scratch[0];
  if (!ctx->kernelScratchB) ctx->kernelScratchB = scratch[1];
  u32 thresholds[16] = {0};
  const i32 st = HdrAlign_SearchPair(mem, ctx, refPatch, curPatch, format, 0, refW, refH, refPitch, refW, refH,
                                     refPitch, dx, dy, thresholds, depth, cb, user);
  ctx->kernelScratchA = savedA;
  ctx->kernelScratchB = savedB;
  ctx->alignSampleMode = savedSample;
  ctx->blockLevels = savedLevels;
  // The extra outputs carry no measurement: the first echoes mode and the others are zero, also
  // when the search failed.
  if (out3) *out3 = mode;
  if (out4) *out4 = 0;
  if (out5) *out5 = 0;
  return st;
}

// In mode 1 the frame at iBrightIdx gets slot 1 and the others slot 0. Otherwise k = 0, 1, 2 give
// 0, 0, 1 for both curves and grids. Frames that share a slot replace each other's data, so a slot
// must be consumed before the next frame using it is aligned.
void HdrFront_AlignSlots(const HdrFrontContext* ctx, i32 k, i32* lutSlot, i32* gridSlot) {
  i32 l, g;
  if (ctx->iAlignSlotMode == 1) {
    l = g = (k == ctx->iBrightIdx) ? 1 : 0;
  } else {
    l = k < 2 ? 0 : 1;
    g = k - 1 > 0 ? k - 1 : 0;
  }
  if (lutSlot) *lutSlot = l;
  if (gridSlot) *gridSlot = g;
}

// Frees the alignment scratch and the curves; the displacement grids api32DispX and api32DispY are
// not touched here. A null context counts as nothing to release.
i32 HdrFront_ReleaseAlignBuffers(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return HDRF_OK;
  FreeBlock(mem, ctx->pu8FeatBuf);
  // The part pointers are only cleared, not freed one by one.
  for (int q = 0; q < 3; ++q) ctx->apu8FeatPart[q] = nullptr;
  for (int b = 0; b < 5; ++b) FreeBlock(mem, ctx->apu8AlignBuf512[b]);
  if (ctx->pFeatures) HdrFeat_Free(mem, ctx->pFeatures);
  ctx->pFeatures = nullptr;
  HdrImage_Free(&ctx->pAlignWork, mem);
  for (int s = 0; s < 2; ++s) {
    FreeBlock(mem, ctx->apu8ToRefLut[s]);
    FreeBlock(mem, ctx->apu8FromRefLut[s]);
  }
  return HDRF_OK;
}

// Compares the same window of the reference and of frame k, so the shift found is the misalignment
// still left between them. The result is only ever a raised auAlignFlag[k]; a good match does not
// clear a flag set earlier.
i32 HdrFront_CheckCentreShift(MemHandle mem, HdrFrontContext* ctx, i32 k, const IntRect* rect, HdrProgressFn cb,
                              void* user) {
  const i32 c = ctx->aiStageConst[0];
  const ImageFrame* fk = ctx->apWorkFrame[k];
  const ImageFrame* fr = ctx->apWorkFrame[ctx->iRefIdx];
  if (!fk || !fr || c <= 0) return HDRF_ERR_ARG;
  // A patch takes at most c * c bytes; the rest leaves room for its halvings, which add up to less
  // than a third of the patch.
  const size_t bytes = static_cast<size_t>(3) * c * c;
  u8* a = static_cast<u8*>(Zalloc(mem, bytes));
  u8* b = static_cast<u8*>(Zalloc(mem, bytes));
  if (!a || !b) {
    MMemFree(mem, a);
    MMemFree(mem, b);
    return HDRF_ERR_NOMEM;
  }
  // This setting remains after the return; HdrFront_AlignFrame sets it to 1 before its own block
  // search.
  ctx->auSearchOpt[2] = 2;
  const i32 W = fk->iWidth, H = fk->iHeight;
  i32 P, x0, x1, y0;
  if (rect) {
    // With a rectangle the patch is half as wide and centred on it, but starts no nearer than 32
    // pixels to the left and top. For c = 256, P is 128: a centre at x = 100 gives x0 = 36, one at
    // x = 90 gives 32 instead of 26.
    P = c / 2;
    const i32 cx = (rect->left + rect->right) / 2, cy = (rect->top + rect->bottom) / 2;
    x0 = cx - P / 2 > 32 ? cx - P / 2 : 32;
    x1 = x0 + P;
    y0 = cy - P / 2 > 32 ? cy - P / 2 : 32;
    // A window too near the right edge slides back to end 8 pixels before it. The width condition
    // keeps the new x0 above 8.
    if (x1 >= W - 8 && W > P + 16) {
      x0 = W - 8 - P;
      x1 = W - 8;
    }
    if (y0 + P >= H - 8 && H > P + 16) y0 = H - 8 - P;
  } else {
    P = c;
    x0 = W / 2 - c / 2 > 8 ? W / 2 - c / 2 : 8;
    y0 = H / 2 - c / 2 > 8 ? H / 2 - c / 2 : 8;
    x1 = x0 + P;
  }
  i32 st = HDRF_OK;
  // A window that does not fit is not an error: the check is skipped and the flag stays as it was.
  // With W = 270 and c = 256, x0 is 8 and x1 is 264, past the limit of 262.
  if (W - 7 > x1 && H - 7 > y0 + P) {
    HdrFront_CopyLumaWindow(fr->pu8Plane[0], fr->iWidth, fr->iHeight, fr->iPitch[0], a, P, P, P, x0, y0, 0x601);
    HdrFront_CopyLumaWindow(fk->pu8Plane[0], fk->iWidth, fk->iHeight, fk->iPitch[0], b, P, P, P, x0, y0, 0x601);
    i32 sx = 0, sy = 0, o3, o4, o5;
    st = HdrFront_PatchShiftSearch(mem, ctx, a, b, 0, 0x601, 0, P, P, P, P, P, P, &sx, &sy, &o3, &o4, &o5, 2, 0, cb,
                                   user);
    // A shift of 7 pixels on either axis is tolerated, 8 is not. A failed search leaves the flag
    // alone and only its status is returned.
    if (st == HDRF_OK && (sx >= 8 || sx <= -8 || sy >= 8 || sy <= -8)) ctx->auAlignFlag[k] = 1;
  }
  MMemFree(mem, a);
  MMemFree(mem, b);
  return st;
}

// On entry pAlignWork must hold the pixels of frame k, not yet matched: they are remapped in
// place, so a second call without refilling it would apply the curve twice. An unusable motion
// model is not returned as an error but recorded in lDeferredStatus or auAlignFlag[k], and the
// grids then start from zero displacement.
i32 HdrFront_AlignFrame(MemHandle mem, HdrFrontContext* ctx, i32 k, HdrProgressFn cb, void* user) {
  if (!ctx || k < 0 || k > 2 || !ctx->pAlignWork || !ctx->apWorkFrame[k] || !ctx->apWorkCopy[k]) return HDRF_ERR_ARG;
  ImageFrame* aw = ctx->pAlignWork;
  const i32 w = aw->iWidth, h = aw->iHeight, N = w * h, R = ctx->iRefIdx;
  i32 s, j;
  HdrFront_AlignSlots(ctx, k, &s, &j);
  if (EnsureLuts(mem, ctx, s) != HDRF_OK) return HDRF_ERR_NOMEM;
  u8* A = ctx->apu8ToRefLut[s];
  u8* B = ctx->apu8FromRefLut[s];
  const u32* hk = ctx->apu32Hist[k];
  const u32* hr = ctx->apu32Hist[R];

  // 2. Brightness curves.
  if (k == ctx->iDarkIdx) {
    // A second candidate curve, blended into the upper range of A only if it proves usable.
    u8* T = static_cast<u8*>(MMemAlloc(mem, 256));
    if (!T) return HDRF_ERR_NOMEM;
    const i32 fit = HdrBright_QuantileFitLut(T, hk, hr, N);
    HdrBright_DecileLut(A, hk, hr, N, 0, 0);
    ctx->iHighlightLevel = 0;
    // Finds the level of frame k above which it has as many pixels as the reference has at 240 and
    // up. With S = 500, 300 pixels at 255 and 250 at 254, the count reaches 550 at 254, which
    // becomes the highlight level. With S = 0 the level is 255.
    i64 S = 0;
    for (int v = 240; v < 256; ++v) S += hr[v];
    i64 run = 0;
    for (int L = 255; L >= 0; --L) {
      run += hk[L];
      if (S <= run) {
        ctx->iHighlightLevel = L;
        break;
      }
    }
    // The fitted curve is used only if the fit succeeded and the curve never falls; otherwise
    // brighter input could come out darker than its neighbours.
    bool rising = fit == 0;
    for (int i = 0; i < 255 && rising; ++i) rising = T[i + 1] >= T[i];
    if (rising) {
      // The weights add up to 128, and the 64 rounds before the shift. Level 64 is all A, level
      // 128 is half of each and level 191 is almost all T, so there is no jump where the plain T
      // range begins at 192.
      for (int i = 64; i < 192; ++i) A[i] = static_cast<u8>((A[i] * (192 - i) + T[i] * (i - 64) + 64) >> 7);
      for (int i = 192; i < 256; ++i) A[i] = T[i];
    }
    MMemFree(mem, T);
  } else {
    HdrBright_DecileLut(A, hk, hr, N, 0, 0);
  }
  // The opposite direction, from reference to frame k, hence the swapped histograms.
  HdrBright_DecileLut(B, hr, hk, N, 0, 1);

  // 3. Brightness-matched copy.
  for (i32 y = 0; y < h; ++y) {
    u8* row = aw->pu8Plane[0] + static_cast<ptrdiff_t>(y) * aw->iPitch[0];
    for (i32 x = 0; x < w; ++x) row[x] = A[row[x]];
  }
  // If no model can be estimated below, this unwarped copy is what remains in apWorkCopy[k];
  // otherwise the warp overwrites it.
  i32 st = HdrImage_Copy(ctx->apWorkCopy[k], aw);
  if (st != 0) return st;

  // 4. Motion model.
  double m[4] = {1, 0, 0, 1}, t[2] = {0, 0}, p[2] = {0, 0};
  const i32 n = ctx->iFeatureCount;
  // Four float lists set 512 bytes apart, so each has room for 128 values and the feature count
  // must stay within that.
  float* lists[4] = {nullptr, nullptr, nullptr, nullptr};
  if (ctx->pu8FeatBuf)
    for (int q = 0; q < 4; ++q) lists[q] = reinterpret_cast<float*>(ctx->pu8FeatBuf + 512 * q);
  // The function goes on after this: the failed status keeps the model out of the grids in step 6.
  if (n < 3 || !ctx->pFeatures || !lists[0]) {
    ctx->lDeferredStatus = HDRF_ALIGN_FAILED;
  } else {
    u32* work = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(36) * n));
    if (!work) return HDRF_ERR_NOMEM;
    HdrFeat_Track(ctx->pFeatures, aw, lists[2], lists[3], 0);
    const HdrFeatureSet* fs = ctx->pFeatures;
    const float* tx = fs->slotX[0];
    const float* ty = fs->slotY[0];
    const i32* score = fs->slotStatus[0];
    // These lists keep every keypoint at its own index, lost ones included, because the residuals
    // and scores below are matched to them by index.
    for (i32 i = 0; i < n; ++i) {
      ctx->apfPtX[R][i] = fs->refX[i];
      ctx->apfPtY[R][i] = fs->refY[i];
      ctx->apfPtX[k][i] = tx[i];
      ctx->apfPtY[k][i] = ty[i];
    }
    // The estimator needs the usable pairs packed together. Scores 10, 50, -1, 44 leave keypoints
    // 0 and 3 at positions 0 and 1, with q = 2.
    i32 q = 0;
    for (i32 i = 0; i < n; ++i) {
      if (!Usable(score[i])) continue;
      lists[0][q] = fs->refX[i];
      lists[1][q] = fs->refY[i];
      lists[2][q] = tx[i];
      lists[3][q] = ty[i];
      ++q;
    }
    const i64 ms = HdrMotion_EstimateRansac(work, w, h, lists[0], lists[1], lists[2], lists[3], q, m, t, p);
    MMemFree(mem, work);
    // Too few pairs does not raise the flag; both point lists take the reference positions, so the
    // pairs show no motion of their own. Any other non-zero status does raise it.
    if (ms == HDR_MOTION_TOO_FEW) {
      for (i32 i = 0; i < n; ++i) {
        ctx->apfPtX[R][i] = ctx->apfPtX[k][i] = fs->refX[i];
        ctx->apfPtY[R][i] = ctx->apfPtY[k][i] = fs->refY[i];
      }
    } else if (ms != 0) {
      ctx->auAlignFlag[k] = 1;
    }
    IntRect V = {0, 0, 0, 0};
    HdrWarp_Image(aw, ctx->apWorkCopy[k], m, t, p, nullptr, &V);
    const i32 cw = ctx->apWorkCopy[k]->iWidth, ch = ctx->apWorkCopy[k]->iHeight;
    // Flags the frame when the warp leaves less than 95% of the width or 90% of the height
    // covered. For a width of 400, 380 columns pass and 379 do not.
    if ((V.right - V.left) * 20 < cw * 19 || (V.bottom - V.top) * 20 < ch * 18) ctx->auAlignFlag[k] = 1;
    // Step 8 reads the lists of frame k as the displacement left over by the model, no longer as
    // positions; the lists of the reference still give the positions.
    HdrMotion_PointResiduals(ctx->apfPtX[R], ctx->apfPtY[R], ctx->apfPtX[k], ctx->apfPtY[k], n, m, t, p);
    memset(ctx->apuPtScore[k], 0, static_cast<size_t>(n) * sizeof(u32));
    // Stored one higher so that 0 can mean "no usable pair": a score of 0 becomes 1, while lost
    // and rejected keypoints stay 0.
    for (i32 i = 0; i < n; ++i)
      if (Usable(score[i])) ctx->apuPtScore[k][i] = static_cast<u32>(score[i]) + 1;
    ImageFrame* tmp = nullptr;
    // The warp needs a separate source, because the work frame itself is replaced by its warped
    // version. The centre check later compares that version with the reference.
    st = HdrImage_Create(&tmp, w, h, 0x604, mem);
    if (st != 0) return st;
    HdrImage_Copy(tmp, ctx->apWorkFrame[k]);
    IntRect V2 = {0, 0, 0, 0};
    if (ctx->iBayerMode == 0)
      HdrWarp_Image(tmp, ctx->apWorkFrame[k], m, t, p, nullptr, &V2);
    else
      HdrWarp_ImageEx(tmp, ctx->apWorkFrame[k], m, t, p, nullptr, &V2);
    ctx->rcWarpValid[k].left = V2.left;
    ctx->rcWarpValid[k].top = V2.top;
    ctx->rcWarpValid[k].right = V2.right;
    ctx->rcWarpValid[k].bottom = V2.bottom;
    HdrImage_Free(&tmp, mem);
    // The model was found on work images at an eighth of the input size. Translations grow
    // eightfold, 1.5 becoming 12, while p shrinks by the same factor so that its product with the
    // larger coordinates is unchanged. The matrix m has no unit of length and stays.
    t[0] *= 8.0;
    t[1] *= 8.0;
    p[0] /= 8.0;
    p[1] /= 8.0;
  }

  const ImageFrame* src = ctx->pSrcFrames;
  const i32 W = src ? src[k].iWidth : ctx->iSrcWidth, H = src ? src[k].iHeight : ctx->iSrcHeight;

  // 5. Bayer input: the input frame itself is warped and the crop shrinks.
  if (ctx->iBayerMode == 1 && src) {
    const HdrFrontRect& V = ctx->rcWarpValid[k];
    // Scaled to input pixels after giving up one work pixel on each side: left 2 becomes 24 and
    // right 398 becomes 3176.
    IntRect in = {(V.left + 1) * 8, (V.top + 1) * 8, (V.right - 1) * 8, (V.bottom - 1) * 8};
    ImageFrame* tmp = nullptr;
    st = HdrImage_Create(&tmp, W, H, 0xD01, mem);
    if (st != 0) return st;
    HdrWarp_Image(&src[k], tmp, m, t, p, &in, nullptr);
    // The caller's input frame is overwritten with the aligned one.
    HdrImage_Copy(&ctx->pSrcFrames[k], tmp);
    HdrImage_Free(&tmp, mem);
    // A right edge of 0 means that no crop has been recorded yet. Later frames can only shrink it,
    // so the crop ends up as the area valid in all the frames warped: lefts of 24 and 40 give 40.
    if (ctx->iValidRightC == 0) {
      ctx->iValidTopC = in.top;
      ctx->iValidLeftC = in.left;
      ctx->iValidBottomC = in.bottom;
      ctx->iValidRightC = in.right;
    } else {
      if (in.top > ctx->iValidTopC) ctx->iValidTopC = in.top;
      if (in.left > ctx->iValidLeftC) ctx->iValidLeftC = in.left;
      if (in.bottom < ctx->iValidBottomC) ctx->iValidBottomC = in.bottom;
      if (in.right < ctx->iValidRightC) ctx->iValidRightC = in.right;
    }
  }

  // 6. Displacement grids from the model.
  const i32 c = ctx->aiStageConst[0];
  const i32 gw = CellsOf(W, c), gh = CellsOf(H, c);
  // One border cell on each side, so grid column x covers input pixels from c * (x - 1). W = 1000
  // with c = 64 gives 16 cells and 18 columns.
  const i32 cols = gw + 2, rows = gh + 2;
  ctx->fGlobalShiftX = ctx->fGlobalShiftY = 0.0f;
  ctx->aiShift[k][0] = ctx->aiShift[k][1] = 0;
  // The slot's earlier grids belong to an earlier shot or call.
  FreeBlock(mem, ctx->api32DispX[j]);
  FreeBlock(mem, ctx->api32DispY[j]);
  const size_t gridBytes = static_cast<size_t>(cols) * rows * sizeof(i32);
  i32* gx = static_cast<i32*>(Zalloc(mem, gridBytes));
  i32* gy = static_cast<i32*>(Zalloc(mem, gridBytes));
  if (!gx || !gy) {
    MMemFree(mem, gx);
    MMemFree(mem, gy);
    return HDRF_ERR_NOMEM;
  }
  // Without a trusted model the grids keep their zeros. lDeferredStatus belongs to the whole
  // context and is not reset here, so a failure on one frame also holds for those aligned after it
  // until it is cleared.
  if (ctx->lDeferredStatus != HDRF_ALIGN_FAILED && ctx->auAlignFlag[k] != 1)
    HdrMotion_GridDisplacement(m, t, p, gx, gy, ctx->aiStageConst[3], cols, rows);
  // The context owns the grids from here on, so the later exits must not free them.
  ctx->api32DispX[j] = gx;
  ctx->api32DispY[j] = gy;
  ctx->iDispCols = cols;
  ctx->iDispRows = rows;
  // The Bayer input has already been warped above, so the checks and the block search do not
  // apply.
  if (ctx->iBayerMode == 1) return HDRF_OK;

  // 7.
  HdrFront_CheckCentreShift(mem, ctx, k, nullptr, cb, user);

  // 8. Grid points whose nearby keypoints disagree with the model.
  u8* marks = static_cast<u8*>(Zalloc(mem, static_cast<size_t>(cols) * rows));
  // Refinement is optional: without the marks the grids from the model are still complete.
  if (!marks) return HDRF_OK;
  for (i32 y = 1; y <= gh - 1; ++y) {
    for (i32 x = 1; x <= gw - 1; ++x) {
      // The centre of the cell in work pixels, the unit of the keypoints. For c = 64 and x = 3 it
      // is (192 - 32) / 8 = 20.
      const double cx = (c * x - c / 2) / 8, cy = (c * y - c / 2) / 8;
      double sw = 0, sx = 0, sy = 0;
      i32 contrib = 0;
      for (i32 i = 0; i < n; ++i) {
        if (ctx->apuPtScore[k][i] == 0) continue;
        const double ddy = cy - ctx->apfPtY[R][i], ddx = cx - ctx->apfPtX[R][i];
        // The weight is 1 at the keypoint and falls to one half at a squared distance of 128,
        // about 11 work pixels, so near keypoints dominate the mean.
        const double wt = 128.0 / (ddy * ddy + ddx * ddx + 128.0);
        sw += wt;
        sx += wt * ctx->apfPtX[k][i];
        sy += wt * ctx->apfPtY[k][i];
        ++contrib;
      }
      // At least four scored keypoints are required. The limit of 0.125 work pixels equals one
      // input pixel.
      if (contrib > 3 && sw > 0) {
        const double ex = sx / sw, ey = sy / sw;
        if (fabs(ex) > 0.125 || fabs(ey) > 0.125) marks[y * cols + x] = 1;
      }
    }
  }

  // 9. Whole-frame shift from the global estimate.
  const ImageFrame* wk = ctx->apWorkFrame[k];
  // Converts from work pixels to input pixels by the ratio of the frame sizes.
  ctx->aiShift[k][0] = RoundHalfAway(static_cast<double>(W) * ctx->fGlobalShiftX / wk->iWidth);
  ctx->aiShift[k][1] = RoundHalfAway(static_cast<double>(H) * ctx->fGlobalShiftY / wk->iHeight);

  // 10.
  ctx->auSearchOpt[1] = 1;
  const size_t pbytes = static_cast<size_t>(3) * c * c;
  u8* pa = static_cast<u8*>(Zalloc(mem, pbytes));
  u8* pb = static_cast<u8*>(Zalloc(mem, pbytes));
  if (!pa || !pb) {
    MMemFree(mem, pa);
    MMemFree(mem, pb);
    MMemFree(mem, marks);
    return HDRF_ERR_NOMEM;
  }
  ctx->auSearchOpt[2] = 1;

  // 11. Block search on the input frames.
  st = HDRF_OK;
  if (ctx->uMode != 0x400 && src) {
    const ImageFrame& fr = src[R];
    const ImageFrame& fk = src[k];
    for (i32 y = 0; y < rows && st == HDRF_OK; ++y) {
      for (i32 x = 0; x < cols && st == HDRF_OK; ++x) {
        if (!marks[y * cols + x]) continue;
        // References into the grids, so the correction found below is stored in place.
        i32& dxv = gx[y * cols + x];
        i32& dyv = gy[y * cols + x];
        const i32 ddx = dxv + ctx->aiShift[k][0], ddy = dyv + ctx->aiShift[k][1];
        // Adding the size of the displacement keeps both windows from starting before the cell.
        // For ddx = 5 the reference starts 5 pixels in and frame k at 0; for ddx = -5 they start
        // at 5 and 10.
        const i32 px = c * (x - 1) + (ddx < 0 ? -ddx : ddx), py = c * (y - 1) + (ddy < 0 ? -ddy : ddy);
        HdrFront_CopyLumaWindow(fr.pu8Plane[0], fr.iWidth, fr.iHeight, fr.iPitch[0], pa, c, c, c, px, py,
                                fr.uPixFmt);
        HdrFront_CopyLumaWindow(fk.pu8Plane[0], fk.iWidth, fk.iHeight, fk.iPitch[0], pb, c, c, c, px - ddx,
                                py - ddy, fk.uPixFmt);
        i32 sx = 0, sy = 0, o3, o4, o5;
        st = HdrFront_PatchShiftSearch(mem, ctx, pa, pb, 0, fk.uPixFmt, 0, c, c, c, c, c, c, &sx, &sy, &o3, &o4, &o5,
                                       1, 0, cb, user);
        if (st == HDRF_OK) {
          // Only the correction is added; the whole-frame part stays separate in aiShift, so a
          // reader of the grid has to add it.
          dxv += sx;
          dyv += sy;
        }
      }
    }
  }
  // The stop request is asked for once, after the search, and the buffers are still freed.
  if (st == HDRF_OK && cb && cb(ctx->uProgress, 0, user) == HDRF_STOPPED) st = HDRF_STOPPED;
  MMemFree(mem, pa);
  MMemFree(mem, pb);
  MMemFree(mem, marks);
  return st;
}

// Replaces the n values by points on a straight line; values already on a line are reproduced up
// to rounding.
void HdrFront_FitLineInPlace(float* v, i32 n) {
  if (!v || n < 1) return;
  float Sv = 0.0f, Si = 0.0f;
  for (i32 i = 0; i < n; ++i) {
    Sv += v[i];
    Si += static_cast<float>(i);
  }
  const float fn = static_cast<float>(n);
  float Sxx = 0.0f, Sxy = 0.0f;
  for (i32 i = 1; i < n; ++i) {
    const float di = fn * static_cast<float>(i) - Si;
    Sxx += di * di;
    Sxy += di * (fn * v[i] - Sv);
  }
  // With a single value the loop above does not run, the slope is 0 and the value comes out
  // unchanged.
  const float b = Sxx > 0.0f ? Sxy / Sxx : 0.0f;
  // This offset makes the line pass through the mean index and the mean value.
  const float a = (Sv - b * Si) / fn;
  for (i32 i = 0; i < n; ++i) v[i] = a + b * static_cast<float>(i);
}

// Fills the same grid layout as HdrFront_AlignFrame, but from a coarse motion field that must
// already be in apu8AlignBuf512[2] and [3]. The field is sampled at each cell centre, rounded,
// then smoothed into a surface spanned by the top and bottom rows.
i32 HdrFront_MotionGridFromField(MemHandle mem, HdrFrontContext* ctx, i32 k, HdrProgressFn cb, void* user) {
  if (!ctx || k < 0 || k > 2 || !ctx->pSrcFrames || !ctx->apWorkFrame[k]) return HDRF_ERR_ARG;
  const i32 W = ctx->pSrcFrames[k].iWidth, H = ctx->pSrcFrames[k].iHeight;
  const i32 w = ctx->apWorkFrame[k]->iWidth, h = ctx->apWorkFrame[k]->iHeight;
  const i32 c = ctx->aiStageConst[0];
  const i32 gw = CellsOf(W, c), gh = CellsOf(H, c), cols = gw + 2, rows = gh + 2;
  const i32 sh = ctx->iFeatLevels;
  const float* FX = reinterpret_cast<const float*>(ctx->apu8AlignBuf512[2]);
  const float* FY = reinterpret_cast<const float*>(ctx->apu8AlignBuf512[3]);
  if (!FX || !FY || W <= 0) return HDRF_ERR_ARG;
  // Highest column and row index of the field, so a row has Cf + 1 samples: w = 500 gives Cf = 4
  // and 5 samples.
  const i32 Cf = (w + 127) >> 7, Rf = (h + 127) >> 7;
  // The field lives in 512-byte buffers: samples past them are not read.
  const i32 cap = 512 / static_cast<i32>(sizeof(float));
  ctx->aiShift[k][0] = ctx->aiShift[k][1] = 0;
  const size_t cells = static_cast<size_t>(cols) * rows;
  i32* gx = static_cast<i32*>(Zalloc(mem, cells * sizeof(i32)));
  i32* gy = static_cast<i32*>(Zalloc(mem, cells * sizeof(i32)));
  if (!gx || !gy) {
    MMemFree(mem, gx);
    MMemFree(mem, gy);
    return HDRF_ERR_NOMEM;
  }
  // One allocation holds both components, so freeing fx releases fy too.
  float* fx = static_cast<float*>(Zalloc(mem, cells * 2 * sizeof(float)));
  if (!fx) {
    MMemFree(mem, gx);
    MMemFree(mem, gy);
    return HDRF_ERR_NOMEM;
  }
  float* fy = fx + cells;
  // Work pixels per input pixel, taken from the widths and used for both axes. It scales cell
  // centres down to the field, and dividing by it turns a field value back into input pixels: at
  // one eighth, 2 becomes 16.
  const float q = static_cast<float>(w) / static_cast<float>(W);
  // Level counts outside 1 to 29 give a scale of 1, which also keeps the shift defined.
  const float scale = static_cast<float>(1 << (sh > 0 && sh < 30 ? sh : 0));
  auto at = [&](const float* F, i32 r, i32 col) -> double {
    const i32 idx = r * (Cf + 1) + col;
    return idx >= 0 && idx < cap ? F[idx] : 0.0;
  };
  for (i32 yy = 0; yy <= gh; ++yy) {
    for (i32 xx = 0; xx <= gw; ++xx) {
      const float py = q * static_cast<float>(c * yy + c / 2) / scale;
      const float px = q * static_cast<float>(c * xx + c / 2) / scale;
      const i32 iy = static_cast<i32>(py), ix = static_cast<i32>(px);
      const double fyy = py - iy, fxx = px - ix;
      // Past the last sample both neighbours become that sample, so the edge value is repeated
      // instead of extrapolated.
      const i32 iy0 = iy < Rf ? iy : Rf, iy1 = Rf > iy ? iy + 1 : Rf;
      const i32 ix0 = ix < Cf ? ix : Cf, ix1 = Cf > ix ? ix + 1 : Cf;
      const float* F2[2] = {FX, FY};
      float* out[2] = {fx, fy};
      for (int comp = 0; comp < 2; ++comp) {
        const float* F = F2[comp];
        // Bilinear mix of four samples. With 0 and 4 above, 8 and 12 below, fxx = 0.5 and fyy =
        // 0.25, the rows give 2 and 10 and the result is 4.
        const double v = (at(F, iy0, ix0) * (1 - fxx) + at(F, iy0, ix1) * fxx) * (1 - fyy) +
                         (at(F, iy1, ix0) * (1 - fxx) + at(F, iy1, ix1) * fxx) * fyy;
        if (xx + 1 < cols && yy + 1 < rows) out[comp][(yy + 1) * cols + xx + 1] = static_cast<float>(v / q);
      }
    }
    if (yy + 1 < rows) {
      // The left border column repeats its neighbour. This must precede the copy of row 1 into row
      // 0 below, which then fills the corner as well.
      fx[(yy + 1) * cols] = fx[(yy + 1) * cols + 1];
      fy[(yy + 1) * cols] = fy[(yy + 1) * cols + 1];
    }
  }
  memcpy(fx, fx + cols, cols * sizeof(float));
  memcpy(fy, fy + cols, cols * sizeof(float));
  for (size_t i = 0; i < cells; ++i) {
    // aiShift was zeroed above, so the grid carries the whole displacement.
    gx[i] = RoundHalfAway(fx[i]) - ctx->aiShift[k][0];
    gy[i] = RoundHalfAway(fy[i]) - ctx->aiShift[k][1];
  }
  MMemFree(mem, fx);
  const i32 j = k - 1 > 0 ? k - 1 : 0;
  // The slot's previous grids are released before they are replaced.
  FreeBlock(mem, ctx->api32DispX[j]);
  FreeBlock(mem, ctx->api32DispY[j]);
  ctx->api32DispX[j] = gx;
  ctx->api32DispY[j] = gy;
  ctx->iDispCols = cols;
  ctx->iDispRows = rows;
  ctx->auSearchOpt[1] = 1;
  ctx->uProgress = 20;

  float* sm = static_cast<float*>(MMemAlloc(mem, cells * 2 * sizeof(float)));
  // Smoothing is optional: if its buffer cannot be allocated, the sampled grids stay as they are.
  if (sm) {
    i32* grids[2] = {gx, gy};
    for (int comp = 0; comp < 2; ++comp) {
      float* f = sm + comp * cells;
      for (size_t i = 0; i < cells; ++i) f[i] = static_cast<float>(grids[comp][i]);
      // Both pointers refer to rows inside f, fitted in place and then read by the blend, which
      // therefore writes only rows 1 to gh. The sampled values of those inner rows do not
      // influence the result.
      float* top = f;
      float* bot = f + static_cast<size_t>(gh + 1) * cols;
      HdrFront_FitLineInPlace(top, cols);
      HdrFront_FitLineInPlace(bot, cols);
      // Weights run linearly from the top row to the bottom row. For gh = 7 and r = 2, a top of 8
      // and a bottom of 16 give (8 * 6 + 16 * 2) / 8 = 10.
      for (i32 r = 1; r <= gh; ++r)
        for (i32 col = 0; col < cols; ++col)
          f[r * cols + col] = fmaf(top[col], static_cast<float>(gh + 1 - r), bot[col] * static_cast<float>(r)) /
                              static_cast<float>(gh + 1);
      for (size_t i = 0; i < cells; ++i) grids[comp][i] = RoundHalfAway(f[i]);
    }
    MMemFree(mem, sm);
  }
  // A stop is reported only after the new grids are in the context, so they remain complete and
  // owned by it.
  if (cb && cb(ctx->uProgress, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
  return HDRF_OK;
}

}  // extern "C"
