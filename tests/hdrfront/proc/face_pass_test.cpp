// Face and subject-mask pass: NV21 conversion against its rule, the mask
// from caller boxes on a real portrait, no faces, and memory failures.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/objdetect.hpp>

#include "face/face_types.h"
#include "hdrfront/hdr_front.h"
#include "support/mem_arena.h"
#include "platform/mmem.h"
#include "proc_fixture.h"

using proctest::Px;

namespace {

// Drives the face-mask and body-mask builders on a real portrait whose face boxes come from
// OpenCV's cascade detector, and checks the NV21 conversion on synthetic frames. The fixture puts
// the same picture into three work frames and hands the boxes to the context as a FaceInfo that
// borrows the fixture's vectors, which must not be resized afterwards. Tests then call a builder
// and read the mask from the context or from a frame of their own.
const char* kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

TEST(HdrFrontWorkToNv21, MatchesTheTwoByTwoMeans) {
  vltest::MemArena arena;
  // Odd width: the last column has no pair and is left out of the chroma.
  for (int w : {6, 7}) {
    ImageFrame* f = proctest::WorkFromRule(arena.h(), w, 4, [](int p, int x, int y) {
      return static_cast<u8>((p * 71 + x * 37 + y * 113 + x * y * 7) & 255);
    });
    ASSERT_NE(f, nullptr);
    const int p = f->iPitch[0];
    std::vector<u8> luma(p * 4), chroma(p * 2, 0xEE);
    u8* c = chroma.data();
    HdrFront_WorkToNv21(f, luma.data(), &c);
    // Compares whole pitches, so the bytes beyond the image width must be copied as well.
    EXPECT_EQ(0, memcmp(luma.data(), f->pu8Plane[0], luma.size()));
    for (int y = 0; y < 4; y += 2)
      for (int x = 0; x + 1 < w; x += 2) {
        const ImageFrame* cf = f;
        auto mean = [&](int pl) {
          // Adding 2 rounds a half up: a sum of 42 gives 44 >> 2 = 11 for a mean of 10.5.
          return (Px(cf, pl, x, y) + Px(cf, pl, x + 1, y) + Px(cf, pl, x, y + 1) + Px(cf, pl, x + 1, y + 1) + 2) >> 2;
        };
        EXPECT_EQ(chroma[y / 2 * p + x], mean(2)) << w << " " << x << "," << y;      // V first
        EXPECT_EQ(chroma[y / 2 * p + x + 1], mean(1)) << w << " " << x << "," << y;  // then U
      }
    HdrImage_Free(&f, arena.h());
  }
}

struct Portrait {
  cv::Mat bgr;
  std::vector<IntRect> faces;
};

// Returns an empty picture when the file cannot be read, and a picture without faces when the
// cascade does not load or finds none; SetUp skips the test in either case.
Portrait LoadPortrait() {
  Portrait p;
  cv::Mat full = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  if (full.empty()) return p;
  cv::resize(full, p.bgr, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
  cv::CascadeClassifier cc(kCascade);
  cv::Mat grey;
  cv::cvtColor(p.bgr, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Rect> found;
  if (!cc.empty()) cc.detectMultiScale(grey, found, 1.1, 4, 0, cv::Size(30, 30));
  // cv::Rect ends one past its last pixel while the IntRect built here includes it: x = 10 with
  // width 30 becomes 10 to 39.
  for (const cv::Rect& r : found) p.faces.push_back(IntRect{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1});
  return p;
}

class FacePass : public ::testing::Test {
 protected:
  void SetUp() override {
    portrait_ = LoadPortrait();
    if (portrait_.bgr.empty() || portrait_.faces.empty()) GTEST_SKIP() << "portrait or cascade missing";
    ASSERT_EQ(HdrFront_Create(arena_.h(), 0, &ctx_), 0);
    for (int i = 0; i < 3; ++i) ctx_->apWorkFrame[i] = proctest::WorkFromBgr(arena_.h(), portrait_.bgr);
    ctx_->iRefIdx = 1;
    orients_.assign(portrait_.faces.size(), 0);
    info_.rects = portrait_.faces.data();
    info_.orients = orients_.data();
    info_.count = static_cast<i32>(portrait_.faces.size());
    ctx_->pFaceInfo = &info_;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip in SetUp, when no context was made.
    if (ctx_) {
      ctx_->pFaceInfo = nullptr;
      HdrFront_Destroy(arena_.h(), ctx_);
    }
  }
  vltest::MemArena arena_{48u << 20};
  HdrFrontContext* ctx_ = nullptr;
  Portrait portrait_;
  std::vector<i32> orients_;
  FaceInfo info_{};
};

TEST_F(FacePass, CallerBoxesGiveASubjectMaskOverTheFace) {
  ASSERT_EQ(HdrFront_BuildFaceMask(arena_.h(), ctx_), 0);
  EXPECT_EQ(ctx_->iFaceCount, info_.count);
  ASSERT_NE(ctx_->pFaceMask, nullptr);
  EXPECT_EQ(ctx_->pFaceMask->iWidth, 256);
  EXPECT_EQ(ctx_->pFaceMask->iHeight, 256);
  // The face centre is subject; a far corner of the picture is not.
  const IntRect& r = portrait_.faces[0];
  const ImageFrame* m = ctx_->pFaceMask;
  EXPECT_GT(Px(m, 0, (r.left + r.right) / 2, (r.top + r.bottom) / 2), 128);
  long inside = 0, corner = 0;
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) inside += Px(m, 0, x, y) > 0;
  for (int y = 240; y < 256; ++y)
    for (int x = 240; x < 256; ++x) corner += Px(m, 0, x, y);
  EXPECT_GT(inside * 2, (r.right - r.left + 1) * (r.bottom - r.top + 1));
  EXPECT_EQ(corner, 0);
}

TEST_F(FacePass, NoFacesLeaveNoMask) {
  // Empty caller list, and detection with the built-in tables (which find
  // nothing in real photos).
  for (int detect : {0, 1}) {
    info_.count = detect ? info_.count : 0;
    ctx_->iDetectFaces = detect;
    // A stale count shows that the 0 expected below is written by the call.
    ctx_->iFaceCount = 7;
    const size_t before = arena_.Used();
    ASSERT_EQ(HdrFront_BuildFaceMask(arena_.h(), ctx_), 0) << detect;
    EXPECT_EQ(ctx_->iFaceCount, 0) << detect;
    EXPECT_EQ(ctx_->pFaceMask, nullptr) << detect;
    EXPECT_EQ(arena_.Used(), before) << detect;
  }
}

TEST_F(FacePass, EachAllocationFailingLeavesTheContextAsItWas) {
  ASSERT_EQ(HdrFront_BuildFaceMask(arena_.h(), ctx_), 0);
  const ImageFrame* good = ctx_->pFaceMask;
  ASSERT_NE(good, nullptr);
  HdrImage_Free(&ctx_->pFaceMask, arena_.h());
  int fours = 0;
  for (long nth = 1; nth < 400; ++nth) {
    // Finding -1 again after a refused allocation shows that the failed call did not touch the
    // count.
    ctx_->iFaceCount = -1;
    const size_t before = arena_.Used();
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = HdrFront_BuildFaceMask(arena_.h(), ctx_);
    const long made = MMemTest_AllocationCount();
    MMemTest_FailAllocation(0, 0);
    if (rc == 4) {
      ++fours;
      EXPECT_EQ(ctx_->iFaceCount, -1) << nth;
      EXPECT_EQ(ctx_->pFaceMask, nullptr) << nth;
      EXPECT_EQ(arena_.Used(), before) << nth;
      continue;
    }
    ASSERT_EQ(rc, 0) << nth;
    // Failures inside the engines are not reported; the mask stays a mask.
    HdrImage_Free(&ctx_->pFaceMask, arena_.h());
    EXPECT_EQ(arena_.Used(), before) << nth;
    // A call that needs 20 allocations ends the loop at nth = 21, where the hook had nothing to
    // refuse.
    if (made < nth) break;  // the nth allocation was never reached
  }
  EXPECT_EQ(fours, 4);  // mask descriptor and planes, the NV21 image, the engines' block
}

}  // namespace

namespace {

// Body-mask variant: darkness term everywhere, body region of the first
// face by its orientation code, and the stage's deferred-status exit.
TEST_F(FacePass, BodyMaskPaintsTheBodyAndTheDarkParts) {
  ImageFrame* mask = nullptr;
  ASSERT_EQ(HdrImage_Create(&mask, 256, 256, 0x701, arena_.h()), 0);
  // 65536 luma bytes are followed by 32768 bytes of interleaved chroma. The conversion writes at
  // the work frame's own pitch, so that has to be 256 as well.
  std::vector<u8> nv(256 * 256 * 3 / 2), nvd(256 * 256 * 3 / 2);
  ImageFrame ref{}, dark{};
  for (auto* f : {&ref, &dark}) {
    f->uPixFmt = 0x802, f->iWidth = 256, f->iHeight = 256, f->iPitch[0] = f->iPitch[1] = 256;
  }
  ref.pu8Plane[0] = nv.data(), ref.pu8Plane[1] = nv.data() + 256 * 256;
  dark.pu8Plane[0] = nvd.data(), dark.pu8Plane[1] = nvd.data() + 256 * 256;
  u8* c = ref.pu8Plane[1];
  HdrFront_WorkToNv21(ctx_->apWorkFrame[1], ref.pu8Plane[0], &c);
  c = dark.pu8Plane[1];
  HdrFront_WorkToNv21(ctx_->apWorkFrame[0], dark.pu8Plane[0], &c);
  // Code 1: body below the face; a box ending at the last row paints nothing.
  const IntRect face = portrait_.faces[0];
  // Row 256 lies below the picture, so the second round has no body pixels and checks the darkness
  // term by itself.
  for (int bottom : {face.bottom, 256}) {
    IntRect r = face;
    r.bottom = bottom;
    i32 code = 1;
    FaceInfo one{&r, 1, &code};
    ctx_->pFaceInfo = &one;
    // Paint left from the first round could satisfy the lower bounds of the second without any new
    // work.
    memset(mask->pu8Plane[0], 0, mask->iPitch[0] * 256);
    i32 count = -1;
    ASSERT_EQ(HdrFront_BuildBodyMask(ctx_, arena_.h(), nullptr, &ref, &dark, mask, &count), 0);
    EXPECT_EQ(count, 1);
    // The body is about twice as wide as the face and clipped to the picture: left 100 and right
    // 139 give columns 81 to 158, centred on 120.
    const int x0 = std::max((3 * r.left - r.right + 1) / 2, 0), x1 = std::min((3 * r.right - r.left + 1) / 2, 256);
    const int cx = (x0 + x1) / 2;
    long checked = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const int Y = nv[y * 256 + x], m = Px(static_cast<const ImageFrame*>(mask), 0, x, y);
        // The darkness term is full up to luma 63 and then falls by 2 a level: 64 gives 255, 100
        // gives 183, 191 gives 1. Brighter pixels get none, marked by -1.
        const int dark = Y <= 63 ? 255 : (Y <= 191 ? 383 - 2 * Y : -1);
        if (dark >= 0) {
          ASSERT_GE(m, dark) << x << "," << y;
        }
        if (Y == 100) {
          ASSERT_GE(m, 183);
        }
        if (y >= r.bottom && x >= x0 && x < x1) {
          // The body fades by 1 a row and 2 a column from the centre: 10 rows down and 20 columns
          // aside give 255 - 10 - 40 = 205.
          const int body = std::max(0, 255 - (y - r.bottom) - 2 * std::abs(x - cx));
          ASSERT_EQ(m, Y <= 63 ? 255 : std::max(body, dark)) << x << "," << y;
          ++checked;
        }
      }
    EXPECT_EQ(checked > 0, bottom < 256);
  }
  ctx_->pFaceInfo = &info_;
  HdrImage_Free(&mask, arena_.h());
}

TEST_F(FacePass, BodyMaskStageWaitsForAlignment) {
  // While this status is nonzero the stage answers 0 without making a mask or keeping memory; once
  // it is cleared, the same context gives one.
  ctx_->lDeferredStatus = 5;
  const size_t before = arena_.Used();
  EXPECT_EQ(HdrFront_BuildBodyMaskStage(arena_.h(), ctx_), 0);
  EXPECT_EQ(ctx_->pFaceMask, nullptr);
  EXPECT_EQ(arena_.Used(), before);
  ctx_->lDeferredStatus = 0;
  ASSERT_EQ(HdrFront_BuildBodyMaskStage(arena_.h(), ctx_), 0);
  EXPECT_EQ(ctx_->iFaceCount, info_.count);
  ASSERT_NE(ctx_->pFaceMask, nullptr);
}

}  // namespace
