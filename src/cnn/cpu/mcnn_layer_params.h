// Layer records of the CPU net: one per layer type, members in the order the
// loaders fill them. The proto loaders fill the hyper-parameters, the weight
// loaders point the vectors and matrices into the net's parameter block, and
// the forward loop copies the current image records and thread count in
// before each layer runs.
#ifndef VORLUNE_CNN_CPU_MCNN_LAYER_PARAMS_H
#define VORLUNE_CNN_CPU_MCNN_LAYER_PARAMS_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnBnParam {
  McnnImage stInpImg;
  McnnVector stAParam;  // added terms A
  McnnVector stBParam;  // multipliers B: out = A + B x in
  McnnImage stOutImg;
  i32 iThreadNum;
  i32 iFramework;
} McnnBnParam;

typedef struct McnnConvParam {
  i32 iKnlSize_h;
  i32 iKnlSize_w;
  i32 iStride_h;
  i32 iStride_w;
  i32 iDilation_h;
  i32 iDilation_w;
  i32 iBiasTerm;  // 1 = add stBias
  i32 iFullConv;  // 1 = full convolution
  i32 iGroupNum;
  float* pfConvBuf;  // workspace of the column-matrix engine (null in built nets)
  McnnPad stPad;
  McnnImage stInpImg;
  McnnMatrix stKnlMat_mcnn;  // one row per output channel: (c x kh + i) x kw + j
  McnnVector stBias;
  McnnImage stOutImg;
  i32 iThreadNum;
  u32 iBorderImgID;
} McnnConvParam;

typedef struct McnnDropOutParam {
  f32 fScale;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnDropOutParam;

enum McnnEltOp { MCNN_ELT_PROD = 0, MCNN_ELT_SUM = 1, MCNN_ELT_MAX = 2, MCNN_ELT_CHL_SCALE = 3, MCNN_ELT_CHL_ADD = 4 };

typedef struct McnnEltwiseParam {
  u32 iEltOp;  // McnnEltOp
  McnnTensor stInpTensVec;
  McnnVector stInpCoef;
  McnnTensor stOutTensVec;
  i32 iThreadNum;
} McnnEltwiseParam;

typedef struct McnnFcParam {
  i32 iBiasTerm;
  McnnImage stInpImg;
  McnnMatrix stWeight;
  McnnVector stBias;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnFcParam;

typedef struct McnnLrnParam {
  i32 iLocalSize;
  f32 fLrnAlpha;
  f32 fLrnBeta;
  i32 enNormRegion;  // 0 across channels, 1 within channel
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnLrnParam;

typedef struct McnnPoolParam {
  i32 iStrideWth;
  i32 iStrideHgt;
  i32 iKernelWth;
  i32 iKernelHgt;
  i32 iGlobalPooling;
  McnnPad stPoolPad;
  i32 iPoolMethod;  // 0 MAX, 1 AVE
  i32 iFramework;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
  u32 iBorderImgID;
} McnnPoolParam;

typedef struct McnnReluParam {
  McnnVector stSlopeData;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iReluType;  // 0 ReLU, 1 and 2 PReLU, other ReLU6
  i32 iThreadNum;
  i32 iFramework;
} McnnReluParam;

typedef struct McnnSoftmaxParam {
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iSoftmaxAxis;
  i32 iThreadNum;
} McnnSoftmaxParam;

typedef struct McnnDeConvParam {
  i32 iKnlSize_h;
  i32 iKnlSize_w;
  i32 iStride_h;
  i32 iStride_w;
  i32 iDilation_h;
  i32 iDilation_w;
  i32 iBiasTerm;
  i32 iGroupNum;
  i32 iFramework;  // 170 or 187: kernel layout
  McnnPad stPad;
  McnnImage stInpImg;
  McnnMatrix stKnlMat_mcnn;
  McnnVector stBias;
  McnnImage stOutImg;
  i32 iThreadNum;
  u32 iFullOutImgID;
} McnnDeConvParam;

typedef struct McnnMeanNorm {
  i32 iMeanNormShape;
  i32 iMeanFlag;
  i32 iNormFlag;
  float* pfMean;
  float* pfNorm;
} McnnMeanNorm;

typedef struct McnnInpImgParam {
  u32 iPixFmt;
  u32 iElemType;
  i32 iSrcChnl;
  i32 iSrcWth;
  i32 iSrcHgt;
  void* pvdSrcData;
  McnnMeanNorm stMeanNorm;
  McnnImage stOutImg;
} McnnInpImgParam;

typedef struct McnnConcatParam {
  i32 iAxis;
  McnnTensor stInpTensor;
  McnnImage stOutImg;
} McnnConcatParam;

typedef struct McnnScaleParam {
  i32 iBiasTerm;
  McnnVector stScaleData;
  McnnVector stBiasData;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnScaleParam;

typedef struct McnnRoiPoolParam {
  u32 iPoolMethod;  // 0 MAX, other AVE
  f32 fSpatialScale;
  McnnImage stInpImg;
  McnnImage stRoiImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnRoiPoolParam;

typedef struct McnnSigmoidParam {
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iFramework;
} McnnSigmoidParam;

typedef struct McnnUpSampleParam {
  McnnImage stInpImg;
  i32 iUpScaleW;
  i32 iUpScaleH;
  McnnVector stScaleData;
  McnnImage stOutImg;
} McnnUpSampleParam;

typedef struct McnnSliceParam {
  i32 iDims;
  i32 iAxis;
  McnnTensor stOutTensor;
  McnnImage stInpImg;
  i32 iThreadNum;
} McnnSliceParam;

typedef struct McnnNormalizeParam {
  i32 iAcrossSpatial;
  i32 iAcrossChannel;
  f32 fEps;
  i32 iIsChannelShared;
  McnnVector stScaleData;
  McnnImage stInpImg;
  McnnImage stOutImg;
} McnnNormalizeParam;

typedef struct McnnFlattenParam {
  McnnImage stInpImg;
  i32 iAxis;
  i32 iEndAxis;
  McnnImage stOutImg;
} McnnFlattenParam;

// A view of a feature map's size and data for the detection-output layer.
typedef struct McnnBlobRef {
  i32 iImgHgt;
  i32 iImgWth;
  float* pfImgData;
} McnnBlobRef;

typedef struct McnnDetOutParam {
  i32 iNumClasses;
  i32 iNmsTopK;
  i32 iKeepTopK;
  i32 iBackgroundLabelId;
  f32 fNmsThreshold;
  f32 fConfidenceThreshold;
  McnnBlobRef stLocData;
  McnnBlobRef stConfData;
  McnnBlobRef stPriorData;
  McnnBlobRef stOutData;
} McnnDetOutParam;

typedef struct McnnReshapeParam {
  McnnImage stInpImg;
  McnnImage stOutImg;
} McnnReshapeParam;

typedef struct McnnPriorBoxParam {
  f32 afVariance[4];
  i32 iFlip;
  i32 iClip;
  i32 iImgW;  // -123: the second input's width
  i32 iImgH;
  f32 fStepW;  // -123.0: image width / feature width
  f32 fStepH;
  f32 fOffset;
  McnnImage stInpImg0;
  McnnImage stInpImg1;
  McnnVector stMinSizesVec;
  McnnVector stMaxSizesVec;
  McnnVector stAspectRatiosVec;
  McnnImage stOutImg;
} McnnPriorBoxParam;

typedef struct McnnShuffleChannelParam {
  McnnImage stInpImg;
  i32 iGroupNum;
  McnnImage stOutImg;
} McnnShuffleChannelParam;

typedef struct McnnPermuteParam {
  i32 iPermuteType;  // 0..5
  McnnImage stInpImg;
  McnnImage stOutImg;
} McnnPermuteParam;

typedef struct McnnResizeBilinearParam {
  McnnImage stInpImg;
  i32 iAlignCorners;
  McnnImage stOutImg;
} McnnResizeBilinearParam;

typedef struct McnnProposalParam {
  i32 iFeatStride;
  i32 iBaseSize;
  i32 iPreNmsTopN;
  i32 iPostNmsTopN;
  i32 iMinSize;
  f32 fNmsThresh;
  McnnVector stRatiosVec;
  McnnVector stScalesVec;
  McnnImage stInpImg0;
  McnnImage stInpImg1;
  McnnImage stImgInfo;
  McnnImage stOutImg;
} McnnProposalParam;

#ifdef __cplusplus
}
#endif

#endif
