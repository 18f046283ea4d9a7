// Proposal layer and the quick sort of its candidates.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/core/mcnn_sort.h"
#include "cnn/cpu/mcnn_omp.h"
#include "platform/mmem_scoped.h"
#include "cnn/cpu/mcnn_detect.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_proposal.h"
#include "cnn/cpu/mcnn_pond.h"

void mcQuickSortPropBoxes(float* boxes, float* scores, i32 lo, i32 hi) {
  mcQuickSortScoredBoxes(boxes, nullptr, scores, lo, hi);
}

namespace {

struct Work {
  MMemOwnedList own;
  float* anchors = nullptr;
  float* pbox = nullptr;
  float* rects = nullptr;
  float* scores = nullptr;
  float* areas = nullptr;
  i32* keep = nullptr;
  template <typename T>
  T* Take(i64 n) {
    return own.Array<T>(static_cast<size_t>(n > 0 ? n : 0));
  }
};

i64 Capacity(const McnnImage* m) {
  return static_cast<i64>(m->iImgChnl > 0 ? m->iImgChnl : 0) * (m->iImgPitch > 0 ? m->iImgPitch : 0);
}

}  // namespace

u32 mcProposalInter(const McnnImage* scores, const McnnImage* offsets, const McnnImage* imgInfo,
                    const McnnProposalParam* param, McnnImage* output) {
  if (!scores || !offsets || !imgInfo || !param || !output) {
    MCNN_LOG("pstInImg0: %p, pstInImg1: %p, pstImgInfo: %p, pstProposalParam: %p, pstOutImg: %p\n",
             static_cast<const void*>(scores), static_cast<const void*>(offsets), static_cast<const void*>(imgInfo),
             static_cast<const void*>(param), static_cast<void*>(output));
    return MCNN_PROPOSAL_NULL_RECORD;
  }
  if (!scores->pfImgData || !offsets->pfImgData || !imgInfo->pfImgData || !output->pfImgData ||
      !param->stRatiosVec.pfVectData || !param->stScalesVec.pfVectData)
    return MCNN_PROPOSAL_NULL_DATA;
  const i32 NR = param->stRatiosVec.iVectLenth, NS = param->stScalesVec.iVectLenth;
  const i64 NA = static_cast<i64>(NR) * NS;
  Work w;
  w.anchors = w.Take<float>(NA * 4);
  if (!w.anchors) {
    MCNN_LOG("Error: Malloc the memory of anchors.\n");
    return MCNN_PROPOSAL_NULL_DATA;
  }
  if (offsets->iImgChnl != 4 * NA || scores->iImgChnl != 2 * NA) {
    MCNN_LOG("Error: The channel of BBox(%d), Score(%d), AnchorNum(%d).\n", offsets->iImgChnl, scores->iImgChnl,
             static_cast<i32>(NA));
    return MCNN_PROPOSAL_BAD;
  }
  const i32 H = scores->iImgHgt, W = scores->iImgWth;
  // Offsets of the scores' grid, three image values, and an output with room
  // for every proposal it may be given.
  if (offsets->iImgHgt != H || offsets->iImgWth != W || H < 0 || W < 0 ||
      Capacity(imgInfo) < 3 || param->iPostNmsTopN < 0 || Capacity(output) < 4 * static_cast<i64>(param->iPostNmsTopN)) {
    MCNN_LOG("Proposal Size Err!\n");
    return MCNN_PROPOSAL_BAD;
  }
  const float* ratios = param->stRatiosVec.pfVectData;
  const float* scl = param->stScalesVec.pfVectData;
  const float base = static_cast<float>(param->iBaseSize);
  for (i32 i = 0; i < NR; ++i) {
    const double ws = std::round(static_cast<double>(param->iBaseSize) / std::sqrt(static_cast<double>(ratios[i])));
    const float wsf = static_cast<float>(ws);
    const float hs = std::round(ratios[i] * wsf);
    const float c = base * 0.5f;
    for (i32 j = 0; j < NS; ++j) {
      float* a = w.anchors + 4 * (static_cast<i64>(i) * NS + j);
      a[0] = c - scl[j] * wsf / 2;
      a[1] = c - scl[j] * hs / 2;
      a[2] = c + scl[j] * wsf / 2;
      a[3] = c + scl[j] * hs / 2;
    }
  }
  const i64 cells = static_cast<i64>(H) * W, total = NA * cells;
  w.pbox = w.Take<float>(total * 4);
  if (!w.pbox) {
    MCNN_LOG("Error: Malloc the memory of pfPBox.\n");
    return MCNN_PROPOSAL_NULL_DATA;
  }
  const float stride = static_cast<float>(param->iFeatStride);
  const size_t OP = static_cast<size_t>(offsets->iImgPitch);
  McnnParallelFor(NA, [&](i64 a) {
    const float* an = w.anchors + 4 * a;
    const float aw = an[2] - an[0], ah = an[3] - an[1];
    float top = an[1];
    for (i32 y = 0; y < H; ++y) {
      float left = an[0];
      for (i32 x = 0; x < W; ++x) {
        const size_t cell = static_cast<size_t>(y) * W + x;
        const float dx = offsets->pfImgData[(4 * a) * OP + cell], dy = offsets->pfImgData[(4 * a + 1) * OP + cell];
        const float dw = offsets->pfImgData[(4 * a + 2) * OP + cell], dh = offsets->pfImgData[(4 * a + 3) * OP + cell];
        const float pcx = (left + aw / 2) + dx * aw, pcy = (top + ah / 2) + dy * ah;
        const float pw = static_cast<float>(std::exp(static_cast<double>(dw)) * aw);
        const float ph = static_cast<float>(std::exp(static_cast<double>(dh)) * ah);
        float* b = w.pbox + 4 * (a * cells + static_cast<i64>(cell));
        b[0] = pcx - pw / 2;
        b[1] = pcy - ph / 2;
        b[2] = pcx + pw / 2;
        b[3] = pcy + ph / 2;
        left = left + stride;
      }
      top = top + stride;
    }
  });
  const float imH = imgInfo->pfImgData[0], imW = imgInfo->pfImgData[1], imScale = imgInfo->pfImgData[2];
  McnnParallelFor(NA, [&](i64 a) {
    for (i64 k = 0; k < cells; ++k) {
      float* b = w.pbox + 4 * (a * cells + k);
      b[0] = std::min(std::max(b[0], 0.0f), imW - 1);
      b[1] = std::min(std::max(b[1], 0.0f), imH - 1);
      b[2] = std::min(std::max(b[2], 0.0f), imW - 1);
      b[3] = std::min(std::max(b[3], 0.0f), imH - 1);
    }
  });
  w.rects = w.Take<float>(total * 4);
  if (!w.rects) {
    MCNN_LOG("Error: Malloc memory of pfProposalRects.\n");
    return MCNN_PROPOSAL_NULL_DATA;
  }
  w.scores = w.Take<float>(total);
  if (!w.scores) {
    MCNN_LOG("Error: Malloc memory of pfProposalScales.\n");
    return MCNN_PROPOSAL_NULL_DATA;
  }
  const float minSide = static_cast<float>(param->iMinSize) * imScale;
  const size_t SP = static_cast<size_t>(scores->iImgPitch);
  i32 count = 0;
  for (i64 a = 0; a < NA; ++a)
    for (i64 k = 0; k < cells; ++k) {
      const float* b = w.pbox + 4 * (a * cells + k);
      if (b[2] - b[0] + 1 >= minSide && b[3] - b[1] + 1 >= minSide) {
        std::memcpy(w.rects + 4 * static_cast<size_t>(count), b, 4 * sizeof(float));
        w.scores[count] = scores->pfImgData[static_cast<size_t>(NA + a) * SP + static_cast<size_t>(k)];
        ++count;
      }
    }
  if (count > 1) mcQuickSortPropBoxes(w.rects, w.scores, 0, count - 1);
  const i32 n = (param->iPreNmsTopN > 0 && param->iPreNmsTopN < count) ? param->iPreNmsTopN : count;
  w.areas = w.Take<float>(n);
  w.keep = w.Take<i32>(n);
  if ((n > 0 && !w.areas) || (n > 0 && !w.keep)) return MCNN_PROPOSAL_NULL_DATA;
  for (i32 i = 0; i < n; ++i) {
    const float* b = w.rects + 4 * i;
    w.areas[i] = (b[2] - b[0] + 1) * (b[3] - b[1] + 1);
  }
  i32 kept = 0;
  for (i32 i = 0; i < n; ++i) {
    const float* bi = w.rects + 4 * i;
    bool keepIt = true;
    for (i32 k = 0; k < kept && keepIt; ++k) {
      const i32 j = w.keep[k];
      const float* bj = w.rects + 4 * j;
      float inter = 0.0f;
      if (!(bi[0] > bj[2] || bi[2] < bj[0] || bi[1] > bj[3] || bi[3] < bj[1]))
        inter = std::max(std::min(bi[2], bj[2]) - std::max(bi[0], bj[0]) + 1, 0.0f) *
                std::max(std::min(bi[3], bj[3]) - std::max(bi[1], bj[1]) + 1, 0.0f);
      if (inter / (w.areas[i] + w.areas[j] - inter) > param->fNmsThresh) keepIt = false;
    }
    if (keepIt) w.keep[kept++] = i;
  }
  const i32 K = std::min(kept, param->iPostNmsTopN);
  output->iImgChnl = 1;
  output->iImgHgt = K;
  output->iImgWth = 4;
  output->iImgPitch = 4 * K;
  for (i32 k = 0; k < K; ++k)
    std::memcpy(output->pfImgData + 4 * static_cast<size_t>(k), w.rects + 4 * static_cast<size_t>(w.keep[k]),
                4 * sizeof(float));
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoProposal(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnProposalParam* p = static_cast<McnnProposalParam*>(c->record);
  p->iFeatStride = r->Int();
  p->iBaseSize = r->Int();
  p->iPreNmsTopN = r->Int();
  p->iPostNmsTopN = r->Int();
  p->fNmsThresh = r->Float();
  p->iMinSize = r->Int();
  p->stRatiosVec.iVectLenth = r->Int();
  p->stScalesVec.iVectLenth = r->Int();
  if (p->stRatiosVec.iVectLenth < 0 || p->stScalesVec.iVectLenth < 0) return MCNN_ERR_MODEL;
  const i32 n = r->Int();
  MCNN_TRY(AddInputs(c, n, 3));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

u64 ParamBytesProposal(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnProposalParam* p = static_cast<const McnnProposalParam*>(rec);
  return 4u * (static_cast<u64>(p->stRatiosVec.iVectLenth) + static_cast<u64>(p->stScalesVec.iVectLenth));
}

u32 WeightsProposal(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnProposalParam* p = static_cast<McnnProposalParam*>(rec);
  i32 n = 0;
  if (!Count(w, &n) || n != p->stRatiosVec.iVectLenth) {
    MCNN_LOG("Error: RatiosNum != 3\n");
    return MCNN_ERR_PROPOSAL_COUNT;
  }
  if (!pw->Take(w, n, &p->stRatiosVec.pfVectData)) return bad;
  if (!Count(w, &n) || n != p->stScalesVec.iVectLenth) {
    MCNN_LOG("Error: ScaleNum != 3\n");
    return MCNN_ERR_PROPOSAL_COUNT;
  }
  if (!pw->Take(w, n, &p->stScalesVec.pfVectData)) return bad;
  return MCNN_OK;
}

u32 BindProposal(McnnNet*, McnnLayerUnit* u, i32, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnProposalParam* p = static_cast<McnnProposalParam*>(rec);
  // The whole planned record: the layer sets the shape it writes, within
  // the room the plan gave it.
  p->stOutImg = Out(u);
  p->stInpImg0 = In(u, 0);
  p->stInpImg1 = In(u, 1);
  p->stImgInfo = In(u, 2);
  return MCNN_OK;
}

u32 PlanProposal(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Proposal Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsProposal = {
    sizeof(McnnProposalParam), "Proposal Layer Init Err: %x \n", "Proposal Param Set Err: %d \n", ProtoProposal,
    ParamBytesProposal, WeightsProposal, "mcPreExeProposalSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindProposal,
    "mcSetProposalOutImg Err: %x \n", PlanProposal};
