// Deconvolution on the device: the layer, its launches by kernel shape, the
// activation-fused launch, and its set-up, weights and plan.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_deconv.h"
#include "cnn/opencl/mcnn_cl_param_relu.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

namespace {

// The deconvolution source's blocks and work-group are the convolution's.
const size_t kDeconvOB = 8, kDeconvXB = 2;
// Deconv divides the launch's first size by kDeconvXB, so the 2 here counts blocks of output, not
// single steps of Grid's first dimension.
const size_t kDeconvLocal[3] = {2, 8, 1};

// A row matches on kernel size, stride and a 1 x 1 dilation, in the order of Find's arguments, and
// ends with the two indices that McnnClKernelAt turns into a kernel. A shape without a row makes
// Deconv return MCNN_CL_ERR_UNSUPPORTED, so a new shape needs both a kernel and a row.
const Shape kDeconv[] = {{2, 2, 2, 2, 1, 1, 9, 0},    {3, 3, 1, 1, 1, 1, 9, 1},   {4, 4, 2, 2, 1, 1, 9, 2},
                         {4, 4, 4, 4, 1, 1, 9, 3},    {4, 4, 1, 1, 1, 1, 9, 4},   {8, 8, 4, 4, 1, 1, 9, 5},
                         {3, 3, 2, 2, 1, 1, 9, 6},    {16, 16, 8, 8, 1, 1, 9, 7}, {8, 8, 8, 8, 1, 1, 9, 8},
                         {18, 18, 18, 18, 1, 1, 9, 9}};
// These are the shapes of kDeconv except 18 x 18 with stride 18, which a depthwise layer picks up
// from the general table through the fallback in mcClDeconvSlot.
const Shape kDeconvDw[] = {{2, 2, 2, 2, 1, 1, 10, 3}, {3, 3, 1, 1, 1, 1, 10, 4}, {3, 3, 2, 2, 1, 1, 10, 5},
                           {4, 4, 1, 1, 1, 1, 10, 6}, {4, 4, 4, 4, 1, 1, 10, 7}, {8, 8, 8, 8, 1, 1, 10, 8},
                           {4, 4, 2, 2, 1, 1, 12, 1}, {8, 8, 4, 4, 1, 1, 12, 2}, {16, 16, 8, 8, 1, 1, 12, 3}};

// Shared body of the plain and the activation-fused layer: relu is null for the plain one. It
// checks the images and the uploaded weights, picks a kernel by shape, sizes the grid and makes
// one launch.
u32 Deconv(McnnClDeConvParam* p, const McnnClReluParam* relu) {
  McnnClLayer* L = p->pstLayer;
  McnnClImg& in = L->pstInp[0];
  McnnClImg& out = L->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  // The tables hold undilated kernels, so any other dilation stops here. The bias buffer is
  // required even for a layer without biases, because it is bound as an argument below.
  if (p->iGrpNum < 1 || !p->stKnl.img || !p->stBias.buf || p->iDilH != 1 || p->iDilW != 1)
    return MCNN_CL_ERR_UNSUPPORTED;
  // Depthwise means one filter per channel: 32 groups over 32 inputs and 32 outputs qualify, while
  // 32 groups giving 64 outputs do not and use the general table.
  const bool dw = p->iGrpNum > 1 && p->iGrpNum == in.iImgChnl && p->iGrpNum == out.iImgChnl;
  i32 g = -1, s = -1;
  if (!mcClDeconvSlot(p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, dw, relu != nullptr, &g, &s)) {
    MCNN_CL_LOG("deconv shape without launcher: %d %d %d %d\n", p->iKnlH, p->iKnlW, p->iStdH, p->iStdW);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  const i32 act = relu ? relu->iReluType : -1;
  // The plain launch has no slopes but the argument list is the same for each kernel, so the bias
  // buffer fills that position, and act = -1 tells that there is no activation.
  const cl_mem slope = relu ? relu->stSlopeData.buf : p->stBias.buf;
  const i32 inW = in.iImgWth, inH = in.iImgHgt, inC = in.iImgChnl, oW = out.iImgWth, oH = out.iImgHgt,
            oC = out.iImgChnl;
  // The margins count only when enPadTerm is 1. The kernel gets just the top and left crop; the
  // bottom and right crop follow from the output size, which PlanDeconv has already matched.
  const i32 cropT = p->stPad.enPadTerm == 1 ? p->stPad.iPadTop : 0,
            cropL = p->stPad.enPadTerm == 1 ? p->stPad.iPadLeft : 0;
  size_t gl[3];
  Grid(out, gl);
  // One work item covers kDeconvXB steps across the row, rounded up so that an odd tail is still
  // written: 5 steps become 3 items.
  gl[0] = (gl[0] + kDeconvXB - 1) / kDeconvXB;
  // An ungrouped launch also covers kDeconvOB output channels per item, so 20 channels need 3
  // items. With groups, the third size stays as Grid set it.
  if (p->iGrpNum == 1) gl[2] = (gl[2] + kDeconvOB - 1) / kDeconvOB;
  return mcClLaunch(p->pstNet, McnnClKernelAt(g, s),
                    {McnnClA(in.pmcImgBuf->img), McnnClA(p->stKnl.img), McnnClA(p->stBias.buf), McnnClA(slope),
                     McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(inC), McnnClA(oW), McnnClA(oH),
                     McnnClA(oC), McnnClA(cropT), McnnClA(cropL), McnnClA(p->iGrpNum), McnnClA(act)},
                    gl, kDeconvLocal, true);
}

McnnClDeConvParam* DeconvOf(void* p) { return static_cast<McnnClDeConvParam*>(p); }

}  // namespace

// Finds the kernel for a shape; false means that no launcher exists. The fused case is decided
// first and by shape alone, so the depthwise flag plays no part in it.
bool mcClDeconvSlot(i32 kh, i32 kw, i32 sh, i32 sw, bool depthwise, bool fused, i32* g, i32* s) {
  if (fused) {
    if (kh == 2 && kw == 2 && sh == 2 && sw == 2) {
      *g = 23;
      *s = 1;
      return true;
    }
    return false;
  }
  // A depthwise shape missing from its own table is not refused yet: the general table gets a try
  // next.
  if (depthwise && Find(kDeconvDw, kh, kw, sh, sw, 1, 1, g, s)) return true;
  return Find(kDeconv, kh, kw, sh, sw, 1, 1, g, s);
}

u32 mcDeConvLayer_cl(void* pv) {
  const u32 st = Deconv(DeconvOf(pv), nullptr);
  if (st != 0) MCNN_CL_LOG("mcDeConvInter_cl Err %x \n", st);
  return st;
}

u32 mcDeConvReluLayer_cl(void* deconv, void* relu) {
  const u32 st = Deconv(DeconvOf(deconv), static_cast<const McnnClReluParam*>(relu));
  if (st != 0) MCNN_CL_LOG("mcDeConvReluInter_cl Err %x \n", st);
  return st;
}

namespace {

// Reads the stream in its stored order: flag word, value count, kernel values, then biases. The
// kernel is rearranged on the host before upload, and both device objects end up in the record,
// where ReleaseDeconv drops them.
u32 DeconvWeights(const ST_CLINFO* cl, i32 version, McnnClLayer* L, McnnClDeConvParam* p, McnnWeightReader* w) {
  u32 flag = 0;
  if (!w->U32(&flag)) return MCNN_CL_ERR_WEIGHTS;
  if (flag != 0) {
    MCNN_CL_LOG("Weight Flag ERR \n");
    return MCNN_CL_ERR_WEIGHTS;
  }
  const i32 g = p->iGrpNum, kh = p->iKnlH, kw = p->iKnlW, Ci = L->pstInp[0].iImgChnl, Co = L->pstOut[0].iImgChnl;
  i32 K = 0;
  if (!w->I32(&K)) return MCNN_CL_ERR_WEIGHTS;
  // Has to precede the divisions below: g < 1 is tested first, so the remainders never divide by
  // zero, and whole groups make Ci / g and Co / g exact.
  if (g < 1 || Co % g || Ci % g) {
    MCNN_CL_LOG("Error: iGrpNum is 0\n");
    MCNN_CL_LOG("mcCreateDeConvCLMat ERR: %x \n", MCNN_CL_ERR_MODEL);
    return MCNN_CL_ERR_WEIGHTS;
  }
  // The stored count must equal the count that the shape implies, compared in 64 bits. A 4 x 4
  // kernel from 8 to 16 channels in one group needs 4 x 8 x 4 / 1 x 16 = 2048 values.
  if (static_cast<i64>(K) != static_cast<i64>(kw) * Ci * kh / g * Co) {
    MCNN_CL_LOG("Net Init Load Model Error: iKnlBufWth*iKnlBufHgt:%d, iKnlTtl:%d\n", kw * Ci * kh / g * Co, K);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  // Each input channel's taps take a slot rounded up to a multiple of four: the 9 taps of a 3 x 3
  // kernel occupy 12 values.
  const i32 cpg = Ci / g, opg = Co / g, taps = kh * kw, slot = Round4(taps);
  if (version != MCNN_FRAMEWORK_187 && taps == 1) {
    MCNN_CL_LOG("The Deconv Kernel == 1x1 \n");
    MCNN_CL_LOG("mcCreateDeConvCLMat ERR: %x \n", MCNN_CL_ERR_DECONV_1X1);
    return MCNN_CL_ERR_WEIGHTS;
  }
  // Every row o holds, for each input channel i of its group, the taps of
  // (o, i) at i x slot: the kernels read one layout for both stored orders.
  const i32 perRow = slot * cpg;
  // The zero fill matters, since the copy below writes only the real taps and leaves the rest of
  // each slot as it is.
  HostFloats host(static_cast<size_t>(Co) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  for (i32 o = 0; o < Co; ++o) {
    const i32 gi = o / opg, j = o % opg;
    for (i32 i = 0; i < cpg; ++i)
      for (i32 t = 0; t < taps; ++t) {
        size_t src;
        // Example with Ci = 4, Co = 6, g = 2 and 4 taps, so cpg = 2 and opg = 3. For o = 4, i = 1,
        // t = 2 the group is 1 and j is 1: version 187 reads (4 x 2 + 1) x 4 + 2 = 38, the other
        // order ((1 x 2 + 1) x 3 + 1) x 4 + 2 = 42. Both land at 4 x 8 + 1 x 4 + 2 = 38.
        if (version == MCNN_FRAMEWORK_187)
          src = (static_cast<size_t>(o) * cpg + i) * taps + t;  // output channel first
        else
          src = ((static_cast<size_t>(gi) * cpg + i) * opg + j) * taps + t;  // group, input, output
        host[static_cast<size_t>(o) * perRow + i * slot + t] = vals[src];
      }
  }
  u32 st = UploadMat(cl, &p->stKnl, Co, perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateDeConvCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  i32 nb = 0;
  const McnnClBiasRead got = ReadBias(w, p->iBiasFlag == 1, Co, &bias, &nb);
  if (got == kBiasBadCount) MCNN_CL_LOG("Bias Size ERR: %d %d \n", nb, Co);
  if (got != kBiasRead) return MCNN_CL_ERR_WEIGHTS;
  // The vector is created even when no biases were read, with a null source, because Deconv
  // refuses to launch without a bias buffer.
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(Co), &p->stBias);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateCLVec ERR: %d \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  return 0;
}

}  // namespace

u32 mcDeConvLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, i32 version,
                                      u64* bytes) {
  return Consumed(w, bytes, [&] { return DeconvWeights(cl, version, layer, DeconvOf(layer->pvdParam), w); });
}

namespace {

u32 SetupDeconv(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClDeConvParam* p = c->Rec<McnnClDeConvParam>();
  ReadWindowWords(r, p);
  // The pad term comes after the words that ReadWindowWords takes, so the order of these two reads
  // is part of the model format.
  p->stPad.enPadTerm = r->Int();
  if (!WindowFits(p)) return MCNN_CL_ERR_MODEL;
  return c->OneInOneOut();
}

u32 WeightsDeconv(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcDeConvLayerParamCreate_array_cl(ClOf(n), w, L, n->pstNetInfo->iVersion, nullptr);
}

void ReleaseDeconv(McnnClLayer* L) {
  McnnClDeConvParam* p = DeconvOf(L->pvdParam);
  Drop(&p->stKnl);
  Drop(&p->stBias);
}

u32 PlanDeconv(McnnClPlanCtx* c) {
  const McnnClDeConvParam* p = c->Rec<McnnClDeConvParam>();
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // Full size before cropping: the last input row starts at (H - 1) x stride and the kernel's
  // extent is added. Height 8, stride 2 and kernel 4 give 7 x 2 + 3 + 1 = 18, and margins of 1 + 1
  // leave 16.
  const i32 fh = (in->iImgHgt - 1) * p->iStdH + p->iDilH * (p->iKnlH - 1) + 1;
  const i32 fw = (in->iImgWth - 1) * p->iStdW + p->iDilW * (p->iKnlW - 1) + 1;
  const McnnPad& pd = p->stPad;
  const i32 ch = pd.enPadTerm == 1 ? pd.iPadTop + pd.iPadBottom : 0,
            cw = pd.enPadTerm == 1 ? pd.iPadLeft + pd.iPadRight : 0;
  // The model's output size must match exactly. Negative top or left margins are refused even when
  // enPadTerm keeps them out of the crop.
  if (fh - ch != out.iImgHgt || fw - cw != out.iImgWth || pd.iPadTop < 0 || pd.iPadLeft < 0) {
    MCNN_CL_LOG("DECONV Feature-Map Size Err: %d %d %d %d\n", fh, out.iImgHgt, fw, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  // Deconv makes one launch per run, and the operation cursor is held against this count.
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 PreExeDeconv(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const McnnClDeConvParam* p = DeconvOf(L->pvdParam);
  const McnnPad& pd = p->stPad;
  const i32 ah = L->pstInp[0].iActHgt, aw = L->pstInp[0].iActWth;
  const i32 ch = pd.enPadTerm == 1 ? pd.iPadTop + pd.iPadBottom : 0;
  const i32 cw = pd.enPadTerm == 1 ? pd.iPadLeft + pd.iPadRight : 0;
  // The same size formula as in PlanDeconv, applied to the actual input size of this run; the two
  // have to change together.
  const i32 oh = (ah - 1) * p->iStdH + p->iDilH * (p->iKnlH - 1) + 1 - ch;
  const i32 ow = (aw - 1) * p->iStdW + p->iDilW * (p->iKnlW - 1) + 1 - cw;
  return SetActual(&L->pstOut[0], oh, ow, "mcPreExeDeconvSet_cl Err: %x \n");
}

// Only the 2 x 2 stride-2 kernel without margins has an activation-fused form.
bool FusesRelu(const McnnClLayer& L, const McnnClLayer&) {
  // These conditions mirror the fused branch of mcClDeconvSlot. If they were wider, a pair could
  // be fused here and then find no kernel at launch. The margins must be zero whatever enPadTerm
  // says.
  const McnnClDeConvParam* p = static_cast<const McnnClDeConvParam*>(L.pvdParam);
  return p->iKnlH == 2 && p->iKnlW == 2 && p->iStdH == 2 && p->iStdW == 2 && p->iDilH == 1 && p->iDilW == 1 &&
         p->stPad.iPadTop == 0 && p->stPad.iPadBottom == 0 && p->stPad.iPadLeft == 0 && p->stPad.iPadRight == 0;
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsDeconv = {sizeof(McnnClDeConvParam),
                                              SetupDeconv,
                                              WeightsDeconv,
                                              ReleaseDeconv,
                                              PlanDeconv,
                                              nullptr,
                                              nullptr,
                                              PreExeDeconv,
                                              false,
                                              mcDeConvLayer_cl,
                                              FusesRelu,
                                              mcDeConvReluLayer_cl};
