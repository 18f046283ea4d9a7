// Tracker input of the packed, RGB and multi-plane formats: frame
// resamplers, the scan preparers with their search mask and skin tests, and
// the patch samplers.
#include <cstring>

#include "face/face_track.h"
#include "face/face_track_skin.h"

namespace {

// Column positions of a row: source index (512 + i S) >> 10, advanced by
// addition.
struct Cols {
  // Position in 1/1024 source pixels, starting half a pixel in so that the shift rounds to the
  // nearest column. Step 1536 gives columns 0, 2, 3, 5.
  i64 pos;
  i64 step;
  explicit Cols(u32 s) : pos(512), step(s) {}
  // Returns the current column and moves on, so it must be called exactly once per output pixel,
  // in order.
  i64 Next() {
    const i64 v = pos >> 10;
    pos += step;
    return v;
  }
};

inline const u8* Row(const u8* base, i64 pitch, i64 index) { return base + index * pitch; }

// Works on chroma offsets from 128. A lower bound admits more: Cb 120, Cr 128 gives -4696 in the
// second test, which fails against 0 but passes against -8225. Neutral grey gives 0 throughout and
// passes either bound.
inline bool RatioRule(i32 cb, i32 cr, i32 bound) {
  const i32 u = cb - 128, v = cr - 128;
  return 1816 * u <= 1437 * v && 1437 * v + 587 * u >= bound;
}

// Y of a pixel in the three RGB layouts.
struct Bgr24 {
  // The layout structs give ResampleRgb its pixel size and channel order at compile time, so one
  // loop body serves all three.
  static constexpr i32 kBytes = 3;
  static void Get(const u8* p, i32* r, i32* g, i32* b) { *b = p[0]; *g = p[1]; *r = p[2]; }
};
struct Rgb24 {
  static constexpr i32 kBytes = 3;
  static void Get(const u8* p, i32* r, i32* g, i32* b) { *r = p[0]; *g = p[1]; *b = p[2]; }
};
struct Bgrx32 {
  static constexpr i32 kBytes = 4;
  static void Get(const u8* p, i32* r, i32* g, i32* b) { *b = p[0]; *g = p[1]; *r = p[2]; }
};

// Fills luma on each row and chroma on odd rows only, so one chroma row stands for two luma rows:
// y = 5 writes chroma row 2. Both come from the same nearest source pixels, without averaging.
template <typename Px>
void ResampleRgb(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY, const u8* src,
                 i32 dstW, i32 dstH) {
  for (i32 y = 0; y < dstH; ++y) {
    const u8* row = Row(src, srcPitch, (512 + static_cast<i64>(y) * step) >> 10);
    u8* out = dstY + static_cast<size_t>(y) * dstPitchY;
    Cols cols(step);
    if ((y & 1) == 0) {
      for (i32 x = 0; x < dstW; ++x) {
        i32 r, g, b;
        Px::Get(row + Px::kBytes * cols.Next(), &r, &g, &b);
        out[x] = static_cast<u8>((306 * r + 601 * g + 117 * b) >> 10);
      }
      continue;
    }
    u8* cb = dstCb->data + static_cast<size_t>((y - 1) / 2) * dstCb->pitch;
    u8* cr = dstCr->data + static_cast<size_t>((y - 1) / 2) * dstCr->pitch;
    for (i32 x = 0; x < dstW - 1; x += 2) {
      i32 r, g, b;
      Px::Get(row + Px::kBytes * cols.Next(), &r, &g, &b);
      out[x] = static_cast<u8>((306 * r + 601 * g + 117 * b) >> 10);
      Px::Get(row + Px::kBytes * cols.Next(), &r, &g, &b);
      // y1 stays an i32 because the chroma below is taken from this second pixel of the pair, as
      // differences against its luma.
      const i32 y1 = (306 * r + 601 * g + 117 * b) >> 10;
      out[x + 1] = static_cast<u8>(y1);
      // 131072 is 128 * 1024, the neutral level. Pure red has y1 = 76, which gives Cb 85 and Cr
      // 255, still inside a byte.
      cb[x / 2] = static_cast<u8>((131072 + (b - y1) * 578) >> 10);
      cr[x / 2] = static_cast<u8>((131072 + (r - y1) * 730) >> 10);
    }
  }
}

// Samples lie as Cb, Y, Cr, Y, which puts the luma of pixel i at byte 2 * i + 1. As in
// ResampleRgb, only odd rows write chroma.
template <bool kInv>
void ResampleUyvyT(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY, const u8* src,
                   i32 dstW, i32 dstH) {
  // XOR with 255 equals 255 minus the byte, and XOR with 0 leaves it alone, so the plain and
  // inverted forms share the same loops.
  const u8 flip = kInv ? 255 : 0;
  for (i32 y = 0; y < dstH; ++y) {
    const u8* row = Row(src, srcPitch, (512 + static_cast<i64>(y) * step) >> 10);
    u8* out = dstY + static_cast<size_t>(y) * dstPitchY;
    Cols cols(step);
    if ((y & 1) == 0) {
      for (i32 x = 0; x < dstW; ++x) out[x] = static_cast<u8>(row[2 * cols.Next() + 1] ^ flip);
      continue;
    }
    u8* cb = dstCb->data + static_cast<size_t>((y - 1) / 2) * dstCb->pitch;
    u8* cr = dstCr->data + static_cast<size_t>((y - 1) / 2) * dstCr->pitch;
    for (i32 x = 0; x < dstW - 1; x += 2) {
      out[x] = static_cast<u8>(row[2 * cols.Next() + 1] ^ flip);
      out[x + 1] = static_cast<u8>(row[2 * cols.Next() + 1] ^ flip);
      // Chroma is indexed by 4-byte pairs, with the step applied to the pair number. Step 2048 and
      // x = 6 give pair 6, that is source pixels 12 and 13, and the luma of x = 6 comes from pixel
      // 12 as well.
      const i64 m = (512 + static_cast<i64>(x / 2) * step) >> 10;
      cb[x / 2] = static_cast<u8>(row[4 * m] ^ flip);
      cr[x / 2] = static_cast<u8>(row[4 * m + 2] ^ flip);
    }
  }
}

// Chroma of one destination row from two-plane pairs or from two planes.
enum ChromaKind { kNv12, kNv21, kNvFull, k420, k422 };

// sc is twice the luma step, hence the shift by 11. Half-height chroma uses j as it is, while
// full-height chroma has to cover two source rows per output row. With sc = 2048 and j = 3 the
// result is row 3 by default, 6 for kNvFull and 7 for k422.
inline i64 ChromaRow(ChromaKind k, i32 j, u32 sc) {
  switch (k) {
    case kNvFull: return (512 + 2ll * j * sc) >> 11;
    case k422: return (512 + (2ll * j + 1) * sc) >> 11;
    default: return (512 + static_cast<i64>(j) * sc) >> 11;
  }
}

// idx counts pairs for interleaved chroma and columns for separate planes. The interleaved cases
// never touch b, which is why it may be null for them.
inline void ChromaAt(ChromaKind k, const u8* a, const u8* b, i64 idx, u8* cb, u8* cr) {
  switch (k) {
    case kNv12: case kNvFull: *cb = a[2 * idx]; *cr = a[2 * idx + 1]; break;
    case kNv21: *cb = a[2 * idx + 1]; *cr = a[2 * idx]; break;
    default: *cb = a[idx]; *cr = b[idx]; break;
  }
}

void ResampleChroma(ChromaKind k, u8* dstCb, u8* dstCr, u32 sc, i32 dstPitch, const u8* srcA, const u8* srcB,
                    i32 dstW, i32 dstH, i32 srcPitch) {
  for (i32 j = 0; j < dstH; ++j) {
    const i64 r = ChromaRow(k, j, sc);
    const u8* a = Row(srcA, srcPitch, r);
    const u8* b = srcB ? Row(srcB, srcPitch, r) : nullptr;
    u8* ob = dstCb + static_cast<size_t>(j) * dstPitch;
    u8* orr = dstCr + static_cast<size_t>(j) * dstPitch;
    i64 pos = 512;
    for (i32 i = 0; i < dstW; ++i, pos += sc) ChromaAt(k, a, b, pos >> 11, ob + i, orr + i);
  }
}

// Fused chroma resample and skin test (ratio rule, bound 0, block rule;
// the columns after the last group of four are tested one by one).
void ChromaSkin(ChromaKind k, u8* dstCb, u8* dstCr, u32 sc, u8* mask, const u8* srcA, const u8* srcB, i32 maskW,
                i32 maskH, i32 srcPitch, i32 dstPitch, i32 maskPitch) {
  // The mask size also sets how much chroma is written, so the chroma planes must be at least as
  // large as the mask.
  for (i32 j = 0; j < maskH; ++j) {
    const i64 r = ChromaRow(k, j, sc);
    const u8* a = Row(srcA, srcPitch, r);
    const u8* b = srcB ? Row(srcB, srcPitch, r) : nullptr;
    u8* ob = dstCb + static_cast<size_t>(j) * dstPitch;
    u8* orr = dstCr + static_cast<size_t>(j) * dstPitch;
    u8* m = mask + static_cast<size_t>(j) * maskPitch;
    i64 pos = 512;
    for (i32 i = 0; i < maskW; ++i, pos += sc) ChromaAt(k, a, b, pos >> 11, ob + i, orr + i);
    // Reads back the chroma row just written, so the whole row has to be resampled before the
    // test.
    FaceSkin_TestRow(m, ob, orr, maskW, true, true, [](i32 u, i32 v) { return RatioRule(u, v, 0); });
  }
}

// YV12 is absent because FaceTrack_BindFrame turns it into I420 before a frame is prepared.
bool MultiPlane(u32 f) {
  return f == PIXFMT_I420 || f == PIXFMT_I422H || f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_NV16;
}

// Window of the frame's region: origin and step.
struct Window {
  i32 X, Y;
  u32 S;
  // Only used in mode 3: bit 0 selects the lower half, bit 1 the right half.
  i32 quad;
  i32 mode;
};

Window RegionWindow(const FaceTrackContext* c) {
  Window w;
  w.mode = c->regionIndex;
  // Detection and tracking walk the quadrants separately, so each keeps its own position.
  w.quad = c->fullDetect ? c->quadCur : c->trackQuad;
  switch (w.mode) {
    case 1: w.X = c->Bx; w.Y = c->By; w.S = static_cast<u32>(c->fBq); break;
    case 2: w.X = c->Ax; w.Y = c->Ay; w.S = static_cast<u32>(c->fAq); break;
    // Quadrants share region A's step but start at 0; PrepPacked and PrepPlanar add the half-frame
    // offset, since its unit depends on the format.
    case 3: w.X = 0; w.Y = 0; w.S = static_cast<u32>(c->fAq); break;
    default: w.X = 0; w.Y = 0; w.S = static_cast<u32>(c->rQ); break;
  }
  return w;
}

void SelectorSkin(FaceTrackContext* c) {
  // skinCycle runs through 0, 1, 2 and advances on whole-frame detections, so the loose mask gets
  // one turn in three.
  if (c->skinCycle == 0) FaceSkin_MaskLoose(c->regionCb, c->regionCr, c->mask);
  else FaceSkin_MaskStrict(c->regionCb, c->regionCr, c->mask);
}

void PrepPacked(FaceTrackContext* c, const FaceTrackList* faces) {
  const Window win = RegionWindow(c);
  const i32 w = c->width, h = c->height;
  const i64 pitch = c->frame.pitch;
  const u32 f = c->format;
  const bool uyvy = f == PIXFMT_UYVY || f == FACE_PIXFMT_UYVY_GREY || f == FACE_PIXFMT_UYVY_INV;
  const i32 bpp = f == PIXFMT_BGRA32 ? 4 : 3;
  // The byte offset for UYVY is cut to a multiple of 4 so that reading starts on a pair; otherwise
  // Cb and Cr could swap places. X = 5 gives 10, cut to 8, which is pixel 4.
  i64 off = win.Y * pitch + (uyvy ? ((2ll * win.X) & ~3ll) : static_cast<i64>(bpp) * win.X);
  if (win.mode == 3) {
    if (win.quad & 1) off += ((h + 1) >> 1) * pitch;
    // Half a UYVY row is w bytes, again cut to a whole pair: w = 642 starts at byte 640, pixel
    // 320.
    if (win.quad & 2) off += uyvy ? (w & ~3) : static_cast<i64>(bpp) * ((w + 1) >> 1);
  }
  const u8* src = c->frame.data + off;
  u8* y = c->region->data;
  const i32 yp = c->region->pitch;
  switch (f) {
    case PIXFMT_BGR24: FaceIn_ResampleBgr24(y, c->regionCb, c->regionCr, c->frame.pitch, win.S, yp, src, c->Ww, c->Hw); break;
    case PIXFMT_RGB24: FaceIn_ResampleRgb24(y, c->regionCb, c->regionCr, c->frame.pitch, win.S, yp, src, c->Ww, c->Hw); break;
    case PIXFMT_BGRA32: FaceIn_ResampleBgrx32(y, c->regionCb, c->regionCr, c->frame.pitch, win.S, yp, src, c->Ww, c->Hw); break;
    case FACE_PIXFMT_UYVY_INV: FaceIn_ResampleUyvyInv(y, c->regionCb, c->regionCr, c->frame.pitch, win.S, yp, src, c->Ww, c->Hw); break;
    default: FaceIn_ResampleUyvy(y, c->regionCb, c->regionCr, c->frame.pitch, win.S, yp, src, c->Ww, c->Hw); break;
  }
  // Tracking frames stop here: they get fresh planes but no new mask.
  if (!c->fullDetect) return;
  // The mask is first filled, then marked with the faces, and only then tested for skin; the
  // return value of the fill decides whether the test runs.
  const bool skin = FaceTrack_FillMask(c, faces);
  FaceTrack_MarkFaces(c, faces);
  if (!skin) return;
  if (f == FACE_PIXFMT_UYVY_GREY) FaceIn_SkinTestUyvy(c->regionCb, c->regionCr, c->mask);
  else SelectorSkin(c);
}

void PrepPlanar(FaceTrackContext* c, const FaceTrackList* faces) {
  const Window win = RegionWindow(c);
  const i32 w = c->width, h = c->height;
  const u32 f = c->format;
  const FaceEngineImage& fr = c->frameRec;
  const i64 lp = fr.planes.three.pitch[0], cp = fr.planes.three.pitch[1];
  const bool q0 = win.mode == 3 && (win.quad & 1), q1 = win.mode == 3 && (win.quad & 2);
  // 0x601 frames of at most 320 pixels copy regions A and the quadrants 1:1.
  const bool copy = f == PIXFMT_I420 && (win.mode == 2 || win.mode == 3) && (w > h ? w : h) <= 320;
  i64 lx = win.X + (q1 ? (w + 1) >> 1 : 0), ly = win.Y + (q0 ? (h + 1) >> 1 : 0);
  i64 cx, cy;  // chroma origin: pair or column, row
  switch (f) {
    case PIXFMT_NV16:
      // cx counts chroma samples, half as many as luma columns, so half the frame width becomes (w
      // + 1) >> 2. The rows stay undivided because this format has full-height chroma.
      cx = (win.X >> 1) + (q1 ? (w + 1) >> 2 : 0);
      cy = win.Y + (q0 ? (h + 1) >> 1 : 0);
      break;
    case PIXFMT_NV12: case PIXFMT_NV21:
      cx = (win.X >> 1) + (q1 ? (w + 1) >> 2 : 0);
      // Region A rounds an odd row up and the other modes round down: Y = 5 reads from chroma row
      // 3 in mode 2 and from row 2 in mode 1.
      cy = (win.mode == 2 ? (win.Y + 1) >> 1 : win.Y >> 1) + (q0 ? (h + 1) >> 2 : 0);
      break;
    case PIXFMT_I422H:
      cx = (win.X >> 1) + (q1 ? (w + 1) >> 2 : 0);
      cy = win.Y + (q0 ? (h + 1) >> 1 : 0);
      break;
    default:  // 0x601
      cx = (win.X >> 1) + (q1 ? (w + 1) >> 2 : 0);
      cy = (win.Y >> 1) + (q0 ? (h + 1) >> 2 : 0);
      break;
  }
  if (copy && win.mode == 3) {
    // The frame's corners. The chroma window starts at half the luma
    // window's origin (W / 2 and H / 2 for a frame of twice the working
    // size; beyond the chroma planes' end for a smaller one).
    lx = (win.quad & 2) ? w - c->Ww : 0;
    ly = (win.quad & 1) ? h - c->Hw : 0;
    cx = lx >> 1;
    cy = ly >> 1;
  }
  const u8* luma = fr.planes.three.plane[0] + ly * lp + lx;
  const bool nv = f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_NV16;
  // An interleaved pair is two bytes, so the pair number is doubled; separate planes hold one byte
  // per sample.
  const u8* ca = fr.planes.three.plane[1] + cy * cp + (nv ? 2 * cx : cx);
  const u8* cb2 = nv ? nullptr : fr.planes.three.plane[2] + cy * cp + cx;
  const i32 Wc = c->regionCb->width, Hc = c->regionCb->height, dp = c->regionCb->pitch;
  // Doubled because the chroma kernels shift by 11 where the luma ones shift by 10.
  const u32 sc = 2 * win.S;
  if (copy) {
    for (i32 r = 0; r < c->Hw; ++r)
      std::memcpy(c->region->data + static_cast<size_t>(r) * c->region->pitch, luma + r * lp, static_cast<size_t>(c->Ww));
  } else {
    FaceIn_ResampleLuma(c->region->data, static_cast<i32>(lp), win.S, c->region->pitch, luma, c->Ww, c->Hw);
  }
  auto plainChroma = [&]() {
    switch (f) {
      case PIXFMT_NV12: FaceIn_ResampleChromaNv12(c->regionCb->data, c->regionCr->data, sc, dp, ca, Wc, Hc, static_cast<i32>(cp)); break;
      case PIXFMT_NV21: FaceIn_ResampleChromaNv21(c->regionCb->data, c->regionCr->data, sc, dp, ca, Wc, Hc, static_cast<i32>(cp)); break;
      case PIXFMT_NV16: FaceIn_ResampleChromaNvFull(c->regionCb->data, c->regionCr->data, sc, dp, ca, Wc, Hc, static_cast<i32>(cp)); break;
      case PIXFMT_I422H: FaceIn_ResampleChroma422(c->regionCb->data, c->regionCr->data, sc, dp, ca, cb2, Wc, Hc, static_cast<i32>(cp)); break;
      default:
        if (copy) {
          for (i32 r = 0; r < Hc; ++r) {
            std::memcpy(c->regionCb->data + static_cast<size_t>(r) * dp, ca + r * cp, static_cast<size_t>(Wc));
            std::memcpy(c->regionCr->data + static_cast<size_t>(r) * dp, cb2 + r * cp, static_cast<size_t>(Wc));
          }
        } else {
          FaceIn_ResampleChroma420(c->regionCb->data, c->regionCr->data, sc, dp, ca, cb2, Wc, Hc, static_cast<i32>(cp));
        }
        break;
    }
  };
  // Writes chroma and tests it for skin in one pass, at the mask's size. It works on the mask that
  // FaceTrack_FillMask and FaceTrack_MarkFaces have prepared, so it has to follow both.
  auto fused = [&]() {
    u8* m = c->mask->data;
    const i32 mp = c->mask->pitch, mw = c->mask->width, mh = c->mask->height;
    switch (f) {
      case PIXFMT_NV12: FaceIn_ChromaSkinNv12(c->regionCb->data, c->regionCr->data, sc, m, ca, mw, mh, static_cast<i32>(cp), dp, mp); break;
      case PIXFMT_NV21: FaceIn_ChromaSkinNv21(c->regionCb->data, c->regionCr->data, sc, m, ca, mw, mh, static_cast<i32>(cp), dp, mp); break;
      case PIXFMT_NV16: FaceIn_ChromaSkinNvFull(c->regionCb->data, c->regionCr->data, sc, m, ca, mw, mh, static_cast<i32>(cp), dp, mp); break;
      case PIXFMT_I422H: FaceIn_ChromaSkin422(c->regionCb->data, c->regionCr->data, sc, m, ca, cb2, mw, mh, static_cast<i32>(cp), dp, mp); break;
      default: FaceIn_ChromaSkin420(c->regionCb->data, c->regionCr->data, sc, m, ca, cb2, mw, mh, static_cast<i32>(cp), dp, mp); break;
    }
  };
  // Where the chroma comes from: the plain resampler in mode 0 (and for
  // 0x803 in every mode) whenever the fused kernel does not run; 0x601 in
  // modes 2 and 3 resamples it on detection frames before the mask.
  const bool late601 = f == PIXFMT_I420 && win.mode >= 2;
  const bool plainOtherwise = win.mode == 0 || f == PIXFMT_NV16;
  // SelectorSkin reads the region chroma further down, so it has to be in place first. A tracking
  // frame in these modes leaves the chroma planes untouched.
  if (late601 && c->fullDetect) plainChroma();
  bool skin = false;
  if (c->fullDetect) {
    skin = FaceTrack_FillMask(c, faces);
    FaceTrack_MarkFaces(c, faces);
  }
  if (late601) {
    if (skin) SelectorSkin(c);
    return;
  }
  // At most one of the two writes chroma. When no skin test runs outside mode 0, the region chroma
  // keeps its earlier contents for each format that gets here except NV16, so it does not describe
  // the current frame then.
  if (skin) fused();
  else if (plainOtherwise) plainChroma();
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame resamplers.

void FaceIn_ResampleLuma(u8* dst, i32 srcPitch, u32 step, i32 dstPitch, const u8* src, i32 dstW, i32 dstH) {
  for (i32 y = 0; y < dstH; ++y) {
    const u8* row = Row(src, srcPitch, (512 + static_cast<i64>(y) * step) >> 10);
    u8* out = dst + static_cast<size_t>(y) * dstPitch;
    // At step 1024 the row index is y and the column index x, so a plain copy gives the same
    // bytes.
    if (step == 1024) {
      std::memcpy(out, row, static_cast<size_t>(dstW));
      continue;
    }
    Cols cols(step);
    for (i32 x = 0; x < dstW; ++x) out[x] = row[cols.Next()];
  }
}

void FaceIn_ResampleChromaNv12(u8* dstCb, u8* dstCr, u32 sc, i32 dstPitch, const u8* srcPairs, i32 dstW, i32 dstH,
                               i32 srcPitch) {
  ResampleChroma(kNv12, dstCb, dstCr, sc, dstPitch, srcPairs, nullptr, dstW, dstH, srcPitch);
}
void FaceIn_ResampleChromaNv21(u8* dstCb, u8* dstCr, u32 sc, i32 dstPitch, const u8* srcPairs, i32 dstW, i32 dstH,
                               i32 srcPitch) {
  ResampleChroma(kNv21, dstCb, dstCr, sc, dstPitch, srcPairs, nullptr, dstW, dstH, srcPitch);
}
// For interleaved chroma with as many rows as the luma plane: the kernel takes every second row at
// step 1024.
void FaceIn_ResampleChromaNvFull(u8* dstCb, u8* dstCr, u32 sc, i32 dstPitch, const u8* srcPairs, i32 dstW, i32 dstH,
                                 i32 srcPitch) {
  ResampleChroma(kNvFull, dstCb, dstCr, sc, dstPitch, srcPairs, nullptr, dstW, dstH, srcPitch);
}
void FaceIn_ResampleChroma420(u8* dstCb, u8* dstCr, u32 sc, i32 dstPitch, const u8* srcU, const u8* srcV, i32 dstW,
                              i32 dstH, i32 srcPitch) {
  ResampleChroma(k420, dstCb, dstCr, sc, dstPitch, srcU, srcV, dstW, dstH, srcPitch);
}
void FaceIn_ResampleChroma422(u8* dstCb, u8* dstCr, u32 sc, i32 dstPitch, const u8* srcU, const u8* srcV, i32 dstW,
                              i32 dstH, i32 srcPitch) {
  ResampleChroma(k422, dstCb, dstCr, sc, dstPitch, srcU, srcV, dstW, dstH, srcPitch);
}

void FaceIn_ResampleUyvy(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                         const u8* src, i32 dstW, i32 dstH) {
  ResampleUyvyT<false>(dstY, dstCb, dstCr, srcPitch, step, dstPitchY, src, dstW, dstH);
}
void FaceIn_ResampleUyvyInv(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                            const u8* src, i32 dstW, i32 dstH) {
  ResampleUyvyT<true>(dstY, dstCb, dstCr, srcPitch, step, dstPitchY, src, dstW, dstH);
}
void FaceIn_ResampleBgr24(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                          const u8* src, i32 dstW, i32 dstH) {
  ResampleRgb<Bgr24>(dstY, dstCb, dstCr, srcPitch, step, dstPitchY, src, dstW, dstH);
}
void FaceIn_ResampleRgb24(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                          const u8* src, i32 dstW, i32 dstH) {
  ResampleRgb<Rgb24>(dstY, dstCb, dstCr, srcPitch, step, dstPitchY, src, dstW, dstH);
}
void FaceIn_ResampleBgrx32(u8* dstY, FaceImage* dstCb, FaceImage* dstCr, i32 srcPitch, u32 step, i32 dstPitchY,
                           const u8* src, i32 dstW, i32 dstH) {
  ResampleRgb<Bgrx32>(dstY, dstCb, dstCr, srcPitch, step, dstPitchY, src, dstW, dstH);
}

// ---------------------------------------------------------------------------
// Scan preparers.

void FaceIn_PrepareScan(FaceTrackContext* c, const FaceTrackList* faces) {
  // Fills the region planes, and on full detections the mask too. FaceTrack_BindFrame and
  // FaceTrack_Schedule must have run, because the source planes, the region and the detection flag
  // are taken from the context.
  if (MultiPlane(c->format)) PrepPlanar(c, faces);
  else PrepPacked(c, faces);
}

void FaceIn_PrepareWhole(FaceTrackContext* c) {
  // Always the full frame at step rQ, whichever region is being scanned, and no mask is built.
  const u32 S = static_cast<u32>(c->rQ);
  const u32 f = c->format;
  if (!MultiPlane(f)) {
    const u8* src = c->frame.data;
    const i32 p = c->frame.pitch, yp = c->wholeY->pitch;
    u8* y = c->wholeY->data;
    switch (f) {
      case PIXFMT_BGR24: FaceIn_ResampleBgr24(y, c->wholeCb, c->wholeCr, p, S, yp, src, c->Ww, c->Hw); break;
      case PIXFMT_RGB24: FaceIn_ResampleRgb24(y, c->wholeCb, c->wholeCr, p, S, yp, src, c->Ww, c->Hw); break;
      case PIXFMT_BGRA32: FaceIn_ResampleBgrx32(y, c->wholeCb, c->wholeCr, p, S, yp, src, c->Ww, c->Hw); break;
      case FACE_PIXFMT_UYVY_INV: FaceIn_ResampleUyvyInv(y, c->wholeCb, c->wholeCr, p, S, yp, src, c->Ww, c->Hw); break;
      case PIXFMT_UYVY: case FACE_PIXFMT_UYVY_GREY:
        FaceIn_ResampleUyvy(y, c->wholeCb, c->wholeCr, p, S, yp, src, c->Ww, c->Hw);
        break;
      default: break;
    }
    return;
  }
  const FaceEngineImage& fr = c->frameRec;
  const i32 lp = fr.planes.three.pitch[0], cp = fr.planes.three.pitch[1];
  FaceIn_ResampleLuma(c->wholeY->data, lp, S, c->wholeY->pitch, fr.planes.three.plane[0], c->Ww, c->Hw);
  u8* cb = c->wholeCb->data;
  u8* cr = c->wholeCr->data;
  const i32 dp = c->wholeCb->pitch, Wc = c->wholeCb->width, Hc = c->wholeCb->height;
  const u8* a = fr.planes.three.plane[1];
  const u8* b = fr.planes.three.plane[2];
  switch (f) {
    case PIXFMT_NV12: FaceIn_ResampleChromaNv12(cb, cr, 2 * S, dp, a, Wc, Hc, cp); break;
    case PIXFMT_NV21: FaceIn_ResampleChromaNv21(cb, cr, 2 * S, dp, a, Wc, Hc, cp); break;
    case PIXFMT_NV16: FaceIn_ResampleChromaNvFull(cb, cr, 2 * S, dp, a, Wc, Hc, cp); break;
    case PIXFMT_I422H: FaceIn_ResampleChroma422(cb, cr, 2 * S, dp, a, b, Wc, Hc, cp); break;
    default: FaceIn_ResampleChroma420(cb, cr, 2 * S, dp, a, b, Wc, Hc, cp); break;
  }
}

void FaceIn_SkinTestUyvy(const FaceImage* cb, const FaceImage* cr, FaceImage* mask) {
  if (!cb || !cr || !mask) return;
  // Runs over the mask's size, so both chroma planes must be at least that large. The bound of
  // -8225 admits more chroma values than the 0 in ChromaSkin.
  for (i32 y = 0; y < mask->height; ++y)
    FaceSkin_TestRow(mask->data + static_cast<size_t>(y) * mask->pitch, cb->data + static_cast<size_t>(y) * cb->pitch,
                     cr->data + static_cast<size_t>(y) * cr->pitch, mask->width, true, false,
                     [](i32 u, i32 v) { return RatioRule(u, v, -8225); });
}

void FaceIn_ChromaSkinNv12(u8* dstCb, u8* dstCr, u32 sc, u8* mask, const u8* srcPairs, i32 maskW, i32 maskH,
                           i32 srcPitch, i32 dstPitch, i32 maskPitch) {
  ChromaSkin(kNv12, dstCb, dstCr, sc, mask, srcPairs, nullptr, maskW, maskH, srcPitch, dstPitch, maskPitch);
}
void FaceIn_ChromaSkinNv21(u8* dstCb, u8* dstCr, u32 sc, u8* mask, const u8* srcPairs, i32 maskW, i32 maskH,
                           i32 srcPitch, i32 dstPitch, i32 maskPitch) {
  ChromaSkin(kNv21, dstCb, dstCr, sc, mask, srcPairs, nullptr, maskW, maskH, srcPitch, dstPitch, maskPitch);
}
void FaceIn_ChromaSkinNvFull(u8* dstCb, u8* dstCr, u32 sc, u8* mask, const u8* srcPairs, i32 maskW, i32 maskH,
                             i32 srcPitch, i32 dstPitch, i32 maskPitch) {
  ChromaSkin(kNvFull, dstCb, dstCr, sc, mask, srcPairs, nullptr, maskW, maskH, srcPitch, dstPitch, maskPitch);
}
void FaceIn_ChromaSkin420(u8* dstCb, u8* dstCr, u32 sc, u8* mask, const u8* srcU, const u8* srcV, i32 maskW, i32 maskH,
                          i32 srcPitch, i32 dstPitch, i32 maskPitch) {
  ChromaSkin(k420, dstCb, dstCr, sc, mask, srcU, srcV, maskW, maskH, srcPitch, dstPitch, maskPitch);
}
void FaceIn_ChromaSkin422(u8* dstCb, u8* dstCr, u32 sc, u8* mask, const u8* srcU, const u8* srcV, i32 maskW, i32 maskH,
                          i32 srcPitch, i32 dstPitch, i32 maskPitch) {
  ChromaSkin(k422, dstCb, dstCr, sc, mask, srcU, srcV, maskW, maskH, srcPitch, dstPitch, maskPitch);
}

// ---------------------------------------------------------------------------
// Patch samplers.

namespace {

// Samples only the rows and columns inside the span from FaceIn_PatchSpan; the rest of dst is not
// written, so the caller's earlier contents stay there. The reader turns a row and a source column
// into one luma byte, which lets all layouts share the loop.
template <typename Read>
u8* PatchNearest(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH, i32 cx,
                 i32 cy, f32 scale, Read read) {
  const FacePatchSpan sp = FaceIn_PatchSpan(srcW, srcH, dstW, dstH, cx, cy, scale);
  for (i32 r = sp.r0; r < sp.r1; ++r) {
    // oy is the source row that patch row 0 is counted from, and the rounding matches Cols: S =
    // 2048 and r = 3 read row oy + 6.
    const u8* row = Row(src, srcPitch, sp.oy + ((512 + static_cast<i64>(r) * sp.S) >> 10));
    u8* out = dst + static_cast<size_t>(r) * dstPitch;
    for (i32 c = sp.c0; c < sp.c1; ++c) out[c] = read(row, sp.ox + ((512 + static_cast<i64>(c) * sp.S) >> 10));
  }
  return dst;
}

}  // namespace

u8* FaceIn_PatchUyvy(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                     i32 cx, i32 cy, f32 scale) {
  return PatchNearest(dst, dstPitch, src, srcPitch, srcW, srcH, dstW, dstH, cx, cy, scale,
                      [](const u8* row, i64 p) { return row[2 * p + 1]; });
}

u8* FaceIn_PatchUyvyInv(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                        i32 cx, i32 cy, f32 scale) {
  return PatchNearest(dst, dstPitch, src, srcPitch, srcW, srcH, dstW, dstH, cx, cy, scale,
                      [](const u8* row, i64 p) { return static_cast<u8>(255 - row[2 * p + 1]); });
}

u8* FaceIn_PatchRgb24(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                      i32 cx, i32 cy, f32 scale) {
  return PatchNearest(dst, dstPitch, src, srcPitch, srcW, srcH, dstW, dstH, cx, cy, scale, [](const u8* row, i64 p) {
    const u8* q = row + 3 * p;
    return static_cast<u8>((306 * q[0] + 601 * q[1] + 117 * q[2]) >> 10);
  });
}

u8* FaceIn_PatchBgr24(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                      i32 cx, i32 cy, f32 scale) {
  return PatchNearest(dst, dstPitch, src, srcPitch, srcW, srcH, dstW, dstH, cx, cy, scale, [](const u8* row, i64 p) {
    const u8* q = row + 3 * p;
    // Same weights as the RGB reader in reverse order, so both layouts give the same luma for one
    // colour.
    return static_cast<u8>((117 * q[0] + 601 * q[1] + 306 * q[2]) >> 10);
  });
}

u8* FaceIn_PatchBgrx32(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                       i32 cx, i32 cy, f32 scale) {
  return PatchNearest(dst, dstPitch, src, srcPitch, srcW, srcH, dstW, dstH, cx, cy, scale, [](const u8* row, i64 p) {
    const u8* q = row + 4 * p;
    return static_cast<u8>((117 * q[0] + 601 * q[1] + 306 * q[2]) >> 10);
  });
}

u8* FaceIn_PatchLumaPlane(u8* dst, i32 dstPitch, const void* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW,
                          i32 dstH, i32 cx, i32 cy, f32 scale) {
  // src points to a FaceEngineImage here, not to pixels as in the other samplers, and srcPitch
  // must be the pitch of plane 0.
  const FaceEngineImage* im = static_cast<const FaceEngineImage*>(src);
  return PatchNearest(dst, dstPitch, im->planes.three.plane[0], srcPitch, srcW, srcH, dstW, dstH, cx, cy, scale,
                      [](const u8* row, i64 p) { return row[p]; });
}

void FaceIn_PatchBilinear(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, i32 dstW, i32 dstH,
                          i32 cx, i32 cy, f32 scale) {
  const i64 S = static_cast<i64>(static_cast<f64>(scale) * 1024.0);
  // Output pixels per source pixel, used to turn an overhang in the frame into a count of patch
  // columns or rows. scale must not be 0.
  const i64 inv = static_cast<i64>(1024.0 / static_cast<f64>(scale));
  const i64 half = (S * dstW + 512) >> 11;
  const i64 ox = cx - (((dstW >> 1) * S + 512) >> 10), oy = cy - (((dstH >> 1) * S + 512) >> 10);
  i64 c0 = 0, r0 = 0, c1 = dstW, r1 = dstH;
  // Skips the columns left of the frame, rounded up to a multiple of 4. At scale 1 with dstW = 32
  // and cx = 10, half is 16, the overhang is 7 and c0 becomes 8.
  if (half > cx) c0 = ((((1 - cx + half) * inv + 512) >> 10) + 3) & ~3ll;
  if (half > cy) r0 = ((1 - cy + half) * inv + 512) >> 10;
  // The same at the right: srcW = 100 and cx = 90 overhang by 7, so c1 is 25 and the last column
  // written reads source column 98.
  if (half + cx >= srcW) c1 = dstW - (((half + cx - srcW + 1) * inv + 512) >> 10);
  if (half + cy >= srcH) r1 = dstH - (((half + cy - srcH + 1) * inv + 512) >> 10);
  // Above scale 1 the limits above can leave a row or column whose second
  // sample (of non-zero weight) lies outside the plane: those are not
  // written either. Left columns go in steps of 4, keeping c0 a multiple of 4.
  auto first = [&](i64 k) { return (S >> 1) - 512 + k * S; };
  // The shift rounds down and the mask gives a positive remainder, also for negative positions:
  // -256 is index -1 with weight 768 for the next sample. That neighbour is checked only if its
  // weight is not 0.
  auto outside = [&](i64 k, i64 o, i64 n) {
    const i64 pos = first(k), i = o + (pos >> 10);
    return i < 0 || i + ((pos & 1023) ? 1 : 0) >= n;
  };
  while (r1 > r0 && outside(r1 - 1, oy, srcH)) --r1;
  while (r0 < r1 && outside(r0, oy, srcH)) ++r0;
  while (c1 > c0 && outside(c1 - 1, ox, srcW)) --c1;
  while (c0 < c1 && outside(c0, ox, srcW)) c0 += 4;
  // A patch wholly outside the frame leaves dst as it was.
  if (r0 >= r1 || c0 >= c1) return;
  // At the far edges the rule lands on the last column or row with a weight
  // of 0 for the next one: that neighbour is not read.
  for (i64 r = r0; r < r1; ++r) {
    // Lines up pixel centres: at scale 2 output row 0 sits at 512, midway between source rows oy
    // and oy + 1, and at scale 1 the fraction is always 0.
    const i64 p = (S >> 1) - 512 + r * S;
    const u8* a0 = Row(src, srcPitch, oy + (p >> 10));
    const i32 fy = static_cast<i32>(p & 1023);
    const u8* a1 = fy ? a0 + srcPitch : a0;
    u8* out = dst + static_cast<size_t>(r) * dstPitch;
    for (i64 c = c0; c < c1; ++c) {
      const i64 q = (S >> 1) - 512 + c * S;
      const i64 i = ox + (q >> 10);
      const i32 fx = static_cast<i32>(q & 1023);
      const i64 j = fx ? i + 1 : i;
      // Blends along the row first, keeping 10 fraction bits; the vertical blend adds 10 more. The
      // largest value, 255 * 1024 * 1024, fits an i32, and the final shift by 20 truncates.
      const i32 t = a0[i] * 1024 + (a0[j] - a0[i]) * fx;
      const i32 u = a1[i] * 1024 + (a1[j] - a1[i]) * fx;
      out[c] = static_cast<u8>((t * 1024 + (u - t) * fy) >> 20);
    }
  }
}
