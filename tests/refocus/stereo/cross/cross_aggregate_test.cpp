/*
 * Checks the averaging of matching costs over cross-shaped regions, whose four arm maps are l, r,
 * u and d, against slow oracles. Random costs and arms go through an oracle once, then the library
 * runs on the listed CPU paths, with and without a pool, and must give equal bytes. A volume row
 * holds D bytes per column, the largest disparity first. The later tests cover the selecting call:
 * two rounds of means, a winner with a fitted fraction, a confidence, and a search of the finished
 * volume for the other view. Status 4 stands for missing memory and must leave the volume as it
 * was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/cross_aggregate.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"
#include "cross_oracle.h"

namespace {

using crosstest::Arms;

// A range below 256 folds the bytes by modulo, so a range of 8 leaves only the values 0..7 and
// equal costs become frequent. The padding at the end of a row is random too.
std::vector<uint8_t> RandomCosts(int pitch, int h, int range, uint32_t seed) {
  std::vector<uint8_t> c = vltest::RandomBytes(static_cast<size_t>(pitch) * h, seed);
  for (auto& v : c) v = static_cast<uint8_t>(range >= 256 ? v : v % range);
  return c;
}

// Compares the first w * D bytes of a row and ignores the padding up to pitch. Byte e belongs to
// column e / D and disparity index e % D, so with D = 13 byte 30 is column 2, index 4. A failed
// ASSERT leaves this helper only; the calling test goes on.
void ExpectSameVolume(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int pitch, int w, int h,
                      int D) {
  for (int y = 0; y < h; ++y)
    for (int e = 0; e < w * D; ++e)
      ASSERT_EQ(got[static_cast<size_t>(y) * pitch + e], want[static_cast<size_t>(y) * pitch + e])
          << "x " << e / D << " y " << y << " d " << e % D;
}

// maxArm is the bound handed to RandomArms and range the one handed to RandomCosts.
struct AggCase {
  int w, h, D, maxArm, range;
};

class CrossAggregateOracle : public ::testing::TestWithParam<AggCase> {};

TEST_P(CrossAggregateOracle, VerticalThenHorizontalMeans) {
  const AggCase c = GetParam();
  // Seven spare bytes per row, and two spare columns in the arm maps below, make a mix-up of pitch
  // and width show as a mismatch.
  const int pitch = c.w * c.D + 7;
  const std::vector<uint8_t> cost = RandomCosts(pitch, c.h, c.range, 10 + c.D);
  const Arms a = crosstest::RandomArms(c.w, c.h, c.w + 2, c.maxArm, 20 + c.w);
  // The final flag is true for vertical means first and false for horizontal first. Each pass has
  // its own region and rounding, so the two orders need separate expected volumes.
  const std::vector<uint8_t> want = crosstest::CrossMeanOracle(cost, pitch, a, c.w, c.h, c.D, true);
  vltest::ScopedPool ph(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
      SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr));
      std::vector<uint8_t> out(cost.size(), 0x5A);
      ASSERT_EQ(CensusStereo_CrossAggregate(pool, 0, cost.data(), out.data(), pitch, a.l.data(), a.r.data(),
                                            a.u.data(), a.d.data(), a.pitch, c.h, c.w, c.D),
                0);
      ExpectSameVolume(out, want, pitch, c.w, c.h, c.D);
      // In place.
      std::vector<uint8_t> io = cost;
      // Input and output are the same buffer here, so a row may only be overwritten once its costs
      // are no longer needed. The run works on a copy because cost is the input of the following
      // iterations.
      ASSERT_EQ(CensusStereo_CrossAggregate(pool, 0, io.data(), io.data(), pitch, a.l.data(), a.r.data(), a.u.data(),
                                            a.d.data(), a.pitch, c.h, c.w, c.D),
                0);
      ExpectSameVolume(io, want, pitch, c.w, c.h, c.D);
    }
    // Column sums in the caller's memory (exactly h rows, no zero row), in
    // place, with pools of four and of nine threads (bands follow the
    // threads; some are empty on short images).
    vltest::ScopedPool p9(9);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get(), p9.get()}) {
      SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " caller's column sums, pool " << (pool != nullptr));
      // The sums start as 0xA5A5 rather than zero, so a result that relied on cleared memory would
      // differ from the oracle.
      std::vector<u16> sums(static_cast<size_t>(c.h) * c.w * c.D, 0xA5A5);
      std::vector<uint8_t> io = cost;
      ASSERT_EQ(CensusStereo_CrossAggregateWith(pool, 0, sums.data(), io.data(), io.data(), pitch, a.l.data(),
                                                a.r.data(), a.u.data(), a.d.data(), a.pitch, c.h, c.w, c.D),
                0);
      ExpectSameVolume(io, want, pitch, c.w, c.h, c.D);
    }
  }
}

TEST_P(CrossAggregateOracle, HorizontalThenVerticalMeans) {
  const AggCase c = GetParam();
  const int pitch = c.w * c.D + 3;
  const std::vector<uint8_t> cost = RandomCosts(pitch, c.h, c.range, 30 + c.D);
  const Arms a = crosstest::RandomArms(c.w, c.h, c.w, c.maxArm, 40 + c.w);
  const std::vector<uint8_t> want = crosstest::CrossMeanOracle(cost, pitch, a, c.w, c.h, c.D, false);
  // Rows of the 32-bit sums are packed without padding, so hp counts elements, not bytes, and
  // differs from the pitch of the cost volume.
  const int hp = c.w * c.D;
  vltest::ScopedPool ph(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr) << " in place "
                                        << inPlace);
        // H, the column sums and the counts each have h + 1 rows. The first is zeroed below and
        // the calls receive pointers to the second, so row -1 reads as zero. The remaining rows
        // hold junk that the calls must overwrite.
        std::vector<uint32_t> H(static_cast<size_t>(c.h + 1) * hp, 0xDEADBEEF);
        std::vector<uint32_t> sums(static_cast<size_t>(c.h + 1) * hp, 0xDEADBEEF);
        std::vector<uint16_t> prefix(4 * static_cast<size_t>(c.w + 1) * c.D);
        std::vector<uint16_t> counts(static_cast<size_t>(c.h + 1) * c.w, 0xBEEF);
        std::fill(H.begin(), H.begin() + hp, 0u);
        std::fill(sums.begin(), sums.begin() + hp, 0u);
        std::fill(counts.begin(), counts.begin() + c.w, 0);
        // This has to run before CensusStereo_CrossMeanHV, which takes the row sums in H as its
        // input.
        CensusStereo_RowSegmentSums(pool, a.l.data(), a.r.data(), a.pitch, cost.data(), pitch, H.data() + hp, hp,
                                    c.h, c.w, c.D, prefix.data());
        std::vector<uint8_t> out(cost.size(), 0x5A);
        // In place refers to the sums, not to the costs: the column sums then overwrite H, which
        // is why H is built anew in each iteration.
        uint32_t* colSums = inPlace ? H.data() + hp : sums.data() + hp;
        CensusStereo_CrossMeanHV(pool, a.l.data(), a.r.data(), a.u.data(), a.d.data(), a.pitch, H.data() + hp, hp,
                                 out.data(), pitch, counts.data() + c.w, c.w, colSums, hp, c.h, c.w, c.D);
        ExpectSameVolume(out, want, pitch, c.w, c.h, c.D);
      }
    }
  }
}

// Disparity counts around and between multiples of 8 and 16, arms up to 33,
// a one-pixel-wide and a one-row image, small cost ranges for ties.
INSTANTIATE_TEST_SUITE_P(Cases, CrossAggregateOracle,
                         ::testing::Values(AggCase{23, 17, 13, 4, 256}, AggCase{9, 30, 21, 6, 64},
                                           AggCase{40, 12, 3, 33, 256}, AggCase{17, 9, 27, 2, 8},
                                           AggCase{1, 13, 11, 3, 256}, AggCase{31, 1, 5, 9, 256},
                                           AggCase{14, 14, 16, 5, 256}, AggCase{12, 7, 8, 3, 32},
                                           // Wide and tall enough for several column strips with
                                           // their border copies (in place too).
                                           AggCase{300, 60, 9, 5, 256}, AggCase{530, 40, 4, 7, 16}));

// Two cases that need no oracle: the mean of equal costs is that cost whatever the arms are, and
// with arms of zero a region is one pixel and keeps its cost. The pitch equals w * D, so there is
// no padding and whole vectors can be compared.
TEST(CrossAggregate, ConstantVolumeAndZeroArms) {
  const int w = 29, h = 19, D = 13, pitch = w * D;
  for (int v : {0, 7, 200, 255}) {
    std::vector<uint8_t> cost(static_cast<size_t>(pitch) * h, static_cast<uint8_t>(v)), out(cost.size());
    const Arms a = crosstest::RandomArms(w, h, w, 8, 3);
    ASSERT_EQ(CensusStereo_CrossAggregate(nullptr, 0, cost.data(), out.data(), pitch, a.l.data(), a.r.data(),
                                          a.u.data(), a.d.data(), w, h, w, D),
              0);
    EXPECT_EQ(out, cost) << v;
  }
  const std::vector<uint8_t> cost = RandomCosts(pitch, h, 256, 4);
  std::vector<uint8_t> out(cost.size());
  Arms zero(w, h, w);
  for (auto* m : {&zero.l, &zero.r, &zero.u, &zero.d}) std::fill(m->begin(), m->end(), 0);
  ASSERT_EQ(CensusStereo_CrossAggregate(nullptr, 0, cost.data(), out.data(), pitch, zero.l.data(), zero.r.data(),
                                        zero.u.data(), zero.d.data(), w, h, w, D),
            0);
  EXPECT_EQ(out, cost);
}

TEST(CrossAggregate, TallVolumeWrapsTheColumnSums) {
  // 400 rows of costs near 255: the 16-bit column sums pass 65535 several times.
  const int w = 6, h = 400, D = 11, pitch = w * D;
  std::vector<uint8_t> cost = RandomCosts(pitch, h, 256, 12);
  // Costs become 200..255, so 400 rows of one column add up to at least 80000, more than 16 bits
  // hold. Differences of wrapped sums remain exact as long as the true span fits: arms of 33 cover
  // at most 67 rows, and 67 * 255 = 17085.
  for (auto& v : cost) v = static_cast<uint8_t>(200 + v % 56);
  const Arms a = crosstest::RandomArms(w, h, w, 33, 13);
  const std::vector<uint8_t> want = crosstest::CrossMeanOracle(cost, pitch, a, w, h, D, true);
  std::vector<uint8_t> out(cost.size());
  vltest::ScopedPool ph(4);
  ASSERT_EQ(CensusStereo_CrossAggregate(ph.get(), 0, cost.data(), out.data(), pitch, a.l.data(), a.r.data(),
                                        a.u.data(), a.d.data(), w, h, w, D),
            0);
  ExpectSameVolume(out, want, pitch, w, h, D);
}

TEST(CrossAggregate, WorkSizesAreExactAndSufficient) {
  // The arguments are h, w and D. For 10, 7 and 13 this is (32 + 1001) * 2 + 13 * 32 * 4 = 3730
  // bytes; the 11 in the formula is h + 1 rows.
  EXPECT_EQ(CensusStereo_CrossAggregateWorkSize(10, 7, 13), static_cast<size_t>((4 * 7 + 4 + 11 * 7 * 13) * 2 +
                                                                                13 * (4 * 7 + 4) * 4));
  // The two shapes exercise both sides of the maximum. Here 2 * 13 * 32 = 832 beats 2 * 11 * 7 =
  // 154, because D is large against the height.
  EXPECT_EQ(CensusStereo_CrossMeanHVWorkSize(10, 7, 13),
            static_cast<size_t>(std::max(2 * 11 * 7, 2 * 13 * (4 * 7 + 4)) + 4 * 13 * 11 * 7));
  // With 200 rows and D = 3 the part that grows with the height wins: 2 * 201 * 7 = 2814 against
  // 192.
  EXPECT_EQ(CensusStereo_CrossMeanHVWorkSize(200, 7, 3),
            static_cast<size_t>(std::max(2 * 201 * 7, 2 * 3 * (4 * 7 + 4)) + 4 * 3 * 201 * 7));
  const int w = 21, h = 15, D = 19, pitch = w * D;
  const std::vector<uint8_t> cost = RandomCosts(pitch, h, 256, 5);
  const Arms a = crosstest::RandomArms(w, h, w, 5, 6);
  const std::vector<uint8_t> want = crosstest::CrossMeanOracle(cost, pitch, a, w, h, D, true);
  // Rounded up to a multiple of 16. For this shape the size is 19632, already such a multiple, so
  // the second block of 19616 bytes is really too small and must be refused.
  const size_t rounded = (CensusStereo_CrossAggregateWorkSize(h, w, D) + 15) / 16 * 16;
  vltest::ScopedPool ph(4);
  for (size_t size : {rounded, rounded - 16}) {
    std::vector<uint8_t> block(size);
    // The manager hands out memory from block, so it is destroyed at the end of the iteration,
    // before block goes out of scope. A handle of 0 means that creation failed.
    MemHandle mh = MMemMgrCreate(block.data(), size);
    ASSERT_NE(mh, 0u);
    std::vector<uint8_t> out(cost.size(), 0x11);
    const i32 st = CensusStereo_CrossAggregate(ph.get(), mh, cost.data(), out.data(), pitch, a.l.data(), a.r.data(),
                                               a.u.data(), a.d.data(), w, h, w, D);
    if (size == rounded) {
      EXPECT_EQ(st, 0);
      ExpectSameVolume(out, want, pitch, w, h, D);
    } else {
      // The 0x11 fill must survive, so the shortage has to be noticed before the first output byte
      // is written.
      EXPECT_EQ(st, 4);
      EXPECT_EQ(out, std::vector<uint8_t>(cost.size(), 0x11));
    }
    MMemMgrDestroy(mh);
  }
}

TEST(CrossAggregate, OutOfMemoryLeavesOutputUntouched) {
  const int w = 8, h = 6, D = 5, pitch = w * D;
  const std::vector<uint8_t> cost = RandomCosts(pitch, h, 256, 5);
  const Arms a = crosstest::RandomArms(w, h, w, 2, 6);
  std::vector<uint8_t> out(cost.size(), 0x33);
  // With a memory handle of 0 the call depends on the allocation that this guard makes fail.
  vltest::AllocFailure guard(1);
  EXPECT_EQ(CensusStereo_CrossAggregate(nullptr, 0, cost.data(), out.data(), pitch, a.l.data(), a.r.data(),
                                        a.u.data(), a.d.data(), w, h, w, D),
            4);
  EXPECT_EQ(out, std::vector<uint8_t>(cost.size(), 0x33));
  std::vector<u16> sums(static_cast<size_t>(h) * w * D, 0x7777);
  // Column sums supplied by the caller do not remove the need for other work memory, so this call
  // fails as well. It must do so before touching either the output or the caller's sums.
  vltest::AllocFailure again(1);
  EXPECT_EQ(CensusStereo_CrossAggregateWith(nullptr, 0, sums.data(), cost.data(), out.data(), pitch, a.l.data(),
                                            a.r.data(), a.u.data(), a.d.data(), w, h, w, D),
            4);
  EXPECT_EQ(out, std::vector<uint8_t>(cost.size(), 0x33));
  EXPECT_EQ(sums, std::vector<u16>(sums.size(), 0x7777));
}

// ---------------------------------------------------------------------------
// Two rounds with selection.

struct SelectOut {
  std::vector<int16_t> a, b, other;
  std::vector<uint16_t> conf;
  std::vector<uint8_t> volume;
};

// The other view's disparity of column k: candidates j with reference column
// x + dmin + j inside the view, smallest cost, largest disparity on ties,
// (dmin - 1) * 16 when none is below 255.
int16_t OtherViewOracle(const uint8_t* row, int k, int w, int dmin, int D, int fullWidth, const int16_t* f2w,
                        const int16_t* w2f) {
  // w2f turns a working column into a full-width one and f2w goes the other way. The candidates of
  // one column of the other view lie in different reference columns, so the search runs diagonally
  // through the row.
  const int x = w2f[k];
  int best = 255, jBest = -1;
  // Falling j with a strict comparison keeps the larger disparity on ties. Since best starts at
  // 255, a candidate costing 255 is never taken.
  for (int j = D - 1; j >= 0; --j) {
    const int xr = x + dmin + j;
    if (xr < 0 || xr >= fullWidth) continue;
    // Disparities are stored in falling order, so candidate j sits at byte D - 1 - j. With dmin =
    // 2, D = 5, x = 0 and identity maps, j = 0 reads column 2, byte 4.
    const int c = row[f2w[xr] * D + (D - 1 - j)];
    if (c < best) best = c, jBest = j;
  }
  (void)w;
  return static_cast<int16_t>(jBest < 0 ? (dmin - 1) * 16 : (jBest + dmin) * 16);
}

// Straightforward version of the selecting call. Padding in the maps stays zero, as in RunSelect,
// so whole vectors can be compared later.
SelectOut SelectOracle(const std::vector<uint8_t>& cost, int pitch, const Arms& a, int w, int h, int dmin, int D,
                       const std::vector<int16_t>& f2w, const std::vector<int16_t>& w2f, int dpitch, int cpitch) {
  SelectOut o;
  o.a.assign(static_cast<size_t>(dpitch) * h, 0);
  o.b = o.a;
  o.other = o.a;
  o.conf.assign(static_cast<size_t>(cpitch) * h, 0);
  // The first round goes horizontal then vertical, the second vertical then horizontal, and the
  // second works on the rounded bytes of the first.
  const std::vector<uint8_t> first = crosstest::CrossMeanOracle(cost, pitch, a, w, h, D, false);
  o.volume = crosstest::CrossMeanOracle(first, pitch, a, w, h, D, true);
  std::vector<uint64_t> S;
  uint32_t n = 0;
  const int dmax = dmin + D - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The winner is chosen from the exact region sums of the second round, not from its rounded
      // means, which could hide small differences. All D sums of a pixel cover the same region, so
      // the count n is not needed to compare them.
      crosstest::RegionSums(first, pitch, a, x, y, D, true, &S, &n);
      int d1 = 0;
      // The strict comparison keeps the smallest index on ties, which is the largest disparity.
      for (int d = 1; d < D; ++d)
        if (S[d] < S[d1]) d1 = d;
      const uint64_t best = S[d1];
      // The runner-up skips the winner and its direct neighbours, as a broad minimum would
      // otherwise compete with itself. If no index is left, as with D = 3 and winner 1, second
      // keeps this huge value and any best other than 0 counts as confident.
      uint64_t second = 0xFFFFFFFFu;
      for (int d = 0; d < D; ++d)
        if (d < d1 - 1 || d > d1 + 1) second = std::min(second, S[d]);
      uint16_t cf = 0;
      // The runner-up must exceed the best by more than 8 percent, with the margin truncated: a
      // best of 100 needs at least 109, a best of 10 only 11. A best or second of zero gives no
      // confidence.
      if (best != 0 && second != 0 && second > best + (8 * best) / 100) cf = 16384;
      o.conf[static_cast<size_t>(y) * cpitch + x] = cf;
      // A neighbour outside the range is mirrored: -1 reads index 1 and D reads D - 2. At either
      // end both neighbours are then equal and the fraction is 0. This needs D >= 2.
      auto at = [&](int d) -> int64_t { return static_cast<int64_t>(S[d < 0 ? 1 : (d >= D ? D - 2 : d)]); };
      const int64_t A = at(d1 - 1), B = at(d1), C = at(d1 + 1);
      // A + C + |C - A| is twice the larger neighbour, so den = 2 * (max(A, C) - B). As B is the
      // minimum, frac stays within -128..128, half a disparity either way. den is 0 only when both
      // neighbours equal the best.
      const int64_t den = A + C - 2 * B + std::llabs(C - A);
      const int64_t frac = den == 0 ? 0 : (C - A) * 256 / den;
      // The sum is in 1/256 of a disparity and the result in 1/16. Adding 15 before the shift
      // rounds up: a frac of 41 adds 3, one of -64 takes off 4, and 0 leaves a whole disparity. A
      // cheaper neighbour at d1 - 1 makes frac positive, towards the larger disparity.
      const int v = static_cast<int>((256 * (dmax - d1) + 15 + frac) >> 4);
      o.a[static_cast<size_t>(y) * dpitch + x] = static_cast<int16_t>(v);
      o.b[static_cast<size_t>(y) * dpitch + x] = static_cast<int16_t>(v);
    }
    // The other view is read from the finished volume, the rounded means of the second round, and
    // not from the sums S.
    for (int k = 0; k < w; ++k)
      o.other[static_cast<size_t>(y) * dpitch + k] =
          OtherViewOracle(o.volume.data() + static_cast<size_t>(y) * pitch, k, w, dmin, D, static_cast<int>(f2w.size()),
                          f2w.data(), w2f.data());
  }
  return o;
}

// cost is taken by value because the call aggregates in place. The changed copy is returned as
// volume, and the caller's costs stay ready for the next run.
SelectOut RunSelect(WorkerPool* pool, MemHandle mem, std::vector<uint8_t> cost, int pitch, const Arms& a, int w, int h,
                    int dmin, int D, const std::vector<int16_t>& f2w, const std::vector<int16_t>& w2f, int dpitch,
                    int cpitch, int* status) {
  SelectOut o;
  o.a.assign(static_cast<size_t>(dpitch) * h, 0);
  o.b = o.a;
  o.other = o.a;
  o.conf.assign(static_cast<size_t>(cpitch) * h, 0);
  *status = CensusStereo_CrossAggregateSelect(pool, mem, cost.data(), cost.data(), pitch, a.l.data(), a.r.data(),
                                              a.u.data(), a.d.data(), a.pitch, o.a.data(), o.b.data(), o.other.data(),
                                              dpitch, o.conf.data(), cpitch, h, w, dmin, D, 1,
                                              static_cast<int>(f2w.size()), f2w.data(), w2f.data());
  o.volume = cost;
  return o;
}

// The maps are compared whole, so a write into their padding columns fails the test; for the
// volume only the w * D bytes of a row count.
void ExpectSameSelect(const SelectOut& got, const SelectOut& want, int pitch, int w, int h, int D) {
  EXPECT_EQ(got.a, want.a);
  EXPECT_EQ(got.b, want.b);
  EXPECT_EQ(got.conf, want.conf);
  EXPECT_EQ(got.other, want.other);
  ExpectSameVolume(got.volume, want.volume, pitch, w, h, D);
}

struct SelCase {
  int w, h, D, dmin, maxArm, range;
};

class CrossSelectOracle : public ::testing::TestWithParam<SelCase> {};

TEST_P(CrossSelectOracle, MatchesTwoRoundsAndFit) {
  const SelCase c = GetParam();
  const int pitch = c.w * c.D;
  const int dpitch = c.w + 3, cpitch = c.w + 1;
  const std::vector<uint8_t> cost = RandomCosts(pitch, c.h, c.range, 50 + c.D);
  Arms a = crosstest::RandomArms(c.w, c.h, c.w, c.maxArm, 60 + c.h);
  std::vector<int16_t> f2w(c.w), w2f(c.w);
  // Identity maps: working and full-width columns coincide, and the full width passed on is w.
  for (int i = 0; i < c.w; ++i) f2w[i] = w2f[i] = static_cast<int16_t>(i);
  const SelectOut want = SelectOracle(cost, pitch, a, c.w, c.h, c.dmin, c.D, f2w, w2f, dpitch, cpitch);
  vltest::ScopedPool ph(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
      SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr));
      int st = -1;
      const SelectOut got = RunSelect(pool, 0, cost, pitch, a, c.w, c.h, c.dmin, c.D, f2w, w2f, dpitch, cpitch, &st);
      ASSERT_EQ(st, 0);
      ExpectSameSelect(got, want, pitch, c.w, c.h, c.D);
    }
  }
}

// With w = 20 and dmin = 5, columns 15..19 of the other view have no candidate inside the view and
// must get (5 - 1) * 16 = 64. The last case combines arms of 0 with costs 0..3, which brings many
// ties and best costs of zero.
INSTANTIATE_TEST_SUITE_P(Cases, CrossSelectOracle,
                         ::testing::Values(SelCase{27, 19, 13, 0, 4, 256}, SelCase{16, 21, 21, -4, 6, 64},
                                           SelCase{33, 9, 3, 2, 3, 256}, SelCase{12, 14, 27, -10, 8, 16},
                                           SelCase{20, 13, 24, 5, 3, 256}, SelCase{9, 8, 5, 1, 0, 4}));

TEST(CrossSelect, ZeroArmsSelectFromTheRawCosts) {
  // Regions of one pixel: both rounds keep the costs, S equals the cost.
  const int w = 4, h = 1, D = 5, dmin = 2;
  const uint8_t rows[4][5] = {{200, 100, 150, 109, 200},   // second 109 > 100 + 8: confident
                              {200, 100, 150, 108, 200},   // second 108: not
                              {10, 30, 40, 50, 60},        // winner at index 0: whole disparity
                              {90, 80, 70, 60, 20}};       // winner at D - 1
  std::vector<uint8_t> cost(w * D);
  for (int x = 0; x < w; ++x)
    for (int d = 0; d < D; ++d) cost[x * D + d] = rows[x][d];
  Arms zero(w, h, w);
  for (auto* m : {&zero.l, &zero.r, &zero.u, &zero.d}) std::fill(m->begin(), m->end(), 0);
  std::vector<int16_t> f2w = {0, 1, 2, 3}, w2f = f2w;
  int st = -1;
  const SelectOut got = RunSelect(nullptr, 0, cost, w * D, zero, w, h, dmin, D, f2w, w2f, w, w, &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(got.volume, cost);
  EXPECT_EQ(got.conf[0], 16384);
  EXPECT_EQ(got.conf[1], 0);
  const int dmax = dmin + D - 1;
  // Winners at the two ends have mirrored, equal neighbours, so no fraction is added: with dmax =
  // 6 the values are 96 and 32.
  EXPECT_EQ(got.a[2], 16 * dmax);
  EXPECT_EQ(got.a[3], 16 * (dmax - 4));
  // Pixel 0: a = 200, b = 100, c = 150: frac = (-50 * 256) / (200 + 150 - 200 + 50) = -64.
  EXPECT_EQ(got.a[0], (256 * (dmax - 1) + 15 - 64) >> 4);
}

TEST(CrossSelect, TiesTakeTheSmallestIndex) {
  const int w = 1, h = 1, D = 6, dmin = 0;
  // The minimum 9 occurs at indices 1, 3 and 4. Index 1 must win, which is disparity 4, and the
  // fit then gives 1080 >> 4 = 67.
  std::vector<uint8_t> cost = {50, 9, 70, 9, 9, 80};
  Arms zero(w, h, w);
  for (auto* m : {&zero.l, &zero.r, &zero.u, &zero.d}) std::fill(m->begin(), m->end(), 0);
  std::vector<int16_t> f2w = {0}, w2f = f2w;
  int st = -1;
  const SelectOut got = RunSelect(nullptr, 0, cost, w * D, zero, w, h, dmin, D, f2w, w2f, w, w, &st);
  ASSERT_EQ(st, 0);
  // d1 = 1: a = 50, c = 70, frac = 20 * 256 / (50 + 70 - 18 + 20) = 41.
  EXPECT_EQ(got.a[0], (256 * 4 + 15 + 41) >> 4);
  EXPECT_EQ(got.conf[0], 0);  // second = 9 at index 3
}

TEST(CrossSelect, WorkSizeAndOutOfMemory) {
  const int w = 18, h = 11, D = 13, dmin = -3, pitch = w * D;
  // The two rounds are sized separately and only the larger counts, so they can share one block.
  // For this shape second is 9720 bytes and first is 13208.
  const size_t second = 4 * (4 * w + 4) * D + 2 * (4 * w + 4) + 2 * (h + 1) * w * D;
  const size_t first = 2 * std::max((4 * w + 4) * D, (h + 1) * w) + 4 * (h + 1) * w * D;
  EXPECT_EQ(CensusStereo_CrossAggregateSelectWorkSize(h, w, D), 4 * (4 * D + 8) + std::max(second, first));
  EXPECT_EQ(CensusStereo_CrossMeanHVWorkSize(h, w, D), first);
  const std::vector<uint8_t> cost = RandomCosts(pitch, h, 256, 70);
  const Arms a = crosstest::RandomArms(w, h, w, 5, 71);
  std::vector<int16_t> f2w(w), w2f(w);
  for (int i = 0; i < w; ++i) f2w[i] = w2f[i] = static_cast<int16_t>(i);
  const SelectOut want = SelectOracle(cost, pitch, a, w, h, dmin, D, f2w, w2f, w, w);
  // The total of 240 + 13208 = 13448 is rounded up to 13456. Sixteen bytes less is 13440, below
  // the need, so the smaller block must fail.
  const size_t rounded = (CensusStereo_CrossAggregateSelectWorkSize(h, w, D) + 15) / 16 * 16;
  vltest::ScopedPool ph(4);
  for (size_t size : {rounded, rounded - 16}) {
    std::vector<uint8_t> block(size);
    MemHandle mh = MMemMgrCreate(block.data(), size);
    ASSERT_NE(mh, 0u);
    int st = -1;
    const SelectOut got = RunSelect(ph.get(), mh, cost, pitch, a, w, h, dmin, D, f2w, w2f, w, w, &st);
    if (size == rounded) {
      EXPECT_EQ(st, 0);
      ExpectSameSelect(got, want, pitch, w, h, D);
    } else {
      EXPECT_EQ(st, 4);
      // The call was asked to work in place, so an unchanged volume shows that it gave up before
      // the first round wrote anything.
      EXPECT_EQ(got.volume, cost);
    }
    MMemMgrDestroy(mh);
  }
  vltest::AllocFailure guard(1);
  int st = -1;
  const SelectOut got = RunSelect(nullptr, 0, cost, pitch, a, w, h, dmin, D, f2w, w2f, w, w, &st);
  EXPECT_EQ(st, 4);
  EXPECT_EQ(got.volume, cost);
  // The disparity map must still hold the zeros that RunSelect put there.
  EXPECT_EQ(got.a, std::vector<int16_t>(w * h, 0));
}

}  // namespace
