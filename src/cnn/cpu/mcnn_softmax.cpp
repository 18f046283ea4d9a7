// Softmax layer along an axis code.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_exp.h"
#include "cnn/cpu/mcnn_norm.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_softmax.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

enum class Mode { kFirstNeon, kFirstC, kSecond };

inline float ExpD(float v) { return static_cast<float>(std::exp(static_cast<double>(v))); }

// e = exp(x - m) over a contiguous run of n values (m per value when `perLane`
// is set, else m[0]); the first table takes groups of four through the vector
// exponential and the rest in double precision, the second table all in
// double precision.
void ExpRun(const float* x, float* e, const float* m, bool perLane, size_t n, Mode mode) {
  size_t i = 0;
  if (mode == Mode::kFirstNeon) {
    for (; i + 4 <= n; i += 4) {
      const simde_float32x4_t mv = perLane ? simde_vld1q_f32(m + i) : simde_vdupq_n_f32(m[0]);
      simde_vst1q_f32(e + i, mcExp_neon(simde_vsubq_f32(simde_vld1q_f32(x + i), mv)));
    }
  } else if (mode == Mode::kFirstC) {
    for (; i + 4 <= n; i += 4)
      for (int l = 0; l < 4; ++l) e[i + l] = mcExp_C(x[i + l] - (perLane ? m[i + l] : m[0]));
  }
  for (; i < n; ++i) e[i] = ExpD(x[i] - (perLane ? m[i] : m[0]));
}

// One contiguous line of n values: maximum, exponentials, sum (four lane
// partial sums plus the rest in the first table, sequential in the second),
// division.
void Line(const float* x, float* y, size_t n, Mode mode) {
  float m = -FLT_MAX;
  for (size_t i = 0; i < n; ++i) m = McnnMaxF(m, x[i]);
  ExpRun(x, y, &m, false, n, mode);
  float S;
  if (mode == Mode::kSecond) {
    S = 0.0f;
    for (size_t i = 0; i < n; ++i) S = S + y[i];
  } else {
    float l[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int k = 0; k < 4; ++k) l[k] = l[k] + y[i + k];
    S = (l[0] + l[1]) + (l[2] + l[3]);
    for (; i < n; ++i) S = S + y[i];
  }
  for (size_t i = 0; i < n; ++i) y[i] = y[i] / S;
}

// Lines across `count` runs of n values (runs `stride` floats apart in x and
// `ostride` in y): the maximum and sum arrays are updated element by element,
// run by run.
u32 Across(const float* x, float* y, size_t n, i32 count, size_t stride, size_t ostride, Mode mode) {
  float* mx = static_cast<float*>(mcFastMalloc_Align16Byte(n * sizeof(float)));
  if (!mx) return MCNN_SOFTMAX_NULL_RECORD;
  float* sum = static_cast<float*>(mcFastMalloc_Align16Byte(n * sizeof(float)));
  if (!sum) {
    mcFastFree_Align16Byte(mx);
    return MCNN_SOFTMAX_NULL_RECORD;
  }
  for (size_t i = 0; i < n; ++i) mx[i] = -FLT_MAX;
  std::memset(sum, 0, n * sizeof(float));
  for (i32 r = 0; r < count; ++r)
    for (size_t i = 0; i < n; ++i) mx[i] = McnnMaxF(mx[i], x[r * stride + i]);
  for (i32 r = 0; r < count; ++r) {
    float* e = y + r * ostride;
    ExpRun(x + r * stride, e, mx, true, n, mode);
    for (size_t i = 0; i < n; ++i) sum[i] = sum[i] + e[i];
  }
  for (i32 r = 0; r < count; ++r)
    for (size_t i = 0; i < n; ++i) y[r * ostride + i] = y[r * ostride + i] / sum[i];
  mcFastFree_Align16Byte(mx);
  mcFastFree_Align16Byte(sum);
  return MCNN_OK;
}

u32 Body(McnnImage* in, McnnImage* out, i32 dim, i32 code, Mode mode, bool inPlace) {
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth;
  const size_t P = static_cast<size_t>(in->iImgPitch), Po = static_cast<size_t>(out->iImgPitch);
  const float* x = in->pfImgData;
  float* y = out->pfImgData;
  if (dim == 1 && code == 256) {
    if (!inPlace && (out->iImgWth != W || in->iImgHgt != 1 || out->iImgHgt != 1 || in->iImgChnl != 1 ||
                     out->iImgChnl != 1))
      return MCNN_SOFTMAX_SHAPE;
    if (inPlace && mode == Mode::kSecond && in->iImgHgt != 1) return MCNN_SOFTMAX_SHAPE;
    Line(x, y, static_cast<size_t>(W), mode);
    return MCNN_OK;
  }
  if (dim == 2 && code == 513) {
    for (i32 r = 0; r < H; ++r) Line(x + static_cast<size_t>(r) * W, y + static_cast<size_t>(r) * W, W, mode);
    return MCNN_OK;
  }
  if (dim == 2 && code == 512) return Across(x, y, W, H, W, W, mode);
  if (dim == 3 && code == 769) {
    for (i32 c = 0; c < C; ++c)
      for (i32 r = 0; r < H; ++r)
        Line(x + c * P + static_cast<size_t>(r) * W, y + c * Po + static_cast<size_t>(r) * W, W, mode);
    return MCNN_OK;
  }
  if (dim == 3 && code == 768) return Across(x, y, static_cast<size_t>(H) * W, C, P, Po, mode);
  if (dim == 3 && code == 770) {
    for (i32 c = 0; c < C; ++c) {
      const u32 st = Across(x + c * P, y + c * Po, W, H, W, W, mode);
      if (st != MCNN_OK) return st;
    }
    return MCNN_OK;
  }
  return MCNN_OK;
}

Mode FirstMode() { return VlSimd_Path(VL_K_CNN_SOFTMAX) == VL_PATH_NEON ? Mode::kFirstNeon : Mode::kFirstC; }

u32 Entry(McnnImage* in, McnnImage* out, i32 dim, i32 code, bool first) {
  if (!in || !out) {
    MCNN_LOG("pstInpImgData: %p, pstOutImgData: %p \n", static_cast<void*>(in), static_cast<void*>(out));
    return MCNN_SOFTMAX_NULL_RECORD;
  }
  if (!in->pfImgData || !out->pfImgData) return MCNN_SOFTMAX_NULL_DATA;
  // The other codes take the output to have the input's shape.
  if (in->pfImgData != out->pfImgData && code != 256 &&
      (out->iImgChnl != in->iImgChnl || out->iImgHgt != in->iImgHgt || out->iImgWth != in->iImgWth))
    return MCNN_SOFTMAX_SHAPE;
  if (in->pfImgData == out->pfImgData)
    return first ? mcSoftmaxInPlace_neon(in, dim, code) : mcSoftmaxInPlace_st(in, dim, code);
  return first ? mcSoftmax_neon(in, out, dim, code) : mcSoftmax_st(in, out, dim, code);
}

}  // namespace

u32 mcSoftmax_neon(McnnImage* in, McnnImage* out, i32 iImgDim, i32 iSoftmaxAxis) {
  return Body(in, out, iImgDim, iSoftmaxAxis, FirstMode(), false);
}
u32 mcSoftmaxInPlace_neon(McnnImage* in, i32 iImgDim, i32 iSoftmaxAxis) {
  return Body(in, in, iImgDim, iSoftmaxAxis, FirstMode(), true);
}
u32 mcSoftmax_st(McnnImage* in, McnnImage* out, i32 iImgDim, i32 iSoftmaxAxis) {
  return Body(in, out, iImgDim, iSoftmaxAxis, Mode::kSecond, false);
}
u32 mcSoftmaxInPlace_st(McnnImage* in, i32 iImgDim, i32 iSoftmaxAxis) {
  return Body(in, in, iImgDim, iSoftmaxAxis, Mode::kSecond, true);
}

u32 mcSoftmaxInter(McnnImage* stInpImg, McnnImage* stOutImg, i32 iImgDim, i32 iSoftmaxAxis) {
  return Entry(stInpImg, stOutImg, iImgDim, iSoftmaxAxis, true);
}
u32 mcSoftmaxInter_st(McnnImage* stInpImg, McnnImage* stOutImg, i32 iImgDim, i32 iSoftmaxAxis) {
  return Entry(stInpImg, stOutImg, iImgDim, iSoftmaxAxis, false);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoSoftmax(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnSoftmaxParam* p = static_cast<McnnSoftmaxParam*>(c->record);
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  p->iSoftmaxAxis = r->Int();
  u->iOutPlace = IdsDiffer(u);
  return MCNN_OK;
}

u32 PlanSoftmax(const McnnNet*, McnnLayerUnit* u, McnnPlanList*) {
  if (!Equal(u, "SOFT Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  return MustInPlace(u, nullptr);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsSoftmax = {
    sizeof(McnnSoftmaxParam), "Softmax Layer Init Err: %x \n", "Softmax Param Set Err: %x \n", ProtoSoftmax, nullptr,
    nullptr, "mcPreExeSoftSet Err: %x \n", MCNN_PLACE_IN, "layer should be inplace \n",
    BindImages<McnnSoftmaxParam, true>, "mcSetSoftOutImg Err: %x \n", PlanSoftmax};
