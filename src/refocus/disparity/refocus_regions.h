// Region lists of the disparity calculation: faces (with orientation codes),
// head boxes and subject boxes, imported into the engine's fixed arrays in
// working-image coordinates, faces ordered by area and linked to the subject
// box that holds them; turned with the working frame after remapping; grown
// into search areas.
//
// Orientation codes: 1 upright, 4 upside down, 2 and 3 a quarter turn either
// way. The detector's codes 1..12 fold to these four; other codes stay.
// Rectangles are left, top, right, bottom with right and bottom exclusive.
#ifndef VORLUNE_REFOCUS_DISPARITY_REFOCUS_REGIONS_H
#define VORLUNE_REFOCUS_DISPARITY_REFOCUS_REGIONS_H

#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

// A view of one list (owns nothing).
typedef struct RefocusRegionList {
  IntRect* rects;
  i32* codes;  // orientation codes for faces, the detector's values otherwise
  i32 count;
} RefocusRegionList;

// What the driver receives from the export layer for the region intake.
typedef struct RefocusRegionInput {
  i32 angle;  // 0, 90, 180, 270 (others: no turn)
  RefocusRegionList faces;
  RefocusRegionList heads;
  RefocusRegionList subjects;
} RefocusRegionInput;

// Copies the lists (at most 16 faces, 10 heads, 5 subjects, in input order)
// scaled by `scale` (trunc(scale * v + 0.5)) into the state, every rectangle
// first clamped to the main frame and then to the working size (a rectangle
// outside becomes empty), folds the face codes, orders the faces by area
// (largest first; equal areas keep their input order), links every face to
// the subject box holding at least 81 % of it and sets the back links.
// VL_OK, or VL_BAD_ARG for a null state, frame or input (the face count is
// cleared first when the state exists).
i32 RefocusRegions_Import(RefocusDispState* s, const ImageFrame* mainFrame, const RefocusRegionInput* input,
                          f32 scale);

// Turns every stored rectangle (and the face codes) with the working frame
// by `angle` (working size W x H before the turn), then the QDS crop and the
// stored rectangle; fills each view whose list is not empty.
void RefocusRegions_Rotate(RefocusDispState* s, RefocusRegionList* faces, RefocusRegionList* heads,
                           RefocusRegionList* subjects, i32 angle);

// Grows a face by the factors f0..f3 (left, right, top, bottom of an upright
// face; they turn with the code; a code outside 1..4 grows as upright) into
// `inner`, and by `margin` more on every side into `outer`, both clamped to
// the image (right and bottom at most width - 1 and height - 1).
void RefocusRegions_ExpandFace(const IntRect* face, i32 code, IntRect* inner, i32 margin, IntRect* outer,
                               i32 height, i32 width, f32 f0, f32 f1, f32 f2, f32 f3);

// Grows a rectangle by factor x its width and height on each side, clamped.
void RefocusRegions_ExpandRect(const IntRect* in, IntRect* out, i32 height, i32 width, f32 factor);

// Steps of the import and the turn.
void RefocusRegions_ImportFaces(RefocusDispState* s, const ImageFrame* mainFrame, const RefocusRegionList* faces,
                                f32 scale);
void RefocusRegions_ImportSubjects(RefocusDispState* s, const ImageFrame* mainFrame,
                                   const RefocusRegionList* subjects, f32 scale);
void RefocusRegions_SortByArea(IntRect* rects, i32* codes, i32 count);
void RefocusRegions_RotateFaces(IntRect* rects, i32* codes, i32 count, i32 angle, i32 W, i32 H);
void RefocusRegions_RotateRects(IntRect* rects, i32 count, i32 angle, i32 W, i32 H);

// Area (right - left) x (bottom - top) in 32-bit integers.
inline i32 RefocusRegions_Area(const IntRect& r) { return (r.right - r.left) * (r.bottom - r.top); }

#endif
