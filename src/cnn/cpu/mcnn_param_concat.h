// Record of the concat layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_CONCAT_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_CONCAT_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnConcatParam {
  i32 iAxis;
  McnnTensor stInpTensor;
  McnnImage stOutImg;
} McnnConcatParam;

#ifdef __cplusplus
}
#endif

#endif
