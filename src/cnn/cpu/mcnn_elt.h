// Value-wise layers with weights: batch normalisation (affine form), the
// element-wise layer, the scale layer and the fully connected layer.
#ifndef VORLUNE_CNN_CPU_MCNN_ELT_H
#define VORLUNE_CNN_CPU_MCNN_ELT_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnEltStatus {
  MCNN_BN_NULL = 98,
  MCNN_BN_SHAPE = 100,
  MCNN_ELT_NULL = 258,     // a missing pointer or an input without data
  MCNN_ELT_BAD = 260,      // count, shape, coefficient length or operation code
  MCNN_SCALE_NULL = 626,   // absent bias values (or, second table, data)
  MCNN_SCALE_SHAPE = 628,  // shape or bias length
  MCNN_FC_SHAPE = 132
};

// --- batch normalisation: out = A + B x in per channel (per element for a
// 1-D record); 0, 98 (null record or data) or 100 (shapes, vector lengths).
// The first form processes whole plane pitches in one parallel region over
// channels; the single-threaded twin only the H x W values, without logs.
u32 mcBatchNormInter(const McnnImage* input, const McnnVector* A, const McnnVector* B, McnnImage* output);
u32 mcBatchNormInter_st(const McnnImage* input, const McnnVector* A, const McnnVector* B, McnnImage* output);

// --- element-wise: 0 product, 1 (weighted) sum, 2 maximum, 3 per-channel
// scale, 4 per-channel add (one input). 0, 258, 260, or the border's 290 /
// 292 from the product's centring of a smaller input.
u32 mcEltwiseInter(McnnTensor* pstInpTensVec, McnnVector* pstInpCoef, u32 iEltOp, McnnTensor* pstOutTensVec);
u32 mcEltwiseInter_st(McnnTensor* pstInpTensVec, McnnVector* pstInpCoef, u32 iEltOp, McnnTensor* pstOutTensVec);
u32 mcEltProd(i32 n, McnnImage* inputs, McnnImage* out);
u32 mcEltSum(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out);
u32 mcEltMax(i32 n, McnnImage* inputs, McnnImage* out);
u32 mcEltChlScale(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out);
u32 mcEltChlAdd(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out);
u32 mcEltProd_st(i32 n, McnnImage* inputs, McnnImage* out);
u32 mcEltSum_st(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out);
u32 mcEltMax_st(i32 n, McnnImage* inputs, McnnImage* out);
u32 mcEltChlScale_st(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out);
u32 mcEltChlAdd_st(i32 n, McnnImage* inputs, McnnVector* coef, McnnImage* out);

// --- scale: out = scale x in (+ bias) per channel, per element for a 1-D
// input; 0, 626 or 628.
u32 mcScaleInter(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                 McnnImage* output);
u32 mcScaleInter_st(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                    McnnImage* output);
void mcScaleOutPlace_neon(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                          McnnImage* output);
void mcScaleInPlace_neon(u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale, McnnImage* image);
void mcScaleOutPlace_st(const McnnImage* input, u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale,
                        McnnImage* output);
void mcScaleInPlace_st(u32 iBiasTerm, const McnnVector* bias, const McnnVector* scale, McnnImage* image);

// --- fully connected: out[o] = bias[o] (bias flag 1) + row o of the weights
// . the flattened input (plane padding never read); 0 or 132.
u32 mcInnerProductInter(const McnnImage* input, const McnnMatrix* weights, const McnnVector* bias, u32 iBiasTerm,
                        McnnImage* output);
u32 mcInnerProductInter_st(const McnnImage* input, const McnnMatrix* weights, const McnnVector* bias, u32 iBiasTerm,
                           McnnImage* output);

#endif
