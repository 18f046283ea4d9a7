/*
 * Gathers masked colour statistics and paints shapes into 8-bit bitmaps. The statistics make two
 * passes over the selected pixels, first for count and sums and then for squared deviations,
 * because the variance is taken around the already truncated integer mean. The three-point shapes
 * turn their points into a Three record, which supplies centre, radii and side test to Ellipse or
 * HalfDisc; equal radii go to the disc routines instead. Painters write straight into the caller's
 * bitmap, while the histogram, polygon and closing code also allocate from the given memory
 * handle.
 */
#include "facemask/fm_draw.h"

#include <algorithm>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_image.h"
#include "facemask/fm_math.h"
#include "platform/mmem.h"

namespace {

// Accepts a null pointer and answers false, so callers can use it as their null check as well.
bool Is8(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8; }

// Channel values of the pixels whose mask byte is 255, handed to `add`.
template <typename Fn>
void ForMasked(const FaceMaskImage* img, const FmBitmap* mask, Fn add) {
  for (i64 y = 0; y < img->iHeight; ++y) {
    const u8* p = img->pu8Plane[0] + y * img->iPitch[0];
    const u8* m = FmBitmap_Row(mask, y);
    // A YUYV pair takes four bytes, Y0 U Y1 V, so pixel e of pair k has its Y at 4k + 2e and
    // shares the bytes at 4k + 1 and 4k + 3. Each masked pixel is counted by itself: if both of a
    // pair are selected, their U and V enter the sums twice. With an odd width the last column is
    // not visited.
    if (img->lFormat == FM_FMT_YUYV) {
      for (i64 k = 0; k < img->iWidth / 2; ++k)
        for (int e = 0; e < 2; ++e)
          if (m[2 * k + e] == 255) add(p[4 * k + 2 * e], p[4 * k + 1], p[4 * k + 3]);
    } else {
      for (i64 x = 0; x < img->iWidth; ++x)
        if (m[x] == 255) add(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    }
  }
}

// The mask must already have passed MaskFits, since nothing is checked here. The divisions
// truncate: samples 10, 11, 11 sum to 32, giving mean 10, squared deviations 0 + 1 + 1 = 2 and
// variance 2 / 3 = 0.
i64 MeanVar(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6], bool zeroWhenEmpty) {
  i64 n = 0, s[3] = {0, 0, 0};
  ForMasked(img, mask, [&](i64 a, i64 b, i64 c) {
    ++n;
    s[0] += a;
    s[1] += b;
    s[2] += c;
  });
  if (n == 0) {
    // An empty selection still returns FM_OK, so with zeroWhenEmpty false the caller's stats keep
    // their earlier contents, and a caller who needs to notice this must preset them.
    if (zeroWhenEmpty)
      for (int k = 0; k < 6; ++k) stats[k] = 0;
    return FM_OK;
  }
  const i64 m[3] = {s[0] / n, s[1] / n, s[2] / n};
  i64 v[3] = {0, 0, 0};
  ForMasked(img, mask, [&](i64 a, i64 b, i64 c) {
    v[0] += (a - m[0]) * (a - m[0]);
    v[1] += (b - m[1]) * (b - m[1]);
    v[2] += (c - m[2]) * (c - m[2]);
  });
  for (int k = 0; k < 3; ++k) {
    stats[k] = m[k];
    stats[3 + k] = v[k] / n;
  }
  return FM_OK;
}

// The mask may be larger than the image; pixels are matched from the top left corner of both.
bool MaskFits(const FaceMaskImage* img, const FmBitmap* mask) {
  return Is8(mask) && mask->lWidth >= img->iWidth && mask->lHeight >= img->iHeight && FaceMaskImage_PlanesReady(img);
}

// Geometry of a three-point shape. The coordinates are declared before mx and my, and must stay
// so, because members are initialised in declaration order and the midpoint reads them. Integer
// halves shift the centre: P0 = (0, 0) and P2 = (5, 0) give mx = 2 and r0 = 2.
struct Three {
  i64 x0, y0, x1, y1, x2, y2, mx, my, r0, r1;
  explicit Three(const i32* p)
      : x0(p[0]), y0(p[1]), x1(p[2]), y1(p[3]), x2(p[4]), y2(p[5]), mx((x0 + x2) / 2), my((y0 + y2) / 2) {
    r0 = FmMath_ISqrt(static_cast<u32>((mx - x0) * (mx - x0) + (my - y0) * (my - y0)));
    r1 = FmMath_ISqrt(static_cast<u32>((mx - x1) * (mx - x1) + (my - y1) * (my - y1)));
  }
  // Cross product of the chord P0-P2 with the vector from P0 to the pixel; its sign tells the side
  // and it is 0 on the chord.
  i64 Side(i64 px, i64 py) const { return (x2 - x0) * (y0 - py) + (px - x0) * (y2 - y0); }
  // The XOR of two signed values is negative exactly when their signs differ, which rejects pixels
  // across the chord from P1.
  bool OnP1Side(i64 px, i64 py) const { return (Side(px, py) ^ Side(x1, y1)) > 0; }
};

// Limits a 64-bit squared length to the u32 range before it goes to FmMath_ISqrt, so a large value
// saturates instead of wrapping.
u32 Sq32(i64 v) { return static_cast<u32>(v < 0 ? 0 : (v > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : v)); }

// The ellipse of a three-point record: `half` restricts it to P1's side (the
// inner disc test strict), `fade` paints value (1 - 0.6 d / a) and grows
// `box` over every pixel on P1's side within the major circle.
void Ellipse(FmBitmap* b, const Three& t, u8 value, bool half, bool fade, i64* box) {
  // a is the major and bb the minor semi-axis. Both radii must be nonzero on entry, which the
  // callers check, as a divides below.
  const i64 a = t.r0 > t.r1 ? t.r0 : t.r1, bb = t.r0 > t.r1 ? t.r1 : t.r0;
  // Distance from the centre to each focus: a = 5 and bb = 3 give e = 4.
  const u32 e = FmMath_ISqrt(Sq32(a * a - bb * bb));
  // Vector from the centre to the end of the major axis, which is P1 when r1 is the larger radius
  // and P0 otherwise. Scaled by e / a it reaches one focus, and its negation the other.
  const i64 dx = t.r1 > t.r0 ? t.x1 - t.mx : t.x0 - t.mx, dy = t.r1 > t.r0 ? t.y1 - t.my : t.y0 - t.my;
  const i64 fx = dx * static_cast<i64>(e) / a, fy = dy * static_cast<i64>(e) / a;
  const i64 f1x = t.mx + fx, f1y = t.my + fy, f2x = t.mx - fx, f2y = t.my - fy;
  const i64 x0 = std::max<i64>(t.mx - a, 0), x1 = std::min<i64>(t.mx + a, b->lWidth - 1);
  const i64 y0 = std::max<i64>(t.my - a, 0), y1 = std::min<i64>(t.my + a, b->lHeight - 1);
  for (i64 y = y0; y <= y1; ++y)
    for (i64 x = x0; x <= x1; ++x) {
      if (half && !t.OnP1Side(x, y)) continue;
      const i64 d2 = (x - t.mx) * (x - t.mx) + (y - t.my) * (y - t.my);
      if (d2 > a * a) continue;
      // The box grows before the ellipse test, so it can cover pixels that are never painted.
      if (box) {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
      }
      // A pixel within the minor circle is inside the ellipse, which spares it the two roots
      // below. The others pass when their distances to the foci add up to at most 2a, 10 in the
      // example of a = 5.
      bool in = half ? d2 < bb * bb : d2 <= bb * bb;
      if (!in) {
        const i64 s = FmMath_ISqrt(Sq32((x - f1x) * (x - f1x) + (y - f1y) * (y - f1y))) +
                      FmMath_ISqrt(Sq32((x - f2x) * (x - f2x) + (y - f2y) * (y - f2y)));
        in = s <= 2 * a;
      }
      if (!in) continue;
      u8 v = value;
      if (fade) {
        // The weight falls from 1 at the centre to 0.4 at distance a, so the paint does not fade
        // out fully at the ends of the major axis.
        const f32 w = 1.0f - FmMath_Sqrt(static_cast<f32>(d2)) * 0.6f / static_cast<f32>(a);
        const f32 f = static_cast<f32>(value) * w;
        v = static_cast<u8>(f > 0.0f ? static_cast<i32>(f) : 0);
      }
      FmBitmap_Row(b, y)[x] = v;
    }
}

// Half disc of radius r0 on P1's side; with `fade` value (1 - 0.6 d / r0)
// and the box grown over the written pixels.
void HalfDisc(FmBitmap* b, const Three& t, u8 value, bool fade, i64* box) {
  // Only r0 sets the size; P1 merely picks the half. With fade set r0 must be above zero, because
  // it divides the distance.
  const i64 r = t.r0;
  for (i64 y = std::max<i64>(t.my - r, 0); y <= std::min<i64>(t.my + r, b->lHeight - 1); ++y)
    for (i64 x = std::max<i64>(t.mx - r, 0); x <= std::min<i64>(t.mx + r, b->lWidth - 1); ++x) {
      const i64 d2 = (x - t.mx) * (x - t.mx) + (y - t.my) * (y - t.my);
      if (d2 > r * r || !t.OnP1Side(x, y)) continue;
      u8 v = value;
      if (fade) {
        const f32 f = static_cast<f32>(value) * (1.0f - FmMath_Sqrt(static_cast<f32>(d2)) * 0.6f / static_cast<f32>(r));
        v = static_cast<u8>(f > 0.0f ? static_cast<i32>(f) : 0);
      }
      FmBitmap_Row(b, y)[x] = v;
      if (box) {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
      }
    }
}

// Turns inclusive maxima into exclusive ones: a last painted column of 99 in a bitmap 100 wide
// gives right = 100.
void BoxOut(const FmBitmap* b, const i64* box, i32 out[4]) {
  out[0] = static_cast<i32>(box[0]);
  out[1] = static_cast<i32>(box[1]);
  out[2] = static_cast<i32>(std::min<i64>(box[2] + 1, b->lWidth));
  out[3] = static_cast<i32>(std::min<i64>(box[3] + 1, b->lHeight));
}

}  // namespace

// Chooses the reader by pixel format. The two callees repeat the null checks because they can also
// be called directly.
i64 FmStats_MeanVar(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6]) {
  if (!img || !mask || !stats) return FM_ERR_NULL;
  if (img->lFormat == FM_FMT_BGR || img->lFormat == FM_FMT_YUV444) return FmStats_MeanVarRgb(img, mask, stats);
  if (img->lFormat == FM_FMT_YUYV) return FmStats_MeanVarYuyv(img, mask, stats);
  return FM_OK;
}

i64 FmStats_MeanVarRgb(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6]) {
  if (!img || !mask || !stats) return FM_ERR_NULL;
  if (img->lFormat != FM_FMT_BGR && img->lFormat != FM_FMT_YUV444) return FM_ERR_ARG;
  if (!MaskFits(img, mask)) return FM_ERR_ARG;
  return MeanVar(img, mask, stats, false);
}

i64 FmStats_MeanVarYuyv(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6]) {
  if (!img || !mask || !stats) return FM_ERR_NULL;
  if (img->lFormat != FM_FMT_YUYV) return FM_ERR_ARG;
  if (!MaskFits(img, mask)) return FM_ERR_ARG;
  return MeanVar(img, mask, stats, true);
}

// The mask must match the image size exactly here, unlike in the other statistics. Error returns,
// including the one for an empty region, leave stats unwritten.
i64 FmStats_MeanVarInterior(const FmBitmap* img, const FmBitmap* mask, u64 value, i64 stats[6]) {
  if (!img || !mask || !stats || !img->pu8Data || !mask->pu8Data) return FM_ERR_NULL;
  if (img->lChannels < 3 || img->lDepth != 8 || !Is8(mask) || mask->lWidth != img->lWidth ||
      mask->lHeight != img->lHeight) {
    return FM_ERR_ARG;
  }
  const i64 ch = img->lChannels;
  i64 n = 0, s[3] = {0, 0, 0};
  auto each = [&](auto fn) {
    // The outermost rows and columns are skipped, so an image less than three pixels wide or high
    // selects nothing.
    for (i64 y = 1; y < img->lHeight - 1; ++y) {
      const u8* p = FmBitmap_Row(img, y);
      const u8* m = FmBitmap_Row(mask, y);
      for (i64 x = 1; x < img->lWidth - 1; ++x)
        if (m[x * mask->lChannels] == value) fn(p + ch * x);
    }
  };
  each([&](const u8* p) {
    ++n;
    for (int k = 0; k < 3; ++k) s[k] += p[k];
  });
  if (n == 0) return FM_ERR_EMPTY_REGION;
  // The reciprocal is truncated, so results can fall just below the true quotient: n = 3 gives q =
  // 21845, and a sum of 300 gives 6553500 >> 16 = 99, not 100. Swapping in a plain division would
  // change such results.
  const i64 q = 65536 / n;
  i64 m[3], v[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) m[k] = (s[k] * q) >> 16;
  each([&](const u8* p) {
    for (int k = 0; k < 3; ++k) v[k] += (p[k] - m[k]) * (p[k] - m[k]);
  });
  for (int k = 0; k < 3; ++k) {
    stats[k] = m[k];
    stats[3 + k] = (v[k] * q) >> 16;
  }
  return FM_OK;
}

i64 FmStats_MeanVarRect(const FmBitmap* img, const FmBitmap* mask, u64 value, i64 stats[6], const IntRect* rect) {
  if (!img || !mask || !stats || !rect || !img->pu8Data || !mask->pu8Data) return FM_ERR_NULL;
  if (img->lChannels < 3 || img->lDepth != 8 || !Is8(mask)) return FM_ERR_ARG;
  // The rectangle is clipped to the image, but mask coordinates still count from its unclipped
  // corner: with left = -4, image column 0 reads mask column 4.
  const i64 l = std::max<i64>(rect->left, 0), t = std::max<i64>(rect->top, 0);
  const i64 r = std::min<i64>(rect->right, img->lWidth), b = std::min<i64>(rect->bottom, img->lHeight);
  const i64 ch = img->lChannels;
  i64 n = 0, s[3] = {0, 0, 0}, v[3] = {0, 0, 0};
  auto each = [&](auto fn) {
    for (i64 y = t; y < b; ++y) {
      const i64 my = y - rect->top;
      if (my < 0 || my >= mask->lHeight) continue;
      const u8* p = FmBitmap_Row(img, y);
      const u8* m = FmBitmap_Row(mask, my);
      for (i64 x = l; x < r; ++x) {
        const i64 mx = x - rect->left;
        if (mx >= 0 && mx < mask->lWidth && m[mx * mask->lChannels] == value) fn(p + ch * x);
      }
    }
  };
  each([&](const u8* p) {
    ++n;
    for (int k = 0; k < 3; ++k) s[k] += p[k];
  });
  i64 m[3] = {0, 0, 0};
  if (n)
    for (int k = 0; k < 3; ++k) m[k] = s[k] / n;
  each([&](const u8* p) {
    for (int k = 0; k < 3; ++k) v[k] += (p[k] - m[k]) * (p[k] - m[k]);
  });
  for (int k = 0; k < 3; ++k) {
    stats[k] = m[k];
    stats[3 + k] = n ? v[k] / n : 0;
  }
  return FM_OK;
}

// The caller sets hist->lBins beforehand; plCounts and lCount are filled in here. The counters
// come from mem and stay with hist after the call.
i64 FmHist3_Build(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, u64 value, FmHist3* hist) {
  if (!img || !mask || !hist || !img->pu8Data || !mask->pu8Data) return FM_ERR_NULL;
  const i64 n = hist->lBins;
  if (n < 1 || n > 256 || img->lChannels < 3 || mask->lWidth < img->lWidth || mask->lHeight < img->lHeight) {
    return FM_ERR_ARG;
  }
  const i64 total = n * n * n;
  u64* c = static_cast<u64*>(MMemAlloc(mem, sizeof(u64) * static_cast<size_t>(total)));
  if (!c) return FM_ERR_NO_MEMORY;
  hist->plCounts = c;
  for (i64 k = 0; k < total; ++k) c[k] = 0;
  const i64 w = 256 / n;
  i64 counted = 0;
  for (i64 y = 0; y < img->lHeight; ++y) {
    const u8* p = FmBitmap_Row(img, y);
    const u8* m = FmBitmap_Row(mask, y);
    for (i64 x = 0; x < img->lWidth; ++x) {
      if (m[x * mask->lChannels] != value) continue;
      const u8* q = p + x * img->lChannels;
      // Each channel is divided by the bin width w. With n = 8, w is 32 and the pixel (40, 70,
      // 200) falls into bins 1, 2 and 6, so the index is 6 * 64 + 2 * 8 + 1 = 401.
      ++c[(q[2] / w) * n * n + (q[1] / w) * n + q[0] / w];
      ++counted;
    }
  }
  hist->lCount = counted;
  return FM_OK;
}

// A radius of 0 paints the centre pixel alone, and a negative one leaves the loops empty.
i64 FmDraw_Disc(FmBitmap* b, const i32 centre[2], i64 r, u8 value) {
  if (!Is8(b) || !centre) return FM_ERR_NULL;
  const i64 cx = centre[0], cy = centre[1];
  for (i64 y = std::max<i64>(cy - r, 0); y <= std::min<i64>(cy + r, b->lHeight - 1); ++y)
    for (i64 x = std::max<i64>(cx - r, 0); x <= std::min<i64>(cx + r, b->lWidth - 1); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) FmBitmap_Row(b, y)[x] = value;
  return FM_OK;
}

namespace {

// Shared by both radial fades. The disc around centre limits which pixels are written, while the
// brightness depends on the farthest of the given points.
i64 Fade(FmBitmap* b, const i32 centre[2], const i64 (*pts)[2], int npts, i64 r, u8 value) {
  if (!Is8(b) || !centre) return FM_ERR_NULL;
  if (r <= 0) return FM_OK;
  const i64 cx = centre[0], cy = centre[1];
  for (i64 y = std::max<i64>(cy - r, 0); y <= std::min<i64>(cy + r, b->lHeight - 1); ++y)
    for (i64 x = std::max<i64>(cx - r, 0); x <= std::min<i64>(cx + r, b->lWidth - 1); ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
      f32 d = 0.0f;
      for (int k = 0; k < npts; ++k) {
        const f32 dk = FmMath_Sqrt(static_cast<f32>((x - pts[k][0]) * (x - pts[k][0]) + (y - pts[k][1]) * (y - pts[k][1])));
        d = dk > d ? dk : d;
      }
      // With r = 8, value 200 and distances 2 and 6, the larger one counts: 200 * (1 - 6 / 8) =
      // 50. Beyond r the result is negative and becomes 0, which is still written over what was
      // there.
      const f32 f = static_cast<f32>(value) * (1.0f - d / static_cast<f32>(r));
      FmBitmap_Row(b, y)[x] = static_cast<u8>(f > 0.0f ? static_cast<i32>(f) : 0);
    }
  return FM_OK;
}

}  // namespace

i64 FmDraw_RadialFade(FmBitmap* b, const i32 centre[2], i64 point, i64 r, u8 value) {
  // The cast to i32 restores the sign of the low half, so a negative x survives the packing.
  const i64 p[1][2] = {{static_cast<i32>(point & 0xFFFFFFFF), static_cast<i32>(point >> 32)}};
  return Fade(b, centre, p, 1, r, value);
}

i64 FmDraw_RadialFade2(FmBitmap* b, const i32 centre[2], const i32 pts[4], i64 r, u8 value) {
  if (!pts) return FM_ERR_NULL;
  const i64 p[2][2] = {{pts[0], pts[1]}, {pts[2], pts[3]}};
  return Fade(b, centre, p, 2, r, value);
}

void FmDraw_Ellipse3(FmBitmap* b, const i32 pts[6], u8 value) {
  if (!Is8(b) || !pts) return;
  const Three t(pts);
  // A zero radius means a degenerate shape; nothing is painted and Ellipse never divides by zero.
  if (t.r0 == 0 || t.r1 == 0) return;
  if (t.r0 == t.r1) {
    const i32 c[2] = {static_cast<i32>(t.mx), static_cast<i32>(t.my)};
    FmDraw_Disc(b, c, t.r0, value);
    return;
  }
  Ellipse(b, t, value, false, false, nullptr);
}

i64 FmDraw_HalfDisc3(FmBitmap* b, const i32 pts[6], u8 value) {
  if (!Is8(b) || !pts) return FM_ERR_NULL;
  HalfDisc(b, Three(pts), value, false, nullptr);
  return FM_OK;
}

void FmDraw_HalfEllipse3(FmBitmap* b, const i32 pts[6], u8 value) {
  if (!Is8(b) || !pts) return;
  const Three t(pts);
  if (t.r0 == 0 || t.r1 == 0) return;
  if (t.r0 == t.r1) {
    HalfDisc(b, t, value, false, nullptr);
    return;
  }
  Ellipse(b, t, value, true, false, nullptr);
}

i64 FmDraw_HalfDiscFade3(FmBitmap* b, const i32 pts[6], u8 value, i32 box[4]) {
  if (!Is8(b) || !pts || !box) return FM_ERR_NULL;
  const Three t(pts);
  // The box starts at the centre, so if nothing is painted the result still describes the one
  // pixel at M, as far as the bitmap's right and bottom limits allow.
  i64 bx[4] = {t.mx, t.my, t.mx, t.my};
  if (t.r0 > 0) HalfDisc(b, t, value, true, bx);
  BoxOut(b, bx, box);
  return FM_OK;
}

void FmDraw_Ellipse3Box(FmBitmap* b, const i32 pts[6], u8 value, i32 box[4]) {
  if (!Is8(b) || !pts || !box) return;
  const Three t(pts);
  i64 bx[4] = {t.mx, t.my, t.mx, t.my};
  // Also takes the case of both radii being 0, which HalfDiscFade3 handles with its own r0 test.
  if (t.r0 == t.r1) {
    FmDraw_HalfDiscFade3(b, pts, value, box);
    return;
  }
  if (t.r0 != 0 && t.r1 != 0) Ellipse(b, t, value, true, true, bx);
  BoxOut(b, bx, box);
}

// Missing arguments and a failed scratch allocation return FM_OK with nothing painted. The clip
// rectangle has to lie within the buffer, as no size is passed to check it against.
i64 FmDraw_Polygon(MemHandle mem, u8* data, i64 pitch, const IntRect* clip, const i32* pts, i64 n, u8 value) {
  if (!data || !clip || !pts || n < 1) return FM_OK;
  // Two slots per vertex are enough: an edge adds one crossing, or two if it lies flat on row 0.
  i64* xs = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * 2 * static_cast<size_t>(n)));
  if (!xs) return FM_OK;
  for (i64 y = clip->top; y < clip->bottom; ++y) {
    i64 c = 0;
    for (i64 i = 0; i < n; ++i) {
      const i64 p = i == 0 ? n - 1 : i - 1;
      const i64 xi = pts[2 * i], yi = pts[2 * i + 1], xp = pts[2 * p], yp = pts[2 * p + 1];
      // Counting the lower end but not the upper one makes a vertex shared by two descending edges
      // count once, which keeps the crossings paired. A square from (2, 1) to (6, 4) fills rows 2
      // to 4, columns 2 to 5.
      if ((yi < y && y <= yp) || (yp < y && y <= yi)) {
        xs[c++] = xi + ((y - yi) * (xp - xi)) / (yp - yi);
      } else if (y == 0 && yi == 0 && yp == 0) {
        xs[c++] = std::min(xi, xp);
        xs[c++] = std::max(xi, xp);
      }
    }
    std::sort(xs, xs + c);
    u8* row = data + y * pitch;
    for (i64 k = 0; k + 1 < c; k += 2) {
      // Crossings are sorted, so once a span starts right of the clip, the later ones do too.
      if (xs[k] >= clip->right) break;
      if (xs[k + 1] <= clip->left) continue;
      const i64 a = std::max<i64>(xs[k], clip->left), e = std::min<i64>(xs[k + 1], clip->right);
      for (i64 x = a; x < e; ++x) row[x] = value;
    }
  }
  MMemFree(mem, xs);
  return FM_OK;
}

i64 FmBitmap_CloseDisc3(MemHandle mem, FmBitmap* b, u64 value) {
  if (!Is8(b)) return FM_ERR_NULL;
  FmBitmap* t = FmBitmap_Clone(mem, b);
  if (!t) return FM_ERR_NO_MEMORY;
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass spreads value and the second spreads 0, which shrinks the grown areas back
    // while small gaps stay filled.
    const u64 want = pass == 0 ? value : 0;
    // The three-pixel margin keeps the disc inside the bitmap; pixels in the margin are read but
    // never changed.
    for (i64 y = 3; y < b->lHeight - 3; ++y)
      for (i64 x = 3; x < b->lWidth - 3; ++x) {
        bool hit = false;
        for (i64 dy = -3; dy <= 3 && !hit; ++dy)
          for (i64 dx = -3; dx <= 3; ++dx)
            if (dx * dx + dy * dy <= 9 && FmBitmap_Row(b, y + dy)[x + dx] == want) {
              hit = true;
              break;
            }
        if (hit) FmBitmap_Row(t, y)[x] = static_cast<u8>(want);
      }
    // Each pass reads b and writes t, so new pixels do not spread further within the same pass.
    // Copying back lets the second pass start from the grown result.
    MMemCpy(b->pu8Data, t->pu8Data, static_cast<size_t>(b->lSize));
  }
  FmBitmap_Release(mem, &t);
  return FM_OK;
}
