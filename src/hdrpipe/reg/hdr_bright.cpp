/*
 * Builds 256-entry grey-level tables from pairs of histograms by matching their quantiles.
 * HdrBright_MatchTables is the full path: it makes a decile map for each direction and, for the
 * first table, lays a fitted polynomial over the upper levels when that fit is usable. Both
 * builders take their sample levels from Quantiles, and the decile map can first bend those
 * samples through HdrBright_LimitSlopes. Nothing is kept between calls; the tables and histograms
 * belong to the caller.
 */
#include "hdrpipe/reg/hdr_bright.h"

#include <cmath>
#include <cstdlib>

namespace {

// Quantiles 1..steps of hist (see the header); q[0] is left to the caller.
template <typename T>
void Quantiles(const u32 hist[256], i32 count, i32 steps, T* q) {
  i32 bin = 0;
  i64 cum = 0;
  for (i32 k = 1; k <= steps; ++k) {
    const i64 threshold = static_cast<i32>(static_cast<u32>(k) * static_cast<u32>(count)) / steps;
    i32 found = 255;
    // bin and cum carry over from one quantile to the next, so a search takes at least one new bin
    // while bins remain. With 100 pixels all in bin 50 and 10 steps, q[1] is 50, q[2] is 51 and
    // q[3] is 52, although bins 51 and 52 are empty.
    while (bin <= 255) {
      cum += hist[bin];
      const i32 b = bin++;
      if (cum >= threshold) {
        found = b;
        break;
      }
    }
    q[k] = static_cast<T>(found);
  }
}

// Solves the 5 x 5 system a c = r by Gaussian elimination with complete
// pivoting. false when a pivot falls below 1e-14 or a diagonal entry is 0 in
// back substitution.
bool SolveComplete5(double a[5][5], double r[5], double c[5]) {
  int colOrder[5] = {0, 1, 2, 3, 4};
  for (int k = 0; k < 5; ++k) {
    int pr = k, pc = k;
    double best = -1.0;
    for (int i = k; i < 5; ++i)
      for (int j = k; j < 5; ++j)
        if (std::fabs(a[i][j]) > best) {
          best = std::fabs(a[i][j]);
          pr = i;
          pc = j;
        }
    if (best < 1e-14) return false;
    if (pr != k) {
      for (int j = 0; j < 5; ++j) std::swap(a[k][j], a[pr][j]);
      std::swap(r[k], r[pr]);
    }
    if (pc != k) {
      for (int i = 0; i < 5; ++i) std::swap(a[i][k], a[i][pc]);
      std::swap(colOrder[k], colOrder[pc]);
    }
    for (int i = k + 1; i < 5; ++i) {
      const double f = a[i][k] / a[k][k];
      for (int j = k; j < 5; ++j) a[i][j] -= f * a[k][j];
      r[i] -= f * r[k];
    }
  }
  double y[5];
  for (int i = 4; i >= 0; --i) {
    if (a[i][i] == 0.0) return false;
    double s = r[i];
    for (int j = i + 1; j < 5; ++j) s -= a[i][j] * y[j];
    y[i] = s / a[i][i];
  }
  // Column swaps reorder the unknowns, so colOrder puts each solution back under its own
  // coefficient.
  for (int i = 0; i < 5; ++i) c[colOrder[i]] = y[i];
  return true;
}

}  // namespace

i32 HdrBright_LimitSlopes(i32 A[11], i32 B[11], i32 mode) {
  if (mode == 2) {
    for (int k = 9; k >= 0; --k) {
      const i32 dA = A[k + 1] - A[k];
      const i32 dB = B[k + 1] - B[k];
      if (dB > 4 * dA) {
        // With A going from 100 to 102 and B from 50 to 70, the rise of 20 exceeds 4 * 2, so B[k]
        // moves up to 62. The top pair stays fixed in this direction.
        B[k] = dA != 0 ? B[k + 1] - 4 * dA : B[k + 1] - 1;
      } else if (dA > 4 * dB) {
        A[k] = A[k + 1] - 4 * dB;
      }
    }
  } else {
    for (int k = 0; k <= 9; ++k) {
      const i32 dA = A[k + 1] - A[k];
      const i32 dB = B[k + 1] - B[k];
      if (dB > 4 * dA) {
        B[k + 1] = B[k] + 4 * dA;
      } else if (dA > 4 * dB) {
        A[k + 1] = A[k] + 4 * dB;
      }
    }
  }
  return 0;
}

i32 HdrBright_DecileLut(u8 lut[256], const u32 histA[256], const u32 histB[256], i32 count, i32 mode,
                        i32 topToIdentity) {
  i32 A[11], B[11];
  A[0] = 0;
  B[0] = 0;
  Quantiles(histA, count, 10, A);
  Quantiles(histB, count, 10, B);
  if (mode == 2) {
    if (A[9] > 253 && B[10] > 223) B[10] = B[9] + 1 < 255 ? B[9] + 1 : 255;
    HdrBright_LimitSlopes(A, B, 2);
  } else if (mode > 0) {
    HdrBright_LimitSlopes(A, B, mode);
  }
  for (int k = 0; k <= 9; ++k) {
    // Two deciles that both ended at 255 give an empty segment; skipping it also avoids a division
    // by zero.
    if (A[k] >= A[k + 1]) continue;
    for (i32 i = A[k] < 0 ? 0 : A[k]; i < A[k + 1] && i <= 255; ++i)
      lut[i] = static_cast<u8>(B[k] + ((i - A[k]) * (B[k + 1] - B[k])) / (A[k + 1] - A[k]));
  }
  for (i32 i = A[10] < 0 ? 0 : A[10]; i <= 255; ++i) lut[i] = static_cast<u8>(B[10]);
  // Dark end: where B is brighter in its first tenth, levels below A[1]
  // follow a continued line instead of starting at 0.
  if (B[1] > A[1] && A[1] < A[2]) {
    if (A[2] > 3) {
      for (i32 i = A[0] < 0 ? 0 : A[0]; i < A[1]; ++i) {
        // For A[1] = 10, A[2] = 20, B[1] = 30 and B[2] = 50, level 5 becomes 30 - 5 * 20 / 10 =
        // 20.
        const i32 v = B[1] - ((A[1] - i) * (B[2] - B[1])) / (A[2] - A[1]);
        lut[i] = static_cast<u8>(v > 0 ? v : 0);
      }
    } else {
      int j = 4;
      for (int k = 3; k <= 9; ++k)
        if (A[k] > 3) {
          j = k;
          break;
        }
      // n / d is the mean of the slopes of the segments on either side of decile j: slopes 1 and 3
      // give 2. Keeping it as a fraction delays the integer division until it has been multiplied
      // by the distance.
      const i64 n = static_cast<i64>(A[j + 1] - A[j]) * (B[j] - B[j - 1]) +
                    static_cast<i64>(A[j] - A[j - 1]) * (B[j + 1] - B[j]);
      const i64 d = 2 * static_cast<i64>(A[j] - A[j - 1]) * (A[j + 1] - A[j]);
      for (i32 i = A[0] < 0 ? 0 : A[0]; i < A[j] && i <= 255; ++i) {
        const i64 q = d != 0 ? (static_cast<i64>(A[j] - i) * n) / d : 0;
        const i64 v = B[j] - q;
        lut[i] = static_cast<u8>(v > 0 ? v : 0);
      }
    }
  }
  // Bright end: where B is darker below the top, the line from (A[j], B[j])
  // is carried on up to A[10].
  if (A[10] > 239) {
    int j = -1;
    for (int k = 9; k >= 2; --k)
      if (A[k] <= 239) {
        j = k;
        break;
      }
    // Segment j is the one that crosses level 239. With topToIdentity the line aims at level A[j +
    // 1] mapping to itself.
    if (j >= 2 && B[j] < A[j] && A[j] > A[j - 1] && A[10] > A[j] && A[j + 1] != A[j]) {
      const i32 target = topToIdentity ? A[j + 1] : B[j + 1];
      for (i32 i = A[j]; i < A[10]; ++i) {
        const i32 v = B[j] + ((i - A[j]) * (target - B[j])) / (A[j + 1] - A[j]);
        lut[i] = static_cast<u8>(v < 255 ? v : 255);
      }
    }
  }
  return HDR_BRIGHT_OK;
}

i32 HdrBright_QuantileFitLut(u8 lut[256], const u32 histA[256], const u32 histB[256], i32 count) {
  i32 qa[21], qb[21];
  qa[0] = 0;
  qb[0] = 0;
  Quantiles(histA, count, 20, qa);
  Quantiles(histB, count, 20, qb);
  double a[5][5] = {}, r[5] = {};
  for (int k = 0; k <= 20; ++k) {
    const double x = qa[k] / 255.0, y = qb[k] / 255.0;
    double pw[9];
    pw[0] = 1.0;
    for (int e = 1; e < 9; ++e) pw[e] = pw[e - 1] * x;
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) a[i][j] += pw[i + j];
      r[i] += pw[i] * y;
    }
  }
  double c[5] = {0, 0, 0, 0, 0};
  const bool ok = SolveComplete5(a, r, c);
  if (!ok)
    for (double& v : c) v = 0.0;
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    const double p = c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4])));
    const double v = std::trunc(0.5 + 255.0 * p);
    lut[i] = static_cast<u8>(v < 0.0 ? 0 : (v > 255.0 ? 255 : static_cast<int>(v)));
  }
  return ok ? HDR_BRIGHT_OK : HDR_BRIGHT_SINGULAR;
}

i32 HdrBright_MatchTables(u8 lutSR[256], u8 lutRS[256], const u32 histS[256], const u32 histR[256], i32 count) {
  HdrBright_DecileLut(lutSR, histS, histR, count, 0, 0);
  u8 fit[256];
  bool usable = HdrBright_QuantileFitLut(fit, histS, histR, count) == HDR_BRIGHT_OK;
  for (int i = 1; i < 256 && usable; ++i)
    if (fit[i] < fit[i - 1]) usable = false;
  if (usable) {
    for (int i = 192; i < 256; ++i) lutSR[i] = fit[i];
    // The weight of the fit grows from 0 at level 64 to 127/128 at level 191, so the blend meets
    // the decile map below and the fit above. At level 128 a decile value of 130 and a fit of 140
    // give 135.
    for (int i = 0; i < 128; ++i)
      lutSR[64 + i] = static_cast<u8>((fit[64 + i] * i + lutSR[64 + i] * (128 - i) + 64) >> 7);
  }
  HdrBright_DecileLut(lutRS, histR, histS, count, 0, 1);
  return 0;
}
