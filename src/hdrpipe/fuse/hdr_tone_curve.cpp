// Gain table, local index builder, plane means and the ratio logarithm.
// The builder's per-pixel work is integer: logarithm, square root and
// reciprocal come from one 65,536-entry table rebuilt for each use.
#include "hdrpipe/fuse/hdr_tone_curve.h"

#include <algorithm>
#include <cmath>

#include "platform/mmem.h"

namespace {

// Both exported gain functions share this body. Once hi reaches limit, hi and lo stop changing and
// the exp and tanh calls are skipped for the remaining entries. With a centre of zero, limit is 0
// and the whole table is 0.
void GainTableBody(u16* table, i32 strength, i32 centre) {
  if (!table) return;
  const double x = static_cast<double>(std::max(strength, 0)) * 1.33 * 0.02;
  const double c = static_cast<double>(centre);
  if (x == 0.0) {
    for (i32 i = 0; i < 65536; ++i) table[i] = static_cast<u16>(centre);
    return;
  }
  // With strength 100 and centre 256, x is 2.66 and exp(x) x 256 is 3659.85, so limit is 3659.
  // Truncating here lets the rounded hi reach the limit before tanh levels out at 1.
  const double lim = std::trunc(std::exp(x) * c);
  const u32 limit = lim <= 0.0 ? 0u : static_cast<u32>(std::min(lim, 65535.0));
  const double k = 1.0 / (std::pow(x + 0.0625, 0.25) * 1024.0);
  table[0] = static_cast<u16>(centre);
  u32 hi = 0;
  u16 lo = 0;
  for (i32 i = 1; i <= 32767; ++i) {
    if (hi < limit) {
      const double e = std::exp(std::tanh(static_cast<double>(i) * k) * x);
      hi = static_cast<u32>(std::min(std::max(std::trunc(c * e + 0.5), 0.0), 65535.0));
      lo = static_cast<u16>(static_cast<i64>(std::trunc(c / e + 0.5)));
    }
    table[i] = static_cast<u16>(hi);
    // This is the entry that -i selects once cast to u16: i = 1 fills 65535 and i = 32767 fills
    // 32769.
    table[65536 - i] = lo;
  }
  // Index -32768 is one step beyond the last negative entry: the curve is
  // flat there, so it takes the same gain rather than staying unwritten.
  table[32768] = lo;
}

}  // namespace

void HdrCurve_GainTable(u16* table, i32 strength, i32 centre) { GainTableBody(table, strength, centre); }

void HdrCurve_GainTable2(u16* table, i32 strength, i32 centre) { GainTableBody(table, strength, centre); }

namespace {

// Integer mean of per-row integer means of v(x, y).
template <typename F>
i32 RowMeanOfMeans(i32 width, i32 height, F v) {
  // An empty plane returns 0 without calling v. Otherwise v runs exactly once per element, row by
  // row, and the mapping callers depend on that because their v also writes. Rows {1, 2} and {2,
  // 3} give (1 + 2) / 2 = 1, where dividing the whole sum once would give 2.
  if (width < 1 || height < 1) return 0;
  i64 total = 0;
  for (i32 y = 0; y < height; ++y) {
    i64 s = 0;
    for (i32 x = 0; x < width; ++x) s += v(x, y);
    total += s / width;
  }
  return static_cast<i32>(total / height);
}

}  // namespace

i32 HdrPlane_Mean16(const i16* src, i32 width, i32 height) {
  if (!src) return 0;
  return RowMeanOfMeans(width, height, [&](i32 x, i32 y) { return src[static_cast<ptrdiff_t>(y) * width + x]; });
}

i32 HdrPlane_MapMean16(const i16* src, i16* dst, i32 width, i32 height, const i32* table) {
  if (!src || !dst || !table) return 0;
  return RowMeanOfMeans(width, height, [&](i32 x, i32 y) {
    const ptrdiff_t i = static_cast<ptrdiff_t>(y) * width + x;
    // A negative source value selects the upper half, -1 reading entry 65535, so the table needs
    // 65,536 entries unless the plane is known to hold no negatives.
    dst[i] = static_cast<i16>(table[static_cast<u16>(src[i])]);
    return dst[i];
  });
}

i32 HdrPlane_SqrtMapMean16(i16* plane, i32 width, i32 height, const i32* table) {
  if (!plane || !table) return 0;
  return RowMeanOfMeans(width, height, [&](i32 x, i32 y) {
    i16& v = plane[static_cast<ptrdiff_t>(y) * width + x];
    // The highest index is 32767 + 64 = 32831. With the builder's square root table the results
    // run from 256 to 5798, which stays inside the 6000 reciprocal entries.
    v = static_cast<i16>(table[v > 0 ? v + 64 : 64]);
    return v;
  });
}

void HdrPlane_SubConst16(i16* plane, i32 width, i32 height, i32 c) {
  if (!plane) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) * height;
  for (ptrdiff_t i = 0; i < n; ++i) plane[i] = static_cast<i16>(static_cast<u32>(plane[i]) - static_cast<u32>(c));
}

void HdrTone_IndexRows(const i16* L, const i16* base, const i16* sigma, u16* out, i32 width, i32 height, i32 g,
                       const i32* recip) {
  if (!L || !base || !sigma || !out || !recip) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) * height;
  for (ptrdiff_t i = 0; i < n; ++i) {
    // sigma >= 256 by construction; the clamp keeps a foreign plane inside
    // the reciprocal entries.
    const i32 s = std::min(std::max(static_cast<i32>(sigma[i]), 1), 5999);
    // 64-bit: the same value as 32-bit arithmetic wherever that does not
    // overflow, and defined where it would.
    const i64 d = ((static_cast<i64>(L[i]) - base[i]) * g) >> 4;
    // L = 1000, base = 900, g = 1024 and sigma = 512 (reciprocal 1024) give d = 6400, then 200,
    // then 200 - 1000 = -800, stored as 64736.
    out[i] = static_cast<u16>(static_cast<i64>((d * recip[s]) >> 15) - L[i]);
  }
}

i32 HdrTone_BuildLocalIndex(MemHandle mem, void* scratch, i16* luma, u32 width, u32 height, u16* indexOut) {
  if (!luma || !indexOut || width < 1 || height < 1 || width > 0x7fffffffu || height > 0x7fffffffu)
    return VL_BAD_ARG;
  const size_t n = static_cast<size_t>(width) * height;
  const i32 w = static_cast<i32>(width), h = static_cast<i32>(height);
  // Counted in i16 elements, so the store takes about n bytes: 640 x 480 gives 153,600 elements or
  // 307,200 bytes.
  const i32 capacity = n >= 2050 ? static_cast<i32>(n / 2) : 1024;
  i16 *PB, *PE, *S;
  i32* T = nullptr;
  bool ownPlanes = scratch == nullptr, ownTable = true;
  if (scratch) {
    u8* b = static_cast<u8*>(scratch);
    PB = reinterpret_cast<i16*>(b);
    PE = reinterpret_cast<i16*>(b + 2 * n);
    S = reinterpret_cast<i16*>(b + 4 * n);
    // The table takes 262,144 bytes, so from this n on it fits in n bytes after the store. Smaller
    // images allocate it even when scratch is given, which is why ownTable is separate from
    // ownPlanes.
    if (n >= 262144) {
      T = reinterpret_cast<i32*>(b + 5 * n);
      ownTable = false;
    }
  } else {
    PB = static_cast<i16*>(MMemAlloc(mem, n * sizeof(i16)));
    PE = static_cast<i16*>(MMemAlloc(mem, n * sizeof(i16)));
    S = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(capacity) * sizeof(i16)));
  }
  if (ownTable) T = static_cast<i32*>(MMemAlloc(mem, 65536 * sizeof(i32)));
  // Each return after the allocations must call this once; it leaves the caller's scratch alone.
  auto release = [&] {
    if (ownTable) MMemFree(mem, T);
    if (ownPlanes) {
      MMemFree(mem, S);
      MMemFree(mem, PE);
      MMemFree(mem, PB);
    }
  };
  if (!PB || !PE || !S || !T) {
    release();
    return VL_NO_MEMORY;
  }

  // Log table; values outside the table's range are clamped to it.
  for (i32 v = 0; v < 16384; ++v) T[v] = static_cast<i32>(std::trunc(std::log(v + 30.0) * 1024.0));
  // Only entries 0..16383 are filled at this point, and the mapping below would send a negative
  // value to the unset upper half.
  for (size_t i = 0; i < n; ++i) luma[i] = static_cast<i16>(std::min(std::max(static_cast<i32>(luma[i]), 0), 16383));
  const i32 m = HdrPlane_MapMean16(luma, luma, w, h, T);
  // For m = 6000 the truncated term is 892 and o is 6892, so the plane's mean moves to about -892.
  // The log values span 3482 to 9938, so the subtraction stays inside 16 bits.
  const i32 o = static_cast<i32>(std::trunc((6761.438964354475 - m) * 0.5 + 512.0)) + m;
  HdrPlane_SubConst16(luma, w, h, o);

  i32 rc = HdrSmooth_Multiscale(mem, luma, w, h, PB, w, h, S, capacity);
  if (rc == VL_OK) {
    // A difference of 320 gives an energy of 102400 >> 10 = 100.
    for (size_t i = 0; i < n; ++i) {
      const i64 d = static_cast<i64>(luma[i]) - PB[i];
      PE[i] = static_cast<i16>(std::min<i64>(std::max<i64>((d * d) >> 10, 0), 32767));
    }
    rc = HdrSmooth_Multiscale(mem, PE, w, h, PE, w, h, S, capacity);
  }
  if (rc != VL_OK) {
    release();
    return VL_NO_MEMORY;
  }
  // The log table can be overwritten because luma is already mapped. The reciprocals in turn must
  // wait until PE has been through the square roots.
  for (i32 v = 0; v < 65536; ++v) T[v] = static_cast<i32>(std::trunc(std::sqrt(static_cast<double>(v) * 1024.0)));
  const i32 s = HdrPlane_SqrtMapMean16(PE, w, h, T);
  T[0] = 0;
  for (i32 v = 1; v < 6000; ++v) T[v] = 524288 / v;
  // The shifts by 4 and 15 cancel the 2^19 in the reciprocals, so the net factor on L - PB is
  // about g / sigma. A uniform sigma of 256 gives g = 512 and a factor of 2.
  const i32 g = static_cast<i32>(std::trunc(std::sqrt(s / 1024.0) * 1024.0));
  HdrTone_IndexRows(luma, PB, PE, indexOut, w, h, g, T);
  release();
  return VL_OK;
}

double HdrMath_Log2(double x) {
  static const struct Table {
    double v[256];
    Table() {
      for (int i = 0; i < 256; ++i) v[i] = std::round(std::log2(1.0 + i / 255.0) * 1e6) / 1e6;
    }
  } L2;
  if (x > 16.0) return 4.0;
  if (x < 0.0625) return -4.0;
  double y = x;
  const bool neg = x < 1.0;
  // Ratios below 1 are inverted and the sign restored at the end, so x and 1 / x give opposite
  // results. For x = 0.3, y is 3.3333, e is 1, the remainder 1.6667 selects entry 170, and the
  // result is -1.736966.
  if (neg) y = 1.0 / x;
  int e = 0;
  if (y >= 8.0) {
    e = 3;
    y /= 8.0;
  } else if (y >= 4.0) {
    e = 2;
    y /= 4.0;
  } else if (y >= 2.0) {
    e = 1;
    y /= 2.0;
  }
  const int idx = std::min(std::max(static_cast<int>(std::trunc((y - 1.0) * 255.0 + 0.5)), 0), 255);
  const double r = e + L2.v[idx];
  return neg ? -r : r;
}
