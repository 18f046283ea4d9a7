// Edge-preserving smoothing in the normalised-convolution form of the domain
// transform: each row is mapped onto a stretched axis whose spacing grows
// with the local value change (1 + q |step|, q = sigma_s / sigma_r), a box of
// fixed radius runs along that axis, then the same down the columns, for N
// iterations with shrinking radii (at most 100). The map guides itself, so
// its steps stay sharp. The passes write their output transposed, so the
// column pass is the row pass again.
#ifndef VORLUNE_DEPTH_DEPTH_DTF_H
#define VORLUNE_DEPTH_DEPTH_DTF_H

#include "platform/vl_types.h"

#define DT_RECIP_ENTRIES 201

// Entry 0 = 32768, entry n = floor(32768 / n).
extern const u32 DomainTransform_RecipTable[DT_RECIP_ENTRIES];

typedef struct DomainBoxRecord {
  const u16* pSrc;     // rows of iWidth
  u16* pDst;           // written transposed: (x, row) at x * iHeight + row
  const u32* pCoords;  // rows of iWidth, increasing along each row
  i32 iWidth;
  i32 iHeight;
  i32 iRadius;
  i32 iFirstRow;
  i32 iEndRow;
} DomainBoxRecord;

// Filters the 8-bit map (rows at w rounded up to 128) in place; 0. Without
// its five work buffers (from `mem`) the map stays as it is. pool: null, or
// a WorkerPool whose threads take bands of each pass's rows (the result is
// the same either way).
i32 DomainTransform_Smooth(MemHandle mem, u8* map, i32 w, i32 h, i32 iterations, const void* pool, f32 sigmaS,
                           f32 sigmaR);
// The window of x holds every sample whose coordinate lies in [C(x) - r,
// C(x) + r); its mean divides through the reciprocal table.
void DomainTransform_BoxPass(const DomainBoxRecord* rec);
void DomainTransform_BoxPassAll(const u16* src, u16* dst, const u32* coords, i32 width, i32 height, i32 r);
// c interleaved channels sharing one window per sample.
void DomainTransform_BoxPassChannels(const u16* src, u16* dst, const u32* coords, i32 width, i32 height, i32 c,
                                     i32 r);
// c-channel 16-bit data (in place) guided by a 3-byte colour image (steps
// from the largest channel difference); work memory from the process heap.
i32 DomainTransform_SmoothChannels(i32 unused, const u8* guide, u16* data, i32 w, i32 h, i32 guidePitch, i32 c,
                                   i32 iterations, f32 sigmaS, f32 sigmaR);

// The box radius of iteration i of N for sigma_s.
i32 DomainTransform_Radius(f32 sigmaS, i32 i, i32 iterations);

#endif
