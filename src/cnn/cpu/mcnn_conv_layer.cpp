// Convolution layer entry (parameter check, groups) and the full convolution.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_conv.h"
#include "cnn/cpu/mcnn_pond.h"

// Runs a convolution layer on the CPU and supplies the hooks that load, size and plan it. The two
// grouped entry points validate every size and buffer first, then hand the layer, or one slice per
// group, to an engine; nothing is computed when a check fails. The full convolution takes a
// separate path, with one dot product per input channel and a check of its own. On the loading
// side, the proto hook fills the parameter record that the sizing, weight and planning hooks later
// read, so it has to run before them. Failures travel back as status codes.
u32 qtxParamCheck(const float* inData, i32 inChannels, i32 inWidth, i32 inHeight, const float* kernelData,
                  i32 kernelWidth, i32 kernelHeight, const float* biasData, i32 outChannels, i32 padLeft,
                  i32 padRight, i32 padTop, i32 padBottom, i32 strideWidth, i32 strideHeight, const float* outData,
                  i32 dilationHeight, i32 dilationWidth, i32 biasTerm, i32 groupNum, i32 outHeight, i32 outWidth) {
  if (!inData || !kernelData || !outData) {
    MCNN_LOG(" %p %p %p ", static_cast<const void*>(inData), static_cast<const void*>(kernelData),
             static_cast<const void*>(outData));
    return MCNN_CONV_NULL;
  }
  if (!biasData && biasTerm == 1) {
    MCNN_LOG("bias: %p,  iBiasTerm: %d \n", static_cast<const void*>(biasData), biasTerm);
    return MCNN_CONV_NULL;
  }
  // inChannels has no lower bound of its own here; with more than one group, the group tests below
  // force it to be at least groupNum.
  if (inWidth < 1 || inHeight < 1) {
    MCNN_LOG("width: %d,  height: %d\n", inWidth, inHeight);
    return MCNN_CONV_BAD_SIZE;
  }
  if (kernelWidth < 1 || kernelHeight < 1) {
    MCNN_LOG("k_width: %d, k_height: %d \n", kernelWidth, kernelHeight);
    return MCNN_CONV_BAD_SIZE;
  }
  if (padLeft < 0 || padRight < 0 || padTop < 0 || padBottom < 0) {
    MCNN_LOG("pad_w_lft: %d, pad_w_rgt: %d, pad_h_top: %x, pad_h_dwn: %x  \n", padLeft, padRight, padTop, padBottom);
    return MCNN_CONV_BAD_SIZE;
  }
  if (outChannels < 1 || outHeight < 1 || outWidth < 1) {
    MCNN_LOG("output_num: %d, iOutImgH: %d, iOutImgW: %x  \n", outChannels, outHeight, outWidth);
    return MCNN_CONV_BAD_SIZE;
  }
  // Must come before the output size formula, which divides by both strides.
  if (strideWidth < 1 || strideHeight < 1) {
    MCNN_LOG("stride_w: %d, stride_h: %d \n", strideWidth, strideHeight);
    return MCNN_CONV_BAD_SIZE;
  }
  // A group count of zero or less fails the "< 2" test, so code after a successful check can
  // divide by groupNum.
  if (groupNum != 1) {
    if (groupNum < 2 || groupNum > inChannels || groupNum > outChannels) {
      MCNN_LOG("iGroupNum: %d, channel_num: %d,  output_num: %d\n", groupNum, inChannels, outChannels);
      return MCNN_CONV_BAD_SIZE;
    }
    if (inChannels % groupNum != 0 || outChannels % groupNum != 0) {
      MCNN_LOG("%d, %d \n", inChannels % groupNum, outChannels % groupNum);
      return MCNN_CONV_BAD_SIZE;
    }
  }
  // 64-bit sums: outside sizes must not wrap.
  const int64_t Hp = static_cast<int64_t>(padTop) + inHeight + padBottom;
  const int64_t Wp = static_cast<int64_t>(padLeft) + inWidth + padRight;
  // Extent the dilated kernel covers: 3 taps at dilation 2 span (3 - 1) * 2 + 1 = 5 rows.
  const int64_t KH = static_cast<int64_t>(kernelHeight - 1) * dilationHeight + 1;
  const int64_t KW = static_cast<int64_t>(kernelWidth - 1) * dilationWidth + 1;
  const int64_t oh = (Hp - KH) / strideHeight + 1, ow = (Wp - KW) / strideWidth + 1;
  if (oh != outHeight || ow != outWidth) {
    MCNN_LOG("iOutImgH: %d, iOutImgH_: %d, iOutImgW: %d, iOutImgW_: %d \n", outHeight, static_cast<i32>(oh), outWidth,
             static_cast<i32>(ow));
    return MCNN_CONV_BAD_SIZE;
  }
  if (dilationHeight < 1 || dilationWidth < 1) {
    MCNN_LOG("iDilation_h: %d, iDilation_w: %d \n", dilationHeight, dilationWidth);
    return MCNN_CONV_BAD_SIZE;
  }
  // The size test above does not cover this case, because integer division truncates toward zero.
  // With Hp = 2, KH = 3 and stride 2, (2 - 3) / 2 + 1 is 1, which matches an output height of 1
  // although the kernel does not fit.
  if (Hp < KH || Wp < KW) {
    MCNN_LOG("size_h_c: %d, size_h_p: %d, size_w_c: %d, size_w_p: %d   \n", static_cast<i32>(KH), static_cast<i32>(Hp),
             static_cast<i32>(KW), static_cast<i32>(Wp));
    return MCNN_CONV_BAD_SIZE;
  }
  // An even kernel is accepted only at dilation 1 along its axis: 2 taps at dilation 1 pass, 2
  // taps at dilation 2 are refused.
  if ((kernelHeight % 2 == 0 && dilationHeight >= 2) || (kernelWidth % 2 == 0 && dilationWidth >= 2)) {
    MCNN_LOG("iDilation_h: %d, iDilation_w: %d, (k_height / 2): %d, (k_width  / 2): %d   \n", dilationHeight,
             dilationWidth, kernelHeight % 2, kernelWidth % 2);
    return MCNN_CONV_BAD_SIZE;
  }
  return MCNN_OK;
}

namespace {

// Unpacks the descriptors for qtxParamCheck, then measures the weight and bias storage. All the
// descriptor pointers are dereferenced, so a layer without bias still needs a McnnVector, whose
// data may be null. The pad amounts count toward the output size whatever enPadTerm says.
u32 Check(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, const McnnConvParam* p,
          const McnnPad* pad, const McnnImage* out) {
  const u32 st = qtxParamCheck(in->pfImgData, in->iImgChnl, in->iImgWth, in->iImgHgt, kernel->pfMatData, p->iKnlSize_w,
                               p->iKnlSize_h, bias->pfVectData, out->iImgChnl, pad->iPadLeft, pad->iPadRight,
                               pad->iPadTop, pad->iPadBottom, p->iStride_w, p->iStride_h, out->pfImgData,
                               p->iDilation_h, p->iDilation_w, p->iBiasTerm, p->iGroupNum, out->iImgHgt, out->iImgWth);
  if (st != MCNN_OK) return st;
  // The engines read kh x kw x (input channels / groups) weights per output
  // channel (groups take consecutive blocks of them) and one bias per output
  // channel: a smaller matrix (an empty one from a refused weight format
  // included) is refused here.
  const i32 G = p->iGroupNum;
  // For 16 inputs, 32 outputs, a 3 x 3 kernel and 4 groups this is 32 * 3 * 3 * (16 / 4) = 1152
  // weights. The leading cast keeps the product in 64 bits.
  const u64 need = static_cast<u64>(out->iImgChnl) * p->iKnlSize_h * p->iKnlSize_w * (in->iImgChnl / G);
  // Negative dimensions count as zero; cast directly, they would turn into huge unsigned values
  // and pass the test.
  const u64 have = static_cast<u64>(kernel->iMatHgt > 0 ? kernel->iMatHgt : 0) *
                   static_cast<u64>(kernel->iMatWth > 0 ? kernel->iMatWth : 0);
  // An ungrouped matrix goes to the engine as it is, so its row width must be exact and not just
  // its total. Grouped layers get a fresh matrix header per group in RunGroup, so there only the
  // total matters.
  const bool rowsFit = G != 1 || kernel->iMatWth == p->iKnlSize_h * p->iKnlSize_w * in->iImgChnl;
  if (have < need || !rowsFit || (p->iBiasTerm == 1 && bias->iVectLenth < out->iImgChnl)) {
    MCNN_LOG("iKnlMatHgt: %d, iKnlMatWth: %d \n", kernel->iMatHgt, kernel->iMatWth);
    return MCNN_CONV_BAD_SIZE;
  }
  return MCNN_OK;
}

// Describes one group's channels as an image of their own. Only the descriptor is copied; the
// pixels stay shared, so writing through an output view fills the caller's image.
McnnImage GroupImage(const McnnImage* m, i32 channels, i32 g) {
  McnnImage r = *m;
  r.iImgChnl = channels;
  // iImgPitch is the distance in floats between channel planes: group 2 with 4 channels each and a
  // pitch of 100 starts at float 800.
  r.pfImgData = m->pfImgData + static_cast<size_t>(g) * channels * m->iImgPitch;
  return r;
}

// Builds views of group g's input, output, weights and bias on the stack and runs the engine on
// them. The engine must not keep these pointers after it returns. It receives param unchanged, so
// iGroupNum still holds the layer's full group count while the channel counts are those of one
// group.
u32 RunGroup(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnConvParam* param, McnnPad* pad, McnnImage* out,
             McnnConvEngine engine, i32 g) {
  const i32 G = param->iGroupNum;
  const i32 Cig = in->iImgChnl / G, Cog = out->iImgChnl / G;
  const i32 K = param->iKnlSize_h * param->iKnlSize_w;
  McnnImage gi = GroupImage(in, Cig, g), go = GroupImage(out, Cog, g);
  McnnMatrix gk;
  gk.iMatHgt = Cog;
  gk.iMatWth = K * Cig;
  // With 8 inputs, 4 outputs, 2 groups and a 3 x 3 kernel, Cig = 4, Cog = 2 and K = 9, so group 1
  // starts at weight 1 * 2 * 4 * 9 = 72 and at bias 2.
  gk.pfMatData = kernel->pfMatData + static_cast<size_t>(g) * Cog * Cig * K;
  McnnVector gb;
  gb.iVectLenth = Cog;
  // A null bias stays null instead of becoming a small offset that would look like a real pointer.
  gb.pfVectData = bias->pfVectData ? bias->pfVectData + static_cast<size_t>(g) * Cog : nullptr;
  return engine(&gi, &gk, &gb, param, pad, &go);
}

// Groups write disjoint output channels, so with a team they are shared out
// in one region, each group run whole by one thread (its own regions then
// run on that thread alone): one fork and join per layer instead of one or
// more per group, which is what costs with many small groups (depthwise
// layers). Each group computes what it computes alone, so the bytes do not
// depend on the team. A failure reports the first failing group's status.
// The single-threaded twins (`shared` false) run the groups in order.
u32 RunGroups(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnConvParam* param, McnnPad* pad,
              McnnImage* out, McnnConvEngine engine, bool shared) {
  const i32 G = param->iGroupNum;
  // Ungrouped layers pass the caller's own descriptors straight through, with no views built.
  if (G == 1) {
    const u32 st = engine(in, kernel, bias, param, pad, out);
    if (st != MCNN_OK) MCNN_LOG("%x \n", st);
    return st;
  }
  const i32 team = shared ? McnnTeam() : 1;
  if (team < 2) {
    // In order, the first failure ends the loop and later groups are not run. The shared form
    // below calls the engine for every group even after one fails.
    for (i32 g = 0; g < G; ++g) {
      const u32 st = RunGroup(in, kernel, bias, param, pad, out, engine, g);
      if (st != MCNN_OK) {
        MCNN_LOG("%x \n", st);
        return st;
      }
    }
    return MCNN_OK;
  }
  // G is one past the last group index, so the first failure recorded is always lower and replaces
  // it.
  i32 failed = G;
  u32 failure = MCNN_OK;
  std::mutex failureLock;
  McnnParallelForDynamic(G, [&](i32 g) {
    const u32 st = RunGroup(in, kernel, bias, param, pad, out, engine, g);
    if (st != MCNN_OK) {
      // The lock keeps the index and its status together as a pair. If group 5 fails first and
      // group 2 later, 2 < 5 replaces both values; in the other order group 5 is ignored, so the
      // result does not depend on timing.
      std::lock_guard<std::mutex> lock(failureLock);
      if (g < failed) {
        failed = g;
        failure = st;
      }
    }
  });
  if (failure != MCNN_OK) MCNN_LOG("%x \n", failure);
  return failure;
}

}  // namespace

// Nothing reaches the core engine unless Check accepts it, since RunGroups divides by the group
// count and offsets the buffers without testing them again.
u32 mcConvInter(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnConvParam* param, McnnPad* pad,
                McnnImage* out) {
  const u32 st = Check(in, kernel, bias, param, pad, out);
  if (st != MCNN_OK) {
    MCNN_LOG("%x \n", st);
    return st;
  }
  return RunGroups(in, kernel, bias, param, pad, out, mcConvCoreInter, true);
}

// Differs from mcConvInter in two ways: the groups are run in order on the calling thread, and the
// engine is mcConvGeneralInter.
u32 mcConvInter_st(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnConvParam* param, McnnPad* pad,
                   McnnImage* out) {
  const u32 st = Check(in, kernel, bias, param, pad, out);
  if (st != MCNN_OK) {
    MCNN_LOG("qtxParamCheck Err: %x \n", st);
    return st;
  }
  return RunGroups(in, kernel, bias, param, pad, out, mcConvGeneralInter, false);
}

// --- full convolution

namespace {

// Kernel and output sizes a full convolution needs: the kernel matches the
// input plane, holds a row per input channel, and the output holds a value
// per input channel.
u32 FullCheck(const McnnImage* in, const McnnMatrix* kernel, const McnnConvParam* p, const McnnImage* out) {
  if (p->iKnlSize_h != in->iImgHgt || p->iKnlSize_w != in->iImgWth) {
    MCNN_LOG("input size or kernel error iKnlSize_h: %d,  iInpImgHgt: %d, iKnlSize_w: %d, iInpImgWth: %d \n",
             p->iKnlSize_h, in->iImgHgt, p->iKnlSize_w, in->iImgWth);
    return MCNN_CONV_FULL_SIZE;
  }
  const u64 K = static_cast<u64>(p->iKnlSize_h) * p->iKnlSize_w;
  const u64 have = static_cast<u64>(kernel->iMatHgt > 0 ? kernel->iMatHgt : 0) *
                   static_cast<u64>(kernel->iMatWth > 0 ? kernel->iMatWth : 0);
  // Results are written one after another from the start of the output. A one-dimensional output
  // therefore offers its width, and any other offers all its channel planes laid end to end.
  const u64 room = out->iImgDim == 1 ? static_cast<u64>(out->iImgWth > 0 ? out->iImgWth : 0)
                                     : static_cast<u64>(out->iImgChnl > 0 ? out->iImgChnl : 0) *
                                           static_cast<u64>(out->iImgPitch > 0 ? out->iImgPitch : 0);
  const u64 C = in->iImgChnl > 0 ? static_cast<u64>(in->iImgChnl) : 0;
  // With no input channels both size comparisons hold trivially, but the three data pointers must
  // still be set.
  if (!kernel->pfMatData || !in->pfImgData || !out->pfImgData || have < C * K || room < C) {
    MCNN_LOG("iKnlMatHgt: %d, iKnlMatWth: %d \n", kernel->iMatHgt, kernel->iMatWth);
    return MCNN_CONV_FULL_SIZE;
  }
  return MCNN_OK;
}

// Keeps four partial sums and adds them in the same order as the NEON form, because float addition
// gives different rounding when regrouped. A change to the order in one form has to be made in the
// other.
float FullDot_C(const float* x, const float* w, i32 K, float start) {
  float s[4] = {0, 0, 0, 0};
  // Rounds K down to a multiple of 4: K = 10 gives 8, and elements 8 and 9 go through the tail
  // loop. Below 4 the tail does all the work.
  const i32 K4 = K & ~3;
  for (i32 j = 0; j < K4; j += 4)
    for (int l = 0; l < 4; ++l) s[l] = s[l] + x[j + l] * w[j + l];
  float r = ((s[0] + s[1]) + s[2]) + s[3];
  // The bias goes in after the lanes are joined and before the tail; moving it could change the
  // last bits of the result.
  r = r + start;
  for (i32 j = K4; j < K; ++j) r = r + x[j] * w[j];
  return r;
}

// Vector twin of FullDot_C, with one lane for each partial sum. The tail stays scalar, so no load
// reaches past element K - 1.
float FullDot_NEON(const float* x, const float* w, i32 K, float start) {
  simde_float32x4_t s = simde_vdupq_n_f32(0);
  const i32 K4 = K & ~3;
  for (i32 j = 0; j < K4; j += 4) s = McnnMla(s, simde_vld1q_f32(x + j), simde_vld1q_f32(w + j));
  float r = ((simde_vgetq_lane_f32(s, 0) + simde_vgetq_lane_f32(s, 1)) + simde_vgetq_lane_f32(s, 2)) +
            simde_vgetq_lane_f32(s, 3);
  r = r + start;
  for (i32 j = K4; j < K; ++j) r = r + x[j] * w[j];
  return r;
}

}  // namespace

u32 mcFullConvInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                    const McnnConvParam* param, const McnnPad*, McnnImage* out) {
  const u32 st = FullCheck(in, kernel, param, out);
  if (st != MCNN_OK) return st;
  // An input without channels succeeds here before the bias is looked at, and writes nothing.
  if (in->iImgChnl < 1) return MCNN_OK;
  const i32 K = param->iKnlSize_h * param->iKnlSize_w;
  // The bias argument may be null as long as iBiasTerm is not 1.
  if (param->iBiasTerm == 1 && (!bias || !bias->pfVectData || bias->iVectLenth < in->iImgChnl))
    return MCNN_CONV_FULL_SIZE;
  const auto dot = VlSimd_Pick(VL_K_CNN_CONV_FULL, FullDot_C, FullDot_NEON);
  for (i32 c = 0; c < in->iImgChnl; ++c) {
    const float start = param->iBiasTerm == 1 ? bias->pfVectData[c] : 0.0f;
    // Input planes are iImgPitch floats apart while kernel rows are packed K apart, so the two
    // offsets differ whenever the planes carry padding.
    out->pfImgData[c] = dot(in->pfImgData + static_cast<size_t>(c) * in->iImgPitch,
                            kernel->pfMatData + static_cast<size_t>(c) * K, K, start);
  }
  return MCNN_OK;
}

// Same checks and layout as mcFullConvInter, but one running sum from left to right with the bias
// added last. The rounding can therefore differ from the four-lane forms in the last bits.
u32 mcFullConvInter_st(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                       const McnnConvParam* param, const McnnPad*, McnnImage* out) {
  const u32 st = FullCheck(in, kernel, param, out);
  if (st != MCNN_OK) return st;
  const i32 K = param->iKnlSize_h * param->iKnlSize_w;
  if (param->iBiasTerm == 1 && (!bias || !bias->pfVectData || bias->iVectLenth < in->iImgChnl))
    return MCNN_CONV_FULL_SIZE;
  for (i32 c = 0; c < in->iImgChnl; ++c) {
    const float* x = in->pfImgData + static_cast<size_t>(c) * in->iImgPitch;
    const float* w = kernel->pfMatData + static_cast<size_t>(c) * K;
    float s = 0.0f;
    for (i32 j = 0; j < K; ++j) s = s + x[j] * w[j];
    if (param->iBiasTerm == 1) s = s + bias->pfVectData[c];
    out->pfImgData[c] = s;
  }
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// Reads the layer's fields in stream order, so the reads cannot be rearranged. The input and
// output are attached before WindowFits, which needs the input's size; a window that does not fit
// gives MCNN_ERR_MODEL.
u32 ProtoConv(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnConvParam* p = static_cast<McnnConvParam*>(c->record);
  ReadWindowWords(r, p);
  p->stPad.enPadType = r->Uint();
  p->stPad.enPadTerm = r->Int();
  p->stPad.fPadVal = static_cast<float>(r->Int());
  p->iFullConv = r->Int();
  p->pfConvBuf = nullptr;
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  if (!WindowFits({p->iKnlSize_h, p->iKnlSize_w, p->iStride_h, p->iStride_w, p->iDilation_h, p->iDilation_w},
                  p->stPad, p->iKnlSize_h, p->iKnlSize_w, In(u)))
    return MCNN_ERR_MODEL;
  u->iOutPlace = IdsDiffer(u);
  return MCNN_OK;
}

// Returns the larger of two byte counts. The first ignores groups and always includes a bias per
// output channel: 16 inputs, 32 outputs and 3 x 3 give 4 * (32 + 9 * 16 * 32) = 18560. The second
// follows the matrix shape that WeightsConv will demand.
u64 ParamBytesConv(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnConvParam* p = static_cast<const McnnConvParam*>(rec);
  const u64 part = 4u * (static_cast<u64>(Out(u).iImgChnl) +
                         static_cast<u64>(p->iKnlSize_h) * p->iKnlSize_w * In(u).iImgChnl * Out(u).iImgChnl);
  i64 rows, cols;
  ConvMatrix(p, In(u), Out(u), &rows, &cols);
  // A negative matrix product is raised to zero before the cast, which would otherwise make it an
  // enormous size.
  const u64 exact =
      4u * static_cast<u64>(std::max<i64>(rows * cols, 0) + (p->iBiasTerm == 1 ? ConvBiasCount(p, Out(u)) : 0));
  return std::max(part, exact);
}

// Consumes the weight stream in order: float flag, weight count, weights, then bias count and
// bias. Each count must equal what the layer's shape requires before any values are taken.
u32 WeightsConv(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnConvParam* p = static_cast<McnnConvParam*>(rec);
  u32 st;
  // A false flag with an MCNN_OK status leaves the kernel matrix as it was and still goes on to
  // the bias.
  if (FloatFlag(w, true, &st)) {
    i32 k = 0;
    i64 rows, cols;
    ConvMatrix(p, In(u), Out(u), &rows, &cols);
    // Compared in 64 bits, so an oversized shape cannot wrap round to match k.
    if (!Count(w, &k) || static_cast<i64>(k) != rows * cols) {
      MCNN_LOG("iInpC: %d, iOutC : %d, iKnlH: %d, iKnlW: %d, iGroup: %d  \n", In(u).iImgChnl, Out(u).iImgChnl,
               p->iKnlSize_h, p->iKnlSize_w, p->iGroupNum);
      MCNN_LOG("iKnlMatHgt: %d, iKnlMatWth: %d, iKnlSize: %d \n", static_cast<i32>(rows), static_cast<i32>(cols), k);
      return bad;
    }
    if (!pw->Take(w, k, &p->stKnlMat_mcnn.pfMatData)) return bad;
    p->stKnlMat_mcnn.iMatHgt = static_cast<i32>(rows);
    p->stKnlMat_mcnn.iMatWth = static_cast<i32>(cols);
  } else if (st != MCNN_OK) {
    return st;
  }
  if (p->iBiasTerm == 1) {
    i32 b = 0;
    const i64 need = ConvBiasCount(p, Out(u));
    if (!Count(w, &b) || b != need) {
      MCNN_LOG("iOutC: %d iBiasSize: %d \n", Out(u).iImgChnl, b);
      return bad;
    }
    if (!pw->Take(w, b, &p->stBias.pfVectData)) return bad;
    p->stBias.iVectLenth = b;
  }
  return MCNN_OK;
}

// Checks the recorded output size against the padded input, requires separate input and output,
// and plans the bordered scratch image. For height 224, pads 1 and 1, kernel 3, dilation 1 and
// stride 2: (226 - 3) / 2 + 1 = 112.
u32 PlanConvShape(McnnLayerUnit* u, McnnPlanList* l) {
  McnnConvParam* p = static_cast<McnnConvParam*>(u->pvdLayerParam);
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  const McnnImage& out = u->stOutTensor.pstTensData[0];
  const i64 Hp = static_cast<i64>(p->stPad.iPadTop) + in.iImgHgt + p->stPad.iPadBottom;
  const i64 Wp = static_cast<i64>(p->stPad.iPadLeft) + in.iImgWth + p->stPad.iPadRight;
  // A full convolution with a one-dimensional output has no feature map to compare, so the size
  // and stride tests are skipped.
  if (!(p->iFullConv == 1 && out.iImgDim == 1)) {
    if (p->iStride_h < 1 || p->iStride_w < 1) {
      MCNN_LOG("CONV Feature-Map Size Err!\n");
      return MCNN_ERR_MODEL;
    }
    const i64 oh = (Hp - (static_cast<i64>(p->iDilation_h) * (static_cast<i64>(p->iKnlSize_h) - 1) + 1)) / p->iStride_h + 1;
    const i64 ow = (Wp - (static_cast<i64>(p->iDilation_w) * (static_cast<i64>(p->iKnlSize_w) - 1) + 1)) / p->iStride_w + 1;
    if (oh != out.iImgHgt || ow != out.iImgWth) {
      MCNN_LOG("CONV Feature-Map Size Err!\n");
      return MCNN_ERR_MODEL;
    }
  }
  u32 st = MustOutPlace(u, "Conv Do Not Support Feature-Map InPlace Err!\n", l);
  if (st != MCNN_OK) return st;
  // Scratch is planned only when padding enlarges both axes; padding on one axis alone leaves
  // iBorderImgID untouched.
  if (Hp > in.iImgHgt && Wp > in.iImgWth) {
    // Bounds the padded sides at 65536 before they are narrowed to i32 for the scratch node.
    if (Hp > (i64{1} << 16) || Wp > (i64{1} << 16)) return MCNN_ERR_MODEL;
    st = ScratchNode(l, in, in.iImgChnl, static_cast<i32>(Hp), static_cast<i32>(Wp), &p->iBorderImgID);
  }
  return st;
}

u32 PlanConv(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return PlanConvShape(u, l);
}

}  // namespace

// The entries are matched to the McnnLayerOps fields by position, so their order must follow that
// struct. The record size has to stay that of McnnConvParam, the type the hooks cast the record
// to.
const McnnLayerOps kMcnnLayerOpsConv = {
    sizeof(McnnConvParam), "Conv Layer Init Err: %x \n", "Conv Param Set Err: %x \n", ProtoConv, ParamBytesConv,
    WeightsConv, "mcPreExeConvSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindImages<McnnConvParam, true>,
    "mcSetConvOutImg Err: %x \n", PlanConv};
