#include "calib/eprt_warp.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "calib/eprt_status.h"
#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "common/imgop_framecopy.h"
#include "common/vl_bands.h"

static_assert(sizeof(EprtWarpTask) + sizeof(i32) <= EPRT_WARP_BAND_BYTES, "band record outgrows its scratch");

namespace {

// Tile corners further out than this (in 1/16 pixel) are pulled in: the tile
// arithmetic stays far from 64-bit overflow and such tiles sample nothing.
constexpr f64 kPosLimit = 268435456.0;  // 2^28

i64 TruncClamp(f64 v) {
  if (!(v > -kPosLimit)) return -static_cast<i64>(kPosLimit);
  if (!(v < kPosLimit)) return static_cast<i64>(kPosLimit);
  return static_cast<i64>(v);
}

// Rounded corner coordinates are pulled in to +-2^30: far outside any frame,
// and margins computed from them cannot overflow.
constexpr i32 kCornerLimit = 1 << 30;

i32 RoundClamp(f64 v) {
  const f64 lim = static_cast<f64>(kCornerLimit);
  if (!(v > -lim)) return -kCornerLimit;
  if (!(v < lim)) return kCornerLimit;
  return static_cast<i32>(std::round(v));  // half away from zero
}

i64 FloorDiv(i64 a, i64 b) {  // b > 0
  i64 q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}
i64 CeilDiv(i64 a, i64 b) {  // b > 0
  i64 q = a / b;
  if ((a % b) != 0 && a > 0) ++q;
  return q;
}

// Valid read range of the source, in whole pixels, inclusive.
struct ReadBounds {
  i32 cmin, cmax, rmin, rmax;
};

i32 Clamp(i64 v, i32 lo, i32 hi) { return static_cast<i32>(v < lo ? lo : (v > hi ? hi : v)); }

// Walks destination columns [x0, x1) in the order of the row rule: single
// columns up to the first multiple of 4, then groups of four as two pairs
// (both pixels of a pair share the first one's displacement), then single
// columns again.
template <class Px>
inline void WalkRow(i32 x0, i32 x1, i64 dx, i64 dy, i64 sx, i64 sy, Px& px) {
  i32 x = x0;
  const i32 head = std::min((x0 + 3) & ~3, x1);
  for (; x < head; ++x) {
    px.Single(x, dx, dy);
    dx += sx;
    dy += sy;
  }
  const i64 sx2 = 2 * sx, sy2 = 2 * sy;
  for (; x + 4 <= x1; x += 4) {
    px.Pair(x, dx, dy);
    dx += sx2;
    dy += sy2;
    px.Pair(x + 2, dx, dy);
    dx += sx2;
    dy += sy2;
  }
  for (; x < x1; ++x) {
    px.Single(x, dx, dy);
    dx += sx;
    dy += sy;
  }
}

inline u8 Blend(i32 p00, i32 p01, i32 p10, i32 p11, i32 fx, i32 fy) {
  const i32 a = 16 * p00 + fy * (p10 - p00);
  const i32 b = 16 * p01 + fy * (p11 - p01);
  return static_cast<u8>((16 * a + fx * (b - a) + 128) >> 8);
}

// Pixel rules without bounds handling (every read known to be valid).
struct NearestPx {
  const u8* src;
  u8* dst;
  i32 pitch, y, k;
  void Single(i32 x, i64 dx, i64 dy) const {
    const u8* row = src + static_cast<ptrdiff_t>(y + static_cast<i32>(dy >> k)) * pitch;
    dst[x] = row[x + static_cast<i32>(dx >> k)];
  }
  void Pair(i32 x, i64 dx, i64 dy) const {
    const u8* p = src + static_cast<ptrdiff_t>(y + static_cast<i32>(dy >> k)) * pitch + x + static_cast<i32>(dx >> k);
    dst[x] = p[0];
    dst[x + 1] = p[1];
  }
};

struct BilinearPx {
  const u8* src;
  u8* dst;
  i32 pitch, y, k, s2;
  i64 fmask;
  // One shift by 2s leaves the 4-bit fraction in the low bits and the
  // integer part above them.
  void Single(i32 x, i64 dx, i64 dy) const {
    const i32 vx = static_cast<i32>(dx >> s2), vy = static_cast<i32>(dy >> s2);
    const i32 fx = vx & 15, fy = vy & 15;
    const u8* p = src + static_cast<ptrdiff_t>(y + (vy >> 4)) * pitch + x + (vx >> 4);
    dst[x] = Blend(p[0], p[1], p[pitch], p[pitch + 1], fx, fy);
  }
  void Pair(i32 x, i64 dx, i64 dy) const {
    const i32 vx = static_cast<i32>(dx >> s2), vy = static_cast<i32>(dy >> s2);
    const i32 fx = vx & 15, fy = vy & 15;
    const u8* p = src + static_cast<ptrdiff_t>(y + (vy >> 4)) * pitch + x + (vx >> 4);
    const u8* q = p + pitch;
    dst[x] = Blend(p[0], p[1], q[0], q[1], fx, fy);
    dst[x + 1] = Blend(p[1], p[2], q[1], q[2], fx, fy);
  }
};

// The same rules with every read coordinate clamped to the valid source: used
// for rows whose reads could leave it (the pair rule and the bilinear
// neighbours reach one or two pixels beyond the sampled position).
struct NearestClampPx {
  const u8* src;
  u8* dst;
  i32 pitch, y, k;
  ReadBounds b;
  void Single(i32 x, i64 dx, i64 dy) const {
    const i32 r = Clamp(y + (dy >> k), b.rmin, b.rmax), c = Clamp(x + (dx >> k), b.cmin, b.cmax);
    dst[x] = src[static_cast<ptrdiff_t>(r) * pitch + c];
  }
  void Pair(i32 x, i64 dx, i64 dy) const {
    const i64 c = x + (dx >> k);
    const u8* row = src + static_cast<ptrdiff_t>(Clamp(y + (dy >> k), b.rmin, b.rmax)) * pitch;
    dst[x] = row[Clamp(c, b.cmin, b.cmax)];
    dst[x + 1] = row[Clamp(c + 1, b.cmin, b.cmax)];
  }
};

struct BilinearClampPx {
  const u8* src;
  u8* dst;
  i32 pitch, y, k, s2;
  i64 fmask;
  ReadBounds b;
  void Single(i32 x, i64 dx, i64 dy) const {
    const i32 fx = static_cast<i32>((dx & fmask) >> s2), fy = static_cast<i32>((dy & fmask) >> s2);
    const i64 r = y + (dy >> k), c = x + (dx >> k);
    const u8* p = src + static_cast<ptrdiff_t>(Clamp(r, b.rmin, b.rmax)) * pitch;
    const u8* q = src + static_cast<ptrdiff_t>(Clamp(r + 1, b.rmin, b.rmax)) * pitch;
    const i32 c0 = Clamp(c, b.cmin, b.cmax), c1 = Clamp(c + 1, b.cmin, b.cmax);
    dst[x] = Blend(p[c0], p[c1], q[c0], q[c1], fx, fy);
  }
  void Pair(i32 x, i64 dx, i64 dy) const {
    const i32 fx = static_cast<i32>((dx & fmask) >> s2), fy = static_cast<i32>((dy & fmask) >> s2);
    const i64 r = y + (dy >> k), c = x + (dx >> k);
    const u8* p = src + static_cast<ptrdiff_t>(Clamp(r, b.rmin, b.rmax)) * pitch;
    const u8* q = src + static_cast<ptrdiff_t>(Clamp(r + 1, b.rmin, b.rmax)) * pitch;
    const i32 c0 = Clamp(c, b.cmin, b.cmax), c1 = Clamp(c + 1, b.cmin, b.cmax), c2 = Clamp(c + 2, b.cmin, b.cmax);
    dst[x] = Blend(p[c0], p[c1], q[c0], q[c1], fx, fy);
    dst[x + 1] = Blend(p[c1], p[c2], q[c1], q[c2], fx, fy);
  }
};

// 4-byte elements, nearest neighbour; reads always clamped (cheap next to
// the element copies).
struct Elem32Px {
  const u8* src;
  u8* dst;
  i32 pitch, y, k;
  ReadBounds b;
  void Copy(i32 x, i32 r, i32 c) const { std::memcpy(dst + 4 * x, src + static_cast<ptrdiff_t>(r) * pitch + 4 * c, 4); }
  void Single(i32 x, i64 dx, i64 dy) const {
    Copy(x, Clamp(y + (dy >> k), b.rmin, b.rmax), Clamp(x + (dx >> k), b.cmin, b.cmax));
  }
  void Pair(i32 x, i64 dx, i64 dy) const {
    const i32 r = Clamp(y + (dy >> k), b.rmin, b.rmax);
    const i64 c = x + (dx >> k);
    Copy(x, r, Clamp(c, b.cmin, b.cmax));
    Copy(x + 1, r, Clamp(c + 1, b.cmin, b.cmax));
  }
};

// Chroma of an odd destination row of the two-plane 4:2:0 formats: the pair of
// each destination column pair is copied from the source pair nearest to the
// sampled luma position (first pixel of a pair, the last written single).
struct ChromaPx {
  const u8* src;  // source chroma plane origin
  u8* dst;        // destination chroma row
  i32 pitch, y, k;
  i32 rmin, rmax, pmin, pmax;  // valid chroma rows and pair indices
  i32 dstPairs;                // pairs of a destination chroma row
  void Put(i32 x, i64 dx, i64 dy) const {
    if ((x >> 1) >= dstPairs) return;  // odd width: the last column has no pair of its own
    const i64 xs = x + (dx >> k), ys = y + (dy >> k);
    const i32 r = Clamp(ys >> 1, rmin, rmax);
    const i32 pr = Clamp(((xs + 1) & ~static_cast<i64>(1)) >> 1, pmin, pmax);
    const u8* sp = src + static_cast<ptrdiff_t>(r) * pitch + 2 * pr;
    u8* dp = dst + (x & ~1);
    dp[0] = sp[0];
    dp[1] = sp[1];
  }
  void Single(i32 x, i64 dx, i64 dy) const { Put(x, dx, dy); }
  void Pair(i32 x, i64 dx, i64 dy) const { Put(x, dx, dy); }
};

using BilinearRowFn = void (*)(const u8*, u8*, i32, i32, i32, i32, i64, i64, i64, i64, i32);

// The twin the kernel table names for this host.
inline BilinearRowFn PickBilinearRow() {
  return VlSimd_Pick<BilinearRowFn>(VL_K_EPRT_WARP_BILINEAR_ROW, Eprt_WarpRowBilinear_C, Eprt_WarpRowBilinear_NEON);
}

// Source column and row reached by column x of a row whose displacement is
// linear in x: x + floor(d(x)) is monotone, so its extremes over the row lie
// at the end columns.
void RowReach(i32 y, i32 x0, i32 x1, i64 dx, i64 dy, i64 sx, i64 sy, i32 k, i64* cmin, i64* cmax, i64* rmin,
              i64* rmax) {
  const i64 n = x1 - 1 - x0;
  const i64 c0 = x0 + (dx >> k), c1 = (x1 - 1) + ((dx + n * sx) >> k);
  const i64 r0 = y + (dy >> k), r1 = y + ((dy + n * sy) >> k);
  *cmin = std::min(c0, c1);
  *cmax = std::max(c0, c1);
  *rmin = std::min(r0, r1);
  *rmax = std::max(r0, r1);
}

void WarpBand(EprtWarpTask* t) {
  const ImageFrame& sf = *t->pstSrc;
  const ImageFrame& df = *t->pstDst;
  const i32 s = t->iShift, T = 1 << s, k = 2 * s + 4;
  const i32 W = sf.iWidth, H = sf.iHeight;
  const i32* mg = t->piMargins;
  const i64 xmin = -16 * static_cast<i64>(mg[0]), xmax = 16 * static_cast<i64>(W - 1) + 16 * static_cast<i64>(mg[2]);
  const i64 ymin = -16 * static_cast<i64>(mg[1]), ymax = 16 * static_cast<i64>(H - 1) + 16 * static_cast<i64>(mg[3]);
  const ReadBounds rb{-mg[0], W - 1 + mg[2], -mg[1], H - 1 + mg[3]};
  const u32 fmt = sf.uPixFmt;
  const bool nearest = t->iMode == 1;
  const bool twoPlane = fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21;
  const BilinearRowFn bilinearRow = PickBilinearRow();
  const f64 g00 = t->dG00, g01 = t->dG01, g10 = t->dG10, g11 = t->dG11;
  const f64 g02 = t->pdG02G12[0], g12 = t->pdG02G12[1];
  const f64 g20 = -t->pdDenom[0], g21 = -t->pdDenom[1], g22 = t->pdDenom[2];
  auto corner = [&](i32 x, i32 y, i64* px, i64* py) {
    const f64 d = g20 * x + g21 * y + g22;
    if (!(d > 0.0)) {
      *px = 16 * static_cast<i64>(x);
      *py = 16 * static_cast<i64>(y);
      return;
    }
    *px = TruncClamp((g00 * x + g01 * y + g02) / d * 16.0);
    *py = TruncClamp((g10 * x + g11 * y + g12) / d * 16.0);
  };

  const i32 band = t->iBand;
  const i32 y0 = band * T;
  const i32 th = band == t->iLastBand ? t->aiRemainder[3] : (band == t->iFirstBand ? t->aiRemainder[1] : T);
  for (i32 col = t->iFirstCol; col <= t->iLastCol; ++col) {
    const i32 x0 = col * T;
    const i32 tw = col == t->iLastCol ? t->aiRemainder[2] : (col == t->iFirstCol ? t->aiRemainder[0] : T);
    i64 p00x, p00y, p10x, p10y, p01x, p01y, p11x, p11y;
    corner(x0, y0, &p00x, &p00y);
    corner(x0 + T, y0, &p10x, &p10y);
    corner(x0, y0 + T, &p01x, &p01y);
    corner(x0 + T, y0 + T, &p11x, &p11y);
    if (!(p10x > p00x && p11x > p01x && p01y > p00y && p11y > p10y)) continue;  // folded tile
    // Rows whose left and right edge points lie inside the valid area.
    i64 vlo = 0, vhi = th - 1;
    {
      const i64 dl = p01y - p00y, dr = p11y - p10y;
      vlo = std::max({vlo, CeilDiv(T * ymin - T * p00y, dl), CeilDiv(T * ymin - T * p10y, dr)});
      vhi = std::min({vhi, FloorDiv(T * ymax - T * p00y, dl), FloorDiv(T * ymax - T * p10y, dr)});
    }
    // Columns whose top and bottom edge points lie inside it.
    i64 ulo = 0, uhi = tw - 1;
    {
      const i64 dt = p10x - p00x, db = p11x - p01x;
      ulo = std::max({ulo, CeilDiv(T * xmin - T * p00x, dt), CeilDiv(T * xmin - T * p01x, db)});
      uhi = std::min({uhi, FloorDiv(T * xmax - T * p00x, dt), FloorDiv(T * xmax - T * p01x, db)});
    }
    const i64 lastCol16 = 16 * static_cast<i64>(W - 1);
    if ((p10x >= lastCol16 || p11x >= lastCol16) && uhi >= ulo && ((uhi - ulo + 1) % 4) == 0) --uhi;
    if (vlo > vhi || ulo > uhi) continue;

    const i64 d00x = p00x - 16 * static_cast<i64>(x0), d00y = p00y - 16 * static_cast<i64>(y0);
    const i64 d10x = p10x - 16 * static_cast<i64>(x0 + T), d10y = p10y - 16 * static_cast<i64>(y0);
    const i64 d01x = p01x - 16 * static_cast<i64>(x0), d01y = p01y - 16 * static_cast<i64>(y0 + T);
    const i64 d11x = p11x - 16 * static_cast<i64>(x0 + T), d11y = p11y - 16 * static_cast<i64>(y0 + T);
    const i32 cx0 = x0 + static_cast<i32>(ulo), cx1 = x0 + static_cast<i32>(uhi) + 1;
    for (i64 v = vlo; v <= vhi; ++v) {
      const i64 lx = T * d00x + v * (d01x - d00x), rx = T * d10x + v * (d11x - d10x);
      const i64 ly = T * d00y + v * (d01y - d00y), ry = T * d10y + v * (d11y - d10y);
      const i64 sx = rx - lx, sy = ry - ly;
      const i64 dx = T * lx + ulo * sx, dy = T * ly + ulo * sy;
      const i32 y = y0 + static_cast<i32>(v);
      u8* drow = df.pu8Plane[0] + static_cast<ptrdiff_t>(y) * df.iPitch[0];
      const u8* sp = sf.pu8Plane[0];
      const i32 spitch = sf.iPitch[0];
      i64 cmin, cmax, rmin, rmax;
      RowReach(y, cx0, cx1, dx, dy, sx, sy, k, &cmin, &cmax, &rmin, &rmax);
      if (fmt == VL_PIXFMT_ELEM32) {
        Elem32Px px{sp, drow, spitch, y, k, rb};
        WalkRow(cx0, cx1, dx, dy, sx, sy, px);
        continue;
      }
      if (nearest) {
        if (cmin >= rb.cmin && cmax + 1 <= rb.cmax && rmin >= rb.rmin && rmax <= rb.rmax) {
          Eprt_WarpRowNearest(sp, drow, spitch, y, cx0, cx1, dx, dy, sx, sy, s);
        } else {
          NearestClampPx px{sp, drow, spitch, y, k, rb};
          WalkRow(cx0, cx1, dx, dy, sx, sy, px);
        }
      } else {
        if (cmin >= rb.cmin && cmax + 2 <= rb.cmax && rmin >= rb.rmin && rmax + 1 <= rb.rmax) {
          bilinearRow(sp, drow, spitch, y, cx0, cx1, dx, dy, sx, sy, s);
        } else {
          BilinearClampPx px{sp, drow, spitch, y, k, 2 * s, (static_cast<i64>(1) << k) - 1, rb};
          WalkRow(cx0, cx1, dx, dy, sx, sy, px);
        }
      }
      if (twoPlane && (y & 1)) {
        ChromaPx px{sf.pu8Plane[1],
                    df.pu8Plane[1] + static_cast<ptrdiff_t>(y >> 1) * df.iPitch[1],
                    sf.iPitch[1],
                    y,
                    k,
                    -(mg[1] >> 1),
                    (H >> 1) - 1 + (mg[3] >> 1),
                    -(mg[0] >> 1),
                    (W >> 1) - 1 + (mg[2] >> 1),
                    df.iWidth >> 1};
        WalkRow(cx0, cx1, dx, dy, sx, sy, px);
      }
    }
  }
}

// Planes present and rows no shorter than their pitch: luma (or 4-byte
// elements) of width pixels, and width / 2 chroma pairs.
bool FrameOk(const ImageFrame* f) {
  if (!f->pu8Plane[0] || f->iWidth < 1 || f->iHeight < 1) return false;
  const i64 rowBytes = static_cast<i64>(f->iWidth) * (f->uPixFmt == VL_PIXFMT_ELEM32 ? 4 : 1);
  if (f->iPitch[0] < rowBytes) return false;
  if (f->uPixFmt == PIXFMT_NV12 || f->uPixFmt == PIXFMT_NV21) {
    if (!f->pu8Plane[1]) return false;
    if (f->iHeight > 1 && f->iPitch[1] < 2 * static_cast<i64>(f->iWidth / 2)) return false;
  }
  return true;
}

// G = H^-1 (LU); false when H or G holds a value that is no number or H is
// singular.
bool InvertHomography(const cv::Mat& H, cv::Mat* G) {
  for (i32 r = 0; r < 3; ++r)
    for (i32 c = 0; c < 3; ++c)
      if (!std::isfinite(H.at<f64>(r, c))) return false;
  if (cv::invert(H, *G, cv::DECOMP_LU) == 0.0) return false;
  for (i32 r = 0; r < 3; ++r)
    for (i32 c = 0; c < 3; ++c)
      if (!std::isfinite(G->at<f64>(r, c))) return false;
  return true;
}

}  // namespace

bool Eprt_WarpHomographyOk(const f64 H[9]) {
  if (!H) return false;
  const cv::Mat h(3, 3, CV_64FC1, const_cast<f64*>(H));
  cv::Mat G;
  return InvertHomography(h, &G);
}

void Eprt_WarpRowNearest(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1, i64 dispX,
                         i64 dispY, i64 stepX, i64 stepY, i32 s) {
  NearestPx px{src, dstRow, srcPitch, dstRowIndex, 2 * s + 4};
  WalkRow(x0, x1, dispX, dispY, stepX, stepY, px);
}

void Eprt_WarpRowBilinear(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1, i64 dispX,
                          i64 dispY, i64 stepX, i64 stepY, i32 s) {
  PickBilinearRow()(src, dstRow, srcPitch, dstRowIndex, x0, x1, dispX, dispY, stepX, stepY, s);
}

void Eprt_WarpRowBilinear_C(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1, i64 dispX,
                            i64 dispY, i64 stepX, i64 stepY, i32 s) {
  const i32 k = 2 * s + 4;
  BilinearPx px{src, dstRow, srcPitch, dstRowIndex, k, 2 * s, (static_cast<i64>(1) << k) - 1};
  WalkRow(x0, x1, dispX, dispY, stepX, stepY, px);
}

namespace {

// The lanes of one block of four pairs (see Eprt_WarpRowBilinear_NEON).
struct WarpTaps8 {
  simde_uint16x8_t up = simde_vdupq_n_u16(0), dn = simde_vdupq_n_u16(0), weights = simde_vdupq_n_u16(0);
  static u16 Load16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  }
  // Pair J of the block starting at column x; the displacement moves on to
  // the next pair.
  template <int J>
  void Pair(const u8* src, ptrdiff_t pitch, i32 y, i32 x, i32 s2, i64* dx, i64* dy, i64 step2, i64 step2y) {
    const i32 vx = static_cast<i32>(*dx >> s2), vy = static_cast<i32>(*dy >> s2);
    const u8* p = src + static_cast<ptrdiff_t>(y + (vy >> 4)) * pitch + x + 2 * J + (vx >> 4);
    up = simde_vsetq_lane_u16(Load16(p), up, 2 * J);
    up = simde_vsetq_lane_u16(Load16(p + 1), up, 2 * J + 1);
    dn = simde_vsetq_lane_u16(Load16(p + pitch), dn, 2 * J);
    dn = simde_vsetq_lane_u16(Load16(p + pitch + 1), dn, 2 * J + 1);
    weights = simde_vsetq_lane_u16(static_cast<u16>((vx & 15) | (vy & 15) << 8), weights, J);
    *dx += step2;
    *dy += step2y;
  }
};

}  // namespace

void Eprt_WarpRowBilinear_NEON(const u8* src, u8* dstRow, i32 srcPitch, i32 dstRowIndex, i32 x0, i32 x1,
                               i64 dispX, i64 dispY, i64 stepX, i64 stepY, i32 s) {
  const i32 k = 2 * s + 4;
  const i64 fmask = (static_cast<i64>(1) << k) - 1;
  BilinearPx px{src, dstRow, srcPitch, dstRowIndex, k, 2 * s, fmask};
  i32 x = x0;
  i64 dx = dispX, dy = dispY;
  const i32 head = std::min((x0 + 3) & ~3, x1);
  for (; x < head; ++x) {
    px.Single(x, dx, dy);
    dx += stepX;
    dy += stepY;
  }
  // Eight columns (four pairs) per step. Pixel 2j of pair j blends taps 0
  // and 1 of each source row, pixel 2j + 1 taps 1 and 2: the two 16-bit
  // loads at p and p + 1 are exactly those tap pairs (the bytes the plain
  // rule reads), so 16-bit lane 2j of a row vector holds pixel 2j's taps and
  // lane 2j + 1 pixel 2j + 1's; narrowing splits them into left and right
  // taps. The pair's weights (fx low, fy high) go into 16-bit lane j and one
  // table lookup spreads them to the pixels. The blends run in 16-bit lanes.
  static const u8 kSpread[16] = {0, 0, 2, 2, 4, 4, 6, 6, 1, 1, 3, 3, 5, 5, 7, 7};
  const simde_uint8x16_t spread = simde_vld1q_u8(kSpread);
  const simde_uint8x8_t k16b = simde_vdup_n_u8(16);
  const simde_uint16x8_t k16 = simde_vdupq_n_u16(16), k128 = simde_vdupq_n_u16(128);
  const i32 s2 = 2 * s;
  const i64 step2 = 2 * stepX, step2y = 2 * stepY;
  const ptrdiff_t pitch = srcPitch;
  WarpTaps8 t;
  for (; x + 8 <= x1; x += 8) {
    t.Pair<0>(src, pitch, dstRowIndex, x, s2, &dx, &dy, step2, step2y);
    t.Pair<1>(src, pitch, dstRowIndex, x, s2, &dx, &dy, step2, step2y);
    t.Pair<2>(src, pitch, dstRowIndex, x, s2, &dx, &dy, step2, step2y);
    t.Pair<3>(src, pitch, dstRowIndex, x, s2, &dx, &dy, step2, step2y);
    const simde_uint8x16_t w = simde_vqtbl1q_u8(simde_vreinterpretq_u8_u16(t.weights), spread);
    const simde_uint8x8_t fx8 = simde_vget_low_u8(w), fy8 = simde_vget_high_u8(w);
    const simde_uint8x8_t gy8 = simde_vsub_u8(k16b, fy8);
    // a = (16 - fy) p00 + fy p10, b = (16 - fy) p01 + fy p11 (at most 4080).
    const simde_uint16x8_t a =
        simde_vmlal_u8(simde_vmull_u8(simde_vmovn_u16(t.up), gy8), simde_vmovn_u16(t.dn), fy8);
    const simde_uint16x8_t b =
        simde_vmlal_u8(simde_vmull_u8(simde_vshrn_n_u16(t.up, 8), gy8), simde_vshrn_n_u16(t.dn, 8), fy8);
    const simde_uint16x8_t fx16 = simde_vmovl_u8(fx8);
    // (16 - fx) a + fx b + 128 stays below 65536.
    simde_uint16x8_t acc = simde_vmlaq_u16(simde_vmulq_u16(a, simde_vsubq_u16(k16, fx16)), b, fx16);
    acc = simde_vaddq_u16(acc, k128);
    simde_vst1_u8(dstRow + x, simde_vshrn_n_u16(acc, 8));
  }
  for (; x + 4 <= x1; x += 4) {
    px.Pair(x, dx, dy);
    dx += 2 * stepX;
    dy += 2 * stepY;
    px.Pair(x + 2, dx, dy);
    dx += 2 * stepX;
    dy += 2 * stepY;
  }
  for (; x < x1; ++x) {
    px.Single(x, dx, dy);
    dx += stepX;
    dy += stepY;
  }
}

void Eprt_WarpTileTask(void* record) {
  EprtWarpTask* t = static_cast<EprtWarpTask*>(record);
  WarpBand(t);
  t->iStatus = EPRT_OK;
}

i32 Eprt_WarpTileShift(i32 m) {
  // Sides below 20 take the largest tile (one tile covers the frame); from 20
  // on, s grows by one each time the side doubles (11 to 22 tiles a side).
  constexpr i32 kLargest = 10;
  constexpr i32 kBelow[] = {44, 88, 176, 352, 704, 1408, 2816, 5632, 11264};
  if (m < 20) return kLargest;
  i32 s = 1;
  for (i32 limit : kBelow) {
    if (m < limit) return s;
    ++s;
  }
  return kLargest;
}

i32 Eprt_WarpWorkSize(i32 a, i32 b) {
  const i32 s = Eprt_WarpTileShift(std::max(a, b));
  return (((b - 1) >> s) + 1) * 2 * EPRT_WARP_BAND_BYTES;
}

i32 Eprt_WarpBands(MemHandle mem, WorkerPool* pool, i32 tasks, const ImageFrame* src, const ImageFrame* dst,
                   const f64 g2x2[4], const f64 g02g12[2], const f64 denom[3], const i32* region, i32* outRegion,
                   i32 mode, EprtWarpScratch* scratch, const i32* margins) {
  if (region || !src || !dst || !g2x2 || !g02g12 || !denom) return EPRT_BAD_ARG;
  const i32 W = dst->iWidth, H = dst->iHeight;
  if (outRegion) {
    outRegion[0] = 0;
    outRegion[1] = 0;
    outRegion[2] = W;
    outRegion[3] = H;
  }
  if (W < 1 || H < 1) return EPRT_OK;
  (void)tasks;  // the pool's threads share the bands whatever the count
  static const i32 kNoMargins[4] = {0, 0, 0, 0};
  if (!margins) margins = kNoMargins;

  // Corners of the destination in the source, rounded: an integer translation
  // is a copy.
  auto mapRound = [&](i32 x, i32 y, i32* ox, i32* oy) {
    const f64 d = (-denom[0]) * x + (-denom[1]) * y + denom[2];
    if (!(d > 0.0)) {
      *ox = x;
      *oy = y;
      return;
    }
    *ox = RoundClamp((g2x2[0] * x + g2x2[1] * y + g02g12[0]) / d);
    *oy = RoundClamp((g2x2[2] * x + g2x2[3] * y + g02g12[1]) / d);
  };
  i32 x00, y00, xw0, yw0, x0h, y0h, xwh, ywh;
  mapRound(0, 0, &x00, &y00);
  mapRound(W, 0, &xw0, &yw0);
  mapRound(0, H, &x0h, &y0h);
  mapRound(W, H, &xwh, &ywh);
  if (static_cast<i64>(xw0) - x00 == W && static_cast<i64>(y0h) - y00 == H && x00 == x0h && xw0 == xwh &&
      y00 == yw0 && y0h == ywh) {
    ImageFrame d = *dst;
    const i32 tx = x00, ty = y00;
    if (tx == 0 && ty == 0) {
      const i32 st = ImgOp_FrameCopy(&d, src);
      return st == VL_OK ? EPRT_OK : EPRT_BAD_ARG;
    }
    IntRect sr{std::max(tx, 0), std::max(ty, 0), std::min(W + tx, W), std::min(H + ty, H)};
    if (sr.right <= sr.left || sr.bottom <= sr.top) return EPRT_OK;
    IntRect dr{sr.left - tx, sr.top - ty, sr.right - tx, sr.bottom - ty};
    const i32 st = ImgOp_FrameCropCopy(&d, &dr, src, &sr);
    return st == VL_OK ? EPRT_OK : EPRT_BAD_ARG;
  }

  const i32 s = Eprt_WarpTileShift(std::max(src->iWidth, src->iHeight));
  const i32 T = 1 << s;
  const i32 nb = ((H - 1) >> s) + 1;
  const i32 lastCol = (W - 1) >> s;
  const i32 need = EPRT_WARP_BAND_BYTES * nb;
  void* buf = nullptr;
  bool ownBuf = false;
  if (scratch && scratch->pvBuf && scratch->iSize >= need &&
      reinterpret_cast<uintptr_t>(scratch->pvBuf) % alignof(EprtWarpTask) == 0) {
    buf = scratch->pvBuf;
  } else {
    buf = MMemAlloc(mem, static_cast<size_t>(need));
    if (!buf) return EPRT_NO_MEMORY;
    if (scratch) {
      scratch->pvBuf = buf;
      scratch->iSize = need;
    } else {
      ownBuf = true;
    }
  }
  EprtWarpTask* recs = static_cast<EprtWarpTask*>(buf);

  EprtWarpTask tmpl;
  std::memset(&tmpl, 0, sizeof(tmpl));
  tmpl.pstSrc = src;
  tmpl.pstDst = dst;
  tmpl.iMode = mode;
  tmpl.iFirstCol = 0;
  tmpl.iFirstBand = 0;
  tmpl.iLastCol = lastCol;
  tmpl.iLastBand = nb - 1;
  tmpl.iShift = s;
  tmpl.aiRemainder[0] = lastCol == 0 ? W : T;
  tmpl.aiRemainder[1] = nb == 1 ? H : T;
  tmpl.aiRemainder[2] = W - lastCol * T;
  tmpl.aiRemainder[3] = H - (nb - 1) * T;
  tmpl.dG00 = g2x2[0];
  tmpl.dG01 = g2x2[1];
  tmpl.dG10 = g2x2[2];
  tmpl.dG11 = g2x2[3];
  tmpl.pdG02G12 = g02g12;
  tmpl.pdDenom = denom;
  tmpl.piMargins = margins;
  for (i32 b = 0; b < nb; ++b) {
    recs[b] = tmpl;
    recs[b].iBand = b;
  }
  // Every band goes to the pool, whose workers and this thread claim them in
  // order until none is left (a band the pool refuses runs here): the bands
  // write disjoint rows, so who runs which does not change the result.
  VlBand_Run(pool, Eprt_WarpTileTask, recs, nb);
  if (ownBuf) MMemFree(mem, buf);
  return EPRT_OK;
}

i32 Eprt_WarpImage(MemHandle mem, WorkerPool* pool, i32 tasks, const ImageFrame* src, const ImageFrame* dst,
                   const cv::Mat* H, i32 mode, EprtWarpScratch* scratch, const i32* margins) {
  if (tasks <= 0) tasks = 2;
  if (!src || !dst || src == dst) return EPRT_BAD_ARG;
  if (src->pu8Plane[0] == dst->pu8Plane[0]) return EPRT_BAD_ARG;
  if (src->uPixFmt != dst->uPixFmt) return EPRT_BAD_ARG;
  const u32 fmt = src->uPixFmt;
  if (fmt != PIXFMT_NV12 && fmt != PIXFMT_NV21 && fmt != VL_PIXFMT_ELEM32 && fmt != PIXFMT_GRAY8) return EPRT_BAD_ARG;
  if (fmt == VL_PIXFMT_ELEM32 && mode != 1) return EPRT_BAD_ARG;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return EPRT_BAD_ARG;
  if (!FrameOk(src) || !FrameOk(dst)) return EPRT_BAD_ARG;
  if (!H || H->rows != 3 || H->cols != 3 || H->type() != CV_64FC1) return EPRT_BAD_ARG;
  // A homography of NaN, zeros or rank below 3 has no inverse to sample with.
  cv::Mat G;
  if (!InvertHomography(*H, &G)) return EPRT_BAD_ARG;
  const f64 g2x2[4] = {G.at<f64>(0, 0), G.at<f64>(0, 1), G.at<f64>(1, 0), G.at<f64>(1, 1)};
  const f64 g02g12[2] = {G.at<f64>(0, 2), G.at<f64>(1, 2)};
  const f64 denom[3] = {-G.at<f64>(2, 0), -G.at<f64>(2, 1), G.at<f64>(2, 2)};

  WorkerPool* own = nullptr;
  if (!pool) {
    own = WorkerPool_Create(0, static_cast<u32>(std::min(tasks, WORKER_POOL_MAX_THREADS)));
    if (!own) return EPRT_NO_MEMORY;
    pool = own;
  }
  EprtWarpScratch local{nullptr, 0};
  if (scratch) local = *scratch;
  const i32 st = Eprt_WarpBands(mem, pool, tasks, src, dst, g2x2, g02g12, denom, nullptr, nullptr, mode, &local,
                                margins);
  if (local.pvBuf && (!scratch || local.pvBuf != scratch->pvBuf)) MMemFree(mem, local.pvBuf);
  if (own) WorkerPool_Destroy(own);
  return st;
}

void Eprt_WarpSourceBox(const cv::Mat* H, i32 width, i32 height, i32 box[4]) {
  const cv::Mat G = H->inv(cv::DECOMP_LU);
  auto map = [&](i32 x, i32 y, i32* ox, i32* oy) {
    const f64 d = G.at<f64>(2, 0) * x + G.at<f64>(2, 1) * y + G.at<f64>(2, 2);
    if (!(d > 0.0)) {
      *ox = x;
      *oy = y;
      return;
    }
    *ox = RoundClamp((G.at<f64>(0, 0) * x + G.at<f64>(0, 1) * y + G.at<f64>(0, 2)) / d);
    *oy = RoundClamp((G.at<f64>(1, 0) * x + G.at<f64>(1, 1) * y + G.at<f64>(1, 2)) / d);
  };
  i32 x00, y00, xw0, yw0, x0h, y0h, xwh, ywh;
  map(0, 0, &x00, &y00);
  map(width, 0, &xw0, &yw0);
  map(0, height, &x0h, &y0h);
  map(width, height, &xwh, &ywh);
  box[0] = std::min(x00, x0h);
  box[1] = std::min(y00, yw0);
  box[2] = std::max(xw0, xwh);
  box[3] = std::max(y0h, ywh);
}

i32 Eprt_WarpMargin(i32 width, i32 height, const i32 box[4]) {
  const i64 m = std::max({static_cast<i64>(box[2]) - width, -static_cast<i64>(box[0]), -static_cast<i64>(box[1]),
                          static_cast<i64>(box[3]) - height}) +
                2;
  return static_cast<i32>(std::max<i64>(0, std::min<i64>(m, INT32_MAX)));
}

i32 Eprt_DetectorWorkSize(i32 rows, i32 cols, const EprtFeatureParams* params) {
  const i64 w = cols, h = rows;
  i64 a = 24 * w * h;
  if (params->blockSize != 3) a += 12 * ((params->blockSize | 1) + w);
  i64 b = 4 * w * h + 4 * w + 8 * (w - 2) * (h - 2);
  if (params->minDistance >= 1.0) {
    const i64 c = static_cast<i64>(params->minDistance + 0.5);
    const i64 g = ((w + c - 1) / c) * ((h + c - 1) / c);
    b += 41 * g;
  }
  const i64 r = 4 * w * h + std::max(a, b) + 1048576;
  return static_cast<i32>(std::min<i64>(r, INT32_MAX));
}
