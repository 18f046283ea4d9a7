// The disparity calculation of the still-image engine: its driver and the
// steps the engine top runs itself.
//
//   CCD   calibrated rectification: working size, rectification maps
//   RSR   the working views, scaled, converted and turned upright
//   PSP   the segmentation network's input and the pooled segmentation task
//         (network, mask refinement, bilateral-grid solver)
//   CSD   image-based rectification (EPRT) and census matching (CDM)
//   then the refinement (SDRF, DBF, DDRF) and the turn back into the frame's
//   orientation.
//
// Every step logs its end through the engine's log hook ("CCD end \n", ...)
// and the driver checks the time budget between steps. Upright means turned
// by the camera angle: for 90 and 270 width and height are exchanged.
#ifndef VORLUNE_REFOCUS_REFOCUS_STEPS_H
#define VORLUNE_REFOCUS_REFOCUS_STEPS_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/refocus_regions.h"
#include "refocus/refocus_engine.h"
#include "refocus/stereo/census_stereo_types.h"

// Argument record of the pooled segmentation task; the driver owns it until
// it has waited for the task.
typedef struct SegmentTaskArgs {
  RefocusEngineCtx* engine;
  i64 status;
  McnnNetInst* net;
  cv::Mat* netInput;
  cv::Mat* netOutput;
  cv::Mat* mask;
  cv::Mat* luma;
  cv::Mat* chroma;
  cv::Mat* rgb;
  RefocusRegionList* listA;
  RefocusRegionList* listB;
  RefocusRegionList* listX;
  PoolEvent* sreDone;
  PoolEvent* viewsReady;
  TimeBudget budget;  // private copy taken when the task is posted
} SegmentTaskArgs;

// Argument record of the ICF step.
typedef struct IcfArgs {
  WorkerPool* pool;
  i64 status;
  cv::Mat* luma;
  cv::Mat* chroma;
  cv::Mat* mask;
  BilateralSolver* solver;
  RefocusRegionList* listA;  // not read
  MemHandle mem;             // the solver's memory (the engine's ICF keeper), outliving the solver
  BilateralSolver* spare;    // rebuilt into solver when set (owned by the step from the call on)
} IcfArgs;

// Working size of a main frame: the larger side is brought within 1008, 800
// or 640 (resolutionMode 1, 2, 3; 1080 otherwise) by the smallest integer
// divisor, and both sides are truncated to even.
void RefocusCcd_WorkingSize(i32 mainW, i32 mainH, i32 resolutionMode, i32* workW, i32* workH);

// The smallest working size a disparity calculation runs on. The longer side
// holds the model estimate's preset span of 128 pixels of shift: a pair that
// gives no model falls back to it, and the estimate's plausibility rule
// refuses a span longer than the views' longer side. Either side can become
// the matching width after the camera's turn, and the matcher mirrors its
// search window (15 below the range, 9 above it) into the margins of its
// half-size grid: below 64 even a flat pair has no room for it.
#define REFOCUS_MIN_WORK_LONG_SIDE 128
#define REFOCUS_MIN_WORK_SHORT_SIDE 64
bool RefocusCcd_WorkingSizeUsable(i32 workW, i32 workH);
// Whether a frame of w x h gives a usable working size (the same rule for
// the auxiliary frame, whose views are brought to the main's working size).
bool RefocusCcd_FrameUsable(i32 w, i32 h, i32 resolutionMode);

// Calibrated rectification. VL_OK; VL_BAD_ARG for a null engine or no stored
// calibration; VL_NO_MEMORY (the sizes already stored, not ready).
i32 RefocusStep_CCD(RefocusEngineCtx* engine, i32 mainW, i32 mainH, i32 auxW, i32 auxH);

// Main frame (NV12 or NV21) to the working luma (targetW x targetH, allocated
// by the caller), V-first chroma (half size) and, when rgb is given, 24-bit
// B, G, R of the luma's size. VL_OK; VL_BAD_ARG (null pool, empty luma or
// chroma); VL_UNSUPPORTED (another format with an RGB image); VL_NO_MEMORY.
i32 RefocusRsr_PrepareMain(WorkerPool* pool, const ImageFrame* mainFrame, cv::Mat* rgb, cv::Mat* luma,
                           cv::Mat* chroma, i32 targetW, i32 targetH);
// Turns luma, chroma and (when the destination is not empty) RGB by the
// angle into destinations the caller sized (angle 0 copies). VL_OK, or
// VL_UNSUPPORTED for another angle (nothing touched).
i32 RefocusRsr_RotateMain(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* rgb,
                          cv::Mat* dstLuma, cv::Mat* dstChroma, cv::Mat* dstRgb, i32 angle);
// The same for a set whose third image is one 8-bit plane (always turned).
i32 RefocusRsr_RotatePlanes(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* plane,
                            cv::Mat* dstLuma, cv::Mat* dstChroma, cv::Mat* dstPlane, i32 angle);

// The segmentation network's input and the posted segmentation task.
i32 RefocusStep_PSP(RefocusEngineCtx* engine, const ImageFrame* mainFrame, cv::Mat* luma, cv::Mat* chroma,
                    cv::Mat* rgb, cv::Mat* netOutput, cv::Mat* netInput, cv::Mat* mask, RefocusRegionList* listA,
                    RefocusRegionList* listB, RefocusRegionList* listX, SegmentTaskArgs* args, i32* taskId,
                    PoolEvent* viewsReady);
// Task body (argument: SegmentTaskArgs*).
void RefocusStep_Segment(void* args);
// ICF step (argument: IcfArgs*): fills status (VL_OK, VL_BAD_ARG,
// VL_NO_MEMORY) and solver.
void RefocusStep_ICF(void* args);

// Focal length in pixels of views rows x cols cut from the main frame: the
// mean of the adapted calibration's two focal words when calibrated, else
// from the field of view (degrees) over the frame's larger side; scaled to
// the views' larger side and truncated. 0 when calibrated without a record.
i32 RefocusCsd_ViewFocal(const RefocusEngineCtx* engine, const ImageFrame* mainFrame, i32 rows, i32 cols,
                         i32 calibrated, f32 fieldOfView);

// The matcher's settings for this engine: the preset of matchLevel, except
// that the prior-guided level 4 becomes 3 while no valid prior map is flagged
// (priorValid clear); its mode replaced by matchMode. A level without a
// preset leaves the record zero apart from the mode.
void RefocusCsd_MatcherPreset(const RefocusEngineCtx* engine, CensusStereoParams* preset);

// Image-based rectification and matching of one pair of working views.
i32 RefocusStep_CSD(RefocusEngineCtx* engine, const ImageFrame* mainFrame, const cv::Mat* leftLuma,
                    const cv::Mat* leftChroma, const cv::Mat* rightLuma, const RefocusRegionList* listA,
                    cv::Mat* map, cv::Mat* levelMap, cv::Mat* prior1, cv::Mat* prior2, cv::Mat* prior3,
                    cv::Mat* model, i32* dispA, i32* dispB, cv::Mat* work1, cv::Mat* work2, i32 calibrated,
                    i32 angle, i32 pooledSegmentation, f32 fieldOfView);

// Rectangles and orientation codes of an upright w x h image turned back by
// the angle (0, 90, 180, 270; others change nothing).
void RefocusRects_Rotate(IntRect* rects, i32* codes, i32 count, i32 width, i32 height, i32 angle);
// Replaces an 8-bit plane by its turn back from upright (90: a quarter turn
// counter-clockwise, 270: clockwise). VL_OK or VL_UNSUPPORTED.
i32 RefocusMat_Rotate(WorkerPool* pool, cv::Mat* map, i32 angle);

// The disparity calculation from end to end. VL_OK; VL_BAD_ARG; VL_NO_MEMORY;
// VL_TIME_BUDGET; or the status of the step that failed.
i32 RefocusEngine_CalcDisparity(RefocusEngineCtx* engine, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                                DetectionSet* detections);

#endif
