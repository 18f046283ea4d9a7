// Strip transforms and the cutting of every frame's strip for one tile.
#include <algorithm>
#include <cstring>

#include "night/night_boxmean.h"
#include "night/night_image.h"
#include "night/strip/night_strip.h"
#include "night/strip/night_warp.h"

namespace {

// True where plane 1 holds interleaved two-byte chroma pairs, which decides whether chroma is
// handled at all in the border code below.
bool IsPairs(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }

// Halves go away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3, because the cast
// itself cuts toward zero.
inline i32 RoundAway(f32 v) { return v > 0 ? static_cast<i32>(v + 0.5f) : static_cast<i32>(v - 0.5f); }

// A w x h view of img at (x, y), chroma at the matching place.
ImageFrame View(const ImageFrame& img, i32 x, i32 y, i32 w, i32 h) {
  // The view shares the pixels and pitches of img and owns nothing; writing through it changes
  // img.
  ImageFrame v = img;
  v.iWidth = w;
  v.iHeight = h;
  v.pu8Plane[0] = img.pu8Plane[0] + static_cast<i64>(img.iPitch[0]) * y + x;
  if (IsPairs(img.uPixFmt)) {
    // Clearing the low bit keeps the view on the first byte of a pair: x = 5 starts at chroma byte
    // 4.
    v.pu8Plane[1] = img.pu8Plane[1] + static_cast<i64>(img.iPitch[1]) * (y >> 1) + (x & ~1);
  } else if (img.uPixFmt == PIXFMT_I420) {
    v.pu8Plane[1] = img.pu8Plane[1] + static_cast<i64>(img.iPitch[1]) * (y >> 1) + (x >> 1);
    v.pu8Plane[2] = img.pu8Plane[2] + static_cast<i64>(img.iPitch[2]) * (y >> 1) + (x >> 1);
  }
  return v;
}

// Projective mapping to whole pixels. T[8] is read even for an affine transform, which therefore
// needs 0, 0, 1 in its last three entries; the divisor must not be zero.
void MapPoint(const f32* T, f32 x, f32 y, i32* ox, i32* oy) {
  const f32 w = T[6] * x + T[7] * y + T[8];
  *ox = RoundAway((T[0] * x + T[1] * y + T[2]) / w);
  *oy = RoundAway((T[3] * x + T[4] * y + T[5]) / w);
}

}  // namespace

// Composes each transform with strip coordinates, so D at (x, y) equals M at (sx x + ox, sy y +
// oy). With M the identity, unit scales and ox = 100, strip column 0 maps to frame column 100. src
// and dst must be separate, since M[0] is read again after D[0] is written.
void NightStrip_ToStripTransform(f32* const* src, f32** dst, i32 N, i32 kind, f32 sx, f32 sy, f32 ox, f32 oy) {
  for (i32 i = 0; i < N; ++i) {
    const f32* M = src[i];
    f32* D = dst[i];
    // Kind 1 writes just the first six entries, and a kind other than 1 or 2 leaves D as it was.
    if (kind != 1 && kind != 2) continue;
    D[0] = M[0] * sx;
    D[1] = M[1] * sy;
    D[2] = M[2] + (M[0] * ox + M[1] * oy);
    D[3] = M[3] * sx;
    D[4] = M[4] * sy;
    D[5] = M[5] + (M[3] * ox + M[4] * oy);
    if (kind == 2) {
      D[6] = M[6] * sx;
      D[7] = M[7] * sy;
      // Scaling all entries by one factor leaves a projective mapping unchanged, so D[8] can be
      // brought to 1. The divisor is the old D[8] at the strip's origin and must not be zero.
      const f32 q = 1.0f / (M[8] + (M[6] * ox + M[7] * oy));
      for (i32 k = 0; k < 8; ++k) D[k] *= q;
      D[8] = 1.0f;
    }
  }
}

void NightStrip_ToStripGridTransform(f32* const* grids, f32** dst, i32 N, i32 s, i32 kind, f32 sx, f32 sy, f32 ox,
                                     f32 oy) {
  // Cells are packed at 6 floats for kind 1 and 9 otherwise, in both src and dst.
  const i32 cf = kind == 1 ? 6 : 9;
  for (i32 i = 0; i < N; ++i)
    for (i32 c = 0; c < s * s; ++c) {
      f32* srcCell = grids[i] + static_cast<i64>(c) * cf;
      f32* dstCell = dst[i] + static_cast<i64>(c) * cf;
      NightStrip_ToStripTransform(&srcCell, &dstCell, 1, kind, sx, sy, ox, oy);
    }
}

// Finds how far the other frames' mapped strips reach past each frame edge, as left, right, top,
// bottom in ext. ext is also input: values already there are only raised, so the caller can start
// from its own margin. The result sizes the bands that are filled from the blurred reference.
void NightStrip_OutsideReach(i32 frameW, i32 frameH, i32 innerW, i32 innerH, i32 gx, i32 gy, i32* ext, i32* flags,
                             i32 s, f32** transforms, i32 N, i32 ref) {
  i32& left = ext[0];
  i32& right = ext[1];
  i32& top = ext[2];
  i32& bottom = ext[3];
  for (i32 i = 0; i < N; ++i) {
    if (i == ref) continue;
    // A strip can touch up to four grid cells, so the cell and its right and lower neighbours are
    // all measured, and those outside the grid are skipped.
    for (i32 row = gy; row <= gy + 1; ++row)
      for (i32 col = gx; col <= gx + 1; ++col) {
        if (row < 0 || col < 0 || row >= s || col >= s) continue;
        if (s == 1 && (row != 0 || col != 0)) continue;
        const f32* T = transforms[i] + static_cast<i64>(row * s + col) * 9;
        i32 x[4], y[4];
        MapPoint(T, 0, 0, &x[0], &y[0]);
        MapPoint(T, static_cast<f32>(innerW), 0, &x[1], &y[1]);
        MapPoint(T, 0, static_cast<f32>(innerH), &x[2], &y[2]);
        MapPoint(T, static_cast<f32>(innerW), static_cast<f32>(innerH), &x[3], &y[3]);
        // The left edge is judged by both left corners, as a rotation can push out just one of
        // them. A corner at -12 gives a reach of 12.
        const i32 minL = std::min(x[0], x[2]);
        if (minL < 0) left = std::max(left, -minL);
        right = std::max(right, std::max(std::max(x[1], x[3]), frameW) - frameW);
        const i32 minT = std::min(y[0], y[1]);
        if (minT < 0) top = std::max(top, -minT);
        bottom = std::max(bottom, std::max(std::max(y[2], y[3]), frameH) - frameH);
      }
  }
  const i32 lim[4] = {innerW, innerW, innerH, innerH};
  for (i32 k = 0; k < 4; ++k) {
    i32 v = std::min(ext[k], lim[k]);
    // Any reach becomes an even width of at least 64: 10 becomes 64, and 101 becomes 104. This can
    // exceed the inner size that was just applied as a limit, so users of ext clamp it again.
    if (v > 0) v = std::max((v + 4) & ~1, 64);
    ext[k] = v;
    flags[k] = v > 0;
  }
}

// Blurs an area of interleaved chroma by splitting it into two planes, since the box mean works on
// single-channel data. x and widthBytes are bytes, y and rows are chroma rows; planeD and planeE
// must each hold 2 x w x rows bytes.
i32 NightStrip_BlurBandUV(const ImageFrame* src, ImageFrame* dst, NightStripWork* work, i32 x, i32 y, i32 widthBytes,
                          i32 rows) {
  const i32 w = widthBytes / 2;
  if (w < 1 || rows < 1) return VL_OK;
  u8* D = work->planeD;
  u8* E = work->planeE;
  const i64 plane = static_cast<i64>(w) * rows;
  for (i32 r = 0; r < rows; ++r) {
    const u8* s = src->pu8Plane[1] + static_cast<i64>(y + r) * src->iPitch[1] + x;
    for (i32 k = 0; k < w; ++k) {
      D[static_cast<i64>(r) * w + k] = s[2 * k];
      D[plane + static_cast<i64>(r) * w + k] = s[2 * k + 1];
    }
  }
  for (i32 c = 0; c < 2; ++c) {
    // The radius argument is fixed at 2 here, whatever size BlurBands was given for luma.
    const i32 st = NightImg_BoxMeanPlane(0, D + c * plane, w, rows, w, E + c * plane, w, 2, work->boxAcc);
    if (st != VL_OK) return st;
  }
  for (i32 r = 0; r < rows; ++r) {
    u8* d = dst->pu8Plane[1] + static_cast<i64>(y + r) * dst->iPitch[1] + x;
    for (i32 k = 0; k < w; ++k) {
      d[2 * k] = E[static_cast<i64>(r) * w + k];
      d[2 * k + 1] = E[plane + static_cast<i64>(r) * w + k];
    }
  }
  return VL_OK;
}

// Writes blurred pixels into the flagged edge bands of dst and leaves the rest of dst alone. src
// and dst must not share pixels, because later bands read src where earlier ones have written.
i32 NightStrip_BlurBands(const ImageFrame* src, ImageFrame* dst, NightStripWork* work, i32 size, const i32* ext,
                         const i32* flags) {
  // A box of 3 has radius 1 and a box of 5 radius 2.
  const i32 r = size / 2;
  const i32 w = src->iWidth, h = src->iHeight;
  const i32 left = std::min(ext[0], w), right = std::min(ext[1], w);
  const i32 top = std::min(ext[2], h), bottom = std::min(ext[3], h);
  auto band = [&](i32 x, i32 y, i32 bw, i32 bh) -> i32 {
    if (bw < 1 || bh < 1) return VL_OK;
    const u8* s = src->pu8Plane[0] + static_cast<i64>(y) * src->iPitch[0] + x;
    u8* d = dst->pu8Plane[0] + static_cast<i64>(y) * dst->iPitch[0] + x;
    return NightImg_BoxMeanPlane(0, s, bw, bh, src->iPitch[0], d, dst->iPitch[0], r, work->boxAcc);
  };
  i32 st = VL_OK;
  if (flags[2] && st == VL_OK) st = band(0, 0, w, top);
  if (flags[3] && st == VL_OK) st = band(0, h - bottom, w, bottom);
  // Side bands run the full height and replace the corners written by the top and bottom bands.
  // Both are computed from src, so a corner is not blurred twice.
  if (flags[0] && st == VL_OK) st = band(0, 0, left, h);
  if (flags[1] && st == VL_OK) st = band(w - right, 0, right, h);
  if (st != VL_OK || !IsPairs(src->uPixFmt)) return st;
  // Chroma rows are half the luma rows, while a row of pairs is as many bytes wide as luma. Widths
  // are made even so that no pair is split.
  const i32 ew = w & ~1, crows = h / 2;
  if (flags[2]) st = NightStrip_BlurBandUV(src, dst, work, 0, 0, ew, top / 2);
  if (flags[3] && st == VL_OK) st = NightStrip_BlurBandUV(src, dst, work, 0, crows - bottom / 2, ew, bottom / 2);
  if (flags[0] && st == VL_OK) st = NightStrip_BlurBandUV(src, dst, work, 0, 0, left & ~1, crows);
  if (flags[1] && st == VL_OK) st = NightStrip_BlurBandUV(src, dst, work, ew - (right & ~1), 0, right & ~1, crows);
  return st;
}

void NightStrip_ReplicateMargins(ImageFrame* strip, i32 ox, i32 oy, i32 frameW, i32 frameH, i32 m) {
  const i32 Ws = strip->iWidth, Hs = strip->iHeight;
  // Each side copies from the line just inside its margin, so at least one row and column must
  // remain between the margins; otherwise the strip is left untouched.
  if (m < 1 || 2 * m >= Ws || 2 * m >= Hs) return;
  u8* p0 = strip->pu8Plane[0];
  const i32 pt0 = strip->iPitch[0];
  const bool pairs = IsPairs(strip->uPixFmt);
  u8* p1 = strip->pu8Plane[1];
  const i32 pt1 = strip->iPitch[1];
  auto row0 = [&](i32 y) { return p0 + static_cast<i64>(y) * pt0; };
  auto row1 = [&](i32 y) { return p1 + static_cast<i64>(y) * pt1; };
  if (oy < 0) {
    // Rows are filled before columns. The column pass then runs over the copied rows too, which
    // gives each corner the value of the nearest inner corner.
    for (i32 y = 0; y < m; ++y) std::memcpy(row0(y), row0(m), static_cast<size_t>(Ws));
    if (pairs && m >= 2)
      for (i32 y = 0; y < m / 2; ++y) std::memcpy(row1(y), row1(m / 2), static_cast<size_t>(Ws));
  }
  if (oy + Hs > frameH) {
    // With Hs = 96 and m = 16, rows 80 to 95 repeat row 79, and chroma rows 40 to 47 repeat row
    // 39.
    for (i32 y = Hs - m; y < Hs; ++y) std::memcpy(row0(y), row0(Hs - 1 - m), static_cast<size_t>(Ws));
    if (pairs && m >= 2)
      for (i32 y = Hs / 2 - m / 2; y < Hs / 2; ++y) std::memcpy(row1(y), row1(Hs / 2 - 1 - m / 2), static_cast<size_t>(Ws));
  }
  for (i32 y = 0; y < Hs; ++y) {
    u8* r = row0(y);
    if (ox < 0) std::memset(r, r[m], static_cast<size_t>(m));
    if (ox + Ws > frameW) std::memset(r + Ws - m, r[Ws - 1 - m], static_cast<size_t>(m));
  }
  if (pairs && Hs >= 2)
    for (i32 y = 0; y < Hs / 2; ++y) {
      u8* r = row1(y);
      if (ox < 0 && m >= 2) {
        // Both bytes are taken together and repeated as a pair; a plain memset would mix the two
        // channels. m and Ws must be even for these offsets to start a pair.
        const u8 u = r[m], v = r[m + 1];
        for (i32 k = 0; k < m / 2; ++k) r[2 * k] = u, r[2 * k + 1] = v;
      }
      if (ox + Ws > frameW) {
        const u8 u = r[Ws - 2 - m], v = r[Ws - 1 - m];
        for (i32 k = 0; k < m / 2; ++k) r[Ws - m + 2 * k] = u, r[Ws - m + 2 * k + 1] = v;
      }
    }
}

// Builds a reference strip that crosses the frame edge, and prepares the other strips there as
// well: their edge bands receive a blurred copy of the reference. The blurred copy is made in one
// of the other strips, so no extra image is needed.
i32 NightStrip_ExtractRefBorder(const ImageFrame* refFrame, ImageFrame* strips, NightStripWork* work,
                                f32** transforms, i32 gx, i32 gy, i32 s, i32 ref, i32 N, i32 ox, i32 oy, i32 m,
                                i32 noise) {
  ImageFrame* R = &strips[ref];
  const i32 stripW = R->iWidth, stripH = R->iHeight;
  const i32 fw = refFrame->iWidth, fh = refFrame->iHeight;
  // The first strip that is not the reference serves as the staging image. With a single frame
  // there is none, and just the reference strip is built.
  const i32 staging = ref != 0 ? 0 : 1;
  ImageFrame* Hs = staging < N ? &strips[staging] : nullptr;
  const i32 size = noise > 50 ? 5 : 3;
  i32 ext[4] = {0, 0, 0, 0}, flags[4] = {0, 0, 0, 0};
  i32 innerW = stripW, innerX = 0, innerH = stripH, innerY = 0;
  // A side outside the frame gives up m pixels to the margin: with ox = -16 and m = 16 the inner
  // part starts at strip column 16, which is frame column 0.
  if (ox < 0) innerW -= m, innerX = m, ext[0] = m, flags[0] = 1;
  if (ox + innerW > fw) innerW -= m, ext[1] = m, flags[1] = 1;
  if (oy < 0) innerH -= m, innerY = m, ext[2] = m, flags[2] = 1;
  if (oy + innerH > fh) innerH -= m, ext[3] = m, flags[3] = 1;
  // The inner part, clipped to the frame (a reference that reaches further
  // than the margin keeps the rest of the strip as it was).
  {
    i32 fx = ox + innerX, fy = oy + innerY, cw = innerW, ch = innerH, sx0 = innerX, sy0 = innerY;
    // Whatever still lies outside moves the target inward by the same amount: ox = -40 with m = 16
    // gives fx = -24, so the copy starts at strip column 40 and is 24 narrower.
    if (fx < 0) cw += fx, sx0 -= fx, fx = 0;
    if (fy < 0) ch += fy, sy0 -= fy, fy = 0;
    cw = std::min(cw, fw - fx);
    ch = std::min(ch, fh - fy);
    // Even sizes keep the copied area in step with the halved chroma.
    cw &= ~1, ch &= ~1;
    if (cw > 0 && ch > 0) {
      ImageFrame from = View(*refFrame, fx, fy, cw, ch);
      ImageFrame to = View(*R, sx0, sy0, cw, ch);
      NightImg_Copy(&to, &from);
    }
  }
  // Raises the margin extents set above to what the other frames' transforms need, and may switch
  // on sides where the reference itself stays inside.
  if (s > 0) NightStrip_OutsideReach(fw, fh, innerW, innerH, gx, gy, ext, flags, s, transforms, N, ref);
  if (Hs && innerW > 0 && innerH > 0) {
    // The blur reads just the inner part, so it has to come after the copy above but does not
    // depend on the reference's margins, which are replicated further down.
    const ImageFrame rin = View(*R, innerX, innerY, innerW, innerH);
    ImageFrame hin = View(*Hs, innerX, innerY, innerW, innerH);
    const i32 st = NightStrip_BlurBands(&rin, &hin, work, size, ext, flags);
    if (st != VL_OK) return st;
    NightStrip_ReplicateMargins(Hs, ox, oy, fw, fh, m);
  }
  NightStrip_ReplicateMargins(R, ox, oy, fw, fh, m);
  if (!Hs) return VL_OK;
  for (i32 k = 0; k < 4; ++k)
    if (ext[k] > 0) ext[k] += 64;
  const i32 left = std::min(ext[0], stripW), right = std::min(ext[1], stripW);
  const i32 top = std::min(ext[2], stripH), bottom = std::min(ext[3], stripH);
  const bool pairs = IsPairs(Hs->uPixFmt);
  for (i32 i = 0; i < N; ++i) {
    // The staging strip already holds the bands, and the reference keeps its unblurred pixels.
    if (i == ref || i == staging) continue;
    ImageFrame* S = &strips[i];
    auto copyRows = [&](i32 plane, i32 y0, i32 rows) {
      // stripW bytes are right for both planes, since a row of chroma pairs is as wide in bytes as
      // a luma row.
      for (i32 y = y0; y < y0 + rows; ++y)
        std::memcpy(S->pu8Plane[plane] + static_cast<i64>(y) * S->iPitch[plane],
                    Hs->pu8Plane[plane] + static_cast<i64>(y) * Hs->iPitch[plane], static_cast<size_t>(stripW));
    };
    auto copyCols = [&](i32 plane, i32 rows, i32 x0, i32 bytes) {
      if (bytes < 1) return;
      for (i32 y = 0; y < rows; ++y)
        std::memcpy(S->pu8Plane[plane] + static_cast<i64>(y) * S->iPitch[plane] + x0,
                    Hs->pu8Plane[plane] + static_cast<i64>(y) * Hs->iPitch[plane] + x0, static_cast<size_t>(bytes));
    };
    if (top > 0) copyRows(0, 0, top);
    if (bottom > 0) copyRows(0, stripH - bottom, bottom);
    copyCols(0, stripH, 0, left);
    copyCols(0, stripH, stripW - right, right);
    if (pairs && stripH >= 2) {
      const i32 cr = stripH / 2;
      if (top > 0) copyRows(1, 0, top / 2);
      if (bottom > 0) copyRows(1, cr - bottom / 2, bottom / 2);
      // Column widths are byte counts here too. OutsideReach made the extents even, so with an
      // even strip width the copies begin and end on whole pairs.
      if (left > 0) copyCols(1, cr, 0, left);
      if (right > 0) copyCols(1, cr, stripW - right, right);
    }
  }
  return VL_OK;
}

namespace {

// The reference strip: scaled and shifted when its transform scales, else
// copied where the shifted strip lies inside the frame, else built with
// its replicated border. Tr: the reference's transform (or cell).
i32 ExtractReference(const ImageFrame* const* frames, ImageFrame* strips, NightStripWork* work, f32** T, i32 gx,
                     i32 gy, i32 s, const f32* Tr, i32 ref, i32 N, i32 refScale, i32 m, i32 noise) {
  const ImageFrame* rf = frames[ref];
  ImageFrame* R = &strips[ref];
  // Comparing with exactly 1 means that any scale change, however small, takes the resampling
  // path.
  if (refScale && Tr[0] != 1.0f) return NightWarp_ScaleShift(rf, R, Tr);
  // The paths from here on use just the rounded translation of Tr; its other entries are ignored.
  const i32 dx = RoundAway(Tr[2]), dy = RoundAway(Tr[5]);
  // This path and the scaled one write the reference strip alone. Only the border path below also
  // touches the other strips.
  if (dx >= 0 && dy >= 0 && dx + R->iWidth <= rf->iWidth && dy + R->iHeight <= rf->iHeight) {
    const ImageFrame from = View(*rf, dx, dy, R->iWidth, R->iHeight);
    NightImg_Copy(R, &from);
    return VL_OK;
  }
  return NightStrip_ExtractRefBorder(rf, strips, work, T, gx, gy, s, ref, N, dx, dy, m, noise);
}

}  // namespace

i32 NightStrip_Extract(const ImageFrame* const* frames, ImageFrame* strips, NightStripWork* work, f32** T, i32 ref,
                       i32 N, i32 refScale, i32 kind, i32 m, i32 noise) {
  // The reference must come first: its border path writes bands into the other strips, and run
  // later it would replace warped pixels. A plain transform counts as a grid of one cell, hence 0,
  // 0, 1.
  const i32 sr = ExtractReference(frames, strips, work, T, 0, 0, 1, T[ref], ref, N, refScale, m, noise);
  if (sr != VL_OK) return sr;
  for (i32 i = 0; i < N; ++i) {
    if (i == ref) continue;
    const i32 st = NightWarp_Transform(frames[i], &strips[i], T[i], kind, 1);
    // The first failure ends the work, with the strips before it already written.
    if (st != VL_OK) return st;
  }
  return VL_OK;
}

i32 NightStrip_ExtractGrid(const ImageFrame* const* frames, ImageFrame* strips, NightStripWork* work, i32 s,
                           f32** grids, i32 gx, i32 gy, f32 sx, f32 sy, i32 ref, i32 N, i32 stripLeft, i32 stripTop,
                           i32 W, i32 H, i32 refScale, i32 kind, i32 m, i32 noise) {
  (void)sy;
  // Passing grids[ref] makes the reference's first cell its transform, while gx and gy select the
  // cells used to measure the other frames' reach. As in the plain version, this runs before the
  // warps.
  const i32 sr = ExtractReference(frames, strips, work, grids, gx, gy, s, grids[ref], ref, N, refScale, m, noise);
  if (sr != VL_OK) return sr;
  for (i32 i = 0; i < N; ++i) {
    if (i == ref) continue;
    const i32 st = NightWarp_Grid(frames[i], &strips[i], s, grids[i], stripLeft, stripTop, W, H, kind, 1, sx);
    if (st != VL_OK) return st;
  }
  return VL_OK;
}
