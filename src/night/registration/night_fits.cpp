/*
 * Offers robust and plain least-squares fits of a homography or an affine model, plus a
 * plausibility check for a finished transform. The robust entry points share RobustFit, which
 * searches with EstimateRobust and then refits to the inliers; the Lsq functions call FitModel
 * directly on the pairs given, without rejecting outliers.
 */
#include "night/registration/night_fits.h"

#include <cmath>
#include <cstring>

#include "night/registration/night_estimators.h"
#include "night/registration/night_linalg.h"

namespace {

struct FitKind {
  i32 sampleSize;
  f64 confidence;
  // Smallest pair count that gets a refit, one above the sample size: with exactly one sample, the
  // model was already fitted to each pair.
  i32 refineFrom;
};

i32 RobustFit(NightModelEstimator* est, const FitKind& kind, const NightPointList* src, const NightPointList* dst,
              f64 model[9], u8* mask, f64 threshold) {
  if (threshold <= 0) threshold = 3.0;
  const i32 count = src->size;
  u8 inl[NIGHT_EST_MAX_PAIRS];
  std::memset(inl, 0, sizeof(inl));
  f64 found[9];
  // Success implies at most NIGHT_EST_MAX_PAIRS pairs, so the arrays below are large enough.
  bool ok = src->size == dst->size && est->EstimateRobust(src, dst, found, inl, 2000, threshold, kind.confidence);
  if (ok && count >= kind.refineFrom) {
    // The refinement sees the inliers in their input order.
    NightPoint2f a[NIGHT_EST_MAX_PAIRS], b[NIGHT_EST_MAX_PAIRS];
    i32 k = 0;
    for (i32 i = 0; i < count; ++i)
      if (inl[i]) a[k] = src->pData[i], b[k] = dst->pData[i], ++k;
    NightPointList la = NightArray_Empty<NightPoint2f>(), lb = NightArray_Empty<NightPoint2f>();
    la.pData = a, lb.pData = b;
    la.size = lb.size = la.capacity = lb.capacity = k;
    f64 refined[9];
    // If the refit fails, the sampled model stays. The mask is not recomputed and still describes
    // the sampled model.
    if (est->FitModel(&la, &lb, refined) > 0) std::memcpy(found, refined, sizeof(found));
  }
  const i32 n = count < NIGHT_EST_MAX_PAIRS ? count : NIGHT_EST_MAX_PAIRS;
  if (mask && n > 0) std::memcpy(mask, inl, static_cast<size_t>(n));
  if (!ok) {
    if (mask && n > 0) std::memset(mask, 0, static_cast<size_t>(n));
    return NIGHT_FIT_NO_MODEL;
  }
  std::memcpy(model, found, sizeof(found));
  return NIGHT_FIT_OK;
}

}  // namespace

i32 NightReg_FitHomography(const NightPointList* src, const NightPointList* dst, f64 model[9], u8* mask,
                           f64 threshold) {
  NightHomographyEstimator est;
  NightHomographyEstimator_Init(&est, 4);
  return RobustFit(&est, FitKind{4, 0.995, 5}, src, dst, model, mask, threshold);
}

i32 NightReg_FitAffine(const NightPointList* src, const NightPointList* dst, f64 model[9], u8* mask, f64 threshold) {
  NightAffineEstimator est;
  NightAffineEstimator_Init(&est, 6);
  return RobustFit(&est, FitKind{6, 0.99, 7}, src, dst, model, mask, threshold);
}

i32 NightReg_LsqHomography(const NightMeshState*, const NightPointList* src, const NightPointList* dst, f64 model[9]) {
  if (src->size != dst->size) return 0;
  NightHomographyEstimator est;
  NightHomographyEstimator_Init(&est, 4);
  // The result is FitModel's 1 or 0, not a NIGHT_FIT code.
  return est.FitModel(src, dst, model);
}

i32 NightReg_LsqAffine(const NightMeshState*, const NightPointList* src, const NightPointList* dst, f64 model[9]) {
  if (src->size != dst->size) return 0;
  NightAffineEstimator est;
  NightAffineEstimator_Init(&est, 6);
  return est.FitModel(src, dst, model);
}

i32 NightReg_AcceptTransform(i64, const f64 m[9]) {
  // The area scale must stay near 1, whatever its sign: 1.02 on both axes gives 1.0404 and passes,
  // 1.03 gives 1.0609 and fails.
  const f64 d = std::fabs(m[0] * m[4] - m[1] * m[3]);
  if (d > 1.05 || d < 0.95) return 0;
  if (m[2] > 200 || m[2] < -200 || m[5] > 200 || m[5] < -200) return 0;
  f64 qt[9], r[9];
  NightLinalg_QrDecompose(m, 3, qt, r);
  // In degrees: r[1] = 0.03 gives about 1.72 and passes, 0.04 gives about 2.29 and fails.
  const f64 a = std::fabs(std::atan(r[1]) / 3.1415926 * 180);
  return a <= 2.0 ? 1 : 0;
}
