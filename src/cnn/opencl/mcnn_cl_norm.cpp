// Local response normalisation, normalize, instance norm and mean-variance
// normalisation on the device: the layers, their set-up, weights and plan.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_instnorm.h"
#include "cnn/opencl/mcnn_cl_param_lrn.h"
#include "cnn/opencl/mcnn_cl_param_mvn.h"
#include "cnn/opencl/mcnn_cl_param_normalize.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

namespace {

size_t Up4(i32 v) { return static_cast<size_t>((v + 3) / 4); }

const size_t kLocal888[3] = {8, 8, 8};

}  // namespace

u32 mcLrnInter_cl(McnnClNetInfo* ni, McnnClImg* in, const McnnClLrnParam* lrn, McnnClImg* out) {
  McnnClImg t{};
  t.iKind = in->iKind;
  t.iImgHgt = in->iImgHgt;
  t.iImgWth = in->iImgWth;
  t.iImgChnl = in->iImgChnl;
  t.iImgPitch = (in->iImgWth + 3) & ~3;
  t.iPlaneSize = t.iImgPitch * t.iImgHgt;
  t.iImgID = lrn->aiScratch[0];
  u32 st = mcPickCLImgFromPond(ni, &t);
  if (st != 0 || !t.pmcImgBuf) {
    MCNN_CL_LOG("Img_GPU Err! %x %p \n", st, static_cast<void*>(t.pmcImgBuf));
    return st != 0 ? st : MCNN_CL_ERR_DEVICE;
  }
  const i32 W = out->iImgWth, H = out->iImgHgt, C = out->iImgChnl, n = lrn->stLrn.iLocalSize;
  const f32 alpha = lrn->stLrn.fLrnAlpha, beta = lrn->stLrn.fLrnBeta;
  {
    const size_t g[3] = {static_cast<size_t>((t.iImgWth + 7) / 8), static_cast<size_t>((t.iImgHgt + 1) / 2),
                         static_cast<size_t>(t.iImgChnl)};
    st = mcClLaunch(ni, MCNN_CL_K_mcPixelSquare, {McnnClA(in->pmcImgBuf->img), McnnClA(t.pmcImgBuf->img)}, g, kLocal888,
                    true);
    if (st != 0) MCNN_CL_LOG("mcPixelSquareKnlExe Err! %x \n", st);
  }
  if (st == 0 && lrn->stLrn.iRegion != 0) {
    const i32 slot = n == 7 ? 6 : (n == 5 ? 5 : (n == 3 ? 4 : -1));
    if (slot < 0) {
      MCNN_CL_LOG("Para Err\n");
      st = MCNN_CL_ERR_UNSUPPORTED;
    } else {
      // Lane selectors of the last texel of a row, by the width modulo 4.
      static const cl_int kMask[4][8] = {
          {4, 5, 6, 7, 0, 1, 2, 3}, {0, 4, 5, 6, 7, 0, 1, 2}, {0, 1, 4, 5, 6, 7, 2, 3}, {0, 1, 2, 4, 5, 6, 7, 3}};
      cl_int8 mask;
      for (int k = 0; k < 8; ++k) mask.s[k] = kMask[in->iImgWth & 3][k];
      const i32 inH = in->iImgHgt, inW = in->iImgWth, inC = in->iImgChnl;
      const size_t g[3] = {Up4(W), static_cast<size_t>((H + 3) / 4), static_cast<size_t>(C)};
      st = mcClLaunch(
          ni, McnnClKernelAt(14, slot),
          {McnnClA(in->pmcImgBuf->img), McnnClA(t.pmcImgBuf->img), McnnClA(alpha), McnnClA(beta),
           McnnClA(out->pmcImgBuf->img), McnnClA(inH), McnnClA(inW), McnnClA(inC), McnnClA(n), McnnClA(mask)},
          g, kLocal888, true);
      if (st != 0)
        MCNN_CL_LOG(n == 7 ? "mcLrnWCLS7KnlExe Err! %x \n"
                           : (n == 5 ? "mcLrnWCLS5KnlExe Err! %x \n" : "mcLrnWCLS3KnlExe Err! %x \n"),
                    st);
    }
  } else if (st == 0) {
    const i32 inC = in->iImgChnl;
    const size_t g[3] = {Up4(W), static_cast<size_t>((H + 1) / 2), static_cast<size_t>(C)};
    st = mcClLaunch(ni, MCNN_CL_K_mcLrn,
                    {McnnClA(in->pmcImgBuf->img), McnnClA(t.pmcImgBuf->img), McnnClA(alpha), McnnClA(beta),
                     McnnClA(out->pmcImgBuf->img), McnnClA(inC), McnnClA(n)},
                    g, kLocal888, true);
    if (st != 0) MCNN_CL_LOG("mcLrnKnlExe Err! %x \n", st);
  }
  mcReleasePondImg_cl(&t);
  return st;
}

u32 mcLrnLayer_cl(void* pv) {
  McnnClLrnParam* p = static_cast<McnnClLrnParam*>(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!Bound(in) || !Bound(out)) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcLrnInter_cl(p->pstNet, in, p, out);
  if (st != 0) MCNN_CL_LOG("mcLrnInter_cl Err %x \n", st);
  return st;
}

namespace {

const size_t kStatLocal[3] = {1, 1, 4};

u32 Mean(McnnClNetInfo* ni, McnnClImg* in, McnnClVec* mean) {
  const i32 W = in->iImgWth, H = in->iImgHgt;
  const size_t g[3] = {1, 1, static_cast<size_t>(in->iImgChnl)};
  const u32 st =
      mcClLaunch(ni, MCNN_CL_K_mcPixelMean, {McnnClA(in->pmcImgBuf->img), McnnClA(W), McnnClA(H), McnnClA(mean->buf)},
                 g, kStatLocal, true);
  if (st != 0) MCNN_CL_LOG("mcPixelMeanKnlExe Err! %x \n", st);
  return st;
}

u32 Var(McnnClNetInfo* ni, McnnClImg* in, McnnClVec* mean, McnnClVec* var) {
  const i32 W = in->iImgWth, H = in->iImgHgt;
  const size_t g[3] = {1, 1, static_cast<size_t>(in->iImgChnl)};
  const u32 st =
      mcClLaunch(ni, MCNN_CL_K_mcPixelVar,
                 {McnnClA(in->pmcImgBuf->img), McnnClA(W), McnnClA(H), McnnClA(mean->buf), McnnClA(var->buf)}, g,
                 kStatLocal, true);
  if (st != 0) MCNN_CL_LOG("mcPixelVarKnlExe Err! %x \n", st);
  return st;
}

// Normalising launch over two rows per work item.
void RowPairs(const McnnClImg* out, size_t g[3]) {
  g[0] = Up4(out->iImgWth);
  g[1] = static_cast<size_t>((out->iImgHgt + 1) / 2);
  g[2] = static_cast<size_t>(out->iImgChnl);
}

}  // namespace

u32 mcInstanceNormInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, McnnClVec* scale, McnnClVec* shift,
                           McnnClVec* mean, McnnClVec* var, McnnClImg* out, f32 eps) {
  (void)unused;
  u32 st = Mean(ni, in, mean);
  if (st == 0) st = Var(ni, in, mean, var);
  if (st != 0) return st;
  size_t g[3];
  RowPairs(out, g);
  st = mcClLaunch(ni, MCNN_CL_K_mcInstanceNorm,
                  {McnnClA(in->pmcImgBuf->img), McnnClA(mean->buf), McnnClA(var->buf), McnnClA(scale->buf),
                   McnnClA(shift->buf), McnnClA(eps), McnnClA(out->pmcImgBuf->img)},
                  g, kLocal888, true);
  if (st != 0) MCNN_CL_LOG("mcInstanceNormKnlExe Err! %x \n", st);
  return st;
}

u32 mcMVNInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, u32 interId, McnnClVec* mean, McnnClVec* var,
                  i32 normVariance, i32 acrossChannel, McnnClImg* out, f32 eps) {
  (void)unused;
  const i32 W = in->iImgWth, H = in->iImgHgt, C = in->iImgChnl;
  const bool twoStep = H >= 33 && W >= 33;
  McnnClImg t{};
  if (twoStep) {
    t.iKind = in->iKind;
    t.iImgID = interId;
    t.iImgHgt = (H + 3) / 4;
    t.iImgWth = (W + 3) / 4;
    t.iImgChnl = C;
    t.iImgPitch = t.iImgWth;
    t.iPlaneSize = t.iImgWth * t.iImgHgt;
    const u32 st = mcPickCLImgFromPond(ni, &t);
    if (st != 0 || !t.pmcImgBuf) {
      MCNN_CL_LOG("MVN malloc Inter Image Err! %x %p \n", st, static_cast<void*>(t.pmcImgBuf));
      return st != 0 ? st : MCNN_CL_ERR_DEVICE;
    }
  }
  if (normVariance == 0 || acrossChannel != 0) {
    // Nothing would be computed: the layer's output would be stale.
    MCNN_CL_LOG("mcMVNInter_cl not support yet: normalize_variance %d, across_channel %d \n", normVariance,
                acrossChannel);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  u32 st = 0;
  if (twoStep) {
    const i32 w = t.iImgWth, h = t.iImgHgt, div = W * H;
    const size_t g0[3] = {Up4(w), static_cast<size_t>(h), static_cast<size_t>(C)}, l0[3] = {4, 4, 4};
    const size_t g1[3] = {1, 1, static_cast<size_t>(C)};
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelMean, MCNN_CL_K_mcPixelMeanStep0,
                      {McnnClA(in->pmcImgBuf->img), McnnClA(H), McnnClA(W), McnnClA(t.pmcImgBuf->img), McnnClA(w)}, g0,
                      l0, false);
    if (st != 0) {
      MCNN_CL_LOG("mcPixelMeanStep0KnlExe Err! %x \n", st);
      return st;
    }
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelMean, MCNN_CL_K_mcPixelMeanStep1,
                      {McnnClA(t.pmcImgBuf->img), McnnClA(w), McnnClA(h), McnnClA(div), McnnClA(mean->buf)}, g1,
                      kStatLocal, false);
    if (st != 0) {
      MCNN_CL_LOG("mcPixelMeanStep1KnlExe Err! %x \n", st);
      return st;
    }
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelVar, MCNN_CL_K_mcPixelVarStep0,
                      {McnnClA(in->pmcImgBuf->img), McnnClA(H), McnnClA(W), McnnClA(t.pmcImgBuf->img), McnnClA(w),
                       McnnClA(mean->buf)},
                      g0, l0, false);
    if (st != 0) {
      MCNN_CL_LOG("mcPixelVarStep0KnlExe Err! %x \n", st);
      return st;
    }
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelVar, MCNN_CL_K_mcPixelVarStep1,
                      {McnnClA(t.pmcImgBuf->img), McnnClA(w), McnnClA(h), McnnClA(div), McnnClA(var->buf)}, g1,
                      kStatLocal, false);
    if (st != 0) {
      MCNN_CL_LOG("mcPixelVarStep1KnlExe Err! %x \n", st);
      return st;
    }
  } else {
    st = Mean(ni, in, mean);
    if (st == 0) st = Var(ni, in, mean, var);
    if (st != 0) return st;
  }
  size_t g[3];
  RowPairs(out, g);
  st = mcClLaunch(
      ni, MCNN_CL_K_mcMVN,
      {McnnClA(in->pmcImgBuf->img), McnnClA(mean->buf), McnnClA(var->buf), McnnClA(eps), McnnClA(out->pmcImgBuf->img)},
      g, kLocal888, false);
  if (st != 0) MCNN_CL_LOG("mcMVNKnlExe Err! %x \n", st);
  return st;
}

u32 mcNormalizeInter_cl(McnnClNetInfo* ni, i32 unused, i32 acrossChannel, i32 acrossSpatial, McnnClImg* in,
                        McnnClVec* scale, McnnClImg* out, f32 eps) {
  (void)unused;
  if (acrossChannel == 0 || acrossSpatial != 0) {
    MCNN_CL_LOG("normalize layer not support type yet: across channel %d, across spatial %d\n", acrossChannel,
                acrossSpatial);
    return MCNN_CL_ERR_NORMALIZE_TYPE;
  }
  const i32 C = in->iImgChnl;
  const size_t g[3] = {Up4(out->iImgWth), static_cast<size_t>(out->iImgHgt), static_cast<size_t>(out->iImgChnl)};
  const size_t l[3] = {4, 8, 8};
  const u32 st = mcClLaunch(
      ni, MCNN_CL_K_mcNormalizeArcossChannel,
      {McnnClA(in->pmcImgBuf->img), McnnClA(scale->buf), McnnClA(C), McnnClA(eps), McnnClA(out->pmcImgBuf->img)}, g, l,
      false);
  if (st != 0) MCNN_CL_LOG("mcNormalizeAcrossChannelKnlExe error. %x \n", st);
  return st;
}

u32 mcNormalizeLayer_cl(void* pv) {
  McnnClNormalizeParam* p = static_cast<McnnClNormalizeParam*>(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!Bound(in) || !Bound(out) || !p->stScaleData.buf) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcNormalizeInter_cl(p->pstNet, p->iConst, p->iAcrossChannel, p->iAcrossSpatial, in, &p->stScaleData,
                                     out, p->fEps);
  if (st != 0) MCNN_CL_LOG("mcNormalizeInter_cl Err %x \n", st);
  return st;
}

u32 mcInstanceNormLayer_cl(void* pv) {
  McnnClInstanceNormParam* p = static_cast<McnnClInstanceNormParam*>(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!Bound(in) || !Bound(out) || !p->stScaleData.buf || !p->stShiftData.buf || !p->stMeanData.buf ||
      !p->stVarData.buf)
    return MCNN_CL_ERR_DEVICE;
  const u32 st = mcInstanceNormInter_cl(p->pstNet, p->iConst, in, &p->stScaleData, &p->stShiftData, &p->stMeanData,
                                        &p->stVarData, out, p->fEps);
  if (st != 0) MCNN_CL_LOG("mcInstanceNormInter_cl Err %x \n", st);
  return st;
}

u32 mcMVNLayer_cl(void* pv) {
  McnnClMVNParam* p = static_cast<McnnClMVNParam*>(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!Bound(in) || !Bound(out) || !p->stMeanData.buf || !p->stVarData.buf) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcMVNInter_cl(p->pstNet, p->iConst, in, p->aiScratch[0], &p->stMeanData, &p->stVarData,
                               p->iNormVariance, p->iAcrossChannel, out, p->fEps);
  if (st != 0) MCNN_CL_LOG("mcMVNInter_cl Err %x \n", st);
  return st;
}

// --- the kinds' rows

namespace {

template <typename P>
P* RecOf(McnnClLayer* L) {
  return static_cast<P*>(L->pvdParam);
}

// The statistics of MVN on large maps run in two steps over 4 x 4 blocks.
bool MvnTwoStep(const McnnClImg& in) { return in.iImgHgt >= 33 && in.iImgWth >= 33; }

u32 SetupLrn(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  LrnParam& q = c->Rec<McnnClLrnParam>()->stLrn;
  q.iLocalSize = r->Int();
  q.fLrnAlpha = r->Float();
  q.fLrnBeta = r->Float();
  q.iRegion = r->Int();
  return c->OneInOneOut();
}

u32 PlanLrn(McnnClPlanCtx* c) {
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (!SameShape(*in, out)) {
    MCNN_CL_LOG("LRN Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt, in->iImgWth,
                out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  c->ni->iOpNum += 2;  // squares, then the normalisation
  return kMcnnClPlanNodes;
}

// The squares: a node of their own while the layer runs.
u32 ScratchLrn(McnnClPlanCtx* c) { return mcClPlanScratch(c, *c->out, &c->Rec<McnnClLrnParam>()->aiScratch[0]); }

u32 SetupNormalize(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClNormalizeParam* p = c->Rec<McnnClNormalizeParam>();
  p->iAcrossSpatial = r->Int();
  p->iAcrossChannel = r->Int();
  p->iChannelShared = r->Int();
  p->fEps = r->Float();
  return c->OneInOneOut();
}

u32 WeightsNormalize(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  McnnClNormalizeParam* p = RecOf<McnnClNormalizeParam>(L);
  const i32 C = L->pstInp[0].iImgChnl;
  i32 n = 0;
  if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
  if ((p->iChannelShared == 1 && n != 1) || (p->iChannelShared != 1 && n != C) || C < 1) {
    MCNN_CL_LOG("NET INIT LOADMODEL ERROR! ChannelShared : %d ScaleLen : %d iInC : %d\n", p->iChannelShared, n, C);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats s;
  if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
  if (n == 1 && C > 1) {
    const float one = s[0];
    if (!s.assign(static_cast<size_t>(C), one)) {
      MCNN_CL_LOG("Malloc Buf Err\n");
      return MCNN_CL_ERR_WEIGHTS;
    }
  }
  const u32 st = mcCreateCLVec(ClOf(net), s.data(), static_cast<u32>(C), &p->stScaleData);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec Error: %d\n", st);
  return st;
}

void ReleaseNormalize(McnnClLayer* L) { Drop(&RecOf<McnnClNormalizeParam>(L)->stScaleData); }

// The three normalisations keep their input's shape: `name` in the log.
u32 PlanNorm(McnnClPlanCtx* c, const char* name, i32 ops) {
  if (!SameShape(*c->in, *c->out)) return ShapeErr(name, *c->in, *c->out);
  c->ni->iOpNum += ops;
  return kMcnnClPlanNodes;
}

// One launch.
u32 PlanNormalize(McnnClPlanCtx* c) { return PlanNorm(c, "Normalize", 1); }

u32 SetupInstanceNorm(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClInstanceNormParam* p = c->Rec<McnnClInstanceNormParam>();
  p->iBiasFlag = r->Int();
  p->fEps = r->Float();
  return c->OneInOneOut();
}

// Scale, the bias when the flag is 1 (zeros otherwise, so the layer runs),
// then the mean and variance vectors (their values are replaced by each
// forward's statistics).
u32 WeightsInstanceNorm(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  McnnClInstanceNormParam* p = RecOf<McnnClInstanceNormParam>(L);
  const i32 C = L->pstInp[0].iImgChnl, Co = L->pstOut[0].iImgChnl;
  McnnClVec* dst[4] = {&p->stScaleData, &p->stShiftData, &p->stMeanData, &p->stVarData};
  static const char* const kCount[4] = {"InstanceNorm Param Err: %d %d \n", "InstanceNorm bias Param Err: %d %d \n",
                                        "InstanceNorm mean Param Err: %d %d \n",
                                        "InstanceNorm var Param Err: %d %d \n"};
  static const char* const kUp[4] = {"InstanceNorm Param Err: %x \n", "InstanceNorm bias Param Err: %x \n",
                                     "InstanceNorm mean Param Err: %x \n", "InstanceNorm var Param Err: %x \n"};
  for (int k = 0; k < 4; ++k) {
    const i32 want = k == 1 ? Co : C;
    HostFloats s;
    if (k != 1 || p->iBiasFlag == 1) {
      i32 n = 0;
      if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
      if (n != want) {
        MCNN_CL_LOG(kCount[k], n, want);
        return MCNN_CL_ERR_WEIGHTS;
      }
      if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
    }
    if (mcCreateCLVec(ClOf(net), s.empty() ? nullptr : s.data(), static_cast<u32>(want), dst[k]) != 0) {
      MCNN_CL_LOG(kUp[k], MCNN_CL_ERR_NO_MEMORY);
      return MCNN_CL_ERR_NO_MEMORY;
    }
  }
  return 0;
}

void ReleaseInstanceNorm(McnnClLayer* L) {
  McnnClInstanceNormParam* p = RecOf<McnnClInstanceNormParam>(L);
  Drop(&p->stScaleData);
  Drop(&p->stShiftData);
  Drop(&p->stMeanData);
  Drop(&p->stVarData);
}

// Mean, variance, normalising.
u32 PlanInstanceNorm(McnnClPlanCtx* c) { return PlanNorm(c, "InstanceNorm", 3); }

u32 SetupMVN(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClMVNParam* p = c->Rec<McnnClMVNParam>();
  p->iNormVariance = r->Int();
  p->iAcrossChannel = r->Int();
  p->fEps = r->Float();
  return c->OneInOneOut();
}

// Work vectors of the statistics, overwritten on every forward.
u32 WeightsMVN(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader*, i32, const SuperNetInpInf*) {
  McnnClMVNParam* p = RecOf<McnnClMVNParam>(L);
  const u32 C = static_cast<u32>(L->pstInp[0].iImgChnl);
  if (mcCreateCLVec(ClOf(net), nullptr, C, &p->stMeanData) != 0) {
    MCNN_CL_LOG("MVN mean Param Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  if (mcCreateCLVec(ClOf(net), nullptr, C, &p->stVarData) != 0) {
    MCNN_CL_LOG("MVN var Param Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

void ReleaseMVN(McnnClLayer* L) {
  McnnClMVNParam* p = RecOf<McnnClMVNParam>(L);
  Drop(&p->stMeanData);
  Drop(&p->stVarData);
}

// The statistics as for instance norm, with four step launches on large maps.
u32 PlanMVN(McnnClPlanCtx* c) { return PlanNorm(c, "MVN", MvnTwoStep(*c->in) ? 5 : 3); }

// The block sums of large maps: a node reserved under the layer's id.
u32 ScratchMVN(McnnClPlanCtx* c) {
  if (!MvnTwoStep(*c->in)) return 0;
  McnnClImg s = *c->out;
  s.iImgHgt = (c->in->iImgHgt + 3) / 4;
  s.iImgWth = (c->in->iImgWth + 3) / 4;
  return mcClPlanScratch(c, s, &c->Rec<McnnClMVNParam>()->aiScratch[0]);
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsLrn = {
    sizeof(McnnClLrnParam),         SetupLrn,   nullptr, nullptr,       PlanLrn, ScratchLrn,
    "mcPreExeLrnSet_cl Err: %x \n", PreExeSame, false,   mcLrnLayer_cl, nullptr, nullptr};

const McnnClLayerOps kMcnnClLayerOpsNormalize = {sizeof(McnnClNormalizeParam),
                                                 SetupNormalize,
                                                 WeightsNormalize,
                                                 ReleaseNormalize,
                                                 PlanNormalize,
                                                 nullptr,
                                                 "mcPreExeNormalizeSet_cl Err: %x \n",
                                                 PreExeSame,
                                                 false,
                                                 mcNormalizeLayer_cl,
                                                 nullptr,
                                                 nullptr};

const McnnClLayerOps kMcnnClLayerOpsInstanceNorm = {sizeof(McnnClInstanceNormParam),
                                                    SetupInstanceNorm,
                                                    WeightsInstanceNorm,
                                                    ReleaseInstanceNorm,
                                                    PlanInstanceNorm,
                                                    nullptr,
                                                    "mcPreExeInstanceNormSet_cl Err: %x \n",
                                                    PreExeSame,
                                                    false,
                                                    mcInstanceNormLayer_cl,
                                                    nullptr,
                                                    nullptr};

const McnnClLayerOps kMcnnClLayerOpsMVN = {
    sizeof(McnnClMVNParam),         SetupMVN,   WeightsMVN, ReleaseMVN,    PlanMVN, ScratchMVN,
    "mcPreExeMVNSet_cl Err: %x \n", PreExeSame, false,      mcMVNLayer_cl, nullptr, nullptr};
