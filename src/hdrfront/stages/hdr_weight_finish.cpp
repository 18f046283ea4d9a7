/*
 * Repairs the cell weight grids for the finishing stage and brings them to their final values.
 * Cells a shifted frame cannot cover copy the nearest covered one, isolated cells take a
 * neighbour's value, and the normalisation turns the marks of frames A and B into zero weights and
 * fills empty cells. Because it erases those marks, it has to follow the steps that read them. The
 * one-hot fills replace all weights with a single frame's.
 */
#include "hdrfront/stages/hdr_weight_finish.h"

#include <algorithm>
#include <cstring>

namespace {

inline size_t Idx(i32 x, i32 y, i32 W) { return static_cast<size_t>(y) * W + x; }

// First and last covered index for a shift d along a grid of n cells whose
// block grid allows at most `cap` cells; clamped into [0, n - 1].
void CoveredRange(i32 d, i32 n, i32 cap, i32* first, i32* last) {
  i32 a, b;
  // Shifts round up to whole cells of 32 pixels: d = 40 gives a = 2 + 2 = 4, and d = -40 lowers b
  // to n - 5. Even without a shift the range starts at cell 2.
  if (d >= 0) {
    a = ((d + 31) >> 5) + 2;
    b = n - 3;
  } else {
    a = 2;
    b = n - 3 - ((-d + 31) >> 5);
  }
  b = std::min(b, cap);
  // A large shift on a small grid leaves no covered cell: the nearest cell
  // inside the grid stands in for it, so every copy stays in the grid.
  a = std::min(std::max(a, 0), n - 1);
  b = std::min(std::max(b, 0), n - 1);
  if (b < a) b = a;
  *first = a;
  *last = b;
}

template <typename T>
void FillOneHot(T* a, T* b, T* c, i32 width, i32 height, i32 which) {
  if (!a || width < 1 || height < 1) return;
  const size_t n = static_cast<size_t>(width) * height;
  // Any `which` other than 0 or 1 selects c. Full weight is 255 here, which fits both element
  // types, not the 256 of the normalisation.
  const T va = which == 0 ? 255 : 0, vb = which == 1 ? 255 : 0, vc = which != 0 && which != 1 ? 255 : 0;
  std::fill(a, a + n, va);
  if (b) std::fill(b, b + n, vb);
  if (c) std::fill(c, c + n, vc);
}

// Rows H - 4 .. H - 1 copy row H - 5; grids under five rows copy their
// first row into the rows after it.
void CopyLastRows(i16* g, i32 W, i32 H) {
  if (!g || H < 2) return;
  const i32 src = std::max(H - 5, 0);
  for (i32 y = std::max(H - 4, src + 1); y < H; ++y)
    std::memcpy(g + Idx(0, y, W), g + Idx(0, src, W), static_cast<size_t>(W) * sizeof(i16));
}

}  // namespace

i32 HdrGrid_FillBorderByShift(i16* grid, i32 W, i32 H, i32 blockGridWidth, i32 blockGridHeight, i32 cellsX,
                              i32 cellsY, i32 dx, i32 dy) {
  if (!grid || W < 1 || H < 1) return 0;
  i32 xa, xb, ya, yb;
  CoveredRange(dx, W, (blockGridWidth - 2) * cellsX, &xa, &xb);
  CoveredRange(dy, H, (blockGridHeight - 2) * cellsY, &ya, &yb);
  for (i32 y = ya; y <= yb; ++y) {
    i16* row = grid + Idx(0, y, W);
    for (i32 x = 0; x < xa; ++x) row[x] = row[xa];
    for (i32 x = xb + 1; x < W; ++x) row[x] = row[xb];
  }
  // Whole rows are copied after their ends were filled, so the corners take the nearest covered
  // corner cell.
  for (i32 y = 0; y < ya; ++y) std::memcpy(grid + Idx(0, y, W), grid + Idx(0, ya, W), W * sizeof(i16));
  for (i32 y = yb + 1; y < H; ++y) std::memcpy(grid + Idx(0, y, W), grid + Idx(0, yb, W), W * sizeof(i16));
  return 0;
}

i32 HdrGrid_CleanIsolated(const i16* src, i16* dst, i32 W, i32 H) {
  if (!src || !dst || W < 1 || H < 1) return 0;
  std::memcpy(dst, src, static_cast<size_t>(W) * H * sizeof(i16));
  for (i32 y = 1; y <= H - 2; ++y)
    for (i32 x = 1; x <= W - 2; ++x) {
      const i32 c = src[Idx(x, y, W)];
      const i32 l = src[Idx(x - 1, y, W)], u = src[Idx(x, y - 1, W)], r = src[Idx(x + 1, y, W)],
                d = src[Idx(x, y + 1, W)];
      const i32 m = std::max(std::max(std::max(std::max(l, u), -10), r), d);
      const i32 nonNeg = (l >= 0) + (u >= 0) + (r >= 0) + (d >= 0);
      // A mark with at least three unmarked neighbours, or a weight with four marked ones, takes
      // the largest neighbour: -2 among 256, 200, 0 and -2 becomes 256. Reading src and writing
      // dst keeps one repair from influencing the next, so the two must not overlap.
      if ((c < 0 && nonNeg >= 3) || (c > 0 && nonNeg == 0)) dst[Idx(x, y, W)] = static_cast<i16>(m);
    }
  return 0;
}

i32 HdrFuse_NormalizeWeights(i16* weightGridRef, i16* weightGridA, i16* weightGridB, i32 W, i32 H) {
  i16* E = weightGridRef;
  i16* F = weightGridA;
  i16* G = weightGridB;
  if (!E || !F || W < 1 || H < 1) return 0;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t i = Idx(x, y, W);
      if (G) {
        const bool noRef = E[i] <= 0;
        if (F[i] < 0) F[i] = 0;
        if (G[i] < 0) G[i] = 0;
        if (E[i] < 0) E[i] = 0;
        if (noRef && F[i] == 0 && G[i] == 0) {
          // The frame with the larger neighbour sum gets the cell, A on a tie, at its largest
          // neighbour weight or at least 1. Cells to the left and above are already normalised;
          // those to the right and below may still hold marks, which lower the sums but not the
          // maxima.
          i32 fMax = 0, gMax = 0, fSum = 0, gSum = 0;
          const i32 nx[4] = {x - 1, x, x + 1, x}, ny[4] = {y, y - 1, y, y + 1};
          for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
            const size_t j = Idx(nx[k], ny[k], W);
            fMax = std::max<i32>(fMax, F[j]);
            gMax = std::max<i32>(gMax, G[j]);
            fSum += F[j];
            gSum += G[j];
          }
          if (fSum < gSum)
            G[i] = static_cast<i16>(std::max(gMax, 1));
          else
            F[i] = static_cast<i16>(std::max(fMax, 1));
          E[i] = 256;
        }
        // Away from the borders the reference takes the remainder: F = 100 and G = 50 make E 106,
        // replacing even a 256 set just above. Where F + G reaches 256, E keeps its value.
        if (x > 4 && x < W - 4 && y > 4 && y < H - 4 && F[i] + G[i] < 256)
          E[i] = static_cast<i16>(256 - (F[i] + G[i]));
      } else {
        if (F[i] < 0) F[i] = 0;
        if (E[i] == 0 && F[i] == 0) {
          i32 eMax = 0, fMax = 0;
          // At x = 0 the left neighbour becomes the cell itself, which is 0 and cannot raise a
          // maximum.
          const i32 nx[4] = {std::max(x - 1, 0), x, x + 1, x}, ny[4] = {y, y - 1, y, y + 1};
          for (int k = 0; k < 4; ++k) {
            if (ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
            const size_t j = Idx(nx[k], ny[k], W);
            eMax = std::max<i32>(eMax, E[j]);
            fMax = std::max<i32>(fMax, F[j]);
          }
          E[i] = static_cast<i16>(std::max(eMax, 1));
          F[i] = static_cast<i16>(std::max(fMax, 1));
        }
      }
    }
  // Done after the loop, so the last rows repeat the finished row H - 5, the last one the
  // remainder rule reaches.
  CopyLastRows(E, W, H);
  CopyLastRows(F, W, H);
  CopyLastRows(G, W, H);
  return 0;
}

i32 HdrWeight_FillOneHot16(i16* a, i16* b, i16* c, i32 width, i32 height, i32 which) {
  FillOneHot(a, b, c, width, height, which);
  return 0;
}

i32 HdrWeight_FillOneHot8(u8* a, u8* b, u8* c, i32 width, i32 height, i32 which) {
  FillOneHot(a, b, c, width, height, which);
  return 0;
}
