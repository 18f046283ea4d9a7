// Fixed-ratio down- and up-sampling of 8-bit planes, interleaved two-channel
// planes (chroma pairs, widths counted in pixels) and int16 planes.
//
// The reductions are driven by the destination size: the source must hold at
// least 4 (or 2) times its rows and columns; srcW and srcH are carried but not
// read. The up-samplings take dstW = 2 * srcW or 2 * srcW + 1 and dstH =
// 2 * srcH or 2 * srcH + 1 (an odd size repeats the last column or row), for
// sources of at least 2 x 2.
//
// All but ImgOp_UpScale2xMid split their rows into min(nTasks, 8) stripes on
// the pool (one stripe on the calling thread without a pool; nothing with a
// pool and nTasks < 1). Results do not depend on the pool or on nTasks.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_SAMPLE_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_SAMPLE_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// d = sum of the 4 x 4 block / 16, rounded to nearest, ties to even.
void ImgOp_DownScale4x4(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
// Two-channel: d = rounded mean of the centre 2 x 2 pixels (rows 4y+1, 4y+2,
// columns 4x+1, 4x+2) of each 4 x 4 block.
void ImgOp_DownScale4xCentre(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
// Two-channel: d = (sum of the 2 x 2 block + 2) >> 2.
void ImgOp_DownScale2xUv(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
// 8-bit: d = (sum of the 2 x 2 block + 2) >> 2 over dstW x dstH.
void ImgOp_DownScale2x(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                       i32 dstW, i32 dstH, i32 dstPitch);
// int16, pitches in elements: d = (sum + 2) >> 2 with an arithmetic shift.
void ImgOp_DownScale2xS16(WorkerPool* pool, i32 nTasks, const i16* src, i32 srcW, i32 srcH, i32 srcPitch,
                          i16* dst, i32 dstW, i32 dstH, i32 dstPitch);

// 8-bit 2x enlargement with 1/4 and 3/4 weights in both directions; the first
// and last output rows and columns repeat the source's edges. Stripes split
// the source rows (height rounded down to even). scratch holds
// 2 * dstW u16 entries per stripe: min(nTasks, 8) * 2 * dstW with a pool,
// 2 * dstW without.
void ImgOp_UpScale2x(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                     i32 dstW, i32 dstH, i32 dstPitch, u16* scratch);

// The rows of that enlargement that source rows [first, end) produce
// (2r + 1 and 2r + 2 for each source row r below the last, with output row 0
// when first is 0 and the last output row when end is srcH), on the scalar
// rules or their vector twins; rows holds two rows of rowLen >= 2 * srcW u16
// entries.
void ImgOp_UpScale2xRows(const u8* src, i32 srcW, i32 srcH, i64 srcPitch, u8* dst, i64 dstPitch, i32 first,
                         i32 end, u16* rows, i32 rowLen, bool neon);

// Two-channel 2x enlargement: source pixels at even positions of even rows,
// rounded means of two (or four) neighbours between; the last pixel and the
// last row are doubled. Four fixed stripes over the source rows with a pool
// (nTasks is not read), one without. VL_OK, or VL_NO_MEMORY when the stripe
// records cannot be allocated (nothing written then).
i32 ImgOp_UpScale2xMid(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                       i32 dstW, i32 dstH, i32 dstPitch);

// The output row pairs 2r, 2r + 1 of that enlargement for source rows r in
// [first, end) (the last source row doubled), on the scalar rules or their
// vector twins; srcW counts pixels.
void ImgOp_UpScale2xMidRows(const u8* src, i32 srcW, i32 srcH, i64 srcPitch, u8* dst, i64 dstPitch, i32 first,
                            i32 end, bool neon);

// Row kernels: n output pixels each. The NEON twins handle whole blocks from
// the left and return how many outputs they wrote; the scalar functions
// finish the row from there.
void ImgOp_DownScale4x4Row_C(const u8* s, i64 pitch, u8* d, i32 n);
void ImgOp_DownScale4xCentreRow_C(const u8* s1, const u8* s2, u8* d, i32 n);
void ImgOp_DownScale2xRow_C(const u8* s0, const u8* s1, u8* d, i32 n);
void ImgOp_DownScale2xUvRow_C(const u8* s0, const u8* s1, u8* d, i32 n);
void ImgOp_DownScale2xS16Row_C(const i16* s0, const i16* s1, i16* d, i32 n);
i32 ImgOp_DownScale4x4Row_NEON(const u8* s, i64 pitch, u8* d, i32 n);
i32 ImgOp_DownScale4xCentreRow_NEON(const u8* s1, const u8* s2, u8* d, i32 n);
i32 ImgOp_DownScale2xRow_NEON(const u8* s0, const u8* s1, u8* d, i32 n);
i32 ImgOp_DownScale2xUvRow_NEON(const u8* s0, const u8* s1, u8* d, i32 n);
i32 ImgOp_DownScale2xS16Row_NEON(const i16* s0, const i16* s1, i16* d, i32 n);

#endif
