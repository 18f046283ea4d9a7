/*
 * Turns a disparity plane into level, focus-weight and sharpness planes by table lookup, and
 * smooths levels inside strongly defocused zones. The first job is per pixel and runs in bands;
 * the second is a fixed chain of whole-plane passes that uses its three outputs as scratch. Both
 * zone entry points derive their own radii and thresholds, then share SmoothZonesSteps, so a
 * change to the chain affects both.
 */
#include <algorithm>

#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_mask.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

namespace {

struct FromDispBand {
  VlRowBand rows;
  const cv::Mat* pD;
  cv::Mat* pL;
  cv::Mat* pG;
  cv::Mat* pS;
  i32 iQ, iF;
  const u8* pR;
  i32 iC, iL0, iM, iK, iGain;
};

void LevelMap_FromDisparityTask(FromDispBand* t) {
  LevelMap_FromDisparityRows(t->pD, t->pL, t->pG, t->pS, t->iQ, t->iF, t->pR, t->iC, t->iL0, t->iK, t->iGain,
                             t->rows.first, t->rows.end);
}

i32 Box(WorkerPool* pool, const cv::Mat* src, cv::Mat* dst, i32 r) {
  return ImgOp_BoxMeanU8(pool, src->data, src->cols, src->rows, static_cast<i32>(src->step), dst->data,
                         static_cast<i32>(dst->step), r);
}

struct ZoneConstants {
  i32 r, r2, t, T;
};

// R must have 257 entries. A result of 257 means none exceeds limit; LevelMap_SmoothZones then
// gets T = F - 256, which is negative for F up to 255.
i32 FirstAbove(const u8* R, i32 limit) {
  for (i32 i = 0; i <= 256; ++i)
    if (R[i] > limit) return i;
  return 257;
}

// Takes the lower of two levels: L0 plus a quarter of s * K, or L0 plus bMul * s. With s = 6, K =
// 16, L0 = 4 and bMul = 3 these are 28 and 22, so 22.
i32 LevelThreshold(f32 s, i32 K, i32 L0, i32 bMul) {
  const f32 a = static_cast<f32>(static_cast<f64>(s * static_cast<f32>(K)) * 0.25 + L0);
  const i32 b = static_cast<i32>(static_cast<f32>(bMul) * s + static_cast<f32>(L0));
  return a < static_cast<f32>(b) ? static_cast<i32>(a) : b;
}

// X, S and Z are overwritten while inputs are still needed, so none of them may share memory with
// D, L or Y. A failed box mean leaves them partly worked.
i32 SmoothZonesSteps(WorkerPool* pool, const cv::Mat* D, const cv::Mat* L, const cv::Mat* Y, cv::Mat* X, cv::Mat* S,
                     cv::Mat* Z, const ZoneConstants& k) {
  ImgOp_BinarizeBelow(pool, 8, D, Z, k.T);
  ImgOp_BinarizeAbove(pool, 8, L, S, k.t);
  ImgOp_MatPairPass(pool, 8, Z, S, Z);
  if (Box(pool, Z, X, k.r)) return RENDER_NO_MEMORY;
  // Each pixel with a non-zero mean joins the zone, which widens it; the next box mean feathers
  // the new edge.
  ImgOp_BinarizeNonZero(pool, 8, X->data, X->cols, X->rows, static_cast<i32>(X->step));
  if (Box(pool, X, Z, k.r2)) return RENDER_NO_MEMORY;
  if (Box(pool, S, X, k.r)) return RENDER_NO_MEMORY;
  // A mean above 254 needs a fully set window, so only the core of each area is left.
  ImgOp_BinarizeAbove(pool, 8, X, S, 254);
  if (Box(pool, S, X, k.r2)) return RENDER_NO_MEMORY;
  ImgOp_MaxMat(pool, 8, Z, X);
  if (Box(pool, Y, S, k.r)) return RENDER_NO_MEMORY;
  ImgOp_WeightedBlend(pool, 8, Y, S, S, Z);
  if (Box(pool, L, X, k.r)) return RENDER_NO_MEMORY;
  ImgOp_WeightedBlend(pool, 8, L, X, X, Z);
  return RENDER_OK;
}

f32 ZoneStep(i32 M, i32 L0, i32 K, i32 resolutionFlag) {
  f32 s = static_cast<f32>(M - L0) / static_cast<f32>(K > 0 ? K : 1);
  if (resolutionFlag == 1) s *= 0.5f;
  return s;
}

}  // namespace

void LevelMap_FromDisparityRows(const cv::Mat* D, cv::Mat* L, cv::Mat* G, cv::Mat* S, i32 q, i32 F, const u8* R,
                                i32 c, i32 /*L0*/, i32 k, i32 g, i32 first, i32 end) {
  if (first >= end) return;
  const i64 inv = 65536 / (q > 0 ? q : 1);
  const i32 cols = D->cols;
  for (i32 y = first; y < end; ++y) {
    const u8* d = Render_Row(D, y);
    u8* l = Render_Row(L, y);
    u8* gw = Render_Row(G, y);
    u8* s = Render_Row(S, y);
    for (i32 x = 0; x < cols; ++x) {
      const i32 e = static_cast<i32>(d[x]) - F;
      const i32 a = e < 0 ? -e : e;
      const i32 a1 = std::min(a, 127);
      // In 64 bits: near the top of the map (q = 1) the product passes 2^31,
      // and a distant pixel must still get no focus weight.
      const i64 fall = (inv * 212 * a) >> 16;
      // For q = 20, inv is 3276: e = 5 gives fall 52 and weight 75, e = -10 gives weight 22, and
      // from e = -11 down the weight is 127 again.
      gw[x] = static_cast<u8>(e < -10 ? 127 : std::max<i64>(0, 127 - fall));
      i32 v, lv;
      if (e < 0) {
        // k counts in 1/32 and g in 1/16: a1 = 40 with k = 16 reads R[20], and v = 30 with g = 24
        // gives 45 before the cap c. The sharpness below uses v without gain or cap.
        v = R[(a1 * k) >> 5];
        lv = std::min((v * g) >> 4, c);
      } else {
        v = R[a1];
        lv = v;
      }
      s[x] = static_cast<u8>(std::min(std::max(127 - v, 1), 126));
      l[x] = static_cast<u8>(lv == 0 ? 1 : lv);
    }
  }
}

void LevelMap_FromDisparity(WorkerPool* pool, const cv::Mat* D, cv::Mat* L, cv::Mat* G, cv::Mat* S, i32 q, i32 F,
                            const u8* R, i32 c, i32 L0, i32 M, i32 k, i32 g) {
  FromDispBand p{};
  p.pD = D;
  p.pL = L;
  p.pG = G;
  p.pS = S;
  p.iQ = q;
  p.iF = F;
  p.pR = R;
  p.iC = c;
  p.iL0 = L0;
  p.iM = M;
  p.iK = k;
  p.iGain = g;
  Render_RunBands<FromDispBand, LevelMap_FromDisparityTask>(pool, 8, D->rows, p);
}

i32 LevelMap_SmoothZones(WorkerPool* pool, const cv::Mat* D, const cv::Mat* L, const cv::Mat* Y, cv::Mat* X,
                         cv::Mat* S, cv::Mat* Z, const u8* R, i32 M, i32 L0, i32 q, i32 resolutionFlag, i32 F,
                         i32 K) {
  const f32 s = ZoneStep(M, L0, K, resolutionFlag);
  ZoneConstants k;
  k.r = K > 13 ? 9 : (K >> 1) + 3;
  k.r2 = k.r < 5 ? k.r - 2 : 3;
  k.t = LevelThreshold(s, K, L0, 3);
  k.T = F + 1 - std::max(FirstAbove(R, 2 * q), 1);
  return SmoothZonesSteps(pool, D, L, Y, X, S, Z, k);
}

i32 LevelMap_SmoothZonesHalfK(WorkerPool* pool, const cv::Mat* D, const cv::Mat* L, const cv::Mat* Y, cv::Mat* X,
                              cv::Mat* S, cv::Mat* Z, const u8* R, i32 M, i32 L0, i32 q, i32 resolutionFlag, i32 F,
                              i32 K) {
  const f32 s = ZoneStep(M, L0, K, resolutionFlag);
  ZoneConstants k;
  k.r = K >> 1;
  k.r2 = (K >> 1) / 3;
  k.t = LevelThreshold(s, K, L0, 2);
  // If R first exceeds 2q at entry 41 and q is 10, this gives F - min(40, 30) = F - 30, where
  // LevelMap_SmoothZones gives F - 40.
  k.T = F - std::min(std::max(FirstAbove(R, 2 * q), 1) - 1, 3 * q);
  return SmoothZonesSteps(pool, D, L, Y, X, S, Z, k);
}
