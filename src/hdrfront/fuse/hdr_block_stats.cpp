#include "hdrfront/fuse/hdr_block_stats.h"

#include <string.h>

extern "C" {

i32 HdrFront_PrepareBlockTiles(HdrFrontContext* ctx, i32 nCols, i32 nRows, i32 c, i32 r, u32* flag, i32 half) {
  i16* const* tiles = half ? ctx->tileBufs1 : ctx->tileBufs0;
  for (int k = 0; k < 5; ++k)
    if (!tiles[k]) return VL_NO_MEMORY;
  if (!ctx->pu16Grid || !ctx->chromaOffsetGrid0 || !ctx->chromaOffsetGrid1) return VL_NO_MEMORY;
  const size_t n = static_cast<size_t>(nCols > 0 ? nCols : 0) * static_cast<size_t>(nRows > 0 ? nRows : 0);
  for (int k = 0; k < 5; ++k) memset(tiles[k], 0, n * sizeof(i16));
  const size_t planeSize = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad;
  const i16* planes = reinterpret_cast<const i16*>(ctx->pu16Grid);
  const i16* pr = planes + planeSize * ctx->iRefIdx;
  const i16* pa = planes + planeSize * ctx->frameSlotA;
  const i16* pb = planes + planeSize * ctx->frameSlotB;
  const i32 bright = ctx->fuseThresholds[1];
  i32 count = 0;
  for (i32 i = 0; i < nRows; ++i) {
    const i32 cr = r * nRows + i;
    if (cr >= ctx->iGridRows) break;
    for (i32 j = 0; j < nCols; ++j) {
      const i32 cc = c * nCols + j;
      if (cc >= ctx->iGridCols) break;
      const size_t e = static_cast<size_t>(cr) * ctx->iGridCols + cc;
      const size_t b = static_cast<size_t>(cr + 1) * ctx->iGridColsPad + cc + 1;
      const size_t t = static_cast<size_t>(i) * nCols + j;
      tiles[0][t] = pr[e];
      tiles[1][t] = pa[e];
      tiles[2][t] = pb[e];
      tiles[3][t] = ctx->chromaOffsetGrid0[b];
      tiles[4][t] = ctx->chromaOffsetGrid1[b];
      if (tiles[0][t] > bright) ++count;
    }
  }
  const bool minBright = ctx->tileMin && ctx->tileMin[c + (ctx->blockGridWidth - 2) * r] > bright;
  *flag = (count >= 61 || minBright) ? 1u : 0u;
  return VL_OK;
}

i32 HdrFront_CellDiffStatsA(const u8* ref, i32 /*width*/, i32 pitch, i32 lastRow, i32 j, i32 rowOff, i32 cellW,
                            const u8* mov, const u8* lut, i32 dx, i32 dy, u32* count, u32* sum, u32* big, u32* sat) {
  u32 n = 0, s = 0, g = 0, t = 0;
  if (lastRow >= 0) {
    for (i32 r = 0; r <= lastRow / 2; ++r) {
      const i32 y = rowOff + 2 * r;
      const u8* a = ref + static_cast<ptrdiff_t>(y) * pitch;
      const u8* b = mov + static_cast<ptrdiff_t>(y - dy) * pitch - dx;
      for (i32 k = 0; k < cellW / 2; ++k) {
        const i32 x = j * cellW + 2 * k;
        const i32 d = lut[b[x]] - a[x];
        const i32 ad = d < 0 ? -d : d;
        ++n;
        s += static_cast<u32>(ad < 64 ? ad : 64);
        g += ad > 64;
        t += a[x] > 251;
      }
    }
  }
  *count = n;
  *sum = s;
  *big = g;
  if (sat) *sat = t;
  return VL_OK;
}

i32 HdrFront_CellDiffStatsB(const u8* ref, i32 width, i32 pitch, i32 lastRow, i32 j, i32 rowOff, i32 cellW,
                            const u8* mov, const u8* lut, i32 dx, i32 dy, u32* count, u32* sum, u32* sat, u32* big) {
  u32 n = 0, s = 0, g = 0, t = 0;
  if (lastRow >= 0) {
    for (i32 r = 0; r <= lastRow / 2; ++r) {
      const i32 y = rowOff + 2 * r;
      const u8* a = ref + static_cast<ptrdiff_t>(y) * pitch;
      const u8* brow = mov + static_cast<ptrdiff_t>(y - dy) * pitch;
      for (i32 k = 0; k < cellW / 2; ++k) {
        const i32 x = j * cellW + 2 * k;
        const i32 mx = x - dx;
        if (mx < 0 || mx >= width) continue;
        const i32 bv = brow[mx];
        const i32 d = lut[bv] - a[x];
        const i32 ad = d < 0 ? -d : d;
        ++n;
        s += static_cast<u32>(ad);
        g += ad > 32;
        t += bv > 248;
      }
    }
  }
  *count = n;
  *sum = s;
  *sat = t;
  *big = g;
  return VL_OK;
}

i32 HdrFront_BrightCellMask(const i16* cells, i32 nCols, i32 nRows, const u8* img, i32 width, i32 height, i32 pitch,
                            u8* mask) {
  if (nCols <= 0 || nRows <= 0) return VL_OK;
  const i32 cellW = width / nCols, cellH = height / nRows;
  for (i32 i = 0; i < nRows; ++i)
    for (i32 j = 0; j < nCols; ++j) {
      const i32 v = cells[i * nCols + j];
      u8* m = mask + i * nCols + j;
      if (v < 129) {
        *m = 0;
        continue;
      }
      u32 n = 0, s = 0;
      for (i32 y = 0; y < cellH; y += 2) {
        const u8* row = img + static_cast<ptrdiff_t>(i * cellH + y) * pitch + j * cellW;
        for (i32 x = 0; x < cellW; x += 2)
          if (row[x] > v) {
            ++n;
            s += row[x];
          }
      }
      if (n) *m = s / n > 192 ? 1 : 0;
    }
  return VL_OK;
}

i32 HdrFront_PasteTile16(i16* grid, i32 gridWidth, i32 gridHeight, const i16* tile, i32 tileW, i32 tileH, i32 c,
                         i32 r) {
  for (i32 i = 0; i < tileH; ++i) {
    const i32 gy = r * tileH + 1 + i;
    if (gy >= gridHeight) break;
    for (i32 j = 0; j < tileW; ++j) {
      const i32 gx = c * tileW + 1 + j;
      if (gx >= gridWidth) break;
      grid[static_cast<ptrdiff_t>(gy) * gridWidth + gx] = tile[i * tileW + j];
    }
  }
  return VL_OK;
}

}  // extern "C"
