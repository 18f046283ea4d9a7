// Alternative correction appliers, entropy frame choice, flat-area smoothing
// and face neutralisation.
#include "hdrfront/tone/hdr_correction_apply.h"

#include <cmath>
#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_hist.h"
#include "hdr/hdr_pad.h"
#include "hdrgain/hdr_gain_grid.h"
#include "platform/mmem.h"

namespace {

// Applies the three correction planes to the reference, dark and bright frames, as offsets around
// 256 or as gains where 128 means one, with some helpers around that step. The plane appliers and
// the grid fusion resolve the frame order through Frames, so slot 0 is the reference, 1 the dark
// and 2 the bright frame. The appliers write to the work copies, the fusion to pWorkYuv, and the
// full-resolution variant edits the source frames in place. Face neutralisation rewrites the
// reference correction itself, so it must run before whichever applier is to see its effect.
inline i32 Offset8(i32 v) { return v < 256 ? 0 : (v > 511 ? 255 : v - 256); }
// Takes 64 bits so that sample, weight and reciprocal products are clamped before they are
// narrowed.
inline u8 Clamp8(i64 v) { return (u8)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

struct Triple {
  const u8* src[3];
  u8* dst[3];
  // Rows advance by the image width here but by the plane pitch in src and dst, hence the separate
  // indices.
  const i16* corr[3];
};

// Slots 0, 1, 2: reference, dark, bright.
bool Frames(const HdrFrontContext* ctx, Triple* t) {
  const i32 idx[3] = {ctx->iRefIdx, ctx->iDarkIdx, ctx->iBrightIdx};
  const i16* corr[3] = {ctx->pi16CorrRef, ctx->pi16CorrDark, ctx->pi16CorrBright};
  for (int k = 0; k < 3; ++k) {
    // The range test must come first, since idx[k] subscripts the frame arrays right after it. A
    // false return may leave earlier slots filled, so callers drop the triple.
    if (idx[k] < 0 || idx[k] > 2 || !ctx->apWorkFrame[idx[k]] || !ctx->apWorkCopy[idx[k]] || !corr[k]) return false;
    t->src[k] = ctx->apWorkFrame[idx[k]]->pu8Plane[0];
    t->dst[k] = ctx->apWorkCopy[idx[k]]->pu8Plane[0];
    t->corr[k] = corr[k];
  }
  return true;
}

}  // namespace

i32 HdrFront_ApplyOffsetPlanes(MemHandle mem, HdrFrontContext* ctx) {
  (void)mem;
  Triple t;
  if (!ctx || !ctx->pWorkYuv || !Frames(ctx, &t)) return VL_BAD_ARG;
  const i32 W = ctx->pWorkYuv->iWidth, H = ctx->pWorkYuv->iHeight, P = ctx->pWorkYuv->iPitch[0];
  // 256 is neutral: sample 100 with correction 276 sums to 376 and gives 120; with correction 100
  // it sums to 200 and gives 0.
  for (int k = 0; k < 3; ++k)
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x)
        t.dst[k][(size_t)y * P + x] = (u8)Offset8(t.src[k][(size_t)y * P + x] + t.corr[k][(size_t)y * W + x]);
  return VL_OK;
}

i32 HdrFront_ApplyGainPlanes(MemHandle mem, HdrFrontContext* ctx) {
  (void)mem;
  Triple t;
  if (!ctx || !ctx->pWorkYuv || !Frames(ctx, &t)) return VL_BAD_ARG;
  const i32 W = ctx->pWorkYuv->iWidth, H = ctx->pWorkYuv->iHeight, P = ctx->pWorkYuv->iPitch[0];
  for (int k = 0; k < 3; ++k)
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const i64 s = t.src[k][(size_t)y * P + x], g = t.corr[k][(size_t)y * W + x];
        // Sample 100 at gain 192 gives 150 in the first two slots. In the bright slot with
        // iBrightLow 20 it gives (80 * 192 + 64) >> 7 = 120; samples below iBrightLow go negative
        // under a positive gain and clamp to 0.
        t.dst[k][(size_t)y * P + x] = k < 2 ? Clamp8((s * g) >> 7) : Clamp8(((s - ctx->iBrightLow) * g + 64) >> 7);
      }
  return VL_OK;
}

i32 HdrFront_FuseWithGridWeights(MemHandle mem, HdrFrontContext* ctx) {
  (void)mem;
  Triple t;
  if (!ctx || !ctx->pWorkYuv || !Frames(ctx, &t) || !ctx->pu16GhostGridA || !ctx->pu16GhostGridB ||
      !ctx->pu16GhostGridC || !ctx->pi32Recip)
    return VL_BAD_ARG;
  ImageFrame* out = ctx->pWorkYuv;
  const i32 W = out->iWidth, H = out->iHeight, P = out->iPitch[0], G = ctx->iGridColsPad;
  const u16* gD = (const u16*)ctx->pu16GhostGridA;
  const u16* gB = (const u16*)ctx->pu16GhostGridB;
  const u16* gR = (const u16*)ctx->pu16GhostGridC;
  const bool gains = ctx->iBayerMode == 1;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      // Adding 2 picks the nearest cell: pixels 0 and 1 use cell 0, pixels 2 to 5 use cell 1.
      const size_t gi = (size_t)((y + 2) >> 2) * G + ((x + 2) >> 2);
      const i64 wD = gD[gi], wB = gB[gi], wR = gR[gi];
      // The table is indexed by the weight sum, so it must reach the largest sum the three grids
      // can produce.
      const i64 q = ctx->pi32Recip[wD + wB + wR];
      const size_t o = (size_t)y * P + x, c = (size_t)y * W + x;
      i64 r, d, b;
      if (!gains) {
        r = Offset8(t.src[0][o] + t.corr[0][c]);
        d = Offset8(t.src[1][o] + t.corr[1][c]);
        b = Offset8(t.src[2][o] + t.corr[2][c]);
      } else {
        r = Clamp8(((i64)t.src[0][o] * t.corr[0][c]) >> 7);
        d = Clamp8(((i64)t.src[1][o] * t.corr[1][c]) >> 7);
        b = Clamp8(((i64)t.src[2][o] * t.corr[2][c]) >> 7);
      }
      // The shift by 15 undoes the reciprocal's scale: with weights 256, 0, 0 and an entry of 128
      // for sum 256, the dark value comes back unchanged.
      out->pu8Plane[0][o] = Clamp8((d * wD * q + r * wR * q + b * wB * q) >> 15);
    }
  if (gains) {
    // The per-pixel chroma factor g x recip[g] is about 32768 for any g; the
    // reference's chroma is kept (factor 32768).
    const ImageFrame* ref = ctx->apWorkFrame[ctx->iRefIdx];
    const i64 f = 32768;
    for (int p = 1; p <= 2; ++p) {
      if (!ref->pu8Plane[p] || !out->pu8Plane[p]) continue;
      // Chroma is walked over the full W x H, so planes 1 and 2 need luma resolution.
      for (i32 y = 0; y < H; ++y)
        for (i32 x = 0; x < W; ++x) {
          const i64 v = (i64)ref->pu8Plane[p][(size_t)y * ref->iPitch[p] + x] * f;
          out->pu8Plane[p][(size_t)y * out->iPitch[p] + x] = v > 0 ? Clamp8((v + 16384) >> 15) : (u8)128;
        }
    }
  }
  return VL_OK;
}

i32 HdrFront_ApplyOffsetGrids(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pWorkYuv || !ctx->pSrcFrames || !ctx->pi16CorrRef || !ctx->pi16CorrDark || !ctx->pi16CorrBright)
    return VL_BAD_ARG;
  // The size of pWorkYuv serves as the correction grid size here, one cell per 8 input pixels.
  const i32 gw = ctx->pWorkYuv->iWidth, gh = ctx->pWorkYuv->iHeight;
  const ImageFrame* fr = ctx->pSrcFrames;
  const i32 idx[3] = {ctx->iRefIdx, ctx->iDarkIdx, ctx->iBrightIdx};
  for (int k = 0; k < 3; ++k)
    if (idx[k] < 0 || idx[k] > 2 || !fr[idx[k]].pu8Plane[0]) return VL_BAD_ARG;
  if (gw < 1 || gh < 1) return VL_BAD_ARG;
  // Frame 0 sets the dimensions for all three frames; only the pitch is taken per frame.
  const i32 Wi = fr[0].iWidth, Hi = fr[0].iHeight;
  const i32 gs = gw + 2, gr = gh + 2;
  const size_t padN = (size_t)gs * gr;
  i16* block = (i16*)MMemAlloc(mem, 9 * padN * sizeof(i16));
  if (!block) return VL_NO_MEMORY;
  // Row buffers with the three spare elements the interpolation writes.
  const size_t rowN = (size_t)(Wi > 0 ? Wi : 0) + 4;
  i16* rows = (i16*)MMemAlloc(mem, 9 * rowN * sizeof(i16));
  if (!rows) {
    MMemFree(mem, block);
    return VL_NO_MEMORY;
  }
  std::memset(rows, 0, 9 * rowN * sizeof(i16));
  const i16* planes[9] = {ctx->pi16CorrRef, ctx->pi16CorrDark, ctx->pi16CorrBright};
  for (int k = 0; k < 6; ++k) planes[3 + k] = ctx->api16CorrExtra[k];
  bool present[9];
  for (int k = 0; k < 9; ++k) {
    present[k] = planes[k] != nullptr;
    if (present[k]) HdrPad_Replicate16((const u16*)planes[k], (u16*)(block + k * padN), gw, gh);
  }
  // Grid column (x + 4) >> 3 and its right neighbour stay inside the padded
  // row while x < 8 gw + 4; later columns repeat the last interpolated value.
  i32 xi = 8 * gw + 4 < Wi ? 8 * gw + 4 : Wi;
  xi &= ~3;
  for (i32 r = 0; r < Hi; ++r) {
    // Every row, row 0 and the multiples of 32 included, gets its own
    // interpolated offsets.
    i32 gy = (r + 4) >> 3;
    if (gy > gr - 1) gy = gr - 1;
    // Input row 4 falls exactly on padded row 1 (fraction 0), while row 0 lies halfway between
    // padded rows 0 and 1 (fraction 4).
    const i32 fy = (r + 4) & 7;
    for (int k = 0; k < 9; ++k) {
      if (!present[k]) continue;
      i16* row = rows + k * rowN;
      if (xi > 0) HdrGain_InterpGridRow(row, 0, xi, gy, block + k * padN, gs, gr, fy);
      // xi is 0 only for inputs narrower than four pixels; they get the neutral 256, which is a
      // zero offset.
      const i16 last = xi > 0 ? row[xi - 1] : (i16)256;
      for (i32 x = xi; x < Wi; ++x) row[x] = last;
    }
    u8* ref = fr[idx[0]].pu8Plane[0] + (size_t)r * fr[idx[0]].iPitch[0];
    u8* dark = fr[idx[1]].pu8Plane[0] + (size_t)r * fr[idx[1]].iPitch[0];
    u8* bright = fr[idx[2]].pu8Plane[0] + (size_t)r * fr[idx[2]].iPitch[0];
    const i16* r0 = rows;
    const i16* r1 = rows + rowN;
    const i16* r2 = rows + 2 * rowN;
    for (i32 x = 0; x < Wi; x += 4) {
      const i32 n = Wi - x < 4 ? Wi - x : 4;
      i32 o0 = r0[x] - 256, o1 = r1[x] - 256, o2 = r2[x] - 256;
      // Fades the offset out toward white: at 224 it keeps 31/32, at 239 an offset of 32 becomes
      // 16, at 255 it is 0. The group's first pixel decides for all four, and is read before the
      // loop below changes it.
      if (dark[x] >= 224) o1 = (o1 * (255 - dark[x])) >> 5;
      // The mirror case near black: at 16 an offset of -40 becomes -10, at 0 nothing is added.
      if (bright[x] < 64) o2 = (o2 * bright[x]) >> 6;
      for (i32 k = 0; k < n; ++k) {
        ref[x + k] = Clamp8(ref[x + k] + o0);
        dark[x + k] = Clamp8(dark[x + k] + o1);
        bright[x + k] = Clamp8(bright[x + k] + o2);
      }
    }
  }
  MMemFree(mem, rows);
  MMemFree(mem, block);
  return VL_OK;
}

i32 HdrFront_MaxEntropyFrame(MemHandle mem, ImageFrame** frames, i32 count) {
  (void)mem;
  if (!frames || count < 1) return 0;
  i32 best = 0;
  double bestE = 0.0;
  for (i32 i = 0; i < count; ++i) {
    const ImageFrame* f = frames[i];
    if (!f || !f->pu8Plane[0]) continue;
    u32 hist[256] = {0};
    HdrImage_RegionHistogram(f->pu8Plane[0], f->iHeight, f->iWidth, f->iPitch[0], hist, nullptr, 8);
    const i64 n = ((i64)f->iWidth * f->iWidth) >> 6;
    if (n <= 0) continue;  // too narrow to hold a sample per bin scale
    double e = 0.0;
    for (int b = 0; b < 256; ++b) {
      const float p = (float)hist[b] / (float)n;
      // The small constant keeps the logarithm finite for empty bins, which then contribute 0.
      e -= (double)p * std::log((double)p + 0.00001);
    }
    // The strict comparison keeps the earlier frame on ties. Skipped frames never win, so a result
    // of 0 does not prove that frame 0 was usable.
    if (e > bestE) {
      bestE = e;
      best = i;
    }
  }
  return best;
}

i32 HdrFront_SmoothFlatAreas(MemHandle mem, HdrFrontContext* ctx, ImageFrame* image) {
  if (!ctx || !image || !image->pu8Plane[0] || !ctx->pu8EdgeWeight) return VL_BAD_ARG;
  const i32 W = image->iWidth, H = image->iHeight, P = image->iPitch[0];
  if (W < 1 || H < 1) return VL_OK;
  const size_t n = (size_t)P * H;
  u8* b = (u8*)MMemAlloc(mem, n);
  if (!b) return VL_NO_MEMORY;
  std::memcpy(b, image->pu8Plane[0], n);
  if (HdrBoxBlur_U8(mem, b, W, H, P, 2, 0) != VL_OK) {
    MMemFree(mem, b);
    return VL_NO_MEMORY;
  }
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = (size_t)y * P + x;
      // The edge weights are addressed with the image's own pitch, so that map must share its row
      // layout.
      const u32 m = ctx->pu8EdgeWeight[o];
      // The weights add up to 255 but the shift divides by 256, so a uniform 200 comes out as 199.
      image->pu8Plane[0][o] = (u8)(((255 - m) * b[o] + m * image->pu8Plane[0][o]) >> 8);
    }
  MMemFree(mem, b);
  return VL_OK;
}

void HdrFront_NeutraliseFaces(HdrFrontContext* ctx, MemHandle mem) {
  if (!ctx || !ctx->pFaceMask || !ctx->pFaceMask->pu8Plane[0] || !ctx->pi16CorrRef) return;
  ImageFrame* m = ctx->pFaceMask;
  const i32 Wm = m->iWidth, Hm = m->iHeight, Pm = m->iPitch[0];
  u8* mask = m->pu8Plane[0];
  i64 n = 0, S = 0;
  for (i32 y = 0; y < Hm; ++y)
    for (i32 x = 0; x < Wm; ++x)
      if (mask[(size_t)y * Pm + x] > 128) {
        ++n;
        S += ctx->pi16CorrRef[(size_t)y * Wm + x];
      }
  i32 scale = 256;
  if (n > 0) {
    const i64 mean = S / n;
    // A mean of 216 gives k = 10 and scale 256 / 11 = 23. Means from 253 to 259 truncate to k = 0,
    // which keeps scale 256 and skips the blur.
    const i32 k = (i32)((256 - mean) / 4);
    // A mean of 260 or more makes k negative; this test then keeps scale 256 and prevents a
    // division by zero at k = -1.
    if (k + 1 > 0) {
      scale = 256 / (k + 1);
      // The blur runs in place, so the context's face mask stays softened after the call.
      if (k != 0) HdrBoxBlur_U8(mem, mask, Wm, Hm, Pm, k, 1);
    }
  }
  i16* extra0 = ctx->api16CorrExtra[0];
  i16* extra3 = ctx->api16CorrExtra[3];
  for (i32 y = 0; y < Hm; ++y)
    for (i32 x = 0; x < Wm; ++x) {
      const i32 t = (mask[(size_t)y * Pm + x] * scale + 128) >> 8;
      const size_t o = (size_t)y * Wm + x;
      // With t = 128 a correction of 216 moves to 236, halfway to the neutral 256.
      ctx->pi16CorrRef[o] = (i16)(((256 - t) * ctx->pi16CorrRef[o] + 256 * t + 128) >> 8);
      if (extra0) extra0[o] = (i16)(((256 - t) * extra0[o] + 128) >> 8);
      if (extra3) extra3[o] = (i16)(((256 - t) * extra3[o] + 128) >> 8);
    }
}
