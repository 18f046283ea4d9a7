// The part every device layer record begins with: the net record, the
// element-type word and the layer record, written by the set-up and by
// every pre-execution. Each kind's record (mcnn_cl_param_<kind>.h) extends
// it with the values the kind reads, in the order its set-up fills them.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_HEAD_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_PARAM_HEAD_H

#include "cnn/opencl/mcnn_cl.h"

struct McnnClParamHead {
  McnnClNetInfo* pstNet;
  i32 iConst;  // 116, or the caller's element type for the input layer
  McnnClLayer* pstLayer;
};

// The head of any layer's record.
inline McnnClParamHead* McnnClHead(void* record) { return static_cast<McnnClParamHead*>(record); }

#endif
