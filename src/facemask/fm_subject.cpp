// The geometric subject mask builder and its landmark geometry.
#include "facemask/fm_subject.h"

#include <algorithm>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_filters.h"
#include "facemask/fm_graph.h"
#include "facemask/fm_hist.h"
#include "facemask/fm_image.h"
#include "facemask/fm_label.h"
#include "facemask/fm_math.h"
#include "facemask/fm_skin.h"
#include "platform/mmem.h"

namespace {

// Start value for pixels with no known distance, with as much room again above it before an i32
// would overflow.
constexpr i32 kFar = 0x40000000;

// A coordinate clamped into 0 .. size - 1: at or beyond the size -> size - 1
// (0 for a size below 2), below 1 -> 0.
inline i64 ClampCoord(i64 v, i64 size) {
  if (v >= size) return size < 2 ? 0 : size - 1;
  return v < 1 ? 0 : v;
}

// Valid only for bitmaps of depth 32, whose rows hold one i32 per pixel.
inline i32& S32(FmBitmap* b, i64 x, i64 y) { return reinterpret_cast<i32*>(FmBitmap_Row(b, y))[x]; }

bool Upright(i64 a) { return a <= 45 || a > 315 || (a >= 136 && a <= 224); }

// Writes end, tip, end as x, y pairs. For an upright box of 100 by 100 at the origin this gives
// (10, 50), (50, 120) and (90, 50). Angles near 0 and near 180 share one triple, as do the two
// sideways directions.
void BoxTriple(const FmFaceGeom* f, i32 t[6]) {
  const IntRect& r = f->rcFace;
  const i64 w = r.right - r.left, h = r.bottom - r.top, cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  if (Upright(f->lAngle)) {
    t[0] = static_cast<i32>(r.left + w / 10);
    t[1] = static_cast<i32>(cy);
    t[2] = static_cast<i32>(cx);
    t[3] = static_cast<i32>(r.bottom + h / 5);
    t[4] = static_cast<i32>(r.right - w / 10);
    t[5] = static_cast<i32>(cy);
  } else {
    t[0] = static_cast<i32>(cx);
    t[1] = static_cast<i32>(r.bottom - h / 10);
    t[2] = static_cast<i32>(r.right + w / 5);
    t[3] = static_cast<i32>(cy);
    t[4] = static_cast<i32>(cx);
    t[5] = static_cast<i32>(r.top + h / 10);
  }
}

// The ends are widened by a third of the distance between points 0 and 1 and moved a quarter of
// the way towards the midpoint of points 2 and 3. Points (40, 50), (100, 50), (50, 90) and (90,
// 90) give ends (20, 60) and (120, 60) and the tip (70, 138), that is 90 + 1.2 * 40.
void FourPointTriple(const i32* p, i32 t[6]) {
  const i64 ex = (static_cast<i64>(p[0]) + p[2]) / 2, ey = (static_cast<i64>(p[1]) + p[3]) / 2;
  const i64 mx = (static_cast<i64>(p[4]) + p[6]) / 2, my = (static_cast<i64>(p[5]) + p[7]) / 2;
  const i64 qx = (mx - ex) / 4, qy = (my - ey) / 4;
  t[0] = static_cast<i32>(p[0] + qx + (static_cast<i64>(p[0]) - p[2]) / 3);
  t[1] = static_cast<i32>(p[1] + qy + (static_cast<i64>(p[1]) - p[3]) / 3);
  t[4] = static_cast<i32>(p[2] + qx + (static_cast<i64>(p[2]) - p[0]) / 3);
  t[5] = static_cast<i32>(p[3] + qy + (static_cast<i64>(p[3]) - p[1]) / 3);
  t[2] = static_cast<i32>(static_cast<f64>(mx) + 1.2 * static_cast<f64>(mx - ex));
  t[3] = static_cast<i32>(static_cast<f64>(my) + 1.2 * static_cast<f64>(my - ey));
}

}  // namespace

// Gives 0 on the region's rim, negative values inside and positive ones outside, where inside
// means a value above 100. S must be a 32-bit bitmap of the same size as B.
void FmSubject_SignedDistance(const FmBitmap* B, FmBitmap* S) {
  const i64 W = B->lWidth, H = B->lHeight;
  auto b = [&](i64 x, i64 y) { return FmBitmap_Row(B, y)[x]; };
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) S32(S, x, y) = kFar;
  // The outermost rows and columns are never rim pixels, because all eight neighbours are read.
  for (i64 y = 1; y < H - 1; ++y)
    for (i64 x = 1; x < W - 1; ++x) {
      if (b(x, y) <= 100) continue;
      bool edge = false;
      for (i64 dy = -1; dy <= 1 && !edge; ++dy)
        for (i64 dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && b(x + dx, y + dy) <= 100) {
            edge = true;
            break;
          }
      if (edge) S32(S, x, y) = 0;
    }
  FmDist_CityBlockSweeps(S);
  // The sign is applied after the sweeps, which work on plain distances from the zero pixels.
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x)
      if (b(x, y) > 100) S32(S, x, y) = -S32(S, x, y);
}

// Fills a half disc on the forehead side of the face with soft values that say how common each
// pixel's colour is in the existing 255 region. The mask must therefore already hold the skin
// region when this is called.
i64 FmSubject_HeadCap(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmBitmap* mask) {
  if (!img || !face || !mask) return FM_ERR_NULL;
  if (img->lFormat != FM_FMT_YUYV || !img->pu8Plane[0] || mask->lWidth != img->iWidth ||
      mask->lHeight != img->iHeight || mask->lDepth != 8 || mask->lChannels != 1) {
    return FM_ERR_ARG;
  }
  const i64 W = mask->lWidth, H = mask->lHeight;
  FmBitmap* E = FmBitmap_Create(mem, W, H, 8, 1);
  if (!E) return FM_ERR_NO_MEMORY;
  const IntRect& f = face->rcFace;
  const i64 w = f.right - f.left, h = f.bottom - f.top, a = face->lAngle;
  const i32* p = face->pPoints;
  const i64 np = face->lPointCount;
  auto X = [&](int i) { return static_cast<i64>(p[2 * i]); };
  auto Y = [&](int i) { return static_cast<i64>(p[2 * i + 1]); };
  auto dist = [&](int i, int j) {
    return FmMath_Sqrt(static_cast<f32>((X(i) - X(j)) * (X(i) - X(j)) + (Y(i) - Y(j)) * (Y(i) - Y(j))));
  };
  // A point list of another length leaves the radius at 0, which makes the drawing range empty.
  i64 cx = 0, cy = 0, R = 0;
  if (!p || np == 0) {
    cx = (f.left + f.right) / 2;
    cy = (f.top + f.bottom) / 2;
    // Without landmarks the size comes from the box, 44 for 100 by 100, and the centre is moved to
    // four tenths from the edge where the head's top lies.
    R = static_cast<i64>((w + h) * 0.22);
    if (a >= 45 && a <= 134) {
      cx = f.left + static_cast<i64>(0.4 * w);
    } else if (a >= 135 && a <= 224) {
      cy = f.bottom - static_cast<i64>(0.4 * h);
    } else if (a >= 225 && a <= 315) {
      cx = f.right - static_cast<i64>(0.4 * w);
    } else {
      cy = f.top + static_cast<i64>(0.4 * h);
    }
  } else if (np == 95) {
    // These four indices match 0, 3, 4 and 7 of the 16-point layout below, so both centres are the
    // same average.
    cx = (X(39) + X(45) + X(51) + X(57)) / 4;
    cy = (Y(39) + Y(45) + Y(51) + Y(57)) / 4;
    R = static_cast<i64>(dist(18, 0) * 0.6);
  } else if (np == 16) {
    cx = (X(0) + X(3) + X(4) + X(7)) / 4;
    cy = (Y(0) + Y(3) + Y(4) + Y(7)) / 4;
    R = static_cast<i64>(dist(12, 13) * 0.65);
  } else if (np == 4) {
    cx = (X(0) + X(1)) / 2;
    cy = (Y(0) + Y(1)) / 2;
    R = static_cast<i64>(dist(0, 1) * 0.8);
  }
  i64 x0, x1, y0, y1;
  bool draw = true;
  // The cap is drawn only within 14 degrees of an axis, as its range is an axis-aligned half of
  // the disc's box. At other angles the mask stays unchanged and the result is still FM_OK.
  if (a >= 76 && a <= 104) {
    x0 = cx - R, x1 = cx, y0 = cy - R, y1 = cy + R;
  } else if (a >= 166 && a <= 194) {
    x0 = cx - R, x1 = cx + R, y0 = cy, y1 = cy + R;
  } else if (a >= 256 && a <= 284) {
    x0 = cx, x1 = cx + R, y0 = cy - R, y1 = cy + R;
  } else if (a < 15 || a > 345) {
    x0 = cx - R, x1 = cx + R, y0 = cy - R, y1 = cy;
  } else {
    draw = false;
    x0 = x1 = y0 = y1 = 0;
  }
  i64 st = FM_OK;
  // Null bins from the start let the frees at the end run on every path, including the one that
  // never allocates.
  FmColourHist fg{{4, 16, 16}, 0, nullptr}, bg{{4, 16, 16}, 0, nullptr};
  if (draw) {
    x0 = ClampCoord(x0, W);
    x1 = ClampCoord(x1, W);
    y0 = ClampCoord(y0, H);
    y1 = ClampCoord(y1, H);
    for (i64 y = y0; y < y1; ++y)
      for (i64 x = x0; x < x1; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R) FmBitmap_Row(E, y)[x] = 255;
    if ((st = FmColourHist_Alloc(mem, &fg)) == FM_OK && (st = FmColourHist_Alloc(mem, &bg)) == FM_OK &&
        (st = FmColourHist_VoteYuyv(img, mask, 255, 0, &fg, &bg)) == FM_OK && fg.lPeak != 0) {
      const i64 p0 = x0 / 2, pairs = (x1 - 2 * p0) / 2;
      for (i64 y = y0; y < y1; ++y) {
        u8* mk = FmBitmap_Row(mask, y);
        const u8* e = FmBitmap_Row(E, y);
        const u8* row = img->pu8Plane[0] + y * img->iPitch[0];
        for (i64 q = p0; q < p0 + pairs; ++q) {
          if (mk[2 * q] == 255 && mk[2 * q + 1] == 255) continue;
          // Rounding to pairs can reach one column beyond the range, and the test of E keeps such
          // pixels out.
          if (e[2 * q] != 255 && e[2 * q + 1] != 255) continue;
          const i64 U = row[4 * q + 1], V = row[4 * q + 3];
          for (int k = 0; k < 2; ++k) {
            if (e[2 * q + k] != 255 || mk[2 * q + k] == 255) continue;
            // The index matches the 4 by 16 by 16 bins: Y = 130, U = 110, V = 150 gives 2 * 256 +
            // 6 * 16 + 9 = 617.
            const i64 bin = fg.plBin[(row[4 * q + 2 * k] >> 6) * 256 + (U >> 4) * 16 + (V >> 4)];
            // Scaled to the most frequent colour: 30 votes against a peak of 120 give 63. Any
            // earlier value below 255 is replaced, even by a lower one.
            const i64 v = bin * 255 / fg.lPeak;
            mk[2 * q + k] = static_cast<u8>(v > 255 ? 255 : (v < 0 ? 0 : v));
          }
        }
      }
    }
  }
  FmColourHist_Free(mem, &fg);
  FmColourHist_Free(mem, &bg);
  FmBitmap_Release(mem, &E);
  return st;
}

// Only the 4-point layout has its own triple here; faces with 16 or 95 points get the box version,
// and FmSubject_BuildMask handles those by FmLandmark_FaceEllipse instead.
void FmSubject_PriorTriple(const FmFaceGeom* face, i32 triple[6]) {
  if (face->lPointCount == 4 && face->pPoints) {
    FourPointTriple(face->pPoints, triple);
  } else {
    BoxTriple(face, triple);
  }
}

// The strip keeps the face's extent across the body and takes the whole image along it. Here 45
// counts as sideways, unlike in Upright.
IntRect FmSubject_RefineStrip(i64 a, const IntRect* face, i64 width, i64 height) {
  return ((a >= 136 && a <= 224) || a < 45 || a > 315)
             ? IntRect{face->left, 0, face->right, static_cast<i32>(height)}
             : IntRect{0, face->top, static_cast<i32>(width), face->bottom};
}

// p16 needs room for 32 values. All results are clamped into the image, so later steps can use
// them as pixel positions.
i64 FmLandmark_Map95To16(const i32* p95, i32* p16, i64 width, i64 height) {
  if (!p95 || !p16) return FM_ERR_NULL;
  static const int kMap[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int i = 0; i < 15; ++i) {
    p16[2 * i] = static_cast<i32>(ClampCoord(p95[2 * kMap[i]], width));
    p16[2 * i + 1] = static_cast<i32>(ClampCoord(p95[2 * kMap[i] + 1], height));
  }
  // Point 15 has no direct source; it is the midpoint of points 67 and 70.
  p16[30] = static_cast<i32>(ClampCoord((static_cast<i64>(p95[134]) + p95[140]) / 2, width));
  p16[31] = static_cast<i32>(ClampCoord((static_cast<i64>(p95[135]) + p95[141]) / 2, height));
  return FM_OK;
}

// Puts a disc beyond the centre of points 8 to 11, on the line from the centre of points 0, 3, 4
// and 7, with its rim close to that lower centre. For centres (100, 100) and (100, 160), n is 61
// and the disc's centre is (100, 285), so its top is row 157.
i64 FmLandmark_LowerDisc(const i32* p, i32* centre, i64* radius) {
  if (!p || !centre || !radius) return FM_ERR_NULL;
  const i64 c0x = (static_cast<i64>(p[0]) + p[6] + p[8] + p[14]) / 4, c0y = (static_cast<i64>(p[1]) + p[7] + p[9] + p[15]) / 4;
  const i64 c1x = (static_cast<i64>(p[16]) + p[18] + p[20] + p[22]) / 4,
            c1y = (static_cast<i64>(p[17]) + p[19] + p[21] + p[23]) / 4;
  const i64 dx = c1x - c0x, dy = c1y - c0y;
  // The added 1 avoids a division by zero when both centres coincide.
  const i64 n = FmMath_ISqrt(static_cast<u32>(dx * dx + dy * dy)) + 1;
  centre[0] = static_cast<i32>(c1x + 128 * dx / n);
  centre[1] = static_cast<i32>(c1y + 128 * dy / n);
  *radius = 128;
  return FM_OK;
}

// Builds an end, tip, end triple from the line through points 12 and 13, with a and b as the extra
// share of width and length. With 12 = (40, 100), 13 = (140, 100), a mean m of (95, 90), 14 = (90,
// 200) and both shares 0.2, the ends lie near x = 150 and x = 30 in row 90 and the tip near (90,
// 222).
i64 FmLandmark_FaceEllipse(const i32* p, i32* t, f32 a, f32 b) {
  if (!p || !t) return FM_ERR_NULL;
  const i64 e0x = p[24], e0y = p[25], e1x = p[26], e1y = p[27];
  const i64 dx = e1x - e0x, dy = e1y - e0y;
  const i64 L = FmMath_ISqrt(static_cast<u32>(dx * dx + dy * dy));
  if (L == 0) return FM_ERR_ARG;
  const i64 mx = (static_cast<i64>(p[6]) + p[8] + p[30]) / 3, my = (static_cast<i64>(p[7]) + p[9] + p[31]) / 3;
  // tt is how far m lies from the middle of the line, measured along it; subtracting it centres
  // the point between 12 and 13 and keeps its height.
  const i64 tt = (dy * (my - (e0y + e1y) / 2) + dx * (mx - (e0x + e1x) / 2)) / L;
  const i64 px = mx + (-tt * dx / L), py = my + (-tt * dy / L);
  const f32 fa = static_cast<f32>(dx) * (a + 1.0f), fb = static_cast<f32>(dy) * (a + 1.0f);
  t[0] = static_cast<i32>(static_cast<f32>(px) + fa / 2.0f);
  t[1] = static_cast<i32>(static_cast<f32>(py) + fb / 2.0f);
  t[4] = static_cast<i32>(static_cast<f32>(px) - fa / 2.0f);
  t[5] = static_cast<i32>(static_cast<f32>(py) - fb / 2.0f);
  const i64 h = FmMath_ISqrt(static_cast<u32>((px - p[28]) * (px - p[28]) + (py - p[29]) * (py - p[29])));
  // The tip is set off at a right angle, along (-dy, dx), so the order of points 12 and 13 decides
  // on which side it lands.
  t[2] = static_cast<i32>(static_cast<f32>(px) + static_cast<f32>(-dy * h) * (b + 1.0f) / static_cast<f32>(L));
  t[3] = static_cast<i32>(static_cast<f32>(py) + static_cast<f32>(h * dx) * (b + 1.0f) / static_cast<f32>(L));
  return FM_OK;
}

namespace {

// Uses a table of running sums, so the cost per pixel does not depend on r. Each channel is summed
// completely before its pixels are overwritten, which makes working in place possible. A border of
// r pixels keeps its old values.
i64 BoxMeanChannels(MemHandle mem, FmBitmap* bmp, i64 r, i64 channels) {
  if (!bmp || !bmp->pu8Data) return FM_ERR_ARG;
  if (bmp->lDepth != 8 || bmp->lChannels < channels || r < 0) return FM_ERR_ARG;
  const i64 W = bmp->lWidth, H = bmp->lHeight, ch = bmp->lChannels;
  u64* I = static_cast<u64*>(MMemAlloc(mem, sizeof(u64) * static_cast<size_t>(W * H + 1)));
  if (!I) return FM_ERR_NO_MEMORY;
  // The reciprocal in 65536ths is rounded down, so results can be slightly low: with r = 2, k is
  // 2621 and a window full of 255 gives 254.
  const i64 k = 0x10000 / ((2 * r + 1) * (2 * r + 1));
  for (i64 c = 0; c < channels; ++c) {
    for (i64 y = 0; y < H; ++y) {
      const u8* row = FmBitmap_Row(bmp, y);
      u64 run = 0;
      for (i64 x = 0; x < W; ++x) {
        run += row[x * ch + c];
        I[y * W + x] = run + (y > 0 ? I[(y - 1) * W + x] : 0);
      }
    }
    auto at = [&](i64 x, i64 y) -> u64 { return (x < 0 || y < 0) ? 0 : I[y * W + x]; };
    for (i64 y = r; y < H - r; ++y) {
      u8* row = FmBitmap_Row(bmp, y);
      for (i64 x = r; x < W - r; ++x) {
        // Window sum from four corners of the table; positions left of or above the image count as
        // 0.
        const u64 S = at(x + r, y + r) - at(x + r, y - r - 1) - at(x - r - 1, y + r) + at(x - r - 1, y - r - 1);
        row[x * ch + c] = static_cast<u8>((S * static_cast<u64>(k)) >> 16);
      }
    }
  }
  MMemFree(mem, I);
  return FM_OK;
}

}  // namespace

i64 FmBitmap_BoxMean(MemHandle mem, FmBitmap* bmp, i64 radius) { return BoxMeanChannels(mem, bmp, radius, 1); }
i64 FmBitmap_BoxMean3(MemHandle mem, FmBitmap* bmp, i64 radius) { return BoxMeanChannels(mem, bmp, radius, 3); }

// Sets a pixel where the local mean is above hi, clears it where the mean is below lo, and leaves
// it alone between them. Each round starts from the previous result, and the mean is taken on a
// copy so that all pixels are judged by the same state.
i64 FmBitmap_SmoothThreshold(MemHandle mem, FmBitmap* bmp, i64 radius, i64 rounds, i64 lo, i64 hi) {
  if (!bmp || !bmp->pu8Data) return FM_ERR_NULL;
  FmBitmap* t = FmBitmap_Create(mem, bmp->lWidth, bmp->lHeight, 8, 1);
  if (!t) return FM_ERR_NO_MEMORY;
  for (i64 k = 0; k < rounds; ++k) {
    for (i64 y = 0; y < bmp->lHeight; ++y) MMemCpy(FmBitmap_Row(t, y), FmBitmap_Row(bmp, y), bmp->lWidth);
    const i64 st = FmBitmap_BoxMean(mem, t, radius);
    if (st != FM_OK) {
      FmBitmap_Release(mem, &t);
      return st;
    }
    for (i64 y = 0; y < bmp->lHeight; ++y) {
      u8* b = FmBitmap_Row(bmp, y);
      const u8* f = FmBitmap_Row(t, y);
      for (i64 x = 0; x < bmp->lWidth; ++x) {
        if (f[x] > hi) b[x] = 255;
        else if (f[x] < lo) b[x] = 0;
      }
    }
  }
  FmBitmap_Release(mem, &t);
  return FM_OK;
}

// Runs as a chain on one mask: prior shape, skin seed, floor, graph cut, smoothing, choice of
// component, hole filling, head cap and closing. Each step reads what the one before left, so
// their order matters. The mask must have the image's size and is cleared before that is checked.
i64 FmSubject_BuildMask(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmBitmap* mask,
                        i64 lNoFloor) {
  if (!img || !face || !mask) return FM_ERR_NULL;
  if (!mask->pu8Data || mask->lDepth != 8 || mask->lChannels != 1) return FM_ERR_ARG;
  MMemSet(mask->pu8Data, 0, static_cast<size_t>(mask->lSize));
  const i64 W = mask->lWidth, H = mask->lHeight;
  if (W != img->iWidth || H != img->iHeight) return FM_ERR_ARG;
  if (W < 1 || H < 1) return FM_OK;
  const i64 np0 = face->lPointCount;
  // Unknown point counts, or a count without points, are treated as no landmarks when the prior is
  // chosen.
  const i64 np = (np0 == 4 || np0 == 16 || np0 == 95) && face->pPoints ? np0 : 0;
  const i32* pts = face->pPoints;
  FmBitmap* A = FmBitmap_Create(mem, W, H, 32, 1);
  FmBitmap* B = FmBitmap_Create(mem, W, H, 8, 1);
  FmBitmap* S = FmBitmap_Create(mem, W, H, 32, 1);
  FaceMaskImage yuv{};
  // Every exit after the allocations goes through here, so that nothing stays allocated on an
  // error.
  auto done = [&](i64 st) {
    FaceMaskImage_Free(mem, &yuv);
    FmBitmap_Release(mem, &A);
    FmBitmap_Release(mem, &B);
    FmBitmap_Release(mem, &S);
    return st;
  };
  if (!A || !B || !S) return done(FM_ERR_NO_MEMORY);
  const i64 kind = np == 16 ? 1 : (np == 95 ? 2 : 0);
  // Prior shape (value 200) and the inner ellipse's triple.
  i32 p16[32];
  const i32* l16 = nullptr;
  if (np == 95) {
    FmLandmark_Map95To16(pts, p16, W, H);
    l16 = p16;
  } else if (np == 16) {
    l16 = pts;
  }
  i32 tri[6], inner[6];
  i64 st;
  if (l16) {
    i32 c[2];
    i64 r;
    FmLandmark_LowerDisc(l16, c, &r);
    FmDraw_Disc(B, c, r, 200);
    if ((st = FmLandmark_FaceEllipse(l16, tri, 0.2f, 0.2f)) != FM_OK) return done(st);
    FmDraw_Ellipse3(B, tri, 200);
    // The inner ellipse uses nearly no extra width or length, while the prior is a fifth larger.
    if ((st = FmLandmark_FaceEllipse(l16, inner, 0.008f, 0.01f)) != FM_OK) return done(st);
  } else {
    MMemSet(B->pu8Data, 100, static_cast<size_t>(B->lSize));
    FmFaceGeom usable = *face;
    usable.lPointCount = np;
    FmSubject_PriorTriple(&usable, tri);
    FmDraw_Ellipse3(B, tri, 200);
    std::copy(tri, tri + 6, inner);
  }
  // Only 16- and 95-point faces get a distance map; otherwise S goes to the cut as it was created.
  if (l16) FmSubject_SignedDistance(B, S);
  // Skin seed (a BGR image through a YUV 4:4:4 copy).
  const FaceMaskImage* seedImg = img;
  // The seed step thus uses its YUV limits for BGR input, while the graph cut still receives the
  // original image.
  if (img->lFormat == FM_FMT_BGR) {
    if ((st = FaceMaskImage_Alloc(mem, &yuv, FM_FMT_YUV444, W, H)) != FM_OK) return done(st);
    if ((st = FaceMaskImage_Convert(img, &yuv)) != FM_OK) return done(st);
    seedImg = &yuv;
  }
  if ((st = FmSkin_SeedRegion(mem, seedImg, face, mask)) < 0) return done(st);
  // Inner ellipse floor.
  const u8 floorValue = lNoFloor ? 0 : (np ? 100 : 50);
  if (floorValue) {
    FmBitmap* D = FmBitmap_Create(mem, W, H, 8, 1);
    if (!D) return done(FM_ERR_NO_MEMORY);
    FmDraw_Ellipse3(D, inner, floorValue);
    const FaceMaskPlane dp = FmBitmap_ToPlane(D);
    FaceMaskPlane mp = FmBitmap_ToPlane(mask);
    st = FmPlane_MaxMerge(&dp, &mp);
    FmBitmap_Release(mem, &D);
    if (st != FM_OK) return done(st);
  }
  // Graph-cut refinement (the strip travels as the cut's auxiliary argument).
  const IntRect strip = FmSubject_RefineStrip(face->lAngle, &face->rcFace, W, H);
  if ((st = FmSeg_GraphCut(mem, img, mask, &strip, mask, S)) < 0) return done(st);
  // On a hard mask the 5 by 5 window acts as a vote: 13 or more set pixels of 25 set the centre, 9
  // or fewer clear it, and 10 to 12 leave it as it is.
  if ((st = FmBitmap_SmoothThreshold(mem, mask, 2, 1, 100, 130)) < 0) return done(st);
  if ((st = FmMask_KeepFaceComponent(mem, mask, 1, kind, face)) < 0) return done(st);
  // Hole filling takes a 32-bit bitmap, so the mask travels through A and back.
  FmBitmap_ToU32(mask, A);
  if ((st = FmMask_FillHoles(mem, A, 0)) < 0) return done(st);
  FmBitmap_FromU32(A, mask);
  // FmSubject_HeadCap rejects formats other than YUYV, so the test here keeps them from failing
  // the whole build.
  if (!lNoFloor && img->lFormat == FM_FMT_YUYV) {
    FmFaceGeom capFace = *face;
    if (!capFace.pPoints) capFace.lPointCount = 0;
    if ((st = FmSubject_HeadCap(mem, img, &capFace, mask)) < 0) return done(st);
  }
  st = FmBitmap_Close(mem, mask, 1);
  // Any result of the last step that is not negative is reported as plain FM_OK.
  return done(st < 0 ? st : static_cast<i64>(FM_OK));
}
