// Brightness matching between the two exposures of the HDR pass: 256-entry
// tables that map the grey levels of one frame's working image so that its
// brightness distribution follows the other's, built from the 256-bin
// histograms of both.
//
// Quantiles (shared by both builders): the k-th quantile for the step 1/s is
// the first bin at which the running count reaches floor(k * count / s); the
// search for quantile k goes on from the bin after quantile k - 1, so the
// quantiles rise strictly. A search that would start past bin 255, or whose
// threshold is never reached, gives 255.
#ifndef VORLUNE_HDRPIPE_REG_HDR_BRIGHT_H
#define VORLUNE_HDRPIPE_REG_HDR_BRIGHT_H

#include "platform/vl_types.h"

// Results of the table builders.
enum HdrBrightStatus {
  HDR_BRIGHT_OK = 0,
  // The polynomial fit met a singular system: the table holds all zeros and
  // must not be used.
  HDR_BRIGHT_SINGULAR = 3
};

// Piecewise-linear map of histA's deciles onto histB's, with the dark-end
// rule (continue the second segment's line below the first decile when
// histB is brighter there) and the bright-end rule (towards histB's next
// decile, or histA's own when topToIdentity is set). mode 0 takes the
// deciles as found; mode 2 and other positive modes limit their slopes
// first (HdrBright_LimitSlopes). Always HDR_BRIGHT_OK.
i32 HdrBright_DecileLut(u8 lut[256], const u32 histA[256], const u32 histB[256], i32 count, i32 mode,
                        i32 topToIdentity);

// Degree-4 least-squares polynomial through (0, 0) and the twenty 5 %
// quantile pairs (both scaled by 1/255), sampled at the 256 levels.
// HDR_BRIGHT_SINGULAR, with a table of zeros, when the normal equations are
// singular (a pivot below 1e-14): fewer than five distinct sample levels.
i32 HdrBright_QuantileFitLut(u8 lut[256], const u32 histA[256], const u32 histB[256], i32 count);

// Limits the decile slopes to 4:1 either way: mode 2 backward from the top
// pair (moving the lower ends), other modes forward (moving the upper ends).
// Each step sees the previous step's change. Always 0.
i32 HdrBright_LimitSlopes(i32 A[11], i32 B[11], i32 mode);

// The two tables of the two-frame pass, S the frame to be tracked and R the
// frame keypoints are found in: lutSR maps S towards R (the decile map,
// blended into the quantile fit over 64..191 and replaced by it over
// 192..255 when the fit is usable: non-singular and non-decreasing), lutRS
// maps R towards S with the bright end aimed at identity. Always 0.
i32 HdrBright_MatchTables(u8 lutSR[256], u8 lutRS[256], const u32 histS[256], const u32 histR[256], i32 count);

#endif
