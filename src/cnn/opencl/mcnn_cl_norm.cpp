// Nearest 2 x 2 upsampling and local response normalisation on the device.
#include "cnn/opencl/mcnn_cl_layers.h"
#include "platform/android_log.h"

namespace {

McnnClParam* P(void* p) { return static_cast<McnnClParam*>(p); }

bool HasImage(const McnnClImg* m) { return m && m->pmcImgBuf && m->pmcImgBuf->img; }

size_t Up4(i32 v) { return static_cast<size_t>((v + 3) / 4); }

const size_t kLocal888[3] = {8, 8, 8};

}  // namespace

u32 qtxUpSampleParamCheck(const McnnClImg* in, i32 strideW, i32 strideH, const McnnClVec* scale, const McnnClImg* out) {
  if (!in) {
    MCNN_CL_LOG("inputImage is NULL \n");
    return MCNN_CL_ERR_UPSAMPLE_CHECK;
  }
  if (!HasImage(in) || !HasImage(out)) {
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
  return mcClLaunch(ni, MCNN_CL_K_mcUpSampleNN2x2,
                    {McnnClA(in->pmcImgBuf->img), McnnClA(scale->buf), McnnClA(scale->iVectLenth),
                     McnnClA(out->pmcImgBuf->img)},
                    g, kLocal888, false);
}

u32 mcUpSampleLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  u32 st = qtxUpSampleParamCheck(in, p->iStdW, p->iStdH, &p->stVec0, out);
  if (st != 0) {
    MCNN_CL_LOG("qtxUpSampleParamCheck Err %x \n", st);
    return st;
  }
  st = mcUpSampleLayerInter_cl(p->pstNet, in, p->iStdW, p->iStdH, &p->stVec0, out);
  if (st != 0) MCNN_CL_LOG("mcUpSampleLayerInter_cl Err %x \n", st);
  return st;
}

u32 mcLrnInter_cl(McnnClNetInfo* ni, McnnClImg* in, const McnnClParam* lrn, McnnClImg* out) {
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
  const i32 W = out->iImgWth, H = out->iImgHgt, C = out->iImgChnl, n = lrn->iLocalSize;
  const f32 alpha = lrn->fLrnAlpha, beta = lrn->fLrnBeta;
  {
    const size_t g[3] = {static_cast<size_t>((t.iImgWth + 7) / 8), static_cast<size_t>((t.iImgHgt + 1) / 2),
                         static_cast<size_t>(t.iImgChnl)};
    st = mcClLaunch(ni, MCNN_CL_K_mcPixelSquare, {McnnClA(in->pmcImgBuf->img), McnnClA(t.pmcImgBuf->img)}, g, kLocal888, true);
    if (st != 0) MCNN_CL_LOG("mcPixelSquareKnlExe Err! %x \n", st);
  }
  if (st == 0 && lrn->iRegion != 0) {
    const i32 slot = n == 7 ? 6 : (n == 5 ? 5 : (n == 3 ? 4 : -1));
    if (slot < 0) {
      MCNN_CL_LOG("Para Err\n");
      st = MCNN_CL_ERR_UNSUPPORTED;
    } else {
      // Lane selectors of the last texel of a row, by the width modulo 4.
      static const cl_int kMask[4][8] = {{4, 5, 6, 7, 0, 1, 2, 3}, {0, 4, 5, 6, 7, 0, 1, 2},
                                         {0, 1, 4, 5, 6, 7, 2, 3}, {0, 1, 2, 4, 5, 6, 7, 3}};
      cl_int8 mask;
      for (int k = 0; k < 8; ++k) mask.s[k] = kMask[in->iImgWth & 3][k];
      const i32 inH = in->iImgHgt, inW = in->iImgWth, inC = in->iImgChnl;
      const size_t g[3] = {Up4(W), static_cast<size_t>((H + 3) / 4), static_cast<size_t>(C)};
      st = mcClLaunch(ni, McnnClKernelAt(14, slot),
                      {McnnClA(in->pmcImgBuf->img), McnnClA(t.pmcImgBuf->img), McnnClA(alpha), McnnClA(beta),
                       McnnClA(out->pmcImgBuf->img), McnnClA(inH), McnnClA(inW), McnnClA(inC), McnnClA(n),
                       McnnClA(mask)},
                      g, kLocal888, true);
      if (st != 0)
        MCNN_CL_LOG(n == 7 ? "mcLrnWCLS7KnlExe Err! %x \n" : (n == 5 ? "mcLrnWCLS5KnlExe Err! %x \n" : "mcLrnWCLS3KnlExe Err! %x \n"), st);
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
  McnnClParam* p = P(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!HasImage(in) || !HasImage(out)) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcLrnInter_cl(p->pstNet, in, p, out);
  if (st != 0) MCNN_CL_LOG("mcLrnInter_cl Err %x \n", st);
  return st;
}

u32 mcIntegralInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, McnnClImg* out, i32 stride) {
  (void)unused;
  const i32 H = in->iImgHgt, W = in->iImgWth, P = (in->iImgWth + 3) & ~3;
  const size_t g[3] = {Up4(out->iImgWth), 1, 1}, l[3] = {2, 1, 1};
  return mcClLaunch(ni, MCNN_CL_K_mcIntegral,
                    {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img), McnnClA(H), McnnClA(W), McnnClA(P),
                     McnnClA(stride)},
                    g, l, false);
}

u32 mcIntegralLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!HasImage(in) || !HasImage(out)) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcIntegralInter_cl(p->pstNet, p->iConst, in, out, p->iStdW);
  if (st != 0) MCNN_CL_LOG("mcIntegralInter_cl Err %x \n", st);
  return st;
}

namespace {

const size_t kStatLocal[3] = {1, 1, 4};

u32 Mean(McnnClNetInfo* ni, McnnClImg* in, McnnClVec* mean) {
  const i32 W = in->iImgWth, H = in->iImgHgt;
  const size_t g[3] = {1, 1, static_cast<size_t>(in->iImgChnl)};
  const u32 st = mcClLaunch(ni, MCNN_CL_K_mcPixelMean, {McnnClA(in->pmcImgBuf->img), McnnClA(W), McnnClA(H), McnnClA(mean->buf)}, g,
                            kStatLocal, true);
  if (st != 0) MCNN_CL_LOG("mcPixelMeanKnlExe Err! %x \n", st);
  return st;
}

u32 Var(McnnClNetInfo* ni, McnnClImg* in, McnnClVec* mean, McnnClVec* var) {
  const i32 W = in->iImgWth, H = in->iImgHgt;
  const size_t g[3] = {1, 1, static_cast<size_t>(in->iImgChnl)};
  const u32 st = mcClLaunch(ni, MCNN_CL_K_mcPixelVar,
                            {McnnClA(in->pmcImgBuf->img), McnnClA(W), McnnClA(H), McnnClA(mean->buf), McnnClA(var->buf)},
                            g, kStatLocal, true);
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
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelMean, MCNN_CL_K_mcPixelMeanStep0, {McnnClA(in->pmcImgBuf->img), McnnClA(H), McnnClA(W), McnnClA(t.pmcImgBuf->img), McnnClA(w)},
                      g0, l0, false);
    if (st != 0) {
      MCNN_CL_LOG("mcPixelMeanStep0KnlExe Err! %x \n", st);
      return st;
    }
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelMean, MCNN_CL_K_mcPixelMeanStep1, {McnnClA(t.pmcImgBuf->img), McnnClA(w), McnnClA(h), McnnClA(div), McnnClA(mean->buf)},
                      g1, kStatLocal, false);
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
    st = mcClLaunchIn(ni, MCNN_CL_K_mcPixelVar, MCNN_CL_K_mcPixelVarStep1, {McnnClA(t.pmcImgBuf->img), McnnClA(w), McnnClA(h), McnnClA(div), McnnClA(var->buf)},
                      g1, kStatLocal, false);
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
  st = mcClLaunch(ni, MCNN_CL_K_mcMVN,
                  {McnnClA(in->pmcImgBuf->img), McnnClA(mean->buf), McnnClA(var->buf), McnnClA(eps),
                   McnnClA(out->pmcImgBuf->img)},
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
  const u32 st = mcClLaunch(ni, MCNN_CL_K_mcNormalizeArcossChannel,
                            {McnnClA(in->pmcImgBuf->img), McnnClA(scale->buf), McnnClA(C), McnnClA(eps),
                             McnnClA(out->pmcImgBuf->img)},
                            g, l, false);
  if (st != 0) MCNN_CL_LOG("mcNormalizeAcrossChannelKnlExe error. %x \n", st);
  return st;
}

u32 mcNormalizeLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!HasImage(in) || !HasImage(out) || !p->stVec0.buf) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcNormalizeInter_cl(p->pstNet, p->iConst, p->iNormB, p->iNormA, in, &p->stVec0, out, p->fEps);
  if (st != 0) MCNN_CL_LOG("mcNormalizeInter_cl Err %x \n", st);
  return st;
}

u32 mcInstanceNormLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!HasImage(in) || !HasImage(out) || !p->stVec0.buf || !p->stVec1.buf || !p->stVec2.buf || !p->stVec3.buf)
    return MCNN_CL_ERR_DEVICE;
  const u32 st = mcInstanceNormInter_cl(p->pstNet, p->iConst, in, &p->stVec0, &p->stVec1, &p->stVec2, &p->stVec3, out,
                                        p->fEps);
  if (st != 0) MCNN_CL_LOG("mcInstanceNormInter_cl Err %x \n", st);
  return st;
}

u32 mcMVNLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg* in = &p->pstLayer->pstInp[0];
  McnnClImg* out = &p->pstLayer->pstOut[0];
  if (!HasImage(in) || !HasImage(out) || !p->stVec2.buf || !p->stVec3.buf) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcMVNInter_cl(p->pstNet, p->iConst, in, p->aiScratch[0], &p->stVec2, &p->stVec3, p->iNormA, p->iNormB,
                               out, p->fEps);
  if (st != 0) MCNN_CL_LOG("mcMVNInter_cl Err %x \n", st);
  return st;
}

u32 mcPriorBoxInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* feature, const McnnClImg* image, McnnClParam* q,
                       McnnClImg* out) {
  (void)unused;
  if (q->iImgH == -123) q->iImgH = image->iImgHgt;
  if (q->iImgW == -123) q->iImgW = image->iImgWth;
  if (q->fStepH == -123.0f) q->fStepH = static_cast<f32>(q->iImgH) / static_cast<f32>(feature->iImgHgt);
  if (q->fStepW == -123.0f) q->fStepW = static_cast<f32>(q->iImgW) / static_cast<f32>(feature->iImgWth);
  const i32 H = feature->iImgHgt, W = feature->iImgWth;
  const size_t g[3] = {Up4(W), static_cast<size_t>(H), 1}, l[3] = {4, 4, 1};
  const u32 st = mcClLaunch(ni, MCNN_CL_K_mcPriorBox,
                            {McnnClA(q->stVec0.buf), McnnClA(q->stVec0.iVectLenth), McnnClA(q->stVec1.buf),
                             McnnClA(q->stVec1.iVectLenth), McnnClA(q->stVec2.buf), McnnClA(q->stVec2.iVectLenth),
                             McnnClA(H), McnnClA(W), McnnClA(q->iImgH), McnnClA(q->iImgW), McnnClA(q->iFlip),
                             McnnClA(q->iClip), McnnClA(q->fStepH), McnnClA(q->fStepW), McnnClA(q->fOffset),
                             McnnClA(q->afVar[0]), McnnClA(q->afVar[1]), McnnClA(q->afVar[2]), McnnClA(q->afVar[3]),
                             McnnClA(out->pmcImgBuf->img)},
                            g, l, false);
  if (st != 0) MCNN_CL_LOG("mcPriorBoxKnlExe error. %x \n", st);
  return st;
}

u32 mcPriorBoxLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClLayer* L = p->pstLayer;
  McnnClImg* in = &L->pstInp[0];
  const McnnClImg* image = L->iInpNum > 1 ? &L->pstInp[1] : in;
  McnnClImg* out = &L->pstOut[0];
  if (!HasImage(in) || !HasImage(out) || !p->stVec0.buf || !p->stVec1.buf || !p->stVec2.buf) return MCNN_CL_ERR_DEVICE;
  const u32 st = mcPriorBoxInter_cl(p->pstNet, p->iConst, in, image, p, out);
  if (st != 0) MCNN_CL_LOG("mcPriorBoxInter_cl Err %x \n", st);
  return st;
}
