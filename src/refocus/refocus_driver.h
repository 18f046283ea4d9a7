// The disparity driver's own state for one calculation (the records the
// steps share, kept alive until the exit path has waited for every task that
// uses them) and its two halves: the sequence up to CSD and the refinement
// with the turn back into the frame's orientation.
#ifndef VORLUNE_REFOCUS_REFOCUS_DRIVER_H
#define VORLUNE_REFOCUS_REFOCUS_DRIVER_H

#include <opencv2/core.hpp>

#include "refocus/disparity/qds_step.h"
#include "refocus/refocus_steps.h"

struct DriverState {
  const ImageFrame* mainFrame = nullptr;
  const ImageFrame* auxFrame = nullptr;
  DetectionSet* det = nullptr;
  i32 angle = 0;
  f32 fov = 0.0f;
  bool calibrated = false;
  // Pending tasks (-1: none) and what they run on.
  i32 qdsTaskId = -1;
  i32 segTaskId = -1;
  i32 icfTaskId = -1;
  bool segPosted = false;
  bool icfPending = false;
  // Set once CSD has ended with ICF posted beside it: a failure of ICF is
  // then the calculation's answer whatever exit is taken.
  bool icfFailureFirst = false;
  QdsTaskRecord qds{};
  SegmentTaskArgs seg{};
  IcfArgs icf{};
  PoolEvent* viewsReady = nullptr;
  RefocusRegionList listA{};
  RefocusRegionList listB{};
  RefocusRegionList listX{};
  cv::Mat prior[3];
  cv::Mat mask;
  cv::Mat netOutput;
  cv::Mat netInput;
  cv::Mat level;  // 32-bit per-pixel level (confidence) map
  cv::Mat copy;   // the map as CSD left it
  cv::Mat model = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat work1;
  cv::Mat work2;
  i32 dispA = 0;
  i32 dispB = 0;
};

// Waits for every pending task, releases the step memory and events, and on
// failure leaves an all-zero map and disparityReady set; logs "CD all end \n".
i32 RefocusDriver_Exit(RefocusEngineCtx* e, DriverState& st, i32 status);
// Waits for a pending ICF (nothing when none is) and hands its solver to the
// engine; ICF's status (VL_OK when none was pending).
i32 RefocusDriver_CollectIcf(RefocusEngineCtx* e, DriverState& st);
// The refinement after CSD through the final turn; leaves through the exit
// path.
i32 RefocusDriver_Refine(RefocusEngineCtx* e, DriverState& st);

// Whether the face-compression stage applies to a map of rows x cols: the
// largest face region (the first one on ties, the first when none has an
// area) covers less than 1.5 % of the map and ends before 3/5 of its width,
// or less than 20 % and before 1/3; only when the first region's code is 2.
bool RefocusRefine_FaceCompression(const RefocusEngineCtx* e, i32 rows, i32 cols);

#endif
