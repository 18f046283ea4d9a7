// Exposure fusion and tone stage: the darkest, brightest and reference work
// frames fused under the ghost-adjusted weight maps, a tone table over the
// result, the correction planes and the reference and dark curves.
#include <cmath>
#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrpipe/hdr_gfbands.h"
#include "hdrpipe/reg/hdr_bright.h"
#include "platform/mmem.h"

namespace {

// Radius and regularisation passed to both guided filter calls in the iBayerMode branch, so the
// two detail layers are smoothed alike.
constexpr i32 kGuideRadius = 16;
constexpr double kGuideEps = 4.0;

// Everything the stage takes for itself, released on every way out.
struct FuseWork {
  // The destructor needs the same handle the blocks were taken from. Only stage-local memory
  // belongs here: the curves and correction planes are reached through the context and must
  // outlive the call.
  MemHandle mem;
  ImageFrame* I[4] = {};
  u8* grid = nullptr;
  u32* hist = nullptr;
  u8* lut8 = nullptr;
  u8* saved = nullptr;
  u16* table = nullptr;
  explicit FuseWork(MemHandle m) : mem(m) {}
  ~FuseWork() {
    for (ImageFrame*& f : I) HdrImage_Free(&f, mem);
    MMemFree(mem, grid);
    MMemFree(mem, hist);
    MMemFree(mem, lut8);
    MMemFree(mem, saved);
    MMemFree(mem, table);
  }
};

// An 8-bit image addressed with the stage's pitch P (the buffer holds at
// least P x H bytes).
ImageFrame* MakeWork(MemHandle mem, i32 W, i32 H, i32 P) {
  // The image is created at least P wide and then relabelled to width W and pitch P. That lets one
  // index, y * P + x, address it together with the source frames and weight maps, and lets
  // CopyPlane move P * H bytes in one go. The result is null on failure.
  ImageFrame* f = nullptr;
  if (HdrImage_Create(&f, P > W ? P : W, H, 0x701, mem) != 0 || !f) return nullptr;
  f->iWidth = W;
  f->iPitch[0] = P;
  return f;
}

void CopyPlane(u8* dst, const u8* src, i32 P, i32 H) { memcpy(dst, src, static_cast<size_t>(P) * H); }

// Source and destination may be the same plane, since each pixel is read before its own position
// is written; HdrFront_ApplyLut8 relies on that. Padding beyond W is left alone.
void LutPlane(u8* dst, const u8* src, const u8* lut, i32 W, i32 H, i32 P) {
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) dst[y * P + x] = lut[src[y * P + x]];
}

void Identity256(u16* c) {
  for (i32 v = 0; v < 256; ++v) c[v] = static_cast<u16>(v);
}

// Grey tone table: a gamma of iGammaLevel, then a contrast stretch of
// strength s around two pivots, as 4096 u16 of 12-bit samples.
void GreyToneTable(u16* T3, u16* T1, u16* T2, const HdrFrontContext* ctx) {
  // k0 sets the contrast strength s. The default 25 gives s = 1.125, and a tone level of 30 gives
  // k0 = 35 and s = 1.175; the two formulas meet at level 25. With a face mask s is 1, which turns
  // T2 into the identity.
  i32 k0 = 25;
  if (ctx->pFaceMask) k0 = 0;
  else if (ctx->iToneLevel > 25) k0 = 2 * ctx->iToneLevel - 25;
  const double s = 1.0 + 0.005 * k0;
  const i32 g = ctx->iGammaLevel;
  // Level 3 is neutral. Above it gamma grows by 0.014 a step, so 13 gives 1.14; below it the
  // reciprocal form is used, so 0 gives 1 / 1.042, about 0.96.
  const double gamma = g >= 3 ? 1.0 + 0.014 * (g - 3) : 1.0 / (1.0 - 0.014 * (g - 3));
  // Slope of the straight piece below 0.018. It is chosen so that the line meets the power curve
  // exactly at 0.018 and the table has no jump there.
  const double toe = std::pow(0.018, gamma) / 0.018;
  for (i32 i = 0; i < 4096; ++i) {
    const double x = i / 4096.0;
    const double y = x <= 0.018 ? x * toe : std::pow(x, gamma);
    i32 F = static_cast<i32>(y * 4095 + 0.5);
    if (F > 4095) F = 4095;
    // The power curve is applied to the inverted sample and inverted back, so a gamma above 1
    // brightens. With gamma 1.14, i = 2048 gives F = 1858, and entry 2047 becomes 4095 - 1858 =
    // 2237.
    T1[4095 - i] = static_cast<u16>(4095 - F);
  }
  for (i32 i = 0; i < 4096; ++i) {
    i32 v;
    // Samples up to 736 are pulled down by a triangle that peaks at 368 and is zero at 0 and 736.
    // With s = 1.125 the peak is 46, so 368 becomes 322.
    if (i <= 736) {
      v = i - static_cast<i32>((368 - std::abs(i - 368)) * (s - 1));
    } else {
      // Samples above 736 are lifted by a wider triangle centred on 2416, zero at 737 and 4095.
      // With s = 1.125 the centre rises by 209 to 2625. As both triangles vanish at their ends,
      // the pieces join and black and white stay in place.
      const i32 e = i > 2415 ? i - 2416 : 2416 - i;
      v = i + static_cast<i32>((1679 - e) * (s - 1));
    }
    T2[i] = static_cast<u16>(v < 0 ? 0 : (v > 4095 ? 4095 : v));
  }
  // The gamma comes first and the contrast works on its result; swapping the two lookups would
  // move the pivots.
  for (i32 i = 0; i < 4096; ++i) T3[i] = T2[T1[i]];
}

// The three-segment stretch: below lo to 0, lo..hi onto 0..c, hi..top onto
// c..top (entries kept as the identity when hi <= lo).
template <typename T>
void Stretch(T* L, i32 top, i32 lo, i32 hi, i32 c) {
  // The identity is written first so that the early return leaves a usable table. The caller must
  // keep hi within top, or the middle loop would write past the end. With top 255, lo 10, hi 210
  // and c 220, entry 60 becomes 50 * 220 / 200 = 55, 210 becomes 220 and 255 stays 255.
  for (i32 i = 0; i <= top; ++i) L[i] = static_cast<T>(i);
  if (!(lo < hi)) return;
  for (i32 i = 0; i < lo; ++i) L[i] = 0;
  for (i32 j = 0; j <= hi - lo; ++j) L[lo + j] = static_cast<T>((j * c) / (hi - lo));
  if (hi + 1 <= top)
    for (i32 j = 0; j <= top - 1 - hi; ++j) L[hi + 1 + j] = static_cast<T>(c + ((j + 1) * (top - c)) / (top - hi));
}

// First bin (from `from` upward) at which the running count reaches each
// tenth of the histogram's total: knots[0..10].
void TenthKnots(const u32* h, i32 from, i32 knots[11]) {
  // Bins below the start are left out of the total as well as the running count, so the tenths
  // describe only the range that will be remapped. The start must lie in 0..255.
  u64 total = 0;
  for (i32 v = from; v < 256; ++v) total += h[v];
  knots[0] = from;
  u64 run = 0;
  i32 t = 1, v = from;
  // One bin can cross several tenths, hence the inner loop: with all samples in bin 40, knots 1 to
  // 9 are all 40. An empty histogram sets none of them, and the next loop fills them with 255.
  for (; v < 256 && t < 10; ++v) {
    run += h[v];
    while (t < 10 && total > 0 && run * 10 >= total * t) knots[t++] = v;
  }
  for (; t < 10; ++t) knots[t] = 255;
  knots[10] = 255;
  for (i32 k = 1; k <= 10; ++k)
    if (knots[k] < knots[k - 1]) knots[k] = knots[k - 1];
}

// Subject-aware 16-bit table: the stretch, then ten segments mapping the
// result's tenths onto the reference's (both in sample units).
void SubjectTable(u16* L, i32 bits, i32 a, i32 b, i32 c, const u32* H, const u32* refHist) {
  const i32 top = (1 << bits) - 1, sh = bits - 8;
  // The segments below overwrite everything from the first knot to the top, so the stretch
  // survives only in entries under that knot.
  Stretch<u16>(L, top, b > 0 ? b : 0, a < c ? a : c, c);
  // Histogram bins are 8-bit while the table works in sample units, so levels are shifted down to
  // find a bin and knots are shifted back up. Both histograms start at the same bin, the result's
  // own low level.
  const i32 from = (b >> sh) < 0 ? 0 : ((b >> sh) > 255 ? 255 : (b >> sh));
  i32 kin[11], kout[11];
  TenthKnots(H, from, kin);
  TenthKnots(refHist, from, kout);
  i32 prev = 0;
  for (i32 k = 0; k < 10; ++k) {
    // The last segment runs to the top of the table instead of the knot at 255, which at 10 bits
    // would stop at 1020 and leave three entries unmapped.
    const i32 x0 = kin[k] << sh, x1 = (k == 9) ? top : (kin[k + 1] << sh);
    i32 y0 = kout[k] << sh, y1 = (k == 9) ? top : (kout[k + 1] << sh);
    // The output ends are forced not to fall below the previous segment's end, which keeps the
    // segments in rising order.
    if (y0 < prev) y0 = prev;
    if (y1 < y0) y1 = y0;
    for (i32 x = x0; x <= x1 && x <= top; ++x) {
      // Linear interpolation between two knots. At 10 bits, input knots 40 and 60 and output knots
      // 50 and 90 map 160..240 onto 200..360, so x = 200 gives 280. Coinciding input knots have no
      // width to divide by, and the single entry takes y1.
      const i32 v = x1 > x0 ? y0 + static_cast<i32>((static_cast<i64>(x - x0) * (y1 - y0)) / (x1 - x0)) : y1;
      L[x] = static_cast<u16>(v);
    }
    prev = y1;
  }
  // A running maximum makes the whole table non-decreasing, so a brighter sample can never come
  // out darker than a dimmer one.
  for (i32 i = 1; i <= top; ++i)
    if (L[i] < L[i - 1]) L[i] = L[i - 1];
}

// Plane 0 of a frame seen as a one-plane 8-bit image, so that it can guide
// the filtering of a 0x701 plane (the filter wants one format throughout).
ImageFrame GreyView(const ImageFrame* f) {
  // The view borrows the frame's plane and owns nothing: it must not be freed and is valid only
  // while the frame is.
  ImageFrame v;
  memset(&v, 0, sizeof(v));
  v.uPixFmt = 0x701;
  v.iWidth = f->iWidth;
  v.iHeight = f->iHeight;
  v.pu8Plane[0] = f->pu8Plane[0];
  v.iPitch[0] = f->iPitch[0];
  return v;
}

}  // namespace

extern "C" {

// Bilinear enlargement by four in each direction. Only the second neighbour is clamped to the
// grid, so the grid needs at least a quarter of the output size, rounded up, both ways. Padding
// columns are zeroed.
i32 HdrFront_Upsample4(const u8* grid, u8* out, i32 gw, i32 gh, i32 outW, i32 outH, i32 outPitch) {
  if (outH < 1) return HDRF_OK;
  for (i32 y = 0; y < outH; ++y) {
    const i32 y0 = y >> 2, fy = y & 3, y1 = y0 + 1 < gh ? y0 + 1 : gh - 1;
    u8* row = out + static_cast<size_t>(y) * outPitch;
    for (i32 x = 0; x < outW; ++x) {
      const i32 x0 = x >> 2, fx = x & 3, x1 = x0 + 1 < gw ? x0 + 1 : gw - 1;
      auto g = [&](i32 r, i32 c) { return static_cast<i32>(grid[r * gw + c]); };
      // The four weights add up to 16. Between cells 0 and 100 on a grid row, fx = 1 gives (400 +
      // 4) >> 4 = 25. The added 4 rounds up only from a fraction of 12/16.
      row[x] = static_cast<u8>((((g(y1, x1) * fx + (4 - fx) * g(y1, x0)) * fy +
                                 (g(y0, x1) * fx + (4 - fx) * g(y0, x0)) * (4 - fy) + 4) >>
                                4));
    }
    for (i32 x = outW; x < outPitch; ++x) row[x] = 0;
  }
  return HDRF_OK;
}

i32 HdrFront_ApplyLut8(ImageFrame* image, const u8 lut[256]) {
  LutPlane(image->pu8Plane[0], image->pu8Plane[0], lut, image->iWidth, image->iHeight, image->iPitch[0]);
  return HDRF_OK;
}

// Blends 8-bit detail into a 10-bit image whose high byte sits in plane 0 and low byte in plane 1.
// Detail is multiplied by 4 to reach the 10-bit scale, and both detail and weight use the pitch of
// plane 0.
i32 HdrFront_Blend10(ImageFrame* out, u8** detail, u8** weight) {
  const i32 W = out->iWidth, H = out->iHeight, P = out->iPitch[0];
  u8* hi = out->pu8Plane[0];
  u8* lo = out->pu8Plane[1];
  const i32 P1 = out->iPitch[1];
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i32 w = (*weight)[y * P + x];
      // Skipping zero weights keeps those pixels exact. The weights add up to 255 but the sum is
      // divided by 256, so without the skip a value of 512 would drop to 510.
      if (w == 0) continue;
      const i64 v = (hi[y * P + x] << 8) | lo[y * P1 + x];
      const i64 t = v * (255 - w) + w * (4 * (*detail)[y * P + x]);
      hi[y * P + x] = static_cast<u8>((t >> 16) & 255);
      lo[y * P1 + x] = static_cast<u8>((t >> 8) & 255);
    }
  return HDRF_OK;
}

void HdrFront_BinarizeWeights(u8* outDark, u8* outBright, u8* outRef, i32 W, i32 H, i32 pitch,
                              const i16* srcDark, const i16* srcBright, const i16* srcRef,
                              const u8* gate) {
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * pitch + x;
      const u8 g = gate[o];
      // Where the gate is in the mid range 25..170 the 8-bit weights keep their smooth values.
      // Outside it each is made all or nothing from its 16-bit source: 128 gives 0 and 129 gives
      // 255.
      if (g >= 25 && g <= 170) continue;
      outDark[o] = srcDark[o] < 129 ? 0 : 255;
      outBright[o] = srcBright[o] < 129 ? 0 : 255;
      outRef[o] = srcRef[o] < 129 ? 0 : 255;
    }
}

i32 HdrFront_FuseExposures(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames, i32* toneRecord) {
  if (!ctx || !workFrames || !ctx->apWorkCopy[0] || !ctx->pWorkYuv) return HDRF_ERR_ARG;
  const ImageFrame* fD = workFrames[ctx->iDarkIdx];
  const ImageFrame* fB = workFrames[ctx->iBrightIdx];
  const ImageFrame* fR = workFrames[ctx->iRefIdx];
  u8* wD = ctx->pu8WeightDark;
  u8* wB = ctx->pu8WeightBright;
  u8* wR = ctx->pu8WeightRef;
  if (!fD || !fB || !fR || !wD || !wB || !wR) return HDRF_ERR_ARG;
  // Size and pitch come from the first work copy and are then used for every frame and weight map,
  // so all of them must share this layout.
  const i32 W = ctx->apWorkCopy[0]->iWidth, H = ctx->apWorkCopy[0]->iHeight, P = ctx->apWorkCopy[0]->iPitch[0];
  const size_t PH = static_cast<size_t>(P) * H;
  const u8* D = fD->pu8Plane[0];
  const u8* B = fB->pu8Plane[0];
  const u8* R = fR->pu8Plane[0];
  ImageFrame* out = ctx->pWorkYuv;

  // The drop flags are tested as bits here, so a value of 3 clears both weight maps. It happens
  // before any blending so that a dropped frame contributes nothing to the fusion.
  if (ctx->uGhostDrop & 1u) memset(wD, 0, PH);
  if (ctx->uGhostDrop & 2u) memset(wB, 0, PH);

  FuseWork wk(mem);
  for (ImageFrame*& f : wk.I)
    if (!(f = MakeWork(mem, W, H, P))) return HDRF_ERR_NOMEM;
  ImageFrame* I1 = wk.I[0];
  ImageFrame* I2 = wk.I[1];
  ImageFrame* I3 = wk.I[2];
  ImageFrame* I4 = wk.I[3];
  // The closing loop writes the correction planes without testing the pointers, so this step has
  // to succeed before any pixel is fused.
  const i32 st = HdrFront_AllocCorrectionPlanes(mem, ctx, workFrames);
  if (st != HDRF_OK) return st;

  if (ctx->apu8ToRefLut[1] && ctx->apu32Hist[ctx->iBrightIdx] && ctx->apu32Hist[ctx->iRefIdx])
    HdrBright_DecileLut(ctx->apu8ToRefLut[1], ctx->apu32Hist[ctx->iBrightIdx], ctx->apu32Hist[ctx->iRefIdx], W * H,
                        0, 1);

  const i32 gw = ctx->iGridColsPad, gh = ctx->iGridRowsPad;
  const size_t gridBytes = static_cast<size_t>(gw > 0 ? gw : 1) * (gh > 0 ? gh : 1);
  wk.grid = static_cast<u8*>(MMemAlloc(mem, gridBytes));
  wk.hist = static_cast<u32*>(MMemAlloc(mem, 512 * sizeof(u32)));
  wk.lut8 = static_cast<u8*>(MMemAlloc(mem, 512));
  if (!wk.grid || !wk.hist || !wk.lut8) return HDRF_ERR_NOMEM;
  memset(wk.hist, 0, 512 * sizeof(u32));
  memset(wk.lut8, 0, 256);
  u32* Hh = wk.hist;

  // An all-zero histogram takes the place of a missing one, so the level and curve calls below get
  // 256 readable bins.
  static const u32 kNoHist[256] = {};
  const u32* histD = ctx->apu32Hist[ctx->iDarkIdx] ? ctx->apu32Hist[ctx->iDarkIdx] : kNoHist;
  const u32* histB = ctx->apu32Hist[ctx->iBrightIdx] ? ctx->apu32Hist[ctx->iBrightIdx] : kNoHist;
  const u32* histR = ctx->apu32Hist[ctx->iRefIdx] ? ctx->apu32Hist[ctx->iRefIdx] : kNoHist;
  i32 highB = 0, lowB = 0, highD = 0, lowD = 0;
  HdrFront_LumaLevels(fB, histB, &highB, &lowB);
  CopyPlane(I2->pu8Plane[0], B, P, H);
  // The two levels kept in the context outlive this stage: HdrFront_GhostTargets scales its
  // highlight transfer with iDarkHigh.
  ctx->iBrightLow = lowB;
  HdrFront_LumaLevels(fD, histD, &highD, &lowD);
  ctx->iDarkHigh = highD;

  ImageFrame* grey = ctx->pWorkGrey16;
  if (ctx->iBayerMode != 0) {
    const ImageFrame gR = GreyView(fR), gB = GreyView(fB);
    if (ctx->iBayerMode == 1) ctx->iBrightLow = 0;
    // The averaged result is stored split, high bytes in plane 0 and low bytes in plane 1.
    // Blend10, the histogram and the table loop at the end of this branch all depend on that
    // layout.
    HdrFront_Average3To10Bit(mem, D, B, R, out->pu8Plane[0], out->pu8Plane[1], W, H, P, wD, wB, wR, P);
    const u8* from0 = ctx->apu8FromRefLut[0];
    const u8* from1 = ctx->apu8FromRefLut[1];
    const u8* toRef1 = ctx->apu8ToRefLut[1];
    if (!from0 || !from1 || !toRef1) return HDRF_ERR_ARG;
    // Detail of the reference seen at the other exposures.
    LutPlane(I4->pu8Plane[0], R, from0, W, H, P);
    // The reference is mapped through one table into I4 and the other into I2, and the two are
    // blended with the plain reference into I3. Only a memory failure stops the stage; other
    // return values are not acted on.
    CopyPlane(I2->pu8Plane[0], R, P, H);
    HdrFront_ApplyLut8(I2, from1);
    if (HdrPyramid_Blend8(mem, I4->pu8Plane[0], I2->pu8Plane[0], R, I3->pu8Plane[0], W, H, P, wD, wB, wR, P, 1,
                          0) == HDR_BLEND_ERR_MEMORY)
      return HDRF_ERR_NOMEM;
    // The ghost grid becomes the per-pixel weight for Blend10. Without a grid the weight is zero
    // everywhere and the averaged result stays untouched.
    if (ctx->apu8GhostGrid[0]) memcpy(wk.grid, ctx->apu8GhostGrid[0], gridBytes);
    else memset(wk.grid, 0, gridBytes);
    HdrFront_Upsample4(wk.grid, I1->pu8Plane[0], gw, gh, W, H, P);
    if (HdrGuidedFilter_ApplyBands(mem, &gR, I3, kGuideRadius, nullptr, I3, kGuideEps) == HDRF_ERR_NOMEM)
      return HDRF_ERR_NOMEM;
    HdrFront_Blend10(out, &I3->pu8Plane[0], &I1->pu8Plane[0]);
    // Detail of the brightest frame.
    LutPlane(I4->pu8Plane[0], B, toRef1, W, H, P);
    // I4 now holds the brightest frame mapped to the reference and from there through from0, I3
    // holds it mapped to the reference only, and I2 holds it unmapped. The blend writes back into
    // I2.
    HdrFront_ApplyLut8(I4, from0);
    LutPlane(I3->pu8Plane[0], B, toRef1, W, H, P);
    CopyPlane(I2->pu8Plane[0], B, P, H);
    if (HdrPyramid_Blend8(mem, I4->pu8Plane[0], I2->pu8Plane[0], I3->pu8Plane[0], I2->pu8Plane[0], W, H, P, wD,
                          wB, wR, P, 1, 0) == HDR_BLEND_ERR_MEMORY)
      return HDRF_ERR_NOMEM;
    if (ctx->apu8GhostGrid[3]) memcpy(wk.grid, ctx->apu8GhostGrid[3], gridBytes);
    else memset(wk.grid, 0, gridBytes);
    // The blur works on the stage's copy of the grid, so the context's grid keeps its hard values.
    if (HdrBoxBlur_U8(mem, wk.grid, gw, gh, gw, 2, 1) == HDRF_ERR_NOMEM) return HDRF_ERR_NOMEM;
    HdrFront_Upsample4(wk.grid, I1->pu8Plane[0], gw, gh, W, H, P);
    if (HdrGuidedFilter_ApplyBands(mem, &gB, I2, kGuideRadius, nullptr, I2, kGuideEps) == HDRF_ERR_NOMEM)
      return HDRF_ERR_NOMEM;
    // This blend runs over the result of the first one, so where both weights are set the
    // brightest frame's detail is laid on top.
    HdrFront_Blend10(out, &I2->pu8Plane[0], &I1->pu8Plane[0]);
  } else {
    // The weights are saved before the boost and the blend, and restored afterwards. Later stages
    // thus see one boost applied to the original maps, not one applied on top of another.
    wk.saved = static_cast<u8*>(MMemAlloc(mem, 3 * PH));
    if (!wk.saved) return HDRF_ERR_NOMEM;
    memcpy(wk.saved, wD, PH);
    memcpy(wk.saved + PH, wB, PH);
    memcpy(wk.saved + 2 * PH, wR, PH);
    const bool soft = ctx->pu8GhostSoftRef && ctx->pu8GhostSoftAny && ctx->pu8GhostSoftBrightLow;
    if (soft)
      HdrWeight_BoostDominant(mem, wD, wB, wR, W, H, P, ctx->pu8GhostSoftRef, ctx->pu8GhostSoftAny,
                              ctx->pu8GhostSoftBrightLow, P);
    if (!grey) {
      if (HdrPyramid_Blend(mem, D, I2->pu8Plane[0], R, out->pu8Plane[0], W, H, P, wD, wB, wR, P, 0) ==
          HDR_BLEND_ERR_MEMORY)
        return HDRF_ERR_NOMEM;
    } else {
      // The grey pitch is in bytes, so rows are found by a byte offset before the cast to 16-bit
      // samples.
      const i32 Pg = grey->iPitch[0];
      u16* g16 = reinterpret_cast<u16*>(grey->pu8Plane[0]);
      // The blend reads shadow, brightness, highlight and contrast settings
      // from entries 7..10 of its record. The front end's record holds two
      // entries (gamma and tone level) and no such settings: the blend gets
      // them neutral in a record of its own size, instead of reading past
      // the end into the crop and pointer fields that follow.
      i32 blendSettings[11] = {};
      if (toneRecord) blendSettings[0] = toneRecord[0], blendSettings[1] = toneRecord[1];
      const i32 r = HdrPyramid_BlendToneMapped(mem, D, I2->pu8Plane[0], R, g16, Pg, W, H, P, wD, wB, wR, P, 0, 0,
                                               ctx->iGreyBits, blendSettings, ctx->iGhostCoverage, nullptr);
      if (r == HDRF_ERR_NOMEM) return HDRF_ERR_NOMEM;
      // 24 KB of tables; without them the samples stay 12-bit. The samples'
      // depth is declared here, where it becomes known: the histogram, the
      // result table (2^iGreyBits entries) and the merge's fine-map hand-over
      // read the samples in that unit, and a depth below the samples' own
      // clamps the result bright.
      u16* t = static_cast<u16*>(MMemAlloc(mem, 3 * 4096 * sizeof(u16)));
      ctx->iGreyBits = t ? 10 : 12;
      if (t) {
        GreyToneTable(t, t + 4096, t + 8192, ctx);
        for (i32 y = 0; y < H; ++y) {
          u16* row = reinterpret_cast<u16*>(grey->pu8Plane[0] + static_cast<size_t>(y) * Pg);
          for (i32 x = 0; x < W; ++x) {
            const i32 s = row[x] > 4095 ? 4095 : row[x];
            // Dropping two bits turns the 12-bit table value into a 10-bit sample, 4095 becoming
            // 1023, to match the depth declared above.
            i32 v = static_cast<i16>(t[s]) >> 2;
            row[x] = static_cast<u16>(v < 0 ? 0 : (v > 1023 ? 1023 : v));
          }
        }
        MMemFree(mem, t);
      }
    }
    // Chroma is set to neutral because this branch produces luma only. The iBayerMode branch must
    // not do this, as its plane 1 carries the low bytes.
    memset(out->pu8Plane[1], 128, static_cast<size_t>(out->iPitch[1]) * out->iHeight);
    memset(out->pu8Plane[2], 128, static_cast<size_t>(out->iPitch[2]) * out->iHeight);
    memcpy(wD, wk.saved, PH);
    memcpy(wB, wk.saved + PH, PH);
    memcpy(wR, wk.saved + 2 * PH, PH);
    if (soft)
      HdrWeight_BoostDominant(mem, wD, wB, wR, W, H, P, ctx->pu8GhostSoftRef, ctx->pu8GhostSoftAny,
                              ctx->pu8GhostSoftBrightLow, P);
    if (ctx->pi16WeightDark && ctx->pi16WeightBright && ctx->pi16WeightRef)
      HdrFront_BinarizeWeights(wD, wB, wR, W, H, P, ctx->pi16WeightDark, ctx->pi16WeightBright, ctx->pi16WeightRef,
                               R);
    MMemFree(mem, wk.saved);
    // The pointer is cleared after the early release, otherwise the destructor would free the
    // block a second time.
    wk.saved = nullptr;
  }

  // Histogram of the result (a failure leaves it empty).
  if (ctx->iBayerMode != 0) HdrFront_Hist10Split(mem, out, Hh);
  else if (grey) HdrFront_Hist16(mem, grey, Hh, ctx->iGreyBits);
  else HdrFront_LumaHistogram(mem, out, Hh);
  i32 a = 0, b = 0, c = 0, d = 0;
  // These levels are in 8-bit units whatever the depth of the result, which is why they are scaled
  // by 4 or shifted before use below.
  HdrFront_LumaLevels(out, Hh, &a, &b);
  HdrFront_LumaLevels(fR, histR, &c, &d);

  // The curves live in one block of 2 x 256 u16 that the context owns.
  if (!ctx->pu16RefCurve) {
    u16* curves = static_cast<u16*>(MMemAlloc(mem, 512 * sizeof(u16)));
    if (!curves) return HDRF_ERR_NOMEM;
    // The reference curve points at the start of the block and the dark curve into its middle, so
    // only the former may be freed. A later run finds the pointer set and refills the same block.
    ctx->pu16RefCurve = curves;
    ctx->pu16DarkCurve = curves + 256;
  }
  Identity256(ctx->pu16RefCurve);
  HdrCurve_QuantileGammaLut(ctx->pu16DarkCurve, Hh, histD, fD, 0, static_cast<float>(ctx->adExpRatio[ctx->iDarkIdx]));
  // This must follow the curve computation, since it replaces the computed dark curve with the
  // identity when lGhostRefAny is zero.
  if (ctx->lGhostRefAny == 0) Identity256(ctx->pu16DarkCurve);

  u8* Y = out->pu8Plane[0];
  const i32 PY = out->iPitch[0];
  if (ctx->iBayerMode != 0) {
    wk.table = static_cast<u16*>(MMemAlloc(mem, 1024 * sizeof(u16)));
    if (!wk.table) return HDRF_ERR_NOMEM;
    u16* L = wk.table;
    for (i32 i = 0; i < 1024; ++i) L[i] = static_cast<u16>(i);
    a *= 4, b *= 4, c *= 4, d *= 4;
    // The table has three pieces: 0..lo onto 0..d, lo..hi onto d..c, and the rest onto c..1023.
    // With scaled levels a = 800, b = 40, c = 880 and d = 20, lo is 40 and hi is 800, so 20
    // becomes 10, 420 becomes 450 and 800 becomes 880. If the ranges do not overlap the identity
    // remains.
    const i32 lo = b > d ? b : d, hi = a < c ? a : c;
    if (hi > lo) {
      for (i32 i = 0; i < lo; ++i) L[i] = static_cast<u16>((i * d) / lo);
      for (i32 j = 0; j <= hi - lo; ++j) L[lo + j] = static_cast<u16>(d + (j * (c - d)) / (hi - lo));
      if (hi + 1 <= 1023)
        for (i32 j = 0; j <= 1022 - hi; ++j) L[hi + 1 + j] = static_cast<u16>(c + ((j + 1) * (1023 - c)) / (1023 - hi));
    }
    u8* lo8 = out->pu8Plane[1];
    const i32 P1 = out->iPitch[1];
    for (i32 y = 0; y < out->iHeight; ++y)
      for (i32 x = 0; x < out->iWidth; ++x) {
        i32 v = static_cast<i16>((Y[y * PY + x] << 8) | lo8[y * P1 + x]);
        v = v < 0 ? 0 : (v > 1023 ? 1023 : v);  // a 10-bit value; anything else is clamped
        v = L[v];
        Y[y * PY + x] = static_cast<u8>(v >> 8);
        lo8[y * P1 + x] = static_cast<u8>(v & 255);
      }
  } else {
    if (!grey) {
      u8* L8 = wk.lut8;
      Stretch<u8>(L8, 255, b > 0 ? b : 0, a < c ? a : c, c);
      for (i32 y = 0; y < H; ++y)
        for (i32 x = 0; x < W; ++x) Y[y * PY + x] = L8[Y[y * PY + x]];
    } else {
      // Limiting the depth to 8..16 keeps the shift from going negative and the table at no more
      // than 65536 entries.
      const i32 bits = ctx->iGreyBits < 8 ? 8 : (ctx->iGreyBits > 16 ? 16 : ctx->iGreyBits);
      const i32 sh = bits - 8, top = (1 << bits) - 1;
      wk.table = static_cast<u16*>(MMemAlloc(mem, sizeof(u16) * (static_cast<size_t>(top) + 1)));
      if (!wk.table) return HDRF_ERR_NOMEM;
      u16* L16 = wk.table;
      const i32 as = a << sh, bs = b << sh, cs = c << sh;
      if (!ctx->pFaceMask)
        HdrCurve_PiecewiseFromHist(L16, Hh, histR, as, bs, cs, bits, ctx->uMode == 0x400 ? 30 : 10);
      else
        SubjectTable(L16, bits, as, bs, cs, Hh, histR);
      const i32 Pg = grey->iPitch[0];
      for (i32 y = 0; y < H; ++y) {
        u16* row = reinterpret_cast<u16*>(grey->pu8Plane[0] + static_cast<size_t>(y) * Pg);
        for (i32 x = 0; x < W; ++x) {
          // The index is clamped so that a sample above the declared depth cannot read past the
          // table. The fine value goes back to the grey image and its top eight bits to the luma
          // plane, which the corrections below read.
          const i32 s = L16[row[x] > top ? top : row[x]];
          row[x] = static_cast<u16>(s);
          const i32 y8 = s >> sh;
          Y[y * PY + x] = static_cast<u8>(y8 > 255 ? 255 : y8);
        }
      }
    }
    i16* cR = ctx->pi16CorrRef;
    i16* cD = ctx->pi16CorrDark;
    i16* cB = ctx->pi16CorrBright;
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const i32 yv = Y[y * PY + x];
        const size_t o = static_cast<size_t>(y) * W + x, p = static_cast<size_t>(y) * P + x;
        // Corrections are stored with an offset of 256, which means no change: a result of 120
        // over a reference of 100 gives 276. These planes are packed at width W, unlike the
        // frames, which use pitch P.
        cR[o] = static_cast<i16>(yv - R[p] + 256);
        cD[o] = static_cast<i16>(yv - D[p] + 256);
        cB[o] = static_cast<i16>(yv - B[p] + 256);
      }
  }
  ctx->iDetailFlag = 1;
  return HDRF_OK;
}

}  // extern "C"
