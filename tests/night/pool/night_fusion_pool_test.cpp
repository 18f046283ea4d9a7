// Align-and-fuse on real pools (the thread sanitizer build runs this
// folder): the same bytes at every thread count, on every run, with the
// 36-tile grid and the half-resolution path (the up-scaler's own threads).
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "night/align/night_align.h"
#include "night/night_burst.h"
#include "night/night_image.h"
#include "support/pooled.h"

namespace {

cv::Mat Fuse(WorkerPool* pool, const nightburst::Burst& b, int reduce) {
  std::vector<cv::Mat> mats;
  std::vector<ImageFrame> img;
  for (const cv::Mat& m : b.nv21) mats.push_back(m.clone());
  for (cv::Mat& m : mats) img.push_back(nightburst::Nv21Frame(m, b.width, b.height));
  NightFrameList list{};
  list.count = static_cast<i64>(img.size());
  for (size_t i = 0; i < img.size(); ++i) list.frames[i] = &img[i];
  NightAlignParams p;
  NightAlign_InitParams(&p);
  p.iRefIndex = 0;
  p.iReduceMode = reduce;
  cv::Mat out(b.height * 3 / 2, b.width, CV_8U, cv::Scalar(1));
  ImageFrame o = nightburst::Nv21Frame(out, b.width, b.height);
  EXPECT_EQ(NightAlign_Run(nullptr, pool, &list, &o, &p), VL_OK);
  NightImg_Free(0, &p.stTexture);
  return out;
}

nightburst::Burst Scene(int frames, int w, int h, uint32_t seed) {
  cv::setNumThreads(0);
  nightburst::BurstSpec spec;
  spec.photo = nightburst::kSyntheticScene;
  spec.width = w, spec.height = h, spec.frames = frames, spec.seed = seed;
  spec.maxShift = 2.0;
  return nightburst::MakeBurst(spec);
}

}  // namespace

TEST(NightFusionPool, SameBytesAtEveryThreadCount) {
  // 1088 x 736: 6 x 6 tiles over eight tasks; 320 x 240: four tiles.
  const nightburst::Burst small = Scene(3, 320, 240, 3), large = Scene(2, 1088, 736, 4);
  for (const nightburst::Burst* b : {&small, &large})
    for (int reduce : {0, 1}) {
      if (b == &large && reduce) continue;
      const cv::Mat one = Fuse(nullptr, *b, reduce);
      for (u32 threads : {1u, 4u}) {
        vltest::ScopedPool pool(threads);
        for (int rep = 0; rep < 2; ++rep)
          EXPECT_EQ(cv::norm(Fuse(pool, *b, reduce), one, cv::NORM_INF), 0.0) << threads << " " << reduce;
      }
    }
}
