#include "refocus/disparity/bilateral_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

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
      // n(v) from t(v) = (B 1)(v), row v's values summed in storage order
      // from 0 (a product by 1 is exact, so these are the product's bytes).
      // A built grid's B holds 10 on the diagonal (every column has it) and
      // 1 at each other entry: every partial sum of a row is then an integer
      // below 2^24, each float addition is exact, and the sum is 10 +
      // (entries of the row - 1) in any order, which the row's length gives
      // without reading the values (B symmetric: column v holds row v).
      const f32* bv = a.grid->B.valuePtr();
      const i32* outer = a.grid->B.outerIndexPtr();
      const bool unit = a.grid->unitLinks;
      for (i32 v = a.rows.first; v < a.rows.end; ++v) {
        f32 t;
        if (unit) {
          t = static_cast<f32>(outer[v + 1] - outer[v] + 9);
        } else {
          f32 s = 0.0f;
          for (i32 k = outer[v]; k < outer[v + 1]; ++k) s += bv[k];
          t = 0.0f + s;
        }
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
        // The diagonal's place in the row is as good as random: found
        // without a branch, and its weight added afterwards.
        i32 diagonal = -1;
        for (i32 k = outer[v]; k < outer[v + 1]; ++k) {
          a.values[k] = a.scale * as[k];
          diagonal = inner[k] == v ? k : diagonal;
        }
        if (diagonal >= 0) {
          a.values[diagonal] = a.values[diagonal] + wv;
          if (a.values[diagonal] != 0.0f) a.invDiag[v] = 1.0f / a.values[diagonal];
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

// The normaliser's passes in finer bands: they follow the build's parts,
// whose workers come to them one after the other while the calling thread
// claims bands from the start, and small bands let each take its share.
constexpr i32 kNormaliserBands = 12;

// Runs one stage over `count` vertices (or rows) in `bands` bands.
void RunVertexPass(WorkerPool* pool, VertexPass proto, i32 stage, i32 count, i32 bands = kVertexBands) {
  proto.stage = stage;
  VlBand_RunRows(pool, VertexPassTask, proto, count, bands);
}

}  // namespace

// A zero region of the band is a 4-connected component of its zero
// pixels, so no pixel of one region touches another region: the pixels
// around a region are its border as the map came, and a region filled as
// soon as it is found leaves every other region and border as it was. A
// region then needs no label: a byte per pixel marks the pixels a queue
// took, and the queue ends up holding exactly the region, whatever order it
// took them in (the largest border value does not depend on the order).
void BilateralSolver_FillHoles(cv::Mat* target, u8 highDefault, i32 rowBegin, i32 rowEnd, void* work) {
  const i32 cols = target->cols;
  const size_t n = static_cast<size_t>(rowEnd - rowBegin) * cols;
  u16* queue = static_cast<u16*>(work);                // (x, y) pairs
  u8* taken = reinterpret_cast<u8*>(queue + 2 * n);  // per pixel of the rows
  std::memset(taken, 0, n);
  auto at = [&](i32 x, i32 y) -> u8& { return target->ptr<u8>(y)[x]; };
  auto mark = [&](i32 x, i32 y) -> u8& { return taken[static_cast<size_t>(y - rowBegin) * cols + x]; };
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    for (i32 x = 0; x < cols; ++x) {
      if (at(x, y) != 0 || mark(x, y)) continue;  // a region without border keeps 0: not taken again
      mark(x, y) = 1;
      queue[0] = static_cast<u16>(x);
      queue[1] = static_cast<u16>(y);
      size_t head = 0, tail = 1;
      i32 best = -1;
      while (head < tail) {
        const i32 px = queue[2 * head], py = queue[2 * head + 1];
        ++head;
        const i32 nx[4] = {px, px, px - 1, px + 1};
        const i32 ny[4] = {py + 1, py - 1, py, py};
        for (i32 k = 0; k < 4; ++k) {
          const i32 qx = nx[k], qy = ny[k];
          if (qx < 0 || qx >= cols || qy < rowBegin || qy >= rowEnd) continue;
          if (mark(qx, qy)) continue;
          const u8 v = at(qx, qy);
          if (v == 0) {
            mark(qx, qy) = 1;
            queue[2 * tail] = static_cast<u16>(qx);
            queue[2 * tail + 1] = static_cast<u16>(qy);
            ++tail;
          } else if (v > best) {
            best = v;
          }
        }
      }
      const u8 fill = best >= 0 ? static_cast<u8>(best) : highDefault;
      for (size_t k = 0; k < tail; ++k) at(queue[2 * k], queue[2 * k + 1]) = fill;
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
    BilateralGrid_ShapeMatrix(&solver->Dm, nv, nv);
    BilateralGrid_ShapeMatrix(&solver->Asmooth, nv, grid->B.nonZeros());
  } catch (const std::bad_alloc&) {
    return VL_NO_MEMORY;
  }
  solver->Dm.outerIndexPtr()[nv] = static_cast<i32>(nv);
  solver->Asmooth.outerIndexPtr()[nv] = grid->B.outerIndexPtr()[nv];
  // Each row's sums are made by one band in storage order, so the pool's
  // share of the rows leaves them as they are; the second pass reads n of
  // every vertex, which the first has finished.
  RunVertexPass(pool, pass, kStageNormaliser, static_cast<i32>(nv), kNormaliserBands);
  RunVertexPass(pool, pass, kStageSmoothness, static_cast<i32>(nv), kNormaliserBands);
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
