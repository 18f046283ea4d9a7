/*
 * Checks the census transforms and the clamped Sobel prefilter against references written from
 * their definitions or computed by cv::Sobel. Inputs are random images with a readable margin
 * where a transform needs one, at sizes chosen to reach short rows and loop tails. Each
 * configuration runs on the C and NEON paths with and without the pool. All runs must agree bit
 * for bit, which RunAll enforces for the census tests and the prefilter tests check in their own
 * loops. Small fixed inputs then pin down ties, a single row and the clamp table.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "support/paths.h"
#include "support/pooled.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_transform.h"
#include "support/fixtures.h"

namespace {

// A random 8-bit image with `border` pixels of margin on every side (the
// census transforms read into it), plus a little extra row padding.
struct Bordered {
  int rows, cols, border, pitch;
  std::vector<u8> data;
  Bordered(int r, int c, int b, uint32_t seed, int levels = 256)
      : rows(r), cols(c), border(b), pitch(c + 2 * b + 5) {
    data = vltest::RandomBytes(static_cast<size_t>(pitch) * (r + 2 * b), seed);
    // Reducing the value range makes neighbours equal to the centre common, which tests how ties
    // are decided.
    if (levels < 256)
      for (u8& v : data) v = static_cast<u8>(v % levels);
  }
  const u8* Origin() const { return data.data() + static_cast<size_t>(border) * pitch + border; }
  // Negative coordinates are valid down to -border. The signed cast keeps a negative y from
  // wrapping in the offset calculation.
  int At(int y, int x) const { return Origin()[static_cast<ptrdiff_t>(y) * pitch + x]; }
};

// Reference census with the neighbour list written out from the definition:
// neighbour k of n sets bit n - k when it is below the centre.
u32 RefCensus(const Bordered& img, int y, int x, const std::vector<std::pair<int, int>>& list) {
  const int c = img.At(y, x);
  const int n = static_cast<int>(list.size());
  u32 w = 0;
  // The first neighbour lands in bit n and the last in bit 1, so bit 0 stays clear. Ties leave the
  // bit at 0. With 24 neighbours the word uses bits 24 to 1; with 31 it uses bits 31 to 1.
  for (int k = 0; k < n; ++k)
    if (img.At(y + list[k].first, x + list[k].second) < c) w |= 1u << (n - k);
  return w;
}

// Raster order without the centre: the top-left neighbour becomes bit 24 and the bottom-right one
// bit 1.
std::vector<std::pair<int, int>> List5x5() {
  std::vector<std::pair<int, int>> l;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dy || dx) l.push_back({dy, dx});
  return l;
}

// Each side lists 4 * 7 + 3 = 31 neighbours, farthest row first, so the two words together cover
// the 62 pixels around the centre. Side flips the row offset and the centre-row offsets, but the
// full rows run left to right for both words, so B is not a point reflection of A.
std::vector<std::pair<int, int>> List9x7(int side) {  // side -1: word A, +1: word B
  std::vector<std::pair<int, int>> l;
  for (int r : {4, 3, 2, 1})
    for (int dx = -3; dx <= 3; ++dx) l.push_back({side * r, dx});
  for (int dx : {3, 2, 1}) l.push_back({0, side * dx});
  return l;
}

// Two rows of five plus two centre-row pixels make 12 neighbours a side, and at two bits each they
// fill bits 24 to 1.
std::vector<std::pair<int, int>> ListTwoBit(int side) {
  std::vector<std::pair<int, int>> l;
  for (int r : {2, 1})
    for (int dx = -2; dx <= 2; ++dx) l.push_back({side * r, dx});
  for (int dx : {2, 1}) l.push_back({0, side * dx});
  return l;
}

class CensusTest : public vltest::PooledTest {};

// Widths just below, at and just above 8, 16 and 32 exercise full vector blocks as well as
// leftover columns.
const int kCols[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 64, 77};
const int kRows[] = {1, 3, 4, 5, 13};

// Runs fn on both paths with and without a pool and checks that every run
// gives the first run's output.
template <typename Fn>
std::vector<u32> RunAll(WorkerPool* pool, size_t n, Fn fn) {
  std::vector<u32> first;
  const struct {
    VlPath path;
    bool pooled;
  } kRuns[] = {{VL_PATH_C, false}, {VL_PATH_NEON, false}, {VL_PATH_NEON, true}, {VL_PATH_C, true}};
  // The plain C run without a pool comes first and becomes the baseline. Callers compare the
  // returned vector with the reference, which through the equality check covers the other runs
  // too.
  for (auto r : kRuns) {
    vltest::PathGuard guard(r.path);
    // A fresh sentinel fill for each run exposes unwritten outputs, and words touched in the
    // padding show up as differences between runs or from the sentinel.
    std::vector<u32> out(n, 0xDEADBEEF);
    fn(r.pooled ? pool : nullptr, out.data());
    if (first.empty()) {
      first = out;
    } else {
      EXPECT_EQ(out, first) << vltest::PathName(r.path) << " pool " << r.pooled;
    }
  }
  return first;
}

TEST_F(CensusTest, Census5x5MatchesTheDefinitionOnEveryPath) {
  const auto list = List5x5();
  uint32_t seed = 1;
  for (int rows : kRows) {
    for (int cols : kCols) {
      for (int levels : {256, 3}) {  // few levels: many ties with the centre
        Bordered img(rows, cols, 2, seed++, levels);
        const int dstPitch = cols + 3;
        auto out = RunAll(pool_, static_cast<size_t>(rows) * dstPitch, [&](WorkerPool* p, u32* d) {
          CensusStereo_Census5x5(p, img.Origin(), img.pitch, d, dstPitch, rows, cols);
        });
        for (int y = 0; y < rows; ++y) {
          for (int x = 0; x < cols; ++x)
            ASSERT_EQ(out[y * dstPitch + x], RefCensus(img, y, x, list)) << rows << "x" << cols << " at " << y << "," << x;
          // The three padding words of a row must keep their sentinel, which catches vector stores
          // running over the row's end.
          for (int x = cols; x < dstPitch; ++x) ASSERT_EQ(out[y * dstPitch + x], 0xDEADBEEF) << "wrote past cols";
        }
      }
    }
  }
}

TEST_F(CensusTest, Census5x5TableReadsTheListedRows) {
  const auto list = List5x5();
  for (int rows : {1, 4, 9}) {
    for (int cols : {5, 16, 35}) {
      Bordered img(2 * rows, cols, 2, 100 + rows * cols);
      std::vector<u16> tab(rows);
      // Gives rows 0, 3, 4, 7, 8 and so on, so a plain doubling of the index would fail. For an
      // even row count the last entry is the image's final row, whose lower neighbours come from
      // the border.
      for (int j = 0; j < rows; ++j) tab[j] = static_cast<u16>(2 * j + (j % 2));  // doubled, odd rows mixed in
      auto out = RunAll(pool_, static_cast<size_t>(rows) * cols, [&](WorkerPool* p, u32* d) {
        CensusStereo_Census5x5Table(p, img.Origin(), img.pitch, d, cols, rows, cols, tab.data());
      });
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) ASSERT_EQ(out[y * cols + x], RefCensus(img, tab[y], x, list));
    }
  }
}

TEST_F(CensusTest, Census9x7MatchesTheDefinitionOnEveryPath) {
  const auto la = List9x7(-1), lb = List9x7(+1);
  uint32_t seed = 500;
  for (int rows : kRows) {
    for (int cols : kCols) {
      // The margin of 4 serves the rows four above and below the centre. Alternating seeds switch
      // between full-range and four-level images.
      Bordered img(2 * rows, cols, 4, seed, seed % 2 ? 256 : 4);
      ++seed;
      std::vector<u16> tab(rows);
      for (int j = 0; j < rows; ++j) tab[j] = static_cast<u16>(2 * j);
      const int dstPitch = cols + 1;
      const size_t n = static_cast<size_t>(rows) * dstPitch;
      // Both words share one buffer, with word B starting at n, so a single comparison in RunAll
      // covers the two outputs.
      auto out = RunAll(pool_, 2 * n, [&](WorkerPool* p, u32* d) {
        CensusStereo_Census9x7(p, img.Origin(), img.pitch, d, d + n, dstPitch, rows, cols, tab.data());
      });
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          ASSERT_EQ(out[y * dstPitch + x], RefCensus(img, tab[y], x, la)) << rows << "x" << cols;
          ASSERT_EQ(out[n + y * dstPitch + x], RefCensus(img, tab[y], x, lb)) << rows << "x" << cols;
        }
    }
  }
}

// Two-bit reference: order bit (v >= c) at 24 - 2k, sign bit at 23 - 2k when
// the exact product of the plane differences is negative.
u32 RefTwoBit(const Bordered& img, const cv::Mat& V, const cv::Mat& R, int b, int y, int x,
              const std::vector<std::pair<int, int>>& list) {
  const int c = img.At(y, x);
  // Differences of 16-bit values reach 65535 and their product exceeds a signed 32-bit integer, so
  // the arithmetic is done in 64 bits.
  const long long vc = V.at<i16>(y + b, x + b), rc = R.at<i16>(y + b, x + b);
  u32 w = 0;
  for (int k = 0; k < 12; ++k) {
    const int dy = list[k].first, dx = list[k].second;
    // Unlike RefCensus, a tie sets the bit here.
    if (img.At(y + dy, x + dx) >= c) w |= 1u << (24 - 2 * k);
    const long long vn = V.at<i16>(y + dy + b, x + dx + b);
    // Both values are measured from the R plane at the centre, not at the neighbour. The bit is
    // set when they lie strictly on opposite sides of it; if either equals rc the product is 0 and
    // the bit stays clear.
    if ((vn - rc) * (vc - rc) < 0) w |= 1u << (23 - 2 * k);
  }
  return w;
}

TEST_F(CensusTest, TwoBitCensusMatchesTheDefinitionOnEveryPath) {
  const auto la = ListTwoBit(-1), lb = ListTwoBit(+1);
  uint32_t seed = 900;
  for (int rows : kRows) {
    for (int cols : kCols) {
      // Every third seed takes the extreme range. As image levels depend on parity, both kinds of
      // image meet both plane ranges.
      const bool extreme = seed % 3 == 0;  // differences that overflow 16 bits
      Bordered img(rows, cols, 2, seed, seed % 2 ? 256 : 3);
      cv::Mat V = vltest::RandomMat(rows + 4, cols + 7, CV_16SC1, seed + 1, extreme ? -32768 : -6, extreme ? 32768 : 6);
      cv::Mat R = vltest::RandomMat(rows + 4, cols + 7, CV_16SC1, seed + 2, extreme ? -32768 : -6, extreme ? 32768 : 6);
      ++seed;
      // The pitches are counted in 16-bit elements, hence step1() rather than the byte step.
      const int vPitch = static_cast<int>(V.step1()), rPitch = static_cast<int>(R.step1());
      // Row 2, column 2 is the planes' origin, leaving the two-pixel margin that the 5x5
      // neighbourhood reads.
      const i16* v0 = V.ptr<i16>(2) + 2;
      const i16* r0 = R.ptr<i16>(2) + 2;
      const size_t n = static_cast<size_t>(rows) * cols;
      auto out = RunAll(pool_, 2 * n, [&](WorkerPool* p, u32* d) {
        CensusStereo_Census5x5TwoBit(p, img.Origin(), img.pitch, v0, vPitch, r0, rPitch, d, d + n, cols, rows, cols,
                                     nullptr);
      });
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          ASSERT_EQ(out[y * cols + x], RefTwoBit(img, V, R, 2, y, x, la)) << rows << "x" << cols << " " << y << "," << x;
          ASSERT_EQ(out[n + y * cols + x], RefTwoBit(img, V, R, 2, y, x, lb)) << rows << "x" << cols;
        }
    }
  }
}

// Every comparison is a tie: strict less-than gives zero census words, while the two-bit order
// test sets bits 24, 22, ..., 2. Passing one plane as both V and R makes the differences 0, so no
// sign bit appears.
TEST_F(CensusTest, ConstantImageGivesZeroWordsAndAllOrderBits) {
  const int rows = 6, cols = 21;
  // Four extra pixels on each side cover the largest reach used here, the 9x7 transform's four
  // rows.
  std::vector<u8> img(static_cast<size_t>(rows + 8) * (cols + 8), 77);
  std::vector<i16> plane(img.size(), -5);
  const u8* o = img.data() + 4 * (cols + 8) + 4;
  const i16* p = plane.data() + 4 * (cols + 8) + 4;
  u32 allOrder = 0;
  for (int k = 0; k < 12; ++k) allOrder |= 1u << (24 - 2 * k);
  vltest::ForEachPath([&](VlPath) {
    // Starting at 1 means the expected zeros have to be written by the transform.
    std::vector<u32> a(rows * cols, 1), b(rows * cols, 1);
    CensusStereo_Census5x5(pool_, o, cols + 8, a.data(), cols, rows, cols);
    for (u32 w : a) EXPECT_EQ(w, 0u);
    CensusStereo_Census9x7(nullptr, o, cols + 8, a.data(), b.data(), cols, rows, cols, nullptr);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i] | b[i], 0u);
    CensusStereo_Census5x5TwoBit(pool_, o, cols + 8, p, cols + 8, p, cols + 8, a.data(), b.data(), cols, rows, cols,
                                 nullptr);
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i], allOrder);
      EXPECT_EQ(b[i], allOrder);
    }
  });
}

// The prefilter is cap + the 3x3 horizontal Sobel response with mirrored
// (reflect-101) borders, clamped to 0..2cap: the first and last columns have a
// zero response under that border, so they hold cap.
TEST_F(CensusTest, PrefilterMatchesClampedSobel) {
  uint32_t seed = 40;
  // Cap 0 forces all outputs to 0, and 127 gives an upper limit of 254, which still fits in 8
  // bits.
  for (int cap : {31, 0, 1, 127}) {
    for (int rows : {2, 3, 4, 7, 18}) {
      for (int cols : {1, 2, 3, 9, 10, 11, 17, 18, 40, 77}) {
        Bordered img(rows, cols, 0, seed++);
        cv::Mat src(rows, cols, CV_8UC1, img.data.data(), img.pitch);
        cv::Mat g;
        cv::Sobel(src, g, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
        const int dstPitch = cols + 2;
        std::vector<u8> first;
        // Bit 0 of run selects the path and bit 1 the pool, so the four runs cover each
        // combination once.
        for (int run = 0; run < 4; ++run) {
          vltest::PathGuard guard(run & 1 ? VL_PATH_C : VL_PATH_NEON);
          std::vector<u8> out(static_cast<size_t>(rows) * dstPitch, 0xEE);
          CensusStereo_Prefilter(run & 2 ? pool_ : nullptr, src.data, img.pitch, out.data(), dstPitch, rows, cols, cap);
          for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
              // With fewer than three columns each pixel is a border column, so cap is expected
              // directly. Otherwise, with cap 31, a response of -40 gives 0 and +40 gives 62.
              const int want = cols < 3 ? cap : std::min(std::max(cap + g.at<i16>(y, x), 0), 2 * cap);
              ASSERT_EQ(out[y * dstPitch + x], want) << "cap " << cap << " " << rows << "x" << cols << " at " << y << "," << x;
            }
            ASSERT_EQ(out[y * dstPitch + cols], 0xEE);
          }
          if (run == 0) {
            first = out;
          } else {
            EXPECT_EQ(out, first);
          }
        }
      }
    }
  }
}

TEST_F(CensusTest, PrefilterWithRowTableCentresOnTheTableRows) {
  for (int rows : {1, 2, 5, 8}) {
    for (int cols : {4, 19, 33}) {
      const int srcRows = 2 * rows;
      Bordered img(srcRows, cols, 0, 7 * rows + cols);
      std::vector<u16> tab(rows);
      for (int j = 0; j < rows; ++j) tab[j] = static_cast<u16>(2 * j);
      const int cap = 31;
      std::vector<u8> first;
      for (int run = 0; run < 4; ++run) {
        vltest::PathGuard guard(run & 1 ? VL_PATH_C : VL_PATH_NEON);
        std::vector<u8> out(static_cast<size_t>(rows) * cols);
        CensusStereo_PrefilterTable(run & 2 ? pool_ : nullptr, img.data.data(), img.pitch, out.data(), cols, rows, cols,
                                    tab.data(), cap);
        for (int j = 0; j < rows; ++j) {
          const int t = tab[j];
          // The vertical neighbours are adjacent source rows, not adjacent table entries. With 5
          // rows, entry 2 is centred on row 4 and reads rows 3 and 5.
          int above = t - 1, below = t + 1;
          // Mirroring follows the output row index: the last of 5 entries reads rows 7, 8 and 7
          // although row 9 exists. The first branch must win for a single row, since the other one
          // would read row -1.
          if (j == 0) above = below;
          else if (j == rows - 1) below = above;
          for (int x = 0; x < cols; ++x) {
            int want = cap;
            if (x > 0 && x < cols - 1) {
              auto d = [&](int r) { return img.At(r, x + 1) - img.At(r, x - 1); };
              want = std::min(std::max(cap + d(above) + 2 * d(t) + d(below), 0), 2 * cap);
            }
            ASSERT_EQ(out[j * cols + x], want) << rows << "x" << cols << " at " << j << "," << x;
          }
        }
        if (run == 0) {
          first = out;
        } else {
          EXPECT_EQ(out, first);
        }
      }
    }
  }
}

// With one row, both vertical neighbours are the row itself, so the weights 1 + 2 + 1 add up to 4.
// At x = 1 the response is 4 * (10 - 0) = 40 and 31 + 40 clamps to 62; at x = 4 it is 4 * (50 -
// 200) = -600, which clamps to 0.
TEST_F(CensusTest, PrefilterOfOneRowReadsItself) {
  const u8 row[6] = {0, 100, 10, 200, 50, 50};
  u8 out[6];
  CensusStereo_Prefilter(nullptr, row, 6, out, 6, 1, 6, 31);
  // g = 4 * (right - left), clamped
  const u8 want[6] = {31, 62, 62, 62, 0, 31};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(out[x], want[x]) << x;
}

// Entry 1024 + g holds the clamped value of cap + g, so g = 5 gives 36. An 8-bit Sobel response
// stays within -1020..1020, so the lookups fall inside the 2304 entries.
TEST_F(CensusTest, PrefilterClampTableContents) {
  std::vector<u8> t(2304);
  CensusStereo_PrefilterClampTable(t.data(), 31);
  EXPECT_EQ(t[1024], 31);
  EXPECT_EQ(t[1024 - 31], 0);
  EXPECT_EQ(t[1024 - 32], 0);
  EXPECT_EQ(t[1024 + 31], 62);
  EXPECT_EQ(t[1024 + 32], 62);
  EXPECT_EQ(t[1024 + 5], 36);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[2303], 62);
}

}  // namespace
