// Record of the normalize layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_NORMALIZE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_NORMALIZE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnNormalizeParam {
  i32 iAcrossSpatial;
  i32 iAcrossChannel;
  f32 fEps;
  i32 iIsChannelShared;
  McnnVector stScaleData;
  McnnImage stInpImg;
  McnnImage stOutImg;
} McnnNormalizeParam;

#ifdef __cplusplus
}
#endif

#endif
