// Record of the device channel-shuffle layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SHUFFLE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_SHUFFLE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClShuffleParam : McnnClParamHead {
  i32 iGrpNum;
};

#endif
