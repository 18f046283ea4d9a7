// Record of the upsample layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_UPSAMPLE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_UPSAMPLE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnUpSampleParam {
  McnnImage stInpImg;
  i32 iUpScaleW;
  i32 iUpScaleH;
  McnnVector stScaleData;
  McnnImage stOutImg;
} McnnUpSampleParam;

#ifdef __cplusplus
}
#endif

#endif
