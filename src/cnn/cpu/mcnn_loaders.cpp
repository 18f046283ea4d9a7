// Proto and weight loaders of every CPU layer type.
#include "cnn/cpu/mcnn_loaders.h"

#include <algorithm>
#include <initializer_list>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_input.h"
#include "cnn/cpu/mcnn_layer_params.h"

namespace {

// Feature maps the engine will plan: 1 to 3 dimensions, every size at least
// 1, and planes that fit its 32-bit byte counts with room to spare.
constexpr i64 kMaxFloats = i64{1} << 28;

bool Plausible(const McnnImage& m) {
  if (m.iImgDim < 1 || m.iImgDim > 3) return false;
  if (m.iImgChnl < 1 || m.iImgHgt < 1 || m.iImgWth < 1) return false;
  const i64 C = m.iImgChnl, H = m.iImgHgt, W = m.iImgWth;
  if (H > kMaxFloats || W > kMaxFloats || C > kMaxFloats) return false;
  // Each partial product stays below 2^56 before the next factor is taken.
  if (C * H > kMaxFloats || H * W > kMaxFloats) return false;
  return C * H * ((W + 3) & ~i64{3}) <= kMaxFloats && C * ((H * W + 3) & ~i64{3}) <= kMaxFloats;
}

// Window parameters of a layer (kernel sizes, strides, dilations, margins):
// each within +-65536 and a kernel plane times the input's channels within
// the feature-map bound, so that the size rules and weight counts built on
// them stay far from 64-bit overflow. Whether the values make a valid layer
// is decided by those rules.
constexpr i32 kMaxWindow = 1 << 16;

bool WindowFits(std::initializer_list<i32> sizes, const McnnPad& pad, i32 kh, i32 kw, const McnnImage& in) {
  for (const i32 v : sizes)
    if (v < -kMaxWindow || v > kMaxWindow) return false;
  for (const i32 v : {pad.iPadTop, pad.iPadBottom, pad.iPadLeft, pad.iPadRight})
    if (v < -kMaxWindow || v > kMaxWindow) return false;
  const i64 plane = static_cast<i64>(kh) * kw;
  return (plane < 0 ? -plane : plane) * in.iImgChnl <= kMaxFloats;
}

bool Quint(McnnProtoReader* r, McnnImage* m) {
  m->iImgID = r->Uint();
  m->iImgDim = r->Int();
  m->iImgChnl = r->Int();
  m->iImgHgt = r->Int();
  m->iImgWth = r->Int();
  m->iImgPitch = 0;
  m->pfImgData = nullptr;
  return !r->overrun && Plausible(*m);
}

u32 AddInput(McnnProtoCtx* c) {
  if (c->inLeft < 1) return MCNN_ERR_MODEL;
  if (!Quint(c->r, c->nextIn)) return MCNN_ERR_MODEL;
  if (c->unit->stInpTensor.iTensLen == 0) c->unit->stInpTensor.pstTensData = c->nextIn;
  ++c->unit->stInpTensor.iTensLen;
  ++c->nextIn;
  --c->inLeft;
  return MCNN_OK;
}

u32 AddOutput(McnnProtoCtx* c) {
  if (c->outLeft < 1) return MCNN_ERR_MODEL;
  if (!Quint(c->r, c->nextOut)) return MCNN_ERR_MODEL;
  if (c->unit->stOutTensor.iTensLen == 0) c->unit->stOutTensor.pstTensData = c->nextOut;
  ++c->unit->stOutTensor.iTensLen;
  ++c->nextOut;
  --c->outLeft;
  return MCNN_OK;
}

// n input quintuples; n must be at least `least` and no more than the
// records that remain.
u32 AddInputs(McnnProtoCtx* c, i32 n, i32 least) {
  if (n < least || n > c->inLeft) return MCNN_ERR_MODEL;
  for (i32 k = 0; k < n; ++k)
    if (AddInput(c) != MCNN_OK) return MCNN_ERR_MODEL;
  return MCNN_OK;
}

#define TRY(x)                               \
  do {                                       \
    const u32 st_ = (x);                     \
    if (st_ != MCNN_OK) return st_;          \
  } while (0)

const McnnImage& In(const McnnLayerUnit* u, i32 k = 0) { return u->stInpTensor.pstTensData[k]; }
const McnnImage& Out(const McnnLayerUnit* u, i32 k = 0) { return u->stOutTensor.pstTensData[k]; }

bool IdsDiffer(const McnnLayerUnit* u) { return ((Out(u).iImgID ^ In(u).iImgID) & MCNN_ID_MASK) != 0; }

i64 Chw(const McnnImage& m) { return static_cast<i64>(m.iImgChnl) * m.iImgHgt * m.iImgWth; }
i32 ChOrW(const McnnImage& m) { return m.iImgDim == 1 ? m.iImgWth : m.iImgChnl; }

// The input entry of the descriptor that names the input layer's output.
const SuperNetInpInf* InputEntry(const McnnNet* net, const McnnLayerUnit* u, u32 count, const SuperNetInpInf* inputs) {
  for (u32 k = 0; k < count; ++k) {
    const u32 id = mcGetImgIDByName(inputs[k].acImgName, net->iNetInpImgNum, net->pstNetInputImgIDMapTable);
    if (id != 0xFFFFFFFFu && id == McnnImgId(Out(u).iImgID)) return &inputs[k];
  }
  return nullptr;
}

i64 MeanNormCount(const McnnImage& o, i32 shape) {
  return shape == 0 ? o.iImgChnl : shape == 1 ? static_cast<i64>(o.iImgHgt) * o.iImgWth : Chw(o);
}

// Kernel matrix of a convolution record as the weight loader shapes it.
void ConvMatrix(const McnnConvParam* p, const McnnImage& in, const McnnImage& out, i64* rows, i64* cols) {
  const i64 G = p->iGroupNum;
  if (p->iFullConv == 1) {
    *rows = out.iImgDim == 1 ? out.iImgWth : out.iImgChnl;
    *cols = G != 0 ? static_cast<i64>(p->iKnlSize_h) * p->iKnlSize_w * in.iImgChnl / G : 0;
  } else {
    *rows = G != 0 ? out.iImgChnl / G : 0;
    *cols = static_cast<i64>(p->iKnlSize_h) * p->iKnlSize_w * in.iImgChnl;
  }
}

i64 ConvBiasCount(const McnnConvParam* p, const McnnImage& out) {
  return p->iFullConv == 1 && out.iImgDim == 1 ? out.iImgWth : out.iImgChnl;
}

i64 DeconvCols(const McnnDeConvParam* p, const McnnImage& in) {
  return p->iGroupNum != 0 ? static_cast<i64>(p->iKnlSize_w) * in.iImgChnl * p->iKnlSize_h / p->iGroupNum : 0;
}

}  // namespace

u32 mcLayerRecordSize(i32 code) {
  switch (code) {
    case MCNN_LAYER_BN: return sizeof(McnnBnParam);
    case MCNN_LAYER_CONV: return sizeof(McnnConvParam);
    case MCNN_LAYER_DROPOUT: return sizeof(McnnDropOutParam);
    case MCNN_LAYER_ELTWISE: return sizeof(McnnEltwiseParam);
    case MCNN_LAYER_FC: return sizeof(McnnFcParam);
    case MCNN_LAYER_LRN: return sizeof(McnnLrnParam);
    case MCNN_LAYER_POOLING: return sizeof(McnnPoolParam);
    case MCNN_LAYER_RELU: return sizeof(McnnReluParam);
    case MCNN_LAYER_SOFTMAX: return sizeof(McnnSoftmaxParam);
    case MCNN_LAYER_DECONV: return sizeof(McnnDeConvParam);
    case MCNN_LAYER_INPIMG: return sizeof(McnnInpImgParam);
    case MCNN_LAYER_CONCAT: return sizeof(McnnConcatParam);
    case MCNN_LAYER_SCALE: return sizeof(McnnScaleParam);
    case MCNN_LAYER_ROIPOOL: return sizeof(McnnRoiPoolParam);
    case MCNN_LAYER_SIGMOID: return sizeof(McnnSigmoidParam);
    case MCNN_LAYER_UPSAMPLE: return sizeof(McnnUpSampleParam);
    case MCNN_LAYER_SLICE: return sizeof(McnnSliceParam);
    case MCNN_LAYER_NORMALIZE: return sizeof(McnnNormalizeParam);
    case MCNN_LAYER_FLATTEN: return sizeof(McnnFlattenParam);
    case MCNN_LAYER_DETOUT: return sizeof(McnnDetOutParam);
    case MCNN_LAYER_RESHAPE: return sizeof(McnnReshapeParam);
    case MCNN_LAYER_PRIORBOX: return sizeof(McnnPriorBoxParam);
    case MCNN_LAYER_SHUFFLE: return sizeof(McnnShuffleChannelParam);
    case MCNN_LAYER_PERMUTE: return sizeof(McnnPermuteParam);
    case MCNN_LAYER_RESIZE_BILINEAR: return sizeof(McnnResizeBilinearParam);
    case MCNN_LAYER_PROPOSAL: return sizeof(McnnProposalParam);
    default: return 0;
  }
}

u64 mcLayerParamBytes(const McnnNet* net, const McnnLayerUnit* u, u32 inputCount, const SuperNetInpInf* inputs) {
  const void* rec = u->pvdLayerParam;
  switch (u->iLayerType) {
    case MCNN_LAYER_BN: return 8u * static_cast<u64>(ChOrW(In(u)));
    case MCNN_LAYER_CONV: {
      const McnnConvParam* p = static_cast<const McnnConvParam*>(rec);
      const u64 part = 4u * (static_cast<u64>(Out(u).iImgChnl) +
                             static_cast<u64>(p->iKnlSize_h) * p->iKnlSize_w * In(u).iImgChnl * Out(u).iImgChnl);
      i64 rows, cols;
      ConvMatrix(p, In(u), Out(u), &rows, &cols);
      const u64 exact = 4u * static_cast<u64>(std::max<i64>(rows * cols, 0) + (p->iBiasTerm == 1 ? ConvBiasCount(p, Out(u)) : 0));
      return std::max(part, exact);
    }
    case MCNN_LAYER_DECONV: {
      const McnnDeConvParam* p = static_cast<const McnnDeConvParam*>(rec);
      const u64 part = 4u * (static_cast<u64>(Out(u).iImgChnl) +
                             static_cast<u64>(p->iKnlSize_h) * p->iKnlSize_w * In(u).iImgChnl * Out(u).iImgChnl);
      const u64 exact = 4u * static_cast<u64>(std::max<i64>(DeconvCols(p, In(u)) * Out(u).iImgChnl, 0) +
                                              (p->iBiasTerm == 1 ? Out(u).iImgChnl : 0));
      return std::max(part, exact);
    }
    case MCNN_LAYER_ELTWISE: {
      const McnnEltwiseParam* p = static_cast<const McnnEltwiseParam*>(rec);
      return p->iEltOp == MCNN_ELT_SUM ? 4u * static_cast<u64>(u->stInpTensor.iTensLen) : 32u;
    }
    case MCNN_LAYER_FC: {
      const McnnFcParam* p = static_cast<const McnnFcParam*>(rec);
      return 4u * static_cast<u64>(Chw(In(u))) * static_cast<u64>(Chw(Out(u))) +
             (p->iBiasTerm == 1 ? 4u * static_cast<u64>(Chw(Out(u))) : 32u);
    }
    case MCNN_LAYER_RELU:
      return 4u * static_cast<u64>(static_cast<const McnnReluParam*>(rec)->stSlopeData.iVectLenth);
    case MCNN_LAYER_SCALE: {
      const McnnScaleParam* p = static_cast<const McnnScaleParam*>(rec);
      return 4u * static_cast<u64>(ChOrW(In(u))) + (p->iBiasTerm == 1 ? 4u * static_cast<u64>(ChOrW(Out(u))) : 0u);
    }
    case MCNN_LAYER_UPSAMPLE:
      return 4u * static_cast<u64>(static_cast<const McnnUpSampleParam*>(rec)->stScaleData.iVectLenth);
    case MCNN_LAYER_NORMALIZE: {
      const i32 shared = static_cast<const McnnNormalizeParam*>(rec)->iIsChannelShared;
      return shared == 1 ? 4u : shared == 0 ? 4u * static_cast<u64>(Out(u).iImgChnl) : 0u;
    }
    case MCNN_LAYER_PRIORBOX: {
      const McnnPriorBoxParam* p = static_cast<const McnnPriorBoxParam*>(rec);
      return 4u * (static_cast<u64>(p->stMinSizesVec.iVectLenth) + static_cast<u64>(p->stMaxSizesVec.iVectLenth) +
                   static_cast<u64>(p->stAspectRatiosVec.iVectLenth));
    }
    case MCNN_LAYER_PROPOSAL: {
      const McnnProposalParam* p = static_cast<const McnnProposalParam*>(rec);
      return 4u * (static_cast<u64>(p->stRatiosVec.iVectLenth) + static_cast<u64>(p->stScalesVec.iVectLenth));
    }
    case MCNN_LAYER_INPIMG: {
      const McnnInpImgParam* p = static_cast<const McnnInpImgParam*>(rec);
      const i64 n = MeanNormCount(Out(u), p->stMeanNorm.iMeanNormShape);
      (void)net;
      (void)inputCount;
      (void)inputs;
      return 4u * static_cast<u64>(n) * ((p->stMeanNorm.iMeanFlag == 1 ? 1u : 0u) + (p->stMeanNorm.iNormFlag == 1 ? 1u : 0u));
    }
    default: return 32u;
  }
}

u32 mcLoadLayerProto(i32 code, McnnProtoCtx* c, u64* paramBytes) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  u->iLayerType = static_cast<u32>(code);
  u->pvdLayerParam = c->record;
  u->pfnLayerExe = mcLayerExeTable[code - MCNN_LAYER_FIRST];
  u->iOutPlace = 1;
  const i32 fw = c->net->iFramework;
  switch (code) {
    case MCNN_LAYER_BN: {
      McnnBnParam* p = static_cast<McnnBnParam*>(c->record);
      TRY(AddInput(c));
      TRY(AddOutput(c));
      p->iFramework = fw;
      if (In(u).iImgChnl != Out(u).iImgChnl) {
        MCNN_LOG("iInpImgC: %d  iOutImgC: %d \n", In(u).iImgChnl, Out(u).iImgChnl);
        return MCNN_ERR_MODEL;
      }
      u->iOutPlace = IdsDiffer(u);
      break;
    }
    case MCNN_LAYER_CONV: {
      McnnConvParam* p = static_cast<McnnConvParam*>(c->record);
      p->iKnlSize_h = r->Int();
      p->iKnlSize_w = r->Int();
      p->iStride_h = r->Int();
      p->iStride_w = r->Int();
      p->iDilation_h = r->Int();
      p->iDilation_w = r->Int();
      p->iBiasTerm = r->Int();
      p->iGroupNum = r->Int();
      p->stPad.iPadTop = r->Int();
      p->stPad.iPadBottom = r->Int();
      p->stPad.iPadLeft = r->Int();
      p->stPad.iPadRight = r->Int();
      p->stPad.enPadType = r->Uint();
      p->stPad.enPadTerm = r->Int();
      p->stPad.fPadVal = static_cast<float>(r->Int());
      p->iFullConv = r->Int();
      p->pfConvBuf = nullptr;
      TRY(AddInput(c));
      TRY(AddOutput(c));
      if (!WindowFits({p->iKnlSize_h, p->iKnlSize_w, p->iStride_h, p->iStride_w, p->iDilation_h, p->iDilation_w},
                      p->stPad, p->iKnlSize_h, p->iKnlSize_w, In(u)))
        return MCNN_ERR_MODEL;
      u->iOutPlace = IdsDiffer(u);
      break;
    }
    case MCNN_LAYER_DROPOUT: {
      McnnDropOutParam* p = static_cast<McnnDropOutParam*>(c->record);
      p->fScale = r->Float();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      u->iOutPlace = 0;
      break;
    }
    case MCNN_LAYER_ELTWISE: {
      McnnEltwiseParam* p = static_cast<McnnEltwiseParam*>(c->record);
      p->iEltOp = r->Uint();
      const i32 n = r->Int();
      TRY(AddInputs(c, n, 1));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_FC: {
      McnnFcParam* p = static_cast<McnnFcParam*>(c->record);
      p->iBiasTerm = r->Int();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      c->nextIn[-1].iImgPitch = McnnPitchOf(In(u).iImgHgt, In(u).iImgWth);
      c->nextOut[-1].iImgPitch = McnnPitchOf(Out(u).iImgHgt, Out(u).iImgWth);
      break;
    }
    case MCNN_LAYER_LRN: {
      McnnLrnParam* p = static_cast<McnnLrnParam*>(c->record);
      p->iLocalSize = r->Int();
      p->fLrnAlpha = r->Float();
      p->fLrnBeta = r->Float();
      p->enNormRegion = r->Int();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      u->iOutPlace = 0;
      break;
    }
    case MCNN_LAYER_POOLING: {
      McnnPoolParam* p = static_cast<McnnPoolParam*>(c->record);
      p->iStrideWth = r->Int();
      p->iStrideHgt = r->Int();
      p->iKernelWth = r->Int();
      p->iKernelHgt = r->Int();
      p->iGlobalPooling = r->Int();
      p->stPoolPad.iPadTop = r->Int();
      p->stPoolPad.iPadBottom = r->Int();
      p->stPoolPad.iPadLeft = r->Int();
      p->stPoolPad.iPadRight = r->Int();
      p->stPoolPad.enPadType = r->Uint();
      p->stPoolPad.enPadTerm = r->Int();
      p->stPoolPad.fPadVal = 0.0f;
      p->iPoolMethod = r->Int();
      p->iFramework = fw;
      TRY(AddInput(c));
      TRY(AddOutput(c));
      if (!WindowFits({p->iStrideWth, p->iStrideHgt, p->iKernelWth, p->iKernelHgt}, p->stPoolPad, p->iKernelHgt,
                      p->iKernelWth, In(u)))
        return MCNN_ERR_MODEL;
      break;
    }
    case MCNN_LAYER_RELU: {
      McnnReluParam* p = static_cast<McnnReluParam*>(c->record);
      p->iReluType = r->Int();
      p->stSlopeData.iVectLenth = r->Int();
      if (p->stSlopeData.iVectLenth < 0) return MCNN_ERR_MODEL;
      p->iFramework = fw;
      TRY(AddInput(c));
      TRY(AddOutput(c));
      u->iOutPlace = IdsDiffer(u);
      break;
    }
    case MCNN_LAYER_SOFTMAX: {
      McnnSoftmaxParam* p = static_cast<McnnSoftmaxParam*>(c->record);
      TRY(AddInput(c));
      TRY(AddOutput(c));
      p->iSoftmaxAxis = r->Int();
      u->iOutPlace = IdsDiffer(u);
      break;
    }
    case MCNN_LAYER_DECONV: {
      McnnDeConvParam* p = static_cast<McnnDeConvParam*>(c->record);
      p->iKnlSize_h = r->Int();
      p->iKnlSize_w = r->Int();
      p->iStride_h = r->Int();
      p->iStride_w = r->Int();
      p->iDilation_h = r->Int();
      p->iDilation_w = r->Int();
      p->iBiasTerm = r->Int();
      p->iGroupNum = r->Int();
      p->stPad.iPadTop = r->Int();
      p->stPad.iPadBottom = r->Int();
      p->stPad.iPadLeft = r->Int();
      p->stPad.iPadRight = r->Int();
      p->stPad.enPadTerm = r->Int();
      p->stPad.enPadType = 0;
      p->stPad.fPadVal = 0.0f;
      p->iFramework = fw;
      TRY(AddInput(c));
      TRY(AddOutput(c));
      // The size rules divide by the strides and take the kernel's extent.
      if (p->iKnlSize_h < 1 || p->iKnlSize_w < 1 || p->iStride_h < 1 || p->iStride_w < 1 || p->iDilation_h < 1 ||
          p->iDilation_w < 1)
        return MCNN_ERR_MODEL;
      if (!WindowFits({p->iKnlSize_h, p->iKnlSize_w, p->iStride_h, p->iStride_w, p->iDilation_h, p->iDilation_w},
                      p->stPad, p->iKnlSize_h, p->iKnlSize_w, In(u)))
        return MCNN_ERR_MODEL;
      break;
    }
    case MCNN_LAYER_INPIMG: {
      McnnInpImgParam* p = static_cast<McnnInpImgParam*>(c->record);
      TRY(AddOutput(c));
      c->nextOut[-1].iImgPitch = McnnPitchOf(Out(u).iImgHgt, Out(u).iImgWth);
      p->stOutImg = Out(u);
      if (c->inputCount != static_cast<u32>(c->net->iNetInpImgNum)) {
        MCNN_LOG("Input Image Num Err: %d %d \n", c->inputCount, c->net->iNetInpImgNum);
        return MCNN_ERR_MODEL;
      }
      const SuperNetInpInf* e = InputEntry(c->net, u, c->inputCount, c->inputs);
      if (!e) {
        MCNN_LOG("No Matched Input Image ID \n");
        return MCNN_ERR_MODEL;
      }
      p->iPixFmt = e->iPixFmt;
      p->stMeanNorm.iMeanFlag = e->iMeanFlag;
      p->stMeanNorm.iNormFlag = e->iNormFlag;
      if (e->iMeanNormShape < 0 || e->iMeanNormShape >= 3) {
        MCNN_LOG("Input Image Mean/Norm Data Err \n");
        return MCNN_ERR_MODEL;
      }
      p->stMeanNorm.iMeanNormShape = e->iMeanNormShape;
      // Per-channel values: one per plane of the entry's pixel format (the
      // descriptor's arrays hold that many; an image of more channels would
      // read past them).
      i32 bytes, planes;
      mcPixelFormatShape(p->iPixFmt, &bytes, &planes);
      if ((e->iMeanFlag == 1 || e->iNormFlag == 1) && e->iMeanNormShape == 0 && planes != 0 &&
          planes != Out(u).iImgChnl) {
        MCNN_LOG("Input Image Mean/Norm Data Err \n");
        return MCNN_ERR_MODEL;
      }
      break;
    }
    case MCNN_LAYER_CONCAT: {
      McnnConcatParam* p = static_cast<McnnConcatParam*>(c->record);
      const i32 n = r->Int();
      TRY(AddInputs(c, n, 1));
      TRY(AddOutput(c));
      p->iAxis = r->Int();
      break;
    }
    case MCNN_LAYER_SCALE: {
      McnnScaleParam* p = static_cast<McnnScaleParam*>(c->record);
      p->iBiasTerm = r->Int();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      if (In(u).iImgChnl != Out(u).iImgChnl) return MCNN_ERR_MODEL;
      u->iOutPlace = IdsDiffer(u);
      break;
    }
    case MCNN_LAYER_ROIPOOL: {
      McnnRoiPoolParam* p = static_cast<McnnRoiPoolParam*>(c->record);
      p->iPoolMethod = r->Uint();
      p->fSpatialScale = r->Float();
      const i32 n = r->Int();
      TRY(AddInputs(c, n, 2));
      TRY(AddOutput(c));
      if (In(u).iImgChnl != Out(u).iImgChnl) {
        MCNN_LOG("iInpImgC: %d, iOutImgC: %d \n", In(u).iImgChnl, Out(u).iImgChnl);
        return MCNN_ERR_MODEL;
      }
      break;
    }
    case MCNN_LAYER_SIGMOID: {
      McnnSigmoidParam* p = static_cast<McnnSigmoidParam*>(c->record);
      TRY(AddInput(c));
      TRY(AddOutput(c));
      p->iFramework = fw;
      u->iOutPlace = IdsDiffer(u);
      break;
    }
    case MCNN_LAYER_UPSAMPLE: {
      McnnUpSampleParam* p = static_cast<McnnUpSampleParam*>(c->record);
      p->iUpScaleW = p->iUpScaleH = r->Int();
      p->stScaleData.iVectLenth = r->Int();
      if (p->stScaleData.iVectLenth < 0) return MCNN_ERR_MODEL;
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_SLICE: {
      McnnSliceParam* p = static_cast<McnnSliceParam*>(c->record);
      TRY(AddInput(c));
      const i32 n = r->Int();
      if (n < 1 || n > c->outLeft) return MCNN_ERR_MODEL;
      for (i32 k = 0; k < n; ++k) TRY(AddOutput(c));
      p->iAxis = r->Int();
      p->iDims = In(u).iImgDim;
      break;
    }
    case MCNN_LAYER_NORMALIZE: {
      McnnNormalizeParam* p = static_cast<McnnNormalizeParam*>(c->record);
      p->iAcrossSpatial = r->Int();
      p->iAcrossChannel = r->Int();
      p->iIsChannelShared = r->Int();
      p->fEps = r->Float();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_FLATTEN: {
      McnnFlattenParam* p = static_cast<McnnFlattenParam*>(c->record);
      p->iAxis = r->Int();
      p->iEndAxis = r->Int();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_DETOUT: {
      McnnDetOutParam* p = static_cast<McnnDetOutParam*>(c->record);
      p->iNumClasses = r->Int();
      p->iBackgroundLabelId = r->Int();
      p->fNmsThreshold = r->Float();
      p->iNmsTopK = r->Int();
      p->iKeepTopK = r->Int();
      p->fConfidenceThreshold = r->Float();
      const i32 n = r->Int();
      TRY(AddInputs(c, n, 3));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_RESHAPE: {
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_PRIORBOX: {
      McnnPriorBoxParam* p = static_cast<McnnPriorBoxParam*>(c->record);
      p->stMinSizesVec.iVectLenth = r->Int();
      p->stMaxSizesVec.iVectLenth = r->Int();
      p->stAspectRatiosVec.iVectLenth = r->Int();
      p->iFlip = r->Int();
      p->iClip = r->Int();
      for (int k = 0; k < 4; ++k) p->afVariance[k] = r->Float();
      p->iImgH = r->Int();
      p->iImgW = r->Int();
      p->fStepH = r->Float();
      p->fStepW = r->Float();
      p->fOffset = r->Float();
      if (p->stMinSizesVec.iVectLenth < 0 || p->stMaxSizesVec.iVectLenth < 0 || p->stAspectRatiosVec.iVectLenth < 0)
        return MCNN_ERR_MODEL;
      const i32 n = r->Int();
      TRY(AddInputs(c, n, 2));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_SHUFFLE: {
      McnnShuffleChannelParam* p = static_cast<McnnShuffleChannelParam*>(c->record);
      p->iGroupNum = r->Int();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_PERMUTE: {
      McnnPermuteParam* p = static_cast<McnnPermuteParam*>(c->record);
      p->iPermuteType = r->Int();
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_RESIZE_BILINEAR: {
      McnnResizeBilinearParam* p = static_cast<McnnResizeBilinearParam*>(c->record);
      p->iAlignCorners = static_cast<i32>(r->Uint());
      TRY(AddInput(c));
      TRY(AddOutput(c));
      break;
    }
    case MCNN_LAYER_PROPOSAL: {
      McnnProposalParam* p = static_cast<McnnProposalParam*>(c->record);
      p->iFeatStride = r->Int();
      p->iBaseSize = r->Int();
      p->iPreNmsTopN = r->Int();
      p->iPostNmsTopN = r->Int();
      p->fNmsThresh = r->Float();
      p->iMinSize = r->Int();
      p->stRatiosVec.iVectLenth = r->Int();
      p->stScalesVec.iVectLenth = r->Int();
      if (p->stRatiosVec.iVectLenth < 0 || p->stScalesVec.iVectLenth < 0) return MCNN_ERR_MODEL;
      const i32 n = r->Int();
      TRY(AddInputs(c, n, 3));
      TRY(AddOutput(c));
      break;
    }
    default: return MCNN_ERR_MODEL;
  }
  if (r->overrun) return MCNN_ERR_MODEL;
  *paramBytes = mcLayerParamBytes(c->net, u, c->inputCount, c->inputs);
  return MCNN_OK;
}

namespace {

// The flag word of Conv, Deconv and FC records: 0 = floats follow. The other
// two forms are reported and leave the matrix empty.
bool FloatFlag(McnnWeightReader* w, bool logSum, u32* st) {
  u32 flag;
  if (!w->U32(&flag)) {
    *st = MCNN_ERR_WEIGHT_LENGTH;
    return false;
  }
  *st = MCNN_OK;
  if (flag == MCNN_WEIGHT_FLAG_FLOAT) return true;
  if (flag == MCNN_WEIGHT_FLAG_HALF) {
    MCNN_LOG("half-precision weight data \n");
  } else {
    if (logSum)
      MCNN_LOG("iflag: %d ", static_cast<i32>((flag & 0xFF) + ((flag >> 8) & 0xFF) + ((flag >> 16) & 0xFF) + (flag >> 24)));
    MCNN_LOG("quantized weight data \n");
  }
  return false;
}

bool Count(McnnWeightReader* w, i32* n) { return w->I32(n); }

}  // namespace

u32 mcLoadLayerWeights(McnnNet* net, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32 inputCount,
                       const SuperNetInpInf* inputs) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  switch (u->iLayerType) {
    case MCNN_LAYER_BN: {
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
    case MCNN_LAYER_CONV: {
      McnnConvParam* p = static_cast<McnnConvParam*>(rec);
      u32 st;
      if (FloatFlag(w, true, &st)) {
        i32 k = 0;
        i64 rows, cols;
        ConvMatrix(p, In(u), Out(u), &rows, &cols);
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
    case MCNN_LAYER_DECONV: {
      McnnDeConvParam* p = static_cast<McnnDeConvParam*>(rec);
      u32 st;
      if (FloatFlag(w, false, &st)) {
        i32 k = 0;
        const i64 cols = DeconvCols(p, In(u)), need = cols * Out(u).iImgChnl;
        if (!Count(w, &k) || k != need) {
          MCNN_LOG("iKnlBufWth*iKnlBufHgt: %d, iKnlTtl: %d \n", static_cast<i32>(need), k);
          return bad;
        }
        if (!pw->Take(w, k, &p->stKnlMat_mcnn.pfMatData)) return bad;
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
    case MCNN_LAYER_FC: {
      McnnFcParam* p = static_cast<McnnFcParam*>(rec);
      u32 st;
      const i64 outN = Chw(Out(u)), inN = Chw(In(u));
      if (FloatFlag(w, false, &st)) {
        i32 k = 0;
        if (!Count(w, &k) || k != outN * inN) {
          MCNN_LOG("iInpChnl: %d, iOutChnl: %d, iOutHgt: %d, iOutWth: %d, iInpHgt: %d, iInpWth: %d, iKnlSize: %d \n",
                   In(u).iImgChnl, Out(u).iImgChnl, Out(u).iImgHgt, Out(u).iImgWth, In(u).iImgHgt, In(u).iImgWth, k);
          return bad;
        }
        if (!pw->Take(w, k, &p->stWeight.pfMatData)) return bad;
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
    case MCNN_LAYER_ELTWISE: {
      McnnEltwiseParam* p = static_cast<McnnEltwiseParam*>(rec);
      if (p->iEltOp != MCNN_ELT_SUM && p->iEltOp != MCNN_ELT_CHL_SCALE && p->iEltOp != MCNN_ELT_CHL_ADD) return MCNN_OK;
      i32 m = 0;
      if (!Count(w, &m) || m < 0) return bad;
      if (m == 0) {
        p->stInpCoef.iVectLenth = 0;
        p->stInpCoef.pfVectData = nullptr;
        return MCNN_OK;
      }
      if (p->iEltOp == MCNN_ELT_SUM && m != u->stInpTensor.iTensLen) {
        MCNN_LOG("iInpImgNum: %d, iCoeffNum: %d \n", u->stInpTensor.iTensLen, m);
        return bad;
      }
      // Operations 3 and 4 have a fixed room of 32 bytes: longer coefficient
      // arrays do not fit it and are refused.
      if (static_cast<u64>(m) > pw->room) {
        MCNN_LOG("iCoeffNum: %d, iCoeffRoom: %d \n", m, static_cast<i32>(pw->room));
        return bad;
      }
      if (!pw->Take(w, m, &p->stInpCoef.pfVectData)) return bad;
      p->stInpCoef.iVectLenth = m;
      return MCNN_OK;
    }
    case MCNN_LAYER_RELU: {
      McnnReluParam* p = static_cast<McnnReluParam*>(rec);
      const i32 n = p->stSlopeData.iVectLenth;
      if (n != 1 && n != In(u).iImgChnl && n != In(u).iImgWth) {
        MCNN_LOG("iSlopeLen: %d, iInpChnl: %d \n", n, In(u).iImgChnl);
        return bad;
      }
      if (!pw->Take(w, n, &p->stSlopeData.pfVectData)) return bad;
      return MCNN_OK;
    }
    case MCNN_LAYER_SCALE: {
      McnnScaleParam* p = static_cast<McnnScaleParam*>(rec);
      i32 n = 0;
      const i32 need = ChOrW(In(u));
      if (!Count(w, &n) || n != need) {
        MCNN_LOG("iScaleParam: %d, iInpImgChnl: %d \n", n, need);
        return bad;
      }
      if (!pw->Take(w, n, &p->stScaleData.pfVectData)) return bad;
      p->stScaleData.iVectLenth = n;
      if (p->iBiasTerm == 1) {
        i32 m = 0;
        const i32 needB = ChOrW(Out(u));
        if (!Count(w, &m) || m != needB) {
          MCNN_LOG("iOutImgChnl: %d, iBiasParam: %d \n", needB, m);
          return bad;
        }
        if (!pw->Take(w, m, &p->stBiasData.pfVectData)) return bad;
        p->stBiasData.iVectLenth = m;
      }
      return MCNN_OK;
    }
    case MCNN_LAYER_UPSAMPLE: {
      McnnUpSampleParam* p = static_cast<McnnUpSampleParam*>(rec);
      i32 n = 0;
      if (!Count(w, &n) || n != p->stScaleData.iVectLenth) {
        MCNN_LOG("Error: The parameter length of upsample is not match between bin(%d) and proto(%d).\n", n,
                 p->stScaleData.iVectLenth);
        return bad;
      }
      if (!pw->Take(w, n, &p->stScaleData.pfVectData)) return bad;
      return MCNN_OK;
    }
    case MCNN_LAYER_NORMALIZE: {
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
      p->stScaleData.iVectLenth = n;
      return MCNN_OK;
    }
    case MCNN_LAYER_PRIORBOX: {
      McnnPriorBoxParam* p = static_cast<McnnPriorBoxParam*>(rec);
      i32 n = 0;
      if (!Count(w, &n) || n != p->stMinSizesVec.iVectLenth) {
        MCNN_LOG("iMinSizeSize: %d, stMinSizesVec.iVectLenth: %d \n", n, p->stMinSizesVec.iVectLenth);
        return bad;
      }
      if (!pw->Take(w, n, &p->stMinSizesVec.pfVectData)) return bad;
      if (!Count(w, &n) || n != p->stMaxSizesVec.iVectLenth) {
        MCNN_LOG("iMaxSizeSize: %d, stMaxSizesVec.iVectLenth: %d \n", n, p->stMaxSizesVec.iVectLenth);
        return bad;
      }
      if (!pw->Take(w, n, &p->stMaxSizesVec.pfVectData)) return bad;
      if (!Count(w, &n) || n != p->stAspectRatiosVec.iVectLenth) {
        MCNN_LOG("iAspectRateNum: %d, stAspectRatiosVec.iVectLenth: %d \n", n, p->stAspectRatiosVec.iVectLenth);
        return bad;
      }
      if (!pw->Take(w, n, &p->stAspectRatiosVec.pfVectData)) return bad;
      return MCNN_OK;
    }
    case MCNN_LAYER_PROPOSAL: {
      McnnProposalParam* p = static_cast<McnnProposalParam*>(rec);
      i32 n = 0;
      if (!Count(w, &n) || n != p->stRatiosVec.iVectLenth) {
        MCNN_LOG("Error: RatiosNum != 3\n");
        return MCNN_ERR_PROPOSAL_COUNT;
      }
      if (!pw->Take(w, n, &p->stRatiosVec.pfVectData)) return bad;
      if (!Count(w, &n) || n != p->stScalesVec.iVectLenth) {
        MCNN_LOG("Error: ScaleNum != 3\n");
        return MCNN_ERR_PROPOSAL_COUNT;
      }
      if (!pw->Take(w, n, &p->stScalesVec.pfVectData)) return bad;
      return MCNN_OK;
    }
    case MCNN_LAYER_INPIMG: {
      McnnInpImgParam* p = static_cast<McnnInpImgParam*>(rec);
      const SuperNetInpInf* e = InputEntry(net, u, inputCount, inputs);
      if (!e) return MCNN_ERR_MODEL;
      const u64 n = static_cast<u64>(MeanNormCount(Out(u), p->stMeanNorm.iMeanNormShape));
      if (p->stMeanNorm.iMeanFlag == 1 && !pw->Copy(e->pfMean, n, &p->stMeanNorm.pfMean)) return bad;
      if (p->stMeanNorm.iNormFlag == 1 && !pw->Copy(e->pfNorm, n, &p->stMeanNorm.pfNorm)) return bad;
      return MCNN_OK;
    }
    default: return MCNN_OK;
  }
}

const char* mcLayerInitErrText(i32 code) {
  switch (code) {
    case MCNN_LAYER_BN: return "BN Layer Init Err: %x \n";
    case MCNN_LAYER_CONV: return "Conv Layer Init Err: %x \n";
    case MCNN_LAYER_DROPOUT: return "DropOut Layer Init Err: %x \n";
    case MCNN_LAYER_ELTWISE: return "Eltwise Layer Init Err: %x \n";
    case MCNN_LAYER_FC: return "FC Layer Init Err: %x \n";
    case MCNN_LAYER_LRN: return "Lrn Layer Init Err: %x \n";
    case MCNN_LAYER_POOLING: return "Pooling Layer Init Err: %x \n";
    case MCNN_LAYER_RELU: return "Relu Layer Init Err: %x \n";
    case MCNN_LAYER_SOFTMAX: return "Softmax Layer Init Err: %x \n";
    case MCNN_LAYER_DECONV: return "Deconv Layer Init Err: %d \n";
    case MCNN_LAYER_INPIMG: return "InpImg Layer Init Err: %d \n";
    case MCNN_LAYER_CONCAT: return "Concat Layer Init Err: %x \n";
    case MCNN_LAYER_SCALE: return "Scale Layer Init Err: %x \n";
    case MCNN_LAYER_ROIPOOL: return "RoiPool Layer Init Err: %x \n";
    case MCNN_LAYER_SIGMOID: return "Sigmoid Layer Init Err: %x \n";
    case MCNN_LAYER_UPSAMPLE: return "UpSample Layer Init Err: %x \n";
    case MCNN_LAYER_SLICE: return "Slice Layer Init Err: %x \n";
    case MCNN_LAYER_NORMALIZE: return "Normalize Layer Init Err: %x \n";
    case MCNN_LAYER_FLATTEN: return "Flatten Layer Init Err: %x \n";
    case MCNN_LAYER_DETOUT: return "DetectionOutput Layer Init Err: %x \n";
    case MCNN_LAYER_RESHAPE: return "Reshape Layer Init Err: %x \n";
    case MCNN_LAYER_PRIORBOX: return "PriorBox Layer Init Err: %x \n";
    case MCNN_LAYER_SHUFFLE: return "ShuffleChannel Layer Init Err: %x \n";
    case MCNN_LAYER_PERMUTE: return "Permute Layer Init Err: %x \n";
    case MCNN_LAYER_RESIZE_BILINEAR: return "ResizeBilinear Layer Init Err: %x \n";
    case MCNN_LAYER_PROPOSAL: return "Proposal Layer Init Err: %x \n";
    default: return "%x \n";
  }
}

const char* mcLayerParamErrText(i32 code) {
  switch (code) {
    case MCNN_LAYER_BN: return "BN Param Set Err: %x \n";
    case MCNN_LAYER_CONV: return "Conv Param Set Err: %x \n";
    case MCNN_LAYER_DROPOUT: return "Dropout Param Set Err: %x \n";
    case MCNN_LAYER_ELTWISE: return "Eltwise Param Set Err: %x \n";
    case MCNN_LAYER_FC: return "FC Param Set Err: %d \n";
    case MCNN_LAYER_LRN: return "Lrn Param Set Err: %x \n";
    case MCNN_LAYER_POOLING: return "Pool Param Set Err: %x \n";
    case MCNN_LAYER_RELU: return "Relu Param Set Err: %x \n";
    case MCNN_LAYER_SOFTMAX: return "Softmax Param Set Err: %x \n";
    case MCNN_LAYER_DECONV: return "Deconv Param Set Err: %x \n";
    case MCNN_LAYER_INPIMG: return "InpImg Param Set Err: %x \n";
    case MCNN_LAYER_CONCAT: return "Concat Param Set Err: %d \n";
    case MCNN_LAYER_SCALE: return "Scale Param Set Err: %x \n";
    case MCNN_LAYER_ROIPOOL: return "RoiPool Param Set Err: %d \n";
    case MCNN_LAYER_SIGMOID: return "Sigmoid Param Set Err: %d \n";
    case MCNN_LAYER_UPSAMPLE: return "UpSampling Param Set Err: %d \n";
    case MCNN_LAYER_SLICE: return "Slice Param Set Err: %d \n";
    case MCNN_LAYER_NORMALIZE: return "Normalize Param Set Err: %x \n";
    case MCNN_LAYER_FLATTEN: return "Flatten Param Set Err: %x \n";
    case MCNN_LAYER_DETOUT: return "DetectionOutput Param Set Err: %x \n";
    case MCNN_LAYER_RESHAPE: return "Reshape Param Set Err: %x \n";
    case MCNN_LAYER_PRIORBOX: return "PriorBox Param Set Err: %x \n";
    case MCNN_LAYER_SHUFFLE: return "ShuffleChannel Param Set Err: %d \n";
    case MCNN_LAYER_PERMUTE: return "Permute Param Set Err: %x \n";
    case MCNN_LAYER_RESIZE_BILINEAR: return "Resize Bilinear Param Set Err: %d \n";
    case MCNN_LAYER_PROPOSAL: return "Proposal Param Set Err: %d \n";
    default: return "%x \n";
  }
}
