#include "refocus/kernels/imgop_tone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Truncates a curve value to a table entry; out-of-range values (including
// those of a white point outside the curve's range) saturate.
u8 ToEntry(f64 v) {
  if (!(v < 255.0)) return 255;
  if (!(v > 0.0)) return 0;
  return static_cast<u8>(static_cast<i32>(v));
}

// Histogram and mean of the pixels on a grid of step max(rows, cols) / 480
// (1 up to 480): mean = sum / (count + 1).
i32 SampleStats(const cv::Mat& m, u32 hist[256]) {
  std::memset(hist, 0, 256 * sizeof(u32));
  const i32 rows = m.rows, cols = m.cols;
  const i32 big = std::max(rows, cols);
  const i32 step = big <= 480 ? 1 : big / 480;
  u64 n = 0, sum = 0;
  for (i32 r = 0; r < rows; r += step) {
    const u8* p = m.ptr<u8>(r);
    for (i32 c = 0; c < cols; c += step) {
      ++hist[p[c]];
      sum += p[c];
      ++n;
    }
  }
  return static_cast<i32>(sum / (n + 1));
}

// Mean a table gives to histogram b against the mean of histogram a, in percent.
i64 TableRatio(const u8 lut[256], const u32 ha[256], const u32 hb[256]) {
  u64 na = 0, sa = 0, nb = 0, sb = 0;
  for (i32 i = 0; i < 256; ++i) {
    na += ha[i];
    sa += static_cast<u64>(ha[i]) * i;
    nb += hb[i];
    sb += static_cast<u64>(hb[i]) * lut[i];
  }
  const i64 a = na >= 1 ? static_cast<i64>(sa / na) : 0;
  const i64 b = nb >= 1 ? static_cast<i64>(sb / nb) : 0;
  return (b * 100) / (a + 1);
}

void DarkenTable(u8 lut[256], f32 g) {
  for (i32 i = 0; i < 256; ++i)
    lut[i] = static_cast<u8>(static_cast<i32>(powf(static_cast<f32>(i) / 255.0f, g) * 255.0f + 0.5f));
}

void BrightenTable(u8 lut[256], f32 x) {
  const f64 xd = static_cast<f64>(x);
  const f64 inv = 1.0 / std::log(xd);
  for (i32 i = 1; i < 256; ++i)
    lut[i] = ToEntry(std::log((xd - 1.0) * (i / 255.0) * 1.028225806451613 + 1.0) * inv * 255.0 + 0.5);
  lut[0] = lut[1];
}

// Searches the table that brings the mean of histogram b (mean mb) towards
// that of histogram a (mean ma), then smooths it.
void SearchCurve(u8 lut[256], const u32 ha[256], i32 ma, const u32 hb[256], i32 mb) {
  if (ma <= mb) {
    f32 g = 1.1f, step = 0.1f;
    for (;;) {
      DarkenTable(lut, g);
      const i64 ratio = TableRatio(lut, ha, hb);
      if (ratio <= 100) break;
      if (ratio < 110) step = 0.05f;
      // The limit is the number 2.2 itself. In single precision 2.2f lies
      // above it, and eleven steps of 0.1f from 1.1f land exactly on 2.2f: the
      // comparison against 2.2f would let that table pass and stop one table
      // late, at about 2.3.
      if (static_cast<f64>(g) > 2.2) break;
      g += step;
    }
  } else {
    f32 x = 1.2f, step = 0.2f;
    for (;;) {
      BrightenTable(lut, x);
      const i64 ratio = TableRatio(lut, ha, hb);
      if (ratio > 99) break;
      if (100 - ratio < 10) step = 0.1f;
      if (x > 30.0f) break;
      x += step;
    }
  }
  // Box smoothing of radius min(i, 20, 254 - i) over the unsmoothed entries;
  // entries 0, 254 and 255 keep their values.
  u32 run[256];  // run[k] = lut[0] + ... + lut[k - 1]
  run[0] = 0;
  for (i32 k = 0; k < 255; ++k) run[k + 1] = run[k] + lut[k];
  for (i32 i = 1; i < 254; ++i) {
    const i32 r = std::min(std::min(i, 20), 254 - i);
    lut[i] = static_cast<u8>((run[i + r + 1] - run[i - r]) / static_cast<u32>(2 * r + 1));
  }
}

void ApplyTable(cv::Mat* img, const u8 lut[256]) {
  for (i32 r = 0; r < img->rows; ++r) {
    u8* p = img->ptr<u8>(r);
    for (i32 c = 0; c < img->cols; ++c) p[c] = lut[p[c]];
  }
}

// Tone matching of img to ref with img's statistics from imgStats.
void MatchTone(const cv::Mat& ref, const cv::Mat& imgStats, cv::Mat* img) {
  u32 ha[256], hb[256];
  const i32 ma = SampleStats(ref, ha);
  const i32 mb = SampleStats(imgStats, hb);
  if (static_cast<i64>(std::abs(ma - mb)) * 20 < ma) return;
  u8 lut[256];
  SearchCurve(lut, ha, ma, hb, mb);
  ApplyTable(img, lut);
}

}  // namespace

void ImgOp_ToneCurveLut(u8 lut[256], f64 g, f64 p) {
  if (g <= 1.0) {
    for (i32 i = 0; i < 256; ++i) lut[i] = static_cast<u8>(i);
    return;
  }
  const f64 inv = 1.0 / std::log(g);
  for (i32 i = 1; i < 256; ++i) {
    f64 t = i / 255.0;
    t = (g - 1.0) * t;
    t = (255.0 / p) * t;
    lut[i] = ToEntry(std::log(1.0 + t) * inv * 255.0 + 0.5);
  }
  lut[0] = lut[1];
}

i32 ImgOp_HistToneCurve(const cv::Mat* ref, cv::Mat* img) {
  if (!ref || !img) return VL_OK;
  MatchTone(*ref, *img, img);
  return VL_OK;
}

i32 ImgOp_HistToneCurveMat(const cv::Mat* ref, cv::Mat* img, const cv::Rect* roi) {
  if (!ref || !img || !roi) return VL_OK;
  // A window reaching outside img is cut to img; an empty one measures nothing
  // and leaves img as it is.
  const cv::Rect r = *roi & cv::Rect(0, 0, img->cols, img->rows);
  if (r.width <= 0 || r.height <= 0) return VL_OK;
  cv::Mat work(ref->size(), ref->type());
  cv::Mat(*img, r).copyTo(work);
  MatchTone(*ref, work, img);
  return VL_OK;
}
