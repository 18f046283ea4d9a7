// The integer up-scaler: the cubic fill against a double-precision Keys
// (a = -1/2) oracle, x2 quality on reduced photos against INTER_CUBIC, the
// factor rule, flat and impulse sources, destinations the scaled source
// does not fit, short sources, failed thread starts, the chroma tables.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/worker_pool.h"
#include "night/align/night_upscale.h"
#include "night/night_burst.h"
#include "night/night_image.h"
#include "night/night_texture.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

ImageFrame Grey(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step[0]);
  return f;
}

double Keys(double t) {
  t = std::fabs(t);
  if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// 1-D interpolation of a line at position p (in samples) by the up-scaler's
// rule: linear between the first two and the last two samples, Keys cubic
// elsewhere, the last sample repeated after it.
double Line(const std::vector<double>& s, double p, int lo, int hi) {
  const int j = static_cast<int>(std::floor(p));
  const double t = p - j;
  if (t == 0) return s[j];
  if (j >= hi) return s[hi];
  if (j == lo || j + 1 == hi) return s[j] * (1 - t) + s[j + 1] * t;
  double v = 0;
  for (int k = -1; k <= 2; ++k) v += s[j + k] * Keys(t - k);
  return v;
}

cv::Mat ReducedGrey(const char* photo, cv::Mat* full) {
  cv::Mat g = cv::imread(nightburst::OpencvData(photo), cv::IMREAD_GRAYSCALE);
  g = g(cv::Rect(0, 0, g.cols & ~3, g.rows & ~3)).clone();
  cv::Mat r(g.rows / 2, g.cols / 2, CV_8U);
  NightImg_LumaDown2x(0, nullptr, g.data, r.data, g.cols, g.rows, g.cols, r.cols, r.rows, r.cols);
  *full = g;
  return r;
}

}  // namespace

// Factor (dstWidth + 8) / srcWidth must be 2, 3 or 4; odd sources refused.
TEST(NightUpscale, FactorRule) {
  const struct {
    i32 sw, dw, status;
  } cases[] = {{1000, 2000, VL_OK}, {1000, 1992, VL_OK},        {1000, 1991, VL_UNSUPPORTED}, {1000, 5000, VL_UNSUPPORTED},
               {999, 2000, VL_UNSUPPORTED}, {1000, 2992, VL_OK}, {1000, 4000, VL_OK},          {0, 2000, VL_UNSUPPORTED}};
  for (const auto& c : cases) {
    NightUpscaler* u = nullptr;
    EXPECT_EQ(NightUpscale_Create(0, &u, PIXFMT_NV21, c.sw, 20, c.dw, 40), c.status) << c.sw << " " << c.dw;
    if (u) {
      EXPECT_EQ(u->factor, (c.dw + 8) / c.sw);
    }
    NightUpscale_Destroy(&u);
    EXPECT_EQ(u, nullptr);
  }
  NightUpscaler* u = nullptr;
  EXPECT_EQ(NightUpscale_Create(0, &u, PIXFMT_BGR24, 100, 20, 200, 40), VL_UNSUPPORTED);
  EXPECT_EQ(NightUpscale_Create(0, nullptr, PIXFMT_NV21, 100, 20, 200, 40), VL_BAD_ARG);
}

// Flat neighbourhoods (no trained filter runs there): every factor's fill
// follows the oracle within one level, band by band.
TEST(NightUpscale, CubicFillFollowsTheKeysOracle) {
  // 22 rows: under 24 the run is one band, as if it were a whole image.
  for (auto fh : {std::pair<int, int>{2, 32}, {3, 32}, {4, 32}, {2, 22}}) {
    const int f = fh.first, W = 30, H = fh.second;
    cv::Mat src(H, W, CV_8U);
    // A smooth ramp: no strong Laplacian anywhere, so nothing is refined.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) src.at<u8>(y, x) = static_cast<u8>(40 + 3 * x + 2 * y + ((x * y) % 3));
    cv::Mat dst(f * H, f * W, CV_8U, cv::Scalar(0));
    ImageFrame s = Grey(src), d = Grey(dst);
    ASSERT_EQ(NightUpscale_Process(0, &s, &d), VL_OK);
    const int m = H < 24 ? H : H / 8;
    double worst = 0;
    for (int y = 0; y < f * H; ++y) {
      const int band = std::min(y / (f * m), 7);
      const int r0 = band * m, r1 = (band == 7 || H < 24) ? H - 1 : (band + 1) * m - 1;
      for (int x = 0; x < f * W; ++x) {
        std::vector<double> col(H);
        for (int r = 0; r < H; ++r) {
          std::vector<double> row(W);
          for (int k = 0; k < W; ++k) row[k] = src.at<u8>(r, k);
          col[r] = std::round(std::min(255.0, std::max(0.0, Line(row, double(x) / f, 0, W - 1))));
        }
        const double v = Line(col, std::min(double(y) / f, double(r1)), r0, r1);
        worst = std::max(worst, std::fabs(dst.at<u8>(y, x) - std::min(255.0, std::max(0.0, v))));
      }
    }
    // Two byte roundings (rows, then columns) and the thirds of the linear
    // 3x gaps, which round up from 1/3: at most 4/3 of a level.
    EXPECT_LE(worst, 4.0 / 3.0 + 1e-9) << f;
    // Source samples stay on their grid places.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(dst.at<u8>(f * y, f * x), src.at<u8>(y, x));
  }
}

// Flat source: nothing flagged, the output is the source value everywhere.
// A lone bright pixel flags at most five pixels, fewer than six in any
// window: the trained filters stay off and the fill equals the no-edge one.
TEST(NightUpscale, FlatAndImpulseSources) {
  cv::Mat flat(40, 40, CV_8U, cv::Scalar(97)), out(80, 80, CV_8U, cv::Scalar(0));
  ImageFrame s = Grey(flat), d = Grey(out);
  ASSERT_EQ(NightUpscale_Process(0, &s, &d), VL_OK);
  EXPECT_EQ(cv::norm(out, cv::Mat(80, 80, CV_8U, cv::Scalar(97)), cv::NORM_INF), 0.0);
  flat.at<u8>(20, 20) = 250;
  NightUpscaler* u = nullptr;
  ASSERT_EQ(NightUpscale_Create(0, &u, PIXFMT_GRAY8, 40, 40, 80, 80), VL_OK);
  ASSERT_EQ(NightUpscale_Run(u, &s, &d), VL_OK);
  const int mb = ((u->maskPitch - 4) >> 3) + 2;
  for (int i = 0; i < mb * 40; ++i) ASSERT_EQ(u->edgeMask[i], 0);
  NightUpscale_Destroy(&u);
}

// x2 on reduced photos: at least INTER_CUBIC's PSNR against the original
// (photos the table was not fitted on).
TEST(NightUpscale, BeatsInterCubicOnReducedPhotos) {
  double ours = 0, cubic = 0;
  for (const char* photo : {"aloeL.jpg", "leuvenA.jpg", "board.jpg"}) {
    cv::Mat full;
    cv::Mat half = ReducedGrey(photo, &full);
    cv::Mat up(full.size(), CV_8U), ref;
    ImageFrame s = Grey(half), d = Grey(up);
    ASSERT_EQ(NightUpscale_Process(0, &s, &d), VL_OK);
    cv::resize(half, ref, full.size(), 0, 0, cv::INTER_CUBIC);
    // Corner-aligned against half-pixel-centred: INTER_CUBIC gets the
    // grid of the 2:1 reduction (sample y at 2 y).
    cv::Mat M = (cv::Mat_<double>(2, 3) << 0.5, 0, 0, 0, 0.5, 0), aligned;
    cv::warpAffine(half, aligned, M, full.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    const cv::Rect in(8, 8, full.cols - 16, full.rows - 16);
    const double po = cv::PSNR(up(in), full(in)), pc = std::max(cv::PSNR(ref(in), full(in)), cv::PSNR(aligned(in), full(in)));
    std::printf("[ figures ] %s x2: ours %.2f dB, INTER_CUBIC %.2f dB\n", photo, po, pc);
    ours += po, cubic += pc;
  }
  EXPECT_GE(ours, cubic);
}

// A destination up to 8 px narrower, or a size the doubled source misses
// (an odd half size), is written inside itself only, the missing rows and
// columns repeating the last ones; a source under 24 rows runs as one band
// and gives the same bytes as the same rows of a taller one.
TEST(NightUpscale, DestinationsOfOtherSizes) {
  cv::Mat src = vltest::RandomPlane(40, 32, 5);
  cv::GaussianBlur(src, src, cv::Size(3, 3), 1);
  cv::Mat exact(64, 80, CV_8U);
  ImageFrame s = Grey(src), e = Grey(exact);
  ASSERT_EQ(NightUpscale_Process(0, &s, &e), VL_OK);
  for (cv::Size ds : {cv::Size(72, 64), cv::Size(81, 65), cv::Size(80, 63)}) {
    // Exact-size planes so the sanitizer sees any write beyond.
    std::vector<u8> buf(static_cast<size_t>(ds.area()));
    cv::Mat dst(ds, CV_8U, buf.data());
    ImageFrame d = Grey(dst);
    ASSERT_EQ(NightUpscale_Process(0, &s, &d), VL_OK) << ds;
    for (int y = 0; y < ds.height; ++y)
      for (int x = 0; x < ds.width; ++x)
        ASSERT_EQ(dst.at<u8>(y, x), exact.at<u8>(std::min(y, 63), std::min(x, 79))) << ds << " " << x << "," << y;
  }
  for (int rows : {22, 24}) {
    cv::Mat shortSrc = src.rowRange(0, rows).clone(), out(2 * rows, 80, CV_8U);
    ImageFrame ss = Grey(shortSrc), so = Grey(out);
    ASSERT_EQ(NightUpscale_Process(0, &ss, &so), VL_OK);
    // The first source rows of a one-band run: linear first row gap, then
    // cubic, as in a whole image.
    EXPECT_EQ(cv::norm(out.row(0), exact.row(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(out.at<u8>(2 * rows - 1, 5), out.at<u8>(2 * rows - 2, 5));
  }
}

// A band whose thread cannot start runs on the calling thread: the same
// bytes with every start failing.
TEST(NightUpscale, FailedThreadStartsGiveTheSameBytes) {
  cv::Mat full;
  cv::Mat half = ReducedGrey("aloeL.jpg", &full);
  half = half(cv::Rect(0, 0, 200, 160)).clone();
  cv::Mat a(320, 400, CV_8U), b(320, 400, CV_8U);
  ImageFrame s = Grey(half), da = Grey(a), db = Grey(b);
  ASSERT_EQ(NightUpscale_Process(0, &s, &da), VL_OK);
  PoolThreadTest_FailCreate(1, 1);
  ASSERT_EQ(NightUpscale_Process(0, &s, &db), VL_OK);
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

// The chroma table and rows: the worked entries for 4 -> 8, a copy at equal
// sizes, NV21 chroma against a bilinear loop, allocation failures.
TEST(NightUpscale, ChromaTablesAndRows) {
  i32* t = nullptr;
  ASSERT_EQ(NightImg_ResizeTable(0, 4, 4, 1, 8, 8, 1, &t), VL_OK);
  const i32 want[8] = {0, 0 | 64 << 16, 1, 1 | 64 << 16, 2, 2 | 64 << 16, 3, 3};
  EXPECT_EQ(t[0], 6);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[1 + i], want[i]) << i;
  cv::Mat src = vltest::RandomPlane(8, 4, 3), dst(4, 8, CV_8U);
  ASSERT_EQ(NightImg_ResizeTable(0, 4, 4, 2, 4, 4, 1, &t), VL_OK);
  ASSERT_EQ(NightImg_ResizeRows(src.data, 4, 4, 8, 2, dst.data, 4, 4, 0, 4, 8, 0, &t), VL_OK);
  EXPECT_EQ(cv::norm(src, dst, cv::NORM_INF), 0.0);
  EXPECT_EQ(NightImg_ResizeRows(src.data, 4, 4, 8, 3, dst.data, 4, 4, 0, 4, 8, 0, &t), VL_UNSUPPORTED);
  MMemFree(0, t);
  i32* none = nullptr;
  EXPECT_EQ(NightImg_ResizeRows(src.data, 4, 4, 8, 2, dst.data, 4, 4, 0, 4, 8, 0, &none), VL_BAD_ARG);
  // NV21 at x2: chroma within one level of bilinear interpolation of the
  // corner-aligned half-size pairs.
  cv::Mat y = vltest::RandomPlane(48, 32, 7), uv = vltest::RandomPlane(48, 16, 8), nv;
  cv::GaussianBlur(uv, uv, cv::Size(5, 1), 1);
  cv::vconcat(y, uv, nv);
  ImageFrame s{};
  s.uPixFmt = PIXFMT_NV21, s.iWidth = 48, s.iHeight = 32, s.pu8Plane[0] = nv.data, s.pu8Plane[1] = nv.data + 48 * 32;
  s.iPitch[0] = s.iPitch[1] = 48;
  cv::Mat out(96, 96, CV_8U);
  ImageFrame d{};
  d.uPixFmt = PIXFMT_NV21, d.iWidth = 96, d.iHeight = 64, d.pu8Plane[0] = out.data, d.pu8Plane[1] = out.data + 96 * 64;
  d.iPitch[0] = d.iPitch[1] = 96;
  ASSERT_EQ(NightUpscale_Process(0, &s, &d), VL_OK);
  for (int r = 0; r < 32; ++r)
    for (int p = 0; p < 48; ++p)
      for (int c = 0; c < 2; ++c) {
        const double sy = std::min(r / 2.0, 15.0), sx = std::min(p / 2.0, 23.0);
        const int y0 = static_cast<int>(sy), x0 = static_cast<int>(sx);
        const int y1 = std::min(y0 + 1, 15), x1 = std::min(x0 + 1, 23);
        const double fy = sy - y0, fx = sx - x0;
        auto at = [&](int yy, int xx) { return double(uv.at<u8>(yy, 2 * xx + c)); };
        const double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) + fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
        ASSERT_NEAR(out.at<u8>(64 + r, 2 * p + c), v, 1.0) << r << "," << p;
      }
  // Each allocation failing in turn: 4, the luma written only after its
  // masks exist.
  for (long nth = 1; nth <= 4; ++nth) {
    vltest::AllocFailure fail(nth);
    const i32 st = NightUpscale_Process(0, &s, &d);
    EXPECT_TRUE(st == VL_NO_MEMORY) << nth << ": " << st;
  }
}

// Nearest-neighbour bands: a half scale repeats every source pixel twice.
TEST(NightUpscale, NearestBandRepeats) {
  cv::Mat src = vltest::RandomPlane(10, 6, 2), dst(12, 20, CV_8U);
  NightNearestBandJob j{src.data, dst.data, 6, 10, 10, 20, 20, 0.5f, 0, 12, 0.0f};
  NightImg_NearestBand(&j);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(dst.at<u8>(y, x), src.at<u8>(y / 2, x / 2));
}

// The edge mask against a brute-force loop of its rule on a reduced photo:
// a pixel is flagged at |Laplacian| >= 21; a flagged pixel with at least 6
// flags in its 5 x 5 window marks itself and its four neighbours (rows 2 to
// H - 3, columns 2 to the last full group of 8 before W - 3). The photo
// holds Laplacians of exactly 20 and 21 and windows of exactly 5 and 6.
TEST(NightUpscale, EdgeMaskFollowsItsRule) {
  cv::Mat full;
  cv::Mat half = ReducedGrey("aloeL.jpg", &full);
  half = half(cv::Rect(10, 20, 202, 96)).clone();
  const int W = half.cols, H = half.rows;
  cv::Mat out(2 * H, 2 * W, CV_8U);
  ImageFrame s = Grey(half), d = Grey(out);
  NightUpscaler* u = nullptr;
  ASSERT_EQ(NightUpscale_Create(0, &u, PIXFMT_GRAY8, W, H, 2 * W, 2 * H), VL_OK);
  ASSERT_EQ(NightUpscale_Run(u, &s, &d), VL_OK);
  cv::Mat flag = cv::Mat::zeros(H, W, CV_8U), mask = cv::Mat::zeros(H, W, CV_8U);
  int lap20 = 0, lap21 = 0, win5 = 0, win6 = 0;
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      const int lap = std::abs(half.at<u8>(y - 1, x) + half.at<u8>(y + 1, x) + half.at<u8>(y, x - 1) +
                               half.at<u8>(y, x + 1) - 4 * half.at<u8>(y, x));
      flag.at<u8>(y, x) = lap >= 21;
      lap20 += lap == 20, lap21 += lap == 21;
    }
  const int lastX = 8 * ((W - 12) / 8) + 9;
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= lastX; ++x) {
      if (!flag.at<u8>(y, x)) continue;
      const int c = cv::countNonZero(flag(cv::Rect(x - 2, y - 2, 5, 5)));
      win5 += c == 5, win6 += c == 6;
      if (c < 6) continue;
      mask.at<u8>(y, x) = mask.at<u8>(y, x - 1) = mask.at<u8>(y, x + 1) = 1;
      mask.at<u8>(y - 1, x) = mask.at<u8>(y + 1, x) = 1;
    }
  EXPECT_GT(lap20 * lap21 * win5 * win6, 0);
  const int mb = ((u->maskPitch - 4) >> 3) + 2;
  int diff = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int bit = (u->edgeMask[y * mb + ((x + 6) >> 3)] >> ((x + 6) & 7)) & 1;
      diff += bit != mask.at<u8>(y, x);
    }
  EXPECT_EQ(diff, 0);
  NightUpscale_Destroy(&u);
}
