// Detector heads: prior boxes, detection output (decode, per-class
// suppression, best detections) and region proposals.
#ifndef VORLUNE_CNN_CPU_MCNN_DETECT_H
#define VORLUNE_CNN_CPU_MCNN_DETECT_H

#include "cnn/cpu/mcnn_layer_params.h"

enum McnnDetectStatus {
  MCNN_PRIORBOX_NULL_RECORD = 786,
  MCNN_PRIORBOX_BAD = 787,  // null values or data, or an output of the wrong size
  MCNN_DETOUT_NULL_RECORD = 834,
  MCNN_DETOUT_BAD = 835,  // null data, thresholds, sizes, a buffer that cannot be allocated
  MCNN_PROPOSAL_NULL_RECORD = 882,
  MCNN_PROPOSAL_NULL_DATA = 883,  // null data, or a buffer that cannot be allocated
  MCNN_PROPOSAL_BAD = 884         // plane counts or sizes
};

// FH x FW x P boxes (P = nMin + nMax + nMin x nAR x (flip ? 2 : 1)), then as
// many variance quadruples, into an output of L = FH x FW x P x 4 boxes'
// floats that holds 2L floats. 0, 786, 787.
u32 mcPriorBoxInter(const McnnImage* feature, const McnnImage* image, const McnnPriorBoxParam* param,
                    const McnnVector* minSizes, const McnnVector* maxSizes, const McnnVector* aspectRatios,
                    McnnImage* output);

// Detection records (label, score, x1, y1, x2, y2), best first, at most
// iKeepTopK; the output must hold iKeepTopK records. 0, 834, 835.
u32 mcDetectionOutputInter(const McnnBlobRef* conf, const McnnBlobRef* loc, const McnnBlobRef* priors,
                           const McnnDetOutParam* param, McnnBlobRef* output);
// Sorts entries lo..hi by descending score (box of 4 floats, label and score
// move together).
void mcQuickSortDetBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi);

// Proposals (x1, y1, x2, y2) in keep order; the output record becomes 1 x K x
// 4 and must have room for iPostNmsTopN of them. 0, 882, 883, 884.
u32 mcProposalInter(const McnnImage* scores, const McnnImage* offsets, const McnnImage* imgInfo,
                    const McnnProposalParam* param, McnnImage* output);
void mcQuickSortPropBoxes(float* boxes, float* scores, i32 lo, i32 hi);

#endif
