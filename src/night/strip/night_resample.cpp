/*
 * Resizes image planes in 8 row bands that a worker pool can run side by side. Each entry point
 * fills 8 band records; a task unpacks one of them and calls the row function with its range of
 * destination rows. The 32-bit path picks single samples to shrink, and to enlarge blends along
 * the columns and then between rows. The chroma path doubles byte pairs with averages of
 * neighbours. Bands start on destination rows that match a source row, so a row function can begin
 * without the band before it.
 */
#include "night/strip/night_resample.h"

#include <algorithm>
#include <cstring>

#include "common/vl_bands.h"

namespace {

// Planes are packed, so a row is srcCols or dstCols samples long and has no pitch. first and end
// count destination rows, end excluded; result starts at -1 and the task sets it to 0.
struct Pow2Band {
  const i32* src;
  i32 srcRows, srcCols;
  i32* dst;
  i32 dstRows, dstCols;
  i32 up, down;
  i32 first, end;
  i32 result;
};

// Row lengths and pitches are in bytes, two to a chroma pair. margins is only pointed to, so it
// must outlive the tasks.
struct ChromaBand {
  const u8* src;
  i32 srcRows, srcRowBytes, srcPitch;
  u8* dst;
  i32 dstRows, dstRowBytes, dstPitch;
  i32 first, end;
  const NightMargins* margins;
};

// Value between a and b at step i of n (n = 2 or 4).
inline i32 Blend(i32 a, i32 b, i32 i, i32 n) {
  // Both forms round half up: from a = 10 to b = 20 with n = 4 the steps give 13, 15 and 18. The
  // weighted sums must fit in an i32, which bounds the samples.
  if (n == 2 || i == 2) return (a + b + 1) >> 1;
  return i == 1 ? (3 * a + b + 2) >> 2 : (a + 3 * b + 2) >> 2;
}

// Destination column x of the horizontal expansion of one source row.
inline i32 HExpand(const i32* s, i32 srcCols, i32 n, i32 u, i32 dstCols, i32 x) {
  (void)dstCols;
  // Columns past the last full group repeat its last column: with srcCols = 3 and n = 4, x = 13 is
  // read as 11.
  if (x >= n * srcCols) x = n * srcCols - 1;
  const i32 j = x >> u, i = x & (n - 1);
  if (i == 0) return s[j];
  // The last sample has no right neighbour and blends back toward the one before it: 10, 20 with n
  // = 2 becomes 10, 15, 20, 15. A single column blends with itself.
  const i32 t = j + 1 < srcCols ? s[j + 1] : s[srcCols >= 2 ? srcCols - 2 : 0];
  return Blend(s[j], t, i, n);
}

}  // namespace

void NightImg_ResamplePow2Rows(const i32* src, i32 srcRows, i32 srcCols, i32* dst, i32 dstRows, i32 dstCols,
                               i32 upShift, i32 downShift, i32 firstRow, i32 endRow) {
  if (srcRows < 1 || srcCols < 1) return;
  if (downShift > 0) {
    for (i32 y = firstRow; y < endRow; ++y) {
      const i32* s = src + static_cast<i64>(std::min(y << downShift, srcRows - 1)) * srcCols;
      i32* d = dst + static_cast<i64>(y) * dstCols;
      for (i32 x = 0; x < dstCols; ++x) d[x] = s[std::min(x << downShift, srcCols - 1)];
    }
    return;
  }
  const i32 u = upShift, n = 1 << u;
  // firstRow must be a multiple of n, since each turn handles the n rows that start on one source
  // row.
  for (i32 r = firstRow; r < endRow; r += n) {
    const i32 sa = std::min(r >> u, srcRows - 1);
    const i32 sbIdx = (r >> u) + 1 < srcRows ? (r >> u) + 1 : std::max(srcRows - 2, 0);
    const i32* a = src + static_cast<i64>(sa) * srcCols;
    const i32* b = src + static_cast<i64>(sbIdx) * srcCols;
    i32* da = dst + static_cast<i64>(r) * dstCols;
    // Later groups find row r already written by the turn before, so only the band's first row is
    // expanded here.
    if (r == firstRow)
      for (i32 x = 0; x < dstCols; ++x) da[x] = HExpand(a, srcCols, n, u, dstCols, x);
    for (i32 i = 1; i < n && r + i < dstRows && r + i < endRow + n; ++i) {
      if (r + i >= endRow) break;
      i32* d = dst + static_cast<i64>(r + i) * dstCols;
      // da is read back from dst, already expanded and rounded. b is expanded from the source
      // again for each row, so a band never needs rows that the next band writes.
      for (i32 x = 0; x < dstCols; ++x) d[x] = Blend(da[x], HExpand(b, srcCols, n, u, dstCols, x), i, n);
    }
    // The next group's first row, when it belongs to this band.
    if (r + n < endRow) {
      i32* d = dst + static_cast<i64>(r + n) * dstCols;
      for (i32 x = 0; x < dstCols; ++x) d[x] = HExpand(b, srcCols, n, u, dstCols, x);
    }
  }
}

void NightImg_ResamplePow2Task(void* arg) {
  Pow2Band* b = static_cast<Pow2Band*>(arg);
  NightImg_ResamplePow2Rows(b->src, b->srcRows, b->srcCols, b->dst, b->dstRows, b->dstCols, b->up, b->down, b->first,
                            b->end);
  b->result = 0;
}

i32 NightImg_ResamplePow2(WorkerPool* pool, const i32* src, i32* dst, i32 rows, i32 cols, i32 upShift, i32 downShift) {
  const bool ok = (upShift == 0 && (downShift == 1 || downShift == 2)) ||
                  (downShift == 0 && (upShift == 1 || upShift == 2));
  if (!ok || !src || !dst) return VL_UNSUPPORTED;
  Pow2Band proto{src, 0, 0, dst, 0, 0, upShift, downShift, 0, 0, -1};
  i32 bandRows;
  if (downShift) {
    proto.srcRows = rows, proto.srcCols = cols;
    proto.dstRows = rows >> downShift, proto.dstCols = cols >> downShift;
    bandRows = (proto.dstRows / 8) & ~1;
  } else {
    proto.srcRows = rows >> upShift, proto.srcCols = cols >> upShift;
    proto.dstRows = rows, proto.dstCols = cols;
    // Shifting back makes each band a whole number of groups, as the row function needs. 100 rows
    // with upShift = 2 give 2 << 2 = 8 rows a band, and the last band takes rows 56 to 99. A small
    // plane gives 0 and leaves all rows to the last band.
    bandRows = ((rows / (8 << upShift)) & ~1) << upShift;
  }
  Pow2Band recs[8];
  for (i32 k = 0; k < 8; ++k) {
    recs[k] = proto;
    recs[k].first = std::min(k * bandRows, proto.dstRows);
    recs[k].end = k == 7 ? proto.dstRows : std::min((k + 1) * bandRows, proto.dstRows);
  }
  VlBand_Run(pool, NightImg_ResamplePow2Task, recs, 8);
  return VL_OK;
}

void NightImg_ChromaUp2xRows(const u8* src, i32 srcRows, i32 srcRowBytes, i32 srcPitch, u8* dst, i32 dstRows,
                             i32 dstRowBytes, i32 dstPitch, i32 firstRow, i32 endRow, const NightMargins* margins) {
  static const NightMargins kNone = {0, 0, 0, 0};
  const NightMargins& m = margins ? *margins : kNone;
  if (srcRows < 1 || srcRowBytes < 2 || dstRows < 1) return;
  const i32 stop = endRow - m.bottom;
  for (i32 y = firstRow + m.top; y < stop; y += 2) {
    const i32 sy = std::min((y - m.top) / 2, srcRows - 1);
    // The last source row is its own neighbour: edges are repeated here, not mirrored as in the
    // 32-bit path.
    const i32 ny = std::min(sy + 1, srcRows - 1);
    const u8* s = src + static_cast<i64>(sy) * srcPitch;
    const u8* t = src + static_cast<i64>(ny) * srcPitch;
    u8* d0 = dst + static_cast<i64>(y) * dstPitch;
    u8* d1 = dst + static_cast<i64>(std::min(y + 1, dstRows - 1)) * dstPitch;
    const i32 xEnd = dstRowBytes - 2 * m.right;
    for (i32 x = 2 * m.left; x < xEnd; x += 4) {
      // Offsets are in bytes: the four destination bytes at x come from the source pair at j and
      // the pair after it, or from j alone at the right edge.
      const i32 j = std::min((x - 2 * m.left) / 2, srcRowBytes - 2);
      const i32 n = std::min(j + 2, srcRowBytes - 2);
      for (i32 c = 0; c < 2; ++c) {
        const i32 a = s[j + c], b = s[n + c], e = t[j + c], g = t[n + c];
        // With a = 10, b = 20 above e = 30, g = 40 the upper row gets 10, 15 and the lower row 20,
        // 25.
        const u8 r0e = static_cast<u8>(a), r0o = static_cast<u8>((a + b + 1) >> 1);
        const u8 r1e = static_cast<u8>((a + e + 1) >> 1), r1o = static_cast<u8>((a + b + e + g + 2) >> 2);
        d1[x + c] = r1e;
        d0[x + c] = r0e;
        // When the row holds an odd number of pairs, the last step has no room for its second one.
        if (x + 2 + c < dstRowBytes) {
          d1[x + 2 + c] = r1o;
          d0[x + 2 + c] = r0o;
        }
      }
    }
  }
  if ((stop & 1) && dstRows >= 2)
    std::memcpy(dst + static_cast<i64>(dstRows - 1) * dstPitch, dst + static_cast<i64>(dstRows - 2) * dstPitch,
                static_cast<size_t>(dstPitch));
}

void NightImg_ChromaUp2xTask(void* arg) {
  ChromaBand* b = static_cast<ChromaBand*>(arg);
  NightImg_ChromaUp2xRows(b->src, b->srcRows, b->srcRowBytes, b->srcPitch, b->dst, b->dstRows, b->dstRowBytes,
                          b->dstPitch, b->first, b->end, b->margins);
}

i32 NightImg_ChromaUp2x(WorkerPool* pool, const u8* src, i32 srcRows, i32 srcRowBytes, i32 srcPitch, u8* dst,
                        i32 dstRows, i32 dstRowBytes, i32 dstPitch) {
  static const NightMargins kZero = {0, 0, 0, 0};
  ChromaBand recs[8];
  auto start = [dstRows](i32 k) {
    // Starts are rounded down to even so that both rows of a source row stay in one band: 100 rows
    // start at 0, 12, 24, 36, 50 and so on. The end is returned exactly, which keeps an odd last
    // row.
    return k >= 8 ? dstRows : static_cast<i32>(static_cast<f32>(dstRows) * static_cast<f32>(k) / 8.0f) & ~1;
  };
  for (i32 k = 0; k < 8; ++k)
    recs[k] = ChromaBand{src, srcRows, srcRowBytes, srcPitch, dst, dstRows, dstRowBytes, dstPitch, start(k),
                         start(k + 1), &kZero};
  VlBand_Run(pool, NightImg_ChromaUp2xTask, recs, 8);
  return VL_OK;
}
