// Prior-box layer.
#include <algorithm>
#include <cmath>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_detect.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_priorbox.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {
i64 Capacity(const McnnImage* m) {
  return static_cast<i64>(m->iImgChnl > 0 ? m->iImgChnl : 0) * (m->iImgPitch > 0 ? m->iImgPitch : 0);
}
}  // namespace

u32 mcPriorBoxInter(const McnnImage* feature, const McnnImage* image, const McnnPriorBoxParam* param,
                    const McnnVector* minSizes, const McnnVector* maxSizes, const McnnVector* aspectRatios,
                    McnnImage* output) {
  if (!feature || !image || !param || !minSizes || !maxSizes || !aspectRatios || !output) {
    MCNN_LOG("pstInImg0: %p, pstInImg1: %p, pstPriorBoxParam: %p, pstMinSizes: %p, pstMaxSizes: %p, pstAspectRatios: "
             "%p, pstOutImg: %p\n",
             static_cast<const void*>(feature), static_cast<const void*>(image), static_cast<const void*>(param),
             static_cast<const void*>(minSizes), static_cast<const void*>(maxSizes),
             static_cast<const void*>(aspectRatios), static_cast<void*>(output));
    return MCNN_PRIORBOX_NULL_RECORD;
  }
  if (!minSizes->pfVectData || !maxSizes->pfVectData || !aspectRatios->pfVectData || !output->pfImgData)
    return MCNN_PRIORBOX_BAD;
  const i32 FH = feature->iImgHgt, FW = feature->iImgWth;
  const i32 nMin = minSizes->iVectLenth, nMax = maxSizes->iVectLenth, nAR = aspectRatios->iVectLenth;
  const bool flip = param->iFlip != 0;
  const i64 P = static_cast<i64>(nMin) + nMax + static_cast<i64>(nMin) * nAR * (flip ? 2 : 1);
  const i64 L = output->iImgWth;
  // A max size per min size (or none); L as the boxes need it, and room for
  // the boxes and their variances.
  if (FH < 0 || FW < 0 || nMin < 0 || nAR < 0 || (nMax != 0 && nMax < nMin) ||
      L != static_cast<i64>(FH) * FW * P * 4 || 2 * L > Capacity(output)) {
    MCNN_LOG("PriorBox Output Size Err!\n");
    return MCNN_PRIORBOX_BAD;
  }
  const float IW = static_cast<float>(param->iImgW == -123 ? image->iImgWth : param->iImgW);
  const float IH = static_cast<float>(param->iImgH == -123 ? image->iImgHgt : param->iImgH);
  const float SW = param->fStepW == -123.0f ? IW / static_cast<float>(FW) : param->fStepW;
  const float SH = param->fStepH == -123.0f ? IH / static_cast<float>(FH) : param->fStepH;
  float* out = output->pfImgData;
  const float* mins = minSizes->pfVectData;
  const float* maxs = maxSizes->pfVectData;
  const float* ars = aspectRatios->pfVectData;
  for (i32 h = 0; h < FH; ++h) {
    float* o = out + static_cast<size_t>(h) * FW * P * 4;
    const float cy = param->fOffset * SH + static_cast<float>(h) * SH;
    float cx = param->fOffset * SW;
    auto box = [&](float bw, float bh) {
      o[0] = (cx - bw / 2) / IW;
      o[1] = (cy - bh / 2) / IH;
      o[2] = (cx + bw / 2) / IW;
      o[3] = (cy + bh / 2) / IH;
      o += 4;
    };
    for (i32 w = 0; w < FW; ++w) {
      for (i32 k = 0; k < nMin; ++k) {
        const float m = mins[k];
        box(m, m);
        if (nMax >= 1) {
          const float side = std::sqrt(m * maxs[k]);
          box(side, side);
        }
        for (i32 r = 0; r < nAR; ++r) {
          const double sa = std::sqrt(static_cast<double>(ars[r]));
          const float bw = static_cast<float>(m * sa), bh = static_cast<float>(m / sa);
          box(bw, bh);
          if (flip) box(bh, bw);
        }
      }
      cx = cx + SW;
    }
  }
  if (param->iClip != 0)
    for (i64 i = 0; i < L; ++i) out[i] = std::min(std::max(out[i], 0.0f), 1.0f);
  if (L >= 4)
    for (i64 q = 0; q < L / 4; ++q)
      for (int k = 0; k < 4; ++k) out[L + 4 * q + k] = param->afVariance[k];
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoPriorBox(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnPriorBoxParam* p = static_cast<McnnPriorBoxParam*>(c->record);
  p->stMinSizesVec.iVectLenth = r->Int();
  p->stMaxSizesVec.iVectLenth = r->Int();
  p->stAspectRatiosVec.iVectLenth = r->Int();
  p->iFlip = r->Int();
  p->iClip = r->Int();
  for (int k = 0; k < 4; ++k) p->afVariance[k] = r->Float();
  p->iImgH = r->Int();
  p->iImgW = r->Int();
  p->fStepH = r->Float();
  p->fStepW = r->Float();
  p->fOffset = r->Float();
  if (p->stMinSizesVec.iVectLenth < 0 || p->stMaxSizesVec.iVectLenth < 0 || p->stAspectRatiosVec.iVectLenth < 0)
    return MCNN_ERR_MODEL;
  const i32 n = r->Int();
  MCNN_TRY(AddInputs(c, n, 2));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

u64 ParamBytesPriorBox(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnPriorBoxParam* p = static_cast<const McnnPriorBoxParam*>(rec);
  return 4u * (static_cast<u64>(p->stMinSizesVec.iVectLenth) + static_cast<u64>(p->stMaxSizesVec.iVectLenth) +
               static_cast<u64>(p->stAspectRatiosVec.iVectLenth));
}

u32 WeightsPriorBox(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnPriorBoxParam* p = static_cast<McnnPriorBoxParam*>(rec);
  i32 n = 0;
  if (!Count(w, &n) || n != p->stMinSizesVec.iVectLenth) {
    MCNN_LOG("iMinSizeSize: %d, stMinSizesVec.iVectLenth: %d \n", n, p->stMinSizesVec.iVectLenth);
    return bad;
  }
  if (!pw->Take(w, n, &p->stMinSizesVec.pfVectData)) return bad;
  if (!Count(w, &n) || n != p->stMaxSizesVec.iVectLenth) {
    MCNN_LOG("iMaxSizeSize: %d, stMaxSizesVec.iVectLenth: %d \n", n, p->stMaxSizesVec.iVectLenth);
    return bad;
  }
  if (!pw->Take(w, n, &p->stMaxSizesVec.pfVectData)) return bad;
  if (!Count(w, &n) || n != p->stAspectRatiosVec.iVectLenth) {
    MCNN_LOG("iAspectRateNum: %d, stAspectRatiosVec.iVectLenth: %d \n", n, p->stAspectRatiosVec.iVectLenth);
    return bad;
  }
  if (!pw->Take(w, n, &p->stAspectRatiosVec.pfVectData)) return bad;
  return MCNN_OK;
}

u32 BindPriorBox(McnnNet*, McnnLayerUnit* u, i32, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnPriorBoxParam* p = static_cast<McnnPriorBoxParam*>(rec);
  p->stOutImg = Out(u);
  p->stInpImg0 = In(u, 0);
  p->stInpImg1 = In(u, 1);
  return MCNN_OK;
}

u32 PlanPriorBox(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "PriorBox Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsPriorBox = {
    sizeof(McnnPriorBoxParam), "PriorBox Layer Init Err: %x \n", "PriorBox Param Set Err: %x \n", ProtoPriorBox,
    ParamBytesPriorBox, WeightsPriorBox, "mcPreExePriorBoxSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindPriorBox,
    "mcSetPriorBoxOutImg Err: %x \n", PlanPriorBox};
