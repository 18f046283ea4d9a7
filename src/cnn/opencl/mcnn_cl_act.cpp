// Sigmoid, dropout, softmax over channels, channel shuffle, nearest 2 x 2
// upsampling and the integral statistics on the device: the layers, their
// set-up, weights and plan.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_dropout.h"
#include "cnn/opencl/mcnn_cl_param_integral.h"
#include "cnn/opencl/mcnn_cl_param_shuffle.h"
#include "cnn/opencl/mcnn_cl_param_sigmoid.h"
#include "cnn/opencl/mcnn_cl_param_softmax.h"
#include "cnn/opencl/mcnn_cl_param_upsample.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

namespace {

size_t Up4(i32 v) { return static_cast<size_t>((v + 3) / 4); }

const size_t kLocal888[3] = {8, 8, 8};

}  // namespace

u32 mcSigmoidLayer_cl(void* pv) {
  McnnClSigmoidParam* p = static_cast<McnnClSigmoidParam*>(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (in.iKind == 1) return MCNN_CL_ERR_UNSUPPORTED;
  const i32 C = in.iImgChnl, tw = (in.iImgWth + 3) / 4, H = in.iImgHgt;
  size_t gl[3];
  Grid(in, gl);
  st = mcClLaunch(p->pstNet, MCNN_CL_K_mcSigmoidImg,
                  {McnnClA(in.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl,
                  kLocal3, true);
  if (st != 0) MCNN_CL_LOG("mcSigmoidInter_cl Err %x \n", st);
  return st;
}

u32 mcDropOutLayer_cl(void* pv) {
  McnnClDropOutParam* p = static_cast<McnnClDropOutParam*>(pv);
  const McnnClArg scale = McnnClA(p->fScale);
  return SameShapeLaunch(p, MCNN_CL_K_mcDropOutknl, "mcDropOutInter_cl", &scale, false);
}

u32 mcSoftmaxLayer_cl(void* pv) {
  McnnClSoftmaxParam* p = static_cast<McnnClSoftmaxParam*>(pv);
  if (p->iAxisCode != 768) return MCNN_CL_ERR_UNSUPPORTED;
  return SameShapeLaunch(p, MCNN_CL_K_mcSoftmaxD3AxisC, "mcSoftmaxInter_cl", nullptr, true);
}

u32 mcChnlShuffleLayer_cl(void* pv) {
  McnnClShuffleParam* p = static_cast<McnnClShuffleParam*>(pv);
  const McnnClImg& in = p->pstLayer->pstInp[0];
  if (p->iGrpNum < 1 || in.iImgChnl % p->iGrpNum != 0) {
    MCNN_CL_LOG("group number error  \n");
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  // Each net's op holds its own kernel object, so nets on different threads
  // never share argument state.
  const McnnClArg g = McnnClA(p->iGrpNum);
  return SameShapeLaunch(p, MCNN_CL_K_mcChnlShuffle, "mcChnlShuffleInter_cl", &g, false);
}

u32 qtxUpSampleParamCheck(const McnnClImg* in, i32 strideW, i32 strideH, const McnnClVec* scale, const McnnClImg* out) {
  if (!in) {
    MCNN_CL_LOG("inputImage is NULL \n");
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  if (!Bound(in) || !Bound(out)) {
    MCNN_CL_LOG("%p %p\n", static_cast<void*>(in->pmcImgBuf), out ? static_cast<void*>(out->pmcImgBuf) : nullptr);
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  if (in->iImgChnl < 1 || in->iImgHgt < 1 || in->iImgWth < 1) {
    MCNN_CL_LOG("iInpImgChl: %d, iInpImgHgt: %d, iInpImgWth: %d  \n", in->iImgChnl, in->iImgHgt, in->iImgWth);
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  if (out->iImgChnl < 1 || out->iImgHgt < 1 || out->iImgWth < 1) {
    MCNN_CL_LOG("iOutImgChnl: %d, iOutImgHgt: %d, iOutImgWth: %d  \n", out->iImgChnl, out->iImgHgt, out->iImgWth);
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  if (!scale || scale->iVectLenth < 1 || !scale->buf) {
    MCNN_CL_LOG("iVectLenth: %d \n", scale ? scale->iVectLenth : 0);
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  if (out->iImgWth != in->iImgWth * strideW || out->iImgHgt != in->iImgHgt * strideH) {
    MCNN_CL_LOG("output size is not match inpW:%d inpH:%d strideW:%d strideH:%d outW:%d outH:%d  \n", in->iImgWth,
                in->iImgHgt, strideW, strideH, out->iImgWth, out->iImgHgt);
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  return 0;
}

u32 mcUpSampleLayerInter_cl(McnnClNetInfo* ni, McnnClImg* in, i32 strideW, i32 strideH, McnnClVec* scale,
                            McnnClImg* out) {
  if (strideW != 2 || strideH != 2) {
    MCNN_CL_LOG("Upsample stride param err , maybe MCNN don't support  stideW = %d strideH = %d \n", strideW, strideH);
    return MCNN_CL_ERR_UPSAMPLE_STRIDE;
  }
  const size_t g[3] = {Up4(in->iImgWth), static_cast<size_t>(in->iImgHgt), static_cast<size_t>(in->iImgChnl)};
  return mcClLaunch(
      ni, MCNN_CL_K_mcUpSampleNN2x2,
      {McnnClA(in->pmcImgBuf->img), McnnClA(scale->buf), McnnClA(scale->iVectLenth), McnnClA(out->pmcImgBuf->img)}, g,
      kLocal888, false);
}

u32 mcUpSampleLayer_cl(void* pv) {
  McnnClUpSampleParam* p = static_cast<McnnClUpSampleParam*>(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  u32 st = qtxUpSampleParamCheck(in, p->iStdW, p->iStdH, &p->stScaleData, out);
  if (st != 0) {
    MCNN_CL_LOG("qtxUpSampleParamCheck Err %x \n", st);
    return st;
  }
  st = mcUpSampleLayerInter_cl(p->pstNet, in, p->iStdW, p->iStdH, &p->stScaleData, out);
  if (st != 0) MCNN_CL_LOG("mcUpSampleLayerInter_cl Err %x \n", st);
  return st;
}

u32 mcIntegralInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, McnnClImg* out, i32 stride) {
  (void)unused;
  const i32 H = in->iImgHgt, W = in->iImgWth, P = (in->iImgWth + 3) & ~3;
  const size_t g[3] = {Up4(out->iImgWth), 1, 1}, l[3] = {2, 1, 1};
  return mcClLaunch(
      ni, MCNN_CL_K_mcIntegral,
      {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img), McnnClA(H), McnnClA(W), McnnClA(P), McnnClA(stride)},
      g, l, false);
}

u32 mcIntegralLayer_cl(void* pv) {
  McnnClIntegralParam* p = static_cast<McnnClIntegralParam*>(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!Bound(in) || !Bound(out)) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcIntegralInter_cl(p->pstNet, p->iConst, in, out, p->iStride);
  if (st != 0) MCNN_CL_LOG("mcIntegralInter_cl Err %x \n", st);
  return st;
}

// --- the kinds' rows

namespace {

u32 SetupDropOut(McnnClSetupCtx* c) {
  c->Rec<McnnClDropOutParam>()->fScale = c->r->Float();
  return c->OneInOneOut();
}

u32 SetupSoftmax(McnnClSetupCtx* c) {
  const bool ok = c->Ins(1) && c->Outs(1);
  c->Rec<McnnClSoftmaxParam>()->iAxisCode = c->r->Int();
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupShuffle(McnnClSetupCtx* c) {
  c->Rec<McnnClShuffleParam>()->iGrpNum = c->r->Int();
  return c->OneInOneOut();
}

u32 SetupPlain(McnnClSetupCtx* c) { return c->OneInOneOut(); }

u32 SetupUpSample(McnnClSetupCtx* c) {
  McnnClUpSampleParam* p = c->Rec<McnnClUpSampleParam>();
  p->iStdW = p->iStdH = c->r->Int();
  p->stScaleData.iVectLenth = c->r->Int();
  return c->OneInOneOut();
}

u32 WeightsUpSample(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  McnnClUpSampleParam* p = static_cast<McnnClUpSampleParam*>(L->pvdParam);
  i32 n = 0;
  if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
  if (n != p->stScaleData.iVectLenth || n < 1) {
    MCNN_CL_LOG("NET INIT LOADMODEL ERROR: %d,%d\n", n, p->stScaleData.iVectLenth);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats s;
  if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
  const u32 st = mcCreateCLVec(ClOf(net), s.data(), static_cast<u32>(n), &p->stScaleData);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec Error: %d\n", st);
  return st;
}

void ReleaseUpSample(McnnClLayer* L) { Drop(&static_cast<McnnClUpSampleParam*>(L->pvdParam)->stScaleData); }

u32 PlanUpSample(McnnClPlanCtx* c) {
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (in->iImgChnl != out.iImgChnl) return ShapeErr("UpSample", *in, out);
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 SetupIntegral(McnnClSetupCtx* c) {
  c->Rec<McnnClIntegralParam>()->iStride = c->r->Int();
  return c->OneInOneOut();
}

// Two values per input channel.
u32 PlanIntegral(McnnClPlanCtx* c) {
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (out.iKind != 1 || out.iImgWth != 2 * in->iImgChnl) {
    MCNN_CL_LOG("Integral Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt, in->iImgWth,
                out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsSigmoid = {
    sizeof(McnnClSigmoidParam),         SetupPlain, nullptr, nullptr,           PlanSame, nullptr,
    "mcPreExeSigmoidSet_cl Err: %x \n", PreExeSame, false,   mcSigmoidLayer_cl, nullptr,  nullptr};

const McnnClLayerOps kMcnnClLayerOpsDropOut = {
    sizeof(McnnClDropOutParam),         SetupDropOut, nullptr, nullptr,           PlanSame, nullptr,
    "mcPreExeDropOutSet_cl Err: %x \n", PreExeSame,   false,   mcDropOutLayer_cl, nullptr,  nullptr};

const McnnClLayerOps kMcnnClLayerOpsSoftmax = {
    sizeof(McnnClSoftmaxParam),      SetupSoftmax, nullptr, nullptr,           PlanSame, nullptr,
    "mcPreExeSoftSet_cl Err: %x \n", PreExeSame,   false,   mcSoftmaxLayer_cl, nullptr,  nullptr};

const McnnClLayerOps kMcnnClLayerOpsShuffle = {sizeof(McnnClShuffleParam),
                                               SetupShuffle,
                                               nullptr,
                                               nullptr,
                                               PlanSame,
                                               nullptr,
                                               "mcPreExeChnlShuffleSet_cl Err: %x \n",
                                               PreExeSame,
                                               false,
                                               mcChnlShuffleLayer_cl,
                                               nullptr,
                                               nullptr};

const McnnClLayerOps kMcnnClLayerOpsUpSample = {
    sizeof(McnnClUpSampleParam),      SetupUpSample, WeightsUpSample, ReleaseUpSample,    PlanUpSample, nullptr,
    "mcPreUpSampleSet_cl Err: %x \n", PreExePlanned, false,           mcUpSampleLayer_cl, nullptr,      nullptr};

const McnnClLayerOps kMcnnClLayerOpsIntegral = {sizeof(McnnClIntegralParam),
                                                SetupIntegral,
                                                nullptr,
                                                nullptr,
                                                PlanIntegral,
                                                nullptr,
                                                "mcPreExeIntegralSet_cl Err: %x \n",
                                                PreExePlanned,
                                                false,
                                                mcIntegralLayer_cl,
                                                nullptr,
                                                nullptr};
