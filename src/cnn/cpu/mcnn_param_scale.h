// Record of the scale layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_SCALE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_SCALE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnScaleParam {
  i32 iBiasTerm;
  McnnVector stScaleData;
  McnnVector stBiasData;
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnScaleParam;

#ifdef __cplusplus
}
#endif

#endif
