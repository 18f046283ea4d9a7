// The video engine's bilinear resize: table entries at known positions, the
// fixed-point rule computed by brute force from the source, OpenCV's
// INTER_LINEAR, pools, paths, band counts and failures.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/video_ctx.h"
#include "support/video_refs.h"
#include "video/vimg_resize.h"

namespace {

using vltest::AxisEntry;
using vltest::AxisPos;
using vltest::BruteResize;
using vltest::VideoCtx;

int MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  double mx = 0;
  cv::minMaxLoc(d, nullptr, &mx);
  return (int)mx;
}

// Resize through a freshly built table; dst comes back as written.
i32 Resize(VideoCtx& vc, const cv::Mat& src, cv::Mat& dst, int bands = 8, int maxBands = 8) {
  VideoResizeTable t{};
  const int cn = src.channels();
  EXPECT_EQ(VideoImg_ResizeTableBuild(0, src.cols, src.rows, cn, dst.cols, dst.rows, maxBands, &t), VL_OK);
  const i32 r = VideoImg_ResizeBilinear(vc.get(), bands, src.data, src.cols, src.rows, (i32)src.step[0], dst.data,
                                        dst.cols, dst.rows, (i32)dst.step[0], &t);
  VideoImg_ResizeTableFree(0, &t);
  return r;
}

TEST(VideoResizeTable, ThreeToFourColumnsAndRows) {
  VideoResizeTable t{};
  ASSERT_EQ(VideoImg_ResizeTableBuild(0, 3, 3, 1, 4, 4, 8, &t), VL_OK);
  const AxisPos want[4] = {{0, 0}, {0, 80}, {1, 48}, {2, 0}};
  EXPECT_EQ(t.piWords[0], 3);  // the first clamped column
  for (int x = 0; x < 4; ++x) {
    for (int axis = 0; axis < 2; ++axis) {
      const u32 e = (u32)t.piWords[1 + axis * 4 + x];
      EXPECT_EQ((int)(e & 0xFFFF), want[x].index) << "axis " << axis << " x " << x;
      EXPECT_EQ((int)(e >> 16), want[x].weight) << "axis " << axis << " x " << x;
    }
  }
  EXPECT_EQ(t.iSize, 4 * (1 + 4 + 4 + 2 * 1 * 4 * 8));
  VideoImg_ResizeTableFree(0, &t);
}

TEST(VideoResizeTable, EdgeColumnIsWidthWhenNothingClamps) {
  VideoResizeTable t{};
  ASSERT_EQ(VideoImg_ResizeTableBuild(0, 8, 8, 1, 4, 4, 8, &t), VL_OK);  // halving: p = 2x + 0.5
  EXPECT_EQ(t.piWords[0], 4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(t.piWords[1 + x], (64 << 16) | (2 * x));
  VideoImg_ResizeTableFree(0, &t);
}

TEST(VideoResizeTable, ReusesItsWordsForTheSameByteSize) {
  VideoResizeTable t{};
  ASSERT_EQ(VideoImg_ResizeTableBuild(0, 10, 10, 1, 20, 12, 8, &t), VL_OK);
  const i32* first = t.piWords;
  {
    vltest::AllocFailure fail(1, true);                                      // a reuse allocates nothing
    ASSERT_EQ(VideoImg_ResizeTableBuild(0, 7, 9, 1, 20, 12, 8, &t), VL_OK);  // another source, same words
  }
  EXPECT_EQ(t.piWords, first);
  EXPECT_EQ(t.iSrcW, 7);
  EXPECT_EQ(t.piWords[1 + 19], 6);  // the last column now clamps to source column 6
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(VideoImg_ResizeTableBuild(0, 7, 9, 1, 20, 13, 8, &t), VL_NO_MEMORY);  // one row entry more
  }
  EXPECT_EQ(t.piWords, nullptr);
  EXPECT_EQ(t.iSize, 0);
  ASSERT_EQ(VideoImg_ResizeTableBuild(0, 7, 9, 1, 20, 13, 8, &t), VL_OK);
  VideoImg_ResizeTableFree(0, &t);
}

TEST(VideoResizeTable, RefusesSizesItCannotIndex) {
  VideoResizeTable t{};
  struct Case {
    int sw, sh, cn, dw, dh, bands;
  } cases[] = {{0, 4, 1, 4, 4, 8}, {4, 4, 1, 4, 0, 8}, {65536, 4, 1, 4, 4, 8},
               {4, 4, 3, 4, 4, 8}, {4, 4, 1, 4, 4, 0}, {4, 4, 1, 4, 4, 17}};
  for (const Case& c : cases)
    EXPECT_EQ(VideoImg_ResizeTableBuild(0, c.sw, c.sh, c.cn, c.dw, c.dh, c.bands, &t), VL_BAD_ARG);
  EXPECT_EQ(t.piWords, nullptr);
  EXPECT_EQ(VideoImg_ResizeTableBuild(0, 65535, 1, 1, 1, 1, 16, &t), VL_OK);
  VideoImg_ResizeTableFree(0, &t);
}

struct ResizeCase {
  int sw, sh, dw, dh, cn;
};

// Up, down, non-integer, one-pixel and one-row sources, both channel counts;
// 150 to 70 columns spans up to 16 samples in 8 columns, the limit of the
// vector pass's 16-byte window.
const ResizeCase kCases[] = {{96, 54, 320, 180, 1}, {384, 216, 640, 360, 1}, {45, 31, 17, 70, 1}, {3, 3, 4, 4, 1},
                             {1, 1, 5, 3, 1},       {37, 1, 80, 9, 1},       {64, 48, 32, 24, 1}, {48, 27, 100, 61, 2},
                             {9, 40, 9, 40, 1},     {9, 40, 9, 40, 2},       {150, 20, 70, 9, 1}};

TEST(VideoResize, MatchesTheRuleOnEveryPathPoolAndBandCount) {
  VideoCtx vc;
  for (const ResizeCase& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " cn " << c.cn);
    // A view with padded rows, so pitches differ from widths.
    const cv::Mat src = vltest::RandomMat(c.sh, c.sw, CV_8UC(c.cn), 7 + c.sw, 0, 256, 3);
    const cv::Mat want = BruteResize(src, cv::Size(c.dw, c.dh));
    vltest::ForEachPath([&](VlPath) {
      for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr}) {
        vc.UsePool(pool);
        for (int bands : {8, 3, 1}) {
          cv::Mat dst(c.dh, c.dw, CV_8UC(c.cn), cv::Scalar::all(77));
          ASSERT_EQ(Resize(vc, src, dst, bands), VL_OK);
          EXPECT_EQ(MaxDiff(dst, want), 0) << "pool " << (pool != nullptr) << " bands " << bands;
        }
      }
      vc.UsePool(vc.OwnPool());
    });
  }
}

// The 7-bit weights are a little coarser than OpenCV's 11-bit ones: on a
// smooth map (what the engine resizes) every pixel is within 1; on noise the
// quantisation of two weights can reach 2, rarely.
TEST(VideoResize, WithinOneOfOpenCvLinear) {
  VideoCtx vc;
  const ResizeCase cases[] = {
      {96, 54, 320, 180, 1}, {384, 216, 960, 540, 1}, {120, 68, 173, 97, 1}, {48, 27, 100, 61, 2}};
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh);
    const cv::Mat noise = vltest::RandomMat(c.sh, c.sw, CV_8UC(c.cn), 3);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    for (const cv::Mat* src : {(const cv::Mat*)&smooth, (const cv::Mat*)&noise}) {
      cv::Mat dst(c.dh, c.dw, CV_8UC(c.cn)), ref, diff;
      ASSERT_EQ(Resize(vc, *src, dst), VL_OK);
      cv::resize(*src, ref, dst.size(), 0, 0, cv::INTER_LINEAR);
      cv::absdiff(dst.reshape(1), ref.reshape(1), diff);
      const double beyondOne = (double)cv::countNonZero(diff > 1) / diff.total();
      if (src == &smooth) {
        EXPECT_LE(MaxDiff(dst, ref), 1);
      } else {
        EXPECT_LE(MaxDiff(dst, ref), 2);
        EXPECT_LT(beyondOne, 0.001);
      }
    }
  }
}

TEST(VideoResize, HalvingAveragesEachBlock) {
  VideoCtx vc;
  const cv::Mat src = vltest::RandomMat(40, 64, CV_8UC1, 11);
  cv::Mat dst(20, 32, CV_8UC1);
  ASSERT_EQ(Resize(vc, src, dst), VL_OK);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x) {
      const int s = src.at<uint8_t>(2 * y, 2 * x) + src.at<uint8_t>(2 * y, 2 * x + 1) +
                    src.at<uint8_t>(2 * y + 1, 2 * x) + src.at<uint8_t>(2 * y + 1, 2 * x + 1);
      ASSERT_EQ(dst.at<uint8_t>(y, x), (s + 2) >> 2) << x << "," << y;
    }
}

TEST(VideoResize, OnePixelSourceFillsTheDestination) {
  VideoCtx vc;
  cv::Mat src(1, 1, CV_8UC1, cv::Scalar(201)), dst(7, 9, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(Resize(vc, src, dst), VL_OK);
  EXPECT_EQ(cv::countNonZero(dst != 201), 0);
}

TEST(VideoResize, FailuresWriteNothing) {
  VideoCtx vc;
  const cv::Mat src = vltest::RandomMat(20, 30, CV_8UC1, 5);
  cv::Mat dst(33, 47, CV_8UC1, cv::Scalar(9));
  VideoResizeTable t{};
  ASSERT_EQ(VideoImg_ResizeTableBuild(0, 30, 20, 1, 47, 33, 8, &t), VL_OK);
  auto run = [&](const VideoResizeTable* table, int dw) {
    return VideoImg_ResizeBilinear(vc.get(), 8, src.data, 30, 20, (i32)src.step[0], dst.data, dw, 33, (i32)dst.step[0],
                                   table);
  };
  EXPECT_EQ(run(&t, 46), VL_BAD_ARG);  // a table of other sizes
  // A job buffer that cannot grow (as after an earlier failed growth).
  MMemFree(0, vc->pu32JobBuffer);
  vc->pu32JobBuffer = nullptr;
  vc->iJobBufferSize = 0;
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(run(&t, 47), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
  VideoResizeTable empty{};
  EXPECT_EQ(run(&empty, 47), VL_NO_MEMORY);  // a failed build
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
  EXPECT_EQ(run(&t, 47), VL_OK);  // the buffer grows on the next call
  EXPECT_GT(vc->iJobBufferSize, 0);
  EXPECT_EQ(MaxDiff(dst, BruteResize(src, dst.size())), 0);
  VideoImg_ResizeTableFree(0, &t);
}

TEST(VideoResize, MoreBandsThanTheTableHoldsUseItsBands) {
  VideoCtx vc;
  const cv::Mat src = vltest::RandomMat(30, 41, CV_8UC1, 8);
  cv::Mat dst(77, 90, CV_8UC1);
  ASSERT_EQ(Resize(vc, src, dst, 16, 2), VL_OK);
  EXPECT_EQ(MaxDiff(dst, BruteResize(src, dst.size())), 0);
}

}  // namespace
