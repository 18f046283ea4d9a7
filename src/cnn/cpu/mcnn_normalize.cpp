// Normalize layer.
#include <algorithm>
#include <cmath>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_norm.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_normalize.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Sum of squares of n floats (n a multiple of 4): four lane partial sums
// joined as (l0 + l1) + (l2 + l3); the second table sums one by one from
// `start`.
float SumSq_C(const float* p, size_t n) {
  // Only whole groups of four are taken, so a remainder is left out: n = 6 would sum just the
  // first 4 values. Run therefore has to pass whole pitches here, not H x W.
  float l[4] = {0, 0, 0, 0};
  for (size_t i = 0; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) l[k] = l[k] + p[i + k] * p[i + k];
  return (l[0] + l[1]) + (l[2] + l[3]);
}
float SumSq_NEON(const float* p, size_t n) {
  simde_float32x4_t a = simde_vdupq_n_f32(0);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const simde_float32x4_t v = simde_vld1q_f32(p + i);
    a = McnnMla(a, v, v);
  }
  // The lanes are joined in the same order as in SumSq_C, since float addition is not associative
  // and another grouping could change the last bits.
  return (simde_vgetq_lane_f32(a, 0) + simde_vgetq_lane_f32(a, 1)) +
         (simde_vgetq_lane_f32(a, 2) + simde_vgetq_lane_f32(a, 3));
}
// Run passes fEps as `start`, so eps is in the float total from the first addition and must not be
// added again under the root.
float SumSqSeq(const float* p, size_t n, float start) {
  for (size_t i = 0; i < n; ++i) start = start + p[i] * p[i];
  return start;
}

void Scale(const float* s, float* d, size_t n, float f) {
  for (size_t i = 0; i < n; ++i) d[i] = s[i] * f;
}

// Checks the records, then takes one of three paths by the two across flags. `first` is true for
// mcNormalizeInter and false for mcNormalizeInter_st. True allows log lines and, in the two
// spatial paths, sums with the picked kernel and adds eps in double; false stays quiet and sums
// one by one in float from eps. The two can therefore differ in the last bits. The channel-only
// path computes the same values either way.
u32 Run(const McnnImage* in, const McnnNormalizeParam* p, McnnImage* out, bool first) {
  if (!in || !p || !out) {
    if (first)
      MCNN_LOG("pstInpImg: %p, pstNormalizeParam: %p, pstOutImg: %p\n", static_cast<const void*>(in),
               static_cast<const void*>(p), static_cast<void*>(out));
    return MCNN_NORMALIZE_NULL_RECORD;
  }
  if (!in->pfImgData || !p->stScaleData.pfVectData || !out->pfImgData) {
    if (first)
      MCNN_LOG("pstInpImg->pfImgData: %p, pstNormalizeParam->stScaleData.pfVectData: %p, pstOutImg->pfImgData: %p\n",
               static_cast<void*>(in->pfImgData), static_cast<void*>(p->stScaleData.pfVectData),
               static_cast<void*>(out->pfImgData));
    return MCNN_NORMALIZE_NULL_DATA;
  }
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth;
  if (C != out->iImgChnl || H != out->iImgHgt || W != out->iImgWth) {
    if (first)
      MCNN_LOG("pstInpImg->iImgChnl: %d, pstOutImg->iImgChnl: %d, pstInpImg->iImgHgt: %d, pstOutImg->iImgHgt: %d, "
               "pstInpImg->iImgWth: %d, pstOutImg->iImgWth: %d \n",
               C, out->iImgChnl, H, out->iImgHgt, W, out->iImgWth);
    return MCNN_NORMALIZE_BAD;
  }
  // Any nonzero flag means one factor for the whole map. Otherwise s[c] is read for each channel
  // below, so the length must equal C exactly.
  const bool shared = p->iIsChannelShared != 0;
  const i32 len = p->stScaleData.iVectLenth;
  if (shared && len != 1) {
    if (first)
      MCNN_LOG("pstNormalizeParam->iIsChannelShared: %d, pstNormalizeParam->stScaleData.iVectLenth: %d\n",
               p->iIsChannelShared, len);
    return MCNN_NORMALIZE_BAD;
  }
  if (!shared && len != C) {
    if (first)
      MCNN_LOG("pstNormalizeParam->iIsChannelShared: %d, pstNormalizeParam->stScaleData.iVectLenth: %d, "
               "pstInpImg->iImgChnl: %d\n",
               p->iIsChannelShared, len, C);
    return MCNN_NORMALIZE_BAD;
  }
  // N counts a plane's real values and P is the distance between plane starts, so channel c begins
  // at c x P and P must be at least N. A 3 x 5 plane with a pitch of 16 has N = 15 and one float
  // of padding.
  const size_t N = static_cast<size_t>(H) * W, P = static_cast<size_t>(in->iImgPitch);
  // Planes of whole pitches: the output must have the input's.
  if (out->iImgPitch != in->iImgPitch) return MCNN_NORMALIZE_BAD;
  float* x = in->pfImgData;
  float* y = out->pfImgData;
  const float* s = p->stScaleData.pfVectData;
  const float eps = p->fEps;
  McnnParallelFor(C, [&](i32 c) {
    // This writes to the input's buffer although its record is const. The kernel sums and the
    // whole-map sum of both variants run over the padding too, so leftover values there would be
    // counted in the norm.
    std::fill(x + c * P + N, x + (c + 1) * P, 0.0f);
  });
  const auto sumSq = VlSimd_Pick(VL_K_CNN_NORMALIZE, SumSq_C, SumSq_NEON);
  if (p->iAcrossSpatial != 0 && p->iAcrossChannel == 0) {
    McnnParallelFor(C, [&](i32 c) {
      const float sum = first ? sumSq(x + c * P, P) : SumSqSeq(x + c * P, N, eps);
      // A positive fEps keeps the divisor above zero for an all-zero plane.
      const double norm = first ? 1.0 / std::sqrt(static_cast<double>(eps) + sum) : 1.0 / std::sqrt(static_cast<double>(sum));
      // The product is formed in double and rounded to float once. A plane holding 3 and 4 with
      // eps 0 and factor 2 has sum 25 and norm 0.2, so f is 0.4 and the outputs are about 1.2 and
      // 1.6.
      const float f = static_cast<float>((shared ? s[0] : s[c]) * norm);
      // With `first` the cleared padding is scaled along with the values; without it the output's
      // padding is left as it was.
      Scale(x + c * P, y + c * P, first ? P : N, f);
    });
    return MCNN_OK;
  }
  if (p->iAcrossSpatial != 0) {
    // Both flags are set here, as the spatial-only case has returned. The planes are summed as one
    // run on the calling thread, and the single norm is then shared by all of them; only the
    // factor can differ by channel.
    const float sum = first ? sumSq(x, static_cast<size_t>(C) * P) : SumSqSeq(x, static_cast<size_t>(C) * P, eps);
    const double norm = first ? 1.0 / std::sqrt(static_cast<double>(sum) + eps) : 1.0 / std::sqrt(static_cast<double>(sum));
    McnnParallelFor(C, [&](i32 c) {
      Scale(x + c * P, y + c * P, first ? P : N, static_cast<float>((shared ? s[0] : s[c]) * norm));
    });
    return MCNN_OK;
  }
  if (p->iAcrossChannel != 0) {
    // One multiplier per position, used by every channel. The buffer is freed only after the
    // second loop has returned, when no band can still read it.
    float* f = static_cast<float*>(mcFastMalloc_Align16Byte(N * sizeof(float)));
    if (!f) {
      if (first) MCNN_LOG("pfSquareSumBuf: %p\n", static_cast<void*>(f));
      return MCNN_NORMALIZE_NULL_DATA;
    }
    // The split is by position, so each f[i] has one writer. This loop must end before the next
    // one starts, because that one is split by channel and each band reads all of f.
    McnnParallelFor(static_cast<i64>(N), [&](i64 i) {
      float sum = eps;
      for (i32 c = 0; c < C; ++c) sum = sum + x[c * P + i] * x[c * P + i];
      const double v = 1.0 / std::sqrt(static_cast<double>(sum));
      // A shared factor is folded in here; separate factors wait for the channel loop. With 3 and
      // 4 at one position, eps 0 and factors 10 and 20, v is 0.2 and the outputs are about 6 and
      // 16.
      f[i] = static_cast<float>(shared ? s[0] * v : v);
    });
    McnnParallelFor(C, [&](i32 c) {
      const float sc = shared ? 1.0f : s[c];
      for (size_t i = 0; i < N; ++i) y[c * P + i] = shared ? x[c * P + i] * f[i] : x[c * P + i] * f[i] * sc;
    });
    mcFastFree_Align16Byte(f);
    return MCNN_OK;
  }
  // Reached when both across flags are zero; the input's padding has already been cleared by then.
  if (first) MCNN_LOG("normalize op not supported\n");
  return MCNN_NORMALIZE_BAD;
}

}  // namespace

u32 mcNormalizeInter(const McnnImage* input, const McnnNormalizeParam* param, McnnImage* output) {
  return Run(input, param, output, true);
}

u32 mcNormalizeInter_st(const McnnImage* input, const McnnNormalizeParam* param, McnnImage* output) {
  return Run(input, param, output, false);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// The reads name no field, so their order alone decides which value lands in which member.
u32 ProtoNormalize(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnNormalizeParam* p = static_cast<McnnNormalizeParam*>(c->record);
  p->iAcrossSpatial = r->Int();
  p->iAcrossChannel = r->Int();
  p->iIsChannelShared = r->Int();
  p->fEps = r->Float();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

// Sizes the factors at 4 bytes each: 4 for a shared factor, 256 for 64 separate channels, none for
// any flag other than 0 or 1. The output's channel count must already be set when the flag is 0.
u64 ParamBytesNormalize(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const i32 shared = static_cast<const McnnNormalizeParam*>(rec)->iIsChannelShared;
  return shared == 1 ? 4u : shared == 0 ? 4u * static_cast<u64>(Out(u).iImgChnl) : 0u;
}

u32 WeightsNormalize(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnNormalizeParam* p = static_cast<McnnNormalizeParam*>(rec);
  i32 n = 0;
  if (!Count(w, &n) || n < 0) return bad;
  // The room is one value (shared), one per channel, or none: a blob with
  // more values does not fit it and is refused.
  if (static_cast<u64>(n) > pw->room) {
    MCNN_LOG("iScaleNum: %d, iScaleRoom: %d \n", n, static_cast<i32>(pw->room));
    return bad;
  }
  if (!pw->Take(w, n, &p->stScaleData.pfVectData)) return bad;
  // The length is recorded only once the values are taken. A blob shorter than the room passes
  // here, and Run refuses it when the length is not 1 or C.
  p->stScaleData.iVectLenth = n;
  return MCNN_OK;
}

u32 PlanNormalize(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Normalize Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

// The entries are matched by position, so they must keep the member order of McnnLayerOps.
const McnnLayerOps kMcnnLayerOpsNormalize = {
    sizeof(McnnNormalizeParam), "Normalize Layer Init Err: %x \n", "Normalize Param Set Err: %x \n", ProtoNormalize,
    ParamBytesNormalize, WeightsNormalize, "mcPreExeNormalizeSet Err: %x \n", MCNN_PLACE_OUT, nullptr,
    BindImages<McnnNormalizeParam, false>, "mcSetNormalizeOutImg Err: %x \n", PlanNormalize};
