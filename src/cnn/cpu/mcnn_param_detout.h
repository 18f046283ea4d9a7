// Record of the detection-output layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_DETOUT_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_DETOUT_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A view of a feature map's size and data for the detection-output layer.
typedef struct McnnBlobRef {
  i32 iImgHgt;
  i32 iImgWth;
  float* pfImgData;
} McnnBlobRef;

typedef struct McnnDetOutParam {
  i32 iNumClasses;
  i32 iNmsTopK;
  i32 iKeepTopK;
  i32 iBackgroundLabelId;
  f32 fNmsThreshold;
  f32 fConfidenceThreshold;
  McnnBlobRef stLocData;
  McnnBlobRef stConfData;
  McnnBlobRef stPriorData;
  McnnBlobRef stOutData;
} McnnDetOutParam;

#ifdef __cplusplus
}
#endif

#endif
