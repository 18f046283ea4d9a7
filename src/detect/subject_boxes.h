// Subject detector geometry: the warp of a frame (or a region of it) into a
// network's 8-bit R, G, B input, the decoding of the detection heads into
// candidate boxes, and the steps from candidates to frame rectangles.
//
// Codes are the system's: VL_OK, VL_BAD_ARG (empty frame or missing plane),
// VL_UNSUPPORTED (a format outside the warp's table, an orientation code
// other than 3..6, an empty region).
#ifndef VORLUNE_DETECT_SUBJECT_BOXES_H
#define VORLUNE_DETECT_SUBJECT_BOXES_H

#include "platform/vl_types.h"

#define BOXNET_CANDIDATES 100
#define BOXNET_MAX_COUNT 91
#define SUBJECT_MAX_BOXES 100

// Orientation codes of the frame.
enum SubjectOrientation {
  SUBJECT_ORIENT_INVALID = 2,  // the caller's value for angles other than 0, 90, 180, 270
  SUBJECT_ORIENT_UP = 3,
  SUBJECT_ORIENT_QUARTER = 4,       // (x, y) of the fitted image goes to (N - y, x)
  SUBJECT_ORIENT_QUARTER_BACK = 5,  // (x, y) goes to (y, N - x)
  SUBJECT_ORIENT_HALF = 6           // (x, y) goes to (N - x, N - y)
};

// One decoded candidate: centre and size as fractions of the network input.
struct BoxCandidate {
  float x, y, w, h;
  i32 cls;
  float score;  // 0 once suppressed
};

// Output map of a head: 18 planes (3 anchors x tx, ty, tw, th, objectness,
// class) of gridH rows of `pitch` floats (the grid width rounded up to 4).
struct HeadMap {
  i32 gridW, gridH;
  i32 channels;
  i32 pitch;
  float* data;
};

struct DetectionHead {
  i32 anchorCount;  // 3
  i32 classCount;   // 1
  i32* anchors;     // the network's 6 anchors, (width, height) in input pixels
  i32* mask;        // the 3 anchor indices of this head
  i32 inputWidth, inputHeight;
  HeadMap* map;
  i32 enabled;
};

// A kept box in network-input pixels.
struct KeptBox {
  float left, top, right, bottom, score, cls;
};

// --- warp
// Inverts [a, b, c; d, e, f] into out (which may be m); nothing when either
// is null.
void Affine_Invert(const float* m, float* out);
// The forward matrix (frame pixels to network pixels) of a fit with scale s
// and shift (tx, ty) turned by the orientation code about the network's
// centre; false for a code other than 3..6.
bool SubjectDet_ForwardMatrix(i32 code, float s, float tx, float ty, i32 nw, i32 nh, float* m);
// Fill every pixel of the network image (0x204, nw x nh, pitch 3 nw) by
// nearest sampling of the frame through the inverse `toFrame` (a similarity),
// in 16.16 fixed point; the frame's last column and row count as outside;
// outside pixels are grey 128. VL_UNSUPPORTED for a format outside the table
// (the image then stays grey).
i32 SubjectDet_WarpInto(const ImageFrame* frame, const float* toFrame, ImageFrame* net);
i32 SubjectDet_PrepareFrame(i32 code, const ImageFrame* frame, ImageFrame* net, float* toFrame);
i32 SubjectDet_PrepareRegion(i32 code, const ImageFrame* frame, ImageFrame* net, const IntRect* region,
                             float* toFrame);

// --- decoding
// Appends the head's candidates above threshold (scan order: anchor slot,
// row, column); a candidate met when the count is already above 90 is
// written but not counted, and decoding stops.
void BoxNet_DecodeHead(const DetectionHead* head, BoxCandidate* list, i32* count, float threshold);
// -1 when a scores higher, 1 when lower, 0 when equal.
i32 BoxNet_CompareScore(const BoxCandidate& a, const BoxCandidate& b);
// Orders by score, highest first (equal scores keep their order).
void SubjectBoxes_Sort(BoxCandidate* list, i32 count);
// Greedy suppression: each surviving candidate zeroes the score of every
// later one that overlaps it by more than threshold.
void SubjectBoxes_Suppress(BoxCandidate* list, i32 count, float threshold);
float SubjectBoxes_Overlap(const BoxCandidate& a, const BoxCandidate& b);
// The surviving candidates with a side of at least sizeLimit, as boxes in
// network pixels (nw x nh); returns their count.
i32 SubjectBoxes_Keep(const BoxCandidate* list, i32 count, float sizeLimit, i32 nw, i32 nh, KeptBox* kept);
// A kept box through toFrame, truncated, with its sides put in order.
IntRect SubjectBoxes_ToFrame(const KeptBox& b, const float* toFrame);

#endif
