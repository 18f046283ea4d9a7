/*
 * Finds corner-like keypoints in a reference frame and follows them into later frames of the same
 * size. HdrFeat_CreateSet copies the luma, builds the reference pyramid with its gradients, picks
 * keypoints cell by cell and stores their descriptors. HdrFeat_TrackSlot then fills one slot's
 * pyramid from a new frame and runs HdrLk_TrackPoint on the keypoints, from the coarsest level
 * down. The set owns its planes and blocks, and keypoint i keeps its index in the position, status
 * and descriptor arrays. Promotion turns the tracked frame into the new reference by swapping
 * plane pointers.
 */
#include "hdrpipe/reg/hdr_feat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hdrpipe/reg/hdr_desc.h"
#include "platform/mmem.h"

namespace {

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline i32 RoundHalfAway(double v) { return static_cast<i32>(v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)); }

// Approximates the square root of d * d + e * e in integers with two linear pieces, chosen by the
// ratio of the smaller to the larger part. For d = 300 and e = 400 the first piece gives (86800 +
// 43500 + 255) >> 8 = 509, where the exact root is 500. The result is at least as large as the
// larger part.
inline i32 Magnitude(i32 sxx, i32 sxy, i32 syy) {
  const i32 d = std::abs(sxx - syy), e = std::abs(2 * sxy);
  const i32 hi = d > e ? d : e, lo = d > e ? e : d;
  if (53 * hi < 128 * lo) return (217 * hi + 145 * lo + 255) >> 8;
  return hi + ((51 * lo + 255) >> 8);
}

// (Sxx + Syy - min(Sxx + Syy, q)) >> 1: the smaller eigenvalue.
inline i32 MinEigen(i32 sxx, i32 sxy, i32 syy) {
  const i32 tr = sxx + syy, q = Magnitude(sxx, sxy, syy);
  return (tr - (tr < q ? tr : q)) >> 1;
}

HdrPlane8* PlaneCreate(MemHandle mem, i32 width, i32 height) {
  if (width < 1 || height < 1) return nullptr;
  HdrPlane8* p = static_cast<HdrPlane8*>(MMemAlloc(mem, sizeof(HdrPlane8)));
  if (!p) return nullptr;
  p->width = width;
  p->height = height;
  // Rows are padded to a multiple of four bytes, so a width of 637 gets a pitch of 640. The pitch
  // follows from the width alone, which is why planes of equal width pass the pitch check in
  // HdrFeat_Gradients.
  p->pitch = (width + 3) & ~3;
  p->data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(p->pitch) * height));
  if (!p->data) {
    MMemFree(mem, p);
    return nullptr;
  }
  std::memset(p->data, 0, static_cast<size_t>(p->pitch) * height);
  return p;
}

void PlaneFree(MemHandle mem, HdrPlane8* p) {
  if (!p) return;
  MMemFree(mem, p->data);
  MMemFree(mem, p);
}

void CopyLuma(const ImageFrame* frame, HdrPlane8* dst) {
  for (i32 y = 0; y < dst->height; ++y)
    std::memcpy(dst->data + static_cast<ptrdiff_t>(y) * dst->pitch,
                frame->pu8Plane[0] + static_cast<ptrdiff_t>(y) * frame->iPitch[0], dst->width);
}

// Levels l > 0 of a pyramid by decimation of level l - 1.
void DecimateAll(HdrPlane8* const* lv, i32 levels) {
  for (i32 l = 1; l < levels; ++l) HdrFeat_DownsampleLevel(lv[l - 1], lv[l]);
}

// Reference pyramid: gradients of every level, decimating into the next.
void BuildReference(u32* rowBuffer, HdrFeatureSet* s) {
  // Levels must go upwards: each step fills the plane that the next step reads.
  for (i32 l = 0; l < s->levels; ++l)
    HdrFeat_Gradients(rowBuffer, s->referenceLevels[l], s->gradX[l], s->gradY[l],
                      l + 1 < s->levels ? s->referenceLevels[l + 1] : nullptr);
}

}  // namespace

HdrPlane8* HdrPlane8_Create(MemHandle mem, i32 width, i32 height) { return PlaneCreate(mem, width, height); }
void HdrPlane8_Free(MemHandle mem, HdrPlane8* plane) { PlaneFree(mem, plane); }
HdrPlane8* HdrGradPlane_Create(MemHandle mem, i32 width, i32 height) { return PlaneCreate(mem, width, height); }
void HdrGradPlane_Free(MemHandle mem, HdrPlane8* plane) { PlaneFree(mem, plane); }

void HdrFeat_Downsample2x(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 dstWidth, i32 dstHeight) {
  static const int w[3] = {1, 2, 1};
  for (i32 y = 0; y < dstHeight; ++y) {
    for (i32 x = 0; x < dstWidth; ++x) {
      i32 sum = 0;
      // Samples left of or above the plane are left out while the divisor stays 16, so column 0
      // and row 0 get 12/16 of the weight and the corner 9/16. A flat plane of 200 gives 150 there
      // and 112 in the corner.
      for (int j = -1; j <= 1; ++j) {
        const i32 sy = 2 * y + j;
        if (sy < 0) continue;
        const u8* row = src + static_cast<ptrdiff_t>(sy) * srcPitch;
        for (int i = -1; i <= 1; ++i) {
          const i32 sx = 2 * x + i;
          if (sx < 0) continue;
          sum += w[i + 1] * w[j + 1] * row[sx];
        }
      }
      dst[static_cast<ptrdiff_t>(y) * dstPitch + x] = static_cast<u8>(sum >> 4);
    }
  }
}

i32 HdrFeat_DownsampleLevel(const HdrPlane8* src, HdrPlane8* dst) {
  if (!src || !dst || !src->data || !dst->data) return 2;
  // This bound is what lets the kernel read column 2 * x + 1 and row 2 * y + 1 without an upper
  // limit check. Halving with a shift keeps it: 639 >> 1 = 319, and 2 * 319 is 638.
  if (src->width < 2 * dst->width || src->height < 2 * dst->height) return 2;
  HdrFeat_Downsample2x(src->data, src->pitch, dst->data, dst->pitch, dst->width, dst->height);
  return 0;
}

i32 HdrFeat_Gradients(u32* rowBuffer, const HdrPlane8* src, HdrPlane8* gradX, HdrPlane8* gradY, HdrPlane8* target) {
  if (!src || !gradX || !gradY) return 2;
  if (src->pitch != gradX->pitch || src->pitch != gradY->pitch) return 2;
  if (!rowBuffer) return 0;
  if (target) HdrFeat_DownsampleLevel(src, target);
  const i32 w = src->width, h = src->height, pitch = src->pitch;
  i32* s = reinterpret_cast<i32*>(rowBuffer);  // vertical sums of row y
  i32* tUp = s + w;                              // horizontal sums of row y - 1
  i32* tDn = tUp + w;                            // horizontal sums of row y + 1
  // 1-2-1 sum along a row, the end pixels replicated.
  auto hsum = [w](const u8* r, i32* out) {
    if (w == 1) {
      out[0] = 4 * r[0];
      return;
    }
    out[0] = 3 * r[0] + r[1];
    for (int x = 1; x < w - 1; ++x) out[x] = r[x - 1] + 2 * r[x] + r[x + 1];
    out[w - 1] = r[w - 2] + 3 * r[w - 1];
  };
  for (int y = 0; y < h; ++y) {
    const int ym = Clamp(y - 1, 0, h - 1), yp = Clamp(y + 1, 0, h - 1);
    const u8* rm = src->data + static_cast<ptrdiff_t>(ym) * pitch;
    const u8* r0 = src->data + static_cast<ptrdiff_t>(y) * pitch;
    const u8* rp = src->data + static_cast<ptrdiff_t>(yp) * pitch;
    for (int x = 0; x < w; ++x) s[x] = rm[x] + 2 * r0[x] + rp[x];
    hsum(rm, tUp);
    hsum(rp, tDn);
    u8* gx = gradX->data + static_cast<ptrdiff_t>(y) * pitch;
    u8* gy = gradY->data + static_cast<ptrdiff_t>(y) * pitch;
    // A ramp of one grey level per pixel gives a difference of 8 in the inner columns, so the
    // shift by 3 leaves the gradient in levels per pixel. The extremes -1020 and 1020 become -128
    // and 127, which just fit the signed byte. Readers must cast the stored u8 back to i8.
    gx[0] = static_cast<u8>(static_cast<i8>((s[w > 1 ? 1 : 0] - s[0]) >> 3));
    for (int x = 1; x < w - 1; ++x) gx[x] = static_cast<u8>(static_cast<i8>((s[x + 1] - s[x - 1]) >> 3));
    if (w > 1) gx[w - 1] = static_cast<u8>(static_cast<i8>((s[w - 1] - s[w - 2]) >> 3));
    for (int x = 0; x < w; ++x) gy[x] = static_cast<u8>(static_cast<i8>((tDn[x] - tUp[x]) >> 3));
  }
  return 0;
}

i32 HdrFeat_MinEigenRow(i32 sxx, i32 sxy, i32 syy) {
  // The approximated eigenvalue cannot exceed the smaller of sxx and syy, so this test spares the
  // calculation without losing a point.
  if (!(sxx > 152 && syy > 152)) return 0;
  const i32 l = MinEigen(sxx, sxy, syy);
  return l > 152 ? l : 0;
}

// The disc is cut to the given rectangle, so scores in a neighbouring cell survive and are caught
// later by the distance test in SelectGrid. The comparison is strict: with minDist 5 a point at
// offset (3, 4) stays.
void HdrFeat_SuppressDisc(i32* scores, i32 width, i32 x, i32 y, i32 minDist, i32 cl, i32 ct, i32 cr, i32 cb) {
  const i32 r = minDist;
  const i32 x0 = x - r > cl ? x - r : cl, x1 = x + r < cr - 1 ? x + r : cr - 1;
  const i32 y0 = y - r > ct ? y - r : ct, y1 = y + r < cb - 1 ? y + r : cb - 1;
  for (i32 yy = y0; yy <= y1; ++yy)
    for (i32 xx = x0; xx <= x1; ++xx)
      if ((yy - y) * (yy - y) + (xx - x) * (xx - x) < minDist * minDist) scores[yy * width + xx] = 0;
}

namespace {

// The selection; *noMem tells a failed work allocation from an image with no
// keypoints (both give 0).
i32 SelectGrid(MemHandle mem, const HdrPlane8* gradX, const HdrPlane8* gradY, i32 cols, i32 rows, i32 perCell,
               i32 maxPoints, i32 minDist, const IntRect* border, i32* outX, i32* outY, bool* noMem) {
  *noMem = false;
  if (!gradX || !gradY || cols < 1 || rows < 1) return 0;
  const i32 w = gradX->width, h = gradX->height;
  const i32 w1 = w >> 1, h1 = h >> 1;
  const size_t words = static_cast<size_t>(w) * h + static_cast<size_t>(w1) * h1 +
                       static_cast<size_t>(maxPoints > 15 * w ? maxPoints : 15 * w);
  i32* block = static_cast<i32*>(MMemAlloc(mem, words * sizeof(i32)));
  if (!block) {
    *noMem = true;
    return 0;
  }
  i32* score = block;
  i32* kpScore = block + static_cast<size_t>(w) * h + static_cast<size_t>(w1) * h1;
  // Structure sums over 3 x 3 (borders replicated): horizontal 3-sums of the
  // three products per row in a ring of three rows, then the vertical sum.
  // The ring (9 w words) uses the block after the score map, which holds at
  // least 15 w words and is not needed until the score map is complete.
  i32* ring = block + static_cast<size_t>(w) * h;
  i32* ringRows[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) ringRows[k][c] = ring + (3 * k + c) * static_cast<size_t>(w);
  auto fillRow = [&](int yy, i32* const* out) {
    const u8* ax = gradX->data + static_cast<ptrdiff_t>(yy) * gradX->pitch;
    const u8* ay = gradY->data + static_cast<ptrdiff_t>(yy) * gradY->pitch;
    for (int x = 0; x < w; ++x) {
      i32 sxx = 0, sxy = 0, syy = 0;
      for (int i = -1; i <= 1; ++i) {
        const int xx = Clamp(x + i, 0, w - 1);
        const i32 gx = static_cast<i8>(ax[xx]), gy = static_cast<i8>(ay[xx]);
        sxx += gx * gx;
        sxy += gx * gy;
        syy += gy * gy;
      }
      out[0][x] = sxx;
      out[1][x] = sxy;
      out[2][x] = syy;
    }
  };
  // Ring slot of row yy: yy mod 3 over the clamped rows -1..h.
  auto slot = [](int yy) { return ((yy % 3) + 3) % 3; };
  int filled[3] = {-2, -2, -2};
  auto rowOf = [&](int yy) {
    const int c = Clamp(yy, 0, h - 1);
    // Three neighbouring row numbers fall into three different slots, so fetching row y + 1 does
    // not overwrite rows y - 1 and y. The slot comes from the unclamped number: row -1 goes to
    // slot 2 and holds row 0's sums, and row 2 replaces it one step later.
    const int k = slot(yy);
    if (filled[k] != c) {
      fillRow(c, ringRows[k]);
      filled[k] = c;
    }
    return ringRows[k];
  };
  for (i32 y = 0; y < h; ++y) {
    i32* const* a = rowOf(y - 1);
    i32* const* b = rowOf(y);
    i32* const* c = rowOf(y + 1);
    for (i32 x = 0; x < w; ++x)
      score[y * w + x] = HdrFeat_MinEigenRow(a[0][x] + b[0][x] + c[0][x], a[1][x] + b[1][x] + c[1][x],
                                             a[2][x] + b[2][x] + c[2][x]);
  }
  const i32 left = border ? border->left : 0, top = border ? border->top : 0;
  const i32 right = border ? border->right : w, bottom = border ? border->bottom : h;
  const i32 rw = right - left, rh = bottom - top;
  // The remainder goes to the first cells, one pixel each. A width of 100 in 8 columns gives 4
  // cells of 13 and 4 of 12, and column 5 starts at 5 * 12 + 4 = 64.
  const i32 cw = rw / cols, rx = rw - cw * cols, ch = rh / rows, ry = rh - ch * rows;
  const i32 d2 = minDist * minDist;
  i32 count = 0;
  for (i32 ci = 0; ci < rows; ++ci) {
    const i32 ct = top + ci * ch + (ci < ry ? ci : ry), cb = ct + ch + (ci < ry ? 1 : 0);
    for (i32 cj = 0; cj < cols; ++cj) {
      const i32 cl = left + cj * cw + (cj < rx ? cj : rx), cr = cl + cw + (cj < rx ? 1 : 0);
      // Cell clipped to the plane for scans and clears.
      const i32 sl = cl < 0 ? 0 : cl, st = ct < 0 ? 0 : ct, sr = cr > w ? w : cr, sb = cb > h ? h : cb;
      auto zeroCell = [&]() {
        for (i32 y = st; y < sb; ++y)
          for (i32 x = sl; x < sr; ++x) score[y * w + x] = 0;
      };
      for (i32 pick = 0; pick < perCell; ++pick) {
        i32 best = 0, bx = -1, by = -1;
        for (i32 y = st; y < sb; ++y)
          for (i32 x = sl; x < sr; ++x)
            if (score[y * w + x] > best) {
              best = score[y * w + x];
              bx = x;
              by = y;
            }
        if (best == 0) break;
        if (count == 0) {
          if (maxPoints <= 0) {
            zeroCell();
            continue;
          }
          outX[0] = bx;
          outY[0] = by;
          kpScore[0] = best;
          count = 1;
          HdrFeat_SuppressDisc(score, w, bx, by, minDist, sl, st, sr, sb);
          continue;
        }
        // Discs clear scores inside the current cell only, so a keypoint of an earlier cell can
        // still lie too close to this candidate.
        i32 near = -1;
        for (i32 k = 0; k < count; ++k)
          if ((by - outY[k]) * (by - outY[k]) + (bx - outX[k]) * (bx - outX[k]) < d2) {
            near = k;
            break;
          }
        if (near >= 0) {
          if (best > kpScore[near]) {
            outX[near] = bx;
            outY[near] = by;
            kpScore[near] = best;
            HdrFeat_SuppressDisc(score, w, bx, by, minDist, sl, st, sr, sb);
          } else {
            HdrFeat_SuppressDisc(score, w, outX[near], outY[near], minDist, sl, st, sr, sb);
            // The candidate lies within minDist of keypoint k, so this disc
            // clears it and the cell's next pick moves on.
          }
        } else if (count < maxPoints) {
          outX[count] = bx;
          outY[count] = by;
          kpScore[count] = best;
          ++count;
          HdrFeat_SuppressDisc(score, w, bx, by, minDist, sl, st, sr, sb);
        } else {
          // The list is full, so the candidate has to displace the weakest keypoint below its own
          // score. If none is weaker, the rest of the cell scores no higher than this candidate
          // and cannot get in either, hence the whole cell is cleared.
          i32 weakest = -1;
          for (i32 k = 0; k < count; ++k)
            if (kpScore[k] < best && (weakest < 0 || kpScore[k] < kpScore[weakest])) weakest = k;
          if (weakest >= 0) {
            outX[weakest] = bx;
            outY[weakest] = by;
            kpScore[weakest] = best;
            HdrFeat_SuppressDisc(score, w, bx, by, minDist, sl, st, sr, sb);
          } else {
            zeroCell();
          }
        }
      }
    }
  }
  MMemFree(mem, block);
  return count;
}

}  // namespace

i32 HdrFeat_SelectGrid(MemHandle mem, const HdrPlane8* gradX, const HdrPlane8* gradY, i32 cols, i32 rows,
                       i32 perCell, i32 maxPoints, i32 minDist, const IntRect* border, i32* outX, i32* outY) {
  bool noMem = false;
  return SelectGrid(mem, gradX, gradY, cols, rows, perCell, maxPoints, minDist, border, outX, outY, &noMem);
}

void HdrLk_GradientMatrix(const HdrPlane8* gradX, const u8* gradYData, i32 x, i32 y, i32 r, double G[4]) {
  // A window wholly outside the plane leaves the matrix at zero, which the tests in
  // HdrLk_TrackPoint turn into a lost point.
  G[0] = G[1] = G[2] = G[3] = 0.0;
  const i32 x0 = x - r < 0 ? 0 : x - r, x1 = x + r > gradX->width - 1 ? gradX->width - 1 : x + r;
  const i32 y0 = y - r < 0 ? 0 : y - r, y1 = y + r > gradX->height - 1 ? gradX->height - 1 : y + r;
  if (x0 > x1 || y0 > y1) return;
  i64 sxx = 0, sxy = 0, syy = 0;
  for (i32 yy = y0; yy <= y1; ++yy)
    for (i32 xx = x0; xx <= x1; ++xx) {
      const i32 gx = static_cast<i8>(gradX->data[static_cast<ptrdiff_t>(yy) * gradX->pitch + xx]);
      const i32 gy = static_cast<i8>(gradYData[static_cast<ptrdiff_t>(yy) * gradX->pitch + xx]);
      sxx += gx * gx;
      sxy += gx * gy;
      syy += gy * gy;
    }
  // Dividing by the clipped pixel count makes the entries means, so the thresholds in
  // HdrLk_TrackPoint do not scale with the radius or with how much of the window was cut off.
  const double n = static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
  G[0] = sxx / n;
  G[1] = sxy / n;
  G[2] = sxy / n;
  G[3] = syy / n;
}

// Returns -1 for a lost point, otherwise the Hamming distance between the two descriptors, or 0
// when either descriptor pointer is null. Levels above 0 move the displacement in whole pixels,
// and level 0 refines it in sixteenths. The output position starts as the input position and keeps
// it on failure.
i32 HdrLk_TrackPoint(HdrPlane8* const* ref, HdrPlane8* const* gradX, HdrPlane8* const* gradY, HdrPlane8* const* target,
                     i32 levels, i32 r, float* outX, float* outY, const u8* refDesc, u8* outDesc, i32* det, float x,
                     float y) {
  *outX = x;
  *outY = y;
  const i32 w0 = ref[0]->width, h0 = ref[0]->height;
  const i32 xi = RoundHalfAway(x), yi = RoundHalfAway(y);
  if (xi < 2 || yi < 2 || xi >= w0 - 2 || yi >= h0 - 1) return -1;
  double G[4];
  HdrLk_GradientMatrix(gradX[0], gradY[0]->data, xi, yi, r, G);
  {
    const i32 sxx = static_cast<i32>(G[0]), sxy = static_cast<i32>(G[1]), syy = static_cast<i32>(G[3]);
    if (MinEigen(sxx, sxy, syy) < 3) return -1;
  }
  i32 dx = 0, dy = 0;
  for (i32 L = levels - 1; L >= 1; --L) {
    // A displacement doubles on the way to the next finer level; the coarsest starts from zero.
    if (L < levels - 1) {
      dx *= 2;
      dy *= 2;
    }
    const HdrPlane8* R = ref[L];
    const HdrPlane8* T = target[L];
    const HdrPlane8* GX = gradX[L];
    const HdrPlane8* GY = gradY[L];
    const i32 wl = R->width, hl = R->height;
    const i32 xl = xi >> L, yl = yi >> L;
    HdrLk_GradientMatrix(GX, GY->data, xl, yl, r, G);
    const double dt = G[0] * G[3] - G[1] * G[2];
    *det = static_cast<i32>(std::fabs(dt));
    if (std::fabs(dt) < 108.0) return -1;
    const i32 sdx = dx, sdy = dy;
    i32 xp = xl + dx, yp = yl + dy;
    for (int it = 0; it < 10; ++it) {
      // Window points p with p and p + d inside the level.
      i32 u0 = -r, u1 = r, v0 = -r, v1 = r;
      // Both pixels of a compared pair must be inside the plane. With xl = 5 and dx = -7 the
      // window starts no lower than u = 2, where the target column is 0.
      u0 = std::max(u0, std::max(-xl, -xl - dx));
      u1 = std::min(u1, std::min(wl - 1 - xl, wl - 1 - xl - dx));
      v0 = std::max(v0, std::max(-yl, -yl - dy));
      v1 = std::min(v1, std::min(hl - 1 - yl, hl - 1 - yl - dy));
      double bx = 0.0, by = 0.0;
      if (u0 <= u1 && v0 <= v1) {
        i64 sx = 0, sy = 0;
        for (i32 v = v0; v <= v1; ++v) {
          const u8* rr = R->data + static_cast<ptrdiff_t>(yl + v) * R->pitch;
          const u8* tr = T->data + static_cast<ptrdiff_t>(yl + v + dy) * T->pitch;
          const u8* gxr = GX->data + static_cast<ptrdiff_t>(yl + v) * GX->pitch;
          const u8* gyr = GY->data + static_cast<ptrdiff_t>(yl + v) * GY->pitch;
          for (i32 u = u0; u <= u1; ++u) {
            const i32 diff = static_cast<i32>(rr[xl + u]) - static_cast<i32>(tr[xl + u + dx]);
            sx += diff * static_cast<i8>(gxr[xl + u]);
            sy += diff * static_cast<i8>(gyr[xl + u]);
          }
        }
        const double n = static_cast<double>(u1 - u0 + 1) * (v1 - v0 + 1);
        bx = sx / n;
        by = sy / n;
      }
      // Solves G * step = b by Cramer's rule. G comes from the reference gradients alone and stays
      // the same through the iterations; b is measured again at the new displacement.
      const double ddx = (G[3] * bx - G[1] * by) / dt;
      const double ddy = (G[0] * by - G[2] * bx) / dt;
      dx = RoundHalfAway(dx + ddx);
      dy = RoundHalfAway(dy + ddy);
      xp = xl + dx;
      yp = yl + dy;
      if (xp < 1) return -1;
      // A step below 0.4 rounds to nothing, so the displacement is already final here. This test
      // comes before the border test, which is why the borders are checked once more after the
      // loop.
      if (std::fabs(ddx) < 0.4 && std::fabs(ddy) < 0.4) break;
      if (xp >= wl - 1 || yp < 1 || yp >= hl) break;
    }
    if (xp >= wl - 1 || yp >= hl || yp < 1) return -1;
    // One axis must have moved by r or more on this level, and one axis must be r or more in
    // total. With r = 5 and dy at 0, dx going from 4 to 9 loses the point, while 8 to 3 keeps it.
    if ((std::abs(dx - sdx) >= r || std::abs(dy - sdy) >= r) && (std::abs(dx) >= r || std::abs(dy) >= r)) return -1;
  }
  // Level 0 in sixteenths of a pixel.
  i32 Dx = levels > 1 ? 32 * dx : 0, Dy = levels > 1 ? 32 * dy : 0;
  // G may still hold the matrix of a coarser level, so level 0 computes its own again.
  HdrLk_GradientMatrix(gradX[0], gradY[0]->data, xi, yi, r, G);
  const double dt0 = G[0] * G[3] - G[1] * G[2];
  *det = static_cast<i32>(std::fabs(dt0));
  if (std::fabs(dt0) < 108.0) return -1;
  const HdrPlane8* R = ref[0];
  const HdrPlane8* T = target[0];
  const HdrPlane8* GX = gradX[0];
  const HdrPlane8* GY = gradY[0];
  // The start is 32 * d because a level 1 pixel is two pixels here and each has sixteen units: d =
  // 3 gives 96, or 6 pixels. It is kept for the drift test at the end.
  const i32 Dx0 = Dx, Dy0 = Dy;
  for (int it = 0; it < 10; ++it) {
    const i32 X = 16 * xi + Dx, Y = 16 * yi + Dy;
    // Shift and mask round down together, so negative displacements work as well. With xi = 100
    // and Dx = -5, X is 1595, ix is 99 and fx is 11, which is 99 + 11/16.
    const i32 ix = X >> 4, iy = Y >> 4, fx = Dx & 15, fy = Dy & 15;
    // Reference pixel (xi + u, yi + v) and target samples (ix + u .. + 1,
    // iy + v .. + 1) inside their planes.
    const i32 u0 = std::max(-r, std::max(-xi, -ix)), u1 = std::min(r, std::min(w0 - 1 - xi, w0 - 2 - ix));
    const i32 v0 = std::max(-r, std::max(-yi, -iy)), v1 = std::min(r, std::min(h0 - 1 - yi, h0 - 2 - iy));
    double bx = 0.0, by = 0.0;
    if (u0 <= u1 && v0 <= v1) {
      i64 sx = 0, sy = 0;
      for (i32 v = v0; v <= v1; ++v) {
        const u8* rr = R->data + static_cast<ptrdiff_t>(yi + v) * R->pitch;
        const u8* t0 = T->data + static_cast<ptrdiff_t>(iy + v) * T->pitch;
        const u8* t1 = t0 + T->pitch;
        const u8* gxr = GX->data + static_cast<ptrdiff_t>(yi + v) * GX->pitch;
        const u8* gyr = GY->data + static_cast<ptrdiff_t>(yi + v) * GY->pitch;
        for (i32 u = u0; u <= u1; ++u) {
          const i32 c = ix + u;
          // top and bot carry a factor of 16, and value keeps that factor after the vertical
          // blend. Pixels 100 and 104 at fx = 8 and fy = 0 give 1632, or 102; against a reference
          // pixel of 103, diff is 16, one grey level.
          const i32 top = 16 * t0[c] + fx * (t0[c + 1] - t0[c]);
          const i32 bot = 16 * t1[c] + fx * (t1[c + 1] - t1[c]);
          const i32 value = (fy * (bot - top) + 16 * top + 8) >> 4;
          const i32 diff = 16 * static_cast<i32>(rr[xi + u]) - value;
          sx += static_cast<i64>(diff) * static_cast<i8>(gxr[xi + u]);
          sy += static_cast<i64>(diff) * static_cast<i8>(gyr[xi + u]);
        }
      }
      const double n = static_cast<double>(u1 - u0 + 1) * (v1 - v0 + 1);
      bx = sx / 16.0 / n;
      by = sy / 16.0 / n;
    }
    const double ddx = (G[3] * bx - G[1] * by) / dt0;
    const double ddy = (G[0] * by - G[2] * bx) / dt0;
    Dx += static_cast<i32>(std::trunc(16.0 * ddx + 0.5));
    Dy += static_cast<i32>(std::trunc(16.0 * ddy + 0.5));
    const i32 cx = (16 * xi + Dx) >> 4, cy = (16 * yi + Dy) >> 4;
    if (std::fabs(ddx) < 0.04 && std::fabs(ddy) < 0.04) {
      if (cx < 3) return -1;
      break;
    }
    if (cx < 3) return -1;
    if (cx >= w0 - 3 || cy < 3 || cy >= h0 - 2) break;
  }
  // The descriptor uses this whole-pixel position, while the result adds the displacement to the
  // unrounded input: x = 50.4 is tracked from 50, and Dx = 24 gives 51.9.
  const i32 cx = (16 * xi + Dx) >> 4, cy = (16 * yi + Dy) >> 4;
  if (cy < 3 || cx >= w0 - 3 || cy >= h0 - 2) return -1;
  if ((std::abs((Dx - Dx0) >> 4) >= r || std::abs((Dy - Dy0) >> 4) >= r) &&
      (std::abs(Dx >> 4) >= r || std::abs(Dy >> 4) >= r))
    return -1;
  *outX = x + Dx / 16.0f;
  *outY = y + Dy / 16.0f;
  if (!refDesc || !outDesc) return 0;
  HdrDesc_Compute(T->data, T->pitch, w0, h0, cx, cy, outDesc);
  return HdrDesc_Distance(refDesc, outDesc);
}

i32 HdrLk_TrackPoints(HdrFeatureSet* set, i32 slot, i32 r) {
  i32 tracked = 0, det = 0;
  // The descriptors of tracked points live once per set, not per slot, so tracking another slot
  // overwrites them.
  const bool desc = set->refDesc && set->trackDesc;
  for (i32 i = 0; i < set->count; ++i) {
    const i32 st = HdrLk_TrackPoint(set->referenceLevels, set->gradX, set->gradY, set->slotLevels[slot], set->levels, r,
                                    &set->slotX[slot][i], &set->slotY[slot][i], desc ? set->refDesc + 32 * i : nullptr,
                                    desc ? set->trackDesc + 32 * i : nullptr, &det, set->refX[i], set->refY[i]);
    set->slotStatus[slot][i] = st;
    if (st >= 0) ++tracked;
  }
  return tracked;
}

void HdrFeat_Free(MemHandle mem, HdrFeatureSet* set) {
  if (!set) return;
  // The full level range is walked, not set->levels, because PlaneFree skips null entries. This
  // also lets a half-built set be released, as HdrFeat_CreateSet clears it first.
  for (i32 l = 0; l < HDR_FEAT_MAX_LEVELS; ++l) {
    PlaneFree(mem, set->referenceLevels[l]);
    HdrGradPlane_Free(mem, set->gradX[l]);
    HdrGradPlane_Free(mem, set->gradY[l]);
  }
  if (set->slotLevels) {
    for (i32 s = 0; s < set->slotCount; ++s)
      for (i32 l = 0; l < HDR_FEAT_MAX_LEVELS; ++l) PlaneFree(mem, set->slotLevels[s][l]);
    MMemFree(mem, set->slotLevels);
  }
  MMemFree(mem, set->pointBlock);
  MMemFree(mem, set->slotBlock);
  MMemFree(mem, set);
}

HdrFeatureSet* HdrFeat_CreateSet(MemHandle mem, const ImageFrame* frame, i32 cols, i32 rows, i32 perCell,
                                 i32 maxPoints, i32 slotCount, float* outX, float* outY) {
  if (slotCount < 1 || slotCount > HDR_FEAT_MAX_SLOTS || !frame || !frame->pu8Plane[0]) return nullptr;
  const i32 w = frame->iWidth, h = frame->iHeight;
  if (w < 1 || h < 1 || cols < 1 || rows < 1) return nullptr;
  if (maxPoints < 0) maxPoints = 0;
  // A margin of 10 pixels stays free of keypoints. For a frame 18 wide the right edge is set to 10
  // as well, so the rectangle is empty rather than inverted.
  const IntRect border = {10, 10, w - 10 > 10 ? w - 10 : 10, h - 10 > 10 ? h - 10 : 10};
  // Gives the longer image side the larger cell count: 8 x 6 on a portrait frame becomes 6 x 8.
  if ((cols > rows && w < h) || (cols < rows && h < w)) {
    const i32 tmp = cols;
    cols = rows;
    rows = tmp;
  }
  HdrFeatureSet* s = static_cast<HdrFeatureSet*>(MMemAlloc(mem, sizeof(HdrFeatureSet)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->levels = static_cast<i64>(w) * h > 921600 ? 4 : 3;
  s->slotCount = slotCount;
  s->cols = cols;
  s->rows = rows;
  s->perCell = perCell;
  s->maxPoints = maxPoints;
  bool ok = true;
  for (i32 l = 0; l < s->levels && ok; ++l) {
    // A tiny frame shrinks to size 0 at an upper level; PlaneCreate then answers null and the
    // whole set fails. With three levels each side needs at least 4 pixels.
    const i32 lw = w >> l, lh = h >> l;
    s->referenceLevels[l] = PlaneCreate(mem, lw, lh);
    s->gradX[l] = HdrGradPlane_Create(mem, lw, lh);
    s->gradY[l] = HdrGradPlane_Create(mem, lw, lh);
    ok = s->referenceLevels[l] && s->gradX[l] && s->gradY[l];
  }
  const size_t mp = static_cast<size_t>(maxPoints);
  if (ok) {
    s->pointBlock = MMemAlloc(mem, (mp * (1 + slotCount) * 4 + mp) * 8);
    // Per slot: a row buffer of 16 * w bytes, of which HdrFeat_Gradients uses 12 * w, then x, y
    // and status with 4 bytes per point each.
    s->slotBlock = MMemAlloc(mem, static_cast<size_t>(slotCount) * (16 * static_cast<size_t>(w) + 12 * mp));
    s->slotLevels = static_cast<HdrPlane8* (*)[HDR_FEAT_MAX_LEVELS]>(
        MMemAlloc(mem, sizeof(HdrPlane8*) * HDR_FEAT_MAX_LEVELS * slotCount));
    // Cleared at once: the release below walks the table even when a later
    // block of this set failed.
    if (s->slotLevels) std::memset(s->slotLevels, 0, sizeof(HdrPlane8*) * HDR_FEAT_MAX_LEVELS * slotCount);
    ok = s->pointBlock && s->slotBlock && s->slotLevels;
  }
  u32* rowBuffer = nullptr;
  if (ok) {
    rowBuffer = static_cast<u32*>(MMemAlloc(mem, 3 * sizeof(u32) * static_cast<size_t>(w)));
    ok = rowBuffer != nullptr;
  }
  if (!ok) {
    MMemFree(mem, rowBuffer);
    HdrFeat_Free(mem, s);
    return nullptr;
  }
  u8* pb = static_cast<u8*>(s->pointBlock);
  s->refX = reinterpret_cast<float*>(pb);
  s->refY = s->refX + mp;
  s->refDesc = pb + 8 * mp;
  s->trackDesc = s->refDesc + 32 * mp;
  u8* sb = static_cast<u8*>(s->slotBlock);
  for (i32 k = 0; k < slotCount; ++k) {
    u8* area = sb + static_cast<size_t>(k) * (16 * static_cast<size_t>(w) + 12 * mp);
    s->slotRowBuffer[k] = reinterpret_cast<u32*>(area);
    s->slotX[k] = reinterpret_cast<float*>(area + 16 * static_cast<size_t>(w));
    s->slotY[k] = s->slotX[k] + mp;
    s->slotStatus[k] = reinterpret_cast<i32*>(s->slotY[k] + mp);
  }
  s->slot0X = s->slotX[0];
  s->slot0Y = s->slotY[0];
  s->slot0Status = s->slotStatus[0];

  // Level 0 has to be filled before BuildReference, and the gradients have to exist before
  // SelectGrid reads them.
  CopyLuma(frame, s->referenceLevels[0]);
  BuildReference(rowBuffer, s);
  MMemFree(mem, rowBuffer);

  i32* ix = nullptr;
  if (maxPoints > 0) {
    ix = static_cast<i32*>(MMemAlloc(mem, 2 * sizeof(i32) * mp));
    if (!ix) {
      HdrFeat_Free(mem, s);
      return nullptr;
    }
    // A quarter of a cell along the longer side: 1280 pixels over 16 cells give 80 and thus a
    // distance of 20.
    const i32 minDist = ((w > h ? w : h) / (cols > rows ? cols : rows)) / 4;
    bool noMem = false;
    s->count = SelectGrid(mem, s->gradX[0], s->gradY[0], cols, rows, perCell, maxPoints, minDist, &border, ix, ix + mp,
                          &noMem);
    if (noMem) {
      MMemFree(mem, ix);
      HdrFeat_Free(mem, s);
      return nullptr;
    }
    for (i32 i = 0; i < s->count; ++i) {
      HdrDesc_Compute(s->referenceLevels[0]->data, s->referenceLevels[0]->pitch, w, h, ix[i], ix[mp + i],
                      s->refDesc + 32 * i);
      s->refX[i] = static_cast<float>(ix[i]);
      s->refY[i] = static_cast<float>(ix[mp + i]);
    }
    MMemFree(mem, ix);
  }
  // Slot pyramids.
  for (i32 k = 0; k < slotCount && ok; ++k)
    for (i32 l = 0; l < s->levels && ok; ++l) {
      s->slotLevels[k][l] = PlaneCreate(mem, w >> l, h >> l);
      ok = s->slotLevels[k][l] != nullptr;
    }
  if (!ok) {
    HdrFeat_Free(mem, s);
    return nullptr;
  }
  if (outX && outY)
    for (i32 i = 0; i < s->count; ++i) {
      outX[i] = s->refX[i];
      outY[i] = s->refY[i];
    }
  return s;
}

HdrFeatureSet* HdrFeat_Detect(MemHandle mem, const ImageFrame* frame, i32 cols, i32 rows, i32 perCell, i32 maxPoints,
                              float* outX, float* outY) {
  return HdrFeat_CreateSet(mem, frame, cols, rows, perCell, maxPoints, 1, outX, outY);
}

i32 HdrFeat_TrackSlot(HdrFeatureSet* set, const ImageFrame* frame, float* outX, float* outY, i32 slot, i32 promote) {
  if (!set || !frame || !frame->pu8Plane[0] || slot < 0 || slot >= set->slotCount) return 0;
  const HdrPlane8* ref0 = set->referenceLevels[0];
  // The slot planes were sized for the reference frame, so other sizes are refused with 0, the
  // same answer as when no point was tracked.
  if (frame->iWidth != ref0->width || frame->iHeight != ref0->height) return 0;
  HdrPlane8* const* lv = set->slotLevels[slot];
  CopyLuma(frame, lv[0]);
  DecimateAll(lv, set->levels);
  const i32 tracked = HdrLk_TrackPoints(set, slot, HDR_FEAT_TRACK_RADIUS);
  // Lost points are copied too, with their reference position; slotStatus tells them apart.
  if (outX && outY)
    for (i32 i = 0; i < set->count; ++i) {
      outX[i] = set->slotX[slot][i];
      outY[i] = set->slotY[slot][i];
    }
  // Promotion replaces the reference that all slots track from, so it is limited to sets with one
  // slot.
  if (promote && set->slotCount == 1) {
    for (i32 l = 0; l < set->levels; ++l) {
      // Gradients come from the slot plane before the swap; no target is given because the tracked
      // pyramid already has its smaller levels. The old reference planes become the slot's and are
      // overwritten by the next track.
      HdrFeat_Gradients(set->slotRowBuffer[slot], set->slotLevels[slot][l], set->gradX[l], set->gradY[l], nullptr);
      HdrPlane8* tmp = set->referenceLevels[l];
      set->referenceLevels[l] = set->slotLevels[slot][l];
      set->slotLevels[slot][l] = tmp;
    }
    // count stays the same, lost points included, so index i means the same keypoint in later
    // frames.
    for (i32 i = 0; i < set->count; ++i) {
      set->refX[i] = set->slotX[slot][i];
      set->refY[i] = set->slotY[slot][i];
    }
    std::memcpy(set->refDesc, set->trackDesc, 32 * static_cast<size_t>(set->count));
  }
  return tracked;
}

i32 HdrFeat_Track(HdrFeatureSet* set, const ImageFrame* frame, float* outX, float* outY, i32 promote) {
  return HdrFeat_TrackSlot(set, frame, outX, outY, 0, promote);
}
