// Bilateral-grid solver: smooths an 8-bit map so that it follows the edges of
// a guide's colours while staying close to the input where the input is
// trusted (a fast bilateral solver with a bistochastic normalisation).
//
// Create builds the grid of the guide (bilateral_grid.h) and the normalised
// smoothness matrix Asmooth = Dm - Dn B Dn (every row sums to zero). A run
// fills the zero holes of the target from their borders, gathers the pixels'
// confidence-weighted targets into the vertices, solves
//   ((lambda * 2^14) Asmooth + W) x = b,   W = diag(sum of confidences),
// by a Jacobi-preconditioned conjugate gradient (single precision, at most 150
// iterations, relative residual 1e-4) and slices the solution back to the
// pixels: truncated toward zero and saturated to 0..255.
//
// Results do not depend on the pool: the hole filling always works in the
// same four row bands, every row of a product is summed by one thread in a
// fixed order, the per-vertex and per-pixel passes write each element from
// values no other band writes, and every dot product adds its elements in
// one fixed order (eight lanes by increasing index, then their fixed
// combination and the tail), whichever threads add its parts.
#ifndef VORLUNE_REFOCUS_DISPARITY_BILATERAL_SOLVER_H
#define VORLUNE_REFOCUS_DISPARITY_BILATERAL_SOLVER_H

#include <Eigen/SparseCore>
#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/bilateral_grid.h"

typedef struct BilateralSolver {
  BilateralGrid* grid;  // owned
  f32 lambda;
  Eigen::SparseMatrix<float> Dm;        // diagonal, Dm(v, v) = n(v) (B n)(v)
  Eigen::SparseMatrix<float> reserved;  // stays empty
  Eigen::SparseMatrix<float> Asmooth;   // Dm - Dn B Dn, the pattern of B
  MemHandle mem;  // where the grid's arrays and the runs' work blocks come from (0: the process heap)
} BilateralSolver;

// A compressed sparse matrix seen row by row. The solver's matrices are
// symmetric, so the column-compressed storage read as rows gives the same
// product.
typedef struct SparseView {
  i32 n;
  const i32* outer;  // n + 1 offsets
  const i32* inner;
  const f32* values;
} SparseView;

// The product operator of a solve: the matrix, a pool (or null) and the
// number of pool tasks that share its rows with the calling thread (in the
// conjugate gradient, min(nTasks, 3) tasks and the calling thread claim the
// bands of each product; 0: the calling thread alone).
typedef struct SparseOpRecord {
  SparseView matrix;
  WorkerPool* pool;
  i32 nTasks;
  MemHandle mem;  // the solve's vectors (0: the process heap)
} SparseOpRecord;

// luma: 8-bit rows x cols; chroma: interleaved pairs, full resolution (the
// luma's rows and cols) or half height (4:2:0). Null when an argument is bad
// or memory runs out.
BilateralSolver* BilateralSolver_Create(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma,
                                        i32 blockSize, i32 lumaStep, i32 chromaStep, f32 lambda);
// The same with every MMemAlloc block of the solver (the objects, the grid's
// arrays, the runs' work blocks) taken from `mem`, which must outlive the
// solver. The results are those of BilateralSolver_Create.
BilateralSolver* BilateralSolver_CreateIn(MemHandle mem, WorkerPool* pool, const cv::Mat* luma,
                                          const cv::Mat* chroma, i32 blockSize, i32 lumaStep, i32 chromaStep,
                                          f32 lambda);

// A solver as BilateralSolver_CreateIn(mem, ...) makes it, rebuilt in the
// storage of `spare` (a solver made with the same mem and no longer used):
// its grid's arrays and its matrices keep their room, so a rebuild for a
// guide of the same size takes nothing new from the heap. A null spare, or
// one of other memory, makes a new solver (the spare is destroyed). On
// failure the spare is destroyed too and the answer is null.
BilateralSolver* BilateralSolver_Recycle(BilateralSolver* spare, MemHandle mem, WorkerPool* pool,
                                         const cv::Mat* luma, const cv::Mat* chroma, i32 blockSize, i32 lumaStep,
                                         i32 chromaStep, f32 lambda);

// Smooths target (8-bit) in place under confidence (32-bit signed weights,
// meant to be positive), both of the guide's geometry. VL_OK; VL_BAD_ARG for a
// null solver or maps of another size or type; VL_NO_MEMORY when the work
// block of the hole filling or of the solve cannot be allocated (the target is
// then unchanged).
i32 BilateralSolver_Run(WorkerPool* pool, BilateralSolver* solver, const cv::Mat* confidence, cv::Mat* target);

// Releases the grid, the matrices and the object; null is ignored.
void BilateralSolver_Destroy(BilateralSolver* solver);

// Steps (exposed for tests).
// Fills the zero regions (4-connected, inside rows [rowBegin, rowEnd)) of
// the target with the largest non-zero value bordering them, or highDefault
// when none borders them. work: 11 bytes per pixel of the rows.
void BilateralSolver_FillHoles(cv::Mat* target, u8 highDefault, i32 rowBegin, i32 rowEnd, void* work);
// Bistochastic normaliser and Dm, Asmooth of a built grid; with a pool its
// workers share the products and the per-vertex passes (the same values).
// VL_OK or VL_NO_MEMORY.
i32 BilateralSolver_Normalize(BilateralSolver* solver, const BilateralGrid* grid, WorkerPool* pool = nullptr);
// The solve of a run on a target without holes. VL_OK or VL_NO_MEMORY.
i32 BilateralSolver_Solve(BilateralSolver* solver, WorkerPool* pool, cv::Mat* target, const cv::Mat* confidence);
// Jacobi-preconditioned conjugate gradient; x holds the start and receives
// the solution; maxIterations in: the limit, out: iterations done; tolerance
// in: the relative residual to reach, out: the one reached. VL_OK or
// VL_NO_MEMORY (x unchanged).
i32 BilateralSolver_ConjugateGradient(const SparseOpRecord* A, const f32* b, f32* x, const f32* invDiag,
                                      i32* maxIterations, f32* tolerance);
// y += matrix * x. With a pool, min(nTasks, 3) tasks and the calling thread
// share the rows in parts of rows / (m + 1).
void SparseMatVec_Parallel(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks);
// y = matrix * x, shared the same way: the bytes of clearing y and then
// SparseMatVec_Parallel.
void SparseMatVec_Assign(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks);

#endif
