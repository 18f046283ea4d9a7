// Warps of the strip fusion: a frame resampled into a strip through one
// affine or projective transform, one transform per cell of a grid, or an
// axis-aligned scale and shift.
//
// A transform maps a destination pixel (x, y) to the source position
// (a x + b y + c, d x + e y + f), divided by (g x + h y + i) for kind 2.
// The transform warps walk the destination in 16 x 16 blocks: a block whose
// source footprint lies well inside the plane is made by one block kernel
// (7-bit weights, one step per column and row: shear and the perspective
// change across the block are not applied inside it); every other block goes
// row by row through a 16.16 fixed-point sampler with an explicit border
// rule. Chroma of 0x801/0x802 (interleaved pairs) and 0x601 (two planes) is
// warped with the transform in half-size coordinates; other formats get
// their luma plane only.
#ifndef VORLUNE_NIGHT_STRIP_NIGHT_WARP_H
#define VORLUNE_NIGHT_STRIP_NIGHT_WARP_H

#include "night/align/dense_mat.h"
#include "platform/vl_types.h"

struct NightWarpPlaneCtx;

// Block kernel: 16 x 16 destination pixels at dst (row step dstStep) from
// source positions x0 + k sx, y0 + r sy.
typedef void (*NightWarpBlockFn)(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx,
                                 f32 sy);
// Block test: runs the block kernel and answers 1 when the block's footprint
// lies inside the plane (strictly more than 2 px from the top-left, 4 px
// from the bottom-right), else 0 with nothing written.
typedef i32 (*NightWarpBlockTestFn)(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 bx, i32 by,
                                    i32 W, i32 H, const f32* T, i32 srcStep, i32 dstStep, u8* scratch);
// Row walker: bw x bh destination pixels at (bx, by) of dst.
typedef void (*NightWarpRowsFn)(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, i32 bx, i32 by,
                                i32 bw, i32 bh, const f32* T);
// Row sampler: n pixels from the 16.16 position (X, Y) stepping (dX, dY).
typedef void (*NightWarpSampleFn)(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 n, i32 X, i32 Y,
                                  i32 dX, i32 dY);

struct NightWarpPlaneCtx {
  i32 channels;    // 1, or 2 for interleaved chroma pairs
  f32 a00;         // the transform's first coefficient: picks the block kernel
  u8 isAffine;     // kind 1
  u8 blockCopy;    // copies allowed and |a00 - 1| < 0.01
  u8 keepOutside;  // |a00 - 1| <= 0.001: the sampler leaves outside pixels alone
  NightWarpBlockFn blockKernel;
  NightWarpBlockTestFn blockTest;
  NightWarpRowsFn rowWalker;
  NightWarpSampleFn rowSampler;
};

// Fills ctx for a plane of `channels` bytes per pixel (the kernel table).
void NightWarp_InitPlaneCtx(NightWarpPlaneCtx* ctx, i32 channels, f32 a00, i32 kind, i64 allowBlockCopy);

// Warps src into dst (dst's size is the output size). VL_OK.
i32 NightWarp_Transform(const ImageFrame* src, ImageFrame* dst, const f32* T, i32 kind, i64 allowBlockCopy);
// Each destination block takes the cell of the n x n grid over the gridW x
// gridH frame under its top-left corner, (offX, offY) being the destination
// origin's place in the frame. The grid is rewritten for chroma (c and f
// halved; kind 2 also g and h doubled) and left so: rebuild it before reuse.
i32 NightWarp_Grid(const ImageFrame* src, ImageFrame* dst, i32 n, f32* grid, i32 offX, i32 offY, i32 gridW, i32 gridH,
                   i32 kind, i64 allowBlockCopy, f32 a00);
// xs = a x + c, ys = e y + f (b and d ignored). VL_OK; VL_NO_MEMORY when a
// plane's tables cannot be allocated (that plane unwritten).
i32 NightWarp_ScaleShift(const ImageFrame* src, ImageFrame* dst, const f32* T);

// Plane drivers and kernel families (the tests reach them).
void NightWarp_BlockDriver(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, const f32* T);
void NightWarp_GridBlockDriver(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, const f32* grid,
                               i32 n, i32 offX, i32 offY, i32 gridW, i32 gridH, i32 cellFloats);
i32 NightWarp_TryBlockAffine(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 bx, i32 by, i32 W, i32 H,
                             const f32* T, i32 srcStep, i32 dstStep, u8* scratch);
i32 NightWarp_TryBlockProjective(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 bx, i32 by, i32 W,
                                 i32 H, const f32* T, i32 srcStep, i32 dstStep, u8* scratch);
void NightWarp_RowsAffine(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, i32 bx, i32 by, i32 bw,
                          i32 bh, const f32* T);
void NightWarp_RowsProjective(const NightWarpPlaneCtx* ctx, const DenseMat* src, DenseMat* dst, i32 bx, i32 by,
                              i32 bw, i32 bh, const f32* T);
void NightWarp_SampleRowU8(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 n, i32 X, i32 Y, i32 dX,
                           i32 dY);
void NightWarp_SampleRowUV(const NightWarpPlaneCtx* ctx, const DenseMat* src, u8* dst, i32 n, i32 X, i32 Y, i32 dX,
                           i32 dY);
void NightWarp_BlockCopyU8(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockCopyUV(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockShiftU8(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockShiftUV(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockReduceU8(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockReduceUV(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockScaleU8(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);
void NightWarp_BlockScaleUV(const DenseMat* src, u8* dst, i32 dstStep, u8* scratch, f32 x0, f32 y0, f32 sx, f32 sy);

// Scale-and-shift tables of one plane: entries hold the source index in the
// low 16 bits and a 7-bit fraction above; rowBuf holds two destination rows
// of Q7 values (channels per pixel).
struct NightWarpResizeTables {
  u32* cols;
  u32* rows;
  u32* rowBuf;
  i32 inRange;
};
// VL_OK or VL_NO_MEMORY (nothing left allocated).
i32 NightWarp_BuildResizeTables(NightWarpResizeTables* t, i32 dW, i32 dH, i32 sW, i32 sH, i32 channels, f32 a, f32 c,
                                f32 e, f32 f);
void NightWarp_FreeResizeTables(NightWarpResizeTables* t);
void NightWarp_ResizeRows(const NightWarpResizeTables* t, const DenseMat* src, DenseMat* dst, i32 channels);

#endif
