/*
 * Measures how bright a frame is from a thinned-out luma histogram. NightStat_LumaHistogram fills
 * the caller's 256 bins, takes their median and, for a narrow histogram, replaces it with the
 * threshold from NightStat_SplitThreshold, which runs OtsuPass from both ends. The handle carries
 * state between calls: a mode 1 call stores the split mode that later mode 0 calls reuse.
 * NightStat_BrightnessClass needs only a filled histogram.
 */
#include "night/night_bright.h"

namespace {

// One Otsu pass over p in the given direction: the first threshold of the
// largest score (mT w - m)^2 / (w (1 - w)) over the running sums w, m. The
// pass ends where the running weight reaches 1 or passes 0.999 (the last
// bins add nothing but rounding) and skips weights below 0.001. Returns the
// threshold (`start` when nothing scored); *wAt gets w at it, *wStop the
// running weight where the pass ended.
i32 OtsuPass(const f32* p, f32 mT, bool forward, i32 start, f32* wAt, f32* wStop) {
  f32 w = 0.0f, m = 0.0f;
  f64 best = -1.0;
  i32 t1 = start;
  f32 w1 = 0.0f;
  for (i32 k = 0; k < 256; ++k) {
    const i32 t = forward ? k : 255 - k;
    w += p[t];
    m += static_cast<f32>(t) * p[t];
    if (w == 1.0f || w > 0.999f) break;
    if (w < 0.001f) continue;
    // w and m cover the bins passed so far, so the formula works from either end. The two guards
    // above keep w * (1 - w) away from zero, and the strict test below keeps the first of equal
    // scores.
    const f64 d = static_cast<f64>(mT) * w - m;
    const f64 score = d * d / (static_cast<f64>(w) * (1.0 - w));
    if (score > best) {
      best = score;
      t1 = t;
      w1 = w;
    }
  }
  if (wAt) *wAt = w1;
  if (wStop) *wStop = w;
  return t1;
}

f32 MeanOf(const f32* p, i32 lo, i32 hi) {
  f32 s = 0.0f;
  for (i32 i = lo; i <= hi; ++i) s += static_cast<f32>(i) * p[i];
  return s;
}

i64 Median(const u64* hist, i64 n) {
  if (n < 2) return 0;
  i64 half = n / 2;
  i32 bin = 0;
  i32 i = 0;
  while (half >= 1 && i < 256) {
    half -= static_cast<i64>(hist[i]);
    bin = i;
    ++i;
  }
  const i64 overshoot = half < 0 ? -half : 0;
  // With 4 samples at level 4 and 6 at level 5, half goes 5, 1, -5. The overshoot of 5 exceeds 6 /
  // 2, so the result steps back to 4.
  if (static_cast<i64>(hist[bin] / 2) < overshoot && bin > 0) --bin;
  return bin;
}

}  // namespace

i32 NightStat_SampleShift(i64 width, i64 height) {
  const i64 L = width > height ? width : height;
  if (L < 513) return 0;
  // For 4000 x 3000 the shifted side goes 4000, 2000, 1000 and k ends at 3, giving a step of 8 and
  // 500 x 375 samples.
  i32 k = 1;
  while ((L >> (k - 1)) > 1025) ++k;
  return k;
}

i32 NightStat_LumaHistogram(NightHandle* handle, const ImageFrame* image, const u8* luma, i64* result, i64 width,
                            i64 height, i64 pitch, u64* histogram, i64 mode) {
  if (!histogram) return VL_OK;
  for (int i = 0; i < 256; ++i) histogram[i] = 0;
  const u8* base = image ? image->pu8Plane[0] : luma;
  if (!image && !luma) return VL_OK;
  if (width < 1 || height < 1 || !base) {
    if (result) *result = 0;
    return VL_OK;
  }
  const i32 k = NightStat_SampleShift(width, height);
  const i64 s = static_cast<i64>(1) << k;
  // A side shorter than s gives no samples; n is then 0 and so is the median.
  const i64 rows = height / s, cols = width / s;
  // Byte step and start of one luma sample in a row.
  i64 step = s, first = 0;
  bool counted = true;
  if (image) {
    switch (image->uPixFmt) {
      case PIXFMT_I420: case PIXFMT_I422H: case PIXFMT_NV12: case PIXFMT_NV21: case PIXFMT_NV16: case 0x804:
        break;
      case PIXFMT_YUYV: step = 2 * s; break;
      case PIXFMT_UYVY: step = 2 * s; first = 1; break;
      default: counted = false; break;
    }
  }
  if (counted) {
    for (i64 r = 0; r < rows; ++r) {
      const u8* row = base + r * s * pitch + first;
      for (i64 c = 0; c < cols; ++c) ++histogram[row[c * step]];
    }
  }
  const i64 n = rows * cols;
  const i64 median = Median(histogram, n);
  i64 level = median;
  if (mode == 1) {
    const i64 lo = median - 5 < 0 ? 0 : median - 5, hi = median + 5 > 255 ? 255 : median + 5;
    u64 near = 0;
    for (i64 i = lo; i <= hi; ++i) near += histogram[i];
    const bool narrow = static_cast<i64>(near) > n / 2;
    if (handle) handle->narrowHist = narrow ? 1 : 0;
    if (narrow) {
      u64 below = 0, used = 0;
      // used goes in as 0, which lets mode 3 choose the range. The mode 0 branch below passes the
      // stored non-zero mode instead, so the choice is not made again.
      level = NightStat_SplitThreshold(histogram, n, &below, 3, &used);
      if (handle) handle->splitMode = used;
    } else if (handle) {
      handle->splitMode = 0;
    }
  } else if (mode == 0 && handle && handle->splitMode != 0) {
    u64 below = 0, used = handle->splitMode;
    level = NightStat_SplitThreshold(histogram, n, &below, handle->splitMode, &used);
  }
  if (result) *result = level;
  return VL_OK;
}

i64 NightStat_SplitThreshold(const u64* histogram, i64 count, u64* belowQ10, u64 mode, u64* modeInOut) {
  if (!histogram || count < 1) {
    if (belowQ10) *belowQ10 = 0;
    return 0;
  }
  f32 p[256];
  for (int i = 0; i < 256; ++i) p[i] = static_cast<f32>(histogram[i]) / static_cast<f32>(count);
  f32 mT = MeanOf(p, 0, 255);
  f32 w1 = 0.0f, wStop = 0.0f;
  i32 t1 = OtsuPass(p, mT, true, 0, &w1, &wStop);
  u64 used = mode;
  if (mode == 3) {
    const u64 given = modeInOut ? *modeInOut : 0;
    if (given == 0) used = wStop > 0.85f ? 1 : (wStop < 0.15f ? 2 : 3);
  }
  if (used == 1 && w1 > 0.0f) {
    // The kept bins are divided by their share w1 so that they sum to 1 again. The 1 - w in the
    // score relies on that, and so does MeanOf, which does not divide by the weight.
    for (i32 i = t1 + 1; i < 256; ++i) p[i] = 0.0f;
    for (i32 i = 0; i <= t1; ++i) p[i] /= w1;
    mT = MeanOf(p, 0, t1);
    t1 = OtsuPass(p, mT, true, 0, &w1, &wStop);
  } else if (used == 2 && w1 < 1.0f) {
    const f32 rest = 1.0f - w1;
    for (i32 i = 0; i <= t1; ++i) p[i] = 0.0f;
    for (i32 i = t1 + 1; i < 256; ++i) p[i] /= rest;
    mT = MeanOf(p, t1 + 1, 255);
    t1 = OtsuPass(p, mT, true, 0, &w1, &wStop);
  }
  // Empty bins between two peaks all score alike, and each pass keeps the first it meets. With
  // equal peaks at 10 and 200 over the whole range, t1 is 10, t2 is 200 and the threshold lands
  // midway at 105.
  const i32 t2 = OtsuPass(p, mT, false, 255, nullptr, nullptr);
  const i64 threshold = (t1 + t2) / 2;
  if (belowQ10) {
    u64 below = 0;
    for (i64 i = 0; i <= threshold; ++i) below += histogram[i];
    *belowQ10 = (below << 10) / static_cast<u64>(count);
  }
  if (modeInOut) *modeInOut = used;
  return threshold;
}

i32 NightStat_BrightnessClass(const NightHandle*, const u64* histogram) {
  if (!histogram) return NIGHT_CLASS_DARK;
  u32 N = 0, S = 0;
  for (u32 i = 0; i < 256; ++i) {
    N += static_cast<u32>(histogram[i]);
    S += i * static_cast<u32>(histogram[i]);
  }
  // Adding N / 2 rounds to nearest: 4 samples summing to 238 give 60 and count as bright, where
  // plain division would give 59.
  const u32 mean = N == 0 ? 0 : (S + N / 2) / N;
  if (mean >= 60) return NIGHT_CLASS_BRIGHT;
  if (mean >= 35) return NIGHT_CLASS_DIM;
  return NIGHT_CLASS_DARK;
}
