/*
 * Finds corners in the reference image and thins them to roughly the feature limit.
 * NightOrb_DetectPoints sets the parameters, lets NightOrb_Detect do the work and keeps only the
 * positions. Detection runs on a copy of the image with a mirrored border; its corners pass a
 * border filter, a radius suppression and a grid selection, and a guide mask splits them into
 * groups that are thinned separately. List order matters between the steps: the radius suppression
 * needs row order, while strength cuts and the grid selection leave other orders behind.
 */
#include "night/registration/night_keypoints.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "night/registration/night_fast.h"
#include "platform/mmem.h"

namespace {

// Raster order (FAST's), restored before the radius suppression whenever a
// strongest-first cut has reordered a list.
void SortRaster(NightArray<NightKeyPoint>* kps) {
  // Rows are compared as truncated integers, the same key NightOrb_SuppressRadius uses for its
  // buckets: y 10.2 and y 10.9 share row 10 and are ordered by x.
  std::stable_sort(kps->pData, kps->pData + kps->size, [](const NightKeyPoint& a, const NightKeyPoint& b) {
    const i32 ay = static_cast<i32>(a.y), by = static_cast<i32>(b.y);
    return ay != by ? ay < by : a.x < b.x;
  });
}

// Returns false only when the insertion reports a negative result; an empty source succeeds
// without touching dst.
bool Append(NightArray<NightKeyPoint>* dst, const NightArray<NightKeyPoint>* src) {
  if (src->size == 0) return true;
  return NightArray_InsertKeyPoints(dst, dst->size, src->pData, src->pData + src->size) >= 0;
}

// KeepStrongest, then the radius suppression on the list back in row order.
i32 ThinClass(MemHandle mem, NightArray<NightKeyPoint>* list, const DenseMat* image, i32 cap, i32 radius) {
  if (list->size > cap) {
    NightOrb_KeepStrongest(list, cap, false);
    SortRaster(list);
  }
  return NightOrb_SuppressRadius(mem, list, image, radius);
}

}  // namespace

void NightOrb_InitParams(NightOrbParams* out, MemHandle mem, WorkerPool* pool, i32 featureLimit, i32 levelCount,
                         i32 edgeMargin, i32 firstLevel, i32 unused1, i32 unused2, i32 patchSize, f32 scaleFactor) {
  out->mem = mem;
  out->pool = pool;
  out->featureLimit = featureLimit;
  out->levelCount = levelCount;
  out->edgeMargin = edgeMargin;
  out->firstLevel = firstLevel;
  out->unused1 = unused1;
  // The corner threshold is fixed here and is not a parameter; NightOrb_Detect passes it to the
  // FAST detector.
  out->cornerThreshold = 10;
  out->scaleFactor = scaleFactor;
  out->unused2 = unused2;
  out->patchSize = patchSize;
}

void NightOrb_SortByResponse(NightKeyPoint* kps, i32 count) {
  std::stable_sort(kps, kps + count, [](const NightKeyPoint& a, const NightKeyPoint& b) { return a.response > b.response; });
}

// A list that already fits keeps its order unless sortAlways is set, so callers cannot assume a
// sorted result. When a cut falls among equal responses, the earlier points survive. A negative n
// empties the list, as 0 does.
void NightOrb_KeepStrongest(NightArray<NightKeyPoint>* kps, i32 n, bool sortAlways) {
  if (n == 0) {
    NightArray_Clear(kps);
    return;
  }
  if (kps->size > n) {
    NightOrb_SortByResponse(kps->pData, kps->size);
    kps->size = n > 0 ? n : 0;
  } else if (sortAlways) {
    NightOrb_SortByResponse(kps->pData, kps->size);
  }
}

void NightOrb_FilterBorder(NightArray<NightKeyPoint>* kps, i32 rows, i32 cols, i32 border) {
  if (border < 1 || kps->size == 0) return;
  // The two margins would meet or overlap, leaving no interior.
  if (2 * border >= rows || 2 * border >= cols) {
    NightArray_Clear(kps);
    return;
  }
  i32 k = 0;
  for (i32 i = 0; i < kps->size; ++i) {
    const i32 x = static_cast<i32>(kps->pData[i].x), y = static_cast<i32>(kps->pData[i].y);
    // Both ends are inclusive: 100 columns with a border of 31 keep x from 31 to 69. Survivors are
    // moved down in place and keep their relative order, on which the radius suppression relies.
    if (x >= border && x <= cols - border && y >= border && y <= rows - border) kps->pData[k++] = kps->pData[i];
  }
  kps->size = k;
}

// Each unmarked point is compared with its neighbours in a square window of half the radius to
// each side, so radius 31 gives 31 x 31 pixels. A stronger neighbour removes the point; otherwise
// the point removes all its neighbours. On equal responses the point reached first wins.
i32 NightOrb_SuppressRadius(MemHandle mem, NightArray<NightKeyPoint>* kps, const DenseMat* image, i32 radius) {
  const i32 n = kps->size;
  if (n <= 0) return VL_OK;
  const i32 rows = DenseMat_Rows(image), half = radius / 2;
  // One block holds both row tables, start in the first half and end in the second, so a single
  // free releases them.
  i32* start = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * 2 * static_cast<size_t>(rows)));
  u8* marked = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
  NightArrayHolder<NightKeyPoint> out;
  if (!start || !marked || !NightArray_Reserve(out.get(), n)) {
    MMemFree(mem, start);
    MMemFree(mem, marked);
    return VL_NO_MEMORY;
  }
  i32* end = start + rows;
  // Row buckets: [start[y], end[y]) of the keypoints on row y; rows without
  // keypoints get an empty range where the walk stands.
  i32 pos = 0;
  // The walk depends on row order: a point whose row has already gone by would stop pos for good
  // and leave all later rows empty.
  for (i32 y = 0; y < rows; ++y) {
    start[y] = pos;
    while (pos < n && static_cast<i32>(kps->pData[pos].y) == y) ++pos;
    end[y] = pos;
  }
  std::memset(marked, 0, static_cast<size_t>(n));
  const NightKeyPoint* kp = kps->pData;
  for (i32 i = 0; i < n; ++i) {
    if (marked[i]) continue;
    const i32 xi = static_cast<i32>(kp[i].x), yi = static_cast<i32>(kp[i].y);
    // Responses are compared without their fraction, so 12.7 and 12.2 count as equal.
    const i32 ri = static_cast<i32>(kp[i].response);
    const i32 y0 = std::max(yi - half, 0), y1 = std::min(yi + half, rows - 1);
    bool lost = false;
    for (i32 y = y0; y <= y1 && !lost; ++y) {
      for (i32 k = start[y]; k < end[y]; ++k) {
        if (k == i) continue;
        const i32 xk = static_cast<i32>(kp[k].x);
        // Points within a row are ordered by x, so those left of the window are skipped and the
        // first one right of it ends the row.
        if (xk < xi - half) continue;
        if (xk > xi + half) break;
        // Neighbours that are already marked still count here, so a point can lose to one that is
        // itself removed.
        if (ri < static_cast<i32>(kp[k].response)) {
          marked[i] = 1;
          lost = true;
          break;
        }
        // This cannot hit a point already written to out: a kept point has marked everything in
        // its window, and the windows are symmetric, so point i would have been skipped.
        marked[k] = 1;
      }
    }
    if (!marked[i]) NightArray_PushBack(out.get(), kp[i]);
  }
  MMemFree(mem, start);
  MMemFree(mem, marked);
  // The output never outgrows the reserve, so the pushes above cannot fail,
  // and it fits back into the list's own storage.
  std::copy(out->pData, out->pData + out.size(), kps->pData);
  kps->size = out.size();
  return VL_OK;
}

void NightOrb_HarrisScores(const DenseMat* image, NightArray<NightKeyPoint>* kps, i32 b, f32 k) {
  const i32 s = DenseMat_Step(image);
  // The response is of fourth order in the gradients, hence q to the fourth power, which evens out
  // block size and the 8-bit pixel range.
  const f32 q = 1.0f / (4.0f * static_cast<f32>(b) * 255.0f);
  const f32 q4 = q * q * q * q;
  for (i32 i = 0; i < kps->size; ++i) {
    NightKeyPoint& p = kps->pData[i];
    // The block is centred on the point and the 3 x 3 gradients reach one pixel further. For b = 7
    // that is 4 pixels to each side, which must be readable around every point.
    const i32 x0 = static_cast<i32>(std::round(p.x - static_cast<f32>(b / 2)));
    const i32 y0 = static_cast<i32>(std::round(p.y - static_cast<f32>(b / 2)));
    i64 a = 0, bb = 0, c = 0;
    for (i32 r = 0; r < b; ++r) {
      const u8* row = DenseMat_Row(image, y0 + r) + x0;
      for (i32 cc = 0; cc < b; ++cc) {
        const u8* q0 = row + cc;
        const i32 ix = (q0[-s + 1] - q0[-s - 1]) + 2 * (q0[1] - q0[-1]) + (q0[s + 1] - q0[s - 1]);
        const i32 iy = (q0[s - 1] - q0[-s - 1]) + 2 * (q0[s] - q0[-s]) + (q0[s + 1] - q0[-s + 1]);
        a += ix * ix;
        bb += iy * iy;
        c += ix * iy;
      }
    }
    const f32 fa = static_cast<f32>(a), fb = static_cast<f32>(bb), fc = static_cast<f32>(c);
    // Determinant minus k times the squared trace. A straight vertical edge has fb = fc = 0 and
    // scores below zero; equal gradients both ways with fc = 0 give 0.84 fa * fa for k = 0.04,
    // before the scaling.
    p.response = (fa * fb - fc * fc - k * (fa + fb) * (fa + fb)) * q4;
  }
}

i32 NightOrb_GridDistribute(NightArray<NightKeyPoint>* kps, const DenseMat* image, i32 cells, i32 n) {
  // Two thirds of n are shared among the cells, with at least 3 each: n = 1000 on 6 x 6 cells
  // gives 19, while n = 100 would give 2 and is raised to 3.
  const i32 quota = std::max(static_cast<i32>(2.0f * n / (3.0f * cells * cells) + 0.5f), 3);
  NightOrb_SortByResponse(kps->pData, kps->size);
  const i32 cols = DenseMat_Cols(image), rows = DenseMat_Rows(image);
  // Cell sizes are rounded down to multiples of 4, and the last column and row absorb the rest:
  // 1001 columns give cells of 164, the last one running from 820 to 1001.
  const i32 cw = (cols / cells) & ~3, ch = (rows / cells) & ~3;
  NightArrayHolder<NightKeyPoint> selected, o1, o2, cell;
  i32 status = VL_OK;
  for (i32 gy = 0; gy < cells && status == VL_OK; ++gy)
    for (i32 gx = 0; gx < cells && status == VL_OK; ++gx) {
      const f32 xlo = static_cast<f32>(gx * cw), ylo = static_cast<f32>(gy * ch);
      const f32 xhi = static_cast<f32>(gx == cells - 1 ? cols : (gx + 1) * cw);
      const f32 yhi = static_cast<f32>(gy == cells - 1 ? rows : (gy + 1) * ch);
      NightArray_Clear(cell.get());
      for (i32 i = 0; i < kps->size; ++i) {
        const NightKeyPoint& p = kps->pData[i];
        // The half-open bounds place a point on a shared edge in one cell only.
        if (p.x >= xlo && p.x < xhi && p.y >= ylo && p.y < yhi && !NightArray_PushBack(cell.get(), p))
          status = VL_NO_MEMORY;
      }
      // A cell is split by rank into three tiers. With a quota of 19 and 50 points of non-negative
      // response, 19 are selected, the next 19 go to o1 and the last 12 to o2.
      if (cell.size() > 2 * quota) {
        NightOrb_SortByResponse(cell->pData, cell.size());
        if (NightArray_InsertKeyPoints(o2.get(), o2.size(), cell->pData + 2 * quota, cell->pData + cell.size()) < 0)
          status = VL_NO_MEMORY;
        cell->size = 2 * quota;
      }
      NightOrb_SortByResponse(cell->pData, cell.size());
      i32 taken = 0;
      while (taken < quota && taken < cell.size() && cell[taken].response >= 0) {
        if (!NightArray_PushBack(selected.get(), cell[taken])) status = VL_NO_MEMORY;
        ++taken;
      }
      if (NightArray_InsertKeyPoints(o1.get(), o1.size(), cell->pData + taken, cell->pData + cell.size()) < 0)
        status = VL_NO_MEMORY;
    }
  if (status != VL_OK) return status;
  // At least a fifth of n is topped up even when the cells have filled the quota, so the result
  // can exceed n: for n = 30 the minimum quota alone can select 108 points, and 6 more may follow.
  const i32 remaining = std::max(n - selected.size(), n / 5);
  if (o1.size() || o2.size()) {
    // o2 is cut by its detector response first, so that the costlier Harris scoring runs on at
    // most twice the number that can be used.
    if (o2.size() > 2 * remaining) NightOrb_KeepStrongest(o2.get(), 2 * remaining, false);
    if (o2.size()) {
      NightOrb_HarrisScores(image, o2.get(), 7, 0.04f);
      NightOrb_KeepStrongest(o2.get(), remaining, false);
    }
    if (!Append(o1.get(), o2.get())) return VL_NO_MEMORY;
    NightOrb_KeepStrongest(o1.get(), remaining, false);
    if (!Append(selected.get(), o1.get())) return VL_NO_MEMORY;
  }
  NightArray_Clear(kps);
  return Append(kps, selected.get()) ? VL_OK : VL_NO_MEMORY;
}

i32 NightOrb_Detect(const NightOrbParams* p, const DenseMat* image, NightArray<NightKeyPoint>* keypoints,
                    const ImageFrame* mask, bool skip) {
  if (skip || p->levelCount > 1 || image->bEmpty || !DenseMat_Data(image)) return VL_OK;
  // The extra rim covers the 4 pixels that the Harris blocks read beyond a point. With the values
  // from NightOrb_DetectPoints it is 32.
  const i32 border = std::max(p->edgeMargin, std::max(p->patchSize / 2, 4)) + 1;
  f32 scale = std::pow(p->scaleFactor, static_cast<f32>(-p->firstLevel));
  if (scale < 1.1920928955078125e-07f) scale = 1.1920928955078125e-07f;
  const i32 lw = static_cast<i32>(std::round(DenseMat_Cols(image) / scale));
  const i32 lh = static_cast<i32>(std::round(DenseMat_Rows(image) / scale));
  // With firstLevel 0 the scale is 1 and the sizes agree. This return and the one at the top leave
  // keypoints as the caller passed it.
  if (lw != DenseMat_Cols(image) || lh != DenseMat_Rows(image)) return VL_OK;  // only the base level is built
  DenseMat work;
  DenseMat_Init(&work);
  DenseMat_Create(&work, p->mem, lh + 2 * border, lw + 2 * border, 1, 0);
  if (work.bEmpty) return VL_NO_MEMORY;
  DenseMat level;
  DenseMat_Init(&level);
  // level shares the pixels of work's interior, so the border copy below fills it and work must
  // outlive it. From here on errors travel in status, so that the release of work is reached.
  DenseMat_SubView(&level, &work, DensePoint{border, border}, DenseSize{lw, lh});
  i32 status = DenseMat_CopyMakeBorder(image, &work, border, border, border, border, DENSE_BORDER_REFLECT101);
  NightArrayHolder<NightKeyPoint> kps, c128, c255, other;
  if (status == VL_OK && !NightArray_ReserveKeyPoints(kps.get(), 2 * p->featureLimit)) status = VL_NO_MEMORY;
  if (status == VL_OK) {
    const NightFastParams fp{p->cornerThreshold, 1};
    status = NightFast_Detect(&fp, p->pool, &level, kps.get());
  }
  if (status == VL_OK) NightOrb_FilterBorder(kps.get(), lh, lw, p->edgeMargin);
  const i32 limit = p->featureLimit;
  if (status == VL_OK && !mask) {
    // With a mask, a list within the limit is used as it stands, without radius suppression or
    // grid selection.
    status = ThinClass(p->mem, kps.get(), &level, 100 * limit, 31);
    if (status == VL_OK) status = NightOrb_GridDistribute(kps.get(), &level, 6, limit);
  } else if (status == VL_OK && kps.size() > limit) {
    // Mask classes: rows and columns of the mask scaled by its own height
    // and width ratios, clamped to the mask.
    const f32 ry = static_cast<f32>(mask->iHeight) / static_cast<f32>(lh);
    const f32 rx = static_cast<f32>(mask->iWidth) / static_cast<f32>(lw);
    for (i32 i = 0; i < kps.size() && status == VL_OK; ++i) {
      const NightKeyPoint& k = kps[i];
      const i32 my = std::min(static_cast<i32>(ry * k.y), mask->iHeight - 1);
      const i32 mx = std::min(static_cast<i32>(rx * k.x), mask->iWidth - 1);
      const u8 v = mask->pu8Plane[0][static_cast<i64>(my) * mask->iPitch[0] + mx];
      if (!NightArray_PushBack(v == 128 ? c128.get() : v == 255 ? c255.get() : other.get(), k)) status = VL_NO_MEMORY;
    }
    // With a limit of 1000, third is 333 and cap 3330. Points on mask value 128 get up to 333
    // places of their own and join after the grid selection, which shares 666 among the others.
    // The smaller radius of 15 lets points on 128 and 255 lie closer together.
    const i32 third = limit / 3, cap = 10 * third;
    if (status == VL_OK) status = ThinClass(p->mem, c255.get(), &level, cap, 15);
    if (status == VL_OK) status = ThinClass(p->mem, c128.get(), &level, cap, 15);
    if (status == VL_OK) NightOrb_KeepStrongest(c128.get(), third, false);
    if (status == VL_OK) status = ThinClass(p->mem, other.get(), &level, cap, 31);
    if (status == VL_OK) {
      NightArray_Clear(kps.get());
      if (!Append(kps.get(), other.get()) || !Append(kps.get(), c255.get())) status = VL_NO_MEMORY;
    }
    if (status == VL_OK) status = NightOrb_GridDistribute(kps.get(), &level, 6, 2 * third);
    if (status == VL_OK && !Append(kps.get(), c128.get())) status = VL_NO_MEMORY;
  }
  DenseMat_Release(&work);
  if (status != VL_OK) {
    NightArray_Clear(keypoints);
    return status;
  }
  NightArray_Clear(keypoints);
  return Append(keypoints, kps.get()) ? VL_OK : VL_NO_MEMORY;
}

i32 NightOrb_DetectPoints(NightRegContext* ctx, WorkerPool* pool, const DenseMat* image, NightArray<NightPoint2f>* out,
                          const ImageFrame* mask) {
  NightArray_Clear(out);
  NightOrbParams p;
  // One level, starting at level 0, so the scale factor of 1.2 has no effect. Edge margin and
  // patch size are both 31.
  NightOrb_InitParams(&p, ctx->NightKltBase::mem, pool, static_cast<i32>(ctx->featureLimit), 1, 31, 0, 2, 0, 31, 1.2f);
  NightArrayHolder<NightKeyPoint> kps;
  const i32 status = NightOrb_Detect(&p, image, kps.get(), mask, false);
  if (status != VL_OK) return status;
  // Reserving the full count first means the pushes below need no check.
  if (!NightArray_ReservePoints(out, kps.size())) return VL_NO_MEMORY;
  for (i32 i = 0; i < kps.size(); ++i) NightArray_PushBack(out, NightPoint2f{kps[i].x, kps[i].y});
  return VL_OK;
}
