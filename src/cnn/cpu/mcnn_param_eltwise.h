// Record of the element-wise layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_ELTWISE_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_ELTWISE_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum McnnEltOp { MCNN_ELT_PROD = 0, MCNN_ELT_SUM = 1, MCNN_ELT_MAX = 2, MCNN_ELT_CHL_SCALE = 3, MCNN_ELT_CHL_ADD = 4 };

typedef struct McnnEltwiseParam {
  u32 iEltOp;  // McnnEltOp
  McnnTensor stInpTensVec;
  McnnVector stInpCoef;
  McnnTensor stOutTensVec;
  i32 iThreadNum;
} McnnEltwiseParam;

#ifdef __cplusplus
}
#endif

#endif
