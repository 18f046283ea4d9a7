// Box filters through running sums instead of a full integral image.
//
// The window sum of an element is I(y + N, x + N) - I(y, x + N) - I(y + N, x)
// + I(y, x) over the integral image I of the replicated plane E, which is
// the same value modulo 2^32 as the direct sum of the N x N window of E. Here
// it is formed from column sums: C(x) holds the sum of E's column x over the
// window's rows (rows clamped into the plane), updated by one added and one
// removed row per output row; a prefix of C over the replicated columns gives
// every window sum of the row as a difference of two prefix entries. All
// sums wrap modulo 2^32 like the integral image's, so every result equals the
// integral image's bit for bit. The windows read only old values and the
// output goes straight into the plane: rows below the current one are still
// old, and a ring of the last r + 1 rows keeps the old values of the rows
// already written (O(r W) working memory, no copy of the plane). Windows reaching past the plane's ends count the
// end columns and rows by multiplication, so the cost does not grow with r.
#include "hdr/hdr_boxblur.h"

#include <cstring>

#include "platform/mmem.h"

namespace {

// (S R + round) >> shift in 32-bit two's-complement arithmetic.
inline i32 Scaled(u32 S, u32 R, u32 round, int shift) { return static_cast<i32>(S * R + round) >> shift; }

// New value of an element from its window sum S and its old value.
struct U8Mean {
  static u8 Apply(u32 S, u32 R, u32, u8) {
    const i32 m = Scaled(S, R, 32768u, 16);
    return static_cast<u8>(m > 254 ? 255 : m);
  }
};
struct U8Double {
  static u8 Apply(u32 S, u32 R, u32, u8) {
    const i32 m = Scaled(S, R, 16384u, 15);
    return static_cast<u8>(m > 254 ? 255 : m);
  }
};
struct U8Raise {
  static u8 Apply(u32 S, u32 R, u32, u8 old) {
    const i32 m = Scaled(S, R, 32768u, 16);
    return static_cast<u8>(m > 254 ? 255 : (m > old ? m : old));
  }
};
struct S8MeanNonNeg {
  static i8 Apply(u32 S, u32 R, u32, i8 old) {
    return old >= 0 ? static_cast<i8>(static_cast<u8>(Scaled(S, R, 32768u, 16))) : old;
  }
};
struct S8Exact {
  static i8 Apply(u32 S, u32, u32 NN, i8) {
    return static_cast<i8>(static_cast<u8>(static_cast<i32>(S) / static_cast<i32>(NN)));
  }
};
struct S8Double {
  static i8 Apply(u32 S, u32 R, u32, i8) {
    const i32 v = Scaled(S, R, 32768u, 15);
    return static_cast<i8>(static_cast<u8>(v > 254 ? 255 : v));
  }
};
template <typename T>
struct MeanNonNeg {
  static T Apply(u32 S, u32 R, u32, T old) { return old >= 0 ? static_cast<T>(Scaled(S, R, 32768u, 16)) : old; }
};
template <typename T>
struct MeanAll {
  static T Apply(u32 S, u32 R, u32, T) { return static_cast<T>(Scaled(S, R, 32768u, 16)); }
};
struct S16Double {
  static i16 Apply(u32 S, u32 R, u32, i16) {
    const i32 v = Scaled(S, R, 16384u, 15);
    return static_cast<i16>(v > 255 ? 256 : v);
  }
};
// Modes a function does not list: the plane keeps its values.
template <typename T>
struct Keep {
  static T Apply(u32, u32, u32, T old) { return old; }
};

template <typename T, typename Op>
void Filter(T* plane, i32 W, i32 H, i32 pitch, i32 r, T* ring, i32 ringRows, u32* col, u32* prefix) {
  const u32 N = static_cast<u32>(2 * static_cast<i64>(r) + 1), NN = N * N;
  const u32 R = static_cast<u32>(HdrBoxBlur_Reciprocal(r));
  auto planeRow = [&](i64 y) { return plane + static_cast<ptrdiff_t>(y) * pitch; };
  auto ringRow = [&](i64 y) { return ring + static_cast<size_t>(y % ringRows) * W; };
  // Column sums of the window of output row 0, rows -r .. r: r copies of row
  // 0 above the plane, the plane's rows up to r, and the copies of row H - 1
  // that rows beyond the plane stand for.
  const i64 inside = r < H - 1 ? r : H - 1;
  const u32 above = static_cast<u32>(r), below = static_cast<u32>(r > H - 1 ? r - (H - 1) : 0);
  const T* first = planeRow(0);
  for (i32 x = 0; x < W; ++x) col[x] = above * static_cast<u32>(first[x]);
  for (i64 y = 0; y <= inside; ++y) {
    const T* s = planeRow(y);
    for (i32 x = 0; x < W; ++x) col[x] += static_cast<u32>(s[x]);
  }
  const T* last = planeRow(H - 1);
  for (i32 x = 0; x < W; ++x) col[x] += below * static_cast<u32>(last[x]);
  // Columns whose window lies inside the plane: [lo, hi).
  const i32 lo = r < W ? r : W;
  const i32 hi = static_cast<i64>(W) - r > lo ? W - r : lo;
  for (i32 y = 0; y < H; ++y) {
    u32 run = 0;
    prefix[0] = 0;
    for (i32 x = 0; x < W; ++x) prefix[x + 1] = run += col[x];
    // Window [x - r, x + r] of the replicated row: the columns inside the
    // plane from the prefix, the ones beyond its ends as copies of the end
    // columns.
    auto edgeSum = [&](i32 x) {
      const i64 a = static_cast<i64>(x) - r, b = static_cast<i64>(x) + r;
      u32 S = prefix[(b < W - 1 ? b : W - 1) + 1] - prefix[a > 0 ? a : 0];
      if (a < 0) S += static_cast<u32>(-a) * col[0];
      if (b > W - 1) S += static_cast<u32>(b - (W - 1)) * col[W - 1];
      return S;
    };
    // The row's old values go into the ring before the row is written.
    T* o = ringRow(y);
    T* out = planeRow(y);
    std::memcpy(o, out, sizeof(T) * static_cast<size_t>(W));
    for (i32 x = 0; x < lo; ++x) out[x] = Op::Apply(edgeSum(x), R, NN, o[x]);
    const u32* pa = prefix + N;  // pa[x - r] = prefix[x + r + 1]
    for (i32 x = lo; x < hi; ++x) out[x] = Op::Apply(pa[x - r] - prefix[x - r], R, NN, o[x]);
    for (i32 x = hi; x < W; ++x) out[x] = Op::Apply(edgeSum(x), R, NN, o[x]);
    if (y + 1 < H) {
      // Rows below y are still old in the plane; rows y - r .. y are in the ring.
      const i64 ya = static_cast<i64>(y) + r + 1, ys = static_cast<i64>(y) - r;
      const T* add = planeRow(ya < H - 1 ? ya : H - 1);
      const T* sub = ringRow(ys > 0 ? ys : 0);
      for (i32 x = 0; x < W; ++x) col[x] += static_cast<u32>(add[x]) - static_cast<u32>(sub[x]);
    }
  }
}

template <typename T, typename Op>
i32 Run(MemHandle mem, T* plane, i32 W, i32 H, i32 pitch, i32 r) {
  if (!plane || W < 1 || pitch < W || r < 0) return VL_BAD_ARG;
  if (H <= 0) return VL_OK;
  const i32 ringRows = static_cast<i64>(r) + 1 < H ? r + 1 : H;
  const size_t ringBytes = sizeof(T) * static_cast<size_t>(W) * static_cast<size_t>(ringRows);
  const size_t colBytes = sizeof(u32) * static_cast<size_t>(W);
  const size_t prefixBytes = sizeof(u32) * (static_cast<size_t>(W) + 1);
  u8* block = static_cast<u8*>(MMemAlloc(mem, colBytes + prefixBytes + ringBytes));
  if (!block) return VL_NO_MEMORY;
  u32* col = reinterpret_cast<u32*>(block);
  u32* prefix = col + W;
  T* ring = reinterpret_cast<T*>(prefix + W + 1);
  Filter<T, Op>(plane, W, H, pitch, r, ring, ringRows, col, prefix);
  MMemFree(mem, block);
  return VL_OK;
}

}  // namespace

i32 HdrBoxBlur_Reciprocal(i32 iRadius) {
  const i64 n = 2 * static_cast<i64>(iRadius) + 1, nn = n * n;
  return static_cast<i32>((nn + 131072) / (2 * nn));
}

i32 HdrBoxBlur_U8(MemHandle hMem, u8* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode) {
  switch (iMode) {
    case 0:
    case 1:
      return Run<u8, U8Mean>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    case 2:
      return Run<u8, U8Double>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    case 3:
      return Run<u8, U8Raise>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    default:
      return Run<u8, Keep<u8>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
  }
}

i32 HdrBoxBlur_U8Compact(MemHandle hMem, i8* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode) {
  switch (iMode) {
    case 0:
      return Run<i8, S8MeanNonNeg>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    case 1:
      return Run<i8, S8Exact>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    case 2:
      return Run<i8, S8Double>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    default:
      return Run<i8, Keep<i8>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
  }
}

i32 HdrBoxBlur_U16(MemHandle hMem, i16* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode) {
  switch (iMode) {
    case 0:
      return Run<i16, MeanNonNeg<i16>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    case 1:
      return Run<i16, MeanAll<i16>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    case 2:
      return Run<i16, S16Double>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
    default:
      return Run<i16, Keep<i16>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
  }
}

i32 HdrBoxBlur_S32(MemHandle hMem, i32* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode) {
  if (iMode == 0) return Run<i32, MeanNonNeg<i32>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
  return Run<i32, MeanAll<i32>>(hMem, plane, iWidth, iHeight, iPitch, iRadius);
}
