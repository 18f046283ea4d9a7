// Aperture kernels: one shape of one radius r encoded as non-overlapping
// axis-aligned rectangles, each with the four element offsets of its corners
// in a summed-area table, so that a blur sums the shape around a pixel with
// four reads per rectangle whatever the radius.
//
// A kernel set is a vector of shared handles, element i of radius i + 1.
#ifndef VORLUNE_REFOCUS_RENDER_BOKEH_KERNEL_H
#define VORLUNE_REFOCUS_RENDER_BOKEH_KERNEL_H

#include <opencv2/core.hpp>
#include <vector>

#include "platform/vl_types.h"

struct RenderContext;

struct BokehKernel {
  i32 iRadius;  // the shape lies in the square of side 2r + 1 around the pixel
  i32 iArea;    // pixel count (sum of the rectangle areas)
  // Per rectangle: top, bottom, left, right relative to the centre (bottom
  // and right exclusive).
  std::vector<i32> vecBounds;
  // Per rectangle, with P = rowStride / channels pixels per table row:
  // left + top*P, right + top*P, left + bottom*P, right + bottom*P.
  std::vector<i32> vecCornerPix;
  // The same offsets times the channel count.
  std::vector<i32> vecCornerElem;
};

// Fills k (cleared first) with the filled disc of radius r drawn by
// cv::circle, small radii widened at their extreme rows and columns.
void BokehKernel_Circle(BokehKernel* k, i32 rowStride, i32 channels, i32 r);
// Fills k with the shape of mask (area-resized to 2r + 1): runs of two or more
// pixels above 128; the centre pixel alone when no run exists.
void BokehKernel_FromMask(BokehKernel* k, i32 rowStride, i32 channels, i32 r, const cv::Mat& mask);

// Rebuild a set from discs or from a mask for diameter d (radii d/2 .. 1,
// stored ascending) and set the matching count; d < 2 gives an empty set.
void BokehKernelSet_BuildDiscLuma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels);
void BokehKernelSet_BuildDiscChroma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels);
void BokehKernelSet_BuildMaskLuma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels, const cv::Mat& mask);
void BokehKernelSet_BuildMaskChroma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels, const cv::Mat& mask);

// Drops one reference and clears the handle.
void BokehKernel_Release(cv::Ptr<BokehKernel>* handle);

// For k < n: count[k] = number of i32 in kernel k's pixel corner list (four
// per rectangle), offsets[k] = its first element. n must not exceed the set's
// size; nothing for n < 1. The pointers live as long as the set.
void BokehKernel_GatherOffsets(const std::vector<cv::Ptr<BokehKernel>>& list, u32* count, const i32** offsets,
                               i32 n);

#endif
