// Deconvolution (transposed convolution): the layer with its three paths
// (fixed-shape kernels, matrix product with column-to-image, scatter), the
// scatter form and the fixed-shape kernels.
//
// Kernel layouts of a group's K x Cig x Cog block (K = kh x kw): framework
// 170 (i x Cog + j) x K + t, framework 187 (j x Cig + i) x K + t, for input
// channel i, output channel j and tap t = ky x kw + kx. Full output: Hf =
// (H - 1) sh + dh (kh - 1) + 1, Wf likewise.
#ifndef VORLUNE_CNN_CPU_MCNN_DECONV_H
#define VORLUNE_CNN_CPU_MCNN_DECONV_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnDeconvStatus {
  MCNN_DECONV_NO_MEMORY = 531,
  MCNN_DECONV_BAD = 532  // groups, framework, channel remainders, output or crop size
};

// The layer: 0, 531 or 532. Without cropping (enPadTerm not 1) the output
// must have the full size.
u32 mcDeConvInter(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnPad* pad, McnnDeConvParam* param,
                  McnnImage* out);
// Every input value times every tap added at its place of the full result,
// then the margins cropped when enPadTerm is 1. 0, 531, 532.
u32 mcDeConvScatter(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnPad* pad, McnnDeConvParam* param,
                    McnnImage* out);
// C (M x N) = A (M x K) x B (K x N), row-major; each element the sum over k
// ascending (C need not be cleared).
void mcMatMulF32(const float* A, const float* B, float* C, i32 M, i32 K, i32 N);
// Adds the C x kh x kw rows of a column matrix (IH x IW positions each) at
// their places of C planes of OH x OW (no gap), dropping what falls outside.
void mcCol2Img(const float* col, i32 C, i32 OH, i32 OW, i32 kh, i32 kw, i32 padTop, i32 padBottom, i32 padLeft,
               i32 padRight, i32 sh, i32 sw, float* out);

// A fixed-shape kernel: input, kernel matrix ((o x Ci + i) x k^2, taps row by
// row), bias, bias flag, full-size target. 0, or 531 when the stride-1
// kernels cannot allocate their bordered copy (the target is not written).
typedef u32 (*McnnDeconvKernel)(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                                u32 iBiasTerm, McnnImage* target);
struct McnnDeconvEntry {
  McnnDeconvKernel c;
  McnnDeconvKernel neon;
};
// 16 entries, index (k - 1) x 4 + (s - 1).
extern const McnnDeconvEntry mcDeConvKnlTable[16];

#define MCNN_DECONV_KERNEL(name)                                                                            \
  u32 name##_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 iBiasTerm,       \
               McnnImage* target);                                                                         \
  u32 name##_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 iBiasTerm,    \
                  McnnImage* target);
MCNN_DECONV_KERNEL(mcDeConv2x2S2)
MCNN_DECONV_KERNEL(mcDeConv3x3S1)
MCNN_DECONV_KERNEL(mcDeConv3x3S2)
MCNN_DECONV_KERNEL(mcDeConv4x4S1)
MCNN_DECONV_KERNEL(mcDeConv4x4S2)
MCNN_DECONV_KERNEL(mcDeConv4x4S4)

#endif
