// Record of the softmax layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_SOFTMAX_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_SOFTMAX_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnSoftmaxParam {
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iSoftmaxAxis;
  i32 iThreadNum;
} McnnSoftmaxParam;

#ifdef __cplusplus
}
#endif

#endif
