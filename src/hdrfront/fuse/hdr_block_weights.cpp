/*
 * Turns the reference level of each grid cell into fusion weights or marks, cell by cell. An entry
 * point resolves the tiles of the chosen half, answers an empty crop with reference-only cells,
 * then picks a branch per cell from the level and the thresholds. The three-frame rules also
 * measure how far the frame windows differ from the reference and use that to replace a weight by
 * a mark. HdrFront_BlockWeights chooses by frame count and does not reach the Alt rules. Outer
 * columns and rows are overwritten last, because those copies read finished cells.
 */
#include "hdrfront/fuse/hdr_block_weights.h"

#include <stdlib.h>

#include "hdrfront/fuse/hdr_block_stats.h"

namespace {

struct Tiles {
  i16* E;
  i16* F;
  i16* G;
  const i16* R;
  const i16* A;
  const i16* c0;
  const i16* c1;
};

// All seven planes are required whichever rule set calls, so a two-frame call also fails on a
// missing G, c0 or c1 that it would not use. Input tile 2 is skipped.
bool GetTiles(const HdrFrontContext* ctx, i32 half, Tiles* t) {
  i16* const* out = half ? ctx->tileOut1 : ctx->tileOut0;
  i16* const* in = half ? ctx->tileBufs1 : ctx->tileBufs0;
  t->E = out[0];
  t->F = out[1];
  t->G = out[2];
  t->R = in[0];
  t->A = in[1];
  t->c0 = in[3];
  t->c1 = in[4];
  return t->E && t->F && t->G && t->R && t->A && t->c0 && t->c1;
}

bool CropEmpty(const HdrFrontContext* ctx, i32 half) {
  const i32* c = half ? ctx->crop1 : ctx->crop0;
  return c[1] <= c[0] || c[3] <= c[2];
}

// The two-frame caller passes withG = false, which leaves the old contents of G in place.
void FillEmpty(const Tiles& t, i32 n, bool withG) {
  for (i32 k = 0; k < n; ++k) {
    t.E[k] = 256;
    t.F[k] = 0;
    if (withG) t.G[k] = 0;
  }
}

// Edge copies of a tile whose window was shifted by more than 3 pixels:
// columns after each row, rows after the tile.
void EdgeColumns(i16* row, i32 nCols) {
  // With two columns both end up with the old row[1], because the second copy reads the result of
  // the first. A single column has no neighbour and stays.
  if (nCols < 2) return;
  row[0] = row[1];
  row[nCols - 1] = row[nCols - 2];
}
void EdgeRows(i16* tile, i32 nCols, i32 nRows) {
  if (nRows < 2) return;
  for (i32 j = 0; j < nCols; ++j) {
    tile[j] = tile[nCols + j];
    tile[(nRows - 1) * nCols + j] = tile[(nRows - 2) * nCols + j];
  }
}

struct CellStats {
  u32 nA = 0, sumA = 0, bigA = 0, satR = 0, mA = 0;
  u32 nB = 0, sumB = 0, satB = 0, bigB = 0, mB = 0;
};

// Means are rounded down and stay 0 when no sample was counted, so no division by zero occurs.
// Without winB all B fields stay 0, which the rules read as a frame B that agrees and has no
// saturation. satR is gathered only with satA; otherwise it stays 0.
CellStats Measure(const HdrFrontContext* ctx, const u8* ref, const u8* winA, const u8* winB, i32 width, i32 pitch,
                  i32 cellW, i32 cellH, i32 i, i32 j, i32 dxA, i32 dyA, i32 dxB, i32 dyB, bool satA) {
  CellStats s;
  HdrFront_CellDiffStatsA(ref, width, pitch, cellH - 2, j, i * cellH, cellW, winA, ctx->apu8ToRefLut[0], dxA, dyA,
                          &s.nA, &s.sumA, &s.bigA, satA ? &s.satR : nullptr);
  s.mA = s.nA ? s.sumA / s.nA : 0;
  if (winB) {
    HdrFront_CellDiffStatsB(ref, width, pitch, cellH - 2, j, i * cellH, cellW, winB, ctx->apu8ToRefLut[1], dxB, dyB,
                            &s.nB, &s.sumB, &s.satB, &s.bigB);
    s.mB = s.nB ? s.sumB / s.nB : 0;
  }
  return s;
}

inline i32 Lut(const u8* lut, i32 v) { return lut[v < 0 ? 0 : (v > 255 ? 255 : v)]; }
// The product is cut to 16 bits, so level difference times slope has to stay below 32768 or the
// weight changes sign.
inline i16 Mul16(i32 a, i32 b) { return static_cast<i16>(a * b); }

}  // namespace

extern "C" {

i32 HdrFront_BlockWeights(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA, const u8* winB,
                          i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB, i32 half) {
  if (ctx->iFrameCount == 3)
    return HdrFront_BlockWeights3(ctx, nCols, nRows, ref, winA, winB, width, height, pitch, dxA, dyA, dxB, dyB, half);
  return HdrFront_BlockWeights2(ctx, nCols, nRows, ref, winA, winB, width, height, pitch, dxA, dyA, dxB, dyB, half);
}

i32 HdrFront_BlockWeights3(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA, const u8* winB,
                           i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB, i32 half) {
  Tiles t;
  if (!GetTiles(ctx, half, &t)) return VL_NO_MEMORY;
  // Tested before the tables, so an empty crop succeeds even when a lookup table is missing.
  if (CropEmpty(ctx, half)) {
    FillEmpty(t, nCols * nRows, true);
    return VL_OK;
  }
  if (!ctx->apu8ToRefLut[0] || (winB && !ctx->apu8ToRefLut[1])) return VL_NO_MEMORY;
  const i32* T = ctx->fuseThresholds;
  const i32 T0 = T[0], T2 = T[2], T4 = T[4], T5 = T[5], T6 = T[6];
  // nCols and nRows must be non-zero. Both divisions round down, so cell rows start at multiples
  // of cellH and a remainder of the height lies below the last cell.
  const i32 cellW = width / nCols, cellH = height / nRows;
  for (i32 i = 0; i < nRows; ++i) {
    for (i32 j = 0; j < nCols; ++j) {
      const i32 k = i * nCols + j;
      const i32 R = t.R[k], Ac = t.A[k], s = abs(t.c0[k]) + abs(t.c1[k]);
      const CellStats c = Measure(ctx, ref, winA, winB, width, pitch, cellW, cellH, i, j, dxA, dyA, dxB, dyB, true);
      i32 E, F, G;
      if (R >= T0 - 32) {
        G = 0;
        if (R < T0) {
          // T2 = 16 over the 32-level ramp would reach 512: the reference
          // weight stops at the whole cell.
          E = Mul16(T0 - R, T2);
          if (E > 256) E = 256;
          // At R = T0 - 10 with T2 = 16, E is 160 and F is 96; at T0 - 20 the product 320 is
          // capped, giving 256 and 0. A veto replaces only F and leaves E on the ramp.
          F = ((c.nA >= 1 && c.mA >= 33) || c.bigA > 16) ? -1 : 256 - E;
        } else {
          E = 0;
          F = 256;
          // The veto is waived unless counted samples outnumber the satR count by more than 50 to
          // 1. When it holds, the reference takes the whole cell and s selects which mark F
          // carries.
          if (((c.nA >= 1 && c.mA >= 32) || c.bigA > 31) && c.nA > 50 * c.satR) {
            E = 256;
            F = s < 20 ? -1 : -2;
          }
        }
        if (c.satB > 1) {
          G = 1;
          // Runs after the veto on purpose: with satB above 128 and frame A only moderately
          // different, it overrides both the mark and the ramp and gives the cell to frame A.
          if (c.mA < 64 && c.satB > 128 && c.bigA < 64) {
            F = 256;
            E = 0;
          }
        }
      } else if (R < T5 && c.satB <= 1) {
        if (R > T4) {
          // The dark ramp has no cap, so (T5 - T4) * T6 should not exceed 256, or E would turn
          // negative like a mark.
          const i32 w = Mul16(T5 - R, T6);
          E = 256 - w;
          G = (c.mB < 17 && c.bigB < 33) ? w : -2;
        } else {
          E = 0;
          G = 256;
          // The allowed mean difference is about R / 4 + 4, so it grows with the level: R = 40
          // gives 896 >> 6 = 14, and a mean of 15 hands the cell back to the reference.
          if (c.mB > static_cast<u32>((16 * R + 256) >> 6) || c.bigB > 32) {
            G = -2;
            E = 256;
          }
        }
        // F carries no weight in this branch, only a mark. For -1 the tile level Ac must be darker
        // than R yet above 32, and still miss R by more than 18 after the table; otherwise F just
        // records whether Ac reaches R.
        if (c.nA >= 1 && (c.mA > static_cast<u32>(R) || c.mA > 32) && abs(Lut(ctx->apu8ToRefLut[0], Ac) - R) > 18 &&
            Ac > 32 && Ac < R)
          F = -1;
        else
          F = Ac >= R ? 1 : 0;
      } else {
        // Reached by middle levels, and also by dark cells whose satB exceeds 1, which the branch
        // above refuses.
        E = 256;
        F = 0;
        G = 0;
        if (((c.nA >= 1 && c.mA >= 19) || c.bigA > 32) && Ac >= 33) F = -1;
        if (c.nB >= 1 && c.mB >= 19) {
          G = c.satB > 1 ? 1 : -2;
        } else {
          // G falls from 256 at R = 64 to 0 at R = 128; R = 100 gives 112. E stays 256 beside it,
          // so the weights of such a cell can add up to more than 256.
          if (c.bigB < 33)
            G = c.satB > 1 ? 1 : (R < 64 ? 256 : (R < 128 ? (128 - R) * 4 : 0));
          else
            G = c.satB > 1 ? 1 : -2;
          // Comes last so that a very dark cell with small s goes wholly to frame B, even where G
          // was just set to 1.
          if (R <= 31 && c.bigB <= 32 && s <= 20) {
            G = 256;
            E = 0;
          }
        }
      }
      t.E[k] = static_cast<i16>(E);
      t.F[k] = static_cast<i16>(F);
      t.G[k] = static_cast<i16>(G);
    }
    // F follows the shift of frame A and G that of frame B; E is never copied, so in edge cells it
    // may no longer complement F or G.
    if (abs(dxA) > 3) EdgeColumns(t.F + i * nCols, nCols);
    if (abs(dxB) > 3) EdgeColumns(t.G + i * nCols, nCols);
  }
  if (abs(dyA) > 3) EdgeRows(t.F, nCols, nRows);
  if (abs(dyB) > 3) EdgeRows(t.G, nCols, nRows);
  return VL_OK;
}

i32 HdrFront_BlockWeights2(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* /*winA*/,
                           const u8* /*winB*/, i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 /*dxB*/,
                           i32 /*dyB*/, i32 half) {
  Tiles t;
  if (!GetTiles(ctx, half, &t)) return VL_NO_MEMORY;
  if (CropEmpty(ctx, half)) {
    FillEmpty(t, nCols * nRows, false);
    return VL_OK;
  }
  u8* work = ctx->pBlockWork[half ? 1 : 0];
  if (!work) return VL_NO_MEMORY;
  const i32 used = half ? ctx->blockWork1Used : ctx->blockWork0Used;
  // The mask depends on R and the reference alone, so it is made before the weights and is not
  // produced for an empty crop.
  HdrFront_BrightCellMask(t.R, nCols, nRows, ref, width, height, pitch, work + used);
  const i32 T0 = ctx->fuseThresholds[0], T1 = ctx->fuseThresholds[1], T2 = ctx->fuseThresholds[2];
  for (i32 i = 0; i < nRows; ++i) {
    for (i32 j = 0; j < nCols; ++j) {
      const i32 k = i * nCols + j, R = t.R[k];
      if (R < T1) {
        t.E[k] = 256;
        t.F[k] = 0;
      } else if (R < T0) {
        // Unlike the three-frame ramp this one has no cap: (T0 - T1) * T2 must not exceed 256, or
        // F becomes negative. With T2 = 16, R = T0 - 4 gives E = 64 and F = 192.
        t.E[k] = Mul16(T0 - R, T2);
        t.F[k] = static_cast<i16>(256 - t.E[k]);
      } else {
        t.E[k] = 0;
        t.F[k] = 256;
      }
    }
    if (abs(dxA) > 3) EdgeColumns(t.F + i * nCols, nCols);
  }
  if (abs(dyA) > 3) EdgeRows(t.F, nCols, nRows);
  return VL_OK;
}

i32 HdrFront_BlockWeights3Alt(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA,
                              const u8* winB, i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB,
                              i32 half) {
  Tiles t;
  if (!GetTiles(ctx, half, &t)) return VL_NO_MEMORY;
  if (CropEmpty(ctx, half)) {
    FillEmpty(t, nCols * nRows, true);
    return VL_OK;
  }
  if (!ctx->apu8ToRefLut[0] || (winB && !ctx->apu8ToRefLut[1])) return VL_NO_MEMORY;
  const i32* T = ctx->fuseThresholds;
  const i32 T0 = T[0], T1 = T[1], T2 = T[2], T4 = T[4], T5 = T[5], T6 = T[6];
  const i32 cellW = width / nCols, cellH = height / nRows;
  const u8* lutA = ctx->apu8ToRefLut[0];
  for (i32 i = 0; i < nRows; ++i) {
    for (i32 j = 0; j < nCols; ++j) {
      const i32 k = i * nCols + j;
      const i32 R = t.R[k], Ac = t.A[k], s = abs(t.c0[k]) + abs(t.c1[k]);
      // Both frames' statistics of this cell, so that no rule reads another
      // cell's values.
      const CellStats c = Measure(ctx, ref, winA, winB, width, pitch, cellW, cellH, i, j, dxA, dyA, dxB, dyB, false);
      i32 E = 256, F = 0, G = 0;
      if (R >= T1) {
        G = 0;
        if (R < T0) {
          E = Mul16(T0 - R, T2);
          F = ((c.nA >= 1 && c.mA >= 33) || c.bigA > 64) ? -1 : 256 - E;
        } else {
          E = 0;
          F = 256;
          if ((c.nA >= 1 && c.mA >= 32) || c.bigA > 63) {
            // The marks are assigned the other way round from HdrFront_BlockWeights3: small s
            // gives -2 and keeps E at 0, larger s gives -1 and returns the cell to the reference.
            if (s < 20) {
              F = -2;
            } else {
              F = -1;
              E = 256;
            }
          }
        }
        if (c.satB > 1) G = 1;
      } else if (R < T5) {
        F = 0;
        if (R > T4) {
          const i32 w = Mul16(T5 - R, T6);
          E = 256 - w;
          G = (c.mB > 16 || c.bigB > 64) ? -2 : w;
        } else {
          E = 0;
          G = 256;
          if (c.mB > static_cast<u32>(R >> 1) || c.bigB > 64) {
            G = -2;
            E = 256;
          }
        }
        // No test of nA is needed, since mA is 0 without samples and cannot exceed a non-negative
        // R.
        if ((c.mA > static_cast<u32>(R) || c.mA > 32) && abs(Lut(lutA, Ac) - R) >= 9 && Ac >= 33 && Ac < R)
          F = -1;
        else
          F = Ac >= R ? 1 : 0;
      } else if (R - T5 <= T1 - R) {
        // Levels between T5 and T1 are split at their midpoint, ties included here: with T5 = 60
        // and T1 = 200, R = 130 still checks frame B and R = 131 checks frame A.
        F = 0;
        E = 256;
        if ((c.nB >= 1 && c.mB >= 9) || c.bigB > 64)
          G = c.satB > 1 ? 1 : -2;
        else
          G = c.satB > 1 ? 1 : 0;
      } else {
        G = 0;
        E = 256;
        if (((c.nA >= 1 && c.mA >= 9) || c.bigA > 64) && R > Ac && Ac >= 33)
          F = -1;
        else
          F = Ac >= R ? 1 : 0;
      }
      t.E[k] = static_cast<i16>(E);
      t.F[k] = static_cast<i16>(F);
      t.G[k] = static_cast<i16>(G);
    }
    if (abs(dxA) > 3) EdgeColumns(t.F + i * nCols, nCols);
    if (abs(dxB) > 3) EdgeColumns(t.G + i * nCols, nCols);
  }
  if (abs(dyA) > 3) EdgeRows(t.F, nCols, nRows);
  if (abs(dyB) > 3) EdgeRows(t.G, nCols, nRows);
  return VL_OK;
}

}  // extern "C"
