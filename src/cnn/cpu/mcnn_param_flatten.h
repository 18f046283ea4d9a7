// Record of the flatten layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_FLATTEN_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_FLATTEN_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnFlattenParam {
  McnnImage stInpImg;
  i32 iAxis;
  i32 iEndAxis;
  McnnImage stOutImg;
} McnnFlattenParam;

#ifdef __cplusplus
}
#endif

#endif
