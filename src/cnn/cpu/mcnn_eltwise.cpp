// Element-wise layer: product, weighted sum, maximum, per-channel scale and
// per-channel add.
#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_eltwise.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// The pitch counts as part of the shape because Pass steps through all operands at the output's
// pitch. An image of equal size but another pitch would be read at the wrong offsets from its
// second plane on.
bool SameShape(const McnnImage& a, const McnnImage& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgWth == b.iImgWth && a.iImgHgt == b.iImgHgt && a.iImgPitch == b.iImgPitch;
}

enum class Op { kSum, kWeightedFirst, kWeighted, kMax, kProd };

// One pass over the output's C planes of H x W values:
//   kSum:           out = a + b            (a = in0, b = in1), or out += b (a = out)
//   kWeightedFirst: out = ca x a + cb x b
//   kWeighted:      out = out + cb x b
//   kMax:           out = max(b, a)
//   kProd:          out = a x b
template <Op op, bool neon>
void Pass(const McnnImage& out, const float* a, const float* b, float ca, float cb, bool parallel) {
  const i32 C = out.iImgChnl, n = out.iImgHgt * out.iImgWth, P = out.iImgPitch;
  // A channel writes only its own plane, so planes may run in any order or at once. Each index is
  // loaded before it is stored, which lets a be the output itself when a running result is
  // extended.
  auto plane = [&](i32 c) {
    const float* pa = a + static_cast<size_t>(c) * P;
    const float* pb = b + static_cast<size_t>(c) * P;
    float* po = out.pfImgData + static_cast<size_t>(c) * P;
    i32 i = 0;
    // Whole groups of four go here and the remainder goes to the scalar loop below: n = 10 gives
    // indices 0 to 7 here, then 8 and 9. Both loops must compute the same formula for an
    // operation, or values near a plane's end would differ from the rest.
    if (neon) {
      const simde_float32x4_t vca = simde_vdupq_n_f32(ca), vcb = simde_vdupq_n_f32(cb);
      for (; i + 4 <= n; i += 4) {
        const simde_float32x4_t x = simde_vld1q_f32(pa + i), y = simde_vld1q_f32(pb + i);
        simde_float32x4_t r;
        if constexpr (op == Op::kSum) r = simde_vaddq_f32(x, y);
        if constexpr (op == Op::kWeightedFirst) r = simde_vaddq_f32(simde_vmulq_f32(vca, x), simde_vmulq_f32(vcb, y));
        if constexpr (op == Op::kWeighted) r = McnnMla(x, vcb, y);
        if constexpr (op == Op::kMax) r = McnnMaxV(y, x);
        if constexpr (op == Op::kProd) r = simde_vmulq_f32(x, y);
        simde_vst1q_f32(po + i, r);
      }
    }
    for (; i < n; ++i) {
      const float x = pa[i], y = pb[i];
      if constexpr (op == Op::kSum) po[i] = x + y;
      if constexpr (op == Op::kWeightedFirst) po[i] = ca * x + cb * y;
      if constexpr (op == Op::kWeighted) po[i] = x + cb * y;
      if constexpr (op == Op::kMax) po[i] = McnnMaxF(y, x);
      if constexpr (op == Op::kProd) po[i] = x * y;
    }
  };
  if (parallel) {
    McnnParallelFor(C, [&](i32 c) {
      plane(c);
    });
  } else {
    for (i32 c = 0; c < C; ++c) plane(c);
  }
}

template <Op op>
void PassPick(const McnnImage& out, const float* a, const float* b, float ca, float cb, bool parallel) {
  if (VlSimd_Path(VL_K_CNN_ELTWISE) == VL_PATH_NEON)
    Pass<op, true>(out, a, b, ca, cb, parallel);
  else
    Pass<op, false>(out, a, b, ca, cb, parallel);
}

// Checks shared by the sum and the maximum: 260 for counts and shapes, 258
// for missing input data.
u32 CheckSumMax(i32 n, const McnnImage* inputs, const McnnImage* out) {
  // Two inputs are the minimum because Sum and Max read inputs[0] and inputs[1] without a further
  // test.
  if (n < 2 || !inputs || !out || !out->pfImgData) return MCNN_ELT_BAD;
  // All inputs are checked before the first pass, so a refused call leaves the output unwritten.
  // For one input, a shape mismatch is reported ahead of missing data.
  for (i32 k = 0; k < n; ++k) {
    if (!SameShape(inputs[k], *out)) return MCNN_ELT_BAD;
    if (!inputs[k].pfImgData) return MCNN_ELT_NULL;
  }
  return MCNN_OK;
}

u32 Sum(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out, bool parallel) {
  // The record must exist even for a plain sum; a null data pointer inside it is what selects the
  // unweighted form.
  if (!coef) return MCNN_ELT_BAD;
  const u32 st = CheckSumMax(n, inputs, out);
  if (st != MCNN_OK) return st;
  if (!coef->pfVectData) {
    PassPick<Op::kSum>(*out, inputs[0].pfImgData, inputs[1].pfImgData, 0, 0, parallel);
    // From the third input on, the output holds the running sum. An input k >= 2 must therefore
    // not share the output's memory, as the first pass would already have overwritten it.
    for (i32 k = 2; k < n; ++k) PassPick<Op::kSum>(*out, out->pfImgData, inputs[k].pfImgData, 0, 0, parallel);
    return MCNN_OK;
  }
  if (coef->iVectLenth != n) return MCNN_ELT_BAD;
  const float* c = coef->pfVectData;
  // With inputs 4, 3, 1 and coefficients 0.5, 2, 1 this pass stores 0.5 x 4 + 2 x 3 = 8 and the
  // loop below adds 1 x 1 for a result of 9. The 0 passed as ca below is not used by kWeighted, so
  // the running sum is not scaled again.
  PassPick<Op::kWeightedFirst>(*out, inputs[0].pfImgData, inputs[1].pfImgData, c[0], c[1], parallel);
  for (i32 k = 2; k < n; ++k) PassPick<Op::kWeighted>(*out, out->pfImgData, inputs[k].pfImgData, 0, c[k], parallel);
  return MCNN_OK;
}

u32 Max(i32 n, McnnImage* inputs, McnnImage* out, bool parallel) {
  const u32 st = CheckSumMax(n, inputs, out);
  if (st != MCNN_OK) return st;
  // Input 1 goes in as a and input 0 as b, so the comparison gets input 0 as its first argument.
  // Later passes put the new input first and the running maximum second: 2, 7, 5 gives 7, then
  // max(5, 7) = 7.
  PassPick<Op::kMax>(*out, inputs[1].pfImgData, inputs[0].pfImgData, 0, 0, parallel);
  for (i32 k = 2; k < n; ++k) PassPick<Op::kMax>(*out, out->pfImgData, inputs[k].pfImgData, 0, 0, parallel);
  return MCNN_OK;
}

// Input k of the product: its own data when it has the output's shape, else
// a centred copy of the output's geometry with edge-replicated borders.
// A smaller channel count is refused (the copy would read planes the input
// does not have).
u32 ProdOperand(const McnnImage& in, const McnnImage& out, const float** data, float** owned) {
  *owned = nullptr;
  // A matching input is borrowed without a copy and owned stays null. Otherwise owned names a
  // buffer that the caller must release after its pass.
  if (SameShape(in, out)) {
    *data = in.pfImgData;
    return MCNN_OK;
  }
  if (in.iImgChnl < out.iImgChnl) return MCNN_ELT_BAD;
  const i32 H = out.iImgHgt, W = out.iImgWth;
  const i32 P = McnnPitchOf(H, W);
  McnnPad pad;
  // An odd difference puts the extra row or column at the bottom or right: for H = 7 and an input
  // height of 4, top is 3 / 2 = 1 and bottom is 7 - 4 - 1 = 2. Top plus bottom thus adds up to the
  // exact difference.
  pad.iPadTop = (H - in.iImgHgt) / 2;
  pad.iPadBottom = H - in.iImgHgt - pad.iPadTop;
  pad.iPadLeft = (W - in.iImgWth) / 2;
  pad.iPadRight = W - in.iImgWth - pad.iPadLeft;
  pad.enPadType = 1;
  pad.enPadTerm = 1;
  pad.fPadVal = 0;
  if (P != out.iImgPitch) return MCNN_ELT_BAD;  // the pass reads it at the output's pitch
  // The copy has the output's channel count, so surplus input channels are left out. The size is
  // in bytes, 4 per float: 3 channels at pitch 64 take 768.
  float* tmp = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(out.iImgChnl) * P * 4));
  const u32 st = mcAddPad(in.pfImgData, out.iImgChnl, in.iImgHgt, in.iImgWth, in.iImgPitch, &pad, P, tmp);
  // On failure the buffer is released here and owned stays null, so the caller has nothing to free
  // for this operand.
  if (st != MCNN_OK) {
    mcFastFree_Align16Byte(tmp);
    return st;
  }
  *data = tmp;
  *owned = tmp;
  return MCNN_OK;
}

// The flag second changes just the status for a missing record or output: MCNN_ELT_BAD for the
// single-threaded entry, MCNN_ELT_NULL for the parallel one.
u32 Prod(i32 n, McnnImage* inputs, McnnImage* out, bool parallel, bool second) {
  if (!inputs || !out || !out->pfImgData) return second ? MCNN_ELT_BAD : MCNN_ELT_NULL;
  if (n < 2) return MCNN_ELT_BAD;
  for (i32 k = 0; k < n; ++k)
    if (!inputs[k].pfImgData) return MCNN_ELT_NULL;
  const float *d0, *d1;
  float *o0, *o1;
  u32 st = ProdOperand(inputs[0], *out, &d0, &o0);
  if (st != MCNN_OK) return st;
  st = ProdOperand(inputs[1], *out, &d1, &o1);
  // The first operand may already own a padded copy, which would leak if this path returned
  // directly.
  if (st != MCNN_OK) {
    mcFastFree_Align16Byte(o0);
    return st;
  }
  PassPick<Op::kProd>(*out, d0, d1, 0, 0, parallel);
  mcFastFree_Align16Byte(o0);
  mcFastFree_Align16Byte(o1);
  for (i32 k = 2; k < n; ++k) {
    const float* dk;
    float* ok;
    st = ProdOperand(inputs[k], *out, &dk, &ok);
    // By now the output holds the product of the inputs before k; a refusal here leaves that
    // partial product in place.
    if (st != MCNN_OK) return st;
    PassPick<Op::kProd>(*out, out->pfImgData, dk, 0, 0, parallel);
    mcFastFree_Align16Byte(ok);
  }
  return MCNN_OK;
}

// Per-channel scale (scale true) or add over whole plane pitches, from the
// first input, on the calling thread.
u32 ChlOp(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out, bool scale, bool logs) {
  if (!coef || !inputs || !out || !out->pfImgData || !coef->pfVectData) {
    if (logs) MCNN_LOG("pstInpImgPtr, pstOutImgPtr, pstCoefPtr, pfOutData error");
    return MCNN_ELT_BAD;
  }
  if (coef->iVectLenth != out->iImgChnl) {
    if (logs) MCNN_LOG("iVectLenth: %d, iImgChnl: %d", coef->iVectLenth, out->iImgChnl);
    return MCNN_ELT_BAD;
  }
  if (n < 1) return MCNN_OK;
  // Each input must match the output and have data, although the arithmetic below reads inputs[0]
  // alone.
  for (i32 k = 0; k < n; ++k) {
    if (!SameShape(inputs[k], *out)) return MCNN_ELT_BAD;
    if (!inputs[k].pfImgData) return MCNN_ELT_NULL;
  }
  const bool neon = VlSimd_Path(VL_K_CNN_ELTWISE) == VL_PATH_NEON;
  // The pitch is rounded down to a multiple of 4, so the vector loop ends exactly at P4 and the
  // scalar loop does work only on the other path. The run covers plane padding as well as the H x
  // W values.
  const i32 P4 = (out->iImgPitch / 4) * 4;
  for (i32 c = 0; c < out->iImgChnl; ++c) {
    const float* s = inputs[0].pfImgData + static_cast<size_t>(c) * out->iImgPitch;
    float* d = out->pfImgData + static_cast<size_t>(c) * out->iImgPitch;
    const float k = coef->pfVectData[c];
    i32 i = 0;
    if (neon) {
      const simde_float32x4_t kv = simde_vdupq_n_f32(k);
      for (; i + 4 <= P4; i += 4)
        simde_vst1q_f32(d + i, scale ? simde_vmulq_f32(kv, simde_vld1q_f32(s + i))
                                     : simde_vaddq_f32(simde_vld1q_f32(s + i), kv));
    }
    for (; i < P4; ++i) d[i] = scale ? k * s[i] : s[i] + k;
  }
  return MCNN_OK;
}

}  // namespace

u32 mcEltProd(i32 n, McnnImage* inputs, McnnImage* out) { return Prod(n, inputs, out, true, false); }
u32 mcEltSum(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out) { return Sum(n, inputs, coef, out, true); }
u32 mcEltMax(i32 n, McnnImage* inputs, McnnImage* out) { return Max(n, inputs, out, true); }
u32 mcEltChlScale(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out) {
  return ChlOp(n, inputs, coef, out, true, true);
}
u32 mcEltChlAdd(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out) {
  return ChlOp(n, inputs, coef, out, false, true);
}
u32 mcEltProd_st(i32 n, McnnImage* inputs, McnnImage* out) { return Prod(n, inputs, out, false, true); }
u32 mcEltSum_st(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out) {
  return Sum(n, inputs, coef, out, false);
}
u32 mcEltMax_st(i32 n, McnnImage* inputs, McnnImage* out) { return Max(n, inputs, out, false); }
u32 mcEltChlAdd_st(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out) {
  return ChlOp(n, inputs, coef, out, false, false);
}

// Each input in turn overwrites the output with its coefficient times its
// values (one coefficient per input, for all channels).
u32 mcEltChlScale_st(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out) {
  if (!coef || !inputs || !out || !out->pfImgData || !coef->pfVectData) return MCNN_ELT_BAD;
  if (coef->iVectLenth != out->iImgChnl || n != out->iImgChnl) return MCNN_ELT_BAD;
  for (i32 k = 0; k < n; ++k) {
    if (!SameShape(inputs[k], *out)) return MCNN_ELT_BAD;
    if (!inputs[k].pfImgData) return MCNN_ELT_NULL;
  }
  const size_t total = static_cast<size_t>(out->iImgChnl) * out->iImgPitch;
  for (i32 k = 0; k < n; ++k) {
    const float ck = coef->pfVectData[k];
    for (size_t i = 0; i < total; ++i) out->pfImgData[i] = ck * inputs[k].pfImgData[i];
  }
  return MCNN_OK;
}

u32 mcEltwiseInter(McnnTensor* pstInpTensVec, McnnVector* pstInpCoef, u32 iEltOp, McnnTensor* pstOutTensVec) {
  // The coefficient record is required for every operation, also for product and maximum, which do
  // not use it.
  if (!pstInpTensVec || !pstInpCoef || !pstOutTensVec) {
    MCNN_LOG("pstInpTensVec: %p, pstOutTensVec: %p, pstInpCoef: %p \n", static_cast<void*>(pstInpTensVec),
             static_cast<void*>(pstOutTensVec), static_cast<void*>(pstInpCoef));
    return MCNN_ELT_NULL;
  }
  if (pstOutTensVec->iTensLen != 1) {
    MCNN_LOG("iTensLen: %d\n", pstOutTensVec->iTensLen);
    return MCNN_ELT_BAD;
  }
  const i32 n = pstInpTensVec->iTensLen;
  McnnImage* in = pstInpTensVec->pstTensData;
  McnnImage* out = pstOutTensVec->pstTensData;
  switch (iEltOp) {
    case MCNN_ELT_PROD: return mcEltProd(n, in, out);
    case MCNN_ELT_SUM: return mcEltSum(n, in, pstInpCoef, out);
    case MCNN_ELT_MAX: return mcEltMax(n, in, out);
    case MCNN_ELT_CHL_SCALE: return mcEltChlScale(n, in, pstInpCoef, out);
    case MCNN_ELT_CHL_ADD: return mcEltChlAdd(n, in, pstInpCoef, out);
    default: MCNN_LOG("op_elewize not supported  \n"); return MCNN_ELT_BAD;
  }
}

u32 mcEltwiseInter_st(McnnTensor* pstInpTensVec, McnnVector* pstInpCoef, u32 iEltOp, McnnTensor* pstOutTensVec) {
  if (!pstInpTensVec || !pstInpCoef || !pstOutTensVec) return MCNN_ELT_NULL;
  if (pstOutTensVec->iTensLen != 1 || iEltOp > 4) return MCNN_ELT_BAD;
  const i32 n = pstInpTensVec->iTensLen;
  McnnImage* in = pstInpTensVec->pstTensData;
  McnnImage* out = pstOutTensVec->pstTensData;
  switch (iEltOp) {
    case MCNN_ELT_PROD: return mcEltProd_st(n, in, out);
    case MCNN_ELT_SUM: return mcEltSum_st(n, in, pstInpCoef, out);
    case MCNN_ELT_MAX: return mcEltMax_st(n, in, out);
    case MCNN_ELT_CHL_SCALE: return mcEltChlScale_st(n, in, pstInpCoef, out);
    // Codes above 4 were refused above and 0 to 3 have their own cases, so this is code 4,
    // per-channel add.
    default: return mcEltChlAdd_st(n, in, pstInpCoef, out);
  }
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoEltwise(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnEltwiseParam* p = static_cast<McnnEltwiseParam*>(c->record);
  p->iEltOp = r->Uint();
  const i32 n = r->Int();
  MCNN_TRY(AddInputs(c, n, 1));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

// A sum gets 4 bytes for each input, so 3 inputs reserve 12; other operations get a fixed 32. The
// input tensor must be filled by ProtoEltwise before this is asked.
u64 ParamBytesEltwise(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnEltwiseParam* p = static_cast<const McnnEltwiseParam*>(rec);
  return p->iEltOp == MCNN_ELT_SUM ? 4u * static_cast<u64>(u->stInpTensor.iTensLen) : 32u;
}

u32 WeightsEltwise(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnEltwiseParam* p = static_cast<McnnEltwiseParam*>(rec);
  // Product and maximum carry no coefficients, so they return before anything is read from the
  // weights.
  if (p->iEltOp != MCNN_ELT_SUM && p->iEltOp != MCNN_ELT_CHL_SCALE && p->iEltOp != MCNN_ELT_CHL_ADD) return MCNN_OK;
  i32 m = 0;
  if (!Count(w, &m) || m < 0) return bad;
  // A count of 0 leaves a null coefficient pointer. For a sum that selects the plain addition in
  // Sum; ChlOp refuses it with MCNN_ELT_BAD.
  if (m == 0) {
    p->stInpCoef.iVectLenth = 0;
    p->stInpCoef.pfVectData = nullptr;
    return MCNN_OK;
  }
  if (p->iEltOp == MCNN_ELT_SUM && m != u->stInpTensor.iTensLen) {
    MCNN_LOG("iInpImgNum: %d, iCoeffNum: %d \n", u->stInpTensor.iTensLen, m);
    return bad;
  }
  // Operations 3 and 4 have a fixed room of 32 bytes: longer coefficient
  // arrays do not fit it and are refused.
  if (static_cast<u64>(m) > pw->room) {
    MCNN_LOG("iCoeffNum: %d, iCoeffRoom: %d \n", m, static_cast<i32>(pw->room));
    return bad;
  }
  if (!pw->Take(w, m, &p->stInpCoef.pfVectData)) return bad;
  p->stInpCoef.iVectLenth = m;
  return MCNN_OK;
}

u32 BindEltwise(McnnNet*, McnnLayerUnit* u, i32 threads, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnEltwiseParam* p = static_cast<McnnEltwiseParam*>(rec);
  // The forward entry reads the tensors from this record, both for the work estimate and for the
  // kernel, so they must be refreshed here first.
  p->stInpTensVec = u->stInpTensor;
  p->stOutTensVec = u->stOutTensor;
  p->iThreadNum = threads;
  return MCNN_OK;
}

u32 PlanEltwise(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  if (!Equal(u, "ELT Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  // Out of place is required since with three or more inputs the later ones are read after the
  // output was first written.
  return MustOutPlace(u, "Elt Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsEltwise = {
    sizeof(McnnEltwiseParam), "Eltwise Layer Init Err: %x \n", "Eltwise Param Set Err: %x \n", ProtoEltwise,
    ParamBytesEltwise, WeightsEltwise, "mcPreExeEltSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindEltwise,
    "mcSetEltOutImg Err: %x \n", PlanEltwise};
