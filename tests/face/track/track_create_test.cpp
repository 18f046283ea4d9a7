// Tracker creation, settings, frame checks and release; memory shortage
// through creation and frames.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "face/face_tables.h"
#include "face/track/track_frames.h"
#include "support/fixtures.h"

namespace {

using namespace tracktest;

// The expected origins centre a region of working size times scale in the frame. For 1920 x 1080,
// region A covers 160 * 6 = 960 columns, so Ax = (1920 - 960) / 2 = 480; region B covers 1440, so
// Bx = 240.
TEST(TrackCreate, GeometryOfTheWorkingImageAndRegions) {
  struct K {
    int w, h;
    // The q values are fixed point with 1024 as 1.0, so 6144 is 6.0 and 1536 is 1.5. Bx and By may
    // be negative: at 100 x 80, region B spans 150 columns and starts at (100 - 150) / 2 = -25.
    int Ww, Hw, Ax, Ay, fAq, Bx, By, fBq, s;
  };
  const K cases[] = {
      // 1920 x 1080: r = 12, 160 x 90; A at (480, 270) with 6.0, B at (240, 135) with 9.0.
      {1920, 1080, 160, 90, 480, 270, 6144, 240, 135, 9216, 16},
      // 320 x 240: L = 320 is not above 20 x 16; A is the centred 160 x 120.
      {320, 240, 160, 120, 80, 60, 1024, 40, 30, 1536, 16},
      // 100 x 80: s = 5, the working image is the frame.
      {100, 80, 100, 80, 0, 0, 1024, -25, -20, 1536, 5},
  };
  for (const K& k : cases) {
    Tracker tr(k.w, k.h, PIXFMT_NV21, false);
    ASSERT_EQ(tr.status(), FACE_OK);
    const FaceTrackContext* c = tr.ctx();
    EXPECT_EQ(c->Ww, k.Ww);
    EXPECT_EQ(c->Hw, k.Hw);
    // The expected scales equal the longer side over 20, rounded down and capped at 16: 100 gives
    // 5, 1920 gives 16.
    EXPECT_EQ(c->adjScale, k.s);
    EXPECT_EQ(c->Ax, k.Ax);
    EXPECT_EQ(c->Ay, k.Ay);
    EXPECT_EQ(c->fAq, k.fAq);
    EXPECT_EQ(c->Bx, k.Bx);
    EXPECT_EQ(c->By, k.By);
    EXPECT_EQ(c->fBq, k.fBq);
    EXPECT_EQ(c->times181[0], k.fAq * 181);
    // The window is laid out for 160 x 120 and scaled with rounding to the working image: a width
    // of 100 gives (3200 + 80) / 160 = 20.
    EXPECT_EQ(c->searchWin.left, (32 * k.Ww + 80) / 160);
    EXPECT_EQ(c->searchWin.bottom, (85 * k.Hw + 60) / 120);
  }
  // Region B of a 1.5-times scale does not fit a 220-pixel frame (it would
  // be read from outside): such frames look at the whole frame instead.
  Tracker small(230, 170, PIXFMT_NV21, false);
  EXPECT_EQ(small.ctx()->adjScale, 11);
  // Index 1 is region B, 2 is region A and 3 the quadrants. A 160-wide quadrant starting at column
  // 115 would end at 275, past the 230 columns, while the centred region A still fits.
  EXPECT_EQ(small.ctx()->regionFits[1], 0);
  EXPECT_EQ(small.ctx()->regionFits[2], 1);
  EXPECT_EQ(small.ctx()->regionFits[3], 0);
  Tracker fits(240, 180, PIXFMT_NV21, false);
  // 240 x 180 is the exact limit for region B, since 160 * 1.5 = 240 and 120 * 1.5 = 180.
  EXPECT_EQ(fits.ctx()->regionFits[1], 1);
}

TEST(TrackCreate, NearSquareFramesKeepTheLevelOffsetsIn16Bits) {
  for (int side : {1080, 480, 161}) {
    Tracker tr(side, side, PIXFMT_NV12, false);
    ASSERT_EQ(tr.status(), FACE_OK);
    const FaceImage* l0 = tr.ctx()->scan[0];
    const long plane = static_cast<long>(l0->pitch) * l0->height;
    // The largest offset is three planes plus 19 rows and 19 columns. A 160 x 120 plane of pitch
    // 160 gives 57600 + 3040 + 19 = 60659, but at 160 x 160 the planes alone take 76800, so
    // near-square frames need a smaller working image.
    EXPECT_LT(3 * plane + 19 * l0->pitch + 19, 65536) << side;
    EXPECT_LE(tr.ctx()->Ww, 160);
    EXPECT_GE(tr.ctx()->Ww, 140);
  }
  // 4:3 keeps the 160 x 120 working image.
  Tracker wide(640, 480, PIXFMT_NV12, false);
  EXPECT_EQ(wide.ctx()->Ww, 160);
  EXPECT_EQ(wide.ctx()->Hw, 120);
}

TEST(TrackCreate, SettingsAndTheirLimits) {
  struct O {
    int mode, stored, orient;
  };
  // Modes 0 and 10 are stored as 1. Modes 4, 5 and 6 start at orientation 2, 3 and 4, the others
  // listed here at 1.
  const O cases[] = {{0, 1, 1}, {10, 1, 1}, {1, 1, 1}, {3, 3, 1}, {4, 4, 2}, {5, 5, 3}, {6, 6, 4}, {7, 7, 1}, {9, 9, 1}};
  for (const O& o : cases) {
    Tracker tr(640, 360, PIXFMT_NV21, false, o.mode);
    EXPECT_EQ(tr.ctx()->orientMode, o.stored);
    EXPECT_EQ(tr.ctx()->orient, o.orient);
  }
  Tracker tr(640, 360, PIXFMT_NV21, false);
  const struct {
    i32 in, out;
  } modes[] = {{0, 0}, {3, 3}, {4, 0}, {-1, 0}, {2, 2}};
  // One tracker takes the values in sequence, so 4 following 3 shows that an out-of-range mode
  // resets to 0 instead of keeping the previous one. The call still returns 0.
  for (const auto& m : modes) {
    EXPECT_EQ(FaceTrack_SetMode(tr.h(), m.in), 0);
    EXPECT_EQ(tr.ctx()->mode, m.out);
  }
  const struct {
    i32 in, weight;
  } levels[] = {{-3, 1024}, {0, 1024}, {1, 973}, {10, 514}, {12, 514}};
  // The weight is 1024 - 51 * level with the level clamped to 0..10: level 1 gives 973, and levels
  // 10 and 12 both give 514.
  for (const auto& l : levels) {
    EXPECT_EQ(FaceTrack_SetLevel(tr.h(), l.in), 0);
    EXPECT_EQ(tr.ts()->posWeight, l.weight);
  }
  EXPECT_EQ(tr.ts()->velWeight, 409);
  // A null handle is a bad argument.
  EXPECT_EQ(FaceTrack_SetMode(nullptr, 2), FACE_ERR_ARG);
  EXPECT_EQ(FaceTrack_SetLevel(nullptr, 2), FACE_ERR_ARG);
}

TEST(TrackCreate, FormatsArgumentsAndRelease) {
  FaceTrackResult out{};
  FaceTrackHandle h = nullptr;
  // The handle and result are shared by all passes, which works because the release at the end of
  // a pass clears both.
  for (u32 fmt : AllFormats()) {
    FaceTrackFrameDesc d{640, 360, fmt, Tracker::MinPitch(640, fmt)};
    ASSERT_EQ(FaceTrack_Create(0, &d, &out, &h, 1, 16, 5), FACE_OK) << std::hex << fmt;
    ASSERT_NE(h, nullptr);
    ASSERT_NE(out.rects, nullptr);
    EXPECT_EQ(h->ctx->singleLuma, fmt == FACE_PIXFMT_UYVY_GREY ? 1 : 0);
    // The frontal table runs 3 stages short, the side views 1.
    EXPECT_EQ(h->ctx->models[0]->stageCount, h->ctx->models[0]->stageCountStored - 3);
    EXPECT_EQ(h->ctx->models[1]->stageCount, h->ctx->models[1]->stageCountStored - 1);
    EXPECT_EQ(h->ctx->models[FACE_TRACK_MODEL_DEFAULT]->stageCount,
              h->ctx->models[FACE_TRACK_MODEL_DEFAULT]->stageCountStored);
    EXPECT_EQ(FaceTrack_Uninit(0, &h, &out), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(out.rects, nullptr);
    EXPECT_EQ(FaceTrack_Uninit(0, &h, &out), 0);  // a second release does nothing
  }
  // A pitch of 2560 leaves four bytes per pixel, so the refusal is due to the format and not to
  // short rows.
  for (u32 fmt : {0x702u, 0x604u, 0x701u, 0x304u}) {
    FaceTrackFrameDesc d{640, 360, fmt, 2560};
    EXPECT_EQ(FaceTrack_Create(0, &d, &out, &h, 1, 16, 5), FACE_ERR_ARG) << std::hex << fmt;
    EXPECT_EQ(h, nullptr);
  }
  FaceTrackFrameDesc d{640, 360, PIXFMT_NV21, 640};
  EXPECT_EQ(FaceTrack_Create(0, &d, nullptr, &h, 1, 16, 5), FACE_ERR_ARG);
  EXPECT_EQ(FaceTrack_Create(0, &d, &out, &h, 1, 16, 0), FACE_ERR_ARG);
  EXPECT_EQ(FaceTrack_Create(0, &d, &out, &h, 1, 16, 65), FACE_ERR_ARG);
  // One byte short: a YUYV row of 640 pixels takes 1280 bytes.
  FaceTrackFrameDesc shortPitch{640, 360, PIXFMT_YUYV, 1279};
  EXPECT_EQ(FaceTrack_Create(0, &shortPitch, &out, &h, 1, 16, 5), FACE_ERR_ARG);
  FaceTrackFrameDesc tiny{1, 40, PIXFMT_NV21, 4};
  EXPECT_EQ(FaceTrack_Create(0, &tiny, &out, &h, 1, 16, 5), FACE_ERR_ARG);
  EXPECT_EQ(FaceTrack_Init(0, nullptr, &out, &h, 1, 16, 5), FACE_ERR_ARG);
  // Init takes the description from the first frame.
  cv::Mat pic(360, 640, CV_8UC3, cv::Scalar(90, 100, 110));
  Frame f = MakeFrame(pic, PIXFMT_NV21);
  ASSERT_EQ(FaceTrack_Init(0, &f.f, &out, &h, 1, 16, 5), FACE_OK);
  EXPECT_EQ(h->ctx->width, 640);
  // Release before the next creation, which reuses the handle; the null checks below also depend
  // on it.
  FaceTrack_Uninit(0, &h, &out);
  // A damaged table is refused with status 1.
  std::vector<u8> bad(64, 0);
  const FaceTableBlob t1 = FaceTables_Get(FACE_TAB_T1);
  // One bad table in the first slot is enough to refuse the whole set.
  const FaceTableBlob tabs[FACE_TRACK_TAB_COUNT] = {FaceTableBlob{bad.data(), 64}, t1, t1, t1, t1, t1};
  EXPECT_EQ(FaceTrack_CreateWithTables(0, &d, &out, &h, 1, 16, 5, tabs), FACE_ERR_TABLE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(out.rects, nullptr);
}

TEST(TrackCreate, FramesUnlikeTheCreationFrameAreRefused) {
  cv::Mat pic(360, 640, CV_8UC3, cv::Scalar(90, 100, 110));
  Tracker tr(640, 360, PIXFMT_NV21, false);
  Frame ok = MakeFrame(pic, PIXFMT_NV21);
  EXPECT_EQ(tr.Run(ok.f), FACE_OK);
  Frame other = MakeFrame(pic, PIXFMT_NV12);
  EXPECT_EQ(tr.Run(other.f), FACE_ERR_ARG);
  // Two extra rows at the same width and format, so the height alone differs from the creation
  // frame.
  cv::Mat big(362, 640, CV_8UC3, cv::Scalar(0));
  Frame taller = MakeFrame(big, PIXFMT_NV21);
  EXPECT_EQ(tr.Run(taller.f), FACE_ERR_ARG);
  // This copies the descriptor, so clearing a plane pointer here leaves ok usable for the later
  // cases.
  ImageFrame noChroma = ok.f;
  noChroma.pu8Plane[1] = nullptr;
  EXPECT_EQ(tr.Run(noChroma), FACE_ERR_ARG);
  ImageFrame shortRows = ok.f;
  shortRows.iPitch[0] = 639;
  EXPECT_EQ(tr.Run(shortRows), FACE_ERR_ARG);
  // Restore the luma pitch first, so that the next refusal can come from the chroma pitch alone.
  // An NV21 chroma row holds 320 pairs, or 640 bytes.
  shortRows = ok.f;
  shortRows.iPitch[1] = 638;
  EXPECT_EQ(tr.Run(shortRows), FACE_ERR_ARG);
  FaceTrackResult out = tr.out();
  EXPECT_EQ(QFT_StillImageVisagon(0, nullptr, &ok.f, &out, 2, nullptr, nullptr, nullptr, nullptr), FACE_ERR_ARG);
  EXPECT_EQ(QFT_StillImageVisagon(0, tr.h(), nullptr, &out, 2, nullptr, nullptr, nullptr, nullptr), FACE_ERR_ARG);
  EXPECT_EQ(QFT_StillImageVisagon(0, tr.h(), &ok.f, nullptr, 2, nullptr, nullptr, nullptr, nullptr), FACE_ERR_ARG);
  // Three-plane frames need their third plane; 0x605 is taken as 0x601.
  Tracker yv(640, 360, PIXFMT_YV12, false);
  Frame y12 = MakeFrame(pic, PIXFMT_YV12);
  EXPECT_EQ(yv.Run(y12.f), FACE_OK);
  EXPECT_EQ(yv.ctx()->format, static_cast<u32>(PIXFMT_I420));
  // The context now holds I420 while the frame still says YV12, so the format check has to accept
  // the pair on later frames too.
  EXPECT_EQ(yv.Run(y12.f), FACE_OK);
  y12.f.pu8Plane[2] = nullptr;
  EXPECT_EQ(yv.Run(y12.f), FACE_ERR_ARG);
}

TEST(TrackCreate, ShortMemoryThroughCreationAndFrames) {
  cv::Mat pic(288, 384, CV_8UC3);
  cv::randu(pic, 0, 256);
  Frame f = MakeFrame(pic, PIXFMT_NV21);
  FaceTrackFrameDesc d{384, 288, PIXFMT_NV21, 384};
  int failed = 0;
  // Moves the failing allocation through creation one step at a time; a pass may also succeed, and
  // then its tracker is released below.
  for (long nth = 1; nth < 30; ++nth) {
    FaceTrackResult out{};
    FaceTrackHandle h = nullptr;
    i32 st;
    {
      // The inner scope ends the forced failure before the checks and the release run; st is
      // declared outside so that it survives the block.
      vltest::AllocFailure fail(nth, false);
      st = FaceTrack_Create(0, &d, &out, &h, 1, 16, 5);
    }
    if (st != FACE_OK) {
      ++failed;
      EXPECT_TRUE(st == FACE_ERR_NOMEM || st == FACE_ERR_TABLE) << st;
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(out.rects, nullptr);
      continue;
    }
    FaceTrack_Uninit(0, &h, &out);
  }
  // Guards against a sweep that passes without provoking failures: more than 10 of the 29
  // creations have to fail.
  EXPECT_GT(failed, 10);
  // A frame whose step cannot have its memory keeps the last output and says so.
  Tracker tr(384, 288, PIXFMT_NV21);
  // A good frame first, so that the failures below hit a tracker that already has output.
  ASSERT_EQ(tr.Run(f.f), FACE_OK);
  for (long nth = 1; nth < 6; ++nth) {
    vltest::AllocFailure fail(nth, true);
    const i32 st = tr.Run(f.f);
    EXPECT_TRUE(st == FACE_ERR_NOMEM || st == FACE_OK) << st;
    // Just the first allocation is certain to be reached in a frame; for later ones FACE_OK is
    // accepted as well.
    if (nth == 1) {
      EXPECT_EQ(st, FACE_ERR_NOMEM);
    }
  }
  // With no failure forced, the same tracker has to work again, so the failed frames must leave
  // its state usable.
  EXPECT_EQ(tr.Run(f.f), FACE_OK);
}

}  // namespace
