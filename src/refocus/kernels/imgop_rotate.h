// Exact rotations of planes by quarter turns, for pixels of 1, 2 and 3 bytes.
//
// The source is W x H pixels; the destination is H x W pixels for 90 and 270
// degrees and W x H for 180 (and 0, 3-byte pixels only), already allocated by
// the caller with its own pitch. Source pixel (x, y) goes to
//   90:  d[x][H - 1 - y]        (clockwise)
//   180: d[H - 1 - y][W - 1 - x]
//   270: d[W - 1 - x][y]        (anticlockwise)
// Pixels move whole; their bytes keep their order. The source rows are split
// into at most min(nTasks, 8) stripes on the pool (one stripe on the calling
// thread without a pool; nothing with a pool and nTasks < 1).
// dstW and dstH are accepted for the callers' convenience and not read.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_ROTATE_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_ROTATE_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// 8-bit plane. VL_OK, or VL_UNSUPPORTED for an angle other than 90, 180, 270
// (nothing written).
i32 ImgOp_Rotate(WorkerPool* pool, i32 nTasks, i32 angle, const u8* src, i32 srcPitch, i32 W, i32 H,
                 u8* dst, i32 dstPitch, i32 dstW, i32 dstH);
// Interleaved two-byte pixels (chroma pairs); W counts pairs.
i32 ImgOp_RotateUv(WorkerPool* pool, i32 nTasks, i32 angle, const u8* src, i32 srcPitch, i32 W, i32 H,
                   u8* dst, i32 dstPitch, i32 dstW, i32 dstH);
// Three-byte pixels. Angle 0 is also accepted: a row-by-row copy on the
// calling thread.
i32 ImgOp_Rotate3(WorkerPool* pool, i32 nTasks, i32 angle, const u8* src, i32 srcPitch, i32 W, i32 H,
                  u8* dst, i32 dstPitch, i32 dstW, i32 dstH);

// Row kernels of the half turn: the n pixels of src, read left to right, are
// written right to left so that src pixel 0 lands at dst pixel n - 1. The
// vector twins handle whole 16-pixel blocks from the left and return how many
// pixels they moved; the scalar function finishes the row.
void ImgOp_ReverseRow1_C(const u8* src, u8* dst, i32 n);
void ImgOp_ReverseRow2_C(const u8* src, u8* dst, i32 n);
void ImgOp_ReverseRow3_C(const u8* src, u8* dst, i32 n);
i32 ImgOp_ReverseRow1_NEON(const u8* src, u8* dst, i32 n);
i32 ImgOp_ReverseRow2_NEON(const u8* src, u8* dst, i32 n);
i32 ImgOp_ReverseRow3_NEON(const u8* src, u8* dst, i32 n);

#endif
