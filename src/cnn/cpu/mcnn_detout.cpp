// Detection-output layer and the quick sort of its candidates.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/core/mcnn_sort.h"
#include "cnn/cpu/mcnn_detect.h"

void mcQuickSortDetBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi) {
  mcQuickSortScoredBoxes(boxes, labels, scores, lo, hi);
}

namespace {

// Working memory of one call, released on every exit.
struct Work {
  float* bboxes = nullptr;
  float* candBoxes = nullptr;
  float* candScores = nullptr;
  i32* candLabels = nullptr;
  float* areas = nullptr;
  i32* keep = nullptr;
  float* keptBoxes = nullptr;
  float* keptScores = nullptr;
  i32* keptLabels = nullptr;
  ~Work() {
    for (void* p : {static_cast<void*>(bboxes), static_cast<void*>(candBoxes), static_cast<void*>(candScores),
                    static_cast<void*>(candLabels), static_cast<void*>(areas), static_cast<void*>(keep),
                    static_cast<void*>(keptBoxes), static_cast<void*>(keptScores), static_cast<void*>(keptLabels)})
      mcFastFree_Align16Byte(p);
  }
};

template <typename T>
T* Take(i64 n) {
  return static_cast<T*>(mcFastMalloc_Align16Byte(static_cast<u64>(n > 0 ? n : 0) * sizeof(T)));
}

i64 Floats(const McnnBlobRef* b) {
  return static_cast<i64>(b->iImgHgt > 0 ? b->iImgHgt : 0) * (b->iImgWth > 0 ? b->iImgWth : 0);
}

}  // namespace

u32 mcDetectionOutputInter(const McnnBlobRef* conf, const McnnBlobRef* loc, const McnnBlobRef* priors,
                           const McnnDetOutParam* param, McnnBlobRef* output) {
  if (!conf || !loc || !priors || !param || !output) return MCNN_DETOUT_NULL_RECORD;
  if (!conf->pfImgData || !loc->pfImgData || !priors->pfImgData || !output->pfImgData) return MCNN_DETOUT_BAD;
  const float nmsT = param->fNmsThreshold, confT = param->fConfidenceThreshold;
  if (!(nmsT > 0.0f && nmsT < 1.0f && confT > 0.0f && confT < 1.0f)) {
    MCNN_LOG("Error: fNmsThreshold:%f and fConfidenceThreshold:%f.\n", static_cast<double>(nmsT),
             static_cast<double>(confT));
    return MCNN_DETOUT_BAD;
  }
  const i32 NP = priors->iImgWth / 4, NC = param->iNumClasses;
  const i32 topK = std::max(param->iNmsTopK, 0), keepTopK = std::max(param->iKeepTopK, 0);
  // The inputs hold what the priors imply, and the output the records asked.
  if (NP < 0 || NC < 0 || Floats(priors) < 8 * static_cast<i64>(NP) || Floats(loc) < 4 * static_cast<i64>(NP) ||
      Floats(conf) < static_cast<i64>(NP) * NC || Floats(output) < 6 * static_cast<i64>(keepTopK)) {
    MCNN_LOG("DetectionOutput Size Err!\n");
    return MCNN_DETOUT_BAD;
  }
  Work w;
  w.bboxes = Take<float>(4 * static_cast<i64>(NP));
  if (!w.bboxes) {
    MCNN_LOG("Error: Malloc pfBBoxes.\n");
    return MCNN_DETOUT_BAD;
  }
  const i64 keptRoom = static_cast<i64>(std::min(topK, NP)) * std::max(NC, 0);
  w.candBoxes = Take<float>(4 * static_cast<i64>(NP));
  w.candScores = Take<float>(NP);
  w.candLabels = Take<i32>(NP);
  w.areas = Take<float>(NP);
  w.keep = Take<i32>(NP);
  w.keptBoxes = Take<float>(4 * keptRoom);
  w.keptScores = Take<float>(keptRoom);
  w.keptLabels = Take<i32>(keptRoom);
  if (!w.candBoxes || !w.candScores || !w.candLabels || !w.areas || !w.keep || !w.keptBoxes || !w.keptScores ||
      !w.keptLabels) {
    MCNN_LOG("Error: Malloc DetectionOutput buffers.\n");
    return MCNN_DETOUT_BAD;
  }
  const float* pr = priors->pfImgData;
  const float* var = pr + 4 * static_cast<size_t>(NP);
  const float* l = loc->pfImgData;
#pragma omp parallel for schedule(static)
  for (i32 p = 0; p < NP; ++p) {
    const float* b = pr + 4 * p;
    const float* v = var + 4 * p;
    const float* o = l + 4 * p;
    const float pw = b[2] - b[0], ph = b[3] - b[1];
    const float cx = (b[2] + b[0]) * 0.5f + pw * (v[0] * o[0]);
    const float cy = (b[3] + b[1]) * 0.5f + ph * (v[1] * o[1]);
    const float bw = static_cast<float>(std::exp(static_cast<double>(v[2] * o[2])) * pw);
    const float bh = static_cast<float>(std::exp(static_cast<double>(v[3] * o[3])) * ph);
    float* d = w.bboxes + 4 * p;
    d[0] = cx - bw / 2;
    d[1] = cy - bh / 2;
    d[2] = cx + bw / 2;
    d[3] = cy + bh / 2;
  }
  i32 total = 0;
  for (i32 c = 0; c < NC; ++c) {
    if (c == param->iBackgroundLabelId) continue;
    i32 count = 0;
    for (i32 p = 0; p < NP; ++p) {
      const float s = conf->pfImgData[static_cast<size_t>(p) * NC + c];
      if (s > confT) {
        std::memcpy(w.candBoxes + 4 * count, w.bboxes + 4 * p, 4 * sizeof(float));
        w.candScores[count] = s;
        w.candLabels[count] = c;
        ++count;
      }
    }
    if (count > 1) mcQuickSortDetBoxes(w.candBoxes, w.candLabels, w.candScores, 0, count - 1);
    const i32 n = std::min(topK, count);
    for (i32 i = 0; i < n; ++i) {
      const float* b = w.candBoxes + 4 * i;
      w.areas[i] = (b[2] - b[0]) * (b[3] - b[1]);
    }
    i32 kept = 0;
    for (i32 i = 0; i < n; ++i) {
      const float* bi = w.candBoxes + 4 * i;
      bool keepIt = true;
      for (i32 k = 0; k < kept && keepIt; ++k) {
        const i32 j = w.keep[k];
        const float* bj = w.candBoxes + 4 * j;
        float inter = 0.0f;
        if (!(bi[0] > bj[2] || bi[2] < bj[0] || bi[1] > bj[3] || bi[3] < bj[1]))
          inter = (std::min(bi[2], bj[2]) - std::max(bi[0], bj[0])) * (std::min(bi[3], bj[3]) - std::max(bi[1], bj[1]));
        const float iou = inter / (w.areas[i] + w.areas[j] - inter);
        if (iou > nmsT) keepIt = false;
      }
      if (keepIt) w.keep[kept++] = i;
    }
    for (i32 k = 0; k < kept; ++k) {
      const i32 i = w.keep[k];
      std::memcpy(w.keptBoxes + 4 * static_cast<size_t>(total), w.candBoxes + 4 * i, 4 * sizeof(float));
      w.keptScores[total] = w.candScores[i];
      w.keptLabels[total] = w.candLabels[i];
      ++total;
    }
  }
  if (total > 1) mcQuickSortDetBoxes(w.keptBoxes, w.keptLabels, w.keptScores, 0, total - 1);
  const i32 K = std::min(keepTopK, total);
  for (i32 k = 0; k < K; ++k) {
    float* d = output->pfImgData + 6 * static_cast<size_t>(k);
    d[0] = static_cast<float>(w.keptLabels[k]);
    d[1] = w.keptScores[k];
    std::memcpy(d + 2, w.keptBoxes + 4 * static_cast<size_t>(k), 4 * sizeof(float));
  }
  return MCNN_OK;
}
