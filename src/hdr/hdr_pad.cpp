// Border padding kernels. Column fills are byte runs through MMemSet (which
// stores the repeated byte in wide words where the run is long); row
// replication is one MMemCpy per row.
#include "hdr/hdr_pad.h"

#include "platform/mmem.h"

namespace {

// Fills each inner row and its two side elements first, then clones the first and last inner rows
// whole, so the corners come from elements already in place. For W = 4 a padded row has 6
// elements: d[1..4] hold the source, d[0] repeats d[1] and d[5] repeats d[4].
template <typename T>
i32 ReplicateCopy(const T* src, T* dst, i32 W, i32 H) {
  if (!src || !dst || W < 1 || H < 1) return VL_BAD_ARG;
  const size_t dp = static_cast<size_t>(W) + 2;
  for (i32 y = 0; y < H; ++y) {
    T* d = dst + (y + 1) * dp;
    MMemCpy(d + 1, src + static_cast<size_t>(y) * W, sizeof(T) * W);
    d[0] = d[1];
    d[W + 1] = d[W];
  }
  MMemCpy(dst, dst + dp, sizeof(T) * dp);
  MMemCpy(dst + (H + 1) * dp, dst + H * dp, sizeof(T) * dp);
  return VL_OK;
}

// Works in the same order as ReplicateCopy, columns then rows, but with one border element on the
// left and two on the right. With P = 8 the inner columns are 1..5: column 0 takes column 1,
// columns 6 and 7 take column 5.
template <typename T>
i32 ReplicateInPlace(T* buf, i32 P, i32 R) {
  if (!buf || P < 3 || R < 3) return VL_BAD_ARG;
  for (i32 y = 0; y < R; ++y) {
    T* row = buf + static_cast<size_t>(y) * P;
    row[0] = row[1];
    row[P - 2] = row[P - 1] = row[P - 3];
  }
  MMemCpy(buf, buf + P, sizeof(T) * P);
  MMemCpy(buf + static_cast<size_t>(R - 2) * P, buf + static_cast<size_t>(R - 3) * P, sizeof(T) * P);
  MMemCpy(buf + static_cast<size_t>(R - 1) * P, buf + static_cast<size_t>(R - 3) * P, sizeof(T) * P);
  return VL_OK;
}

inline u8* RowOf(u8* p, i32 pitch, i32 y) { return p + static_cast<ptrdiff_t>(y) * pitch; }

}  // namespace

i32 HdrPad_Replicate16(const u16* src, u16* dst, i32 W, i32 H) { return ReplicateCopy(src, dst, W, H); }
i32 HdrPad_Replicate32(const u32* src, u32* dst, i32 W, i32 H) { return ReplicateCopy(src, dst, W, H); }
i32 HdrPad_Replicate16InPlace(u16* buf, i32 pitch, i32 rows) { return ReplicateInPlace(buf, pitch, rows); }
i32 HdrPad_Replicate8InPlace(u8* buf, i32 pitch, i32 rows) { return ReplicateInPlace(buf, pitch, rows); }

i32 HdrPad_ReplicateCols8(u8* buf, i32 P, i32 R, i32 n) {
  if (!buf) return VL_BAD_ARG;
  if (n < 0) return VL_OK;
  // Computed in 64 bits so that a large n cannot overflow 2n + 2. The limit leaves at least one
  // inner column and one inner row to copy from.
  if (static_cast<i64>(P) < 2 * static_cast<i64>(n) + 2 || static_cast<i64>(R) < 2 * static_cast<i64>(n) + 2) {
    return VL_BAD_ARG;
  }
  for (i32 y = 0; y < R; ++y) {
    u8* row = RowOf(buf, P, y);
    if (n > 0) MMemSet(row, row[n], static_cast<size_t>(n));
    // With P = 10 and n = 2 the inner columns are 2..6: columns 0 and 1 take column 2, columns
    // 7..9 take column 6.
    MMemSet(row + P - 1 - n, row[P - 2 - n], static_cast<size_t>(n) + 1);
  }
  // Must follow the column pass: whole rows are cloned, so the finished ends of rows n and R - 2 -
  // n supply the corners.
  for (i32 y = 0; y < n; ++y) MMemCpy(RowOf(buf, P, y), RowOf(buf, P, n), static_cast<size_t>(P));
  for (i32 y = R - 1 - n; y < R; ++y) MMemCpy(RowOf(buf, P, y), RowOf(buf, P, R - 2 - n), static_cast<size_t>(P));
  return VL_OK;
}

i32 HdrPad_Fill255InPlace(u8* buf, i32 P, i32 R) {
  if (!buf || P < 3 || R < 3) return VL_BAD_ARG;
  for (i32 y = 0; y < R; ++y) {
    u8* row = RowOf(buf, P, y);
    row[0] = row[P - 2] = row[P - 1] = 255;
  }
  MMemSet(buf, 255, static_cast<size_t>(P));
  MMemSet(RowOf(buf, P, R - 2), 255, static_cast<size_t>(P));
  MMemSet(RowOf(buf, P, R - 1), 255, static_cast<size_t>(P));
  return VL_OK;
}

i32 HdrPad_ReplicateColsRange8(u8* plane, i32 width, i32 height, i32 pitch, i32 left, i32 right, i32 top,
                               i32 bottom) {
  if (!plane || width < 1 || height < 1 || pitch < width) return VL_BAD_ARG;
  if (left < 0 || left >= width || right < 1 || right > width || top < 0 || top >= height || bottom < 1 ||
      bottom > height) {
    return VL_BAD_ARG;
  }
  if (top < bottom) {
    for (i32 y = top; y < bottom; ++y) {
      u8* row = RowOf(plane, pitch, y);
      if (left > 0) MMemSet(row, row[left], static_cast<size_t>(left));
      if (right < width) MMemSet(row + right, row[right - 1], static_cast<size_t>(width - right));
    }
  }
  // Row top already has its side columns filled when the rectangle has rows. Copies are width
  // bytes long, so bytes between width and pitch stay untouched.
  for (i32 y = 0; y < top; ++y) MMemCpy(RowOf(plane, pitch, y), RowOf(plane, pitch, top), static_cast<size_t>(width));
  for (i32 y = bottom; y < height; ++y) {
    MMemCpy(RowOf(plane, pitch, y), RowOf(plane, pitch, bottom - 1), static_cast<size_t>(width));
  }
  return VL_OK;
}
