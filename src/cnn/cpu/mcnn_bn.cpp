// Batch normalisation in affine form: out = A + B x in.
#include <algorithm>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_bn.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Shared gate of both entry points. Pointers are tested before any size is read, and A and B must
// hold one value per channel for a 3-D image or one per element for a 1-D one. Pitches are not
// compared, so the kernels step through input and output with separate pitches.
u32 Check(const McnnImage* in, const McnnVector* A, const McnnVector* B, const McnnImage* out) {
  if (!in || !A || !B || !out || !in->pfImgData || !A->pfVectData || !B->pfVectData || !out->pfImgData)
    return MCNN_BN_NULL;
  if (in->iImgChnl != out->iImgChnl || in->iImgHgt != out->iImgHgt || in->iImgWth != out->iImgWth)
    return MCNN_BN_SHAPE;
  const i32 n = in->iImgDim == 3 ? in->iImgChnl : in->iImgWth;
  if (A->iVectLenth != n || B->iVectLenth != n) return MCNN_BN_SHAPE;
  return MCNN_OK;
}

// n values of one plane: a + b x v.
void Plane_C(const float* s, float* d, i32 n, float a, float b) {
  // Each value is read before its own slot is written, so s and d may be the same buffer, as they
  // are when the layer runs in place.
  for (i32 i = 0; i < n; ++i) d[i] = a + b * s[i];
}
void Plane_NEON(const float* s, float* d, i32 n, float a, float b) {
  const simde_float32x4_t av = simde_vdupq_n_f32(a);
  i32 i = 0;
  // Four values are loaded before four are stored, which keeps in-place use valid here too; the
  // loop after it finishes the up to three values left over.
  for (; i + 4 <= n; i += 4) simde_vst1q_f32(d + i, McnnMlaN(av, simde_vld1q_f32(s + i), b));
  for (; i < n; ++i) d[i] = a + b * s[i];
}

// Element i of a 1-D record: A[i] + B[i] x v[i].
void Vec_C(const float* s, float* d, i32 n, const float* a, const float* b) {
  for (i32 i = 0; i < n; ++i) d[i] = a[i] + b[i] * s[i];
}
void Vec_NEON(const float* s, float* d, i32 n, const float* a, const float* b) {
  i32 i = 0;
  for (; i + 4 <= n; i += 4)
    simde_vst1q_f32(d + i, McnnMla(simde_vld1q_f32(a + i), simde_vld1q_f32(b + i), simde_vld1q_f32(s + i)));
  for (; i < n; ++i) d[i] = a[i] + b[i] * s[i];
}

}  // namespace

// Logs a refused call, then picks the vector or scalar kernel once for the whole image.
u32 mcBatchNormInter(const McnnImage* input, const McnnVector* A, const McnnVector* B, McnnImage* output) {
  const u32 st = Check(input, A, B, output);
  if (st != MCNN_OK) {
    MCNN_LOG("%x \n", st);
    return st;
  }
  const bool neon = VlSimd_Path(VL_K_CNN_BN) == VL_PATH_NEON;
  if (input->iImgDim == 3) {
    // Whole plane pitches (the gap included), as far as both images reach.
    const i32 n = std::min(input->iImgPitch, output->iImgPitch) & ~3;
    const auto plane = neon ? Plane_NEON : Plane_C;
    // Channels can run in any order on any thread: each has its own A and B values, and n never
    // exceeds the output pitch, so no two channels write the same floats.
    McnnParallelFor(input->iImgChnl, [&](i32 c) {
      plane(input->pfImgData + static_cast<size_t>(c) * input->iImgPitch,
            output->pfImgData + static_cast<size_t>(c) * output->iImgPitch, n, A->pfVectData[c], B->pfVectData[c]);
    });
  } else {
    (neon ? Vec_NEON : Vec_C)(input->pfImgData, output->pfImgData, input->iImgWth, A->pfVectData, B->pfVectData);
  }
  return MCNN_OK;
}

// Scalar, single-threaded twin that returns the same codes without logging. It covers only the H x
// W values of a plane: for 5 x 5 at pitch 28 it writes 25 floats and leaves the 3 gap floats
// alone, where the other entry point processes all 28.
u32 mcBatchNormInter_st(const McnnImage* input, const McnnVector* A, const McnnVector* B, McnnImage* output) {
  const u32 st = Check(input, A, B, output);
  if (st != MCNN_OK) return st;
  const i32 hw = input->iImgHgt * input->iImgWth;
  if (input->iImgDim == 3) {
    for (i32 c = 0; c < input->iImgChnl; ++c)
      Plane_C(input->pfImgData + static_cast<size_t>(c) * input->iImgPitch,
              output->pfImgData + static_cast<size_t>(c) * output->iImgPitch, hw, A->pfVectData[c], B->pfVectData[c]);
  } else {
    // A 1-D record: the A and B lengths are the width, so only its W values
    // have a pair (a height above 1 would read past the vectors).
    Vec_C(input->pfImgData, output->pfImgData, input->iImgWth, A->pfVectData, B->pfVectData);
  }
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoBN(McnnProtoCtx* c) {
  McnnLayerUnit* u = c->unit;
  const i32 fw = c->net->iFramework;
  McnnBnParam* p = static_cast<McnnBnParam*>(c->record);
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  p->iFramework = fw;
  // Both image records must have been added by now, since this check reads them; normalisation
  // works channel by channel and cannot change their number.
  if (In(u).iImgChnl != Out(u).iImgChnl) {
    MCNN_LOG("iInpImgC: %d  iOutImgC: %d \n", In(u).iImgChnl, Out(u).iImgChnl);
    return MCNN_ERR_MODEL;
  }
  u->iOutPlace = IdsDiffer(u);
  return MCNN_OK;
}

// Two float arrays of four-byte values, one B and one A per channel (or per element of a vector):
// 64 channels need 512 bytes. This must match what WeightsBN takes.
u64 ParamBytesBN(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  return 8u * static_cast<u64>(ChOrW(In(u)));
}

// Reads multipliers first, then added terms; swapping the two blocks would pass every length check
// and still give wrong results. For 64 channels it consumes 4 + 256 + 4 + 256 = 520 blob bytes,
// the counts included. A vector's length is set only after its values were taken.
u32 WeightsBN(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnBnParam* p = static_cast<McnnBnParam*>(rec);
  const i32 n = ChOrW(In(u));
  i32 k = 0;
  if (!Count(w, &k) || k != n) {
    MCNN_LOG("iABLen: %d, iBParamSize: %d \n", n, k);
    return bad;
  }
  if (!pw->Take(w, n, &p->stBParam.pfVectData)) return bad;
  p->stBParam.iVectLenth = n;
  if (!Count(w, &k) || k != n) {
    MCNN_LOG("iABLen: %d, iAParamSize: %d \n", n, k);
    return bad;
  }
  if (!pw->Take(w, n, &p->stAParam.pfVectData)) return bad;
  p->stAParam.iVectLenth = n;
  return MCNN_OK;
}

u32 BindBN(McnnNet*, McnnLayerUnit* u, i32 threads, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnBnParam* p = static_cast<McnnBnParam*>(rec);
  p->stInpImg = In(u);
  // The output's dimension kind stored in the record outlives the refresh: it is saved before the
  // whole image record is overwritten and put back afterwards.
  const i32 dim = p->stOutImg.iImgDim;
  p->stOutImg = Out(u);
  p->stOutImg.iImgDim = dim;
  p->iThreadNum = threads;
  return MCNN_OK;
}

// Sizes are compared first, so a mismatch is reported as a model error before any placement is
// decided.
u32 PlanBN(const McnnNet* net, McnnLayerUnit* u, McnnPlanList* l) {
  if (!Equal(u, "BN Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  return Flexible(net, u, "BN Do Not Support Feature-Map OutPlace Err!\n", "BN framework not support yet Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsBN = {
    sizeof(McnnBnParam), "BN Layer Init Err: %x \n", "BN Param Set Err: %x \n", ProtoBN, ParamBytesBN, WeightsBN,
    "mcPreExeBNSet Err: %x \n", MCNN_PLACE_IN_OR_EITHER_187, "layer should be inplace \n", BindBN,
    "mcSetBNOutImg Err: %x \n", PlanBN};
