/*
 * Fits a 3 x 3 point transform to matched pairs and tells agreeing pairs from outliers.
 * EstimateRobust drives the search: DrawSample picks distinct pairs, the subclass's FitModel turns
 * them into a model, and MarkInliers scores it through the subclass's PairErrors. Each better
 * model can shorten the remaining search. FitModel also takes lists longer than a sample, so it
 * serves as a plain least-squares fit too. Buffers and the table position are local to one
 * EstimateRobust call, while the settings stored by the Init functions stay in the object.
 */
#include "night/registration/night_estimators.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "night/registration/night_linalg.h"

namespace {

// A pair of indices drawn again and again without giving a new one is
// counted as a failed attempt, so a degenerate table cannot loop forever.
constexpr i32 kMaxRedraws = NIGHT_RAND_TABLE_SIZE;

// The header borrows data: callers below read results straight from the array they passed in, so
// that array must outlive the header.
DenseMat View(f64* data, i32 rows, i32 cols) {
  DenseMat m;
  DenseMat_Init(&m);
  DenseMat_InitView(&m, rows, cols, 8, reinterpret_cast<u8*>(data), 0);
  return m;
}

}  // namespace

namespace {

void InitFields(NightModelEstimator* e, i32 sampleSize) {
  e->sampleSize = sampleSize;
  e->modelRows = 3;
  e->modelCols = 3;
  e->maxModels = 1;
  e->checkEachDraw = false;
}

}  // namespace

void NightHomographyEstimator_Init(NightHomographyEstimator* e, i32 sampleSize) { InitFields(e, sampleSize); }

void NightAffineEstimator_Init(NightAffineEstimator* e, i32 sampleSize) { InitFields(e, sampleSize); }

// Compares the cross product of two difference vectors from p[i] with a tolerance that grows with
// their size. (0,0), (1,1), (2,2) give (-1)(-2) - (-1)(-2) = 0 and are rejected; so is a triple
// with a repeated point.
bool NightModelEstimator::SampleNotCollinear(const NightPoint2f* p, i32 count) {
  if (count < 3) return true;
  // With checkEachDraw the earlier points passed when they were added, so only triples with the
  // newest point are tested.
  const i32 i0 = checkEachDraw ? count - 1 : 0;
  for (i32 i = i0; i < count; ++i)
    for (i32 j = 0; j < i; ++j) {
      const f64 d1x = static_cast<f32>(p[j].x - p[i].x), d1y = static_cast<f32>(p[j].y - p[i].y);
      for (i32 k = 0; k < j; ++k) {
        const f64 d2x = static_cast<f32>(p[k].x - p[i].x), d2y = static_cast<f32>(p[k].y - p[i].y);
        if (std::fabs(d1y * d2x - d1x * d2y) <= FLT_EPSILON * (std::fabs(d1x) + std::fabs(d1y) + std::fabs(d2x) +
                                                              std::fabs(d2y)))
          return false;
      }
    }
  return true;
}

bool NightModelEstimator::DrawSample(const NightPointList* m1, const NightPointList* m2, NightPoint2f* s1,
                                     NightPoint2f* s2, i32* randomIndex, i32 maxAttempts) {
  const i32 count = m1->size;
  i32 idx[NIGHT_EST_MAX_SAMPLE];
  i32 attempts = 0;
  // The table position belongs to the caller, so successive samples continue where the last one
  // stopped. count must be above zero for the remainder.
  auto next = [&]() {
    const i32 v = kNightRandTable[*randomIndex];
    *randomIndex = *randomIndex + 1 < NIGHT_RAND_TABLE_SIZE ? *randomIndex + 1 : 0;
    return v % count;
  };
  while (attempts < maxAttempts) {
    bool ok = true;
    for (i32 i = 0; i < sampleSize && ok; ++i) {
      i32 k = 0, redraws = 0;
      for (;;) {
        k = next();
        bool dup = false;
        for (i32 j = 0; j < i; ++j) dup = dup || idx[j] == k;
        if (!dup) break;
        if (++redraws >= kMaxRedraws) {
          ok = false;
          break;
        }
      }
      if (!ok) break;
      idx[i] = k;
      s1[i] = m1->pData[k];
      s2[i] = m2->pData[k];
      if (checkEachDraw && (!SampleNotCollinear(s1, i + 1) || !SampleNotCollinear(s2, i + 1))) {
        // Redraw this position; the failure counts as an attempt.
        if (++attempts >= maxAttempts) return false;
        // The loop's ++i cancels this, so the same slot is filled again and the points before it
        // are kept.
        --i;
        continue;
      }
    }
    if (ok && (checkEachDraw || (SampleNotCollinear(s1, sampleSize) && SampleNotCollinear(s2, sampleSize))))
      return true;
    ++attempts;
  }
  return false;
}

i32 NightModelEstimator::MarkInliers(const NightPointList* m1, const NightPointList* m2, const f64 model[9], f32* err,
                                     u8* mask, f64 threshold) {
  PairErrors(m1, m2, model, err);
  // Errors are squared distances, so the threshold is squared to match. With threshold 3, an error
  // of 9.0 is an inlier and 9.1 is not; a NaN compares false and becomes an outlier.
  const f64 t2 = threshold * threshold;
  i32 good = 0;
  for (i32 i = 0; i < m1->size; ++i) {
    const u8 in = t2 >= static_cast<f64>(err[i]) ? 1 : 0;
    mask[i] = in;
    good += in;
  }
  return good;
}

bool NightModelEstimator::EstimateRobust(const NightPointList* m1, const NightPointList* m2, f64 model[9], u8* mask,
                                         i32 maxIters, f64 threshold, f64 confidence) {
  const i32 count = m1->size;
  // These limits protect the fixed arrays: err and trial by pair count, s1, s2 and DrawSample's
  // idx by sample size.
  if (count != m2->size || count > NIGHT_EST_MAX_PAIRS || sampleSize < 1 || sampleSize > NIGHT_EST_MAX_SAMPLE)
    return false;
  if (count < sampleSize) return false;
  if (maxIters < 1) return false;
  NightPoint2f s1[NIGHT_EST_MAX_SAMPLE], s2[NIGHT_EST_MAX_SAMPLE];
  NightPointList l1 = NightArray_Empty<NightPoint2f>(), l2 = NightArray_Empty<NightPoint2f>();
  l1.pData = s1;
  l2.pData = s2;
  l1.size = l2.size = l1.capacity = l2.capacity = sampleSize;
  // When the pairs make up exactly one sample, nothing is drawn and the fit reads the input lists.
  // Otherwise l1 and l2 expose s1 and s2, which DrawSample refills in place.
  const NightPointList* in1 = count == sampleSize ? m1 : &l1;
  const NightPointList* in2 = count == sampleSize ? m2 : &l2;
  f32 err[NIGHT_EST_MAX_PAIRS];
  u8 trial[NIGHT_EST_MAX_PAIRS];
  f64 c = confidence < 0 ? 0 : (confidence > 1 ? 1 : confidence);
  const f64 L = std::log(std::fmax(1.0 - c, DBL_MIN));
  i32 niters = maxIters, best = 0, randomIndex = 0;
  for (i32 iter = 0; iter < niters; ++iter) {
    if (count > sampleSize) {
      if (!DrawSample(m1, m2, s1, s2, &randomIndex, 100)) {
        // A failed first draw means no model; a later failure ends the search but keeps the best
        // result so far.
        if (iter == 0) return false;
        break;
      }
    }
    f64 trialModel[9];
    if (FitModel(in1, in2, trialModel) < 1) continue;
    // MarkInliers writes count bytes but the full mask is copied out, so the rest must be zero.
    std::memset(trial, 0, sizeof(trial));
    const i32 good = MarkInliers(m1, m2, trialModel, err, trial, threshold);
    // Ties keep the earlier model, and the first one accepted needs at least sampleSize inliers.
    if (good > (best > sampleSize - 1 ? best : sampleSize - 1)) {
      std::memcpy(model, trialModel, sizeof(trialModel));
      std::memcpy(mask, trial, NIGHT_EST_MAX_PAIRS);
      best = good;
      // Cuts the loop to the draws needed to meet one outlier-free sample with the wanted
      // confidence. For 50 inliers of 100, sampleSize 4 and confidence 0.995, D = 1 - 0.5^4 =
      // 0.9375 and ln(0.005) / ln(0.9375) gives 82. If every pair is an inlier, lnD is minus
      // infinity and the limit becomes 0.
      f64 ep = static_cast<f64>(count - good) / count;
      ep = ep < 0 ? 0 : (ep > 1 ? 1 : ep);
      const f64 D = 1.0 - std::pow(1.0 - ep, sampleSize);
      const f64 lnD = std::log(D);
      // The limit can shrink but not grow. D rounds to 1 for 16 inliers of 500 with sampleSize 16;
      // lnD is then 0 and the first test avoids the division.
      if (lnD < 0 && L > niters * lnD) niters = static_cast<i32>(std::round(L / lnD));
    }
  }
  return best > 0;
}

i32 NightHomographyEstimator::FitModel(const NightPointList* M, const NightPointList* m, f64 model[9]) {
  const i32 n = M->size;
  if (n < 4 || m->size != n) return 0;
  f64 cMx = 0, cMy = 0, cmx = 0, cmy = 0;
  for (i32 i = 0; i < n; ++i) {
    cMx += M->pData[i].x, cMy += M->pData[i].y;
    cmx += m->pData[i].x, cmy += m->pData[i].y;
  }
  cMx /= n, cMy /= n, cmx /= n, cmy /= n;
  f64 sMx = 0, sMy = 0, smx = 0, smy = 0;
  for (i32 i = 0; i < n; ++i) {
    sMx += std::fabs(M->pData[i].x - cMx), sMy += std::fabs(M->pData[i].y - cMy);
    smx += std::fabs(m->pData[i].x - cmx), smy += std::fabs(m->pData[i].y - cmy);
  }
  if (sMx == 0 || sMy == 0 || smx == 0 || smy == 0) return 0;
  // Brings each axis to a mean absolute deviation of 1: x values 0, 0, 10, 10 have centre 5 and
  // deviation sum 20, so the scale 0.2 makes them -1, -1, 1, 1.
  const f64 SMx = n / sMx, SMy = n / sMy, Smx = n / smx, Smy = n / smy;
  f64 LtL[81];
  std::memset(LtL, 0, sizeof(LtL));
  for (i32 i = 0; i < n; ++i) {
    const f64 X = (M->pData[i].x - cMx) * SMx, Y = (M->pData[i].y - cMy) * SMy;
    const f64 x = (m->pData[i].x - cmx) * Smx, y = (m->pData[i].y - cmy) * Smy;
    const f64 Lx[9] = {X, Y, 1, 0, 0, 0, -x * X, -x * Y, -x};
    const f64 Ly[9] = {0, 0, 0, X, Y, 1, -y * X, -y * Y, -y};
    for (i32 j = 0; j < 9; ++j)
      for (i32 k = j; k < 9; ++k) LtL[j * 9 + k] += Lx[j] * Lx[k] + Ly[j] * Ly[k];
  }
  for (i32 j = 0; j < 9; ++j)
    for (i32 k = 0; k < j; ++k) LtL[j * 9 + k] = LtL[k * 9 + j];
  f64 W[9], V[81];
  DenseMat a = View(LtL, 9, 9), w = View(W, 9, 1), v = View(V, 9, 9);
  if (!NightLinalg_Eigen(&a, &w, &v)) return 0;
  f64 H0[9], Ninv[9] = {1 / Smx, 0, cmx, 0, 1 / Smy, cmy, 0, 0, 1},
             N2[9] = {SMx, 0, -cMx * SMx, 0, SMy, -cMy * SMy, 0, 0, 1};
  // This is the ninth row of V. The fit relies on NightLinalg_Eigen storing eigenvectors as rows
  // with the smallest eigenvalue last.
  std::memcpy(H0, V + 72, sizeof(H0));
  DenseMat h = View(H0, 3, 3), ni = View(Ninv, 3, 3), n2 = View(N2, 3, 3);
  // Forms Ninv * H0 * N2: N2 normalises a source point and Ninv takes the result back to target
  // coordinates. h is both input and output of each product.
  NightLinalg_Gemm(&ni, &h, nullptr, &h, 0, 1, 0);
  NightLinalg_Gemm(&h, &n2, nullptr, &h, 0, 1, 0);
  // PairErrors uses the constant 1.0 in place of h[8], so the model must be scaled to match.
  const f64 s = 1.0 / H0[8];
  for (i32 i = 0; i < 9; ++i) model[i] = H0[i] * s;
  return 1;
}

void NightHomographyEstimator::PairErrors(const NightPointList* m1, const NightPointList* m2, const f64 h[9],
                                          f32* err) {
  for (i32 i = 0; i < m1->size; ++i) {
    const f64 x = m1->pData[i].x, y = m1->pData[i].y;
    const f64 ww = 1.0 / (h[6] * x + h[7] * y + 1.0);
    const f64 dx = (h[0] * x + h[1] * y + h[2]) * ww - m2->pData[i].x;
    const f64 dy = (h[3] * x + h[4] * y + h[5]) * ww - m2->pData[i].y;
    err[i] = static_cast<f32>(dx * dx + dy * dy);
  }
}

i32 NightAffineEstimator::FitModel(const NightPointList* m1, const NightPointList* m2, f64 model[9]) {
  const i32 n = m1->size;
  if (n < 3 || m2->size != n) return 0;
  // Up to 500 pairs in stack storage: a fit never fails for memory.
  constexpr i32 kLocal = 2 * NIGHT_EST_MAX_PAIRS * 7;
  NightArrayHolder<f64> buf;
  f64 local[kLocal];
  f64* A = local;
  // 500 pairs need 2 * 500 * 7 = 7000 values and still fit; 501 need 7014 and use buf. Such lists
  // can come from direct calls, as EstimateRobust refuses them.
  if (2 * n * 7 > kLocal) {
    if (!NightArray_Resize(buf.get(), 2 * n * 6 + 2 * n)) return 0;
    A = buf->pData;
  }
  // b follows A in the same buffer: with 3 pairs, A takes values 0..35 and b takes 36..41.
  f64* b = A + 2 * n * 6;
  for (i32 i = 0; i < n; ++i) {
    const f64 x = m1->pData[i].x, y = m1->pData[i].y;
    f64* r0 = A + (2 * i) * 6;
    f64* r1 = r0 + 6;
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[3] = r0[4] = r0[5] = 0;
    r1[0] = r1[1] = r1[2] = 0, r1[3] = x, r1[4] = y, r1[5] = 1;
    b[2 * i] = m2->pData[i].x;
    b[2 * i + 1] = m2->pData[i].y;
  }
  f64 p[6] = {0, 0, 0, 0, 0, 0};
  DenseMat a = View(A, 2 * n, 6), bb = View(b, 2 * n, 1), x = View(p, 6, 1);
  if (!NightLinalg_SolveSvd(&a, &bb, &x)) return 0;
  const f64 out[9] = {p[0], p[1], p[2], p[3], p[4], p[5], 0, 0, 1};
  std::memcpy(model, out, sizeof(out));
  return 1;
}

void NightAffineEstimator::PairErrors(const NightPointList* m1, const NightPointList* m2, const f64 h[9], f32* err) {
  // h[6..8] are not read, because FitModel sets them to 0, 0, 1 and no division is needed.
  const f32 a0 = static_cast<f32>(h[0]), a1 = static_cast<f32>(h[1]), a2 = static_cast<f32>(h[2]);
  const f32 a3 = static_cast<f32>(h[3]), a4 = static_cast<f32>(h[4]), a5 = static_cast<f32>(h[5]);
  for (i32 i = 0; i < m1->size; ++i) {
    const f32 x = m1->pData[i].x, y = m1->pData[i].y;
    const f32 dx = a0 * x + a1 * y + a2 - m2->pData[i].x;
    const f32 dy = a3 * x + a4 * y + a5 - m2->pData[i].y;
    err[i] = dx * dx + dy * dy;
  }
}
