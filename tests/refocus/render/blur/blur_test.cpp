/*
 * Checks the luma and chroma aperture blurs against slow double-precision means summed straight
 * from the kernels' rectangles. Scene builds a context with its sum tables, the blur-level tables
 * and padded copies of the same planes; the blurs read the tables, and the expected values come
 * from the copies. SetLevels must run before the scene's block flags are used, because they decide
 * whether a run of eight pixels is held to the exact rule or to the fast step's tolerance of one.
 * Other tests compare scalar with NEON output, a full worker pool with none, and the reciprocal
 * estimate with known values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <opencv2/imgproc.hpp>

#include "refocus/render/aperture_blur.h"
#include "refocus/render/aperture_lanes.h"
#include "refocus/render/blur_level.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_sat.h"
#include "refocus/render/render_setup.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"
#include "support/render_fixture.h"

namespace {

// A luma scene on a context with its set-up, weights and tables.
struct Scene {
  vltest::RenderCtx ctx;
  // A view into the middle of the padded weight plane, so filling it fills that plane too; its
  // reference count keeps the larger buffer alive.
  cv::Mat weights;   // H x W, i16
  cv::Mat Wp, Lp;    // padded weights (0 margin) and luma (reflected), as doubles
  cv::Mat Wcp, Ccp;  // padded half weights and chroma
  cv::Mat level, flags;
  std::vector<u32> count, ccount;
  std::vector<const i32*> offs, coffs;
  // Looked up by level. An index of -2 or less keeps the source, -1 fades between source and
  // kernel 0, and 0 or more names a kernel; chroma keeps its source on every negative index.
  std::vector<i16> index, cindex;
  std::vector<u16> fraction;
  // Margins around the luma and chroma planes. A luma diameter of 21 gives p = 10 and pc = 5; the
  // floor of 1 applies when the diameter is below 4.
  int p = 0, pc = 0;

  Scene(WorkerPool* pool, int W, int H, int lvl, cv::Mat luma, cv::Mat chroma, int wLo, int wHi, uint32_t seed)
      : ctx(pool) {
    ctx->matLuma = luma;
    ctx->matChroma = chroma;
    Render_SetupDefault(ctx.get(), lvl);
    p = ctx->iLumaDiam / 2;
    pc = std::max(1, ctx->iLumaDiam / 4);
    // This allocation leaves the margin unset and the constructor itself fills only the centre, so
    // Wp is converted after Render_BuildSumTables, not before.
    cv::Mat padded(H + 2 * p, W + 2 * p, CV_16SC1);
    weights = padded(cv::Rect(p, p, W, H));
    vltest::RandomMat(H, W, CV_16SC1, seed, wLo, wHi).copyTo(weights);
    EXPECT_EQ(Render_BuildSumTables(ctx.get(), &ctx->matLuma, &ctx->matChroma, &weights, &padded, p), 0);
    padded.convertTo(Wp, CV_64F);
    cv::Mat lp;
    cv::copyMakeBorder(luma, lp, p, p, p, p, cv::BORDER_REFLECT_101);
    lp.convertTo(Lp, CV_64F);
    // Each half weight is the rounded mean of a 2 x 2 block, kept whole before it becomes a
    // double: 1, 2, 2 and 2 give (7 + 2) >> 2 = 2, not 1.75.
    cv::Mat wh(H / 2, W / 2, CV_64F);
    for (int y = 0; y < wh.rows; ++y)
      for (int x = 0; x < wh.cols; ++x)
        wh.at<double>(y, x) = (weights.at<i16>(2 * y, 2 * x) + weights.at<i16>(2 * y, 2 * x + 1) +
                               weights.at<i16>(2 * y + 1, 2 * x) + weights.at<i16>(2 * y + 1, 2 * x + 1) + 2) >> 2;
    // Unlike the luma weights with their margin of 0, the half weights are mirrored along with the
    // chroma, so means near the border also count samples beyond it.
    cv::copyMakeBorder(wh, Wcp, pc, pc, pc, pc, cv::BORDER_REFLECT_101);
    cv::Mat cp;
    cv::copyMakeBorder(chroma, cp, pc, pc, pc, pc, cv::BORDER_REFLECT_101);
    cp.convertTo(Ccp, CV_64FC2);
    const int nK = ctx->iLumaKernelNum, nKc = ctx->iChromaKernelNum;
    count.resize(nK);
    offs.resize(nK);
    ccount.resize(nKc);
    coffs.resize(nKc);
    BokehKernel_GatherOffsets(ctx->vecLumaKernels, count.data(), offs.data(), nK);
    BokehKernel_GatherOffsets(ctx->vecChromaKernels, ccount.data(), coffs.data(), nKc);
    index.resize(256);
    fraction.resize(256);
    cindex.resize(256);
    BlurLevel_BuildTables(index.data(), fraction.data(), 255, 20, nK, 1, 150.0f / nK);
    // Chroma passes no fraction table, as its rule uses a single kernel and never mixes two.
    BlurLevel_BuildTables(cindex.data(), nullptr, 255, 20, nKc, 0, 150.0f / (nKc + 1));
    flags.create(H, W / 4, CV_8UC1);
  }

  // Shares the pixels of l rather than copying them, then recomputes the flags. A test that
  // overrides flags must do so afterwards, since each call writes them again.
  void SetLevels(const cv::Mat& l) {
    level = l;
    LevelMap_BlockFlags(ctx->pstPool, 8, &level, &flags);
  }

  // Weighted mean of kernel k at (y, x) from the padded planes, the kernel's
  // shape taken from its rectangle bounds.
  void Sums(int k, int y, int x, double* V, double* Wt) const {
    const BokehKernel& kr = *ctx->vecLumaKernels[k];
    *V = *Wt = 0;
    // Bounds come in fours, relative to the pixel: first row, end row, first column, end column,
    // with the ends excluded. The group -1, 2, 0, 3 covers rows -1 to 1 and columns 0 to 2.
    for (size_t i = 0; i < kr.vecBounds.size(); i += 4)
      for (int dy = kr.vecBounds[i]; dy < kr.vecBounds[i + 1]; ++dy)
        for (int dx = kr.vecBounds[i + 2]; dx < kr.vecBounds[i + 3]; ++dx) {
          const double w = Wp.at<double>(y + p + dy, x + p + dx);
          *V += w * Lp.at<double>(y + p + dy, x + p + dx);
          *Wt += w;
        }
  }
  // Truncates, where the chroma check rounds: V = 10 and Wt = 4 give 2. An aperture without weight
  // returns 0 instead of dividing by zero.
  int Mean(int k, int y, int x) const {
    double V, Wt;
    Sums(k, y, x, &V, &Wt);
    return Wt == 0 ? 0 : static_cast<int>(std::trunc(V / Wt));
  }
  // The luma rule at (y, x) with level L (the pixel's own, or its group's).
  int Expected(int y, int x, int L) const {
    const int k = index[L], nK = ctx->iLumaKernelNum;
    const u32 w = fraction[L];
    const int s = ctx->matLuma.at<u8>(y, x);
    if (k <= -2) return s;
    // Fade between source and kernel 0, in 1/16384ths: with w = 4096, s = 100 and a mean of 200
    // the sum is 2056192, and the shift by 14 gives 125.
    if (k == -1) return static_cast<int>(((16384 - w) * s + Mean(0, y, x) * w + 8192) >> 14) & 255;
    // The last kernel has no successor, so this case must come before the mix below, which reads
    // kernel k + 1.
    if (k >= nK - 1) return Mean(k, y, x) & 255;
    return static_cast<int>((Mean(k + 1, y, x) * w + Mean(k, y, x) * (16384 - w) + 8192) >> 14) & 255;
  }
  // True only for the first x of a run. The column test also guards the flag reads: with 45
  // columns there are 11 flags a row, and x = 40 is turned away before flag 11 would be read past
  // the end.
  bool FastRun(int y, int x) const {
    return x < ctx->matLuma.cols - 7 && x % 8 == 0 && flags.at<u8>(y, x / 4) == 0 && flags.at<u8>(y, x / 4 + 1) == 0;
  }
};

// Levels mostly varying pixel to pixel, with flat 8-pixel stretches that the
// fast step takes.
cv::Mat MixedLevels(int H, int W, uint32_t seed) {
  cv::Mat l = vltest::RandomMat(H, W, CV_8UC1, seed, 0, 190);
  // The upper bound of uniform is excluded, so about one stretch in three becomes flat, at a level
  // from 0 to 189. Columns after the last whole stretch keep their random levels.
  cv::RNG rng(seed);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x + 8 <= W; x += 8)
      if (rng.uniform(0, 3) == 0) l(cv::Rect(x, y, 8, 1)).setTo(rng.uniform(0, 190));
  return l;
}

class LumaBlur : public vltest::PathTest {};

// Every pixel against the brute-force weighted mean over its kernel's shape:
// exact on the per-pixel rule, within one on the fast step (which takes the
// level of its group's first pixel).
TEST_P(LumaBlur, MatchesTheBruteForceWeightedMean) {
  vltest::ScopedPool pool(3);
  const int W = 45, H = 34;
  Scene s(pool, W, H, 21, vltest::RandomMat(H, W, CV_8UC1, 1), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 2), 1, 3000, 3);
  s.SetLevels(MixedLevels(H, W, 4));
  cv::Mat out(H, W, CV_8UC1, cv::Scalar(0));
  ApertureBlur_Luma(s.ctx.get(), &s.level, &s.flags, &s.ctx->matLumaWeightSum, &s.ctx->matLuma, &s.ctx->matLumaSum,
                    &out, s.count.data(), s.offs.data(), s.index.data(), s.fraction.data());
  int fast = 0, off = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Rounds x down to the start of its run: x = 13 belongs to run 8, and the level comes from
      // column 12, the start of the run's second group of four.
      const int run = x & ~7;
      if (s.FastRun(y, run)) {
        ++fast;
        const int L = s.level.at<u8>(y, run + ((x - run) >= 4 ? 4 : 0));
        const int d = std::abs(out.at<u8>(y, x) - s.Expected(y, x, L));
        ASSERT_LE(d, 1) << y << "," << x;
        off += d;
      } else {
        ASSERT_EQ(out.at<u8>(y, x), s.Expected(y, x, s.level.at<u8>(y, x))) << y << "," << x;
      }
    }
  // Keeps the test from passing without using the fast step: at least 26 whole runs must have
  // taken it. The next line requires that fewer than half of those pixels are off by one.
  EXPECT_GT(fast, 200);
  EXPECT_LT(off, fast / 2);
}

// The fixed and gated variants follow their own rules; a pixel without
// weight under its aperture gets 0.
TEST_P(LumaBlur, FixedAndGatedVariantsAndZeroWeight) {
  const int W = 29, H = 18;
  Scene s(nullptr, W, H, 13, vltest::RandomMat(H, W, CV_8UC1, 5), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 6), 0, 40, 7);
  s.SetLevels(vltest::RandomMat(H, W, CV_8UC1, 8, 0, 190));
  s.flags.setTo(255);  // per-pixel rule only
  cv::Mat fixed(H, W, CV_8UC1), gated(H, W, CV_8UC1), mask = vltest::RandomMat(H, W, CV_8UC1, 9, 0, 2);
  ApertureBlur_LumaFixed(s.ctx.get(), &s.level, &s.flags, &s.ctx->matLumaWeightSum, &s.ctx->matLuma,
                         &s.ctx->matLumaSum, &fixed, s.count.data(), s.offs.data(), s.index.data());
  ApertureBlur_LumaGated(s.ctx.get(), &s.level, &s.flags, &s.ctx->matLumaWeightSum, &s.ctx->matLuma,
                         &s.ctx->matLumaSum, &gated, &mask, s.count.data(), s.offs.data(), s.index.data(),
                         s.fraction.data());
  const int nK = s.ctx->iLumaKernelNum;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int L = s.level.at<u8>(y, x), k = s.index[L], src = s.ctx->matLuma.at<u8>(y, x);
      // The fixed variant never mixes, so the fade index -1 keeps the source as well.
      ASSERT_EQ(fixed.at<u8>(y, x), k < 0 ? src : s.Mean(k, y, x)) << y << "," << x;
      // The mask switches mixing, not blurring. Where it is 0, index -1 keeps the source and an
      // index of 0 or more uses its own kernel alone; where it is set, the full rule of Expected
      // applies. The last kernel stands alone either way.
      int g;
      if (k <= -2 || (k == -1 && !mask.at<u8>(y, x)))
        g = src;
      else if (k >= nK - 1 || (k >= 0 && !mask.at<u8>(y, x)))
        g = s.Mean(k, y, x);
      else
        g = s.Expected(y, x, L);
      ASSERT_EQ(gated.at<u8>(y, x), g) << y << "," << x;
    }

  // No weight anywhere: every blurred pixel is 0, sharp ones keep the source.
  vltest::RenderCtx& c = s.ctx;
  cv::Mat pw(H + 2 * s.p, W + 2 * s.p, CV_16SC1, cv::Scalar(0));
  cv::Mat wz = pw(cv::Rect(s.p, s.p, W, H));
  // This replaces the tables in the context while Wp keeps the earlier weights. From here on Mean
  // and Expected no longer match the blur's input, so the checks use plain values.
  ASSERT_EQ(Render_BuildSumTables(c.get(), &c->matLuma, &c->matChroma, &wz, &pw, s.p), 0);
  cv::Mat out(H, W, CV_8UC1);
  ApertureBlur_Luma(c.get(), &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &out,
                    s.count.data(), s.offs.data(), s.index.data(), s.fraction.data());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int k = s.index[s.level.at<u8>(y, x)];
      if (k >= nK - 1) {
        ASSERT_EQ(out.at<u8>(y, x), 0);
      } else if (k <= -2) {
        ASSERT_EQ(out.at<u8>(y, x), c->matLuma.at<u8>(y, x));
      }
    }
}

// A constant picture stays constant on the per-pixel rule and moves by at
// most one on the fast step (the reciprocal estimate is a little low).
TEST_P(LumaBlur, ConstantPictureStaysConstant) {
  vltest::ScopedPool pool(2);
  const int W = 40, H = 20;
  Scene s(pool, W, H, 15, cv::Mat(H, W, CV_8UC1, cv::Scalar(173)), cv::Mat(H / 2, W / 2, CV_8UC2, cv::Scalar(90, 140)),
          1, 9000, 11);
  s.SetLevels(MixedLevels(H, W, 12));
  cv::Mat out(H, W, CV_8UC1), cout(H / 2, W / 2, CV_8UC2);
  ApertureBlur_Luma(s.ctx.get(), &s.level, &s.flags, &s.ctx->matLumaWeightSum, &s.ctx->matLuma, &s.ctx->matLumaSum,
                    &out, s.count.data(), s.offs.data(), s.index.data(), s.fraction.data());
  ApertureBlur_Chroma(s.ctx.get(), &s.level, &s.flags, &s.ctx->matChromaWeightSum, &s.ctx->matChroma,
                      &s.ctx->matChromaSum, &cout, s.ccount.data(), s.coffs.data(), s.cindex.data());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The per-pixel mean divides out to exactly 173, and mixing two such means keeps it. On the
      // fast step a quotient just under 173 truncates to 172, hence the lower limit.
      if (s.FastRun(y, x & ~7))
        ASSERT_GE(out.at<u8>(y, x), 172);
      else
        ASSERT_EQ(out.at<u8>(y, x), 173);
    }
  // countNonZero takes a single channel, so both planes are viewed as plain bytes. Chroma must
  // match even on fast runs: its mean is rounded, which brings a value slightly below 90 back to
  // 90.
  EXPECT_EQ(cv::countNonZero(cout.reshape(1) != cv::Mat(s.ctx->matChroma).reshape(1)), 0);
}

// The vector twins give the scalar references' bytes.
TEST(LumaBlurPaths, VectorStepsEqualScalarSteps) {
  const int W = 64, H = 24;
  Scene s(nullptr, W, H, 25, vltest::RandomMat(H, W, CV_8UC1, 21), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 22), 1,
          11000, 23);
  cv::Mat l(H, W, CV_8UC1);
  // Levels hold for four pixels and then change: row 0 starts with 0, 28, 56. A run therefore has
  // two different levels, which exercises both halves of an 8-pixel step.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 4) l(cv::Rect(x, y, 4, 1)).setTo((x * 7 + y * 13) % 190);
  s.SetLevels(l);
  cv::Mat mask = vltest::RandomMat(H, W, CV_8UC1, 24, 0, 2);
  // The first index is 0 for scalar and 1 for NEON; the second is mixed, gated and fixed luma,
  // then chroma.
  cv::Mat out[2][4];
  vltest::ForEachPath([&](VlPath p) {
    const int i = p == VL_PATH_NEON;
    for (auto& m : out[i]) m.create(H, W, CV_8UC1);
    out[i][3].create(H / 2, W / 2, CV_8UC2);
    RenderContext* c = s.ctx.get();
    ApertureBlur_Luma(c, &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &out[i][0],
                      s.count.data(), s.offs.data(), s.index.data(), s.fraction.data());
    ApertureBlur_LumaGated(c, &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &out[i][1], &mask,
                           s.count.data(), s.offs.data(), s.index.data(), s.fraction.data());
    ApertureBlur_LumaFixed(c, &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &out[i][2],
                           s.count.data(), s.offs.data(), s.index.data());
    ApertureBlur_Chroma(c, &s.level, &s.flags, &c->matChromaWeightSum, &c->matChroma, &c->matChromaSum, &out[i][3],
                        s.ccount.data(), s.coffs.data(), s.cindex.data());
  });
  for (int v = 0; v < 4; ++v) EXPECT_EQ(cv::norm(out[0][v], out[1][v], cv::NORM_INF), 0) << v;

  // The 8-pixel steps on their own give the bytes the blurs wrote on every
  // run whose block flags are both 0.
  using Step = void (*)(const ApertureStep*);
  // The rows must keep the order of the second index of out, because v picks both the step and the
  // blur output it is compared with.
  const Step steps[3][2] = {{ApertureBlur_LumaVec8_C, ApertureBlur_LumaVec8_NEON},
                            {ApertureBlur_LumaGatedVec8_C, ApertureBlur_LumaGatedVec8_NEON},
                            {ApertureBlur_LumaFixedVec8_C, ApertureBlur_LumaFixedVec8_NEON}};
  const int p = s.p;
  int runs = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x + 8 <= W; x += 8) {
      if (!s.FastRun(y, x)) continue;
      ++runs;
      for (int v = 0; v < 3; ++v)
        for (int path = 0; path < 2; ++path) {
          u8 got[8];
          ApertureStep st{};
          // The sum tables carry the margin p at the top and left, while source, level and mask do
          // not. With p = 6, pixel (0, 8) lies at row 6, column 14 of the tables.
          st.w = s.ctx->matLumaWeightSum.ptr<u32>(y + p) + p + x;
          st.v = s.ctx->matLumaSum.ptr<u32>(y + p) + p + x;
          st.src = s.ctx->matLuma.ptr<u8>(y) + x;
          st.dst = got;
          st.level = s.level.ptr<u8>(y) + x;
          st.mask = mask.ptr<u8>(y) + x;
          st.count = s.count.data();
          st.offsets = s.offs.data();
          st.index = s.index.data();
          st.fraction = s.fraction.data();
          st.nK = s.ctx->iLumaKernelNum;
          steps[v][path](&st);
          for (int j = 0; j < 8; ++j) ASSERT_EQ(got[j], out[0][v].at<u8>(y, x + j)) << v << " " << path << " " << y;
        }
    }
  EXPECT_GT(runs, 20);
}

// Rows of one level throughout: every fast group of a row joins one run
// (longer than the runs a blur gathers at once), which the steps on their
// own, taken group by group, must reproduce on both paths.
TEST(LumaBlurPaths, LongRunsEqualSingleSteps) {
  const int W = 8 * 37, H = 6;
  Scene s(nullptr, W, H, 9, vltest::RandomMat(H, W, CV_8UC1, 61), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 62), 1,
          11000, 63);
  cv::Mat l(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y) l.row(y).setTo(40 + 25 * y);  // per row: copy, mix or single groups
  s.SetLevels(l);
  using Step = void (*)(const ApertureStep*);
  const Step steps[2] = {ApertureBlur_LumaVec8_C, ApertureBlur_LumaVec8_NEON};
  vltest::ForEachPath([&](VlPath path) {
    RenderContext* c = s.ctx.get();
    cv::Mat out(H, W, CV_8UC1);
    ApertureBlur_Luma(c, &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &out, s.count.data(),
                      s.offs.data(), s.index.data(), s.fraction.data());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x + 8 <= W; x += 8) {
        // A fatal assertion here leaves only the lambda, not the whole test.
        ASSERT_TRUE(s.FastRun(y, x));
        u8 got[8];
        ApertureStep st{};
        st.w = c->matLumaWeightSum.ptr<u32>(y + s.p) + s.p + x;
        st.v = c->matLumaSum.ptr<u32>(y + s.p) + s.p + x;
        st.src = c->matLuma.ptr<u8>(y) + x;
        st.dst = got;
        st.level = s.level.ptr<u8>(y) + x;
        st.count = s.count.data();
        st.offsets = s.offs.data();
        st.index = s.index.data();
        st.fraction = s.fraction.data();
        st.nK = c->iLumaKernelNum;
        steps[path == VL_PATH_NEON](&st);
        for (int j = 0; j < 8; ++j) ASSERT_EQ(got[j], out.at<u8>(y, x + j)) << y << "," << x + j;
      }
  });
}

class ChromaBlur : public vltest::PathTest {};

// Chroma positions against the brute-force rounded mean at the half-size
// weights; negative indexes (the fade level -1 included) keep the pair.
TEST_P(ChromaBlur, MatchesTheBruteForceRoundedMean) {
  vltest::ScopedPool pool(4);
  const int W = 54, H = 40;
  Scene s(pool, W, H, 19, vltest::RandomMat(H, W, CV_8UC1, 31), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 32), 1, 500,
          33);
  s.SetLevels(MixedLevels(H, W, 34));
  cv::Mat out(H / 2, W / 2, CV_8UC2, cv::Scalar(0, 0));
  ApertureBlur_Chroma(s.ctx.get(), &s.level, &s.flags, &s.ctx->matChromaWeightSum, &s.ctx->matChroma,
                      &s.ctx->matChromaSum, &out, s.ccount.data(), s.coffs.data(), s.cindex.data());
  const int Wc = W / 2;
  int fast = 0;
  for (int y = 0; y < H / 2; ++y)
    for (int c = 0; c < Wc; ++c) {
      // Four chroma pairs span eight luma pixels from column 2 * run, so their flags are run / 2
      // and the next one. For c = 11, run is 8, the flags are 4 and 5, and a fast run reads its
      // level at luma column 20.
      const int run = c & ~3;
      const bool isFast = run < Wc - 3 && s.flags.at<u8>(2 * y, run / 2) == 0 && s.flags.at<u8>(2 * y, run / 2 + 1) == 0;
      const int L = s.level.at<u8>(2 * y, isFast ? 2 * run + ((c - run) >= 2 ? 4 : 0) : 2 * c);
      const int k = s.cindex[L];
      for (int ch = 0; ch < 2; ++ch) {
        int want = s.ctx->matChroma.at<cv::Vec2b>(y, c)[ch];
        if (k >= 0) {
          const BokehKernel& kr = *s.ctx->vecChromaKernels[k];
          double V = 0, Wt = 0;
          for (size_t i = 0; i < kr.vecBounds.size(); i += 4)
            for (int dy = kr.vecBounds[i]; dy < kr.vecBounds[i + 1]; ++dy)
              for (int dx = kr.vecBounds[i + 2]; dx < kr.vecBounds[i + 3]; ++dx) {
                const double w = s.Wcp.at<double>(y + s.pc + dy, c + s.pc + dx);
                V += w * s.Ccp.at<cv::Vec2d>(y + s.pc + dy, c + s.pc + dx)[ch];
                Wt += w;
              }
          want = Wt == 0 ? 0 : static_cast<int>(std::floor(V / Wt + 0.5));
        }
        const int got = out.at<cv::Vec2b>(y, c)[ch];
        // Negative indexes copy the pair, so even a fast run must match exactly there. The counter
        // goes up per channel, twice for each pair.
        if (isFast && k >= 0) {
          ++fast;
          ASSERT_LE(std::abs(got - want), 1) << y << "," << c;
        } else {
          ASSERT_EQ(got, want) << y << "," << c << " k=" << k;
        }
      }
    }
  EXPECT_GT(fast, 50);
}

// With uniform weights and one level everywhere, the blur is the normalised
// disc filter (cv::filter2D) away from the border: exact on the per-pixel
// rule, within one on the fast step.
TEST(LumaBlurFilter, ConstantLevelMapIsTheNormalisedDiscFilter) {
  const int W = 60, H = 50;
  Scene s(nullptr, W, H, 17, vltest::RandomMat(H, W, CV_8UC1, 41), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 42), 7, 8,
          43);
  const int k = 5, r = k + 1;
  const cv::Mat level(H, W, CV_8UC1, cv::Scalar(100));
  std::vector<i16> idx(256, static_cast<i16>(k));
  const BokehKernel& kr = *s.ctx->vecLumaKernels[k];
  cv::Mat disc = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_64F);
  for (size_t i = 0; i < kr.vecBounds.size(); i += 4)
    disc(cv::Range(kr.vecBounds[i] + r, kr.vecBounds[i + 1] + r), cv::Range(kr.vecBounds[i + 2] + r, kr.vecBounds[i + 3] + r))
        .setTo(1.0 / kr.iArea);
  cv::Mat luma64, ref;
  s.ctx->matLuma.convertTo(luma64, CV_64F);
  cv::filter2D(luma64, ref, CV_64F, disc);
  for (bool fast : {false, true}) {
    // Uniform weights: rebuild the tables with weight 7 everywhere.
    cv::Mat pw(H + 2 * s.p, W + 2 * s.p, CV_16SC1);
    cv::Mat w = pw(cv::Rect(s.p, s.p, W, H));
    w.setTo(7);
    ASSERT_EQ(Render_BuildSumTables(s.ctx.get(), &s.ctx->matLuma, &s.ctx->matChroma, &w, &pw, s.p), 0);
    cv::Mat flags(H, W / 4, CV_8UC1, cv::Scalar(fast ? 0 : 255)), out(H, W, CV_8UC1);
    ApertureBlur_LumaFixed(s.ctx.get(), &level, &flags, &s.ctx->matLumaWeightSum, &s.ctx->matLuma, &s.ctx->matLumaSum,
                           &out, s.count.data(), s.offs.data(), idx.data());
    // Nearer than r to the border the two differ: filter2D mirrors the picture, while the blur
    // gives the margin no weight.
    for (int y = r; y < H - r; ++y)
      for (int x = r; x < W - r; ++x) {
        // Adding up multiples of 1 / area can end a hair under a whole number, and floor would
        // then lose a full grey level. The nudge prevents that and is far smaller than 1 / area,
        // the spacing of true results.
        const int want = static_cast<int>(std::floor(ref.at<double>(y, x) + 1e-9));
        const bool inRun = fast && (x & ~7) < W - 7;
        ASSERT_LE(std::abs(out.at<u8>(y, x) - want), inRun ? 1 : 0) << y << "," << x << " fast=" << fast;
      }
  }
}

// A pool whose task ring is full refuses every band: the bands then run on
// the calling thread and the result is the same.
TEST(LumaBlurFilter, RefusedBandsRunOnTheCallingThread) {
  const int W = 48, H = 40;
  vltest::ScopedPool pool(2);
  Scene s(pool, W, H, 13, vltest::RandomMat(H, W, CV_8UC1, 51), vltest::RandomMat(H / 2, W / 2, CV_8UC2, 52), 1, 90,
          53);
  s.SetLevels(MixedLevels(H, W, 54));
  cv::Mat ref(H, W, CV_8UC1), got(H, W, CV_8UC1);
  RenderContext* c = s.ctx.get();
  c->pstPool = nullptr;
  ApertureBlur_Luma(c, &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &ref, s.count.data(),
                    s.offs.data(), s.index.data(), s.fraction.data());
  c->pstPool = pool;
  std::atomic<int> release{0};
  auto block = [](void* a) {
    while (!static_cast<std::atomic<int>*>(a)->load()) std::this_thread::yield();
  };
  std::vector<i32> ids;
  // Posts until the pool answers with a negative id. A task that is already spinning still holds
  // its slot, so the accepted posts add up to WORKER_POOL_SLOTS.
  for (i32 id; (id = WorkerPool_Post(pool, block, &release)) >= 0;) ids.push_back(id);
  ASSERT_EQ(ids.size(), static_cast<size_t>(WORKER_POOL_SLOTS));
  ApertureBlur_Luma(c, &s.level, &s.flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &got, s.count.data(),
                    s.offs.data(), s.index.data(), s.fraction.data());
  // The release must come before the waits, which could not return otherwise. The waits must
  // finish before the test ends, because the tasks read this local variable.
  release = 1;
  for (i32 id : ids) WorkerPool_Wait(pool, id);
  EXPECT_EQ(cv::norm(ref, got, cv::NORM_INF), 0);
}

// TEST_P cases run only for instantiated parameters; the plain TEST suites that compare paths call
// ForEachPath themselves.
VL_INSTANTIATE_PATHS(LumaBlur);
VL_INSTANTIATE_PATHS(ChromaBlur);

// Known estimates of the vector unit, and its 8-bit accuracy over integers.
TEST(RecipEstimate, MatchesTheVectorUnit) {
  // The three finite results are 511/512, 511/1024 and -511/2048: the same mantissa estimate,
  // scaled by the exponent and carrying the sign. All are exact floats, which allows comparing for
  // equality.
  EXPECT_EQ(ApertureBlur_RecipEstimate(1.0f), 0.998046875f);
  EXPECT_EQ(ApertureBlur_RecipEstimate(2.0f), 0.4990234375f);
  EXPECT_EQ(ApertureBlur_RecipEstimate(-4.0f), -0.24951171875f);
  EXPECT_TRUE(std::isinf(ApertureBlur_RecipEstimate(0.0f)));
  // Integers below 2^22 are exact as floats, so the product shows the relative error of the
  // estimate alone.
  for (int w = 1; w < (1 << 22); w += 37) {
    const double e = ApertureBlur_RecipEstimate(static_cast<float>(w)) * w;
    ASSERT_NEAR(e, 1.0, 1.0 / 256) << w;
  }
}

// The four-lane estimate gives the scalar estimate's bits for every mantissa,
// both signs, zero, and the exponents of integer sums from 1 to 2^31.
TEST(RecipEstimate, FourLanesEqualTheScalarEstimate) {
  // Exponent field 127 stands for 1 and 158 for 2^31. The mantissa stride of 4093 is below 2^15,
  // so every value of the upper 8 mantissa bits occurs.
  for (u32 e = 127; e <= 158; ++e)
    for (u32 m = 0; m < (1u << 23); m += 4093)
      for (u32 sign : {0u, 0x80000000u}) {
        // Each lane gets a different mantissa derived from m, so a result that lands in the wrong
        // lane shows up. The last lane carries signed zero while e is 127.
        u32 bits[4] = {sign | (e << 23) | m, sign | (e << 23) | (m ^ 0x7FFFu), sign | (e << 23) | ((m << 7) & 0x7FFFFFu),
                       e == 127 ? sign : sign | (e << 23) | (0x7FFFFFu - m)};
        f32 in[4], out[4];
        std::memcpy(in, bits, sizeof(in));
        simde_vst1q_f32(out, aperture::RecipEstimate4(simde_vld1q_f32(in)));
        for (int i = 0; i < 4; ++i) {
          const f32 want = ApertureBlur_RecipEstimate(in[i]);
          // Compares bits, because == would accept -0 in place of +0.
          ASSERT_EQ(std::memcmp(&out[i], &want, 4), 0) << std::hex << bits[i];
        }
      }
}

}  // namespace
