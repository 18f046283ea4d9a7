// Night engine handle, parameter record and guide mask.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "night/night_handle.h"
#include "night/night_param.h"
#include "support/fixtures.h"

namespace {

ImageFrame Grey(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step[0]);
  return f;
}

// The threshold written out from its rule: class sums in double over single
// precision probabilities, the first best score kept.
int OtsuByRule(const cv::Mat& m) {
  std::vector<double> hist(256, 0.0);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) hist[m.at<u8>(y, x)] += 1;
  std::vector<float> p(256);
  for (int i = 0; i < 256; ++i) p[i] = static_cast<float>(hist[i]) / static_cast<float>(m.total());
  double best = 0;
  int t = 0;
  for (int k = 0; k < 256; ++k) {
    double wa = 0, sa = 0, wb = 0, sb = 0;
    for (int i = 0; i < 256; ++i) (i <= k ? wa : wb) += p[i], (i <= k ? sa : sb) += i * static_cast<double>(p[i]);
    const double ma = sa / (wa + 1e-7), mb = sb / (wb + 1e-7), mt = sa + sb;
    const double s = (ma - mt) * (ma - mt) * wa + (mb - mt) * (mb - mt) * wb;
    if (s > best) {
      best = s;
      t = k;
    }
  }
  return t;
}

}  // namespace

TEST(NightParam, DefaultsAndFields) {
  NightParam p;
  std::memset(&p, 0x5A, sizeof(p));
  ASSERT_EQ(NightParam_Init(&p), VL_OK);
  EXPECT_EQ(NightParam_Init(nullptr), VL_BAD_ARG);
  EXPECT_EQ(p.iRefIndex, -10);
  EXPECT_EQ(p.iFrameNum, 0);
  EXPECT_EQ(p.lOption24, 1);
  const struct {
    i32 (*get)(const NightParam*);
    void (*set)(NightParam*, i32);
    i32 def;
  } fields[] = {{NightParam_GetFusionLevel, NightParam_SetFusionLevel, 4},
                {NightParam_GetAlignOption, NightParam_SetAlignOption, 1},
                {NightParam_GetMergeStrength, NightParam_SetMergeStrength, 0},
                {NightParam_GetMergeWindow, NightParam_SetMergeWindow, 32},
                {NightParam_GetMergeOffset, NightParam_SetMergeOffset, 0},
                {NightParam_GetMergeMode, NightParam_SetMergeMode, 0},
                {NightParam_GetMergeRatio, NightParam_SetMergeRatio, 80},
                {NightParam_GetKeepMerged, NightParam_SetKeepMerged, 0},
                {NightParam_GetDenoiseLevel, NightParam_SetDenoiseLevel, 0},
                {NightParam_GetDenoiseMode, NightParam_SetDenoiseMode, 0},
                {NightParam_GetDenoiseLevel2, NightParam_SetDenoiseLevel2, 0},
                {NightParam_GetDetailMode, NightParam_SetDetailMode, 0},
                {NightParam_GetDetailLevel, NightParam_SetDetailLevel, 0},
                {NightParam_GetPostEnable, NightParam_SetPostEnable, 0},
                {NightParam_GetPreFiltType, NightParam_SetPreFiltType, 0},
                {NightParam_GetPreFiltSize, NightParam_SetPreFiltSize, 1},
                {NightParam_GetPreFiltType2, NightParam_SetPreFiltType2, 0},
                {NightParam_GetPreFiltSize2, NightParam_SetPreFiltSize2, 1},
                {NightParam_GetOption20, NightParam_SetOption20, 1},
                {NightParam_GetPreFiltFlag, NightParam_SetPreFiltFlag, 0}};
  int k = 0;
  for (const auto& f : fields) {
    EXPECT_EQ(f.get(&p), f.def) << k;
    f.set(&p, 1000 + k);  // stored unchecked (a run clamps its own copy)
    ++k;
  }
  k = 0;
  for (const auto& f : fields) EXPECT_EQ(f.get(&p), 1000 + k++);
  EXPECT_EQ(NightParam_GetUseFrames(&p), 0);
  NightParam_SetRefIndex(&p, 3);
  EXPECT_EQ(p.iRefIndex, 3);
  NightParam_SetMergeWindow(&p, 5);
  EXPECT_EQ(NightParam_GetMergeWindow(&p), 5);
}

TEST(NightHandle, CreateDestroyAndTag) {
  NightHandle* h = nullptr;
  EXPECT_EQ(Night_Create(0, nullptr), VL_BAD_ARG);
  for (long nth : {1L, 2L}) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(Night_Create(0, &h), VL_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
  }
  ASSERT_EQ(Night_Create(0, &h), VL_OK);
  EXPECT_EQ(h->sizeTag, 280u);
  h->sizeTag = 281;
  NightHandle* keep = h;
  Night_Destroy(&h);
  EXPECT_EQ(h, keep);  // a handle with a wrong tag is left alone
  h->sizeTag = 280;
  Night_Destroy(&h);
  EXPECT_EQ(h, nullptr);
  Night_Destroy(&h);
  Night_Destroy(nullptr);
  VersionInfo v{};
  Night_GetVersion(&v);
  EXPECT_EQ(v.iMajor, 2);
  EXPECT_EQ(v.iRevision, 44);
  EXPECT_STREQ(v.pszVersion, "Qentrix_Noctavel_2.1.12021.44");
  Night_GetVersion(nullptr);
}

TEST(NightHandle, OtsuAgainstItsRuleAndOpenCv) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    cv::Mat m = vltest::RandomMat(37, 53, CV_8UC1, seed, 0, 90);
    cv::Mat bright = vltest::RandomMat(37, 20, CV_8UC1, seed + 9, 150, 250);
    bright.copyTo(m(cv::Rect(10, 0, 20, 37)));
    ImageFrame f = Grey(m);
    const int t = NightImg_OtsuThreshold(&f);
    EXPECT_EQ(t, OtsuByRule(m)) << seed;
    cv::Mat unused;
    const double ocv = cv::threshold(m, unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Both put the threshold in the gap between the two populations.
    EXPECT_GE(t, 89);
    EXPECT_LT(t, 150);
    EXPECT_GE(ocv, 89);
  }
}

TEST(NightHandle, GuideMask) {
  NightHandle* h = nullptr;
  ASSERT_EQ(Night_Create(0, &h), VL_OK);
  // Uniform: no contrast, no mask.
  cv::Mat flat(30, 40, CV_8UC1, cv::Scalar(77));
  ImageFrame f = Grey(flat);
  EXPECT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  EXPECT_EQ(h->guideMask, nullptr);
  // A dark top-left ninth: the mask is kept, 255 exactly where darker than
  // the threshold.
  cv::Mat scene = vltest::RandomMat(30, 40, CV_8UC1, 3, 180, 220);
  vltest::RandomMat(10, 14, CV_8UC1, 4, 5, 40).copyTo(scene(cv::Rect(0, 0, 14, 10)));
  f = Grey(scene);
  EXPECT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  ASSERT_NE(h->guideMask, nullptr);
  const int t = NightImg_OtsuThreshold(&f);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(h->guideMask->pu8Plane[0][y * h->guideMask->iPitch[0] + x], scene.at<u8>(y, x) < t ? 255 : 0);
  // Dark pixels spread thinly (every fifth column): no cell reaches 30 %.
  cv::Mat thin = vltest::RandomMat(30, 40, CV_8UC1, 5, 180, 220);
  for (int x = 0; x < 40; x += 5) vltest::RandomMat(30, 1, CV_8UC1, 6 + x, 5, 40).copyTo(thin.col(x));
  f = Grey(thin);
  EXPECT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  EXPECT_EQ(h->guideMask, nullptr);
  // A frame two pixels wide still runs (the third column of cells is empty).
  cv::Mat narrow(30, 2, CV_8UC1, cv::Scalar(200));
  narrow.col(0).setTo(10);
  f = Grey(narrow);
  EXPECT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  // Format and argument checks leave the mask alone.
  f = Grey(scene);
  ASSERT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  ImageFrame* held = h->guideMask;
  ASSERT_NE(held, nullptr);
  f.uPixFmt = PIXFMT_NV21;
  EXPECT_EQ(Night_SetGuideMask(h, &f), VL_UNSUPPORTED);
  EXPECT_EQ(h->guideMask, held);
  EXPECT_EQ(Night_SetGuideMask(h, nullptr), VL_BAD_ARG);
  EXPECT_EQ(Night_SetGuideMask(nullptr, &f), VL_BAD_ARG);
  f = Grey(scene);
  {
    vltest::AllocFailure fail(2);  // the plane
    EXPECT_EQ(Night_SetGuideMask(h, &f), VL_NO_MEMORY);
  }
  EXPECT_EQ(h->guideMask, nullptr);
  ASSERT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  Night_ReleaseGuideMask(h->mem, &h);
  EXPECT_EQ(h->guideMask, nullptr);
  ASSERT_EQ(Night_SetGuideMask(h, &f), VL_OK);
  Night_Destroy(&h);  // releases the mask it still holds
}

// The contrast gate: the 1 % levels must lie more than 9 apart. Two halves 9
// levels apart give no mask, 10 apart a mask; up to 1 % of the pixels (12 of
// 1200) beyond either level do not move it, a 13th does. (The dark half has
// a second level, one above the first: with two levels only, the Otsu
// threshold is the dark level itself and nothing lies below it.)
TEST(NightHandle, GuideMaskContrastGate) {
  struct Case {
    int step, outliers;
    bool mask;
  };
  for (const Case& c : {Case{9, 0, false}, Case{10, 0, true}, Case{9, 12, false}, Case{9, 13, true}}) {
    SCOPED_TRACE(c.step);
    SCOPED_TRACE(c.outliers);
    NightHandle* h = nullptr;
    ASSERT_EQ(Night_Create(0, &h), VL_OK);
    cv::Mat m(30, 40, CV_8UC1, cv::Scalar(100));
    m.row(14).setTo(101);
    m.rowRange(15, 30).setTo(100 + c.step);
    for (int i = 0; i < c.outliers; ++i) {
      m.at<u8>(20 + i / 20, 10 + i % 20) = 255;  // bright ones in the bright half
      m.at<u8>(i / 20, 10 + i % 20) = 0;         // dark ones in the dark half
    }
    ImageFrame f = Grey(m);
    EXPECT_EQ(Night_SetGuideMask(h, &f), VL_OK);
    EXPECT_EQ(h->guideMask != nullptr, c.mask);
    if (h->guideMask) {
      EXPECT_EQ(h->guideMask->pu8Plane[0][5 * h->guideMask->iPitch[0] + 5], 255);
    }
    Night_Destroy(&h);
  }
}
