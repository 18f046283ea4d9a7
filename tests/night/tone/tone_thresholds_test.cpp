// Thresholds of the scene analysis and the progress reports, each side of
// each limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

// An NV21 picture with flat luma and chroma fixed at 128. View() hands out pointers into the
// vectors, so the Frame has to outlive every view and its vectors must not be resized meanwhile.
struct Frame {
  i64 w, h;
  std::vector<u8> y, c;
  Frame(i64 w_, i64 h_, u8 v) : w(w_), h(h_), y(static_cast<size_t>(w_ * h_), v), c(static_cast<size_t>(w_ * h_ / 2), 128) {}
  NightToneView View() {
    NightToneView v;
    memset(&v, 0, sizeof(v));
    v.iWidth = w, v.iHeight = h, v.iLayout = NIGHT_TONE_NV21;
    v.aPitch[0] = v.aPitch[1] = w;
    v.apPlane[0] = y.data();
    v.apPlane[1] = c.data();
    return v;
  }
  // The rectangle is half open and not clipped, so callers keep it inside the picture.
  void Fill(i64 x0, i64 y0, i64 x1, i64 y1, u8 v) {
    for (i64 yy = y0; yy < y1; ++yy)
      for (i64 x = x0; x < x1; ++x) y[yy * w + x] = v;
  }
};

struct Result {
  i64 strength, curve, meanLuma, region;
  std::vector<i64> gain;
};

// Runs the scene analysis on a zeroed state with only the fields under test set. Everything
// needed, including the 256 gains, is copied into the Result before the state's two blocks are
// freed.
Result Analyse(Frame& f, i64 level = 128, int regions = 0, IntRect r = {0, 0, 0, 0}) {
  NightToneState st;
  memset(&st, 0, sizeof(st));
  st.iBrightLevel = level;
  st.iOffset = 128;
  st.iRegionCount = regions;
  st.aRegions[0] = r;
  NightToneView v = f.View();
  EXPECT_EQ(NightTone_AnalyseScene(0, &v, &st, 1), 0);
  Result out{st.iStrengthPercent, st.iCurvePercent, st.iMeanLuma, st.iRegionLevel,
             std::vector<i64>(NightTone_ToneGain(&st), NightTone_ToneGain(&st) + 256)};
  MMemFree(0, st.pToneBlock);
  MMemFree(0, st.pLumaBlock);
  return out;
}

// Expected gain for a logarithmic curve that fixes 0 and 1, stored as output over input times
// 16,384. For k = 2 and i = 51, x is 0.2 and the gain is 21,548; at i = 255 it is 16,384.
std::vector<i64> GainFor(double k) {
  std::vector<i64> g(256, 16384);
  // k = 1 would divide by log(1) = 0, so the identity gain is returned directly.
  if (k <= 1.0) return g;
  for (int i = 1; i < 256; ++i) {
    const double x = i / 255.0;
    g[i] = static_cast<i64>(std::log(1 + (k - 1) * x) / std::log(k) * 16384.0 / x + 0.5);
  }
  // x is 0 here and cannot be divided by, so entry 0 borrows its neighbour.
  g[0] = g[1];
  return g;
}

}  // namespace

// The dark share counts bins max(p_low, 4) .. 59.
TEST(NightToneThresholds, DarkShareBins) {
  struct Case {
    u8 v;
    i64 strength;
  } cases[] = {{59, 50}, {60, 0}, {3, 0}, {4, 50}};
  // A flat frame puts all samples in one bin, so the dark share is all or nothing on either side
  // of a limit.
  for (const Case& c : cases) {
    Frame f(64, 64, c.v);
    const Result r = Analyse(f);
    EXPECT_EQ(r.strength, c.strength) << int(c.v);
    EXPECT_EQ(r.curve, c.strength ? 110 : 100) << int(c.v);
    EXPECT_EQ(r.gain, GainFor(c.strength ? 1.1 : 1.0)) << int(c.v);
  }
}

// From a mean of 65 up to the bright-scene level the share is scaled down.
TEST(NightToneThresholds, MeanSixtyFiveScalesTheShare) {
  Frame a(64, 64, 40), b(64, 64, 40);
  a.Fill(0, 32, 64, 64, 88);  // mean 64
  b.Fill(0, 32, 64, 64, 90);  // mean 65
  const Result ra = Analyse(a), rb = Analyse(b);
  EXPECT_EQ(ra.meanLuma, 64);
  EXPECT_EQ(rb.meanLuma, 65);
  EXPECT_EQ(ra.strength, 50);
  // Half the frame at 40 is already enough for the full 50. One step of mean luma scales it to 50
  // * 63 / 64, truncated to 49.
  EXPECT_EQ(rb.strength, 50 * (128 - 65) / (128 - 64));
}

// With a region: level 60 and 129 choose the curve, and a mean above the
// region level gives the strong curve.
TEST(NightToneThresholds, RegionLevels) {
  const IntRect box = {16, 16, 48, 48};
  struct Case {
    u8 bg, region;
    double k;
  } cases[] = {{30, 59, 2.0}, {30, 60, 1.5}, {30, 128, 1.5}, {30, 129, 1.2}, {200, 150, 2.0}};
  // In the last case the region level of 150 would choose 1.2, but the frame mean of about 187
  // lies above it and forces 2.0.
  for (const Case& c : cases) {
    Frame f(64, 64, c.bg);
    f.Fill(16, 16, 48, 48, c.region);
    const Result r = Analyse(f, 128, 1, box);
    EXPECT_EQ(r.region, c.region);
    EXPECT_EQ(r.gain, GainFor(c.k)) << int(c.region);
    // The share of the frame's dark bins.
    Frame plain = f;
    const Result r0 = Analyse(plain);
    // A curve of 110 shows that the plain analysis found a dark share; otherwise the share counts
    // as 0.
    const i64 d = r0.curve == 110 ? r0.strength : 0;
    if (c.k != 2.0) {
      // Two thirds of the share is the floor. With d = 50, region 60 and mean 37, the ratio gives
      // 30 and the floor of 33 wins.
      EXPECT_EQ(r.strength, std::max(r.meanLuma * d / c.region, (2 * d) / 3)) << int(c.region);
    }
  }
}

// The histogram reads every 4th row and 4-sample means below 4,194,304
// pixels, every 8th row and 8-sample means from there.
TEST(NightToneThresholds, HistogramStep) {
  // 2,046 rows stay just below the limit and 2,048 rows hit it exactly.
  for (i64 h : {2046, 2048}) {
    const i64 w = 2048;
    std::vector<u8> y(static_cast<size_t>(w * h));
    // Runs of four zeros and four 200s tell the steps apart: 4-sample means stay 0 or 200, while
    // 8-sample means all become 100.
    for (i64 i = 0; i < w * h; ++i) y[i] = (i % 8) < 4 ? 0 : 200;
    std::vector<u64> bins(512, 0);
    NightToneHistogram hist{256, bins.data(), 0};
    NightTone_LumaHistogram(y.data(), w, h, w, NIGHT_TONE_NV21, &hist);
    if (h == 2046) {
      // Rows 0, 4, up to 2,044 make 512 rows, with 2,048 / 4 = 512 means in each.
      EXPECT_EQ(hist.uCount, 512u * 512u);
      EXPECT_EQ(bins[0], 512u * 256u);
      EXPECT_EQ(bins[200], 512u * 256u);
    } else {
      EXPECT_EQ(hist.uCount, 256u * 256u);
      EXPECT_EQ(bins[100], 256u * 256u);
    }
  }
}

namespace {
// Record is a plain function and cannot capture the test's vector, so it reaches it through this
// pointer, which must be set before a run starts.
std::vector<u64>* gSeen;
u64 Record(u64 p, u64, u64) {
  gSeen->push_back(p);
  return 0;
}
}  // namespace

TEST(NightToneThresholds, ProgressReports) {
  std::vector<u64> seen;
  gSeen = &seen;
  Frame f(64, 48, 30);
  for (i64 i = 0; i < 64 * 48; ++i) f.y[i] = static_cast<u8>(20 + i % 40);
  NightToneParams p;
  NightTone_ResetParams(&p);
  p.iStrength = 60;
  NightToneView v = f.View();
  ASSERT_EQ(NightTone_Run(0, nullptr, &v, &p, nullptr, Record, 0), 0);
  EXPECT_EQ(seen, (std::vector<u64>{10, 20, 30, 100}));
  // Three planes: every 10 % from 40 while the rows run.
  seen.clear();
  // Y starts from the luma as the first run left it.
  std::vector<u8> Y = f.y, U(32 * 24, 128), V(32 * 24, 128);
  NightToneView vp;
  memset(&vp, 0, sizeof(vp));
  vp.iWidth = 64, vp.iHeight = 48, vp.iLayout = NIGHT_TONE_PLANAR_420;
  vp.aPitch[0] = 64, vp.aPitch[1] = vp.aPitch[2] = 32;
  vp.apPlane[0] = Y.data(), vp.apPlane[1] = U.data(), vp.apPlane[2] = V.data();
  ASSERT_EQ(NightTone_Run(0, nullptr, &vp, &p, nullptr, Record, 0), 0);
  std::vector<u64> want{10, 20, 30};
  i64 next = 40;
  for (i64 j = 0; j < 24; ++j) {
    // Progress moves from 30 towards 100 by row pairs, and a report carries the actual percentage,
    // not the round ten. Here that gives 41, 50, 62, 70, 82 and 91; next then skips past the
    // reported value.
    const i64 pc = (2 * j * 70) / 48 + 30;
    if (pc >= next) {
      want.push_back(static_cast<u64>(pc));
      while (next <= pc) next += 10;
    }
  }
  want.push_back(100);
  EXPECT_EQ(seen, want);
  gSeen = nullptr;
}
