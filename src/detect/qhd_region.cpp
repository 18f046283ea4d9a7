/*
 * Turns a region layer's raw output into boxes with one probability per class, then thins out
 * overlapping boxes class by class. Region_GetBoxes fills the box table and the probs rows, and
 * Region_SuppressOverlaps works on the same two tables, so decoding has to come first. Suppression
 * leaves the boxes alone and marks a loser by setting its probability to 0; the Box_ functions
 * supply the overlap measure.
 */
#include "detect/qhd_region.h"

#include <algorithm>
#include <cmath>

#include "platform/mmem.h"

namespace {

inline double Sigmoid(float t) { return 1.0 / (std::exp(-static_cast<double>(t)) + 1.0); }

}  // namespace

void Region_GetBoxes(const DetLayer& l, float wFactor, float hFactor, float** probs, DetBox* boxes, float thresh) {
  const i32 cell = l.classes + 5;
  for (i32 i = 0; i < l.w * l.h; ++i) {
    const i32 row = i / l.w, col = i % l.w;
    for (i32 a = 0; a < l.n; ++a) {
      const i32 b = i * l.n + a;
      const float* o = l.output + static_cast<i64>(b) * cell;
      float scale = o[4];
      // With scale 0 the class products are 0, so a weak prediction still gets a box but no class.
      if (scale < 0.5f) scale = 0;
      DetBox& box = boxes[b];
      box.x = static_cast<float>((col + Sigmoid(o[0])) / l.w);
      box.y = static_cast<float>((row + Sigmoid(o[1])) / l.h);
      // The biases are anchor sizes in grid cells, hence the division by the grid size: tw = 0
      // with a bias of 2.6 on a 13-wide grid gives a width of 0.2.
      box.w = static_cast<float>(std::exp(static_cast<double>(o[2])) * l.biases[2 * a] / l.w);
      box.h = static_cast<float>(std::exp(static_cast<double>(o[3])) * l.biases[2 * a + 1] / l.h);
      box.x *= wFactor;
      box.y *= hFactor;
      box.w *= wFactor;
      box.h *= hFactor;
      for (i32 j = 0; j < l.classes; ++j) {
        const float p = scale * o[5 + j];
        probs[b][j] = p > thresh ? p : 0.0f;
      }
    }
  }
}

i32 Region_CompareProb(const RegionSortable& a, const RegionSortable& b) {
  const float d = a.probs[a.index][a.cls] - b.probs[b.index][b.cls];
  if (d < 0) return 1;
  if (d > 0) return -1;
  return 0;
}

void Region_SuppressOverlaps(const DetBox* boxes, float** probs, i32 total, i32 classes, MemHandle mem,
                             float thresh) {
  if (total < 1) return;
  RegionSortable* s = static_cast<RegionSortable*>(MMemAlloc(mem, sizeof(RegionSortable) * static_cast<size_t>(total)));
  if (!s) return;
  for (i32 i = 0; i < total; ++i) {
    s[i].index = i;
    s[i].cls = 0;
    s[i].probs = probs;
  }
  for (i32 k = 0; k < classes; ++k) {
    // The comparison reads cls, so each entry must name class k before the sort.
    for (i32 i = 0; i < total; ++i) s[i].cls = k;
    // Equal probabilities keep their index order, so the result does not
    // depend on the sort's inner workings.
    std::sort(s, s + total, [](const RegionSortable& a, const RegionSortable& b) {
      const i32 c = Region_CompareProb(a, b);
      return c != 0 ? c < 0 : a.index < b.index;
    });
    // Entries of probability 0 sort last; zeroing them again changes
    // nothing, so both loops end where they begin.
    i32 live = 0;
    while (live < total && probs[s[live].index][k] != 0) ++live;
    if (live < total && probs[s[total - 1].index][k] < 0) live = total;  // negative entries follow the zeros
    for (i32 i = 0; i < live; ++i) {
      // A box already zeroed in this class suppresses nothing, so a later box that overlaps just
      // that one survives.
      if (probs[s[i].index][k] == 0) continue;
      const DetBox& a = boxes[s[i].index];
      for (i32 j = i + 1; j < live; ++j)
        if (Box_Iou(a, boxes[s[j].index]) > thresh) probs[s[j].index][k] = 0;
    }
  }
  MMemFree(mem, s);
}

float Box_Overlap1D(float x1, float w1, float x2, float w2) {
  const float l1 = x1 - w1 / 2, l2 = x2 - w2 / 2;
  const float left = l1 > l2 ? l1 : l2;
  const float r1 = x1 + w1 / 2, r2 = x2 + w2 / 2;
  const float right = r1 < r2 ? r1 : r2;
  return right - left;
}

float Box_Intersection(const DetBox& a, const DetBox& b) {
  const float w = Box_Overlap1D(a.x, a.w, b.x, b.w);
  const float h = Box_Overlap1D(a.y, a.h, b.y, b.h);
  // Box_Overlap1D is negative across a gap; without this test, gaps on both axes would multiply to
  // a positive area.
  if (w < 0 || h < 0) return 0;
  return w * h;
}

float Box_Union(const DetBox& a, const DetBox& b) { return a.w * a.h + b.w * b.h - Box_Intersection(a, b); }

// Two boxes without area give 0 / 0, a NaN, which fails the test against thresh and suppresses
// nothing.
float Box_Iou(const DetBox& a, const DetBox& b) { return Box_Intersection(a, b) / Box_Union(a, b); }
