// Record of the prior-box layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_PRIORBOX_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_PRIORBOX_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnPriorBoxParam {
  f32 afVariance[4];
  i32 iFlip;
  i32 iClip;
  i32 iImgW;  // -123: the second input's width
  i32 iImgH;
  f32 fStepW;  // -123.0: image width / feature width
  f32 fStepH;
  f32 fOffset;
  McnnImage stInpImg0;
  McnnImage stInpImg1;
  McnnVector stMinSizesVec;
  McnnVector stMaxSizesVec;
  McnnVector stAspectRatiosVec;
  McnnImage stOutImg;
} McnnPriorBoxParam;

#ifdef __cplusplus
}
#endif

#endif
