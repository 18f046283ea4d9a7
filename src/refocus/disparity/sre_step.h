// Segmentation mask placement and refinement (SRE) and the mask blend of the
// ICF step: the network mask is turned back to the view's orientation and
// scaled into the QDS crop of a cleared working-size mask, reshaped by the
// colour score in the head boxes and aligned to the colour view's edges by a
// guided filter, a median and a fixed contrast curve; the refined mask is
// then folded into the luma that guides the bilateral-grid solver.
#ifndef VORLUNE_REFOCUS_DISPARITY_SRE_STEP_H
#define VORLUNE_REFOCUS_DISPARITY_SRE_STEP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

// Contrast curve of the refinement, indexed by the mask value.
extern const u8 SreContrastCurve[256];

// Turns the network mask back by the first face's code (1: as it is, 2: by
// 270 degrees, 3: by 90, 4: by 180; any other code: as it is, the turn its
// input did not get), clears workMask and scales the turned mask into `rect`
// (clamped to workMask; the whole mask when null). netMask and netInput are
// released. VL_OK or VL_NO_MEMORY (resize table; workMask stays cleared).
i32 Sre_ScaleMask(const RefocusDispState* s, WorkerPool* pool, cv::Mat* workMask, cv::Mat* netMask,
                  cv::Mat* netInput, const IntRect* rect);

// Refines mask (0x701) in place over `rect` (clamped; the whole view when
// null) against colour (0x201, the mask's size). VL_OK; VL_BAD_ARG for other
// formats or sizes; the status of the guided filter or the median (mask
// unchanged); VL_NO_MEMORY for its work images.
i32 Sre_RefineMask(WorkerPool* pool, const ImageFrame* colour, ImageFrame* mask, const IntRect* rect);

// Per pixel: v = max(v, (3 m) >> 4) where m != 0, then v = min((v >> 1) +
// (m >> 1), 255). The mask has the image's size; both keep their own steps.
void IcfMask_Blend(cv::Mat* image, const cv::Mat* mask);

// The SRE step: workMask (8-bit, working size) receives the placed mask, a
// copy goes to savedMask, then the colour blend (workLuma, workChroma: the
// working view, chroma pairs at half height) and, when that succeeds, the
// refinement against colourView (8-bit B, G, R, working size). The status of
// the blend or the refinement (that of the placement is not acted on).
i32 RefocusStep_SRE(RefocusDispState* s, WorkerPool* pool, cv::Mat* workMask, cv::Mat* savedMask,
                    const cv::Mat* colourView, const cv::Mat* workLuma, const cv::Mat* workChroma, cv::Mat* netMask,
                    cv::Mat* netInput);

#endif
