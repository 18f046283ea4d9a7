// Pyramid blending: one-hot and equal-image blends against their inputs, the
// one-level blend and the merge against the weighted-mean rule, the level
// count, the 8-bit narrowing, the stretch and the weight smoothing against
// cv::boxFilter window sums; every allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuse_support.h"
#include "hdrpipe/fuse/hdr_blend.h"
#include "pyramid_reference.h"

namespace {

using fusetest::Arena;
using fusetest::GrayFrame;

// The blend tests pass raw pointers into these planes, so a BlendIn has to outlive the call that
// uses it.
struct BlendIn {
  cv::Mat a, b, wa, wb;
};

// The four planes come from consecutive seeds, so one seed reproduces the whole set. Tests then
// overwrite parts of the weights to force the cases they need.
BlendIn RandomInputs(int w, int h, uint32_t seed) {
  BlendIn in;
  in.a = vltest::RandomPlane(w, h, seed, 3);
  in.b = vltest::RandomPlane(w, h, seed + 1, 5);
  in.wa = vltest::RandomPlane(w, h, seed + 2);
  in.wb = vltest::RandomPlane(w, h, seed + 3, 1);
  return in;
}

// Image A travels as an ImageFrame and the other planes as one-element pointer and stride arrays.
// The strides are in bytes, also for the 16-bit output. Only out's pointer is handed over, so the
// caller must have allocated it as CV_16SC1 at the image size.
int Blend(MemHandle mem, BlendIn& in, cv::Mat& out, int levels) {
  ImageFrame A = GrayFrame(in.a);
  u8* bp[1] = {in.b.data};
  i32 bs[1] = {static_cast<i32>(in.b.step[0])};
  u8* wap[1] = {in.wa.data};
  i32 was[1] = {static_cast<i32>(in.wa.step[0])};
  u8* wbp[1] = {in.wb.data};
  i32 wbs[1] = {static_cast<i32>(in.wb.step[0])};
  i16* op[1] = {out.ptr<i16>()};
  i32 os[1] = {static_cast<i32>(out.step[0])};
  return HdrPyramid_BlendTwo(mem, &A, bp, bs, wap, was, wbp, wbs, op, os, levels);
}

// Blend results carry four fractional bits, so an untouched input pixel v is expected as 16 * v.
// The largest, 255 * 16 = 4080, fits i16.
cv::Mat Times16(const cv::Mat& m) {
  cv::Mat r;
  m.convertTo(r, CV_16S, 16);
  return r;
}

// A positive third argument is taken as the count; zero or less means halving the smaller side
// down to 1. The expected counts fit halving that rounds a half to the even neighbour: 100 -> 50
// -> 25 -> 12 -> 6 -> 3 -> 2 -> 1 is 8 levels. Always rounding down would give 7 here, and always
// rounding up would give 6 for side 17.
TEST(LevelCount, AutomaticFromSmallerSide) {
  EXPECT_EQ(8, HdrPyramid_LevelCount(100, 120, 0));
  EXPECT_EQ(1, HdrPyramid_LevelCount(1, 1, 0));
  EXPECT_EQ(1, HdrPyramid_LevelCount(1, 50, -3));
  EXPECT_EQ(2, HdrPyramid_LevelCount(2, 50, 0));
  EXPECT_EQ(1, HdrPyramid_LevelCount(100, 100, 1));
  EXPECT_EQ(6, HdrPyramid_LevelCount(100, 100, 6));
  // 16 -> 8 (floor) -> 4 -> 2 -> 1; 15 -> 8 (ceil) -> 4 -> 2 -> 1.
  EXPECT_EQ(5, HdrPyramid_LevelCount(16, 16, 0));
  EXPECT_EQ(5, HdrPyramid_LevelCount(15, 15, 0));
  EXPECT_EQ(5, HdrPyramid_LevelCount(17, 17, 0));  // 17 -> 8 -> 4 -> 2 -> 1
  EXPECT_EQ(6, HdrPyramid_LevelCount(33, 33, 0));  // 33 -> 16 -> 8 -> 4 -> 2 -> 1
}

// Parameters are width, height and requested levels, where 0 asks for the automatic count.
class BlendSizes : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

// With all weight on one image, the result must equal that image bit for bit, so any loss between
// taking the levels apart and adding them up again shows here.
TEST_P(BlendSizes, OneHotWeightsGiveTheSelectedInput) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam()), levels = std::get<2>(GetParam());
  for (int pick = 0; pick < 2; ++pick) {
    BlendIn in = RandomInputs(w, h, 100u + w + h);
    in.wa.setTo(pick == 0 ? 255 : 0);
    in.wb.setTo(pick == 0 ? 0 : 255);
    // -1 is not a multiple of 16, so a pixel the blend never writes counts as a mismatch.
    cv::Mat out(h, w, CV_16SC1, cv::Scalar(-1));
    ASSERT_EQ(0, Blend(0, in, out, levels));
    EXPECT_EQ(0, cv::countNonZero(out != Times16(pick == 0 ? in.a : in.b))) << pick;
  }
}

TEST_P(BlendSizes, EqualImagesComeBackWhateverTheWeights) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam()), levels = std::get<2>(GetParam());
  BlendIn in = RandomInputs(w, h, 200u + w * h);
  in.a.copyTo(in.b);
  // With h = 80, rows 0 to 25 have no weight at all and rows 26 to 39 have weight only from B.
  // With h = 1 both ranges are empty.
  in.wa.rowRange(0, h / 2).setTo(0);  // both weights zero somewhere
  in.wb.rowRange(0, h / 3).setTo(0);
  cv::Mat out(h, w, CV_16SC1);
  ASSERT_EQ(0, Blend(0, in, out, levels));
  EXPECT_EQ(0, cv::countNonZero(out != Times16(in.a)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlendSizes,
                         ::testing::Values(std::make_tuple(100, 80, 0), std::make_tuple(37, 23, 0),
                                           std::make_tuple(64, 64, 6), std::make_tuple(15, 9, 0),
                                           std::make_tuple(1, 1, 0), std::make_tuple(40, 30, 4)));

TEST(Blend, OneLevelIsTheWeightedMeanOfTheWidenedInputs) {
  BlendIn in = RandomInputs(29, 17, 7);
  in.wa.colRange(0, 5).setTo(0);
  in.wb.colRange(0, 3).setTo(0);  // columns 0..2: both weights zero, B wins
  cv::Mat out(17, 29, CV_16SC1);
  ASSERT_EQ(0, Blend(0, in, out, 1));
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 29; ++x) {
      const int a = 16 * in.a.at<u8>(y, x), b = 16 * in.b.at<u8>(y, x);
      // Weights are widened by 16 like the pixels. The largest sum of products is 2 * 4080 * 4080,
      // about 33 million, which fits int.
      const int wa = 16 * in.wa.at<u8>(y, x), wb = 16 * in.wb.at<u8>(y, x), s = wa + wb;
      // Adding s / 2 rounds to nearest: a = 16, b = 32 with raw weights 1 and 2 gives (256 + 1024
      // + 24) / 48 = 27, for a true mean of 26.67.
      const int want = s == 0 ? b : (wa * a + wb * b + s / 2) / s;
      ASSERT_EQ(want, out.at<i16>(y, x)) << x << "," << y;
    }
}

class BlendReference : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(BlendReference, MatchesPyramidBlendOfReferenceKernels) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam()), levels = std::get<2>(GetParam());
  BlendIn in = RandomInputs(w, h, 300u + w * 3 + h);
  in.wa.colRange(0, w / 2).setTo(0);  // a seam, and a band where both weights are zero
  in.wb.rowRange(0, h / 5).setTo(0);
  cv::Mat out(h, w, CV_16SC1);
  ASSERT_EQ(0, Blend(0, in, out, levels));
  // The level count comes from the library itself, so this comparison cannot notice a wrong count;
  // the LevelCount test pins that.
  const cv::Mat want = fusetest::ReferenceBlend(in.a, in.b, in.wa, in.wb, HdrPyramid_LevelCount(w, h, levels));
  EXPECT_EQ(0, cv::countNonZero(out != want));
}

// Large-pair and small-pair levels, odd sides, both level rules.
INSTANTIATE_TEST_SUITE_P(Sizes, BlendReference,
                         ::testing::Values(std::make_tuple(128, 64, 0), std::make_tuple(37, 23, 0),
                                           std::make_tuple(50, 41, 4), std::make_tuple(13, 31, 0),
                                           std::make_tuple(3, 2, 0)));

TEST(Blend, EachAllocationFailingGivesNoMemoryAndLeavesNothing) {
  Arena arena(4 << 20);
  BlendIn in = RandomInputs(48, 40, 3);
  cv::Mat out(40, 48, CV_16SC1, cv::Scalar(77));
  const int n = fusetest::EachAllocationFails(arena, [&] {
    // Refilled on each run, because a run that succeeds overwrites the marker value.
    out.setTo(77);
    const int rc = Blend(arena.handle(), in, out, 0);
    // A failed blend must not have written a single output pixel.
    if (rc != 0) EXPECT_EQ(0, cv::countNonZero(out != 77));
    return rc;
  }, 4);
  EXPECT_GT(n, 3);
}

TEST(Blend, NullArgumentsAreRefused) {
  BlendIn in = RandomInputs(8, 8, 1);
  cv::Mat out(8, 8, CV_16SC1);
  i16* op[1] = {out.ptr<i16>()};
  i32 os[1] = {16};
  u8* p[1] = {in.b.data};
  i32 s[1] = {8};
  // Only the image frame is null, so the status 2 is owed to that argument alone.
  EXPECT_EQ(2, HdrPyramid_BlendTwo(0, nullptr, p, s, p, s, p, s, op, os, 0));
}

TEST(MergeLevel, ZeroWeightsGiveBAndOtherwiseTheRoundedMean) {
  const i16 a[5] = {100, 100, -50, 4080, 7};
  const i16 b[5] = {300, 300, 50, 0, 9};
  const i16 wa[5] = {0, 1, 1, 3, 1};
  const i16 wb[5] = {0, 1, 2, 1, 0};
  i16 out[5];
  HdrPyramid_MergeLevel(a, b, wa, wb, out, 5, 1);
  EXPECT_EQ(300, out[0]);
  EXPECT_EQ((100 + 300 + 1) / 2, out[1]);
  EXPECT_EQ((-50 + 100 + 1) / 3, out[2]);  // 51 / 3 = 17
  EXPECT_EQ((3 * 4080 + 2) / 4, out[3]);
  EXPECT_EQ(7, out[4]);
  const i16 an[1] = {-100}, bn[1] = {-1}, wan[1] = {1}, wbn[1] = {2};
  HdrPyramid_MergeLevel(an, bn, wan, wbn, out, 1, 1);
  // -101 / 3 gives -33, where an arithmetic floor would give -34; a vectorised or shift-based
  // merge has to keep this.
  EXPECT_EQ((-100 - 2 + 1) / 3, out[0]);  // truncation toward zero: -33
}

// The rule is (v + 8) >> 4 clamped to 0..255: 23 gives 31 >> 4 = 1, 24 gives 2, and 4088 gives
// 256, clamped to 255. For 32767 the added 8 leaves the i16 range, so a sum wrapped to 16 bits
// would turn white into black.
TEST(ToU8, RoundsShiftsAndClamps) {
  const i16 src[9] = {-8, -9, 7, 8, 23, 24, 4087, 4088, 32767};
  const u8 want[9] = {0, 0, 0, 1, 1, 2, 255, 255, 255};
  u8 dst[9];
  HdrPlane_ToU8(src, 9, 1, 9, dst, 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(want[i], dst[i]) << src[i];
}

TEST(ToU8, HonoursPitches) {
  cv::Mat src = fusetest::RandomI16(6, 10, 3, -100, 4200);
  cv::Mat big(6, 16, CV_16SC1);
  src.copyTo(big.colRange(0, 10));
  cv::Mat dst(6, 13, CV_8UC1, cv::Scalar(9));
  // The source pitch counts i16 elements, 16 per row, not bytes as in the blend's strides. The
  // three spare destination columns must keep their 9.
  HdrPlane_ToU8(big.ptr<i16>(), 10, 6, 16, dst.data, 13);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(std::min(std::max((src.at<i16>(y, x) + 8) >> 4, 0), 255), dst.at<u8>(y, x));
    for (int x = 10; x < 13; ++x) EXPECT_EQ(9, dst.at<u8>(y, x));
  }
}

TEST(Stretch, ClampsAndScalesLinearly) {
  cv::Mat m = (cv::Mat_<i16>(1, 7) << -5, 99, 100, 150, 300, 301, 4000);
  ImageFrame f = GrayFrame(m);
  // The upper bound comes before the lower one, and the plane is changed in place: 150 becomes
  // (150 - 100) * 1000 / 200 = 250.
  HdrPyramid_Stretch(&f, 300, 100, 1000);
  const i16 want[7] = {0, 0, 0, 250, 1000, 1000, 1000};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(want[i], m.at<i16>(0, i)) << i;
  cv::Mat t = (cv::Mat_<i16>(1, 4) << 0, 10, 200, 1000);
  ImageFrame g = GrayFrame(t);
  HdrPyramid_Stretch(&g, 7, 3, 100);  // (v - 3) * 100 / 4 truncates
  EXPECT_EQ(0, t.at<i16>(0, 0));
  EXPECT_EQ(100, t.at<i16>(0, 1));
  cv::Mat e = (cv::Mat_<i16>(1, 3) << 5, 500, -5);
  ImageFrame h = GrayFrame(e);
  // Equal bounds leave no range to divide by; the whole plane becomes 0, even values at or above
  // the bound.
  HdrPyramid_Stretch(&h, 500, 500, 4095);
  EXPECT_EQ(0, cv::countNonZero(e));
  cv::Mat r = (cv::Mat_<i16>(1, 2) << 4, 5);
  ImageFrame k = GrayFrame(r);
  HdrPyramid_Stretch(&k, 7, 3, 10);  // (4 - 3) * 10 / 4 = 2, (5 - 3) * 10 / 4 = 5
  EXPECT_EQ(2, r.at<i16>(0, 0));
  EXPECT_EQ(5, r.at<i16>(0, 1));
}

// The smoothing rule from cv::boxFilter's unnormalised window sums.
cv::Mat ReferenceSmooth(const cv::Mat& w, const cv::Mat& m) {
  cv::Mat S;
  cv::boxFilter(w, S, CV_32S, cv::Size(33, 33), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  cv::Mat out(w.size(), CV_8UC1);
  for (int y = 0; y < w.rows; ++y)
    for (int x = 0; x < w.cols; ++x) {
      // 60 / 65536 stands in for 1 / 1089, the 33 x 33 window, and is slightly smaller. A window
      // full of 255 therefore gives 254, and the mean cannot exceed 255.
      const int mean = (S.at<int>(y, x) * 60) >> 16, mk = m.at<u8>(y, x);
      // The mask is the share of the original weight, out of 256. Mask 0 gives the pure mean, but
      // 255 still lets 1/256 of it in: weight 200 over mean 0 becomes 51128 >> 8 = 199.
      out.at<u8>(y, x) = cv::saturate_cast<u8>((mean * (256 - mk) + w.at<u8>(y, x) * mk + 128) >> 8);
    }
  return out;
}

class SmoothSizes : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Smoothing runs in place, yet its window sums must use the weights from before the call; reading
// rows already smoothed would break the match. The expected plane is computed first for the same
// reason.
TEST_P(SmoothSizes, MatchesWindowSumsOfTheOriginalWeights) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  cv::Mat wt = vltest::RandomPlane(w, h, 40u + w, 7);
  cv::Mat mask = vltest::RandomPlane(w, h, 41u + h, 2);
  mask.colRange(0, w / 3).setTo(0);
  mask.rowRange(0, h / 4).setTo(255);
  const cv::Mat want = ReferenceSmooth(wt.clone(), mask);
  ASSERT_EQ(0, HdrWeight_SmoothUnderMask(0, wt.data, w, h, static_cast<i32>(wt.step[0]), mask.data,
                                         static_cast<i32>(mask.step[0])));
  EXPECT_EQ(0, cv::countNonZero(wt != want));
}

// Planes smaller and larger than the 33-pixel window.
INSTANTIATE_TEST_SUITE_P(Sizes, SmoothSizes,
                         ::testing::Values(std::make_tuple(1, 1), std::make_tuple(10, 7), std::make_tuple(33, 33),
                                           std::make_tuple(90, 61)));

TEST(Smooth, ConstantPlaneUnderZeroMaskBecomesTheScaledMean) {
  cv::Mat wt(40, 50, CV_8UC1, cv::Scalar(200));
  cv::Mat mask(40, 50, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(0, HdrWeight_SmoothUnderMask(0, wt.data, 50, 40, 50, mask.data, 50));
  // Replicated borders give edge pixels a full window too, so one value holds for the whole plane.
  // The sum 200 * 1089 = 217800 needs more than 16 bits.
  const int want = (200 * 1089 * 60) >> 16;  // 199
  EXPECT_EQ(0, cv::countNonZero(wt != want));
}

TEST(Smooth, AllocationFailureLeavesThePlane) {
  Arena arena(1 << 20);
  cv::Mat wt = vltest::RandomPlane(40, 30, 5), mask = vltest::RandomPlane(40, 30, 6);
  const cv::Mat before = wt.clone();
  fusetest::EachAllocationFails(arena, [&] {
    // Restores the weights, since a successful run replaces them in place.
    before.copyTo(wt);
    const int rc = HdrWeight_SmoothUnderMask(arena.handle(), wt.data, 40, 30, 40, mask.data, 40);
    // Failure must leave the weights as they were, so nothing may be written before the last
    // allocation that can fail.
    if (rc != 0) EXPECT_EQ(0, cv::countNonZero(wt != before));
    return rc;
  }, 4);
}

}  // namespace
