#include "calib/eprt_linalg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

float* AllocZeroed(i64 count) {
  if (count <= 0) return nullptr;
  return static_cast<float*>(std::calloc(static_cast<size_t>(count), sizeof(float)));
}

float Pythag(float a, float b) {
  float aa = std::fabs(a), ab = std::fabs(b);
  if (aa > ab) {
    float r = ab / aa;
    return aa * std::sqrt(1.0f + r * r);
  }
  if (b == 0.0f) return 0.0f;
  float r = aa / ab;
  return ab * std::sqrt(1.0f + r * r);
}

}  // namespace

FMat::FMat(i32 r, i32 c) {
  data = AllocZeroed(static_cast<i64>(r) * c);
  if (data) {
    rows = r;
    cols = c;
  }
}

FMat::FMat(const FMat& o) {
  if (o.data) {
    data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(o.rows) * o.cols));
    if (data) {
      rows = o.rows;
      cols = o.cols;
      std::memcpy(data, o.data, sizeof(float) * static_cast<size_t>(rows) * cols);
    }
  }
}

FMat& FMat::operator=(const FMat& o) {
  if (this == &o) return *this;
  const i64 n = static_cast<i64>(o.rows) * o.cols;
  if (!o.data || n == 0) {
    Release();
    return *this;
  }
  if (!data || static_cast<i64>(rows) * cols != n) {
    std::free(data);
    data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
    if (!data) {
      rows = cols = 0;
      return *this;
    }
  }
  rows = o.rows;
  cols = o.cols;
  std::memcpy(data, o.data, sizeof(float) * static_cast<size_t>(n));
  return *this;
}

FMat::~FMat() { std::free(data); }

void FMat::Release() {
  std::free(data);
  data = nullptr;
  rows = cols = 0;
}

FVec::FVec(i32 n) {
  data = AllocZeroed(n);
  if (data) length = n;
}

FVec::FVec(const FVec& o) {
  if (o.data) {
    data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(o.length)));
    if (data) {
      length = o.length;
      std::memcpy(data, o.data, sizeof(float) * static_cast<size_t>(length));
    }
  }
}

FVec& FVec::operator=(const FVec& o) {
  if (this == &o) return *this;
  if (!o.data || o.length == 0) {
    Release();
    return *this;
  }
  if (!data || length != o.length) {
    std::free(data);
    data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(o.length)));
    if (!data) {
      length = 0;
      return *this;
    }
  }
  length = o.length;
  std::memcpy(data, o.data, sizeof(float) * static_cast<size_t>(length));
  return *this;
}

FVec::~FVec() { std::free(data); }

void FVec::Release() {
  std::free(data);
  data = nullptr;
  length = 0;
}

FMat FMat_Mul(const FMat& a, const FMat& b) {
  FMat r(a.rows, b.cols);
  if (r.Empty()) return r;
  for (i32 i = 0; i < a.rows; ++i)
    for (i32 j = 0; j < b.cols; ++j) {
      float s = 0.0f;
      for (i32 k = 0; k < a.cols; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

FMat FMat_Transpose(const FMat& a) {
  FMat r(a.cols, a.rows);
  if (r.Empty()) return r;
  for (i32 i = 0; i < a.rows; ++i)
    for (i32 j = 0; j < a.cols; ++j) r(j, i) = a(i, j);
  return r;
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

void Svd_Bidiagonalize(SvdRecord* rec, FVec* ep, float* anormOut) {
  FMat& u = rec->u;
  FMat& v = rec->v;
  FVec& w = rec->w;
  FVec& e = *ep;
  const i32 m = rec->m, n = rec->n;
  float g = 0.0f, scale = 0.0f, anorm = 0.0f;
  for (i32 i = 0; i < n; ++i) {
    const i32 l = i + 1;
    e(i) = scale * g;
    g = 0.0f;
    float s = 0.0f;
    scale = 0.0f;
    if (i < m) {
      for (i32 k = i; k < m; ++k) scale += std::fabs(u(k, i));
      if (scale != 0.0f) {
        const float inv = 1.0f / scale;
        for (i32 k = i; k < m; ++k) {
          u(k, i) *= inv;
          s += u(k, i) * u(k, i);
        }
        float f = u(i, i);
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
      for (i32 j = i; j < m; ++j) u(j, i) = 0.0f;
    }
    u(i, i) += 1.0f;
  }
  *anormOut = anorm;
}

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
        if (l == 0 || std::fabs(e(l)) <= tol) break;
        if (std::fabs(w(l - 1)) <= tol) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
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
        if (z < 0.0f) {
          w(k) = -z;
          for (i32 j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      if (its == 30) return EPRT_SVD_NO_CONVERGENCE;
      float x = w(l), y = w(k - 1), g = e(k - 1), h = e(k);
      float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (y * (h + h));
      g = Pythag(f, 1.0f);
      const float sg = f < 0.0f ? -g : g;
      f = ((x - z) * (x + z) + h * (y / (f + sg) - h)) / x;
      float c = 1.0f, s = 1.0f;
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
  std::vector<std::pair<float, i32>> order(static_cast<size_t>(n));
  for (i32 i = 0; i < n; ++i) order[i] = {rec->w(i), i};
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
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
  const float tol = anorm * 1.1920929e-7f;
  if (Svd_Diagonalize(rec, &e, tol) != EPRT_SVD_OK) return EPRT_SVD_NO_CONVERGENCE;
  Svd_SortDescending(rec);
  rec->v = FMat_Transpose(rec->v);
  return EPRT_SVD_OK;
}

bool Lu_Decompose(LuRecord* rec) {
  FMat& a = rec->lu;
  const i32 n = a.rows;
  float* scale = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(n > 0 ? n : 1)));
  if (!scale) return false;
  for (i32 i = 0; i < n; ++i) {
    float big = 0.0f;
    for (i32 j = 0; j < n; ++j) big = std::max(big, std::fabs(a(i, j)));
    if (!(big >= 1e-20f)) {
      std::free(scale);
      return false;
    }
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
    if (!(best >= 1e-20f)) {
      std::free(scale);
      return false;
    }
    if (p != k) {
      for (i32 j = 0; j < n; ++j) std::swap(a(k, j), a(p, j));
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
  std::free(scale);
  return true;
}

void Lu_Init(LuRecord* rec, const FMat& a) {
  if (&a != &rec->lu) rec->lu = a;
  std::free(rec->perm);
  rec->perm = static_cast<i32*>(std::calloc(static_cast<size_t>(a.rows > 0 ? a.rows : 1), sizeof(i32)));
  rec->ok = rec->perm && !rec->lu.Empty() && Lu_Decompose(rec);
}

bool Lu_Solve(const LuRecord* rec, const FVec& b, FVec* xp) {
  FVec& x = *xp;
  x = b;
  const FMat& a = rec->lu;
  const i32 n = b.length;
  if (x.Empty() || !rec->perm || a.rows < n) return true;
  for (i32 i = 0; i < n; ++i) {
    const i32 p = rec->perm[i];
    float t = x(p);
    x(p) = x(i);
    for (i32 j = 0; j < i; ++j) t -= a(i, j) * x(j);
    x(i) = t;
  }
  for (i32 i = n - 1; i >= 0; --i) {
    float t = x(i);
    for (i32 j = i + 1; j < n; ++j) t -= a(i, j) * x(j);
    x(i) = t / a(i, i);
  }
  return true;
}

void Lu_Release(LuRecord* rec) {
  std::free(rec->perm);
  rec->perm = nullptr;
  rec->lu.Release();
}
