// Pixel-format plumbing of the refocus engine: full-resolution YUV to packed
// B,G,R, working-frame allocation, and row-stripe wrappers around the
// image-primitive converters. The frame copies are in common/imgop_framecopy.h.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_CONVERT_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_CONVERT_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Luma plus one interleaved chroma pair per pixel (full width and height;
// pairs V,U for the Vu form, U,V for the Uv form) to 3-byte B,G,R pixels,
// full-range BT.601 in 14-bit fixed point, clamped to 0..255. Rows are split
// into min(nTasks, 8) stripes on the pool (all rows on the calling thread
// without one; nothing with a pool and nTasks < 1).
void ImgOp_Yuv444VuToBgr24(WorkerPool* pool, i32 nTasks, const u8* luma, i32 lumaPitch, const u8* chroma,
                           i32 chromaPitch, i32 width, i32 height, u8* dst, i32 dstPitch);
void ImgOp_Yuv444UvToBgr24(WorkerPool* pool, i32 nTasks, const u8* luma, i32 lumaPitch, const u8* chroma,
                           i32 chromaPitch, i32 width, i32 height, u8* dst, i32 dstPitch);

// Sets format, width and height, and for 0x801/0x802, 0x601/0x605 and 0x701
// allocates one block from mem holding every plane (pitch: width rounded up
// to a multiple of 4); freeing plane 0 with MMemFree on mem releases it.
// Other formats allocate nothing. VL_OK; VL_NO_MEMORY when the block cannot
// be allocated; VL_BAD_ARG for a width or height below 1 of an allocating
// format.
i32 ImgOp_FrameAlloc(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* frame);

// Row-stripe runs of the image-primitive converters. Without a pool the
// converter runs once on the whole frames. With one, the source rows are cut
// into exactly nTasks stripes (at least 1), of srcH / nTasks rows (rounded
// down to even where a side is 0x802), the last taking the rest; each stripe
// converts views of its rows. The records come from one heap block: when it
// cannot be allocated nothing is converted. No status is reported.
void ImgOp_Cvt201To501Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst);
void ImgOp_Cvt201To802Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst);
void ImgOp_Cvt204To802Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst);
void ImgOp_Cvt802To201Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst);
void ImgOp_Cvt802To204Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst);
// Runs one of the converters above and tells whether it converted: VL_OK,
// or VL_NO_MEMORY when an allocation failed on this thread meanwhile (its
// stripe records: then nothing was converted).
typedef void (*ImgOpParallelCvt)(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst);
i32 ImgOp_CvtParallelChecked(ImgOpParallelCvt convert, WorkerPool* pool, i32 nTasks, const ImageFrame* src,
                             ImageFrame* dst);

// Row kernels of the YUV to B,G,R conversion; vOffset is the byte of each
// chroma pair that holds V (0 for V,U pairs, 1 for U,V). The vector twin does
// whole 8-pixel blocks and returns how many pixels it did; the scalar function
// finishes the row.
void ImgOp_Yuv444ToBgr24Row_C(const u8* luma, const u8* chroma, u8* dst, i32 n, i32 vOffset);
i32 ImgOp_Yuv444ToBgr24Row_NEON(const u8* luma, const u8* chroma, u8* dst, i32 n, i32 vOffset);

#endif
