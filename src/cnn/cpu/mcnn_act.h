// Activation layers (ReLU family, sigmoid) and DropOut.
#ifndef VORLUNE_CNN_CPU_MCNN_ACT_H
#define VORLUNE_CNN_CPU_MCNN_ACT_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnActStatus {
  MCNN_RELU_NULL_RECORD = 66,
  MCNN_RELU_NULL_DATA = 67,  // data or slope values
  MCNN_RELU_SHAPE = 68,      // slope count or sizes
  MCNN_SIGMOID_NULL_RECORD = 50,
  MCNN_SIGMOID_NULL_DATA = 51,
  MCNN_SIGMOID_SHAPE = 52,
  MCNN_DROPOUT_NULL_RECORD = 386,
  MCNN_DROPOUT_NULL_DATA = 388  // null data, or (second table) a pitch not a multiple of 4
};

// f(x): type 0 max(x, 0); 1 and 2 x > 0 ? x : slope x; other min(max(x, 0), 6).
// A 3-D input takes slope[min(c, count - 1)] for channel c; a 1-D input
// slope[i] per element (slope[0] for all when the count is 1). The first
// table processes whole plane pitches in one region over channels.
u32 mcReluImgInter(const McnnImage* input, const McnnReluParam* param, i32 iReluType, McnnImage* output);
u32 mcReluVecInter(const McnnVector* input, const McnnReluParam* param, i32 iReluType, McnnVector* output);
u32 mcReluImgInter_st(const McnnImage* input, const McnnReluParam* param, i32 iReluType, McnnImage* output);
u32 mcReluVecInter_st(const McnnVector* input, const McnnReluParam* param, i32 iReluType, McnnVector* output);
// f on n floats in place.
void mcReluPlaneInPlace(i32 n, float* data, i32 iReluType, f32 slope);

// A ReLU-family activation a convolution applies to its own output, band by
// band after each band's sums, in place of the in-place ReLU layer that
// reads that output next: each value goes through the same f with the same
// slope as the layer would apply (elementwise, and the vector lanes compute
// what the scalar twin computes), so the bytes are the layer's. `applied` is
// set once the convolution has passed every value of its planes through f.
//
// The bands may also take over the plain sum of two images that reads the
// (activated) output next, the residual join of a network: with `addend`,
// each band, once its values went through f (or, with `activates` false,
// once its sums are done), writes sum = output + addend value by value for
// the H x W values of each of its planes (the sum layer writes no more of a
// plane either), each add with the layer's operands in the layer's order
// (`outputFirst`: the output is the layer's first operand), so the bytes
// are the layer's.
struct McnnBandAct {
  i32 type;
  const float* slopes;
  i32 count;  // slope count: 1 or the channel count
  bool applied;
  bool activates = true;
  const float* addend = nullptr;  // planes at the output's pitch
  float* sum = nullptr;           // planes at the output's pitch
  i32 planeValues = 0;            // H x W
  bool outputFirst = false;
  // With `padded`, each band then copies the rows it finished (the sums
  // when it takes a sum over, else its output) into the bordered copy the
  // convolution after it reads: planes of padPitch floats, rows of
  // padLeft + W + padRight values with padTop rows above and padBottom
  // below, the border at padValue, as the padding routine writes them (the
  // first band the rows above, the last those below).
  float* padded = nullptr;
  i32 padPitch = 0, padTop = 0, padBottom = 0, padLeft = 0, padRight = 0, padWidth = 0;
  f32 padValue = 0.0f;
};
// f of channel c on n floats at p, in place.
inline void McnnBandAct_Run(const McnnBandAct* a, i32 c, float* p, i32 n) {
  mcReluPlaneInPlace(n, p, a->type, a->slopes[c < a->count - 1 ? c : a->count - 1]);
}
// The band's part of channel c, values [first, end) of its plane (`at`: the
// plane's offset in the output): f when the convolution activates, then the
// sum when it takes one over (values from planeValues on are not summed).
void McnnBandAct_Band(const McnnBandAct* a, i32 c, float* plane, size_t at, size_t first, size_t end);
// The activation the convolution running on this thread takes over (null
// outside a band-free convolution the forward loop set it for).
McnnBandAct* McnnBandAct_Armed();
void McnnBandAct_Arm(McnnBandAct* a);
// With 0, the forward loop runs every activation as a layer of its own (the
// tests' reference); 1 (the default) lets convolutions take them over.
void McnnForward_FoldActivations(int on);
bool McnnForward_FoldsActivations();
// Activations convolutions have taken over since the process started (test
// view).
u64 McnnForward_Folded();
void McnnForward_CountFold();
// Sums convolutions have taken over since the process started (test view).
u64 McnnForward_FoldedSums();
void McnnForward_CountFoldedSum();
// Bordered inputs a convolution took ready-made from the one before it
// instead of padding its input itself (test view).
u64 McnnForward_FoldedPads();
void McnnForward_CountFoldedPad();

// A bordered copy of `src` (channels x H x W at srcPitch, bordered by pad
// into planes of `pitch` floats) the forward had the previous convolution's
// bands write, for the convolution that reads src next on this thread.
struct McnnReadyBorder {
  float* border;
  const float* src;
  i32 channels, H, W, srcPitch, pitch;
  McnnPad pad;
};
// Offers b (null: none) to the next convolution on this thread; the
// forward keeps the buffer and frees it.
void McnnReadyBorder_Offer(const McnnReadyBorder* b);
// Ends the offer of b if it still stands.
void McnnReadyBorder_Withdraw(const McnnReadyBorder* b);
// The offered copy when it is the one the padding routine would write for
// these arguments into planes of `pitch` floats, else null.
float* McnnReadyBorder_Take(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pad, i32 pitch);

// 1 / (1 + e^-x): groups of four with the vector exponential and a refined
// reciprocal estimate, the rest in double precision; the second table all in
// double precision.
u32 mcSigmoidImgInter(const McnnImage* input, McnnImage* output);
u32 mcSigmoidVecInter(const McnnVector* input, McnnVector* output);
u32 mcSigmoidImgInter_st(const McnnImage* input, McnnImage* output);
u32 mcSigmoidVecInter_st(const McnnVector* input, McnnVector* output);
// The reciprocal estimate of one lane (8 significant bits), as the processor
// gives it; the host path of the vector kernels uses it too.
float mcRecipEstimate(float d);

// x x fScale for every value (in place with a factor of exactly 1: nothing).
u32 mcDropOutImg(McnnImage* in, McnnImage* out, f32 fScale);
u32 mcDropOutImg_st(McnnImage* in, McnnImage* out, f32 fScale);
u32 mcDropOutVec(McnnVector* in, McnnVector* out, f32 fScale);
u32 mcDropOutVec_st(McnnVector* in, McnnVector* out, f32 fScale);

#endif
