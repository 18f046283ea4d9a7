// Hostile input to the EPRT entry points: pitches shorter than rows,
// homographies of NaN, zeros or rank two, huge and mismatched sizes and null
// pointers are answered with a status (never an abort or a silent identity)
// and leave every output as it was.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "calib/eprt_fundamental.h"
#include "calib/eprt_model.h"
#include "calib/eprt_rectify_ls.h"
#include "calib/eprt_scale.h"
#include "calib/eprt_views.h"
#include "calib/eprt_warp.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Each test calls EPRT entry points with one argument spoiled at a time and compares the returned
// status with the expected one. Outputs are filled beforehand with a marker, 0xEE for bytes and -7
// for numbers, and read back afterwards, so a write before the refusal shows up. Most cases sit in
// tables of named lambdas that capture the test's local buffers by reference and run in a loop
// while those buffers are alive. The bad homographies are shared by the view, result and image
// warp tests.
constexpr u8 kUntouched = 0xEE;
// Both are even, so the half-size chroma comes out whole: 24 rows of 32 pairs, which is 64 bytes a
// row, the same as a luma row.
constexpr int kW = 64, kH = 48;

// One table row. The call is stored, not made, when the table is built, so buffers can be refilled
// between rows; it must run before the locals it captured go out of scope. The name is printed
// when the status differs.
struct BadCall {
  const char* name;
  std::function<i32()> call;
  i32 expect;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kId[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// An invertible matrix (determinant 1.0001) used as the valid partner of a bad one, so that a
// refusal can come only from the other argument.
const double kShift[9] = {1, 0.01, 2.5, -0.01, 1, -1.5, 0, 0, 1};
const double kZero[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
// Finite entries and a last element of 1 make this look usable; only the whole determinant gives
// it away: 2.5 + 2 - 4.5 = 0.
const double kRank2[9] = {1, 2, 3, 2, 4, 6, 0.5, 0.25, 1};  // rows 0 and 1 dependent
// A NaN compares unequal to zero, so a determinant test written as "equals zero" would let this
// matrix through.
const double kNaNH[9] = {1, 0, kNaN, 0, 1, 0, 0, 0, 1};
// Cofactor expansion multiplies the infinity by zero and yields NaN, so this case too needs more
// than a comparison with zero.
const double kInfH[9] = {1, 0, 0, 0, std::numeric_limits<double>::infinity(), 0, 0, 0, 1};
// The order matters: the image warp table picks its matrices by index, 0 zero, 1 rank two, 2 NaN,
// 3 infinite.
const double* const kBadH[] = {kZero, kRank2, kNaNH, kInfH};

// Looks at the whole buffer, so bytes between the end of a row and the pitch count as well. An
// empty vector gives true.
bool AllBytes(const std::vector<u8>& v, u8 b) {
  for (u8 x : v)
    if (x != b) return false;
  return true;
}

// Planes of the view warps: views of kW x kH at pitch kW + 8, chroma of
// kW / 2 pairs at pitch kW + 4.
struct ViewPlanes {
  // y1, y2 and c1 are inputs with different random seeds; o1, o2 and oc are the outputs holding
  // the marker. The pitches exceed the rows by 8 and 4 bytes, giving 72 * 48 = 3456 bytes per view
  // and 68 * 24 = 1632 for chroma.
  std::vector<u8> y1, y2, c1, o1, o2, oc;
  ViewPlanes()
      : y1(vltest::RandomBytes((kW + 8) * kH, 1)),
        y2(vltest::RandomBytes((kW + 8) * kH, 2)),
        c1(vltest::RandomBytes((kW + 4) * kH / 2, 3)),
        o1((kW + 8) * kH, kUntouched),
        o2((kW + 8) * kH, kUntouched),
        oc((kW + 4) * kH / 2, kUntouched) {}
  bool Untouched() const { return AllBytes(o1, kUntouched) && AllBytes(o2, kUntouched) && AllBytes(oc, kUntouched); }
  // The defaults form a valid call, so a test names just the argument it spoils and those before
  // it. cols1 changes view 1 alone; view 2 keeps kW unless cols2, placed last, is given.
  i32 Run(const double* H1, const double* H2, i32 cols1 = kW, i32 pitch1 = kW + 8, i32 pitch2 = kW + 8,
          i32 chromaPitch = kW + 4, i32 withChroma = 1, u64 ownSize = 1, i32 cols2 = kW) {
    return Eprt_WarpViewsPadded(nullptr, 0, y1.data(), y2.data(), o1.data(), o2.data(), cols1, kH, pitch1, cols2, kH,
                                pitch2, c1.data(), oc.data(), chromaPitch, H1, H2, withChroma, ownSize);
  }
};

// The reproducer: a pitch below the width made the padding's matrix header
// throw, and the process abort.
TEST(EprtWarpViewsInput, PitchBelowTheWidthIsRefused) {
  ViewPlanes v;
  EXPECT_EQ(v.Run(kId, kId, kW, kW - 1), EPRT_BAD_ARG);
  EXPECT_EQ(v.Run(kId, kId, kW, kW + 8, kW - 1), EPRT_BAD_ARG);
  // 32 pairs take 64 bytes, so a chroma pitch of 63 is one byte short although it is far more than
  // the pair count.
  EXPECT_EQ(v.Run(kId, kId, kW, kW + 8, kW + 8, kW - 1), EPRT_BAD_ARG);  // chroma: kW / 2 pairs
  EXPECT_EQ(v.Run(kId, kId, kW, kW - 1, kW + 8, kW + 4, 0, 0), EPRT_BAD_ARG);  // view 2 takes view 1's
  // Has to come before the accepted call below, which is free to write the outputs.
  EXPECT_TRUE(v.Untouched());
  // A pitch equal to the row is fine.
  EXPECT_EQ(v.Run(kShift, kShift, kW, kW + 8, kW + 8, kW), EPRT_OK);
}

// Homographies without an inverse were taken as the identity with status 0.
TEST(EprtWarpViewsInput, HomographiesWithoutAnInverseAreRefused) {
  for (const double* bad : kBadH) {
    // Fresh planes for each matrix, so a failed check belongs to that matrix and not to an earlier
    // one.
    ViewPlanes v;
    // The bad matrix is tried in each slot beside a valid one, then in both with chroma off, so
    // neither view's check can hide behind the other's.
    EXPECT_EQ(v.Run(bad, kShift), EPRT_BAD_ARG);
    EXPECT_EQ(v.Run(kShift, bad), EPRT_BAD_ARG);
    EXPECT_EQ(v.Run(bad, bad, kW, kW + 8, kW + 8, kW + 4, 0), EPRT_BAD_ARG);
    EXPECT_TRUE(v.Untouched());
    // The separate predicate has to agree with what the warp itself refuses.
    EXPECT_FALSE(Eprt_WarpHomographyOk(bad));
  }
  EXPECT_TRUE(Eprt_WarpHomographyOk(kId));
  // Null is answered with false, so a caller may pass an optional pointer straight in.
  EXPECT_FALSE(Eprt_WarpHomographyOk(nullptr));
}

TEST(EprtWarpViewsInput, BadArgumentsTable) {
  ViewPlanes v;
  // The null rows spell out the full call because Run always passes valid planes; the others go
  // through Run. A single column with chroma on leaves 1 / 2 = 0 pairs.
  const std::vector<BadCall> table = {
      {"null view 1", [&] {
         return Eprt_WarpViewsPadded(nullptr, 0, nullptr, v.y2.data(), v.o1.data(), v.o2.data(), kW, kH, kW, kW, kH,
                                     kW, v.c1.data(), v.oc.data(), kW, kId, kId, 1, 0);
       }, EPRT_BAD_ARG},
      {"null output 2", [&] {
         return Eprt_WarpViewsPadded(nullptr, 0, v.y1.data(), v.y2.data(), v.o1.data(), nullptr, kW, kH, kW, kW, kH,
                                     kW, v.c1.data(), v.oc.data(), kW, kId, kId, 1, 0);
       }, EPRT_BAD_ARG},
      {"null chroma", [&] {
         return Eprt_WarpViewsPadded(nullptr, 0, v.y1.data(), v.y2.data(), v.o1.data(), v.o2.data(), kW, kH, kW, kW,
                                     kH, kW, nullptr, v.oc.data(), kW, kId, kId, 1, 0);
       }, EPRT_BAD_ARG},
      {"null homography", [&] { return v.Run(nullptr, kId); }, EPRT_BAD_ARG},
      {"zero width", [&] { return v.Run(kId, kId, 0); }, EPRT_BAD_ARG},
      {"negative width", [&] { return v.Run(kId, kId, -kW); }, EPRT_BAD_ARG},
      {"zero width of view 2", [&] { return v.Run(kId, kId, kW, kW + 8, kW + 8, kW + 4, 1, 1, 0); }, EPRT_BAD_ARG},
      {"huge width", [&] { return v.Run(kId, kId, INT32_MAX, INT32_MAX); }, EPRT_BAD_ARG},
      {"one column with chroma", [&] { return v.Run(kId, kId, 1, kW + 8); }, EPRT_BAD_ARG},
  };
  for (const BadCall& c : table) EXPECT_EQ(c.call(), c.expect) << c.name;
  // Checked once for the whole table, so a failure here says that some row wrote, not which one.
  EXPECT_TRUE(v.Untouched());
}

TEST(EprtWarpResultInput, BadArgumentsTable) {
  // Four bytes a pixel, 12288 in all, is room enough for both entry points; dst has 64 spare bytes
  // that are checked too.
  std::vector<u8> src = vltest::RandomBytes(kW * kH * 4, 5), dst(kW * kH * 4 + 64, kUntouched);
  // The overflow row passes 1073741823 as the pitch; at four bytes a pixel that is 4294967292
  // bytes, beyond a signed 32-bit integer.
  const std::vector<BadCall> table = {
      {"A dst pitch below width", [&] { return Eprt_WarpResultA(nullptr, 2, 0, src.data(), kW, dst.data(), kW - 1, kH, kW, kId, 1); }, EPRT_BAD_ARG},
      {"A src pitch below width", [&] { return Eprt_WarpResultA(nullptr, 2, 0, src.data(), kW - 1, dst.data(), kW, kH, kW, kId, 1); }, EPRT_BAD_ARG},
      {"A negative pitch", [&] { return Eprt_WarpResultA(nullptr, 2, 0, src.data(), kW, dst.data(), -kW, kH, kW, kId, 1); }, EPRT_BAD_ARG},
      {"A null src", [&] { return Eprt_WarpResultA(nullptr, 2, 0, nullptr, kW, dst.data(), kW, kH, kW, kId, 1); }, EPRT_BAD_ARG},
      {"A zero rows", [&] { return Eprt_WarpResultA(nullptr, 2, 0, src.data(), kW, dst.data(), kW, 0, kW, kId, 1); }, EPRT_BAD_ARG},
      {"A huge pitch", [&] { return Eprt_WarpResultA(nullptr, 2, 0, src.data(), INT32_MAX, dst.data(), kW, kH, kW, kId, 1); }, EPRT_OK},
      {"B pitch whose bytes overflow", [&] { return Eprt_WarpResultB(nullptr, 2, 0, src.data(), INT32_MAX / 2, dst.data(), kW, kH, kW, kId, 1); }, EPRT_BAD_ARG},
      {"B dst pitch below width", [&] { return Eprt_WarpResultB(nullptr, 2, 0, src.data(), kW, dst.data(), kW / 2, kH, kW, kId, 1); }, EPRT_BAD_ARG},
      {"B bilinear", [&] { return Eprt_WarpResultB(nullptr, 2, 0, src.data(), kW, dst.data(), kW, kH, kW, kId, 2); }, EPRT_BAD_ARG},
  };
  for (const BadCall& c : table) {
    // Making this call would place the second source row at least 2147483647 bytes into a buffer
    // of 12288, so the row must stay skipped.
    if (c.expect == EPRT_OK) continue;  // listed for the reader: a pitch is not checked against the buffer
    // Refilled before each call so that the check after it speaks for this row alone.
    std::fill(dst.begin(), dst.end(), kUntouched);
    EXPECT_EQ(c.call(), c.expect) << c.name;
    EXPECT_TRUE(AllBytes(dst, kUntouched)) << c.name;
  }
  for (const double* bad : kBadH) {
    std::fill(dst.begin(), dst.end(), kUntouched);
    EXPECT_EQ(Eprt_WarpResultA(nullptr, 2, 0, src.data(), kW, dst.data(), kW, kH, kW, bad, 1), EPRT_BAD_ARG);
    EXPECT_EQ(Eprt_WarpResultB(nullptr, 2, 0, src.data(), kW, dst.data(), kW, kH, kW, bad, 1), EPRT_BAD_ARG);
    EXPECT_TRUE(AllBytes(dst, kUntouched));
  }
}

// Builds a frame that borrows the caller's planes and owns nothing. Fields not set here are zero,
// so a single-plane frame has a null second plane with pitch 0.
ImageFrame Frame(u32 fmt, int w, int h, u8* p0, int pitch0, u8* p1 = nullptr, int pitch1 = 0) {
  ImageFrame f{};
  f.uPixFmt = fmt;
  f.iWidth = w;
  f.iHeight = h;
  f.pu8Plane[0] = p0;
  f.iPitch[0] = pitch0;
  f.pu8Plane[1] = p1;
  f.iPitch[1] = pitch1;
  return f;
}

TEST(EprtWarpImageInput, BadFramesAndHomographiesTable) {
  // Sized for the largest use, the 0x710 frames with a pitch of 4 * kW; the other formats use the
  // front part of the same buffers.
  std::vector<u8> s = vltest::RandomBytes(4 * kW * kH, 6), sc = vltest::RandomBytes(kW * kH, 7);
  std::vector<u8> d(4 * kW * kH, kUntouched), dc(kW * kH, kUntouched);
  // Only a header over the constant array, with no copy. The cast is there because cv::Mat takes a
  // non-const pointer; writing through it would be undefined, so the matrix must only be read.
  const cv::Mat id(3, 3, CV_64FC1, const_cast<double*>(kId));
  const ImageFrame good = Frame(0x701, kW, kH, s.data(), kW), goodDst = Frame(0x701, kW, kH, d.data(), kW);
  // Frames are taken by value, so temporaries from Frame can be passed and the entry point gets
  // addresses that live as long as the call, while good and goodDst stay as built.
  auto warp = [&](ImageFrame a, ImageFrame b, const cv::Mat* H, i32 mode = 2) {
    return Eprt_WarpImage(0, nullptr, 2, &a, &b, H, mode, nullptr, nullptr);
  };
  std::vector<cv::Mat> badH;
  for (const double* bad : kBadH) badH.emplace_back(3, 3, CV_64FC1, const_cast<double*>(bad));
  const cv::Mat f32H(3, 3, CV_32FC1, cv::Scalar(0));
  // The short pitches miss by little: 4 * 64 - 1 = 255 bytes for a 256-byte row, and 62 for 32
  // chroma pairs that need 64.
  const std::vector<BadCall> table = {
      {"src pitch below width", [&] { return warp(Frame(0x701, kW, kH, s.data(), kW - 1), goodDst, &id); }, EPRT_BAD_ARG},
      {"dst pitch below width", [&] { return warp(good, Frame(0x701, kW, kH, d.data(), kW - 1), &id); }, EPRT_BAD_ARG},
      {"4-byte pitch below row", [&] { return warp(Frame(0x710, kW, kH, s.data(), 4 * kW - 1), Frame(0x710, kW, kH, d.data(), 4 * kW), &id, 1); }, EPRT_BAD_ARG},
      {"chroma pitch below pairs", [&] { return warp(Frame(0x802, kW, kH, s.data(), kW, sc.data(), kW - 2), Frame(0x802, kW, kH, d.data(), kW, dc.data(), kW), &id); }, EPRT_BAD_ARG},
      {"mismatched sizes", [&] { return warp(good, Frame(0x701, kW, kH - 1, d.data(), kW), &id); }, EPRT_BAD_ARG},
      {"mismatched formats", [&] { return warp(good, Frame(0x710, kW, kH, d.data(), 4 * kW), &id, 1); }, EPRT_BAD_ARG},
      {"zero width", [&] { return warp(Frame(0x701, 0, kH, s.data(), kW), Frame(0x701, 0, kH, d.data(), kW), &id); }, EPRT_BAD_ARG},
      {"negative height", [&] { return warp(Frame(0x701, kW, -1, s.data(), kW), Frame(0x701, kW, -1, d.data(), kW), &id); }, EPRT_BAD_ARG},
      {"null plane", [&] { return warp(Frame(0x701, kW, kH, nullptr, kW), goodDst, &id); }, EPRT_BAD_ARG},
      {"null homography", [&] { return warp(good, goodDst, nullptr); }, EPRT_BAD_ARG},
      {"float homography", [&] { return warp(good, goodDst, &f32H); }, EPRT_BAD_ARG},
      {"zero homography", [&] { return warp(good, goodDst, &badH[0]); }, EPRT_BAD_ARG},
      {"rank-two homography", [&] { return warp(good, goodDst, &badH[1]); }, EPRT_BAD_ARG},
      {"NaN homography", [&] { return warp(good, goodDst, &badH[2]); }, EPRT_BAD_ARG},
      {"infinite homography", [&] { return warp(good, goodDst, &badH[3]); }, EPRT_BAD_ARG},
  };
  for (const BadCall& c : table) EXPECT_EQ(c.call(), c.expect) << c.name;
  EXPECT_TRUE(AllBytes(d, kUntouched));
  EXPECT_TRUE(AllBytes(dc, kUntouched));
}

TEST(EprtWarpPlaneInput, BadArgumentsTable) {
  std::vector<u8> src = vltest::RandomBytes(kW * kH, 8), dst(kW * kH, kUntouched);
  // Deliberately of two sizes, 48 and 24 rows, for the row that passes both; the other map rows
  // use map1 or null.
  cv::Mat map1(kH, kW, CV_8UC1, cv::Scalar(3)), map2(kH / 2, kW, CV_8UC1, cv::Scalar(4));
  // Deep copies are needed, since plain assignment would share the pixels and the later comparison
  // would always match.
  const cv::Mat keep1 = map1.clone(), keep2 = map2.clone();
  const cv::Mat id(3, 3, CV_64FC1, const_cast<double*>(kId)), nanH(3, 3, CV_64FC1, const_cast<double*>(kNaNH));
  EprtEngineState engine{};
  // The same-plane row passes dst as source and target, so the final check on dst covers that
  // refusal too.
  const std::vector<BadCall> table = {
      {"pitch below width", [&] { return Eprt_WarpPlanePadded(nullptr, 0, src.data(), dst.data(), kH, kW, kW - 1, kId); }, EPRT_BAD_ARG},
      {"same plane", [&] { return Eprt_WarpPlanePadded(nullptr, 0, dst.data(), dst.data(), kH, kW, kW, kId); }, EPRT_BAD_ARG},
      {"zero rows", [&] { return Eprt_WarpPlanePadded(nullptr, 0, src.data(), dst.data(), 0, kW, kW, kId); }, EPRT_BAD_ARG},
      {"null homography", [&] { return Eprt_WarpPlanePadded(nullptr, 0, src.data(), dst.data(), kH, kW, kW, nullptr); }, EPRT_BAD_ARG},
      {"NaN homography", [&] { return Eprt_WarpPlanePadded(nullptr, 0, src.data(), dst.data(), kH, kW, kW, kNaNH); }, EPRT_BAD_ARG},
      {"rank-two homography", [&] { return Eprt_WarpPlanePadded(nullptr, 0, src.data(), dst.data(), kH, kW, kW, kRank2); }, EPRT_BAD_ARG},
      {"maps of two sizes", [&] { return Eprt_WarpMapsByModel(&engine, 0, kW, kH, id, &map1, &map2); }, EPRT_BAD_ARG},
      {"maps, NaN homography", [&] { return Eprt_WarpMapsByModel(&engine, 0, kW, kH, nanH, &map1, nullptr); }, EPRT_BAD_ARG},
      {"map, zero view", [&] { return Eprt_WarpMapByModel(&engine, 0, 0, kH, id, &map1); }, EPRT_BAD_ARG},
      {"map, null map", [&] { return Eprt_WarpMapByModel(&engine, 0, kW, kH, id, nullptr); }, EPRT_BAD_ARG},
  };
  for (const BadCall& c : table) EXPECT_EQ(c.call(), c.expect) << c.name;
  EXPECT_TRUE(AllBytes(dst, kUntouched));
  // The comparison marks differing pixels, so a count of zero means equal contents. A map
  // recreated at another size would make the comparison itself throw.
  EXPECT_EQ(cv::countNonZero(map1 != keep1), 0);
  EXPECT_EQ(cv::countNonZero(map2 != keep2), 0);
}

TEST(EprtEstimateModelInput, BadArgumentsTable) {
  std::vector<u8> v1 = vltest::RandomBytes(kW * kH, 9), v2 = vltest::RandomBytes(kW * kH, 10);
  double H1[9], H2[9];
  for (int i = 0; i < 9; ++i) H1[i] = H2[i] = -7;
  i32 mn = -7, mx = -7, count = -7, cornerCount = -7;
  std::vector<PointPair> pairs(EPRT_MAX_PAIRS, PointPair{-7, -7, -7, -7});
  std::vector<f32> corners(2 * EPRT_MAX_PAIRS, -7.0f);
  // Exposes the arguments the table varies and fixes the rest. H2, the range, the pairs and the
  // corners are captured, so every row aims at the same marked outputs.
  auto run = [&](const u8* a, i32 pa, const u8* b, i32 pb, i32 rows, i32 cols, double* h1, i32* c) {
    return Eprt_EstimateModel(nullptr, 0, a, pa, b, pb, rows, cols, 128, 300, 0, h1, H2, &mn, &mx, pairs.data(), c,
                              corners.data(), &cornerCount);
  };
  const std::vector<BadCall> table = {
      {"null view 2", [&] { return run(v1.data(), kW, nullptr, kW, kH, kW, H1, &count); }, EPRT_BAD_ARG},
      {"null H1", [&] { return run(v1.data(), kW, v2.data(), kW, kH, kW, nullptr, &count); }, EPRT_BAD_ARG},
      {"null count", [&] { return run(v1.data(), kW, v2.data(), kW, kH, kW, H1, nullptr); }, EPRT_BAD_ARG},
      {"zero rows", [&] { return run(v1.data(), kW, v2.data(), kW, 0, kW, H1, &count); }, EPRT_BAD_ARG},
      {"negative cols", [&] { return run(v1.data(), kW, v2.data(), kW, kH, -kW, H1, &count); }, EPRT_BAD_ARG},
      {"pitch 1 below width", [&] { return run(v1.data(), kW - 1, v2.data(), kW, kH, kW, H1, &count); }, EPRT_BAD_ARG},
      {"pitch 2 below width", [&] { return run(v1.data(), kW, v2.data(), kW - 1, kH, kW, H1, &count); }, EPRT_BAD_ARG},
      {"huge width, small pitch", [&] { return run(v1.data(), kW, v2.data(), kW, kH, INT32_MAX, H1, &count); }, EPRT_BAD_ARG},
  };
  for (const BadCall& c : table) EXPECT_EQ(c.call(), c.expect) << c.name;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(H1[i], -7);
  EXPECT_EQ(mn, -7);
  EXPECT_EQ(mx, -7);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(cornerCount, -7);
  // ASSERT stops at the first changed element instead of reporting thousands.
  for (const PointPair& p : pairs) ASSERT_EQ(p.x1, -7);
  for (f32 c : corners) ASSERT_EQ(c, -7.0f);
}

TEST(EprtEstimatorsInput, BadArgumentsLeaveTheOutputs) {
  std::vector<PointPair> eight(8, PointPair{1, 2, 3, 4});
  // One marked element rather than an empty list, so clearing, resizing and overwriting would each
  // be noticed.
  std::vector<i32> inliers = {-7};
  FMat F(3, 3);
  F(0, 0) = -7;
  float maxDist = -7;
  EXPECT_EQ(Eprt_FundamentalRansac(eight, 300, &inliers, &F, &maxDist, 0.01f), EPRT_NO_FIT);
  std::vector<PointPair> none;
  EXPECT_EQ(Eprt_FundamentalRansac(none, 300, &inliers, &F, &maxDist, 0.01f), EPRT_NO_FIT);
  std::vector<PointPair> twenty;
  // Distinct pairs, enough to get past the refusal that the sets of eight and none meet; i = 3,
  // for example, gives {3, 9 % 7 = 2, 4, 2}.
  for (int i = 0; i < 20; ++i) twenty.push_back({static_cast<float>(i), static_cast<float>(i * i % 7), i + 1.0f, 2.0f});
  // EPRT_OK does not promise written outputs: with 0 or -5 as the second argument, or a NaN
  // threshold that no distance compares below, the status is OK and inliers, F and maxDist keep
  // their old values.
  EXPECT_EQ(Eprt_FundamentalRansac(twenty, 0, &inliers, &F, &maxDist, 0.01f), EPRT_OK);
  EXPECT_EQ(Eprt_FundamentalRansac(twenty, -5, &inliers, &F, &maxDist, 0.01f), EPRT_OK);
  EXPECT_EQ(Eprt_FundamentalRansac(twenty, 10, &inliers, &F, &maxDist, std::nanf("")), EPRT_OK);  // no inlier
  EXPECT_EQ(inliers, std::vector<i32>{-7});
  EXPECT_EQ(F(0, 0), -7);
  EXPECT_EQ(maxDist, -7);

  FMat H1, H2;
  float before = -7, after = -7;
  // An empty pair list is a bad argument here, whereas Eprt_FundamentalRansac answers it with
  // EPRT_NO_FIT.
  EXPECT_EQ(Eprt_RectifyLeastSquares(none, kW, kH, false, &H1, &H2, &before, &after, 300), EPRT_BAD_ARG);
  EXPECT_EQ(Eprt_RectifyLeastSquares(twenty, 0, kH, true, &H1, &H2, &before, &after, 300), EPRT_BAD_ARG);
  EXPECT_EQ(Eprt_RectifyLeastSquares(twenty, kW, -1, false, &H1, &H2, &before, &after, 300), EPRT_BAD_ARG);
  // H1 starts without a size, so still being empty shows that nothing was assigned to it.
  EXPECT_TRUE(H1.Empty());
  EXPECT_EQ(before, -7);
}

}  // namespace
