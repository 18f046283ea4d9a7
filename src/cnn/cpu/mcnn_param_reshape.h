// Record of the reshape layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_RESHAPE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_RESHAPE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnReshapeParam {
  McnnImage stInpImg;
  McnnImage stOutImg;
} McnnReshapeParam;

#ifdef __cplusplus
}
#endif

#endif
