// Records shared by the face engine's still-image detector and its kernels:
// status codes, the face result, candidates and orientation codes.
#ifndef VORLUNE_FACE_FACE_TYPES_H
#define VORLUNE_FACE_FACE_TYPES_H

#include "platform/vl_types.h"

// Status codes of the face engine.
enum FaceStatus {
  FACE_OK = 0,
  FACE_ERR_TABLE = 1,   // a cascade table could not be read (refused or no memory for it)
  FACE_ERR_ARG = 2,     // bad argument, null handle or unsupported pixel format
  FACE_ERR_NOMEM = 4    // out of memory
};

// Orientation codes of a face: the turn of the face in the image plane,
// counter-clockwise as the image is viewed, in 30-degree steps.
enum FaceOrient {
  FACE_ORIENT_NONE = 0,
  FACE_ORIENT_0 = 1,
  FACE_ORIENT_90 = 2,
  FACE_ORIENT_270 = 3,
  FACE_ORIENT_180 = 4,
  FACE_ORIENT_30 = 5,
  FACE_ORIENT_60 = 6,
  FACE_ORIENT_120 = 7,
  FACE_ORIENT_150 = 8,
  FACE_ORIENT_210 = 9,
  FACE_ORIENT_240 = 10,
  FACE_ORIENT_300 = 11,
  FACE_ORIENT_330 = 12
};

// The face result: caller-owned arrays of at least maxFaces entries.
typedef struct FaceInfo {
  IntRect* rects;  // left, top, right, bottom (inclusive, frame pixels)
  i32 count;
  i32* orients;    // FaceOrient codes, one per rectangle
} FaceInfo;

// A candidate window or group (28 bytes). viewCode = 16 x orientation pass +
// pose index; a merged frontal group carries 16 x pass - 1.
typedef struct FaceCand {
  i32 score;
  i32 viewCode;
  i32 x;
  i32 y;
  i32 width;
  i32 height;  // verifier hits keep a link id here
  i32 neighbours;
} FaceCand;

// The nearest quarter turn of an orientation code (1..4; 0 stays 0).
i32 Face_FoldOrient(i32 code);

#endif
