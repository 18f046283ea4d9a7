// The rectifying transforms: the symmetric modes against cv::stereoRectify's
// rotations and OpenCV's undistortion of the corners, the centred mode's
// principal points, and the model-B transform's homographies and tables.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <vector>

#include "calib/calib_rectify.h"
#include "calib/calib_rotation.h"
#include "platform/mmem.h"
#include "support/calib_records.h"

namespace {

constexpr int kW = 1000, kH = 750;

struct Pair {
  vltest::StereoCalib calib;
  cv::Matx33d K1, K2, R;
  cv::Vec3d T;
  cv::Vec<double, 5> D1, D2;
};

// A camera pair: camera 2 turned by `rv` and placed at `t` (x2 = R x1 + t).
Pair MakePair(cv::Vec3d rv, cv::Vec3d t) {
  Pair p;
  vltest::StereoCalib& c = p.calib;
  c.cam1 = {820, 818.5, 503.25, 371.75, 0, 0.04, -0.05, 0.01};
  c.cam1.p1 = 0.001;
  c.cam1.p2 = -0.002;
  c.cam2 = {760, 761, 398.5, 301.25, 0, 0.03, -0.02, 0.005};
  for (int i = 0; i < 3; ++i) {
    c.rotVec[i] = static_cast<f32>(rv[i]);
    c.translation[i] = static_cast<f32>(t[i]);
  }
  const CalibRecord r = c.Record();
  const f32* v = r.afVal;
  p.K1 = cv::Matx33d(v[0], 0, v[2], 0, v[1], v[3], 0, 0, 1);
  p.K2 = cv::Matx33d(v[10], 0, v[12], 0, v[11], v[13], 0, 0, 1);
  p.D1 = cv::Vec<double, 5>(v[5], v[6], 0.001f, -0.002f, v[7]);
  p.D2 = cv::Vec<double, 5>(v[15], v[16], 0, 0, v[17]);
  cv::Rodrigues(cv::Vec3d(v[20], v[21], v[22]), p.R);
  p.T = cv::Vec3d(v[26], v[27], v[28]);
  return p;
}

struct Result {
  i32 rc;
  CalibTransformOut t;
  RectifyParams prm;
  f32 p1[12], p2[12];
};

Result Transform(const Pair& p, i32 mode, int mw = kW, int mh = kH, int mw2 = kW, int mh2 = kH) {
  Result res{};
  CalibRecord rec = p.calib.Record();
  CalibMat *P1 = nullptr, *P2 = nullptr;
  EXPECT_EQ(Calib_MatCreate(0, 3, 4, &P1), VL_OK);
  EXPECT_EQ(Calib_MatCreate(0, 3, 4, &P2), VL_OK);
  const i32 sizes[5][2] = {{kW, kH}, {kW, kH}, {mw, mh}, {mw2, mh2}, {mw, mh}};
  res.rc = Calib_RectifyTransformA(rec.afVal, sizes, mode, &res.t, P1, P2, &res.prm);
  for (int i = 0; i < 12; ++i) {
    res.p1[i] = P1->pfData[i];
    res.p2[i] = P2->pfData[i];
  }
  Calib_MatRelease(&P1);
  Calib_MatRelease(&P2);
  return res;
}

double MaxDiff(const f32* ours, const cv::Matx33d& ref) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(ours[i] - ref.val[i]));
  return m;
}

// Horizontal and vertical baselines, positive and negative along the axis.
const cv::Vec3d kRot(0.012, -0.021, 0.004);
const cv::Vec3d kBaselines[] = {{-60, 1.5, 0.8}, {58, -2.5, 1.2}, {1.5, -60, 0.7}, {-2.0, 61, -0.9}};

TEST(CalibRectifyTransform, SymmetricRotationsMatchStereoRectify) {
  for (const cv::Vec3d& t : kBaselines) {
    const Pair p = MakePair(kRot, t);
    cv::Mat R1, R2, P1, P2, Q;
    cv::stereoRectify(p.K1, p.D1, p.K2, p.D2, cv::Size(kW, kH), p.R, p.T, R1, R2, P1, P2, Q, 0);
    for (i32 mode : {CALIB_RECTIFY_SYMMETRIC, CALIB_RECTIFY_SYMMETRIC_CENTRED}) {
      const Result r = Transform(p, mode);
      ASSERT_EQ(r.rc, VL_OK);
      EXPECT_LT(MaxDiff(r.t.afR1, cv::Matx33d(R1)), 2e-6) << t << " mode " << mode;
      EXPECT_LT(MaxDiff(r.t.afR2, cv::Matx33d(R2)), 2e-6) << t << " mode " << mode;
      for (int i = 0; i < 9; ++i) EXPECT_EQ(r.prm.afR1[i], r.t.afR1[i]);
      // The baseline axis, and camera 2's turn about the optical axis.
      EXPECT_EQ(r.prm.iBaselineAxis, std::fabs(t[0]) > std::fabs(t[1]) ? 0 : 1) << t;
      cv::Vec3d rv2;
      cv::Rodrigues(R2, rv2);
      EXPECT_NEAR(r.prm.fRot2Deg, rv2[2] * 180.0 / CV_PI, 2e-4) << t;
    }
  }
}

// Translation components of magnitude at most 0.05 count as zero.
TEST(CalibRectifyTransform, SmallTranslationsCountAsZero) {
  for (double small : {0.05, -0.05, 0.049}) {
    const Pair p = MakePair(kRot, cv::Vec3d(-60, small, 0.8));
    const Pair z = MakePair(kRot, cv::Vec3d(-60, 0, 0.8));
    const Result a = Transform(p, CALIB_RECTIFY_SYMMETRIC), b = Transform(z, CALIB_RECTIFY_SYMMETRIC);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a.t.afR1[i], b.t.afR1[i]) << small;
  }
  const Pair p = MakePair(kRot, cv::Vec3d(-60, 0.06, 0.8));
  cv::Mat R1, R2, P1, P2, Q;
  cv::stereoRectify(p.K1, p.D1, p.K2, p.D2, cv::Size(kW, kH), p.R, p.T, R1, R2, P1, P2, Q, 0);
  EXPECT_LT(MaxDiff(Transform(p, CALIB_RECTIFY_SYMMETRIC).t.afR1, cv::Matx33d(R1)), 2e-6);
}

// Mode 0 centres view 1's undistorted corners: OpenCV's iterative
// undistortion of the corners, turned by R1 and projected with camera 1's
// focal lengths, gives the reference (a strong barrel distortion, so that the
// corners need the iterations).
TEST(CalibRectifyTransform, SymmetricModeCentresTheUndistortedCorners) {
  for (const cv::Vec3d& t : kBaselines) {
    Pair p = MakePair(kRot, t);
    p.calib.cam1.k1 = -0.28f;
    p.calib.cam1.k2 = 0.09f;
    p.D1[0] = -0.28f;
    p.D1[1] = 0.09f;
    for (int mw : {kW, 640}) {
      const int mh = mw == kW ? kH : 480, mw2 = mw + 10, mh2 = mh + 6;
      const Result r = Transform(p, CALIB_RECTIFY_SYMMETRIC, mw, mh, mw2, mh2);
      ASSERT_EQ(r.rc, VL_OK);
      const double s = mw == kW ? 1.0 : static_cast<double>(static_cast<float>(mw) / static_cast<float>(kW));
      cv::Matx33d R1;
      for (int i = 0; i < 9; ++i) R1.val[i] = r.t.afR1[i];
      const std::vector<cv::Point2d> corners = {{0, 0}, {kW - 1, 0}, {kW - 1, kH - 1}, {0, kH - 1}};
      std::vector<cv::Point2d> und;
      const cv::Matx33d Pn(p.K1(0, 0), 0, 0, 0, p.K1(1, 1), 0, 0, 0, 1);
      cv::undistortPoints(corners, und, p.K1, p.D1, R1, Pn, cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0));
      double mx = 0, my = 0;
      for (const auto& q : und) {
        mx += q.x / 4;
        my += q.y / 4;
      }
      const double cx = s * ((kW - 1) * 0.5 - mx), cy = s * ((kH - 1) * 0.5 - my);
      EXPECT_NEAR(r.p1[0], s * p.K1(0, 0), 1e-3);
      EXPECT_NEAR(r.p1[5], s * p.K1(1, 1), 1e-3);
      EXPECT_NEAR(r.p1[2], cx, 5e-3) << t << " " << mw;
      EXPECT_NEAR(r.p1[6], cy, 5e-3) << t << " " << mw;
      EXPECT_EQ(r.p1[10], 1.0f);
      // Map 2 wider by 10 and taller by 6: camera 2's principal point moves by 5, 3.
      EXPECT_EQ(r.p2[2], r.p1[2] + 5.0f);
      EXPECT_EQ(r.p2[6], r.p1[6] + 3.0f);
      EXPECT_EQ(r.p2[0], r.p1[0]);
      EXPECT_EQ(r.prm.afRectified[2], r.p1[2]);
      EXPECT_EQ(r.prm.afRectified[3], r.p1[6]);
    }
  }
}

TEST(CalibRectifyTransform, CentredModeAndOtherModes) {
  const Pair p = MakePair(kRot, kBaselines[0]);
  const Result r = Transform(p, CALIB_RECTIFY_SYMMETRIC_CENTRED, 640, 480, 650, 490);
  ASSERT_EQ(r.rc, VL_OK);
  for (const f32* m : {r.p1, r.p2}) {
    EXPECT_EQ(m[2], 319.5f);
    EXPECT_EQ(m[6], 239.5f);
    EXPECT_FLOAT_EQ(m[0], 640.0f / 1000.0f * 820.0f);
  }
  // The calibrated mode keeps camera 1's orientation and writes no fields 29, 30.
  const Result c = Transform(p, CALIB_RECTIFY_CALIBRATED);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.t.afR1[i], i % 4 == 0 ? 1.0f : 0.0f);
  EXPECT_EQ(c.prm.iBaselineAxis, 0);  // zero-initialised record, untouched
  // Any other mode leaves P1 and P2 zero.
  const Result o = Transform(p, 7);
  ASSERT_EQ(o.rc, VL_OK);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(o.p1[i], 0.0f);
    EXPECT_EQ(o.p2[i], 0.0f);
  }
  // Without a baseline the rotations stay finite (no turn about the baseline).
  const Result n = Transform(MakePair(kRot, cv::Vec3d(0.01, 0.02, 0.03)), CALIB_RECTIFY_SYMMETRIC);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(n.t.afR1[i]));
}

// The model-B transform: H = inverse(P' R) for both views, tables of the
// length the table-size rule gives and the values the profile rule gives.
TEST(CalibRectifyTransform, ModelBTransformReturnsHomographiesAndTables) {
  const Pair p = MakePair(kRot, kBaselines[0]);
  RadialProfile g1{}, g2{};
  for (int k = 1; k <= 10; ++k) {
    g1.afPct[k] = 0.2f * k;
    g2.afPct[k] = -0.15f * k;
  }
  for (i32 mode : {CALIB_RECTIFY_CALIBRATED, CALIB_RECTIFY_SYMMETRIC}) {
    for (u8 flag : {u8{0}, u8{1}}) {
      CalibRecord rec = p.calib.Record();
      CalibMat *P1 = nullptr, *P2 = nullptr;
      ASSERT_EQ(Calib_MatCreate(0, 3, 4, &P1), VL_OK);
      ASSERT_EQ(Calib_MatCreate(0, 3, 4, &P2), VL_OK);
      const i32 sizes[6][2] = {{kW, kH}, {kW, kH}, {kW, kH}, {kW, kH}, {kW, kH}, {800, 600}};
      CalibTransformOut t;
      RectifyParams prm;
      CalibTransformTables tb;
      ASSERT_EQ(Calib_RectifyTransformB(rec.afVal, sizes, mode, flag, &g1, &g2, &t, P1, P2, &prm, &tb), VL_OK);
      const f32* Rs[2] = {t.afR1, t.afR2};
      const CalibMat* Ps[2] = {P1, P2};
      const f32* Hs[2] = {tb.afH1, tb.afH2};
      for (int v = 0; v < 2; ++v) {
        cv::Matx33d PR, R, Pl;
        for (int i = 0; i < 9; ++i) R.val[i] = Rs[v][i];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) Pl(i, j) = Ps[v]->pfData[4 * i + j];
        PR = (Pl * R).inv();
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(Hs[v][i], PR.val[i], 1e-6 * std::max(1.0, std::fabs(PR.val[i])));
      }
      const i32 n1 = Calib_MaxMapRadius2(tb.afH1, kW, kH, rec.afVal[0], rec.afVal[1]) >> 10;
      const i32 n2 = Calib_MaxMapRadius2(tb.afH2, 800, 600, rec.afVal[10], rec.afVal[11]) >> 10;
      EXPECT_EQ(tb.iTable1, n1);
      EXPECT_EQ(tb.iTable2, n2);
      std::vector<f32> ref(static_cast<size_t>(n1) + 1);
      ASSERT_EQ(Calib_BuildProfileTable(&tb.stProfile1, n1, ref.data(), rec.afVal[2], rec.afVal[3]), VL_OK);
      for (i32 i = 0; i <= n1; ++i) ASSERT_EQ(tb.pfTable1[i], ref[i]) << i;
      for (i32 i = n1 + 1; i <= n1 + 500; ++i) ASSERT_EQ(tb.pfTable1[i], 0.0f) << i;
      if (flag)
        for (int k = 1; k <= 10; ++k) EXPECT_EQ(tb.stProfile2.afPct[k], g2.afPct[k]);
      else
        EXPECT_EQ(tb.stProfile2.afPct[10], g2.afPct[10]);
      MMemFree(0, tb.pfTable1);
      MMemFree(0, tb.pfTable2);
      Calib_MatRelease(&P1);
      Calib_MatRelease(&P2);
    }
  }
}

}  // namespace
