// Small single-precision dense matrices and vectors for the rectification
// estimators: product, LU with scaled partial pivoting, and a Golub-Reinsch
// singular value decomposition. Plain scalar loops on the calling thread.
//
// Values live inside the record up to kInline of them (every 3 x 3, 8 x 9
// and 9 x 9 matrix of the estimators), so that the iterations of a fit take no
// memory; larger buffers come from the memory library (handle 0), where the
// allocation-failure hook reaches them. A buffer that cannot be had leaves the
// value empty (0 x 0), which callers check with Empty(). Assignment and
// Reshape keep the destination's buffer whenever it holds enough values.
#ifndef VORLUNE_CALIB_EPRT_LINALG_H
#define VORLUNE_CALIB_EPRT_LINALG_H

#include "calib/eprt_status.h"
#include "platform/vl_types.h"

struct FMat {
  static constexpr i32 kInline = 81;

  i32 rows = 0;
  i32 cols = 0;
  float* data = nullptr;

  FMat() = default;
  FMat(i32 r, i32 c);  // zero-filled
  FMat(const FMat& o);
  FMat(FMat&& o) noexcept;
  FMat& operator=(const FMat& o);
  FMat& operator=(FMat&& o) noexcept;
  ~FMat();

  float& operator()(i32 i, i32 j) { return data[i * cols + j]; }
  float operator()(i32 i, i32 j) const { return data[i * cols + j]; }
  bool Empty() const { return data == nullptr; }
  // r x c with unspecified values, the buffer kept when it holds r * c
  // values; false (and empty) when no buffer can be had or r * c < 1.
  bool Reshape(i32 r, i32 c);
  void Release();

 private:
  i64 capacity_ = 0;
  float inline_[kInline];
};

struct FVec {
  static constexpr i32 kInline = 16;

  i32 length = 0;
  float* data = nullptr;

  FVec() = default;
  explicit FVec(i32 n);  // zero-filled
  FVec(const FVec& o);
  FVec(FVec&& o) noexcept;
  FVec& operator=(const FVec& o);
  FVec& operator=(FVec&& o) noexcept;
  ~FVec();

  float& operator()(i32 i) { return data[i]; }
  float operator()(i32 i) const { return data[i]; }
  bool Empty() const { return data == nullptr; }
  bool Resize(i32 n);  // as FMat::Reshape
  void Release();

 private:
  i64 capacity_ = 0;
  float inline_[kInline];
};

struct SvdRecord {
  FMat u;  // A on entry, U on exit (m x n)
  FMat v;  // V transposed on exit (n x n): row k is the right singular vector k
  FVec w;  // singular values, descending
  i32 m = 0;
  i32 n = 0;
};

struct LuRecord {
  static constexpr i32 kInlinePerm = 16;
  FMat lu;
  i32* perm = nullptr;  // permInline for up to kInlinePerm rows
  bool ok = false;
  i32 permInline[kInlinePerm];
  LuRecord() = default;
  LuRecord(const LuRecord&) = delete;
  LuRecord& operator=(const LuRecord&) = delete;
  ~LuRecord();
};

// rows(a) x cols(b); each element summed in float from 0 in increasing k.
FMat FMat_Mul(const FMat& a, const FMat& b);
// The same into out (reusing its buffer); out must not be a or b. False when
// out cannot be sized.
bool FMat_MulInto(const FMat& a, const FMat& b, FMat* out);
FMat FMat_Transpose(const FMat& a);
// y(i) = sum over k of a(i, k) * x(k), increasing k.
FVec FMat_MulVec(const FMat& a, const FVec& x);
// a^T a and a^T x without forming a^T: the sums of FMat_Mul(FMat_Transpose(a),
// a) and FMat_MulVec(FMat_Transpose(a), x), in the same order.
bool FMat_GramInto(const FMat& a, FMat* out);
bool FMat_TransposeMulVecInto(const FMat& a, const FVec& x, FVec* out);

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
