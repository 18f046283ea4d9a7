// The one descending sort of scored boxes both back ends' detection outputs
// use, so a blob gives the same detections (equal scores included) on either.
#ifndef VORLUNE_CNN_CORE_MCNN_SORT_H
#define VORLUNE_CNN_CORE_MCNN_SORT_H

#include "platform/vl_types.h"

// Sorts entries lo .. hi by descending score with the middle-pivot Hoare
// partition; box (4 floats), label and score of an entry move together. The
// order left among equal scores is the partition's own, the same on every
// call with the same input.
void mcQuickSortScoredBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi);

#endif
