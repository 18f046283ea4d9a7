// 0x603 pixel kernels (standard, boost, 16-bit, plain), warp fetch, colour
// guard and plane chroma gain against the pixel-by-pixel reference model,
// loops written from the rules and hand-computed cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdrfront/merge/hdr_merge_603.h"
#include "m422_ref.h"

namespace {

using m422::Inputs;
using m422::Opt;
using m422::Outputs;
using m422::Samples;

std::vector<int16_t> I16(const std::vector<int>& v) { return std::vector<int16_t>(v.begin(), v.end()); }

// One frame's group half: Y0 U0 Y1 V0 Y2 U1 Y3 V1 from the logical samples.
void PutHalf(int16_t* q, const Samples& s, int x) {
  for (int j = 0; j < 4; ++j) q[2 * j] = (int16_t)s.Y[x + j];
  q[1] = (int16_t)s.C[x];
  q[3] = (int16_t)s.C[x + 1];
  q[5] = (int16_t)s.C[x + 2];
  q[7] = (int16_t)s.C[x + 3];
}

std::vector<int16_t> Warp(const Samples& first, const Samples& second, int n) {
  std::vector<int16_t> w(4 * n);
  for (int x = 0; x < n; x += 4) {
    PutHalf(w.data() + 4 * x, first, x);
    PutHalf(w.data() + 4 * x + 8, second, x);
  }
  return w;
}

struct Rows {
  std::vector<uint8_t> refY, refU, refV;
  std::vector<int16_t> warpAB, warpB, corr[4], wRef, wA, wB, hl;
  Rows(const Inputs& in, int n) {
    refY.assign(in.R.Y.begin(), in.R.Y.begin() + n);
    refU.resize(n / 2);
    refV.resize(n / 2);
    for (int c = 0; c < n / 2; ++c) {
      refU[c] = (uint8_t)in.R.C[2 * c];
      refV[c] = (uint8_t)in.R.C[2 * c + 1];
    }
    warpAB = Warp(in.A, in.B, n);
    warpB = Warp(in.B, in.A, n);
    for (int k = 0; k < 4; ++k) corr[k] = I16(in.corr[k]);
    wRef = I16(in.wRef);
    wA = I16(in.wA);
    wB = I16(in.wB);
    hl = I16(in.hl);
  }
};

enum Kernel {
  kMerge3, kMergeA, kMergeB, kMergeRef, kBoost3, kBoostA, kBoostB, kBoostRef,
  kApply3, kApplyA, kApplyB, kApplyRef, kPlain3, kPlainPair, kPlainRef
};

bool Is8(Kernel k) { return k <= kBoostRef; }
bool IsBoost(Kernel k) { return k >= kBoost3 && k <= kBoostRef; }

struct Result {
  std::vector<int> Y, C;  // per column / logical chroma sample
  int st[3];
};

// Runs one library kernel on exact-size rows and unpacks its output.
Result RunLib(Kernel k, const Inputs& in, int n, const int st0[3]) {
  Rows r(in, n);
  const int x0 = in.x0, x1 = in.x1, cx0 = x0 / 2;
  HdrFuseState st = {{st0[0], st0[1], st0[2]}};
  std::vector<uint8_t> oY8(n, 0), oU8(n / 2, 0), oV8(n / 2, 0);
  std::vector<uint16_t> oY16(n, 0), oU16(n / 2, 0), oV16(n / 2, 0);
  const uint8_t *rY = r.refY.data() + x0, *rU = r.refU.data() + cx0, *rV = r.refV.data() + cx0;
  const uint16_t* tone = in.tone.data();
  const int16_t* w3 = r.warpAB.data() + 4 * x0;
  const int16_t* wb = r.warpB.data() + 4 * x0;
  // Per-column rows as row bases: the kernel adds the column.
  const int16_t *c0 = r.corr[0].data(), *c1 = r.corr[1].data(), *c2 = r.corr[2].data(), *c3 = r.corr[3].data();
  const int16_t *wR = r.wRef.data(), *wA = r.wA.data(), *wB = r.wB.data(), *hl = r.hl.data();
  const uint16_t* g = in.gain.data() + x0;
  const uint16_t* c812 = in.c812.data();
  const uint8_t *lo = in.lumaOut.data(), *co = in.chromaOut.data();
  uint8_t *y8 = oY8.data() + x0, *u8p = oU8.data() + cx0, *v8 = oV8.data() + cx0;
  uint16_t *y16 = oY16.data() + x0, *u16p = oU16.data() + cx0, *v16 = oV16.data() + cx0;
  const int s = in.s;
  switch (k) {
    case kMerge3: HdrGain_MergePix3_603(x0, 7, x1, rY, rU, rV, tone, s, w3, c0, c1, c2, c3, wR, wA, wB, hl, &st, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kMergeA: HdrGain_MergePixA_603(x0, 7, x1, rY, rU, rV, tone, s, w3, c0, c1, c2, c3, wR, wA, hl, 0, &st, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kMergeB: HdrGain_MergePixB_603(x0, 7, x1, rY, rU, rV, tone, s, wb, c0, c1, c2, c3, wR, wB, hl, 256, &st, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kMergeRef: HdrGain_MergePixRef_603(x0, 7, x1, rY, rU, rV, tone + 512, s, c1, c2, c3, hl, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kBoost3: HdrGain_MergePix3Boost_603(x0, 7, x1, rY, rU, rV, tone, s, w3, c0, c1, c2, c3, wR, wA, wB, hl, &st, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kBoostA: HdrGain_MergePixABoost_603(x0, 7, x1, rY, rU, rV, tone, s, w3, c0, c1, c2, c3, wR, wA, hl, 0, &st, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kBoostB: HdrGain_MergePixBBoost_603(x0, 7, x1, rY, rU, rV, tone, s, wb, c0, c1, c2, c3, wR, wB, hl, 256, &st, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kBoostRef: HdrGain_MergePixRefBoost_603(x0, 7, x1, rY, rU, rV, tone + 512, s, c1, c2, c3, hl, c812, g, lo, 0, co, y8, u8p, v8); break;
    case kApply3: HdrGain_ApplyPix3_603(x0, 7, x1, rY, rU, rV, tone, s, y16, u16p, v16, w3, c0, c1, c2, c3, wR, wA, wB, hl, &st, c812); break;
    case kApplyA: HdrGain_ApplyPixA_603(x0, 7, x1, rY, rU, rV, tone, s, y16, u16p, v16, w3, c0, c1, c2, c3, wR, wA, hl, 0, &st, c812); break;
    case kApplyB: HdrGain_ApplyPixB_603(x0, 7, x1, rY, rU, rV, tone, s, y16, u16p, v16, wb, c0, c1, c2, c3, wR, wB, hl, 256, &st, c812); break;
    case kApplyRef: HdrGain_ApplyPixRef_603(x0, 7, x1, rY, rU, rV, tone + 512, s, y16, u16p, v16, c1, c2, c3, hl, c812); break;
    case kPlain3: HdrGain_ApplyPix3Plain_603(x0, 7, x1, rY, rU, rV, tone, s, y16, u16p, v16, w3, nullptr, wR, wA, wB, &st); break;
    case kPlainPair: HdrGain_ApplyPixPairPlain_603(x0, 7, x1, rY, rU, rV, tone, s, y16, u16p, v16, wb, nullptr, wR, wB, 256, &st); break;
    case kPlainRef: HdrGain_ApplyPixRefPlain_603(x0, 7, x1, rY, rU, rV, tone + 512, s, y16, u16p, v16); break;
  }
  Result res;
  res.Y.assign(n, -1);
  res.C.assign(n, -1);
  for (int x = x0; x < n; ++x) {
    res.Y[x] = Is8(k) ? oY8[x] : oY16[x];
    const int c = x >> 1;
    if (Is8(k))
      res.C[x] = (x & 1) ? oV8[c] : oU8[c];
    else
      res.C[x] = (x & 1) ? oV16[c] : oU16[c];
  }
  for (int i = 0; i < 3; ++i) res.st[i] = st.w[i];
  return res;
}

void Model(Kernel k, m422::Set* set, Opt* o) {
  *o = Opt();
  o->gainPerPixel = true;
  static const m422::Set sets[] = {m422::kThree, m422::kA, m422::kB, m422::kRef};
  if (k <= kBoostRef) {
    *set = sets[k % 4];
    return;
  }
  o->out8 = false;
  switch (k) {
    case kApply3: *set = m422::kThree; break;
    case kApplyA: *set = m422::kA; break;
    case kApplyB: *set = m422::kB; break;
    case kApplyRef: *set = m422::kRef; break;
    case kPlain3: *set = m422::kThree; o->plain = true; break;
    case kPlainPair: *set = m422::kB; o->plain = true; break;
    default: *set = m422::kRef; o->plain = true; break;
  }
}

// Boost output written from the rule: the chroma deviation (blend with six
// fractional bits, minus 8192) times the gain of the pair's first output
// luma byte L, back to the 14-bit range, clamped, through the table at >> 2.
int BoostByte(const Inputs& in, int c9, int L, bool second) {
  const int k = 4096 - 8 * L;
  const int gain = second ? ((k * 400) >> 10) + 2048 : ((k * 600) >> 10) + 2048;
  int u = (((c9 - 8192) * gain) >> 10) + 8192;
  u = std::min(16383, std::max(0, u));
  return in.chromaOut[u >> 2];
}

void ExpectSame(Kernel k, const Inputs& in, int n, const int st0[3]) {
  m422::Set set;
  Opt o;
  Model(k, &set, &o);
  Outputs want = m422::Run(in, set, o, st0);
  if (IsBoost(k)) {
    Opt o16 = o;
    o16.out8 = false;
    const Outputs sums = m422::Run(in, set, o16, st0);
    for (int x = in.x0; x < in.x1 + 3 && x < n; ++x) {
      const int first = x & ~1;  // the pair's first pixel
      want.C[x] = BoostByte(in, sums.C[x], want.Y[first], (x & 1) != 0);
    }
  }
  const Result got = RunLib(k, in, n, st0);
  for (int x = in.x0; x < n; ++x) {
    ASSERT_EQ(got.Y[x], want.Y[x]) << "kernel " << k << " luma x " << x << " s " << in.s;
    ASSERT_EQ(got.C[x], want.C[x]) << "kernel " << k << " chroma sample " << x << " s " << in.s;
  }
  if (set != m422::kRef) {
    for (int i = 0; i < (set == m422::kThree ? 3 : 2); ++i) {
      EXPECT_EQ(got.st[i], want.st[i]) << "state " << i;
    }
  }
}

TEST(Merge603Kernels, EveryKernelMatchesTheReferenceModel) {
  std::mt19937 rng(603);
  const int spans[][2] = {{0, 64}, {4, 4 + 61}, {8, 9}};
  for (int seed = 0; seed < 3; ++seed)
    for (auto sp : spans)
      for (int s = 0; s <= 2; ++s) {
        Inputs in;
        in.x0 = sp[0];
        in.x1 = sp[1];
        in.s = s;
        const int n = in.x0 + 4 * ((in.x1 - in.x0 + 3) / 4);
        m422::FillTables(&in, rng);
        m422::FillRows(&in, n, rng);
        const int starts[2][3] = {{10922, 10922, 10922}, {0, 32768, 0}};
        for (int k = kMerge3; k <= kPlainRef; ++k)
          for (auto& st0 : starts) ExpectSame((Kernel)k, in, n, st0);
      }
}

// Identity tables, the reference alone, one group: a hand-set pair luma and
// chroma offset, so each threshold of the rule is met from both sides.
struct RefCase {
  Inputs in;
  explicit RefCase(int refLuma, int hw, int offset) {
    in.x0 = 0;
    in.x1 = 4;
    in.s = 2;
    in.tone.assign(1024 + 769, 0);
    for (int i = 0; i < 256; ++i) in.tone[i] = in.tone[256 + i] = in.tone[512 + i] = (uint16_t)(16 * i);
    in.c812.resize(256);
    for (int i = 0; i < 256; ++i) in.c812[i] = (uint16_t)(4 * i);
    in.lumaOut.resize(4096);
    for (int i = 0; i < 4096; ++i) in.lumaOut[i] = (uint8_t)(i >> 4);
    in.chromaOut.resize(8192);
    for (int i = 0; i < 8192; ++i) in.chromaOut[i] = (uint8_t)((i & 4095) >> 4);
    in.gain.assign(8, 4096);
    in.R.Y.assign(8, refLuma);
    in.R.C.assign(8, 100);
    for (auto& c : in.corr) c.assign(8, 0);
    in.corr[2].assign(8, (int16_t)offset);
    in.corr[3].assign(8, (int16_t)-offset);
    in.hl.assign(8, hw);
    in.wRef.assign(8, 0);
    in.wA.assign(8, 0);
    in.wB.assign(8, 0);
    in.A = in.R;
    in.B = in.R;
  }
};

TEST(Merge603Kernels, ReferenceChromaOffsetRampsAbove192) {
  // U = 100 + (offset·(v - 192)) >> 5 up to 224, the whole offset above.
  struct C { int v, hw, u, vv; };
  const C cases[] = {{192, 256, 100, 100}, {193, 256, 101, 99}, {200, 256, 108, 92}, {224, 256, 132, 68},
                     {225, 256, 132, 68},  {240, 256, 132, 68}, {230, 0, 100, 100}, {230, 1, 132, 68}};
  for (const C& c : cases) {
    RefCase rc(c.v, c.hw, 32);
    const int st0[3] = {0, 0, 32768};
    const Result r = RunLib(kMergeRef, rc.in, 4, st0);
    EXPECT_EQ(r.C[0], c.u) << "luma " << c.v << " hw " << c.hw;
    EXPECT_EQ(r.C[1], c.vv) << "luma " << c.v << " hw " << c.hw;
    const Result a = RunLib(kApplyRef, rc.in, 4, st0);
    EXPECT_EQ(a.C[0], 64 * c.u) << "16-bit, luma " << c.v;
  }
}

TEST(Merge603Kernels, BoostGainsAtBlackAndWhite) {
  // Reference alone, identity tables, U = 100, V = 160: a first luma byte of
  // 0 scales the deviations by 4448 / 1024 and 3648 / 1024, one of 255 by
  // 3252 / 1024 and 2851 / 1024 (then the clamp to 0..16383 and >> 2).
  const int st0[3] = {0, 0, 32768};
  struct C { int luma, gU, gV; };
  for (const C& c : {C{0, 4448, 3648}, C{255, 3252, 2851}}) {
    RefCase rc(c.luma, 0, 0);
    for (int x = 0; x < 8; x += 2) rc.in.R.C[x + 1] = 160;
    const Result r = RunLib(kBoostRef, rc.in, 4, st0);
    const int cu = 64 * 100 - 8192, cv = 64 * 160 - 8192;
    const int u = std::min(16383, std::max(0, ((cu * c.gU) >> 10) + 8192));
    const int v = std::min(16383, std::max(0, ((cv * c.gV) >> 10) + 8192));
    EXPECT_EQ(r.C[0], rc.in.chromaOut[u >> 2]) << c.luma;
    EXPECT_EQ(r.C[1], rc.in.chromaOut[v >> 2]) << c.luma;
    EXPECT_EQ(r.Y[0], c.luma);
  }
  // Neutral chroma stays neutral whatever the luma.
  RefCase n(0, 0, 0);
  n.in.R.C.assign(8, 128);
  const Result r = RunLib(kBoostRef, n.in, 4, st0);
  EXPECT_EQ(r.C[0], 128);
  EXPECT_EQ(r.C[1], 128);
}

// ---------------------------------------------------------------------------
// Fetch.

struct Frame {
  int W, H, CW;
  std::vector<uint8_t> Y, U, V, refY;
  Frame(int w, int h, unsigned seed) : W(w), H(h), CW(w / 2) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    Y.resize((size_t)W * H);
    U.resize((size_t)CW * H);
    V.resize((size_t)CW * H);
    refY.resize((size_t)W * H);
    for (auto& e : Y) e = (uint8_t)d(rng);
    for (auto& e : U) e = (uint8_t)d(rng);
    for (auto& e : V) e = (uint8_t)d(rng);
    for (auto& e : refY) e = (uint8_t)d(rng);
  }
};

HdrFrontContext Consts() {
  HdrFrontContext c;
  std::memset(&c, 0, sizeof(c));
  c.aiStageConst[4] = 12;
  c.aiStageConst[5] = 16;
  return c;
}

std::vector<int16_t> Fetch(bool whole, const Frame& f, int X, int Y, int dX, int dY, int x0, int y, int x1) {
  const HdrFrontContext c = Consts();
  std::vector<int16_t> out((size_t)4 * (x1 - x0 + 3) / 4 * 4 + 16, -1);
  out.resize((size_t)HDRM_WARP_GROUP * ((x1 - x0 + 3) / 4));
  if (whole)
    HdrGain_ShiftGroup603(&c, f.W, f.H, X, Y, 0, 0, x0, y, x1, f.W, f.CW, f.CW, f.Y.data(), f.U.data(), f.V.data(),
                          f.refY.data(), nullptr, nullptr, out.data());
  else
    HdrGain_WarpGroup603(&c, f.W, f.H, X, Y, dX, dY, x0, y, x1, f.W, f.CW, f.CW, f.Y.data(), f.U.data(), f.V.data(),
                         nullptr, nullptr, nullptr, out.data());
  return out;
}

TEST(Merge603Fetch, ZeroDisplacementCopiesTheFrame) {
  // The sub-pixel fetch limits its position to limitX - 5 and limitY - 2
  // (the last group and the last row then read one column / row earlier),
  // so it copies up to there; the whole-pixel copy everywhere.
  Frame f(64, 12, 1);
  for (bool whole : {true, false})
    for (int y : {0, 5, 10, 11}) {
      if (!whole && y == 11) continue;
      const std::vector<int16_t> o = Fetch(whole, f, 0, 0, 0, 0, 0, y, 64);
      for (int x = 0; x < (whole ? 64 : 60); x += 4) {
        const int16_t* g = o.data() + 4 * x;
        for (int j = 0; j < 4; ++j) ASSERT_EQ(g[2 * j], f.Y[(size_t)y * 64 + x + j]) << whole << " " << x;
        ASSERT_EQ(g[1], f.U[(size_t)y * 32 + x / 2]);
        ASSERT_EQ(g[3], f.V[(size_t)y * 32 + x / 2]);
        ASSERT_EQ(g[5], f.U[(size_t)y * 32 + x / 2 + 1]);
        ASSERT_EQ(g[7], f.V[(size_t)y * 32 + x / 2 + 1]);
      }
    }
}

TEST(Merge603Fetch, WholePixelShiftCopiesWithThePairOfTheSourcePixel) {
  Frame f(64, 16, 2);
  struct S { int dx, dy; };
  for (S s : {S{2, -1}, S{3, 1}, S{-1, 0}, S{-5, 2}}) {
    const int y = 7;
    const std::vector<int16_t> o = Fetch(true, f, s.dx * 65536, s.dy * 65536, 0, 0, 8, y, 48);
    const int sy = y - s.dy;
    for (int x = 8; x < 48; x += 4) {
      const int16_t* g = o.data() + 4 * (x - 8);
      const int sx = x - s.dx;
      for (int j = 0; j < 4; ++j) ASSERT_EQ(g[2 * j], f.Y[(size_t)sy * 64 + sx + j]) << s.dx << "," << s.dy;
      ASSERT_EQ(g[1], f.U[(size_t)sy * 32 + (sx >> 1)]);
      ASSERT_EQ(g[3], f.V[(size_t)sy * 32 + (sx >> 1)]);
      ASSERT_EQ(g[5], f.U[(size_t)sy * 32 + (sx >> 1) + 1]);
      ASSERT_EQ(g[7], f.V[(size_t)sy * 32 + (sx >> 1) + 1]);
    }
  }
}

TEST(Merge603Fetch, SourceOutsideTheFrameLiftsTheReference) {
  // Group 0 with dx = 3 has its source left of the frame: the reference's
  // luma plus the mean difference of the frame's first four columns and the
  // reference block they would match, the frame's chroma of column 0. The
  // last group with dx = -3 sits past the right edge (source limited to
  // limitX - 4). A row shift out of the frame takes the same path.
  Frame f(32, 8, 3);
  auto lifted = [&](int sx, int dx, int sy, int dy, int x, int y, int j) {
    int sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += f.Y[(size_t)sy * 32 + sx + k] -
             f.refY[(size_t)std::min(7, std::max(0, sy + dy)) * 32 + std::min(31, std::max(0, sx + dx + k))];
    const int m = sum >> 2;  // arithmetic shift
    return std::min(255, std::max(0, f.refY[(size_t)y * 32 + x + j] + m));
  };
  struct C { int dx, dy, x, sx, sy; };
  const int y = 4;
  // dx = -1 puts the last group's source at limitX - 3 (the first column
  // past the copy); dy = 20 compares with a reference row far past the frame
  // (limited to the last row).
  for (C c : {C{3, 0, 0, 0, 4}, C{-3, 0, 28, 28, 4}, C{-1, 0, 28, 28, 4}, C{0, 6, 8, 8, 0}, C{0, -5, 8, 8, 7},
              C{0, 20, 8, 8, 0}}) {
    const std::vector<int16_t> o = Fetch(true, f, c.dx * 65536, c.dy * 65536, 0, 0, c.x, y, c.x + 4);
    for (int j = 0; j < 4; ++j) ASSERT_EQ(o[2 * j], lifted(c.sx, c.dx, c.sy, c.dy, c.x, y, j)) << c.dx << "," << c.dy;
    ASSERT_EQ(o[1], f.U[(size_t)c.sy * 16 + (c.sx >> 1)]);
    ASSERT_EQ(o[7], f.V[(size_t)c.sy * 16 + (c.sx >> 1) + 1]);
  }
}

TEST(Merge603Fetch, SubPixelMatchesTheBilinearRuleAndRemap) {
  // Displacements in 1/16 pixel (scaled by 2^12), stepped per group; luma
  // against the rule written out and within 1 of cv::remap (INTER_LINEAR).
  Frame f(96, 24, 4);
  const cv::Mat src(24, 96, CV_8UC1, f.Y.data());
  std::mt19937 rng(44);
  std::uniform_int_distribution<int> dp(-60, 60), ds(-3, 3);
  for (int t = 0; t < 40; ++t) {
    const int X = dp(rng) * 4096, Y = dp(rng) * 4096 / 4, dX = ds(rng) * 4096, dY = ds(rng) * 4096;
    const int y = 4 + t % 14;
    const std::vector<int16_t> o = Fetch(false, f, X, Y, dX, dY, 16, y, 80);
    for (int g = 0; g < 16; ++g) {
      const int x = 16 + 4 * g;
      const int px = X + g * dX, py = Y + g * dY;
      const int xs = 16 * x - (px >> 12), ys = 16 * y - (py >> 12);
      const int fx = xs & 15, fy = ys & 15;
      const int ix = std::min(96 - 5, std::max(0, xs >> 4)), iy = std::min(24 - 2, std::max(0, ys >> 4));
      cv::Mat mapX(1, 4, CV_32FC1), mapY(1, 4, CV_32FC1), dst;
      for (int j = 0; j < 4; ++j) {
        const int a = f.Y[(size_t)iy * 96 + ix + j], b = f.Y[(size_t)iy * 96 + ix + j + 1];
        const int c = f.Y[(size_t)(iy + 1) * 96 + ix + j], d = f.Y[(size_t)(iy + 1) * 96 + ix + j + 1];
        const int T = 16 * a + (b - a) * fx, B = 16 * c + (d - c) * fx;
        ASSERT_EQ(o[16 * g + 2 * j], (16 * T + (B - T) * fy) >> 8) << t << " g " << g;
        mapX.at<float>(0, j) = (float)(ix + j + fx / 16.0);
        mapY.at<float>(0, j) = (float)(iy + fy / 16.0);
      }
      cv::remap(src, dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      for (int j = 0; j < 4; ++j) ASSERT_LE(std::abs(o[16 * g + 2 * j] - dst.at<uint8_t>(0, j)), 1) << t;
      ASSERT_EQ(o[16 * g + 1], f.U[(size_t)iy * 48 + (ix >> 1)]);
      ASSERT_EQ(o[16 * g + 7], f.V[(size_t)iy * 48 + (ix >> 1) + 1]);
    }
  }
}

TEST(Merge603Fetch, SubPixelPositionsAreLimitedAtTheEdges) {
  // Columns from limitX - 4 on read at limitX - 5 (keeping the fraction),
  // rows from limitY - 1 on at limitY - 2; limitX - 5 itself is kept.
  Frame f(32, 8, 5);
  struct C { int ixWant, ix, iyWant, iy; };
  for (C c : {C{27, 27, 3, 3}, C{27, 28, 3, 3}, C{27, 40, 6, 7}, C{0, -3, 0, -2}, C{26, 26, 6, 6}}) {
    // Position (ix + 8/16, iy + 4/16) read by the group at column 0 of row 0.
    const int xs = 16 * c.ix + 8, ys = 16 * c.iy + 4;
    const int X = -xs * 4096, Y = -ys * 4096;
    const std::vector<int16_t> o = Fetch(false, f, X, Y, 0, 0, 0, 0, 4);
    const int ix = c.ixWant, iy = c.iyWant;
    for (int j = 0; j < 4; ++j) {
      const int a = f.Y[(size_t)iy * 32 + ix + j], b = f.Y[(size_t)iy * 32 + ix + j + 1];
      const int cc = f.Y[(size_t)(iy + 1) * 32 + ix + j], d = f.Y[(size_t)(iy + 1) * 32 + ix + j + 1];
      const int T = 16 * a + (b - a) * 8, B = 16 * cc + (d - cc) * 8;
      ASSERT_EQ(o[2 * j], (16 * T + (B - T) * 4) >> 8) << c.ix << "," << c.iy;
    }
    ASSERT_EQ(o[1], f.U[(size_t)iy * 16 + (ix >> 1)]) << c.ix;
  }
}

// ---------------------------------------------------------------------------
// Colour guard.

struct Guard {
  HdrFrontContext c;
  int W = 32, H = 16;
  std::vector<uint8_t> lumaA, uA, vA, uR, vR;
  std::vector<int16_t> hl, oH, oU, oV;
  Guard() {
    std::memset(&c, 0, sizeof(c));
    c.iSrcWidth = W;
    c.iSrcHeight = H;
    c.iValidLeft = 0;
    c.iValidTop = 2;
    c.iValidWidth = W;
    c.iValidHeight = 10;
    // One row each, exact size (the guard indexes by absolute column).
    lumaA.assign(W, 100);
    uA.assign(W / 2, 128);
    vA.assign(W / 2, 128);
    uR.assign(W / 2, 128);
    vR.assign(W / 2, 128);
    hl.assign(W, 256);
    oH.assign(W, 64);
    oU.assign(W, 64);
    oV.assign(W, -64);
  }
  void Run(int y) {
    HdrGain_ColourGuard603(&c, hl.data(), y, lumaA.data(), nullptr, uA.data(), vA.data(), uR.data(), vR.data(), 0, 0,
                           oH.data(), oU.data(), oV.data(), 0);
  }
};

TEST(Merge603Guard, ChromaOffsetsFollowTheTwoMagnitudes) {
  // Group 0: reference chroma magnitude sR (U only), frame A's sA (U only);
  // the offsets 64 / -64 at the pair columns 0 and 2.
  struct C { int sR, sA, want; };
  const C cases[] = {
      {7, 31, (64 * (7 + 7)) >> 4},  // both grey: (sR + (sA >> 2)) / 16
      {7, 32, 64},                   // frame A coloured, sR <= 32: unchanged
      {8, 31, 64},                   // reference above 7: unchanged
      {0, 0, 0},                     // (0 + 0) / 16
      {32, 0, 64},
      {33, 0, (31 * 64) >> 5},
      {64, 0, 0},
      {65, 0, 0},
      {48, 40, (16 * 64) >> 5},
  };
  for (const C& k : cases) {
    Guard g;
    g.uR[0] = (uint8_t)(128 + k.sR);
    g.uA[0] = (uint8_t)(128 - k.sA);
    g.Run(5);
    EXPECT_EQ(g.oU[0], k.want) << "sR " << k.sR << " sA " << k.sA;
    EXPECT_EQ(g.oU[2], k.want) << "sR " << k.sR << " sA " << k.sA;
    // Columns 1 and 3 are never touched; the next group (grey) keeps
    // (0 + 0) / 16 = 0.
    EXPECT_EQ(g.oU[1], 64);
    EXPECT_EQ(g.oU[3], 64);
    EXPECT_EQ(g.oU[4], 0);
  }
}

TEST(Merge603Guard, NegativeOffsetsScaleWithArithmeticShifts) {
  Guard g;
  g.uR[0] = 128 + 40;  // sR 40: (24 · o) >> 5
  g.hl[0] = 128;
  g.Run(5);
  EXPECT_EQ(g.oV[0], (((24 * -64) >> 5) * 128) >> 8);
  EXPECT_EQ(g.oU[0], (((24 * 64) >> 5) * 128) >> 8);
}

TEST(Merge603Guard, NearWhiteFrameALumaFadesTheLumaOffset) {
  Guard g;
  g.uR.assign(16, 160);  // sR 32: chroma offsets unchanged
  const int lum[4] = {240, 241, 250, 255};
  for (int k = 0; k < 4; ++k) g.lumaA[k] = (uint8_t)lum[k];
  g.Run(5);
  EXPECT_EQ(g.oH[0], 64);
  EXPECT_EQ(g.oH[1], (15 * 64) >> 4);
  EXPECT_EQ(g.oH[2], (6 * 64) >> 4);
  EXPECT_EQ(g.oH[3], (1 * 64) >> 4);
  EXPECT_EQ(g.oU[0], 64);
}

TEST(Merge603Guard, HighlightWeightScalesAndZeroSkipsTheGroup) {
  Guard g;
  g.uR.assign(16, 160);
  g.hl[0] = 0;
  g.hl[4] = 64;
  g.lumaA.assign(32, 250);
  g.Run(5);
  EXPECT_EQ(g.oU[0], 64);  // weight 0: the group is left alone
  EXPECT_EQ(g.oH[0], 64);
  EXPECT_EQ(g.oU[4], (64 * 64) >> 8);
  EXPECT_EQ(g.oV[6], (-64 * 64) >> 8);
  EXPECT_EQ(g.oH[4], (6 * 64) >> 4);
}

TEST(Merge603Guard, RowWindowAndFrameABounds) {
  // Rows top .. top + height (both ends) are worked; a row or group whose
  // frame-A sample lies outside frame A is left alone.
  struct C { int y, shX, shY, worked0, workedLast; };
  const C cases[] = {
      {1, 0, 0, 0, 0},  {2, 0, 0, 1, 1}, {12, 0, 0, 1, 1}, {13, 0, 0, 0, 0},
      {5, 0, 6, 0, 0},  // frame-A row 5 - 6 = -1
      {5, 0, -11, 0, 0},  // frame-A row 16: past the frame
      {5, 0, -10, 1, 1},  // frame-A row 15: the last one
      {5, 4, 0, 0, 1},  // group 0 reads frame-A columns -4..-1
      {5, -4, 0, 1, 0},  // the last group reads columns 32..35
      {5, -1, 0, 1, 0},  // the last group reads columns 29..32
      {5, 1, 0, 0, 1},   // group 0 reads columns -1..2
  };
  for (const C& k : cases) {
    Guard g;
    g.c.aiShift[0][0] = k.shX;
    g.c.aiShift[0][1] = k.shY;
    g.uR.assign(16, 200);  // sR 72: worked offsets become 0
    // Frame A's rows as the driver would displace them: pointers at column
    // 0 of the displaced row; exact-size rows for the in-frame columns.
    g.Run(k.y);
    EXPECT_EQ(g.oU[0] == 0, k.worked0 == 1) << "y " << k.y << " shift " << k.shX << "," << k.shY;
    EXPECT_EQ(g.oU[28] == 0, k.workedLast == 1) << "y " << k.y << " shift " << k.shX << "," << k.shY;
  }
}

TEST(Merge603Planes, ChromaGainFollowsTheLumaTable) {
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> d(0, 255), dt(0, 20000);
  std::vector<uint32_t> table(256);
  for (auto& e : table) e = (uint32_t)dt(rng);
  for (int shift : {0, 3, 7})
    for (int span : {1, 2, 7, 40}) {
      std::vector<uint8_t> luma(2 * ((span + 1) / 2)), U((span + 1) / 2), V((span + 1) / 2);
      for (auto& e : luma) e = (uint8_t)d(rng);
      for (auto& e : U) e = (uint8_t)d(rng);
      for (auto& e : V) e = (uint8_t)d(rng);
      std::vector<uint8_t> wantU = U, wantV = V;
      for (size_t i = 0; i < U.size(); ++i) {
        const int t = (int)(table[luma[2 * i]] >> 4);
        const int s = (int)std::floor((double)((768 - t) * 128) / (1 << shift)) - 256;
        const int gU = (int)std::floor(s * 578 / 1024.0) + 256, gV = (int)std::floor(s * 730 / 1024.0) + 256;
        wantU[i] = (uint8_t)std::min(255, std::max(0, (int)std::floor((U[i] - 128) * gU / 256.0) + 128));
        wantV[i] = (uint8_t)std::min(255, std::max(0, (int)std::floor((V[i] - 128) * gV / 256.0) + 128));
      }
      HdrGain_ChromaGainPlanes603(10, 10 + span, luma.data(), U.data(), V.data(), shift, table.data());
      EXPECT_EQ(U, wantU) << shift << " " << span;
      EXPECT_EQ(V, wantV) << shift << " " << span;
    }
  uint8_t u = 7, v = 9, l = 0;
  HdrGain_ChromaGainPlanes603(5, 5, &l, &u, &v, 0, table.data());  // empty span: nothing
  EXPECT_EQ(u, 7);
  EXPECT_EQ(v, 9);
}

}  // namespace
