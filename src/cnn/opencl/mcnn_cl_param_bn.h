// Record of the device batch-norm layer: out = A + B x in per channel.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_BN_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_BN_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClBNParam : McnnClParamHead {
  McnnClVec stAData;  // added terms A
  McnnClVec stBData;  // multipliers B
};

#endif
