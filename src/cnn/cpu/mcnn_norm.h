// Normalising layers: L2 normalize, local response normalisation, softmax.
#ifndef VORLUNE_CNN_CPU_MCNN_NORM_H
#define VORLUNE_CNN_CPU_MCNN_NORM_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnNormStatus {
  MCNN_NORMALIZE_NULL_RECORD = 818,
  MCNN_NORMALIZE_NULL_DATA = 819,  // data, factor values, or the factor buffer
  MCNN_NORMALIZE_BAD = 820,        // shape, factor count, mode
  MCNN_LRN_NULL = 322,
  MCNN_LRN_NO_MEMORY = 323,
  MCNN_SOFTMAX_NULL_RECORD = 354,  // also a temporary that cannot be allocated
  MCNN_SOFTMAX_NULL_DATA = 355,
  MCNN_SOFTMAX_SHAPE = 356
};

// x x s_c / sqrt(fEps + sum of squares) over each plane (across spatial), the
// whole map (both), or the channels at each position (across channels). The
// input's plane padding is cleared first. 0, 818, 819, 820.
u32 mcNormalizeInter(const McnnImage* input, const McnnNormalizeParam* param, McnnImage* output);
u32 mcNormalizeInter_st(const McnnImage* input, const McnnNormalizeParam* param, McnnImage* output);

// y = x x (1 + a s)^-beta with s the sum of squares over iLocalSize channels
// (a = alpha / n) or an n x n window (a = alpha / n^2). 0, 322, 323, or the
// border's 290 / 292.
u32 mcLrnInter(McnnImage* stInpImg, McnnLrnParam* param, McnnImage* stOutImg);
u32 mcLrnInter_st(McnnImage* stInpImg, McnnLrnParam* param, McnnImage* stOutImg);

// exp(x - max) / sum along the axis code (with the input's dimension count);
// in place when the data pointers are equal. 0, 354, 355, 356; an unknown
// (dimension, code) pair does nothing.
u32 mcSoftmaxInter(McnnImage* stInpImg, McnnImage* stOutImg, i32 iImgDim, i32 iSoftmaxAxis);
u32 mcSoftmaxInter_st(McnnImage* stInpImg, McnnImage* stOutImg, i32 iImgDim, i32 iSoftmaxAxis);
u32 mcSoftmax_neon(McnnImage* in, McnnImage* out, i32 iImgDim, i32 iSoftmaxAxis);
u32 mcSoftmaxInPlace_neon(McnnImage* in, i32 iImgDim, i32 iSoftmaxAxis);
u32 mcSoftmax_st(McnnImage* in, McnnImage* out, i32 iImgDim, i32 iSoftmaxAxis);
u32 mcSoftmaxInPlace_st(McnnImage* in, i32 iImgDim, i32 iSoftmaxAxis);

#endif
