// Bayer raw converter: 16-bit mosaics reduced by 8 with grey-world gains.
//
// Pass 1 sums each 8 x 8 block per colour (16 R, 32 G, 16 B samples whatever
// the block's parity), removes the black level and keeps four times each
// channel mean; the quarter means add up to the frame totals. Pass 2 balances
// red and blue by gains that make their totals equal the green total and
// writes the outputs, so the raw frame is read once.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "hdr/hdr_convert.h"
#include "hdr/hdr_convert_util.h"
#include "platform/mmem.h"

namespace {

using hdrcvt::Row;

// Colour of each cell position (row parity, column parity): 0 R, 1 G, 2 B.
constexpr int kCellColour[4][4] = {
    {0, 1, 1, 2},  // 0xD01: R G / G B
    {1, 0, 2, 1},  // 0xD02: G R / B G
    {1, 2, 0, 1},  // 0xD03: G B / R G
    {2, 1, 1, 0},  // 0xD04: B G / G R
};

struct SrgbTable {
  u8 v[4096];
  SrgbTable() {
    for (int x = 0; x < 4096; ++x) {
      const double l = x / 4095.0;
      const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      v[x] = static_cast<u8>(std::lround(255.0 * s));
    }
  }
};

// 1024 * green / other + 0.5, truncated. A zero total has no ratio: 0 / 0
// gives 0, a green total over a zero total the neutral gain 1024, as does a
// ratio outside the 32-bit range.
i32 Gain(i64 green, i64 other) {
  if (other == 0) return green == 0 ? 0 : 1024;
  const double g = 1024.0 * green / other + 0.5;
  if (!(g > -2147483649.0 && g < 2147483648.0)) return 1024;
  return static_cast<i32>(g);
}

inline i32 Clamp12(i64 v) { return v < 0 ? 0 : (v > 4095 ? 4095 : static_cast<i32>(v)); }

// Shifts and rounding of the two forms: pass-1 values and the totals'
// share, the gains' rounding constant.
struct BayerForm {
  int shiftR, shiftG;        // stored value = (S + round) >> shift
  int totalShiftR, totalShiftG;
  int gainRound;
  bool yuv;
};
constexpr BayerForm kLinearForm = {2, 3, 6, 7, 128, false};
constexpr BayerForm kYuvForm = {4, 5, 4, 5, 512, true};

inline i64 Shr(i64 s, int sh) { return (s + (i64{1} << (sh - 1))) >> sh; }

// Pass-1 values beyond 32 bits (a black level far above the samples) keep
// their sign, which is all the clamps of pass 2 see of them.
inline i32 Narrow(i64 v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<i32>(v));
}

i32 Run(const ImageFrame* src, ImageFrame* dst, const IntRect* rc, HdrBayerGains* gains, const BayerForm& f) {
  const i32 outW = (rc->right + 1) / 8 - rc->left / 8, outH = (rc->bottom + 1) / 8 - rc->top / 8;
  const i32 w = outW > 0 ? outW : 0, h = outH > 0 ? outH : 0;
  const i64 black = gains->uBlackLevel;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Three planes of pass-1 values, 32-bit so that samples above 8191 do not
  // wrap; the frame totals are 64-bit for the same reason.
  i32* work = static_cast<i32*>(MMemAlloc(0, 3 * n * sizeof(i32) + 1));
  if (!work) return VL_NO_MEMORY;
  const int* colour = kCellColour[(src->uPixFmt & 0xF) - 1];
  i64 total[3] = {0, 0, 0};
  for (i32 i = 0; i < h; ++i) {
    const i32 r0 = rc->top + 8 * i;
    for (i32 j = 0; j < w; ++j) {
      const i32 c0 = rc->left + 8 * j;
      i64 sum[3] = {0, 0, 0};
      for (i32 dy = 0; dy < 8; ++dy) {
        const u16* row = reinterpret_cast<const u16*>(Row(src, 0, r0 + dy));
        const int* cc = colour + 2 * ((r0 + dy) & 1);
        for (i32 dx = 0; dx < 8; ++dx) sum[cc[(c0 + dx) & 1]] += row[c0 + dx];
      }
      const i64 SR = sum[0] - 16 * black, SG = sum[1] - 32 * black, SB = sum[2] - 16 * black;
      const size_t k = static_cast<size_t>(i) * w + j;
      work[k] = Narrow(Shr(SR, f.shiftR));
      work[n + k] = Narrow(Shr(SG, f.shiftG));
      work[2 * n + k] = Narrow(Shr(SB, f.shiftR));
      total[0] += Shr(SR, f.totalShiftR);
      total[1] += Shr(SG, f.totalShiftG);
      total[2] += Shr(SB, f.totalShiftR);
    }
  }
  i32 gR = Gain(total[1], total[0]), gB = Gain(total[1], total[2]);
  if (f.yuv && h == 0) gR = gB = 0;
  const u8* T = HdrSrgbLut8();
  for (i32 i = 0; i < h; ++i) {
    u8* p0 = Row(dst, 0, i);
    u8* p1 = Row(dst, 1, i);
    u8* p2 = Row(dst, 2, i);
    for (i32 j = 0; j < w; ++j) {
      const size_t k = static_cast<size_t>(i) * w + j;
      const i32 R = Clamp12((static_cast<i64>(work[k]) * gR + f.gainRound) >> 10);
      const i32 G = Clamp12(work[n + k]);
      const i32 B = Clamp12((static_cast<i64>(work[2 * n + k]) * gB + f.gainRound) >> 10);
      const i32 r = T[R], g = T[G], b = T[B];
      p0[j] = static_cast<u8>((19235 * g + 9798 * r + 3736 * b + 16384) >> 15);
      if (f.yuv) {
        p1[j] = static_cast<u8>(((-43 * r - 84 * g + 127 * b) >> 8) + 128);
        p2[j] = static_cast<u8>(((127 * r - 106 * g - 21 * b) >> 8) + 128);
      } else {
        const i32 L = (R + 2 * G + B + 2) >> 2;
        p1[j] = static_cast<u8>(L >> 8);
        p2[j] = static_cast<u8>(L & 255);
      }
    }
  }
  MMemFree(0, work);
  gains->iGainR = gR;
  gains->iGainB = gB;
  return VL_OK;
}

}  // namespace

const u8* HdrSrgbLut8(void) {
  static const SrgbTable table;
  return table.v;
}

i32 HdrConvert_BayerDown8Run(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, HdrBayerGains* gains) {
  return Run(src, dst, rect, gains, kLinearForm);
}

void HdrConvert_BayerDown8(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, HdrBayerGains* gains) {
  Run(src, dst, rect, gains, kLinearForm);
}

void HdrConvert_BayerDown8Yuv(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, HdrBayerGains* gains) {
  Run(src, dst, rect, gains, kYuvForm);
}
