/*
 * Manages the lifetime of a NightHandle and the one optional mask it owns, which marks dark pixels
 * of a grey frame with 255. Night_Create comes first and Night_Destroy last; in between,
 * Night_SetGuideMask may run repeatedly, each accepted frame replacing the earlier mask. It checks
 * the histogram's spread, thresholds with NightImg_OtsuThreshold and keeps the mask only if a cell
 * of a 3 x 3 grid is dark enough. Handle, stats and mask are allocated from the MemHandle stored
 * in the handle and must be freed through it.
 */
#include "night/night_handle.h"

#include "platform/mmem.h"

namespace {

const char kVersion[] = "Qentrix_Noctavel_2.1.12021.44";
const char kBuildDate[] = "05/08/2019";
const char kCopyright[] = "Copyright (C) 2019 Qentrix. All rights reserved.";

bool ValidHandle(const NightHandle* h) { return h && h->sizeTag == NIGHT_HANDLE_TAG; }

void Histogram(const ImageFrame* grey, u64 hist[256]) {
  for (int i = 0; i < 256; ++i) hist[i] = 0;
  for (i32 y = 0; y < grey->iHeight; ++y) {
    const u8* row = grey->pu8Plane[0] + static_cast<i64>(y) * grey->iPitch[0];
    for (i32 x = 0; x < grey->iWidth; ++x) ++hist[row[x]];
  }
}

// Takes the address of the pointer so it can be cleared, which makes a second call do nothing. The
// plane goes first because its address is stored in the frame.
void FreeMask(MemHandle mem, ImageFrame** mask) {
  if (!*mask) return;
  MMemFree(mem, (*mask)->pu8Plane[0]);
  MMemFree(mem, *mask);
  *mask = nullptr;
}

}  // namespace

i32 Night_Create(MemHandle mem, NightHandle** out) {
  if (!out) return VL_BAD_ARG;
  NightHandle* h = static_cast<NightHandle*>(MMemAlloc(mem, sizeof(NightHandle)));
  if (!h) return VL_NO_MEMORY;
  // Zeroing leaves guideMask null, which FreeMask relies on when no mask was ever installed.
  MMemSet(h, 0, sizeof(*h));
  h->stats = static_cast<u64*>(MMemAlloc(mem, 256 * sizeof(u64)));
  if (!h->stats) {
    MMemFree(mem, h);
    return VL_NO_MEMORY;
  }
  MMemSet(h->stats, 0, 256 * sizeof(u64));
  h->sizeTag = NIGHT_HANDLE_TAG;
  h->mem = mem;
  *out = h;
  return VL_OK;
}

void Night_Destroy(NightHandle** handle) {
  if (!handle || !ValidHandle(*handle)) return;
  NightHandle* h = *handle;
  const MemHandle mem = h->mem;
  FreeMask(mem, &h->guideMask);
  MMemFree(mem, h->stats);
  h->sizeTag = 0;
  MMemFree(mem, h);
  *handle = nullptr;
}

// mem must be the one the handle was created with, since the mask was allocated from that. The
// handle itself stays usable.
void Night_ReleaseGuideMask(MemHandle mem, NightHandle** handle) {
  if (!handle || !*handle) return;
  FreeMask(mem, &(*handle)->guideMask);
}

// Tries each split into levels 0..t and t + 1..255 and returns the t with the largest
// between-class variance. For half the pixels at 20 and half at 200, all t from 20 to 199 score
// the same and 20 is returned.
i32 NightImg_OtsuThreshold(const ImageFrame* grey) {
  if (!grey || !grey->pu8Plane[0] || grey->iWidth < 1 || grey->iHeight < 1) return 0;
  u64 hist[256];
  Histogram(grey, hist);
  const f32 n = static_cast<f32>(static_cast<i64>(grey->iWidth) * grey->iHeight);
  f32 prob[256];
  for (int i = 0; i < 256; ++i) prob[i] = static_cast<f32>(hist[i]) / n;
  f64 bestScore = 0.0;
  i32 best = 0;
  for (int t = 0; t < 256; ++t) {
    f64 wA = 0.0, sA = 0.0, wB = 0.0, sB = 0.0;
    for (int i = 0; i <= t; ++i) {
      wA += prob[i];
      sA += static_cast<f64>(i) * prob[i];
    }
    for (int i = t + 1; i < 256; ++i) {
      wB += prob[i];
      sB += static_cast<f64>(i) * prob[i];
    }
    // The small term avoids dividing by zero when a class is empty; such a class has weight 0 and
    // adds nothing to the score.
    const f64 mA = sA / (wA + 1e-7);
    const f64 mB = sB / (wB + 1e-7);
    const f64 mT = sA + sB;
    const f64 score = (mA - mT) * (mA - mT) * wA + (mB - mT) * (mB - mT) * wB;
    // A later threshold replaces an earlier one only when it scores higher.
    if (score > bestScore) {
      bestScore = score;
      best = t;
    }
  }
  return best;
}

// VL_OK does not mean a mask was installed: a flat or insufficiently dark frame also returns it
// and leaves guideMask null.
i32 Night_SetGuideMask(NightHandle* handle, const ImageFrame* grey) {
  if (!handle || !grey) return VL_BAD_ARG;
  if (grey->uPixFmt != PIXFMT_GRAY8) return VL_UNSUPPORTED;
  if (!grey->pu8Plane[0] || grey->iWidth < 1 || grey->iHeight < 1 || grey->iPitch[0] < grey->iWidth)
    return VL_BAD_ARG;
  // One mask at a time: whatever an earlier install left goes first.
  FreeMask(handle->mem, &handle->guideMask);

  const i32 w = grey->iWidth, h = grey->iHeight;
  u64 hist[256];
  Histogram(grey, hist);
  const i64 n = static_cast<i64>(w) * h;
  // Ignores about 1 % of the pixels at each end, so a few outliers cannot fake contrast. At 640 x
  // 480, t is 3072 and low is the first level where the running count passes that.
  const u64 t = static_cast<u64>(static_cast<f64>(n) * 0.01);
  i32 low = 255, high = 0;
  u64 cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += hist[i];
    if (cum > t) {
      low = i;
      break;
    }
  }
  cum = 0;
  for (int i = 255; i >= 0; --i) {
    cum += hist[i];
    if (cum > t) {
      high = i;
      break;
    }
  }
  // Levels 50 to 59 stop here, 50 to 60 go on.
  if (high - low <= 9) return VL_OK;

  ImageFrame* mask = static_cast<ImageFrame*>(MMemAlloc(handle->mem, sizeof(ImageFrame)));
  if (!mask) return VL_NO_MEMORY;
  MMemSet(mask, 0, sizeof(*mask));
  const size_t planeBytes = static_cast<size_t>(grey->iPitch[0]) * static_cast<size_t>(h);
  mask->pu8Plane[0] = static_cast<u8*>(MMemAlloc(handle->mem, planeBytes));
  if (!mask->pu8Plane[0]) {
    MMemFree(handle->mem, mask);
    return VL_NO_MEMORY;
  }
  mask->uPixFmt = PIXFMT_GRAY8;
  mask->iWidth = w;
  mask->iHeight = h;
  mask->iPitch[0] = grey->iPitch[0];
  MMemSet(mask->pu8Plane[0], 0, planeBytes);

  const i32 thresh = NightImg_OtsuThreshold(grey);
  for (i32 y = 0; y < h; ++y) {
    const u8* src = grey->pu8Plane[0] + static_cast<i64>(y) * grey->iPitch[0];
    u8* dst = mask->pu8Plane[0] + static_cast<i64>(y) * mask->iPitch[0];
    for (i32 x = 0; x < w; ++x) dst[x] = src[x] < thresh ? 255 : 0;
  }

  // Keep the mask only when some ninth of the frame is dark enough: more
  // than 30 % of a cell's nominal area (also for cells clipped at the border).
  const i32 cw = (w + 2) / 3, ch = (h + 2) / 3;
  const f64 need = 0.3 * static_cast<f64>(cw) * static_cast<f64>(ch);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const i32 y0 = r * ch, y1 = (r + 1) * ch < h ? (r + 1) * ch : h;
      const i32 x0 = c * cw, x1 = (c + 1) * cw < w ? (c + 1) * cw : w;
      i64 count = 0;
      for (i32 y = y0; y < y1; ++y) {
        const u8* row = mask->pu8Plane[0] + static_cast<i64>(y) * mask->iPitch[0];
        for (i32 x = x0; x < x1; ++x) count += row[x] == 255;
      }
      if (static_cast<f64>(count) > need) {
        // Ownership passes to the handle here; until then the mask is local and has to be freed on
        // other exits.
        handle->guideMask = mask;
        return VL_OK;
      }
    }
  }
  FreeMask(handle->mem, &mask);
  return VL_OK;
}

void Night_GetVersion(VersionInfo* out) {
  if (!out) return;
  out->iMajor = 2;
  out->iMinor = 1;
  out->iBuild = 125235020;
  out->iRevision = 44;
  out->pszVersion = kVersion;
  out->pszBuildDate = kBuildDate;
  out->pszCopyright = kCopyright;
}
