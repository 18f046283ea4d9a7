// What the instance layer needs of the device back end: the device twins of
// the CPU entry points, on the same records. The OpenCL back end
// (src/cnn/opencl) defines them; without an OpenCL device every device net
// fails to build.
#ifndef VORLUNE_CNN_MCNN_GPU_H
#define VORLUNE_CNN_MCNN_GPU_H

#include "cnn/core/mcnn_supernet.h"

// Builds each net on the device; null on any failure (nets built are
// released).
PST_MCNNNETCL* mcSuperNetCLCreate_cl(i32 nNets, const SuperNetInf* infos);
// As mcSuperNetCLCreate_cl; *code (when not null) receives 0, or why the
// array is null: MCNN_CL_CODE_NO_MEMORY for a failed host allocation, else
// the failing net's build code (0xFFFFFFFF for null infos or no nets).
PST_MCNNNETCL* mcSuperNetCLCreateCode_cl(i32 nNets, const SuperNetInf* infos, u32* code);
// Runs the nets in order, stopping at the first failure: 0, that net's code,
// or 0xFFFFFFFF for null arguments. Reads the forward records without their
// thread count.
u32 mcSuperNetCLForward_cl(PST_MCNNNETCL* nets, i32 nNets, SuperNetInOut* io);
// Releases every non-null net and frees the array; null logs and returns.
void mcSuperNetCLRelease_cl(i32 nNets, PST_MCNNNETCL* nets);

// The device back end's code for a failed host allocation.
#define MCNN_CL_CODE_NO_MEMORY 0x1101002u

// Android log tag of the device back end.
#ifndef MCNN_CL_TAG
#define MCNN_CL_TAG "MCNN_CL:"
#endif

#endif
