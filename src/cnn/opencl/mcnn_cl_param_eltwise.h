// Record of the device eltwise layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_ELTWISE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_ELTWISE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClEltwiseParam : McnnClParamHead {
  i32 iEltOp;  // 0 product, 1 sum, 2 maximum
  // Coefficients of a sum, kept on the host (none when iCoefNum is 0).
  i32 iCoefNum;
  float* pfCoef;
  // The two intermediate images of three or more inputs, planned by the pond.
  u32 aiScratch[2];
};

#endif
