// The align-and-fuse stage's rules: parameter record, reference and noise,
// the sharpening rule, coverage and the valid rectangle, guide-mask sizes,
// output formats, the half-resolution path, a lone frame, repeat runs,
// allocation failures.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "night/align/night_align.h"
#include "night/align/night_skin_smooth.h"
#include "night/night_burst.h"
#include "night/night_image.h"
#include "night/registration/night_global.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Stage {
  std::vector<cv::Mat> mats;
  std::vector<ImageFrame> img;
  NightFrameList list{};
  cv::Mat out;
  ImageFrame outImg{};
  NightAlignParams p;
  i32 status = -1;
  Stage(const std::vector<cv::Mat>& nv21, int w, int h) {
    for (const cv::Mat& m : nv21) mats.push_back(m.clone());
    for (cv::Mat& m : mats) img.push_back(nightburst::Nv21Frame(m, w, h));
    list.count = static_cast<i64>(img.size());
    for (size_t i = 0; i < img.size(); ++i) list.frames[i] = &img[i];
    out = cv::Mat(h * 3 / 2, w, CV_8UC1, cv::Scalar(3));
    outImg = nightburst::Nv21Frame(out, w, h);
    NightAlign_InitParams(&p);
    p.iRefIndex = 0;
  }
  ~Stage() { NightImg_Free(0, &p.stTexture); }
  i32 Run(WorkerPool* pool, NightHandle* h = nullptr) {
    status = NightAlign_Run(h, pool, &list, &outImg, &p);
    return status;
  }
};

nightburst::Burst Burst(int w, int h, int frames, uint32_t seed, const char* photo = "building.jpg",
                        double shift = 6.0) {
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData(photo);
  spec.width = w, spec.height = h, spec.frames = frames, spec.seed = seed;
  spec.maxShift = shift;
  spec.maxAngle = shift < 6 ? 0.1 : spec.maxAngle;
  return nightburst::MakeBurst(spec);
}

class NightAlignStage : public vltest::PooledTest {};

}  // namespace

// Defaults, the copy from the engine parameters and the run's completion.
TEST(NightAlignParams, DefaultsCopyAndCompletion) {
  NightAlignParams p;
  ASSERT_EQ(NightAlign_InitParams(&p), VL_OK);
  EXPECT_EQ(p.iRefIndex, -10);
  EXPECT_EQ(p.iLevel, 4);
  EXPECT_EQ(p.iStripLevels, 1);
  EXPECT_EQ(p.iMedianSize, 1);
  EXPECT_EQ(p.iCompletionOn, 1);
  EXPECT_EQ(p.lOption24, 1);
  EXPECT_EQ(p.iReduceMode, 0);
  EXPECT_EQ(NightAlign_InitParams(nullptr), VL_BAD_ARG);
  NightParam q;
  NightParam_Init(&q);
  for (auto c : {std::pair<int, int>{0, 5}, {1, 5}, {1, -4}}) {
    q.iPreFiltFlag = c.first;
    q.iFusionLevel = c.second;
    q.iAlignOption = -3;
    q.iDetailLevel = 7;
    ASSERT_EQ(NightAlign_SetParams(&p, &q), VL_OK);
    EXPECT_EQ(p.iLevel, c.first == 1 ? (2 * c.second) / 3 : c.second);
    EXPECT_EQ(p.iReduceMode, c.first);
    EXPECT_EQ(p.iStripLevels, -3);
  }
  EXPECT_EQ(NightAlign_SetParams(&p, nullptr), VL_BAD_ARG);
  EXPECT_EQ(NightAlign_LevelNoise(7), 70.0f);
  EXPECT_EQ(NightAlign_LevelNoise(6), 100.0f);
  EXPECT_EQ(NightAlign_LevelNoise(10), 160.0f);
  EXPECT_EQ(NightAlign_LevelNoise(0), 0.0f);
  // Completion by the run, here refused on its output after filling the
  // record: window boost 6 / 7, negative levels, the sharpen sigma.
  nightburst::Burst b = Burst(200, 200, 2, 1);
  for (int boost : {6, 7}) {
    Stage s(b.nv21, 200, 200);
    s.p.iWindowBoost = boost;
    s.p.iStripLevels = -1;
    s.p.iLevel = 12;
    s.outImg.uPixFmt = PIXFMT_GRAY8;
    EXPECT_EQ(s.Run(nullptr), VL_UNSUPPORTED);
    EXPECT_EQ(s.p.aiSharpen[1], boost >= 7 ? 16 + 28 : 16);
    EXPECT_EQ(s.p.aiSharpen[0], boost >= 7 ? 32 + 28 : 32);
    EXPECT_EQ(s.p.iStripLevelsUsed, 2);
    EXPECT_EQ(s.p.iLevel, 10);
    EXPECT_EQ(s.p.iSharpenSigma, 8);
    EXPECT_EQ(s.p.lRunMark, 1);
  }
}

// Coverage: limits W / 6 - 32 and H / 6 - 32 (48 and 28 for 480 x 360),
// each side on both sides of its limit; margins up to 8 count as 0, 9 as
// 10; with one transform the margins are the first passing frame's.
TEST(NightAlignCoverage, LimitsAndValidRectangle) {
  const int W = 480, H = 360;
  auto shifted = [](f32 dx, f32 dy) {
    std::vector<f32> m(9);
    NightReg_SetIdentity(m.data(), 1);
    m[2] = dx, m[5] = dy;
    return m;
  };
  const struct {
    f32 dx, dy;
    bool kept;
  } cases[] = {{-47.4f, 0, true},  {-47.5f, 0, false}, {48.4f, 0, true},  {48.5f, 0, false},
               {0, -27.4f, true},  {0, -27.5f, false}, {0, 28.4f, true},  {0, 28.5f, false}};
  for (const auto& c : cases) {
    std::vector<f32> t0 = shifted(0, 0), t1 = shifted(c.dx, c.dy);
    f32* T[2] = {t0.data(), t1.data()};
    i32 kept[2];
    IntRect v;
    const i32 n = NightAlign_Coverage(T, T, 1, 2, 0, W, H, kept, &v);
    EXPECT_EQ(n, c.kept ? 2 : 1) << c.dx << "," << c.dy;
    EXPECT_EQ(kept[0], 0);
  }
  // Margins: the first passing frame's (9 columns uncovered on the left: 10;
  // 7 rows at the bottom: 0); a later frame with wider ones changes nothing.
  std::vector<f32> t0 = shifted(0, 0), a = shifted(-9, 8), b = shifted(-30, -20), c = shifted(-60, 0);
  f32* T[4] = {t0.data(), c.data(), a.data(), b.data()};
  i32 kept[4];
  IntRect v;
  ASSERT_EQ(NightAlign_Coverage(T, T, 1, 4, 0, W, H, kept, &v), 3);
  EXPECT_EQ(kept[1], 2);
  EXPECT_EQ(v.left, 10);
  EXPECT_EQ(v.right, W);
  EXPECT_EQ(v.top, 0);
  EXPECT_EQ(v.bottom, H);
  // 198 px: a limit of 1, the identity kept; 196 px: a limit of 0, nothing kept.
  for (int w : {196, 198}) {
    std::vector<f32> id = shifted(0, 0);
    f32* TI[2] = {t0.data(), id.data()};
    EXPECT_EQ(NightAlign_Coverage(TI, TI, 1, 2, 0, w, w, kept, &v), w >= 198 ? 2 : 1) << w;
  }
  std::vector<f32> e8 = shifted(-8, 0);
  f32* T8[2] = {t0.data(), e8.data()};
  ASSERT_EQ(NightAlign_Coverage(T8, T8, 1, 2, 0, W, H, kept, &v), 2);
  EXPECT_EQ(v.left, 0);
  // Grids: every cell below its limit feeds its side, also of a frame
  // dropped at a later side (top first, then bottom, left, right).
  std::vector<f32> g0(144 * 9), g1(144 * 9), g2(144 * 9);
  NightReg_SetIdentity(g0.data(), 144);
  NightReg_SetIdentity(g1.data(), 144);
  NightReg_SetIdentity(g2.data(), 144);
  for (int k = 0; k < 12; ++k) g1[9 * k + 5] = -20;          // frame 1: 20 rows uncovered at the top
  for (int k = 0; k < 12; ++k) g1[9 * (12 * k + 11) + 2] = 300;  // and its right column far out
  for (int k = 0; k < 12; ++k) g2[9 * k + 5] = -12;
  const int GW = 1200, GH = 800;  // limits 168 and 101
  f32* G[3] = {g0.data(), g1.data(), g2.data()};
  ASSERT_EQ(NightAlign_Coverage(G, G, 12, 3, 0, GW, GH, kept, &v), 2);
  EXPECT_EQ(kept[1], 2);
  EXPECT_EQ(v.top, 20);
  EXPECT_EQ(v.right, GW);
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(v.bottom, GH);
  // A cell 100 rows uncovered at the top keeps its frame, 101 (the limit) drops it.
  for (int rows : {100, 101}) {
    std::vector<f32> gt(144 * 9);
    NightReg_SetIdentity(gt.data(), 144);
    gt[9 * 5 + 5] = static_cast<f32>(-rows);
    f32* GT[2] = {g0.data(), gt.data()};
    EXPECT_EQ(NightAlign_Coverage(GT, GT, 12, 2, 0, GW, GH, kept, &v), rows < 101 ? 2 : 1) << rows;
  }
}

// The reference: named (no scores), or the sharpest; the noise level from
// the table or measured (at least 15).
TEST_F(NightAlignStage, ReferenceAndNoise) {
  nightburst::Burst b = Burst(320, 240, 4, 2);
  Stage named(b.nv21, 320, 240);
  named.p.iRefIndex = 2;
  named.p.iLevel = 7;
  ASSERT_EQ(named.Run(pool_), VL_OK);
  EXPECT_EQ(named.p.iRefIndex, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(named.p.aiScore[i], 0);
  EXPECT_EQ(named.p.fNoise, 70.0f);
  EXPECT_EQ(named.p.afNoiseBand[7], 70.0f);
  Stage chosen(b.nv21, 320, 240);
  chosen.p.iRefIndex = -1;
  chosen.p.iLevel = -1;
  ASSERT_EQ(chosen.Run(pool_), VL_OK);
  EXPECT_GE(chosen.p.fNoise, 15.0f);
  // A noise-free burst measures below the floor: 15.
  nightburst::BurstSpec clean;
  clean.photo = nightburst::OpencvData("building.jpg");
  clean.width = 320, clean.height = 240, clean.frames = 3, clean.seed = 2, clean.iso = 0;
  Stage floor(nightburst::MakeBurst(clean).nv21, 320, 240);
  floor.p.iRefIndex = 0;
  floor.p.iLevel = -1;
  ASSERT_EQ(floor.Run(pool_), VL_OK);
  EXPECT_EQ(floor.p.fNoise, 15.0f);
  EXPECT_GT(chosen.p.aiScore[0], 0);
  EXPECT_GE(chosen.p.iRefIndex, 0);
}

// Sharpening after a noise level above 100 or with fewer than 3 frames: it
// uses a kept non-reference frame's luma as scratch, so that frame changes
// exactly when it runs.
TEST_F(NightAlignStage, SharpeningRule) {
  nightburst::Burst b = Burst(320, 240, 3, 4);
  const struct {
    int frames, level;
    bool sharpens;
  } cases[] = {{2, 5, true}, {3, 5, false}, {3, 6, false}, {3, 9, true}};
  for (const auto& c : cases) {
    std::vector<cv::Mat> f(b.nv21.begin(), b.nv21.begin() + c.frames);
    Stage s(f, 320, 240);
    s.p.iLevel = c.level;
    ASSERT_EQ(s.Run(pool_), VL_OK);
    const bool touched = cv::norm(s.mats[1], b.nv21[1], cv::NORM_INF) > 0;
    EXPECT_EQ(touched, c.sharpens) << c.frames << " frames, level " << c.level;
  }
}

// Output formats: only the three the fusion carries, in the frames' own.
TEST_F(NightAlignStage, OutputFormats) {
  nightburst::Burst b = Burst(200, 200, 2, 5);
  for (u32 f : {PIXFMT_GRAY8, PIXFMT_YUYV, PIXFMT_NV16, PIXFMT_NV12}) {
    Stage s(b.nv21, 200, 200);
    s.outImg.uPixFmt = f;
    EXPECT_EQ(s.Run(pool_), VL_UNSUPPORTED) << std::hex << f;
  }
  // Frames and output of one format the fusion does not write.
  for (u32 f : {PIXFMT_GRAY8, PIXFMT_NV16}) {
    Stage same(b.nv21, 200, 200);
    for (ImageFrame& i : same.img) i.uPixFmt = f;
    same.outImg.uPixFmt = f;
    EXPECT_EQ(same.Run(pool_), VL_UNSUPPORTED) << std::hex << f;
  }
  Stage s(b.nv21, 200, 200);
  EXPECT_EQ(NightAlign_Run(nullptr, pool_, nullptr, &s.outImg, &s.p), VL_BAD_ARG);
  EXPECT_EQ(NightAlign_Run(nullptr, pool_, &s.list, nullptr, &s.p), VL_BAD_ARG);
  s.outImg.pu8Plane[1] = nullptr;
  EXPECT_EQ(s.Run(pool_), VL_BAD_ARG);
}

// Guide masks: below 1080 x 720 the mask is not passed on; at 1088 x 736
// masks of half height, of another aspect and taller than the frames are
// rescaled to the frame (exact-size mask buffers).
TEST_F(NightAlignStage, GuideMaskSizes) {
  nightburst::Burst small = Burst(320, 240, 2, 6);
  nightburst::Burst large = Burst(1088, 736, 2, 7);
  NightHandle* h = nullptr;
  ASSERT_EQ(Night_Create(0, &h), VL_OK);
  for (cv::Size ms : {cv::Size(160, 120), cv::Size(544, 368), cv::Size(300, 500), cv::Size(1200, 800)}) {
    std::vector<u8> buf(static_cast<size_t>(ms.area()));
    cv::Mat m(ms, CV_8U, buf.data());
    m.setTo(20);
    m(cv::Rect(0, 0, ms.width / 2, ms.height)).setTo(230);
    ImageFrame grey{};
    grey.uPixFmt = PIXFMT_GRAY8, grey.iWidth = ms.width, grey.iHeight = ms.height, grey.pu8Plane[0] = m.data;
    grey.iPitch[0] = ms.width;
    ASSERT_EQ(Night_SetGuideMask(h, &grey), VL_OK);
    const bool big = ms.width > 160;
    Stage s(big ? large.nv21 : small.nv21, big ? 1088 : 320, big ? 736 : 240);
    EXPECT_EQ(s.Run(pool_, h), VL_OK) << ms;
    Night_ReleaseGuideMask(0, &h);
  }
  Night_Destroy(&h);
}

// Meshes from 1080 x 720: a burst two rows shorter fuses through one
// transform per frame, the full size through the 12 x 12 grid; both align
// (the fusion gains over one frame).
TEST_F(NightAlignStage, GridFromTenEightyBySevenTwenty) {
  for (int h : {718, 720}) {
    nightburst::Burst b = Burst(1080, h, 3, 8);
    Stage s(b.nv21, 1080, h);
    s.p.iRefIndex = 0;
    ASSERT_EQ(s.Run(pool_), VL_OK) << h;
    const cv::Rect in(32, 32, 1080 - 64, h - 64);
    const cv::Mat clean = nightburst::ToNv21(b.clean[0]).rowRange(0, h);
    const double one = cv::PSNR(b.nv21[0].rowRange(0, h)(in), clean(in));
    const double fused = cv::PSNR(s.out.rowRange(0, h)(in), clean(in));
    std::printf("[ figures ] 1080x%d, 3 frames: one frame %.2f dB, fused %.2f dB\n", h, one, fused);
    EXPECT_GT(fused, one + 2.0) << h;
  }
}

// Half resolution: fused at half size and up-scaled; an odd half size (241)
// is filled. Full and half paths write every output byte: two runs on
// canvases of different values give the same bytes (482 wide, the last
// tile column's pad of 30 px is no multiple of 4).
TEST_F(NightAlignStage, HalfResolutionPath) {
  for (cv::Size sz : {cv::Size(480, 360), cv::Size(482, 362)}) {
    nightburst::Burst b = Burst(sz.width, sz.height, 4, 8, "leuvenA.jpg");
    cv::Mat outs[2][2];
    for (int reduce : {0, 1})
      for (int canvas : {0, 1}) {
        Stage s(b.nv21, sz.width, sz.height);
        s.out.setTo(canvas ? 250 : 3);
        s.p.iReduceMode = reduce;
        ASSERT_EQ(s.Run(pool_), VL_OK);
        outs[reduce][canvas] = s.out.clone();
      }
    for (int reduce : {0, 1}) EXPECT_EQ(cv::norm(outs[reduce][0], outs[reduce][1], cv::NORM_INF), 0.0) << reduce;
    const cv::Mat clean = nightburst::ToNv21(b.clean[0]).rowRange(0, sz.height);
    const cv::Rect in(8, 8, sz.width - 16, sz.height - 16);
    const double pf = cv::PSNR(outs[0][0].rowRange(0, sz.height)(in), clean(in));
    const double ph = cv::PSNR(outs[1][0].rowRange(0, sz.height)(in), clean(in));
    const double p1 = cv::PSNR(b.nv21[0].rowRange(0, sz.height)(in), clean(in));
    std::printf("[ figures ] %dx%d: one frame %.2f dB, full fusion %.2f dB, half-resolution fusion %.2f dB\n",
                sz.width, sz.height, p1, pf, ph);
    EXPECT_GT(ph, p1 - 3.0);
    EXPECT_GT(pf, p1 + 3.0);
  }
}

// One frame kept: the texture map, then the single-frame smoothing: the
// range-filtered coarse level lands on the even samples, whose noise drops
// on a flat scene; at fusion level 0 (strength 0) the inside keeps every
// value (only equal neighbours weigh).
TEST_F(NightAlignStage, LoneFrameIsSmoothed) {
  cv::Mat nv(360, 320, CV_8U, cv::Scalar(128));
  cv::RNG rng(3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) nv.at<u8>(y, x) = cv::saturate_cast<u8>(100 + rng.gaussian(5.0));
  std::vector<cv::Mat> frames = {nv, nv};
  Stage s(frames, 320, 240);
  s.p.iMaxFrames = 1;
  s.p.iLevel = 6;
  ASSERT_EQ(s.Run(pool_), VL_OK);
  EXPECT_EQ(s.p.iKeptCount, 1);
  ASSERT_NE(s.p.stTexture.pu8Plane[0], nullptr);
  auto evenStd = [](const cv::Mat& m) {
    cv::Mat e(110, 150, CV_8U);
    for (int y = 0; y < 110; ++y)
      for (int x = 0; x < 150; ++x) e.at<u8>(y, x) = m.at<u8>(10 + 2 * y, 10 + 2 * x);
    cv::Scalar mu, sd;
    cv::meanStdDev(e, mu, sd);
    return sd[0];
  };
  const double before = evenStd(nv), after = evenStd(s.out);
  std::printf("[ figures ] lone frame, flat scene: noise of the even samples %.2f -> %.2f\n", before, after);
  EXPECT_LT(after, 0.6 * before);
  EXPECT_NEAR(cv::mean(s.out.rowRange(0, 240))[0], 100.0, 1.0);
  nightburst::Burst b = Burst(320, 240, 2, 9, "leuvenA.jpg");
  Stage zero(b.nv21, 320, 240);
  zero.p.iMaxFrames = 1;
  zero.p.iLevel = 0;
  ASSERT_EQ(zero.Run(pool_), VL_OK);
  const cv::Rect inner(16, 16, 288, 208);
  EXPECT_EQ(cv::norm(zero.out.rowRange(0, 240)(inner), b.nv21[0].rowRange(0, 240)(inner), cv::NORM_INF), 0.0);
  u8 yin[511], cin[511], yout[511], cout[511];
  NightSmooth_BuildTables(yin, cin, yout, cout, 1.0, 0.0f, 0.0f);
  EXPECT_EQ(yin[255], 255);
  EXPECT_EQ(yin[256], 0);
  EXPECT_EQ(cin[254], 0);
  EXPECT_GT(yout[256], 200);
  NightSmooth_BuildTables(yin, cin, yout, cout, 1.0, 1.0f, 1.0f);
  EXPECT_EQ(yin[255], 255);
  EXPECT_EQ(yin[256], static_cast<u8>(255.0 * std::exp(-1.0) + 0.5));
  EXPECT_EQ(NightSmooth_Levels(1000, 750), 1);
  EXPECT_EQ(NightSmooth_Levels(1281, 10), 1);
  EXPECT_EQ(NightSmooth_Levels(1282, 10), 2);
  EXPECT_EQ(NightSmooth_Levels(2000, 1500), 2);
  EXPECT_EQ(NightSmooth_Levels(2563, 10), 2);
  EXPECT_EQ(NightSmooth_Levels(2564, 10), 3);
  ImageFrame grey{};
  grey.uPixFmt = PIXFMT_GRAY8, grey.iWidth = 320, grey.iHeight = 240, grey.pu8Plane[0] = nv.data, grey.iPitch[0] = 320;
  EXPECT_EQ(NightAlign_SkinSmooth(0, pool_, &grey, nullptr, NightPoint{8, 8}, NightPoint{312, 232}, 1, 10, 10),
            VL_UNSUPPORTED);
}

// Runs repeat: the same bytes twice, with a pool and without.
TEST_F(NightAlignStage, RunsRepeat) {
  nightburst::Burst b = Burst(320, 240, 4, 10);
  Stage a(b.nv21, 320, 240), c(b.nv21, 320, 240), d(b.nv21, 320, 240);
  ASSERT_EQ(a.Run(pool_), VL_OK);
  ASSERT_EQ(c.Run(pool_), VL_OK);
  ASSERT_EQ(d.Run(nullptr), VL_OK);
  EXPECT_EQ(cv::norm(a.out, c.out, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(a.out, d.out, cv::NORM_INF), 0.0);
}

// Each allocation failing in turn (every one of the fusion's, a spread of
// the registration's): 4 or the registration's pool status, never a crash
// or a leak (the sanitizer build checks the leaks).
TEST_F(NightAlignStage, EveryAllocationFailingInTurn) {
  // Small motion, so every frame stays (coverage limits of 21 and 8 px).
  nightburst::Burst b = Burst(320, 240, 3, 11, "building.jpg", 2.0);
  for (int reduce : {0, 1}) {
    cv::Mat good;
    {
      Stage probe(b.nv21, 320, 240);
      probe.p.iReduceMode = reduce;
      MMemTest_FailAllocation(0, 0);
      ASSERT_EQ(probe.Run(pool_), VL_OK);
      ASSERT_EQ(probe.p.iKeptCount, 3);
      ASSERT_EQ(probe.p.rcValid.right - probe.p.rcValid.left > 0, true);
      good = probe.out.clone();
    }
    const long total = MMemTest_AllocationCount();
    ASSERT_GT(total, 50);
    int failed = 0;
    // The fusion's allocations come after the registration's: every one of
    // the last ones, a spread before them. A run that succeeds (a failed
    // thread start or a registration that falls back) gives the same
    // bytes, or a frame kept at the identity changes them.
    const long tail = reduce ? 60 : 150;
    for (long nth = 1; nth <= total; nth += nth < total - tail ? 61 : 1) {
      Stage s(b.nv21, 320, 240);
      s.p.iReduceMode = reduce;
      vltest::AllocFailure fail(nth);
      const i32 st = s.Run(pool_);
      ASSERT_TRUE(st == VL_OK || st == VL_NO_MEMORY || st == 5) << nth << ": " << st;
      failed += st != VL_OK;
      if (st == VL_OK && nth >= total - tail) {
        EXPECT_EQ(cv::norm(s.out, good, cv::NORM_INF), 0.0) << nth;
      }
    }
    EXPECT_GT(failed, 0) << reduce;
  }
}
