// Grid row expansion: one walk over cell runs shared by every kernel.
#include "hdrgain/hdr_gain_grid.h"

namespace {

// Walks [x0, x1) cell run by cell run. A run ends at the next column e > x
// with e + s/2 a multiple of s (or at x1) and is written as whole groups of
// four from the ramp V + n I, stored as (V + n I) >> 2k. The arithmetic is
// 32-bit as the contract states; it is done in 64 bits, which gives the same
// values wherever 32 bits hold them and no undefined overflow elsewhere.
template <typename T, int K, typename OnRun>
void WalkRow(T* out, i32 x0, i32 x1, const T* upper, const T* lower, i32 fy, i32 origin, OnRun onRun) {
  const i32 s = 1 << K, h = s >> 1;
  i32 x = x0;
  while (x < x1) {
    i32 e = ((((x + h) >> K) + 1) << K) - h;
    if (e > x1) e = x1;
    const i32 u = x - origin + h;
    const i32 j = u >> K, fx = u & (s - 1);
    const i64 a = upper[j], b = upper[j + 1], c = lower[j], d = lower[j + 1];
    const i64 top = a * s + (b - a) * fx;
    const i64 bot = c * s + (d - c) * fx;
    i64 v = top * s + (bot - top) * fy;
    const i64 inc = (b - a) * s + ((d - c) - (b - a)) * fy;
    const i32 n = ((e - x) + 3) >> 2;
    const bool zero = (v == 0 && inc == 0);
    onRun(x, zero);
    for (i32 g = 0; g < 4 * n; ++g, v += inc) out[x + g] = static_cast<T>(v >> (2 * K));
    x += 4 * n;
  }
}

struct NoRuns {
  void operator()(i32, bool) const {}
};

template <typename T>
void Grid8(T* out, i32 x0, i32 x1, i32 gy, const T* grid, i32 stride, i32 gl, i32 fy, i32 origin) {
  WalkRow<T, 3>(out, x0, x1, grid + static_cast<ptrdiff_t>(gy) * stride, grid + static_cast<ptrdiff_t>(gl) * stride,
                fy, origin, NoRuns());
}

}  // namespace

extern "C" {

void HdrGain_InterpRowC32(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 fy) {
  WalkRow<i16, 5>(outRow, x0, x1, grid + static_cast<ptrdiff_t>(gy) * stride,
                  grid + static_cast<ptrdiff_t>(gy + 1) * stride, fy, 0, NoRuns());
}

u32 HdrGain_InterpRowC32Runs(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 fy,
                             u32* allZero, u32* runs, u32* runCount) {
  u32 count = 0;
  u32 all = 1;
  runs[count++] = static_cast<u32>(x0);
  bool stateZero = true;
  // Zero runs come out as zeros from the ramp itself (V = I = 0), so the one
  // walk writes both kinds.
  WalkRow<i16, 5>(outRow, x0, x1, grid + static_cast<ptrdiff_t>(gy) * stride,
                  grid + static_cast<ptrdiff_t>(gy + 1) * stride, fy, 0, [&](i32 x, bool zero) {
                    if (zero != stateZero) {
                      runs[count++] = static_cast<u32>(x);
                      stateZero = zero;
                    }
                    if (!zero) all = 0;
                  });
  runs[count++] = static_cast<u32>(x1);
  *allZero = all;
  *runCount = count;
  return count;
}

void HdrGain_InterpGridRow(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 rows, i32 fy) {
  Grid8<i16>(outRow, x0, x1, gy, grid, stride, gy < rows - 1 ? gy + 1 : gy, fy, 0);
}

void HdrGain_InterpGridRowI32(i32* outRow, i32 x0, i32 x1, i32 gy, const i32* grid, i32 stride, i32 rows,
                              i32 fy) {
  Grid8<i32>(outRow, x0, x1, gy, grid, stride, gy < rows - 1 ? gy + 1 : gy, fy, 0);
}

void HdrGain_InterpGridRowAt(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 /*rows*/,
                             i32 fy, i32 origin) {
  Grid8<i16>(outRow, x0, x1, gy, grid, stride, gy + 1, fy, origin);
}

void HdrGain_InterpGridRowAtI32(i32* outRow, i32 x0, i32 x1, i32 gy, const i32* grid, i32 stride, i32 /*rows*/,
                                i32 fy, i32 origin) {
  Grid8<i32>(outRow, x0, x1, gy, grid, stride, gy + 1, fy, origin);
}

i32 HdrMath_BitLength(i32 v) {
  if (v <= 1) return 0;
  u32 m = static_cast<u32>(v) - 1u;
  i32 n = 0;
  while (m) {
    ++n;
    m >>= 1;
  }
  return n;
}

}  // extern "C"
