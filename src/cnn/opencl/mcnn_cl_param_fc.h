// Record of the device inner-product layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_FC_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_FC_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClFCParam : McnnClParamHead {
  i32 iBiasFlag;
  McnnClMat stKnl;
  McnnClVec stBias;
};

#endif
