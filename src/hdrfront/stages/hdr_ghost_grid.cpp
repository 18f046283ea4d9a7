/*
 * Supplies the grid operations that ghost classification is built from. A neighbourhood minimum is
 * written to a second grid, and the keep functions merge it back without disturbing certain marks.
 * Row scans then close short gaps between marks. The flood fill labels one region and returns its
 * box, and the recode functions use that label and box to rewrite the region's cells.
 */
#include "hdrfront/stages/hdr_ghost_grid.h"

#include <algorithm>

namespace {

// Neighbour order of the region growing: the four edge neighbours first, so
// that connectivity 4 uses the head of the table.
constexpr i32 kDx[8] = {-1, 0, 1, 0, -1, 1, -1, 1};
constexpr i32 kDy[8] = {0, 1, 0, -1, -1, -1, 1, 1};

inline size_t Idx(i32 x, i32 y, i32 pitch) { return static_cast<size_t>(y) * pitch + x; }

// The box clipped to the grid; false when nothing is left.
bool ClipBox(i32 W, i32 H, i32* minX, i32* maxX, i32* minY, i32* maxY) {
  *minX = std::max(*minX, 0);
  *minY = std::max(*minY, 0);
  *maxX = std::min(*maxX, W - 1);
  *maxY = std::min(*maxY, H - 1);
  return *minX <= *maxX && *minY <= *maxY;
}

}  // namespace

// src and dst must be different grids, or later windows would read values already spread and marks
// would run across the grid. With threshold -2, a 256 beside a -3 becomes -3, but beside a -1 it
// stays 256.
void HdrGrid_SpreadMin(const i16* src, i16* dst, i32 W, i32 H, i32 pitch, i32 r, i32 threshold) {
  if (!src || !dst || H < 1 || W < 1) return;
  if (r < 0) r = 0;
  for (i32 y = 0; y < H; ++y) {
    const i32 y0 = std::max(y - r, 0), y1 = std::min(y + r, H - 1);
    for (i32 x = 0; x < W; ++x) {
      const i32 x0 = std::max(x - r, 0), x1 = std::min(x + r, W - 1);
      i32 mn = src[Idx(x, y, pitch)];
      for (i32 yy = y0; yy <= y1; ++yy)
        for (i32 xx = x0; xx <= x1; ++xx) mn = std::min<i32>(mn, src[Idx(xx, yy, pitch)]);
      dst[Idx(x, y, pitch)] = mn <= threshold ? static_cast<i16>(mn) : src[Idx(x, y, pitch)];
    }
  }
}

// Cells holding -3 .. -1 or 1 are fixed and the rest take the spread value. A mark therefore never
// deepens here, so a -1 beside a -3 stays -1.
void HdrGhost_KeepMarksA(i16* grid, const i16* spread, i32 W, i32 H, i32 pitch) {
  if (!grid || !spread || H < 1) return;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i16 v = grid[Idx(x, y, pitch)];
      if (v == -3 || v == -2 || v == -1 || v == 1) continue;
      grid[Idx(x, y, pitch)] = spread[Idx(x, y, pitch)];
    }
}

// Unlike the A version, -2 is not protected, so a -2 beside a -3 can become -3. Mode 1 also gives
// the reference 256 in unprotected cells whose spread value is -3. Protected cells reached by a -3
// are only counted; counter is added to, not reset, so the caller must initialise it.
void HdrGhost_KeepMarksB(i16* grid, const i16* spread, i16* weightGridRef, i32 W, i32 H, i32 pitch, i32 mode,
                         i32* counter) {
  if (!grid || !spread || H < 1) return;
  if (mode == 0) {
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const i16 v = grid[Idx(x, y, pitch)];
        if (v == -3 || v == -1 || v == 1) continue;
        grid[Idx(x, y, pitch)] = spread[Idx(x, y, pitch)];
      }
  } else if (mode == 1) {
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t i = Idx(x, y, pitch);
        const i16 v = grid[i], s = spread[i];
        if (v == 1 || v == -1) {
          if (s == -3 && counter) ++*counter;
          continue;
        }
        grid[i] = s;
        if (s == -3 && weightGridRef) weightGridRef[i] = 256;
      }
  }
}

// Scans top down, so a row filled here can support the row below it. A gap is a run of
// non-negative cells between negative ones, and it is filled only where the row above has marks
// below -1 over the whole run.
void HdrGhost_CloseGapsA(i16* grid, i32 W, i32 H, i32 pitch) {
  if (!grid || H < 3 || W < 3) return;
  const i32 maxGap = W >> 4;
  for (i32 y = 1; y <= H - 2; ++y) {
    i16* row = grid + Idx(0, y, pitch);
    const i16* up = grid + Idx(0, y - 1, pitch);
    bool open = false;
    i32 start = 0;
    for (i32 x = 1; x <= W - 2; ++x) {
      const i32 l = row[x - 1], c = row[x], r = row[x + 1], u = up[x];
      if (l < 0) {
        if (c < 0 || open) continue;
        start = x;
        if (r < -1 && c >= 255 && u < -1)
          row[x] = -3;
        else
          open = true;
      } else if (r < 0 && c >= 0) {
        const bool wasOpen = open;
        open = false;
        // maxGap bounds the run: W = 100 gives 6, so up to 6 cells can be filled. Below W = 16 it
        // is 0, and only the single-cell case above can act.
        if (!wasOpen || x - start >= maxGap) continue;
        bool marked = true;
        for (i32 k = start; k <= x && marked; ++k) marked = up[k] < -1;
        if (marked)
          for (i32 k = start; k <= x; ++k) row[k] = -2;
      }
    }
  }
}

// Differs from the A version in its limits: marks start at -2, a cell needs 255 or more to open or
// close a gap, and the fill is -3. A value below 128, marks included, ends a pending gap, while
// 128 .. 254 leaves it pending.
void HdrGhost_CloseGapsB(i16* grid, i32 W, i32 H, i32 pitch) {
  if (!grid || H < 3 || W < 3) return;
  const i32 maxGap = W >> 4;
  for (i32 y = 1; y <= H - 2; ++y) {
    i16* row = grid + Idx(0, y, pitch);
    const i16* up = grid + Idx(0, y - 1, pitch);
    bool open = false;
    i32 start = 0;
    for (i32 x = 1; x <= W - 2; ++x) {
      const i32 l = row[x - 1], c = row[x], r = row[x + 1], u = up[x];
      if (l <= -2) {
        if (c < 255) {
          if (c < 128) open = false;
        } else if (!open) {
          start = x;
          if (r < -1 && u < -1)
            row[x] = -3;
          else
            open = true;
        }
      } else {
        if (r >= -1 || c < 255) {
          if (c < 128) open = false;
        } else {
          const bool wasOpen = open;
          open = false;
          if (!wasOpen || x - start >= maxGap) continue;
          bool marked = true;
          for (i32 k = start; k <= x && marked; ++k) marked = up[k] < -1;
          if (marked)
            for (i32 k = start; k <= x; ++k) row[k] = -3;
        }
      }
    }
  }
}

// Breadth-first growth from the seed, which is itself not tested against the threshold. label must
// be non-zero, since 0 means unvisited. Coordinates are queued as i16, so W and H must not exceed
// 32768. On a return of 0 the box outputs are not written.
i32 HdrGhost_FloodFill(MemHandle mem, const i16* grid, i32 W, i32 H, i32 pitch, i16* labels, i16 label, i32 x, i32 y,
                       i32 connectivity, i32 threshold, i32* minX, i32* maxX, i32* minY, i32* maxY, i32 test) {
  if (!grid || !labels || !minX || !maxX || !minY || !maxY) return 0;
  if (connectivity != 4 && connectivity != 8) return 0;
  if (test < 0 || test > 2) return 0;
  if (W < 1 || H < 1 || x < 0 || y < 0 || x >= W || y >= H) return 0;
  const size_t cap = static_cast<size_t>(W) * H + 1;
  i16* qx = static_cast<i16*>(MMemAlloc(mem, cap * sizeof(i16)));
  i16* qy = qx ? static_cast<i16*>(MMemAlloc(mem, cap * sizeof(i16))) : nullptr;
  if (!qy) {
    if (qx) MMemFree(mem, qx);
    return 0;
  }
  size_t head = 0, tail = 0;
  qx[tail] = static_cast<i16>(x);
  qy[tail] = static_cast<i16>(y);
  ++tail;
  labels[Idx(x, y, pitch)] = label;
  *minX = *maxX = x;
  *minY = *maxY = y;
  while (head < tail) {
    const i32 cx = qx[head], cy = qy[head];
    ++head;
    for (i32 k = 0; k < connectivity; ++k) {
      const i32 nx = cx + kDx[k], ny = cy + kDy[k];
      if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
      const size_t i = Idx(nx, ny, pitch);
      // Cells of earlier regions act as walls, whatever their grid value.
      if (labels[i] != 0) continue;
      const i32 v = grid[i];
      const bool pass = test == 0 ? v >= threshold : test == 1 ? v <= threshold : v == threshold;
      if (!pass || tail >= cap) continue;
      // Labelling on entry to the queue, not on removal, keeps a cell from being queued twice. The
      // final tail is thus the region's cell count.
      labels[i] = label;
      qx[tail] = static_cast<i16>(nx);
      qy[tail] = static_cast<i16>(ny);
      ++tail;
      *minX = std::min(*minX, nx);
      *maxX = std::max(*maxX, nx);
      *minY = std::min(*minY, ny);
      *maxY = std::max(*maxY, ny);
    }
  }
  MMemFree(mem, qy);
  MMemFree(mem, qx);
  return static_cast<i32>(tail);
}

i32 HdrGhost_RecodeRegionA(MemHandle mem, i16* grid, i32 W, i32 H, i32 pitch, i16* labels, i16 label, i16 code,
                           i32 minX, i32 maxX, i32 minY, i32 maxY) {
  (void)mem;
  if (!grid || !labels) return 2;
  if (!ClipBox(W, H, &minX, &maxX, &minY, &maxY)) return 0;
  i32 marked = 0;
  for (i32 y = minY; y <= maxY; ++y)
    for (i32 x = minX; x <= maxX; ++x) {
      const size_t i = Idx(x, y, pitch);
      marked += labels[i] == label && grid[i] < -1 ? 1 : 0;
    }
  // A region without a cell below -1 is left as it is, even if it holds -1 cells.
  if (marked == 0) return 0;
  for (i32 y = minY; y <= maxY; ++y)
    for (i32 x = minX; x <= maxX; ++x) {
      const size_t i = Idx(x, y, pitch);
      // Code -3 also absorbs negative cells of the box that belong to other regions or to none,
      // and relabels them. Other codes touch only the region's own cells.
      if (code == -3) {
        if (labels[i] == label || grid[i] < 0) {
          grid[i] = -3;
          labels[i] = label;
        }
      } else if (labels[i] == label) {
        grid[i] = code;
      }
    }
  return 0;
}

i32 HdrGhost_RecodeRegionB(MemHandle mem, i16* grid, i32 W, i32 H, i32 pitch, i16* labels, i16 label, i16 code,
                           i32 minX, i32 maxX, i32 minY, i32 maxY, i32 extend) {
  if (!grid || !labels) return 2;
  if (W < 1) return 0;
  i32* counts = static_cast<i32*>(MMemAlloc(mem, static_cast<size_t>(W) * sizeof(i32)));
  if (!counts) return 4;
  std::fill(counts, counts + W, 0);
  // The column counters are already allocated here, so an empty box must release them before
  // returning.
  if (!ClipBox(W, H, &minX, &maxX, &minY, &maxY)) {
    MMemFree(mem, counts);
    return 0;
  }
  for (i32 y = minY; y <= maxY; ++y)
    for (i32 x = minX; x <= maxX; ++x) {
      const size_t i = Idx(x, y, pitch);
      if (labels[i] != label) continue;
      grid[i] = code;
      ++counts[x];
    }
  if (extend) {
    auto paint = [&](i32 x, i32 y) {
      grid[Idx(x, y, pitch)] = code;
      labels[Idx(x, y, pitch)] = label;
    };
    for (i32 x = minX; x <= maxX; ++x) {
      const i32 n = counts[x];
      // With box rows 10 .. 20 a column needs at least 7 region cells (3 * 7 > 2 * 10) to be
      // extended; in taller boxes 16 are enough.
      if (!(3 * n > 2 * (maxY - minY) || n >= 16)) continue;
      i32 yl = -1;
      for (i32 y = maxY; y >= minY; --y)
        if (grid[Idx(x, y, pitch)] == code) {
          yl = y;
          break;
        }
      // Paints up to six cells below the lowest coded one, possibly beyond the box. Without a
      // coded cell yl stays -1 and nothing is painted.
      if (yl > minY)
        for (i32 y = yl + 1; y <= std::min(yl + 6, H - 1); ++y) paint(x, y);
      // Upward growth goes in blocks of six rows and continues while the block just painted had
      // held a negative cell. For minY = 20, rows 19 .. 14 are painted, and rows 13 .. 8 follow
      // only if one was found.
      if (grid[Idx(x, minY, pitch)] == code) {
        i32 top = minY - 1;
        while (top >= 0) {
          const i32 end = std::max(top - 5, 0);
          bool held = false;
          for (i32 y = top; y >= end; --y) {
            // The cell must be read before paint overwrites it, or a negative code would itself
            // keep the growth going up to row 0.
            held = held || grid[Idx(x, y, pitch)] < 0;
            paint(x, y);
          }
          if (!held) break;
          top = end - 1;
        }
      }
    }
  }
  MMemFree(mem, counts);
  return 0;
}
