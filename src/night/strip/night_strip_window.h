// Window sums over w x w blocks for the block fusions, at a constant cost
// per block whatever w: each block row's differences become a prefix row
// (running sum along the row), the last w prefix rows sit in a ring, and
// their sum is kept per position, so a window sum is one difference of two
// vertical sums w positions apart. Sums wrap modulo 2^32; the differences
// read from them stay exact.
//
// A row is extended by two blocks on each side (ext index = block + 2); the
// caller puts virtual blocks there when that side has no overlap.
#ifndef VORLUNE_NIGHT_STRIP_NIGHT_STRIP_WINDOW_H
#define VORLUNE_NIGHT_STRIP_NIGHT_STRIP_WINDOW_H

#include <cstring>

#include "platform/vl_types.h"

struct NightWindowSums {
  u32* ring;  // w slots x 3 differences x cap prefix entries
  u32* vs;    // 3 x cap
  i32 cap;
  i32 ext;    // extended blocks per row
  i32 w;
  i32 slot;
};

inline void NightWindow_Init(NightWindowSums* s, u32* ring, u32* vs, i32 cap, i32 ext, i32 w) {
  s->ring = ring;
  s->vs = vs;
  s->cap = cap;
  s->ext = ext;
  s->w = w;
  s->slot = 0;
  std::memset(ring, 0, sizeof(u32) * static_cast<size_t>(w) * 3 * cap);
  std::memset(vs, 0, sizeof(u32) * 3 * static_cast<size_t>(cap));
}

// Enters one block row; diff(d, e) gives difference d (0 luma, 1 and 2
// chroma) of extended block e.
template <typename Diff>
inline void NightWindow_Push(NightWindowSums* s, Diff diff) {
  for (i32 d = 0; d < 3; ++d) {
    u32* P = s->ring + (static_cast<size_t>(s->slot) * 3 + d) * s->cap;
    u32* V = s->vs + static_cast<size_t>(d) * s->cap;
    u32 run = 0;
    for (i32 e = 0; e < s->ext; ++e) {
      run += diff(d, e);
      V[e + 1] += run - P[e + 1];
      P[e + 1] = run;
    }
  }
  s->slot = s->slot + 1 == s->w ? 0 : s->slot + 1;
}

// Window sum of difference d centred on extended block c.
inline u32 NightWindow_Sum(const NightWindowSums* s, i32 d, i32 c) {
  const u32* V = s->vs + static_cast<size_t>(d) * s->cap;
  const i32 h = (s->w - 1) / 2;
  return V[c + h + 1] - V[c - h];
}

#endif
