#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <Eigen/SparseCholesky>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/disparity/bilateral_grid.h"
#include "refocus/disparity/bilateral_solver.h"
#include "support/cg_reference.h"
#include "support/fixtures.h"
#include "support/heap_count.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// A guide with few colours so that cells repeat: luma in bands, chroma in
// blocks, plus some noise.
struct Guide {
  cv::Mat luma, chroma;  // chroma: half height (4:2:0) or full resolution
};

Guide MakeGuide(int rows, int cols, bool full, uint32_t seed) {
  Guide g;
  cv::RNG rng(seed);
  g.luma.create(rows, cols, CV_8U);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      g.luma.at<u8>(y, x) = static_cast<u8>(((x / 9 + y / 7) % 4) * 60 + rng.uniform(0, 14));
  const int cr = full ? rows : (rows + 1) / 2, cc = full ? cols : (cols + 1) / 2;
  g.chroma.create(cr, cc, CV_8UC2);
  for (int y = 0; y < cr; ++y)
    for (int x = 0; x < cc; ++x)
      g.chroma.at<cv::Vec2b>(y, x) = cv::Vec2b(static_cast<u8>(120 + ((x / 6) % 3) * 8 + rng.uniform(0, 5)),
                                               static_cast<u8>(110 + ((y / 5) % 2) * 12 + rng.uniform(0, 5)));
  return g;
}

// The grid straight from its definition.
struct RefGrid {
  std::vector<u32> index;
  std::map<std::pair<int, int>, float> B;
  u32 nv = 0;
};

RefGrid BuildRef(const Guide& g, int S, int ls, int cs, bool full) {
  RefGrid r;
  const int rows = g.luma.rows, cols = g.luma.cols;
  r.index.assign(static_cast<size_t>(rows) * cols, 0);
  using Key = std::tuple<int, int, int>;
  std::map<std::pair<int, int>, std::map<Key, u32>> tiles;  // (tile row, tile col) -> key -> vertex
  const int trs = (rows + S - 1) / S, tcs = (cols + S - 1) / S;
  for (int tr = 0; tr < trs; ++tr)
    for (int tc = 0; tc < tcs; ++tc) {
      auto& t = tiles[{tr, tc}];
      for (int y = tr * S; y < std::min(rows, (tr + 1) * S); ++y)
        for (int x = tc * S; x < std::min(cols, (tc + 1) * S); ++x) {
          const u8* c = full ? g.chroma.ptr<u8>(y) + 2 * x : g.chroma.ptr<u8>(y / 2) + (x & ~1);
          // A luma step dividing 255 holds Y = 255 in the axis' last cell.
          const int lumaCells = (255 + ls - 1) / ls;
          const Key k{std::min(g.luma.at<u8>(y, x) / ls, lumaCells - 1), c[0] / cs, c[1] / cs};
          auto it = t.find(k);
          if (it == t.end()) it = t.emplace(k, r.nv++).first;
          r.index[static_cast<size_t>(y) * cols + x] = it->second;
        }
    }
  for (auto& [pos, t] : tiles)
    for (auto& [k, v] : t) {
      r.B[{static_cast<int>(v), static_cast<int>(v)}] = 10.0f;
      // The keys that differ from k by one in exactly one component.
      for (int d = 0; d < 3; ++d)
        for (int s : {-1, 1}) {
          Key k2 = k;
          (d == 0 ? std::get<0>(k2) : d == 1 ? std::get<1>(k2) : std::get<2>(k2)) += s;
          auto it = t.find(k2);
          if (it != t.end()) r.B[{static_cast<int>(v), static_cast<int>(it->second)}] = 1.0f;
        }
      for (auto nb : {std::pair<int, int>{pos.first, pos.second + 1}, std::pair<int, int>{pos.first + 1, pos.second},
                      std::pair<int, int>{pos.first, pos.second - 1}, std::pair<int, int>{pos.first - 1, pos.second}}) {
        auto it = tiles.find(nb);
        if (it == tiles.end()) continue;
        auto kt = it->second.find(k);
        if (kt != it->second.end()) r.B[{static_cast<int>(v), static_cast<int>(kt->second)}] = 1.0f;
      }
    }
  return r;
}

std::map<std::pair<int, int>, float> Entries(const Eigen::SparseMatrix<float>& m) {
  std::map<std::pair<int, int>, float> e;
  for (int j = 0; j < m.outerSize(); ++j)
    for (Eigen::SparseMatrix<float>::InnerIterator it(m, j); it; ++it) e[{static_cast<int>(it.row()), j}] = it.value();
  return e;
}

// Blocks a keeper took from the heap.
long KeptBlocks(MemHandle keep) {
  long n = 0;
  MMemKeepGetInfo(keep, nullptr, &n);
  return n;
}

struct GridCase {
  int rows, cols, S;
  bool full;
};

class BilateralGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(BilateralGridTest, MatchesTheDefinitionWithAndWithoutPool) {
  const GridCase c = GetParam();
  const Guide g = MakeGuide(c.rows, c.cols, c.full, 3u);
  const RefGrid ref = BuildRef(g, c.S, 6, 4, c.full);
  vltest::ScopedPool pool(2);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    BilateralGrid grid{};
    grid.nDims = 3;
    ASSERT_EQ(BilateralGrid_Build(&grid, p, &g.luma, &g.chroma, c.S + 1, 6, 4), VL_OK);  // bit 0 cleared
    EXPECT_EQ(grid.nVertices, ref.nv);
    EXPECT_EQ(grid.nPixels, c.rows * c.cols);
    EXPECT_TRUE(std::equal(ref.index.begin(), ref.index.end(), grid.index));
    EXPECT_EQ(Entries(grid.B), ref.B);
    // Compressed, each column's rows strictly increasing: the one layout of
    // these entries that setFromTriplets gives.
    EXPECT_TRUE(grid.B.isCompressed());
    for (int j = 0; j < grid.B.outerSize(); ++j)
      for (int k = grid.B.outerIndexPtr()[j] + 1; k < grid.B.outerIndexPtr()[j + 1]; ++k)
        ASSERT_LT(grid.B.innerIndexPtr()[k - 1], grid.B.innerIndexPtr()[k]) << "column " << j;
    BilateralGrid_Release(&grid);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BilateralGridTest,
                         ::testing::Values(GridCase{40, 52, 8, false}, GridCase{37, 30, 6, true},
                                           GridCase{9, 20, 10, false}, GridCase{50, 44, 24, false},
                                           GridCase{61, 31, 8, false}));

// Guides of the working sizes the engine builds (the aloe view scaled to
// 1000x750 and 640x554, 4:2:0 chroma) and random guides (nearly a vertex per
// pixel, every tile full; 4:2:0 and full-resolution chroma): the index and
// the compressed arrays of B are byte for byte those of Eigen's
// setFromTriplets over the entries of the definition, without a pool and
// with pools of one to three workers (five or six parts of tile rows, up to
// four ranges of the matrix' columns); the pixel counts are the index's.
TEST(BilateralGrid, WorkingSizesGiveTheArraysOfTheDefinition) {
  const cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty()) << "opencv-doc's aloe picture";
  struct Case {
    int w, h;
    bool aloe, full;
  };
  const Case cases[] = {{1000, 750, true, false}, {640, 554, true, false}, {203, 145, false, false},
                        {130, 97, false, true}};
  vltest::ScopedPool pool1(1), pool2(2), pool3(3);
  WorkerPool* const pools[] = {nullptr, pool1, pool2, pool3};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.aloe ? " aloe" : " random"));
    Guide g;
    if (c.aloe) {
      cv::Mat scaled, ycc;
      cv::resize(bgr, scaled, cv::Size(c.w, c.h), 0, 0, cv::INTER_AREA);
      cv::cvtColor(scaled, ycc, cv::COLOR_BGR2YCrCb);
      std::vector<cv::Mat> p;
      cv::split(ycc, p);
      g.luma = p[0];
      cv::Mat cr, cb;
      cv::resize(p[1], cr, cv::Size(c.w / 2, c.h / 2), 0, 0, cv::INTER_AREA);
      cv::resize(p[2], cb, cv::Size(c.w / 2, c.h / 2), 0, 0, cv::INTER_AREA);
      cv::merge(std::vector<cv::Mat>{cr, cb}, g.chroma);
    } else {
      g.luma = vltest::RandomMat(c.h, c.w, CV_8U, 41u);
      g.chroma = c.full ? vltest::RandomMat(c.h, c.w, CV_8UC2, 42u) : vltest::RandomMat((c.h + 1) / 2, (c.w + 1) / 2, CV_8UC2, 42u);
    }
    const RefGrid ref = BuildRef(g, 24, 6, 4, c.full);
    struct T {
      int r, c;
      float v;
      int row() const { return r; }
      int col() const { return c; }
      float value() const { return v; }
    };
    std::vector<T> entries;
    for (const auto& [pos, v] : ref.B) entries.push_back(T{pos.first, pos.second, v});
    Eigen::SparseMatrix<float> want(ref.nv, ref.nv);
    want.setFromTriplets(entries.begin(), entries.end());
    want.makeCompressed();
    std::vector<u32> counts(ref.nv, 0);
    for (u32 v : ref.index) ++counts[v];
    for (WorkerPool* p : pools) {
      SCOPED_TRACE(testing::Message() << "workers " << WorkerPool_GetThreadCount(p));
      BilateralGrid grid{};
      grid.nDims = 3;
      ASSERT_EQ(BilateralGrid_Build(&grid, p, &g.luma, &g.chroma, 24, 6, 4), VL_OK);
      ASSERT_EQ(grid.nVertices, ref.nv);
      EXPECT_TRUE(std::equal(ref.index.begin(), ref.index.end(), grid.index));
      EXPECT_TRUE(std::equal(counts.begin(), counts.end(), grid.counts));
      ASSERT_TRUE(grid.B.isCompressed());
      ASSERT_EQ(grid.B.nonZeros(), want.nonZeros());
      EXPECT_EQ(std::memcmp(grid.B.outerIndexPtr(), want.outerIndexPtr(), sizeof(i32) * (ref.nv + 1)), 0);
      EXPECT_EQ(std::memcmp(grid.B.innerIndexPtr(), want.innerIndexPtr(), sizeof(i32) * want.nonZeros()), 0);
      EXPECT_EQ(std::memcmp(grid.B.valuePtr(), want.valuePtr(), sizeof(f32) * want.nonZeros()), 0);
      BilateralGrid_Release(&grid);
    }
  }
}

// A luma step dividing 255 would put Y = 255 one cell beyond the axis
// (255 / 5 = 51 of 51 cells): it is held in the last cell with the values
// just below it, while the value below that cell stays one cell down.
TEST(BilateralGrid, TopLumaOfAStepDividing255IsHeldInTheLastCell) {
  struct Case {
    u8 low;
    u32 vertices;
  } const cases[] = {{250, 1u}, {249, 2u}};
  vltest::ScopedPool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.low));
    Guide g;
    g.luma = cv::Mat(8, 8, CV_8U, cv::Scalar(255));
    g.luma.colRange(0, 4).setTo(c.low);
    g.chroma = cv::Mat(4, 4, CV_8UC2, cv::Scalar(128, 128));
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      BilateralGrid grid{};
      grid.nDims = 3;
      ASSERT_EQ(BilateralGrid_Build(&grid, p, &g.luma, &g.chroma, 8, 5, 4), VL_OK);
      EXPECT_EQ(grid.nVertices, c.vertices);
      const auto e = Entries(grid.B);
      EXPECT_EQ(e.size(), c.vertices == 1 ? 1u : 4u);  // two cells one apart are linked
      BilateralGrid_Release(&grid);
    }
  }
}

// The steps set how many cells the build's tables hold (the keys of the
// bytes 0..255): from four (one luma cell, two chroma keys) to the largest
// (luma step 1, chroma step 3), on a guide of few colours (many links in
// and between tiles) and a random one (keys at both ends of every axis),
// 4:2:0 and full chroma, alone and with a pool. One grid is rebuilt
// through every case, so its tables grow, shrink and are taken again; each
// build is the definition's.
TEST(BilateralGrid, EveryStepGivesTheDefinitionsGrid) {
  struct Steps {
    int ls, cs;
  } const steps[] = {{255, 200}, {6, 4}, {17, 9}, {1, 3}, {5, 3}, {6, 4}};
  vltest::ScopedPool pool(2);
  for (bool full : {false, true}) {
    Guide few = MakeGuide(45, 61, full, 7u), random;
    random.luma = vltest::RandomMat(45, 61, CV_8U, 8u);
    random.chroma = full ? vltest::RandomMat(45, 61, CV_8UC2, 9u) : vltest::RandomMat(23, 31, CV_8UC2, 9u);
    for (const Guide* g : {&few, &random}) {
      BilateralGrid grid{};
      grid.nDims = 3;
      for (const Steps& st : steps) {
        const RefGrid ref = BuildRef(*g, 8, st.ls, st.cs, full);
        for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
          SCOPED_TRACE(testing::Message() << (full ? "full" : "4:2:0") << (g == &few ? " few" : " random") << " steps "
                                          << st.ls << "/" << st.cs << (p ? " pool" : ""));
          ASSERT_EQ(BilateralGrid_Build(&grid, p, &g->luma, &g->chroma, 8, st.ls, st.cs), VL_OK);
          ASSERT_EQ(grid.nVertices, ref.nv);
          EXPECT_TRUE(std::equal(ref.index.begin(), ref.index.end(), grid.index));
          EXPECT_EQ(Entries(grid.B), ref.B);
        }
      }
      BilateralGrid_Release(&grid);
    }
  }
}

// The tables' sums grow from build to build and start again from 0 before
// one could pass 2^32 - 1: a part adds at most two per pixel (its vertices
// and its seam's). On each side of that limit, and at the top of the range,
// a rebuild gives the grid of a new build, with and without a pool.
TEST(BilateralGrid, TableSumsStartAgainBeforeTheyWrap) {
  const Guide g = MakeGuide(50, 44, false, 11u);
  const RefGrid ref = BuildRef(g, 8, 6, 4, false);
  const u32 pixels = 50u * 44u;
  const u32 limit = 0xFFFFFFFFu - (2u * pixels + 2u);  // the largest sum that is kept
  struct Case {
    u32 gen;
    bool kept;
  } const cases[] = {{limit - 1, true}, {limit, true}, {limit + 1, false}, {0xFFFFFFF0u, false}, {0xFFFFFFFFu, false}};
  vltest::ScopedPool pool(2);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "sums from " << c.gen << (p ? " pool" : ""));
      // A built grid whose sums are then raised (never lowered: every entry
      // must stay at or below them).
      BilateralGrid grid{};
      grid.nDims = 3;
      ASSERT_EQ(BilateralGrid_Build(&grid, p, &g.luma, &g.chroma, 8, 6, 4), VL_OK);
      int parts = 0;
      for (int k = 0; k < 6; ++k)
        if (grid.cellTable[k]) {
          grid.cellGen[k] = c.gen;
          ++parts;
        }
      ASSERT_EQ(parts, p ? 3 : 1);  // six parts share a table for each thread
      ASSERT_EQ(BilateralGrid_Build(&grid, p, &g.luma, &g.chroma, 8, 6, 4), VL_OK);
      ASSERT_EQ(grid.nVertices, ref.nv);
      EXPECT_TRUE(std::equal(ref.index.begin(), ref.index.end(), grid.index));
      EXPECT_EQ(Entries(grid.B), ref.B);
      // Kept sums only grow; new ones stay within the build's own.
      if (c.kept) {
        EXPECT_GE(grid.cellGen[0], c.gen);
      } else {
        EXPECT_LE(grid.cellGen[0], 2u * pixels);
      }
      BilateralGrid_Release(&grid);
    }
  }
}

// Every tile of this guide holds all 27 keys of a 3 x 3 x 3 block of cells,
// so its middle key has the six colour neighbours and its tiles' four
// neighbours: columns of B reach their most entries (11), and the longest
// neighbour lists meet the ends of the build's parts. The grid is the
// definition's, with and without a pool, each column's rows ascending.
TEST(BilateralGrid, FullNeighbourListsGiveTheDefinitionsGrid) {
  vltest::ScopedPool pool(2);
  for (bool full : {false, true}) {
    Guide g;
    const int rows = 101, cols = 97;  // an odd last column in the half-height layout
    g.luma.create(rows, cols, CV_8U);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) g.luma.at<u8>(y, x) = static_cast<u8>(60 + 6 * ((x + y) % 3));
    const int cr = full ? rows : (rows + 1) / 2, cc = full ? cols : (cols + 1) / 2;
    g.chroma.create(cr, cc, CV_8UC2);
    for (int y = 0; y < cr; ++y)
      for (int x = 0; x < cc; ++x) {
        const int cx = full ? x / 2 : x, cy = full ? y / 2 : y;
        g.chroma.at<cv::Vec2b>(y, x) = cv::Vec2b(static_cast<u8>(100 + 4 * (cx % 3)), static_cast<u8>(100 + 4 * (cy % 3)));
      }
    const RefGrid ref = BuildRef(g, 24, 6, 4, full);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      SCOPED_TRACE(testing::Message() << (full ? "full" : "4:2:0") << (p ? " pool" : ""));
      BilateralGrid grid{};
      grid.nDims = 3;
      ASSERT_EQ(BilateralGrid_Build(&grid, p, &g.luma, &g.chroma, 24, 6, 4), VL_OK);
      ASSERT_EQ(grid.nVertices, ref.nv);
      EXPECT_TRUE(std::equal(ref.index.begin(), ref.index.end(), grid.index));
      EXPECT_EQ(Entries(grid.B), ref.B);
      int longest = 0;
      for (int j = 0; j < grid.B.outerSize(); ++j) {
        longest = std::max(longest, grid.B.outerIndexPtr()[j + 1] - grid.B.outerIndexPtr()[j]);
        for (int k = grid.B.outerIndexPtr()[j] + 1; k < grid.B.outerIndexPtr()[j + 1]; ++k)
          ASSERT_LT(grid.B.innerIndexPtr()[k - 1], grid.B.innerIndexPtr()[k]) << "column " << j;
      }
      EXPECT_EQ(longest, 11);
      BilateralGrid_Release(&grid);
    }
  }
}

// A first build takes the same blocks from its memory whatever the picture:
// a guide of one colour (a vertex a tile) and one of noise (nearly a vertex
// a pixel) of one size, with and without a pool. Blocks that grew with the
// vertices would differ between the two, and between runs whose parts take
// them in another order.
TEST(BilateralGrid, FirstBuildTakesTheSameBlocksWhateverThePicture) {
  vltest::ScopedPool pool(2);
  Guide flat, noise;
  flat.luma = cv::Mat(150, 190, CV_8U, cv::Scalar(90));
  flat.chroma = cv::Mat(75, 95, CV_8UC2, cv::Scalar(120, 130));
  noise.luma = vltest::RandomMat(150, 190, CV_8U, 61u);
  noise.chroma = vltest::RandomMat(75, 95, CV_8UC2, 62u);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    long blocks[2] = {0, 0};
    u32 vertices[2] = {0, 0};
    int i = 0;
    for (const Guide* g : {&flat, &noise}) {
      const MemHandle keep = MMemKeepCreate();
      ASSERT_NE(keep, 0u);
      BilateralGrid grid{};
      grid.nDims = 3;
      grid.mem = keep;
      ASSERT_EQ(BilateralGrid_Build(&grid, p, &g->luma, &g->chroma, 24, 6, 4), VL_OK);
      blocks[i] = KeptBlocks(keep);
      vertices[i] = grid.nVertices;
      ++i;
      BilateralGrid_Release(&grid);
      MMemMgrDestroy(keep);
    }
    EXPECT_LT(vertices[0] * 100, vertices[1]);  // the pictures are far apart
    EXPECT_EQ(blocks[0], blocks[1]) << (p ? "pool" : "no pool");
  }
}

TEST(BilateralGrid, OneColourGivesOneVertexPerTile) {
  Guide g;
  g.luma = cv::Mat(20, 30, CV_8U, cv::Scalar(100));
  g.chroma = cv::Mat(10, 15, CV_8UC2, cv::Scalar(128, 128));
  BilateralGrid grid{};
  grid.nDims = 3;
  ASSERT_EQ(BilateralGrid_Build(&grid, nullptr, &g.luma, &g.chroma, 10, 6, 4), VL_OK);
  EXPECT_EQ(grid.nVertices, 6u);  // 2 x 3 tiles
  const auto e = Entries(grid.B);
  EXPECT_EQ(e.size(), 6u + 2u * 7u);  // diagonal, 7 adjacent tile pairs
  EXPECT_EQ(e.at({0, 0}), 10.0f);
  EXPECT_EQ(e.at({0, 1}), 1.0f);
  EXPECT_EQ(e.at({1, 4}), 1.0f);
  EXPECT_EQ(e.count({0, 4}), 0u);
  BilateralGrid_Release(&grid);
}

// The compressed arrays of a list of entries are Eigen's setFromTriplets
// ones: rows sorted within each column, repeats summed in the list's order
// (values chosen so that the order of a sum shows), empty columns, no
// entries at all, and each allocation refused in turn; alone and with pools
// of one to three workers (two to four chunks of each sort).
TEST(BilateralGrid, CompressedEntriesMatchSetFromTriplets) {
  vltest::ScopedPool pool1(1), pool2(2), pool3(3);
  WorkerPool* const pools[] = {nullptr, pool1, pool2, pool3};
  struct Case {
    u32 n;
    size_t count;
    int rowRange;  // rows drawn from [0, rowRange): small ranges repeat positions
  };
  // A row range of 1 puts every entry on row 0: each column starts on the row
  // the one before ends on.
  const Case cases[] = {{0, 0, 1},    {1, 0, 1},     {1, 5, 1},     {7, 30, 1},
                        {7, 40, 7},   {50, 400, 50}, {50, 400, 3},  {300, 2000, 300}};
  for (const Case& c : cases) {
    cv::RNG rng(static_cast<uint64>(c.n * 31 + c.count));
    std::vector<BilateralGridEntry> e(c.count);
    struct T {
      BilateralGridEntry x;
      i32 row() const { return x.r; }
      i32 col() const { return x.c; }
      f32 value() const { return x.v; }
    };
    std::vector<T> t(c.count);
    for (size_t k = 0; k < c.count; ++k) {
      // Columns skip every fifth one, so some stay empty.
      i32 col = rng.uniform(0, static_cast<int>(c.n));
      if (col % 5 == 4) col -= 1;
      const f32 v = static_cast<f32>(rng.uniform(-1.0, 1.0)) * (k % 3 == 0 ? 1e7f : 1.0f);
      e[k] = BilateralGridEntry{rng.uniform(0, c.rowRange), col, v};
      t[k].x = e[k];
    }
    Eigen::SparseMatrix<float> want(c.n, c.n);
    want.setFromTriplets(t.begin(), t.end());
    want.makeCompressed();
    for (WorkerPool* pool : pools) {
      Eigen::SparseMatrix<float> got;
      ASSERT_EQ(BilateralGrid_CompressEntries(e.data(), e.size(), c.n, &got, 0, pool), VL_OK);
      SCOPED_TRACE(testing::Message() << "n " << c.n << " count " << c.count << " rows " << c.rowRange << " workers "
                                      << WorkerPool_GetThreadCount(pool));
      ASSERT_EQ(got.rows(), want.rows());
      ASSERT_EQ(got.cols(), want.cols());
      ASSERT_TRUE(got.isCompressed());
      ASSERT_EQ(got.nonZeros(), want.nonZeros());
      EXPECT_EQ(std::memcmp(got.outerIndexPtr(), want.outerIndexPtr(), sizeof(i32) * (c.n + 1)), 0);
      if (want.nonZeros() > 0) {  // empty matrices may hold no arrays at all
        EXPECT_EQ(std::memcmp(got.innerIndexPtr(), want.innerIndexPtr(), sizeof(i32) * want.nonZeros()), 0);
        EXPECT_EQ(std::memcmp(got.valuePtr(), want.valuePtr(), sizeof(f32) * want.nonZeros()), 0);
      }
      if (c.count > 0 && c.n > 0) {
        for (long nth = 1; nth <= 5; ++nth) {
          vltest::AllocFailure fail(nth);
          Eigen::SparseMatrix<float> m;
          EXPECT_EQ(BilateralGrid_CompressEntries(e.data(), e.size(), c.n, &m, 0, pool), VL_NO_MEMORY) << nth;
          EXPECT_EQ(m.nonZeros(), 0);
        }
      }
    }
  }
}

TEST(BilateralGrid, RejectsBadArgumentsAndReportsMemory) {
  const Guide g = MakeGuide(16, 16, false, 4u);
  BilateralGrid grid{};
  grid.nDims = 3;
  EXPECT_EQ(BilateralGrid_Build(&grid, nullptr, &g.luma, &g.chroma, 1, 6, 4), VL_BAD_ARG);
  EXPECT_EQ(BilateralGrid_Build(&grid, nullptr, &g.luma, &g.chroma, 24, 6, 2), VL_BAD_ARG);
  EXPECT_EQ(BilateralGrid_Build(&grid, nullptr, &g.luma, nullptr, 24, 6, 4), VL_BAD_ARG);
  for (long nth = 1; nth <= 6; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(BilateralGrid_Build(&grid, nullptr, &g.luma, &g.chroma, 8, 6, 4), VL_NO_MEMORY) << nth;
    EXPECT_EQ(grid.index, nullptr);
  }
}

// ---------------------------------------------------------------------------

// Fill rule from connected components: each zero component of a band takes
// the largest non-zero value 4-adjacent to it inside the band (or high).
cv::Mat FillRef(const cv::Mat& t, const std::vector<int>& cuts, u8 high) {
  cv::Mat out = t.clone();
  for (size_t b = 0; b + 1 < cuts.size(); ++b) {
    const cv::Rect band(0, cuts[b], t.cols, cuts[b + 1] - cuts[b]);
    if (band.height == 0) continue;
    cv::Mat labels;
    const int n = cv::connectedComponents(t(band) == 0, labels, 4, CV_32S);
    std::vector<int> best(n, -1);
    for (int y = 0; y < band.height; ++y)
      for (int x = 0; x < t.cols; ++x) {
        const int l = labels.at<int>(y, x);
        if (t.at<u8>(band.y + y, x) != 0) continue;
        const int dx[4] = {0, 0, -1, 1}, dy[4] = {1, -1, 0, 0};
        for (int k = 0; k < 4; ++k) {
          const int qx = x + dx[k], qy = y + dy[k];
          if (qx < 0 || qx >= t.cols || qy < 0 || qy >= band.height) continue;
          const int v = t.at<u8>(band.y + qy, qx);
          if (v != 0) best[l] = std::max(best[l], v);
        }
      }
    for (int y = 0; y < band.height; ++y)
      for (int x = 0; x < t.cols; ++x)
        if (t.at<u8>(band.y + y, x) == 0) {
          const int v = best[labels.at<int>(y, x)];
          out.at<u8>(band.y + y, x) = static_cast<u8>(v >= 0 ? v : high);
        }
  }
  return out;
}

TEST(BilateralSolver, HoleFillingTakesTheLargestBorderValueWithinEachBand) {
  cv::Mat t = vltest::RandomMat(48, 40, CV_8U, 5u, 1, 256);
  cv::Mat holes = vltest::RandomMat(48, 40, CV_8U, 6u) < 90;
  t.setTo(0, holes);
  cv::rectangle(t, cv::Rect(5, 8, 20, 20), cv::Scalar(0), cv::FILLED);  // spans a band border
  cv::rectangle(t, cv::Rect(30, 0, 10, 48), cv::Scalar(0), cv::FILLED);
  std::vector<u8> work(static_cast<size_t>(48) * 40 * 11);
  for (const std::vector<int>& cuts : {std::vector<int>{0, 48}, std::vector<int>{0, 12, 24, 36, 48}}) {
    cv::Mat got = t.clone();
    for (size_t b = 0; b + 1 < cuts.size(); ++b)
      BilateralSolver_FillHoles(&got, 77, cuts[b], cuts[b + 1], work.data() + static_cast<size_t>(cuts[b]) * 40 * 11);
    EXPECT_EQ(cv::norm(got, FillRef(t, cuts, 77), cv::NORM_INF), 0);
  }
  cv::Mat ring(9, 9, CV_8U, cv::Scalar(40));
  ring.colRange(6, 9).setTo(90);
  ring(cv::Rect(2, 2, 5, 5)).setTo(0);
  BilateralSolver_FillHoles(&ring, 0, 0, 9, work.data());
  EXPECT_EQ(ring.at<u8>(4, 4), 90);
}

struct Scene {
  Guide g;
  cv::Mat target, conf;
};

Scene MakeScene(int rows, int cols, uint32_t seed) {
  Scene s;
  s.g = MakeGuide(rows, cols, false, seed);
  s.target.create(rows, cols, CV_8U);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) s.target.at<u8>(y, x) = static_cast<u8>(30 + (s.g.luma.at<u8>(y, x) / 2) + (x % 5));
  s.conf = vltest::RandomMat(rows, cols, CV_32S, seed + 1, 1, 4097);
  return s;
}

// A x = b in double precision by a sparse LDLT on the same grid system.
cv::Mat SolveRef(const BilateralSolver* s, const cv::Mat& target, const cv::Mat& conf) {
  const BilateralGrid* g = s->grid;
  const int nv = static_cast<int>(g->nVertices);
  Eigen::VectorXd w = Eigen::VectorXd::Zero(nv), b = Eigen::VectorXd::Zero(nv);
  for (int i = 0; i < g->nPixels; ++i) {
    const double c = conf.ptr<i32>()[i];
    w[g->index[i]] += c;
    b[g->index[i]] += c * target.ptr<u8>()[i];
  }
  Eigen::SparseMatrix<double> A = (s->Asmooth.cast<double>() * (s->lambda * 16384.0));
  for (int v = 0; v < nv; ++v) A.coeffRef(v, v) += w[v];
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
  const Eigen::VectorXd x = ldlt.solve(b);
  cv::Mat out(target.size(), CV_64F);
  for (int i = 0; i < g->nPixels; ++i) out.ptr<double>()[i] = x[g->index[i]];
  return out;
}

TEST(BilateralSolver, NormalisedMatrixHasZeroRowSumsAndTheDefinedEntries) {
  const Scene sc = MakeScene(40, 48, 7u);
  BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(s, nullptr);
  const BilateralGrid* g = s->grid;
  Eigen::VectorXd m = Eigen::VectorXd::Zero(g->nVertices);
  for (int i = 0; i < g->nPixels; ++i) m[g->index[i]] += 1;
  const Eigen::SparseMatrix<double> B = g->B.cast<double>();
  const Eigen::VectorXd t = B * Eigen::VectorXd::Ones(g->nVertices);
  const Eigen::VectorXd n = ((m.array() + 1e-5) / (t.array() + 1e-5)).sqrt();
  const Eigen::VectorXd t2 = B * n;
  Eigen::SparseMatrix<double> ref = -(n.asDiagonal() * B * n.asDiagonal());
  for (int v = 0; v < ref.rows(); ++v) ref.coeffRef(v, v) += n[v] * t2[v];
  const Eigen::SparseMatrix<double> got = s->Asmooth.cast<double>();
  EXPECT_LE((got - ref).norm(), 1e-4 * ref.norm());
  const Eigen::VectorXd rowSums = got * Eigen::VectorXd::Ones(got.cols());
  EXPECT_LE(rowSums.cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_EQ(s->reserved.nonZeros(), 0);
  // Dm: compressed, one entry per column on the diagonal, n(v) (B n)(v).
  ASSERT_TRUE(s->Dm.isCompressed());
  ASSERT_EQ(s->Dm.rows(), static_cast<Eigen::Index>(g->nVertices));
  ASSERT_EQ(s->Dm.nonZeros(), static_cast<Eigen::Index>(g->nVertices));
  for (int v = 0; v < static_cast<int>(g->nVertices); ++v) {
    ASSERT_EQ(s->Dm.outerIndexPtr()[v], v);
    ASSERT_EQ(s->Dm.innerIndexPtr()[v], v);
    EXPECT_NEAR(s->Dm.valuePtr()[v], n[v] * t2[v], 1e-4 * std::abs(n[v] * t2[v]));
  }
  EXPECT_EQ(s->Dm.outerIndexPtr()[g->nVertices], static_cast<int>(g->nVertices));
  BilateralSolver_Destroy(s);
}

// The normaliser in its product form, in single precision: m pixels per
// vertex, t = B 1 and B n by the solver's own product, Dm = n (B n) and
// Asmooth(i, j) = -(n(i) (B(i, j) n(j))), plus n(j) (B n)(j) on the
// diagonal.
struct NormalRef {
  std::vector<f32> dm, as;
};

NormalRef NormaliseRef(const BilateralGrid& g) {
  const u32 nv = g.nVertices;
  std::vector<f32> m(nv, 0.0f), ones(nv, 1.0f), t(nv), n(nv), t2(nv);
  std::vector<u32> count(nv, 0);
  for (int i = 0; i < g.nPixels; ++i) ++count[g.index[i]];
  SparseView B{static_cast<i32>(nv), g.B.outerIndexPtr(), g.B.innerIndexPtr(), g.B.valuePtr()};
  SparseMatVec_Assign(&B, ones.data(), t.data(), nullptr, 0);
  for (u32 v = 0; v < nv; ++v) n[v] = std::sqrt((static_cast<f32>(count[v]) + 1e-5f) / (t[v] + 1e-5f));
  SparseMatVec_Assign(&B, n.data(), t2.data(), nullptr, 0);
  NormalRef r;
  for (u32 v = 0; v < nv; ++v) r.dm.push_back(n[v] * t2[v]);
  for (u32 j = 0; j < nv; ++j)
    for (i32 k = B.outer[j]; k < B.outer[j + 1]; ++k) {
      const i32 i = B.inner[k];
      const f32 s = -(n[i] * (B.values[k] * n[j]));
      r.as.push_back(i == static_cast<i32>(j) ? n[j] * t2[j] + s : s);
    }
  return r;
}

// The normaliser gives the bytes of its product form on the grids of the
// aloe view at a working size and of a random guide, and on a grid whose B
// holds random values (where the order of each row's sums shows), with and
// without a pool.
TEST(BilateralSolver, NormaliserGivesTheBytesOfTheProductForm) {
  const cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(bgr.empty()) << "opencv-doc's aloe picture";
  Guide aloe;
  cv::resize(bgr, aloe.luma, cv::Size(640, 554), 0, 0, cv::INTER_AREA);
  aloe.chroma = vltest::RandomMat(277, 320, CV_8UC2, 51u, 120, 136);
  Guide noise;
  noise.luma = vltest::RandomMat(97, 131, CV_8U, 52u);
  noise.chroma = vltest::RandomMat(49, 66, CV_8UC2, 53u);
  vltest::ScopedPool pool(3);
  for (const Guide* g : {&aloe, &noise}) {
    BilateralSolver* s = BilateralSolver_Create(nullptr, &g->luma, &g->chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(s, nullptr);
    BilateralGrid weighted = *s->grid;  // shares the index, owns a copy of B
    weighted.unitLinks = false;         // its values are no longer the build's
    cv::RNG rng(54);
    for (Eigen::Index k = 0; k < weighted.B.nonZeros(); ++k)
      weighted.B.valuePtr()[k] = static_cast<f32>(rng.uniform(0.01, 1.0)) * (k % 7 == 0 ? 1000.0f : 1.0f);
    for (const BilateralGrid* grid : {static_cast<const BilateralGrid*>(s->grid),
                                      static_cast<const BilateralGrid*>(&weighted)}) {
      const NormalRef ref = NormaliseRef(*grid);
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
        SCOPED_TRACE(testing::Message() << "vertices " << grid->nVertices << (grid == s->grid ? "" : " weighted")
                                        << " workers " << WorkerPool_GetThreadCount(p));
        ASSERT_EQ(BilateralSolver_Normalize(s, grid, p), VL_OK);
        ASSERT_EQ(s->Dm.nonZeros(), static_cast<Eigen::Index>(ref.dm.size()));
        ASSERT_EQ(s->Asmooth.nonZeros(), static_cast<Eigen::Index>(ref.as.size()));
        EXPECT_EQ(std::memcmp(s->Dm.valuePtr(), ref.dm.data(), sizeof(f32) * ref.dm.size()), 0);
        EXPECT_EQ(std::memcmp(s->Asmooth.valuePtr(), ref.as.data(), sizeof(f32) * ref.as.size()), 0);
        EXPECT_EQ(std::memcmp(s->Asmooth.outerIndexPtr(), grid->B.outerIndexPtr(), sizeof(i32) * (grid->nVertices + 1)), 0);
        EXPECT_EQ(std::memcmp(s->Asmooth.innerIndexPtr(), grid->B.innerIndexPtr(), sizeof(i32) * ref.as.size()), 0);
        for (u32 v = 0; v <= grid->nVertices; ++v) ASSERT_EQ(s->Dm.outerIndexPtr()[v], static_cast<i32>(v));
        for (u32 v = 0; v < grid->nVertices; ++v) ASSERT_EQ(s->Dm.innerIndexPtr()[v], static_cast<i32>(v));
      }
    }
    BilateralSolver_Destroy(s);
  }
}

TEST(BilateralSolver, ConjugateGradientReachesTheDirectSolution) {
  const Scene sc = MakeScene(64, 60, 8u);
  vltest::ScopedPool pool(3);
  cv::Mat results[2];
  for (int k = 0; k < 2; ++k) {
    WorkerPool* p = k ? pool.get() : nullptr;
    BilateralSolver* s = BilateralSolver_Create(p, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(s, nullptr);
    const cv::Mat ref = SolveRef(s, sc.target, sc.conf);
    cv::Mat t = sc.target.clone();
    ASSERT_EQ(BilateralSolver_Run(p, s, &sc.conf, &t), VL_OK);
    cv::Mat t64;
    t.convertTo(t64, CV_64F);
    EXPECT_LE(cv::norm(t64, ref, cv::NORM_INF), 1.5);
    results[k] = t;
    BilateralSolver_Destroy(s);
  }
  EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0);
}

// The solver's conjugate gradient gives the bytes of the one-loop-per-vector
// method: the same solution, iteration count and residual, with and without
// a pool, on either path of the serial steps, whether it stops at the
// tolerance, at the iteration limit or before the first iteration. Vertex
// counts around multiples of eight reach the sums' tails.
TEST(BilateralSolver, ConjugateGradientGivesTheBytesOfTheOneLoopMethod) {
  struct Case {
    int rows, cols;
    uint32_t seed;
    i32 limit;
    f32 tol;
  };
  const Case cases[] = {
      {64, 60, 21u, 150, 1e-4f},  // stops at the tolerance
      {64, 60, 21u, 3, 1e-4f},    // stops at the limit
      {64, 60, 21u, 0, 1e-4f},    // no iteration allowed
      {64, 60, 21u, 150, 10.0f},  // the start already meets the tolerance
      {40, 48, 22u, 150, 1e-6f},  // stops at the limit of 150
      {30, 36, 23u, 150, 1e-4f},
      {12, 10, 24u, 150, 1e-4f},
      {3, 4, 25u, 150, 1e-4f},
  };
  vltest::ScopedPool pool(4);
  std::set<u32> tails;
  bool sawLimit = false, sawTolerance = false;
  for (const Case& c : cases) {
    const Scene sc = MakeScene(c.rows, c.cols, c.seed);
    BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 8, 6, 4, 16.0f);
    ASSERT_NE(s, nullptr);
    const vltest::CgSystem sys = vltest::CgSystemOf(s, sc.target, sc.conf);
    const i32 n = sys.A.n;
    tails.insert(static_cast<u32>(n) % 8);
    std::vector<f32> want = sys.x0;
    i32 wantIt = c.limit;
    f32 wantTol = c.tol;
    vltest::CgReference(sys.A, sys.b.data(), want.data(), sys.invDiag.data(), &wantIt, &wantTol);
    if (wantIt == c.limit && c.limit > 0) sawLimit = true;
    if (wantIt > 0 && wantIt < c.limit) sawTolerance = true;
    vltest::ForEachPath([&](VlPath) {
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
        const SparseOpRecord A{sys.A, p, p ? 3 : 0, 0};
        std::vector<f32> got = sys.x0;
        i32 it = c.limit;
        f32 tol = c.tol;
        ASSERT_EQ(BilateralSolver_ConjugateGradient(&A, sys.b.data(), got.data(), sys.invDiag.data(), &it, &tol),
                  VL_OK);
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " limit " << c.limit << " n " << n);
        EXPECT_EQ(it, wantIt);
        EXPECT_EQ(std::memcmp(&tol, &wantTol, sizeof tol), 0);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(f32) * n), 0);
      }
    });
    BilateralSolver_Destroy(s);
  }
  EXPECT_TRUE(sawLimit);
  EXPECT_TRUE(sawTolerance);
  EXPECT_GE(tails.size(), 3u);
}

// The products keep a column as its distance from its row while every
// grouped entry lies within 32767 of its row. A chain (4 on the diagonal,
// -1 to the neighbours) closed by one far link from row 0 to row `far`:
// distance 32767 keeps the short form, 32768 does not; both give the bytes
// of the one-loop method, alone and with a pool.
TEST(BilateralSolver, FarColumnsGiveTheBytesOfTheOneLoopMethod) {
  vltest::ScopedPool pool(3);
  for (const i32 far : {32767, 32768}) {
    const i32 n = 32769;
    std::vector<i32> outer(n + 1), inner;
    std::vector<f32> values;
    for (i32 c = 0; c < n; ++c) {
      outer[c] = static_cast<i32>(inner.size());
      std::vector<i32> rows;
      if (c == far) rows.push_back(0);
      if (c > 0) rows.push_back(c - 1);
      rows.push_back(c);
      if (c + 1 < n) rows.push_back(c + 1);
      if (c == 0) rows.push_back(far);
      for (const i32 r : rows) {
        inner.push_back(r);
        values.push_back(r == c ? 4.0f : -1.0f);
      }
    }
    outer[n] = static_cast<i32>(inner.size());
    const SparseView view{n, outer.data(), inner.data(), values.data()};
    const cv::Mat rhs = vltest::RandomMat(1, n, CV_32F, static_cast<uint32_t>(far), -100, 100);
    const std::vector<f32> b(rhs.ptr<f32>(), rhs.ptr<f32>() + n), invDiag(n, 0.25f);
    std::vector<f32> want(n, 0.0f);
    i32 wantIt = 150;
    f32 wantTol = 1e-6f;
    vltest::CgReference(view, b.data(), want.data(), invDiag.data(), &wantIt, &wantTol);
    ASSERT_GT(wantIt, 3);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      SCOPED_TRACE(testing::Message() << "far " << far << " pool " << (p != nullptr));
      const SparseOpRecord A{view, p, p ? 3 : 0, 0};
      std::vector<f32> got(n, 0.0f);
      i32 it = 150;
      f32 tol = 1e-6f;
      ASSERT_EQ(BilateralSolver_ConjugateGradient(&A, b.data(), got.data(), invDiag.data(), &it, &tol), VL_OK);
      EXPECT_EQ(it, wantIt);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(f32) * n), 0);
    }
  }
}

// On the systems of the working sizes (the aloe view's grid at 1000x750 and
// 640x554, the other view's luma as the target under random confidences,
// a quarter of them zero) the solve gives the bytes of the one-loop method
// without a pool and with pools of one, four and eight workers, on either
// path of the sums: the bands' parts of the product's dot product, added by
// whichever thread comes second, keep the order of one pass.
TEST(BilateralSolver, WorkingSizeSystemsGiveTheBytesOfTheOneLoopMethod) {
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  const cv::Mat left = cv::imread(dir + "aloeL.jpg", cv::IMREAD_COLOR), right = cv::imread(dir + "aloeR.jpg");
  ASSERT_FALSE(left.empty() || right.empty()) << "opencv-doc's aloe pair";
  vltest::ScopedPool pool1(1), pool4(4), pool8(8);
  WorkerPool* const pools[] = {nullptr, pool1, pool4, pool8};
  for (const cv::Size size : {cv::Size(1000, 750), cv::Size(640, 554)}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    cv::Mat scaled, ycc, target;
    cv::resize(left, scaled, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, ycc, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> planes;
    cv::split(ycc, planes);
    cv::Mat cr, cb, chroma;
    cv::resize(planes[1], cr, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
    cv::resize(planes[2], cb, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
    cv::merge(std::vector<cv::Mat>{cr, cb}, chroma);
    cv::resize(right, scaled, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, target, cv::COLOR_BGR2GRAY);
    cv::Mat conf = vltest::RandomMat(size.height, size.width, CV_32S, 61u, 1, 16385);
    const cv::Mat drop = vltest::RandomMat(size.height, size.width, CV_8U, 62u);
    conf.setTo(0, drop < 64);
    BilateralSolver* s = BilateralSolver_Create(nullptr, &planes[0], &chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(s, nullptr);
    const vltest::CgSystem sys = vltest::CgSystemOf(s, target, conf);
    const i32 n = sys.A.n;
    ASSERT_GT(n, 50000);
    std::vector<f32> want = sys.x0;
    i32 wantIt = 150;
    f32 wantTol = 1e-4f;
    vltest::CgReference(sys.A, sys.b.data(), want.data(), sys.invDiag.data(), &wantIt, &wantTol);
    ASSERT_GT(wantIt, 5);
    vltest::ForEachPath([&](VlPath path) {
      for (WorkerPool* p : pools) {
        SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " workers " << WorkerPool_GetThreadCount(p));
        const SparseOpRecord A{sys.A, p, p ? 3 : 0, 0};
        std::vector<f32> got = sys.x0;
        i32 it = 150;
        f32 tol = 1e-4f;
        ASSERT_EQ(BilateralSolver_ConjugateGradient(&A, sys.b.data(), got.data(), sys.invDiag.data(), &it, &tol),
                  VL_OK);
        EXPECT_EQ(it, wantIt);
        EXPECT_EQ(std::memcmp(&tol, &wantTol, sizeof tol), 0);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(f32) * n), 0);
      }
    });
    BilateralSolver_Destroy(s);
  }
}

// The solve (its system pass, the products and the slice) gives the bytes of
// the one-loop method on the system formed from its definition, sliced by
// truncation and saturation: on the aloe view's grid at the working size,
// and on a scene whose confidences make weight sums past 2^31 (they wrap as
// 32-bit integers) next to a block without confidence (weights of 0),
// without a pool and with one.
TEST(BilateralSolver, SolveGivesTheBytesOfTheOneLoopMethodOnItsSystem) {
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  const cv::Mat left = cv::imread(dir + "aloeL.jpg", cv::IMREAD_COLOR), right = cv::imread(dir + "aloeR.jpg");
  ASSERT_FALSE(left.empty() || right.empty()) << "opencv-doc's aloe pair";
  std::vector<Scene> scenes(2);
  {
    const cv::Size size(1000, 750);
    cv::Mat scaled, ycc;
    cv::resize(left, scaled, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, ycc, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> planes;
    cv::split(ycc, planes);
    cv::Mat cr, cb;
    cv::resize(planes[1], cr, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
    cv::resize(planes[2], cb, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
    scenes[0].g.luma = planes[0];
    cv::merge(std::vector<cv::Mat>{cr, cb}, scenes[0].g.chroma);
    cv::resize(right, scaled, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, scenes[0].target, cv::COLOR_BGR2GRAY);
    scenes[0].conf = vltest::RandomMat(size.height, size.width, CV_32S, 71u, 1, 16385);
    scenes[0].conf.setTo(0, vltest::RandomMat(size.height, size.width, CV_8U, 72u) < 64);
  }
  scenes[1] = MakeScene(150, 190, 73u);
  scenes[1].g.luma(cv::Rect(96, 48, 72, 72)).setTo(100);  // one colour: whole tiles in one vertex
  scenes[1].g.chroma(cv::Rect(48, 24, 36, 36)).setTo(cv::Vec2b(128, 128));
  scenes[1].conf = vltest::RandomMat(150, 190, CV_32S, 74u, 7000000, 8000000);  // conf * 255 < 2^31
  scenes[1].conf(cv::Rect(40, 50, 60, 48)).setTo(0);
  vltest::ScopedPool pool4(4);
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(testing::Message() << sc.target.cols << "x" << sc.target.rows);
    BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(s, nullptr);
    const vltest::CgSystem sys = vltest::CgSystemOf(s, sc.target, sc.conf);
    std::vector<f32> x = sys.x0;
    i32 it = 150;
    f32 tol = 1e-4f;
    vltest::CgReference(sys.A, sys.b.data(), x.data(), sys.invDiag.data(), &it, &tol);
    ASSERT_GT(it, 3);
    cv::Mat want(sc.target.size(), CV_8U);
    for (i32 i = 0; i < s->grid->nPixels; ++i) {
      const f32 v = x[s->grid->index[i]];
      want.ptr<u8>()[i] = !(v >= 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<u8>(static_cast<i32>(v));
    }
    if (&sc == &scenes[1]) {  // some weight sums wrapped
      std::vector<u64> sums(s->grid->nVertices, 0);
      for (i32 i = 0; i < s->grid->nPixels; ++i) sums[s->grid->index[i]] += static_cast<u32>(sc.conf.ptr<i32>()[i]);
      EXPECT_GT(*std::max_element(sums.begin(), sums.end()), u64{1} << 31);
    }
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool4.get()}) {
      cv::Mat got = sc.target.clone();
      ASSERT_EQ(BilateralSolver_Solve(s, p, &got, &sc.conf), VL_OK);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "pool " << (p != nullptr);
    }
    BilateralSolver_Destroy(s);
  }
}

// A product written over y equals clearing y and adding the product, pooled
// or not; the adding form keeps what y held.
TEST(BilateralSolver, AssigningProductEqualsClearAndAdd) {
  const Scene sc = MakeScene(40, 44, 31u);
  BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 8, 6, 4, 16.0f);
  ASSERT_NE(s, nullptr);
  const vltest::CgSystem sys = vltest::CgSystemOf(s, sc.target, sc.conf);
  const i32 n = sys.A.n;
  vltest::ScopedPool pool(4);
  std::vector<f32> v(n), want(n), seeded(n);
  cv::RNG rng(5);
  for (i32 i = 0; i < n; ++i) v[i] = rng.uniform(-3.0f, 3.0f);
  vltest::CgProduct(sys.A, v.data(), want.data());
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    std::vector<f32> got(n, 7.0f);
    SparseMatVec_Assign(&sys.A, v.data(), got.data(), p, 3);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(f32) * n), 0);
    std::vector<f32> acc(n, 0.5f);
    SparseMatVec_Parallel(&sys.A, v.data(), acc.data(), p, 3);
    for (i32 i = 0; i < n; ++i) ASSERT_EQ(acc[i], 0.5f + want[i]) << i;
    // A zero vector gives positive zeros over whatever y held.
    const std::vector<f32> zero(n, 0.0f);
    SparseMatVec_Assign(&sys.A, zero.data(), got.data(), p, 3);
    EXPECT_EQ(std::memcmp(got.data(), zero.data(), sizeof(f32) * n), 0);
  }
  BilateralSolver_Destroy(s);
}

TEST(BilateralSolver, UniformTargetStaysUniform) {
  const Scene sc = MakeScene(30, 36, 9u);
  BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(s, nullptr);
  cv::Mat t(30, 36, CV_8U, cv::Scalar(123));
  ASSERT_EQ(BilateralSolver_Run(nullptr, s, &sc.conf, &t), VL_OK);
  double lo, hi;
  cv::minMaxLoc(t, &lo, &hi);
  EXPECT_GE(lo, 122);
  EXPECT_LE(hi, 123);
  BilateralSolver_Destroy(s);
}

TEST(BilateralSolver, PoolAndNoPoolAgreeWithHolesAcrossBands) {
  Scene sc = MakeScene(64, 64, 10u);
  cv::rectangle(sc.target, cv::Rect(10, 10, 30, 30), cv::Scalar(0), cv::FILLED);
  vltest::ScopedPool pool(4);
  BilateralSolver* s = BilateralSolver_Create(pool, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(s, nullptr);
  cv::Mat a = sc.target.clone(), b = sc.target.clone();
  ASSERT_EQ(BilateralSolver_Run(nullptr, s, &sc.conf, &a), VL_OK);
  ASSERT_EQ(BilateralSolver_Run(pool, s, &sc.conf, &b), VL_OK);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  BilateralSolver_Destroy(s);
}

TEST(BilateralSolver, SolvedValuesAboveTheRangeSaturate) {
  // One vertex: weights 5 and -4 make its weighted mean 1271, far above 255.
  const cv::Mat luma(2, 2, CV_8U, cv::Scalar(50)), chroma(1, 1, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* s = BilateralSolver_Create(nullptr, &luma, &chroma, 2, 6, 4, 16.0f);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->grid->nVertices, 1u);
  cv::Mat t = (cv::Mat_<u8>(2, 2) << 255, 1, 1, 1);
  const cv::Mat conf = (cv::Mat_<i32>(2, 2) << 5, -4, 0, 0);
  ASSERT_EQ(BilateralSolver_Run(nullptr, s, &conf, &t), VL_OK);
  EXPECT_EQ(cv::countNonZero(t != 255), 0);
  BilateralSolver_Destroy(s);
}

TEST(BilateralSolver, HolesWithoutDataTakeZeroWhenThePercentileFails) {
  const Scene sc = MakeScene(32, 32, 11u);
  BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 1e-3f);
  ASSERT_NE(s, nullptr);
  cv::Mat t(32, 32, CV_8U, cv::Scalar(0));
  t.rowRange(0, 8).setTo(200);  // the three lower bands touch no data
  cv::Mat a = t.clone(), b = t.clone();
  ASSERT_EQ(BilateralSolver_Run(nullptr, s, &sc.conf, &a), VL_OK);
  EXPECT_GE(a.at<u8>(31, 0), 195);
  {
    vltest::AllocFailure fail(1);  // the percentile's histogram
    ASSERT_EQ(BilateralSolver_Run(nullptr, s, &sc.conf, &b), VL_OK);
  }
  EXPECT_LE(b.at<u8>(31, 0), 5);
  BilateralSolver_Destroy(s);
}

TEST(BilateralSolver, FailuresAreReported) {
  const Scene sc = MakeScene(24, 24, 12u);
  cv::Mat t = sc.target.clone();
  EXPECT_EQ(BilateralSolver_Run(nullptr, nullptr, &sc.conf, &t), VL_BAD_ARG);
  BilateralSolver_Destroy(nullptr);
  for (long nth = 1; nth <= 4; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f), nullptr) << nth;
  }
  BilateralSolver* s = BilateralSolver_Create(nullptr, &sc.g.luma, &sc.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(s, nullptr);
  const cv::Mat small(12, 24, CV_8U, cv::Scalar(1));
  cv::Mat wrong = small.clone();
  EXPECT_EQ(BilateralSolver_Run(nullptr, s, &sc.conf, &wrong), VL_BAD_ARG);
  {
    vltest::AllocFailure fail(2);  // after the histogram: the work block
    EXPECT_EQ(BilateralSolver_Run(nullptr, s, &sc.conf, &t), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::norm(t, sc.target, cv::NORM_INF), 0);
  BilateralSolver_Destroy(s);
}

}  // namespace

namespace {

// The compressed arrays of a matrix, to compare two matrices byte for byte.
struct Arrays {
  std::vector<i32> outer, inner;
  std::vector<f32> values;
  bool operator==(const Arrays& o) const { return outer == o.outer && inner == o.inner && values == o.values; }
};

Arrays ArraysOf(const Eigen::SparseMatrix<float>& m) {
  Arrays a;
  a.outer.assign(m.outerIndexPtr(), m.outerIndexPtr() + m.outerSize() + 1);
  a.inner.assign(m.innerIndexPtr(), m.innerIndexPtr() + m.nonZeros());
  a.values.assign(m.valuePtr(), m.valuePtr() + m.nonZeros());
  return a;
}

}  // namespace

// A solver rebuilt in the storage of one made for another guide equals a
// new solver of its guide in every array and in its runs' bytes; rebuilt
// again for a guide of the same size it takes no new block from its memory
// and keeps its matrices' arrays. A spare of other memory is replaced by a
// new solver.
TEST(BilateralSolver, RecycledSolverEqualsANewOne) {
  const Scene a = MakeScene(40, 48, 21u), b = MakeScene(40, 48, 22u);
  vltest::ScopedPool pool(2);
  const MemHandle keep = MMemKeepCreate();
  ASSERT_NE(keep, 0u);
  BilateralSolver* fresh = BilateralSolver_Create(pool, &b.g.luma, &b.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(fresh, nullptr);
  BilateralSolver* s = BilateralSolver_CreateIn(keep, pool, &a.g.luma, &a.g.chroma, 24, 6, 4, 9.0f);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->grid->nVertices, fresh->grid->nVertices);  // the guides differ
  cv::Mat want = b.target.clone();
  ASSERT_EQ(BilateralSolver_Run(pool, fresh, &b.conf, &want), VL_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const long blocks = KeptBlocks(keep);
    const f32* bValues = s->grid->B.valuePtr();
    const f32* aValues = s->Asmooth.valuePtr();
    void* links[6];
    std::copy(s->grid->partLinks, s->grid->partLinks + 6, links);
    vltest::HeapCount heap;
    s = BilateralSolver_Recycle(s, keep, pool, &b.g.luma, &b.g.chroma, 24, 6, 4, 16.0f);
    const long plain = heap.Stop();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mem, keep);
    EXPECT_EQ(s->lambda, 16.0f);
    ASSERT_EQ(s->grid->nVertices, fresh->grid->nVertices);
    ASSERT_EQ(s->grid->nPixels, fresh->grid->nPixels);
    EXPECT_TRUE(std::equal(s->grid->index, s->grid->index + s->grid->nPixels, fresh->grid->index));
    EXPECT_TRUE(ArraysOf(s->grid->B) == ArraysOf(fresh->grid->B));
    EXPECT_TRUE(ArraysOf(s->Dm) == ArraysOf(fresh->Dm));
    EXPECT_TRUE(ArraysOf(s->Asmooth) == ArraysOf(fresh->Asmooth));
    EXPECT_EQ(s->reserved.nonZeros(), 0);
    cv::Mat got = b.target.clone();
    ASSERT_EQ(BilateralSolver_Run(pool, s, &b.conf, &got), VL_OK);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    if (round == 1) {
      // The same guide again: the blocks and arrays of the last build serve,
      // each part's vertex records in the block that part had.
      EXPECT_EQ(KeptBlocks(keep), blocks);
      EXPECT_NE(links[0], nullptr);
      EXPECT_NE(links[1], nullptr);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(s->grid->partLinks[k], links[k]) << "part " << k;
      EXPECT_EQ(s->grid->B.valuePtr(), bValues);
      EXPECT_EQ(s->Asmooth.valuePtr(), aValues);
      // Nor does any matrix take memory from the heap anew.
      if (vltest::HeapCount::Available()) {
        EXPECT_EQ(plain, 0);
      }
    }
  }
  // A spare of other memory (the heap) is not rebuilt: a new solver of keep.
  BilateralSolver* other = BilateralSolver_Create(nullptr, &a.g.luma, &a.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(other, nullptr);
  BilateralSolver* made = BilateralSolver_Recycle(other, keep, nullptr, &b.g.luma, &b.g.chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->mem, keep);
  EXPECT_TRUE(ArraysOf(made->Asmooth) == ArraysOf(fresh->Asmooth));
  // A failing rebuild answers null and releases the spare (LeakSanitizer
  // would report it otherwise).
  const cv::Mat empty;
  EXPECT_EQ(BilateralSolver_Recycle(made, keep, nullptr, &empty, &b.g.chroma, 24, 6, 4, 16.0f), nullptr);
  EXPECT_EQ(BilateralSolver_Recycle(nullptr, keep, nullptr, &empty, &b.g.chroma, 24, 6, 4, 16.0f), nullptr);
  BilateralSolver_Destroy(s);
  BilateralSolver_Destroy(fresh);
  MMemMgrDestroy(keep);
}

// Pools of one to four workers share the grid's sorts, the normaliser's
// products and per-vertex passes and the run's system and slice passes:
// every array of the solver and the bytes of its runs (fresh and rebuilt in
// a spare's storage) are those of the solver made and run without a pool.
// The scene's system is large enough for the products to go to the pool; the
// random guide makes a vertex of nearly every pixel; the holes cross bands.
TEST(BilateralSolver, PoolsOfAnySizeGiveTheBytesOfTheSolverWithoutOne) {
  Scene scene = MakeScene(150, 190, 31u);
  cv::rectangle(scene.target, cv::Rect(20, 30, 60, 70), cv::Scalar(0), cv::FILLED);
  Scene noise;
  noise.g.luma = vltest::RandomMat(97, 131, CV_8U, 32u);
  noise.g.chroma = vltest::RandomMat(49, 66, CV_8UC2, 33u);
  noise.target = vltest::RandomMat(97, 131, CV_8U, 34u);
  noise.conf = vltest::RandomMat(97, 131, CV_32S, 35u, 1, 4097);
  for (const Scene* sc : {&scene, &noise}) {
    BilateralSolver* ref = BilateralSolver_Create(nullptr, &sc->g.luma, &sc->g.chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(ref, nullptr);
    cv::Mat want = sc->target.clone();
    ASSERT_EQ(BilateralSolver_Run(nullptr, ref, &sc->conf, &want), VL_OK);
    ASSERT_NE(cv::norm(want, sc->target, cv::NORM_INF), 0);  // the run changes the map
    const MemHandle keep = MMemKeepCreate();
    ASSERT_NE(keep, 0u);
    BilateralSolver* spare = nullptr;
    for (u32 workers = 1; workers <= 4; ++workers) {
      SCOPED_TRACE(testing::Message() << "rows " << sc->target.rows << " workers " << workers);
      vltest::ScopedPool pool(workers);
      for (int rebuilt = 0; rebuilt < 2; ++rebuilt) {
        BilateralSolver* s = rebuilt ? BilateralSolver_Recycle(spare, keep, pool, &sc->g.luma, &sc->g.chroma, 24, 6,
                                                               4, 16.0f)
                                     : BilateralSolver_Create(pool, &sc->g.luma, &sc->g.chroma, 24, 6, 4, 16.0f);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->grid->nVertices, ref->grid->nVertices);
        EXPECT_TRUE(std::equal(s->grid->index, s->grid->index + s->grid->nPixels, ref->grid->index));
        EXPECT_TRUE(ArraysOf(s->grid->B) == ArraysOf(ref->grid->B));
        EXPECT_TRUE(ArraysOf(s->Dm) == ArraysOf(ref->Dm));
        EXPECT_TRUE(ArraysOf(s->Asmooth) == ArraysOf(ref->Asmooth));
        cv::Mat got = sc->target.clone();
        ASSERT_EQ(BilateralSolver_Run(pool, s, &sc->conf, &got), VL_OK);
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "rebuilt " << rebuilt;
        if (rebuilt) {
          spare = s;
        } else {
          BilateralSolver_Destroy(s);
          if (!spare) spare = BilateralSolver_CreateIn(keep, nullptr, &noise.g.luma, &noise.g.chroma, 24, 6, 4, 9.0f);
        }
      }
    }
    BilateralSolver_Destroy(spare);
    BilateralSolver_Destroy(ref);
    MMemMgrDestroy(keep);
  }
}
