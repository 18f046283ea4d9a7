// Record of the ROI pooling layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_ROIPOOL_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_ROIPOOL_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnRoiPoolParam {
  u32 iPoolMethod;  // 0 MAX, other AVE
  f32 fSpatialScale;
  McnnImage stInpImg;
  McnnImage stRoiImg;
  McnnImage stOutImg;
  i32 iThreadNum;
} McnnRoiPoolParam;

#ifdef __cplusplus
}
#endif

#endif
