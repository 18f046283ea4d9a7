// Two-times down- and up-sampling against brute-force loops of their rules,
// on every path, with and without the pool, at odd and tiny sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/video_ctx.h"
#include "support/video_refs.h"
#include "video/vimg_sample.h"

namespace {

using vltest::BruteMid;
using vltest::VideoCtx;

using vltest::VAvg4;

// Size and type are compared first, because the element comparison needs matrices of one shape.
// The reshape to one channel is there for countNonZero, which takes no others.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// Halving of each channel over the destination size.
cv::Mat BruteHalve(const cv::Mat& s, cv::Size d) {
  // The loops follow the destination size, so a last odd source column or row is never read.
  const int cn = s.channels();
  cv::Mat o(d, s.type());
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width * cn; ++x) {
      // x runs over bytes: with two channels, x = 7 is channel 1 of column 3 and averages source
      // columns 6 and 7.
      const int c = x % cn, k = x / cn;
      auto v = [&](int r, int j) { return (int)s.ptr<uint8_t>(r)[j * cn + c]; };
      o.ptr<uint8_t>(y)[x] =
          (uint8_t)VAvg4(v(2 * y, 2 * k), v(2 * y, 2 * k + 1), v(2 * y + 1, 2 * k), v(2 * y + 1, 2 * k + 1));
    }
  return o;
}

// Quarter-phase doubling from its rule: horizontal sums at scale 4, the edge
// rows (h + 2) >> 2, the inner rows (3A + B + 8) >> 4 and (A + 3B + 8) >> 4.
cv::Mat BruteQuarter(const cv::Mat& s) {
  const int W = s.cols, H = s.rows;
  // Horizontal sums stay unrounded at four times the sample value, so rounding happens once, in
  // the vertical step. For a row 10, 20 they are 40, 50, 70, 80, which an edge row turns into 10,
  // 13, 18, 20.
  auto h = [&](int r, int x) {
    const uint8_t* p = s.ptr<uint8_t>(r);
    if (x == 0) return 4 * p[0];
    // With W = 1 both output columns are edges, so the two-tap case below never reads p[1].
    if (x == 2 * W - 1) return 4 * p[W - 1];
    const int k = (x - 1) / 2;
    return x % 2 ? 3 * p[k] + p[k + 1] : p[k] + 3 * p[k + 1];
  };
  cv::Mat o(2 * H, 2 * W, CV_8UC1);
  for (int x = 0; x < 2 * W; ++x) {
    o.at<uint8_t>(0, x) = (uint8_t)((h(0, x) + 2) >> 2);
    o.at<uint8_t>(2 * H - 1, x) = (uint8_t)((h(H - 1, x) + 2) >> 2);
    // Each gap between two source rows fills two output rows, so the gaps cover rows 1 to 2H - 2
    // and the edge rows above complete the plane. With H = 1 the loop does not run and both rows
    // come from row 0.
    for (int r = 0; r + 1 < H; ++r) {
      const int A = h(r, x), B = h(r + 1, x);
      // The weights add up to 16. Source rows of constant 10 and 20 give A = 40 and B = 80, so
      // this row gets 208 >> 4 = 13 and the next 288 >> 4 = 18. At 255 throughout the result is
      // still 255, so the cast loses nothing.
      o.at<uint8_t>(2 * r + 1, x) = (uint8_t)((3 * A + B + 8) >> 4);
      o.at<uint8_t>(2 * r + 2, x) = (uint8_t)((A + 3 * B + 8) >> 4);
    }
  }
  return o;
}

// The extra column and row of an odd destination copy their neighbours.
cv::Mat Extend(const cv::Mat& m, int w, int h) {
  // The target must be at least as large as m, as copyMakeBorder takes no negative border. With
  // equal sizes this is a plain copy.
  cv::Mat o;
  cv::copyMakeBorder(m, o, 0, h - m.rows, 0, w - m.cols, cv::BORDER_REPLICATE);
  return o;
}

// Runs fn with the context's pool and without one, on both paths.
void ForPoolsAndPaths(VideoCtx& vc, const std::function<void(WorkerPool*)>& fn) {
  vltest::ForEachPath([&](VlPath) {
    for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr}) {
      SCOPED_TRACE(pool ? "pool" : "no pool");
      // Some functions take the pool from the context and others as an argument, so it is set here
      // and also handed to fn. A test has to pass its parameter on to the second kind, or both
      // rounds would run alike.
      vc.UsePool(pool);
      fn(pool);
    }
    // The context gets its own pool back, so code after the loop does not run with the null pool
    // of the last round.
    vc.UsePool(vc.OwnPool());
  });
}

// Destination sizes for the halving tests and source sizes for the doubling ones. 1 x 1 has
// nothing but edges, while widths 17 and 97 leave one column over after steps of 8 or 16.
const cv::Size kSizes[] = {{1, 1}, {2, 3}, {5, 2}, {17, 15}, {40, 33}, {97, 70}};

TEST(VideoHalve, LumaAndChromaMatchTheBlockMeans) {
  VideoCtx vc;
  for (cv::Size d : kSizes) {
    SCOPED_TRACE(::testing::Message() << d);
    // Odd source sizes: the last column and row are never read.
    const cv::Mat y = vltest::RandomMat(2 * d.height + 1, 2 * d.width + 1, CV_8UC1, d.width, 0, 256, 2);
    const cv::Mat uv = vltest::RandomMat(2 * d.height + 1, 2 * d.width + 1, CV_8UC2, d.height, 0, 256, 2);
    ForPoolsAndPaths(vc, [&](WorkerPool* pool) {
      cv::Mat dy(d, CV_8UC1, cv::Scalar(1)), duv(d, CV_8UC2, cv::Scalar::all(1));
      // The luma halving works through the context and can fail for want of a job buffer, so its
      // status is checked. The chroma halving takes the pool directly and returns nothing.
      ASSERT_EQ(VideoImg_Downsample2x(vc.get(), 8, y.data, y.cols, y.rows, (i32)y.step[0], dy.data, d.width, d.height,
                                      (i32)dy.step[0]),
                VL_OK);
      VideoImg_Downsample2xUv(pool, 8, uv.data, uv.cols, uv.rows, (i32)uv.step[0], duv.data, d.width, d.height,
                              (i32)duv.step[0]);
      EXPECT_TRUE(Same(dy, BruteHalve(y, d)));
      EXPECT_TRUE(Same(duv, BruteHalve(uv, d)));
    });
  }
}

// The two chroma planes of a 0x605 frame halve as their interleaved pairs
// do in the two-plane halving (2 x 2 means, rounded), first plane first.
TEST(VideoHalve, MergeInterleavesTwoByTwoMeansFirstPlaneFirst) {
  const cv::Mat a = vltest::RandomMat(14, 20, CV_8UC1, 1), b = vltest::RandomMat(14, 20, CV_8UC1, 2);
  cv::Mat d(7, 10, CV_8UC2), pairs, want(7, 10, CV_8UC2);
  VideoImg_Downsample2xUvMerge(a.data, b.data, 20, 14, (i32)a.step[0], d.data, 10, 7, (i32)d.step[0]);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x)
      for (int c = 0; c < 2; ++c) {
        const cv::Mat& p = c == 0 ? a : b;
        const int s = p.at<uint8_t>(2 * y, 2 * x) + p.at<uint8_t>(2 * y, 2 * x + 1) + p.at<uint8_t>(2 * y + 1, 2 * x) +
                      p.at<uint8_t>(2 * y + 1, 2 * x + 1);
        ASSERT_EQ(d.at<cv::Vec2b>(y, x)[c], (s + 2) >> 2) << y << "," << x << "," << c;
      }
  // The second check goes the other way round: interleaving first and halving the pairs must equal
  // halving each plane and then interleaving.
  cv::merge(std::vector<cv::Mat>{a, b}, pairs);
  VideoImg_Downsample2xUv(nullptr, 8, pairs.data, pairs.cols, pairs.rows, (i32)pairs.step[0], want.data, 10, 7, (i32)want.step[0]);
  EXPECT_EQ(cv::norm(d, want, cv::NORM_INF), 0);
}

// The one-pass pyramid of a two-plane frame against the block means of each
// level taken from the level above it; frame sizes whose half height is odd,
// below one band of 8 rows, or not a multiple of 8; padded rows, of which
// nothing beyond each image's width and height is written.
TEST(VideoHalve, PyramidInOnePassMatchesBothHalvings) {
  VideoCtx vc;
  const cv::Size kFrames[] = {{4, 4}, {6, 10}, {34, 30}, {80, 70}, {130, 134}, {122, 268}};
  for (cv::Size f : kFrames) {
    SCOPED_TRACE(::testing::Message() << f);
    // Every level rounds down: 122 x 268 gives luma of 61 x 134 and 30 x 67, and chroma of 30 x 67
    // and 15 x 33.
    const cv::Size h(f.width / 2, f.height / 2), q(h.width / 2, h.height / 2);
    const cv::Mat yBig = vltest::RandomMat(f.height, f.width + 6, CV_8UC1, f.width);
    const cv::Mat uvBig = vltest::RandomMat(f.height / 2, f.width / 2 + 3, CV_8UC2, f.height);
    // The views are narrower than the matrices behind them, so the source pitches exceed the row
    // widths.
    cv::Mat y = yBig(cv::Rect(0, 0, f.width, f.height)), uv = uvBig(cv::Rect(0, 0, f.width / 2, f.height / 2));
    const cv::Mat wantHy = BruteHalve(y, h), wantHuv = BruteHalve(uv, {h.width / 2, h.height / 2});
    // The quarter level is built from the rounded half level, not from the full frame, and the two
    // can differ. Four blocks with sums 2, 2, 0, 0 halve to 1, 1, 0, 0 and then to 1, while one
    // rounded mean of all sixteen samples would be 0.
    const cv::Mat wantQy = BruteHalve(wantHy, q), wantQuv = BruteHalve(wantHuv, {q.width / 2, q.height / 2});
    ForPoolsAndPaths(vc, [&](WorkerPool* pool) {
      cv::Mat hy(h.height + 2, h.width + 4, CV_8UC1, cv::Scalar(9)), huv(h.height / 2 + 2, h.width / 2 + 2, CV_8UC2,
                                                                       cv::Scalar::all(9));
      cv::Mat qy(q.height + 2, q.width + 4, CV_8UC1, cv::Scalar(9)), quv(q.height / 2 + 2, q.width / 2 + 2, CV_8UC2,
                                                                       cv::Scalar::all(9));
      const ImageFrame full{PIXFMT_NV21, f.width, f.height, {y.data, uv.data}, {(i32)y.step[0], (i32)uv.step[0]}};
      ImageFrame half{PIXFMT_NV21, h.width, h.height, {hy.data, huv.data}, {(i32)hy.step[0], (i32)huv.step[0]}};
      ImageFrame quarter{PIXFMT_NV21, q.width, q.height, {qy.data, quv.data}, {(i32)qy.step[0], (i32)quv.step[0]}};
      VideoImg_HalvePyramid(pool, 8, &full, &half, &quarter);
      // Each level inside its fill, which stays beyond its width and height.
      auto inFill = [](const cv::Mat& want, const cv::Mat& got) {
        // The expected picture is the fill value with the wanted level in its top left corner.
        // Comparing whole matrices thus also catches writes into the spare rows and columns.
        cv::Mat o(got.size(), got.type(), cv::Scalar::all(9));
        // The quarter chroma can vanish: a 4 x 4 frame has a 1 x 1 half chroma and nothing below
        // it. Then the whole destination must keep its fill.
        if (!want.empty()) want.copyTo(o(cv::Rect(0, 0, want.cols, want.rows)));
        return Same(got, o);
      };
      EXPECT_TRUE(inFill(wantHy, hy));
      EXPECT_TRUE(inFill(wantHuv, huv));
      EXPECT_TRUE(inFill(wantQy, qy));
      EXPECT_TRUE(inFill(wantQuv, quv));
    });
  }
}

TEST(VideoHalve, JobBufferThatCannotGrowWritesNothing) {
  VideoCtx vc;
  const cv::Mat y = vltest::RandomMat(40, 60, CV_8UC1, 3);
  cv::Mat d(20, 30, CV_8UC1, cv::Scalar(5));
  MMemFree(0, vc->pu32JobBuffer);
  vc->pu32JobBuffer = nullptr;
  vc->iJobBufferSize = 0;
  vltest::AllocFailure fail(1);
  EXPECT_EQ(VideoImg_Downsample2x(vc.get(), 8, y.data, 60, 40, 60, d.data, 30, 20, 30), VL_NO_MEMORY);
  // No sample has changed, so the shortage has to be noticed before any row is halved.
  EXPECT_EQ(cv::countNonZero(d != 5), 0);
}

TEST(VideoDouble, MidPointPlaneChromaAndSplitMatchTheRule) {
  VideoCtx vc;
  for (cv::Size s : kSizes) {
    SCOPED_TRACE(::testing::Message() << s);
    const cv::Mat y = vltest::RandomMat(s.height, s.width, CV_8UC1, 40 + s.width, 0, 256, 1);
    const cv::Mat uv = vltest::RandomMat(s.height, s.width, CV_8UC2, 50 + s.width, 0, 256, 1);
    const cv::Mat wantY = BruteMid(y), wantUv = BruteMid(uv);
    cv::Mat wantCh[2];
    // The interleaved result, split by channel, serves as the reference for the variant that
    // writes two separate planes.
    cv::split(wantUv, wantCh);
    ForPoolsAndPaths(vc, [&](WorkerPool* pool) {
      cv::Mat dy(2 * s.height, 2 * s.width, CV_8UC1, cv::Scalar(3));
      VideoImg_Upsample2xMid(pool, 8, y.data, s.width, s.height, (i32)y.step[0], dy.data, dy.cols, dy.rows,
                             (i32)dy.step[0]);
      EXPECT_TRUE(Same(dy, wantY));
      // Odd destinations: the extra pair and row repeat their neighbours.
      for (int extra : {0, 1}) {
        cv::Mat duv(2 * s.height + extra, 2 * s.width + extra, CV_8UC2, cv::Scalar::all(3));
        VideoImg_Upsample2xMidUv(pool, 8, uv.data, s.width, s.height, (i32)uv.step[0], duv.data, duv.cols, duv.rows,
                                 (i32)duv.step[0]);
        EXPECT_TRUE(Same(duv, Extend(wantUv, duv.cols, duv.rows))) << "extra " << extra;
        cv::Mat p0(duv.rows, duv.cols, CV_8UC1, cv::Scalar(3)), p1(duv.rows, duv.cols, CV_8UC1, cv::Scalar(3));
        // Both output planes share the one size and pitch passed here, so they have to be laid out
        // alike.
        VideoImg_Upsample2xMidUvSplit(pool, 8, uv.data, s.width, s.height, (i32)uv.step[0], p0.data, p1.data, p0.cols,
                                      p0.rows, (i32)p0.step[0]);
        EXPECT_TRUE(Same(p0, Extend(wantCh[0], p0.cols, p0.rows))) << "extra " << extra;
        EXPECT_TRUE(Same(p1, Extend(wantCh[1], p1.cols, p1.rows))) << "extra " << extra;
      }
    });
  }
}

TEST(VideoDouble, QuarterPhaseMatchesTheRuleAndRepeatsOddEdges) {
  VideoCtx vc(1024);
  for (cv::Size s : kSizes) {
    SCOPED_TRACE(::testing::Message() << s);
    const cv::Mat src = vltest::RandomMat(s.height, s.width, CV_8UC1, 60 + s.height, 0, 256, 3);
    const cv::Mat want = BruteQuarter(src);
    ForPoolsAndPaths(vc, [&](WorkerPool* pool) {
      for (int extra : {0, 1}) {
        cv::Mat d(2 * s.height + extra, 2 * s.width + extra, CV_8UC1, cv::Scalar(3));
        // All rounds use the same scratch with whatever the call before left in it, so the result
        // must not depend on its contents.
        VideoImg_Upsample2xBilinear(pool, 8, src.data, s.width, s.height, (i32)src.step[0], d.data, d.cols, d.rows,
                                    (i32)d.step[0], vc->pu16KernelScratch);
        EXPECT_TRUE(Same(d, Extend(want, d.cols, d.rows))) << "extra " << extra;
      }
    });
  }
}

TEST(VideoDouble, KnownValues) {
  VideoCtx vc;
  // Quarter phases of [0, 4]: H = 0, 4, 12, 16, so the top row is 0, 1, 3, 4.
  uint8_t row[2] = {0, 4};
  uint8_t d[2][4];
  // A one-row source has only edge rows, so both output rows are (H + 2) >> 2 of the same sums and
  // come out equal.
  VideoImg_Upsample2xBilinear(nullptr, 8, row, 2, 1, 2, &d[0][0], 4, 2, 4, vc->pu16KernelScratch);
  EXPECT_EQ(std::vector<int>(d[0], d[0] + 4), (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(std::vector<int>(d[1], d[1] + 4), (std::vector<int>{0, 1, 3, 4}));
  // Mid-point doubling of one pixel: four copies.
  uint8_t one = 171, m[2][2] = {};
  VideoImg_Upsample2xMid(vc.OwnPool(), 8, &one, 1, 1, 1, &m[0][0], 2, 2, 2);
  EXPECT_EQ(m[0][0] + m[0][1] + m[1][0] + m[1][1], 4 * 171);
  EXPECT_TRUE(m[0][0] == 171 && m[1][1] == 171);
}

TEST(VideoDouble, ConstantPlanesStayConstant) {
  VideoCtx vc;
  // The two chroma channels hold different constants, so swapped or mixed channels would show.
  cv::Mat s(13, 21, CV_8UC1, cv::Scalar(250)), uv(13, 21, CV_8UC2, cv::Scalar(250, 3));
  // a and b are one larger than twice the source in each direction, so their repeated last column
  // and row are covered too. c is exactly twice the source.
  cv::Mat a(27, 43, CV_8UC1), b(27, 43, CV_8UC2), c(26, 42, CV_8UC1);
  VideoImg_Upsample2xBilinear(vc.OwnPool(), 8, s.data, 21, 13, 21, a.data, 43, 27, 43, vc->pu16KernelScratch);
  VideoImg_Upsample2xMidUv(vc.OwnPool(), 8, uv.data, 21, 13, 42, b.data, 43, 27, 86);
  VideoImg_Upsample2xMid(vc.OwnPool(), 8, s.data, 21, 13, 21, c.data, 42, 26, 42);
  EXPECT_EQ(cv::countNonZero(a != 250), 0);
  EXPECT_EQ(cv::countNonZero(c != 250), 0);
  std::vector<cv::Mat> ch;
  cv::split(b, ch);
  EXPECT_EQ(cv::countNonZero(ch[0] != 250), 0);
  EXPECT_EQ(cv::countNonZero(ch[1] != 3), 0);
}

}  // namespace
