// Record of the fully connected layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_FC_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_FC_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnFcParam {
  i32 iBiasTerm;
  McnnImage stInpImg;
  McnnMatrix stWeight;
  McnnVector stBias;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnFcParam;

#ifdef __cplusplus
}
#endif

#endif
