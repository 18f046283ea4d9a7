/*
 * Brings face, head and subject rectangles from frame coordinates into the state's fixed arrays,
 * links faces to subjects, and later turns the stored rectangles in place. The import sorts the
 * faces before it links them, because the links are array indices; the turn keeps the array order,
 * so the links stay valid. Both steps read the working size from the state, and the turn needs the
 * size from before the turn. The growing functions at the end use no state, only the rectangle
 * they are given.
 */
#include "refocus/disparity/refocus_regions.h"

#include <algorithm>

namespace {

// Indexed by code - 1: code 8 reads entry 7 and becomes 4.
constexpr i32 kFold[12] = {1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};

// Adding one half before the cut rounds to nearest only for values of 0 and above, which is why
// the callers clamp first: 101 at scale 0.5 gives 51.
inline i32 Scaled(i32 v, f32 scale) { return static_cast<i32>(scale * static_cast<f32>(v) + 0.5f); }

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Clamped to the frame, scaled, clamped to the working size (when known);
// a rectangle that leaves nothing becomes empty at its clamped corner.
IntRect ImportRect(const IntRect& r, i32 frameW, i32 frameH, f32 scale, i32 W, i32 H) {
  IntRect o;
  o.left = Scaled(Clamp(r.left, 0, frameW), scale);
  o.top = Scaled(Clamp(r.top, 0, frameH), scale);
  o.right = Scaled(Clamp(r.right, 0, frameW), scale);
  o.bottom = Scaled(Clamp(r.bottom, 0, frameH), scale);
  // Rounding can pass the working size: 4002 at scale 0.25 gives 1001, which W = 1000 brings back.
  if (W > 0 && H > 0) {
    o.left = Clamp(o.left, 0, W);
    o.right = Clamp(o.right, 0, W);
    o.top = Clamp(o.top, 0, H);
    o.bottom = Clamp(o.bottom, 0, H);
  }
  // Without this a rectangle inverted in both directions would get a positive area from its two
  // negative sides and sort among the real ones.
  if (o.right < o.left) o.right = o.left;
  if (o.bottom < o.top) o.bottom = o.top;
  return o;
}

// A turn by 90 maps (x, y) to (H - y, x), so the old bottom becomes the new left and left stays
// below right. With H = 480, {10, 20, 110, 220} becomes {260, 10, 460, 110}. Exclusive edges need
// no correction by 1.
IntRect Turn(const IntRect& r, i32 angle, i32 W, i32 H) {
  switch (angle) {
    case 90:
      return IntRect{H - r.bottom, r.left, H - r.top, r.right};
    case 180:
      return IntRect{W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 270:
      return IntRect{r.top, W - r.right, r.bottom, W - r.left};
    default:
      return r;
  }
}

i32 TurnCode(i32 c, i32 angle) {
  if (c < 1 || c > 4) return c;
  // Under turns of 90 the codes run 1, 3, 4, 2 and back to 1; k270 is the inverse, and two steps
  // of 90 give 5 - c.
  static const i32 k90[4] = {3, 1, 4, 2}, k270[4] = {2, 4, 1, 3};
  switch (angle) {
    case 90:
      return k90[c - 1];
    case 180:
      return 5 - c;
    case 270:
      return k270[c - 1];
    default:
      return c;
  }
}

inline i32 Trunc(f32 v) { return static_cast<i32>(v); }

}  // namespace

void RefocusRegions_ImportFaces(RefocusDispState* s, const ImageFrame* mainFrame, const RefocusRegionList* faces,
                                f32 scale) {
  const i32 n = std::min(faces->count, REFOCUS_MAX_FACES);
  s->faceCount = n > 0 ? n : 0;
  for (i32 i = 0; i < s->faceCount; ++i) {
    const i32 c = faces->codes ? faces->codes[i] : 1;
    s->faceCodes[i] = (c >= 1 && c <= 12) ? kFold[c - 1] : c;
    s->faceRects[i] = ImportRect(faces->rects[i], mainFrame->iWidth, mainFrame->iHeight, scale, s->workWidth,
                                 s->workHeight);
  }
}

void RefocusRegions_ImportSubjects(RefocusDispState* s, const ImageFrame* mainFrame,
                                   const RefocusRegionList* subjects, f32 scale) {
  const i32 n = std::min(subjects->count, REFOCUS_MAX_SUBJECTS);
  s->subjectCount = n > 0 ? n : 0;
  for (i32 i = 0; i < s->subjectCount; ++i) {
    s->subjectValues[i] = subjects->codes ? subjects->codes[i] : 0;
    s->subjectRects[i] = ImportRect(subjects->rects[i], mainFrame->iWidth, mainFrame->iHeight, scale,
                                    s->workWidth, s->workHeight);
  }
}

void RefocusRegions_SortByArea(IntRect* rects, i32* codes, i32 count) {
  struct Rec {
    IntRect r;
    i32 c;
  };
  Rec recs[REFOCUS_MAX_FACES];
  count = std::min(count, REFOCUS_MAX_FACES);
  for (i32 i = 0; i < count; ++i) recs[i] = Rec{rects[i], codes[i]};
  // Largest first puts the face whose code decides the turn of the network input at index 0.
  std::stable_sort(recs, recs + count,
                   [](const Rec& a, const Rec& b) { return RefocusRegions_Area(a.r) > RefocusRegions_Area(b.r); });
  for (i32 i = 0; i < count; ++i) {
    rects[i] = recs[i].r;
    codes[i] = recs[i].c;
  }
}

i32 RefocusRegions_Import(RefocusDispState* s, const ImageFrame* mainFrame, const RefocusRegionInput* input,
                          f32 scale) {
  if (!s) return VL_BAD_ARG;
  // Cleared before the other checks, so that a refused import leaves no faces of an earlier call
  // behind.
  s->faceCount = 0;
  if (!mainFrame || !input) return VL_BAD_ARG;
  if (input->faces.count > 0 && input->faces.rects) RefocusRegions_ImportFaces(s, mainFrame, &input->faces, scale);

  s->headCount = 0;
  if (input->heads.count >= 1 && input->heads.rects) {
    s->headCount = std::min(input->heads.count, REFOCUS_MAX_HEADS);
    for (i32 i = 0; i < s->headCount; ++i) {
      s->headValues[i] = input->heads.codes ? input->heads.codes[i] : 0;
      s->headRects[i] = ImportRect(input->heads.rects[i], mainFrame->iWidth, mainFrame->iHeight, scale,
                                   s->workWidth, s->workHeight);
    }
  }
  s->subjectCount = 0;
  if (input->subjects.count > 0 && input->subjects.rects)
    RefocusRegions_ImportSubjects(s, mainFrame, &input->subjects, scale);

  RefocusRegions_SortByArea(s->faceRects, s->faceCodes, s->faceCount);

  // -1 marks a used slot without a partner, -2 a slot beyond the count.
  for (i32 i = 0; i < REFOCUS_MAX_FACES; ++i) s->faceToSubject[i] = i < s->faceCount ? -1 : -2;
  for (i32 j = 0; j < REFOCUS_MAX_SUBJECTS; ++j) s->subjectToFace[j] = j < s->subjectCount ? -1 : -2;

  for (i32 i = 0; i < s->faceCount; ++i) {
    const IntRect& f = s->faceRects[i];
    i32 best = -1, bestShare = 0;
    for (i32 j = 0; j < s->subjectCount; ++j) {
      const IntRect& b = s->subjectRects[j];
      const i32 iw = std::min(f.right, b.right) - std::max(f.left, b.left);
      const i32 ih = std::min(f.bottom, b.bottom) - std::max(f.top, b.top);
      i32 share = 0;
      // Percent of the face's area, cut to an integer: for a 100 x 100 face an overlap of 90 x 90
      // gives 81 and links, 90 x 89 gives 80 and does not. A positive overlap implies a face with
      // positive sides, so the divisor is not 0.
      if (iw > 0 && ih > 0) share = (iw * ih * 100) / ((f.right - f.left) * (f.bottom - f.top));
      if (share > bestShare) {
        bestShare = share;
        best = j;
      }
    }
    if (best >= 0 && bestShare >= 81) s->faceToSubject[i] = best;
  }
  // When several faces share a subject, the last in area order gets the back link; each face keeps
  // its own forward link.
  for (i32 i = 0; i < s->faceCount; ++i)
    if (s->faceToSubject[i] >= 0) s->subjectToFace[s->faceToSubject[i]] = i;
  return VL_OK;
}

void RefocusRegions_RotateFaces(IntRect* rects, i32* codes, i32 count, i32 angle, i32 W, i32 H) {
  for (i32 i = 0; i < count; ++i) {
    rects[i] = Turn(rects[i], angle, W, H);
    codes[i] = TurnCode(codes[i], angle);
  }
}

void RefocusRegions_RotateRects(IntRect* rects, i32 count, i32 angle, i32 W, i32 H) {
  for (i32 i = 0; i < count; ++i) rects[i] = Turn(rects[i], angle, W, H);
}

void RefocusRegions_Rotate(RefocusDispState* s, RefocusRegionList* faces, RefocusRegionList* heads,
                           RefocusRegionList* subjects, i32 angle) {
  if (!s) return;
  const i32 W = s->workWidth, H = s->workHeight;
  if (s->headCount >= 1) {
    RefocusRegions_RotateRects(s->headRects, s->headCount, angle, W, H);
    // The view points into the state's own arrays, so it lives only as long as the state and
    // changes with the next import or turn.
    if (heads) *heads = RefocusRegionList{s->headRects, s->headValues, s->headCount};
  }
  if (s->faceCount >= 1) {
    RefocusRegions_RotateFaces(s->faceRects, s->faceCodes, s->faceCount, angle, W, H);
    if (faces) *faces = RefocusRegionList{s->faceRects, s->faceCodes, s->faceCount};
  }
  if (s->subjectCount >= 1) {
    RefocusRegions_RotateRects(s->subjectRects, s->subjectCount, angle, W, H);
    if (subjects) *subjects = RefocusRegionList{s->subjectRects, s->subjectValues, s->subjectCount};
  }
  // Independent of the lists: turned even when all three are empty.
  s->qdsCrop = Turn(s->qdsCrop, angle, W, H);
  s->storedRect = Turn(s->storedRect, angle, W, H);
}

void RefocusRegions_ExpandFace(const IntRect* face, i32 code, IntRect* inner, i32 margin, IntRect* outer,
                               i32 height, i32 width, f32 f0, f32 f1, f32 f2, f32 f3) {
  const f32 l = static_cast<f32>(face->left), r = static_cast<f32>(face->right);
  const f32 t = static_cast<f32>(face->top), b = static_cast<f32>(face->bottom);
  const f32 w = r - l, h = b - t;
  f32 gl, gr, gt, gb;  // growth factors of the four sides
  // The factors follow the face: with code 2 its top points left, so f2 grows the left side. w and
  // h are sides in the image, so there f2 multiplies the face's own height.
  switch (code) {
    case 2:
      gl = f2, gr = f3, gt = f1, gb = f0;
      break;
    case 3:
      gl = f3, gr = f2, gt = f0, gb = f1;
      break;
    case 4:
      gl = f1, gr = f0, gt = f3, gb = f2;
      break;
    default:
      gl = f0, gr = f1, gt = f2, gb = f3;
      break;
  }
  const i32 L = Trunc(l - w * gl), R = Trunc(r + w * gr), T = Trunc(t - h * gt), B = Trunc(b + h * gb);
  if (inner) {
    inner->left = std::max(L, 0);
    inner->top = std::max(T, 0);
    inner->right = R < width ? R : width - 1;
    inner->bottom = B < height ? B : height - 1;
  }
  if (outer) {
    outer->left = std::max(L - margin, 0);
    outer->top = std::max(T - margin, 0);
    outer->right = R + margin < width ? R + margin : width - 1;
    outer->bottom = B + margin < height ? B + margin : height - 1;
  }
}

// Both sides get the full share, so factor 0.25 makes a width of 100 into 150 before clamping.
// Each input field is read before its counterpart is written, so out may be the same rectangle as
// in.
void RefocusRegions_ExpandRect(const IntRect* in, IntRect* out, i32 height, i32 width, f32 factor) {
  const f32 dx = static_cast<f32>(in->right - in->left) * factor;
  const f32 dy = static_cast<f32>(in->bottom - in->top) * factor;
  out->left = std::max(Trunc(static_cast<f32>(in->left) - dx), 0);
  out->top = std::max(Trunc(static_cast<f32>(in->top) - dy), 0);
  const i32 R = Trunc(static_cast<f32>(in->right) + dx), B = Trunc(static_cast<f32>(in->bottom) + dy);
  out->right = R < width ? R : width - 1;
  out->bottom = B < height ? B : height - 1;
}
