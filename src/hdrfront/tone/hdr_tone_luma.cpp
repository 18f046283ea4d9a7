// Luma tone map of the fused result.
#include "hdrfront/tone/hdr_tone_luma.h"

#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "platform/mmem.h"

namespace {

// Tone-maps the output luma: a level is looked up, multiplied by a local gain where 1024 means
// 1.0, limited to 12 bits and sent through the output table. Ten-bit and plain 8-bit input are
// mapped in place and return right after their loop. Only the fused-luminance path goes on, either
// to the subject correction when there is a mask or to the highlight blend when there is none.
inline i32 Clamp12(i64 v) { return v > 4095 ? 4095 : (v < 0 ? 0 : (i32)v); }
inline u8 Sat8(i32 v) { return (u8)(v > 255 ? 255 : (v < 0 ? 0 : v)); }

// Owns the work images and table of one call.
struct Scratch {
  MemHandle mem;
  ImageFrame* K = nullptr;
  ImageFrame* B = nullptr;
  u16* G2 = nullptr;
  // Runs on every return once the object exists, so the error paths release nothing themselves.
  ~Scratch() {
    HdrImage_Free(&K, mem);
    HdrImage_Free(&B, mem);
    if (G2) MMemFree(mem, G2);
  }
};

}  // namespace

i32 HdrFront_ToneMapLuma(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return VL_BAD_ARG;
  const HdrToneFields& t = ctx->stTone;
  const u16* G = t.pu16GainTable;
  if (!G) return VL_NO_MEMORY;
  ImageFrame* O = ctx->pWorkYuv;
  const u8* T = ctx->lumaOutTable;
  const u16* I = t.pu16LocalIndex;
  if (!O || !O->pu8Plane[0] || !T || !I) return VL_BAD_ARG;
  const i32 W = O->iWidth, H = O->iHeight, P = O->iPitch[0];
  const ImageFrame* F = ctx->pWorkGrey16;
  const i32 D = ctx->iGreyBits;
  const bool tenBit = t.iInputMode == 1;
  if (tenBit && (!O->pu8Plane[1] || !t.pu16LevelLut10)) return VL_BAD_ARG;
  if (!tenBit && !F && !t.pu16LevelLut8) return VL_BAD_ARG;
  // At depth 10 the shared 10-bit table serves; other depths need a table of 2^D entries.
  const u16* L = D == 10 ? t.pu16LevelLut10 : t.pu16LevelLutFused;
  if (!tenBit && F && (!F->pu8Plane[0] || !L || D < 8 || D > 16)) return VL_BAD_ARG;
  const u8* M = ctx->pFaceMask ? ctx->pFaceMask->pu8Plane[0] : nullptr;

  Scratch s{mem};
  // K is laid out with O's pitch: a 0x701 image P wide holds P x H bytes.
  if (HdrImage_Create(&s.K, P, H > 0 ? H : 1, PIXFMT_GRAY8, mem) != HDRIMG_OK) return VL_NO_MEMORY;
  u8* K = s.K->pu8Plane[0];
  std::memset(K, 0, (size_t)P * H);
  if (M) {
    std::memcpy(K, M, (size_t)P * H);
    // Growing and then blurring the copy gives the later correction a soft edge just outside the
    // subject; M itself stays unchanged for the averages.
    HdrMask_Dilate(K, P, W, H, 2);
    if (HdrBoxBlur_U8(mem, K, W, H, P, 2, 1) != VL_OK) return VL_NO_MEMORY;
  }
  u8* o0 = O->pu8Plane[0];
  if (tenBit) {
    const u8* o1 = O->pu8Plane[1];
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t o = (size_t)y * P + x;
        const u32 v = ((u32)o0[o] << 8) | o1[(size_t)y * O->iPitch[1] + x];
        const u32 g = G[I[(size_t)y * W + x]];
        // The product is formed in 64 bits because two 16-bit factors can exceed the i32 range.
        // Level 2000 with gain 1536 gives 3000.
        i32 yv = T[Clamp12(((i64)t.pu16LevelLut10[v] * g) >> 10)];
        const i32 a = (i32)((v + 2) >> 2);
        // Where the gain darkens, values above 192 fade back toward the input so highlights keep
        // their brightness: a = 224, yv = 180 gives (7168 + 5760 + 32) >> 6 = 202.
        if (g < 1024 && a > 192) yv = ((a - 192) * a + (256 - a) * yv + 32) >> 6;
        o0[o] = Sat8(yv);
      }
    return VL_OK;
  }
  if (!F) {
    const u16* L8 = t.pu16LevelLut8;
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t o = (size_t)y * P + x;
        const i32 v = o0[o];
        const u32 g = G[I[(size_t)y * W + x]];
        i32 yv = T[Clamp12(((i64)L8[v] * g) >> 10)];
        if (g < 1024 && v > 192) yv = ((v - 192) * v + (256 - v) * yv + 32) >> 6;
        o0[o] = Sat8(yv);
      }
    return VL_OK;
  }
  const i32 sh = D - 8;
  const i32 fmax = (1 << D) - 1;
  const size_t fp = (size_t)F->iPitch[0] / sizeof(i16);
  const i16* fpl = (const i16*)F->pu8Plane[0];
  // Limits the signed sample to 0..fmax, because it is used as an index into L.
  auto fAt = [&](i32 x, i32 y) {
    const i32 f = fpl[(size_t)y * fp + x];
    return f < 0 ? 0 : (f > fmax ? fmax : f);
  };
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const i32 f = fAt(x, y), a = f >> sh;
      const i32 yv = T[Clamp12(((i64)L[f] * G[I[(size_t)y * W + x]]) >> 10)];
      // Here the roll-off starts at 96 and applies whatever the gain: a = 176, yv = 100 gives
      // (14080 + 8000 + 80) / 160 = 138.
      o0[(size_t)y * P + x] = a <= 96 ? (u8)yv : Sat8(((a - 96) * a + (256 - a) * yv + 80) / 160);
    }
  if (M) {
    if (t.iFaceRestore != 1) return VL_OK;
    const ImageFrame* S = (t.iSecondIdx >= 0 && t.iSecondIdx < 3) ? ctx->apWorkFrame[t.iSecondIdx] : nullptr;
    if (!S || !S->pu8Plane[0]) return VL_OK;
    const i32 mp = ctx->pFaceMask->iPitch[0] > 0 ? ctx->pFaceMask->iPitch[0] : P;
    i64 n = 0, sumO = 0, sumS = 0;
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x)
        if (M[(size_t)y * mp + x]) {
          ++n;
          sumO += o0[(size_t)y * P + x];
          sumS += S->pu8Plane[0][(size_t)y * S->iPitch[0] + x];
        }
    // Compares rounded means under the mask: an output mean of 120 against 118 is left alone, 121
    // is corrected. Testing n first avoids a division by zero.
    if (n == 0 || (sumO + n / 2) / n <= (sumS + n / 2) / n + 2) return VL_OK;
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t o = (size_t)y * P + x;
        const i32 w = K[o];
        if (w > 0) o0[o] = Sat8(((256 - w) * o0[o] + w * (fAt(x, y) >> sh)) >> 8);
      }
    return VL_OK;
  }
  // Highlight blend with a slightly weaker tone map.
  s.G2 = (u16*)MMemAlloc(mem, 65536 * sizeof(u16));
  // Plane 0 already holds the first tone-mapped result at this point, so a failure from here on
  // does not leave O untouched.
  if (!s.G2) return VL_NO_MEMORY;
  std::memset(s.G2, 0, 65536 * sizeof(u16));
  if (HdrImage_Create(&s.B, P, H > 0 ? H : 1, PIXFMT_GRAY8, mem) != HDRIMG_OK) return VL_NO_MEMORY;
  // Uses a strength 5 below the tone level, but not under 0.
  HdrCurve_GainTable(s.G2, ctx->iToneLevel < 5 ? 0 : ctx->iToneLevel - 5, 1024);
  const bool refGuide = t.iHighlightSel == 1024;
  const i32 gi = refGuide ? ctx->iRefIdx : t.iSecondIdx;
  const ImageFrame* guide = (gi >= 0 && gi < 3) ? ctx->apWorkFrame[gi] : nullptr;
  const i16* E = t.pi16ExposureScore;
  u8* B = s.B->pu8Plane[0];
  // If the guide or the score plane is missing, B stays zero and the final blend reproduces the
  // existing output.
  std::memset(B, 0, (size_t)P * H);
  if (guide && guide->pu8Plane[0] && E)
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x)
        B[(size_t)y * P + x] =
            guide->pu8Plane[0][(size_t)y * guide->iPitch[0] + x] >= 64 && E[(size_t)y * P + x] >= 129 ? 255 : 0;
  const i32 r = refGuide ? 2 : 1;
  // Eroding, dilating twice as far and eroding again removes small specks and closes small holes
  // while roughly keeping the size of larger areas.
  HdrMask_Erode(B, P, W, H, r);
  HdrMask_Dilate(B, P, W, H, 2 * r);
  HdrMask_Erode(B, P, W, H, r);
  if (HdrBoxBlur_U8(mem, B, W, H, P, 8, 1) != VL_OK) return VL_NO_MEMORY;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const size_t o = (size_t)y * P + x;
      const i32 w = B[o];
      const i32 y2 = T[Clamp12(((i64)L[fAt(x, y)] * s.G2[I[(size_t)y * W + x]]) >> 10)];
      o0[o] = Sat8(((256 - w) * o0[o] + w * y2 + 128) >> 8);
    }
  return VL_OK;
}
