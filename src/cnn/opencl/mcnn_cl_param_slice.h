// Record of the device slice layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SLICE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SLICE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClSliceParam : McnnClParamHead {
  i32 iAxisCode;
  u32 aiScratch[2];  // the intermediate images of three or more outputs
};

#endif
