// Domain-transform filter in its normalised-convolution (box) form.
//
// Every row of the guide I is mapped onto a one-dimensional coordinate that
// grows by 1 + k |dI| from one pixel to the next (k = sigmaS / sigmaR), so it
// jumps across strong edges. A box window [c - r, c + r) in that coordinate
// averages only pixels on the same side of an edge. Each iteration runs a
// horizontal pass and then a vertical pass; the radius shrinks from one
// iteration to the next.
//
// Integer paths (8-bit guide, k an integer in 0..255): 16-bit derivative and
// coordinate planes taken from the caller's memory handle, coordinates
// accumulated modulo 65536 and unwrapped by the passes (so rows and columns
// of any length keep their windows), means through a Q15 reciprocal table
// (windows of up to 100 pixels) or a rounded division. The float path of the guided entry
// covers every other case, on the calling thread.
#ifndef VORLUNE_REFOCUS_DISPARITY_DOMAIN_TRANSFORM_H
#define VORLUNE_REFOCUS_DISPARITY_DOMAIN_TRANSFORM_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Entry 0 = 32768, entry n = floor(32768 / n).
extern const u32 DtRecipQ15[101];
// Entry 0 = 1.0, entry n = 1 / n.
extern const f32 DtRecipF32[101];

// Filters an 8-bit single-channel image in place, the image being its own
// guide. VL_BAD_ARG when sigmaS / sigmaR (in float) is not an integer in
// 0..255 or the image is not 8-bit single-channel, VL_NO_MEMORY when a work
// plane cannot be taken from mem, else VL_OK. iterations = 0 leaves the image unchanged.
i32 DomainTransform_Filter(WorkerPool* pool, cv::Mat* image, u32 iterations, MemHandle mem, f32 sigmaS, f32 sigmaR);

// Filters a single-channel image in place under a separate guide of the same
// size. An 8-bit guide with an integral ratio in 0..255 sends an 8-bit or
// 16-bit unsigned image through the integer kernels; everything else goes
// through the float path. VL_OK; VL_BAD_ARG for a null or multi-channel
// argument or a guide of another size; VL_NO_MEMORY when a work plane cannot
// be allocated.
i32 DomainTransform_FilterGuided(WorkerPool* pool, const cv::Mat* guide, cv::Mat* image, u32 iterations,
                                 MemHandle mem, f32 sigmaS, f32 sigmaR);

// Window radius of iteration i (1..N), before rounding.
f32 DomainTransform_Radius(f32 sigmaS, u32 i, u32 N);

// Kernels (plane pitches in elements).
// Dx of rows rowStart..rowEnd-1 and Dy of the rows below them, k integral.
void DomainTransform_Derivatives(const u8* guide, i32 guidePitch, u16* dx, u16* dy, i32 pitch, i32 cols, u32 k,
                                 i32 rowStart, i32 rowEnd);
// Running sums along rows rowStart..rowEnd-1, modulo 65536.
void DomainTransform_RowCoords(u16* plane, i32 pitch, i32 cols, i32 rowStart, i32 rowEnd);
// Running sums down columns colStart..colEnd-1 (row y += row y - 1).
void DomainTransform_ColCoords(u16* plane, i32 pitch, i32 rows, i32 colStart, i32 colEnd);
// Filters rows rowStart..rowEnd-1 of src (width values each) with the
// coordinates of the same rows (modulo 65536; each step below 65536) and
// radius r; row y lands in column y of dst.
void DomainTransform_PassU8(const u8* src, i32 srcPitch, const u16* coords, i32 coordPitch, u8* dst, i32 dstPitch,
                            i32 width, i32 r, i32 rowStart, i32 rowEnd);
void DomainTransform_PassU16(const u16* src, i32 srcPitch, const u16* coords, i32 coordPitch, u16* dst,
                             i32 dstPitch, i32 width, i32 r, i32 rowStart, i32 rowEnd);

#endif
