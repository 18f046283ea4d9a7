// Pixel kernels of the three-plane 4:2:0 merge against a per-pixel model
// written from the blend rules (random tables and rows, luma drawn half the
// time from the rules' limits), and the fine-map kernels against theirs.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "hdrfront/merge/hdr_merge_601.h"

namespace {

// Stands for 8-bit saturation in the model; curve indices such as v + offset pass through it, so
// 10 + (-90) reads entry 0 and 250 + 90 reads entry 255.
int Sat8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Compares in 64 bits and narrows only after the range is known, so a large or negative blend sum
// ends at 4095 or 0 instead of wrapping. The result always indexes a 4096-entry output table.
int Sat12(long long v) { return v < 0 ? 0 : (v > 4095 ? 4095 : (int)v); }
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Luma values at and around every limit of the rules.
const int kEdges[] = {0, 15, 16, 17, 31, 32, 33, 191, 192, 193, 223, 224, 225, 240, 241, 255};

// One random input set shared by kernels and model. The tone table is five sections in one array:
// 0 for the first frame, 256 for the second, 512 for the reference, 768 for brightness weights and
// 1024 for the normaliser. Rows carry a few spare entries past w, and code here reads the
// per-column rows by absolute column.
struct Data {
  int W;  // columns of the per-column rows
  std::vector<u16> tone, curve, gain;
  std::vector<u8> lumaOut, chromaOut;
  std::vector<i16> warp, oS, oH, oU, oV, wRef, wA, wB, hl;
  std::vector<u8> refY, refU, refV;  // at column 0 (the kernels get them at x0)
  int e;

  Data(cv::RNG& rng, int w, int maxWeight) : W(w) {
    // Tables exactly as long as the rules index them (normaliser 0..768).
    tone.resize(1024 + 769);
    for (int i = 0; i < 768; ++i) tone[i] = (u16)rng.uniform(0, 4096);
    // Heavy rounds (maxWeight above 256): brightness weight 256 throughout
    // and weights near the top, so raw sums pass the normaliser's last entry.
    for (int i = 768; i < 1024; ++i) tone[i] = (u16)(maxWeight > 256 ? 256 : rng.uniform(0, 257));
    // With no weight at all the sum is 0, and a zero normaliser gives the frames nothing, so the
    // reference takes the full 32768.
    tone[1024] = 0;
    // A reciprocal in 1/32768 units: raw weight times this entry is the share of the sum. For a
    // sum of 256 the entry is 128, so a raw weight of 100 becomes 12800. Flooring the division
    // keeps the frame shares from adding up to more than 32768.
    for (int s = 1; s <= 768; ++s) tone[1024 + s] = (u16)(32768 / s > 65535 ? 65535 : 32768 / s);
    // The formula gives 42 for both 767 and 768, so a kernel that clamped one entry too early
    // would go unnoticed without this odd value.
    tone[1024 + 768] = 31;  // unlike its neighbour, so the limit shows
    curve.resize(256);
    for (auto& c : curve) c = (u16)rng.uniform(0, 1024);
    lumaOut.resize(4096);
    chromaOut.resize(4096);
    for (auto& v : lumaOut) v = (u8)rng.uniform(0, 256);
    for (auto& v : chromaOut) v = (u8)rng.uniform(0, 256);
    // Gains are 12-bit fixed point: 4096 leaves a value unchanged, so this range covers darkening
    // and nearly a doubling.
    gain.resize(w + 4);
    for (auto& g : gain) g = (u16)rng.uniform(0, 8192);
    // The upper bound of rng.uniform is exclusive, so 16 must equal the number of entries in
    // kEdges; an entry added there is not drawn until this changes too.
    auto luma = [&]() { return rng.uniform(0, 2) ? kEdges[rng.uniform(0, 16)] : rng.uniform(0, 256); };
    // A group of four pixels takes 16 entries: eight for the first frame, then eight for the
    // second. Even entries are luma, odd ones alternate U and V, hence the parity test in the fill
    // below.
    warp.resize(4 * (size_t)w + 16);
    for (size_t i = 0; i < warp.size(); ++i) warp[i] = (i16)((i & 1) ? rng.uniform(0, 256) : luma());
    for (auto* r : {&oS, &oH, &oU, &oV}) {
      r->resize(w + 4);
      for (auto& v : *r) v = (i16)rng.uniform(-90, 91);
    }
    for (auto* r : {&wRef, &wA, &wB}) {
      r->resize(w + 4);
      for (auto& v : *r)
        v = (i16)(rng.uniform(0, 4) == 0 ? 0 : rng.uniform(maxWeight > 256 ? 230 : 0, maxWeight + 1));
    }
    hl.resize(w + 4);
    // A third of the entries are 0, which switches the highlight recovery off; 256, also
    // reachable, replaces the tone value by the recovered one entirely.
    for (auto& v : hl) v = (i16)(rng.uniform(0, 3) == 0 ? 0 : rng.uniform(0, 257));
    refY.resize(w + 4);
    for (auto& v : refY) v = (u8)luma();
    refU.resize(w / 2 + 2);
    refV.resize(w / 2 + 2);
    for (auto& v : refU) v = (u8)rng.uniform(0, 256);
    for (auto& v : refV) v = (u8)rng.uniform(0, 256);
    // Exponent 0 to 2. The model shifts left by 2 - e, so a larger value would make that shift
    // count negative.
    e = rng.uniform(0, 3);
  }
  int T(int sec, int v) const { return tone[sec + v]; }
  int R(int v) const { return curve[v]; }
};

// Which sources take part: both frames with the reference, one frame with the reference, or the
// reference alone. The pair kinds read their frame from the first half of each warp group, for kB
// as well.
enum Kind { k3, kA, kB, kRef };

// Outputs of the model for one piece.
struct Out {
  // Indexed by absolute column, unlike the kernel buffers, which start at x0. Columns that the
  // model does not write stay -1, which no 8-bit or 16-bit output can equal.
  std::vector<int> y, u, v;
  // Weights left for the next piece. Reference-only runs do not set them, so read them only for
  // the other kinds.
  int carry[3];
};

// The blend rules, pixel by pixel.
Out Model(const Data& d, Kind kind, int x0, int x1, const int carryIn[3], bool out16, int section) {
  Out o;
  o.y.assign(d.W, -1);
  o.u.assign(d.W / 2, -1);
  o.v.assign(d.W / 2, -1);
  // Weights at the last pixel of the previous group. Each group ramps from these to its own, so
  // splitting a row into pieces gives the same pixels only if the carry is handed on.
  int pA = carryIn[0], pB = carryIn[1];
  // Works in whole groups of four: an x1 inside a group still produces all four pixels.
  for (int x = x0; x < x1; x += 4) {
    const i16* F = &d.warp[4 * x];
    const i16* G = F + 8;
    const int hw = d.hl[x];
    // Shadow recovery for the first frame. Up to 16 the curve value alone counts, above 32 the
    // tone table alone, with a linear mix between. At v = 24 both weigh 8 of 16; at v = 32 the
    // curve weighs 0, so the switch to the plain table has no step.
    auto ruleA = [&](int v, int c) {
      if (v > 32) return d.T(0, v);
      int a = 4 * d.R(Sat8(v + d.oS[c]));
      if (v >= 16) a = ((v - 16) * d.T(0, v) + (32 - v) * a) >> 4;
      return a;
    };
    // Highlight recovery for the reference. From 192 to 224 the curve value fades in over 32
    // steps, so v = 208 is an even mix, and from 224 it stands alone. The highlight weight then
    // mixes that result with the tone value in 1/256 parts.
    auto ruleRef = [&](int v, int c) {
      const int t = d.T(512, v);
      if (hw < 1 || v < 192) return t;
      int H = 4 * d.R(Sat8(v + d.oH[c]));
      if (v < 224) H = ((224 - v) * t + (v - 192) * H) >> 5;
      return ((256 - hw) * t + hw * H) >> 8;
    };
    // Same ramp as ruleRef but without the highlight weight. The limits are written differently
    // yet agree: at 224 the ramp gives 32 * H >> 5, which is H, so either branch would do.
    auto ruleRefB = [&](int v, int c) {
      const int t = d.T(512, v);
      if (v <= 191) return t;
      const int H = 4 * d.R(Sat8(v + d.oH[c]));
      return v < 225 ? ((224 - v) * t + (v - 192) * H) >> 5 : H;
    };
    if (kind == kRef) {
      for (int j = 0; j < 4; ++j) {
        // Brings the value to the scale of the blended kinds, where a weight total of 32768 is
        // shifted down by e + 13: with e = 0 both come out as four times the tone value.
        const int L = ruleRef(d.refY[x + j], x + j) << (2 - d.e);
        const int g = d.gain[x + (j & 1)];
        o.y[x + j] = out16 ? (u16)L : d.lumaOut[Sat12(((long long)g * L) >> 12)];
      }
      for (int p = 0; p < 2; ++p) {
        int U = d.refU[x / 2 + p], V = d.refV[x / 2 + p];
        const int v = d.refY[x + 2 * p];
        // One chroma sample covers two columns, and the left one decides both the test and the
        // offset. The shift rounds negative products down: -90 at luma 193 gives -90 >> 5 = -3,
        // not -2, and the kernels must round the same way.
        if (hw > 0 && v > 192) {
          int du = d.oU[x + 2 * p], dv = d.oV[x + 2 * p];
          if (v < 225) { du = (du * (v - 192)) >> 5; dv = (dv * (v - 192)) >> 5; }
          U = Sat8(U + du);
          V = Sat8(V + dv);
        }
        // Chroma has 64 steps per unit in 16-bit output and 16 per unit as a table index. The
        // largest index is 16 * 255 = 4080, so no clamp is needed here.
        o.u[x / 2 + p] = out16 ? 64 * U : d.chromaOut[16 * U];
        o.v[x / 2 + p] = out16 ? 64 * V : d.chromaOut[16 * V];
      }
      continue;
    }
    const int wt = 768;
    // The last pixel of the group sets the brightness weight for the whole group; F[6] and G[6]
    // are the same pixel in the frames. Adding 255 rounds up, so a product of 1 still yields 1
    // while a zero weight stays 0.
    const int rR = (d.wRef[x] * d.tone[wt + d.refY[x + 3]] + 255) >> 8;
    int wAq, wBq = 0;
    if (kind == k3) {
      const int rA = (d.wA[x] * d.tone[wt + F[6]] + 255) >> 8;
      const int rB = (d.wB[x] * d.tone[wt + G[6]] + 255) >> 8;
      // Worked case: raw weights 100, 50 and 106 sum to 256, the entry is 128, and the frames get
      // 12800 and 6400, leaving 13568 for the reference.
      const int n = d.tone[1024 + Clamp(rA + rB + rR, 0, 768)];
      wAq = rA * n;
      wBq = rB * n;
    } else {
      const i16* wf = kind == kA ? d.wA.data() : d.wB.data();
      const int rF = (wf[x] * d.tone[wt + F[6]] + 255) >> 8;
      wAq = rF * d.tone[1024 + Clamp(rF + rR, 0, 768)];
    }
    int aA[4], aB[4], aR[4];
    for (int j = 0; j < 4; ++j) {
      // Ramp in quarters from the carried weight to the new one: 12000 to 16000 gives 13000,
      // 14000, 15000, 16000. The halfway step has no rounding term, so an odd sum rounds down
      // there.
      const int r3[4] = {(3 * pA + wAq + 2) >> 2, (wAq + pA) >> 1, (3 * wAq + pA + 2) >> 2, wAq};
      const int s3[4] = {(3 * pB + wBq + 2) >> 2, (wBq + pB) >> 1, (3 * wBq + pB + 2) >> 2, wBq};
      aA[j] = r3[j];
      aB[j] = kind == k3 ? s3[j] : 0;
      // The reference takes the remainder rather than its own normalised weight, so rounding
      // losses land on it and the three weights total exactly 32768 at every pixel.
      aR[j] = 32768 - aA[j] - aB[j];
    }
    pA = wAq;
    // The pair kinds keep the reference weight in the second slot, where the three-source kind
    // keeps the second frame's weight.
    pB = kind == k3 ? wBq : 32768 - wAq;
    o.carry[0] = pA;
    o.carry[1] = pB;
    o.carry[2] = kind == k3 ? 32768 - wAq - wBq : 0;
    for (int j = 0; j < 4; ++j) {
      const int c = x + j;
      long long S;
      // Only the first frame gets shadow recovery; the second uses its tone section as it is. In
      // the last branch the frame also stays uncorrected, and the reference uses the rule that
      // ignores the highlight weight.
      if (kind == k3)
        S = (long long)ruleA(F[2 * j], c) * aA[j] + (long long)d.T(256, G[2 * j]) * aB[j] +
            (long long)ruleRef(d.refY[c], c) * aR[j];
      else if (kind == kA)
        S = (long long)ruleA(F[2 * j], c) * aA[j] + (long long)ruleRef(d.refY[c], c) * aR[j];
      else
        S = (long long)d.T(section, F[2 * j]) * aA[j] + (long long)ruleRefB(d.refY[c], c) * aR[j];
      // Weights carry 15 fraction bits; removing e + 13 of them leaves the result scaled by 2 to
      // the power 2 - e.
      const long long L = S >> (d.e + 13);
      const int g = d.gain[x + (j & 1)];
      o.y[c] = out16 ? (u16)L : d.lumaOut[Sat12((g * L) >> 12)];
    }
    for (int p = 0; p < 2; ++p) {
      // The sample is weighted as the right pixel of its pair, j = 1 or 3, although its offset
      // test below looks at the left one.
      const int j = 2 * p + 1;
      int U = d.refU[x / 2 + p], V = d.refV[x / 2 + p];
      const int v = d.refY[x + 2 * p];
      // The kB kind leaves the reference chroma alone even in highlights, though its luma is
      // recovered.
      if (kind != kB && hw > 0 && v > 192) {
        int du = d.oU[x + 2 * p], dv = d.oV[x + 2 * p];
        if (v < 225) { du = (du * (v - 192)) >> 5; dv = (dv * (v - 192)) >> 5; }
        U = Sat8(U + du);
        V = Sat8(V + dv);
      }
      long long su = (long long)F[4 * p + 1] * aA[j] + (long long)U * aR[j];
      long long sv = (long long)F[4 * p + 3] * aA[j] + (long long)V * aR[j];
      if (kind == k3) {
        su += (long long)G[4 * p + 1] * aB[j];
        sv += (long long)G[4 * p + 3] * aB[j];
      }
      // Shifts of 9 and 11 take the 15-bit weights back to 64 and 16 steps per unit, the same
      // scales as the reference-only branch.
      o.u[x / 2 + p] = out16 ? (u16)(su >> 9) : d.chromaOut[Sat12(su >> 11)];
      o.v[x / 2 + p] = out16 ? (u16)(sv >> 9) : d.chromaOut[Sat12(sv >> 11)];
    }
  }
  return o;
}

// Runs kernel `kind` over [x0, x1) into exact-size outputs; compares with the
// model over the groups it writes.
int RunAndCompare(const Data& d, Kind kind, int x0, int x1, bool out16, std::string* why) {
  // The three starting weights add up to 32768, as real carries do; the pair kinds replace the
  // second by 32768 - 12000 to keep that total.
  const int carryIn[3] = {12000, 9000, 11768};
  HdrFuseState st = {{carryIn[0], carryIn[1], carryIn[2]}};
  if (kind == kA || kind == kB) st.w[1] = 32768 - carryIn[0];
  const int section = kind == kB ? 256 : 0;
  // Rounds up to whole groups: a width of 5 writes 8 pixels, so a caller needs output room for the
  // rounded width.
  const int n = ((x1 - x0 + 3) / 4) * 4;  // pixels written
  std::vector<u8> y8(n), u8v(n / 2), v8(n / 2);
  std::vector<u16> y16(n), u16v(n / 2), v16(n / 2);
  // Image planes and warp data are passed already moved to x0, while offset, weight and gain rows
  // are passed from column 0. Mixing the two conventions would shift the inputs against each
  // other.
  const u8* rY = d.refY.data() + x0;
  const u8* rU = d.refU.data() + x0 / 2;
  const u8* rV = d.refV.data() + x0 / 2;
  const i16* warp = d.warp.data() + 4 * x0;
  const i16 *oS = d.oS.data(), *oH = d.oH.data(), *oU = d.oU.data(), *oV = d.oV.data();
  const i16 *wR = d.wRef.data(), *wA = d.wA.data(), *wB = d.wB.data(), *hl = d.hl.data();
  if (!out16) {
    switch (kind) {
      case k3:
        HdrGain_MergePix3_601(x0, 0, x1, 0, rY, rU, rV, d.tone.data(), d.e, warp, oS, oH, oU, oV, wR, wA, wB, hl, &st,
                              d.curve.data(), d.gain.data(), d.lumaOut.data(), 0, d.chromaOut.data(), y8.data(),
                              u8v.data(), v8.data());
        break;
      case kA:
        HdrGain_MergePixA_601(x0, 0, x1, rY, rU, rV, d.tone.data(), d.e, warp, oS, oH, oU, oV, wR, wA, hl, 256, &st,
                              d.curve.data(), d.gain.data(), d.lumaOut.data(), 0, d.chromaOut.data(), y8.data(),
                              u8v.data(), v8.data());
        break;
      case kB:
        HdrGain_MergePixB_601(x0, 0, x1, rY, rU, rV, d.tone.data(), d.e, warp, oS, oH, oU, oV, wR, wB, hl, section,
                              &st, d.curve.data(), d.gain.data(), d.lumaOut.data(), 0, d.chromaOut.data(), y8.data(),
                              u8v.data(), v8.data());
        break;
      case kRef:
        HdrGain_MergePixRef_601(x0, 0, x1, rY, rU, rV, d.tone.data() + 512, d.e, oH, oU, oV, hl, d.curve.data(),
                                d.gain.data(), d.lumaOut.data(), 0, d.chromaOut.data(), y8.data(), u8v.data(),
                                v8.data());
        break;
    }
  } else {
    switch (kind) {
      case k3:
        HdrGain_ApplyPix3_601(x0, 0, x1, rY, rU, rV, d.tone.data(), d.e, y16.data(), u16v.data(), v16.data(), warp, oS,
                              oH, oU, oV, wR, wA, wB, hl, &st, d.curve.data());
        break;
      case kA:
        HdrGain_ApplyPixA_601(x0, 0, x1, rY, rU, rV, d.tone.data(), d.e, y16.data(), u16v.data(), v16.data(), warp, oS,
                              oH, oU, oV, wR, wA, hl, 256, &st, d.curve.data());
        break;
      case kB:
        HdrGain_ApplyPixB_601(x0, 0, x1, rY, rU, rV, d.tone.data(), d.e, y16.data(), u16v.data(), v16.data(), warp, oS,
                              oH, oU, oV, wR, wB, hl, section, &st, d.curve.data());
        break;
      case kRef:
        HdrGain_ApplyPixRef_601(x0, 0, x1, rY, rU, rV, d.tone.data() + 512, d.e, y16.data(), u16v.data(), v16.data(),
                                oH, oU, oV, hl, d.curve.data());
        break;
    }
  }
  // Mirrors the state given to the kernel, including the replaced second slot of the pair kinds.
  int cin[3] = {carryIn[0], kind == k3 ? carryIn[1] : 32768 - carryIn[0], carryIn[2]};
  const Out m = Model(d, kind, x0, x0 + n, cin, out16, section);
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    const int got = out16 ? y16[i] : y8[i];
    if (got != m.y[x0 + i]) {
      if (!bad) *why = "luma x=" + std::to_string(x0 + i) + " got " + std::to_string(got) + " want " +
                       std::to_string(m.y[x0 + i]);
      ++bad;
    }
  }
  for (int i = 0; i < n / 2; ++i) {
    const int gu = out16 ? u16v[i] : u8v[i], gv = out16 ? v16[i] : v8[i];
    if (gu != m.u[x0 / 2 + i] || gv != m.v[x0 / 2 + i]) {
      if (!bad) *why = "chroma c=" + std::to_string(x0 / 2 + i);
      ++bad;
    }
  }
  if (kind != kRef) {
    // Carry mismatches count as failures but leave no text, so a failing run with an empty message
    // means that all pixels matched and only the state differs.
    bad += st.w[0] != m.carry[0];
    bad += st.w[1] != m.carry[1];
    if (kind == k3) bad += st.w[2] != m.carry[2];
  }
  return bad;
}

TEST(Merge601Kernels, StandardAndSixteenBitKernelsFollowTheBlendRules) {
  cv::RNG rng(601);
  for (int round = 0; round < 60; ++round) {
    // Weights up to 300 in some rounds: sums past the normaliser's last entry.
    Data d(rng, 128, round % 3 == 0 ? 300 : 256);
    // Starts lie on a group boundary, which the halved chroma and the 16-entry warp groups rely
    // on. The end may fall 0 to 3 columns short of one, to exercise the rounding up.
    const int x0 = 4 * rng.uniform(0, 4);
    const int x1 = x0 + 4 * rng.uniform(1, 24) - rng.uniform(0, 4);
    for (Kind k : {k3, kA, kB, kRef})
      for (bool out16 : {false, true}) {
        std::string why;
        EXPECT_EQ(RunAndCompare(d, k, x0, x1, out16, &why), 0)
            << "round " << round << " kind " << k << " 16-bit " << out16 << " " << why;
      }
  }
}

TEST(Merge601Kernels, GainsOfAGroupAlternateByColumnParity) {
  // Reference alone, tone 16 v, curve unused (hw 0): pixels 0 and 2 take
  // gain[x], pixels 1 and 3 gain[x + 1].
  cv::RNG rng(3);
  Data d(rng, 16, 256);
  for (int v = 0; v < 256; ++v) d.tone[512 + v] = (u16)(16 * v);
  for (int i = 0; i < 4096; ++i) d.lumaOut[i] = (u8)(i >> 4);
  d.e = 2;
  std::fill(d.hl.begin(), d.hl.end(), 0);
  std::fill(d.refY.begin(), d.refY.end(), 100);
  // Only these two gains should be used for the group at column 4. The zeros in the next two would
  // turn pixels 2 and 3 into 0 if a kernel indexed gain by its own column.
  d.gain[4] = 2048;
  d.gain[5] = 8191;
  d.gain[6] = 0;
  d.gain[7] = 0;
  std::vector<u8> y(4), u(2), v(2);
  HdrGain_MergePixRef_601(4, 0, 8, d.refY.data() + 4, d.refU.data() + 2, d.refV.data() + 2, d.tone.data() + 512, 2,
                          d.oH.data(), d.oU.data(), d.oV.data(), d.hl.data(), d.curve.data(), d.gain.data(),
                          d.lumaOut.data(), 0, d.chromaOut.data(), y.data(), u.data(), v.data());
  EXPECT_EQ(y, (std::vector<u8>{50, 199, 50, 199}));  // (1600 * 2048 >> 12) >> 4, (1600 * 8191 >> 12) >> 4
}

// ---- fine-map kernels ----

struct FineData {
  // Index is 3 * plane + source: planes are luma, U, V and sources are reference, first frame,
  // second frame. The model uses this to reach chroma rows as fo + 3 and fo + 6.
  std::vector<i16> rows[9];  // row0, A0, B0, row1, A1, B1, row2, A2, B2
  HdrFineRowSet set;
  FineData(cv::RNG& rng, int w) {
    for (int k = 0; k < 9; ++k) {
      rows[k].resize(w + 4);
      for (auto& v : rows[k]) v = (i16)(k % 3 == 0 ? 256 + rng.uniform(-40, 41) : rng.uniform(-70, 71));
    }
    // The set points into this object's own vectors, so it must not outlive them, and a copied
    // FineData would still point at the rows of the source object.
    set = HdrFineRowSet{rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(),
                        rows[5].data(), rows[6].data(), rows[7].data(), rows[8].data()};
  }
};

TEST(Merge601Kernels, FineMapKernelsFollowTheirRules) {
  cv::RNG rng(77);
  for (int round = 0; round < 40; ++round) {
    Data d(rng, 96, 256);
    FineData f(rng, 96);
    // Weights in 1/256 with A + B <= 256 (and the tie A + B = 256).
    for (int x = 0; x < 96; ++x) {
      d.wA[x] = (i16)rng.uniform(0, 257);
      // Keeps the reference weight 256 - A - B from going negative; every fourth round drives it
      // to exactly 0.
      d.wB[x] = (i16)(round % 4 == 0 ? 256 - d.wA[x] : rng.uniform(0, 257 - d.wA[x]));
    }
    const int x0 = 4 * rng.uniform(0, 3), x1 = x0 + 4 * rng.uniform(1, 18);
    const int n = x1 - x0;
    for (int kind = 0; kind < 4; ++kind)
      for (int y : {0, 1}) {
        // Marker bytes in the chroma buffers reveal any write on odd rows, where these kernels
        // must leave chroma untouched.
        std::vector<u8> Y(n), U(n / 2, 0x33), V(n / 2, 0x44);
        // No weight can be -1, so a slot that the kernel fails to store shows up in the check
        // after the last group.
        HdrFuseState st = {{-1, -1, -1}};
        const u8* rY = d.refY.data() + x0;
        const u8* rU = d.refU.data() + x0 / 2;
        const u8* rV = d.refV.data() + x0 / 2;
        const i16* warp = d.warp.data() + 4 * x0;
        switch (kind) {
          case 0:
            HdrGain_MergePix3Fine_601(nullptr, x0, (u8)y, x1, rY, rU, rV, warp, d.wA.data(), d.wB.data(), &st,
                                      d.lumaOut.data(), d.chromaOut.data(), Y.data(), U.data(), V.data(), &f.set);
            break;
          case 1:
            HdrGain_MergePixAFine_601(nullptr, x0, (u8)y, x1, rY, rU, rV, warp, d.wA.data(), &st, d.lumaOut.data(),
                                      d.chromaOut.data(), Y.data(), U.data(), V.data(), &f.set);
            break;
          case 2:
            HdrGain_MergePixBFine_601(nullptr, x0, (u8)y, x1, rY, rU, rV, warp, d.wB.data(), &st, d.lumaOut.data(),
                                      d.chromaOut.data(), Y.data(), U.data(), V.data(), &f.set);
            break;
          default:
            HdrGain_MergePixRefFine_601(nullptr, x0, (u8)y, x1, rY, rU, rV, d.lumaOut.data(), d.chromaOut.data(),
                                        Y.data(), U.data(), V.data(), f.rows[0].data(), f.rows[3].data(),
                                        f.rows[6].data());
        }
        int bad = 0;
        for (int x = x0; x < x1; x += 4) {
          const i16* F = &d.warp[4 * x];
          const i16* G = F + 8;
          int wa = 0, wb = 0;
          // For the B pair the frame data still comes from the first warp half, but its
          // corrections come from the B rows.
          int fo = 1;  // first frame's rows: 1 A, 2 B
          if (kind == 0) { wa = d.wA[x]; wb = d.wB[x]; }
          if (kind == 1) wa = d.wA[x];
          if (kind == 2) { wa = d.wB[x]; fo = 2; }
          const int wr = 256 - wa - wb;
          // Luma corrections are stored with 256 added, so 256 means no change; the chroma rows
          // further down are added directly.
          const int f0 = f.rows[0][x] - 256, mF = f.rows[fo][x] - 256, mG = f.rows[2][x] - 256;
          for (int j = 0; j < 4; ++j) {
            const int R = d.refY[x + j] + f0;
            // Weights total 256 and the shift removes 4 bits, which leaves 16 steps per unit, the
            // same as 16 * R. Corrected luma may leave 0..255 here and is clamped only after
            // blending, whereas chroma is saturated per source before it is weighted.
            long long s = kind == 3 ? 16LL * R
                                    : ((long long)R * wr + (long long)(F[2 * j] + mF) * wa +
                                       (kind == 0 ? (long long)(G[2 * j] + mG) * wb : 0)) >> 4;
            bad += Y[x - x0 + j] != d.lumaOut[Sat12(s)];
          }
          for (int p = 0; p < 2; ++p) {
            const int c = (x - x0) / 2 + p;
            if (y & 1) {
              bad += U[c] != 0x33 || V[c] != 0x44;
              continue;
            }
            const int rU2 = Sat8(d.refU[x / 2 + p] + f.rows[3][x]), rV2 = Sat8(d.refV[x / 2 + p] + f.rows[6][x]);
            int wantU, wantV;
            if (kind == 3) {
              wantU = d.chromaOut[16 * rU2];
              wantV = d.chromaOut[16 * rV2];
            } else {
              long long su = (long long)rU2 * wr + (long long)Sat8(F[4 * p + 1] + f.rows[fo + 3][x]) * wa;
              long long sv = (long long)rV2 * wr + (long long)Sat8(F[4 * p + 3] + f.rows[fo + 6][x]) * wa;
              if (kind == 0) {
                su += (long long)Sat8(G[4 * p + 1] + f.rows[5][x]) * wb;
                sv += (long long)Sat8(G[4 * p + 3] + f.rows[8][x]) * wb;
              }
              wantU = d.chromaOut[Clamp((int)(su >> 4), 0, 4095)];
              wantV = d.chromaOut[Clamp((int)(sv >> 4), 0, 4095)];
            }
            bad += U[c] != wantU || V[c] != wantV;
          }
          // The state holds the last group's weights in 1/256 units, without any ramp. The
          // reference-only kernel takes no state, so it is skipped.
          if (x + 4 >= x1 && kind != 3) {
            bad += st.w[0] != wa;
            bad += st.w[1] != (kind == 0 ? wb : wr);
            if (kind == 0) bad += st.w[2] != wr;
          }
        }
        EXPECT_EQ(bad, 0) << "round " << round << " kind " << kind << " y " << y;
      }
  }
}

TEST(Merge601Kernels, PlainKernelsBlendWithoutCorrections) {
  // The kernels without caller equal the corrected ones where no
  // correction applies.
  cv::RNG rng(19);
  Data d(rng, 64, 256);
  std::vector<u16> y(64), u(32), v(32), y2(64), u2(32), v2(32);
  HdrFuseState st;
  // Same inputs through the corrected kernel with every correction off:
  // frame luma above 32 and reference luma below 192 (rules 1 and 3 give the
  // tone sections), highlight weight 0 (no chroma offsets).
  for (size_t i = 0; i < d.warp.size(); i += 2) d.warp[i] = (i16)(33 + (d.warp[i] % 150 + 150) % 150);
  // Leaves 0 to 189, below the 192 at which highlight recovery begins.
  for (auto& r : d.refY) r = (u8)(r % 190);
  std::fill(d.hl.begin(), d.hl.end(), 0);
  st = HdrFuseState{{5000, 7000, 20768}};
  HdrGain_ApplyPix3Plain_601(0, 0, 64, d.refY.data(), d.refU.data(), d.refV.data(), d.tone.data(), d.e, y.data(),
                             u.data(), v.data(), d.warp.data(), nullptr, d.wRef.data(), d.wA.data(), d.wB.data(), &st);
  HdrFuseState st2 = {{5000, 7000, 20768}};
  HdrGain_ApplyPix3_601(0, 0, 64, d.refY.data(), d.refU.data(), d.refV.data(), d.tone.data(), d.e, y2.data(),
                        u2.data(), v2.data(), d.warp.data(), d.oS.data(), d.oH.data(), d.oU.data(), d.oV.data(),
                        d.wRef.data(), d.wA.data(), d.wB.data(), d.hl.data(), &st2, d.curve.data());
  EXPECT_TRUE(y == y2 && u == u2 && v == v2);
  // The carried weights must agree too, or the next piece of the row would start its ramp from a
  // different value.
  EXPECT_EQ(st.w[0], st2.w[0]);
  EXPECT_EQ(st.w[1], st2.w[1]);
  // The pair form with B's section against the B kernel (its reference
  // recovery is off below 192).
  st = HdrFuseState{{9000, 23768, 0}};
  // Copied before either call, since each kernel overwrites the state it is given and both must
  // start from 9000 and 23768.
  st2 = st;
  HdrGain_ApplyPixPairPlain_601(0, 0, 64, d.refY.data(), d.refU.data(), d.refV.data(), d.tone.data(), d.e, y.data(),
                                u.data(), v.data(), d.warp.data(), nullptr, d.wRef.data(), d.wB.data(), 256, &st);
  HdrGain_ApplyPixB_601(0, 0, 64, d.refY.data(), d.refU.data(), d.refV.data(), d.tone.data(), d.e, y2.data(), u2.data(),
                        v2.data(), d.warp.data(), d.oS.data(), d.oH.data(), d.oU.data(), d.oV.data(), d.wRef.data(),
                        d.wB.data(), d.hl.data(), 256, &st2, d.curve.data());
  EXPECT_TRUE(y == y2 && u == u2 && v == v2);
}

}  // namespace
