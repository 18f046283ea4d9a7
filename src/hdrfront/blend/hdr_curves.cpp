// Tone curve tables of the blending stages.
#include <cmath>

#include "hdrfront/blend/hdr_blend.h"

// Fills the lookup tables for the blend's tone steps. The two gamma builders form a pair of y =
// x^(1/r) curves, one that brightens and one that darkens. HdrCurve_QuantileGammaLut picks between
// them from the ratio of two histogram quartiles, or falls back to the identity. Both builders
// divide by p - 1, so an exponent of 1 must not reach them.
void HdrCurve_ContrastLut256(u8 lut[256]) {
  for (int i = 0; i < 128; ++i) {
    const int d = i - 64 < 0 ? 64 - i : i - 64;
    lut[i] = (u8)(i + (64 - d) / 4);
  }
  for (int i = 128; i < 256; ++i) {
    const int d = i - 192 < 0 ? 192 - i : i - 192;
    lut[i] = (u8)(i - (64 - d) / 4);
  }
}

void HdrCurve_GammaCubicToe(u16* table, i32 bits, float g) {
  const i32 n = 1 << bits;
  const float p = 1.0f / g;
  const float a = (float)std::pow(32.0, 1.0 / ((double)p - 1.0));
  const float x0 = 2.0f * a;
  const float y0 = std::pow(x0, p);
  const float s = (float)((double)p * std::pow((double)x0, (double)p - 1.0));
  const float step = 1.0f / (float)(n - 1);
  for (i32 i = 0; i < n; ++i) {
    const float x = (float)i * step;
    float y;
    // Hermite cubic from (0, 0) with slope 32 to (x0, y0) with slope s, so value and slope both
    // meet the power curve. With g = 2 and 12 bits, x0 is 1/512 and entries 0 to 7 use the cubic.
    if (x <= x0) {
      const float t = x / x0;
      const float u = (x0 - x) / x0;
      y = (float)((double)t * t * ((double)y0 * (2.0 + u - t) - (double)u * x0 * s) +
                  32.0 * x0 * t * (double)u * u);
    } else {
      y = std::pow(x, p);
    }
    table[i] = (u16)(y * (float)(n - 1) + 0.5f);
  }
}

void HdrCurve_GammaLinearToe(u16* table, i32 bits, float h) {
  const i32 n = 1 << bits;
  const float p = 1.0f / h;
  const float a = std::pow(32.0f, 1.0f / (p - 1.0f));
  const float x1 = 2.0f * a;
  const float y1 = std::pow(x1, p);
  const float step = 1.0f / (float)(n - 1);
  for (i32 i = 0; i < n; ++i) {
    const float x = (float)i * step;
    // The line ends at (y1, x1), which is a point of x^h, so the two parts join.
    const float y = x <= y1 ? x * x1 / y1 : std::pow(x, h);
    table[i] = (u16)(y * (float)(n - 1) + 0.5f);
  }
}

namespace {

void Identity(u16 lut[256]) {
  for (int i = 0; i < 256; ++i) lut[i] = (u16)i;
}

// First level at which the running count exceeds `limit`; 0 when none does.
i32 Quartile(const u32 hist[256], u64 limit) {
  u64 run = 0;
  for (int i = 0; i < 256; ++i) {
    run += hist[i];
    if (run > limit) return i;
  }
  return 0;
}

}  // namespace

void HdrCurve_QuantileGammaLut(u16 lut[256], const u32 histResult[256], const u32 histFrame[256],
                               const ImageFrame* frame, u32 mode, float factor) {
  if (mode == 256 || !frame || !histResult || !histFrame) {
    Identity(lut);
    return;
  }
  const u64 N = (u64)(u32)frame->iWidth * (u64)(u32)frame->iHeight;
  const i32 qF = Quartile(histFrame, N / 4);
  const i32 qR = Quartile(histResult, N / 4);
  // r is the exponent for which x^(1/r) takes the frame's quartile to the result's: levels 64 and
  // 100 give about 1.48. Two quartiles of 0, or two of 255, give NaN, which fails the comparisons
  // below and ends at the identity.
  float r = std::log((float)qF / 255.0f) / std::log((float)qR / 255.0f);
  if (factor < 1.0f) r = r / factor;
  bool brighten = false;
  if (r > 2.0f) {
    r = 2.0f;
    brighten = true;
  } else if (r < 0.5f) {
    HdrCurve_GammaLinearToe(lut, 8, 2.0f);
    return;
  } else if (r > 1.00001f) {
    brighten = true;
  } else if (r >= 0.99999f || std::isnan(r)) {
    Identity(lut);
    return;
  } else {
    HdrCurve_GammaLinearToe(lut, 8, 1.0f / r);
    return;
  }
  if (brighten) {
    if (mode == 1) {
      for (int i = 0; i < 256; ++i) lut[i] = (u16)((3 * i) >> 1);
      return;
    }
    HdrCurve_GammaCubicToe(lut, 8, r);
    if (mode == 3 && r < 1.3f) Identity(lut);
  }
}
