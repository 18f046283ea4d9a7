/*
 * Turns the negative marks in the frames' cell weight grids into final weights, region by region.
 * Marks are first widened and their gaps closed, with labels holding the intermediate result.
 * Connected regions are then flood-filled, measured against the reference brightness and recoded,
 * frame A before frame B. Finally the codes become weights, 256 for a chosen frame and -1 for an
 * excluded one.
 */
#include "hdrfront/stages/hdr_ghost_classify.h"

#include <algorithm>

#include "hdrfront/stages/hdr_ghost_grid.h"

namespace {

inline size_t Idx(i32 x, i32 y, i32 pitch) { return static_cast<size_t>(y) * pitch + x; }

// The reference's cell brightness under grid cell (x, y), or `outside` when
// the cell has no compact cell (the border) or the plane is missing.
i32 RefCell(const HdrFrontContext* ctx, i32 x, i32 y, i32 outside) {
  if (!ctx || !ctx->pu16Grid) return outside;
  const i32 cx = x - 1, cy = y - 1;
  if (cx < 0 || cy < 0 || cx >= ctx->iGridCols || cy >= ctx->iGridRows) return outside;
  const size_t plane = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad;
  const u16* p = ctx->pu16Grid + plane * static_cast<size_t>(ctx->iRefIdx);
  return static_cast<i16>(p[static_cast<size_t>(cy) * ctx->iGridCols + cx]);
}

inline i16 NextLabel(i16 label) { return static_cast<i16>(static_cast<u16>(label) + 1u); }

}  // namespace

i32 HdrGhost_MeasureRegionA(MemHandle mem, HdrFrontContext* ctx, const i16* grid, i32 W, i32 H, i32 pitch, i32 minX,
                            i32 maxX, i32 minY, i32 maxY, i32* enclosed) {
  (void)mem;
  if (!grid) return 2;
  const i32 xa = std::max(minX, 1), xb = std::min(maxX, W - 2);
  const i32 ya = std::max(minY, 1), yb = std::min(maxY, H - 2);
  const i32 bright = std::max(ctx ? ctx->fuseThresholds[1] : 0, 224);
  i32 count = 0;
  // The outside value 0 cannot exceed bright, which is at least 224, so border cells or a missing
  // plane add nothing.
  for (i32 y = ya; y <= yb; ++y)
    for (i32 x = xa; x <= xb; ++x)
      if (grid[Idx(x, y, pitch)] < 0 && RefCell(ctx, x, y, 0) > bright) ++count;
  const i32 r0 = minY < 1 ? 0 : std::max(minY - 1, 0), r1 = std::min(maxY + 1, H - 1);
  const i32 c0 = std::max(xa - 1, 0), c1 = std::min(xb + 1, W - 1);
  i32 positive = 0;
  for (i32 y = r0; y <= r1; ++y)
    for (i32 x = c0; x <= c1; ++x) positive += grid[Idx(x, y, pitch)] >= 1 ? 1 : 0;
  // Box area plus positive cells must equal the area of the box grown by one cell on each side. A
  // 3 x 2 box away from the border grows to 5 x 4, so exactly 14 positive cells are needed, the
  // size of the ring.
  if (enclosed)
    *enclosed = (maxY + 1 - minY) * (maxX - minX + 1) + positive == (xb + 3 - xa) * (yb + 3 - ya) ? 1 : 0;
  return count;
}

i32 HdrGhost_MeasureRegionB(MemHandle mem, HdrFrontContext* ctx, const i16* grid, i32 W, i32 H, i32 pitch,
                            const i16* labels, i16 label, i32 minX, i32 maxX, i32 minY, i32 maxY, i32* ones,
                            i32* minusTwos, i32* darkOutside, i32 mode) {
  (void)mem;
  i32 o = 0, m2 = 0, dOut = 0, dIn = 0;
  if (!grid) return 2;
  const i32 xa = std::max(minX, 1), xb = std::min(maxX, W - 2);
  const i32 ya = std::max(minY, 1), yb = std::min(maxY, H - 2);
  i32 result = 0;
  if (mode == 0) {
    const i32 dark = std::min(ctx ? ctx->fuseThresholds[5] : 0, 8);
    for (i32 y = ya; y <= yb; ++y)
      for (i32 x = xa; x <= xb; ++x) {
        const i16 v = grid[Idx(x, y, pitch)];
        // Here the outside value is 255: dark is at most 8, so a cell without brightness is never
        // taken as dark.
        if (RefCell(ctx, x, y, 255) < dark) {
          if (labels && labels[Idx(x, y, pitch)] == label)
            ++dIn;
          else
            ++dOut;
        }
        o += v == 1 ? 1 : 0;
        m2 += v == -2 ? 1 : 0;
      }
    result = dIn;
  } else if (mode == 1) {
    for (i32 y = ya; y <= yb; ++y)
      for (i32 x = xa; x <= xb; ++x) result += grid[Idx(x, y, pitch)] == 1 ? 1 : 0;
    o = 0;
  }
  if (ones) *ones = mode == 0 ? o : 0;
  if (minusTwos) *minusTwos = mode == 0 ? m2 : 0;
  if (darkOutside) *darkOutside = mode == 0 ? dOut : 0;
  return result;
}

i32 HdrGhost_ClassifyRegions(MemHandle mem, HdrFrontContext* ctx, i16* weightGridA, i16* weightGridRef,
                             i16* weightGridB, i16* labels, i32 W, i32 H, i32 pitch) {
  if (!weightGridA || !weightGridRef || !labels) return 2;
  if (W < 1 || H < 1) return 0;
  i16* A = weightGridA;
  i16* R = weightGridRef;
  i16* B = weightGridB;
  const i32 N = W * H;
  i32 marksA = 0;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) marksA += A[Idx(x, y, pitch)] < -1 ? 1 : 0;
  // Holds for a large, sparsely marked grid, such as 30000 cells with at most 30 marks below -1.
  // The count is taken before the spreading below adds marks.
  const bool fewMarks = marksA <= N / 1000 && N > 20000;

  // labels serves as the spread output here. The first pass spreads values of 0 or less to the
  // neighbouring cells, the second widens only marks of -2 or lower by another cell.
  HdrGrid_SpreadMin(A, labels, W, H, pitch, 1, 0);
  HdrGhost_KeepMarksA(A, labels, W, H, pitch);
  HdrGrid_SpreadMin(A, labels, W, H, pitch, 1, -2);
  HdrGhost_KeepMarksA(A, labels, W, H, pitch);
  if (B) {
    i32 counter = 0;
    HdrGrid_SpreadMin(B, labels, W, H, pitch, 1, -1);
    HdrGhost_KeepMarksB(B, labels, R, W, H, pitch, 0, &counter);
    HdrGrid_SpreadMin(B, labels, W, H, pitch, 1, -2);
    HdrGhost_KeepMarksB(B, labels, R, W, H, pitch, 1, &counter);
  }
  HdrGhost_CloseGapsA(A, W, H, pitch);
  if (B) HdrGhost_CloseGapsB(B, W, H, pitch);

  // Needed before each frame's fill: the flood fill takes a non-zero label as already visited, and
  // labels still holds spread values or the other frame's regions.
  auto clearLabels = [&] {
    for (i32 y = 0; y < H; ++y) std::fill(labels + Idx(0, y, pitch), labels + Idx(0, y, pitch) + W, 0);
  };
  const bool gateOpen = ctx && ctx->ghostGate > 14;

  // Frame A regions: every negative cell around a mark.
  clearLabels();
  i16 label = 2;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t i = Idx(x, y, pitch);
      if (A[i] >= -1 || labels[i] != 0) continue;
      i32 x0, x1, y0, y1;
      const i32 size = HdrGhost_FloodFill(mem, A, W, H, pitch, labels, label, x, y, 8, -1, &x0, &x1, &y0, &y1, 1);
      // The arguments are valid here, so a size of 0 can only mean that the fill got no memory.
      if (size == 0) return 4;
      i32 enclosed = 0;
      const i32 count = HdrGhost_MeasureRegionA(mem, ctx, A, W, H, pitch, x0, x1, y0, y1, &enclosed);
      if (size > N / 4 && x1 - x0 + 3 >= W && ctx && ctx->ghostLockA == 0 && gateOpen) {
        ctx->fuseMode = 5;
      } else {
        i16 code;
        // On a grid that is not sparse, more than 60 bright cells give -2 unless the region is at
        // least 100 times larger: count 70 with size 7000 gives -1. Otherwise a region over 30
        // cells gives -1, and a smaller one gives -2 only if enclosed or with more than 20 bright
        // cells.
        if (count > 60 && !fewMarks)
          code = size >= 100 * count ? -1 : -2;
        else if (count > 60 && size >= 100 * count)
          code = -1;
        else
          code = size > 30 || (count <= 20 && !enclosed) ? -1 : -2;
        HdrGhost_RecodeRegionA(mem, A, W, H, pitch, labels, label, code, x0, x1, y0, y1);
      }
      label = NextLabel(label);
    }

  if (B) {
    clearLabels();
    label = 2;
    const i32 limit = ctx && ctx->ghostModeB == 3 ? 10 : 100;
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t i = Idx(x, y, pitch);
        if (B[i] >= -2 || labels[i] != 0) continue;
        i32 x0, x1, y0, y1;
        const i32 s = HdrGhost_FloodFill(mem, B, W, H, pitch, labels, label, x, y, 8, -2, &x0, &x1, &y0, &y1, 1);
        if (s == 0) return 4;
        i32 o = 0, m2 = 0, dOut = 0;
        const i32 d = HdrGhost_MeasureRegionB(mem, ctx, B, W, H, pitch, labels, label, x0, x1, y0, y1, &o, &m2,
                                              &dOut, 0);
        bool recode = true;
        i16 code = 0;
        if (s > N / 4 && x1 - x0 + 3 >= W && ctx && ctx->ghostModeB == 0 && gateOpen) {
          ctx->fuseMode = 5;
          recode = false;
        } else if (o == 0) {
          code = -3;
        } else if (2 * d < s && ((s < 600 && o > 0 && 40 * d < s) || o > limit || (x1 - x0) * (y1 - y0) < 3 * o)) {
          // For s = 500, o = 5 and d = 10, both 2 * 10 and 40 * 10 lie below 500 and the region is
          // excluded. With d = 20 the second product is 800, so one of the other two tests must
          // hold.
          code = -1;
        } else if (3 * d < s && s > 900) {
          code = -1;
        } else {
          recode = false;
        }
        if (recode && HdrGhost_RecodeRegionB(mem, B, W, H, pitch, labels, label, code, x0, x1, y0, y1, 0) == 4)
          return 4;
        label = NextLabel(label);
      }
  }

  const i16* shadowA = ctx ? ctx->shadowOffsetGridA : nullptr;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t i = Idx(x, y, pitch);
      // Recoding left -1 or -2, so -3 remains only in regions that took the fuseMode 5 branch.
      // shadowA is read with the same index i, so pitch must match that of the padded plane.
      if (A[i] == -3) {
        A[i] = 256;
        R[i] = -1;
        if (B && B[i] >= 0) B[i] = -1;
        if (shadowA && shadowA[i] <= 31) {
          A[i] = 0;
          R[i] = 256;
        }
      } else if (A[i] <= -1) {
        A[i] = -1;
        R[i] = 256;
      }
    }
  if (B)
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t i = Idx(x, y, pitch);
        // Runs after the A pass, so frame B wins even where that pass had chosen A or the
        // reference.
        if (B[i] < -2) {
          A[i] = -1;
          R[i] = -1;
          B[i] = 256;
        } else if (B[i] == 1) {
          B[i] = -1;
        }
      }
  // Done last: had these cells been -1 during the A pass, it would have given the reference 256
  // there.
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x)
      if (A[Idx(x, y, pitch)] == 1) A[Idx(x, y, pitch)] = -1;
  return 0;
}
