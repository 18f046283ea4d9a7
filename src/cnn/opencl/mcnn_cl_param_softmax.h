// Record of the device softmax layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SOFTMAX_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SOFTMAX_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClSoftmaxParam : McnnClParamHead {
  i32 iAxisCode;  // dimensions x 256 + axis
};

#endif
