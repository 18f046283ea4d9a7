// Pyramid range filter against brute-force loops written from its rules, the
// (1, 2, 1) down-sampler against cv::sepFilter2D, and the failure paths.
#include <gtest/gtest.h>

#include <array>
#include <opencv2/imgproc.hpp>

#include "denoise_ref.h"
#include "night/denoise/night_denoise.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

using dnref::Frame;

// Checks a pyramid range filter against slow reference versions built on a small padding-free
// Plane. Weights and Recips fetch the library's own tables, which are tested separately against
// their formulas, and RefRangeFilter reads the same tables, so a mismatch there points at the
// filter loops. RefDown, RefRangeFilter and RefUp are first compared with their library
// counterparts one at a time, then chained by RefDenoisePlane into the reference for the whole
// method. View lends out a Plane's bytes without copying, so the Plane must outlive the view.
// Frames come in when the complete call is tested.
struct Plane {
  int w, h;
  std::vector<uint8_t> d;
  uint8_t& at(int y, int x) { return d[static_cast<size_t>(y) * w + x]; }
  uint8_t at(int y, int x) const { return d[static_cast<size_t>(y) * w + x]; }
  NightPlane View() { return NightPlane{d.data(), w, h, w}; }
};

// The upper bound is exclusive, as in cv::RNG::uniform: the defaults span 0 to 255, and (60, 140)
// gives 60 to 139.
Plane MakePlane(int w, int h, uint32_t seed, int lo = 0, int hi = 256) {
  Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  cv::RNG rng(seed);
  for (auto& v : p.d) v = static_cast<uint8_t>(rng.uniform(lo, hi));
  return p;
}

std::vector<u32> Weights(float s, int L) {
  std::vector<u32> W(NIGHT_RANGE_WEIGHTS);
  NightPyr_BuildWeights(W.data(), s, L);
  return W;
}
std::vector<u32> Recips() {
  std::vector<u32> R(NIGHT_RANGE_RECIPROCALS);
  NightPyr_BuildReciprocals(R.data());
  return R;
}

// ---- references

int D49(int a, int b) { return std::min(std::abs(a - b), 49); }

// The last index of the group must be at most n - 2 so that its neighbours one step further still
// lie inside the plane. With n = 6 the group 1..4 qualifies (4 <= 4); with n = 5 it does not (4 <=
// 3 fails).
bool InBlock(int v, int n) {  // index v of a plane of n samples lies in a full group of 4 from 1
  // Needed because integer division truncates towards zero: (0 - 1) / 4 is 0, which would put
  // index 0 into the first group.
  if (v < 1) return false;
  const int g = (v - 1) / 4;
  return 4 + 4 * g <= n - 2;
}

Plane RefRangeFilter(const Plane& s, const std::vector<u32>& W, const std::vector<u32>& R) {
  static const int dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  Plane o = s;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const int c = s.at(y, x);
      // Both coordinates must lie in a full group; a pixel in a full row group but in a leftover
      // column takes the single-pixel path.
      const bool block = InBlock(y, s.h) && InBlock(x, s.w);
      // The centre has a fixed weight of 256. It is not counted in sw, which is why the reciprocal
      // is looked up at 256 + sw.
      long long acc = 256LL * c;
      int sw = 0;
      for (int k = 0; k < 8; ++k) {
        const int ny = y + dy[k], nx = x + dx[k];
        // Neighbours outside the plane are left out, not replicated; the smaller sw makes up for
        // them in the division.
        if (ny < 0 || ny >= s.h || nx < 0 || nx >= s.w) continue;
        int idx;
        if (block) {
          // Finds the first row and column of the pixel's 4 x 4 block: y = 7 gives 1 + 6 / 4 * 4 =
          // 5. All 16 pixels of a block therefore share one weight per direction, taken from the
          // block compared with itself shifted by one pixel.
          const int by = 1 + (y - 1) / 4 * 4, bx = 1 + (x - 1) / 4 * 4;
          idx = 0;
          // Sixteen differences clipped at 49 add up to at most 784, so the weight table needs an
          // entry at that index.
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) idx += D49(s.at(by + j, bx + i), s.at(by + j + dy[k], bx + i + dx[k]));
        } else {
          // Leftover pixels have just one difference to go by and scale it by 9, so the index
          // reaches at most 441.
          idx = 9 * D49(c, s.at(ny, nx));
        }
        // Halving keeps a neighbour at 128 or less, half the centre's weight. Eight neighbours add
        // up to at most 1024, so the reciprocal index ends at 1280.
        const int w = static_cast<int>(W[idx] >> 1);
        sw += w;
        acc += static_cast<long long>(w) * s.at(ny, nx);
      }
      // Fixed-point division with rounding. On a flat area of 255, acc = 255 * 1280 = 326400 and
      // R[1280] = 819; the product plus 2^19, shifted right by 20, gives 255 again.
      o.at(y, x) = static_cast<uint8_t>((acc * R[256 + sw] + (1 << 19)) >> 20);
    }
  return o;
}

Plane RefDown(const Plane& s) {
  cv::Mat src(s.h, s.w, CV_8UC1, const_cast<uint8_t*>(s.d.data())), f;
  cv::Mat k = (cv::Mat_<float>(1, 3) << 1, 2, 1);
  // The kernel is not normalised, so sums reach 16 * 255 = 4080; float output keeps them from
  // saturating before the rounded division by 16 below.
  cv::sepFilter2D(src, f, CV_32F, k, k.t(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  // Odd sizes round up, so the last even row and column are kept: 7 x 5 becomes 4 x 3.
  Plane o{(s.w + 1) / 2, (s.h + 1) / 2, {}};
  o.d.resize(static_cast<size_t>(o.w) * o.h);
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x)
      o.at(y, x) = static_cast<uint8_t>((static_cast<int>(f.at<float>(2 * y, 2 * x)) + 8) >> 4);
  return o;
}

Plane RefUp(const Plane& c, int fw, int fh) {
  Plane o{fw, fh, std::vector<uint8_t>(static_cast<size_t>(fw) * fh)};
  auto row = [&](int y, int x) {  // doubled coarse row y
    const int j = x / 2;
    if (x % 2 == 0) return static_cast<int>(c.at(y, j));
    // An odd x past the last coarse sample has no right neighbour and repeats that sample. This
    // happens when fw is even: with c.w = 3 and fw = 6, x = 5 reads column 2.
    return j + 1 < c.w ? (c.at(y, j) + c.at(y, j + 1) + 1) >> 1 : static_cast<int>(c.at(y, c.w - 1));
  };
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      const int j = y / 2;
      int v;
      if (y % 2 == 0)
        v = row(j, x);
      else
        v = j + 1 < c.h ? (row(j, x) + row(j + 1, x) + 1) >> 1 : row(j, x);
      o.at(y, x) = static_cast<uint8_t>(v);
    }
  return o;
}

uint8_t Sat(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// The whole method on one plane, from the reference functions above.
void RefDenoisePlane(Plane& p0, float strength) {
  // The pyramid starts with a copy of p0, so the levels stay unfiltered while p0 is overwritten at
  // the end.
  std::vector<Plane> pyr{p0};
  for (int k = 1; k < 4; ++k) pyr.push_back(RefDown(pyr.back()));
  const auto R = Recips();
  Plane t2;
  // Runs from coarse to fine, since levels 2 and 1 filter the plane that the level above them has
  // already corrected (t2).
  for (int L = 3; L >= 1; --L) {
    const auto W = Weights(strength, L);
    Plane t1 = RefRangeFilter(L == 3 ? pyr[3] : t2, W, R);
    // Stores what the filter changed, offset by 128, relative to the unfiltered level. A sample
    // filtered from 100 to 90 becomes 118, and adding it to a base of 100 gives 100 + 118 - 128 =
    // 90. Changes outside -128..127 are clipped.
    for (size_t i = 0; i < t1.d.size(); ++i) t1.d[i] = Sat(t1.d[i] - pyr[L].d[i] + 128);
    Plane up = RefUp(t1, pyr[L - 1].w, pyr[L - 1].h);
    if (L > 1) {
      for (size_t i = 0; i < up.d.size(); ++i) up.d[i] = Sat(up.d[i] + pyr[L - 1].d[i] - 128);
      t2 = up;
    } else {
      // At full resolution the correction is added to the input itself, which never goes through
      // the range filter.
      for (size_t i = 0; i < up.d.size(); ++i) p0.d[i] = Sat(p0.d[i] + up.d[i] - 128);
    }
  }
}

// A step of 2 with offset 0 or 1 pulls one channel out of an interleaved chroma plane; the
// defaults read a plain plane. Row padding is dropped.
Plane FromFrame(const Frame& fr, int plane, int w, int h, int step = 1, int off = 0) {
  Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(y, x) = fr.p[plane][static_cast<size_t>(y) * fr.f.iPitch[plane] + x * step + off];
  return p;
}

class RangeTest : public vltest::PooledTest {};

// ---- tables

TEST(RangeTables, WeightsAndReciprocalsFollowTheirFormulas) {
  for (float s : {0.5f, 7.5f, 40.0f}) {
    for (int L = 1; L <= 3; ++L) {
      const auto W = Weights(s, L);
      // The strength halves with each level and sigma does not go below 1. Strength 7.5 at level 1
      // gives sigma 3.75 and D = 1920, so index 44 has weight 255 * exp(-1936 / 1920), rounded to
      // 93.
      const double sigma = std::max(1.0, static_cast<double>(static_cast<float>(s * std::pow(0.5, L))));
      const double D = std::floor(512.0 * sigma);
      // Entry 0 stands apart from the formula, which would give 255; with 256 the halved weight of
      // an identical neighbour is exactly 128.
      EXPECT_EQ(W[0], 256u);
      for (int i = 1; i < NIGHT_RANGE_WEIGHTS; ++i)
        ASSERT_EQ(W[i], static_cast<u32>(static_cast<int>(255.0 * std::exp(-double(i) * i / D) + 0.5)) & 255u)
            << s << " " << L << " " << i;
    }
  }
  // sigma floors at 1: strength 2 at level 1 and strength 0.1 give the same table.
  EXPECT_EQ(Weights(2.0f, 1), Weights(0.1f, 1));
  // Strength 2.2 gives sigma 1.1, just over the floor, and D moves from 512 to 563.
  EXPECT_NE(Weights(2.2f, 1), Weights(2.0f, 1));
  const auto R = Recips();
  // Entry 0 repeats entry 1, as 2^20 / 0 has no value. The others are 2^20 / n as integers: 2^20 /
  // 2304 is 455.1, stored as 455.
  EXPECT_EQ(R[0], 1u << 20);
  EXPECT_EQ(R[1], 1u << 20);
  EXPECT_EQ(R[3], 349525u);
  EXPECT_EQ(R[2304], 455u);
}

TEST(RangeTables, BandCountSwitchesAt1024Rows) {
  int size = 0;
  EXPECT_EQ(NightPyr_RangeBands(1023, &size), 8);
  // 1023 / 8 = 127 is rounded up to a multiple of 4, giving 128, and 8 bands of 128 cover all 1023
  // rows. With 1024 rows, 16 bands of 64 fit exactly.
  EXPECT_EQ(size, (1023 / 8 + 3) & ~3);
  EXPECT_EQ(NightPyr_RangeBands(1024, &size), 16);
  EXPECT_EQ(size, 64);
}

// ---- the 3 x 3 filter

TEST_F(RangeTest, FilterEqualsBruteForceOverSizes) {
  const auto R = Recips();
  struct Case {
    int w, h;
    float s;
    int L;
  };
  // 1 x 1 has no neighbours at all, 5 x 5 has no full block and 6 x 6 has exactly one; 1023 and
  // 1024 rows lie on either side of the change in band count.
  const Case cases[] = {{1, 1, 5, 1},    {2, 3, 5, 1},    {5, 5, 20, 1},  {6, 6, 20, 1},     {7, 9, 10, 2},
                        {13, 13, 40, 1}, {33, 21, 70, 3}, {64, 40, 3, 1}, {18, 1023, 30, 1}, {18, 1024, 30, 1}};
  for (const auto& c : cases) {
    // Values near each other so that differences fall on both sides of the
    // clip at 49 and the tables matter; every other case spans all bytes.
    Plane s = (c.w & 1) ? MakePlane(c.w, c.h, 7 * c.w + c.h) : MakePlane(c.w, c.h, 7 * c.w + c.h, 60, 140);
    // The target starts with random bytes, so a pixel the filter fails to write shows up as a
    // difference.
    Plane d = MakePlane(c.w, c.h, 1);
    const auto W = Weights(c.s, c.L);
    // Without the cast the braced list would mix nullptr_t with a pointer type and its element
    // type could not be deduced.
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
      NightPlane sv = s.View(), dv = d.View();
      ASSERT_EQ(NightPyr_RangeFilter(0, pool, &sv, &dv, W.data(), R.data()), VL_OK);
      ASSERT_EQ(d.d, RefRangeFilter(s, W, R).d) << c.w << "x" << c.h;
    }
  }
}

// With equal samples all differences are 0, so this checks that the reciprocal's rounding returns
// the value itself, also at borders, where fewer neighbours count.
TEST_F(RangeTest, FlatPlaneStaysFlat) {
  const auto R = Recips();
  for (int v : {0, 1, 128, 254, 255}) {
    Plane s{21, 17, std::vector<uint8_t>(21 * 17, static_cast<uint8_t>(v))};
    Plane d = MakePlane(21, 17, 3);
    const auto W = Weights(30, 1);
    NightPlane sv = s.View(), dv = d.View();
    NightPyr_RangeFilter(0, pool_, &sv, &dv, W.data(), R.data());
    EXPECT_EQ(d.d, s.d) << v;
  }
}

// ---- resamplers and deltas

TEST_F(RangeTest, DownSamplerMatchesOpenCv) {
  for (auto wh : {std::pair<int, int>{1, 1}, {2, 2}, {7, 5}, {16, 9}, {37, 2050}}) {
    Plane s = MakePlane(wh.first, wh.second, wh.first * 31 + wh.second);
    Plane ref = RefDown(s);
    Plane d{ref.w, ref.h, std::vector<uint8_t>(ref.d.size())};
    ASSERT_EQ(NightPyr_LumaDown2x(0, pool_, s.d.data(), s.w, s.h, s.w, d.d.data(), d.w, d.h, d.w), VL_OK);
    EXPECT_EQ(d.d, ref.d) << wh.first << "x" << wh.second;
  }
}

TEST_F(RangeTest, SplitDownSamplerEqualsPerChannelDownSampler) {
  const int pairs = 11, rows = 9;
  Plane inter = MakePlane(2 * pairs, rows, 5);
  // The channels start empty and are filled by push_back, so the loop must run row by row to match
  // the layout that at() expects.
  Plane c0{pairs, rows, {}}, c1{pairs, rows, {}};
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < pairs; ++x) {
      c0.d.push_back(inter.at(y, 2 * x));
      c1.d.push_back(inter.at(y, 2 * x + 1));
    }
  Plane r0 = RefDown(c0), r1 = RefDown(c1);
  std::vector<uint8_t> d0(r0.d.size()), d1(r1.d.size());
  // The source width is given in pairs while its pitch is in bytes, hence pairs beside 2 * pairs.
  ASSERT_EQ(NightPyr_ChromaSplitDown2x(0, pool_, inter.d.data(), pairs, rows, 2 * pairs, d0.data(), d1.data(), r0.w,
                                       r0.h, r0.w),
            VL_OK);
  EXPECT_EQ(d0, r0.d);
  EXPECT_EQ(d1, r1.d);
}

TEST_F(RangeTest, UpSamplerFollowsItsRule) {
  // One coarse size is doubled to both an odd and an even target: 3 x 2 to 5 x 3 ends on coarse
  // samples, while 6 x 4 needs the last column and row repeated.
  for (auto c : {std::array<int, 4>{1, 1, 1, 2}, {3, 2, 5, 3}, {3, 2, 6, 4}, {8, 7, 15, 14}, {9, 600, 18, 1200}}) {
    Plane s = MakePlane(c[0], c[1], c[2] + c[3]);
    Plane d = MakePlane(c[2], c[3], 9);
    NightPlane sv = s.View(), dv = d.View();
    ASSERT_EQ(NightPyr_Up2x(0, pool_, &sv, &dv), VL_OK);
    EXPECT_EQ(d.d, RefUp(s, c[2], c[3]).d) << c[0] << "x" << c[1] << " -> " << c[2] << "x" << c[3];
  }
}

TEST_F(RangeTest, DeltasClampAndCancel) {
  Plane t{4, 1, {0, 255, 100, 10}}, base{4, 1, {200, 0, 100, 0}};
  NightPlane tv = t.View(), bv = base.View();
  NightPyr_DeltaFromBase(pool_, &tv, &bv);
  // The deltas replace t in place: 0 - 200 + 128 = -72 clamps to 0, 255 - 0 + 128 = 383 clamps to
  // 255, equal samples give 128, and 10 - 0 + 128 = 138.
  EXPECT_EQ(t.d, (std::vector<uint8_t>{0, 255, 128, 138}));
  Plane dst{4, 1, {250, 5, 77, 0}};
  NightPlane dv = dst.View();
  NightPyr_AddDelta(pool_, &dv, &tv);
  // Adding takes the 128 off again: 250 + 0 - 128 = 122 and 5 + 255 - 128 = 132. A delta of 128
  // leaves 77 as it is.
  EXPECT_EQ(dst.d, (std::vector<uint8_t>{122, 132, 77, 10}));
}

// ---- the whole method

TEST_F(RangeTest, LumaDenoiseEqualsReferenceAndLeavesChroma) {
  for (auto wh : {std::pair<int, int>{64, 48}, {37, 29}, {8, 8}, {130, 102}}) {
    for (u32 fmt : {0x802u, 0x601u, 0x701u}) {
      Frame fr = dnref::MakeFrame(fmt, wh.first, wh.second, wh.first + fmt);
      Frame before = fr;
      Plane ref = FromFrame(fr, 0, wh.first, wh.second);
      RefDenoisePlane(ref, 7.5f);
      // The strengths are passed as luma, then chroma; a negative one turns its component off, so
      // the chroma planes must match to the last byte.
      ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &fr.f, nullptr, 7.5f, -1.0f), VL_OK);
      EXPECT_EQ(FromFrame(fr, 0, wh.first, wh.second).d, ref.d) << fmt << " " << wh.first;
      EXPECT_EQ(fr.p[1], before.p[1]);
      EXPECT_EQ(fr.p[2], before.p[2]);
    }
  }
}

TEST_F(RangeTest, ChromaDenoiseEqualsReferencePerChannel) {
  // Chroma is 38 x 27 here, so its odd height takes the rounding up in the pyramid: 27, 14, 7, 4
  // rows.
  const int w = 76, h = 54;
  for (u32 fmt : {0x801u, 0x802u, 0x601u}) {
    Frame fr = dnref::MakeFrame(fmt, w, h, fmt);
    Frame before = fr;
    const bool inter = fmt != 0x601;
    Plane r0 = inter ? FromFrame(fr, 1, w / 2, h / 2, 2, 0) : FromFrame(fr, 1, w / 2, h / 2);
    Plane r1 = inter ? FromFrame(fr, 1, w / 2, h / 2, 2, 1) : FromFrame(fr, 2, w / 2, h / 2);
    RefDenoisePlane(r0, 15.0f);
    RefDenoisePlane(r1, 15.0f);
    ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &fr.f, nullptr, -1.0f, 15.0f), VL_OK);
    EXPECT_EQ(fr.p[0], before.p[0]);
    if (inter) {
      EXPECT_EQ(FromFrame(fr, 1, w / 2, h / 2, 2, 0).d, r0.d);
      EXPECT_EQ(FromFrame(fr, 1, w / 2, h / 2, 2, 1).d, r1.d);
    } else {
      EXPECT_EQ(FromFrame(fr, 1, w / 2, h / 2).d, r0.d);
      EXPECT_EQ(FromFrame(fr, 2, w / 2, h / 2).d, r1.d);
    }
  }
}

TEST_F(RangeTest, StrengthNotAboveZeroLeavesComponent) {
  for (float s : {0.0f, -1.0f}) {
    Frame fr = dnref::MakeFrame(0x802, 40, 30, 11);
    Frame before = fr;
    ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &fr.f, nullptr, s, s), VL_OK);
    EXPECT_TRUE(fr == before);
  }
  // Just above zero changes it.
  Frame fr = dnref::MakeFrame(0x802, 40, 30, 11);
  Frame before = fr;
  // Sigma is held at 1 or more, so even a strength of 0.01 filters visibly; the switch at zero is
  // a real step, not a gradual fade.
  NightPyr_RangeDenoise(0, pool_, &fr.f, nullptr, 0.01f, 0.01f);
  EXPECT_NE(fr.p[0], before.p[0]);
  EXPECT_NE(fr.p[1], before.p[1]);
}

TEST_F(RangeTest, FlatImageStaysFlatAndResultIndependentOfThreads) {
  Frame flat = dnref::MakeFrame(0x802, 50, 34, 1);
  std::fill(flat.p[0].begin(), flat.p[0].end(), 93);
  std::fill(flat.p[1].begin(), flat.p[1].end(), 140);
  Frame before = flat;
  ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &flat.f, nullptr, 70, 70), VL_OK);
  EXPECT_TRUE(flat == before);

  // The run without a pool is the reference; b keeps the unfiltered input, from which each pool
  // size starts afresh.
  Frame a = dnref::MakeFrame(0x802, 90, 66, 4), b = a;
  vltest::PoolLadder ladder(4);
  NightPyr_RangeDenoise(0, nullptr, &a.f, nullptr, 20, 20);
  for (WorkerPool* p : ladder.All()) {
    Frame c = b;
    NightPyr_RangeDenoise(0, p, &c.f, nullptr, 20, 20);
    EXPECT_TRUE(c == a);
  }
}

TEST_F(RangeTest, KeepReceivesTheInput) {
  Frame fr = dnref::MakeFrame(0x802, 40, 30, 2), keep = dnref::MakeFrame(0x802, 40, 30, 3);
  Frame before = fr;
  ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &fr.f, &keep.f, 10, 10), VL_OK);
  // The copy has to be taken before the first in-place write, or keep would hold filtered samples.
  EXPECT_TRUE(keep.SameImage(before));
  Frame small = dnref::MakeFrame(0x802, 20, 30, 3);
  EXPECT_EQ(NightPyr_RangeDenoise(0, pool_, &fr.f, &small.f, 10, 10), VL_BAD_ARG);
}

TEST_F(RangeTest, EveryAllocationFailureAnswersFourAndLeavesTheImage) {
  for (int which = 0; which < 2; ++which) {
    // Runs one component at a time, so the luma and chroma paths each have their own allocations
    // counted and failed.
    const float ls = which == 0 ? 12.0f : -1.0f, cs = which == 0 ? -1.0f : 12.0f;
    Frame fr = dnref::MakeFrame(0x802, 60, 44, 8);
    Frame before = fr;
    MMemTest_FailAllocation(0, 0);
    Frame probe = fr;
    {
      vltest::AllocFailure none(1000000);
      ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &probe.f, nullptr, ls, cs), VL_OK);
      const long n = none.Count();
      ASSERT_GT(n, 5);
      dnref::Arena arena(1 << 20);
      for (long k = 1; k <= n; ++k) {
        Frame f = before;
        vltest::AllocFailure fail(k);
        EXPECT_EQ(NightPyr_RangeDenoise(arena.h, pool_, &f.f, nullptr, ls, cs), VL_NO_MEMORY) << k;
        // The image may be written only once nothing more can fail, as a half-corrected frame
        // would differ from the input.
        EXPECT_TRUE(f == before) << k;
        EXPECT_EQ(arena.Used(), 0u) << k;
      }
      Frame ok = before;
      EXPECT_EQ(NightPyr_RangeDenoise(arena.h, pool_, &ok.f, nullptr, ls, cs), VL_OK);  // the arena suffices
      // The run inside the arena must give the same bytes as the probe, which was run with handle
      // 0.
      EXPECT_TRUE(ok == probe);
      EXPECT_EQ(arena.Used(), 0u);
    }
  }
}

// Fine speckle is left to the later passes: the full-resolution plane is
// never filtered, so coarse (blurred) noise is what this filter removes.
TEST_F(RangeTest, LowersNoiseBesideOpenCvNlMeans) {
  for (double grain : {0.0, 1.5}) {
    cv::Mat clean;
    const cv::Mat noisy = dnref::NoisyScene(320, 240, 10.0, 21, &clean, grain);
    Frame fr = dnref::MakeFrame(0x701, 320, 240, 1, 0);
    noisy.copyTo(fr.Plane(0, 320, 240));
    // Copied before the first call, which filters fr in place; both strengths must start from the
    // same noisy picture.
    Frame strong = fr;
    ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &fr.f, nullptr, 20.0f, -1.0f), VL_OK);
    ASSERT_EQ(NightPyr_RangeDenoise(0, pool_, &strong.f, nullptr, 70.0f, -1.0f), VL_OK);
    const double pStrong = dnref::Psnr(strong.Plane(0, 320, 240), clean);
    cv::Mat nlm;
    const bool haveNlm = dnref::NlMeans(noisy, nlm, 10.0f, 7, 21);
    const double pNoisy = dnref::Psnr(noisy, clean), pOurs = dnref::Psnr(fr.Plane(0, 320, 240), clean);
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer stays valid while printf runs.
    std::printf(
        "grain %.1f: PSNR noisy %.2f dB, range filter 20: %.2f dB, 70: %.2f dB, fastNlMeansDenoising (h 10) %s dB\n",
        grain, pNoisy, pOurs, pStrong, haveNlm ? std::to_string(dnref::Psnr(nlm, clean)).c_str() : "n/a");
    EXPECT_GT(pOurs, pNoisy + 0.3);
    EXPECT_GT(pStrong, pOurs);
  }
}

}  // namespace
