// Record of the shuffle-channel layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_SHUFFLE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_SHUFFLE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnShuffleChannelParam {
  McnnImage stInpImg;
  i32 iGroupNum;
  McnnImage stOutImg;
} McnnShuffleChannelParam;

#ifdef __cplusplus
}
#endif

#endif
