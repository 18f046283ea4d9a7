// Record of the device convolution and fused-sum convolution layers.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_CONV_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_CONV_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClConvParam : McnnClParamHead {
  i32 iKnlH, iKnlW, iStdH, iStdW, iDilH, iDilW;
  i32 iBiasFlag;  // 1 = the weights carry a bias vector
  i32 iFullFlag;  // 1 = the kernel spans the whole input (the output keeps its declared size)
  i32 iGrpNum;
  McnnPad stPad;
  i32 iActType;  // the fused-sum convolution's activation (-1 none)
  McnnClMat stKnl;
  McnnClVec stBias;
};

#endif
