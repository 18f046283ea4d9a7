// Flatten, reshape, permute and channel shuffle.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_shape.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_flatten.h"
#include "cnn/cpu/mcnn_param_reshape.h"
#include "cnn/cpu/mcnn_param_shuffle.h"
#include "cnn/cpu/mcnn_param_permute.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

bool Dense(const McnnImage* m) {
  return m->iImgDim == 1 || m->iImgDim == 2 || (m->iImgDim == 3 && m->iImgPitch == m->iImgHgt * m->iImgWth);
}

i64 Count(const McnnImage* m) { return static_cast<i64>(m->iImgChnl) * m->iImgHgt * m->iImgWth; }

}  // namespace

u32 mcFlattenInter(const McnnImage* input, i32 iAxis, i32 iEndAxis, McnnImage* output) {
  if (!input || !output) {
    MCNN_LOG("pstInImg: %p, pstOutImg: %p\n", static_cast<const void*>(input), static_cast<void*>(output));
    return MCNN_FLATTEN_NULL_RECORD;
  }
  if (!input->pfImgData || !output->pfImgData) {
    MCNN_LOG("pstInImg->pfImgData: %p, pstOutImg->pfImgData: %p\n", static_cast<void*>(input->pfImgData),
             static_cast<void*>(output->pfImgData));
    return MCNN_FLATTEN_NULL_DATA;
  }
  if (!((iAxis == 0 && iEndAxis == 1) || (iAxis == 0 && iEndAxis == 2) || (iAxis == 1 && iEndAxis == 2))) {
    MCNN_LOG("iAxis: %d, iEndAxis: %d\n", iAxis, iEndAxis);
    return MCNN_FLATTEN_BAD;
  }
  // The dense sequence needs an output of as many values.
  if (Count(output) < Count(input) || (output->iImgDim != 1 && !Dense(output))) {
    MCNN_LOG("Flatten Output Size Err!\n");
    return MCNN_FLATTEN_BAD;
  }
  const size_t hw = static_cast<size_t>(input->iImgHgt) * input->iImgWth;
  for (i32 c = 0; c < input->iImgChnl; ++c)
    std::memcpy(output->pfImgData + c * hw, input->pfImgData + static_cast<size_t>(c) * input->iImgPitch,
                hw * sizeof(float));
  return MCNN_OK;
}

u32 mcDePitch(const McnnImage* src, float* dst) {
  if (src->iImgChnl < 0) {
    std::puts("mcDePitch() parameters error!");
    return MCNN_RESHAPE_BAD;
  }
  const size_t hw = static_cast<size_t>(src->iImgHgt) * src->iImgWth;
  if (static_cast<size_t>(src->iImgPitch) == hw) {
    std::memcpy(dst, src->pfImgData, hw * src->iImgChnl * sizeof(float));
    return MCNN_OK;
  }
  for (i32 c = 0; c < src->iImgChnl; ++c)
    std::memcpy(dst + c * hw, src->pfImgData + static_cast<size_t>(c) * src->iImgPitch, hw * sizeof(float));
  return MCNN_OK;
}

u32 mcEnPitch(const float* src, McnnImage* dst) {
  if (dst->iImgChnl < 0) {
    std::puts("mcEnPitch() parameters error!");
    return MCNN_RESHAPE_BAD;
  }
  const size_t hw = static_cast<size_t>(dst->iImgHgt) * dst->iImgWth;
  const size_t pitch = static_cast<size_t>(McnnPitchOf(dst->iImgHgt, dst->iImgWth));
  for (i32 c = 0; c < dst->iImgChnl; ++c) std::memcpy(dst->pfImgData + c * pitch, src + c * hw, hw * sizeof(float));
  return MCNN_OK;
}

u32 mcReshapeInter(const McnnImage* input, McnnImage* output) {
  if (!input || !output) return MCNN_RESHAPE_NULL_RECORD;
  if (!input->pfImgData || !output->pfImgData) return MCNN_RESHAPE_NULL_DATA;
  if (input->pfImgData == output->pfImgData) return MCNN_RESHAPE_BAD;
  if (static_cast<i32>(static_cast<u32>(input->iImgChnl) * static_cast<u32>(input->iImgHgt) *
                       static_cast<u32>(input->iImgWth)) !=
      static_cast<i32>(static_cast<u32>(output->iImgChnl) * static_cast<u32>(output->iImgHgt) *
                       static_cast<u32>(output->iImgWth))) {
    MCNN_LOG("Error: Reshape iInCh*iInH*iInW != iOutCh*iOutH*iOutW.\n");
    return MCNN_RESHAPE_BAD;
  }
  const McnnImage* both[2] = {input, output};
  for (const McnnImage* m : both) {
    if ((m->iImgDim == 2 && m->iImgChnl != 1) || (m->iImgDim == 1 && (m->iImgChnl != 1 || m->iImgHgt != 1))) {
      MCNN_LOG("Error: The dimension and channel of the reshape layer.\n");
      return MCNN_RESHAPE_BAD;
    }
  }
  if (input->iImgChnl < 0) {
    std::puts("mcDePitch() parameters error!");
    return MCNN_RESHAPE_BAD;
  }
  if (output->iImgChnl < 0) {
    std::puts("mcEnPitch() parameters error!");
    return MCNN_RESHAPE_BAD;
  }
  // A padded output takes planes of the engine's pitch.
  if (!Dense(output) && output->iImgPitch != McnnPitchOf(output->iImgHgt, output->iImgWth)) return MCNN_RESHAPE_BAD;
  const size_t total = static_cast<size_t>(Count(input));
  const float* dense = input->pfImgData;
  float* tmp = nullptr;
  if (!Dense(input)) {
    tmp = static_cast<float*>(mcFastMalloc_Align16Byte(total * sizeof(float)));
    if (!tmp) return MCNN_RESHAPE_NULL_DATA;
    mcDePitch(input, tmp);
    dense = tmp;
  }
  if (Dense(output) || (static_cast<size_t>(output->iImgHgt) * output->iImgWth) % 4 == 0)
    std::memcpy(output->pfImgData, dense, total * sizeof(float));
  else
    mcEnPitch(dense, output);
  mcFastFree_Align16Byte(tmp);
  return MCNN_OK;
}

u32 mcPermuteInter(const McnnImage* input, u32 iPermuteType, McnnImage* output) {
  if (!input || !output) {
    MCNN_LOG("pstInpImg: %p, pstOutImg: %p\n", static_cast<const void*>(input), static_cast<void*>(output));
    return MCNN_PERMUTE_NULL_RECORD;
  }
  if (!input->pfImgData || !output->pfImgData) {
    MCNN_LOG("pstInpImg->pfImgData: %p, pstOutImg->pfImgData: %p\n", static_cast<void*>(input->pfImgData),
             static_cast<void*>(output->pfImgData));
    return MCNN_PERMUTE_NULL_DATA;
  }
  if (iPermuteType > 5) {
    MCNN_LOG("premute op not supported \n");
    return MCNN_PERMUTE_BAD;
  }
  const i32 C = input->iImgChnl, H = input->iImgHgt, W = input->iImgWth;
  // Output (plane, row, column) sizes of each order.
  const i32 dims[6][3] = {{C, H, W}, {C, W, H}, {H, C, W}, {H, W, C}, {W, C, H}, {W, H, C}};
  const i32* d = dims[iPermuteType];
  if (output->iImgChnl != d[0] || output->iImgHgt != d[1] || output->iImgWth != d[2] ||
      static_cast<i64>(d[1]) * d[2] > output->iImgPitch) {
    MCNN_LOG("Permute Output Size Err!\n");
    return MCNN_PERMUTE_BAD;
  }
  const i32 R = d[1], Q = d[2], IP = input->iImgPitch, OP = output->iImgPitch;
  const float* in = input->pfImgData;
  float* out = output->pfImgData;
  auto at = [&](i32 c, i32 y, i32 x) { return in[static_cast<size_t>(c) * IP + static_cast<size_t>(y) * W + x]; };
  McnnParallelFor(d[0], [&](i32 p) {
    float* o = out + static_cast<size_t>(p) * OP;
    if (iPermuteType == 0) {
      std::memcpy(o, in + static_cast<size_t>(p) * IP, sizeof(float) * H * W);
      return;
    }
    if (iPermuteType == 2) {
      for (i32 r = 0; r < R; ++r) std::memcpy(o + static_cast<size_t>(r) * Q, &in[static_cast<size_t>(r) * IP + static_cast<size_t>(p) * W], sizeof(float) * W);
      return;
    }
    for (i32 r = 0; r < R; ++r)
      for (i32 q = 0; q < Q; ++q) {
        float v;
        switch (iPermuteType) {
          case 1: v = at(p, q, r); break;
          case 3: v = at(q, p, r); break;
          case 4: v = at(r, q, p); break;
          default: v = at(q, r, p); break;
        }
        o[static_cast<size_t>(r) * Q + q] = v;
      }
  });
  return MCNN_OK;
}

u32 mcChnlShuffleInter(const McnnImage* input, i32 iGroupNum, McnnImage* output) {
  if (!input || !output) return MCNN_SHUFFLE_BAD;
  const i32 C = input->iImgChnl, g = iGroupNum;
  if (g == 0 || C % g != 0) {
    MCNN_LOG("group number error  \n");
    return MCNN_SHUFFLE_BAD;
  }
  if (g < 0) return MCNN_OK;
  // Planes of both images at the input's pitch.
  if (output->iImgChnl != C || output->iImgPitch != input->iImgPitch || !input->pfImgData || !output->pfImgData) {
    MCNN_LOG("group number error  \n");
    return MCNN_SHUFFLE_BAD;
  }
  const i32 n = C / g;
  const size_t P = static_cast<size_t>(input->iImgPitch);
  for (i32 i = 0; i < g; ++i)
    for (i32 j = 0; j < n; ++j)
      std::memcpy(output->pfImgData + (static_cast<size_t>(j) * g + i) * P,
                  input->pfImgData + (static_cast<size_t>(i) * n + j) * P, P * sizeof(float));
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoFlatten(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnFlattenParam* p = static_cast<McnnFlattenParam*>(c->record);
  p->iAxis = r->Int();
  p->iEndAxis = r->Int();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

u32 ProtoReshape(McnnProtoCtx* c) {
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

u32 ProtoShuffle(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnShuffleChannelParam* p = static_cast<McnnShuffleChannelParam*>(c->record);
  p->iGroupNum = r->Int();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

u32 ProtoPermute(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnPermuteParam* p = static_cast<McnnPermuteParam*>(c->record);
  p->iPermuteType = r->Int();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

u32 PlanFlatten(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Flatten Do Not Support Feature-Map InPlace Err!\n", l);
}

u32 PlanReshape(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Reshape Do Not Support Feature-Map InPlace Err!\n", l);
}

u32 PlanShuffle(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "ShuffleChannel Do Not Support Feature-Map InPlace Err!\n", l);
}

u32 PlanPermute(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Permute Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsFlatten = {
    sizeof(McnnFlattenParam), "Flatten Layer Init Err: %x \n", "Flatten Param Set Err: %x \n", ProtoFlatten, nullptr,
    nullptr, "mcPreExeFlattenSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindImages<McnnFlattenParam, false>,
    "mcSetFlattenOutImg Err: %x \n", PlanFlatten};
const McnnLayerOps kMcnnLayerOpsReshape = {
    sizeof(McnnReshapeParam), "Reshape Layer Init Err: %x \n", "Reshape Param Set Err: %x \n", ProtoReshape, nullptr,
    nullptr, "mcPreExeReshapeSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindImages<McnnReshapeParam, false>,
    "mcSetReshapeOutImg Err: %x \n", PlanReshape};
const McnnLayerOps kMcnnLayerOpsShuffle = {
    sizeof(McnnShuffleChannelParam), "ShuffleChannel Layer Init Err: %x \n", "ShuffleChannel Param Set Err: %d \n",
    ProtoShuffle, nullptr, nullptr, "mcPreExeShuffleChannelSet Err: %x \n", MCNN_PLACE_OUT,
    "ShuffleChannel layer should be outplace \n", BindImages<McnnShuffleChannelParam, false>,
    "mcSetShuffleChannelOutImg Err: %x \n", PlanShuffle};
const McnnLayerOps kMcnnLayerOpsPermute = {
    sizeof(McnnPermuteParam), "Permute Layer Init Err: %x \n", "Permute Param Set Err: %x \n", ProtoPermute, nullptr,
    nullptr, "mcPreExePermuteSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindImages<McnnPermuteParam, false>,
    "mcSetPermuteOutImg Err: %x \n", PlanPermute};
