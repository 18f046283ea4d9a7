// Resize with coefficient tables: entries, bilinear and nearest-neighbour
// results against brute-force loops and OpenCV, stripes, vector paths, memory.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_resize.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

using vltest::RandomMat;

// A natural-looking image: random noise smoothed, so neighbours are close.
cv::Mat SmoothMat(int rows, int cols, int type, uint32_t seed) {
  // Table weights are rounded to 1/128, an error of up to 1/256. Times a neighbour difference of
  // 255 that is almost one level per axis, too much for a bound of 1 against OpenCV; smoothing
  // keeps the differences small.
  cv::Mat m = RandomMat(rows, cols, type, seed), out;
  cv::GaussianBlur(m, out, cv::Size(7, 7), 2.0);
  return out;
}

// n is the source index of the left or upper neighbour, w the weight of the one after it in 1/128
// steps, from 0 to 128.
struct Entry {
  int n, w;
};

// One axis of the table, straight from the single-precision formula.
std::vector<Entry> AxisEntries(int srcN, int dstN) {
  // Pixel centres are mapped: for 4 to 8, x = 1 gives f = 1.5 * 0.5 - 0.5 = 0.25, so n = 0 and w =
  // 32. The arithmetic stays in float because the tests compare the entries for equality, and
  // double could round a borderline weight differently.
  std::vector<Entry> e(dstN);
  for (int x = 0; x < dstN; ++x) {
    float scale = (float)srcN / (float)dstN;
    float f = ((float)x + 0.5f) * scale - 0.5f;
    int n = (int)f;
    float r = f - (float)n;
    // A fraction close to 1 rounds up to 128, a full step to the next index. A negative f, as at x
    // = 0 when doubling (-0.25), takes pixel 0 with weight 0.
    int w = r < 0 ? 0 : (int)(r * 128 + 0.5f);
    if (r < 0) n = 0;
    // The last source pixel has no neighbour after it, so its weight is forced to 0: for 4 to 8, x
    // = 7 gives f = 3.25 and the entry {3, 0}.
    if (n >= srcN - 1) e[x] = {srcN - 1, 0};
    else e[x] = {n, w};
  }
  return e;
}

// First destination column whose entry sits on the last source pixel, or dstW if there is none.
// Indices do not decrease with x, so from this column on there is no right neighbour to read.
int ColumnLimit(int srcW, int dstW) {
  std::vector<Entry> e = AxisEntries(srcW, dstW);
  for (int x = 0; x < dstW; ++x)
    if (e[x].n == srcW - 1) return x;
  return dstW;
}

// Brute-force bilinear resize, pixel by pixel.
cv::Mat BruteBilinear(const cv::Mat& src, int dstW, int dstH) {
  const int cn = src.channels(), srcW = src.cols, srcH = src.rows;
  std::vector<Entry> cx = AxisEntries(srcW, dstW), cy = AxisEntries(srcH, dstH);
  const int lim = ColumnLimit(srcW, dstW);
  cv::Mat dst(dstH, dstW, src.type());
  // Horizontal pass for one sample, kept with 7 fraction bits: values 10 and 200 at weight 32 give
  // 1280 + 190 * 32 = 7360, which stands for 57.5.
  auto h = [&](int r, int x, int c) {
    const uint8_t* s = src.ptr<uint8_t>(r);
    int a = s[cx[x].n * cn + c];
    // At and beyond the limit the next pixel would lie outside the row, so the sample is only
    // scaled.
    if (x >= lim) return a * 128;
    int b = s[(cx[x].n + 1) * cn + c];
    return a * 128 + (b - a) * cx[x].w;
  };
  for (int y = 0; y < dstH; ++y)
    for (int x = 0; x < dstW; ++x)
      for (int c = 0; c < cn; ++c) {
        int y0 = cy[y].n, wy = cy[y].w;
        // With weight 0 both forms below give the same byte; the test keeps row y0 + 1 from being
        // read when y0 is the last row.
        bool interp = wy != 0 && y0 < srcH - 1;
        int A = h(y0, x, c);
        // Two weighted passes leave 14 fraction bits, hence 8192 as the half; one pass leaves 7,
        // hence 64. The 7360 from above becomes (7360 + 64) >> 7 = 58.
        int v = interp ? (A * 128 + (h(y0 + 1, x, c) - A) * wy + 8192) >> 14 : (A + 64) >> 7;
        dst.ptr<uint8_t>(y)[x * cn + c] = (uint8_t)v;
      }
  return dst;
}

// Channels are unfolded by reshape(1), so the result is the largest difference of a single sample,
// whatever its channel.
int MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  double mx = 0;
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  cv::minMaxLoc(d, nullptr, &mx);
  return (int)mx;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because the element comparison throws on images of different
  // shape.
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// Owns a coefficient buffer from the process heap (handle 0) for its lifetime. The record starts
// zeroed because set-up releases whatever buffer it finds in it. The constructor uses EXPECT since
// a fatal assertion cannot return from a constructor. Pass it by pointer or reference: a copy
// would free the same buffer again.
struct Table {
  ResizeTable t{};
  Table(int srcW, int srcH, int cn, int dstW, int dstH, int slots = 8) {
    EXPECT_EQ(0, ImgOp_ResizeSetup(0, srcW, srcH, cn, dstW, dstH, slots, &t));
  }
  ~Table() { MMemFree(0, t.pu32Coef); }
};

// The destination starts at 7, so samples the kernel leaves out would most likely differ from the
// reference.
cv::Mat Resize(const cv::Mat& src, int dstW, int dstH, WorkerPool* pool = nullptr, int nTasks = 1) {
  Table tab(src.cols, src.rows, src.channels(), dstW, dstH);
  cv::Mat dst(dstH, dstW, src.type(), cv::Scalar::all(7));
  ImgOp_Resize(pool, nTasks, &src, &dst, &tab.t);
  return dst;
}

struct Sizes {
  int srcW, srcH, dstW, dstH;
};
// Integer division makes the first entry 500 x 375 to 125 x 93: exactly 4 across, but slightly
// more than 4 down, so its rows do not share one weight.
const Sizes kSizes[] = {
    {4000 / 8, 3000 / 8, 1000 / 8, 750 / 8},  // the working ratio, 4x down
    {37, 29, 13, 11},                         // odd down
    {64, 48, 32, 24},                         // halving
    {17, 9, 40, 23},                          // up, odd
    {13, 13, 26, 26},                         // doubling
    {50, 40, 70, 19},                         // up in x, down in y
    {1, 9, 7, 5},                             // one column
    {9, 1, 4, 6},                             // one row
    {101, 77, 100, 76},                       // nearly equal
};

}  // namespace

TEST(ResizeSetup, EntriesAndLimitFollowTheFormula) {
  for (const Sizes& s : kSizes) {
    Table tab(s.srcW, s.srcH, 1, s.dstW, s.dstH, 1);
    // Word 0 holds the column limit, then come dstW column entries and dstH row entries, each with
    // the weight in the upper 16 bits and the index in the lower.
    const u32* buf = tab.t.pu32Coef;
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(tab.t.iChannels, 1);
    EXPECT_EQ((int)buf[0], ColumnLimit(s.srcW, s.dstW));
    std::vector<Entry> cx = AxisEntries(s.srcW, s.dstW), cy = AxisEntries(s.srcH, s.dstH);
    for (int x = 0; x < s.dstW; ++x) EXPECT_EQ(buf[1 + x], (u32)(cx[x].w << 16 | cx[x].n)) << x;
    for (int y = 0; y < s.dstH; ++y) EXPECT_EQ(buf[1 + s.dstW + y], (u32)(cy[y].w << 16 | cy[y].n)) << y;
  }
}

TEST(ResizeSetup, KnownEntries) {
  // Doubling: weights 0 (f < 0), 3/4 and 1/4 steps, last entry clamped.
  Table up(4, 1, 1, 8, 1, 1);
  // Worked for x = 2: f = 2.5 * 0.5 - 0.5 = 0.75, so index 0 and weight 96. The final 3 is the
  // last source pixel with weight 0.
  const u32 expect[] = {0, 32u << 16 | 0, 96u << 16 | 0, 32u << 16 | 1, 96u << 16 | 1,
                        32u << 16 | 2, 96u << 16 | 2, 3};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(up.t.pu32Coef[1 + x], expect[x]) << x;
  // Column 7 alone sits on the last source pixel, so it is the limit.
  EXPECT_EQ(up.t.pu32Coef[0], 7u);
  // Reduction by 4: every entry n = 4x + 1, weight 64.
  Table q(16, 1, 1, 4, 1, 1);
  // f = (x + 0.5) * 4 - 0.5 = 4x + 1.5. The largest index is 13, short of the last pixel 15, so no
  // column is clamped and the limit equals the width, 4.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(q.t.pu32Coef[1 + x], (64u << 16) | (u32)(4 * x + 1));
  EXPECT_EQ(q.t.pu32Coef[0], 4u);
  // A one-pixel source clamps every entry: column limit 0.
  Table one(1, 1, 1, 5, 3, 1);
  EXPECT_EQ(one.t.pu32Coef[0], 0u);
}

TEST(ResizeSetup, BufferSizeAndReplacement) {
  // An arena of its own lets the test read the exact number of bytes in use.
  std::vector<uint8_t> block(1 << 20);
  MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, 0u);
  ResizeTable t{};
  auto used = [&] {
    size_t u = 0, f = 0;
    MMemMgrGetInfo(mgr, &u, &f);
    return u;
  };
  ASSERT_EQ(0, ImgOp_ResizeSetup(mgr, 100, 80, 2, 30, 20, 8, &t));
  // In 32-bit words: the limit, 30 columns, 20 rows, and for each of 8 slots two scratch rows of
  // channels x width. That is 1011 words or 4044 bytes, which the manager rounds up to 4048.
  const size_t bytes = 4 * (1 + 30 + 20 + 2 * 2 * 30 * 8);
  EXPECT_EQ(used(), (bytes + 15) / 16 * 16);
  EXPECT_EQ(t.iChannels, 2);
  // A new set-up on the same record releases the old buffer first.
  ASSERT_EQ(0, ImgOp_ResizeSetup(mgr, 10, 10, 1, 5, 5, 1, &t));
  // 21 words are 84 bytes, rounded to 96. Had the first buffer stayed, its 4048 bytes would still
  // be included.
  EXPECT_EQ(used(), (4 * (1 + 5 + 5 + 2 * 5) + 15) / 16 * 16u);
  // The buffer goes back to the manager it came from, and before that manager ends.
  MMemFree(mgr, t.pu32Coef);
  EXPECT_EQ(used(), 0u);
  MMemMgrDestroy(mgr);
}

TEST(ResizeSetup, OutOfMemoryLeavesTheRecordEmpty) {
  ResizeTable t{};
  ASSERT_EQ(0, ImgOp_ResizeSetup(0, 40, 30, 1, 20, 15, 8, &t));
  ASSERT_NE(t.pu32Coef, nullptr);
  {
    vltest::AllocFailure fail(1);
    // The old buffer is given up before the new one is requested, so a failure cannot leave the
    // former table in the record.
    EXPECT_EQ(4, ImgOp_ResizeSetup(0, 40, 30, 1, 10, 5, 8, &t));
  }
  EXPECT_EQ(t.pu32Coef, nullptr);  // the old buffer was released, nothing replaces it
  // An empty record resizes nothing.
  cv::Mat src = RandomMat(30, 40, CV_8UC1, 1), dst(5, 10, CV_8UC1, cv::Scalar(9));
  // The channel count is made to fit the image, so it cannot be the reason why nothing is written.
  t.iChannels = 1;
  ImgOp_Resize(nullptr, 1, &src, &dst, &t);
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
  // A zero source width and a missing record are refused with 2, apart from the 4 for failed
  // memory.
  EXPECT_EQ(2, ImgOp_ResizeSetup(0, 0, 30, 1, 10, 5, 8, &t));
  EXPECT_EQ(2, ImgOp_ResizeSetup(0, 40, 30, 1, 10, 5, 8, nullptr));
}

TEST(Resize, MatchesBruteForce) {
  for (int cn = 1; cn <= 2; ++cn)
    for (const Sizes& s : kSizes) {
      // Raw noise is suitable here because the oracle uses the same weights and rounding, so
      // equality is exact.
      cv::Mat src = RandomMat(s.srcH, s.srcW, CV_8UC(cn), 11 + s.srcW);
      EXPECT_TRUE(Same(Resize(src, s.dstW, s.dstH), BruteBilinear(src, s.dstW, s.dstH)))
          << cn << "ch " << s.srcW << "x" << s.srcH << " -> " << s.dstW << "x" << s.dstH;
    }
}

TEST(Resize, WithinOneOfOpenCvLinear) {
  const Sizes sizes[] = {{4000 / 4, 3000 / 4, 1000 / 4, 750 / 4}, {640, 480, 320, 240}, {333, 251, 120, 97},
                         {120, 90, 311, 203},                     {71, 71, 142, 142},   {142, 142, 71, 71}};
  for (int cn = 1; cn <= 2; ++cn)
    for (const Sizes& s : sizes) {
      cv::Mat src = SmoothMat(s.srcH, s.srcW, CV_8UC(cn), 5 + s.dstW), ref;
      cv::resize(src, ref, cv::Size(s.dstW, s.dstH), 0, 0, cv::INTER_LINEAR);
      EXPECT_LE(MaxAbsDiff(Resize(src, s.dstW, s.dstH), ref), 1) << cn << "ch " << s.srcW << " -> " << s.dstW;
    }
  // Ratios whose weights are exact in 1/128 stay within 1 on raw noise too.
  for (int cn = 1; cn <= 2; ++cn) {
    // 300 x 400 to 75 x 100 is a factor of 4 with weight 64 on both axes; doubling uses 32 and 96.
    // None of these weights is rounded.
    cv::Mat src = RandomMat(400, 300, CV_8UC(cn), 77), ref;
    cv::resize(src, ref, cv::Size(75, 100), 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(MaxAbsDiff(Resize(src, 75, 100), ref), 1);
    cv::resize(src, ref, cv::Size(600, 800), 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(MaxAbsDiff(Resize(src, 600, 800), ref), 1);
  }
}

TEST(Resize, HalvingGivesRounded2x2Means) {
  for (int cn = 1; cn <= 2; ++cn) {
    cv::Mat src = RandomMat(90, 126, CV_8UC(cn), 3), ref;
    // Halving gives f = 2x + 0.5, so index 2x and weight 64 on both axes. The blend is then (sum *
    // 4096 + 8192) >> 14, which equals (sum + 2) >> 2.
    cv::Mat out = Resize(src, 63, 45);
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 63; ++x)
        for (int c = 0; c < cn; ++c) {
          auto s = [&](int r, int k) { return (int)src.ptr<uint8_t>(r)[k * cn + c]; };
          int mean = (s(2 * y, 2 * x) + s(2 * y, 2 * x + 1) + s(2 * y + 1, 2 * x) + s(2 * y + 1, 2 * x + 1) + 2) >> 2;
          ASSERT_EQ(out.ptr<uint8_t>(y)[x * cn + c], mean) << x << "," << y;
        }
    // OpenCV halves by 2x2 area means too: the same bytes on one channel; its
    // two-channel path rounds some halves down.
    cv::resize(src, ref, cv::Size(63, 45), 0, 0, cv::INTER_LINEAR);
    if (cn == 1) {
      EXPECT_TRUE(Same(out, ref));
    }
    EXPECT_LE(MaxAbsDiff(out, ref), 1);
  }
}

TEST(Resize, DoublingARow) {
  cv::Mat src = (cv::Mat_<uint8_t>(1, 3) << 10, 200, 31);
  cv::Mat out = Resize(src, 6, 1);
  // s0, (3 s0 + s1) / 4, (s0 + 3 s1) / 4, ..., s(n-1), each rounded.
  const int s0 = 10, s1 = 200, s2 = 31;
  // In numbers 10, 58, 153, 158, 73, 31. The ends fall outside the span of the pixel centres and
  // repeat the edge pixels.
  const int expect[] = {s0, (3 * s0 + s1 + 2) / 4, (s0 + 3 * s1 + 2) / 4, (3 * s1 + s2 + 2) / 4, (s1 + 3 * s2 + 2) / 4, s2};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(out.at<uint8_t>(0, x), expect[x]) << x;
}

TEST(Resize, ConstantStaysConstant) {
  for (const Sizes& s : kSizes) {
    // 255 exercises the top of the range (255 * 128 = 32640 after the horizontal pass), and a
    // different value per channel reveals mixed channels.
    cv::Mat src(s.srcH, s.srcW, CV_8UC2, cv::Scalar(255, 37));
    cv::Mat out = Resize(src, s.dstW, s.dstH);
    std::vector<cv::Mat> ch;
    cv::split(out, ch);
    EXPECT_EQ(cv::countNonZero(ch[0] != 255), 0);
    EXPECT_EQ(cv::countNonZero(ch[1] != 37), 0);
  }
}

TEST(Resize, EqualSizesCopyWithOrWithoutTable) {
  cv::Mat parent = RandomMat(40, 60, CV_8UC2, 9);
  // Both images are views into wider parents, so a copy that ignored the row steps would drift
  // from the second row on.
  cv::Mat src = parent(cv::Rect(3, 2, 50, 30));
  cv::Mat dstParent(36, 56, CV_8UC2, cv::Scalar::all(1));
  cv::Mat dst = dstParent(cv::Rect(1, 1, 50, 30));
  // No table is needed when the sizes and channel counts agree.
  ImgOp_Resize(nullptr, 1, &src, &dst, nullptr);
  EXPECT_TRUE(Same(src.clone(), dst.clone()));
  dst.setTo(cv::Scalar::all(1));
  // A record without a buffer but with a matching channel count must also allow the copy.
  ResizeTable empty{};
  empty.iChannels = 2;
  ImgOp_Resize(nullptr, 1, &src, &dst, &empty);
  EXPECT_TRUE(Same(src.clone(), dst.clone()));
  // The border around the destination view is untouched.
  EXPECT_EQ(cv::countNonZero(dstParent.row(0).reshape(1) != 1), 0);
  // The view covers rows 1 to 30, so rows 0 and 31 are the ones just outside it.
  EXPECT_EQ(cv::countNonZero(dstParent.row(31).reshape(1) != 1), 0);
}

TEST(Resize, UnsupportedChannelCountWritesNothing) {
  ResizeTable t{};
  // Set-up accepts three channels and returns 0; it is the resize that declines them.
  ASSERT_EQ(0, ImgOp_ResizeSetup(0, 30, 20, 3, 10, 10, 1, &t));
  cv::Mat src = RandomMat(20, 30, CV_8UC3, 4), dst(10, 10, CV_8UC3, cv::Scalar::all(5));
  ImgOp_Resize(nullptr, 1, &src, &dst, &t);
  EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 5), 0);
  MMemFree(0, t.pu32Coef);
}

TEST(Resize, RegionViewsUseTheirOwnSteps) {
  cv::Mat parent = RandomMat(300, 200, CV_8UC1, 21);
  cv::Mat src = parent(cv::Rect(7, 5, 150, 101));
  // The table is built for the size of the view, not of its parent.
  Table tab(150, 101, 1, 61, 43);
  cv::Mat dstParent(50, 80, CV_8UC1, cv::Scalar(3));
  cv::Mat dst = dstParent(cv::Rect(9, 4, 61, 43));
  ImgOp_Resize(nullptr, 1, &src, &dst, &tab.t);
  EXPECT_TRUE(Same(dst.clone(), BruteBilinear(src.clone(), 61, 43)));
  dst.setTo(3);  // everything outside the view must still hold 3
  EXPECT_EQ(cv::countNonZero(dstParent != 3), 0);
}

TEST(Resize, ResultDoesNotDependOnPoolOrTasks) {
  vltest::ScopedPool pool(4);
  // A null pool would run the loop below without workers and make the comparison meaningless.
  ASSERT_NE(pool.get(), nullptr);
  for (int cn = 1; cn <= 2; ++cn) {
    cv::Mat src = RandomMat(203, 311, CV_8UC(cn), 8);
    Table tab(311, 203, cn, 97, 61);
    cv::Mat ref(61, 97, src.type());
    ImgOp_Resize(nullptr, 1, &src, &ref, &tab.t);
    // 12 tasks exceed the 8 scratch slots of the table, and the bytes must still be the same.
    for (int n : {1, 2, 3, 5, 8, 12}) {
      cv::Mat out(61, 97, src.type(), cv::Scalar::all(0));
      ImgOp_Resize(pool, n, &src, &out, &tab.t);
      EXPECT_TRUE(Same(out, ref)) << cn << "ch nTasks " << n;
    }
    // With a pool, fewer than one task does nothing.
    cv::Mat none(61, 97, src.type(), cv::Scalar::all(4));
    ImgOp_Resize(pool, 0, &src, &none, &tab.t);
    EXPECT_EQ(cv::countNonZero(none.reshape(1) != 4), 0);
  }
  // A destination with fewer rows than stripes.
  cv::Mat src = RandomMat(12, 40, CV_8UC1, 2), a(3, 17, CV_8UC1), b(3, 17, CV_8UC1);
  Table tab(40, 12, 1, 17, 3);
  ImgOp_Resize(nullptr, 1, &src, &a, &tab.t);
  ImgOp_Resize(pool, 8, &src, &b, &tab.t);
  EXPECT_TRUE(Same(a, b));
}

class ResizePaths : public vltest::PathTest {};

// Each path gives the plain loops' bytes and the brute-force result.
TEST_P(ResizePaths, EqualsTheScalarPathAndBruteForce) {
  // Widths reduced by exactly 4, 2 or 1 give all columns one weight and a constant index step; the
  // other sizes have weights that change from column to column.
  const Sizes sizes[] = {{4000 / 8, 3000 / 8, 1000 / 8, 750 / 8},  // regular columns, step 4
                         {128, 64, 64, 32}, {100, 50, 100, 25},     // steps 2 and 1
                         {37, 29, 13, 11}, {17, 9, 40, 23}, {63, 50, 31, 25}, {200, 100, 333, 171},
                         {9, 5, 8, 3}, {1, 9, 7, 5}};
  for (int cn = 1; cn <= 2; ++cn)
    for (const Sizes& s : sizes) {
      cv::Mat src = RandomMat(s.srcH, s.srcW, CV_8UC(cn), 40 + s.dstH);
      cv::Mat scalar;
      {
        // The plain path is forced inside these braces alone, so the next call runs on the path of
        // the test's parameter.
        vltest::PathGuard g(VL_PATH_C);
        scalar = Resize(src, s.dstW, s.dstH);
      }
      cv::Mat vec = Resize(src, s.dstW, s.dstH);
      EXPECT_TRUE(Same(scalar, vec)) << cn << "ch " << s.srcW << " -> " << s.dstW;
      EXPECT_TRUE(Same(BruteBilinear(src, s.dstW, s.dstH), vec)) << cn << "ch " << s.srcW << " -> " << s.dstW;
    }
}

VL_INSTANTIATE_PATHS(ResizePaths);

TEST(ResizeRows, NeonTwinsMatchScalarRows) {
  // Row kernels on their own, including runs shorter than one vector block.
  std::vector<uint8_t> s = vltest::RandomBytes(400, 5);
  Table tab(199, 4, 2, 77, 2, 1);
  // Skips the column limit in word 0, so col[x] is the entry of column x.
  const u32* col = tab.t.pu32Coef + 1;
  const int lim = (int)tab.t.pu32Coef[0];
  for (int n : {0, 5, 8, 31, 77}) {
    // The limit must not exceed the number of columns asked for, so it is cut to n.
    const int l = std::min(lim, n);
    // Whole buffers are compared, so a sample written beyond the n requested columns shows against
    // the zeros in the other one.
    std::vector<u16> a(2 * 77, 0), b(2 * 77, 0), a1(2 * 77, 0), b1(2 * 77, 0);
    const uint8_t* r0 = s.data();
    // A two-channel row needs 398 bytes; starting one byte later ends at 399, still within the
    // 400.
    const uint8_t* r1 = s.data() + 1;
    ImgOp_ResizeHRow1_C(r0, col, l, n, a.data());
    // The vector form returns how many columns it finished, and the plain form does the rest. The
    // entries, limit, count and output all move on by that number, but r0 stays because the
    // entries hold absolute source indices.
    int done = ImgOp_ResizeHRow1_NEON(r0, col, l, b.data());
    ImgOp_ResizeHRow1_C(r0, col + done, l - done, n - done, b.data() + done);
    EXPECT_EQ(a, b) << n;
    ImgOp_ResizeHRow2_C(r0, col, l, n, a.data());
    done = ImgOp_ResizeHRow2_NEON(r0, col, l, b.data());
    // Two samples per column, so the output moves on by twice the finished columns.
    ImgOp_ResizeHRow2_C(r0, col + done, l - done, n - done, b.data() + 2 * done);
    EXPECT_EQ(a, b) << n;
    // The two-row passes equal two single-row passes.
    for (int cn = 1; cn <= 2; ++cn) {
      // Cleared so that results left by the single-row passes above cannot hide a sample that was
      // not written.
      for (auto* v : {&a, &a1, &b, &b1}) std::fill(v->begin(), v->end(), 0);
      if (cn == 1) {
        ImgOp_ResizeHRow1_C(r0, col, l, n, a.data());
        ImgOp_ResizeHRow1_C(r1, col, l, n, a1.data());
        done = ImgOp_ResizeHRows1_NEON(r0, r1, col, l, b.data(), b1.data());
        ImgOp_ResizeHRows1_C(r0, r1, col + done, l - done, n - done, b.data() + done, b1.data() + done);
      } else {
        ImgOp_ResizeHRow2_C(r0, col, l, n, a.data());
        ImgOp_ResizeHRow2_C(r1, col, l, n, a1.data());
        done = ImgOp_ResizeHRows2_NEON(r0, r1, col, l, b.data(), b1.data());
        ImgOp_ResizeHRows2_C(r0, r1, col + done, l - done, n - done, b.data() + 2 * done, b1.data() + 2 * done);
      }
      EXPECT_EQ(a, b) << n << " cn " << cn;
      EXPECT_EQ(a1, b1) << n << " cn " << cn;
    }
  }
  std::vector<u16> ha(45), hb(45);
  for (int i = 0; i < 45; ++i) {
    // Subtracting 0, 17 or 34 gives the sums fraction bits to round. Zero samples are left alone,
    // since 0 - 34 would wrap to 65502; the smallest other value is 128 - 34 = 94.
    ha[i] = (u16)(s[i] * 128 - (i % 3) * 17 * (s[i] > 0));
    hb[i] = (u16)(s[100 + i] * 128);
  }
  // 128 is the full step, where the lower row alone decides the result. Weight 0 has no blend and
  // belongs to the copy form tested below.
  for (int wy : {1, 64, 127, 128}) {
    std::vector<uint8_t> d1(45), d2(45);
    ImgOp_ResizeVRow_C(ha.data(), hb.data(), wy, d1.data(), 45);
    // 45 is no multiple of 8, so whole vector blocks cannot cover it and the plain form gets a
    // tail to finish.
    int done = ImgOp_ResizeVRow_NEON(ha.data(), hb.data(), wy, d2.data(), 45);
    ImgOp_ResizeVRow_C(ha.data() + done, hb.data() + done, wy, d2.data() + done, 45 - done);
    EXPECT_EQ(d1, d2) << wy;
  }
  std::vector<uint8_t> c1(45), c2(45);
  ImgOp_ResizeVCopy_C(ha.data(), c1.data(), 45);
  int done = ImgOp_ResizeVCopy_NEON(ha.data(), c2.data(), 45);
  ImgOp_ResizeVCopy_C(ha.data() + done, c2.data() + done, 45 - done);
  EXPECT_EQ(c1, c2);
}

// ---- Nearest neighbour ----

namespace {
// Reference for nearest neighbour, using the same axis entries as the bilinear one. The source
// pitch counts elements, not bytes, and the result is packed without padding.
template <typename T>
std::vector<T> BruteNearest(const std::vector<T>& src, int srcW, int srcH, int srcPitch, int dstW, int dstH) {
  std::vector<Entry> cx = AxisEntries(srcW, dstW), cy = AxisEntries(srcH, dstH);
  // A weight of 64 or more picks the next index: for 16 to 4 the entry (4x + 1, 64) picks 4x + 2.
  // This stays inside the source because entries on the last pixel carry weight 0.
  auto idx = [](Entry e) { return e.n + (e.w >= 64 ? 1 : 0); };
  std::vector<T> dst((size_t)dstW * dstH);
  for (int y = 0; y < dstH; ++y)
    for (int x = 0; x < dstW; ++x) dst[(size_t)y * dstW + x] = src[(size_t)idx(cy[y]) * srcPitch + idx(cx[x])];
  return dst;
}
}  // namespace

TEST(ResizeNearest, MatchesBruteForceOnBothElementSizes) {
  vltest::ScopedPool pool(4);
  for (const Sizes& s : kSizes) {
    // Source buffers hold exactly the image: any read past it is caught by the
    // address sanitizer.
    const int pitch = s.srcW + 3;
    // Rows are 3 elements apart from their pixels' end, but the last row has no padding after it.
    std::vector<uint32_t> src32((size_t)pitch * (s.srcH - 1) + s.srcW);
    // Multiplying by an odd number modulo 2^32 gives each element its own value, so a wrong index
    // cannot go unnoticed.
    for (size_t i = 0; i < src32.size(); ++i) src32[i] = (uint32_t)(i * 2654435761u);
    std::vector<uint32_t> ref = BruteNearest(src32, s.srcW, s.srcH, pitch, s.dstW, s.dstH);
    Table tab(s.srcW, s.srcH, 1, s.dstW, s.dstH);
    for (WorkerPool* p : {(WorkerPool*)nullptr, pool.get()}) {
      std::vector<uint32_t> out((size_t)s.dstW * s.dstH, 0);
      ImgOp_ResizeNearest(p, 8, src32.data(), s.srcW, s.srcH, pitch, out.data(), s.dstW, s.dstH, s.dstW, &tab.t);
      EXPECT_EQ(out, ref) << s.srcW << " -> " << s.dstW;
    }
    cv::Mat src8 = RandomMat(s.srcH, s.srcW, CV_8UC1, 17);
    std::vector<uint8_t> flat(src8.datastart, src8.dataend);
    std::vector<uint8_t> ref8 = BruteNearest(flat, s.srcW, s.srcH, s.srcW, s.dstW, s.dstH);
    cv::Mat out8(s.dstH, s.dstW, CV_8UC1);
    // The same table serves 1-byte and 4-byte elements, since its entries are indices and not byte
    // offsets.
    ImgOp_ResizeNearestMat(pool, 5, &src8, &out8, &tab.t);
    EXPECT_TRUE(std::equal(ref8.begin(), ref8.end(), out8.data));
  }
}

TEST(ResizeNearest, FullStepWeightStaysInside) {
  // Find sizes with an entry of weight 128 (a full step to the next index).
  bool found = false;
  // The search stops at the first such size: setting found ends both loops through their
  // conditions, and the break leaves the innermost one.
  for (int srcW = 2; srcW < 200 && !found; ++srcW)
    for (int dstW = 1; dstW < 200 && !found; ++dstW) {
      std::vector<Entry> e = AxisEntries(srcW, dstW);
      for (int x = 0; x < dstW; ++x)
        if (e[x].w == 128) {
          found = true;
          std::vector<uint32_t> src(srcW);
          // Values carry their own index, so the output tells which source element was read.
          for (int i = 0; i < srcW; ++i) src[i] = 1000 + i;
          Table tab(srcW, 1, 1, dstW, 1, 1);
          std::vector<uint32_t> out(dstW);
          ImgOp_ResizeNearest(nullptr, 1, src.data(), srcW, 1, srcW, out.data(), dstW, 1, dstW, &tab.t);
          // Weight 128 must step to n + 1, which exists because such an entry is not on the last
          // pixel.
          EXPECT_EQ(out[x], (uint32_t)(1000 + e[x].n + 1));
          for (int k = 0; k < dstW; ++k) EXPECT_LT(out[k], (uint32_t)(1000 + srcW));
          break;
        }
    }
  // Without a matching size the checks above would not have run at all.
  EXPECT_TRUE(found);
}

TEST(ResizeNearest, EmptyTableOrTwoChannelsWriteNothing) {
  std::vector<uint32_t> src(100, 1), out(25, 9);
  ResizeTable empty{};
  // One channel is what this resize accepts, so the missing buffer is what stops it.
  empty.iChannels = 1;
  ImgOp_ResizeNearest(nullptr, 1, src.data(), 10, 10, 10, out.data(), 5, 5, 5, &empty);
  EXPECT_EQ(out, std::vector<uint32_t>(25, 9));
  Table two(10, 10, 2, 5, 5, 1);
  ImgOp_ResizeNearest(nullptr, 1, src.data(), 10, 10, 10, out.data(), 5, 5, 5, &two.t);
  EXPECT_EQ(out, std::vector<uint32_t>(25, 9));
  // Equal sizes copy whole 4-byte elements.
  std::vector<uint32_t> same(100, 0);
  // Element 1 is 0x01020304, four different bytes, so a copy that moved part of an element or
  // swapped its bytes would show.
  for (int i = 0; i < 100; ++i) src[i] = 0x01020304u * i;
  // The empty table that stopped the resize above is no obstacle here, because equal sizes need no
  // entries.
  ImgOp_ResizeNearest(nullptr, 1, src.data(), 10, 10, 10, same.data(), 10, 10, 10, &empty);
  EXPECT_EQ(same, src);
}

TEST(ResizeRows, RegularRunsMatchTheGatheredPath) {
  // Sources exactly one row long: a read past the row is caught by the
  // address sanitizer.
  for (int cn = 1; cn <= 2; ++cn)
    for (int k : {1, 2, 4}) {
      const int dstW = 53, srcW = k * dstW;
      Table tab(srcW, 2, cn, dstW, 1, 1);
      const u32* col = tab.t.pu32Coef + 1;
      const int lim = (int)tab.t.pu32Coef[0];
      // The first column gives the start and weight of the run: index 0, weight 0 for k = 1; index
      // 0, weight 64 for k = 2; index 1, weight 64 for k = 4.
      const int n0 = (int)(col[0] & 0xFFFF), w = (int)(col[0] >> 16);
      // Counts the leading columns that keep this weight and advance by exactly k. For k = 1 the
      // last column is clamped, so m is 52; for 2 and 4 it is all 53.
      int m = 0;
      while (m < lim && col[m] == ((u32)w << 16 | (u32)(n0 + k * m))) ++m;
      ASSERT_GE(m, 16) << k;
      std::vector<uint8_t> r0 = vltest::RandomBytes((size_t)srcW * cn, 3 + k), r1 = vltest::RandomBytes((size_t)srcW * cn, 9 + k);
      std::vector<u16> g0(cn * dstW), g1(cn * dstW), a0(cn * dstW), a1(cn * dstW);
      if (cn == 1) {
        // m serves as both limit and count, since each column of the run has a right neighbour.
        ImgOp_ResizeHRow1_C(r0.data(), col, m, m, g0.data());
        ImgOp_ResizeHRow1_C(r1.data(), col, m, m, g1.data());
      } else {
        ImgOp_ResizeHRow2_C(r0.data(), col, m, m, g0.data());
        ImgOp_ResizeHRow2_C(r1.data(), col, m, m, g1.data());
      }
      // The run form gets start, step and weight in place of the entries and must give the same
      // sums as reading them one by one.
      ImgOp_ResizeRun_C(r0.data(), r1.data(), cn, n0, k, w, m, a0.data(), a1.data());
      EXPECT_EQ(a0, g0) << cn << " " << k;
      EXPECT_EQ(a1, g1) << cn << " " << k;
      std::fill(a0.begin(), a0.end(), 0);
      int done = ImgOp_ResizeRun_NEON(r0.data(), nullptr, srcW, cn, n0, k, w, m, a0.data(), nullptr);
      // After the vector part the run starts k * done source pixels further on, and the output cn
      // * done samples further on. The null pointers ask for one row instead of two.
      ImgOp_ResizeRun_C(r0.data(), nullptr, cn, n0 + k * done, k, w, m - done, a0.data() + cn * done, nullptr);
      EXPECT_EQ(a0, g0) << cn << " " << k;
      // Blended straight into the output row as the vertical pass would.
      for (int wy : {1, 64, 128}) {
        std::vector<uint8_t> out(cn * m), ref(cn * m);
        ImgOp_ResizeRunRows_C(r0.data(), r1.data(), cn, n0, k, w, m, wy, a0.data(), a1.data(), out.data());
        // The reference takes the long way: horizontal sums of both rows first, then the vertical
        // blend.
        ImgOp_ResizeVRow_C(g0.data(), g1.data(), wy, ref.data(), cn * m);
        EXPECT_EQ(out, ref) << cn << " " << k << " " << wy;
      }
    }
}

// Images that do not match the table write nothing, on exact-size buffers:
// other sizes, another channel count, missing images.
TEST(ResizeBadInput, ImagesThatDoNotFitTheTableWriteNothing) {
  // The two tables differ in their channel count alone, so the cases can separate a wrong size
  // from a wrong channel count.
  Table one(40, 30, 1, 20, 15, 8), two(40, 30, 2, 20, 15, 8);
  struct Case {
    const char* what;
    const Table* table;
    int srcW, srcH, srcType, dstW, dstH, dstType;
  };
  // The last two cases have equal sizes, where a plain copy would be possible; the channel counts
  // must still stop it.
  const Case cases[] = {
      {"source narrower", &one, 36, 30, CV_8UC1, 20, 15, CV_8UC1},
      {"source lower", &one, 40, 20, CV_8UC1, 20, 15, CV_8UC1},
      {"destination wider", &one, 40, 30, CV_8UC1, 24, 15, CV_8UC1},
      {"destination taller", &one, 40, 30, CV_8UC1, 20, 19, CV_8UC1},
      {"two-channel images, one-channel table", &one, 40, 30, CV_8UC2, 20, 15, CV_8UC2},
      {"one-channel images, two-channel table", &two, 40, 30, CV_8UC1, 20, 15, CV_8UC1},
      {"equal sizes, two-channel table on one channel", &two, 20, 15, CV_8UC1, 20, 15, CV_8UC1},
      {"equal sizes, destination of fewer channels", nullptr, 20, 15, CV_8UC2, 20, 15, CV_8UC1},
  };
  vltest::ScopedPool pool(4);
  for (const Case& c : cases) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      SCOPED_TRACE(testing::Message() << c.what << (p ? " pool" : ""));
      // The planes are measured in bytes, so a two-channel image needs twice its width.
      const int sb = CV_ELEM_SIZE(c.srcType), db = CV_ELEM_SIZE(c.dstType);
      vltest::GuardedPlane sp(c.srcW * sb, c.srcH), dp(c.dstW * db, c.dstH, 0, 64, 0x47);
      sp.Randomize(3);
      cv::Mat src(c.srcH, c.srcW, c.srcType, sp.data()), dst(c.dstH, c.dstW, c.dstType, dp.data());
      const ResizeTable* t = c.table ? &c.table->t : nullptr;
      ImgOp_Resize(p, 8, &src, &dst, t);
      EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 0x47), 0);
      // The nearest-neighbour form is tried where the types are right and the size is the sole
      // mismatch.
      if (c.srcType == CV_8UC1 && c.dstType == CV_8UC1 && c.table == &one) {
        ImgOp_ResizeNearestMat(p, 8, &src, &dst, t);
        EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 0x47), 0);
      }
      EXPECT_TRUE(dp.GuardsIntact());
    }
  }
  // Missing images or pixels.
  cv::Mat src = RandomMat(30, 40, CV_8UC1, 4), dst(15, 20, CV_8UC1, cv::Scalar(5)), none;
  ImgOp_Resize(pool, 8, nullptr, &dst, &one.t);
  ImgOp_Resize(pool, 8, &none, &dst, &one.t);
  ImgOp_ResizeNearestMat(pool, 8, &none, &dst, &one.t);
  EXPECT_EQ(cv::countNonZero(dst != 5), 0);
  // No output exists to compare in these two calls; they have to return without touching pixels.
  ImgOp_Resize(pool, 8, &src, nullptr, &one.t);
  ImgOp_Resize(pool, 8, &src, &none, &one.t);
  // 32-bit planes: sizes other than the table's, or pitches below the width.
  std::vector<uint32_t> s32(40 * 30, 1), d32(20 * 15, 9);
  // Each row breaks one thing in an otherwise fitting 40 x 30 to 20 x 15 call: source width,
  // destination height, source pitch 30 below 40, destination pitch 10 below 20, a negative pitch,
  // a negative width.
  const struct { int sw, sh, sp, dw, dh, dp; } raw[] = {
      {36, 30, 40, 20, 15, 20}, {40, 30, 40, 20, 14, 20}, {40, 30, 30, 20, 15, 20}, {40, 30, 40, 20, 15, 10},
      {40, 30, -40, 20, 15, 20}, {-40, 30, 40, 20, 15, 20}};
  for (const auto& r : raw) {
    ImgOp_ResizeNearest(pool, 8, s32.data(), r.sw, r.sh, r.sp, d32.data(), r.dw, r.dh, r.dp, &one.t);
    EXPECT_EQ(d32, std::vector<uint32_t>(20 * 15, 9)) << r.sw << "x" << r.sh << " pitch " << r.sp << " -> " << r.dw
                                                       << "x" << r.dh << " pitch " << r.dp;
  }
}

// A table with fewer scratch slots than the pool's stripes: the resize keeps
// to its slots (no write past the table) and gives the one-stripe result.
TEST(ResizeBadInput, FewerSlotsThanStripesStayInsideTheTable) {
  std::vector<uint8_t> arena(1 << 16);
  MemHandle mgr = MMemMgrCreate(arena.data(), arena.size());
  ASSERT_NE(mgr, 0u);
  ResizeTable t{};
  // One slot for what will be 8 tasks, taken from the arena so that the bytes behind the table can
  // be inspected.
  ASSERT_EQ(VL_OK, ImgOp_ResizeSetup(mgr, 60, 40, 2, 30, 20, 1, &t));
  // The table ends after the limit, 30 column and 20 row entries, and one slot of two 60-word
  // scratch rows: 171 words.
  const u8* end = reinterpret_cast<const u8*>(t.pu32Coef + 1 + 30 + 20 + 2 * 2 * 30);
  const u8* arenaEnd = arena.data() + arena.size();
  // Snapshot of the arena from the end of the table onwards, taken before the first resize so that
  // both runs are covered by the final comparison.
  const std::vector<uint8_t> after(end, arenaEnd);
  cv::Mat src = RandomMat(40, 60, CV_8UC2, 6), one(20, 30, CV_8UC2), many(20, 30, CV_8UC2);
  ImgOp_Resize(nullptr, 1, &src, &one, &t);
  vltest::ScopedPool pool(4);
  ImgOp_Resize(pool, 8, &src, &many, &t);
  EXPECT_TRUE(Same(one, many));
  EXPECT_TRUE(Same(one, BruteBilinear(src, 30, 20)));
  EXPECT_EQ(after, std::vector<uint8_t>(end, arenaEnd));
  MMemFree(mgr, t.pu32Coef);
  MMemMgrDestroy(mgr);
}
