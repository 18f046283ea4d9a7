// Binary masks from a minimum cut on the pixel grid: pixels that must belong
// to the first region are tied to the source, those of the second region to
// the sink, and neighbouring pixels are joined by a passage cost from image
// content, so the boundary runs where that cost is low.
//
// The graph has the size w x h of the first image; every other image is read
// at the same pixel coordinates with its own pitch and must be at least that
// large (else 2, nothing written). Masks use plane 0. Mask A marks the first
// region where it is 255, mask B the second where it is 0. The output may be
// mask B: mask B is read completely before the output is written.
// Results: 0; 2 for a missing or too small image; 4 when the graph cannot be
// allocated (nothing written).
#ifndef VORLUNE_HDRPIPE_SEG_HDR_SEAM_H
#define VORLUNE_HDRPIPE_SEG_HDR_SEAM_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Terminal capacity of a constrained pixel, and the blocking edge of the band passes.
#define HDR_SEAM_HARD (1u << 20)

// The output is 255 on source-side pixels of [2, w - 3] x [2, h - 3] and 0
// elsewhere (all 0 for w <= 4 or h <= 4). Edge weights between p and q:
//   CutByChroma:       10000 / (4 (|U(p) - U(q)| + |V(p) - V(q)| + 1)), planes 1, 2
//   CutByGradient:     |I(p) - I(q)|
//   CutBetweenImages:  (dA(p)^2 + dA(q)^2) / (4 (|A(p) - A(q)| + |B(p) - B(q)| + 1)),
//                      dA = A - B, planes 0
i32 HdrSeam_CutByChroma(MemHandle mem, const ImageFrame* colour, const ImageFrame* maskA, const ImageFrame* maskB,
                        ImageFrame* out);
i32 HdrSeam_CutByGradient(MemHandle mem, const ImageFrame* grey, const ImageFrame* maskA, const ImageFrame* maskB,
                          ImageFrame* out);
i32 HdrSeam_CutBetweenImages(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB,
                             const ImageFrame* maskA, const ImageFrame* maskB, ImageFrame* out);

// Cut inside the ring of columns x0 + 1 .. x1 - 2 and rows y0 + 1 .. y1 - 2:
// its border pixels are tied to the sink, [x2, x3) x [y2, y3) to the source.
// Each point is (x, y) packed as x in the low and y in the high 32 bits. Edge
// weight: HDR_SEAM_HARD where image B is 0 at either end, else the sum over the
// planes (CutBand: 0; CutBand3: 0, 1, 2) of (A(p) - B(p))^2 + (A(q) - B(q))^2.
// The output is 255 on the ring's source-side pixels, 0 elsewhere. 2 also when
// the ring or the inner rectangle does not lie inside image A.
i32 HdrSeam_CutBand(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB, ImageFrame* out, i64 outer0,
                    i64 outer1, i64 inner0, i64 inner1);
i32 HdrSeam_CutBand3(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB, ImageFrame* out,
                     i64 outer0, i64 outer1, i64 inner0, i64 inner1);

// HdrSeam_CutBetweenImages on raw masks (bufA: mask A, bufB: mask B, width
// bytes per row at `pitch`); the cut is written to bufA with its two-pixel
// frame copied from the nearest computed row and column. 0; 4 when a work
// image cannot be made (bufA untouched) or the cut's graph cannot be
// allocated (bufA then receives mask B, framed the same way); 2 for a missing
// argument or too small an image.
i32 HdrSeam_LabelPadded(MemHandle mem, const ImageFrame* imageA, const ImageFrame* imageB, u8* bufA, const u8* bufB,
                        i32 width, i32 height, i32 pitch);

// Masks of the geometry image's size from plane 0 of `image`: values >= 220
// are 0 in the first (over-exposed), else values < 51 are 0 in the second
// (under-exposed), 255 elsewhere; then HdrSeam_PrepareMaskPair with the
// geometry image as the colour image. Its result (0 or 1); 4 when a mask
// cannot be allocated; 2 for a missing or too small image.
i32 HdrSeam_ExposureMasks(MemHandle mem, const ImageFrame* geometry, const ImageFrame* image, i32** outA,
                          i32** outB);

#ifdef __cplusplus
}
#endif

#endif
