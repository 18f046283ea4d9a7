// Record of the resize-bilinear layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_RESIZE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_RESIZE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnResizeBilinearParam {
  McnnImage stInpImg;
  i32 iAlignCorners;
  McnnImage stOutImg;
} McnnResizeBilinearParam;

#ifdef __cplusplus
}
#endif

#endif
