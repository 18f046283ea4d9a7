// Record of the pooling layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_POOL_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_POOL_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
