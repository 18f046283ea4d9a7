// Grid-driven block warp: whole-pixel grids copy exactly (luma everywhere in
// the valid area, chroma by the nearest-sample rules where a group of the
// span's body writes it), sub-pixel grids within 1 of cv::remap on the
// positions the grid's bilinear displacement gives, the rectangle bounds
// what is written, the argument checks, and the crop wrapper against a crop
// of the plain warp. Every plane is an exact-size heap buffer.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_warp_grid.h"

namespace {

const cv::Mat& PhotoBgr() {
  static const cv::Mat m = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_COLOR);
  return m;
}

// Three 8-bit channels of the photo at w x h (luma, and two colour planes).
std::vector<cv::Mat> Channels(int w, int h, bool smooth) {
  cv::Mat r, yuv;
  cv::resize(PhotoBgr(), r, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  if (smooth) cv::GaussianBlur(r, r, cv::Size(5, 5), 1.2);
  cv::cvtColor(r, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> ch;
  cv::split(yuv, ch);
  return ch;
}

// An image of one format with exact-size planes.
struct Img {
  std::vector<std::vector<u8>> planes;
  ImageFrame f{};
  Img(u32 fmt, int w, int h, const std::vector<cv::Mat>* ch, u8 fill = 0x5A) {
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    auto add = [&](int pitch, int rows) {
      planes.emplace_back(static_cast<size_t>(pitch) * rows, fill);
      f.iPitch[planes.size() - 1] = pitch;
    };
    if (fmt == 0x801 || fmt == 0x802) {
      add(w, h);
      add(w, h / 2);
    } else if (fmt == 0x604) {
      add(w, h);
      add(w, h);
      add(w, h);
    } else if (fmt == 0x601) {
      add(w, h);
      add(w / 2, h / 2);
      add(w / 2, h / 2);
    } else {
      add(2 * w, h);
    }
    for (size_t k = 0; k < planes.size(); ++k) f.pu8Plane[k] = planes[k].data();
    if (!ch) return;
    const cv::Mat &Y = (*ch)[0], &U = (*ch)[1], &V = (*ch)[2];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (fmt == 0x503 || fmt == 0x504) {
          Luma(x, y) = Y.at<u8>(y, x);
          planes[0][static_cast<size_t>(y) * 2 * w + 4 * (x / 2) + (x & 1 ? 2 : 0)] =
              x & 1 ? V.at<u8>(y, x) : U.at<u8>(y, x);
          continue;
        }
        Luma(x, y) = Y.at<u8>(y, x);
        if (fmt == 0x604) {
          planes[1][static_cast<size_t>(y) * w + x] = U.at<u8>(y, x);
          planes[2][static_cast<size_t>(y) * w + x] = V.at<u8>(y, x);
        } else if ((x | y) % 2 == 0 && y / 2 < h / 2) {
          if (fmt == 0x601 && x / 2 < w / 2) {
            planes[1][static_cast<size_t>(y / 2) * (w / 2) + x / 2] = U.at<u8>(y, x);
            planes[2][static_cast<size_t>(y / 2) * (w / 2) + x / 2] = V.at<u8>(y, x);
          } else if (fmt != 0x601) {
            planes[1][static_cast<size_t>(y / 2) * w + x] = U.at<u8>(y, x);
            if (x + 1 < w) planes[1][static_cast<size_t>(y / 2) * w + x + 1] = V.at<u8>(y, x);
          }
        }
      }
  }
  u8& Luma(int x, int y) {
    if (f.uPixFmt == 0x503 || f.uPixFmt == 0x504) return planes[0][static_cast<size_t>(y) * 2 * f.iWidth + 2 * x + 1];
    return planes[0][static_cast<size_t>(y) * f.iPitch[0] + x];
  }
};

struct Grids {
  int s, cols, rows;
  std::vector<float> gx, gy;
  Grids(int W, int H, int shift) : s(shift) {
    const int N = 1 << s;
    cols = (W + N - 1) / N + 1;
    rows = (H + N - 1) / N + 1;
    gx.assign(static_cast<size_t>(cols) * rows, 0.0f);
    gy = gx;
  }
  int DX(int i, int j) const { return static_cast<int>(std::trunc(-16.0 * gx[static_cast<size_t>(j) * cols + i])); }
  int DY(int i, int j) const { return static_cast<int>(std::trunc(-16.0 * gy[static_cast<size_t>(j) * cols + i])); }
  // Source position in 1/16 pixel of destination (x, y): the corner
  // displacements interpolated bilinearly, floored to 1/16.
  void Pos16(int x, int y, long long* px, long long* py) const {
    const int N = 1 << s, bx = x >> s, by = y >> s, c = x - bx * N, r = y - by * N;
    auto bil = [&](int d00, int d10, int d01, int d11) {
      const long long v = (static_cast<long long>(d00) * (N - r) + static_cast<long long>(d01) * r) * (N - c) +
                          (static_cast<long long>(d10) * (N - r) + static_cast<long long>(d11) * r) * c;
      const long long q = static_cast<long long>(N) * N;
      return v >= 0 ? v / q : -((-v + q - 1) / q);
    };
    *px = 16LL * x + bil(DX(bx, by), DX(bx + 1, by), DX(bx, by + 1), DX(bx + 1, by + 1));
    *py = 16LL * y + bil(DY(bx, by), DY(bx + 1, by), DY(bx, by + 1), DY(bx + 1, by + 1));
  }
};

bool Inside(const IntRect& v, int x, int y) { return x >= v.left && x < v.right && y >= v.top && y < v.bottom; }
int Up(int v, int m) { return (v + m - 1) / m * m; }

TEST(HdrWarpByGrid, WholePixelGridsCopyExactly) {
  const int W = 96, H = 64, s = 4;
  const std::vector<cv::Mat> ch = Channels(W, H, false);
  struct Shift {
    int dx, dy;
  } shifts[] = {{0, 0}, {3, -2}, {-5, 4}, {2, 0}, {-4, -6}, {7, 3}};
  for (u32 fmt : {0x801u, 0x802u, 0x604u, 0x601u, 0x503u, 0x504u})
    for (const Shift& sh : shifts) {
      Img src(fmt, W, H, &ch), dst(fmt, W, H, nullptr);
      Grids g(W, H, s);
      // Destination (x, y) reads the source at (x + dx, y + dy).
      for (auto& v : g.gx) v = static_cast<float>(-sh.dx);
      for (auto& v : g.gy) v = static_cast<float>(-sh.dy);
      IntRect valid = {};
      ASSERT_EQ(HdrWarp_ByGrid(&src.f, &dst.f, g.gx.data(), g.gy.data(), s, nullptr, &valid), 0);
      const IntRect expect = HdrWarp_GridValidArea(W, H, g.gx.data(), g.gy.data(), s, nullptr);
      EXPECT_EQ(valid.left, expect.left);
      EXPECT_EQ(valid.right, expect.right);
      EXPECT_EQ(valid.top, expect.top);
      EXPECT_EQ(valid.bottom, expect.bottom);
      EXPECT_EQ(valid.left, std::max(0, -sh.dx)) << fmt;
      EXPECT_EQ(valid.top, std::max(0, -sh.dy)) << fmt;
      // A pixel needs its right and lower source neighbours inside.
      EXPECT_LE(valid.right, std::min(W, W - 1 - sh.dx));
      EXPECT_GE(valid.right, std::min(W, W - 1 - sh.dx) - 1);
      EXPECT_EQ(valid.bottom, std::min(H, H - 1 - sh.dy));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const u8 got = dst.Luma(x, y);
          if (Inside(valid, x, y))
            ASSERT_EQ(got, src.Luma(x + sh.dx, y + sh.dy)) << fmt << " " << x << "," << y << " " << sh.dx << sh.dy;
          else if (got != 0x5A)  // outside the valid area: untouched or a true sample
            ASSERT_EQ(got, src.Luma(x + sh.dx, y + sh.dy)) << fmt << " " << x << "," << y;
        }
      // Chroma where a body group writes it: groups of four (two pixels for
      // the packed layout) whose pixels all lie in the valid area.
      const int step = (fmt == 0x503 || fmt == 0x504) ? 2 : 4;
      for (int y = valid.top; y < valid.bottom; ++y) {
        if ((fmt != 0x503 && fmt != 0x504) && (y & 1) == 0) continue;
        const int ys = y + sh.dy;
        for (int x = Up(valid.left, step); x + step <= (valid.right / step) * step; x += step) {
          if ((x >> s) != ((x + step - 1) >> s)) continue;
          for (int e = 0; e < step; e += 2) {
            const int xs = x + e + sh.dx;
            if (fmt == 0x801 || fmt == 0x802) {
              const u8* s1 = &src.planes[1][static_cast<size_t>(ys >> 1) * W + ((xs + 1) & ~1)];
              const u8* d1 = &dst.planes[1][static_cast<size_t>(y >> 1) * W + x + e];
              ASSERT_EQ(d1[0], s1[0]) << fmt << " " << x << "," << y;
              ASSERT_EQ(d1[1], s1[1]) << fmt << " " << x << "," << y;
            } else if (fmt == 0x604) {
              for (int k = 1; k < 3; ++k)
                for (int q = 0; q < 2; ++q)
                  ASSERT_EQ(dst.planes[k][static_cast<size_t>(y) * W + x + e + q],
                            src.planes[k][static_cast<size_t>(ys) * W + xs + q]);
            } else if (fmt == 0x601) {
              for (int k = 1; k < 3; ++k)
                ASSERT_EQ(dst.planes[k][static_cast<size_t>(y >> 1) * (W / 2) + ((x + e) >> 1)],
                          src.planes[k][static_cast<size_t>(ys >> 1) * (W / 2) + ((xs + 1) >> 1)])
                    << fmt << " " << x << "," << y;
            } else {
              const u8* sp = &src.planes[0][static_cast<size_t>(ys) * 2 * W + 4 * ((xs + 1) >> 1)];
              const u8* dp = &dst.planes[0][static_cast<size_t>(y) * 2 * W + 4 * ((x + e) >> 1)];
              ASSERT_EQ(dp[0], sp[0]) << fmt << " " << x << "," << y;
              ASSERT_EQ(dp[2], sp[2]) << fmt << " " << x << "," << y;
            }
          }
        }
      }
    }
}

TEST(HdrWarpByGrid, SubPixelGridsWithinOneOfRemap) {
  const int W = 160, H = 120;
  const std::vector<cv::Mat> ch = Channels(W, H, true);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  for (int s : {3, 4, 5})
    for (u32 fmt : {0x802u, 0x604u, 0x601u, 0x503u}) {
      Img src(fmt, W, H, &ch), dst(fmt, W, H, nullptr);
      Grids g(W, H, s);
      for (auto& v : g.gx) v = d(rng);
      for (auto& v : g.gy) v = d(rng);
      IntRect valid = {};
      ASSERT_EQ(HdrWarp_ByGrid(&src.f, &dst.f, g.gx.data(), g.gy.data(), s, nullptr, &valid), 0);
      // Reference positions: own position for even columns; an odd column
      // takes its left neighbour's position one column right (the body
      // shares positions pairwise).
      cv::Mat mx(H, W, CV_32F), my(H, W, CV_32F);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          long long px, py;
          g.Pos16(x & ~1, y, &px, &py);
          if (x & 1) px += 16;
          mx.at<float>(y, x) = static_cast<float>(px / 16.0);
          my.at<float>(y, x) = static_cast<float>(py / 16.0);
        }
      cv::Mat ref;
      cv::remap(ch[0], ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      // Compared inside blocks lying wholly in the valid area (their spans
      // are whole block rows: every group of four is a body group).
      const int N = 1 << s;
      int compared = 0;
      for (int by = 0; by * N < H; ++by)
        for (int bx = 0; bx * N < W; ++bx) {
          const int x0 = bx * N, y0 = by * N;
          if (x0 < valid.left || y0 < valid.top || x0 + N > valid.right || y0 + N > valid.bottom) continue;
          for (int y = y0; y < y0 + N; ++y)
            for (int x = x0; x < x0 + N; ++x) {
              ASSERT_NEAR(dst.Luma(x, y), ref.at<u8>(y, x), 1) << fmt << " s " << s << " " << x << "," << y;
              ++compared;
            }
        }
      EXPECT_GT(compared, W * H / 4) << fmt << " s " << s;
      if (fmt == 0x604) {
        cv::Mat refU;
        cv::remap(ch[1], refU, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        for (int y = valid.top + N; y < valid.bottom - N; ++y)
          for (int x = Up(valid.left, N); x < (valid.right / N - 1) * N; ++x)
            ASSERT_NEAR(dst.planes[1][static_cast<size_t>(y) * W + x], refU.at<u8>(y, x), 1) << x << "," << y;
      }
    }
}

TEST(HdrWarpByGrid, PackedChromaTakesTheNearerSourceRow) {
  // A constant vertical offset of 7/16 keeps chroma on the pixel's own source
  // row, 8/16 moves it to the row below; luma blends either way.
  const int W = 64, H = 48, s = 4;
  const std::vector<cv::Mat> ch = Channels(W, H, false);
  for (int sixteenths : {7, 8, 9, 15, 16}) {
    Img src(0x503, W, H, &ch), dst(0x503, W, H, nullptr);
    Grids g(W, H, s);
    for (auto& v : g.gy) v = -sixteenths / 16.0f;
    IntRect valid = {};
    ASSERT_EQ(HdrWarp_ByGrid(&src.f, &dst.f, g.gx.data(), g.gy.data(), s, nullptr, &valid), 0);
    const int rowStep = sixteenths / 16 + ((sixteenths % 16) >= 8 ? 1 : 0);
    for (int y = valid.top; y < valid.bottom; ++y)
      for (int x = Up(valid.left, 2); x + 2 <= valid.right; x += 2) {
        const u8* sp = &src.planes[0][static_cast<size_t>(y + rowStep) * 2 * W + 2 * x];
        const u8* dp = &dst.planes[0][static_cast<size_t>(y) * 2 * W + 2 * x];
        ASSERT_EQ(dp[0], sp[0]) << sixteenths << " " << x << "," << y;
        ASSERT_EQ(dp[2], sp[2]) << sixteenths << " " << x << "," << y;
      }
  }
}

TEST(HdrWarpByGrid, OddWidthsStayInsideTheChromaPlanes) {
  // 37 pixels: floor(37 / 2) = 18 chroma columns (0x601) or 18 whole pairs
  // and half a pair (0x503, rows of 74 bytes); exact-size buffers. Reading
  // one pixel to the left keeps column 36 valid: it has no chroma sample of
  // its own (0x601) or only its first chroma byte (0x503). Reading one pixel
  // to the right, pixel 34 names source column / pair 18: held at 17.
  const int W = 37, H = 29, s = 3;
  const std::vector<cv::Mat> ch = Channels(W + 1, H + 1, false);
  for (u32 fmt : {0x601u, 0x503u})
    for (float off : {0.0f, 1.0f, -1.0f}) {
      Img src(fmt, W, H, &ch), dst(fmt, W, H, nullptr);
      Grids g(W, H, s);
      for (auto& v : g.gx) v = off;
      // Reading one row up as well keeps the last row valid (the sanitizer
      // then sees a byte written past the plane's end).
      const int dy = off > 0 ? 1 : 0;
      for (auto& v : g.gy) v = static_cast<float>(dy);
      IntRect v = {};
      ASSERT_EQ(HdrWarp_ByGrid(&src.f, &dst.f, g.gx.data(), g.gy.data(), s, nullptr, &v), 0);
      EXPECT_EQ(v.right, off > 0 ? 37 : 35) << off;
      EXPECT_EQ(v.bottom, off > 0 ? H : H - 1) << off;
      for (int y = 1; y < v.bottom; y += 2) {
        if (fmt == 0x601u) {
          EXPECT_EQ(dst.planes[1][static_cast<size_t>(y / 2) * 18 + 17], src.planes[1][static_cast<size_t>(y / 2) * 18 + 17]);
        } else {
          const u8* sp = &src.planes[0][static_cast<size_t>(y - dy) * 74 + 4 * 17];
          const u8* dp = &dst.planes[0][static_cast<size_t>(y) * 74 + 4 * (off > 0 ? 18 : 17)];
          EXPECT_EQ(dp[0], sp[0]) << y;
          if (off > 0) {
            EXPECT_EQ(dp[1], src.Luma(35, y - dy)) << y;  // the half pair's luma
          } else {
            EXPECT_EQ(dp[2], sp[2]) << y;
          }
        }
      }
    }
}

TEST(HdrWarpByGrid, RectangleBoundsWhatIsWritten) {
  const int W = 96, H = 64, s = 4;
  const std::vector<cv::Mat> ch = Channels(W, H, false);
  for (u32 fmt : {0x802u, 0x601u, 0x503u}) {
    Img src(fmt, W, H, &ch), dst(fmt, W, H, nullptr), full(fmt, W, H, nullptr);
    Grids g(W, H, s);
    for (auto& v : g.gx) v = -1.25f;
    for (auto& v : g.gy) v = 0.5f;
    const IntRect rect = {10, 10, 41, 30};
    ASSERT_EQ(HdrWarp_ByGrid(&src.f, &dst.f, g.gx.data(), g.gy.data(), s, &rect, nullptr), 0);
    ASSERT_EQ(HdrWarp_ByGrid(&src.f, &full.f, g.gx.data(), g.gy.data(), s, nullptr, nullptr), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= 10 && x < 41 && y >= 10 && y < 30;
        ASSERT_EQ(dst.Luma(x, y), in ? full.Luma(x, y) : 0x5A) << fmt << " " << x << "," << y;
      }
  }
}

TEST(HdrWarpByGrid, ArgumentChecks) {
  const int W = 32, H = 24, s = 3;
  Img a(0x802, W, H, nullptr), b(0x802, W, H, nullptr), c(0x801, W, H, nullptr), small(0x802, W - 2, H, nullptr);
  Img i420(0x601, W, H, nullptr), i420b(0x601, W, H, nullptr);
  Grids g(W, H, s);
  const float* X = g.gx.data();
  const float* Y = g.gy.data();
  ImageFrame grey = a.f, grey2 = b.f;
  grey.uPixFmt = grey2.uPixFmt = 0x701;
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, nullptr, X, Y, s, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &b.f, nullptr, Y, s, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &b.f, X, nullptr, s, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid(nullptr, &b.f, X, Y, s, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &c.f, X, Y, s, nullptr, nullptr), 3);
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &small.f, X, Y, s, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid(&grey, &grey2, X, Y, s, nullptr, nullptr), 3);
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &b.f, X, Y, 13, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &b.f, X, Y, -1, nullptr, nullptr), 2);
  EXPECT_EQ(HdrWarp_ByGrid601(&a.f, &b.f, X, Y, s, nullptr, nullptr), 3);
  EXPECT_EQ(HdrWarp_ByGrid604(&i420.f, &i420b.f, X, Y, s, nullptr, nullptr), 3);
  EXPECT_EQ(HdrWarp_ByGrid601(&i420.f, &i420b.f, X, Y, s, nullptr, nullptr), 0);
  // Nothing written by a refused call.
  for (u8 v : b.planes[0]) ASSERT_EQ(v, 0x5A);
  // Huge or undefined offsets: the corners leave the image, nothing is read
  // or written there, and the valid area shrinks to nothing on that side.
  Grids wild(W, H, s);
  wild.gx[0] = 1e30f;
  wild.gy[1] = -1e30f;
  wild.gx[2] = std::nanf("");
  wild.gy[wild.cols + 1] = 3e9f;
  IntRect v = {};
  EXPECT_EQ(HdrWarp_ByGrid(&a.f, &b.f, wild.gx.data(), wild.gy.data(), s, nullptr, &v), 0);
  const IntRect e = HdrWarp_GridValidArea(W, H, wild.gx.data(), wild.gy.data(), s, nullptr);
  EXPECT_EQ(v.left, e.left);
  EXPECT_EQ(v.right, e.right);
}

TEST(HdrWarpByGrid, ZeroGridReproducesAllButTheLastRowAndColumn) {
  for (int W : {37, 38, 64}) {
    const int H = 29, s = 4;
    const std::vector<cv::Mat> ch = Channels(W & ~1, H & ~1, false);
    Img src(0x604, W & ~1, H & ~1, &ch), dst(0x604, W & ~1, H & ~1, nullptr);
    const int w = W & ~1, h = H & ~1;
    Grids g(w, h, s);
    IntRect v = {};
    ASSERT_EQ(HdrWarp_ByGrid(&src.f, &dst.f, g.gx.data(), g.gy.data(), s, nullptr, &v), 0);
    const int N = 1 << s, x0 = ((w + N - 1) / N - 1) * N;
    EXPECT_EQ(v.right, (w - 1 - x0) % 4 == 0 ? w - 2 : w - 1) << w;
    EXPECT_EQ(v.bottom, h - 1);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < v.bottom; ++y)
        for (int x = 0; x < v.right; ++x)
          ASSERT_EQ(dst.planes[k][static_cast<size_t>(y) * w + x], src.planes[k][static_cast<size_t>(y) * w + x]);
  }
}

TEST(HdrWarpByGrid, CropWrapperWarpsEvenAndCropsInPlace) {
  const int W = 101, H = 75, s = 4;
  const std::vector<cv::Mat> ch = Channels(W, H, false);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  for (u32 fmt : {0x802u, 0x801u}) {
    // Source 101 x 75 NV (chroma rows of 101 bytes, 37 rows).
    std::vector<u8> y0(static_cast<size_t>(W) * H), uv0(static_cast<size_t>(W) * (H / 2));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        y0[static_cast<size_t>(y) * W + x] = ch[0].at<u8>(y, x);
        if (y / 2 < H / 2) uv0[static_cast<size_t>(y / 2) * W + x] = (x & 1 ? ch[2] : ch[1]).at<u8>(y & ~1, x & ~1);
      }
    ImageFrame src{};
    src.uPixFmt = fmt;
    src.iWidth = W;
    src.iHeight = H;
    src.pu8Plane[0] = y0.data();
    src.pu8Plane[1] = uv0.data();
    src.iPitch[0] = src.iPitch[1] = W;
    Grids g(W, H, s);
    for (auto& v : g.gx) v = d(rng);
    for (auto& v : g.gy) v = d(rng);
    // Whole image: 100 x 74, one block, plane 1 after plane 0.
    std::vector<u8> whole(100 * 74 * 3 / 2, 0x5A);
    ImageFrame dst{};
    dst.uPixFmt = fmt;
    dst.pu8Plane[0] = whole.data();
    ASSERT_EQ(HdrWarp_ByGridCrop(&src, &dst, g.gx.data(), g.gy.data(), s, nullptr, 4), 0);
    EXPECT_EQ(dst.iWidth, 100);
    EXPECT_EQ(dst.iHeight, 74);
    EXPECT_EQ(dst.iPitch[0], 100);
    EXPECT_EQ(dst.iPitch[1], 100);
    EXPECT_EQ(dst.pu8Plane[1], whole.data() + 7400);
    // The same warp through the plain entry on a 100 x 74 view of the source
    // (grids laid out for the 101-pixel source: one column more per row when
    // the sizes fall on either side of a block multiple, not here).
    ASSERT_EQ((W + 15) / 16, (100 + 15) / 16);
    ImageFrame view = src;
    view.iWidth = 100;
    view.iHeight = 74;
    Img plain(fmt, 100, 74, nullptr);
    ASSERT_EQ(HdrWarp_ByGrid(&view, &plain.f, g.gx.data(), g.gy.data(), s, nullptr, nullptr), 0);
    for (int i = 0; i < 7400; ++i) ASSERT_EQ(whole[i], plain.planes[0][i]) << i;
    for (int i = 0; i < 3700; ++i) ASSERT_EQ(whole[7400 + i], plain.planes[1][i]) << i;
    // Cropped to (11, 7) .. (62, 40): 50 x 32 (51 and 33 rounded down).
    std::vector<u8> cropped(100 * 74 * 3 / 2, 0x5A);
    ImageFrame c{};
    c.uPixFmt = fmt;
    c.pu8Plane[0] = cropped.data();
    const IntRect rect = {11, 7, 62, 40};
    ASSERT_EQ(HdrWarp_ByGridCrop(&src, &c, g.gx.data(), g.gy.data(), s, &rect, 0), 0);
    ASSERT_EQ(c.iWidth, 50);
    ASSERT_EQ(c.iHeight, 32);
    EXPECT_EQ(c.iPitch[0], 50);
    EXPECT_EQ(c.iPitch[1], 50);
    ASSERT_EQ(c.pu8Plane[1], cropped.data() + 50 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 50; ++x)
        ASSERT_EQ(cropped[static_cast<size_t>(y) * 50 + x], plain.planes[0][static_cast<size_t>(y + 7) * 100 + x + 11]);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 50; ++x)
        ASSERT_EQ(c.pu8Plane[1][static_cast<size_t>(y) * 50 + x],
                  plain.planes[1][static_cast<size_t>(y + 3) * 100 + x + 10]);
    // A rectangle outside the image is refused after the warp.
    const IntRect bad = {0, 0, 101, 74};
    ImageFrame e{};
    e.uPixFmt = fmt;
    e.pu8Plane[0] = cropped.data();
    EXPECT_EQ(HdrWarp_ByGridCrop(&src, &e, g.gx.data(), g.gy.data(), s, &bad, 0), 2);
    EXPECT_EQ(e.iWidth, 100);
  }
  // Grey is not a format of the grid warp.
  std::vector<u8> gsrc(40 * 30), gdst(40 * 30);
  ImageFrame a{}, b{};
  a.uPixFmt = b.uPixFmt = 0x701;
  a.iWidth = 41;
  a.iHeight = 30;
  a.iPitch[0] = 40;
  a.pu8Plane[0] = gsrc.data();
  b.pu8Plane[0] = gdst.data();
  Grids g(41, 30, 3);
  EXPECT_EQ(HdrWarp_ByGridCrop(&a, &b, g.gx.data(), g.gy.data(), 3, nullptr, 0), 3);
  EXPECT_EQ(b.iWidth, 40);
  EXPECT_EQ(b.iPitch[0], 40);
}

TEST(HdrWarpByGrid, CropWrapperOtherFormatsKeepTheirPlanes) {
  // 0x604, 0x601 and 0x503 keep the caller's planes and pitches: the whole
  // warp equals the plain warp of a 100 x 74 view, and the crop equals the
  // crop of that warp (0x601 chroma at half size, 0x503 from pair column 5).
  const int W = 101, H = 75, s = 4;
  const std::vector<cv::Mat> ch = Channels(W, H, false);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  for (u32 fmt : {0x604u, 0x601u, 0x503u}) {
    Img src(fmt, W, H, &ch), whole(fmt, W, H, nullptr), cut(fmt, W, H, nullptr), plain(fmt, 100, 74, nullptr);
    Grids g(W, H, s);
    for (auto& v : g.gx) v = d(rng);
    for (auto& v : g.gy) v = d(rng);
    ImageFrame view = src.f;
    view.iWidth = 100;
    view.iHeight = 74;
    ASSERT_EQ(HdrWarp_ByGrid(&view, &plain.f, g.gx.data(), g.gy.data(), s, nullptr, nullptr), 0);
    ASSERT_EQ(HdrWarp_ByGridCrop(&src.f, &whole.f, g.gx.data(), g.gy.data(), s, nullptr, 0), 0);
    ASSERT_EQ(whole.f.iWidth, 100);
    ASSERT_EQ(whole.f.iHeight, 74);
    const int bpp = fmt == 0x503u ? 2 : 1;
    const int nplanes = fmt == 0x503u ? 1 : 3;
    for (int k = 0; k < nplanes; ++k) {
      const bool half = fmt == 0x601u && k > 0;
      const int rows = half ? 37 : 74, bytes = (half ? 50 : 100) * bpp;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(0, std::memcmp(&whole.planes[k][static_cast<size_t>(y) * whole.f.iPitch[k]],
                                 &plain.planes[k][static_cast<size_t>(y) * plain.f.iPitch[k]], bytes))
            << fmt << " plane " << k << " row " << y;
    }
    const IntRect rect = {11, 7, 62, 40};
    ASSERT_EQ(HdrWarp_ByGridCrop(&src.f, &cut.f, g.gx.data(), g.gy.data(), s, &rect, 0), 0);
    ASSERT_EQ(cut.f.iWidth, 50);
    ASSERT_EQ(cut.f.iHeight, 32);
    for (int k = 0; k < nplanes; ++k) {
      const bool half = fmt == 0x601u && k > 0;
      const int rows = half ? 16 : 32, bytes = (half ? 25 : 50) * bpp;
      const int x0 = fmt == 0x503u ? 20 : (half ? 5 : 11), y0 = half ? 3 : 7;
      ASSERT_EQ(cut.f.iPitch[k], bytes) << fmt << " plane " << k;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(0, std::memcmp(&cut.planes[k][static_cast<size_t>(y) * bytes],
                                 &plain.planes[k][static_cast<size_t>(y + y0) * plain.f.iPitch[k] + x0], bytes))
            << fmt << " plane " << k << " row " << y;
    }
  }
}

}  // namespace
