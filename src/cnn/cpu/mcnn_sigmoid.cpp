// Sigmoid layer.
#include <cmath>
#include <cstdint>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_exp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_sigmoid.h"
#include "cnn/cpu/mcnn_pond.h"

float mcRecipEstimate(float d) {
  const uint32_t b = mcnn_exp::BitsOf(d);
  const uint32_t sign = b & 0x80000000u;
  const int32_t exp = static_cast<int32_t>((b >> 23) & 0xFF);
  const uint32_t frac = b & 0x7FFFFFu;
  if (exp == 0xFF && frac != 0) return mcnn_exp::Bits(b | 0x400000u);  // quiet NaN
  if (exp == 0xFF) return mcnn_exp::Bits(sign);                       // 1 / inf = 0
  if (exp == 0 && frac < 0x200000u) return mcnn_exp::Bits(sign | 0x7F800000u);  // below 2^-128: overflow
  const uint64_t mask52 = (1ull << 52) - 1;
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int32_t e = exp;
  if (e == 0) {
    if (((fraction >> 51) & 1) == 0) {
      e = -1;
      fraction = (fraction << 2) & mask52;
    } else {
      fraction = (fraction << 1) & mask52;
    }
  }
  const uint32_t scaled = 0x100u | static_cast<uint32_t>(fraction >> 44);
  int32_t resultExp = 253 - e;
  // Reciprocal of the 9-bit significand in [0.5, 1): an 8-bit estimate.
  const uint32_t a = scaled * 2 + 1;
  const uint32_t q = (1u << 19) / a;
  const uint32_t est = (q + 1) / 2;
  fraction = static_cast<uint64_t>(est & 0xFF) << 44;
  if (resultExp == 0) {
    fraction = (1ull << 51) | (fraction >> 1);
  } else if (resultExp == -1) {
    fraction = (1ull << 50) | (fraction >> 2);
    resultExp = 0;
  }
  return mcnn_exp::Bits(sign | (static_cast<uint32_t>(resultExp & 0xFF) << 23) | static_cast<uint32_t>(fraction >> 29));
}

namespace {

inline simde_float32x4_t RecipEstimateV(simde_float32x4_t d) {
#if defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  return simde_vrecpeq_f32(d);
#else
  float v[4];
  simde_vst1q_f32(v, d);
  for (float& x : v) x = mcRecipEstimate(x);
  return simde_vld1q_f32(v);
#endif
}

// One lane of a group of four: the vector exponential and one refinement of
// the reciprocal estimate, r0 (2 - d r0), multiply and subtract unfused.
inline float Group_C(float x) {
  const float d = 1.0f + mcExp_C(-x);
  const float r0 = mcRecipEstimate(d);
  return r0 * (2.0f - d * r0);
}

inline float Tail(float x) { return static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0)); }

// n values: groups of four, then the rest in double precision.
void Run(const float* s, float* d, i32 n, bool neon) {
  i32 i = 0;
  if (neon) {
    const simde_float32x4_t one = simde_vdupq_n_f32(1.0f), two = simde_vdupq_n_f32(2.0f);
    for (; i + 4 <= n; i += 4) {
      const simde_float32x4_t e = mcExp_neon(simde_vnegq_f32(simde_vld1q_f32(s + i)));
      const simde_float32x4_t den = simde_vaddq_f32(one, e);
      const simde_float32x4_t r0 = RecipEstimateV(den);
      simde_vst1q_f32(d + i, simde_vmulq_f32(r0, simde_vsubq_f32(two, simde_vmulq_f32(den, r0))));
    }
  } else {
    for (; i + 4 <= n; i += 4)
      for (int l = 0; l < 4; ++l) d[i + l] = Group_C(s[i + l]);
  }
  for (; i < n; ++i) d[i] = Tail(s[i]);
}

}  // namespace

u32 mcSigmoidImgInter(const McnnImage* input, McnnImage* output) {
  if (!input || !output) {
    MCNN_LOG("pstInpImgData: %p, pstOutImgData: %p\n", static_cast<const void*>(input), static_cast<void*>(output));
    return MCNN_SIGMOID_NULL_RECORD;
  }
  if (!input->pfImgData || !output->pfImgData) {
    MCNN_LOG("pfInImgData: %p, pfOutImgData: %p\n", static_cast<void*>(input->pfImgData),
             static_cast<void*>(output->pfImgData));
    return MCNN_SIGMOID_NULL_DATA;
  }
  if (input->iImgWth != output->iImgWth || input->iImgHgt != output->iImgHgt || input->iImgChnl != output->iImgChnl ||
      input->iImgPitch != output->iImgPitch) {
    MCNN_LOG("iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: %d, iOutPitch: %d\n",
             input->iImgWth, output->iImgWth, input->iImgHgt, output->iImgHgt, input->iImgChnl, output->iImgChnl,
             input->iImgPitch, output->iImgPitch);
    return MCNN_SIGMOID_SHAPE;
  }
  const bool neon = VlSimd_Path(VL_K_CNN_SIGMOID) == VL_PATH_NEON;
  const i32 n = input->iImgHgt * input->iImgWth;
  for (i32 c = 0; c < input->iImgChnl; ++c)
    Run(input->pfImgData + static_cast<size_t>(c) * input->iImgPitch,
        output->pfImgData + static_cast<size_t>(c) * output->iImgPitch, n, neon);
  return MCNN_OK;
}

u32 mcSigmoidVecInter(const McnnVector* input, McnnVector* output) {
  if (!input || !output) {
    MCNN_LOG("pstInpVecData: %p, pstOutVecData: %p\n", static_cast<const void*>(input), static_cast<void*>(output));
    return MCNN_SIGMOID_NULL_RECORD;
  }
  if (!input->pfVectData || !output->pfVectData) {
    MCNN_LOG("pfInpVecData: %p, pfOutVecData: %p\n", static_cast<void*>(input->pfVectData),
             static_cast<void*>(output->pfVectData));
    return MCNN_SIGMOID_NULL_DATA;
  }
  if (input->iVectLenth != output->iVectLenth) {
    MCNN_LOG("iInpLen: %d, iOutLen: %d\n", input->iVectLenth, output->iVectLenth);
    return MCNN_SIGMOID_SHAPE;
  }
  Run(input->pfVectData, output->pfVectData, input->iVectLenth, VlSimd_Path(VL_K_CNN_SIGMOID) == VL_PATH_NEON);
  return MCNN_OK;
}

u32 mcSigmoidImgInter_st(const McnnImage* input, McnnImage* output) {
  if (!input || !output) return MCNN_SIGMOID_NULL_RECORD;
  if (!input->pfImgData || !output->pfImgData) return MCNN_SIGMOID_NULL_DATA;
  if (input->iImgWth != output->iImgWth || input->iImgHgt != output->iImgHgt || input->iImgChnl != output->iImgChnl)
    return MCNN_SIGMOID_SHAPE;
  const i32 n = input->iImgHgt * input->iImgWth;
  for (i32 c = 0; c < input->iImgChnl; ++c) {
    const float* s = input->pfImgData + static_cast<size_t>(c) * input->iImgPitch;
    float* d = output->pfImgData + static_cast<size_t>(c) * output->iImgPitch;
    for (i32 i = 0; i < n; ++i) d[i] = Tail(s[i]);
  }
  return MCNN_OK;
}

u32 mcSigmoidVecInter_st(const McnnVector* input, McnnVector* output) {
  if (!input || !output) return MCNN_SIGMOID_NULL_RECORD;
  if (!input->pfVectData || !output->pfVectData) return MCNN_SIGMOID_NULL_DATA;
  if (input->iVectLenth != output->iVectLenth) return MCNN_SIGMOID_SHAPE;
  for (i32 i = 0; i < input->iVectLenth; ++i) output->pfVectData[i] = Tail(input->pfVectData[i]);
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoSigmoid(McnnProtoCtx* c) {
  McnnLayerUnit* u = c->unit;
  const i32 fw = c->net->iFramework;
  McnnSigmoidParam* p = static_cast<McnnSigmoidParam*>(c->record);
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  p->iFramework = fw;
  u->iOutPlace = IdsDiffer(u);
  return MCNN_OK;
}

u32 PlanSigmoid(const McnnNet* net, McnnLayerUnit* u, McnnPlanList* l) {
  if (!Equal(u, "Sigmoid Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  return Flexible(net, u, nullptr, "Sigmoid framwork not support yet Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsSigmoid = {
    sizeof(McnnSigmoidParam), "Sigmoid Layer Init Err: %x \n", "Sigmoid Param Set Err: %d \n", ProtoSigmoid, nullptr,
    nullptr, "mcPreExeSigmoidSet Err: %x \n", MCNN_PLACE_IN_OR_EITHER_187, "layer should be inplace \n",
    BindImages<McnnSigmoidParam, false>, "mcSetSigmoidOutImg Err: %x \n", PlanSigmoid};
