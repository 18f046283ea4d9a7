// Record of the device normalize layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_NORMALIZE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_NORMALIZE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClNormalizeParam : McnnClParamHead {
  i32 iAcrossSpatial, iAcrossChannel;
  i32 iChannelShared;  // 1 = one scale value for all channels
  f32 fEps;
  McnnClVec stScaleData;  // one value per input channel on the device
};

#endif
