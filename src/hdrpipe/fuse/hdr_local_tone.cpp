// Local tone mapping of the fused luma in linear light.
#include <algorithm>
#include <cmath>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_morph.h"
#include "hdrpipe/fuse/hdr_fuse_util.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"

using hdrfuse::Row16;
using hdrfuse::Row8;

namespace {

// "Radius r, two passes" of the box filter is its mode 2, one pass mode 1.
const i32 kBoxTwoPasses = 2;
const i32 kBoxOnePass = 1;

void Threshold(ImageFrame* dst, const ImageFrame* src, bool (*keep)(u8)) {
  for (i32 y = 0; y < dst->iHeight; ++y) {
    const u8* s = Row8(src, y);
    u8* d = Row8(dst, y);
    for (i32 x = 0; x < dst->iWidth; ++x) d[x] = keep(s[x]) ? 255 : 0;
  }
}

}  // namespace

// The fused 10-bit luma is decoded to linear light, an index plane X is built from it, X is eased
// where highlights and shadows meet, and each pixel's X then picks a gain from T. A strong and a
// gentle rendering are made in turn and mixed in toneOutput by the blurred bright weight.
i32 HdrTone_LocalPass(MemHandle mem, HdrContext* ctx) {
  if (!ctx || !ctx->srgbDecode10 || !ctx->srgbEncode12) return VL_BAD_ARG;
  const i32 B = ctx->brightIndex, D = ctx->darkIndex;
  if (B < 0 || B > 1 || D < 0 || D > 1 || !ctx->workImage[B]) return VL_BAD_ARG;
  const i32 W0 = ctx->workImage[B]->iWidth, H0 = ctx->workImage[B]->iHeight;
  using hdrfuse::Fits;
  if (!Fits(ctx->workImage[D], W0, H0) || !Fits(ctx->fusedLuma, W0, H0) || !Fits(ctx->toneOutput, W0, H0) ||
      !Fits(ctx->fusionWeight[B], W0, H0))
    return VL_BAD_ARG;
  const u16* dec = ctx->srgbDecode10;
  const u8* enc = ctx->srgbEncode12;
  const size_t n = static_cast<size_t>(W0) * H0;

  hdrfuse::WorkBlock<i16> y12(mem, n);
  hdrfuse::WorkBlock<u16> X(mem, n);
  // X holds u16 indices, so T has one entry for each possible value and the lookups below need no
  // range check.
  hdrfuse::WorkBlock<u16> T(mem, 65536);
  hdrfuse::WorkImages work(mem);
  ImageFrame* M1 = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* M2 = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* Wb = work.Create(W0, H0, HDR_FMT_GRAY8);
  if (!y12.get() || !X.get() || !T.get() || !M1 || !M2 || !Wb) return VL_NO_MEMORY;

  // Fused codes are 10-bit; a code outside is read as the nearest one.
  auto code = [](i16 v) { return std::min(std::max<i32>(v, 0), 1023); };
  for (i32 y = 0; y < H0; ++y) {
    const i16* f = Row16(ctx->fusedLuma, y);
    i16* o = y12.get() + static_cast<size_t>(y) * W0;
    for (i32 x = 0; x < W0; ++x) o[x] = static_cast<i16>(dec[code(f[x])]);
  }
  i32 rc = HdrTone_BuildLocalIndex(mem, nullptr, y12.get(), static_cast<u32>(W0), static_cast<u32>(H0), X.get());
  if (rc != VL_OK) return rc;

  // Deep shadows next to clipped highlights: the local effect is weakened
  // there so the boundary does not get a halo.
  Threshold(M1, ctx->workImage[B], [](u8 v) { return v >= 250; });
  Threshold(M2, ctx->workImage[D], [](u8 v) { return v <= 16; });
  // The erosion comes first to remove small specks, which the wide dilation would otherwise spread
  // into patches.
  HdrMask_Erode(M1->pu8Plane[0], M1->iPitch[0], W0, H0, 1);
  HdrMask_Erode(M2->pu8Plane[0], M2->iPitch[0], W0, H0, 1);
  HdrMask_Dilate(M1->pu8Plane[0], M1->iPitch[0], W0, H0, 8);
  HdrMask_Dilate(M2->pu8Plane[0], M2->iPitch[0], W0, H0, 8);
  // M3 is M2 under another name, so the AND replaces the shadow mask with the overlap. Both
  // dilations must be done by then, since they are what lets neighbouring regions meet.
  ImageFrame* M3 = M2;
  HdrMask_And(M3->pu8Plane[0], W0, H0, M3->iPitch[0], M1->pu8Plane[0], M1->iPitch[0]);
  HdrMask_Dilate(M3->pu8Plane[0], M3->iPitch[0], W0, H0, 16);
  rc = HdrBoxBlur_U8(mem, M3->pu8Plane[0], W0, H0, M3->iPitch[0], 8, kBoxTwoPasses);
  if (rc != VL_OK) return rc;
  for (i32 y = 0; y < H0; ++y) {
    const u8* m = Row8(M3, y);
    u16* xr = X.get() + static_cast<size_t>(y) * W0;
    for (i32 x = 0; x < W0; ++x) {
      // The index is read as signed: values from 32768 up count as negative and are pulled towards
      // 0, values from 1 to 1023 towards v * v / 1024. With v = 512, w is 256, and m = 128 stores
      // (512 * 128 + 256 * 128 + 128) >> 8 = 384. Where m is 0 the index stays as it was.
      const i32 v = static_cast<i16>(xr[x]);
      i32 w;
      if (v > 1023)
        w = v;
      else if (v > 0)
        w = static_cast<i32>(std::trunc((static_cast<float>(v) / 1024.0f) * (static_cast<float>(v) / 1024.0f) * 1024.0f));
      else
        w = 0;
      xr[x] = static_cast<u16>((v * (256 - m[x]) + w * m[x] + 128) >> 8);
    }
  }

  // Strong curve with the highlight roll-off.
  const i64 strength = ctx->param.lToneLength;
  const i32 s0 = static_cast<i32>(std::min<i64>(std::max<i64>(strength, -0x7fffffff), 0x7fffffff));
  HdrCurve_GainTable(T.get(), s0, 1024);
  for (i32 y = 0; y < H0; ++y) {
    const i16* fr = Row16(ctx->fusedLuma, y);
    const u16* xr = X.get() + static_cast<size_t>(y) * W0;
    u8* out = Row8(ctx->toneOutput, y);
    for (i32 x = 0; x < W0; ++x) {
      const i32 f = code(fr[x]), q = f >> 2;
      const u32 g = T.get()[xr[x]];
      // Gains are in units of 1/1024, so 1024 leaves the linear value unchanged. The cap keeps t
      // within the 12-bit index range of enc.
      const u32 t = std::min<u32>((static_cast<u32>(dec[f]) * g) >> 10, 4095);
      i32 o = enc[t];
      // Where the gain darkens, bright codes are led back towards their untoned value q. The two
      // weights add up to 64, and q has weight 0 at 192, so the roll-off starts without a step.
      // For q = 224 and o = 180 the result is (32 * 224 + 32 * 180 + 32) >> 6 = 202.
      if (g <= 1023 && q > 192) o = std::min((((q - 192) * q + (256 - q) * o + 32) >> 6), 255);
      out[x] = static_cast<u8>(o);
    }
  }

  // Gentle curve where the bright frame dominates.
  HdrCurve_GainTable(T.get(), std::max(s0 - 15, 0), 1024);
  // The blur works in place, so it gets a copy and the weight plane in the context stays unchanged
  // for other readers.
  hdrfuse::CopyPlane8(Wb, ctx->fusionWeight[B]);
  rc = HdrBoxBlur_U8(mem, Wb->pu8Plane[0], W0, H0, Wb->iPitch[0], 16, kBoxOnePass);
  if (rc != VL_OK) return rc;
  for (i32 y = 0; y < H0; ++y) {
    const i16* fr = Row16(ctx->fusedLuma, y);
    const u16* xr = X.get() + static_cast<size_t>(y) * W0;
    const u8* wr = Row8(Wb, y);
    u8* out = Row8(ctx->toneOutput, y);
    for (i32 x = 0; x < W0; ++x) {
      const i32 f = code(fr[x]), w = wr[x];
      const i32 o2 = enc[std::min<u32>((static_cast<u32>(dec[f]) * T.get()[xr[x]]) >> 10, 4095)];
      // out still holds the strong rendering here, so this loop has to follow the first one. With
      // out = 100, o2 = 140 and w = 128 the mix is (12800 + 17920 + 128) >> 8 = 120.
      out[x] = static_cast<u8>(std::min(((256 - w) * out[x] + o2 * w + 128) >> 8, 255));
    }
  }
  return VL_OK;
}
