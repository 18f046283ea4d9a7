// Bayer converter: a mosaic of a real photo in linear light whose grey-world
// gains have a closed form, a reference written from the block rule over
// cv::Mat sub-planes, the zero-total cases on both sides, the sRGB table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_convert.h"
#include "support/fixtures.h"

namespace {

// Colour (0 R, 1 G, 2 B) of the cell position (row parity, column parity).
int ColourAt(u32 fmt, int y, int x) {
  static const int t[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  return t[fmt - 0xD01][2 * (y & 1) + (x & 1)];
}

struct Mosaic {
  u32 fmt;
  cv::Mat raw;  // CV_16UC1
  std::vector<uint16_t> bytes;
  ImageFrame frame{};
  void Wrap() {
    const int pitch = 2 * raw.cols + 6;
    bytes.assign(static_cast<size_t>(pitch / 2) * (raw.rows - 1) + raw.cols, 0);
    for (int y = 0; y < raw.rows; ++y)
      std::memcpy(bytes.data() + static_cast<size_t>(y) * (pitch / 2), raw.ptr(y), 2 * raw.cols);
    frame = ImageFrame{};
    frame.uPixFmt = fmt;
    frame.iWidth = raw.cols;
    frame.iHeight = raw.rows;
    frame.pu8Plane[0] = reinterpret_cast<uint8_t*>(bytes.data());
    frame.iPitch[0] = pitch;
  }
};

struct Planes {
  int w, h;
  std::vector<uint8_t> p[3];
  ImageFrame f{};
  Planes(int w_, int h_) : w(w_), h(h_) {
    f.iWidth = w;
    f.iHeight = h;
    for (int k = 0; k < 3; ++k) {
      p[k].assign(static_cast<size_t>(w) * (h > 0 ? h : 1), 0xA7);
      f.pu8Plane[k] = p[k].data();
      f.iPitch[k] = w;
    }
  }
  int at(int k, int i, int j) const { return p[k][static_cast<size_t>(i) * w + j]; }
};

// Reference from the block rule: sums of each colour over the block through
// cv::sum of masked sub-planes, then the converter's shifts, gains and tables.
struct Expected {
  std::vector<int> y, p1, p2;
  int gR, gB;
};

int Srgb(int x) {
  const double l = x / 4095.0;
  const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return static_cast<int>(std::lround(255 * s));
}

int GainOf(long long g, long long other) {
  if (other == 0) return g == 0 ? 0 : 1024;
  return static_cast<int>(1024.0 * g / other + 0.5);
}

Expected Reference(const Mosaic& m, const IntRect& r, unsigned black, bool yuv) {
  const int outW = (r.right + 1) / 8 - r.left / 8, outH = (r.bottom + 1) / 8 - r.top / 8;
  // One plane per colour holding its samples, 0 elsewhere.
  cv::Mat chan[3];
  for (auto& c : chan) c = cv::Mat::zeros(m.raw.size(), CV_64F);
  for (int y = 0; y < m.raw.rows; ++y)
    for (int x = 0; x < m.raw.cols; ++x) chan[ColourAt(m.fmt, y, x)].at<double>(y, x) = m.raw.at<uint16_t>(y, x);
  std::vector<long long> t[3];
  long long total[3] = {0, 0, 0};
  const int shift[3] = {yuv ? 4 : 2, yuv ? 5 : 3, yuv ? 4 : 2}, tshift[3] = {yuv ? 4 : 6, yuv ? 5 : 7, yuv ? 4 : 6};
  const long long count[3] = {16, 32, 16};
  for (int i = 0; i < outH; ++i)
    for (int j = 0; j < outW; ++j) {
      const cv::Rect roi(r.left + 8 * j, r.top + 8 * i, 8, 8);
      for (int c = 0; c < 3; ++c) {
        const long long S = static_cast<long long>(cv::sum(chan[c](roi))[0]) - count[c] * black;
        t[c].push_back((S + (1LL << (shift[c] - 1))) >> shift[c]);
        total[c] += (S + (1LL << (tshift[c] - 1))) >> tshift[c];
      }
    }
  Expected e;
  e.gR = GainOf(total[1], total[0]);
  e.gB = GainOf(total[1], total[2]);
  const long long rnd = yuv ? 512 : 128;
  for (size_t k = 0; k < t[0].size(); ++k) {
    auto cl = [](long long v) { return static_cast<int>(v < 0 ? 0 : (v > 4095 ? 4095 : v)); };
    const int R = cl((t[0][k] * e.gR + rnd) >> 10), G = cl(t[1][k]), B = cl((t[2][k] * e.gB + rnd) >> 10);
    const int rs = Srgb(R), gs = Srgb(G), bs = Srgb(B);
    e.y.push_back((19235 * gs + 9798 * rs + 3736 * bs + 16384) >> 15);
    if (yuv) {
      e.p1.push_back(((-43 * rs - 84 * gs + 127 * bs) >> 8) + 128);
      e.p2.push_back(((127 * rs - 106 * gs - 21 * bs) >> 8) + 128);
    } else {
      const int L = (R + 2 * G + B + 2) >> 2;
      e.p1.push_back(L >> 8);
      e.p2.push_back(L & 255);
    }
  }
  return e;
}

void ExpectPlanes(const Planes& d, const Expected& e, const std::string& what) {
  for (int i = 0; i < d.h; ++i)
    for (int j = 0; j < d.w; ++j) {
      const size_t k = static_cast<size_t>(i) * d.w + j;
      ASSERT_EQ(d.at(0, i, j), e.y[k]) << what << " " << i << "," << j;
      ASSERT_EQ(d.at(1, i, j), e.p1[k]) << what;
      ASSERT_EQ(d.at(2, i, j), e.p2[k]) << what;
    }
}

// The astronaut in linear light at 12 bits, red and blue attenuated by known
// camera gains, mosaicked in the given order.
Mosaic PhotoMosaic(u32 fmt, int w, int h, double attR = 1 / 1.9, double attB = 1 / 1.45) {
  cv::Mat bgr = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  cv::resize(bgr, bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  Mosaic m{fmt, cv::Mat(h, w, CV_16UC1), {}, {}};
  const double gain[3] = {attR, 1.0, attB};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = ColourAt(fmt, y, x);
      const double s = bgr.at<cv::Vec3b>(y, x)[2 - c] / 255.0;
      const double lin = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
      m.raw.at<uint16_t>(y, x) = static_cast<uint16_t>(std::lround(4095 * lin * gain[c]) + 64);
    }
  m.Wrap();
  return m;
}

TEST(BayerConvert, PhotoMosaicMatchesBlockReferenceInEveryOrder) {
  for (u32 fmt : {0xD01u, 0xD02u, 0xD03u, 0xD04u}) {
    const Mosaic m = PhotoMosaic(fmt, 256, 192);
    for (const IntRect r : {IntRect{0, 0, 255, 191}, IntRect{3, 5, 242, 180}}) {
      HdrBayerGains g{64, -1, -1};
      const IntRect a{r.left, r.top, r.left + 16 * ((r.right - r.left + 1) / 16) - 1,
                      r.top + 16 * ((r.bottom - r.top + 1) / 16) - 1};
      Planes d((a.right - a.left + 1) / 8, (a.bottom - a.top + 1) / 8);
      ASSERT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, &r, 8, &g), VL_OK);
      const Expected e = Reference(m, a, 64, false);
      const std::string what = "fmt " + std::to_string(fmt) + " left " + std::to_string(r.left);
      EXPECT_EQ(g.iGainR, e.gR) << what;
      EXPECT_EQ(g.iGainB, e.gB) << what;
      // Against the same photo without the attenuations, the gains grow by
      // the attenuations put in (up to the rounding of the samples).
      const Mosaic plain = PhotoMosaic(fmt, 256, 192, 1.0, 1.0);
      HdrBayerGains gp{64, -1, -1};
      Planes dp(d.w, d.h);
      ASSERT_EQ(HdrConvert_ToWorkFormat(&plain.frame, &dp.f, &r, 8, &gp), VL_OK);
      EXPECT_NEAR(static_cast<double>(g.iGainR) / gp.iGainR, 1.9, 0.02) << what;
      EXPECT_NEAR(static_cast<double>(g.iGainB) / gp.iGainB, 1.45, 0.02) << what;
      ExpectPlanes(d, e, what);
      for (int i = 0; i < d.h; ++i)
        for (int j = 0; j < d.w; ++j) ASSERT_LE(d.at(1, i, j), 15);

      HdrBayerGains gy{64, -1, -1};
      Planes dy(d.w, d.h);
      HdrConvert_BayerDown8Yuv(&m.frame, &dy.f, &a, &gy);
      const Expected ey = Reference(m, a, 64, true);
      EXPECT_EQ(gy.iGainR, ey.gR);
      EXPECT_EQ(gy.iGainB, ey.gB);
      ExpectPlanes(dy, ey, what + " yuv");
    }
  }
}

// Every sample of a colour in a block at 4 m (+ black): the quarter means of
// the totals are exactly m, so the gains are 1024 sum(mG) / sum(mR) + 0.5.
TEST(BayerConvert, GreyWorldGainsInClosedForm) {
  const int w = 128, h = 96;
  cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_COLOR);
  cv::resize(bgr, bgr, cv::Size(w / 8, h / 8), 0, 0, cv::INTER_AREA);
  Mosaic m{0xD04, cv::Mat(h, w, CV_16UC1), {}, {}};
  // m: the block's channel mean divided by 4, 0..1020.
  auto mean = [&](int by, int bx, int c) { return bgr.at<cv::Vec3b>(by, bx)[2 - c] * 4; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.raw.at<uint16_t>(y, x) = static_cast<uint16_t>(4 * mean(y / 8, x / 8, ColourAt(m.fmt, y, x)) + 100);
  m.Wrap();
  double sum[3] = {0, 0, 0};
  for (int by = 0; by < h / 8; ++by)
    for (int bx = 0; bx < w / 8; ++bx)
      for (int c = 0; c < 3; ++c) sum[c] += mean(by, bx, c);
  HdrBayerGains g{100, 0, 0};
  Planes d(w / 8, h / 8);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_OK);
  EXPECT_EQ(g.iGainR, static_cast<int>(1024.0 * sum[1] / sum[0] + 0.5));
  EXPECT_EQ(g.iGainB, static_cast<int>(1024.0 * sum[1] / sum[2] + 0.5));
}

Mosaic Uniform(u32 fmt, int w, int h, const int value[3]) {
  Mosaic m{fmt, cv::Mat(h, w, CV_16UC1), {}, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.raw.at<uint16_t>(y, x) = static_cast<uint16_t>(value[ColourAt(fmt, y, x)]);
  m.Wrap();
  return m;
}

// The gain rule on each side of its limits: totals 0 and 1, a zero green
// total, equal channels, a red channel at half the green one.
TEST(BayerConvert, GainCases) {
  struct Case {
    u32 fmt;
    int value[3];
    unsigned black;
    int gR, gB;
  } cases[] = {
      {0xD01, {2, 2, 2}, 0, 1024, 1024},            // grey, samples of 2
      {0xD03, {500, 1000, 500}, 0, 2048, 2048},     // red and blue at half green
      {0xD01, {0, 800, 800}, 0, 1024, 1024},        // red total 0, green not: neutral gain
      {0xD04, {800, 800, 1}, 0, 1024, 1024},        // blue quarter means round to 0
      {0xD02, {1000, 0, 0}, 0, 0, 0},               // green 0: 0 / 1000 and 0 / 0
      {0xD01, {300, 200, 100}, 400, 2048, 683},     // black above every sample: negative totals
  };
  for (const Case& c : cases) {
    const Mosaic m = Uniform(c.fmt, 64, 48, c.value);
    HdrBayerGains g{c.black, -5, -5};
    Planes d(8, 6);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_OK);
    const Expected e = Reference(m, IntRect{0, 0, 63, 47}, c.black, false);
    EXPECT_EQ(g.iGainR, c.gR) << c.fmt << " " << c.value[0];
    EXPECT_EQ(g.iGainB, c.gB) << c.fmt << " " << c.value[0];
    EXPECT_EQ(e.gR, c.gR);
    ExpectPlanes(d, e, "uniform " + std::to_string(c.value[0]));
  }
  // D02 red only: every plane 0. Negative sums clamp to 0 in plane 0 and L.
  {
    const int v[3] = {1000, 0, 0};
    const Mosaic m = Uniform(0xD02, 64, 48, v);
    HdrBayerGains g{0, 0, 0};
    Planes d(8, 6);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_OK);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(*std::max_element(d.p[k].begin(), d.p[k].end()), 0) << k;
  }
  // A red total of exactly 1 (one block's quarter mean rounds to 1): the
  // ratio itself, 1024 AG + 0.5.
  {
    const int v[3] = {0, 40, 40};
    Mosaic m = Uniform(0xD01, 64, 48, v);
    for (int y = 0; y < 8; y += 2)
      for (int x = 0; x < 8; x += 2) m.raw.at<uint16_t>(y, x) = 2;  // SR = 32 -> (32 + 32) >> 6 = 1
    m.Wrap();
    HdrBayerGains g{0, 0, 0};
    Planes d(8, 6);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_OK);
    const long long AG = 48LL * ((32 * 40 + 64) >> 7);
    EXPECT_EQ(g.iGainR, static_cast<int>(1024.0 * AG + 0.5));
  }
}

// Samples above 8191 (four times their mean no longer fits 16 bits) still
// saturate the 12-bit brightness instead of wrapping.
// Block sums of bright samples exceed 16 bits (8192 already: 16 x 8192 >> 2
// = 32768); they still clamp to the top, they do not wrap.
TEST(BayerConvert, BrightSamplesSaturate) {
  for (const int bright : {8192, 40000}) {
  const int v[3] = {bright, bright, bright};
  const Mosaic m = Uniform(0xD01, 32, 16, v);
  HdrBayerGains g{0, 0, 0};
  Planes d(4, 2);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_OK);
  EXPECT_EQ(g.iGainR, 1024);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(d.at(0, i, j), 255) << bright;
      EXPECT_EQ(d.at(1, i, j), 15) << bright;
      EXPECT_EQ(d.at(2, i, j), 255) << bright;
    }
  }
}

TEST(BayerConvert, MissingWorkBufferReportsAndWritesNothing) {
  const int v[3] = {500, 600, 700};
  const Mosaic m = Uniform(0xD01, 64, 48, v);
  HdrBayerGains g{0, 11, 22};
  Planes d(8, 6);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_NO_MEMORY);
  }
  EXPECT_EQ(g.iGainR, 11);
  EXPECT_EQ(g.iGainB, 22);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::count(d.p[k].begin(), d.p[k].end(), 0xA7), 48) << k;
}

TEST(BayerConvert, EmptyRectangleStoresZeroGains) {
  const int v[3] = {500, 600, 700};
  const Mosaic m = Uniform(0xD01, 12, 48, v);
  HdrBayerGains g{0, 5, 5};
  Planes d(0, 6);
  EXPECT_EQ(HdrConvert_ToWorkFormat(&m.frame, &d.f, nullptr, 8, &g), VL_OK);
  EXPECT_EQ(g.iGainR, 0);
  EXPECT_EQ(g.iGainB, 0);
  HdrBayerGains gy{0, 5, 5};
  const IntRect none{0, 0, -1, 47};
  HdrConvert_BayerDown8Yuv(&m.frame, &d.f, &none, &gy);
  EXPECT_EQ(gy.iGainR, 0);
}

TEST(BayerConvert, SrgbTableFollowsTheEncodingFunction) {
  const u8* T = HdrSrgbLut8();
  const int known[][2] = {{0, 0}, {1, 1}, {8, 6}, {16, 13}, {256, 71}, {1024, 137}, {2048, 188}, {3072, 225}, {4095, 255}};
  for (const auto& q : known) EXPECT_EQ(T[q[0]], q[1]) << q[0];
  for (int x = 0; x < 4096; ++x) ASSERT_EQ(T[x], Srgb(x)) << x;
}

}  // namespace
