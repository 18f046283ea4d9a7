// Record of the device ReLU-family layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_RELU_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_RELU_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClReluParam : McnnClParamHead {
  i32 iReluType;          // 0 plain, 1 one shared slope, 2 one per channel, 3 clamped at 6
  McnnClVec stSlopeData;  // one slope per channel on the device
};

#endif
