// Reference model of the 4:2:2 merge kernels, written pixel by pixel from
// the rules (weights from the group's last pixel, the four-pixel ramp,
// recovery ramps, fusion, output), on logical samples: lumas per column and
// the two chroma samples of each pixel pair. The format tests pack these
// into 0x501 or 0x803 rows for the library's kernels and compare.
#ifndef VORLUNE_TESTS_HDRFRONT_MERGE_M422_REF_H
#define VORLUNE_TESTS_HDRFRONT_MERGE_M422_REF_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace m422 {

inline int sat8(int v) { return std::min(255, std::max(0, v)); }

// One frame's samples over a row: Y[x], and C[2 * pair + c] (c = 0 first /
// U, 1 second / V) for pair = x / 2.
struct Samples {
  std::vector<int> Y, C;
};

// The set names the frames fused with the reference; kRef uses the reference alone and skips the
// weights altogether.
enum Set { kThree, kA, kB, kRef };

// Either fine or plain turns highlight recovery off by forcing the mix to 0; fine also adds the
// per-group offsets before the table lookup.
struct Opt {
  bool out8 = true;
  bool fine = false;
  bool plain = false;
  bool gainPerPixel = false;  // 0x803 standard
  bool twoTables = false;     // 0x803 standard
  bool pullB = false;         // 0x803 standard three-frame and B
};

struct Inputs {
  int x0 = 0, x1 = 0;  // absolute columns; per-column rows indexed absolutely
  Samples R, A, B;
  // Entry 0 starts A's tones, 256 those of fine mode, 512 the reference's, 768 the weight curve
  // and 1024 the normalisation; B's start at toneOff.
  std::vector<uint16_t> tone;  // full table (5 sections + normalisation)
  int s = 0;
  // corr[0] corrects A's shadows, corr[1] the reference's highlights, corr[2] and corr[3] its
  // first and second chroma sample.
  std::vector<int> corr[4], wRef, wA, wB, hl;
  std::vector<uint16_t> c812;
  // Element 0 is the luma offset, stored with a bias of 256 so that 256 means no change; elements
  // 1 and 2 are chroma offsets without a bias.
  std::vector<int> fR[3], fA[3], fB[3];
  std::vector<uint16_t> gain;
  std::vector<uint8_t> lumaOut, chromaOut;
  int toneOff = 256;
};

struct Outputs {
  std::vector<int> Y, C;  // per column / per chroma sample (2 per pair)
  int st[3];
};

inline int clampNorm(int v) { return std::min(768, std::max(0, v)); }
inline int clamp4095(int64_t v) { return (int)std::min<int64_t>(4095, std::max<int64_t>(0, v)); }

// st0 holds the weights at the end of the previous group, and the returned st lets a row be run in
// pieces. kThree keeps A, B and reference in it; kA and kB keep the other frame's weight in st[0]
// and the reference's in st[1]; kRef passes it through.
inline Outputs Run(const Inputs& in, Set set, const Opt& o, const int st0[3]) {
  Outputs out;
  const int n = in.x1 + 8;
  out.Y.assign(n, -1);
  out.C.assign(n, -1);
  int st[3] = {st0[0], st0[1], st0[2]};
  const bool hasA = set == kThree || set == kA;
  const bool hasB = set == kThree || set == kB;
  // A group always handles four columns, so x1 - x0 should be a multiple of 4, or the last group
  // reads and writes beyond x1.
  for (int x = in.x0; x < in.x1; x += 4) {
    // Weights per pixel j (A, B, reference).
    int wa[4] = {0, 0, 0, 0}, wb[4] = {0, 0, 0, 0}, wr[4] = {32768, 32768, 32768, 32768};
    if (set != kRef) {
      const int yr3 = in.R.Y[x + 3];
      // Adding 255 rounds up, so a product of 1 still gives 1 and a small weight does not vanish.
      const int rR = (in.wRef[x] * in.tone[768 + yr3] + 255) >> 8;
      const int rA = hasA ? (in.wA[x] * in.tone[768 + in.A.Y[x + 3]] + 255) >> 8 : 0;
      const int rB = hasB ? (in.wB[x] * in.tone[768 + in.B.Y[x + 3]] + 255) >> 8 : 0;
      // With rA = 64, rB = 64 and rR = 128 the sum is 256, k is 128, and A and B get 8192 each.
      // The reference takes the remainder of 32768, here 16384, and with it whatever the floored k
      // loses. A sum of 0 finds k = 0 in the filled tables, which leaves everything to the
      // reference.
      const int k = in.tone[1024 + clampNorm(rA + rB + rR)];
      const int WA = rA * k, WB = rB * k;
      int PA, PB;
      if (set == kThree) {
        PA = st[0];
        PB = st[1];
      } else {
        PA = hasA ? st[0] : 0;
        PB = hasB ? st[0] : 0;
      }
      const int num[4][2] = {{3, 1}, {1, 1}, {1, 3}, {0, 1}};
      // The weight moves from the previous group's value to the new one: from 0 to 8192 the pixels
      // get 2048, 4096, 6144 and 8192. The second step truncates where the first and third round.
      for (int j = 0; j < 4; ++j) {
        auto mix = [&](int P, int W) {
          if (j == 3) return W;
          if (j == 1) return (P + W) >> 1;
          return (num[j][0] * P + num[j][1] * W + 2) >> 2;
        };
        wa[j] = hasA ? mix(PA, WA) : 0;
        wb[j] = hasB ? mix(PB, WB) : 0;
        wr[j] = 32768 - wa[j] - wb[j];
      }
      if (set == kThree) {
        st[0] = WA;
        st[1] = WB;
        st[2] = 32768 - WA - WB;
      } else {
        const int W = hasA ? WA : WB;
        st[0] = W;
        st[1] = 32768 - W;
      }
    }
    const int m = (o.fine || o.plain) ? 0 : in.hl[x];
    for (int j = 0; j < 4; ++j) {
      const int px = x + j;
      const int YR = in.R.Y[px];
      int LA = 0, LB = 0, LR;
      if (o.fine) {
        LR = in.tone[256 + sat8(YR + in.fR[0][x] - 256)];
        if (hasA) LA = in.tone[256 + sat8(in.A.Y[px] + in.fA[0][x] - 256)];
        if (hasB) LB = in.tone[in.toneOff + sat8(in.B.Y[px] + in.fB[0][x] - 256)];
      } else {
        const int t = in.tone[512 + YR];
        // For kB the luma recovery is always at full strength, whatever the highlight row says; a
        // zero or negative mix switches it off for the other sets.
        const int mm = set == kB ? 256 : m;
        LR = t;
        if (!o.plain && mm >= 1 && YR >= 192) {
          int h = 4 * in.c812[sat8(YR + in.corr[1][px])];
          // The ramp meets the plain tone at 192 and the recovered one at 224; at 208 each counts
          // half.
          if (YR <= 223) h = ((224 - YR) * t + (YR - 192) * h) >> 5;
          LR = ((256 - mm) * t + mm * h) >> 8;
        }
        if (hasA) {
          const int YA = in.A.Y[px];
          LA = in.tone[YA];
          if (!o.plain && YA < 33) {
            const int r = 4 * in.c812[sat8(YA + in.corr[0][px])];
            // Up to 16 the recovered value stands alone, at 24 both count half, and at 32 the
            // table value is back, so there is no step at 33.
            LA = YA <= 15 ? r : ((YA - 16) * in.tone[YA] + (32 - YA) * r) >> 4;
          }
        }
        if (hasB) LB = in.tone[in.toneOff + in.B.Y[px]];
      }
      int64_t v;
      if (set == kRef)
        v = (int64_t)LR << (2 - in.s);
      else
        v = ((int64_t)LA * wa[j] + (int64_t)LB * wb[j] + (int64_t)LR * wr[j]) >> (in.s + 13);
      if (!o.out8) {
        out.Y[px] = (int)(uint16_t)v;
      } else {
        // Without gainPerPixel the group's first two gains alternate over its four pixels. A gain
        // of 4096 is neutral.
        const int g = o.gainPerPixel ? in.gain[px] : in.gain[x + (j & 1)];
        out.Y[px] = in.lumaOut[clamp4095(((int64_t)g * v) >> 12)];
      }
    }
    for (int p = 0; p < 2; ++p) {
      const int xp = x + 2 * p;
      // A pair takes the weights of its second pixel, so the two pairs use ramp steps 1 and 3.
      const int jw = 2 * p + 1;
      for (int c = 0; c < 2; ++c) {
        const int ci = xp + c;  // chroma sample index (2 per pair)
        int U = in.R.C[ci], UA = hasA ? in.A.C[ci] : 0, UB = hasB ? in.B.C[ci] : 0;
        if (o.fine) {
          U = sat8(U + in.fR[1 + c][x]);
          if (hasA) UA = sat8(UA + in.fA[1 + c][x]);
          if (hasB) UB = sat8(UB + in.fB[1 + c][x]);
        } else {
          // The first luma of the pair decides for both chroma samples; at 208 half the correction
          // applies, from 224 all of it.
          const int YRp = in.R.Y[xp];
          if (!o.plain && set != kB && m >= 1 && YRp >= 193) {
            const int corr = in.corr[2 + c][xp];
            const int d = YRp <= 224 ? (corr * (YRp - 192)) >> 5 : corr;
            U = sat8(U + d);
          }
          // B's chroma is drawn to 6/8 of its distance from 128: 168 becomes 158.
          if (hasB && o.pullB) UB = (((UB - 128) * 6) >> 3) + 128;
        }
        int v;
        if (set == kRef)
          v = o.out8 ? U * 16 : U * 64;
        else {
          const int64_t ch = (int64_t)UA * wa[jw] + (int64_t)UB * wb[jw] + (int64_t)U * wr[jw];
          v = (int)(o.out8 ? ch >> 11 : ch >> 9);
        }
        if (!o.out8)
          out.C[ci] = (int)(uint16_t)v;
        else
          out.C[ci] = in.chromaOut[(o.twoTables && c == 0 ? 4096 : 0) + clamp4095(v)];
      }
    }
  }
  for (int i = 0; i < 3; ++i) out.st[i] = st[i];
  return out;
}

// Realistic tables: tone sections monotone 12-bit (times 4 range), weight
// curve, normalisation floor(32768 / n); random curve, output tables.
inline void FillTables(Inputs* in, std::mt19937& rng) {
  in->tone.assign(1024 + 769, 0);
  std::uniform_int_distribution<int> d(0, 40);
  for (int sct = 0; sct < 3; ++sct) {
    int v = 0;
    for (int i = 0; i < 256; ++i) {
      // Steps run from 8 to 48, so 256 of them reach 12288 at most and the cap is not hit.
      v = std::min(16380, v + d(rng) + 8);
      in->tone[sct * 256 + i] = (uint16_t)v;
    }
  }
  // The curve peaks at 254 in the middle, and the floor of 1 keeps the ends from cancelling a
  // weight.
  for (int i = 0; i < 256; ++i) in->tone[768 + i] = (uint16_t)std::max(1, 255 - std::abs(2 * i - 255));
  in->tone[1024] = 0;
  for (int n = 1; n <= 768; ++n) in->tone[1024 + n] = (uint16_t)(32768 / n);
  std::uniform_int_distribution<int> d12(0, 4095), d8(0, 255);
  in->c812.resize(256);
  for (auto& e : in->c812) e = (uint16_t)d12(rng);
  in->lumaOut.resize(4096);
  for (auto& e : in->lumaOut) e = (uint8_t)d8(rng);
  in->chromaOut.resize(8192);
  for (auto& e : in->chromaOut) e = (uint8_t)d8(rng);
}

// x0, x1 and s are left to the caller, and n must cover the last group of four. The ranges reach
// the edge cases: negative highlight mixes, zero weights, and gains above 4096 that drive the
// output into its clamp.
inline void FillRows(Inputs* in, int n, std::mt19937& rng) {
  std::uniform_int_distribution<int> d8(0, 255), dw(0, 256), dc(-80, 80), dh(-20, 256), dg(0, 9000);
  auto samples = [&](Samples* s) {
    s->Y.resize(n);
    s->C.resize(n);
    for (auto& e : s->Y) e = d8(rng);
    for (auto& e : s->C) e = d8(rng);
  };
  samples(&in->R);
  samples(&in->A);
  samples(&in->B);
  for (auto& c : in->corr) {
    c.resize(n);
    for (auto& e : c) e = dc(rng);
  }
  auto row = [&](std::vector<int>* v, std::uniform_int_distribution<int>& dd) {
    v->resize(n);
    for (auto& e : *v) e = dd(rng);
  };
  row(&in->wRef, dw);
  row(&in->wA, dw);
  row(&in->wB, dw);
  row(&in->hl, dh);
  std::uniform_int_distribution<int> dfy(256 - 60, 256 + 60), dfc(-60, 60);
  for (int k = 0; k < 3; ++k) {
    auto& dd = k == 0 ? dfy : dfc;
    row(&in->fR[k], dd);
    row(&in->fA[k], dd);
    row(&in->fB[k], dd);
  }
  in->gain.resize(n);
  for (auto& e : in->gain) e = (uint16_t)dg(rng);
}

}  // namespace m422

#endif
