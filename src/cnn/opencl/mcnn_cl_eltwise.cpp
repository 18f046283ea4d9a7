// Eltwise on the device: product, sum (with coefficients) and maximum of
// two or more maps chained pairwise, the per-channel product of a gate and a
// map, the sum fused with a following activation, and the kind's set-up,
// weights and plan.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_eltwise.h"
#include "cnn/opencl/mcnn_cl_param_relu.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

namespace {

// The per-channel product: every value of the full map times its channel's
// gate value (the gate replicated over the plane, as the CPU product does).
u32 ChlProd(McnnClEltwiseParam* p, const McnnClImg& out) {
  const McnnClLayer* L = p->pstLayer;
  // The gate may be either input; g is its index and 1 - g that of the full map. A negative answer
  // means that the shapes are no gate and map pair.
  const i32 g = mcClChlProdGate(*L);
  if (g < 0) {
    MCNN_CL_LOG("DON'T SUPPORT THIS ELTWISE");
    return MCNN_CL_ERR_ELT_CHL;
  }
  const McnnClImg& gate = L->pstInp[g];
  const McnnClImg& full = L->pstInp[1 - g];
  // Width in texels of four values, rounded up: 10 values take 3 texels.
  const i32 tw = (out.iImgWth + 3) / 4, H = out.iImgHgt, C = out.iImgChnl;
  size_t gl[3];
  Grid(out, gl);
  // The gate is bound first whichever order the model lists the inputs in, so the kernel needs no
  // case for the order.
  return mcClLaunch(p->pstNet, MCNN_CL_K_mcChlProdEltImg,
                    {McnnClA(gate.pmcImgBuf->img), McnnClA(full.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img),
                     McnnClA(tw), McnnClA(H), McnnClA(C)},
                    gl, kLocal3, true);
}

// Folds the inputs from left to right, one launch per further input, with the result so far in
// acc. The inputs are all checked before any launch is made.
u32 Eltwise(McnnClEltwiseParam* p) {
  McnnClLayer* L = p->pstLayer;
  McnnClImg& out = L->pstOut[0];
  const i32 n = L->iInpNum;
  if (n < 2) return MCNN_CL_ERR_UNSUPPORTED;
  for (i32 k = 0; k < n; ++k) {
    const u32 st = Missing(L->pstInp[k], out);
    if (st != 0) return st;
  }
  // The operations are 0 for product, 1 for sum and 2 for maximum.
  if (p->iEltOp < 0 || p->iEltOp > 2) {
    MCNN_CL_LOG("mcEltwiseInter_cl Err %x \n", MCNN_CL_ERR_UNSUPPORTED);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  // mcClIsChlProd is the looser test and only picks the path; ChlProd then asks for a proper gate
  // and returns an error if there is none. Such shapes therefore never reach the plain product,
  // which expects equal maps.
  if (p->iEltOp == 0 && mcClIsChlProd(*L)) return ChlProd(p, out);
  // Intermediate images are needed only from three inputs on; with two, the single launch writes
  // straight to the output.
  McnnClImg tmp[2];
  if (n >= 3)
    for (int s = 0; s < 2; ++s) {
      const u32 st = ScratchImg(p->pstNet, p->aiScratch[s], out, &tmp[s]);
      if (st != 0) return st;
    }
  const i32 tw = (out.iImgWth + 3) / 4, H = out.iImgHgt, C = out.iImgChnl;
  size_t gl[3];
  Grid(out, gl);
  u32 st = 0;
  cl_mem acc = L->pstInp[0].pmcImgBuf->img;
  for (i32 k = 1; k < n && st == 0; ++k) {
    // The last launch writes the output and earlier ones alternate between the two scratch images.
    // With five inputs the targets are tmp[0], tmp[1], tmp[0], out, so no launch writes the
    // intermediate image it is reading.
    const cl_mem dst = k == n - 1 ? out.pmcImgBuf->img : tmp[(k - 1) & 1].pmcImgBuf->img;
    const cl_mem b = L->pstInp[k].pmcImgBuf->img;
    if (p->iEltOp == 1) {
      // The first input's coefficient applies once, in the first launch; later acc is already
      // weighted and gets 1. Coefficients 2, 3, 4 give 2a + 3b, then 1 x acc + 4c. Without
      // coefficients each factor is 1.
      const float c0 = k == 1 ? (p->iCoefNum ? p->pfCoef[0] : 1.0f) : 1.0f;
      const float c1 = p->iCoefNum ? p->pfCoef[k] : 1.0f;
      st = mcClLaunch(
          p->pstNet, MCNN_CL_K_mcSumEltImg,
          {McnnClA(acc), McnnClA(b), McnnClA(dst), McnnClA(c0), McnnClA(c1), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl,
          kLocal3, true);
    } else {
      st = mcClLaunch(p->pstNet, p->iEltOp == 0 ? MCNN_CL_K_mcProdEltImg : MCNN_CL_K_mcMaxEltImg,
                      {McnnClA(acc), McnnClA(b), McnnClA(dst), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl, kLocal3, true);
    }
    acc = dst;
  }
  // The scratch images are released after a failed launch too, because the loop ends through st
  // and does not return.
  if (n >= 3) {
    mcReleasePondImg_cl(&tmp[0]);
    mcReleasePondImg_cl(&tmp[1]);
  }
  return st;
}

McnnClEltwiseParam* EltOf(void* p) { return static_cast<McnnClEltwiseParam*>(p); }

}  // namespace

// Looks only at the first two inputs: equal channels, with width and height both different. 32 x 1
// x 1 with 32 x 56 x 56 qualifies; 32 x 1 x 56 with 32 x 56 x 56 does not, since the widths agree.
bool mcClIsChlProd(const McnnClLayer& L) {
  if (L.iInpNum < 2) return false;
  const McnnClImg &a = L.pstInp[0], &b = L.pstInp[1];
  return a.iImgChnl == b.iImgChnl && a.iImgWth != b.iImgWth && a.iImgHgt != b.iImgHgt;
}

// Returns the index of the 1 x 1 input, or -1. It needs exactly two inputs, and the other one must
// have the output's shape. PlanEltwise and ChlProd both ask this function, so what planning
// accepts is what the launch finds.
i32 mcClChlProdGate(const McnnClLayer& L) {
  if (L.iInpNum != 2 || !mcClIsChlProd(L) || L.iOutNum < 1) return -1;
  const McnnClImg& out = L.pstOut[0];
  for (i32 g = 0; g < 2; ++g)
    if (L.pstInp[g].iImgWth == 1 && L.pstInp[g].iImgHgt == 1 && SameShape(L.pstInp[1 - g], out)) return g;
  return -1;
}

u32 mcEltwiseLayer_cl(void* pv) {
  const u32 st = Eltwise(EltOf(pv));
  if (st != 0) MCNN_CL_LOG("mcEltwiseInter_cl Err %x \n", st);
  return st;
}

u32 mcEltwiseReluLayer_cl(void* elt, void* relu) {
  McnnClEltwiseParam* e = EltOf(elt);
  const McnnClReluParam* r = static_cast<const McnnClReluParam*>(relu);
  McnnClLayer* L = e->pstLayer;
  // No coefficients are passed as a null pointer, not as an array of ones; FusesRelu admits only
  // that case.
  const u32 st =
      mcEltwiseReluInter_cl(e->pstNet, e->iConst, static_cast<i32>(L->iFlag), e->iEltOp, L->pstInp, L->iInpNum,
                            e->iCoefNum ? e->pfCoef : nullptr, &r->stSlopeData, r->iReluType, &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcEltwiseInter_cl Err %x \n", st);
  return st;
}

namespace {

u32 SetupEltwise(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClEltwiseParam* p = c->Rec<McnnClEltwiseParam>();
  p->iEltOp = r->Int();
  const i32 n = r->Int();
  // The count is bounded before it is used to take the inputs.
  if (n < 1 || n > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

// The coefficients of a sum, kept on the host.
u32 WeightsEltwise(ST_MCNNNETCL*, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  McnnClEltwiseParam* p = EltOf(L->pvdParam);
  // Only a sum has a coefficient count in the weight stream. Reading one for the other operations
  // would shift everything read after it.
  if (p->iEltOp != 1) return 0;
  i32 n = 0;
  if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
  // A stored count of zero is valid and leaves iCoefNum alone, which means a plain sum.
  if (n == 0) return 0;
  if (n != L->iInpNum) {
    MCNN_CL_LOG("Net Init Loadmodel Error: iInpImgNum=%d, iCoeffNum=%d\n", L->iInpNum, n);
    return MCNN_CL_ERR_WEIGHTS;
  }
  // The array goes into the record before it is filled, so ReleaseEltwise can still free it if the
  // read fails.
  p->pfCoef = static_cast<float*>(MMemAlloc(0, static_cast<size_t>(n) * 4));
  if (!p->pfCoef) return MCNN_CL_ERR_NO_MEMORY;
  if (!w->Floats(n, p->pfCoef)) return MCNN_CL_ERR_WEIGHTS;
  // Set last, so a count set here always stands for a completely read array.
  p->iCoefNum = n;
  return 0;
}

void ReleaseEltwise(McnnClLayer* L) {
  McnnClEltwiseParam* p = EltOf(L->pvdParam);
  if (p->pfCoef) MMemFree(0, p->pfCoef);
  p->pfCoef = nullptr;
}

u32 PlanEltwise(McnnClPlanCtx* c) {
  McnnClLayer* L = c->L;
  const McnnClEltwiseParam* p = c->Rec<McnnClEltwiseParam>();
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // A two-input product may pair a C x 1 x 1 gate with the full map
  // (either order): the launcher replicates the gate over the plane.
  if (!(p->iEltOp == 0 && mcClChlProdGate(*L) >= 0)) {
    // Outside the gate case there is no broadcasting: each input must have the output's shape.
    for (i32 k = 1; k < L->iInpNum; ++k)
      if (!SameShape(L->pstInp[k], out)) return ShapeErr("ELT", L->pstInp[k], out);
    if (!SameShape(*in, out)) return ShapeErr("ELT", *in, out);
  }
  // Has to agree with the loop in Eltwise, which launches once per input after the first: four
  // inputs count as three operations.
  c->ni->iOpNum += L->iInpNum > 1 ? L->iInpNum - 1 : 1;
  return kMcnnClPlanNodes;
}

// Three or more inputs chain through two intermediate images.
u32 ScratchEltwise(McnnClPlanCtx* c) {
  // The limit of three matches the one in Eltwise. Two images are enough for any number of inputs
  // because the chain alternates between them.
  return c->L->iInpNum >= 3 ? mcClPlanTwoScratch(c, *c->out, c->Rec<McnnClEltwiseParam>()->aiScratch) : 0u;
}

u32 PreExeEltwise(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  return AtPlanned(L, "mcPreExeLayer_cl Err: %x \n");
}

// Only the plain sum of two maps (no coefficients) has a fused kernel.
bool FusesRelu(const McnnClLayer& L, const McnnClLayer& relu) {
  // The answer depends on iCoefNum, which WeightsEltwise fills, so it holds only once the weights
  // are read. Activation types outside 0 to 3 stay separate layers.
  const McnnClEltwiseParam* p = static_cast<const McnnClEltwiseParam*>(L.pvdParam);
  const McnnClReluParam* r = static_cast<const McnnClReluParam*>(relu.pvdParam);
  return p->iEltOp == 1 && L.iInpNum == 2 && p->iCoefNum == 0 && r->iReluType >= 0 && r->iReluType <= 3;
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsEltwise = {sizeof(McnnClEltwiseParam),
                                               SetupEltwise,
                                               WeightsEltwise,
                                               ReleaseEltwise,
                                               PlanEltwise,
                                               ScratchEltwise,
                                               nullptr,
                                               PreExeEltwise,
                                               false,
                                               mcEltwiseLayer_cl,
                                               FusesRelu,
                                               mcEltwiseReluLayer_cl};
