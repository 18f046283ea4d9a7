// How well the blob's map ranks depth on real pairs with ground truth (aloe
// from opencv-doc, motorcycle from python3-skimage), held at what the still
// job measured with a small margin: Spearman's rank correlation with the
// truth over the known pixels and the share of wrongly ordered pairs among
// those whose true disparities differ by more than a tenth of the range.
// A change that loses depth order fails here; tools/vorlune_depth_quality
// gives the step-by-step table behind these figures.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/depth_truth.h"
#include "support/still_job.h"

namespace {

struct Held {
  const char* name;
  double spearman;    // at least
  double wrongPairs;  // at most
};

void CheckPair(const vltest::TruthPair& p, const Held& held) {
  const int W = p.left.cols & ~1, H = p.left.rows & ~1;
  std::vector<u8> blob;
  ASSERT_EQ(vltest::RunStillDisparity(p.left, p.right, 60.0, &blob), VL_OK);
  const cv::Mat map = vltest::BlobMap(blob);
  ASSERT_FALSE(map.empty());
  const cv::Mat gt = vltest::TruthAtSize(p.truth(cv::Rect(0, 0, W, H)), map.size());
  // The blob's map holds 255 at the far end and no empty pixel.
  cv::Mat nearness;
  cv::subtract(cv::Scalar(255), map, nearness, cv::noArray(), CV_32F);
  EXPECT_EQ(cv::countNonZero(map == 0), 0);
  const vltest::DepthScore s = vltest::ScoreDepth(nearness, gt);
  std::printf("%s: Spearman %.5f, wrong pairs %.4f %% over %ld pixels\n", held.name, s.spearman,
              100.0 * s.wrongPairs, s.count);
  EXPECT_GE(s.spearman, held.spearman);
  EXPECT_LE(s.wrongPairs, held.wrongPairs);
}

}  // namespace

TEST(DepthQuality, AloeBlobRanksDepth) {
  const vltest::TruthPair p = vltest::LoadAloeTruth();
  if (!p.ok) GTEST_SKIP() << "aloe sample images not installed";
  CheckPair(p, {"aloe", 0.9745, 0.0136});
}

TEST(DepthQuality, MotorcycleBlobRanksDepth) {
  const vltest::TruthPair p = vltest::LoadMotorcycleTruth();
  if (!p.ok) GTEST_SKIP() << "motorcycle sample pair not installed";
  CheckPair(p, {"motorcycle", 0.9575, 0.0250});
}

// The scoring itself, against brute force over every pair and a rank
// correlation written out, on a small map with ties and unknown pixels.
TEST(DepthQuality, ScoresMatchTheirDefinitions) {
  cv::RNG rng(5);
  cv::Mat truth(9, 11, CV_32F), near(9, 11, CV_32F);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      const float t = static_cast<float>(rng.uniform(0, 40));
      truth.at<float>(y, x) = (x + y) % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : t;
      near.at<float>(y, x) = static_cast<float>(static_cast<int>(t + rng.uniform(-8, 8)) / 3);  // ties
    }
  std::vector<double> t, v;
  for (int i = 0; i < truth.rows * truth.cols; ++i)
    if (!std::isnan(truth.at<float>(i))) {
      t.push_back(truth.at<float>(i));
      v.push_back(near.at<float>(i));
    }
  const double lo = *std::min_element(t.begin(), t.end()), hi = *std::max_element(t.begin(), t.end());
  double wrong = 0, pairs = 0;
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = 0; j < t.size(); ++j)
      if (t[i] > t[j] + (hi - lo) / 10) {
        pairs += 1;
        wrong += v[i] < v[j] ? 1.0 : (v[i] == v[j] ? 0.5 : 0.0);
      }
  // Spearman: Pearson correlation of mid-ranks.
  auto ranks = [](const std::vector<double>& a) {
    std::vector<double> r(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      double below = 0, same = 0;
      for (double b : a) below += b < a[i], same += b == a[i];
      r[i] = below + (same - 1) / 2;
    }
    return r;
  };
  const std::vector<double> rt = ranks(t), rv = ranks(v);
  double mt = 0, mv = 0;
  for (size_t i = 0; i < rt.size(); ++i) mt += rt[i], mv += rv[i];
  mt /= rt.size(), mv /= rv.size();
  double stv = 0, stt = 0, svv = 0;
  for (size_t i = 0; i < rt.size(); ++i)
    stv += (rt[i] - mt) * (rv[i] - mv), stt += (rt[i] - mt) * (rt[i] - mt), svv += (rv[i] - mv) * (rv[i] - mv);
  const vltest::DepthScore s = vltest::ScoreDepth(near, truth);
  EXPECT_NEAR(s.wrongPairs, wrong / pairs, 1e-12);
  EXPECT_NEAR(s.spearman, stv / std::sqrt(stt * svv), 1e-12);
  EXPECT_EQ(s.count, static_cast<long>(t.size()));
  EXPECT_DOUBLE_EQ(s.coverage, 1.0);
  // A map that reverses the order gets every clear pair wrong.
  const vltest::DepthScore r = vltest::ScoreDepth(-truth, truth);
  EXPECT_DOUBLE_EQ(r.wrongPairs, 1.0);
  EXPECT_NEAR(r.spearman, -1.0, 1e-12);
}

// The truth of the motorcycle pair comes out of NumPy's archive whole.
TEST(DepthQuality, MotorcycleTruthIsRead) {
  const vltest::TruthPair p = vltest::LoadMotorcycleTruth();
  if (!p.ok) GTEST_SKIP() << "motorcycle sample pair not installed";
  EXPECT_EQ(p.truth.size(), cv::Size(741, 500));
  double lo, hi;
  cv::minMaxIdx(p.truth, &lo, &hi, nullptr, nullptr, p.truth == p.truth);
  const double known = cv::countNonZero(p.truth == p.truth) / static_cast<double>(p.truth.total());
  std::printf("motorcycle truth: %.1f .. %.1f px, %.1f %% known\n", lo, hi, 100.0 * known);
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 200.0);
  EXPECT_GT(known, 0.5);
  EXPECT_LT(known, 1.0);
  EXPECT_TRUE(vltest::ReadNpzFloat("/nonexistent.npz").empty());
}
