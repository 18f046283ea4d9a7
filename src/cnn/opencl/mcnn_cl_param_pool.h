// Record of the device pooling layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_POOL_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_POOL_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClPoolParam : McnnClParamHead {
  i32 iStdH, iStdW, iKnlH, iKnlW;
  i32 iGlobal;      // 1 = global pooling
  McnnPad stPad;    // its pad value is always 0
  i32 iPoolMethod;  // 0 maximum, 1 average
};

#endif
