// The engine's tools beside the video path: cost aggregation variants, the
// sparse matrices, the bilateral grid, box means and the guided filter, and
// the map refinements.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "depth/depth_bilateral.h"
#include "depth/depth_boxmean.h"
#include "depth/depth_costagg.h"
#include "depth/depth_refine.h"
#include "depth/depth_sparse.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Makes an engine whose cost grid is exactly Wc x Hc: the view is f times as large and the
// reduction divides by f again, so no remainder is lost. Levels run from 0 to N - 1, and the
// fields not set here stay zero.
DepthEngine GridEngine(int Wc, int Hc, int N, int f = 2) {
  DepthEngine e{};
  e.iViewWidth = Wc * f;
  e.iViewHeight = Hc * f;
  e.iReduceCols = e.iReduceRows = f;
  e.iDispCount = N;
  e.iDispMin = 0;
  e.iDispMax = N - 1;
  return e;
}

// Keeps the low 16 bits of a wide sum, so an expected value wraps as a 16-bit store does instead
// of saturating: 40000 becomes -25536.
i16 W16(long v) { return static_cast<i16>(static_cast<u16>(static_cast<unsigned long>(v))); }

TEST(CostAggBox, SeparableSumsWithEndVectors) {
  for (int f : {1, 2}) {
    const int Wc = 9, Hc = 7, N = 5, win = 5;
    const DepthEngine e = GridEngine(Wc, Hc, N, f);
    std::mt19937 rng(f);
    std::vector<i16> K(Wc * Hc * N);
    for (i16& k : K) k = static_cast<i16>(rng() % 300);
    // The aggregation works in place, so the untouched K has to stay behind as the source for the
    // reference sums.
    std::vector<i16> got = K;
    CostAgg_Box(&e, got.data(), win);
    // The same window of 5 means radius 2 on the full grid but radius 1 on the halved one.
    const int r = f == 1 ? win / 2 : 1;
    auto Cl = [](int v, int n) { return std::min(std::max(v, 0), n - 1); };
    for (int y = 0; y < Hc; ++y)
      for (int x = 0; x < Wc; ++x)
        for (int k = 0; k < N; ++k) {
          // The reference is the plain double loop over the window, with coordinates clamped so
          // that border pixels repeat. The largest sum, 25 x 299 = 7475, fits 16 bits.
          long s = 0;
          for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i) s += K[(Cl(y + j, Hc) * Wc + Cl(x + i, Wc)) * N + k];
          ASSERT_EQ(got[(y * Wc + x) * N + k], W16(s)) << f;
        }
  }
  // The result is a sum and not a mean: nine ones give 9, in the corners too, because the clamped
  // window still has nine terms.
  const DepthEngine e = GridEngine(6, 6, 3, 1);
  std::vector<i16> ones(6 * 6 * 3, 1);
  CostAgg_Box(&e, ones.data(), 3);
  for (i16 v : ones) EXPECT_EQ(v, 9);
}

TEST(CostAggMultiScale, ScalesAndTheSmallGrid) {
  // Constant planes: V = (61 c 2148) >> 16 = 2c - 1; below 22 x 22 F = S.
  const DepthEngine small = GridEngine(20, 20, 2);
  std::vector<i16> K(20 * 20 * 2);
  for (size_t i = 0; i < K.size(); ++i) K[i] = static_cast<i16>(i % 2 ? 7 : 3);
  CostAgg_MultiScaleProduct(&small, K.data());
  // Both shifts truncate: 343 * 2674 = 917182 gives 13, just under 14, and 147 * 2674 = 393078
  // gives 5, just under 6. The inner pixel of cost 7 is therefore expected at 7 * 13 * 13 = 1183,
  // and that of cost 3 at 3 * 5 * 5 = 75.
  const int g7 = (49 * 7 * 2674) >> 16, g3 = (49 * 3 * 2674) >> 16;
  EXPECT_EQ(K[(10 * 20 + 10) * 2 + 1], W16(W16(7L * (2 * 7 - 1)) * g7));  // F = S, G inside
  EXPECT_EQ(K[(0 * 20 + 0) * 2 + 0], W16(W16(3L * (2 * 3 - 1)) * 3));     // border: G = S
  EXPECT_EQ(K[(10 * 20 + 10) * 2], W16(W16(3L * 5) * g3));
  // 61 * 2148 = 131028 is 44 short of 2 * 65536, so the product lands just below 2c and truncates
  // to 2c - 1. At c = 500 the shortfall is 22000, still less than one unit of 65536.
  for (int c = 1; c <= 500; ++c) ASSERT_EQ((61 * c * 2148) >> 16, 2 * c - 1);
  const DepthEngine big = GridEngine(30, 25, 1);
  std::vector<i16> C(30 * 25, 2);
  CostAgg_MultiScaleProduct(&big, C.data());
  // With cost 2 all three factors truncate from just under 4 to 3, so the centre is expected at 3
  // * 3 * 3 = 27.
  const int F = (441 * 2 * 296) >> 16, V = 3, G = (49 * 2 * 2674) >> 16;
  EXPECT_EQ(C[12 * 30 + 15], W16(W16(static_cast<long>(F) * V) * G));
  // Under the allocation failure the volume must keep its input value 2. A half-done product would
  // show here, since the full one gives 27.
  vltest::AllocFailure fail(1);
  std::vector<i16> D(30 * 25, 2);
  CostAgg_MultiScaleProduct(&big, D.data());
  EXPECT_EQ(D[12 * 30 + 15], 2);
}

// The eight paths by their definition, in full volumes.
std::vector<long> RefEightPath(const DepthEngine& e, const std::vector<u8>& I, const std::vector<i16>& C) {
  const int w = e.iViewWidth / e.iReduceCols, h = e.iViewHeight / e.iReduceRows, N = e.iDispCount;
  std::vector<long> sum(static_cast<size_t>(w) * h * N, 0);
  for (int pass = 0; pass < 2; ++pass) {
    const int s = pass ? -1 : 1;
    // L[path][pixel][k] and minima; zero outside the visited area.
    std::vector<long> L(4 * static_cast<size_t>(w) * h * N, 0), m(4 * static_cast<size_t>(w) * h, 0);
    // A predecessor on the outer ring was not visited, so it has no path cost. Pixels in columns
    // or rows 1 and w - 2 or h - 2 therefore start new paths.
    auto in = [&](int x, int y) { return x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2; };
    // The second pass walks the same interior backwards, from the bottom right, so that its
    // predecessors are done before they are read.
    const int y0 = pass ? h - 2 : 1, y1 = pass ? 0 : h - 1, x0 = pass ? w - 2 : 1, x1 = pass ? 0 : w - 1;
    for (int y = y0; y != y1; y += s)
      for (int x = x0; x != x1; x += s) {
        // Path 0 comes along the row and paths 1 to 3 come from the row visited before. Flipping s
        // turns these into the four opposite directions, which makes eight.
        const int px[4] = {x - s, x - 1, x, x + 1}, py[4] = {y, y - s, y - s, y - s};
        for (int i = 0; i < 4; ++i) {
          const bool have = in(px[i], py[i]);
          // Levels outside 0..N - 1 cost 19998, too much to win the minimum. With no visited
          // predecessor the levels count 0, so the minimum is 0 and the path starts at the bare
          // matching cost.
          auto Lp = [&](int k) -> long {
            if (k < 0 || k >= N) return 19998;
            return have ? L[((static_cast<size_t>(i) * h + py[i]) * w + px[i]) * N + k] : 0;
          };
          const long mp = have ? m[(static_cast<size_t>(i) * h + py[i]) * w + px[i]] : 0;
          // The guide is read at the predecessor even when that lies on the outer ring. The index
          // stays valid because x and y keep one pixel away from the border.
          const int g = std::abs(I[y * w + x] - I[py[i] * w + px[i]]);
          // The price of a large jump falls with the guide step: 100 on a flat guide, 40 at a step
          // of 60, and 10 from a step of 90 on.
          const long P2 = 100 - std::min(g, 90);
          long mn = 19998;
          for (int k = 0; k < N; ++k) {
            // Taking off the predecessor's minimum mp keeps path costs from growing along the
            // path: v lies between C and C + P2. For mp = 5, Lp(k) = 30, Lp(k - 1) = 8, Lp(k + 1)
            // = 40 and P2 = 40 the candidates are 30, 28, 60 and 45, so v = C + 23.
            const long v = C[(y * w + x) * N + k] - mp + std::min({Lp(k), Lp(k - 1) + 20, Lp(k + 1) + 20, mp + P2});
            L[((static_cast<size_t>(i) * h + y) * w + x) * N + k] = v;
            mn = std::min(mn, v);
            sum[(static_cast<size_t>(y) * w + x) * N + k] += v;
          }
          m[(static_cast<size_t>(i) * h + y) * w + x] = mn;
        }
      }
  }
  return sum;
}

TEST(EightPath, MatchesThePathDefinition) {
  const int w = 11, h = 8, N = 6;
  const DepthEngine e = GridEngine(w, h, N);
  std::mt19937 rng(5);
  std::vector<u8> I(w * h);
  for (u8& v : I) v = static_cast<u8>(rng() % 256);
  // The aggregate starts at zero, which lets the last check tell an unwritten column 0 from a
  // written one.
  std::vector<i16> C(w * h * N), agg(w * h * N, 0);
  for (i16& c : C) c = static_cast<i16>(rng() % 60);
  Sgm_TwoPassEightPath(&e, I.data(), C.data(), agg.data());
  const std::vector<long> ref = RefEightPath(e, I, C);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x)
      for (int k = 0; k < N; ++k) ASSERT_EQ(agg[(y * w + x) * N + k], W16(ref[(y * w + x) * N + k])) << x << "," << y;
  for (int x = 1; x < w - 1; ++x) EXPECT_EQ(agg[x * N], agg[(w + x) * N]);  // row 0 copies row 1
  EXPECT_EQ(agg[0], 0);                                                     // column 0 is not written
}

// ---------------------------------------------------------------------------
// Sparse matrices against Eigen

struct Msr {
  // The first n values are the diagonal, and the off-diagonal values start at n + 1. Slot n only
  // keeps v parallel to i.
  std::vector<f32> v;
  // Entries 0 to n are row starts, so row y owns the places i[y] to i[y + 1] - 1 in both arrays,
  // and from n + 1 on the entries are column numbers. i[0] is n + 1, and i[n] is one past the last
  // entry.
  std::vector<i32> i;
  int n;
};

// Turns the non-zero places of a square matrix into triplets and lets the code under test pack
// them. Zero diagonals are passed on odd rows and left out on even ones, so both ways of getting a
// zero diagonal are covered.
Msr MsrOf(const Eigen::MatrixXf& M) {
  const int n = static_cast<int>(M.rows());
  std::vector<i32> r, c;
  std::vector<f32> val;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (M(y, x) != 0 || (x == y && y % 2)) r.push_back(y), c.push_back(x), val.push_back(M(y, x));
  // The size is an upper bound: diagonal triplets are counted too, though they go to the first n
  // places.
  Msr m{std::vector<f32>(n + 1 + r.size()), std::vector<i32>(n + 1 + r.size()), n};
  Msr_FromTriplets(m.v.data(), m.i.data(), r.data(), c.data(), val.data(), static_cast<i32>(r.size()), n);
  return m;
}

// Unpacks to a full matrix for comparison with Eigen. Off-diagonal entries are added, since a
// place may be stored twice; the diagonal has a single slot and is assigned.
Eigen::MatrixXf Dense(const f32* v, const i32* ix, int n) {
  Eigen::MatrixXf M = Eigen::MatrixXf::Zero(n, n);
  for (int y = 0; y < n; ++y) {
    M(y, y) = v[y];
    for (int q = ix[y]; q < ix[y + 1]; ++q) M(y, ix[q]) += v[q];
  }
  return M;
}

// Draws whole numbers from -4 to 4, on the diagonal (where 0 can also come up) and on about a
// quarter of the other places. Sums and products of such small integers are exact in float, so
// cancelling terms give exactly 0.
Eigen::MatrixXf RandomSparse(int n, u32 seed) {
  std::mt19937 rng(seed);
  Eigen::MatrixXf M = Eigen::MatrixXf::Zero(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (x == y || rng() % 4 == 0) M(y, x) = static_cast<float>(static_cast<int>(rng() % 9) - 4);
  return M;
}

TEST(SparseMatrix, ProductsSumsAndDifferencesMatchEigen) {
  const int n = 13;
  const Eigen::MatrixXf A = RandomSparse(n, 1), B = RandomSparse(n, 2);
  const Msr a = MsrOf(A), b = MsrOf(B);
  // A result can fill every place whatever the inputs hold, so there is room for n * n entries
  // behind the head of n + 1.
  std::vector<f32> rv(n + 1 + n * n);
  std::vector<i32> ri(n + 1 + n * n);
  Msr_Multiply(rv.data(), ri.data(), a.v.data(), a.i.data(), b.v.data(), b.i.data(), n);
  EXPECT_TRUE(Dense(rv.data(), ri.data(), n).isApprox(A * B));
  for (int q = n + 1; q < ri[n]; ++q) EXPECT_NE(rv[q], 0.0f);  // only non-zero products kept
  Msr_Add(rv.data(), ri.data(), a.v.data(), a.i.data(), b.v.data(), b.i.data(), n);
  EXPECT_TRUE(Dense(rv.data(), ri.data(), n).isApprox(A + B));
  Msr_Subtract(rv.data(), ri.data(), a.v.data(), a.i.data(), a.v.data(), a.i.data(), n);
  EXPECT_EQ(ri[n], n + 1);  // A - A: no off-diagonal entries
  for (int y = 0; y < n; ++y) EXPECT_EQ(rv[y], 0.0f);
  // The same cancellation through the sum behaves differently: each result is 0, yet the entries
  // of a stay stored, so the count equals that of a, whereas the difference above left none.
  const Msr na = MsrOf(-A);
  Msr_Add(rv.data(), ri.data(), a.v.data(), a.i.data(), na.v.data(), na.i.data(), n);
  EXPECT_EQ(Msr_OffDiagonalCount(ri.data(), n), Msr_OffDiagonalCount(a.i.data(), n));  // zeros kept
  std::vector<f32> x(n), y(n), yt(n);
  for (int k = 0; k < n; ++k) x[k] = 0.5f * k - 3;
  Msr_MulVector(a.v.data(), a.i.data(), x.data(), y.data(), n);
  Msr_MulTransposedVector(a.v.data(), a.i.data(), x.data(), yt.data(), n);
  const Eigen::VectorXf ex = Eigen::Map<Eigen::VectorXf>(x.data(), n);
  EXPECT_TRUE((Eigen::Map<Eigen::VectorXf>(y.data(), n) - A * ex).cwiseAbs().maxCoeff() < 1e-4f);
  EXPECT_TRUE((Eigen::Map<Eigen::VectorXf>(yt.data(), n) - A.transpose() * ex).cwiseAbs().maxCoeff() < 1e-4f);
}

TEST(SparseMatrix, TripletsDiagonalsAndEdges) {
  // Row 0 gives its diagonal twice, row 1 gives column 2 twice and its diagonal last, and row 2
  // has no triplet.
  const i32 rows[] = {0, 0, 1, 1, 1}, cols[] = {0, 0, 2, 2, 1};
  const f32 vals[] = {3, 5, 1, 2, 7};
  std::vector<f32> v(3 + 1 + 5);
  std::vector<i32> ix(3 + 1 + 5);
  Msr_FromTriplets(v.data(), ix.data(), rows, cols, vals, 5, 3);
  EXPECT_EQ(ix[0], 4);
  EXPECT_EQ(v[0], 5.0f);  // the later diagonal wins
  EXPECT_EQ(v[1], 7.0f);
  EXPECT_EQ(v[2], 0.0f);
  // Duplicates off the diagonal are neither merged nor replaced, unlike on the diagonal, so a
  // reader has to add them up.
  EXPECT_EQ(ix[2] - ix[1], 2);  // two entries for the same off-diagonal place
  // The edges are (2,0), (0,2), (1,1) and (2,1). Each counts in both directions, so 0-2 given both
  // ways makes 2, and the loop at 1 makes 2 on its diagonal. Four edges need room for up to eight
  // entries.
  std::vector<i32> er = {2, 0, 1, 2}, ec = {0, 2, 1, 1};
  std::vector<f32> sv(3 + 1 + 8);
  std::vector<i32> si(3 + 1 + 8);
  Msr_SymmetricFromEdges(sv.data(), si.data(), er.data(), ec.data(), 4, 3);
  const Eigen::MatrixXf S = Dense(sv.data(), si.data(), 3);
  EXPECT_EQ(S(0, 2), 2.0f);  // present both ways
  EXPECT_EQ(S(2, 1), 1.0f);
  EXPECT_EQ(S(1, 2), 1.0f);
  EXPECT_EQ(S(1, 1), 2.0f);
  // The call sorts the caller's edge arrays in place, so their original order is gone afterwards.
  EXPECT_TRUE(std::is_sorted(er.begin(), er.end()));
  std::mt19937 rng(4);
  std::vector<i32> keys(200), comp(200);
  // Tying each companion to its key by a factor of 7 shows any pair that was split. With 200 keys
  // drawn from 50 values, many are equal. The sort's upper bound, 199, is inclusive.
  for (int k = 0; k < 200; ++k) keys[k] = static_cast<i32>(rng() % 50), comp[k] = keys[k] * 7;
  Msr_SortPairs(keys.data(), comp.data(), 0, 199);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (int k = 0; k < 200; ++k) EXPECT_EQ(comp[k], keys[k] * 7);
}

TEST(SparseMatrix, BiCGAgainstEigenAndItsFirstStep) {
  const int n = 40;
  std::mt19937 rng(3);
  // The off-diagonal entries shrink to at most 0.4 before the diagonal is overwritten with 4, 5 or
  // 6.
  Eigen::MatrixXf A = RandomSparse(n, 9) * 0.1f;
  for (int k = 0; k < n; ++k) A(k, k) = 4.0f + k % 3;  // diagonally dominant
  const Msr a = MsrOf(A);
  std::vector<f32> b(n), x(n, 0.0f);
  for (f32& v : b) v = static_cast<float>(rng() % 100) / 10.0f;
  ASSERT_EQ(Msr_SolveBiCG(0, x.data(), a.v.data(), a.i.data(), b.data(), n), 1);
  // Converged means r~ . r below 0.001 of b . b: a residual of a few percent.
  const Eigen::VectorXf eb = Eigen::Map<Eigen::VectorXf>(b.data(), n), ex = Eigen::Map<Eigen::VectorXf>(x.data(), n);
  // sqrt(0.001) is about 0.032, so a limit of 0.1 leaves roughly threefold room.
  EXPECT_LT((A * ex - eb).norm(), 0.1f * eb.norm());
  const Eigen::VectorXf ref = A.partialPivLu().solve(eb);
  EXPECT_LT((ex - ref).norm(), 0.1f * ref.norm());
  // The identity with b . b >= 1: x = b after one round.
  const Msr I = MsrOf(Eigen::MatrixXf::Identity(3, 3));
  // Here b . b = 1 + 4 = 5. With the identity the first step length is 5 / 5 = 1, so x becomes b
  // without rounding and can be compared exactly.
  std::vector<f32> bb = {1.0f, -2.0f, 0.0f}, xx(3, 0.0f);
  ASSERT_EQ(Msr_SolveBiCG(0, xx.data(), I.v.data(), I.i.data(), bb.data(), 3), 1);
  EXPECT_EQ(xx, bb);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Msr_SolveBiCG(0, x.data(), a.v.data(), a.i.data(), b.data(), n), 0);
}

// ---------------------------------------------------------------------------
// Bilateral grid

TEST(BilateralGrid, CellsVerticesAndEdges) {
  // 16 x 8 pixels: two 8 x 8 cells, the left one of one colour, the right one
  // of two colours one bin apart in channel 2.
  const int w = 16, h = 8;
  std::vector<u8> g(3 * w * h, 40);
  // The grid cuts the right cell's colours into separate vertices, 100 for columns 8 to 11 and 108
  // for 12 to 15. Together with the left cell that makes three, numbered in the order in which the
  // pixels first meet them.
  for (int y = 0; y < h; ++y)
    for (int x = 8; x < w; ++x) g[3 * (y * w + x) + 2] = static_cast<u8>(x < 12 ? 100 : 108);
  std::vector<i32> vmap(w * h);
  f32* v = nullptr;
  i32* ix = nullptr;
  const i32 n = depthgrid::BilateralGrid_Build(0, &v, &ix, vmap.data(), g.data(), w * h, w, h, 3 * w);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(vmap[0], 0);
  EXPECT_EQ(vmap[8], 1);
  EXPECT_EQ(vmap[12], 2);
  EXPECT_EQ(ix[1] - ix[0], 0);  // the one-colour cell: only its diagonal
  EXPECT_EQ(v[0], 10.0f);
  EXPECT_EQ(ix[2] - ix[1], 1);  // keys one bin apart in one cell
  // ix[1] is where row 1's entries begin, so ix[ix[1]] is the column of its single entry: vertex
  // 2, the other colour.
  EXPECT_EQ(ix[ix[1]], 2);
  // The build hands its two arrays to the caller, who has to release them with MMemFree.
  MMemFree(0, v);
  MMemFree(0, ix);
  // The cell size: 8 up to 97200 pixels, 16 from 97201 on.
  for (auto [W, H, cells] : {std::tuple{360, 270, 45 * 34}, {97201, 1, 6076}}) {
    std::vector<u8> flat(3 * static_cast<size_t>(W) * H, 9);
    std::vector<i32> vm(static_cast<size_t>(W) * H);
    f32* fv = nullptr;
    i32* fi = nullptr;
    EXPECT_EQ(depthgrid::BilateralGrid_Build(0, &fv, &fi, vm.data(), flat.data(), W * H, W, H, 3 * W), cells) << W;
    MMemFree(0, fv);
    MMemFree(0, fi);
  }
}

TEST(BilateralGrid, ManyKeysInOneCellHaveTheirOwnVertices) {
  // 256 distinct keys in one 16 x 16 cell (97216 pixels: 16-pixel cells).
  const int w = 16, h = 6076;
  std::vector<u8> g(3 * static_cast<size_t>(w) * h, 0);
  // At a width of 16 the first 256 pixels are exactly the top cell. The bits of i are spread 3, 3
  // and 2 over the channels in steps of 8, so no two pixels share a key: i = 255 gives (56, 56,
  // 24).
  for (int i = 0; i < 256; ++i) {
    g[3 * i] = static_cast<u8>((i & 7) * 8);
    g[3 * i + 1] = static_cast<u8>(((i >> 3) & 7) * 8);
    g[3 * i + 2] = static_cast<u8>((i >> 6) * 8);
  }
  std::vector<i32> vm(static_cast<size_t>(w) * h);
  f32* v = nullptr;
  i32* ix = nullptr;
  const i32 n = depthgrid::BilateralGrid_Build(0, &v, &ix, vm.data(), g.data(), w * h, w, h, 3 * w);
  EXPECT_EQ(vm[255], 255);  // every key its own vertex
  // The cells below the first add vertices of their own, so the total has to exceed 256.
  EXPECT_GT(n, 256);
  MMemFree(0, v);
  MMemFree(0, ix);
}

TEST(BilateralSolver, SmoothsWithinColoursAndKeepsUnsolvedMaps) {
  // The map has a pitch of 128, while the guide and the confidences are packed at the image width.
  const int w = 48, h = 32, P = 128;
  std::vector<u8> guide(3 * w * h), map(P * h);
  std::vector<f32> conf(w * h, 0.5f);
  std::mt19937 rng(6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool right = x >= 24;
      for (int c = 0; c < 3; ++c) guide[3 * (y * w + x) + c] = static_cast<u8>(right ? 200 : 30);
      map[y * P + x] = static_cast<u8>((right ? 150 : 60) + static_cast<int>(rng() % 21) - 10);
    }
  std::vector<u8> before = map;
  EXPECT_EQ(BilateralSolver_Refine(0, guide.data(), map.data(), conf.data(), w, h), 0);
  double devB = 0, devA = 0;
  // Measured on columns 2 to 21, away from both the image edge and the colour step at 24.
  for (int y = 0; y < h; ++y)
    for (int x = 2; x < 22; ++x) devB += std::abs(before[y * P + x] - 60), devA += std::abs(map[y * P + x] - 60);
  EXPECT_LT(devA, devB / 2);  // the noise is smoothed
  EXPECT_NEAR(map[10 * P + 40], 150, 6);  // across the colour step nothing mixes
  // Whichever of the first three allocations fails, the map must come back byte for byte as it
  // went in.
  for (long nth = 1; nth <= 3; ++nth) {
    std::vector<u8> m2 = before;
    vltest::AllocFailure fail(nth);
    BilateralSolver_Refine(0, guide.data(), m2.data(), conf.data(), w, h);
    EXPECT_EQ(m2, before);
  }
}

TEST(BilateralGrid, WeightedMedianOfOneColour) {
  const int w = 24, h = 16;
  std::vector<u8> g(3 * w * h, 50), map(w * h);
  for (int i = 0; i < w * h; ++i) map[i] = static_cast<u8>(i % 5 == 0 ? 200 : 20);
  // Every vertex mean is near 20 * 0.8 + 200 * 0.2 = 56, and so is each
  // weighted median of them.
  EXPECT_EQ(BilateralGrid_WeightedMedian(g.data(), map.data(), 0, w, h, 3 * w), 6);
  for (u8 v : map) EXPECT_NEAR(v, 56, 8);
  EXPECT_EQ(BilateralGrid_WeightedMedian(g.data(), map.data(), 5, w, h, 3 * w), 0);  // over the capacity
}

// ---------------------------------------------------------------------------
// Box means and the guided filter

TEST(BoxMeans, MatchOpenCvWithReplicatedBorders) {
  // On 17 x 13 pixels the radii 0, 1 and 3 fit, but radius 6 needs a window of 13, which is not
  // below the height. The float form still has to produce means there.
  for (int r : {0, 1, 3, 6}) {
    const int w = 17, h = 13;
    cv::Mat f(h, w, CV_32F), d(h, w, CV_64F), u = vltest::RandomMat(h, w, CV_8UC1, 3);
    cv::randu(f, 0.0f, 1.0f);
    f.convertTo(d, CV_64F);
    cv::Mat rf, rd, ru;
    cv::blur(f, rf, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(d, rd, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    // The double output starts as a copy of its input, so a call that does nothing leaves values
    // that can be checked against d.
    cv::Mat of = f.clone(), od = d.clone(), ou = u.clone();
    BoxMean_F32(reinterpret_cast<f32*>(of.data), reinterpret_cast<f32*>(of.data), w, h, r, 0);  // in place
    BoxMean_F64(reinterpret_cast<f64*>(d.data), reinterpret_cast<f64*>(od.data), w, h, r, 0);
    BoxMean_U8InPlace(ou.data, w, h, r, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_NEAR(of.at<float>(y, x), rf.at<float>(y, x), 1e-5) << r;
        const bool fits = 2 * r + 1 < w && 2 * r + 1 < h;  // else the double and byte forms do nothing
        ASSERT_NEAR(od.at<double>(y, x), fits ? rd.at<double>(y, x) : d.at<double>(y, x), 1e-6) << r;
        if (!fits) {
          ASSERT_EQ(ou.at<u8>(y, x), u.at<u8>(y, x));
          continue;
        }
        long s = 0;
        for (int j = -r; j <= r; ++j)
          for (int i = -r; i <= r; ++i) s += u.at<u8>(std::clamp(y + j, 0, h - 1), std::clamp(x + i, 0, w - 1));
        // The byte form multiplies by a truncated reciprocal, so it can fall one below the true
        // mean. For r = 1 the factor is 7281, and nine pixels of 255 give 2295 * 7281 >> 16 = 254,
        // as the last check here expects.
        ASSERT_EQ(ou.at<u8>(y, x), static_cast<u8>((s * (65536 / ((2 * r + 1) * (2 * r + 1)))) >> 16));
      }
  }
  // Corner of a single bright pixel: 4/9; windows as large as the image.
  std::vector<f32> one(25, 0.0f);
  one[0] = 1.0f;
  BoxMean_F32(one.data(), one.data(), 5, 5, 1, 0);
  EXPECT_FLOAT_EQ(one[0], 4.0f / 9.0f);
  // The window has nine places on a row of three. Around pixel 0 the last pixel fills three of
  // them, giving 3 * 9 / 9 = 3; around pixels 1 and 2 it fills four and five.
  std::vector<f32> row(3, 0.0f), out(3, -1.0f);
  row[2] = 9.0f;
  BoxMean_F32(row.data(), out.data(), 3, 1, 4, 0);  // r beyond the row: the border repeats
  EXPECT_FLOAT_EQ(out[0], 3.0f);
  EXPECT_FLOAT_EQ(out[1], 4.0f);
  EXPECT_FLOAT_EQ(out[2], 5.0f);
  std::vector<u8> u5(25, 100);
  u5[12] = 0;
  BoxMean_U8InPlace(u5.data(), 5, 5, 2, 0);
  EXPECT_EQ(u5[12], 0);  // 2r + 1 = 5 is not below 5: nothing
  std::vector<u8> c255(36, 255);
  BoxMean_U8InPlace(c255.data(), 6, 6, 1, 0);
  EXPECT_EQ(c255[7], 254);
}

TEST(GuidedFilter, CloseToOpenCvs) {
  const int w = 64, h = 48, r = 4;
  cv::Mat guide = vltest::RandomMat(h, w, CV_8UC3, 12);
  cv::GaussianBlur(guide, guide, cv::Size(9, 9), 3);
  // The colour step is added after the blur, so that a sharp edge stays in an otherwise smooth
  // guide.
  guide(cv::Rect(w / 2, 0, w / 2, h)) += cv::Scalar(70, 20, 90);
  cv::Mat p(h, w, CV_64F);
  cv::randu(p, 0.2, 0.8);
  cv::Mat pf;
  p.convertTo(pf, CV_32F);
  // The filter overwrites its input, so it gets a copy and p remains for the reference.
  std::vector<f64> ours(p.begin<double>(), p.end<double>());
  const double eps = 0.001;
  GuidedFilter_ColourF64(0, guide.data, r, w, h, ours.data(), eps);
  cv::Mat gf;
  guide.convertTo(gf, CV_32FC3, 1.0 / 255);
  // The published algorithm written out with OpenCV's box filter (double,
  // replicated borders): the same everywhere.
  auto B = [](const cv::Mat& m) {
    cv::Mat o;
    cv::blur(m, o, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return o;
  };
  cv::Mat Ic[3], gd;
  guide.convertTo(gd, CV_64FC3, 1.0 / 255);
  cv::split(gd, Ic);
  cv::Mat mI[3], cov[3], V[3][3];
  const cv::Mat mp = B(p);
  // The covariance of guide and input is the mean of their product minus the product of their
  // means, taken over the same window.
  for (int c = 0; c < 3; ++c) mI[c] = B(Ic[c]), cov[c] = B(Ic[c].mul(p)) - mI[c].mul(mp);
  for (int c = 0; c < 3; ++c)
    for (int d = 0; d < 3; ++d) V[c][d] = B(Ic[c].mul(Ic[d])) - mI[c].mul(mI[d]);
  cv::Mat a[3] = {cv::Mat(h, w, CV_64F), cv::Mat(h, w, CV_64F), cv::Mat(h, w, CV_64F)}, b(h, w, CV_64F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cv::Matx33d S;
      // The eps on the diagonal keeps the matrix invertible where the guide is flat and its
      // covariance is zero.
      for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d) S(c, d) = V[c][d].at<double>(y, x) + (c == d ? eps : 0);
      const cv::Matx31d cv3(cov[0].at<double>(y, x), cov[1].at<double>(y, x), cov[2].at<double>(y, x));
      const cv::Matx31d av = S.inv() * cv3;
      // The offset b is what remains of the mean input once the guide's share is removed, so that
      // a . I + b meets the window's mean.
      double bb = mp.at<double>(y, x);
      for (int c = 0; c < 3; ++c) a[c].at<double>(y, x) = av(c), bb -= av(c) * mI[c].at<double>(y, x);
      b.at<double>(y, x) = bb;
    }
  // The coefficients are averaged a second time, because each pixel lies in many windows. Only
  // then are they applied to the pixel's own guide colour.
  cv::Mat qr = B(b);
  for (int c = 0; c < 3; ++c) qr += B(a[c]).mul(Ic[c]);
  double worst = 0, far = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double want = std::min(std::max(qr.at<double>(y, x), 0.0), 1.0);
      worst = std::max(worst, std::fabs(ours[y * w + x] - want));
    }
  // The row sums of the double box mean are kept in single precision.
  EXPECT_LT(worst, 1e-5);
  // Close to the contrib module's filter (float arithmetic, its own borders).
  cv::Mat ref;
  cv::ximgproc::guidedFilter(gf, pf, ref, r, eps);
  // Two window passes carry border effects 2r pixels inwards, so a margin of 2r leaves out the
  // differing border rules.
  for (int y = 2 * r; y < h - 2 * r; ++y)
    for (int x = 2 * r; x < w - 2 * r; ++x) far += std::fabs(ours[y * w + x] - ref.at<float>(y, x));
  EXPECT_LT(far / ((w - 4 * r) * (h - 4 * r)), 0.01);
  // A constant guide: q = B(B(p)), clamped to 0..1.
  cv::Mat flat(h, w, CV_8UC3, cv::Scalar::all(77));
  std::vector<f64> q(p.begin<double>(), p.end<double>());
  GuidedFilter_ColourF64(0, flat.data, r, w, h, q.data(), eps);
  cv::Mat bb;
  cv::blur(p, bb, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::blur(bb, bb, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  EXPECT_NEAR(q[20 * w + 30], bb.at<double>(20, 30), 1e-5);
}

// ---------------------------------------------------------------------------
// Refinements

struct RefineRig {
  DepthEngine e{};
  std::vector<u8> map, colour;
  RefineRig(int w, int h) {
    e.iViewWidth = w;
    e.iViewHeight = h;
    // Rounds the pitch up to a multiple of 128, so a 40-pixel row takes 128 bytes.
    e.iMapPitch = (w + 127) & ~127;
    map.assign(static_cast<size_t>(e.iMapPitch) * h, 0);
    colour.assign(3 * static_cast<size_t>(w) * h, 90);
    // The engine points into the vectors of this object. A copy of the rig would still refer to
    // the original's buffers.
    e.pTaskMap = map.data();
    e.stMainColourView = ImageFrame{PIXFMT_BGR24, w, h, {colour.data()}, {3 * w, 0, 0, 0}};
  }
  u8& M(int x, int y) { return map[static_cast<size_t>(y) * e.iMapPitch + x]; }
};

TEST(AffinityMedian, OneColourGivesThePlainMedianOfBins) {
  RefineRig rig(40, 30);
  std::mt19937 rng(2);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) rig.M(x, y) = static_cast<u8>(rng() % 256);
  const std::vector<u8> before = rig.map;
  DepthEngine_AffinityMedian(&rig.e);
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 35; ++x) {
      std::vector<int> bins;
      // A bin holds two neighbouring values, so the result is known only up to the bin, hence the
      // tolerance of 2 around 2 * bins[60].
      for (int j = -5; j <= 5; ++j)
        for (int i = -5; i <= 5; ++i) bins.push_back(before[(y + j) * rig.e.iMapPitch + x + i] >> 1);
      std::sort(bins.begin(), bins.end(), std::greater<int>());
      // Walking down from bin 127, the 61st of 121 equal weights reaches 0.5.
      ASSERT_NEAR(rig.M(x, y), 2 * bins[60], 2) << x << "," << y;
    }
  EXPECT_EQ(rig.M(0, 0), 0);  // the border of 5 is cleared
  // A median in bin 0 writes 0 (not 255).
  RefineRig z(20, 20);
  DepthEngine_AffinityMedian(&z.e);
  EXPECT_EQ(z.M(10, 10), 0);
  // The wide form leaves flat centres and the border as they were.
  RefineRig wide(30, 30);
  for (u8& v : wide.map) v = 77;
  DepthEngine_AffinityMedianWide(&wide.e);
  EXPECT_EQ(wide.M(15, 15), 77);
  EXPECT_EQ(wide.M(0, 0), 77);
}

TEST(GuidedLabelRefine, LevelsAboveTheirShareKeepTheirPlaces) {
  // Level 3 on a third of the pixels, 7 elsewhere, N = 9: both levels pass
  // through the guided filter (flat guide: the box mean of each level).
  RefineRig rig(60, 30);
  rig.e.iDispCount = 9;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) rig.M(x, y) = static_cast<u8>(x < 20 ? 3 : 7);
  DepthEngine_GuidedLabelRefine(&rig.e);
  EXPECT_EQ(rig.M(5, 10), 3);
  EXPECT_EQ(rig.M(50, 10), 7);
  EXPECT_EQ(rig.M(19, 10), 3);  // two thirds of its window
  EXPECT_EQ(rig.M(20, 10), 7);
  // A failure on the way must leave the whole map as it was. Row 0 is cleared first, so the map to
  // be kept differs from the one already refined.
  vltest::AllocFailure fail(5);
  for (int x = 0; x < 60; ++x) rig.M(x, 0) = 0;
  const std::vector<u8> zeroRow = rig.map;
  DepthEngine_GuidedLabelRefine(&rig.e);
  EXPECT_EQ(rig.map, zeroRow);
}

TEST(SubpixelParabola, VertexOfTheThreeCosts) {
  DepthEngine e = GridEngine(3, 1, 5);
  // The volume holds five costs for each of three pixels. For the first one 10, 4, 6 around level
  // 2 give 2 - (6 - 10) / (2 * (10 + 6 - 2 * 4)) = 2.25. For the second the divisor is 0, and the
  // third, at level 0, has no left neighbour.
  const i16 K[15] = {0, 10, 4, 6, 0, /**/ 0, 5, 5, 5, 0, /**/ 3, 1, 9, 9, 9};
  const u8 d[3] = {2, 2, 0};
  f32 out[3];
  Disparity_SubpixelParabola(&e, K, d, out);
  EXPECT_FLOAT_EQ(out[0], 2.25f);  // delta = (6 - 10) / 16
  EXPECT_FLOAT_EQ(out[1], 2.0f);   // flat: no vertex
  EXPECT_FLOAT_EQ(out[2], 0.0f);   // at the range's end
}

}  // namespace
