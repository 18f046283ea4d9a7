/*
 * Adjusts disparity maps and their confidences in separate stages that keep no state between
 * calls. One stage reads a single level out of a list of regions, one lowers high levels towards
 * the right edge, one repairs bright areas whose disparity is mixed or largely absent, and one
 * weakens confidences near the corners of an oblong map. A disparity of 0 means none throughout,
 * so the modes ignore it. Changes are made in place, and the buffers Sdrf_LevelMap needs are held
 * by an owning list for the length of the call.
 */
#include "refocus/disparity/sdrf_stages.h"

#include <algorithm>
#include <cstring>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_header.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"

// Returns the lowest of the regions' modes, or 255 without regions. A region with no disparity has
// mode 0 and so brings the whole result to 0.
i32 Sdrf_RegionLevel(const cv::Mat* map, const RefocusRegionList* list) {
  if (!list || list->count < 1) return 255;
  i32 best = 255;
  for (i32 k = 0; k < list->count; ++k) {
    const IntRect& r = list->rects[k];
    const i32 x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
    const i32 x1 = std::min(r.right, map->cols), y1 = std::min(r.bottom, map->rows);
    u32 hist[256] = {};
    for (i32 y = y0; y < y1; ++y) {
      const u8* row = map->ptr<u8>(y);
      for (i32 x = x0; x < x1; ++x) ++hist[row[x]];
    }
    i32 mode = 0;
    u32 most = 0;
    for (i32 v = 1; v < 256; ++v)
      if (hist[v] > most) {
        most = hist[v];
        mode = v;
      }
    best = std::min(best, mode);
  }
  return best;
}

// Lowers values above t in the right half, by nothing at the centre column and by about `step` at
// the right edge, never below t.
void Sdrf_CompressHigh(cv::Mat* map, i32 dispLevels, i32 dispBase, i32 t, f32 gain) {
  u32 lo = 255, hi = 0;
  ImgOp_HistPercentile(map, &lo, &hi, 1);
  if (hi < lo) return;  // no disparity
  const i32 L = static_cast<i32>(lo), H = static_cast<i32>(hi);
  // The range in whole disparity steps, each end truncated separately. For L 55, H 155, base 0 and
  // 51 levels this is 40 - 20 = 20, so with gain 1 `step` is 5.
  const i32 span = (dispBase + 255 - L) * dispLevels / 255 - (dispBase + 255 - H) * dispLevels / 255;
  const i32 step = span == 0 ? 0
                             : static_cast<i32>(static_cast<f32>(H - L) / static_cast<f32>(span) * gain + 0.5f);
  const i32 W = map->cols, c = W / 2;
  // A map one column wide has c = 0, which would divide by zero below.
  if (step == 0 || c < 1) return;
  for (i32 y = 0; y < map->rows; ++y) {
    u8* row = map->ptr<u8>(y);
    // Starting at half of c makes acc / c round to nearest: with c 100 and step 5, column 150 is
    // lowered by 300 / 100 = 3.
    i32 acc = c / 2;
    for (i32 x = c; x < W; ++x) {
      const i32 v = row[x];
      if (v > t) row[x] = static_cast<u8>(std::max(v - acc / c, t));
      acc += step;
    }
  }
}

// Labels the areas brighter than the threshold, measures the disparity in and around them, and
// rewrites only the suspicious ones. Before the final pass D8 and W32 are only read, so the
// failure returns leave them unchanged.
i32 Sdrf_LevelMap(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, u8* D8, i32 d8Stride, i32* W32,
                  i32 w32Stride, i32 rows, i32 cols, i32 threshold) {
  const size_t n = static_cast<size_t>(rows) * cols;
  MMemOwnedList own(mem);
  i32* labels = own.ZeroArray<i32>(n);
  u8* db = own.Array<u8>(n);
  u8* dd = own.Array<u8>(n);
  // A pixel is labelled before it is pushed and so enters the stack at most once, which bounds it
  // at n pairs. Coordinates are stored in 16 bits, so neither side may exceed 65536.
  u16* stack = own.Array<u16>(2 * n + 2);
  if (!labels || !db || !dd || !stack) return VL_NO_MEMORY;
  i32 count = 0;
  for (i32 y = 0; y < rows; ++y)
    for (i32 x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + x;
      const bool bright = Y[static_cast<ptrdiff_t>(y) * yStride + x] > threshold;
      // Bright pixels are blanked, so the percentiles and dilations below see only the disparity
      // outside them.
      db[i] = bright ? 0 : D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
      if (!bright || labels[i] != 0) continue;
      labels[i] = ++count;
      size_t top = 0;
      stack[0] = static_cast<u16>(x);
      stack[1] = static_cast<u16>(y);
      top = 1;
      while (top > 0) {
        --top;
        const i32 px = stack[2 * top], py = stack[2 * top + 1];
        const i32 nx[4] = {px, px, px - 1, px + 1}, ny[4] = {py + 1, py - 1, py, py};
        for (i32 k = 0; k < 4; ++k) {
          const i32 qx = nx[k], qy = ny[k];
          if (qx < 0 || qx >= cols || qy < 0 || qy >= rows) continue;
          const size_t j = static_cast<size_t>(qy) * cols + qx;
          if (labels[j] != 0 || Y[static_cast<ptrdiff_t>(qy) * yStride + qx] <= threshold) continue;
          labels[j] = count;
          stack[2 * top] = static_cast<u16>(qx);
          stack[2 * top + 1] = static_cast<u16>(qy);
          ++top;
        }
      }
    }
  if (count == 0) return VL_OK;
  cv::Mat dbm, ddm;
  ImgOp_MatWrap(&dbm, db, cols, rows, cols, CV_8UC1);
  ImgOp_MatWrap(&ddm, dd, cols, rows, cols, CV_8UC1);
  u32 lo = 255, hi = 0;
  if (!ImgOp_HistPercentileTaken(&dbm, &lo, &hi, 20)) return VL_NO_MEMORY;
  if (hi < lo) return VL_OK;  // no disparity outside the bright areas
  // Three eighths of the way up the outer range: lo 40 and hi 200 give 100.
  const i32 thr = static_cast<i32>(lo) + ((static_cast<i32>(hi) - static_cast<i32>(lo)) * 3 >> 3);
  // Two 7x7 dilations: db -> dd -> db.
  if (ImgOp_DilateA(pool, 8, &dbm, &ddm) != VL_OK) return VL_NO_MEMORY;
  if (ImgOp_DilateA(pool, 8, &ddm, &dbm) != VL_OK) return VL_NO_MEMORY;
  const u8* dil = db;

  struct Stat {
    u32 N, Z, L, U;
    u32 top;
  };
  // Labels start at 1, hence the extra entry; entry 0 stays unused.
  Stat* st = own.ZeroArray<Stat>(static_cast<size_t>(count) + 1);
  u8* marked = own.ZeroArray<u8>(static_cast<size_t>(count) + 1);
  if (!st || !marked) return VL_NO_MEMORY;
  for (i32 y = 0; y < rows; ++y)
    for (i32 x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + x;
      const i32 l = labels[i];
      if (!l) continue;
      const i32 d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
      Stat& s = st[l];
      ++s.N;
      if (d == 0)
        ++s.Z;
      else if (d < thr)
        ++s.L;
      else
        ++s.U;
      // The dilated map carries outside levels up to 6 pixels into an area; `top` keeps the
      // highest that reaches it, or 0.
      if (dil[i] != 0) s.top = std::max<u32>(s.top, dil[i]);
    }
  for (i32 l = 1; l <= count; ++l) {
    const Stat& s = st[l];
    const f32 N = static_cast<f32>(s.N);
    // An area is suspicious if low and high levels both hold more than 5 percent of it, or if over
    // 20 percent is empty. N is at least 1, as a label exists only with its first pixel.
    marked[l] = (static_cast<f32>(std::min(s.L, s.U)) / N > 0.05f) || (static_cast<f32>(s.Z) / N > 0.2f);
  }
  for (i32 y = 0; y < rows; ++y)
    for (i32 x = 0; x < cols; ++x) {
      const i32 l = labels[static_cast<size_t>(y) * cols + x];
      if (!l || !marked[l]) continue;
      u8& d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
      i32& w = W32[static_cast<ptrdiff_t>(y) * w32Stride + x];
      if (d < thr) {
        // Low and empty pixels take the surrounding level if that is high enough; otherwise they
        // are cleared with weight 0, leaving no claim about their depth.
        if (static_cast<i32>(st[l].top) < thr) {
          d = 0;
          w = 0;
        } else {
          d = static_cast<u8>(st[l].top);
          w = 1024;
        }
      } else {
        w >>= 2;
      }
    }
  return VL_OK;
}

// Weakens confidences in the two end bands of the longer side, outside the circle whose radius is
// half that side. A detected face larger than 18 percent of the longer side leaves the map
// untouched.
void Sdrf_FaceBandAdjust(const RefocusDispState* s, cv::Mat* W32, const cv::Mat*) {
  const i32 W = W32->cols, H = W32->rows, larger = std::max(W, H);
  if (s->faceFlag) {
    if (s->faceCount < 1) return;
    for (i32 i = 0; i < s->faceCount; ++i) {
      const IntRect& f = s->faceRects[i];
      if (std::max(f.right - f.left, f.bottom - f.top) > 0.18 * larger) return;
    }
  }
  // Below a difference of 2 the bands would have no width.
  if (std::abs(W - H) < 2) return;
  const i64 R0 = static_cast<i64>(larger) * larger / 4;
  const i64 Rc = (static_cast<i64>(W) * W + static_cast<i64>(H) * H) / 4;
  // The weight falls linearly over the first quarter of the squared distance from circle to
  // corner. For 400 x 300, R0 is 40000 and q 5625: at (0, 100) the excess is 2500, so 1000 becomes
  // 555, while the corner drops to the minimum of 1.
  const i64 q = static_cast<i64>(static_cast<f64>(Rc - R0) * 0.25);
  const i32 band = std::abs(W - H) / 2;
  auto adjust = [&](i32 x, i32 y) {
    const i64 dx = std::abs(x - W / 2), dy = std::abs(y - H / 2);
    const i64 d2 = dx * dx + dy * dy;
    if (d2 <= R0) return;
    i32& w = W32->ptr<i32>(y)[x];
    const i64 v = q == 0 ? 0 : static_cast<i64>(w) * std::max<i64>(q - d2 + R0, 0) / q;
    w = static_cast<i32>(std::max<i64>(1, v));
  };
  if (W > H) {
    for (i32 y = 0; y < H; ++y)
      for (i32 k = 0; k < band; ++k) {
        adjust(k, y);
        adjust(W - 1 - k, y);
      }
  } else {
    for (i32 k = 0; k < band; ++k)
      for (i32 x = 0; x < W; ++x) {
        adjust(x, k);
        adjust(x, H - 1 - k);
      }
  }
}
