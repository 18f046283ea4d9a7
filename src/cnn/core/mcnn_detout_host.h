// The host detection output both back ends run: boxes decoded against the
// priors, per-class thresholding, a descending sort, greedy suppression by
// overlap, and the kept detections of all classes sorted once more.
#ifndef VORLUNE_CNN_CORE_MCNN_DETOUT_HOST_H
#define VORLUNE_CNN_CORE_MCNN_DETOUT_HOST_H

#include "platform/vl_types.h"

// The three inputs, each with the number of values it holds: confidences
// (one row of numClasses per prior), location offsets (4 per prior) and the
// priors (4 corners per prior, then 4 variances per prior); priorLen is the
// width of the priors' row, 4 per prior.
struct McnnDetHostIn {
  const float* conf;
  i64 confCount;
  const float* loc;
  i64 locCount;
  const float* priors;
  i64 priorCount;
  i32 priorLen;
};

struct McnnDetHostParam {
  i32 numClasses;
  i32 backgroundLabel;
  i32 nmsTopK;   // candidates per class kept for suppression (below 0: none)
  i32 keepTopK;  // detections written (below 0: none)
  f32 nmsThreshold;
  f32 confThreshold;
};

enum McnnDetHostResult {
  MCNN_DETHOST_OK = 0,
  MCNN_DETHOST_THRESHOLD,  // a threshold outside (0, 1)
  MCNN_DETHOST_SIZE,       // an input or the output holds fewer values than the priors imply
  MCNN_DETHOST_NO_BOXES,   // the decoded boxes could not be allocated
  MCNN_DETHOST_NO_WORK,    // the other work arrays could not be allocated
};

// Writes up to keepTopK rows of six values (label, score, x0, y0, x1, y1) to
// `out` (outCount values); rows past the detections found are left as they
// are. Work memory comes from the heap and is released on every exit.
McnnDetHostResult mcDetectionOutputHost(const McnnDetHostIn* in, const McnnDetHostParam* param, float* out,
                                        i64 outCount);

#endif
