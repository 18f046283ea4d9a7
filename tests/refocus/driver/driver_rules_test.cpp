// The driver's numeric rules where they change their answer: the working
// size at each size limit, the truncated focal length of the views, the
// matcher level without a prior map, and the face-compression test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "refocus/refocus_driver.h"
#include "refocus/refocus_steps.h"

namespace {

struct Engine {
  RefocusEngineCtx* e = nullptr;
  Engine() { EXPECT_EQ(RefocusEngine_Create(&e, 1), VL_OK); }
  ~Engine() { RefocusEngine_Destroy(&e); }
};

// The smallest divisor that brings the larger side within the limit, sides
// then made even.
void WorkingSizeRule(i32 w, i32 h, i32 limit, i32* ww, i32* wh) {
  const i32 m = std::max(w, h);
  i32 d = 1;
  while (m / d > limit) ++d;
  *ww = (w / d) & ~1;
  *wh = (h / d) & ~1;
}

}  // namespace

// Each limit with the larger side just at it, one above it, at twice it plus
// one (halving lands on the limit) and plus two (it needs a third), in both
// orientations.
TEST(RefocusDriverRules, WorkingSizeAtEachLimit) {
  struct Mode {
    i32 mode, limit;
  };
  for (const Mode& m : {Mode{0, 1080}, Mode{1, 1008}, Mode{2, 800}, Mode{3, 640}, Mode{7, 1080}}) {
    for (i32 side : {m.limit, m.limit + 1, 2 * m.limit + 1, 2 * m.limit + 2, 3 * m.limit, 3 * m.limit + 3}) {
      for (bool portrait : {false, true}) {
        const i32 w = portrait ? side * 3 / 4 : side, h = portrait ? side : side * 3 / 4;
        i32 ww = 0, wh = 0, rw = 0, rh = 0;
        RefocusCcd_WorkingSize(w, h, m.mode, &ww, &wh);
        WorkingSizeRule(w, h, m.limit, &rw, &rh);
        EXPECT_EQ(ww, rw) << w << "x" << h << " mode " << m.mode;
        EXPECT_EQ(wh, rh) << w << "x" << h << " mode " << m.mode;
      }
    }
  }
  // The two sides of 640: 1280 halves to 640, 1282 needs a divisor of 3.
  i32 w = 0, h = 0;
  RefocusCcd_WorkingSize(1280, 960, 3, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  RefocusCcd_WorkingSize(1282, 962, 3, &w, &h);
  EXPECT_EQ(w, 426);
  EXPECT_EQ(h, 320);
  RefocusCcd_WorkingSize(640, 480, 3, &w, &h);
  EXPECT_EQ(w, 640);
  RefocusCcd_WorkingSize(641, 480, 3, &w, &h);
  EXPECT_EQ(w, 320);
}

// The focal length is truncated, not rounded: cases whose exact value has a
// fraction of one half or more.
TEST(RefocusDriverRules, FocalLengthIsTruncated) {
  Engine a;
  ImageFrame f{};
  f.iWidth = 4000;
  f.iHeight = 3000;
  // From the field of view: 4000 / (2 tan 30 deg) = 3464.10, times 1001 / 4000.
  const double fromFov = 4000.0 / (2.0 * std::tan(60.0 * M_PI / 180.0 * 0.5)) * 1001.0 / 4000.0;
  ASSERT_GT(fromFov - std::floor(fromFov), 0.5);
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 751, 1001, 0, 60.0f), static_cast<i32>(std::floor(fromFov)));
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 1001, 751, 0, 60.0f), static_cast<i32>(std::floor(fromFov)));
  // From the calibration: the mean 3003.5 of the two focal words, times 1000
  // / 4000 = 750.875; and 3002 x 1/4 = 750.5.
  f32 rec[30] = {0};
  rec[22] = 3000.0f;
  rec[23] = 3007.0f;
  ASSERT_EQ(RefocusEngine_SetCalibration(a.e, rec, 120), VL_OK);
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 750, 1000, 1, 60.0f), 750);
  rec[23] = 3004.0f;
  ASSERT_EQ(RefocusEngine_SetCalibration(a.e, rec, 120), VL_OK);
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 750, 1000, 1, 60.0f), 750);
}

// Level 4 is the prior-guided level: without a valid prior map it falls back
// to level 3; with one it stays. Other levels are taken as they are; the mode
// always comes from the engine.
TEST(RefocusDriverRules, MatcherLevelWithoutAPriorMap) {
  struct Case {
    i32 level;
    u64 prior;
    i32 want;
  };
  for (const Case& c : {Case{4, 0, 3}, Case{4, 1, 4}, Case{3, 0, 3}, Case{3, 1, 3}, Case{5, 0, 5}, Case{2, 1, 2}}) {
    SCOPED_TRACE(c.level);
    SCOPED_TRACE(c.prior);
    Engine a;
    a.e->matchLevel = c.level;
    a.e->priorValid = c.prior;
    a.e->matchMode = 8;
    CensusStereoParams got, want;
    RefocusCsd_MatcherPreset(a.e, &got);
    ASSERT_EQ(CensusStereo_LevelPreset(&want, c.want), VL_OK);
    want.iMode = 8;
    EXPECT_EQ(got.iLevel, c.want);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(want)), 0);
  }
}

// The face-compression test on a 100 x 200 map (20000 pixels): the largest
// face below 1.5 % of the map (300 pixels) ending before 3/5 of the width
// (column 120), or below 20 % (4000 pixels) ending before a third (66).
TEST(RefocusDriverRules, FaceCompressionAtItsLimits) {
  struct Case {
    IntRect face;
    bool want;
  };
  const Case cases[] = {
      {{100, 10, 113, 33}, true},   // 13 x 23 = 299 pixels, right edge 113
      {{100, 10, 110, 40}, false},  // 300 pixels: not below 1.5 %
      {{109, 10, 119, 39}, true},   // 290 pixels ending at 119
      {{110, 10, 120, 39}, false},  // ending at 120 = 3/5 of the width
      {{5, 10, 65, 76}, true},      // 3960 pixels ending at 65
      {{6, 10, 66, 76}, false},     // ending at 66 = a third
      {{0, 0, 50, 79}, true},       // 3950 pixels
      {{0, 0, 50, 80}, false},      // 4000 pixels: not below 20 %
  };
  Engine a;
  RefocusEngineCtx* e = a.e;
  e->regionCount = 1;
  e->regionValue[0] = 2;
  for (const Case& c : cases) {
    e->regionRect[0] = c.face;
    EXPECT_EQ(RefocusRefine_FaceCompression(e, 100, 200), c.want)
        << c.face.left << "," << c.face.top << "," << c.face.right << "," << c.face.bottom;
  }
}
