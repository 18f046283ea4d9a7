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
  return mcClLaunch(ni, 0, 8,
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
    st = mcClLaunch(ni, 14, 2, {McnnClA(in->pmcImgBuf->img), McnnClA(t.pmcImgBuf->img)}, g, kLocal888, true);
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
      st = mcClLaunch(ni, 14, slot,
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
    st = mcClLaunch(ni, 14, 3,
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
  return mcClLaunch(ni, 0, 7,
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
