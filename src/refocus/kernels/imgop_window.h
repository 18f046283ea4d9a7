// Masked window filters of the bokeh renderer's maps. Each touches only the
// pixels its mask selects and leaves every other destination pixel as it was.
// Windows never leave the image: pixels whose window would cross a border are
// not visited.
//
// Row stripes: with a pool the rows are cut into m stripes of rows / m rows
// (the last takes the rest), each clipped to the visited rows; stripes left
// empty by the clipping do nothing. With a pool and nTasks below 1 nothing is
// done; without a pool one pass runs on the calling thread.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_WINDOW_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_WINDOW_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

namespace cv {
class Mat;
}

// Median of the (2r+1) x (2r+1) window around `centre` (rows `pitch` bytes
// apart) from a 16-group coarse and 256-level fine histogram. Fresh (slide
// false): both histograms are cleared and the window counted. Slide: the
// histograms hold the window of the pixel to the left; its leftmost column
// leaves and the new rightmost column enters.
u8 ImgOp_WindowMedian(const u8* centre, i32 r, i32 pitch, u32* coarse, u32* fine, bool slide);

// Full-resolution mask: for rows and columns r .. size - r - 1 with
// mask[y][x] != 0, dst[y][x] = median of the src window. Up to 16 stripes; the
// result does not depend on the pool.
void ImgOp_WindowFilterMat(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, const cv::Mat* mask,
                           i32 r);

// Half-resolution mask: rows r .. rows - r - 1, columns in pairs (x, x + 1)
// for x = e, e + 2, ... below cols - e, with e = r rounded up to even; a pair
// is selected when m = mask[y / 2][x / 2] != 0. A pixel whose window would
// reach past the last column (odd width, even r) is not visited. With a pool
// (up to 16 stripes) each selected pixel becomes
// ((255 - m) * dst + m * median + 128) >> 8; without a pool it becomes the
// median.
void ImgOp_MaskedWindowRank(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst,
                            const cv::Mat* mask, i32 r);

// Joint weighted median of `map` over every second row and column of a
// window x window neighbourhood (R = window / 2, offsets -R, -R + 2, .. R),
// weighted by Gaussians of distance (sigmaS), luma difference (sigmaL) and
// summed chroma difference (sigmaC). Chroma holds an interleaved byte pair per
// pixel at full resolution. Rows and columns R .. size - R - 1 with
// mask != 0 and map > threshold are written; when no level gathers more than
// half the total weight (all weights zero) 0 is written. Up to 8 stripes.
// VL_OK done (also for window below 0: nothing to do), VL_NO_MEMORY when the
// table block cannot be allocated from mem.
i32 ImgOp_ExpWeightFilter(MemHandle mem, WorkerPool* pool, i32 nTasks, const u8* map, i32 mapPitch,
                          const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch, const u8* mask,
                          i32 maskPitch, u8* dst, i32 dstPitch, i32 width, i32 height, i32 window,
                          i32 threshold, float sigmaS, float sigmaL, float sigmaC);

#endif
