/*
 * Provides the storage behind the small float matrices and vectors, and the products, singular
 * value decomposition and LU solver built on them. Matrices and vectors share one buffer policy,
 * in which a request that cannot be met leaves the value empty, so failure travels on as
 * emptiness. A singular value decomposition starts with Svd_Init, after which Svd_Decompose
 * reduces the matrix to two diagonals, iterates the upper one away, sorts, and finally transposes
 * v. A linear system goes through Lu_Init, which factors at once and records success in ok, and
 * then Lu_Solve, which replays the recorded row swaps.
 */
#include "calib/eprt_linalg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/mmem.h"

namespace {

// Length of (a, b) with the larger magnitude factored out, so that squaring cannot overflow or
// underflow. For (3, 4), r is 0.75 and the result 4 * sqrt(1.5625) = 5.
float Pythag(float a, float b) {
  float aa = std::fabs(a), ab = std::fabs(b);
  if (aa > ab) {
    float r = ab / aa;
    return aa * std::sqrt(1.0f + r * r);
  }
  // Here |b| is the larger magnitude, so a zero b means both are zero and the division below would
  // be 0 / 0.
  if (b == 0.0f) return 0.0f;
  float r = aa / ab;
  return ab * std::sqrt(1.0f + r * r);
}

// Buffer management shared by FMat and FVec: `data` is null, the inline
// array, or a heap block of `capacity` values.
struct Store {
  // Points data at a buffer of at least n values (n >= 1), keeping the one it
  // has when large enough; false when none can be had (data is then null).
  static bool Ensure(float*& data, i64& capacity, float* inl, i64 inlCap, i64 n) {
    if (data && n <= capacity) return true;
    // The old block goes before the new one is requested, so growing a buffer loses its values.
    Drop(data, capacity, inl);
    if (n <= inlCap) {
      data = inl;
      capacity = inlCap;
      return true;
    }
    // Keeps the byte count below from wrapping where size_t is narrower than i64.
    if (n > static_cast<i64>(SIZE_MAX / sizeof(float))) return false;
    data = static_cast<float*>(MMemAlloc(0, static_cast<size_t>(n) * sizeof(float)));
    if (!data) return false;
    capacity = n;
    return true;
  }
  static void Drop(float*& data, i64& capacity, float* inl) {
    // The inline array is part of the owning object and must never reach MMemFree.
    if (data && data != inl) MMemFree(0, data);
    data = nullptr;
    capacity = 0;
  }
  // Moves o's values into data: a heap block changes hands, inline values are
  // copied.
  static void Take(float*& data, i64& capacity, float* inl, i64 inlCap, float*& odata, i64& ocap, float* oinl,
                   i64 n) {
    if (!odata) {
      Drop(data, capacity, inl);
      return;
    }
    // Only a heap block can be handed over, because an inline array lives and dies with its own
    // object. The inline branch needs no allocation, since those n values also fit this object's
    // inline array, which is why the moves can be noexcept.
    if (odata != oinl) {
      Drop(data, capacity, inl);
      data = odata;
      capacity = ocap;
    } else if (Ensure(data, capacity, inl, inlCap, n)) {
      std::memcpy(data, odata, static_cast<size_t>(n) * sizeof(float));
    }
    // Clearing the source stops its destructor from freeing a block that now belongs to the
    // destination.
    odata = nullptr;
    ocap = 0;
  }
};

}  // namespace

FMat::FMat(i32 r, i32 c) {
  if (Reshape(r, c)) std::memset(data, 0, sizeof(float) * static_cast<size_t>(r) * c);
}

// The default member initialisers have already made this an empty matrix, so the assignment finds
// a null data pointer and nothing to free.
FMat::FMat(const FMat& o) { *this = o; }

FMat::FMat(FMat&& o) noexcept { *this = std::move(o); }

FMat& FMat::operator=(const FMat& o) {
  if (this == &o) return *this;
  if (!o.data || o.rows < 1 || o.cols < 1) {
    Release();
    return *this;
  }
  if (Reshape(o.rows, o.cols)) std::memcpy(data, o.data, sizeof(float) * static_cast<size_t>(rows) * cols);
  return *this;
}

FMat& FMat::operator=(FMat&& o) noexcept {
  if (this == &o) return *this;
  const i32 r = o.rows, c = o.cols;
  Store::Take(data, capacity_, inline_, kInline, o.data, o.capacity_, o.inline_, static_cast<i64>(r) * c);
  rows = data ? r : 0;
  cols = data ? c : 0;
  o.rows = o.cols = 0;
  return *this;
}

FMat::~FMat() { Store::Drop(data, capacity_, inline_); }

bool FMat::Reshape(i32 r, i32 c) {
  // Widened before multiplying so the product cannot overflow i32. The signs are tested separately
  // because -2 x -3 would give a plausible 6.
  const i64 n = static_cast<i64>(r) * c;
  if (r < 1 || c < 1 || !Store::Ensure(data, capacity_, inline_, kInline, n)) {
    Release();
    return false;
  }
  rows = r;
  cols = c;
  return true;
}

void FMat::Release() {
  Store::Drop(data, capacity_, inline_);
  rows = cols = 0;
}

FVec::FVec(i32 n) {
  if (Resize(n)) std::memset(data, 0, sizeof(float) * static_cast<size_t>(n));
}

FVec::FVec(const FVec& o) { *this = o; }

FVec::FVec(FVec&& o) noexcept { *this = std::move(o); }

FVec& FVec::operator=(const FVec& o) {
  if (this == &o) return *this;
  if (!o.data || o.length < 1) {
    Release();
    return *this;
  }
  if (Resize(o.length)) std::memcpy(data, o.data, sizeof(float) * static_cast<size_t>(length));
  return *this;
}

FVec& FVec::operator=(FVec&& o) noexcept {
  if (this == &o) return *this;
  const i32 n = o.length;
  Store::Take(data, capacity_, inline_, kInline, o.data, o.capacity_, o.inline_, n);
  length = data ? n : 0;
  o.length = 0;
  return *this;
}

FVec::~FVec() { Store::Drop(data, capacity_, inline_); }

bool FVec::Resize(i32 n) {
  if (n < 1 || !Store::Ensure(data, capacity_, inline_, kInline, n)) {
    Release();
    return false;
  }
  length = n;
  return true;
}

void FVec::Release() {
  Store::Drop(data, capacity_, inline_);
  length = 0;
}

LuRecord::~LuRecord() {
  if (perm && perm != permInline) MMemFree(0, perm);
}

// Needs a.cols equal to b.rows, which is not tested. The result is written while a and b are still
// being read, hence the ban on aliasing.
bool FMat_MulInto(const FMat& a, const FMat& b, FMat* r) {
  if (!r->Reshape(a.rows, b.cols)) return false;
  for (i32 i = 0; i < a.rows; ++i)
    for (i32 j = 0; j < b.cols; ++j) {
      float s = 0.0f;
      for (i32 k = 0; k < a.cols; ++k) s += a(i, k) * b(k, j);
      (*r)(i, j) = s;
    }
  return true;
}

FMat FMat_Mul(const FMat& a, const FMat& b) {
  FMat r;
  // On failure r has been released, so the caller receives an empty matrix.
  FMat_MulInto(a, b, &r);
  return r;
}

FMat FMat_Transpose(const FMat& a) {
  FMat r(a.cols, a.rows);
  if (r.Empty()) return r;
  for (i32 i = 0; i < a.rows; ++i)
    for (i32 j = 0; j < a.cols; ++j) r(j, i) = a(i, j);
  return r;
}

bool FMat_GramInto(const FMat& a, FMat* r) {
  if (!r->Reshape(a.cols, a.cols)) return false;
  for (i32 i = 0; i < a.cols; ++i)
    for (i32 j = 0; j < a.cols; ++j) {
      float s = 0.0f;
      for (i32 k = 0; k < a.rows; ++k) s += a(k, i) * a(k, j);
      (*r)(i, j) = s;
    }
  return true;
}

bool FMat_TransposeMulVecInto(const FMat& a, const FVec& x, FVec* y) {
  if (!y->Resize(a.cols)) return false;
  for (i32 i = 0; i < a.cols; ++i) {
    float s = 0.0f;
    for (i32 k = 0; k < a.rows; ++k) s += a(k, i) * x(k);
    (*y)(i) = s;
  }
  return true;
}

FVec FMat_MulVec(const FMat& a, const FVec& x) {
  FVec y(a.rows);
  if (y.Empty()) return y;
  for (i32 i = 0; i < a.rows; ++i) {
    float s = 0.0f;
    for (i32 k = 0; k < a.cols; ++k) s += a(i, k) * x(k);
    y(i) = s;
  }
  return y;
}

void Svd_Init(SvdRecord* rec, const FMat& a) {
  // A caller may fill rec->u in place and pass it as a, which saves the copy.
  if (&a != &rec->u) rec->u = a;
  rec->m = a.rows;
  rec->n = a.cols;
  rec->v = FMat(rec->n, rec->n);
  rec->w = FVec(rec->n);
}

void Svd_Release(SvdRecord* rec) {
  rec->w.Release();
  rec->v.Release();
  rec->u.Release();
}

// Reduces u to bidiagonal form with Householder reflections, alternately clearing column i below
// the diagonal and row i right of the superdiagonal. The diagonal ends up in w and the
// superdiagonal in e, with e(0) = 0. The reflection vectors stay in u until the two closing loops,
// running from last to first, multiply them out into v and u.
void Svd_Bidiagonalize(SvdRecord* rec, FVec* ep, float* anormOut) {
  FMat& u = rec->u;
  FMat& v = rec->v;
  FVec& w = rec->w;
  FVec& e = *ep;
  const i32 m = rec->m, n = rec->n;
  float g = 0.0f, scale = 0.0f, anorm = 0.0f;
  for (i32 i = 0; i < n; ++i) {
    const i32 l = i + 1;
    // scale and g still hold the previous round's row step, so this stores the superdiagonal
    // element left of w(i).
    e(i) = scale * g;
    g = 0.0f;
    float s = 0.0f;
    scale = 0.0f;
    if (i < m) {
      // Dividing by the sum of magnitudes keeps the squares in s within range. An all-zero column
      // skips the reflection and gives w(i) = 0.
      for (i32 k = i; k < m; ++k) scale += std::fabs(u(k, i));
      if (scale != 0.0f) {
        const float inv = 1.0f / scale;
        for (i32 k = i; k < m; ++k) {
          u(k, i) *= inv;
          s += u(k, i) * u(k, i);
        }
        float f = u(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. For a
        // column (3, 4), scale is 7, s is 25/49, g is -5/7 and w(i) becomes -5; Svd_Diagonalize
        // makes such values positive later.
        g = f < 0.0f ? std::sqrt(s) : -std::sqrt(s);
        const float h = f * g - s;
        u(i, i) = f - g;
        for (i32 j = l; j < n; ++j) {
          float sj = 0.0f;
          for (i32 k = i; k < m; ++k) sj += u(k, i) * u(k, j);
          f = sj * (1.0f / h);
          for (i32 k = i; k < m; ++k) u(k, j) += f * u(k, i);
        }
        for (i32 k = i; k < m; ++k) u(k, i) *= scale;
      }
    }
    w(i) = scale * g;
    g = 0.0f;
    s = 0.0f;
    scale = 0.0f;
    if (i < m && i != n - 1) {
      for (i32 k = l; k < n; ++k) scale += std::fabs(u(i, k));
      if (scale != 0.0f) {
        const float inv = 1.0f / scale;
        for (i32 k = l; k < n; ++k) {
          u(i, k) *= inv;
          s += u(i, k) * u(i, k);
        }
        const float f = u(i, l);
        g = f < 0.0f ? std::sqrt(s) : -std::sqrt(s);
        const float h = f * g - s;
        u(i, l) = f - g;
        // The tail of e is only scratch space here; each of these entries receives its real value
        // at the start of its own round.
        for (i32 k = l; k < n; ++k) e(k) = u(i, k) * (1.0f / h);
        for (i32 j = l; j < m; ++j) {
          float sj = 0.0f;
          for (i32 k = l; k < n; ++k) sj += u(j, k) * u(i, k);
          for (i32 k = l; k < n; ++k) u(j, k) += sj * e(k);
        }
        for (i32 k = l; k < n; ++k) u(i, k) *= scale;
      }
    }
    anorm = std::max(anorm, std::fabs(w(i)) + std::fabs(e(i)));
  }

  // Right-hand transformations.
  v(n - 1, n - 1) = 1.0f;
  g = e(n - 1);
  i32 l = n - 1;
  for (i32 i = n - 2; i >= 0; --i) {
    if (g != 0.0f) {
      // g * u(i, l) equals the h of row i's reflection in unscaled units, so h need not be stored.
      // A zero g means no reflection was made for that row.
      const float q = 1.0f / (g * u(i, l));
      for (i32 j = l; j < n; ++j) v(j, i) = u(i, j) * q;
      for (i32 j = l; j < n; ++j) {
        float s = 0.0f;
        for (i32 k = l; k < n; ++k) s += u(i, k) * v(k, j);
        for (i32 k = l; k < n; ++k) v(k, j) += s * v(k, i);
      }
    }
    for (i32 j = l; j < n; ++j) v(i, j) = v(j, i) = 0.0f;
    v(i, i) = 1.0f;
    g = e(i);
    l = i;
  }

  // Left-hand transformations.
  for (i32 i = std::min(m, n) - 1; i >= 0; --i) {
    const i32 li = i + 1;
    g = w(i);
    for (i32 j = li; j < n; ++j) u(i, j) = 0.0f;
    if (g != 0.0f) {
      const float ig = 1.0f / g;
      for (i32 j = li; j < n; ++j) {
        float s = 0.0f;
        for (i32 k = li; k < m; ++k) s += u(k, i) * u(k, j);
        const float f = (s * (1.0f / u(i, i))) * ig;
        for (i32 k = i; k < m; ++k) u(k, j) += f * u(k, i);
      }
      for (i32 j = i; j < m; ++j) u(j, i) *= ig;
    } else {
      // Without a reflection the column is cleared, and the 1 added below turns it into a unit
      // vector.
      for (i32 j = i; j < m; ++j) u(j, i) = 0.0f;
    }
    u(i, i) += 1.0f;
  }
  *anormOut = anorm;
}

// Drives the superdiagonal e to zero by shifted QR sweeps, settling singular values from the last
// to the first. Each rotation is also applied to the columns of u or v, so the product of the
// three factors is preserved. Relies on e(0) = 0 from Svd_Bidiagonalize.
i32 Svd_Diagonalize(SvdRecord* rec, FVec* ep, float tol) {
  FMat& u = rec->u;
  FMat& v = rec->v;
  FVec& w = rec->w;
  FVec& e = *ep;
  const i32 m = rec->m, n = rec->n;
  for (i32 k = n - 1; k >= 0; --k) {
    for (i32 its = 1;; ++its) {
      bool cancel = false;
      i32 l = k;
      for (; l >= 0; --l) {
        // Finds the start l of the block ending at k that no negligible e splits. Testing l == 0
        // first keeps w(l - 1) from being read at index -1.
        if (l == 0 || std::fabs(e(l)) <= tol) break;
        if (std::fabs(w(l - 1)) <= tol) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        // w(l - 1) is negligible, so e(l) can be rotated away against the rows below. These
        // rotations act from the left only, which is why u changes and v does not.
        float c = 0.0f, s = 1.0f;
        for (i32 i = l; i <= k; ++i) {
          const float f = s * e(i);
          e(i) = c * e(i);
          if (std::fabs(f) <= tol) break;
          const float g = w(i);
          float h = Pythag(f, g);
          w(i) = h;
          h = 1.0f / h;
          c = g * h;
          s = -f * h;
          for (i32 j = 0; j < m; ++j) {
            const float y = u(j, l - 1), z = u(j, i);
            u(j, l - 1) = y * c + z * s;
            u(j, i) = z * c - y * s;
          }
        }
      }
      float z = w(k);
      if (l == k) {
        // The block has shrunk to one element, so w(k) has converged. Negating it together with
        // its column of v leaves the product unchanged.
        if (z < 0.0f) {
          w(k) = -z;
          for (i32 j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      // The limit comes after the convergence test, so at most 29 sweeps run per value and the
      // thirtieth pass can still accept it.
      if (its == 30) return EPRT_SVD_NO_CONVERGENCE;
      float x = w(l), y = w(k - 1), g = e(k - 1), h = e(k);
      // Derives the shift from the trailing 2 x 2 part of the block. sg carries the sign of f so
      // that f + sg below cannot cancel.
      float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (y * (h + h));
      g = Pythag(f, 1.0f);
      const float sg = f < 0.0f ? -g : g;
      f = ((x - z) * (x + z) + h * (y / (f + sg) - h)) / x;
      float c = 1.0f, s = 1.0f;
      // One sweep: each step rotates columns j and i of v, which creates an element below the
      // diagonal, then rotates the same columns of u to remove it, pushing the disturbance down
      // towards k.
      for (i32 j = l; j < k; ++j) {
        const i32 i = j + 1;
        g = e(i);
        y = w(i);
        h = s * g;
        g = c * g;
        z = Pythag(f, h);
        e(j) = z;
        c = f * (1.0f / z);
        s = h * (1.0f / z);
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y = y * c;
        for (i32 r = 0; r < n; ++r) {
          const float a = v(r, j), b = v(r, i);
          v(r, j) = a * c + b * s;
          v(r, i) = b * c - a * s;
        }
        z = Pythag(f, h);
        w(j) = z;
        // With z zero both f and h are zero and any rotation serves, so the previous c and s stay.
        if (z != 0.0f) {
          c = f * (1.0f / z);
          s = h * (1.0f / z);
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (i32 r = 0; r < m; ++r) {
          const float a = u(r, j), b = u(r, i);
          u(r, j) = a * c + b * s;
          u(r, i) = b * c - a * s;
        }
      }
      e(l) = 0.0f;
      e(k) = f;
      w(k) = x;
    }
  }
  return EPRT_SVD_OK;
}

void Svd_SortDescending(SvdRecord* rec) {
  const i32 n = rec->n, m = rec->m;
  // The estimators decompose at most 9 columns: their order stays on the stack.
  constexpr i32 kStackColumns = 64;
  std::pair<float, i32> stackOrder[kStackColumns];
  std::vector<std::pair<float, i32>> heapOrder;
  std::pair<float, i32>* order = stackOrder;
  if (n > kStackColumns) {
    heapOrder.resize(static_cast<size_t>(n));
    order = heapOrder.data();
  }
  for (i32 i = 0; i < n; ++i) order[i] = {rec->w(i), i};
  std::sort(order, order + n, [](const auto& a, const auto& b) { return a.first > b.first; });
  // Columns are written in place, so they are read from copies. With w = (2, 5, 1) the source
  // order is 1, 0, 2, and column 0 would be overwritten before being read.
  FMat u = rec->u, v = rec->v;
  FVec w = rec->w;
  for (i32 i = 0; i < n; ++i) {
    const i32 src = order[i].second;
    rec->w(i) = w(src);
    for (i32 r = 0; r < m; ++r) rec->u(r, i) = u(r, src);
    for (i32 r = 0; r < n; ++r) rec->v(r, i) = v(r, src);
  }
}

i32 Svd_Decompose(SvdRecord* rec) {
  if (rec->n <= 0 || rec->m <= 0) return EPRT_SVD_OK;
  FVec e(rec->n);
  float anorm = 0.0f;
  Svd_Bidiagonalize(rec, &e, &anorm);
  // Negligible is relative to the matrix: single-precision epsilon times its largest |w(i)| +
  // |e(i)|, so scaling the input scales the tolerance too.
  const float tol = anorm * 1.1920929e-7f;
  if (Svd_Diagonalize(rec, &e, tol) != EPRT_SVD_OK) return EPRT_SVD_NO_CONVERGENCE;
  Svd_SortDescending(rec);
  // Must follow the sort, which moves singular vectors as columns.
  rec->v = FMat_Transpose(rec->v);
  return EPRT_SVD_OK;
}

namespace {

// The row scales of one decomposition: on the stack for the estimators' sizes,
// else a block from the memory library for the call.
class ScaleBuffer {
 public:
  explicit ScaleBuffer(i32 n)
      : p_(n <= kStack ? stack_ : static_cast<float*>(MMemAlloc(0, sizeof(float) * static_cast<size_t>(n)))) {}
  ~ScaleBuffer() {
    if (p_ != stack_) MMemFree(0, p_);
  }
  // p_ may point into this object's own stack_, so a copied pointer would refer to the wrong
  // object or free a block twice.
  ScaleBuffer(const ScaleBuffer&) = delete;
  ScaleBuffer& operator=(const ScaleBuffer&) = delete;
  float* get() { return p_; }

 private:
  static constexpr i32 kStack = 16;
  float stack_[kStack];
  float* p_;
};

}  // namespace

// Factors the square matrix in place: multipliers of a unit lower triangle below the diagonal, the
// upper triangle on and above it. perm[k] is the row exchanged with row k at step k, not a
// finished permutation. False means singular to working precision or no memory for the scales.
bool Lu_Decompose(LuRecord* rec) {
  FMat& a = rec->lu;
  const i32 n = a.rows;
  ScaleBuffer buf(n);
  float* scale = buf.get();
  if (!scale) return false;
  for (i32 i = 0; i < n; ++i) {
    float big = 0.0f;
    for (i32 j = 0; j < n; ++j) big = std::max(big, std::fabs(a(i, j)));
    if (!(big >= 1e-20f)) return false;
    // Scaling makes the pivot choice independent of row units. For rows (1, 1000) and (1, 1) the
    // first column scales to 0.001 and 1, so the second row is chosen although the raw entries are
    // equal.
    scale[i] = 1.0f / big;
  }
  for (i32 k = 0; k < n; ++k) {
    i32 p = k;
    float best = scale[k] * std::fabs(a(k, k));
    for (i32 i = k + 1; i < n; ++i) {
      float t = scale[i] * std::fabs(a(i, k));
      if (t > best) {
        best = t;
        p = i;
      }
    }
    // Written as a negated comparison so that a NaN pivot is rejected as well as a tiny one.
    if (!(best >= 1e-20f)) return false;
    if (p != k) {
      // Whole rows move, including multipliers already stored to the left; Lu_Solve depends on
      // that when it swaps and eliminates in a single pass.
      for (i32 j = 0; j < n; ++j) std::swap(a(k, j), a(p, j));
      // Row k's scale is not needed again, so one copy replaces a swap.
      scale[p] = scale[k];
    }
    rec->perm[k] = p;
    if (k + 1 < n) {
      const float r = 1.0f / a(k, k);
      for (i32 i = k + 1; i < n; ++i) {
        a(i, k) = a(i, k) * r;
        const float lik = a(i, k);
        for (i32 j = k + 1; j < n; ++j) a(i, j) = a(i, j) - lik * a(k, j);
      }
    }
  }
  return true;
}

void Lu_Init(LuRecord* rec, const FMat& a) {
  if (&a != &rec->lu) rec->lu = a;
  const i32 rows = a.rows > 0 ? a.rows : 1;
  // A record may be initialised again, so a heap permutation from the previous use is freed first.
  if (rec->perm && rec->perm != rec->permInline) MMemFree(0, rec->perm);
  rec->perm = rows <= LuRecord::kInlinePerm ? rec->permInline
                                            : static_cast<i32*>(MMemAlloc(0, sizeof(i32) * static_cast<size_t>(rows)));
  if (rec->perm) MMemSet(rec->perm, 0, sizeof(i32) * static_cast<size_t>(rows));
  rec->ok = rec->perm && !rec->lu.Empty() && Lu_Decompose(rec);
}

// Solves with factors from a Lu_Init that set rec->ok. b is copied into x first and the work is
// done there.
bool Lu_Solve(const LuRecord* rec, const FVec& b, FVec* xp) {
  FVec& x = *xp;
  x = b;
  const FMat& a = rec->lu;
  const i32 n = b.length;
  if (x.Empty() || !rec->perm || a.rows < n) return true;
  for (i32 i = 0; i < n; ++i) {
    // Applies step i's swap just before eliminating row i. This works because p is at least i, so
    // no solved element moves: with perm = (1, 1), b = (3, 5) becomes (5, 3) and the second step
    // swaps nothing.
    const i32 p = rec->perm[i];
    float t = x(p);
    x(p) = x(i);
    for (i32 j = 0; j < i; ++j) t -= a(i, j) * x(j);
    x(i) = t;
  }
  for (i32 i = n - 1; i >= 0; --i) {
    float t = x(i);
    for (i32 j = i + 1; j < n; ++j) t -= a(i, j) * x(j);
    // Lu_Decompose refuses negligible pivots, so a successful factorisation has no zero on this
    // diagonal.
    x(i) = t / a(i, i);
  }
  return true;
}

void Lu_Release(LuRecord* rec) {
  if (rec->perm && rec->perm != rec->permInline) MMemFree(0, rec->perm);
  // Null tells the destructor that there is nothing left to free.
  rec->perm = nullptr;
  rec->lu.Release();
}
