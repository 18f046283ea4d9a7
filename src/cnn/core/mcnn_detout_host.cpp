/*
 * Turns raw network outputs into a ranked list of detections. Boxes are decoded once and shared by
 * all classes; each class then filters, sorts and suppresses its own copies in the scratch arrays,
 * and appends the survivors to the kb, ks and kl arrays. A last sort ranks those across classes
 * before the best rows are written out.
 */
#include "cnn/core/mcnn_detout_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cnn/core/mcnn_sort.h"
#include "platform/mmem_scoped.h"

McnnDetHostResult mcDetectionOutputHost(const McnnDetHostIn* in, const McnnDetHostParam* param, float* out,
                                        i64 outCount) {
  const float nmsT = param->nmsThreshold, confT = param->confThreshold;
  // Written as a negated conjunction so that a NaN threshold, which fails every comparison, is
  // refused too.
  if (!(nmsT > 0.0f && nmsT < 1.0f && confT > 0.0f && confT < 1.0f)) return MCNN_DETHOST_THRESHOLD;
  const i32 NP = in->priorLen / 4, NC = param->numClasses;
  const i32 topK = std::max(param->nmsTopK, 0), keepTopK = std::max(param->keepTopK, 0);
  // Every read stays inside the arrays the records describe.
  if (NP < 0 || NC < 0 || in->priorCount < 8 * static_cast<i64>(NP) || in->locCount < 4 * static_cast<i64>(NP) ||
      in->confCount < static_cast<i64>(NP) * NC || outCount < 6 * static_cast<i64>(keepTopK))
    return MCNN_DETHOST_SIZE;
  MMemOwnedList own;
  float* boxes = own.Array<float>(4 * static_cast<size_t>(NP));
  if (!boxes) return MCNN_DETHOST_NO_BOXES;
  // A class adds at most min(topK, NP) survivors, so this room for NC classes means the appends
  // below need no bounds check.
  const size_t room = static_cast<size_t>(std::min(topK, NP)) * static_cast<size_t>(NC);
  float* cb = own.Array<float>(4 * static_cast<size_t>(NP));
  float* cs = own.Array<float>(static_cast<size_t>(NP));
  i32* cl = own.Array<i32>(static_cast<size_t>(NP));
  float* area = own.Array<float>(static_cast<size_t>(NP));
  i32* keep = own.Array<i32>(static_cast<size_t>(NP));
  float* kb = own.Array<float>(4 * room);
  float* ks = own.Array<float>(room);
  i32* kl = own.Array<i32>(room);
  if (!cb || !cs || !cl || !area || !keep || !kb || !ks || !kl) return MCNN_DETHOST_NO_WORK;
  const float* pr = in->priors;
  const float* var = pr + 4 * static_cast<size_t>(NP);
  for (i32 p = 0; p < NP; ++p) {
    const float* b = pr + 4 * p;
    const float* v = var + 4 * p;
    const float* o = in->loc + 4 * static_cast<size_t>(p);
    const float pw = b[2] - b[0], ph = b[3] - b[1];
    // Offsets are scaled by variance and prior size: a prior from 0.2 to 0.4 with variance 0.1 and
    // offset 1 moves its centre from 0.3 to 0.3 + 0.2 x 0.1 = 0.32.
    const float cx = (b[2] + b[0]) * 0.5f + pw * (v[0] * o[0]);
    const float cy = (b[3] + b[1]) * 0.5f + ph * (v[1] * o[1]);
    const float bw = static_cast<float>(std::exp(static_cast<double>(v[2] * o[2])) * pw);
    const float bh = static_cast<float>(std::exp(static_cast<double>(v[3] * o[3])) * ph);
    float* d = boxes + 4 * p;
    d[0] = cx - bw / 2;
    d[1] = cy - bh / 2;
    d[2] = cx + bw / 2;
    d[3] = cy + bh / 2;
  }
  i32 total = 0;
  for (i32 c = 0; c < NC; ++c) {
    if (c == param->backgroundLabel) continue;
    i32 count = 0;
    for (i32 p = 0; p < NP; ++p) {
      const float s = in->conf[static_cast<size_t>(p) * NC + c];
      if (s > confT) {
        std::memcpy(cb + 4 * count, boxes + 4 * p, 4 * sizeof(float));
        cs[count] = s;
        cl[count] = c;
        ++count;
      }
    }
    // Sorting comes before the cut to topK, so the cut drops the lowest scores, and the greedy
    // pass meets stronger boxes first.
    if (count > 1) mcQuickSortScoredBoxes(cb, cl, cs, 0, count - 1);
    const i32 n = std::min(topK, count);
    for (i32 i = 0; i < n; ++i) area[i] = (cb[4 * i + 2] - cb[4 * i]) * (cb[4 * i + 3] - cb[4 * i + 1]);
    i32 kept = 0;
    for (i32 i = 0; i < n; ++i) {
      const float* bi = cb + 4 * i;
      bool stays = true;
      for (i32 k = 0; k < kept && stays; ++k) {
        const i32 j = keep[k];
        const float* bj = cb + 4 * j;
        float inter = 0.0f;
        if (!(bi[0] > bj[2] || bi[2] < bj[0] || bi[1] > bj[3] || bi[3] < bj[1]))
          inter = (std::min(bi[2], bj[2]) - std::max(bi[0], bj[0])) * (std::min(bi[3], bj[3]) - std::max(bi[1], bj[1]));
        // Overlap is intersection over union: areas 4 and 4 sharing 2 give 2 / 6 = 0.33, which
        // stays at a threshold of 0.45. Two zero-area boxes at one point give 0 / 0, and the false
        // comparison keeps both.
        if (inter / (area[i] + area[j] - inter) > nmsT) stays = false;
      }
      if (stays) keep[kept++] = i;
    }
    for (i32 k = 0; k < kept; ++k) {
      const i32 i = keep[k];
      std::memcpy(kb + 4 * static_cast<size_t>(total), cb + 4 * i, 4 * sizeof(float));
      ks[total] = cs[i];
      kl[total] = cl[i];
      ++total;
    }
  }
  if (total > 1) mcQuickSortScoredBoxes(kb, kl, ks, 0, total - 1);
  const i32 K = std::min(keepTopK, total);
  for (i32 k = 0; k < K; ++k) {
    float* d = out + 6 * static_cast<size_t>(k);
    d[0] = static_cast<float>(kl[k]);
    d[1] = ks[k];
    std::memcpy(d + 2, kb + 4 * static_cast<size_t>(k), 4 * sizeof(float));
  }
  return MCNN_DETHOST_OK;
}
