// Independent minimum-cut reference on Boost's max-flow: a grid of nodes with
// terminal capacities and per-direction edge capacities, solved by
// Edmonds-Karp; the sink side is the set of nodes that still reach the sink in
// the residual graph (the same for every maximum flow).
#ifndef VORLUNE_TESTS_HDRPIPE_SEG_MAXFLOW_REF_H
#define VORLUNE_TESTS_HDRPIPE_SEG_MAXFLOW_REF_H

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/edmonds_karp_max_flow.hpp>

#include <cstdint>
#include <deque>
#include <vector>

namespace seg_ref {

struct GridCut {
  int w = 0, h = 0;
  // Net terminal capacity per pixel: > 0 toward the source, < 0 toward the sink.
  std::vector<int64_t> term;
  // right[i]: capacity pixel i -> right neighbour, left[i]: right neighbour -> i;
  // down[i]: pixel i -> lower neighbour, up[i]: lower neighbour -> i.
  std::vector<int64_t> right, left, down, up;
  GridCut(int w_, int h_)
      : w(w_), h(h_), term(w_ * h_), right(w_ * h_), left(w_ * h_), down(w_ * h_), up(w_ * h_) {}
};

struct CutResult {
  int64_t flow = 0;
  std::vector<uint8_t> sink;  // 1 where the pixel reaches the sink in the residual graph
};

inline CutResult Solve(const GridCut& c) {
  using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
  using Graph = boost::adjacency_list<
      boost::vecS, boost::vecS, boost::directedS,
      boost::property<boost::vertex_color_t, boost::default_color_type,
                      boost::property<boost::vertex_predecessor_t, Traits::edge_descriptor>>,
      boost::property<boost::edge_capacity_t, int64_t,
                      boost::property<boost::edge_residual_capacity_t, int64_t,
                                      boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;
  const int n = c.w * c.h;
  Graph g(n + 2);
  const int S = n, T = n + 1;
  auto capm = boost::get(boost::edge_capacity, g);
  auto rev = boost::get(boost::edge_reverse, g);
  auto res = boost::get(boost::edge_residual_capacity, g);
  auto add = [&](int u, int v, int64_t cuv, int64_t cvu) {
    auto e1 = boost::add_edge(u, v, g).first;
    auto e2 = boost::add_edge(v, u, g).first;
    capm[e1] = cuv;
    capm[e2] = cvu;
    rev[e1] = e2;
    rev[e2] = e1;
  };
  for (int i = 0; i < n; ++i) {
    if (c.term[i] > 0) add(S, i, c.term[i], 0);
    if (c.term[i] < 0) add(i, T, -c.term[i], 0);
  }
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const int i = y * c.w + x;
      if (x + 1 < c.w && (c.right[i] || c.left[i])) add(i, i + 1, c.right[i], c.left[i]);
      if (y + 1 < c.h && (c.down[i] || c.up[i])) add(i, i + c.w, c.down[i], c.up[i]);
    }
  CutResult r;
  r.flow = boost::edmonds_karp_max_flow(g, S, T);
  // Reverse search from the sink over arcs with residual capacity.
  std::vector<std::vector<std::pair<int, int64_t>>> into(n + 2);
  for (int u = 0; u < n + 2; ++u) {
    auto range = boost::out_edges(u, g);
    for (auto it = range.first; it != range.second; ++it)
      if (res[*it] > 0) into[boost::target(*it, g)].push_back({u, res[*it]});
  }
  std::vector<uint8_t> seen(n + 2, 0);
  std::deque<int> q{T};
  seen[T] = 1;
  while (!q.empty()) {
    const int v = q.front();
    q.pop_front();
    for (auto& [u, rc] : into[v])
      if (!seen[u]) {
        seen[u] = 1;
        q.push_back(u);
      }
  }
  r.sink.assign(seen.begin(), seen.begin() + n);
  return r;
}

// Cost of a source/sink partition of the pixels under the same capacities.
inline int64_t CutCost(const GridCut& c, const std::vector<uint8_t>& sink) {
  int64_t s = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const int i = y * c.w + x;
      if (c.term[i] > 0 && sink[i]) s += c.term[i];
      if (c.term[i] < 0 && !sink[i]) s += -c.term[i];
      if (x + 1 < c.w) {
        if (!sink[i] && sink[i + 1]) s += c.right[i];
        if (sink[i] && !sink[i + 1]) s += c.left[i];
      }
      if (y + 1 < c.h) {
        if (!sink[i] && sink[i + c.w]) s += c.down[i];
        if (sink[i] && !sink[i + c.w]) s += c.up[i];
      }
    }
  return s;
}

}  // namespace seg_ref

#endif
