// Fully connected layer.
#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_fc.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Dot product of `runs` runs of n values (run r of the input at r x pitch,
// of the weights at r x n): eight partial sums over the first n & ~7 values
// of each run, the rest of each run into the scalar sum s; the partial sums
// join s at the end as ((p0+p4) + (p1+p5)) + ((p2+p6) + (p3+p7)).
float Dot_C(const float* x, i32 pitch, const float* w, i32 n, i32 runs, float s) {
  float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const i32 n8 = n & ~7;
  for (i32 r = 0; r < runs; ++r) {
    const float* xr = x + static_cast<size_t>(r) * pitch;
    const float* wr = w + static_cast<size_t>(r) * n;
    // Value k goes to partial sum k & 7, which is the lane it has in Dot_NEON: p[0] to p[3] match
    // a0 and p[4] to p[7] match a1. The partial sums carry on from one run to the next.
    for (i32 k = 0; k < n8; ++k) p[k & 7] = p[k & 7] + xr[k] * wr[k];
    for (i32 k = n8; k < n; ++k) s = s + xr[k] * wr[k];
  }
  const float q0 = p[0] + p[4], q1 = p[1] + p[5], q2 = p[2] + p[6], q3 = p[3] + p[7];
  return s + ((q0 + q1) + (q2 + q3));
}

// Follows the grouping of Dot_C with two four-lane accumulators. The tail of each run goes into s
// in the same order, so a change to the summation in one function has to be made in the other.
float Dot_NEON(const float* x, i32 pitch, const float* w, i32 n, i32 runs, float s) {
  simde_float32x4_t a0 = simde_vdupq_n_f32(0), a1 = a0;
  const i32 n8 = n & ~7;
  for (i32 r = 0; r < runs; ++r) {
    const float* xr = x + static_cast<size_t>(r) * pitch;
    const float* wr = w + static_cast<size_t>(r) * n;
    for (i32 k = 0; k < n8; k += 8) {
      a0 = McnnMla(a0, simde_vld1q_f32(xr + k), simde_vld1q_f32(wr + k));
      a1 = McnnMla(a1, simde_vld1q_f32(xr + k + 4), simde_vld1q_f32(wr + k + 4));
    }
    for (i32 k = n8; k < n; ++k) s = s + xr[k] * wr[k];
  }
  const simde_float32x4_t q = simde_vaddq_f32(a0, a1);
  return s + ((simde_vgetq_lane_f32(q, 0) + simde_vgetq_lane_f32(q, 1)) +
              (simde_vgetq_lane_f32(q, 2) + simde_vgetq_lane_f32(q, 3)));
}

// Adds strictly in index order, starting from the bias in s. Float addition is not associative, so
// the last bits can differ from those of Dot_C and Dot_NEON.
float DotSequential(const float* x, i32 pitch, const float* w, i32 n, i32 runs, float s) {
  for (i32 r = 0; r < runs; ++r)
    for (i32 k = 0; k < n; ++k) s = s + x[static_cast<size_t>(r) * pitch + k] * w[static_cast<size_t>(r) * n + k];
  return s;
}

u32 Check(const McnnImage* in, const McnnMatrix* W, const McnnVector* bias, const McnnImage* out, bool logs) {
  const i32 L = out->iImgWth;
  if (in->iImgDim == 1) {
    const i32 n = in->iImgWth;
    // A flat input needs exact matches: one weight row and one bias value per output, and one
    // weight column per input value.
    if (L != bias->iVectLenth || L != W->iMatHgt || n != W->iMatWth) {
      if (logs)
        MCNN_LOG("iOutVLen: %d, Bias_VectLenth: %d, iOutVLen: %d, Weight_MatHgt: %d, iInpVLen: %d, Weight_MatWth: %d\n",
                 L, bias->iVectLenth, L, W->iMatHgt, n, W->iMatWth);
      return MCNN_FC_SHAPE;
    }
    return MCNN_OK;
  }
  if (in->iImgDim == 2 || in->iImgDim == 3) {
    if (L != bias->iVectLenth) {
      if (logs) MCNN_LOG("iOutVecLen: %d, Bias_VectLenth: %d\n", L, bias->iVectLenth);
      return MCNN_FC_SHAPE;
    }
    // Rows of C x H x W weights, one per output (direct calls are held to it).
    if (W->iMatHgt < L || static_cast<i64>(W->iMatWth) != static_cast<i64>(in->iImgChnl) * in->iImgHgt * in->iImgWth)
      return MCNN_FC_SHAPE;
    return MCNN_OK;
  }
  if (logs) MCNN_LOG("fc not supoorted \n");
  return MCNN_FC_SHAPE;
}

u32 Run(const McnnImage* in, const McnnMatrix* W, const McnnVector* bias, u32 biasTerm, McnnImage* out, bool first) {
  if (!in || !W || !bias || !out) return MCNN_FC_SHAPE;
  const u32 st = Check(in, W, bias, out, first);
  if (st != MCNN_OK) return st;
  const i32 L = out->iImgWth;
  const bool oneD = in->iImgDim == 1;
  // A flat input is one run; an image is one run per channel. Input planes lie iImgPitch floats
  // apart while the weights are packed. With 2 x 3 x 5 and a pitch of 16, n is 15 and channel 1
  // starts at 16 in the input but at 15 in the weight row; each run gives 8 values to the partial
  // sums and 7 to the tail.
  const i32 n = oneD ? in->iImgWth : in->iImgHgt * in->iImgWth;
  const i32 runs = oneD ? 1 : in->iImgChnl;
  const i32 pitch = oneD ? 0 : in->iImgPitch;
  const i32 wth = W->iMatWth;
  auto dot = first ? VlSimd_Pick(VL_K_CNN_FC, Dot_C, Dot_NEON) : DotSequential;
  // With n = 1 the eight partial sums would stay empty and every value would be tail anyway.
  if (first && n == 1) dot = DotSequential;  // one value per channel: a plain sum
  const float* x = in->pfImgData;
  const float* wd = W->pfMatData;
  const float* bd = bias->pfVectData;
  float* od = out->pfImgData;
  if (first) {
    // Each output reads shared data and writes only its own od[o], so the result does not depend
    // on how the outputs are split among threads.
    McnnParallelFor(L, [&](i32 o) {
      od[o] = dot(x, pitch, wd + static_cast<size_t>(o) * wth, n, runs, biasTerm == 1 ? bd[o] : 0.0f);
    });
  } else {
    for (i32 o = 0; o < L; ++o)
      od[o] = dot(x, pitch, wd + static_cast<size_t>(o) * wth, n, runs, biasTerm == 1 ? bd[o] : 0.0f);
  }
  return MCNN_OK;
}

}  // namespace

u32 mcInnerProductInter(const McnnImage* input, const McnnMatrix* weights, const McnnVector* bias, u32 iBiasTerm,
                        McnnImage* output) {
  return Run(input, weights, bias, iBiasTerm, output, true);
}

// Runs on the calling thread with DotSequential and logs no shape errors, though it makes the same
// checks and returns the same codes as the parallel entry.
u32 mcInnerProductInter_st(const McnnImage* input, const McnnMatrix* weights, const McnnVector* bias, u32 iBiasTerm,
                           McnnImage* output) {
  return Run(input, weights, bias, iBiasTerm, output, false);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// The reader is sequential, so the bias flag, the input and the output must be read in this order.
u32 ProtoFC(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnFcParam* p = static_cast<McnnFcParam*>(c->record);
  p->iBiasTerm = r->Int();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  // Index -1 is the entry AddInput has just filled, the cursor having moved past it; the output
  // below works the same way.
  c->nextIn[-1].iImgPitch = McnnPitchOf(In(u).iImgHgt, In(u).iImgWth);
  c->nextOut[-1].iImgPitch = McnnPitchOf(Out(u).iImgHgt, Out(u).iImgWth);
  return MCNN_OK;
}

u64 ParamBytesFC(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnFcParam* p = static_cast<const McnnFcParam*>(rec);
  // Four bytes per float, computed in 64 bits. For 30 input values and 10 outputs that is 1200
  // bytes of weights plus 40 of bias, or 1232 in total without a bias. WeightsFC takes its arrays
  // from this room, so the two must agree.
  return 4u * static_cast<u64>(Chw(In(u))) * static_cast<u64>(Chw(Out(u))) +
         (p->iBiasTerm == 1 ? 4u * static_cast<u64>(Chw(Out(u))) : 32u);
}

u32 WeightsFC(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnFcParam* p = static_cast<McnnFcParam*>(rec);
  u32 st;
  const i64 outN = Chw(Out(u)), inN = Chw(In(u));
  // False with st at MCNN_OK is not an error: the weight fields are left as they are and reading
  // goes on with the bias.
  if (FloatFlag(w, false, &st)) {
    i32 k = 0;
    // The stored count must equal outputs times inputs exactly; outN and inN are 64-bit, so the
    // product does not wrap at 32 bits.
    if (!Count(w, &k) || k != outN * inN) {
      MCNN_LOG("iInpChnl: %d, iOutChnl: %d, iOutHgt: %d, iOutWth: %d, iInpHgt: %d, iInpWth: %d, iKnlSize: %d \n",
               In(u).iImgChnl, Out(u).iImgChnl, Out(u).iImgHgt, Out(u).iImgWth, In(u).iImgHgt, In(u).iImgWth, k);
      return bad;
    }
    if (!pw->Take(w, k, &p->stWeight.pfMatData)) return bad;
    // One row per output, the layout Run relies on when it steps iMatWth floats from one output to
    // the next.
    p->stWeight.iMatHgt = static_cast<i32>(outN);
    p->stWeight.iMatWth = static_cast<i32>(inN);
  } else if (st != MCNN_OK) {
    return st;
  }
  if (p->iBiasTerm == 1) {
    i32 b = 0;
    if (!Count(w, &b) || b != outN) {
      MCNN_LOG("iOutChnl: %d, iBiasSize: %d \n", Out(u).iImgChnl, b);
      return bad;
    }
    if (!pw->Take(w, b, &p->stBias.pfVectData)) return bad;
    p->stBias.iVectLenth = b;
  }
  return MCNN_OK;
}

u32 BindFC(McnnNet*, McnnLayerUnit* u, i32 threads, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnFcParam* p = static_cast<McnnFcParam*>(rec);
  // The image records are copied with their data pointers, so the forward's Setup has to assign
  // the buffers before it calls this. The copy's dimension is set to 1 whatever the unit's record
  // says.
  p->stOutImg = Out(u);
  p->stOutImg.iImgDim = 1;
  p->stInpImg = In(u);
  p->iThreadNum = threads;
  return MCNN_OK;
}

u32 PlanFC(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  // Each output reads the whole input, so writing the first result over the input would spoil the
  // ones after it.
  if (u->iOutPlace == 0) {
    MCNN_LOG("FC Do Not Support Feature-Map InPlace Err!\n");
    return MCNN_ERR_MODEL;
  }
  if (Out(u).iImgDim != 1) {
    MCNN_LOG("FC Out-Img Dim ERR: C:%d H:%d W:%d", Out(u).iImgChnl, Out(u).iImgHgt, Out(u).iImgWth);
    return MCNN_ERR_MODEL;
  }
  return OwnNodes(l, u);
}

}  // namespace

// The entries are positional and must keep the field order of McnnLayerOps. MCNN_PLACE_OUT makes
// the forward's Setup refuse an in-place layer, the rule PlanFC already applies when planning.
const McnnLayerOps kMcnnLayerOpsFC = {
    sizeof(McnnFcParam), "FC Layer Init Err: %x \n", "FC Param Set Err: %d \n", ProtoFC, ParamBytesFC, WeightsFC,
    "mcPreExeFCSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindFC, "mcSetFCOutImg Err: %x \n", PlanFC};
