// 0x603 band workers called directly on expanded slot rows: the chroma-boost
// workers against the 16-bit workers' blend sums and the merge workers' luma,
// and a two-frame worker with a one-entry run list writing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "m603_fixture.h"

namespace {

using m603::Fixture;

// The slot-0 rows of image row y, expanded as the drivers do (guard off),
// and the per-row arguments of the workers.
struct Row {
  Fixture& f;
  int y;
  HdrWorkRect rect;
  HdrMergeRowGeom g;
  u32 zA = 1, zB = 1;
  const u8* luma[3];
  const u8* U[3];
  const u8* V[3];
  Row(Fixture& fx, int yy) : f(fx), y(yy), rect(fx.Rect()) {
    HdrMerge_RowGeom(&f.c, &rect, y, f.W, f.CW, &g);
    HdrMerge_ExpandWeights32(&f.c, 0, &rect, &g, &zA, &zB);
    HdrMerge_ExpandCorr32(&f.c, 0, &rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3);
    for (int k = 0; k < 3; ++k) {
      luma[k] = f.luma[k].data();
      U[k] = f.U[k].data();
      V[k] = f.V[k].data();
    }
  }
  // kind 3: three frames, 1: A with the reference, 2: B with it, 0: the
  // reference alone. mode 0 merge, 1 boost, 2 16-bit.
  void Run(int kind, int mode, u8* oY, u8* oU, u8* oV, u16* pY, u16* pU, u16* pV) {
    HdrFrontContext* c = &f.c;
    const i32 lo = y * f.W, uo = y * f.CW, vo = y * f.CW;
    i16* corr = c->corrRows[0];
    i16* hl = c->highlightRow[0];
    u16* gain = c->gainRow[0];
    auto args3 = [&](auto fn, auto... tail) {
      fn(c, y, &rect, g.gyW, g.fyW, c->warpGridStride, c->warpPosX, c->warpPosY, c->warpSlopeX, c->warpSlopeY, f.W,
         f.CW, f.CW, luma, U, V, c->toneLut, c->expShift, lo, uo, vo, g.gy32, g.stride32, tail...);
    };
    const bool isA = kind == 1;
    if (mode == 2) {
      if (kind == 3) args3(HdrGain_ApplyRow3_603, pY, pU, pV, c->warpRow[0], corr, c->weightRowRef[0], c->weightRowA[0], c->weightRowB[0], hl, 0);
      if (kind == 1 || kind == 2) args3(HdrGain_ApplyRow2_603, pY, pU, pV, c->warpRow[0], corr, c->weightRowRef[0], c->weightRowA[0], c->weightRowB[0], hl, (i32)isA, 0);
      if (kind == 0) HdrGain_ApplyRow1_603(c, y, &rect, luma, U, V, c->toneLut, c->expShift, lo, uo, vo, pY, pU, pV, corr, hl);
      return;
    }
    const bool b = mode == 1;
    if (kind == 3)
      args3(b ? HdrGain_MergeRow3Boost_603 : HdrGain_MergeRow3_603, nullptr, nullptr, nullptr, c->warpRow[0], corr,
            c->weightRowRef[0], c->weightRowA[0], c->weightRowB[0], hl, 0, gain, c->lumaOutTable, c->chromaOutTable,
            oY, oU, oV);
    if (kind == 1 || kind == 2)
      args3(b ? HdrGain_MergeRow2Boost_603 : HdrGain_MergeRow2_603, nullptr, nullptr, nullptr, c->warpRow[0], corr,
            c->weightRowRef[0], c->weightRowA[0], c->weightRowB[0], hl, (i32)isA, 0, gain, c->lumaOutTable,
            c->chromaOutTable, oY, oU, oV);
    if (kind == 0)
      (b ? HdrGain_MergeRow1Boost_603 : HdrGain_MergeRow1_603)(c, y, &rect, luma, U, V, c->toneLut, c->expShift, lo,
                                                               uo, vo, nullptr, nullptr, nullptr, corr, hl, gain,
                                                               c->lumaOutTable, c->chromaOutTable, oY, oU, oV);
  }
};

int BoostByte(const Fixture& f, int c16, int L, bool second) {
  const int k = 4096 - 8 * L;
  const int gain = second ? ((k * 400) >> 10) + 2048 : ((k * 600) >> 10) + 2048;
  const int u = std::min(16383, std::max(0, (((c16 - 8192) * gain) >> 10) + 8192));
  return f.chromaOut[u >> 2];
}

TEST(Merge603Workers, BoostWorkersScaleTheBlendSumsByTheirLuma) {
  // Same row, same slot rows: the boost worker's luma is the merge worker's,
  // its chroma the boost rule over the 16-bit worker's chroma (the blend
  // with six fractional bits) at the pair's first output luma byte.
  Fixture f(96, 16, 31);
  f.RandomWeights(310);
  std::mt19937 rng(311);
  std::uniform_int_distribution<int> d(0, 255);
  for (auto& e : f.lumaOut) e = (uint8_t)d(rng);
  for (auto& e : f.chromaOut) e = (uint8_t)d(rng);
  for (auto& e : f.grids[3]) e = 256;
  for (auto& e : f.grids[7]) e = 40;
  for (auto& e : f.grids[8]) e = -40;
  for (auto& g : f.gain) g.assign(g.size(), 4096);
  for (int kind : {3, 1, 2, 0})
    for (int y : {4, 10}) {
      Row r(f, y);
      std::vector<uint8_t> mY(96, 0), mU(48, 0), mV(48, 0), bY(96, 0), bU(48, 0), bV(48, 0);
      std::vector<uint16_t> pY(96, 0), pU(48, 0), pV(48, 0);
      r.Run(kind, 0, mY.data(), mU.data(), mV.data(), nullptr, nullptr, nullptr);
      r.Run(kind, 1, bY.data(), bU.data(), bV.data(), nullptr, nullptr, nullptr);
      r.Run(kind, 2, nullptr, nullptr, nullptr, pY.data(), pU.data(), pV.data());
      EXPECT_EQ(bY, mY) << "kind " << kind;
      for (int c = 0; c < 48; ++c) {
        const int L = mY[(size_t)2 * c];
        ASSERT_EQ(bU[c], BoostByte(f, pU[c], L, false)) << "kind " << kind << " row " << y << " pair " << c;
        ASSERT_EQ(bV[c], BoostByte(f, pV[c], L, true)) << "kind " << kind << " row " << y << " pair " << c;
        ASSERT_EQ(mU[c], f.chromaOut[pU[c] >> 2]) << "kind " << kind << " pair " << c;
      }
    }
}

TEST(Merge603Workers, TwoFrameWorkerWithOneRunEntryWritesNothing) {
  Fixture f(64, 8, 32);
  f.SetWeights(100, 100, 0);
  Row r(f, 2);
  f.c.runCountA[0] = 1;
  std::vector<uint8_t> y(64, 7), u(32, 7), v(32, 7);
  std::vector<uint16_t> p(64, 7), pu(32, 7), pv(32, 7);
  r.Run(1, 0, y.data(), u.data(), v.data(), nullptr, nullptr, nullptr);
  r.Run(1, 2, nullptr, nullptr, nullptr, p.data(), pu.data(), pv.data());
  for (auto e : y) EXPECT_EQ(e, 7);
  for (auto e : u) EXPECT_EQ(e, 7);
  for (auto e : p) EXPECT_EQ(e, 7);
  f.c.runCountA[0] = 2;  // one run [left, right) with A: now the row is written
  f.c.runsA[0][0] = 0;
  f.c.runsA[0][1] = 0;
  f.c.runsA[0][2] = 64;
  f.c.runCountA[0] = 3;
  r.Run(1, 0, y.data(), u.data(), v.data(), nullptr, nullptr, nullptr);
  int changed = 0;
  for (auto e : y) changed += e != 7;
  EXPECT_GT(changed, 0);
}

}  // namespace
