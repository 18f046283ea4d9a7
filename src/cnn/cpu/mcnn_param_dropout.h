// Record of the dropout layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_DROPOUT_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_DROPOUT_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnDropOutParam {
  f32 fScale;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnDropOutParam;

#ifdef __cplusplus
}
#endif

#endif
