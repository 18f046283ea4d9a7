// Resize of 8-bit images through a prepared coefficient table.
//
// ImgOp_ResizeSetup computes, once per pair of sizes, one fixed-point entry
// per output column and per output row: bits 0..15 the source index n, bits
// 16..31 a weight w in 0..128 (the fraction of the step to n + 1, 1/128 units).
// For output x, f = (x + 0.5) * srcW / dstW - 0.5 in single precision; n is f
// truncated, w = (int)((f - n) * 128 + 0.5), both 0 when f < 0; indices at or
// past the last source column are clamped to it with weight 0.
//
// Buffer layout in u32 words (owned by the caller, allocated on its handle):
//   [0]                     column limit: the first output column whose entry
//                           is clamped (dstW when none is)
//   [1, 1 + dstW)           column entries
//   [1 + dstW, +dstH)       row entries
//   then `slots` scratch areas of 2 * channels * dstW words, one per stripe.
//
// The resizes split the destination rows into min(nTasks, 8) stripes on the
// pool (one stripe on the calling thread without a pool; nothing with a pool
// and nTasks < 1). Stripe s uses scratch slot s, and one table serves one
// resize at a time; a bilinear resize uses no more stripes than the table has
// slots (the result does not depend on the stripe count). Images must have
// exactly the set-up's sizes (and the bilinear ones its channel count):
// otherwise nothing is written. Equal source and destination sizes copy the
// rows without reading the table.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_RESIZE_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_RESIZE_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Caller-held resize record; zero it before the first set-up.
typedef struct ResizeTable {
  u32* pu32Coef;   // coefficient buffer, null while empty
  i32 iChannels;   // 1 or 2 for the bilinear resize, 1 for nearest neighbour
  // The set-up's sizes and scratch slots (0 while empty), which the resizes
  // check the images and their stripe count against.
  i32 iSrcW;
  i32 iSrcH;
  i32 iDstW;
  i32 iDstH;
  i32 iSlots;
} ResizeTable;

// Frees the record's previous buffer (MMemFree on mem), then allocates and
// fills a new one. VL_OK, VL_NO_MEMORY when the buffer cannot be allocated
// (record left empty), VL_BAD_ARG for a null record or sizes outside 1..65536
// (record left empty).
// slots below 1 count as 1.
i32 ImgOp_ResizeSetup(MemHandle mem, i32 srcW, i32 srcH, i32 channels, i32 dstW, i32 dstH, i32 slots,
                      ResizeTable* table);

// The entries of one axis (dstN of them, the rule above) for srcN source
// samples; returns the first clamped output index (dstN when none is).
i32 ImgOp_ResizeFillAxis(u32* entries, i32 srcN, i32 dstN);

// Bilinear resize of an 8-bit image of table->iChannels interleaved channels
// (1 or 2). An empty table or another channel count writes nothing, except
// that equal sizes always copy.
void ImgOp_Resize(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, const ResizeTable* table);

// Nearest-neighbour resize of a single-channel 8-bit image with the same
// table: source index n + 1 when w >= 64, else n.
void ImgOp_ResizeNearestMat(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst,
                            const ResizeTable* table);

// The same on planes of 32-bit elements; pitches count elements.
void ImgOp_ResizeNearest(WorkerPool* pool, i32 nTasks, const u32* src, i32 srcW, i32 srcH, i32 srcPitch,
                         u32* dst, i32 dstW, i32 dstH, i32 dstPitch, const ResizeTable* table);

// Row kernels. Horizontal pass: n output columns from one source row into
// values scaled by 128, interpolating the first `lim` columns and taking the
// entry's own sample for the rest. Vertical pass: n values of two such rows
// (weight wy of 128 on b) into bytes, (a * (128 - wy) + b * wy + 8192) >> 14;
// the copy pass gives (a + 64) >> 7. The NEON twins handle whole blocks from
// the left of the interpolated range and return how many outputs they wrote;
// the scalar functions finish the row.
void ImgOp_ResizeHRow1_C(const u8* src, const u32* col, i32 lim, i32 n, u16* h);
void ImgOp_ResizeHRow2_C(const u8* src, const u32* col, i32 lim, i32 n, u16* h);
// Two source rows through the same entries in one pass.
void ImgOp_ResizeHRows1_C(const u8* s0, const u8* s1, const u32* col, i32 lim, i32 n, u16* h0, u16* h1);
void ImgOp_ResizeHRows2_C(const u8* s0, const u8* s1, const u32* col, i32 lim, i32 n, u16* h0, u16* h1);
// Regular run of columns: output x in 0..m-1 blends samples (pixels, for
// two channels) n0 + k * x and n0 + k * x + 1 with one weight w; k is 1, 2
// or 4. The second row is optional (s1 and h1 null). The NEON twin reads no
// byte at or past srcW samples.
void ImgOp_ResizeRun_C(const u8* s0, const u8* s1, i32 cn, i32 n0, i32 k, i32 w, i32 m, u16* h0, u16* h1);
// The run of two new rows, blended at once into the output row with weight
// wy (as ImgOp_ResizeVRow_C), keeping both resampled rows in h0 and h1.
void ImgOp_ResizeRunRows_C(const u8* s0, const u8* s1, i32 cn, i32 n0, i32 k, i32 w, i32 m, i32 wy, u16* h0,
                           u16* h1, u8* dst);
void ImgOp_ResizeVRow_C(const u16* a, const u16* b, i32 wy, u8* dst, i32 n);
void ImgOp_ResizeVCopy_C(const u16* a, u8* dst, i32 n);
i32 ImgOp_ResizeHRow1_NEON(const u8* src, const u32* col, i32 lim, u16* h);
i32 ImgOp_ResizeHRow2_NEON(const u8* src, const u32* col, i32 lim, u16* h);
i32 ImgOp_ResizeHRows1_NEON(const u8* s0, const u8* s1, const u32* col, i32 lim, u16* h0, u16* h1);
i32 ImgOp_ResizeHRows2_NEON(const u8* s0, const u8* s1, const u32* col, i32 lim, u16* h0, u16* h1);
i32 ImgOp_ResizeRun_NEON(const u8* s0, const u8* s1, i32 srcW, i32 cn, i32 n0, i32 k, i32 w, i32 m, u16* h0,
                         u16* h1);
i32 ImgOp_ResizeVRow_NEON(const u16* a, const u16* b, i32 wy, u8* dst, i32 n);
i32 ImgOp_ResizeVCopy_NEON(const u16* a, u8* dst, i32 n);

#endif
