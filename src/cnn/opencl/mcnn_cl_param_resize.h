// Record of the device bilinear resize layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_RESIZE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_RESIZE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClResizeParam : McnnClParamHead {
  i32 iAlign;  // the align-corners flag
};

#endif
