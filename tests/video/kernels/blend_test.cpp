// Lookup, temporal blend, composition, sharp-luma restore and percentile
// bounds against brute force, OpenCV (LUT, blendLinear) and the known values,
// at their thresholds, on every path and pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/video_ctx.h"
#include "video/vimg_blend.h"

namespace {

using vltest::VideoCtx;

// Reshaping to one channel lets countNonZero, which takes single-channel input only, cover
// interleaved chroma as well. Both sides need equal size and type.
bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0; }

// Largest difference over all channel values, for comparisons with floating-point references whose
// rounding may differ by a level.
int MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  double mx = 0;
  cv::minMaxLoc(d, nullptr, &mx);
  return (int)mx;
}

TEST(VideoLut, EqualsOpenCvLut) {
  VideoCtx vc;
  cv::Mat src = vltest::RandomMat(23, 37, CV_8UC1, 1, 0, 256, 4), dst(23, 37, CV_8UC1), ref;
  cv::Mat table = vltest::RandomMat(1, 256, CV_8UC1, 2);
  // The frames are laid over the Mats' own pixels, so what the kernel writes through d is read
  // back from dst.
  ImageFrame s = vltest::GreyFrame(src), d = vltest::GreyFrame(dst);
  ASSERT_EQ(VideoImg_ApplyLut(vc.get(), 0, &s, &d, table.data), VL_OK);
  cv::LUT(src, table, ref);
  EXPECT_TRUE(Same(dst, ref));
  // One row short of the source. The call must refuse the mismatch before writing, which the fill
  // of 4 makes visible.
  cv::Mat small(22, 37, CV_8UC1, cv::Scalar(4));
  ImageFrame o = vltest::GreyFrame(small);
  EXPECT_EQ(VideoImg_ApplyLut(vc.get(), 0, &s, &o, table.data), VL_BAD_ARG);
  EXPECT_EQ(cv::countNonZero(small != 4), 0);
}

TEST(VideoTemporalBlend, RuleKnownValuesAndStrengthLimits) {
  VideoCtx vc;
  const cv::Mat cur0 = vltest::RandomMat(19, 41, CV_8UC1, 3), prev = vltest::RandomMat(19, 41, CV_8UC1, 4);
  // The frame wraps this copy, while prev stays as the source of the expected bytes.
  cv::Mat p = prev.clone();
  ImageFrame pf = vltest::GreyFrame(p);
  // Strength 0.6 gives a = 76; strength 1/128 gives a = 1, just below it 0.
  for (float s : {0.6f, 1.0f, 1.0f / 128, std::nextafter(1.0f / 128, 0.0f), 0.3f}) {
    // The cast truncates: 0.3 gives 38, leaving the previous map 90 of 128. As the two weights add
    // up to 128, adding 64 before the shift rounds to nearest and the result stays within 0 to
    // 255.
    const int a = (int)(s * 128);
    cv::Mat want(cur0.size(), CV_8UC1);
    for (int i = 0; i < (int)cur0.total(); ++i)
      want.data[i] = (uint8_t)((cur0.data[i] * a + prev.data[i] * (128 - a) + 64) >> 7);
    vltest::ForEachPath([&](VlPath) {
      for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr}) {
        vc.UsePool(pool);
        // The blend writes its result into the current map, so each run needs a fresh copy;
        // otherwise it would blend an already blended one.
        cv::Mat cur = cur0.clone();
        ImageFrame cf = vltest::GreyFrame(cur);
        VideoImg_TemporalBlend(vc.get(), 8, &cf, &pf, s);
        EXPECT_TRUE(Same(cur, want)) << "strength " << s;
        if (s == 1.0f) {
          EXPECT_TRUE(Same(cur, cur0));
        }
        if (a == 0) {
          EXPECT_TRUE(Same(cur, prev));
        }
      }
      // The inner loop ends with no pool set, so the context gets its own back before the next
      // path or strength.
      vc.UsePool(vc.OwnPool());
    });
  }
  cv::Mat c(1, 1, CV_8UC1, cv::Scalar(200)), q(1, 1, CV_8UC1, cv::Scalar(100));
  ImageFrame cf = vltest::GreyFrame(c), qf = vltest::GreyFrame(q);
  VideoImg_TemporalBlend(vc.get(), 8, &cf, &qf, 0.6f);
  EXPECT_EQ(c.at<uint8_t>(0, 0), 159);  // (200 * 76 + 100 * 52 + 64) >> 7
  // A strength above 1 is taken as 1: the current map stays.
  VideoImg_TemporalBlend(vc.get(), 8, &cf, &qf, 3.0f);
  // The input is now the 159 left by the previous call. Without the limit a would be 384 and the
  // sum would come to 277, which no longer fits a byte.
  EXPECT_EQ(c.at<uint8_t>(0, 0), 159);
}

// A two-plane test image. y and uv hold the pixels and f describes them, so kernel output written
// through f is checked in the Mats. Chroma has one two-channel pair per 2 x 2 luma block.
struct Half {
  cv::Mat y, uv;
  ImageFrame f;
  Half(int w, int h, uint32_t seed) {
    y = vltest::RandomMat(h, w, CV_8UC1, seed, 0, 256, 5);
    // A plane of at least one pair, so that a frame under two rows still
    // has chroma storage (which the composition must leave alone).
    uv = vltest::RandomMat(std::max(h / 2, 1), std::max(w / 2, 1), CV_8UC2, seed + 1, 0, 256, 3);
    f = vltest::TwoPlaneFrame(y, uv);
  }
};

// The weights add up to 255 but the shift divides by 256, so even equal inputs can lose a level:
// 255 and 255 give (65025 + 128) >> 8 = 254 for every m.
int ComposeRule(int sharp, int blurred, int m) { return (blurred * m + sharp * (255 - m) + 128) >> 8; }

TEST(VideoCompose, LumaAndChromaFollowTheRuleOnEveryPathAndPool) {
  VideoCtx vc;
  // The sizes cover a frame with no chroma row (3 x 1), one with a single pair (3 x 2), and odd
  // heights or widths whose last luma row or column has no chroma of its own.
  for (cv::Size sz : {cv::Size(3, 1), cv::Size(3, 2), cv::Size(64, 37), cv::Size(161, 90)}) {
    SCOPED_TRACE(::testing::Message() << sz);
    Half sharp(sz.width, sz.height, 10), blurred(sz.width, sz.height, 20);
    cv::Mat wm = vltest::RandomMat(sz.height, sz.width, CV_8UC1, 30);
    ImageFrame wf = vltest::GreyFrame(wm);
    cv::Mat wantY(sz, CV_8UC1), wantUv(sz.height / 2, sz.width / 2, CV_8UC2);
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x)
        wantY.at<uint8_t>(y, x) =
            (uint8_t)ComposeRule(sharp.y.at<uint8_t>(y, x), blurred.y.at<uint8_t>(y, x), wm.at<uint8_t>(y, x));
    // A chroma pair takes the weight at the top-left luma pixel of its block, not a mean of the
    // four. For a height of 1 the loop does not run and wantUv is empty.
    for (int y = 0; y < sz.height / 2; ++y)
      for (int x = 0; x < sz.width / 2; ++x)
        for (int c = 0; c < 2; ++c)
          wantUv.at<cv::Vec2b>(y, x)[c] = (uint8_t)ComposeRule(
              sharp.uv.at<cv::Vec2b>(y, x)[c], blurred.uv.at<cv::Vec2b>(y, x)[c], wm.at<uint8_t>(2 * y, 2 * x));
    vltest::ForEachPath([&](VlPath) {
      for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr}) {
        vc.UsePool(pool);
        // The output starts with unrelated random content, so pixels the kernel skips show up as
        // differences.
        Half out(sz.width, sz.height, 40);
        const cv::Mat uv0 = out.uv.clone();
        ASSERT_EQ(VideoImg_Compose(vc.get(), 8, &sharp.f, &blurred.f, &out.f, &wf), VL_OK);
        EXPECT_TRUE(Same(out.y, wantY));
        if (sz.height < 2) {
          EXPECT_TRUE(Same(out.uv, uv0));
        } else {
          EXPECT_TRUE(Same(out.uv, wantUv));
        }
      }
      vc.UsePool(vc.OwnPool());
    });
    // The mean of the two weights, scaled by 255/256: within 1 of OpenCV's.
    cv::Mat w1, w0, ref, outY(sz, CV_8UC1);
    wm.convertTo(w1, CV_32F, 1.0 / 255);
    w0 = 1.0 - w1;
    cv::blendLinear(blurred.y, sharp.y, w1, w0, ref);
    // This holds the expected plane, not the kernel's output, against OpenCV: it checks the rule
    // itself, and the loop above ties the kernel to that rule.
    EXPECT_LE(MaxDiff(wantY, ref), 1);
  }
}

TEST(VideoCompose, KnownValuesAndWeightLimits) {
  // (200 * 128 + 100 * 127 + 128) >> 8 = 38428 >> 8 = 150.
  EXPECT_EQ(ComposeRule(100, 200, 128), 150);
  VideoCtx vc;
  cv::Mat sy(2, 256, CV_8UC1), by(2, 256, CV_8UC1), sc(1, 128, CV_8UC2), bc(1, 128, CV_8UC2);
  for (int x = 0; x < 256; ++x) sy.at<uint8_t>(0, x) = sy.at<uint8_t>(1, x) = (uint8_t)x;
  by.setTo(0);
  sc.setTo(0);
  bc.setTo(0);
  ImageFrame s = vltest::TwoPlaneFrame(sy, sc), b = vltest::TwoPlaneFrame(by, bc);
  // The ramp carries weight 255 in both rounds, as the sharp frame at m = 0 and as the blurred one
  // at m = 255, so one expectation serves both.
  for (int m : {0, 255}) {
    cv::Mat wm(2, 256, CV_8UC1, cv::Scalar(m)), oy(2, 256, CV_8UC1), oc(1, 128, CV_8UC2);
    ImageFrame wf = vltest::GreyFrame(wm), o = vltest::TwoPlaneFrame(oy, oc);
    // m = 0 swaps the roles: the sharp values come out as they are up to 128
    // and one less from 129 on; m = 255 keeps the blurred 0.
    ASSERT_EQ(m == 0 ? VideoImg_Compose(vc.get(), 8, &s, &b, &o, &wf) : VideoImg_Compose(vc.get(), 8, &b, &s, &o, &wf),
              VL_OK);
    // The step lies where the lost 1/256 outgrows the rounding: 128 gives 32768 >> 8 = 128, while
    // 129 gives 33023 >> 8 = 128 too.
    for (int x = 0; x < 256; ++x) ASSERT_EQ(oy.at<uint8_t>(0, x), x <= 128 ? x : x - 1) << "m " << m << " x " << x;
  }
}

TEST(VideoCompose, JobBufferFailureAnswersNoMemory) {
  VideoCtx vc;
  Half sharp(40, 20, 1), blurred(40, 20, 2);
  cv::Mat wm(20, 40, CV_8UC1, cv::Scalar(255));
  ImageFrame wf = vltest::GreyFrame(wm);
  // Pointer and size are cleared together so that the next composition has to allocate. With a
  // large enough buffer still in place, the forced failure might never be reached.
  auto drop = [&] {
    MMemFree(0, vc->pu32JobBuffer);
    vc->pu32JobBuffer = nullptr;
    vc->iJobBufferSize = 0;
  };
  Half out(40, 20, 3);
  const cv::Mat y0 = out.y.clone(), uv0 = out.uv.clone();
  drop();
  {
    vltest::AllocFailure fail(1);  // the luma's records; the chroma grows the buffer again
    EXPECT_EQ(VideoImg_Compose(vc.get(), 8, &sharp.f, &blurred.f, &out.f, &wf), VL_NO_MEMORY);
  }
  EXPECT_TRUE(Same(out.y, y0));
  // A failed luma pass does not stop the chroma pass, so an error return does not mean that the
  // output is untouched.
  EXPECT_FALSE(Same(out.uv, uv0));
  // The chroma pass has just allocated the buffer again, so it must be dropped once more.
  drop();
  // The same seed as out, so y0 and uv0 also describe this frame's starting content.
  Half out2(40, 20, 3);
  {
    // With the second argument set, later allocations fail as well, so the chroma pass cannot
    // recover and both planes keep their content.
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(VideoImg_Compose(vc.get(), 8, &sharp.f, &blurred.f, &out2.f, &wf), VL_NO_MEMORY);
  }
  EXPECT_TRUE(Same(out2.y, y0));
  EXPECT_TRUE(Same(out2.uv, uv0));
}

// ---- restore ----

cv::Mat BruteRestore(const cv::Mat& full, const cv::Mat& wm, int threshold, const cv::Mat& out) {
  // The limit never falls below 1, so weights 0 and 1 are restored even for a zero or negative
  // threshold.
  const int t = std::max(threshold, 1);
  // Blocks above the limit keep what the output held before, hence the start from a copy of it.
  cv::Mat o = out.clone();
  // Only complete 2 x 2 blocks count. In a 7 x 5 plane, column 6 and row 4 stay as they were
  // whatever the weights.
  for (int y = 0; y + 1 < full.rows; y += 2)
    for (int x = 0; x + 1 < full.cols; x += 2)
      if (wm.at<uint8_t>(y / 2, x / 2) <= t) full(cv::Rect(x, y, 2, 2)).copyTo(o(cv::Rect(x, y, 2, 2)));
  return o;
}

TEST(VideoRestore, CopiesBlocksAtOrBelowTheLimitOnEveryPathPoolAndBandCount) {
  VideoCtx vc;
  for (cv::Size sz : {cv::Size(2, 2), cv::Size(7, 5), cv::Size(70, 45), cv::Size(130, 64)}) {
    SCOPED_TRACE(::testing::Message() << sz);
    cv::Mat full = vltest::RandomMat(sz.height, sz.width, CV_8UC1, 1, 0, 256, 3);
    const cv::Mat out0 = vltest::RandomMat(sz.height, sz.width, CV_8UC1, 2);
    // Weights around the limits 1 and 9: each side of each.
    cv::Mat wm = vltest::RandomMat(sz.height / 2, sz.width / 2, CV_8UC1, 3, 0, 12);
    ImageFrame ff = vltest::GreyFrame(full), wf = vltest::GreyFrame(wm);
    // 9 is used as it is; 1, 0 and -4 all end at the limit 1 and must give the same plane.
    for (int threshold : {9, 1, 0, -4}) {
      const cv::Mat want = BruteRestore(full, wm, threshold, out0);
      vltest::ForEachPath([&](VlPath) {
        // The split into bands must not show in the result, even with more bands than block rows:
        // the 2 x 2 plane has a single block row for up to 40 bands.
        for (WorkerPool* pool : {vc.OwnPool(), (WorkerPool*)nullptr})
          for (int bands : {16, 8, 3, 40}) {
            cv::Mat out = out0.clone();
            ImageFrame of = vltest::GreyFrame(out);
            VideoImg_RestoreSharpLuma(pool, bands, &ff, &wf, threshold, &of);
            EXPECT_TRUE(Same(out, want)) << "threshold " << threshold << " bands " << bands;
          }
      });
    }
  }
}

// Whole runs of 16 blocks on either side of the limit, and runs mixing them,
// on both paths.
TEST(VideoRestore, WeightsOfZeroCopyTheWholeEvenPlane) {
  vltest::ForEachPath([](VlPath) {
    // Both sides are even, so every pixel belongs to a block and the whole plane can be compared
    // with the source.
    cv::Mat full = vltest::RandomMat(40, 96, CV_8UC1, 5), out(40, 96, CV_8UC1, cv::Scalar(0));
    cv::Mat wm(20, 48, CV_8UC1, cv::Scalar(0));
    ImageFrame ff = vltest::GreyFrame(full), wf = vltest::GreyFrame(wm), of = vltest::GreyFrame(out);
    VideoImg_RestoreSharpLuma(nullptr, 8, &ff, &wf, 30, &of);
    EXPECT_TRUE(Same(out, full));
    // Weight 2 is above the limit 1 of a zero threshold; weight 1 is not.
    wm.setTo(2);
    out.setTo(0);
    VideoImg_RestoreSharpLuma(nullptr, 8, &ff, &wf, 0, &of);
    EXPECT_EQ(cv::countNonZero(out), 0);
    // out is still all zero from the check above, so a full match can only come from this call.
    wm.setTo(1);
    VideoImg_RestoreSharpLuma(nullptr, 8, &ff, &wf, 0, &of);
    EXPECT_TRUE(Same(out, full));
    // A run in focus, runs blurred, one mixed.
    out.setTo(0);
    wm.setTo(200);
    wm(cv::Rect(0, 0, 16, 20)).setTo(0);
    // Block 40 lies inside the third run of 16 (32 to 47). Only luma rows 10 and 11, columns 80
    // and 81, may be copied there.
    wm.at<uint8_t>(5, 40) = 0;
    VideoImg_RestoreSharpLuma(nullptr, 8, &ff, &wf, 30, &of);
    EXPECT_TRUE(Same(out, BruteRestore(full, wm, 30, cv::Mat::zeros(40, 96, CV_8UC1))));
  });
}

// ---- percentiles ----

// The (T + 1)-th smallest and largest of the sampled values.
void BrutePercentile(const cv::Mat& m, int perMille, u32* low, u32* high) {
  // Samples are the top-left pixels of complete 2 x 2 blocks. A map one pixel wide or high yields
  // none, and the bounds become 255 and 0.
  std::vector<int> v;
  for (int y = 0; y < 2 * (m.rows / 2); y += 2)
    for (int x = 0; x < 2 * (m.cols / 2); x += 2) v.push_back(m.at<uint8_t>(y, x));
  std::sort(v.begin(), v.end());
  // The share is capped at 100 per mille and rounded to nearest. A 31 x 17 map has 15 * 8 = 120
  // samples: p = 5 gives T = 1, and p = 101 or 400 gives T = 12 like p = 100.
  const long t = ((long)v.size() * std::min(perMille, 100) + 500) / 1000;
  *low = t < (long)v.size() ? (u32)v[t] : 255;
  *high = t < (long)v.size() ? (u32)v[v.size() - 1 - t] : 0;
}

TEST(VideoPercentile, BoundsFollowTheSortedSamples) {
  for (cv::Size sz :
       {cv::Size(1, 1), cv::Size(1, 9), cv::Size(9, 1), cv::Size(2, 2), cv::Size(31, 17), cv::Size(160, 90)})
    for (int p : {0, 5, 10, 100, 101, 400}) {
      cv::Mat m = vltest::RandomMat(sz.height, sz.width, CV_8UC1, sz.area() + p, 40, 200, 2);
      ImageFrame f = vltest::GreyFrame(m);
      // 7 is neither in the maps' value range nor an answer for an empty map, so a bound left
      // unwritten is noticed.
      u32 lo = 7, hi = 7, wlo, whi;
      VideoImg_PercentileBounds(&f, &lo, &hi, p);
      BrutePercentile(m, p, &wlo, &whi);
      EXPECT_EQ(lo, wlo) << sz << " p " << p;
      EXPECT_EQ(hi, whi) << sz << " p " << p;
    }
}

TEST(VideoPercentile, CountMustExceedTheThreshold) {
  // 200 samples (20 x 10 of a 40 x 20 map): p = 10 gives T = 2. Two samples
  // at 10 do not move the low bound past them; three do.
  for (int atTen : {2, 3}) {
    cv::Mat m(20, 40, CV_8UC1, cv::Scalar(100));
    // Only even columns are sampled, hence the step of 2; a 10 in an odd column would not count.
    for (int i = 0; i < atTen; ++i) m.at<uint8_t>(0, 2 * i) = 10;
    ImageFrame f = vltest::GreyFrame(m);
    u32 lo, hi;
    VideoImg_PercentileBounds(&f, &lo, &hi, 10);
    // The low bound is the sorted sample at index T = 2: the first 100 after two tens, or the
    // third ten.
    EXPECT_EQ(lo, atTen > 2 ? 10u : 100u);
    EXPECT_EQ(hi, 100u);
  }
}

}  // namespace
