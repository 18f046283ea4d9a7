// QDS step: the segmentation network's input and run. The area of the
// subjects is cut out of the half-size main view, brought to the network's
// input size as a B, G, R image, turned upright by the first face's
// orientation code and handed to the network, which writes an 8-bit mask of
// the same size.
//
// The network runs through the CNN engine's instance layer (the state's
// QdsNetOps table): directly on the calling thread, or posted to the state's
// second pool.
#ifndef VORLUNE_REFOCUS_DISPARITY_QDS_STEP_H
#define VORLUNE_REFOCUS_DISPARITY_QDS_STEP_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

// The posted run's record; the caller keeps it (and the images and the
// instance) untouched until it has waited for the task.
typedef struct QdsTaskRecord {
  i32 status;  // the run's result
  McnnNetInst* instance;
  cv::Mat* input;  // B, G, R, network size
  cv::Mat* mask;   // 8-bit, network size
  const RefocusDispState* state;  // for the instance layer and the log
} QdsTaskRecord;

// Union of the grown subject boxes linked to a face (grown by fx and fy of
// their longer side, the two swapped for angles 90 and 270), in working
// coordinates (`work`) and scaled to the half-size image (`half`). Without
// subjects, with more faces than subjects, with no linked box or with an
// angle other than 0, 90, 180, 270, the whole image.
void Qds_CropFromSubjects(const IntRect* subjects, i32 subjectCount, i32 angle, i32 faceCount,
                          const i32* subjectToFace, IntRect* half, IntRect* work, i32 rows, i32 cols, i32 H, i32 W,
                          f32 fy, f32 fx);

// Sets the crop margins (0.1), writes the crop into *crop, takes the cached
// instance or creates one (*inst; a new one is not cached), (re)creates mask
// and input at the network's size and fills input from the crop of halfLuma
// and halfChroma (pairs V,U for 0x802, U,V for 0x801), turned by the first
// face's code (1: 0, 2: 90, 3: 270, 4: 180 degrees; any other code: not
// turned). VL_OK; VL_UNSUPPORTED for another pixel format; VL_MISSING_INPUT
// without an instance layer; VL_NO_MEMORY; or the instance layer's status.
i32 Qds_PrepareInput(RefocusDispState* s, WorkerPool* pool, McnnNetInst** inst, const cv::Mat* halfLuma,
                     const cv::Mat* halfChroma, u32 pixFmt, cv::Mat* mask, cv::Mat* input, IntRect* crop);

// Halves the frame's luma, prepares the input and runs the network on the
// calling thread; an instance it created is released. The run's status.
i32 Qds_RunDirect(RefocusDispState* s, const ImageFrame* frame, cv::Mat* mask, cv::Mat* input);

// The same preparation, then "PSPP end \n" and the run posted to the second
// pool (*taskId its id). Without a second pool, or when the pool refuses the
// task, the run happens here and *taskId is -1 (nothing to wait for). A
// failed preparation posts nothing, leaves *taskId untouched and releases an
// instance it created; the caller releases an uncached instance after the
// wait.
i32 Qds_RunPosted(RefocusDispState* s, const ImageFrame* frame, cv::Mat* mask, cv::Mat* input,
                  QdsTaskRecord* record, i32* taskId);

// Task body of the posted run: runs the network, stores its status, logs
// "QDS end \n".
void Qds_RunTask(void* record);

#endif
