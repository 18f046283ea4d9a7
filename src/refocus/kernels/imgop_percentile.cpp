/*
 * Each entry point fills a 256-bin histogram through Accumulate, which picks the counted samples
 * at compile time, and Levels then turns it into the low and high grey levels. The all-samples
 * variant keeps its bins on the stack and cannot fail; the others share HeapPercentile, whose
 * result reports a failed allocation.
 */
#include "refocus/kernels/imgop_percentile.h"

#include "platform/mmem.h"

namespace {

enum class Count { kAll, kNonZero, kMasked };

// Only adds to hist, so the caller must zero it first. The mask is read at the image's own
// coordinates with its own row step, and no sizes are compared: it must cover every sampled
// position.
template <Count C>
void Accumulate(const cv::Mat& img, const cv::Mat* mask, i32 maskThreshold, u32* hist) {
  // Halving rounds down, so an odd last row or column is skipped: 5 rows give i = 0, 1 and read
  // rows 0 and 2.
  const i32 rows = img.rows / 2, cols = img.cols / 2;
  for (i32 i = 0; i < rows; ++i) {
    const u8* s = img.data + static_cast<size_t>(2 * i) * img.step[0];
    const u8* m = C == Count::kMasked ? mask->data + static_cast<size_t>(2 * i) * mask->step[0] : nullptr;
    for (i32 j = 0; j < cols; ++j) {
      const u8 v = s[2 * j];
      if (C != Count::kAll && v == 0) continue;
      if (C == Count::kMasked && static_cast<i32>(m[2 * j]) <= maskThreshold) continue;
      ++hist[v];
    }
  }
}

void Levels(const u32* hist, i32 perMille, u32* outLow, u32* outHigh) {
  // Passing true suits the non-zero counts too, since Accumulate left their bin 0 empty. With 1000
  // samples and perMille 250, the cap of 100 gives T = 100.
  ImgOp_HistogramLevels(hist, perMille < 100 ? perMille : 100, true, outLow, outHigh);
}

template <Count C>
bool HeapPercentile(const cv::Mat* image, const cv::Mat* mask, u32* outLow, u32* outHigh, i32 perMille,
                    i32 maskThreshold) {
  u32* hist = static_cast<u32*>(MMemAlloc(0, 256 * sizeof(u32)));
  // Leaves before either output is touched.
  if (!hist) return false;
  MMemSet(hist, 0, 256 * sizeof(u32));
  Accumulate<C>(*image, mask, maskThreshold, hist);
  Levels(hist, perMille, outLow, outHigh);
  MMemFree(0, hist);
  return true;
}

}  // namespace

void ImgOp_ImagePercentile(const cv::Mat* image, u32* outLow, u32* outHigh, i32 perMille) {
  u32 hist[256] = {0};
  Accumulate<Count::kAll>(*image, nullptr, 0, hist);
  Levels(hist, perMille, outLow, outHigh);
}

void ImgOp_HistPercentile(const cv::Mat* image, u32* outLow, u32* outHigh, i32 perMille) {
  HeapPercentile<Count::kNonZero>(image, nullptr, outLow, outHigh, perMille, 0);
}

void ImgOp_MaskedHistPercentile(const cv::Mat* image, const cv::Mat* mask, u32* outLow, u32* outHigh,
                                i32 perMille, i32 maskThreshold) {
  HeapPercentile<Count::kMasked>(image, mask, outLow, outHigh, perMille, maskThreshold);
}

bool ImgOp_HistPercentileTaken(const cv::Mat* image, u32* outLow, u32* outHigh, i32 perMille) {
  return HeapPercentile<Count::kNonZero>(image, nullptr, outLow, outHigh, perMille, 0);
}

bool ImgOp_MaskedHistPercentileTaken(const cv::Mat* image, const cv::Mat* mask, u32* outLow, u32* outHigh,
                                     i32 perMille, i32 maskThreshold) {
  return HeapPercentile<Count::kMasked>(image, mask, outLow, outHigh, perMille, maskThreshold);
}
