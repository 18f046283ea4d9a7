// 5-tap Gaussian smoothing: exact against the rule written as a loop
// (renormalised borders), within 1 of cv::GaussianBlur (5 x 5, sigma 1)
// inside on a real photo, the impulse, constants, small planes, failure.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_smooth.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// Compares HdrFilter_SmoothU8 with Rule, a direct 25-tap loop over the products of these weights,
// and with hand-worked values and OpenCV. The weights sum to 636, so a pixel with all its taps
// inside the plane is divided by 636 squared, 404496. Plane gives source and destination separate
// buffers, and destinations are prefilled so that the tests can tell written bytes from untouched
// ones.
const int kK[5] = {35, 155, 256, 155, 35};

// The rule: weights of the taps inside the plane in each direction, the
// weighted mean rounded half up.
std::vector<u8> Rule(const std::vector<u8>& src, int w, int h) {
  std::vector<u8> dst(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned long long st = 0, wt = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int yy = y + dy, xx = x + dx;
          // A tap outside the plane is left out of both the sum and the weight total. That is the
          // renormalisation: a constant plane keeps its value right up to the borders.
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          const unsigned long long k = (unsigned long long)kK[dy + 2] * kK[dx + 2];
          st += k * src[size_t(yy) * w + xx];
          wt += k;
        }
      // Adding half the divisor in integers rounds st / wt half up. For a lone 255 under the
      // centre tap, st is 16711680 and wt 404496, so (404496 + 33423360) / 808992 gives 41.
      dst[size_t(y) * w + x] = u8((wt + 2 * st) / (2 * wt));
    }
  return dst;
}

// Exact-size heap planes, so AddressSanitizer sees any read past them.
struct Plane {
  std::unique_ptr<u8[]> p;
  explicit Plane(const std::vector<u8>& v) : p(new u8[v.size()]) { std::copy(v.begin(), v.end(), p.get()); }
};

TEST(HdrSmooth, MatchesRuleEverywhere) {
  // Planes narrower or lower than 5 have no pixel with all its taps inside; at 1x1 only the centre
  // weight remains and the pixel comes back unchanged.
  const int sizes[][2] = {{1, 1}, {2, 5}, {3, 3}, {4, 4}, {5, 5}, {17, 9}, {64, 33}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    const std::vector<u8> v = vltest::RandomBytes(size_t(w) * h, uint32_t(w * 100 + h));
    Plane src(v), dst(std::vector<u8>(v.size(), 7));
    ASSERT_EQ(HdrFilter_SmoothU8(0, src.p.get(), dst.p.get(), w, h), HDRSM_OK);
    EXPECT_EQ(std::vector<u8>(dst.p.get(), dst.p.get() + v.size()), Rule(v, w, h)) << w << "x" << h;
  }
}

TEST(HdrSmooth, WithinOneOfGaussianBlurInsideOnAPhoto) {
  cv::Mat img = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(img.empty());
  // The clone makes the rows contiguous, so datastart to dataend spans exactly 301 x 203 bytes. On
  // the bare crop those pointers would still span the whole photo.
  img = img(cv::Rect(0, 0, 301, 203)).clone();
  std::vector<u8> v(img.datastart, img.dataend);
  Plane src(v), dst(std::vector<u8>(v.size(), 0));
  ASSERT_EQ(HdrFilter_SmoothU8(0, src.p.get(), dst.p.get(), img.cols, img.rows), HDRSM_OK);
  cv::Mat ours(img.rows, img.cols, CV_8UC1, dst.p.get()), ref;
  cv::GaussianBlur(img, ref, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REPLICATE);
  // Two pixels are left out on each side because the borders differ: OpenCV repeats the edge pixel
  // here, while the filter renormalises its weights.
  const cv::Rect inside(2, 2, img.cols - 4, img.rows - 4);
  EXPECT_LE(cv::norm(ours(inside), ref(inside), cv::NORM_INF), 1);
  // Guards the check above, which would prove little on a picture that blurring hardly changes.
  EXPECT_GT(cv::norm(img(inside), ref(inside), cv::NORM_INF), 10) << "the photo has edges to smooth";
}

TEST(HdrSmooth, ImpulseConstantAndCorner) {
  std::vector<u8> v(9 * 9, 0);
  v[4 * 9 + 4] = 255;
  Plane src(v), dst(std::vector<u8>(v.size(), 0));
  ASSERT_EQ(HdrFilter_SmoothU8(0, src.p.get(), dst.p.get(), 9, 9), HDRSM_OK);
  EXPECT_EQ(dst.p[4 * 9 + 4], 41) << "255 65536 / 404496 = 41.3";
  EXPECT_EQ(dst.p[4 * 9 + 5], 25) << "255 256 155 / 404496 = 25.0";
  // The corner lies 4 pixels from the impulse in each direction, beyond the 2-pixel reach of the
  // filter.
  EXPECT_EQ(dst.p[0], 0);
  for (int c : {0, 1, 128, 254, 255}) {
    Plane s(std::vector<u8>(7 * 6, u8(c))), d(std::vector<u8>(7 * 6, 3));
    ASSERT_EQ(HdrFilter_SmoothU8(0, s.p.get(), d.p.get(), 7, 6), HDRSM_OK);
    EXPECT_EQ(std::vector<u8>(d.p.get(), d.p.get() + 42), std::vector<u8>(42, u8(c))) << c;
  }
  // A corner uses the weights 256, 155, 35 per direction (sum 446): a lone
  // 255 at the corner gives 255 256 256 / 446^2 = 84.3.
  std::vector<u8> corner(6 * 6, 0);
  corner[0] = 255;
  Plane cs(corner), cd(std::vector<u8>(36, 0));
  ASSERT_EQ(HdrFilter_SmoothU8(0, cs.p.get(), cd.p.get(), 6, 6), HDRSM_OK);
  EXPECT_EQ(cd.p[0], 84);
}

TEST(HdrSmooth, FailureAndRefusals) {
  vltest::MemArena arena;
  const std::vector<u8> v = vltest::RandomBytes(20 * 10, 3);
  Plane src(v), dst(std::vector<u8>(v.size(), 9));
  {
    // The first allocation fails, and the call must report it before writing to the destination,
    // which still holds its 9s. The failure ends with this scope, so the same call succeeds below.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrFilter_SmoothU8(arena.h(), src.p.get(), dst.p.get(), 20, 10), HDRSM_ERR_NOMEM);
  }
  EXPECT_EQ(std::vector<u8>(dst.p.get(), dst.p.get() + v.size()), std::vector<u8>(v.size(), 9)) << "untouched";
  EXPECT_EQ(arena.Used(), 0u);
  EXPECT_EQ(HdrFilter_SmoothU8(arena.h(), src.p.get(), dst.p.get(), 20, 10), HDRSM_OK);
  EXPECT_EQ(arena.Used(), 0u);
  // Source and destination may not be the same buffer; a null source and a zero width are refused
  // in the same way.
  EXPECT_EQ(HdrFilter_SmoothU8(0, src.p.get(), src.p.get(), 20, 10), HDRSM_ERR_ARG);
  EXPECT_EQ(HdrFilter_SmoothU8(0, nullptr, dst.p.get(), 20, 10), HDRSM_ERR_ARG);
  EXPECT_EQ(HdrFilter_SmoothU8(0, src.p.get(), dst.p.get(), 0, 10), HDRSM_ERR_ARG);
}

}  // namespace
