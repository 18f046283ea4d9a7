// Shine map: a brightness ramp of the work luma (0 up to 255 - D, rising to
// the shine intensity at 255, D growing with the shine level and the
// picture's brightness), kept only on small compact bright spots.
#ifndef VORLUNE_REFOCUS_RENDER_SHINE_MAP_H
#define VORLUNE_REFOCUS_RENDER_SHINE_MAP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Builds `shine` from `luma` (same size). With the spot filter on, shine
// survives only on spots of at least spotMinArea and below
// rows * cols * areaFrac pixels, aspect at most 3 and compact, lying in the
// closed, dilated mask of luma above brightThresh whose blobs pass the blob
// test. With it off (path modes 1 and 2) the wide-region map marks, with 128,
// the bright regions that are not such spots (created at shine's size when
// empty). Always RENDER_OK.
i32 Render_BuildShineMap(WorkerPool* pool, const cv::Mat* luma, i32 shineLevel, i32 shineIntensity, cv::Mat* shine,
                         i32 brightThresh, i32 spotMinArea, cv::Mat* wide, i32 pathMode, u64 spotFilter,
                         f32 areaFrac, f32 blobAreaFactor, f32 blobMaxAspect, f32 blobMinFill);

// Region filters over a 0/255 mask: each 4-connected region of 255 is kept
// (128) or cleared (0). RENDER_OK, or RENDER_NO_MEMORY when the work stack cannot be allocated (mask
// unchanged).
//   spots: cleared when area >= maxArea, area < minArea, aspect > 3 or
//          fill < 0.51 - 0.01 * clamp((100 - area) / 2, 0, 4);
i32 ShineMap_FilterSpots(MemHandle mem, u8* mask, i32 width, i32 height, i32 step, i32 minArea, i32 maxArea);
//   blobs: cleared when area >= maxArea, aspect > maxAspect or fill < minFill.
i32 ShineMap_FilterBlobs(MemHandle mem, u8* mask, i32 width, i32 height, i32 step, i32 maxArea, f32 maxAspect,
                         f32 minFill);
// wide = 255 where shine > 0, then each region kept (128) when it is not a
// spot (area >= A, aspect > 5 or fill below the spot threshold), else 0.
void ShineMap_MarkWideRegions(WorkerPool* pool, const cv::Mat* shine, cv::Mat* wide, f32 areaFrac);
// Every shine pixel above 0 becomes 0 unless both masks hold 128 there.
void ShineMap_MaskBySpots(WorkerPool* pool, cv::Mat* shine, const cv::Mat* spot, const cv::Mat* blob);

#endif
