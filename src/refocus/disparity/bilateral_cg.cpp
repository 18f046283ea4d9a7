// The solver's products and its conjugate gradient.
//
// Each iteration's product runs in bands that the calling thread and the
// pool's workers claim (so the product never waits for a worker to wake),
// and the product's dot product p.t is added up inside the same batch: a
// band's part is added once its own rows are written and the sum has come
// through every band before it, by whichever thread makes the second of
// those two events. The lanes still add their elements by increasing
// index, band after band, so the sum is that of one pass after the
// product, and no band ever waits for another.
#include <simde/arm/neon.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem_scoped.h"
#include "refocus/disparity/bilateral_solver.h"

namespace {

// Bands of the products, more than the threads that share them so that a
// thread that wakes late finds less left. Each starts at a multiple of
// eight, so each holds whole groups of the sums' eight lanes; the last also
// holds the tail.
constexpr i32 kCgBands = 8;

// y[r] += row r . x, or with assign y[r] = 0 + row r . x (the value a
// cleared y would receive, signed zeros included).
void MatVecRows(const SparseView& m, const f32* x, f32* y, i32 r0, i32 r1, bool assign) {
  for (i32 r = r0; r < r1; ++r) {
    f32 s = 0.0f;
    for (i32 k = m.outer[r]; k < m.outer[r + 1]; ++k) s += m.values[k] * x[m.inner[k]];
    y[r] = (assign ? 0.0f : y[r]) + s;
  }
}

// The entries of each group of four rows interleaved (entry k of row j at
// 4 k + j), the groups in walking order; bandStart[b]: where band b's begin.
// A column is kept as its distance from its row when every grouped entry's
// distance fits 16 bits (narrow: a quarter less to read per entry, and the
// products are bandwidth-bound), else as itself. The distances are exact, so
// every product reads the same elements of x either way.
struct PackedRows {
  f32* values;
  i32* columns;  // nnz entries; when narrow, the room of the 16-bit distances
  bool narrow;
  size_t bandStart[kCgBands];
};

constexpr i32 kNarrowDistance = 32767;

// Walks a band's rows listed by length (order from i0 on) by the ends of
// its length classes (classEnd[l]: where the rows of length l end in order,
// l < classes): four rows of one length make a group (group(i, len): rows
// order[i..i + 4)), any other row goes alone (single(i)). Within a class,
// rows i..i + 3 are of one length exactly when i + 4 does not pass the
// class's end, so the walk needs no row's length.
template <typename Group, typename Single>
void WalkClasses(const i32* classEnd, i32 classes, i32 i0, Group group, Single single) {
  i32 i = i0;
  for (i32 l = 0; l < classes; ++l) {
    const i32 e = classEnd[l];
    for (; i + 4 <= e; i += 4) group(i, l);
    for (; i < e; ++i) single(i);
  }
}

// The packed length of a band's groups, from its length classes (as
// WalkClasses takes them): each class of c rows of length l makes c / 4
// groups of 4 l entries.
size_t PackedLength(const i32* classEnd, i32 classes, i32 i0) {
  size_t at = 0;
  for (i32 l = 0, i = i0; l < classes; i = classEnd[l++])
    at += static_cast<size_t>((classEnd[l] - i) / 4) * 4 * static_cast<size_t>(l);
  return at;
}

// Packs a band's groups from `at` on (narrow: the columns as 16-bit
// distances, whatever they are), and answers the farthest column of a
// grouped entry from its row: beyond kNarrowDistance the narrow columns are
// not the distances, and the caller packs the columns again as they are.
i32 PackBand(const SparseView& m, const i32* order, const i32* classEnd, i32 classes, i32 i0, size_t at,
             PackedRows* pk) {
  i32 far = 0;
  const i32 end = classes > 0 ? classEnd[classes - 1] : i0;
  WalkClasses(
      classEnd, classes, i0,
      [&](i32 i, i32 len) {
        // The rows come in length order, from all over the band: the
        // entries of the rows four groups on, and the offsets of the rows
        // eight groups on, are asked for ahead.
        for (i32 j = 0; j < 4; ++j) {
          if (i + 32 + j < end) __builtin_prefetch(m.outer + order[i + 32 + j]);
          if (i + 16 + j < end) {
            const i32 k0 = m.outer[order[i + 16 + j]];
            __builtin_prefetch(m.values + k0);
            __builtin_prefetch(m.inner + k0);
          }
        }
        for (i32 j = 0; j < 4; ++j) {
          const i32 row = order[i + j], k0 = m.outer[row];
          for (i32 k = 0; k < len; ++k) {
            const size_t q = at + 4 * static_cast<size_t>(k) + j;
            const i32 c = m.inner[k0 + k];
            pk->values[q] = m.values[k0 + k];
            if (pk->narrow) {
              const i32 d = c - row;
              reinterpret_cast<i16*>(pk->columns)[q] = static_cast<i16>(d);
              const i32 ad = d < 0 ? -d : d;
              far = ad > far ? ad : far;
            } else {
              pk->columns[q] = c;
            }
          }
        }
        at += 4 * static_cast<size_t>(len);
      },
      [](i32) {});
  return far;
}

// The four sums of a group of rows (len entries each, interleaved: entry k
// of row j at 4 k + j): s[j] = 0 + sum over k of v[4 k + j] xj[c[4 k + j]],
// by increasing k. Col is i32 (columns; each xj is x) or i16 (distances
// from the row: xj points at row j's own element of x). The four rows are
// summed side by side: each still adds its entries in storage order, but
// the loop's trip count stays the same from group to group (a row-by-row
// loop mispredicts its exit whenever the length changes), four sums are in
// flight at once and their entries are read in one stream.
template <typename Col>
void GroupSums_C(const f32* v, const Col* c, const f32* const xr[4], i32 len, f32 s[4]) {
  f32 s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (i32 k = 0; k < len; ++k, v += 4, c += 4) {
    s0 += v[0] * xr[0][c[0]];
    s1 += v[1] * xr[1][c[1]];
    s2 += v[2] * xr[2][c[2]];
    s3 += v[3] * xr[3][c[3]];
  }
  s[0] = s0;
  s[1] = s1;
  s[2] = s2;
  s[3] = s3;
}

// The same sums with the four rows in the lanes of one vector: lane j sees
// row j's products and additions in GroupSums_C's order.
template <typename Col>
void GroupSums_NEON(const f32* v, const Col* c, const f32* const xr[4], i32 len, f32 s[4]) {
  const f32* x0 = xr[0];
  const f32* x1 = xr[1];
  const f32* x2 = xr[2];
  const f32* x3 = xr[3];
  const simde_float32x4_t zero = simde_vdupq_n_f32(0.0f);
  const auto gather = [&](const Col* e) {
    simde_float32x4_t xv = simde_vld1q_lane_f32(x0 + e[0], zero, 0);
    xv = simde_vld1q_lane_f32(x1 + e[1], xv, 1);
    xv = simde_vld1q_lane_f32(x2 + e[2], xv, 2);
    return simde_vld1q_lane_f32(x3 + e[3], xv, 3);
  };
  simde_float32x4_t acc = zero;
  i32 k = 0;
  // Two entries a step (the lanes still add them in order).
  for (; k + 2 <= len; k += 2, v += 8, c += 8) {
    const simde_float32x4_t a = gather(c), b = gather(c + 4);
    acc = simde_vaddq_f32(acc, simde_vmulq_f32(simde_vld1q_f32(v), a));
    acc = simde_vaddq_f32(acc, simde_vmulq_f32(simde_vld1q_f32(v + 4), b));
  }
  if (k < len) acc = simde_vaddq_f32(acc, simde_vmulq_f32(simde_vld1q_f32(v), gather(c)));
  simde_vst1q_f32(s, acc);
}

// The rows of a band of the same products (its length classes as
// WalkClasses takes them), the groups from their packed entries starting
// at `at`, each group's sums by Sums (GroupSums_C or GroupSums_NEON).
template <typename Col, void (*Sums)(const f32*, const Col*, const f32* const*, i32, f32*)>
void MatVecOrderedRows(const SparseView& m, const f32* x, f32* y, const i32* order, const f32* pv, const Col* pc,
                       size_t at, const i32* classEnd, i32 classes, i32 i0, bool assign) {
  WalkClasses(
      classEnd, classes, i0,
      [&](i32 i, i32 len) {
        const i32 a = order[i], b = order[i + 1], cc = order[i + 2], d = order[i + 3];
        const bool rel = sizeof(Col) == sizeof(i16);
        const f32* const xr[4] = {rel ? x + a : x, rel ? x + b : x, rel ? x + cc : x, rel ? x + d : x};
        f32 s[4];
        Sums(pv + at, pc + at, xr, len, s);
        at += 4 * static_cast<size_t>(len);
        y[a] = (assign ? 0.0f : y[a]) + s[0];
        y[b] = (assign ? 0.0f : y[b]) + s[1];
        y[cc] = (assign ? 0.0f : y[cc]) + s[2];
        y[d] = (assign ? 0.0f : y[d]) + s[3];
      },
      [&](i32 i) { MatVecRows(m, x, y, order[i], order[i] + 1, assign); });
}

// One band of a product's rows from their packed entries: narrow or wide
// columns, C or NEON sums.
typedef void (*BandRowsFn)(const SparseView& m, const f32* x, f32* y, const i32* order, const PackedRows& pk,
                           size_t at, const i32* classEnd, i32 classes, i32 i0);

template <typename Col, void (*Sums)(const f32*, const Col*, const f32* const*, i32, f32*)>
void BandRows(const SparseView& m, const f32* x, f32* y, const i32* order, const PackedRows& pk, size_t at,
              const i32* classEnd, i32 classes, i32 i0) {
  MatVecOrderedRows<Col, Sums>(m, x, y, order, pk.values, reinterpret_cast<const Col*>(pk.columns), at, classEnd,
                               classes, i0, true);
}

struct MatVecPart {
  const SparseView* m;
  const f32* x;
  f32* y;
  i32 r0, r1;
  bool assign;
};

void MatVecTask(void* p) {
  const MatVecPart* t = static_cast<const MatVecPart*>(p);
  MatVecRows(*t->m, t->x, t->y, t->r0, t->r1, t->assign);
}

// y (+)= matrix x: the calling thread and min(nTasks, 3) pool tasks share the
// rows in equal parts.
void MatVec(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks, bool assign) {
  const i32 rows = matrix->n;
  const i32 bands = pool && nTasks > 0 ? 1 + (nTasks < 3 ? nTasks : 3) : 1;
  MatVecPart parts[4];
  for (i32 k = 0; k < bands; ++k) {
    const VlRowBand b = VlBand_Rows(rows, bands, k);
    parts[k] = MatVecPart{matrix, x, y, b.first, b.end, assign};
  }
  VlBand_Run(pool, MatVecTask, parts, bands);
}

// The rows of band b listed by length (a stable counting sort, so rows of
// one length keep their order); count holds maxLength + 2 counters, and
// afterwards count[l] is where the rows of length l end in order.
void LengthOrder(const SparseView& m, VlRowBand b, i32* order, i32* count, i32 maxLength) {
  std::memset(count, 0, sizeof(i32) * static_cast<size_t>(maxLength + 2));
  for (i32 r = b.first; r < b.end; ++r) ++count[m.outer[r + 1] - m.outer[r] + 1];
  count[0] = b.first;
  for (i32 l = 1; l <= maxLength + 1; ++l) count[l] += count[l - 1];
  for (i32 r = b.first; r < b.end; ++r) order[count[m.outer[r + 1] - m.outer[r]]++] = r;
}

// The product bands' set-up, each band on its own rows: the order and the
// packed length, then (once every band's place is known) the packing.
struct LayoutBand {
  const SparseView* m;
  VlRowBand rows;
  i32 band;
  bool pack;
  i32* order;
  i32* count;  // maxLength + 2 counters of this band
  i32 maxLength;
  PackedRows* packed;
  size_t length;
  i32 farthest;
};

void LayoutTask(void* arg) {
  LayoutBand& a = *static_cast<LayoutBand*>(arg);
  if (a.pack) {
    a.farthest =
        PackBand(*a.m, a.order, a.count, a.maxLength + 1, a.rows.first, a.packed->bandStart[a.band], a.packed);
    return;
  }
  LengthOrder(*a.m, a.rows, a.order, a.count, a.maxLength);
  a.length = PackedLength(a.count, a.maxLength + 1, a.rows.first);
}

// Eight lane sums: element i adds to lane i % 8 (lanes 0..3 and 4..7 in
// two blocks of four), by increasing i over [i0, i1), a multiple of eight
// long. A run over consecutive ranges gives the sums of one run over their
// union.
void DotLanes_C(f32 acc[8], const f32* a, const f32* b, i32 i0, i32 i1) {
  for (i32 i = i0; i < i1; i += 8)
    for (i32 k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
}

// The same sums with the two blocks in two vectors.
void DotLanes_NEON(f32 acc[8], const f32* a, const f32* b, i32 i0, i32 i1) {
  simde_float32x4_t lo = simde_vld1q_f32(acc), hi = simde_vld1q_f32(acc + 4);
  for (i32 i = i0; i < i1; i += 8) {
    lo = simde_vaddq_f32(lo, simde_vmulq_f32(simde_vld1q_f32(a + i), simde_vld1q_f32(b + i)));
    hi = simde_vaddq_f32(hi, simde_vmulq_f32(simde_vld1q_f32(a + i + 4), simde_vld1q_f32(b + i + 4)));
  }
  simde_vst1q_f32(acc, lo);
  simde_vst1q_f32(acc + 4, hi);
}

typedef void (*DotLanesFn)(f32 acc[8], const f32* a, const f32* b, i32 i0, i32 i1);

// The lanes' fixed combination.
inline f32 LaneSum(const f32 acc[8]) {
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// A dot product's end: the lanes combined, then the elements [i, n) added
// one by one.
inline f32 DotEnd(const f32 acc[8], const f32* a, const f32* b, i32 i, i32 n) {
  f32 s = LaneSum(acc);
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// r -= alpha t over n elements; *rr = r.r and the return r.z with
// z = invDiag r, each summed as Dot sums (eight lanes, fixed combination,
// tail in order). z is not kept: the new direction forms the same products
// again.
f32 UpdateResidual_C(f32 alpha, const f32* __restrict t, const f32* __restrict invDiag, f32* __restrict r, i32 n,
                     f32* rr) {
  f32 a[8] = {0, 0, 0, 0, 0, 0, 0, 0}, c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  i32 i = 0;
  for (; i + 8 <= n; i += 8)
    for (i32 k = 0; k < 8; ++k) {
      const i32 j = i + k;
      const f32 rj = r[j] - alpha * t[j];
      r[j] = rj;
      const f32 zj = invDiag[j] * rj;
      a[k] += rj * rj;
      c[k] += rj * zj;
    }
  f32 sa = LaneSum(a), sc = LaneSum(c);
  for (; i < n; ++i) {
    const f32 ri = r[i] - alpha * t[i];
    r[i] = ri;
    const f32 zi = invDiag[i] * ri;
    sa += ri * ri;
    sc += ri * zi;
  }
  *rr = sa;
  return sc;
}

// UpdateResidual_C with the lanes in two vectors (DotLanes_NEON's): every
// element sees the same operations and every lane the same sums.
f32 UpdateResidual_NEON(f32 alpha, const f32* __restrict t, const f32* __restrict invDiag, f32* __restrict r, i32 n,
                        f32* rr) {
  const simde_float32x4_t al = simde_vdupq_n_f32(alpha);
  simde_float32x4_t acc[2][2] = {{simde_vdupq_n_f32(0.0f), simde_vdupq_n_f32(0.0f)},
                                 {simde_vdupq_n_f32(0.0f), simde_vdupq_n_f32(0.0f)}};
  i32 i = 0;
  for (; i + 8 <= n; i += 8) {
    for (i32 h = 0; h < 2; ++h) {
      const i32 j = i + 4 * h;
      const simde_float32x4_t rj =
          simde_vsubq_f32(simde_vld1q_f32(r + j), simde_vmulq_f32(al, simde_vld1q_f32(t + j)));
      simde_vst1q_f32(r + j, rj);
      const simde_float32x4_t zj = simde_vmulq_f32(simde_vld1q_f32(invDiag + j), rj);
      acc[0][h] = simde_vaddq_f32(acc[0][h], simde_vmulq_f32(rj, rj));
      acc[1][h] = simde_vaddq_f32(acc[1][h], simde_vmulq_f32(rj, zj));
    }
  }
  f32 a[8], c[8];
  simde_vst1q_f32(a, acc[0][0]);
  simde_vst1q_f32(a + 4, acc[0][1]);
  simde_vst1q_f32(c, acc[1][0]);
  simde_vst1q_f32(c + 4, acc[1][1]);
  f32 sa = LaneSum(a), sc = LaneSum(c);
  for (; i < n; ++i) {
    const f32 ri = r[i] - alpha * t[i];
    r[i] = ri;
    const f32 zi = invDiag[i] * ri;
    sa += ri * ri;
    sc += ri * zi;
  }
  *rr = sa;
  return sc;
}

typedef f32 (*UpdateResidualFn)(f32 alpha, const f32* t, const f32* invDiag, f32* r, i32 n, f32* rr);

// x += alpha p over [i0, i1).
void AddScaled(f32* __restrict x, f32 alpha, const f32* __restrict p, i32 i0, i32 i1) {
  for (i32 i = i0; i < i1; ++i) x[i] += alpha * p[i];
}

// One product t = A v in kCgBands bands, with (when `sum`) v.t, and (when
// `xStep`) the last iteration's step of x, x += xAlpha xStep, in the same
// bands: it needs no element of another band, and taken out of the serial
// update it leaves that pass three vectors fewer to stream. `link[k]`
// counts the events after which band k's part of the sum may be added
// (band k's rows written; the sum through band k - 1), two per product; the
// thread making the second adds it, then tries band k + 1. The lanes are
// written by one thread at a time in band order and read after the batch.
struct CgProduct {
  const SparseView* m;
  const i32* order;
  const PackedRows* packed;
  f32* t;
  const f32* v;
  bool sum;
  f32* x;
  const f32* xStep;
  f32 xAlpha;
  i32 n8;
  DotLanesFn dotLanes;
  BandRowsFn bandRows;
  VlRowBand bands[kCgBands];
  const i32* classEnds;  // band k's at classEnds + k * classStride
  size_t classStride;
  i32 classes;
  f32 lanes[8];
  alignas(64) std::atomic<i32> nextBand;  // the first band no thread has taken
  struct alignas(64) Link {
    std::atomic<u32> events;
  } link[kCgBands];
};

// Band k's part of v.t (the lanes hold the sum of the bands before it).
void BandSum(CgProduct& P, i32 k) {
  const i32 i0 = P.bands[k].first, i1 = k == kCgBands - 1 ? P.n8 : P.bands[k].end;
  if (k == 0) std::memset(P.lanes, 0, sizeof P.lanes);
  P.dotLanes(P.lanes, P.v, P.t, i0, i1);
}

void ProductBand(CgProduct& P, i32 k) {
  const VlRowBand rows = P.bands[k];
  if (P.xStep) AddScaled(P.x, P.xAlpha, P.xStep, rows.first, rows.end);
  const size_t at = P.packed->bandStart[k];
  const i32* classEnd = P.classEnds + P.classStride * k;
  P.bandRows(*P.m, P.v, P.t, P.order, *P.packed, at, classEnd, P.classes, rows.first);
  if (!P.sum) return;
  if (k > 0 && (P.link[k].events.fetch_add(1, std::memory_order_acq_rel) & 1u) == 0) return;
  for (;;) {
    BandSum(P, k);
    if (++k == kCgBands) return;
    if ((P.link[k].events.fetch_add(1, std::memory_order_acq_rel) & 1u) == 0) return;
  }
}

// One thread's share of a product: bands, one at a time, until none is
// left.
void CgProductTask(void* arg) {
  CgProduct& P = **static_cast<CgProduct**>(arg);
  for (i32 k; (k = P.nextBand.fetch_add(1, std::memory_order_relaxed)) < kCgBands;) ProductBand(P, k);
}

// t = A v and x += xAlpha xStep (none for a null xStep), shared by the
// calling thread and members - 1 pool tasks; with `sum` the answer is v.t
// (Dot's bytes), else 0.
f32 RunProduct(CgProduct& P, WorkerPool* pool, i32 members, const f32* v, bool sum, i32 n, const f32* xStep,
               f32 xAlpha) {
  P.v = v;
  P.sum = sum;
  P.xStep = xStep;
  P.xAlpha = xAlpha;
  P.nextBand.store(0, std::memory_order_relaxed);
  CgProduct* self[4] = {&P, &P, &P, &P};
  VlBand_Run(pool, CgProductTask, self, members);
  return sum ? DotEnd(P.lanes, v, P.t, P.n8, n) : 0.0f;
}

// Dot product in eight lanes, then their combination and the tail.
f32 Dot(const f32* a, const f32* b, i32 n) {
  const DotLanesFn lanes = VlSimd_Pick<DotLanesFn>(VL_K_DISP_SOLVER_CG, DotLanes_C, DotLanes_NEON);
  f32 acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const i32 n8 = n - n % 8;
  lanes(acc, a, b, 0, n8);
  return DotEnd(acc, a, b, n8, n);
}

}  // namespace

void SparseMatVec_Parallel(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks) {
  MatVec(matrix, x, y, pool, nTasks, false);
}

void SparseMatVec_Assign(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks) {
  MatVec(matrix, x, y, pool, nTasks, true);
}

i32 BilateralSolver_ConjugateGradient(const SparseOpRecord* A, const f32* b, f32* x, const f32* invDiag,
                                      i32* maxIterations, f32* tolerance) {
  const i32 n = A->matrix.n;
  const f32 bb = n > 0 ? Dot(b, b, n) : 0.0f;
  if (n == 0 || bb == 0.0f) {
    for (i32 i = 0; i < n; ++i) x[i] = 0.0f;
    *maxIterations = 0;
    *tolerance = 0.0f;
    return VL_OK;
  }
  // The calling thread and min(nTasks, 3) pool tasks share the set-up and
  // the products, unless the caller is held to one processor: the tasks
  // could only take turns with it there.
  WorkerPool* pool = A->nTasks > 0 && WorkerPool_CallerHasSeveralProcessors() ? A->pool : nullptr;
  const i32 members = pool ? 1 + std::min(A->nTasks, 3) : 1;
  MMemOwnedList mem(A->mem);
  f32* r = mem.Array<f32>(n);
  f32* p = mem.Array<f32>(n);
  f32* q = mem.Array<f32>(n);
  f32* t = mem.Array<f32>(n);
  i32 maxLength = 0;
  for (i32 i = 0; i < n; ++i) maxLength = std::max(maxLength, A->matrix.outer[i + 1] - A->matrix.outer[i]);
  i32* order = mem.Array<i32>(n);
  const size_t counters = static_cast<size_t>(maxLength) + 2;
  i32* count = mem.Array<i32>(counters * kCgBands);
  PackedRows packed{nullptr, nullptr, false, {}};
  if (!r || !p || !q || !t || !order || !count) return VL_NO_MEMORY;
  VlRowBand bands[kCgBands];
  LayoutBand layout[kCgBands];
  for (i32 k = 0; k < kCgBands; ++k) {
    bands[k] = VlBand_RowsOf(n, kCgBands, k, 8);
    layout[k] = LayoutBand{&A->matrix, bands[k], k, false, order, count + counters * k, maxLength, &packed, 0, 0};
  }
  VlBand_Run(pool, LayoutTask, layout, kCgBands);
  size_t at = 0;
  packed.narrow = true;
  for (i32 k = 0; k < kCgBands; ++k) {
    packed.bandStart[k] = at;
    at += layout[k].length;
    layout[k].pack = true;
  }
  // The packed arrays hold exactly what the packing writes (the grouped
  // entries; 16-bit columns in half the room): a kept block serves blocks
  // of its own size class only, and one written only in part here would
  // leave pages never touched to the next call's user of that class, which
  // writes all of it (the grid's sorting arrays are of the same class).
  packed.values = mem.Array<f32>(at);
  packed.columns = mem.Array<i32>((at + 1) / 2);
  if (at && (!packed.values || !packed.columns)) return VL_NO_MEMORY;
  VlBand_Run(pool, LayoutTask, layout, kCgBands);
  for (i32 k = 0; k < kCgBands; ++k)
    if (layout[k].farthest > kNarrowDistance) packed.narrow = false;
  if (!packed.narrow) {  // a column too far for a distance: all as they are
    packed.columns = mem.Array<i32>(at);
    if (at && !packed.columns) return VL_NO_MEMORY;
    VlBand_Run(pool, LayoutTask, layout, kCgBands);
  }

  CgProduct P;
  P.m = &A->matrix;
  P.order = order;
  P.packed = &packed;
  P.t = t;
  P.x = x;
  // After the ordering each band's counters hold the ends of its length
  // classes 0..maxLength.
  P.classEnds = count;
  P.classStride = counters;
  P.classes = maxLength + 1;
  P.n8 = n - n % 8;
  P.dotLanes = VlSimd_Pick<DotLanesFn>(VL_K_DISP_SOLVER_CG, DotLanes_C, DotLanes_NEON);
  P.bandRows = packed.narrow ? VlSimd_Pick<BandRowsFn>(VL_K_DISP_SOLVER_CG, BandRows<i16, GroupSums_C<i16>>,
                                                       BandRows<i16, GroupSums_NEON<i16>>)
                             : VlSimd_Pick<BandRowsFn>(VL_K_DISP_SOLVER_CG, BandRows<i32, GroupSums_C<i32>>,
                                                       BandRows<i32, GroupSums_NEON<i32>>);
  std::copy(bands, bands + kCgBands, P.bands);
  for (CgProduct::Link& l : P.link) l.events.store(0, std::memory_order_relaxed);
  const UpdateResidualFn UpdateResidual =
      VlSimd_Pick<UpdateResidualFn>(VL_K_DISP_SOLVER_CG, UpdateResidual_C, UpdateResidual_NEON);
  RunProduct(P, pool, members, x, false, n, nullptr, 0.0f);
  for (i32 i = 0; i < n; ++i) r[i] = b[i] - t[i];
  const f32 threshold = (*tolerance * *tolerance) * bb;
  f32 rr = Dot(r, r, n);
  if (rr < threshold) {
    *maxIterations = 0;
    *tolerance = std::sqrt(rr / bb);
    return VL_OK;
  }
  for (i32 i = 0; i < n; ++i) p[i] = invDiag[i] * r[i];
  f32 absNew = Dot(r, p, n);
  // x takes each iteration's step x += alpha p in the next iteration's
  // product (or after the last), so p and the next direction live in two
  // vectors; every element of x still takes the steps in order.
  i32 it = 0;
  const f32* xStep = nullptr;
  f32 xAlpha = 0.0f;
  while (it < *maxIterations) {
    const f32 alpha = absNew / RunProduct(P, pool, members, p, true, n, xStep, xAlpha);
    xStep = p;
    xAlpha = alpha;
    // One pass for the update of r and the sums r.r and r.z; both keep
    // Dot's lanes and tail, so the values are those of one loop per vector.
    const f32 rz = UpdateResidual(alpha, t, invDiag, r, n, &rr);
    if (rr < threshold) break;
    const f32 absOld = absNew;
    absNew = rz;
    const f32 beta = absNew / absOld;
    for (i32 i = 0; i < n; ++i) q[i] = invDiag[i] * r[i] + beta * p[i];
    std::swap(p, q);
    ++it;
  }
  if (xStep) AddScaled(x, xAlpha, xStep, 0, n);
  *tolerance = std::sqrt(rr / bb);
  *maxIterations = it;
  return VL_OK;
}
