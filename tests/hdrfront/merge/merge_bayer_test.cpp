// Bayer 16-bit merge: the row kernel, the row-job form and the whole-frame
// form against per-pixel references written from their rules, on a mosaic of
// 10-bit samples above black made from a real photograph (building.jpg,
// exposures 1:4:16 in linear light, clipped, with noise).
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "hdrfront/merge/hdr_merge_bayer.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

using vlfront::HdrRowJob;

i64 FloorDiv(i64 a, i64 d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }
int Sat10(i64 v) { return v < 0 ? 0 : (v > 1023 ? 1023 : (int)v); }

// The power-of-two upsampler's value at column x of an n-column row, from the
// rule: rows gy - 1 and gy (clamped), columns from E = min((mapW - 1) f, n) on
// repeat column E - 1, bilinear sum scaled by f^2, floored.
int UpRef(const i16* map, int mapW, int mapH, int pitch, int shift, int x, int n, int gy, int fy) {
  const int f = 1 << shift;
  int u, l;
  if (gy <= 0) {
    u = l = 0;
  } else if (gy < mapH - 1) {
    u = gy - 1;
    l = gy;
  } else {
    u = l = mapH - 1;
  }
  const int E = std::min((mapW - 1) * f, n);
  const int xx = x < E ? x : E - 1;
  const int gx = xx >> shift, fx = xx - (gx << shift);
  const i64 a = map[u * pitch + gx], b = map[u * pitch + gx + 1], c = map[l * pitch + gx], d = map[l * pitch + gx + 1];
  const i64 V = (f - fy) * ((f - fx) * a + fx * b) + fy * ((f - fx) * c + fx * d);
  return (int)FloorDiv(V, (i64)f * f);
}

// A Bayer mosaic (RGGB) of the photo at w x h, exposure e, 10-bit above black.
std::vector<u16> Mosaic(int w, int h, double e, int black, unsigned seed) {
  cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_COLOR);
  if (bgr.empty()) bgr = cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 120, 150));
  cv::resize(bgr, bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 2.0);
  std::vector<u16> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int ch = (y & 1) == 0 ? ((x & 1) == 0 ? 2 : 1) : ((x & 1) == 0 ? 1 : 0);
      const double s = bgr.at<cv::Vec3b>(y, x)[ch] / 255.0;
      const double lin = s <= 0.04045 ? s / 12.92 : pow((s + 0.055) / 1.055, 2.4);
      const double v = black + 960.0 * lin * e + noise(rng);
      out[(size_t)y * w + x] = (u16)std::min(std::max(lround(v), 0L), 1023L);
    }
  return out;
}

// A zeroed context with the Bayer grids, the 8-pixel gain grids, the weight
// normaliser 2^15 / s and the per-slot buffers the merge drivers require
// (dummies: this family reads only gainRow among them). Frame order: A, the
// reference, B (slots 0, 1, 2). Every buffer an exact-size heap vector.
struct BayerRig {
  int W, H;
  std::unique_ptr<HdrFrontContext> c{new HdrFrontContext()};
  std::vector<u16> frame[3];
  std::vector<i16> wgrid[3], fgrid[3];
  std::vector<u32> norm;
  std::vector<u16> gain[HDRF_SLOTS];
  std::vector<i16> dummy = std::vector<i16>(64);
  std::vector<u16> dummyTone = std::vector<u16>(64);
  ImageFrame img[3] = {};
  HdrWorkRect rect = {};

  BayerRig(int w, int h, int black = 64) : W(w), H(h) {
    const double e[3] = {0.25, 1.0, 4.0};
    for (int k = 0; k < 3; ++k) {
      frame[k] = Mosaic(w, h, e[k], black, 11 + k);
      img[k].uPixFmt = 0xD01;
      img[k].iWidth = w;
      img[k].iHeight = h;
      img[k].pu8Plane[0] = reinterpret_cast<u8*>(frame[k].data());
      img[k].iPitch[0] = 2 * w;
    }
    c->pSrcFrames = img;
    c->iFrameCount = 3;
    c->frameSlotA = 0;
    c->iRefIdx = 1;
    c->frameSlotB = 2;
    c->blackLevel = black;
    c->bayerGridW = (w + 31) / 32 + 2;
    c->bayerGridH = (h + 31) / 32 + 2;
    c->fineMapW = (w + 7) / 8;
    c->fineMapH = (h + 7) / 8;
    for (int k = 0; k < 3; ++k) {
      wgrid[k].assign((size_t)c->bayerGridW * c->bayerGridH, 0);
      fgrid[k].assign((size_t)(c->fineMapW + 2) * (c->fineMapH + 2), 128);
    }
    c->bayerWeightGridA = wgrid[0].data();
    c->bayerWeightGridRef = wgrid[1].data();
    c->bayerWeightGridB = wgrid[2].data();
    c->fineGridA0 = fgrid[0].data();
    c->fineGrid0 = fgrid[1].data();
    c->fineGridB0 = fgrid[2].data();
    norm.assign(769, 0);
    for (int s = 1; s <= 768; ++s) norm[s] = 32768u / s;
    c->bayerWeightNorm = norm.data();
    c->bayerValidRect[0] = 0;
    c->bayerValidRect[1] = 0;
    c->bayerValidRect[2] = h;
    c->bayerValidRect[3] = w;
    c->corrGridAux = c->shadowOffsetGridA = c->weightGridA = c->weightGridB = c->weightGridRef = c->highlightGrid =
        dummy.data();
    c->toneLut = dummyTone.data();
    for (int s = 0; s < HDRF_SLOTS; ++s) {
      gain[s].assign((size_t)w, 1024);
      c->gainRow[s] = gain[s].data();
      c->corrRows[s] = c->weightRowA[s] = c->weightRowB[s] = c->weightRowRef[s] = c->highlightRow[s] =
          c->warpRow[s] = dummy.data();
    }
    rect = HdrWorkRect{0, 0, w & ~7, h & ~1};
  }

  // Grids by frame index (0 A, 1 reference, 2 B).
  void FillWeights(int slot, i16 v) { std::fill(wgrid[slot].begin(), wgrid[slot].end(), v); }
  void FillGains(int slot, i16 v) { std::fill(fgrid[slot].begin(), fgrid[slot].end(), v); }
  void RandomGrids(unsigned seed) {
    std::mt19937 rng(seed);
    for (int k = 0; k < 3; ++k) {
      for (auto& v : wgrid[k]) v = (i16)(rng() % 257);
      for (auto& v : fgrid[k]) v = (i16)(64 + rng() % 193);
    }
  }

  u16* planes[3];
  u16** Planes() {
    for (int k = 0; k < 3; ++k) planes[k] = frame[k].data();
    return planes;
  }

  // The whole rectangle as the front end's eight merge jobs, one after another.
  i32 RunJobs(MemHandle mem, int jobs = 8, HdrProgressFn cb = nullptr, void* user = nullptr) {
    const i32 h = rect.height;
    for (int j = 0; j < jobs; ++j) {
      HdrRowJob job{(u32)j, rect.top + (j * h / jobs & ~7), rect.top + (j + 1 == jobs ? h : ((j + 1) * h / jobs & ~7)),
                    j * h / jobs & ~7};
      const i32 st = HdrGain_MergeBayer(mem, &job, c.get(), Planes(), W, H, 2 * W, &rect, nullptr, nullptr, cb, user);
      if (st != 0) return st;
    }
    return 0;
  }
};

// The row-job form at pixel (x, y) from the rule (frames as they were).
int BandRef(const BayerRig& r, const std::vector<u16> f[3], int x, int y) {
  const HdrFrontContext* c = r.c.get();
  const i64 b = c->blackLevel;
  const int fs = c->fineMapW + 2;
  i64 S = 0;
  for (int k = 0; k < 3; ++k) {
    if (k >= c->iFrameCount) continue;
    const i64 w = UpRef(r.wgrid[k].data(), c->bayerGridW, c->bayerGridH, c->bayerGridW, 5, x, r.W, (y + 16) >> 5,
                        (y + 16) & 31);
    const i64 a = UpRef(r.fgrid[k].data(), c->fineMapW, c->fineMapH, fs, 3, x, r.W, (y + 4) >> 3, (y + 4) & 7);
    S += w * a * ((i64)f[k][(size_t)y * r.W + x] - b);
  }
  i64 t = FloorDiv(S, 32768);
  const i64 G = r.gain[0][x];
  if (G > 1024) t = FloorDiv(t * G + 512, 1024);
  return Sat10(t + b);
}

// The whole-frame form at pixel (x, y) from the rule.
int WholeRef(const BayerRig& r, const std::vector<u16> f[3], int x, int y) {
  const HdrFrontContext* c = r.c.get();
  const i32* v = c->bayerValidRect;
  if (y < v[0] || x < v[1] || y >= v[2] || x >= v[3]) return 64;
  const int gw = c->bayerGridW, fs = c->fineMapW + 2;
  i64 w[3], a[3], s = 0;
  for (int k = 0; k < 3; ++k) {
    w[k] = UpRef(r.wgrid[k].data() + gw + 1, gw - 1, c->bayerGridH - 1, gw, 5, x, v[3], y >> 5, y & 31);
    a[k] = UpRef(r.fgrid[k].data(), c->fineMapW, c->fineMapH, fs, 3, x, v[3], y >> 3, y & 7);
    s += w[k];
  }
  const i64 R = r.norm[std::min<i64>(std::max<i64>(s, 0), 768)];
  i64 acc = 0;
  for (int k = 0; k < 3; ++k) acc += FloorDiv(((i64)f[k][(size_t)y * r.W + x] - 64) * a[k], 128) * (w[k] * R);
  return Sat10(FloorDiv(acc, 32768) + 64);
}

// --- row kernel -------------------------------------------------------------

TEST(MergeBayerRow, MatchesTheRuleForBlackLevelsGainsAndSaturation) {
  const int n = 37;
  std::mt19937 rng(5);
  for (int black : {0, 63, 64, 65, 96}) {
    BayerRig r(64, 32, black);
    std::vector<i16> w[3], a[3];
    std::vector<u16> f[3], G((size_t)n), out((size_t)n);
    for (int k = 0; k < 3; ++k) {
      w[k].resize(n);
      a[k].resize(n);
      f[k].resize(n);
      for (int x = 0; x < n; ++x) {
        w[k][x] = (i16)((int)(rng() % 351) - 50);
        a[k][x] = (i16)(rng() % 301);
        f[k][x] = (u16)(rng() % 1024);
      }
    }
    const u16 gains[] = {0, 512, 1023, 1024, 1025, 2048, 3000};
    for (int x = 0; x < n; ++x) G[x] = gains[x % 7];
    const u16* rows[3] = {f[0].data(), f[1].data(), f[2].data()};
    // Slots: A 0, reference 1, B 2 (the kernel's w0/a0 belong to the reference).
    HdrGain_MergeBayerRow(r.c.get(), G.data(), out.data(), n, w[1].data(), w[0].data(), w[2].data(), a[1].data(),
                          a[0].data(), a[2].data(), rows);
    for (int x = 0; x < n; ++x) {
      i64 S = 0;
      for (int k = 0; k < 3; ++k) S += (i64)w[k][x] * a[k][x] * ((i64)f[k][x] - black);
      i64 t = FloorDiv(S, 32768);
      if (G[x] > 1024) t = FloorDiv(t * G[x] + 512, 1024);
      EXPECT_EQ(out[x], Sat10(t + black)) << "black " << black << " x " << x;
    }
  }
}

TEST(MergeBayerRow, SaturatesAtBothEndsAndScalesOnlyAboveUnitGain) {
  for (int b : {64, 65}) {
    BayerRig r(64, 32, b);
    // Reference and A at weight 256, gain 128 each: t + b = fR + fA - b.
    struct Case {
      int raw, expect;
    } cases[] = {{1022, 1022}, {1023, 1023}, {1024, 1023}, {1025, 1023}, {1, 1}, {0, 0}, {-1, 0}, {-2, 0}};
    const int n = 8;
    std::vector<i16> w(n, 256), z(n, 0), a(n, 128);
    std::vector<u16> fR(n), fA(n), fB(n, 1023), G(n, 1024), out(n);
    for (int i = 0; i < n; ++i) {
      const int sum = cases[i].raw + b;  // fR + fA
      fR[i] = (u16)(sum / 2);
      fA[i] = (u16)(sum - sum / 2);
    }
    const u16* rows[3] = {fA.data(), fR.data(), fB.data()};
    HdrGain_MergeBayerRow(r.c.get(), G.data(), out.data(), n, w.data(), w.data(), z.data(), a.data(), a.data(),
                          a.data(), rows);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], cases[i].expect) << "black " << b << " raw " << cases[i].raw;

    // One-hot reference 600 above black: gains up to 1024 leave it.
    const u16 gains[] = {0, 512, 1023, 1024, 1025, 2048, 1536};
    const int expect[] = {600, 600, 600, 600, 601, 1200, 900};
    std::vector<u16> f600(7, (u16)(600 + b)), g(gains, gains + 7), o(7);
    std::vector<i16> w1(7, 256), z1(7, 0), a1(7, 128);
    const u16* rows1[3] = {nullptr, f600.data(), nullptr};  // A and B absent: never read
    HdrGain_MergeBayerRow(r.c.get(), g.data(), o.data(), 7, w1.data(), w1.data(), w1.data(), a1.data(), a1.data(),
                          a1.data(), rows1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(o[i], Sat10(expect[i] + b)) << "gain " << gains[i];
  }
}

// --- row-job form -------------------------------------------------------------

TEST(MergeBayer, OneHotWeightsGiveEachFrameBack) {
  for (int black : {64, 65}) {
    for (int k = 0; k < 3; ++k) {
      BayerRig r(100, 72, black);
      r.FillWeights(k, 256);
      const std::vector<u16> want = r.frame[k];
      vltest::MemArena arena;
      ASSERT_EQ(r.RunJobs(arena.h()), 0);
      // The reference's plane receives the result, every column of every row.
      EXPECT_TRUE(r.frame[1] == want) << "frame " << k << " black " << black;
      EXPECT_EQ(arena.Used(), 0u);
    }
  }
}

TEST(MergeBayer, MatchesTheWeightedMeanAboveBlackOverTheWholeRow) {
  // 100 columns: the work rectangle is 96 wide, the gains still cover the last
  // four columns. Grids vary across and down (the 8-pixel grids' row stride is
  // their bordered width).
  for (int black : {64, 65}) {
    BayerRig r(100, 72, black);
    r.RandomGrids(21 + black);
    std::mt19937 rng(3);
    for (auto& g : r.gain[0]) g = (u16)(rng() % 2048);
    for (int s = 1; s < HDRF_SLOTS; ++s) r.gain[s] = r.gain[0];
    const std::vector<u16> f[3] = {r.frame[0], r.frame[1], r.frame[2]};
    vltest::MemArena arena;
    ASSERT_EQ(r.RunJobs(arena.h()), 0);
    int bad = 0;
    for (int y = 0; y < r.rect.height; ++y)
      for (int x = 0; x < r.W; ++x)
        if (r.frame[1][(size_t)y * r.W + x] != BandRef(r, f, x, y) && ++bad < 5)
          ADD_FAILURE() << "black " << black << " at " << x << "," << y << ": " << r.frame[1][(size_t)y * r.W + x]
                        << " vs " << BandRef(r, f, x, y);
    EXPECT_EQ(bad, 0);
    // Frames A and B are only read.
    EXPECT_TRUE(r.frame[0] == f[0] && r.frame[2] == f[2]);
  }
}

TEST(MergeBayer, EightJobsEqualOneJobOverTheRectangle) {
  BayerRig a(96, 80), b(96, 80);
  a.RandomGrids(9);
  b.RandomGrids(9);
  vltest::MemArena arena;
  ASSERT_EQ(a.RunJobs(arena.h(), 8), 0);
  ASSERT_EQ(b.RunJobs(arena.h(), 1), 0);
  EXPECT_TRUE(a.frame[1] == b.frame[1]);
}

TEST(MergeBayer, AbsentFrameIsNeverRead) {
  BayerRig r(64, 48), full(64, 48);
  r.RandomGrids(4);
  full.RandomGrids(4);
  full.FillWeights(2, 0);  // B at weight zero
  r.c->iFrameCount = 2;    // B (slot 2) absent: plane and grids gone
  r.c->bayerWeightGridB = nullptr;
  r.c->fineGridB0 = nullptr;
  r.frame[2] = std::vector<u16>();
  vltest::MemArena arena;
  u16* planes[3] = {r.frame[0].data(), r.frame[1].data(), nullptr};
  HdrRowJob job{0, 0, 48, 0};
  ASSERT_EQ(HdrGain_MergeBayer(arena.h(), &job, r.c.get(), planes, 64, 48, 128, &r.rect, nullptr, nullptr, nullptr,
                               nullptr),
            0);
  ASSERT_EQ(full.RunJobs(arena.h(), 1), 0);
  EXPECT_TRUE(r.frame[1] == full.frame[1]);
}

struct Calls {
  std::vector<u32> values;
  i32 answer = 0;
};
i32 Record(u32 p, i32 zero, void* user) {
  EXPECT_EQ(zero, 0);
  Calls* c = static_cast<Calls*>(user);
  c->values.push_back(p);
  return c->answer;
}

TEST(MergeBayer, ProgressEveryThirtyTwoRowsFromJobZeroAndSixStops) {
  BayerRig r(64, 160);
  r.RandomGrids(2);
  r.c->uProgress = 100;
  vltest::MemArena arena;
  // A band starting on row 40 first reports on row 64.
  Calls calls;
  HdrRowJob job{0, 40, 136, 40};
  ASSERT_EQ(HdrGain_MergeBayer(arena.h(), &job, r.c.get(), r.Planes(), 64, 160, 128, &r.rect, nullptr, nullptr,
                               Record, &calls),
            0);
  EXPECT_EQ(calls.values, (std::vector<u32>{100 + 24 * 75 / 96, 100 + 56 * 75 / 96, 100 + 88 * 75 / 96}));
  EXPECT_EQ(r.c->uProgress, 100u);

  // Other jobs never report; an answer of 6 stops job 0 before its first row.
  for (u32 index : {0u, 1u}) {
    BayerRig s(64, 160);
    s.RandomGrids(2);
    s.FillWeights(0, 256);  // frame A alone: a stopped row would show
    const std::vector<u16> before = s.frame[1];
    Calls stop;
    stop.answer = 6;
    HdrRowJob j{index, 0, 64, 0};
    const i32 st =
        HdrGain_MergeBayer(arena.h(), &j, s.c.get(), s.Planes(), 64, 160, 128, &s.rect, nullptr, nullptr, Record,
                           &stop);
    if (index == 0) {
      EXPECT_EQ(st, 6);
      EXPECT_EQ(stop.values.size(), 1u);
      EXPECT_TRUE(s.frame[1] == before);
    } else {
      EXPECT_EQ(st, 0);
      EXPECT_TRUE(stop.values.empty());
      EXPECT_FALSE(s.frame[1] == before);
    }
  }
  // Stopped on row 32: rows 0..31 done, the rest untouched.
  BayerRig s(64, 160);
  s.FillWeights(0, 256);
  const std::vector<u16> before = s.frame[1];
  struct Second {
    int n = 0;
  } sec;
  HdrRowJob j{0, 0, 96, 0};
  ASSERT_EQ(HdrGain_MergeBayer(
                arena.h(), &j, s.c.get(), s.Planes(), 64, 160, 128, &s.rect, nullptr, nullptr,
                [](u32, i32, void* u) -> i32 { return ++static_cast<Second*>(u)->n == 2 ? 6 : 0; }, &sec),
            6);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(s.frame[1][(size_t)y * 64 + x], y < 32 ? s.frame[0][(size_t)y * 64 + x] : before[(size_t)y * 64 + x])
          << x << "," << y;
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(MergeBayer, MissingBufferOrShortMemoryAnswersFourAndWritesNothing) {
  vltest::MemArena arena;
  // Buffers: the Bayer and gain grids, the slot's gain row, the reference's
  // plane, and the list every merge driver checks.
  const std::vector<std::string> names = {"wgridA", "wgridRef", "fgridB", "fgrid0", "gainRow", "corrGridAux",
                                          "warpRow", "toneLut", "refPlane"};
  for (const std::string& name : names) {
    BayerRig r(64, 32);
    r.FillWeights(0, 256);
    const std::vector<u16> before = r.frame[1];
    HdrFrontContext* c = r.c.get();
    u16** planes = r.Planes();
    if (name == "wgridA") c->bayerWeightGridA = nullptr;
    if (name == "wgridRef") c->bayerWeightGridRef = nullptr;
    if (name == "fgridB") c->fineGridB0 = nullptr;
    if (name == "fgrid0") c->fineGrid0 = nullptr;
    if (name == "gainRow") c->gainRow[3] = nullptr;
    if (name == "corrGridAux") c->corrGridAux = nullptr;
    if (name == "warpRow") c->warpRow[3] = nullptr;
    if (name == "toneLut") c->toneLut = nullptr;
    if (name == "refPlane") planes[1] = nullptr;
    HdrRowJob job{3, 0, 32, 0};
    EXPECT_EQ(HdrGain_MergeBayer(arena.h(), &job, c, planes, 64, 32, 128, &r.rect, nullptr, nullptr, nullptr, nullptr),
              4)
        << name;
    EXPECT_TRUE(r.frame[1] == before) << name;
    EXPECT_EQ(arena.Used(), 0u) << name;
  }
  // Each of the six row buffers failing in turn: the message, 4, nothing written.
  for (long nth = 1; nth <= 6; ++nth) {
    BayerRig r(64, 32);
    r.FillWeights(0, 256);
    const std::vector<u16> before = r.frame[1];
    HdrRowJob job{0, 0, 32, 0};
    testing::internal::CaptureStdout();
    MMemTest_FailAllocation(nth, 0);
    const i32 st =
        HdrGain_MergeBayer(arena.h(), &job, r.c.get(), r.Planes(), 64, 32, 128, &r.rect, nullptr, nullptr, nullptr,
                           nullptr);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "here no memory\n") << nth;
    EXPECT_EQ(st, 4) << nth;
    EXPECT_TRUE(r.frame[1] == before) << nth;
    EXPECT_EQ(arena.Used(), 0u) << nth;
  }
  // An empty band: 0, nothing written.
  BayerRig r(64, 32);
  r.FillWeights(0, 256);
  const std::vector<u16> before = r.frame[1];
  HdrRowJob empty{0, 16, 16, 16};
  EXPECT_EQ(HdrGain_MergeBayer(arena.h(), &empty, r.c.get(), r.Planes(), 64, 32, 128, &r.rect, nullptr, nullptr,
                               nullptr, nullptr),
            0);
  EXPECT_TRUE(r.frame[1] == before);
}

// --- whole-frame form -----------------------------------------------------------

TEST(ApplyBayer16, MatchesTheRuleInsideTheValidRectangleAnd64Outside) {
  BayerRig r(100, 72);
  r.RandomGrids(31);
  r.c->bayerValidRect[0] = 3;   // top
  r.c->bayerValidRect[1] = 5;   // left
  r.c->bayerValidRect[2] = 66;  // bottom
  r.c->bayerValidRect[3] = 97;  // right
  const std::vector<u16> f[3] = {r.frame[0], r.frame[1], r.frame[2]};
  vltest::MemArena arena(1 << 23);
  ASSERT_EQ(HdrGain_ApplyBayer16(arena.h(), r.c.get()), 0);
  int bad = 0;
  for (int y = 0; y < r.H; ++y)
    for (int x = 0; x < r.W; ++x)
      if (r.frame[1][(size_t)y * r.W + x] != WholeRef(r, f, x, y) && ++bad < 5)
        ADD_FAILURE() << x << "," << y << ": " << r.frame[1][(size_t)y * r.W + x] << " vs " << WholeRef(r, f, x, y);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(r.frame[1][0], 64);
  EXPECT_EQ(arena.Used(), 0u);
}

// Reference and A at weight 128 each with gain 2: v = (fR - 64) + (fA - 64),
// in both forms; the result is v + 64 saturated (v > 959 -> 1023, v < -64 -> 0).
TEST(ApplyBayer16, BothFormsSaturateOnEachSideOfTheLimits) {
  const int vs[] = {958, 959, 960, 961, -63, -64, -65, -66};
  const int want[] = {1022, 1023, 1023, 1023, 1, 0, 0, 0};
  for (int form = 0; form < 2; ++form) {
    BayerRig r(64, 32);
    r.FillWeights(0, 128);
    r.FillWeights(1, 128);
    r.FillGains(0, 256);
    r.FillGains(1, 256);
    for (int y = 0; y < 32; ++y)
      for (int i = 0; i < 8; ++i) {
        const int sum = vs[i] + 128;  // fR + fA
        r.frame[1][(size_t)y * 64 + i] = (u16)(sum / 2);
        r.frame[0][(size_t)y * 64 + i] = (u16)(sum - sum / 2);
      }
    vltest::MemArena arena(1 << 23);
    ASSERT_EQ(form == 0 ? HdrGain_ApplyBayer16(arena.h(), r.c.get()) : r.RunJobs(arena.h()), 0);
    for (int y = 0; y < 32; ++y)
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.frame[1][(size_t)y * 64 + i], want[i]) << "form " << form << " v " << vs[i];
  }
}

// The two forms agree where their rules do: black 64, weight grids constant
// per frame summing to 256 (the whole form's normaliser is then 128), gains
// whole multiples of one, unit gain row, the valid rectangle the whole frame.
// They differ otherwise: the whole form places the grids half a cell apart
// from the row-job form, normalises the weights and rounds each frame's gain
// product down before blending, fixes the black level at 64 and sets the
// border to 64; only the row-job form applies the slot's gain row.
TEST(ApplyBayer16, EqualsTheRowJobFormWhereTheirRulesAgree) {
  BayerRig whole(96, 80), band(96, 80);
  const i16 w[3] = {96, 64, 96}, a[3] = {256, 128, 384};
  for (BayerRig* r : {&whole, &band})
    for (int k = 0; k < 3; ++k) {
      r->FillWeights(k, w[k]);
      r->FillGains(k, a[k]);
    }
  vltest::MemArena arena(1 << 23);
  ASSERT_EQ(HdrGain_ApplyBayer16(arena.h(), whole.c.get()), 0);
  ASSERT_EQ(band.RunJobs(arena.h()), 0);
  EXPECT_TRUE(whole.frame[1] == band.frame[1]);
  EXPECT_FALSE(whole.frame[1] == whole.frame[0]);
}

TEST(ApplyBayer16, AbsentFrameIsNeverRead) {
  BayerRig r(64, 48), full(64, 48);
  r.RandomGrids(6);
  full.RandomGrids(6);
  full.FillWeights(2, 0);  // B at weight zero
  r.c->iFrameCount = 2;    // B (slot 2) absent: plane and grids gone
  r.img[2].pu8Plane[0] = nullptr;
  r.c->bayerWeightGridB = nullptr;
  r.c->fineGridB0 = nullptr;
  r.frame[2] = std::vector<u16>();
  vltest::MemArena arena(1 << 23);
  ASSERT_EQ(HdrGain_ApplyBayer16(arena.h(), r.c.get()), 0);
  ASSERT_EQ(HdrGain_ApplyBayer16(arena.h(), full.c.get()), 0);
  EXPECT_TRUE(r.frame[1] == full.frame[1]);
  // The reference itself absent: nothing to write into.
  BayerRig none(64, 48);
  none.c->iRefIdx = 2;
  none.c->iFrameCount = 2;
  EXPECT_EQ(HdrGain_ApplyBayer16(arena.h(), none.c.get()), 4);
}

TEST(ApplyBayer16, ShortMemoryOrMissingGridAnswersFourAndLeavesTheReference) {
  for (long nth = 1; nth <= 6; ++nth) {
    BayerRig r(64, 32);
    r.FillWeights(0, 256);
    const std::vector<u16> before = r.frame[1];
    vltest::MemArena arena(1 << 23);
    MMemTest_FailAllocation(nth, 0);
    const i32 st = HdrGain_ApplyBayer16(arena.h(), r.c.get());
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(st, 4) << nth;
    EXPECT_TRUE(r.frame[1] == before) << nth;
    EXPECT_EQ(arena.Used(), 0u) << nth;
  }
  for (int which = 0; which < 3; ++which) {
    BayerRig r(64, 32);
    const std::vector<u16> before = r.frame[1];
    if (which == 0) r.c->bayerWeightGridB = nullptr;
    if (which == 1) r.c->fineGridA0 = nullptr;
    if (which == 2) r.c->bayerWeightNorm = nullptr;
    vltest::MemArena arena(1 << 23);
    EXPECT_EQ(HdrGain_ApplyBayer16(arena.h(), r.c.get()), 4) << which;
    EXPECT_TRUE(r.frame[1] == before) << which;
  }
}

}  // namespace
