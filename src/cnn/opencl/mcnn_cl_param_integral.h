// Record of the device integral layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_INTEGRAL_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_INTEGRAL_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClIntegralParam : McnnClParamHead {
  i32 iStride;  // the grid of the sums (every value below 2)
};

#endif
