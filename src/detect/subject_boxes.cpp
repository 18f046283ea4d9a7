// Subject detector boxes: head decoding, ordering, suppression, the size
// rule and the mapping back into the frame.
#include <cmath>
#include <utility>

#include "detect/subject_boxes.h"

namespace {

inline double Sigmoid(float v) { return 1.0 / (1.0 + std::exp(-static_cast<double>(v))); }

// Casting a NaN or a float beyond the i32 range is undefined in C++, so both are caught first.
// 2147483520 is the largest float below 2^31 and equals 0x7FFFFF80.
inline i32 SafeTrunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 0x7FFFFF80;
  if (v <= -2147483520.0f) return -0x7FFFFF80;
  return static_cast<i32>(v);
}

}  // namespace

void BoxNet_DecodeHead(const DetectionHead* head, BoxCandidate* list, i32* count, float threshold) {
  const HeadMap* map = head->map;
  if (!head->enabled || !map || !map->data) return;
  const i32 Gw = map->gridW, Gh = map->gridH, P = map->pitch;
  const i64 Q = static_cast<i64>(P) * Gh;
  // A logit above L is a sigmoid above the threshold.
  const float L = static_cast<float>(-std::log(1.0 / threshold - 1.0));
  const float* m = map->data;
  for (i32 k = 0; k < head->anchorCount; ++k) {
    const i32* anchor = head->anchors + 2 * head->mask[k];
    for (i32 j = 0; j < Gh; ++j)
      for (i32 i = 0; i < Gw; ++i) {
        // Each anchor slot owns 6 planes of Q floats, and o points into its objectness plane, the
        // fifth; tx to th lie 4 to 1 planes before it and the class after it. For k = 1 that is
        // plane 10, with tx in plane 6.
        const i64 o = Q * (6 * k + 4) + static_cast<i64>(j) * P + i;
        // Comparing logits spares the sigmoid for cells that fail; a threshold of 0.5 makes L 0.
        // The negated form also drops NaN.
        if (!(m[o] > L)) continue;
        BoxCandidate& c = list[*count];
        c.x = static_cast<float>((i + Sigmoid(m[o - 4 * Q])) / Gw);
        c.y = static_cast<float>((j + Sigmoid(m[o - 3 * Q])) / Gh);
        c.w = static_cast<float>(std::exp(static_cast<double>(m[o - 2 * Q])) * anchor[0] / head->inputWidth);
        c.h = static_cast<float>(std::exp(static_cast<double>(m[o - Q])) * anchor[1] / head->inputHeight);
        c.score = static_cast<float>(Sigmoid(m[o]));
        // The largest positive class value (the first on ties).
        float best = 0;
        for (i32 n = 0; n < head->classCount; ++n) {
          const float v = m[o + (1 + n) * Q];
          if (v > best) {
            best = v;
            c.cls = n;
          }
        }
        // The slot is filled before this test, so at a count of 91 entry 91 is written and the
        // list must have room for it.
        if (*count > BOXNET_MAX_COUNT - 1) return;
        ++*count;
      }
  }
}

i32 BoxNet_CompareScore(const BoxCandidate& a, const BoxCandidate& b) {
  if (a.score > b.score) return -1;
  if (a.score < b.score) return 1;
  return 0;
}

void SubjectBoxes_Sort(BoxCandidate* list, i32 count) {
  // Insertion: at most 91 entries, no allocation, equal scores keep order.
  for (i32 i = 1; i < count; ++i) {
    const BoxCandidate v = list[i];
    i32 j = i - 1;
    while (j >= 0 && BoxNet_CompareScore(v, list[j]) < 0) {
      list[j + 1] = list[j];
      --j;
    }
    list[j + 1] = v;
  }
}

float SubjectBoxes_Overlap(const BoxCandidate& a, const BoxCandidate& b) {
  const float al = a.x - a.w / 2, ar = a.x + a.w / 2, at = a.y - a.h / 2, ab = a.y + a.h / 2;
  const float bl = b.x - b.w / 2, br = b.x + b.w / 2, bt = b.y - b.h / 2, bb = b.y + b.h / 2;
  const float iw = (ar < br ? ar : br) - (al > bl ? al : bl);
  const float ih = (ab < bb ? ab : bb) - (at > bt ? at : bt);
  const float inter = (iw <= 0 || ih <= 0) ? 0.0f : iw * ih;
  return inter / (a.w * a.h + b.w * b.h - inter);
}

// Needs the list sorted by falling score, since a candidate is tested against later ones alone.
void SubjectBoxes_Suppress(BoxCandidate* list, i32 count, float threshold) {
  for (i32 i = 0; i < count; ++i) {
    if (list[i].score == 0) continue;
    for (i32 j = i + 1; j < count; ++j)
      if (SubjectBoxes_Overlap(list[i], list[j]) > threshold) list[j].score = 0;
  }
}

i32 SubjectBoxes_Keep(const BoxCandidate* list, i32 count, float sizeLimit, i32 nw, i32 nh, KeptBox* kept) {
  i32 n = 0;
  for (i32 i = 0; i < count; ++i) {
    const BoxCandidate& c = list[i];
    if (c.score == 0) continue;
    // Drops a box when both sides are short: with a limit of 0.2, 0.1 x 0.3 stays and 0.1 x 0.1
    // goes.
    if (c.w < sizeLimit && c.h < sizeLimit) continue;
    // List order is kept, so after sorting kept[0] has the highest score.
    KeptBox& k = kept[n++];
    k.left = (c.x - c.w / 2) * nw;
    k.top = (c.y - c.h / 2) * nh;
    k.right = (c.x + c.w / 2) * nw;
    k.bottom = (c.y + c.h / 2) * nh;
    k.score = c.score;
    k.cls = static_cast<float>(c.cls);
  }
  return n;
}

IntRect SubjectBoxes_ToFrame(const KeptBox& b, const float* m) {
  IntRect r;
  // Two opposite corners are enough because the orientation codes turn by multiples of 90 degrees.
  r.left = SafeTrunc(m[0] * b.left + m[1] * b.top + m[2]);
  r.top = SafeTrunc(m[3] * b.left + m[4] * b.top + m[5]);
  r.right = SafeTrunc(m[0] * b.right + m[1] * b.bottom + m[2]);
  r.bottom = SafeTrunc(m[3] * b.right + m[4] * b.bottom + m[5]);
  // A turn can exchange the sides: a half turn in a width of 100 sends 10 and 50 to 90 and 50.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}
