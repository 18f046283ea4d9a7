// 0x501 pixel kernels and warp fetch against the pixel-by-pixel reference
// model and hand-computed cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "hdrfront/merge/hdr_merge_501.h"
#include "m422_ref.h"

namespace {

using m422::Inputs;
using m422::Opt;
using m422::Outputs;
using m422::Samples;

// Lays the model's samples out as packed 4:2:2 bytes: lumas on even bytes, chroma on odd ones.
// Samples::C has one entry per pixel column, U at even and V at odd columns, so columns 0 to 3
// become Y0 C0 Y1 C1 Y2 C2 Y3 C3. n must be even: with n = 3 the second pair would write byte 7 of
// a 6-byte row.
std::vector<uint8_t> Pack(const Samples& s, int n) {
  std::vector<uint8_t> row(2 * n);
  for (int x = 0; x < n; ++x) row[2 * x] = (uint8_t)s.Y[x];
  for (int k = 0; 2 * k < n; ++k) {
    row[4 * k + 1] = (uint8_t)s.C[2 * k];
    row[4 * k + 3] = (uint8_t)s.C[2 * k + 1];
  }
  return row;
}

// Warp row with `first` in the first half and `second` in the second.
std::vector<int16_t> Warp(const Samples& first, const Samples& second, int n) {
  // Four int16 values per pixel: a group of four pixels takes 16, first frame in 0 to 7 and second
  // in 8 to 15, each as luma/chroma couples. The group at x = 8 thus starts at 32 and its second
  // half at 40. n must be a multiple of four, since each step reads x to x + 3.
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

// Narrows the model's int rows to the 16-bit rows the kernels take, so values put into Inputs must
// fit int16_t.
std::vector<int16_t> I16(const std::vector<int>& v) { return std::vector<int16_t>(v.begin(), v.end()); }

// Owns the library-side copies of one Inputs row set. The kernels get raw pointers into these
// vectors, so the object has to outlive the call that uses them.
struct Rows {
  std::vector<uint8_t> ref;
  std::vector<int16_t> warpAB, warpB, corr[4], wRef, wA, wB, hl, fR[3], fA[3], fB[3];
  HdrFineRowSet fine;
  explicit Rows(const Inputs& in, int n) {
    ref = Pack(in.R, n);
    warpAB = Warp(in.A, in.B, n);
    // Halves swapped: the kernels that blend the reference with B alone are handed this row, where
    // B sits in the half that A has in warpAB.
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
  // The pointers already stand at column x0, like the other row arguments, and stay valid while
  // this Rows object lives and its vectors are not resized.
  HdrFineRowSet Fine(int x0) {
    HdrFineRowSet f;
    f.row0 = fR[0].data() + x0; f.row1 = fR[1].data() + x0; f.row2 = fR[2].data() + x0;
    f.rowA0 = fA[0].data() + x0; f.rowA1 = fA[1].data() + x0; f.rowA2 = fA[2].data() + x0;
    f.rowB0 = fB[0].data() + x0; f.rowB1 = fB[1].data() + x0; f.rowB2 = fB[2].data() + x0;
    return f;
  }
};

// Failure messages print the enumerator's number (kMerge3 is 0, kPlainPair 13), so inserting one
// shifts those after it. A new kernel needs a case in RunLib and in Model and a place in the list
// of EveryKernelMatchesTheReferenceModel. The eight before kApply3 write bytes, the rest 16-bit
// samples.
enum Kernel {
  kMerge3, kMergeA, kMergeB, kMergeRef, kFine3, kFineA, kFineB, kFineRef,
  kApply3, kApplyA, kApplyB, kApplyRef, kPlain3, kPlainPair
};

// Y has one luma per column; C has U at even and V at odd columns, the same order as Samples::C.
// st is the fuse state after the run.
struct Result {
  std::vector<int> Y, C;
  int st[3];
};

// Runs one library kernel and unpacks its output over [x0, x1).
Result RunLib(Kernel k, const Inputs& in, int n, const int st0[3]) {
  Rows r(in, n);
  const int x0 = in.x0, x1 = in.x1;
  // A fresh copy of the starting state: the kernels update it in place, and ExpectSame hands the
  // same st0 to the model.
  HdrFuseState st = {{st0[0], st0[1], st0[2]}};
  std::vector<uint8_t> out8(2 * n, 0);
  std::vector<uint16_t> out16(2 * n, 0);
  // Each pointer is moved to x0 in its own units: two per pixel for packed rows, four for warp
  // rows, one for corrections, weights and gains. With x0 = 4 that is 8, 16 and 4 elements.
  const uint8_t* ref = r.ref.data() + 2 * x0;
  const uint16_t* tone = in.tone.data();
  const int16_t* w3 = r.warpAB.data() + 4 * x0;
  const int16_t* wb = r.warpB.data() + 4 * x0;
  const int16_t *c0 = r.corr[0].data() + x0, *c1 = r.corr[1].data() + x0, *c2 = r.corr[2].data() + x0,
                *c3 = r.corr[3].data() + x0;
  const int16_t *wR = r.wRef.data() + x0, *wA = r.wA.data() + x0, *wB = r.wB.data() + x0, *hl = r.hl.data() + x0;
  const uint16_t* g = in.gain.data() + x0;
  const uint16_t* c812 = in.c812.data();
  const uint8_t *lo = in.lumaOut.data(), *co = in.chromaOut.data();
  uint8_t* o8 = out8.data() + 2 * x0;
  uint16_t* o16 = out16.data() + 2 * x0;
  HdrFineRowSet f = r.Fine(x0);
  const int s = in.s;
  bool is8 = true;
  // Two switches in turn: the 8-bit kernels run here, and anything else falls to default, which
  // clears is8 so that the second switch's 16-bit output is the one unpacked.
  switch (k) {
    case kMerge3: HdrGain_MergePix3_501(x0, x1, ref, tone, s, o8, &st, w3, c0, c1, c2, c3, wR, wA, wB, hl, c812, g, lo, co); break;
    case kMergeA: HdrGain_MergePixA_501(x0, x1, ref, tone, s, o8, &st, w3, c0, c1, c2, c3, wR, wA, hl, c812, g, lo, co); break;
    case kMergeB: HdrGain_MergePixB_501(x0, x1, ref, tone, s, o8, &st, wb, c1, wR, wB, 256, c812, g, lo, co); break;
    // The reference-only kernels with corrections get the tone table from entry 512 on, the curve
    // OneFrameA fills with 8 * i; the fine-map one below gets the table's start.
    case kMergeRef: HdrGain_MergePixRef_501(x0, x1, ref, tone + 512, s, o8, c1, c2, c3, hl, c812, g, lo, co); break;
    case kFine3: HdrGain_MergePix3Fine_501(x0, x1, ref, tone, s, o8, &st, w3, wR, wA, wB, &f, g, lo, co); break;
    case kFineA: HdrGain_MergePixAFine_501(x0, x1, ref, tone, s, o8, &st, w3, wR, wA, &f, g, lo, co); break;
    case kFineB: HdrGain_MergePixBFine_501(x0, x1, ref, tone, s, o8, &st, wb, wR, wB, &f, 256, g, lo, co); break;
    case kFineRef: HdrGain_MergePixRefFine_501(x0, x1, ref, tone, s, o8, &f, g, lo, co); break;
    default: is8 = false;
  }
  switch (k) {
    case kApply3: HdrGain_ApplyPix3_501(x0, x1, ref, tone, s, o16, &st, w3, c0, c1, c2, c3, wR, wA, wB, hl, c812); break;
    case kApplyA: HdrGain_ApplyPixA_501(x0, x1, ref, tone, s, o16, &st, w3, c0, c1, c2, c3, wR, wA, hl, c812); break;
    case kApplyB: HdrGain_ApplyPixB_501(x0, x1, ref, tone, s, o16, &st, wb, c1, wR, wB, 256, c812); break;
    case kApplyRef: HdrGain_ApplyPixRef_501(x0, x1, ref, tone + 512, s, o16, c1, c2, c3, hl, c812); break;
    case kPlain3: HdrGain_ApplyPix3Plain_501(x0, x1, ref, tone, s, o16, &st, w3, wR, wA, wB); break;
    case kPlainPair: HdrGain_ApplyPixPairPlain_501(x0, x1, ref, tone, s, o16, &st, wb, wR, wB, 256); break;
    default: break;
  }
  Result res;
  // Columns left of x0 keep -1, a value no unsigned output sample can have.
  res.Y.assign(n, -1);
  res.C.assign(n, -1);
  // Unpacks up to n rather than x1, because the kernels fill whole groups: for the span 8 to 9, n
  // is 12 and all four pixels of the group are compared.
  for (int x = x0; x < n; ++x) res.Y[x] = is8 ? out8[2 * x] : out16[2 * x];
  for (int x = x0; x < n; x += 2) {
    res.C[x] = is8 ? out8[2 * x + 1] : out16[2 * x + 1];
    res.C[x + 1] = is8 ? out8[2 * x + 3] : out16[2 * x + 3];
  }
  for (int i = 0; i < 3; ++i) res.st[i] = st.w[i];
  return res;
}

// Translates a kernel into the model's frame set and options. The default options stand for the
// 8-bit form with corrections; the other forms switch on fine or plain, or switch off out8.
// kPlainPair maps to frame B because RunLib gives it the B-first warp row and B's weights.
void Model(Kernel k, m422::Set* set, Opt* o) {
  *o = Opt();
  switch (k) {
    case kMerge3: *set = m422::kThree; break;
    case kMergeA: *set = m422::kA; break;
    case kMergeB: *set = m422::kB; break;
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

// Runs model and library on the same input and stops at the first differing sample. ASSERT leaves
// just this helper, so the calling test goes on with its next kernel.
void ExpectSame(Kernel k, const Inputs& in, int n, const int st0[3]) {
  m422::Set set;
  Opt o;
  Model(k, &set, &o);
  const Outputs want = m422::Run(in, set, o, st0);
  const Result got = RunLib(k, in, n, st0);
  for (int x = in.x0; x < n; ++x) {
    ASSERT_EQ(got.Y[x], want.Y[x]) << "kernel " << k << " luma x " << x << " s " << in.s;
    ASSERT_EQ(got.C[x], want.C[x]) << "kernel " << k << " chroma sample " << x << " s " << in.s;
  }
  // Reference-only kernels take no state, so there is nothing to compare; with one more frame two
  // entries count, with both frames three.
  if (set != m422::kRef)
    for (int i = 0; i < (set == m422::kThree ? 3 : 2); ++i) EXPECT_EQ(got.st[i], want.st[i]) << "state " << i;
}

TEST(Merge501Kernels, EveryKernelMatchesTheReferenceModel) {
  // One generator feeds every combination in turn, so adding a span or a seed changes the random
  // data of the cases after it.
  std::mt19937 rng(501);
  const Kernel all[] = {kMerge3, kMergeA, kMergeB, kMergeRef, kFine3, kFineA, kFineB,
                        kFineRef, kApply3, kApplyA, kApplyB, kApplyRef, kPlain3, kPlainPair};
  // A full row, a start past zero with a partial last group, and a single pixel.
  const int spans[][2] = {{0, 64}, {4, 4 + 61}, {8, 9}};
  for (int seed = 0; seed < 3; ++seed)
    for (auto sp : spans)
      for (int s = 0; s <= 2; ++s) {
        Inputs in;
        in.x0 = sp[0];
        in.x1 = sp[1];
        in.s = s;
        // Rounds the span up to whole groups from x0: 4 to 65 gives n = 4 + 4 * 16 = 68. The rows
        // must be filled that far because the kernels read full groups.
        const int n = in.x0 + 4 * ((in.x1 - in.x0 + 3) / 4);
        m422::FillTables(&in, rng);
        m422::FillRows(&in, n, rng);
        // Starting weights on a scale of 32768: about a third for each entry, then all of it on
        // the second.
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
  in.tone.assign(1024 + 769, 0);
  // Four curves of 256 entries, then 769 normalisation entries. The three slopes 16, 12 and 8
  // differ so that a result shows which curve was read.
  for (int i = 0; i < 256; ++i) {
    in.tone[i] = (uint16_t)(16 * i);
    in.tone[256 + i] = (uint16_t)(12 * i);
    in.tone[512 + i] = (uint16_t)(8 * i);
    in.tone[768 + i] = 256;
  }
  // Entry k is 32768 / k, so a raw weight sum of 128 gives 256, and 128 * 256 is the full weight
  // 32768. Index 768 is three weights of 256; entry 0 stays 0.
  for (int k = 1; k <= 768; ++k) in.tone[1024 + k] = (uint16_t)(32768 / k);
  in.c812.assign(256, 1000);
  in.lumaOut.resize(4096);
  for (int i = 0; i < 4096; ++i) in.lumaOut[i] = (uint8_t)(i >> 4);
  in.chromaOut.resize(8192);
  for (int i = 0; i < 8192; ++i) in.chromaOut[i] = (uint8_t)((i & 4095) >> 4);
  std::mt19937 rng(7);
  // Has to come before the loops below, which overwrite the corrections, weights and highlight row
  // it fills. The frames' samples stay random until a test sets them.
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

TEST(Merge501Kernels, ShadowRecoveryThresholds) {
  // A luma 15 and 16 take the replacement 4 * 1000, 32 and 33 the tone
  // value 16 * Y, 24 the half-way crossfade.
  const int ya[] = {15, 16, 24, 32, 33};
  // The crossfade runs over lumas 16 to 32 in sixteenths. At 24 both sides weigh 8: (8 * 384 + 8 *
  // 4000) >> 4 = 2192.
  const int want[] = {4000, 4000, (8 * 384 + 8 * 4000) >> 4, 512, 528};
  const int n = 4 * 5;
  Inputs in = OneFrameA(n);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) in.A.Y[4 * i + j] = ya[i];
  // Frame A starts at its full weight, so the first group shows no fade-in and can be checked like
  // the others.
  const int st0[3] = {32768, 0, 0};
  const Result got = RunLib(kApplyA, in, n, st0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(got.Y[4 * i + j], want[i]) << "A luma " << ya[i];
}

TEST(Merge501Kernels, ShadowOffsetClampsTheCurveIndex) {
  const int n = 8;
  Inputs in = OneFrameA(n);
  // The filler 500 would give 2000, so an index that misses either end entry shows up at once.
  in.c812.assign(256, 500);
  in.c812[0] = 111;
  in.c812[255] = 999;
  for (int x = 0; x < n; ++x) in.A.Y[x] = 10;
  // The index is A's luma plus the offset: 10 - 50 = -40 is held at 0 and gives 4 * 111 = 444,
  // while 10 + 250 = 260 is held at 255 and gives 4 * 999 = 3996.
  for (int x = 0; x < 4; ++x) in.corr[0][x] = -50;
  for (int x = 4; x < 8; ++x) in.corr[0][x] = 250;
  const int st0[3] = {32768, 0, 0};
  const Result got = RunLib(kApplyA, in, n, st0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(got.Y[x], 444);
  for (int x = 4; x < 8; ++x) EXPECT_EQ(got.Y[x], 3996);
}

TEST(Merge501Kernels, HighlightRecoveryThresholdsAndWeight) {
  // Reference alone at expShift 2: the luma sample is the recovered value.
  struct Case {
    // The crossfade runs over lumas 192 to 224 in steps of 1/32: at 223 it is (1784 + 31 * 4000)
    // >> 5 = 3930. The highlight weight then mixes this with the tone value in 1/256, so 230 at
    // weight 128 gives 2920; a negative weight acts as 0.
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

TEST(Merge501Kernels, ChromaOffsetThresholds) {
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
      in.R.C[x] = (x & 1) ? 50 : 100;
      // Correction row 2 moves U and row 3 moves V. At luma 200 the share is 8/32, so U gets 100 +
      // 16 and V gets 50 - 8.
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

TEST(Merge501Kernels, EightBitLumaIndexSaturates) {
  // Reference alone, identity-like tables: lumaOut[i] = i >> 4, tone 16 Y at
  // expShift 2; a gain of 8192 on Y 200 gives 6400 -> 4095, a gain of 4096
  // gives the tone value itself.
  const int n = 8;
  Inputs in = OneFrameA(n);
  // Replaces OneFrameA's 8 * i reference curve, so that luma 200 has tone value 3200 and comes
  // back as 3200 >> 4 = 200 at a gain of 4096.
  for (int i = 0; i < 256; ++i) in.tone[512 + i] = (uint16_t)(16 * i);
  in.lumaOut.resize(4096);
  for (int i = 0; i < 4096; ++i) in.lumaOut[i] = (uint8_t)(i >> 4);
  in.chromaOut.assign(8192, 0);
  for (int x = 0; x < n; ++x) {
    in.R.Y[x] = 200;
    // Luma 200 lies in the highlight crossfade; weight 0 switches the recovery off, leaving the
    // bare tone value for the gain to act on.
    in.hl[x] = 0;
    in.gain[x] = 4096;
  }
  in.gain[4] = 8192;  // pixels 4 and 6
  in.gain[5] = 4095;  // pixels 5 and 7
  const int st0[3] = {0, 0, 0};
  const Result got = RunLib(kMergeRef, in, n, st0);
  EXPECT_EQ(got.Y[0], 200);
  EXPECT_EQ(got.Y[1], 200);
  EXPECT_EQ(got.Y[4], 255);
  EXPECT_EQ(got.Y[6], 255);
  // A gain one step below 4096 gives 3199 after the shift, and the table then gives 199: both
  // steps round down.
  EXPECT_EQ(got.Y[5], (3200 * 4095 >> 12) >> 4);
}

TEST(Merge501Kernels, NormalisationIndexIsClamped) {
  // Weight rows above 256 (raw weights summing past 768) read the last
  // normalisation entry, not past the table.
  const int n = 8;
  Inputs in;
  std::mt19937 rng(3);
  in.x0 = 0;
  in.x1 = n;
  m422::FillTables(&in, rng);
  m422::FillRows(&in, n, rng);
  // The raw weights add up to 90000, far past the last normalisation index 768, and each still
  // fits int16_t.
  for (int x = 0; x < n; ++x) in.wRef[x] = in.wA[x] = in.wB[x] = 30000;
  std::vector<uint16_t> exact(in.tone.begin(), in.tone.end());  // exact size: 1024 + 769
  in.tone = exact;
  const int st0[3] = {10922, 10922, 10922};
  ExpectSame(kApply3, in, n, st0);
  ExpectSame(kMerge3, in, n, st0);
}

// --- Warp fetch -----------------------------------------------------------

struct Ctx {
  HdrFrontContext c;
  Ctx() {
    // Must come before the constants are set, or it would wipe them.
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
  std::vector<uint8_t> p((size_t)2 * w * h);
  for (auto& e : p) e = (uint8_t)d(rng);
  return p;
}

TEST(Merge501Fetch, WholePixelShiftCopiesWithPairChroma) {
  Ctx cx;
  const int W = 32, H = 8, pitch = 2 * W;
  auto frame = RandomPlane(W, H, 1), ref = RandomPlane(W, H, 2);
  const int shifts[][2] = {{2, -1}, {3, 1}, {-1, 0}};
  for (auto sh : shifts) {
    const int dx = sh[0], dy = sh[1], y = 4;
    // Prefilled with -7, which no source byte can produce, so a value the fetch leaves unwritten
    // fails the comparison.
    std::vector<int16_t> out(4 * W, -7);
    // Shifts are 16.16 fixed point, and output column x takes source column x - dx. With these
    // shifts the source columns run from 5 to 24 and the rows from 3 to 5, inside the frame, so
    // the border path stays out of play.
    HdrGain_ShiftGroup501(&cx.c, W, H, dx * 65536, dy * 65536, 8, y, 24, pitch, frame.data(), ref.data(),
                          out.data() + 4 * 8);
    const uint8_t* src = frame.data() + (y - dy) * pitch;
    for (int x = 8; x < 24; x += 4)
      for (int j = 0; j < 4; ++j) {
        const int sx = x + j - dx;
        EXPECT_EQ(out[4 * x + 2 * j], src[2 * sx]) << dx;
        // Each output pair's chroma is that of the source pair holding its
        // first pixel.
        const int first = x + (j & ~1) - dx;
        // For dx = 3 and x = 8 the first source pixel is column 5, in the pair of columns 4 and 5:
        // chroma comes from bytes 9 and 11 although the lumas start at column 5.
        const int pairByte = 4 * (first >> 1);
        EXPECT_EQ(out[4 * x + 2 * j + 1], src[pairByte + ((j & 1) ? 3 : 1)]) << dx;
      }
  }
}

TEST(Merge501Fetch, BorderGroupsTakeReferenceLumaPlusMeanDifference) {
  Ctx cx;
  const int W = 16, H = 4, pitch = 2 * W;
  auto frame = RandomPlane(W, H, 3), ref = RandomPlane(W, H, 4);
  const int dx = 3, y = 1;  // group at x = 0 has sx = -3: left of the frame
  std::vector<int16_t> out(4 * W, 0);
  HdrGain_ShiftGroup501(&cx.c, W, H, dx * 65536, 0, 0, y, 4, pitch, frame.data(), ref.data(), out.data());
  const uint8_t* fr = frame.data() + y * pitch;
  const uint8_t* rr = ref.data() + y * pitch;
  int sum = 0;
  // The source column is clamped to 0, so the frame's columns 0 to 3 are set against the
  // reference's columns 3 to 6, which the shift maps onto them. The mean difference then levels
  // the reference lumas at the output position.
  for (int j = 0; j < 4; ++j) sum += fr[2 * j] - rr[2 * (dx + j)];
  // Rounding is downward for negative sums too: -5 gives -2, where a division would give -1.
  const int D = sum >> 2;  // arithmetic shift (floor)
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out[2 * j], m422::sat8(rr[2 * j] + D));
  // Chroma is not levelled: it comes straight from the frame's clamped columns 0 to 3.
  EXPECT_EQ(out[1], fr[1]);
  EXPECT_EQ(out[3], fr[3]);
  EXPECT_EQ(out[5], fr[5]);
  EXPECT_EQ(out[7], fr[7]);
  // A source row above the frame takes the border path even inside.
  std::vector<int16_t> out2(4 * W, 0);
  // Row 1 shifted by 3 has source row -2, while the source columns 4 to 7 are inside the frame.
  HdrGain_ShiftGroup501(&cx.c, W, H, 0, 3 << 16, 4, 1, 8, pitch, frame.data(), ref.data(), out2.data() + 16);
  const uint8_t* f0 = frame.data();  // row clamped to 0
  const uint8_t* r3 = ref.data() + 3 * pitch;  // sy + dy = 3
  int s2 = 0;
  for (int j = 0; j < 4; ++j) s2 += f0[2 * (4 + j)] - r3[2 * (4 + j)];
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out2[16 + 2 * j], m422::sat8(rr[2 * (4 + j)] + (s2 >> 2)));
  // An odd source column on a clamped row: the frame's lumas and chroma are
  // read from the pixel pair boundary below it (columns 2 .. 5, pairs at 2
  // and 4), the reference's at c + dx (4 .. 7) of row sy + dy.
  std::vector<int16_t> out3(4 * W, 0);
  HdrGain_ShiftGroup501(&cx.c, W, H, 1 << 16, 3 << 16, 4, 1, 8, pitch, frame.data(), ref.data(), out3.data() + 16);
  int s3 = 0;
  for (int j = 0; j < 4; ++j) s3 += f0[2 * (2 + j)] - ref.data()[3 * pitch + 2 * (4 + j)];
  for (int j = 0; j < 4; ++j) EXPECT_EQ(out3[16 + 2 * j], m422::sat8(rr[2 * (4 + j)] + (s3 >> 2)));
  EXPECT_EQ(out3[16 + 1], f0[5]);
  EXPECT_EQ(out3[16 + 3], f0[7]);
  EXPECT_EQ(out3[16 + 5], f0[9]);
  EXPECT_EQ(out3[16 + 7], f0[11]);
}

TEST(Merge501Fetch, BilinearFetchAgainstFormula) {
  Ctx cx;
  const int W = 40, H = 12, pitch = 2 * W;
  auto frame = RandomPlane(W, H, 5);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> dp(-5 * 65536, 5 * 65536), ds(-300, 300);
  for (int t = 0; t < 50; ++t) {
    // Positions reach five pixels either way in 16.16; the steps are added once per group of four
    // pixels.
    const int posX = dp(rng), posY = dp(rng), stX = ds(rng) * 16, stY = ds(rng) * 16;
    const int y = 5, x0 = 8, x1 = 32;
    std::vector<int16_t> out(4 * W, 0);
    HdrGain_WarpGroup501(&cx.c, W, H, posX, posY, stX, stY, x0, y, x1, pitch, frame.data(), out.data() + 4 * x0);
    int px = posX, py = posY;
    for (int x = x0; x < x1; x += 4) {
      // The shift by 12 turns 16.16 into sixteenths of a pixel. A position of 98304 (1.5 pixels)
      // at x = 8 gives 128 - 24 = 104: column 6, fraction 8.
      const int sx16 = 16 * x - (px >> 12), sy16 = 16 * y - (py >> 12);
      // Taken before the clamp below, so a clamped column or row keeps its fraction. For negative
      // positions the mask matches the floor of the shift: -8 is column -1 with fraction 8.
      const int fx = sx16 & 15, fy = sy16 & 15;
      // The limits leave room for the neighbours: the last pixel of a group reads column sxi + 4,
      // and the lower line is row syi + 1.
      const int sxi = std::min(W - 5, std::max(0, sx16 >> 4)), syi = std::min(H - 2, std::max(0, sy16 >> 4));
      auto Y = [&](int r, int c) { return (int)frame[(size_t)r * pitch + 2 * c]; };
      for (int j = 0; j < 4; ++j) {
        const double top = Y(syi, sxi + j) + (Y(syi, sxi + j + 1) - Y(syi, sxi + j)) * fx / 16.0;
        const double bot = Y(syi + 1, sxi + j) + (Y(syi + 1, sxi + j + 1) - Y(syi + 1, sxi + j)) * fx / 16.0;
        const double v = top + (bot - top) * fy / 16.0;
        // v is a multiple of 1/256, which a double holds exactly, so the tiny addition cannot lift
        // it to the next integer; the expected luma is the plain floor.
        EXPECT_EQ(out[4 * x + 2 * j], (int)std::floor(v + 1e-9));
      }
      const uint8_t* r0 = frame.data() + (size_t)syi * pitch;
      // Chroma is not interpolated: both pairs come from the upper row, at the pairs holding
      // columns sxi and sxi + 2.
      EXPECT_EQ(out[4 * x + 1], r0[4 * (sxi >> 1) + 1]);
      EXPECT_EQ(out[4 * x + 3], r0[4 * (sxi >> 1) + 3]);
      EXPECT_EQ(out[4 * x + 5], r0[4 * ((sxi + 2) >> 1) + 1]);
      EXPECT_EQ(out[4 * x + 7], r0[4 * ((sxi + 2) >> 1) + 3]);
      // Advanced after the group has been checked, so the first group uses posX and posY as passed
      // and its four pixels share one position.
      px += stX;
      py += stY;
    }
  }
}

}  // namespace
