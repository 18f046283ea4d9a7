/*
 * Multiplies 8-bit planes by 16-bit weights, row by row, for one channel or for two interleaved
 * ones. Both entry points go through Run, which takes the task as a template argument and spreads
 * the product rows over bands.
 */
#include "refocus/render/weighted_value.h"

#include <algorithm>

#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

namespace {

struct WvBand {
  VlRowBand rows;
  const cv::Mat* pValues;
  const cv::Mat* pWeights;
  cv::Mat* pProducts;
};

void WeightedValue_LumaTask(WvBand* t) {
  const i32 n = t->pProducts->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* v = Render_Row(t->pValues, y);
    const i16* w = Render_Row<const i16>(t->pWeights, y);
    i32* p = Render_Row<i32>(t->pProducts, y);
    // The widest product, 255 * 32767 = 8355585, is far inside the i32 range.
    for (i32 x = 0; x < n; ++x) p[x] = static_cast<i32>(v[x]) * w[x];
  }
}

void WeightedValue_ChromaTask(WvBand* t) {
  const i32 n = t->pProducts->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* v = Render_Row(t->pValues, y);
    const i16* w = Render_Row<const i16>(t->pWeights, y);
    i32* p = Render_Row<i32>(t->pProducts, y);
    for (i32 x = 0; x < n; ++x) {
      const i32 wt = w[x];
      // The loop counts positions, not entries, so a row holds 2 * n values and n weights.
      p[2 * x] = static_cast<i32>(v[2 * x]) * wt;
      p[2 * x + 1] = static_cast<i32>(v[2 * x + 1]) * wt;
    }
  }
}

template <void (*Body)(WvBand*)>
i32 Run(WorkerPool* pool, i32 taskCount, const cv::Mat* values, const cv::Mat* weights, cv::Mat* products) {
  // The products stay untouched here although the result is RENDER_OK.
  if (pool && taskCount < 1) return RENDER_OK;
  WvBand p{};
  p.pValues = values;
  p.pWeights = weights;
  p.pProducts = products;
  // A taskCount of 20 becomes 8 bands; without a pool, 0 is raised to 1 so the work still runs.
  Render_RunBands<WvBand, Body>(pool, std::min(std::max(taskCount, 1), 8), products->rows, p);
  return RENDER_OK;
}

}  // namespace

i32 WeightedValue_Luma(WorkerPool* pool, i32 taskCount, const cv::Mat* values, const cv::Mat* weights,
                       cv::Mat* products) {
  return Run<WeightedValue_LumaTask>(pool, taskCount, values, weights, products);
}

i32 WeightedValue_Chroma(WorkerPool* pool, i32 taskCount, const cv::Mat* values, const cv::Mat* weights,
                         cv::Mat* products) {
  return Run<WeightedValue_ChromaTask>(pool, taskCount, values, weights, products);
}
