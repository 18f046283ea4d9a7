// Record of the device mask-blend layer (no values of its own).
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_BLEND_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_BLEND_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClBlendParam : McnnClParamHead {};

#endif
