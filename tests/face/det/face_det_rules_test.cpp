// The detector's numeric rules where they change their answer: the skin
// test's strict comparisons, the grid step's scale limit and the smallest
// scale that follows the widest face.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "face/face_det.h"
#include "support/fixtures.h"

namespace {

// A flat grey 0x801 frame whose chroma is (u, v) everywhere.
vltest::OwnedFrame FlatFrame(int w, int h, u8 u, u8 v) {
  vltest::OwnedFrame f = vltest::MakeFrame(PIXFMT_NV12, w, h, 1, 0);
  std::fill(f.storage[0].begin(), f.storage[0].end(), 128);
  for (size_t i = 0; i + 1 < f.storage[1].size(); i += 2) {
    f.storage[1][i] = u;
    f.storage[1][i + 1] = v;
  }
  return f;
}

}  // namespace

// Skin fails when 1816 U - 1437 V > 48512 or 1437 V + 587 U < 259072. Neutral
// chroma (128, 128) lies on both limits and passes; (219, 243) is one above
// the first, (57, 157) four below the second.
TEST(FaceDetRules, SkinTestAtItsLimits) {
  struct Case {
    u8 u, v;
    bool skin;
  };
  for (const Case& c : {Case{128, 128, true}, Case{219, 243, false}, Case{57, 157, false}, Case{110, 160, true},
                        Case{218, 243, true}}) {
    SCOPED_TRACE(c.u);
    SCOPED_TRACE(c.v);
    const int a = 1816 * c.u - 1437 * c.v, b = 1437 * c.v + 587 * c.u;
    ASSERT_EQ(!(a > 48512 || b < 259072), c.skin);
    FaceDetHandle h = nullptr;
    ASSERT_EQ(FaceDet_Create(0, &h, 2, 16, 5), FACE_OK);
    vltest::OwnedFrame frame = FlatFrame(96, 64, c.u, c.v);
    IntRect rects[5];
    i32 codes[5];
    FaceInfo out{rects, 0, codes};
    ASSERT_EQ(FaceDet_Detect(0, h, &frame.frame, &out, nullptr, nullptr), FACE_OK);
    EXPECT_EQ(out.count, 0);
    const FaceDetCore* d = h->core;
    ASSERT_GT(d->Ww / 2, 0);
    int ones = 0, zeros = 0;
    for (int i = 0; i < d->Hw / 2; ++i)
      for (int j = 0; j < d->Ww / 2; ++j) (d->mask->data[i * d->mask->pitch + j] ? ones : zeros)++;
    EXPECT_EQ(c.skin ? zeros : ones, 0);
    FaceDet_Destroy(0, h);
  }
}

// 1.5 pixels up to a level scale of 1.8 (1843 in 1/1024), 1 pixel above.
TEST(FaceDetRules, GridStepLimit) {
  EXPECT_EQ(FaceDet_GridStep(1024), 0x600);
  EXPECT_EQ(FaceDet_GridStep(1843), 0x600);
  EXPECT_EQ(FaceDet_GridStep(1844), 0x400);
  EXPECT_EQ(FaceDet_GridStep(4096), 0x400);
}

// Windows smaller than 0.4 of the widest accepted face are not scanned: the
// smallest scale becomes width x 0.4 / 20 when that is larger, and only a
// face wider than all before it raises it.
TEST(FaceDetRules, SmallestScaleFollowsTheWidestFace) {
  FaceDetHandle h = nullptr;
  ASSERT_EQ(FaceDet_Create(0, &h, 2, 16, 5), FACE_OK);
  FaceDetCore* d = h->core;
  FaceCandList* acc = h->accepted;
  d->minScale = 0.99999988;
  d->maxFaceWidth = 0;
  acc->count = 1;
  acc->state[0] = 1;
  // 49 pixels wide: 0.98, below the start value, which stays.
  acc->rect[0] = IntRect{10, 10, 58, 58};
  FaceDet_RaiseMinScale(d, acc);
  EXPECT_EQ(d->maxFaceWidth, 49);
  EXPECT_DOUBLE_EQ(d->minScale, 0.99999988);
  // 100 pixels: 2.0.
  acc->rect[0] = IntRect{10, 10, 109, 109};
  FaceDet_RaiseMinScale(d, acc);
  EXPECT_EQ(d->maxFaceWidth, 100);
  EXPECT_NEAR(d->minScale, 2.0, 1e-6);
  // A narrower face later changes nothing; a removed one is not looked at.
  acc->count = 2;
  acc->state[1] = 1;
  acc->rect[1] = IntRect{0, 0, 79, 79};
  FaceDet_RaiseMinScale(d, acc);
  EXPECT_NEAR(d->minScale, 2.0, 1e-6);
  acc->state[1] = 0;
  acc->rect[1] = IntRect{0, 0, 149, 149};
  FaceDet_RaiseMinScale(d, acc);
  EXPECT_NEAR(d->minScale, 2.0, 1e-6);
  acc->state[1] = 1;
  FaceDet_RaiseMinScale(d, acc);
  EXPECT_EQ(d->maxFaceWidth, 150);
  EXPECT_NEAR(d->minScale, 3.0, 1e-6);
  acc->count = 0;
  FaceDet_Destroy(0, h);
}
