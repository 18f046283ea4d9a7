// 5 x 5 Gaussian smoothing (sigma 1) of an 8-bit plane in integer arithmetic,
// renormalised at the borders so the image edges are not darkened.
//
// Taps K = 35, 155, 256, 155, 35 (256 e^(-x^2 / 2) rounded), sum 636. Per
// pixel: S(x, y) = sum of K[k] src(x + k, y) over the taps inside the row,
// N(x, y) the sum of those taps; Wt = sum over rows y + k inside of K[k]
// N(x, y + k), St the same of K[k] S(x, y + k); dst = (Wt + 2 St) / (2 Wt)
// (the weighted mean rounded; Wt = 404,496 inside), src where Wt is 0.
// Rows are packed at the width; src and dst are separate buffers.
#ifndef VORLUNE_HDR_HDR_SMOOTH_H
#define VORLUNE_HDR_HDR_SMOOTH_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum HdrSmoothStatus {
  HDRSM_OK = 0,
  HDRSM_ERR_ARG = 2,   // null plane, size below 1, or src and dst the same buffer
  HDRSM_ERR_NOMEM = 4  // the work planes (2 x width x height i32) could not be allocated; dst untouched
};

i32 HdrFilter_SmoothU8(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height);

#ifdef __cplusplus
}
#endif

#endif
