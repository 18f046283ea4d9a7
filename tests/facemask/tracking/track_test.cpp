// The tracking process over frame sequences: statuses, the 360-wide grid and
// the engine-sized mask, tracks followed and dropped on the astronaut, the
// plausibility, stability and keep rules on their own, and the grid
// resampling and pasting.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_bitmap.h"
#include "facemask/fm_image.h"
#include "facemask/fm_mask.h"
#include "support/fixtures.h"

namespace {

struct Ctx {
  FaceMaskCtx* c = nullptr;
  Ctx() { EXPECT_EQ(FaceMask_Create(0, &c), FM_OK); }
  ~Ctx() { FaceMask_Destroy(c); }
};

// An NV21 frame of a BGR picture, planes in buffers of exactly their rows.
struct Nv21 {
  FaceMaskImage img{};
  std::vector<uint8_t> y, vu;
  explicit Nv21(const cv::Mat& bgr) {
    const int w = bgr.cols, h = bgr.rows;
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    y.resize(static_cast<size_t>(w) * h);
    vu.resize(static_cast<size_t>(w) * (h / 2));
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[r * w + x] = yuv.at<cv::Vec3b>(r, x)[0];
    for (int r = 0; r < h / 2; ++r)
      for (int x = 0; x + 1 < w; x += 2) {
        vu[r * w + x] = yuv.at<cv::Vec3b>(2 * r, x)[2];
        vu[r * w + x + 1] = yuv.at<cv::Vec3b>(2 * r, x)[1];
      }
    img.lFormat = FM_FMT_NV21;
    img.iWidth = w;
    img.iHeight = h;
    img.pu8Plane[0] = y.data();
    img.pu8Plane[1] = vu.data();
    img.iPitch[0] = img.iPitch[1] = w;
  }
};

// The astronaut at 512 x 512 on a canvas of `w` x `h` at (ox, oy), with the
// cascade's face (176, 65, 98 x 98) moved with it.
struct Scene {
  cv::Mat bgr;
  IntRect face{};
  Scene(int w, int h, int ox, int oy) {
    const cv::Mat a = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (a.empty()) return;
    bgr = cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 110, 120));
    const cv::Rect dst(ox, oy, 512, 512);
    const cv::Rect clip = dst & cv::Rect(0, 0, w, h);
    a(cv::Rect(clip.x - ox, clip.y - oy, clip.width, clip.height)).copyTo(bgr(clip));
    face = IntRect{176 + ox, 65 + oy, 273 + ox, 162 + oy};
  }
};

TEST(FaceMaskTracked, Statuses) {
  Ctx ctx;
  const cv::Mat bgr = vltest::RandomMat(72, 128, CV_8UC3, 2);
  Nv21 f(bgr);
  IntRect boxes[21];
  for (int i = 0; i < 21; ++i) boxes[i] = IntRect{2 * i, 10, 2 * i + 20, 30};
  FaceMaskFaceList many{boxes, nullptr, nullptr, 21}, none{boxes, nullptr, nullptr, 0}, one{boxes, nullptr, nullptr, 1},
      noRects{nullptr, nullptr, nullptr, 1};
  FaceMaskPlane m{};
  EXPECT_EQ(FaceMask_ProcessTracked(nullptr, &f.img, nullptr, &m), FM_ERR_NULL);  // the list before its count
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, nullptr, &m), FM_ERR_NULL);
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &noRects, &m), FM_ERR_NULL);
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &one, nullptr), FM_ERR_NULL);
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &many, &m), FM_ERR_TOO_MANY_FACES);
  FaceMaskImage bgrImg = f.img;
  bgrImg.lFormat = FM_FMT_BGR;
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &bgrImg, &one, &m), FM_ERR_FORMAT);
  many.lCount = 20;
  EXPECT_NE(FaceMask_ProcessTracked(ctx.c, &f.img, &many, &m), FM_ERR_TOO_MANY_FACES);
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &none, &m), FM_ERR_NO_FACES);
  for (int s = 0; s < FACEMASK_TRACKS; ++s) {
    EXPECT_EQ(ctx.c->prcTrack[s], nullptr);
    EXPECT_EQ(ctx.c->pFgHist[s], nullptr);
    EXPECT_EQ(ctx.c->plTrackValid[s], 0);
  }
  EXPECT_EQ(ctx.c->pstPrevUnion, nullptr);
  EXPECT_EQ(FaceMask_ReleaseTrack(ctx.c, 20), FM_ERR_TOO_MANY_FACES);
  EXPECT_EQ(FaceMask_ReleaseTrack(ctx.c, 19), FM_OK);
  EXPECT_EQ(FaceMask_ReleaseTrack(nullptr, 0), FM_ERR_NULL);
  FaceMask_SetFaceIndex(ctx.c, 1);
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &one, &m), FM_ERR_ARG);  // index beyond the list
}

// The grid is 360 wide and H * 360 / W high; the engine's mask is the grid
// reduced so the widest grid face is about 70 pixels.
TEST(FaceMaskTracked, GridAndEngineSizedMask) {
  const Scene s(1280, 720, 300, 100);
  if (s.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Nv21 f(s.bgr);
  struct Case {
    int faceWidth;  // frame pixels; the mask is sized before any face is built
    int wantW, wantH;
  } cases[] = {{100, 360, 202}, {248, 360, 202}, {498, 180, 101}};  // 498 -> 140 grid pixels
  for (const Case& c : cases) {
    Ctx ctx;
    IntRect box{300, 200, 300 + c.faceWidth, 200 + c.faceWidth};
    FaceMaskFaceList l{&box, nullptr, nullptr, 1};
    FaceMaskPlane m{};
    FaceMask_ProcessTracked(ctx.c, &f.img, &l, &m);
    EXPECT_EQ(m.iWidth, c.wantW) << c.faceWidth;
    EXPECT_EQ(m.iHeight, c.wantH) << c.faceWidth;
  }
  // The face's own track mask and the combined one live in the grid.
  Ctx ctx;
  IntRect face = s.face;
  FaceMaskFaceList l{&face, nullptr, nullptr, 1};
  FaceMaskPlane m{};
  ASSERT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &l, &m), FM_OK);
  ASSERT_NE(ctx.c->pstTrackMask[0], nullptr);
  EXPECT_EQ(ctx.c->pstTrackMask[0]->iWidth, 360);
  EXPECT_EQ(ctx.c->pstTrackMask[0]->iHeight, 202);
  ASSERT_NE(ctx.c->pstPrevUnion, nullptr);
  EXPECT_EQ(ctx.c->pstPrevUnion->iHeight, 202);
}

// Frames of the astronaut: the face is tracked from frame to frame (its age
// grows, its colour model accumulates with a 7/8 decay); moved by more than
// a third of its width plus height it starts a new track whose model is that
// of a first sighting; a frame without faces drops every track.
TEST(FaceMaskTracked, FollowsAndDropsTracks) {
  const Scene at(640, 512, 0, 0), near(640, 512, 12, 0), far(640, 512, 128, 0);
  if (at.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Nv21 f0(at.bgr), f1(near.bgr), f2(far.bgr);
  Ctx ctx;
  FaceMaskPlane m{};
  auto run = [&](Ctx& c, Nv21& f, const IntRect& face) {
    IntRect r = face;
    FaceMaskFaceList l{&r, nullptr, nullptr, 1};
    return FaceMask_ProcessTracked(c.c, &f.img, &l, &m);
  };
  ASSERT_EQ(run(ctx, f0, at.face), FM_OK);
  ASSERT_EQ(ctx.c->plTrackValid[0], 1);
  EXPECT_EQ(ctx.c->lTrackAge[0], 1);
  const i64 firstCount = ctx.c->lFgCount[0];
  EXPECT_GT(firstCount, 0);
  EXPECT_GT(cv::countNonZero(cv::Mat(m.iHeight, m.iWidth, CV_8UC1, m.pu8Data, m.iPitch)), 0);
  auto trackMask = [&]() {
    const FmMask* t = ctx.c->pstTrackMask[0];
    return cv::Mat(t->iHeight, t->iWidth, CV_8UC1, t->pu8Data, t->iPitch).clone();
  };
  const cv::Mat kept0 = trackMask();
  ASSERT_EQ(run(ctx, f1, near.face), FM_OK);
  ASSERT_EQ(ctx.c->plTrackValid[0], 1);
  EXPECT_EQ(ctx.c->lTrackAge[0], 2);
  EXPECT_GT(ctx.c->lFgCount[0], firstCount);  // new votes plus 7/8 of the old
  // The face moved: its new mask differs by far more than 40 times its
  // subject pixels and replaces the kept one; the same frame again changes
  // little and the kept mask stays.
  const cv::Mat kept1 = trackMask();
  EXPECT_GT(cv::norm(kept1, kept0, cv::NORM_L1), 0);
  ASSERT_EQ(run(ctx, f1, near.face), FM_OK);
  EXPECT_EQ(cv::norm(trackMask(), kept1, cv::NORM_INF), 0);
  ASSERT_EQ(run(ctx, f2, far.face), FM_OK);
  ASSERT_EQ(ctx.c->plTrackValid[0], 1);
  EXPECT_EQ(ctx.c->lTrackAge[0], 1);
  Ctx fresh;
  ASSERT_EQ(run(fresh, f2, far.face), FM_OK);
  EXPECT_EQ(ctx.c->lFgCount[0], fresh.c->lFgCount[0]);
  EXPECT_EQ(ctx.c->lBgCount[0], fresh.c->lBgCount[0]);
  IntRect r = far.face;
  FaceMaskFaceList empty{&r, nullptr, nullptr, 0};
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f2.img, &empty, &m), FM_ERR_NO_FACES);
  EXPECT_EQ(ctx.c->prcTrack[0], nullptr);
  EXPECT_EQ(ctx.c->lFgCount[0], 0);
}

// Plausibility against a face box (20, 20, 60, 60), A = 1600: at least A / 5
// subject pixels, at most 95 % of the image, at least A / 8 inside, and no
// more beyond the three sides away from the chin than inside.
TEST(FaceMaskTracked, PlausibilityRules) {
  const IntRect box{20, 20, 60, 60};
  auto judge = [&](std::initializer_list<cv::Rect> rects, i64 angle, const IntRect& face = IntRect{20, 20, 60, 60}) {
    const int w = 100, h = 100;
    cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
    for (const cv::Rect& r : rects) m(r).setTo(255);
    FmBitmap* b = FmBitmap_Create(0, w, h, 8, 1);
    for (int y = 0; y < h; ++y) std::memcpy(FmBitmap_Row(b, y), m.ptr(y), w);
    const i64 v = FaceMask_TrackPlausible(b, &face, angle);
    FmBitmap_Release(0, &b);
    return v;
  };
  const cv::Rect inside(21, 21, 39, 39);  // 1521 pixels strictly inside
  EXPECT_EQ(judge({inside}, 0), 1);
  EXPECT_EQ(judge({cv::Rect(21, 21, 20, 10)}, 0), 0);  // N 200 < A / 5
  EXPECT_EQ(judge({cv::Rect(21, 21, 20, 16)}, 0), 1);  // 320 = A / 5, inside 320 >= 200
  EXPECT_EQ(judge({cv::Rect(21, 21, 20, 15), cv::Rect(70, 70, 2, 10)}, 0), 1);  // 300 + 20 = 320
  EXPECT_EQ(judge({cv::Rect(21, 21, 20, 15), cv::Rect(70, 70, 2, 9)}, 0), 0);   // 318
  EXPECT_EQ(judge({cv::Rect(21, 21, 20, 10), cv::Rect(70, 70, 20, 12)}, 0), 1);  // inside exactly A / 8
  EXPECT_EQ(judge({cv::Rect(21, 21, 19, 10), cv::Rect(70, 70, 20, 12)}, 0), 0);  // inside 190
  // At most 95 % of the image: 9500 of 10000 pixels (a face box of nearly
  // the whole image, so that little lies beyond its sides).
  const IntRect big{5, 5, 95, 95};
  EXPECT_EQ(judge({cv::Rect(0, 0, 100, 95)}, 0, big), 1);
  EXPECT_EQ(judge({cv::Rect(0, 0, 100, 95), cv::Rect(0, 95, 1, 1)}, 0, big), 0);
  (void)box;
  // Beyond the sides: a block of 1521 pixels below the face (columns
  // 21..59, rows 61..99) is the chin side at angle 0; above it counts.
  const cv::Rect below(21, 61, 39, 39), above(21, 0, 39, 19), left(0, 21, 19, 39), right(61, 21, 39, 39);
  const cv::Rect halfInside(21, 21, 39, 10);  // 390 inside
  EXPECT_EQ(judge({halfInside, below}, 0), 1);
  EXPECT_EQ(judge({halfInside, above}, 0), 0);
  EXPECT_EQ(judge({halfInside, above}, 180), 1);  // upside down: the head's top is below
  EXPECT_EQ(judge({halfInside, below}, 180), 0);
  // Angle bands: 0..45 and 316..359 spare below; 46..135 right; 136..224
  // above; 225..315 left.
  struct Band {
    i64 angle;
    cv::Rect side;
  } bands[] = {{45, below}, {316, below}, {46, right}, {135, right}, {136, above}, {224, above}, {225, left}, {315, left}};
  for (const Band& b : bands) {
    EXPECT_EQ(judge({halfInside, b.side}, b.angle), 1) << b.angle;
    for (const cv::Rect& other : {below, above, left, right}) {
      if (other == b.side) continue;
      EXPECT_EQ(judge({halfInside, other}, b.angle), 0) << b.angle << " " << other;
    }
  }
  // Nothing at all is never plausible, even for a box of no area.
  EXPECT_EQ(judge({}, 0, IntRect{30, 30, 30, 30}), 0);
  EXPECT_EQ(judge({cv::Rect(0, 0, 1, 1)}, 0, IntRect{30, 30, 30, 30}), 1);
  // The box's lines and corner zones count only in N.
  EXPECT_EQ(judge({inside, cv::Rect(0, 0, 20, 20), cv::Rect(20, 0, 1, 100)}, 0), 1);
}

// Stability: landmark motion D over the scale F (1, or the distance between
// points 0 and 18 of a 95-point set) at most 0.7, and for 95 points each of
// 0, 3, ..., 18 moved at most 0.08 (F + 0.01).
TEST(FaceMaskTracked, StabilityRules) {
  i32 hist[FACEMASK_LANDMARKS][2] = {};
  std::vector<i32> pts(8, 0);
  FaceMaskPoints p{pts.data(), 4};
  EXPECT_EQ(FaceMask_TrackStable(&p, hist), 1);
  EXPECT_EQ(FaceMask_TrackStable(nullptr, hist), 1);
  pts[3] = 1;  // D = 1 > 0.7
  EXPECT_EQ(FaceMask_TrackStable(&p, hist), 0);
  // 95 points, points 0 and 18 110 apart: F = 110; D up to 77; each listed
  // point up to 8.8.
  std::vector<i32> q(190, 0);
  for (int i = 0; i < 95; ++i) hist[i][0] = q[2 * i] = 10 + i, hist[i][1] = q[2 * i + 1] = 50;
  hist[18][0] = q[36] = 120, hist[0][0] = q[0] = 10;
  FaceMaskPoints p95{q.data(), 95};
  EXPECT_EQ(FaceMask_TrackStable(&p95, hist), 1);
  q[2 * 3 + 1] += 8;  // point 3 moves 8 <= 0.08 * 110.01
  EXPECT_EQ(FaceMask_TrackStable(&p95, hist), 1);
  q[2 * 3 + 1] += 1;  // 9
  EXPECT_EQ(FaceMask_TrackStable(&p95, hist), 0);
  q[2 * 3 + 1] -= 9;
  for (int i = 20; i < 94; ++i) q[2 * i + 1] += 1;  // D = 74
  q[2 * 94 + 1] += 3;  // D = 77: 77.01 / 110.01 = 0.70003 > 0.7
  EXPECT_EQ(FaceMask_TrackStable(&p95, hist), 0);
  q[2 * 94 + 1] -= 1;  // D = 76
  EXPECT_EQ(FaceMask_TrackStable(&p95, hist), 1);
}

// The old mask stays while the summed difference is at most K times the new
// mask's pixels above 60 in the box: 100 such pixels, K 40 -> 4000.
TEST(FaceMaskTracked, KeepRule) {
  FmMask o{}, n{};
  ASSERT_EQ(FmMask_Create(0, &o, 40, 30), FM_OK);
  ASSERT_EQ(FmMask_Create(0, &n, 40, 30), FM_OK);
  auto set = [](FmMask& m, int x, int y, u8 v) { m.pu8Data[y * m.iPitch + x] = v; };
  const IntRect box{5, 5, 25, 15};  // 200 pixels
  for (int diff : {4000, 4001}) {
    FmMask_Fill(&o, 0);
    FmMask_Fill(&n, 0);
    for (int i = 0; i < 100; ++i) set(n, 5 + i % 20, 5 + i / 20, 61);  // Q = 100, S so far 6100
    // Make the old mask equal there, then spend `diff` on other pixels of the box.
    for (int i = 0; i < 100; ++i) set(o, 5 + i % 20, 5 + i / 20, 61);
    int left = diff;
    for (int i = 100; i < 200 && left > 0; ++i) {
      const int v = std::min(left, 60);  // stays at or below 60 in the new mask: not counted in Q
      set(o, 5 + i % 20, 5 + i / 20, static_cast<u8>(v));
      left -= v;
    }
    ASSERT_EQ(left, 0);
    set(o, 30, 20, 255);  // outside the box: never counted
    set(n, 24, 14, 60);   // 60 is not above 60: not in Q (and no difference)
    set(o, 24, 14, 60);
    EXPECT_EQ(FaceMask_TrackKeepsOld(&o, &n, &box, 40), diff <= 4000 ? 1 : 0) << diff;
    EXPECT_EQ(FaceMask_TrackKeepsOld(&o, &n, &box, 35), 0) << diff;
  }
  FmMask other{};
  FmMask_Create(0, &other, 41, 30);
  EXPECT_EQ(FaceMask_TrackKeepsOld(&o, &other, &box, 40), 0);
  FmMask_Release(0, &o);
  FmMask_Release(0, &n);
  FmMask_Release(0, &other);
}

// The colour model: counts of the working image under the result, plus 7/8
// of the old counts (bins and totals).
TEST(FaceMaskTracked, ModelUpdateDecays) {
  Ctx ctx;
  FaceMaskImage work{};
  ASSERT_EQ(FaceMaskImage_Alloc(0, &work, FM_FMT_YUYV, 8, 4), FM_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      u8* p = work.pu8Plane[0] + y * work.iPitch[0] + 4 * x;
      p[0] = p[2] = 200, p[1] = 40, p[3] = 90;  // one colour: bin (25, 5, 11) of 32
    }
  FmBitmap* B = FmBitmap_Create(0, 8, 4, 8, 1);
  for (int i = 0; i < 20; ++i) B->pu8Data[(i / 8) * B->lPitch + i % 8] = 255;  // 20 subject, 12 background
  const i64 bin = (25 * 32 + 5) * 32 + 11;
  ASSERT_EQ(FaceMask_TrackUpdateModel(ctx.c, 3, &work, B), FM_OK);
  EXPECT_EQ(ctx.c->lFgCount[3], 20);
  EXPECT_EQ(ctx.c->lBgCount[3], 12);
  EXPECT_EQ(ctx.c->pFgHist[3][bin], 20u);
  i64 fg = 20, bg = 12;
  u64 fb = 20, bb = 12;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(FaceMask_TrackUpdateModel(ctx.c, 3, &work, B), FM_OK);
    fg = 20 + ((fg * 7) >> 3), bg = 12 + ((bg * 7) >> 3);
    fb = 20 + ((fb * 7) >> 3), bb = 12 + ((bb * 7) >> 3);
    EXPECT_EQ(ctx.c->lFgCount[3], fg) << round;
    EXPECT_EQ(ctx.c->lBgCount[3], bg) << round;
    EXPECT_EQ(ctx.c->pFgHist[3][bin], fb) << round;
    EXPECT_EQ(ctx.c->pBgHist[3][bin], bb) << round;
  }
  FaceMaskImage bgr{};
  ASSERT_EQ(FaceMaskImage_Alloc(0, &bgr, FM_FMT_I420, 8, 4), FM_OK);
  EXPECT_EQ(FaceMask_TrackUpdateModel(ctx.c, 3, &bgr, B), FM_ERR_FORMAT);
  EXPECT_EQ(FaceMask_TrackUpdateModel(ctx.c, 20, &work, B), FM_ERR_TOO_MANY_FACES);
  FaceMaskImage_Free(0, &bgr);
  FaceMaskImage_Free(0, &work);
  FmBitmap_Release(0, &B);
}

// Grid resampling: k = step * 256; source rows and columns (i * k + 128) >> 8
// below size - 1 are copied, the rest of the area is left as it was.
TEST(FaceMaskTracked, ResampleInto) {
  std::vector<u8> src(6 * 5);
  for (int i = 0; i < 30; ++i) src[i] = static_cast<u8>(i + 1);
  std::vector<u8> dst(8 * 6, 200);
  FmPlane_ResampleInto(dst.data(), 8, IntRect{0, 0, 8, 6}, src.data(), 6, 5, 6, 1.0f);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = x < 5 && y < 4;  // the last source row and column are never read
      EXPECT_EQ(dst[y * 8 + x], in ? src[y * 6 + x] : 200) << x << "," << y;
    }
  std::vector<u8> half(3 * 3, 200);
  FmPlane_ResampleInto(half.data(), 3, IntRect{0, 0, 3, 3}, src.data(), 6, 5, 6, 2.0f);
  EXPECT_EQ(half[0], src[0]);
  EXPECT_EQ(half[1], src[2]);
  EXPECT_EQ(half[3], src[12]);
  EXPECT_EQ(half[2], src[4]);  // column (2 * 512 + 128) >> 8 = 4, below 5
  EXPECT_EQ(half[6], 200);     // row 4 is the last source row: never read
}

// Pasting a working bitmap into a grid mask: by maximum, with an 8-bit
// step; a rectangle of no width pastes nothing.
TEST(FaceMaskTracked, PasteTrackAndMapRect) {
  FmBitmap* b = FmBitmap_Create(0, 10, 10, 8, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) FmBitmap_Row(b, y)[x] = static_cast<u8>(10 * y + x);
  FmMask d{};
  ASSERT_EQ(FmMask_Create(0, &d, 30, 30), FM_OK);
  FmMask_Fill(&d, 5);
  const IntRect r{4, 6, 14, 16};
  ASSERT_EQ(FaceMask_PasteTrack(b, &r, &d), FM_OK);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool in = x >= 4 && x < 14 && y >= 6 && y < 16;
      const int want = in ? std::max(5, 10 * (y - 6) + (x - 4)) : 5;
      ASSERT_EQ(d.pu8Data[y * d.iPitch + x], want) << x << "," << y;
    }
  // Twice the bitmap's size: step 128, source (128 + i * 128) >> 8.
  FmMask_Fill(&d, 0);
  const IntRect twice{0, 0, 20, 20};
  ASSERT_EQ(FaceMask_PasteTrack(b, &twice, &d), FM_OK);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const int sx = (128 + x * 128) >> 8, sy = (128 + y * 128) >> 8;  // 10 lies beyond the bitmap
      ASSERT_EQ(d.pu8Data[y * d.iPitch + x], sx < 10 && sy < 10 ? 10 * sy + sx : 0) << x << "," << y;
    }
  const IntRect flat{7, 6, 7, 16};
  FmMask_Fill(&d, 0);
  ASSERT_EQ(FaceMask_PasteTrack(b, &flat, &d), FM_OK);
  EXPECT_EQ(cv::countNonZero(cv::Mat(30, 30, CV_8UC1, d.pu8Data, d.iPitch)), 0);
  EXPECT_EQ(FaceMask_PasteTrack(nullptr, &r, &d), FM_ERR_NULL);
  FmBitmap_Release(0, &b);
  FmMask_Release(0, &d);
  // Map: (c - offset) / scale, left and top clamped to size - 1, right and
  // bottom to size.
  IntRect out{};
  const IntRect in{-10, 30, 500, 90};
  ASSERT_EQ(FaceMask_MapRect(&in, &out, 100, 40, 0, 10, 2.0f), FM_OK);
  EXPECT_TRUE(out.left == 0 && out.top == 10 && out.right == 100 && out.bottom == 40);
  const IntRect far{300, 300, 400, 400};
  FaceMask_MapRect(&far, &out, 100, 40, 0, 0, 1.0f);
  EXPECT_TRUE(out.left == 99 && out.top == 39 && out.right == 100 && out.bottom == 40);
  EXPECT_EQ(FaceMask_MapRect(&in, &out, 100, 40, 0, 0, 0.0f), FM_ERR_NULL);
}

// A caller's mask is checked on the first call only; a later empty one gets
// no resampling (-2).
TEST(FaceMaskTracked, CallerMask) {
  const Scene s(512, 512, 0, 0);
  if (s.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Nv21 f(s.bgr);
  Ctx ctx;
  IntRect r = s.face;
  FaceMaskFaceList l{&r, nullptr, nullptr, 1};
  std::vector<u8> buf(128 * 128, 9);
  FaceMaskPlane bad{buf.data(), 128, 128, 64};
  EXPECT_EQ(FaceMask_ProcessTracked(ctx.c, &f.img, &l, &bad), FM_ERR_MASK_FIT);
  Ctx ctx2;
  FaceMaskPlane m{buf.data(), 128, 128, 128};
  ASSERT_EQ(FaceMask_ProcessTracked(ctx2.c, &f.img, &l, &m), FM_OK);
  EXPECT_EQ(ctx2.c->lMaskGiven, 1);
  EXPECT_GT(std::count(buf.begin(), buf.end(), 255), 100);
  FaceMaskPlane empty{buf.data(), 128, 0, 0};
  EXPECT_EQ(FaceMask_ProcessTracked(ctx2.c, &f.img, &l, &empty), FM_ERR_EMPTY_SET);
}

// Random sequences: faces appearing, moving and vanishing, one-face mode,
// small frames whose planes end exactly after their rows; every call gives a
// known status, nothing strays outside the buffers and nothing leaks.
TEST(FaceMaskTracked, RandomSequencesStayInBuffers) {
  cv::RNG rng(106);
  const cv::Mat bgr = vltest::RandomMat(90, 160, CV_8UC3, 8);
  Nv21 f(bgr);
  Ctx ctx;
  FaceMaskPlane own{};
  for (int frame = 0; frame < 60; ++frame) {
    const int n = rng.uniform(0, 5);
    std::vector<IntRect> r(std::max(n, 1));
    std::vector<i64> ang(r.size());
    std::vector<std::vector<i32>> pts(r.size());
    std::vector<FaceMaskPoints> rec(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      const int x = rng.uniform(-20, 150), y = rng.uniform(-20, 80), w = rng.uniform(-3, 60);
      r[i] = IntRect{x, y, x + w, y + rng.uniform(-3, 60)};
      ang[i] = rng.uniform(0, 360);
      const int c = rng.uniform(0, 3) == 0 ? 95 : 0;
      pts[i].resize(2 * c);
      for (auto& v : pts[i]) v = rng.uniform(-10, 170);
      rec[i] = FaceMaskPoints{c ? pts[i].data() : nullptr, c};
    }
    FaceMaskFaceList l{r.data(), ang.data(), rng.uniform(0, 2) ? rec.data() : nullptr, n};
    FaceMask_SetFaceIndex(ctx.c, rng.uniform(0, 4) == 0 ? rng.uniform(0, 3) : -1);
    const i64 st = FaceMask_ProcessTracked(ctx.c, &f.img, &l, &own);
    EXPECT_TRUE(st == FM_OK || st == FM_ERR_NO_FACES || st == FM_ERR_EMPTY_REGION || st == FM_ERR_ARG ||
                st == FM_ERR_ZERO_RATIO || st == FM_ERR_GRAPH_TOO_LARGE || st == FM_ERR_EMPTY_SET)
        << frame << ": " << st;
  }
}

}  // namespace
