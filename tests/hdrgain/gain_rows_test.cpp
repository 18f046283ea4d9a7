// Row-wise map enlargement against a per-pixel evaluation of the bilinear
// rule and analytic ramps; the residual application against its steps and
// under allocation failure.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "hdrgain/hdr_gain_rows.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// out(x, y) from the rule, for any map element type.
template <typename M>
int RefPixel(const M* map, int mapW, int mapH, int pitch, int shift, int x, int y) {
  // A row index is split into a map cell gy and a fraction fy out of f. With shift 2, y = 11 gives
  // gy = 2 and fy = 3.
  const int f = 1 << shift, gy = y >> shift, fy = y - (gy << shift);
  // No clamping happens here, so an unscaled case must keep w <= mapW and h <= mapH. The 6 x 5
  // case below fits exactly.
  if (shift == 0) return int(map[gy * pitch + x]);
  // The row pair lags one behind gy: cell 0 reads row 0 twice, a middle cell blends gy - 1 into
  // gy, and from the last map row on both indices are mapH - 1. With mapH = 4, gy = 2 blends rows
  // 1 and 2.
  const int ur = gy == 0 ? 0 : (gy < mapH - 1 ? gy - 1 : mapH - 1);
  const int lr = gy == 0 ? 0 : (gy < mapH - 1 ? gy : mapH - 1);
  int xx = x;
  const int E = (mapW - 1) * f;
  // Holding xx at E - 1 keeps gx + 1 inside the map. With mapW = 5 and shift 2, E is 16, so column
  // 22 is read as column 15: gx = 3, fx = 3.
  if (xx >= E) xx = E - 1;
  const int gx = xx >> shift, fx = xx - (gx << shift);
  const int u0 = map[ur * pitch + gx], u1 = map[ur * pitch + gx + 1];
  const int l0 = map[lr * pitch + gx], l1 = map[lr * pitch + gx + 1];
  // T and B each carry a factor f and the vertical blend adds another, so one shift by 2 * shift
  // removes both. Flooring once at the end matters: rounding T and B separately could give a
  // different pixel.
  const int T = u0 * f + (u1 - u0) * fx, B = l0 * f + (l1 - l0) * fx;
  return (T * f + (B - T) * fy) >> (2 * shift);
}

TEST(HdrGainRows, Rows8MatchThePerPixelRule) {
  struct {
    // The sizes cover a plane of exactly f times the map, planes that run past it in both
    // directions, planes that stop inside it, shift 0 and a single-row map.
    int mapW, mapH, shift, w, h;
  } cases[] = {{5, 4, 2, 20, 16}, {5, 4, 2, 23, 19}, {9, 7, 3, 60, 50}, {3, 3, 1, 7, 9}, {6, 5, 0, 6, 5},
               {4, 1, 2, 12, 8}, {12, 9, 2, 40, 30}};
  for (const auto& c : cases) {
    // The pitch is three wider than the map and the padding holds random bytes, so a kernel that
    // stepped by mapW would read wrong samples.
    const int mp = c.mapW + 3;
    const std::vector<u8> map = vltest::RandomBytes(size_t(mp) * c.mapH, uint32_t(c.mapW * c.shift + c.w));

    // Four guard columns of 0xEE on the right show any write past column w - 1.
    cv::Mat plane(c.h, c.w + 4, CV_8UC1, cv::Scalar(0xEE));
    ASSERT_EQ(HdrGain_ApplyRows8(plane.ptr<u8>(), c.w, c.h, int(plane.step), map.data(), c.mapW, c.mapH, mp, nullptr,
                                 c.shift),
              0);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(plane.at<u8>(y, x), RefPixel(map.data(), c.mapW, c.mapH, mp, c.shift, x, y))
            << x << "," << y << " shift " << c.shift;
      for (int x = c.w; x < c.w + 4; ++x) ASSERT_EQ(plane.at<u8>(y, x), 0xEE);
    }
    // 16-bit and 32-bit kernels give the same values on the same (signed) map.
    std::vector<i16> m16(map.size());
    std::vector<i32> m32(map.size());
    for (size_t i = 0; i < map.size(); ++i) {
      // Values run from -4000 to 5435, so the floor of negative sums is exercised too.
      m16[i] = i16(int(map[i]) * 37 - 4000);
      // Values run from -90000 to 165255, beyond 16 bits, so a kernel that narrowed its samples
      // would fail.
      m32[i] = int(map[i]) * 1001 - 90000;
    }
    std::vector<i16> p16(size_t(c.w) * c.h);
    ASSERT_EQ(HdrGain_ApplyRows16(p16.data(), c.w, c.h, c.w, m16.data(), c.mapW, c.mapH, mp, nullptr, c.shift), 0);
    std::vector<i32> row32(c.w);
    for (int y = 0; y < c.h; ++y) {
      const int gy = y >> c.shift;
      // The row kernel takes the cell and the fraction already split, so the caller does the
      // division that the plane functions get from y.
      HdrGain_UpsampleRowI32(row32.data(), 0, c.w, gy, y - (gy << c.shift), m32.data(), c.mapW, c.mapH, mp, c.shift);
      for (int x = 0; x < c.w; ++x) {
        ASSERT_EQ(p16[y * c.w + x], i16(RefPixel(m16.data(), c.mapW, c.mapH, mp, c.shift, x, y))) << x << "," << y;
        ASSERT_EQ(row32[x], RefPixel(m32.data(), c.mapW, c.mapH, mp, c.shift, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(HdrGainRows, AnalyticRampsAndConstants) {
  // map[r][c] = 9 c: every row gives floor(9 x / f) up to the tail.
  const int mapW = 6, mapH = 4, shift = 2, f = 4;
  // The bilinear weights add up to f * f, so a constant map must come back unchanged: 77 * 16 >> 4
  // = 77.
  std::vector<u8> ramp(mapW * mapH), flat(mapW * mapH, 77);
  for (int r = 0; r < mapH; ++r)
    for (int c = 0; c < mapW; ++c) ramp[r * mapW + c] = u8(9 * c);
  cv::Mat a(20, 30, CV_8UC1), b(20, 30, CV_8UC1);
  HdrGain_ApplyRows8(a.ptr<u8>(), 30, 20, 30, ramp.data(), mapW, mapH, mapW, nullptr, shift);
  HdrGain_ApplyRows8(b.ptr<u8>(), 30, 20, 30, flat.data(), mapW, mapH, mapW, nullptr, shift);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      // Columns from 20 on repeat column 19, whose value is 9 * 19 / 4 = 42. The last map value,
      // 45, is therefore never reached.
      const int xe = x < (mapW - 1) * f ? x : (mapW - 1) * f - 1;
      EXPECT_EQ(a.at<u8>(y, x), 9 * xe / f) << x;
      EXPECT_EQ(b.at<u8>(y, x), 77);
    }
  // Vertical ramp map[r][c] = 20 r: rows below f read row 0; the last rows row mapH - 1.
  std::vector<u8> vr(mapW * mapH);
  for (int r = 0; r < mapH; ++r)
    for (int c = 0; c < mapW; ++c) vr[r * mapW + c] = u8(20 * r);
  HdrGain_ApplyRows8(a.ptr<u8>(), 30, 20, 30, vr.data(), mapW, mapH, mapW, nullptr, shift);
  for (int y = 0; y < 20; ++y) {
    const int gy = y >> shift, fy = y & 3;
    int want;
    // Rows 4 to 7 climb 0, 5, 10, 15 and row 8 starts at 20, because each cell blends from the map
    // row before it.
    if (gy == 0) want = 0;
    else if (gy < mapH - 1) want = (20 * (gy - 1) * 16 + 20 * 4 * fy) >> 4;
    else want = 20 * (mapH - 1);
    EXPECT_EQ(a.at<u8>(y, 5), want) << y;
  }
  // The jump between rows (mapH - 1) f - 1 and (mapH - 1) f.
  EXPECT_EQ(a.at<u8>(11, 0), (20 * 1 * 16 + 20 * 4 * 3) >> 4);
  // Row 11 gives 560 >> 4 = 35, while row 12 switches to the last map row alone, hence the step
  // from 35 to 60.
  EXPECT_EQ(a.at<u8>(12, 0), 60);
}

TEST(HdrGainRows, NamedTailAndEmptyRange) {
  // shift 2, mapW 3, x1 20: columns 0..7 interpolated, 8..19 repeat column 7.
  const u8 map[3] = {0, 100, 200};
  std::vector<u8> row(20, 0xEE);
  HdrGain_UpsampleRow8(row.data(), 0, 20, 0, 0, map, 3, 1, 3, 2);
  // Column 7 lies in cell 1 with fraction 3: (100 * 4 + 100 * 3) / 4 = 175. That is the value the
  // tail repeats, not the map's final 200.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], 25 * x) << x;
  for (int x = 8; x < 20; ++x) EXPECT_EQ(row[x], 175) << x;
  // A range starting in the tail takes the same value.
  std::vector<u8> r2(20, 0xEE);
  HdrGain_UpsampleRow8(r2.data(), 10, 20, 0, 0, map, 3, 1, 3, 2);
  for (int x = 10; x < 20; ++x) EXPECT_EQ(r2[x], 175);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(r2[x], 0xEE);
  // A one-column map or a shift past 15 leaves the row.
  std::vector<u8> r3(20, 0xEE);
  HdrGain_UpsampleRow8(r3.data(), 0, 20, 0, 0, map, 1, 1, 3, 2);
  HdrGain_UpsampleRow8(r3.data(), 0, 20, 0, 0, map, 3, 1, 3, 16);
  HdrGain_UpsampleRow8(r3.data(), 0, 20, 0, 0, map, 3, 1, 3, -1);
  for (u8 v : r3) EXPECT_EQ(v, 0xEE);
  cv::Mat p(8, 8, CV_8UC1, cv::Scalar(3));
  // The range order is x0, y0, x1, y1 with exclusive ends; here both y bounds are 5, so no row
  // qualifies even though the columns span the plane.
  const HdrRowRange empty{0, 5, 8, 5};
  EXPECT_EQ(HdrGain_ApplyRows8(p.ptr<u8>(), 8, 8, 8, map, 3, 1, 3, &empty, 2), 0);
  EXPECT_EQ(cv::countNonZero(p != 3), 0);
  const HdrRowRange part{2, 1, 6, 3};
  HdrGain_ApplyRows8(p.ptr<u8>(), 8, 8, 8, map, 3, 1, 3, &part, 2);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The map has one row, so the expected value depends on x alone: 50 to 125 for columns 2 to
      // 5. Pixels outside the range must keep their 3.
      const bool in = x >= 2 && x < 6 && y >= 1 && y < 3;
      EXPECT_EQ(p.at<u8>(y, x), in ? 25 * x : 3) << x << "," << y;
    }
}

TEST(HdrGainRows, SignedFrameUpsampling) {
  // 0 and 255 read as 0 and -1: 255 wherever a weighted neighbour is 255.
  std::vector<u8> mbytes = {0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0};
  ImageFrame map{};
  map.uPixFmt = 0x701;
  map.iWidth = 4;
  map.iHeight = 3;
  map.iPitch[0] = 4;
  map.pu8Plane[0] = mbytes.data();
  cv::Mat d(12, 16, CV_8UC1, cv::Scalar(9));
  ImageFrame dst{};
  dst.uPixFmt = 0x701;
  dst.iWidth = 16;
  dst.iHeight = 12;
  dst.iPitch[0] = 16;
  dst.pu8Plane[0] = d.ptr<u8>();
  EXPECT_EQ(HdrGain_UpsampleFrame701(nullptr, &map, &dst, nullptr, 2), 0);
  std::vector<i8> sm(mbytes.begin(), mbytes.end());
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      // The map is read as signed here; unsigned samples would produce values between 0 and 255
      // instead of just the two ends.
      const int v = RefPixel(reinterpret_cast<const i8*>(mbytes.data()), 4, 3, 4, 2, x, y);
      EXPECT_EQ(d.at<u8>(y, x), u8(v)) << x << "," << y;
      EXPECT_TRUE(d.at<u8>(y, x) == 0 || d.at<u8>(y, x) == 255);
    }
  // The per-pixel loop alone does not show that the 255 sample was used. It should light columns 1
  // to 7 of rows 5 to 7.
  EXPECT_GT(cv::countNonZero(d), 0);
  // Other map formats leave the destination.
  cv::Mat e(12, 16, CV_8UC1, cv::Scalar(9));
  dst.pu8Plane[0] = e.ptr<u8>();
  map.uPixFmt = 0x802;
  // The call returns 0 for a format it does not handle as well, so only the untouched 9s show that
  // nothing was written.
  EXPECT_EQ(HdrGain_UpsampleFrame701(nullptr, &map, &dst, nullptr, 2), 0);
  EXPECT_EQ(cv::countNonZero(e != 9), 0);
  map.uPixFmt = 0x701;
  EXPECT_EQ(HdrGain_UpsampleFrameS8(nullptr, &map, &dst, nullptr, 2), 0);
  EXPECT_EQ(cv::countNonZero(e != 9), 0);
}

TEST(HdrGainResidual, FollowsItsStepsAndFailsCleanly) {
  // The low image has one column and one row more than the 37 x 29 plane needs at step 4. The
  // horizontal clamp then starts at column 40, so no column falls in the repeated tail.
  const int w = 37, h = 29, pitch = 40, shift = 2, lw = 11, lh = 9, lp = 12;
  const std::vector<u8> src = vltest::RandomBytes(size_t(h) * pitch, 3);
  std::vector<u16> low(size_t(lh) * lp);
  // d = 0: low is the subsampled image itself.
  for (int r = 0; r < lh; ++r)
    for (int c = 0; c < lw; ++c) low[r * lp + c] = src[std::min(r * 4, h - 1) * pitch + std::min(c * 4, w - 1)];
  // 0xBEEF cannot be a result, since outputs stay within 0 to 255, so a skipped pixel fails the
  // comparison.
  std::vector<u16> out(size_t(h) * pitch, 0xBEEF);
  // A zero difference stays zero under any interpolation, so the output must equal the source
  // exactly.
  ASSERT_EQ(HdrGain_ApplyResidual8(0, src.data(), out.data(), w, h, pitch, low.data(), lw, lh, lp, 0, shift), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * pitch + x], src[y * pitch + x]);
  // A general low result: the rule's steps.
  const std::vector<u8> noise = vltest::RandomBytes(low.size(), 4);
  // Doubling gives values up to 510, so the differences are large enough in both directions to
  // drive sums below 0 and above 255.
  for (size_t i = 0; i < low.size(); ++i) low[i] = u16(noise[i] * 2);
  ASSERT_EQ(HdrGain_ApplyResidual8(0, src.data(), out.data(), w, h, pitch, low.data(), lw, lh, lp, 0, shift), 0);
  std::vector<i16> d(size_t(lh) * lp);
  for (int r = 0; r < lh; ++r)
    for (int c = 0; c < lw; ++c)
      d[r * lp + c] = i16(low[r * lp + c] - src[std::min(r * 4, h - 1) * pitch + std::min(c * 4, w - 1)]);
  int clipped = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = src[y * pitch + x] + RefPixel(d.data(), lw, lh, lp, shift, x, y);
      clipped += v < 0 || v > 255;
      ASSERT_EQ(out[y * pitch + x], std::min(255, std::max(0, v))) << x << "," << y;
    }
  // Without at least one clipped pixel the min and max in the expected value would go untested.
  EXPECT_GT(clipped, 0);
  // Each work buffer failing: 4, out untouched, nothing left allocated.
  std::vector<u8> block(1 << 20);
  const MemHandle mh = MMemMgrCreate(block.data(), block.size());
  for (long nth = 1; nth <= 3; ++nth) {
    std::vector<u16> o2(out.size(), 0x1234);
    {
      // The failure guard lives only in this inner block, so it is gone before the checks below
      // build their own vectors.
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(HdrGain_ApplyResidual8(mh, src.data(), o2.data(), w, h, pitch, low.data(), lw, lh, lp, 0, shift), 4);
    }
    EXPECT_EQ(o2, std::vector<u16>(out.size(), 0x1234));
    // Starting at 1 makes the check fail if the query leaves the value unwritten.
    size_t used = 1, largest;
    MMemMgrGetInfo(mh, &used, &largest);
    EXPECT_EQ(used, 0u);
  }
  MMemMgrDestroy(mh);
}

}  // namespace
