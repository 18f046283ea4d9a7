// Inner product on the device: image and vector inputs, its set-up, weights
// and plan.
#include "cnn/opencl/mcnn_cl_conv_full.h"
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_fc.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

// Runs a fully connected layer as one device step, going to a vector routine when the input is of
// kind 1 and to an image kernel otherwise. Before that, set-up stores the bias flag, the weight
// step repacks the stream into padded rows and uploads matrix and bias into the layer's parameter
// record, and planning counts the op. The weight step and the run both branch on the input's kind,
// so a change to the row layout has to be made with the kernels in mind.
u32 mcInnerProductLayer_cl(void* pv) {
  McnnClFCParam* p = static_cast<McnnClFCParam*>(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (out.iKind != 1 || !p->stKnl.img || !p->stBias.buf) return MCNN_CL_ERR_UNSUPPORTED;
  if (in.iKind == 1) return mcInnerProductVecKnlExe(p->pstNet, 0, &in, &out, p->stKnl.img, p->stBias.buf, p->iBiasFlag);
  const i32 inW = in.iImgWth, inH = in.iImgHgt, inC = in.iImgChnl, N = out.iImgWth;
  // One work item covers four outputs: N = 10 gives (10 + 3) / 4 = 3 items.
  const size_t gl[3] = {static_cast<size_t>((N + 3) / 4), 1, 1}, lo[3] = {8, 1, 1};
  st = mcClLaunch(p->pstNet, MCNN_CL_K_mcInnerProductKnlImg,
                  {McnnClA(in.pmcImgBuf->img), McnnClA(p->stKnl.img), McnnClA(p->stBias.buf),
                   McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(inC), McnnClA(N)},
                  gl, lo, true);
  if (st != 0) MCNN_CL_LOG("mcInnerProductInter_cl Err %x \n", st);
  return st;
}

namespace {

// Inner product: N rows; row o holds, for each input channel c and row y,
// the Wi weights of that row at (c x Hi + y) x (Wi rounded up to 4).
u32 FcWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClFCParam* p, McnnWeightReader* w) {
  u32 flag = 0;
  if (!w->U32(&flag)) return MCNN_CL_ERR_WEIGHTS;
  if (flag != 0) {
    MCNN_CL_LOG("Weight Flag Err!\n");
    return MCNN_CL_ERR_WEIGHTS;
  }
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i64 N = static_cast<i64>(out.iImgWth) * out.iImgChnl * out.iImgHgt;
  // A vector input counts as one channel of one row, so its whole length is taken from the width
  // field.
  const i32 Ci = in.iKind == 1 ? 1 : in.iImgChnl, Hi = in.iKind == 1 ? 1 : in.iImgHgt, Wi = in.iImgWth;
  i32 K = 0;
  // N is 64-bit, so the whole product is formed in 64 bits. For 10 outputs over an input of 8
  // channels, 7 rows and width 5, K must be 10 x 8 x 5 x 7 = 2800.
  if (!w->I32(&K) || static_cast<i64>(K) != N * Ci * Wi * Hi || N > (1 << 20)) {
    MCNN_CL_LOG("%d %d %d %d %d %d ~ %d \n", Ci, out.iImgChnl, out.iImgHgt, out.iImgWth, Hi, Wi, K);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 W4 = Round4(Wi);
  // With width 5, 7 rows and 8 channels a row takes 8 x 7 x 8 = 448 floats for 280 stream values.
  // For a vector Ci and Hi are 1, so both forms give Round4(Wi).
  const i32 perRow = in.iKind == 1 ? Round4(Ci * Hi * Wi) : W4 * Hi * Ci;
  // The loops below never write the padding, so it has to start as zero.
  HostFloats host(static_cast<size_t>(N) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  const size_t per = static_cast<size_t>(Ci) * Hi * Wi;
  for (i64 o = 0; o < N; ++o)
    for (i32 c = 0; c < Ci; ++c)
      for (i32 y = 0; y < Hi; ++y)
        for (i32 x = 0; x < Wi; ++x) {
          // With Hi = 7 and Wi = 5, the weight at c = 1, y = 2, x = 3 is stream value 9 x 5 + 3 =
          // 48 of its row and lands at 9 x 8 + 3 = 75.
          const size_t at =
              in.iKind == 1 ? static_cast<size_t>((c * Hi + y) * Wi + x) : static_cast<size_t>((c * Hi + y) * W4 + x);
          host[static_cast<size_t>(o) * perRow + at] =
              vals[static_cast<size_t>(o) * per + (static_cast<size_t>(c) * Hi + y) * Wi + x];
        }
  // Narrowing N is lossless because the check above caps it at 1 << 20.
  u32 st = UploadMat(cl, &p->stKnl, static_cast<i32>(N), perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateFCCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  i32 nb = 0;
  const McnnClBiasRead got = ReadBias(w, p->iBiasFlag == 1, N, &bias, &nb);
  if (got == kBiasBadCount) MCNN_CL_LOG("Out_C_H_W: %d %d %d BiasSize: %d \n", out.iImgChnl, out.iImgHgt, out.iImgWth, nb);
  if (got != kBiasRead) return MCNN_CL_ERR_WEIGHTS;
  // The vector is created even when no bias values were read, since the layer's entry refuses to
  // run without a bias buffer.
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(N), &p->stBias);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateCLVec ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  return 0;
}

McnnClFCParam* FcOf(McnnClLayer* L) { return static_cast<McnnClFCParam*>(L->pvdParam); }

}  // namespace

u32 mcFCLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return FcWeights(cl, layer, FcOf(layer), w); });
}

namespace {

u32 SetupFC(McnnClSetupCtx* c) {
  // Has to be stored before the weights are loaded: FcWeights uses it to decide whether the stream
  // holds a bias.
  c->Rec<McnnClFCParam>()->iBiasFlag = c->r->Int();
  return c->OneInOneOut();
}

u32 WeightsFC(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcFCLayerParamCreate_array_cl(ClOf(n), w, L, nullptr);
}

void ReleaseFC(McnnClLayer* L) {
  McnnClFCParam* p = FcOf(L);
  Drop(&p->stKnl);
  Drop(&p->stBias);
}

u32 PlanFC(McnnClPlanCtx* c) {
  McnnClImg& out = *c->out;
  // Refused at planning because the layer's entry accepts only an output of kind 1.
  if (out.iKind != 1) {
    MCNN_CL_LOG("FC Out-Img Dim ERR: C:%d H:%d W:%d", out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 PreExeFC(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExeFCSet_cl Err: %x \n";
  if (L->pstOut[0].iKind != 1) {
    MCNN_CL_LOG("Err: ImgDim: %d\n", L->pstOut[0].iKind);
    return Refuse(msg);
  }
  return AtPlanned(L, msg);
}

}  // namespace

// The two null slots after PlanFC mean no scratch image and no message text; PreExeFC brings its
// own message.
const McnnClLayerOps kMcnnClLayerOpsFC = {
    sizeof(McnnClFCParam),  SetupFC, WeightsFC, ReleaseFC, PlanFC, nullptr, nullptr, PreExeFC, false,
    mcInnerProductLayer_cl, nullptr, nullptr};
