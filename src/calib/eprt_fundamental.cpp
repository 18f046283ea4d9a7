#include "calib/eprt_fundamental.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

i32 Eprt_FundamentalRansac(const PointPair* pairs, i32 n, i32 iterations, i32* inliers, i32* inlierCount,
                           FMat* outF, float* outMaxDist, float threshold) {
  if (n < 9) return EPRT_NO_FIT;
  const size_t N = static_cast<size_t>(n);
  u64 state = ~0ull;
  size_t best = 0;
  bool stored = false;
  // Every exit after a model was stored turns the largest squared distance
  // into a distance, so outMaxDist has one unit whatever the status.
  auto finish = [&](i32 status) {
    if (stored) *outMaxDist = std::sqrt(*outMaxDist);
    return status;
  };
  const float thr2 = threshold * threshold;
  // The iteration's inlier list: one buffer for the whole search.
  MMemOwnedList blocks(0);
  i32* current = blocks.Array<i32>(N);
  if (!current) return EPRT_NO_MEMORY;
  // The working matrices keep their values inside their records: the
  // iterations take no memory.
  FMat A(8, 9), F(3, 3), D(3, 3), UD(3, 3);
  if (A.Empty() || F.Empty() || D.Empty() || UD.Empty()) return EPRT_NO_MEMORY;

  for (i32 it = 0; it < iterations; ++it) {
    i32 idx[8];
    Eprt_DrawSample(&state, static_cast<u32>(N), idx);
    for (i32 r = 0; r < 8; ++r) {
      const PointPair& p = pairs[static_cast<size_t>(idx[r])];
      const float row[9] = {p.x1 * p.x2, p.y1 * p.x2, p.x2, p.x1 * p.y2, p.y1 * p.y2, p.y2, p.x1, p.y1, 1.0f};
      for (i32 c = 0; c < 9; ++c) A(r, c) = row[c];
    }
    SvdRecord sa;
    Svd_Init(&sa, A);
    if (sa.v.Empty() || sa.u.Empty() || sa.w.Empty()) return finish(EPRT_NO_MEMORY);
    if (Svd_Decompose(&sa) != EPRT_SVD_OK) continue;
    for (i32 k = 0; k < 9; ++k) F.data[k] = sa.v(8, k);

    // Rank 2: drop the smallest singular value.
    SvdRecord sf;
    Svd_Init(&sf, F);
    if (sf.v.Empty() || sf.u.Empty() || sf.w.Empty()) return finish(EPRT_NO_MEMORY);
    if (Svd_Decompose(&sf) != EPRT_SVD_OK) continue;
    D(0, 0) = sf.w(0);
    D(1, 1) = sf.w(1);
    D(2, 2) = 0.0f;
    if (!FMat_MulInto(sf.u, D, &UD) || !FMat_MulInto(UD, sf.v, &F)) return finish(EPRT_NO_MEMORY);

    size_t count = 0;
    float maxD = -1.0f;
    for (size_t i = 0; i < N; ++i) {
      const PointPair& p = pairs[i];
      const float l0 = F(0, 0) * p.x1 + F(0, 1) * p.y1 + F(0, 2);
      const float l1 = F(1, 0) * p.x1 + F(1, 1) * p.y1 + F(1, 2);
      const float l2 = F(2, 0) * p.x1 + F(2, 1) * p.y1 + F(2, 2);
      const float e = p.x2 * l0 + p.y2 * l1 + l2;
      const float d = (e * e) / (l0 * l0 + l1 * l1);
      if (d > maxD) maxD = d;
      if (d < thr2) current[count++] = static_cast<i32>(i);
    }
    if (count > best) {
      *outF = F;
      *outMaxDist = maxD;
      std::memcpy(inliers, current, sizeof(i32) * count);
      *inlierCount = static_cast<i32>(count);
      best = count;
      stored = true;
    }
  }
  return finish(EPRT_OK);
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
