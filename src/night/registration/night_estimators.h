// Robust estimators of the night registration: a RANSAC driver over a
// deterministic sampler, with a projective (normalised DLT) and an affine
// (least-squares) model.
//
// Point sets are arrays of NightPoint2f of equal size, at most
// NIGHT_EST_MAX_PAIRS pairs; a model maps a point of the first set onto its
// partner in the second, (x, y) -> ((h0 x + h1 y + h2) / w, (h3 x + h4 y +
// h5) / w) with w = h6 x + h7 y + 1. Every EstimateRobust call starts at the
// beginning of the sampling table, so the same input gives the same result.
// Objects hold no memory between calls.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_ESTIMATORS_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_ESTIMATORS_H

#include "night/registration/night_array.h"

#define NIGHT_RAND_TABLE_SIZE 5000
#define NIGHT_EST_MAX_PAIRS 500
#define NIGHT_EST_MAX_SAMPLE 16

// 5000 values in 5..32759: the sampler's and the SVD completion's source.
extern const i32 kNightRandTable[NIGHT_RAND_TABLE_SIZE];

class NightModelEstimator {
 public:
  virtual ~NightModelEstimator() {}
  // Number of models (0 or 1) fitted to all pairs of the two sets.
  virtual i32 FitModel(const NightPointList* m1, const NightPointList* m2, f64 model[9]) = 0;
  // err[i] = squared transfer error of pair i.
  virtual void PairErrors(const NightPointList* m1, const NightPointList* m2, const f64 model[9], f32* err) = 0;
  // true when a model with at least sampleSize inliers was found; model and
  // the whole 500-byte mask are written only then. Sets of more than
  // NIGHT_EST_MAX_PAIRS pairs, or of other sizes, are refused.
  virtual bool EstimateRobust(const NightPointList* m1, const NightPointList* m2, f64 model[9], u8* mask,
                              i32 maxIters, f64 threshold, f64 confidence);
  virtual i32 MarkInliers(const NightPointList* m1, const NightPointList* m2, const f64 model[9], f32* err, u8* mask,
                          f64 threshold);
  // Fills the two samples (sampleSize points each) from pairs drawn with the
  // table; false after maxAttempts collinear samples.
  virtual bool DrawSample(const NightPointList* m1, const NightPointList* m2, NightPoint2f* s1, NightPoint2f* s2,
                          i32* randomIndex, i32 maxAttempts);
  virtual bool SampleNotCollinear(const NightPoint2f* pts, i32 count);

  i32 sampleSize = 0;
  i32 modelRows = 3;
  i32 modelCols = 3;
  i32 maxModels = 1;
  bool checkEachDraw = false;
};

class NightHomographyEstimator : public NightModelEstimator {
 public:
  i32 FitModel(const NightPointList* m1, const NightPointList* m2, f64 model[9]) override;
  void PairErrors(const NightPointList* m1, const NightPointList* m2, const f64 model[9], f32* err) override;
};

class NightAffineEstimator : public NightModelEstimator {
 public:
  i32 FitModel(const NightPointList* m1, const NightPointList* m2, f64 model[9]) override;
  void PairErrors(const NightPointList* m1, const NightPointList* m2, const f64 model[9], f32* err) override;
};

// Store sampleSize (1..NIGHT_EST_MAX_SAMPLE) and the fixed fields.
void NightHomographyEstimator_Init(NightHomographyEstimator* e, i32 sampleSize);
void NightAffineEstimator_Init(NightAffineEstimator* e, i32 sampleSize);

#endif
