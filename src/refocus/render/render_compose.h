// Focus composition: after the blurred planes reach the output frame, a
// full-size sharpness weight (255 keeps the sharp input) is built from the
// level map, the keep-sharp matte and the depth-edge mask, and the sharp
// input frame is blended back by it. And the chroma restore inside the
// keep-sharp matte at the work size.
//
// Planes are 8-bit; the level map, edge mask, weight plane and edge-exclusion
// map have the work size, the sharp and blurred planes the output size
// (chroma: interleaved pairs at half of it), the matte the disparity size.
// Scratch comes from mem.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_COMPOSE_H
#define VORLUNE_REFOCUS_RENDER_RENDER_COMPOSE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Weight ramp between L0 and L1 (LevelMap_FocusRamp), raised to the matte,
// brought to the output size, a masked 7 x 7 median near depth edges (the
// edge mask cleared where the edge-exclusion map is set, then dilated),
// 1-4-6-4-1 smoothing, then blurred = blend(blurred, sharp, weight). RENDER_OK, or the status of the
// first step that fails, RENDER_NO_MEMORY when an allocation fails (the output then holds the uncomposed
// blur).
i32 Render_ComposeFocus(WorkerPool* pool, MemHandle mem, const cv::Mat* level, cv::Mat* edge, const cv::Mat* sharpLuma,
                        cv::Mat* blurLuma, const cv::Mat* sharpChroma, cv::Mat* blurChroma, cv::Mat* weight, i32 L0,
                        i32 L1, i32 nK, const cv::Mat* matte, const cv::Mat* exclusion);
// The same with the ramp of the two-pass tables and one more 3x3 erosion of
// the full-size weight before the smoothing. fractionB is not read.
i32 Render_ComposeFocusFromTables(WorkerPool* pool, MemHandle mem, const cv::Mat* level, cv::Mat* edge,
                                  const cv::Mat* sharpLuma, cv::Mat* blurLuma, const cv::Mat* sharpChroma,
                                  cv::Mat* blurChroma, cv::Mat* weight, const i16* tableA, const i16* tableB,
                                  const u16* fractionB, const cv::Mat* matte, const cv::Mat* exclusion, i32 maxLevel);
// blurChroma = blend(blurChroma, srcChroma) by the matte brought to the work
// luma's size. RENDER_OK, or RENDER_NO_MEMORY (nothing changed).
i32 Render_RestoreChromaInMatte(MemHandle mem, WorkerPool* pool, const cv::Mat* lumaWork, const cv::Mat* lumaBlur,
                                const cv::Mat* srcChroma, cv::Mat* blurChroma, const cv::Mat* matte);

#endif
