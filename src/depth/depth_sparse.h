// Sparse square matrices in modified sparse row storage: value entries
// 0..n-1 hold the diagonal, index entries 0..n are the row starts of the
// off-diagonal part (index[0] = n + 1), which lies from entry n + 1 on
// (index = column). Entry n of the values is unused. The caller owns and
// sizes every array: a result of n rows with k off-diagonal entries needs
// n + 1 + k entries in both arrays.
#ifndef VORLUNE_DEPTH_DEPTH_SPARSE_H
#define VORLUNE_DEPTH_DEPTH_SPARSE_H

#include "platform/vl_types.h"

// Off-diagonal entries stored by an MSR matrix of n rows.
i32 Msr_OffDiagonalCount(const i32* indices, i32 n);

// The matrix of m triplets (rows ascending): a diagonal triplet sets the
// diagonal (the later one wins, 0 where none), the others are appended in
// order.
void Msr_FromTriplets(f32* values, i32* indices, const i32* rows, const i32* cols, const f32* vals, i32 m, i32 n);
// R = A B, R = A + B, R = A - B. Off-diagonal results of the product and the
// difference are kept when not 0; the sum keeps every column of either row.
// Entries of a row appear in the order their columns are first reached (the
// left operand's diagonal, then its entries in order). Scratch memory from
// the process heap; without it nothing is written.
void Msr_Multiply(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n);
void Msr_Add(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n);
void Msr_Subtract(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n);
// y = A x and y = A^T x.
void Msr_MulVector(const f32* av, const i32* ai, const f32* x, f32* y, i32 n);
void Msr_MulTransposedVector(const f32* av, const i32* ai, const f32* x, f32* y, i32 n);
// Biconjugate gradients from the guess in x (at most 32 rounds): 1 when the
// residual product falls below 0.001 of its start (at least 1), else 0 (also
// without the five work vectors from `mem`).
i32 Msr_SolveBiCG(MemHandle mem, f32* x, const f32* av, const i32* ai, const f32* b, i32 n);
// Quicksort of keys[first..last] (middle pivot), companions moved along.
void Msr_SortPairs(i32* keys, i32* companions, i32 first, i32 last);
// A + A^T for A with a 1 at each (row, column); sorts the caller's pairs by
// row. The result needs n + 1 + 2 m entries.
void Msr_SymmetricFromEdges(f32* values, i32* indices, i32* rows, i32* cols, i32 m, i32 n);

#endif
