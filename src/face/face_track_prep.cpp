// Tracker input preparation: region geometry and mapping, the search mask
// and skin tests, tone mapping, the 16-bit RGB and Y0 U Y1 V members of the
// per-format family and the frame patch readers.
#include <cmath>
#include <cstring>

#include "face/face_track.h"
#include "face/face_track_skin.h"

namespace {

// The fixed brightening curve: steep at first, then flat.
const u8 kCurve[256] = {
      0,   8,  17,  24,  32,  38,  45,  51,  57,  62,  67,  72,  76,  80,  84,  88,
     92,  95,  98, 101, 104, 107, 110, 112, 115, 117, 119, 121, 123, 125, 127, 129,
    130, 132, 133, 135, 136, 138, 139, 140, 142, 143, 144, 145, 146, 147, 148, 149,
    150, 151, 152, 153, 154, 154, 155, 156, 157, 157, 158, 159, 159, 160, 161, 161,
    162, 163, 163, 164, 164, 165, 165, 166, 166, 167, 167, 168, 168, 168, 169, 169,
    170, 170, 171, 171, 171, 172, 172, 172, 173, 173, 173, 174, 174, 174, 175, 175,
    175, 175, 176, 176, 176, 177, 177, 177, 177, 178, 178, 178, 178, 179, 179, 179,
    179, 179, 180, 180, 180, 180, 181, 181, 181, 181, 181, 181, 182, 182, 182, 182,
    182, 183, 183, 183, 183, 183, 183, 184, 184, 184, 184, 184, 184, 184, 185, 185,
    185, 185, 185, 185, 185, 186, 186, 186, 186, 186, 186, 186, 186, 186, 187, 187,
    187, 187, 187, 187, 187, 187, 187, 188, 188, 188, 188, 188, 188, 188, 188, 188,
    188, 189, 189, 189, 189, 189, 189, 189, 189, 189, 189, 189, 190, 190, 190, 190,
    190, 190, 190, 190, 190, 190, 190, 190, 190, 191, 191, 191, 191, 191, 191, 191,
    191, 191, 191, 191, 191, 191, 191, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 193, 193, 193, 193, 193, 193, 193, 193,
    193, 193, 193, 193, 193, 193, 193, 193, 193, 193, 193, 194, 194, 194, 194, 194};

// floor(2^20 ln(1 + v)).
struct LogTable {
  i32 t[256];
  LogTable() {
    for (i32 v = 0; v < 256; ++v) t[v] = static_cast<i32>(std::floor(1048576.0 * std::log(1.0 + v)));
  }
};
const LogTable& Logs() {
  static const LogTable table;
  return table;
}

inline bool RatioSkin(i32 cb, i32 cr) {
  const i32 u = cb - 128, v = 1437 * cr - 183936;
  return !(1816 * u > v || v + 587 * u < 4225);
}
inline bool LinearSkin(i32 cb, i32 cr) { return 40 * cr - 48 * cb >= -480; }

template <bool (*Skin)(i32, i32)>
void MaskTest(const FaceImage* cb, const FaceImage* cr, FaceImage* mask) {
  if (!cb || !cr || !mask) return;
  for (i32 y = 0; y < mask->height; ++y)
    FaceSkin_TestRow(mask->data + static_cast<size_t>(y) * mask->pitch, cb->data + static_cast<size_t>(y) * cb->pitch,
                     cr->data + static_cast<size_t>(y) * cr->pitch, mask->width, false, false, Skin);
}

// 16-bit RGB pixels.
struct Rgb {
  i32 r, g, b;
};
inline Rgb Read0101(const u8* px) {
  const u32 p = static_cast<u32>(px[0]) | (static_cast<u32>(px[1]) << 8);
  return Rgb{static_cast<i32>((p >> 8) & 248), static_cast<i32>((p >> 3) & 252), static_cast<i32>((p & 31) << 3)};
}
inline Rgb Read0105(const u8* px) {
  const u32 p = static_cast<u32>(px[0]) | (static_cast<u32>(px[1]) << 8);
  return Rgb{static_cast<i32>((p & 31) << 3), static_cast<i32>((p >> 3) & 252), static_cast<i32>((p >> 8) & 248)};
}
inline i32 Luma(const Rgb& c) { return (306 * c.r + 601 * c.g + 117 * c.b) >> 10; }

struct Conv0101 {
  static Rgb Read(const u8* px) { return Read0101(px); }
  static void Chroma(const Rgb& c, i32 y, u8* cb, u8* cr) {
    *cb = static_cast<u8>((((c.b - y) * 578) >> 10) + 128);
    *cr = static_cast<u8>((((c.r - y) * 730) >> 10) + 128);
  }
};
struct Conv0105 {
  static Rgb Read(const u8* px) { return Read0105(px); }
  static void Chroma(const Rgb& c, i32, u8* cb, u8* cr) {
    *cb = static_cast<u8>((-172 * c.r - 338 * c.g + 512 * c.b + 131072) >> 10);
    *cr = static_cast<u8>((512 * c.r - 428 * c.g - 82 * c.b + 131072) >> 10);
  }
};

// 16-bit RGB rows: luma of every output pixel; on even rows the chroma of
// each pair from its odd column.
template <typename Conv>
void Frame16(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, i32 chromaPitch, const u8* src,
             i32 width, i32 height) {
  for (i32 y = 0; y < height; ++y) {
    const u8* row = src + static_cast<size_t>((static_cast<i64>(y) * fQ + 512) >> 10) * srcPitch;
    u8* out = luma + static_cast<size_t>(y) * lumaPitch;
    const bool chroma = (y & 1) == 0;
    u8* ob = cb + static_cast<size_t>(y >> 1) * chromaPitch;
    u8* orr = cr + static_cast<size_t>(y >> 1) * chromaPitch;
    for (i32 x = 0; x < width; ++x) {
      const i64 sx = (static_cast<i64>(x) * fQ + 512) >> 10;
      const Rgb c = Conv::Read(row + 2 * sx);
      const i32 Y = Luma(c);
      out[x] = static_cast<u8>(Y);
      if (chroma && (x & 1)) Conv::Chroma(c, Y, ob + (x >> 1), orr + (x >> 1));
    }
  }
}

// Y0 U Y1 V rows: luma in groups of four (the columns after the last group
// by the same rule); on odd rows the chroma of the pair holding the sample
// of each even column.
void Frame0501(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, i32 chromaPitch, const u8* src,
               i32 width, i32 height) {
  for (i32 y = 0; y < height; ++y) {
    const u8* row = src + static_cast<size_t>((512 + static_cast<i64>(y) * fQ) >> 10) * srcPitch;
    u8* out = luma + static_cast<size_t>(y) * lumaPitch;
    for (i32 x = 0; x < width; ++x) out[x] = row[2 * ((512 + static_cast<i64>(x) * fQ) >> 10)];
    if ((y & 1) == 0) continue;
    u8* ob = cb + static_cast<size_t>(y >> 1) * chromaPitch;
    u8* orr = cr + static_cast<size_t>(y >> 1) * chromaPitch;
    for (i32 x = 0; x + 1 < width; x += 2) {
      const u8* pair = row + 4 * (((512 + static_cast<i64>(x) * fQ) >> 10) >> 1);
      ob[x >> 1] = pair[1];
      orr[x >> 1] = pair[3];
    }
  }
}

const FaceTrackList Faces(const FaceTrackState* ts) { return FaceTrackList{ts->count, ts->rect}; }

// The region preparers of the 16-bit RGB formats.
template <typename Conv>
void PrepRegion16(FaceTrackContext* c, FaceTrackState* ts, i32 g) {
  i32 x0, y0, fQ, inv;
  const i32 quad = c->fullDetect ? c->quadCur : c->trackQuad;
  FaceTrack_RegionGeometry(c, g, quad, &x0, &y0, &fQ, &inv);
  const u8* src = c->frame.data + static_cast<size_t>(y0) * c->frame.pitch + 2 * static_cast<size_t>(x0);
  Frame16<Conv>(c->region->data, c->regionCb->data, c->regionCr->data, c->frame.pitch, fQ, c->region->pitch,
                c->regionCb->pitch, src, c->Ww, c->Hw);
  const FaceTrackList faces = Faces(ts);
  if (g == 0) {
    if (c->fullDetect) {
      FaceTrack_FillMask(c, &faces);
      FaceTrack_MarkFaces(c, &faces);
    }
  } else {
    if (!c->fullDetect) return;
    const bool skin = FaceTrack_FillMask(c, &faces);
    FaceTrack_MarkFaces(c, &faces);
    if (!skin) return;
  }
  if (c->skinCycle == 0) FaceSkin_MaskLoose(c->regionCb, c->regionCr, c->mask);
  else FaceSkin_MaskStrict(c->regionCb, c->regionCr, c->mask);
}

void PrepRegion0501(FaceTrackContext* c, FaceTrackState* ts, i32 g) {
  i32 x0, y0, fQ, inv;
  const i32 quad = c->fullDetect ? c->quadCur : c->trackQuad;
  FaceTrack_RegionGeometry(c, g, quad, &x0, &y0, &fQ, &inv);
  if (g == 1 || g == 2) x0 &= ~1;
  if (g == 3) x0 = (quad & 2) ? (c->width & ~3) / 2 : 0;
  const u8* src = c->frame.data + static_cast<size_t>(y0) * c->frame.pitch + 2 * static_cast<size_t>(x0);
  Frame0501(c->region->data, c->regionCb->data, c->regionCr->data, c->frame.pitch, fQ, c->region->pitch,
            c->regionCb->pitch, src, c->Ww, c->Hw);
  if (!c->fullDetect) return;
  const FaceTrackList faces = Faces(ts);
  const bool skin = FaceTrack_FillMask(c, &faces);
  FaceTrack_MarkFaces(c, &faces);
  if (!skin) return;
  if (c->skinCycle == 0) FaceSkin_MaskLoose(c->regionCb, c->regionCr, c->mask);
  else FaceSkin_MaskStrict(c->regionCb, c->regionCr, c->mask);
}

// Nearest-sample patch over the span with a per-pixel reader.
template <typename Read>
void PatchNearest(u8* dst, i32 dstPitch, i32 srcPitch, const u8* src, const FacePatchSpan& sp, Read read) {
  for (i32 r = sp.r0; r < sp.r1; ++r) {
    const u8* row = src + static_cast<size_t>(sp.oy + ((r * static_cast<i64>(sp.S) + 512) >> 10)) * srcPitch;
    u8* out = dst + static_cast<size_t>(r) * dstPitch;
    for (i32 c = sp.c0; c < sp.c1; ++c) out[c] = read(row, sp.ox + ((512 + c * static_cast<i64>(sp.S)) >> 10));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry.

void FaceTrack_RegionGeometry(const FaceTrackContext* c, i32 g, i32 quadrant, i32* x0, i32* y0, i32* fQ, i32* invQ) {
  switch (g) {
    case 1: *x0 = c->Bx; *y0 = c->By; *fQ = c->fBq; *invQ = c->fBinv; return;
    case 2: *x0 = c->Ax; *y0 = c->Ay; *fQ = c->fAq; *invQ = c->fAinv; return;
    case 3:
      *x0 = (quadrant & 2) ? (c->width + 1) >> 1 : 0;
      *y0 = (quadrant & 1) ? (c->height + 1) >> 1 : 0;
      *fQ = c->fAq;
      *invQ = c->fAinv;
      return;
    default: *x0 = 0; *y0 = 0; *fQ = c->rQ; *invQ = c->rInv; return;
  }
}

void FaceTrack_MapToRegion(i32 x, i32 y, i32 size, const FaceTrackContext* c, i32* rx, i32* ry, i32* rsize) {
  i32 x0, y0, fQ, inv;
  FaceTrack_RegionGeometry(c, c->regionIndex, c->fullDetect ? c->quadCur : c->trackQuad, &x0, &y0, &fQ, &inv);
  *rx = static_cast<i32>((static_cast<i64>(x - x0) * inv + 512) >> 10);
  *ry = static_cast<i32>((static_cast<i64>(y - y0) * inv + 512) >> 10);
  *rsize = static_cast<i32>((static_cast<i64>(size) * inv + 512) >> 10);
}

void FaceTrack_MapToFrame(i32 rx, i32 ry, i32 rsize, const FaceTrackContext* c, i32* x, i32* y, i32* size) {
  i32 x0, y0, fQ, inv;
  FaceTrack_RegionGeometry(c, c->regionIndex, c->fullDetect ? c->quadCur : c->trackQuad, &x0, &y0, &fQ, &inv);
  *x = x0 + static_cast<i32>((static_cast<i64>(rx) * fQ + 512) >> 10);
  *y = y0 + static_cast<i32>((static_cast<i64>(ry) * fQ + 512) >> 10);
  *size = static_cast<i32>((static_cast<i64>(rsize) * fQ + 512) >> 10);
}

// ---------------------------------------------------------------------------
// Tone map and skin tests.

void FaceTrack_ToneMap(const FaceImage* src, FaceImage* dst, i32* lut, i32 curveMode) {
  if (!src || !dst || !lut) return;
  const i32 w = src->width, h = src->height;
  if (curveMode == 1) {
    for (i32 v = 0; v < 256; ++v) lut[v] = kCurve[v];
  } else {
    const i32* T = Logs().t;
    i32 lo = 255, hi = 0;
    for (i32 y = 0; y < h; ++y) {
      const u8* row = src->data + static_cast<size_t>(y) * src->pitch;
      for (i32 x = 0; x < w; ++x) {
        lo = row[x] < lo ? row[x] : lo;
        hi = row[x] > hi ? row[x] : hi;
      }
    }
    if (w < 1 || h < 1) lo = hi = 0;
    // T rises with v, so its extremes over the pixels are those of the
    // extreme pixel values.
    const i32 tmin = T[lo], tmax = T[hi];
    const i32 d = tmax - tmin == 0 ? 1 : tmax - tmin;
    const u32 k = (255u << 20) / static_cast<u32>(d);
    for (i32 v = 0; v < 256; ++v) {
      if (T[v] < tmin) lut[v] = 0;
      else if (T[v] - tmin > d) lut[v] = 255;
      else lut[v] = static_cast<i32>((static_cast<u32>(T[v] - tmin) * k) >> 20);
    }
  }
  for (i32 y = 0; y < h; ++y) {
    const u8* in = src->data + static_cast<size_t>(y) * src->pitch;
    u8* out = dst->data + static_cast<size_t>(y) * dst->pitch;
    for (i32 x = 0; x < w; ++x) out[x] = static_cast<u8>(lut[in[x]]);
  }
}

void FaceSkin_MaskStrict(const FaceImage* cb, const FaceImage* cr, FaceImage* mask) { MaskTest<RatioSkin>(cb, cr, mask); }

void FaceSkin_MaskLoose(const FaceImage* cb, const FaceImage* cr, FaceImage* mask) { MaskTest<LinearSkin>(cb, cr, mask); }

bool FaceTrack_FillMask(FaceTrackContext* c, const FaceTrackList* faces) {
  const bool full = faces->count == c->maxFaces;
  const u8 fill = full && (c->externalList || c->mode == 0) ? 0 : 1;
  std::memset(c->mask->data, fill, static_cast<size_t>(c->mask->pitch) * c->mask->height);
  return fill == 1;
}

void FaceTrack_MarkFaces(FaceTrackContext* c, const FaceTrackList* faces) {
  FaceImage* m = c->mask;
  for (i32 k = 0; k < faces->count; ++k) {
    const IntRect& f = faces->rects[k];
    const i32 s = f.right - f.left + 1;
    i32 mx, my, ms;
    FaceTrack_MapToRegion(f.left + (s >> 1), f.top + (s >> 1), s, c, &mx, &my, &ms);
    const i32 h = ms >> 1;
    const i32 x0 = (mx - h > 0 ? mx - h : 0) >> 1, y0 = (my - h > 0 ? my - h : 0) >> 1;
    const i32 x1 = ((mx + h) >> 1) < m->width - 1 ? (mx + h) >> 1 : m->width - 1;
    const i32 y1 = ((my + h) >> 1) < m->height - 1 ? (my + h) >> 1 : m->height - 1;
    for (i32 y = y0; y <= y1; ++y)
      for (i32 x = x0; x <= x1; ++x) m->data[static_cast<size_t>(y) * m->pitch + x] = static_cast<u8>(k + 2);
  }
}

// ---------------------------------------------------------------------------
// 16-bit RGB and Y0 U Y1 V members.

void FacePrep_Frame0101(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, const u8* src, i32 width,
                        i32 height) {
  Frame16<Conv0101>(luma, cb, cr, srcPitch, fQ, lumaPitch, lumaPitch / 2, src, width, height);
}

void FacePrep_Frame0105(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, const u8* src, i32 width,
                        i32 height) {
  Frame16<Conv0105>(luma, cb, cr, srcPitch, fQ, lumaPitch, lumaPitch / 2, src, width, height);
}

void FacePrep_Frame0501(u8* luma, u8* cb, u8* cr, i32 srcPitch, i32 fQ, i32 lumaPitch, const u8* src, i32 width,
                        i32 height) {
  Frame0501(luma, cb, cr, srcPitch, fQ, lumaPitch, lumaPitch / 2, src, width, height);
}

void FacePrep_Whole0101(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0101>(c, ts, 0); }
void FacePrep_RegionB0101(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0101>(c, ts, 1); }
void FacePrep_RegionA0101(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0101>(c, ts, 2); }
void FacePrep_Quadrant0101(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0101>(c, ts, 3); }
void FacePrep_Whole0105(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0105>(c, ts, 0); }
void FacePrep_RegionB0105(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0105>(c, ts, 1); }
void FacePrep_RegionA0105(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0105>(c, ts, 2); }
void FacePrep_Quadrant0105(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion16<Conv0105>(c, ts, 3); }
void FacePrep_Whole0501(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion0501(c, ts, 0); }
void FacePrep_RegionB0501(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion0501(c, ts, 1); }
void FacePrep_RegionA0501(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion0501(c, ts, 2); }
void FacePrep_Quadrant0501(FaceTrackContext* c, FaceTrackState* ts) { PrepRegion0501(c, ts, 3); }

// ---------------------------------------------------------------------------
// Patches.

FacePatchSpan FaceIn_PatchSpan(i32 srcW, i32 srcH, i32 dstW, i32 dstH, i32 cx, i32 cy, f32 scale) {
  FacePatchSpan sp;
  sp.S = static_cast<i32>(static_cast<f64>(scale) * 1024.0);
  sp.inv = static_cast<i32>(1024.0 / static_cast<f64>(scale));
  const i32 half = static_cast<i32>((static_cast<i64>(sp.S) * dstW + 512) >> 11);
  sp.ox = cx - static_cast<i32>((static_cast<i64>(dstW >> 1) * sp.S + 512) >> 10);
  sp.oy = cy - static_cast<i32>((static_cast<i64>(dstH >> 1) * sp.S + 512) >> 10);
  if (half <= cx) {
    sp.c0 = 0;
  } else {
    const i32 v = static_cast<i32>(((static_cast<i64>(1 - cx + half) * sp.inv + 512) >> 10));
    sp.c0 = (v + 4) & ~3;
  }
  sp.r0 = half <= cy ? 0 : static_cast<i32>(((static_cast<i64>(1 - cy + half) * sp.inv + 512) >> 10) + 1);
  sp.c1 = half + cx < srcW ? dstW
                           : dstW - 1 - static_cast<i32>((static_cast<i64>(half + cx - srcW + 1) * sp.inv + 512) >> 10);
  sp.r1 = half + cy < srcH ? dstH
                           : dstH - 1 - static_cast<i32>((static_cast<i64>(half + cy - srcH + 1) * sp.inv + 512) >> 10);
  if (sp.c1 > dstW) sp.c1 = dstW;
  if (sp.r1 > dstH) sp.r1 = dstH;
  return sp;
}

void FacePatch_Read0101(u8* patch, i32 patchPitch, const u8* frame, i32 framePitch, i32 frameWidth, i32 frameHeight,
                        i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale) {
  const FacePatchSpan sp = FaceIn_PatchSpan(frameWidth, frameHeight, patchWidth, patchHeight, cx, cy, scale);
  PatchNearest(patch, patchPitch, framePitch, frame, sp,
               [](const u8* row, i64 p) { return static_cast<u8>(Luma(Read0101(row + 2 * p))); });
}

void FacePatch_Read0105(u8* patch, i32 patchPitch, const u8* frame, i32 framePitch, i32 frameWidth, i32 frameHeight,
                        i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale) {
  const FacePatchSpan sp = FaceIn_PatchSpan(frameWidth, frameHeight, patchWidth, patchHeight, cx, cy, scale);
  PatchNearest(patch, patchPitch, framePitch, frame, sp,
               [](const u8* row, i64 p) { return static_cast<u8>(Luma(Read0105(row + 2 * p))); });
}

void FacePatch_Read0501(u8* patch, i32 patchPitch, const u8* frame, i32 framePitch, i32 frameWidth, i32 frameHeight,
                        i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale) {
  const FacePatchSpan sp = FaceIn_PatchSpan(frameWidth, frameHeight, patchWidth, patchHeight, cx, cy, scale);
  PatchNearest(patch, patchPitch, framePitch, frame, sp, [](const u8* row, i64 p) { return row[2 * p]; });
}

void FacePatch_ReadRegion(u8* patch, i32 patchPitch, const u8* region, i32 regionPitch, i32 regionWidth,
                          i32 regionHeight, i32 patchWidth, i32 patchHeight, i32 cx, i32 cy, f32 scale) {
  FaceIn_PatchBilinear(patch, patchPitch, region, regionPitch, regionWidth, regionHeight, patchWidth, patchHeight, cx,
                       cy, scale);
}

bool FaceTrack_ReadPatch(FaceTrackContext* c, i32 cx, i32 cy, f32 scale, i32 fromRegion) {
  FaceImage* p = c->patch[0];
  std::memset(p->data, 0, static_cast<size_t>(p->pitch) * p->height);
  const i32 n = FACE_TRACK_PATCH, pp = p->pitch;
  if (fromRegion) {
    FacePatch_ReadRegion(p->data, pp, c->region->data, c->region->pitch, c->Ww, c->Hw, n, n, cx, cy, scale);
    return true;
  }
  const u8* f = c->frame.data;
  const i32 fp = c->frame.pitch, w = c->width, h = c->height;
  switch (c->format) {
    case PIXFMT_RGB565_BHI: FacePatch_Read0101(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_RGB565_RHI: FacePatch_Read0105(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_YUYV: FacePatch_Read0501(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_UYVY:
    case FACE_PIXFMT_UYVY_GREY: FaceIn_PatchUyvy(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case FACE_PIXFMT_UYVY_INV: FaceIn_PatchUyvyInv(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_RGB24: FaceIn_PatchRgb24(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_BGR24: FaceIn_PatchBgr24(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_BGRA32: FaceIn_PatchBgrx32(p->data, pp, f, fp, w, h, n, n, cx, cy, scale); return true;
    case PIXFMT_I420: case PIXFMT_I422H: case PIXFMT_YV12: case PIXFMT_NV12: case PIXFMT_NV21: case PIXFMT_NV16:
      FaceIn_PatchLumaPlane(p->data, pp, &c->frameRec, c->frameRec.planes.three.pitch[0], w, h, n, n, cx, cy, scale);
      return true;
    default:
      return false;
  }
}
