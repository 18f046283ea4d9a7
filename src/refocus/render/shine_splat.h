// Shine splatting: every shine spot draws the aperture mask of its level,
// scaled by its strength, into a 16-bit accumulator with a screen-like
// saturating rule; the result is screen-blended over the rendered luma. The
// chroma pass spreads each spot's colour over its mask's square, averages
// overlapping spots and blends the colour in by the luma disc strength.
//
// Masks K[i] are 8-bit squares (side 2i + 3 in the render context); with a
// pool the rows run in 4 bands whose accumulators are merged afterwards, so
// spots at the image border still draw their inner part; without a pool
// spots within the margin of the border are skipped.
#ifndef VORLUNE_REFOCUS_RENDER_SHINE_SPLAT_H
#define VORLUNE_REFOCUS_RENDER_SHINE_SPLAT_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// table[i] = floor((i - L0) / step) clamped to 0..largest for i < M, and
// table[M] = table[M - 1] (M + 1 entries). A step that is not positive gives
// 0 everywhere.
void Render_LevelRadiusTable(u16* table, i32 M, i32 L0, i32 largest, f32 step);

// Luma discs into T (work size) from the spot map S and level map L; O
// receives the drawn discs (high byte of the accumulator). RENDER_OK, or RENDER_NO_MEMORY when the
// accumulator or the band block cannot be allocated (T and O unchanged).
// With a pool and bands lower than twice the margin one band is used.
i32 ShineSplat_Luma(WorkerPool* pool, MemHandle mem, const cv::Mat* S, const cv::Mat* L, cv::Mat* T, const cv::Mat* K,
                    i32 nk, const u16* table, cv::Mat* O, i32 resolutionFlag, u64 halfFlag);

// d = d + (255 - (d >> 8)) * (s >> 8) over a block of u16 (strides in
// elements); with a pool in 4 column ranges.
void ShineSplat_ScreenMerge(WorkerPool* pool, const u16* src, u16* dst, i32 srcStride, i32 cols, i32 rows,
                            i32 dstStride);

// Chroma colouring of R (h x w pairs) from the half-size spot map Sq, the
// level map L (2h x 2w), the source chroma P and the half-size disc strength
// Oq. A count c takes recip[c] (= 2^22 / c) while c < recipCount and an exact
// division beyond. RENDER_OK, or RENDER_NO_MEMORY (R unchanged).
i32 ShineSplat_Chroma(WorkerPool* pool, MemHandle mem, const cv::Mat* Sq, const cv::Mat* L, const cv::Mat* P,
                      cv::Mat* R, const cv::Mat* K, i32 nq, const u16* table, const cv::Mat* Oq, const u32* recip,
                      i32 recipCount);

#endif
