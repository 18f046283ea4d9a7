// Max-flow against Boost's boykov_kolmogorov_max_flow on random grids, the cut
// it leaves against its flow, and the two segmentations' fixed cases.
#include <gtest/gtest.h>

// Boost's graph headers trip GCC's maybe-uninitialized analysis.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <opencv2/core.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_graph.h"
#include "facemask/fm_image.h"
#include "support/fixtures.h"

namespace {

using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_index_t, long,
                    boost::property<boost::vertex_color_t, boost::default_color_type,
                                    boost::property<boost::vertex_distance_t, long,
                                                    boost::property<boost::vertex_predecessor_t, Traits::edge_descriptor>>>>,
    boost::property<boost::edge_capacity_t, long long,
                    boost::property<boost::edge_residual_capacity_t, long long,
                                    boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;

// One undirected grid link held as two directed capacities: cap limits flow from i to j, rev flow
// from j to i.
struct Edge {
  int i, j;
  long long cap, rev;
};

// Reference value for the flow. Node n is the source and n + 1 the sink; src and snk hold one
// terminal capacity per grid node, and the edges carry a capacity in each direction.
long long BoostFlow(int n, const std::vector<long long>& src, const std::vector<long long>& snk, const std::vector<Edge>& edges) {
  BGraph g(n + 2);
  auto cap = boost::get(boost::edge_capacity, g);
  auto rev = boost::get(boost::edge_reverse, g);
  auto add = [&](int a, int b, long long c, long long rc) {
    auto e1 = boost::add_edge(a, b, g).first;
    auto e2 = boost::add_edge(b, a, g).first;
    cap[e1] = c;
    cap[e2] = rc;
    // Boost's algorithm needs every edge paired with its reverse in both directions, because
    // pushing flow along one raises the residual of the other. Terminal links get a reverse of
    // capacity 0.
    rev[e1] = e2;
    rev[e2] = e1;
  };
  const int s = n, t = n + 1;
  for (int v = 0; v < n; ++v) {
    // A zero weight needs no edge, as it could carry no flow.
    if (src[v]) add(s, v, src[v], 0);
    if (snk[v]) add(v, t, snk[v], 0);
  }
  for (const Edge& e : edges) add(e.i, e.j, e.cap, e.rev);
  return boost::boykov_kolmogorov_max_flow(g, s, t);
}

TEST(FmGraph, MaxFlowMatchesBoostOnRandomGrids) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    // Widths run from 3 to 11 and heights from 2 to 8; the fixed seed repeats the same grids on
    // each run.
    const int w = 3 + trial % 9, h = 2 + trial % 7, n = w * h;
    std::vector<long long> src(n), snk(n);
    std::vector<Edge> edges;
    FmGraph g;
    // A grid has 2n - w - h edges and each takes two links, so 4n is enough: 3 x 2 gives 7 edges,
    // 14 links, with room for 24.
    ASSERT_EQ(FmGraph_Create(0, &g, n + 2, 4 * n), FM_OK);
    ASSERT_EQ(FmGraph_AddNodes(&g, n), 0);
    for (int v = 0; v < n; ++v) {
      // About a quarter of the weights are forced to zero, so nodes tied to one terminal or to
      // neither occur as well.
      src[v] = rng() % 4 ? rng() % 50 : 0;
      snk[v] = rng() % 4 ? rng() % 50 : 0;
      ASSERT_EQ(FmGraph_AddTWeights(&g, v, src[v], snk[v]), FM_OK);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = y * w + x;
        // Inside braces the two draws are evaluated left to right, so cap and rev do not depend on
        // the compiler.
        if (y + 1 < h) edges.push_back({v, v + w, static_cast<long long>(rng() % 30), static_cast<long long>(rng() % 30)});
        if (x + 1 < w) edges.push_back({v, v + 1, static_cast<long long>(rng() % 30), static_cast<long long>(rng() % 30)});
      }
    for (const Edge& e : edges) FmGraph_AddEdge(&g, e.i, e.j, e.cap, e.rev);
    ASSERT_EQ(FmGraph_MaxFlow(0, &g), FM_OK);
    const long long want = BoostFlow(n, src, snk, edges);
    ASSERT_EQ(g.lFlow, want) << "trial " << trial;
    // The cut the sides describe carries exactly the flow (the terminal
    // capacities' shared part was counted into the flow up front).
    long long cut = 0;
    // Bit 0 of uFlags, read after the max-flow run, puts a node on the sink side.
    auto sink = [&](int v) { return (g.pstNode[v].uFlags & 1u) != 0; };
    for (int v = 0; v < n; ++v) {
      // With src 30 and snk 12, 12 is counted either way. On the sink side the remaining 18 is cut
      // too, giving 30, the whole source link; on the source side 12 - 12 adds nothing, giving 12,
      // the whole sink link.
      const long long common = std::min(src[v], snk[v]);
      cut += common + (sink(v) ? src[v] - common : snk[v] - common);
    }
    for (const Edge& e : edges) {
      // Only the direction from source side to sink side counts, so at most one of the two
      // capacities of an edge is added.
      if (!sink(e.i) && sink(e.j)) cut += e.cap;
      if (sink(e.i) && !sink(e.j)) cut += e.rev;
    }
    // A cut whose capacity equals the maximum flow is a minimum cut, so this checks the side flags
    // and not just the total.
    ASSERT_EQ(cut, want) << "trial " << trial;
    FmGraph_Destroy(0, &g);
  }
}

TEST(FmGraph, TerminalWeightsAndLimits) {
  FmGraph g;
  ASSERT_EQ(FmGraph_Create(0, &g, 4, 8), FM_OK);
  FmGraph_AddNodes(&g, 2);
  FmGraph_AddTWeights(&g, 0, 5, 0);
  // The second call meets the 5 left by the first: 3 passes straight from source to sink and goes
  // into lFlow, and 2 stays as the node's terminal capacity.
  FmGraph_AddTWeights(&g, 0, 0, 3);
  EXPECT_EQ(g.pstNode[0].lTrCap, 2);
  EXPECT_EQ(g.lFlow, 3);
  EXPECT_EQ(FmGraph_AddTWeights(nullptr, 0, 1, 1), FM_ERR_NULL);
  // Links beyond the capacity advance the counter and write nothing.
  for (int k = 0; k < 5; ++k) FmGraph_AddEdge(&g, 0, 1, 1, 1);
  // Each edge advances the counter by two. The 8 links are full after four edges, and the fifth
  // still moves the counter to 10.
  EXPECT_EQ(g.uLinkNum, 10u);
  FmGraph_Destroy(0, &g);
  // The node limit sits between 81920 and 81921.
  for (i64 nodes : {81920, 81921}) {
    FmGraph big;
    // No nodes are added, so the limit is tested on the capacity asked for here, not on the nodes
    // in use.
    ASSERT_EQ(FmGraph_Create(0, &big, nodes, 2), FM_OK);
    EXPECT_EQ(FmGraph_MaxFlow(0, &big), nodes > 81920 ? FM_ERR_GRAPH_TOO_LARGE : FM_OK) << nodes;
    FmGraph_Destroy(0, &big);
  }
  FmGraph f;
  ASSERT_EQ(FmGraph_Create(0, &f, 10, 10), FM_OK);
  {
    // The failure starts after FmGraph_Create has succeeded, so it hits the memory MaxFlow asks
    // for itself. The scope ends it before the graph is destroyed.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(FmGraph_MaxFlow(0, &f), FM_ERR_NO_MEMORY);
  }
  FmGraph_Destroy(0, &f);
}

struct Bmp {
  FmBitmap* b;
  Bmp(i64 w, i64 h, i64 depth = 8) : b(FmBitmap_Create(0, w, h, depth, 1)) {}
  ~Bmp() { FmBitmap_Release(0, &b); }
  u8& at(i64 x, i64 y) { return FmBitmap_Row(b, y)[x]; }
};

// The caller owns the planes and must pass the image to FaceMaskImage_Free. The random bytes cover
// whole rows of iPitch, padding included.
FaceMaskImage Yuyv(i64 w, i64 h, uint32_t seed) {
  FaceMaskImage im{};
  FaceMaskImage_Alloc(0, &im, FM_FMT_YUYV, w, h);
  const std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(im.iPitch[0]) * h, seed);
  std::memcpy(im.pu8Plane[0], b.data(), b.size());
  return im;
}

TEST(FmSeg, GraphCutCases) {
  FaceMaskImage im = Yuyv(40, 30, 3);
  Bmp tri(40, 30), out(40, 30);
  std::memset(tri.b->pu8Data, 255, static_cast<size_t>(tri.b->lSize));
  // Also passed below with images of other sizes; it may not be null.
  const IntRect aux{0, 0, 40, 30};
  ASSERT_EQ(FmSeg_GraphCut(0, &im, tri.b, &aux, out.b, nullptr), FM_OK);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(out.at(x, y), 255);
  EXPECT_EQ(FmSeg_GraphCut(0, &im, tri.b, nullptr, out.b, nullptr), FM_ERR_NULL);
  FaceMaskImage_Free(0, &im);
  // BGR: a sure-background pixel has no subject capacity; unlike its
  // neighbours it goes to the background.
  FaceMaskImage bgr{};
  FaceMaskImage_Alloc(0, &bgr, FM_FMT_BGR, 20, 10);
  // Row 4, byte 21 is pixel (7, 4) at three bytes a pixel, the one marked 0 in t2.
  std::memset(bgr.pu8Plane[0] + 4 * bgr.iPitch[0] + 21, 255, 3);
  std::memset(tri.b->pu8Data, 255, static_cast<size_t>(tri.b->lSize));
  Bmp t2(20, 10), o2(20, 10);
  std::memset(t2.b->pu8Data, 255, static_cast<size_t>(t2.b->lSize));
  t2.at(7, 4) = 0;
  ASSERT_EQ(FmSeg_GraphCut(0, &bgr, t2.b, &aux, o2.b, nullptr), FM_OK);
  EXPECT_EQ(o2.at(7, 4), 0);
  EXPECT_EQ(o2.at(8, 4), 255);
  FaceMaskImage_Free(0, &bgr);
  // The node limit in pixels: 286 x 286 (81796 + 10 nodes) runs, 287 x 286 is refused.
  for (int w : {286, 287}) {
    FaceMaskImage flat{};
    FaceMaskImage_Alloc(0, &flat, FM_FMT_YUYV, w, 286);
    std::memset(flat.pu8Plane[0], 128, static_cast<size_t>(flat.iPitch[0]) * 286);
    Bmp t(w, 286), o(w, 286);
    std::memset(t.b->pu8Data, 255, static_cast<size_t>(t.b->lSize));
    // The 7 is a marker: a refused call must leave the output untouched.
    std::memset(o.b->pu8Data, 7, static_cast<size_t>(o.b->lSize));
    EXPECT_EQ(FmSeg_GraphCut(0, &flat, t.b, &aux, o.b, nullptr), w == 286 ? FM_OK : FM_ERR_GRAPH_TOO_LARGE) << w;
    EXPECT_EQ(o.at(5, 5), w == 286 ? 255 : 7);
    FaceMaskImage_Free(0, &flat);
  }
  // Exactly at the limit: 2 x 40955 pixels (81910 + 10) run, 101 x 811
  // (81911 + 10) are refused.
  for (const auto& wh : {std::pair<int, int>{2, 40955}, {101, 811}}) {
    FaceMaskImage flat{};
    FaceMaskImage_Alloc(0, &flat, FM_FMT_BGR, wh.first, wh.second);
    std::memset(flat.pu8Plane[0], 128, static_cast<size_t>(flat.iPitch[0]) * wh.second);
    Bmp t(wh.first, wh.second), o(wh.first, wh.second);
    std::memset(t.b->pu8Data, 255, static_cast<size_t>(t.b->lSize));
    const bool fits = wh.first * wh.second + 10 <= 81920;
    EXPECT_EQ(FmSeg_GraphCut(0, &flat, t.b, &aux, o.b, nullptr), fits ? FM_OK : FM_ERR_GRAPH_TOO_LARGE) << wh.first;
    FaceMaskImage_Free(0, &flat);
  }
}

// The model cut's graph holds the undecided pixels plus 50 nodes: 81870
// undecided pixels run, 81871 are refused.
TEST(FmSeg, GraphCutModelNodeLimit) {
  // The 90000 pixels alone exceed the limit, so the accepted case shows that decided pixels take
  // no node.
  FaceMaskImage im = Yuyv(300, 300, 8);
  // 32 levels for each of three channels give 32768 bins.
  std::vector<u64> fg(32768, 1), bg(32768, 1);
  FmColorModel model{32, 32768, 32768, fg.data(), bg.data()};
  for (const int undecided : {81870, 81871}) {
    Bmp map(300, 300), out(300, 300);
    // Row by row, the first pixels are undecided (128); the rest alternate between 0 and 255. With
    // 81870 undecided, 8130 are decided.
    for (int i = 0; i < 90000; ++i) map.at(i % 300, i / 300) = i < undecided ? 128 : ((i & 1) ? 255 : 0);
    EXPECT_EQ(FmSeg_GraphCutModel(0, &im, map.b, &model, out.b), undecided + 50 <= 81920 ? FM_OK : FM_ERR_GRAPH_TOO_LARGE)
        << undecided;
  }
  FaceMaskImage_Free(0, &im);
}

TEST(FmSeg, GraphCutModelCases) {
  FaceMaskImage im = Yuyv(30, 20, 5);
  Bmp map(30, 20), out(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) map.at(x, y) = (x + y) % 3 == 0 ? 255 : 0;
  std::vector<u64> fg(32768, 1), bg(32768, 1);
  FmColorModel model{32, 32768, 32768, fg.data(), bg.data()};
  ASSERT_EQ(FmSeg_GraphCutModel(0, &im, map.b, &model, out.b), FM_OK);
  // With nothing undecided the map comes back unchanged, whatever the colours.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(out.at(x, y), map.at(x, y));
  // Undecided pixels whose colours only the subject histogram holds join the
  // subject; those only the background holds do not.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) map.at(x, y) = 128;
  std::fill(fg.begin(), fg.end(), 1000);
  std::fill(bg.begin(), bg.end(), 0);
  // Each bin holds as much as the whole count, so the result does not depend on which random
  // colours the image has.
  model.lFgCount = model.lBgCount = 1000;
  ASSERT_EQ(FmSeg_GraphCutModel(0, &im, map.b, &model, out.b), FM_OK);
  EXPECT_EQ(out.at(10, 10), 255);
  // The model points into the vectors, and filling them in place changes what it sees without
  // rebuilding it.
  std::fill(fg.begin(), fg.end(), 0);
  std::fill(bg.begin(), bg.end(), 1000);
  ASSERT_EQ(FmSeg_GraphCutModel(0, &im, map.b, &model, out.b), FM_OK);
  EXPECT_EQ(out.at(10, 10), 0);
  model.pFgHist = nullptr;
  EXPECT_EQ(FmSeg_GraphCutModel(0, &im, map.b, &model, out.b), FM_ERR_NULL);
  // Only the image is freed here; the histograms belong to the vectors.
  FaceMaskImage_Free(0, &im);
}

}  // namespace
