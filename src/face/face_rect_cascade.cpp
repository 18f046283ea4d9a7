// Rectangle-feature cascades: scaled and turned descriptors (bound once) and
// the window evaluation through one kernel per orientation.
#include <cstring>

#include "face/face_cascade.h"

// ---------------------------------------------------------------------------
// Geometry.

void FaceCas_RectScaleList(i32 scaleCount, double* out) {
  // Climbs to the largest scale first and then steps down by 5/6, so the list falls and ends at
  // about 1.0. Three scales give about 1.44, 1.2 and 1.0. Binding relies on this order when it
  // takes the last scale for the packed words.
  double s = 1.0;
  for (i32 i = 1; i < scaleCount; ++i) s *= 1.2;
  for (i32 k = 0; k < scaleCount; ++k) {
    out[k] = s;
    s *= 0.8333333333333334;
  }
}

bool FaceCas_RectPlace(i32 type, FaceRectBox R1, FaceRectBox R2, FaceRectBox R3, double s, i32 winW,
                       FaceRectPlacement* out) {
  // Coordinates are scaled in fixed point with 10 fraction bits, and sc rounds to the nearest
  // integer. For s = 1.2, q is 1228 and sc(10) is 12792 >> 10 = 12.
  const i32 q = static_cast<i32>(1024 * s);
  auto sc = [q](i32 v) { return (q * v + 512) >> 10; };
  std::memset(out, 0, sizeof(*out));
  out->ws = static_cast<i32>(winW * s + 0.5);
  out->count = 1;
  FaceRectBox& a = out->box[0];
  FaceRectBox& b = out->box[1];
  switch (type) {
    // Two bands side by side must have equal areas, so the width is rebuilt as twice a rounded
    // half and centred on the scaled shared edge. With R1 = {2, 3, 8, 6} and R2 4 wide and 6 high,
    // scale 1.2 gives half 5, edge 7 and a box from x 2, 10 wide.
    case 0: {
      const i32 half = (sc(R1.w) + 1) >> 1;
      a = {sc(R1.x + R2.w) - half, sc(R1.y), 2 * half, sc(R2.h)};
      out->unitH = half;
      out->unitV = a.h;
      break;
    }
    // The same construction turned on its side: the shared edge is horizontal and the height is
    // twice the half.
    case 1: {
      const i32 half = (sc(R1.h) + 1) >> 1;
      a = {sc(R1.x), sc(R1.y + R2.h) - half, sc(R2.w), 2 * half};
      out->unitH = a.w;
      out->unitV = half;
      break;
    }
    // 1365 / 4096 stands in for one third, and 2048 rounds. A scaled width of 10 gives t = 3 and a
    // box of 9, so the three bands stay equal even where the total shrinks a little. The box
    // starts one band left of the scaled middle band.
    case 2: {
      const i32 t = (sc(R1.w) * 1365 + 2048) >> 12;
      a = {sc(R2.x) - t, sc(R2.y), 3 * t, sc(R2.h)};
      out->unitH = t;
      out->unitV = a.h;
      break;
    }
    case 3: {
      const i32 t = (sc(R1.h) * 1365 + 2048) >> 12;
      a = {sc(R2.x), sc(R2.y) - t, sc(R2.w), 3 * t};
      out->unitH = a.w;
      out->unitV = t;
      break;
    }
    // A two-by-two checker is laid out around the scaled corner of R3, so its four cells have
    // equal size and meet at one point.
    case 4: {
      const i32 hw = (sc(R1.w) + 1) >> 1, hh = (sc(R1.h) + 1) >> 1;
      a = {sc(R3.x) - hw, sc(R3.y) - hh, 2 * hw, 2 * hh};
      out->unitH = hw;
      out->unitV = hh;
      break;
    }
    case 5: {
      if (R1.w != R2.w) return false;
      const i32 w = (sc(2 * R1.w) + 1) >> 1, h = (sc(2 * R1.h) + 1) >> 1;
      out->count = 2;
      // Boxes that share a row or column, or lie half a height apart, are scaled one by one. The
      // others are treated as a diagonal pair and built outward from one scaled corner, because
      // rounding them separately could open a gap or an overlap there.
      if (R1.x == R2.x || R1.y == R2.y || R2.y - R1.y == (R1.h >> 1)) {
        a = {sc(R1.x), sc(R1.y), w, h};
        b = {sc(R2.x), sc(R2.y), w, h};
      } else if (R2.x <= R1.x) {
        const i32 cx = sc(R2.x + R2.w), cy = sc(R2.y);
        a = {cx, cy - h, w, h};
        b = {cx - w, cy, w, h};
      } else {
        const i32 cx = sc(R2.x), cy = sc(R2.y);
        a = {cx - w, cy - h, w, h};
        b = {cx, cy, w, h};
      }
      out->unitH = w;
      out->unitV = h;
      break;
    }
    // The second box has the first one's width and height exchanged, so this type alone needs the
    // second pair of units. Both boxes are built from one scaled corner, to the right or left of
    // it depending on where R2 lies. A square R1 is refused.
    case 6: {
      if (R1.w == R1.h) return false;
      const i32 W1 = sc(R1.w), H1 = sc(R1.h);
      out->count = 2;
      if (R2.x > R1.x) {
        const i32 cx = sc(R2.x), cy = sc(R2.y);
        a = {cx - W1, cy - H1, W1, H1};
        b = {cx, cy, H1, W1};
      } else {
        const i32 cx = sc(R2.x + R2.w), cy = sc(R2.y);
        a = {cx, cy - H1, W1, H1};
        b = {cx - H1, cy, H1, W1};
      }
      out->unitH = W1;
      out->unitV = H1;
      out->unit2H = H1;
      out->unit2V = W1;
      break;
    }
    // The first box is the whole of three bands and the second is one band inside it. The kernel
    // takes three times the band less the whole, so both must be made from the same t.
    case 7: {
      const i32 t = (sc(R1.w) * 1365 + 2048) >> 12;
      const i32 X = sc(R1.x), Y = sc(R1.y), H = sc(R2.h);
      out->count = 2;
      a = {X, Y, 3 * t, H};
      b = {sc(R2.x), Y, t, H};
      out->unitH = t;
      out->unitV = H;
      break;
    }
    case 8: {
      const i32 t = (sc(R1.h) * 1365 + 2048) >> 12;
      const i32 X = sc(R1.x), Y = sc(R1.y), Wd = sc(R2.w);
      out->count = 2;
      a = {X, Y, Wd, 3 * t};
      b = {X, sc(R2.y), Wd, t};
      out->unitH = Wd;
      out->unitV = t;
      break;
    }
    // The whole is four quarters wide and the first box covers the three that R2 does not. If R2
    // starts at the left edge, that box begins one quarter further in. A width of 12 at q 1024
    // gives a quarter of 12800 >> 12 = 3. The whole is kept in full because Describe needs it for
    // the quarter turns.
    case 9: {
      const i32 X = sc(R1.x), Y = sc(R1.y), H = sc(R1.h);
      const i32 qq = (q * R1.w + 512) >> 12;
      out->count = 2;
      a = {R2.x == R1.x ? X + qq : X, Y, 3 * qq, H};
      b = {sc(R2.x), Y, qq, H};
      out->full = {X, Y, 4 * qq, H};
      out->unitH = qq;
      out->unitV = H;
      break;
    }
    // Here the first box is the whole of four bands, the one in R2 included, so the kernel weighs
    // that band by 4 where type 9 uses 3.
    case 10: {
      const i32 X = sc(R1.x), Y = sc(R1.y), Wd = sc(R2.w);
      const i32 qq = (q * R1.h + 512) >> 12;
      out->count = 2;
      a = {X, Y, Wd, 4 * qq};
      b = {X, sc(R2.y), Wd, qq};
      out->unitH = Wd;
      out->unitV = qq;
      break;
    }
    default: return false;
  }
  return true;
}

namespace {

// Turned (and, in the quarter turns, clamped) placement.
FaceRectBox Turn(i32 o, FaceRectBox p, i32 ws, bool clamp = true) {
  // A quarter turn exchanges width and height. In a window of 24, the box {2, 3, 8, 6} becomes {3,
  // 14, 6, 8} in orientation 2, {15, 2, 6, 8} in orientation 3 and {14, 15, 8, 6} in orientation
  // 4.
  FaceRectBox t;
  switch (o) {
    case 1: t = p; break;
    case 2: t = {p.y, ws - p.x - p.w, p.h, p.w}; break;
    case 3: t = {ws - p.y - p.h, p.x, p.h, p.w}; break;
    default: t = {ws - p.x - p.w, ws - p.y - p.h, p.w, p.h}; break;
  }
  // Rounded sizes can add up to more than ws, which makes a mirrored origin negative. Only the
  // origin is moved to 0; the size stays, so the bands keep equal areas.
  if (clamp && (o == 2 || o == 3)) {
    if (t.x < 0) t.x = 0;
    if (t.y < 0) t.y = 0;
  }
  return t;
}

// The anchor decides the signs of the extents in RawValue: both positive from the top left, both
// negative from the bottom right, and only the horizontal one negative from the top right.
enum Corner { kTopLeft, kTopRight, kBottomRight };

// This choice and the signs in RawValue must change together. In orientation 2 the left band of
// type 0 ends up at the bottom, so starting from the bottom right and stepping up still subtracts
// the second band from the first. Type 1 does the same in orientation 3, where the top band ends
// up on the right.
Corner AnchorCorner(i32 o, i32 type) {
  if (o == 1) return kTopLeft;
  if (o == 4) return kBottomRight;
  if (type == 4) return kTopRight;
  if ((o == 2 && type == 0) || (o == 3 && type == 1)) return kBottomRight;
  return kTopLeft;
}

// Right and bottom are one past the box, as the corner lookups in an integral need.
void CornerOf(FaceRectBox t, Corner c, i32* col, i32* row) {
  *col = c == kTopLeft ? t.x : t.x + t.w;
  *row = c == kBottomRight ? t.y + t.h : t.y;
}

// Descriptor words of one classifier at one scale and orientation; with
// packedOut, also its packed word (scale 1.0).
i32 Describe(i32 type, const FaceRectPlacement& pl, i32 o, i32 p, i32* d, u32* packedOut) {
  FaceRectBox t0 = Turn(o, pl.box[0], pl.ws);
  if (type == 9 && (o == 2 || o == 3)) {
    // The three-quarter part keeps its place inside the turned, clamped whole.
    const FaceRectBox fu = Turn(o, pl.full, pl.ws, false);
    const FaceRectBox fc = Turn(o, pl.full, pl.ws);
    const FaceRectBox pu = Turn(o, pl.box[0], pl.ws, false);
    // The part's offset inside the unclamped whole is added to the clamped origin. If the whole
    // starts at row -1 and the part at row 2, clamping moves the whole to 0 and the part to 3;
    // clamping the part on its own would leave it at 2.
    t0 = {fc.x + (pu.x - fu.x), fc.y + (pu.y - fu.y), pu.w, pu.h};
  }
  const Corner corner = AnchorCorner(o, type);
  i32 c0, r0;
  CornerOf(t0, corner, &c0, &r0);
  const bool swap = o == 2 || o == 3;
  // Units are given for the upright feature, so a quarter turn exchanges them before the pitch is
  // applied.
  const i32 uh = swap ? pl.unitV : pl.unitH, uv = swap ? pl.unitH : pl.unitV;
  // Word 0 is the anchor as an element offset, word 1 the horizontal unit, and word 2 the vertical
  // unit already multiplied by the pitch, so the kernel only adds offsets.
  d[0] = c0 + p * r0;
  d[1] = uh;
  d[2] = uv * p;
  i32 n = 3, c1 = 0, r1 = 0;
  // Types from 5 up have a second box, anchored at the same kind of corner as the first. Only type
  // 6 also stores that box's own extents.
  if (type >= 5) {
    const FaceRectBox t1 = Turn(o, pl.box[1], pl.ws);
    CornerOf(t1, corner, &c1, &r1);
    d[3] = c1 + p * r1;
    n = 4;
    if (type == 6) {
      const i32 u2h = swap ? pl.unit2V : pl.unit2H, u2v = swap ? pl.unit2H : pl.unit2V;
      d[4] = u2h;
      d[5] = u2v * p;
      n = 6;
    }
  }
  // One word holds the geometry without a pitch. Up to type 4 it has one anchor with 10 bits per
  // coordinate; above that it has two anchors with 5 bits per coordinate, columns first. The units
  // take bits 20-24 and 25-29. Values outside a field are clipped, so 40 in a 5-bit field becomes
  // 31, and StageSumPacked must read the same layout.
  if (packedOut) {
    auto clip = [](i32 v, i32 bits) {
      if (v < 0) v = 0;
      const i32 mx = (1 << bits) - 1;
      return static_cast<u32>(v > mx ? mx : v);
    };
    u32 w;
    if (type <= 4)
      w = clip(c0, 10) | (clip(r0, 10) << 10);
    else
      w = clip(c0, 5) | (clip(c1, 5) << 5) | (clip(r0, 5) << 10) | (clip(r1, 5) << 15);
    w |= (clip(uh, 5) << 20) | (clip(uv, 5) << 25);
    *packedOut = w;
  }
  return n;
}

// Must equal the count Describe returns, since both the binding and StageSum32 step through the
// descriptor table by it.
i32 DescWordsOf(i32 type) { return type <= 4 ? 3 : (type == 6 ? 6 : 4); }

}  // namespace

// Works out the descriptors once for all scales and orientations, so evaluation needs no geometry.
// The pitch of the 32-bit integral is part of them, and an image with another pitch needs a new
// binding. Null images leave cleared headers.
void FaceCas_BindRectCascade(FaceRectCascade* c, FaceImage* integral32, FaceImage* squared, FaceImage* integral16) {
  if (!c) return;
  const void* h[3] = {integral32, squared, integral16};
  for (i32 i = 0; i < 3; ++i) {
    FaceMat m;
    std::memset(&m, 0, sizeof(m));
    const FaceMat* got = h[i] ? FaceImg_GetMat(h[i], &m, nullptr) : nullptr;
    if (got) c->hdr[i] = *got;
    else std::memset(&c->hdr[i], 0, sizeof(FaceMat));
  }
  // Row pitch of the 32-bit integral in elements (its width for a plain
  // image; wider for a view inside a margin).
  const i32 p = c->hdr[0].data ? (c->hdr[0].step ? c->hdr[0].step / 4 : c->hdr[0].cols) : 0;
  // The list is a fixed array, so scaleCount must not exceed FACE_CAS_MAX_SCALES.
  double scales[FACE_CAS_MAX_SCALES];
  FaceCas_RectScaleList(c->scaleCount, scales);
  for (i32 j = 0; j < c->stageCountStored; ++j) {
    FaceRectStage& st = c->stages[j];
    for (i32 k = 0; k < c->scaleCount; ++k) {
      // at counts descriptor words and rec counts classifiers; they drift apart because types take
      // 3, 4 or 6 words.
      i32 at = 0, rec = 0;
      for (i32 type = 0; type < FACE_RECT_TYPES; ++type) {
        for (i32 r = 0; r < st.counts[type]; ++r, ++rec) {
          const FaceRectBox R1 = FaceRect_Unpack(static_cast<u32>(st.features[3 * rec]));
          const FaceRectBox R2 = FaceRect_Unpack(static_cast<u32>(st.features[3 * rec + 1]));
          const FaceRectBox R3 = FaceRect_Unpack(static_cast<u32>(st.features[3 * rec + 2]));
          FaceRectPlacement pl;
          const bool ok = FaceCas_RectPlace(type, R1, R2, R3, scales[k], c->winW, &pl);
          for (i32 o = 1; o <= 4; ++o) {
            i32* d = st.desc[o - 1][k] + at;
            // Packed words are written for the last scale only, so the k given to the packed
            // evaluators must be scaleCount - 1.
            u32* pk = k == c->scaleCount - 1 ? st.packed[o - 1][k] + rec : nullptr;
            if (ok) {
              Describe(type, pl, o, p, d, pk);
            } else {
              // The reader refuses such records; keep the words defined.
              std::memset(d, 0, sizeof(i32) * DescWordsOf(type));
              if (pk) *pk = 0;
            }
          }
          // Advances for a refused record as well, which keeps the later classifiers where
          // StageSum32 looks for them.
          at += DescWordsOf(type);
        }
      }
    }
  }
}

// The same four window corners are turned into offsets for three integrals, because each may have
// its own pitch. This must follow binding and be repeated whenever the scale changes: winW 24 at f
// 1.44 gives b 1 and right 33. A scale of zero or below changes nothing.
void FaceCas_RectSetScale(FaceRectCascade* c, double f) {
  if (!c || f <= 0) return;
  const i32 b = static_cast<i32>(f + 0.5);
  const i32 right = b + static_cast<i32>((c->winW - 2) * f + 0.5);
  const i32 bottom = b + static_cast<i32>((c->winH - 2) * f + 0.5);
  const i32 rows[4] = {b, b, bottom, bottom}, cols[4] = {b, right, b, right};
  const FaceMat& sq = c->hdr[1];
  const i32 sqElem = FaceMat_Elem(&sq) == FACE_ELEM_S64 ? 8 : 4;
  auto pitchOf = [](const FaceMat& m, i32 e) { return m.step ? m.step / e : m.cols; };
  const i32 p32 = pitchOf(c->hdr[0], 4), pSq = pitchOf(sq, sqElem), p16 = pitchOf(c->hdr[2], 2);
  for (i32 k = 0; k < 4; ++k) {
    c->corner32[k] = rows[k] * p32 + cols[k];
    c->cornerSq[k] = rows[k] * pSq + cols[k];
    c->corner16[k] = rows[k] * p16 + cols[k];
  }
}

// ---------------------------------------------------------------------------
// Evaluation.

namespace {

// Multiplies modulo 2^32, so large products wrap instead of being signed overflow.
inline i32 Mul32(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(b)); }

// Contrast times norm plus bias is brought down by 14 bits, then scaled and rounded to a bin. With
// t = 600 and scale 10000 the sum is 7048576, and the shift by 21 gives bin 3. Results outside
// 0..47 go to the nearest end.
inline i32 WeakBin(i32 raw, i32 norm, i32 bias, i32 scale) {
  const i32 t = static_cast<i32>(static_cast<u32>(Mul32(raw, norm)) + static_cast<u32>(bias)) >> 14;
  const i32 bin = static_cast<i32>(static_cast<u32>(Mul32(t, scale)) + (1u << 20)) >> 21;
  return bin > 47 ? 47 : (bin < 0 ? 0 : bin);
}

// R(o; a, b) over a 32-bit integral.
struct Acc32 {
  const u32* I;
  // o is a corner, a the horizontal extent and b the vertical extent times the pitch. With both
  // extents negative, o is the bottom right corner and the sum is still positive; with one
  // negative the sum comes out negated. RawValue builds on these signs.
  inline i32 R(i32 o, i32 a, i32 b) const {
    return static_cast<i32>(I[o] - I[o + a] - I[o + b] + I[o + a + b]);
  }
};

// The same over a 16-bit integral: the rectangle's sum is taken modulo 2^16,
// with the sign R carries for one negative extent.
struct Acc16 {
  const u16* I;
  inline i32 R(i32 o, i32 a, i32 b) const {
    const i32 raw = static_cast<i32>(I[o]) - I[o + a] - I[o + b] + I[o + a + b];
    const i32 sign = ((a < 0) != (b < 0)) ? -1 : 1;
    // The sign is applied before the cut to 16 bits, so the cut sees a positive sum. A raw value
    // of -100 with one negative extent becomes 100 and is returned as -100; cut directly it would
    // be 65436. The rectangle's true sum must stay below 65536.
    return sign * static_cast<i32>(static_cast<u16>(sign * raw));
  }
};

// The upright feature value of one classifier read through orientation O.
template <int O, typename A>
inline i32 RawValue(i32 type, const i32* d, const A& I) {
  const i32 d0 = d[0], d1 = d[1], d2 = d[2];
  // In the half turn all extents are negative and bands are walked leftward and upward from the
  // bottom right. The bands are thus met in their upright order and the formulas match those of
  // orientation 1.
  if (O == 4) {
    switch (type) {
      case 0: return I.R(d0, -d1, -d2) - I.R(d0 - d1, -d1, -d2);
      case 1: return I.R(d0, -d1, -d2) - I.R(d0 - d2, -d1, -d2);
      // Three times the middle band less the whole equals twice the middle less the two outer
      // bands: a middle of 90 in a whole of 210 gives 60. A uniform area gives 0.
      case 2: return 3 * I.R(d0 - d1, -d1, -d2) - I.R(d0, -3 * d1, -d2);
      case 3: return 3 * I.R(d0 - d2, -d1, -d2) - I.R(d0, -d1, -3 * d2);
      case 4:
        return I.R(d0, -d1, -d2) - I.R(d0 - d1, -d1, -d2) - I.R(d0 - d2, -d1, -d2) + I.R(d0 - d1 - d2, -d1, -d2);
      case 5: return I.R(d[3], -d1, -d2) - I.R(d0, -d1, -d2);
      case 6: return I.R(d[3], -d[4], -d[5]) - I.R(d0, -d1, -d2);
      case 7:
      case 9: return 3 * I.R(d[3], -d1, -d2) - I.R(d0, -3 * d1, -d2);
      case 8: return 3 * I.R(d[3], -d1, -d2) - I.R(d0, -d1, -3 * d2);
      // The whole includes the band, so the weight is 4: a band of 50 in a whole of 140 gives 60,
      // the same as 3 * 50 less the other 90.
      default: return 4 * I.R(d[3], -d1, -d2) - I.R(d0, -d1, -4 * d2);
    }
  }
  if (O == 1) {
    switch (type) {
      case 0: return I.R(d0, d1, d2) - I.R(d0 + d1, d1, d2);
      case 1: return I.R(d0, d1, d2) - I.R(d0 + d2, d1, d2);
      case 2: return 3 * I.R(d0 + d1, d1, d2) - I.R(d0, 3 * d1, d2);
      case 3: return 3 * I.R(d0 + d2, d1, d2) - I.R(d0, d1, 3 * d2);
      case 4: return I.R(d0, d1, d2) - I.R(d0 + d1, d1, d2) - I.R(d0 + d2, d1, d2) + I.R(d0 + d1 + d2, d1, d2);
      case 5: return I.R(d[3], d1, d2) - I.R(d0, d1, d2);
      case 6: return I.R(d[3], d[4], d[5]) - I.R(d0, d1, d2);
      case 7:
      case 9: return 3 * I.R(d[3], d1, d2) - I.R(d0, 3 * d1, d2);
      case 8: return 3 * I.R(d[3], d1, d2) - I.R(d0, d1, 3 * d2);
      default: return 4 * I.R(d[3], d1, d2) - I.R(d0, d1, 4 * d2);
    }
  }
  // Quarter turns (O 2 and 3) differ only in the two-band types.
  switch (type) {
    // A quarter turn stacks side-by-side bands vertically, so the step to the second band uses d2
    // instead of d1. Which band comes first depends on the direction of the turn, hence the two
    // forms.
    case 0:
      return O == 2 ? I.R(d0, -d1, -d2) - I.R(d0 - d2, -d1, -d2) : I.R(d0, d1, d2) - I.R(d0 + d2, d1, d2);
    case 1:
      return O == 2 ? I.R(d0, d1, d2) - I.R(d0 + d1, d1, d2) : I.R(d0, -d1, -d2) - I.R(d0 - d1, -d1, -d2);
    case 2: return 3 * I.R(d0 + d2, d1, d2) - I.R(d0, d1, 3 * d2);
    case 3: return 3 * I.R(d0 + d1, d1, d2) - I.R(d0, 3 * d1, d2);
    case 4:
      // Only the horizontal extent is negative here, so R returns negated sums, and the outer
      // minus restores the sign of the upright feature.
      return -(I.R(d0, -d1, d2) - I.R(d0 - d1, -d1, d2) - I.R(d0 + d2, -d1, d2) + I.R(d0 - d1 + d2, -d1, d2));
    case 5: return I.R(d[3], d1, d2) - I.R(d0, d1, d2);
    case 6: return I.R(d[3], d[4], d[5]) - I.R(d0, d1, d2);
    case 7:
    case 9: return 3 * I.R(d[3], d1, d2) - I.R(d0, d1, 3 * d2);
    case 8: return 3 * I.R(d[3], d1, d2) - I.R(d0, 3 * d1, d2);
    default: return 4 * I.R(d[3], d1, d2) - I.R(d0, 4 * d1, d2);
  }
}

// Sum of one stage: classifiers by type, each with its descriptor words
// (from `next`, which hands out the words of the next classifier).
template <int O, typename A, typename Next>
i32 StageSum(const FaceRectStage* st, i32 norm, const A& I, Next next) {
  // rec runs over the stage's classifiers of all types and selects the bias pair, while the lookup
  // tables are numbered separately in two groups.
  i32 sum = 0, rec = 0, own = 0, shared = 0;
  for (i32 type = 0; type < FACE_RECT_TYPES; ++type) {
    for (i32 r = 0; r < st->counts[type]; ++r, ++rec) {
      i32 words[6] = {0, 0, 0, 0, 0, 0};
      // next must be called once per classifier and in this order, since it moves its own read
      // position. The 32-bit reader returns a pointer into its table; the packed reader fills
      // words.
      const i32* d = next(type, words);
      const i32 raw = RawValue<O>(type, d, I);
      const i32 bin = WeakBin(raw, norm, st->bias[2 * rec], st->bias[2 * rec + 1]);
      const i16* lut;
      if (type == 0 || type == 4) {
        // lut1 holds the tables of type 0 followed by those of type 4. With counts[0] = 3, the
        // second classifier of type 4 uses row 4.
        lut = st->lut1 + FACE_CAS_LUT_BINS * (type == 0 ? r : st->counts[0] + r);
        ++own;
      } else {
        // The remaining types share lut2, one row after another in evaluation order.
        lut = st->lut2 + FACE_CAS_LUT_BINS * shared++;
      }
      sum += lut[bin];
    }
  }
  (void)own;
  return sum;
}

// Descriptors have no per-classifier index, so the position in desc moves on by the length of the
// type just read. desc must belong to the same orientation O.
template <int O>
i32 StageSum32(const FaceRectStage* st, const i32* desc, i32 norm, const u32* origin) {
  Acc32 I{origin};
  const i32* d = desc;
  return StageSum<O>(st, norm, I, [&d](i32 type, i32*) {
    const i32* cur = d;
    d += DescWordsOf(type);
    return cur;
  });
}

// Descriptor words rebuilt from a packed scale-1 word for pitch P.
template <int O, i32 P>
i32 StageSumPacked(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin) {
  // The integral must have rows of exactly P elements, because the vertical offsets are rebuilt
  // with P and not with the image's own pitch.
  Acc16 I{origin};
  const u32* w = packed;
  return StageSum<O>(st, norm, I, [&w](i32 type, i32* d) {
    const u32 v = *w++;
    const i32 uh = static_cast<i32>((v >> 20) & 31), uv = static_cast<i32>((v >> 25) & 31);
    if (type <= 4) {
      // A packed column 3 and row 2 at P = 256 give the offset 515.
      d[0] = static_cast<i32>(v & 1023) + P * static_cast<i32>((v >> 10) & 1023);
    } else {
      d[0] = static_cast<i32>(v & 31) + P * static_cast<i32>((v >> 10) & 31);
      d[3] = static_cast<i32>((v >> 5) & 31) + P * static_cast<i32>((v >> 15) & 31);
      // Type 6 has no packed room for its second extents, but they are the first ones exchanged,
      // also after a quarter turn. The other types do not read these two words.
      d[4] = uv;
      d[5] = uh * P;
    }
    d[1] = uh;
    d[2] = uv * P;
    return static_cast<const i32*>(d);
  });
}

using Sum32Fn = i32 (*)(const FaceRectStage*, const i32*, i32, const u32*);
using Sum16Fn = i32 (*)(const FaceRectStage*, const u32*, i32, const u16*);

// Values below 2^31 fit the 32-bit approximation, larger ones take the 64-bit root. A value of
// 2^32 has root 65536 and gives norm 4096; a zero root gives 0.
i32 NormFromVar(i64 v) {
  const i32 root = v < (1ll << 31) ? FaceMath_SqrtApprox(static_cast<i32>(v))
                                   : static_cast<i32>(FaceMath_SqrtU64(static_cast<u64>(v)));
  return root != 0 ? static_cast<i32>((1 << 28) / root) : 0;
}

i64 SqCorners(const FaceMat& m, const i32* corner, i64 idx) {
  if (FaceMat_Elem(&m) == FACE_ELEM_S64) {
    const u64* Q = reinterpret_cast<const u64*>(m.data);
    return static_cast<i64>(Q[idx + corner[0]] - Q[idx + corner[1]] - Q[idx + corner[2]] + Q[idx + corner[3]]);
  }
  const u32* Q = reinterpret_cast<const u32*>(m.data);
  // The 32-bit difference may wrap, so it is read as unsigned and is right for true sums below
  // 2^32.
  return static_cast<i64>(static_cast<u32>(Q[idx + corner[0]] - Q[idx + corner[1]] - Q[idx + corner[2]] + Q[idx + corner[3]]));
}

i32 ColsOf(const FaceMat& m) {
  const i32 e = FaceImg_ElemSize(FaceMat_Elem(&m));
  // An element size of zero falls back to the column count instead of dividing by it.
  return m.step && e ? m.step / e : m.cols;
}

// Fills the norms that the packed evaluators read from the candidates, so it runs before them and
// after RectSetScale.
void RectNormList(FaceRectCascade* c, FaceCandidate* list, i32 count, bool pitch512) {
  if (!c || !list) return;
  const u16* I = reinterpret_cast<const u16*>(c->hdr[2].data);
  const i32 colsSq = ColsOf(c->hdr[1]);
  for (i32 i = 0; i < count; ++i) {
    const u32 pos = list[i].position;
    i64 idx16, idxSq;
    if (pitch512) {
      // With a pitch of 512 the position indexes both integrals as it is, so the squared one must
      // have 512 elements per row too.
      idx16 = idxSq = pos;
    } else {
      const i64 x = pos & 255, y = pos >> 8;
      idx16 = x + 256 * y;
      idxSq = x + y * colsSq;
    }
    // The whole window is one 16-bit difference, so its pixel sum must stay below 65536. The pair
    // cascade splits its window in two instead.
    const i64 sum = static_cast<u16>(I[idx16 + c->corner16[0]] - I[idx16 + c->corner16[1]] -
                                     I[idx16 + c->corner16[2]] + I[idx16 + c->corner16[3]]);
    // The factor is fixed here, whereas RectEvalWindow takes the area from the cascade by scale.
    const i64 v = 324 * SqCorners(c->hdr[1], c->cornerSq, idxSq) - sum * sum;
    list[i].norm = static_cast<u32>(v == 0 ? 0 : NormFromVar(v));
  }
}

// Picks the kernel for orientation o, which must be 1..4, and runs the stages from startStage.
// Returns 1 when they pass, else minus the failing stage's index, which is 0 for stage 0.
template <i32 P>
i32 RectEvalPacked(FaceRectCascade* c, const FaceCandidate* cand, i32 k, i32 o, i32* score, i32 startStage) {
  static const Sum16Fn kSums512[4] = {StageSumPacked<1, 512>, StageSumPacked<2, 512>, StageSumPacked<3, 512>,
                                      StageSumPacked<4, 512>};
  static const Sum16Fn kSums256[4] = {StageSumPacked<1, 256>, StageSumPacked<2, 256>, StageSumPacked<3, 256>,
                                      StageSumPacked<4, 256>};
  const Sum16Fn sumFn = (P == 512 ? kSums512 : kSums256)[o - 1];
  // The position is added without being split into x and y, as it already counts elements at pitch
  // P.
  const u16* origin = reinterpret_cast<const u16*>(c->hdr[2].data) + cand->position;
  const i32 norm = static_cast<i32>(cand->norm);
  i32 acc = 0;
  for (i32 j = startStage; j < c->stageCount; ++j) {
    const FaceRectStage& st = c->stages[j];
    const i32 margin = static_cast<i32>(static_cast<u32>(sumFn(&st, st.packed[o - 1][k], norm, origin)) -
                                        static_cast<u32>(st.threshold));
    if (margin < 1) {
      // The score is written on failure as well, from the stages passed so far, and divides by the
      // full stage count whatever startStage is.
      if (score) *score = c->stageCount ? acc / c->stageCount : 0;
      return -j;
    }
    acc += margin >> 10;
  }
  if (score) *score = c->stageCount ? acc / c->stageCount : 0;
  return 1;
}

}  // namespace

i32 FaceCas_RectStageSum_O1(const FaceRectStage* st, const i32* d, i32 norm, const u32* origin) {
  return StageSum32<1>(st, d, norm, origin);
}
i32 FaceCas_RectStageSum_O2(const FaceRectStage* st, const i32* d, i32 norm, const u32* origin) {
  return StageSum32<2>(st, d, norm, origin);
}
i32 FaceCas_RectStageSum_O3(const FaceRectStage* st, const i32* d, i32 norm, const u32* origin) {
  return StageSum32<3>(st, d, norm, origin);
}
// origin is the window's top-left element in all orientations; the turn lies in the descriptors,
// so this kernel must get those of orientation 4.
i32 FaceCas_RectStageSum_O4(const FaceRectStage* st, const i32* d, i32 norm, const u32* origin) {
  return StageSum32<4>(st, d, norm, origin);
}

// Evaluates a window at scale k from the 32-bit integral and needs no norm from the caller.
// RectSetScale must have been called for the same scale, because the corners are shared state in
// the cascade while area and descriptors are chosen by k.
i32 FaceCas_RectEvalWindow(FaceRectCascade* c, u64 position, i32 o, i32 k, i32* score) {
  static const Sum32Fn kSums[4] = {FaceCas_RectStageSum_O1, FaceCas_RectStageSum_O2, FaceCas_RectStageSum_O3,
                                   FaceCas_RectStageSum_O4};
  const i64 x = static_cast<i64>(position & 0xFFFFFFFFu), y = static_cast<i64>(position >> 32);
  const FaceMat& m32 = c->hdr[0];
  const u32* I = reinterpret_cast<const u32*>(m32.data);
  const i64 i = x + y * ColsOf(m32);
  const i64 sum = static_cast<i32>(I[i + c->corner32[0]] - I[i + c->corner32[1]] - I[i + c->corner32[2]] +
                                   I[i + c->corner32[3]]);
  const i64 sq = SqCorners(c->hdr[1], c->cornerSq, x + y * ColsOf(c->hdr[1]));
  const i64 v = static_cast<i64>(c->area[k]) * sq - sum * sum;
  // A flat window has no contrast to normalise. It returns 0, which is also the result of failing
  // at stage 0.
  if (v <= 0) {
    if (score) *score = 0;
    return 0;
  }
  const i32 norm = NormFromVar(v);
  const Sum32Fn sumFn = kSums[o - 1];
  const u32* origin = I + i;
  i32 acc = 0;
  for (i32 j = 0; j < c->stageCount; ++j) {
    const FaceRectStage& st = c->stages[j];
    const i32 margin =
        static_cast<i32>(static_cast<u32>(sumFn(&st, st.desc[o - 1][k], norm, origin)) - static_cast<u32>(st.threshold));
    // This exit does not write *score, so after a failed stage the caller's value is unchanged.
    if (margin < 1) return -j;
    acc += margin >> 10;
  }
  if (score) *score = c->stageCount ? acc / c->stageCount : 0;
  return 1;
}

// The kernels with 256 in their names take packed words and an origin in a 16-bit integral with
// 256 elements per row.
i32 FaceCas_RectStageSum256_O1(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<1, 256>(st, pk, norm, origin);
}
i32 FaceCas_RectStageSum256_O2(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<2, 256>(st, pk, norm, origin);
}
i32 FaceCas_RectStageSum256_O3(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<3, 256>(st, pk, norm, origin);
}
i32 FaceCas_RectStageSum256_O4(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<4, 256>(st, pk, norm, origin);
}
// These four differ from the previous ones only in the row length of 512; the packed words are the
// same, since they contain no pitch.
i32 FaceCas_RectStageSum512_O1(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<1, 512>(st, pk, norm, origin);
}
i32 FaceCas_RectStageSum512_O2(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<2, 512>(st, pk, norm, origin);
}
i32 FaceCas_RectStageSum512_O3(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<3, 512>(st, pk, norm, origin);
}
i32 FaceCas_RectStageSum512_O4(const FaceRectStage* st, const u32* pk, i32 norm, const u16* origin) {
  return StageSumPacked<4, 512>(st, pk, norm, origin);
}

// The scale index is ignored: the corners come from the last RectSetScale call.
void FaceCas_RectNormList256(FaceRectCascade* c, i32, FaceCandidate* list, i32 count) {
  RectNormList(c, list, count, false);
}
void FaceCas_RectNormList512(FaceRectCascade* c, i32, FaceCandidate* list, i32 count) {
  RectNormList(c, list, count, true);
}

// The candidate needs a position of x + 256 * y and a norm from RectNormList256.
i32 FaceCas_RectEvalWindow256(FaceRectCascade* c, const FaceCandidate* cand, i32 k, i32 o, i32* score,
                              i32 startStage) {
  return RectEvalPacked<256>(c, cand, k, o, score, startStage);
}
// Positions here are x + 512 * y, so candidates listed for the 256 variant cannot be passed in
// unchanged.
i32 FaceCas_RectEvalWindow512(FaceRectCascade* c, const FaceCandidate* cand, i32 k, i32 o, i32* score,
                              i32 startStage) {
  return RectEvalPacked<512>(c, cand, k, o, score, startStage);
}
