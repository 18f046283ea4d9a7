// Uncalibrated least-squares rectification: the fundamental matrix is written
// as that of a horizontal baseline seen through two rotated cameras, and the
// rotations and focal length are fitted by Levenberg-Marquardt to the Sampson
// distances of the pairs. The six-parameter model shares one bounded camera;
// the nine-parameter model gives each view its own focal length, frees view
// 2's principal point and holds everything near its start with weighted priors.
#ifndef VORLUNE_CALIB_EPRT_RECTIFY_LS_H
#define VORLUNE_CALIB_EPRT_RECTIFY_LS_H

#include <vector>

#include "calib/eprt_linalg.h"
#include "calib/point_pair.h"

struct EprtLmProblem {
  const PointPair* pairs = nullptr;  // pairCount pairs, held by the caller
  i32 pairCount = 0;
  i32 width = 0;
  i32 height = 0;
  float focal1 = 0.0f;
  float focal2 = 0.0f;
  FVec initial;
  FVec current;
  FVec weights;
};

// Fits the model and writes the rectifying homographies of both views
// (3 x 3, pixel to rectified pixel). rmsBefore and rmsAfter are sqrt(S / N)
// of the squared residuals at the start and at the end of the fit.
// Returns EPRT_OK, EPRT_BAD_ARG (no pairs, a size below 1), or EPRT_NO_MEMORY
// when working matrices cannot be allocated.
i32 Eprt_RectifyLeastSquares(const std::vector<PointPair>& pairs, i32 width, i32 height, bool nineParams,
                             FMat* H1, FMat* H2, float* rmsBefore, float* rmsAfter, float focalGuess);
// The same over n pairs at `pairs` (EPRT_BAD_ARG for n below 1).
i32 Eprt_RectifyLeastSquares(const PointPair* pairs, i32 n, i32 width, i32 height, bool nineParams, FMat* H1,
                             FMat* H2, float* rmsBefore, float* rmsAfter, float focalGuess);

void Eprt_LmInit9(EprtLmProblem* pb, const std::vector<PointPair>& pairs, i32 width, i32 height,
                  float focalGuess);
void Eprt_LmInit9(EprtLmProblem* pb, const PointPair* pairs, i32 n, i32 width, i32 height, float focalGuess);
i32 Eprt_LmSolve6(EprtLmProblem* pb, float* rmsBefore, float* rmsAfter);
i32 Eprt_LmSolve9(EprtLmProblem* pb, float* rmsBefore, float* rmsAfter);
void Eprt_LmResiduals6(const EprtLmProblem* pb, const FVec& theta, FVec* r);
void Eprt_LmResiduals9(const EprtLmProblem* pb, const FVec& theta, FVec* r);
void Eprt_LmJacobian6(const EprtLmProblem* pb, const FVec& theta, FMat* J);
void Eprt_LmJacobian9(const EprtLmProblem* pb, const FVec& theta, FMat* J);
// Removes every parameter whose diagonal entry of A is below 1e-9 times the
// largest one from A and g; `dropped` (room for A->rows entries) lists them in
// ascending order and `droppedCount` counts them. Returns EPRT_OK, or
// EPRT_NO_MEMORY when the reduced system cannot be had (A and g then keep
// their values).
i32 Eprt_LmDropFlatParams(FMat* A, FVec* g, i32* dropped, i32* droppedCount);
void Eprt_LmHomographies6(const EprtLmProblem* pb, FMat* H1, FMat* H2);
void Eprt_LmHomographies9(const EprtLmProblem* pb, FMat* H1, FMat* H2);

FMat Eprt_RotationYZ(float a, float b);
FMat Eprt_RotationXYZ(float a, float b, float c);

#endif
