// The fusion stages on noisy colour frames of the three photographs (aloeL,
// building, coffee; ISO 400): three identical frames align at zero and give
// interior weights summing to 256; a copy moved by (6, -4) is found by the
// global search.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/stages/hdr_stage_align.h"
#include "hdrfront/stages/hdr_stage_blocks.h"
#include "hdrfront/stages/hdr_stage_finish.h"

namespace {

using photobracket::Encoded;

struct PhotoShot {
  HdrFrontContext* c = nullptr;
  std::vector<Encoded> enc;
  ImageFrame frames[3];
  i32 shifts[6] = {};
  u8 identity[256];
  bool ownLut[2] = {false, false};
  PhotoShot(int photo, int dx, int dy) {
    const cv::Mat lin = photobracket::LinearScene(photobracket::Photos()[photo].path, 1024, 768);
    EXPECT_FALSE(lin.empty());
    const int still[3] = {0, 0, 0};
    const photobracket::Bracket a = photobracket::Make(lin, still, still, false, 300 + photo, nullptr, 1);
    enc.push_back(photobracket::Encode(a.bgr[0], 0x802));
    enc.push_back(photobracket::Encode(a.bgr[0], 0x802));
    if (dx || dy) {
      // Frame 2: the same exposure (gain 1) of the scene moved by (dx, dy).
      cv::Mat f;
      const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
      cv::warpAffine(lin, f, T, lin.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
      enc.push_back(photobracket::Encode(bracket::Expose(f, 1.0, photobracket::kIso, 301 + photo), 0x802));
    } else {
      enc.push_back(photobracket::Encode(a.bgr[0], 0x802));
    }
    for (int i = 0; i < 3; ++i) frames[i] = enc[i].f;
    EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
    EXPECT_EQ(HdrFrontTables_Attach(0, c), 0);
    EXPECT_EQ(HdrFront_PrepareFrames(0, c, frames, 3, nullptr), 0);
    c->iRefIdx = 0;
    c->frameSlotA = 1;
    c->frameSlotB = 2;
    c->iFrameCount = 3;
    // Equal exposures: the brightness-matching tables are identities.
    for (int k = 0; k < 256; ++k) identity[k] = static_cast<u8>(k);
    for (int s = 0; s < 2; ++s)
      if (!c->apu8ToRefLut[s]) {
        c->apu8ToRefLut[s] = identity;
        ownLut[s] = true;
      }
  }
  ~PhotoShot() {
    for (int k = 0; k < 2; ++k)
      if (ownLut[k]) c->apu8ToRefLut[k] = nullptr;
    HdrFront_Destroy(0, c);
  }
};

class StagePhotos : public ::testing::TestWithParam<int> {};

TEST_P(StagePhotos, IdenticalNoisyFramesAlignAtZeroAndSumTo256) {
  PhotoShot s(GetParam(), 0, 0);
  ASSERT_EQ(HdrFront_FuseStageAlign(0, s.c, s.frames, 3, s.shifts, nullptr, nullptr), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksFirst(0, s.c, s.frames, 3, s.shifts), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksSecond(0, s.c, s.frames, 3, s.shifts), 0);
  ASSERT_EQ(HdrFront_FuseStageFinish(0, s.c, s.frames, 3, s.shifts), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.shifts[k], 0) << k;
  const int W = s.c->iGridColsPad, H = s.c->iGridRowsPad;
  for (int y = 5; y < H - 4; ++y)
    for (int x = 5; x < W - 4; ++x) {
      const int i = y * W + x;
      EXPECT_EQ(s.c->weightGridRef[i] + s.c->weightGridA[i] + s.c->weightGridB[i], 256) << x << "," << y;
    }
}

// Frame A's search is asked for only when the reference has bright tiles:
// aloeL and building have them at gain 1, coffee does not (its shifts stay 0).
TEST_P(StagePhotos, MovedNoisyCopyIsFoundByTheGlobalSearch) {
  struct Expect {
    bool search;
    int sx, sy;
  };
  const Expect kExpect[3] = {{true, -6, 4}, {true, -6, 4}, {false, 0, 0}};
  const Expect& e = kExpect[GetParam()];
  PhotoShot s(GetParam(), 6, -4);
  s.c->frameSlotA = 2;
  s.c->frameSlotB = 1;
  ASSERT_EQ(HdrFront_FuseStageAlign(0, s.c, s.frames, 3, s.shifts, nullptr, nullptr), 0);
  std::printf("[figure] %s clip mode %u shifts (%d,%d)\n", photobracket::Photos()[GetParam()].name, s.c->clipMode,
              s.shifts[0], s.shifts[1]);
  EXPECT_EQ((s.c->clipMode & 1u) != 0, e.search);
  EXPECT_EQ(s.shifts[0], e.sx);
  EXPECT_EQ(s.shifts[1], e.sy);
}

INSTANTIATE_TEST_SUITE_P(Photos, StagePhotos, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(photobracket::Photos()[i.param].name);
                         });

}  // namespace
