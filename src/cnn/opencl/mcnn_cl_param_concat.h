// Record of the device concat layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_CONCAT_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_CONCAT_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClConcatParam : McnnClParamHead {
  i32 iAxisCode;
  u32 aiScratch[2];  // the intermediate images of three or more inputs
};

#endif
