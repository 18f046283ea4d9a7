// Region decoding of the head network's output and overlap suppression.
//
// The region layer's output holds, for prediction b = cell x anchors + anchor
// (cells row by row), the entries tx, ty, tw, th, objectness (after the
// logistic) and the class values (after the softmax) at b x (classes + 5).
#ifndef VORLUNE_DETECT_QHD_REGION_H
#define VORLUNE_DETECT_QHD_REGION_H

#include "detect/qhd_detect.h"
#include "detect/qhd_net.h"

// Fills the box table (fractions of the input, each multiplied by the factor
// of its axis) and the per-class probabilities: objectness x class value
// when above thresh, else 0; an objectness below 0.5 counts as 0.
void Region_GetBoxes(const DetLayer& l, float wFactor, float hFactor, float** probs, DetBox* boxes, float thresh);
// Per class, in order of falling probability (equal probabilities by index),
// zeroes the probability of every later box whose overlap with a kept box
// exceeds thresh. Nothing is suppressed when the scratch cannot be had.
void Region_SuppressOverlaps(const DetBox* boxes, float** probs, i32 total, i32 classes, MemHandle mem,
                             float thresh);

// The sort entry of the suppression and its comparison (-1 when a has the
// higher probability of its class, 1 when lower, 0 when equal).
struct RegionSortable {
  i32 index;
  i32 cls;
  float** probs;
};
i32 Region_CompareProb(const RegionSortable& a, const RegionSortable& b);

float Box_Overlap1D(float x1, float w1, float x2, float w2);
float Box_Intersection(const DetBox& a, const DetBox& b);
float Box_Union(const DetBox& a, const DetBox& b);
float Box_Iou(const DetBox& a, const DetBox& b);

#endif
