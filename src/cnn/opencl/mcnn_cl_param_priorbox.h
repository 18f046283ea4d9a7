// Record of the device prior-box layer; image sizes and steps of -123 are
// replaced on the first forward.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_PRIORBOX_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_PRIORBOX_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClPriorBoxParam : McnnClParamHead {
  McnnClVec stMinSizeVec, stMaxSizeVec, stAspectRatioVec;
  i32 iFlip, iClip, iImgH, iImgW;
  f32 fStepH, fStepW, fOffset;
  f32 afVar[4];
};

#endif
