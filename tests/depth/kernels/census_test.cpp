// Integral images, census codes and the census cost volume.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "depth/depth_census.h"
#include "depth/depth_cost.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// Builds the 25 offsets of a 5 x 5 window in row-major order, for image rows pitch elements apart.
// With a pitch of 64, entry 0 is -130 and entry 12, the centre, is 0. The order decides the bit
// layout: RefMeanCode shifts left once per sample, so the first sample ends in bit 24 and the last
// in bit 0.
std::vector<i32> Table5x5(int pitch) {
  std::vector<i32> t(25);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) t[5 * r + c] = (r - 2) * pitch + (c - 2);
  return t;
}

TEST(DepthIntegral, MatchesOpenCv) {
  const cv::Mat src = vltest::RandomMat(37, 53, CV_8UC1, 4, 0, 256, 11);
  // The stride of 64 is larger than the width of 53, so output stepped by the width instead would
  // put row 1 in the wrong place.
  const int stride = 64;
  std::vector<u32> I(static_cast<size_t>(stride) * 37, 0);
  IntegralImage_U32Stride(0, src.data, I.data(), 53, 37, static_cast<i32>(src.step), stride);
  cv::Mat ref;
  // OpenCV puts a zero row and a zero column in front of its sums. Its entry (y + 1, x + 1)
  // therefore covers rows 0 to y and columns 0 to x, which the kernel stores at (y, x).
  cv::integral(src, ref, CV_32S);
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 53; ++x) ASSERT_EQ(I[y * stride + x], static_cast<u32>(ref.at<i32>(y + 1, x + 1)));
}

// Mean census by the direct window sum.
u32 RefMeanCode(const cv::Mat& s, int y, int x, int winW, int winH) {
  const int rx = winW / 2, ry = winH / 2;
  u32 sum = 0;
  for (int r = -ry; r <= ry; ++r)
    for (int c = -rx; c <= rx; ++c) sum += s.at<u8>(y + r, x + c);
  // The loops visit 2 * (winW / 2) + 1 columns, which equals winW | 1, so an even size still
  // divides by the number of samples summed: 4 gives 5. The division truncates. A sum of 259 over
  // 25 samples gives a mean of 10, and a sample of exactly 10 then sets its bit.
  const u32 mean = sum / static_cast<u32>((winW | 1) * (winH | 1));
  u32 code = 0;
  for (int r = -ry; r <= ry; ++r)
    for (int c = -rx; c <= rx; ++c) code = (code << 1) | (s.at<u8>(y + r, x + c) >= mean ? 1u : 0u);
  return code;
}

class MeanCensus : public vltest::PathTest {};

TEST_P(MeanCensus, StridedRowsMatchTheDirectWindowRule) {
  for (int W : {10, 21, 37, 64, 131}) {
    const int H = 23;
    const cv::Mat src = vltest::RandomMat(H, W, CV_8UC1, W, 0, 256, 5);
    // Source pitch and output stride are kept as separate values, since the source is stepped in
    // bytes and the integral and the codes in u32 elements.
    const int pitch = static_cast<int>(src.step), stride = W + 3;
    std::vector<u32> I(static_cast<size_t>(stride) * H), codes(static_cast<size_t>(stride) * H, 0xAAAAAAAAu);
    IntegralImage_U32Stride(0, src.data, I.data(), W, H, pitch, stride);
    // The offsets are applied to source pixels, so they are built from the source pitch and not
    // from the stride of the codes.
    const std::vector<i32> tab = Table5x5(pitch);
    const CensusMeanStrideRecord rec{0, src.data, I.data(), W, H, 5, 5, tab.data(), codes.data(), 0, H, pitch, stride};
    Census_MeanRowsStride(&rec);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const u32 got = codes[y * stride + x];
        // The record asks for rows 0 to H, yet three rows at the top and bottom are left out, one
        // more than the window's half size of 2. With H = 23 the coded rows are 3 to 19, and the
        // fill value must survive elsewhere.
        if (y < 3 || y >= H - 3) {
          ASSERT_EQ(got, 0xAAAAAAAAu) << "rows outside the range are not touched";
        } else if (x <= 2 || x >= W - 3) {
          ASSERT_EQ(got, 0u) << W << " " << x;
        } else {
          ASSERT_EQ(got, RefMeanCode(src, y, x, 5, 5)) << W << " " << x << "," << y;
        }
      }
  }
}

VL_INSTANTIATE_PATHS(MeanCensus);

TEST(MeanCensusRule, WindowsAndTablesBesidesTheFastOne) {
  const int W = 30, H = 20;
  const cv::Mat src = vltest::RandomMat(H, W, CV_8UC1, 77);
  std::vector<u32> I(W * H), codes(W * H, 0);
  IntegralImage_U32(0, src.data, I.data(), W, H);
  // A 7 x 3 window in row-major order takes the general path.
  std::vector<i32> tab;
  for (int r = -1; r <= 1; ++r)
    for (int c = -3; c <= 3; ++c) tab.push_back(r * W + c);
  // The offsets in the table have to agree with the 7 x 3 size given here: 21 entries, seven for
  // each of the three rows.
  const CensusMeanRecord rec{0, src.data, I.data(), W, H, 7, 3, tab.data(), codes.data(), 0, H};
  Census_MeanRows(&rec);
  // The margin is again one more than the half window: 1 + 1 = 2 rows and 3 + 1 = 4 columns.
  for (int y = 2; y < H - 2; ++y)
    for (int x = 4; x < W - 4; ++x) ASSERT_EQ(codes[y * W + x], RefMeanCode(src, y, x, 7, 3));
  // Whole-image form: margin rows cleared.
  std::vector<u32> whole(W * H, 0x55555555u);
  const std::vector<i32> t5 = Table5x5(W);
  // Unlike the row-range form, this call takes no integral image and clears the margin itself, so
  // the 0x55555555 fill must be gone from rows 0, 2 and H - 3 = 17.
  Census_Mean(0, src.data, W, H, 5, 5, t5.data(), whole.data());
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(whole[x], 0u);
    EXPECT_EQ(whole[2 * W + x], 0u);
    EXPECT_EQ(whole[(H - 3) * W + x], 0u);
  }
  EXPECT_EQ(whole[5 * W + 5], RefMeanCode(src, 5, 5, 5, 5));
}

TEST(MeanCensusRule, ConstantAndSinglePixelCases) {
  const int W = 12, H = 12;
  std::vector<u8> img(W * H, 10);
  std::vector<u32> I(W * H), codes(W * H);
  const std::vector<i32> tab = Table5x5(W);
  IntegralImage_U32(0, img.data(), I.data(), W, H);
  CensusMeanRecord rec{0, img.data(), I.data(), W, H, 5, 5, tab.data(), codes.data(), 0, H};
  Census_MeanRows(&rec);
  // On a constant image each sample equals the mean, and the comparison is "at least", so 25 bits
  // are set.
  EXPECT_EQ(codes[5 * W + 5], 0x1FFFFFFu);
  img[6 * W + 6] = 110;  // window mean (24 * 10 + 110) / 25 = 14
  // The integral image does not follow a change of the pixels. Without this second call the mean
  // would still be 10, and the neighbours would keep their bits.
  IntegralImage_U32(0, img.data(), I.data(), W, H);
  Census_MeanRows(&rec);
  // Only the centre reaches the mean of 14. It is sample 12 counting from 0, with 12 samples
  // shifted in after it, so its bit is 12.
  EXPECT_EQ(codes[6 * W + 6], 1u << 12);
  // Width 10: columns 3..6 carry codes, the others are 0.
  std::vector<u8> ten(10 * 10);
  for (size_t i = 0; i < ten.size(); ++i) ten[i] = static_cast<u8>(i * 7);
  // The codes start at 9, so a 0 in an outer column proves that it was written. Inside, a code
  // cannot be 0, because the largest sample of a window is never below the mean.
  std::vector<u32> I10(100), c10(100, 9);
  const std::vector<i32> t10 = Table5x5(10);
  IntegralImage_U32(0, ten.data(), I10.data(), 10, 10);
  CensusMeanRecord r10{0, ten.data(), I10.data(), 10, 10, 5, 5, t10.data(), c10.data(), 0, 10};
  Census_MeanRows(&r10);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c10[5 * 10 + x] != 0, x >= 3 && x <= 6) << x;
}

TEST(CensusForms, ClippedIntegralTableAndWindowMean) {
  const int W = 9, H = 7;
  const cv::Mat src = vltest::RandomMat(H, W, CV_8UC1, 3);
  std::vector<u32> out(W * H);
  Census_Clipped(src.data, W, H, 1, out.data());
  EXPECT_LT(out[0], 8u);  // three neighbours at the corner
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Neighbours outside the image take no bit at all, so the code gets shorter at the border: 3
      // bits in a corner, 5 along an edge and 8 inside. The comparison is strict.
      u32 code = 0;
      for (int r = std::max(y - 1, 0); r <= std::min(y + 1, H - 1); ++r)
        for (int c = std::max(x - 1, 0); c <= std::min(x + 1, W - 1); ++c)
          if (r != y || c != x) code = (code << 1) | (src.at<u8>(r, c) > src.at<u8>(y, x));
      EXPECT_EQ(out[y * W + x], code);
    }
  std::vector<u8> flat(W * H, 50);
  std::vector<i32> tab;
  for (int r = -1; r <= 1; ++r)
    for (int c = -1; c <= 1; ++c)
      if (r || c) tab.push_back(r * W + c);
  // The centre offset goes last so that one table serves two calls: the 3 x 3 mean needs nine
  // entries, while the code expected from Census_Table uses the first eight.
  tab.push_back(0);
  std::vector<u32> im(W * H, 5);
  Census_IntegralMean(0, flat.data(), W, H, 3, 3, tab.data(), im.data());
  for (u32 v : im) EXPECT_EQ(v, 0u);  // n p equals S, the comparison is strict
  std::vector<u32> tb(W * H, 0);
  Census_Table(src.data, W, H, 1, 1, tab.data(), tb.data());
  u32 expect = 0;
  // Here a bit means that the neighbour is darker than the centre, the opposite of the clipped
  // form. The first offset ends in bit 7.
  for (int k = 0; k < 8; ++k) expect = (expect << 1) | (src.data[3 * W + 4 + tab[k]] < src.data[3 * W + 4]);
  EXPECT_EQ(tb[3 * W + 4], expect);
  std::vector<u32> wm(W * H, 0);
  Census_WindowMean(src.data, W, H, 3, 3, wm.data());
  u32 S = 0, e2 = 0;
  for (int k = 0; k < 9; ++k) S += src.at<u8>(2 + k / 3, 3 + k % 3);
  // Multiplying the sample by 9 compares it with the exact mean and avoids the truncated division.
  // Sample k goes to bit k, so the first one is the lowest bit, the reverse of the shifted codes
  // above.
  for (int k = 0; k < 9; ++k)
    if (9u * src.at<u8>(2 + k / 3, 3 + k % 3) > S) e2 |= 1u << k;
  EXPECT_EQ(wm[3 * W + 4], e2);
}

// ---------------------------------------------------------------------------
// Cost volume

struct CostScene {
  DepthEngine e{};
  std::vector<u32> M, A;
  CostScene(int W, int H, int orient, int dMin, int dMax, int stride, u32 seed) {
    e.iViewWidth = W;
    e.iViewHeight = H;
    e.iOrient = orient;
    e.iMapPitch = stride;
    e.iDispMin = dMin;
    e.iDispMax = dMax;
    e.iReduceRows = e.iReduceCols = 2;
    // Rounds the number of disparities up to a multiple of 64. The range -10 to 51 has 62 entries
    // and gets 64; -30 to 90 has 121 and gets 128.
    e.iCostStride = (dMax - dMin + 64) & ~63;
    // Eight bytes per map position: the first half of the random block fills one code map, the
    // second half the other.
    const std::vector<u8> b = vltest::RandomBytes(static_cast<size_t>(stride) * H * 8, seed);
    M.resize(static_cast<size_t>(stride) * H);
    A.resize(M.size());
    std::memcpy(M.data(), b.data(), M.size() * 4);
    std::memcpy(A.data(), b.data() + M.size() * 4, A.size() * 4);
  }
};

int Ham(u32 a, u32 b) { return __builtin_popcount(a ^ b); }

// Entry k of grid point (y, c) by the rule, with the columns held in the row.
int RefCost(const CostScene& s, int y, int c, int k, bool packed) {
  const DepthEngine& e = s.e;
  const int st = packed ? e.iViewWidth : e.iMapPitch, W = e.iViewWidth, H = e.iViewHeight;
  // Costs are stored from the largest disparity down, so k = 0 stands for iDispMax. A grid point
  // maps to the full-size pixel by the reduction factors, here 2.
  const int d = e.iDispMax - k, py = y * e.iReduceRows, x = c * e.iReduceCols;
  const u32 m = s.M[py * st + x];
  int h[3];
  if (e.iOrient == 0 || e.iOrient == 2) {
    // Orientations 0 and 2 move along the row. The column is held in 3 to W - 4, but the rows py -
    // 1 to py + 1 are not held, so callers must leave out grid row 0.
    const int ax = std::min(std::max(x - d, 3), W - 4);
    for (int j = 0; j < 3; ++j) h[j] = Ham(m, s.A[(py - 1 + j) * st + ax]);
  } else {
    // Orientations 1 and 3 move along the column instead: the row is held in 3 to H - 4, and the
    // three samples lie side by side, held to the image.
    const int r = std::min(std::max(py - d, 3), H - 4);
    for (int j = 0; j < 3; ++j) h[j] = Ham(m, s.A[r * st + std::min(std::max(x - 1 + j, 0), W - 1)]);
  }
  // The smallest distance is counted three more times, so one bad sample weighs less than three
  // mediocre ones. Distances 32, 0, 0 cost 32, while 11, 11, 11 cost 66.
  return h[0] + h[1] + h[2] + 3 * std::min({h[0], h[1], h[2]});
}

class CostVolume : public vltest::PathAndParamTest<int> {};

TEST_P(CostVolume, AlignedAndPackedMatchTheRule) {
  const int orient = Param();
  const int ranges[][2] = {{-10, 51}, {0, 8}, {-30, 90}};
  for (const auto& rng : ranges) {
    const int W = 66, H = 30, dMin = rng[0], dMax = rng[1];
    CostScene s(W, H, orient, dMin, dMax, 128, 40 + orient);
    const int Wc = W / 2, Hc = H / 2, n = dMax - dMin + 1, D = s.e.iCostStride;
    std::vector<i16> K(static_cast<size_t>(Wc) * Hc * D, 0x7777);
    CensusCost_VolumeAligned(&s.e, s.M.data(), s.A.data(), K.data(), 0);
    // The aligned form fills whole groups of four: 62 entries become 64, 9 become 12 and 121
    // become 124. The extra entries follow the same rule with disparities below dMin, and the rest
    // of the stride keeps its fill.
    const int written = (n + 3) & ~3;
    for (int y = 0; y < Hc; ++y)
      for (int c = 0; c < Wc; ++c)
        for (int k = 0; k < D; ++k) {
          const i16 got = K[(static_cast<size_t>(y) * Wc + c) * D + k];
          // Border grid rows are cleared over the full stride, including the part that stays
          // untouched in other rows.
          if (y == 0 || y == Hc - 1)
            ASSERT_EQ(got, 0);
          else if (k < written)
            ASSERT_EQ(got, RefCost(s, y, c, k, false)) << y << "," << c << " k=" << k;
          else
            ASSERT_EQ(got, 0x7777);
        }
    // Packed: codes at rows of W, vectors of exactly n.
    CostScene p(W, H, orient, dMin, dMax, W, 90 + orient);
    // Eight spare entries follow the packed volume so that a write past its end can be seen.
    std::vector<i16> Kp(static_cast<size_t>(Wc) * Hc * n + 8, 0x5555);
    CensusCost_Volume(&p.e, p.M.data(), p.A.data(), Kp.data(), 0);
    for (int y = 1; y < Hc - 1; ++y)
      for (int c = 0; c < Wc; ++c)
        for (int k = 0; k < n; ++k) ASSERT_EQ(Kp[(static_cast<size_t>(y) * Wc + c) * n + k], RefCost(p, y, c, k, true));
    EXPECT_EQ(Kp[static_cast<size_t>(Wc) * Hc * n], 0x5555);  // nothing past the volume
  }
}

INSTANTIATE_TEST_SUITE_P(Orientations, CostVolume,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths), ::testing::Values(0, 1, 2, 3)));

TEST(CostVolumeValues, HammingCasesAndTheRowClampAcrossRows) {
  CostScene s(40, 40, 0, 0, 9, 64, 1);
  std::fill(s.M.begin(), s.M.end(), 0x0F0F0F0Fu);
  std::fill(s.A.begin(), s.A.end(), 0x0F0F0F0Fu);
  const int Wc = 20, D = s.e.iCostStride;
  std::vector<i16> K(static_cast<size_t>(Wc) * 20 * D);
  CensusCost_VolumeAligned(&s.e, s.M.data(), s.A.data(), K.data(), 0);
  EXPECT_EQ(K[(5 * Wc + 10) * D + 3], 0);  // identical codes
  for (u32& a : s.A) a ^= 1u;              // one bit in each sample
  CensusCost_VolumeAligned(&s.e, s.M.data(), s.A.data(), K.data(), 0);
  // Each of the three distances is 1, so the cost is 3 + 3 * 1 = 6.
  EXPECT_EQ(K[(5 * Wc + 10) * D + 3], 6);
  // One sample differing in every bit next to two equal ones: 32.
  for (u32& a : s.A) a = 0x0F0F0F0Fu;
  // These are the coordinates behind entry (5, 10, 3): grid row 5 is pixel row 10, grid column 10
  // is pixel column 20, and k = 3 is disparity 6. The changed sample thus sits at row 9, column
  // 14.
  const int py = 10, x = 20, d = 9 - 3;
  s.A[(py - 1) * 64 + (x - d)] = ~0x0F0F0F0Fu;
  CensusCost_VolumeAligned(&s.e, s.M.data(), s.A.data(), K.data(), 0);
  EXPECT_EQ(K[(5 * Wc + 10) * D + 3], 32);
  // Skip: only the border rows are cleared.
  std::fill(K.begin(), K.end(), 3);
  CensusCost_VolumeAligned(&s.e, s.M.data(), s.A.data(), K.data(), 1);
  EXPECT_EQ(K[0], 0);
  EXPECT_EQ(K[(5 * Wc + 10) * D], 3);
}

TEST(CostVolumeValues, RowsNearTheTopCompareAgainstRowThree) {
  CostScene s(40, 40, 1, 0, 20, 64, 2);
  const int Wc = 20, D = s.e.iCostStride;
  std::vector<i16> K(static_cast<size_t>(Wc) * 20 * D);
  // At k = 18 the disparity is 2, and row 4 - 2 = 2 is raised to 3. Smaller k means a larger
  // disparity and a row further up, raised to the same 3, so the costs must be equal.
  CensusCost_VolumeAligned(&s.e, s.M.data(), s.A.data(), K.data(), 0);
  // Grid row 2 (pixel row 4): every disparity from 2 on reads row 3.
  for (int k = 0; k <= 18; ++k) EXPECT_EQ(K[(2 * Wc + 7) * D + k], K[(2 * Wc + 7) * D + 18]) << k;
}

TEST(CostVolumeValues, ClampedVariantKeepsPositionsInside) {
  CostScene s(24, 24, 0, -4, 12, 24, 6);
  const int Wc = 12, Hc = 12, n = 17;
  std::vector<i16> K(static_cast<size_t>(Wc) * Hc * n);
  const CensusCostClampedRecord rec{&s.e, s.M.data(), s.A.data(), K.data(), 0, 0, 0, 24};
  CensusCost_VolumeRowsClamped(&rec);
  // Row 0 compares the centre sample three times.
  const u32 m = s.M[0 * 24 + 3];
  const int ax = std::min(std::max(0 - 12, 3), 20);
  EXPECT_EQ(K[0], 6 * Ham(m, s.A[ax]));
  const u32 m5 = s.M[10 * 24 + 10];
  // Entry 0 has disparity 12, so column 10 - 12 = -2 is raised to 3. Row 10 has neighbours on both
  // sides and uses three different samples again.
  const int a5 = 10 - 12 + 0 < 3 ? 3 : 10 - 12;
  int h[3] = {Ham(m5, s.A[9 * 24 + a5]), Ham(m5, s.A[10 * 24 + a5]), Ham(m5, s.A[11 * 24 + a5])};
  EXPECT_EQ(K[(5 * Wc + 5) * n], h[0] + h[1] + h[2] + 3 * std::min({h[0], h[1], h[2]}));
}

}  // namespace
