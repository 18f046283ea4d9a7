#include "refocus/disparity/bilateral_solver.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_percentile.h"

namespace {

constexpr i32 kFillBands = 4;
constexpr i32 kMaxIterations = 150;
constexpr f32 kTolerance = 1e-4f;
constexpr i32 kParallelEntries = 20000;

SparseView ViewOf(const Eigen::SparseMatrix<float>& m, const f32* values) {
  SparseView v;
  v.n = static_cast<i32>(m.outerSize());
  v.outer = m.outerIndexPtr();
  v.inner = m.innerIndexPtr();
  v.values = values ? values : m.valuePtr();
  return v;
}

// y[r] += row r . x, or with assign y[r] = 0 + row r . x (the value a
// cleared y would receive, signed zeros included).
void MatVecRows(const SparseView& m, const f32* x, f32* y, i32 r0, i32 r1, bool assign) {
  for (i32 r = r0; r < r1; ++r) {
    f32 s = 0.0f;
    for (i32 k = m.outer[r]; k < m.outer[r + 1]; ++k) s += m.values[k] * x[m.inner[k]];
    y[r] = (assign ? 0.0f : y[r]) + s;
  }
}

// Walks order[i0..i1), a band's rows listed by length: four rows of one
// length make a group (group(i, len): rows order[i..i + 4)), any other row
// goes alone (single(i)). Sorted by length, the first and the fourth of four
// agree only when all do.
template <typename Group, typename Single>
void WalkBand(const i32* outer, const i32* order, i32 i0, i32 i1, Group group, Single single) {
  i32 i = i0;
  while (i + 4 <= i1) {
    const i32 a = order[i], d = order[i + 3];
    const i32 len = outer[a + 1] - outer[a];
    if (outer[d + 1] - outer[d] != len) {
      single(i);
      ++i;
      continue;
    }
    group(i, len);
    i += 4;
  }
  for (; i < i1; ++i) single(i);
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
  size_t bandStart[4];
};

constexpr i32 kNarrowDistance = 32767;

// The packed length of the groups of order[band), and the farthest column
// of a grouped entry from its row.
size_t PackedLength(const SparseView& m, const i32* order, VlRowBand band, i32* farthest) {
  size_t at = 0;
  i32 far = 0;
  WalkBand(
      m.outer, order, band.first, band.end,
      [&](i32 i, i32 len) {
        at += 4 * static_cast<size_t>(len);
        for (i32 j = 0; j < 4; ++j) {
          const i32 row = order[i + j], k0 = m.outer[row];
          for (i32 k = 0; k < len; ++k) {
            const i32 c = m.inner[k0 + k];
            const i32 d = c > row ? c - row : row - c;
            if (d > far) far = d;
          }
        }
      },
      [](i32) {});
  *farthest = far;
  return at;
}

void PackBand(const SparseView& m, const i32* order, VlRowBand band, size_t at, PackedRows* pk) {
  WalkBand(
      m.outer, order, band.first, band.end,
      [&](i32 i, i32 len) {
        for (i32 j = 0; j < 4; ++j) {
          const i32 k0 = m.outer[order[i + j]];
          for (i32 k = 0; k < len; ++k) {
            pk->values[at + 4 * static_cast<size_t>(k) + j] = m.values[k0 + k];
            const size_t q = at + 4 * static_cast<size_t>(k) + j;
            if (pk->narrow)
              reinterpret_cast<i16*>(pk->columns)[q] = static_cast<i16>(m.inner[k0 + k] - order[i + j]);
            else
              pk->columns[q] = m.inner[k0 + k];
          }
        }
        at += 4 * static_cast<size_t>(len);
      },
      [](i32) {});
}

// The rows order[i0..i1) of the same products, the groups from their packed
// entries starting at `at`. The four rows of a group are summed side by
// side: each row still adds its entries in storage order, but the loop's
// trip count stays the same from group to group (a row-by-row loop
// mispredicts its exit whenever the length changes), four sums are in
// flight at once and their entries are read in one stream.
// Col is i32 (columns) or i16 (distances from the row: x is then read
// through a pointer to the row's own element).
template <typename Col>
void MatVecOrderedRows(const SparseView& m, const f32* x, f32* y, const i32* order, const f32* pv, const Col* pc,
                       size_t at, i32 i0, i32 i1, bool assign) {
  WalkBand(
      m.outer, order, i0, i1,
      [&](i32 i, i32 len) {
        const f32* v = pv + at;
        const Col* c = pc + at;
        const i32 a = order[i], b = order[i + 1], cc = order[i + 2], d = order[i + 3];
        const bool rel = sizeof(Col) == sizeof(i16);
        const f32* x0 = rel ? x + a : x;
        const f32* x1 = rel ? x + b : x;
        const f32* x2 = rel ? x + cc : x;
        const f32* x3 = rel ? x + d : x;
        f32 s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (i32 k = 0; k < len; ++k, v += 4, c += 4) {
          s0 += v[0] * x0[c[0]];
          s1 += v[1] * x1[c[1]];
          s2 += v[2] * x2[c[2]];
          s3 += v[3] * x3[c[3]];
        }
        at += 4 * static_cast<size_t>(len);
        y[a] = (assign ? 0.0f : y[a]) + s0;
        y[b] = (assign ? 0.0f : y[b]) + s1;
        y[cc] = (assign ? 0.0f : y[cc]) + s2;
        y[d] = (assign ? 0.0f : y[d]) + s3;
      },
      [&](i32 i) { MatVecRows(m, x, y, order[i], order[i] + 1, assign); });
}

struct MatVecPart {
  const SparseView* m;
  const f32* x;
  f32* y;
  const i32* order;
  const PackedRows* packed;
  i32 band;
  i32 r0, r1;
  bool assign;
};

void MatVecTask(void* p) {
  const MatVecPart* t = static_cast<const MatVecPart*>(p);
  if (t->order && t->packed->narrow)
    MatVecOrderedRows(*t->m, t->x, t->y, t->order, t->packed->values,
                      reinterpret_cast<const i16*>(t->packed->columns), t->packed->bandStart[t->band], t->r0, t->r1,
                      t->assign);
  else if (t->order)
    MatVecOrderedRows(*t->m, t->x, t->y, t->order, t->packed->values, t->packed->columns,
                      t->packed->bandStart[t->band], t->r0, t->r1, t->assign);
  else
    MatVecRows(*t->m, t->x, t->y, t->r0, t->r1, t->assign);
}

// Bands of a product: the calling thread and min(nTasks, 3) pool tasks.
i32 MatVecBands(const WorkerPool* pool, i32 nTasks) {
  return pool && nTasks > 0 ? 1 + (nTasks < 3 ? nTasks : 3) : 1;
}

// order: null for the rows in order, else a list by length within each of
// the MatVecBands bands (see LengthOrder) with its groups packed.
void MatVec(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks, bool assign,
            const i32* order, const PackedRows* packed) {
  const i32 rows = matrix->n;
  const i32 bands = MatVecBands(pool, nTasks);
  // The pool takes bands 1.. while the calling thread does band 0.
  MatVecPart parts[4];
  i32 ids[4] = {-1, -1, -1, -1};
  for (i32 k = 1; k < bands; ++k) {
    const VlRowBand b = VlBand_Rows(rows, bands, k);
    parts[k] = MatVecPart{matrix, x, y, order, packed, k, b.first, b.end, assign};
    ids[k] = WorkerPool_Post(pool, MatVecTask, &parts[k]);
  }
  parts[0] = MatVecPart{matrix, x, y, order, packed, 0, 0, VlBand_Rows(rows, bands, 0).end, assign};
  MatVecTask(&parts[0]);
  for (i32 k = 1; k < bands; ++k) {
    if (ids[k] >= 0)
      WorkerPool_Wait(pool, ids[k]);
    else
      MatVecTask(&parts[k]);  // refused post: the calling thread does it
  }
}

// The rows of band b listed by length (a stable counting sort, so rows of
// one length keep their order); count holds maxLength + 2 counters.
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
    PackBand(*a.m, a.order, a.rows, a.packed->bandStart[a.band], a.packed);
    return;
  }
  LengthOrder(*a.m, a.rows, a.order, a.count, a.maxLength);
  a.length = PackedLength(*a.m, a.order, a.rows, &a.farthest);
}
// Dot product in eight fixed partial sums (two blocks of four lanes), then a
// fixed combination; the tail adds in order.
f32 Dot_C(const f32* a, const f32* b, i32 n) {
  f32 acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  i32 i = 0;
  for (; i + 8 <= n; i += 8)
    for (i32 k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
  f32 s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The same sums with lanes 0..3 and 4..7 held in two vectors: each lane
// adds the products of its elements in the same order, and the combination
// and the tail are Dot_C's.
f32 Dot_NEON(const f32* a, const f32* b, i32 n) {
  simde_float32x4_t lo = simde_vdupq_n_f32(0.0f), hi = lo;
  i32 i = 0;
  for (; i + 8 <= n; i += 8) {
    lo = simde_vaddq_f32(lo, simde_vmulq_f32(simde_vld1q_f32(a + i), simde_vld1q_f32(b + i)));
    hi = simde_vaddq_f32(hi, simde_vmulq_f32(simde_vld1q_f32(a + i + 4), simde_vld1q_f32(b + i + 4)));
  }
  f32 acc[8];
  simde_vst1q_f32(acc, lo);
  simde_vst1q_f32(acc + 4, hi);
  f32 s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The end both forms of UpdateResidual share: the eight lane sums a and c
// combined in their fixed order, then the elements from i on one by one.
inline f32 UpdateResidualTail(const f32 a[8], const f32 c[8], f32 alpha, const f32* __restrict p,
                              const f32* __restrict t, const f32* __restrict invDiag, f32* __restrict x,
                              f32* __restrict r, f32* __restrict z, i32 i, i32 n, f32* rr) {
  f32 sa = ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
  f32 sc = ((c[0] + c[4]) + (c[1] + c[5])) + ((c[2] + c[6]) + (c[3] + c[7]));
  for (; i < n; ++i) {
    x[i] += alpha * p[i];
    const f32 ri = r[i] - alpha * t[i];
    r[i] = ri;
    const f32 zi = invDiag[i] * ri;
    z[i] = zi;
    sa += ri * ri;
    sc += ri * zi;
  }
  *rr = sa;
  return sc;
}

// x += alpha p, r -= alpha t, z = invDiag r over n elements; *rr = r.r and
// the return r.z, each summed as Dot sums (eight lanes, fixed combination,
// tail in order).
f32 UpdateResidual_C(f32 alpha, const f32* __restrict p, const f32* __restrict t, const f32* __restrict invDiag,
                   f32* __restrict x, f32* __restrict r, f32* __restrict z, i32 n, f32* rr) {
  f32 a[8] = {0, 0, 0, 0, 0, 0, 0, 0}, c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  i32 i = 0;
  for (; i + 8 <= n; i += 8)
    for (i32 k = 0; k < 8; ++k) {
      const i32 j = i + k;
      x[j] += alpha * p[j];
      const f32 rj = r[j] - alpha * t[j];
      r[j] = rj;
      const f32 zj = invDiag[j] * rj;
      z[j] = zj;
      a[k] += rj * rj;
      c[k] += rj * zj;
    }
  return UpdateResidualTail(a, c, alpha, p, t, invDiag, x, r, z, i, n, rr);
}

// UpdateResidual_C with the lanes in two vectors (Dot_NEON's): every element
// sees the same operations and every lane the same sums.
f32 UpdateResidual_NEON(f32 alpha, const f32* __restrict p, const f32* __restrict t, const f32* __restrict invDiag,
                        f32* __restrict x, f32* __restrict r, f32* __restrict z, i32 n, f32* rr) {
  const simde_float32x4_t al = simde_vdupq_n_f32(alpha);
  simde_float32x4_t acc[2][2] = {{simde_vdupq_n_f32(0.0f), simde_vdupq_n_f32(0.0f)},
                                 {simde_vdupq_n_f32(0.0f), simde_vdupq_n_f32(0.0f)}};
  i32 i = 0;
  for (; i + 8 <= n; i += 8) {
    for (i32 h = 0; h < 2; ++h) {
      const i32 j = i + 4 * h;
      simde_vst1q_f32(x + j, simde_vaddq_f32(simde_vld1q_f32(x + j), simde_vmulq_f32(al, simde_vld1q_f32(p + j))));
      const simde_float32x4_t rj =
          simde_vsubq_f32(simde_vld1q_f32(r + j), simde_vmulq_f32(al, simde_vld1q_f32(t + j)));
      simde_vst1q_f32(r + j, rj);
      const simde_float32x4_t zj = simde_vmulq_f32(simde_vld1q_f32(invDiag + j), rj);
      simde_vst1q_f32(z + j, zj);
      acc[0][h] = simde_vaddq_f32(acc[0][h], simde_vmulq_f32(rj, rj));
      acc[1][h] = simde_vaddq_f32(acc[1][h], simde_vmulq_f32(rj, zj));
    }
  }
  f32 a[8], c[8];
  simde_vst1q_f32(a, acc[0][0]);
  simde_vst1q_f32(a + 4, acc[0][1]);
  simde_vst1q_f32(c, acc[1][0]);
  simde_vst1q_f32(c + 4, acc[1][1]);
  return UpdateResidualTail(a, c, alpha, p, t, invDiag, x, r, z, i, n, rr);
}

typedef f32 (*DotFn)(const f32* a, const f32* b, i32 n);
typedef f32 (*UpdateResidualFn)(f32 alpha, const f32* p, const f32* t, const f32* invDiag, f32* x, f32* r, f32* z,
                                i32 n, f32* rr);

// 8-bit value of a solved vertex: truncated toward zero, saturated.
inline u8 SliceValue(f32 v) {
  if (!(v >= 0.0f)) return 0;  // below 0, or not a number
  if (v >= 255.0f) return 255;
  return static_cast<u8>(static_cast<i32>(v));
}

struct FillBand {
  cv::Mat* target;
  u8 high;
  i32 first, end;
  void* work;
};

void FillTask(void* p) {
  const FillBand* b = static_cast<const FillBand*>(p);
  if (b->first < b->end) BilateralSolver_FillHoles(b->target, b->high, b->first, b->end, b->work);
}

// Bands of the solver's per-vertex and per-pixel passes. Each vertex,
// matrix column and pixel is written by one band from values no band
// writes, so the bands give the bytes of one pass.
constexpr i32 kVertexBands = 4;

struct VertexPass {
  i32 stage;
  VlRowBand rows;  // vertices, columns or pixel rows
  BilateralSolver* solver;
  const BilateralGrid* grid;
  const u32* w;
  const f32* b;
  f32* n;
  f32* x;
  f32* invDiag;
  f32* values;
  f32 scale;
  cv::Mat* target;
};

enum VertexStage { kStageNormaliser, kStageSmoothness, kStageSystem, kStageSlice };

void VertexPassTask(void* arg) {
  const VertexPass& a = *static_cast<const VertexPass*>(arg);
  switch (a.stage) {
    case kStageNormaliser: {
      // n(v) from t(v) = (B 1)(v): each row's values summed in storage order
      // from 0 (a product by 1 is exact, so these are the product's bytes).
      const f32* bv = a.grid->B.valuePtr();
      const i32* outer = a.grid->B.outerIndexPtr();
      for (i32 v = a.rows.first; v < a.rows.end; ++v) {
        f32 s = 0.0f;
        for (i32 k = outer[v]; k < outer[v + 1]; ++k) s += bv[k];
        const f32 t = 0.0f + s;
        a.n[v] = std::sqrt((static_cast<f32>(a.w[v]) + 1e-5f) / (t + 1e-5f));
      }
      break;
    }
    case kStageSmoothness: {
      // Dm and Asmooth (B's pattern) of the band's columns from B's values
      // and t(j) = (B n)(j), row j of the product summed as the product
      // sums it (B is symmetric: column j holds row j).
      const i32* outer = a.grid->B.outerIndexPtr();
      const i32* inner = a.grid->B.innerIndexPtr();
      const f32* bv = a.grid->B.valuePtr();
      i32* aOuter = a.solver->Asmooth.outerIndexPtr();
      i32* aInner = a.solver->Asmooth.innerIndexPtr();
      f32* as = a.solver->Asmooth.valuePtr();
      i32* dOuter = a.solver->Dm.outerIndexPtr();
      i32* dInner = a.solver->Dm.innerIndexPtr();
      f32* dValues = a.solver->Dm.valuePtr();
      // Each entry (B's pattern) is written in the pass that sums t(j), and
      // the diagonal's value (the one position of row j on column j) gets
      // n(j) t(j) added once the sum is done: the values of a second pass.
      for (i32 j = a.rows.first; j < a.rows.end; ++j) {
        const f32 nj = a.n[j];
        f32 sum = 0.0f;
        i32 diagonal = -1;
        aOuter[j] = outer[j];
        for (i32 k = outer[j]; k < outer[j + 1]; ++k) {
          const i32 i = inner[k];
          const f32 b = bv[k], ni = a.n[i];
          sum += b * ni;
          aInner[k] = i;
          as[k] = -(ni * (b * nj));
          if (i == j) diagonal = k;
        }
        const f32 tj = 0.0f + sum;
        dOuter[j] = j;
        dInner[j] = j;
        dValues[j] = nj * tj;
        if (diagonal >= 0) as[diagonal] = nj * tj + as[diagonal];
      }
      break;
    }
    case kStageSystem: {
      const f32* as = a.solver->Asmooth.valuePtr();
      const i32* outer = a.solver->Asmooth.outerIndexPtr();
      const i32* inner = a.solver->Asmooth.innerIndexPtr();
      for (i32 v = a.rows.first; v < a.rows.end; ++v) {
        const f32 wv = static_cast<f32>(static_cast<i32>(a.w[v]));
        // A vertex without weight (only when confidences are not positive)
        // starts at 0 rather than at 0 / 0.
        a.x[v] = wv != 0.0f ? a.b[v] / wv : 0.0f;
        a.invDiag[v] = 0.0f;
        for (i32 k = outer[v]; k < outer[v + 1]; ++k) {
          a.values[k] = a.scale * as[k];
          if (inner[k] == v) {
            a.values[k] = a.values[k] + wv;
            if (a.values[k] != 0.0f) a.invDiag[v] = 1.0f / a.values[k];
          }
        }
      }
      break;
    }
    case kStageSlice: {
      const i32 cols = a.target->cols;
      for (i32 y = a.rows.first; y < a.rows.end; ++y) {
        u8* tr = a.target->ptr<u8>(y);
        const u32* idx = a.grid->index + static_cast<size_t>(y) * cols;
        for (i32 xx = 0; xx < cols; ++xx) tr[xx] = SliceValue(a.x[idx[xx]]);
      }
      break;
    }
    default:
      break;
  }
}

// Runs one stage over `count` vertices (or rows) in kVertexBands bands.
void RunVertexPass(WorkerPool* pool, VertexPass proto, i32 stage, i32 count) {
  proto.stage = stage;
  VlBand_RunRows(pool, VertexPassTask, proto, count, kVertexBands);
}

}  // namespace

void SparseMatVec_Parallel(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks) {
  MatVec(matrix, x, y, pool, nTasks, false, nullptr, nullptr);
}

void SparseMatVec_Assign(const SparseView* matrix, const f32* x, f32* y, WorkerPool* pool, i32 nTasks) {
  MatVec(matrix, x, y, pool, nTasks, true, nullptr, nullptr);
}

void BilateralSolver_FillHoles(cv::Mat* target, u8 highDefault, i32 rowBegin, i32 rowEnd, void* work) {
  const i32 cols = target->cols;
  const size_t n = static_cast<size_t>(rowEnd - rowBegin) * cols;
  u32* labels = static_cast<u32*>(work);
  u16* stack = reinterpret_cast<u16*>(labels + n);  // (x, y) pairs
  u8* fill = reinterpret_cast<u8*>(stack + 2 * n);  // per region, from 1
  std::memset(labels, 0, n * sizeof(u32));
  u32 regions = 0;
  auto at = [&](i32 x, i32 y) -> u8& { return target->ptr<u8>(y)[x]; };
  auto lab = [&](i32 x, i32 y) -> u32& { return labels[static_cast<size_t>(y - rowBegin) * cols + x]; };
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    for (i32 x = 0; x < cols; ++x) {
      if (at(x, y) != 0) continue;
      if (lab(x, y) != 0) {
        at(x, y) = fill[lab(x, y) - 1];
        continue;
      }
      const u32 id = ++regions;
      lab(x, y) = id;
      size_t top = 0;
      stack[0] = static_cast<u16>(x);
      stack[1] = static_cast<u16>(y);
      top = 1;
      i32 best = -1;
      while (top > 0) {
        --top;
        const i32 px = stack[2 * top], py = stack[2 * top + 1];
        const i32 nx[4] = {px, px, px - 1, px + 1};
        const i32 ny[4] = {py + 1, py - 1, py, py};
        for (i32 k = 0; k < 4; ++k) {
          const i32 qx = nx[k], qy = ny[k];
          if (qx < 0 || qx >= cols || qy < rowBegin || qy >= rowEnd) continue;
          if (lab(qx, qy) != 0) continue;
          const u8 v = at(qx, qy);
          if (v == 0) {
            lab(qx, qy) = id;
            stack[2 * top] = static_cast<u16>(qx);
            stack[2 * top + 1] = static_cast<u16>(qy);
            ++top;
          } else if (v > best) {
            best = v;
          }
        }
      }
      fill[id - 1] = best >= 0 ? static_cast<u8>(best) : highDefault;
      at(x, y) = fill[id - 1];
    }
  }
}

i32 BilateralSolver_Normalize(BilateralSolver* solver, const BilateralGrid* grid, WorkerPool* pool) {
  const u32 nv = grid->nVertices;
  MMemOwnedList mem(solver->mem);
  f32* n = mem.Array<f32>(nv);
  if (nv && !n) return VL_NO_MEMORY;
  VertexPass pass{};
  pass.solver = solver;
  pass.grid = grid;
  pass.w = grid->counts;  // pixels per vertex
  pass.n = n;
  // Dm (diagonal) and Asmooth are filled in their own arrays, which keep
  // their room when a solver is rebuilt for a grid of the same size.
  try {
    solver->Dm.resize(nv, nv);
    solver->Dm.resizeNonZeros(nv);
    solver->Asmooth.resize(nv, nv);
    solver->Asmooth.resizeNonZeros(grid->B.nonZeros());
  } catch (const std::bad_alloc&) {
    return VL_NO_MEMORY;
  }
  solver->Dm.outerIndexPtr()[nv] = static_cast<i32>(nv);
  solver->Asmooth.outerIndexPtr()[nv] = grid->B.outerIndexPtr()[nv];
  // Each row's sums are made by one band in storage order, so the pool's
  // share of the rows leaves them as they are; the second pass reads n of
  // every vertex, which the first has finished.
  RunVertexPass(pool, pass, kStageNormaliser, static_cast<i32>(nv));
  RunVertexPass(pool, pass, kStageSmoothness, static_cast<i32>(nv));
  return VL_OK;
}

BilateralSolver* BilateralSolver_Create(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma,
                                        i32 blockSize, i32 lumaStep, i32 chromaStep, f32 lambda) {
  return BilateralSolver_CreateIn(0, pool, luma, chroma, blockSize, lumaStep, chromaStep, lambda);
}

BilateralSolver* BilateralSolver_CreateIn(MemHandle mem, WorkerPool* pool, const cv::Mat* luma,
                                          const cv::Mat* chroma, i32 blockSize, i32 lumaStep, i32 chromaStep,
                                          f32 lambda) {
  void* gmem = MMemAlloc(mem, sizeof(BilateralGrid));
  if (!gmem) return nullptr;
  BilateralGrid* grid = new (gmem) BilateralGrid();
  grid->nDims = 3;
  grid->nPixels = 0;
  grid->nVertices = 0;
  grid->index = nullptr;
  grid->counts = nullptr;
  grid->mem = mem;
  void* smem = MMemAlloc(mem, sizeof(BilateralSolver));
  if (!smem) {
    grid->~BilateralGrid();
    MMemFree(mem, gmem);
    return nullptr;
  }
  BilateralSolver* s = new (smem) BilateralSolver();
  s->mem = mem;
  s->grid = grid;
  s->lambda = lambda;
  if (BilateralGrid_Build(grid, pool, luma, chroma, blockSize, lumaStep, chromaStep) != VL_OK ||
      BilateralSolver_Normalize(s, grid, pool) != VL_OK) {
    BilateralSolver_Destroy(s);
    return nullptr;
  }
  return s;
}

BilateralSolver* BilateralSolver_Recycle(BilateralSolver* spare, MemHandle mem, WorkerPool* pool,
                                         const cv::Mat* luma, const cv::Mat* chroma, i32 blockSize, i32 lumaStep,
                                         i32 chromaStep, f32 lambda) {
  if (!spare || !spare->grid || spare->mem != mem) {
    BilateralSolver_Destroy(spare);
    return BilateralSolver_CreateIn(mem, pool, luma, chroma, blockSize, lumaStep, chromaStep, lambda);
  }
  // Everything the build and the normaliser write is written again; what
  // else a solver holds (the empty reserved matrix) stays as made.
  spare->lambda = lambda;
  if (BilateralGrid_Build(spare->grid, pool, luma, chroma, blockSize, lumaStep, chromaStep) != VL_OK ||
      BilateralSolver_Normalize(spare, spare->grid, pool) != VL_OK) {
    BilateralSolver_Destroy(spare);
    return nullptr;
  }
  return spare;
}

void BilateralSolver_Destroy(BilateralSolver* solver) {
  if (!solver) return;
  const MemHandle mem = solver->mem;
  if (solver->grid) {
    BilateralGrid_Release(solver->grid);
    solver->grid->~BilateralGrid();
    MMemFree(mem, solver->grid);
  }
  solver->~BilateralSolver();
  MMemFree(mem, solver);
}

i32 BilateralSolver_ConjugateGradient(const SparseOpRecord* A, const f32* b, f32* x, const f32* invDiag,
                                      i32* maxIterations, f32* tolerance) {
  const i32 n = A->matrix.n;
  // The iteration's serial steps: the vector twins give the scalar ones'
  // bytes.
  const DotFn Dot = VlSimd_Pick<DotFn>(VL_K_DISP_SOLVER_CG, Dot_C, Dot_NEON);
  const UpdateResidualFn UpdateResidual =
      VlSimd_Pick<UpdateResidualFn>(VL_K_DISP_SOLVER_CG, UpdateResidual_C, UpdateResidual_NEON);
  const f32 bb = n > 0 ? Dot(b, b, n) : 0.0f;
  if (n == 0 || bb == 0.0f) {
    for (i32 i = 0; i < n; ++i) x[i] = 0.0f;
    *maxIterations = 0;
    *tolerance = 0.0f;
    return VL_OK;
  }
  MMemOwnedList mem(A->mem);
  f32* r = mem.Array<f32>(n);
  f32* p = mem.Array<f32>(n);
  f32* z = mem.Array<f32>(n);
  f32* t = mem.Array<f32>(n);
  i32 maxLength = 0;
  for (i32 i = 0; i < n; ++i) maxLength = std::max(maxLength, A->matrix.outer[i + 1] - A->matrix.outer[i]);
  i32* order = mem.Array<i32>(n);
  const i32 bands = MatVecBands(A->pool, A->nTasks);
  const size_t counters = static_cast<size_t>(maxLength) + 2;
  i32* count = mem.Array<i32>(counters * bands);
  PackedRows packed{nullptr, nullptr, false, {0, 0, 0, 0}};
  if (!r || !p || !z || !t || !order || !count) return VL_NO_MEMORY;
  LayoutBand layout[4];
  for (i32 k = 0; k < bands; ++k)
    layout[k] = LayoutBand{&A->matrix, VlBand_Rows(n, bands, k), k, false, order, count + counters * k, maxLength,
                           &packed, 0, 0};
  VlBand_Run(A->pool, LayoutTask, layout, bands);
  size_t at = 0;
  packed.narrow = true;
  for (i32 k = 0; k < bands; ++k) {
    packed.bandStart[k] = at;
    at += layout[k].length;
    layout[k].pack = true;
    if (layout[k].farthest > kNarrowDistance) packed.narrow = false;
  }
  // The packed arrays hold exactly what the packing writes (the grouped
  // entries; 16-bit columns in half the room): a kept block serves blocks
  // of its own size class only, and one written only in part here would
  // leave pages never touched to the next call's user of that class, which
  // writes all of it (the grid's sorting arrays are of the same class).
  packed.values = mem.Array<f32>(at);
  packed.columns = mem.Array<i32>(packed.narrow ? (at + 1) / 2 : at);
  if (at && (!packed.values || !packed.columns)) return VL_NO_MEMORY;
  VlBand_Run(A->pool, LayoutTask, layout, bands);
  // out = A v, each row summed from 0 (one pass instead of a clear and an
  // add), the rows of each band taken by length.
  auto product = [&](const f32* v, f32* out) {
    MatVec(&A->matrix, v, out, A->pool, A->nTasks, true, order, &packed);
  };
  product(x, t);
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
  i32 it = 0;
  while (it < *maxIterations) {
    product(p, t);
    const f32 alpha = absNew / Dot(p, t, n);
    // One pass for the updates of x and r, the residual's norm, the
    // preconditioned residual z and r.z. Every element sees the operations
    // of the separate loops in the same order, and both sums keep Dot's
    // lanes and tail, so the values are those of one loop per vector. On the
    // last iteration z and r.z are formed and not used.
    const f32 rz = UpdateResidual(alpha, p, t, invDiag, x, r, z, n, &rr);
    if (rr < threshold) break;
    const f32 absOld = absNew;
    absNew = rz;
    const f32 beta = absNew / absOld;
    for (i32 i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    ++it;
  }
  *tolerance = std::sqrt(rr / bb);
  *maxIterations = it;
  return VL_OK;
}

i32 BilateralSolver_Solve(BilateralSolver* solver, WorkerPool* pool, cv::Mat* target, const cv::Mat* confidence) {
  const BilateralGrid* g = solver->grid;
  const u32 nv = g->nVertices;
  const i32 rows = target->rows, cols = target->cols;
  MMemOwnedList mem(solver->mem);
  u32* w = mem.ZeroArray<u32>(nv);
  f32* b = mem.ZeroArray<f32>(nv);
  f32* x = mem.Array<f32>(nv);
  f32* invDiag = mem.Array<f32>(nv);
  const size_t nnz = static_cast<size_t>(solver->Asmooth.nonZeros());
  f32* values = mem.Array<f32>(nnz);
  if (nv && (!w || !b || !x || !invDiag || (nnz && !values))) return VL_NO_MEMORY;
  // Confidence-weighted targets per vertex, in pixel order. The products are
  // 32-bit (confidences stay below 2^31 / 255); the weight sums wrap like
  // 32-bit integers.
  for (i32 y = 0; y < rows; ++y) {
    const u8* tr = target->ptr<u8>(y);
    const i32* cr = confidence->ptr<i32>(y);
    for (i32 xx = 0; xx < cols; ++xx) {
      const u32 v = g->index[static_cast<size_t>(y) * cols + xx];
      const i32 c = cr[xx];
      const i32 ct = static_cast<i32>(static_cast<u32>(c) * tr[xx]);
      w[v] += static_cast<u32>(c);
      b[v] += static_cast<f32>(ct);
    }
  }
  VertexPass pass{};
  pass.solver = solver;
  pass.grid = g;
  pass.w = w;
  pass.b = b;
  pass.x = x;
  pass.invDiag = invDiag;
  pass.values = values;
  pass.scale = solver->lambda * 16384.0f;
  pass.target = target;
  RunVertexPass(pool, pass, kStageSystem, static_cast<i32>(nv));
  SparseOpRecord A;
  A.matrix = ViewOf(solver->Asmooth, values);
  A.pool = (pool && nnz >= static_cast<size_t>(kParallelEntries)) ? pool : nullptr;
  A.nTasks = A.pool ? 3 : 0;
  A.mem = solver->mem;
  i32 iterations = kMaxIterations;
  f32 tol = kTolerance;
  const i32 st = BilateralSolver_ConjugateGradient(&A, b, x, invDiag, &iterations, &tol);
  if (st != VL_OK) return st;
  RunVertexPass(pool, pass, kStageSlice, rows);
  return VL_OK;
}

i32 BilateralSolver_Run(WorkerPool* pool, BilateralSolver* solver, const cv::Mat* confidence, cv::Mat* target) {
  if (!solver || !confidence || !target) return VL_BAD_ARG;
  if (target->type() != CV_8UC1 || confidence->type() != CV_32SC1 || target->size() != confidence->size() ||
      static_cast<i64>(target->rows) * target->cols != solver->grid->nPixels)
    return VL_BAD_ARG;
  // Fill value for holes that touch no data: the upper 5 % point of the
  // non-zero samples; 0 when the percentile cannot be taken.
  u32 lo = 255, hi = 0;
  ImgOp_HistPercentile(target, &lo, &hi, 50);
  const i32 rows = target->rows, cols = target->cols;
  void* work = MMemAlloc(solver->mem, static_cast<size_t>(rows) * cols * 11);
  if (!work) return VL_NO_MEMORY;
  // Four bands of a multiple of four rows, the last to the end, whether or not
  // a pool runs them.
  FillBand bands[kFillBands];
  for (i32 k = 0; k < kFillBands; ++k) {
    const VlRowBand b = VlBand_RowsOf(rows, kFillBands, k, 4);
    bands[k] = FillBand{target, static_cast<u8>(hi), b.first, b.end,
                        static_cast<u8*>(work) + static_cast<size_t>(b.first) * cols * 11};
  }
  VlBand_Run(pool, FillTask, bands, kFillBands);
  MMemFree(solver->mem, work);
  return BilateralSolver_Solve(solver, pool, target, confidence);
}
