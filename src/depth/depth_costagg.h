// Cost-volume aggregations besides the serpentine matching, on the engine's
// coarse grid (Wc = iViewWidth / iReduceCols, Hc = iViewHeight /
// iReduceRows) and packed volumes (vectors of iDispCount 16-bit entries):
// a separable box sum, a product of three box-filtered scales, and an
// eight-direction semi-global aggregation in two raster passes. Sums and
// products of costs are 16-bit and wrap. Work memory comes from the engine's
// handle; without it the outputs stay untouched.
#ifndef VORLUNE_DEPTH_DEPTH_COSTAGG_H
#define VORLUNE_DEPTH_DEPTH_COSTAGG_H

#include "depth/depth_engine.h"

// Every cost plane replaced by its (2r + 1)^2 box sum (r = window / 2 when
// iReduceCols is 1, else 1), positions outside a line taking its end vector.
void CostAgg_Box(const DepthEngine* eng, i16* cost, i32 window);
// Every cost plane S replaced by F V G: V twice the mean of the smaller of
// the 61-sample horizontal and vertical line sums, F and G the scaled 21 x 21
// and 7 x 7 box sums (S itself near the borders).
void CostAgg_MultiScaleProduct(const DepthEngine* eng, i16* cost);
// Adds the eight path costs of every inner grid point (one forward and one
// backward raster pass of four paths each, P2 from the guide, rows of Wc)
// to `aggregated`, then copies its second and second-last rows outwards.
void Sgm_TwoPassEightPath(const DepthEngine* eng, const u8* guide, const i16* cost, i16* aggregated);

#endif
