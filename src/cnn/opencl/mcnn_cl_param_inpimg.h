// Record of the device input layer: the caller's input descriptor and, on each
// forward, the caller's image.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_INPIMG_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_INPIMG_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClInpImgParam : McnnClParamHead {
  u32 iPixFmt;
  i32 iMeanKind, iHasMean, iHasNorm;
  // The caller's image of the current forward.
  i32 iElemType, iSrcChnl, iSrcHgt, iSrcWth, iSrcRowPitch, iSrcPlanePitch;
  const void* pvdSrc;
  McnnClVec stMean, stNorm;
  u32 aiScratch[1];  // the staging image of the mean / norm step, planned by the pond
};

#endif
