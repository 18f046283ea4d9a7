// The two layer forward tables and their entries: each entry completes the
// kernel's arguments from the layer record (and, where marked, sets the
// layer's thread count first).

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_deconv.h"
#include "cnn/cpu/mcnn_detect.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_input.h"
#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_norm.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pool.h"
#include "cnn/cpu/mcnn_shape.h"

namespace {

// The tables hand over an untyped pointer, so nothing checks that P is the type the record was
// created with. Each entry must name the parameter type of its own layer.
template <typename P>
P* Rec(void* p) {
  return static_cast<P*>(p);
}

// Passes the status on unchanged; the log line is the only effect.
u32 Logged(u32 st) {
  if (st != MCNN_OK) MCNN_LOG("%x \n", st);
  return st;
}

// Views a 1-D record as a vector: its width is the length and the data pointer is shared, so what
// a kernel writes through the vector lands in the image's own memory.
McnnVector VecOf(const McnnImage& m) { return McnnVector{m.iImgWth, m.pfImgData}; }

// --- the work a layer tells its thread count (McnnLayerWork's units)

u64 Positive(i32 v) { return v > 0 ? static_cast<u64>(v) : 0; }

// What a group of a grouped layer costs besides its sums: its own border
// copy, working buffers and kernel set-up (some microseconds each, which
// is most of a depthwise layer's time).
constexpr u64 kGroupWork = u64{1} << 16;

u64 ConvWork(const McnnConvParam* p) {
  // The full form is estimated from the value counts alone: no taps per output, but the input
  // counted once more.
  if (p->iFullConv == 1) return McnnLayerWork(p->stInpImg, p->stOutImg, 0) + McnnValues(p->stInpImg);
  // A group count of 0 or less counts as 1, which also keeps the division below defined.
  const u64 groups = p->iGroupNum > 0 ? static_cast<u64>(p->iGroupNum) : 1;
  // Each output value sums over one kernel window in its group's input channels. A 3 x 3 kernel on
  // 32 channels gives 288 taps with one group; with 32 groups it gives 9, and the group term adds
  // 32 x 65536 = 2097152.
  const u64 taps = Positive(p->iKnlSize_h) * Positive(p->iKnlSize_w) * (Positive(p->stInpImg.iImgChnl) / groups);
  return McnnLayerWork(p->stInpImg, p->stOutImg, taps) + (groups > 1 ? groups * kGroupWork : 0);
}

u64 DeconvWork(const McnnDeConvParam* p) {
  const u64 groups = p->iGroupNum > 0 ? static_cast<u64>(p->iGroupNum) : 1;
  // Here the cost follows the input: each input value is spread over a kernel window in its
  // group's output channels, so the taps use stOutImg's channels and are multiplied by the input's
  // value count. A 4 x 4 kernel with 16 output channels and one group costs 256 per input value.
  const u64 taps = Positive(p->iKnlSize_h) * Positive(p->iKnlSize_w) * (Positive(p->stOutImg.iImgChnl) / groups);
  return McnnLayerWork(p->stInpImg, p->stOutImg, 0) + taps * McnnValues(p->stInpImg) +
         (groups > 1 ? groups * kGroupWork : 0);
}

u64 PoolWork(const McnnPoolParam* p) {
  // Global pooling is charged for its input values once, whatever the kernel fields say; otherwise
  // the charge is a full window, 9 taps for 3 x 3.
  if (p->iGlobalPooling == 1) return McnnLayerWork(p->stInpImg, p->stOutImg, 0) + McnnValues(p->stInpImg);
  return McnnLayerWork(p->stInpImg, p->stOutImg, Positive(p->iKernelHgt) * Positive(p->iKernelWth));
}

u64 EltwiseWork(const McnnEltwiseParam* p) {
  // The record holds tensors rather than single images, so the estimate is summed here: two inputs
  // and one output of 1000 values each give 2 x 5000 + 4000 = 14000. It grows with the input
  // count, as Sum, Max and Prod run one more pass for each further input.
  u64 w = 0;
  for (i32 k = 0; k < p->stInpTensVec.iTensLen; ++k) w += 5 * McnnValues(p->stInpTensVec.pstTensData[k]);
  for (i32 k = 0; k < p->stOutTensVec.iTensLen; ++k) w += 4 * McnnValues(p->stOutTensVec.pstTensData[k]);
  return w;
}

// --- first table

u32 mcBNLayerExe(void* v) {
  McnnBnParam* p = Rec<McnnBnParam>(v);
  // The guard t must stay a named local and come before the kernel call: it lives until the
  // function returns, whereas an unnamed temporary would be destroyed at the end of its own
  // statement. The other entries with a McnnLayerThreads rely on the same order.
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, 1));
  return Logged(mcBatchNormInter(&p->stInpImg, &p->stAParam, &p->stBParam, &p->stOutImg));
}

u32 mcConvLayerExe(void* v) {
  McnnConvParam* p = Rec<McnnConvParam>(v);
  McnnLayerThreads t(p->iThreadNum, ConvWork(p));
  // The iFullConv test has to agree with the one in ConvWork, otherwise the thread count would be
  // chosen for the other kernel's cost.
  const u32 st = p->iFullConv == 1
                     ? mcFullConvInter(&p->stInpImg, &p->stKnlMat_mcnn, &p->stBias, p, &p->stPad, &p->stOutImg)
                     : mcConvInter(&p->stInpImg, &p->stKnlMat_mcnn, &p->stBias, p, &p->stPad, &p->stOutImg);
  if (st != MCNN_OK) MCNN_LOG(" %x \n", st);
  return st;
}

u32 mcDropOutLayerExe(void* v) {
  McnnDropOutParam* p = Rec<McnnDropOutParam>(v);
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, 1));
  // A 1-D record goes to the vector kernel with its width as the length; others go to the image
  // kernel, which uses channels, height and pitch.
  if (p->stInpImg.iImgDim == 1) {
    McnnVector in = VecOf(p->stInpImg), out = VecOf(p->stOutImg);
    return Logged(mcDropOutVec(&in, &out, p->fScale));
  }
  return mcDropOutImg(&p->stInpImg, &p->stOutImg, p->fScale);
}

u32 mcEltwiseLayerExe(void* v) {
  McnnEltwiseParam* p = Rec<McnnEltwiseParam>(v);
  McnnLayerThreads t(p->iThreadNum, EltwiseWork(p));
  return Logged(mcEltwiseInter(&p->stInpTensVec, &p->stInpCoef, p->iEltOp, &p->stOutTensVec));
}

u32 mcFCLayerExe(void* v) {
  McnnFcParam* p = Rec<McnnFcParam>(v);
  // Each output is a dot product with the whole input, so the taps per output equal the input's
  // value count: 512 input values mean 512 per output.
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, McnnValues(p->stInpImg)));
  return Logged(mcInnerProductInter(&p->stInpImg, &p->stWeight, &p->stBias, static_cast<u32>(p->iBiasTerm), &p->stOutImg));
}

u32 mcLrnLayerExe(void* v) {
  McnnLrnParam* p = Rec<McnnLrnParam>(v);
  // The taps are twice the local size, 10 for a size of 5; a negative size counts as 0 instead of
  // wrapping to a huge unsigned number.
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, Positive(p->iLocalSize) * 2));
  return Logged(mcLrnInter(&p->stInpImg, p, &p->stOutImg));
}

u32 mcPoolLayerExe(void* v) {
  McnnPoolParam* p = Rec<McnnPoolParam>(v);
  McnnLayerThreads t(p->iThreadNum, PoolWork(p));
  // Three kernels share this entry: windowed pooling, global pooling into an image, and global
  // pooling into a 1-D output, which is passed as a vector over the output's memory.
  if (p->iGlobalPooling != 1) return Logged(mcPoolInter(&p->stInpImg, p, &p->stOutImg));
  if (p->stOutImg.iImgDim != 1) return Logged(mcGlobalPoolingImgInter(&p->stInpImg, p, &p->stOutImg));
  McnnVector out = VecOf(p->stOutImg);
  return Logged(mcGlobalPoolingInter(&p->stInpImg, p, &out));
}

u32 mcReluLayerExe(void* v) {
  McnnReluParam* p = Rec<McnnReluParam>(v);
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, 1));
  if (p->stInpImg.iImgDim == 1) {
    McnnVector in = VecOf(p->stInpImg), out = VecOf(p->stOutImg);
    return Logged(mcReluVecInter(&in, p, p->iReluType, &out));
  }
  return Logged(mcReluImgInter(&p->stInpImg, p, p->iReluType, &p->stOutImg));
}

u32 mcSoftmaxLayerExe(void* v) {
  McnnSoftmaxParam* p = Rec<McnnSoftmaxParam>(v);
  // The charge of 8 is fixed and does not depend on the axis.
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, 8));
  return Logged(mcSoftmaxInter(&p->stInpImg, &p->stOutImg, p->stInpImg.iImgDim, p->iSoftmaxAxis));
}

u32 mcDeconvLayerExe(void* v) {
  McnnDeConvParam* p = Rec<McnnDeConvParam>(v);
  McnnLayerThreads t(p->iThreadNum, DeconvWork(p));
  return Logged(mcDeConvInter(&p->stInpImg, &p->stKnlMat_mcnn, &p->stBias, &p->stPad, p, &p->stOutImg));
}

u32 mcInpImgLayerExe(void* v) {
  McnnInpImgParam* p = Rec<McnnInpImgParam>(v);
  // This entry sets no thread count and returns the kernel's status without logging it here.
  return mcInpImgInter(p->iSrcChnl, p->iSrcWth, p->iSrcHgt, static_cast<u8*>(p->pvdSrcData), p->iPixFmt,
                       p->iElemType, &p->stMeanNorm, &p->stOutImg);
}

u32 mcConcatLayerExe(void* v) {
  McnnConcatParam* p = Rec<McnnConcatParam>(v);
  // The dimension count is taken from the first input, so the inputs are expected to agree on it.
  // An empty tensor gives 0 instead of reading an element that is not there.
  const u32 dims = p->stInpTensor.iTensLen > 0 ? static_cast<u32>(p->stInpTensor.pstTensData[0].iImgDim) : 0u;
  return Logged(mcConcatInter(&p->stInpTensor, dims, static_cast<u32>(p->iAxis), &p->stOutImg));
}

u32 mcScaleLayerExe(void* v) {
  McnnScaleParam* p = Rec<McnnScaleParam>(v);
  McnnLayerThreads t(p->iThreadNum, McnnLayerWork(p->stInpImg, p->stOutImg, 1));
  return Logged(mcScaleInter(&p->stInpImg, static_cast<u32>(p->iBiasTerm), &p->stBiasData, &p->stScaleData, &p->stOutImg));
}

u32 mcRoiPoolLayerExe(void* v) {
  McnnRoiPoolParam* p = Rec<McnnRoiPoolParam>(v);
  return Logged(mcRoiPoolInter(&p->stInpImg, &p->stRoiImg, p->iPoolMethod, p->fSpatialScale, &p->stOutImg));
}

u32 mcSigmoidLayerExe(void* v) {
  McnnSigmoidParam* p = Rec<McnnSigmoidParam>(v);
  // Unlike the ReLU entry, which has the same split by dimension, this one leaves the thread count
  // as it finds it.
  if (p->stInpImg.iImgDim == 1) {
    McnnVector in = VecOf(p->stInpImg), out = VecOf(p->stOutImg);
    return Logged(mcSigmoidVecInter(&in, &out));
  }
  return Logged(mcSigmoidImgInter(&p->stInpImg, &p->stOutImg));
}

u32 mcUpSampleLayerExe(void* v) {
  McnnUpSampleParam* p = Rec<McnnUpSampleParam>(v);
  return Logged(mcUpSampleInter(&p->stInpImg, p->iUpScaleW, p->iUpScaleH, &p->stScaleData, &p->stOutImg));
}

u32 mcSliceLayerExe(void* v) {
  McnnSliceParam* p = Rec<McnnSliceParam>(v);
  return Logged(mcSliceInter(&p->stInpImg, static_cast<u32>(p->iDims), p->iAxis, &p->stOutTensor));
}

u32 mcNormalizeLayerExe(void* v) {
  McnnNormalizeParam* p = Rec<McnnNormalizeParam>(v);
  return Logged(mcNormalizeInter(&p->stInpImg, p, &p->stOutImg));
}

u32 mcFlattenLayerExe(void* v) {
  McnnFlattenParam* p = Rec<McnnFlattenParam>(v);
  return Logged(mcFlattenInter(&p->stInpImg, p->iAxis, p->iEndAxis, &p->stOutImg));
}

u32 mcDetectionOutputLayerExe(void* v) {
  McnnDetOutParam* p = Rec<McnnDetOutParam>(v);
  // Both tables point at this entry, so a change here affects the single-threaded table too.
  return mcDetectionOutputInter(&p->stConfData, &p->stLocData, &p->stPriorData, p, &p->stOutData);
}

u32 mcReshapeLayerExe(void* v) {
  McnnReshapeParam* p = Rec<McnnReshapeParam>(v);
  return mcReshapeInter(&p->stInpImg, &p->stOutImg);
}

u32 mcPriorBoxLayerExe(void* v) {
  McnnPriorBoxParam* p = Rec<McnnPriorBoxParam>(v);
  return Logged(mcPriorBoxInter(&p->stInpImg0, &p->stInpImg1, p, &p->stMinSizesVec, &p->stMaxSizesVec,
                                &p->stAspectRatiosVec, &p->stOutImg));
}

u32 mcShuffleChannelLayerExe(void* v) {
  McnnShuffleChannelParam* p = Rec<McnnShuffleChannelParam>(v);
  return Logged(mcChnlShuffleInter(&p->stInpImg, p->iGroupNum, &p->stOutImg));
}

u32 mcPermuteLayerExe(void* v) {
  McnnPermuteParam* p = Rec<McnnPermuteParam>(v);
  return Logged(mcPermuteInter(&p->stInpImg, static_cast<u32>(p->iPermuteType), &p->stOutImg));
}

u32 mcResizeBilinearLayerExe(void* v) {
  McnnResizeBilinearParam* p = Rec<McnnResizeBilinearParam>(v);
  return Logged(mcResizeBilinearInter(&p->stInpImg, static_cast<u32>(p->iAlignCorners), &p->stOutImg));
}

u32 mcProposalLayerExe(void* v) {
  McnnProposalParam* p = Rec<McnnProposalParam>(v);
  return Logged(mcProposalInter(&p->stInpImg0, &p->stInpImg1, &p->stImgInfo, p, &p->stOutImg));
}

// --- second table (single-threaded twins)

u32 mcBNLayerExe_st(void* v) {
  McnnBnParam* p = Rec<McnnBnParam>(v);
  return Logged(mcBatchNormInter_st(&p->stInpImg, &p->stAParam, &p->stBParam, &p->stOutImg));
}

u32 mcConvLayerExe_st(void* v) {
  McnnConvParam* p = Rec<McnnConvParam>(v);
  const u32 st = p->iFullConv == 1
                     ? mcFullConvInter_st(&p->stInpImg, &p->stKnlMat_mcnn, &p->stBias, p, &p->stPad, &p->stOutImg)
                     : mcConvInter_st(&p->stInpImg, &p->stKnlMat_mcnn, &p->stBias, p, &p->stPad, &p->stOutImg);
  if (st != MCNN_OK) MCNN_LOG(" %x \n", st);
  return st;
}

u32 mcDropOutLayerExe_st(void* v) {
  McnnDropOutParam* p = Rec<McnnDropOutParam>(v);
  // One of two places in the second table that create a McnnLayerThreads, the other being the 1-D
  // branch of mcReluLayerExe_st. It gets just the record's thread count, with no work estimate.
  McnnLayerThreads t(p->iThreadNum);
  if (p->stInpImg.iImgDim == 1) {
    McnnVector in = VecOf(p->stInpImg), out = VecOf(p->stOutImg);
    return Logged(mcDropOutVec_st(&in, &out, p->fScale));
  }
  return mcDropOutImg_st(&p->stInpImg, &p->stOutImg, p->fScale);
}

u32 mcEltwiseLayerExe_st(void* v) {
  McnnEltwiseParam* p = Rec<McnnEltwiseParam>(v);
  return Logged(mcEltwiseInter_st(&p->stInpTensVec, &p->stInpCoef, p->iEltOp, &p->stOutTensVec));
}

u32 mcFCLayerExe_st(void* v) {
  McnnFcParam* p = Rec<McnnFcParam>(v);
  return Logged(mcInnerProductInter_st(&p->stInpImg, &p->stWeight, &p->stBias, static_cast<u32>(p->iBiasTerm), &p->stOutImg));
}

u32 mcLrnLayerExe_st(void* v) {
  McnnLrnParam* p = Rec<McnnLrnParam>(v);
  return Logged(mcLrnInter_st(&p->stInpImg, p, &p->stOutImg));
}

u32 mcPoolLayerExe_st(void* v) {
  McnnPoolParam* p = Rec<McnnPoolParam>(v);
  // Keep these three cases in step with mcPoolLayerExe, so that a record takes the matching kernel
  // from either table.
  if (p->iGlobalPooling != 1) return Logged(mcPoolInter_st(&p->stInpImg, p, &p->stOutImg));
  if (p->stOutImg.iImgDim != 1) return Logged(mcGlobalPoolingImgInter_st(&p->stInpImg, p, &p->stOutImg));
  McnnVector out = VecOf(p->stOutImg);
  return Logged(mcGlobalPoolingInter_st(&p->stInpImg, p, &out));
}

u32 mcReluLayerExe_st(void* v) {
  McnnReluParam* p = Rec<McnnReluParam>(v);
  if (p->stInpImg.iImgDim == 1) {
    // The thread count is set for this branch alone; t is destroyed when the block is left, and
    // the image form below runs without it.
    McnnLayerThreads t(p->iThreadNum);
    McnnVector in = VecOf(p->stInpImg), out = VecOf(p->stOutImg);
    return Logged(mcReluVecInter_st(&in, p, p->iReluType, &out));
  }
  return Logged(mcReluImgInter_st(&p->stInpImg, p, p->iReluType, &p->stOutImg));
}

u32 mcSoftmaxLayerExe_st(void* v) {
  McnnSoftmaxParam* p = Rec<McnnSoftmaxParam>(v);
  return Logged(mcSoftmaxInter_st(&p->stInpImg, &p->stOutImg, p->stInpImg.iImgDim, p->iSoftmaxAxis));
}

u32 mcDeconvLayerExe_st(void* v) {
  McnnDeConvParam* p = Rec<McnnDeConvParam>(v);
  // The second-table kernel is mcDeConvScatter, called with the same arguments as mcDeConvInter in
  // the first.
  return Logged(mcDeConvScatter(&p->stInpImg, &p->stKnlMat_mcnn, &p->stBias, &p->stPad, p, &p->stOutImg));
}

u32 mcInpImgLayerExe_st(void* v) {
  McnnInpImgParam* p = Rec<McnnInpImgParam>(v);
  return mcInpImgInter_st(p->iSrcChnl, p->iSrcWth, p->iSrcHgt, static_cast<u8*>(p->pvdSrcData), p->iPixFmt,
                          p->iElemType, &p->stMeanNorm, &p->stOutImg);
}

u32 mcScaleLayerExe_st(void* v) {
  McnnScaleParam* p = Rec<McnnScaleParam>(v);
  return Logged(mcScaleInter_st(&p->stInpImg, static_cast<u32>(p->iBiasTerm), &p->stBiasData, &p->stScaleData, &p->stOutImg));
}

u32 mcSigmoidLayerExe_st(void* v) {
  McnnSigmoidParam* p = Rec<McnnSigmoidParam>(v);
  if (p->stInpImg.iImgDim == 1) {
    McnnVector in = VecOf(p->stInpImg), out = VecOf(p->stOutImg);
    return Logged(mcSigmoidVecInter_st(&in, &out));
  }
  return Logged(mcSigmoidImgInter_st(&p->stInpImg, &p->stOutImg));
}

u32 mcUpSampleLayerExe_st(void* v) {
  McnnUpSampleParam* p = Rec<McnnUpSampleParam>(v);
  return Logged(mcUpSampleInter_st(&p->stInpImg, p->iUpScaleW, p->iUpScaleH, &p->stScaleData, &p->stOutImg));
}

u32 mcNormalizeLayerExe_st(void* v) {
  McnnNormalizeParam* p = Rec<McnnNormalizeParam>(v);
  return Logged(mcNormalizeInter_st(&p->stInpImg, p, &p->stOutImg));
}

// The copy layers and the detector heads run the same forwards in both
// tables and set no thread count in either: their second-table entries are
// the first table's.
u32 mcConcatLayerExe_st(void* v) { return mcConcatLayerExe(v); }
u32 mcRoiPoolLayerExe_st(void* v) { return mcRoiPoolLayerExe(v); }
u32 mcSliceLayerExe_st(void* v) { return mcSliceLayerExe(v); }
u32 mcFlattenLayerExe_st(void* v) { return mcFlattenLayerExe(v); }
u32 mcPriorBoxLayerExe_st(void* v) { return mcPriorBoxLayerExe(v); }
u32 mcShuffleChannelLayerExe_st(void* v) { return mcShuffleChannelLayerExe(v); }
u32 mcPermuteLayerExe_st(void* v) { return mcPermuteLayerExe(v); }
u32 mcResizeBilinearLayerExe_st(void* v) { return mcResizeBilinearLayerExe(v); }
u32 mcProposalLayerExe_st(void* v) { return mcProposalLayerExe(v); }

}  // namespace

// The position in the list is the index a caller uses, so entries cannot be reordered: a shifted
// entry would cast another layer's record to its own type. Slots 15, 22, 25 and 29 are null, and a
// caller has to test for that before calling.
const McnnLayerExe mcLayerExeTable[MCNN_LAYER_SLOTS] = {
    mcBNLayerExe,        mcConvLayerExe,           mcDropOutLayerExe,       mcEltwiseLayerExe,
    mcFCLayerExe,        mcLrnLayerExe,            mcPoolLayerExe,          mcReluLayerExe,
    mcSoftmaxLayerExe,   mcDeconvLayerExe,         mcInpImgLayerExe,        mcConcatLayerExe,
    mcScaleLayerExe,     mcRoiPoolLayerExe,        mcSigmoidLayerExe,       nullptr,
    mcUpSampleLayerExe,  mcSliceLayerExe,          mcNormalizeLayerExe,     mcFlattenLayerExe,
    mcDetectionOutputLayerExe, mcReshapeLayerExe,  nullptr,                 mcPriorBoxLayerExe,
    mcShuffleChannelLayerExe,  nullptr,            mcPermuteLayerExe,       mcResizeBilinearLayerExe,
    mcProposalLayerExe,  nullptr,
};

// Slots and null positions must match mcLayerExeTable, so that one index means the same layer in
// both. Slots 20 and 21 hold the first table's functions directly; the other shared forwards go
// through thin _st wrappers.
const McnnLayerExe mcLayerExeTable_st[MCNN_LAYER_SLOTS] = {
    mcBNLayerExe_st,     mcConvLayerExe_st,        mcDropOutLayerExe_st,    mcEltwiseLayerExe_st,
    mcFCLayerExe_st,     mcLrnLayerExe_st,         mcPoolLayerExe_st,       mcReluLayerExe_st,
    mcSoftmaxLayerExe_st, mcDeconvLayerExe_st,     mcInpImgLayerExe_st,     mcConcatLayerExe_st,
    mcScaleLayerExe_st,  mcRoiPoolLayerExe_st,     mcSigmoidLayerExe_st,    nullptr,
    mcUpSampleLayerExe_st, mcSliceLayerExe_st,     mcNormalizeLayerExe_st,  mcFlattenLayerExe_st,
    mcDetectionOutputLayerExe, mcReshapeLayerExe,  nullptr,                 mcPriorBoxLayerExe_st,
    mcShuffleChannelLayerExe_st, nullptr,          mcPermuteLayerExe_st,    mcResizeBilinearLayerExe_st,
    mcProposalLayerExe_st, nullptr,
};
