// 0x803 pixel kernels, warp fetch, colour guard and highlight fade against
// the pixel-by-pixel reference model and hand-computed cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "hdrfront/merge/hdr_merge_803.h"
#include "m422_ref.h"

namespace {

using m422::Inputs;
using m422::Opt;
using m422::Outputs;
using m422::Samples;

// Narrowing to a byte keeps just the low eight bits, so the int samples must already lie in
// 0..255; a larger value would wrap silently.
std::vector<uint8_t> Bytes(const std::vector<int>& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Warp row with `first` in the first half and `second` in the second.
std::vector<int16_t> Warp(const Samples& first, const Samples& second, int n) {
  // Each pixel takes four entries, but they are grouped by four pixels: 16 entries per group,
  // eight for each frame, with luma and chroma alternating. Pixel 5 is lane 1 of the group at 4,
  // so the first frame's luma is at 16 + 2 = 18 and the second frame's at 26. The loop reads and
  // writes whole groups, so n must be a multiple of 4.
  std::vector<int16_t> w(4 * n);
  for (int x = 0; x < n; x += 4) {
    int16_t* o = w.data() + 4 * x;
    const Samples* f[2] = {&first, &second};
    for (int h = 0; h < 2; ++h) {
      int16_t* q = o + 8 * h;
      for (int j = 0; j < 4; ++j) {
        q[2 * j] = (int16_t)f[h]->Y[x + j];
        q[2 * j + 1] = (int16_t)f[h]->C[x + j];
      }
    }
  }
  return w;
}

std::vector<int16_t> I16(const std::vector<int>& v) { return std::vector<int16_t>(v.begin(), v.end()); }

// Owns the inputs narrowed to the element types the kernels take. The model works on ints, so both
// sides start from the same numbers. Pointers handed to a kernel point into these vectors, so the
// object has to outlive the call.
struct Rows {
  std::vector<uint8_t> refY, refC;
  std::vector<int16_t> warpAB, warpB, corr[4], wRef, wA, wB, hl, fR[3], fA[3], fB[3];
  HdrFineRowSet fine;
  explicit Rows(const Inputs& in, int n) {
    refY = Bytes(in.R.Y);
    refC = Bytes(in.R.C);
    warpAB = Warp(in.A, in.B, n);
    // The two-frame B kernels get a row with B in the first half, where the A kernels find A. The
    // other frame still fills the second half.
    warpB = Warp(in.B, in.A, n);
    for (int k = 0; k < 4; ++k) corr[k] = I16(in.corr[k]);
    wRef = I16(in.wRef);
    wA = I16(in.wA);
    wB = I16(in.wB);
    hl = I16(in.hl);
    for (int k = 0; k < 3; ++k) {
      fR[k] = I16(in.fR[k]);
      fA[k] = I16(in.fA[k]);
      fB[k] = I16(in.fB[k]);
    }
  }
  // The pointers are moved on by x0, so entry 0 of a fine row belongs to pixel x0, like the other
  // per-pixel rows in RunLib.
  HdrFineRowSet Fine(int x0) {
    HdrFineRowSet f;
    f.row0 = fR[0].data() + x0; f.row1 = fR[1].data() + x0; f.row2 = fR[2].data() + x0;
    f.rowA0 = fA[0].data() + x0; f.rowA1 = fA[1].data() + x0; f.rowA2 = fA[2].data() + x0;
    f.rowB0 = fB[0].data() + x0; f.rowB1 = fB[1].data() + x0; f.rowB2 = fB[2].data() + x0;
    return f;
  }
};

// The order matters: ExpectSame picks the first four by comparing with kMergeRef. The first eight
// write bytes and the rest 16-bit samples, and a new entry needs a case in both RunLib and Model.
enum Kernel {
  kMerge3, kMergeA, kMergeB, kMergeRef, kFine3, kFineA, kFineB, kFineRef,
  kApply3, kApplyA, kApplyB, kApplyRef, kPlain3, kPlainPair
};

// Ints hold both output widths, so one comparison serves 8-bit and 16-bit kernels. Entries before
// x0 stay at -1, and st is the smoothing state after the call.
struct Result {
  std::vector<int> Y, C;
  int st[3];
};

// Runs one library kernel and unpacks its output over [x0, x1).
Result RunLib(Kernel k, const Inputs& in, int n, const int st0[3]) {
  Rows r(in, n);
  const int x0 = in.x0, x1 = in.x1;
  // The kernels update the state in place. Working on a copy leaves st0 untouched, so the model
  // can start from the same values.
  HdrFuseState st = {{st0[0], st0[1], st0[2]}};
  // The buffers run to n, the span rounded up to whole groups of four, not to x1, because the
  // output of the last partial group is compared as well.
  std::vector<uint8_t> outY8(n, 0), outC8(n, 0);
  std::vector<uint16_t> outY16(n, 0), outC16(n, 0);
  const uint8_t* rY = r.refY.data() + x0;
  const uint8_t* rC = r.refC.data() + x0;
  const uint16_t* tone = in.tone.data();
  // Warp rows hold four entries per pixel, hence 4 * x0. This lands on the start of a group just
  // when x0 is a multiple of 4, as it is in the spans used here.
  const int16_t* w3 = r.warpAB.data() + 4 * x0;
  const int16_t* wb = r.warpB.data() + 4 * x0;
  const int16_t *c0 = r.corr[0].data() + x0, *c1 = r.corr[1].data() + x0, *c2 = r.corr[2].data() + x0,
                *c3 = r.corr[3].data() + x0;
  const int16_t *wR = r.wRef.data() + x0, *wA = r.wA.data() + x0, *wB = r.wB.data() + x0, *hl = r.hl.data() + x0;
  const uint16_t* g = in.gain.data() + x0;
  const uint16_t* c812 = in.c812.data();
  const uint8_t *lo = in.lumaOut.data(), *co = in.chromaOut.data();
  uint8_t* o8 = outY8.data() + x0;
  uint8_t* oc8 = outC8.data() + x0;
  uint16_t* o16 = outY16.data() + x0;
  uint16_t* oc16 = outC16.data() + x0;
  HdrFineRowSet f = r.Fine(x0);
  const int s = in.s;
  bool is8 = true;
  // The two switches split the kernels by output type. A kernel not found here clears is8 and is
  // run by the second switch; an 8-bit one falls through that switch's default, so one kernel runs
  // per call.
  switch (k) {
    case kMerge3: HdrGain_MergePix3_803(x0, x1, rY, rC, tone, s, o8, oc8, &st, w3, c0, c1, c2, c3, wR, wA, wB, hl, c812, g, lo, co); break;
    case kMergeA: HdrGain_MergePixA_803(x0, x1, rY, rC, tone, s, o8, oc8, &st, w3, c0, c1, c2, c3, wR, wA, hl, c812, g, lo, co); break;
    case kMergeB: HdrGain_MergePixB_803(x0, x1, rY, rC, tone, s, o8, oc8, &st, wb, c1, wR, wB, 256, c812, g, lo, co); break;
    // The reference-alone kernels without fine rows take a pointer to the third 256-entry block of
    // the tone table. The fine one below takes the start of the table, so the two calls are not
    // interchangeable.
    case kMergeRef: HdrGain_MergePixRef_803(x0, x1, rY, rC, tone + 512, s, o8, oc8, c1, c2, c3, hl, c812, g, lo, co); break;
    case kFine3: HdrGain_MergePix3Fine_803(x0, x1, rY, rC, tone, s, o8, oc8, &st, w3, wR, wA, wB, &f, g, lo, co); break;
    case kFineA: HdrGain_MergePixAFine_803(x0, x1, rY, rC, tone, s, o8, oc8, &st, w3, wR, wA, &f, g, lo, co); break;
    case kFineB: HdrGain_MergePixBFine_803(x0, x1, rY, rC, tone, s, o8, oc8, &st, wb, wR, wB, &f, 256, g, lo, co); break;
    case kFineRef: HdrGain_MergePixRefFine_803(x0, x1, rY, rC, tone, s, o8, oc8, &f, g, lo, co); break;
    default: is8 = false;
  }
  switch (k) {
    case kApply3: HdrGain_ApplyPix3_803(x0, x1, rY, rC, tone, s, o16, oc16, &st, w3, c0, c1, c2, c3, wR, wA, wB, hl, c812); break;
    case kApplyA: HdrGain_ApplyPixA_803(x0, x1, rY, rC, tone, s, o16, oc16, &st, w3, c0, c1, c2, c3, wR, wA, hl, c812); break;
    case kApplyB: HdrGain_ApplyPixB_803(x0, x1, rY, rC, tone, s, o16, oc16, &st, wb, c1, wR, wB, 256, c812); break;
    case kApplyRef: HdrGain_ApplyPixRef_803(x0, x1, rY, rC, tone + 512, s, o16, oc16, c1, c2, c3, hl, c812); break;
    case kPlain3: HdrGain_ApplyPix3Plain_803(x0, x1, rY, rC, tone, s, o16, oc16, &st, w3, wR, wA, wB); break;
    case kPlainPair: HdrGain_ApplyPixPairPlain_803(x0, x1, rY, rC, tone, s, o16, oc16, &st, wb, wR, wB, 256); break;
    default: break;
  }
  Result res;
  res.Y.assign(n, -1);
  res.C.assign(n, -1);
  // Copying starts at x0 but goes on to n, past x1, so the padding pixels of the last group reach
  // the comparison too.
  for (int x = x0; x < n; ++x) {
    res.Y[x] = is8 ? outY8[x] : outY16[x];
    res.C[x] = is8 ? outC8[x] : outC16[x];
  }
  for (int i = 0; i < 3; ++i) res.st[i] = st.w[i];
  return res;
}

// Translates a kernel into the frames and options of the model. pullB is set for the two 8-bit
// merges that use B with offset rows, and not for the fine or 16-bit kernels, which take B's
// chroma as it is. The plain pair kernel is run on B's warp row, so it is modelled as B with the
// reference.
void Model(Kernel k, m422::Set* set, Opt* o) {
  *o = Opt();
  switch (k) {
    case kMerge3: *set = m422::kThree; o->pullB = true; break;
    case kMergeA: *set = m422::kA; break;
    case kMergeB: *set = m422::kB; o->pullB = true; break;
    case kMergeRef: *set = m422::kRef; break;
    case kFine3: *set = m422::kThree; o->fine = true; break;
    case kFineA: *set = m422::kA; o->fine = true; break;
    case kFineB: *set = m422::kB; o->fine = true; break;
    case kFineRef: *set = m422::kRef; o->fine = true; break;
    case kApply3: *set = m422::kThree; o->out8 = false; break;
    case kApplyA: *set = m422::kA; o->out8 = false; break;
    case kApplyB: *set = m422::kB; o->out8 = false; break;
    case kApplyRef: *set = m422::kRef; o->out8 = false; break;
    case kPlain3: *set = m422::kThree; o->out8 = false; o->plain = true; break;
    case kPlainPair: *set = m422::kB; o->out8 = false; o->plain = true; break;
  }
}

// Runs model and kernel from the same inputs and state and demands exact equality. A failed ASSERT
// leaves this function but not its caller, so the remaining kernels are still tried.
void ExpectSame(Kernel k, const Inputs& in, int n, const int st0[3]) {
  m422::Set set;
  Opt o;
  Model(k, &set, &o);
  // The four merge kernels with offset rows use a gain for each pixel and separate tables for the
  // two chroma bytes. This relies on the order of the Kernel enum.
  if (k <= kMergeRef) o.gainPerPixel = o.twoTables = true;
  const Outputs want = m422::Run(in, set, o, st0);
  const Result got = RunLib(k, in, n, st0);
  for (int x = in.x0; x < n; ++x) {
    ASSERT_EQ(got.Y[x], want.Y[x]) << "kernel " << k << " luma x " << x << " s " << in.s;
    ASSERT_EQ(got.C[x], want.C[x]) << "kernel " << k << " chroma sample " << x << " s " << in.s;
  }
  // The reference kernels take no state, so nothing is compared for them. Two-frame kernels are
  // checked on the first two entries, since the third has no frame behind it.
  if (set != m422::kRef)
    for (int i = 0; i < (set == m422::kThree ? 3 : 2); ++i) EXPECT_EQ(got.st[i], want.st[i]) << "state " << i;
}

// Three seeds, three spans, three shifts, 14 kernels and two starting states give 756 comparisons.
TEST(Merge803Kernels, EveryKernelMatchesTheReferenceModel) {
  std::mt19937 rng(803);
  const Kernel all[] = {kMerge3, kMergeA, kMergeB, kMergeRef, kFine3, kFineA, kFineB,
                        kFineRef, kApply3, kApplyA, kApplyB, kApplyRef, kPlain3, kPlainPair};
  // A full span, one whose length is not a multiple of 4 (61 pixels), and a single pixel. The
  // starts 0, 4 and 8 are group boundaries, which the warp row layout needs.
  const int spans[][2] = {{0, 64}, {4, 4 + 61}, {8, 9}};
  for (int seed = 0; seed < 3; ++seed)
    for (auto sp : spans)
      for (int s = 0; s <= 2; ++s) {
        Inputs in;
        in.x0 = sp[0];
        in.x1 = sp[1];
        in.s = s;
        // Rounds the length up to whole groups: 4..65 gives 4 + 4 * 16 = 68, and 8..9 gives 12.
        // The rows must be filled that far because the last group is read whole.
        const int n = in.x0 + 4 * ((in.x1 - in.x0 + 3) / 4);
        m422::FillTables(&in, rng);
        m422::FillRows(&in, n, rng);
        // One start shares the weight almost equally (3 * 10922 = 32766), the other puts all of
        // 32768 on the second entry, so the smoothing is seen from a balanced and from an extreme
        // state.
        const int starts[2][3] = {{10922, 10922, 10922}, {0, 32768, 0}};
        for (Kernel k : all)
          for (auto& st0 : starts) ExpectSame(k, in, n, st0);
      }
}

// Tables that give frame A the whole weight: weight curve 256, A's weight
// 128 (raw 128), reference weight 0, normalisation 256 at 128.
Inputs OneFrameA(int n) {
  Inputs in;
  in.x0 = 0;
  in.x1 = n;
  in.s = 2;
  // Four blocks of 256 entries followed by 769 normalisation entries, one for each weight sum
  // 0..768.
  in.tone.assign(1024 + 769, 0);
  for (int i = 0; i < 256; ++i) {
    // Different slopes show which block a result came from: frame A's luma 33 becomes 528, while
    // reference luma 191 becomes 1528 through the third block.
    in.tone[i] = (uint16_t)(16 * i);
    in.tone[256 + i] = (uint16_t)(12 * i);
    in.tone[512 + i] = (uint16_t)(8 * i);
    in.tone[768 + i] = 256;
  }
  // Starts at 1 to avoid dividing by zero; entry 0 keeps its 0. Entry 128 is 256, and 128 * 256 =
  // 32768 is the full weight.
  for (int k = 1; k <= 768; ++k) in.tone[1024 + k] = (uint16_t)(32768 / k);
  in.c812.assign(256, 1000);
  in.lumaOut.resize(4096);
  for (int i = 0; i < 4096; ++i) in.lumaOut[i] = (uint8_t)(i >> 4);
  in.chromaOut.resize(8192);
  // Both halves hold the same ramp, so the choice of half shows in a result just when a test
  // replaces the table.
  for (int i = 0; i < 8192; ++i) in.chromaOut[i] = (uint8_t)((i & 4095) >> 4);
  std::mt19937 rng(7);
  // The random fill comes first and the constants are written over it. What is not set below, such
  // as the frames' samples, stays random, so a test must set each input its expected value depends
  // on.
  m422::FillRows(&in, n, rng);
  for (auto& c : in.corr)
    for (auto& e : c) e = 0;
  for (int x = 0; x < n; ++x) {
    in.wRef[x] = 0;
    in.wA[x] = 128;
    in.wB[x] = 0;
    in.hl[x] = 256;
  }
  return in;
}

TEST(Merge803Kernels, ShadowRecoveryThresholds) {
  // A luma 15 and 16 take the replacement 4 * 1000, 32 and 33 the tone
  // value 16 * Y, 24 the half-way crossfade.
  const int ya[] = {15, 16, 24, 32, 33};
  // Between 16 and 32 the tone value gains a sixteenth per luma step. At 24 the tone value is 16 *
  // 24 = 384, and (3072 + 32000) >> 4 = 2192.
  const int want[] = {4000, 4000, (8 * 384 + 8 * 4000) >> 4, 512, 528};
  const int n = 4 * 5;
  Inputs in = OneFrameA(n);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) in.A.Y[4 * i + j] = ya[i];
  // The state starts at the weight the rows themselves ask for, so frame A counts in full from the
  // first group on.
  const int st0[3] = {32768, 0, 0};
  const Result got = RunLib(kApplyA, in, n, st0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(got.Y[4 * i + j], want[i]) << "A luma " << ya[i];
}

TEST(Merge803Kernels, ShadowOffsetClampsTheCurveIndex) {
  const int n = 8;
  Inputs in = OneFrameA(n);
  in.c812.assign(256, 500);
  in.c812[0] = 111;
  in.c812[255] = 999;
  // Luma 10 lies below the crossfade, so the output is purely the replacement. The offsets make
  // the index 10 - 50 = -40, held at 0, and 10 + 250 = 260, held at 255: 4 * 111 = 444 and 4 * 999
  // = 3996. An index left inside the curve would give 2000.
  for (int x = 0; x < n; ++x) in.A.Y[x] = 10;
  for (int x = 0; x < 4; ++x) in.corr[0][x] = -50;
  for (int x = 4; x < 8; ++x) in.corr[0][x] = 250;
  const int st0[3] = {32768, 0, 0};
  const Result got = RunLib(kApplyA, in, n, st0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(got.Y[x], 444);
  for (int x = 4; x < 8; ++x) EXPECT_EQ(got.Y[x], 3996);
}

TEST(Merge803Kernels, HighlightRecoveryThresholdsAndWeight) {
  // Reference alone at expShift 2: the luma sample is the recovered value.
  struct Case {
    // The crossfade runs over 32 steps from 192 to 224: luma 223 gives (1784 + 124000) >> 5 =
    // 3930. The highlight weight then mixes that with the tone value, so 230 at weight 128 gives
    // (235520 + 512000) >> 8 = 2920. A zero or negative weight must leave the tone value, not
    // extrapolate beyond it.
    int yr, hl, want;
  } cases[] = {
      {191, 256, 8 * 191},
      {192, 256, 8 * 192},
      {223, 256, (1 * 8 * 223 + 31 * 4000) >> 5},
      {224, 256, 4000},
      {230, 128, (128 * 8 * 230 + 128 * 4000) >> 8},
      {230, 0, 8 * 230},
      {230, -3, 8 * 230},
  };
  const int n = 4 * 7;
  Inputs in = OneFrameA(n);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 4; ++j) {
      in.R.Y[4 * i + j] = cases[i].yr;
      in.hl[4 * i + j] = cases[i].hl;
    }
  const int st0[3] = {0, 0, 0};
  const Result got = RunLib(kApplyRef, in, n, st0);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(got.Y[4 * i + j], cases[i].want) << "ref luma " << cases[i].yr;
}

TEST(Merge803Kernels, ChromaOffsetThresholds) {
  // U 100 with offset 64 (V 50 with offset -32): not at pair luma 192, a
  // thirty-second at 193, 8/32 at 200, in full from 224; chroma times 64.
  struct Case {
    int yr, u, v;
  } cases[] = {{192, 100, 50}, {193, 102, 49}, {200, 116, 42}, {224, 164, 18}, {225, 164, 18}};
  const int n = 4 * 5;
  Inputs in = OneFrameA(n);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) {
      const int x = 4 * i + j;
      in.R.Y[x] = cases[i].yr;
      // Even chroma bytes take their offset from corr[2], odd ones from corr[3]. Opposite signs
      // make a swap visible. All four lumas of a group are equal, so the pair luma is the same
      // however it is formed.
      in.R.C[x] = (x & 1) ? 50 : 100;
      in.corr[2][x] = 64;
      in.corr[3][x] = -32;
    }
  const int st0[3] = {0, 0, 0};
  const Result got = RunLib(kApplyRef, in, n, st0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got.C[4 * i], cases[i].u * 64) << "pair luma " << cases[i].yr;
    EXPECT_EQ(got.C[4 * i + 1], cases[i].v * 64) << "pair luma " << cases[i].yr;
  }
}

TEST(Merge803Kernels, NormalisationIndexIsClamped) {
  // Weight rows above 256 (raw weights summing past 768) read the last
  // normalisation entry, not past the table.
  const int n = 8;
  Inputs in;
  std::mt19937 rng(3);
  in.x0 = 0;
  in.x1 = n;
  m422::FillTables(&in, rng);
  m422::FillRows(&in, n, rng);
  for (int x = 0; x < n; ++x) in.wRef[x] = in.wA[x] = in.wB[x] = 30000;
  std::vector<uint16_t> exact(in.tone.begin(), in.tone.end());  // exact size: 1024 + 769
  in.tone = exact;
  const int st0[3] = {10922, 10922, 10922};
  // The 16-bit and the 8-bit kernel are separate functions, so each is run on the oversized
  // weights.
  ExpectSame(kApply3, in, n, st0);
  ExpectSame(kMerge3, in, n, st0);
}


TEST(Merge803Kernels, GainPerPixelAndTwoChromaTables) {
  // gainRow 4096 at pixel 0 and 8192 at pixel 1: only pixel 1 is doubled;
  // the first chroma byte reads the table's upper half.
  const int n = 4;
  Inputs in = OneFrameA(n);
  // With slope 4, luma 100 becomes 400 and the output table's i >> 2 turns it back into 100. Gain
  // 4096 is unity; 8192 doubles 400 to 800, which reads 200.
  for (int i = 0; i < 256; ++i) in.tone[512 + i] = (uint16_t)(4 * i);
  in.lumaOut.resize(4096);
  for (int i = 0; i < 4096; ++i) in.lumaOut[i] = (uint8_t)std::min(255, i >> 2);
  in.chromaOut.resize(8192);
  // The halves run in opposite directions so they can be told apart. Chroma 60 reads index 960 of
  // its half: 960 >> 4 = 60 below, 255 - 60 = 195 above.
  for (int i = 0; i < 8192; ++i) in.chromaOut[i] = (uint8_t)(i < 4096 ? (i >> 4) : 255 - ((i - 4096) >> 4));
  for (int x = 0; x < n; ++x) {
    in.R.Y[x] = 100;
    in.R.C[x] = 60;
    in.hl[x] = 0;
    in.gain[x] = 4096;
  }
  in.gain[1] = 8192;
  const int st0[3] = {0, 0, 0};
  const Result got = RunLib(kMergeRef, in, n, st0);
  EXPECT_EQ(got.Y[0], 100);
  EXPECT_EQ(got.Y[1], 200);
  EXPECT_EQ(got.Y[2], 100);
  EXPECT_EQ(got.C[0], 255 - 60);  // first byte: upper half
  EXPECT_EQ(got.C[1], 60);        // second byte: lower half
}

TEST(Merge803Kernels, FrameBChromaPulledTowardNeutralInTheEightBitMerge) {
  // B alone (weight 32768 through the two-frame kernel), chroma 255 enters
  // as 223 and 0 as 32 in the 8-bit merge; the 16-bit pass keeps 255 and 0.
  const int n = 4;
  Inputs in = OneFrameA(n);
  for (int x = 0; x < n; ++x) {
    // wRef is already 0, so B carries the whole weight and its chroma comes out unmixed.
    in.wB[x] = 128;
    in.B.C[x] = (x & 1) ? 0 : 255;
    in.R.Y[x] = 100;
  }
  in.chromaOut.resize(8192);
  for (int i = 0; i < 8192; ++i) in.chromaOut[i] = (uint8_t)((i & 4095) >> 4);
  const int st0[3] = {32768, 0, 0};
  const Result m = RunLib(kMergeB, in, n, st0);
  // Both extremes move 32 steps toward 128: 255 to 223 and 0 to 32. The 16-bit output below has
  // six fractional bits and no pull, hence 255 * 64.
  EXPECT_EQ(m.C[0], 223);
  EXPECT_EQ(m.C[1], 32);
  const Result a = RunLib(kApplyB, in, n, st0);
  EXPECT_EQ(a.C[0], 255 * 64);
  EXPECT_EQ(a.C[1], 0);
}

// --- Warp fetch, guard and fade -----------------------------------------

struct Ctx {
  HdrFrontContext c;
  Ctx() {
    // Clearing everything leaves pointers null and shifts zero, so a test sets just the fields it
    // depends on.
    std::memset(&c, 0, sizeof(c));
    c.aiStageConst[0] = 256;
    c.aiStageConst[1] = 128;
    c.aiStageConst[2] = 127;
    c.aiStageConst[3] = 8;
    c.aiStageConst[4] = 12;
    c.aiStageConst[5] = 16;
  }
};

std::vector<uint8_t> RandomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<uint8_t> p((size_t)w * h);
  for (auto& e : p) e = (uint8_t)d(rng);
  return p;
}

TEST(Merge803Fetch, WholePixelShiftTakesThePairRightOfAnOddSource) {
  Ctx cx;
  const int W = 32, H = 8;
  auto luma = RandomPlane(W, H, 1), chroma = RandomPlane(W, H, 2), ref = RandomPlane(W, H, 3);
  const int shifts[][2] = {{2, -1}, {3, 1}, {-1, 0}};
  for (auto sh : shifts) {
    const int dx = sh[0], dy = sh[1], y = 4;
    // No byte can be -7, so an entry the fetch fails to write shows up as a mismatch.
    std::vector<int16_t> out(4 * W, -7);
    HdrGain_ShiftGroup803(&cx.c, W, H, dx * 65536, dy * 65536, 0, 0, 8, y, 24, W, luma.data(), chroma.data(),
                          ref.data(), nullptr, out.data() + 4 * 8);
    // The source is the destination minus the shift, on both axes: dy -1 at row 4 reads row 5.
    const uint8_t* sY = luma.data() + (y - dy) * W;
    const uint8_t* sC = chroma.data() + (y - dy) * W;
    for (int x = 8; x < 24; x += 4) {
      const int sx = x - dx;
      // Chroma must start on an even byte to keep U and V in order. With shift 3, pixel 8 comes
      // from column 5 and takes its chroma from 6; with shift 2 it comes from 6 and stays there.
      const int q = (sx + 1) & ~1;
      for (int j = 0; j < 4; ++j) EXPECT_EQ(out[4 * x + 2 * j], sY[sx + j]);
      EXPECT_EQ(out[4 * x + 1], sC[q]);
      EXPECT_EQ(out[4 * x + 3], sC[q + 1]);
      EXPECT_EQ(out[4 * x + 5], sC[q + 2]);
      EXPECT_EQ(out[4 * x + 7], sC[q + 3]);
    }
  }
}

TEST(Merge803Fetch, BilinearFetchAgainstFormula) {
  Ctx cx;
  const int W = 40, H = 12;
  auto luma = RandomPlane(W, H, 5), chroma = RandomPlane(W, H, 6);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> dp(-5 * 65536, 5 * 65536), ds(-300, 300);
  for (int t = 0; t < 50; ++t) {
    const int posX = dp(rng), posY = dp(rng), stX = ds(rng) * 16, stY = ds(rng) * 16;
    const int y = 5, x0 = 8, x1 = 32;
    std::vector<int16_t> out(4 * W, 0);
    HdrGain_WarpGroup803(&cx.c, W, H, posX, posY, stX, stY, x0, y, x1, W, luma.data(), chroma.data(), nullptr,
                         nullptr, out.data() + 4 * x0);
    int px = posX, py = posY;
    for (int x = x0; x < x1; x += 4) {
      // Positions are 16.16 fixed point; shifting by 12 leaves sixteenths of a pixel.
      const int sx16 = 16 * x - (px >> 12), sy16 = 16 * y - (py >> 12);
      // Masking gives a fraction of 0..15 for negative positions too: -3 sixteenths is pixel -1
      // with fraction 13. It is taken before the clamp below, so a clamped position keeps its
      // fraction.
      const int fx = sx16 & 15, fy = sy16 & 15;
      // The limits come from the furthest sample read. Lane 3 needs column sxi + 4, at most W - 1,
      // and the lower row is syi + 1, at most H - 1. At W - 5 = 35 the chroma pair starts at 36
      // and also ends on the last column.
      const int sxi = std::min(W - 5, std::max(0, sx16 >> 4)), syi = std::min(H - 2, std::max(0, sy16 >> 4));
      auto Y = [&](int r, int c) { return (int)luma[(size_t)r * W + c]; };
      for (int j = 0; j < 4; ++j) {
        const double top = Y(syi, sxi + j) + (Y(syi, sxi + j + 1) - Y(syi, sxi + j)) * fx / 16.0;
        const double bot = Y(syi + 1, sxi + j) + (Y(syi + 1, sxi + j + 1) - Y(syi + 1, sxi + j)) * fx / 16.0;
        // The exact result is a multiple of 1/256, so the small addition absorbs rounding noise
        // without ever reaching the next integer.
        EXPECT_EQ(out[4 * x + 2 * j], (int)std::floor(top + (bot - top) * fy / 16.0 + 1e-9));
      }
      // Chroma is not interpolated: it comes from the upper row, at the same rounded-up pair as in
      // the whole-pixel fetch.
      const int q = (sxi + 1) & ~1;
      const uint8_t* c0 = chroma.data() + (size_t)syi * W;
      EXPECT_EQ(out[4 * x + 1], c0[q]);
      EXPECT_EQ(out[4 * x + 7], c0[q + 3]);
      // The position moves on once per group, so the four pixels of a group share one
      // displacement.
      px += stX;
      py += stY;
    }
  }
}

TEST(Merge803Guard, ColourGuardCaseTable) {
  // One group per case; offsets 64 on both bytes of both pairs, highlight
  // weight 256 (128 in the last case).
  struct Case {
    // dR and dA are the distances of the reference's and frame A's chroma from 128. At dR 33 the
    // offset becomes (31 * 64) >> 5 = 62, and at 48 it is 32, which highlight weight 128 halves to
    // 16.
    int ru, rv, au, av, hl, want;
  } cases[] = {
      {128 + 7, 128, 128, 128, 256, (7 * 64) >> 4},             // dR 7, dA 0: 7/16
      {128 + 8, 128, 128, 128, 256, 0},                         // dR 8: cleared
      {128 + 7, 128, 128 + 32, 128, 256, 0},                    // dA 32: not the quiet case; dR 7 < 33
      {128 + 48, 128, 128 + 40, 128, 256, 32},                  // dR 48: half
      {128 + 32, 128, 128 + 40, 128, 256, 0},                   // dR 32: below 33, cleared
      {128 + 33, 128, 128 + 40, 128, 256, ((64 - 33) * 64) >> 5},
      {128 + 64, 128, 128 + 40, 128, 256, 0},                   // dR 64: (64 - 64) -> 0
      {128 + 65, 128, 128 + 40, 128, 256, 0},                   // dR 65: cleared
      {128 + 48, 128, 128 + 40, 128, 128, 16},                  // scaled by 128 / 256
      {128 + 48, 128, 128 + 40, 128, 0, 64},                    // no highlight weight: untouched
  };
  const int nc = 10, W = 4 * nc;
  Ctx cx;
  cx.c.iValidLeft = 0;
  cx.c.iValidTop = 0;
  cx.c.iValidWidth = W;
  cx.c.iValidHeight = 16;
  cx.c.iSrcWidth = W;
  cx.c.iSrcHeight = 16;
  std::vector<uint8_t> rc(W), ac(W);
  std::vector<int16_t> hl(W), c2(W, 64), c3(W, 64);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < 4; ++j) {
      rc[4 * i + j] = (uint8_t)((j & 1) ? cases[i].rv : cases[i].ru);
      ac[4 * i + j] = (uint8_t)((j & 1) ? cases[i].av : cases[i].au);
      hl[4 * i + j] = (int16_t)cases[i].hl;
    }
  // Row 8 has to be a row the guard works on, otherwise the offsets would all stay at 64.
  HdrGain_ColourGuard803(&cx.c, hl.data(), 8, nullptr, nullptr, ac.data(), rc.data(), 0, 0, 0, c2.data(), c3.data());
  for (int i = 0; i < nc; ++i) {
    EXPECT_EQ(c2[4 * i], cases[i].want) << "case " << i;
    EXPECT_EQ(c3[4 * i], cases[i].want) << "case " << i;
    EXPECT_EQ(c2[4 * i + 2], cases[i].want) << "case " << i;
    EXPECT_EQ(c3[4 * i + 2], cases[i].want) << "case " << i;
  }
}

TEST(Merge803Guard, RowWindowAndFrameABounds) {
  // alignShiftY 2, overlap height 16: rows 6 .. 14 are worked, 5 and 15 not.
  // alignShiftX 4: the group at x 0 reads frame A's columns -4 .. -1 and is
  // skipped.
  const int W = 16;
  Ctx cx;
  cx.c.iValidWidth = W;
  cx.c.iValidHeight = 16;
  cx.c.iSrcWidth = W;
  cx.c.iSrcHeight = 16;
  cx.c.aiShift[0][1] = 2;
  std::vector<uint8_t> lumaA(W, 250), rc(W, 128), ac(W, 128);
  std::vector<int16_t> hl(W, 256);
  const int rows[][2] = {{5, 0}, {6, 1}, {14, 1}, {15, 0}};
  for (auto r : rows) {
    // Guard and fade change the offset rows in place, so each row number starts from fresh ones.
    std::vector<int16_t> c1(W, 64), c2(W, 64), c3(W, 64);
    HdrGain_ColourGuard803(&cx.c, hl.data(), r[0], nullptr, nullptr, ac.data(), rc.data(), 0, 0, 0, c2.data(),
                           c3.data());
    HdrGain_HighlightFade803(&cx.c, hl.data(), r[0], lumaA.data(), nullptr, nullptr, nullptr, 0, 0, c1.data());
    EXPECT_EQ(c2[0], r[1] ? 0 : 64) << "row " << r[0];  // dR 0, dA 0: 0/16
    // Frame A luma 250 keeps 256 - 250 = 6 sixteenths of the offset: (6 * 64) >> 4 = 24.
    EXPECT_EQ(c1[0], r[1] ? (6 * 64) >> 4 : 64) << "row " << r[0];
  }
  cx.c.aiShift[0][0] = 4;
  std::vector<int16_t> c1(W, 64), c2(W, 64), c3(W, 64);
  HdrGain_ColourGuard803(&cx.c, hl.data(), 8, nullptr, nullptr, ac.data(), rc.data(), 0, 0, 0, c2.data(), c3.data());
  HdrGain_HighlightFade803(&cx.c, hl.data(), 8, lumaA.data(), nullptr, nullptr, nullptr, 0, 0, c1.data());
  EXPECT_EQ(c2[0], 64);
  EXPECT_EQ(c1[0], 64);
  // The group at x 4 reads frame A's columns 0..3, which exist, so it is treated as before the
  // shift.
  EXPECT_EQ(c2[4], 0);
  EXPECT_EQ(c1[4], (6 * 64) >> 4);
}

TEST(Merge803Guard, HighlightFadeSteps) {
  // Frame A luma 240 keeps the offset, 241 keeps 15/16, 255 keeps 1/16.
  const int W = 4;
  Ctx cx;
  cx.c.iValidWidth = W;
  cx.c.iValidHeight = 16;
  std::vector<uint8_t> lumaA = {240, 241, 250, 255};
  // A highlight weight of 1 already gives the full fade; unlike in the colour guard, the weight
  // does not scale the result.
  std::vector<int16_t> hl(W, 1), c1(W, 160);
  HdrGain_HighlightFade803(&cx.c, hl.data(), 8, lumaA.data(), nullptr, nullptr, nullptr, 0, 0, c1.data());
  EXPECT_EQ(c1[0], 160);
  EXPECT_EQ(c1[1], 150);
  EXPECT_EQ(c1[2], 60);
  EXPECT_EQ(c1[3], 10);
}

}  // namespace

#include <opencv2/imgproc.hpp>

namespace {

TEST(Merge803Fetch, SubPixelLumaWithinOneOfOpenCvRemap) {
  // A constant displacement of (0.375, -0.625) pixels: the fetched lumas of
  // the rows inside the frame are within 1 of cv::remap (INTER_LINEAR) at
  // (x - 0.375, y + 0.625).
  HdrFrontContext c;
  std::memset(&c, 0, sizeof(c));
  c.aiStageConst[4] = 12;
  const int W = 64, H = 24;
  std::vector<uint8_t> luma = RandomPlane(W, H, 31), chroma = RandomPlane(W, H, 32);
  cv::Mat src(H, W, CV_8UC1, luma.data()), mx(H, W, CV_32FC1), my(H, W, CV_32FC1), want;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      mx.at<float>(y, x) = x - 0.375f;
      my.at<float>(y, x) = y + 0.625f;
    }
  cv::remap(src, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  // Both displacements are exact in sixteenths (6 and -10), so the fetch loses nothing in the
  // position.
  const int posX = (int)(0.375 * 65536), posY = (int)(-0.625 * 65536);
  int worst = 0;
  // The rows and columns stay far enough inside the frame that neither side has to clamp, so
  // border handling does not enter the comparison.
  for (int y = 1; y < H - 2; ++y) {
    std::vector<int16_t> out(4 * W, 0);
    HdrGain_WarpGroup803(&c, W, H, posX, posY, 0, 0, 4, y, W - 4, W, luma.data(), chroma.data(), nullptr, nullptr,
                         out.data() + 16);
    for (int x = 4; x < W - 4; ++x) {
      // Finds the pixel's luma in the grouped layout: x 6 is lane 2 of the group at 4, entry 16 +
      // 4 = 20.
      const int d = std::abs(out[4 * (x & ~3) + 2 * (x & 3)] - (int)want.at<uint8_t>(y, x));
      worst = std::max(worst, d);
    }
  }
  // The fetch rounds down while remap rounds to nearest, so a difference of 1 is expected.
  EXPECT_LE(worst, 1);
}

}  // namespace
