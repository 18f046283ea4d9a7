#include "calib/eprt_fundamental.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem_scoped.h"

namespace {

// One multiply-with-carry step (coefficient 4164903690) on a local state.
inline u32 NextRandom(u64* state) {
  *state = (*state & 0xFFFFFFFFull) * 4164903690ull + (*state >> 32);
  return static_cast<u32>(*state);
}

}  // namespace

void Eprt_DrawSample(u64* state, u32 n, i32 idx[8]) {
  for (u32 k = 0; k < 8; ++k) {
    u32 r = (NextRandom(state) / 8u) % (n - k);
    u32 j = 0;
    while (j < k && r >= static_cast<u32>(idx[j])) {
      ++r;
      ++j;
    }
    for (u32 t = k; t > j; --t) idx[t] = idx[t - 1];
    idx[j] = static_cast<i32>(r);
  }
}

void Eprt_MapPointHomography(const FMat& H, float* outX, float* outY, float x, float y) {
  const float d = H(2, 0) * x + H(2, 1) * y + H(2, 2);
  *outX = (H(0, 0) * x + H(0, 1) * y + H(0, 2)) / d;
  *outY = (H(1, 0) * x + H(1, 1) * y + H(1, 2)) / d;
}

namespace {

// What one iteration leaves for the search: its model's inlier count and
// largest squared distance, or that it was skipped or ran out of memory.
enum : i32 { kHypothesisOk = 0, kHypothesisSkipped = 1, kHypothesisNoMemory = 2 };
struct Hypothesis {
  i32 idx[8];
  i32 status;
  u32 count;
  float maxD;
  float F[9];
};

// Iterations [first, end) of a search, each from its own sample: the models
// depend on nothing but their sample and the pairs, so the bands may run in
// any order and on any thread.
struct HypothesisBand {
  Hypothesis* hyp;
  const PointPair* pairs;
  size_t n;
  float thr2;
  i32 first, end;
};

// Squared distance of p's second point from the epipolar line of its first.
inline float EpipolarDistance2(const FMat& F, const PointPair& p) {
  const float l0 = F(0, 0) * p.x1 + F(0, 1) * p.y1 + F(0, 2);
  const float l1 = F(1, 0) * p.x1 + F(1, 1) * p.y1 + F(1, 2);
  const float l2 = F(2, 0) * p.x1 + F(2, 1) * p.y1 + F(2, 2);
  const float e = p.x2 * l0 + p.y2 * l1 + l2;
  return (e * e) / (l0 * l0 + l1 * l1);
}

// The inlier test of both the count and the stored model's list.
inline bool Within(float d2, float thr2) { return d2 < thr2; }

void EvaluateHypothesis(Hypothesis* h, const PointPair* pairs, size_t N, float thr2, FMat& A, FMat& F, FMat& D,
                        FMat& UD) {
  for (i32 r = 0; r < 8; ++r) {
    const PointPair& p = pairs[static_cast<size_t>(h->idx[r])];
    const float row[9] = {p.x1 * p.x2, p.y1 * p.x2, p.x2, p.x1 * p.y2, p.y1 * p.y2, p.y2, p.x1, p.y1, 1.0f};
    for (i32 c = 0; c < 9; ++c) A(r, c) = row[c];
  }
  h->status = kHypothesisNoMemory;
  SvdRecord sa;
  Svd_Init(&sa, A);
  if (sa.v.Empty() || sa.u.Empty() || sa.w.Empty()) return;
  h->status = kHypothesisSkipped;
  if (Svd_Decompose(&sa) != EPRT_SVD_OK) return;
  for (i32 k = 0; k < 9; ++k) F.data[k] = sa.v(8, k);

  // Rank 2: drop the smallest singular value.
  SvdRecord sf;
  Svd_Init(&sf, F);
  h->status = kHypothesisNoMemory;
  if (sf.v.Empty() || sf.u.Empty() || sf.w.Empty()) return;
  h->status = kHypothesisSkipped;
  if (Svd_Decompose(&sf) != EPRT_SVD_OK) return;
  D(0, 0) = sf.w(0);
  D(1, 1) = sf.w(1);
  D(2, 2) = 0.0f;
  h->status = kHypothesisNoMemory;
  if (!FMat_MulInto(sf.u, D, &UD) || !FMat_MulInto(UD, sf.v, &F)) return;

  u32 count = 0;
  float maxD = -1.0f;
  for (size_t i = 0; i < N; ++i) {
    const float d = EpipolarDistance2(F, pairs[i]);
    if (d > maxD) maxD = d;
    if (Within(d, thr2)) ++count;
  }
  std::memcpy(h->F, F.data, sizeof(h->F));
  h->count = count;
  h->maxD = maxD;
  h->status = kHypothesisOk;
}

void HypothesisBandTask(HypothesisBand* b) {
  // The working matrices keep their values inside their records: the
  // iterations take no memory.
  FMat A(8, 9), F(3, 3), D(3, 3), UD(3, 3);
  if (A.Empty() || F.Empty() || D.Empty() || UD.Empty()) {
    for (i32 it = b->first; it < b->end; ++it) b->hyp[it].status = kHypothesisNoMemory;
    return;
  }
  for (i32 it = b->first; it < b->end; ++it) EvaluateHypothesis(&b->hyp[it], b->pairs, b->n, b->thr2, A, F, D, UD);
}

// Bands of iterations a pooled search is cut into: a few per thread of the
// largest pool, so that iterations whose decompositions take longer even out.
constexpr i32 kHypothesisBands = 16;

}  // namespace

i32 Eprt_FundamentalRansac(const PointPair* pairs, i32 n, i32 iterations, i32* inliers, i32* inlierCount,
                           FMat* outF, float* outMaxDist, float threshold) {
  return Eprt_FundamentalRansac(nullptr, pairs, n, iterations, inliers, inlierCount, outF, outMaxDist, threshold);
}

i32 Eprt_FundamentalRansac(WorkerPool* pool, const PointPair* pairs, i32 n, i32 iterations, i32* inliers,
                           i32* inlierCount, FMat* outF, float* outMaxDist, float threshold) {
  if (n < 9) return EPRT_NO_FIT;
  const size_t N = static_cast<size_t>(n);
  const float thr2 = threshold * threshold;
  const i32 iters = iterations > 0 ? iterations : 0;
  // The samples in the generator's order, then every model on its own.
  MMemOwnedList blocks(0);
  Hypothesis* hyp = blocks.Array<Hypothesis>(static_cast<size_t>(iters > 0 ? iters : 1));
  if (!hyp) return EPRT_NO_MEMORY;
  u64 state = ~0ull;
  for (i32 it = 0; it < iters; ++it) Eprt_DrawSample(&state, static_cast<u32>(N), hyp[it].idx);
  if (iters > 0) {
    const HypothesisBand proto{hyp, pairs, N, thr2, 0, 0};
    VlBand_RunRows(pool, VlBand_Task<HypothesisBand, HypothesisBandTask>, proto, iters,
                   pool ? std::min(kHypothesisBands, iters) : 1, false, [](HypothesisBand& b, VlRowBand r, i32) {
                     b.first = r.first;
                     b.end = r.end;
                   });
  }
  // The search in iteration order: a model is kept when it beats the best so
  // far (ties keep the earlier one); running out of memory ends the search
  // with the best before it.
  i32 best = -1;
  u32 bestCount = 0;
  i32 status = EPRT_OK;
  for (i32 it = 0; it < iters; ++it) {
    if (hyp[it].status == kHypothesisNoMemory) {
      status = EPRT_NO_MEMORY;
      break;
    }
    if (hyp[it].status != kHypothesisOk) continue;
    if (hyp[it].count > bestCount) {
      best = it;
      bestCount = hyp[it].count;
    }
  }
  if (best < 0) return status;
  const Hypothesis& h = hyp[best];
  FMat F(3, 3);
  if (F.Empty()) return EPRT_NO_MEMORY;
  std::memcpy(F.data, h.F, sizeof(h.F));
  // The stored model's inliers, by the test that counted them.
  u32 count = 0;
  for (size_t i = 0; i < N; ++i) {
    const float d = EpipolarDistance2(F, pairs[i]);
    if (Within(d, thr2)) inliers[count++] = static_cast<i32>(i);
  }
  *outF = F;
  // One unit whatever the status: a distance, not its square.
  *outMaxDist = std::sqrt(h.maxD);
  *inlierCount = static_cast<i32>(count);
  return status;
}

i32 Eprt_FundamentalRansac(const std::vector<PointPair>& pairs, i32 iterations, std::vector<i32>* inliers,
                           FMat* outF, float* outMaxDist, float threshold) {
  if (pairs.size() < 9) return EPRT_NO_FIT;
  if (pairs.size() > static_cast<size_t>(INT32_MAX)) return EPRT_NO_MEMORY;
  MMemOwnedList blocks(0);
  i32* best = blocks.Array<i32>(pairs.size());
  if (!best) return EPRT_NO_MEMORY;
  i32 count = -1;
  const i32 st = Eprt_FundamentalRansac(pairs.data(), static_cast<i32>(pairs.size()), iterations, best, &count, outF,
                                        outMaxDist, threshold);
  if (count >= 0) inliers->assign(best, best + count);
  return st;
}
