// Sharpness ranking, frame selection and the noise estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "night/align/night_frame_select.h"
#include "night/night_burst.h"
#include "support/fixtures.h"
#include "support/pooled.h"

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

// The score from its definition: the centre crop sampled every 4 pixels
// (2 x 2 means), halved gradients sorted, the largest 5 % summed.
u64 ScoreByRule(const cv::Mat& y) {
  const int W = y.cols, H = y.rows;
  const int cw = std::min(W, 2560), ch = std::min(H, 1920);
  const int x0 = ((W - cw) >> 3) * 4, y0 = ((H - ch) >> 3) * 4;
  const int x1 = std::min(x0 + cw, W) & ~3, y1 = std::min(y0 + ch, H) & ~3;
  const int cols = (x1 - x0) / 4, rows = (y1 - y0) / 4;
  cv::Mat s(rows, cols, CV_32S);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const int X = x0 + 4 * i, Y = y0 + 4 * j;
      s.at<int>(j, i) = (y.at<u8>(Y, X) + y.at<u8>(Y, X + 2) + y.at<u8>(Y + 2, X) + y.at<u8>(Y + 2, X + 2) + 2) >> 2;
    }
  std::vector<int> g;
  for (int j = 1; j < rows; ++j)
    for (int i = 1; i < cols; ++i)
      g.push_back((std::abs(s.at<int>(j, i - 1) - s.at<int>(j, i)) + std::abs(s.at<int>(j - 1, i) - s.at<int>(j, i))) >> 1);
  std::sort(g.rbegin(), g.rend());
  const size_t k = static_cast<size_t>(g.size() * 0.05 + 0.5);
  u64 sum = 0;
  for (size_t i = 0; i < k; ++i) sum += g[i];
  return sum;
}

class NightSelect : public vltest::PooledTest {};

}  // namespace

TEST_F(NightSelect, ScoresMatchTheirDefinition) {
  std::vector<cv::Mat> imgs;
  cv::Mat photo = nightburst::LoadPhoto(nightburst::OpencvData("building.jpg"), 2600, 1950);
  cv::Mat grey;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  imgs.push_back(grey);  // larger than the crop
  for (int blur : {1, 3, 7}) {
    cv::Mat g = nightburst::LoadPhoto(nightburst::SkimageData("coffee.png"), 203 + blur, 150 + 2 * blur), y;
    cv::cvtColor(g, y, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(y, y, cv::Size(blur, blur), 0);
    imgs.push_back(y);
  }
  std::vector<ImageFrame> frames;
  for (auto& m : imgs) frames.push_back(Grey(m));
  std::vector<const ImageFrame*> ptrs;
  for (auto& f : frames) ptrs.push_back(&f);
  i32 scores[4], used[4] = {1, 1, 1, 1}, ref = -5, worst = -5;
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, ptrs.data(), scores, used, 4, &ref, &worst), VL_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<u64>(scores[i]), ScoreByRule(imgs[i])) << i;
  // Packed 4:2:2 reads its luma bytes; another format scores 0.
  cv::Mat y = imgs[1];
  cv::Mat yuyv(y.rows, 2 * y.cols, CV_8UC1, cv::Scalar(128)), uyvy = yuyv.clone();
  for (int r = 0; r < y.rows; ++r)
    for (int c = 0; c < y.cols; ++c) yuyv.at<u8>(r, 2 * c) = uyvy.at<u8>(r, 2 * c + 1) = y.at<u8>(r, c);
  ImageFrame fy{PIXFMT_YUYV, y.cols, y.rows, {yuyv.data}, {static_cast<i32>(yuyv.step[0])}};
  ImageFrame fu{PIXFMT_UYVY, y.cols, y.rows, {uyvy.data}, {static_cast<i32>(uyvy.step[0])}};
  ImageFrame fb{PIXFMT_BGR24, y.cols, y.rows, {y.data}, {static_cast<i32>(y.step[0])}};
  const ImageFrame* three[3] = {&fy, &fu, &fb};
  i32 s3[3];
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, three, s3, used, 3, &ref, &worst), VL_OK);
  EXPECT_EQ(s3[0], scores[1]);
  EXPECT_EQ(s3[1], scores[1]);
  EXPECT_EQ(s3[2], 0);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(worst, 2);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(NightAlign_RankFrames(0, pool_, ptrs.data(), scores, used, 4, &ref, &worst), VL_NO_MEMORY);
}

TEST(NightSelectRules, TaskCounts) {
  const i32 expect[13] = {0, 1, 2, 3, 4, 3, 3, 4, 4, 4, 4, 4, 4};
  for (int n = 0; n <= 12; ++n) EXPECT_EQ(NightAlign_ScoreTaskCount(n), expect[n]) << n;
}

// Ranking and selection on given scores: frames whose scores are fixed by
// constant patterns make the rules visible.
namespace {

struct Scored {
  std::vector<cv::Mat> mats;
  std::vector<ImageFrame> frames;
  NightFrameList list{};
};

// A frame whose score is the given value: one vertical step edge of height
// h repeated gives a known count of large gradients; simpler: build the
// scores directly into the record and run the selection.
void RunSelect(const std::vector<i32>& scores, i32 maxFrames, i32 ref, i32 worst, std::vector<i32>* keptIdx,
               i32* refPos, NightAlignParams* p) {
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  static ImageFrame frames[NIGHT_MAX_FRAMES];
  NightFrameList list{};
  list.count = static_cast<i64>(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) {
    frames[i] = ImageFrame{};
    frames[i].iWidth = static_cast<i32>(i);  // identifies the frame
    list.frames[i] = &frames[i];
    p->aiScore[i] = scores[i];
    p->aiFrameUsed[i] = 1;
  }
  p->iMaxFrames = maxFrames;
  const ImageFrame* kept[NIGHT_MAX_FRAMES];
  i32 pos = ref, count = 0;
  NightAlign_SelectFrames(kept, &list, p, &pos, &count, worst);
  keptIdx->clear();
  for (i32 i = 0; i < count; ++i) keptIdx->push_back(kept[i]->iWidth);
  *refPos = pos;
}

}  // namespace

TEST(NightSelectRules, DropsAndLimits) {
  NightAlignParams p;
  std::vector<i32> kept;
  i32 pos = 0;
  // The 0.85 rule on each side: 85 is kept against 100 (85 > 85 is false),
  // 84 is dropped; the reference position moves down past dropped frames.
  RunSelect({84, 100, 85, 90}, 0, 1, -1, &kept, &pos, &p);
  EXPECT_EQ(kept, (std::vector<i32>{1, 2, 3}));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(p.aiFrameUsed[0], 0);
  // The worst frame goes only with more than five frames.
  RunSelect({100, 95, 90, 88, 92}, 0, 0, 3, &kept, &pos, &p);
  EXPECT_EQ(kept.size(), 5u);
  RunSelect({100, 95, 90, 88, 92, 96}, 0, 0, 3, &kept, &pos, &p);
  EXPECT_EQ(kept, (std::vector<i32>{0, 1, 2, 4, 5}));
  // iMaxFrames 3 of six distinct scores: the three best, in input order.
  RunSelect({90, 100, 95, 91, 99, 93}, 3, 1, -1, &kept, &pos, &p);
  EXPECT_EQ(kept, (std::vector<i32>{1, 2, 4}));
  EXPECT_EQ(pos, 0);
  // Ties: exactly iMaxFrames, earlier frames first, the reference inside
  // even when it is last.
  RunSelect({100, 100, 100, 100, 100}, 2, 4, -1, &kept, &pos, &p);
  EXPECT_EQ(kept, (std::vector<i32>{0, 4}));
  EXPECT_EQ(pos, 1);
  // A named reference: all scores 0, nothing dropped.
  RunSelect({0, 0, 0, 0}, 0, 2, -1, &kept, &pos, &p);
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(pos, 2);
}

TEST_F(NightSelect, BestAndWorstWithTies) {
  // Frames of chosen sharpness: a photo blurred by growing kernels.
  cv::Mat g = nightburst::LoadPhoto(nightburst::OpencvData("building.jpg"), 320, 240), y;
  cv::cvtColor(g, y, cv::COLOR_BGR2GRAY);
  std::vector<cv::Mat> m(6);
  std::vector<ImageFrame> f(6);
  std::vector<const ImageFrame*> ptr(6);
  i32 used[6] = {1, 1, 1, 1, 1, 1}, scores[6], ref, worst;
  // Six equal frames: first is best, and there is no worst (the reference
  // must never be dropped as the worst).
  for (int i = 0; i < 6; ++i) m[i] = y.clone(), f[i] = Grey(m[i]), ptr[i] = &f[i];
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, ptr.data(), scores, used, 6, &ref, &worst), VL_OK);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(worst, -1);
  // Distinct sharpness: the sharpest is the reference, the blurriest the worst.
  for (int i = 0; i < 6; ++i) cv::GaussianBlur(y, m[i], cv::Size(0, 0), 0.3 + 0.4 * ((i + 2) % 6));
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, ptr.data(), scores, used, 6, &ref, &worst), VL_OK);
  EXPECT_EQ(ref, 4);
  EXPECT_EQ(worst, 3);
  // Unused frames take no part.
  used[4] = 0;
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, ptr.data(), scores, used, 6, &ref, &worst), VL_OK);
  EXPECT_EQ(ref, 5);
  // Four frames within 85 % of the best: no worst; beyond it: the worst.
  for (int i = 0; i < 4; ++i) cv::GaussianBlur(y, m[i], cv::Size(0, 0), 0.5 + 0.02 * i);
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, ptr.data(), scores, used, 4, &ref, &worst), VL_OK);
  ASSERT_LT(scores[ref] * 0.85f, scores[3]);
  EXPECT_EQ(worst, -1);
  cv::GaussianBlur(y, m[3], cv::Size(0, 0), 3.0);
  ASSERT_EQ(NightAlign_RankFrames(0, pool_, ptr.data(), scores, used, 4, &ref, &worst), VL_OK);
  ASSERT_GT(scores[ref] * 0.85f, scores[3]);
  EXPECT_EQ(worst, 3);
}

// The noise level of flat areas follows the sensor model: a flat grey
// burst frame at ISO 1600 gives the model's luma variance (less the part the
// 7 x 7 mean keeps, 1/49).
TEST_F(NightSelect, NoiseAgainstTheSensorModel) {
  for (int v : {60, 120}) {
    cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(v, v, v));
    nightburst::AddSensorNoise(bgr, 1600, 7);
    cv::Mat nv = nightburst::ToNv21(bgr);
    ImageFrame f = nightburst::Nv21Frame(nv, 320, 240);
    f32 level = -1, bands[8];
    ASSERT_EQ(NightAlign_EstimateNoise(0, pool_, &f, &level, bands, 8, 0), VL_OK);
    // The model's variance as the frame holds it: flat, so the luma's own
    // spread; the 7 x 7 mean keeps 1/49 of it, and its truncation adds a
    // bias below one level.
    cv::Scalar mean, sd;
    cv::meanStdDev(nv.rowRange(0, 240), mean, sd);
    const double expect = sd[0] * sd[0] * 48.0 / 49.0;
    // The first-order model agrees where the noise is small against the
    // signal.
    if (v == 120) {
      auto lumaOf = [](int g) {
        cv::Mat yuv;
        cv::cvtColor(cv::Mat(2, 2, CV_8UC3, cv::Scalar(g, g, g)), yuv, cv::COLOR_BGR2YUV_I420);
        return double(yuv.at<u8>(0, 0));
      };
      const double s = nightburst::LumaNoiseSigma(1600, v) * (lumaOf(v + 20) - lumaOf(v - 20)) / 40.0;
      EXPECT_NEAR(sd[0], s, 0.1 * s);
    }
    EXPECT_NEAR(level, expect, 0.05 * expect + 1.0) << v;
    for (int b = 0; b < 8; ++b) EXPECT_GT(bands[b], 0.0f);
  }
  // A uniform frame of 0: level 0, every band 0 (any other grey loses one
  // level to the truncated reciprocal of the mean, a variance of 1); 11
  // rows: 0 without work; 12 rows of noise: too few flat samples per band.
  for (int rows : {240, 11, 12}) {
    cv::Mat m(rows, 64, CV_8UC1, cv::Scalar(0));
    if (rows == 12) {
      cv::Mat n(rows, 64, CV_8UC1);
      cv::randn(n, 90, 4);
      m = n;
    }
    ImageFrame f = Grey(m);
    f32 level = -1, bands[8];
    ASSERT_EQ(NightAlign_EstimateNoise(0, pool_, &f, &level, bands, 8, 0), VL_OK);
    if (rows == 12) {
      EXPECT_EQ(level, 0.0f);  // 12 x 64 has too few flat samples per band (999)
    } else {
      EXPECT_EQ(level, 0.0f);
      for (float b : bands) EXPECT_EQ(b, 0.0f);
    }
  }
  // Flatness: windows whose blurred values spread by less than 8 count. On
  // ramps of slope 0.7 (spread 0.7^2 x 63 / 12 = 2.6) the noise is measured;
  // on slope 1.5 (spread 11.8) nothing is.
  for (double slope : {0.7, 1.5}) {
    cv::Mat r(160, 160, CV_32F);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 160; ++x) r.at<float>(y, x) = static_cast<float>(20 + slope * x);
    cv::Mat n(160, 160, CV_32F), ramp;
    cv::randn(n, 0, 3);
    cv::Mat(r + n).convertTo(ramp, CV_8U);
    ImageFrame f = Grey(ramp);
    f32 level = -1, bands[8];
    ASSERT_EQ(NightAlign_EstimateNoise(0, pool_, &f, &level, bands, 8, 0), VL_OK);
    if (slope < 1)
      EXPECT_NEAR(level, 9.0 * 48 / 49 + 1 / 12.0, 2.0) << slope;
    else
      EXPECT_EQ(level, 0.0f) << slope;
  }
  cv::Mat m(64, 64, CV_8UC1, cv::Scalar(90));
  ImageFrame f = Grey(m);
  f32 level, bands[8];
  ASSERT_EQ(NightAlign_EstimateNoise(0, pool_, &f, &level, bands, 8, 0), VL_OK);
  EXPECT_EQ(level, 1.0f);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(NightAlign_EstimateNoise(0, pool_, &f, &level, bands, 8, 0), VL_NO_MEMORY);
}
