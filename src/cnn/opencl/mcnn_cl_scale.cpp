// Scale on the device: out = scale x in + bias per channel, out of place.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_scale.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

u32 mcScaleLayer_cl(void* pv) {
  McnnClScaleParam* p = static_cast<McnnClScaleParam*>(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  if (!in.pmcImgBuf || !out.pmcImgBuf || !p->stScaleData.buf || !p->stBiasData.buf) return MCNN_CL_ERR_SCALE_MISSING;
  if (in.iImgChnl != p->stScaleData.iVectLenth || out.iImgChnl != p->stBiasData.iVectLenth)
    return MCNN_CL_ERR_SCALE_SIZE;
  if (in.pmcImgBuf == out.pmcImgBuf) {
    MCNN_CL_LOG("%p %p \n", static_cast<void*>(in.pmcImgBuf), static_cast<void*>(out.pmcImgBuf));
    return MCNN_CL_ERR_SCALE_MISSING;
  }
  const i32 C = in.iImgChnl, tw = (out.iImgWth + 3) / 4, H = out.iImgHgt;
  size_t gl[3];
  Grid(out, gl);
  const u32 st = mcClLaunch(p->pstNet, MCNN_CL_K_mcScaleOutplace,
                            {McnnClA(in.pmcImgBuf->img), McnnClA(p->stScaleData.buf), McnnClA(p->stBiasData.buf),
                             McnnClA(C), McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H)},
                            gl, kLocal3, false);
  if (st != 0) MCNN_CL_LOG("mcScaleInter_cl Err %x \n", st);
  return st;
}

namespace {

McnnClScaleParam* ScaleOf(McnnClLayer* L) { return static_cast<McnnClScaleParam*>(L->pvdParam); }

u32 SetupScale(McnnClSetupCtx* c) {
  McnnClLayer* L = c->L;
  c->Rec<McnnClScaleParam>()->iBiasFlag = c->r->Int();
  const bool ok = c->Ins(1) && c->Outs(1);
  if (ok && !SameShape(L->pstInp[0], L->pstOut[0])) {
    MCNN_CL_LOG("Param Err: %d=%d %d=%d %d=%d \n", L->pstInp[0].iImgChnl, L->pstOut[0].iImgChnl, L->pstInp[0].iImgHgt,
                L->pstOut[0].iImgHgt, L->pstInp[0].iImgWth, L->pstOut[0].iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 WeightsScale(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  const ST_CLINFO* cl = ClOf(net);
  McnnClScaleParam* p = ScaleOf(L);
  const i32 Ci = L->pstInp[0].iImgChnl, Co = L->pstOut[0].iImgChnl;
  HostFloats s, b;
  i32 n = 0;
  if (!w->I32(&n) || n != Ci || !ReadFloats(w, n, &s)) {
    MCNN_CL_LOG("Scale Param Err: %d %d \n", n, Ci);
    return MCNN_CL_ERR_WEIGHTS;
  }
  if (p->iBiasFlag == 1) {
    i32 m = 0;
    if (!w->I32(&m) || m != Co || !ReadFloats(w, m, &b)) {
      MCNN_CL_LOG("Scale Param Err: %d %d \n", m, Co);
      return MCNN_CL_ERR_WEIGHTS;
    }
  }
  if (mcCreateCLVec(cl, s.data(), static_cast<u32>(Ci), &p->stScaleData) != 0) return MCNN_CL_ERR_NO_MEMORY;
  // Without a bias the layer adds zeros, so it runs like any other scale.
  if (mcCreateCLVec(cl, b.empty() ? nullptr : b.data(), static_cast<u32>(Co), &p->stBiasData) != 0) {
    MCNN_CL_LOG("Scale Param Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

void ReleaseScale(McnnClLayer* L) {
  McnnClScaleParam* p = ScaleOf(L);
  Drop(&p->stScaleData);
  Drop(&p->stBiasData);
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsScale = {
    sizeof(McnnClScaleParam),         SetupScale, WeightsScale, ReleaseScale,    PlanSame, nullptr,
    "mcPreExeScaleSet_cl Err: %x \n", PreExeSame, false,        mcScaleLayer_cl, nullptr,  nullptr};
