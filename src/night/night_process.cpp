/*
 * Turns a burst of night frames into one image in out, and holds the rules for clamping
 * parameters, choosing tone and detail strength and placing the crop. Night_Process checks its
 * input first, then runs pre-filter, registration with fusion, tone, denoising, detail and crop in
 * that order, with out carrying the image from stage to stage. The input frames double as working
 * memory: the pre-filter changes their luma and later stages overwrite some of them. What a run
 * holds sits in RunHolders, and once the handle is accepted every exit goes through Finish.
 */
#include "night/night_process.h"

#include <algorithm>
#include <cstring>

#include "common/worker_pool.h"
#include "night/align/night_align.h"
#include "night/denoise/night_denoise.h"
#include "night/night_bright.h"
#include "night/night_detail.h"
#include "night/night_image.h"
#include "night/night_prefilter.h"
#include "night/night_resize.h"
#include "night/registration/night_array.h"
#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Narrower than NightImg_CarriedFormat: a run takes 4:2:0 layouts only, although NightImg_Copy
// also handles 4:2:2.
bool CarriedFormat(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_I420; }

void CopyRows(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 width, i32 rows) {
  for (i32 y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<i64>(y) * dstPitch, src + static_cast<i64>(y) * srcPitch, static_cast<size_t>(width));
}

// Everything a run holds that must go on every exit.
struct RunHolders {
  NightHandle* handle = nullptr;
  MemHandle mem = 0;
  WorkerPool* pool = nullptr;
  NightAlignParams align;
  bool alignReady = false;
  u8* scratch = nullptr;  // pre-filter scratch when out's plane is too small

  // Nothing is released when the record goes out of scope: a return that bypassed Finish would
  // keep the pool and the other blocks allocated.
  RunHolders() { std::memset(static_cast<void*>(&align), 0, sizeof(align)); }

  // Releases the guide mask, the align record's texture map and pyramid
  // holders, the scratch and the pool; a pool that does not shut down turns
  // the status into NIGHT_PROCESS_POOL.
  i32 Finish(i32 status) {
    if (handle) Night_ReleaseGuideMask(mem, &handle);
    if (alignReady) {
      NightImg_Free(mem, &align.stTexture);
      for (NightArray<DenseMat>& v : align.avPyramid) NightArray_Release(&v);
    }
    MMemFree(mem, scratch);
    scratch = nullptr;
    if (pool) {
      // Overrides any earlier status, so a caller can see the pool code for a run that had already
      // failed for another reason.
      if (WorkerPool_Destroy(pool) < 0) status = NIGHT_PROCESS_POOL;
      pool = nullptr;
    }
    return status;
  }
};

// The tone stage's view of out: two-plane layouts fill two pitches and
// planes, the three-plane one all three.
void FillToneView(const ImageFrame* f, NightToneView* v) {
  v->iWidth = f->iWidth;
  v->iHeight = f->iHeight;
  v->iLayout = f->uPixFmt == PIXFMT_NV12 ? NIGHT_TONE_NV12 : (f->uPixFmt == PIXFMT_NV21 ? NIGHT_TONE_NV21 : NIGHT_TONE_PLANAR_420);
  const i32 planes = f->uPixFmt == PIXFMT_I420 ? 3 : 2;
  for (i32 p = 0; p < planes; ++p) {
    v->aPitch[p] = f->iPitch[p];
    v->apPlane[p] = f->pu8Plane[p];
  }
  v->iZero = 0;
}

}  // namespace

i32 NightProcess_CropAndZoom(WorkerPool* pool, MemHandle mem, ImageFrame* out, ImageFrame* spare,
                             const IntRect& valid) {
  const i32 W = out->iWidth, H = out->iHeight;
  IntRect c;
  if (!NightProcess_CropRect(W, H, valid, &c)) return VL_OK;
  const i32 cw = c.right - c.left, ch = c.bottom - c.top;
  const i32 hw = W / 2, hh = H / 2, chw = cw / 2, chh = ch / 2;
  // Work block: the enlarged luma, then the two enlarged chroma planes. A
  // missing block skips the stage.
  const size_t lumaBytes = static_cast<size_t>(W) * H, chromaBytes = static_cast<size_t>(hw) * hh;
  u8* work = static_cast<u8*>(MMemAlloc(mem, lumaBytes + 2 * chromaBytes));
  if (!work) return VL_OK;
  u8* wy = work;
  u8* wu = work + lumaBytes;
  u8* wv = wu + chromaBytes;
  // The crops, packed, into the spare frame's planes: luma in plane 0, the
  // two chroma channels one after the other in plane 1.
  u8* sy = spare->pu8Plane[0];
  u8* su = spare->pu8Plane[1];
  u8* sv = su + static_cast<size_t>(chh) * chw;
  CopyRows(sy, cw, out->pu8Plane[0] + static_cast<i64>(c.top) * out->iPitch[0] + c.left, out->iPitch[0], cw, ch);
  const i32 cy0 = c.top / 2, cx0 = c.left / 2;
  if (out->uPixFmt == PIXFMT_I420) {
    CopyRows(su, chw, out->pu8Plane[1] + static_cast<i64>(cy0) * out->iPitch[1] + cx0, out->iPitch[1], chw, chh);
    CopyRows(sv, chw, out->pu8Plane[2] + static_cast<i64>(cy0) * out->iPitch[2] + cx0, out->iPitch[2], chw, chh);
  } else {
    for (i32 y = 0; y < chh; ++y) {
      // A chroma pair is two bytes, hence 2 * cx0. Which channel comes first does not matter here,
      // because the write-back below restores the same order for NV12 and NV21.
      const u8* row = out->pu8Plane[1] + static_cast<i64>(cy0 + y) * out->iPitch[1] + 2 * cx0;
      for (i32 x = 0; x < chw; ++x) {
        su[static_cast<i64>(y) * chw + x] = row[2 * x];
        sv[static_cast<i64>(y) * chw + x] = row[2 * x + 1];
      }
    }
  }
  // The resize takes rows before columns. out is written only after all three planes succeed, so a
  // failure leaves it unzoomed, not half replaced.
  i32 rc = NightImg_ResizePlane(pool, sy, ch, cw, wy, H, W);
  if (rc == VL_OK) rc = NightImg_ResizePlane(pool, su, chh, chw, wu, hh, hw);
  if (rc == VL_OK) rc = NightImg_ResizePlane(pool, sv, chh, chw, wv, hh, hw);
  if (rc == VL_OK) {
    CopyRows(out->pu8Plane[0], out->iPitch[0], wy, W, W, H);
    if (out->uPixFmt == PIXFMT_I420) {
      CopyRows(out->pu8Plane[1], out->iPitch[1], wu, hw, hw, hh);
      CopyRows(out->pu8Plane[2], out->iPitch[2], wv, hw, hw, hh);
    } else {
      for (i32 y = 0; y < hh; ++y) {
        u8* row = out->pu8Plane[1] + static_cast<i64>(y) * out->iPitch[1];
        for (i32 x = 0; x < hw; ++x) {
          row[2 * x] = wu[static_cast<i64>(y) * hw + x];
          row[2 * x + 1] = wv[static_cast<i64>(y) * hw + x];
        }
      }
    }
  }
  MMemFree(mem, work);
  return rc;
}

namespace {

// The plain detail pass: the spare frame's luma takes a copy of out's and is
// the source; the correction is written into out. The weight map's rows lie
// at the reference frame's pitch, so the source must use that pitch too: when
// the spare frame's differs, a plane of the map's pitch stands in.
i32 DetailBoost(MemHandle mem, WorkerPool* pool, ImageFrame* out, ImageFrame* spare, i32 gain, i32 fusionLevel,
                const ImageFrame* weight) {
  const i32 W = out->iWidth, H = out->iHeight;
  // Level 4 gives sigma 7 and limit 10, level 8 gives 5 and 10, level 0 gives 7 and 7.
  const u8 sigma = static_cast<u8>(fusionLevel > 5 ? 5 : 7);
  const i32 limit = fusionLevel < 3 ? 7 : 10;
  const u8* map = weight && weight->pu8Plane[0] ? weight->pu8Plane[0] : nullptr;
  u8* src = spare->pu8Plane[0];
  i32 srcPitch = spare->iPitch[0];
  ImageFrame own;
  std::memset(&own, 0, sizeof(own));
  if (map && weight->iPitch[0] != srcPitch) {
    const i32 st = NightImg_Alloc(mem, W, H, PIXFMT_GRAY8, &own, weight->iPitch[0], 0);
    if (st != VL_OK) return st;
    src = own.pu8Plane[0];
    srcPitch = own.iPitch[0];
  }
  // The copy must come before Night_DetailBoost, which takes src as its input and writes its
  // result into out.
  CopyRows(src, srcPitch, out->pu8Plane[0], out->iPitch[0], W, H);
  const i32 rc = Night_DetailBoost(mem, pool, src, W, H, srcPitch, out->pu8Plane[0], out->iPitch[0], gain, 12, sigma,
                                   0, limit, map);
  NightImg_Free(mem, &own);
  return rc;
}

}  // namespace

void NightProcess_WorkingParams(const NightParam* params, i32 count, NightParam* w) {
  NightParam_Init(w);
  if (!params) return;
  // A negative index passes through unchanged; with 5 frames a request of 9 becomes 4.
  w->iRefIndex = params->iRefIndex < 0 ? params->iRefIndex : std::min(params->iRefIndex, count - 1);
  w->iFusionLevel = Clamp(params->iFusionLevel, -1, 10);
  w->iAlignOption = Clamp(params->iAlignOption, 0, 3);
  w->iMergeStrength = Clamp(params->iMergeStrength, 0, 100);
  w->iMergeWindow = Clamp(params->iMergeWindow, 16, 48);
  w->iMergeOffset = Clamp(params->iMergeOffset, 0, 64);
  w->iMergeMode = Clamp(params->iMergeMode, 0, 1);
  w->iMergeRatio = Clamp(params->iMergeRatio, 0, 100);
  w->iKeepMerged = Clamp(params->iKeepMerged, 0, 2);
  w->iDenoiseLevel = Clamp(params->iDenoiseLevel, -1, 20);
  w->iDenoiseMode = Clamp(params->iDenoiseMode, 0, 1);
  w->iDenoiseLevel2 = Clamp(params->iDenoiseLevel2, 0, 20);
  w->iDetailMode = Clamp(params->iDetailMode, 0, 2);
  w->iDetailLevel = Clamp(params->iDetailLevel, 0, 20);
  w->iPostEnable = Clamp(params->iPostEnable, 0, 1);
  w->iUseFrames = params->iUseFrames < 0 ? count : std::min(params->iUseFrames, count);
  w->iPreFiltFlag = Clamp(params->iPreFiltFlag, 0, 1);
  w->iPreFiltType = Clamp(params->iPreFiltType, 0, 1);
  w->iPreFiltType2 = Clamp(params->iPreFiltType2, 0, 1);
  w->iPreFiltSize = Clamp(params->iPreFiltSize, 1, 5);
  w->iPreFiltSize2 = Clamp(params->iPreFiltSize2, 1, 5);
  w->iOption20 = Clamp(params->iOption20, 0, 1);
  w->lOption24 = params->lOption24;
  w->iFrameNum = 0;
}

bool NightProcess_CropRect(i32 W, i32 H, const IntRect& v, IntRect* crop) {
  if (W < 1 || H < 1) return false;
  // The full frame needs no zoom. Night_Process starts with this rectangle and keeps it when
  // fusion is off.
  if (v.left == 0 && v.top == 0 && v.right == W && v.bottom == H) return false;
  // A rectangle reaching outside the frame is read as its part inside.
  const i32 L = Clamp(v.left, 0, W), T = Clamp(v.top, 0, H), R = Clamp(v.right, 0, W), B = Clamp(v.bottom, 0, H);
  const i32 dw = R - L, dh = B - T;
  if (dw < 4 || dh < 4) return false;
  // a is the width that goes with the full height at the frame's shape, b the height that goes
  // with the full width; the one that fits inside the valid part decides. In a 4000 x 3000 frame a
  // valid part of 3960 x 2980 gives a = 3973 and b = 2970, so the crop is 3960 x 2968 once both
  // sides are cut to multiples of 4.
  const i32 a = static_cast<i32>(static_cast<i64>(dh) * W / H);
  const i32 b = static_cast<i32>(static_cast<i64>(dw) * H / W);
  const i32 hRaw = (a >= dw && b < dh) ? b : dh;
  const i32 ch = hRaw & ~3;
  const i32 cw = ((a >= dw || b < hRaw) ? dw : a) & ~3;
  if (cw < 4 || ch < 4) return false;
  // Per axis: the crop leans toward the narrower margin.
  auto place = [](i32 size, i32 cropSize, i32 lo, i32 hi) {
    const i32 slack = size - cropSize, lead = lo, trail = size - hi;
    i32 start;
    if (trail <= lead) {
      start = lo + (std::max(0, slack + trail - 2 * lead) >> 1);
    } else {
      const i32 margin = trail + (std::max(0, slack + lead - 2 * trail) >> 1);
      start = size - cropSize - margin;
    }
    return Clamp(start, 0, size - cropSize);
  };
  const i32 top = place(H, ch, T, B), left = place(W, cw, L, R);
  *crop = IntRect{left, top, left + cw, top + ch};
  return true;
}

void NightProcess_ToneSettings(i32 brightClass, i32 strength, i32 mergeMode, i32* toneStrength, i32* toneMode) {
  // The brightness class scales the strength: 33 becomes 46 when dim, stays 33 when dark and
  // becomes 52 otherwise, as the casts truncate. The result is not clamped again, so 100 can leave
  // as 160. Mode 2 is chosen only for the dark class.
  i32 s = strength, m = 0;
  if (brightClass == NIGHT_CLASS_DIM) {
    s = static_cast<i32>(static_cast<f64>(strength) * 1.4);
    m = mergeMode != 0 ? 1 : 0;
  } else if (brightClass == NIGHT_CLASS_DARK) {
    m = mergeMode != 0 ? 2 : 0;
  } else {
    s = static_cast<i32>(static_cast<f32>(strength) * 1.6f);
    m = mergeMode != 0 ? 1 : 0;
  }
  *toneStrength = s;
  *toneMode = m;
}

i32 NightProcess_DetailGain(i32 level, i32 keptFrames) {
  // With at most two kept frames, level 10 gives 8 * 4 + 16 = 48 and the gain stops rising at
  // level 17, at 76. With more frames level 10 gives 60 and level 20 gives 120.
  return keptFrames <= 2 ? std::min(level - 2, 15) * 4 + 16 : level * 6;
}

i32 Night_Process(NightHandle* handle, NightParam* params, const NightFrameList* frames, ImageFrame* out) {
  RunHolders run;
  if (!handle || !frames || !out) return VL_BAD_ARG;
  // A handle whose tag is wrong is not ours: nothing of it is touched.
  if (handle->sizeTag != NIGHT_HANDLE_TAG) return VL_BAD_ARG;
  // From here on each return goes through Finish, which also releases the guide mask. Even a
  // rejected call therefore uses the mask up, and it must be installed again for the next run.
  run.handle = handle;
  run.mem = handle->mem;
  const MemHandle mem = handle->mem;
  const i64 count64 = frames->count;
  if (count64 < 1 || count64 > NIGHT_MAX_FRAMES) return run.Finish(VL_BAD_ARG);
  const i32 count = static_cast<i32>(count64);
  for (i32 i = 0; i < count; ++i)
    if (!frames->frames[i]) return run.Finish(VL_BAD_ARG);
  // out is written while the frames are still needed, starting with its use as pre-filter scratch,
  // so it cannot be one of them.
  for (i32 i = 0; i < count; ++i)
    if (frames->frames[i] == out) return run.Finish(VL_UNSUPPORTED);
  const ImageFrame* f0 = frames->frames[0];
  const u32 fmt = f0->uPixFmt;
  if (!CarriedFormat(fmt) || out->uPixFmt != fmt) return run.Finish(VL_BAD_ARG);
  for (i32 i = 1; i < count; ++i)
    if (frames->frames[i]->uPixFmt != fmt) return run.Finish(VL_BAD_ARG);
  const i32 W = f0->iWidth, H = f0->iHeight;
  if (out->iWidth != W || out->iHeight != H) return run.Finish(VL_BAD_ARG);
  // Every plane the stages read or write, at pitches that hold a row.
  const i32 planes = fmt == PIXFMT_I420 ? 3 : 2;
  auto planesOk = [&](const ImageFrame* f) {
    for (i32 p = 0; p < planes; ++p)
      if (!f->pu8Plane[p] || f->iPitch[p] < (p == 0 || planes == 2 ? W : W / 2)) return false;
    return true;
  };
  if (!planesOk(out)) return run.Finish(VL_BAD_ARG);
  i32 maxPitch = 0;
  for (i32 i = 0; i < count; ++i) {
    if (!planesOk(frames->frames[i])) return run.Finish(VL_BAD_ARG);
    maxPitch = std::max(maxPitch, frames->frames[i]->iPitch[0]);
  }
  // Small images: frame 0 as it is.
  if (W < 100 || H < 100) {
    // This path comes before the two-frame minimum, so a single 99 x 2000 frame is copied while a
    // single 100 x 100 frame is refused below. It needs neither the pool nor matching sizes in the
    // other frames.
    const i32 rc = NightImg_Copy(out, f0);
    if (rc != VL_OK) return run.Finish(rc);
    if (params) {
      params->iRefIndex = 0;
      params->iFrameNum = count;
    }
    return run.Finish(VL_OK);
  }
  if (count < 2) return run.Finish(VL_BAD_ARG);
  for (i32 i = 1; i < count; ++i) {
    const ImageFrame* f = frames->frames[i];
    if (f->iWidth != W || f->iHeight != H) return run.Finish(VL_BAD_ARG);
  }
  // 4:2:0 chroma has half the rows and columns, and NightImg_Alloc rounds odd sizes down, so an
  // odd frame would get work images smaller than W x H.
  if ((W & 1) || (H & 1)) return run.Finish(VL_BAD_ARG);

  NightParam work;
  NightProcess_WorkingParams(params, count, &work);
  NightFrameList list;
  std::memset(&list, 0, sizeof(list));
  list.count = count;
  // Only pointers are copied, so the pre-filter and the later copies into a spare frame change the
  // caller's pixels.
  for (i32 i = 0; i < count; ++i) list.frames[i] = frames->frames[i];

  NightAlign_InitParams(&run.align);
  // Set only after the init call, because Finish releases what the record points at.
  run.alignReady = true;
  NightAlignParams& align = run.align;

  run.pool = WorkerPool_Create(mem, 4);
  if (!run.pool) return run.Finish(NIGHT_PROCESS_POOL);
  WorkerPool* pool = run.pool;

  // Registration and first fusion.
  i32 r = 0;
  i32 kept = 1;
  f32 noise = 0.0f;
  // These starting values serve a run without fusion: the full frame as valid area makes the crop
  // stage do nothing, and one kept frame selects the few-frames formula in
  // NightProcess_DetailGain.
  IntRect valid{0, 0, W, H};
  if (work.iFusionLevel != 0) {
    // The pre-filter's scratch holds pitch x height bytes at the frames'
    // pitch: out's plane 0 when its pitch suffices, else a block of its own.
    u8* scratch = out->pu8Plane[0];
    // out holds nothing of value before fusion, so its luma can be borrowed. With out at a pitch
    // of 4000 and a frame at 4096, a block of 4096 * H bytes is taken instead.
    if (out->iPitch[0] < maxPitch) {
      run.scratch = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(maxPitch) * H));
      if (!run.scratch) return run.Finish(VL_NO_MEMORY);
      scratch = run.scratch;
    }
    i32 rc = NightPre_FilterFrames(mem, pool, &list, count, work.iPreFiltType, work.iPreFiltSize, work.iPreFiltType2,
                                   work.iPreFiltSize2, work.iPreFiltFlag, scratch);
    if (rc != VL_OK) return run.Finish(rc);
    NightAlign_InitParams(&align);
    NightAlign_SetParams(&align, &work);
    rc = NightAlign_Run(handle, pool, &list, out, &align);
    if (rc != VL_OK) return run.Finish(rc);
    r = static_cast<i32>(align.iRefIndex);
    if (params) params->iRefIndex = r;
    kept = align.iKeptCount;
    noise = align.fNoise;
    valid = align.rcValid;
  } else {
    const i32 rc = NightImg_Copy(out, f0);
    if (rc != VL_OK) return run.Finish(rc);
  }
  // The reference used is spared and another frame gives up its pixels: reference 0 picks frame 1,
  // reference 3 picks frame 0. The two-frame minimum guarantees that frame 1 exists.
  ImageFrame* spare = list.frames[r == 0 ? 1 : 0];

  // Keep a copy of the fused frame as the first denoise pass's guide.
  ImageFrame* guide = nullptr;
  if (work.iKeepMerged == 0) {
    // Taken before the tone stage, which is given out's planes through the view, so the guide
    // keeps the fused values.
    const i32 rc = NightImg_Copy(spare, out);
    if (rc != VL_OK) return run.Finish(rc);
    guide = spare;
  }

  // Brightness of the fused frame, then the tone stage.
  NightToneView view;
  std::memset(&view, 0, sizeof(view));
  FillToneView(out, &view);
  NightToneParams tone;
  NightTone_ResetParams(&tone);
  // Runs even when the tone stage is skipped, and always before it, so the histogram and the class
  // describe the fused image, not the toned one.
  NightStat_LumaHistogram(handle, out, out->pu8Plane[0], nullptr, W, H, out->iPitch[0], handle->stats, 1);
  const i32 cls = NightStat_BrightnessClass(handle, handle->stats);
  if (!(work.iMergeStrength == 0 && work.iMergeOffset == 0 && work.iMergeWindow == 32)) {
    i32 strength = 0, mode = 0;
    NightProcess_ToneSettings(cls, work.iMergeStrength, work.iMergeMode, &strength, &mode);
    tone.iStrength = strength;
    tone.iSaturation = work.iMergeWindow;
    tone.iContrastOffset = work.iMergeOffset;
    tone.iCornerRatio = work.iMergeRatio;
    tone.iMode = mode;
    const i32 rc = NightTone_Run(mem, pool, &view, &tone, nullptr, nullptr, 0);
    if (rc != VL_OK && rc != NIGHT_TONE_NOTHING) return run.Finish(rc);
  }

  // Denoising.
  if (work.iDenoiseLevel != 0 || work.iDenoiseLevel2 != 0) {
    i32 rc = NightWavelet_DenoiseTwoLevel(mem, pool, out, guide, &work, static_cast<i32>(noise * 0.5f));
    if (rc != VL_OK) return run.Finish(rc);
    rc = NightWavelet_DenoiseByLevel(mem, pool, out, &work);
    if (rc != VL_OK) return run.Finish(rc);
  }

  // Detail. Its scratch frame follows the requested reference, not the one
  // used.
  if (work.iDetailLevel >= 1) {
    ImageFrame* dspare = list.frames[work.iRefIndex == 0 ? 1 : 0];
    if (work.iDetailMode == 1 || work.iDetailMode == 2) {
      ImageFrame desc = *dspare;
      ImageFrame a, b;
      // Both are zeroed up front so that both frees below hold when the first allocation fails and
      // b was never filled.
      std::memset(&a, 0, sizeof(a));
      std::memset(&b, 0, sizeof(b));
      i32 rc = NightImg_Alloc(mem, W, H, PIXFMT_GRAY8, &a, 0, 0);
      if (rc == VL_OK) rc = NightImg_Alloc(mem, W, H, PIXFMT_GRAY8, &b, 0, 0);
      if (rc == VL_OK) rc = Night_DetailMedian(mem, pool, out, &desc, &a, &b, work.iDetailMode, work.iDetailLevel);
      NightImg_Free(mem, &a);
      NightImg_Free(mem, &b);
      if (rc != VL_OK) return run.Finish(rc);
    } else {
      const i32 gain = NightProcess_DetailGain(work.iDetailLevel, kept);
      const ImageFrame* map = work.iFusionLevel != 0 ? &align.stTexture : nullptr;
      const i32 rc = DetailBoost(mem, pool, out, dspare, gain, work.iFusionLevel, map);
      if (rc != VL_OK) return run.Finish(rc);
    }
  }

  // Crop and zoom.
  if (work.iPostEnable == 1) {
    // Comes last because valid is given in the coordinates of the unzoomed frame, and the detail
    // stage has to see the image before it is enlarged to match its weight map.
    const i32 rc = NightProcess_CropAndZoom(pool, mem, out, spare, valid);
    if (rc != VL_OK) return run.Finish(rc);
  }
  return run.Finish(VL_OK);
}
