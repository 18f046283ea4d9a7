// Hostile callers of the matcher's entry points: nulls, empty, negative and
// huge sizes, pitches below their rows, bounds and regions at the integer
// limits. Every refused call returns its status and leaves the outputs as
// they were.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <climits>
#include <utility>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/census_stereo.h"
#include "refocus/stereo/point_check.h"
#include "support/fixtures.h"

namespace {

// Both even, so the chroma plane is exactly kW * kH / 2 bytes; a case that needs an odd width
// takes kW - 1.
constexpr int kW = 64, kH = 48;

// A small valid call of CensusStereo_Run (level 3, mode 7) whose arguments a
// case then spoils.
struct RunCall {
  std::vector<u8> luma, chroma, aux;
  int W = kW, H = kH, lumaPitch = kW, chromaPitch = kW, auxRows = kH + 8, auxCols = kW + 80, auxPitch = kW + 80;
  // The region has the size of the main view and lies inside the 144 x 56 aux view, with 40
  // columns and 4 rows to spare on each side.
  IntRect region{40, 4, 40 + kW, 4 + kH};
  // This pointer, paramsPtr and the buffer pointers refer to the object's own members. A copied
  // RunCall would still pass the original's data, so build each call in place and hand it on by
  // reference.
  const IntRect* regionPtr = &region;
  CensusStereoParams params{};
  CensusStereoParams* paramsPtr = &params;
  CensusStereoLevel4Inputs l4{};
  i32 lower = 0, upper = 128;
  std::vector<PointPair> pairs{{20.f, 20.f, 10.f, 20.f}, {40.f, 30.f, 28.f, 30.f}};
  const PointPair* pairsPtr = nullptr;
  i32 pairCount = 2;
  // Outputs: sized for pitch W, filled with a pattern.
  std::vector<u8> disp, raw, guard;
  std::vector<u32> conf;
  int dispPitch = kW, confPitch = kW, guardPitch = kW;
  // The pointers are kept apart from the vectors so that a case can pass null for one output while
  // OutputsUntouched still checks its buffer.
  u8* dispPtr = nullptr;
  u8* rawPtr = nullptr;
  u32* confPtr = nullptr;
  u8* guardPtr = nullptr;
  const u8* lumaPtr = nullptr;
  const u8* chromaPtr = nullptr;
  const u8* auxPtr = nullptr;
  // Neither value is a result the tests expect, so -7 afterwards means the call did not store a
  // count or a margin.
  i32 count = -7, margin = -7;

  RunCall() {
    luma = vltest::RandomBytes(static_cast<size_t>(kW) * kH, 1);
    chroma = vltest::RandomBytes(static_cast<size_t>(kW) * kH / 2, 2);
    aux = vltest::RandomBytes(static_cast<size_t>(auxPitch) * auxRows, 3);
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow.
    EXPECT_EQ(CensusStereo_LevelPreset(&params, 3), VL_OK);
    params.iMode = 7;
    const size_t n = static_cast<size_t>(kW) * kH;
    disp.assign(n, 0xA1);
    raw.assign(n, 0xA2);
    guard.assign(n, 0xA3);
    conf.assign(n, 0xA4A4A4A4u);
    dispPtr = disp.data();
    rawPtr = raw.data();
    confPtr = conf.data();
    guardPtr = guard.data();
    lumaPtr = luma.data();
    chromaPtr = chroma.data();
    auxPtr = aux.data();
    pairsPtr = pairs.data();
  }
  // Passes the current fields, spoiled or not. Rows come before columns, and both disparity maps
  // share dispPitch.
  i32 Run() {
    return CensusStereo_Run(nullptr, 0, lumaPtr, lumaPitch, H, W, chromaPtr, chromaPitch, auxPtr, auxPitch, auxRows,
                            auxCols, regionPtr, &l4, lower, upper, &count, &margin, pairsPtr, pairCount, dispPtr,
                            rawPtr, dispPitch, confPtr, confPitch, guardPtr, guardPitch, paramsPtr);
  }
  // Scans the whole kW x kH buffers whatever W, H and the pitches were spoiled to. A single
  // changed element makes it false, so a false result shows that some output was written, not that
  // all four were.
  bool OutputsUntouched() const {
    for (u8 v : disp)
      if (v != 0xA1) return false;
    for (u8 v : raw)
      if (v != 0xA2) return false;
    for (u8 v : guard)
      if (v != 0xA3) return false;
    for (u32 v : conf)
      if (v != 0xA4A4A4A4u) return false;
    return true;
  }
};

// One way to spoil a valid call. Each case should break one thing only; with two faults the
// expected status would depend on which is checked first.
struct RunCase {
  const char* name;
  i32 status;
  std::function<void(RunCall&)> spoil;
  bool windowUntouched;  // refused before the window is chosen
};

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

class CensusRunBadInput : public ::testing::TestWithParam<RunCase> {};

TEST_P(CensusRunBadInput, RefusedWithTheStatusAndOutputsUntouched) {
  const RunCase& c = GetParam();
  RunCall call;
  c.spoil(call);
  // Taken after the spoiling, since some cases change params themselves; only what Run does to the
  // window is then compared.
  const CensusStereoParams before = call.params;
  EXPECT_EQ(call.Run(), c.status);
  EXPECT_TRUE(call.OutputsUntouched());
  // When the flag is false the window, count and margin may have been written before the refusal,
  // so nothing is asked of them.
  if (c.windowUntouched) {
    EXPECT_EQ(call.params.iDispMin, before.iDispMin);
    EXPECT_EQ(call.params.iDispNum, before.iDispNum);
    EXPECT_EQ(call.count, -7);
    EXPECT_EQ(call.margin, -7);
  }
}

// A false last field drops only the window check; the status and the four outputs are tested in
// every case.
const RunCase kRunCases[] = {
    {"NullParams", VL_BAD_ARG, [](RunCall& c) { c.paramsPtr = nullptr; }, true},
    {"NullLuma", VL_BAD_ARG, [](RunCall& c) { c.lumaPtr = nullptr; }, true},
    {"NullChroma", VL_BAD_ARG, [](RunCall& c) { c.chromaPtr = nullptr; }, true},
    {"NullAux", VL_BAD_ARG, [](RunCall& c) { c.auxPtr = nullptr; }, true},
    {"NullRegion", VL_BAD_ARG, [](RunCall& c) { c.regionPtr = nullptr; }, true},
    {"NullDisparity", VL_BAD_ARG, [](RunCall& c) { c.dispPtr = nullptr; }, true},
    {"NullRawDisparity", VL_BAD_ARG, [](RunCall& c) { c.rawPtr = nullptr; }, true},
    {"NullConfidence", VL_BAD_ARG, [](RunCall& c) { c.confPtr = nullptr; }, true},
    {"NullGuard", VL_BAD_ARG, [](RunCall& c) { c.guardPtr = nullptr; }, true},
    {"NullPairsWithACount", VL_BAD_ARG, [](RunCall& c) { c.pairsPtr = nullptr; }, false},
    {"NegativePairCount", VL_BAD_ARG, [](RunCall& c) { c.pairCount = -1; }, false},
    {"ZeroWidth", VL_BAD_ARG, [](RunCall& c) { c.W = 0; }, true},
    {"ZeroHeight", VL_BAD_ARG, [](RunCall& c) { c.H = 0; }, true},
    {"NegativeWidth", VL_BAD_ARG, [](RunCall& c) { c.W = -64; }, true},
    {"NegativeHeight", VL_BAD_ARG, [](RunCall& c) { c.H = -48; }, true},
    {"ZeroRowDivisor", VL_BAD_ARG, [](RunCall& c) { c.params.iRowDiv = 0; }, true},
    // W / 1 * INT_MAX does not fit in 32 bits.
    {"HugeColumnMultiplier", VL_BAD_ARG, [](RunCall& c) { c.params.iColMul = INT_MAX; }, true},
    // Sides and totals that the 32-bit sizing cannot express; nothing is read
    // or written, so the small buffers stand for the huge views.
    {"WidthTwoToThe30", VL_UNSUPPORTED,
     [](RunCall& c) {
       // The pitches grow with the width. Left at kW they would fall below the row, a fault that
       // has its own status, VL_BAD_ARG, and the size limit would not be what is tested.
       c.W = 1 << 30;
       c.lumaPitch = c.chromaPitch = c.dispPitch = c.confPitch = c.guardPitch = 1 << 30;
     },
     true},
    {"HeightTwoToThe30", VL_UNSUPPORTED, [](RunCall& c) { c.H = 1 << 30; }, true},
    {"HeightAboveTheIndexTables", VL_UNSUPPORTED, [](RunCall& c) { c.H = 65537; }, true},
    // 256 megapixels: past 2^31 bytes of working memory.
    {"SidesOf16000", VL_UNSUPPORTED,
     [](RunCall& c) {
       // 16000 x 16000 is 256,000,000 pixels. Each side alone is far below the 65537 refused
       // above, so it is the total that is too large.
       c.W = c.H = 16000;
       c.lumaPitch = c.chromaPitch = c.dispPitch = c.confPitch = c.guardPitch = 16000;
     },
     true},
    {"LumaPitchBelowWidth", VL_BAD_ARG, [](RunCall& c) { c.lumaPitch = kW - 1; }, true},
    {"NegativeLumaPitch", VL_BAD_ARG, [](RunCall& c) { c.lumaPitch = -kW; }, true},
    {"ChromaPitchBelowWidth", VL_BAD_ARG, [](RunCall& c) { c.chromaPitch = kW - 2; }, true},
    // An odd width's chroma row holds W + 1 bytes.
    {"ChromaPitchOfAnOddWidth", VL_BAD_ARG,
     [](RunCall& c) {
       // The region narrows with the view to stay in step with W. The luma pitch of 64 still
       // covers 63 columns, while the chroma row needs 64 bytes and gets 63.
       c.W = kW - 1;
       c.region.right = c.region.left + c.W;
       c.chromaPitch = kW - 1;
     },
     true},
    {"AuxPitchBelowItsWidth", VL_BAD_ARG, [](RunCall& c) { c.auxPitch = c.auxCols - 1; }, true},
    {"ZeroAuxColumns", VL_BAD_ARG, [](RunCall& c) { c.auxCols = 0; }, true},
    {"DisparityPitchBelowWidth", VL_BAD_ARG, [](RunCall& c) { c.dispPitch = kW - 1; }, true},
    {"ConfidencePitchBelowWidth", VL_BAD_ARG, [](RunCall& c) { c.confPitch = kW - 1; }, true},
    {"GuardPitchBelowWidth", VL_BAD_ARG, [](RunCall& c) { c.guardPitch = 0; }, true},
    {"RegionAtTheIntegerLimits", VL_BAD_ARG,
     [](RunCall& c) { c.region = IntRect{INT_MIN, INT_MIN, INT_MIN + kW, INT_MIN + kH}; }, false},
    {"RegionSpanningTheIntegerRange", VL_BAD_ARG, [](RunCall& c) { c.region = IntRect{INT_MIN, 0, INT_MAX, kH}; },
     false},
    {"RegionOutsideTheAuxView", VL_BAD_ARG, [](RunCall& c) { c.region = IntRect{100, 4, 100 + kW, 4 + kH}; }, false},
    {"LevelOutsideTheMatcher", VL_BAD_ARG, [](RunCall& c) { c.params.iLevel = 6; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CensusRunBadInput, ::testing::ValuesIn(kRunCases), CaseName);

// Bounds at the integer limits choose the widest window and the run goes on.
TEST(CensusRunBounds, IntegerLimitsGiveTheWidestWindowAndRun) {
  // The three pairs separate the two bounds: the lower one decides the margin and the upper one
  // the count. The last pair, INT_MIN twice, gives margin 60 with a count of 32.
  for (const auto& b : {std::pair<i32, i32>{INT_MIN, INT_MAX}, std::pair<i32, i32>{INT_MAX, INT_MIN},
                        std::pair<i32, i32>{INT_MIN, INT_MIN}}) {
    RunCall call;
    call.lower = b.first;
    call.upper = b.second;
    EXPECT_EQ(call.Run(), VL_OK) << b.first << " " << b.second;
    EXPECT_FALSE(call.OutputsUntouched());
    // The window starts at minus the margin: -60 for the lowest bound, 0 for the highest.
    const i32 margin = b.first == INT_MIN ? 60 : 0;
    EXPECT_EQ(call.margin, margin);
    EXPECT_EQ(call.params.iDispMin, -margin);
    EXPECT_EQ(call.count, b.second == INT_MAX ? 128 : 32);
  }
  // The same limits straight through the window choice, without a run; reversed bounds still give
  // the smallest window, 32 from 0, and not an empty or negative one.
  i32 dMin = 0, num = 0, margin = 0;
  CensusStereo_ChooseWindow(INT_MIN, INT_MAX, &dMin, &num, &margin);
  EXPECT_EQ(dMin, -60);
  EXPECT_EQ(num, 128);
  EXPECT_EQ(margin, 60);
  CensusStereo_ChooseWindow(INT_MAX, INT_MIN, &dMin, &num, &margin);
  EXPECT_EQ(dMin, 0);
  EXPECT_EQ(num, 32);
  EXPECT_EQ(margin, 0);
}

// ---- sizing ----

struct SizeCase {
  const char* name;
  i32 rows, cols;
  i32 status;
};

std::string SizeName(const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; }

class CensusSizingBadInput : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CensusSizingBadInput, RefusedAndSizedZero) {
  const SizeCase& c = GetParam();
  // The refusal must not depend on the level: each size is tried with every preset from 1 to 5,
  // level 1 in mode 3 and the others in mode 7.
  for (int level = 1; level <= 5; ++level) {
    CensusStereoParams p{};
    ASSERT_EQ(CensusStereo_LevelPreset(&p, level), VL_OK);
    p.iMode = level == 1 ? 3 : 7;
    // Starts nonzero so that the zero expected below has to be written by the refused call.
    u32 out = 77;
    EXPECT_EQ(CensusStereo_ModeWorkSize(c.rows, c.cols, &p, &out), c.status) << level;
    EXPECT_EQ(out, 0u) << level;
    // This form returns no status; a size of 0 is how the caller learns of the refusal.
    EXPECT_EQ(CensusStereo_WorkSize(c.rows, c.cols, &p), 0u) << level;
  }
}

// Rows come first, then columns. 8 x 65537 is only 524,296 pixels, so that case can be refused for
// its long side alone and not for its total.
const SizeCase kSizeCases[] = {
    {"ZeroRows", 0, 100, VL_BAD_ARG},           {"ZeroColumns", 100, 0, VL_BAD_ARG},
    {"NegativeRows", -100, 100, VL_BAD_ARG},    {"NegativeColumns", 100, INT_MIN, VL_BAD_ARG},
    {"ColumnsTwoToThe30", 2, 1 << 30, VL_UNSUPPORTED}, {"RowsTwoToThe30", 1 << 30, 2, VL_UNSUPPORTED},
    {"MaximalSides", INT_MAX, INT_MAX, VL_UNSUPPORTED}, {"SidesAboveTheIndexTables", 8, 65537, VL_UNSUPPORTED},
    {"SidesOf16000", 16000, 16000, VL_UNSUPPORTED},
};

INSTANTIATE_TEST_SUITE_P(Cases, CensusSizingBadInput, ::testing::ValuesIn(kSizeCases), SizeName);

// At level 1 an 8600 x 8600 view has a matcher part below 2^31 bytes while
// the step as a whole needs more: the step is refused all the same.
TEST(CensusSizing, StepPastTheLimitIsRefusedWhenTheMatcherPartFits) {
  // 8600 x 8600 is 73,960,000 pixels, so 2^31 bytes allow about 29 bytes for each: the matcher's
  // share stays under that and the whole step goes over.
  CensusStereoParams p{};
  ASSERT_EQ(CensusStereo_LevelPreset(&p, 1), VL_OK);
  p.iMode = 3;
  u32 out = 0;
  EXPECT_EQ(CensusStereo_ModeWorkSize(8600, 8600, &p, &out), VL_OK);
  // Above 2^30 the matcher's part already fills more than half of the limit, which keeps the
  // chosen size close enough to the edge to tell the two sums apart.
  EXPECT_GT(out, 1u << 30);
  EXPECT_EQ(CensusStereo_WorkSize(8600, 8600, &p), 0u);
  RunCall call;
  call.params = p;
  call.W = call.H = 8600;
  // Wide enough for the new rows, so the size is what gets refused. The buffers still hold 64 x
  // 48, so the refusal has to come before any of them is read at the claimed size.
  call.lumaPitch = call.chromaPitch = call.dispPitch = call.confPitch = call.guardPitch = 8600;
  EXPECT_EQ(call.Run(), VL_UNSUPPORTED);
  EXPECT_TRUE(call.OutputsUntouched());
}

// ---- matcher interface ----

TEST(CensusMatcherBadInput, ReducedSizesOfAnotherGridAreRefused) {
  RunCall call;
  i32 count = 0, margin = 0;
  // Sixteen elements are just enough for the 4 x 4 grid of the first pair; the larger grids must
  // be turned down before anything is stored.
  std::vector<i16> d(16, 0x55), r(16, 0x55);
  std::vector<u16> c(16, 0x55);
  std::vector<u8> g(16, 0x55);
  CensusStereo_ChooseWindow(0, 128, &call.params.iDispMin, &call.params.iDispNum, &margin);
  // The later pairs also have products that overflow 32 bits: 2^20 * 2^20 is 2^40, whose low 32
  // bits are zero, and INT_MAX * 2 passes the signed range. A check on a wrapped product could
  // miss them.
  for (const auto& hw : {std::pair<i32, i32>{4, 4}, std::pair<i32, i32>{1 << 20, 1 << 20},
                         std::pair<i32, i32>{INT_MAX, 2}}) {
    EXPECT_EQ(CensusStereo_RunMatcher(nullptr, 0, call.luma.data(), kW, kH, kW, call.chroma.data(), kW,
                                      call.aux.data(), call.auxPitch, call.auxRows, call.auxCols, &call.region,
                                      nullptr, 0, 128, &count, &margin, nullptr, 0, &call.params, d.data(), r.data(),
                                      c.data(), g.data(), hw.first, hw.second, 0),
              VL_BAD_ARG);
  }
  // One loop serves all four outputs because they have the same length.
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i], 0x55);
    EXPECT_EQ(r[i], 0x55);
    EXPECT_EQ(c[i], 0x55);
    EXPECT_EQ(g[i], 0x55);
  }
}

TEST(CensusMatcherBadInput, ComputeRefusesPitchesBelowTheirRows) {
  RunCall call;
  CensusStereoCtx* ctx = nullptr;
  // ASSERT, because the calls below would otherwise go on with a null context.
  ASSERT_EQ(CensusStereo_Create(&ctx, 0, 3), VL_OK);
  CensusStereo_ChooseWindow(0, 128, &call.params.iDispMin, &call.params.iDispNum, &call.margin);
  ImageFrame mainFrame{};
  // NV21 keeps luma in plane 0 and interleaved chroma pairs at half resolution in plane 1, so a
  // chroma row takes as many bytes as a luma row of this even width.
  mainFrame.uPixFmt = PIXFMT_NV21;
  mainFrame.iWidth = kW;
  mainFrame.iHeight = kH;
  mainFrame.pu8Plane[0] = call.luma.data();
  mainFrame.pu8Plane[1] = call.chroma.data();
  ImageFrame auxFrame{};
  auxFrame.uPixFmt = PIXFMT_GRAY8;
  auxFrame.iWidth = call.auxCols;
  auxFrame.iHeight = call.auxRows;
  auxFrame.pu8Plane[0] = call.aux.data();
  // The first three rows each make one pitch a single byte too short and keep the others exact, so
  // every plane's check is needed; the last row sets all three to zero.
  const struct {
    i32 luma, chroma, aux;
  } kPitches[] = {{kW - 1, kW, call.auxPitch}, {kW, kW - 1, call.auxPitch}, {kW, kW, call.auxPitch - 1}, {0, 0, 0}};
  for (const auto& p : kPitches) {
    mainFrame.iPitch[0] = p.luma;
    mainFrame.iPitch[1] = p.chroma;
    auxFrame.iPitch[0] = p.aux;
    EXPECT_EQ(CensusStereo_Compute(ctx, nullptr, &mainFrame, &auxFrame, &call.region, &call.params), VL_BAD_ARG)
        << p.luma << " " << p.chroma << " " << p.aux;
  }
  // The one context has been through every refused call by now and must still close normally.
  EXPECT_EQ(CensusStereo_Destroy(&ctx), VL_OK);
}

// ---- point-pair check ----

// With the bounds at the integer limits the fallback window covers every
// disparity: only the sparse-band removal changes the map.
TEST(PointPairCheckBounds, IntegerLimitsInvalidateNothingByRange) {
  // Offsets run from 0 to 16 * N - 1 = 2047, so the stored values cover -240 to 1807, the whole
  // window from its lowest value on, and fit in 16 bits.
  const int rows = 40, cols = 50, dMin = -15, N = 128;
  cv::RNG rng(9);
  cv::Mat map(rows, cols, CV_16SC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) map.at<i16>(y, x) = static_cast<i16>(dMin * 16 + rng.uniform(0, 16 * N));
  // The expected map goes through the band removal alone, so any further difference in the result
  // comes from the range test. A newly allocated Mat has no row padding, which is why cols serves
  // as the pitch.
  cv::Mat want = map.clone();
  CensusStereo_RemoveSparseBands(want.ptr<i16>(), cols, rows, cols, dMin, N, 0.01f);
  // The second pair lies one step inside the limits, so handling only the exact limit values would
  // not be enough to pass.
  for (const auto& b : {std::pair<i32, i32>{INT_MIN, INT_MAX}, std::pair<i32, i32>{INT_MIN + 1, INT_MAX - 1}}) {
    cv::Mat got = map.clone();
    // ratio 1: the histogram guard spares nothing, so only the window decides.
    EXPECT_EQ(CensusStereo_PointPairCheck(nullptr, 0, got.ptr<i16>(), cols, rows, cols, nullptr, cols, 1.0f, rows,
                                          cols, dMin, N, nullptr, nullptr, nullptr, 0, b.first, b.second, 0, 2, 2, 2,
                                          2),
              VL_OK);
    EXPECT_EQ(cv::countNonZero(got != want), 0) << b.first << " " << b.second;
  }
}

// The full check with pairs at the limits of its bounds runs and keeps its
// contract: every value ends valid or as one of the two range codes.
TEST(PointPairCheckBounds, FullCheckAtTheIntegerLimitsRuns) {
  const int rows = 40, cols = 60, dMin = -15, N = 64;
  const std::vector<u8> image = vltest::RandomBytes(static_cast<size_t>(rows) * cols, 4);
  // Identity tables: image and map have the same size, so row y and column x stand for themselves.
  std::vector<u16> rowDown(rows), colDown(cols);
  for (int y = 0; y < rows; ++y) rowDown[y] = static_cast<u16>(y);
  for (int x = 0; x < cols; ++x) colDown[x] = static_cast<u16>(x);
  cv::RNG rng(5);
  cv::Mat map(rows, cols, CV_16SC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) map.at<i16>(y, x) = static_cast<i16>(dMin * 16 + rng.uniform(16, 16 * N));
  std::vector<PointPair> pairs;
  // The pattern repeats after 20, so the list holds 20 different pairs, each twice: k = 7 and k =
  // 27 both give (27, 20, 17, 20). The first and third values always differ by 10.
  for (int k = 0; k < 40; ++k) pairs.push_back({20.f + k % 20, 18.f + k % 5, 10.f + k % 20, 18.f + k % 5});
  for (int test : {1, 2}) {
    cv::Mat got = map.clone();
    // A fresh copy for each run, so the second starts from the same pairs whatever the first did
    // to its list.
    std::vector<PointPair> p = pairs;
    EXPECT_EQ(CensusStereo_PointPairCheck(nullptr, 0, got.ptr<i16>(), cols, rows, cols, image.data(), cols, 0.08f,
                                          rows, cols, dMin, N, rowDown.data(), colDown.data(), p.data(),
                                          static_cast<i32>(p.size()), INT_MIN, INT_MAX, 1, test, 2, 2, 1),
              VL_OK);
    const int m = dMin * 16;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        // A value may be kept or replaced by the code, but not moved to another disparity, so it
        // is compared with its own input and not merely with the valid range.
        const int v = got.at<i16>(y, x);
        EXPECT_TRUE(v == map.at<i16>(y, x) || v == m + CENSUS_CODE_RANGE) << test << " " << y << "," << x;
      }
  }
}

}  // namespace
