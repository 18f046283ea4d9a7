// Record of the device flatten layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_FLATTEN_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_FLATTEN_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClFlattenParam : McnnClParamHead {
  i32 iStartAxis, iEndAxis;
};

#endif
