// Aperture blur over integral images.
//
// Every pixel of a working-size plane becomes the weighted mean of the pixels
// under the aperture kernel its blur level selects. Two exclusive summed-area
// tables over the plane padded by p on every side are read: the per-pixel
// weights (W) and value x weight (V), both u32 with wrap-around; the element
// of pixel (y, x) is entry (y + p, x + p). A kernel is a list of rectangles,
// four corner offsets each (top-left, top-right, bottom-left, bottom-right,
// in elements of the weight table); a rectangle's sum of T is
// T[br] - T[bl] - T[tr] + T[tl].
//
// q(k) = Vk / Wk as signed 32-bit integers (0 when Wk = 0), and between two
// kernels the 14-bit mix (q(k+1) w + q(k) (16384 - w) + 8192) >> 14 (for
// k = -1, the source pixel in place of q(k)).
//
// Groups of four pixels whose block flag is 0 share the level of their first
// pixel and take a fast step: means through the reciprocal estimate of the
// processor's vector unit (about 8 bits, no refinement), truncated,
// saturated to 16 bits and stored as their low byte, so blurred pixels there
// may differ from the exact rule by about one. The scalar twin of the fast
// step computes the same estimate bit for bit.
//
// With a pool the rows run in 16 bands (H / 16 each, the last to the end);
// without one on the calling thread. Each call posts 16 tasks: the caller
// must not hold more than 16 of its own on the same pool.
#ifndef VORLUNE_REFOCUS_RENDER_APERTURE_BLUR_H
#define VORLUNE_REFOCUS_RENDER_APERTURE_BLUR_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

struct RenderContext;

// Luma variants. Level map, block flags, source, destination and mask are
// 8-bit H x W (flags H x W/4); the integrals are CV_32SC1 of
// (H + 2p + 1) x (W + 2p + 1) with p = ctx->iLumaDiam / 2; count/offsets hold
// ctx->iLumaKernelNum kernels; index and fraction are indexed by level.
//   Gated: two kernels mixed only where the interpolation mask is non-zero.
void ApertureBlur_LumaGated(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                            const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                            const cv::Mat* interpMask, const u32* count, const i32* const* offsets,
                            const i16* index, const u16* fraction);
//   Two kernels mixed at every pixel.
void ApertureBlur_Luma(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                       const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                       const u32* count, const i32* const* offsets, const i16* index, const u16* fraction);
//   One kernel per pixel, no fractions: negative indexes keep the pixel.
void ApertureBlur_LumaFixed(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                            const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                            const u32* count, const i32* const* offsets, const i16* index);

// Chroma: interleaved pairs of Hc x Wc, level and flags read at (2y, 2x); the
// weight integral CV_32SC1 and the value integral CV_32SC2 of
// (Hc + 2pc + 1) x (Wc + 2pc + 1), pc = max(1, ctx->iLumaDiam / 4). Any
// negative index keeps the pair; a mean is rounded, (V + (W >> 1)) / W.
void ApertureBlur_Chroma(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                         const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                         const u32* count, const i32* const* offsets, const i16* index);

// One pixel: *dst = mix(k, w) from the tables at the pixel's elements.
void ApertureBlur_LerpPixel(const u32* valueElem, const u32* weightElem, u8* dst, i32 k, const u32* count,
                            const i32* const* offsets, u32 w);
// The scalar rule of ApertureBlur_Luma for one pixel with index k, fraction
// w and source value s.
u8 ApertureBlur_LumaPixel(const u32* valueElem, const u32* weightElem, u8 s, i32 k, u32 w, i32 nK,
                          const u32* count, const i32* const* offsets);
// One chroma position.
void ApertureBlur_ChromaPixel(u8 level, const u8* srcPair, u8* dstPair, const u32* weightElem,
                              const u32* valueElemPair, const u32* count, const i32* const* offsets,
                              const i16* index);

// Fast steps of 8 luma pixels at x (4 chroma positions): the tables' element
// pointers of the first pixel, its source and destination bytes, the levels
// of the run. The _C functions are the exact references of the rule above,
// the _NEON twins give the same bytes.
//
// A luma step with a span does not sum its groups at once: adjacent groups
// of one kernel are gathered and summed together along the row (same bytes),
// the last run when the next step does not continue it or when the row's
// blur closes the span. The blurs run the steps this way; a null span sums
// each step's groups on their own.
struct ApertureSpan;
struct ApertureStep {
  const u32* w;     // weight-integral element of the first pixel
  const u32* v;     // value-integral element (pair for chroma)
  const u8* src;
  u8* dst;
  const u8* level;  // level bytes of the run (chroma: level row at 2c)
  const u8* mask;   // interpolation mask (gated variant)
  const u32* count;
  const i32* const* offsets;
  const i16* index;
  const u16* fraction;
  i32 nK;
  ApertureSpan* span;  // luma only; null: no gathering
};
void ApertureBlur_LumaVec8_C(const ApertureStep* s);
void ApertureBlur_LumaVec8_NEON(const ApertureStep* s);
void ApertureBlur_LumaGatedVec8_C(const ApertureStep* s);
void ApertureBlur_LumaGatedVec8_NEON(const ApertureStep* s);
void ApertureBlur_LumaFixedVec8_C(const ApertureStep* s);
void ApertureBlur_LumaFixedVec8_NEON(const ApertureStep* s);
void ApertureBlur_ChromaVec4_C(const ApertureStep* s);
void ApertureBlur_ChromaVec4_NEON(const ApertureStep* s);

// The vector unit's reciprocal estimate of x (8 significant bits), bit for bit.
f32 ApertureBlur_RecipEstimate(f32 x);

#endif
