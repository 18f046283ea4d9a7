/*
 * Derives one tone curve per frame, the fusion thresholds and the scene flags from three sets of
 * histograms. HdrFuse_PrepareThresholds is the entry: it runs the mean tests into curveA and
 * curveB, which the builder reads later, then hands the builder the luma histograms. The builder
 * takes quantiles, maps them to 12 bits through pu16Linear, stretches them and draws the curves
 * through these knots. Two quantile indices, the knee k and the dark index d, pick the thresholds,
 * and later steps overwrite some of them, so the steps must keep their order. ghostModeB and
 * refillRefBorder carry values in from earlier.
 */
#include "hdrfront/tone/hdr_tone_thresholds.h"

#include <stdlib.h>

#include "hdrgain/hdr_gain_grid.h"

namespace {

i32 Mean(const u32* h) {
  u64 s = 0, n = 0;
  for (int i = 0; i < 256; ++i) {
    s += static_cast<u64>(i) * h[i];
    n += h[i];
  }
  return n ? static_cast<i32>(s / n) : 0;
}

inline u32 Clamp4095(u32 v) { return v > 4095 ? 4095 : v; }

i32 Max(i32 a, i32 b) { return a > b ? a : b; }
i32 Min(i32 a, i32 b) { return a < b ? a : b; }

}  // namespace

extern "C" {

i32 HdrTone_HistMeanTest(HdrFrontContext* ctx, const u32* histA, const u32* histB, const u32* histRef, i32 /*n*/,
                         i32* outA, i32* outB, i32* outZero) {
  const i32 mA = Mean(histA), mB = Mean(histB), mR = Mean(histRef);
  *outA = mR - mA;
  *outB = mR - mB;
  *outZero = 0;
  if ((mR >= 129 && mA <= 127 && mR - mA >= 5) || (mR <= 127 && mA >= 129 && mA - mR >= 5)) ctx->curveSet = 0;
  return VL_OK;
}

// The search restarts one bin after the last hit, so found quantiles keep rising even when one bin
// holds many of them: with n 16 and all 1600 samples in bin 10 the result is 10, 11, 12 and so on.
// total is the caller's figure, not the sum of hist, so the bins can run out.
void HdrTone_Quantiles16(u32* q, u32 n, const u32* hist, u32 total) {
  u64 S = 0;
  i32 next = 0;
  for (u32 k = 1; k <= n; ++k) {
    // No bin is left after 255; without this the entry would keep the caller's preset.
    if (k > 1 && q[k - 1] == 255) {
      q[k] = 255;
      continue;
    }
    const u64 t = static_cast<u32>(static_cast<u64>(k) * total / n);
    u64 s = S;
    for (i32 i = next; i < 256; ++i) {
      s += hist[i];
      if (s >= t) {
        q[k] = static_cast<u32>(i);
        next = i + 1;
        S = s;
        break;
      }
    }
  }
}

// The gain is 16.16 fixed point. With in[0] 0, in[16] 2047 and in[8] 1000, out[16] is 3071, s is
// 98320, the blended gain at 8 is 80963 and out[8] is 1235.
void HdrTone_StretchKnots(u32* out, const u32* in, u32 /*n*/, i32 keepBlack) {
  out[0] = keepBlack ? in[0] >> 1 : 0;
  out[16] = (in[16] + 4095u) >> 1;
  const u32 s = in[16] != in[0] ? (out[16] << 16) / (in[16] - in[0]) : out[16] << 16;
  for (u32 i = 1; i < 16; ++i) out[i] = ((in[i] - in[0]) * (((17u - i) * 65536u + i * s) / 17u)) >> 16;
  if (out[1] < out[0]) out[0] = out[1] >> 1;
}

i32 HdrTone_KnotLut4096(u16* lut, const u32* xs, const u32* ys, u32 /*n*/, i32 shift) {
  for (u32 x = 0; x < xs[0] && x < 4096; ++x) lut[x] = 0;
  for (int k = 0; k < 16; ++k) {
    // Knots that coincide give an empty segment and are skipped, which also keeps dx from being 0.
    if (!(xs[k] < xs[k + 1])) continue;
    const u32 dx = xs[k + 1] - xs[k], dy = ys[k + 1] - ys[k];
    u32 acc = 0;
    // acc grows by dy per entry, so no rounding error builds up: from (100, 200) to (104, 210) the
    // entries are 200, 202, 205, 207, and the next segment writes entry 104.
    for (u32 x = xs[k]; x < xs[k + 1] && x < 4096; ++x, acc += dy)
      lut[x] = static_cast<u16>((ys[k] + acc / dx) << shift);
  }
  if (xs[16] < 4096 && xs[16] >= 1)
    for (u32 x = xs[16]; x < 4096; ++x) lut[x] = lut[xs[16] - 1];
  return VL_OK;
}

i32 HdrTone_BuildCurvesAndThresholds(MemHandle /*mem*/, HdrFrontContext* ctx, const u32* histA, const u32* histB,
                                     const u32* histRef, i32 N, i32* T0, i32* T1, i32* T2, i32* T4, i32* T5, i32* T6) {
  if (!histA || !histB || !histRef || !ctx->pu16Linear || !ctx->curve12to8) return VL_NO_MEMORY;
  const u16* lin = ctx->pu16Linear;
  const u8* c8 = ctx->curve12to8;
  auto to8 = [&](u32 v) -> i32 { return c8[Clamp4095(v)]; };
  const u32 total = static_cast<u32>(N > 0 ? N : 0), milli = total / 1000;

  // 1. Raw quantiles.
  u32 qA[17] = {0}, qB[17] = {0}, qR[17] = {0};
  qA[16] = qB[16] = qR[16] = 255;
  HdrTone_Quantiles16(qA, 16, histA, total);
  HdrTone_Quantiles16(qB, 16, histB, total);
  HdrTone_Quantiles16(qR, 16, histRef, total);
  qA[0] = 0;
  for (int i = 0; i < 256; ++i)
    if (histA[i]) {
      qA[0] = static_cast<u32>(i);
      break;
    }
  {
    u64 s = 0;
    i32 b = -1;
    for (int i = 0; i < 255; ++i) {
      s += histB[i];
      // More than a thousandth of the samples must lie at or below the bin, so a few stray dark
      // pixels do not set the black point.
      if (s > milli) {
        b = i;
        break;
      }
    }
    qB[0] = b > 4 ? static_cast<u32>(b - 4) : 0;
  }
  qR[0] = 0;
  i32 top = 0;
  {
    u64 s = 0;
    for (int b = 255; b >= 0; --b) {
      s += histRef[b];
      if (s > milli) {
        top = b;
        break;
      }
    }
  }

  // 2. Scene class (ghostModeB) and flags.
  u32 sR = 0, sA = 0, sB = 0;
  for (int j = 0; j <= 4; ++j) {
    sR += qR[j];
    sA += qA[j];
    sB += qB[j];
  }
  // When this test fails, ghostModeB keeps the value it came in with, which is how classes 0 and 4
  // reach the steps below.
  if (sR < 55 && sA < 25 && sB < 240) {
    if (sB < 64)
      ctx->ghostModeB = 3;
    else if (qR[15] < 251 || qB[12] < 250 || qB[11] > 250)
      ctx->ghostModeB = 1;
    else
      ctx->ghostModeB = 2;
  }
  bool dark = false;
  if (ctx->ghostModeB != 2 && qR[15] < 224 && (top < 252 || qR[15] < 192 || sR + sA < 32)) {
    ctx->darkScene = 1;
    dark = true;
  }
  ctx->dimTopA = qA[16] < 224 ? 1 : 0;
  {
    bool low = true;
    // Found quantiles rise by at least one bin, so this holds when the frame is packed into the
    // lowest bins: with 12 of 16 parts in bin 0, qA[12] is 11.
    for (int j = 0; j <= 12; ++j) low = low && qA[j] <= static_cast<u32>(j);
    ctx->darkFrameA = low ? 1 : 0;
    if (low && qA[13] <= 13 && qA[14] <= 14 && qA[15] < 32) dark = true;
    bool flat = true;
    for (int j = 0; j <= 13; ++j) flat = flat && (qA[j] < 17 || static_cast<i32>(qA[j + 1] - qA[j]) < 5);
    if (flat && ((qA[14] > 16 && static_cast<i32>(qA[15] - qA[14]) > 4) ||
                 (qA[15] > 16 && static_cast<i32>(qA[16] - qA[15]) > 4)))
      ctx->darkFrameA = 1;
  }

  // 3. 12-bit knots and their stretches.
  u32 qA12[17], qB12[17], qR12[17], gA[17], gB[17], gR[17];
  for (int j = 0; j < 17; ++j) {
    qA12[j] = lin[qA[j]];
    qB12[j] = lin[qB[j]];
    qR12[j] = lin[qR[j]];
  }
  auto stretch = [](u32* g, const u32* q, i32 keepBlack) {
    if (q[16] < 4095 || q[0] != 0)
      HdrTone_StretchKnots(g, q, 17, keepBlack);
    else
      for (int j = 0; j < 17; ++j) g[j] = q[j];
  };
  stretch(gA, qA12, 0);
  stretch(gR, qR12, 0);
  stretch(gB, qB12, 1);

  // 4. Frame-A shadow rule.
  const i32 cls = ctx->ghostModeB;
  i32 less = 0;
  bool guard;
  if (cls == 4) {
    guard = ctx->refillRefBorder > 0;
  } else if (to8(gA[6]) < 9) {
    if (cls == 3) {
      less = 1;
    } else {
      ctx->refillRefBorder = N > 250000 ? 1 : 2;
    }
    guard = true;
  } else {
    less = cls == 3 ? 1 : 0;
    guard = cls == 3 || ctx->refillRefBorder > 0;
  }

  // 5. Knee index.
  i32 k = 8;
  for (int j = 16; j >= 1; --j)
    if (qR12[j] <= lin[240]) {
      k = j;
      break;
    }

  // 6. Dark index.
  const u32 lim = N < 60000 ? lin[160] : lin[192];
  i32 d = -1;
  if (guard) {
    for (i32 i = 1; i < k; ++i) {
      // The ratio is in 1024ths: gR 300 against gB 1000 gives 307 and counts as weak, 250 gives
      // exactly 256 and does not. A zero gB is tested first to avoid the division.
      const bool weak = gB[i] == 0 || static_cast<u64>(gR[i]) * 1024 / gB[i] > 256;
      if ((weak && qR12[i] >= lin[16]) || gB[i] >= lim) {
        d = i;
        break;
      }
    }
  } else if (k > 1) {
    for (i32 i = 1; i < k; ++i)
      if (qR12[i] >= lin[64] || gB[i] >= lim) {
        d = i;
        break;
      }
  }
  if (d >= 0)
    d -= gB[d] > 4094 ? 1 : 0;
  else
    d = dark ? 12 : Min(k - 1, 12);
  // Raised only now, because the dark search above is bounded by the knee found in step 5.
  if (dark) k = 16;

  // 7. Frame-B override.
  if (to8(qB12[0]) > 64 || (to8(qR12[1]) > 32 && ctx->aiExpGain[ctx->iRefIdx] < 640)) {
    d = 0;
    if (qR12[15] < lin[192]) k = 16;
  }

  // 8. Curves onto the reference's stretched levels.
  u32 E[17];
  E[0] = gR[0] >> 1;
  for (int j = 1; j < 17; ++j) E[j] = gR[j] - E[0];
  u16* curveA = ctx->apu16FrameCurve[ctx->frameSlotA];
  u16* curveR = ctx->apu16FrameCurve[ctx->iRefIdx];
  u16* curveB = ctx->apu16FrameCurve[ctx->frameSlotB];
  // All three curves share the targets E, so quantile j of each frame comes out at the same level.
  // Frame B's is stored times four, by the same 2 as expShift below; 4095 becomes 16380 and still
  // fits 16 bits.
  if (curveA) HdrTone_KnotLut4096(curveA, qA12, E, 17, 0);
  if (curveR) HdrTone_KnotLut4096(curveR, qR12, E, 17, 0);
  if (curveB) HdrTone_KnotLut4096(curveB, qB12, E, 17, 2);
  ctx->toneParam = 0;
  ctx->expShift = 2;

  // 9. Thresholds in 8-bit levels. An index below 0 reads entry 0, and a
  // bit length below 1 counts as 1, so that the ramps stay defined for the
  // darkest scenes.
  if (cls == 4) {
    *T0 = to8(qR12[k]);
    *T1 = *T0 - 128;
    *T2 = 2;
    *T5 = to8(qR12[d]);
    const i32 b = Max(HdrMath_BitLength(*T5), 1);
    *T4 = *T5;
    *T6 = 256 >> (b - 1);
    ctx->ghostLockA = to8(gR[15]) >= 248 ? 1 : 0;
  } else {
    // T0 - T1 times T2 is 256 (16 x 16, or 32 x 8 below), and so is T5 - T4 times T6 (64 x 4 or 32
    // x 8), until a step closes a ramp by making its ends equal.
    d = Max(d - less, 0);
    *T0 = to8(qR12[k]);
    *T1 = *T0 - 16;
    *T2 = 16;
    if (ctx->refillRefBorder == 2) {
      *T5 = to8(qR12[d]);
      const i32 b = Max(HdrMath_BitLength(*T5), 1);
      *T4 = *T5 - (1 << (b - 1));
      *T6 = 256 >> (b - 1);
      // The value 2 is used up here, while 1 stays set for later calls.
      ctx->refillRefBorder = 0;
    } else {
      *T4 = to8(qR12[d]);
      if (cls == 3) {
        *T5 = *T4 + 64;
        *T6 = 4;
      } else {
        *T5 = *T4 + 32;
        *T6 = 8;
      }
      if (ctx->refillRefBorder != 0 && cls != 0) {
        *T1 = *T0 - 32;
        *T2 = 8;
        *T4 = *T5 = to8(qR12[Max(d - 2, 0)]);
      }
    }
  }

  // 10. Top of the reference curve.
  {
    i32 b = 16;
    for (int j = 16; j >= 1; --j)
      if (qR12[j] < 4095) {
        b = j;
        break;
      }
    const i32 a = b - 1;
    i64 v = -1;
    if (qR12[a] > lin[248])
      v = qR12[a];
    else if (qR12[b] > lin[248])
      v = qR12[b];
    else if (E[b] < lin[160] && top <= 247)
      v = qR12[b];
    if (curveR && v >= 1 && v <= 4095)
      for (i64 x = v; x < 4096; ++x) curveR[x] = curveR[v - 1];
  }

  // 11. Dark scenes keep the reference up to their bright end.
  if (dark) *T0 = *T1 = Max(to8(gR[15]), 224);

  // 12. Exposure gains.
  const i64 gainA = ctx->aiExpGain[ctx->frameSlotA], gainR = ctx->aiExpGain[ctx->iRefIdx],
            gainB = ctx->aiExpGain[ctx->frameSlotB];
  // Scaling by 10 and 12 tests a ratio of 1.2 in integers. 256 lies above any 8-bit level, so no
  // 8-bit brightness reaches T0.
  if (gainA * 10 < gainR * 12 && gainR > 768) *T0 = *T1 = 256;
  if (gainR * 10 < gainB * 12) *T4 = *T5 = 0;

  // 13. Colour test of small frames.
  if (N < 200000) {
    // Entry 1 of both holds the reference mean minus frame B's mean. A sum of 17 passes with r1
    // above 16, a sum of 10 needs r1 above 24.
    const i32 c = abs(ctx->curveA[1]) + abs(ctx->curveB[1]);
    const i32 r1 = to8(qR12[1]);
    if ((c >= 16 && r1 > 16) || (c >= 6 && c < 16 && r1 > 24)) {
      *T4 = *T5 = 0;
      ctx->curveA[1] = ctx->curveB[1] = 0;
      if (ctx->ghostModeB == 3) ctx->ghostModeB = 1;
    }
  }

  // 14.
  ctx->ghostGate = static_cast<u32>(k);
  ctx->fuseOverride = d;
  return VL_OK;
}

i32 HdrFuse_PrepareThresholds(MemHandle mem, HdrFrontContext* ctx) {
  if (ctx->iFrameCount < 2) {
    ctx->expShift = 2;
    return VL_OK;
  }
  const i32 a = ctx->frameSlotA, b = ctx->frameSlotB, r = ctx->iRefIdx;
  if (a < 0 || a > 2 || b < 0 || b > 2 || r < 0 || r > 2) return VL_NO_MEMORY;
  const i64 area = static_cast<i64>(ctx->iValidWidth) * ctx->iValidHeight;
  const i32 n = ctx->histDivisor ? static_cast<i32>(area / ctx->histDivisor) : 0;
  if (!ctx->apu32Hist2[a] || !ctx->apu32Hist2[b] || !ctx->apu32Hist2[r] || !ctx->apu32Hist3[a] ||
      !ctx->apu32Hist3[b] || !ctx->apu32Hist3[r] || !ctx->apu32Hist[a] || !ctx->apu32Hist[b] || !ctx->apu32Hist[r])
    return VL_NO_MEMORY;
  // Set before the two tests because they only clear it; either one can.
  ctx->curveSet = 1;
  HdrTone_HistMeanTest(ctx, ctx->apu32Hist2[a], ctx->apu32Hist2[b], ctx->apu32Hist2[r], n, &ctx->curveA[0],
                       &ctx->curveA[1], &ctx->curveA[2]);
  HdrTone_HistMeanTest(ctx, ctx->apu32Hist3[a], ctx->apu32Hist3[b], ctx->apu32Hist3[r], n, &ctx->curveB[0],
                       &ctx->curveB[1], &ctx->curveB[2]);
  i32* T = ctx->fuseThresholds;
  return HdrTone_BuildCurvesAndThresholds(mem, ctx, ctx->apu32Hist[a], ctx->apu32Hist[b], ctx->apu32Hist[r], n, &T[0],
                                          &T[1], &T[2], &T[4], &T[5], &T[6]);
}

}  // extern "C"
