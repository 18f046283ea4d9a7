// DropOut layer: a constant factor at inference.
#include <cstdio>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_dropout.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Each value is read before the same index is written, so s and d may be the same array. The
// vector loop stops when fewer than four values remain and the scalar loop finishes: with n = 10
// it covers 0 to 7 and the tail takes 8 and 9. Without neon, i stays 0 and the scalar loop does it
// all.
template <bool neon>
void Scale(const float* s, float* d, i32 n, float k) {
  i32 i = 0;
  if (neon)
    for (; i + 4 <= n; i += 4) simde_vst1q_f32(d + i, simde_vmulq_n_f32(simde_vld1q_f32(s + i), k));
  for (; i < n; ++i) d[i] = s[i] * k;
}

// Out of place the output must have the input's shape (its planes are
// addressed at the input's pitch).
bool Fits(const McnnImage* in, const McnnImage* out) {
  return in->iImgChnl == out->iImgChnl && in->iImgHgt == out->iImgHgt && in->iImgWth == out->iImgWth &&
         in->iImgPitch == out->iImgPitch;
}

}  // namespace

u32 mcDropOutImg(McnnImage* in, McnnImage* out, f32 fScale) {
  if (!in || !out) {
    MCNN_LOG("pstInpVecData: %p, pstOutVecData: %p \n", static_cast<void*>(in), static_cast<void*>(out));
    return MCNN_DROPOUT_NULL_RECORD;
  }
  if (!in->pfImgData || !out->pfImgData) return MCNN_DROPOUT_NULL_DATA;
  const bool inPlace = in->pfImgData == out->pfImgData;
  // Multiplying by 1 in place changes nothing, so the loop is skipped. Out of place a factor of 1
  // must still copy the values.
  if (inPlace && fScale == 1.0f) return MCNN_OK;
  if (!inPlace && !Fits(in, out)) return MCNN_DROPOUT_NULL_DATA;
  const bool neon = VlSimd_Path(VL_K_CNN_DROPOUT) == VL_PATH_NEON;
  const i32 H = in->iImgHgt, W = in->iImgWth, P = in->iImgPitch;
  McnnParallelFor(in->iImgChnl, [&](i32 c) {
    for (i32 y = 0; y < H; ++y) {
      // P is the distance between planes and W the distance between rows, both in floats, so rows
      // are packed and any padding sits behind the last row. With P = 16 and W = 5, row 2 of
      // channel 1 starts at 16 + 10 = 26. The casts make the products size_t before they can
      // overflow i32.
      const size_t at = static_cast<size_t>(c) * P + static_cast<size_t>(y) * W;
      if (neon)
        Scale<true>(in->pfImgData + at, out->pfImgData + at, W, fScale);
      else
        Scale<false>(in->pfImgData + at, out->pfImgData + at, W, fScale);
    }
  });
  return MCNN_OK;
}

u32 mcDropOutImg_st(McnnImage* in, McnnImage* out, f32 fScale) {
  if (!in || !out) {
    std::puts("NULL == pstInpVecData ||NULL == pstOutVecData");
    return MCNN_DROPOUT_NULL_RECORD;
  }
  // Unlike mcDropOutImg, this form refuses a pitch that is not a multiple of 4, and does so before
  // looking at the data pointers.
  if (in->iImgPitch % 4 != 0 || out->iImgPitch % 4 != 0) {
    std::printf("error:ImgPitch must be an integer multiple of 4 \n ");
    return MCNN_DROPOUT_NULL_DATA;
  }
  if (!in->pfImgData || !out->pfImgData) return MCNN_DROPOUT_NULL_DATA;
  const bool inPlace = in->pfImgData == out->pfImgData;
  if (inPlace && fScale == 1.0f) return MCNN_OK;
  if (!inPlace && !Fits(in, out)) return MCNN_DROPOUT_NULL_DATA;
  // Rows lie back to back, so one scalar run of H x W values covers a plane and leaves its padding
  // untouched.
  const i32 n = in->iImgHgt * in->iImgWth;
  for (i32 c = 0; c < in->iImgChnl; ++c) {
    const size_t at = static_cast<size_t>(c) * in->iImgPitch;
    Scale<false>(in->pfImgData + at, out->pfImgData + at, n, fScale);
  }
  return MCNN_OK;
}

// The run length comes from the input alone, so out needs room for at least in->iVectLenth values.
u32 mcDropOutVec(McnnVector* in, McnnVector* out, f32 fScale) {
  if (!in || !out) {
    MCNN_LOG("pstInpVecData: %p, pstOutVecData: %p \n", static_cast<void*>(in), static_cast<void*>(out));
    return MCNN_DROPOUT_NULL_RECORD;
  }
  if (!in->pfVectData || !out->pfVectData) return MCNN_DROPOUT_NULL_DATA;
  if (in->pfVectData == out->pfVectData && fScale == 1.0f) return MCNN_OK;
  if (VlSimd_Path(VL_K_CNN_DROPOUT) == VL_PATH_NEON)
    Scale<true>(in->pfVectData, out->pfVectData, in->iVectLenth, fScale);
  else
    Scale<false>(in->pfVectData, out->pfVectData, in->iVectLenth, fScale);
  return MCNN_OK;
}

u32 mcDropOutVec_st(McnnVector* in, McnnVector* out, f32 fScale) {
  if (!in || !out) {
    std::puts("NULL == pstInpVecData ||NULL == pstOutVecData");
    return MCNN_DROPOUT_NULL_RECORD;
  }
  if (!in->pfVectData || !out->pfVectData) return MCNN_DROPOUT_NULL_DATA;
  if (in->pfVectData == out->pfVectData && fScale == 1.0f) return MCNN_OK;
  Scale<false>(in->pfVectData, out->pfVectData, in->iVectLenth, fScale);
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// The factor is taken from the reader before the input and output are added; this order has to
// match the model's field order.
u32 ProtoDropOut(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnDropOutParam* p = static_cast<McnnDropOutParam*>(c->record);
  p->fScale = r->Float();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  u->iOutPlace = 0;
  return MCNN_OK;
}

u32 PlanDropOut(const McnnNet*, McnnLayerUnit* u, McnnPlanList*) {
  if (!Equal(u, "DropOut Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  return MustInPlace(u, "DropOut Do Not Support Feature-Map OutPlace Err!\n");
}

}  // namespace

// The initialiser is positional. The two null entries after ProtoDropOut are where the
// element-wise row has its parameter size and weight loader: dropout has no weights.
const McnnLayerOps kMcnnLayerOpsDropOut = {
    sizeof(McnnDropOutParam), "DropOut Layer Init Err: %x \n", "Dropout Param Set Err: %x \n", ProtoDropOut, nullptr,
    nullptr, "mcPreExeDropOutSet Err: %x \n", MCNN_PLACE_IN, "layer should be inplace \n",
    BindImages<McnnDropOutParam, true>, "mcSetDropOutOutImg Err: %x \n", PlanDropOut};
