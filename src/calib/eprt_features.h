// Corner detection on an 8-bit grey plane: minimum-eigenvalue or Harris
// response in integer arithmetic, relative threshold, 3x3 local maxima,
// strongest first, greedy selection under a minimum distance.
#ifndef VORLUNE_CALIB_EPRT_FEATURES_H
#define VORLUNE_CALIB_EPRT_FEATURES_H

#include "calib/eprt_status.h"
#include "platform/vl_types.h"

struct EprtFeatureParams {
  i32 maxCorners;       // most points returned, >= 1
  double qualityLevel;  // responses not above qualityLevel * strongest are dropped, > 0
  double minDistance;   // least distance between returned points, >= 0 (below 1 not enforced)
  i32 blockSize;        // side of the gradient-product window, 1 .. 45
  u64 useHarris;        // nonzero: Harris response, zero: minimum eigenvalue
  double harrisK;       // Harris constant (read only with useHarris)
};

// One detected corner (28 bytes); the reserved fields are not written.
struct EprtFeaturePoint {
  float x;
  float y;
  u32 reserved0;
  u32 reserved1;
  float response;
  u32 reserved2;
  u32 reserved3;
};

// Detects up to params->maxCorners corners of the w x h plane `image` (rows
// `pitch` bytes apart) into `points`; *count receives the number written.
// `mask` (same pitch, may be null) limits the points to nonzero mask bytes.
// All memory comes from `mem`. Returns EPRT_OK, EPRT_BAD_ARG for a bad
// parameter, EPRT_NO_MEMORY when memory runs out (the outputs are then not
// valid).
i32 Eprt_DetectFeatures(MemHandle mem, const u8* image, i32 pitch, i32 height, i32 width,
                        EprtFeaturePoint* points, i32* count, const EprtFeatureParams* params,
                        const u8* mask);

// Corner response of every pixel into `response` (rows responseStride
// elements apart). minEigen 1: smaller eigenvalue of the gradient covariance
// (k ignored); 0: Harris response with k, scaled by 2^-s; any other value
// leaves the map unwritten. Returns EPRT_OK, or EPRT_NO_MEMORY when memory
// runs out.
i32 Eprt_CornerResponse(MemHandle mem, const u8* image, i32 pitch, i32* response, i32 responseStride,
                        i32 height, i32 width, i32 blockSize, double k, i32 minEigen);

// Sorts pointers into non-increasing order of the values they point to.
void Eprt_SortCornerPtrs(const i32** ptrs, u32 n);

// Row passes on rows of int32 triples.
// dst(x) = src(x-1) + src(x) + src(x+1), reflect-101 at both ends (width >= 2).
void Eprt_BoxSum3Row(const i32* src, i32* dst, i32 width);
// acc (width + 2r + 1 triples, acc[0] zero) += running sums of `row` padded
// with r copies of its first and last triple.
void Eprt_PrefixRowAdd(i32* acc, const i32* row, i32 width, i32 r);
// The same for the difference enteringRow - leavingRow.
void Eprt_PrefixRowSlide(i32* acc, const i32* enteringRow, const i32* leavingRow, i32 width, i32 r);

#endif
