// Box filters against window sums from cv::integral over cv::copyMakeBorder
// (REPLICATE) and each mode's rule, for every function, mode and radius.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdr/hdr_boxblur.h"
#include "support/fixtures.h"

namespace {

// Window sums of the replicated plane, modulo 2^32 as the filters form them.
cv::Mat WindowSums(const cv::Mat& plane, int r) {
  cv::Mat wide, ext, I;
  plane.convertTo(wide, CV_64F);
  cv::copyMakeBorder(wide, ext, r, r, r, r, cv::BORDER_REPLICATE);
  cv::integral(ext, I, CV_64F);
  const int N = 2 * r + 1;
  cv::Mat S(plane.size(), CV_32SC1);
  for (int y = 0; y < plane.rows; ++y)
    for (int x = 0; x < plane.cols; ++x) {
      const double s = I.at<double>(y + N, x + N) - I.at<double>(y, x + N) - I.at<double>(y + N, x) + I.at<double>(y, x);
      S.at<int32_t>(y, x) = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(s)));
    }
  return S;
}

int32_t Scaled(int32_t S, int32_t R, uint32_t round, int shift) {
  return static_cast<int32_t>(static_cast<uint32_t>(S) * static_cast<uint32_t>(R) + round) >> shift;
}

// The new value of an element from the mode table.
int64_t Rule(int fn, int mode, int32_t S, int r, int64_t old) {
  const int N = 2 * r + 1, NN = N * N;
  const int32_t R = (NN + 131072) / (2 * NN);
  auto lowByteS8 = [](int32_t v) { return static_cast<int64_t>(static_cast<int8_t>(static_cast<uint8_t>(v))); };
  switch (fn) {
    case 0: {  // U8
      if (mode == 0 || mode == 1) {
        const int32_t m = Scaled(S, R, 32768, 16);
        return m > 254 ? 255 : m;
      }
      if (mode == 2) {
        const int32_t m = Scaled(S, R, 16384, 15);
        return m > 254 ? 255 : m;
      }
      if (mode == 3) {
        const int32_t m = Scaled(S, R, 32768, 16);
        return m > 254 ? 255 : (m > old ? m : old);
      }
      return old;
    }
    case 1:  // U8Compact
      if (mode == 0) return old >= 0 ? lowByteS8(Scaled(S, R, 32768, 16)) : old;
      if (mode == 1) return lowByteS8(S / NN);
      if (mode == 2) {
        const int32_t v = Scaled(S, R, 32768, 15);
        return v > 254 ? lowByteS8(255) : lowByteS8(v);
      }
      return old;
    case 2:  // U16
      if (mode == 0) return old >= 0 ? static_cast<int16_t>(Scaled(S, R, 32768, 16)) : old;
      if (mode == 1) return static_cast<int16_t>(Scaled(S, R, 32768, 16));
      if (mode == 2) {
        const int32_t v = Scaled(S, R, 16384, 15);
        return v > 255 ? 256 : v;
      }
      return old;
    default:  // S32
      if (mode == 0) return old >= 0 ? Scaled(S, R, 32768, 16) : old;
      return Scaled(S, R, 32768, 16);
  }
}

const int kTypes[4] = {CV_8UC1, CV_8SC1, CV_16SC1, CV_32SC1};
const char* kNames[4] = {"U8", "U8Compact", "U16", "S32"};

i32 Call(int fn, MemHandle mem, cv::Mat& m, int r, int mode) {
  const int pitch = static_cast<int>(m.step1());
  switch (fn) {
    case 0: return HdrBoxBlur_U8(mem, m.ptr<u8>(), m.cols, m.rows, pitch, r, mode);
    case 1: return HdrBoxBlur_U8Compact(mem, m.ptr<i8>(), m.cols, m.rows, pitch, r, mode);
    case 2: return HdrBoxBlur_U16(mem, m.ptr<i16>(), m.cols, m.rows, pitch, r, mode);
    default: return HdrBoxBlur_S32(mem, m.ptr<i32>(), m.cols, m.rows, pitch, r, mode);
  }
}

int64_t At(const cv::Mat& m, int y, int x) {
  switch (m.type()) {
    case CV_8UC1: return m.at<uint8_t>(y, x);
    case CV_8SC1: return m.at<int8_t>(y, x);
    case CV_16SC1: return m.at<int16_t>(y, x);
    default: return m.at<int32_t>(y, x);
  }
}

// A plane of `type` whose rows are narrower than their pitch; values span
// the type's range for the 8-bit types and stay far below 32768 for the
// wider ones (so that S R fits in 32 bits), with some negative elements.
cv::Mat Plane(int type, int w, int h, uint32_t seed) {
  double lo = 0, hi = 256;
  if (type == CV_8SC1) lo = -128, hi = 128;
  if (type == CV_16SC1 || type == CV_32SC1) lo = -300, hi = 300;
  return vltest::RandomMat(h, w, type, seed, lo, hi, 3);
}

class BoxBlurTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BoxBlurTest, EqualsWindowSumRuleForEveryMode) {
  const int fn = std::get<0>(GetParam()), r = std::get<1>(GetParam());
  const int modes = fn == 0 ? 5 : (fn == 3 ? 3 : 4);  // one unlisted mode each
  for (const cv::Size size : {cv::Size(37, 23), cv::Size(1, 9), cv::Size(11, 1), cv::Size(130, 70)}) {
    for (int mode = 0; mode < modes; ++mode) {
      cv::Mat in = Plane(kTypes[fn], size.width, size.height, 7 * r + mode + size.width);
      const cv::Mat S = WindowSums(in, r);
      cv::Mat out = in.clone();
      ASSERT_EQ(Call(fn, 0, out, r, mode), VL_OK);
      for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x)
          ASSERT_EQ(At(out, y, x), Rule(fn, mode, S.at<int32_t>(y, x), r, At(in, y, x)))
              << kNames[fn] << " mode " << mode << " r " << r << " size " << size << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, BoxBlurTest,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values(0, 1, 4, 16, 64)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return std::string(kNames[std::get<0>(i.param)]) + "_r" +
                                  std::to_string(std::get<1>(i.param));
                         });

TEST(BoxBlur, ReciprocalAndEdgeValues) {
  const int known[][2] = {{0, 65536}, {1, 7282}, {4, 809}, {8, 227}, {16, 60}, {64, 4}};
  for (const auto& q : known) EXPECT_EQ(HdrBoxBlur_Reciprocal(q[0]), q[1]) << q[0];
  // Radius 0: the means leave the plane as it is, mode 2 doubles (clamped).
  cv::Mat p = (cv::Mat_<uint8_t>(1, 4) << 0, 100, 127, 128);
  cv::Mat a = p.clone(), b = p.clone();
  HdrBoxBlur_U8(0, a.ptr<u8>(), 4, 1, 4, 0, 1);
  HdrBoxBlur_U8(0, b.ptr<u8>(), 4, 1, 4, 0, 2);
  EXPECT_EQ(cv::norm(a, p, cv::NORM_INF), 0);
  const cv::Mat doubled = (cv::Mat_<uint8_t>(1, 4) << 0, 200, 254, 255);
  EXPECT_EQ(cv::norm(b, doubled, cv::NORM_INF), 0);
  // A plane of 255 at r = 64: the mean is 259 before the clamp.
  cv::Mat full(5, 5, CV_8UC1, cv::Scalar(255));
  HdrBoxBlur_U8(0, full.ptr<u8>(), 5, 5, 5, 64, 0);
  EXPECT_EQ(cv::countNonZero(full != 255), 0);
  // U16 mode 2: 128 doubles to 256; 200 gives 256 too (above 255), not 255.
  for (int v : {128, 200}) {
    cv::Mat q(4, 4, CV_16SC1, cv::Scalar(v));
    HdrBoxBlur_U16(0, q.ptr<i16>(), 4, 4, 4, 2, 2);
    EXPECT_EQ(cv::countNonZero(q != 256), 0) << v;
  }
  // U8Compact mode 2: a window sum of 1139 gives (1139 R + 32768) >> 15 =
  // 254, kept as its low byte (-2); only above 254 does it become 255 (-1),
  // as 1143 does.
  for (const int corner : {123, 127}) {
    cv::Mat h(3, 3, CV_8SC1, cv::Scalar(127));
    h.at<int8_t>(0, 0) = static_cast<int8_t>(corner);
    HdrBoxBlur_U8Compact(0, h.ptr<i8>(), 3, 3, 3, 1, 2);
    EXPECT_EQ(h.at<int8_t>(1, 1), corner == 123 ? -2 : -1) << corner;
  }
  // U8Compact mode 1: a window sum of -20 over 9 gives -2 (toward zero).
  cv::Mat c(3, 3, CV_8SC1, cv::Scalar(0));
  c.at<int8_t>(1, 1) = -20;
  HdrBoxBlur_U8Compact(0, c.ptr<i8>(), 3, 3, 3, 1, 1);
  EXPECT_EQ(c.at<int8_t>(1, 1), -2);
  // Mode 3 never darkens: a single bright element spreads its mean around.
  cv::Mat d = vltest::RandomMat(9, 9, CV_8UC1, 3, 0, 20);
  d.at<uint8_t>(4, 4) = 250;
  cv::Mat e = d.clone();
  HdrBoxBlur_U8(0, e.ptr<u8>(), 9, 9, 9, 1, 3);
  EXPECT_EQ(cv::countNonZero(e < d), 0);
  EXPECT_GT(e.at<uint8_t>(3, 3), d.at<uint8_t>(3, 3));
}

TEST(BoxBlur, FailuresLeaveThePlaneAlone) {
  cv::Mat p = vltest::RandomPlane(20, 10, 1);
  const cv::Mat before = p.clone();
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrBoxBlur_U8(0, p.ptr<u8>(), 20, 10, 20, 3, 1), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::norm(p, before, cv::NORM_INF), 0);
  EXPECT_EQ(HdrBoxBlur_U8(0, p.ptr<u8>(), 20, 0, 20, 3, 1), VL_OK);
  EXPECT_EQ(HdrBoxBlur_U8(0, p.ptr<u8>(), 20, -1, 20, 3, 1), VL_OK);
  EXPECT_EQ(HdrBoxBlur_U8(0, nullptr, 20, 10, 20, 3, 1), VL_BAD_ARG);
  EXPECT_EQ(HdrBoxBlur_U8(0, p.ptr<u8>(), 0, 10, 20, 3, 1), VL_BAD_ARG);
  EXPECT_EQ(HdrBoxBlur_U8(0, p.ptr<u8>(), 20, 10, 19, 3, 1), VL_BAD_ARG);
  EXPECT_EQ(HdrBoxBlur_U8(0, p.ptr<u8>(), 20, 10, 20, -1, 1), VL_BAD_ARG);
  EXPECT_EQ(cv::norm(p, before, cv::NORM_INF), 0);
  // A radius far beyond the plane costs no more than a small one (its
  // reciprocal is 0, so every element becomes 0).
  cv::Mat q(6, 6, CV_32SC1, cv::Scalar(7));
  EXPECT_EQ(HdrBoxBlur_Reciprocal(20000), 0);
  EXPECT_EQ(HdrBoxBlur_S32(0, q.ptr<i32>(), 6, 6, 6, 20000, 1), VL_OK);
  EXPECT_EQ(cv::countNonZero(q), 0);
}

}  // namespace
