// The face-mask engine's own maths: square roots, table-driven
// trigonometry (quarter-degree sine and cosine tables scaled by 1024),
// exponential and logarithm tables, power and a small random generator. All
// are pure functions; the tables are read-only and built on first use.
#ifndef VORLUNE_FACEMASK_FM_MATH_H
#define VORLUNE_FACEMASK_FM_MATH_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// floor(sqrt(n)), exact for every 32-bit input (restoring method, 16 rounds).
u32 FmMath_ISqrt(u32 n);
// Fast single-precision square root: an estimate from the bit pattern and
// three Heron steps; 4 and 100 give 2 and 10 exactly, 0 gives about 5e-21.
f32 FmMath_Sqrt(f32 x);

// Radians in, through whole-table look-ups: sin exact at 0, 90, 180, 270
// degrees; cos as sqrt(1 - sin^2) with its sign decided on whole degrees.
f32 FmTrig_Sin(f32 rad);
f32 FmTrig_Cos(f32 rad);
// Nearest quarter degree of the cosine table (the smaller angle on a tie),
// in radians, [0, pi]; acos(0) is 89.75 degrees.
f32 FmTrig_Acos(f32 x);
f32 FmTrig_Atan(f32 x);
// e^x from three tables; 0 below -88. Arguments below 89.
f32 FmMath_Exp(f32 x);
// ln n for integers up to 2^30 (0 below 2), from n scaled to 13 bits.
f32 FmMath_LnInt(i64 n);
// ln x for 0 < x <= 2^30 (0 outside).
f32 FmMath_Ln(f32 x);
// x^y: 0 for x = 0; e^(y ln x) for x > 0; for x < 0 the integer part of y
// (a repeated product).
f32 FmMath_Pow(f32 x, f32 y);
// Three linear-congruential steps giving 31 bits.
u32 FmMath_Rand(u32* state);

// The tables (entry counts: 361, 361, 4097, 256, 89, 4097, 1025).
const u16* FmSinTable(void);
const u16* FmCosTable(void);
const f64* FmExpFracTable(void);
const f64* FmExpFineTable(void);
const f64* FmExpIntTable(void);
const f64* FmLnFracTable(void);
const f64* FmLnFineTable(void);

#ifdef __cplusplus
}
#endif

#endif
