// The checks of a fitted rectification on its pairs: how far apart the
// rows of matched points stay, and the disparity range the pairs span.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "calib/eprt_model.h"

f32 Eprt_RowResidual(const PointPair* pairs, i32 n, const f64 H1[9], const f64 H2[9], f32* work) {
  if (n < 1) return INFINITY;
  auto row = [](const f64 H[9], f32 x, f32 y, f64* out) {
    const f64 d = H[6] * x + H[7] * y + H[8];
    *out = (H[3] * x + H[4] * y + H[5]) / d;
    return std::isfinite(*out);
  };
  for (i32 i = 0; i < n; ++i) {
    f64 a = 0.0, b = 0.0;
    const bool okA = row(H1, pairs[i].x1, pairs[i].y1, &a);
    const bool okB = row(H2, pairs[i].x2, pairs[i].y2, &b);
    const f64 d = std::fabs(a - b);
    work[i] = okA && okB && d < 1e30 ? static_cast<f32>(d) : INFINITY;
  }
  std::nth_element(work, work + n / 2, work + n);
  return work[n / 2];
}

i32 Eprt_DisparityRange(const PointPair* rect, i32 n, i32* minDisparity, i32* maxDisparity) {
  // The three largest (largest first) and three smallest (smallest first)
  // dx of the pairs whose rows agree within `tol`, and their count.
  struct Extremes {
    f32 top[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    f32 bottom[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    i32 count = 0;
  };
  auto extremes = [&](f32 tol) {
    Extremes e;
    for (i32 i = 0; i < n; ++i) {
      const f32 dx = rect[i].x1 - rect[i].x2, dy = rect[i].y1 - rect[i].y2;
      if (!(std::fabs(dy) <= tol) || !std::isfinite(dx)) continue;
      ++e.count;
      for (i32 j = 0; j < 3; ++j)
        if (dx > e.top[j]) {
          for (i32 t = 2; t > j; --t) e.top[t] = e.top[t - 1];
          e.top[j] = dx;
          break;
        }
      for (i32 j = 0; j < 3; ++j)
        if (dx < e.bottom[j]) {
          for (i32 t = 2; t > j; --t) e.bottom[t] = e.bottom[t - 1];
          e.bottom[j] = dx;
          break;
        }
    }
    return e;
  };
  const Extremes good = extremes(1.5f);
  f32 lo, hi;
  if (0.7f * static_cast<f32>(n) <= static_cast<f32>(good.count)) {
    if (good.count < 3) return EPRT_NO_FIT;
    lo = good.bottom[2];
    hi = good.top[2];
  } else {
    const Extremes loose = extremes(3.0f);
    if (loose.count < 3) return EPRT_NO_FIT;
    lo = loose.bottom[2];
    hi = loose.top[0];
  }
  const i32 mn = static_cast<i32>(std::floor(lo)), mx = static_cast<i32>(std::ceil(hi));
  const i32 margin = std::max(2, (mx - mn + 9) / 10);
  *minDisparity = mn - margin;
  *maxDisparity = mx + margin;
  return EPRT_OK;
}
