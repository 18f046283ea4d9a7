// The landmark-polygon builder: the landmark polygon, a soft face prior
// attenuated by the skin table, an undecided band, colour samples on a grid
// and a bounded flood fill from the best samples.
#include <algorithm>
#include <cmath>

#include "facemask/facemask.h"
#include "facemask/fm_bitmap.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_image.h"
#include "facemask/fm_mask.h"
#include "facemask/fm_math.h"
#include "facemask/fm_polygon.h"
#include "facemask/fm_subject.h"
#include "platform/mmem.h"

namespace {

constexpr i64 kMaxSamples = 4096;

// weight is the mask value under the sample. cost is its distance from the mean colour, reduced as
// weight grows, and stays 0 until that mean is known.
struct Sample {
  i16 x, y;
  u32 colour;
  u8 weight;
  i64 cost;
};

struct Point16 {
  i16 x, y;
};

// The packed colour Y << 16 | U << 8 | V of a pixel of a 0x13 (YUV 4:4:4) or
// 0x20000013 (YUYV pairs) image; 0 for other codes.
u32 SampleColour(const FaceMaskImage* img, i64 x, i64 y) {
  const u8* row = img->pu8Plane[0] + y * img->iPitch[0];
  if (img->lFormat == FM_POLYGON_YUV444) {
    const u8* p = row + 3 * x;
    return (static_cast<u32>(p[0]) << 16) | (static_cast<u32>(p[1]) << 8) | p[2];
  }
  if (img->lFormat == FM_POLYGON_YUYV) {
    const u8* p = row + 4 * (x >> 1);
    return (static_cast<u32>(row[2 * x]) << 16) | (static_cast<u32>(p[1]) << 8) | p[3];
  }
  return 0;
}

// Going through u32 keeps a negative x from spilling into the y half; casting the half back to i32
// restores it, so -5 reads back as -5.
inline i64 Pack(i64 x, i64 y) { return (static_cast<i64>(static_cast<u32>(y)) << 32) | static_cast<u32>(x); }

}  // namespace

// p0 is the inclusive and p1 the exclusive corner, packed as by Pack(). Pixels are only ever
// lowered, and zero stays zero.
i64 FmSkinTable_Attenuate(const FaceMaskImage* img, i64 p0, i64 p1, u8 alpha, FmMask* m) {
  if (!img || !m || !m->pu8Data || !img->pu8Plane[0]) return FM_ERR_ARG;
  if (img->lFormat != FM_POLYGON_YUV444 || img->iWidth != m->iWidth || img->iHeight != m->iHeight) return FM_ERR_ARG;
  const i64 w = m->iWidth, h = m->iHeight;
  const i64 x0 = std::clamp<i64>(static_cast<i32>(p0 & 0xFFFFFFFF), 0, w - 1), y0 = std::clamp<i64>(static_cast<i32>(p0 >> 32), 0, h - 1);
  const i64 x1 = std::clamp<i64>(static_cast<i32>(p1 & 0xFFFFFFFF), 0, w), y1 = std::clamp<i64>(static_cast<i32>(p1 >> 32), 0, h);
  for (i64 y = y0; y < y1; ++y) {
    u8* mk = m->pu8Data + y * m->iPitch;
    const u8* p = img->pu8Plane[0] + y * img->iPitch[0];
    for (i64 x = x0; x < x1; ++x) {
      const i32 v = mk[x];
      if (!v) continue;
      const i32 t = FmSkinTable_At(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
      // For v = 250 and t = 100, alpha 40 gives 226 and alpha 128 gives 175.
      if (t < v) mk[x] = static_cast<u8>((t * alpha + v * (256 - alpha)) >> 8);
    }
  }
  return FM_OK;
}

i64 FmColorDist_Mean(u8 y, u8 u, u8 v, u32 meanYuv) {
  const i64 my = (meanYuv >> 16) & 255, mu = (meanYuv >> 8) & 255, mv = meanYuv & 255;
  // Brightness weighs far less than colour: differences of 32 in y, 4 in u and 2 in v add 32, 32
  // and 16.
  return 2 * (u - mu) * (u - mu) + (((y - my) * (y - my)) >> 5) + 4 * (v - mv) * (v - mv);
}

i64 FmColorDist_Seed(u8 y, u8 u, u8 v, u8 sy, u8 su, u8 sv) {
  // Differences of 32, 4 and 2 in y, u and v add 16, 16 and 8 here.
  return (u - su) * (u - su) + (((y - sy) * (y - sy)) >> 6) + 2 * (v - sv) * (v - sv);
}

// Points 0, 3 and 6 place the soft prior in P, while all points form the polygon in out; P is kept
// apart because the flood fill reads it again. When the face rectangle or the samples are refused,
// out already holds the polygon, the prior and the band.
i64 FmSubject_BuildPolygonMask(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FaceMaskPlane* out) {
  if (!img || !face || !out || !out->pu8Data || face->lPointCount < 1 || !face->pPoints) return FM_ERR_ARG;
  const i64 W = out->iWidth, H = out->iHeight;
  if (W < 1 || H < 1 || img->iWidth != W || img->iHeight != H) return FM_ERR_ARG;
  // Samples and the flood stack hold 16-bit coordinates.
  if (W > 32767 || H > 32767) return FM_ERR_ARG;
  const i64 np = face->lPointCount;
  const i32* pts = face->pPoints;
  Sample* samples = static_cast<Sample*>(MMemAlloc(mem, sizeof(Sample) * kMaxSamples));
  i64* poly = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * 2 * static_cast<size_t>(np)));
  // An edge adds at most two crossings to a row, hence two entries per point.
  i64* cross = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * 2 * static_cast<size_t>(np)));
  FaceMaskImage yuv{};
  FmMask P{}, V{}, E{};
  Point16* stack = nullptr;
  auto done = [&](i64 st) {
    if (samples) MMemFree(mem, samples);
    if (poly) MMemFree(mem, poly);
    if (cross) MMemFree(mem, cross);
    if (stack) MMemFree(mem, stack);
    // The format is relabelled after the conversion, so the allocation's own code is put back
    // before the image is freed.
    yuv.lFormat = FM_FMT_YUV444;
    FaceMaskImage_Free(mem, &yuv);
    FmMask_Release(mem, &P);
    FmMask_Release(mem, &V);
    FmMask_Release(mem, &E);
    return st;
  };
  if (!samples || !poly || !cross) return done(FM_ERR_NO_MEMORY);
  i64 st = FaceMaskImage_Alloc(mem, &yuv, FM_FMT_YUV444, W, H);
  if (st != FM_OK) return done(st);
  if ((st = FaceMaskImage_Convert(img, &yuv)) != FM_OK) return done(st);
  // FmSkinTable_Attenuate() refuses an image without this code, and SampleColour() reads
  // three-byte pixels under it.
  yuv.lFormat = FM_POLYGON_YUV444;
  // o is a view of the caller's pixels, which is why done() does not release it.
  FmMask o{out->pu8Data, out->iPitch, out->iWidth, out->iHeight, IntRect{0, 0, static_cast<i32>(W - 1), static_cast<i32>(H - 1)}};
  FmMask_Fill(&o, 0);
  if ((st = FmMask_Create(mem, &P, W, H)) != FM_OK) return done(st);
  FmMask_Fill(&P, 0);
  // pb shares P's pixels, so drawing into it fills P. The cast depends on FmMask beginning with
  // the fields of FaceMaskPlane.
  FmBitmap pb = FmBitmap_FromPlane(reinterpret_cast<const FaceMaskPlane*>(&P));
  auto X = [&](i64 i) { return static_cast<i64>(pts[2 * i]); };
  auto Y = [&](i64 i) { return static_cast<i64>(pts[2 * i + 1]); };
  // An index past the end falls back to the last point, so short outlines stay within pts.
  const i64 i3 = std::min<i64>(3, np - 1), i6 = std::min<i64>(6, np - 1);
  // Face shape: the half ellipse below the eye line, faded, attenuated.
  const i64 mx = (X(0) + X(i6)) / 2, my = (Y(0) + Y(i6)) / 2;
  // The ends move outward by a seventh of their distance: x values of 70 and 0 become 80 and -10.
  // The middle point lies across the line from point 3: with my = 100 and Y(i3) = 200 its y is 15.
  const i32 tri[6] = {static_cast<i32>(X(0) + (X(0) - X(i6)) / 7), static_cast<i32>(Y(0) + (Y(0) - Y(i6)) / 7),
                      static_cast<i32>(mx + 0.85 * (mx - X(i3))), static_cast<i32>(my + 0.85 * (my - Y(i3))),
                      static_cast<i32>(X(i6) + (X(i6) - X(0)) / 7), static_cast<i32>(Y(i6) + (Y(i6) - Y(0)) / 7)};
  i32 box[4];
  FmDraw_Ellipse3Box(&pb, tri, 250, box);
  FmSkinTable_Attenuate(&yuv, Pack(box[0], box[1]), Pack(box[2], box[3]), 40, &P);
  // Chin gradient.
  const f32 d06 = FmMath_Sqrt(static_cast<f32>((X(0) - X(i6)) * (X(0) - X(i6)) + (Y(0) - Y(i6)) * (Y(0) - Y(i6))));
  const i64 R = static_cast<i64>(static_cast<f64>(d06) * 0.7);
  const i32 c[2] = {static_cast<i32>(X(i3) + 0.3 * (X(i3) - mx)), static_cast<i32>(Y(i3) + 0.3 * (Y(i3) - my))};
  FmDraw_RadialFade(&pb, c, Pack(X(i3), Y(i3)), R, 200);
  // The far corner is exclusive, hence the + 1.
  FmSkinTable_Attenuate(&yuv, Pack(c[0] - R, c[1] - R), Pack(c[0] + R + 1, c[1] + R + 1), 128, &P);
  // The landmark polygon, shrunk toward its centroid by a tenth.
  i64 minX = X(0), maxX = X(0), minY = Y(0), maxY = Y(0), sx = 0, sy = 0;
  for (i64 i = 0; i < np; ++i) {
    minX = std::min(minX, X(i));
    maxX = std::max(maxX, X(i));
    minY = std::min(minY, Y(i));
    maxY = std::max(maxY, Y(i));
    sx += X(i);
    sy += Y(i);
  }
  const i64 cx = sx / np, cy = sy / np;
  for (i64 i = 0; i < np; ++i) {
    poly[2 * i] = static_cast<i64>(cx + 0.9 * (X(i) - cx));
    poly[2 * i + 1] = static_cast<i64>(cy + 0.9 * (Y(i) - cy));
  }
  for (i64 y = std::max<i64>(minY, 0); y < std::min(maxY, H); ++y) {
    i64 n = 0;
    for (i64 i = 0; i < np; ++i) {
      const i64 j = i == 0 ? np - 1 : i - 1;
      const i64 xi = poly[2 * i], yi = poly[2 * i + 1], xj = poly[2 * j], yj = poly[2 * j + 1];
      // An edge owns its end with the larger y but not the other, so a vertex between edges 20 to
      // 50 and 50 to 80 crosses row 50 once and crossings pair up. Level edges fail this test,
      // which keeps yj - yi from being zero.
      if ((yi < y && y <= yj) || (yj < y && y <= yi)) {
        cross[n++] = xi + (y - yi) * (xj - xi) / (yj - yi);
      } else if (yj == 0 && yi == 0 && y == 0) {
        cross[n++] = std::min(xi, xj);
        cross[n++] = std::max(xi, xj);
      }
    }
    std::sort(cross, cross + n);
    u8* row = out->pu8Data + y * out->iPitch;
    for (i64 k = 0; k + 1 < n && cross[k] < maxX; k += 2) {
      if (cross[k + 1] <= minX) continue;
      for (i64 x = std::max({cross[k], minX, i64{0}}); x < std::min({cross[k + 1], maxX, W}); ++x) row[x] = 255;
    }
  }
  // Takes the prior wherever it is brighter than the polygon fill; P itself stays unchanged.
  FmMask_MaxMerge(&P, &o);
  // Undecided band of 180 around the subject.
  const i64 r = std::clamp<i64>(W / 20, 3, 7);
  if ((st = FmMask_Create(mem, &E, W, H)) != FM_OK) return done(st);
  FmMask_Copy(&o, &E);
  auto ov = [&](i64 x, i64 y) { return out->pu8Data[y * out->iPitch + x]; };
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      u8& e = E.pu8Data[y * E.iPitch + x];
      const u8 v = ov(x, y);
      if (x >= r && y >= r && x < W - r && y < H - r) {
        // A pixel below 180 is raised when a 255 lies within r of it in its row or column;
        // diagonals do not count.
        if (v == 255 || e >= 180) continue;
        bool near = false;
        for (i64 k = -r; k <= r && !near; ++k) near = ov(x + k, y) == 255;
        for (i64 k = -r; k <= r && !near; ++k) near = ov(x, y + k) == 255;
        if (near) e = 180;
      } else if (v == 0) {
        // Near the plane's edge only pixels exactly r steps inward are tested: with r = 5, column
        // 2 looks at column 7, and no read leaves the plane.
        const bool hit = (x < r && x + r < W && ov(x + r, y) == 255) || (x >= W - r && x - r >= 0 && ov(x - r, y) == 255) ||
                         (y < r && y + r < H && ov(x, y + r) == 255) || (y >= H - r && y - r >= 0 && ov(x, y - r) == 255);
        if (hit) e = 180;
      }
    }
  FmMask_Copy(&E, &o);
  // Colour samples on a grid; at most kMaxSamples (the grid of a very wide
  // face would hold more).
  const i64 fw = face->rcFace.right - face->rcFace.left, fh = face->rcFace.bottom - face->rcFace.top;
  // Rounds up, so a face 100 wide is sampled every 7 columns; a step below 1 means an empty or
  // inverted rectangle.
  const i64 gx = (fw + 15) / 16, gy = (fh + 15) / 16;
  if (gx < 1 || gy < 1 || W - 2 * gx <= W / 2) return done(FM_ERR_FACE_TOO_SMALL);
  i64 n = 0;
  for (i64 y = 0; y < H && n < kMaxSamples; y += gy)
    for (i64 x = 2 * gx; x < W - 2 * gx && n < kMaxSamples; x += gx) {
      const u8 wgt = ov(x, y);
      if (!wgt) continue;
      const u32 col = SampleColour(&yuv, x, y);
      const i64 Yc = (col >> 16) & 255, U = (col >> 8) & 255, Vc = col & 255;
      if (U < 75 || U > 140 || Vc < 127 || Vc > 189 || Yc < 32 || U > Vc) continue;
      samples[n++] = Sample{static_cast<i16>(x), static_cast<i16>(y), col, wgt, 0};
    }
  if (n == 0) return done(FM_ERR_NO_SKIN);
  i64 sw = 0, s3[3] = {0, 0, 0};
  // The first pass leaves out samples of brightness 230 or more; the second takes them all if
  // nothing was gathered. Weights are at least 1, so sw is above zero at the division.
  for (int pass = 0; pass < 2 && sw == 0; ++pass)
    for (i64 i = 0; i < n; ++i) {
      const u32 col = samples[i].colour;
      if (pass == 0 && ((col >> 16) & 255) >= 230) continue;
      sw += samples[i].weight;
      s3[0] += samples[i].weight * ((col >> 16) & 255);
      s3[1] += samples[i].weight * ((col >> 8) & 255);
      s3[2] += samples[i].weight * (col & 255);
    }
  const u32 mean = static_cast<u32>((s3[0] / sw) << 16 | (s3[1] / sw) << 8 | (s3[2] / sw));
  for (i64 i = 0; i < n; ++i) {
    const u32 col = samples[i].colour;
    // A distance of 128 costs 100 at weight 255 but 12800 at weight 1, so samples on a faint prior
    // rank late.
    samples[i].cost = FmColorDist_Mean(static_cast<u8>(col >> 16), static_cast<u8>(col >> 8), static_cast<u8>(col), mean) *
                      200 / (samples[i].weight + 1);
  }
  for (i64 i = 0; i < n; ++i) {
    i64 best = i;
    for (i64 j = i + 1; j < n; ++j)
      if (samples[j].cost < samples[best].cost) best = j;
    std::swap(samples[i], samples[best]);
  }
  // The costliest tenth is never considered. With n = 1, q is 0 and k stays 0, so sample 0 still
  // seeds the fill.
  const i64 q = 9 * n / 10;
  i64 k = 0;
  // The samples are sorted by cost, so those before the last one within 600 qualify too.
  for (i64 i = q - 1; i >= 0; --i)
    if (samples[i].cost <= 600) {
      k = i;
      break;
    }
  i64 cnt = k;
  for (i64 i = k; i < q; ++i)
    if (((samples[i].colour >> 16) & 255) > 240) samples[cnt++] = samples[i];
  // Bounded flood fill from the kept samples.
  o.rcBound = IntRect{samples[0].x, samples[0].y, samples[0].x, samples[0].y};
  if ((st = FmMask_Create(mem, &V, W, H)) != FM_OK) return done(st);
  const i64 cap = W * H;
  stack = static_cast<Point16*>(MMemAlloc(mem, sizeof(Point16) * static_cast<size_t>(cap)));
  if (!stack) return done(FM_ERR_NO_MEMORY);
  // Starting above 1 forces the first clear of V, which FmMask_Create() leaves uncleared. After a
  // fill that met just its seed the clear is skipped, and that mark stays until a larger fill
  // brings on the next clear.
  i64 lastVisited = 2;
  for (i64 i = 1; i <= cnt + 1; ++i) {
    const Sample& s = samples[i - 1];
    if (lastVisited > 1) FmMask_Fill(&V, 0);
    lastVisited = 0;
    // The first third of the seeds has full strength, then it falls: of 30 seeds, number 20 gets
    // 128 and number 30 gets 85.
    const i64 L = std::min<i64>(256, 256 * (cnt + 1) / (3 * i));
    const u8 sY = static_cast<u8>(s.colour >> 16), sU = static_cast<u8>(s.colour >> 8), sV = static_cast<u8>(s.colour);
    i64 top = 0;
    stack[top++] = Point16{s.x, s.y};
    while (top > 0) {
      const Point16 p = stack[--top];
      u8& vis = V.pu8Data[p.y * V.iPitch + p.x];
      if (vis) continue;
      vis = 255;
      ++lastVisited;
      u8& ob = out->pu8Data[p.y * out->iPitch + p.x];
      const i64 pv = P.pu8Data[p.y * P.iPitch + p.x];
      // Polygon pixels at 255 stop the fill, as do pixels where the prior is 0; band pixels at 180
      // may still rise.
      if (!(ob < 220 && pv >= 1 && pv <= 254)) continue;
      const u32 col = SampleColour(&yuv, p.x, p.y);
      const i64 d = FmColorDist_Seed(static_cast<u8>(col >> 16), static_cast<u8>(col >> 8), static_cast<u8>(col), sY, sU, sV);
      // d = 55, pv = 200 and L = 256 give 200. A distance above 255 makes v negative, and the next
      // test rejects it.
      const i64 v = (((255 - d) * pv) / 200) * L >> 8;
      // Requiring ob <= v lets a later seed raise a pixel but not lower it.
      if (!(ob <= v && v > 63)) continue;
      ob = static_cast<u8>(std::min<i64>(v, 255));
      o.rcBound = IntRect{std::min<i32>(o.rcBound.left, p.x), std::min<i32>(o.rcBound.top, p.y),
                          std::max<i32>(o.rcBound.right, p.x), std::max<i32>(o.rcBound.bottom, p.y)};
      const i64 nb[4][2] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
      for (const auto& q2 : nb) {
        // Pixels are marked when popped, so one may be stacked several times; this limit keeps the
        // pushes inside the stack, and neighbours beyond it are dropped.
        if (top >= cap - 4) break;
        if (q2[0] < 0 || q2[1] < 0 || q2[0] >= W || q2[1] >= H) continue;
        if (V.pu8Data[q2[1] * V.iPitch + q2[0]]) continue;
        stack[top++] = Point16{static_cast<i16>(q2[0]), static_cast<i16>(q2[1])};
      }
    }
  }
  o.rcBound.right = std::min<i32>(o.rcBound.right, static_cast<i32>(W - 1));
  o.rcBound.bottom = std::min<i32>(o.rcBound.bottom, static_cast<i32>(H - 1));
  // Works through o on the caller's pixels, and its status becomes the result of the whole build.
  st = FmMask_CloseCross(mem, &o, 3);
  return done(st);
}
