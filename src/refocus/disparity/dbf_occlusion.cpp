/*
 * Reweighs hole runs row by row from the matched map, writing only confidence in the given rows.
 */
#include "refocus/disparity/dbf_occlusion.h"

#include <cstddef>

void Dbf_WeighOcclusionBands(const u8* matched, i32 matchedStep, i32* confidence, i32 confStep, i32 cols,
                             f64 pixelsPerLevel, i32 bandConfidence, i32 shortConfidence, i32 rowBegin,
                             i32 rowEnd) {
  // Written negated so that NaN returns too.
  if (!(pixelsPerLevel > 0.0)) return;
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    const u8* r = matched + static_cast<ptrdiff_t>(y) * matchedStep;
    i32* c = confidence + static_cast<ptrdiff_t>(y) * confStep;
    for (i32 x = 0; x < cols;) {
      if (r[x]) {
        ++x;
        continue;
      }
      i32 e = x;
      while (e < cols && !r[e]) ++e;
      if (x > 0 && e < cols && r[x - 1] > r[e]) {
        const f64 band = (r[x - 1] - r[e]) * pixelsPerLevel;
        // With L = 100, R = 60 and 0.25 pixels per level, band is 10: a run of 8 just passes, 7 is
        // short, and 14 keeps its last four weights.
        if (e - x + kDbfOcclusionSlack >= band) {
          for (i32 i = x; i < e && i - x < band; ++i) c[i] = bandConfidence;
        } else {
          for (i32 i = x; i < e; ++i) c[i] = shortConfidence;
        }
      }
      x = e;
    }
  }
}
