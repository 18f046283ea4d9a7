// Neutral tone tables: a context with them maps 8-bit luma and 16-bit
// chroma back to themselves through the luma tone map and the tone-map
// passes; the block lives from attach to destroy.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrfront/tone/hdr_tone_luma.h"
#include "hdrfront/tone/hdr_tonemap.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

TEST(ToneAttach, NeutralTablesGiveTheInputBack) {
  vltest::MemArena arena(1 << 26);
  HdrFrontContext* c = nullptr;
  ASSERT_EQ(HdrFront_Create(arena.h(), 0, &c), VL_OK);
  ASSERT_EQ(HdrFrontTables_Attach(arena.h(), c), VL_OK);
  ASSERT_EQ(HdrTone_AttachTables(arena.h(), c), VL_OK);
  const auto& t = c->stTone;
  for (int i = 0; i < 65536; i += 97) ASSERT_EQ(t.pu16GainTable[i], 1024);
  for (int s = 0; s < 65536; s += 13) ASSERT_EQ(t.pu8ChromaLutA[s >> 2], s >> 8);
  EXPECT_EQ(t.pu8ChromaLutB, t.pu8ChromaLutA);
  EXPECT_EQ(t.pu16LevelLut8, c->pu16Linear);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(t.pu16LevelLut10[4 * v], c->pu16Linear[v]);
    if (v < 255) {
      // Codes between the 8-bit steps interpolate the decode curve.
      const int a = c->pu16Linear[v], b = c->pu16Linear[v + 1];
      for (int k = 1; k < 4; ++k) ASSERT_EQ(t.pu16LevelLut10[4 * v + k], a + (b - a) * k / 4) << v;
    }
    ASSERT_EQ(t.pu16Code8Lut[v], 4 * c->pu16Linear[v]);
    ASSERT_EQ(t.pu16RawLut[512 + v] >> 2, 4 * c->pu16Linear[v]);
    ASSERT_EQ(c->lumaOutTable[c->pu16Linear[v]], v) << v;  // the sRGB round trip
  }
  // 8-bit luma tone map with unit gains: the plane comes back.
  const int W = 20, H = 12, P = 24;
  std::vector<u8> p0((size_t)P * H);
  std::mt19937 rng(1);
  for (auto& v : p0) v = (u8)(rng() & 255);
  const auto in = p0;
  std::vector<u16> index((size_t)W * H);
  for (auto& v : index) v = (u16)rng();
  ImageFrame O{};
  O.iWidth = W;
  O.iHeight = H;
  O.pu8Plane[0] = p0.data();
  O.iPitch[0] = P;
  ImageFrame* savedWork = c->pWorkYuv;
  c->pWorkYuv = &O;
  c->stTone.pu16LocalIndex = index.data();
  ASSERT_EQ(HdrFront_ToneMapLuma(arena.h(), c), VL_OK);
  EXPECT_EQ(p0, in);
  // 0x801 passes without a gain grid: luma linear levels and 16-bit chroma
  // samples come back as their bytes.
  std::vector<u16> luma((size_t)W * H), chroma((size_t)W * H / 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) luma[y * W + x] = c->pu16Linear[in[y * P + x]];
  for (auto& s : chroma) s = (u16)(rng() & 0xFFFF);
  c->resultLumaEven = luma.data();
  c->resultChromaEven = chroma.data();
  c->stTone.iWorkLumaPitch = W;
  c->stTone.iWorkChromaPitch = W;
  c->stTone.pu16LocalIndex = nullptr;
  std::vector<u16> rowA(3 * (W + 64)), rowB(3 * (W + 64));
  c->stTone.pu16GainRowA = rowA.data();
  c->stTone.pu16GainRowB = rowB.data();
  c->stTone.iGainRowCap = (i32)rowA.size();
  c->iBandRowLimit = 8;
  std::vector<u8> oy((size_t)W * H), oc((size_t)W * H / 2);
  u8* out[3] = {oy.data(), oc.data(), nullptr};
  const i32 pitch[3] = {W, W, 0};
  ASSERT_EQ(HdrToneMap_PassA801(c, W, H, out, pitch, nullptr, nullptr), VL_OK);
  ASSERT_EQ(HdrToneMap_PassB801(c, W, H, out, pitch, nullptr, nullptr), VL_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(oy[y * W + x], in[y * P + x]);
  for (size_t i = 0; i < oc.size(); ++i) ASSERT_EQ(oc[i], chroma[i] >> 8);
  c->stTone.pu16GainRowA = c->stTone.pu16GainRowB = nullptr;
  c->resultLumaEven = c->resultChromaEven = nullptr;
  c->pWorkYuv = savedWork;
  // A second attach keeps the block; destroy releases everything.
  const size_t held = arena.Used();
  ASSERT_EQ(HdrTone_AttachTables(arena.h(), c), VL_OK);
  EXPECT_EQ(arena.Used(), held);
  EXPECT_EQ(HdrFront_Destroy(arena.h(), c), VL_OK);
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(ToneAttach, FailureSetsNothing) {
  std::vector<u16> lin(256, 5);
  HdrFrontContext c{};
  EXPECT_EQ(HdrTone_AttachTables(0, &c), VL_BAD_ARG);
  c.pu16Linear = lin.data();
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrTone_AttachTables(0, &c), VL_NO_MEMORY);
  }
  EXPECT_EQ(c.stTone.pu16GainTable, nullptr);
  EXPECT_EQ(c.stTone.pToneTables, nullptr);
  // Slots the caller filled are kept.
  std::vector<u16> own(65536, 7);
  c.stTone.pu16GainTable = own.data();
  ASSERT_EQ(HdrTone_AttachTables(0, &c), VL_OK);
  EXPECT_EQ(c.stTone.pu16GainTable, own.data());
  HdrTone_DetachTables(0, &c);
  EXPECT_EQ(c.stTone.pu16GainTable, own.data());
  EXPECT_EQ(c.stTone.pu16LevelLut10, nullptr);
}

}  // namespace
