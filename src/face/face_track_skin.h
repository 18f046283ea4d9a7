// The tracker's skin tests over one row of the search mask.
#ifndef VORLUNE_FACE_FACE_TRACK_SKIN_H
#define VORLUNE_FACE_FACE_TRACK_SKIN_H

#include "platform/vl_types.h"

// Columns go in groups of four. With `block`, a group whose first entry is
// 2 or more (a tracked face) is left alone and in the others every entry
// whose chroma is not skin becomes 0; without it, only entries below 2 are
// tested. The columns after the last group become 0, or with `testTail` are
// tested one by one.
template <typename Skin>
inline void FaceSkin_TestRow(u8* m, const u8* cb, const u8* cr, i32 w, bool block, bool testTail, Skin skin) {
  const i32 groups = w & ~3;
  for (i32 x = 0; x < groups; x += 4) {
    if (block && m[x] >= 2) continue;
    for (i32 t = x; t < x + 4; ++t)
      if ((block || m[t] < 2) && !skin(cb[t], cr[t])) m[t] = 0;
  }
  for (i32 x = groups; x < w; ++x)
    if (!testTail || !skin(cb[x], cr[x])) m[x] = 0;
}

#endif
