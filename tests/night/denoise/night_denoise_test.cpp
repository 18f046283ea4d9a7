// The two denoise passes: strength lookups on worked levels, the method each
// setting runs (the pass equals a direct call of that method with the
// looked-up strength), statuses passed on, and levels of 0.
#include "night/denoise/night_denoise.h"

#include <gtest/gtest.h>

#include "denoise_ref.h"
#include "night/align/night_skin_smooth.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

using dnref::Frame;

class PassTest : public vltest::PooledTest {};

NightParam Params(int keep, int level, int mode, int level2) {
  NightParam p;
  NightParam_Init(&p);
  p.iKeepMerged = keep;
  p.iDenoiseLevel = level;
  p.iDenoiseMode = mode;
  p.iDenoiseLevel2 = level2;
  return p;
}

TEST(PassTables, WorkedStrengths) {
  struct F {
    int level;
    float first, chroma;
    long long size;
  };
  const F table[] = {
      {0, 0, 0, 0},           {1, 1, 2.5f, 4},  {2, 2, 5, 7},      {3, 2.5f, 5, 9},
      {4, 3, 5, 9},           {5, 3, 7.5f, 11}, {7, 4, 12.5f, 13}, {9, 7.5f, 15, 15},
      {11, 12.5f, 17.5f, 18}, {17, 40, 40, 27}, {19, 60, 60, 29},  {20, 70, 70, 29},
  };
  for (const auto& t : table) {
    EXPECT_FLOAT_EQ(NightDenoise_FirstStrength(t.level), t.first) << t.level;
    EXPECT_FLOAT_EQ(NightDenoise_ChromaStrength(t.level), t.chroma) << t.level;
    EXPECT_EQ(NightDenoise_GuidedSize(t.level), t.size) << t.level;
  }
}

TEST_F(PassTest, LevelsOfZeroTouchNothingAndAllocateNothing) {
  Frame f = dnref::MakeFrame(0x802, 64, 48, 1), g = f, before = f;
  for (int keep : {0, 1, 2}) {
    const NightParam p = Params(keep, 0, keep & 1, 0);
    vltest::AllocFailure count(1000000);
    EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &f.f, &g.f, &p, 30), VL_OK);
    EXPECT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &f.f, &p), VL_OK);
    EXPECT_EQ(count.Count(), 0);
    EXPECT_TRUE(f == before);
  }
}

TEST_F(PassTest, UnknownMethodsDoNothing) {
  Frame f = dnref::MakeFrame(0x802, 64, 48, 1), g = f, before = f;
  for (int v : {3, -1}) {
    const NightParam p = Params(v, 10, v, 10);
    EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &f.f, &g.f, &p, 30), VL_OK);
    EXPECT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &f.f, &p), VL_OK);
    EXPECT_TRUE(f == before);
  }
}

// First pass, method 1: the luma range filter at the looked-up strength, or
// noise / 4 for level -1.
TEST_F(PassTest, FirstPassRangeFilterStrengths) {
  struct C {
    int level, noise;
    float s;
  };
  for (const C& c : {C{-1, 30, 7.5f}, C{-1, 3, 0.75f}, C{9, 99, 7.5f}, C{20, 0, 70.0f}}) {
    Frame a = dnref::MakeFrame(0x802, 90, 70, c.level + c.noise), b = a;
    const NightParam p = Params(1, c.level, 0, 0);
    ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &a.f, nullptr, &p, c.noise), VL_OK);
    ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &b.f, nullptr, c.s, -1.0f), VL_OK);
    EXPECT_TRUE(a == b) << c.level << " " << c.noise;
  }
  // 7.5 is not 7 or 8: the strengths above are told apart.
  Frame a = dnref::MakeFrame(0x802, 90, 70, 1), b = a, c = a;
  NightPyr_RangeDenoise(0, pool_, &a.f, nullptr, 7.5f, -1.0f);
  NightPyr_RangeDenoise(0, pool_, &b.f, nullptr, 7.0f, -1.0f);
  NightPyr_RangeDenoise(0, pool_, &c.f, nullptr, 8.0f, -1.0f);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == c);
}

// Method 2: the skin-aware smoothing inside the 8-pixel inset rectangle.
TEST_F(PassTest, FirstPassSkinSmoothingStrengths) {
  struct C {
    int level, noise;
    float s;
  };
  for (const C& c : {C{-1, 30, 30.0f}, C{7, 99, 4.0f}}) {
    Frame a = dnref::MakeFrame(0x802, 96, 72, 7), b = a;
    const NightParam p = Params(2, c.level, 0, 0);
    ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &a.f, nullptr, &p, c.noise), VL_OK);
    ASSERT_EQ(NightAlign_SkinSmooth(0, pool_, &b.f, nullptr, NightPoint{8, 8}, NightPoint{88, 64}, 1, c.s, 0.0f),
              VL_OK);
    EXPECT_TRUE(a == b) << c.level;
    EXPECT_FALSE(a == dnref::MakeFrame(0x802, 96, 72, 7));
  }
}

TEST_F(PassTest, SecondPassMethods) {
  // Mode 0: chroma range filter at the chroma strength of the level.
  for (int level : {3, 5, 20}) {
    Frame a = dnref::MakeFrame(0x802, 90, 70, level), b = a;
    const NightParam p = Params(0, 0, 0, level);
    ASSERT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &a.f, &p), VL_OK);
    ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &b.f, nullptr, -1.0f, NightDenoise_ChromaStrength(level)), VL_OK);
    EXPECT_TRUE(a == b) << level;
  }
  // Mode 1, level 3: guided size 9 (radius 5). The sub-sampled filter works
  // at radius 5 / 4 = 1, which size 15 (radius 8, 2 sub-sampled) is not.
  Frame a = dnref::MakeFrame(0x802, 96, 80, 2), b = a, c = a;
  const NightParam p = Params(0, 0, 1, 3);
  ASSERT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &a.f, &p), VL_OK);
  ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &b.f, 9), VL_OK);
  ASSERT_EQ(NightChroma_GuidedDenoise(0, pool_, &c.f, 15), VL_OK);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

// Failures of any method reach the caller (a failed pass must not look like
// a finished one).
TEST_F(PassTest, StatusesArePassedOn) {
  Frame f = dnref::MakeFrame(0x802, 96, 72, 3), g = f;
  const Frame before = f;
  for (int keep : {0, 1, 2}) {
    for (int level : {10, -1}) {
      const NightParam p = Params(keep, level, 0, 0);
      vltest::AllocFailure fail(1, true);
      EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &f.f, &g.f, &p, 20), VL_NO_MEMORY) << keep << " " << level;
    }
  }
  for (int mode : {0, 1}) {
    const NightParam p = Params(0, 0, mode, 10);
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &f.f, &p), VL_NO_MEMORY) << mode;
  }
  EXPECT_TRUE(f == before);
}

TEST_F(PassTest, NullArgumentsAreRefused) {
  Frame f = dnref::MakeFrame(0x802, 32, 32, 1);
  const NightParam p = Params(1, 10, 0, 10);
  EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &f.f, nullptr, nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, nullptr, nullptr, &p, 0), VL_BAD_ARG);
  EXPECT_EQ(NightWavelet_DenoiseByLevel(0, pool_, nullptr, &p), VL_BAD_ARG);
  // Method 0 refuses a guide of another size (it would be read past its end).
  const NightParam p0 = Params(0, 10, 0, 0);
  Frame big = dnref::MakeFrame(0x802, 64, 48, 2), small = dnref::MakeFrame(0x802, 62, 48, 3),
        shortG = dnref::MakeFrame(0x802, 64, 46, 3);
  const Frame before = big;
  EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &big.f, &small.f, &p0, 0), VL_BAD_ARG);
  EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &big.f, &shortG.f, &p0, 0), VL_BAD_ARG);
  EXPECT_TRUE(big == before);
  EXPECT_EQ(NightWavelet_DenoiseByLevel(0, pool_, &f.f, nullptr), VL_BAD_ARG);
}

}  // namespace

namespace {

// Every method gives the same bytes with no pool and with pools of 1 to 4
// workers.
TEST(PassThreads, ResultsDoNotDependOnThePool) {
  vltest::PoolLadder ladder(4);
  for (int k = 0; k < 5; ++k) {
    const Frame start = dnref::MakeFrame(0x802, 132, 100, 40 + k);  // level 3 of 100 rows has 13
    const Frame guide = dnref::MakeFrame(0x802, 132, 100, 50 + k);
    const NightParam p = Params(k < 3 ? k : 0, k < 3 ? (k == 0 ? -1 : 12) : 0, k == 4 ? 1 : 0, k < 3 ? 0 : 12);
    Frame first;
    bool have = false;
    for (WorkerPool* pool : ladder.All()) {
      Frame f = start, g = guide;
      ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool, &f.f, &g.f, &p, 20), VL_OK);
      ASSERT_EQ(NightWavelet_DenoiseByLevel(0, pool, &f.f, &p), VL_OK);
      if (!have) {
        first = f, have = true;
        EXPECT_FALSE(f == start) << k;
      } else {
        EXPECT_TRUE(f == first) << k;
      }
    }
  }
}

}  // namespace

namespace {

// Every method over a spread of small and odd sizes: exact-size planes, so
// the sanitizer build sees any read or write past a plane; each run answers
// 0 and leaves the padding bytes alone.
TEST(PassSizes, OddAndSmallSizesStayInsideTheirPlanes) {
  vltest::ScopedPool pool(3);
  cv::RNG rng(2024);
  for (int i = 0; i < 40; ++i) {
    const int w = rng.uniform(1, 90), h = rng.uniform(1, 70);
    const u32 fmt = i % 3 == 0 ? 0x601u : (i % 3 == 1 ? 0x802u : 0x801u);
    for (int k = 0; k < 5; ++k) {
      Frame f = dnref::MakeFrame(fmt, w, h, i * 5 + k), g = dnref::MakeFrame(fmt, w, h, 99);
      const Frame before = f;
      const NightParam p = Params(k < 3 ? k : 0, k < 3 ? (k == 0 ? -1 : 15) : 0, k == 4 ? 1 : 0, k < 3 ? 0 : 15);
      ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool, &f.f, &g.f, &p, 25), VL_OK) << w << "x" << h << " " << k;
      ASSERT_EQ(NightWavelet_DenoiseByLevel(0, pool, &f.f, &p), VL_OK) << w << "x" << h << " " << k;
      // Bytes past each row's image bytes are untouched. (The shared chroma
      // doubling copies a whole pitch into the last row of an odd-height
      // plane; the guided method's last chroma row is left out for that.)
      const int cols[3] = {w, fmt == 0x601 ? w / 2 : (w & ~1), fmt == 0x601 ? w / 2 : 0};
      const bool lastRowCopied = k == 4 && fmt != 0x601 && (h / 2) % 2 == 1;
      const int rows[3] = {h, h / 2 - (lastRowCopied ? 1 : 0), fmt == 0x601 ? h / 2 : 0};
      for (int pl = 0; pl < 3; ++pl)
        for (int y = 0; y < rows[pl]; ++y)
          for (int x = cols[pl]; x < f.f.iPitch[pl]; ++x)
            ASSERT_EQ(f.p[pl][y * f.f.iPitch[pl] + x], before.p[pl][y * f.f.iPitch[pl] + x])
                << pl << " " << w << "x" << h << " fmt " << fmt << " method " << k << " row " << y << " col " << x;
    }
  }
}

}  // namespace
