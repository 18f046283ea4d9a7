// Record of the batch-norm layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_BN_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_BN_H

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

#ifdef __cplusplus
}
#endif

#endif
