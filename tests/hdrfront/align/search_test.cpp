// The bitmap alignment search on a real photograph: exact known shifts
// through increasing tone curves and a clipped bracket, OpenCV's aligners
// within one pixel, the balance limits on each side, the progress callback
// and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "hdrfront/align/hdr_align_search.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

const cv::Mat& Building() {
  static const cv::Mat g = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE);
  return g;
}

std::vector<u8> PopTable() {
  std::vector<u8> t(256);
  for (int v = 0; v < 256; ++v) t[v] = static_cast<u8>(__builtin_popcount(v));
  return t;
}

// An image buffer with room for the reduced copies of a pyramid search.
std::vector<u8> Buffer(const cv::Mat& m) {
  cv::Mat c = m.clone();
  std::vector<u8> v(c.data, c.data + c.total());
  v.resize(3 * c.total(), 0);
  return v;
}

// mov(x, y) = ref(x - sx, y - sy): the search answers (dx, dy) = (-sx, -sy).
void Crops(const cv::Mat& big, cv::Size sz, int sx, int sy, cv::Mat* ref, cv::Mat* mov) {
  const int X = 40, Y = 40;
  *ref = big(cv::Rect(X, Y, sz.width, sz.height)).clone();
  *mov = big(cv::Rect(X - sx, Y - sy, sz.width, sz.height)).clone();
}

cv::Mat Curve(const cv::Mat& m, double gain, double gamma) {
  cv::Mat lut(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) lut.at<u8>(v) = cv::saturate_cast<u8>(255.0 * std::pow(std::min(1.0, gain * v / 255.0), gamma));
  cv::Mat out;
  cv::LUT(m, lut, out);
  return out;
}

struct Fixture {
  std::vector<u8> pop = PopTable();
  std::vector<u32> scratch = std::vector<u32>(512, 0);
  HdrFrontContext st{};
  Fixture(bool sampling, bool codes, int depth) {
    st.bitCountTable = pop.data();
    st.alignSampleMode = sampling;
    st.alignCodeBitmaps = codes;
    st.blockLevels = depth;
    st.kernelScratchA = scratch.data();
    st.kernelScratchB = scratch.data() + 256;
    st.histDivisor = 16;
    st.aiStageConst[0] = 256;
  }
};

struct ShiftCase {
  int sx, sy;
};
const ShiftCase kShifts[] = {{0, 0}, {3, -2}, {-7, 5}, {12, 9}, {-1, -14}, {6, 0}};

TEST(AlignSearch, LevelCountAndHalve) {
  EXPECT_EQ(HdrAlign_LevelCount(1000, 600, 512), 1u);
  EXPECT_EQ(HdrAlign_LevelCount(4000, 3000, 64), 6u);
  EXPECT_EQ(HdrAlign_LevelCount(512, 512, 512), 0u);
  EXPECT_EQ(HdrAlign_LevelCount(600, 1025, 512), 1u);
  EXPECT_EQ(HdrAlign_LevelCount(600, 1026, 512), 2u);
  const cv::Mat src = vltest::RandomPlane(38, 26, 4);
  cv::Mat want;
  cv::resize(src, want, cv::Size(19, 13), 0, 0, cv::INTER_AREA);
  std::vector<u8> dst(19 * 13);
  HdrAlign_Halve(src.data, 38, 26, dst.data(), 19, 13);
  EXPECT_EQ(cv::norm(cv::Mat(13, 19, CV_8UC1, dst.data()), want, cv::NORM_INF), 0);
  // 5 x 4: columns 0..3, rows 0..3.
  const cv::Mat odd = vltest::RandomPlane(5, 4, 5);
  std::vector<u8> d2(4);
  HdrAlign_Halve(odd.data, 5, 4, d2.data(), 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const int s = odd.at<u8>(2 * y, 2 * x) + odd.at<u8>(2 * y, 2 * x + 1) + odd.at<u8>(2 * y + 1, 2 * x) +
                    odd.at<u8>(2 * y + 1, 2 * x + 1);
      EXPECT_EQ(d2[y * 2 + x], (s + 2) >> 2);
    }
  std::vector<u8> none(4, 7);
  HdrAlign_Halve(odd.data, 5, 1, none.data(), 2, 0);
  EXPECT_EQ(none, std::vector<u8>(4, 7));
}

// Sampling mode, depth 3 at the top: the full-resolution level is searched
// and every shift comes out exactly, for both bitmap kinds.
TEST(AlignSearch, PairFindsExactShiftsAndAgreesWithOpenCv) {
  ASSERT_FALSE(Building().empty());
  for (bool codes : {false, true}) {
    for (const auto& c : kShifts) {
      cv::Mat ref, mov;
      Crops(Building(), cv::Size(320, 240), c.sx, c.sy, &ref, &mov);
      const cv::Mat dark = Curve(mov, 0.5, 1.0);  // a different exposure
      Fixture f(true, codes, 3);
      auto rb = Buffer(ref), mb = Buffer(dark);
      i32 dx = 99, dy = 99;
      u32 state = 0;
      ASSERT_EQ(HdrAlign_SearchPair(0, &f.st, rb.data(), mb.data(), PIXFMT_NV21, 0, 320, 240, 320, 320, 240, 320, &dx,
                                    &dy, &state, 3, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(dx, -c.sx) << codes;
      EXPECT_EQ(dy, -c.sy) << codes;
      // OpenCV's median-threshold aligner and phase correlation within 1 px.
      const cv::Point mtb = cv::createAlignMTB(4)->calculateShift(ref, dark);
      EXPECT_LE(std::abs(mtb.x - dx), 1) << c.sx;
      EXPECT_LE(std::abs(mtb.y - dy), 1) << c.sy;
      cv::Mat fr, fm;
      ref.convertTo(fr, CV_32F);
      mov.convertTo(fm, CV_32F);
      const cv::Point2d pc = cv::phaseCorrelate(fm, fr);
      EXPECT_LE(std::abs(pc.x - dx), 1.0) << c.sx;
      EXPECT_LE(std::abs(pc.y - dy), 1.0) << c.sy;
    }
  }
}

// Depth 4 at the top in sampling mode, and the pair form's pyramid mode,
// leave the full-resolution level unsearched: the results are even.
TEST(AlignSearch, UnsearchedFullLevelGivesEvenShifts) {
  for (bool sampling : {true, false}) {
    for (const auto& c : kShifts) {
      cv::Mat ref, mov;
      Crops(Building(), cv::Size(320, 240), c.sx, c.sy, &ref, &mov);
      Fixture f(sampling, false, 4);
      auto rb = Buffer(ref), mb = Buffer(mov);
      i32 dx = 99, dy = 99;
      u32 state = 0;
      ASSERT_EQ(HdrAlign_SearchPair(0, &f.st, rb.data(), mb.data(), PIXFMT_NV21, 0, 320, 240, 320, 320, 240, 320, &dx,
                                    &dy, &state, 4, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(dx % 2, 0);
      EXPECT_EQ(dy % 2, 0);
      EXPECT_LE(std::abs(dx + c.sx), 1) << sampling << " " << c.sx;
      EXPECT_LE(std::abs(dy + c.sy), 1) << sampling << " " << c.sy;
    }
  }
}

// Three exposures through different increasing curves, one clipped at white
// (the building is bright: its median is near 183, so the clip stays above it).
TEST(AlignSearch, TripleFindsBothShifts) {
  struct Case {
    bool sampling, codes;
    int depth;
  } modes[] = {{true, false, 3}, {true, true, 3}, {false, false, 3}, {false, false, 4}};
  for (const auto& m : modes) {
    for (size_t k = 0; k + 1 < sizeof(kShifts) / sizeof(kShifts[0]); ++k) {
      const ShiftCase a = kShifts[k], b = kShifts[k + 1];
      cv::Mat ref, movA, movB, unused;
      Crops(Building(), cv::Size(320, 240), a.sx, a.sy, &ref, &movA);
      Crops(Building(), cv::Size(320, 240), b.sx, b.sy, &unused, &movB);
      const cv::Mat A = Curve(movA, 0.25, 0.8), B = Curve(movB, 1.2, 0.7);
      Fixture f(m.sampling, m.codes, m.depth);
      auto rb = Buffer(ref), ab = Buffer(A), bb = Buffer(B);
      i32 r[4] = {99, 99, 99, 99};
      u32 state = 0;
      ASSERT_EQ(HdrAlign_SearchTriple(0, &f.st, rb.data(), ab.data(), bb.data(), PIXFMT_NV21, 0, 320, 240, 320, 320,
                                      240, 320, &r[0], &r[1], &r[2], &r[3], &state, m.depth, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(r[0], -a.sx) << m.sampling << m.codes << " k" << k;
      EXPECT_EQ(r[1], -a.sy) << m.sampling << m.codes << " k" << k;
      EXPECT_EQ(r[2], -b.sx) << m.sampling << m.codes << " k" << k;
      EXPECT_EQ(r[3], -b.sy) << m.sampling << m.codes << " k" << k;
      // Without frame B only A is searched.
      auto rb2 = Buffer(ref), ab2 = Buffer(A);
      i32 q[4] = {99, 99, 99, 99};
      state = 0;
      ASSERT_EQ(HdrAlign_SearchTriple(0, &f.st, rb2.data(), ab2.data(), nullptr, PIXFMT_NV21, 0, 320, 240, 320, 320,
                                      240, 320, &q[0], &q[1], &q[2], &q[3], &state, m.depth, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(q[0], r[0]);
      EXPECT_EQ(q[1], r[1]);
      EXPECT_EQ(q[2], 0);
      EXPECT_EQ(q[3], 0);
    }
  }
}

// Packed 4:2:2 luma at even bytes (YUYV) and odd bytes (UYVY).
TEST(AlignSearch, PackedLumaInSamplingMode) {
  cv::Mat ref, mov;
  Crops(Building(), cv::Size(256, 200), 5, -3, &ref, &mov);
  for (u32 fmt : {u32(PIXFMT_YUYV), u32(PIXFMT_UYVY)}) {
    auto pack = [&](const cv::Mat& y) {
      std::vector<u8> v(2 * y.total());
      for (size_t i = 0; i < y.total(); ++i) {
        v[2 * i + (fmt == PIXFMT_UYVY)] = y.data[i];
        v[2 * i + (fmt != PIXFMT_UYVY)] = static_cast<u8>(i * 37);  // chroma noise
      }
      return v;
    };
    auto rp = pack(ref), mp = pack(mov);
    Fixture f(true, false, 3);
    i32 r[4];
    u32 state = 0;
    ASSERT_EQ(HdrAlign_SearchTriple(0, &f.st, rp.data(), mp.data(), mp.data(), fmt, 0, 256, 200, 512, 256, 200, 512,
                                    &r[0], &r[1], &r[2], &r[3], &state, 3, nullptr, nullptr),
              VL_OK);
    EXPECT_EQ(r[0], -5) << std::hex << fmt;
    EXPECT_EQ(r[1], 3) << std::hex << fmt;
    if (fmt == PIXFMT_YUYV) {
      Fixture g(true, false, 3);
      i32 dx, dy;
      state = 0;
      ASSERT_EQ(HdrAlign_SearchPair(0, &g.st, rp.data(), mp.data(), fmt, 0, 256, 200, 512, 256, 200, 512, &dx, &dy,
                                    &state, 3, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(dx, -5);
      EXPECT_EQ(dy, 3);
    }
  }
}

TEST(AlignSearch, IdenticalImagesGiveZero) {
  cv::Mat ref, mov;
  Crops(Building(), cv::Size(300, 200), 0, 0, &ref, &mov);
  for (bool codes : {false, true})
    for (int depth : {1, 3, 5}) {
      Fixture f(true, codes, depth);
      auto rb = Buffer(ref);
      i32 dx = 9, dy = 9;
      u32 state = 0;
      HdrAlign_SearchPair(0, &f.st, rb.data(), rb.data(), PIXFMT_NV21, 0, 300, 200, 300, 300, 200, 300, &dx, &dy, &state,
                          depth, nullptr, nullptr);
      EXPECT_EQ(dx, 0);
      EXPECT_EQ(dy, 0);
    }
}

// Ties go to the first candidate in row order: horizontal stripes match
// under every horizontal shift, so (-1, 0) wins among the packed bits.
TEST(AlignSearch, FirstMinimumWinsTies) {
  const int w = 32, h = 24;
  for (bool codes : {false, true}) {
    std::vector<u8> img(3 * w * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img[y * w + x] = static_cast<u8>((y & 1) ? 200 : 50);
    Fixture f(true, codes, 0);
    i32 dx = 9, dy = 9;
    u32 state = 0;
    ASSERT_EQ(HdrAlign_SearchPair(0, &f.st, img.data(), img.data(), PIXFMT_NV21, 0, w, h, w, w, h, w, &dx, &dy, &state, 0,
                                  nullptr, nullptr),
              VL_OK);
    // Codes of stripes are all 0, so even the first vertical candidate ties.
    EXPECT_EQ(dx, -1) << codes;
    EXPECT_EQ(dy, codes ? -1 : 0) << codes;
  }
}

// A coarse level that points away from the truth: the point samples of
// level 1 are shifted by one sample, every other pixel is unchanged. The
// finer level's nine offsets around zero beat the nine around the doubled
// coarse offset, so the result is (0, 0).
TEST(AlignSearch, ZeroOffsetCheckOverridesAMisleadingCoarseLevel) {
  const int w = 64, h = 48;
  const cv::Mat noise = vltest::RandomPlane(w, h, 77);
  std::vector<u8> ref(noise.data, noise.data + w * h), mov = ref;
  for (int Y = 0; Y < h / 2; ++Y)
    for (int X = 0; X < w / 2; ++X)
      mov[(2 * Y + 1) * w + 2 * X + 1] = X >= 1 ? ref[(2 * Y + 1) * w + 2 * X - 1] : 0;
  for (bool triple : {false, true}) {
    Fixture f(true, false, 1);
    i32 r[4] = {9, 9, 9, 9};
    u32 state = 0;
    if (triple)
      HdrAlign_SearchTriple(0, &f.st, ref.data(), mov.data(), nullptr, PIXFMT_NV21, 0, w, h, w, w, h, w, &r[0], &r[1],
                            &r[2], &r[3], &state, 1, nullptr, nullptr);
    else
      HdrAlign_SearchPair(0, &f.st, ref.data(), mov.data(), PIXFMT_NV21, 0, w, h, w, w, h, w, &r[0], &r[1], &state, 1,
                          nullptr, nullptr);
    EXPECT_EQ(r[0], 0) << triple;
    EXPECT_EQ(r[1], 0) << triple;
    // The coarse level alone sees the shift.
    Fixture g(true, false, 0);
    state = 0;
    HdrAlign_SearchPair(0, &g.st, ref.data(), mov.data(), PIXFMT_NV21, 1, w, h, w, w / 2, h / 2, w, &r[0], &r[1], &state,
                        0, nullptr, nullptr);
    EXPECT_EQ(r[0], -1);
    EXPECT_EQ(r[1], 0);
  }
}

// A level of 32 samples across does not recurse; 34 does and reaches 3.
TEST(AlignSearch, RecursionNeedsMoreThan32By24) {
  struct Case {
    int w, h, wantDx;
  } cases[] = {{32, 100, 0}, {34, 100, -3}, {100, 24, 0}, {100, 26, -3}};
  for (const auto& c : cases) {
    cv::Mat ref, mov;
    Crops(Building(), cv::Size(c.w, c.h), 3, 0, &ref, &mov);
    Fixture f(true, false, 1);
    auto rb = Buffer(ref), mb = Buffer(mov);
    i32 dx = 9, dy = 9;
    u32 state = 0;
    HdrAlign_SearchPair(0, &f.st, rb.data(), mb.data(), PIXFMT_NV21, 0, c.w, c.h, c.w, c.w, c.h, c.w, &dx, &dy, &state,
                        1, nullptr, nullptr);
    if (c.wantDx == 0)
      EXPECT_GE(dx, -1) << c.w << "x" << c.h;  // one level: at most one sample
    else
      EXPECT_EQ(dx, c.wantDx) << c.w << "x" << c.h;
  }
}

// Balance limits: with N = 32 x 24 samples, the pair form needs N / 4 = 192
// set bits and no more than N - 192; the triple form 3N / 8 = 288.
TEST(AlignSearch, BalanceLimitsOnEachSide) {
  const int w = 32, h = 24, n = w * h;
  struct Case {
    int ones;
    bool triple, searched;
  } cases[] = {{191, false, false}, {192, false, true}, {576, false, true}, {577, false, false},
               {287, true, false},  {288, true, true},  {480, true, true},  {481, true, false}};
  for (const auto& c : cases) {
    // Ones inside the count area (columns 1 .. w - 2, rows 1 .. h - 2) at
    // columns that stay inside it after the shift by one.
    std::vector<int> pos;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 2; ++x) pos.push_back(y * w + x);
    std::mt19937 rng(c.ones);
    std::shuffle(pos.begin(), pos.end(), rng);
    std::vector<u8> ref(n, 10);
    for (int i = 0; i < c.ones; ++i) ref[pos[i]] = 200;
    // mov(x, y) = ref(x - 1, y): answer dx = -1.
    std::vector<u8> mov(n, 10);
    for (int y = 0; y < h; ++y)
      for (int x = 1; x < w; ++x) mov[y * w + x] = ref[y * w + x - 1];
    mov.resize(3 * n);
    ref.resize(3 * n);
    Fixture f(true, false, 1);
    i32 r[4] = {9, 9, 9, 9};
    u32 state = 0;
    if (c.triple)
      HdrAlign_SearchTriple(0, &f.st, ref.data(), mov.data(), nullptr, PIXFMT_NV21, 0, w, h, w, w, h, w, &r[0], &r[1],
                            &r[2], &r[3], &state, 1, nullptr, nullptr);
    else
      HdrAlign_SearchPair(0, &f.st, ref.data(), mov.data(), PIXFMT_NV21, 0, w, h, w, w, h, w, &r[0], &r[1], &state, 1,
                          nullptr, nullptr);
    EXPECT_EQ(r[0], c.searched ? -1 : 0) << c.ones << " triple " << c.triple;
    EXPECT_EQ(r[1], 0);
  }
}

TEST(AlignSearch, FlatReferenceStaysAtZero) {
  cv::Mat ref(200, 300, CV_8UC1, cv::Scalar(90)), mov;
  Crops(Building(), cv::Size(300, 200), 4, 4, &mov, &mov);
  for (int depth : {1, 2}) {
    Fixture f(true, false, depth);
    auto rb = Buffer(ref), mb = Buffer(mov);
    i32 dx = 9, dy = 9;
    u32 state = 0;
    HdrAlign_SearchPair(0, &f.st, rb.data(), mb.data(), PIXFMT_NV21, 0, 300, 200, 300, 300, 200, 300, &dx, &dy, &state,
                        depth, nullptr, nullptr);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
  }
}

struct Calls {
  int n = 0, cancelAt = -1;
  std::vector<u32> seen;
};
i32 Progress(u32 progress, i32 zero, void* user) {
  auto* c = static_cast<Calls*>(user);
  EXPECT_EQ(zero, 0);
  c->seen.push_back(progress);
  return c->n++ == c->cancelAt ? 6 : 0;
}

// Levels at depth 4 and more below the full one report progress: once per
// level in the pair form, twice (after B's main search) in the triple form.
TEST(AlignSearch, ProgressCallbackCountsAndCancels) {
  cv::Mat ref, mov;
  Crops(Building(), cv::Size(560, 420), 2, 2, &ref, &mov);
  for (bool triple : {false, true}) {
    for (int cancelAt : {-1, 0, 1}) {
      Fixture f(true, false, 6);
      f.st.uProgress = 10;
      auto rb = Buffer(ref), mb = Buffer(mov);
      i32 r[4] = {0, 0, 0, 0};
      u32 state = 0;
      Calls calls;
      calls.cancelAt = cancelAt;
      const i32 rc = triple ? HdrAlign_SearchTriple(0, &f.st, rb.data(), mb.data(), mb.data(), PIXFMT_NV21, 0, 560, 420,
                                                    560, 560, 420, 560, &r[0], &r[1], &r[2], &r[3], &state, 6,
                                                    Progress, &calls)
                            : HdrAlign_SearchPair(0, &f.st, rb.data(), mb.data(), PIXFMT_NV21, 0, 560, 420, 560, 560,
                                                  420, 560, &r[0], &r[1], &state, 6, Progress, &calls);
      // Depth 6 at 560, 5 at 280, 4 at 140: levels at depths 5 and 4 report.
      const int full = triple ? 4 : 2;
      if (cancelAt < 0) {
        EXPECT_EQ(rc, VL_OK);
        EXPECT_EQ(calls.n, full);
        EXPECT_EQ(f.st.uProgress, 10u + full);
        for (int i = 0; i < calls.n; ++i) EXPECT_EQ(calls.seen[i], 10u + i);
      } else {
        EXPECT_EQ(rc, 6) << triple << cancelAt;
        EXPECT_EQ(calls.n, cancelAt + 1);
        EXPECT_EQ(f.st.uProgress, 10u + cancelAt);
      }
    }
  }
}

// Every allocation of a search, made to fail in turn, answers 4.
TEST(AlignSearch, AllocationFailuresAnswerFour) {
  cv::Mat ref, mov;
  Crops(Building(), cv::Size(160, 120), 2, 1, &ref, &mov);
  for (bool codes : {false, true}) {
    for (bool triple : {false, true}) {
      int failures = 0;
      for (long nth = 1; nth < 64; ++nth) {
        Fixture f(true, codes, 2);
        auto rb = Buffer(ref), mb = Buffer(mov);
        i32 r[4];
        u32 state = 0;
        i32 rc;
        {
          vltest::AllocFailure fail(nth);
          rc = triple ? HdrAlign_SearchTriple(0, &f.st, rb.data(), mb.data(), mb.data(), PIXFMT_NV21, 0, 160, 120, 160,
                                              160, 120, 160, &r[0], &r[1], &r[2], &r[3], &state, 2, nullptr, nullptr)
                      : HdrAlign_SearchPair(0, &f.st, rb.data(), mb.data(), PIXFMT_NV21, 0, 160, 120, 160, 160, 120,
                                            160, &r[0], &r[1], &state, 2, nullptr, nullptr);
        }
        if (rc == VL_OK) break;
        EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
        ++failures;
      }
      EXPECT_GE(failures, 3) << codes << triple;
    }
  }
}

// Square tiles from an arena: exact shifts, the arena only advances.
TEST(AlignSearch, ArenaFormOnSquareTiles) {
  for (int preset : {0, 1}) {
    for (const auto& c : kShifts) {
      if (std::abs(c.sx) > 8 || std::abs(c.sy) > 8) continue;
      cv::Mat ref, movA, movB, unused;
      Crops(Building(), cv::Size(256, 256), c.sx, c.sy, &ref, &movA);
      Crops(Building(), cv::Size(256, 256), -c.sy, c.sx, &unused, &movB);
      Fixture f(true, false, 3);
      auto rb = Buffer(ref), ab = Buffer(Curve(movA, 0.3, 1.0)), bb = Buffer(Curve(movB, 1.2, 0.7));
      std::vector<u8> arena(1 << 20);
      i32 used = 64, r[4] = {9, 9, 9, 9};
      u32 state = 0;
      ASSERT_EQ(HdrAlign_SearchTripleArena(0, &f.st, rb.data(), ab.data(), bb.data(), PIXFMT_NV21, 0, 256, 256, 256,
                                           256, 256, 256, &r[0], &r[1], &r[2], &r[3], &state, 3, 0, arena.data(), &used,
                                           preset),
                VL_OK);
      EXPECT_EQ(r[0], -c.sx);
      EXPECT_EQ(r[1], -c.sy);
      EXPECT_EQ(r[2], c.sy);
      EXPECT_EQ(r[3], -c.sx);
      EXPECT_EQ(state, 1u);
      // Four levels of five bitmaps, three histograms once, three row buffers per level.
      const int sides[4] = {64, 64, 64, 32};
      int want = 64 + 3072;
      for (int side : sides) want += 5 * (side / 8) * side + 3 * 8 * (side / 8);
      EXPECT_EQ(used, want);
      EXPECT_EQ(f.st.alignThresholds[preset ? 0 : 3], 0);
    }
  }
}

}  // namespace
