// Level-map stage: per-cell exposure of the three-frame fusion, quantised
// into an 8-bit level map with a one-cell border and a level table.
#include <math.h>
#include <string.h>

#include "hdr/hdr_smooth.h"
#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "platform/mmem.h"

namespace {

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Steps of 0.05. trunc cuts toward zero, so the added half rounds positive inputs to the nearest
// step, while negative ones lean upward: 0.12 gives 0.10, -0.12 gives -0.05.
inline double Round20(double x) { return trunc(20.0 * x + 0.5) * 0.05; }

// Curve value shifted right by s (a negative s shifts left); low 16 bits kept.
inline u16 ShiftCurve(u32 v, i32 s) { return (u16)(s >= 0 ? (v >> s) : (v << -s)); }

// A null callback means carry on, and an answer other than HDRF_STOPPED is ignored.
inline i32 Report(HdrProgressFn cb, void* user, u32 value) {
  return cb && cb(value, 0, user) == HDRF_STOPPED ? HDRF_STOPPED : HDRF_OK;
}

}  // namespace

extern "C" {

// Adds to hist without clearing it, so the caller must zero it first. The context's tables, grids
// and frame indices are used unchecked here; HdrFront_LevelMapStage validates them before the
// call. A stop leaves stats and hist partly filled.
i32 HdrFront_CellFusionStats(HdrFrontContext* ctx, const u8* const luma[3], i32 W, i32 H, i32 pitch, u32 format,
                             u32* stats, u32* hist, HdrProgressFn progress, void* user) {
  const i32 C = ctx->iGridCols, R = ctx->iGridRows;
  const bool packed = format == 0x501 || format == 0x503;
  const i32 byteOff = format == 0x503 ? 1 : 0;
  const i32 step = packed ? 2 : 1;  // bytes from one luma sample to the next
  // This order (dark, bright, reference) is shared by shifts, lut, the offsets and the sample
  // array s, and the weight grids A, B and C follow it too. Change one and the others must change
  // with it.
  const i32 idx[3] = {ctx->iDarkIdx, ctx->iBrightIdx, ctx->iRefIdx};
  const i32 shifts[3] = {0, ctx->iLutShiftB, ctx->iLutShiftA};
  u16 lut[3][256];
  for (i32 k = 0; k < 3; ++k) {
    const u16* curve = ctx->apu16FrameCurve[idx[k]];
    // Folds linearisation, frame curve and shift into one lookup per luma byte, so the sample loop
    // needs only a multiply per frame. The mask keeps the curve index in 0..4095.
    for (i32 v = 0; v < 256; ++v) lut[k][v] = ShiftCurve(curve[ctx->pu16Linear[v] & 4095], shifts[k]);
  }
  // Each frame is read at its own shift: interior cells at (x - dx, y - dy),
  // border cells 96 columns and rows further on (the move the interior read
  // undoes). Every read is clamped into the frame.
  i32 offX[3], offY[3];
  for (i32 k = 0; k < 3; ++k) {
    const i32 dx = ctx->aiShift[idx[k]][0], dy = ctx->aiShift[idx[k]][1];
    // With dx = 10 the offset is 86: interior cells read at x + 86 - 96 = x - 10, border cells at
    // x + 86. A dx above 96 gives 0, which caps the interior move at 96 columns.
    offX[k] = 96 - dx > 0 ? 96 - dx : 0;
    offY[k] = 96 - dy > 0 ? 96 - dy : 0;
  }
  const i32 validBottom = (ctx->iValidTop + ctx->iValidHeight) / 32;
  const i32 validRight = (ctx->iValidLeft + ctx->iValidWidth) / 32;
  const i32 padCols = ctx->iGridColsPad;
  const u16* gA = ctx->pu16GhostCopyA;
  const u16* gB = ctx->pu16GhostCopyB;
  const u16* gC = ctx->pu16GhostCopyC;
  const i32* recip = ctx->pi32Recip;
  const u16* linear = ctx->pu16Linear;
  for (i32 cy = 0; cy < R; ++cy) {
    // Polled on every fourth grid row. Since cy < R, the amount added to uProgress runs from 0 to
    // at most 8.
    if ((cy & 3) == 0 && Report(progress, user, ctx->uProgress + 9u * (u32)cy / (u32)R) != HDRF_OK)
      return HDRF_STOPPED;
    for (i32 cx = 0; cx < C; ++cx) {
      // Column 3 starts at x = 96, so taking 96 off again in an interior cell cannot make the
      // column negative.
      const bool interior = cy > 3 && cy < validBottom && cx >= 3 && cx < validRight;
      // The weight grids carry a one-cell border, hence the + 1 on both axes.
      const size_t gi = (size_t)(cy + 1) * padCols + (cx + 1);
      const i32 w0 = gA[gi], w1 = gB[gi], w2 = gC[gi];
      const i32 ws = w0 + w1 + w2;
      // The index stops at 768, the last entry used. A weight sum below 1 gets 0 here and is
      // handled separately in the pixel loop.
      const i64 rcp = ws >= 1 ? recip[ws > 768 ? 768 : ws] : 0;
      u64 darkSum = 0, brightSum = 0, linBright = 0, linDark = 0;
      u32 darkN = 0, brightN = 0, samples = 0;
      // Eight rows of four pixel pairs give 64 samples per 32 x 32 cell, one pixel in sixteen.
      for (i32 ry = 0; ry < 32; ry += 4) {
        for (i32 rx = 0; rx < 32; rx += 8) {
          const i32 x = cx * 32 + rx, y = cy * 32 + ry;
          i32 fused[2];
          u8 s[3][2];
          for (i32 k = 0; k < 3; ++k) {
            const i32 sx = interior ? x + offX[k] - 96 : x + offX[k];
            const i32 sy = Clamp(interior ? y + offY[k] - 96 : y + offY[k], 0, H - 1);
            const u8* row = luma[idx[k]] + (size_t)sy * pitch + byteOff;
            for (i32 p = 0; p < 2; ++p) s[k][p] = row[(size_t)Clamp(sx + p, 0, W - 1) * step];
          }
          for (i32 p = 0; p < 2; ++p) {
            // With no weight from any of the frames the sample counts as full scale, which puts it
            // in the bright class.
            if (ws < 1) {
              fused[p] = 4095;
              continue;
            }
            const i64 prod = ((i64)lut[0][s[0][p]] * w0 + (i64)lut[1][s[1][p]] * w1 + (i64)lut[2][s[2][p]] * w2) * rcp;
            // 1 << 27 shifted right by 15 is 4096, the first value past the scale, so such
            // products saturate at 4095. The result indexes the 4096-bin histogram and must not
            // exceed that.
            const i64 v = prod >= ((i64)1 << 27) ? 4095 : prod >> 15;
            fused[p] = v > 4095 ? 4095 : (i32)v;
          }
          ++hist[fused[0]];
          ++hist[fused[1]];
          // The first pixel of a pair decides the class for both, so the counts move in twos.
          if (fused[0] > 2047) {
            brightN += 2;
            brightSum += (u64)fused[0] + (u64)fused[1];
          } else {
            darkN += 2;
            darkSum += (u64)fused[0] + (u64)fused[1];
          }
          linDark += (u64)linear[s[0][0]] + linear[s[0][1]];
          linBright += (u64)linear[s[1][0]] + linear[s[1][1]];
          samples += 2;
        }
      }
      u32* st = stats + (size_t)3 * ((size_t)cy * C + cx);
      // One dark pair is enough to make this the dark mean, however many bright pairs the cell
      // has. samples is always 64 here, so the divisions below cannot meet a zero.
      st[0] = darkN ? (u32)(darkSum / darkN) : (brightN ? (u32)(brightSum / brightN) : 0);
      st[1] = (u32)(linBright / samples);
      st[2] = (u32)(linDark / samples);
    }
  }
  return HDRF_OK;
}

// Walks down from the brightest bin until 1/200 of w * h samples are covered, then turns that bin
// into a logarithmic level. The level falls as the bin rises: bin 4095 gives log2(28665 / 32768),
// rounded to -0.15, and bin 0 gives 11.80. When w * h is below 200 the limit is 0 and the walk
// ends at bin 4095 at once.
double HdrFront_HighlightLevel(const u32 hist[4096], i32 w, i32 h) {
  const u64 limit = (u64)((i64)w * h / 200);
  u64 sum = 0;
  i32 bin = 4095;
  for (; bin > 0; --bin) {
    sum += hist[bin];
    if (sum >= limit) break;
  }
  // 3583.125 is 28665 / 8, the same formula at bin 0, which the loop reaches without counting it.
  const double value = bin > 0 ? 28665.0 / ((bin + 1) * 8.0) : 3583.125;
  // The full-range logarithm: the level of a bright histogram lies near 12.
  return Round20(log2(value));
}

void HdrFront_CellExposure(const HdrFrontContext* ctx, const u32* stats, i32 n, i32 mode, double* out) {
  for (i32 i = 0; i < n; ++i) {
    const u32* st = stats + (size_t)3 * i;
    double num;
    if (mode > 0) {
      num = 880.0;
    } else {
      // The target is the bright frame's mean capped at 880, or a flat 880 when iLevelMode is set.
      num = ctx->iLevelMode ? 880.0 : (double)(st[1] < 880 ? st[1] : 880);
      // A fused mean of 880 or more takes the dark frame's mean as target instead, and this
      // overrides iLevelMode too.
      if (st[0] > 879) num = st[2];
    }
    // The + 1 keeps a black cell from dividing by zero. With a target of 880, a fused mean of 439
    // gives the ratio 880 / 440 = 2.
    out[i] = Round20(HdrMath_Log2(num / (st[0] + 1.0)));
  }
}

void HdrFront_MinMax(const double* v, i32 n, double* lo, double* hi) {
  // The start values also bound the result: lo never exceeds 4 and hi is never below -4. With n =
  // 0 they come back as they are, so lo is above hi.
  double mn = 4.0, mx = -4.0;
  for (i32 i = 0; i < n; ++i) {
    if (v[i] < mn) mn = v[i];
    if (v[i] > mx) mx = v[i];
  }
  *lo = mn;
  *hi = mx;
}

// Works in 16.16 fixed point with separate step sizes above and below m, so each side uses its own
// half of the codes. With n = 255, m = 0 and hi = 2, stepHi is 131072 / 127 = 1032, and v = 1
// becomes 127 + (65536 + 516) / 1032 = 191.
void HdrFront_QuantiseLevels(const double* v, i32 count, u8* codes, i32 n, double lo, double m, double hi,
                             double* table) {
  const i32 half = n / 2;
  const i64 M = llround(m * 65536.0);
  const i64 stepHi = half > 0 ? (llround(hi * 65536.0) - M) / half : 0;
  const i64 stepLo = half > 0 ? (M - llround(lo * 65536.0)) / half : 0;
  for (i32 i = 0; i < count; ++i) {
    const i64 d = llround(v[i] * 65536.0) - M;
    i64 code;
    if (d >= 0) {
      // A side with no range has a step of 0 and puts its values on the middle code instead of
      // dividing by zero.
      code = stepHi > 0 ? half + (d + stepHi / 2) / stepHi : half;
      // The step is truncated, so a small range can overshoot: hi = 0.05 gives step 25, and v =
      // 0.05 would reach 127 + 131 = 258 before this limit.
      if (code > n - 1) code = n - 1;
    } else {
      code = stepLo > 0 ? half - (-d + stepLo / 2) / stepLo : half;
      if (code < 0) code = 0;
    }
    codes[i] = (u8)code;
  }
  if (!table) return;
  for (i32 k = half; k >= 1; --k) table[half - k] = (double)(M - k * stepLo) / 65536.0;
  table[half] = (double)M / 65536.0;
  for (i32 k = 1; k <= half; ++k) table[half + k] = (double)(M + k * stepHi) / 65536.0;
}

// Tames high codes that stand out from their surroundings. Neighbours are read from src while dst
// is written, so the two must be separate buffers.
void HdrFront_CleanLevelMap(const u8* src, u8* dst, i32 w, i32 h, i32 radius, i32 threshold) {
  for (i32 y = 0; y < h; ++y) {
    for (i32 x = 0; x < w; ++x) {
      const i32 v = src[(size_t)y * w + x];
      dst[(size_t)y * w + x] = (u8)v;
      if (v < threshold) continue;
      i32 best = -1, bestDist = 1 << 30, near = 0;
      for (i32 dy = -radius; dy <= radius; ++dy) {
        for (i32 dx = -radius; dx <= radius; ++dx) {
          const i32 nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const i32 nv = src[(size_t)ny * w + nx];
          const i32 dist = nv > 128 ? nv - 128 : 128 - nv;
          // The strict comparison lets the first neighbour in scan order win a tie.
          if (dist < bestDist) {
            bestDist = dist;
            best = nv;
          }
          if (nv >= v - 31) ++near;
        }
      }
      // Replaces the cell by its neighbour closest to 128, but only if even that one is 161 or
      // higher and at most six neighbours reach v - 31. With v = 250, two neighbours at 170 and
      // six at 240, the cell becomes 170; with only one at 170, seven are near and it stays.
      if (best >= 129 && bestDist >= 33 && bestDist <= 127 && near <= 6) dst[(size_t)y * w + x] = (u8)best;
    }
  }
}

i32 HdrFront_ExtractChannel(const u8* src, i32 srcHalfPitch, u8* dst, i32 w, i32 h, i32 dstPitch, i32 mode) {
  if (!src || !dst) return 0;
  // The source pitch counts 16-bit units, so a row is twice as many bytes.
  const size_t sp = (size_t)2 * srcHalfPitch;
  for (i32 y = 0; y < h; ++y) {
    const u8* s = src + y * sp;
    u8* d = dst + (size_t)y * dstPitch;
    switch (mode) {
      case 1:
        for (i32 x = 0; x < w; ++x) d[x] = s[2 * x];
        break;
      case 2:
        for (i32 x = 0; x < w; ++x) d[x] = s[6 * x + 1];
        break;
      case 3:
        for (i32 x = 0; x < w; ++x) memcpy(d + 3 * x, s + 6 * x, 3);
        break;
      case 4:
        for (i32 x = 0; x < w; ++x) d[x] = s[4 * x];
        break;
      default:
        return 0;
    }
  }
  return 0;
}

void HdrFront_ReleaseLevelMap(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return;
  if (ctx->pu8LevelMap) MMemFree(mem, ctx->pu8LevelMap);
  if (ctx->pdLevelTable) MMemFree(mem, ctx->pdLevelTable);
  // Clearing the fields makes a second call harmless and tells later users that no map exists.
  ctx->pu8LevelMap = nullptr;
  ctx->pdLevelTable = nullptr;
}

i32 HdrFront_LevelMapStage(MemHandle mem, HdrFrontContext* ctx, const u8* const luma[3], i32 frameCount, i32 W,
                           i32 H, i32 pitch, i32 smoothing, i32 reserved, i32 strength, i32 reserved2, u32 format,
                           HdrProgressFn progress, void* user) {
  (void)smoothing;  // the smoothing filter has a fixed kernel
  (void)reserved;
  (void)reserved2;
  if (!ctx || !luma || frameCount < 1 || frameCount > 3 || W < 2 || H < 1) return HDRF_ERR_ARG;
  const i32 idx[3] = {ctx->iDarkIdx, ctx->iBrightIdx, ctx->iRefIdx};
  // All three roles need a valid frame, so with fewer than three frames some indices must repeat.
  for (i32 k = 0; k < 3; ++k)
    if (idx[k] < 0 || idx[k] >= frameCount || !luma[idx[k]] || !ctx->apu16FrameCurve[idx[k]]) return HDRF_ERR_ARG;
  if (!ctx->pu16Linear || !ctx->pi32Recip || !ctx->pu16GhostCopyA || !ctx->pu16GhostCopyB || !ctx->pu16GhostCopyC)
    return HDRF_ERR_NOMEM;
  const bool packed = format == 0x501 || format == 0x503;
  const bool planar = format == 0x601 || format == 0x603 || (format >= 0x801 && format <= 0x803);
  if (!packed && !planar) return HDRF_ERR_ARG;
  const i32 C = ctx->iGridCols, R = ctx->iGridRows;
  if (C < 1 || R < 1 || ctx->iGridColsPad < C + 2) return HDRF_ERR_ARG;
  const size_t N = (size_t)C * R;
  const size_t bordered = (size_t)(C + 2) * (R + 2);
  u32* stats = (u32*)MMemAlloc(mem, 3 * N * sizeof(u32));
  double* expo = (double*)MMemAlloc(mem, N * sizeof(double));
  u32* hist = (u32*)MMemAlloc(mem, 4096 * sizeof(u32));
  u8* copy = (u8*)MMemAlloc(mem, N);
  u8* map = (u8*)MMemAlloc(mem, bordered);
  double* table = (double*)MMemAlloc(mem, 255 * sizeof(double));
  // Leaves out map and table, because on success the context takes ownership of them.
  auto freeWork = [&]() {
    if (stats) MMemFree(mem, stats);
    if (expo) MMemFree(mem, expo);
    if (hist) MMemFree(mem, hist);
    if (copy) MMemFree(mem, copy);
  };
  if (!stats || !expo || !hist || !copy || !map || !table) {
    freeWork();
    if (map) MMemFree(mem, map);
    if (table) MMemFree(mem, table);
    return HDRF_ERR_NOMEM;
  }
  memset(hist, 0, 4096 * sizeof(u32));
  bool made = false;  // the map and table are complete
  i32 rc = HdrFront_CellFusionStats(ctx, luma, W, H, pitch, format, stats, hist, progress, user);
  if (rc == HDRF_OK) {
    // The statistics sample one pixel in sixteen, so a quarter of each dimension matches the
    // histogram's population. This field is updated even if a later step fails.
    ctx->dHighlightLevel = HdrFront_HighlightLevel(hist, W / 4, H / 4);
    // A strength above 80 makes the mode positive and selects the fixed 880 target. The table
    // scaling below switches at the same point.
    HdrFront_CellExposure(ctx, stats, (i32)N, strength - 80, expo);
    double lo, hi;
    HdrFront_MinMax(expo, (i32)N, &lo, &hi);
    HdrFront_QuantiseLevels(expo, (i32)N, map, 255, lo, 0.0, hi, table);
    HdrFront_CleanLevelMap(map, copy, C, R, 1, 224);
    // Smoothing takes its input from map, and its result is read from copy.
    memcpy(map, copy, N);
    rc = HdrFilter_SmoothU8(mem, map, copy, C, R) == HDRSM_ERR_NOMEM ? HDRF_ERR_NOMEM : HDRF_OK;
    if (rc == HDRF_OK) {
      // Spreads the C x R codes into the bordered map by repeating the nearest edge cell: rows 0
      // and 1 both come from source row 0. Reading from copy is needed because the wider rows
      // overwrite the packed codes in map.
      for (i32 y = 0; y < R + 2; ++y) {
        const u8* s = copy + (size_t)Clamp(y - 1, 0, R - 1) * C;
        u8* d = map + (size_t)y * (C + 2);
        memcpy(d + 1, s, (size_t)C);
        d[0] = s[0];
        d[C + 1] = s[C - 1];
      }
      const double m = 0.0;
      // Replaces the quantiser's table with strength-scaled levels. At strength 60 the ends are
      // table[0] = 0.06 * lo and table[254] = 0.6 * hi, or 0.9 * hi with iLevelMode. At strength
      // 100 sLo is 20 and table[0] becomes 0.4 * lo.
      const double d1 = (m - lo) * (strength < 81 ? 0.001 : 0.02);
      const double d2 = (hi - m) * (ctx->iLevelMode ? 0.015 : 0.01);
      const double sLo = strength < 81 ? strength : strength - 80;
      table[127] = m;
      for (i32 j = 1; j <= 127; ++j) {
        table[127 - j] = m - j * d1 * sLo / 127.0;
        table[127 + j] = m + j * d2 * strength / 127.0;
      }
      made = true;
      ctx->uProgress = 49;
      // A stop at this point still hands the finished map to the context; only the status tells
      // the caller about it.
      if (Report(progress, user, 49) != HDRF_OK) {
        rc = HDRF_STOPPED;
      } else {
        ctx->uProgress = 50;
      }
    }
  }
  freeWork();
  // On failure the context keeps the map and table it had before the call.
  if (!made) {
    MMemFree(mem, map);
    MMemFree(mem, table);
    return rc;
  }
  // The map and table of this call replace the previous ones.
  HdrFront_ReleaseLevelMap(mem, ctx);
  ctx->pu8LevelMap = map;
  ctx->pdLevelTable = table;
  return rc;
}

}  // extern "C"
