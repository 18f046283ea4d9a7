/*
 * Checks the stereo guide routines against plain reference rules: the masked blend of two cost
 * volumes, the weights made from local means, and the record that holds guide planes, settings and
 * rotated regions. The blend tests build padded random inputs, run a serial oracle on a copy of
 * the first volume and demand byte equality from the library with and without a pool. The variance
 * test computes its expected weights in double precision from the same inputs. The record tests
 * work on a zeroed context whose pExt must be created before a region or plane can be stored. In
 * the return codes, 0 is success, 2 a refused argument and 4 a failed allocation.
 */
#include <gtest/gtest.h>

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/stereo_guide.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

// ---- blend ----

struct BlendCase {
  // rows x cols is the grid of the weight map and of M1 and M2. The cost volumes and M0 have
  // costRows rows, the volumes hold cols * D costs per row, and M0 has its own width, maskCols.
  int rows, cols, costRows, maskCols, D;
  // rowNum / rowDen scales a weight-map row to a cost row, and colNum / colDen a weight-map column
  // to a column of M0.
  int rowNum, rowDen, colNum, colDen;
};

// A is the volume blended into and B the one blended from. M0 is sampled on the cost rows, while
// M1, W and M2 are sampled at full weight-map resolution.
struct BlendInputs {
  BlendCase c;
  int costPitch, m0Pitch;
  std::vector<u8> A, B, M0;
  cv::Mat M1, W, M2;
};

BlendInputs MakeBlend(const BlendCase& c, uint32_t seed) {
  BlendInputs in;
  in.c = c;
  // The 7 spare bytes per cost row, and the 3 per M0 row below, make a pitch confused with a width
  // show up as a mismatch.
  in.costPitch = c.cols * c.D + 7;
  in.m0Pitch = c.maskCols + 3;
  in.A = vltest::RandomBytes(size_t(in.costPitch) * c.costRows, seed);
  in.B = vltest::RandomBytes(size_t(in.costPitch) * c.costRows, seed + 1);
  in.M0 = vltest::RandomBytes(size_t(in.m0Pitch) * c.costRows, seed + 2);
  for (u8& v : in.M0) v = u8(v % 14);  // about a third above 9
  in.M1 = vltest::RandomMat(c.rows, c.cols, CV_8UC1, seed + 3);
  in.M2 = vltest::RandomMat(c.rows, c.cols, CV_8UC1, seed + 4);
  in.W = vltest::RandomMat(c.rows, c.cols, CV_8UC1, seed + 5);
  for (int y = 0; y < c.rows; ++y) {
    for (int x = 0; x < c.cols; ++x) {
      // M1 lets a pixel through when non-zero and M2 when zero, so the two patterns block about a
      // fifth and a seventh of the pixels independently.
      in.M1.at<u8>(y, x) = in.M1.at<u8>(y, x) % 5 == 0 ? 0 : 1;
      in.M2.at<u8>(y, x) = in.M2.at<u8>(y, x) % 7 == 0 ? 3 : 0;
      // Random weights rarely hit both ends of the range, so diagonals force 0 and 255. Where both
      // apply, as at (0, 0), the later 255 stays.
      if ((x + y) % 11 == 0) in.W.at<u8>(y, x) = 0;
      if ((x + y) % 13 == 0) in.W.at<u8>(y, x) = 255;
    }
  }
  return in;
}

// The blend rule, one weight-map row after the other.
std::vector<u8> BlendOracle(const BlendInputs& in) {
  const BlendCase& c = in.c;
  std::vector<u8> A = in.A;
  for (int y = 0; y < c.rows; ++y) {
    // Rounds half up, then clamps. At a ratio of 1/4, row 1 gives 0.25 + 0.5 and lands on cost row
    // 0, while row 2 gives 0.5 + 0.5 and lands on row 1. With 6 cost rows, row 22 gives 5.5 + 0.5
    // = 6 and is clamped to 5.
    const int cy = std::min(int(float(c.rowNum) * float(y) / float(c.rowDen) + 0.5f), c.costRows - 1);
    for (int x = 0; x < c.cols; ++x) {
      // Only M0 is read at the scaled column; the costs below are indexed by x itself, as the
      // volumes have one cell per weight-map column.
      const int cx = std::min(int(float(c.colNum) * float(x) / float(c.colDen) + 0.5f), c.maskCols - 1);
      if (in.M0[size_t(cy) * in.m0Pitch + cx] > 9) continue;
      if (in.M1.at<u8>(y, x) == 0 || in.M2.at<u8>(y, x) != 0) continue;
      const int w = in.W.at<u8>(y, x);
      for (int d = 0; d < c.D; ++d) {
        u8& a = A[size_t(cy) * in.costPitch + size_t(x) * c.D + d];
        const int b = in.B[size_t(cy) * in.costPitch + size_t(x) * c.D + d];
        // Reads back what an earlier y may have written: several weight rows can share a cost row,
        // and each blends on top of the last rounded result, so their order matters. For w = 64, a
        // = 100, b = 200 the sum is 12800 + 19100 = 31900, which over 255 is 125.1 and is stored
        // as 125.
        a = u8(int(float(w * b + (255 - w) * a) / 255.0f + 0.5f));
      }
    }
  }
  return A;
}

// Blends into a copy, because the driver works in place and the same inputs serve many runs. The
// whole buffer is returned, so a comparison with the oracle also catches writes into the row
// padding.
std::vector<u8> RunBlend(WorkerPool* pool, const BlendInputs& in) {
  const BlendCase& c = in.c;
  std::vector<u8> A = in.A;
  CensusStereo_BlendCostVolumes(pool, c.rows, c.cols, c.costRows, c.maskCols, A.data(), in.B.data(), in.costPitch,
                                in.M0.data(), in.m0Pitch, in.M1, in.W, in.M2, c.D, c.rowNum, c.rowDen, c.colNum,
                                c.colDen);
  return A;
}

class BlendTest : public ::testing::TestWithParam<BlendCase> {};

// Many weight-map rows per cost row: band borders at rows / 4 would cut a
// cost row between two bands, whose blends would then race.
TEST_P(BlendTest, MatchesSerialRuleOnAnyPool) {
  const BlendInputs in = MakeBlend(GetParam(), 1234u + GetParam().rows);
  const std::vector<u8> ref = BlendOracle(in);
  vltest::ScopedPool pool(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    EXPECT_EQ(RunBlend(nullptr, in), ref) << "null pool, " << vltest::PathName(path);
    // A race depends on how the workers happen to be scheduled, so one matching run proves little;
    // the pooled blend is repeated 20 times per path.
    for (int rep = 0; rep < 20; ++rep) {
      ASSERT_EQ(RunBlend(pool, in), ref) << "pool, " << vltest::PathName(path) << " rep " << rep;
    }
  }
  // The blend keeps its own references only for the duration of the call.
  EXPECT_EQ(in.M1.u->refcount, 1);
  // A cv::Mat header copied and not released would leave this count above 1.
  EXPECT_EQ(in.W.u->refcount, 1);
}

// In the second case weight rows 9 and 10 both reach cost row 5 (4.5 + 0.5 and 5 + 0.5), so a band
// border at row 10 would split that row. In the sixth, rows 15 to 39 all end on cost row 3, the
// last one.
INSTANTIATE_TEST_SUITE_P(Cases, BlendTest,
                         ::testing::Values(BlendCase{24, 17, 6, 9, 13, 1, 4, 1, 2},    // 4 rows per cost row
                                           BlendCase{22, 9, 11, 9, 37, 1, 2, 1, 1},    // border rows 5, 10, 15
                                           BlendCase{31, 16, 10, 6, 16, 1, 3, 1, 3},   // odd rows
                                           BlendCase{9, 8, 9, 8, 8, 1, 1, 1, 1},       // one to one
                                           BlendCase{3, 5, 2, 5, 7, 1, 2, 1, 1},       // fewer rows than bands
                                           BlendCase{40, 12, 4, 12, 24, 1, 6, 1, 1},   // last cost row clamps
                                           BlendCase{13, 20, 13, 40, 5, 1, 1, 2, 1})); // mask columns beyond cols

TEST(Blend, WeightZeroKeepsWeight255CopiesMasksSkip) {
  const BlendCase c{2, 4, 2, 4, 3, 1, 1, 1, 1};
  BlendInputs in = MakeBlend(c, 9);
  std::fill(in.M0.begin(), in.M0.end(), 0);
  in.M1.setTo(1);
  in.M2.setTo(0);
  in.W.at<u8>(0, 0) = 0;
  in.W.at<u8>(0, 1) = 255;
  // 10 is the smallest M0 value that blocks a pixel and 9 the largest that lets it through, so
  // these two lines pin the threshold from both sides.
  in.M0[2] = 10;  // pixel (0, 2) skipped by M0
  in.M0[3] = 9;   // pixel (0, 3) blended
  in.M1.at<u8>(1, 0) = 0;
  in.M2.at<u8>(1, 1) = 1;
  const std::vector<u8> out = RunBlend(nullptr, in);
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(out[0 * 3 + d], in.A[0 * 3 + d]);
    EXPECT_EQ(out[1 * 3 + d], in.B[1 * 3 + d]);
    EXPECT_EQ(out[2 * 3 + d], in.A[2 * 3 + d]);
    // Offsets from costPitch address row 1, where (1, 0) is blocked by M1 and (1, 1) by M2; both
    // must keep the costs of A.
    EXPECT_EQ(out[in.costPitch + 0 * 3 + d], in.A[in.costPitch + 0 * 3 + d]);
    EXPECT_EQ(out[in.costPitch + 1 * 3 + d], in.A[in.costPitch + 1 * 3 + d]);
  }
  // Covers the pixels not checked by hand, among them (0, 3), which must be blended with its
  // random weight.
  EXPECT_EQ(out, BlendOracle(in));
}

// Every (w, a, b): the vector path's integer rounding equals the float rule.
TEST(Blend, VectorRoundingEqualsFloatRuleForAllInputs) {
  // The row carries w, the column a and the disparity b, so one call covers all 256 * 256 * 256 =
  // 16777216 combinations. Each volume takes that many bytes.
  const int rows = 256, cols = 256, D = 256;
  const int pitch = cols * D;
  std::vector<u8> A(size_t(pitch) * rows), B(A.size());
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int d = 0; d < D; ++d) {
        A[size_t(y) * pitch + size_t(x) * D + d] = u8(x);
        B[size_t(y) * pitch + size_t(x) * D + d] = u8(d);
      }
  cv::Mat W(rows, cols, CV_8UC1), M1(rows, cols, CV_8UC1, cv::Scalar(1)), M2(rows, cols, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < rows; ++y) W.row(y).setTo(y);
  // One row of zeros serves every cost row, since the call passes an M0 pitch of 0.
  std::vector<u8> M0(cols, 0);
  std::vector<u8> vec = A;
  {
    vltest::PathGuard g(VL_PATH_NEON);
    CensusStereo_BlendCostVolumes(nullptr, rows, cols, rows, cols, vec.data(), B.data(), pitch, M0.data(), 0, M1, W,
                                  M2, D, 1, 1, 1, 1);
  }
  for (int w = 0; w < 256; ++w)
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        const u8 expect = u8(int(float(w * b + (255 - w) * a) / 255.0f + 0.5f));
        ASSERT_EQ(vec[size_t(w) * pitch + size_t(a) * D + b], expect) << "w " << w << " a " << a << " b " << b;
      }
}

// ---- variance weights ----

TEST(VarianceWeight, DirectFormulaAndMask) {
  // The record limits the task to rows 2 to 6 of 9, so the rows on either side show whether it
  // stays inside its band.
  const int rows = 9, cols = 21;
  cv::Mat mean = vltest::RandomMat(rows, cols, CV_8UC1, 1);
  cv::Mat meanSq(rows, cols, CV_16UC1);
  const std::vector<u8> r = vltest::RandomBytes(size_t(rows) * cols * 2, 2);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int m = mean.at<u8>(y, x);
      const int k = y * cols + x;
      // Variances around 0 .. 400, some negative (rounded means), some exact.
      int s = m * m + (r[2 * k] | (r[2 * k + 1] << 8)) % 420 - 10;
      // Pins exact variances of 0 and 100, for which the weights are checked by value below. At k
      // = 0 both conditions hold and the second wins, giving 100.
      if (k % 17 == 0) s = m * m;
      if (k % 19 == 0) s = m * m + 100;
      // A small mean with a negative offset would fall below zero and wrap to a huge u16, so it is
      // clamped to 0 first.
      meanSq.at<u16>(y, x) = u16(std::min(std::max(s, 0), 65535));
    }
  std::vector<u8> mask(size_t(rows) * (cols + 4));
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = i % 6 == 0 ? 0 : 200;
  // 42 marks untouched pixels: it must survive outside the row band and wherever the mask is 0.
  cv::Mat out(rows, cols, CV_8UC1, cv::Scalar(42));
  // The record's out is a second header on the same pixels, so the task's results stay readable
  // through the local out after the release empties the record's own.
  CensusStereo_VarianceWeightRecord rec{2, 7, mask.data(), cols, cols + 4, mean, meanSq, out};
  CensusStereo_VarianceWeightTask(&rec);
  CensusStereo_VarianceWeightRelease(&rec);
  EXPECT_TRUE(rec.out.empty());
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int m = mean.at<u8>(y, x), s = meanSq.at<u16>(y, x);
      int expect = 42;
      if (y >= 2 && y < 7 && mask[size_t(y) * (cols + 4) + x] != 0) {
        // Variance 0 gives 256 and is capped at 255. Variance 100 gives 256 / e = 94.2, hence 94.
        // A negative variance makes the exponent positive, and the cap catches that too.
        const double v = std::floor(256.0 * std::exp(double(s - m * m) / -100.0) + 0.5);
        expect = int(std::min(v, 255.0));
        if (s == m * m) {
          EXPECT_EQ(expect, 255);
        }
        if (s - m * m == 100) {
          EXPECT_EQ(expect, 94);
        }
      }
      ASSERT_EQ(out.at<u8>(y, x), expect) << "y " << y << " x " << x;
    }
}

TEST(GridEdgeCount, Values) {
  EXPECT_EQ(CensusStereo_GridEdgeCount(1, 1), 0);
  // Counts links between direct neighbours: 3 x 2 has 2 * 2 horizontal and 1 * 3 vertical ones, 7
  // in all.
  EXPECT_EQ(CensusStereo_GridEdgeCount(3, 2), 7);
  EXPECT_EQ(CensusStereo_GridEdgeCount(640, 480), 639 * 480 + 479 * 640);
}

// ---- guide record and region rotation ----

class GuideRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&ctx_, 0, sizeof(ctx_));
    ASSERT_EQ(0, CensusStereo_GuideRecordCreate(&ctx_));
    ASSERT_NE(ctx_.pExt, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp fails, and pExt may then still be null, which
    // Destroy answers with 2.
    if (ctx_.pExt) {
      EXPECT_EQ(0, CensusStereo_GuideRecordDestroy(&ctx_.pExt));
    }
  }
  CensusStereoCtx ctx_;
};

// The rotated rectangle is the bounding box of the rectangle's pixels after
// cv::rotate of an image whose turned size is rows x cols.
TEST_F(GuideRecordTest, RotationMatchesRotatedPixels) {
  const int rows = 23, cols = 31;
  // Two rectangles as x0, y0, x1, y1 with both corners included, hence the + 1 when they are drawn
  // and the - 1 when the bounding box is compared.
  const i32 rects[8] = {2, 3, 9, 12, 0, 0, 4, 1};
  struct Rot {
    int deg, code;
  };
  for (const Rot rot : {Rot{90, cv::ROTATE_90_CLOCKWISE}, Rot{180, cv::ROTATE_180},
                        Rot{270, cv::ROTATE_90_COUNTERCLOCKWISE}}) {
    // rows x cols describes the image after the turn, so a quarter turn starts from the swapped
    // size, 23 wide and 31 high. Turned by 90 degrees, the first rectangle spans x from 30 - 12 =
    // 18 to 30 - 3 = 27 and y from 2 to 9.
    const cv::Size src = rot.deg == 180 ? cv::Size(cols, rows) : cv::Size(rows, cols);
    ASSERT_EQ(0, CensusStereo_RotateGuideRegion(&ctx_, rects, rot.deg, rows, cols));
    for (int k = 0; k < 2; ++k) {
      cv::Mat img(src, CV_8UC1, cv::Scalar(0));
      img(cv::Rect(rects[4 * k], rects[4 * k + 1], rects[4 * k + 2] - rects[4 * k] + 1,
                   rects[4 * k + 3] - rects[4 * k + 1] + 1))
          .setTo(255);
      cv::Mat turned;
      cv::rotate(img, turned, rot.code);
      ASSERT_EQ(turned.rows, rows);
      const cv::Rect bb = cv::boundingRect(turned);
      const i32* g = ctx_.pExt->aiRegion + 4 * k;
      EXPECT_EQ(g[0], bb.x) << rot.deg;
      EXPECT_EQ(g[1], bb.y) << rot.deg;
      EXPECT_EQ(g[2], bb.x + bb.width - 1) << rot.deg;
      EXPECT_EQ(g[3], bb.y + bb.height - 1) << rot.deg;
    }
  }
  // Holds the regions of the 270 degree turn. Neither an angle of 0, which succeeds, nor one of
  // 45, which is refused, may change them.
  const std::vector<i32> before(ctx_.pExt->aiRegion, ctx_.pExt->aiRegion + 8);
  EXPECT_EQ(0, CensusStereo_RotateGuideRegion(&ctx_, rects, 0, rows, cols));
  EXPECT_EQ(2, CensusStereo_RotateGuideRegion(&ctx_, rects, 45, rows, cols));
  EXPECT_EQ(before, std::vector<i32>(ctx_.pExt->aiRegion, ctx_.pExt->aiRegion + 8));
}

TEST_F(GuideRecordTest, AllocLaysOutPlanes) {
  // The first size pair, 5 x 7, belongs to the six small planes of 35 bytes and the second, 11 x
  // 13, to the four large ones of 143. They lie back to back in one zeroed buffer, large planes
  // first.
  ASSERT_EQ(0, CensusStereo_GuideRecordAlloc(&ctx_, 5, 7, 11, 13));
  const CensusStereo_GuideRecord* g = ctx_.pExt;
  ASSERT_NE(g->planeBuffer, nullptr);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g->astPlane[k].data, g->planeBuffer + k * 143);
    EXPECT_EQ(g->astPlane[k].pitch, 13);
    EXPECT_EQ(g->astPlane[k].width, 13);
    EXPECT_EQ(g->astPlane[k].height, 11);
  }
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(g->astPlane[4 + k].data, g->planeBuffer + 4 * 143 + k * 35);
    EXPECT_EQ(g->astPlane[4 + k].pitch, 7);
    EXPECT_EQ(g->astPlane[4 + k].height, 5);
  }
  EXPECT_TRUE(std::all_of(g->planeBuffer, g->planeBuffer + 4 * 143 + 6 * 35, [](u8 v) { return v == 0; }));
  // A second allocation replaces the first buffer (no leak under the sanitizer).
  ASSERT_EQ(0, CensusStereo_GuideRecordAlloc(&ctx_, 2, 3, 4, 5));
  EXPECT_EQ(g->astPlane[9].data, g->planeBuffer + 4 * 20 + 5 * 6);
}

TEST_F(GuideRecordTest, SetupStoresEverythingThenReportsBadRotation) {
  cv::Mat im[4];
  // Each image has its own size, so planes stored in the wrong order would fail the width and
  // height checks.
  for (int k = 0; k < 4; ++k) im[k] = vltest::RandomMat(20 + k, 30 + k, CV_8UC1, k);
  const i32 rects[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  u8 block[24];
  for (int i = 0; i < 24; ++i) block[i] = u8(i * 7);
  const i32 rc = CensusStereo_GuideRecordSetup(&ctx_, 6, 8, 0x1111, 0x2222, -3, rects, 45, 1.5, -2.25, im[0], im[1],
                                               im[2], im[3], block, 10, 20, 0x5555, 0x6666, 0x7777, 8);
  EXPECT_EQ(rc, 2);
  const CensusStereo_GuideRecord* g = ctx_.pExt;
  EXPECT_EQ(g->u64Value1, 0x1111u);
  EXPECT_EQ(g->u64Value2, 0x2222u);
  EXPECT_EQ(g->i64Value3, -3);
  for (int k = 0; k < 4; ++k) {
    // The first four planes point straight at the caller's pixels without a copy, so the images
    // must outlive any use of the record.
    EXPECT_EQ(g->astPlane[k].data, im[k].data);
    EXPECT_EQ(g->astPlane[k].pitch, int(im[k].step[0]));
    EXPECT_EQ(g->astPlane[k].width, 30 + k);
    EXPECT_EQ(g->astPlane[k].height, 20 + k);
  }
  EXPECT_EQ(g->astPlane[5].width, 8);
  EXPECT_EQ(g->astPlane[5].height, 6);
  EXPECT_EQ(g->iSetting3, 10);
  EXPECT_EQ(g->iSetting4, 20);
  EXPECT_EQ(g->u64Setting5, 0x5555u);
  EXPECT_EQ(g->u64Setting6, 0x6666u);
  EXPECT_EQ(g->u64Setting7, 0x7777u);
  EXPECT_EQ(g->iSetting8, 8);
  EXPECT_EQ(g->dSetting1, 1.5);
  EXPECT_EQ(g->dSetting2, -2.25);
  EXPECT_EQ(0, std::memcmp(g->au8Block, block, 24));
  EXPECT_EQ(g->aiRegion[0], 0);  // not rotated
  // 90 degrees with image1 of 20 x 30.
  EXPECT_EQ(0, CensusStereo_GuideRecordSetup(&ctx_, 6, 8, 0, 0, 0, rects, 90, 0, 0, im[0], im[1], im[2], im[3],
                                             block, 0, 0, 0, 0, 0, 0));
  // A quarter turn maps x to 29 - y and y to x, which swaps the roles of the corners: (1, 2)-(3,
  // 4) becomes (25, 1)-(27, 3).
  const i32 expect[8] = {29 - 4, 1, 29 - 2, 3, 29 - 8, 5, 29 - 6, 7};
  EXPECT_EQ(0, std::memcmp(g->aiRegion, expect, sizeof(expect)));
}

TEST(GuideRecord, NullArgumentsAndOutOfMemory) {
  EXPECT_EQ(2, CensusStereo_GuideRecordCreate(nullptr));
  EXPECT_EQ(2, CensusStereo_GuideRecordDestroy(nullptr));
  CensusStereo_GuideRecord* none = nullptr;
  EXPECT_EQ(2, CensusStereo_GuideRecordDestroy(&none));
  EXPECT_EQ(2, CensusStereo_GuideRecordAlloc(nullptr, 1, 1, 1, 1));
  CensusStereoCtx ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  // The context is valid here but its record has not been created, which is refused like a null
  // context.
  EXPECT_EQ(2, CensusStereo_GuideRecordAlloc(&ctx, 1, 1, 1, 1));
  {
    vltest::AllocFailure guard(1);
    EXPECT_EQ(4, CensusStereo_GuideRecordCreate(&ctx));
  }
  // The failed creation must leave pExt null, so that the same context can be used for the next
  // attempt.
  EXPECT_EQ(ctx.pExt, nullptr);
  ASSERT_EQ(0, CensusStereo_GuideRecordCreate(&ctx));
  cv::Mat im(4, 5, CV_8UC1, cv::Scalar(1));
  const i32 rects[8] = {0};
  {
    vltest::AllocFailure guard(1);
    EXPECT_EQ(4, CensusStereo_GuideRecordSetup(&ctx, 2, 2, 0, 0, 0, rects, 0, 0, 0, im, im, im, im, nullptr, 0, 0, 0,
                                               0, 0, 0));
  }
  // When the plane buffer cannot be allocated the record itself survives with a null buffer, and
  // Destroy must still accept it and clear the caller's pointer.
  EXPECT_EQ(ctx.pExt->planeBuffer, nullptr);
  EXPECT_EQ(0, CensusStereo_GuideRecordDestroy(&ctx.pExt));
  EXPECT_EQ(ctx.pExt, nullptr);
}

}  // namespace
