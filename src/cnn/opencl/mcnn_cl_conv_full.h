// Full-depth convolution and the inner product of a vector on the device.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_CONV_FULL_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_CONV_FULL_H

#include "cnn/opencl/mcnn_cl_layers.h"

// A convolution shape (or a full-depth layer) no launcher runs.
enum McnnClConvStatus {
  MCNN_CL_ERR_CONV_PARAM = 0x1100004,
  MCNN_CL_ERR_SLOPES = 0x1100005,  // an activation-fused convolution without its slope vector
};

// Program sources of the two kernels (built with every program).
extern const char kMcnnClFullDepthSource[];
extern const char kMcnnClInnerProductVecSource[];

// Full-depth convolution: output value c is channel c's whole input plane
// against filter c, plus its bias. Runs when the output is a vector of g
// values over g input channels (g > 1) and the filter spans the plane;
// otherwise MCNN_CL_ERR_CONV_PARAM (logged "FullConv Err! %x \n"). Reads the
// unpadded input; one launch.
u32 mcConvFullDepthInter_cl(McnnClNetInfo* ni, const McnnClConvParam* conv, const McnnClImg* in, const McnnClImg* out);
// The launcher: one work item per four output values.
u32 mcConvFullDepthKnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* in, const McnnClImg* out, cl_mem kernel,
                          cl_mem bias);

// Inner product of a vector input: out[o] = sum over k of w[o][k] x in[k],
// plus bias[o] when biasFlag is 1. One launch.
u32 mcInnerProductVecKnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* in, const McnnClImg* out, cl_mem kernel,
                            cl_mem bias, i32 biasFlag);

#endif
