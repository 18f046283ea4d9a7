// Box blur of an 8-bit plane: every pixel becomes the fixed-point mean of the
// (2r+1) x (2r+1) window around it, edge pixels replicated outwards.
//
// Each strip of rows keeps one u32 accumulator row A (modulo 2^32): A[0] = 0
// and A[j] is the sum, over the rows of the current vertical window, of the
// first j samples of each row's extended row (r copies of s[0], the row, r
// copies of s[w-1]). A window sum is A[x + 2r + 1] - A[x], so the cost per row
// does not grow with the radius.
#ifndef VORLUNE_COMMON_IMGPRIM_BOXBLUR_H
#define VORLUNE_COMMON_IMGPRIM_BOXBLUR_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Strips of a pooled run.
#define IMGPRIM_BOXBLUR_STRIPS 16
// Scratch entries of one strip beyond the accumulator's w + 2r + 1.
#define IMGPRIM_BOXBLUR_SPARE 100

typedef struct BoxBlurStripArgs {
  i32 width;
  i32 height;
  const u8* source;
  i32 sourcePitch;
  u8* destination;
  i32 destinationPitch;
  i32 firstRow;
  i32 endRow;  // exclusive
  i32 radius;
  u32* scratch;
} BoxBlurStripArgs;

// Blurs src into dst (distinct planes of one size). A radius above the width
// becomes (width - 1) | 1. A null pool runs on the calling thread; otherwise
// the rows go to 16 strips posted to the pool.
// 0; -1 for a null plane; -2 for a width or height below 1 or a negative
// radius; -5 when the scratch cannot be allocated (nothing written).
i32 ImgPrim_BoxBlurU8(WorkerPool* pool, const u8* src, u8* dst, i32 width, i32 height, i32 srcPitch,
                      i32 dstPitch, i32 radius);

// Writes destination rows [firstRow, endRow). scratch holds at least
// width + 2 * radius + 101 entries and is cleared here.
void ImgPrim_BoxBlurStrip(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch,
                          i32 firstRow, i32 endRow, i32 radius, u32* scratch);

// Pool task: args is a BoxBlurStripArgs.
void ImgPrim_BoxBlurStripTask(void* args);

// A[0] = 0; adds the prefix sums of row's extended row into A[1 .. w + 2r].
void ImgPrim_BoxAccAddRow(u32* acc, const u8* row, i32 width, i32 radius);

// A[0] = 0; adds the prefix sums of (entering - leaving), sample by sample
// over the two extended rows, into A[1 .. w + 2r].
void ImgPrim_BoxAccSlideRow(u32* acc, const u8* entering, const u8* leaving, i32 width, i32 radius);

// dst[x] = (recip * (A[x + 2r + 1] - A[x]) + 0x200000) >> 22.
void ImgPrim_BoxAccEmitRow(u8* dstRow, const u32* acc, i32 width, i32 radius, i32 recip);

#ifdef __cplusplus
}
#endif

#endif
