#include "refocus/disparity/dbf_holes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vl_bands.h"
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

// The growth keeps one plane `gl` (framed): a free pixel holds its luma, a
// pixel held by a region or on the growing region's stack (and the frame)
// has kHeld set as well, which puts it beyond the tolerance of every seed,
// so a neighbour's whole test is one load and one compare.
constexpr u32 kHeldBit = 10;
constexpr u16 kHeld = 1u << kHeldBit;
static_assert(kHeld - 255 > kDbfSegmentTolerance, "a held pixel fails every seed's tolerance");
// A held pixel's luma is never read again (only a free seed's is), so a
// hole a used plane fills keeps its value in the low byte instead, with
// kFilled set; it stays held.
constexpr u16 kFilled = 1u << 11;
static_assert((kFilled & (kHeld | 255)) == 0, "the fill mark is a bit of its own");

// The first pixel at or after x in a row of gl (cols long) no region holds,
// or cols; four at a time where the row has them.
i32 NextFree(const u16* row, i32 x, i32 cols) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; x + 4 <= cols; x += 4) {
    u64 w;
    std::memcpy(&w, row + x, sizeof w);
    const u64 open = ~w & 0x0400040004000400ull;
    if (open) return x + __builtin_ctzll(open) / 16;
  }
#endif
  while (x < cols && (row[x] & kHeld)) ++x;
  return x;
}

// The growth over one index width: the stack and the region's list hold
// framed indices, so a neighbour is one add away; coordinates are worked
// out only for the few regions that get to the fits.
template <typename P>
void Grow(const u8* m, u16* gl, i32 rows, i32 cols, i32* fx, i32* fy, i32* fv, i32* keep, f64* fr, f64* work,
          P* region, P* stack) {
  const P W = static_cast<P>(cols + 2);
  const u16* seedRow = gl + W + 1;
  for (i32 sy = 0; sy < rows; ++sy, seedRow += W)
    for (i32 sx = NextFree(seedRow, 0, cols); sx < cols; sx = NextFree(seedRow, sx + 1, cols)) {
      const P seed = static_cast<P>((sy + 1) * static_cast<size_t>(W) + sx + 1);
      const i32 level = gl[seed];
      i32 count = 0, n = 0;
      stack[0] = seed;
      i32 top = 1;
      gl[seed] = static_cast<u16>(gl[seed] | kHeld);
      while (top > 0 && count < kDbfSegmentMax) {
        const P p = stack[--top];
        region[count++] = p;
        n += m[p] != 0;
        // No branch: whether a neighbour joins is as good as random on a
        // real guide.
        const auto visit = [&](P q) {
          const u32 v = gl[q];
          const u32 grow = static_cast<u32>(v - level + kDbfSegmentTolerance) <= 2u * kDbfSegmentTolerance;
          gl[q] = static_cast<u16>(v | (grow << kHeldBit));
          stack[top] = q;
          top += static_cast<i32>(grow);
        };
        visit(p + 1);  // right, left, down, up
        visit(p - 1);
        visit(p + W);
        visit(p - W);
      }
      // The pixels left on the stack are free again.
      for (i32 k = 0; k < top; ++k) gl[stack[k]] = static_cast<u16>(gl[stack[k]] & ~kHeld);
      if (n == count || n < kDbfPlaneMinSupport || 10 * n < kDbfPlaneMinShareTenths * count) continue;
      // Samples in the order the pixels were taken; the holes go to the
      // stack, which is empty or no longer needed.
      P* holes = stack;
      i32 nh = 0;
      n = 0;
      for (i32 k = 0; k < count; ++k) {
        const P p = region[k];
        if (m[p]) {
          fx[n] = static_cast<i32>(p % W) - 1 - sx;
          fy[n] = static_cast<i32>(p / W) - 1 - sy;
          fv[n] = m[p];
          ++n;
        } else {
          holes[nh++] = p;
        }
      }
      const Samples s{fx, fy, fv, fr, n};
      Plane pl{0, 0, 0};
      if (!RegionPlane(s, work, keep, &pl)) continue;
      for (i32 k = 0; k < nh; ++k) {
        const i32 x = static_cast<i32>(holes[k] % W) - 1, y = static_cast<i32>(holes[k] / W) - 1;
        const f64 t = std::floor(pl.a * (x - sx) + pl.b * (y - sy) + pl.c + 0.5);
        gl[holes[k]] = static_cast<u16>(kHeld | kFilled | static_cast<u8>(t < 1 ? 1 : t > 255 ? 255 : t));
      }
    }
}

// The work block: the fits' arrays (head bytes), then gl and the framed
// copy of matched (m). A copy of matched with a one-pixel frame and gl give
// one index per pixel; the stack holds the pixels still to visit, the list
// the pixels the region took, the samples its matched pixels. A region
// takes at most kDbfSegmentMax pixels and each taken pixel puts at most 4
// on the stack, so the stack never holds more than 4 kM + 1.
constexpr size_t kM = kDbfSegmentMax, kStack = 4 * kM + 1;

size_t FramedPixels(i32 rows, i32 cols) { return static_cast<size_t>(rows + 2) * (cols + 2); }
bool NarrowIndex(size_t framed) { return framed <= 0xffffffffu; }
size_t HeadBytes(size_t framed) {
  const size_t word = NarrowIndex(framed) ? sizeof(u32) : sizeof(u64);
  return 2 * (kM + 1) * sizeof(f64) + 4 * (kM + 1) * sizeof(i32) + (kM + 1 + kStack) * word;
}
// head is a multiple of 4 bytes, so gl is aligned for u16.
u16* GuidePlane(const DbfPlaneFill& f) {
  return reinterpret_cast<u16*>(f.block + HeadBytes(FramedPixels(f.rows, f.cols)));
}

}  // namespace

i32 Dbf_PlaneFillBegin(DbfPlaneFill* fill, const cv::Mat* luma, const cv::Mat* matched, MemHandle mem) {
  *fill = DbfPlaneFill{nullptr, mem, luma, matched, 0, 0};
  if (!luma || !matched || luma->type() != CV_8UC1 || matched->type() != CV_8UC1 || luma->size() != matched->size())
    return VL_BAD_ARG;
  if (luma->empty()) return VL_OK;
  const size_t framed = FramedPixels(luma->rows, luma->cols);
  u8* block = static_cast<u8*>(MMemAlloc(mem, HeadBytes(framed) + 3 * framed));
  if (!block) return VL_NO_MEMORY;
  *fill = DbfPlaneFill{block, mem, luma, matched, luma->rows, luma->cols};
  return VL_OK;
}

void Dbf_PlaneFillFind(void* arg) {
  const DbfPlaneFill& f = *static_cast<const DbfPlaneFill*>(arg);
  if (!f.block) return;
  const i32 rows = f.rows, cols = f.cols, W = cols + 2;
  const size_t framed = FramedPixels(rows, cols);
  u16* gl = GuidePlane(f);
  u8* m = reinterpret_cast<u8*>(gl + framed);
  std::fill_n(m, W, u8{0});
  std::fill_n(gl, W, kHeld);
  for (i32 y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y + 1) * W;
    m[o] = m[o + W - 1] = 0;
    gl[o] = gl[o + W - 1] = kHeld;
    std::copy_n(f.matched->ptr<u8>(y), cols, m + o + 1);
    std::copy_n(f.luma->ptr<u8>(y), cols, gl + o + 1);
  }
  const size_t last = static_cast<size_t>(rows + 1) * W;
  std::fill_n(m + last, W, u8{0});
  std::fill_n(gl + last, W, kHeld);
  const bool narrow = NarrowIndex(framed);
  const size_t word = narrow ? sizeof(u32) : sizeof(u64);
  f64* fr = reinterpret_cast<f64*>(f.block);
  f64* work = fr + kM + 1;
  u64* lists = reinterpret_cast<u64*>(work + kM + 1);
  i32* fx = reinterpret_cast<i32*>(reinterpret_cast<u8*>(lists) + (kM + 1 + kStack) * word);
  i32* fy = fx + kM + 1;
  i32* fv = fy + kM + 1;
  i32* keep = fv + kM + 1;
  if (narrow) {
    u32* region = reinterpret_cast<u32*>(lists);
    Grow<u32>(m, gl, rows, cols, fx, fy, fv, keep, fr, work, region, region + kM + 1);
  } else {
    Grow<u64>(m, gl, rows, cols, fx, fy, fv, keep, fr, work, lists, lists + kM + 1);
  }
}

namespace {

struct ApplyBand {
  VlRowBand rows;
  const u16* gl;
  cv::Mat* map;
  i32 cols;
};

void ApplyTask(void* p) {
  const ApplyBand& b = *static_cast<const ApplyBand*>(p);
  const size_t W = static_cast<size_t>(b.cols) + 2;
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    const u16* g = b.gl + (y + 1) * W + 1;
    u8* row = b.map->ptr<u8>(y);
    for (i32 x = 0; x < b.cols; ++x) row[x] = (g[x] & kFilled) ? static_cast<u8>(g[x]) : row[x];
  }
}

}  // namespace

void Dbf_PlaneFillApply(WorkerPool* pool, const DbfPlaneFill* fill, cv::Mat* map) {
  if (!fill->block) return;
  const ApplyBand proto{VlRowBand{0, 0}, GuidePlane(*fill), map, fill->cols};
  VlBand_RunRows(pool, ApplyTask, proto, fill->rows, 8);
}

void Dbf_PlaneFillEnd(DbfPlaneFill* fill) {
  if (fill->block) MMemFree(fill->mem, fill->block);
  fill->block = nullptr;
}

i32 Dbf_FillHolesFromPlanes(const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map, MemHandle mem) {
  if (!luma || !matched || !map || luma->type() != CV_8UC1 || matched->type() != CV_8UC1 ||
      map->type() != CV_8UC1 || luma->size() != map->size() || matched->size() != map->size())
    return VL_BAD_ARG;
  DbfPlaneFill fill;
  const i32 rc = Dbf_PlaneFillBegin(&fill, luma, matched, mem);
  if (rc != VL_OK) return rc;
  Dbf_PlaneFillFind(&fill);
  Dbf_PlaneFillApply(nullptr, &fill, map);
  Dbf_PlaneFillEnd(&fill);
  return VL_OK;
}
