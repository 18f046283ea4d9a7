// Keypoints and tracking: gradients and decimation against OpenCV filters,
// the eigenvalue score and its thresholds, grid selection rules, the pyramid
// size rule, tracking against known shifts and calcOpticalFlowPyrLK on a
// real photo, the tracker's loss rules and every allocation failing in turn.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_desc.h"
#include "hdrpipe/reg/hdr_feat.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

ImageFrame Grey(const cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

cv::Mat Photo(int w, int h) {
  cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_COLOR), g;
  if (bgr.empty()) return g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  cv::resize(g, g, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return g;
}

cv::Mat PlaneMat(const HdrPlane8* p, int type = CV_8U) {
  return cv::Mat(p->height, p->width, type, p->data, p->pitch);
}

TEST(HdrFeatFilters, GradientsMatchSobelOverEight) {
  for (auto sz : {cv::Size(37, 23), cv::Size(64, 48)}) {
    cv::Mat m = vltest::RandomPlane(sz.width, sz.height, 5);
    HdrPlane8* src = HdrPlane8_Create(0, sz.width, sz.height);
    HdrPlane8* gx = HdrGradPlane_Create(0, sz.width, sz.height);
    HdrPlane8* gy = HdrGradPlane_Create(0, sz.width, sz.height);
    HdrPlane8* half = HdrPlane8_Create(0, sz.width / 2, sz.height / 2);
    m.copyTo(PlaneMat(src));
    std::vector<u32> row(3 * sz.width);
    ASSERT_EQ(HdrFeat_Gradients(row.data(), src, gx, gy, half), 0);
    cv::Mat sx, sy;
    cv::Sobel(m, sx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    sx.convertTo(sx, CV_32S);
    cv::Sobel(m, sy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    sy.convertTo(sy, CV_32S);
    cv::Mat ax = PlaneMat(gx, CV_8S), ay = PlaneMat(gy, CV_8S);
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x) {
        ASSERT_EQ(ax.at<i8>(y, x), sx.at<int>(y, x) >> 3) << x << "," << y;
        ASSERT_EQ(ay.at<i8>(y, x), sy.at<int>(y, x) >> 3) << x << "," << y;
      }
    // The decimation written on the way: 1-2-1 squared, row/column -1 as 0.
    cv::Mat k = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1), f;
    cv::filter2D(m, f, CV_32F, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::Mat d = PlaneMat(half);
    for (int y = 0; y < d.rows; ++y)
      for (int x = 0; x < d.cols; ++x) ASSERT_EQ(d.at<u8>(y, x), int(f.at<float>(2 * y, 2 * x)) >> 4);
    // Pitches must agree; a null row buffer does nothing.
    HdrPlane8* other = HdrGradPlane_Create(0, sz.width + 4, sz.height);
    EXPECT_EQ(HdrFeat_Gradients(row.data(), src, other, gy, nullptr), 2);
    EXPECT_EQ(HdrFeat_Gradients(nullptr, src, gx, gy, nullptr), 0);
    EXPECT_EQ(HdrFeat_DownsampleLevel(half, src), 2);
    EXPECT_EQ(HdrFeat_DownsampleLevel(nullptr, half), 2);
    for (HdrPlane8* p : {src, gx, gy, half, other}) HdrPlane8_Free(0, p);
  }
  HdrPlane8_Free(0, nullptr);
}

TEST(HdrFeatScore, SmallerEigenvalueAndItsThresholds) {
  // Diagonal tensors: the smaller eigenvalue exactly (d = |Sxx - Syy|, e = 0
  // -> q = d).
  EXPECT_EQ(HdrFeat_MinEigenRow(400, 0, 300), 300);
  EXPECT_EQ(HdrFeat_MinEigenRow(400, 0, 153), 153);
  EXPECT_EQ(HdrFeat_MinEigenRow(400, 0, 152), 0);  // Syy not above 152
  EXPECT_EQ(HdrFeat_MinEigenRow(152, 0, 400), 0);  // Sxx not above 152
  // With a cross term: within the square root estimate's few percent of the
  // true eigenvalue.
  for (int sxy : {-120, -40, 30, 90}) {
    const int sxx = 900, syy = 700;
    const double tr = sxx + syy, l = 0.5 * (tr - std::sqrt((sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy));
    EXPECT_NEAR(HdrFeat_MinEigenRow(sxx, sxy, syy), l, 0.05 * l + 2) << sxy;
  }
  // Both above 152 but the eigenvalue not: 0.
  EXPECT_EQ(HdrFeat_MinEigenRow(300, 250, 300), 0);  // eigenvalue 50
}

TEST(HdrFeatDetect, FlatImageHasNoKeypoints) {
  cv::Mat flat(120, 160, CV_8U, cv::Scalar(90));
  ImageFrame f = Grey(flat);
  HdrFeatureSet* s = HdrFeat_Detect(0, &f, 5, 4, 5, 128, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 0);
  EXPECT_EQ(HdrFeat_Track(s, &f, nullptr, nullptr, 0), 0);
  HdrFeat_Free(0, s);
}

TEST(HdrFeatDetect, LevelsGridAndOrientation) {
  struct {
    int w, h, levels, cols, rows;
    int inCols, inRows;
  } cases[] = {{640, 480, 3, 5, 4, 5, 4}, {480, 640, 3, 4, 5, 5, 4}, {640, 480, 3, 5, 4, 4, 5},
               {480, 640, 3, 4, 5, 4, 5}, {1280, 720, 3, 5, 4, 5, 4}, {1280, 721, 4, 5, 4, 5, 4}};
  for (auto& c : cases) {
    cv::Mat m(c.h, c.w, CV_8U, cv::Scalar(0));
    ImageFrame f = Grey(m);
    HdrFeatureSet* s = HdrFeat_Detect(0, &f, c.inCols, c.inRows, 5, 128, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->levels, c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(s->cols, c.cols);
    EXPECT_EQ(s->rows, c.rows);
    EXPECT_EQ(s->referenceLevels[c.levels - 1]->width, c.w >> (c.levels - 1));
    EXPECT_EQ(s->referenceLevels[c.levels], nullptr);
    HdrFeat_Free(0, s);
  }
  cv::Mat m(64, 64, CV_8U);
  ImageFrame f = Grey(m);
  EXPECT_EQ(HdrFeat_CreateSet(0, &f, 5, 4, 5, 128, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(HdrFeat_CreateSet(0, &f, 5, 4, 5, 128, 9, nullptr, nullptr), nullptr);
  EXPECT_EQ(HdrFeat_CreateSet(0, nullptr, 5, 4, 5, 128, 1, nullptr, nullptr), nullptr);
  HdrFeatureSet* s8 = HdrFeat_CreateSet(0, &f, 5, 4, 5, 128, 8, nullptr, nullptr);
  EXPECT_NE(s8, nullptr);
  HdrFeat_Free(0, s8);
  HdrFeat_Free(0, nullptr);
}

TEST(HdrFeatDetect, SquareCornersSpreadByTheGridRules) {
  // 640 x 480: grid 5 x 4 over [10, 630) x [10, 470), cells 124 x 115,
  // minDist (640 / 5) / 4 = 32.
  cv::Mat m(480, 640, CV_8U, cv::Scalar(20));
  cv::rectangle(m, cv::Rect(200, 150, 180, 140), cv::Scalar(220), cv::FILLED);
  ImageFrame f = Grey(m);
  std::vector<float> xs(128), ys(128);
  HdrFeatureSet* s = HdrFeat_Detect(0, &f, 5, 4, 5, 128, xs.data(), ys.data());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->count, 4);
  const cv::Point2f corners[4] = {{200, 150}, {379, 150}, {200, 289}, {379, 289}};
  for (const auto& c : corners) {
    double best = 1e9;
    for (int i = 0; i < s->count; ++i) best = std::min(best, double(std::hypot(xs[i] - c.x, ys[i] - c.y)));
    EXPECT_LE(best, 2.0) << c.x << "," << c.y;
  }
  for (int i = 0; i < s->count; ++i) {
    EXPECT_EQ(xs[i], s->refX[i]);
    for (int j = 0; j < i; ++j) EXPECT_GE(std::hypot(xs[i] - xs[j], ys[i] - ys[j]), 32.0);
  }
  HdrFeat_Free(0, s);
}

TEST(HdrFeatDetect, CellQuotaAndPointCap) {
  // A checkerboard of 8-pixel squares: many candidates in every cell.
  cv::Mat m(240, 320, CV_8U);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) m.at<u8>(y, x) = ((x / 8 + y / 8) % 2) ? 200 : 40;
  ImageFrame f = Grey(m);
  for (int perCell : {1, 3}) {
    std::vector<float> xs(128), ys(128);
    HdrFeatureSet* s = HdrFeat_Detect(0, &f, 5, 4, perCell, 128, xs.data(), ys.data());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 20 * perCell) << perCell;
    // Cells of [10, 310) x [10, 230): 60 x 55.
    std::vector<int> per(20, 0);
    for (int i = 0; i < s->count; ++i) per[((int(ys[i]) - 10) / 55) * 5 + (int(xs[i]) - 10) / 60]++;
    for (int c = 0; c < 20; ++c) EXPECT_EQ(per[c], perCell) << c;
    HdrFeat_Free(0, s);
  }
  // The cap: 7 points for 20 cells; later cells only replace weaker
  // points. Every corner of the board scores the same, so once cell 0 has
  // its 5 and cell 1 its first 2, no later candidate is stronger than a kept
  // point and each later cell is cleared: all 7 stay in cells 0 and 1.
  std::vector<float> xs(7), ys(7);
  HdrFeatureSet* s = HdrFeat_Detect(0, &f, 5, 4, 5, 7, xs.data(), ys.data());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 7);
  for (int i = 0; i < s->count; ++i) {
    EXPECT_LT(xs[i], 130) << i;
    EXPECT_LT(ys[i], 65) << i;
  }
  HdrFeat_Free(0, s);
}

struct Tracked {
  std::vector<float> x0, y0, x1, y1;
  std::vector<i32> status;
  int count = 0, kept = 0;
};

Tracked DetectAndTrack(const cv::Mat& a, const cv::Mat& b) {
  Tracked t;
  ImageFrame fa = Grey(a), fb = Grey(b);
  HdrFeatureSet* s = HdrFeat_Detect(0, &fa, 5, 4, 5, 128, nullptr, nullptr);
  if (!s) return t;
  t.count = s->count;
  t.x0.assign(s->refX, s->refX + s->count);
  t.y0.assign(s->refY, s->refY + s->count);
  t.x1.resize(s->count);
  t.y1.resize(s->count);
  t.kept = HdrFeat_Track(s, &fb, t.x1.data(), t.y1.data(), 0);
  t.status.assign(s->slot0Status, s->slot0Status + s->count);
  HdrFeat_Free(0, s);
  return t;
}

TEST(HdrFeatTrack, SameFrameTracksToItselfWithDistanceZero) {
  cv::Mat g = Photo(320, 240);
  ASSERT_FALSE(g.empty());
  Tracked t = DetectAndTrack(g, g);
  ASSERT_GT(t.count, 40);
  EXPECT_GT(t.kept, t.count * 9 / 10);
  for (int i = 0; i < t.count; ++i) {
    if (t.status[i] < 0) continue;
    EXPECT_EQ(t.status[i], 0);
    EXPECT_EQ(t.x1[i], t.x0[i]);
    EXPECT_EQ(t.y1[i], t.y0[i]);
  }
}

TEST(HdrFeatTrack, WholeAndSubPixelShiftsAgainstPyrLk) {
  cv::Mat big = Photo(400, 300);
  ASSERT_FALSE(big.empty());
  const cv::Mat a = big(cv::Rect(40, 30, 320, 240)).clone();
  struct {
    double dx, dy;
  } shifts[] = {{12, 0}, {-7, 5}, {3.25, -2.5}};
  for (auto sh : shifts) {
    // b(x, y) = a(x - dx, y - dy): content moves by (dx, dy).
    cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, -sh.dx, 0, 1, -sh.dy), b;
    cv::warpAffine(big, b, M, big.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    b = b(cv::Rect(40, 30, 320, 240)).clone();
    Tracked t = DetectAndTrack(a, b);
    ASSERT_GT(t.count, 40);
    std::vector<cv::Point2f> p0, p1;
    for (int i = 0; i < t.count; ++i) p0.emplace_back(t.x0[i], t.y0[i]);
    std::vector<uchar> st;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(a, b, p0, p1, st, err, cv::Size(21, 21), 3);
    // Kept pairs (distance 0..44): nearly all on the true shift within a
    // quarter pixel (a few near the borders, where the coarse windows are
    // clipped, go astray and are left to the robust fit), and in step with
    // OpenCV's pyramidal tracker where both succeed.
    int good = 0, close = 0, agree = 0, compared = 0;
    std::vector<double> errs;
    for (int i = 0; i < t.count; ++i) {
      if (t.status[i] < 0 || t.status[i] > 44) continue;
      ++good;
      const double e = std::hypot(t.x1[i] - t.x0[i] - sh.dx, t.y1[i] - t.y0[i] - sh.dy);
      errs.push_back(e);
      close += e < 0.25;
      if (st[i] && std::hypot(p1[i].x - t.x0[i] - sh.dx, p1[i].y - t.y0[i] - sh.dy) < 0.25) {
        ++compared;
        agree += std::hypot(t.x1[i] - p1[i].x, t.y1[i] - p1[i].y) < 0.25;
      }
    }
    std::sort(errs.begin(), errs.end());
    ASSERT_FALSE(errs.empty());
    EXPECT_LT(errs[errs.size() / 2], 0.1) << sh.dx << "," << sh.dy;
    EXPECT_GE(close, good * 8 / 10) << sh.dx << "," << sh.dy;
    EXPECT_GT(good, t.count * 6 / 10) << sh.dx << "," << sh.dy;
    EXPECT_GT(agree, compared * 9 / 10);
  }
}

// A one-level pyramid by hand for the loss rules.
struct Pyr {
  HdrPlane8 *ref, *gx, *gy, *tgt;
  explicit Pyr(const cv::Mat& m) {
    ref = HdrPlane8_Create(0, m.cols, m.rows);
    gx = HdrGradPlane_Create(0, m.cols, m.rows);
    gy = HdrGradPlane_Create(0, m.cols, m.rows);
    tgt = HdrPlane8_Create(0, m.cols, m.rows);
    m.copyTo(PlaneMat(ref));
    m.copyTo(PlaneMat(tgt));
    std::vector<u32> row(3 * m.cols);
    HdrFeat_Gradients(row.data(), ref, gx, gy, nullptr);
  }
  ~Pyr() {
    for (HdrPlane8* p : {ref, gx, gy, tgt}) HdrPlane8_Free(0, p);
  }
  i32 Track(float x, float y, float* ox, float* oy, i32* det) {
    return HdrLk_TrackPoint(&ref, &gx, &gy, &tgt, 1, 10, ox, oy, nullptr, nullptr, det, x, y);
  }
};

TEST(HdrFeatTrack, BorderAndTextureLossRules) {
  cv::Mat m = vltest::RandomPlane(64, 48, 11);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.0);
  Pyr p(m);
  float ox, oy;
  i32 det = 0;
  // x: lost below 2 and from w - 2; y: below 2 and from h - 1.
  EXPECT_EQ(p.Track(1, 20, &ox, &oy, &det), -1);
  EXPECT_EQ(ox, 1);
  EXPECT_EQ(p.Track(4, 20, &ox, &oy, &det), 0);
  EXPECT_EQ(p.Track(30, 1.4f, &ox, &oy, &det), -1);  // rounds to 1
  EXPECT_EQ(p.Track(30, 47, &ox, &oy, &det), -1);    // h0 - 1
  EXPECT_EQ(p.Track(62, 20, &ox, &oy, &det), -1);    // w0 - 2
  EXPECT_EQ(p.Track(30, 20, &ox, &oy, &det), 0);
  EXPECT_EQ(ox, 30);
  EXPECT_GE(det, 108);
  // Content moved 3 columns right: a point at x = 4 follows it; one at
  // x = 1 is refused at once even though its match (x = 4) lies inside.
  cv::Mat smooth;
  cv::GaussianBlur(vltest::RandomPlane(64, 48, 12), smooth, cv::Size(0, 0), 2.5);
  cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);  // contrast back after the blur
  Pyr sp(smooth);
  cv::Mat moved(48, 64, CV_8U);
  smooth.colRange(0, 61).copyTo(moved.colRange(3, 64));
  smooth.colRange(0, 3).copyTo(moved.colRange(0, 3));
  moved.copyTo(PlaneMat(sp.tgt));
  EXPECT_EQ(sp.Track(4, 24, &ox, &oy, &det), 0);
  EXPECT_NEAR(ox, 7, 0.2);
  EXPECT_EQ(sp.Track(1, 24, &ox, &oy, &det), -1);
  EXPECT_EQ(ox, 1);
  // Flat: no texture.
  cv::Mat flat(48, 64, CV_8U, cv::Scalar(128));
  Pyr q(flat);
  EXPECT_EQ(q.Track(30, 20, &ox, &oy, &det), -1);
  // A faint ramp on one axis: gradients there but a singular matrix.
  cv::Mat ramp(48, 64, CV_8U);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ramp.at<u8>(y, x) = static_cast<u8>(4 * x);
  Pyr r(ramp);
  EXPECT_EQ(r.Track(30, 20, &ox, &oy, &det), -1);
}

// Tracks (32, 24) of a 64 x 48 frame into itself with hand-made gradient
// planes: gx(x, y) = gxv(x), gy(x, y) = gyv(x) * (-1)^y (which keeps the
// cross term near 0), so the 21 x 21 mean tensor is set by the columns.
i32 TrackWithGradients(int (*gxv)(int), int (*gyv)(int), i32* det) {
  cv::Mat img = vltest::RandomPlane(64, 48, 3);
  HdrPlane8 *ref = HdrPlane8_Create(0, 64, 48), *gx = HdrGradPlane_Create(0, 64, 48),
            *gy = HdrGradPlane_Create(0, 64, 48);
  img.copyTo(PlaneMat(ref));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      gx->data[y * gx->pitch + x] = static_cast<u8>(static_cast<i8>(gxv(x)));
      gy->data[y * gy->pitch + x] = static_cast<u8>(static_cast<i8>((y & 1 ? -1 : 1) * gyv(x)));
    }
  float ox, oy;
  const i32 st = HdrLk_TrackPoint(&ref, &gx, &gy, &ref, 1, 10, &ox, &oy, nullptr, nullptr, det, 32, 24);
  for (HdrPlane8* p : {ref, gx, gy}) HdrPlane8_Free(0, p);
  return st;
}

// Two levels: level 0 well textured (gx 7, gy 2 or 3), level 1 with the
// given gradients; the coarse level's determinant decides.
i32 TrackTwoLevels(int (*gxv)(int), int (*gyv)(int)) {
  cv::Mat img = vltest::RandomPlane(128, 96, 4);
  HdrPlane8 *ref[2], *gx[2], *gy[2];
  for (int l = 0; l < 2; ++l) {
    const int w = 128 >> l, h = 96 >> l;
    ref[l] = HdrPlane8_Create(0, w, h);
    gx[l] = HdrGradPlane_Create(0, w, h);
    gy[l] = HdrGradPlane_Create(0, w, h);
    cv::Mat lv;
    cv::resize(img, lv, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    lv.copyTo(PlaneMat(ref[l]));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int a = l == 0 ? 7 : gxv(x), b = l == 0 ? (x % 2 ? 2 : 3) : gyv(x);
        gx[l]->data[y * gx[l]->pitch + x] = static_cast<u8>(static_cast<i8>(a));
        gy[l]->data[y * gy[l]->pitch + x] = static_cast<u8>(static_cast<i8>((y & 1 ? -1 : 1) * b));
      }
  }
  float ox, oy;
  i32 det = 0;
  const i32 st = HdrLk_TrackPoint(ref, gx, gy, ref, 2, 10, &ox, &oy, nullptr, nullptr, &det, 64, 48);
  for (int l = 0; l < 2; ++l)
    for (HdrPlane8* p : {ref[l], gx[l], gy[l]}) HdrPlane8_Free(0, p);
  return st;
}

TEST(HdrFeatTrack, CoarseLevelDeterminantLimit) {
  // Level-1 window around (32, 24): columns 22..42 as in the one-level case.
  EXPECT_EQ(TrackTwoLevels([](int) { return 3; }, [](int x) { return x % 2 ? 4 : 3; }), 0);   // det 111
  EXPECT_EQ(TrackTwoLevels([](int) { return 3; }, [](int x) { return x % 3 ? 3 : 4; }), -1);  // det 102
}

TEST(HdrFeatTrack, MovingAWholeWindowRadiusIsLoss) {
  // One level, radius 10: a smooth bump moved by 9 pixels is followed; moved
  // by 10 the level-0 steps cover the radius and the point is lost.
  auto blob = [](double cx) {
    cv::Mat m(80, 96, CV_8U);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 96; ++x)
        m.at<u8>(y, x) = cv::saturate_cast<u8>(30 + 200 * std::exp(-((x - cx) * (x - cx) + (y - 40.0) * (y - 40.0)) / 72));
    return m;
  };
  for (int shift : {9, 10}) {
    Pyr p(blob(44));
    blob(44 + shift).copyTo(PlaneMat(p.tgt));
    float ox, oy;
    i32 det;
    const float x = 44 - 5.4f, y = 40 - 5.4f;
    const i32 st = p.Track(x, y, &ox, &oy, &det);
    if (shift == 9) {
      EXPECT_EQ(st, 0);
      EXPECT_NEAR(ox, x + 9, 0.1);
    } else {
      EXPECT_EQ(st, -1);
      EXPECT_EQ(ox, x);
    }
  }
}

TEST(HdrFeatTrack, DeterminantAndEigenvalueThresholds) {
  i32 det = 0;
  // gx = 3; gy 3 or 4 on alternate columns: mean gy^2 = 12.33, det 111 (kept);
  // gy 4 on every third column: 11.33, det 102 (lost).
  EXPECT_EQ(TrackWithGradients([](int) { return 3; }, [](int x) { return x % 2 ? 4 : 3; }, &det), 0);
  EXPECT_GE(det, 108);
  EXPECT_LE(det, 112);
  EXPECT_EQ(TrackWithGradients([](int) { return 3; }, [](int x) { return x % 3 ? 3 : 4; }, &det), -1);
  // gx = 7, gy 1 or 2: det about 120, but the smaller eigenvalue estimate
  // from the truncated sums (49, 2) is 2 < 3: lost before the determinant.
  det = -5;
  EXPECT_EQ(TrackWithGradients([](int) { return 7; }, [](int x) { return x % 2 ? 1 : 2; }, &det), -1);
  EXPECT_EQ(det, -5);
  // gy 2 or 3 instead: sums (49, 6), eigenvalue estimate 6, kept.
  EXPECT_EQ(TrackWithGradients([](int) { return 7; }, [](int x) { return x % 2 ? 2 : 3; }, &det), 0);
}

TEST(HdrFeatTrack, DescriptorDistanceAndArguments) {
  cv::Mat g = Photo(320, 240);
  ASSERT_FALSE(g.empty());
  ImageFrame f = Grey(g);
  HdrFeatureSet* s = HdrFeat_Detect(0, &f, 5, 4, 5, 128, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  cv::Mat other = vltest::RandomPlane(320, 240, 2);
  ImageFrame fo = Grey(other);
  HdrFeat_Track(s, &fo, nullptr, nullptr, 0);
  for (int i = 0; i < s->count; ++i) {
    if (s->slot0Status[i] < 0) continue;
    const int cx = int(std::floor(s->slot0X[i])), cy = int(std::floor(s->slot0Y[i]));
    u8 d[32];
    HdrDesc_Compute(other.data, 320, 320, 240, cx, cy, d);
    EXPECT_EQ(s->slot0Status[i], HdrDesc_Distance(d, s->refDesc + 32 * i));
  }
  cv::Mat small(100, 100, CV_8U);
  ImageFrame fs = Grey(small);
  EXPECT_EQ(HdrFeat_Track(s, &fs, nullptr, nullptr, 0), 0);  // another size
  EXPECT_EQ(HdrFeat_Track(nullptr, &f, nullptr, nullptr, 0), 0);
  EXPECT_EQ(HdrFeat_Track(s, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(HdrFeat_TrackSlot(s, &f, nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(HdrFeat_TrackSlot(s, &f, nullptr, nullptr, -1, 0), 0);
  HdrFeat_Free(0, s);
}

TEST(HdrFeatTrack, PromoteMakesTheTrackedFrameTheReference) {
  cv::Mat big = Photo(400, 300);
  ASSERT_FALSE(big.empty());
  cv::Mat a = big(cv::Rect(40, 30, 320, 240)).clone(), b = big(cv::Rect(44, 30, 320, 240)).clone();
  ImageFrame fa = Grey(a), fb = Grey(b);
  HdrFeatureSet* s = HdrFeat_Detect(0, &fa, 5, 4, 5, 128, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  HdrFeat_Track(s, &fb, nullptr, nullptr, 1);
  // b as the reference now: tracking b again stays in place.
  std::vector<float> x(s->count), y(s->count);
  HdrFeat_Track(s, &fb, x.data(), y.data(), 0);
  for (int i = 0; i < s->count; ++i) {
    if (s->slot0Status[i] < 0) continue;
    EXPECT_EQ(s->slot0Status[i], 0);
    EXPECT_EQ(x[i], s->refX[i]);
  }
  EXPECT_EQ(cv::norm(PlaneMat(s->referenceLevels[0]), b, cv::NORM_INF), 0);
  HdrFeat_Free(0, s);
}

TEST(HdrFeatAlloc, EachAllocationFailingLeavesNothingBehind) {
  cv::Mat g = Photo(320, 240);
  ASSERT_FALSE(g.empty());
  ImageFrame f = Grey(g);
  std::vector<u8> block(8 << 20);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mem, 0u);
  MMemTest_FailAllocation(0, 0);
  HdrFeatureSet* ok = HdrFeat_Detect(mem, &f, 5, 4, 5, 128, nullptr, nullptr);
  const long n = MMemTest_AllocationCount();
  ASSERT_NE(ok, nullptr);
  HdrFeat_Free(mem, ok);
  ASSERT_GT(n, 5);
  for (long k = 1; k <= n; ++k) {
    MMemTest_FailAllocation(k, 0);
    HdrFeatureSet* s = HdrFeat_Detect(mem, &f, 5, 4, 5, 128, nullptr, nullptr);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(s, nullptr) << "allocation " << k;
    HdrFeat_Free(mem, s);
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u) << "allocation " << k;
  }
  MMemMgrDestroy(mem);
}

}  // namespace

namespace {

// Odd sizes, shifts up to 15 pixels both ways and points right at the
// borders, on exact-size frames: tracking stays inside its planes (the
// sanitizer build checks each read) and a lost point keeps its start.
TEST(HdrFeatStress, ShiftsAndBordersStayInsideThePlanes) {
  std::mt19937 rng(77);
  const int sizes[][2] = {{97, 61}, {160, 120}, {45, 83}};
  for (int iter = 0; iter < 24; ++iter) {
    const int w = sizes[iter % 3][0], h = sizes[iter % 3][1];
    cv::Mat a = vltest::RandomPlane(w, h, 100 + iter);
    cv::GaussianBlur(a, a, cv::Size(0, 0), 1.5);
    cv::normalize(a, a, 0, 255, cv::NORM_MINMAX);
    const int dx = static_cast<int>(rng() % 31) - 15, dy = static_cast<int>(rng() % 31) - 15;
    cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy), b;
    cv::warpAffine(a, b, M, a.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    std::vector<u8> ea(a.datastart, a.dataend), eb(b.datastart, b.dataend);
    ImageFrame fa{PIXFMT_GRAY8, w, h, {ea.data()}, {w}}, fb{PIXFMT_GRAY8, w, h, {eb.data()}, {w}};
    HdrFeatureSet* s = HdrFeat_Detect(0, &fa, 5, 4, 5, 128, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // Border points besides the keypoints.
    const float pts[][2] = {{0, 0}, {float(w - 1), float(h - 1)}, {2, float(h - 2)}, {float(w - 3), 3}};
    for (auto& p : pts) {
      float ox, oy;
      i32 det;
      const i32 st = HdrLk_TrackPoint(s->referenceLevels, s->gradX, s->gradY, s->referenceLevels, s->levels, 10, &ox,
                                      &oy, nullptr, nullptr, &det, p[0], p[1]);
      if (st < 0) EXPECT_EQ(ox, p[0]);
    }
    HdrFeat_Track(s, &fb, nullptr, nullptr, 0);
    for (int i = 0; i < s->count; ++i) {
      if (s->slot0Status[i] >= 0) continue;
      EXPECT_EQ(s->slot0X[i], s->refX[i]);
      EXPECT_EQ(s->slot0Y[i], s->refY[i]);
    }
    HdrFeat_Free(0, s);
  }
}

}  // namespace
