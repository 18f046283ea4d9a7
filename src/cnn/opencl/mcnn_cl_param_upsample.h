// Record of the device nearest-neighbour upsample layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_UPSAMPLE_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_UPSAMPLE_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClUpSampleParam : McnnClParamHead {
  i32 iStdW, iStdH;       // the one stride word, stored twice
  McnnClVec stScaleData;  // one scale per channel, or one for all
};

#endif
