#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "support/paths.h"
#include "common/worker_pool.h"
#include "refocus/stereo/stereo_cost.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Occupies every slot of a pool with tasks that block until released, so
// that every further post is refused.
class SaturatedPool {
 public:
  explicit SaturatedPool(WorkerPool* pool) : pool_(pool) {
    for (int i = 0; i < WORKER_POOL_SLOTS; ++i) {
      const i32 id = WorkerPool_Post(pool_, Block, this);
      if (id < 0) break;
      ids_.push_back(id);
    }
  }
  ~SaturatedPool() {
    release_.store(1);
    for (i32 id : ids_) WorkerPool_Wait(pool_, id);
  }
  bool Full() const { return WorkerPool_Post(pool_, Block, const_cast<SaturatedPool*>(this)) == -4; }

 private:
  static void Block(void* arg) {
    auto* s = static_cast<SaturatedPool*>(arg);
    while (!s->release_.load()) std::this_thread::yield();
  }
  WorkerPool* pool_;
  std::atomic<int> release_{0};
  std::vector<i32> ids_;
};

int Pop(u32 v) { return __builtin_popcount(v); }

// Descriptor planes of one view. The other view's rows carry `left` columns
// before column 0 and `right` after the last (random contents), as the
// driver's extension leaves them.
template <typename T>
struct Plane {
  std::vector<T> data;
  i32 pitch = 0;
  i32 left = 0;
  const T* Origin() const { return data.data() + left; }
  T At(i32 r, i32 x) const { return data[static_cast<size_t>(r) * pitch + left + x]; }
};

template <typename T>
Plane<T> MakePlane(i32 rows, i32 cols, i32 left, i32 right, uint32_t seed, u32 mask) {
  Plane<T> p;
  p.left = left;
  p.pitch = left + cols + right + 3;
  const size_t n = static_cast<size_t>(p.pitch) * std::max(rows, 1);
  std::vector<uint8_t> b = vltest::RandomBytes(n * sizeof(T), seed);
  p.data.resize(n);
  std::memcpy(p.data.data(), b.data(), b.size());
  for (auto& v : p.data) v = static_cast<T>(v & mask);
  return p;
}

struct CostCase {
  i32 type;  // window type 1, 2, 3 or 7
  i32 dmin;
  i32 D;
  i32 rows;
  i32 fullWidth;
  i32 step;  // working column k sits at full column step * k + step / 2 (negative: in falling order)
  i32 weight;
  u32 wordMask = 0xFFFFFFFFu;  // census words with fewer bits (the 5x5 census has 24)
  i32 valueMax = 62;            // prefiltered values 0..valueMax
};

class CostOracle : public ::testing::TestWithParam<CostCase> {};

// Runs the dispatcher of the case's type; returns the volume with its padding.
std::vector<u8> RunCost(const CostCase& c, WorkerPool* pool, const Plane<u32>& ra, const Plane<u32>& rb,
                        const Plane<u32>& oa, const Plane<u32>& ob, const Plane<u8>& rv, const Plane<u8>& ov,
                        const std::vector<i16>& cols, i32 outPitch) {
  const i32 width = static_cast<i32>(cols.size());
  std::vector<u8> out(static_cast<size_t>(outPitch) * std::max(c.rows, 1) + 7, 0xCD);
  switch (c.type) {
    case 1:
      CensusStereo_HammingCost32(pool, ra.Origin(), ra.pitch, oa.Origin(), oa.pitch, out.data(), outPitch, c.dmin, c.D,
                                 c.rows, width, cols.data());
      break;
    case 2:
      CensusStereo_HammingCost64(pool, ra.Origin(), rb.Origin(), ra.pitch, oa.Origin(), ob.Origin(), oa.pitch,
                                 out.data(), outPitch, c.dmin, c.D, c.rows, width, cols.data());
      break;
    case 3:
      CensusStereo_PrefilterCost(pool, rv.Origin(), rv.pitch, ov.Origin(), ov.pitch, out.data(), outPitch, c.dmin,
                                 c.D, c.rows, width, cols.data());
      break;
    default:
      CensusStereo_HammingPrefilterCost(pool, ra.Origin(), ra.pitch, rv.Origin(), rv.pitch, oa.Origin(), oa.pitch,
                                        ov.Origin(), ov.pitch, c.weight, out.data(), outPitch, c.dmin, c.D, c.rows,
                                        width, cols.data());
  }
  return out;
}

TEST_P(CostOracle, MatchesBruteForceOnEveryPathAndPool) {
  const CostCase c = GetParam();
  const i32 left = std::max(c.dmin + c.D - 1, 0);
  const i32 right = std::max(-c.dmin, 0);
  // Two planes with pitch equal to their reference partner, as the records
  // share one pitch for the A and B planes.
  Plane<u32> ra = MakePlane<u32>(c.rows, c.fullWidth, 0, 0, 11, c.wordMask);
  Plane<u32> rb = MakePlane<u32>(c.rows, c.fullWidth, 0, 0, 12, c.wordMask);
  Plane<u32> oa = MakePlane<u32>(c.rows, c.fullWidth, left, right, 13, c.wordMask);
  Plane<u32> ob = MakePlane<u32>(c.rows, c.fullWidth, left, right, 14, c.wordMask);
  // Prefiltered values lie in 0..62 (a cap of 31) unless the case says more.
  const u32 valueMask = c.valueMax > 63 ? 0xFFu : 0x3Fu;
  Plane<u8> rv = MakePlane<u8>(c.rows, c.fullWidth, 0, 0, 15, valueMask);
  Plane<u8> ov = MakePlane<u8>(c.rows, c.fullWidth, left, right, 16, valueMask);
  for (auto& v : rv.data) v = static_cast<u8>(std::min<int>(v, c.valueMax));
  for (auto& v : ov.data) v = static_cast<u8>(std::min<int>(v, c.valueMax));
  // Some identical and complementary descriptors among the random ones.
  for (i32 r = 0; r < c.rows; ++r) {
    for (i32 x = 0; x < c.fullWidth; x += 3) {
      oa.data[static_cast<size_t>(r) * oa.pitch + left + x] = ~ra.At(r, x) & c.wordMask;
      ob.data[static_cast<size_t>(r) * ob.pitch + left + x] = rb.At(r, x);
    }
  }
  std::vector<i16> cols;
  const i32 step = std::abs(c.step);
  for (i32 x = step / 2; x < c.fullWidth; x += step) cols.push_back(static_cast<i16>(x));
  if (c.step < 0) std::reverse(cols.begin(), cols.end());
  const i32 width = static_cast<i32>(cols.size());
  const i32 outPitch = width * c.D + 5;

  // Oracle.
  std::vector<u8> want(static_cast<size_t>(outPitch) * std::max(c.rows, 1) + 7, 0xCD);
  for (i32 r = 0; r < c.rows; ++r) {
    for (i32 k = 0; k < width; ++k) {
      const i32 x = cols[k];
      for (i32 j = 0; j < c.D; ++j) {
        const i32 xo = x - c.dmin - c.D + 1 + j;  // the other view's column of disparity dmin + D - 1 - j
        int v = 0;
        if (c.type == 1) v = Pop(ra.At(r, x) ^ oa.At(r, xo));
        if (c.type == 2) v = Pop(ra.At(r, x) ^ oa.At(r, xo)) + Pop(rb.At(r, x) ^ ob.At(r, xo));
        if (c.type == 3) v = std::abs(rv.At(r, x) - ov.At(r, xo));
        if (c.type == 7) v = std::abs(rv.At(r, x) - ov.At(r, xo)) + c.weight * Pop(ra.At(r, x) ^ oa.At(r, xo));
        want[static_cast<size_t>(r) * outPitch + static_cast<size_t>(k) * c.D + j] = static_cast<u8>(v);
      }
    }
  }

  vltest::ScopedPool pool(4);
  ASSERT_NE(pool.get(), nullptr);
  vltest::ForEachPath([&](VlPath) {
    EXPECT_EQ(want, RunCost(c, nullptr, ra, rb, oa, ob, rv, ov, cols, outPitch)) << "no pool";
    EXPECT_EQ(want, RunCost(c, pool, ra, rb, oa, ob, rv, ov, cols, outPitch)) << "pool";
  });
  {
    // Every band refused by a full pool runs on the calling thread.
    SaturatedPool full(pool);
    ASSERT_TRUE(full.Full());
    EXPECT_EQ(want, RunCost(c, pool, ra, rb, oa, ob, rv, ov, cols, outPitch)) << "refused posts";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, CostOracle,
    ::testing::Values(CostCase{1, 0, 1, 3, 9, 1, 4}, CostCase{1, 0, 23, 9, 40, 1, 4}, CostCase{1, -3, 37, 5, 50, 2, 4},
                      CostCase{1, 5, 16, 4, 33, 3, 4}, CostCase{2, 0, 16, 6, 31, 1, 4},
                      CostCase{2, -4, 21, 9, 45, 2, 4}, CostCase{2, 2, 48, 2, 64, 1, 4},
                      CostCase{3, 0, 7, 11, 20, 1, 4}, CostCase{3, -2, 33, 8, 70, 1, 4},
                      CostCase{3, 3, 64, 5, 90, 4, 4}, CostCase{7, 0, 19, 7, 40, 1, 4},
                      CostCase{7, -5, 32, 9, 55, 2, 4}, CostCase{7, 1, 17, 4, 30, 1, 9},
                      CostCase{1, 0, 8, 0, 10, 1, 4}, CostCase{2, 0, 8, 5, 0, 1, 4},
                      // Wide rows (several runs of working columns), 24-bit words, a
                      // falling column map and one too spread for a run.
                      CostCase{7, -15, 128, 3, 400, 1, 4, 0x00FFFFFFu}, CostCase{7, 2, 48, 3, 300, 3, 4},
                      CostCase{7, 0, 32, 2, 150, -1, 4, 0x00FFFFFFu}, CostCase{7, -1, 16, 3, 2000, 13, 4},
                      // Words of the 5x5 census (bits 1..24 only) with values of a
                      // cap of 31, up to 127 and up to 255; the last weight is odd.
                      CostCase{7, -15, 128, 3, 300, 1, 4, 0x01FFFFFEu},
                      CostCase{7, -3, 40, 4, 120, 1, 4, 0x01FFFFFEu, 127},
                      CostCase{7, 2, 48, 3, 200, 2, 4, 0x01FFFFFEu, 255},
                      CostCase{7, 0, 33, 3, 90, 1, 7, 0x01FFFFFEu, 200}));

TEST(CostEdges, IdenticalAndComplementaryDescriptors) {
  const i32 D = 20, W = 24;
  std::vector<u32> ref(W, 0x5A5AF00Fu), other(W + D, 0x5A5AF00Fu), inv(W + D, ~0x5A5AF00Fu);
  std::vector<i16> cols(W);
  for (i32 x = 0; x < W; ++x) cols[x] = static_cast<i16>(x);
  std::vector<u8> out(static_cast<size_t>(W) * D);
  // dmin 0: columns x - 19 .. x are read; the row starts D - 1 words in.
  CensusStereo_HammingCost32(nullptr, ref.data(), W, other.data() + D - 1, W + D, out.data(), W * D, 0, D, 1, W,
                             cols.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 v) { return v == 0; }));
  CensusStereo_HammingCost32(nullptr, ref.data(), W, inv.data() + D - 1, W + D, out.data(), W * D, 0, D, 1, W,
                             cols.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 v) { return v == 32; }));
  CensusStereo_HammingCost64(nullptr, ref.data(), ref.data(), W, inv.data() + D - 1, inv.data() + D - 1, W + D,
                             out.data(), W * D, 0, D, 1, W, cols.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 v) { return v == 64; }));
}

TEST(CostEdges, DisparityOrderAndSingleCandidate) {
  // Other view values equal their column: byte j of column x holds the cost of
  // column x - dmin - D + 1 + j, so the costs against a reference of 0 are
  // those column numbers, the largest disparity first.
  const i32 W = 6, D = 4, dmin = -2;
  std::vector<u8> other(32);
  for (int i = 0; i < 32; ++i) other[i] = static_cast<u8>(i);
  const u8* origin = other.data() + 8;  // column 0; columns -8 .. 23 exist
  std::vector<u8> ref(W, 0);
  std::vector<i16> cols = {0, 1, 2, 3, 4, 5};
  // The reference value 0 is compared with value (8 + column).
  std::vector<u8> out(W * D);
  CensusStereo_PrefilterCost(nullptr, ref.data(), W, origin, 32, out.data(), W * D, dmin, D, 1, W, cols.data());
  for (i32 x = 0; x < W; ++x) {
    for (i32 j = 0; j < D; ++j) EXPECT_EQ(out[x * D + j], 8 + x - dmin - D + 1 + j);
    // dmin < 0: the last index is the column to the right, x - dmin.
    EXPECT_EQ(out[x * D + D - 1], 8 + x + 2);
  }
  // dmin = 0 and D = 1: one byte, the cost of the same column.
  std::vector<u8> one(W);
  CensusStereo_PrefilterCost(nullptr, ref.data(), W, origin, 32, one.data(), W, 0, 1, 1, W, cols.data());
  for (i32 x = 0; x < W; ++x) EXPECT_EQ(one[x], 8 + x);
}

TEST(CostEdges, PopcountTable) {
  for (u32 i = 0; i < 65536; ++i) ASSERT_EQ(CensusStereo_PopcountTable[i], Pop(i)) << i;
}

// ---- border operations ----

class PadReflectTest : public ::testing::TestWithParam<std::tuple<int, int, int, int, int, int>> {};

TEST_P(PadReflectTest, MatchesCopyMakeBorderReflect101) {
  const auto& c = GetParam();
  const int rows = std::get<0>(c), cols = std::get<1>(c), top = std::get<2>(c), bottom = std::get<3>(c);
  const int left = std::get<4>(c), right = std::get<5>(c);
  std::vector<uint8_t> bytes = vltest::RandomBytes(static_cast<size_t>(rows) * (cols + 3), 77);
  cv::Mat src(rows, cols, CV_8UC1, bytes.data(), cols + 3);
  cv::Mat want;
  cv::copyMakeBorder(src, want, top, bottom, left, right, cv::BORDER_REFLECT_101);
  const int dstPitch = cols + left + right + 6;
  const int dstRows = rows + top + bottom;
  // The last row is only as long as its padded width; a canary follows it.
  std::vector<u8> dst(static_cast<size_t>(dstPitch) * (dstRows - 1) + cols + left + right + 16, 0xEE);
  CensusStereo_PadReflect(src.data, static_cast<i32>(src.step[0]), dst.data(), dstPitch, rows, cols, top, bottom, left,
                          right);
  cv::Mat got(dstRows, cols + left + right, CV_8UC1, dst.data(), dstPitch);
  EXPECT_EQ(0, cv::norm(got, want, cv::NORM_INF));
  for (size_t i = dst.size() - 16; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PadReflectTest,
                         ::testing::Values(std::make_tuple(7, 9, 3, 3, 4, 4), std::make_tuple(8, 10, 3, 3, 4, 4),
                                           std::make_tuple(5, 5, 2, 2, 2, 2), std::make_tuple(30, 41, 2, 2, 2, 2),
                                           std::make_tuple(4, 6, 1, 3, 0, 5), std::make_tuple(3, 3, 0, 0, 2, 2)));

TEST(PadReflect, LeftTwoReflectsWithoutRepeatingTheEdge) {
  const u8 src[3] = {10, 20, 30};
  u8 dst[7] = {0};
  CensusStereo_PadReflect(src, 3, dst, 7, 1, 3, 0, 0, 2, 2);
  const u8 want[7] = {30, 20, 10, 20, 30, 20, 10};
  EXPECT_EQ(0, std::memcmp(dst, want, 7));
}

TEST(MirrorColumns, U8AndU32FillBothSidesInPlace) {
  const i32 rows = 5, width = 11, left = 4, right = 3, pitch = left + width + right + 2;
  std::vector<uint8_t> bytes = vltest::RandomBytes(static_cast<size_t>(pitch) * rows, 5);
  std::vector<u8> u8rows(bytes.begin(), bytes.end());
  std::vector<u32> u32rows(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) u32rows[i] = 0x01000193u * bytes[i] + static_cast<u32>(i);
  const std::vector<u8> u8orig = u8rows;
  const std::vector<u32> u32orig = u32rows;
  CensusStereo_MirrorColumnsU8(u8rows.data() + left, pitch, width, rows, left, right);
  CensusStereo_MirrorColumnsU32(u32rows.data() + left, pitch, width, rows, left, right);
  for (i32 y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y) * pitch + left;
    for (i32 c = -left; c < width + right; ++c) {
      const i32 src = c < 0 ? -c : (c >= width ? 2 * (width - 1) - c : c);
      EXPECT_EQ(u8rows[o + c], u8orig[o + src]);
      EXPECT_EQ(u32rows[o + c], u32orig[o + src]);
    }
    // The bytes beyond the extension stay as they were.
    for (i32 c = width + right; c < pitch - left; ++c) EXPECT_EQ(u8rows[o + c], u8orig[o + c]);
  }
}

}  // namespace

namespace {

// The plane-wise type-7 row kernel against a loop over the words its planes
// hold: both twins, the matcher's weight and another, candidate counts on
// and off the vector steps, reduced and falling column maps.
TEST(PlanesCostRow, BothTwinsMatchTheWordRule) {
  struct Case {
    i32 dmin, D, width, step, weight;
  } cases[] = {{-15, 128, 60, 1, 4}, {3, 37, 40, 2, 4}, {-4, 48, 50, 1, 7}, {0, 16, 30, -1, 4}};
  for (const Case& c : cases) {
    const i32 full = std::abs(c.step) * c.width + 2;
    const i32 left = std::max(c.dmin + c.D - 1, 0), right = std::max(-c.dmin, 0), span = left + full + right;
    const std::vector<u8> bytes = vltest::RandomBytes(static_cast<size_t>(8) * span, 40 + c.D);
    std::vector<u8> rp[3], op[3];
    for (int k = 0; k < 3; ++k) {
      rp[k].assign(bytes.begin() + k * span, bytes.begin() + (k + 1) * span);
      op[k].assign(bytes.begin() + (3 + k) * span, bytes.begin() + (4 + k) * span);
    }
    std::vector<u8> rv(bytes.begin() + 6 * span, bytes.begin() + 7 * span);
    std::vector<u8> ov(bytes.begin() + 7 * span, bytes.end());
    for (auto& v : rv) v &= 0x7F;
    for (auto& v : ov) v &= 0x7F;
    std::vector<i16> cols;
    for (i32 k = 0; k < c.width; ++k) cols.push_back(static_cast<i16>(std::abs(c.step) * k + 1));
    if (c.step < 0) std::reverse(cols.begin(), cols.end());
    auto word = [](const std::vector<u8>* pl, i32 i) {
      return static_cast<u32>(pl[0][i]) | static_cast<u32>(pl[1][i]) << 8 | static_cast<u32>(pl[2][i]) << 16;
    };
    std::vector<u8> want(static_cast<size_t>(c.width) * c.D);
    for (i32 k = 0; k < c.width; ++k)
      for (i32 j = 0; j < c.D; ++j) {
        const i32 x = cols[k], q = left + x - c.dmin - c.D + 1 + j;
        want[static_cast<size_t>(k) * c.D + j] = static_cast<u8>(
            std::abs(rv[left + x] - ov[q]) + c.weight * Pop(word(rp, left + x) ^ word(op, q)));
      }
    const u8* const ref[3] = {rp[0].data() + left, rp[1].data() + left, rp[2].data() + left};
    const u8* const oth[3] = {op[0].data() + left, op[1].data() + left, op[2].data() + left};
    for (auto fn : {CensusStereo_PlanesPrefilterCostRow_C, CensusStereo_PlanesPrefilterCostRow_NEON}) {
      std::vector<u8> got(want.size(), 0xCD);
      fn(ref, rv.data() + left, oth, ov.data() + left, c.weight, got.data(), c.dmin, c.D, c.width, cols.data());
      EXPECT_EQ(got, want) << "D " << c.D << " weight " << c.weight << " scalar "
                           << (fn == CensusStereo_PlanesPrefilterCostRow_C);
    }
  }
}

}  // namespace
