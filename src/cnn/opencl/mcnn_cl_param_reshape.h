// Record of the device reshape layer (no values of its own).
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_RESHAPE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_RESHAPE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClReshapeParam : McnnClParamHead {};

#endif
