// Record of the slice layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_SLICE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_SLICE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnSliceParam {
  i32 iDims;
  i32 iAxis;
  McnnTensor stOutTensor;
  McnnImage stInpImg;
  i32 iThreadNum;
} McnnSliceParam;

#ifdef __cplusplus
}
#endif

#endif
