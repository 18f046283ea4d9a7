// Scale layer: out = scale x in (+ bias), per channel or per element.
#include <algorithm>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_scale.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// n values: b + k x v (bias) or k x v.
template <bool neon>
void Run(const float* s, float* d, i32 n, float k, float b, bool bias) {
  // Both loops share the index, so the scalar loop picks up the values left after the last whole
  // four, or all of them without neon. With k = 2 and b = 1 a value of 3 becomes 7, or 6 when bias
  // is off.
  i32 i = 0;
  if (neon) {
    const simde_float32x4_t bv = simde_vdupq_n_f32(b);
    for (; i + 4 <= n; i += 4) {
      const simde_float32x4_t v = simde_vld1q_f32(s + i);
      simde_vst1q_f32(d + i, bias ? McnnMlaN(bv, v, k) : simde_vmulq_n_f32(v, k));
    }
  }
  for (; i < n; ++i) d[i] = bias ? b + k * s[i] : k * s[i];
}

// Element i: b[i] + k[i] x v[i] (bias) or k[i] x v[i].
template <bool neon>
void RunVec(const float* s, float* d, i32 n, const float* k, const float* b) {
  // A null b means no bias. Factors and bias are read at the same index as the value, so k, and b
  // if given, must hold at least n entries.
  i32 i = 0;
  if (neon) {
    for (; i + 4 <= n; i += 4) {
      const simde_float32x4_t v = simde_vmulq_f32(simde_vld1q_f32(k + i), simde_vld1q_f32(s + i));
      simde_vst1q_f32(d + i, b ? simde_vaddq_f32(simde_vld1q_f32(b + i), v) : v);
    }
  }
  for (; i < n; ++i) d[i] = b ? b[i] + k[i] * s[i] : k[i] * s[i];
}

template <bool neon>
void Kernel(const McnnImage* in, u32 biasTerm, const McnnVector* bias, const McnnVector* scale, McnnImage* out,
            bool parallel, bool wholePitch) {
  // Only the value 1 switches the bias on; anything else leaves the bias vector unread, so it may
  // then be null.
  const bool withBias = biasTerm == 1;
  // A 1-D input has a factor for each element of its width, not for each channel. It is done in
  // one run, whatever parallel and wholePitch say.
  if (in->iImgDim == 1) {
    RunVec<neon>(in->pfImgData, out->pfImgData, in->iImgWth, scale->pfVectData,
                 withBias ? bias->pfVectData : nullptr);
    return;
  }
  // Whole-pitch runs take the smaller of the two pitches, so neither plane is overrun, and round
  // it down to fours: pitches of 64 and 72 give n = 64. Otherwise exactly height times width
  // values are written.
  const i32 n = wholePitch ? (std::min(in->iImgPitch, out->iImgPitch) / 4) * 4 : in->iImgHgt * in->iImgWth;
  // Handles one channel with its own factor and bias. Channels write separate planes, which is
  // what lets the same lambda serve the parallel and the plain loop.
  auto plane = [&](i32 c) {
    Run<neon>(in->pfImgData + static_cast<size_t>(c) * in->iImgPitch,
              out->pfImgData + static_cast<size_t>(c) * out->iImgPitch, n, scale->pfVectData[c],
              withBias ? bias->pfVectData[c] : 0.0f, withBias);
  };
  if (parallel) {
    McnnParallelFor(in->iImgChnl, [&](i32 c) {
      plane(c);
    });
  } else {
    for (i32 c = 0; c < in->iImgChnl; ++c) plane(c);
  }
}

// The factors: one per channel (per element of the width for a 1-D input);
// the loader guarantees the count for built nets, direct calls are checked.
bool ScaleFits(const McnnImage* in, const McnnVector* scale) {
  // At least as many factors as needed are enough; extra ones are ignored. The input is read
  // without a null test, so callers must test it first.
  return scale && scale->pfVectData && scale->iVectLenth >= (in->iImgDim == 1 ? in->iImgWth : in->iImgChnl);
}

}  // namespace

// Checks nothing itself: records, data pointers and vector lengths must be valid on entry, as
// mcScaleInter makes sure before calling.
void mcScaleOutPlace_neon(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                          McnnImage* output) {
  if (VlSimd_Path(VL_K_CNN_SCALE) == VL_PATH_NEON)
    Kernel<true>(input, iBiasTerm, bias, scale, output, true, true);
  else
    Kernel<false>(input, iBiasTerm, bias, scale, output, true, true);
}

void mcScaleInPlace_neon(u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale, McnnImage* image) {
  // Passing the image as both input and output works because each value or group of four is loaded
  // before the same place is stored.
  mcScaleOutPlace_neon(image, iBiasTerm, bias, scale, image);
}

// Scalar and sequential, and limited to height times width, so values beyond that up to the pitch
// are not touched.
void mcScaleOutPlace_st(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                        McnnImage* output) {
  Kernel<false>(input, iBiasTerm, bias, scale, output, false, false);
}

void mcScaleInPlace_st(u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale, McnnImage* image) {
  mcScaleOutPlace_st(image, iBiasTerm, bias, scale, image);
}

u32 mcScaleInter(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                 McnnImage* output) {
  if (!input || !output || !scale) return MCNN_SCALE_NULL;
  // Runs after the null test because both the comparisons and ScaleFits read the records. Missing
  // factor data is therefore reported here as a shape error, whereas mcScaleInter_st reports it as
  // null.
  if (input->iImgChnl != output->iImgChnl || input->iImgHgt != output->iImgHgt ||
      input->iImgWth != output->iImgWth || !ScaleFits(input, scale)) {
    MCNN_LOG("pstInpImg->iImgChnl: %d, pstOutImg->iImgChnl: %d, pstInpImg->iImgChnl: %d, pstScaleData->iVectLenth: "
             "%d, pstInpImg->iImgHgt: %d, pstOutImg->iImgHgt: %d, pstInpImg->iImgWth: %d, pstOutImg->iImgWth: %d",
             input->iImgChnl, output->iImgChnl, input->iImgChnl, scale->iVectLenth, input->iImgHgt, output->iImgHgt,
             input->iImgWth, output->iImgWth);
    return MCNN_SCALE_SHAPE;
  }
  // A pitch below four would be rounded down to n = 0 in Kernel, and the output would never be
  // written.
  if (input->iImgPitch <= 3) {
    MCNN_LOG("pstInpImg->iImgPitch: %d\n", input->iImgPitch);
    return MCNN_SCALE_SHAPE;
  }
  if (iBiasTerm == 1) {
    const i32 need = input->iImgDim == 1 ? input->iImgWth : input->iImgChnl;
    // The bias length must match exactly, while the factors may be longer than needed.
    if (!bias || bias->iVectLenth != need) {
      MCNN_LOG("pstInpImg->iImgChnl: %d, pstBiasData->iVectLenth: %d\n", input->iImgChnl, bias ? bias->iVectLenth : 0);
      return MCNN_SCALE_SHAPE;
    }
    if (!bias->pfVectData) {
      MCNN_LOG("pstBiasData->pfVectData: %p\n", static_cast<void*>(bias->pfVectData));
      return MCNN_SCALE_NULL;
    }
  }
  if (!input->pfImgData || !output->pfImgData) return MCNN_SCALE_NULL;
  // Equal data pointers select the in-place call, which uses only the output record and so only
  // its pitch.
  if (input->pfImgData == output->pfImgData)
    mcScaleInPlace_neon(iBiasTerm, bias, scale, output);
  else
    mcScaleOutPlace_neon(input, iBiasTerm, bias, scale, output);
  return MCNN_OK;
}

u32 mcScaleInter_st(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                    McnnImage* output) {
  // Data pointers are tested together with the records, so a null one is reported before any shape
  // error.
  if (!input || !output || !scale || !input->pfImgData || !scale->pfVectData || !output->pfImgData)
    return MCNN_SCALE_NULL;
  if (input->iImgChnl != output->iImgChnl || input->iImgHgt != output->iImgHgt ||
      input->iImgWth != output->iImgWth || !ScaleFits(input, scale))
    return MCNN_SCALE_SHAPE;
  // Same rule as in mcScaleInter: one bias value per width element for 1-D, per channel otherwise.
  // The two branches differ only in the length they compare and log. There is no lower limit on
  // the pitch, since this route does not round n.
  if (iBiasTerm == 1) {
    if (input->iImgDim == 1) {
      if (!bias || bias->iVectLenth != input->iImgWth) {
        MCNN_LOG("pstInpImg->iImgWth: %d, pstBiasData->iVectLenth: %d\n", input->iImgWth, bias ? bias->iVectLenth : 0);
        return MCNN_SCALE_SHAPE;
      }
    } else if (!bias || bias->iVectLenth != input->iImgChnl) {
      MCNN_LOG("pstInpImg->iImgChnl: %d, pstBiasData->iVectLenth: %d\n", input->iImgChnl, bias ? bias->iVectLenth : 0);
      return MCNN_SCALE_SHAPE;
    }
    if (!bias->pfVectData) return MCNN_SCALE_NULL;
  }
  if (input->pfImgData == output->pfImgData)
    mcScaleInPlace_st(iBiasTerm, bias, scale, output);
  else
    mcScaleOutPlace_st(input, iBiasTerm, bias, scale, output);
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoScale(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnScaleParam* p = static_cast<McnnScaleParam*>(c->record);
  // Has to be read first, both because of its place in the model and because ParamBytesScale and
  // WeightsScale depend on it.
  p->iBiasTerm = r->Int();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  // One factor is applied to each channel, so input and output must have equally many.
  if (In(u).iImgChnl != Out(u).iImgChnl) return MCNN_ERR_MODEL;
  u->iOutPlace = IdsDiffer(u);
  return MCNN_OK;
}

u64 ParamBytesScale(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnScaleParam* p = static_cast<const McnnScaleParam*>(rec);
  // Four bytes per value, with the bias counted only when it is present: counts of 32 for both
  // give 128 + 128 = 256 bytes. The counts come from the same ChOrW calls as in WeightsScale, so
  // the room matches what is taken there.
  return 4u * static_cast<u64>(ChOrW(In(u))) + (p->iBiasTerm == 1 ? 4u * static_cast<u64>(ChOrW(Out(u))) : 0u);
}

u32 WeightsScale(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnScaleParam* p = static_cast<McnnScaleParam*>(rec);
  // Starts at 0 so that the log below has a defined number to print even if Count fails without
  // setting it.
  i32 n = 0;
  const i32 need = ChOrW(In(u));
  // The stored count must equal the expected one exactly. It is read before the values, and the
  // same order repeats for the bias.
  if (!Count(w, &n) || n != need) {
    MCNN_LOG("iScaleParam: %d, iInpImgChnl: %d \n", n, need);
    return bad;
  }
  if (!pw->Take(w, n, &p->stScaleData.pfVectData)) return bad;
  // The length is recorded only once the values have been taken.
  p->stScaleData.iVectLenth = n;
  // Without a bias nothing more is read for this layer, so the flag must agree with what the
  // weight data holds.
  if (p->iBiasTerm == 1) {
    i32 m = 0;
    const i32 needB = ChOrW(Out(u));
    if (!Count(w, &m) || m != needB) {
      MCNN_LOG("iOutImgChnl: %d, iBiasParam: %d \n", needB, m);
      return bad;
    }
    if (!pw->Take(w, m, &p->stBiasData.pfVectData)) return bad;
    p->stBiasData.iVectLenth = m;
  }
  return MCNN_OK;
}

u32 PlanScale(const McnnNet*, McnnLayerUnit* u, McnnPlanList*) {
  // Differing sizes are refused before placement is looked at, as one buffer has to serve for both
  // input and output.
  if (!Equal(u, "Scale Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  return MustInPlace(u, "Scale Do Not Support Feature-Map OutPlace Err!\n");
}

}  // namespace

// Positional, like the other tables of this type; BindImages is used here in place of a binder of
// its own.
const McnnLayerOps kMcnnLayerOpsScale = {
    sizeof(McnnScaleParam), "Scale Layer Init Err: %x \n", "Scale Param Set Err: %x \n", ProtoScale, ParamBytesScale,
    WeightsScale, "mcPreExeScaleSet Err: %x \n", MCNN_PLACE_IN, "layer should be inplace \n",
    BindImages<McnnScaleParam, true>, "mcSetScaleOutImg Err: %x \n", PlanScale};
