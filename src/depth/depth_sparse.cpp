/*
 * Builds, combines and multiplies square sparse matrices held in one value array and one index
 * array, and solves linear systems with them. Msr_FromTriplets lays out the rows in a single pass;
 * product, sum and difference share Combine, which gathers each result row in a dense scratch row
 * before packing it. Msr_SolveBiCG reaches the matrix only through the two vector products, and
 * Msr_SymmetricFromEdges chains sort, build and sum. Nothing is kept between calls, and the bounds
 * of the caller's arrays are not checked.
 */
#include "depth/depth_sparse.h"

#include <cmath>
#include <cstring>

#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

i32 Msr_OffDiagonalCount(const i32* ri, i32 n) { return ri[n] - ri[0]; }

void Msr_FromTriplets(f32* v, i32* ix, const i32* rows, const i32* cols, const f32* vals, i32 m, i32 n) {
  for (i32 i = 0; i < n; ++i) v[i] = 0.0f;
  i32 k = n + 1, t = 0;
  for (i32 r = 0; r < n; ++r) {
    ix[r] = k;
    // The cursor t only moves forward, so a row number out of ascending order stops it and drops
    // that triplet and the rest. With n = 2, (0, 1, 5) and (1, 1, 7) give ix = 3, 4, 4, 1 and v[3]
    // = 5, v[1] = 7.
    for (; t < m && rows[t] == r; ++t) {
      if (cols[t] == r) {
        v[r] = vals[t];
      } else {
        ix[k] = cols[t];
        v[k] = vals[t];
        ++k;
      }
    }
  }
  ix[n] = k;
}

namespace {

enum class Op { kMul, kAdd, kSub };

// One result row at a time in a dense accumulator with the list of columns
// it touched, in the order they were first reached.
void Combine(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n, Op op) {
  // The result arrays must not overlap the operands, since a product row may read any row of B
  // after earlier result rows are stored.
  if (n < 1) return;
  MMemOwnedList own(0);
  f32* acc = own.ZeroArray<f32>(static_cast<size_t>(n));
  u8* seen = own.ZeroArray<u8>(static_cast<size_t>(n));
  i32* cols = own.Array<i32>(static_cast<size_t>(n));
  if (!acc || !seen || !cols) return;
  i32 k = n + 1;
  for (i32 i = 0; i < n; ++i) {
    i32 nc = 0;
    auto add = [&](i32 c, f32 x) {
      // A flag rather than acc[c] != 0 marks the column, because a sum that cancels to 0 midway
      // would otherwise list it twice.
      if (!seen[c]) {
        seen[c] = 1;
        cols[nc++] = c;
      }
      acc[c] += x;
    };
    if (op == Op::kMul) {
      // Row i of A times B: A(i, i) B(i, .) and A(i, j) B(j, .).
      auto row = [&](i32 j, f32 a) {
        add(j, a * bv[j]);
        for (i32 q = bi[j]; q < bi[j + 1]; ++q) add(bi[q], a * bv[q]);
      };
      row(i, av[i]);
      for (i32 q = ai[i]; q < ai[i + 1]; ++q) row(ai[q], av[q]);
    } else {
      const f32 sb = op == Op::kAdd ? 1.0f : -1.0f;
      add(i, av[i]);
      for (i32 q = ai[i]; q < ai[i + 1]; ++q) add(ai[q], av[q]);
      add(i, sb * bv[i]);
      for (i32 q = bi[i]; q < bi[i + 1]; ++q) add(bi[q], sb * bv[q]);
    }
    ri[i] = k;
    rv[i] = acc[i];
    for (i32 t = 0; t < nc; ++t) {
      const i32 c = cols[t];
      // 1 + (-1) stays as a stored 0 in a sum but is dropped from a product or difference.
      if (c != i && (op == Op::kAdd || acc[c] != 0.0f)) {
        ri[k] = c;
        rv[k] = acc[c];
        ++k;
      }
      acc[c] = 0.0f;
      seen[c] = 0;
    }
  }
  ri[n] = k;
}

}  // namespace

void Msr_Multiply(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n) {
  Combine(rv, ri, av, ai, bv, bi, n, Op::kMul);
}
void Msr_Add(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n) {
  Combine(rv, ri, av, ai, bv, bi, n, Op::kAdd);
}
void Msr_Subtract(f32* rv, i32* ri, const f32* av, const i32* ai, const f32* bv, const i32* bi, i32 n) {
  Combine(rv, ri, av, ai, bv, bi, n, Op::kSub);
}

void Msr_MulVector(const f32* av, const i32* ai, const f32* x, f32* y, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    f32 s = av[i] * x[i];
    for (i32 q = ai[i]; q < ai[i + 1]; ++q) s += av[q] * x[ai[q]];
    y[i] = s;
  }
}

void Msr_MulTransposedVector(const f32* av, const i32* ai, const f32* x, f32* y, i32 n) {
  for (i32 i = 0; i < n; ++i) y[i] = av[i] * x[i];
  for (i32 i = 0; i < n; ++i)
    for (i32 q = ai[i]; q < ai[i + 1]; ++q) y[ai[q]] += av[q] * x[i];
}

i32 Msr_SolveBiCG(MemHandle mem, f32* x, const f32* av, const i32* ai, const f32* b, i32 n) {
  if (n < 1) return 0;
  MMemOwnedList own(mem);
  f32* r = own.Array<f32>(n);
  f32* rt = own.Array<f32>(n);
  f32* p = own.Array<f32>(n);
  f32* pt = own.Array<f32>(n);
  f32* q = own.Array<f32>(n);
  f32* qt = own.Array<f32>(n);
  if (!r || !rt || !p || !pt || !q || !qt) return 0;
  auto dot = [n](const f32* a, const f32* c) {
    f32 s = 0.0f;
    for (i32 i = 0; i < n; ++i) s += a[i] * c[i];
    return s;
  };
  Msr_MulVector(av, ai, x, q, n);
  for (i32 i = 0; i < n; ++i) r[i] = rt[i] = p[i] = pt[i] = b[i] - q[i];
  f32 rho = dot(rt, r);
  // The floor of 1 keeps the stopping limit from shrinking with a small start: 0.25 gives a limit
  // of 0.001, 500 gives 0.5.
  const f32 base = rho > 1.0f ? rho : 1.0f;
  rho = base;
  for (int round = 0; round < 32; ++round) {
    Msr_MulVector(av, ai, p, q, n);
    Msr_MulTransposedVector(av, ai, pt, qt, n);
    const f32 alpha = rho / dot(pt, q);
    for (i32 i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
      rt[i] -= alpha * qt[i];
    }
    const f32 rho2 = dot(rt, r);
    // rho2 pairs two different residuals and can be negative, so both sides are tested.
    if (-0.001f * base < rho2 && rho2 < 0.001f * base) return 1;
    const f32 beta = rho2 / rho;
    for (i32 i = 0; i < n; ++i) {
      p[i] = r[i] + beta * p[i];
      pt[i] = rt[i] + beta * pt[i];
    }
    rho = rho2;
  }
  return 0;
}

void Msr_SortPairs(i32* keys, i32* comp, i32 first, i32 last) {
  while (first < last) {
    const i32 pivot = keys[first + (last - first) / 2];
    i32 i = first, j = last;
    while (i <= j) {
      while (keys[i] < pivot) ++i;
      while (keys[j] > pivot) --j;
      // Equal keys are swapped too, which moves both indices on and guarantees progress; pairs
      // with equal keys may change their order.
      if (i <= j) {
        const i32 k = keys[i], c = comp[i];
        keys[i] = keys[j];
        comp[i] = comp[j];
        keys[j] = k;
        comp[j] = c;
        ++i;
        --j;
      }
    }
    if (i < last) Msr_SortPairs(keys, comp, i, last);
    last = j;
  }
}

void Msr_SymmetricFromEdges(f32* values, i32* indices, i32* rows, i32* cols, i32 m, i32 n) {
  if (n < 1 || m < 0) return;
  const size_t ent = static_cast<size_t>(n) + 1 + m;
  MMemOwnedList own(0);
  i32* r2 = own.Array<i32>(static_cast<size_t>(m) + 1);
  i32* c2 = own.Array<i32>(static_cast<size_t>(m) + 1);
  f32* ones = own.Array<f32>(static_cast<size_t>(m) + 1);
  f32* av = own.Array<f32>(ent);
  i32* ai = own.Array<i32>(ent);
  f32* tv = own.Array<f32>(ent);
  i32* ti = own.Array<i32>(ent);
  if (!r2 || !c2 || !ones || !av || !ai || !tv || !ti) return;
  for (i32 t = 0; t < m; ++t) ones[t] = 1.0f;
  if (m > 0) Msr_SortPairs(rows, cols, 0, m - 1);
  // Swapped roles give the transposed pairs, which need their own sort because Msr_FromTriplets
  // expects ascending rows.
  std::memcpy(r2, cols, sizeof(i32) * m);
  std::memcpy(c2, rows, sizeof(i32) * m);
  if (m > 0) Msr_SortPairs(r2, c2, 0, m - 1);
  Msr_FromTriplets(av, ai, rows, cols, ones, m, n);
  Msr_FromTriplets(tv, ti, r2, c2, ones, m, n);
  // An edge listed in both directions, or a diagonal pair, ends up as 2.
  Msr_Add(values, indices, av, ai, tv, ti, n);
}
