// Grey-scale morphology of 8-bit single-channel images: window maximum
// (dilation) and window minimum (erosion) over four structuring windows.
//
//   B  3x3 square          (raw planes)
//   C  5x5 square          (cv::Mat)
//   A  7x7 square          (cv::Mat)
//   -  9x9 disc            (cv::Mat), row widths 1, 7, 7, 9, 9, 9, 7, 7, 1
//
// The window is clipped to the image, which for an extremum equals replicating
// the border rows and columns. Source and destination are distinct images of
// the same size; nothing works in place. The images are meant to be at least
// 2 rows high and as wide as the window; smaller ones are still read only
// inside their bounds.
//
// VL_BAD_ARG (nothing written) for a missing image or plane, images of
// different sizes (cv::Mat members), and for the 3x3 pair a negative size, a
// pitch below the source width or a destination narrower or lower than the
// source. Images without pixels: VL_OK, nothing to do.
//
// With a pool the output rows are cut into nTasks stripes (h = rows / nTasks,
// the last stripe takes the rest; nTasks below 1 counts as 1), and one block
// from the process heap holds the task records and each task's scratch.
// Without a pool one scratch area is allocated and the rows run on the calling
// thread. VL_OK done, VL_NO_MEMORY when the block cannot be allocated
// (nothing written).
#ifndef VORLUNE_COMMON_IMGOP_MORPH_H
#define VORLUNE_COMMON_IMGOP_MORPH_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

namespace cv {
class Mat;
}

// 7x7 square.
i32 ImgOp_DilateA(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
i32 ImgOp_ErodeA(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
// 5x5 square.
i32 ImgOp_DilateC(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
i32 ImgOp_ErodeC(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
// 9x9 disc.
i32 ImgOp_Dilate(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);
i32 ImgOp_Erode(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst);

// 3x3 square on raw planes. dstWidth and dstHeight only bound the writes:
// source row y goes to destination row y, the last source row to destination
// row dstHeight - 1.
i32 ImgOp_DilateB(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcWidth, i32 srcHeight,
                  i32 srcPitch, u8* dst, i32 dstWidth, i32 dstHeight, i32 dstPitch);
i32 ImgOp_ErodeB(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcWidth, i32 srcHeight,
                 i32 srcPitch, u8* dst, i32 dstWidth, i32 dstHeight, i32 dstPitch);

#endif
