/*
 * Tracks points from a reference image into a new one by pyramidal Lucas-Kanade, sampling windows
 * bilinearly in fixed point. The reference side runs first and stores, per point and level, a
 * window of samples, its gradients and their 2 x 2 matrix, in tables indexed by level * count +
 * point. The tracking side builds a pyramid of the new image and refines points from the coarsest
 * level down against those tables, so both sides must agree on points, window size and maximum
 * level. Pool tasks share the tables but write separate entries. Level images carry margins of one
 * window, so a window may hang over an edge.
 */
#include "night/registration/night_lk.h"

#include <cmath>
#include <cstring>

#include "common/vl_bands.h"
#include "night/registration/night_reduce.h"
#include "platform/mmem.h"

namespace {

// Mirrors an index about the edge pixels without repeating them: with n = 5, -1 becomes 1 and 5
// becomes 3. The loop is for indexes so far out that one fold lands beyond the opposite edge. A
// single row or column has nothing to mirror, and 2 n - 2 would be 0, so it returns 0 first.
inline i32 Reflect(i32 p, i32 n) {
  if (n <= 1) return 0;
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
  return p;
}

inline i16 SatI16(i32 v) { return static_cast<i16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Scharr pair at (x, y) of image, neighbours reflected at its edges.
inline void Scharr(const DenseMat* img, i32 x, i32 y, i16* out) {
  // Row y itself is not reflected, so y and x must lie inside the image. The kernel weights add up
  // to 16 on each side, so for 8-bit input the results stay within 16 * 255 = 4080 and the casts
  // to i16 lose nothing.
  const i32 R = DenseMat_Rows(img), C = DenseMat_Cols(img);
  const u8* a = DenseMat_Row(img, Reflect(y - 1, R));
  const u8* b = DenseMat_Row(img, y);
  const u8* c = DenseMat_Row(img, Reflect(y + 1, R));
  const i32 xl = Reflect(x - 1, C), xr = Reflect(x + 1, C);
  out[0] = static_cast<i16>(3 * (a[xr] - a[xl]) + 10 * (b[xr] - b[xl]) + 3 * (c[xr] - c[xl]));
  out[1] = static_cast<i16>(3 * (c[xl] - a[xl]) + 10 * (c[x] - a[x]) + 3 * (c[xr] - a[xr]));
}

// Each pixel holds two i16 values, x derivative then y derivative, hence the factor 2. Negative x
// or y are used on views that have margins and address the pixels there.
inline i16* DerivAt(const DenseMat* d, i32 x, i32 y) { return reinterpret_cast<i16*>(DenseMat_Row(d, y)) + 2 * x; }

// Work order for one band of rows, shared by the whole-image and the around-the-points variants.
// The whole-image body reads just the images and the row range, so its point fields may stay null
// or zero.
struct DerivJob {
  const DenseMat* image;
  DenseMat* out;
  const NightPoint2f* points;
  i32 count;
  i32 hw, hh;
  f32 scale;
  // Half-open range; the bodies write rows of this range alone, which lets the bands run in
  // parallel without locks.
  i32 first, end;  // rows
};

void DerivBandBody(DerivJob* j) {
  const i32 C = DenseMat_Cols(j->image);
  for (i32 y = j->first; y < j->end; ++y)
    for (i32 x = 0; x < C; ++x) Scharr(j->image, x, y, DerivAt(j->out, x, y));
}

// Every point window that meets the job's rows, clipped to the image; rows
// outside the job are left to the job that owns them, so no pixel is
// written by two tasks.
void SparseBody(DerivJob* j) {
  const i32 R = DenseMat_Rows(j->image), C = DenseMat_Cols(j->image);
  for (i32 i = 0; i < j->count; ++i) {
    // Points are given in level 0 coordinates and scaled to the level here. With hw = 10 and a
    // scaled x of 50.7, px is 50 and columns 38 to 62 are filled, which leaves room for the extra
    // column that interpolation reads.
    const i32 px = static_cast<i32>(std::floor(j->points[i].x * j->scale));
    const i32 py = static_cast<i32>(std::floor(j->points[i].y * j->scale));
    i32 y0 = py - j->hh - 1, y1 = py + j->hh + 1;
    i32 x0 = px - j->hw - 2, x1 = px + j->hw + 2;
    y0 = y0 < j->first ? j->first : y0;
    // A window lying wholly outside the job's rows ends up with y1 < y0, so the loops below do
    // nothing for it. Where windows of one job overlap, pixels are computed again with the same
    // result.
    y1 = y1 >= j->end ? j->end - 1 : y1;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 >= C ? C - 1 : x1;
    if (y1 >= R) y1 = R - 1;
    for (i32 y = y0; y <= y1; ++y)
      for (i32 x = x0; x <= x1; ++x) Scharr(j->image, x, y, DerivAt(j->out, x, y));
  }
}

// A bordered level: an owning header whose plane 0 is moved to the inner
// (cols x rows) view; the margins are w columns and h rows.
bool MakeBordered(DenseMat* m, MemHandle mem, i32 rows, i32 cols, i32 w, i32 h) {
  DenseMat_Init(m);
  DenseMat_Create(m, mem, rows + 2 * h, cols + 2 * w, 1, 0);
  // An empty header after the create call is how a failed allocation shows up here.
  if (m->bEmpty) return false;
  // Negative amounts shrink the view, leaving the margins allocated around it and reachable
  // through negative row and column offsets.
  DenseMat_AdjustROI(m, -h, -h, -w, -w);
  return true;
}

// Reflect-101 margins of a bordered level, in place.
i32 FillMargins(DenseMat* inner, i32 w, i32 h) {
  DenseMat whole = *inner;
  // The header copy points at the same pixels, so it must give up ownership or the block would
  // have two owners. It is then grown by the margins to serve as the destination, whose middle is
  // the source itself.
  whole.bOwns = 0;
  DenseMat_AdjustROI(&whole, h, h, w, w);
  return DenseMat_CopyMakeBorder(inner, &whole, h, h, w, w, DENSE_BORDER_REFLECT101);
}

// True when the view's block extends at least w columns and h rows beyond
// it on every side.
bool HasMargins(const DenseMat* v, i32 w, i32 h) {
  DenseSize whole{0, 0};
  DensePoint ofs{0, 0};
  DenseMat_LocateROI(v, &whole, &ofs);
  return ofs.x >= w && ofs.y >= h && whole.width - ofs.x - DenseMat_Cols(v) >= w &&
         whole.height - ofs.y - DenseMat_Rows(v) >= h;
}

// Level 0 of a pyramid: the view itself when its block has the margins,
// else a bordered copy from the memory layer.
bool LevelZero(DenseMat* out, const DenseMat* image, MemHandle mem, i32 w, i32 h, i32 borderType, i32 reuse) {
  // Borrowing avoids a copy, but the margins are then the real pixels around the view rather than
  // reflected ones. The caller's block has to outlive the level in that case.
  if (borderType == DENSE_BORDER_REFLECT101 && reuse && HasMargins(image, w, h)) {
    DenseMat_Init(out);
    DenseMat_Assign(out, image);
    return true;
  }
  if (!MakeBordered(out, mem, DenseMat_Rows(image), DenseMat_Cols(image), w, h)) return false;
  DenseMat whole = *out;
  whole.bOwns = 0;
  DenseMat_AdjustROI(&whole, h, h, w, w);
  if (DenseMat_CopyMakeBorder(image, &whole, h, h, w, w, DENSE_BORDER_REFLECT101) != VL_OK) {
    DenseMat_Release(out);
    return false;
  }
  return true;
}

void TemplateRange(NightLkTemplateJob* j) {
  const i32 w = j->w, h = j->h;
  const f32 hwx = static_cast<f32>((w - 1) >> 1), hwy = static_cast<f32>((h - 1) >> 1);
  const i32 cols = DenseMat_Cols(j->image), rows = DenseMat_Rows(j->image);
  for (i32 i = j->first; i < j->last; ++i) {
    // Tables hold all points of level 0, then all of level 1, and so on: with 100 points, point 7
    // of level 2 is entry 207.
    const i32 e = j->level * j->count + i;
    DenseMat* T = &j->T->pData[e];
    DenseMat* D = &j->D->pData[e];
    f32* A = reinterpret_cast<f32*>(DenseMat_Data(&j->A->pData[e]));
    // Entries are cleared before the window is tested, so a point skipped below leaves det = 0,
    // and tracking recognises that as unusable.
    for (i32 r = 0; r < h; ++r) {
      std::memset(DenseMat_Row(T, r), 0, sizeof(i16) * w);
      std::memset(DenseMat_Row(D, r), 0, sizeof(i16) * 2 * w);
    }
    A[0] = A[1] = A[2] = A[3] = 0;
    j->det[e] = 0;
    j->minEig[e] = 0;
    const f32 px = j->points[i].x * j->levelScale - hwx, py = j->points[i].y * j->levelScale - hwy;
    const i32 ix = static_cast<i32>(std::floor(px)), iy = static_cast<i32>(std::floor(py));
    // The sampling below reads columns ix to ix + w and rows iy to iy + h. These limits keep that
    // inside margins of w columns and h rows: at ix = cols - 1 the last column read is cols + w -
    // 1, the outermost margin column.
    if (!(ix >= -w && iy >= -h && ix < cols && iy < rows)) continue;
    i32 wt[4];
    NightLk_Weights(px - ix, py - iy, wt);
    // Without a derivative image the window's own (w + 1) x (h + 1) Scharr
    // pairs are computed here: the image's values inside it, 0 outside (the
    // margin a derivative image would hold).
    DenseMat patch;
    if (!j->deriv) {
      DenseMat_Init(&patch);
      DenseMat_InitView(&patch, h + 1, w + 1, 4, reinterpret_cast<u8*>(j->patch), 0);
      // The patch goes up to row iy + h and column ix + w, and the kernel reads one pixel further,
      // which is why the upper limits carry + 1.
      if (iy >= 1 && ix >= 1 && iy + h + 1 < rows && ix + w + 1 < cols) {
        // Inside with a one-pixel apron: no reflection, straight rows.
        const i32 step = DenseMat_Step(j->image);
        for (i32 r = 0; r <= h; ++r) {
          const u8* b = DenseMat_Row(j->image, iy + r) + ix;
          const u8* a = b - step;
          const u8* c = b + step;
          i16* o = DerivAt(&patch, 0, r);
          for (i32 k = 0; k <= w; ++k) {
            o[2 * k] = static_cast<i16>(3 * (a[k + 1] - a[k - 1]) + 10 * (b[k + 1] - b[k - 1]) + 3 * (c[k + 1] - c[k - 1]));
            o[2 * k + 1] = static_cast<i16>(3 * (c[k - 1] - a[k - 1]) + 10 * (c[k] - a[k]) + 3 * (c[k + 1] - a[k + 1]));
          }
        }
      } else {
        for (i32 r = 0; r <= h; ++r)
          for (i32 c = 0; c <= w; ++c) {
            i16* o = DerivAt(&patch, c, r);
            const i32 y = iy + r, x = ix + c;
            if (y >= 0 && y < rows && x >= 0 && x < cols)
              Scharr(j->image, x, y, o);
            else
              o[0] = o[1] = 0;
          }
      }
    }
    const DenseMat* dm = j->deriv ? j->deriv : &patch;
    // The patch starts at the window's own corner, whereas a derivative image is addressed in
    // level coordinates.
    const i32 ox = j->deriv ? ix : 0, oy = j->deriv ? iy : 0;
    f32 a11 = 0, a12 = 0, a22 = 0;
    for (i32 r = 0; r < h; ++r) {
      const u8* s0 = DenseMat_Row(j->image, iy + r) + ix;
      const u8* s1 = DenseMat_Row(j->image, iy + r + 1) + ix;
      const i16* d0 = DerivAt(dm, ox, oy + r);
      const i16* d1 = DerivAt(dm, ox, oy + r + 1);
      i16* t = reinterpret_cast<i16*>(DenseMat_Row(T, r));
      i16* d = reinterpret_cast<i16*>(DenseMat_Row(D, r));
      for (i32 c = 0; c < w; ++c) {
        // The weights add up to 16384 = 2^14, so shifting by 9 keeps 5 fractional bits: a flat
        // area of value 100 gives 3200. The tracking loop must use the same rounding and shift, as
        // it subtracts these samples from its own.
        t[c] = static_cast<i16>((s0[c] * wt[0] + s0[c + 1] * wt[1] + s1[c] * wt[2] + s1[c + 1] * wt[3] + 256) >> 9);
        // Interpolates the derivative pairs with the weights used for the grey values; the step of
        // 2 stays on the same component of the neighbouring pixel. The shift by 14 removes the
        // whole weight scale, so gradients keep the Scharr scale.
        const i32 dx = d0[2 * c] * wt[0] + d0[2 * c + 2] * wt[1] + d1[2 * c] * wt[2] + d1[2 * c + 2] * wt[3];
        const i32 dy = d0[2 * c + 1] * wt[0] + d0[2 * c + 3] * wt[1] + d1[2 * c + 1] * wt[2] + d1[2 * c + 3] * wt[3];
        const i16 gx = SatI16((dx + 8192) >> 14), gy = SatI16((dy + 8192) >> 14);
        d[2 * c] = gx;
        d[2 * c + 1] = gy;
        a11 += static_cast<f32>(gx * gx);
        a12 += static_cast<f32>(gx * gy);
        a22 += static_cast<f32>(gy * gy);
      }
    }
    // Tracking applies this same factor to its right-hand side, so it cancels out of the step. It
    // does set the scale on which det and minEig are compared with their thresholds.
    const f32 k = 1.0f / (1 << 20);
    a11 *= k, a12 *= k, a22 *= k;
    A[0] = a11, A[1] = a12, A[2] = a12, A[3] = a22;
    j->det[e] = a11 * a22 - a12 * a12;
    // Smaller eigenvalue of the symmetric 2 x 2 matrix, (trace - root) / 2, divided by the
    // window's pixel count so that the threshold does not depend on window size. For a11 = 3, a22
    // = 1, a12 = 0 the root is 2 and the eigenvalue 1.
    j->minEig[e] = (a22 + a11 - std::sqrt((a11 - a22) * (a11 - a22) + 4.f * a12 * a12)) / static_cast<f32>(2 * w * h);
  }
}

// Derivatives of one level into the derivative buffer: margins zero, the
// middle the Scharr pairs (whole image or around the points).
i32 LevelDerivatives(MemHandle mem, WorkerPool* pool, const DenseMat* image, u8* buffer, i32 w, i32 h,
                     const NightArray<NightPoint2f>* points, f32 levelScale, DenseMat* inner) {
  const i32 rows = DenseMat_Rows(image), cols = DenseMat_Cols(image);
  DenseMat whole;
  DenseMat_Init(&whole);
  DenseMat_InitView(&whole, rows + 2 * h, cols + 2 * w, 4, buffer, 0);
  // Windows may reach over the edge and read derivatives there, so the margins have to be zero
  // before use; the buffer is reused between levels and holds older values.
  NightLk_ClearBorder(&whole, w, h);
  *inner = whole;
  DenseMat_AdjustROI(inner, -h, -h, -w, -w);
  (void)points;
  (void)levelScale;
  return NightLk_Derivatives(mem, pool, image, inner);
}

// Levels of this size or more take their derivatives window by window
// inside the template tasks instead of over the whole image.
bool SparseLevel(const DenseMat* image) {
  // The product is taken in 64 bits so that large images do not overflow. A 400 x 300 level
  // (120000 pixels) counts as sparse, a 200 x 150 one does not.
  return static_cast<i64>(DenseMat_Cols(image)) * DenseMat_Rows(image) >= 110250;
}

// Splits the points into four contiguous ranges, each with its own scratch patch. With 10 points
// the ranges are 0-2, 2-5, 5-7 and 7-10, ends excluded; the last end is set to count so that
// rounding cannot drop a point.
void RunTemplates(WorkerPool* pool, NightLkTemplateJob proto, i32 count, i16* patches) {
  NightLkTemplateJob jobs[4];
  const size_t patchWords = static_cast<size_t>(proto.w + 1) * (proto.h + 1) * 2;
  for (i32 k = 0; k < 4; ++k) {
    jobs[k] = proto;
    jobs[k].patch = patches ? patches + k * patchWords : nullptr;
    jobs[k].first = static_cast<i32>(k * count * 0.25);
    jobs[k].last = k == 3 ? count : static_cast<i32>((k + 1) * count * 0.25);
  }
  WorkerPool_RunBands(pool, NightLk_TemplateTask, jobs, sizeof(NightLkTemplateJob), 4);
}

}  // namespace

// Bilinear weights in 14-bit fixed point for the top-left, top-right, bottom-left and bottom-right
// pixels, a and b being the fractions in x and y. The last weight is the remainder, so the sum is
// exactly 16384 whatever the rounding. For a = 0.25, b = 0.5 they are 6144, 2048, 6144 and 2048.
void NightLk_Weights(f32 a, f32 b, i32 w[4]) {
  w[0] = static_cast<i32>(std::round((1.f - a) * (1.f - b) * 16384.f));
  w[1] = static_cast<i32>(std::round(a * (1.f - b) * 16384.f));
  w[2] = static_cast<i32>(std::round((1.f - a) * b * 16384.f));
  w[3] = 16384 - w[0] - w[1] - w[2];
}

void NightLk_ClearBorder(DenseMat* d, i32 w, i32 h) {
  const i32 R = DenseMat_Rows(d), C = DenseMat_Cols(d);
  // An image too small to hold both margins is left as it is.
  if (R < 2 * h || C < 2 * w) return;
  const size_t e = d->elemSize;
  for (i32 r = 0; r < R; ++r) {
    u8* row = DenseMat_Row(d, r);
    if (r < h || r >= R - h) {
      std::memset(row, 0, e * C);
    } else {
      std::memset(row, 0, e * w);
      std::memset(row + e * (C - w), 0, e * w);
    }
  }
}

void NightLk_DerivativeBand(void* job) { DerivBandBody(static_cast<DerivJob*>(job)); }
void NightLk_SparseDerivativeTask(void* job) { SparseBody(static_cast<DerivJob*>(job)); }

i32 NightLk_Derivatives(MemHandle mem, WorkerPool* pool, const DenseMat* image, DenseMat* out) {
  (void)mem;
  DerivJob proto{image, out, nullptr, 0, 0, 0, 1.0f, 0, 0};
  VlBand_RunRows(pool, NightLk_DerivativeBand, proto, DenseMat_Rows(image), 32, true,
                 [](DerivJob& j, VlRowBand b, i32) {
                   j.first = b.first;
                   j.end = b.end;
                 });
  return VL_OK;
}

i32 NightLk_SparseDerivatives(MemHandle mem, WorkerPool* pool, const DenseMat* image, DenseMat* out,
                              const NightArray<NightPoint2f>* points, i32 w, i32 h, f32 levelScale) {
  (void)mem;
  DerivJob proto{image, out, points->pData, points->size, (w - 1) >> 1, (h - 1) >> 1, levelScale, 0, 0};
  VlBand_RunRows(pool, NightLk_SparseDerivativeTask, proto, DenseMat_Rows(image), 4, false,
                 [](DerivJob& j, VlRowBand b, i32) {
                   j.first = b.first;
                   j.end = b.end;
                 });
  return VL_OK;
}

void NightLk_TemplateTask(void* job) { TemplateRange(static_cast<NightLkTemplateJob*>(job)); }

i32 NightLk_PrepareTemplates(MemHandle mem, WorkerPool* pool, const DenseMat* level0, const DenseMat* fullRes,
                             const NightArray<NightPoint2f>* points, i32 maxLevel, i32 w, i32 h,
                             NightArray<DenseMat>* T, NightArray<DenseMat>* D, NightArray<DenseMat>* A, f32* det,
                             f32* minEig, NightArray<DenseMat>* levelImages, i32 zeroMargin, i32 scale,
                             i32 borderType, i32 unused, i32 reuse) {
  (void)levelImages;
  (void)zeroMargin;
  (void)unused;
  if (scale != 1 && scale != 4) return NIGHT_REG_NO_MEMORY;
  // Nine level headers are held on the stack below, so 8 is the highest level index that fits.
  if (maxLevel < 0 || maxLevel > 8) return NIGHT_REG_NO_MODEL;
  // Derivative images exist only for levels below the sparse size (the
  // first such level is the largest, and its buffer serves the smaller
  // ones); larger levels take each window's derivatives in the template
  // tasks, with a patch of (w + 1) x (h + 1) pairs per task.
  u8* dbuf = nullptr;
  const size_t patchWords = static_cast<size_t>(w + 1) * (h + 1) * 2;
  // One patch for each of the four jobs made in RunTemplates; the two counts have to change
  // together.
  i16* patches = static_cast<i16*>(MMemAlloc(mem, 4 * patchWords * sizeof(i16)));
  if (!patches) return NIGHT_REG_NO_MEMORY;
  const i32 count = points->size;
  DenseMat levels[9];
  // All headers are initialised before anything can fail, because the clean-up at the end releases
  // every one, including levels that were not reached.
  for (DenseMat& l : levels) DenseMat_Init(&l);
  i32 status = NIGHT_REG_OK;
  if (!LevelZero(&levels[0], level0, mem, w, h, borderType, reuse)) status = NIGHT_REG_NO_MEMORY;
  NightLkTemplateJob proto{};
  proto.points = points->pData;
  proto.T = T, proto.D = D, proto.A = A, proto.det = det, proto.minEig = minEig;
  proto.count = count, proto.w = w, proto.h = h;
  // A failure sets status and leaves the loop instead of returning, so levels and buffers are
  // released in one place. Each level is reduced from the one before it, which therefore has to be
  // complete first.
  for (i32 L = 0; L <= maxLevel && status == NIGHT_REG_OK; ++L) {
    if (L > 0) {
      const i32 r = (DenseMat_Rows(&levels[L - 1]) + 1) >> 1, c = (DenseMat_Cols(&levels[L - 1]) + 1) >> 1;
      if (!MakeBordered(&levels[L], mem, r, c, w, h) ||
          NightImg_PyrDown(pool, &levels[L - 1], &levels[L], r, c, borderType) != VL_OK ||
          FillMargins(&levels[L], w, h) != VL_OK) {
        status = NIGHT_REG_NO_MODEL;
        break;
      }
    }
    const f32 ls = 1.0f / static_cast<f32>(1 << L);
    DenseMat deriv;
    proto.deriv = nullptr;
    if (!SparseLevel(&levels[L])) {
      if (!dbuf) {
        // Sized for the first level that needs it. Later levels are no larger, so the buffer is
        // simply overwritten, after the templates of the previous level have been taken from it.
        dbuf = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(DenseMat_Rows(&levels[L]) + 2 * h) *
                                                   (DenseMat_Cols(&levels[L]) + 2 * w) * 4));
        if (!dbuf) {
          status = NIGHT_REG_NO_MODEL;
          break;
        }
      }
      if (LevelDerivatives(mem, pool, &levels[L], dbuf, w, h, points, ls, &deriv) != VL_OK) {
        status = NIGHT_REG_NO_MODEL;
        break;
      }
      proto.deriv = &deriv;
    }
    proto.image = &levels[L];
    proto.level = L;
    proto.levelScale = ls;
    RunTemplates(pool, proto, count, patches);
  }
  if (status == NIGHT_REG_OK && scale == 4) {
    // The full-resolution level: points 4 p + (3 w, 3 h) in the cropped
    // frame, whose surroundings serve as its margins.
    NightArrayHolder<NightPoint2f> full;
    if (!NightArray_Resize(full.get(), count)) status = NIGHT_REG_NO_MEMORY;
    for (i32 i = 0; i < count && status == NIGHT_REG_OK; ++i)
      full[i] = NightPoint2f{4 * points->pData[i].x + 3 * w, 4 * points->pData[i].y + 3 * h};
    if (status == NIGHT_REG_OK) {
      proto.image = fullRes;
      proto.deriv = nullptr;
      // The full-resolution templates go behind those of the pyramid, in the block of level
      // maxLevel + 1; the tables must have room for maxLevel + 2 blocks.
      proto.level = maxLevel + 1;
      proto.levelScale = 1.0f;
      proto.points = full->pData;
      RunTemplates(pool, proto, count, patches);
    }
  }
  for (DenseMat& l : levels) DenseMat_Release(&l);
  MMemFree(mem, dbuf);
  MMemFree(mem, patches);
  return status;
}

i32 NightLk_PrepareReference(NightRegContext* ctx, WorkerPool* pool, const DenseMat* reference,
                             const DenseMat* detection, const NightArray<NightPoint2f>* keypoints) {
  const i32 b = ctx->border, scale = ctx->scale[1], levels = ctx->levels;
  if (scale != 1 && scale != 4) return NIGHT_REG_NO_MODEL;
  const MemHandle mem = ctx->NightKltBase::mem;
  DenseMat level0, fullRes;
  DenseMat_Init(&level0);
  DenseMat_Init(&fullRes);
  // Cropping by the border leaves real image pixels around the view, and these can then serve as
  // the margins of level 0.
  DenseMat_SubView(&level0, detection, DensePoint{b, b},
                   DenseSize{DenseMat_Cols(detection) - 2 * b, DenseMat_Rows(detection) - 2 * b});
  if (scale == 4)
    DenseMat_SubView(&fullRes, reference, DensePoint{b, b},
                     DenseSize{DenseMat_Cols(reference) - 2 * b, DenseMat_Rows(reference) - 2 * b});
  if (level0.bEmpty || (scale == 4 && fullRes.bEmpty)) return NIGHT_REG_NO_MEMORY;
  NightArray<NightPoint2f>* pts = &ctx->trackPoints;
  NightArray_Clear(pts);
  // Room is reserved up front because the results of the pushes below are not checked.
  if (!NightArray_ReservePoints(pts, keypoints->size)) return NIGHT_REG_NO_MEMORY;
  for (i32 i = 0; i < keypoints->size; ++i)
    NightArray_PushBack(pts, NightPoint2f{keypoints->pData[i].x - b, keypoints->pData[i].y - b});
  // Each point gets levels 0 to `levels` plus one full-resolution entry: 100 points and 3 levels
  // make 500 entries. The last block is reserved even when scale is 1.
  const i32 count = pts->size, entries = count * (levels + 2);
  // Tables of an earlier reference go first, since their pointers are overwritten below.
  NightReg_FreeBuffers(ctx);
  const size_t wh = static_cast<size_t>(b) * b;
  // At least one entry is allocated even without points, so a null pointer below can be taken as a
  // failed allocation.
  const size_t n = static_cast<size_t>(entries > 0 ? entries : 1);
  ctx->buffers[0] = MMemAlloc(mem, n * wh * 2);
  ctx->buffers[1] = MMemAlloc(mem, n * wh * 4);
  ctx->buffers[2] = MMemAlloc(mem, n * 16);
  ctx->buffers[3] = MMemAlloc(mem, n * sizeof(f32));
  ctx->buffers[4] = MMemAlloc(mem, n * sizeof(f32));
  bool ok = true;
  for (void* p : ctx->buffers) ok = ok && p;
  ok = ok && NightArray_Resize(&ctx->refT, entries) && NightArray_Resize(&ctx->refD, entries) &&
       NightArray_Resize(&ctx->refA, entries);
  if (!ok) {
    NightReg_FreeBuffers(ctx);
    return NIGHT_REG_NO_MEMORY;
  }
  u8* bt = static_cast<u8*>(ctx->buffers[0]);
  u8* bd = static_cast<u8*>(ctx->buffers[1]);
  u8* ba = static_cast<u8*>(ctx->buffers[2]);
  // The matrices are headers over slices of the shared buffers: i16 samples, i16 pairs and 2 x 2
  // floats. They become invalid once the buffers are freed.
  for (i32 i = 0; i < entries; ++i) {
    DenseMat_InitView(&ctx->refT.pData[i], b, b, 2, bt + i * wh * 2, 0);
    DenseMat_InitView(&ctx->refD.pData[i], b, b, 4, bd + i * wh * 4, 0);
    DenseMat_InitView(&ctx->refA.pData[i], 2, 2, 4, ba + i * 16, 0);
  }
  f32* det = static_cast<f32*>(ctx->buffers[3]);
  f32* minEig = static_cast<f32*>(ctx->buffers[4]);
  // Zero marks an entry as unusable for tracking until its template has been computed.
  std::memset(det, 0, n * sizeof(f32));
  std::memset(minEig, 0, n * sizeof(f32));
  if (count == 0) return NIGHT_REG_OK;
  const i32 st = NightLk_PrepareTemplates(mem, pool, &level0, &fullRes, pts, levels, b, b, &ctx->refT, &ctx->refD,
                                          &ctx->refA, det, minEig, nullptr, 1, scale, DENSE_BORDER_REFLECT101, 1, 1);
  if (st != NIGHT_REG_OK) {
    NightReg_FreeBuffers(ctx);
    return NIGHT_REG_NO_MEMORY;
  }
  return NIGHT_REG_OK;
}

// Refines the points of one job on one level by Gauss-Newton steps. Each point's result is left in
// `tracked`, where the next finer level picks it up. Status is only ever cleared here, and a point
// whose status is already 0 is still processed.
void NightLk_TrackRange(NightLkTrackJob* j) {
  const i32 w = j->w, h = j->h;
  const f32 hwx = static_cast<f32>((w - 1) >> 1), hwy = static_cast<f32>((h - 1) >> 1);
  const DenseMat* J = j->image;
  const bool haveImage = J && !J->bEmpty && DenseMat_Data(J);
  const i32 cols = haveImage ? DenseMat_Cols(J) : 0, rows = haveImage ? DenseMat_Rows(J) : 0;
  const i32 L = j->level;
  for (i32 i = j->first; i < j->last; ++i) {
    const f32 Px = j->refPoints[i].x * j->levelScale, Py = j->refPoints[i].y * j->levelScale;
    f32 Gx, Gy;
    if (L == j->maxLevel) {
      Gx = Px, Gy = Py;
    } else if (L >= 0) {
      // Carries the result of the level above down to this one: it is measured from floor(P / 2),
      // doubled and added to P. With P = 100 and a tracked position of 53 above, the start is 100
      // + 2 * (53 - 50) = 106.
      Gx = Px + 2 * (j->tracked[i].x - std::floor(Px / 2));
      Gy = Py + 2 * (j->tracked[i].y - std::floor(Py / 2));
    } else {
      // On the full-resolution level the caller has already converted the positions, so they are
      // taken unchanged.
      Gx = j->tracked[i].x, Gy = j->tracked[i].y;
    }
    // Stored before the tests below, so a point skipped on this level still hands its start
    // position on to the next.
    j->tracked[i] = NightPoint2f{Gx, Gy};
    const i32 ipx = static_cast<i32>(std::floor(Px - hwx)), ipy = static_cast<i32>(std::floor(Py - hwy));
    if (!haveImage || ipx < -w || ipx >= cols || ipy < -h || ipy >= rows) {
      // Leaving the image on a coarse level is not final, as a finer level may still succeed;
      // level 0 decides. On the full-resolution level the point keeps its status and start
      // position.
      if (L == 0) j->status[i] = 0, j->errors[i] = 0;
      continue;
    }
    // A near-zero determinant would blow up the division below, and a small eigenvalue means too
    // little texture in some direction. Entries left at zero by the template step are caught here
    // as well.
    if (j->det[i] < 1.1920929e-7f || j->minEig[i] < j->minEigThreshold) {
      if (L == 0) j->status[i] = 0;
      continue;
    }
    if (j->maxCount < 1) {
      j->status[i] = 0;
      continue;
    }
    const f32* A = reinterpret_cast<const f32*>(DenseMat_Data(&j->A[i]));
    const f32 A11 = A[0], A12 = A[1], A22 = A[3];
    const f32 Dinv = 1.0f / j->det[i];
    // Q is the window's top-left corner, while `tracked` holds its centre; the half window is
    // added back whenever a result is stored.
    f32 Qx = Gx - hwx, Qy = Gy - hwy;
    f32 prevX = 0, prevY = 0;
    const DenseMat* T = &j->T[i];
    const DenseMat* D = &j->D[i];
    for (i32 it = 0;; ++it) {
      const i32 iqx = static_cast<i32>(std::floor(Qx)), iqy = static_cast<i32>(std::floor(Qy));
      // Checked on every step, since a step can push the window past the margins. The position
      // stored by the previous step is kept.
      if (iqx < -w || iqx >= cols || iqy < -h || iqy >= rows) {
        if (L == 0) j->status[i] = 0;
        break;
      }
      i32 wt[4];
      NightLk_Weights(Qx - iqx, Qy - iqy, wt);
      f32 b1 = 0, b2 = 0;
      for (i32 r = 0; r < h; ++r) {
        const u8* s0 = DenseMat_Row(J, iqy + r) + iqx;
        const u8* s1 = DenseMat_Row(J, iqy + r + 1) + iqx;
        const i16* t = reinterpret_cast<const i16*>(DenseMat_Row(T, r));
        const i16* d = reinterpret_cast<const i16*>(DenseMat_Row(D, r));
        for (i32 c = 0; c < w; ++c) {
          const i32 v = (s0[c] * wt[0] + s0[c + 1] * wt[1] + s1[c] * wt[2] + s1[c + 1] * wt[3] + 256) >> 9;
          const i32 diff = v - t[c];
          // Samples differ by at most 255 * 32 = 8160 and gradients by 8-bit input reach 4080, so
          // the product of about 33 million fits an i32.
          b1 += static_cast<f32>(diff * d[2 * c]);
          b2 += static_cast<f32>(diff * d[2 * c + 1]);
        }
      }
      b1 *= 1.0f / (1 << 20);
      b2 *= 1.0f / (1 << 20);
      // Solves A s = -b with the inverse of the symmetric 2 x 2 matrix. The reference gradients
      // and matrix stay fixed, so each iteration resamples just the new image.
      const f32 sx = (A12 * b2 - A22 * b1) * Dinv, sy = (A12 * b1 - A11 * b2) * Dinv;
      Qx += sx, Qy += sy;
      j->tracked[i] = NightPoint2f{Qx + hwx, Qy + hwy};
      if (static_cast<f64>(sx) * sx + static_cast<f64>(sy) * sy <= j->epsilon2) break;
      // Two successive steps that nearly cancel mean the point is swinging between two positions,
      // so it is put midway. Steps of 0.3 and -0.295 add up to 0.005; taking back half of the last
      // one ends 0.1525 from where the pair began.
      if (it > 0 && std::fabs(sx + prevX) < 0.01f && std::fabs(sy + prevY) < 0.01f) {
        j->tracked[i].x -= 0.5f * sx;
        j->tracked[i].y -= 0.5f * sy;
        break;
      }
      prevX = sx, prevY = sy;
      // Running out of steps clears the status on any level, coarse ones included, and no later
      // level sets it again. With maxCount = 1 the first step must already be within epsilon.
      if (it + 1 >= j->maxCount) {
        j->status[i] = 0;
        break;
      }
    }
  }
}

void NightLk_TrackTask(void* job) { NightLk_TrackRange(static_cast<NightLkTrackJob*>(job)); }

i32 NightLk_BuildPyramid(WorkerPool* pool, const DenseMat* image, NightArray<DenseMat>* pyramid, i32 w, i32 h,
                         i32 maxLevel, i32* unused, i32 borderType, i32 reuse) {
  (void)unused;
  if (!NightArray_Resize(pyramid, maxLevel + 1)) return 0;
  DenseMat* lv = pyramid->pData;
  // Level 0 may be a view of an earlier input image, so it is dropped and set up anew on each
  // build.
  DenseMat_Release(&lv[0]);
  if (!LevelZero(&lv[0], image, 0, w, h, borderType, reuse)) return 0;
  i32 built = 1;
  for (i32 k = 0; k < maxLevel; ++k) {
    const i32 r = (DenseMat_Rows(&lv[k]) + 1) >> 1, c = (DenseMat_Cols(&lv[k]) + 1) >> 1;
    // Stops before a level that is no larger than the window. A 640 x 480 image with a 21 x 21
    // window yields levels 0 to 4, as the next would be 20 x 15.
    if (c <= w || r <= h) break;
    // A level kept from an earlier build of the same size is reused.
    DenseMat* next = &lv[k + 1];
    if (next->bEmpty || DenseMat_Rows(next) != r || DenseMat_Cols(next) != c) {
      DenseMat_Release(next);
      if (!MakeBordered(next, 0, r, c, w, h)) break;
    }
    if (NightImg_PyrDown(pool, &lv[k], next, r, c, borderType) != VL_OK || FillMargins(next, w, h) != VL_OK) {
      DenseMat_Release(next);
      break;
    }
    built = k + 2;
  }
  // The size tells the caller how many levels are usable; the return value is 0 on every path.
  pyramid->size = built;
  return 0;
}

i32 NightLk_Track(WorkerPool* pool, const DenseMat* reference, const DenseMat* level0, const DenseMat* fullRes,
                  NightArray<DenseMat>* pyramid, const NightArray<NightPoint2f>* points,
                  NightArray<NightPoint2f>* tracked, const NightLkRefData* ref, i32 scale,
                  NightArray<u8>* status, NightArray<f32>* errors, i32 w, i32 h, i32 maxLevel, i32 unused,
                  i32 criteriaType, i32 maxCount, f64 epsilon, i32 flags, f32 minEigThreshold) {
  (void)reference;
  (void)unused;
  (void)criteriaType;
  const i32 count = points->size;
  if (w < 2 || h < 2 || count < 1) return NIGHT_REG_BAD_ARG;
  if (!NightArray_Resize(status, count) || !NightArray_Resize(errors, count) || !NightArray_Resize(tracked, count))
    return NIGHT_REG_NO_MEMORY;
  // Points start as tracked, and the jobs only clear this.
  std::memset(status->pData, 1, static_cast<size_t>(count));
  std::memset(errors->pData, 0, sizeof(f32) * count);
  NightLk_BuildPyramid(pool, level0, pyramid, w, h, maxLevel, nullptr, DENSE_BORDER_REFLECT101, 1);
  // Tracking starts from the highest level that was built.
  const i32 top = pyramid->size - 1 < maxLevel ? pyramid->size - 1 : maxLevel;
  NightLkTrackJob proto{};
  proto.refPoints = points->pData;
  proto.tracked = tracked->pData;
  proto.status = status->pData;
  proto.errors = errors->pData;
  proto.w = w, proto.h = h;
  proto.maxLevel = top;
  proto.flags = flags;
  proto.maxCount = maxCount;
  proto.epsilon2 = epsilon * epsilon;
  proto.minEigThreshold = minEigThreshold;
  // Runs one level over all points in eight ranges; with fewer than eight points some ranges are
  // empty. A level must finish before the next starts, because the next reads the positions it
  // wrote.
  auto run = [&](i32 L, f32 ls, const DenseMat* image, i32 entry, const NightPoint2f* refPts) {
    NightLkTrackJob jobs[8];
    for (i32 k = 0; k < 8; ++k) {
      jobs[k] = proto;
      jobs[k].image = image;
      jobs[k].refPoints = refPts;
      jobs[k].level = L;
      jobs[k].levelScale = ls;
      // `entry` selects the level's block in the reference tables, so count has to be the number
      // of points the tables were prepared with.
      jobs[k].T = ref->T->pData + entry * count;
      jobs[k].D = ref->D->pData + entry * count;
      jobs[k].A = ref->A->pData + entry * count;
      jobs[k].det = ref->det + entry * count;
      jobs[k].minEig = ref->minEig + entry * count;
      jobs[k].first = static_cast<i32>(k * count * 0.125);
      jobs[k].last = k == 7 ? count : static_cast<i32>((k + 1) * count * 0.125);
    }
    WorkerPool_RunBands(pool, NightLk_TrackTask, jobs, sizeof(NightLkTrackJob), 8);
  };
  for (i32 L = top; L >= 0; --L) run(L, 1.0f / static_cast<f32>(1 << L), &pyramid->pData[L], L, points->pData);
  if (scale == 4) {
    NightArrayHolder<NightPoint2f> full;
    if (!NightArray_Resize(full.get(), count)) return NIGHT_REG_NO_MEMORY;
    for (i32 i = 0; i < count; ++i) {
      full[i] = NightPoint2f{4 * points->pData[i].x + 3 * w, 4 * points->pData[i].y + 3 * h};
      // Converts level 0 results to the cropped full-resolution frame. With a crop of 21, a point
      // at 100 in the uncropped small image is 79 here, and 4 * 79 + 63 = 379 = 400 - 21. This
      // holds when w and h equal the crop border.
      tracked->pData[i] = NightPoint2f{4 * tracked->pData[i].x + 3 * w, 4 * tracked->pData[i].y + 3 * h};
    }
    proto.maxLevel = maxLevel;
    // Level -1 makes the job start from the converted positions. Its templates are in block
    // maxLevel + 1 even when fewer pyramid levels were built, so maxLevel must match the value
    // used for the reference.
    run(-1, 1.0f, fullRes, maxLevel + 1, full->pData);
  }
  return NIGHT_REG_OK;
}
