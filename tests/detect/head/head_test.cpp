// Head detector: input fit, resizers and conversion, the pair order of
// NV12 and NV21, turned frames, result collection and its bound, region
// decoding and overlap suppression against OpenCV, and the bad-input table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/qhd_detect.h"
#include "detect/qhd_region.h"
#include "support/fixtures.h"
#include "support/heap_count.h"
#include "support/paths.h"
#include "support/detectors/detector_fixtures.h"

namespace {

// Side of the square network input. One input plane is N * N floats, so plane k starts at k * N *
// N, and the work images' chroma planes are half of N each way.
constexpr int N = 208;

// Gives every test its own handle holding at most 10 results. The ASSERT in SetUp keeps a test
// body from running without a handle, and a test that replaces h_ must leave it valid for
// TearDown.
class HeadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vltest::CreateFixtureHead(0, 10, &h_), QHD_OK); }
  void TearDown() override { QHD_Destroy(&h_); }
  QhdHandle* h_ = nullptr;
};

// A frame of format fmt from planes Y (w x h), Cb and Cr (w/2 x h/2).
struct Planes {
  cv::Mat y, cb, cr;
};
// Three consecutive seeds give three different planes, so swapped Cb and Cr planes would show.
// Only the luma is blurred. Both w and h should be even, as the chroma sizes are plain halves.
Planes RandomPlanes(int w, int h, uint32_t seed) {
  Planes p;
  p.y = vltest::RandomPlane(w, h, seed);
  cv::GaussianBlur(p.y, p.y, cv::Size(7, 7), 2);
  p.cb = vltest::RandomPlane(w / 2, h / 2, seed + 1);
  p.cr = vltest::RandomPlane(w / 2, h / 2, seed + 2);
  return p;
}

// The record f points into the vectors beside it, so a Frame must outlive any use of f. Returning
// one by value is fine because a moved vector keeps its buffer, but a copy's f would still point
// at the source's bytes.
struct Frame {
  ImageFrame f{};
  std::vector<uint8_t> y, c0, c1;
};
Frame MakeFrame(u32 fmt, const Planes& p) {
  Frame fr;
  const int w = p.y.cols, h = p.y.rows;
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  // Mat iterators walk the pixels row by row and skip any row padding, which is why the pitch can
  // simply be w.
  fr.y.assign(p.y.begin<uint8_t>(), p.y.end<uint8_t>());
  fr.f.pu8Plane[0] = fr.y.data();
  fr.f.iPitch[0] = w;
  if (fmt == PIXFMT_I420) {
    fr.c0.assign(p.cb.begin<uint8_t>(), p.cb.end<uint8_t>());
    fr.c1.assign(p.cr.begin<uint8_t>(), p.cr.end<uint8_t>());
    fr.f.pu8Plane[1] = fr.c0.data();
    fr.f.pu8Plane[2] = fr.c1.data();
    fr.f.iPitch[1] = fr.f.iPitch[2] = w / 2;
  } else {
    // The pairs are packed at (w / 2) * 2 bytes a row while the pitch set below is w, so the
    // interleaved formats need an even width here.
    fr.c0.resize(static_cast<size_t>(w / 2) * 2 * (h / 2));
    for (int r = 0; r < h / 2; ++r)
      for (int x = 0; x < w / 2; ++x) {
        const uint8_t u = p.cb.at<uint8_t>(r, x), v = p.cr.at<uint8_t>(r, x);
        // NV12 stores Cb before Cr. Whatever else reaches this branch gets Cr first, the order of
        // NV21.
        fr.c0[(r * (w / 2) + x) * 2] = fmt == PIXFMT_NV12 ? u : v;
        fr.c0[(r * (w / 2) + x) * 2 + 1] = fmt == PIXFMT_NV12 ? v : u;
      }
    fr.f.pu8Plane[1] = fr.c0.data();
    fr.f.iPitch[1] = w;
  }
  return fr;
}

// The rule of the resizers, written out per destination sample.
struct Axis {
  // For bilinear use, index is the left or upper of two neighbouring samples and weight is that
  // sample's share in 1/256, the rest going to index + 1. Nearest uses the index alone.
  std::vector<int> index, weight;
};
// Walks the source in 16.16 fixed point, starting about half a step in. From 400 to 208 samples
// the step is 126031 and the start 63007: destination 0 blends samples 0 and 1 with weight (65536
// - 63007) >> 8 = 9, and destination 1, at 189038, blends samples 2 and 3 with weight 29.
Axis MapAxis(int src, int dst, bool nearest) {
  Axis a;
  const long long s = ((static_cast<long long>(src) << 16) + dst / 2) / dst;
  // The maximum matters only for a step below 16, where the start would otherwise be negative.
  long long pos = std::max(0LL, (s - 16) >> 1);
  for (int i = 0; i < dst; ++i, pos += s) {
    if (nearest) {
      a.index.push_back(static_cast<int>(std::min<long long>(pos >> 16, src - 1)));
      a.weight.push_back(0);
    } else {
      long long p = pos;
      // A position on or past the last sample falls back to src - 2 with the full weight of 256,
      // so that index + 1 stays inside the source. From 5 to 7 samples the last position is
      // 304263, beyond 4 << 16, and therefore takes sample 3 whole. The source must have at least
      // 2 samples.
      if (p >= (static_cast<long long>(src - 1) << 16)) p = static_cast<long long>(src - 2) << 16;
      const int k = static_cast<int>(p >> 16);
      a.index.push_back(k);
      a.weight.push_back(static_cast<int>(((static_cast<long long>(k + 1) << 16) - p) >> 8));
    }
  }
  return a;
}

cv::Mat BilinearRule(const cv::Mat& src, int dw, int dh) {
  // Equal sizes are a plain copy. The general rule would start at 32760 with a step of 65536 and
  // mix each pair of neighbours with weight 128, which blurs the image.
  if (src.cols == dw && src.rows == dh) return src.clone();
  const Axis ax = MapAxis(src.cols, dw, false), ay = MapAxis(src.rows, dh, false);
  cv::Mat d(dh, dw, CV_8U);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // Blends two neighbours of one row and keeps 8 fraction bits. With a = 100, b = 60 and
      // weight 9 it gives 60 * 256 + 9 * 40 = 15720, that is 61.4.
      auto hrow = [&](int r) {
        const int i = ax.index[x];
        const int a = src.at<uint8_t>(r, i), b = src.at<uint8_t>(r, i + 1);
        return (b << 8) + ax.weight[x] * (a - b);
      };
      const int up = hrow(ay.index[y]), lo = hrow(ay.index[y] + 1);
      // The vertical blend adds 8 more fraction bits, so the shift by 16 removes both sets at once
      // and truncates: 61.4 becomes 61. Rounding after the horizontal pass would give other bytes.
      d.at<uint8_t>(y, x) = static_cast<uint8_t>(((lo << 8) + ay.weight[y] * (up - lo)) >> 16);
    }
  return d;
}

}  // namespace

TEST(HeadResize, ResizersFollowTheirRuleAndTrackOpenCv) {
  std::vector<uint8_t> scratch(64 * N);
  struct Case {
    int sw, sh, dw, dh;
  };
  // The sizes cover shrinking both ways, an odd source enlarged both ways, equal sizes, a very
  // flat source, and one axis shrinking while the other grows.
  for (const Case c : {Case{400, 300, 208, 156}, Case{37, 29, 208, 150}, Case{208, 208, 208, 208}, Case{1000, 9, 13, 4},
                       Case{5, 5, 3, 7}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    cv::Mat src = vltest::RandomPlane(c.sw, c.sh, 21);
    cv::Mat dst(c.dh, c.dw, CV_8U, cv::Scalar(7));
    QhdResize_Bilinear(src.data, c.sw, c.sh, static_cast<i32>(src.step), dst.data, c.dw, c.dh, static_cast<i32>(dst.step),
                       scratch.data(), static_cast<i32>(scratch.size()));
    // A largest difference of 0 demands the same byte everywhere, so the resizer has to truncate
    // exactly where BilinearRule does.
    EXPECT_EQ(cv::norm(dst, BilinearRule(src, c.dw, c.dh), cv::NORM_INF), 0);
    // Nearest, plain and on pairs.
    const Axis ax = MapAxis(c.sw, c.dw, true), ay = MapAxis(c.sh, c.dh, true);
    cv::Mat near(c.dh, c.dw, CV_8U), p0(c.dh, c.dw, CV_8U), p1(c.dh, c.dw, CV_8U);
    QhdResize_Nearest(src.data, c.sw, c.sh, static_cast<i32>(src.step), near.data, c.dw, c.dh, c.dw, scratch.data(),
                      static_cast<i32>(scratch.size()));
    // The source width counts pairs while the pitch stays in bytes. An odd width of 37 gives 18
    // pairs, and the last byte of each row is left out.
    QhdResize_NearestInterleaved(src.data, c.sw / 2, c.sh, static_cast<i32>(src.step), p0.data, p1.data, c.dw, c.dh, c.dw,
                                 scratch.data(), static_cast<i32>(scratch.size()));
    // Columns are mapped over pairs, so they need an axis of their own; rows share ay with the
    // plain resize. Sample sx of the two outputs then lies at bytes 2 * sx and 2 * sx + 1.
    const Axis px = MapAxis(c.sw / 2, c.dw, true);
    const bool same = c.sw == c.dw && c.sh == c.dh, samePairs = c.sw / 2 == c.dw && c.sh == c.dh;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        ASSERT_EQ(near.at<uint8_t>(y, x), same ? src.at<uint8_t>(y, x) : src.at<uint8_t>(ay.index[y], ax.index[x]));
        const int sy = samePairs ? y : ay.index[y], sx = samePairs ? x : px.index[x];
        ASSERT_EQ(p0.at<uint8_t>(y, x), src.at<uint8_t>(sy, 2 * sx));
        ASSERT_EQ(p1.at<uint8_t>(y, x), src.at<uint8_t>(sy, 2 * sx + 1));
      }
  }
  // OpenCV's bilinear remap at the same source positions agrees within its
  // coarser weights (1/32 against 1/256).
  cv::Mat src = vltest::RandomPlane(640, 480, 5), ours(156, 208, CV_8U), ref;
  // Blurring limits the steps between neighbours, so the coarser weights of remap cost only a few
  // levels and the bound of 3 below can hold.
  cv::GaussianBlur(src, src, cv::Size(5, 5), 1.5);
  QhdResize_Bilinear(src.data, 640, 480, 640, ours.data, 208, 156, 208, scratch.data(), static_cast<i32>(scratch.size()));
  cv::Mat mx(156, 208, CV_32F), my(156, 208, CV_32F);
  // The same rounded steps as in MapAxis, with 104 and 78 as half of the destination sizes. The
  // last positions are about 638.46 and 478.46, short of the last samples 639 and 479, so the
  // fallback at the end of an axis plays no part in this comparison.
  const long long sx = ((640LL << 16) + 104) / 208, sy = ((480LL << 16) + 78) / 156;
  for (int y = 0; y < 156; ++y)
    for (int x = 0; x < 208; ++x) {
      mx.at<float>(y, x) = static_cast<float>((((sx - 16) >> 1) + x * sx) / 65536.0);
      my.at<float>(y, x) = static_cast<float>((((sy - 16) >> 1) + y * sy) / 65536.0);
    }
  cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(ours, ref, cv::NORM_INF), 3);
  // Too small a scratch or an empty destination writes nothing.
  cv::Mat untouched(10, 10, CV_8U, cv::Scalar(9));
  QhdResize_Bilinear(src.data, 640, 480, 640, untouched.data, 10, 10, 10, scratch.data(), 32 * 10 - 1);
  QhdResize_Nearest(src.data, 640, 480, 640, untouched.data, 10, 10, 10, scratch.data(), 8 * 10 - 1);
  // The scratch of 800 bytes is ten times the size refused just above, which leaves the zero width
  // as the reason why nothing is written.
  QhdResize_Nearest(src.data, 640, 480, 640, untouched.data, 0, 10, 10, scratch.data(), 800);
  EXPECT_EQ(cv::countNonZero(untouched != 9), 0);
}

TEST(HeadResize, PlanarToPackedFollowsTheIntegerFormulas) {
  // The odd width gives chroma rows of 41 samples, (81 + 1) / 2, and exercises the column that has
  // no partner.
  const int w = 81, h = 40;
  cv::Mat y = vltest::RandomPlane(w, h, 1), v = vltest::RandomPlane(41, 20, 2), u = vltest::RandomPlane(41, 20, 3);
  std::vector<uint8_t> out(3 * w * h, 0);
  // V is passed before U, and both chroma planes share one pitch.
  QhdYuvToPacked24(y.data, w, v.data, u.data, 41, w, h, out.data(), 3 * w);
  auto clamp = [](int x) { return std::min(255, std::max(0, x)); };
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &out[(r * w + x) * 3];
      if (x == w - 1) {  // odd last column left as it was
        EXPECT_EQ(p[0] | p[1] | p[2], 0);
        continue;
      }
      // Each chroma sample serves a 2 x 2 block of pixels, hence the halved coordinates. It is
      // centred on 0 before the formulas use it.
      const int Y = y.at<uint8_t>(r, x), V = v.at<uint8_t>(r / 2, x / 2) - 128, U = u.at<uint8_t>(r / 2, x / 2) - 128;
      // The factors are scaled by 1024, and 512 rounds to nearest before the shift. With Y = 100
      // and V = 20 the sum is 102400 + 41580 + 512 = 144492, which gives 141. Byte 0 follows V and
      // byte 2 follows U, so the packed order is R, G, B.
      ASSERT_EQ(p[0], clamp((1024 * Y + 2079 * V + 512) >> 10));
      ASSERT_EQ(p[1], clamp((1024 * Y - 399 * V - 594 * U + 512) >> 10));
      ASSERT_EQ(p[2], clamp((1024 * Y + 1167 * U + 512) >> 10));
    }
  // The packed-to-planar helpers invert a grey image exactly.
  std::vector<uint8_t> grey(3 * 4 * 4, 100), Yp(16), Up(4), Vp(4);
  Packed24ToYuv420Mean(grey.data(), 12, 4, 4, Yp.data(), 4, Up.data(), Vp.data(), 2);
  EXPECT_EQ(Yp[5], 100);
  EXPECT_EQ(Up[3], 128);
  EXPECT_EQ(Vp[0], 128);
}

TEST_F(HeadTest, FitFillsTheTopLeftAndLeavesTheRestBlack) {
  for (const auto& wh : {std::pair<int, int>{400, 300}, {300, 400}}) {
    Frame fr = MakeFrame(PIXFMT_NV21, RandomPlanes(wh.first, wh.second, 3));
    DetBoxList out{};
    ASSERT_EQ(QHD_Detect(h_, &fr.f, 0, 0, ~u64(1), nullptr, &out), QHD_OK);
    // The longer side fills the input and the fit holds the filled share of each axis. For 400 x
    // 300 the scale is 208 / 400 = 0.52, so the height becomes 156 rows, and 156 / 208 = 0.75.
    const bool wide = wh.first > wh.second;
    EXPECT_FLOAT_EQ(h_->fit->fx, wide ? 1.0f : 0.75f);
    EXPECT_FLOAT_EQ(h_->fit->fy, wide ? 0.75f : 1.0f);
    for (int k = 0; k < 3; ++k) {
      cv::Mat plane(N, N, CV_32F, h_->input + k * N * N);
      cv::Rect filled = wide ? cv::Rect(0, 0, 208, 156) : cv::Rect(0, 0, 156, 208);
      cv::Rect black = wide ? cv::Rect(0, 156, 208, 52) : cv::Rect(156, 0, 52, 208);
      EXPECT_EQ(cv::countNonZero(plane(black)), 0);
      EXPECT_GT(cv::countNonZero(plane(filled)), 156 * 208 / 2);
      // The last filled row or column must carry picture data too; together with the zero check on
      // the black part this pins the border to the exact line.
      EXPECT_GT(cv::countNonZero(wide ? plane.row(155) : plane.col(155)), 0);
    }
  }
}

// The network input of a packed image holding every byte value in each
// channel: value / 255 (in double, rounded to float) in planes R, G, B of
// the stored order, upright or turned by 90, 180 and 270 degrees as the rule
// of each turn reads the upright planes.
TEST_F(HeadTest, InputIsEachByteOver255TurnedByTheAngle) {
  // Writing the packed work image directly leaves out fit, resize and colour conversion, so only
  // QHD_BuildInput is under test.
  u8* packed = h_->packed.pu8Plane[0];
  const int pitch = h_->packed.iPitch[0];
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c)
      for (int k = 0; k < 3; ++k) packed[r * pitch + 3 * c + k] = static_cast<u8>((r * 7 + c * 13 + k * 101) & 255);
  auto rule = [&](int k, int r, int c) { return static_cast<float>(packed[r * pitch + 3 * c + k] / 255.0); };
  for (int angle : {0, 90, 180, 270}) {
    QHD_BuildInput(h_, angle);
    int wrong = 0;
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          // Each rule names the packed pixel that lands at input (r, c). At 90 degrees input (0,
          // 0) reads row 207, column 0, so the first input row is the first packed column read
          // from the bottom up; at 270 degrees it reads row 0, column 207.
          float want;
          if (angle == 0)
            want = rule(k, r, c);
          else if (angle == 90)
            want = rule(k, N - 1 - c, r);
          else if (angle == 180)
            want = rule(k, N - 1 - r, N - 1 - c);
          else
            want = rule(k, c, N - 1 - r);
          const float got = h_->input[(k * N + r) * N + c];
          // Comparing the bits catches a result that is one rounding step off, for instance from
          // multiplying by a float reciprocal instead of dividing in double.
          if (std::memcmp(&got, &want, sizeof got) != 0) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << angle;
  }
}

// The same picture as NV12, NV21 and three planes gives one network input:
// each pair order is split by its own format.
TEST_F(HeadTest, PairOrderIsSplitByFormat) {
  // 416 x 312 is exactly twice the fitted 208 x 156, so the chroma goes from 208 x 156 to 104 x
  // 78, the sizes used for the direct check below.
  const Planes p = RandomPlanes(416, 312, 8);
  std::vector<std::vector<float>> inputs;
  for (u32 fmt : {PIXFMT_NV12, PIXFMT_NV21, PIXFMT_I420}) {
    Frame fr = MakeFrame(fmt, p);
    DetBoxList out{};
    ASSERT_EQ(QHD_Detect(h_, &fr.f, 0, 0, ~u64(1), nullptr, &out), QHD_OK);
    inputs.emplace_back(h_->input, h_->input + 3 * N * N);
  }
  EXPECT_TRUE(inputs[0] == inputs[1]);
  EXPECT_TRUE(inputs[0] == inputs[2]);
  // The V plane of the work image holds the picture's Cr samples.
  std::vector<uint8_t> scratch(64 * N);
  // Equal inputs alone would also come out if all three formats swapped their chroma planes in the
  // same way. Comparing one work plane with the resized Cr samples settles which plane is which.
  cv::Mat cr(78, 104, CV_8U);
  QhdResize_Nearest(p.cr.data, 208, 156, 208, cr.data, 104, 78, 104, scratch.data(), static_cast<i32>(scratch.size()));
  cv::Mat v(78, 104, CV_8U, h_->yuv.pu8Plane[1], h_->yuv.iPitch[1]);
  EXPECT_EQ(cv::norm(v, cr, cv::NORM_INF), 0);
}

// A fit of odd height (1920 x 1080: 117 rows, chroma for 59 rows, 58 of
// them resized): the last chroma row repeats the one above, so whatever an
// earlier frame left in the work image never reaches the network.
TEST_F(HeadTest, OddFitReadsNoEarlierFrame) {
  const Planes p = RandomPlanes(1920, 1080, 12);
  for (u32 fmt : {PIXFMT_NV21, PIXFMT_I420}) {
    Frame fr = MakeFrame(fmt, p);
    std::vector<std::vector<float>> inputs;
    for (uint8_t stale : {uint8_t(0), uint8_t(255)}) {
      // One fill covers both chroma planes of the work image, which relies on their lying one
      // after the other with the same pitch. It has to happen before each detection, as the first
      // one overwrites most of the fill.
      std::memset(h_->yuv.pu8Plane[1], stale, static_cast<size_t>(2) * h_->yuv.iPitch[1] * (N / 2));
      DetBoxList out{};
      ASSERT_EQ(QHD_Detect(h_, &fr.f, 0, 0, ~u64(1), nullptr, &out), QHD_OK);
      inputs.emplace_back(h_->input, h_->input + 3 * N * N);
    }
    // The two runs differ only in the fill of 0 or 255, so a single old sample reaching the
    // conversion would make the inputs differ.
    EXPECT_TRUE(inputs[0] == inputs[1]) << std::hex << fmt;
  }
}

namespace {

// Copies of an upright 208 x 208 frame turned so that, detected at `angle`,
// the network sees the upright picture; boxes map between the two.
using PointMap = std::function<cv::Point(int row, int col, int n)>;  // turned (row, col) -> upright (row, col)
// The returned point has x as the column and y as the row, the form that Mat::at takes. Each map
// undoes the matching turn of QHD_BuildInput: at 90 degrees input (r, c) reads turned (207 - c,
// r), and this map sends that back to upright column c, row r.
PointMap TurnMap(int angle) {
  switch (angle) {
    case 90:
      return [](int p, int q, int n) { return cv::Point(n - 1 - p, q); };  // (col, row) of the upright pixel
    case 180:
      return [](int p, int q, int n) { return cv::Point(n - 1 - q, n - 1 - p); };
    case 270:
      return [](int p, int q, int n) { return cv::Point(p, n - 1 - q); };
    default:
      return [](int p, int q, int) { return cv::Point(q, p); };
  }
}

// The planes must be square, since the result keeps the source's rows and columns even for quarter
// turns. Each plane passes its own side, so luma turns about 208 and chroma about 104.
Planes TurnPlanes(const Planes& up, int angle) {
  Planes t;
  const PointMap m = TurnMap(angle);
  auto turn = [&](const cv::Mat& src) {
    cv::Mat d(src.rows, src.cols, CV_8U);
    for (int p = 0; p < d.rows; ++p)
      for (int q = 0; q < d.cols; ++q) d.at<uint8_t>(p, q) = src.at<uint8_t>(m(p, q, src.rows));
    return d;
  };
  t.y = turn(up.y);
  t.cb = turn(up.cb);
  t.cr = turn(up.cr);
  return t;
}

// An upright rectangle in the turned frame's pixels.
IntRect TurnRect(const IntRect& r, int angle, int n) {
  // Goes the opposite way to TurnMap, from upright to turned. A mirrored axis swaps its two edges,
  // which keeps left below right and top below bottom. With n = 208 and 90 degrees, {10, 20, 50,
  // 80} becomes {20, 157, 80, 197}.
  const int l = r.left, t = r.top, rt = r.right, b = r.bottom, m = n - 1;
  switch (angle) {
    case 90:
      return IntRect{t, m - rt, b, m - l};
    case 180:
      return IntRect{m - rt, m - b, m - l, m - t};
    case 270:
      return IntRect{m - b, l, m - t, rt};
    default:
      return r;
  }
}

}  // namespace

TEST_F(HeadTest, TurnedFramesGiveTheUprightBoxesTurned) {
  // The old handle has to go first because QHD_Create refuses an occupied pointer. The new one
  // holds 50 results, leaving more room than the fixture's 10 for a full set of boxes to compare.
  ASSERT_EQ(QHD_Destroy(&h_), QHD_OK);
  ASSERT_EQ(vltest::CreateFixtureHead(0, 50, &h_), QHD_OK);
  const Planes up = RandomPlanes(N, N, 31);
  for (u32 fmt : {PIXFMT_NV12, PIXFMT_NV21, PIXFMT_I420}) {
    Frame f0 = MakeFrame(fmt, up);
    DetBoxList out{};
    ASSERT_EQ(QHD_Detect(h_, &f0.f, 0, 0, ~u64(1), nullptr, &out), QHD_OK);
    // The list points into the handle's own arrays, which the next detection overwrites, so the
    // upright results are copied before the turned runs.
    const std::vector<IntRect> upright(out.rects, out.rects + out.count);
    const std::vector<float> scores(out.scores, out.scores + out.count);
    // Without a few boxes the comparisons below would have nothing to check and would pass.
    ASSERT_GT(upright.size(), 2u);
    for (int angle : {90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " angle " << angle);
      Frame ft = MakeFrame(fmt, TurnPlanes(up, angle));
      ASSERT_EQ(QHD_Detect(h_, &ft.f, angle, 0, ~u64(1), nullptr, &out), QHD_OK);
      ASSERT_EQ(out.count, static_cast<int>(upright.size()));
      for (int i = 0; i < out.count; ++i) {
        const IntRect e = TurnRect(upright[i], angle, N), g = out.rects[i];
        // Corners are truncated to whole pixels, and a mirrored axis truncates from the other
        // side, so a turned edge may differ by one. The scores must match exactly, because the
        // network sees the same input each time.
        EXPECT_NEAR(g.left, e.left, 1) << i;
        EXPECT_NEAR(g.top, e.top, 1) << i;
        EXPECT_NEAR(g.right, e.right, 1) << i;
        EXPECT_NEAR(g.bottom, e.bottom, 1) << i;
        EXPECT_EQ(out.scores[i], scores[i]);
      }
    }
  }
}

// The built-in weights are an untrained stand-in: on real photos (people
// among them), noise and flat frames, at every angle, no prediction reaches
// the threshold, while the same frames give the fixture its heads.
TEST(HeadDetector, BuiltInWeightsFindNothing) {
  std::vector<Planes> frames;
  for (const char* path : {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                           "/usr/share/doc/opencv-doc/examples/data/aloeL.jpg",
                           "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"}) {
    cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
    // A photo that is not installed is skipped; the random and the flat frame added below are
    // there in any case.
    if (m.empty()) continue;
    cv::resize(m, m, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    cv::Mat yuv;
    cv::cvtColor(m, yuv, cv::COLOR_BGR2YUV_I420);
    Planes p;
    p.y = yuv(cv::Rect(0, 0, 320, 240)).clone();
    // The converted image is one block: 240 rows of luma, then 160 x 120 Cb samples, then as many
    // Cr samples. The headers built on it own no memory, so they are cloned before yuv goes out of
    // scope.
    p.cb = cv::Mat(120, 320 / 2, CV_8UC1, yuv.ptr(240)).clone();
    p.cr = cv::Mat(120, 320 / 2, CV_8UC1, yuv.ptr(240) + 160 * 120).clone();
    frames.push_back(p);
  }
  frames.push_back(RandomPlanes(320, 240, 41));
  Planes flat;
  flat.y = cv::Mat(240, 320, CV_8UC1, cv::Scalar(200));
  flat.cb = flat.cr = cv::Mat(120, 160, CV_8UC1, cv::Scalar(128));
  frames.push_back(flat);
  QhdHandle* builtIn = nullptr;
  QhdHandle* fixture = nullptr;
  ASSERT_EQ(QHD_Create(0, 50, &builtIn), QHD_OK);
  ASSERT_EQ(vltest::CreateFixtureHead(0, 50, &fixture), QHD_OK);
  int fixtureHeads = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame fr = MakeFrame(PIXFMT_NV21, frames[i]);
    for (int angle : {0, 90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << "frame " << i << " angle " << angle);
      DetBoxList out{};
      testing::internal::CaptureStdout();
      ASSERT_EQ(QHD_Detect(builtIn, &fr.f, angle, 0, ~u64(0), nullptr, &out), QHD_OK);
      EXPECT_EQ(out.count, 0);
      float best = 0;
      // Reading through probs[0] across total * classes entries relies on the probability rows
      // being one contiguous block.
      for (i32 k = 0; k < builtIn->total * builtIn->classes; ++k) best = std::max(best, builtIn->probs[0][k]);
      // Far stricter than an empty result list: no single probability may come near a threshold.
      EXPECT_LT(best, 1e-6f);
      ASSERT_EQ(QHD_Detect(fixture, &fr.f, angle, 0, ~u64(0), nullptr, &out), QHD_OK);
      testing::internal::GetCapturedStdout();
      fixtureHeads += out.count;
    }
  }
  // Shows that the frames and the call can produce heads at all, so the empty results above come
  // from the weights.
  EXPECT_GT(fixtureHeads, 0);
  QHD_Destroy(&fixture);
  QHD_Destroy(&builtIn);
}

// A repeated detection on one handle takes no heap block of a layer's
// packed filters or more (the convolutions keep theirs in the handle), and
// finds the boxes, scores and network outputs of the first one and of a
// fresh handle's.
TEST(HeadDetector, RepeatedDetectionTakesNoLargeHeapBlock) {
  if (!vltest::HeapCount::Available()) GTEST_SKIP() << "no heap counter in this build";
  cv::Mat m = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  // The random planes are the fallback, replaced as soon as the photo can be read.
  Planes p = RandomPlanes(320, 240, 57);
  if (!m.empty()) {
    cv::resize(m, m, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    cv::Mat yuv;
    cv::cvtColor(m, yuv, cv::COLOR_BGR2YUV_I420);
    p.y = yuv(cv::Rect(0, 0, 320, 240)).clone();
    p.cb = cv::Mat(120, 160, CV_8UC1, yuv.ptr(240)).clone();
    p.cr = cv::Mat(120, 160, CV_8UC1, yuv.ptr(240) + 160 * 120).clone();
  }
  Frame fr = MakeFrame(PIXFMT_NV21, p);
  struct Result {
    std::vector<int> boxes;
    std::vector<float> scores, probs;
  };
  // Copies everything out of the handle, since the next detection reuses its arrays and the
  // reference handle is destroyed before the comparison.
  auto detect = [&](QhdHandle* h, Result* r) {
    DetBoxList out{};
    testing::internal::CaptureStdout();
    const i32 st = QHD_Detect(h, &fr.f, 90, 0, ~u64(0), nullptr, &out);
    testing::internal::GetCapturedStdout();
    r->boxes.clear();
    for (i32 i = 0; i < out.count; ++i)
      r->boxes.insert(r->boxes.end(), {out.rects[i].left, out.rects[i].top, out.rects[i].right, out.rects[i].bottom});
    r->scores.assign(out.scores, out.scores + out.count);
    r->probs.assign(h->probs[0], h->probs[0] + static_cast<size_t>(h->total) * h->classes);
    return st;
  };
  // Compares floats by their bits, so repeated runs must agree exactly and not just within a
  // tolerance.
  auto same = [](const Result& a, const Result& b) {
    return a.boxes == b.boxes && a.scores.size() == b.scores.size() &&
           std::memcmp(a.scores.data(), b.scores.data(), a.scores.size() * sizeof(float)) == 0 &&
           a.probs.size() == b.probs.size() &&
           std::memcmp(a.probs.data(), b.probs.data(), a.probs.size() * sizeof(float)) == 0;
  };
  // The packed filters of the 3 x 3 layer of 64 filters over 32 channels
  // are the smallest counted: below them lie blocks of the heap's own reuse
  // (the suppression's sort entries).
  const size_t least = static_cast<size_t>(64) * 32 * 9 * sizeof(float);
  vltest::ForEachPath([&](VlPath) {
    QhdHandle* fresh = nullptr;
    QhdHandle* h = nullptr;
    ASSERT_EQ(vltest::CreateFixtureHead(0, 10, &fresh), QHD_OK);
    ASSERT_EQ(vltest::CreateFixtureHead(0, 10, &h), QHD_OK);
    Result ref, first, again;
    ASSERT_EQ(detect(fresh, &ref), QHD_OK);
    QHD_Destroy(&fresh);
    ASSERT_EQ(detect(h, &first), QHD_OK);
    EXPECT_TRUE(same(first, ref));
    // Taken after the first detection, which may still allocate; from then on the same block has
    // to be reused.
    const void* block = h->packScratch.block;
    for (int call = 2; call <= 3; ++call) {
      SCOPED_TRACE(call);
      long n;
      {
        // The counter lives only around the repeated call. The copies that detect makes into
        // `again` fall inside this window as well, so each of those vectors must stay below
        // `least`.
        vltest::HeapCount blocks(least);
        ASSERT_EQ(detect(h, &again), QHD_OK);
        n = blocks.Stop();
      }
      EXPECT_EQ(n, 0);
      EXPECT_EQ(h->packScratch.block, block);
      EXPECT_TRUE(same(again, ref));
    }
    QHD_Destroy(&h);
  });
}

TEST_F(HeadTest, CollectMapsBoxesBackAndFiltersClasses) {
  // The test fills boxes and probabilities by hand and runs no detection, so whatever is not set
  // here must be 0 or it would be collected too.
  std::fill(h_->probs[0], h_->probs[0] + h_->total * h_->classes, 0.0f);
  h_->fit->frame.iWidth = h_->fit->frame.iHeight = 3000;
  // A share of 1 on both axes means the frame fills the input, so a box fraction times 3000 is a
  // frame pixel.
  h_->fit->fx = h_->fit->fy = 1;
  // Boxes are centre and size. Left and right are (0.5 -+ 0.125) * 3000 = 1125 and 1875; top and
  // bottom are (0.25 -+ 0.0625) * 3000 = 562.5 and 937.5, truncated to 562 and 937.
  h_->boxes[4] = DetBox{0.5f, 0.25f, 0.25f, 0.125f};
  h_->probs[4][0] = 0.8f;
  h_->boxes[7] = DetBox{0.95f, 0.02f, 0.2f, 0.1f};  // past the right and top edges
  h_->probs[7][0] = 0.9f;
  h_->boxes[9] = DetBox{0.5f, 0.5f, 0.1f, 0.1f};
  h_->probs[9][0] = 0.7f;  // not above the threshold
  h_->boxes[12] = DetBox{0.875f, 0.5f, 0.25f, 0.25f};  // right edge exactly at W
  h_->probs[12][0] = 0.75f;
  QHD_CollectDetections(h_, 0, ~u64(1));
  // Results keep the order of the candidates, so candidates 4, 7 and 12 become results 0, 1 and 2.
  // The right edge of the last one falls on 3000 and is pulled back to 2999, the last pixel.
  ASSERT_EQ(h_->count, 3);
  EXPECT_EQ(h_->rects[2].right, 2999);
  EXPECT_EQ(h_->rects[2].left, 2250);
  h_->probs[12][0] = 0;
  QHD_CollectDetections(h_, 0, ~u64(1));
  ASSERT_EQ(h_->count, 2);
  EXPECT_EQ(h_->rects[0].left, 1125);
  EXPECT_EQ(h_->rects[0].right, 1875);
  EXPECT_EQ(h_->rects[0].top, 562);
  EXPECT_EQ(h_->rects[0].bottom, 937);
  EXPECT_EQ(h_->classFlags[0], 2u);
  EXPECT_FLOAT_EQ(h_->scores[0], 0.8f);
  EXPECT_EQ(h_->rects[1].right, 2999);
  EXPECT_EQ(h_->rects[1].top, 0);
  // In floats 0.95 - 0.1 lies just under 0.85, so the product is a little below 2550 and truncates
  // to 2549.
  EXPECT_EQ(h_->rects[1].left, 2549);
  // The mask decides which flag a head carries: with bit 0 admitted it is 1, with every bit but
  // that one it is 2, and with an empty mask the head is dropped.
  QHD_CollectDetections(h_, 0, 1);
  EXPECT_EQ(h_->count, 2);
  EXPECT_EQ(h_->classFlags[0], 1u);
  QHD_CollectDetections(h_, 0, 0);
  EXPECT_EQ(h_->count, 0);
  // A turned input: fractions come back through the angle's rule.
  h_->fit->frame.iWidth = 4000;
  QHD_CollectDetections(h_, 90, ~u64(1));
  ASSERT_EQ(h_->count, 2);
  // At 90 degrees the box's y runs along the frame's width and 1 - x along its height: left is
  // 0.1875 * 4000 = 750 and top is 0.375 * 3000 = 1125. The unequal frame sides would expose a
  // swap of the two.
  EXPECT_EQ(h_->rects[0].left, static_cast<int>((0.25 - 0.125 / 2) * 4000));
  EXPECT_EQ(h_->rects[0].top, static_cast<int>(((1 - 0.5) - 0.25 / 2) * 3000));
  // Class table: bits admit their class, the first matching row wins.
  EXPECT_EQ(QHD_ClassFlag(1u << 6, 3), 64u);
  EXPECT_EQ(QHD_ClassFlag(1u << 4, 5), 16u);
  EXPECT_EQ(QHD_ClassFlag(1u << 4, 4), 0u);
  EXPECT_EQ(QHD_ClassFlag(0xFFF, 7), 1u);
}

// More heads than the arrays hold: the most probable ones, never more.
TEST_F(HeadTest, ResultsStopAtTheMaximum) {
  // Room for 2000 results makes the first list the complete one, against which the 10 results of
  // h_ are judged.
  QhdHandle* big = nullptr;
  ASSERT_EQ(vltest::CreateFixtureHead(0, 2000, &big), QHD_OK);
  Frame fr = MakeFrame(PIXFMT_NV21, RandomPlanes(320, 240, 41));
  DetBoxList all{}, few{};
  ASSERT_EQ(QHD_Detect(big, &fr.f, 0, 0, ~u64(1), nullptr, &all), QHD_OK);
  ASSERT_EQ(QHD_Detect(h_, &fr.f, 0, 0, ~u64(1), nullptr, &few), QHD_OK);
  ASSERT_GT(all.count, 10);
  ASSERT_EQ(few.count, 10);
  std::vector<float> sorted(all.scores, all.scores + all.count);
  // Sorting through reverse iterators puts the highest score first, so element 9 is the tenth
  // best.
  std::sort(sorted.rbegin(), sorted.rend());
  const float cut = sorted[9];
  // j moves on only when the next entry of the short list turns up in the full one, so reaching 10
  // proves that the short list is part of the full list, in the same order and with identical
  // boxes and scores.
  int j = 0;
  for (int i = 0; i < all.count; ++i)
    if (all.scores[i] >= cut && j < few.count && all.scores[i] == few.scores[j] &&
        std::memcmp(&all.rects[i], &few.rects[j], sizeof(IntRect)) == 0)
      ++j;
  EXPECT_EQ(j, 10);
  for (int i = 0; i < few.count; ++i) EXPECT_GE(few.scores[i], cut);
  QHD_Destroy(&big);
}

TEST_F(HeadTest, BadInputsAnswerTheirCodeAndNoStaleBoxes) {
  Frame good = MakeFrame(PIXFMT_NV21, RandomPlanes(320, 240, 41));
  DetBoxList out{};
  // A successful run first leaves boxes and a network input in the handle; otherwise old results
  // could not show up in the refusals below.
  ASSERT_EQ(QHD_Detect(h_, &good.f, 0, 0, ~u64(1), nullptr, &out), QHD_OK);
  ASSERT_GT(out.count, 0);
  const std::vector<float> input(h_->input, h_->input + 3 * N * N);
  struct Case {
    const char* name;
    std::function<void(ImageFrame*, int*)> change;
    bool message;
  };
  const Case cases[] = {
      {"zero width", [](ImageFrame* f, int*) { f->iWidth = 0; }, true},
      {"zero height", [](ImageFrame* f, int*) { f->iHeight = 0; }, true},
      {"grey", [](ImageFrame* f, int*) { f->uPixFmt = PIXFMT_GRAY8; }, false},
      {"yuyv", [](ImageFrame* f, int*) { f->uPixFmt = PIXFMT_YUYV; }, false},
      {"rgb", [](ImageFrame* f, int*) { f->uPixFmt = PIXFMT_RGB24; }, false},
      {"angle 45", [](ImageFrame*, int* a) { *a = 45; }, false},
      {"angle -90", [](ImageFrame*, int* a) { *a = -90; }, false},
      {"no chroma plane", [](ImageFrame* f, int*) { f->pu8Plane[1] = nullptr; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the record is copied and the pixel planes stay shared, so a case may change fields of
    // the record but not pixels.
    ImageFrame f = good.f;
    int angle = 0;
    c.change(&f, &angle);
    out = DetBoxList{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(QHD_Detect(h_, &f, angle, 0, ~u64(1), nullptr, &out), QHD_ERR_ARG);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, c.message ? "Wrong input image size!\n" : "");
    EXPECT_EQ(out.count, 0);
    // Even a refused call points the list at the handle's arrays; the count of 0 is what tells the
    // caller that there is nothing in them.
    EXPECT_EQ(out.rects, h_->rects);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), h_->input));  // work images untouched
  }
  EXPECT_EQ(QHD_Detect(nullptr, &good.f, 0, 0, 1, nullptr, &out), QHD_ERR_ARG);
  EXPECT_EQ(QHD_Detect(h_, nullptr, 0, 0, 1, nullptr, &out), QHD_ERR_ARG);
  EXPECT_EQ(QHD_Detect(h_, &good.f, 0, 0, 1, nullptr, nullptr), QHD_ERR_ARG);
  EXPECT_EQ(QHD_Create(0, 10, nullptr), QHD_ERR_ARG);
  EXPECT_EQ(QHD_Create(0, 10, &h_), QHD_ERR_ARG);  // occupied
  EXPECT_EQ(QHD_Create(0, -1, &h_), QHD_ERR_ARG);
  QhdHandle* none = nullptr;
  EXPECT_EQ(QHD_Destroy(&none), QHD_ERR_NO_HANDLE);
  EXPECT_EQ(QHD_Destroy(nullptr), QHD_ERR_NO_HANDLE);
  // The plain entry point: no size message, no rotation.
  EXPECT_EQ(QHD_DetectPlain(h_, &good.f, ~u64(1), &out), QHD_OK);
  EXPECT_GT(out.count, 0);
}

// Each failure starts a worker pool: every early allocation, then a sample.
TEST(HeadCreate, EveryAllocationFailureLeavesNothing) {
  // Tries 1 to 24 one by one, then 29, 34 and so on. The loop ends at the first nth for which
  // creation succeeds, that is when it gets through without meeting the failing allocation.
  for (long nth = 1;; nth += nth < 24 ? 1 : 5) {
    QhdHandle* h = nullptr;
    i32 st;
    {
      // The failure is armed for the creation alone, so destroying the handle and reporting run
      // with normal allocation.
      vltest::AllocFailure fail(nth);
      st = QHD_Create(0, 10, &h);
    }
    if (st == QHD_OK) {
      // Guards against a loop that ends early because the failures never took effect.
      EXPECT_GT(nth, 50);
      QHD_Destroy(&h);
      break;
    }
    ASSERT_EQ(st, QHD_ERR_MEMORY) << nth;
    ASSERT_EQ(h, nullptr);
  }
}

TEST(HeadRegion, DecodingEdgesAndOverlapRule) {
  // One cell, two anchors, one class with softmax already applied.
  DetLayer l{};
  l.w = l.h = 1;
  l.n = 2;
  l.classes = 1;
  l.coords = 4;
  float anchors[4] = {2, 3, 1, 1};
  l.biases = anchors;
  // Six values per anchor: x, y, w, h, objectness and class. Sizes are exp(value) times the
  // anchor, so both widths are 2: exp(0) * 2 for the first and exp(log 2) * 1 for the second. The
  // first centre is 0.5, the logistic of 0 in the only cell.
  float out[12] = {0, 0, 0, 0, 0.49f, 1, 0, 0, std::log(2.0f), 0, 0.7f, 1};
  l.output = out;
  DetBox boxes[2];
  float pd[2];
  float* probs[2] = {&pd[0], &pd[1]};
  Region_GetBoxes(l, 1, 1, probs, boxes, 0.3f);
  EXPECT_EQ(pd[0], 0.0f);  // objectness below 0.5 counts as 0, whatever the threshold
  out[4] = 0.5f;
  Region_GetBoxes(l, 1, 1, probs, boxes, 0.3f);
  EXPECT_FLOAT_EQ(pd[0], 0.5f);  // 0.5 is kept
  out[4] = 0.49f;
  Region_GetBoxes(l, 1, 1, probs, boxes, 0.6f);
  EXPECT_EQ(pd[0], 0.0f);
  EXPECT_FLOAT_EQ(pd[1], 0.7f);
  EXPECT_FLOAT_EQ(boxes[0].x, 0.5f);
  EXPECT_FLOAT_EQ(boxes[0].w, 2.0f);
  EXPECT_FLOAT_EQ(boxes[1].w, 2.0f);
  Region_GetBoxes(l, 1, 1, probs, boxes, 0.7f);
  EXPECT_EQ(pd[1], 0.0f);  // exactly the threshold is dropped
  // Half-width offset: 1/3 and both survive; identical: the weaker goes.
  const DetBox a{0.5f, 0.5f, 0.2f, 0.2f}, b{0.6f, 0.5f, 0.2f, 0.2f};
  // The boxes share 0.1 x 0.2 = 0.02 of a union of 0.04 + 0.04 - 0.02 = 0.06.
  EXPECT_NEAR(Box_Iou(a, b), 1.0 / 3, 1e-6);
  DetBox set[3] = {a, b, a};
  float p3[3] = {0.9f, 0.8f, 0.85f};
  float* pp[3] = {&p3[0], &p3[1], &p3[2]};
  // Suppression works in place: a loser's probability becomes 0 and its box stays where it is.
  // Entry 2 coincides with the stronger entry 0 and goes, while entry 1 overlaps by only 1/3,
  // under the limit of 0.4.
  Region_SuppressOverlaps(set, pp, 3, 1, 0, 0.4f);
  EXPECT_EQ(p3[0], 0.9f);
  EXPECT_EQ(p3[1], 0.8f);
  EXPECT_EQ(p3[2], 0.0f);
}

TEST(HeadRegion, SuppressionMatchesOpenCvNmsBoxes) {
  cv::RNG rng(99);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = rng.uniform(1, 120);
    std::vector<cv::Rect> rects;
    std::vector<float> scores, pd(n);
    std::vector<DetBox> boxes;
    std::vector<float*> probs(n);
    for (int i = 0; i < n; ++i) {
      const int x = rng.uniform(0, 100), y = rng.uniform(0, 100), w = rng.uniform(1, 60), h = rng.uniform(1, 60);
      rects.emplace_back(x, y, w, h);
      // Scores start at 0.001, so a probability of 0 after the call can only mean that the box was
      // suppressed.
      scores.push_back(static_cast<float>(rng.uniform(1, 1000)) / 1000.0f);
      // The rectangles have corners and the boxes have centres. Halves of small whole numbers are
      // exact in float, so the conversion itself shifts no overlap.
      boxes.push_back(DetBox{x + w / 2.0f, y + h / 2.0f, float(w), float(h)});
      pd[i] = scores.back();
      probs[i] = &pd[i];
    }
    std::vector<int> keep;
    cv::dnn::NMSBoxes(rects, scores, 0.0f, 0.4f, keep);
    Region_SuppressOverlaps(boxes.data(), probs.data(), n, 1, 0, 0.4f);
    // NMSBoxes returns indices and ours marks entries in place, so both are turned into index
    // sets, which also takes the order out of the comparison.
    std::set<int> ours, ref(keep.begin(), keep.end());
    for (int i = 0; i < n; ++i)
      if (pd[i] > 0) ours.insert(i);
    EXPECT_EQ(ours, ref) << "trial " << trial;
  }
}
