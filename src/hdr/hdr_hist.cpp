/*
 * Counts the levels of 8-bit planes and maps pixels through 256-entry tables. To match tones,
 * HdrHist_MatchLut reduces a source and a target histogram to eleven decile points each, joins
 * matching points with straight segments and then reshapes the dark and bright ends. It only fills
 * the table; applying it is a separate call.
 */
#include "hdr/hdr_hist.h"

#include <string.h>

#include "platform/mmem.h"

extern "C" {

i32 HdrHist_Plane8(u32 hist[256], const u8* plane, i32 width, i32 height, i32 pitch) {
  memset(hist, 0, 256 * sizeof(u32));
  if (!plane) return 0;
  for (i32 y = 0; y < height; ++y) {
    const u8* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (i32 x = 0; x < width; ++x) ++hist[row[x]];
  }
  return 0;
}

// Adds to hist without clearing it, unlike HdrHist_Plane8, so the caller zeroes it first. rect is
// not clipped and must lie inside the plane.
i32 HdrImage_RegionHistogram(const u8* plane, i32 height, i32 width, i32 pitch, u32 hist[256], const IntRect* rect,
                             i32 step) {
  if (!plane || !hist) return 0;
  IntRect r = rect ? *rect : IntRect{0, 0, width, height};
  if (step < 1) step = 1;
  for (i32 y = r.top; y < r.bottom; y += step) {
    const u8* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (i32 x = r.left; x < r.right; x += step) ++hist[row[x]];
  }
  return 0;
}

void HdrImage_ApplyLut(ImageFrame* img, const u8 lut[256]) {
  if (!img || !lut || !img->pu8Plane[0]) return;
  for (i32 y = 0; y < img->iHeight; ++y) {
    u8* row = img->pu8Plane[0] + static_cast<ptrdiff_t>(y) * img->iPitch[0];
    for (i32 x = 0; x < img->iWidth; ++x) row[x] = lut[row[x]];
  }
}

i32 HdrImage_ApplyIdentityLut(MemHandle mem, ImageFrame* img) {
  u8* lut = static_cast<u8*>(MMemAlloc(mem, 256));
  if (!lut) return 4;
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<u8>(i);
  HdrImage_ApplyLut(img, lut);
  MMemFree(mem, lut);
  return 0;
}

// Each decile takes in at least one new level, so the points rise strictly until they reach 255:
// with all pixels at level 0 they are 0, 1, 2, ..., 10.
void HdrHist_DecilePoints(const u32 hist[256], i64 n, i32 points[11]) {
  points[0] = 0;
  i64 count = hist[0];
  i32 level = 1;
  for (int k = 1; k <= 10; ++k) {
    const i64 need = k * n / 10;
    i32 found = 255;
    while (level <= 255) {
      count += hist[level];
      if (count >= need) {
        found = level++;
        break;
      }
      ++level;
    }
    points[k] = found;
  }
}

namespace {
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

i32 HdrHist_MatchLut(MemHandle mem, const ImageFrame* target, const ImageFrame* source, u8 lut[256]) {
  if (!lut) return 2;
  u32* hist = static_cast<u32*>(MMemAlloc(mem, 2 * 256 * sizeof(u32)));
  if (!hist || !target || !source) {
    // Without the histograms no table can be fitted: the identity keeps the
    // source as it is.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<u8>(i);
    MMemFree(mem, hist);
    return hist ? 2 : 4;
  }
  u32* hs = hist;
  u32* ht = hist + 256;
  HdrHist_Plane8(hs, source->pu8Plane[0], source->iWidth, source->iHeight, source->iPitch[0]);
  HdrHist_Plane8(ht, target->pu8Plane[0], target->iWidth, target->iHeight, target->iPitch[0]);
  const i64 n = static_cast<i64>(source->iWidth) * source->iHeight;
  i32 a[11], b[11];
  HdrHist_DecilePoints(hs, n, a);
  HdrHist_DecilePoints(ht, n, b);
  MMemFree(mem, hist);

  for (int j = 0; j < 10; ++j) {
    // Points repeat only at 255; skipping them avoids a zero divisor. Source 40..50 onto target
    // 60..80 sends 45 to 70.
    if (a[j] >= a[j + 1]) continue;
    for (i32 v = a[j]; v < a[j + 1]; ++v)
      lut[v] = static_cast<u8>(Clamp(b[j] + (v - a[j]) * (b[j + 1] - b[j]) / (a[j + 1] - a[j]), 0, 255));
  }
  for (i32 v = a[10]; v <= 255; ++v) lut[v] = 255;

  // When the target's first decile is brighter, the second segment's slope is extended down to 0
  // instead: a 20, 40 and b 50, 70 send level 0 to 30.
  if (b[1] > a[1] && a[2] > a[1]) {
    if (a[2] > 3) {
      for (i32 v = 0; v < a[1]; ++v) {
        const i32 t = b[1] - (a[1] - v) * (b[2] - b[1]) / (a[2] - a[1]);
        lut[v] = static_cast<u8>(Clamp(t, 0, 255));
      }
    } else {
      int m = 4;
      for (int k = 3; k <= 9; ++k)
        if (a[k] > 3) {
          m = k;
          break;
        }
      const i32 x = a[m], y = b[m];
      // S / D is the mean slope of the segments on both sides of point m.
      const i32 D = 2 * (x - a[m - 1]) * (a[m + 1] - x);
      const i32 S = (a[m + 1] - x) * (y - b[m - 1]) + (x - a[m - 1]) * (b[m + 1] - y);
      if (D != 0)
        for (i32 v = 0; v < x; ++v) lut[v] = static_cast<u8>(Clamp(y - S * (x - v) / D, 0, 255));
    }
  }
  // Likewise for a darker ninth decile, with the upper slope aimed at 255.
  if (b[9] < a[9] && a[8] < a[9]) {
    const i32 D = 2 * (a[9] - a[8]) * (a[10] - a[9]);
    const i32 S = (a[10] - a[9]) * (b[9] - b[8]) + (a[9] - a[8]) * (255 - b[9]);
    if (D != 0)
      for (i32 v = a[9]; v < a[10]; ++v) lut[v] = static_cast<u8>(Clamp(b[9] + (v - a[9]) * S / D, 0, 255));
  }
  return 0;
}

}  // extern "C"
