#include "hdrpipe/reg/hdr_warp_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hdrpipe/reg/hdr_warp.h"
#include "hdrpipe/reg/hdr_warp_span.h"

namespace {

// trunc(-16 g), held within +-2^27 (a NaN counts as 0) so that corner
// positions and the block accumulators cannot overflow; such a corner lies
// far outside any image and its block is skipped.
inline i32 Displacement(float g) {
  const double d = std::trunc(-16.0 * static_cast<double>(g));
  if (!(d == d)) return 0;
  constexpr double kLimit = 134217728.0;
  return static_cast<i32>(d > kLimit ? kLimit : (d < -kLimit ? -kLimit : d));
}

}  // namespace

IntRect HdrWarp_GridValidArea(i32 W, i32 H, const float* gridX, const float* gridY, i32 s, IntRect* out) {
  IntRect valid = {0, 0, W, H};
  if (gridX && gridY && W > 0 && H > 0 && s >= 0 && s < 30) {
    const i32 N = 1 << s;
    const i32 cols = (W + N - 1) / N, rows = (H + N - 1) / N;
    const i32 stride = cols + 1;
    for (i32 by = 0; by < rows; ++by)
      for (i32 bx = 0; bx < cols; ++bx) {
        const i32 ci[4] = {bx, bx + 1, bx, bx + 1}, cj[4] = {by, by, by + 1, by + 1};
        i32 DX[4], DY[4], X[4], Y[4];
        for (int k = 0; k < 4; ++k) {
          const size_t e = static_cast<size_t>(cj[k]) * stride + ci[k];
          DX[k] = Displacement(gridX[e]);
          DY[k] = Displacement(gridY[e]);
          X[k] = 16 * ci[k] * N + DX[k];
          Y[k] = 16 * cj[k] * N + DY[k];
        }
        HdrWarp_ClipBlock(bx, by, W, H, s, DX, DY, X, Y, nullptr, &valid);
      }
  }
  if (out) *out = valid;
  return valid;
}

namespace {

using namespace hdr_warp_span;

// 0x601: luma by the row kernel on every row; on odd rows the chroma sample
// (x >> 1, y >> 1) of planes 1 and 2 comes unchanged from ((xs + 1) >> 1,
// ys >> 1). In a group of four the two samples follow its first and third
// pixel; single pixels each write their sample (the odd one decides). The
// chroma planes have floor(W / 2) columns: for an odd width the last pixel
// has no sample of its own (nothing written) and a source column past the
// last one is held at it.
void Block601(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0, const i32 DX[4],
              const i32 DY[4], i32 s, const HdrWarpSubRect* sub, i32 W) {
  const i32 lastCol = (W >> 1) - 1 > 0 ? (W >> 1) - 1 : 0;
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    HdrWarp_Row8(sp[0], dp[0] + static_cast<ptrdiff_t>(y) * dpitch[0], spitch[0], y, xa, xb, ax, ay, sx, sy, s);
    if ((y & 1) == 0) return;
    u8* du = dp[1] + static_cast<ptrdiff_t>(y >> 1) * dpitch[1];
    u8* dv = dp[2] + static_cast<ptrdiff_t>(y >> 1) * dpitch[2];
    auto put = [&](i32 c, const Pos& p) {
      if (c > lastCol) return;
      const i32 scol = std::min((p.xs + 1) >> 1, lastCol), srow = p.ys >> 1;
      du[c] = sp[1][static_cast<ptrdiff_t>(srow) * spitch[1] + scol];
      dv[c] = sp[2][static_cast<ptrdiff_t>(srow) * spitch[2] + scol];
    };
    WalkSpan(
        y, xa, xb, ax, ay, sx, sy, s, [&](i32 x, const Pos& p) { put(x >> 1, p); },
        [&](i32 x, const Pos& p0, const Pos& p2) {
          put(x >> 1, p0);
          put((x >> 1) + 1, p2);
        });
  });
}

// 0x503 / 0x504 (chroma, luma, chroma, luma per pixel pair): luma at the odd
// bytes with the next pixel two bytes away; both chroma bytes of pair x >> 1
// from the source pair (xs + 1) >> 1 of the nearer source row. Pairs of
// pixels share the first one's position (the second one column right) and
// are stored as one 32-bit word; a pixel alone writes its luma and its pair.
// An odd width ends in half a pair (chroma byte and luma byte): its second
// chroma byte is not written, and a source pair past the last whole one is
// held at it.
void BlockPacked(u8* const* sp, const i32* spitch, u8* const* dp, const i32* dpitch, i32 x0, i32 y0, const i32 DX[4],
                 const i32 DY[4], i32 s, const HdrWarpSubRect* sub, i32 W) {
  const i32 lastPair = (W >> 1) - 1 > 0 ? (W >> 1) - 1 : 0;
  const u8* src = sp[0];
  const i32 P = spitch[0];
  auto luma = [&](const Pos& p) {
    const u8* r0 = src + static_cast<ptrdiff_t>(p.ys) * P + 2 * p.xs + 1;
    const u8* r1 = r0 + P;
    return static_cast<u8>(Blend(r0[0], r0[2], r1[0], r1[2], p.fx, p.fy) >> 8);
  };
  auto chroma = [&](const Pos& p) {
    const i32 row = p.ys + ((p.fy + 8) >> 4);
    return src + static_cast<ptrdiff_t>(row) * P + 4 * std::min((p.xs + 1) >> 1, lastPair);
  };
  ForRows(x0, y0, DX, DY, s, sub, [&](i32 y, i32 xa, i32 xb, i64 ax, i64 ay, i64 sx, i64 sy) {
    u8* drow = dp[0] + static_cast<ptrdiff_t>(y) * dpitch[0];
    auto pos = [&](i32 x) { return At(x, y, ax + (x - xa) * sx, ay + (x - xa) * sy, s); };
    auto single = [&](i32 x) {
      const Pos p = pos(x);
      const u8* c = chroma(p);
      u8* d = drow + 4 * (x >> 1);
      d[0] = c[0];
      if (4 * (x >> 1) + 2 < 2 * W) d[2] = c[2];
      drow[2 * x + 1] = luma(p);
    };
    const i32 bodyStart = (xa + 1) & ~1;
    const i32 bodyEnd = (xb & ~1) > bodyStart ? (xb & ~1) : bodyStart;
    i32 x = xa;
    for (; x < bodyStart && x < xb; ++x) single(x);
    for (; x < bodyEnd; x += 2) {
      Pos p = pos(x);
      const u8* c = chroma(p);
      u8 word[4];
      word[0] = c[0];
      word[1] = luma(p);
      word[2] = c[2];
      p.xs += 1;
      word[3] = luma(p);
      std::memcpy(drow + 2 * x, word, 4);  // one 32-bit store
    }
    for (; x < xb; ++x) single(x);
  });
}

enum class GridKernel { Nv, I444, I420, Packed };

bool KernelOf(u32 fmt, GridKernel* k) {
  switch (fmt) {
    case PIXFMT_NV12:
    case PIXFMT_NV21:
      *k = GridKernel::Nv;
      return true;
    case PIXFMT_I444:
      *k = GridKernel::I444;
      return true;
    case PIXFMT_I420:
      *k = GridKernel::I420;
      return true;
    case PIXFMT_UYVY:
    case PIXFMT_VYUY:
      *k = GridKernel::Packed;
      return true;
    default:
      return false;
  }
}

// The block loop over dst's W x H (rect clipped to it). The grids have a row
// of ceil(gridW / 2^s) + 1 entries; gridW is the source's width (the size
// the caller's grid describes). Every source read stays inside W x H, so a
// source at least as large as dst is read inside its planes.
void GridLoop(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s, i32 gridW,
              const IntRect* rect, IntRect* validOut, GridKernel kind) {
  const i32 W = dst->iWidth, H = dst->iHeight;
  IntRect valid = {0, 0, W, H};
  IntRect r = rect ? *rect : valid;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, W);
  r.bottom = std::min(r.bottom, H);
  const i32 N = 1 << s;
  const i32 stride = (gridW + N - 1) / N + 1;
  if (r.right > r.left && r.bottom > r.top) {
    const i32 bx0 = r.left >> s, bx1 = (r.right - 1) >> s, by0 = r.top >> s, by1 = (r.bottom - 1) >> s;
    for (i32 by = by0; by <= by1; ++by)
      for (i32 bx = bx0; bx <= bx1; ++bx) {
        const i32 ci[4] = {bx, bx + 1, bx, bx + 1}, cj[4] = {by, by, by + 1, by + 1};
        i32 DX[4], DY[4], X[4], Y[4];
        for (int k = 0; k < 4; ++k) {
          const size_t e = static_cast<size_t>(cj[k]) * stride + ci[k];
          DX[k] = Displacement(gridX[e]);
          DY[k] = Displacement(gridY[e]);
          X[k] = 16 * ci[k] * N + DX[k];
          Y[k] = 16 * cj[k] * N + DY[k];
        }
        HdrWarpSubRect sub;
        if (HdrWarp_ClipBlock(bx, by, W, H, s, DX, DY, X, Y, &sub, &valid) != HDR_WARP_BLOCK_DRAW) continue;
        const i32 x0 = bx * N, y0 = by * N;
        if (bx == bx0 && sub.firstCol < r.left - x0) sub.firstCol = r.left - x0;
        if (bx == bx1 && sub.endCol > r.right - x0) sub.endCol = r.right - x0;
        if (by == by0 && sub.firstRow < r.top - y0) sub.firstRow = r.top - y0;
        if (by == by1 && sub.endRow > r.bottom - y0) sub.endRow = r.bottom - y0;
        if (sub.firstCol >= sub.endCol || sub.firstRow >= sub.endRow) continue;
        u8* const* sp = src->pu8Plane;
        u8* const* dp = dst->pu8Plane;
        switch (kind) {
          case GridKernel::Nv:
            HdrWarp_BlockNv(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
            break;
          case GridKernel::I444:
            HdrWarp_Block444(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub);
            break;
          case GridKernel::I420:
            Block601(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub, W);
            break;
          case GridKernel::Packed:
            BlockPacked(sp, src->iPitch, dp, dst->iPitch, x0, y0, DX, DY, s, &sub, W);
            break;
        }
      }
  }
  if (validOut) *validOut = valid;
}

// Argument checks of the grid warps: 2 for a null image or grid, a block
// shift outside 0..12 or an empty size; 3 for formats that differ (or,
// with `fmtOnly` unset, one the family does not warp); 2 for sizes that
// differ (sameSize) or a source smaller than dst.
i32 CheckArgs(const ImageFrame* src, const ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
              bool sameSize) {
  if (!dst || !gridX || !gridY || !src) return 2;
  if (src->uPixFmt != dst->uPixFmt) return 3;
  if (sameSize ? (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight)
               : (src->iWidth < dst->iWidth || src->iHeight < dst->iHeight))
    return 2;
  if (dst->iWidth < 1 || dst->iHeight < 1 || s < 0 || s > 12) return 2;
  return 0;
}

i32 WarpAs(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
           const IntRect* rect, IntRect* validOut, u32 fmt) {
  const i32 rc = CheckArgs(src, dst, gridX, gridY, s, true);
  if (rc != 0) return rc;
  GridKernel k;
  if (dst->uPixFmt != fmt || !KernelOf(fmt, &k)) return 3;
  GridLoop(src, dst, gridX, gridY, s, src->iWidth, rect, validOut, k);
  return 0;
}

}  // namespace

i32 HdrWarp_ByGrid(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                   const IntRect* rect, IntRect* validOut) {
  const i32 rc = CheckArgs(src, dst, gridX, gridY, s, true);
  if (rc != 0) return rc;
  const u32 f = dst->uPixFmt;
  if (f == PIXFMT_I444) return HdrWarp_ByGrid604(src, dst, gridX, gridY, s, rect, validOut);
  if (f == PIXFMT_I420) return HdrWarp_ByGrid601(src, dst, gridX, gridY, s, rect, validOut);
  GridKernel k;
  if (!KernelOf(f, &k)) return 3;
  GridLoop(src, dst, gridX, gridY, s, src->iWidth, rect, validOut, k);
  return 0;
}

i32 HdrWarp_ByGrid601(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                      const IntRect* rect, IntRect* validOut) {
  return WarpAs(src, dst, gridX, gridY, s, rect, validOut, PIXFMT_I420);
}

i32 HdrWarp_ByGrid604(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                      const IntRect* rect, IntRect* validOut) {
  return WarpAs(src, dst, gridX, gridY, s, rect, validOut, PIXFMT_I444);
}

namespace {

// Moves rows [t, t + h) x [l, l + w) bytes of a plane (pitch P) to its start
// with pitch w. Destination rows never pass their source rows (w <= P), so
// the rows move in order.
void CropPlane(u8* plane, i32 P, i32 l, i32 t, i32 w, i32 h) {
  for (i32 i = 0; i < h; ++i) std::memmove(plane + static_cast<ptrdiff_t>(i) * w, plane + static_cast<ptrdiff_t>(t + i) * P + l, w);
}

}  // namespace

i32 HdrWarp_ByGridCrop(const ImageFrame* src, ImageFrame* dst, const float* gridX, const float* gridY, i32 s,
                       const IntRect* rect, i32 alignment) {
  (void)alignment;
  if (!src || !dst || !gridX || !gridY) return 2;
  const u32 f = src->uPixFmt;
  const i32 w = src->iWidth & ~1, h = src->iHeight & ~1;
  dst->iWidth = w;
  dst->iHeight = h;
  if (f == PIXFMT_NV12 || f == PIXFMT_NV21) {
    dst->iPitch[0] = dst->iPitch[1] = w;
    if (dst->pu8Plane[0]) dst->pu8Plane[1] = dst->pu8Plane[0] + static_cast<ptrdiff_t>(w) * h;
  } else if (f == PIXFMT_GRAY8) {
    dst->iPitch[0] = w;
  }
  // The grids describe the source; the warp fills the even-sized area.
  i32 rc = CheckArgs(src, dst, gridX, gridY, s, false);
  GridKernel kind = GridKernel::Nv;
  if (rc == 0 && !KernelOf(f, &kind)) rc = 3;
  if (rc != 0) return rc;
  GridLoop(src, dst, gridX, gridY, s, src->iWidth, nullptr, nullptr, kind);
  if (!rect || (rect->left == 0 && rect->top == 0 && rect->right == w && rect->bottom == h)) return 0;
  // A rectangle outside the image or cropping to nothing is refused; the
  // warped image stays as it is.
  const i32 l = rect->left, t = rect->top;
  if (l < 0 || t < 0 || rect->right > w || rect->bottom > h) return 2;
  const i32 nw = (rect->right - l) & ~1, nh = (rect->bottom - t) & ~1;
  if (nw < 2 || nh < 2) return 2;
  u8** p = dst->pu8Plane;
  switch (kind) {
    case GridKernel::Nv: {
      const i32 P0 = dst->iPitch[0], P1 = dst->iPitch[1];
      u8* oldUv = p[1];
      CropPlane(p[0], P0, l, t, nw, nh);
      u8* uv = p[0] + static_cast<ptrdiff_t>(nw) * nh;
      for (i32 i = 0; i < nh / 2; ++i)
        std::memmove(uv + static_cast<ptrdiff_t>(i) * nw, oldUv + static_cast<ptrdiff_t>(t / 2 + i) * P1 + (l & ~1), nw);
      p[1] = uv;
      dst->iPitch[0] = dst->iPitch[1] = nw;
      break;
    }
    case GridKernel::I444:
      for (int k = 0; k < 3; ++k) {
        CropPlane(p[k], dst->iPitch[k], l, t, nw, nh);
        dst->iPitch[k] = nw;
      }
      break;
    case GridKernel::I420:
      CropPlane(p[0], dst->iPitch[0], l, t, nw, nh);
      dst->iPitch[0] = nw;
      for (int k = 1; k < 3; ++k) {
        CropPlane(p[k], dst->iPitch[k], l / 2, t / 2, nw / 2, nh / 2);
        dst->iPitch[k] = nw / 2;
      }
      break;
    case GridKernel::Packed:
      // Two bytes a pixel; the first column rounded down to a whole pair.
      CropPlane(p[0], dst->iPitch[0], 2 * (l & ~1), t, 2 * nw, nh);
      dst->iPitch[0] = 2 * nw;
      break;
  }
  dst->iWidth = nw;
  dst->iHeight = nh;
  return 0;
}
