// Detection output of a device net: the three input maps are read back into
// host arrays and the detections are computed on the host (decoding against
// the priors, per-class thresholding, sorting and greedy suppression).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cnn/core/mcnn_sort.h"
#include "cnn/opencl/mcnn_cl_layers.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

void mcQuickSortBBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi) {
  mcQuickSortScoredBoxes(boxes, labels, scores, lo, hi);
}

namespace {

// Work buffers of one call, released on every exit.
struct Work {
  void* p[9] = {};
  ~Work() {
    for (void* q : p)
      if (q) MMemFree(0, q);
  }
  template <typename T>
  T* Take(int k, i64 n) {
    p[k] = MMemAlloc(0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(T));
    return static_cast<T*>(p[k]);
  }
};

}  // namespace

u32 mcDetectionOutput_c(const McnnClDetData* conf, const McnnClDetData* loc, const McnnClDetData* priors,
                        const McnnClDetParam* prm, McnnClDetData* out) {
  if (!conf || !loc || !priors || !prm || !out) return MCNN_CL_ERR_DET_RECORD;
  if (!conf->pfData || !loc->pfData || !priors->pfData || !out->pfData) return MCNN_CL_ERR_DET_DATA;
  const float nmsT = prm->fNmsThreshold, confT = prm->fConfidenceThreshold;
  if (!(nmsT > 0.0f && nmsT < 1.0f && confT > 0.0f && confT < 1.0f)) {
    MCNN_CL_LOG("Error: fNmsThreshold:%f and fConfidenceThreshold:%f.\n", static_cast<double>(nmsT),
                static_cast<double>(confT));
    return MCNN_CL_ERR_DET_DATA;
  }
  const i32 NP = priors->iLen / 4, NC = prm->iNumClasses;
  const i32 topK = std::max(prm->iTopK, 0), keepTopK = std::max(prm->iKeepTopK, 0);
  // Every read stays inside the arrays the records describe.
  if (NP < 0 || NC < 0 || priors->iCount < 8 * static_cast<i64>(NP) || loc->iCount < 4 * static_cast<i64>(NP) ||
      conf->iCount < static_cast<i64>(NP) * NC || out->iCount < 6 * static_cast<i64>(keepTopK))
    return MCNN_CL_ERR_DET_DATA;
  Work w;
  float* boxes = w.Take<float>(0, 4 * static_cast<i64>(NP));
  if (!boxes) {
    MCNN_CL_LOG("Error: Malloc pfBBoxes.\n");
    return MCNN_CL_ERR_DET_DATA;
  }
  const i64 room = static_cast<i64>(std::min(topK, NP)) * std::max(NC, 0);
  float* cb = w.Take<float>(1, 4 * static_cast<i64>(NP));
  float* cs = w.Take<float>(2, NP);
  i32* cl = w.Take<i32>(3, NP);
  float* area = w.Take<float>(4, NP);
  i32* keep = w.Take<i32>(5, NP);
  float* kb = w.Take<float>(6, 4 * room);
  float* ks = w.Take<float>(7, room);
  i32* kl = w.Take<i32>(8, room);
  if (!cb || !cs || !cl || !area || !keep || !kb || !ks || !kl) return MCNN_CL_ERR_DET_DATA;
  const float* pr = priors->pfData;
  const float* var = pr + 4 * static_cast<size_t>(NP);
  for (i32 p = 0; p < NP; ++p) {
    const float* b = pr + 4 * p;
    const float* v = var + 4 * p;
    const float* o = loc->pfData + 4 * static_cast<size_t>(p);
    const float pw = b[2] - b[0], ph = b[3] - b[1];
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
    if (c == prm->iBackgroundLabelId) continue;
    i32 count = 0;
    for (i32 p = 0; p < NP; ++p) {
      const float s = conf->pfData[static_cast<size_t>(p) * NC + c];
      if (s > confT) {
        std::memcpy(cb + 4 * count, boxes + 4 * p, 4 * sizeof(float));
        cs[count] = s;
        cl[count] = c;
        ++count;
      }
    }
    if (count > 1) mcQuickSortBBoxes(cb, cl, cs, 0, count - 1);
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
  if (total > 1) mcQuickSortBBoxes(kb, kl, ks, 0, total - 1);
  const i32 K = std::min(keepTopK, total);
  for (i32 k = 0; k < K; ++k) {
    float* d = out->pfData + 6 * static_cast<size_t>(k);
    d[0] = static_cast<float>(kl[k]);
    d[1] = ks[k];
    std::memcpy(d + 2, kb + 4 * static_cast<size_t>(k), 4 * sizeof(float));
  }
  return 0;
}

namespace {

// One input map into its host array: planes of H x W values, no pitch.
u32 ReadMap(McnnClNetInfo* ni, const McnnClImg& m, float** host) {
  if (!m.pmcImgBuf || !m.pmcImgBuf->img) return MCNN_CL_ERR_DEVICE;
  const i32 C = m.iKind == 1 ? 1 : m.iImgChnl, H = m.iKind == 1 ? 1 : m.iImgHgt, W = m.iImgWth, P = (W + 3) & ~3;
  const size_t n = static_cast<size_t>(C) * H * P;
  if (!*host) {
    *host = static_cast<float*>(MMemAlloc(0, n * sizeof(float)));
    if (!*host) {
      MCNN_CL_LOG("ReadImg0: %p \n", static_cast<void*>(*host));
      return MCNN_CL_ERR_NO_MEMORY;
    }
    std::memset(*host, 0, n * sizeof(float));
  }
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {static_cast<size_t>(P / 4), static_cast<size_t>(H), static_cast<size_t>(C)};
  const cl_int e = clEnqueueReadImage(ni->stCL.queue, m.pmcImgBuf->img, CL_TRUE, origin, region,
                                      static_cast<size_t>(P) * 4, m.iKind == 1 ? 0 : static_cast<size_t>(P) * H * 4,
                                      *host, 0, nullptr, nullptr);
  if (e != CL_SUCCESS) {
    MCNN_CL_LOG("ReadImg1: %d \n", e);
    return MCNN_CL_ERR_DEVICE;
  }
  // Drop the row pitch: rows of W values back to back.
  if (P != W)
    for (size_t r = 0; r < static_cast<size_t>(C) * H; ++r) std::memmove(*host + r * W, *host + r * P, W * sizeof(float));
  return 0;
}

}  // namespace

u32 mcDetectionOutputLayer_cl(void* pv) {
  McnnClParam* p = static_cast<McnnClParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  McnnClNetInfo* ni = p->pstNet;
  if (L->iInpNum != 3 || !p->pstDetOut) return MCNN_CL_ERR_DEVICE;
  McnnClDetData d[3];
  for (int k = 0; k < 3; ++k) {
    const u32 st = ReadMap(ni, L->pstInp[k], &p->apfDetIn[k]);
    if (st != 0) return st;
    const McnnClImg& m = L->pstInp[k];
    d[k].pfData = p->apfDetIn[k];
    d[k].iCount = static_cast<i64>(m.iKind == 1 ? 1 : m.iImgChnl) * (m.iKind == 1 ? 1 : m.iImgHgt) * m.iImgWth;
    d[k].iLen = m.iImgWth;
  }
  McnnClDetData o;
  o.pfData = static_cast<float*>(p->pstDetOut->pvdHost);
  o.iCount = static_cast<i64>(L->pstOut[0].iImgHgt) * L->pstOut[0].iImgWth;
  o.iLen = L->pstOut[0].iImgWth;
  // Inputs in model order: locations, confidences, priors.
  const u32 st = mcDetectionOutput_c(&d[1], &d[0], &d[2], &p->stDet, &o);
  if (st != 0) MCNN_CL_LOG("mcDetectionOutput_c Err %x \n", st);
  return st;
}
