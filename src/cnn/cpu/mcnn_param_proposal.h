// Record of the proposal layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_PROPOSAL_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_PROPOSAL_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnProposalParam {
  i32 iFeatStride;
  i32 iBaseSize;
  i32 iPreNmsTopN;
  i32 iPostNmsTopN;
  i32 iMinSize;
  f32 fNmsThresh;
  McnnVector stRatiosVec;
  McnnVector stScalesVec;
  McnnImage stInpImg0;
  McnnImage stInpImg1;
  McnnImage stImgInfo;
  McnnImage stOutImg;
} McnnProposalParam;

#ifdef __cplusplus
}
#endif

#endif
