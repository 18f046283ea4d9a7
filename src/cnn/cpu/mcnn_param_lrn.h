// Record of the LRN layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_LRN_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_LRN_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnLrnParam {
  i32 iLocalSize;
  f32 fLrnAlpha;
  f32 fLrnBeta;
  i32 enNormRegion;  // 0 across channels, 1 within channel
  McnnImage stInpImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnLrnParam;

#ifdef __cplusplus
}
#endif

#endif
