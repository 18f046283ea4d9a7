// Per-level tables of the aperture blurs: kernel index and 14-bit fraction
// for every blur level 0..maxLevel.
//
// An index entry k (read as i16) means: k <= -2 keep the pixel; -1 mix the
// pixel with kernel 0 by the fraction; k >= 0 kernel k, mixed toward k + 1 by
// the fraction where the blur interpolates. A fraction is in 1/16384 units.
//
// A step that is not a positive finite number (a zero blur range) makes every
// level sharp: index -2, fraction 0. Indexes never wrap: levels far below the
// focus level stay sharp however small the step.
#ifndef VORLUNE_REFOCUS_RENDER_BLUR_LEVEL_H
#define VORLUNE_REFOCUS_RENDER_BLUR_LEVEL_H

#include "platform/vl_types.h"

// t = (L - L0) / s (through r = 1 / s), f = floor(t):
// index[L] = min(f, nK) - 1, fraction[L] = trunc((t - f) * 16384) when
// `fraction` and withFractions are both set. Nothing for maxLevel < 0.
void BlurLevel_BuildTables(i16* index, u16* fraction, i32 maxLevel, i32 L0, i32 nK, u64 withFractions, f32 s);

// Two passes: table A from step sA; table B continues from A's fractional
// part (0 when A is sharp) with step sB, with its fractions (0 where B is
// negative).
void BlurLevel_BuildPairTables(i16* indexA, i16* indexB, u16* fractionB, i32 maxLevel, i32 L0, i32 nK,
                               u64 withFractions, f32 sA, f32 sB);

#endif
