// Record of the deconvolution layer of the CPU net (see mcnn_layer_params.h).
#ifndef VORLUNE_CNN_CPU_MCNN_PARAM_DECONV_H
#define VORLUNE_CNN_CPU_MCNN_PARAM_DECONV_H

#include "cnn/core/mcnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McnnDeConvParam {
  i32 iKnlSize_h;
  i32 iKnlSize_w;
  i32 iStride_h;
  i32 iStride_w;
  i32 iDilation_h;
  i32 iDilation_w;
  i32 iBiasTerm;
  i32 iGroupNum;
  i32 iFramework;  // 170 or 187: kernel layout
  McnnPad stPad;
  McnnImage stInpImg;
  McnnMatrix stKnlMat_mcnn;
  McnnVector stBias;
  McnnImage stOutImg;
  i32 iThreadNum;
  u32 iFullOutImgID;
} McnnDeConvParam;

#ifdef __cplusplus
}
#endif

#endif
