// Per-render set-up of the aperture: kernel diameters for the render's blur
// level, summed-area tables of those sizes, the luma and chroma kernel sets,
// and (render modes 1 and 2) the art-mask images of every kernel size.
//
// Table sizes (H x W of matLuma, D and Dc the luma and chroma diameters):
// matLumaSum, matLumaWeightSum (H + D) x (W + D) i32; matChromaSum
// (H/2 + Dc) x (W/2 + Dc) i32 x 2, matChromaWeightSum the same with one
// channel; matSplitSum16 (mode 2) (H + D - 1) x (W + D - 1) i16.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_SETUP_H
#define VORLUNE_REFOCUS_RENDER_RENDER_SETUP_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

struct RenderContext;

// Disc kernels: D = max(level, 3) made odd, Dc = 3 below D = 4, else
// 2 * (D / 4) + 1. Returns RENDER_OK.
i32 Render_SetupDefault(RenderContext* ctx, i32 level);
// Two-pass geometry: pass diameters from s = 1.25 * level split in two
// (aiSplitDiam, aiSplitChromaDiam), D and Dc the larger ones, disc kernels and
// matSplitSum16. Returns RENDER_OK.
i32 Render_SetupMode2(RenderContext* ctx, i32 level);
// Mask kernels from matArtMask turned by `degree` (ArtMask_Rotate's code);
// without a mask the default 71 x 71 disc of radius 35 is drawn into
// matArtMask first. Returns RENDER_OK.
i32 Render_SetupMaskKernels(RenderContext* ctx, i32 level, i32 degree);
// Art-mask images pMaskMats[0 .. level / 2], entry i of side 2i + 3: the art
// shape turned by {2, 3, 0, 1}[degree], and from side 71 on a disc of the
// maximum level when level reaches 68 with matLargeDisc present.
// RENDER_OK, or RENDER_NO_MEMORY when the header array cannot be allocated (pMaskMats then null).
i32 Render_SetupArtMask(RenderContext* ctx, i32 degree, i32 level);

// dst (already of src's size and type) = src turned: code 0 by 180 degrees,
// 1 by 90, 3 by 270; any other code copies.
void ArtMask_Rotate(const cv::Mat& src, cv::Mat& dst, i32 code);
// Creates an empty dst as size x size 8-bit, then area-resizes src into it.
void MaskImage_ResizeTo(const cv::Mat& src, cv::Mat& dst, i32 size);

// The two luma pass diameters the two-pass set-up derives from `level`.
void Render_SplitDiameters(i32 level, i32* a1, i32* b1);

#endif
