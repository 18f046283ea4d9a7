// Scene statistics from the thumbnail (fullStats 0) against OpenCV's
// YCrCb to BGR conversion of the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

struct Stats {
  i64 meanLuma, meanLog, target, stretch;
  std::vector<u8> lt, ct;
};

// Runs one analysis on a zeroed state. Both 256-entry tables are copied into vectors before the
// state's two blocks are freed, so the result outlives the state. The offset counts from the 128
// in iBrightLevel: 127 is the -1 case below, 128 the 0 case.
Stats ThumbStats(NightToneView& v, i64 offset, i64 sat) {
  NightToneState st;
  memset(&st, 0, sizeof(st));
  st.iBrightLevel = 128;
  st.iOffset = offset;
  st.iSaturation = sat;
  EXPECT_EQ(NightTone_AnalyseScene(0, &v, &st, 0), 0);
  Stats s{st.iMeanLuma, st.iMeanLog, st.iTargetLevel, st.iStretch,
          std::vector<u8>(NightTone_LumaTable(&st), NightTone_LumaTable(&st) + 256),
          std::vector<u8>(NightTone_ChromaTable(&st), NightTone_ChromaTable(&st) + 256)};
  MMemFree(0, st.pToneBlock);
  MMemFree(0, st.pLumaBlock);
  return s;
}

}  // namespace

TEST(NightToneThumbnail, StatisticsFromOpenCvColours) {
  const int w = 640, h = 482;
  std::mt19937 rng(31);
  std::vector<u8> y(w * h), c(w * (h / 2));
  for (int yy = 0; yy < h; ++yy)
    for (int x = 0; x < w; ++x) y[yy * w + x] = static_cast<u8>(20 + 150 * x / w + rng() % 30);
  for (auto& v : c) v = static_cast<u8>(60 + rng() % 140);
  NightToneView v;
  memset(&v, 0, sizeof(v));
  v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_NV21;
  v.aPitch[0] = v.aPitch[1] = w;
  v.apPlane[0] = y.data();
  v.apPlane[1] = c.data();
  // Thumbnail 320 x 240 (482 * 320 / 640 = 241, made even), nearest samples.
  const int tw = 320, th = 240;
  cv::Mat ycc(th, tw, CV_8UC3);
  for (int ty = 0; ty < th; ++ty)
    for (int tx = 0; tx < tw; ++tx) {
      // The row ratio is 482 / 240, not 2, so rows drift: ty 120 reads source row 241 and ty 239
      // reads row 479. Chroma has half the rows, and its V, U pairs start at even byte offsets.
      const int sy = ty * h / th, sx = tx * w / tw;
      const u8* ch = c.data() + (sy / 2) * w + (sx & ~1);
      ycc.at<cv::Vec3b>(ty, tx) = cv::Vec3b(y[sy * w + sx], ch[0], ch[1]);  // Y, Cr (V first), Cb
    }
  cv::Mat bgr;
  cv::cvtColor(ycc, bgr, cv::COLOR_YCrCb2BGR);
  std::vector<u64> hist(256, 0);
  // Blue, green and red values share one histogram, so each pixel counts three times and count is
  // 230,400. The flat index relies on the continuous buffer cvtColor allocates.
  for (int i = 0; i < tw * th * 3; ++i) ++hist[bgr.data[i]];
  const u64 count = static_cast<u64>(tw) * th * 3;
  // Offset -1: neither curve nor stretch, so the statistics are the histogram's own.
  const Stats s = ThumbStats(v, 127, 32);
  u64 sumI = 0, sumLog = 0;
  for (int i = 0; i < 256; ++i) sumI += hist[i] * i, sumLog += hist[i] * NightToneLogTable[i];
  EXPECT_EQ(s.meanLuma, static_cast<i64>(sumI / count));
  // The shift drops the sum's low ten bits before the division; another order could round
  // differently and break the exact comparison.
  EXPECT_EQ(s.meanLog, static_cast<i64>(static_cast<double>(sumLog >> 10) / count * 1024 + 0.5));
  u64 run = 0;
  int pHigh = 0;
  for (int i = 255; i >= 0; --i) {
    run += hist[i];
    // Half a percent of count, rounded: (1,152,000 + 500) / 1000 = 1152. pHigh is the highest
    // level with more values than that at or above it.
    if (run > (5 * count + 500) / 1000) {
      pHigh = i;
      break;
    }
  }
  // Flat up to 128, then 256 lower for each full 127 in the numerator: pHigh 133 gives 150 / 127 =
  // 1 and 17152, pHigh 255 gives 30 and 9728.
  EXPECT_EQ(s.target, pHigh < 129 ? 17408 : 17408 - 256 * ((30 * pHigh - 3840) / 127));
  EXPECT_EQ(s.stretch, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.lt[i], i);
  // Offset 0 and saturation 32: the 0.01 % stretch, chroma scaled by the same factor.
  const Stats t = ThumbStats(v, 128, 32);
  EXPECT_EQ(t.stretch, 1);
  // 230,400 / 10,000 = 23: an end lies where the running count first exceeds 23.
  const u64 clip = count / 10000;
  int lo = 0, hi = 255;
  run = 0;
  for (int i = 0; i < 256; ++i)
    if ((run += hist[i]) > clip) {
      lo = i;
      break;
    }
  run = 0;
  for (int i = 255; i >= 0; --i)
    if ((run += hist[i]) > clip) {
      hi = i;
      break;
    }
  ASSERT_LT(lo, hi);
  const double f = 255.0 / (hi - lo);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.lt[i], std::min(255L, std::max(0L, std::lround((i - lo) * f)))) << i;
    EXPECT_EQ(t.ct[i], std::min(255L, std::max(0L, 128 + std::lround((i - 128) * f)))) << i;
  }
  // Saturation 40: no stretch.
  EXPECT_EQ(ThumbStats(v, 128, 40).stretch, 0);
  // Layouts without a conversion: 3.
  std::vector<u8> packed(w * h);
  NightToneView p;
  memset(&p, 0, sizeof(p));
  p.iWidth = w, p.iHeight = h, p.iLayout = NIGHT_TONE_PACKED_SINGLE;
  p.aPitch[0] = w;
  // In this layout the second pitch entry carries the packed buffer's address, not a row distance;
  // apPlane stays null.
  p.aPitch[1] = static_cast<i64>(reinterpret_cast<uintptr_t>(packed.data()));
  NightToneState st;
  memset(&st, 0, sizeof(st));
  EXPECT_EQ(NightTone_AnalyseScene(0, &p, &st, 0), 3);
  // The state began zeroed, so a block that was not allocated is null here, which MMemFree
  // accepts.
  MMemFree(0, st.pToneBlock);
  MMemFree(0, st.pLumaBlock);
}

// Thin tails: 60 of 230,400 values at each end are more than 0.01 % and
// less than 0.1 %, so the stretch runs from them.
TEST(NightToneThumbnail, StretchClipsOneInTenThousand) {
  const int w = 640, h = 480;
  std::vector<u8> y(w * h, 100), c(w * (h / 2), 128);
  for (int tx = 0; tx < 20; ++tx) {
    y[2 * tx] = 10;              // thumbnail row 0
    y[2 * w + 2 * tx] = 240;     // thumbnail row 1 (source row 2)
  }
  NightToneView v;
  memset(&v, 0, sizeof(v));
  v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_NV12;
  v.aPitch[0] = v.aPitch[1] = w;
  v.apPlane[0] = y.data();
  v.apPlane[1] = c.data();
  // Neutral chroma makes all three colours equal the luma, so 20 pixels give 60 values at 10 and
  // 60 at 240. Both exceed the clip count of 23, so the range is 10 to 240 and the factor 255 /
  // 230: level 100 maps to 100, chroma 150 to 152.
  const Stats s = ThumbStats(v, 128, 32);
  ASSERT_EQ(s.stretch, 1);
  EXPECT_EQ(s.lt[10], 0);
  EXPECT_EQ(s.lt[240], 255);
  EXPECT_EQ(s.lt[100], std::lround(90 * 255.0 / 230));
  EXPECT_EQ(s.ct[128], 128);
  EXPECT_EQ(s.ct[150], 128 + std::lround(22 * 255.0 / 230));
}
