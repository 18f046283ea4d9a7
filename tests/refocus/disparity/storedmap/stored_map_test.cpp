/*
 * Checks how stored 16-bit maps are judged usable, split or saturated to 8 bits, and sampled into
 * the working view through a pair of coordinate maps, with an optional turn. A small rig owns the
 * buffers and a state that points into them, and each test changes the rig before calling. The
 * direct conversions are checked with worked values first and then serve as the reference for the
 * sampled results.
 */
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/stored_map.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// The state holds raw pointers into the vectors, the frame and calib of the same object, so a
// copied Rig would still point at the original's members.
struct Rig {
  int calib = 1;
  std::vector<u16> tagged, plain;
  std::vector<f32> mx, my;
  ImageFrame frame{};
  RefocusDispState s{};
  // Working size, frame size and map size W x H; stored maps w x h.
  Rig(int W, int H, int w, int h, float scale = 1.0f, float shift = 0.0f) {
    tagged.resize(static_cast<size_t>(w) * h);
    plain.resize(static_cast<size_t>(w) * h);
    cv::RNG rng(5);
    // The full 16-bit range exercises all the tag bits, while plain values up to 599 make many
    // entries saturate at 255.
    for (auto& v : tagged) v = static_cast<u16>(rng.uniform(0, 65536));
    for (auto& v : plain) v = static_cast<u16>(rng.uniform(0, 600));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Each view pixel looks up the frame position scale * x + shift; the defaults make this
        // the identity.
        mx.push_back(scale * x + shift);
        my.push_back(scale * y + shift);
      }
    frame.uPixFmt = PIXFMT_NV21;
    frame.iWidth = W;
    frame.iHeight = H;
    s.calibRecord = &calib;
    s.mainFrame = &frame;
    s.workWidth = W;
    s.workHeight = H;
    s.maps[0] = {mx.data(), my.data(), W, H};
    s.taggedMap = {tagged.data(), w, h};
    s.plainMap = {plain.data(), w, h};
  }
};

TEST(StoredMap, ValidRatioNeedsATenthAndTheEnableFlag) {
  Rig r(10, 10, 10, 10);
  std::fill(r.tagged.begin(), r.tagged.end(), 0);
  // Ten distinct entries out of 100, exactly a tenth, which is still enough. Clearing one below
  // leaves nine and fails.
  for (int i = 0; i < 10; ++i) r.tagged[i * 7] = 5;
  r.s.storedMapEnable = 1;
  DisparityValidRatio_Check(&r.s);
  EXPECT_EQ(r.s.storedMapValid, 1u);
  EXPECT_EQ(r.s.plainMapFlag, 1u);
  r.tagged[0] = 0;
  r.s.plainMapFlag = 0;
  DisparityValidRatio_Check(&r.s);
  EXPECT_EQ(r.s.storedMapValid, 0u);
  EXPECT_EQ(r.s.plainMapFlag, 0u);
  // Back to a tenth, so the cleared enable flag alone must make the map invalid.
  r.tagged[0] = 1;
  r.s.storedMapEnable = 0;
  DisparityValidRatio_Check(&r.s);
  EXPECT_EQ(r.s.storedMapValid, 0u);
}

TEST(StoredMap, SplitAndSaturate) {
  Rig r(4, 1, 4, 1);
  // The top three bits stay in place as the tag, and the low 13 bits are divided by 32 for the
  // level: 5 << 13 gives tag 0xA0, and 291 gives level 9.
  r.tagged = {static_cast<u16>((5u << 13) | 291u), static_cast<u16>(1u << 13), static_cast<u16>((2u << 13) | 8191u), 0};
  r.plain = {300, 200, 255, 256};
  // Assigning a vector may move its storage, so the descriptors are pointed at it again.
  r.s.taggedMap.data = r.tagged.data();
  r.s.plainMap.data = r.plain.data();
  cv::Mat level(1, 4, CV_8U), tag(1, 4, CV_8U), u8m(1, 4, CV_8U);
  DispMap_SplitTagLevel(&r.s, &level, &tag, 8192);
  EXPECT_EQ(tag.at<u8>(0, 0), 0xA0);
  EXPECT_EQ(level.at<u8>(0, 0), 9);
  EXPECT_EQ(tag.at<u8>(0, 1), 0x20);
  EXPECT_EQ(level.at<u8>(0, 1), 0);
  EXPECT_EQ(level.at<u8>(0, 2), (8191 >> 5) & 0xFF);
  DispMap_SaturateU8(&r.s, &u8m);
  EXPECT_EQ(cv::countNonZero(u8m != (cv::Mat_<u8>(1, 4) << 255, 200, 255, 255)), 0);
}

TEST(StoredMap, IdentityGeometryGivesTheMapsAndTurnsFollowOpenCv) {
  Rig r(40, 30, 40, 30);
  cv::Mat lv(30, 40, CV_8U), tg(30, 40, CV_8U), pl(30, 40, CV_8U);
  cv::Mat wantL(30, 40, CV_8U), wantT(30, 40, CV_8U), wantP(30, 40, CV_8U);
  // All sizes are equal and the coordinate maps are the identity, so sampling must reproduce the
  // direct conversion exactly.
  DispMap_SplitTagLevel(&r.s, &wantL, &wantT, 8192);
  DispMap_SaturateU8(&r.s, &wantP);
  i32 angle = 0;
  ASSERT_EQ(DispMap_ToTagAndLevel(&r.s, &lv, &tg, &angle), VL_OK);
  ASSERT_EQ(DispMap_ToU8(&r.s, &pl, &angle), VL_OK);
  EXPECT_EQ(cv::norm(lv, wantL, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(tg, wantT, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(pl, wantP, cv::NORM_INF), 0);
  vltest::ScopedPool pool(2);
  r.s.pool = pool;
  for (auto [a, flag] : {std::pair<int, int>{90, cv::ROTATE_90_CLOCKWISE}, std::pair<int, int>{180, cv::ROTATE_180},
                         std::pair<int, int>{270, cv::ROTATE_90_COUNTERCLOCKWISE}}) {
    const bool q = a != 180;
    // Quarter turns need an output with its sides swapped, 40 rows by 30 columns.
    cv::Mat out(q ? 40 : 30, q ? 30 : 40, CV_8U), want;
    angle = a;
    ASSERT_EQ(DispMap_ToU8(&r.s, &out, &angle), VL_OK);
    cv::rotate(wantP, want, flag);
    EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0) << a;
  }
  angle = 45;
  EXPECT_EQ(DispMap_ToU8(&r.s, &pl, &angle), VL_UNSUPPORTED);
}

TEST(StoredMap, SamplingScalesAndPadsByReflection) {
  // Working and map size 60 x 40, frame 60 x 40, stored maps 30 x 20 (kx = 2).
  Rig r(60, 40, 30, 20, 1.0f, -3.0f);  // reaches 3 frame pixels (1.5 map pixels) out
  cv::Mat src(20, 30, CV_8U);
  DispMap_SaturateU8(&r.s, &src);
  cv::Mat padded;
  // This reflection does not repeat the edge pixel: column -1 reads column 1.
  cv::copyMakeBorder(src, padded, 20, 20, 20, 20, cv::BORDER_REFLECT_101);
  cv::Mat dst(20, 30, CV_8U), want(20, 30, CV_8U);
  for (int rr = 0; rr < 20; ++rr)
    for (int c = 0; c < 30; ++c) {
      // Output row 5 reads map row 10, since 10.5 is truncated.
      const int mr = std::min(39, static_cast<int>(2.0f * rr + 0.5f)), mc = std::min(59, static_cast<int>(2.0f * c + 0.5f));
      // Dividing by 2 turns frame pixels into stored-map pixels. For column 0 the map holds -3, so
      // u is -1.5, the index is -1 and the reflected sample comes from column 1.
      const float u = r.mx[mr * 60 + mc] / 2.0f, v = r.my[mr * 60 + mc] / 2.0f;
      want.at<u8>(rr, c) = padded.at<u8>(static_cast<int>(v + 0.5) + 20, static_cast<int>(u + 0.5) + 20);
    }
  ASSERT_EQ(DispMap_SampleToView(&r.s, &src, &dst), VL_OK);
  EXPECT_EQ(cv::norm(dst, want, cv::NORM_INF), 0);
  // Here y runs from -40 to -1, so the view lies wholly above the frame, up to 20 map pixels out,
  // and the call reports missing input.
  Rig far(60, 40, 30, 20, 1.0f, -40.0f);
  EXPECT_EQ(DispMap_SampleToView(&far.s, &src, &dst), VL_MISSING_INPUT);
  r.s.calibRecord = nullptr;
  EXPECT_EQ(DispMap_SampleToView(&r.s, &src, &dst), VL_BAD_ARG);
}

}  // namespace
