// The reference-only 8-bit merge of every family through the tables a context
// gets from HdrFrontTables_Attach, with no corrections, no highlight weight
// and a gain of one: a frame merged with nothing else comes back as it was.
// Each chroma byte of each layout (the two bytes of a pair read through their
// own table sections in 0x803) and every luma level 0..255 are checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/merge/hdr_merge.h"
#include "hdrfront/merge/hdr_merge_501.h"
#include "hdrfront/merge/hdr_merge_601.h"
#include "hdrfront/merge/hdr_merge_603.h"
#include "hdrfront/merge/hdr_merge_803.h"

namespace {

constexpr int kN = 256;  // columns: luma x = level x

struct Row {
  std::vector<uint8_t> Y, C, U, V;  // C: interleaved pairs; U, V: planar half rows
  Row() : Y(kN), C(kN), U(kN / 2), V(kN / 2) {
    std::mt19937 rng(7);
    for (int x = 0; x < kN; ++x) Y[x] = (uint8_t)x;
    for (auto* p : {&C, &U, &V})
      for (auto& b : *p) b = (uint8_t)(rng() & 255);
  }
};

struct Tables {
  HdrFrontContext* c = nullptr;
  Tables() {
    EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
    EXPECT_EQ(HdrFrontTables_Attach(0, c), 0);
  }
  ~Tables() { HdrFront_Destroy(0, c); }
};

TEST(MergeFrontTables, ReferenceAloneComesBackInEveryFamily) {
  Tables t;
  const HdrFrontContext* c = t.c;
  const u16* toneRef = c->toneLut + 512;
  const i32 s = 2;  // the expShift the fusion set-up leaves
  const Row in;
  const std::vector<i16> zero(kN + 8, 0);
  const std::vector<u16> gain(kN + 8, 4096);
  const i16* z = zero.data();
  for (u32 fmt : {0x501u, 0x801u, 0x803u, 0x601u, 0x603u}) {
    std::vector<uint8_t> outY(kN + 4), outC(kN + 8), outU(kN / 2 + 4), outV(kN / 2 + 4), packed(2 * kN + 8);
    std::vector<uint8_t> ref(2 * kN);
    switch (fmt) {
      case 0x501:
        for (int x = 0; x < kN; ++x) {
          ref[2 * x] = in.Y[x];
          ref[2 * x + 1] = in.C[x];  // U at even, V at odd pixels' second byte
        }
        HdrGain_MergePixRef_501(0, kN, ref.data(), toneRef, s, packed.data(), z, z, z, z, c->pu16Linear, gain.data(),
                                c->lumaOutTable, c->chromaOutTable);
        for (int x = 0; x < kN; ++x) {
          outY[x] = packed[2 * x];
          outC[x] = packed[2 * x + 1];
        }
        break;
      case 0x801:
        HdrGain_MergePixRef_801(0, 0, kN, in.Y.data(), in.C.data(), toneRef, s, z, z, z, z, c->pu16Linear,
                                gain.data(), c->lumaOutTable, 0, c->chromaOutTable, outY.data(), outC.data());
        break;
      case 0x803:
        HdrGain_MergePixRef_803(0, kN, in.Y.data(), in.C.data(), toneRef, s, outY.data(), outC.data(), z, z, z, z,
                                c->pu16Linear, gain.data(), c->lumaOutTable, c->chromaOutTable);
        break;
      case 0x601:
        HdrGain_MergePixRef_601(0, 0, kN, in.Y.data(), in.U.data(), in.V.data(), toneRef, s, z, z, z, z,
                                c->pu16Linear, gain.data(), c->lumaOutTable, 0, c->chromaOutTable, outY.data(),
                                outU.data(), outV.data());
        break;
      default:
        HdrGain_MergePixRef_603(0, 0, kN, in.Y.data(), in.U.data(), in.V.data(), toneRef, s, z, z, z, z,
                                c->pu16Linear, gain.data(), c->lumaOutTable, 0, c->chromaOutTable, outY.data(),
                                outU.data(), outV.data());
        break;
    }
    // Luma: tone value of level Y at expShift 2 read through the luma output
    // table; every level comes back.
    for (int x = 0; x < kN; ++x) EXPECT_EQ(outY[x], in.Y[x]) << std::hex << fmt << std::dec << " level " << x;
    const bool planar = fmt == 0x601 || fmt == 0x603;
    for (int i = 0; i < (planar ? kN / 2 : kN); ++i) {
      if (planar) {
        EXPECT_EQ(outU[i], in.U[i]) << std::hex << fmt << std::dec << " U " << i;
        EXPECT_EQ(outV[i], in.V[i]) << std::hex << fmt << std::dec << " V " << i;
      } else {
        EXPECT_EQ(outC[i], in.C[i]) << std::hex << fmt << std::dec << " chroma byte " << i;
      }
    }
  }
}

}  // namespace
