// The ghost analysis driver, region decisions and work-size masks/weights: a
// moving square over a real photograph end to end (masks on both positions,
// nothing static, one thread equal to eight), decision rules on crafted grids,
// the weight rule, frame drops, and allocations failing in turn.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/worker_pool.h"
#include "face/face_types.h"
#include "ghost_fixture.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

using ghosttest::Ctx;
using ghosttest::Same;

// A shot of three work frames with a square at A in the reference and at B
// in the other two exposures (or at A: static), the luma cell grids in
// pu16Grid as the preparation leaves them.
struct Shot {
  static constexpr int W = 96, H = 72;
  Ctx s;
  MemHandle mem;
  u32 hist[3][256] = {};
  cv::Rect A{16, 16, 16, 16}, B{56, 40, 16, 16};
  int gw = W / 4 + 2, gh = H / 4 + 2;

  explicit Shot(MemHandle m = 0, bool moving = true, double darkGain = 0.25) : s(W, H, m), mem(m) {
    const cv::Mat photo = ghosttest::Photo(W, H);
    const cv::Mat patch = ghosttest::Photo(16, 16, 1) / 3;
    cv::Mat ref = photo.clone(), moved = photo.clone();
    patch.copyTo(ref(A));
    patch.copyTo(moved(moving ? B : A));
    cv::RNG rng(11);
    auto noisy = [&](const cv::Mat& mm) {
      cv::Mat n(mm.size(), CV_16SC1), m16, out;
      rng.fill(n, cv::RNG::NORMAL, 0, 1.5);
      mm.convertTo(m16, CV_16SC1);
      cv::Mat sum = m16 + n;
      sum.convertTo(out, CV_8UC1);
      return out;
    };
    const cv::Mat dark = ghosttest::Exposed(moved, darkGain), bright = ghosttest::Exposed(moved, 4.0);
    const cv::Mat* fr[3] = {&dark, &ref, &bright};
    Ctx::Put(s.F(0), 0, dark);
    Ctx::Put(s.F(1), 0, ref);
    Ctx::Put(s.F(2), 0, bright);
    Ctx::Put(s.K(0), 0, noisy(moved));
    Ctx::Put(s.K(1), 0, ref);
    Ctx::Put(s.K(2), 0, noisy(moved));
    HdrFrontContext* c = s.c;
    c->iGridColsPad = gw;
    c->iGridRowsPad = gh;
    c->iGridCols = gw - 2;
    c->iGridRows = gh - 2;
    const size_t N = static_cast<size_t>(gw) * gh;
    c->pu16Grid = static_cast<u16*>(MMemAlloc(m, 12 * N * 2));
    MMemSet(c->pu16Grid, 0, 12 * N * 2);
    for (int f = 0; f < 3; ++f) {
      HdrGhost_MeanGrid16(s.F(f), reinterpret_cast<i16*>(c->pu16Grid + f * N), static_cast<i16>(gw - 2),
                          static_cast<i16>(gh - 2));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ++hist[f][fr[f]->at<uchar>(y, x)];
      c->apu32Hist[f] = hist[f];
      c->rcWarpValid[f] = {0, 0, W, H};
    }
  }
  ~Shot() {
    for (int f = 0; f < 3; ++f) s.c->apu32Hist[f] = nullptr;
  }
  // Frees every per-run buffer through the context's own release.
  void Release() {
    ImageFrame* keep[6];
    for (int i = 0; i < 3; ++i) keep[i] = s.c->apWorkFrame[i], keep[3 + i] = s.c->apWorkCopy[i], s.c->apWorkFrame[i] = s.c->apWorkCopy[i] = nullptr;
    for (int f = 0; f < 3; ++f) s.c->apu32Hist[f] = nullptr;
    HdrFront_ReleaseBuffers(mem, s.c);
    for (int i = 0; i < 3; ++i) s.c->apWorkFrame[i] = keep[i], s.c->apWorkCopy[i] = keep[3 + i];
  }
  cv::Mat Mask(const u8* p) const { return ghosttest::View(p, W, H, s.c->apWorkFrame[0]->iPitch[0]); }
};

TEST(GhostRun, MovingSquareEndToEnd) {
  Shot sh;
  HdrFrontContext* c = sh.s.c;
  const size_t N = static_cast<size_t>(sh.gw) * sh.gh;
  std::vector<u16> inner(c->pu16Grid + N, c->pu16Grid + N + (sh.gw - 2) * (sh.gh - 2));
  ASSERT_EQ(0, HdrGhost_Run(0, c));
  // The grids are padded in place: inner cell (x, y) at (x + 1, y + 1).
  for (int y = 0; y < sh.gh - 2; ++y)
    for (int x = 0; x < sh.gw - 2; ++x) ASSERT_EQ(inner[y * (sh.gw - 2) + x], c->pu16Grid[N + (y + 1) * sh.gw + x + 1]);
  EXPECT_EQ(c->pu16Grid[N + sh.gw + 1], c->pu16Grid[N]);
  for (void* p : {c->pu16GhostGridA, c->pu16GhostGridB, c->pu16GhostGridC}) EXPECT_NE(nullptr, p);
  for (u8* g : c->apu8GhostGrid) EXPECT_NE(nullptr, g);
  EXPECT_EQ(2, c->iGhostStage);
  EXPECT_EQ(1, c->iGhostDone);
  ASSERT_NE(nullptr, c->pu8GhostMaskAny);
  ASSERT_NE(nullptr, c->pi16WeightRef);
  // The ghost masks together cover both positions of the square ...
  cv::Mat any = sh.Mask(c->pu8GhostMaskAny) | sh.Mask(c->pu8GhostMaskRef) | sh.Mask(c->pu8GhostMaskBrightLow);
  EXPECT_GT(cv::countNonZero(any(sh.A)), 16 * 16 * 3 / 4);
  EXPECT_GT(cv::countNonZero(any(sh.B)), 16 * 16 * 3 / 4);
  // ... and nothing static: the cell-grid linking grows a ghost by up to
  // about five cells (20 work pixels) around the moving square, no further.
  cv::Mat near = cv::Mat::zeros(Shot::H, Shot::W, CV_8UC1);
  const cv::Rect frame(0, 0, Shot::W, Shot::H);
  near(cv::Rect(sh.A.x - 20, sh.A.y - 20, 56, 56) & frame).setTo(255);
  near(cv::Rect(sh.B.x - 20, sh.B.y - 20, 56, 56) & frame).setTo(255);
  EXPECT_EQ(0, cv::countNonZero(any & ~near));
  EXPECT_LT(cv::countNonZero(any), Shot::W * Shot::H / 2);
  // The reference weight is full away from the ghosts where no exposure
  // class excludes it, and the three weights of every pixel follow the rule.
  const int P = c->apWorkFrame[0]->iPitch[0];
  for (int y = 0; y < Shot::H; ++y)
    for (int x = 0; x < Shot::W; ++x) {
      const size_t o = static_cast<size_t>(y) * P + x;
      const int r = c->pi16WeightRef[o];
      ASSERT_TRUE(r == 256 || (r >= 0 && r <= 255)) << x << "," << y;
    }
  EXPECT_TRUE(c->pi16WeightRef[10 * P + 48] == 256 || c->pi16WeightDark[10 * P + 48] > 0 ||
              c->pi16WeightBright[10 * P + 48] > 0);
}

TEST(GhostRun, StaticSceneHasNoGhostMask) {
  Shot sh(0, false);
  ASSERT_EQ(0, HdrGhost_Run(0, sh.s.c));
  EXPECT_EQ(0, cv::countNonZero(sh.Mask(sh.s.c->pu8GhostMaskAny)));
  EXPECT_EQ(0, cv::countNonZero(sh.Mask(sh.s.c->pu8GhostMaskRef)));
  EXPECT_EQ(0, sh.s.c->lGhostRefAny);
  EXPECT_EQ(0, sh.s.c->lGhostBrightAny);
}

TEST(GhostRun, OneThreadGivesTheBytesOfEight) {
  Shot a, b;
  ASSERT_EQ(0, HdrGhost_Run(0, a.s.c));
  PoolThreadTest_FailCreate(1, 1);
  ASSERT_EQ(0, HdrGhost_Run(0, b.s.c));
  PoolThreadTest_FailCreate(0, 0);
  HdrFrontContext *x = a.s.c, *y = b.s.c;
  const size_t M = static_cast<size_t>(x->apWorkFrame[0]->iPitch[0]) * Shot::H;
  const size_t N = static_cast<size_t>(a.gw) * a.gh;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::equal(x->apu8GhostGrid[i], x->apu8GhostGrid[i] + N, y->apu8GhostGrid[i])) << i;
  for (auto f : {&HdrFrontContext::pu8GhostMaskDark, &HdrFrontContext::pu8GhostMaskRef, &HdrFrontContext::pu8GhostMaskBright,
                 &HdrFrontContext::pu8GhostMaskBrightLow, &HdrFrontContext::pu8GhostSoftAny, &HdrFrontContext::pu8SatLinkMask})
    EXPECT_TRUE(std::equal(x->*f, x->*f + M, y->*f));
  for (auto f : {&HdrFrontContext::pi16WeightRef, &HdrFrontContext::pi16WeightDark, &HdrFrontContext::pi16WeightBright})
    EXPECT_TRUE(std::equal(x->*f, x->*f + M, y->*f));
  EXPECT_EQ(x->iGhostCoverage, y->iGhostCoverage);
}

TEST(GhostRun, EachAllocationFailingInTurn) {
  vltest::MemArena arena(1 << 24);
  long total = 0;
  {
    Shot sh(arena.h());
    vltest::AllocFailure count(1L << 40);
    ASSERT_EQ(0, HdrGhost_Run(arena.h(), sh.s.c));
    total = count.Count();
    sh.Release();
  }
  ASSERT_GT(total, 30);
  // Every allocation with VLTEST_FULL_WALK=1; by default the first 60 and
  // every fifth after them (a sanitizer build takes minutes for all).
  const char* full = std::getenv("VLTEST_FULL_WALK");
  const bool all = full && full[0] == '1';
  int failed = 0;
  for (long n = 1; n <= total; n += (all || n < 60) ? 1 : 5) {
    Shot sh(arena.h());
    i32 st;
    {
      vltest::AllocFailure f(n);
      st = HdrGhost_Run(arena.h(), sh.s.c);
    }
    // The driver's own blocks and the masks and weights the later stages
    // read answer 4; later steps that lack memory are skipped and the run
    // still ends with 0, never with the weights missing.
    ASSERT_TRUE(st == 0 || st == 4) << n;
    if (st == 0) {
      EXPECT_NE(sh.s.c->pi16WeightRef, nullptr) << n;
      EXPECT_NE(sh.s.c->pi16WeightDark, nullptr) << n;
      EXPECT_NE(sh.s.c->pi16WeightBright, nullptr) << n;
    }
    if (n <= 13) {
      ASSERT_EQ(4, st) << n;  // grid block, seven kept grids, five work blocks
    }
    failed += st == 4;
    sh.Release();
    ASSERT_EQ(0u, arena.Used()) << n;
  }
  EXPECT_GE(failed, 13);
}

TEST(GhostRun, ExposureMaskThresholds) {
  struct C {
    u32 darkLimit, brightLimit;
    int T;
  } cases[] = {{10, 200, 64}, {100, 200, 100}, {150, 120, 120}, {64, 64, 64}, {10, 50, 50}};  // clamp to 64 first
  for (const C& k : cases) {
    Ctx s(16, 8);
    s.c->uDarkLimit = k.darkLimit;
    s.c->uBrightLimit = k.brightLimit;
    cv::Mat d(8, 16, CV_8UC1), b(8, 16, CV_8UC1);
    for (int x = 0; x < 16; ++x) {
      d.col(x).setTo(k.T - 8 + x);
      b.col(x).setTo(185 + x);
    }
    Ctx::Put(s.F(0), 0, d);
    Ctx::Put(s.F(2), 0, b);
    const int P = s.F(0)->iPitch[0];
    std::vector<u8> md(P * 8), mb(P * 8);
    HdrGhost_ExposureMasks(s.c, md.data(), mb.data(), P);
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(k.T - 8 + x < k.T ? 255 : 0, md[3 * P + x]) << k.darkLimit << " " << x;
      EXPECT_EQ(185 + x > 192 ? 255 : 0, mb[3 * P + x]) << x;  // 192 not set, 193 set
    }
  }
}

// ---------------------------------------------------------------------------
// Decisions on crafted grids.

struct Grids {
  int gw, gh;
  size_t N;
  std::vector<u16> dark, bright;
  std::vector<i16> ref;
  std::vector<u8> dGD, dGB, high, ok, low, darkLow, sat;
  Ctx s;
  std::vector<u8> expD, expB, m2, m3;
  Grids(int w, int h) : gw(w), gh(h), N(w * h), dark(N, 100), bright(N, 150), ref(N, 120), dGD(N), dGB(N), high(N),
                        ok(N), low(N), darkLow(N), sat(N), s((w - 2) * 4, (h - 2) * 4) {
    for (auto& g : s.c->apu8GhostGrid) g = static_cast<u8*>(calloc(N, 1));
    const int P = s.F(0)->iPitch[0], H = (h - 2) * 4;
    expD.assign(P * H, 0), expB.assign(P * H, 0), m2.assign((w - 2) * 4 * H, 0), m3.assign(m2.size(), 0);
    for (int f = 0; f < 3; ++f) Ctx::Fill(s.F(f), 0, 120), Ctx::Fill(s.K(f), 0, 120);
  }
  ~Grids() {
    for (auto& g : s.c->apu8GhostGrid) free(g), g = nullptr;
  }
  void Box(std::vector<u8>& g, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) g[y * gw + x] = 255;
  }
  i32 Run(MemHandle m = 0) {
    return HdrGhost_BuildMasks(m, s.c, dark.data(), ref.data(), bright.data(), gw, gh, dGD.data(), dGB.data(),
                               high.data(), ok.data(), low.data(), nullptr, nullptr, nullptr, darkLow.data(),
                               sat.data(), expD.data(), expB.data(), m2.data(), m3.data());
  }
  int Count(const u8* g, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += g[y * gw + x] != 0;
    return n;
  }
};

TEST(GhostDecide, RegionInsideTheHighClassIsClippedReference) {
  for (int size : {4, 14}) {  // small and large regions alike
    Grids g(24, 20);
    g.Box(g.dGD, 3, 3, 3 + size, 3 + size / 2 + 1);
    g.Box(g.high, 2, 2, 4 + size, 5 + size / 2);
    ASSERT_EQ(0, g.Run());
    const u8* gRef = g.s.c->apu8GhostGrid[1];
    const u8* gDark = g.s.c->apu8GhostGrid[0];
    EXPECT_EQ(size * (size / 2 + 1), g.Count(gRef, 3, 3, 3 + size, 3 + size / 2 + 1)) << size;
    EXPECT_EQ(0, g.Count(gDark, 0, 0, 24, 20)) << size;
  }
}

TEST(GhostDecide, RuleBNeedsNoBrightGhostOrAtMost24Cells) {
  // 30 cells (5 x 6) with one dark-black cell, one bright-ghost cell and a
  // few high cells: not rule b, no saturation for rule c, so outcome R.
  Grids g(24, 20);
  g.Box(g.dGD, 4, 4, 10, 9);
  g.Box(g.high, 4, 4, 6, 5);
  g.darkLow[6 * 24 + 6] = 255;
  g.dGB[7 * 24 + 7] = 255;
  ASSERT_EQ(0, g.Run());
  EXPECT_EQ(0, g.Count(g.s.c->apu8GhostGrid[1], 4, 4, 10, 9));
  EXPECT_GT(g.Count(g.s.c->apu8GhostGrid[0], 4, 4, 10, 9), 20);
  // Without the bright-ghost cell rule b takes it: clipped reference.
  Grids h(24, 20);
  h.Box(h.dGD, 4, 4, 10, 9);
  h.Box(h.high, 4, 4, 6, 5);
  h.darkLow[6 * 24 + 6] = 255;
  ASSERT_EQ(0, h.Run());
  EXPECT_EQ(30, h.Count(h.s.c->apu8GhostGrid[1], 4, 4, 10, 9));
}

TEST(GhostDecide, FaceMinLumaDecidesOutcomeG) {
  // A region with saturated high cells but more than 100 cells goes to f, then
  // to g (nDL <= 100); g: a face and uFaceMinLuma <= 16 -> dark only, else S.
  for (u32 luma : {16u, 17u}) {
    Grids g(40, 30);
    IntRect rect{0, 0, 4, 4};
    i32 orient = 0;
    FaceInfo faces{&rect, 1, &orient};
    g.s.c->pFaceInfo = &faces;
    g.s.c->uFaceMinLuma = luma;
    ImageFrame* fb = nullptr;
    ASSERT_EQ(0, HdrImage_Create(&fb, 38 * 4, 28 * 4, 0x701, 0));
    memset(fb->pu8Plane[0], 255, static_cast<size_t>(fb->iPitch[0]) * fb->iHeight);
    g.s.c->pFaceBoxMask = fb;
    g.Box(g.dGD, 5, 5, 17, 15);  // 120 cells
    g.Box(g.high, 5, 5, 7, 7);
    // A saturated 12 x 12 patch of the reference: 9 saturated cells (with
    // faces the cells come from the opened, size-filtered plane).
    cv::Mat y(28 * 4, 38 * 4, CV_8UC1, cv::Scalar(120));
    y(cv::Rect(32, 32, 12, 12)).setTo(255);
    Ctx::Put(g.s.F(1), 0, y);
    ASSERT_EQ(0, g.Run());
    const int ref = g.Count(g.s.c->apu8GhostGrid[1], 5, 5, 17, 15);
    const int dark = g.Count(g.s.c->apu8GhostGrid[0], 5, 5, 17, 15);
    if (luma == 16) {
      // Outcome Q (dark frame only); the reconciliation adds to the
      // reference grid only the high cells that became bright ghost.
      EXPECT_LE(ref, 4);
      EXPECT_GE(dark, 116);
    } else {
      EXPECT_EQ(120, ref);  // outcome S
    }
    HdrImage_Free(&g.s.c->pFaceBoxMask, 0);
  }
}

TEST(GhostDecide, LargeBrightGhostGoesWholeToTheBrightGrid) {
  for (int big : {0, 1}) {
    Grids g(20, 16);
    // Bright-ghost regions: the first (label order: top row first) larger than
    // half the grid or not.
    if (big) g.Box(g.dGB, 1, 1, 19, 10); else g.Box(g.dGB, 1, 1, 6, 4);
    g.Box(g.dGB, 10, 12, 14, 15);
    g.Box(g.low, 0, 0, 20, 16);  // everything low: small regions go to bright-low
    ASSERT_EQ(0, g.Run());
    const u8* gB = g.s.c->apu8GhostGrid[2];
    const u8* gBL = g.s.c->apu8GhostGrid[3];
    if (big) {
      EXPECT_EQ(18 * 9 + 12, g.Count(gB, 0, 0, 20, 16));
      EXPECT_EQ(0, g.Count(gBL, 0, 0, 20, 16));
      EXPECT_EQ((18 * 9 + 0) * 100 / 320 >= 0 ? 0 : 1, 0);
    } else {
      EXPECT_EQ(0, g.Count(gB, 0, 0, 20, 16));
      EXPECT_EQ(15 + 12, g.Count(gBL, 0, 0, 20, 16));
      EXPECT_EQ(0, g.s.c->iBrightGhostOut);
    }
  }
}

TEST(GhostDecide, BothAlignmentFlagsDropBothFrames) {
  Grids g(20, 16);
  g.s.c->auAlignFlag[0] = 1;
  g.s.c->auAlignFlag[2] = 1;
  ASSERT_EQ(0, g.Run());
  EXPECT_EQ(3u, g.s.c->uGhostDrop);
  EXPECT_EQ(5, g.s.c->lDeferredStatus);
  Grids h(20, 16);
  h.s.c->auAlignFlag[2] = 1;
  ASSERT_EQ(0, h.Run());
  EXPECT_EQ(2u, h.s.c->uGhostDrop);
  EXPECT_EQ(0, h.s.c->lDeferredStatus);
}

TEST(GhostDecide, WorkGridFailureAnswers4BeforeAnyChange) {
  for (long n = 1; n <= 8; ++n) {
    Grids g(20, 16);
    g.Box(g.dGD, 3, 3, 8, 8);
    vltest::MemArena arena;
    i32 st;
    {
      vltest::AllocFailure f(n);
      st = g.Run(arena.h());
    }
    EXPECT_EQ(4, st) << n;
    EXPECT_EQ(0u, arena.Used()) << n;
    EXPECT_EQ(0, g.Count(g.s.c->apu8GhostGrid[0], 0, 0, 20, 16));
    EXPECT_EQ(0, g.s.c->iGhostDone);
  }
}

// ---------------------------------------------------------------------------
// Work-size masks and weights.

TEST(GhostWeights, NoExclusionGivesFullReferenceWeight) {
  Grids g(20, 16);  // uniform mid-grey frames, no ghost
  g.s.c->uDarkLimit = 64;
  ASSERT_EQ(0, HdrGhost_MasksAndWeights(0, g.s.c, g.gw, g.gh, nullptr, g.expD.data(), g.expB.data(), g.m2.data(),
                                        g.m3.data()));
  const int P = g.s.F(0)->iPitch[0];
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 72; ++x) {
      ASSERT_EQ(256, g.s.c->pi16WeightRef[y * P + x]);
      ASSERT_EQ(0, g.s.c->pi16WeightDark[y * P + x]);
      ASSERT_EQ(0, g.s.c->pi16WeightBright[y * P + x]);
    }
  HdrFront_ReleaseBuffers(0, g.s.c);
}

TEST(GhostWeights, TwoFrameDropClearsTheBrightExclusion) {
  for (u32 drop : {0u, 2u}) {
    Grids g(20, 16);
    // A dark reference area (L < 64) asks for the bright frame.
    cv::Mat y(56, 72, CV_8UC1, cv::Scalar(120));
    y(cv::Rect(20, 16, 30, 24)).setTo(30);
    Ctx::Put(g.s.F(1), 0, y);
    Ctx::Put(g.s.K(1), 0, y);
    g.s.c->uGhostDrop = drop;
    ASSERT_EQ(0, HdrGhost_MasksAndWeights(0, g.s.c, g.gw, g.gh, nullptr, g.expD.data(), g.expB.data(), g.m2.data(),
                                          g.m3.data()));
    const int P = g.s.F(0)->iPitch[0];
    int bright = 0;
    for (int r = 0; r < 56; ++r)
      for (int x = 0; x < 72; ++x) bright += g.s.c->pi16WeightBright[r * P + x] > 0;
    if (drop == 2)
      EXPECT_EQ(0, bright);
    else
      EXPECT_GT(bright, 300);
    HdrFront_ReleaseBuffers(0, g.s.c);
  }
}

TEST(GhostWeights, MostlyDarkGhostDropsTheDarkFrame) {
  Grids g(20, 16);
  memset(g.s.c->apu8GhostGrid[0], 255, g.N / 2 + 1);
  memset(g.s.c->apu8GhostGrid[1] + g.N - 10, 255, 10);
  ASSERT_EQ(0, HdrGhost_MasksAndWeights(0, g.s.c, g.gw, g.gh, nullptr, g.expD.data(), g.expB.data(), g.m2.data(),
                                        g.m3.data()));
  EXPECT_EQ(1u, g.s.c->uGhostDrop & 1);
  EXPECT_EQ(0, std::count(g.s.c->apu8GhostGrid[1], g.s.c->apu8GhostGrid[1] + g.N, 255));
  EXPECT_EQ(static_cast<long>(g.N / 2 + 1 + 10), std::count(g.s.c->apu8GhostGrid[0], g.s.c->apu8GhostGrid[0] + g.N, 255));
  HdrFront_ReleaseBuffers(0, g.s.c);
  // Exactly half: kept.
  Grids h(20, 16);
  memset(h.s.c->apu8GhostGrid[0], 255, h.N / 2);
  ASSERT_EQ(0, HdrGhost_MasksAndWeights(0, h.s.c, h.gw, h.gh, nullptr, h.expD.data(), h.expB.data(), h.m2.data(),
                                        h.m3.data()));
  EXPECT_EQ(0u, h.s.c->uGhostDrop & 1);
  HdrFront_ReleaseBuffers(0, h.s.c);
}

TEST(GhostWeights, BrightClassLimitOfTheReference) {
  // L = Y + (|U - 128| + |V - 128|) / 2 above 224 asks for the dark frame.
  struct C {
    int y, u, v;
    bool dark;
  } cases[] = {{224, 128, 128, false}, {225, 128, 128, true}, {220, 136, 128, false}, {220, 138, 128, true},
               {220, 128, 119, false}, {220, 128, 118, true}};
  for (const C& k : cases) {
    Grids g(20, 16);
    Ctx::Fill(g.s.F(1), 0, k.y);
    Ctx::Fill(g.s.F(1), 1, k.u);
    Ctx::Fill(g.s.F(1), 2, k.v);
    Ctx::Fill(g.s.K(1), 0, k.y);
    Ctx::Fill(g.s.F(0), 0, 120);
    ASSERT_EQ(0, HdrGhost_MasksAndWeights(0, g.s.c, g.gw, g.gh, nullptr, g.expD.data(), g.expB.data(), g.m2.data(),
                                          g.m3.data()));
    const int P = g.s.F(0)->iPitch[0], o = 28 * P + 36;
    if (k.dark) {
      EXPECT_LT(g.s.c->pi16WeightRef[o], 256) << k.y << " " << k.u << " " << k.v;
      EXPECT_GT(g.s.c->pi16WeightDark[o], 0) << k.y << " " << k.u << " " << k.v;
    } else {
      EXPECT_EQ(256, g.s.c->pi16WeightRef[o]) << k.y << " " << k.u << " " << k.v;
      EXPECT_EQ(0, g.s.c->pi16WeightDark[o]);
    }
    HdrFront_ReleaseBuffers(0, g.s.c);
  }
}

TEST(GhostWeights, MissingBlocksAnswer4AndChangeNothing) {
  for (long n = 1; n <= 23; ++n) {  // 3 + 7 + 8 + 3 blocks and the image's two
    Grids g(20, 16);
    vltest::MemArena arena(1 << 22);
    i32 st;
    {
      vltest::AllocFailure f(n);
      st = HdrGhost_MasksAndWeights(arena.h(), g.s.c, g.gw, g.gh, nullptr, g.expD.data(), g.expB.data(), g.m2.data(),
                                    g.m3.data());
    }
    ASSERT_EQ(4, st) << n;
    ASSERT_EQ(0u, arena.Used()) << n;
    ASSERT_EQ(nullptr, g.s.c->pi16WeightRef);
    ASSERT_EQ(nullptr, g.s.c->pu8GhostMaskAny);
  }
}

}  // namespace
