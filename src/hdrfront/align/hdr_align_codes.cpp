// Gradient-sign code bitmaps: two bits per sample saying whether brightness
// falls from top to bottom and from left to right by more than 4 levels.
#include <string.h>

#include "hdrfront/align/hdr_align_bitmaps.h"
#include "hdrfront/align/hdr_align_sampling.h"

using hdralign::LevelGrid;
using hdralign::MakeGrid;

namespace {

// Reads all four neighbours, so x and y must lie at least one sample inside the grid. The test is
// strict and one-sided: up = 100 sets bit 0 for down = 95 but not for down = 96, and a rise in
// brightness gives the same 0 as a flat area.
inline u8 Code(const LevelGrid& g, i32 x, i32 y) {
  const i32 up = *g.At(x, y - 1), down = *g.At(x, y + 1);
  const i32 left = *g.At(x - 1, y), right = *g.At(x + 1, y);
  return static_cast<u8>((up > down + 4 ? 1 : 0) | (left > right + 4 ? 2 : 0));
}

}  // namespace

extern "C" {

i32 HdrAlign_GradientCodes(const u8* img, i32 level, i32 /*imgWidth*/, i32 /*imgHeight*/, i32 imgPitch, i32 width,
                           i32 height, i32 levelPitch, u8* codes, i32 rowBytes, i32 kind) {
  if (width <= 0 || height <= 0) return VL_OK;
  // Below three samples either way nothing is computed and the edge copies
  // would reach past the bitmap: the level's codes are 0.
  if (width < 3 || height < 3) {
    for (i32 y = 0; y < height; ++y) memset(codes + static_cast<size_t>(y) * rowBytes, 0, static_cast<size_t>(width));
    return VL_OK;
  }
  const LevelGrid g = MakeGrid(img, level, imgPitch, levelPitch, kind);
  // Inner rows are finished first, edge columns included, because the first and last rows are then
  // copied whole from them. The corners thereby get the code of the nearest computed sample.
  for (i32 y = 1; y < height - 1; ++y) {
    u8* row = codes + static_cast<size_t>(y) * rowBytes;
    for (i32 x = 1; x < width - 1; ++x) row[x] = Code(g, x, y);
    row[0] = row[1];
    row[width - 1] = row[width - 2];
  }
  // At height 3 both edge rows are copies of row 1, the only computed one.
  memcpy(codes, codes + rowBytes, static_cast<size_t>(width));
  memcpy(codes + static_cast<size_t>(height - 1) * rowBytes, codes + static_cast<size_t>(height - 2) * rowBytes,
         static_cast<size_t>(width));
  return VL_OK;
}

i32 HdrAlign_GradientCodesMosaic(const u8* img, i32 level, i32 /*imgWidth*/, i32 /*imgHeight*/, i32 imgPitch,
                                 i32 width, i32 height, i32 levelPitch, u8* codes, i32 bw, i32 bh, i32 rowBytes, i32 s,
                                 i32 kind) {
  const LevelGrid g = MakeGrid(img, level, imgPitch, levelPitch, kind);
  // For width 640 and s = 1, bw is 320: cells are 160 samples wide, tiles 80, and offX = 40
  // centres each tile in its cell.
  const i32 cellW = width / 4, cellH = height / 4;
  i32 offX, offY;
  hdralign::MosaicOffsets(s, cellW, cellH, &offX, &offY);
  const i32 tw = bw / 4, th = bh / 4;
  for (i32 i = 0; i < 4; ++i) {
    // The last band absorbs the remainder: bh = 90 gives bands of 22, 22, 22 and 24 rows. Below bh
    // = 4 the first three bands are empty and are skipped.
    const i32 bandH = i < 3 ? th : bh - 3 * th;
    const i32 y0 = i * th;
    if (bandH <= 0) continue;
    if (bandH < 3) {
      // No computed rows: the band's codes are 0.
      for (i32 r = 0; r < bandH; ++r) memset(codes + static_cast<size_t>(y0 + r) * rowBytes, 0, static_cast<size_t>(bw));
      continue;
    }
    for (i32 j = 0; j < 4; ++j) {
      // Tile widths are judged one by one: bw = 10 gives 2, 2, 2 and 4, so the first three tiles
      // get code 0 while the last one still has two computed columns.
      const i32 tileW = j < 3 ? tw : bw - 3 * tw;
      const i32 x0 = j * tw;
      if (tileW <= 0) continue;
      for (i32 r = 1; r < bandH - 1; ++r) {
        u8* row = codes + static_cast<size_t>(y0 + r) * rowBytes + x0;
        if (tileW < 3) {
          memset(row, 0, static_cast<size_t>(tileW));
          continue;
        }
        const i32 sy = i * cellH + offY + r;
        // With the 640-wide level above, tile j = 1 at c = 1 is centred on level column 160 + 40 +
        // 1 - 1 = 200. Rows carry no such minus one. Images built through this function share the
        // column offset, so their codes stay comparable with each other.
        for (i32 c = 1; c < tileW - 1; ++c) row[c] = Code(g, j * cellW + offX + c - 1, sy);
        row[0] = row[1];
        row[tileW - 1] = row[tileW - 2];
      }
    }
    // Has to follow the tile loop: the copied row spans all four tiles, so each must have filled
    // its part of the inner row, its edge columns or its zeros included.
    memcpy(codes + static_cast<size_t>(y0) * rowBytes, codes + static_cast<size_t>(y0 + 1) * rowBytes,
           static_cast<size_t>(bw));
    memcpy(codes + static_cast<size_t>(y0 + bandH - 1) * rowBytes, codes + static_cast<size_t>(y0 + bandH - 2) * rowBytes,
           static_cast<size_t>(bw));
  }
  return VL_OK;
}

i32 HdrAlign_GradientBitmapsPair(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* mov, i32 level,
                                 i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height, i32 levelPitch,
                                 u8* refCodes, u8* movCodes, i32 bw, i32 bh, i32 rowBytes, i32 s, i32 kind) {
  // The null third image and output make the triple form skip that entry.
  return HdrAlign_GradientBitmapsTriple(mem, ctx, ref, mov, nullptr, level, imgWidth, imgHeight, imgPitch, width,
                                        height, levelPitch, refCodes, movCodes, nullptr, bw, bh, rowBytes, s, kind);
}

i32 HdrAlign_GradientBitmapsTriple(MemHandle /*mem*/, HdrFrontContext* /*ctx*/, const u8* ref, const u8* movA,
                                   const u8* movB, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width,
                                   i32 height, i32 levelPitch, u8* refCodes, u8* aCodes, u8* bCodes, i32 bw, i32 bh,
                                   i32 rowBytes, i32 s, i32 kind) {
  const u8* img[3] = {ref, movA, movB};
  u8* out[3] = {refCodes, aCodes, bCodes};
  for (int k = 0; k < 3; ++k) {
    // An entry needs both its image and its output; a missing one is passed over without an error.
    if (!img[k] || !out[k]) continue;
    if (s <= 0)
      HdrAlign_GradientCodes(img[k], level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, out[k], rowBytes,
                             kind);
    else
      HdrAlign_GradientCodesMosaic(img[k], level, imgWidth, imgHeight, imgPitch, width, height, levelPitch, out[k], bw,
                                   bh, rowBytes, s, kind);
  }
  return VL_OK;
}

}  // extern "C"
