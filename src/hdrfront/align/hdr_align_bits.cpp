// Bitmap shift, difference and count kernels. The XOR and OR loops are plain
// byte loops over non-overlapping spans, which the compiler vectorises.
#include "hdrfront/align/hdr_align_bits.h"

#include <string.h>

#include "platform/mmem.h"

namespace {

inline i32 Max0(i32 v) { return v > 0 ? v : 0; }
inline i32 Min0(i32 v) { return v < 0 ? v : 0; }

// One packed row shifted by dx bits into d; bytes outside the written range
// keep their content.
void ShiftRowBits(const u8* s, u8* d, i32 rowBytes, i32 dx) {
  // Samples are stored least significant bit first, so moving them to a higher x is a left shift.
  // For dx = 11, q = 1 and r = 3: byte k takes the low 5 bits of s[k - 1] moved up by 3 and the
  // top 3 bits of s[k - 2], so sample 0 lands on bit 3 of byte 1, which is x = 11.
  if (dx >= 0) {
    const i32 q = dx >> 3, r = dx & 7;
    if (q >= rowBytes) return;
    const u32 keep = (1u << (8 - r)) - 1u;
    for (i32 k = rowBytes - 1; k > q; --k)
      d[k] = static_cast<u8>(((s[k - q] & keep) << r) | (static_cast<u32>(s[k - q - 1]) >> (8 - r)));
    // Byte q has no source byte before it, so its low r bits become 0 rather than keeping the
    // content of d; the same holds for the top r bits of the last byte in the other direction.
    d[q] = static_cast<u8>((s[0] & keep) << r);
  } else {
    const i32 q = (-dx) >> 3, r = (-dx) & 7;
    if (q >= rowBytes) return;
    const u32 low = (1u << r) - 1u;
    for (i32 k = 0; k < rowBytes - q - 1; ++k)
      d[k] = static_cast<u8>((s[k + q] >> r) | ((s[k + q + 1] & low) << (8 - r)));
    d[rowBytes - q - 1] = static_cast<u8>(s[rowBytes - 1] >> r);
  }
}

// Source copy for in-place shifts; null when the memory is not there.
u8* TempCopy(MemHandle mem, const u8* src, size_t bytes) {
  // Asking for at least one byte keeps an empty bitmap from depending on what a zero-size request
  // returns.
  u8* t = static_cast<u8*>(MMemAlloc(mem, bytes ? bytes : 1));
  if (t && bytes) memcpy(t, src, bytes);
  return t;
}

// Calls area(x0, x1, y0, y1) (inclusive) for the count area or each mosaic tile's.
template <typename Area>
i32 ForAreas(i32 width, i32 height, i32 sx, i32 sy, i32 s, i32 b, Area area) {
  i32 total = 0;
  if (s <= 0) {
    // Width 64, sx = 3, b = 1 gives columns 4 .. 62, and sx = -3 gives 1 .. 59. A large shift can
    // put x1 below x0, which the callback has to count as 0.
    total += area(Max0(sx) + b, width + Min0(sx) - b - 1, Max0(sy) + b, height + Min0(sy) - b - 1);
    return total;
  }
  const i32 q = width / 4, qh = height / 4;
  for (i32 i = 0; i < 4; ++i)
    for (i32 j = 0; j < 4; ++j)
      total += area(j * q + Max0(sx) + b, j * q + q + Min0(sx) - b - 1, i * qh + Max0(sy) + b,
                    i * qh + qh + Min0(sy) - b - 1);
  return total;
}

}  // namespace

extern "C" {

i32 HdrAlign_ShiftBytes(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 rowBytes, i32 dx, i32 dy) {
  const size_t bytes = static_cast<size_t>(height > 0 ? height : 0) * static_cast<size_t>(rowBytes > 0 ? rowBytes : 0);
  if (dx == 0 && dy == 0) {
    if (src != dst && bytes) memcpy(dst, src, bytes);
    return VL_OK;
  }
  u8* tmp = nullptr;
  if (src == dst) {
    tmp = TempCopy(mem, src, bytes);
    if (!tmp) return VL_NO_MEMORY;
    src = tmp;
  }
  const i32 xa = Max0(dx), xb = width + Min0(dx);  // destination columns [xa, xb)
  for (i32 y = 0; y < height; ++y) {
    const i32 sy = y - dy;
    // Once the shift reaches the width, xb <= xa; without this test the negative length would
    // become a huge size_t in the memcpy.
    if (sy < 0 || sy >= height || xb <= xa) continue;
    // For width 10, dx = 3 copies 7 bytes from source column 0 to column 3, and dx = -3 copies 7
    // bytes from column 3 to column 0.
    memcpy(dst + static_cast<size_t>(y) * rowBytes + xa, src + static_cast<size_t>(sy) * rowBytes + xa - dx,
           static_cast<size_t>(xb - xa));
  }
  MMemFree(mem, tmp);
  return VL_OK;
}

i32 HdrAlign_ShiftBits(MemHandle mem, const u8* src, u8* dst, i32 /*width*/, i32 height, i32 rowBytes, i32 dx,
                       i32 dy) {
  const size_t bytes = static_cast<size_t>(height > 0 ? height : 0) * static_cast<size_t>(rowBytes > 0 ? rowBytes : 0);
  if (dx == 0 && dy == 0) {
    if (src != dst && bytes) memcpy(dst, src, bytes);
    return VL_OK;
  }
  u8* tmp = nullptr;
  if (src == dst) {
    tmp = TempCopy(mem, src, bytes);
    if (!tmp) return VL_NO_MEMORY;
    src = tmp;
  } else if (bytes) {
    // Whole bytes the shift misses stay 0xFF, but vacated bits inside a written byte are 0: dx =
    // 11 leaves byte 0 at 0xFF and clears bits 0 .. 2 of byte 1.
    memset(dst, 0xFF, bytes);
  }
  for (i32 y = 0; y < height; ++y) {
    const i32 sy = y - dy;
    if (sy < 0 || sy >= height) continue;
    ShiftRowBits(src + static_cast<size_t>(sy) * rowBytes, dst + static_cast<size_t>(y) * rowBytes, rowBytes, dx);
  }
  MMemFree(mem, tmp);
  return VL_OK;
}

i32 HdrAlign_XorBytes(const u8* a, const u8* b, u8* dst, i32 /*width*/, i32 height, i32 rowBytes) {
  const size_t n = static_cast<size_t>(height > 0 ? height : 0) * static_cast<size_t>(rowBytes > 0 ? rowBytes : 0);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<u8>(a[i] ^ b[i]);
  return VL_OK;
}

i32 HdrAlign_OrBytes(const u8* a, const u8* b, u8* dst, i32 /*width*/, i32 height, i32 rowBytes) {
  const size_t n = static_cast<size_t>(height > 0 ? height : 0) * static_cast<size_t>(rowBytes > 0 ? rowBytes : 0);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<u8>(a[i] | b[i]);
  return VL_OK;
}

i32 HdrAlign_XorShiftedBytes(const u8* a, const u8* b, u8* dst, i32 width, i32 height, i32 rowBytes, i32 dx,
                             i32 dy) {
  const i32 xa = Max0(dx), xb = width + Min0(dx);
  for (i32 y = 0; y < height; ++y) {
    const i32 sy = y - dy;
    if (sy < 0 || sy >= height) continue;
    const u8* ra = a + static_cast<size_t>(y) * rowBytes;
    // Biasing rb by dx lets one index serve both rows: rb[x] is column x - dx of b, and the limits
    // xa and xb keep that column within 0 .. width - 1.
    const u8* rb = b + static_cast<size_t>(sy) * rowBytes - dx;
    u8* rd = dst + static_cast<size_t>(y) * rowBytes;
    for (i32 x = xa; x < xb; ++x) rd[x] = static_cast<u8>(ra[x] ^ rb[x]);
  }
  return VL_OK;
}

i32 HdrAlign_CountBytes(const u8* bm, i32 width, i32 height, i32 rowBytes, const u8* bitCount, i32 sx, i32 sy, i32 s,
                        i32 b) {
  return ForAreas(width, height, sx, sy, s, b, [&](i32 x0, i32 x1, i32 y0, i32 y1) {
    i32 n = 0;
    for (i32 y = y0; y <= y1; ++y) {
      const u8* row = bm + static_cast<size_t>(y) * rowBytes;
      for (i32 x = x0; x <= x1; ++x) n += bitCount[row[x]];
    }
    return n;
  });
}

i32 HdrAlign_CountBits(const u8* bm, i32 width, i32 height, i32 rowBytes, const u8* bitCount, i32 sx, i32 sy, i32 s) {
  return ForAreas(width, height, sx, sy, s, 1, [&](i32 x0, i32 x1, i32 y0, i32 y1) {
    i32 n = 0;
    // An empty range must stop here: x0 = 9 with x1 = 6 would otherwise give k0 = 1 and k1 = 0 and
    // count bits from both end bytes.
    if (x1 < x0) return 0;
    const i32 k0 = x0 >> 3, k1 = x1 >> 3;
    // The masks drop the bits outside x0 .. x1 in the end bytes: x0 = 4 gives 0xF0, and x1 = 62
    // gives 0x7F on byte 7.
    const u32 first = (0xFFu << (x0 & 7)) & 0xFFu;
    const u32 last = 0xFFu >> (7 - (x1 & 7));
    for (i32 y = y0; y <= y1; ++y) {
      const u8* row = bm + static_cast<size_t>(y) * rowBytes;
      // When both ends fall in one byte, both masks apply to it at once; the general path would
      // count that byte twice.
      if (k0 == k1) {
        n += bitCount[row[k0] & first & last];
        continue;
      }
      n += bitCount[row[k0] & first];
      for (i32 k = k0 + 1; k < k1; ++k) n += bitCount[row[k]];
      n += bitCount[row[k1] & last];
    }
    return n;
  });
}

}  // extern "C"
