// CNN subject mask: the score-to-map step and its back rotations against
// loops written from the rule, the corner-aligned resize against its rule and
// an analytic ramp, the real network on a portrait, failures in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_cnn.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

std::vector<u8> RefMap(const std::vector<float>& s, int n) {
  const size_t c = size_t(n) * n;
  std::vector<float> p(c);
  float mx = 0, mn = 1;
  for (size_t i = 0; i < c; ++i) {
    const double e0 = std::exp(double(s[i])), e1 = std::exp(double(s[c + i]));
    p[i] = float(e1) / float(e1 + e0);
    mx = std::max(mx, p[i]);
    mn = std::min(mn, p[i]);
  }
  std::vector<u8> m(c, 0);
  if (mx != mn)
    for (size_t i = 0; i < c; ++i) m[i] = u8((p[i] - mn) * (255.0f / (mx - mn)));
  return m;
}

TEST(HdrCnnMap, ScoresStretchAndTurnBack) {
  const int n = 7;
  std::vector<float> s(2 * n * n);
  cv::RNG rng(3);
  for (float& v : s) v = float(rng.uniform(-4.0, 4.0));
  const std::vector<u8> m = RefMap(s, n);
  std::vector<u8> scratch(n * n), out(n * n);
  struct {
    int rotation;
    int kind;  // 0 as is, 1 (y, x) -> (x, n-1-y), 2 (y, x) -> (n-1-x, y), 3 half turn, 4 zero
  } cases[] = {{0, 0}, {270, 1}, {90, 2}, {180, 3}, {5, 4}, {45, 4}, {360, 4}};
  for (const auto& c : cases) {
    std::fill(out.begin(), out.end(), 0xEE);
    HdrCnn_MapFromScores(s.data(), n, c.rotation, scratch.data(), out.data());
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        int want = 0;
        if (c.kind == 0) want = m[y * n + x];
        // The map's pixel (y, x) lands at the turned position.
        if (c.kind == 1) want = m[(n - 1 - x) * n + y];      // out(x, n-1-y) = m(y, x)
        if (c.kind == 2) want = m[x * n + (n - 1 - y)];      // out(n-1-x, y) = m(y, x)
        if (c.kind == 3) want = m[(n - 1 - y) * n + (n - 1 - x)];
        ASSERT_EQ(out[y * n + x], want) << c.rotation << " " << x << "," << y;
      }
  }
  // Equal scores everywhere: all zero.
  std::vector<float> flat(2 * n * n, 0.5f);
  HdrCnn_MapFromScores(flat.data(), n, 0, scratch.data(), out.data());
  for (u8 v : out) EXPECT_EQ(v, 0);
}

TEST(HdrMaskResize, CornerAlignedBilinear) {
  struct {
    int sw, sh, dw, dh;
  } cases[] = {{288, 288, 500, 376}, {9, 7, 20, 13}, {20, 13, 9, 7}, {5, 5, 5, 5}};
  for (const auto& c : cases) {
    const cv::Mat src = vltest::RandomPlane(c.sw, c.sh, uint32_t(c.sw + c.dw), 3);
    cv::Mat dst(c.dh, c.dw + 2, CV_8UC1, cv::Scalar(0xEE));
    ASSERT_EQ(HdrMask_ResizeBilinear(0, src.ptr<u8>(), dst.ptr<u8>(), c.sw, c.sh, int(src.step), c.dw, c.dh,
                                     int(dst.step)),
              0);
    // The rule, in float, pass by pass.
    cv::Mat work(c.sh, c.dw, CV_8UC1);
    auto pos = [](int i, int s, int d) { return d > 1 ? float(i) * float(s - 1) / float(d - 1) : 0.0f; };
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        if (x == 0 || x == c.dw - 1) {
          work.at<u8>(y, x) = src.at<u8>(y, x == 0 ? 0 : c.sw - 1);
          continue;
        }
        const float cx = pos(x, c.sw, c.dw);
        const int i = std::min(int(cx), c.sw - 2);
        work.at<u8>(y, x) = u8(float(src.at<u8>(y, i)) * (float(i + 1) - cx) + float(src.at<u8>(y, i + 1)) * (cx - float(i)));
      }
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        u8 want;
        if (y == 0 || y == c.dh - 1) {
          want = work.at<u8>(y == 0 ? 0 : c.sh - 1, x);
        } else {
          const float cy = pos(y, c.sh, c.dh);
          const int i = std::min(int(cy), c.sh - 2);
          want = u8(float(work.at<u8>(i, x)) * (float(i + 1) - cy) + float(work.at<u8>(i + 1, x)) * (cy - float(i)));
        }
        ASSERT_EQ(dst.at<u8>(y, x), want) << c.sw << "->" << c.dw << " " << x << "," << y;
      }
    EXPECT_EQ(cv::countNonZero(dst.colRange(c.dw, c.dw + 2) != 0xEE), 0);
    // Corner rows and columns equal the source's.
    for (int y : {0, c.dh - 1})
      for (int x : {0, c.dw - 1}) EXPECT_EQ(dst.at<u8>(y, x), src.at<u8>(y ? c.sh - 1 : 0, x ? c.sw - 1 : 0));
  }
  // A horizontal ramp 2 x stays a ramp (within the truncation of each pass).
  cv::Mat ramp(4, 65, CV_8UC1);
  for (int x = 0; x < 65; ++x) ramp.col(x).setTo(2 * x);
  cv::Mat big(4, 129, CV_8UC1);
  ASSERT_EQ(HdrMask_ResizeBilinear(0, ramp.ptr<u8>(), big.ptr<u8>(), 65, 4, 65, 129, 4, 129), 0);
  for (int x = 0; x < 129; ++x) EXPECT_NEAR(big.at<u8>(2, x), x, 1) << x;
  std::vector<u8> block(1 << 20);
  const MemHandle h = MMemMgrCreate(block.data(), block.size());
  for (long nth = 1; nth <= 3; ++nth) {
    cv::Mat d(10, 10, CV_8UC1, cv::Scalar(7));
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(HdrMask_ResizeBilinear(h, ramp.ptr<u8>(), d.ptr<u8>(), 65, 4, 65, 10, 10, 10), 4);
    EXPECT_EQ(cv::countNonZero(d != 7), 0);
  }
  size_t used = 1, largest;
  MMemMgrGetInfo(h, &used, &largest);
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(h);
}

struct Portrait {
  ImageFrame* img = nullptr;
  ImageFrame* mask = nullptr;
  std::vector<u8> block;
  MemHandle mem;
  Portrait() : block(size_t(96) << 20) {
    mem = MMemMgrCreate(block.data(), block.size());
    cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR), small,
            yuv;
    cv::resize(photo, small, cv::Size(160, 160), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, yuv, cv::COLOR_BGR2YCrCb);
    HdrImage_Create(&img, 160, 160, HDR_FMT_YUV444_3P, mem);
    HdrImage_Create(&mask, 160, 160, HDR_FMT_GRAY8, mem);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 160; ++x) {
        const cv::Vec3b p = yuv.at<cv::Vec3b>(y, x);
        img->pu8Plane[0][y * img->iPitch[0] + x] = p[0];
        img->pu8Plane[1][y * img->iPitch[1] + x] = p[2];
        img->pu8Plane[2][y * img->iPitch[2] + x] = p[1];
      }
  }
  ~Portrait() {
    HdrImage_Free(&img, mem);
    HdrImage_Free(&mask, mem);
    MMemMgrDestroy(mem);
  }
  size_t Used() const {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(mem, &u, &l);
    return u;
  }
  cv::Mat Mask() { return cv::Mat(160, 160, CV_8UC1, mask->pu8Plane[0], mask->iPitch[0]); }
};

TEST(HdrCnnMask, PortraitAndRotations) {
  Portrait p;
  const size_t used = p.Used();
  const i32 rc = HdrCnn_SubjectMask(p.mem, p.img, 0, p.mask);
  if (rc != 0) GTEST_SKIP() << "the network could not run here: " << rc;
  EXPECT_EQ(p.Used(), used);
  const cv::Mat m0 = p.Mask().clone();
  double mn, mx;
  cv::minMaxLoc(m0, &mn, &mx);
  EXPECT_GT(mx, 200);  // stretched to the full range
  EXPECT_LT(mn, 30);
  // The astronaut stands in the image's middle and left; the top-right corner is background.
  EXPECT_GT(cv::mean(m0(cv::Rect(40, 40, 50, 60)))[0], cv::mean(m0(cv::Rect(130, 0, 30, 30)))[0]);
  // The stage form gives the same mask.
  ASSERT_EQ(HdrCnn_SubjectMaskStage(nullptr, p.mem, p.img, 0, p.mask), 0);
  EXPECT_EQ(cv::norm(p.Mask(), m0, cv::NORM_INF), 0);
  // Rotation 5 leaves the input unturned and the mask zero.
  ASSERT_EQ(HdrCnn_SubjectMask(p.mem, p.img, 5, p.mask), 0);
  EXPECT_EQ(cv::countNonZero(p.Mask()), 0);
  // A half turn of the input, turned back: close to the upright mask.
  ASSERT_EQ(HdrCnn_SubjectMask(p.mem, p.img, 180, p.mask), 0);
  const cv::Mat m180 = p.Mask().clone();
  cv::Mat diff;
  cv::absdiff(m0, m180, diff);
  EXPECT_LT(cv::mean(diff)[0], cv::mean(m0)[0]);
  EXPECT_EQ(p.Used(), used);
}

TEST(HdrCnnMask, EachAllocationFailingReleasesEverything) {
  Portrait p;
  const size_t used = p.Used();
  if (HdrCnn_SubjectMask(p.mem, p.img, 0, p.mask) != 0) GTEST_SKIP() << "the network could not run here";
  long nth = 1;
  for (;; ++nth) {
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrCnn_SubjectMask(p.mem, p.img, 90, p.mask);
    }
    if (rc == 0) break;
    EXPECT_EQ(rc, 4) << nth;
    EXPECT_EQ(p.Used(), used) << nth;
    ASSERT_LT(nth, 5000);
  }
  EXPECT_GT(nth, 6);
}

}  // namespace
