// Per-pixel operations on pairs of 8-bit images: weighted blends of luma and
// interleaved chroma planes, mask intersection, pixel-wise maximum and the
// chroma byte swap.
//
// All images are cv::Mat headers over 8-bit data, each addressed with its own
// row step. Luma-type images have one byte per pixel; chroma-type images
// (the Uv blends and ImgOp_ChromaPass) have `cols` interleaved byte pairs per
// row. A weight w of 0 selects the first image; the chroma blends read the
// weight of pair (x, y) from W[2y][2x] (the weight map has luma resolution).
//
// Rows are split into min(nTasks, 8) stripes on the pool (exactly nTasks for
// ImgOp_ChromaPass); without a pool the whole image is done on the calling
// thread. A destination may be one of its sources (the operations are
// pixel-wise).
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_BLEND_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_BLEND_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// D = (A * (255 - W) + B * W + 128) >> 8 over A's columns and D's rows; a full
// weight of 255 on B = 255 gives 254. Returns VL_OK.
i32 ImgOp_WeightedBlend(WorkerPool* pool, i32 nTasks, const cv::Mat* A, const cv::Mat* B, cv::Mat* D,
                        const cv::Mat* W);
// Chroma pairs: both bytes of pair x of row y become
// (B * w + (255 - w) * A + 128) >> 8 with w = W[2y][2x]. Returns VL_OK.
i32 ImgOp_WeightedBlendUv(WorkerPool* pool, i32 nTasks, const cv::Mat* A, const cv::Mat* B, cv::Mat* D,
                          const cv::Mat* W);
// As ImgOp_WeightedBlendUv with (256 - w) in place of (255 - w), which keeps
// constant inputs exact. Returns VL_OK.
i32 ImgOp_WeightedBlendUv2(WorkerPool* pool, i32 nTasks, const cv::Mat* A, const cv::Mat* B, cv::Mat* D,
                           const cv::Mat* W);
// D = A & B over A's rows and columns: 255 where both 0/255 masks are 255.
// Returns VL_OK.
i32 ImgOp_MatPairPass(WorkerPool* pool, i32 nTasks, const cv::Mat* A, const cv::Mat* B, cv::Mat* D);
// A = max(A, B) in place. Returns VL_OK.
i32 ImgOp_MaxMat(WorkerPool* pool, i32 nTasks, cv::Mat* A, const cv::Mat* B);
// Swaps the two bytes of every pair of M in place (U,V <-> V,U). With a pool
// the rows are cut into exactly nTasks stripes (at least 1) whose task records
// come from one heap block: VL_NO_MEMORY when it cannot be allocated
// (nothing done), else VL_OK.
i32 ImgOp_ChromaPass(WorkerPool* pool, i32 nTasks, cv::Mat* M);

// Row kernels. The vector twins do whole 16-pixel (or 16-pair) blocks from
// the left and return how many they did; the scalar functions finish a row.
// wRow of the chroma blends is the weight row 2y, read at even columns.
void ImgOp_BlendRow_C(const u8* a, const u8* b, const u8* w, u8* d, i32 n);
i32 ImgOp_BlendRow_NEON(const u8* a, const u8* b, const u8* w, u8* d, i32 n);
void ImgOp_BlendUvRow_C(const u8* a, const u8* b, const u8* wRow, u8* d, i32 pairs);
i32 ImgOp_BlendUvRow_NEON(const u8* a, const u8* b, const u8* wRow, u8* d, i32 pairs, i32 wCols);
void ImgOp_BlendUv2Row_C(const u8* a, const u8* b, const u8* wRow, u8* d, i32 pairs);
i32 ImgOp_BlendUv2Row_NEON(const u8* a, const u8* b, const u8* wRow, u8* d, i32 pairs, i32 wCols);
void ImgOp_AndRow_C(const u8* a, const u8* b, u8* d, i32 n);
i32 ImgOp_AndRow_NEON(const u8* a, const u8* b, u8* d, i32 n);
void ImgOp_MaxRow_C(u8* a, const u8* b, i32 n);
i32 ImgOp_MaxRow_NEON(u8* a, const u8* b, i32 n);
void ImgOp_SwapPairsRow_C(u8* row, i32 pairs);
i32 ImgOp_SwapPairsRow_NEON(u8* row, i32 pairs);

#endif
