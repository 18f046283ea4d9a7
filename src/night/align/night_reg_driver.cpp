/*
 * Estimates how each frame of a burst maps onto the reference. NightReg_Run sets up one registrar,
 * derives cell classes from the optional mask, prepares the reference and then the pyramids, and
 * starts tasks that claim frames one at a time from a shared counter. This order matters, since
 * the tasks all use the same prepared registrar and write into pyramids allocated beforehand.
 * Tracking fills a frame's pyramid and turns successfully tracked points into matches. Pools,
 * pyramids and registrar live only for one run.
 */
#include "night/align/night_reg_driver.h"

#include <new>

#include "night/registration/night_global.h"
#include "night/registration/night_lk.h"
#include "night/registration/night_reduce.h"
#include "platform/mmem.h"

namespace {

// Padding in pixels around each pyramid level; level 0 gets it by starting this far inside its
// image.
constexpr i32 kBorder = 21;

bool IsEmpty(const DenseMat* m) { return m->bEmpty || !DenseMat_Data(m); }

}  // namespace

// Merges each 2 x 2 block of a fine grid into one cell of a grid half as wide. The cell's coverage
// is the mean of the four; above 0.3 it gets class 2 if any of them is 2, otherwise 1. Coverages
// 0.5, 0.4, 0.2 and 0.2 average 0.325, so that cell is classed.
void NightReg_MaskCoarser(const u8* fineClass, const f32* fineCover, i32 fine, u8* cls, f32* cover) {
  const i32 coarse = fine / 2;
  for (i32 r = 0; r < coarse; ++r)
    for (i32 c = 0; c < coarse; ++c) {
      f32 sum = 0;
      bool two = false;
      for (i32 k = 0; k < 4; ++k) {
        const i32 i = (2 * r + k / 2) * fine + 2 * c + k % 2;
        sum += fineCover[i];
        two = two || fineClass[i] == 2;
      }
      const f32 mean = sum / 4;
      cover[r * coarse + c] = mean;
      cls[r * coarse + c] = !(mean > 0.3f) ? 0 : (two ? 2 : 1);
    }
}

namespace {

// Accepts null entries, so it also cleans up after a partly failed creation. A failed destroy
// yields 5 only if no earlier error is recorded.
void DestroyPools(WorkerPool** pools, i32 count, i32* status) {
  for (i32 i = 0; i < count; ++i) {
    if (pools[i] && WorkerPool_Destroy(pools[i]) < 0 && *status == VL_OK) *status = 5;
    pools[i] = nullptr;
  }
}

}  // namespace

void NightReg_MaskCellTask(void* arg) {
  NightMaskCellTask* t = static_cast<NightMaskCellTask*>(arg);
  const i32 G = t->grid, H = t->height, W = t->width;
  // Cell sizes are rounded up so that G cells cover the whole mask, which leaves the last row and
  // column possibly smaller: H = 1000 with G = 12 gives 84 rows per cell but 76 in the last.
  const i32 ch = (H + G - 1) / G, cw = (W + G - 1) / G;
  // Coverage is relative to a full-size cell, so a clipped one cannot reach 1: 76 of 84 rows give
  // at most about 0.90.
  const f32 A = 1.0f / static_cast<f32>(ch * cw);
  for (i32 c = t->first; c < t->end; ++c) {
    const i32 r = c / G, k = c % G;
    const i32 y1 = (r + 1) * ch < H ? (r + 1) * ch : H, x1 = (k + 1) * cw < W ? (k + 1) * cw : W;
    i32 c255 = 0, c128 = 0;
    for (i32 y = r * ch; y < y1; ++y) {
      const u8* row = t->plane + static_cast<i64>(y) * t->pitch;
      for (i32 x = k * cw; x < x1; ++x) c255 += row[x] == 255, c128 += row[x] == 128;
    }
    // The more frequent of the values 255 and 128 decides the class, 1 or 2; a tie goes to 128.
    // Other mask values only lower the coverage.
    if (c255 > c128) {
      t->coverage[c] = c255 * A;
      t->classes[c] = t->coverage[c] > t->threshold ? 1 : 0;
    } else {
      t->coverage[c] = c128 * A;
      t->classes[c] = t->coverage[c] > t->threshold ? 2 : 0;
    }
  }
}

// Tracks the reference's points into one frame, appending a match for each point found. A
// registrar that is not ready gives NIGHT_REG_OK and no matches; any failing step is reported as
// NIGHT_REG_NO_MEMORY.
i32 NightReg_TrackFrame(NightKltBase* self, WorkerPool* pool, const DenseMat* frame, NightArray<DenseMat>* pyramid,
                        NightArray<NightPoint2f>* points, NightArray<MatchRec>* matches) {
  if (!self->ready) return NIGHT_REG_OK;
  const i32 b = self->border, L = self->levels, scale = self->scale[1];
  const i32 rows = DenseMat_Rows(frame), cols = DenseMat_Cols(frame);
  DenseMat quarter, level0, full;
  DenseMat_Init(&quarter);
  DenseMat_Init(&level0);
  DenseMat_Init(&full);
  DenseMat_SubView(&full, frame, DensePoint{b, b}, DenseSize{cols - 2 * b, rows - 2 * b});
  // Slot L + 1 holds the quarter-size image when PreparePyramids ran in mode 4. Filling it also
  // fills level 0, which is a view into it.
  const bool prepared = pyramid && pyramid->size >= L + 2 && !IsEmpty(&pyramid->pData[L + 1]);
  if (scale == 4 && prepared) {
    if (NightImg_Quarter(pool, frame, &pyramid->pData[L + 1]) != VL_OK) return NIGHT_REG_NO_MEMORY;
    DenseMat_Assign(&level0, &pyramid->pData[0]);
  } else if (scale == 4) {
    DenseMat_Create(&quarter, 0, (rows + 3) >> 2, (cols + 3) >> 2, 1, 0);
    if (IsEmpty(&quarter)) return NIGHT_REG_NO_MEMORY;
    if (NightImg_Quarter(pool, frame, &quarter) != VL_OK) {
      DenseMat_Release(&quarter);
      return NIGHT_REG_NO_MEMORY;
    }
    DenseMat_SubView(&level0, &quarter, DensePoint{b, b},
                     DenseSize{DenseMat_Cols(&quarter) - 2 * b, DenseMat_Rows(&quarter) - 2 * b});
  } else {
    DenseMat_Assign(&level0, &full);
  }
  NightArrayHolder<u8> status;
  NightArrayHolder<f32> errors;
  NightLkRefData ref{&self->refT, &self->refD, &self->refA, static_cast<const f32*>(self->buffers[3]),
                     static_cast<const f32*>(self->buffers[4])};
  NightArray<DenseMat> local = NightArray_Empty<DenseMat>();
  NightArray<DenseMat>* pyr = pyramid ? pyramid : &local;
  const i32 st = NightLk_Track(pool, &self->refImage, &level0, &full, pyr, &self->trackPoints, points, &ref, scale,
                               status.get(), errors.get(), b, b, L, 1, 3, 30, 0.01, 0, 1e-4f);
  NightArray_Release(&local);
  i32 result = st == NIGHT_REG_OK ? NIGHT_REG_OK : NIGHT_REG_NO_MEMORY;
  if (result == NIGHT_REG_OK) {
    // Tracking ran on views that start b pixels inside the image, so the border is added back to
    // get frame coordinates.
    for (i32 i = 0; i < points->size; ++i) points->pData[i].x += b, points->pData[i].y += b;
    for (i32 i = 0; i < status.size() && result == NIGHT_REG_OK; ++i)
      if (status[i] && !NightArray_PushBack(matches, MatchRec{i, i, -1, errors[i]})) result = NIGHT_REG_NO_MEMORY;
  }
  DenseMat_Release(&quarter);
  return result;
}

i32 NightReg_TrackFrameEx(NightKltBase* self, WorkerPool* pool, const DenseMat* frame, NightArray<DenseMat>* pyramid,
                          NightArray<NightPoint2f>* points, i64, NightArray<MatchRec>* matches) {
  return NightReg_TrackFrame(self, pool, frame, pyramid, points, matches);
}

// Each task takes the next frame until none is left, so a slow frame does not hold up the others.
// The event serves as a mutex around the counter and is released before the long estimation
// starts.
void NightReg_FrameTask(void* arg) {
  NightRegTask* t = static_cast<NightRegTask*>(arg);
  NightArrayHolder<NightPoint2f> tracked;
  for (;;) {
    PoolEvent_Wait(*t->lock, -1);
    const i32 c = *t->next;
    if (c >= t->n) {
      PoolEvent_Signal(*t->lock);
      return;
    }
    // The counter can point at the reference only at the start, when ref is 0; later the line
    // below steps over it. With n = 4 and ref = 2 the frames handed out are 0, 1 and 3.
    const i32 i = c == t->ref ? c + 1 : c;
    i32 next = i + 1 == t->ref ? i + 2 : i + 1;
    *t->next = next > t->n ? t->n : next;
    PoolEvent_Signal(*t->lock);
    if (i >= t->n) return;
    DenseMat view, frame;
    DenseMat_Init(&view);
    DenseMat_Init(&frame);
    DenseMat_FromImage(&view, t->frames[i]);
    DenseMat_Assign(&frame, &view);
    NightArray_Clear(tracked.get());
    // The task's own pool does the inner work, as the outer pool is busy running these tasks.
    t->status = NightReg_EstimateFrame(t->registrar, t->pool, &frame, &t->params->avPyramid[i], t->transforms[i],
                                       t->grids[i], t->spare[i], tracked.get(), 0, i);
    if (t->status != NIGHT_REG_OK) return;
  }
}

// Creates the pools first, then allocates the levels for each frame except the reference. On
// failure the pools stay in the array for the caller to destroy.
i32 NightReg_PreparePyramids(MemHandle mem, WorkerPool** pools, const ImageFrame* const* frames, NightAlignParams* p,
                             i32 levels, i32 mode, i32 n, i32 ref, i32 W, i32 H, i32 b) {
  for (i32 i = 0; i < n - 1; ++i) {
    pools[i] = WorkerPool_Create(mem, 4);
    if (!pools[i]) return 5;
  }
  if (mode != 4 && mode != 1) return VL_OK;
  // Mode 4 needs one slot beyond levels 0..L for the quarter-size image.
  const i32 L = levels, size = mode == 4 ? L + 2 : L + 1;
  i32 status = VL_OK;
  i32 k = 0;
  for (; k < n && status == VL_OK; ++k) {
    if (k == ref) continue;
    NightArray<DenseMat>* v = &p->avPyramid[k];
    const bool shared = v->pRefCount && *v->pRefCount != 1;
    if (shared || v->size != size) {
      if (v->capacity < size) {
        const i32 grown = v->capacity < 2 ? 4 : 2 * v->capacity;
        if (!ShareVec_ReserveMat(v, grown > size ? grown : size)) {
          status = VL_NO_MEMORY;
          break;
        }
      }
      for (i32 e = v->size; e < size; ++e) DenseMat_Init(&v->pData[e]);
      v->size = size;
    }
    DenseMat* lv = v->pData;
    i32 r0, c0;
    if (mode == 4) {
      const i32 qh = (H + 3) >> 2, qw = (W + 3) >> 2;
      // The quarter image must exist before level 0 can be made a view of its inside.
      DenseMat_Create(&lv[L + 1], 0, qh, qw, 1, 0);
      if (IsEmpty(&lv[L + 1])) {
        status = VL_NO_MEMORY;
        break;
      }
      DenseMat_Release(&lv[0]);
      DenseMat_SubView(&lv[0], &lv[L + 1], DensePoint{b, b}, DenseSize{qw - 2 * b, qh - 2 * b});
      r0 = qh - 2 * b, c0 = qw - 2 * b;
    } else {
      DenseMat whole;
      DenseMat_Init(&whole);
      DenseMat_FromImage(&whole, frames[k]);
      DenseMat_Release(&lv[0]);
      DenseMat_SubView(&lv[0], &whole, DensePoint{b, b}, DenseSize{W - 2 * b, H - 2 * b});
      r0 = H - 2 * b, c0 = W - 2 * b;
    }
    for (i32 l = 1; l <= L; ++l) {
      // Each level is half the previous one, rounded up, and is allocated with b extra pixels on
      // every side; the view is then shrunk to hide them. A quarter width of 1000 gives 958 at
      // level 0 and 479 at level 1, stored 521 wide.
      r0 = (r0 + 1) >> 1, c0 = (c0 + 1) >> 1;
      DenseMat_Create(&lv[l], 0, r0 + 2 * b, c0 + 2 * b, 1, 0);
      if (IsEmpty(&lv[l])) {
        status = VL_NO_MEMORY;
        break;
      }
      DenseMat_AdjustROI(&lv[l], -b, -b, -b, -b);
    }
  }
  if (status != VL_OK) {
    for (i32 j = 0; j <= k && j < n; ++j)
      for (i32 l = 1; l <= L && l < p->avPyramid[j].size; ++l)
        if (!IsEmpty(&p->avPyramid[j].pData[l])) DenseMat_Clear(&p->avPyramid[j].pData[l]);
  }
  return status;
}

i32 NightReg_Run(MemHandle mem, WorkerPool* pool, const ImageFrame* const* frames, const ImageFrame* mask,
                 u8* cellClasses, f32** spare, NightAlignParams* p, f32** transforms, i32 G, f32** grids, i32 n,
                 i32 ref) {
  if (!frames || !p || !transforms || !grids || !spare || n < 1 || n > NIGHT_MAX_FRAMES || ref < 0 || ref >= n)
    return VL_BAD_ARG;
  // The mask classes are built for 12 x 12 cells, so no other grid size can be combined with a
  // mask.
  if (mask && G != 12) return VL_BAD_ARG;
  for (i32 i = 0; i < n; ++i)
    if (!frames[i] || !frames[i]->pu8Plane[0]) return VL_BAD_ARG;
  // A lone frame gives T = 0 and skips registration; beyond nine frames the eight tasks share the
  // rest through the counter.
  const i32 T = n - 1 < 8 ? n - 1 : 8;
  void* raw = MMemAlloc(mem, sizeof(NightRegistrar));
  if (!raw) return VL_NO_MEMORY;
  // The registrar is built in memory from MMemAlloc, so the end of the function must call its
  // destructor by hand before freeing the block.
  NightRegistrar* reg = new (raw) NightRegistrar();
  reg->NightKltBase::mem = mem;
  reg->NightMeshState::mem = mem;
  const i32 W = frames[ref]->iWidth, H = frames[ref]->iHeight;
  // Small frames are tracked at full size with a single global transform; from 1080 x 720 up,
  // tracking starts at quarter size and uses a G x G mesh.
  if (W < 1080 || H < 720) {
    reg->scale[0] = reg->scale[1] = 1;
    reg->levelMode = NIGHT_LEVELS_GLOBAL;
    reg->gridSize = 1;
  } else {
    reg->scale[0] = reg->scale[1] = 4;
    reg->levelMode = NIGHT_LEVELS_MESH;
    reg->gridSize = G;
    p->iPyrMode = 4;
  }
  reg->frameCount = n;
  reg->levels = 1;
  WorkerPool* pools[NIGHT_MAX_FRAMES] = {};
  i32 status = NightMesh_AllocFrames(reg);
  if (status == VL_OK) {
    reg->fitKind = NIGHT_FIT_HOMOGRAPHY;
    reg->guideMask = mask;
  }
  if (status == VL_OK && mask) {
    NightMaskCellTask tasks[4];
    for (i32 k = 0; k < 4; ++k)
      tasks[k] = NightMaskCellTask{mask->pu8Plane[0], mask->iHeight, mask->iWidth, mask->iPitch[0], reg->class12,
                                   reg->cover12, 0.3f, 12, 36 * k, 36 * (k + 1)};
    WorkerPool_RunBands(pool, NightReg_MaskCellTask, tasks, sizeof(NightMaskCellTask), 4);
    NightReg_MaskCoarser(reg->class12, reg->cover12, 12, reg->class6, reg->cover6);
    NightReg_MaskCoarser(reg->class6, reg->cover6, 6, reg->class3, reg->cover3);
    if (cellClasses) MMemCpy(cellClasses, reg->class12, 144);
    // The labels have to be complete before NightReg_PrepareReference, which receives them.
    MMemCpy(reg->labels + NIGHT_LABELS_3, reg->class3, 9);
    MMemCpy(reg->labels + NIGHT_LABELS_6, reg->class6, 36);
    MMemCpy(reg->labels + NIGHT_LABELS_12, reg->class12, 144);
  }
  if (status == VL_OK) {
    ImageFrame refCopy = *frames[ref];
    status = NightReg_PrepareReference(reg, pool, &refCopy, 0, mask, reg->labels);
    if (status == VL_OK) reg->fitThreshold = 0.5f;
  }
  if (status == VL_OK) status = NightReg_PreparePyramids(mem, pools, frames, p, 1, p->iPyrMode, n, ref, W, H, kBorder);
  if (status == VL_OK && T > 0) {
    PoolEvent* ev = PoolEvent_Create();
    if (!ev) {
      status = VL_NO_MEMORY;
    } else {
      // Supplies the single token the tasks pass on through Wait and Signal.
      PoolEvent_Signal(ev);
      i32 next = 0;
      NightRegTask tasks[8];
      for (i32 k = 0; k < T; ++k)
        tasks[k] = NightRegTask{k, 0, pools[k], n, ref, frames, reg, transforms, G, grids, spare, p, &ev, &next};
      WorkerPool_RunBands(pool, NightReg_FrameTask, tasks, sizeof(NightRegTask), T);
      PoolEvent_Destroy(ev);
    }
  }
  // Runs on success and failure alike from here on: everything the run created is released,
  // including the pyramids stored in p.
  DestroyPools(pools, n - 1, &status);
  for (NightArray<DenseMat>& v : p->avPyramid) NightArray_Release(&v);
  NightReg_FreeBuffers(reg);
  reg->~NightRegistrar();
  MMemFree(mem, raw);
  return status;
}
