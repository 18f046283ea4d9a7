#include "refocus/disparity/dbf_holes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mmem.h"

namespace {

struct Plane {
  f64 a, b, c;
};

// The matched pixels of a region: coordinates relative to its seed, values,
// and `r`, the |residuals| of the last plane measured.
struct Samples {
  const i32* x;
  const i32* y;
  const i32* v;
  f64* r;
  i32 n;
};

// |residuals| of the samples from `pl` into s.r; answers how many are at
// most `t`.
i32 Residuals(const Samples& s, const Plane& pl, f64 t) {
  i32 within = 0;
  for (i32 k = 0; k < s.n; ++k) {
    const f64 x = s.x[k], y = s.y[k], v = s.v[k];
    const f64 r = std::fabs(v - (pl.a * x + pl.b * y + pl.c));
    s.r[k] = r;
    within += r <= t;
  }
  return within;
}

// keep[k] = -1 where s.r[k] <= limit, else 0.
void Keep(const Samples& s, f64 limit, i32* keep) {
  for (i32 k = 0; k < s.n; ++k) keep[k] = -static_cast<i32>(s.r[k] <= limit);
}

// The median (element n / 2 in ascending order) of s.r.
f64 Median(const Samples& s, f64* work) {
  std::copy_n(s.r, s.n, work);
  std::nth_element(work, work + s.n / 2, work + s.n);
  return work[s.n / 2];
}

// Least squares over the samples whose keep[k] is all ones (keep[k] is 0
// or -1). False when fewer than the support or the normal matrix is
// (numerically) singular. A region is connected and holds at most kM
// pixels, so |x|, |y| < kM and v <= 255: every term and every partial sum
// of the normal equations is an integer of magnitude at most
// kM (kM - 1)^2 < 2^31, so sums of doubles in pixel order and 32-bit
// integer sums in any order give the same numbers, and the integer sums
// need no branch to leave a sample out.
static_assert(static_cast<i64>(kDbfSegmentMax) * (kDbfSegmentMax - 1) * (kDbfSegmentMax - 1) < (i64{1} << 31),
              "the normal equations' sums fit 32 bits");
static_assert(static_cast<i64>(kDbfSegmentMax) * (kDbfSegmentMax - 1) * 255 < (i64{1} << 31),
              "the normal equations' sums fit 32 bits");
bool Fit(const Samples& s, const i32* keep, Plane* out) {
  i32 ixx = 0, ixy = 0, ix1 = 0, iyy = 0, iy1 = 0, in = 0, itx = 0, ity = 0, it1 = 0;
  for (i32 k = 0; k < s.n; ++k) {
    const i32 w = keep[k];
    const i32 x = s.x[k] & w, y = s.y[k] & w, v = s.v[k] & w;
    ixx += x * x;
    ixy += x * y;
    ix1 += x;
    iyy += y * y;
    iy1 += y;
    in -= w;
    itx += x * v;
    ity += y * v;
    it1 += v;
  }
  if (in < kDbfPlaneMinSupport) return false;
  const f64 sxx = static_cast<f64>(ixx), sxy = static_cast<f64>(ixy), sx1 = static_cast<f64>(ix1),
            syy = static_cast<f64>(iyy), sy1 = static_cast<f64>(iy1), n = static_cast<f64>(in),
            tx = static_cast<f64>(itx), ty = static_cast<f64>(ity), t1 = static_cast<f64>(it1);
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

// A median m at most kLowMedian gives the limit max(2, 2.5 m) = 2 without
// the median itself: 2.5 m rounds monotonically, and 2.5 times the double
// nearest 0.8 rounds to 2.
constexpr f64 kLowMedian = 0.8;
static_assert(2.5 * kLowMedian <= 2.0, "the low median's limit is 2");

// The planes of a region's samples: true when the last fit is used.
// The median of n values is at most t exactly when more than n / 2 of them
// are, so only a limit above 2 needs the median's value.
bool RegionPlane(const Samples& s, f64* work, i32* keep, Plane* pl) {
  std::fill_n(keep, s.n, -1);
  if (!Fit(s, keep, pl)) return false;
  for (i32 round = 1; round < 4; ++round) {
    const f64 limit = Residuals(s, *pl, kLowMedian) > s.n / 2 ? 2.0 : std::max(2.0, 2.5 * Median(s, work));
    Keep(s, limit, keep);
    if (!Fit(s, keep, pl)) return false;
  }
  return Residuals(s, *pl, kDbfPlaneMaxMedian) > s.n / 2;
}

// The first pixel at or after x in a row of `taken` (cols long) no region
// holds, or cols. Eight flags at a time where the row has them: the lowest
// byte of 0 in a word is the lowest byte whose top bit survives
// (w - 0x01..01) & ~w & 0x80..80 (a borrow only runs above a byte of 0).
i32 NextFree(const u8* row, i32 x, i32 cols) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; x + 8 <= cols; x += 8) {
    u64 w;
    std::memcpy(&w, row + x, sizeof w);
    const u64 zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (zero) return x + __builtin_ctzll(zero) / 8;
  }
#endif
  while (x < cols && row[x]) ++x;
  return x;
}

// The growth over one coordinate packing: a pixel is (y << kShift) | x, so
// the stack holds one word per pixel and a neighbour is one add away.
template <typename C, int kShift>
void Grow(const u8* m, const u8* g, u8* taken, i32 rows, i32 cols, i32* fx, i32* fy, i32* fv, i32* keep, f64* fr, f64* work,
          C* holes, C* stack, cv::Mat* map) {
  const i32 W = cols + 2;
  const ptrdiff_t step[4] = {1, -1, W, -W};  // right, left, down, up
  const C one = 1, row = static_cast<C>(C{1} << kShift), mask = static_cast<C>(row - 1);
  const C dc[4] = {one, static_cast<C>(0 - one), row, static_cast<C>(0 - row)};
  const u8* seedRow = taken + W + 1;
  for (i32 sy = 0; sy < rows; ++sy, seedRow += W)
    for (i32 sx = NextFree(seedRow, 0, cols); sx < cols; sx = NextFree(seedRow, sx + 1, cols)) {
      const size_t seed = static_cast<size_t>(sy + 1) * W + sx + 1;
      const i32 level = g[seed];
      i32 count = 0, n = 0, nh = 0;
      stack[0] = static_cast<C>((static_cast<C>(sy) << kShift) | static_cast<C>(sx));
      i32 top = 1;
      taken[seed] = 2;
      while (top > 0 && count < kDbfSegmentMax) {
        const C c = stack[--top];
        const i32 x = static_cast<i32>(c & mask), y = static_cast<i32>(c >> kShift);
        const size_t p = static_cast<size_t>(y + 1) * W + x + 1;
        taken[p] = 1;
        ++count;
        // Both lists are written and one of them kept, so a pixel's kind
        // costs no branch.
        const bool hit = m[p] != 0;
        fx[n] = x - sx;
        fy[n] = y - sy;
        fv[n] = m[p];
        n += hit;
        holes[nh] = c;
        nh += !hit;
        for (i32 k = 0; k < 4; ++k) {
          const size_t q = p + step[k];
          // Both tests always (the frame makes every neighbour readable):
          // which of them fails is as good as random on a real guide.
          const bool grow =
              (taken[q] == 0) & (static_cast<u32>(g[q] - level + kDbfSegmentTolerance) <= 2u * kDbfSegmentTolerance);
          taken[q] = static_cast<u8>(taken[q] | (grow << 1));
          stack[top] = static_cast<C>(c + dc[k]);
          top += grow;
        }
      }
      for (i32 k = 0; k < top; ++k)
        taken[static_cast<size_t>((stack[k] >> kShift) + 1) * W + (stack[k] & mask) + 1] = 0;
      if (!nh || n < kDbfPlaneMinSupport || 10 * n < kDbfPlaneMinShareTenths * count) continue;
      const Samples s{fx, fy, fv, fr, n};
      Plane pl{0, 0, 0};
      if (!RegionPlane(s, work, keep, &pl)) continue;
      for (i32 k = 0; k < nh; ++k) {
        const i32 x = static_cast<i32>(holes[k] & mask), y = static_cast<i32>(holes[k] >> kShift);
        const f64 t = std::floor(pl.a * (x - sx) + pl.b * (y - sy) + pl.c + 0.5);
        map->ptr<u8>(y)[x] = static_cast<u8>(t < 1 ? 1 : t > 255 ? 255 : t);
      }
    }
}

}  // namespace

i32 Dbf_FillHolesFromPlanes(const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map, MemHandle mem) {
  if (!luma || !matched || !map || luma->type() != CV_8UC1 || matched->type() != CV_8UC1 ||
      map->type() != CV_8UC1 || luma->size() != map->size() || matched->size() != map->size())
    return VL_BAD_ARG;
  if (map->empty()) return VL_OK;
  const i32 rows = map->rows, cols = map->cols;
  // Copies of matched and luma with a one-pixel frame give one index per
  // pixel; `taken` marks the pixels regions hold (1, the frame too) and those
  // on the growing region's stack (2); the stack holds the pixels still to
  // visit, the samples the region's matched pixels, the hole list its holes.
  // A region takes at most kDbfSegmentMax pixels and each taken pixel puts
  // at most 4 on the stack, so the stack never holds more than 4 kM + 1.
  constexpr size_t kM = kDbfSegmentMax, kStack = 4 * kM + 1;
  const bool narrow = rows < 65536 && cols < 65536;
  const size_t word = narrow ? sizeof(u32) : sizeof(u64);
  const i32 W = cols + 2;
  const size_t framed = static_cast<size_t>(rows + 2) * W;
  // One more sample slot than kM: a pixel's sample is written before the
  // count says whether it is kept.
  const size_t head = 2 * (kM + 1) * sizeof(f64) + 4 * (kM + 1) * sizeof(i32) + (kM + 1 + kStack) * word;
  u8* block = static_cast<u8*>(MMemAlloc(mem, head + 3 * framed));
  if (!block) return VL_NO_MEMORY;
  f64* fr = reinterpret_cast<f64*>(block);
  f64* work = fr + kM + 1;
  u64* lists = reinterpret_cast<u64*>(work + kM + 1);
  i32* fx = reinterpret_cast<i32*>(reinterpret_cast<u8*>(lists) + (kM + 1 + kStack) * word);
  i32* fy = fx + kM + 1;
  i32* fv = fy + kM + 1;
  i32* keep = fv + kM + 1;
  u8* m = block + head;
  u8* g = m + framed;
  u8* taken = g + framed;
  std::fill_n(m, W, u8{0});
  std::fill_n(g, W, u8{0});
  std::fill_n(taken, W, u8{1});
  for (i32 y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y + 1) * W;
    m[o] = m[o + W - 1] = g[o] = g[o + W - 1] = 0;
    taken[o] = taken[o + W - 1] = 1;
    std::copy_n(matched->ptr<u8>(y), cols, m + o + 1);
    std::copy_n(luma->ptr<u8>(y), cols, g + o + 1);
    std::fill_n(taken + o + 1, cols, u8{0});
  }
  const size_t last = static_cast<size_t>(rows + 1) * W;
  std::fill_n(m + last, W, u8{0});
  std::fill_n(g + last, W, u8{0});
  std::fill_n(taken + last, W, u8{1});
  if (narrow) {
    u32* holes = reinterpret_cast<u32*>(lists);
    Grow<u32, 16>(m, g, taken, rows, cols, fx, fy, fv, keep, fr, work, holes, holes + kM + 1, map);
  } else {
    Grow<u64, 32>(m, g, taken, rows, cols, fx, fy, fv, keep, fr, work, lists, lists + kM + 1, map);
  }
  MMemFree(mem, block);
  return VL_OK;
}
