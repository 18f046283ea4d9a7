// ReLU, PReLU and ReLU6.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_relu.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Scalar form of the activation. Type 0 cuts negatives to zero, types 1 and 2 multiply values that
// are not above zero by s, and any other type clamps to 0..6. With s = 0.25, x = -4 gives 0 for
// type 0 and -1 for types 1 and 2; x = 9 gives 6 in the clamped case.
inline float F(float x, i32 type, float s) {
  if (type == 0) return McnnMaxF(x, 0.0f);
  if (type == 1 || type == 2) return x > 0.0f ? x : s * x;
  return McnnMinF(McnnMaxF(x, 0.0f), 6.0f);
}

// Four-lane counterpart of F. The type tests must stay the same in both, because one run can send
// its first values through here and its tail through F.
inline simde_float32x4_t FV(simde_float32x4_t x, i32 type, simde_float32x4_t s) {
  const simde_float32x4_t z = simde_vdupq_n_f32(0.0f);
  if (type == 0) return McnnMaxV(x, z);
  // The compare sets all bits of a lane where x > 0, and the select then takes x in those lanes
  // and s * x in the others, so no branch per value is needed.
  if (type == 1 || type == 2) return simde_vbslq_f32(simde_vcgtq_f32(x, z), x, simde_vmulq_f32(s, x));
  return McnnMinV(McnnMaxV(x, z), simde_vdupq_n_f32(6.0f));
}

template <bool neon>
void Run(const float* s, float* d, i32 n, i32 type, float slope) {
  // The index is shared by both loops: the vector loop stops when fewer than four values are left
  // and the scalar loop goes on from there. With n = 10 the vector loop does 0..7 and the scalar
  // loop 8 and 9. Without neon, i stays 0 and the scalar loop does everything. Each step loads
  // before it stores at the same index, so s and d may be the same buffer.
  i32 i = 0;
  if (neon) {
    const simde_float32x4_t sv = simde_vdupq_n_f32(slope);
    for (; i + 4 <= n; i += 4) simde_vst1q_f32(d + i, FV(simde_vld1q_f32(s + i), type, sv));
  }
  for (; i < n; ++i) d[i] = F(s[i], type, slope);
}

// Turns the run-time path choice into the template argument of Run, so the loops themselves never
// test it.
void RunPick(const float* s, float* d, i32 n, i32 type, float slope) {
  if (VlSimd_Path(VL_K_CNN_RELU) == VL_PATH_NEON)
    Run<true>(s, d, n, type, slope);
  else
    Run<false>(s, d, n, type, slope);
}

// The records are tested before their fields are read. A slope buffer is required for every type,
// even those that never use a slope. The caller decides through logs whether a refusal is printed.
u32 CheckImg(const McnnImage* in, const McnnReluParam* p, const McnnImage* out, bool logs) {
  if (!in || !p || !out) return MCNN_RELU_NULL_RECORD;
  if (!in->pfImgData || !out->pfImgData || !p->stSlopeData.pfVectData) {
    if (logs)
      MCNN_LOG("pfInpImgData: %p, pfOutImgData: %p, pfSlopeBuf: %p \n", static_cast<void*>(in->pfImgData),
               static_cast<void*>(out->pfImgData), static_cast<void*>(p->stSlopeData.pfVectData));
    return MCNN_RELU_NULL_DATA;
  }
  const i32 ns = p->stSlopeData.iVectLenth;
  // Either one slope shared by all channels or exactly one per channel: an image of 64 channels
  // takes 1 or 64 slopes. The slope index in the callers relies on this.
  if (ns != 1 && ns != in->iImgChnl) {
    if (logs) MCNN_LOG("iSlopeNum: %d, iInpImgChnl: %d, iSlopeNum: %d \n", ns, in->iImgChnl, ns);
    return MCNN_RELU_SHAPE;
  }
  // Pitches are not compared, so the two images may differ in pitch; callers have to step each
  // image by its own.
  if (in->iImgWth != out->iImgWth || in->iImgHgt != out->iImgHgt || in->iImgChnl != out->iImgChnl) {
    if (logs)
      MCNN_LOG("iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d,  iInpImgChnl: %d, iOutImgChnl: %d\n",
               in->iImgWth, out->iImgWth, in->iImgHgt, out->iImgHgt, in->iImgChnl, out->iImgChnl);
    return MCNN_RELU_SHAPE;
  }
  return MCNN_OK;
}

// Same order of tests as CheckImg, but here null records can be logged too, and slopes are counted
// against the vector length rather than the channels.
u32 CheckVec(const McnnVector* in, const McnnReluParam* p, const McnnVector* out, bool logs) {
  if (!in || !p || !out) {
    if (logs)
      MCNN_LOG("pstInpVecData: %p, pstSlopeData: %p, pstOutVecData: %p\n", static_cast<const void*>(in),
               static_cast<const void*>(p), static_cast<const void*>(out));
    return MCNN_RELU_NULL_RECORD;
  }
  if (!in->pfVectData || !out->pfVectData || !p->stSlopeData.pfVectData) {
    if (logs)
      MCNN_LOG("pfInpVecData: %p, pfOutVecData: %p, pfSlopeBuf: %p\n", static_cast<void*>(in->pfVectData),
               static_cast<void*>(out->pfVectData), static_cast<void*>(p->stSlopeData.pfVectData));
    return MCNN_RELU_NULL_DATA;
  }
  const i32 n = in->iVectLenth, ns = p->stSlopeData.iVectLenth;
  if (ns != 1 && ns != n) {
    if (logs) MCNN_LOG("iSlopeNum: %d, iInpLen: %d \n", ns, n);
    return MCNN_RELU_SHAPE;
  }
  if (out->iVectLenth != n) {
    if (logs) MCNN_LOG("iInpLen: %d, iOutLen: %d \n", n, out->iVectLenth);
    return MCNN_RELU_SHAPE;
  }
  return MCNN_OK;
}

// Per-element slopes of a 1-D run (PReLU with more than one slope).
template <bool neon>
void RunSlopes(const float* s, float* d, i32 i0, i32 i1, const float* slopes) {
  // Indexes are absolute: s, d and slopes are all read at i, so callers pass the unshifted
  // pointers together with the range. The type is fixed to 1, since only the sloped form makes use
  // of a slope per element.
  i32 i = i0;
  if (neon)
    for (; i + 4 <= i1; i += 4)
      simde_vst1q_f32(d + i, FV(simde_vld1q_f32(s + i), 1, simde_vld1q_f32(slopes + i)));
  for (; i < i1; ++i) d[i] = F(s[i], 1, slopes[i]);
}

}  // namespace

// Source and destination are the same pointer, which Run allows. Nothing is checked here, so data
// must hold at least n values.
void mcReluPlaneInPlace(i32 n, float* data, i32 iReluType, f32 slope) { RunPick(data, data, n, iReluType, slope); }

namespace {
// Per thread, and only borrowed: the record belongs to whoever armed it and must outlive its use
// here.
thread_local McnnBandAct* t_armed = nullptr;
// Folding starts switched on. This switch and the counters below use relaxed atomics, which is
// enough because no other data is published through them.
std::atomic<int> g_fold{1};
std::atomic<u64> g_folded{0};
std::atomic<u64> g_foldedSums{0};
std::atomic<u64> g_foldedPads{0};
thread_local const McnnReadyBorder* t_ready = nullptr;

// Rows [r0, r1) of plane c of the band's final values `v` into the bordered
// copy, with their side borders, and the rows above / below the plane when
// the band holds its first / last row.
void PadRows(const McnnBandAct* a, i32 c, const float* v, i32 r0, i32 r1, i32 H) {
  // Wo is the width of a bordered row. With padLeft 1, W 4 and padRight 1 it is 6, so with padTop
  // 1 the values of row 0 begin at offset 7 of the plane.
  const i32 W = a->padWidth, Wo = a->padLeft + W + a->padRight;
  float* d = a->padded + static_cast<size_t>(c) * a->padPitch;
  const float pv = a->padValue;
  // Only the band that starts at row 0 writes the top border, and only the one that ends at H
  // writes the bottom, so bands with separate rows never write the same part of the copy.
  if (r0 == 0) std::fill(d, d + static_cast<size_t>(a->padTop) * Wo, pv);
  for (i32 r = r0; r < r1; ++r) {
    float* row = d + static_cast<size_t>(r + a->padTop) * Wo;
    std::fill(row, row + a->padLeft, pv);
    // Source rows lie W values apart with no gap, while target rows are Wo apart; this is why the
    // copy goes row by row.
    std::memcpy(row + a->padLeft, v + static_cast<size_t>(r) * W, static_cast<size_t>(W) * sizeof(float));
    std::fill(row + a->padLeft + W, row + Wo, pv);
  }
  if (r1 == H) {
    float* below = d + static_cast<size_t>(a->padTop + H) * Wo;
    std::fill(below, below + static_cast<size_t>(a->padBottom) * Wo, pv);
  }
}
}  // namespace

// Hides the armed record while McnnInBand() holds, so code running there sees none.
McnnBandAct* McnnBandAct_Armed() { return McnnInBand() ? nullptr : t_armed; }
// Stores the pointer for the calling thread only, replacing the one before it; null disarms.
void McnnBandAct_Arm(McnnBandAct* a) { t_armed = a; }
void McnnForward_FoldActivations(int on) { g_fold.store(on ? 1 : 0, std::memory_order_relaxed); }
bool McnnForward_FoldsActivations() { return g_fold.load(std::memory_order_relaxed) != 0; }
u64 McnnForward_Folded() { return g_folded.load(std::memory_order_relaxed); }
void McnnForward_CountFold() { g_folded.fetch_add(1, std::memory_order_relaxed); }
u64 McnnForward_FoldedSums() { return g_foldedSums.load(std::memory_order_relaxed); }
void McnnForward_CountFoldedSum() { g_foldedSums.fetch_add(1, std::memory_order_relaxed); }
u64 McnnForward_FoldedPads() { return g_foldedPads.load(std::memory_order_relaxed); }
void McnnForward_CountFoldedPad() { g_foldedPads.fetch_add(1, std::memory_order_relaxed); }

// A thread holds one offer at a time, so a new one replaces the last. The record is not copied and
// must stay alive until it is taken or withdrawn.
void McnnReadyBorder_Offer(const McnnReadyBorder* b) { t_ready = b; }
void McnnReadyBorder_Withdraw(const McnnReadyBorder* b) {
  // Clears only its own offer; if another record has been offered since, that one stays.
  if (t_ready == b) t_ready = nullptr;
}

float* McnnReadyBorder_Take(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pad, i32 pitch) {
  const McnnReadyBorder* b = t_ready;
  // The border is handed over only if source, sizes, pitches and padding all match what was
  // offered. The pad value is compared by its bytes, so 0.0 and -0.0 count as different and a NaN
  // matches the same NaN. On a mismatch the offer stays in place.
  if (!b || !pad || b->src != src || b->channels != channels || b->H != H || b->W != W || b->srcPitch != srcPitch ||
      b->pitch != pitch || b->pad.iPadTop != pad->iPadTop || b->pad.iPadBottom != pad->iPadBottom ||
      b->pad.iPadLeft != pad->iPadLeft || b->pad.iPadRight != pad->iPadRight || b->pad.enPadType != pad->enPadType ||
      std::memcmp(&b->pad.fPadVal, &pad->fPadVal, sizeof(f32)) != 0)
    return nullptr;
  // An offer can be taken once: a second call returns null until a new one is made.
  t_ready = nullptr;
  return b->border;
}

// Finishes values first..end of plane c in a fixed order: activation, then the optional sum, then
// the bordered copy, which therefore receives final values. first and end count from the start of
// the plane, while at is where that plane begins in addend and sum.
void McnnBandAct_Band(const McnnBandAct* a, i32 c, float* plane, size_t at, size_t first, size_t end) {
  if (end <= first) return;
  if (a->activates) McnnBandAct_Run(a, c, plane + first, static_cast<i32>(end - first));
  // The activation runs up to end, but the sum and the border stop at planeValues. With
  // planeValues 12, padWidth 4, first 4 and end 16, the activation covers 4..15, while stop is 12
  // and rows 1 and 2 are padded, the bottom border included.
  const size_t stop = std::min(end, static_cast<size_t>(a->planeValues));
  if (!a->addend) {
    // The divisions turn value offsets into rows and drop any remainder, so a padded band must
    // begin and end on whole rows.
    if (a->padded && stop > first)
      PadRows(a, c, plane, static_cast<i32>(first / a->padWidth), static_cast<i32>(stop / a->padWidth),
              a->planeValues / a->padWidth);
    return;
  }
  const float* x = plane;
  const float* y = a->addend + at;
  float* s = a->sum + at;
  // Keeps the operand order of the addition. Ordinary numbers give the same sum either way; only
  // which NaN comes through can differ.
  if (a->outputFirst)
    for (size_t i = first; i < stop; ++i) s[i] = x[i] + y[i];
  else
    for (size_t i = first; i < stop; ++i) s[i] = y[i] + x[i];
  // With an addend the border is built from the sum, not from the activated plane.
  if (a->padded && stop > first)
    PadRows(a, c, s, static_cast<i32>(first / a->padWidth), static_cast<i32>(stop / a->padWidth),
            a->planeValues / a->padWidth);
}

u32 mcReluImgInter(const McnnImage* input, const McnnReluParam* param, i32 iReluType, McnnImage* output) {
  const u32 st = CheckImg(input, param, output, true);
  if (st != MCNN_OK) return st;
  const i32 ns = param->stSlopeData.iVectLenth;
  const float* slopes = param->stSlopeData.pfVectData;
  // Only equal start pointers count as in place; partly overlapping buffers are not detected.
  const bool inPlace = input->pfImgData == output->pfImgData;
  // The whole plane pitch as far as both images reach.
  const i32 n = input->iImgPitch < output->iImgPitch ? input->iImgPitch : output->iImgPitch;
  McnnParallelFor(input->iImgChnl, [&](i32 c) {
    // Picks min(c, ns - 1): with one slope each channel gets index 0, with one per channel it gets
    // its own.
    const float s = slopes[c < ns - 1 ? c : ns - 1];
    if (inPlace)
      mcReluPlaneInPlace(n, output->pfImgData + static_cast<size_t>(c) * output->iImgPitch, iReluType, s);
    else
      RunPick(input->pfImgData + static_cast<size_t>(c) * input->iImgPitch,
              output->pfImgData + static_cast<size_t>(c) * output->iImgPitch, n, iReluType, s);
  });
  return MCNN_OK;
}

u32 mcReluVecInter(const McnnVector* input, const McnnReluParam* param, i32 iReluType, McnnVector* output) {
  const u32 st = CheckVec(input, param, output, true);
  if (st != MCNN_OK) return st;
  // Clears the low two bits to get the part made of whole fours: n = 10 gives n4 = 8, two groups,
  // and a tail of two values.
  const i32 n = input->iVectLenth, n4 = n & ~3;
  // Types that ignore the slope take the plain route even when many slopes are given, because
  // RunSlopes always applies the sloped form.
  const bool perElement = param->stSlopeData.iVectLenth != 1 && (iReluType == 1 || iReluType == 2);
  const float* slopes = param->stSlopeData.pfVectData;
  const bool neon = VlSimd_Path(VL_K_CNN_RELU) == VL_PATH_NEON;
  const float* s = input->pfVectData;
  float* d = output->pfVectData;
  const i32 groups = n4 / 4;
  McnnParallelFor(groups, [&](i32 g) {
    if (perElement) {
      if (neon)
        RunSlopes<true>(s, d, 4 * g, 4 * g + 4, slopes);
      else
        RunSlopes<false>(s, d, 4 * g, 4 * g + 4, slopes);
    } else {
      RunPick(s + 4 * g, d + 4 * g, 4, iReluType, slopes[0]);
    }
  });
  // The last zero to three values are done in scalar code outside the parallel loop.
  if (perElement)
    RunSlopes<false>(s, d, n4, n, slopes);
  else
    Run<false>(s + n4, d + n4, n - n4, iReluType, slopes[0]);
  return MCNN_OK;
}

u32 mcReluImgInter_st(const McnnImage* input, const McnnReluParam* param, i32 iReluType, McnnImage* output) {
  const u32 st = CheckImg(input, param, output, false);
  if (st != MCNN_OK) return st;
  // Covers height times width only, so values between that and the pitch are left as they are,
  // unlike in mcReluImgInter.
  const i32 ns = param->stSlopeData.iVectLenth, n = input->iImgHgt * input->iImgWth;
  for (i32 c = 0; c < input->iImgChnl; ++c)
    Run<false>(input->pfImgData + static_cast<size_t>(c) * input->iImgPitch,
               output->pfImgData + static_cast<size_t>(c) * output->iImgPitch, n, iReluType,
               param->stSlopeData.pfVectData[c < ns - 1 ? c : ns - 1]);
  return MCNN_OK;
}

u32 mcReluVecInter_st(const McnnVector* input, const McnnReluParam* param, i32 iReluType, McnnVector* output) {
  const u32 st = CheckVec(input, param, output, false);
  if (st != MCNN_OK) return st;
  const i32 n = input->iVectLenth;
  // Same choice as in mcReluVecInter, but as one scalar run over the whole range without groups.
  if (param->stSlopeData.iVectLenth != 1 && (iReluType == 1 || iReluType == 2))
    RunSlopes<false>(input->pfVectData, output->pfVectData, 0, n, param->stSlopeData.pfVectData);
  else
    Run<false>(input->pfVectData, output->pfVectData, n, iReluType, param->stSlopeData.pfVectData[0]);
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoRelu(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  const i32 fw = c->net->iFramework;
  McnnReluParam* p = static_cast<McnnReluParam*>(c->record);
  // The type comes before the slope count in the model, and the reads must keep that order.
  p->iReluType = r->Int();
  p->stSlopeData.iVectLenth = r->Int();
  // A negative count has to stop here: ParamBytesRelu converts it to unsigned, where -1 would
  // become an enormous size.
  if (p->stSlopeData.iVectLenth < 0) return MCNN_ERR_MODEL;
  p->iFramework = fw;
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  // Compares the ids, so it has to follow both the input and the output being added.
  u->iOutPlace = IdsDiffer(u);
  return MCNN_OK;
}

u64 ParamBytesRelu(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  // Four bytes per slope, so 64 slopes need 256. The count must already have been set by
  // ProtoRelu.
  return 4u * static_cast<u64>(static_cast<const McnnReluParam*>(rec)->stSlopeData.iVectLenth);
}

u32 WeightsRelu(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnReluParam* p = static_cast<McnnReluParam*>(rec);
  const i32 n = p->stSlopeData.iVectLenth;
  // Wider than the check in CheckImg: a count equal to the input width is accepted as well, which
  // CheckVec's one slope per element calls for.
  if (n != 1 && n != In(u).iImgChnl && n != In(u).iImgWth) {
    MCNN_LOG("iSlopeLen: %d, iInpChnl: %d \n", n, In(u).iImgChnl);
    return bad;
  }
  if (!pw->Take(w, n, &p->stSlopeData.pfVectData)) return bad;
  return MCNN_OK;
}

u32 PlanRelu(const McnnNet* net, McnnLayerUnit* u, McnnPlanList* l) {
  // Sizes are settled first; only then does Flexible deal with the placement.
  if (!Equal(u, "Relu Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
  return Flexible(net, u, "Relu Do Not Support Feature-Map OutPlace Err!\n", "RELU framework not support yet Err!\n",
                  l);
}

}  // namespace

// Entries are matched by position, so their order must follow the fields of McnnLayerOps.
const McnnLayerOps kMcnnLayerOpsRelu = {
    sizeof(McnnReluParam), "Relu Layer Init Err: %x \n", "Relu Param Set Err: %x \n", ProtoRelu, ParamBytesRelu,
    WeightsRelu, "mcPreExeReluSet Err: %x \n", MCNN_PLACE_RELU, "layer should be inplace \n",
    BindImages<McnnReluParam, true>, "mcSetReluOutImg Err: %x \n", PlanRelu};
