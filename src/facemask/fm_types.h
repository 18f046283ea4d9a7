// Records and status codes of the face-guided mask engine.
//
// The engine turns a colour frame and its faces into an 8-bit subject mask
// (255 subject, 0 background, soft values at borders). It returns negative
// 64-bit codes of its own (FmStatus).
#ifndef VORLUNE_FACEMASK_FM_TYPES_H
#define VORLUNE_FACEMASK_FM_TYPES_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FmStatus {
  FM_OK = 0,
  FM_ERR_LABEL = -1,             // a labelling or clustering operator could not finish
  FM_ERR_EMPTY_SET = -2,         // an empty input or result (also a null plane where stated)
  FM_ERR_NO_SKIN = -1001,        // no colour sample passed
  FM_ERR_NO_MEMORY = -201,
  FM_ERR_SIZE_MISMATCH = -202,
  FM_ERR_EMPTY_REGION = -4000,   // empty face box or region
  FM_ERR_ZERO_RATIO = -4001,     // zero scale ratio or empty colour histogram
  FM_ERR_ARG = -4002,            // size or argument error
  FM_ERR_NULL = -4003,
  FM_ERR_FORMAT = -4004,
  FM_ERR_NO_FACES = -4005,
  FM_ERR_GRAPH_TOO_LARGE = -4007,  // more than 81920 nodes
  FM_ERR_TOO_MANY_FACES = -4008,   // more than 20 faces, or a track slot above 19
  FM_ERR_MASK_FIT = -4009,         // the mask does not fit the image
  FM_ERR_NO_RECTS = -4010,         // a face list without rectangles
  FM_ERR_FACE_TOO_SMALL = -4012    // face box too small for the polygon builder
} FmStatus;

// Image format codes of the engine.
enum FmFormat {
  FM_FMT_BGR = 16,     // BGR, 3 bytes per pixel
  FM_FMT_YUV444 = 32,  // packed Y, U, V
  FM_FMT_YUYV = 33,    // packed Y0, U, Y1, V
  FM_FMT_NV21 = 48,    // luma + V, U pairs at half width and height
  FM_FMT_NV12 = 49,    // luma + U, V pairs at half width and height
  FM_FMT_I420 = 50,    // luma, U, V planes at half width and height
  FM_FMT_NV16 = 64,    // luma + U, V pairs at half width, full height
  FM_FMT_I422 = 65     // luma, U, V planes at half width, full height
};

// A multi-plane image of the engine (the same plane and pitch slots as an
// ImageFrame).
typedef struct FaceMaskImage {
  i64 lFormat;
  i32 iWidth;
  i32 iHeight;
  u8* pu8Plane[4];
  i32 iPitch[4];
} FaceMaskImage;

// An 8-bit mask plane: the caller's result, or an engine-owned one.
typedef struct FaceMaskPlane {
  u8* pu8Data;
  i32 iPitch;
  i32 iWidth;
  i32 iHeight;
} FaceMaskPlane;

// Landmarks of one face: iCount (x, y) pairs in image pixels.
typedef struct FaceMaskPoints {
  i32* piXY;
  i32 iCount;
} FaceMaskPoints;

// The faces a caller passes: rectangles (right and bottom the last column and
// row), optional roll angles in whole degrees (0 upright, 90 the chin toward
// larger x; null: all upright) and optional landmark records.
typedef struct FaceMaskFaceList {
  IntRect* prcFace;
  i64* plAngle;
  FaceMaskPoints* pstPoints;
  i64 lCount;
} FaceMaskFaceList;

// One face in working-image pixels.
typedef struct FmFaceGeom {
  IntRect rcFace;
  i64 lAngle;       // 0..359
  i64 lPointCount;  // 0, 4, 16 or 95 (others count as 0)
  i32* pPoints;     // lPointCount (x, y) pairs
} FmFaceGeom;

// Single-plane image: 8- or 32-bit samples, 1..4 channels, zero-filled
// pixels and a row table (a view made by FmBitmap_FromPlane has neither
// ownership nor row table).
typedef struct FmBitmap {
  i64 lWidth;
  i64 lHeight;
  i64 lPitch;  // lWidth * lChannels * lDepth / 8, raised to a multiple of 4
  i64 lSize;   // lHeight * lPitch
  i64 lChannels;
  i64 lDepth;  // 8 or 32
  u8* pu8Data;
  u8** ppu8Rows;
} FmBitmap;

// An 8-bit plane with a bounding rectangle (left and top inclusive, right and
// bottom exclusive). It begins with the fields of a FaceMaskPlane.
typedef struct FmMask {
  u8* pu8Data;
  i32 iPitch;
  i32 iWidth;
  i32 iHeight;
  IntRect rcBound;
} FmMask;

// Three-axis colour histogram: axis 0 the colour's high byte, 2 its low byte.
typedef struct FmColourHist {
  i64 lBins[3];
  i64 lPeak;
  i64* plBin;
} FmColourHist;

// Two-histogram colour model: bin of (c0, c1, c2) =
// ((c0 n) >> 8) n^2 + ((c1 n) >> 8) n + ((c2 n) >> 8).
typedef struct FmColorModel {
  i64 lBins;
  i64 lFgCount;
  i64 lBgCount;
  u64* pFgHist;
  u64* pBgHist;
} FmColorModel;

// One labelled region: inclusive box, pixel count, centroid.
typedef struct FmRegionRec {
  i32 iLabel;
  i32 iLeft;
  i32 iTop;
  i32 iRight;
  i32 iBottom;
  i32 iCount;
  i32 iCx;
  i32 iCy;
} FmRegionRec;

// An 8-bit rectangle cut out of one plane (rcRegion: right and bottom
// exclusive).
typedef struct FmRegion {
  i64 lWidth;
  i64 lHeight;
  i64 lPitch;
  u8* pu8Data;
  IntRect rcRegion;
} FmRegion;

// Counting histogram of three-byte colours, channel 0 fastest.
typedef struct FmHist3 {
  i64 lBins;
  i64 lCount;
  u64* plCounts;
} FmHist3;

#ifdef __cplusplus
}
#endif

#endif
