// Record of the input layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_INPIMG_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_INPIMG_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
