// Grid max-flow against Boost's Edmonds-Karp on random grids: the sink side
// equals the set of nodes that still reach the sink in the residual graph, and
// the cut's cost equals the maximum flow. Layout cases from the index rule.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "hdrpipe/seg/hdr_graph.h"
#include "platform/mmem.h"
#include "maxflow_ref.h"

namespace {

// One random problem held twice: ref has the capacities for the Boost reference, sink the side
// HdrGraph chose, row by row without the graph's margin.
struct Built {
  seg_ref::GridCut ref;
  std::vector<uint8_t> sink;
};

// Random terminals and edges on the w x h pixels (node (x + 1, y + 1)),
// solved by HdrGraph.
Built RunRandom(int w, int h, uint32_t seed, int maxCap, int termPercent) {
  std::mt19937 rng(seed);
  auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Built b{seg_ref::GridCut(w, h), {}};
  HdrGraph g;
  EXPECT_EQ(HdrGraph_Create(&g, 0, w, h), 0);
  // Pixels are shifted by one node so that a margin without terminals or edges surrounds them.
  auto node = [&](int x, int y) { return HdrGraph_Node(g.nbx, x + 1, y + 1); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Skipped pixels have no terminal and stay 0 in ref.
      if (u(0, 99) >= termPercent) continue;
      const uint32_t cs = u(0, maxCap), ct = u(0, maxCap);
      HdrGraph_SetTerminal(&g, node(x, y), cs, ct);
      if (u(0, 3) == 0) {  // a second call replaces the first
        const uint32_t cs2 = u(0, maxCap), ct2 = u(0, maxCap);
        HdrGraph_SetTerminal(&g, node(x, y), cs2, ct2);
        // A call with equal capacities changes nothing, so the first call's net value holds. With
        // (9, 4) then (6, 6) the reference keeps 5; with (9, 4) then (2, 6) it takes -4.
        if (cs2 != ct2) b.ref.term[y * w + x] = int64_t(cs2) - int64_t(ct2);
        else b.ref.term[y * w + x] = int64_t(cs) - int64_t(ct);
      } else {
        b.ref.term[y * w + x] = int64_t(cs) - int64_t(ct);
      }
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      // About one edge in ten is left out, which makes gaps in the grid; ref holds 0 for those.
      if (x + 1 < w && u(0, 9) > 0) {
        const uint32_t c = u(0, maxCap), r = u(0, maxCap);
        HdrGraph_SetEdge(&g, node(x, y), 1, c, r);
        b.ref.right[i] = c;
        b.ref.left[i] = r;
      }
      if (y + 1 < h && u(0, 9) > 0) {
        const uint32_t c = u(0, maxCap), r = u(0, maxCap);
        HdrGraph_SetEdge(&g, node(x, y), 2, c, r);
        b.ref.down[i] = c;
        b.ref.up[i] = r;
      }
    }
  HdrGraph_MaxFlow(&g);
  b.sink.resize(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.sink[y * w + x] = static_cast<uint8_t>(HdrGraph_IsSink(&g, node(x, y)));
  // The sides are read from the graph, so it can be freed only after b.sink is filled.
  HdrGraph_Free(0, &g);
  return b;
}

// Parameters are width, height, largest capacity and the percentage of pixels given a terminal.
class GraphRandom : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(GraphRandom, SinkSideAndCutMatchBoost) {
  const auto [w, h, maxCap, termPercent] = GetParam();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Built b = RunRandom(w, h, seed * 7919u + w * 31u + h, maxCap, termPercent);
    const seg_ref::CutResult r = seg_ref::Solve(b.ref);
    // Several minimum cuts may cost the same, so the sides can be compared directly only because
    // both solvers settle on the smallest sink side: nodes that cannot reach the sink count as
    // source.
    ASSERT_EQ(b.sink, r.sink) << "seed " << seed;
    // Once the sides agree, this checks the reference as well: the cut's cost has to equal Boost's
    // flow.
    EXPECT_EQ(seg_ref::CutCost(b.ref, b.sink), r.flow) << "seed " << seed;
  }
}

// Sizes on both sides of the 8 x 8 block edges; small capacities force ties
// and saturated edges, large ones long augmentations.
INSTANTIATE_TEST_SUITE_P(Sizes, GraphRandom,
                         ::testing::Values(std::make_tuple(1, 1, 5, 100), std::make_tuple(6, 6, 3, 40),
                                           std::make_tuple(7, 9, 3, 30), std::make_tuple(20, 20, 9, 20),
                                           std::make_tuple(33, 17, 1000, 15), std::make_tuple(17, 40, 2, 10),
                                           std::make_tuple(25, 25, 1 << 18, 5)));

TEST(Graph, GridSizeAndBlockIndex) {
  // The padded width is w plus two margin nodes, rounded up to a multiple of 8: 6 + 2 = 8 stays 8,
  // 7 + 2 = 9 becomes 16.
  struct Case {
    int w, wp;
  } cases[] = {{1, 8}, {6, 8}, {7, 16}, {14, 16}, {15, 24}};
  for (const auto& c : cases) {
    HdrGraph g;
    ASSERT_EQ(HdrGraph_Create(&g, 0, c.w, 3), 0);
    EXPECT_EQ(g.Wp, c.wp) << c.w;
    EXPECT_EQ(g.Hp, 8);
    EXPECT_EQ(g.N, g.Wp * g.Hp);
    HdrGraph_Free(0, &g);
  }
  HdrGraph g;
  ASSERT_EQ(HdrGraph_Create(&g, 0, 20, 20), 0);
  // Nodes are stored in 8 x 8 blocks of 64. With three blocks per row, node (8, 0) is 64 and (7,
  // 0) is 7, hence the step of 57; node (0, 8) is 192 and (0, 7) is 56, hence K = 136.
  EXPECT_EQ(g.K, (g.nbx - 1) * 64 + 8);
  EXPECT_EQ(HdrGraph_Node(g.nbx, 8, 0) - HdrGraph_Node(g.nbx, 7, 0), 57);
  EXPECT_EQ(HdrGraph_Node(g.nbx, 0, 8) - HdrGraph_Node(g.nbx, 0, 7), g.K);
  // Edges across block boundaries land on the neighbour's opposite slot.
  HdrGraph_SetEdge(&g, HdrGraph_Node(g.nbx, 7, 0), 1, 11, 22);
  // Slot 0 holds the capacity to the right, 1 to the left, 2 upward and 3 downward, each stored at
  // the node the edge leaves.
  EXPECT_EQ(g.cap[0][HdrGraph_Node(g.nbx, 7, 0)], 11u);
  EXPECT_EQ(g.cap[1][HdrGraph_Node(g.nbx, 8, 0)], 22u);
  HdrGraph_SetEdge(&g, HdrGraph_Node(g.nbx, 0, 7), 2, 33, 44);
  EXPECT_EQ(g.cap[3][HdrGraph_Node(g.nbx, 0, 7)], 33u);
  EXPECT_EQ(g.cap[2][HdrGraph_Node(g.nbx, 0, 8)], 44u);
  HdrGraph_SetEdge(&g, HdrGraph_Node(g.nbx, 3, 3), 3, 55, 66);  // no such kind
  EXPECT_EQ(g.cap[0][HdrGraph_Node(g.nbx, 3, 3)], 0u);
  EXPECT_EQ(g.cap[3][HdrGraph_Node(g.nbx, 3, 3)], 0u);
  HdrGraph_Free(0, &g);
  HdrGraph one;
  ASSERT_EQ(HdrGraph_Create(&one, 0, 1, 1), 0);
  EXPECT_EQ(one.Wp, 8);
  EXPECT_EQ(one.Hp, 8);
  EXPECT_EQ(HdrGraph_Node(one.nbx, 1, 1), 9);
  HdrGraph_Free(0, &one);
}

TEST(Graph, TerminalRules) {
  HdrGraph g;
  ASSERT_EQ(HdrGraph_Create(&g, 0, 4, 4), 0);
  const int a = HdrGraph_Node(g.nbx, 1, 1), b = HdrGraph_Node(g.nbx, 2, 1), c = HdrGraph_Node(g.nbx, 3, 1);
  HdrGraph_SetTerminal(&g, a, 1u << 20, 0);
  HdrGraph_SetTerminal(&g, a, 0, 1u << 20);  // the second call holds
  HdrGraph_SetTerminal(&g, b, 9, 9);          // equal: nothing
  HdrGraph_SetTerminal(&g, c, 10, 3);
  // Tree 2 is the sink side, 1 the source side and 0 unattached. A node with a net terminal has
  // parentDir 5, one without has 4, and just the difference is stored: 10 - 3 = 7.
  EXPECT_EQ(g.tree[a], 2);
  EXPECT_EQ(g.terminal[a], 1u << 20);
  EXPECT_EQ(g.parentDir[a], 5);
  EXPECT_EQ(g.tree[b], 0);
  EXPECT_EQ(g.parentDir[b], 4);
  EXPECT_EQ(g.terminal[c], 7u);
  EXPECT_EQ(g.tree[c], 1);
  HdrGraph_MaxFlow(&g);
  EXPECT_EQ(HdrGraph_IsSink(&g, a), 1);
  EXPECT_EQ(HdrGraph_IsSink(&g, b), 0);
  EXPECT_EQ(HdrGraph_IsSink(&g, c), 0);
  // Without edges no flow can pass, so the terminal keeps its full capacity.
  EXPECT_EQ(g.terminal[a], 1u << 20);
  HdrGraph_Free(0, &g);
}

TEST(Graph, NoTerminalsAllSourceSide) {
  HdrGraph g;
  ASSERT_EQ(HdrGraph_Create(&g, 0, 9, 9), 0);
  for (int y = 1; y <= 9; ++y)
    for (int x = 1; x <= 8; ++x) HdrGraph_SetEdge(&g, HdrGraph_Node(g.nbx, x, y), 1, 5, 5);
  HdrGraph_MaxFlow(&g);
  // Runs over the padding nodes too: a node that no tree reached counts as source side.
  for (int v = 0; v < g.N; ++v) ASSERT_EQ(HdrGraph_IsSink(&g, v), 0);
  HdrGraph_Free(0, &g);
}

TEST(Graph, AllocationFailureLeavesNothing) {
  std::vector<uint8_t> block(1 << 16);
  const MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mem, 0u);
  HdrGraph g;
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrGraph_Create(&g, mem, 30, 30), 4);
  MMemTest_FailAllocation(0, 0);
  // A null block marks the graph as empty, which is what lets HdrGraph_Free be called on it after
  // a failed create.
  EXPECT_EQ(g.block, nullptr);
  size_t used = 1, largest = 0;
  MMemMgrGetInfo(mem, &used, &largest);
  EXPECT_EQ(used, 0u);
  HdrGraph_Free(mem, &g);  // an empty graph is ignored
  // The same object can be created again after the failure.
  ASSERT_EQ(HdrGraph_Create(&g, mem, 30, 30), 0);
  HdrGraph_Free(mem, &g);
  MMemMgrGetInfo(mem, &used, &largest);
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(mem);
}

}  // namespace
