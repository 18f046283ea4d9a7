// Record of the device permute layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_PERMUTE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_PERMUTE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClPermuteParam : McnnClParamHead {
  i32 iPermuteType;  // 0 to 5
};

#endif
