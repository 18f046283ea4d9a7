// Registration of generated bursts: transforms against the generator's
// truth and cv::findTransformECC, meshes at cell centres, flat frames,
// masks, repeat runs, failure paths.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

#include "night/align/night_reg_driver.h"
#include "night/night_burst.h"
#include "night/registration/night_global.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Outputs {
  int n = 0, G = 1;
  std::vector<std::vector<f32>> t, g, s;
  std::vector<f32*> tp, gp, sp;
  void Init(int frames, int grid) {
    n = frames, G = grid;
    t.assign(n, std::vector<f32>(9));
    g.assign(n, std::vector<f32>(9 * grid * grid));
    s.assign(n, std::vector<f32>(9, 0));
    tp.clear(), gp.clear(), sp.clear();
    for (int i = 0; i < n; ++i) {
      NightReg_SetIdentity(t[i].data(), 1);
      NightReg_SetIdentity(g[i].data(), grid * grid);
      tp.push_back(t[i].data()), gp.push_back(g[i].data()), sp.push_back(s[i].data());
    }
  }
};

i32 Register(WorkerPool* pool, nightburst::Burst& b, Outputs* out, int grid, const ImageFrame* mask = nullptr,
             u8* classes = nullptr, int ref = 0) {
  out->Init(static_cast<int>(b.frames.size()), grid);
  std::vector<const ImageFrame*> fr;
  for (auto& f : b.frames) fr.push_back(&f);
  NightAlignParams p;
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  return NightReg_Run(0, pool, fr.data(), mask, classes, out->sp.data(), &p, out->tp.data(), grid, out->gp.data(),
                      out->n, ref);
}

cv::Point2d Map(const f32* m, cv::Point2d p) {
  const double w = m[6] * p.x + m[7] * p.y + m[8];
  return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

cv::Mat Luma(const nightburst::Burst& b, int k) { return b.nv21[k].rowRange(0, b.height); }

// Corner error of an ECC homography (reference luma as template).
double EccCornerError(const nightburst::Burst& b, int k) {
  cv::Mat warp = cv::Mat::eye(3, 3, CV_32F);
  cv::Mat ref, frm;
  Luma(b, 0).convertTo(ref, CV_32F);
  Luma(b, k).convertTo(frm, CV_32F);
  cv::findTransformECC(ref, frm, warp, cv::MOTION_HOMOGRAPHY,
                       cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6), cv::noArray(), 5);
  double e = 0;
  f32 m[9];
  for (int i = 0; i < 9; ++i) m[i] = warp.at<float>(i / 3, i % 3);
  for (cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(b.width - 1, 0), cv::Point2d(0, b.height - 1),
                        cv::Point2d(b.width - 1, b.height - 1)})
    e = std::max(e, cv::norm(Map(m, c) - nightburst::TruthMap(b, k, c)));
  return e;
}

class NightRegister : public vltest::PooledTest {};

}  // namespace

// Small frames: one homography per frame, corner error below 0.5 px, and on
// the whole set no worse than ECC on the same luma.
TEST_F(NightRegister, GlobalHomographiesOnRealPhotos) {
  const struct {
    const char* photo;
    bool skimage;
    uint32_t seed;
  } bursts[] = {{"building.jpg", false, 1}, {"aloeL.jpg", false, 2}, {"motorcycle_left.png", true, 3},
                {"leuvenA.jpg", false, 4}, {"coffee.png", true, 5}};
  double ours = 0, theirs = 0;
  int count = 0;
  for (const auto& c : bursts) {
    SCOPED_TRACE(c.photo);
    nightburst::BurstSpec spec;
    spec.photo = c.skimage ? nightburst::SkimageData(c.photo) : nightburst::OpencvData(c.photo);
    spec.width = 480, spec.height = 360, spec.frames = 3, spec.seed = c.seed;
    spec.movingObject = true;
    nightburst::Burst b = nightburst::MakeBurst(spec);
    ASSERT_EQ(b.frames.size(), 3u);
    Outputs o;
    ASSERT_EQ(Register(pool_, b, &o, 12), VL_OK);
    for (int k = 1; k < 3; ++k) {
      double e = 0;
      for (cv::Point2d q : {cv::Point2d(0, 0), cv::Point2d(479, 0), cv::Point2d(0, 359), cv::Point2d(479, 359)})
        e = std::max(e, cv::norm(Map(o.t[k].data(), q) - nightburst::TruthMap(b, k, q)));
      const double ecc = EccCornerError(b, k);
      std::printf("[ figures ] %s frame %d: corner error %.3f px, ECC %.3f px\n", c.photo, k, e, ecc);
      EXPECT_LT(e, 0.5);
      ours += e, theirs += ecc, ++count;
      // The grid of a small frame is one cell, untouched.
      EXPECT_EQ(o.g[k][0], 1.0f);
      EXPECT_EQ(o.g[k][2], 0.0f);
    }
    // The reference keeps the identity.
    EXPECT_EQ(o.t[0][2], 0.0f);
  }
  std::printf("[ figures ] mean corner error %.3f px, ECC %.3f px\n", ours / count, theirs / count);
  EXPECT_LE(ours, theirs);
}

// Frames of at least 1080 x 720: a 12 x 12 mesh that follows a smooth
// non-rigid warp at the cell centres the reference points cover (the
// detector keeps 124 px from the edges), better than one homography (ECC).
TEST_F(NightRegister, MeshFollowsSmoothWarps) {
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = 1280, spec.height = 960, spec.frames = 2, spec.seed = 11;
  spec.meshWarp = true;
  spec.meshControl = 3;
  spec.maxShift = 4;
  nightburst::Burst b = nightburst::MakeBurst(spec);
  Outputs o;
  ASSERT_EQ(Register(pool_, b, &o, 12), VL_OK);
  const int cw = (1280 + 11) / 12, ch = (960 + 11) / 12;
  for (int k = 1; k < 2; ++k) {
    double worst = 0, sum = 0, eccSum = 0;
    int cells = 0;
    cv::Mat warp = cv::Mat::eye(3, 3, CV_32F);
    cv::Mat ref, frm;
    Luma(b, 0).convertTo(ref, CV_32F);
    Luma(b, k).convertTo(frm, CV_32F);
    cv::findTransformECC(ref, frm, warp, cv::MOTION_HOMOGRAPHY,
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6), cv::noArray(), 5);
    f32 em[9];
    for (int i = 0; i < 9; ++i) em[i] = warp.at<float>(i / 3, i % 3);
    for (int r = 0; r < 12; ++r)
      for (int c = 0; c < 12; ++c) {
        const cv::Point2d centre(std::min(c * cw + cw / 2, 1279), std::min(r * ch + ch / 2, 959));
        if (centre.x < 124 || centre.y < 124 || centre.x > 1280 - 124 || centre.y > 960 - 124) continue;
        const cv::Point2d truth = nightburst::TruthMap(b, k, centre);
        const double e = cv::norm(Map(o.g[k].data() + 9 * (r * 12 + c), centre) - truth);
        worst = std::max(worst, e);
        sum += e;
        eccSum += cv::norm(Map(em, centre) - truth);
        ++cells;
      }
    std::printf("[ figures ] mesh frame %d: covered cell centres %d, error mean %.3f max %.3f px; ECC mean %.3f px\n",
                k, cells, sum / cells, worst, eccSum / cells);
    EXPECT_LT(sum / cells, 1.0);
    EXPECT_LT(sum, eccSum);
  }
}

// Frames without corners keep the identity; a mask with a small frame is
// refused before any work.
TEST_F(NightRegister, FlatFramesAndRefusals) {
  nightburst::Burst b;
  b.width = 320, b.height = 240;
  for (int k = 0; k < 3; ++k) {
    cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(70, 80, 90));
    b.nv21.push_back(nightburst::ToNv21(bgr));
  }
  for (auto& m : b.nv21) b.frames.push_back(nightburst::Nv21Frame(m, 320, 240));
  Outputs o;
  ASSERT_EQ(Register(pool_, b, &o, 12), VL_OK);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 9; ++i) EXPECT_EQ(o.t[k][i], (i % 4 == 0) ? 1.0f : 0.0f);
  cv::Mat mask(240, 320, CV_8UC1, cv::Scalar(255));
  ImageFrame mf{PIXFMT_GRAY8, 320, 240, {mask.data}, {320}};
  EXPECT_EQ(Register(pool_, b, &o, 1, &mf), VL_BAD_ARG);
  EXPECT_EQ(Register(pool_, b, &o, 12, nullptr, nullptr, 3), VL_BAD_ARG);
}

// The reference last, twelve frames: every other frame is registered and
// the reference is never visited; a second run gives the same bytes.
TEST_F(NightRegister, TwelveFramesReferenceLastRepeats) {
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = 320, spec.height = 240, spec.frames = 12, spec.seed = 21, spec.iso = 0;
  nightburst::Burst b = nightburst::MakeBurst(spec);
  Outputs o1, o2;
  ASSERT_EQ(Register(pool_, b, &o1, 12, nullptr, nullptr, 11), VL_OK);
  ASSERT_EQ(Register(pool_, b, &o2, 12, nullptr, nullptr, 11), VL_OK);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(o1.t[k], o2.t[k]) << k;
  EXPECT_EQ(o1.t[11], (std::vector<f32>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const cv::Mat Hinv = b.homography[11].inv();
  for (int k = 0; k < 11; ++k) {
    // Frame k relative to frame 11.
    const cv::Mat rel = b.homography[k] * Hinv;
    f32 m[9];
    for (int i = 0; i < 9; ++i) m[i] = static_cast<f32>(rel.at<double>(i / 3, i % 3) / rel.at<double>(2, 2));
    double e = 0;
    for (cv::Point2d q : {cv::Point2d(0, 0), cv::Point2d(319, 239)}) e = std::max(e, cv::norm(Map(o1.t[k].data(), q) - Map(m, q)));
    EXPECT_LT(e, 0.5) << k;
  }
  // No pool: the same bytes again.
  Outputs o3;
  ASSERT_EQ(Register(nullptr, b, &o3, 12, nullptr, nullptr, 11), VL_OK);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(o1.t[k], o3.t[k]) << k;
}

// Mask cells: 255 on 40 % and 128 on 35 % is class 1 with coverage 0.4;
// 128 on 35 % and 255 on 20 % class 2; 255 on 25 % alone class 0; the 0.3
// threshold on each side; coarser cells from 2 x 2 groups.
TEST(NightRegisterMask, CellClasses) {
  const int W = 1200, H = 1200, cw = 100, ch = 100;
  cv::Mat mask(H, W, CV_8UC1, cv::Scalar(0));
  auto fill = [&](int cell, int n255, int n128) {
    const int x0 = (cell % 12) * cw, y0 = (cell / 12) * ch;
    int k = 0;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x, ++k) mask.at<u8>(y0 + y, x0 + x) = k < n255 ? 255 : (k < n255 + n128 ? 128 : 0);
  };
  fill(0, 4000, 3500);
  fill(1, 2000, 3500);
  fill(2, 2500, 0);
  fill(3, 3001, 0);
  fill(4, 3000, 0);
  fill(5, 3500, 3500);  // equal counts: the 128 class
  // 2 x 2 group of cells 12 * 2 + {0,1,12,13}: coverages 0.5, 0.5, 0.2, 0.1, one class 2.
  fill(24, 5000, 0);
  fill(25, 0, 5000);
  fill(36, 2000, 0);
  fill(37, 1000, 0);
  u8 classes[144];
  f32 cover[144];
  NightMaskCellTask t{mask.data, H, W, W, classes, cover, 0.3f, 12, 0, 144};
  NightReg_MaskCellTask(&t);
  EXPECT_EQ(classes[0], 1);
  EXPECT_FLOAT_EQ(cover[0], 0.4f);
  EXPECT_EQ(classes[1], 2);
  EXPECT_FLOAT_EQ(cover[1], 0.35f);
  EXPECT_EQ(classes[2], 0);
  EXPECT_EQ(classes[3], 1);  // 0.3001 > 0.3
  EXPECT_EQ(classes[4], 0);  // 0.3 is not above 0.3
  EXPECT_EQ(classes[5], 2);
  // The run's summary at 6 x 6: cell (2, 0) groups 24, 25, 36, 37.
  nightburst::Burst b;
  b.width = W, b.height = H;
  for (int k = 0; k < 2; ++k) {
    cv::Mat bgr(H, W, CV_8UC3, cv::Scalar(60, 60, 60));
    b.nv21.push_back(nightburst::ToNv21(bgr));
  }
  for (auto& m : b.nv21) b.frames.push_back(nightburst::Nv21Frame(m, W, H));
  ImageFrame mf{PIXFMT_GRAY8, W, H, {mask.data}, {W}};
  Outputs o;
  u8 out[144];
  vltest::ScopedPool pool(4);
  ASSERT_EQ(Register(pool, b, &o, 12, &mf, out), VL_OK);
  EXPECT_EQ(std::vector<u8>(out, out + 144), std::vector<u8>(classes, classes + 144));
  // The coarser grids: group (1, 0) of cells 24, 25, 36, 37 has coverages
  // 0.5, 0.5, 0.2, 0.1 (mean 0.325) and one class-2 cell: class 2; without
  // the class-2 cell class 1; a mean of 0.3 is not above the threshold.
  u8 c6[36];
  f32 v6[36];
  NightReg_MaskCoarser(classes, cover, 12, c6, v6);
  EXPECT_FLOAT_EQ(v6[6], 0.325f);
  EXPECT_EQ(c6[6], 2);
  u8 two[4] = {1, 2, 0, 0}, one[4] = {1, 1, 0, 0}, cls;
  f32 cv4[4] = {0.5f, 0.5f, 0.2f, 0.1f}, flat[4] = {0.3f, 0.3f, 0.3f, 0.3f}, mean;
  NightReg_MaskCoarser(two, cv4, 2, &cls, &mean);
  EXPECT_EQ(cls, 2);
  NightReg_MaskCoarser(one, cv4, 2, &cls, &mean);
  EXPECT_EQ(cls, 1);
  NightReg_MaskCoarser(one, flat, 2, &cls, &mean);
  EXPECT_EQ(cls, 0);
}

// The mesh path starts at 1080 x 720: one pixel less in either direction
// keeps one homography per frame.
TEST_F(NightRegister, MeshFromTenEightyBySevenTwenty) {
  const struct {
    int w, h, pyrMode;
  } cases[] = {{1080, 720, 4}, {1079, 720, 0}, {1080, 719, 0}};
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = 1080, spec.height = 720, spec.frames = 2, spec.seed = 31, spec.iso = 0;
  const nightburst::Burst full = nightburst::MakeBurst(spec);
  for (const auto& c : cases) {
    // Odd sizes: descriptors over the even frames, luma read only.
    nightburst::Burst b = full;
    for (auto& f : b.frames) f.iWidth = c.w, f.iHeight = c.h;
    Outputs o;
    o.Init(2, 12);
    std::vector<const ImageFrame*> fr{&b.frames[0], &b.frames[1]};
    NightAlignParams p;
    std::memset(static_cast<void*>(&p), 0, sizeof(p));
    ASSERT_EQ(NightReg_Run(0, pool_, fr.data(), nullptr, nullptr, o.sp.data(), &p, o.tp.data(), 12, o.gp.data(), 2, 0),
              VL_OK);
    EXPECT_EQ(p.iPyrMode, c.pyrMode) << c.w << "x" << c.h;
    // The mesh path fills the grid; the global path the single transform.
    EXPECT_EQ(o.g[1][2] != 0.0f, c.pyrMode == 4);
    EXPECT_EQ(o.t[1][2] != 0.0f, c.pyrMode == 0);
  }
}
