// Fits of the night registration: robust homography and affine fits
// (sampling consensus refined on the inliers), plain least-squares fits, and
// the plausibility test of a hand-held burst's transform.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_FITS_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_FITS_H

#include "night/registration/night_array.h"

// Status of the robust fits.
enum NightFitStatus { NIGHT_FIT_OK = 0, NIGHT_FIT_NO_MODEL = 5 };

class NightMeshState;

// Robust fits: a threshold not above 0 is 3 pixels; at most 2000 draws with
// confidence 0.995 (homography, 4-pair samples, refined from 5 pairs on) or
// 0.99 (affine, 6-pair samples, refined from 7 pairs on). NIGHT_FIT_OK with
// the model written, or NIGHT_FIT_NO_MODEL with the model untouched; the
// first count bytes of mask receive the inlier flags (all 0 without a model).
i32 NightReg_FitHomography(const NightPointList* src, const NightPointList* dst, f64 model[9], u8* mask,
                           f64 threshold);
i32 NightReg_FitAffine(const NightPointList* src, const NightPointList* dst, f64 model[9], u8* mask, f64 threshold);
// Least squares on all pairs: the number of models (0 or 1). The state is
// not read.
i32 NightReg_LsqHomography(const NightMeshState* state, const NightPointList* src, const NightPointList* dst,
                           f64 model[9]);
i32 NightReg_LsqAffine(const NightMeshState* state, const NightPointList* src, const NightPointList* dst, f64 model[9]);
// 1 when |det| of the linear part lies in [0.95, 1.05], both shifts in
// [-200, 200] and the shear angle of the QR factor at most 2 degrees; else 0.
i32 NightReg_AcceptTransform(i64 unused, const f64 m[9]);

#endif
