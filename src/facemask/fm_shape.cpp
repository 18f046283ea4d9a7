/*
 * Draws face-shaped areas as 255 into 8-bit masks and combines a previous mask with a current one.
 * The two box-based functions work out a placement and end in FmShape_FaceTemplate, which clears
 * the mask first; the two point-based ones add to what the mask holds and pass it on to
 * FmSkin_PruneGaussian. The FmTrack functions shift, repair or thin masks and release their
 * temporary bitmaps on each exit. Pixel access goes through helpers that touch the first channel
 * only.
 */
#include "facemask/fm_shape.h"

#include <algorithm>
#include <climits>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_cleanup.h"
#include "facemask/fm_convert.h"
#include "facemask/fm_label.h"
#include "platform/mmem.h"

namespace {

bool Is8(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8; }
inline u8& M(const FmBitmap* b, i64 x, i64 y) { return FmBitmap_Row(b, y)[x * b->lChannels]; }
inline i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline void Set(FmBitmap* b, i64 x, i64 y) {
  if (x >= 0 && y >= 0 && x < b->lWidth && y < b->lHeight) M(b, x, y) = 255;
}

}  // namespace

// A full-width band covers the top fifth; below it a parabola narrows the shape to its tip at (xc,
// bottom). In outRect the right column is inclusive and the bottom row exclusive.
void FmShape_FaceTemplate(i32 top, i32 bottom, i32 left, i32 right, FmBitmap* mask, i32* outRect) {
  if (!Is8(mask) || !outRect) return;
  const i32 xc = (left + right) >> 1, x0 = left + (right - left) / 6, x1 = right - (right - left) / 6;
  for (i64 y = 0; y < mask->lHeight; ++y) MMemSet(FmBitmap_Row(mask, y), 0, static_cast<size_t>(mask->lWidth * mask->lChannels));
  outRect[0] = x0;
  outRect[1] = top;
  outRect[2] = x1;
  outRect[3] = bottom;
  const i32 band = top + (bottom - top) / 5;
  for (i32 y = top; y < band; ++y)
    for (i32 x = x0; x <= x1; ++x) Set(mask, x, y);
  if (left == xc) return;  // no slope for a box this narrow
  // k is the parabola's factor in 1/65536 units, negative while top is above bottom. For left 0,
  // right 120, top 0, bottom 100 it is -1820: column 60 is filled down to row 99, column 100 only
  // to row 55.
  const i32 k = static_cast<i32>(65536.0f * static_cast<f32>(top - bottom) / static_cast<f32>((left - xc) * (left - xc)));
  for (i32 y = band; y < bottom; ++y)
    for (i32 x = x0; x <= x1; ++x)
      if (static_cast<i64>(y - bottom) * 65536 <= static_cast<i64>(k) * (x - xc) * (x - xc)) Set(mask, x, y);
}

// A 100 x 100 box at the origin gives top 40, bottom 85, left 16 and right 85, before
// FmShape_FaceTemplate takes another sixth of that width off each side.
i64 FmShape_FaceTemplateFromBox(const IntRect* box, FmBitmap* mask, i32* outRect) {
  if (!box || !mask || !outRect) return FM_ERR_NULL;
  const f64 w = box->right - box->left, h = box->bottom - box->top;
  FmShape_FaceTemplate(static_cast<i32>(box->top + 0.4 * h), static_cast<i32>(box->top + 0.85 * h),
                       box->left + (box->right - box->left) / 6, static_cast<i32>(box->left + 0.85 * w), mask, outRect);
  return FM_OK;
}

// skin has its origin at base's corner while mask uses frame coordinates, so the result is shifted
// by base at the end. The skin pixels only decide where the template goes; they are not copied
// into the mask.
void FmShape_FitFaceBox(const IntRect* base, const FmBitmap* skin, FmBitmap* mask, i32* outRect) {
  if (!base || !Is8(skin) || !Is8(mask) || !outRect) return;
  const i64 W = skin->lWidth, H = skin->lHeight;
  if (W < 8 || H < 8) return;
  auto colShare = [&](i64 x, bool skinPixels, i64 rows0, i64 rows1) {
    i64 n = 0;
    for (i64 c = x - 1; c <= x + 1; ++c)
      for (i64 y = rows0; y < rows1; ++y) n += (M(skin, c, y) == 255) == skinPixels;
    return n;
  };
  // Left and right edges: the first column (inward) where at most about 80 %
  // of three columns are not skin.
  const i64 colUnit = 0x10000 / (3 * H);
  i64 L = W / 4 - 1;
  for (i64 x = 1; x < W / 4; ++x)
    if (colShare(x, false, 0, H) * colUnit <= 0xCCCB) {
      L = x;
      break;
    }
  L = Clamp(L, W / 8, W / 6);
  i64 R = -1, x = W - 2;
  for (; x > 3 * W / 4; --x)
    if (colShare(x, false, 0, H) * colUnit <= 0xCCCB) {
      R = x;
      break;
    }
  if (R < 0) R = x + 1;
  R = Clamp(R, 5 * W / 6, 7 * W / 8);
  // Top: the first row band over L..R that is more than about 90 % skin.
  auto rowShare = [&](i64 y, bool skinPixels, i64 c0, i64 c1) {
    i64 n = 0;
    for (i64 r = y - 1; r <= y + 1; ++r)
      for (i64 c = c0; c <= c1; ++c) n += (M(skin, c, r) == 255) == skinPixels;
    return n;
  };
  // With 81 columns the unit is 269, so at least 220 of the 243 pixels must be skin to pass
  // 0xE666.
  const i64 rowUnit = 0x10000 / (3 * (R - L + 1));
  i64 T = H / 2 - 1;
  for (i64 y = 1; y < H / 2; ++y)
    if (rowShare(y, true, L, R) * rowUnit > 0xE666) {
      T = y;
      break;
    }
  T = Clamp(T, static_cast<i64>(0.3 * H), static_cast<i64>(0.5 * H));
  // Sides: the first row with a full 3 x 3 skin block scanning inward.
  auto full = [&](i64 cx, i64 cy) {
    if (cx < 1 || cy < 1 || cx >= W - 1 || cy >= H - 1) return false;
    for (i64 dy = -1; dy <= 1; ++dy)
      for (i64 dx = -1; dx <= 1; ++dx)
        if (M(skin, cx + dx, cy + dy) != 255) return false;
    return true;
  };
  i64 left = -1, right = -1;
  for (i64 y = T; y <= H / 2 + 2 && left < 0; ++y)
    for (i64 c = L; c < W / 2; ++c)
      if (full(c, y)) {
        left = c;
        break;
      }
  for (i64 y = T; y <= H / 2 + 2 && right < 0; ++y)
    for (i64 c = R; c > W / 2; --c)
      if (full(c, y)) {
        right = c;
        break;
      }
  if (left < 0) left = W / 8;
  if (right < 0) right = W - W / 8;
  // A narrow box is widened to 3/5 of W on the side it leans away from: at W = 100, 20 to 50
  // becomes 20 to 80.
  if (right - left < 3 * W / 5) {
    if ((left + right) / 2 < W / 2) {
      right = left + 3 * W / 5;
    } else {
      left = right - 3 * W / 5;
    }
  }
  // The middle is kept between 15/32 and 17/32 of W. At W = 100 a box from 10 to 70 has its middle
  // at 40 and moves right by 6, to 16 and 76.
  const i64 mid = (left + right) / 2;
  if (mid < 15 * W / 32) {
    left += 15 * W / 32 - mid;
    right += 15 * W / 32 - mid;
  } else if (mid > 17 * W / 32) {
    left -= mid - 17 * W / 32;
    right -= mid - 17 * W / 32;
  }
  // Bottom: the first row band (upward) that is at most about 85 % non-skin.
  i64 B = -1, y = H - 2;
  for (; y > 4 * H / 5; --y) {
    i64 n = 0;
    for (i64 r = y - 1; r <= y + 1; ++r)
      for (i64 c = L; c < R; ++c) n += M(skin, c, r) != 255;
    if (n * rowUnit <= 0xD998) {
      B = y;
      break;
    }
  }
  if (B < 0) B = y + 1;
  B = Clamp(B, 4 * H / 5, 9 * H / 10);
  FmShape_FaceTemplate(static_cast<i32>(T + base->top), static_cast<i32>(B + base->top),
                       static_cast<i32>(left + base->left), static_cast<i32>(right + base->left), mask, outRect);
}

// p holds x, y pairs and is read up to point 15, so it needs 32 values. box is only checked
// against the mask; the shape is a rectangle plus a parabola with its tip at point 14, both taken
// from p.
i64 FmShape_EyeToChin(const FmBitmap* img, FmBitmap* mask, const IntRect* box, const i32* p, i32* outRect) {
  if (!img || !mask || !box || !p || !outRect) return FM_ERR_NULL;
  if (!Is8(mask) || box->left < 0 || box->top < 0 || box->right >= mask->lWidth || box->bottom >= mask->lHeight) {
    return FM_ERR_ARG;
  }
  auto X = [&](int i) { return p[2 * i]; };
  auto Y = [&](int i) { return p[2 * i + 1]; };
  i32 xa = X(0) + (X(3) - X(0)) / 5, xb = X(7) - (X(7) - X(4)) / 5, ya = Y(3) + (Y(3) - Y(2)) / 3, yb = Y(15);
  if (xa > xb) std::swap(xa, xb);
  if (ya > yb) std::swap(ya, yb);
  for (i32 y = ya; y < yb; ++y)
    for (i32 x = xa; x < xb; ++x) Set(mask, x, y);
  const i32 span = std::min(X(14) - X(12), X(13) - X(14));
  const i32 a = (span < 0 ? -span : span) - (X(3) - X(0)) / 6;
  // The + 1 keeps the divisor above zero when a is 0. With a = 35 and point 15 lying 40 rows above
  // point 14, k is -163840 / 1226 = -133, so the outer columns end about 40 rows above the tip.
  const i32 k = ((Y(15) - Y(14)) * 4096) / (a * a + 1);
  outRect[0] = X(14) - a;
  outRect[1] = ya;
  outRect[2] = X(14) + a + 1;
  outRect[3] = Y(14);
  for (i32 y = Y(3) + (Y(3) - Y(2)) / 2; y < Y(14); ++y)
    for (i32 x = X(14) - a; x <= X(14) + a; ++x)
      if (static_cast<i64>(y - Y(14)) * 4096 <= static_cast<i64>(k) * (x - X(14)) * (x - X(14))) Set(mask, x, y);
  return FmSkin_PruneGaussian(img, mask, 1);
}

// Fills from row Y(1) down to the contour. c holds 19 x, y pairs and is changed in place, so a
// second call with the same array narrows the contour again.
i64 FmShape_JawContour(MemHandle mem, const FmBitmap* img, FmBitmap* mask, const FmFaceGeom* face, i32* c,
                       i32* outRect) {
  if (!img || !mask || !face || !c || !outRect) return FM_ERR_NULL;
  if (!Is8(mask)) return FM_ERR_ARG;
  for (int i = 0; i <= 8; ++i) {
    // Points i and 18 - i each move inward by a twentieth of their distance: 100 and 300 become
    // 110 and 290. Point 9 stays.
    const i32 d = (c[2 * (18 - i)] - c[2 * i]) / 20;
    c[2 * i] += d;
    c[2 * (18 - i)] -= d;
  }
  auto X = [&](int i) { return c[2 * i]; };
  auto Y = [&](int i) { return c[2 * i + 1]; };
  outRect[0] = X(1);
  outRect[1] = Y(1);
  outRect[2] = X(17);
  outRect[3] = Y(9);
  const i64 x0 = X(1), x1 = X(17);
  if (x1 <= x0) return FM_OK;
  i32* seg = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(x1 - x0)));
  if (!seg) return FM_ERR_NO_MEMORY;
  std::fill(seg, seg + (x1 - x0), 0);
  // seg holds the contour segment over each column, 0 for none; where segments overlap in x, the
  // later one wins.
  for (int i = 1; i <= 16; ++i)
    for (i64 x = std::min(X(i), X(i + 1)); x < std::max(X(i), X(i + 1)); ++x)
      if (x >= x0 && x < x1) seg[x - x0] = i;
  for (i64 x = x0; x < x1; ++x) {
    const int i = seg[x - x0];
    if (i == 0) continue;
    // Between (10, 50) and (20, 80), column 15 gets 50 + 5 * 30 / 10 = 65.
    const i64 hgt = X(i) == X(i + 1) ? Y(i) : Y(i) + (x - X(i)) * (Y(i + 1) - Y(i)) / (X(i + 1) - X(i));
    for (i64 y = Y(1); y < Y(9); ++y)
      if (y <= hgt) Set(mask, x, y);
  }
  MMemFree(mem, seg);
  return FmSkin_PruneGaussian(img, mask, 1);
}

// Returns a new bitmap for the caller to release, or null on bad input or a failed step. Only
// horizontal motion is followed: shift is the mean column of cur's nonzero pixels minus the middle
// of prev's box, such as 60 - (40 + 70) / 2 = 5.
FmBitmap* FmTrack_ShiftMask(MemHandle mem, const i32* rect, const FmBitmap* cur, const FmBitmap* prev) {
  if (!rect || !Is8(cur) || !Is8(prev)) return nullptr;
  FmBitmap* out = FmBitmap_Create(mem, prev->lWidth, prev->lHeight, 8, 1);
  if (!out) return nullptr;
  i64 n = 0, sx = 0;
  for (i64 y = 0; y < cur->lHeight; ++y)
    for (i64 x = 0; x < cur->lWidth; ++x)
      if (M(cur, x, y)) {
        ++n;
        sx += x;
      }
  if (n == 0) return out;
  const i64 cx = sx / n;
  i64 minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
  for (i64 y = 0; y < prev->lHeight; ++y)
    for (i64 x = 0; x < prev->lWidth; ++x)
      if (M(prev, x, y)) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
  if (maxX < 0) return out;
  const i64 shift = cx - (minX + maxX) / 2;
  auto curAt = [&](const FmBitmap* b, i64 x, i64 y) {
    return M(b, Clamp(x, 0, b->lWidth - 1), Clamp(y, 0, b->lHeight - 1));
  };
  // Pixels at 255 in prev are left out; the others take cur's shifted value. rect limits only the
  // rows.
  for (i64 y = std::max<i64>(minY, rect[1]); y < std::min<i64>(maxY, rect[3]); ++y)
    for (i64 x = minX; x < maxX; ++x)
      if (M(prev, x, y) < 255) M(out, x, y) = curAt(cur, x + shift, y);
  FmBitmap* eroded = FmBitmap_Clone(mem, cur);
  if (!eroded || FmBitmap_ErodeCross(mem, eroded, 5) != FM_OK) {
    FmBitmap_Release(mem, &eroded);
    FmBitmap_Release(mem, &out);
    return nullptr;
  }
  // Where prev and the result are both 0, the eroded cur adds 128, so newly covered areas come in
  // at half strength. The erosion runs on a clone to leave cur unchanged.
  for (i64 y = 0; y < out->lHeight; ++y)
    for (i64 x = 0; x < out->lWidth; ++x)
      if (M(prev, x, y) == 0 && M(out, x, y) == 0 && curAt(eroded, x + shift, y) > 254) M(out, x, y) = 128;
  FmBitmap_Release(mem, &eroded);
  return out;
}

// Lines prev up with cur by the centroids of their 255 pixels, labels what cur lacks and puts
// small regions back as 255. A negative centroid ends early with FM_OK and cur unchanged.
i64 FmTrack_RestoreLost(MemHandle mem, const FmBitmap* prev, FmBitmap* cur) {
  if (!prev || !cur) return FM_ERR_NULL;
  if (!Is8(prev) || !Is8(cur)) return FM_ERR_ARG;
  i64 xa, ya, xb, yb;
  FmBitmap_Centroid(prev, 255, &xa, &ya);
  FmBitmap_Centroid(cur, 255, &xb, &yb);
  if (xa < 0 || xb < 0) return FM_OK;
  const i64 W = cur->lWidth, H = cur->lHeight;
  FmBitmap* gained = FmBitmap_Create(mem, W, H, 8, 1);
  FmBitmap* lost = FmBitmap_Create(mem, W, H, 8, 1);
  FmBitmap* copy = FmBitmap_Create(mem, W, H, 32, 1);
  FmBitmap* labels = FmBitmap_Create(mem, W, H, 32, 1);
  FmRegionRec* recs = nullptr;
  // Captures by reference, so recs is freed too once the labelling has set it.
  auto done = [&](i64 st) {
    if (recs) MMemFree(mem, recs);
    FmBitmap_Release(mem, &gained);
    FmBitmap_Release(mem, &lost);
    FmBitmap_Release(mem, &copy);
    FmBitmap_Release(mem, &labels);
    return st;
  };
  if (!gained || !lost || !copy || !labels) return done(FM_ERR_NO_MEMORY);
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      // With centroids (50, 40) in prev and (53, 42) in cur, pixel (60, 60) is compared with
      // prev's (57, 58).
      const i64 d = M(cur, x, y) - M(prev, Clamp(x + xa - xb, 0, prev->lWidth - 1), Clamp(y + ya - yb, 0, prev->lHeight - 1));
      if (d >= 1) M(gained, x, y) = static_cast<u8>(d);
      if (d < 0) M(lost, x, y) = static_cast<u8>(-d);
    }
  FmMask_RemoveShortRuns(lost, 5);
  FmBitmap_ToU32(lost, copy);
  const i64 n = FmLabel_Components(mem, copy, 0, labels, &recs);
  if (n < 0) return done(n);
  IntRect box;
  FmBitmap_BoundingBox(cur, &box);
  const i64 l = box.left, t = box.top, r = box.right, b = box.bottom;
  for (i64 i = 0; i < n; ++i) {
    const FmRegionRec& c = recs[i];
    // A region may overhang cur's box by 4 columns at the sides, must lie strictly inside it
    // vertically and must hold less than a fifth of its area: under 2000 pixels for a box of 100 x
    // 100.
    if (!(c.iLeft >= l - 4 && c.iRight <= r + 4 && c.iTop > t && c.iBottom < b && c.iCount < (r - l) * (b - t) / 5)) {
      continue;
    }
    for (i64 y = c.iTop; y <= c.iBottom; ++y)
      for (i64 x = c.iLeft; x <= c.iRight; ++x)
        if (reinterpret_cast<const u32*>(FmBitmap_Row(labels, y))[x] == static_cast<u32>(i + 1)) M(cur, x, y) = 255;
  }
  return done(FM_OK);
}

i64 FmTrack_RefineByColour(MemHandle mem, const FmBitmap* bgr, const FmBitmap* src, FmBitmap* out) {
  if (!bgr || !src || !out) return FM_ERR_NULL;
  if (!Is8(bgr) || bgr->lChannels != 3 || !Is8(src) || !Is8(out) || src->lWidth != out->lWidth ||
      src->lHeight != out->lHeight || bgr->lWidth != src->lWidth || bgr->lHeight != src->lHeight) {
    return FM_ERR_ARG;
  }
  FmBitmap* yuv = FmBitmap_Create(mem, bgr->lWidth, bgr->lHeight, 8, 3);
  if (!yuv) return FM_ERR_NO_MEMORY;
  FmCvt_BgrToYuv444(bgr->pu8Data, static_cast<u32>(bgr->lPitch), yuv->pu8Data, static_cast<i32>(yuv->lPitch),
                    static_cast<u32>(bgr->lWidth), static_cast<u32>(bgr->lHeight));
  for (i64 y = 0; y < src->lHeight; ++y) MMemCpy(FmBitmap_Row(out, y), FmBitmap_Row(src, y), src->lWidth);
  // The erosion comes first, so FmSkin_PruneByStats works on the thinned mask. out has already
  // been overwritten if either step fails.
  i64 st = FmBitmap_ErodeCross(mem, out, 2);
  if (st == FM_OK) st = FmSkin_PruneByStats(yuv, out, 2);
  FmBitmap_Release(mem, &yuv);
  return st;
}

i64 FmWorkTables_Alloc(MemHandle mem, FmWorkTables* t) {
  if (!t) return FM_ERR_NULL;
  // Old pointers are overwritten without being freed, so t must not hold buffers on entry.
  t->pTable[0] = static_cast<u8*>(MMemAlloc(mem, 32768));
  t->pTable[1] = static_cast<u8*>(MMemAlloc(mem, 32768));
  if (!t->pTable[0] || !t->pTable[1]) {
    FmWorkTables_Free(mem, t);
    return FM_ERR_NO_MEMORY;
  }
  return FM_OK;
}

// Skips null entries, so FmWorkTables_Alloc can use it to undo a half-done allocation. Clearing
// the pointers makes a second call harmless; t itself is not freed.
void FmWorkTables_Free(MemHandle mem, FmWorkTables* t) {
  if (!t) return;
  for (u8*& p : t->pTable) {
    if (p) MMemFree(mem, p);
    p = nullptr;
  }
}
