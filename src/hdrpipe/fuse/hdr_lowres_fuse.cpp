// Low-resolution fusion and the global tone curves.
#include <algorithm>
#include <cmath>

#include "hdrpipe/fuse/hdr_blend.h"
#include "hdrpipe/fuse/hdr_fuse_util.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"

using hdrfuse::Row16;
using hdrfuse::Row8;

namespace {

// WB and WD come in holding the base weights and are edited in place. The larger soft preference
// wins, a tie going to the dark frame: a = 100 and b = 40 give wd = 200 and wb = 20. The face mask
// counts only where both preferences are 0, and where it is 0 too the base weights stay.
void FinalWeights(ImageFrame* WB, ImageFrame* WD, const ImageFrame* darkSoft, const ImageFrame* brightSoft,
                  const ImageFrame* face) {
  for (i32 y = 0; y < WB->iHeight; ++y) {
    u8* wb = Row8(WB, y);
    u8* wd = Row8(WD, y);
    const u8* as = Row8(darkSoft, y);
    const u8* bs = Row8(brightSoft, y);
    const u8* cs = Row8(face, y);
    for (i32 x = 0; x < WB->iWidth; ++x) {
      const i32 a = as[x], b = bs[x], c = cs[x];
      if (a >= b && a > 0) {
        // Doubling is limited to values below 128, so the product is at most 254 and fits the
        // byte.
        wd[x] = static_cast<u8>(a >= 128 ? 255 : 2 * a);
        wb[x] = static_cast<u8>(b >> 1);
      } else if (a < b) {
        wd[x] = static_cast<u8>(a >> 1);
        wb[x] = static_cast<u8>(b >= 128 ? 255 : 2 * b);
      } else if (c > 32) {
        wb[x] = 128;
        wd[x] = 0;
      } else if (c >= 1) {
        wb[x] = static_cast<u8>(std::max(4 * c, static_cast<i32>(wb[x])));
        wd[x] = static_cast<u8>(128 - wb[x]);
      }
    }
  }
}

void Hist8(u32 h[256], const ImageFrame* img) {
  std::fill(h, h + 256, 0u);
  for (i32 y = 0; y < img->iHeight; ++y) {
    const u8* r = Row8(img, y);
    for (i32 x = 0; x < img->iWidth; ++x) ++h[r[x]];
  }
}

}  // namespace

// The order of the steps matters, because the fused plane is rewritten in place: blend, stretch
// between percentiles, anchoring with a drop to 10 bits, then the tone table. Each step measures
// the plane as the one before left it.
i32 HdrFusion_LowResFuse(MemHandle mem, HdrContext* ctx) {
  if (!ctx) return VL_BAD_ARG;
  const i32 B = ctx->brightIndex, D = ctx->darkIndex;
  if (B < 0 || B > 1 || D < 0 || D > 1) return VL_BAD_ARG;
  ImageFrame* yB = ctx->workImage[B];
  ImageFrame* yD = ctx->workImage[D];
  if (!yB) return VL_BAD_ARG;
  const i32 W0 = yB->iWidth, H0 = yB->iHeight;
  using hdrfuse::Fits;
  if (!Fits(yD, W0, H0) || !Fits(ctx->baseWeight[B], W0, H0) || !Fits(ctx->baseWeight[D], W0, H0) ||
      !Fits(ctx->darkPreferSoft, W0, H0) || !Fits(ctx->brightPreferSoft, W0, H0) || !Fits(ctx->faceMaskA, W0, H0) ||
      !Fits(ctx->cnnMask, W0, H0) || !Fits(ctx->fusedLuma, W0, H0))
    return VL_BAD_ARG;
  const i64 N0 = static_cast<i64>(W0) * H0;
  ImageFrame* fused = ctx->fusedLuma;

  hdrfuse::WorkImages work(mem);
  ImageFrame* WB = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* WD = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* T = work.Create(W0, H0, HDR_FMT_GRAY16);
  hdrfuse::WorkBlock<u32> hists(mem, 3 * 256 + 4096);
  hdrfuse::WorkBlock<i16> tables(mem, 4096 + 3 * 1024);
  if (!WB || !WD || !T || !hists.get() || !tables.get()) return VL_NO_MEMORY;

  // 1. Weights.
  hdrfuse::CopyPlane8(WB, ctx->baseWeight[B]);
  hdrfuse::CopyPlane8(WD, ctx->baseWeight[D]);
  FinalWeights(WB, WD, ctx->darkPreferSoft, ctx->brightPreferSoft, ctx->faceMaskA);

  // 2. Fuse the dark luma under WD with the bright luma under WB.
  i16* outPlane[1] = {Row16(fused, 0)};
  i32 outPitch[1] = {fused->iPitch[0]};
  const i32 rc = HdrPyramid_BlendTwo(mem, yD, yB->pu8Plane, yB->iPitch, WD->pu8Plane, WD->iPitch, WB->pu8Plane,
                                     WB->iPitch, outPlane, outPitch, 0);
  if (rc != VL_OK) return rc;

  // 3. Clipping ratios of the two exposures.
  u32* hD = hists.get();
  u32* hB = hD + 256;
  // h4 starts at entry 768 of the block, and its 4096 bins end exactly where the block ends.
  u32* h4 = hB + 512;
  Hist8(hD, yD);
  Hist8(hB, yB);
  const i64 darkHigh = static_cast<i64>(hD[252]) + hD[253] + hD[254] + hD[255];
  i64 brightLow = 0;
  for (int i = 0; i < 8; ++i) brightLow += hB[i];
  // The ratio reads as one clipped pixel in so many. With 1000000 pixels and 2500 of them at 252
  // or above it is 400; without such pixels it takes the upper limit of 2000.
  const i64 hiRatio = darkHigh ? N0 / darkHigh : 2000;
  const i64 loRatio = brightLow ? N0 / brightLow : 2000;

  // 4. Percentile range of the fused luma.
  i32 fMin = 32767, fMax = -32768;
  for (i32 y = 0; y < H0; ++y) {
    const i16* r = Row16(fused, y);
    for (i32 x = 0; x < W0; ++x) {
      fMin = std::min<i32>(fMin, r[x]);
      fMax = std::max<i32>(fMax, r[x]);
    }
  }
  // The bins are offset by fMin, so negative samples get valid indices too. The range of i16
  // limits the count to 65536.
  const i32 bins = fMax - fMin + 1;
  hdrfuse::WorkBlock<u32> hF(mem, static_cast<size_t>(bins));
  if (!hF.get()) return VL_NO_MEMORY;
  std::fill(hF.get(), hF.get() + bins, 0u);
  for (i32 y = 0; y < H0; ++y) {
    const i16* r = Row16(fused, y);
    for (i32 x = 0; x < W0; ++x) ++hF.get()[r[x] - fMin];
  }
  // The limits keep the share cut off at the top between 1/2000 and 1/200 of the pixels, and at
  // the bottom between 1/2000 and 1/100. A ratio of 400 puts high at the first level, coming from
  // above, where more than 2500 of 1000000 pixels have been passed.
  const i64 qH = std::min<i64>(std::max<i64>(hiRatio, 200), 2000);
  const i64 qL = std::min<i64>(std::max<i64>(loRatio, 100), 2000);
  i32 high = 0, low = 0;
  {
    i64 run = 0;
    for (i32 v = fMax; v >= fMin; --v) {
      run += hF.get()[v - fMin];
      if (run > N0 / qH) {
        high = v;
        break;
      }
    }
    run = 0;
    for (i32 v = fMin; v <= fMax; ++v) {
      run += hF.get()[v - fMin];
      if (run > N0 / qL) {
        low = v;
        break;
      }
    }
  }
  const i32 maxOut = std::min(fMax, 4095);

  // 5. Range inside the subject mask.
  i32 sMax = 0, sMin = 4096;
  for (i32 y = 0; y < H0; ++y) {
    const i16* r = Row16(fused, y);
    const u8* m = Row8(ctx->cnnMask, y);
    for (i32 x = 0; x < W0; ++x)
      if (m[x]) {
        sMax = std::max<i32>(sMax, r[x]);
        sMin = std::min<i32>(sMin, r[x]);
      }
  }
  // The subject gets headroom of one seventh above its maximum, so sMax = 2800 asks for 3200. The
  // result is never below high unless fMax caps it.
  const i32 hi2 = std::min(std::max(8 * sMax / 7, high), fMax);
  const i32 lo2 = std::min(sMin, low);

  // 6. Stretch, the subject region with its own range.
  for (i32 y = 0; y < H0; ++y) MMemCpy(Row16(T, y), Row16(fused, y), static_cast<size_t>(W0) * sizeof(i16));
  HdrPyramid_Stretch(T, hi2, lo2, maxOut);
  HdrPyramid_Stretch(fused, high, low, maxOut);
  for (i32 y = 0; y < H0; ++y) {
    i16* f = Row16(fused, y);
    const i16* t = Row16(T, y);
    const u8* m = Row8(ctx->cnnMask, y);
    // Dividing by 255 makes the mask ends exact: 0 keeps f and 255 takes t. For f = 1000, t = 2000
    // and m = 51 the result is 1200.
    for (i32 x = 0; x < W0; ++x) f[x] = static_cast<i16>((f[x] * (255 - m[x]) + t[x] * m[x]) / 255);
  }

  // 7. Anchor: the level below which as many fused pixels lie as bright
  // pixels lie below 128 maps to the middle of the 12-bit range.
  std::fill(h4, h4 + 4096, 0u);
  for (i32 y = 0; y < H0; ++y) {
    const i16* r = Row16(fused, y);
    for (i32 x = 0; x < W0; ++x) ++h4[std::min(std::max<i32>(r[x], 0), 4095)];
  }
  i64 target = 0;
  for (int i = 0; i < 128; ++i) target += hB[i];
  // If the running count never exceeds the target, for instance when all bright pixels lie below
  // 128, L stays 2048 and the table below becomes the identity.
  i32 L = 2048;
  {
    i64 run = 0;
    for (i32 v = 0; v < 4096; ++v) {
      run += h4[v];
      if (run > target) {
        L = v;
        break;
      }
    }
  }
  i16* anchor = tables.get();
  for (i32 i = 0; i < 4096; ++i) {
    // The two ends are left out because L = 4095 would make the upper divisor 0 and L = 0 would
    // lift black to the middle. For L = 1024 the table sends 512 to 1024, 1024 to 2048 and 4095 to
    // 4095.
    if (L == 0 || L == 4095)
      anchor[i] = static_cast<i16>(i);
    else if (i < L)
      anchor[i] = static_cast<i16>((i << 11) / L);
    else
      anchor[i] = static_cast<i16>((i - L) * 2047 / (4095 - L) + 2048);
  }
  for (i32 y = 0; y < H0; ++y) {
    i16* r = Row16(fused, y);
    for (i32 x = 0; x < W0; ++x) r[x] = static_cast<i16>(anchor[std::min(std::max<i32>(r[x], 0), 4095)] >> 2);
  }

  // 8. Gamma on the inverted signal.
  i16* G = anchor + 4096;
  i16* S = G + 1024;
  i16* C = S + 1024;
  const i64 p = std::min<i64>(std::max<i64>(ctx->param.lBrightness, -100), 100);
  const double g = p >= 0 ? 1.0 + 0.014 * static_cast<double>(p) : 1.0 / (1.0 + 0.014 * static_cast<double>(-p));
  // The straight piece near 0 has the slope that makes it meet the power curve at x = 0.018, so
  // the table has no jump there.
  const double slope = std::pow(0.018, g) / 0.018;
  for (i32 i = 0; i < 1024; ++i) {
    const double x = i / 1024.0;
    const double yv = x <= 0.018 ? x * slope : std::pow(x, g);
    const i32 q = static_cast<i32>(std::trunc(1023.0 * yv + 0.5));
    // Input and output are both mirrored, so an exponent above 1 brightens. At p = 50, g is 1.7,
    // and i = 512 gives q = 315, which sends code 511 to 708.
    G[1023 - i] = static_cast<i16>(1023 - std::min(q, 1023));
  }
  // 9. S-shaped contrast around the middle.
  const i64 s = std::min<i64>(std::max<i64>(ctx->param.lCurveHighlight, 0), 100);
  const double k = 1.0 + 0.005 * static_cast<double>(s);
  const double k1 = k - 1.0;
  // The shift is a triangle that is 0 at the ends and at the middle and largest at 256 and 768.
  // With s = 100, 256 drops to 128 and 768 rises to 896, while 0, 511, 512 and 1023 stay, so the
  // entries remain within 0 to 1023.
  for (i32 i = 0; i < 1024; ++i) {
    if (i <= 511)
      S[i] = static_cast<i16>(i - static_cast<i32>(std::trunc((256 - std::abs(i - 256)) * k1)));
    else
      S[i] = static_cast<i16>(i + static_cast<i32>(std::trunc((256 - std::abs(i - 768)) * k1)));
  }
  // 10. Both curves in one table.
  for (i32 i = 0; i < 1024; ++i) C[i] = S[std::min(std::max<i32>(G[i], 0), 1023)];
  for (i32 y = 0; y < H0; ++y) {
    i16* r = Row16(fused, y);
    for (i32 x = 0; x < W0; ++x) r[x] = C[std::min(std::max<i32>(r[x], 0), 1023)];
  }
  return VL_OK;
}
