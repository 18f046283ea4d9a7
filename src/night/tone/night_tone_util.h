// Small helpers the tone stage's files share.
#ifndef VORLUNE_NIGHT_TONE_NIGHT_TONE_UTIL_H
#define VORLUNE_NIGHT_TONE_NIGHT_TONE_UTIL_H

#include "night/tone/night_tone.h"

namespace nighttone {

inline i64 Clamp8(i64 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Detail gain at signed distance idx from the centre. The index is kept in
// the table, so corrupt planes cannot read outside it; the entries never
// exceed 32,767, so the signed read is the stored gain.
inline i64 Detail(const u16* centre, i64 idx) {
  if (idx < -32768) idx = -32768;
  if (idx > 32767) idx = 32767;
  return static_cast<i16>(centre[idx]);
}

// Edge weight for a detail measure e: K[(3 e) >> 3], the index kept in the table.
inline i64 EdgeWeight(const i16* K, i64 e) {
  i64 k = (3 * e) >> 3;
  if (k < 0) k = 0;
  if (k > 3071) k = 3071;
  return K[k];
}

// E of a level against its smoothed level: trunc(32 sqrt(q)), q = (diff^2 >>
// 10) + 64 (limited to 32,831 from diff^2 = 2^25 up); below 3 * 2^21 from
// the table trunc(32 sqrt(2k + 64)) at k = diff^2 >> 11.
i16 EdgeOf(i64 diff);

// Progress reporting of the row loops: 40 first, then every 10 more.
struct Progress {
  NightToneProgress cb;
  u64 user;
  i64 next;
  // true when the callback asks to stop
  bool At(i64 p) {
    if (!cb || p < next) return false;
    const bool stop = cb(static_cast<u64>(p), 0, user) != 0;
    while (next <= p) next += 10;
    return stop;
  }
};

inline bool Report(NightToneProgress cb, u64 user, u64 p) { return cb && cb(p, 0, user) != 0; }

}  // namespace nighttone

#endif

namespace nighttone {

// Coarse scale codes (2: planes of 4 x 4 blocks, 3: of 8 x 8 blocks), brought
// to the half-resolution grid with the row widening and mean routines. The
// stages call these for scale codes 2 and 3.
enum CoarseKind { kCoarseTwoPlane, kCoarsePackedChromaFirst, kCoarsePackedLumaFirst, kCoarsePlanar420,
                  kCoarsePlanar422, kCoarseFullHeight };
struct CoarseImage {
  u8* p0;
  i64 pitch0;
  u8* p1;
  i64 pitch1;
  u8* p2;
  i64 pitch2;
  i64 height, width;
};
i32 CoarseStage(MemHandle mem, WorkerPool* pool, CoarseKind kind, const CoarseImage& im, NightToneState* st,
                const u16* D, i64 scaleCode, NightToneProgress cb, u64 user);

}  // namespace nighttone
