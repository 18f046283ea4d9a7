/*
 * Warps a frame by walking the destination in square blocks and sampling the source at positions
 * interpolated between the mapped block corners. WarpImpl first tries a plain rectangle copy
 * through HdrWarp_WholeShift; otherwise each block goes through HdrWarp_MapCorners, then
 * HdrWarp_ClipBlock, then the kernel for its pixel format. Clipping has to come before the kernel,
 * because the sub-rectangle it yields bounds the source positions the kernel will read. It also
 * narrows one valid area that all blocks share.
 */
#include "hdrpipe/reg/hdr_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hdr/hdr_image.h"
#include "hdrpipe/reg/hdr_warp_span.h"

namespace {

using namespace hdr_warp_span;

// Ties move away from zero: 2.5 gives 3 and -2.5 gives -3. Results beyond the i32 range are pinned
// to its ends, since converting such a double to i32 is undefined.
inline i32 RoundHalfAway(double v) {
  const double r = v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483647 - 1;
  return static_cast<i32>(r);
}

inline i32 TruncToI32(double v) {
  const double r = std::trunc(v);
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483647 - 1;
  return static_cast<i32>(r);
}

// floor(a / b) and ceil(a / b) for b > 0.
inline i64 FloorDiv(i64 a, i64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Integer division truncates toward zero, hence the separate negative branches: for -7 / 2
// FloorDiv gives -((7 + 1) / 2) = -4 and CeilDiv gives -(7 / 2) = -3.
inline i64 CeilDiv(i64 a, i64 b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

inline i64 Min3(i64 a, i64 b, i64 c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// 0x604 chroma of the alternative entry: U and V as one 16-bit value.
void RowUv16(const u8* su, const u8* sv, i32 sp, u8* du, u8* dv, i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx,
             i64 sy, i32 s) {
  auto uv = [&](i32 xx, i32 yy) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(yy) * sp + xx;
    return static_cast<i32>(su[o]) * 256 + sv[o];
  };
  // Blend's result carries 8 fraction bits from the two 4-bit weights, so U sits in bits 16 .. 23
  // and V in bits 8 .. 15. Four equal neighbours with U = 10, V = 20 give 2580 * 256, which splits
  // back into 10 and 20.
  auto put = [&](i32 x, const Pos& p) {
    const i32 v = Blend(uv(p.xs, p.ys), uv(p.xs + 1, p.ys), uv(p.xs, p.ys + 1), uv(p.xs + 1, p.ys + 1), p.fx, p.fy);
    du[x] = static_cast<u8>((v >> 16) & 255);
    dv[x] = static_cast<u8>((v >> 8) & 255);
  };
  // The second callback writes four pixels from two computed positions: x + 1 and x + 3 reuse the
  // fractions of x and x + 2, one source column further right.
  WalkSpan(y, xa, xb, ax, ay, sx, sy, s, put, [&](i32 x, Pos p0, Pos p2) {
    put(x, p0);
    p0.xs += 1;
    put(x + 1, p0);
    put(x + 2, p2);
    p2.xs += 1;
    put(x + 3, p2);
  });
}

// The result is 1 on each path and tells nothing about success: a size or format mismatch shows as
// an empty validOut, while a null frame or model array returns before validOut is written. rect
// must lie inside the destination, as the shift path clamps against the source only.
i32 WarpImpl(const ImageFrame* src, ImageFrame* dst, const double m[4], const double t[2], const double p[2],
             const IntRect* rect, IntRect* validOut, bool ex) {
  if (!src || !dst || !m || !t || !p) return 1;
  const i32 W = dst->iWidth, H = dst->iHeight;
  // Every read is bounded by the destination's size: a source of another
  // size or format would be read outside its planes. Nothing is written and
  // nothing is valid.
  if (src->iWidth != W || src->iHeight != H || src->uPixFmt != dst->uPixFmt || W < 1 || H < 1) {
    if (validOut) *validOut = IntRect{0, 0, 0, 0};
    return 1;
  }
  IntRect valid = {0, 0, W, H};
  const i32 side = src->iWidth > src->iHeight ? src->iWidth : src->iHeight;
  const i32 s = HdrWarp_BlockShift(side);
  const IntRect full = {0, 0, W, H};
  const IntRect r = rect ? *rect : full;
  i32 sh[4];
  if (HdrWarp_WholeShift(m, t, p, W, H, sh)) {
    // The image of (0, 0) is the shift itself: destination (x, y) reads source (x + dx, y + dy).
    const i32 dx = sh[0], dy = sh[1];
    const bool whole = r.left == 0 && r.top == 0 && r.right == W && r.bottom == H;
    if (dx == 0 && dy == 0 && whole) {
      HdrImage_Copy(dst, src);
    } else {
      // The rectangle is moved into the source, cut there, and moved back as dr. With W = 100, dx
      // = 5 and the full rectangle, source columns 5 .. 99 land in 0 .. 94, and columns 95 .. 99
      // keep their old content.
      IntRect sr = {r.left + dx > 0 ? r.left + dx : 0, r.top + dy > 0 ? r.top + dy : 0,
                    r.right + dx < W ? r.right + dx : W, r.bottom + dy < H ? r.bottom + dy : H};
      // A shift larger than the image leaves right below left. Closing the rectangle makes the
      // valid area empty rather than inverted.
      if (sr.right < sr.left) sr.right = sr.left;
      if (sr.bottom < sr.top) sr.bottom = sr.top;
      const IntRect dr = {sr.left - dx, sr.top - dy, sr.right - dx, sr.bottom - dy};
      if (sr.right > sr.left && sr.bottom > sr.top) HdrImage_CopyRectAligned(dst, &dr, src, &sr);
      valid = dr;
    }
  } else if (r.right > r.left && r.bottom > r.top) {
    const i32 N = 1 << s;
    // right and bottom are exclusive, so the last block is found from right - 1: with s = 4,
    // columns 20 .. 63 touch blocks 1 .. 3.
    const i32 bx0 = r.left >> s, bx1 = (r.right - 1) >> s, by0 = r.top >> s, by1 = (r.bottom - 1) >> s;
    const u32 f = dst->uPixFmt;
    for (i32 by = by0; by <= by1; ++by) {
      for (i32 bx = bx0; bx <= bx1; ++bx) {
        i32 cx[4], cy[4], X[4], Y[4], DX[4], DY[4];
        HdrWarp_MapCorners(bx, by, s, m, t, p, cx, cy, X, Y, DX, DY);
        HdrWarpSubRect sub;
        // Clipping runs before the trim to rect, so on this path valid reflects the model's
        // coverage and is not cut down to rect.
        if (HdrWarp_ClipBlock(bx, by, W, H, s, DX, DY, X, Y, &sub, &valid) != HDR_WARP_BLOCK_DRAW) continue;
        const i32 x0 = bx * N, y0 = by * N;
        // sub counts from the block's origin, so rect is made block-local first. Only the
        // outermost blocks can cross an edge of rect.
        if (bx == bx0 && sub.firstCol < r.left - x0) sub.firstCol = r.left - x0;
        if (bx == bx1 && sub.endCol > r.right - x0) sub.endCol = r.right - x0;
        if (by == by0 && sub.firstRow < r.top - y0) sub.firstRow = r.top - y0;
        if (by == by1 && sub.endRow > r.bottom - y0) sub.endRow = r.bottom - y0;
        if (sub.firstCol >= sub.endCol || sub.firstRow >= sub.endRow) continue;
        u8* const* sp = src->pu8Plane;
        u8* const* dp = dst->pu8Plane;
        switch (f) {
          case PIXFMT_GRAY8:
            HdrWarp_BlockGrey(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
            break;
          case PIXFMT_I444:
            if (ex) {
              HdrWarp_BlockGrey(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
              ForRows(x0, y0, DX, DY, s, &sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
                RowUv16(sp[1], sp[2], src->iPitch[0], dp[1] + static_cast<ptrdiff_t>(y) * dst->iPitch[0],
                        dp[2] + static_cast<ptrdiff_t>(y) * dst->iPitch[0], y, xa, xb, ax, ay, sx, sy, s);
              });
            } else {
              HdrWarp_Block444(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
            }
            break;
          case PIXFMT_NV12:
          case PIXFMT_NV21:
            HdrWarp_BlockNv(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
            break;
          case PIXFMT_BAYER16_1:
            HdrWarp_BlockBayer16(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub, W, H);
            break;
          case VL_PIXFMT_S16X3:
            HdrWarp_Block48(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
            break;
          default:
            break;
        }
      }
    }
  }
  if (validOut) *validOut = valid;
  return 1;
}

}  // namespace

// Gives larger images roughly 10 to 21 blocks along the longer side. For side = 1920, 1920 >> 7 =
// 15 is still above 10 and 1920 >> 8 = 7 is not, so s = 7: blocks of 128 pixels, 15 across. Below
// 20 a single 1024-pixel block covers the image.
i32 HdrWarp_BlockShift(i32 side) {
  if (side < 20) return 10;
  i32 s = 1;
  while (s < 10 && (side >> (s + 1)) > 10) ++s;
  return s;
}

// Only the four rounded corners are compared, so a slight scale or rotation also counts as a
// shift: a scale of 1.0004 over W = 1000 maps the right edge to 1000.4, which rounds to 1000. out
// is filled even when the answer is 0.
i32 HdrWarp_WholeShift(const double m[4], const double t[2], const double p[2], i32 W, i32 H, i32 out[4]) {
  const double cx[4] = {0.0, static_cast<double>(W), 0.0, static_cast<double>(W)};
  const double cy[4] = {0.0, 0.0, static_cast<double>(H), static_cast<double>(H)};
  i32 X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    const double d = 1.0 - p[0] * cx[i] - p[1] * cy[i];
    if (d > 0.0) {
      X[i] = RoundHalfAway((m[0] * cx[i] + m[1] * cy[i] + t[0]) / d);
      Y[i] = RoundHalfAway((m[2] * cx[i] + m[3] * cy[i] + t[1]) / d);
    } else {
      X[i] = static_cast<i32>(cx[i]);
      Y[i] = static_cast<i32>(cy[i]);
    }
  }
  if (out) {
    out[0] = X[0];
    out[1] = Y[0];
    out[2] = X[3];
    out[3] = Y[3];
  }
  // Differences are taken in 64 bits because corners may be pinned to the ends of the i32 range.
  return X[0] == X[2] && X[1] == X[3] && Y[0] == Y[1] && Y[2] == Y[3] && static_cast<i64>(X[1]) - X[0] == W &&
         static_cast<i64>(Y[2]) - Y[0] == H;
}

void HdrWarp_MapCorners(i32 bx, i32 by, i32 s, const double m[4], const double t[2], const double p[2], i32 cx[4],
                        i32 cy[4], i32 X[4], i32 Y[4], i32 DX[4], i32 DY[4]) {
  const i32 N = 1 << s;
  // Corners lie on block boundaries and are shared with the next block, so neighbouring blocks
  // agree along their common edge. The last block's corners may lie beyond the image.
  cx[0] = cx[2] = bx * N;
  cx[1] = cx[3] = (bx + 1) * N;
  cy[0] = cy[1] = by * N;
  cy[2] = cy[3] = (by + 1) * N;
  for (int i = 0; i < 4; ++i) {
    const double x = cx[i], y = cy[i];
    const double d = 1.0 - p[0] * x - p[1] * y;
    if (d > 0.0) {
      // Identity with t[0] = 2.3 at x = 64 gives 16 * 66.3 = 1060.8, truncated to 1060; DX is then
      // 1060 - 1024 = 36, or 2.25 pixels.
      X[i] = TruncToI32(16.0 * (m[0] * x + m[1] * y + t[0]) / d);
      Y[i] = TruncToI32(16.0 * (m[2] * x + m[3] * y + t[1]) / d);
    } else {
      X[i] = 16 * cx[i];
      Y[i] = 16 * cy[i];
    }
    DX[i] = static_cast<i32>(static_cast<i64>(X[i]) - 16 * static_cast<i64>(cx[i]));
    DY[i] = static_cast<i32>(static_cast<i64>(Y[i]) - 16 * static_cast<i64>(cy[i]));
  }
}

i32 HdrWarp_ClipBlock(i32 bx, i32 by, i32 W, i32 H, i32 s, const i32 DX[4], const i32 DY[4], const i32 X[4],
                      const i32 Y[4], HdrWarpSubRect* sub, IntRect* valid) {
  (void)DX;
  (void)DY;
  if (!valid) return HDR_WARP_BLOCK_DEGENERATE;
  // Mirrored or collapsed blocks stop here. The strict order also keeps b - a above zero, which
  // first and last divide by.
  if (X[0] >= X[1] || X[2] >= X[3] || Y[0] >= Y[2] || Y[1] >= Y[3]) return HDR_WARP_BLOCK_DEGENERATE;
  const i64 N = static_cast<i64>(1) << s;
  const i32 x0 = bx * static_cast<i32>(N), y0 = by * static_cast<i32>(N);
  // A block cut by the image border has fewer pixels, but its edges are still interpolated over
  // the full N.
  const i64 bw = W - x0 < N ? W - x0 : N, bh = H - y0 < N ? H - y0 : N;
  // Bilinear sampling also reads the next column and row, so a position must stay strictly below W
  // - 1 and H - 1.
  const i64 maxX = 16 * static_cast<i64>(W - 1), maxY = 16 * static_cast<i64>(H - 1);
  // First index from which an edge from a to b (over N pixels) is >= 0.
  auto first = [&](i64 a, i64 b) -> i64 {
    if (a >= 0) return 0;
    // With N = 32, a = -24, b = 488 the edge advances 16 units a pixel: ceil(24 * 32 / 512) = 2,
    // where the position is 8, while at 1 it is still -8. An edge that stays negative gives an
    // index past the block.
    const i64 v = CeilDiv(-a * N, b - a);
    return v > 0 ? v : 0;
  };
  // Last index at which the edge is still below the limit (when it reaches it).
  auto last = [&](i64 a, i64 b, i64 limit, i64 fallback) -> i64 {
    if (b < limit) return fallback;
    // The - 1 keeps the limit itself out. With N = 32, a = 992, b = 1504, limit = 1248 the result
    // is 8191 / 512 = 15; index 16 would land exactly on 1248.
    return FloorDiv((limit - a) * N - 1, b - a);
  };
  // Rows are tested on the left and right edges, columns on the top and bottom ones, and the
  // stricter answer wins. Positions in between are interpolated from these edges, so they stay
  // within the same bounds.
  const i64 firstRow = std::max(first(Y[0], Y[2]), first(Y[1], Y[3]));
  const i64 endRow = Min3(last(Y[0], Y[2], maxY, bh - 1), bh - 1, last(Y[1], Y[3], maxY, bh - 1)) + 1;
  const i64 firstCol = std::max(first(X[0], X[1]), first(X[2], X[3]));
  i64 endCol;
  if (X[1] < maxX && X[3] < maxX) {
    endCol = bw;
  } else {
    const i64 lastCol = Min3(bw - 1, last(X[0], X[1], maxX, bw - 1), last(X[2], X[3], maxX, bw - 1));
    // When the limit cuts the block, an end that would be a multiple of 4 is lowered by one:
    // lastCol = 6 gives 7, and lastCol = 7 also gives 7. lastCol = -1 gives -1, which is rejected
    // below as outside.
    endCol = (lastCol + 1) % 4 == 0 ? lastCol : lastCol + 1;
  }
  // Blocks that draw nothing still narrow the valid area, so this has to precede the OUTSIDE
  // returns. Each edge of valid only ever moves inward, which makes the result independent of the
  // order of the blocks.
  if (firstRow >= bh && valid->top < y0 + bh) valid->top = static_cast<i32>(y0 + bh);
  if (endRow < 1 && valid->bottom > y0) valid->bottom = y0;
  if (firstCol >= bw) {
    if (valid->left < x0 + bw) valid->left = static_cast<i32>(x0 + bw);
    if (endCol <= 0 && valid->right > x0) valid->right = x0;
    return HDR_WARP_BLOCK_OUTSIDE;
  }
  if (endCol <= 0) {
    if (valid->right > x0) valid->right = x0;
    return HDR_WARP_BLOCK_OUTSIDE;
  }
  if (firstRow >= bh || endRow < 1 || firstRow >= endRow || firstCol >= endCol) return HDR_WARP_BLOCK_OUTSIDE;
  if (sub) {
    sub->firstCol = static_cast<i32>(firstCol);
    sub->firstRow = static_cast<i32>(firstRow);
    sub->endCol = static_cast<i32>(endCol);
    sub->endRow = static_cast<i32>(endRow);
  }
  // valid is one rectangle, so under a rotation the worst block sets each edge, and some drawn
  // pixels may lie outside it.
  if (firstCol > 0 && valid->left < x0 + firstCol) valid->left = static_cast<i32>(x0 + firstCol);
  if (firstRow > 0 && valid->top < y0 + firstRow) valid->top = static_cast<i32>(y0 + firstRow);
  if (endCol < bw && valid->right > x0 + endCol) valid->right = static_cast<i32>(x0 + endCol);
  if (endRow < bh && valid->bottom > y0 + endRow) valid->bottom = static_cast<i32>(y0 + endRow);
  return HDR_WARP_BLOCK_DRAW;
}

void HdrWarp_Row8(const u8* src, u8* dstRow, i32 srcPitch, i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy,
                  i32 s) {
  // The positions arrive by value in the four-pixel callback, so stepping xs there does not
  // disturb the walk.
  WalkSpan(
      y, xa, xb, ax, ay, sx, sy, s, [&](i32 x, const Pos& p) { dstRow[x] = Sample8(src, srcPitch, p); },
      [&](i32 x, Pos p0, Pos p2) {
        u8 v[4];
        v[0] = Sample8(src, srcPitch, p0);
        p0.xs += 1;
        v[1] = Sample8(src, srcPitch, p0);
        v[2] = Sample8(src, srcPitch, p2);
        p2.xs += 1;
        v[3] = Sample8(src, srcPitch, p2);
        std::memcpy(dstRow + x, v, 4);  // one 32-bit store
      });
}

i32 HdrWarp_BlockGrey(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                      const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub) {
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    HdrWarp_Row8(sp[0], dp[0] + static_cast<ptrdiff_t>(y) * dpitch[0], spitch[0], y, xa, xb, ax, ay, sx, sy, s);
  });
  return 0;
}

i32 HdrWarp_Block444(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                     const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub) {
  // One set of accumulators serves all three planes, which therefore need the same dimensions.
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    for (int k = 0; k < 3; ++k)
      HdrWarp_Row8(sp[k], dp[k] + static_cast<ptrdiff_t>(y) * dpitch[k], spitch[k], y, xa, xb, ax, ay, sx, sy, s);
  });
  return 0;
}

i32 HdrWarp_BlockNv(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                    const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub) {
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    HdrWarp_Row8(sp[0], dp[0] + static_cast<ptrdiff_t>(y) * dpitch[0], spitch[0], y, xa, xb, ax, ay, sx, sy, s);
    // Chroma has half the rows, so it is written once per row pair, on the odd row: y = 7 fills
    // chroma row 3.
    if ((y & 1) == 0) return;
    u8* drow = dp[1] + static_cast<ptrdiff_t>(y >> 1) * dpitch[1];
    auto pair = [&](i32 x, const Pos& p) {
      // The byte offset is rounded up to an even one, so a copy starts at the first byte of a pair
      // and works for either chroma order: xs = 4 stays 4, xs = 5 becomes 6.
      const u8* srow = sp[1] + static_cast<ptrdiff_t>(p.ys >> 1) * spitch[1] + ((p.xs + 1) & ~1);
      // Both columns of a destination pair address the same two bytes; when both are visited
      // singly, the later one decides.
      const i32 k = x & ~1;
      drow[k] = srow[0];
      drow[k + 1] = srow[1];
    };
    WalkSpan(y, xa, xb, ax, ay, sx, sy, s, pair, [&](i32 x, const Pos& p0, const Pos& p2) {
      pair(x, p0);
      pair(x + 2, p2);
    });
  });
  return 0;
}

i32 HdrWarp_BlockBayer16(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                         const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub, i32 W, i32 H) {
  // Last column and row of each parity inside the plane.
  const i32 lastCol[2] = {(W - 1) & 1 ? W - 2 : W - 1, (W - 1) & 1 ? W - 1 : W - 2};
  // For H = 10 the last even row is 8 and the last odd row is 9.
  const i32 lastRow[2] = {(H - 1) & 1 ? H - 2 : H - 1, (H - 1) & 1 ? H - 1 : H - 2};
  // Finds the two same-parity neighbours around a position and the weight between them. They are
  // two pixels apart, so the fraction is halved and 8 is added when pos has the other parity: pos
  // = 7, frac = 6, parity 0 gives c = 6 and w = 3 + 8 = 11, that is 1.375 / 2 in sixteenths.
  auto lattice = [](i32 pos, i32 frac, i32 parity, i32 last, i32* c0, i32* c1, i32* w) {
    const i32 c = pos - ((pos - parity) & 1);
    *w = (pos == c + 1) ? (frac >> 1) + 8 : frac >> 1;
    *c0 = c < parity ? parity : (c > last ? last : c);
    *c1 = c + 2 > last ? last : (c + 2 < parity ? parity : c + 2);
  };
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    i16* drow = reinterpret_cast<i16*>(dp[0] + static_cast<ptrdiff_t>(y) * dpitch[0]);
    for (i32 x = xa; x < xb; ++x) {
      const Pos p = At(x, y, ax + (x - xa) * sx, ay + (x - xa) * sy, s);
      i32 cx0, cx1, wx, cy0, cy1, wy;
      // Parity comes from the destination pixel, not the source position, so a pixel blends
      // samples of its own colour even when the shift is odd.
      lattice(p.xs, p.fx, x & 1, lastCol[x & 1], &cx0, &cx1, &wx);
      lattice(p.ys, p.fy, y & 1, lastRow[y & 1], &cy0, &cy1, &wy);
      const i16* r0 = reinterpret_cast<const i16*>(sp[0] + static_cast<ptrdiff_t>(cy0) * spitch[0]);
      const i16* r1 = reinterpret_cast<const i16*>(sp[0] + static_cast<ptrdiff_t>(cy1) * spitch[0]);
      drow[x] = static_cast<i16>(Blend(r0[cx0], r0[cx1], r1[cx0], r1[cx1], wx, wy) >> 8);
    }
  });
  return 0;
}

i32 HdrWarp_Block48(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0,
                    const i32 DX[4], const i32 DY[4], i32 s, const HdrWarpSubRect* sub) {
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    i16* drow = reinterpret_cast<i16*>(dp[0] + static_cast<ptrdiff_t>(y) * dpitch[0]);
    for (i32 x = xa; x < xb; ++x) {
      const Pos p = At(x, y, ax + (x - xa) * sx, ay + (x - xa) * sy, s);
      // Pixels are three interleaved values, so the right neighbour of channel k is at 3 + k.
      // ClipBlock's limits keep that column and row p.ys + 1 inside the plane.
      const i16* r0 = reinterpret_cast<const i16*>(sp[0] + static_cast<ptrdiff_t>(p.ys) * spitch[0]) + 3 * p.xs;
      const i16* r1 = reinterpret_cast<const i16*>(sp[0] + static_cast<ptrdiff_t>(p.ys + 1) * spitch[0]) + 3 * p.xs;
      for (int k = 0; k < 3; ++k)
        drow[3 * x + k] = static_cast<i16>(Blend(r0[k], r0[3 + k], r1[k], r1[3 + k], p.fx, p.fy) >> 8);
    }
  });
  return 0;
}

i32 HdrWarp_Image(const ImageFrame* src, ImageFrame* dst, const double m[4], const double t[2], const double p[2],
                  const IntRect* rect, IntRect* validOut) {
  return WarpImpl(src, dst, m, t, p, rect, validOut, false);
}

// Differs from HdrWarp_Image for PIXFMT_I444 only; other formats take the same path.
i32 HdrWarp_ImageEx(const ImageFrame* src, ImageFrame* dst, const double m[4], const double t[2], const double p[2],
                    const IntRect* rect, IntRect* validOut) {
  return WarpImpl(src, dst, m, t, p, rect, validOut, true);
}
