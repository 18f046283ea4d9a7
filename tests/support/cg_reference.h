// The bilateral solver's linear system and its conjugate gradient written one
// loop per vector operation, straight from the method: the reference that the
// solver's fused passes must reproduce bit for bit (tests) and the peer they
// are timed against (benchmarks).
#ifndef VORLUNE_TESTS_SUPPORT_CG_REFERENCE_H
#define VORLUNE_TESTS_SUPPORT_CG_REFERENCE_H

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "refocus/disparity/bilateral_solver.h"

namespace vltest {

// Dot product in eight lanes (element i in lane i % 8), combined as
// ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)), then the tail in order.
inline f32 CgDot(const f32* a, const f32* b, i32 n) {
  f32 acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  i32 i = 0;
  for (; i + 8 <= n; i += 8)
    for (i32 k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
  f32 s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// out = M v, every row summed in storage order from 0.
inline void CgProduct(const SparseView& m, const f32* v, f32* out) {
  for (i32 r = 0; r < m.n; ++r) {
    f32 s = 0.0f;
    for (i32 k = m.outer[r]; k < m.outer[r + 1]; ++k) s += m.values[k] * v[m.inner[k]];
    out[r] = 0.0f;
    out[r] += s;
  }
}

// Jacobi-preconditioned conjugate gradient, one pass per vector operation.
inline void CgReference(const SparseView& A, const f32* b, f32* x, const f32* invDiag, i32* maxIterations,
                        f32* tolerance) {
  const i32 n = A.n;
  const f32 bb = n > 0 ? CgDot(b, b, n) : 0.0f;
  if (n == 0 || bb == 0.0f) {
    for (i32 i = 0; i < n; ++i) x[i] = 0.0f;
    *maxIterations = 0;
    *tolerance = 0.0f;
    return;
  }
  std::vector<f32> r(n), p(n), z(n), t(n);
  CgProduct(A, x, t.data());
  for (i32 i = 0; i < n; ++i) r[i] = b[i] - t[i];
  const f32 threshold = (*tolerance * *tolerance) * bb;
  f32 rr = CgDot(r.data(), r.data(), n);
  if (rr < threshold) {
    *maxIterations = 0;
    *tolerance = std::sqrt(rr / bb);
    return;
  }
  for (i32 i = 0; i < n; ++i) p[i] = invDiag[i] * r[i];
  f32 absNew = CgDot(r.data(), p.data(), n);
  i32 it = 0;
  while (it < *maxIterations) {
    CgProduct(A, p.data(), t.data());
    const f32 alpha = absNew / CgDot(p.data(), t.data(), n);
    for (i32 i = 0; i < n; ++i) x[i] += alpha * p[i];
    for (i32 i = 0; i < n; ++i) r[i] -= alpha * t[i];
    rr = CgDot(r.data(), r.data(), n);
    if (rr < threshold) break;
    for (i32 i = 0; i < n; ++i) z[i] = invDiag[i] * r[i];
    const f32 absOld = absNew;
    absNew = CgDot(r.data(), z.data(), n);
    const f32 beta = absNew / absOld;
    for (i32 i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    ++it;
  }
  *tolerance = std::sqrt(rr / bb);
  *maxIterations = it;
}

// The system a solve of `target` under `confidence` builds on the solver's
// grid: ((lambda 2^14) Asmooth + W) x = b, its start x0 (the weighted means)
// and the inverse diagonal.
struct CgSystem {
  std::vector<f32> values, b, x0, invDiag;
  SparseView A{};
};

inline CgSystem CgSystemOf(const BilateralSolver* s, const cv::Mat& target, const cv::Mat& confidence) {
  const BilateralGrid* g = s->grid;
  const u32 nv = g->nVertices;
  CgSystem sys;
  std::vector<u32> w(nv, 0);
  sys.b.assign(nv, 0.0f);
  sys.x0.assign(nv, 0.0f);
  sys.invDiag.assign(nv, 0.0f);
  for (i32 i = 0; i < g->nPixels; ++i) {
    const u32 v = g->index[i];
    const i32 c = confidence.ptr<i32>()[i];
    w[v] += static_cast<u32>(c);
    sys.b[v] += static_cast<f32>(static_cast<i32>(static_cast<u32>(c) * target.ptr<u8>()[i]));
  }
  const f32 scale = s->lambda * 16384.0f;
  const f32* as = s->Asmooth.valuePtr();
  const i32* outer = s->Asmooth.outerIndexPtr();
  const i32* inner = s->Asmooth.innerIndexPtr();
  sys.values.assign(static_cast<size_t>(s->Asmooth.nonZeros()), 0.0f);
  for (u32 v = 0; v < nv; ++v) {
    const f32 wv = static_cast<f32>(static_cast<i32>(w[v]));
    sys.x0[v] = wv != 0.0f ? sys.b[v] / wv : 0.0f;
    for (i32 k = outer[v]; k < outer[v + 1]; ++k) {
      sys.values[k] = scale * as[k];
      if (static_cast<u32>(inner[k]) == v) {
        sys.values[k] = sys.values[k] + wv;
        if (sys.values[k] != 0.0f) sys.invDiag[v] = 1.0f / sys.values[k];
      }
    }
  }
  sys.A.n = static_cast<i32>(nv);
  sys.A.outer = outer;
  sys.A.inner = inner;
  sys.A.values = sys.values.data();
  return sys;
}

}  // namespace vltest

#endif
