// Box means with border replication (rows of exactly w samples) and the
// colour guided filter in double precision built on them, for the engine's
// depth-map refinements.
#ifndef VORLUNE_DEPTH_DEPTH_BOXMEAN_H
#define VORLUNE_DEPTH_DEPTH_BOXMEAN_H

#include "platform/vl_types.h"

// Mean over the (2r + 1)^2 square, samples outside taking the nearest
// border sample; src and dst may be the same image. Single precision; a
// temporary of w h floats from `mem` (nothing without it). Windows wider
// than the image repeat the border too.
void BoxMean_F32(const f32* src, f32* dst, i32 w, i32 h, i32 r, MemHandle mem);
// Row sums kept in single precision, columns in double; nothing unless
// 2r + 1 is below both w and h.
void BoxMean_F64(const f64* src, f64* dst, i32 w, i32 h, i32 r, MemHandle mem);
// (sum floor(65536 / (2r + 1)^2)) >> 16 in place; nothing unless 2r + 1 is
// below both w and h.
void BoxMean_U8InPlace(u8* image, i32 w, i32 h, i32 r, MemHandle mem);
// The colour-guide guided filter of p (values 0..1, filtered in place) with
// the guide's three channels as byte / 255 and regularisation eps; results
// held to 0..1. Working images from `mem`; without them p is unchanged.
void GuidedFilter_ColourF64(MemHandle mem, const u8* guide, i32 r, i32 w, i32 h, f64* p, f64 eps);

#endif
