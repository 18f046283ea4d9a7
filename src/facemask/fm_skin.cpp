/*
 * Turns a face position into a hard skin mask and then into colour statistics. A geometric
 * lower-face shape is drawn first, cut down to the colours near its own mean, and extended into
 * two bands beyond its ends. The mask is the state the steps share: pruning only clears pixels,
 * growth only sets them, and the statistics are taken again between the two. The histogram builder
 * reads that finished mask, so it has to run after the seed step. The band functions at the end
 * need no image and work on any mask whose region is 255. Nothing is kept between calls; bitmaps
 * and histograms pass to the caller.
 */
#include "facemask/fm_skin.h"

#include <algorithm>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_image.h"
#include "facemask/fm_pixel.h"
#include "platform/mmem.h"

namespace {

inline i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Angle classes: the lower-face region's and the growth rectangles'.
int RegionClass(i64 a) {
  // Angles are in degrees, and the upright class wraps through 0: 316 to 359 and 0 to 45 both give
  // 0.
  if (a < 46 || a > 315) return 0;
  if (a <= 134) return 90;
  if (a <= 224) return 180;
  return 270;
}
// Differs from RegionClass only at 135 and 225, which fall into the class before (90 and 180), so
// the two are not interchangeable.
int GrowthClass(i64 a) {
  if (a < 46 || a > 315) return 0;
  if (a <= 135) return 90;
  if (a <= 225) return 180;
  return 270;
}

inline i64 Sq(i64 v) { return v * v; }

// The parabola-bounded lower face of a face without landmarks; returns the
// clamped drawing range as the statistics box.
void Parabola(FmBitmap* mask, const IntRect& f, i64 angle, i64 box[4]) {
  const i64 W = mask->lWidth, H = mask->lHeight;
  const i64 w = f.right - f.left, h = f.bottom - f.top;
  auto frac = [](f32 k, i64 n) { return static_cast<i64>(k * static_cast<f32>(n)); };
  const int cls = RegionClass(angle);
  if (cls == 0 || cls == 180) {
    const i64 x1 = f.left + w / 6, x2 = f.right - w / 6;
    const i64 mn = std::min(x1, x2), mx = std::max(x1, x2), span = mx - mn, a = span / 2, xc = (x1 + x2) / 2;
    const i64 yA = cls == 0 ? f.top + frac(0.25f, h) : f.top + frac(0.05f, h);
    const i64 yB = cls == 0 ? f.bottom - frac(0.05f, h) : f.bottom - frac(0.25f, h);
    const i64 rs = Clamp(yA, 0, H - 1), re = Clamp(yB, 0, H);
    // A further sixth of the span is cut off each side, because the curve gets thin near its ends.
    // This range is also what the caller prunes and measures growth from.
    const i64 cs = Clamp(mn + span / 6, 0, W - 1), ce = Clamp(mx - span / 6, 0, W);
    box[0] = cs;
    box[1] = rs;
    box[2] = ce;
    box[3] = re;
    // A box too narrow for a parabola would divide by zero below; the range is already stored, so
    // the caller still gets a valid box and an empty shape.
    if (a == 0) return;
    // The sign of k turns the curve: negative puts the tip at the bottom row re, positive puts it
    // at the top row rs for an upside-down face.
    const i64 k = cls == 0 ? static_cast<i64>(4096.0f * static_cast<f32>(rs - re) / static_cast<f32>(a * a))
                           : static_cast<i64>(4096.0f * static_cast<f32>(re - rs) / static_cast<f32>(a * a));
    for (i64 y = rs; y < re; ++y)
      for (i64 x = cs; x < ce; ++x) {
        const bool in = cls == 0 ? y * 4096 < re * 4096 + k * Sq(x - xc) : rs * 4096 + k * Sq(x - xc) < y * 4096;
        if (in) FmBitmap_Row(mask, y)[x] = 255;
      }
    return;
  }
  // The same construction with rows and columns exchanged: class 90 has its tip at the right edge
  // xB, class 270 at the left edge xA.
  const i64 y1 = f.top + h / 6, y2 = f.bottom - h / 6, yc = (y1 + y2) / 2, a = y1 - yc;
  const i64 mn = std::min(y1, y2), mx = std::max(y1, y2), span = mx - mn;
  const i64 xA = cls == 90 ? f.left + frac(0.25f, w) : f.left + frac(0.05f, w);
  const i64 xB = cls == 90 ? f.right - frac(0.05f, w) : f.right - frac(0.25f, w);
  const i64 rs = Clamp(mn + span / 6, 0, H - 1), re = Clamp(mx - span / 6, 0, H);
  const i64 cs = Clamp(xA, 0, W - 1), ce = Clamp(xB, 0, W);
  box[0] = cs;
  box[1] = rs;
  box[2] = ce;
  box[3] = re;
  if (a == 0) return;
  const i64 k = cls == 90 ? static_cast<i64>(4096.0f * static_cast<f32>(cs - xB) / static_cast<f32>(a * a))
                          : static_cast<i64>(4096.0f * static_cast<f32>(xB - cs) / static_cast<f32>(a * a));
  for (i64 y = rs; y < re; ++y)
    for (i64 x = cs; x < ce; ++x) {
      const bool in = cls == 90 ? x * 4096 < xB * 4096 + k * Sq(y - yc) : xA * 4096 + k * Sq(y - yc) < x * 4096;
      if (in) FmBitmap_Row(mask, y)[x] = 255;
    }
}

// Prunes the 255 pixels of the box whose colour lies at or beyond the limits.
void Prune(const FaceMaskImage* img, FmBitmap* mask, const i64 box[4], const i64 m[3], const i64 L[3]) {
  const bool yuyv = img->lFormat == FM_FMT_YUYV;
  for (i64 y = box[1]; y < box[3]; ++y) {
    u8* mk = FmBitmap_Row(mask, y);
    i64 xs = box[0], xe = box[2];
    if (yuyv) {
      // YUYV is walked in whole pairs: the left edge is rounded down to an even column and a half
      // pair at the right is left out. A box from 5 to 11 visits columns 4 to 9.
      const i64 p0 = box[0] / 2, np = (box[2] - 2 * p0) / 2;
      xs = 2 * p0;
      xe = 2 * (p0 + np);
    }
    for (i64 x = xs; x < xe; ++x) {
      if (mk[x] != 255) continue;
      i64 c[3];
      FmPixel_Colour(img, x, y, c);
      bool out = Sq(c[0] - m[0]) >= L[0] || Sq(c[1] - m[1]) >= L[1] || Sq(c[2] - m[2]) >= L[2];
      // Very dark YUYV pixels go whatever the limits say.
      if (yuyv && c[0] < 15) out = true;
      if (out) mk[x] = 0;
    }
  }
}

void ClampRect(IntRect* r, i64 W, i64 H) {
  r->left = static_cast<i32>(Clamp(r->left, 0, W - 1));
  r->right = static_cast<i32>(Clamp(r->right, 0, W - 1));
  r->top = static_cast<i32>(Clamp(r->top, 0, H - 1));
  r->bottom = static_cast<i32>(Clamp(r->bottom, 0, H - 1));
}

// Callers index the mask with image coordinates, so the mask may be larger than the image but
// never smaller, and must hold one byte per sample.
bool MaskFor(const FaceMaskImage* img, const FmBitmap* mask) {
  return mask->pu8Data && mask->lDepth == 8 && mask->lWidth >= img->iWidth && mask->lHeight >= img->iHeight &&
         FaceMaskImage_PlanesReady(img);
}

}  // namespace

i64 FmSkin_GrowRgb(const FaceMaskImage* img, const IntRect* rect, const i64 lim[6], FmBitmap* mask) {
  if (!img || !rect || !lim || !mask) return FM_ERR_NULL;
  if (img->lFormat != FM_FMT_BGR && img->lFormat != FM_FMT_YUV444) return FM_ERR_FORMAT;
  if (!MaskFor(img, mask)) return FM_ERR_ARG;
  // Clamping to the image size, not the size less one, fits the exclusive right and bottom edges;
  // a reversed or fully outside rectangle simply runs no loop.
  const i64 x0 = Clamp(rect->left, 0, img->iWidth), x1 = Clamp(rect->right, 0, img->iWidth);
  const i64 y0 = Clamp(rect->top, 0, img->iHeight), y1 = Clamp(rect->bottom, 0, img->iHeight);
  for (i64 y = y0; y < y1; ++y) {
    u8* mk = FmBitmap_Row(mask, y);
    for (i64 x = x0; x < x1; ++x) {
      // Pixels already in the region are skipped, so growth never removes anything and overlapping
      // rectangles do no harm.
      if (mk[x] == 255) continue;
      i64 c[3];
      FmPixel_Colour(img, x, y, c);
      if (Sq(c[0] - lim[0]) < lim[3] && Sq(c[1] - lim[1]) < lim[4] && Sq(c[2] - lim[2]) < lim[5]) mk[x] = 255;
    }
  }
  return FM_OK;
}

i64 FmSkin_GrowYuyv(const FaceMaskImage* img, const IntRect* rect, const i64 lim[6], FmBitmap* mask) {
  if (!img || !rect || !lim || !mask) return FM_ERR_NULL;
  if (img->lFormat != FM_FMT_YUYV) return FM_ERR_FORMAT;
  if (!MaskFor(img, mask)) return FM_ERR_ARG;
  const i64 y0 = Clamp(rect->top, 0, img->iHeight), y1 = Clamp(rect->bottom, 0, img->iHeight);
  // The rectangle is turned into pairs: left 5 and right 11 give p0 = 2 and 3 pairs, so columns 4
  // to 9 are tested. The second bound keeps the pairs inside the row when the image width is odd.
  const i64 p0 = Clamp(rect->left, 0, img->iWidth) / 2;
  const i64 pairs = std::min<i64>((Clamp(rect->right, 0, img->iWidth) - 2 * p0) / 2, img->iWidth / 2 - p0);
  for (i64 y = y0; y < y1; ++y) {
    u8* mk = FmBitmap_Row(mask, y);
    const u8* row = img->pu8Plane[0] + y * img->iPitch[0];
    for (i64 q = p0; q < p0 + pairs; ++q) {
      if (mk[2 * q] == 255 && mk[2 * q + 1] == 255) continue;
      // A pair is stored as Y, U, Y, V; both pixels share U and V, and only the luma test can
      // separate them.
      const i64 U = row[4 * q + 1], V = row[4 * q + 3];
      for (int e = 0; e < 2; ++e) {
        const i64 Y = row[4 * q + 2 * e];
        if (mk[2 * q + e] == 255) continue;
        if (Sq(Y - lim[0]) <= lim[3] && Y >= 16 && Sq(U - lim[1]) <= lim[4] && Sq(V - lim[2]) <= lim[5]) {
          mk[2 * q + e] = 255;
        }
      }
    }
  }
  return FM_OK;
}

// The shape comes from landmarks when there are 4, 16 or 95 of them, and from the parabola
// otherwise. Then come statistics, pruning, statistics again and the two growth bands. The
// caller's earlier mask content is lost even when a later step fails.
i64 FmSkin_SeedRegion(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmBitmap* mask) {
  (void)mem;
  if (!img || !face || !mask) return FM_ERR_NULL;
  if (!mask->pu8Data || mask->lDepth != 8 || mask->lChannels != 1) return FM_ERR_ARG;
  MMemSet(mask->pu8Data, 0, static_cast<size_t>(mask->lSize));
  const i64 W = mask->lWidth, H = mask->lHeight;
  const IntRect& f = face->rcFace;
  const i64 w = f.right - f.left, h = f.bottom - f.top;
  const i32* p = face->pPoints;
  const i64 np = face->lPointCount;
  i64 box[4] = {0, 0, 0, 0};
  if (p && (np == 16 || np == 95 || np == 4)) {
    auto X = [&](int i) { return static_cast<i64>(p[2 * i]); };
    auto Y = [&](int i) { return static_cast<i64>(p[2 * i + 1]); };
    // Three points as x, y pairs: one end, the tip, the other end. The tip sits in the middle
    // because FmDraw_HalfEllipse3 receives the values in this order.
    i64 t[6];
    if (np == 4) {
      const i64 ex = (X(0) + X(1)) / 2, ey = (Y(0) + Y(1)) / 2, mx = (X(2) + X(3)) / 2, my = (Y(2) + Y(3)) / 2;
      // Each end moves outwards by a sixth of the distance between points 0 and 1: x values 40 and
      // 100 become 30 and 110. The tip lies two fifths beyond the lower midpoint: from rows 50 and
      // 90 it becomes 90 + 2 * 40 / 5 = 106.
      t[0] = X(0) + (X(0) - X(1)) / 6;
      t[1] = Y(0) + (Y(0) - Y(1)) / 6;
      t[4] = X(1) + (X(1) - X(0)) / 6;
      t[5] = Y(1) + (Y(1) - Y(0)) / 6;
      t[2] = mx + 2 * (mx - ex) / 5;
      t[3] = my + 2 * (my - ey) / 5;
    } else {
      // The 95-point indices 39, 57 and 9 are the ones FmLandmark_Map95To16 copies to 0, 7 and 14,
      // so both layouts give the same shape.
      const int a = np == 16 ? 0 : 39, b = np == 16 ? 7 : 57, c = np == 16 ? 14 : 9;
      t[0] = X(a) + (X(a) - X(b)) / 6;
      t[1] = Y(a) + (Y(a) - Y(b)) / 6;
      t[4] = X(b) + (X(b) - X(a)) / 6;
      t[5] = Y(b) + (Y(b) - Y(a)) / 6;
      t[2] = X(c);
      t[3] = Y(c);
    }
    const i32 tri[6] = {static_cast<i32>(t[0]), static_cast<i32>(t[1]), static_cast<i32>(t[2]),
                        static_cast<i32>(t[3]), static_cast<i32>(t[4]), static_cast<i32>(t[5])};
    FmDraw_HalfEllipse3(mask, tri, 255);
    box[0] = std::min({t[0], t[2], t[4]});
    box[1] = std::min({t[1], t[3], t[5]});
    box[2] = std::max({t[0], t[2], t[4]});
    box[3] = std::max({t[1], t[3], t[5]});
  } else {
    Parabola(mask, f, face->lAngle, box);
  }
  // Left and top are inclusive and stop at the last pixel; right and bottom are exclusive and may
  // equal the size. Landmarks outside the image are therefore allowed here.
  box[0] = Clamp(box[0], 0, W - 1);
  box[1] = Clamp(box[1], 0, H - 1);
  box[2] = Clamp(box[2], 0, W);
  box[3] = Clamp(box[3], 0, H);
  const i64 fmt = img->lFormat;
  // Other formats end here with success and the bare geometric shape, without any colour test.
  if (fmt != FM_FMT_BGR && fmt != FM_FMT_YUV444 && fmt != FM_FMT_YUYV) return FM_OK;
  if (!MaskFor(img, mask)) return FM_ERR_ARG;
  i64 s[6] = {0, 0, 0, 0, 0, 0};
  i64 st = FmStats_MeanVar(img, mask, s);
  if (st < 0) return st;
  const bool yuyv = fmt == FM_FMT_YUYV;
  {
    // The first channel gets a wider limit that depends on the format; the other two use 3 in all
    // formats.
    const i64 L[3] = {(yuyv ? 6 : (fmt == FM_FMT_BGR ? 3 : 4)) * s[3], 3 * s[4], 3 * s[5]};
    Prune(img, mask, box, s, L);
  }
  // Measured again on the pruned shape, so that pixels which were not skin do not shift the means
  // and limits used for growth.
  if ((st = FmStats_MeanVar(img, mask, s)) < 0) return st;
  const i64 x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
  IntRect r1, r2;
  // r1 reaches from the face box edge into the first fifth of the shape, which also lets pruned
  // pixels there return; r2 starts at the chin side and runs on for three fifths of the face size.
  // With f.top = 0, h = 100, y0 = 25 and y1 = 95, r1 covers rows 0 to 38 and r2 rows 95 to 154,
  // before clamping.
  switch (GrowthClass(face->lAngle)) {
    case 0:
      r1 = IntRect{static_cast<i32>(x0), f.top, static_cast<i32>(x1), static_cast<i32>(y0 + (y1 - y0) / 5)};
      r2 = IntRect{static_cast<i32>(x0), static_cast<i32>(y1), static_cast<i32>(x1), static_cast<i32>(y1 + 3 * h / 5)};
      break;
    case 90:
      r1 = IntRect{f.left, static_cast<i32>(y0), static_cast<i32>(x0 + (x1 - x0) / 5), static_cast<i32>(y1)};
      r2 = IntRect{static_cast<i32>(x1), static_cast<i32>(y0), static_cast<i32>(x1 + 3 * w / 5), static_cast<i32>(y1)};
      break;
    case 180:
      r1 = IntRect{static_cast<i32>(x0), static_cast<i32>(y1 - (y1 - y0) / 5), static_cast<i32>(x1), f.bottom};
      r2 = IntRect{static_cast<i32>(x0), static_cast<i32>(y0 - 3 * h / 5), static_cast<i32>(x1), static_cast<i32>(y0)};
      break;
    default:
      r1 = IntRect{static_cast<i32>(x1 - (x1 - x0) / 5), static_cast<i32>(y0), f.right, static_cast<i32>(y1)};
      r2 = IntRect{static_cast<i32>(x0 - 3 * w / 5), static_cast<i32>(y0), static_cast<i32>(x0), static_cast<i32>(y1)};
      break;
  }
  // A band that lies wholly outside the image collapses to zero size, because both of its edges
  // clamp to the same value.
  ClampRect(&r1, W, H);
  ClampRect(&r2, W, H);
  if (yuyv) {
    i64 lim[6] = {s[0], s[1], s[2], static_cast<i64>(2.5 * static_cast<f64>(s[3])), 2 * s[4], 2 * s[5]};
    st = FmSkin_GrowYuyv(img, &r1, lim, mask);
    if (st == FM_OK) {
      // Only the first channel's limit is loosened for the second band; means and the other limits
      // stay those of the pruned shape.
      lim[3] = 3 * s[3];
      st = FmSkin_GrowYuyv(img, &r2, lim, mask);
    }
  } else {
    const bool bgr = fmt == FM_FMT_BGR;
    i64 lim[6] = {s[0], s[1], s[2], bgr ? 2 * s[3] : static_cast<i64>(2.5 * static_cast<f64>(s[3])), 2 * s[4],
                  2 * s[5]};
    st = FmSkin_GrowRgb(img, &r1, lim, mask);
    if (st == FM_OK) {
      lim[3] = bgr ? 2 * s[3] : 3 * s[3];
      st = FmSkin_GrowRgb(img, &r2, lim, mask);
    }
  }
  return st;
}

// The caller sets lBins first. A model that still owns histograms must go through
// FmColorModel_Free beforehand, as the pointers are overwritten here without being freed.
i64 FmColorModel_Build(MemHandle mem, const FaceMaskImage* img, const FmBitmap* mask, u8 fgValue, u8 bgValue,
                       FmColorModel* model) {
  if (!img || !mask || !model) return FM_ERR_NULL;
  const i64 fmt = img->lFormat;
  if (fmt != FM_FMT_BGR && fmt != FM_FMT_YUV444 && fmt != FM_FMT_YUYV) return FM_ERR_FORMAT;
  if (!MaskFor(img, mask)) return FM_ERR_ARG;
  const i64 n = model->lBins;
  if (n > 256) return FM_ERR_ARG;
  const i64 n3 = n * n * n;
  model->pFgHist = model->pBgHist = nullptr;
  model->lFgCount = model->lBgCount = 0;
  // Zero or negative lBins is not an error: the model comes back with null histograms and zero
  // counts.
  if (n3 < 1) return FM_OK;
  model->pFgHist = static_cast<u64*>(MMemAlloc(mem, sizeof(u64) * static_cast<size_t>(n3)));
  model->pBgHist = static_cast<u64*>(MMemAlloc(mem, sizeof(u64) * static_cast<size_t>(n3)));
  if (!model->pFgHist || !model->pBgHist) {
    // Handles the case where only one of the two allocations succeeded.
    FmColorModel_Free(mem, model);
    return FM_ERR_NO_MEMORY;
  }
  MMemSet(model->pFgHist, 0, sizeof(u64) * static_cast<size_t>(n3));
  MMemSet(model->pBgHist, 0, sizeof(u64) * static_cast<size_t>(n3));
  // An odd last YUYV column has no full pair and is not counted.
  const i64 cols = fmt == FM_FMT_YUYV ? 2 * (img->iWidth / 2) : img->iWidth;
  for (i64 y = 0; y < img->iHeight; ++y) {
    const u8* mk = FmBitmap_Row(mask, y);
    for (i64 x = 0; x < cols; ++x) {
      const bool f = mk[x] == fgValue, b = mk[x] == bgValue;
      if (!f && !b) continue;
      i64 c[3];
      FmPixel_Colour(img, x, y, c);
      // (c * n) >> 8 maps 0..255 to 0..n - 1. With n = 16 the colour (200, 100, 50) gives 12, 6
      // and 3, so the bin is 12 * 256 + 6 * 16 + 3 = 3171.
      const i64 bin = ((c[0] * n) >> 8) * n * n + ((c[1] * n) >> 8) * n + ((c[2] * n) >> 8);
      // The foreground is tested first, so with equal fgValue and bgValue all matches count as
      // foreground.
      if (f) {
        ++model->pFgHist[bin];
        ++model->lFgCount;
      } else {
        ++model->pBgHist[bin];
        ++model->lBgCount;
      }
    }
  }
  return FM_OK;
}

// Clears the pointers, which makes a second call harmless, but leaves lBins and the counts as they
// were.
void FmColorModel_Free(MemHandle mem, FmColorModel* model) {
  if (!model) return;
  if (model->pFgHist) MMemFree(mem, model->pFgHist);
  if (model->pBgHist) MMemFree(mem, model->pBgHist);
  model->pFgHist = model->pBgHist = nullptr;
}

// On success the caller owns the seed bitmap and the model's arrays; on failure *seedOut is not
// written. A format the seed step lets through without colour work still fails here, in the model
// step.
i64 FmSkin_SeedAndModel(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmColorModel* model,
                        FmBitmap** seedOut) {
  if (!img || !face || !model || !seedOut) return FM_ERR_NULL;
  FmBitmap* seed = FmBitmap_Create(mem, img->iWidth, img->iHeight, 8, 1);
  if (!seed) return FM_ERR_NO_MEMORY;
  i64 st = FmSkin_SeedRegion(mem, img, face, seed);
  if (st == FM_OK) st = FmColorModel_Build(mem, img, seed, 255, 0, model);
  if (st != FM_OK) {
    FmBitmap_Release(mem, &seed);
    return st;
  }
  *seedOut = seed;
  return FM_OK;
}

i64 FmMask_MarkUnknownBandR(MemHandle mem, FmBitmap* mask, i64 r) {
  if (!mask || !mask->pu8Data) return FM_ERR_NULL;
  const i64 W = mask->lWidth, H = mask->lHeight;
  // With r below both sizes, the frame loops below can write r + 1 pixels inwards without leaving
  // the bitmap.
  if (r >= W || r >= H || r < 0) return FM_ERR_ARG;
  // Edges are read from the mask and marks are written to the clone; marking in place would create
  // new edges and the band would spread.
  FmBitmap* c = FmBitmap_Clone(mem, mask);
  if (!c) return FM_ERR_NO_MEMORY;
  auto in = [&](i64 x, i64 y) { return FmBitmap_Row(mask, y)[x]; };
  auto mark = [&](i64 x, i64 y) { FmBitmap_Row(c, y)[x] = 128; };
  for (i64 x = 0; x < W; ++x) {
    if (in(x, 0) == 255)
      for (i64 y = 0; y <= r; ++y) mark(x, y);
    if (in(x, H - 1) == 255)
      for (i64 y = H - 1 - r; y < H; ++y) mark(x, y);
  }
  for (i64 y = 0; y < H; ++y) {
    if (in(0, y) == 255)
      for (i64 x = 0; x <= r; ++x) mark(x, y);
    if (in(W - 1, y) == 255)
      for (i64 x = W - 1 - r; x < W; ++x) mark(x, y);
  }
  for (i64 y = 1; y < H - 1; ++y)
    for (i64 x = 1; x < W - 1; ++x) {
      if (in(x, y) != 255) continue;
      // Only a 255 pixel with a direct neighbour that is not 255 is an edge. It marks a cross, not
      // a square: with r = 4 an edge at column 10 marks columns 6 to 14 of its row, and likewise
      // in its column.
      if (in(x - 1, y) == 255 && in(x + 1, y) == 255 && in(x, y - 1) == 255 && in(x, y + 1) == 255) continue;
      for (i64 k = -r; k <= r; ++k) {
        if (x + k >= 0 && x + k < W) mark(x + k, y);
        if (y + k >= 0 && y + k < H) mark(x, y + k);
      }
    }
  MMemCpy(mask->pu8Data, c->pu8Data, static_cast<size_t>(mask->lSize));
  FmBitmap_Release(mem, &c);
  return FM_OK;
}

i64 FmMask_MarkUnknownBand(MemHandle mem, FmBitmap* mask) {
  if (!mask || !mask->pu8Data) return FM_ERR_NULL;
  // Size 5 is the smallest that accepts radius 4.
  if (mask->lWidth < 5 || mask->lHeight < 5) return FM_ERR_ARG;
  return FmMask_MarkUnknownBandR(mem, mask, 4);
}
