// Record of the device instance-norm layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_INSTNORM_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_INSTNORM_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClInstanceNormParam : McnnClParamHead {
  i32 iBiasFlag;
  f32 fEps;
  McnnClVec stScaleData, stShiftData;
  McnnClVec stMeanData, stVarData;  // work vectors, rewritten by every forward
};

#endif
