/*
 * Checks a census-based stereo matcher, mostly on synthetic pairs whose disparity is known at
 * every main pixel. MakePair builds the two views. RunDriver sends them through the full entry
 * point and gets byte maps at view size, while RunReduced stops at the matcher's smaller maps in
 * sixteenths of a pixel, which ShareWithin scores against the truth. Other tests recompute one
 * stage with a plain loop, or compare runs that must agree byte for byte, such as pooled against
 * unpooled and heap against caller memory. The expected status codes are 0 for success, 2 for
 * rejected input and 4 for failed memory. The last test scores a real photo pair beside OpenCV's
 * StereoSGBM.
 */
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_level5.h"
#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/census_stereo.h"
#include "refocus/stereo/speckle.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// A rectified pair: NV21 main view of W x H inside a larger grey auxiliary
// view, with the true disparity of every main pixel.
struct Pair {
  // W x H is the main view and WB x HB the auxiliary one. The region is the main view's place in
  // auxiliary coordinates and has exactly the main view's size; a region one column wider is
  // refused with 2.
  int W = 0, H = 0, WB = 0, HB = 0;
  IntRect region{};
  std::vector<u8> luma, chroma, aux;  // pitches W, W, WB
  std::vector<float> truth;           // H x W
  std::vector<u8> occluded;           // H x W: not visible in the auxiliary view
};

// Random-dot texture: blocks of two pixels so that the 3x3 smoothing keeps
// the contrast.
std::vector<u8> DotTexture(int w, int h, uint32_t seed) {
  // The noise depends only on the seed, so a scene is the same in every run. Only its top-left
  // quarter is read, because x / 2 and y / 2 index it with the full pitch.
  std::vector<u8> noise = vltest::RandomBytes(static_cast<size_t>(w) * h, seed);
  std::vector<u8> t(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t[static_cast<size_t>(y) * w + x] = noise[static_cast<size_t>(y / 2) * w + x / 2];
  return t;
}

// Linear interpolation along one row. It reads column x0 + 1 even when x is whole, so x must stay
// below pitch - 1. For x = 98.25 the result is 0.75 of column 98 plus 0.25 of column 99.
float Sample(const std::vector<u8>& img, int pitch, float x, int y) {
  const int x0 = static_cast<int>(std::floor(x));
  const float f = x - x0;
  const u8* row = img.data() + static_cast<size_t>(y) * pitch;
  return row[x0] * (1.0f - f) + row[x0 + 1] * f;
}

// The numeric value also serves as a seed offset in the accuracy test, so reordering the scenes
// changes their textures.
enum Scene { kConstant, kSlanted, kTwoLayer };

// Main pixel (x, y) shows the auxiliary texture at (left + x - d, top + y).
Pair MakePair(Scene scene, int W, int H, uint32_t seed) {
  Pair p;
  p.W = W;
  p.H = H;
  // Together with the region this leaves 128 auxiliary columns to the left of the main view and 32
  // to the right. The window the tests use, -15 to 112, needs 112 and 15, so each candidate
  // disparity finds real columns here.
  p.WB = W + 160;
  p.HB = H + 8;
  p.region = IntRect{128, 4, 128 + W, 4 + H};
  const std::vector<u8> bg = DotTexture(p.WB, p.HB, seed);
  // A second seed gives the patch a texture unrelated to the background, so one layer does not
  // match the other by construction.
  const std::vector<u8> fg = DotTexture(p.WB, p.HB, seed + 7);
  p.aux = bg;
  p.luma.assign(static_cast<size_t>(W) * H, 0);
  // 128 is the neutral chroma value, so the synthetic main view is grey and its colour image
  // repeats the luma.
  p.chroma.assign(static_cast<size_t>(W) * ((H + 1) / 2), 128);
  p.truth.assign(static_cast<size_t>(W) * H, 0.0f);
  p.occluded.assign(static_cast<size_t>(W) * H, 0);
  // The patch covers the middle third of the columns and the middle half of the rows. At 320 x 240
  // that is columns 106 to 212 and rows 60 to 179.
  const int fx0 = W / 3, fx1 = 2 * W / 3, fy0 = H / 4, fy1 = 3 * H / 4;
  const int dBg = 8, dFg = 30;
  if (scene == kTwoLayer) {
    // The foreground patch seen in the auxiliary view, shifted by its
    // disparity.
    for (int y = fy0; y < fy1; ++y)
      for (int x = fx0; x < fx1; ++x) {
        // A patch pixel at main column 106 lands at auxiliary column 128 + 106 - 30 = 204.
        const int u = p.region.left + x - dFg, v = p.region.top + y;
        p.aux[static_cast<size_t>(v) * p.WB + u] = fg[static_cast<size_t>(v) * p.WB + u];
      }
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const int v = p.region.top + y;
      float d = 20.0f;
      // The disparity grows from 10 at the left edge to just under 40 at the right, for instance
      // 25 in the middle column of a 320 wide view. Most values are fractional, which is why the
      // luma below is interpolated.
      if (scene == kSlanted) d = 10.0f + 30.0f * x / W;
      if (scene == kTwoLayer) {
        const bool inFg = x >= fx0 && x < fx1 && y >= fy0 && y < fy1;
        d = inFg ? dFg : dBg;
        if (inFg) {
          // Reads the same texture cell that was copied into the auxiliary view, so the match is
          // exact at disparity 30.
          p.luma[i] = fg[static_cast<size_t>(v) * p.WB + p.region.left + x - dFg];
        } else {
          const int u = p.region.left + x - dBg;
          // Taken from the untouched background, not from the auxiliary view, where the patch may
          // already have overwritten this cell.
          p.luma[i] = bg[static_cast<size_t>(v) * p.WB + u];
          // A background pixel is hidden when its auxiliary position falls under the shifted
          // patch. That leaves a strip dFg - dBg = 22 columns wide just left of the patch, columns
          // 84 to 105 at width 320. ShareWithin leaves these out because they have no true match.
          if (y >= fy0 && y < fy1 && u >= p.region.left + fx0 - dFg && u < p.region.left + fx1 - dFg)
            p.occluded[i] = 1;
        }
      } else {
        p.luma[i] = static_cast<u8>(std::lround(Sample(p.aux, p.WB, p.region.left + x - d, v)));
      }
      p.truth[i] = d;
    }
  return p;
}

// View-size results of one driver run. The status starts at -1, a value no test expects, and the
// confidence is 32 bits wide here but 16 bits in the reduced maps.
struct Outputs {
  i32 status = -1;
  CensusStereoParams params{};
  std::vector<u8> disp, raw, guard;
  std::vector<u32> conf;
};

// The level fills the whole parameter set and the mode is then overridden, so the mode must be set
// after the preset call.
CensusStereoParams Preset(int level, int mode) {
  CensusStereoParams p{};
  EXPECT_EQ(CensusStereo_LevelPreset(&p, level), 0);
  p.iMode = mode;
  return p;
}

// Runs the full entry point once. With mem and aggregationMem at 0 the run works from the heap; a
// test passes a manager or a keeper to redirect one of them.
Outputs RunDriver(const Pair& p, const CensusStereoParams& preset, WorkerPool* pool, MemHandle mem,
                  const CensusStereoLevel4Inputs* l4 = nullptr, int lower = 0, int upper = 128,
                  MemHandle aggregationMem = 0) {
  Outputs o;
  // A copy, because the run writes the chosen window back into the parameters and the callers read
  // it from there.
  o.params = preset;
  const size_t n = static_cast<size_t>(p.W) * p.H;
  // A recognisable fill instead of zeros: tests of failing runs compare against 0xCD to prove that
  // nothing was written.
  o.disp.assign(n, 0xCD);
  o.raw.assign(n, 0xCD);
  o.guard.assign(n, 0xCD);
  o.conf.assign(n, 0xCDCDCDCDu);
  i32 count = 0, margin = 0;
  // In both pairs the first and third numbers differ by 20, which is the disparity of the constant
  // scene.
  const PointPair pairs[2] = {{40.f, 30.f, 20.f, 30.f}, {60.f, 50.f, 40.f, 50.f}};
  o.status = CensusStereo_Run(pool, mem, p.luma.data(), p.W, p.H, p.W, p.chroma.data(), p.W, p.aux.data(), p.WB,
                              p.HB, p.WB, &p.region, l4, lower, upper, &count, &margin, pairs, 2, o.disp.data(),
                              o.raw.data(), p.W, o.conf.data(), p.W, o.guard.data(), p.W, &o.params,
                              aggregationMem);
  return o;
}

// Reduced-grid maps of one run through the matcher interface.
struct Reduced {
  i32 status = -1;
  CensusStereoParams params{};
  int Hs = 0, Ws = 0;
  std::vector<i16> disp, raw;
  std::vector<u16> conf;
  std::vector<u8> guard;
};

// Calls the matcher below the final expansion and passes no point pairs, so its maps differ in
// origin from those of RunDriver. A non-zero bypass skips the tail of the matcher.
Reduced RunReduced(const Pair& p, const CensusStereoParams& preset, WorkerPool* pool,
                   const CensusStereoLevel4Inputs* l4 = nullptr, u64 bypass = 0) {
  Reduced r;
  r.params = preset;
  i32 margin = 0;
  // The window is chosen here as well, since ShareWithin later needs iDispMin to tell valid values
  // from invalid ones.
  CensusStereo_ChooseWindow(0, 128, &r.params.iDispMin, &r.params.iDispNum, &margin);
  // The output buffers must have the reduced size of the preset's row and column ratios. With rows
  // at 2:1 and columns at 1:1, a 240 x 320 view gives 120 x 320 maps.
  r.Hs = CensusStereo_ReducedSize(p.H, preset.iRowDiv, preset.iRowMul);
  r.Ws = CensusStereo_ReducedSize(p.W, preset.iColDiv, preset.iColMul);
  const size_t n = static_cast<size_t>(r.Hs) * r.Ws;
  r.disp.assign(n, 0);
  r.raw.assign(n, 0);
  r.conf.assign(n, 0);
  r.guard.assign(n, 0);
  i32 count = r.params.iDispNum;
  r.status = CensusStereo_RunMatcher(pool, 0, p.luma.data(), p.W, p.H, p.W, p.chroma.data(), p.W, p.aux.data(), p.WB,
                                     p.HB, p.WB, &p.region, l4, 0, 128, &count, &margin, nullptr, 0, &r.params,
                                     r.disp.data(), r.raw.data(), r.conf.data(), r.guard.data(), r.Hs, r.Ws, bypass);
  return r;
}

// Share of the scored pixels whose refined disparity lies within tol pixels
// of the truth (an invalid value counts as a miss). Scored: away from the
// borders and not occluded.
double ShareWithin(const Pair& p, const Reduced& r, float tol, int border = 16) {
  int good = 0, total = 0;
  // Disparities are stored in sixteenths of a pixel, and a value at or below the start of the
  // window means invalid. For a window from -15 the limit is -240, while a true disparity of 20 is
  // stored as 320.
  const int m = r.params.iDispMin * 16;
  for (int j = 0; j < r.Hs; ++j)
    for (int i = 0; i < r.Ws; ++i) {
      // Maps a reduced position back to the view pixel it stands for. With rows at 2:1, reduced
      // row 30 is scored against the truth of row 60.
      const int y = j * r.params.iRowDiv / r.params.iRowMul, x = i * r.params.iColDiv / r.params.iColMul;
      if (y < border || y >= p.H - border || x < border || x >= p.W - border) continue;
      const size_t fi = static_cast<size_t>(y) * p.W + x;
      if (p.occluded[fi]) continue;
      ++total;
      const int v = r.disp[static_cast<size_t>(j) * r.Ws + i];
      if (v > m && std::fabs(v / 16.0f - p.truth[fi]) <= tol) ++good;
    }
  // With nothing to score the share is 0, so a lower bound on it fails instead of dividing by
  // zero.
  return total ? static_cast<double>(good) / total : 0.0;
}


// ---------------------------------------------------------------------------

TEST(CensusDriverWindow, BoundsGiveTheExpectedWindows) {
  // In these rows num is a multiple of 16 and margin is how far the window reaches below zero:
  // -dMin, or 0 when dMin is not negative. The first row covers disparities -15 to 112. Two rows
  // have upper below lower and still expect the window 0, 32.
  struct Case {
    int lower, upper, dMin, num, margin;
  } cases[] = {{0, 128, -15, 128, 15}, {20, 40, 0, 64, 0}, {-50, 10, -60, 80, 60},
               {15, 8, 0, 32, 0},      {15, 9, 0, 32, 0},  {0, 24, -15, 48, 15}};
  for (const Case& c : cases) {
    // 99 is not an expected result in any row, so an output that is left unwritten fails the
    // comparison.
    i32 dMin = 99, num = 99, margin = 99;
    CensusStereo_ChooseWindow(c.lower, c.upper, &dMin, &num, &margin);
    EXPECT_EQ(dMin, c.dMin) << c.lower << " " << c.upper;
    EXPECT_EQ(num, c.num) << c.lower << " " << c.upper;
    EXPECT_EQ(margin, c.margin) << c.lower << " " << c.upper;
  }
}

TEST(CensusDriverWorkSize, RejectsBadModesAndLevels) {
  // A non-zero start value lets the checks below tell an output that was set to 0 on failure from
  // one that was never touched.
  u32 out = 77;
  EXPECT_EQ(CensusStereo_ModeWorkSize(100, 100, nullptr, &out), 2);
  CensusStereoParams p = Preset(3, 7);
  EXPECT_EQ(CensusStereo_ModeWorkSize(100, 100, &p, nullptr), 2);
  for (int mode : {0, 4, 5, 6, 9}) {
    p = Preset(3, mode);
    out = 77;
    EXPECT_EQ(CensusStereo_ModeWorkSize(100, 100, &p, &out), 2);
    EXPECT_EQ(out, 0u);
  }
  p = Preset(3, 7);
  // The level is changed after the preset call, because Preset itself expects its level to be
  // accepted.
  p.iLevel = 6;
  EXPECT_EQ(CensusStereo_ModeWorkSize(100, 100, &p, &out), 2);
  EXPECT_EQ(out, 0u);
  // A failing mode part still leaves the driver's own needs.
  EXPECT_GT(CensusStereo_WorkSize(100, 100, &p), 0u);
  for (int level = 1; level <= 5; ++level) {
    // Level 1 is paired with mode 3 since a run of level 1 with mode 7 is rejected.
    p = Preset(level, level == 1 ? 3 : 7);
    EXPECT_EQ(CensusStereo_ModeWorkSize(240, 320, &p, &out), 0);
    EXPECT_GT(out, 4194304u);
    EXPECT_EQ(CensusStereo_WorkSize(240, 320, &p) % 16, 0u);
  }
}

// The final pass against a plain loop over the same reduced maps.
TEST(CensusDriverExpand, MatchesReferenceAndClampsTheTableIndex) {
  for (int N : {32, 80, 128}) {
    // H is odd on purpose for the row mapping: Hs is 18, so view row 36 would map to reduced row
    // 18, one past the end, and has to reuse row 17.
    const int H = 37, W = 29, Hs = (H - 1) / 2 + 0, Ws = W, dMin = -15;
    const int m = dMin * 16;
    cv::RNG rng(N);
    std::vector<i16> disp(Hs * Ws), raw(Hs * Ws);
    std::vector<u16> conf(Hs * Ws);
    std::vector<u8> guard(Hs * Ws);
    for (int k = 0; k < Hs * Ws; ++k) {
      // The range starts 130 below the window, to cover invalid values, and ends past its top, to
      // cover the index limit. The raw map goes 3000 past the top, which exceeds index 2047 for
      // all three sizes of N.
      disp[k] = static_cast<i16>(rng.uniform(m - 130, m + 16 * N + 300));  // past the window too
      raw[k] = static_cast<i16>(rng.uniform(m - 130, m + 16 * N + 3000));
      conf[k] = static_cast<u16>(rng.uniform(0, 65536));
      guard[k] = static_cast<u8>(rng.uniform(0, 256));
    }
    // The first two cells pin the validity boundary. A value equal to m is invalid and gives level
    // 0 with confidence 0; m + 1 is the lowest valid value and gives 255.
    disp[0] = static_cast<i16>(m);
    disp[1] = static_cast<i16>(m + 1);
    std::vector<u16> rowDown(H), rowUp(Hs), colDown(W), colUp(Ws);
    CensusStereo_BuildIndexTables(H, W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), 1, 1, colDown.data(),
                                  colUp.data());
    // Maps a disparity to a byte, with rounding, so that small disparities are bright and 0 is
    // left for invalid ones. For N = 32 an offset of 256 gives (65280 + 256) / 512 = 128 and so
    // level 127. The result keeps its low 8 bits only: at N = 32 the capped offset 2047 gives 255
    // - 1020 = -765, which becomes 3.
    auto level = [&](int v) -> int {
      if (v <= m) return 0;
      int i = v - m;
      if (i > 2047) i = 2047;
      return (255 - (255 * i + 8 * N) / (16 * N)) & 255;
    };
    for (u32 threads : {0u, 4u}) {
      vltest::ScopedPool pool(threads);
      // Filled with 1, so an expected 0 shows that the pass wrote the cell.
      std::vector<u8> oD(H * W, 1), oR(H * W, 1), oG(H * W, 1);
      std::vector<u32> oC(H * W, 1);
      CensusStereo_ExpandMaps(pool.get(), disp.data(), raw.data(), Ws, conf.data(), Ws, guard.data(), Ws, Hs, Ws,
                              oD.data(), W, oR.data(), W, oC.data(), W, oG.data(), W, H, W, dMin, N,
                              rowDown.data(), colDown.data());
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // Plain form of the table lookup: two view rows share a reduced row, the last one is
          // repeated if needed, and columns map one to one.
          const int r = std::min(y / 2, Hs - 1), k = r * Ws + x, o = y * W + x;
          ASSERT_EQ(oG[o], guard[k]);
          ASSERT_EQ(oD[o], level(disp[k])) << y << " " << x;
          ASSERT_EQ(oR[o], level(raw[k]));
          // The refined disparity alone decides whether the confidence is kept; the validity of
          // the raw value has no influence on it.
          ASSERT_EQ(oC[o], disp[k] > m ? conf[k] : 0u);
        }
      EXPECT_EQ(oD[0], 0);
      EXPECT_EQ(oC[0], 0u);
      EXPECT_EQ(oD[1], 255);
    }
  }
}

// 5x5 census of a reflect-101 bordered plane: bit 24 from (-2, -2) down to
// bit 1 from (+2, +2), set where the neighbour is below the centre.
u32 RefCensus(const cv::Mat& bordered, int y, int x) {
  // The plane carries a border of two pixels, so view position (y, x) sits at (y + 2, x + 2).
  const u8 c = bordered.at<u8>(y + 2, x + 2);
  u32 word = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      if (dy == 0 && dx == 0) continue;
      // The shift comes after the OR, so the first of the 24 neighbours ends in bit 24 and bit 0
      // stays clear. An equal neighbour gives 0, since the comparison is strict.
      word = (word | (bordered.at<u8>(y + 2 + dy, x + 2 + dx) < c ? 1u : 0u)) << 1;
    }
  return word;
}

// Mode-1 cost volume against a loop over the census of the views, the
// auxiliary row extended by real columns where the view has them and by
// mirrored ones elsewhere.
TEST(CensusDriverTransform, Mode1CostVolumeMatchesReference) {
  // The rows vary how many real columns surround a 44 wide region. The first has enough on both
  // sides, the second has none on the left and needs 31, the third and fourth run short on the
  // left, and the last runs short on both sides with 4 of 13 and 2 of 6.
  struct Case {
    int left, WB, dMin, N;
  } cases[] = {{40, 110, -15, 48}, {0, 70, 0, 32}, {10, 64, -6, 20}, {5, 49, 3, 16}, {4, 50, -6, 20}};
  for (const Case& c : cases) {
    const int W = 44, H = 21, HB = 27, top = 3, Hs = H / 2, Ws = W;
    const std::vector<u8> mainV = vltest::RandomBytes(W * H, 1 + c.left);
    const std::vector<u8> auxV = vltest::RandomBytes(c.WB * HB, 2 + c.left);
    const IntRect region{c.left, top, c.left + W, top + H};
    std::vector<u16> rowDown(H), rowUp(Hs), colDown(W), colUp(Ws);
    CensusStereo_BuildIndexTables(H, W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), 1, 1, colDown.data(),
                                  colUp.data());
    // The N costs of one pixel lie next to each other, so a row of the volume is Ws * N bytes
    // long.
    std::vector<u8> V(static_cast<size_t>(Hs) * Ws * c.N, 0);
    ASSERT_EQ(CensusStereo_TransformDriver(nullptr, 0, mainV.data(), W, H, W, auxV.data(), c.WB, c.WB, &region,
                                           V.data(), Ws * c.N, Hs, Ws, c.dMin, c.N, 1, rowUp.data(), colUp.data()),
              0);
    // A match at disparity d reads column x - d, so the largest disparity sets the need on the
    // left and the most negative one the need on the right. With dMin = -15 and N = 48 that is 32
    // and 15 columns.
    const int needL = std::max(c.dMin + c.N - 1, 0), needR = -std::min(c.dMin, 0);
    // Real columns are used as far as the view has them; what is still lacking is mirrored in the
    // lookup below.
    const int lTake = std::min(c.left, needL), rTake = std::min(c.WB - region.right, needR);
    const int Wc = W + lTake + rTake;
    // cv::Mat has no constructor for read-only data, hence the const_cast. The pixels are only
    // read.
    cv::Mat m(H, W, CV_8UC1, const_cast<u8*>(mainV.data())), bm, ba;
    cv::Mat a = cv::Mat(HB, c.WB, CV_8UC1, const_cast<u8*>(auxV.data()))(cv::Rect(c.left - lTake, top, Wc, H));
    cv::copyMakeBorder(m, bm, 2, 2, 2, 2, cv::BORDER_REFLECT_101);
    // The auxiliary plane is a window into a larger image, and copyMakeBorder would otherwise take
    // the border from the real pixels around it. BORDER_ISOLATED forces mirrored pixels as in the
    // main view.
    cv::copyMakeBorder(a, ba, 2, 2, 2, 2, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    for (int j = 0; j < Hs; ++j)
      for (int i = 0; i < Ws; ++i)
        for (int k = 0; k < c.N; ++k) {
          // The tables give the view pixel that a reduced cell samples. Cost k = 0 belongs to the
          // largest disparity and k = N - 1 to dMin, so the auxiliary column moves right as k
          // grows.
          const int y = rowUp[j], x = colUp[i];
          // Copied column of the auxiliary match, mirrored into the copy.
          int q = x + lTake - (c.dMin + c.N - 1 - k);
          // Mirrors without repeating the edge column. In the second case x = 0 and k = 0 give q =
          // -31, which becomes 31.
          if (q < 0) q = -q;
          // The same on the right. In the last case Wc is 50, so x = 43 at disparity -6 gives 43 +
          // 4 + 6 = 53, which becomes 98 - 53 = 45.
          if (q > Wc - 1) q = 2 * (Wc - 1) - q;
          const u32 diff = RefCensus(bm, y, x) ^ RefCensus(ba, y, q);
          // The cost is the number of differing census bits, so it lies between 0 and 24.
          ASSERT_EQ(static_cast<int>(V[(static_cast<size_t>(j) * Ws + i) * c.N + k]), __builtin_popcount(diff))
              << "left " << c.left << " j " << j << " i " << i << " k " << k;
        }
  }
}

// The reduced colour image: the 14-bit BT.601 conversion of the pixels the
// row and column tables pick, with or without a pool.
TEST(CensusDriverTransform, YuvToRgbMatchesFormula) {
  const int W = 38, H = 26, Hs = H / 2, Ws = W;
  const std::vector<u8> luma = vltest::RandomBytes(W * H, 5), chroma = vltest::RandomBytes(W * H / 2, 6);
  std::vector<u16> rowDown(H), rowUp(Hs), colDown(W), colUp(Ws);
  CensusStereo_BuildIndexTables(H, W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), 1, 1, colDown.data(),
                                colUp.data());
  // Strong random chroma drives the formula below 0 and above 255, so the reference must saturate
  // rather than wrap.
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  for (u32 threads : {0u, 4u}) {
    vltest::ScopedPool pool(threads);
    std::vector<u8> rgb(3 * Hs * Ws), grey(Hs * Ws);
    CensusStereo_YuvToRgb(pool.get(), luma.data(), W, chroma.data(), W, H, W, rgb.data(), 3 * Ws, grey.data(), Ws,
                          Hs, Ws, rowUp.data(), colUp.data());
    for (int j = 0; j < Hs; ++j)
      for (int i = 0; i < Ws; ++i) {
        const int r = rowUp[j], c = colUp[i];
        // NV21 stores V before U in pairs shared by two columns and two rows. Column 5 therefore
        // takes V from byte 4 and U from byte 5 of chroma row r / 2.
        const int Y = luma[r * W + c], v = chroma[(r / 2) * W + (c & ~1)] - 128, u = chroma[(r / 2) * W + (c | 1)] - 128;
        // Scales luma to 14 fractional bits. With neutral chroma both offsets are 0 and (Y * 16384
        // + 8192) >> 14 returns Y unchanged.
        const int y = Y * 16384;
        ASSERT_EQ(grey[j * Ws + i], Y);
        // The first byte depends on U and the third on V, so the channels are stored as blue,
        // green, red. Adding 8192, half of 16384, rounds to nearest.
        ASSERT_EQ(rgb[3 * (j * Ws + i)], clamp((y + 29049 * u + 8192) >> 14));
        ASSERT_EQ(rgb[3 * (j * Ws + i) + 1], clamp((y - 5636 * u - 11698 * v + 8192) >> 14));
        ASSERT_EQ(rgb[3 * (j * Ws + i) + 2], clamp((y + 22987 * v + 8192) >> 14));
      }
  }
}

// With the pool's queue full every post is refused; the bands then run on
// the calling thread and give the same bytes.
std::atomic<bool> gRelease{false};
void BlockTask(void*) {
  while (!gRelease.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(CensusDriverExpand, RefusedPostsRunInline) {
  const int H = 40, W = 33, Hs = 20, Ws = W, N = 64, dMin = -15;
  cv::RNG rng(3);
  std::vector<i16> disp(Hs * Ws), raw(Hs * Ws);
  std::vector<u16> conf(Hs * Ws);
  std::vector<u8> guard(Hs * Ws);
  for (int k = 0; k < Hs * Ws; ++k) {
    disp[k] = static_cast<i16>(rng.uniform(dMin * 16 - 64, (dMin + N) * 16));
    raw[k] = static_cast<i16>(rng.uniform(dMin * 16 - 64, (dMin + N) * 16));
    conf[k] = static_cast<u16>(rng.uniform(0, 65536));
    guard[k] = static_cast<u8>(rng.uniform(0, 256));
  }
  std::vector<u16> rowDown(H), rowUp(Hs), colDown(W), colUp(Ws);
  CensusStereo_BuildIndexTables(H, W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), 1, 1, colDown.data(),
                                colUp.data());
  // Runs the same expansion with a given pool and hands back the refined and confidence maps. The
  // raw and guard maps are local because the test does not compare them.
  auto expand = [&](WorkerPool* pool, std::vector<u8>& d, std::vector<u32>& c) {
    std::vector<u8> r(H * W), g(H * W);
    d.assign(H * W, 0);
    c.assign(H * W, 0);
    CensusStereo_ExpandMaps(pool, disp.data(), raw.data(), Ws, conf.data(), Ws, guard.data(), Ws, Hs, Ws, d.data(), W,
                            r.data(), W, c.data(), W, g.data(), W, H, W, dMin, N, rowDown.data(), colDown.data());
  };
  std::vector<u8> dRef, dFull;
  std::vector<u32> cRef, cFull;
  // The run without a pool is the reference for the one with refused posts.
  expand(nullptr, dRef, cRef);
  vltest::ScopedPool pool(4);
  // Must be cleared before the first post, or the blocking tasks would return at once and leave
  // slots free.
  gRelease = false;
  std::vector<i32> ids;
  // Takes every slot of the pool; running tasks and queued ones both keep theirs.
  for (int k = 0; k < WORKER_POOL_SLOTS; ++k) ids.push_back(WorkerPool_Post(pool.get(), BlockTask, nullptr));
  for (i32 id : ids) ASSERT_GE(id, 0);
  // Proves that the pool is full: one more post is refused with -4. Without this the expansion
  // below might use the workers and the inline path would go untested.
  ASSERT_EQ(WorkerPool_Post(pool.get(), BlockTask, nullptr), -4);
  expand(pool.get(), dFull, cFull);
  // The flag has to be raised before the waits, which would otherwise never return. Waiting for
  // every id then lets the pool end with no blocking task left.
  gRelease = true;
  for (i32 id : ids) WorkerPool_Wait(pool.get(), id);
  EXPECT_EQ(dFull, dRef);
  EXPECT_EQ(cFull, cRef);
}

// Accuracy of the engine's configuration (level 3, mode 7) on synthetic
// pairs with a known disparity.
class CensusDriverAccuracy : public ::testing::TestWithParam<Scene> {};

TEST_P(CensusDriverAccuracy, Level3Mode7WithinOnePixel) {
  // Each scene gets its own seed, from 11 to 13. The size leaves a large scored area inside the 16
  // pixel border.
  const Pair p = MakePair(GetParam(), 320, 240, 11 + GetParam());
  const Reduced r = RunReduced(p, Preset(3, 7), nullptr);
  ASSERT_EQ(r.status, 0);
  const double share = ShareWithin(p, r, 1.0f);
  // The measured share goes to the log, so a drop that still passes the bound can be noticed.
  std::printf("scene %d: %.2f %% within one pixel\n", static_cast<int>(GetParam()), 100.0 * share);
  EXPECT_GE(share, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Scenes, CensusDriverAccuracy, ::testing::Values(kConstant, kSlanted, kTwoLayer));

TEST(CensusDriverTail, BypassSkipsTheWholeTailOcclusionFillIncluded) {
  // With the point-pair tail bypassed the occlusion fill must not have run:
  // filling the result afterwards still changes it on a scene with occlusions.
  const Pair p = MakePair(kTwoLayer, 320, 240, 13);
  // The last argument turns the bypass on. The two-layer scene is needed because only it has
  // hidden background for the fill to act on.
  Reduced r = RunReduced(p, Preset(3, 7), nullptr, nullptr, 1);
  ASSERT_EQ(r.status, 0);
  // The fill works in place, so it gets copies and the matcher's own map stays available for the
  // comparison.
  std::vector<i16> filled = r.disp;
  std::vector<u16> conf = r.conf;
  CensusStereo_FillOcclusions(nullptr, filled.data(), r.Ws, conf.data(), r.Ws, r.Hs, r.Ws, r.params.iDispMin, 0x2000);
  EXPECT_NE(filled, r.disp);
}

// Every level and mode runs, gives a mostly correct map on the constant
// scene, and gives the same bytes for every thread count.
struct LevelMode {
  // minShare is the lowest accepted share of pixels within one pixel of the truth for this level
  // and mode.
  int level, mode;
  double minShare;
};

class CensusDriverLevels : public ::testing::TestWithParam<LevelMode> {};

TEST_P(CensusDriverLevels, SameResultOnAnyThreadCountAndDense) {
  const LevelMode lm = GetParam();
  const Pair p = MakePair(kConstant, 200, 120, 5);
  // Value-initialised inputs leave the prior switched off. They are passed for all levels, so that
  // one call form covers the whole table.
  CensusStereoLevel4Inputs l4{};
  // The run without a pool is the reference that both pooled runs must reproduce exactly in all
  // four maps.
  const Outputs ref = RunDriver(p, Preset(lm.level, lm.mode), nullptr, 0, &l4);
  ASSERT_EQ(ref.status, 0);
  // The driver writes back the window for bounds 0 and 128, the same values as in the first row of
  // the window test.
  EXPECT_EQ(ref.params.iDispMin, -15);
  EXPECT_EQ(ref.params.iDispNum, 128);
  for (u32 threads : {1u, 4u}) {
    vltest::ScopedPool pool(threads);
    const Outputs o = RunDriver(p, Preset(lm.level, lm.mode), pool.get(), 0, &l4);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.disp, ref.disp) << threads;
    EXPECT_EQ(o.raw, ref.raw) << threads;
    EXPECT_EQ(o.conf, ref.conf) << threads;
    EXPECT_EQ(o.guard, ref.guard) << threads;
  }
  // Accuracy needs a second run, because the driver's maps hold byte levels while the truth is in
  // pixels. The reduced map keeps sixteenths.
  const Reduced r = RunReduced(p, Preset(lm.level, lm.mode), nullptr, &l4);
  ASSERT_EQ(r.status, 0);
  const double share = ShareWithin(p, r, 1.0f);
  std::printf("level %d mode %d: %.2f %% within one pixel\n", lm.level, lm.mode, 100.0 * share);
  EXPECT_GE(share, lm.minShare);
}

// Level 1 appears with mode 3 only, as its run with mode 7 is rejected. Levels 1 and 2 have a
// lower bound of 0.8, the others 0.9.
INSTANTIATE_TEST_SUITE_P(All, CensusDriverLevels,
                         ::testing::Values(LevelMode{1, 3, 0.8}, LevelMode{2, 1, 0.8}, LevelMode{3, 1, 0.9},
                                           LevelMode{3, 2, 0.9}, LevelMode{3, 3, 0.9}, LevelMode{3, 7, 0.9},
                                           LevelMode{3, 8, 0.9}, LevelMode{4, 1, 0.9}, LevelMode{4, 7, 0.9},
                                           LevelMode{5, 1, 0.9}, LevelMode{5, 7, 0.9}));

// The driver's outputs are the matcher's reduced maps widened by the final
// pass.
TEST(CensusDriverRun, OutputsAreTheExpandedMatcherMaps) {
  const Pair p = MakePair(kSlanted, 160, 96, 3);
  const CensusStereoParams preset = Preset(3, 7);
  // This run uses the point pairs and is checked for success only. The maps compared below come
  // from a separate run without pairs, since RunReduced has none either.
  const Outputs o = RunDriver(p, preset, nullptr, 0);
  ASSERT_EQ(o.status, 0);
  const Reduced r = RunReduced(p, preset, nullptr);
  ASSERT_EQ(r.status, 0);
  // RunReduced passes no point pairs; run the driver the same way.
  std::vector<u16> rowDown(p.H), rowUp(r.Hs), colDown(p.W), colUp(r.Ws);
  // The ratios passed here, rows 2:1 and columns 1:1, must agree with those of the level 3 preset,
  // from which RunReduced took its sizes.
  CensusStereo_BuildIndexTables(p.H, p.W, r.Hs, r.Ws, 2, 1, rowDown.data(), rowUp.data(), 1, 1, colDown.data(),
                                colUp.data());
  std::vector<u8> d(p.W * p.H), rw(p.W * p.H), g(p.W * p.H);
  std::vector<u32> c(p.W * p.H);
  CensusStereo_ExpandMaps(nullptr, r.disp.data(), r.raw.data(), r.Ws, r.conf.data(), r.Ws, r.guard.data(), r.Ws, r.Hs,
                          r.Ws, d.data(), p.W, rw.data(), p.W, c.data(), p.W, g.data(), p.W, p.H, p.W,
                          r.params.iDispMin, r.params.iDispNum, rowDown.data(), colDown.data());
  Outputs noPairs;
  noPairs.params = preset;
  noPairs.disp.assign(p.W * p.H, 0);
  noPairs.raw.assign(p.W * p.H, 0);
  noPairs.guard.assign(p.W * p.H, 0);
  noPairs.conf.assign(p.W * p.H, 0);
  // Both start at 0, so the later checks for 128 and 15 show that the run reports the window size
  // and the margin.
  i32 count = 0, margin = 0;
  ASSERT_EQ(CensusStereo_Run(nullptr, 0, p.luma.data(), p.W, p.H, p.W, p.chroma.data(), p.W, p.aux.data(), p.WB, p.HB,
                             p.WB, &p.region, nullptr, 0, 128, &count, &margin, nullptr, 0, noPairs.disp.data(),
                             noPairs.raw.data(), p.W, noPairs.conf.data(), p.W, noPairs.guard.data(), p.W,
                             &noPairs.params),
            0);
  EXPECT_EQ(count, 128);
  EXPECT_EQ(margin, 15);
  EXPECT_EQ(noPairs.disp, d);
  EXPECT_EQ(noPairs.raw, rw);
  EXPECT_EQ(noPairs.conf, c);
  EXPECT_EQ(noPairs.guard, g);
}

// A manager over exactly the step's working size serves the run; one byte
// less fails with 4 and leaves the outputs untouched.
TEST(CensusDriverMemory, ExactWorkSizeServesOneByteLessFails) {
  const Pair p = MakePair(kConstant, 160, 96, 9);
  for (int level : {1, 2, 3, 4, 5}) {
    const CensusStereoParams preset = Preset(level, level == 1 ? 3 : level == 2 ? 1 : 7);
    // Depends on view size, level and mode, so it is asked again for each preset.
    const u32 bytes = CensusStereo_WorkSize(p.H, p.W, &preset);
    CensusStereoLevel4Inputs l4{};
    // The heap run is the reference, so a run inside a fixed block must give the same maps as well
    // as succeed.
    const Outputs heap = RunDriver(p, preset, nullptr, 0, &l4);
    ASSERT_EQ(heap.status, 0);
    // Testing both sizes shows that the reported number is the exact need and not merely large
    // enough.
    for (u32 size : {bytes, bytes - 1}) {
      std::vector<u8> block(size);
      const MemHandle mgr = MMemMgrCreate(block.data(), size);
      ASSERT_NE(mgr, 0u);
      const Outputs o = RunDriver(p, preset, nullptr, mgr, &l4);
      // Starts at 1, so the check for 0 cannot pass if the query writes nothing. The query has to
      // come before the manager is destroyed, and it applies to the failing run too.
      size_t used = 1, largest = 0;
      MMemMgrGetInfo(mgr, &used, &largest);
      EXPECT_EQ(used, 0u);  // everything returned
      MMemMgrDestroy(mgr);
      if (size == bytes) {
        EXPECT_EQ(o.status, 0) << level;
        EXPECT_EQ(o.disp, heap.disp);
        EXPECT_EQ(o.conf, heap.conf);
      } else {
        EXPECT_EQ(o.status, 4) << level;
        // The run fails before any output is written, so the 0xCD fill of RunDriver is still
        // complete.
        EXPECT_EQ(o.disp, std::vector<u8>(o.disp.size(), 0xCD));
        EXPECT_EQ(o.guard, std::vector<u8>(o.guard.size(), 0xCD));
      }
    }
  }
}

// The aggregation arenas (levels 3 to 5) come from the memory the caller
// names: a keeper holds them after a run, a repeated run takes no new block
// from the heap, and the outputs are the heap run's. Levels 1 and 2 have no
// aggregation arena and take nothing from it.
TEST(CensusDriverMemory, AggregationArenasComeFromTheNamedMemory) {
  const Pair p = MakePair(kConstant, 160, 96, 5);
  for (int level : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(level);
    const CensusStereoParams preset = Preset(level, level == 1 ? 3 : level == 2 ? 1 : 7);
    CensusStereoLevel4Inputs l4{};
    const Outputs heap = RunDriver(p, preset, nullptr, 0, &l4);
    ASSERT_EQ(heap.status, 0);
    // A keeper holds on to returned blocks for later requests, so its block count shows what a run
    // really took from it.
    const MemHandle keep = MMemKeepCreate();
    ASSERT_NE(keep, 0u);
    long blocks[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
      // The working memory still comes from the heap; only the last argument names the keeper.
      const Outputs o = RunDriver(p, preset, nullptr, 0, &l4, 0, 128, keep);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.disp, heap.disp);
      EXPECT_EQ(o.raw, heap.raw);
      EXPECT_EQ(o.conf, heap.conf);
      EXPECT_EQ(o.guard, heap.guard);
      // Read after each run. Equal counts mean that the second run was served entirely from blocks
      // kept after the first.
      MMemKeepGetInfo(keep, nullptr, &blocks[run]);
    }
    MMemMgrDestroy(keep);
    // Levels 3 to 5 must take at least one block, which proves that the named memory is used;
    // levels 1 and 2 must take none.
    if (level >= 3)
      EXPECT_GT(blocks[0], 0);
    else
      EXPECT_EQ(blocks[0], 0);
    EXPECT_EQ(blocks[1], blocks[0]);
  }
}

// Every allocation of a run, when it fails, ends the run with 4 and leaves
// the outputs untouched (leaks show under the address sanitizer).
TEST(CensusDriverMemory, EveryAllocationFailureGivesFour) {
  const Pair p = MakePair(kConstant, 160, 96, 13);
  for (int level : {3, 5}) {
    const CensusStereoParams preset = Preset(level, 7);
    long total = 0;
    {
      // With 0 nothing fails and the allocations are only counted. The braces end this counter
      // before the loop installs one that fails.
      vltest::AllocFailure none(0);
      ASSERT_EQ(RunDriver(p, preset, nullptr, 0).status, 0);
      total = none.Count();
    }
    // A count near zero would make the loop below pass without testing anything.
    ASSERT_GT(total, 10);
    // Fails the first allocation, then the second, up to the last one counted. The runs use no
    // pool, so the order of allocations is that of a single calling thread.
    for (long nth = 1; nth <= total; ++nth) {
      vltest::AllocFailure fail(nth);
      const Outputs o = RunDriver(p, preset, nullptr, 0);
      ASSERT_EQ(o.status, 4) << "level " << level << " allocation " << nth;
      ASSERT_EQ(o.disp, std::vector<u8>(o.disp.size(), 0xCD));
    }
  }
}

TEST(CensusDriverRun, RejectedInputs) {
  const Pair p = MakePair(kConstant, 96, 64, 2);
  // A level outside 1..5 fails after the window has been written.
  CensusStereoParams bad = Preset(3, 7);
  bad.iLevel = 6;
  // Kept until the end of the driver checks, where its disparity map is compared with the 0xCD
  // fill.
  Outputs o = RunDriver(p, bad, nullptr, 0);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.params.iDispMin, -15);
  EXPECT_EQ(o.params.iDispNum, 128);
  for (int mode : {4, 5, 6}) EXPECT_EQ(RunDriver(p, Preset(3, mode), nullptr, 0).status, 2);
  // Level 1 only with mode 3.
  EXPECT_EQ(RunDriver(p, Preset(1, 7), nullptr, 0).status, 2);
  // Refers to the level 6 run above: although the window was written to the parameters, no output
  // pixel was.
  EXPECT_EQ(o.disp, std::vector<u8>(o.disp.size(), 0xCD));

  // The core: NV12, a region of the wrong size or outside the view.
  CensusStereoCtx* ctx = nullptr;
  // From here the core is called directly, without the driver, so frames and window have to be
  // filled by hand.
  ASSERT_EQ(CensusStereo_Create(&ctx, 0, 3), 0);
  ImageFrame mainF{}, auxF{};
  mainF.uPixFmt = PIXFMT_NV21;
  mainF.iWidth = p.W;
  mainF.iHeight = p.H;
  mainF.pu8Plane[0] = const_cast<u8*>(p.luma.data());
  mainF.pu8Plane[1] = const_cast<u8*>(p.chroma.data());
  // Interleaved chroma has as many bytes per row as the luma, so both planes share one pitch.
  mainF.iPitch[0] = mainF.iPitch[1] = p.W;
  auxF.uPixFmt = PIXFMT_GRAY8;
  auxF.iWidth = p.WB;
  auxF.iHeight = p.HB;
  auxF.pu8Plane[0] = const_cast<u8*>(p.aux.data());
  auxF.iPitch[0] = p.WB;
  CensusStereoParams params = Preset(3, 7);
  // The driver normally writes the start of the window; a direct call has to supply it.
  params.iDispMin = -15;
  IntRect r = p.region;
  ImageFrame nv12 = mainF;
  nv12.uPixFmt = PIXFMT_NV12;
  EXPECT_EQ(CensusStereo_Compute(ctx, nullptr, &nv12, &auxF, &r, &params), 2);
  // One column wider than the main view, so the sizes no longer agree.
  IntRect wrong = r;
  wrong.right += 1;
  EXPECT_EQ(CensusStereo_Compute(ctx, nullptr, &mainF, &auxF, &wrong, &params), 2);
  // Has the right size but ends one column past the view. With W = 96 and WB = 256 it spans
  // columns 161 to 257.
  IntRect outside{p.WB - p.W + 1, 0, p.WB + 1, p.H};
  EXPECT_EQ(CensusStereo_Compute(ctx, nullptr, &mainF, &auxF, &outside, &params), 2);
  EXPECT_EQ(ctx->pBlock, nullptr);  // nothing allocated before the checks pass
  i16 dummy[4];
  // No computation has succeeded on this context yet, so there is no disparity to hand out.
  EXPECT_EQ(CensusStereo_GetDisparity(ctx, dummy, 4), 2);
  // Destroying clears the caller's pointer, which is why a second call on it is answered with 2.
  EXPECT_EQ(CensusStereo_Destroy(&ctx), 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(CensusStereo_Destroy(&ctx), 2);
  EXPECT_EQ(CensusStereo_Create(&ctx, 0, 0), 2);
  EXPECT_EQ(CensusStereo_Create(nullptr, 0, 3), 2);
}

// With the prior off, level 4 computes what level 3 computes apart from the
// occlusion fill.
TEST(CensusDriverLevel4, PriorOffMatchesLevel3ExceptOcclusionFill) {
  const Pair p = MakePair(kTwoLayer, 200, 120, 21);
  CensusStereoLevel4Inputs l4{};
  const Reduced r3 = RunReduced(p, Preset(3, 7), nullptr);
  const Reduced r4 = RunReduced(p, Preset(4, 7), nullptr, &l4);
  ASSERT_EQ(r3.status, 0);
  ASSERT_EQ(r4.status, 0);
  // The raw and guard maps must match completely; only the refined map may differ.
  EXPECT_EQ(r3.raw, r4.raw);
  EXPECT_EQ(r3.guard, r4.guard);
  // The value that marks an occluded pixel, two pixels below the window start. For -15 it is -240
  // - 32 = -272, which ShareWithin counts as invalid.
  const int occluded = r3.params.iDispMin * 16 - 32;
  int differ = 0;
  for (size_t k = 0; k < r3.disp.size(); ++k)
    if (r3.disp[k] != r4.disp[k]) {
      ++differ;
      // Wherever the levels differ, level 4 must still hold the occlusion mark, so the difference
      // can only come from level 3 having filled it. The number of such pixels is printed but not
      // checked.
      ASSERT_EQ(r4.disp[k], occluded) << k;
    }
  std::printf("occlusion fill changed %d pixels\n", differ);
}

// A prior that agrees with the scene keeps the map correct.
TEST(CensusDriverLevel4, AgreeingPriorKeepsTheMap) {
  const Pair p = MakePair(kConstant, 200, 120, 23);
  CensusStereoLevel4Inputs l4{};
  // The inputs hold a pointer to the switch, so the integer must outlive the runs.
  static const int kOn = 1;
  l4.pPriorSwitch = &kOn;
  l4.iRefineType = 1;
  // The prior images are half the view size. With dScale = 2000 and dOffset = 0 the value 100
  // leads to 20, the disparity of the constant scene.
  l4.image1 = cv::Mat(60, 100, CV_8UC1, cv::Scalar(100));  // K / 100 = 20
  l4.image2 = cv::Mat(60, 100, CV_8UC1, cv::Scalar(0));
  l4.image3 = cv::Mat(60, 100, CV_8UC1, cv::Scalar(20));
  l4.image4 = cv::Mat(60, 100, CV_8UC1, cv::Scalar(0));
  l4.dScale = 2000.0;
  l4.dOffset = 0.0;
  const Reduced r = RunReduced(p, Preset(4, 7), nullptr, &l4);
  ASSERT_EQ(r.status, 0);
  EXPECT_GE(ShareWithin(p, r, 1.0f), 0.95);
  vltest::ScopedPool pool(4);
  // With the prior active the pooled run must still equal the run without a pool.
  const Reduced rp = RunReduced(p, Preset(4, 7), pool.get(), &l4);
  ASSERT_EQ(rp.status, 0);
  EXPECT_EQ(rp.disp, r.disp);
  EXPECT_EQ(rp.conf, r.conf);
  // A main view whose luma pitch exceeds its width gives the same result.
  Pair wide = p;
  // 24 extra bytes per row, left at 0. Code that used the width as the pitch would read sheared
  // rows and give another map.
  const int pitch = p.W + 24;
  wide.luma.assign(static_cast<size_t>(pitch) * p.H, 0);
  for (int y = 0; y < p.H; ++y) std::memcpy(&wide.luma[static_cast<size_t>(y) * pitch], &p.luma[y * p.W], p.W);
  Reduced rw;
  rw.params = Preset(4, 7);
  i32 margin = 0;
  CensusStereo_ChooseWindow(0, 128, &rw.params.iDispMin, &rw.params.iDispNum, &margin);
  rw.disp.assign(r.disp.size(), 0);
  rw.raw.assign(r.disp.size(), 0);
  rw.conf.assign(r.disp.size(), 0);
  rw.guard.assign(r.disp.size(), 0);
  i32 count = 0;
  // Called directly because RunReduced passes the width as the luma pitch. Here the first size
  // argument is the pitch, followed by height and width.
  ASSERT_EQ(CensusStereo_RunMatcher(nullptr, 0, wide.luma.data(), pitch, p.H, p.W, p.chroma.data(), p.W, p.aux.data(),
                                    p.WB, p.HB, p.WB, &p.region, &l4, 0, 128, &count, &margin, nullptr, 0, &rw.params,
                                    rw.disp.data(), rw.raw.data(), rw.conf.data(), rw.guard.data(), r.Hs, r.Ws, 0),
            0);
  EXPECT_EQ(rw.disp, r.disp);
  EXPECT_EQ(rw.conf, r.conf);
}

TEST(CensusDriverLevel5, ScaleWeights) {
  // Five entries are enough for the largest scale count tested.
  float w[5];
  // The four counts fit one scale at 15 and one more for each doubling from 16 on: 16 gives 2, 32
  // gives 3 and 128 gives 5. The checked weights give the first scale the largest share.
  EXPECT_EQ(CensusStereo_ScaleWeights(15, w), 1);
  EXPECT_EQ(CensusStereo_ScaleWeights(16, w), 2);
  EXPECT_FLOAT_EQ(w[0], 2.0f / 3.0f);
  EXPECT_EQ(CensusStereo_ScaleWeights(32, w), 3);
  EXPECT_FLOAT_EQ(w[0], 5.0f / 8.0f);
  EXPECT_FLOAT_EQ(w[2], 1.0f / 8.0f);
  EXPECT_EQ(CensusStereo_ScaleWeights(128, w), 5);
  EXPECT_FLOAT_EQ(w[0], 34.0f / 55.0f);
  EXPECT_FLOAT_EQ(w[4], 1.0f / 55.0f);
}

// ---------------------------------------------------------------------------
// The aloe pair at half size against its ground truth, next to StereoSGBM.

// The share first measured (level 3, mode 7) plus a small margin.
constexpr double kAloeBound = 0.18;  // measured 16.90 %

// ok stays false unless all three images were read, and the test is skipped in that case.
struct AloeData {
  bool ok = false;
  cv::Mat left, right, gt;  // BGR, BGR, disparity in pixels (float, 0 unknown)
};

AloeData LoadAloe(double scale) {
  AloeData a;
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
  cv::Mat g = cv::imread(dir + "aloeGT.png", cv::IMREAD_UNCHANGED);
  if (l.empty() || r.empty() || g.empty()) return a;
  // Clearing the lowest bit makes both sizes even, which the I420 conversion and the half-height
  // chroma need.
  const int W = static_cast<int>(l.cols * scale) & ~1, H = static_cast<int>(l.rows * scale) & ~1;
  cv::resize(l, a.left, cv::Size(W, H), 0, 0, cv::INTER_AREA);
  cv::resize(r, a.right, cv::Size(W, H), 0, 0, cv::INTER_AREA);
  // The ground truth holds full-size disparities in pixels (0: unknown).
  cv::Mat gf;
  // Disparities shrink along with the image, so the values are scaled too: 80 pixels at full size
  // become 40 at scale 0.5.
  g.convertTo(gf, CV_32F, scale);
  // Nearest-neighbour sampling keeps the 0 that marks unknown pixels from being blended with known
  // disparities at their edges.
  cv::resize(gf, a.gt, cv::Size(W, H), 0, 0, cv::INTER_NEAREST);
  a.ok = true;
  return a;
}

// Share of known-truth pixels whose disparity is missing or more than 2 off.
// Columns left of x0 are left out (SGBM leaves its search margin empty).
double BadShare(const cv::Mat& dispF, const cv::Mat& gt, int x0 = 0) {
  int bad = 0, total = 0;
  for (int y = 0; y < gt.rows; ++y)
    for (int x = x0; x < gt.cols; ++x) {
      const float t = gt.at<float>(y, x);
      // Pixels without ground truth count neither as good nor as bad.
      if (t <= 0) continue;
      ++total;
      const float d = dispF.at<float>(y, x);
      // The negated comparison is also true for NaN, so a missing disparity counts as bad. A
      // negative one does as well.
      if (!(d >= 0) || std::fabs(d - t) > 2.0f) ++bad;
    }
  // Without any known pixel the share is 1, the worst value, so the upper bound fails.
  return total ? static_cast<double>(bad) / total : 1.0;
}

// Our refined map at view size in pixels (NaN where invalid).
cv::Mat OurDisparity(const AloeData& a, WorkerPool* pool) {
  const int W = a.left.cols, H = a.left.rows;
  cv::Mat i420;
  cv::cvtColor(a.left, i420, cv::COLOR_BGR2YUV_I420);
  // I420 starts with the full luma plane, followed by a quarter-size U plane and then V.
  std::vector<u8> luma(i420.data, i420.data + W * H), chroma(W * H / 2);
  const u8* U = i420.data + W * H;
  const u8* V = U + W * H / 4;
  // Interleaves the two planes with V first, the NV21 order the matcher expects.
  for (int k = 0; k < W * H / 4; ++k) {
    chroma[2 * k] = V[k];
    chroma[2 * k + 1] = U[k];
  }
  cv::Mat grey;
  cv::cvtColor(a.right, grey, cv::COLOR_BGR2GRAY);
  CensusStereoParams params = Preset(3, 7);
  i32 margin = 0;
  CensusStereo_ChooseWindow(0, 128, &params.iDispMin, &params.iDispNum, &margin);
  // Must match the level 3 reduction: half the rows, all the columns.
  const int Hs = H / 2, Ws = W;
  std::vector<i16> disp(Hs * Ws), raw(Hs * Ws);
  std::vector<u16> conf(Hs * Ws);
  std::vector<u8> guard(Hs * Ws);
  // Both photos have the same size, so the region fills the whole auxiliary view and no real
  // columns lie beyond its sides.
  const IntRect region{0, 0, W, H};
  i32 count = 0;
  const i32 st = CensusStereo_RunMatcher(pool, 0, luma.data(), W, H, W, chroma.data(), W, grey.data, W, H, W, &region,
                                         nullptr, 0, 128, &count, &margin, nullptr, 0, &params, disp.data(),
                                         raw.data(), conf.data(), guard.data(), Hs, Ws, 0);
  cv::Mat out(H, W, CV_32F, cv::Scalar(NAN));
  // After a failed run the map is NaN throughout, so BadShare counts every known pixel as bad and
  // the test fails.
  if (st != 0) return out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = disp[std::min(y / 2, Hs - 1) * Ws + x];
      // Same validity rule as in ShareWithin: only values above the window start are converted
      // from sixteenths to pixels.
      if (v > params.iDispMin * 16) out.at<float>(y, x) = v / 16.0f;
    }
  return out;
}

cv::Mat SgbmDisparity(const AloeData& a, int sgbmMode) {
  cv::Mat gl, gr, d16;
  cv::cvtColor(a.left, gl, cv::COLOR_BGR2GRAY);
  cv::cvtColor(a.right, gr, cv::COLOR_BGR2GRAY);
  // The two smoothness penalties follow from the block size: 8 * 25 = 200 and 32 * 25 = 800. The
  // search window, -15 with 128 steps, equals the one used for our matcher.
  const int bs = 5;
  cv::Ptr<cv::StereoSGBM> sgbm =
      cv::StereoSGBM::create(-15, 128, bs, 8 * bs * bs, 32 * bs * bs, 1, 0, 10, 100, 2, sgbmMode);
  sgbm->compute(gl, gr, d16);
  cv::Mat out(d16.size(), CV_32F, cv::Scalar(NAN));
  for (int y = 0; y < d16.rows; ++y)
    for (int x = 0; x < d16.cols; ++x) {
      const int v = d16.at<i16>(y, x);
      // StereoSGBM marks an invalid pixel with a value one whole disparity below its minimum, here
      // -256, so -240 and above is valid.
      if (v >= -15 * 16) out.at<float>(y, x) = v / 16.0f;
    }
  return out;
}

TEST(CensusDriverAloe, BadPixelShareNextToSgbm) {
  const AloeData a = LoadAloe(0.5);
  // The sample images are optional, and a machine without them skips the test instead of failing
  // it.
  if (!a.ok) GTEST_SKIP() << "aloe sample images not installed";
  vltest::ScopedPool pool(4);
  const cv::Mat dOurs = OurDisparity(a, pool.get());
  const cv::Mat dHh4 = SgbmDisparity(a, cv::StereoSGBM::MODE_HH4);
  const cv::Mat d3way = SgbmDisparity(a, cv::StereoSGBM::MODE_SGBM_3WAY);
  const double ours = BadShare(dOurs, a.gt), hh4 = BadShare(dHh4, a.gt), way3 = BadShare(d3way, a.gt);
  std::printf("aloe %dx%d, >2 px off or missing (known truth): ours %.2f %%, SGBM HH4 %.2f %%, SGBM 3WAY %.2f %%\n",
              a.left.cols, a.left.rows, 100.0 * ours, 100.0 * hh4, 100.0 * way3);
  // 112 is the largest disparity searched, -15 + 127. Left of this column part of the search range
  // falls outside the other image, so the second line of figures compares the methods without that
  // effect.
  const int x0 = 112;  // right of the search margin
  std::printf("  columns from %d: ours %.2f %%, SGBM HH4 %.2f %%, SGBM 3WAY %.2f %%\n", x0,
              100.0 * BadShare(dOurs, a.gt, x0), 100.0 * BadShare(dHh4, a.gt, x0), 100.0 * BadShare(d3way, a.gt, x0));
  // Only our own share over all columns is bounded; the StereoSGBM figures are printed for
  // comparison.
  EXPECT_LE(ours, kAloeBound);
}

}  // namespace
