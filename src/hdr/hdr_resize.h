// Pooled crop and resize of plane 0 of an image: a row copy when no
// resampling is needed, an exact doubling with a four-tap half-pixel filter
// when the destination is twice the whole source, and a bicubic resize
// (cubic convolution, a = -0.5, 10-bit weights) otherwise, in row bands on a
// worker pool.
//
// Rectangles are four u32 (left, top, right, bottom) with right and bottom
// exclusive; (0, 0, 0, 0) and (0, 0, srcW, srcH) mean the whole source.
// Taps outside the source repeat the nearest edge pixel (the source, not the
// rectangle: a crop samples its neighbours).
//
// Doubling: U(j) doubles source row j: U[2i] = s[i], U[2i + 1] =
// T[((9 (s[i] + s[i + 1]) - (s[i - 1] + s[i + 2]) + 8) >> 4) + 32]; row 2j of
// the result is U(j), row 2j + 1 the same filter over U(j - 1) .. U(j + 2).
// T is the clamp table (entry k = clamp(k - 32, 0, 255)).
//
// Bicubic: column x samples source position p = x W / dstW (cropped: left +
// x W / dstW as one fused multiply-add), ix = trunc(p), fraction f =
// trunc((p - ix) 1024 + 0.5) (up to 1024); rows likewise. A row of four
// horizontal taps with weights W(1 + f), W(f), W(1 - f), W(2 - f) (entries
// 2f + 1, 2f, 2(1024 - f), 2(1024 - f) + 1 of the weight table) is summed in
// 32 bits, and four such rows with the row weights give (sum + 2^19) >> 20
// clamped to 0..255. The four weights of a fraction need not sum to 1024.
#ifndef VORLUNE_HDR_HDR_RESIZE_H
#define VORLUNE_HDR_HDR_RESIZE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One destination column of the bicubic paths.
typedef struct HdrColPos {
  u16 usSrcX;  // source column at or left of the sampling position
  u16 usFrac;  // fraction in 1/1024, 0..1024
} HdrColPos;

// Working state of one bicubic band task.
typedef struct HdrBicubicTaskCtx {
  i32* pi32Block;     // 5 dstW words: four row buffers and the column table
  i32* pi32Weight;    // the task's copy of the weight table (2050 entries), then four weights a column
  i32* pi32Row[4];    // horizontally filtered source rows
  HdrColPos* pstColPos;
  i32 iFirstSafe;     // first column whose four taps lie inside the row
  i32 iSafeEnd;       // one past the last such column
} HdrBicubicTaskCtx;

// The record of one band task.
typedef struct HdrResizeBandRec {
  const u8* pu8Src;
  i32 iSrcWidth;
  i32 iSrcHeight;
  i32 iSrcPitch;
  u8* pu8Dst;
  i32 iDstWidth;
  i32 iDstHeight;
  i32 iDstPitch;
  i32 iRowStart;  // destination rows [iRowStart, iRowEnd)
  i32 iRowEnd;
  const u32* prcCrop;  // cropped bicubic path: the rectangle
  u8* pu8Scratch;      // doubling path: 4 dstW bytes owned by the band
  HdrBicubicTaskCtx* pstCtx;  // bicubic paths
} HdrResizeBandRec;

// Resamples plane 0 of pSrc (or rect of it) into plane 0 of pDst on a pool of
// 8 threads made for the call. VL_OK; VL_BAD_ARG for null images or planes,
// iFlag other than 1, sizes below 1, a rectangle outside the source or empty,
// or a resampling path whose smaller size in either direction is below 5
// (nothing written); VL_NO_MEMORY when the pool or a buffer cannot be had
// (nothing written).
i32 HdrPlane_CropResizePooled(MemHandle hMem, const ImageFrame* pSrc, ImageFrame* pDst, const u32 rect[4],
                              i32 iFlag);

// The whole source: row copy for equal sizes, doubling for exactly twice both
// sizes, bicubic otherwise. A null pool runs the bands on the calling thread.
i32 HdrPlane_ResizePooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
                          i32 dstH, i32 dstPitch, WorkerPool* pool, i32 nBands);
// A rectangle: row copy when its size equals the destination's, cropped
// bicubic otherwise (never the doubling path).
i32 HdrPlane_CropResizeDispatch(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, const u32 rect[4],
                                u8* dst, i32 dstW, i32 dstH, i32 dstPitch, WorkerPool* pool, i32 nBands);
// Doubling in min(nBands, 16) bands of ((dstH / n) + 1) & ~1 rows (the last
// ends at dstH). VL_OK, VL_BAD_ARG (a size below 5), VL_NO_MEMORY.
i32 HdrPlane_Upscale2xPooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
                             i32 dstH, i32 dstPitch, WorkerPool* pool, i32 nBands);
// Bicubic in 8 bands (nBands is not used).
i32 HdrPlane_ResizeBicubicPooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
                                 i32 dstH, i32 dstPitch, WorkerPool* pool, i32 nBands);
i32 HdrPlane_CropResizeBicubicPooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                     const u32 rect[4], u8* dst, i32 dstW, i32 dstH, i32 dstPitch, WorkerPool* pool);

// Task bodies (argument: HdrResizeBandRec*).
void HdrPlane_Upscale2xBand(void* rec);
void HdrPlane_BicubicBandTask(void* rec);
void HdrPlane_CropBicubicBandTask(void* rec);
void HdrPlane_BicubicBand(const HdrResizeBandRec* rec);
void HdrPlane_CropBicubicBand(const HdrResizeBandRec* rec);

// Row kernels.
void HdrPlane_Upscale2xRow(const u8* src, u8* dst, i32 dstWidth);
void HdrPlane_Interp4Row(const u8* a, const u8* b, const u8* c, const u8* d, u8* out, i32 n);
void HdrPlane_BicubicRowH(const u8* srcRow, i32* out, i32 srcW, i32 dstW, i32 firstSafe, i32 safeEnd,
                          const HdrColPos* cols, const i32* weights);
void HdrPlane_BicubicRowV(const i32* r0, const i32* r1, const i32* r2, const i32* r3, u8* out, i32 n, i32 w0,
                          i32 w1, i32 w2, i32 w3);

// Set-up: the weight table (entries 2i, 2i + 1 = W0(i / 1024), W1(1 + i /
// 1024) in 1/1024, entries 2048 and 2049 zero), the task contexts.
void HdrPlane_BicubicWeightTable(i32 table[2050]);
// Gives ctx its row block (when it has none) and weight table, and copies
// the master's column table, weights and safe range. VL_OK or VL_NO_MEMORY.
i32 HdrPlane_BicubicCtxInit(MemHandle hMem, i32 dstW, const HdrBicubicTaskCtx* master, HdrBicubicTaskCtx* ctx);
void HdrPlane_BicubicCtxFree(MemHandle hMem, HdrBicubicTaskCtx* ctx);

// The clamp table: entry k = clamp(k - 32, 0, 255), k = 0..319.
const u8* HdrPlane_ClampTable(void);

#ifdef __cplusplus
}
#endif

#endif
