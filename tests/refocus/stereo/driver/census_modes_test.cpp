// The matcher's sub-drivers against brute-force references written from
// their rules: the cost volume of every matching mode, and the two
// filter-and-aggregate drivers.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/census_stereo_types.h"
#include "refocus/stereo/cross/cross_oracle.h"
#include "refocus/stereo/sgm/sgm_oracle.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// An 8-bit image with reflect-101 borders read on demand.
struct Img {
  int w = 0, h = 0;
  std::vector<u8> px;
  int At(int y, int x) const { return px[static_cast<size_t>(y) * w + x]; }
  // Reflect-101 of an index into 0..n-1 (the edge is not repeated).
  static int Reflect(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
  }
  int Mirrored(int y, int x) const { return At(Reflect(y, h), Reflect(x, w)); }
};

// The census words of a pixel: each neighbour in list order sets its bit when
// below the centre, the first of n neighbours landing in bit n.
u32 PlainCensus(const Img& im, int y, int x, const std::vector<std::pair<int, int>>& list) {
  const int c = im.Mirrored(y, x);
  u32 w = 0;
  for (const auto& o : list) w = (w | (im.Mirrored(y + o.first, x + o.second) < c ? 1u : 0u)) << 1;
  return w;
}

std::vector<std::pair<int, int>> Window5x5() {
  std::vector<std::pair<int, int>> l;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dy || dx) l.push_back({dy, dx});
  return l;
}

// 9 x 7 window halves: word A rows -4..-1 then row 0 left of the centre;
// word B rows +4..+1 then row 0 right of it, outermost column first.
std::vector<std::pair<int, int>> Window9x7(int side) {
  std::vector<std::pair<int, int>> l;
  for (int r = 4; r >= 1; --r)
    for (int dx = -3; dx <= 3; ++dx) l.push_back({side * r, dx});
  for (int dx = 3; dx >= 1; --dx) l.push_back({0, side * dx});
  return l;
}

// Two-bit 5 x 5 halves in the same pattern.
std::vector<std::pair<int, int>> WindowTwoBit(int side) {
  std::vector<std::pair<int, int>> l;
  for (int r = 2; r >= 1; --r)
    for (int dx = -2; dx <= 2; ++dx) l.push_back({side * r, dx});
  for (int dx = 2; dx >= 1; --dx) l.push_back({0, side * dx});
  return l;
}

// The prefilter value of output row j (centred on source row t = rowUp[j])
// at column x: cap + horizontal Sobel clamped to 0..2cap, cap in the first
// and last column; the first output row reads t + 1 above and below, the
// last t - 1.
int Prefilter(const Img& im, int j, int rows, int t, int x, int cap) {
  if (x == 0 || x == im.w - 1) return cap;
  int above = t - 1, below = t + 1;
  if (j == 0) above = below;
  else if (j == rows - 1) below = above;
  auto d = [&](int r) { return im.At(r, x + 1) - im.At(r, x - 1); };
  return std::min(std::max(cap + d(above) + 2 * d(t) + d(below), 0), 2 * cap);
}

// The derived planes of the two-bit census on a bordered copy B: G the
// horizontal Sobel (rows reflect-101 inside B, 0 in the first and last
// column), R its 5 x 5 mean with replicated borders, truncated toward zero.
struct Derived {
  int w, h;
  std::vector<int> G, R;
};
Derived DerivePlanes(const Img& B) {
  Derived d{B.w, B.h, std::vector<int>(B.px.size(), 0), std::vector<int>(B.px.size(), 0)};
  for (int y = 0; y < B.h; ++y)
    for (int x = 1; x < B.w - 1; ++x) {
      const int ya = Img::Reflect(y - 1, B.h), yb = Img::Reflect(y + 1, B.h);
      auto g = [&](int r) { return B.At(r, x + 1) - B.At(r, x - 1); };
      d.G[static_cast<size_t>(y) * B.w + x] = g(ya) + 2 * g(y) + g(yb);
    }
  for (int y = 0; y < B.h; ++y)
    for (int x = 0; x < B.w; ++x) {
      int s = 0;
      for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
          s += d.G[static_cast<size_t>(std::min(std::max(y + i, 0), B.h - 1)) * B.w +
                   std::min(std::max(x + j, 0), B.w - 1)];
      d.R[static_cast<size_t>(y) * B.w + x] = s / 25;
    }
  return d;
}

Img Bordered(const Img& im, int b) {
  Img out{im.w + 2 * b, im.h + 2 * b, {}};
  out.px.resize(static_cast<size_t>(out.w) * out.h);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      out.px[static_cast<size_t>(y) * out.w + x] = static_cast<u8>(im.Mirrored(y - b, x - b));
  return out;
}

// Word of the two-bit census at (y, x) of the image inside B (border 2).
u32 TwoBitCensus(const Img& B, const Derived& d, int y, int x, int side) {
  const int cy = y + 2, cx = x + 2;
  const int c = B.At(cy, cx);
  const int vc = d.G[static_cast<size_t>(cy) * B.w + cx], rc = d.R[static_cast<size_t>(cy) * B.w + cx];
  u32 acc = 0;
  for (const auto& o : WindowTwoBit(side)) {
    const int ny = cy + o.first, nx = cx + o.second;
    const u32 order = B.At(ny, nx) >= c ? 1u : 0u;
    const i64 prod = static_cast<i64>(d.G[static_cast<size_t>(ny) * B.w + nx] - rc) * (vc - rc);
    acc = (((acc + order) << 1) | (prod < 0 ? 1u : 0u)) << 1;
  }
  return acc;
}

int Pop(u32 v) { return __builtin_popcount(v); }

struct ModeCase {
  int mode;
  int left, WB, dMin, N;
  int colDiv;  // 1: every column; 2: the reduced grid takes every other column
  int rowDiv;  // 2: every other row (the presets); 1: every row, the last included
};

// Random pair of views: the main view is a shifted crop of the auxiliary
// view with noise, so costs spread over the whole range.
struct ModePair {
  int W = 0, H = 0, HB = 0, top = 3, Hs = 0, Ws = 0;
  Img main, aux;
  IntRect region{};
  std::vector<u16> rowDown, rowUp, colDown, colUp;
};

ModePair MakeModePair(const ModeCase& c, uint32_t seed) {
  ModePair p;
  p.W = 37;
  p.H = 19;
  p.HB = p.H + 8;
  p.aux = Img{c.WB, p.HB, vltest::RandomBytes(static_cast<size_t>(c.WB) * p.HB, seed)};
  p.main = Img{p.W, p.H, std::vector<u8>(static_cast<size_t>(p.W) * p.H)};
  const std::vector<u8> noise = vltest::RandomBytes(p.main.px.size(), seed + 1);
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x) {
      const int u = std::min(std::max(c.left + x - 5, 0), c.WB - 1);
      p.main.px[static_cast<size_t>(y) * p.W + x] =
          static_cast<u8>(std::min(255, p.aux.At(p.top + y, u) + noise[static_cast<size_t>(y) * p.W + x] % 24));
    }
  p.region = IntRect{c.left, p.top, c.left + p.W, p.top + p.H};
  p.Hs = CensusStereo_ReducedSize(p.H, c.rowDiv, 1);
  p.Ws = CensusStereo_ReducedSize(p.W, c.colDiv, 1);
  p.rowDown.resize(p.H);
  p.rowUp.resize(p.Hs);
  p.colDown.resize(p.W);
  p.colUp.resize(p.Ws);
  CensusStereo_BuildIndexTables(p.H, p.W, p.Hs, p.Ws, c.rowDiv, 1, p.rowDown.data(), p.rowUp.data(), c.colDiv, 1,
                                p.colDown.data(), p.colUp.data());
  return p;
}

// The cost volume of a mode from the rules: cost k of reduced pixel (j, i)
// compares the main pixel at (RowUp[j], ColUp[i]) with the auxiliary pixel
// dMin + N - 1 - k columns to its left. The auxiliary descriptors come from
// the copied columns (region widened by the real margin columns) and, past
// them, from the copied columns mirrored.
std::vector<u8> ModeOracle(const ModeCase& c, const ModePair& p) {
  const int needL = std::max(c.dMin + c.N - 1, 0), needR = -std::min(c.dMin, 0);
  const int lTake = std::min(c.left, needL), rTake = std::min(c.WB - p.region.right, needR);
  const int Wc = p.W + lTake + rTake;
  Img copy{Wc, p.H, std::vector<u8>(static_cast<size_t>(Wc) * p.H)};
  for (int y = 0; y < p.H; ++y)
    for (int q = 0; q < Wc; ++q)
      copy.px[static_cast<size_t>(y) * Wc + q] = static_cast<u8>(p.aux.At(p.top + y, c.left - lTake + q));
  const std::vector<std::pair<int, int>> w5 = Window5x5(), wa = Window9x7(-1), wb = Window9x7(1);
  const Img bm = Bordered(p.main, 2), ba = Bordered(copy, 2);
  const Derived dm = DerivePlanes(bm), da = DerivePlanes(ba);
  std::vector<u8> V(static_cast<size_t>(p.Hs) * p.Ws * c.N);
  for (int j = 0; j < p.Hs; ++j)
    for (int i = 0; i < p.Ws; ++i) {
      const int y = p.rowUp[j], x = p.colUp[i];
      for (int k = 0; k < c.N; ++k) {
        const int q = Img::Reflect(x + lTake - (c.dMin + c.N - 1 - k), Wc);
        int v = 0;
        switch (c.mode) {
          case 1: v = Pop(PlainCensus(p.main, y, x, w5) ^ PlainCensus(copy, y, q, w5)); break;
          case 2:
            v = Pop(PlainCensus(p.main, y, x, wa) ^ PlainCensus(copy, y, q, wa)) +
                Pop(PlainCensus(p.main, y, x, wb) ^ PlainCensus(copy, y, q, wb));
            break;
          case 3: v = std::abs(Prefilter(p.main, j, p.Hs, y, x, 31) - Prefilter(copy, j, p.Hs, y, q, 31)); break;
          case 7:
            v = std::abs(Prefilter(p.main, j, p.Hs, y, x, 31) - Prefilter(copy, j, p.Hs, y, q, 31)) +
                4 * Pop(PlainCensus(p.main, y, x, w5) ^ PlainCensus(copy, y, q, w5));
            break;
          default:
            v = Pop(TwoBitCensus(bm, dm, y, x, -1) ^ TwoBitCensus(ba, da, y, q, -1)) +
                Pop(TwoBitCensus(bm, dm, y, x, 1) ^ TwoBitCensus(ba, da, y, q, 1));
            break;
        }
        V[(static_cast<size_t>(j) * p.Ws + i) * c.N + k] = static_cast<u8>(v);
      }
    }
  return V;
}

class CensusModeOracle : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CensusModeOracle, CostVolumeMatchesTheRules) {
  const ModeCase c = GetParam();
  const ModePair p = MakeModePair(c, 11u * c.mode + c.left + c.N);
  const std::vector<u8> want = ModeOracle(c, p);
  vltest::ScopedPool pool(4);
  for (WorkerPool* pl : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    vltest::ForEachPath([&](VlPath) {
      std::vector<u8> V(want.size(), 0xCD);
      ASSERT_EQ(CensusStereo_TransformDriver(pl, 0, p.main.px.data(), p.W, p.H, p.W, p.aux.px.data(), c.WB, c.WB,
                                             &p.region, V.data(), p.Ws * c.N, p.Hs, p.Ws, c.dMin, c.N, c.mode,
                                             p.rowUp.data(), p.colUp.data()),
                VL_OK);
      for (size_t e = 0; e < V.size(); ++e)
        ASSERT_EQ(static_cast<int>(V[e]), static_cast<int>(want[e]))
            << "pool " << (pl != nullptr) << " j " << e / c.N / p.Ws << " i " << e / c.N % p.Ws << " k " << e % c.N;
    });
  }
}

// Per mode: an interior region, one at the left edge (its left margin
// mirrored), one at the right edge with a negative minimum (its right margin
// mirrored), reduced columns, every row down to the last; disparity counts
// off the vector steps.
std::vector<ModeCase> ModeCases() {
  std::vector<ModeCase> v;
  for (int mode : {1, 2, 3, 7, 8}) {
    v.push_back({mode, 30, 100, -10, 32, 1, 2});
    v.push_back({mode, 0, 44, -6, 19, 2, 2});
    v.push_back({mode, 63, 100, -10, 21, 1, 1});
    v.push_back({mode, 5, 43, 3, 16, 2, 1});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CensusModeOracle, ::testing::ValuesIn(ModeCases()),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
      return "Mode" + std::to_string(info.param.mode) + "Case" + std::to_string(info.index);
    });

// Modes 4, 5 and 6 are refused before anything is taken from memory.
TEST(CensusModes, FourFiveAndSixAreRefusedWithoutAllocating) {
  const ModeCase c{1, 30, 100, -10, 32, 1, 2};
  const ModePair p = MakeModePair(c, 5);
  for (int mode : {4, 5, 6, 0, 9}) {
    std::vector<u8> V(static_cast<size_t>(p.Hs) * p.Ws * c.N, 0xCD);
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(CensusStereo_TransformDriver(nullptr, 0, p.main.px.data(), p.W, p.H, p.W, p.aux.px.data(), c.WB, c.WB,
                                           &p.region, V.data(), p.Ws * c.N, p.Hs, p.Ws, c.dMin, c.N, mode,
                                           p.rowUp.data(), p.colUp.data()),
              VL_BAD_ARG)
        << mode;
    EXPECT_TRUE(std::all_of(V.begin(), V.end(), [](u8 v) { return v == 0xCD; })) << mode;
  }
}

// ---- the two filter-and-aggregate drivers ----

struct AggInputs {
  int Hs, Ws, N, W;
  std::vector<u8> V, grey;
  crosstest::Rgb rgb;
  crosstest::Arms arms;
  std::vector<u16> colDown, colUp;
};

// Costs up to the mode's largest cost, a colour image with its grey plane,
// and a reduced grid of every other column. The image is made of patches
// 40 pixels wide and 25 high, 20 apart, with noise of 0..9 (0..3 on every
// third row), so colour steps straddle both arm thresholds (20 and 8) and
// arms both lengths (17 and 34).
AggInputs MakeAggInputs(int Hs, int Ws, int N, int cmax, uint32_t seed) {
  AggInputs in{Hs, Ws, N, 2 * Ws, {}, {}, {}, {}, {}, {}};
  const std::vector<u8> r = vltest::RandomBytes(static_cast<size_t>(Hs) * Ws * N, seed);
  in.V.resize(r.size());
  for (size_t e = 0; e < r.size(); ++e) in.V[e] = static_cast<u8>(r[e] % (cmax + 1));
  in.rgb = crosstest::Rgb{Ws, Hs, 3 * Ws, std::vector<u8>(static_cast<size_t>(3) * Ws * Hs)};
  const std::vector<u8> n = vltest::RandomBytes(in.rgb.px.size(), seed + 1);
  for (int y = 0; y < Hs; ++y)
    for (int x = 0; x < Ws; ++x)
      for (int ch = 0; ch < 3; ++ch)
        in.rgb.px[static_cast<size_t>(y) * in.rgb.pitch + 3 * x + ch] =
            static_cast<u8>(((x / 40 + y / 25) % 2) * 20 + ch * 30 +
                            n[static_cast<size_t>(y) * in.rgb.pitch + 3 * x + ch] % (y % 3 == 0 ? 4 : 10));
  in.grey.resize(static_cast<size_t>(Hs) * Ws);
  for (size_t e = 0; e < in.grey.size(); ++e) in.grey[e] = in.rgb.px[3 * e + 1];
  in.arms = crosstest::OracleArms(in.rgb, Ws, 20, 8, 17, 34);
  in.colDown.resize(in.W);
  in.colUp.resize(Ws);
  std::vector<u16> rowDown(2 * Hs), rowUp(Hs);
  CensusStereo_BuildIndexTables(2 * Hs, in.W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), 2, 1, in.colDown.data(),
                                in.colUp.data());
  return in;
}

// Cross means (vertical then horizontal) of V, then the four path directions
// over the means guided by the grey plane.
std::vector<int> AggregateOracle(const AggInputs& in, const CensusStereoPenalties& pen, std::vector<u8>* means) {
  const int pitch = in.Ws * in.N;
  *means = crosstest::CrossMeanOracle(in.V, pitch, in.arms, in.Ws, in.Hs, in.N, true);
  sgmtest::Inputs s;
  s.H = in.Hs;
  s.W = in.Ws;
  s.D = in.N;
  s.costPitch = pitch;
  s.guidePitch = in.Ws;
  s.cost = *means;
  s.guide = in.grey;
  std::vector<int> S(static_cast<size_t>(in.Hs) * in.Ws * in.N, 0);
  for (int dir = 0; dir < 4; ++dir) {
    const std::vector<int> L = sgmtest::OracleDirection(dir, s, pen.P1, pen.P2, pen.narrow ? 255 : 32767);
    for (size_t e = 0; e < S.size(); ++e) S[e] += L[e];
  }
  return S;
}

int SumAt(const std::vector<u8>& S, bool tiny, size_t e) {
  if (tiny) return S[e];
  i16 v;
  std::memcpy(&v, S.data() + 2 * e, 2);
  return v;
}

struct AggCase {
  int mode, Hs, Ws, N, dMin;
};

class CensusAggregateDrivers : public ::testing::TestWithParam<AggCase> {};

TEST_P(CensusAggregateDrivers, FilterAndAggregateWithCheckMatchesTheRules) {
  const AggCase c = GetParam();
  const CensusStereoPenalties pen = CensusStereo_ModePenalties(c.mode);
  const AggInputs in = MakeAggInputs(c.Hs, c.Ws, c.N, pen.Cmax, 40u + c.mode);
  std::vector<u8> means;
  const std::vector<int> S = AggregateOracle(in, pen, &means);
  std::vector<i16> f2w(in.colDown.begin(), in.colDown.end()), w2f(in.colUp.begin(), in.colUp.end());
  const int s = 2;  // column scale of the grid: the check's tolerance
  const sgmtest::SelectResult want =
      sgmtest::OracleSelect(S, c.Hs, c.Ws, c.N, c.dMin, s, in.W, f2w, w2f, pen.tiny ? 255 : 32767);
  const u8* const arms[4] = {in.arms.l.data(), in.arms.r.data(), in.arms.u.data(), in.arms.d.data()};
  const size_t n = static_cast<size_t>(c.Hs) * c.Ws;
  const int pitch = c.Ws * c.N;
  vltest::ScopedPool pool(4);
  for (WorkerPool* pl : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    vltest::ForEachPath([&](VlPath) {
      std::vector<u8> V = in.V;
      std::vector<u8> sum(n * c.N * (pen.tiny ? 1 : 2), 0xEE);
      std::vector<i16> raw(n, 0x3333), ref(n, 0x3333), other(n, 0x3333);
      std::vector<u16> conf(n, 0x3333);
      ASSERT_EQ(CensusStereo_FilterAndAggregateLR(pl, in.grey.data(), c.Ws, arms, c.Ws, V.data(), V.data(), sum.data(),
                                                  pitch, raw.data(), ref.data(), other.data(), c.Ws, conf.data(), c.Ws,
                                                  s, c.Hs, c.Ws, c.dMin, c.N, &pen, in.W, in.colDown.data(),
                                                  in.colUp.data()),
                VL_OK);
      ASSERT_EQ(V, means) << "cross means, pool " << (pl != nullptr);
      for (size_t e = 0; e < S.size(); ++e) ASSERT_EQ(SumAt(sum, pen.tiny, e), S[e]) << "sum " << e;
      for (size_t e = 0; e < n; ++e) {
        ASSERT_EQ(raw[e], want.raw[e]) << "raw " << e;
        ASSERT_EQ(ref[e], want.cons[e]) << "checked " << e;
        ASSERT_EQ(other[e], want.other[e]) << "other view " << e;
        ASSERT_EQ(conf[e], want.conf[e]) << "confidence " << e;
      }
    });
  }
}

TEST_P(CensusAggregateDrivers, ColourArmsFilterAndAggregateMatchTheRules) {
  const AggCase c = GetParam();
  const CensusStereoPenalties pen = CensusStereo_ModePenalties(c.mode);
  const AggInputs in = MakeAggInputs(c.Hs, c.Ws, c.N, pen.Cmax, 70u + c.mode);
  std::vector<u8> means;
  const std::vector<int> S = AggregateOracle(in, pen, &means);
  const size_t n = static_cast<size_t>(c.Hs) * c.Ws;
  const int pitch = c.Ws * c.N;
  vltest::ScopedPool pool(4);
  for (WorkerPool* pl : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    vltest::ForEachPath([&](VlPath) {
      std::vector<u8> V = in.V;
      std::vector<u8> armPlanes(4 * n, 0xEE);
      u8* const arms[4] = {armPlanes.data(), armPlanes.data() + n, armPlanes.data() + 2 * n, armPlanes.data() + 3 * n};
      std::vector<u8> sum(n * c.N * (pen.tiny ? 1 : 2), 0xEE);
      ASSERT_EQ(CensusStereo_ColorFilterAggregate(pl, 0, in.rgb.px.data(), in.rgb.pitch, in.grey.data(), c.Ws, arms,
                                                  c.Ws, V.data(), V.data(), sum.data(), pitch, c.Hs, c.Ws, c.N, &pen),
                VL_OK);
      ASSERT_EQ(std::vector<u8>(armPlanes.begin(), armPlanes.begin() + n), in.arms.l);
      ASSERT_EQ(std::vector<u8>(armPlanes.begin() + n, armPlanes.begin() + 2 * n), in.arms.r);
      ASSERT_EQ(std::vector<u8>(armPlanes.begin() + 2 * n, armPlanes.begin() + 3 * n), in.arms.u);
      ASSERT_EQ(std::vector<u8>(armPlanes.begin() + 3 * n, armPlanes.end()), in.arms.d);
      ASSERT_EQ(V, means) << "cross means, pool " << (pl != nullptr);
      for (size_t e = 0; e < S.size(); ++e) ASSERT_EQ(SumAt(sum, pen.tiny, e), S[e]) << "sum " << e;
    });
  }
}

// Mode 1 sums in 8 bits, the others in 16; disparity counts off the vector
// steps and a negative minimum.
INSTANTIATE_TEST_SUITE_P(Modes, CensusAggregateDrivers,
                         ::testing::Values(AggCase{1, 13, 21, 24, -5}, AggCase{7, 11, 18, 21, 0},
                                           AggCase{2, 9, 23, 16, -8}, AggCase{8, 12, 17, 19, 2},
                                           AggCase{7, 30, 45, 13, -3}));

}  // namespace
