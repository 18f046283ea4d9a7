// Record of the device deconvolution layer.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DECONV_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DECONV_H

#include "cnn/opencl/mcnn_cl_param_head.h"

struct McnnClDeConvParam : McnnClParamHead {
  i32 iKnlH, iKnlW, iStdH, iStdW, iDilH, iDilW;
  i32 iBiasFlag;
  i32 iGrpNum;
  McnnPad stPad;  // enPadTerm 1: the full output is cropped by the pads
  McnnClMat stKnl;
  McnnClVec stBias;
};

#endif
