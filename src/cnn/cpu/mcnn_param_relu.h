// Record of the ReLU-family layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_RELU_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_RELU_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnReluParam {
  McnnVector stSlopeData;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iReluType;  // 0 ReLU, 1 and 2 PReLU, other ReLU6
  i32 iThreadNum;
  i32 iFramework;
} McnnReluParam;

#ifdef __cplusplus
}
#endif

#endif
