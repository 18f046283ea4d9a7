// Mesh registration of large frames: cell-wise estimation on a 3 x 3 grid
// (global affine model, per-cell homographies, consistency filter, mask
// regions), refinement at 6 x 6 and 12 x 12 cells, smoothing of the cell
// parameters across the grid, and the coverage-weighted refit of every cell
// to the averaged positions of its corners.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_MESH_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_MESH_H

#include "common/worker_pool.h"
#include "night/registration/night_array.h"
#include "night/registration/night_reg_context.h"

// ---- Cell-wise estimation on the 3 x 3 grid.

// The cells' models (nc x nr of 9 doubles, zero on entry), the global
// affine model G and, under a guide mask, the region model of its 255
// pixels. The pair lists are replaced by the pairs kept. 0;
// NIGHT_REG_BAD_ARG (fewer than 10 pairs, lists of different size, a
// source point outside the grid); NIGHT_REG_GLOBAL_FIT_FAILED;
// NIGHT_REG_NO_MESH (no mesh can be estimated); NIGHT_REG_NO_MEMORY.
i32 NightReg_EstimateCells(i64 unused, WorkerPool* pool, const ImageFrame* mask, const u8* labels, NightPointList* src,
                           NightPointList* dst, f64 (*cellModels)[9], f64 G[9], f32 region[9], i32 width, i32 height);

typedef NightArray<NightPointList> NightPointRows;

struct NightCellTask {
  NightPointRows* cellSrc;
  NightPointRows* cellDst;
  const u8* labels;
  f64 (*models)[9];
  i32* flags;
  NightPointList outSrc;  // round 2: the task's own output lists
  NightPointList outDst;
  const f64* label1Model;  // round 3
  const f64* label2Model;
  const f64* fallback;
  f64 threshold;
  i32 first, last;
  i32 status;
};
void NightReg_CellAffineFilter(NightCellTask* t);
void NightReg_CellAffineFilterTask(void* t);
void NightReg_CellHomographyFit(NightCellTask* t);
void NightReg_CellHomographyFitTask(void* t);
void NightReg_CellModelFill(NightCellTask* t);
void NightReg_CellModelFillTask(void* t);

// ---- Level refinement and smoothing.

// Refits every cell (label not 1, at least 6 pairs) from its pairs, keeping
// a plausible refit. 0, or NIGHT_REG_BAD_ARG for a null mesh or lists of
// different size, NIGHT_REG_NO_MEMORY.
i32 NightReg_RefineMeshLevel(const NightMeshState* state, f64 (*mesh)[9], const u8* labels, const NightPointList* src,
                             const NightPointList* dst, i32 width, i32 height, i32 cols, i32 rows);
// Solves (I + 0.1 L) x = b for each of the eight free parameters over the
// n x n grid and writes the f32 mesh (ninth value 1). 0, or
// NIGHT_REG_BAD_ARG for a null mesh, a grid that is not square or n x n
// other than 36 and 144.
i32 NightReg_SmoothMesh(i64 unused, const f64 (*mesh)[9], f32 (*out)[9], i32 cols, i32 rows);

struct NightLuEntry {
  i32 row;
  i32 col;
  f64 value;
};
// Factors of a smoothing system in a symmetric cell order: lower (unit
// diagonal, last in each row) and upper (diagonal first in each row).
struct NightMeshFactors {
  i32 cells;
  i32 lowerCount;
  i32 upperCount;
  const i32* perm;  // position k holds cell perm[k]
  const NightLuEntry* lower;
  const NightLuEntry* upper;
};
extern const NightMeshFactors kNightMeshFactors6;
extern const NightMeshFactors kNightMeshFactors12;

// ---- Coverage weights and corner refit.

// Weights of the frame's record from the matched reference points (at
// least 30), ready set to 1. `size`: width in the low 32 bits, height in
// the high 32 bits.
void NightMesh_CoverageWeights(NightMeshState* state, const NightPointList* points, i64 size, i32 frame);
// Moves every mesh vertex to the weighted mean of where the adjacent cells
// send it and refits each cell to its four moved corners.
void NightMesh_RefineCellTransforms(NightMeshState* state, f32* cellTransforms, i64 size, i32 frame);

inline i64 NightMesh_Size(i32 width, i32 height) {
  return static_cast<i64>(static_cast<u64>(static_cast<u32>(width)) | (static_cast<u64>(static_cast<u32>(height)) << 32));
}

#endif
