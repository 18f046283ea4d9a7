// Detection-output layer of the CPU net (the host routine both back ends
// share) and its entry to the shared box sort.
#include "cnn/core/mcnn_alloc.h"
#include "cnn/core/mcnn_detout_host.h"
#include "cnn/core/mcnn_sort.h"
#include "cnn/cpu/mcnn_detect.h"

void mcQuickSortDetBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi) {
  mcQuickSortScoredBoxes(boxes, labels, scores, lo, hi);
}

namespace {

i64 Floats(const McnnBlobRef* b) {
  return static_cast<i64>(b->iImgHgt > 0 ? b->iImgHgt : 0) * (b->iImgWth > 0 ? b->iImgWth : 0);
}

}  // namespace

u32 mcDetectionOutputInter(const McnnBlobRef* conf, const McnnBlobRef* loc, const McnnBlobRef* priors,
                           const McnnDetOutParam* param, McnnBlobRef* output) {
  if (!conf || !loc || !priors || !param || !output) return MCNN_DETOUT_NULL_RECORD;
  if (!conf->pfImgData || !loc->pfImgData || !priors->pfImgData || !output->pfImgData) return MCNN_DETOUT_BAD;
  const McnnDetHostIn in{conf->pfImgData, Floats(conf), loc->pfImgData, Floats(loc), priors->pfImgData, Floats(priors),
                         priors->iImgWth};
  const McnnDetHostParam hp{param->iNumClasses, param->iBackgroundLabelId, param->iNmsTopK,
                            param->iKeepTopK,   param->fNmsThreshold,      param->fConfidenceThreshold};
  switch (mcDetectionOutputHost(&in, &hp, output->pfImgData, Floats(output))) {
    case MCNN_DETHOST_OK: return MCNN_OK;
    case MCNN_DETHOST_THRESHOLD:
      MCNN_LOG("Error: fNmsThreshold:%f and fConfidenceThreshold:%f.\n", static_cast<double>(param->fNmsThreshold),
               static_cast<double>(param->fConfidenceThreshold));
      break;
    case MCNN_DETHOST_SIZE: MCNN_LOG("DetectionOutput Size Err!\n"); break;
    case MCNN_DETHOST_NO_BOXES: MCNN_LOG("Error: Malloc pfBBoxes.\n"); break;
    case MCNN_DETHOST_NO_WORK: MCNN_LOG("Error: Malloc DetectionOutput buffers.\n"); break;
  }
  return MCNN_DETOUT_BAD;
}
