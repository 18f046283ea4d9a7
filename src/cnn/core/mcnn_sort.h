// The one descending sort of scored boxes: the detection output both back
// ends share and the proposal layer use it, so a blob gives the same
// detections (equal scores included) on either back end.
#ifndef VORLUNE_CNN_CORE_MCNN_SORT_H
#define VORLUNE_CNN_CORE_MCNN_SORT_H

#include "platform/vl_types.h"

// Sorts entries lo .. hi by descending score with the middle-pivot Hoare
// partition; box (4 floats), label and score of an entry move together
// (labels may be null: boxes and scores alone). The
// order left among equal scores is the partition's own, the same on every
// call with the same input.
void mcQuickSortScoredBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi);

#endif
