// Down- and up-sampling kernels against brute-force loops of their formulas
// and OpenCV, across pools, task counts, vector paths and odd sizes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_sample.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// Random matrix over the whole range of its element type.
cv::Mat RandomMat(int rows, int cols, int type, uint32_t seed) {
  const bool s16 = CV_MAT_DEPTH(type) == CV_16S;
  return vltest::RandomMat(rows, cols, type, seed, s16 ? -32768 : 0, s16 ? 32768 : 256);
}

// A region view with its own step inside a larger random matrix.
cv::Mat RandomView(int rows, int cols, int type, uint32_t seed) {
  // The view starts at column 2, row 1 and keeps the parent's step, so a kernel that took the row
  // bytes for the step would fail. The returned header holds a reference to the parent's data,
  // which keeps it alive.
  return RandomMat(rows + 3, cols + 5, type, seed)(cv::Rect(2, 1, cols, rows));
}

// Size and type are tested first because the element-wise comparison throws on mismatched
// matrices; reshape(1) is needed since countNonZero takes a single channel.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

int MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  double mx = 0;
  cv::minMaxLoc(d, nullptr, &mx);
  return (int)mx;
}

// ---- the kernels on matrices, so one table drives every check ----

using Kernel = std::function<void(WorkerPool*, int, const cv::Mat&, cv::Mat&)>;

struct Op {
  const char* name;
  int type;                      // source and destination type
  // The division truncates: a width of 9 at 1/4 gives 2, and the ninth source column is left
  // unused.
  int num, den;                  // destination size = source size * num / den
  Kernel run;
  std::function<cv::Mat(const cv::Mat&, cv::Size)> brute;
};

cv::Mat Brute4x4(const cv::Mat& s, cv::Size d) {
  cv::Mat o(d, CV_8UC1);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      int sum = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) sum += s.at<uint8_t>(4 * y + i, 4 * x + j);
      o.at<uint8_t>(y, x) = (uint8_t)std::nearbyint(sum * 0.0625);  // default rounding: ties to even
    }
  return o;
}

// Averages only the inner 2x2 of each 4x4 block, per channel; the twelve border pixels have no
// influence. Halves round up: 1 + 1 + 0 + 0 gives (2 + 2) >> 2 = 1.
cv::Mat BruteCentre(const cv::Mat& s, cv::Size d) {
  cv::Mat o(d, CV_8UC2);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      for (int c = 0; c < 2; ++c) {
        int sum = s.at<cv::Vec2b>(4 * y + 1, 4 * x + 1)[c] + s.at<cv::Vec2b>(4 * y + 1, 4 * x + 2)[c] +
                  s.at<cv::Vec2b>(4 * y + 2, 4 * x + 1)[c] + s.at<cv::Vec2b>(4 * y + 2, 4 * x + 2)[c];
        o.at<cv::Vec2b>(y, x)[c] = (uint8_t)((sum + 2) >> 2);
      }
  return o;
}

template <typename T>
cv::Mat BruteHalf(const cv::Mat& s, cv::Size d) {
  const int cn = s.channels();
  cv::Mat o(d, s.type());
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      for (int c = 0; c < cn; ++c) {
        auto v = [&](int r, int k) { return (int)s.ptr<T>(r)[k * cn + c]; };
        int sum = v(2 * y, 2 * x) + v(2 * y, 2 * x + 1) + v(2 * y + 1, 2 * x) + v(2 * y + 1, 2 * x + 1);
        // Floor matters for negative sums, because integer division truncates toward zero: a sum
        // of -3 gives floor(-0.25) = -1, where -1 / 4 would give 0.
        o.ptr<T>(y)[x * cn + c] = (T)((int)std::floor((sum + 2) / 4.0));
      }
  return o;
}

// 2x bilinear enlargement with 1/4, 3/4 weights, straight from the formulas:
// edge rows from one source row, inner rows (3A + B + 8) >> 4 of the
// horizontally expanded rows; odd sizes repeat the last column and row.
cv::Mat BruteUp(const cv::Mat& s, cv::Size d) {
  const int W = s.cols, H = s.rows;
  // Horizontally expanded value at output column x, left scaled by 4 so that nothing is rounded
  // before the vertical step. For p = {10, 251} the four columns are 40, 281, 763 and 1004.
  auto h = [&](int r, int x) {
    const uint8_t* p = s.ptr<uint8_t>(r);
    if (x == 0) return 4 * p[0];
    if (x == 2 * W - 1) return 4 * p[W - 1];
    int k = (x - 1) / 2;
    return x % 2 ? 3 * p[k] + p[k + 1] : p[k] + 3 * p[k + 1];
  };
  cv::Mat o(d, CV_8UC1);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      int yy = std::min(y, 2 * H - 1), xx = std::min(x, 2 * W - 1);
      int v;
      if (yy == 0 || yy == 2 * H - 1) {
        v = (h(yy == 0 ? 0 : H - 1, xx) + 2) >> 2;
      } else {
        // Output rows 2r + 1 and 2r + 2 lie between source rows r and r + 1; the odd one is nearer
        // r and weighs it 3 to 1. Row 2H - 1 was handled above, so r + 1 stays inside the source.
        int r = (yy - 1) / 2;
        int A = h(r, xx), B = h(r + 1, xx);
        v = yy % 2 ? (3 * A + B + 8) >> 4 : (A + 3 * B + 8) >> 4;
      }
      o.at<uint8_t>(y, x) = (uint8_t)v;
    }
  return o;
}

// Two-channel 2x enlargement by rounded neighbour means.
cv::Mat BruteMid(const cv::Mat& s, cv::Size d) {
  const int W = s.cols, H = s.rows;
  cv::Mat o(d, CV_8UC2);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      for (int c = 0; c < 2; ++c) {
        int yy = std::min(y, 2 * H - 1), xx = std::min(x, 2 * W - 1);
        int r = yy / 2, k = xx / 2;
        bool lastRow = r == H - 1, lastCol = k == W - 1;
        auto v = [&](int rr, int kk) { return (int)s.at<cv::Vec2b>(rr, kk)[c]; };
        int out;
        // Even positions copy a source pixel and odd ones average it with the next. The last row
        // and column have no next neighbour and copy instead, which also keeps r + 1 and k + 1 in
        // range. Neighbours 3 and 4 give (7 + 1) >> 1 = 4.
        bool midRow = (yy % 2) && !lastRow, midCol = (xx % 2) && !lastCol;
        if (!midRow && !midCol) out = v(r, k);
        else if (!midRow) out = (v(r, k) + v(r, k + 1) + 1) >> 1;
        else if (!midCol) out = (v(r, k) + v(r + 1, k) + 1) >> 1;
        else out = (v(r, k) + v(r, k + 1) + v(r + 1, k) + v(r + 1, k + 1) + 2) >> 2;
        o.at<cv::Vec2b>(y, x)[c] = (uint8_t)out;
      }
  return o;
}

void RunUp(WorkerPool* pool, int n, const cv::Mat& s, cv::Mat& d) {
  // Filled with a non-zero pattern, so output that depended on the scratch's initial contents
  // would differ from the reference.
  std::vector<u16> scratch(8 * 2 * d.cols + 1, 0xBEEF);
  ImgOp_UpScale2x(pool, n, s.data, s.cols, s.rows, (int)s.step[0], d.data, d.cols, d.rows, (int)d.step[0],
                  scratch.data());
}

// The order matters: tests below pick entries by index, 3 for DownScale2x, 5 for UpScale2x and 6
// for UpScale2xMid, and one test skips an entry by its name. Add new entries at the end.
const Op kOps[] = {
    {"DownScale4x4", CV_8UC1, 1, 4,
     [](WorkerPool* p, int n, const cv::Mat& s, cv::Mat& d) { ImgOp_DownScale4x4(p, n, &s, &d); }, Brute4x4},
    {"DownScale4xCentre", CV_8UC2, 1, 4,
     [](WorkerPool* p, int n, const cv::Mat& s, cv::Mat& d) { ImgOp_DownScale4xCentre(p, n, &s, &d); },
     BruteCentre},
    {"DownScale2xUv", CV_8UC2, 1, 2,
     [](WorkerPool* p, int n, const cv::Mat& s, cv::Mat& d) { ImgOp_DownScale2xUv(p, n, &s, &d); },
     BruteHalf<uint8_t>},
    {"DownScale2x", CV_8UC1, 1, 2,
     [](WorkerPool* p, int n, const cv::Mat& s, cv::Mat& d) {
       ImgOp_DownScale2x(p, n, s.data, s.cols, s.rows, (int)s.step[0], d.data, d.cols, d.rows, (int)d.step[0]);
     },
     BruteHalf<uint8_t>},
    {"DownScale2xS16", CV_16SC1, 1, 2,
     [](WorkerPool* p, int n, const cv::Mat& s, cv::Mat& d) {
       // This kernel takes its steps in i16 elements, hence the halving; the other pointer-based
       // kernels are given bytes.
       ImgOp_DownScale2xS16(p, n, s.ptr<i16>(), s.cols, s.rows, (int)(s.step[0] / 2), d.ptr<i16>(), d.cols, d.rows,
                            (int)(d.step[0] / 2));
     },
     BruteHalf<int16_t>},
    {"UpScale2x", CV_8UC1, 2, 1, RunUp, BruteUp},
    {"UpScale2xMid", CV_8UC2, 2, 1,
     [](WorkerPool* p, int n, const cv::Mat& s, cv::Mat& d) {
       EXPECT_EQ(0, ImgOp_UpScale2xMid(p, n, s.data, s.cols, s.rows, (int)s.step[0], d.data, d.cols, d.rows,
                                       (int)d.step[0]));
     },
     BruteMid},
};

// Source sizes (the destination follows the ratio; +1 makes odd enlargements).
struct Shape {
  int w, h, extra;
};
const Shape kShapes[] = {{64, 32, 0}, {100, 36, 0}, {132, 68, 0}, {2, 2, 0}, {9, 13, 0}, {37, 20, 1}, {8, 17, 1}, {3, 2, 1}};

cv::Size DstSize(const Op& op, const Shape& s) {
  if (op.num > 1) return {s.w * 2 + s.extra, s.h * 2 + s.extra};
  return {s.w * op.num / op.den, s.h * op.num / op.den};
}

cv::Mat RunOp(const Op& op, const cv::Mat& src, cv::Size d, WorkerPool* pool, int n) {
  // The fill value 77 makes pixels that a kernel did not write recognisable.
  cv::Mat dst(d, op.type, cv::Scalar::all(77));
  op.run(pool, n, src, dst);
  return dst;
}

}  // namespace

class SamplePaths : public vltest::PathTest {};

TEST_P(SamplePaths, MatchesBruteForce) {
  for (const Op& op : kOps)
    for (const Shape& s : kShapes) {
      // Reductions skip shapes with extra, which DstSize would ignore, and shapes smaller than one
      // block, which would give an empty destination.
      if (op.num == 1 && (s.extra || s.w < op.den || s.h < op.den)) continue;
      cv::Mat src = RandomView(s.h, s.w, op.type, 100 + s.w);
      cv::Size d = DstSize(op, s);
      EXPECT_TRUE(Same(RunOp(op, src, d, nullptr, 1), op.brute(src, d))) << op.name << " " << s.w << "x" << s.h;
    }
}

// Each path gives the plain loops' bytes, whatever the pool and task count.
TEST_P(SamplePaths, ResultDoesNotDependOnPoolTasksOrPath) {
  vltest::ScopedPool pool(4);
  ASSERT_NE(pool.get(), nullptr);
  for (const Op& op : kOps)
    for (const Shape& s : kShapes) {
      // The filter looks at the shape before tripling, so 2x2 is skipped for the 4x reductions
      // although 6x6 would hold a block.
      if (op.num == 1 && (s.extra || s.w < op.den || s.h < op.den)) continue;
      cv::Mat src = RandomView(s.h * 3, s.w * 3, op.type, 7 + s.h);  // larger, so the vector blocks run
      Shape big{s.w * 3, s.h * 3, s.extra};
      cv::Size d = DstSize(op, big);
      cv::Mat ref;
      {
        // The guard lives only in this block, so just the reference is made on the C path; the
        // runs after it use the path under test.
        vltest::PathGuard scalar(VL_PATH_C);
        ref = RunOp(op, src, d, nullptr, 1);
      }
      EXPECT_TRUE(Same(RunOp(op, src, d, nullptr, 1), ref)) << op.name << " " << big.w << "x" << big.h;
      // Task counts may exceed the destination rows: 2x2 tripled and then halved leaves three rows
      // for up to 11 tasks.
      for (int n : {1, 3, 8, 11})
        EXPECT_TRUE(Same(RunOp(op, src, d, pool, n), ref)) << op.name << " nTasks " << n << " " << big.w;
    }
}

TEST(Sample, ConstantPlaneStaysConstant) {
  for (const Op& op : kOps) {
    Shape s{44, 24, 1};
    if (op.num == 1) s.extra = 0;
    // Passes only if the weights sum to one and rounding adds no bias. For -1234 the halving
    // kernel has (-4936 + 2) / 4 = -1233.5, which floors back to -1234.
    cv::Mat src(s.h, s.w, op.type, cv::Scalar::all(op.type == CV_16SC1 ? -1234 : 201));
    cv::Mat out = RunOp(op, src, DstSize(op, s), nullptr, 1);
    cv::Mat expect(out.size(), op.type, cv::Scalar::all(op.type == CV_16SC1 ? -1234 : 201));
    EXPECT_TRUE(Same(out, expect)) << op.name;
  }
}

TEST(Sample, WithPoolAndNoTasksNothingIsWritten) {
  vltest::ScopedPool pool(2);
  for (const Op& op : kOps) {
    if (std::string(op.name) == "UpScale2xMid") continue;  // its task count is not read
    Shape s{32, 16, 0};
    cv::Mat src = RandomMat(s.h, s.w, op.type, 3);
    cv::Mat out = RunOp(op, src, DstSize(op, s), pool, 0);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 77), 0) << op.name;
  }
}

TEST_P(SamplePaths, DownScale4x4TiesGoToEven) {
  // Blocks summing to 8 (0.5), 24 (1.5), 40 (2.5), 9 and 4080.
  const int sums[] = {8, 24, 40, 9, 4080, 23};
  // Each sum is divided by 16. Rounding halves up would turn 0.5 into 1 and 2.5 into 3, so the
  // first and third blocks tell the two rules apart; 23 / 16 = 1.4375 must go down to 1.
  const int expect[] = {0, 2, 2, 1, 255, 1};
  cv::Mat src(4, 4 * 6, CV_8UC1, cv::Scalar(0));
  for (int b = 0; b < 6; ++b) {
    // Spreads the sum over the block in steps of at most 255: 4080 fills all 16 pixels, while the
    // smaller sums sit in the first pixel alone.
    int left = sums[b];
    for (int i = 0; i < 16 && left > 0; ++i) {
      int v = std::min(left, 255);
      src.at<uint8_t>(i / 4, 4 * b + i % 4) = (uint8_t)v;
      left -= v;
    }
  }
  cv::Mat wide;
  cv::repeat(src, 1, 4, wide);  // 24 blocks: one full vector step and a tail
  cv::Mat dst(1, 24, CV_8UC1);
  ImgOp_DownScale4x4(nullptr, 1, &wide, &dst);
  for (int b = 0; b < 24; ++b) EXPECT_EQ(dst.at<uint8_t>(0, b), expect[b % 6]) << b;
}

VL_INSTANTIATE_PATHS(SamplePaths);

TEST(DownScale2x, EqualsOpenCvAreaMean) {
  cv::Mat src = RandomMat(302, 406, CV_8UC1, 12), ref;
  // The braces hold width then height, while RandomMat takes rows first. 406x302 halves exactly to
  // 203x151, where INTER_AREA is a plain 2x2 mean.
  cv::Mat out = RunOp(kOps[3], src, {203, 151}, nullptr, 1);
  cv::resize(src, ref, cv::Size(203, 151), 0, 0, cv::INTER_AREA);
  EXPECT_TRUE(Same(out, ref));
}

TEST(DownScale2xS16, NegativeHalvesRoundUp) {
  // The second block sums to -131072, which needs more than 16 bits; adding 2 and shifting right
  // by 2 gives -32768 again. The steps 4 and 2 passed below count elements.
  cv::Mat src = (cv::Mat_<int16_t>(2, 4) << -1, -1, -32768, -32768, -1, 0, -32768, -32768);
  cv::Mat dst(1, 2, CV_16SC1);
  ImgOp_DownScale2xS16(nullptr, 1, src.ptr<i16>(), 4, 2, 4, dst.ptr<i16>(), 2, 1, 2);
  EXPECT_EQ(dst.at<int16_t>(0, 0), -1);  // (-3 + 2) >> 2
  EXPECT_EQ(dst.at<int16_t>(0, 1), -32768);
}

TEST(UpScale2x, TwoPixelRowAndOddWidth) {
  const int a = 10, b = 251;
  cv::Mat src = (cv::Mat_<uint8_t>(2, 2) << a, b, a, b);
  cv::Mat dst(5, 5, CV_8UC1, cv::Scalar(0));
  RunUp(nullptr, 1, src, dst);
  // Evaluates to 10, 70, 191, 251, 251. Both source rows are equal, so the vertical blend must not
  // change it: (4 * 281 + 8) >> 4 is again 70. The fifth column and row are the odd-size repeats.
  const int row[] = {a, (3 * a + b + 2) >> 2, (a + 3 * b + 2) >> 2, b, b};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at<uint8_t>(y, x), row[x]) << x << "," << y;
}

TEST(UpScale2x, WithinOneOfOpenCvLinear) {
  cv::Mat src = RandomMat(75, 101, CV_8UC1, 31), ref;
  cv::Mat out = RunOp(kOps[5], src, {202, 150}, nullptr, 1);
  cv::resize(src, ref, cv::Size(202, 150), 0, 0, cv::INTER_LINEAR);
  // Both sides use the 1/4 and 3/4 weights of half-pixel-centred sampling, but their intermediate
  // rounding may differ, so one grey level is allowed.
  EXPECT_LE(MaxAbsDiff(out, ref), 1);
}

TEST(UpScale2x, OddSizesWriteNothingPastTheImage) {
  // Destination rows padded with sentinels: the repeated last row copies the
  // image's bytes only.
  for (int bpp = 1; bpp <= 2; ++bpp) {
    const int W = 6, H = 4, dW = 2 * W + 1, dH = 2 * H + 1, pitch = dW * bpp + 16;
    std::vector<uint8_t> src = vltest::RandomBytes((size_t)W * bpp * H, 5);
    std::vector<uint8_t> dst((size_t)pitch * dH, 0xA5);
    std::vector<u16> scratch(2 * dW);
    if (bpp == 1)
      ImgOp_UpScale2x(nullptr, 1, src.data(), W, H, W, dst.data(), dW, dH, pitch, scratch.data());
    else
      ImgOp_UpScale2xMid(nullptr, 1, src.data(), W, H, W * 2, dst.data(), dW, dH, pitch);
    for (int y = 0; y < dH; ++y)
      for (int x = dW * bpp; x < pitch; ++x) ASSERT_EQ(dst[(size_t)y * pitch + x], 0xA5) << bpp << " row " << y;
    EXPECT_EQ(0, std::memcmp(&dst[(size_t)(dH - 1) * pitch], &dst[(size_t)(dH - 2) * pitch], dW * bpp));
  }
}

TEST(UpScale2xMid, KeepsSourcePixelsOnEvenPositions) {
  cv::Mat src = RandomMat(21, 34, CV_8UC2, 8);
  cv::Mat out = RunOp(kOps[6], src, {68, 42}, nullptr, 1);
  for (int r = 0; r < 21; ++r)
    for (int k = 0; k < 34; ++k) ASSERT_EQ(out.at<cv::Vec2b>(2 * r, 2 * k), src.at<cv::Vec2b>(r, k)) << k << "," << r;
}

TEST(UpScale2xMid, OutOfMemoryWritesNothingAndSaysSo) {
  vltest::ScopedPool pool(4);
  cv::Mat src = RandomMat(40, 30, CV_8UC2, 2);
  cv::Mat dst(81, 61, CV_8UC2, cv::Scalar::all(9));
  {
    vltest::AllocFailure fail(1);
    // The allocation has to be settled before the first write. The destination is one pixel larger
    // than 60x80 each way, so the repeated last row and column are covered by the check too.
    EXPECT_EQ(4, ImgOp_UpScale2xMid(pool, 8, src.data, 30, 40, (int)src.step[0], dst.data, 61, 81,
                                    (int)dst.step[0]));
  }
  EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 9), 0);  // not even the odd-size copies
  // Without a pool there is nothing to allocate.
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(0, ImgOp_UpScale2xMid(nullptr, 8, src.data, 30, 40, (int)src.step[0], dst.data, 61, 81,
                                    (int)dst.step[0]));
  }
  EXPECT_TRUE(Same(dst, BruteMid(src, {61, 81})));
}

TEST(SampleRows, NeonTwinsMatchScalarRows) {
  std::vector<uint8_t> a = vltest::RandomBytes(4 * 256, 1), out1(512), out2(512);
  const int64_t pitch = 256;
  for (int n : {0, 7, 16, 17, 40, 63}) {
    // The NEON row returns how many output pixels it finished and the C row completes the rest, so
    // the pair must equal one full C run. If 16 of 17 are done with 4x4 blocks, the tail resumes
    // at source byte 64 and output byte 16. Comparing the whole 512-byte buffers also exposes
    // non-zero output beyond n.
    auto check = [&](auto c, auto neon, int outBytesPerPixel, int inBytesPerPixel) {
      std::fill(out1.begin(), out1.end(), 0);
      std::fill(out2.begin(), out2.end(), 0);
      c(a.data(), out1.data(), n);
      int done = neon(a.data(), out2.data(), n);
      c(a.data() + (size_t)inBytesPerPixel * done, out2.data() + (size_t)outBytesPerPixel * done, n - done);
      EXPECT_EQ(out1, out2) << n;
    };
    if (4 * n <= 256)
      check([&](const u8* s, u8* d, int k) { ImgOp_DownScale4x4Row_C(s, pitch, d, k); },
            [&](const u8* s, u8* d, int k) { return ImgOp_DownScale4x4Row_NEON(s, pitch, d, k); }, 1, 4);
    // Eight source bytes per output pixel limit this pair to n up to 31, so 40 and 63 are skipped.
    if (8 * n + 6 <= 256)
      check([&](const u8* s, u8* d, int k) { ImgOp_DownScale4xCentreRow_C(s, s + pitch, d, k); },
            [&](const u8* s, u8* d, int k) { return ImgOp_DownScale4xCentreRow_NEON(s, s + pitch, d, k); }, 2, 8);
    check([&](const u8* s, u8* d, int k) { ImgOp_DownScale2xRow_C(s, s + pitch, d, k); },
          [&](const u8* s, u8* d, int k) { return ImgOp_DownScale2xRow_NEON(s, s + pitch, d, k); }, 1, 2);
    check([&](const u8* s, u8* d, int k) { ImgOp_DownScale2xUvRow_C(s, s + pitch, d, k); },
          [&](const u8* s, u8* d, int k) { return ImgOp_DownScale2xUvRow_NEON(s, s + pitch, d, k); }, 2, 4);
    // The row offset is added before the cast and so counts bytes: 512 lands on the third 256-byte
    // row. At n = 63 each row reads 252 bytes.
    check([&](const u8* s, u8* d, int k) {
            ImgOp_DownScale2xS16Row_C((const i16*)s, (const i16*)(s + 2 * pitch), (i16*)d, k);
          },
          [&](const u8* s, u8* d, int k) {
            return ImgOp_DownScale2xS16Row_NEON((const i16*)s, (const i16*)(s + 2 * pitch), (i16*)d, k);
          },
          2, 4);
  }
}
