// The two denoise passes: method choice, strength lookup and the calls into
// the wavelet, range-filter, skin-smoothing and guided chroma methods.
#include "night/denoise/night_denoise.h"

#include "night/align/night_skin_smooth.h"
#include "platform/mmem.h"

namespace {

// Indexed by level / 2.
const f32 kFirstStrength[11] = {0, 2, 3, 3, 5, 10, 15, 20, 30, 50, 70};
const f32 kChromaStrength[11] = {0, 5, 5, 10, 15, 15, 20, 25, 30, 50, 70};
const i64 kGuidedSize[11] = {0, 7, 9, 11, 13, 15, 19, 21, 25, 27, 29};

// Keeps table reads in bounds: the highest odd level is 19, whose upper neighbour is entry 10, the
// last one.
i32 ClampLevel(i32 level) { return level < 0 ? 0 : (level > 20 ? 20 : level); }

// Level 7 of the first table averages entries 3 and 4: (3 + 5) * 0.5 = 4.
f32 LookupF(const f32* t, i32 level) {
  level = ClampLevel(level);
  const i32 i = level / 2;
  if ((level & 1) == 0) return t[i];
  return (t[i] + t[i + 1]) * 0.5f;
}

// Method 0: guide pyramid, then the low-band denoiser.
i32 WaveletMethod(MemHandle mem, WorkerPool* pool, ImageFrame* out, const ImageFrame* guide, const NightParam* p) {
  NightGuidePyramid pyr;
  // Clearing the record leaves data null for a level that is never allocated, since the loop at
  // the end passes both levels to MMemFree whatever the status.
  MMemSet(&pyr, 0, sizeof(pyr));
  for (i32 l = 0; l < 2; ++l) {
    pyr.level[l].rows = out->iHeight >> (l + 1);
    pyr.level[l].cols = out->iWidth >> (l + 1);
  }
  i32 status = VL_OK;
  for (i32 l = 0; l < 2 && status == VL_OK; ++l) {
    const size_t bytes = static_cast<size_t>(pyr.level[l].rows) * static_cast<size_t>(pyr.level[l].cols);
    // A one-pixel-wide or one-pixel-high image gives an empty level; asking for 1 byte then keeps
    // a null result meaning out of memory.
    pyr.level[l].data = static_cast<u8*>(MMemAlloc(mem, bytes ? bytes : 1));
    if (!pyr.level[l].data) status = VL_NO_MEMORY;
  }
  if (status == VL_OK) status = NightWavelet_GuidePyramid(mem, pool, guide, &pyr, 2);
  if (status == VL_OK) status = NightWavelet_LowBandDenoise(mem, pool, &pyr, out, 2, p);
  for (i32 l = 0; l < 2; ++l) MMemFree(mem, pyr.level[l].data);
  return status;
}

}  // namespace

f32 NightDenoise_FirstStrength(i32 level) { return LookupF(kFirstStrength, level); }

f32 NightDenoise_ChromaStrength(i32 level) { return LookupF(kChromaStrength, level); }

// Level 3 gives ((7 + 9) >> 1) + 1 = 9, the same size as level 4.
i64 NightDenoise_GuidedSize(i32 level) {
  level = ClampLevel(level);
  const i32 i = level / 2;
  if ((level & 1) == 0) return kGuidedSize[i];
  return ((kGuidedSize[i] + kGuidedSize[i + 1]) >> 1) + 1;
}

i32 NightWavelet_DenoiseTwoLevel(MemHandle mem, WorkerPool* pool, ImageFrame* out, ImageFrame* guide,
                                 const NightParam* params, i32 noise) {
  if (!params || !out) return VL_BAD_ARG;
  const i32 level = params->iDenoiseLevel;
  if (level == 0) return VL_OK;
  switch (params->iKeepMerged) {
    case 0:
      // The guide is the pre-tone copy; without it there is nothing to steer by.
      if (!guide) return VL_OK;
      // The guide is a copy of the fused frame: same size, its own luma plane.
      if (!guide->pu8Plane[0] || guide->iWidth != out->iWidth || guide->iHeight != out->iHeight) return VL_BAD_ARG;
      return WaveletMethod(mem, pool, out, guide, params);
    case 1: {
      // A negative level takes a quarter of the measured noise, so noise 20 gives 5. The -1 for
      // chroma keeps this pass on luma.
      const f32 s = level < 0 ? static_cast<f32>(static_cast<f64>(noise) * 0.25) : NightDenoise_FirstStrength(level);
      return NightPyr_RangeDenoise(mem, pool, out, nullptr, s, -1.0f);
    }
    case 2: {
      // Here a negative level uses the noise value unscaled, unlike the range filter above.
      const f32 s = level < 0 ? static_cast<f32>(noise) : NightDenoise_FirstStrength(level);
      const NightPoint p0 = {8, 8};
      // Together with p0 this marks corners 8 pixels inside the frame: (8, 8) and (632, 472) for
      // 640 x 480.
      const NightPoint p1 = {out->iWidth - 8, out->iHeight - 8};
      return NightAlign_SkinSmooth(mem, pool, out, nullptr, p0, p1, 1, s, 0.0f);
    }
    // An unknown method counts as nothing to do, not as an error.
    default:
      return VL_OK;
  }
}

i32 NightWavelet_DenoiseByLevel(MemHandle mem, WorkerPool* pool, ImageFrame* out, const NightParam* params) {
  if (!params || !out) return VL_BAD_ARG;
  // Negative levels get no noise-based strength here. The lookups clamp them to level 0: mode 0
  // then has chroma strength 0 and filters nothing, while mode 1 still runs with size 0, radius 1.
  const i32 level = params->iDenoiseLevel2;
  if (level == 0) return VL_OK;
  switch (params->iDenoiseMode) {
    case 0:
      return NightPyr_RangeDenoise(mem, pool, out, nullptr, -1.0f, NightDenoise_ChromaStrength(level));
    case 1:
      // The size is halved into a radius further down: level 20 gives size 29 and radius 15.
      return NightChroma_GuidedDenoise(mem, pool, out, static_cast<i32>(NightDenoise_GuidedSize(level)));
    default:
      return VL_OK;
  }
}
