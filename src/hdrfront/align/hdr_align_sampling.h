// Level sample addressing shared by the bitmap builders (see
// hdr_align_bitmaps.h for the grid).
#ifndef VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_SAMPLING_H
#define VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_SAMPLING_H

#include <stddef.h>

#include "platform/vl_types.h"

namespace hdralign {

struct LevelGrid {
  const u8* base;   // sample (0, 0)
  ptrdiff_t rowStep;
  ptrdiff_t colStep;
  const u8* At(i32 x, i32 y) const { return base + y * rowStep + x * colStep; }
};

inline LevelGrid MakeGrid(const u8* img, i32 level, i32 imgPitch, i32 levelPitch, i32 kind) {
  LevelGrid g;
  if (kind == 3) {
    g.base = img + 1;
    g.rowStep = levelPitch;
    g.colStep = 3;
    return g;
  }
  const ptrdiff_t half = (ptrdiff_t(1) << level) >> 1;
  g.base = img + (static_cast<ptrdiff_t>(imgPitch) + kind) * half;
  g.rowStep = static_cast<ptrdiff_t>(imgPitch) << level;
  g.colStep = static_cast<ptrdiff_t>(kind == 2 ? 2 : 1) << level;
  return g;
}

// Tile offsets of a mosaic of shift s inside cells of cellW x cellH.
inline void MosaicOffsets(i32 s, i32 cellW, i32 cellH, i32* offX, i32* offY) {
  if (s == 1) {
    *offX = cellW / 4;
    *offY = cellH / 4;
  } else if (s == 2) {
    *offX = 3 * cellW / 8;
    *offY = 3 * cellH / 8;
  } else {
    *offX = 7 * cellW / 16;
    *offY = 7 * cellH / 16;
  }
}

}  // namespace hdralign

#endif
