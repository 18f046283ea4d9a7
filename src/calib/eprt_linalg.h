// Small single-precision dense matrices and vectors for the rectification
// estimators: product, LU with scaled partial pivoting, and a Golub-Reinsch
// singular value decomposition. Plain scalar loops on the calling thread;
// buffers come from malloc. A buffer that cannot be allocated leaves the
// value empty (0 x 0), which callers check with Empty().
#ifndef VORLUNE_CALIB_EPRT_LINALG_H
#define VORLUNE_CALIB_EPRT_LINALG_H

#include "calib/eprt_status.h"
#include "platform/vl_types.h"

struct FMat {
  i32 rows = 0;
  i32 cols = 0;
  float* data = nullptr;

  FMat() = default;
  FMat(i32 r, i32 c);  // zero-filled
  FMat(const FMat& o);
  FMat& operator=(const FMat& o);
  ~FMat();

  float& operator()(i32 i, i32 j) { return data[i * cols + j]; }
  float operator()(i32 i, i32 j) const { return data[i * cols + j]; }
  bool Empty() const { return data == nullptr; }
  void Release();
};

struct FVec {
  i32 length = 0;
  float* data = nullptr;

  FVec() = default;
  explicit FVec(i32 n);  // zero-filled
  FVec(const FVec& o);
  FVec& operator=(const FVec& o);
  ~FVec();

  float& operator()(i32 i) { return data[i]; }
  float operator()(i32 i) const { return data[i]; }
  bool Empty() const { return data == nullptr; }
  void Release();
};

struct SvdRecord {
  FMat u;  // A on entry, U on exit (m x n)
  FMat v;  // V transposed on exit (n x n): row k is the right singular vector k
  FVec w;  // singular values, descending
  i32 m = 0;
  i32 n = 0;
};

struct LuRecord {
  FMat lu;
  i32* perm = nullptr;
  bool ok = false;
};

// rows(a) x cols(b); each element summed in float from 0 in increasing k.
FMat FMat_Mul(const FMat& a, const FMat& b);
FMat FMat_Transpose(const FMat& a);
// y(i) = sum over k of a(i, k) * x(k), increasing k.
FVec FMat_MulVec(const FMat& a, const FVec& x);

void Svd_Init(SvdRecord* rec, const FMat& a);
// EPRT_SVD_OK, or EPRT_SVD_NO_CONVERGENCE when a singular value did not
// converge in 30 attempts (the record is then left part-way: v neither sorted
// nor transposed).
i32 Svd_Decompose(SvdRecord* rec);
void Svd_Release(SvdRecord* rec);
void Svd_Bidiagonalize(SvdRecord* rec, FVec* e, float* anorm);
i32 Svd_Diagonalize(SvdRecord* rec, FVec* e, float tol);
void Svd_SortDescending(SvdRecord* rec);

void Lu_Init(LuRecord* rec, const FMat& a);
bool Lu_Decompose(LuRecord* rec);
bool Lu_Solve(const LuRecord* rec, const FVec& b, FVec* x);
void Lu_Release(LuRecord* rec);

#endif
