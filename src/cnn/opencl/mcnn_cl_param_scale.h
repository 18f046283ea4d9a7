// Record of the device scale layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SCALE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SCALE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClScaleParam : McnnClParamHead {
  i32 iBiasFlag;
  McnnClVec stScaleData;
  McnnClVec stBiasData;  // zeros without a bias
};

#endif
