// Record of the convolution layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_CONV_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_CONV_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnConvParam {
  i32 iKnlSize_h;
  i32 iKnlSize_w;
  i32 iStride_h;
  i32 iStride_w;
  i32 iDilation_h;
  i32 iDilation_w;
  i32 iBiasTerm;  // 1 = add stBias
  i32 iFullConv;  // 1 = full convolution
  i32 iGroupNum;
  float* pfConvBuf;  // workspace of the column-matrix engine (null in built nets)
  McnnPad stPad;
  McnnImage stInpImg;
  McnnMatrix stKnlMat_mcnn;  // one row per output channel: (c x kh + i) x kw + j
  McnnVector stBias;
  McnnImage stOutImg;
  i32 iThreadNum;
  u32 iBorderImgID;
} McnnConvParam;

#ifdef __cplusplus
}
#endif

#endif
