// Record of the device local response normalisation layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_LRN_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_LRN_H

#include "cnn/opencl/mcnn_cl_param_head.h"

typedef struct LrnParam {
  i32 iLocalSize;
  f32 fLrnAlpha, fLrnBeta;
  i32 iRegion;  // 0 across channels, otherwise within one channel
} LrnParam;

struct McnnClLrnParam : McnnClParamHead {
  LrnParam stLrn;
  u32 aiScratch[1];  // the squares' image, planned by the pond
};

#endif
