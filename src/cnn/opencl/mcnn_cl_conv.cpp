// Convolution on the device: the layer and the fused-sum layer (a map added
// before the activation), their launches by kernel shape, the activation-
// fused launch, and their set-up, weights and plan.
#include "cnn/opencl/mcnn_cl_conv_full.h"
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_conv.h"
#include "cnn/opencl/mcnn_cl_param_relu.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

namespace {

// Convolution blocks (CONV_OB, CONV_XB of the source) and the work-group of
// the launches: CONV_LX x CONV_LY items of one block of channels (a
// convolution group shares its weights and input window), small enough to
// spread the narrow deep layers over the device's threads.
const size_t kConvOB = 8, kConvXB = 2;
const size_t kConvLocal[3] = {2, 8, 1};

const Shape kConv[] = {
    {3, 3, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1, 1, 2},  {3, 3, 2, 2, 1, 1, 1, 3},
    {5, 5, 1, 1, 1, 1, 1, 4}, {5, 5, 2, 2, 1, 1, 1, 5}, {7, 7, 1, 1, 1, 1, 1, 6},  {3, 3, 1, 1, 2, 2, 1, 7},
    {3, 3, 1, 1, 4, 4, 1, 8}, {3, 3, 1, 1, 8, 8, 1, 9}, {7, 7, 2, 2, 1, 1, 1, 10}, {4, 4, 1, 1, 1, 1, 0, 10},
    {1, 3, 1, 1, 1, 1, 2, 6}, {3, 1, 1, 1, 1, 1, 2, 7}, {7, 1, 1, 1, 1, 1, 4, 2},  {1, 7, 1, 1, 1, 1, 4, 3}};
const Shape kConvDw[] = {{3, 3, 1, 1, 1, 1, 12, 5},  {1, 1, 1, 1, 1, 1, 12, 6}, {1, 1, 2, 2, 1, 1, 12, 7},
                         {3, 3, 2, 2, 1, 1, 12, 8},  {5, 5, 1, 1, 1, 1, 12, 9}, {5, 5, 2, 2, 1, 1, 12, 10},
                         {7, 7, 1, 1, 1, 1, 12, 11}, {7, 7, 2, 2, 1, 1, 1, 11}, {3, 3, 1, 1, 4, 4, 2, 5},
                         {3, 3, 1, 1, 2, 2, 2, 11},  {1, 3, 1, 1, 1, 1, 2, 8},  {3, 1, 1, 1, 1, 1, 2, 9}};
const Shape kConvBsr[] = {{1, 1, 1, 1, 1, 1, 2, 0}, {1, 1, 2, 2, 1, 1, 2, 1}, {1, 3, 1, 1, 1, 1, 2, 2},
                          {3, 1, 1, 1, 1, 1, 2, 3}, {3, 3, 1, 1, 1, 1, 2, 4}, {3, 3, 2, 2, 1, 1, 2, 10},
                          {3, 3, 1, 1, 2, 2, 3, 5}, {3, 3, 1, 1, 4, 4, 3, 6}, {3, 3, 1, 1, 8, 8, 3, 7},
                          {5, 5, 2, 2, 1, 1, 5, 0}, {7, 7, 1, 1, 1, 1, 5, 1}, {7, 7, 2, 2, 1, 1, 5, 2}};
const Shape kConvBsrDw[] = {{1, 1, 1, 1, 1, 1, 5, 3}, {1, 1, 2, 2, 1, 1, 5, 4},  {1, 3, 1, 1, 1, 1, 5, 5},
                            {3, 1, 1, 1, 1, 1, 5, 6}, {3, 3, 1, 1, 1, 1, 5, 7},  {3, 3, 2, 2, 1, 1, 5, 8},
                            {5, 5, 2, 2, 1, 1, 5, 9}, {7, 7, 1, 1, 1, 1, 5, 10}, {7, 7, 2, 2, 1, 1, 5, 11}};
const Shape kConvM2[] = {{3, 3, 1, 1, 1, 1, 17, 3}, {3, 3, 2, 2, 1, 1, 17, 4}};
const Shape kConvElt[] = {{1, 1, 1, 1, 1, 1, 29, 0}, {3, 3, 1, 1, 1, 1, 29, 1}};

// One launch of a convolution over every group of the layer (the kernels
// take the group count and walk the groups themselves): input, optional
// addend, weights, bias, activation (type `act`, -1 none, slopes in `slope`)
// and output.
u32 ConvLaunch(McnnClNetInfo* ni, const McnnClConvParam* p, const McnnClImg& in, const McnnClImg* add,
               const McnnClMat& knl, const McnnClVec& bias, cl_mem slope, const McnnClImg& out, i32 act) {
  const bool eltSum = add != nullptr;
  if (p->iGrpNum < 1 || !knl.img || !bias.buf) return MCNN_CL_ERR_UNSUPPORTED;
  const bool dw = p->iGrpNum > 1 && p->iGrpNum == in.iImgChnl && p->iGrpNum == out.iImgChnl;
  i32 g = -1, s = -1;
  // Two outputs per input channel: only the 3 x 3 kernels of strides 1 and 2.
  const bool m2 = p->iGrpNum > 1 && p->iGrpNum == in.iImgChnl && out.iImgChnl == 2 * p->iGrpNum;
  if (m2 && act < 0 && !eltSum) {
    if (!Find(kConvM2, p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW, &g, &s)) {
      MCNN_CL_LOG("Don't Support this depthwise Conv : %d %d %d ; %d %d %d %d %d %d \n", p->iGrpNum, out.iImgChnl,
                  p->iGrpNum, p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW);
      return MCNN_CL_ERR_SIZE;
    }
  } else if (!mcClConvSlot(p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW, dw, act >= 0 && !eltSum, eltSum,
                           &g, &s)) {
    MCNN_CL_LOG("conv shape without launcher: %d %d %d %d %d %d\n", p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH,
                p->iDilW);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  // Kernels without an activation never read the slopes: the bias buffer
  // stands in.
  if (!slope) slope = bias.buf;
  if (act >= 0 && !slope) return MCNN_CL_ERR_UNSUPPORTED;
  const McnnClImg& addend = eltSum ? *add : in;
  const i32 inW = in.iImgWth, inH = in.iImgHgt, inC = in.iImgChnl, oW = out.iImgWth, oH = out.iImgHgt,
            oC = out.iImgChnl;
  const i32 padT = p->stPad.iPadTop, padL = p->stPad.iPadLeft, padType = p->stPad.enPadType == 0 ? 0 : 1;
  const float padVal = p->stPad.fPadVal;
  const i32 hasAdd = eltSum ? 1 : 0;
  // A work item computes kConvXB texels of kConvOB output channels (one
  // channel when grouped): the block sizes of the convolution source.
  size_t gl[3];
  Grid(out, gl);
  gl[0] = (gl[0] + kConvXB - 1) / kConvXB;
  if (p->iGrpNum == 1) gl[2] = (gl[2] + kConvOB - 1) / kConvOB;
  return mcClLaunch(ni, McnnClKernelAt(g, s),
                    {McnnClA(in.pmcImgBuf->img), McnnClA(knl.img), McnnClA(bias.buf), McnnClA(slope),
                     McnnClA(addend.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH),
                     McnnClA(inC), McnnClA(oW), McnnClA(oH), McnnClA(oC), McnnClA(padT), McnnClA(padL),
                     McnnClA(padType), McnnClA(padVal), McnnClA(p->iGrpNum), McnnClA(act), McnnClA(hasAdd)},
                    gl, kConvLocal, true);
}

// Convolution of one layer without a fused activation.
u32 Conv(McnnClConvParam* p) {
  McnnClLayer* L = p->pstLayer;
  McnnClImg& in = L->pstInp[0];
  McnnClImg& out = L->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  // A full-depth layer has its own kernel.
  if (p->iFullFlag == 1) return mcConvFullDepthInter_cl(p->pstNet, p, &in, &out);
  return ConvLaunch(p->pstNet, p, in, nullptr, p->stKnl, p->stBias, nullptr, out, p->iActType);
}

}  // namespace

bool mcClConvSlot(i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, bool depthwise, bool fused, bool eltSum, i32* g,
                  i32* s) {
  if (eltSum) return Find(kConvElt, kh, kw, sh, sw, dh, dw, g, s);
  if (fused) {
    if (depthwise && Find(kConvBsrDw, kh, kw, sh, sw, dh, dw, g, s)) return true;
    return Find(kConvBsr, kh, kw, sh, sw, dh, dw, g, s);
  }
  if (depthwise && Find(kConvDw, kh, kw, sh, sw, dh, dw, g, s)) return true;
  return Find(kConv, kh, kw, sh, sw, dh, dw, g, s);
}

u32 mcConvLayer_cl(void* pv) {
  const u32 st = Conv(static_cast<McnnClConvParam*>(pv));
  if (st != 0) MCNN_CL_LOG("mcGroupConvInter_cl Err %x \n", st);
  return st;
}

u32 mcGroupConvEltInter_cl(McnnClNetInfo* ni, u32 idWord, const McnnClConvParam* conv, const McnnPad* pad,
                           McnnClImg* in, McnnClImg* add, const McnnClMat* knl, const McnnClVec* bias, McnnClImg* out,
                           i32 act) {
  (void)idWord;
  (void)pad;  // the launcher borders the input itself from the record's pads
  if (!conv || !in || !add || !knl || !bias || !out) return MCNN_CL_ERR_NULL;
  u32 st = Missing(*in, *out);
  if (st != 0) return st;
  if ((st = Missing(*add, *out)) != 0) return st;
  // The weight loader refuses a full-depth fused-sum layer.
  if (conv->iFullFlag == 1) return MCNN_CL_ERR_UNSUPPORTED;
  return ConvLaunch(ni, conv, *in, add, *knl, *bias, nullptr, *out, act);
}

u32 mcConvEltLayer_cl(void* pv) {
  McnnClConvParam* p = static_cast<McnnClConvParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = L->iInpNum < 2
                     ? MCNN_CL_ERR_UNSUPPORTED
                     : mcGroupConvEltInter_cl(p->pstNet, L->pstOut[0].iImgID, p, &p->stPad, &L->pstInp[0],
                                              &L->pstInp[1], &p->stKnl, &p->stBias, &L->pstOut[0], p->iActType);
  if (st != 0) MCNN_CL_LOG("mcGroupConvInter_cl Err %x \n", st);
  return st;
}

u32 mcConvBSRInter_cl(McnnClNetInfo* ni, i32 inOffset, i32 outOffset, const McnnClConvParam* conv, McnnClImg* in,
                      const McnnClMat* knl, const McnnClVec* bias, const McnnClVec* slopes, McnnClImg* out, i32 act) {
  if (!slopes || !slopes->buf) {
    MCNN_CL_LOG("Error:RSlopeVec is NULL  \n");
    return MCNN_CL_ERR_SLOPES;
  }
  if (!conv || !in || !knl || !bias || !out) return MCNN_CL_ERR_NULL;
  // The launchers walk every group of the layer in one launch, so the only
  // view they are given is the whole map.
  if (inOffset != 0 || outOffset != 0) return MCNN_CL_ERR_UNSUPPORTED;
  const u32 st = Missing(*in, *out);
  if (st != 0) return st;
  return ConvLaunch(ni, conv, *in, nullptr, *knl, *bias, slopes->buf, *out, act);
}

u32 mcConvReluLayer_cl(void* conv, void* relu) {
  McnnClConvParam* p = static_cast<McnnClConvParam*>(conv);
  const McnnClReluParam* r = static_cast<const McnnClReluParam*>(relu);
  McnnClLayer* L = p->pstLayer;
  u32 st = Missing(L->pstInp[0], L->pstOut[0]);
  // A full-depth layer has no activation-fused kernel.
  if (st == 0)
    st = p->iFullFlag == 1 ? MCNN_CL_ERR_UNSUPPORTED
                           : mcConvBSRInter_cl(p->pstNet, 0, 0, p, &L->pstInp[0], &p->stKnl, &p->stBias,
                                               &r->stSlopeData, &L->pstOut[0], r->iReluType);
  if (st != 0) MCNN_CL_LOG("mcGroupConvBSRInter_cl Err %x \n", st);
  return st;
}

// --- weights

namespace {

// Full-depth convolution: R rows (the output vector's length, else its
// channels); row o holds, for each input channel i of its group and kernel
// row y, the kw values of that row at (i x kh + y) x (kw rounded up to 4).
u32 FullDepthWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClConvParam* p, McnnWeightReader* w, i32 K) {
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i32 g = p->iGrpNum, kh = p->iKnlH, kw = p->iKnlW, Ci = in.iImgChnl;
  const i32 R = out.iKind == 1 ? out.iImgWth : out.iImgChnl;
  if (g < 1 || Ci % g || kh < 1 || kw < 1) {
    MCNN_CL_LOG("Error: iGrpNum is 0\n");
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", MCNN_CL_ERR_DEVICE);
    return MCNN_CL_ERR_WEIGHTS;
  }
  const i32 cpg = Ci / g;
  if (static_cast<i64>(K) != static_cast<i64>(R) * kh * cpg * kw) {
    MCNN_CL_LOG("iKnlMatHgt: %d iKnlMatWth: %d iKnlSize: %d \n", R, kh * Ci * kw / g, K);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 kw4 = Round4(kw), perRow = kw4 * kh * cpg;
  HostFloats host(static_cast<size_t>(R) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  for (i32 o = 0; o < R; ++o)
    for (i32 i = 0; i < cpg; ++i)
      for (i32 y = 0; y < kh; ++y)
        for (i32 x = 0; x < kw; ++x)
          host[static_cast<size_t>(o) * perRow + static_cast<size_t>(i * kh + y) * kw4 + x] =
              vals[((static_cast<size_t>(o) * cpg + i) * kh + y) * kw + x];
  u32 st = UploadMat(cl, &p->stKnl, R, perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  i32 nb = 0;
  const McnnClBiasRead got = ReadBias(w, p->iBiasFlag == 1, R, &bias, &nb);
  if (got == kBiasBadCount) MCNN_CL_LOG("iOutC: %d iBiasSize: %d \n", R, nb);
  if (got != kBiasRead) return MCNN_CL_ERR_WEIGHTS;
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(R), &p->stBias);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec ERR: %d \n", st);
  return st;
}

// Convolution and fused-sum convolution weights (general, 1 x 1 layouts;
// the full-depth one where `fullDepth` allows it).
u32 ConvWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClConvParam* p, McnnWeightReader* w, bool fullDepth) {
  u32 flag = 0;
  if (!w->U32(&flag)) return MCNN_CL_ERR_WEIGHTS;
  if (flag != 0) {
    const u8* b = reinterpret_cast<const u8*>(&flag);
    MCNN_CL_LOG("iFlag : %d , %d %d %d %d \n", b[0] + b[1] + b[2] + b[3], b[0], b[1], b[2], b[3]);
    if (flag == MCNN_WEIGHT_FLAG_HALF)
      MCNN_CL_LOG("don't support half-precision yet ! %d \n", b[0] + b[1] + b[2] + b[3]);
    else
      MCNN_CL_LOG("don't support quantized yet ! %d \n", b[0] + b[1] + b[2] + b[3]);
    return MCNN_CL_ERR_WEIGHTS;
  }
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i32 g = p->iGrpNum, kh = p->iKnlH, kw = p->iKnlW, Ci = in.iImgChnl, Co = out.iImgChnl;
  const bool full = p->iFullFlag == 1;
  if (full && !fullDepth) {
    MCNN_CL_LOG("Don't Support full conv \n");
    return MCNN_CL_ERR_WEIGHTS;
  }
  i32 K = 0;
  if (!w->I32(&K)) return MCNN_CL_ERR_WEIGHTS;
  if (full) return FullDepthWeights(cl, L, p, w, K);
  if (g < 1 || Co % g || Ci % g) {
    // A group count below 1 (or not dividing the channels) is refused.
    MCNN_CL_LOG("Error: iGrpNum is 0\n");
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", MCNN_CL_ERR_DEVICE);
    return MCNN_CL_ERR_WEIGHTS;
  }
  if (static_cast<i64>(K) != static_cast<i64>(Co / g) * kh * Ci * kw) {
    MCNN_CL_LOG("iKnlMatHgt: %d iKnlMatWth: %d iKnlSize: %d \n", Co / g, kh * Ci * kw, K);
    MCNN_CL_LOG("iInC: %d iOutC: %d iGroup: %d  \n", Ci, Co, g);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 cpg = Ci / g;
  const bool one = kh == 1 && kw == 1;
  const i32 slot = Round4(kh * kw);
  const i32 perRow = one ? Round4(Ci) : slot * Ci;
  HostFloats host(static_cast<size_t>(Co) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  for (i32 o = 0; o < Co; ++o)
    for (i32 i = 0; i < cpg; ++i)
      for (i32 t = 0; t < kh * kw; ++t)
        host[static_cast<size_t>(o) * perRow + (one ? i : i * slot + t)] =
            vals[(static_cast<size_t>(o) * cpg + i) * kh * kw + t];
  u32 st = UploadMat(cl, &p->stKnl, Co, perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  i32 nb = 0;
  const McnnClBiasRead got = ReadBias(w, p->iBiasFlag == 1, Co, &bias, &nb);
  if (got == kBiasBadCount) MCNN_CL_LOG("iOutC: %d iBiasSize: %d \n", Co, nb);
  if (got != kBiasRead) return MCNN_CL_ERR_WEIGHTS;
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(Co), &p->stBias);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec ERR: %d \n", st);
  return st;
}

McnnClConvParam* ConvOf(McnnClLayer* L) { return static_cast<McnnClConvParam*>(L->pvdParam); }

}  // namespace

u32 mcConvLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return ConvWeights(cl, layer, ConvOf(layer), w, true); });
}

u32 mcConvEltLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return ConvWeights(cl, layer, ConvOf(layer), w, false); });
}

u32 mcPreExeConvSet_cl(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExeConvSet_cl Err: %x \n";
  const McnnClConvParam* p = static_cast<const McnnClConvParam*>(L->pvdParam);
  if (p->iFullFlag == 1) return AtPlanned(L, msg);
  const McnnPad& pd = p->stPad;
  const i32 ah = L->pstInp[0].iActHgt, aw = L->pstInp[0].iActWth;
  const i32 sh = p->iStdH ? p->iStdH : 1, sw = p->iStdW ? p->iStdW : 1;
  const i32 oh = (ah + pd.iPadTop + pd.iPadBottom - p->iDilH * (p->iKnlH - 1) - 1) / sh + 1;
  const i32 ow = (aw + pd.iPadLeft + pd.iPadRight - p->iDilW * (p->iKnlW - 1) - 1) / sw + 1;
  return SetActual(&L->pstOut[0], oh, ow, msg);
}

// --- the kinds' rows: set-up, weights, plan

namespace {

// The window words of the convolution kinds (the pad value truncated to a
// whole number, the full-depth flag last).
u32 ConvWords(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClConvParam* p = c->Rec<McnnClConvParam>();
  p->iActType = -1;
  ReadWindowWords(r, p);
  p->stPad.enPadType = static_cast<u32>(r->Int());
  p->stPad.enPadTerm = r->Int();
  p->stPad.fPadVal = static_cast<f32>(r->Int());
  p->iFullFlag = r->Int();
  return 0;
}

u32 SetupConv(McnnClSetupCtx* c) {
  ConvWords(c);
  if (!WindowFits(c->Rec<McnnClConvParam>())) return MCNN_CL_ERR_MODEL;
  return c->OneInOneOut();
}

u32 SetupConvElt(McnnClSetupCtx* c) {
  McnnClConvParam* p = c->Rec<McnnClConvParam>();
  ConvWords(c);
  p->iActType = c->r->Int();
  if (!WindowFits(p)) return MCNN_CL_ERR_MODEL;
  return c->Ins(2) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 WeightsConv(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcConvLayerParamCreate_array_cl(ClOf(n), w, L, nullptr);
}

u32 WeightsConvElt(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcConvEltLayerParamCreate_array_cl(ClOf(n), w, L, nullptr);
}

void ReleaseConv(McnnClLayer* L) {
  McnnClConvParam* p = ConvOf(L);
  Drop(&p->stKnl);
  Drop(&p->stBias);
}

// The output size of the window over the padded input (a full-depth layer's
// vector output keeps its declared size): 0 or MCNN_CL_ERR_MODEL.
u32 ConvSizeFits(const McnnClPlanCtx* c) {
  const McnnClConvParam* p = c->Rec<McnnClConvParam>();
  const McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  const McnnPad& pd = p->stPad;
  const i32 Hp = in->iImgHgt + pd.iPadTop + pd.iPadBottom, Wp = in->iImgWth + pd.iPadLeft + pd.iPadRight;
  const i32 sh = p->iStdH ? p->iStdH : 1, sw = p->iStdW ? p->iStdW : 1;
  const i32 oh = (Hp - p->iDilH * (p->iKnlH - 1) - 1) / sh + 1, ow = (Wp - p->iDilW * (p->iKnlW - 1) - 1) / sw + 1;
  const bool keep = p->iFullFlag == 1 && out.iKind == 1;
  if (!keep && (oh != out.iImgHgt || ow != out.iImgWth)) {
    MCNN_CL_LOG("CONV Feature-Map Size Err: ImgHgt:%d != OutImgHgt:%d, ImgWth:%d != OutImgWth:%d\n", oh, out.iImgHgt,
                ow, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  return 0;
}

u32 PlanConv(McnnClPlanCtx* c) {
  const u32 st = ConvSizeFits(c);
  if (st != 0) return st;
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

// The fused-sum layer's addend has the output's shape.
u32 PlanConvElt(McnnClPlanCtx* c) {
  const u32 st = ConvSizeFits(c);
  if (st != 0) return st;
  if (!SameShape(c->L->pstInp[1], *c->out)) return ShapeErr("CONV", c->L->pstInp[1], *c->out);
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 PreExeConv(McnnClNetInfo* ni, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  return mcPreExeConvSet_cl(ni, L);
}

// The shapes that have activation-fused kernels, as (kh, kw, sh, sw, dh, dw).
bool FusesRelu(const McnnClLayer& L, const McnnClLayer&) {
  const McnnClConvParam* p = static_cast<const McnnClConvParam*>(L.pvdParam);
  static const i32 kShapes[][6] = {{1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1}, {1, 3, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1},
                                   {3, 3, 1, 1, 1, 1}, {3, 3, 1, 1, 2, 2}, {3, 3, 1, 1, 4, 4}, {3, 3, 1, 1, 8, 8},
                                   {3, 3, 2, 2, 1, 1}, {5, 5, 2, 2, 1, 1}, {7, 7, 1, 1, 1, 1}, {7, 7, 2, 2, 1, 1}};
  for (const auto& s : kShapes)
    if (p->iKnlH == s[0] && p->iKnlW == s[1] && p->iStdH == s[2] && p->iStdW == s[3] && p->iDilH == s[4] &&
        p->iDilW == s[5])
      return true;
  return false;
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsConv = {
    sizeof(McnnClConvParam), SetupConv, WeightsConv,       ReleaseConv, PlanConv, nullptr, nullptr, PreExeConv, false,
    mcConvLayer_cl,          FusesRelu, mcConvReluLayer_cl};

const McnnClLayerOps kMcnnClLayerOpsConvElt = {sizeof(McnnClConvParam),
                                               SetupConvElt,
                                               WeightsConvElt,
                                               ReleaseConv,
                                               PlanConvElt,
                                               nullptr,
                                               nullptr,
                                               PreExeConv,
                                               false,
                                               mcConvEltLayer_cl,
                                               nullptr,
                                               nullptr};
