// Record of the device sigmoid layer (no values of its own).
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SIGMOID_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SIGMOID_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClSigmoidParam : McnnClParamHead {};

#endif
