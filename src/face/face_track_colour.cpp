// Colour templates of the tracked faces, the colour mean-shift that follows
// a face the cascade did not re-find, the smoothed output, and the upkeep
// of the face list.
#include <cstring>

#include "face/face_track.h"

namespace {

inline i32 Abs(i32 v) { return v < 0 ? -v : v; }
inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }

// Gives 11 levels, 0 to 10. Dropping three bits leaves 0 to 31 and dividing by 3 groups those in
// threes, so 200 becomes 25 and then level 8. The top level covers just 240 to 255, while the
// others span 24 values.
inline i32 Q(i32 v) { return (v >> 3) / 3; }
// Also gives 11 levels, but spends them on the middle of the chroma range in steps of four: 108 to
// 111 is level 0, 128 is level 5, and 148 or more is level 10. Values outside the range go to the
// end levels.
inline i32 LowLevel(i32 c) { return c < 108 ? 0 : (c > 151 ? 10 : (c - 108) >> 2); }

inline const u8* Px(const FaceImage* im, i32 x, i32 y) { return im->data + static_cast<size_t>(y) * im->pitch + x; }

// Adds to whatever hist already holds, so callers clear it first and can sum several rectangles
// into one histogram. Both edges are inclusive and nothing is clipped here, so the rectangle must
// lie inside the planes. The chroma planes are read at half the luma resolution; null chroma
// planes feed zeros to the bin function.
template <typename Bin>
void AddRect(IntRect r, i32* hist, const FaceImage* y, const FaceImage* cb, const FaceImage* cr, Bin bin) {
  for (i32 yy = r.top; yy <= r.bottom; ++yy) {
    const u8* ly = Px(y, 0, yy);
    const u8* lb = cb ? Px(cb, 0, yy / 2) : nullptr;
    const u8* lr = cr ? Px(cr, 0, yy / 2) : nullptr;
    for (i32 x = r.left; x <= r.right; ++x) hist[bin(ly[x], lb ? lb[x / 2] : 0, lr ? lr[x / 2] : 0)] += 1;
  }
}

// Writes the weight of each pixel's bin at the same coordinates in the weight image, so that image
// shares the luma plane's coordinate system. Only the low byte of a table entry survives, which is
// why BuildTemplate scales its weights to at most 255.
template <typename Bin>
void Project(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y, const FaceImage* cb,
             const FaceImage* cr, Bin bin) {
  for (i32 yy = rect[1]; yy <= rect[3]; ++yy) {
    u8* out = weight->data + static_cast<size_t>(yy) * weight->pitch;
    const u8* ly = Px(y, 0, yy);
    const u8* lb = cb ? Px(cb, 0, yy / 2) : nullptr;
    const u8* lr = cr ? Px(cr, 0, yy / 2) : nullptr;
    for (i32 x = rect[0]; x <= rect[2]; ++x)
      out[x] = static_cast<u8>(table[bin(ly[x], lb ? lb[x / 2] : 0, lr ? lr[x / 2] : 0)] & 0xFF);
  }
}

// Three 11-level digits in base 11: the largest index is 1210 + 110 + 10 = 1330, so histograms and
// tables for this bin set need 1331 entries. LowBin uses the same layout with finer chroma steps.
i32 ColourBin(i32 y, i32 b, i32 r) { return 121 * Q(y) + 11 * Q(b) + Q(r); }
i32 LowBin(i32 y, i32 b, i32 r) { return 121 * Q(y) + 11 * LowLevel(b) + LowLevel(r); }
i32 GreyBin(i32 y, i32, i32) { return y >> 2; }

enum BinSet { kColour, kLowLight, kGrey };

// The conditional binds more loosely than the or, so either the enhancement or bit 0 of the face's
// flags selects the low-light bins. Single-luma frames have no usable chroma for this purpose and
// go to grey before that test.
BinSet FaceBins(const FaceTrackContext* c, const FaceTrackState* ts, i32 face) {
  if (c->singleLuma) return kGrey;
  return c->enhApplied || (ts->flags[face] & 1) ? kLowLight : kColour;
}

// Rectangles that clipping has turned inside out add nothing.
void Histogram(BinSet set, IntRect r, i32* hist, const FaceImage* y, const FaceImage* cb, const FaceImage* cr) {
  if (r.right < r.left || r.bottom < r.top) return;
  switch (set) {
    case kGrey: FaceHist_AddGrey(r, hist, y); break;
    case kLowLight: FaceHist_AddLowLight(r, hist, y, cb, cr); break;
    default: FaceHist_AddColour(r, hist, y, cb, cr); break;
  }
}

// The planes a face is measured on: region images on whole-frame frames
// that were not brightened for detection, the whole-frame images otherwise;
// the luma tone-mapped for faces last found in the dark.
struct Planes {
  const FaceImage* y;
  const FaceImage* cb;
  const FaceImage* cr;
};

// Every face gets the same source planes in a given context state; only the luma can differ, by
// tone mapping into the shared c->toned image. For flagged faces toneOnce lets later calls reuse
// that image, and nothing in this function clears it again. The returned luma may point at
// c->toned, so it stays valid only until that image is next written.
Planes FacePlanes(FaceTrackContext* c, const FaceTrackState* ts, i32 face) {
  Planes p;
  if (c->regionIndex == 0 && (c->enhMode == 0 || !c->fullDetect || c->enhApplied)) p = {c->region, c->regionCb, c->regionCr};
  else p = {c->wholeY, c->wholeCb, c->wholeCr};
  if (ts->darkMode[face]) {
    FaceTrack_ToneMap(p.y, c->toned, c->toneLut, 0);
    p.y = c->toned;
  } else if ((ts->flags[face] & 1) && !c->enhApplied) {
    if (!c->toneOnce) {
      FaceTrack_ToneMap(p.y, c->toned, c->toneLut, 0);
      c->toneOnce = 1;
    }
    p.y = c->toned;
  }
  return p;
}

IntRect Clamp(IntRect r, i32 W, i32 H) {
  return IntRect{Max(r.left, 0), Max(r.top, 0), Min(r.right, W - 1), Min(r.bottom, H - 1)};
}

// Each slot holds two consecutive tables: the raw bin counts of the face, which MeanShift compares
// against, then the bin weights that are back-projected. Weights come from comparing the inner
// face area with a ring around it, so colours shared with the background score low. ts->ringHist
// is scratch space that MeanShift overwrites too.
void BuildTemplate(FaceTrackContext* c, FaceTrackState* ts, i32 i, bool fresh) {
  const Planes p = FacePlanes(c, ts, i);
  const BinSet set = FaceBins(c, ts, i);
  const i32 n = set == kGrey ? FACE_TRACK_GREY_BINS : FACE_TRACK_BINS;
  // Stored face rectangles are scaled by rInv to reach the coordinates of the measured planes; rQ
  // is used for the way back.
  const IntRect wf = FaceTrack_ScaleRect(ts->rect[i], c->rInv);
  const i32 L = wf.left, T = wf.top, R = wf.right, B = wf.bottom;
  const i32 d = (R - L + 1) >> 3;
  const i32 view = ts->view[i];
  i32 o = c->orient < 1 || c->orient > 4 ? 1 : c->orient;
  IntRect in;
  // The sampled area is the face inset by d, lengthened by 2d on the side that orient selects and,
  // for views 1 and 2, moved sideways by 2d. With L = 0, R = 79 and d = 10 in orient 1, view 1
  // samples columns -10 to 49 before clamping and view 2 samples 30 to 89. MeanShift repeats this
  // geometry, so the two must change together.
  if (view == 1) {
    const IntRect t[4] = {{L - d, T + d, R - 3 * d, B + 2 * d}, {L + d, T + 3 * d, R + 2 * d, B + d},
                          {L - 2 * d, T - d, R - d, B - 3 * d}, {L - d, T - 2 * d, R - 3 * d, B - d}};
    in = t[o - 1];
  } else if (view == 2) {
    const IntRect t[4] = {{L + 3 * d, T + d, R + d, B + 2 * d}, {L + d, T - d, R + 2 * d, B - 3 * d},
                          {L - 2 * d, T + 3 * d, R - d, B + d}, {L + 3 * d, T - 2 * d, R + d, B - d}};
    in = t[o - 1];
  } else {
    const IntRect t[4] = {{L + d, T + d, R - d, B + 2 * d}, {L + d, T + d, R + 2 * d, B - d},
                          {L - 2 * d, T + d, R - d, B - d}, {L + d, T - 2 * d, R - d, B - d}};
    in = t[o - 1];
  }
  const i32 W = p.y->width, H = p.y->height;
  const i32 h = (R - L + 1) >> 1;
  const IntRect outer{Max(L - h, 0), Max(T - h, 0), Min(R + h, W - 1), Min(B + h, H - 1)};
  const IntRect fc = Clamp(IntRect{L, T, R, B}, W, H);
  in = Clamp(in, W, H);
  // Slot numbers start at 1 because 0 means that the face has no template.
  i32* raw = ts->templates + static_cast<size_t>(ts->slot[i] - 1) * 2 * FACE_TRACK_BINS;
  i32* weights = raw + FACE_TRACK_BINS;
  i32* ring = ts->ringHist;
  std::memset(raw, 0, sizeof(i32) * n);
  std::memset(ring, 0, sizeof(i32) * n);
  Histogram(set, in, raw, p.y, p.cb, p.cr);
  Histogram(set, IntRect{outer.left, outer.top, outer.right, fc.top}, ring, p.y, p.cb, p.cr);
  Histogram(set, IntRect{outer.left, fc.bottom, outer.right, outer.bottom}, ring, p.y, p.cb, p.cr);
  Histogram(set, IntRect{outer.left, fc.top, fc.left, fc.bottom}, ring, p.y, p.cb, p.cr);
  Histogram(set, IntRect{fc.right, fc.top, outer.right, fc.bottom}, ring, p.y, p.cb, p.cr);
  const i64 innerArea = static_cast<i64>(in.right - in.left + 1) * (in.bottom - in.top + 1);
  // The strips above include the face's own border rows and columns, so only the interior without
  // that border, two pixels smaller each way, is subtracted.
  const i64 ringArea = static_cast<i64>(outer.right - outer.left + 1) * (outer.bottom - outer.top + 1) -
                       static_cast<i64>(fc.bottom - fc.top - 1) * (fc.right - fc.left - 1);
  // Ratio in 1/1024 units that brings ring counts to the size of the inner area. With 6400 inner
  // and 19200 ring pixels k is 341, and a ring count of 300 becomes 99. A ring area of zero gives
  // a ratio of zero instead of a division by zero.
  const i64 k = ringArea != 0 ? innerArea * 1024 / ringArea : 0;
  for (i32 b = 0; b < n; ++b) ring[b] = static_cast<i32>((ring[b] * k) >> 10);
  i32 tmp[FACE_TRACK_BINS];
  i32 m = 0;
  for (i32 b = 0; b < n; ++b) {
    const i32 A = raw[b], Rr = ring[b];
    i32 w = 0;
    // A fresh template also accepts ties, so a bin empty in both histograms still gets weight 128
    // before scaling; a refresh leaves such bins at 0.
    if (fresh ? A >= Rr : A > Rr) {
      const i32 R1 = Rr + 1;
      // This is 128 times (A + 1) / (Rr + 1), capped at 2048 once the face count reaches 16 times
      // the ring's. For A = 30 and Rr = 9 it is 3968 / 10 = 396.
      w = A >= 16 * R1 ? 2048 : (128 * A + 128) / R1;
    }
    tmp[b] = w;
    m = w > m ? w : m;
  }
  if (m == 0) m = 1;
  // Stretches the weights so that the strongest lands at or just under 255. With m = 396 the
  // factor is 1318, and 396 * 1318 >> 11 gives 254.
  const i32 f2 = (255 * 2048) / m;
  for (i32 b = 0; b < n; ++b) tmp[b] = (tmp[b] * f2) >> 11;
  // A refresh normally averages old and new weights half and half, which damps one odd frame; a
  // fresh slot, or flags of 2 and above, replaces them outright. The raw counts are replaced in
  // both cases.
  if (fresh || ts->flags[i] >= 2) {
    std::memcpy(weights, tmp, sizeof(i32) * n);
  } else {
    for (i32 b = 0; b < n; ++b) weights[b] = (weights[b] + tmp[b]) >> 1;
  }
}

void BackProject(BinSet set, const i32 rect[4], FaceImage* weight, const i32* table, const Planes& p) {
  if (rect[2] < rect[0] || rect[3] < rect[1]) return;
  switch (set) {
    case kGrey: FaceTrack_BackProjectGrey(rect, weight, table, p.y); break;
    case kLowLight: FaceTrack_BackProjectLowLight(rect, weight, table, p.y, p.cb, p.cr); break;
    default: FaceTrack_BackProjectColour(rect, weight, table, p.y, p.cb, p.cr); break;
  }
}


}  // namespace

// Multiplies by q / 1024 with rounding to nearest, so 1024 leaves a rectangle unchanged and 512
// turns 101 into 51. The product is taken in 64 bits.
IntRect FaceTrack_ScaleRect(const IntRect& r, i32 q) {
  auto f = [q](i32 v) { return static_cast<i32>((512 + static_cast<i64>(v) * q) >> 10); };
  return IntRect{f(r.left), f(r.top), f(r.right), f(r.bottom)};
}

// Keeps the centre and size of the two rectangles before the current one, which BuildOutput
// averages with the current rectangle. It must run once per accepted move, with the outgoing
// rectangle.
void FaceTrack_ShiftHistory(FaceTrackState* ts, i32 i, const IntRect& old) {
  i32* h = ts->history + 6 * i;
  h[FACE_HIST_PREV_CX] = h[FACE_HIST_CX];
  h[FACE_HIST_CX] = (old.left + old.right + 1) >> 1;
  h[FACE_HIST_PREV_CY] = h[FACE_HIST_CY];
  h[FACE_HIST_CY] = (old.top + old.bottom + 1) >> 1;
  h[FACE_HIST_PREV_SIZE] = h[FACE_HIST_SIZE];
  h[FACE_HIST_SIZE] = old.right - old.left + 1;
}

void FaceTrack_FollowFace(FaceTrackState* ts, i32 i, const IntRect& old, const IntRect& now) {
  ts->updated[i] = 1;
  ts->hits[i] += 1;
  ts->tracked[i] += 1;
  // The second hit is the first time two rectangles exist, so it seeds the velocities that
  // BuildOutput then smooths.
  if (ts->hits[i] == 2) {
    ts->sizeVel[i] = (now.right - now.left) - (old.right - old.left);
    ts->cxVel[i] = ((now.left + now.right + 1) >> 1) - ((old.left + old.right + 1) >> 1);
    ts->cyVel[i] = ((now.top + now.bottom + 1) >> 1) - ((old.top + old.bottom + 1) >> 1);
  }
  // The history takes the outgoing rectangle before the new one overwrites it.
  FaceTrack_ShiftHistory(ts, i, old);
  ts->rect[i] = now;
}

void FaceHist_AddColour(IntRect r, i32* hist, const FaceImage* y, const FaceImage* cb, const FaceImage* cr) {
  AddRect(r, hist, y, cb, cr, ColourBin);
}
void FaceHist_AddLowLight(IntRect r, i32* hist, const FaceImage* y, const FaceImage* cb, const FaceImage* cr) {
  AddRect(r, hist, y, cb, cr, LowBin);
}
void FaceHist_AddGrey(IntRect r, i32* hist, const FaceImage* y) { AddRect(r, hist, y, nullptr, nullptr, GreyBin); }

void FaceTrack_BackProjectColour(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y,
                                 const FaceImage* cb, const FaceImage* cr) {
  Project(rect, weight, table, y, cb, cr, ColourBin);
}
void FaceTrack_BackProjectLowLight(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y,
                                   const FaceImage* cb, const FaceImage* cr) {
  Project(rect, weight, table, y, cb, cr, LowBin);
}
void FaceTrack_BackProjectGrey(const i32 rect[4], FaceImage* weight, const i32* table, const FaceImage* y) {
  Project(rect, weight, table, y, nullptr, nullptr, GreyBin);
}

// Columns and rows count from 1 relative to the window, so an evenly weighted window n pixels wide
// has its centroid at (n + 1) / 2. A window without weight yields m00 = 0, and the caller has to
// test for that before dividing.
void FaceTrack_WindowMoments(const FaceImage* weight, const i32 rect[4], i32* m00, i32* m10, i32* m01) {
  i64 a = 0, bx = 0, by = 0;
  for (i32 y = rect[1]; y <= rect[3]; ++y) {
    const u8* row = weight->data + static_cast<size_t>(y) * weight->pitch;
    for (i32 x = rect[0]; x <= rect[2]; ++x) {
      a += row[x];
      bx += static_cast<i64>(row[x]) * (x - rect[0] + 1);
      by += static_cast<i64>(row[x]) * (y - rect[1] + 1);
    }
  }
  *m00 = static_cast<i32>(a);
  *m10 = static_cast<i32>(bx);
  *m01 = static_cast<i32>(by);
}

i32 FaceTrack_UpdateTemplates(FaceTrackContext* c, FaceTrackState* ts) {
  if (ts->count == 0) {
    c->burst = 0;
    c->prevFaceCount = 0;
    return FACE_OK;
  }
  // The first faces after a spell with none start a burst that remembers which region produced
  // them. prevFaceCount is updated only afterwards, since this test needs the old value.
  if (c->prevFaceCount == 0 && c->regionIndex >= 0 && c->regionIndex <= 3) {
    c->burst = 1;
    c->burstKind = c->regionIndex;
    c->burstCounter = 0;
    if (c->regionIndex == 2) c->quadCur = -1;
  }
  c->prevFaceCount = ts->count;
  i32 status = FACE_OK;
  for (i32 i = 0; i < ts->count; ++i) {
    // A confirmed face without a template takes the first free slot. If none is free the face
    // stays in the list without one, and FollowByColour then refuses to follow it.
    if (ts->hits[i] >= 1 && ts->confirmed[i] && ts->slot[i] <= 0) {
      i32 k = 0;
      while (k < ts->maxFaces && ts->slotUsed[k]) ++k;
      if (k == ts->maxFaces) {
        status = FACE_ERR_TABLE;
        continue;
      }
      ts->slot[i] = k + 1;
      ts->slotUsed[k] = 1;
      BuildTemplate(c, ts, i, true);
      status = FACE_OK;
    } else if (ts->slot[i] >= 1 && ts->tracked[i] == 0) {
      // Only faces with a tracked count of zero are refreshed. FollowFace raises that count, so a
      // face that colour alone has just moved does not retrain its template on its own drift.
      BuildTemplate(c, ts, i, false);
      status = FACE_OK;
    }
  }
  c->noFaceCount = 0;
  // Cleared after the loop because FacePlanes reads enhMode to pick the planes for the templates.
  c->enhMode = 0;
  return status;
}

void FaceTrack_BuildOutput(FaceTrackResult* out, FaceTrackState* ts, FaceTrackContext* c) {
  const i32 a = ts->posWeight, v = ts->velWeight;
  const i32 M = c->width > c->height ? c->width : c->height;
  i32 n = 0;
  for (i32 i = 0; i < ts->count; ++i) {
    // Smoothing runs once per new rectangle: 1 marks one not yet smoothed, and 2 marks a live face
    // whose rectangle has already been used.
    if (ts->updated[i] == 1) {
      ts->updated[i] = 2;
      const IntRect& f = ts->rect[i];
      const i32 size = f.right - f.left + 1, cx = (f.left + f.right + 1) >> 1, cy = (f.top + f.bottom + 1) >> 1;
      const i32* h = ts->history + 6 * i;
      if (ts->hits[i] == 1) {
        ts->size[i] = size;
        ts->cx[i] = cx;
        ts->cy[i] = cy;
      } else {
        const i32 os = ts->size[i];
        const i32 avg = static_cast<i32>(((static_cast<i64>(h[FACE_HIST_PREV_SIZE] + 2 * size + h[FACE_HIST_SIZE]) * 256 + 512) >> 10));
        // Blends about 30% measurement with 70% prediction, where avg counts the current size
        // twice and the two earlier ones once. For size 100, velocity 4 and avg 110 the result is
        // 106; the next line then mixes the step of 6 with the old velocity at about 40 to 60,
        // giving 5.
        const i32 ns = static_cast<i32>((static_cast<i64>(avg) * 307 + static_cast<i64>(os + ts->sizeVel[i]) * 717 + 512) >> 10);
        ts->sizeVel[i] = static_cast<i32>((static_cast<i64>(ns - os) * 410 + static_cast<i64>(ts->sizeVel[i]) * 614 + 512) >> 10);
        ts->size[i] = ns;
        const i32 ox = ts->cx[i], oy = ts->cy[i];
        // 341 / 1024 stands for one third, so this is the mean of the current and the two previous
        // centres. The lines below blend it with the predicted position by posWeight and update
        // the speed by velWeight, both in 1/1024 units.
        const i32 mx = static_cast<i32>((static_cast<i64>(h[FACE_HIST_PREV_CX] + cx + h[FACE_HIST_CX]) * 341 + 512) >> 10);
        const i32 my = static_cast<i32>((static_cast<i64>(h[FACE_HIST_PREV_CY] + cy + h[FACE_HIST_CY]) * 341 + 512) >> 10);
        const i32 nx = static_cast<i32>((static_cast<i64>(ox + ts->cxVel[i]) * (1024 - a) + static_cast<i64>(mx) * a + 512) >> 10);
        const i32 ny = static_cast<i32>((static_cast<i64>(oy + ts->cyVel[i]) * (1024 - a) + static_cast<i64>(my) * a + 512) >> 10);
        ts->cxVel[i] = static_cast<i32>((static_cast<i64>(nx - ox) * v + static_cast<i64>(ts->cxVel[i]) * (1024 - v) + 512) >> 10);
        ts->cyVel[i] = static_cast<i32>((static_cast<i64>(ny - oy) * v + static_cast<i64>(ts->cyVel[i]) * (1024 - v) + 512) >> 10);
        ts->cx[i] = nx;
        ts->cy[i] = ny;
      }
    }
    // Unconfirmed faces are smoothed above but not reported.
    if (ts->hits[i] < 1 || !ts->confirmed[i]) continue;
    const i32 s = ts->size[i], cx = ts->cx[i], cy = ts->cy[i];
    IntRect r{cx - (s >> 1), cy - (s >> 1), cx + (s >> 1), cy + (s >> 1)};
    const IntRect& p = ts->lastOut[i];
    const i32 ps = p.right - p.left + 1;
    const i32 dx = Abs(((p.left + p.right + 1) >> 1) - cx), dy = Abs(((p.top + p.bottom + 1) >> 1) - cy);
    // Small jitter repeats the last output. The centre may move by a twentieth of the old size, or
    // a tenth when the face exceeds a fifth of the longer frame side, and the size may change by a
    // fifth. With ps = 100, s = 110 and M = 640, a shift of up to 5 pixels keeps the old box.
    const i32 q = 5 * s <= M ? 20 : 10;
    if (dx * q <= ps && dy * q <= ps && Abs(ps - s) * 5 <= ps) r = p;
    else ts->lastOut[i] = r;
    if (ts->view[i] == 5) {
      const i32 hx = (r.left + r.right + 1) >> 1, hy = (r.top + r.bottom + 1) >> 1;
      // This enlargement by 1.3 comes after lastOut is stored, so it does not build up from frame
      // to frame.
      const i32 half = static_cast<i32>(((r.right - r.left + 1) >> 1) * 1.3 + 0.5);
      r = IntRect{hx - half, hy - half, hx + half, hy + half};
    }
    const i32 g = (r.right + 1 - r.left) >> 1;
    const IntRect cl{Max(r.left, c->clip.left), Max(r.top, c->clip.top), Min(r.right, c->clip.right),
                     Min(r.bottom, c->clip.bottom)};
    // Written before it is accepted: n advances only if more than about half the box remains
    // inside the clip in both directions, otherwise the next face overwrites this entry.
    if (n < c->maxFaces) out->rects[n] = cl;
    if (cl.left + g < cl.right && cl.top + g < cl.bottom) ++n;
  }
  out->count = n > c->outLimit ? c->outLimit : n;
  if (out->count > 0) out->orient = c->orient;
}

// Moves the window towards the centroid of the template weights for up to five rounds, then
// accepts the result only if the colours there match the raw template counts. The rectangle is in
// plane coordinates. It returns 0 with rect untouched on failure, and 1 on success even if the
// window stayed put.
i32 FaceTrack_MeanShift(FaceTrackState* ts, i32 rect[4], const i32* tmpl, FaceTrackContext* c, i32 face, i32 view) {
  const Planes p = FacePlanes(c, ts, face);
  const BinSet set = FaceBins(c, ts, face);
  const i32 W = p.y->width, H = p.y->height;
  const i32 l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  const i32 w = r - l, q = (w + 1) >> 2;
  const i32 g = c->orient < 1 || c->orient > 4 ? 1 : c->orient;
  i32 win[4] = {l, t, r, b};
  i32 ext = 0, sx = 0, sy = 0;
  // The window is lengthened by a quarter on the side where the template sampled beyond the face,
  // and shifted by a quarter for views 1 and 2. The amounts really applied are kept in ext, sx and
  // sy so that they can be taken back later.
  if (!c->enhApplied) {
    // The extension stops at the image edge.
    switch (g) {
      case 1: ext = Max(0, Min(q, H - 1 - b)); win[3] = b + ext; break;
      case 2: ext = Max(0, Min(q, W - 1 - r)); win[2] = r + ext; break;
      case 3: ext = Max(0, Min(q, l)); win[0] = l - ext; break;
      default: ext = Max(0, Min(q, t)); win[1] = t - ext; break;
    }
    i32 dx = 0, dy = 0;
    if (view == 2) {
      const i32 d[4][2] = {{q, 0}, {0, -q}, {0, q}, {q, 0}};
      dx = d[g - 1][0];
      dy = d[g - 1][1];
    } else if (view == 1) {
      const i32 d[4][2] = {{-q, 0}, {0, q}, {0, -q}, {-q, 0}};
      dx = d[g - 1][0];
      dy = d[g - 1][1];
    }
    // A shift that would leave the image stops at the edge.
    if (dx > 0) dx = Max(0, Min(dx, W - 1 - win[2]));
    if (dx < 0) dx = Min(0, Max(dx, -win[0]));
    if (dy > 0) dy = Max(0, Min(dy, H - 1 - win[3]));
    if (dy < 0) dy = Min(0, Max(dy, -win[1]));
    win[0] += dx;
    win[2] += dx;
    win[1] += dy;
    win[3] += dy;
    sx = dx;
    sy = dy;
  }
  win[2] = Min(win[2], W - 1);
  win[3] = Min(win[3], H - 1);
  win[0] = Max(win[0], 0);
  win[1] = Max(win[1], 0);
  // These are inclusive extents, one less than the pixel counts, and stay fixed while the window
  // moves.
  const i32 ww = win[2] - win[0], hh = win[3] - win[1];
  if (ww < 0 || hh < 0) return 0;
  const i32* table = tmpl + FACE_TRACK_BINS;
  {
    const i32 gl = Max(win[0] - ww - 1, 0), gt = Max(win[1] - ww - 1, 0);
    const i32 gr = Min(win[2] + ww + 1, W - 1), gb = Min(win[3] + ww + 1, H - 1);
    for (i32 y = gt; y <= gb; ++y) std::memset(c->weight->data + static_cast<size_t>(y) * c->weight->pitch + gl, 0, gr - gl + 1);
  }
  BackProject(set, win, c->weight, table, p);
  i32 tx = 0, ty = 0;
  // Total travel is limited to half the window width: with ww = 39 the limit is 400, a distance of
  // 20 pixels. That stays within the margin cleared above.
  const i32 limit = ((ww + 1) * (ww + 1)) >> 2;
  for (i32 it = 0; it < 5; ++it) {
    i32 m00, m10, m01;
    FaceTrack_WindowMoments(c->weight, win, &m00, &m10, &m01);
    if (m00 < 1) break;
    // (ww + 2) / 2 is the centroid of an evenly weighted window in the 1-based moments. With ww =
    // 39 that is 20.5, so a centroid of 23.2 moves the window by 2; truncation towards zero means
    // offsets below one pixel end the loop.
    const i32 dx = static_cast<i32>(static_cast<f32>(m10) / static_cast<f32>(m00) - static_cast<f32>(ww + 2) / 2.0f);
    const i32 dy = static_cast<i32>(static_cast<f32>(m01) / static_cast<f32>(m00) - static_cast<f32>(hh + 2) / 2.0f);
    const i32 nl = Min(Max(win[0] + dx, 0), W - 1 - ww), nt = Min(Max(win[1] + dy, 0), H - 1 - hh);
    const i32 ax = nl - win[0], ay = nt - win[1];
    if (ax == 0 && ay == 0) break;
    if ((tx + ax) * (tx + ax) + (ty + ay) * (ty + ay) > limit) break;
    tx += ax;
    ty += ay;
    win[0] = nl;
    win[1] = nt;
    win[2] = nl + ww;
    win[3] = nt + hh;
    // The window now covers pixels that may not have been weighted yet, so they are projected
    // before the next moments are taken.
    BackProject(set, win, c->weight, table, p);
  }
  switch (g) {
    case 1: win[3] -= ext; break;
    case 2: win[2] -= ext; break;
    case 3: win[0] += ext; break;
    default: win[1] += ext; break;
  }
  // The check area uses the frontal inset for every view. The window still carries its sideways
  // shift here, which makes the area line up with the template's sampled area for views 1 and 2;
  // hence the shift is undone only after the check.
  const i32 k = (win[2] - win[0] + 1) >> 3;
  IntRect chk;
  switch (g) {
    case 1: chk = {win[0] + k, win[1] + k, win[2] - k, win[3] + 2 * k}; break;
    case 2: chk = {win[0] + k, win[1] + k, win[2] + 2 * k, win[3] - k}; break;
    case 3: chk = {win[0] - 2 * k, win[1] + k, win[2] - k, win[3] - k}; break;
    default: chk = {win[0] + k, win[1] - 2 * k, win[2] - k, win[3] - k}; break;
  }
  chk = Clamp(chk, W, H);
  const i32 n = set == kGrey ? FACE_TRACK_GREY_BINS : FACE_TRACK_BINS;
  i32* hist = ts->ringHist;
  std::memset(hist, 0, sizeof(i32) * n);
  Histogram(set, chk, hist, p.y, p.cb, p.cr);
  i64 inter = 0;
  for (i32 bb = 0; bb < n; ++bb) inter += Min(tmpl[bb], hist[bb]);
  const i64 area = chk.right >= chk.left && chk.bottom >= chk.top
                       ? static_cast<i64>(chk.right - chk.left + 1) * (chk.bottom - chk.top + 1)
                       : 0;
  i32 f = 8;
  if (set == kGrey) {
    const i32 span = win[2] - win[0];
    f = span <= 19 ? 6 : (span <= 31 ? 7 : 8);
  }
  // The overlap of both histograms must exceed f tenths of the checked area: 3000 pixels need more
  // than 2400 matches at f = 8. Narrow grey windows pass with 60% or 70%. An empty area fails, as
  // 0 is not greater than 0.
  if (!(10 * inter > area * f)) return 0;
  if (!c->enhApplied && (view == 1 || view == 2)) {
    i32 bx = -sx, by = -sy;
    if (bx > 0) bx = Max(0, Min(bx, W - 1 - win[2]));
    if (bx < 0) bx = Min(0, Max(bx, -win[0]));
    if (by > 0) by = Max(0, Min(by, H - 1 - win[3]));
    if (by < 0) by = Min(0, Max(by, -win[1]));
    win[0] += bx;
    win[2] += bx;
    win[1] += by;
    win[3] += by;
  }
  // A combined move of one pixel or less leaves rect exactly as it came in, which FollowByColour
  // detects. Otherwise the new rectangle takes its height from the old width, so it is square
  // unless the image edge cuts it.
  if (Abs(l - win[0]) + Abs(t - win[1]) > 1) {
    rect[0] = win[0];
    rect[1] = win[1];
    rect[2] = Min(win[0] + w, W - 1);
    rect[3] = Min(win[1] + w, H - 1);
  }
  return 1;
}

// Returns 0 when another face covers more than a third of this one: for 3600 pixels a shared 1200
// is still free and 1201 is not. The rectangle comes in plane coordinates and is scaled to those
// of the stored faces first.
i32 FaceTrack_OverlapFree(const i32 rect[4], FaceTrackState* ts, i32 face, FaceTrackContext* c) {
  if (ts->count == 0) return 1;
  const IntRect fr = FaceTrack_ScaleRect(IntRect{rect[0], rect[1], rect[2], rect[3]}, c->rQ);
  const i32 l = fr.left, t = fr.top, r = fr.right, b = fr.bottom;
  const i64 own = static_cast<i64>(r - l + 1) * (b - t + 1);
  for (i32 j = 0; j < ts->count; ++j) {
    // During RetrackAll only faces already followed in this pass are marked, so earlier faces in
    // the list take precedence.
    if (j == face || !ts->updated[j]) continue;
    const IntRect& o = ts->rect[j];
    const i64 iw = Min(r, o.right) - Max(l, o.left) + 1, ih = Min(b, o.bottom) - Max(t, o.top) + 1;
    if (iw > 0 && ih > 0 && 3 * iw * ih > own) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Upkeep.

void FaceTrack_CompactFaces(FaceTrackState* ts, FaceTrackContext* c) {
  (void)c;
  // A nonzero updated entry is what marks a face as live here, so callers must set it for each
  // face they want to keep. Holes are filled with the last live face, which means that order and
  // indices can change.
  i32 n = 0;
  for (i32 i = 0; i < ts->maxFaces; ++i) {
    if (ts->updated[i]) {
      ++n;
      continue;
    }
    i32 j = ts->maxFaces - 1;
    while (j > i && !ts->updated[j]) --j;
    if (j <= i) continue;
    ts->updated[i] = ts->updated[j];
    ts->rect[i] = ts->rect[j];
    ts->size[i] = ts->size[j];
    ts->sizeVel[i] = ts->sizeVel[j];
    ts->cx[i] = ts->cx[j];
    ts->cxVel[i] = ts->cxVel[j];
    ts->cy[i] = ts->cy[j];
    ts->cyVel[i] = ts->cyVel[j];
    std::memcpy(ts->history + 6 * i, ts->history + 6 * j, 6 * sizeof(i32));
    ts->lastOut[i] = ts->lastOut[j];
    ts->hits[i] = ts->hits[j];
    ts->view[i] = ts->view[j];
    ts->tracked[i] = ts->tracked[j];
    ts->confirmed[i] = ts->confirmed[j];
    // Only the slot number moves; the template stays where it is. Clearing the source's slot below
    // keeps two entries from claiming the same template. A new per-face array has to be added to
    // this list of copies as well.
    ts->slot[i] = ts->slot[j];
    ts->flags[i] = ts->flags[j];
    ts->flagA[i] = ts->flagA[j];
    ts->darkMode[i] = ts->darkMode[j];
    ts->updated[j] = 0;
    ts->hits[j] = 0;
    ts->tracked[j] = 0;
    ts->confirmed[j] = 0;
    ts->slot[j] = 0;
    ts->flags[j] = 0;
    ++n;
  }
  ts->count = n;
}

bool FaceTrack_FollowByColour(FaceTrackState* ts, FaceTrackContext* c, i32 i) {
  if (ts->slot[i] < 1) return false;
  const IntRect f = ts->rect[i];
  const IntRect w = FaceTrack_ScaleRect(f, c->rInv);
  i32 wr[4] = {w.left, w.top, w.right, w.bottom};
  const i32* tmpl = ts->templates + static_cast<size_t>(ts->slot[i] - 1) * 2 * FACE_TRACK_BINS;
  if (!FaceTrack_MeanShift(ts, wr, tmpl, c, i, ts->view[i]) || !FaceTrack_OverlapFree(wr, ts, i, c)) return false;
  IntRect n;
  // Only a moved window is converted back, which spares a resting face the rounding of two
  // scalings. The other branch rebuilds a square around the old centre: 10 to 49 becomes 10 to 50,
  // and repeating it then changes nothing more.
  if (wr[0] != w.left || wr[1] != w.top || wr[2] != w.right || wr[3] != w.bottom) {
    n = FaceTrack_ScaleRect(IntRect{wr[0], wr[1], wr[2], wr[3]}, c->rQ);
  } else {
    const i32 cx = (f.left + f.right + 1) >> 1, cy = (f.top + f.bottom + 1) >> 1, h = (f.right - f.left + 1) >> 1;
    n = IntRect{cx - h, cy - h, cx + h, cy + h};
  }
  FaceTrack_FollowFace(ts, i, f, n);
  return true;
}

void FaceTrack_RetrackAll(FaceTrackState* ts, FaceTrackContext* c) {
  // Clearing all marks first makes updated mean "followed in this pass" for OverlapFree and for
  // the compaction at the end.
  for (i32 i = 0; i < ts->maxFaces; ++i) ts->updated[i] = 0;
  for (i32 i = 0; i < ts->count; ++i) {
    const i32 limit = ts->confirmed[i] ? 1073741822 : 536870911;
    if (ts->tracked[i] > limit) {
      FaceTrack_DropFace(ts, i);
      continue;
    }
    if (!FaceTrack_FollowByColour(ts, c, i)) FaceTrack_DropFace(ts, i);
  }
  // Where two followed faces of similar size overlap heavily, the one earlier in the list wins,
  // and the other loses its mark and so its place in the compacted list.
  for (i32 i = 0; i < ts->count; ++i) {
    if (!ts->updated[i]) continue;
    for (i32 j = i + 1; j < ts->count; ++j)
      if (FaceTrack_RectRelation(ts->rect[j], ts->rect[i]) == 2) ts->updated[j] = 0;
  }
  FaceTrack_CompactFaces(ts, c);
}

void FaceTrack_DropEdgeFaces(FaceTrackState* ts, FaceTrackContext* c) {
  if (ts->count == 0 || !c->enhApplied) return;
  for (i32 i = 0; i < ts->maxFaces; ++i) ts->updated[i] = 0;
  const i32 fw = c->frame.width, fh = c->frame.height;
  for (i32 i = 0; i < ts->count; ++i) {
    const IntRect& f = ts->rect[i];
    // A face near the border is dropped only once its colour-follow count has reached 21; fresher
    // ones stay.
    if ((f.left < 3 || f.top < 3 || f.right > fw - 3 || f.bottom > fh - 3) && ts->tracked[i] >= 21) {
      FaceTrack_DropFace(ts, i);
      ts->flagA[i] = 0;
    } else {
      // Survivors must be marked again after the clearing above, or the compaction would discard
      // them. The value 1 also makes BuildOutput treat them as newly moved.
      ts->updated[i] = 1;
    }
  }
  FaceTrack_CompactFaces(ts, c);
}

// Returns 2 for a strong overlap of similar sizes, 3 for a strong overlap with an area ratio of 5
// or more, 1 for such a ratio without strong overlap, and 0 otherwise. The ratio is a whole-number
// division, so 4.9 counts as 4.
i32 FaceTrack_RectRelation(IntRect a, IntRect b) {
  const i64 A = static_cast<i64>(a.right + 1 - a.left) * (a.bottom + 1 - a.top);
  const i64 B = static_cast<i64>(b.right + 1 - b.left) * (b.bottom + 1 - b.top);
  const i64 big = A > B ? A : B, small = A > B ? B : A;
  const i64 ratio = small != 0 ? big / small : 0;
  const i32 mr = Min(a.right, b.right), ml = Max(a.left, b.left), mb = Min(a.bottom, b.bottom), mt = Max(a.top, b.top);
  // Twice the shared area, so that the next test reads as more than half of either rectangle. Two
  // 40 by 40 boxes offset sideways by 20 share exactly half and do not count; offset by 19 they
  // do. An intersection one pixel wide or high is taken as none.
  const i64 I2 = mr > ml && mb > mt ? 2 * static_cast<i64>(mr - ml + 1) * (mb - mt + 1) : 0;
  if (I2 > A || I2 > B) return ratio < 5 ? 2 : 3;
  return ratio > 4 ? 1 : 0;
}
