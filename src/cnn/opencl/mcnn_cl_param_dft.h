// Record of the device output-conversion layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DFT_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DFT_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClDFTParam : McnnClParamHead {
  i32 iDftType;  // 0 interleaved bytes, 1 and 2 two-plane 4:2:0
};

#endif
