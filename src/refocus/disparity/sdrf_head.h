// SDRF head regions and head-area clean-up. Sdrf_RefineMask fills and
// corrects the disparity inside the head boxes from the colour score (skin
// against hair and background). Sdrf_Finish looks at the head area of a
// single face (or the image centre without faces); when the map there shows a
// pattern of large changes under a strong closing it finds thin or sparse red
// structures by an HSV test and pushes them towards the stereo step's second
// map.
#ifndef VORLUNE_REFOCUS_DISPARITY_SDRF_HEAD_H
#define VORLUNE_REFOCUS_DISPARITY_SDRF_HEAD_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/refocus_regions.h"

// Y: luma; C2: chroma pairs at half height; D8 and W32 (stride in elements)
// changed inside the head boxes (clamped to the map). Nothing changes with
// exactly one face and one head overlapping by more than half of the smaller.
// VL_OK or VL_NO_MEMORY (maps unchanged).
i32 Sdrf_RefineMask(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, const u8* C2, i32 c2Stride, u8* D8,
                    i32 d8Stride, i32* W32, i32 w32Stride, i32 rows, i32 cols, const RefocusRegionList* faces,
                    const RefocusRegionList* heads);

// D8, S2 (8-bit), W32 (32-bit), Y (8-bit) of the working size; mainFrame
// 0x801 or 0x802 (its chroma plane gives the colours). With more than one
// face nothing changes. The zone's images come from mem (the engine's keeper,
// so that a repeated calculation finds their pages mapped; 0: the heap).
// Always VL_OK: a missing buffer only skips the work that needs it.
i32 Sdrf_Finish(WorkerPool* pool, MemHandle mem, cv::Mat* D8, const cv::Mat* S2, cv::Mat* W32, const cv::Mat* Y,
                const ImageFrame* mainFrame, i32 faceCount, const i32* faceCodes, const IntRect* faceRects,
                u64 redHue);

// The red-structure test of Sdrf_Finish: every region of 255 in `red` that
// holds a pixel where F is 0 becomes 254 when compact and 127 when thin or
// sparse. VL_OK, or VL_NO_MEMORY when its fill queue cannot be allocated
// (red unchanged).
i32 Sdrf_ClassifyRedRegions(cv::Mat* red, const cv::Mat* F);

#endif
