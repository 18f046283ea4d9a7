/*
 * Fits one 3x3 transform per cell of a coarse image grid from matched point pairs.
 * NightReg_EstimateCells fits a global affine, sorts the pairs into cells, then runs three rounds
 * on the worker pool: thin each cell's pairs, fit each cell, and fill in the final models. Between
 * the rounds it works on one thread, fitting joint models and rewriting the caller's pair lists.
 * Within a round each task touches only the list, flag and model entries of its own cell range
 * plus its own outputs, so the tasks need no locks.
 */
#include <cmath>
#include <cstring>

#include "night/registration/night_estimators.h"
#include "night/registration/night_fits.h"
#include "night/registration/night_mesh.h"

namespace {

// Cells are numbered row by row, and the reciprocal cell sizes turn a position into an index by
// multiplication. Cell does not clamp, so its callers check the range before using the index.
struct Grid {
  i32 nc, nr;
  f32 rcw, rch;
  i32 Cell(const NightPoint2f& p) const {
    return static_cast<i32>(p.x * rcw) + nc * static_cast<i32>(p.y * rch);
  }
  i32 Count() const { return nc * nr; }
};

// Dividing by 2.9 and rounding the count up gives three cells per direction at ordinary sizes. For
// W = 4000 the cell width is 1379 and nc = (4000 + 1378) / 1379 = 3.9, cut to 3; the last column
// is a little narrower than the others.
Grid MakeGrid(i32 W, i32 H) {
  const f64 cw = std::trunc(W / 2.9), ch = std::trunc(H / 2.9);
  Grid g;
  g.rcw = static_cast<f32>(1.0 / cw);
  g.rch = static_cast<f32>(1.0 / ch);
  g.nc = static_cast<i32>(static_cast<f32>(W + cw - 1) * static_cast<f32>(1.0 / cw));
  g.nr = static_cast<i32>(static_cast<f32>(H + ch - 1) * static_cast<f32>(1.0 / ch));
  return g;
}

// Keeps the two lists in step: entry i of one is the match of entry i of the other.
bool Push(NightPointList* s, NightPointList* d, const NightPoint2f& a, const NightPoint2f& b) {
  return NightArray_PushBack(s, a) && NightArray_PushBack(d, b);
}

// Inliers of mask appended to (s, d) in their order.
bool AppendInliers(NightPointList* s, NightPointList* d, const NightPointList* fs, const NightPointList* fd,
                   const u8* mask) {
  for (i32 i = 0; i < fs->size; ++i)
    if (mask[i] && !Push(s, d, fs->pData[i], fd->pData[i])) return false;
  return true;
}

// Copies the points instead of sharing the block, so the scratch list passed as src can be cleared
// and refilled for the next cell.
bool Replace(NightPointList* dst, const NightPointList* src) {
  NightArray_Clear(dst);
  return src->size == 0 || NightArray_InsertPoints(dst, 0, src->pData, src->pData + src->size) >= 0;
}

// Splits the cells into three runs, the last taking the remainder: 16 cells give 0..5, 5..10 and
// 10..16 (ends exclusive). With fewer than 3 cells the last task does all the work. Output headers
// are overwritten without a release, so outputs filled by an earlier round must be released first.
void RunRound(WorkerPool* pool, void (*task)(void*), NightCellTask* tasks, const NightCellTask& proto, i32 cells) {
  const i32 k = cells / 3;
  for (i32 t = 0; t < 3; ++t) {
    tasks[t] = proto;
    tasks[t].outSrc = NightArray_Empty<NightPoint2f>();
    tasks[t].outDst = NightArray_Empty<NightPoint2f>();
    tasks[t].first = t * k;
    tasks[t].last = t == 2 ? cells : (t + 1) * k;
    tasks[t].status = NIGHT_REG_OK;
  }
  WorkerPool_RunBands(pool, task, tasks, sizeof(NightCellTask), 3);
}

// The first failure in task order wins, so the answer does not depend on which thread finished
// first.
i32 RoundStatus(const NightCellTask* tasks) {
  for (i32 t = 0; t < 3; ++t)
    if (tasks[t].status != NIGHT_REG_OK) return tasks[t].status;
  return NIGHT_REG_OK;
}

void ReleaseOutputs(NightCellTask* tasks) {
  for (i32 t = 0; t < 3; ++t) {
    NightArray_Release(&tasks[t].outSrc);
    NightArray_Release(&tasks[t].outDst);
  }
}

}  // namespace

// Thins the cell lists in place. A cell labelled 1 is left untouched; any other keeps only the
// inliers of its own affine fit, and is emptied when it has 6 pairs or fewer or the fit fails.
void NightReg_CellAffineFilter(NightCellTask* t) {
  NightArrayHolder<u8> mask;
  NightArrayHolder<NightPoint2f> ks, kd;
  for (i32 c = t->first; c < t->last; ++c) {
    NightPointList* s = &t->cellSrc->pData[c];
    NightPointList* d = &t->cellDst->pData[c];
    if (t->labels[c] == 1) continue;
    if (s->size > 6) {
      f64 m[9];
      if (!NightArray_Resize(mask.get(), s->size)) {
        t->status = NIGHT_REG_NO_MEMORY;
        return;
      }
      if (NightReg_FitAffine(s, d, m, mask->pData, t->threshold) == NIGHT_FIT_OK) {
        NightArray_Clear(ks.get());
        NightArray_Clear(kd.get());
        if (!AppendInliers(ks.get(), kd.get(), s, d, mask->pData) || !Replace(s, ks.get()) || !Replace(d, kd.get())) {
          t->status = NIGHT_REG_NO_MEMORY;
          return;
        }
        continue;
      }
    }
    NightArray_Clear(s);
    NightArray_Clear(d);
  }
}

// Fits a homography to each cell not labelled 1, straight into models, and records in flags
// whether that worked. The task's outputs collect the pairs for the joint fit: the inliers of
// fitted cells, and every pair of cells labelled 1, which are passed on without a test.
void NightReg_CellHomographyFit(NightCellTask* t) {
  NightArrayHolder<u8> mask;
  for (i32 c = t->first; c < t->last; ++c) {
    const NightPointList* s = &t->cellSrc->pData[c];
    const NightPointList* d = &t->cellDst->pData[c];
    if (t->labels[c] == 1) {
      for (i32 i = 0; i < s->size; ++i)
        if (!Push(&t->outSrc, &t->outDst, s->pData[i], d->pData[i])) {
          t->status = NIGHT_REG_NO_MEMORY;
          return;
        }
      continue;
    }
    if (s->size <= 4) {
      t->flags[c] = 0;
      continue;
    }
    if (!NightArray_Resize(mask.get(), s->size)) {
      t->status = NIGHT_REG_NO_MEMORY;
      return;
    }
    if (NightReg_FitHomography(s, d, t->models[c], mask->pData, t->threshold) == NIGHT_FIT_OK) {
      t->flags[c] = 1;
      if (!AppendInliers(&t->outSrc, &t->outDst, s, d, mask->pData)) {
        t->status = NIGHT_REG_NO_MEMORY;
        return;
      }
    } else {
      t->flags[c] = 0;
    }
  }
}

// Writes the final model of every cell in the range. Labels 2 and 1 take their group's model;
// other cells take their own homography if it fits and NightReg_AcceptTransform agrees, else the
// fallback.
void NightReg_CellModelFill(NightCellTask* t) {
  for (i32 c = t->first; c < t->last; ++c) {
    const NightPointList* s = &t->cellSrc->pData[c];
    const NightPointList* d = &t->cellDst->pData[c];
    if (t->labels[c] == 2) {
      std::memcpy(t->models[c], t->label2Model, sizeof(f64) * 9);
    } else if (t->labels[c] == 1) {
      std::memcpy(t->models[c], t->label1Model, sizeof(f64) * 9);
    } else {
      bool own = false;
      if (s->size > 4) {
        f64 m[9];
        u8 mask[NIGHT_EST_MAX_PAIRS];
        // The size test must come first, as the mask on the stack holds NIGHT_EST_MAX_PAIRS bytes;
        // a cell with more pairs takes the fallback.
        own = s->size <= NIGHT_EST_MAX_PAIRS &&
              NightReg_FitHomography(s, d, m, mask, t->threshold) == NIGHT_FIT_OK && NightReg_AcceptTransform(0, m);
        if (own) std::memcpy(t->models[c], m, sizeof(m));
      }
      if (!own) std::memcpy(t->models[c], t->fallback, sizeof(f64) * 9);
    }
  }
}

void NightReg_CellAffineFilterTask(void* t) { NightReg_CellAffineFilter(static_cast<NightCellTask*>(t)); }
void NightReg_CellHomographyFitTask(void* t) { NightReg_CellHomographyFit(static_cast<NightCellTask*>(t)); }
void NightReg_CellModelFillTask(void* t) { NightReg_CellModelFill(static_cast<NightCellTask*>(t)); }

// labels and models need an entry for each grid cell. src and dst are both input and output: they
// end up holding only the surviving pairs. G is already filled when the result is
// NIGHT_REG_NO_MESH, and region is written only when a mask is given.
i32 NightReg_EstimateCells(i64, WorkerPool* pool, const ImageFrame* mask, const u8* labels, NightPointList* src,
                           NightPointList* dst, f64 (*models)[9], f64 G[9], f32 region[9], i32 W, i32 H) {
  if (src->size < 10 || src->size != dst->size) return NIGHT_REG_BAD_ARG;
  const Grid g = MakeGrid(W, H);
  const i32 cells = g.Count();
  // 64 is the size of the flags array below.
  if (cells < 1 || cells > 64) return NIGHT_REG_BAD_ARG;
  const i32 n = src->size;
  NightArrayHolder<u8> inl;
  if (!NightArray_Resize(inl.get(), n)) return NIGHT_REG_NO_MEMORY;
  if (NightReg_FitAffine(src, dst, G, inl->pData, 2.0) != NIGHT_FIT_OK) return NIGHT_REG_GLOBAL_FIT_FAILED;
  for (i32 i = 0; i < n; ++i)
    if (inl[i]) {
      const i32 c = g.Cell(src->pData[i]);
      if (c < 0 || c >= cells) return NIGHT_REG_BAD_ARG;
    }
  NightPointRows cs = NightArray_Empty<NightPointList>(), cd = NightArray_Empty<NightPointList>();
  // Releases both row arrays, with the lists inside them, on every return path.
  struct Rows {
    NightPointRows* a;
    NightPointRows* b;
    ~Rows() {
      NightArray_ReleasePointRows(a);
      NightArray_ReleasePointRows(b);
    }
  } rowsGuard{&cs, &cd};
  if (!NightArray_Resize(&cs, cells) || !NightArray_Resize(&cd, cells)) return NIGHT_REG_NO_MEMORY;
  // Pre-selection into the cells.
  i32 selected = 0;
  {
    bool take = true;
    // Without a mask, a loose affine fit (15.0) picks the pairs and overwrites the inliers of the
    // global fit; if it fails nothing is selected and the count test below ends the run. With a
    // mask every pair goes into its cell.
    if (!mask) {
      f64 m[9];
      take = NightReg_FitAffine(src, dst, m, inl->pData, 15.0) == NIGHT_FIT_OK;
    }
    for (i32 i = 0; i < n && take; ++i) {
      if (!mask && !inl[i]) continue;
      const i32 c = g.Cell(src->pData[i]);
      if (c < 0 || c >= cells) return NIGHT_REG_BAD_ARG;
      if (!Push(&cs.pData[c], &cd.pData[c], src->pData[i], dst->pData[i])) return NIGHT_REG_NO_MEMORY;
      ++selected;
    }
  }
  if (selected < 50) return NIGHT_REG_NO_MESH;
  // Starts at zero because the homography round leaves the flags of cells labelled 1 alone.
  i32 flags[64] = {};
  NightCellTask proto{};
  proto.cellSrc = &cs;
  proto.cellDst = &cd;
  proto.labels = labels;
  proto.models = models;
  proto.flags = flags;
  NightCellTask tasks[3];
  proto.threshold = 5.0;
  RunRound(pool, NightReg_CellAffineFilterTask, tasks, proto, cells);
  i32 status = RoundStatus(tasks);
  if (status != NIGHT_REG_OK) return status;
  proto.threshold = 3.0;
  RunRound(pool, NightReg_CellHomographyFitTask, tasks, proto, cells);
  status = RoundStatus(tasks);
  NightArrayHolder<NightPoint2f> js, jd;
  // Joining in task order keeps the pairs in cell order, whatever the thread timing.
  for (i32 t = 0; t < 3 && status == NIGHT_REG_OK; ++t)
    if (tasks[t].outSrc.size &&
        (NightArray_InsertPoints(js.get(), js.size(), tasks[t].outSrc.pData,
                                 tasks[t].outSrc.pData + tasks[t].outSrc.size) < 0 ||
         NightArray_InsertPoints(jd.get(), jd.size(), tasks[t].outDst.pData,
                                 tasks[t].outDst.pData + tasks[t].outDst.size) < 0))
      status = NIGHT_REG_NO_MEMORY;
  // Runs before the status test so that a failed round frees its outputs too.
  ReleaseOutputs(tasks);
  if (status != NIGHT_REG_OK) return status;
  f64 Hm[9];
  if (!NightArray_Resize(inl.get(), js.size() > n ? js.size() : n)) return NIGHT_REG_NO_MEMORY;
  if (NightReg_FitHomography(js.get(), jd.get(), Hm, inl->pData, 3.0) != NIGHT_FIT_OK) return NIGHT_REG_NO_MESH;
  // Cells labelled 0 that have no fit of their own borrow the joint model, so the filter below can
  // test against it.
  for (i32 c = 0; c < cells; ++c)
    if (flags[c] == 0 && labels[c] == 0) std::memcpy(models[c], Hm, sizeof(Hm));
  // Consistency filter: a pair stays when its cell is a mask cell or some
  // cell model (in cell order) explains it within 1 px.
  NightArrayHolder<NightPoint2f> ks, kd;
  // Goes over all input pairs again, so a pair dropped by an earlier step can return if a model
  // explains it.
  for (i32 i = 0; i < n; ++i) {
    const NightPoint2f& p = src->pData[i];
    const NightPoint2f& q = dst->pData[i];
    const i32 c = g.Cell(p);
    bool keep = c >= 0 && c < cells && labels[c] == 1;
    for (i32 k = 0; k < cells && !keep; ++k) {
      const f64* m = models[k];
      const f64 x = p.x, y = p.y;
      // The model's last element is taken as 1. With a pure shift of (2, 0), the point (10, 10)
      // maps to (12, 10); a match at (12.6, 10.5) has squared distance 0.61 and stays, one at (13,
      // 10) has exactly 1 and goes.
      const f32 w = static_cast<f32>(1.0 / (m[6] * x + m[7] * y + 1.0));
      const f32 u = static_cast<f32>((m[0] * x + m[1] * y + m[2]) * w);
      const f32 v = static_cast<f32>((m[3] * x + m[4] * y + m[5]) * w);
      const f32 dx = u - q.x, dy = v - q.y;
      keep = dx * dx + dy * dy < 1.0f;
    }
    if (keep && !Push(ks.get(), kd.get(), p, q)) return NIGHT_REG_NO_MEMORY;
  }
  if (!Replace(src, ks.get()) || !Replace(dst, kd.get())) return NIGHT_REG_NO_MEMORY;
  f64 label1[9], label2[9], fallback[9];
  // Rebuilds the cell lists from the current src and dst, since the first round thinned them. Here
  // a point outside the grid is skipped, not reported as an error.
  auto refill = [&]() -> bool {
    for (i32 c = 0; c < cells; ++c) {
      NightArray_Clear(&cs.pData[c]);
      NightArray_Clear(&cd.pData[c]);
    }
    for (i32 i = 0; i < src->size; ++i) {
      const i32 c = g.Cell(src->pData[i]);
      if (c < 0 || c >= cells) continue;
      if (!Push(&cs.pData[c], &cd.pData[c], src->pData[i], dst->pData[i])) return false;
    }
    return true;
  };
  // With no mask there are no groups, so one homography over all survivors serves as both label
  // models and the fallback.
  if (!mask) {
    if (!refill()) return NIGHT_REG_NO_MEMORY;
    if (!NightArray_Resize(inl.get(), src->size > 1 ? src->size : 1)) return NIGHT_REG_NO_MEMORY;
    if (NightReg_FitHomography(src, dst, fallback, inl->pData, 3.0) != NIGHT_FIT_OK) return NIGHT_REG_NO_MESH;
    std::memcpy(label1, fallback, sizeof(fallback));
    std::memcpy(label2, fallback, sizeof(fallback));
  } else {
    // Groups by the mask sample under the source point: rows by the height
    // ratio and columns by the width ratio, clamped to the mask.
    const f32 sy = static_cast<f32>(mask->iHeight) / static_cast<f32>(H);
    const f32 sx = static_cast<f32>(mask->iWidth) / static_cast<f32>(W);
    NightArrayHolder<NightPoint2f> s255, d255, s128, d128, sRest, dRest;
    for (i32 i = 0; i < src->size; ++i) {
      const NightPoint2f& p = src->pData[i];
      // With a mask 375 rows high and H = 3000, sy is 0.125 and y = 1000 reads row 125.
      i32 my = static_cast<i32>(sy * p.y), mx = static_cast<i32>(sx * p.x);
      my = my < 0 ? 0 : (my >= mask->iHeight ? mask->iHeight - 1 : my);
      mx = mx < 0 ? 0 : (mx >= mask->iWidth ? mask->iWidth - 1 : mx);
      const u8 v = mask->pu8Plane[0][static_cast<i64>(my) * mask->iPitch[0] + mx];
      const bool ok = v == 255   ? Push(s255.get(), d255.get(), p, dst->pData[i])
                      : v == 128 ? Push(s128.get(), d128.get(), p, dst->pData[i])
                                 : Push(sRest.get(), dRest.get(), p, dst->pData[i]);
      if (!ok) return NIGHT_REG_NO_MEMORY;
    }
    // The groups now hold copies of all pairs, so the lists can be rebuilt from the inliers, in
    // the order rest, 255, 128.
    NightArray_Clear(src);
    NightArray_Clear(dst);
    // One buffer sized for the largest group serves all three fits. Each fit overwrites it, so a
    // group's inliers must be appended before the next fit.
    const i32 most = sRest.size() > s255.size() ? (sRest.size() > s128.size() ? sRest.size() : s128.size())
                                                : (s255.size() > s128.size() ? s255.size() : s128.size());
    if (!NightArray_Resize(inl.get(), most > 1 ? most : 1)) return NIGHT_REG_NO_MEMORY;
    // This fit is required because it backs up the other two: a 255 or 128 group that fails takes
    // this model, and its pairs are left out of src and dst.
    if (NightReg_FitHomography(sRest.get(), dRest.get(), fallback, inl->pData, 3.0) != NIGHT_FIT_OK)
      return NIGHT_REG_NO_MESH;
    if (!AppendInliers(src, dst, sRest.get(), dRest.get(), inl->pData)) return NIGHT_REG_NO_MEMORY;
    if (NightReg_FitHomography(s255.get(), d255.get(), label1, inl->pData, 3.0) == NIGHT_FIT_OK) {
      if (!AppendInliers(src, dst, s255.get(), d255.get(), inl->pData)) return NIGHT_REG_NO_MEMORY;
    } else {
      std::memcpy(label1, fallback, sizeof(fallback));
    }
    for (i32 k = 0; k < 9; ++k) region[k] = static_cast<f32>(label1[k]);
    if (NightReg_FitHomography(s128.get(), d128.get(), label2, inl->pData, 3.0) == NIGHT_FIT_OK) {
      if (!AppendInliers(src, dst, s128.get(), d128.get(), inl->pData)) return NIGHT_REG_NO_MEMORY;
    } else {
      std::memcpy(label2, fallback, sizeof(fallback));
    }
    // Must follow the appends, so that the cells see only pairs that passed their group's fit.
    if (!refill()) return NIGHT_REG_NO_MEMORY;
  }
  proto.label1Model = label1;
  proto.label2Model = label2;
  proto.fallback = fallback;
  // The threshold is still 3.0 from the homography round. This round replaces every model written
  // before it; the earlier ones served only the consistency filter.
  RunRound(pool, NightReg_CellModelFillTask, tasks, proto, cells);
  return RoundStatus(tasks);
}
