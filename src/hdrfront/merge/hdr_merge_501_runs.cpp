// Run-list helpers of the packed 4:2:2 family: widening the non-zero runs
// of a grid row with a linear ramp, and matching frame A's chroma level to
// frame B's over long runs. Nothing in the library calls them.
//
// Run tables: one u16 list per 32-pixel grid row g at runTable + g·stride,
// runCounts[g] entries; entry 0 is the row's first column and the pairs
// (1, 2), (3, 4), ... bound its non-zero runs.
#include "hdrfront/merge/hdr_merge_501.h"

namespace {

inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }
inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

i32 HdrGain_WidenRuns501(i32 y, i32 width, const i16* r0, const i16* r1, const i16* r2, u16* out0, u16* out1,
                         u16* out2, i32 stride, u16* runTable, const u16* runCounts) {
  const i32 g = (y + 16) >> 5;
  u16* list = runTable + (ptrdiff_t)g * stride;
  const i32 n = runCounts[g];
  if (n < 3) return 2 * g * stride;
  // A column stops the widening when the two chroma rows sum to 257 or more
  // or the luma row is 7 or less.
  auto stops = [&](i32 p) { return r1[p] + r2[p] >= 257 || r0[p] <= 7; };
  for (i32 i = 1; i + 1 < n; i += 2) {
    const i32 s = list[i], e = list[i + 1];
    i32 s2 = s;
    if (!stops(s)) {
      const i32 lo = Max(s - 128, 0);
      for (i32 p = s - 4;; p -= 4) {
        if (p < lo) { s2 = lo; break; }
        if (stops(p)) { s2 = p; break; }
      }
    }
    const i32 hi = Min(e + 128, width - 32);
    i32 e2;
    if (hi <= e) {
      e2 = hi;
    } else if (stops(e)) {
      e2 = e;
    } else {
      for (i32 p = e + 4;; p += 4) {
        if (p >= hi) { e2 = hi; break; }
        if (stops(p)) { e2 = p; break; }
      }
    }
    if (s2 < e2) {
      const i16* rs[3] = {r0, r1, r2};
      u16* os[3] = {out0, out1, out2};
      for (int k = 0; k < 3; ++k) {
        const i32 a = rs[k][s2];
        const i32 d = (i32)(((i64)(rs[k][e2] - a) * 65536) / (e2 - s2));
        for (i32 x = s2; x < e2; ++x) os[k][x] = (u16)(a + (i32)(((i64)(x - s2) * d) >> 16));
      }
    }
    list[i] = (u16)s2;
    list[i + 1] = (u16)e2;
  }
  return n - 1;
}

i32 HdrGain_MatchRunChroma501(i32 y, u16* rowsA, const u16* rowsB, u16* runTable, const u16* runCounts, i32 width,
                              i32 stride, i32 rowCount) {
  const i32 g = (y + 16) >> 5;
  const u16* list = runTable + (ptrdiff_t)g * stride;
  const i32 n = runCounts[g];
  if (n < 3) return 0;
  const i32 rowElems = 2 * width;
  for (i32 i = 1; i + 1 < n; i += 2) {
    const i32 s = list[i], e = list[i + 1];
    if (e <= s + 128) continue;
    i64 uA = 0, vA = 0, uB = 0, vB = 0;
    for (i32 r = 0; r < rowCount; ++r) {
      const u16* a = rowsA + (ptrdiff_t)r * rowElems;
      const u16* b = rowsB + (ptrdiff_t)r * rowElems;
      for (i32 x = s; x < e && x + 3 < width; x += 4) {
        uA += a[2 * x + 1] + a[2 * x + 5];
        vA += a[2 * x + 3] + a[2 * x + 7];
        uB += b[2 * x + 1] + b[2 * x + 5];
        vB += b[2 * x + 3] + b[2 * x + 7];
      }
    }
    const i64 N = (i64)rowCount * (e - s);
    if (N <= 0) continue;
    const i32 dU = (i32)(2 * uB / N - 2 * uA / N), dV = (i32)(2 * vB / N - 2 * vA / N);
    const i32 q = (e - s - 129) >> 2;
    // Offsets of the two pairs of group k of the ramp-in, plateau and
    // ramp-out stretches.
    auto apply = [&](u16* row, i32 x, i32 offU0, i32 offV0, i32 offU1, i32 offV1) {
      if (x < 0 || x + 3 >= width) return;  // groups past the row are not the run's
      row[2 * x + 1] = (u16)Clamp(row[2 * x + 1] + offU0, 0, 32767);
      row[2 * x + 3] = (u16)Clamp(row[2 * x + 3] + offV0, 0, 32767);
      row[2 * x + 5] = (u16)Clamp(row[2 * x + 5] + offU1, 0, 32767);
      row[2 * x + 7] = (u16)Clamp(row[2 * x + 7] + offV1, 0, 32767);
    };
    for (i32 r = 0; r < rowCount; ++r) {
      u16* row = rowsA + (ptrdiff_t)r * rowElems;
      for (i32 k = 0; k < 16; ++k) {
        const i32 u = (4 * k * dU) >> 6, v = (4 * k * dV) >> 6;
        apply(row, s + 4 * k, u, v, u, v);
      }
      for (i32 j = 0; j <= q; ++j) apply(row, s + 64 + 4 * j, dU, dV, dU, dV);
      const i32 base = s + 64 + 4 * (q + 1);
      for (i32 k = 0; k < 16; ++k) {
        const i32 w = 64 - 4 * k;
        apply(row, base + 4 * k, (w * dU) >> 6, (w * dV) >> 6, (w * dU - 2 * dU) >> 6, (w * dV - 2 * dV) >> 6);
      }
    }
  }
  return 0;
}

}  // extern "C"
