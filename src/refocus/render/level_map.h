// Level planes of the renderer. A level is an 8-bit blur amount per pixel:
// 0 in focus, larger farther from the focus plane; L0 is the focus level (no
// blur at or below it) and L1 the level of full blur.
//
// Every pass runs its rows in bands on the pool (the band count belongs to
// each operation's contract; the last band ends at the last row) and on the
// calling thread without a pool; results never depend on the banding.
#ifndef VORLUNE_REFOCUS_RENDER_LEVEL_MAP_H
#define VORLUNE_REFOCUS_RENDER_LEVEL_MAP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Block flags: per row, byte j covers columns 4j..4j+3 (for 4j < cols - 3):
// 0 when the four levels lie within 1 of their rounded mean
// m = (a + b + c + d + 2) >> 2 (max - m < 2 and m - min < 2), else 255.
// min(taskCount, 8) bands; nothing when taskCount < 1. Returns RENDER_OK.
i32 LevelMap_BlockFlags(WorkerPool* pool, i32 taskCount, const cv::Mat* level, cv::Mat* flags);

// mask = 255 where A < t2 and B - A > t1, else 0, with
// t1 = max(1, trunc(max(0.5 L0, 0.25 s + 0.5))) and t2 = max(1, trunc(L0 + s)).
// A is the eroded level map B: the far side of depth edges next to the focus
// plane. 8 bands (taskCount is not read). Returns RENDER_OK.
i32 LevelMap_EdgeMask(WorkerPool* pool, i32 taskCount, const cv::Mat* A, const cv::Mat* B, cv::Mat* mask, i32 L0,
                      f32 s);

// target = 0 where mask is non-zero. 16 bands over target's rows. Returns RENDER_OK.
i32 LevelMap_ClearWhere(WorkerPool* pool, const cv::Mat* mask, cv::Mat* target);

// Sharpness weight falling from 255 at level L0 / 2 to 0 (or 1) t levels
// later, t = max(1, trunc(L0 / 2 + (L1 - L0) / max(nK, 7))). 8 bands.
void LevelMap_FocusRamp(WorkerPool* pool, i32 taskCount, const cv::Mat* level, cv::Mat* weight, i32 L0, i32 L1,
                        i32 nK);

// The same ramp following the two-pass tables: from the first level whose
// table-B index is -1 (255) to the first level from there whose table-A index
// is 0 (0 or 1), over levels below n. 8 bands.
void LevelMap_FocusRampFromTables(WorkerPool* pool, i32 taskCount, const cv::Mat* level, cv::Mat* weight,
                                  const i16* tableA, const i16* tableB, i32 n);

// G = 255 at or below L0, 0 at or above L0 + step, a straight rounded line
// in between (a step below 1 gives the hard edge at L0). 8 bands.
void LevelMap_FocusRampStep(WorkerPool* pool, const cv::Mat* F, cv::Mat* G, i32 L0, i32 step);

// Three planes of the disparity map's size from the disparity D, the focus
// value F and the response table R (257 bytes, entries 0..127 read), per
// pixel with e = d - F, a = min(|e|, 127):
//   G (focus weight) = 127 when e < -10, else
//                      max(0, 127 - ((trunc(65536 / q) * 212 * |e|) >> 16));
//   v = R[(a * k) >> 5] and L = min((v * g) >> 4, c) when e < 0,
//   v = R[a] and L = v otherwise; a level of 0 becomes 1;
//   S (sharpness) = 127 - v limited to 1..126.
// L0 and M are carried for the band records only. 8 bands.
void LevelMap_FromDisparity(WorkerPool* pool, const cv::Mat* D, cv::Mat* L, cv::Mat* G, cv::Mat* S, i32 q, i32 F,
                            const u8* R, i32 c, i32 L0, i32 M, i32 k, i32 g);
// Rows [first, end) of the rule above.
void LevelMap_FromDisparityRows(const cv::Mat* D, cv::Mat* L, cv::Mat* G, cv::Mat* S, i32 q, i32 F, const u8* R,
                                i32 c, i32 L0, i32 k, i32 g, i32 first, i32 end);

// Zone smoothing of the level plane L (all planes of the disparity size): the
// far, strongly defocused zone grown by a margin and the core of every
// strongly defocused area get the box means of L and of the dilated
// sharpness Y, feathered at their edges. Writes X (refined levels), S
// (smoothed dilated sharpness) and Z (zone weight). Returns RENDER_OK, or RENDER_NO_MEMORY when a
// box mean cannot take its scratch.
i32 LevelMap_SmoothZones(WorkerPool* pool, const cv::Mat* D, const cv::Mat* L, const cv::Mat* Y, cv::Mat* X,
                         cv::Mat* S, cv::Mat* Z, const u8* R, i32 M, i32 L0, i32 q, i32 resolutionFlag, i32 F,
                         i32 K);
// The same steps with radii from K >> 1 (quarter-size renders).
i32 LevelMap_SmoothZonesHalfK(WorkerPool* pool, const cv::Mat* D, const cv::Mat* L, const cv::Mat* Y, cv::Mat* X,
                              cv::Mat* S, cv::Mat* Z, const u8* R, i32 M, i32 L0, i32 q, i32 resolutionFlag, i32 F,
                              i32 K);

#endif
