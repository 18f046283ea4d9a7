#include "cnn/core/mcnn_sort.h"

#include <utility>

void mcQuickSortScoredBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi) {
  // Middle pivot; the smaller side recurses and the larger one loops, so the
  // depth stays logarithmic whatever the scores (the sides are disjoint, so
  // the order of the two sides does not change the result).
  while (lo < hi) {
    const float pivot = scores[lo + (hi - lo) / 2];
    i32 i = lo, j = hi;
    while (i <= j) {
      while (scores[i] > pivot) ++i;
      while (scores[j] < pivot) --j;
      if (i <= j) {
        std::swap(scores[i], scores[j]);
        if (labels) std::swap(labels[i], labels[j]);
        for (int k = 0; k < 4; ++k) std::swap(boxes[4 * i + k], boxes[4 * j + k]);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      if (j > lo) mcQuickSortScoredBoxes(boxes, labels, scores, lo, j);
      lo = i;
    } else {
      if (i < hi) mcQuickSortScoredBoxes(boxes, labels, scores, i, hi);
      hi = j;
    }
  }
}
