// Pooled crop and resize: known weight rows, the doubling formula, a
// double-precision cubic-convolution reference (a = -0.5) within 2, the copy
// paths, statuses, allocation failures, and the same bytes with and without
// a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/worker_pool.h"
#include "hdr/hdr_resize.h"
#include "support/fixtures.h"

namespace {

struct Img {
  std::vector<uint8_t> bytes;
  ImageFrame f{};
  Img(int w, int h, int pad, uint32_t seed, bool random = true) {
    const int pitch = w + pad;
    bytes = random ? vltest::RandomBytes(static_cast<size_t>(pitch) * (h - 1) + w, seed)
                   : std::vector<uint8_t>(static_cast<size_t>(pitch) * (h - 1) + w, 0xA7);
    f.uPixFmt = PIXFMT_GRAY8;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = bytes.data();
    f.iPitch[0] = pitch;
  }
  int at(int x, int y) const { return bytes[static_cast<size_t>(y) * f.iPitch[0] + x]; }
  cv::Mat Mat() const { return cv::Mat(f.iHeight, f.iWidth, CV_8UC1, const_cast<uint8_t*>(bytes.data()), f.iPitch[0]); }
};

double Keys(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// Double-precision separable cubic convolution at the positions of the
// rule: p = offset + i * n / m, taps clamped to the source.
cv::Mat KeysReference(const Img& s, const u32* rect, int dw, int dh) {
  const int W = rect ? static_cast<int>(rect[2] - rect[0]) : s.f.iWidth;
  const int H = rect ? static_cast<int>(rect[3] - rect[1]) : s.f.iHeight;
  const double ox = rect ? rect[0] : 0, oy = rect ? rect[1] : 0;
  cv::Mat out(dh, dw, CV_8UC1);
  auto tap = [&](int x, int y) {
    x = std::min(std::max(x, 0), s.f.iWidth - 1);
    y = std::min(std::max(y, 0), s.f.iHeight - 1);
    return static_cast<double>(s.at(x, y));
  };
  for (int y = 0; y < dh; ++y) {
    const double q = oy + y * static_cast<double>(H) / dh;
    const int iy = static_cast<int>(std::floor(q));
    const double ty = q - iy;
    for (int x = 0; x < dw; ++x) {
      const double p = ox + x * static_cast<double>(W) / dw;
      const int ix = static_cast<int>(std::floor(p));
      const double tx = p - ix;
      double v = 0;
      for (int a = -1; a <= 2; ++a) {
        double row = 0;
        for (int b = -1; b <= 2; ++b) row += tap(ix + b, iy + a) * Keys(b - tx);
        v += row * Keys(a - ty);
      }
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v))));
    }
  }
  return out;
}

int ClampT(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The doubling rule written out: U(j) doubles row j, odd rows filter U.
cv::Mat DoublingReference(const Img& s) {
  const int w = s.f.iWidth, h = s.f.iHeight;
  auto half = [](int a, int b, int c, int d) { return ClampT((9 * (b + c) - (a + d) + 8) >> 4); };
  cv::Mat U(h, 2 * w, CV_32SC1);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      auto sp = [&](int k) { return s.at(std::min(std::max(k, 0), w - 1), j); };
      U.at<int>(j, 2 * i) = sp(i);
      U.at<int>(j, 2 * i + 1) = half(sp(i - 1), sp(i), sp(i + 1), sp(i + 2));
    }
  cv::Mat out(2 * h, 2 * w, CV_8UC1);
  for (int j = 0; j < h; ++j)
    for (int x = 0; x < 2 * w; ++x) {
      auto u = [&](int k) { return U.at<int>(std::min(std::max(k, 0), h - 1), x); };
      out.at<uint8_t>(2 * j, x) = static_cast<uint8_t>(u(j));
      out.at<uint8_t>(2 * j + 1, x) = static_cast<uint8_t>(half(u(j - 1), u(j), u(j + 1), u(j + 2)));
    }
  return out;
}

TEST(ResizeTables, WeightRowsAndClampTable) {
  i32 t[2050];
  HdrPlane_BicubicWeightTable(t);
  const int known[][3] = {{0, 1024, 0}, {128, 987, -48}, {256, 888, -71}, {512, 576, -63}, {768, 232, -23}, {1023, 1, 0}};
  for (const auto& q : known) {
    EXPECT_EQ(t[2 * q[0]], q[1]) << q[0];
    EXPECT_EQ(t[2 * q[0] + 1], q[2]) << q[0];
  }
  EXPECT_EQ(t[2048], 0);
  EXPECT_EQ(t[2049], 0);
  // Every entry within one unit of the exact kernel (single precision and
  // truncation of 0.5 + 1024 W account for the rest).
  for (int i = 0; i < 1024; ++i) {
    EXPECT_NEAR(t[2 * i], std::trunc(0.5 + 1024 * Keys(i / 1024.0)), 1) << i;
    EXPECT_NEAR(t[2 * i + 1], std::trunc(0.5 + 1024 * Keys(1 + i / 1024.0)), 1) << i;
  }
  const u8* T = HdrPlane_ClampTable();
  for (int k = 0; k < 320; ++k) ASSERT_EQ(T[k], ClampT(k - 32)) << k;
}

TEST(Resize, DoublingFollowsTheHalfPixelFilter) {
  for (const cv::Size s : {cv::Size(5, 5), cv::Size(7, 9), cv::Size(320, 50), cv::Size(61, 1030)}) {
    const Img src(s.width, s.height, 3, s.area());
    Img dst(2 * s.width, 2 * s.height, 5, 0, false);
    ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &dst.f, nullptr, 1), VL_OK) << s;
    EXPECT_EQ(cv::norm(dst.Mat(), DoublingReference(src), cv::NORM_INF), 0) << s;
  }
  // A flat plane stays flat.
  Img flat(9, 6, 0, 0, false);
  std::fill(flat.bytes.begin(), flat.bytes.end(), 77);
  Img d(18, 12, 0, 0, false);
  ASSERT_EQ(HdrPlane_CropResizePooled(0, &flat.f, &d.f, nullptr, 1), VL_OK);
  EXPECT_EQ(cv::countNonZero(d.Mat() != 77), 0);
}

// Band splits (1, 8 and 16 bands, with and without a pool) give the same
// bytes: every band computes the doubled rows it needs itself.
TEST(Resize, BandsAndThreadsGiveTheSameBytes) {
  WorkerPool* pool = WorkerPool_Create(0, 8);
  ASSERT_NE(pool, nullptr);
  const Img src(83, 57, 1, 5);
  const u8* s = src.bytes.data();
  const int sp = src.f.iPitch[0];
  Img ref(166, 114, 0, 0, false);
  ASSERT_EQ(HdrPlane_Upscale2xPooled(0, s, 83, 57, sp, ref.bytes.data(), 166, 114, 166, nullptr, 1), VL_OK);
  for (int bands : {8, 16, 3}) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool}) {
      Img d(166, 114, 0, 0, false);
      ASSERT_EQ(HdrPlane_Upscale2xPooled(0, s, 83, 57, sp, d.bytes.data(), 166, 114, 166, p, bands), VL_OK);
      EXPECT_EQ(cv::norm(d.Mat(), ref.Mat(), cv::NORM_INF), 0) << bands;
    }
  }
  const u32 rect[4] = {3, 4, 70, 51};
  for (const cv::Size out : {cv::Size(50, 37), cv::Size(200, 90)}) {
    Img a(out.width, out.height, 2, 0, false), b(out.width, out.height, 2, 0, false);
    ASSERT_EQ(HdrPlane_ResizePooled(0, s, 83, 57, sp, a.bytes.data(), out.width, out.height, a.f.iPitch[0], nullptr, 8),
              VL_OK);
    ASSERT_EQ(HdrPlane_ResizePooled(0, s, 83, 57, sp, b.bytes.data(), out.width, out.height, b.f.iPitch[0], pool, 8),
              VL_OK);
    EXPECT_EQ(cv::norm(a.Mat(), b.Mat(), cv::NORM_INF), 0) << out;
    ASSERT_EQ(HdrPlane_CropResizeDispatch(0, s, 83, 57, sp, rect, a.bytes.data(), out.width, out.height,
                                          a.f.iPitch[0], nullptr, 8),
              VL_OK);
    ASSERT_EQ(HdrPlane_CropResizeDispatch(0, s, 83, 57, sp, rect, b.bytes.data(), out.width, out.height,
                                          b.f.iPitch[0], pool, 8),
              VL_OK);
    EXPECT_EQ(cv::norm(a.Mat(), b.Mat(), cv::NORM_INF), 0) << out;
  }
  WorkerPool_Destroy(pool);
}

TEST(Resize, BicubicIsWithinTwoOfCubicConvolution) {
  struct Case {
    int sw, sh, dw, dh;
    bool crop;
  } cases[] = {{100, 80, 37, 29, false}, {40, 30, 97, 71, false}, {64, 48, 128, 96, true},
               {120, 90, 61, 120, true}, {9, 300, 5, 17, false},   {5, 5, 300, 6, false}};
  for (const Case& c : cases) {
    const Img src(c.sw, c.sh, 4, c.sw * 7 + c.dh);
    // A smooth picture, so that the reference's rounding does not dominate.
    cv::Mat m = src.Mat();
    cv::GaussianBlur(m, m, cv::Size(5, 5), 1.2);
    const u32 rect[4] = {2, 3, static_cast<u32>(c.sw - 5), static_cast<u32>(c.sh - 2)};
    Img dst(c.dw, c.dh, 3, 0, false);
    ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &dst.f, c.crop ? rect : nullptr, 1), VL_OK) << c.sw;
    const cv::Mat ref = KeysReference(src, c.crop ? rect : nullptr, c.dw, c.dh);
    EXPECT_LE(cv::norm(dst.Mat(), ref, cv::NORM_INF), 2) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The bicubic rule in fixed point, written out: single-precision positions
// (uncropped x * (W / dstW), column 0 at source column 0; cropped one fused
// multiply-add from the rectangle's corner), 10-bit fractions (which can
// reach 1024), columns beyond the source reduced to srcW, taps and rows
// outside the source repeating the nearest edge, 32-bit row sums and the
// vertical sum rounded by 2^19 and shifted by 20.
cv::Mat BicubicFixedReference(const Img& s, const u32* rect, int dw, int dh) {
  i32 t[2050];
  HdrPlane_BicubicWeightTable(t);
  const int sw = s.f.iWidth, sh = s.f.iHeight;
  const int W = rect ? static_cast<int>(rect[2] - rect[0]) : sw, H = rect ? static_cast<int>(rect[3] - rect[1]) : sh;
  const float sx = static_cast<float>(W) / static_cast<float>(dw), sy = static_cast<float>(H) / static_cast<float>(dh);
  auto pos = [&](int i, float scale, u32 origin, bool zeroFirst, int* ip, int* fp) {
    const float p = rect ? std::fma(static_cast<float>(i), scale, static_cast<float>(origin)) : static_cast<float>(i) * scale;
    *ip = static_cast<int>(p);
    *fp = static_cast<int>((p - static_cast<float>(*ip)) * 1024.0f + 0.5f);
    if (zeroFirst && !rect && i == 0) *ip = *fp = 0;
  };
  auto w = [&](int f, int k) {
    const int e[4] = {2 * f + 1, 2 * f, 2 * (1024 - f), 2 * (1024 - f) + 1};
    return t[e[k]];
  };
  auto tap = [&](int x, int y) {
    return s.at(std::min(std::max(x, 0), sw - 1), std::min(std::max(y, 0), sh - 1));
  };
  cv::Mat out(dh, dw, CV_8UC1);
  for (int y = 0; y < dh; ++y) {
    int iy, fy;
    pos(y, sy, rect ? rect[1] : 0, false, &iy, &fy);
    for (int x = 0; x < dw; ++x) {
      int ix, fx;
      pos(x, sx, rect ? rect[0] : 0, true, &ix, &fx);
      ix = std::min(ix, sw);
      int64_t v = 0;
      for (int a = 0; a < 4; ++a) {
        int32_t row = 0;
        for (int b = 0; b < 4; ++b) row += tap(ix - 1 + b, iy - 1 + a) * w(fx, b);
        v += static_cast<int64_t>(w(fy, a)) * row;
      }
      const int32_t r = (static_cast<int32_t>(v) + 524288) >> 20;
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
  }
  return out;
}

// Every bicubic output byte against the rule: up and down, cropped and
// whole, rectangles reaching the source's right and bottom edges, widths
// that leave no safe column, and a 1 : 1 width with a resampled height.
TEST(Resize, BicubicFollowsTheFixedPointRule) {
  struct Case {
    int sw, sh, dw, dh;
    u32 rect[4];  // all zero: the whole source
  } cases[] = {{100, 80, 37, 29, {}},          {40, 30, 97, 71, {}},          {64, 48, 128, 96, {3, 2, 64, 48}},
               {120, 90, 61, 120, {7, 0, 113, 90}}, {9, 300, 5, 17, {}},      {5, 5, 300, 6, {}},
               {6, 7, 5, 23, {}},              {50, 40, 50, 31, {}},          {83, 57, 200, 90, {0, 0, 5, 5}},
               {33, 21, 9, 8, {28, 16, 33, 21}}};
  for (const Case& c : cases) {
    const Img src(c.sw, c.sh, 3, c.sw * 13 + c.dh);
    const bool whole = c.rect[2] == 0;
    Img dst(c.dw, c.dh, 2, 0, false);
    ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &dst.f, whole ? nullptr : c.rect, 1), VL_OK) << c.sw;
    EXPECT_EQ(cv::norm(dst.Mat(), BicubicFixedReference(src, whole ? nullptr : c.rect, c.dw, c.dh), cv::NORM_INF), 0)
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The table-reading row filter on its own: rising random columns (fractions
// 0..1024, columns up to srcW) with the safe range from its rule, against
// clamped taps times the table's weights.
TEST(Resize, RowFilterFromTheTable) {
  i32 t[2050];
  HdrPlane_BicubicWeightTable(t);
  cv::RNG rng(17);
  for (const int srcW : {5, 13, 64}) {
    const int dstW = 3 * srcW + 1;
    std::vector<HdrColPos> cols(dstW);
    std::vector<int> ix(dstW);
    for (int& v : ix) v = rng.uniform(0, srcW + 1);
    std::sort(ix.begin(), ix.end());
    ix.front() = 0;
    ix.back() = srcW;
    for (int x = 0; x < dstW; ++x) {
      cols[x].usSrcX = static_cast<u16>(ix[x]);
      cols[x].usFrac = static_cast<u16>(x % 7 == 0 ? 1024 * (x % 2) : rng.uniform(0, 1025));
    }
    int firstSafe = dstW, safeEnd = -1;
    for (int x = 0; x < dstW && firstSafe == dstW; ++x)
      if (ix[x] > 0) firstSafe = x;
    for (int x = dstW - 1; x >= 0 && safeEnd < 0; --x)
      if (ix[x] + 2 < srcW) safeEnd = x + 1;
    const std::vector<uint8_t> row = vltest::RandomBytes(srcW, srcW);
    std::vector<i32> out(dstW, -1);
    HdrPlane_BicubicRowH(row.data(), out.data(), srcW, dstW, firstSafe, safeEnd, cols.data(), t);
    for (int x = 0; x < dstW; ++x) {
      const int f = cols[x].usFrac;
      const int w[4] = {t[2 * f + 1], t[2 * f], t[2 * (1024 - f)], t[2 * (1024 - f) + 1]};
      i32 want = 0;
      for (int k = 0; k < 4; ++k) want += row[std::min(std::max(ix[x] - 1 + k, 0), srcW - 1)] * w[k];
      ASSERT_EQ(out[x], want) << srcW << " " << x;
    }
  }
}

TEST(Resize, ExactCases) {
  // Positions at a quarter pixel in both directions: the weights of that
  // fraction sum to 1026, so a flat 200 comes out as 201 there.
  Img flat(20, 20, 0, 0, false);
  std::fill(flat.bytes.begin(), flat.bytes.end(), 200);
  Img d(16, 16, 0, 0, false);
  ASSERT_EQ(HdrPlane_CropResizePooled(0, &flat.f, &d.f, nullptr, 1), VL_OK);
  EXPECT_EQ(d.at(1, 1), 201);  // 1.25, 1.25
  EXPECT_EQ(d.at(0, 0), 200);
  EXPECT_EQ(d.at(4, 4), 200);  // 5.0
}

TEST(Resize, CopyPathsAndTheDoublingOfARectangle) {
  const Img src(40, 30, 2, 9);
  const u32 whole[4] = {0, 0, 40, 30}, zero[4] = {0, 0, 0, 0};
  for (const u32* r : {whole, zero}) {
    Img d(40, 30, 1, 0, false);
    ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &d.f, r, 1), VL_OK);
    EXPECT_EQ(cv::norm(d.Mat(), src.Mat(), cv::NORM_INF), 0);
  }
  const u32 part[4] = {5, 7, 25, 22};
  Img c(20, 15, 0, 0, false);
  ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &c.f, part, 1), VL_OK);
  EXPECT_EQ(cv::norm(c.Mat(), src.Mat()(cv::Rect(5, 7, 20, 15)), cv::NORM_INF), 0);
  // Twice a rectangle takes the bicubic path, not the doubling one.
  Img two(40, 30, 0, 0, false);
  ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &two.f, part, 1), VL_OK);
  EXPECT_LE(cv::norm(two.Mat(), KeysReference(src, part, 40, 30), cv::NORM_INF), 2);
  // Twice the width alone is no doubling: bicubic.
  const Img wideOnly(20, 10, 3, 7);
  Img w2(40, 15, 0, 0, false);
  ASSERT_EQ(HdrPlane_CropResizePooled(0, &wideOnly.f, &w2.f, nullptr, 1), VL_OK);
  EXPECT_LE(cv::norm(w2.Mat(), KeysReference(wideOnly, nullptr, 40, 15), cv::NORM_INF), 2);
}

TEST(Resize, StatusesAndAllocationFailures) {
  const Img src(30, 20, 0, 3);
  Img dst(17, 11, 0, 0, false);
  EXPECT_EQ(HdrPlane_CropResizePooled(0, nullptr, &dst.f, nullptr, 1), VL_BAD_ARG);
  EXPECT_EQ(HdrPlane_CropResizePooled(0, &src.f, nullptr, nullptr, 1), VL_BAD_ARG);
  EXPECT_EQ(HdrPlane_CropResizePooled(0, &src.f, &dst.f, nullptr, 0), VL_BAD_ARG);
  const u32 outside[4] = {0, 0, 31, 20}, empty[4] = {4, 4, 4, 9};
  EXPECT_EQ(HdrPlane_CropResizePooled(0, &src.f, &dst.f, outside, 1), VL_BAD_ARG);
  EXPECT_EQ(HdrPlane_CropResizePooled(0, &src.f, &dst.f, empty, 1), VL_BAD_ARG);
  // The smaller size in each direction must be at least 5.
  struct Case {
    int sw, sh, dw, dh;
    i32 want;
  } cases[] = {{4, 20, 9, 11, VL_BAD_ARG}, {5, 20, 9, 11, VL_OK}, {30, 20, 17, 4, VL_BAD_ARG},
               {30, 20, 17, 5, VL_OK},    {4, 4, 8, 8, VL_BAD_ARG},  {5, 5, 10, 10, VL_OK},
               {4, 5, 8, 10, VL_BAD_ARG}, {5, 4, 10, 8, VL_BAD_ARG}};
  for (const Case& c : cases) {
    const Img s(c.sw, c.sh, 0, 1);
    Img d(c.dw, c.dh, 0, 0, false);
    EXPECT_EQ(HdrPlane_CropResizePooled(0, &s.f, &d.f, nullptr, 1), c.want) << c.sw << "x" << c.sh;
    if (c.want != VL_OK) {
      EXPECT_EQ(cv::countNonZero(d.Mat() != 0xA7), 0);
    }
  }
  // Column positions are 16-bit: widths up to 65535.
  for (const int w : {65535, 65536}) {
    const Img wide(w, 5, 0, 1);
    Img d(20, 5, 0, 0, false);
    EXPECT_EQ(HdrPlane_CropResizePooled(0, &wide.f, &d.f, nullptr, 1), w <= 65535 ? VL_OK : VL_BAD_ARG) << w;
    const Img narrow(20, 5, 0, 1);
    Img dw(w, 5, 0, 0, false);
    EXPECT_EQ(HdrPlane_CropResizePooled(0, &narrow.f, &dw.f, nullptr, 1), w <= 65535 ? VL_OK : VL_BAD_ARG) << w;
  }
  // Each allocation failing in turn (pool included): VL_NO_MEMORY, nothing
  // written; the doubling and the bicubic path alike.
  long poolAllocs = 0;
  {
    vltest::AllocFailure count(0);
    WorkerPool_Destroy(WorkerPool_Create(0, 8));
    poolAllocs = count.Count();
  }
  for (const cv::Size out : {cv::Size(60, 40), cv::Size(17, 11)}) {
    long n = 0;
    {
      vltest::AllocFailure count(0);
      Img d(out.width, out.height, 0, 0, false);
      ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &d.f, nullptr, 1), VL_OK);
      n = count.Count();
    }
    ASSERT_GT(n, 2);
    for (long k = 1; k <= n; ++k) {
      Img d(out.width, out.height, 0, 0, false);
      i32 st;
      {
        vltest::AllocFailure fail(k);
        st = HdrPlane_CropResizePooled(0, &src.f, &d.f, nullptr, 1);
      }
      // A failure inside the pool's own set-up may leave it with fewer
      // threads rather than none; every other failure is reported.
      if (st == VL_OK && k <= poolAllocs) continue;
      EXPECT_EQ(st, VL_NO_MEMORY) << k;
      EXPECT_EQ(cv::countNonZero(d.Mat() != 0xA7), 0) << k;
    }
  }
}

}  // namespace
