// Ghost motion analysis and grid classification: class rules and limits on
// uniform grids, luminance limits from crafted histograms, the threshold job
// against its rule, and a moving square over a real photograph (masks on both
// positions, nothing static, the same bytes on one thread as on eight).
#include <gtest/gtest.h>

#include "common/worker_pool.h"
#include "face/face_types.h"
#include "ghost_fixture.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_pad.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

using ghosttest::Ctx;
using ghosttest::Same;

struct Classes {
  int gw, gh;
  std::vector<u8> high, low, ok, darkLow, sat;
  Classes(int w, int h) : gw(w), gh(h), high(w * h), low(w * h), ok(w * h), darkLow(w * h), sat(w * h) {}
  i32 Run(const std::vector<i16>& s, const std::vector<i16>& v, const std::vector<i16>& l, int limit, MemHandle m = 0) {
    return HdrGhost_ClassifyGrid(m, s.data(), v.data(), l.data(), high.data(), low.data(), ok.data(), darkLow.data(),
                                 sat.data(), gw, gh, limit);
  }
};

struct ClassCase {
  int s, v, l, limit;
  int high, ok, low, darkLow, sat;
};

TEST(GhostClassify, UniformGridRules) {
  const ClassCase cases[] = {
      {224, 225, 250, 0, 255, 255, 0, 0, 255},   // v > 224, s < 225: high and high-ok
      {225, 225, 250, 0, 255, 0, 0, 0, 255},     // s = 225: high only
      {100, 224, 250, 0, 0, 0, 0, 0, 255},       // texture branch, no gradients: neither
      {100, 63, 200, 10, 0, 0, 255, 0, 0},       // limit below 64: T = 64, v = 63 is dark, l <= 224
      {100, 64, 200, 10, 0, 0, 0, 0, 0},         // v = 64 is in the texture branch
      {100, 99, 230, 100, 0, 0, 0, 0, 255},      // v < T = 100, l > 224, v >= 32: not low
      {100, 31, 230, 100, 0, 0, 255, 0, 255},    // v < 32: low
      {31, 120, 120, 0, 0, 0, 0, 255, 0},        // s < 32: dark-low (the whole grid: one large component)
      {32, 120, 120, 0, 0, 0, 0, 0, 0},
  };
  for (const ClassCase& k : cases) {
    const int gw = 14, gh = 10;  // 140 cells: the empty class is no hole of <= 128
    Classes c(gw, gh);
    std::vector<i16> s(gw * gh, k.s), v(gw * gh, k.v), l(gw * gh, k.l);
    ASSERT_EQ(0, c.Run(s, v, l, k.limit));
    for (int y = 1; y < gh - 1; ++y)
      for (int x = 1; x < gw - 1; ++x) {
        const int o = y * gw + x;
        ASSERT_EQ(k.high, c.high[o]) << k.s << " " << k.v << " " << k.l;
        ASSERT_EQ(k.ok, c.ok[o]) << k.s << " " << k.v;
        ASSERT_EQ(k.low, c.low[o]) << k.s << " " << k.v << " " << k.l;
        ASSERT_EQ(k.darkLow, c.darkLow[o]) << k.s;
        ASSERT_EQ(k.sat, c.sat[o]) << k.l;
      }
  }
}

TEST(GhostClassify, TextureProducts) {
  // One inner cell in the texture branch with chosen gradients; its
  // neighbours are dark so the cell's class survives no opening: read the
  // class before clean-up through a 3 x 3 block of equal cells instead.
  struct C {
    int gv, gs, gl, high, low;
  } cases[] = {
      {0, 0, 0, 0, 0},      // Pa = 0 >= Pb = -l, Pa < Pc? no
      {0, 0, 2, 0, 255},    // Pa >= Pb, Pa < Pc
      {0, 3, 0, 255, 0},    // Pa < Pb, Pb >= Pc
      {0, 3, 20, 0, 255},   // Pa < Pb < Pc
  };
  for (const C& k : cases) {
    const int gw = 16, gh = 16;
    Classes c(gw, gh);
    std::vector<i16> s(gw * gh), v(gw * gh), l(gw * gh);
    // Columns alternate so every cell sees |f(x-1) - f(x+1)| = 0 except along
    // a linear ramp: f(x) = base + step x gives (2 step) >> 1 = step.
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        v[y * gw + x] = static_cast<i16>(120 + k.gv * x);
        s[y * gw + x] = static_cast<i16>(120 + k.gs * x);
        l[y * gw + x] = static_cast<i16>(120 + k.gl * x);
      }
    ASSERT_EQ(0, c.Run(s, v, l, 64));
    const int o = 8 * gw + 8;
    EXPECT_EQ(k.high, c.high[o]) << k.gv << k.gs << k.gl;
    EXPECT_EQ(k.low, c.low[o]) << k.gv << k.gs << k.gl;
  }
}

TEST(GhostClassify, DarkLowComponentOf39GoesOf40Stays) {
  for (int cells : {39, 40}) {
    const int gw = 20, gh = 14;
    Classes c(gw, gh);
    std::vector<i16> s(gw * gh, 100), v(gw * gh, 120), l(gw * gh, 120);
    int n = 0;
    for (int y = 2; y < 7 && n < cells; ++y)
      for (int x = 2; x < 10 && n < cells; ++x, ++n) s[y * gw + x] = 10;
    ASSERT_EQ(0, c.Run(s, v, l, 64));
    EXPECT_EQ(cells == 40 ? 40 : 0, std::count(c.darkLow.begin(), c.darkLow.end(), 255)) << cells;
  }
}

TEST(GhostClassify, NoLabellingMemoryAnswers4) {
  const int gw = 12, gh = 10;
  Classes c(gw, gh);
  std::vector<i16> s(gw * gh, 10), v(gw * gh, 120), l(gw * gh, 120);
  vltest::MemArena arena;
  {
    vltest::AllocFailure f(1);
    EXPECT_EQ(4, c.Run(s, v, l, 64, arena.h()));
  }
  EXPECT_EQ(0u, arena.Used());
}

TEST(GhostLimits, DarkAndBrightLimits) {
  u32 hr[256] = {}, hd[256] = {}, hb[256] = {};
  u32 dark = 0, bright = 0;
  // Hr never exceeds the bright frame's count below 192: 64.
  hb[10] = 1000;
  hr[100] = 500;
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(64u, dark);
  // b = 65 (< 66): 64.
  std::fill(hr, hr + 256, 10);
  std::fill(hb, hb + 256, 0);
  hb[0] = 10 * 65;  // the running sum first exceeds 650 at level 65
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(64u, dark);
  // b = 66: only level 64 and 65 compete; equal values keep 64.
  hb[0] = 10 * 66;
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(64u, dark);
  // A valley at 90 (and an equal one at 95: the first wins).
  hb[0] = 10 * 150;
  hr[90] = 0;
  hr[95] = 0;
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(90u, dark);
  // A valley at b - 1 counts, one at b does not.
  std::fill(hr, hr + 256, 10);
  hr[140] = 0;  // smoothed: 30 at 139 and 141, 20 at 140, 40 elsewhere
  hb[0] = 1400;  // the running sum first exceeds 1400 at 141: b = 141
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(140u, dark);
  hb[0] = 1390;  // b = 139: levels 64..138 are all 40
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(64u, dark);
  std::fill(hr, hr + 256, 10);
  // Bright limit: c = sum of Hr[192..255] = 640; walking Hd down from 255.
  std::fill(hd, hd + 256, 0);
  hd[200] = 640;
  hd[199] = 1;
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(199u, bright);  // 640 does not exceed 640; 641 does
  hd[200] = 641;
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(200u, bright);
  std::fill(hd, hd + 256, 0);
  hd[63] = 100000;  // below level 64: never reached
  HdrGhost_LuminanceLimits(hr, hd, hb, &dark, &bright);
  EXPECT_EQ(64u, bright);
}

TEST(GhostThreshold, MasksAtTheirLimitsAndMorphology) {
  const int W = 40, H = 24, gw = 12, gh = 8;
  const cv::Mat ref = ghosttest::Photo(W, H);
  cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1);
  // Plane values at the limit or one above, alternating in 3 x 3 blocks.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int r = ref.at<uchar>(y, x), up = ((x / 3 + y / 3) % 2);
      a.at<uchar>(y, x) = static_cast<uchar>(22 + r / 16 + up);
      b.at<uchar>(y, x) = static_cast<uchar>(22 + 2 * r / 16 + up);
    }
  std::vector<u8> ma(W * H), mb(W * H), ba(W * H), bb(W * H), ga(gw * gh), gb(gw * gh);
  const i32 rect[4] = {0, 0, W, H};
  for (int closeA : {0, 1}) {
    HdrGhostThresholdJob j{a.data, b.data, ma.data(), mb.data(), ba.data(), bb.data(), ref.data, W, H,
                           static_cast<i32>(ref.step), ga.data(), gb.data(), gw, gh, rect, -6, -6, 16, 1, 1, closeA};
    HdrGhost_ThresholdBand(&j);
    cv::Mat wantA = cv::Mat::zeros(H, W, CV_8UC1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) wantA.at<uchar>(y, x) = ((x / 3 + y / 3) % 2) ? 255 : 0;
    EXPECT_TRUE(Same(cv::Mat(H, W, CV_8UC1, ma.data()), wantA));
    EXPECT_TRUE(Same(cv::Mat(H, W, CV_8UC1, mb.data()), wantA));
    // Morphology with the city-block unit element and a zero outside.
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    cv::Mat e, want;
    cv::erode(wantA, e, cross, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
    cv::dilate(e, want, cross, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
    EXPECT_TRUE(Same(cv::Mat(H, W, CV_8UC1, bb.data()), want));
    if (closeA) {
      cv::Mat d, e2, d2;
      cv::dilate(wantA, d, cross, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
      cv::erode(d, e2, cross, {-1, -1}, 2, cv::BORDER_CONSTANT, 0);
      cv::dilate(e2, want, cross, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
    }
    EXPECT_TRUE(Same(cv::Mat(H, W, CV_8UC1, ba.data()), want)) << closeA;
    for (u8 g : ga) ASSERT_TRUE(g == 0 || g == 255);
  }
}

// ---------------------------------------------------------------------------
// A moving square over a static photograph: reference with the square at A,
// the dark and bright exposures with it at B.

struct MotionScene {
  static constexpr int W = 96, H = 72;
  Ctx s;
  int gw, gh;
  std::vector<u16> gd, gr, gb;
  std::vector<u8> diffDark, diffBright, high, ok, low, darkLow, sat, m0, m1, m2, m3;
  u32 hist[3][256] = {};
  cv::Rect A{16, 16, 16, 16}, B{56, 40, 16, 16};

  explicit MotionScene(MemHandle mem = 0, bool moving = true) : s(W, H, mem) {
    gw = (W / 4) + 2;
    gh = (H / 4) + 2;
    const size_t N = static_cast<size_t>(gw) * gh;
    gd.resize(N), gr.resize(N), gb.resize(N);
    for (auto* v : {&diffDark, &diffBright, &high, &ok, &low, &darkLow, &sat}) v->assign(N, 0);
    for (auto* v : {&m0, &m1, &m2, &m3}) v->assign(W * H, 0);
    const cv::Mat photo = ghosttest::Photo(W, H);
    const cv::Mat patch = ghosttest::Photo(16, 16, 1) / 3;
    cv::Mat ref = photo.clone(), moved = photo.clone();
    patch.copyTo(ref(A));
    if (moving) patch.copyTo(moved(B)); else patch.copyTo(moved(A));
    cv::RNG rng(5);
    auto noisy = [&](const cv::Mat& m) {
      cv::Mat n(m.size(), CV_16SC1);
      rng.fill(n, cv::RNG::NORMAL, 0, 1.5);
      cv::Mat out;
      cv::Mat m16;
      m.convertTo(m16, CV_16SC1);
      cv::Mat sum = m16 + n;
      sum.convertTo(out, CV_8UC1);
      return out;
    };
    const cv::Mat dark = ghosttest::Exposed(moved, 0.25), bright = ghosttest::Exposed(moved, 4.0);
    Ctx::Put(s.F(0), 0, dark);
    Ctx::Put(s.F(1), 0, ref);
    Ctx::Put(s.F(2), 0, bright);
    Ctx::Put(s.K(0), 0, noisy(moved));
    Ctx::Put(s.K(1), 0, ref);
    Ctx::Put(s.K(2), 0, noisy(moved));
    const cv::Mat* fr[3] = {&dark, &ref, &bright};
    std::vector<u16>* grids[3] = {&gd, &gr, &gb};
    for (int f = 0; f < 3; ++f) {
      std::vector<i16> inner((gw - 2) * (gh - 2));
      HdrGhost_MeanGrid16(s.F(f), inner.data(), static_cast<i16>(gw - 2), static_cast<i16>(gh - 2));
      HdrPad_Replicate16(reinterpret_cast<const u16*>(inner.data()), grids[f]->data(), gw - 2, gh - 2);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ++hist[f][fr[f]->at<uchar>(y, x)];
      s.c->apu32Hist[f] = hist[f];
    }
    for (int i = 0; i < 3; ++i) s.c->rcWarpValid[i] = {0, 0, W, H};
  }
  ~MotionScene() {
    for (int f = 0; f < 3; ++f) s.c->apu32Hist[f] = nullptr;
  }
  i32 Run(MemHandle mem = 0) {
    return HdrGhost_AnalyseMotion(mem, s.c, gd.data(), gr.data(), gb.data(), gw, gh, diffDark.data(),
                                  diffBright.data(), high.data(), ok.data(), low.data(), darkLow.data(), sat.data(),
                                  m0.data(), m1.data(), m2.data(), m3.data());
  }
};

TEST(GhostMotion, MovingSquareMasksCoverBothPositionsAndNothingStatic) {
  MotionScene sc;
  ASSERT_EQ(0, sc.Run());
  const int W = MotionScene::W, H = MotionScene::H;
  cv::Mat mask(H, W, CV_8UC1, sc.m2.data());
  cv::Mat near = cv::Mat::zeros(H, W, CV_8UC1);
  near(cv::Rect(sc.A.x - 4, sc.A.y - 4, 24, 24)).setTo(255);
  near(cv::Rect(sc.B.x - 4, sc.B.y - 4, 24, 24)).setTo(255);
  // Both positions are covered in the dark-frame difference mask ...
  EXPECT_GT(cv::countNonZero(mask(sc.A)), 16 * 16 / 2);
  EXPECT_GT(cv::countNonZero(mask(sc.B)), 16 * 16 / 2);
  // ... and nothing static is.
  EXPECT_EQ(0, cv::countNonZero(mask & ~near));
  cv::Mat grid(sc.gh, sc.gw, CV_8UC1, sc.diffDark.data());
  EXPECT_GT(cv::countNonZero(grid(cv::Rect(sc.A.x / 4 + 1, sc.A.y / 4 + 1, 4, 4))), 8);
  EXPECT_GT(cv::countNonZero(grid(cv::Rect(sc.B.x / 4 + 1, sc.B.y / 4 + 1, 4, 4))), 8);
  cv::Mat nearGrid = cv::Mat::zeros(sc.gh, sc.gw, CV_8UC1);
  // The linking grows a ghost by up to a few cells into the weaker evidence.
  nearGrid(cv::Rect(sc.A.x / 4 - 4, sc.A.y / 4 - 4, 14, 14)).setTo(255);
  nearGrid(cv::Rect(sc.B.x / 4 - 4, sc.B.y / 4 - 4, 14, 14)).setTo(255);
  EXPECT_EQ(0, cv::countNonZero(grid & ~nearGrid));
  ASSERT_NE(nullptr, sc.s.c->pu8DiffDarkSaved);
  ASSERT_NE(nullptr, sc.s.c->pu8DiffBrightSaved);
  EXPECT_EQ(nullptr, sc.s.c->pBlurDark);
}

TEST(GhostMotion, StaticSceneFindsNoGhost) {
  MotionScene sc(0, false);
  ASSERT_EQ(0, sc.Run());
  EXPECT_EQ(0, std::count(sc.m2.begin(), sc.m2.end(), 255));
  EXPECT_EQ(0, std::count(sc.diffDark.begin(), sc.diffDark.end(), 255));
}

// P2 as the difference bands make it (blurred copies as the analysis makes
// them), and with the edge pass applied by its rule.
cv::Mat PlainP2(MotionScene& sc) {
  const int W = MotionScene::W, H = MotionScene::H;
  HdrFrontContext* c = sc.s.c;
  HdrImage_Create(&c->pBlurDark, W, H, 0x701, 0);
  HdrImage_Create(&c->pBlurRef, W, H, 0x701, 0);
  Ctx::Put(c->pBlurDark, 0, Ctx::Get(sc.s.K(0), 0));
  Ctx::Put(c->pBlurRef, 0, Ctx::Get(sc.s.K(1), 0));
  HdrBoxBlur_U8(0, c->pBlurDark->pu8Plane[0], W, H, c->pBlurDark->iPitch[0], 1, 1);
  HdrBoxBlur_U8(0, c->pBlurRef->pu8Plane[0], W, H, c->pBlurRef->iPitch[0], 1, 1);
  std::vector<std::vector<u8>> pl(4, std::vector<u8>(W * H));
  u8* out[4] = {pl[0].data(), pl[1].data(), pl[2].data(), pl[3].data()};
  const i32 rect[4] = {0, 0, W, H};
  HdrGhost_Diff8(c, out, W, H, rect);
  HdrImage_Free(&c->pBlurDark, 0);
  HdrImage_Free(&c->pBlurRef, 0);
  return cv::Mat(H, W, CV_8UC1, pl[2].data()).clone();
}

cv::Mat EdgeRule(const cv::Mat& p2, const cv::Mat& ref) {
  const int W = p2.cols, H = p2.rows;
  cv::Mat g(H, W, CV_8UC1);
  auto at = [&](int x, int y) { return int(ref.at<uchar>(std::clamp(y, 0, H - 1), std::clamp(x, 0, W - 1))); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      g.at<uchar>(y, x) = ((std::abs(at(x, y - 1) - at(x, y + 1)) + std::abs(at(x - 1, y) - at(x + 1, y))) >> 1) > 64 ? 255 : 0;
  cv::Mat diamond = (cv::Mat_<uchar>(5, 5) << 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0);
  cv::dilate(g, g, diamond, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
  cv::Mat blur = p2.clone();
  HdrBoxBlur_U8(0, blur.data, W, H, W, 1, 2);
  cv::Mat out = p2.clone();
  blur.copyTo(out, g);
  return out;
}

TEST(GhostMotion, EdgePassRunsWithMotionOrFaces) {
  const int W = MotionScene::W, H = MotionScene::H;
  IntRect rect{0, 0, 8, 8};
  i32 orient = 0;
  FaceInfo faces{&rect, 1, &orient};
  for (int k = 0; k < 3; ++k) {
    // 0: static, no face: no pass; 1: static with a face; 2: moving square
    // (well over 1 % of the pixels above 96 in P0), no face.
    MotionScene sc(0, k == 2);
    if (k == 1) sc.s.c->pFaceInfo = &faces;
    const cv::Mat p2 = PlainP2(sc);
    ASSERT_EQ(0, sc.Run());
    const cv::Mat saved(H, W, CV_8UC1, sc.s.c->pu8DiffDarkSaved);
    const cv::Mat withPass = EdgeRule(p2, Ctx::Get(sc.s.F(1), 0));
    EXPECT_TRUE(Same(saved, k == 0 ? p2 : withPass)) << k;
    EXPECT_FALSE(Same(p2, withPass)) << k;  // the pass changes something here
    sc.s.c->pFaceInfo = nullptr;
  }
}

// The motion flag on each side of 1 % of the pixels: dark-copy blocks of 255
// (one beside a strong reference edge); a w x h block gives w h - 4 pixels
// of P0 above 96, so the blocks below give exactly W H / 100 (69) and one more.
TEST(GhostMotion, MotionFlagOnEachSideOfOnePercent) {
  const int W = MotionScene::W, H = MotionScene::H, limit = W * H / 100;
  ASSERT_EQ(69, limit);
  auto setUp = [&](MotionScene& sc, cv::Size far, cv::Size edge) {
    cv::Mat r(H, W, CV_8UC1, cv::Scalar(40));
    r(cv::Rect(60, 0, W - 60, H)).setTo(200);
    cv::Mat d = r.clone();
    d(cv::Rect(10, 50, far.width, far.height)).setTo(255);
    d(cv::Rect(60 - edge.width, 20, edge.width, edge.height)).setTo(255);
    Ctx::Put(sc.s.K(1), 0, r);
    Ctx::Put(sc.s.F(1), 0, r);
    Ctx::Put(sc.s.F(0), 0, r);
    Ctx::Put(sc.s.K(0), 0, d);
    Ctx::Put(sc.s.K(2), 0, r);
    Ctx::Fill(sc.s.F(2), 0, 150);
  };
  auto countP0 = [&](MotionScene& sc) {
    HdrFrontContext* c = sc.s.c;
    HdrImage_Create(&c->pBlurDark, W, H, 0x701, 0);
    HdrImage_Create(&c->pBlurRef, W, H, 0x701, 0);
    Ctx::Put(c->pBlurDark, 0, Ctx::Get(sc.s.K(0), 0));
    Ctx::Put(c->pBlurRef, 0, Ctx::Get(sc.s.K(1), 0));
    HdrBoxBlur_U8(0, c->pBlurDark->pu8Plane[0], W, H, c->pBlurDark->iPitch[0], 1, 1);
    HdrBoxBlur_U8(0, c->pBlurRef->pu8Plane[0], W, H, c->pBlurRef->iPitch[0], 1, 1);
    std::vector<std::vector<u8>> pl(4, std::vector<u8>(W * H));
    u8* out[4] = {pl[0].data(), pl[1].data(), pl[2].data(), pl[3].data()};
    const i32 rect[4] = {0, 0, W, H};
    HdrGhost_Diff8(c, out, W, H, rect);
    HdrImage_Free(&c->pBlurDark, 0);
    HdrImage_Free(&c->pBlurRef, 0);
    return static_cast<int>(std::count_if(pl[0].begin(), pl[0].end(), [](u8 v) { return v > 96; }));
  };
  const struct {
    cv::Size far, edge;
    int count;
  } cases[] = {{{4, 3}, {13, 5}, 69}, {{3, 3}, {23, 3}, 70}};
  for (const auto& k : cases) {
    MotionScene sc(0, false);
    setUp(sc, k.far, k.edge);
    ASSERT_EQ(k.count, countP0(sc));
    const cv::Mat p2 = PlainP2(sc);
    ASSERT_EQ(0, sc.Run());
    const cv::Mat saved(H, W, CV_8UC1, sc.s.c->pu8DiffDarkSaved);
    const cv::Mat withPass = EdgeRule(p2, Ctx::Get(sc.s.F(1), 0));
    ASSERT_FALSE(Same(p2, withPass));
    EXPECT_TRUE(Same(saved, k.count > limit ? withPass : p2)) << k.count;
  }
}

// The linking sequence on crafted grids: a dark-ghost seed grows into the
// weaker-threshold region A0 that touches it by 3 cells with motion, else 2;
// a middle-threshold region of B1 is added only for seeds of 64 cells or more.
struct LinkGrids {
  static constexpr int gw = 40, gh = 30, N = gw * gh;
  std::vector<u8> dGD = std::vector<u8>(N), dGB = std::vector<u8>(N), high = std::vector<u8>(N),
                  ok = std::vector<u8>(N), low = std::vector<u8>(N), sat = std::vector<u8>(N),
                  A0 = std::vector<u8>(N), A1 = std::vector<u8>(N), A2 = std::vector<u8>(N), B0 = std::vector<u8>(N),
                  B1 = std::vector<u8>(N), B2 = std::vector<u8>(N), B3 = std::vector<u8>(N);
  static void Box(std::vector<u8>& g, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) g[y * gw + x] = 255;
  }
  void Run(HdrFrontContext* c, int motion) {
    HdrGhost_LinkRegions(0, c, gw, gh, dGD.data(), dGB.data(), high.data(), ok.data(), low.data(), sat.data(),
                         A0.data(), A1.data(), A2.data(), B0.data(), B1.data(), B2.data(), B3.data(), motion, 0);
  }
};

TEST(GhostLink, A0GrowthRadiusFollowsTheMotionFlag) {
  for (int motion : {0, 1}) {
    Ctx s(8, 8);
    LinkGrids g;
    g.Box(g.dGD, 10, 10, 14, 14);  // 16 cells: below the area gate
    g.Box(g.A0, 8, 10, 14, 16);
    g.Box(g.B1, 14, 10, 18, 14);   // grows by one cell before labelling: touches the seed
    cv::Mat a0(LinkGrids::gh, LinkGrids::gw, CV_8UC1, g.A0.data());
    const cv::Mat a0copy = a0.clone();
    g.Run(s.c, motion);
    const int r = motion ? 3 : 2;
    cv::Mat diamond = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_8UC1);
    for (int y = 0; y <= 2 * r; ++y)
      for (int x = 0; x <= 2 * r; ++x) diamond.at<uchar>(y, x) = std::abs(x - r) + std::abs(y - r) <= r;
    cv::Mat want;
    cv::dilate(a0copy, want, diamond, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
    EXPECT_TRUE(Same(cv::Mat(LinkGrids::gh, LinkGrids::gw, CV_8UC1, g.dGD.data()), want)) << motion;
  }
}

TEST(GhostLink, MiddleRegionNeedsASeedOf64Cells) {
  for (int side : {7, 8}) {  // 49 or 64 cells
    Ctx s(8, 8);
    LinkGrids g;
    g.Box(g.dGD, 10, 10, 10 + side, 10 + side);
    g.Box(g.B1, 10 + side, 10, 14 + side, 14);
    g.Run(s.c, 0);
    // The far cells of the B1 region are ghost only when it was added.
    EXPECT_EQ(side == 8 ? 255 : 0, g.dGD[12 * LinkGrids::gw + 13 + side]) << side;
  }
}

// Tracked-point spreading: a difference band (rows 30..39) gains the row above
// it inside a point's window of half-width 32 min(max(|dx|, |dy|), 4). One
// point moving by 1.5 (r 48, window columns 42..95) enables the spreading;
// the probe point at x = 10 has r 16 (columns 1..25), 32 (1..41) or 128 (every
// column; at this width the cap of 4 cannot be told from 3).
TEST(GhostMotion, PointSpreadRadius) {
  const int W = MotionScene::W, H = MotionScene::H;
  struct C {
    float residual, mover;
    bool at15, at35;
  } cases[] = {{0.5f, -1.5f, true, false}, {1.0f, -1.5f, true, true}, {4.0f, -1.5f, true, true},
               {0.49f, -1.5f, false, false},
               {0.5f, -1.4f, false, false}};  // no point moves by 1.5: no spreading at all
  for (const C& k : cases) {
    MotionScene sc(0, false);
    cv::Mat r(H, W, CV_8UC1, cv::Scalar(100));
    cv::Mat d = r.clone();
    d(cv::Rect(0, 30, W, 10)).setTo(220);  // its top row still differs by 80 after the 3 x 3 blur
    Ctx::Put(sc.s.K(1), 0, r);
    Ctx::Put(sc.s.F(1), 0, r);
    Ctx::Put(sc.s.F(0), 0, r);
    Ctx::Put(sc.s.K(0), 0, d);
    Ctx::Put(sc.s.K(2), 0, r);
    Ctx::Fill(sc.s.F(2), 0, 150);
    float xr[128] = {}, yr[128] = {}, xd[128] = {}, yd[128] = {};
    u32 sd[128] = {};
    xr[0] = 10, yr[0] = 20, xd[0] = k.residual, sd[0] = 5;     // probe
    xr[1] = 90, yr[1] = 5, xd[1] = 0.f, yd[1] = k.mover, sd[1] = 5;  // the moving point
    HdrFrontContext* c = sc.s.c;
    c->iFeatureCount = 2;
    c->apfPtX[1] = xr, c->apfPtY[1] = yr, c->apfPtX[0] = xd, c->apfPtY[0] = yd, c->apuPtScore[0] = sd;
    ASSERT_EQ(0, sc.Run());
    EXPECT_EQ((k.residual >= 1.5f) + (k.mover <= -1.5f), c->iMovingPoints);
    const u8* m = sc.m2.data();  // dark difference mask of the weakest threshold
    EXPECT_EQ(255, m[35 * W + 15]);  // the band itself
    EXPECT_EQ(k.at15 ? 255 : 0, m[29 * W + 15]) << k.residual;
    EXPECT_EQ(k.at35 ? 255 : 0, m[29 * W + 35]) << k.residual;
    EXPECT_EQ(k.mover <= -1.5f ? 255 : 0, m[29 * W + 60]);  // inside the moving point's window
    for (int i = 0; i < 2; ++i) c->apfPtX[i] = c->apfPtY[i] = nullptr, c->apuPtScore[i] = nullptr;
  }
}

// Bright points: a point moving by 0.5 or more marks its 8 x 8 window in the
// bright difference planes unless the window holds a bright-frame pixel of
// 241 or more; with two such points their windows are also spread.
TEST(GhostMotion, BrightPointWindowsAndSpreading) {
  const int W = MotionScene::W, H = MotionScene::H;
  struct C {
    float residual;
    int sb;        // the bright frame at (41, 29), inside the first window
    bool second;   // a second moving point at (70, 50)
    bool block, below;
  } cases[] = {{0.5f, 240, false, true, false}, {0.5f, 241, false, false, false}, {0.49f, 150, false, false, false},
               {0.5f, 150, true, true, true}};
  for (const C& k : cases) {
    MotionScene sc(0, false);
    cv::Mat r(H, W, CV_8UC1, cv::Scalar(100));
    for (int f = 0; f < 3; ++f) Ctx::Put(sc.s.K(f), 0, r), Ctx::Put(sc.s.F(f), 0, r);
    cv::Mat b(H, W, CV_8UC1, cv::Scalar(150));
    b.at<uchar>(29, 41) = static_cast<uchar>(k.sb);
    Ctx::Put(sc.s.F(2), 0, b);
    float xr[128] = {}, yr[128] = {}, xb[128] = {}, yb[128] = {};
    u32 sbs[128] = {};
    xr[0] = 40, yr[0] = 30, xb[0] = k.residual, sbs[0] = 3;
    xr[1] = 70, yr[1] = 50, yb[1] = k.second ? 0.5f : 0.f, sbs[1] = 3;
    HdrFrontContext* c = sc.s.c;
    c->iFeatureCount = 2;
    c->apfPtX[1] = xr, c->apfPtY[1] = yr, c->apfPtX[2] = xb, c->apfPtY[2] = yb, c->apuPtScore[2] = sbs;
    ASSERT_EQ(0, sc.Run());
    EXPECT_EQ(k.block ? 255 : 0, sc.m1[30 * W + 40]) << k.residual << " " << k.sb;  // window 36..43 x 26..33
    EXPECT_EQ(0, sc.m1[30 * W + 50]);
    // Spreading carries the window's values down the next rows of P3.
    EXPECT_EQ(k.below ? 255 : 0, sc.m3[35 * W + 40]) << k.second;
    for (int i = 0; i < 3; ++i) c->apfPtX[i] = c->apfPtY[i] = nullptr, c->apuPtScore[i] = nullptr;
  }
}

TEST(GhostMotion, OneThreadGivesTheBytesOfEight) {
  MotionScene a, b;
  ASSERT_EQ(0, a.Run());
  PoolThreadTest_FailCreate(1, 1);  // every start fails: all bands run here
  ASSERT_EQ(0, b.Run());
  EXPECT_GT(PoolThreadTest_CreateCount(), 10);
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_EQ(a.diffDark, b.diffDark);
  EXPECT_EQ(a.diffBright, b.diffBright);
  EXPECT_EQ(a.high, b.high);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.m0, b.m0);
  EXPECT_EQ(a.m1, b.m1);
  EXPECT_EQ(a.m2, b.m2);
  EXPECT_EQ(a.m3, b.m3);
  const size_t WH = MotionScene::W * MotionScene::H;
  EXPECT_TRUE(std::equal(a.s.c->pu8DiffDarkSaved, a.s.c->pu8DiffDarkSaved + WH, b.s.c->pu8DiffDarkSaved));
  EXPECT_EQ(a.s.c->uDarkLimit, b.s.c->uDarkLimit);
  EXPECT_EQ(a.s.c->uBrightLimit, b.s.c->uBrightLimit);
}

TEST(GhostMotion, MovingPointsScoreAndResidualLimits) {
  struct P {
    u32 score;
    float dx;
    int counted;
  } cases[] = {{25, 1.5f, 1}, {26, 1.5f, 0}, {1, 1.5f, 1}, {0, 3.0f, 0}, {10, 1.49f, 0}, {10, -1.5f, 1}};
  for (const P& k : cases) {
    MotionScene sc;
    float xr[128] = {}, yr[128] = {}, xd[128] = {}, yd[128] = {}, xb[128] = {}, yb[128] = {};
    u32 sd[128] = {}, sb[128] = {};
    xr[0] = 40, yr[0] = 30, xd[0] = k.dx, sd[0] = k.score;
    HdrFrontContext* c = sc.s.c;
    c->iFeatureCount = 1;
    c->apfPtX[1] = xr, c->apfPtY[1] = yr, c->apfPtX[0] = xd, c->apfPtY[0] = yd, c->apuPtScore[0] = sd;
    c->apfPtX[2] = xb, c->apfPtY[2] = yb, c->apuPtScore[2] = sb;
    ASSERT_EQ(0, sc.Run());
    EXPECT_EQ(k.counted, c->iMovingPoints) << k.score << " " << k.dx;
    for (int i = 0; i < 3; ++i) c->apfPtX[i] = c->apfPtY[i] = nullptr, c->apuPtScore[i] = nullptr;
  }
}

TEST(GhostMotion, EachAllocationFailingInTurn) {
  vltest::MemArena arena(1 << 23);
  int fours = 0;
  for (long n = 1; n < 80; ++n) {
    MotionScene sc(arena.h());
    const size_t base = arena.Used();
    i32 st;
    {
      vltest::AllocFailure f(n);
      st = sc.Run(arena.h());
    }
    if (n <= 9) {
      // The three blocks, the two blurred copies (descriptor and planes) and
      // their blurs' memory.
      ASSERT_EQ(4, st) << n;
      ++fours;
    } else {
      ASSERT_EQ(0, st) << n;
    }
    HdrFrontContext* c = sc.s.c;
    for (u8** p : {&c->pu8DiffDarkSaved, &c->pu8DiffBrightSaved, &c->pu8BrightMask})
      if (*p) MMemFree(arena.h(), *p), *p = nullptr;
    ASSERT_EQ(base, arena.Used()) << n;
    ASSERT_EQ(nullptr, c->pBlurDark);
    ASSERT_EQ(nullptr, c->pBlurRef);
  }
  EXPECT_EQ(9, fours);
}

}  // namespace
