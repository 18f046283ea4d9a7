// The disparity steps' passes over the colour-score table of
// common/yuv_color_score.h.
#ifndef VORLUNE_REFOCUS_DISPARITY_YUV_COLOR_SCORE_H
#define VORLUNE_REFOCUS_DISPARITY_YUV_COLOR_SCORE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "common/yuv_color_score.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"
#include "refocus/disparity/refocus_regions.h"

// Reshapes the subject mask inside the head boxes (grown by 0.2 of their
// sides): every value v >= 17 becomes ((max(v, score) + 255 - v) v) >> 8.
// With exactly one face and one head overlapping by more than half of the
// smaller box, nothing changes. Chroma: interleaved pairs, half height.
// VL_OK or VL_NO_MEMORY (its 3 x cols x rows block).
i32 Sre_ColorScoreBlend(WorkerPool* pool, MemHandle mem, u8* mask, i32 maskStride, const u8* chroma,
                        i32 chromaStride, const u8* luma, i32 lumaStride, i32 cols, i32 rows,
                        const RefocusRegionList* faces, const RefocusRegionList* heads);

// Colour correction of the first face's area for the SDRF face pass, over
// `rect` (right and bottom exclusive): pulls the disparity map towards the
// local maximum (near) or minimum (far) of its neighbourhood by the colour
// score, the subject mask and the stereo maps, and sets the weights. Stops
// without change when the labels 192 and 255 cover a tenth of the rectangle
// or the label-128 regions are large (the fills set them to 127). VL_OK or
// VL_NO_MEMORY.
i32 Sdrf_ColorScoreFix(WorkerPool* pool, MemHandle mem, const u8* luma, i32 lumaStride, const u8* chroma,
                       i32 chromaStride, const u8* mask, i32 maskStride, const u8* s1, i32 s1Stride, u8* labels,
                       i32 labelStride, u8 label1, u8 label2, u8 label3, u8* d8, const u8* s2, i32 d8Stride,
                       i32* w32, i32 w32Stride, i32 rows, i32 cols, const IntRect* rect);

// In place on two packed w x h planes: both halved, the first dilated four
// times (7x7), the second eroded four times, both doubled again. VL_OK or
// VL_NO_MEMORY (planes unchanged).
i32 Sdrf_SmoothPair(WorkerPool* pool, MemHandle mem, u8* first, u8* second, i32 width, i32 height);

// One row of the correction; the planes point at the row's first pixel, x0 is
// its absolute column (chroma pair and score), luma/chroma rows as given.
void Sdrf_ColorScoreRow(const u8* lumaRow, const u8* chromaRow, i32 x0, const u8* maskRow, const u8* s1Row,
                        u8* d8Row, const u8* s2Row, i32* w32Row, const u8* smoothA, const u8* smoothB, i32 n,
                        i32 hi, i32 lo);

// Medians of Y, c1 and c0 over face i (every second row and column, pixels
// whose packed index is at least 65). Chroma: pairs at half height.
void Ddrf_FaceColorStats(const RefocusDispState* s, i32 face, const cv::Mat* luma, const cv::Mat* chroma, i32* mY,
                         i32* mC1, i32* mC0);

// DDRF colour pass over `region` of the disparity map: the closed, cleaned
// and label maps are region-sized; luma and chroma are the whole images.
// Pixels that fail the face-colour test take the closed value (label 64 is
// left alone; where the cleaned map is 0 with score limit 196, then where the
// label is 254 with limit 48). 8 row bands with a pool (their records from the
// heap: nothing is done without them).
void Ddrf_ColorPass(WorkerPool* pool, const cv::Mat* closed, const cv::Mat* cleaned, cv::Mat* d8, const cv::Rect& region,
                    const cv::Mat* labels, const cv::Mat* luma, const cv::Mat* chroma, i32 mY, i32 mC1, i32 mC0);
void Ddrf_ColorPassTask(void* record);

#endif
