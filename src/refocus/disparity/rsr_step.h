// RSR step: resamples both views through the coordinate maps of the
// rectification (map pair 1 for the main view's luma and chroma, pair 2 for
// the auxiliary luma), matches the tone of the two resampled luma images and
// brings the main chroma to V-first order.
//
// Sampling: output (x, y) with map entry i reads sx = trunc(X[i]),
// sy = trunc(Y[i]) and is (s[sy][sx] + s[sy][sx+1] + s[sy+1][sx] +
// s[sy+1][sx+1] + 2) >> 2. The source is padded by reflection (without
// repeating the edge) by the border that the maps' outer rows and columns
// need; a coordinate that lies further out (only possible from a map's
// interior) is held at the border, so no sample leaves the padded source.
#ifndef VORLUNE_REFOCUS_DISPARITY_RSR_STEP_H
#define VORLUNE_REFOCUS_DISPARITY_RSR_STEP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

// Border in pixels that puts every 2 x 2 group sampled from the maps' outer
// rows and columns inside the padded image.
i32 Rsr_MapBorder(const f32* X, const f32* Y, i32 mapW, i32 mapH, i32 imageW, i32 imageH);

// Frames 0x801 or 0x802. Outputs: main luma (8-bit, map 1's size, even
// sides), auxiliary luma (8-bit, map 2's size) and main chroma (8-bit pairs,
// CV_8UC2, half map 1's rows and columns). VL_OK; VL_BAD_ARG (no calibration,
// maps not ready, a missing or mis-sized output or frame); VL_MISSING_INPUT
// when a map pair reaches further out than half the view's larger side;
// VL_NO_MEMORY (padded copies or band records). With the state's pool both
// views are remapped in one batch of bands (the bytes of the two remaps run
// in turn).
i32 RefocusStep_RSR(RefocusDispState* s, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                    cv::Mat* mainLuma, cv::Mat* auxLuma, cv::Mat* mainChroma);

// Remaps the main view's luma and chroma with one map pair; `border` is the
// padding around both sources (luma b pixels, chroma b / 2 + 1 pairs). With
// a pool, 8 bands of an even number of rows whose records come from one heap
// block: VL_NO_MEMORY (nothing written) when it cannot be allocated.
i32 Rsr_RemapYuv(WorkerPool* pool, const cv::Mat* srcLuma, cv::Mat* outLuma, const cv::Mat* srcChroma,
                 cv::Mat* outChroma, const f32* X, const f32* Y, i32 border);
// Remaps one plane (8 bands of height / 8 rows with a pool).
i32 Rsr_RemapPlane(WorkerPool* pool, const cv::Mat* src, cv::Mat* out, const f32* X, const f32* Y, i32 border);

// Task bodies (argument: one band record).
void Rsr_RemapYuvTask(void* arg);
void Rsr_RemapPlaneTask(void* arg);

#endif
