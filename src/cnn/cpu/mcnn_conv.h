// Convolution: the layer entry (parameter check, groups), the core's engine
// choice, the column-matrix and plain engines, the direct square kernels, the
// row and column kernels and the full convolution.
//
// Every engine shares one signature and overwrites all output values; the
// output must hold iImgChnl x iImgPitch floats. The working input is the
// input bordered by the record's stPad when its enPadTerm is 1 (H' = top + H
// + bottom, W' likewise), else the input itself; OH = (H' - (dh (kh - 1) +
// 1)) / sh + 1 and OW likewise.
#ifndef VORLUNE_CNN_CPU_MCNN_CONV_H
#define VORLUNE_CNN_CPU_MCNN_CONV_H

#include "cnn/cpu/mcnn_layer_params.h"

// Status codes of the convolution.
enum McnnConvStatus {
  MCNN_CONV_NULL = 2,       // null record or data
  MCNN_CONV_NO_MEMORY = 3,  // a temporary of the direct or plain engine
  MCNN_CONV_BAD_SIZE = 4,   // bad geometry, or an output of the wrong size
  MCNN_CONV_FULL_SIZE = 100 // full convolution: kernel and input sizes differ
};

typedef u32 (*McnnConvEngine)(const McnnImage* pstInputImg, const McnnMatrix* pstKernel, const McnnVector* pstBias,
                              const McnnConvParam* pstConvParam, const McnnPad* pstPad, McnnImage* pstOutputImg);

// --- layer entry

u32 mcConvInter(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnConvParam* param, McnnPad* pad,
                McnnImage* out);
// The same with every group on the plain engine.
u32 mcConvInter_st(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnConvParam* param, McnnPad* pad,
                   McnnImage* out);
// Geometry check of a convolution layer: 0, 2 (null data, or null bias with
// the bias flag 1) or 4 (sizes, pads, strides, groups, dilations).
u32 qtxParamCheck(const float* inData, i32 inChannels, i32 inWidth, i32 inHeight, const float* kernelData,
                  i32 kernelWidth, i32 kernelHeight, const float* biasData, i32 outChannels, i32 padLeft,
                  i32 padRight, i32 padTop, i32 padBottom, i32 strideWidth, i32 strideHeight, const float* outData,
                  i32 dilationHeight, i32 dilationWidth, i32 biasTerm, i32 groupNum, i32 outHeight, i32 outWidth);

// --- core

// Engine choice: equal dilations of at most 8 go to the direct dispatcher
// (square kernel, equal strides) or the row and column dispatcher; the rest
// to the general path.
u32 mcConvCoreInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                    const McnnConvParam* param, const McnnPad* pad, McnnImage* out);
// General path: the column-matrix engine with pfConvBuf or a per-call
// workspace; the plain engine when no workspace can be had.
u32 mcConvGeneralPath(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                      const McnnConvParam* param, const McnnPad* pad, McnnImage* out);
// Floats of the general path's per-call workspace.
u64 mcConvWorkspaceFloats(const McnnImage* in, const McnnConvParam* param, const McnnImage* out);
// Column matrix and matrix product; 0, 2 (null record), or the column
// matrix's status (after the product ran).
u32 mcConvGemmInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                    const McnnConvParam* param, const McnnPad* pad, McnnImage* out);
// One output value at a time; 0, 3 (no memory), 4 (output not OH x OW) or the
// border's status.
u32 mcConvGeneralInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                       const McnnConvParam* param, const McnnPad* pad, McnnImage* out);

// P (M x N, row stride N) = A (M x K, row stride K) x B (K x N, row stride N);
// every element is the sum over k ascending of A[m][k] x B[k][n], started
// from 0 (P need not be cleared). Parallel over blocks of 4 rows when K >=
// 1000, on the calling thread otherwise.
void mcSgemm(const float* A, const float* B, float* P, i32 M, i32 N, i32 K);
void mcSgemm_C(const float* A, const float* B, float* P, i32 M, i32 N, i32 K);
void mcSgemm_NEON(const float* A, const float* B, float* P, i32 M, i32 N, i32 K);

// --- direct square kernels (k x k, stride s, dilation d)

// Dispatcher: runs the table's routine for (k, s, d) on the working input, or
// the general path when the entry is empty; 0, 3, 4 or the general path's
// status.
u32 mcConvDirectInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                      const McnnConvParam* param, const McnnPad* pad, McnnImage* out);

// A table routine: working input, kernel matrix (row o: (c x k + i) x k + j),
// bias, bias flag, output. Writes every value of every output plane (each
// starts from its bias, then adds every input channel's taps in order) and
// returns 0, or 3 when a temporary of its own cannot be allocated (nothing
// is written then).
typedef u32 (*McnnDirectRoutine)(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                                  i32 iBiasTerm, McnnImage* out);
struct McnnDirectEntry {
  McnnDirectRoutine c;
  McnnDirectRoutine neon;
};
// 224 entries, index (k - 1) x 32 + (s - 1) x 8 + (d - 1); empty entries hold
// null routines.
extern const McnnDirectEntry mcConvDirectKnlTable[224];

#define MCNN_DIRECT_ROUTINE(name)                                                                          \
  u32 name##_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,     \
                McnnImage* out);                                                                          \
  u32 name##_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,   \
                  McnnImage* out);
MCNN_DIRECT_ROUTINE(mcConv1x1S1)
MCNN_DIRECT_ROUTINE(mcConv1x1S2)
MCNN_DIRECT_ROUTINE(mcConv2x2S1)
MCNN_DIRECT_ROUTINE(mcConv3x3S1)
MCNN_DIRECT_ROUTINE(mcConv3x3S1D2)
MCNN_DIRECT_ROUTINE(mcConv3x3S1D4)
MCNN_DIRECT_ROUTINE(mcConv3x3S1D8)
MCNN_DIRECT_ROUTINE(mcConv3x3S2)
MCNN_DIRECT_ROUTINE(mcConv4x4S4)
MCNN_DIRECT_ROUTINE(mcConv5x5S1)
MCNN_DIRECT_ROUTINE(mcConv5x5S2)
MCNN_DIRECT_ROUTINE(mcConv7x7S1)
MCNN_DIRECT_ROUTINE(mcConv7x7S2)

// --- row and column kernels (1xK, Kx1, stride 1, dilation 1)

// Dispatcher: 0 (or the border's status), 3, or the general path's status.
u32 mcConvRowColInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                      const McnnConvParam* param, const McnnPad* pad, McnnImage* out);
MCNN_DIRECT_ROUTINE(mcConv1x7S1)
MCNN_DIRECT_ROUTINE(mcConv1x5S1)
MCNN_DIRECT_ROUTINE(mcConv1x3S1)
MCNN_DIRECT_ROUTINE(mcConv7x1S1)
MCNN_DIRECT_ROUTINE(mcConv5x1S1)
MCNN_DIRECT_ROUTINE(mcConv3x1S1)

// --- full convolution (kernel as large as the input plane, one per channel)

// out[c] = bias[c] (bias flag 1) + the dot product of input plane c and
// kernel row c; 0 or 100 (kernel size differs from the input's).
u32 mcFullConvInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                    const McnnConvParam* param, const McnnPad* pad, McnnImage* out);
u32 mcFullConvInter_st(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                       const McnnConvParam* param, const McnnPad* pad, McnnImage* out);

#endif
