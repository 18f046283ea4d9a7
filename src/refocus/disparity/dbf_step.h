// DBF step of the disparity calculation: smooths the 8-bit disparity map
// with the bilateral-grid solver under a per-pixel confidence (the holes
// filled from their rows and weighted before the solve, those left of a
// near object's edge by the width of the occlusion there, dbf_occlusion.h,
// and with a guide those in gaps of a near object set to the background
// seen through them with a match's weight, dbf_gaps.h; after it the matched
// pixels, and the holes where it lies farther, given back the solve's local
// bias, dbf_bias.h, and the matched pixels kept within their
// neighbourhood's matched range, dbf_matched.h (with a guide the gaps'
// raises counted as matched values there), and with a guide the holes
// continued from the planes of the guide's regions, dbf_holes.h, and the
// holes in gaps of a near object raised to the background seen through
// them, dbf_gaps.h),
// turns small islands of near disparity inside the far background into
// their surroundings' value (masked 7x7 median), applies a 5x5 median and
// finally the domain-transform filter with the map as its own guide. The map
// is changed in place.
//
// The island clean-up works in eight row bands (regions end at band borders)
// whether or not a pool runs them, so the result does not depend on the pool.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_STEP_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_STEP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/bilateral_solver.h"

// disparity: 8-bit rows x cols, continuous; confidence: 32-bit signed of the
// same size, read only. A null solver, or one whose run refuses the maps,
// leaves the map unsmoothed. VL_NO_MEMORY when a block of the solve (the
// matched map and the confidence copy, the bias correction's and the
// clamp's and the plane fill's planes, the solver's own), the 3 x rows x cols block (map then as
// the solve left it) or the rows x cols median block (after the masked
// median) cannot be taken from mem; otherwise the status of
// DomainTransform_Filter. VL_BAD_ARG for maps of the wrong type, size or
// layout. guide: the main view's 8-bit luma of the map's size (null, or one
// of another size or type, leaves the holes as the solve and its bias
// correction give them). pixelsPerLevel: the disparity in pixels of one
// level of the map (the matcher's disparity count / 255), with which the
// holes left of a near object's edge are weighed by the occlusion's width
// (dbf_occlusion.h); 0 (not known) leaves them the row fill's weights.
i32 RefocusStep_DBF(WorkerPool* pool, BilateralSolver* solver, const cv::Mat* confidence, cv::Mat* disparity,
                    MemHandle mem, const cv::Mat* guide = nullptr, f64 pixelsPerLevel = 0.0);

// Every element equal to 0 of a 32-bit map becomes 1.
void DispMap_ZeroToOne(cv::Mat* map);

// One row band [rowBegin, rowEnd) of an 8-bit mask, in place: every
// 4-connected region of non-background pixels whose values differ from a
// neighbour's by at most `tolerance`, counted within the band, becomes
// background when it holds at most minSize pixels. labels: 4 bytes, stackX
// and stackY: 2 bytes each, flags: 1 byte per pixel of the band; cols below
// 65536. With tolerance 0 (regions of one value) the regions are found by
// runs of one value per row, joined across rows, in the same buffers.
void Dbf_ClearSmallRegions(u8* mask, i32 rowStep, i32 cols, u8 background, i32 minSize, i32 tolerance, u32* labels,
                           u16* stackX, u16* stackY, u8* flags, i32 rowBegin, i32 rowEnd);

// Rows [rowBegin, rowEnd), columns radius .. cols - radius - 1: where mask A
// is 0 and mask B is 255, destination = median of the source's
// (2 radius + 1)^2 window.
void Dbf_MaskedMedian(const u8* source, u8* destination, const u8* maskA, const u8* maskB, i32 rowStep, i32 cols,
                      i32 radius, i32 rowBegin, i32 rowEnd);

#endif
