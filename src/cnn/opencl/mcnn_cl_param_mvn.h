// Record of the device mean-variance normalisation layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_MVN_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_MVN_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClMVNParam : McnnClParamHead {
  i32 iNormVariance, iAcrossChannel;
  f32 fEps;
  McnnClVec stMeanData, stVarData;  // work vectors, rewritten by every forward
  u32 aiScratch[1];                 // the block sums of large maps, planned by the pond
};

#endif
