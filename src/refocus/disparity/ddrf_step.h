// DDRF: the last refinement of the 8-bit disparity map. For every face a
// body region is cut out around it (by its orientation), compared with a
// strong closing of itself; small depth-layer fragments are erased, pixels
// whose colour does not match the face take the closed value, and a
// domain-transform filter finishes the region.
#ifndef VORLUNE_REFOCUS_DISPARITY_DDRF_STEP_H
#define VORLUNE_REFOCUS_DISPARITY_DDRF_STEP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

// D8: the map (changed); Y, C2: working luma and chroma (pairs, half
// height); K: the copy of D8 taken before SDRF. Returns at once without
// faces, and without work on an empty map (dispMax < dispMin).
void Ddrf_Refine(const RefocusDispState* s, cv::Mat* D8, const cv::Mat* Y, const cv::Mat* C2, const cv::Mat* unused,
                 const cv::Mat* K);
// The same, labelling the large changed regions with the extra map X too.
void Ddrf_Refine2(const RefocusDispState* s, cv::Mat* D8, const cv::Mat* Y, const cv::Mat* C2,
                  const cv::Mat* unused, const cv::Mat* K, const cv::Mat* X);

// The body region of face i and the region padded by 20 pixels on each side
// (pads that leave the map shrink): the region sits at (leftPad, topPad) in
// the padded one. The region may come out empty.
void Ddrf_FaceRegion(const RefocusDispState* s, i32 face, i32 rows, i32 cols, cv::Rect* region, cv::Rect* padded,
                     i32* leftPad, i32* topPad, i32* hPad, i32* vPad);

// 1 when the padded region may be refined, 0 when its far parts split in two
// or more or one of them fills it.
i32 Ddrf_CheckRegion(WorkerPool* pool, const cv::Mat* region);

// Number of 8-connected regions of value 255 larger than minSize (the map's
// 255 pixels become 128). Writes nothing when its queue cannot be allocated;
// 0 for a map without rows.
void Ddrf_CountLargeRegions(u8* map, i32 width, i32 height, i32 stride, i32 minSize, i32* count);

#endif
