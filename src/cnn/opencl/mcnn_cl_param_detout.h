// Record of the device detection-output layer: its parameters, host copies of
// its three inputs and its host output.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DETOUT_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_DETOUT_H

#include "cnn/opencl/mcnn_cl_param_head.h"

// Detection output: parameters, and one host array (values, count, and the
// record's width: 4 per prior for the priors).
typedef struct McnnClDetParam {
  i32 iNumClasses, iTopK, iKeepTopK;
  f32 fNmsThreshold, fConfidenceThreshold;
  i32 iBackgroundLabelId;
} McnnClDetParam;
typedef struct McnnClDetData {
  float* pfData;
  i64 iCount;
  i32 iLen;
} McnnClDetData;

struct McnnClDetOutParam : McnnClParamHead {
  McnnClDetParam stDet;
  float* apfDetIn[3];
  McnnClImgBuf* pstDetOut;
};

#endif
