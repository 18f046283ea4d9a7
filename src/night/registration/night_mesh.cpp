/*
 * Refines and smooths a grid of 3 x 3 transforms, one per cell, row by row. One step sorts point
 * pairs into cells and refits the well-filled ones, changing the f64 mesh only where a fit is
 * accepted. Another solves a prefactored linear system per parameter and writes f32 results. The
 * last two functions share a per-frame record: the coverage weights must be computed first, for
 * the same frame size, or the corner refit returns without touching the f32 transforms it would
 * change in place.
 */
#include "night/registration/night_mesh.h"

#include <cmath>
#include <cstring>

#include "night/registration/night_estimators.h"
#include "night/registration/night_fits.h"

namespace {

// Source and destination points of the pairs listed in idx.
bool Gather(const NightPointList* src, const NightPointList* dst, const NightArray<i32>* idx, NightPointList* a,
            NightPointList* b) {
  if (!NightArray_Resize(a, idx->size) || !NightArray_Resize(b, idx->size)) return false;
  for (i32 k = 0; k < idx->size; ++k) {
    a->pData[k] = src->pData[idx->pData[k]];
    b->pData[k] = dst->pData[idx->pData[k]];
  }
  return true;
}

// Forward substitution on the lower factor, then back substitution on the upper one, both in
// permuted order; the last loop restores cell order. Lower entries must be sorted by row with the
// diagonal last, since reaching column i is what ends the inner loop.
void Solve(const NightMeshFactors& f, const f64* b, f64* x) {
  f64 y[144], z[144];
  const i32 n = f.cells;
  for (i32 k = 0; k < n; ++k) y[k] = b[f.perm[k]];
  i32 e = 0;
  for (i32 i = 0; i < n; ++i) {
    f64 s = y[i];
    for (; f.lower[e].col < i; ++e) s -= f.lower[e].value * y[f.lower[e].col];
    y[i] = s / (f.lower[e].value + 1e-7);
    ++e;
  }
  // Upper rows run from the last; each row lists its diagonal first.
  i32 end = f.upperCount;
  for (i32 i = n - 1; i >= 0; --i) {
    i32 start = end - 1;
    while (f.upper[start].row != i || f.upper[start].col != i) --start;
    f64 s = y[i];
    for (i32 k = start + 1; k < end; ++k) s -= f.upper[k].value * z[f.upper[k].col];
    z[i] = s / (f.upper[start].value + 1e-7);
    end = start;
  }
  for (i32 k = 0; k < n; ++k) x[f.perm[k]] = z[k];
}

// Settings of the corner refit: mode 2 tries an affine fit when the
// homography fit is refused.
class NightMeshRefineParams {
 public:
  virtual ~NightMeshRefineParams() {}
  i32 fallbackMode = 2;
};

}  // namespace

i32 NightReg_RefineMeshLevel(const NightMeshState* state, f64 (*mesh)[9], const u8* labels, const NightPointList* src,
                             const NightPointList* dst, i32 W, i32 H, i32 cols, i32 rows) {
  if (!mesh || src->size != dst->size) return NIGHT_REG_BAD_ARG;
  // Dividing by a little less than the count widens the cells so that the last pixel normally
  // stays in the last one: for 4000 pixels and 12 columns, 4000 / 11.9 gives 336 and pixel 3999
  // lands in column 11, whereas 4000 / 12 gives 333 and would land it in 12.
  const f64 cw = std::trunc(W / (static_cast<f64>(static_cast<f32>(cols)) - 0.1));
  const f64 ch = std::trunc(H / (static_cast<f64>(static_cast<f32>(rows)) - 0.1));
  const f32 rcw = static_cast<f32>(1.0 / cw), rch = static_cast<f32>(1.0 / ch);
  const i32 cells = cols * rows;
  NightArray<NightArray<i32>> lists = NightArray_Empty<NightArray<i32>>();
  i32 status = NightArray_ReserveIndexRows(&lists, cells) && NightArray_Resize(&lists, cells) ? NIGHT_REG_OK
                                                                                               : NIGHT_REG_NO_MEMORY;
  for (i32 i = 0; i < src->size && status == NIGHT_REG_OK; ++i) {
    // Columns and rows are clamped to the grid: for some widths the cell
    // size puts the last pixel column one cell past the edge (1081 / 11.9
    // gives 90, and 1080 / 90 is 12).
    i32 cx = static_cast<i32>(src->pData[i].x * rcw), cy = static_cast<i32>(src->pData[i].y * rch);
    cx = cx < 0 ? 0 : (cx >= cols ? cols - 1 : cx);
    cy = cy < 0 ? 0 : (cy >= rows ? rows - 1 : cy);
    if (!NightArray_PushBack(&lists.pData[cx + cols * cy], i)) status = NIGHT_REG_NO_MEMORY;
  }
  NightArrayHolder<NightPoint2f> a, b;
  for (i32 c = 0; c < cells && status == NIGHT_REG_OK; ++c) {
    if (labels && labels[c] == 1) continue;
    // Cells with under 6 pairs, like those labelled 1, keep the model they came in with, so the
    // mesh must hold usable values on entry.
    if (lists.pData[c].size < 6) continue;
    if (!Gather(src, dst, &lists.pData[c], a.get(), b.get())) {
      status = NIGHT_REG_NO_MEMORY;
      break;
    }
    f64 M[9];
    i32 r = state->fitKind == NIGHT_FIT_AFFINE ? NightReg_LsqAffine(state, a.get(), b.get(), M)
                                                : NightReg_LsqHomography(state, a.get(), b.get(), M);
    // The affine fallback runs only when a homography was found and then refused, not when the fit
    // itself failed. The last row is set to 0, 0, 1 so that nothing of the refused homography
    // remains in it.
    if (r >= 1 && state->fitKind == NIGHT_FIT_HOMOGRAPHY && !NightReg_AcceptTransform(0, M)) {
      r = NightReg_LsqAffine(state, a.get(), b.get(), M);
      M[6] = 0, M[7] = 0, M[8] = 1;
    }
    if (r >= 1 && NightReg_AcceptTransform(0, M)) std::memcpy(mesh[c], M, sizeof(M));
  }
  NightArray_ReleaseIndexRows(&lists);
  return status;
}

i32 NightReg_SmoothMesh(i64, const f64 (*mesh)[9], f32 (*out)[9], i32 cols, i32 rows) {
  if (!mesh || cols != rows || (cols * rows != 36 && cols * rows != 144)) return NIGHT_REG_BAD_ARG;
  const NightMeshFactors& f = cols == 6 ? kNightMeshFactors6 : kNightMeshFactors12;
  const i32 n = cols * rows;
  f64 b[144], x[144];
  for (i32 k = 0; k < 8; ++k) {
    for (i32 i = 0; i < n; ++i) b[i] = mesh[i][k];
    Solve(f, b, x);
    for (i32 i = 0; i < n; ++i) out[i][k] = static_cast<f32>(x[i]);
  }
  for (i32 i = 0; i < n; ++i) out[i][8] = 1.0f;
  return NIGHT_REG_OK;
}

void NightMesh_CoverageWeights(NightMeshState* state, const NightPointList* points, i64 size, i32 frame) {
  const i32 L = state->levelMode;
  if (points->size < 30 || L < 1 || !state->records || frame < 0 || frame >= state->frameCount) return;
  NightCellWeights& rec = state->records[frame];
  const i32 width = static_cast<i32>(static_cast<u64>(size) & 0xffffffffu);
  const i32 height = static_cast<i32>(static_cast<u64>(size) >> 32);
  const i32 cols = rec.cols, rows = rec.rows;
  const i32 cw = (width + cols - 1) / cols, ch = (height + rows - 1) / rows;
  for (i32 i = 0; i < cols * rows; ++i) rec.weights[i] = 0;
  const f32 f = 1.0f / static_cast<f32>(cw), g = 1.0f / static_cast<f32>(ch);
  for (i32 k = 0; k <= L; ++k) {
    // With levelMode 2 the passes use grids of 3, 6 and 12 cells a side at scales 0.25, 0.5 and 1,
    // and their shares add up to 1. A cell whose enclosing areas hold 12, 7 and 3 points gets 0.2
    // x 1 + 0.3 x 0.6 + 0.5 x 0 = 0.38.
    const f32 a = k == 0 ? 0.2f : (k == 1 ? 0.3f : 0.5f);
    const f32 s = std::pow(0.5f, static_cast<f32>(L - k));
    const i32 n = 3 << k;
    i32 counts[144] = {};
    for (i32 i = 0; i < points->size; ++i) {
      const i32 cx = static_cast<i32>(f * points->pData[i].x * s), cy = static_cast<i32>(g * points->pData[i].y * s);
      if (cx < 0 || cy < 0 || cx >= n || cy >= n || n * n > 144) continue;
      ++counts[cy * n + cx];
    }
    for (i32 r = 0; r < rows; ++r)
      for (i32 c = 0; c < cols; ++c) {
        const i32 gy = static_cast<i32>(s * r), gx = static_cast<i32>(s * c);
        if (gx >= n || gy >= n) continue;
        const i32 cnt = counts[gy * n + gx];
        // The coarsest pass gives even an empty area 0.3, so at levelMode 2 on a 12 x 12 grid no
        // cell falls below 0.2 x 0.3 = 0.06 and every vertex has a positive weight sum.
        const f32 w = cnt >= 10 ? 1.0f : (cnt >= 6 ? 0.6f : (k == 0 ? 0.3f : 0.0f));
        rec.weights[r * cols + c] += a * w;
      }
  }
  rec.ready = 1;
}

void NightMesh_RefineCellTransforms(NightMeshState* state, f32* t, i64 size, i32 frame) {
  if (!t || state->levelMode < 1 || !state->records || frame < 0 || frame >= state->frameCount) return;
  const NightCellWeights& rec = state->records[frame];
  if (rec.ready != 1) return;
  const i32 width = static_cast<i32>(static_cast<u64>(size) & 0xffffffffu);
  const i32 height = static_cast<i32>(static_cast<u64>(size) >> 32);
  const i32 cols = rec.cols, rows = rec.rows;
  if (cols < 1 || rows < 1 || cols > 12 || rows > 12) return;
  const i32 cw = (width + cols - 1) / cols, ch = (height + rows - 1) / rows;
  // Cell sizes are rounded up, so the outer vertex can lie past the image and is pulled back to
  // the last pixel: 4000 pixels in 12 columns give 334-pixel cells, and vertex 12 moves from 4008
  // to 3999.
  auto vx = [&](i32 j) { return j * cw >= width ? static_cast<f32>(width - 1) : static_cast<f32>(j * cw); };
  auto vy = [&](i32 j) { return j * ch >= height ? static_cast<f32>(height - 1) : static_cast<f32>(j * ch); };
  f32 wsum[13 * 13] = {}, px[13 * 13] = {}, py[13 * 13] = {};
  const i32 vc = cols + 1;
  // Adjacent cells share vertices, so an inner vertex collects four predictions and an image
  // corner one. This pass must finish before any transform is overwritten, or later cells would
  // average refitted neighbours. Weights 1 and 0.38 sending x to 100 and 103 give 139.14 / 1.38,
  // about 100.8.
  for (i32 r = 0; r < rows; ++r)
    for (i32 c = 0; c < cols; ++c) {
      const f32* m = t + 9 * (r * cols + c);
      const f32 w = rec.weights[r * cols + c];
      const i32 corners[4][2] = {{c, r}, {c + 1, r}, {c, r + 1}, {c + 1, r + 1}};
      for (const auto& q : corners) {
        const f32 x = vx(q[0]), y = vy(q[1]);
        const f32 d = m[6] * x + m[7] * y + 1.0f;
        const f32 ux = (m[0] * x + m[1] * y + m[2]) / d, uy = (m[3] * x + m[4] * y + m[5]) / d;
        const i32 v = q[1] * vc + q[0];
        wsum[v] += w;
        px[v] += w * ux;
        py[v] += w * uy;
      }
    }
  NightHomographyEstimator hom;
  NightHomographyEstimator_Init(&hom, 4);
  NightAffineEstimator aff;
  NightAffineEstimator_Init(&aff, 4);
  const NightMeshRefineParams params;
  for (i32 r = 0; r < rows; ++r)
    for (i32 c = 0; c < cols; ++c) {
      NightPoint2f s[4], d[4];
      const i32 corners[4][2] = {{c, r}, {c + 1, r}, {c, r + 1}, {c + 1, r + 1}};
      bool ok = true;
      for (i32 k = 0; k < 4; ++k) {
        const i32 v = corners[k][1] * vc + corners[k][0];
        s[k] = NightPoint2f{vx(corners[k][0]), vy(corners[k][1])};
        if (!(wsum[v] > 0)) ok = false;
        d[k] = NightPoint2f{wsum[v] > 0 ? px[v] / wsum[v] : 0, wsum[v] > 0 ? py[v] / wsum[v] : 0};
      }
      if (!ok) continue;
      NightPointList ls = NightArray_Empty<NightPoint2f>(), ld = NightArray_Empty<NightPoint2f>();
      ls.pData = s, ld.pData = d;
      ls.size = ld.size = ls.capacity = ld.capacity = 4;
      f64 M[9];
      // Four corners give eight equations for the eight free parameters of a homography. If
      // neither it nor the affine fit is accepted, the cell keeps its transform.
      bool store = hom.FitModel(&ls, &ld, M) > 0 && NightReg_AcceptTransform(0, M);
      if (!store && params.fallbackMode == 2) store = aff.FitModel(&ls, &ld, M) > 0 && NightReg_AcceptTransform(0, M);
      if (!store) continue;
      f32* out = t + 9 * (r * cols + c);
      for (i32 k = 0; k < 9; ++k) out[k] = static_cast<f32>(M[k]);
    }
}
