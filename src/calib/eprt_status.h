// Status codes of the EPRT step (image-based rectification: detection,
// tracking, estimators, warps) and the results of its decompositions.
#ifndef VORLUNE_CALIB_EPRT_STATUS_H
#define VORLUNE_CALIB_EPRT_STATUS_H

#include "platform/vl_types.h"

enum EprtStatus {
  EPRT_OK = VL_OK,
  EPRT_BAD_ARG = VL_BAD_ARG,        // bad argument, frame or parameter
  EPRT_NO_MEMORY = VL_NO_MEMORY,    // a buffer, arena or pool could not be had
  EPRT_NO_FIT = VL_MISSING_INPUT,   // too few points or pairs, no inlier, no acceptable fit
  EPRT_POOR_FIT = 7,                // a fit whose own inlier pairs show that it does not rectify the pair
};

// Results of Svd_Decompose.
enum EprtSvdResult {
  EPRT_SVD_OK = 0,
  EPRT_SVD_NO_CONVERGENCE = -1,  // a singular value did not converge in 30 attempts
};

#endif
