// Record of the device dropout layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DROPOUT_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DROPOUT_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClDropOutParam : McnnClParamHead {
  f32 fScale;  // every value is multiplied by it
};

#endif
