// Record of the sigmoid layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_SIGMOID_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_SIGMOID_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnSigmoidParam {
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iFramework;
} McnnSigmoidParam;

#ifdef __cplusplus
}
#endif

#endif
