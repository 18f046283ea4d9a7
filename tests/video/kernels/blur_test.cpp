// Separable blurs and the box mean against brute force of their rules,
// OpenCV's sepFilter2D (exact on the interior) and blur (within 1), on every
// path, pool and band count, with the scratch and memory limits.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/video_ctx.h"
#include "support/video_refs.h"
#include "video/vimg_blur.h"
#include "video/vimg_sample.h"

namespace {

using vltest::BruteBoxMean;
using vltest::VideoCtx;

struct Kernel {
  const char* name;
  std::vector<int> taps;
  int cn;
  bool centre;  // a tap outside the row takes the centre sample
  int shift;
  i32 (*run)(VideoRefocusCtx*, i32, const ImageFrame*, ImageFrame*);
};

const Kernel kKernels[] = {
    {"Y5", {1, 4, 6, 4, 1}, 1, false, 8, VideoImg_BlurY5},
    {"Y7", {8, 28, 56, 72, 56, 28, 8}, 1, true, 16, VideoImg_BlurY7},
    {"Y9", {4, 13, 30, 51, 60, 51, 30, 13, 4}, 1, true, 16, VideoImg_BlurY9},
    {"Uv3", {1, 2, 1}, 2, false, 4, VideoImg_BlurUv3},
    {"Uv5", {1, 4, 6, 4, 1}, 2, false, 8, VideoImg_BlurUv5},
};

// The blur of one plane of cn interleaved channels from its rule.
cv::Mat BruteBlur(const Kernel& k, const cv::Mat& s) {
  const int K = (int)k.taps.size() / 2, W = s.cols, H = s.rows, cn = k.cn;
  cv::Mat h(H, W * cn, CV_32SC1), o(H, W, s.type());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < cn; ++c) {
        int sum = 0;
        for (int j = -K; j <= K; ++j) {
          int i = x + j;
          if (i < 0 || i >= W) i = k.centre ? x : std::min(std::max(i, 0), W - 1);
          sum += k.taps[j + K] * s.ptr<uint8_t>(y)[i * cn + c];
        }
        h.at<int>(y, x * cn + c) = sum;
      }
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < W * cn; ++i) {
      long sum = 0;
      for (int j = -K; j <= K; ++j) sum += (long)k.taps[j + K] * h.at<int>(std::min(std::max(y + j, 0), H - 1), i);
      o.ptr<uint8_t>(y)[i] = (uint8_t)((sum + (1L << (k.shift - 1))) >> k.shift);
    }
  return o;
}

// A 0x802 frame holding `plane` as its luma (cn 1) or chroma (cn 2).
struct BlurFrame {
  cv::Mat y, uv;
  ImageFrame f;
  BlurFrame(const cv::Mat& plane, int cn) {
    if (cn == 1) {
      y = plane.clone();
      uv = cv::Mat(plane.rows / 2, plane.cols / 2, CV_8UC2, cv::Scalar::all(0));
    } else {
      uv = plane.clone();
      y = cv::Mat(2 * plane.rows, 2 * plane.cols, CV_8UC1, cv::Scalar(0));
    }
    f = vltest::TwoPlaneFrame(y, uv);
  }
  const cv::Mat& Plane(int cn) const { return cn == 1 ? y : uv; }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0; }

TEST(VideoBlur, EveryKernelMatchesItsRuleOnEveryPathPoolAndBandCount) {
  VideoCtx vc(1024);
  const cv::Size sizes[] = {{1, 1}, {3, 1}, {4, 5}, {9, 2}, {33, 17}, {120, 41}};
  for (const Kernel& k : kKernels)
    for (cv::Size sz : sizes) {
      SCOPED_TRACE(::testing::Message() << k.name << " " << sz);
      const cv::Mat src = vltest::RandomMat(sz.height, sz.width, CV_8UC(k.cn), sz.area() + k.cn);
      const cv::Mat want = BruteBlur(k, src);
      const BlurFrame in(src, k.cn);
      vltest::ForEachPath([&](VlPath) {
        for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr}) {
          vc.UsePool(pool);
          for (int bands : {8, 5, 1}) {
            BlurFrame out(cv::Mat(sz.height, sz.width, CV_8UC(k.cn), cv::Scalar::all(99)), k.cn);
            ASSERT_EQ(k.run(vc.get(), bands, &in.f, &out.f), VL_OK);
            EXPECT_TRUE(Same(out.Plane(k.cn), want)) << (pool ? "pool" : "no pool") << " bands " << bands;
          }
        }
        vc.UsePool(vc.OwnPool());
      });
    }
}

// OpenCV's separable filter with the integer taps in float holds every sum
// exactly; rounding half up after the division gives our bytes wherever no
// tap leaves the row (and everywhere for the edge-repeating kernels).
TEST(VideoBlur, InteriorEqualsSepFilter2D) {
  VideoCtx vc(1024);
  for (const Kernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    const cv::Mat src = vltest::RandomMat(37, 64, CV_8UC(k.cn), 17);
    const BlurFrame in(src, k.cn);
    BlurFrame out(src, k.cn);
    ASSERT_EQ(k.run(vc.get(), 8, &in.f, &out.f), VL_OK);
    cv::Mat taps(1, (int)k.taps.size(), CV_32F), ref;
    for (size_t i = 0; i < k.taps.size(); ++i) taps.at<float>((int)i) = (float)k.taps[i];
    cv::sepFilter2D(src, ref, CV_32F, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // sum / 2^shift + 0.5 is exact in float; its floor rounds half up.
    ref = ref.reshape(1) / (double)(1 << k.shift) + 0.5;
    cv::Mat floorRef(ref.size(), CV_8UC1);
    for (int y = 0; y < ref.rows; ++y)
      for (int x = 0; x < ref.cols; ++x) floorRef.at<uint8_t>(y, x) = (uint8_t)std::floor(ref.at<float>(y, x));
    const int K = (int)k.taps.size() / 2;
    const cv::Rect interior = k.centre ? cv::Rect(K * k.cn, 0, (src.cols - 2 * K) * k.cn, src.rows)
                                       : cv::Rect(0, 0, src.cols * k.cn, src.rows);
    EXPECT_TRUE(Same(out.Plane(k.cn).reshape(1)(interior), floorRef(interior)));
  }
}

TEST(VideoBlur, KnownImpulsesAndConstants) {
  VideoCtx vc;
  // Centre of a bright pixel under the 7-tap kernel: (255 * 72 * 72 + 32768) >> 16.
  cv::Mat dot(15, 15, CV_8UC1, cv::Scalar(0));
  dot.at<uint8_t>(7, 7) = 255;
  BlurFrame in(dot, 1), out(dot, 1);
  ASSERT_EQ(VideoImg_BlurY7(vc.get(), 8, &in.f, &out.f), VL_OK);
  EXPECT_EQ(out.y.at<uint8_t>(7, 7), 20);
  // Column 1 of a one-row plane: the taps at -1 and -2 take the centre
  // sample, 108 * v, and one row leaves the vertical pass at 256 * 108 * v.
  cv::Mat row(1, 12, CV_8UC1, cv::Scalar(0));
  row.at<uint8_t>(0, 1) = 200;
  u16 h[12];
  VideoImg_RowFilterY7(row.data, 12, h, false);
  EXPECT_EQ(h[1], 108 * 200);
  EXPECT_EQ(h[0], 56 * 200);
  BlurFrame rin(row, 1), rout(row, 1);
  ASSERT_EQ(VideoImg_BlurY7(vc.get(), 8, &rin.f, &rout.f), VL_OK);
  EXPECT_EQ(rout.y.at<uint8_t>(0, 1), (256 * 108 * 200 + 32768) >> 16);
  // Constants stay.
  for (const Kernel& k : kKernels) {
    BlurFrame c(cv::Mat(9, 23, CV_8UC(k.cn), cv::Scalar::all(255)), k.cn), o(cv::Mat(9, 23, CV_8UC(k.cn)), k.cn);
    ASSERT_EQ(k.run(vc.get(), 8, &c.f, &o.f), VL_OK);
    EXPECT_EQ(cv::countNonZero(o.Plane(k.cn).reshape(1) != 255), 0) << k.name;
  }
}

TEST(VideoBlur, ScratchDecidesTheBandsAndMemoryFailuresWriteNothing) {
  VideoCtx vc(256);
  const cv::Mat src = vltest::RandomMat(40, 64, CV_8UC1, 4);
  const cv::Mat want = BruteBlur(kKernels[2], src);
  const BlurFrame in(src, 1);
  // Room for two 9-row rings of 64 values only: the blur runs in two bands
  // and leaves the scratch beyond them alone.
  const size_t full = vc->uKernelScratchBytes, ring = 9 * 64;
  ASSERT_GE(full, 8 * ring * sizeof(u16));
  vc->uKernelScratchBytes = 2 * ring * sizeof(u16) + 1;
  for (size_t i = 2 * ring; i < 8 * ring; ++i) vc->pu16KernelScratch[i] = 0xBEEF;
  BlurFrame out(cv::Mat(40, 64, CV_8UC1, cv::Scalar(1)), 1);
  ASSERT_EQ(VideoImg_BlurY9(vc.get(), 8, &in.f, &out.f), VL_OK);
  EXPECT_TRUE(Same(out.y, want));
  for (size_t i = 2 * ring; i < 8 * ring; ++i) ASSERT_EQ(vc->pu16KernelScratch[i], 0xBEEF) << i;
  vc->uKernelScratchBytes = 9 * 64 * sizeof(u16) - 1;  // not one ring
  BlurFrame untouched(cv::Mat(40, 64, CV_8UC1, cv::Scalar(1)), 1);
  EXPECT_EQ(VideoImg_BlurY9(vc.get(), 8, &in.f, &untouched.f), VL_NO_MEMORY);
  vc->uKernelScratchBytes = full;
  MMemFree(0, vc->pu32JobBuffer);
  vc->pu32JobBuffer = nullptr;
  vc->iJobBufferSize = 0;
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(VideoImg_BlurY9(vc.get(), 8, &in.f, &untouched.f), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::countNonZero(untouched.y != 1), 0);
  BlurFrame other(cv::Mat(40, 63, CV_8UC1), 1);
  EXPECT_EQ(VideoImg_BlurY9(vc.get(), 8, &in.f, &other.f), VL_BAD_ARG);
}

// ---- box mean ----

TEST(VideoBoxMean, MatchesTheRuleAndOpenCvForEveryRadius) {
  VideoCtx vc;
  const cv::Size sizes[] = {{1, 1}, {2, 7}, {11, 3}, {64, 36}, {96, 54}};
  for (cv::Size sz : sizes)
    for (int r = 0; r <= 6; ++r) {
      SCOPED_TRACE(::testing::Message() << sz << " r " << r);
      const cv::Mat src = vltest::RandomMat(sz.height, sz.width, CV_8UC1, r + sz.width, 0, 256, 2);
      const cv::Mat want = BruteBoxMean(src, r);
      for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr}) {
        cv::Mat dst(sz, CV_8UC1, cv::Scalar(3));
        ASSERT_EQ(VideoImg_BoxMean(vc.get(), pool, src.data, sz.width, sz.height, (i32)src.step[0], dst.data,
                                   (i32)dst.step[0], r),
                  VL_OK);
        EXPECT_TRUE(Same(dst, want)) << (pool ? "pool" : "no pool");
      }
      cv::Mat ref;
      cv::blur(src, ref, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
      cv::Mat d;
      cv::absdiff(want, ref, d);
      double mx = 0;
      cv::minMaxLoc(d, nullptr, &mx);
      EXPECT_LE(mx, 1);
      if (r == 0) {
        EXPECT_TRUE(Same(want, src));
      }
    }
}

TEST(VideoBoxMean, RowBufferAndJobBufferFailures) {
  VideoCtx vc;
  const cv::Mat src = vltest::RandomMat(30, 2000, CV_8UC1, 9);
  cv::Mat dst(30, 2000, CV_8UC1, cv::Scalar(7));
  auto run = [&](WorkerPool* pool) {
    return VideoImg_BoxMean(vc.get(), pool, src.data, 2000, 30, 2000, dst.data, 2000, 5);
  };
  {
    vltest::AllocFailure fail(1);  // the heap row buffer of the single call
    EXPECT_EQ(run(nullptr), VL_NO_MEMORY);
  }
  {
    vltest::AllocFailure fail(1);  // eight row buffers of 4121 words outgrow the job buffer
    EXPECT_EQ(run(vc.OwnPool()), VL_NO_MEMORY);
  }
  EXPECT_EQ(vc->pu32JobBuffer, nullptr);
  EXPECT_EQ(vc->iJobBufferSize, 0);
  EXPECT_EQ(cv::countNonZero(dst != 7), 0);
  EXPECT_EQ(run(vc.OwnPool()), VL_OK);
  EXPECT_TRUE(Same(dst, BruteBoxMean(src, 5)));
  EXPECT_EQ(VideoImg_BoxMean(vc.get(), nullptr, src.data, 2000, 30, 2000, dst.data, 2000, -1), VL_BAD_ARG);
}

// ---- background kernel sets ----

TEST(VideoBlurAndExpand, KernelSetsAndTheDoubling) {
  VideoCtx vc(256);
  VideoRefocusCtx* c = vc.get();
  cv::Mat qy = vltest::RandomMat(17, 32, CV_8UC1, 1), quv = vltest::RandomMat(8, 16, CV_8UC2, 2);
  cv::Mat by(17, 32, CV_8UC1), buv(8, 16, CV_8UC2), hy(35, 65, CV_8UC1), huv(17, 32, CV_8UC2);
  ImageFrame q = vltest::TwoPlaneFrame(qy, quv), qb = vltest::TwoPlaneFrame(by, buv),
             hb = vltest::TwoPlaneFrame(hy, huv);
  *c->pstQuarter = q;
  *c->pstQuarterBlurred = qb;
  *c->pstHalfBlurred = hb;
  struct Set {
    int set;
    const Kernel& luma;
    const Kernel& chroma;
  } sets[] = {{0, kKernels[0], kKernels[3]},
              {2, kKernels[2], kKernels[4]},
              {1, kKernels[1], kKernels[3]},
              {7, kKernels[1], kKernels[3]}};
  for (const Set& s : sets) {
    SCOPED_TRACE(s.set);
    c->iBgKernelSet = s.set;
    ASSERT_EQ(VideoImg_BlurAndExpand(c), VL_OK);
    const cv::Mat wantY = BruteBlur(s.luma, qy), wantUv = BruteBlur(s.chroma, quv);
    EXPECT_TRUE(Same(by, wantY));
    EXPECT_TRUE(Same(buv, wantUv));
    cv::Mat up(35, 65, CV_8UC1), upUv(17, 32, CV_8UC2);
    VideoImg_Upsample2xBilinear(nullptr, 8, wantY.data, 32, 17, 32, up.data, 65, 35, 65, c->pu16KernelScratch);
    VideoImg_Upsample2xMidUv(nullptr, 8, wantUv.data, 16, 8, 32, upUv.data, 32, 17, 64);
    EXPECT_TRUE(Same(hy, up));
    EXPECT_TRUE(Same(huv, upUv));
  }
  // A blur that cannot get its memory stops before the doubling.
  hy.setTo(1);
  c->iBgKernelSet = 0;
  MMemFree(0, c->pu32JobBuffer);
  c->pu32JobBuffer = nullptr;
  c->iJobBufferSize = 0;
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(VideoImg_BlurAndExpand(c), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::countNonZero(hy != 1), 0);
  // The records must not free the test's planes at teardown.
  *c->pstQuarter = ImageFrame{};
  *c->pstQuarterBlurred = ImageFrame{};
  *c->pstHalfBlurred = ImageFrame{};
}

}  // namespace
