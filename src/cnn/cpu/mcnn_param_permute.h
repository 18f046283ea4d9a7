// Record of the permute layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_PERMUTE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_PERMUTE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnPermuteParam {
  i32 iPermuteType;  // 0..5
  McnnImage stInpImg;
  McnnImage stOutImg;
} McnnPermuteParam;

#ifdef __cplusplus
}
#endif

#endif
