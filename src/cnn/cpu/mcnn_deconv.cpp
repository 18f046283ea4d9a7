// Deconvolution layer: fixed-shape kernels, matrix product with
// column-to-image, scatter.
#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_deconv.h"
#include "cnn/cpu/mcnn_omp.h"
#include "platform/mmem_scoped.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_deconv.h"
#include "cnn/cpu/mcnn_pond.h"

// Callers give the sizes as M x K times K x N; mcSgemm takes N before K, so the last two swap.
void mcMatMulF32(const float* A, const float* B, float* C, i32 M, i32 K, i32 N) { mcSgemm(A, B, C, M, N, K); }

// Sums the rows of the matrix product back into image planes. Each row holds one channel and one
// kernel tap over all input positions: with 3 x 3 taps, r = 14 gives c = 1, ky = 1, kx = 2.
void mcCol2Img(const float* col, i32 C, i32 OH, i32 OW, i32 kh, i32 kw, i32 padTop, i32 padBottom, i32 padLeft,
               i32 padRight, i32 sh, i32 sw, float* out) {
  // The loops below only add, so the planes must start at zero. They are packed at OH x OW, with
  // no pitch between them.
  std::fill(out, out + static_cast<size_t>(C) * OH * OW, 0.0f);
  // Recovers the layer's input size from its output size: OH = 5, margins 1 and 1, kh = 3 and sh =
  // 2 give (5 + 2 - 3) / 2 + 1 = 3 rows.
  const i32 IH = (OH + padTop + padBottom - kh) / sh + 1, IW = (OW + padLeft + padRight - kw) / sw + 1;
  const size_t area = static_cast<size_t>(IH) * IW;
  for (i32 r = 0; r < C * kh * kw; ++r) {
    const i32 c = r / (kh * kw), ky = (r / kw) % kh, kx = r % kw;
    float* plane = out + static_cast<size_t>(c) * OH * OW;
    const float* row = col + r * area;
    for (i32 iy = 0; iy < IH; ++iy) {
      const i32 y = iy * sh - padTop + ky;
      // Dropping what falls in the margins is how this path crops. With the sizes above, iy = 0,
      // ky = 0 gives y = -1 and iy = 2, ky = 2 gives y = 5, both outside.
      if (y < 0 || y >= OH) continue;
      for (i32 ix = 0; ix < IW; ++ix) {
        const i32 x = ix * sw - padLeft + kx;
        if (x >= 0 && x < OW) plane[static_cast<size_t>(y) * OW + x] += row[static_cast<size_t>(iy) * IW + ix];
      }
    }
  }
}

namespace {

// Working arrays of one mcDeConvInter call. They are all drawn from own through Floats, so the
// function's many returns carry no release code.
struct Buffers {
  MMemOwnedList own;
  float* tmpKernel = nullptr;  // pfTmpknlData: the working kernel (group blocks of Cog x K rows, Cig columns)
  float* fixedKernel = nullptr;
  float* borderOut = nullptr;
  float* col = nullptr;
  float* groupOut = nullptr;
  float* groupIn = nullptr;
  float* Floats(u64 n) { return own.Array<float>(static_cast<size_t>(n)); }
};

}  // namespace

// Tries the paths in order: a fixed-shape kernel for small square undilated layers of one group,
// then the matrix product with mcCol2Img for other undilated layers, then the scatter. Layers
// whose channels do not divide by the groups, or whose weights are too few, go to the scatter at
// once.
u32 mcDeConvInter(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnPad* pad, McnnDeConvParam* param,
                  McnnImage* out) {
  const i32 G = param->iGroupNum;
  if (G == 0) {
    MCNN_LOG("groups: %d \n", G);
    return MCNN_DECONV_BAD;
  }
  // The two accepted codes stand for two kernel layouts: 170 has the input channel outermost
  // within a group, 187 the output channel.
  const i32 fw = param->iFramework;
  if (fw != 170 && fw != 187) {
    MCNN_LOG("Deconv Net Frame Error \n");
    return MCNN_DECONV_BAD;
  }
  const i32 kh = param->iKnlSize_h, kw = param->iKnlSize_w, sh = param->iStride_h, sw = param->iStride_w;
  const i32 K = kh * kw, Ci = in->iImgChnl, Co = out->iImgChnl;
  const i32 Cig = G > 0 ? Ci / G : 0, Cog = G > 0 ? Co / G : 0;
  // Negative sizes count as zero; cast straight to u64 they would become huge and pass the length
  // test below.
  const u64 kfloats = static_cast<u64>(kernel->iMatHgt > 0 ? kernel->iMatHgt : 0) *
                      static_cast<u64>(kernel->iMatWth > 0 ? kernel->iMatWth : 0);
  // Every path reads K x Cig x Co taps and (with the bias flag) Co biases.
  if (G < 0 || Ci % G != 0 || Co % G != 0 || !kernel->pfMatData || K < 1 ||
      static_cast<u64>(K) * Cig * Co > kfloats || (param->iBiasTerm != 0 && (!bias->pfVectData || bias->iVectLenth < Co)))
    return mcDeConvScatter(in, kernel, bias, pad, param, out);
  Buffers b;
  const size_t block = static_cast<size_t>(K) * Cig * Cog;
  // Working kernel of the matrix product: row e = j x K + t, column i.
  b.tmpKernel = b.Floats(static_cast<u64>(block) * G);
  if (!b.tmpKernel) {
    MCNN_LOG("pfTmpknlData: %p \n", static_cast<void*>(b.tmpKernel));
    return MCNN_DECONV_NO_MEMORY;
  }
  for (i32 g = 0; g < G; ++g)
    for (i32 j = 0; j < Cog; ++j)
      for (i32 t = 0; t < K; ++t)
        for (i32 i = 0; i < Cig; ++i) {
          // The framework's layout (the scatter's reading, for both codes).
          const size_t src = fw == 170 ? (static_cast<size_t>(i) * Cog + j) * K + t : (static_cast<size_t>(j) * Cig + i) * K + t;
          // For K = 4, Cig = 3, Cog = 2, the tap j = 1, t = 2, i = 0 goes to (1 * 4 + 2) * 3 + 0 =
          // 18. It comes from 6 under code 170 and from 14 under 187.
          b.tmpKernel[g * block + (static_cast<size_t>(j) * K + t) * Cig + i] = kernel->pfMatData[g * block + src];
        }
  const i32 H = in->iImgHgt, W = in->iImgWth;
  const bool crop = pad->enPadTerm == 1;
  const i32 k = kh;
  // The range tests on k and the stride come before the table lookup, which keeps the index within
  // 0 to 15.
  const bool fixed = k >= 1 && k <= 4 && sh >= 1 && sh <= 4 && sh == sw && param->iDilation_h == 1 &&
                     param->iDilation_w == 1 && kh == kw && G < 2 && mcDeConvKnlTable[(k - 1) * 4 + (sh - 1)].c;
  if (fixed) {
    b.fixedKernel = b.Floats(static_cast<u64>(block) * G);
    if (!b.fixedKernel) {
      MCNN_LOG("stKnlMat_mcnn.pfMatData: %p \n", static_cast<void*>(b.fixedKernel));
      return MCNN_DECONV_NO_MEMORY;
    }
    mcTransposeKnlChnl(kernel->pfMatData, b.fixedKernel, G, Cog, Cig, kh, kw, fw == 170 ? 1 : 0);
    const McnnMatrix fk{Co, Ci * K, b.fixedKernel};
    // Full size before cropping: H = 4, kh = 3, sh = 2 give 3 + 3 * 2 = 9 rows. Neighbouring
    // inputs are one stride apart and the last adds a whole kernel.
    const i32 Hf = kh + (H - 1) * sh, Wf = kw + (W - 1) * sw;
    // A copy of the image record, so the size, pitch and data pointer can be redirected to the
    // scratch planes while out stays as the caller set it for the final crop.
    McnnImage target = *out;
    if (crop) {
      target.iImgHgt = Hf;
      target.iImgWth = Wf;
      target.iImgPitch = McnnPitchOf(Hf, Wf);
      b.borderOut = b.Floats(static_cast<u64>(Co) * target.iImgPitch);
      if (!b.borderOut) {
        MCNN_LOG("stBorderOutImg.pfImgData: %p \n", static_cast<void*>(b.borderOut));
        return MCNN_DECONV_NO_MEMORY;
      }
      target.pfImgData = b.borderOut;
    } else if (out->iImgHgt != Hf || out->iImgWth != Wf || static_cast<i64>(Hf) * Wf > out->iImgPitch) {
      // Without cropping the kernel writes the full result into the output.
      MCNN_LOG("DECONV Feature-Map Size Err!\n");
      return MCNN_DECONV_BAD;
    }
    // Four strides per kernel size: k = 3 with stride 2 is entry 9.
    const McnnDeconvEntry& e = mcDeConvKnlTable[(k - 1) * 4 + (sh - 1)];
    const u32 st = VlSimd_Pick(VL_K_CNN_DECONV_FIXED, e.c, e.neon)(in, &fk, bias, param->iBiasTerm, &target);
    if (st != MCNN_OK) return st;
    return crop ? mcCropImg(&target, pad, out) : MCNN_OK;
  }
  // Takes what the fixed kernels do not, such as several groups, 5 x 5 kernels or unequal strides.
  if (param->iDilation_h == 1 && param->iDilation_w == 1) {
    const i32 OH = out->iImgHgt, OW = out->iImgWth;
    // The product lands at the output's size after the margins (applied
    // whatever enPadTerm says): the output must be that size.
    if (OH != (H - 1) * sh + kh - pad->iPadTop - pad->iPadBottom ||
        OW != (W - 1) * sw + kw - pad->iPadLeft - pad->iPadRight || static_cast<i64>(OH) * OW > out->iImgPitch) {
      MCNN_LOG("DECONV Feature-Map Size Err!\n");
      return MCNN_DECONV_BAD;
    }
    const size_t HW = static_cast<size_t>(H) * W;
    // Several groups go to a team in one region, each group whole on one
    // thread with its own working buffers (one fork and join per layer, not
    // one per group); a group's bytes are what it computes alone.
    const i32 team = G > 1 ? McnnTeam() : 1;
    // Floats one slot needs; each array below holds team such slots, one after the other.
    const size_t colFloats = static_cast<size_t>(Cog) * K * HW, outFloats = static_cast<size_t>(Cog) * OH * OW,
                 inFloats = static_cast<size_t>(Cig) * HW;
    b.col = b.Floats(static_cast<u64>(colFloats) * team);
    // Without the col array the layer falls through to the scatter, whereas a failure of either
    // smaller array ends the call.
    if (b.col) {
      b.groupOut = b.Floats(static_cast<u64>(outFloats) * team);
      b.groupIn = b.Floats(static_cast<u64>(inFloats) * team);
      if (!b.groupOut || !b.groupIn) return MCNN_DECONV_NO_MEMORY;
      // Different groups write different output planes and only read the input and the working
      // kernel, so they can run at the same time provided their slots differ.
      auto group = [&](i32 g, i32 slot) {
        float* col = b.col + static_cast<size_t>(slot) * colFloats;
        float* gin = b.groupIn + static_cast<size_t>(slot) * inFloats;
        float* gout = b.groupOut + static_cast<size_t>(slot) * outFloats;
        // A slot is used again by later groups, so col still holds the previous product. gout
        // needs no clearing here, as mcCol2Img does it.
        std::fill(col, col + colFloats, 0.0f);
        // Input planes may be spaced wider than H x W; the product wants them packed as Cig rows
        // of HW floats.
        for (i32 i = 0; i < Cig; ++i)
          std::memcpy(gin + i * HW, in->pfImgData + static_cast<size_t>(g * Cig + i) * in->iImgPitch,
                      HW * sizeof(float));
        // Cog * K rows by Cig columns times Cig rows by HW columns leaves one row per output
        // channel and tap, the order mcCol2Img walks.
        mcMatMulF32(b.tmpKernel + g * block, gin, col, Cog * K, Cig, static_cast<i32>(HW));
        mcCol2Img(col, Cog, OH, OW, kh, kw, pad->iPadTop, pad->iPadBottom, pad->iPadLeft, pad->iPadRight, sh, sw, gout);
        for (i32 j = 0; j < Cog; ++j)
          std::memcpy(out->pfImgData + static_cast<size_t>(g * Cog + j) * out->iImgPitch,
                      gout + static_cast<size_t>(j) * OH * OW, static_cast<size_t>(OH) * OW * sizeof(float));
      };
      if (team < 2) {
        for (i32 g = 0; g < G; ++g) group(g, 0);
      } else {
        // Each band of groups works in the buffers of its own slot.
        McnnParallelRanges(
            G,
            [&](i64 first, i64 end, i32 band) {
              for (i64 g = first; g < end; ++g) group(static_cast<i32>(g), band);
            },
            team);
      }
      // Added once after all groups have finished, since the product and the column sums carry no
      // bias.
      if (param->iBiasTerm == 1) mcAddChlBias(out->pfImgData, Co, OW, OH, out->iImgPitch, bias->pfVectData);
      return MCNN_OK;
    }
  }
  // Reached by dilated layers and when col could not be had; out has not been written by then.
  return mcDeConvScatter(in, kernel, bias, pad, param, out);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// Fills the layer record in the order the words are read, so the window words must come before the
// pad flag. The input is added before the fit check, which uses it.
u32 ProtoDeconv(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  const i32 fw = c->net->iFramework;
  McnnDeConvParam* p = static_cast<McnnDeConvParam*>(c->record);
  ReadWindowWords(r, p);
  p->stPad.enPadTerm = r->Int();
  p->stPad.enPadType = 0;
  p->stPad.fPadVal = 0.0f;
  p->iFramework = fw;
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  // The size rules divide by the strides and take the kernel's extent.
  if (p->iKnlSize_h < 1 || p->iKnlSize_w < 1 || p->iStride_h < 1 || p->iStride_w < 1 || p->iDilation_h < 1 ||
      p->iDilation_w < 1)
    return MCNN_ERR_MODEL;
  if (!WindowFits({p->iKnlSize_h, p->iKnlSize_w, p->iStride_h, p->iStride_w, p->iDilation_h, p->iDilation_w},
                  p->stPad, p->iKnlSize_h, p->iKnlSize_w, In(u)))
    return MCNN_ERR_MODEL;
  return MCNN_OK;
}

// Takes the larger of two estimates, so the room is never below either. The first counts every
// input channel against every output channel: 2 x 2 taps, 3 inputs and 8 outputs give 4 * (8 + 96)
// = 416 bytes.
u64 ParamBytesDeconv(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnDeConvParam* p = static_cast<const McnnDeConvParam*>(rec);
  const u64 part = 4u * (static_cast<u64>(Out(u).iImgChnl) +
                         static_cast<u64>(p->iKnlSize_h) * p->iKnlSize_w * In(u).iImgChnl * Out(u).iImgChnl);
  const u64 exact = 4u * static_cast<u64>(std::max<i64>(DeconvCols(p, In(u)) * Out(u).iImgChnl, 0) +
                                          (p->iBiasTerm == 1 ? Out(u).iImgChnl : 0));
  return std::max(part, exact);
}

// Reads the kernel and then the biases, each behind its own count, which must equal what the
// layer's shape calls for.
u32 WeightsDeconv(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnDeConvParam* p = static_cast<McnnDeConvParam*>(rec);
  u32 st;
  // A false flag with st still MCNN_OK skips the kernel and goes on to the biases; any other
  // status ends the load.
  if (FloatFlag(w, false, &st)) {
    i32 k = 0;
    // Kept in 64 bits, so a product beyond the i32 range cannot wrap round and match the count
    // read.
    const i64 cols = DeconvCols(p, In(u)), need = cols * Out(u).iImgChnl;
    if (!Count(w, &k) || k != need) {
      MCNN_LOG("iKnlBufWth*iKnlBufHgt: %d, iKnlTtl: %d \n", static_cast<i32>(need), k);
      return bad;
    }
    if (!pw->Take(w, k, &p->stKnlMat_mcnn.pfMatData)) return bad;
    // mcDeConvInter multiplies these two sizes to check that the kernel holds enough taps, so they
    // must describe exactly the floats taken.
    p->stKnlMat_mcnn.iMatHgt = Out(u).iImgChnl;
    p->stKnlMat_mcnn.iMatWth = static_cast<i32>(cols);
  } else if (st != MCNN_OK) {
    return st;
  }
  if (p->iBiasTerm == 1) {
    i32 b = 0;
    if (!Count(w, &b) || b != Out(u).iImgChnl) {
      MCNN_LOG("iOutChnl: %d, iBiasTtl: %d \n", Out(u).iImgChnl, b);
      return bad;
    }
    if (!pw->Take(w, b, &p->stBias.pfVectData)) return bad;
    p->stBias.iVectLenth = b;
  }
  return MCNN_OK;
}

// Decides whether the layer needs a scratch image for the uncropped result, and records its id in
// iFullOutImgID.
u32 PlanDeconvShape(McnnLayerUnit* u, McnnPlanList* l) {
  McnnDeConvParam* p = static_cast<McnnDeConvParam*>(u->pvdLayerParam);
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  const McnnImage& out = u->stOutTensor.pstTensData[0];
  if (u->iOutPlace == 0) {
    MCNN_LOG("layer should be outplace \n");
    return MCNN_ERR_MODEL;
  }
  // The dilated form of the full size: H = 4, kernel 3, dilation 2 and stride 2 give 2 * 2 + 3 * 2
  // + 1 = 11. The 64-bit terms keep large model values from overflowing.
  const i64 Hf = static_cast<i64>(p->iDilation_h) * (static_cast<i64>(p->iKnlSize_h) - 1) + (static_cast<i64>(in.iImgHgt) - 1) * p->iStride_h + 1;
  const i64 Wf = static_cast<i64>(p->iDilation_w) * (static_cast<i64>(p->iKnlSize_w) - 1) + (static_cast<i64>(in.iImgWth) - 1) * p->iStride_w + 1;
  // Nothing to crop, so the result can go straight to the output and no scratch is planned.
  if (Hf == out.iImgHgt && Wf == out.iImgWth) return OwnNodes(l, u);
  // Cropping can only shrink, so an output at least as large on both sides but not equal is
  // refused.
  if (out.iImgHgt >= Hf && out.iImgWth >= Wf) {
    MCNN_LOG("DECONV Feature-Map Size Err!\n");
    return MCNN_ERR_MODEL;
  }
  u32 st = OwnNodes(l, u);
  if (st != MCNN_OK) return st;
  // Bounds both sides at 65536 before they are narrowed to i32 for the scratch node.
  if (Hf > (i64{1} << 16) || Wf > (i64{1} << 16)) return MCNN_ERR_MODEL;
  return ScratchNode(l, out, out.iImgChnl, static_cast<i32>(Hf), static_cast<i32>(Wf), &p->iFullOutImgID);
}

u32 PlanDeconv(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return PlanDeconvShape(u, l);
}

}  // namespace

// Filled by position, so each entry must stay in the order of the fields of McnnLayerOps.
const McnnLayerOps kMcnnLayerOpsDeconv = {
    sizeof(McnnDeConvParam), "Deconv Layer Init Err: %d \n", "Deconv Param Set Err: %x \n", ProtoDeconv,
    ParamBytesDeconv, WeightsDeconv, "mcPreExeDeconvSet Err: %x \n", MCNN_PLACE_OUT, nullptr,
    BindImages<McnnDeConvParam, true>, "mcSetDeConvOutImg Err: %x \n", PlanDeconv};
