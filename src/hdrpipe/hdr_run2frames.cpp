// The two-frame HDR process: working copies at 1/8 scale, roles, brightness
// matching, registration of the dark frame, the fallback crop when that
// fails, else weights, masks, fusion and tone passes, correction planes and
// the full-resolution composition on eight row threads.
//
// Every work buffer comes from the caller's memory handle and is released on
// every path (success, fallback and failure); every thread this call starts
// is joined before it returns.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_convert.h"
#include "hdr/hdr_cropresize.h"
#include "hdr/hdr_guided.h"
#include "hdr/hdr_hist.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/fuse/hdr_blend.h"
#include "hdrpipe/fuse/hdr_fusion_masks.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"
#include "hdrpipe/hdr_chroma.h"
#include "hdrpipe/hdr_engine.h"
#include "hdrpipe/hdr_facemask.h"
#include "hdrpipe/hdr_output.h"
#include "hdrpipe/hdr_process_util.h"
#include "hdrpipe/hdr_stats.h"
#include "hdrpipe/hdr_thread.h"
#include "hdrpipe/reg/hdr_bright.h"
#include "hdrpipe/reg/hdr_feat.h"
#include "hdrpipe/reg/hdr_motion.h"
#include "hdrpipe/reg/hdr_warp.h"
#include "hdrpipe/seg/hdr_seam.h"
#include "platform/mmem.h"

namespace {

inline u8 Sat8(i64 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline u8* Row(const ImageFrame* img, i32 plane, i32 y) {
  return img->pu8Plane[plane] + static_cast<size_t>(y) * img->iPitch[plane];
}

// Rounds the cell count up so that a partial cell at the right or bottom still counts: width 4000
// with 256-pixel cells gives 16 columns and 18 padded ones.
void SetGrid(HdrGridSize* g, i32 cell, i32 shift, i32 w, i32 h) {
  g->cellW = g->cellH = cell;
  g->shift = shift;
  g->cols = (w + cell - 1) / cell;
  g->rows = (h + cell - 1) / cell;
  g->paddedCols = g->cols + 2;
  g->paddedRows = g->rows + 2;
}

// Clears whole pitches, row padding included, with the plane heights taken from the image's format
// layout. Planes without memory are skipped.
void ClearImage(ImageFrame* img) {
  i32 ph[3] = {0, 0, 0}, count = 0;
  HdrImage_PlaneLayout(img, ph, &count);
  for (i32 p = 0; p < count && p < 3; ++p)
    if (img->pu8Plane[p]) std::memset(img->pu8Plane[p], 0, static_cast<size_t>(ph[p]) * img->iPitch[p]);
}

// Everything of one call that is not a context slot released by
// HdrProcess_FreeWork: temporaries, the grid-warp job and its scratch grids.
struct CallState {
  MemHandle mem;
  HdrContext* ctx;
  ImageFrame* matched = nullptr;  // temporary 0x604 image of step 8/9
  ImageFrame* gMask = nullptr;    // confidence mask of step 14
  ImageFrame* t1 = nullptr;
  ImageFrame* t2 = nullptr;
  ImageFrame* u = nullptr;
  u32* ransacWork = nullptr;
  i32* stepX = nullptr;
  i32* stepY = nullptr;
  // True only between a successful chroma start and its join, so that thread is joined once on
  // whichever path the call leaves.
  bool chromaStarted = false;

  // Waits for the warp thread before freeing the job and the scratch grids it works on. Handle and
  // pointers are cleared afterwards, so the second call, made through Release after step 27, finds
  // nothing left to do.
  void JoinWarp() {
    if (ctx->warpThread) {
      SyncThread_Wait(ctx->warpThread, -1);
      SyncThread_Close(ctx->warpThread);
      ctx->warpThread = 0;
    }
    if (ctx->warpJob) MMemFree(mem, ctx->warpJob);
    ctx->warpJob = nullptr;
    if (stepX) MMemFree(mem, stepX);
    if (stepY) MMemFree(mem, stepY);
    stepX = stepY = nullptr;
  }
  // Can run as early as a failed allocation in step 3, when many slots are still empty: null slots
  // are skipped. The context's own work slots go last, after the threads and the temporaries.
  void Release() {
    // Threads first: they read the buffers released below.
    if (chromaStarted) HdrChroma_Join(mem, ctx);
    chromaStarted = false;
    HdrFaceMask_Join(mem, ctx);
    JoinWarp();
    for (ImageFrame** s : {&matched, &gMask, &t1, &t2, &u})
      if (*s) HdrImage_Free(s, mem);
    if (ransacWork) MMemFree(mem, ransacWork);
    ransacWork = nullptr;
    HdrProcess_FreeWork(mem, ctx);
  }
  i64 Fail(i64 status) {
    Release();
    return status;
  }
};

// Stores the result in the slot even when it is null, so a failed allocation leaves nothing there
// to free. The content is not initialised here; buffers that must start at zero are cleared by the
// caller.
template <typename T>
bool Alloc(MemHandle mem, T** slot, size_t count) {
  *slot = static_cast<T*>(MMemAlloc(mem, count * sizeof(T)));
  return *slot != nullptr;
}

bool Img(MemHandle mem, ImageFrame** slot, i32 w, i32 h, u32 fmt) {
  return HdrImage_Create(slot, w, h, fmt, mem) == HDRIMG_OK;
}

}  // namespace

extern "C" {

// Returns 0, an error, or the fallback's own status when registration fails. Exits before step 3
// return directly because nothing has been allocated yet; later error exits go through
// CallState::Fail. The context keeps the frames pointer rather than a copy, so the descriptors
// must stay valid for the whole call.
i64 HdrEngine_Run2Frames(MemHandle mem, HdrContext* ctx, ImageFrame* frames, u32 count, ImageFrame* output,
                         const HdrProcParam* param, u64 callerWord) {
  // 1. Entry checks. Every later stage sizes its buffers from frame 0:
  // frame 1 must match it, the output must share its format, and the size
  // must be even and at least 144 x 144 for the working scale's grids.
  if (HdrEngine_CheckHandle(ctx) != HDR_OK) return HDR_ERR_MAGIC;
  if (!frames || !output || !param || count != 2) return HDR_ERR_ARG;
  const ImageFrame& f0 = frames[0];
  if (f0.uPixFmt != HDR_FMT_NV12 && f0.uPixFmt != HDR_FMT_NV21) return HDR_ERR_INPUT_FORMAT;
  const ImageFrame& f1 = frames[1];
  if (f1.uPixFmt != f0.uPixFmt || output->uPixFmt != f0.uPixFmt || f1.iWidth != f0.iWidth ||
      f1.iHeight != f0.iHeight)
    return HDR_ERR_ARG;
  if (f0.iWidth < 144 || f0.iHeight < 144 || (f0.iWidth & 1) || (f0.iHeight & 1)) return HDR_ERR_FORMAT;

  // 2. Call state and geometry.
  ctx->frames = frames;
  ctx->frameCount = static_cast<i32>(count);
  ctx->param = *param;
  ctx->callerWord = callerWord;
  ctx->regFailed[0] = ctx->regFailed[1] = 0;
  // Descriptors without pixel planes: nothing to do, nothing written.
  if (!f0.pu8Plane[0] || !f0.pu8Plane[1] || !f1.pu8Plane[0] || !f1.pu8Plane[1] || !output->pu8Plane[0] ||
      !output->pu8Plane[1])
    return VL_NO_ENGINE;
  if (output->iWidth < 2 || output->iHeight < 2) return HDR_ERR_ARG;
  const i32 w = f0.iWidth, h = f0.iHeight;
  // Rounds down to an even size: a width of 1000 gives 2 * 62 = 124 samples, which stand for 992
  // pixels. Up to 14 pixels at the right and bottom therefore have no small-scale sample of their
  // own.
  const i32 ws = 2 * (w / 16), hs = 2 * (h / 16);
  ctx->scaleFactor = 8;
  ctx->scaleShift = 3;
  SetGrid(&ctx->gridSize, 32, 5, w, h);
  SetGrid(&ctx->warpGridSize, 256, 8, w, h);
  ctx->refOutput = (output->iWidth == w && output->iHeight == h) ? output : &frames[0];
  ctx->faceInfo = HdrFaceInfo{};
  CallState cs{mem, ctx};
  const HdrGridSize& g32 = ctx->gridSize;
  const HdrGridSize& g256 = ctx->warpGridSize;
  const size_t cellCount = static_cast<size_t>(g32.paddedCols) * g32.paddedRows;
  const size_t warpCount = static_cast<size_t>(g256.paddedCols) * g256.paddedRows;
  const size_t small = static_cast<size_t>(ws) * hs;

  // 3. Working images and buffers.
  for (i32 i = 0; i < 2; ++i) {
    // The chain stops at the first failure. Slots filled before it are context fields, so Fail
    // releases them without knowing how far the chain got.
    if (!Img(mem, &ctx->workImage[i], ws, hs, HDR_FMT_YUV444_3P) ||
        !Img(mem, &ctx->matchedImage[i], ws, hs, HDR_FMT_YUV444_3P) || !Alloc(mem, &ctx->lumaHist[i], 256) ||
        !Alloc(mem, &ctx->cellGrid[i], cellCount) || !Alloc(mem, &ctx->pointX[i], 128) ||
        !Alloc(mem, &ctx->pointY[i], 128) || !Alloc(mem, &ctx->pointFlag[i], 128) ||
        !Alloc(mem, &ctx->warpGridX[i], warpCount) || !Alloc(mem, &ctx->warpGridY[i], warpCount) ||
        !Img(mem, &ctx->baseWeight[i], ws, hs, HDR_FMT_GRAY8) || !Img(mem, &ctx->fusionWeight[i], ws, hs, HDR_FMT_GRAY8) ||
        !Img(mem, &ctx->diffImage[i], ws, hs, HDR_FMT_YUV444_3P))
      return cs.Fail(HDR_ERR_NOMEM);
    std::memset(ctx->cellGrid[i], 0, cellCount * sizeof(i16));
    std::memset(ctx->pointFlag[i], 0, 128 * sizeof(u64));
    // Zero displacement means no movement. Step 9 writes only the dark frame's pair of grids, and
    // leaves even that at zero when there are too few keypoints.
    std::memset(ctx->warpGridX[i], 0, warpCount * sizeof(i32));
    std::memset(ctx->warpGridY[i], 0, warpCount * sizeof(i32));
    ClearImage(ctx->matchedImage[i]);
    ClearImage(ctx->diffImage[i]);
    ClearImage(ctx->fusionWeight[i]);
  }
  if (!Alloc(mem, &ctx->matchCurve, 512) || !Img(mem, &ctx->darkPreferMask, ws, hs, HDR_FMT_GRAY8) ||
      !Img(mem, &ctx->brightPreferMask, ws, hs, HDR_FMT_GRAY8) ||
      !Img(mem, &ctx->darkPreferSoft, ws, hs, HDR_FMT_GRAY8) ||
      !Img(mem, &ctx->brightPreferSoft, ws, hs, HDR_FMT_GRAY8) || !Img(mem, &ctx->ghostDiff, ws, hs, HDR_FMT_GRAY8) ||
      !Img(mem, &ctx->toneOutput, ws, hs, HDR_FMT_YUV444_3P) || !Img(mem, &ctx->fusedLuma, ws, hs, HDR_FMT_GRAY16) ||
      !Alloc(mem, &ctx->coefA, small) || !Alloc(mem, &ctx->coefB, small) || !Alloc(mem, &ctx->saturationCurve, 4096) ||
      !Img(mem, &ctx->faceMaskA, ws, hs, HDR_FMT_GRAY8) || !Img(mem, &ctx->faceMaskB, ws, hs, HDR_FMT_GRAY8))
    return cs.Fail(HDR_ERR_NOMEM);
  // Points into the second half of the 512-entry block, so it shares the lifetime of matchCurve
  // and must not be freed on its own.
  ctx->matchCurveInv = ctx->matchCurve + 256;
  for (ImageFrame* m : {ctx->darkPreferMask, ctx->brightPreferMask, ctx->darkPreferSoft, ctx->brightPreferSoft,
                        ctx->ghostDiff, ctx->toneOutput, ctx->fusedLuma, ctx->faceMaskA, ctx->faceMaskB})
    ClearImage(m);
  std::memset(ctx->coefA, 0, small * sizeof(i16));
  std::memset(ctx->coefB, 0, small * sizeof(i16));

  // 4. Saturation curve.
  HdrProcess_SaturationCurve(ctx->saturationCurve, param->lToneSaturation);

  // 5. Working copies and their statistics.
  for (i32 i = 0; i < 2; ++i) {
    const i32 rc = HdrConvert_ToWorkFormat(&frames[i], ctx->workImage[i], nullptr, 8, nullptr);
    if (rc != 0) return cs.Fail(rc);
    HdrStats_Frame(ctx->workImage[i], ctx->cellGrid[i], g32.cols, g32.rows, ctx->lumaHist[i], &ctx->meanLevel[i],
                   srgbDecode8, 8, 32);
  }

  // 6. Roles: the brighter frame is the reference; a tie keeps frame 0.
  const i32 R = ctx->meanLevel[0] < ctx->meanLevel[1] ? 1 : 0, K = 1 - R;
  ctx->brightIndex = R;
  ctx->darkIndex = K;
  ctx->refFrame = &frames[R];
  ImageFrame* SR = ctx->workImage[R];
  ImageFrame* SK = ctx->workImage[K];
  ImageFrame* WK = ctx->matchedImage[K];

  // 7. Keypoints on the reference.
  if (ctx->featureSet) HdrFeat_Free(mem, ctx->featureSet);
  ctx->featureSet = nullptr;
  const bool wide = ws >= hs;
  // The 128 equals the length given to each point array in step 3; the two must change together.
  ctx->featureSet = HdrFeat_Detect(mem, SR, wide ? 5 : 4, wide ? 4 : 5, 5, 128, ctx->pointX[R], ctx->pointY[R]);
  if (!ctx->featureSet) return cs.Fail(HDR_ERR_NOMEM);
  HdrFeatureSet* set = ctx->featureSet;
  const i32 n = set->count;
  ctx->pointCount = n;

  // 8. Brightness matching; the matched dark image.
  HdrBright_MatchTables(ctx->matchCurve, ctx->matchCurveInv, ctx->lumaHist[K], ctx->lumaHist[R], ws * hs);
  if (!Img(mem, &cs.matched, ws, hs, HDR_FMT_YUV444_3P)) return cs.Fail(HDR_ERR_NOMEM);
  // The curve is applied to a copy because SK has to keep the dark frame's own levels for the
  // statistics, differences and highlight steps below.
  HdrImage_Copy(cs.matched, SK);
  HdrImage_ApplyLut(cs.matched, ctx->matchCurve);

  // 9. Registration of the dark frame.
  double m[4] = {1, 0, 0, 1}, t[2] = {0, 0}, p[2] = {0, 0};
  // With fewer than four keypoints no motion is estimated and nothing is warped; the flag alone
  // leads to the fallback in step 11.
  if (n < 4) {
    ctx->regFailed[K] = 1;
  } else {
    if (!Alloc(mem, &cs.ransacWork, static_cast<size_t>(n) * 9)) return cs.Fail(HDR_ERR_NOMEM);
    // Tracks in the matched copy, whose brightness is close to the reference the keypoints came
    // from.
    HdrFeat_Track(set, cs.matched, ctx->pointX[K], ctx->pointY[K], 0);
    const i32* status = set->slotStatus[0];
    i32 pairs = 0;
    for (i32 j = 0; j < n; ++j) {
      // The unsigned cast also rejects negative status values. Accepted pairs are packed to the
      // front of the arrays, so index j of the feature set and index pairs of the point arrays
      // differ after the first rejection.
      if (static_cast<u32>(status[j]) > 44u) continue;
      ctx->pointX[R][pairs] = set->refX[j];
      ctx->pointY[R][pairs] = set->refY[j];
      ctx->pointX[K][pairs] = set->slotX[0][j];
      ctx->pointY[K][pairs] = set->slotY[0][j];
      ++pairs;
    }
    if (HdrMotion_EstimateRansac(cs.ransacWork, ws, hs, ctx->pointX[R], ctx->pointY[R], ctx->pointX[K],
                                 ctx->pointY[K], pairs, m, t, p) != 0) {
      // A failed estimate falls back to the identity, so the warps below still run on defined
      // numbers, but the flag stays set and the result is discarded in step 11.
      ctx->regFailed[K] = 1;
      m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1, t[0] = t[1] = 0, p[0] = p[1] = 0;
    }
    ClearImage(WK);
    IntRect V{0, 0, 0, 0};
    HdrWarp_Image(cs.matched, WK, m, t, p, nullptr, &V);
    HdrPlane_ExtendRect(WK->pu8Plane[0], ws, hs, WK->iPitch[0], &V);
    // Registration also counts as failed when the warped image covers less than 95% of the width
    // or 90% of the height. At ws = 500 the valid rectangle must be at least 475 columns wide.
    // Multiplying both sides keeps the test in integers.
    if (static_cast<i64>(V.right - V.left) * 20 < static_cast<i64>(ws) * 19 ||
        static_cast<i64>(V.bottom - V.top) * 20 < static_cast<i64>(hs) * 18)
      ctx->regFailed[K] = 1;
    IntRect V2{0, 0, 0, 0};
    // Now the unmatched dark image is warped with the same motion. The matched copy has served its
    // purpose once WK is made, so it is reused as the destination and copied back into SK.
    HdrWarp_Image(SK, cs.matched, m, t, p, nullptr, &V2);
    HdrPlane_ExtendRect(cs.matched->pu8Plane[0], ws, hs, cs.matched->iPitch[0], &V2);
    ClearImage(SK);
    HdrImage_Copy(SK, cs.matched);
    ctx->validRect[K] = V2;
    // Replaces the packed pairs with all n points in feature order, so that index j again means
    // the same keypoint in each array. The flag uses a tighter limit, 29, than the 44 accepted for
    // the estimate.
    for (i32 j = 0; j < n; ++j) {
      ctx->pointX[R][j] = set->refX[j];
      ctx->pointY[R][j] = set->refY[j];
      ctx->pointX[K][j] = set->slotX[0][j];
      ctx->pointY[K][j] = set->slotY[0][j];
      ctx->pointFlag[K][j] = static_cast<u32>(status[j]) <= 29u ? 1 : 0;
    }
    HdrMotion_PointResiduals(ctx->pointX[R], ctx->pointY[R], ctx->pointX[K], ctx->pointY[K], n, m, t, p);
    // Converts the motion from 1/8 scale to full resolution. A shift grows with the scale, so 3
    // small pixels become 24; p multiplies a coordinate, so it shrinks by 8 to keep the product
    // equal: 0.001 * 100 = 0.000125 * 800. The matrix m is a plain ratio and stays.
    double tf[2] = {t[0] * 8, t[1] * 8}, pf[2] = {p[0] / 8, p[1] / 8};
    HdrMotion_GridDisplacement(m, tf, pf, ctx->warpGridX[K], ctx->warpGridY[K], 8, g256.paddedCols, g256.paddedRows);
    MMemFree(mem, cs.ransacWork);
    cs.ransacWork = nullptr;
  }
  HdrImage_Free(&cs.matched, mem);

  // 10. Statistics of the registered dark image.
  HdrStats_Frame(SK, ctx->cellGrid[K], g32.cols, g32.rows, ctx->lumaHist[K], nullptr, srgbDecode8, 8, 32);
  HdrFeat_Free(mem, ctx->featureSet);
  ctx->featureSet = nullptr;

  // 11. Failed registration: the fallback output.
  if (ctx->regFailed[K]) {
    // All work memory is given back before the fallback, which needs only the input frame and the
    // output and may allocate a canvas of its own. It accepts NV21 only, so an NV12 pair ends with
    // its status 3.
    cs.Release();
    return HdrProcess_WriteFallback(mem, &frames[R], output);
  }

  // 12. Full-resolution warp of the dark frame.
  if (!Img(mem, &ctx->warpedDark, w, h, f0.uPixFmt) || !Alloc(mem, &cs.stepX, warpCount) ||
      !Alloc(mem, &cs.stepY, warpCount) || !Alloc(mem, &ctx->warpJob, 1))
    return cs.Fail(HDR_ERR_NOMEM);
  *ctx->warpJob = HdrWarpJob{&frames[K], ctx->warpedDark, ctx->warpGridX[K], ctx->warpGridY[K], cs.stepX, cs.stepY,
                             256, 8, static_cast<u32>(g256.paddedCols), static_cast<u32>(g256.paddedRows), nullptr,
                             nullptr};
  // Runs beside steps 13 to 27. Until JoinWarp, the job, the dark input frame, its displacement
  // grids and both step grids belong to this thread and must be neither changed nor freed.
  ctx->warpThread = SyncThread_Create(HdrWarp_GridThread, ctx->warpJob);
  if (!ctx->warpThread) return cs.Fail(HDR_ERR_THREAD);

  // 13. Faces and subject masks.
  {
    const i32 rc = HdrFaceMask_Start(mem, ctx, HdrSeam_CutByChroma);
    if (rc != 0) return cs.Fail(rc);
  }

  // 14. Initial weights and the confidence mask.
  if (!Img(mem, &cs.gMask, ws, hs, HDR_FMT_GRAY8)) return cs.Fail(HDR_ERR_NOMEM);
  ImageFrame* G = cs.gMask;
  ImageFrame* AR = ctx->baseWeight[R];
  ImageFrame* AK = ctx->baseWeight[K];
  for (i32 y = 0; y < hs; ++y) {
    const i32 yu = y > 0 ? y - 1 : 0, yd = y + 1 < hs ? y + 1 : hs - 1;
    const u8 *r = Row(SR, 0, y), *ru = Row(SR, 0, yu), *rd = Row(SR, 0, yd);
    const u8 *k = Row(SK, 0, y), *ku = Row(SK, 0, yu), *kd = Row(SK, 0, yd);
    u8* g = Row(G, 0, y);
    u8* ar = Row(AR, 0, y);
    u8* ak = Row(AK, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      const i32 xl = x > 0 ? x - 1 : 0, xr = x + 1 < ws ? x + 1 : ws - 1;
      // Half the sum of the horizontal and vertical differences, with neighbours clamped at the
      // border. Differences of 20 and 4 give 12, and the largest result, (255 + 255) >> 1, still
      // fits a byte.
      const i32 gR = (std::abs(r[xl] - r[xr]) + std::abs(ru[x] - rd[x])) >> 1;
      const i32 gK = (std::abs(k[xl] - k[xr]) + std::abs(ku[x] - kd[x])) >> 1;
      g[x] = static_cast<u8>(gR > gK ? gR : gK);
      // Starting weights: below 225 the reference carries everything (128 against 0); from 225 up,
      // near clipping, the dark frame dominates (36 against 128).
      const bool low = r[x] < 225;
      ar[x] = low ? 128 : 36;
      ak[x] = low ? 0 : 128;
    }
  }
  if (HdrBoxBlur_U8(mem, G->pu8Plane[0], ws, hs, G->iPitch[0], 4, 1) != 0) return cs.Fail(HDR_ERR_NOMEM);
  for (i32 y = 0; y < hs; ++y) {
    u8* g = Row(G, 0, y);
    const u8* r = Row(SR, 0, y);
    // Selects flat areas, plus textured ones where the reference is above 192. A smoothed gradient
    // of 5 to 8 is never selected, whatever the brightness.
    for (i32 x = 0; x < ws; ++x) g[x] = (g[x] < 5 || (g[x] >= 9 && r[x] > 192)) ? 255 : 0;
  }
  if (HdrBoxBlur_U8(mem, G->pu8Plane[0], ws, hs, G->iPitch[0], 8, 2) != 0 ||
      HdrBoxBlur_U8(mem, G->pu8Plane[0], ws, hs, G->iPitch[0], 8, 1) != 0)
    return cs.Fail(HDR_ERR_NOMEM);
  for (i32 y = 0; y < hs; ++y) {
    u8* g = Row(G, 0, y);
    // Steepens the blurred mask edge. The test comes first because 4 * 64 = 256 would wrap to 0 in
    // a byte; 63 still gives 252.
    for (i32 x = 0; x < ws; ++x) g[x] = g[x] >= 64 ? 255 : static_cast<u8>(4 * g[x]);
  }
  {
    i32 rc = HdrWeight_SmoothUnderMask(mem, AK->pu8Plane[0], ws, hs, AK->iPitch[0], G->pu8Plane[0], G->iPitch[0]);
    if (rc == 0)
      rc = HdrWeight_SmoothUnderMask(mem, AR->pu8Plane[0], ws, hs, AR->iPitch[0], G->pu8Plane[0], G->iPitch[0]);
    if (rc != 0) return cs.Fail(rc);
  }

  // 15. Local brightness correction of the matched dark image (signed bytes
  // in the mask image's plane).
  {
    // Borrows the mask's plane for signed differences, which is possible only because both weights
    // have already been smoothed with the mask.
    i8* e = reinterpret_cast<i8*>(G->pu8Plane[0]);
    const i32 ep = G->iPitch[0];
    for (i32 y = 0; y < hs; ++y) {
      const u8* r = Row(SR, 0, y);
      const u8* k = Row(WK, 0, y);
      for (i32 x = 0; x < ws; ++x) {
        const i32 d = r[x] - k[x];
        e[static_cast<size_t>(y) * ep + x] = static_cast<i8>(d < -128 ? -128 : (d > 127 ? 127 : d));
      }
    }
    // The wide blur leaves only the slowly varying brightness offset, so adding it below shifts
    // the local level of WK without copying the reference's fine detail into it.
    if (HdrBoxBlur_U8Compact(mem, e, ws, hs, ep, 64, 1) != 0) return cs.Fail(HDR_ERR_NOMEM);
    for (i32 y = 0; y < hs; ++y) {
      u8* k = Row(WK, 0, y);
      for (i32 x = 0; x < ws; ++x) k[x] = Sat8(k[x] + e[static_cast<size_t>(y) * ep + x]);
    }
  }
  HdrImage_Free(&cs.gMask, mem);

  // 16. The dark frame's level matching the reference's top bins.
  ctx->darkHighLevel = HdrProcess_DarkHighLevel(ctx->lumaHist[R], ctx->lumaHist[K]);

  // 17, 18. Masks, low-resolution fusion and tone, local tone, face regions.
  for (i32 i = 0; i < 256; ++i) {
    ctx->refCurve[i] = static_cast<u16>(i);
    // A gain of 1.5, rounded down: 100 becomes 150 and 255 becomes 382, which is why the table
    // holds 16-bit values. Both tables are set before the passes below, which receive the context.
    ctx->gainCurve[i] = static_cast<u16>((3 * i) >> 1);
  }
  {
    // Each pass works on what the earlier ones left in the context, so the order is fixed and the
    // first non-zero status skips the rest.
    i32 rc = HdrFusion_BuildMasks(mem, ctx, HdrFusion_LiveStages());
    if (rc == 0) rc = HdrFusion_LowResFuse(mem, ctx);
    if (rc == 0) rc = HdrTone_LocalPass(mem, ctx);
    if (rc == 0) rc = HdrFace_RestoreRegions(mem, ctx);
    if (rc != 0) return cs.Fail(rc);
  }

  // 19. Chroma fusion beside the luma corrections.
  {
    const HdrChromaStages stages{HdrPyramid_BlendTwo, HdrPlane_ToU8};
    // The chroma thread runs beside steps 20 to 25. In that time this thread writes only plane 0
    // of the difference images, the two coefficient planes and its own temporaries; keep it so
    // when adding work before the join.
    const i32 rc = HdrChroma_Start(mem, ctx, &stages);
    if (rc != 0) return cs.Fail(rc);
    cs.chromaStarted = true;
  }
  ImageFrame* F = ctx->toneOutput;
  ImageFrame* DK = ctx->diffImage[K];
  ImageFrame* DR = ctx->diffImage[R];
  const u16* gain = ctx->gainCurve;
  i16* CA = ctx->coefA;
  i16* CB = ctx->coefB;

  // 20. Luma differences to the fused image.
  for (i32 y = 0; y < hs; ++y) {
    const u8 *f = Row(F, 0, y), *k = Row(SK, 0, y), *r = Row(SR, 0, y);
    u8 *dk = Row(DK, 0, y), *dr = Row(DR, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      // Differences are stored around 128. With f = 160, a gained dark value of 135 gives 153, and
      // r = 150 gives 138. Anything beyond -128 to 127 is clipped.
      dk[x] = Sat8(f[x] - gain[k[x]] + 128);
      dr[x] = Sat8(f[x] - r[x] + 128);
    }
  }

  // 21. Guided filtering of the differences.
  if (!Img(mem, &cs.t2, ws, hs, HDR_FMT_GRAY8) || !Img(mem, &cs.t1, ws, hs, HDR_FMT_GRAY8) ||
      !Img(mem, &cs.u, ws, hs, HDR_FMT_GRAY8))
    return cs.Fail(HDR_ERR_NOMEM);
  {
    i32 rc = HdrGuidedFilter_Apply(mem, SR, DR, 16, nullptr, cs.t2, 4.0);
    // For the dark frame the filter's linear model is kept as well as used: CA and CB describe the
    // difference as a function of the dark pixel, and step 27 and the row threads evaluate it
    // again.
    if (rc == 0) rc = HdrGuidedFilter_ApplyCoef16(mem, SK, DK, 16, nullptr, CA, CB, 4.0);
    if (rc != 0) return cs.Fail(rc);
  }
  for (i32 y = 0; y < hs; ++y) {
    const u8* k = Row(SK, 0, y);
    u8* t1 = Row(cs.t1, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      const size_t i = static_cast<size_t>(y) * ws + x;
      // CA is a slope in 1/1024 units and CB an offset in 1/8 units, hence the factor 128. For CA
      // = 512, CB = 800 and k = 90 the result is 100 + 45 = 145. The coefficient planes have a
      // pitch of exactly ws until step 28 pads them.
      t1[x] = Sat8((CB[i] * 128 + CA[i] * k[x] + 512) >> 10);
    }
  }

  // 22. Textured areas move toward the filtered planes.
  {
    i32 rc = HdrDetail_BlendByGradient(mem, DK, &cs.t1->pu8Plane[0]);
    if (rc == 0) rc = HdrDetail_BlendByGradient(mem, DR, &cs.t2->pu8Plane[0]);
    if (rc != 0) return cs.Fail(rc);
  }

  // 23, 24. Where a frame's fusion weight is high its difference follows
  // the filtered plane.
  for (i32 pass = 0; pass < 2; ++pass) {
    const ImageFrame* B = ctx->fusionWeight[pass == 0 ? R : K];
    for (i32 y = 0; y < hs; ++y) {
      const u8* b = Row(B, 0, y);
      u8* uu = Row(cs.u, 0, y);
      // Halving brings the weight to 0..127, so after the blur q below runs from 0 to 63 and the
      // filtered plane never replaces the difference completely. A blurred value of 100 gives q =
      // 36, that is 36 parts filtered to 28 parts unfiltered.
      for (i32 x = 0; x < ws; ++x) uu[x] = b[x] >> 1;
    }
    if (HdrBoxBlur_U8(mem, cs.u->pu8Plane[0], ws, hs, cs.u->iPitch[0], 8, 1) != 0) return cs.Fail(HDR_ERR_NOMEM);
    for (i32 y = 0; y < hs; ++y) {
      const u8* uu = Row(cs.u, 0, y);
      if (pass == 0) {
        u8* dr = Row(DR, 0, y);
        const u8* t2 = Row(cs.t2, 0, y);
        for (i32 x = 0; x < ws; ++x) {
          const i32 q = Clamp(uu[x] - 64, 0, 64);
          dr[x] = Sat8((dr[x] * (64 - q) + t2[x] * q + 32) >> 6);
        }
      } else {
        u8* dk = Row(DK, 0, y);
        const u8* t1 = Row(cs.t1, 0, y);
        const u8* k = Row(SK, 0, y);
        for (i32 x = 0; x < ws; ++x) {
          const size_t i = static_cast<size_t>(y) * ws + x;
          const i32 q = Clamp(uu[x] - 64, 0, 64);
          const i32 d = dk[x], mm = k[x];
          // The first term is the offset that makes the model return the unfiltered difference d
          // at this pixel: d = 153, CA = 512 and mm = 90 give 864, and 864 / 8 + 45 = 153. Mixing
          // it with the filtered offset by q keeps CB in step with dk, which is blended by the
          // same weights in the next line.
          CB[i] = static_cast<i16>((((((d * 1024 - CA[i] * mm) + 64) >> 7) * (64 - q)) + q * CB[i] + 32) >> 6);
          dk[x] = Sat8(((64 - q) * d + q * t1[x] + 32) >> 6);
        }
      }
    }
  }

  // 25. Highlights of the dark frame take its own gain-corrected level.
  for (i32 y = 0; y < hs; ++y) {
    const u8* k = Row(SK, 0, y);
    u8* dk = Row(DK, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      const i32 mm = k[x];
      if (mm <= 224) continue;
      const size_t i = static_cast<size_t>(y) * ws + x;
      // With this c, gain plus difference minus 128 comes back to mm, the pixel's own level. The
      // weights 256 - mm and mm - 224 sum to 32, so 240 mixes old and new equally and 255 takes 31
      // of 32 parts from c. CB gets the same mix so that the model agrees with dk.
      const i32 c = mm - gain[mm] + 128;
      dk[x] = Sat8(((256 - mm) * dk[x] + (mm - 224) * c + 16) >> 5);
      CB[i] = static_cast<i16>(((256 - mm) * CB[i] + (mm - 224) * ((c * 1024 - mm * CA[i]) >> 7) + 16) >> 5);
    }
  }
  HdrImage_Free(&cs.t1, mem);
  HdrImage_Free(&cs.t2, mem);
  HdrImage_Free(&cs.u, mem);

  // 26. Chroma thread done.
  {
    // Cleared before the join, so that a failing status does not make Fail join the same thread
    // again.
    cs.chromaStarted = false;
    const i32 rc = HdrChroma_Join(mem, ctx);
    if (rc != 0) return cs.Fail(rc);
  }

  // 27. Final small-scale luma, then the full-resolution warp is done.
  for (i32 y = 0; y < hs; ++y) {
    const u8 *r = Row(SR, 0, y), *dr = Row(DR, 0, y), *k = Row(SK, 0, y), *q = Row(ctx->fusionWeight[K], 0, y);
    u8* f = Row(F, 0, y);
    for (i32 x = 0; x < ws; ++x) {
      const size_t i = static_cast<size_t>(y) * ws + x;
      const i32 mm = k[x], qq = q[x];
      // Rebuilds the dark side from the coefficients rather than from dk. With mm = 90, gain 135,
      // CA = 512 and CB = 864 this is 135 + 153 - 128 = 160, the fused value step 20 started from.
      // The next line overwrites that fused luma, so the differences must be finished by now.
      const i32 dark = gain[mm] + ((CB[i] * 128 + CA[i] * mm + 512) >> 10) - 128;
      f[x] = Sat8((((r[x] + dr[x] - 128) * (256 - qq)) + (dark * qq) + 128) >> 8);
    }
  }
  // The row threads read warpedDark, so it has to be complete before they start.
  cs.JoinWarp();

  // 28. Padding, the output rows, release.
  {
    // Upsampling needs a neighbour beyond each edge. Padding replaces the slots with planes two
    // samples larger each way, so pointers such as DK or CA taken earlier, and indexing by y * ws
    // + x, no longer apply.
    i32 rc = HdrImage_PadGray1(mem, &ctx->fusionWeight[K]);
    if (rc == 0) rc = HdrImage_PadGray1(mem, &ctx->fusionWeight[R]);
    if (rc == 0) rc = HdrImage_PadYuv444_1(mem, &ctx->diffImage[K]);
    if (rc == 0) rc = HdrImage_PadYuv444_1(mem, &ctx->diffImage[R]);
    if (rc == 0) rc = HdrPlane_Pad16_1(mem, &ctx->coefA, ws, hs);
    if (rc == 0) rc = HdrPlane_Pad16_1(mem, &ctx->coefB, ws, hs);
    if (rc != 0) return cs.Fail(rc);
  }
  // The status is held while the work data is released. By this point the row threads have been
  // joined, so nothing still reads the buffers.
  const i64 rc = HdrOutput_RunJobs(mem, ctx);
  cs.Release();
  return rc;
}

}  // extern "C"
