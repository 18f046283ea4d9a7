/*
 * Turns feature matches between the two grey views into a homography for each view, an auxiliary
 * scale and a disparity range, all written to the engine record. The matches pass through a
 * row-alignment consensus, a check for a rival alignment and a scale correction; pairs that are
 * then already level get identity transforms, the rest go to the optimiser. Mode 1 mostly answers
 * a failed step with identity transforms and reports success. The other modes report 0 or reuse
 * the last accepted set, which is kept in the engine's saved fields.
 */
#include "depth/depth_rectify.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "depth/depth_matrix.h"
#include "depth/depth_ransac.h"
#include "depth/depth_rectopt.h"
#include "platform/mmem.h"

namespace {

// Counters of the column differences (mapped through the homographies when
// they are given); `needLow` the lower end's window sum.
void RangeFromDiffs(MemHandle mem, i32 n, i32 width, i32* dispMin, i32* dispMax, i32 needLow, const MatchPair* pairs,
                    const f64* hMain, const f64* hAux) {
  // Differences are clamped to -h..h and stored at di + h, so the indices run from 0 to at most W
  // and need W + 1 counters.
  const i32 W = width, h = W / 2;
  u32* cnt = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * static_cast<size_t>(W + 1 > 0 ? W + 1 : 1)));
  // Failure gives the range 0..0, which RangeRule later counts as one value.
  if (!cnt || W < 0) {
    MMemFree(mem, cnt);
    *dispMin = *dispMax = 0;
    return;
  }
  std::memset(cnt, 0, sizeof(u32) * static_cast<size_t>(W + 1));
  for (i32 i = 0; i < n; ++i) {
    f64 d;
    if (hMain) {
      const f64 a[3] = {pairs[i].xMain, pairs[i].yMain, 1.0}, b[3] = {pairs[i].xAux, pairs[i].yAux, 1.0};
      f64 pa[3], pb[3];
      KESTRUM_Matrix3MulVector(hMain, a, pa);
      KESTRUM_Matrix3MulVector(hAux, b, pb);
      d = pa[0] / pa[2] - pb[0] / pb[2] + 0.5;
    } else {
      d = static_cast<f64>(pairs[i].xMain - pairs[i].xAux) + 0.5;
    }
    // NaN and huge values, possible when a projected point has a third component near zero, are
    // settled before the cast, since converting an out-of-range double to an integer is undefined.
    i32 di = !(d == d) ? 0 : (d > 1e9 ? 1000000000 : (d < -1e9 ? -1000000000 : static_cast<i32>(d)));
    if (di < -h) di = -h;
    if (di > h) di = h;
    ++cnt[di + h];
  }
  // Windows of five counters start at 1, which keeps differences clamped to -h out of the search.
  // If no window is full enough, the end in question keeps the value the caller passed in, so both
  // must be set beforehand.
  if (W >= 6) {
    for (i32 s = 1; s + 4 <= W - 1; ++s) {
      const u32 sum = cnt[s] + cnt[s + 1] + cnt[s + 2] + cnt[s + 3] + cnt[s + 4];
      // The window's centre less 18 of slack: with W = 320 and the first full window at s = 150,
      // the lower end is 152 - 160 - 18 = -26.
      if (sum >= static_cast<u32>(needLow)) {
        *dispMin = (s + 2 - h) - 18;
        break;
      }
    }
    for (i32 s = W - 5; s >= 1; --s) {
      const u32 sum = cnt[s] + cnt[s + 1] + cnt[s + 2] + cnt[s + 3] + cnt[s + 4];
      if (sum >= 3) {
        *dispMax = (s + 2 - h) + 18;
        break;
      }
    }
  }
  // Cuts from the top, keeping the lower end: -26..60 gives D = 86 and an upper end of 59, while
  // any D of 120 or more leaves exactly 120 values.
  const i32 D = *dispMax - *dispMin;
  *dispMax = *dispMin + (D < 120 ? D : 120) - 1;
  MMemFree(mem, cnt);
}

// Cuts around the middle, unlike the cap in RangeFromDiffs: -100..60 has centre -19 after
// truncation and becomes -79..40, 120 values. It also sets iDispCount, so it must follow each
// change of the two ends.
void RangeRule(DepthEngine* e) {
  if (e->iDispMax - e->iDispMin >= 120) {
    const i32 c = (e->iDispMin + e->iDispMax + 1) / 2;
    e->iDispMin = c - 60;
    e->iDispMax = c + 59;
  }
  e->iDispCount = e->iDispMax - e->iDispMin + 1;
}

void Identities(DepthEngine* e) {
  KESTRUM_Matrix3Identity(e->adHomoMain);
  KESTRUM_Matrix3Identity(e->adHomoAux);
  KESTRUM_Matrix3Identity(e->adHomoMainInv);
  KESTRUM_Matrix3Identity(e->adHomoAuxInv);
}

// A fixed result for mode 1 when the matches cannot be used; afAuxScale is not touched here.
void IdentityFallback(DepthEngine* e) {
  Identities(e);
  e->iDispMin = -60;
  e->iDispMax = 20;
  e->iDispCount = 81;
}

// Restores the transforms, their inverses, the range and the scale as one set, replacing a scale
// measured in the current run. The count is not part of it, so callers run RangeRule afterwards.
void RestoreSaved(DepthEngine* e) {
  std::memcpy(e->adHomoMain, e->adSavedHomoMain, sizeof(e->adHomoMain));
  std::memcpy(e->adHomoAux, e->adSavedHomoAux, sizeof(e->adHomoAux));
  std::memcpy(e->adHomoMainInv, e->adSavedHomoMainInv, sizeof(e->adHomoMainInv));
  std::memcpy(e->adHomoAuxInv, e->adSavedHomoAuxInv, sizeof(e->adHomoAuxInv));
  e->iDispMin = e->aiSavedDisp[0];
  e->iDispMax = e->aiSavedDisp[1];
  e->afAuxScale[0] = e->afSavedAuxScale[0];
  e->afAuxScale[1] = e->afSavedAuxScale[1];
}

// The auxiliary view's scale from the ratios of row differences between
// inliers far enough apart; 1.0 without a steady contribution.
f64 AuxScale(const MatchPair* p, const u8* inlier, i32 n, i32 H) {
  // Rows must differ by more than a sixth of the height, 40 for H = 240, because a small
  // denominator would magnify the matching error in the ratio.
  const f32 T = static_cast<f32>(H / 6);
  f64 grand = 0.0;
  i64 grandCount = 0;
  for (i32 i = 0; i < n; ++i) {
    if (!inlier[i]) continue;
    i32 c = 0;
    f32 s = 0.0f, q = 0.0f;
    for (i32 j = i + 1; j < n; ++j) {
      if (!inlier[j]) continue;
      const f32 dm = p[i].yMain - p[j].yMain;
      if (!(std::fabs(dm) > T)) continue;
      const f32 r = std::fabs((p[i].yAux - p[j].yAux) / dm);
      ++c;
      s += r;
      q += r * r;
    }
    if (c < 2) continue;
    const f32 fc = static_cast<f32>(c);
    // Variance of this point's ratios, the mean of squares less the squared mean. Below 0.0001, a
    // deviation under 0.01, they count as steady and enter the overall mean with one weight per
    // ratio.
    if (q / fc - (s * s / fc) / fc < 0.0001f) {
      grand += s;
      grandCount += c;
    }
  }
  if (grandCount <= 0) return 1.0;
  f64 m = static_cast<f64>(static_cast<f32>(grand / static_cast<f64>(grandCount)));
  // Snapping to exactly 1.0 lets the caller compare with != and skip the rescaling.
  if (m > 0.999 && m < 1.001) m = 1.0;
  return m;
}

}  // namespace

i32 Rectify_RivalSupport(MemHandle mem, const f64* m0, const f64* m1, const u8* inlier, i32 n) {
  i32 rest = 0;
  for (i32 i = 0; i < n; ++i) rest += inlier[i] == 0;
  // Three pairs always fit some plane exactly: fewer than three left out
  // cannot form an alignment of their own.
  if (rest < 3) return 0;
  const size_t pts = 2 * static_cast<size_t>(rest);
  // One block holds both views: the first pts doubles are the main points, the next pts the
  // auxiliary ones.
  f64* r0 = static_cast<f64*>(MMemAlloc(mem, sizeof(f64) * 2 * pts));
  u8* flags = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(rest)));
  // Stays -1 when a buffer or the consensus runs out of memory, which the caller must tell apart
  // from 0, no rival.
  i32 support = -1;
  if (r0 && flags) {
    f64* r1 = r0 + pts;
    i32 k = 0;
    for (i32 i = 0; i < n; ++i) {
      if (inlier[i]) continue;
      r0[2 * k] = m0[2 * i];
      r0[2 * k + 1] = m0[2 * i + 1];
      r1[2 * k] = m1[2 * i];
      r1[2 * k + 1] = m1[2 * i + 1];
      ++k;
    }
    std::memset(flags, 0, static_cast<size_t>(rest));
    f32 model[9] = {};
    if (FMatrix_RANSAC_3_Point(mem, r0, r1, flags, rest, model, 1.0, 0.99) == 0) {
      support = 0;
      for (i32 i = 0; i < rest; ++i) support += flags[i] != 0;
    }
  }
  MMemFree(mem, r0);
  MMemFree(mem, flags);
  return support;
}

// 5/8: on textured scenes the pairs left out by the true alignment gather
// rivals of up to about a quarter of its support, and up to about 0.6 on a
// chessboard whose true rows still dominate; where the repeating squares won
// the consensus, the rival (often the true rows) held 0.7 and more.
bool Rectify_AlignmentAmbiguous(i32 support, i32 rivalSupport) {
  // Whole-number form of rival / support >= 5/8, widened so the products cannot overflow. For a
  // support of 40, a rival of 25 is ambiguous and one of 24 is not.
  return 8 * static_cast<i64>(rivalSupport) >= 5 * static_cast<i64>(support);
}

void Rectify_RangeFromMatches(MemHandle mem, const MatchPair* pairs, i32 n, i32 width, i32* dispMin, i32* dispMax) {
  // Three matches in a window fix the lower end here, against six for warped pairs; the upper end
  // needs three in both cases.
  RangeFromDiffs(mem, n, width, dispMin, dispMax, 3, pairs, nullptr, nullptr);
}

void Rectify_RangeFromWarped(MemHandle mem, const MatchPair* pairs, i32 n, const f64 hMain[9], const f64 hAux[9],
                             i32 width, i32* dispMin, i32* dispMax) {
  RangeFromDiffs(mem, n, width, dispMin, dispMax, 6, pairs, hMain, hAux);
}

// The match array comes from the engine's memory handle and is released here; the estimate in
// between reorders and overwrites it.
i32 Rectify_Estimate(DepthEngine* e, const u8* mainGrey, const u8* auxGrey) {
  MatchPair* pairs = nullptr;
  const i32 W = e->iWorkWidth, H = e->iWorkHeight;
  const i32 n = SurfMatch_Pairs(e->hMem, mainGrey, W, H, auxGrey, W, H, &pairs);
  const i32 r = Rectify_EstimateFromMatches(e, pairs, n);
  MMemFree(e->hMem, pairs);
  return r;
}

i32 Rectify_EstimateFromMatches(DepthEngine* e, MatchPair* pairs, i32 n) {
  const MemHandle mem = e->hMem;
  const i32 W = e->iWorkWidth, H = e->iWorkHeight;
  const bool mode1 = e->iMode == DEPTH_MODE_1;
  // At least 14 matches are needed. Outside mode 1 the engine record is left unchanged.
  if (n <= 13 || !pairs) {
    if (!mode1) return 0;
    IdentityFallback(e);
    return 1;
  }
  // For these orientations x and y trade places, so that the row comparisons below work across the
  // disparity axis. The swap is made in the caller's array.
  if (e->iOrient == 1 || e->iOrient == 3)
    for (i32 i = 0; i < n; ++i) {
      std::swap(pairs[i].xMain, pairs[i].yMain);
      std::swap(pairs[i].xAux, pairs[i].yAux);
    }
  f64* m0 = static_cast<f64*>(MMemAlloc(mem, sizeof(f64) * 2 * static_cast<size_t>(n + 1)));
  f64* m1 = static_cast<f64*>(MMemAlloc(mem, sizeof(f64) * 2 * static_cast<size_t>(n + 1)));
  u8* inlier = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n + 1)));
  auto release = [&]() {
    MMemFree(mem, m0);
    MMemFree(mem, m1);
    MMemFree(mem, inlier);
  };
  // Lack of memory reports 0 in mode 1 too, without the identity fallback.
  if (!m0 || !m1 || !inlier) {
    release();
    return 0;
  }
  for (i32 i = 0; i < n; ++i) {
    m0[2 * i] = pairs[i].xMain;
    m0[2 * i + 1] = pairs[i].yMain;
    m1[2 * i] = pairs[i].xAux;
    m1[2 * i + 1] = pairs[i].yAux;
  }
  // The consensus writes the mask only on success, so it must start cleared. If it runs out of
  // memory, no pair is marked and the run ends in the branch for too few inliers.
  std::memset(inlier, 0, static_cast<size_t>(n + 1));
  f32 model[9] = {};
  FMatrix_RANSAC_3_Point(mem, m0, m1, inlier, n, model, 1.0, 0.99);

  // A repeating pattern (a board's squares, a fence, tiles) lets features
  // pair up one period apart as consistently as the true pairs, so a second
  // vertical alignment gathers nearly as many matches as the true one and
  // the consensus may keep the wrong one: its rows are then off by the period
  // and the scale taken from its inliers is off with them. When the strongest
  // alignment among the pairs left out is that close, the views cannot tell
  // the two apart and the estimate is handled as one with too few matches.
  i32 support = 0;
  for (i32 i = 0; i < n; ++i) support += inlier[i] != 0;
  // Seven or fewer inliers are turned away further down, so the second consensus is not spent on
  // them.
  if (support > 7) {
    const i32 rival = Rectify_RivalSupport(mem, m0, m1, inlier, n);
    if (rival < 0) {
      release();
      return 0;
    }
    if (Rectify_AlignmentAmbiguous(support, rival)) {
      release();
      if (!mode1) return 0;
      IdentityFallback(e);
      return 1;
    }
  }

  const f64 m = AuxScale(pairs, inlier, n, H);
  if (m != 1.0) {
    const bool turned = e->iOrient == 1 || e->iOrient == 3;
    // The centre follows the swapped axes. With m = 1.02 and cx = 160, an auxiliary x of 262 moves
    // to 160 + 102 / 1.02 = 260.
    const f32 cx = static_cast<f32>(turned ? H / 2 : W / 2), cy = static_cast<f32>(turned ? W / 2 : H / 2);
    for (i32 i = 0; i < n; ++i) {
      pairs[i].xAux = static_cast<f32>(cx + (pairs[i].xAux - cx) / m);
      pairs[i].yAux = static_cast<f32>(cy + (pairs[i].yAux - cy) / m);
    }
  }
  e->afAuxScale[0] = e->afAuxScale[1] = static_cast<f32>(m);
  e->iAuxShiftRows = 0;

  // Packs the inliers to the front in place; k does not pass i, so no unread pair is overwritten.
  // From here the indices of pairs no longer match those of inlier, m0 and m1.
  i32 k = 0;
  i32 hist[10] = {};
  for (i32 i = 0; i < n; ++i) {
    if (!inlier[i]) continue;
    pairs[k] = pairs[i];
    const f32 dy = std::fabs(pairs[k].yMain - pairs[k].yAux);
    // Testing before the cast puts large and NaN differences in the last bin.
    i32 b = dy < 10.0f ? static_cast<i32>(dy) : 9;
    if (b > 9) b = 9;
    ++hist[b];
    ++k;
  }
  if (k <= 7) {
    release();
    if (!mode1) return 0;
    IdentityFallback(e);
    return 1;
  }
  // Bins 0 and 1 hold row differences below 2. When more than 98 % fall there, 99 of 100 pairs for
  // instance, the views count as level and the optimiser is skipped.
  if (static_cast<f32>(hist[0] + hist[1]) / static_cast<f32>(k) > 0.98f) {
    if (!mode1) DepthEngine_StoreFlag(&e->llRectifyPending, 0);
    Identities(e);
    Rectify_RangeFromMatches(mem, pairs, k, W, &e->iDispMin, &e->iDispMax);
    RangeRule(e);
    release();
    return 1;
  }

  RectOptCtx* ctx = RectOpt_Create(mem);
  const i32 r = RectOpt_SolveChecked(ctx, pairs, k, W, H, &e->fRectCostLimit);
  i32 result = 1;
  if (r == 0) {
    // Mode 1 goes on with unwarped views and takes the range from the matches as they are.
    if (mode1) {
      Identities(e);
      Rectify_RangeFromMatches(mem, pairs, k, W, &e->iDispMin, &e->iDispMax);
      RangeRule(e);
    } else {
      std::printf("Rectify matrix may be error!\n");
      result = 0;
    }
  } else {
    f64 hm[9], ha[9];
    const u64 solved = RectOpt_GetHomographies(ctx, hm, ha);
    // Mode 1 takes any solution the optimiser delivers, whatever its nonzero status, and does not
    // update the saved set.
    if (solved && mode1) {
      std::memcpy(e->adHomoMain, hm, sizeof(hm));
      std::memcpy(e->adHomoAux, ha, sizeof(ha));
      KESTRUM_Matrix3Inverse(hm, e->adHomoMainInv);
      KESTRUM_Matrix3Inverse(ha, e->adHomoAuxInv);
      Rectify_RangeFromWarped(mem, pairs, k, hm, ha, W, &e->iDispMin, &e->iDispMax);
      RangeRule(e);
    } else if (solved) {
      DepthEngine_StoreFlag(&e->llRectifyPending, 0);
      // Status 2 installs the new solution and saves it for later runs; with another nonzero
      // status the solved matrices are dropped in favour of the saved set.
      if (r == 2) {
        std::memcpy(e->adHomoMain, hm, sizeof(hm));
        std::memcpy(e->adHomoAux, ha, sizeof(ha));
        KESTRUM_Matrix3Inverse(hm, e->adHomoMainInv);
        KESTRUM_Matrix3Inverse(ha, e->adHomoAuxInv);
        Rectify_RangeFromWarped(mem, pairs, k, hm, ha, W, &e->iDispMin, &e->iDispMax);
        std::memcpy(e->adSavedHomoMain, e->adHomoMain, sizeof(hm));
        std::memcpy(e->adSavedHomoAux, e->adHomoAux, sizeof(ha));
        std::memcpy(e->adSavedHomoMainInv, e->adHomoMainInv, sizeof(hm));
        std::memcpy(e->adSavedHomoAuxInv, e->adHomoAuxInv, sizeof(ha));
        // The range is saved before RangeRule, which runs again after a restore and rebuilds the
        // count.
        e->aiSavedDisp[0] = e->iDispMin;
        e->aiSavedDisp[1] = e->iDispMax;
        e->afSavedAuxScale[0] = e->afAuxScale[0];
        e->afSavedAuxScale[1] = e->afAuxScale[1];
      } else {
        RestoreSaved(e);
      }
      // Each solved run outside mode 1 raises the limit by 0.5, even when the saved set was used.
      // The same field decides below whether an unsolved run may still fall back on that set:
      // under 2.0 it does, from 2.0 on the estimate fails.
      e->fRectCostLimit += 0.5f;
      RangeRule(e);
    } else if (mode1) {
      Identities(e);
      Rectify_RangeFromMatches(mem, pairs, k, W, &e->iDispMin, &e->iDispMax);
      RangeRule(e);
    } else if (e->fRectCostLimit < 2.0f) {
      DepthEngine_StoreFlag(&e->llRectifyPending, 0);
      RestoreSaved(e);
      RangeRule(e);
    } else {
      result = 0;
    }
  }
  RectOpt_Release(&ctx);
  release();
  return result;
}
