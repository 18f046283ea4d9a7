// Concat and slice layers.
#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_shape.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_concat.h"
#include "cnn/cpu/mcnn_param_slice.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

void Copy(float* d, const float* s, size_t n) {
  if (n) std::memcpy(d, s, n * sizeof(float));
}

// Large copies are shared out to the layer's team in 64 KiB pieces (one core
// does not reach the memory's bandwidth).
void CopyShared(float* d, const float* s, size_t n) {
  constexpr size_t kPiece = 16384;
  if (n < 4 * kPiece || McnnTeam() < 2) {
    Copy(d, s, n);
    return;
  }
  const i64 pieces = static_cast<i64>((n + kPiece - 1) / kPiece);
  McnnParallelFor(pieces, [&](i64 i) {
    const size_t at = static_cast<size_t>(i) * kPiece;
    Copy(d + at, s + at, std::min(kPiece, n - at));
  });
}

// The output the builder sizes for a concat: the inputs' sum along the axis,
// their other sizes (a smaller one would be overrun).
bool ConcatFits(const McnnTensor* in, u32 dims, u32 axis, const McnnImage* out) {
  const McnnImage* t = in->pstTensData;
  i64 sum = 0;
  for (i32 k = 0; k < in->iTensLen; ++k)
    sum += axis == 768 ? t[k].iImgChnl : (axis == 769 || axis == 512) ? t[k].iImgHgt : t[k].iImgWth;
  const McnnImage& f = t[0];
  if (dims == 1) return sum == out->iImgWth;
  if (dims == 2) {
    if (axis == 513) return sum == out->iImgWth && f.iImgHgt == out->iImgHgt;
    return sum == out->iImgHgt && f.iImgWth == out->iImgWth;
  }
  if (axis == 768) {
    for (i32 k = 0; k < in->iTensLen; ++k)
      if (t[k].iImgPitch != out->iImgPitch) return false;
    return sum == out->iImgChnl && f.iImgHgt == out->iImgHgt && f.iImgWth == out->iImgWth;
  }
  if (axis == 769)
    return sum == out->iImgHgt && f.iImgChnl == out->iImgChnl && f.iImgWth == out->iImgWth &&
           static_cast<i64>(out->iImgHgt) * out->iImgWth <= out->iImgPitch;
  return sum == out->iImgWth && f.iImgChnl == out->iImgChnl && f.iImgHgt == out->iImgHgt &&
         static_cast<i64>(out->iImgHgt) * out->iImgWth <= out->iImgPitch;
}

}  // namespace

u32 mcConcatInter(const McnnTensor* inputs, u32 dims, u32 iAxis, McnnImage* output) {
  if (!inputs || !output) return MCNN_CONCAT_BAD;
  const i32 n = inputs->iTensLen;
  if (n < 1) return MCNN_OK;
  const McnnImage* t = inputs->pstTensData;
  const McnnImage& f = t[0];
  if (dims == 1 && iAxis != 256) {
    MCNN_LOG("concat not supported\n");
    return MCNN_CONCAT_BAD;
  }
  if (dims == 2) {
    for (i32 k = 0; k < n; ++k) {
      if (iAxis == 513 && t[k].iImgHgt != f.iImgHgt) {
        MCNN_LOG("iInpImgHgt: %d, pstInpTensor->pstTensData[%d].iImgHgt: %d\n", f.iImgHgt, k, t[k].iImgHgt);
        return MCNN_CONCAT_BAD;
      }
      if (iAxis == 512 && t[k].iImgWth != f.iImgWth) {
        MCNN_LOG("pstInpTensor->pstTensData[0].iImgWth: %d, pstInpTensor->pstTensData[%d].iImgWth: %d\n", f.iImgWth, k,
                 t[k].iImgWth);
        return MCNN_CONCAT_BAD;
      }
    }
    if (iAxis != 512 && iAxis != 513) {
      MCNN_LOG("iAxis: %d \n", iAxis);
      return MCNN_CONCAT_BAD;
    }
  } else if (dims == 3) {
    for (i32 k = 0; k < n; ++k) {
      const McnnImage& x = t[k];
      if (iAxis == 770 && (x.iImgChnl != f.iImgChnl || x.iImgHgt != f.iImgHgt)) return MCNN_CONCAT_BAD;
      if (iAxis == 769 && (x.iImgWth != f.iImgWth || x.iImgChnl != f.iImgChnl)) {
        MCNN_LOG("pstInpTensor->pstTensData[0].iImgWth: %d, pstInpTensor->pstTensData[%d].iImgWth: %d, "
                 "pstInpTensor->pstTensData[0].iImgChnl: %d, pstInpTensor->pstTensData[%d].iImgChnl: %d\n",
                 f.iImgWth, k, x.iImgWth, f.iImgChnl, k, x.iImgChnl);
        return MCNN_CONCAT_BAD;
      }
      if (iAxis == 768 && (x.iImgWth != f.iImgWth || x.iImgHgt != f.iImgHgt)) {
        MCNN_LOG("pstInpTensor->pstTensData[0].iImgWth: %d, pstInpTensor->pstTensData[%d].iImgWth: %d, "
                 "pstInpTensor->pstTensData[0].iImgHgt: %d, pstInpTensor->pstTensData[%d].iImgHgt: %d\n",
                 f.iImgWth, k, x.iImgWth, f.iImgHgt, k, x.iImgHgt);
        return MCNN_CONCAT_BAD;
      }
    }
    if (iAxis != 768 && iAxis != 769 && iAxis != 770) {
      MCNN_LOG("iAxis: %d\n", iAxis);
      return MCNN_CONCAT_BAD;
    }
  } else if (dims != 1) {
    MCNN_LOG("concat not supported\n");
    return MCNN_CONCAT_BAD;
  }
  if (!ConcatFits(inputs, dims, iAxis, output)) {
    MCNN_LOG("Concat Output Size Err!\n");
    return MCNN_CONCAT_BAD;
  }
  float* d = output->pfImgData;
  if (dims == 1) {
    for (i32 k = 0; k < n; ++k) {
      Copy(d, t[k].pfImgData, t[k].iImgWth);
      d += t[k].iImgWth;
    }
  } else if (dims == 2 && iAxis == 513) {
    for (i32 y = 0; y < f.iImgHgt; ++y) {
      float* row = output->pfImgData + static_cast<size_t>(y) * output->iImgWth;
      for (i32 k = 0; k < n; ++k) {
        Copy(row, t[k].pfImgData + static_cast<size_t>(y) * t[k].iImgWth, t[k].iImgWth);
        row += t[k].iImgWth;
      }
    }
  } else if (dims == 2) {
    for (i32 k = 0; k < n; ++k) {
      const size_t m = static_cast<size_t>(t[k].iImgHgt) * t[k].iImgWth;
      Copy(d, t[k].pfImgData, m);
      d += m;
    }
  } else if (iAxis == 768) {
    for (i32 k = 0; k < n; ++k) {
      const size_t m = static_cast<size_t>(t[k].iImgChnl) * t[k].iImgPitch;
      CopyShared(d, t[k].pfImgData, m);
      d += m;
    }
  } else {
    for (i32 c = 0; c < f.iImgChnl; ++c) {
      float* p = output->pfImgData + static_cast<size_t>(c) * output->iImgPitch;
      if (iAxis == 769) {
        for (i32 k = 0; k < n; ++k) {
          const size_t m = static_cast<size_t>(t[k].iImgHgt) * t[k].iImgWth;
          Copy(p, t[k].pfImgData + static_cast<size_t>(c) * t[k].iImgPitch, m);
          p += m;
        }
      } else {
        for (i32 y = 0; y < f.iImgHgt; ++y)
          for (i32 k = 0; k < n; ++k) {
            Copy(p, t[k].pfImgData + static_cast<size_t>(c) * t[k].iImgPitch + static_cast<size_t>(y) * t[k].iImgWth,
                 t[k].iImgWth);
            p += t[k].iImgWth;
          }
      }
    }
  }
  return MCNN_OK;
}

u32 mcSliceInter(const McnnImage* input, u32 iDims, i32 iAxis, McnnTensor* outputs) {
  if (!input || !outputs) {
    MCNN_LOG("pstInImage: %p, pstOutTensor: %p\n", static_cast<const void*>(input), static_cast<void*>(outputs));
    return MCNN_SLICE_NULL;
  }
  const i32 n = outputs->iTensLen;
  if (n < 1) return MCNN_OK;
  McnnImage* o = outputs->pstTensData;
  const i32 C = input->iImgChnl, H = input->iImgHgt, W = input->iImgWth, P = input->iImgPitch;
  // Every output keeps the input's other sizes, and their extents along the
  // axis fit in the input's.
  i64 sum = 0;
  bool fits = true;
  for (i32 k = 0; k < n; ++k) {
    const McnnImage& x = o[k];
    if (iDims == 1 && iAxis == 256) {
      sum += x.iImgWth;
    } else if (iDims == 2 && iAxis == 513) {
      sum += x.iImgWth;
      fits &= x.iImgHgt == H;
    } else if (iDims == 2 && iAxis == 512) {
      sum += x.iImgHgt;
      fits &= x.iImgWth == W;
    } else if (iDims == 3 && iAxis == 770) {
      sum += x.iImgWth;
      fits &= x.iImgChnl == C && x.iImgHgt == H && x.iImgPitch == McnnPitchOf(H, x.iImgWth);
    } else if (iDims == 3 && iAxis == 769) {
      sum += x.iImgHgt;
      fits &= x.iImgChnl == C && x.iImgWth == W && x.iImgPitch == McnnPitchOf(x.iImgHgt, W);
    } else if (iDims == 3 && iAxis == 768) {
      sum += x.iImgChnl;
      fits &= x.iImgPitch == P;
    }
    fits &= x.iImgWth >= 0 && x.iImgHgt >= 0 && x.iImgChnl >= 0;
  }
  if (iDims == 2 && iAxis != 512 && iAxis != 513) {
    MCNN_LOG("Dims: %d,  Axis: %d\n", 2, iAxis);
    return MCNN_SLICE_BAD;
  }
  if (iDims == 3 && iAxis != 768 && iAxis != 769 && iAxis != 770) {
    MCNN_LOG("Dims: %d,  Axis: %d\n", 3, iAxis);
    return MCNN_SLICE_BAD;
  }
  if (iDims != 1 && iDims != 2 && iDims != 3) {
    MCNN_LOG("slice not supported\n");
    return MCNN_SLICE_BAD;
  }
  if (iDims == 1 && iAxis != 256) {
    MCNN_LOG("slice not supported\n");
    return MCNN_SLICE_BAD;
  }
  const i64 extent = (iAxis == 768) ? C : (iAxis == 769 || iAxis == 512) ? H : W;
  if (!fits || sum > extent) {
    MCNN_LOG("Slice Output Size Err!\n");
    return MCNN_SLICE_BAD;
  }
  i32 off = 0;
  for (i32 k = 0; k < n; ++k) {
    McnnImage& x = o[k];
    if (iDims == 1) {
      Copy(x.pfImgData, input->pfImgData + off, x.iImgWth);
      off += x.iImgWth;
    } else if (iDims == 2 && iAxis == 513) {
      for (i32 y = 0; y < H; ++y)
        Copy(x.pfImgData + static_cast<size_t>(y) * x.iImgWth, input->pfImgData + static_cast<size_t>(y) * W + off,
             x.iImgWth);
      off += x.iImgWth;
    } else if (iDims == 2) {
      Copy(x.pfImgData, input->pfImgData + static_cast<size_t>(off) * W, static_cast<size_t>(x.iImgHgt) * W);
      off += x.iImgHgt;
    } else if (iAxis == 770) {
      const i32 op = McnnPitchOf(H, x.iImgWth);
      for (i32 c = 0; c < C; ++c)
        for (i32 y = 0; y < H; ++y)
          Copy(x.pfImgData + static_cast<size_t>(c) * op + static_cast<size_t>(y) * x.iImgWth,
               input->pfImgData + static_cast<size_t>(c) * P + static_cast<size_t>(y) * W + off, x.iImgWth);
      off += x.iImgWth;
    } else if (iAxis == 769) {
      const i32 op = McnnPitchOf(x.iImgHgt, W);
      for (i32 c = 0; c < C; ++c)
        Copy(x.pfImgData + static_cast<size_t>(c) * op,
             input->pfImgData + static_cast<size_t>(c) * P + static_cast<size_t>(off) * W,
             static_cast<size_t>(x.iImgHgt) * W);
      off += x.iImgHgt;
    } else {
      Copy(x.pfImgData, input->pfImgData + static_cast<size_t>(off) * P, static_cast<size_t>(x.iImgChnl) * P);
      off += x.iImgChnl;
    }
  }
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoConcat(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnConcatParam* p = static_cast<McnnConcatParam*>(c->record);
  const i32 n = r->Int();
  MCNN_TRY(AddInputs(c, n, 1));
  MCNN_TRY(AddOutput(c));
  p->iAxis = r->Int();
  return MCNN_OK;
}

u32 ProtoSlice(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnSliceParam* p = static_cast<McnnSliceParam*>(c->record);
  MCNN_TRY(AddInput(c));
  const i32 n = r->Int();
  if (n < 1 || n > c->outLeft) return MCNN_ERR_MODEL;
  for (i32 k = 0; k < n; ++k) MCNN_TRY(AddOutput(c));
  p->iAxis = r->Int();
  p->iDims = In(u).iImgDim;
  return MCNN_OK;
}

u32 BindConcat(McnnNet*, McnnLayerUnit* u, i32, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnConcatParam* p = static_cast<McnnConcatParam*>(rec);
  p->stOutImg = Out(u);
  p->stInpTensor = u->stInpTensor;
  return MCNN_OK;
}

u32 BindSlice(McnnNet*, McnnLayerUnit* u, i32 threads, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnSliceParam* p = static_cast<McnnSliceParam*>(rec);
  p->stOutTensor = u->stOutTensor;
  p->stInpImg = In(u);
  p->iThreadNum = threads;
  return MCNN_OK;
}

u32 PlanConcat(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Conc Do Not Support Feature-Map InPlace Err!\n", l);
}

u32 PlanSlice(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Slice Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsConcat = {
    sizeof(McnnConcatParam), "Concat Layer Init Err: %x \n", "Concat Param Set Err: %d \n", ProtoConcat, nullptr,
    nullptr, "mcPreExeConcSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindConcat, "mcSetConcOutImg Err: %x \n",
    PlanConcat};
const McnnLayerOps kMcnnLayerOpsSlice = {
    sizeof(McnnSliceParam), "Slice Layer Init Err: %x \n", "Slice Param Set Err: %d \n", ProtoSlice, nullptr, nullptr,
    "mcPreExeSliceSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindSlice, "mcSetSliceOutImg Err: %x \n", PlanSlice};
