// Bilateral-grid refinement of a disparity map: pixels gather into vertices
// of a grid over position (cells of 8 x 8 pixels, 16 x 16 from 97201 pixels
// on) and colour (32 bins a channel, key 4225 b0 + 65 b1 + b2); a smooth
// map over the vertices solves a sparse system that weighs the confidence-
// weighted input against smoothness between neighbouring vertices, and is
// sliced back to the pixels. Matrices use the storage of depth_sparse.h.
#ifndef VORLUNE_DEPTH_DEPTH_BILATERAL_H
#define VORLUNE_DEPTH_DEPTH_BILATERAL_H

#include "platform/vl_types.h"

namespace depthgrid {

// The grid's vertices and blur matrix B (diagonal 10, 1 between vertices of
// one cell one bin apart and between vertices of one key in vertically or
// horizontally adjacent cells). *values and *indices are allocated from
// `mem` with exactly the entries the counts need (the caller frees them);
// vertexMap gets each pixel's vertex (rows of w). Returns the vertex count,
// 0 without memory.
i32 BilateralGrid_Build(MemHandle mem, f32** values, i32** indices, i32* vertexMap, const u8* guide, i32 pixels,
                        i32 w, i32 h, i32 guidePitch);

}  // namespace depthgrid

// Refines the map (rows at w rounded up to 128) guided by a 3-byte image
// (rows of 3 w) with one confidence float per pixel; 0. Without memory, or
// when the solve does not converge, the map stays as it is.
i32 BilateralSolver_Refine(MemHandle mem, const u8* guide, u8* map, const f32* confidence, i32 w, i32 h);
// Each pixel takes the weighted median of the vertex means within 3 cells
// (weights halving per cell step and colour bin step); map rows of w.
// Returns the vertex count, 0 without memory.
i32 BilateralGrid_WeightedMedian(const u8* guide, u8* map, i32 capacity, i32 w, i32 h, i32 guidePitch);
// x = (10 I + B0 + ... + B4) x.
void BilateralGrid_BlurAxes(f32* x, const f32* const values[5], const i32* const indices[5], i32 n);
// R = 10 S + sum Bi S, as a running sum of products (Left) or as (sum Bi) S
// + 10 S (Sum). R needs room for the result's entries.
void BilateralGrid_BlurAxesLeft(f32* rv, i32* ri, const f32* sv, const i32* si, const f32* const values[5],
                                const i32* const indices[5], i32 n);
void BilateralGrid_BlurAxesSum(f32* rv, i32* ri, const f32* sv, const i32* si, const f32* const values[5],
                               const i32* const indices[5], i32 n);

#endif
