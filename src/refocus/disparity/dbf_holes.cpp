#include "refocus/disparity/dbf_holes.h"

#include <algorithm>
#include <cmath>

#include "platform/mmem.h"

namespace {

struct Plane {
  f64 a, b, c;
};

// The matched pixels of a region: coordinates relative to its seed, values.
struct Samples {
  const f64* x;
  const f64* y;
  const f64* v;
  i32 n;
};

// Least squares over the samples (only those with |residual of `prev`| <=
// limit when prev is given). False when fewer than the support or the normal
// matrix is (numerically) singular.
bool Fit(const Samples& s, const Plane* prev, f64 limit, Plane* out) {
  f64 sxx = 0, sxy = 0, sx1 = 0, syy = 0, sy1 = 0, n = 0, tx = 0, ty = 0, t1 = 0;
  for (i32 k = 0; k < s.n; ++k) {
    const f64 x = s.x[k], y = s.y[k], v = s.v[k];
    if (prev && std::fabs(v - (prev->a * x + prev->b * y + prev->c)) > limit) continue;
    sxx += x * x;
    sxy += x * y;
    sx1 += x;
    syy += y * y;
    sy1 += y;
    n += 1;
    tx += x * v;
    ty += y * v;
    t1 += v;
  }
  if (n < kDbfPlaneMinSupport) return false;
  // Cramer's rule on [sxx sxy sx1; sxy syy sy1; sx1 sy1 n] (a b c) = (tx ty t1).
  const f64 c00 = syy * n - sy1 * sy1, c01 = sxy * n - sy1 * sx1, c02 = sxy * sy1 - syy * sx1;
  const f64 det = sxx * c00 - sxy * c01 + sx1 * c02;
  // Pixels on one line (or one point) leave the plane undetermined.
  if (!(std::fabs(det) > 1e-9 * sxx * syy * n)) return false;
  out->a = (tx * c00 - sxy * (ty * n - sy1 * t1) + sx1 * (ty * sy1 - syy * t1)) / det;
  out->b = (sxx * (ty * n - sy1 * t1) - tx * c01 + sx1 * (sxy * t1 - ty * sx1)) / det;
  out->c = (sxx * (syy * t1 - sy1 * ty) - sxy * (sxy * t1 - sx1 * ty) + tx * c02) / det;
  return true;
}

// The median (element n / 2 in ascending order) of the samples' |residuals|
// from `pl`.
f64 MedianResidual(const Samples& s, const Plane& pl, f64* work) {
  for (i32 k = 0; k < s.n; ++k) work[k] = std::fabs(s.v[k] - (pl.a * s.x[k] + pl.b * s.y[k] + pl.c));
  std::nth_element(work, work + s.n / 2, work + s.n);
  return work[s.n / 2];
}

}  // namespace

i32 Dbf_FillHolesFromPlanes(const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map, MemHandle mem) {
  if (!luma || !matched || !map || luma->type() != CV_8UC1 || matched->type() != CV_8UC1 ||
      map->type() != CV_8UC1 || luma->size() != map->size() || matched->size() != map->size())
    return VL_BAD_ARG;
  if (map->empty()) return VL_OK;
  const i32 rows = map->rows, cols = map->cols;
  const size_t px = static_cast<size_t>(rows) * cols;
  // Copies of matched and luma with a one-pixel frame give one index per
  // pixel; `taken` marks the pixels regions hold (1, the frame too) and those
  // on the growing region's stack (2); the stack holds the pixels still to
  // visit (coordinates), the samples the region's matched pixels, the hole
  // list its holes.
  constexpr size_t kM = kDbfSegmentMax;
  const i32 W = cols + 2;
  const size_t framed = static_cast<size_t>(rows + 2) * W;
  const size_t head = kM * (4 * sizeof(f64) + 2 * sizeof(i32));
  u8* block = static_cast<u8*>(MMemAlloc(mem, head + 2 * px * sizeof(i32) + 3 * framed));
  if (!block) return VL_NO_MEMORY;
  f64* fx = reinterpret_cast<f64*>(block);
  f64* fy = fx + kM;
  f64* fv = fy + kM;
  f64* work = fv + kM;
  i32* holeX = reinterpret_cast<i32*>(work + kM);
  i32* holeY = holeX + kM;
  i32* stackX = reinterpret_cast<i32*>(block + head);
  i32* stackY = stackX + px;
  u8* m = reinterpret_cast<u8*>(stackY + px);
  u8* g = m + framed;
  u8* taken = g + framed;
  std::fill_n(m, 2 * framed, u8{0});
  std::fill_n(taken, framed, u8{1});
  for (i32 y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y + 1) * W + 1;
    std::copy_n(matched->ptr<u8>(y), cols, m + o);
    std::copy_n(luma->ptr<u8>(y), cols, g + o);
    std::fill_n(taken + o, cols, u8{0});
  }
  const ptrdiff_t step[4] = {1, -1, W, -W};  // right, left, down, up
  const i32 dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (i32 sy = 0; sy < rows; ++sy)
    for (i32 sx = 0; sx < cols; ++sx) {
      const size_t seed = static_cast<size_t>(sy + 1) * W + sx + 1;
      if (taken[seed]) continue;
      const i32 level = g[seed];
      i32 count = 0, top = 0, n = 0, holes = 0;
      stackX[0] = sx;
      stackY[0] = sy;
      top = 1;
      taken[seed] = 2;
      while (top > 0 && count < kDbfSegmentMax) {
        --top;
        const i32 x = stackX[top], y = stackY[top];
        const size_t p = static_cast<size_t>(y + 1) * W + x + 1;
        taken[p] = 1;
        ++count;
        if (m[p]) {
          fx[n] = x - sx;
          fy[n] = y - sy;
          fv[n] = m[p];
          ++n;
        } else {
          holeX[holes] = x;
          holeY[holes] = y;
          ++holes;
        }
        for (i32 k = 0; k < 4; ++k) {
          const size_t q = p + step[k];
          if (taken[q] || static_cast<u32>(g[q] - level + kDbfSegmentTolerance) > 2u * kDbfSegmentTolerance)
            continue;
          taken[q] = 2;
          stackX[top] = x + dx[k];
          stackY[top] = y + dy[k];
          ++top;
        }
      }
      for (i32 k = 0; k < top; ++k) taken[static_cast<size_t>(stackY[k] + 1) * W + stackX[k] + 1] = 0;
      if (!holes || n < kDbfPlaneMinSupport || 10 * n < kDbfPlaneMinShareTenths * count) continue;
      const Samples s{fx, fy, fv, n};
      Plane pl{0, 0, 0};
      bool ok = Fit(s, nullptr, 0, &pl);
      for (i32 round = 1; ok && round < 4; ++round) {
        const Plane prev = pl;
        ok = Fit(s, &prev, std::max(2.0, 2.5 * MedianResidual(s, prev, work)), &pl);
      }
      if (!ok || MedianResidual(s, pl, work) > kDbfPlaneMaxMedian) continue;
      for (i32 k = 0; k < holes; ++k) {
        const f64 t = std::floor(pl.a * (holeX[k] - sx) + pl.b * (holeY[k] - sy) + pl.c + 0.5);
        map->ptr<u8>(holeY[k])[holeX[k]] = static_cast<u8>(t < 1 ? 1 : t > 255 ? 255 : t);
      }
    }
  MMemFree(mem, block);
  return VL_OK;
}
