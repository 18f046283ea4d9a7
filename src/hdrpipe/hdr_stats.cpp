/*
 * Makes one pass over the image rows that fills the histogram and sums the grid cells. A second
 * pass over the grid turns the sums into rounded means, and the last grid row is padded after
 * that. The mean through the table comes last because it is taken from the finished histogram, not
 * from the pixels.
 */
#include "hdrpipe/hdr_stats.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

void HdrStats_Frame(const ImageFrame* image, i16* grid, i32 gridCols, i32 gridRows, u32* histogram, double* mean,
                    const u16* table, i32 factor, i32 cell) {
  if (!image || !grid || !histogram || image->uPixFmt != 0x604 || factor < 1) return;
  const i32 s = cell / factor;
  if (s < 1 || gridCols < 0 || gridRows < 0) return;
  const i32 w = image->iWidth, h = image->iHeight;
  const i32 nCols = w / s;
  memset(histogram, 0, 256 * sizeof(u32));
  memset(grid, 0, sizeof(i16) * static_cast<size_t>(gridCols) * gridRows);
  // Full cell columns that have a grid entry.
  const i32 gridFullCols = nCols < gridCols ? nCols : gridCols;
  for (i32 y = 0; y < h; ++y) {
    const u8* Y = image->pu8Plane[0] + static_cast<ptrdiff_t>(y) * image->iPitch[0];
    const u8* U = image->pu8Plane[1] + static_cast<ptrdiff_t>(y) * image->iPitch[1];
    const u8* V = image->pu8Plane[2] + static_cast<ptrdiff_t>(y) * image->iPitch[2];
    const i32 gy = y / s;
    i16* row = gy < gridRows ? grid + static_cast<ptrdiff_t>(gy) * gridCols : nullptr;
    i32 x = 0;
    for (i32 gx = 0; gx < nCols; ++gx) {
      u16 acc = 0;
      for (i32 k = 0; k < s; ++k, ++x) {
        ++histogram[Y[x]];
        // U and V are read at the same x and y as Y, so the three planes have equal size. A pixel
        // adds at most 255 + 128 = 383, so cells up to 9 x 9 pixels sum to at most 31023 and fit
        // the signed grid.
        acc = static_cast<u16>(acc + Y[x] + ((abs(U[x] - 128) + abs(V[x] - 128) + 1) >> 1));
      }
      if (row && gx < gridFullCols) row[gx] = static_cast<i16>(static_cast<u16>(row[gx]) + acc);
    }
    for (; x < w; ++x) ++histogram[Y[x]];
    // Copies the running sum, not a mean, so the division below treats it like its neighbour.
    if (row && nCols >= 1 && nCols < gridCols) row[nCols] = row[nCols - 1];
  }
  const i32 n = s * s;
  for (i32 i = 0; i < gridCols * gridRows; ++i) grid[i] = static_cast<i16>((grid[i] + n / 2) / n);
  if (h / s < gridRows && gridRows >= 2)
    memcpy(grid + static_cast<ptrdiff_t>(gridRows - 1) * gridCols, grid + static_cast<ptrdiff_t>(gridRows - 2) * gridCols,
           sizeof(i16) * gridCols);
  if (mean && table) {
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += static_cast<double>(table[v]) * histogram[v];
    const double count = static_cast<double>(w) * h;
    *mean = count > 0 ? sum / count : 0.0;
  }
}

}  // extern "C"
