// Row walking shared by the block warps (model-driven and grid-driven):
// per-pixel source positions from the row accumulators, the 4-bit bilinear
// blend, and the head / body / tail order of a row span.
#ifndef VORLUNE_HDRPIPE_REG_HDR_WARP_SPAN_H
#define VORLUNE_HDRPIPE_REG_HDR_WARP_SPAN_H

#include <cstddef>

#include "hdrpipe/reg/hdr_warp.h"
#include "platform/vl_types.h"

namespace hdr_warp_span {

// Position and 1/16 fractions of one destination pixel.
struct Pos {
  i32 xs, ys, fx, fy;
};

inline Pos At(i32 x, i32 y, i64 ax, i64 ay, i32 s) {
  const int shift = 2 * s + 4;
  const i64 mask = (static_cast<i64>(1) << shift) - 1;
  Pos p;
  p.xs = x + static_cast<i32>(ax >> shift);
  p.ys = y + static_cast<i32>(ay >> shift);
  p.fx = static_cast<i32>((ax & mask) >> (2 * s));
  p.fy = static_cast<i32>((ay & mask) >> (2 * s));
  return p;
}

// Vertical then horizontal blend with 4-bit weights, scaled by 256.
inline i32 Blend(i32 a, i32 b, i32 c, i32 d, i32 fx, i32 fy) {
  const i32 l = a * 16 + (c - a) * fy;
  const i32 r = b * 16 + (d - b) * fy;
  return l * 16 + (r - l) * fx;
}

inline u8 Sample8(const u8* src, i32 pitch, const Pos& p) {
  const u8* r0 = src + static_cast<ptrdiff_t>(p.ys) * pitch + p.xs;
  const u8* r1 = r0 + pitch;
  return static_cast<u8>(Blend(r0[0], r0[1], r1[0], r1[1], p.fx, p.fy) >> 8);
}

// Walks span [xa, xb) of row y in the head / body / tail order; body groups
// of four share positions pairwise (pixel 1 from pixel 0 moved one column,
// pixel 3 from pixel 2). single(x, pos) and group(x, pos0, pos2) do the work.
template <typename Single, typename Group>
void WalkSpan(i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy, i32 s, Single single, Group group) {
  const i32 headEnd = ((xa + 3) & ~3) < xb ? ((xa + 3) & ~3) : xb;
  const i32 bodyEnd = (xb & ~3) > headEnd ? (xb & ~3) : headEnd;
  auto pos = [&](i32 x) { return At(x, y, ax + (x - xa) * sx, ay + (x - xa) * sy, s); };
  i32 x = xa;
  for (; x < headEnd; ++x) single(x, pos(x));
  for (; x < bodyEnd; x += 4) group(x, pos(x), pos(x + 2));
  for (; x < xb; ++x) single(x, pos(x));
}

// Row accumulators of block-local row r: value at the first column and the
// per-column step, for one axis.
inline void RowAccum(const i32 D[4], i32 s, i32 r, i32 c0, i64* start, i64* step) {
  const i64 N = static_cast<i64>(1) << s;
  const i64 L = static_cast<i64>(D[0]) * N + static_cast<i64>(r) * (D[2] - D[0]);
  const i64 R = static_cast<i64>(D[1]) * N + static_cast<i64>(r) * (D[3] - D[1]);
  *step = R - L;
  *start = L * N + static_cast<i64>(c0) * (R - L);
}

// Calls row(y, xa, xb, ax, ay, sx, sy) for every row of the sub-rectangle.
template <typename Row>
void ForRows(i32 x0, i32 y0, const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub, Row row) {
  for (i32 r = sub->firstRow; r < sub->endRow; ++r) {
    i64 ax, ay, sx, sy;
    RowAccum(DX, s, r, sub->firstCol, &ax, &sx);
    RowAccum(DY, s, r, sub->firstCol, &ay, &sy);
    row(y0 + r, x0 + sub->firstCol, x0 + sub->endCol, ax, ay, sx, sy);
  }
}

}  // namespace hdr_warp_span

#endif
