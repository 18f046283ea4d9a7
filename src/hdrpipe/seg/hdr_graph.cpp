// Grid max-flow: two search trees grown from the terminals, augmentation along
// the found path, adoption of the orphans it leaves.
#include "hdrpipe/seg/hdr_graph.h"

#include <cstring>
#include <type_traits>

#include "platform/mmem.h"

namespace {

// Labels grid nodes by the side of the minimum cut they fall on. HdrGraph_SetTerminal and
// HdrGraph_SetEdge fill the residuals; HdrGraph_MaxFlow then queues the border nodes and repeats
// Grow, Augment and Adopt until Grow finds no contact between the trees. The helpers share all
// state through the HdrGraph arrays. Augment leaves orphans on a stack that Adopt must empty
// before the next Grow, because Augment follows parent links up to a terminal. HdrGraph_IsSink
// reads the labels left in tree.
constexpr u8 kNoParent = 4;
constexpr u8 kTerminalParent = 5;
constexpr i32 kOpposite[4] = {1, 0, 3, 2};

// Neighbour of v in direction d, or -1 outside the node array.
inline i32 Neighbour(const HdrGraph* g, i32 v, i32 d) {
  // Blocks hold 64 consecutive nodes, so stepping right out of column 7 adds 64 - 7 = 57. With nbx
  // = 2, K is 72, and going up from node 128 gives 56, the last row of the block above.
  i32 n;
  switch (d) {
    case 0: n = (v & 7) == 7 ? v + 57 : v + 1; break;
    case 1: n = (v & 7) == 0 ? v - 57 : v - 1; break;
    case 2: n = (v & 56) == 0 ? v - g->K : v - 8; break;
    default: n = (v & 56) == 56 ? v + g->K : v + 8; break;
  }
  // Only the array bounds are tested: a step right from the grid's last column can land in another
  // block row. Such pairs keep zero capacity because HdrGraph_SetEdge refuses them, so callers
  // must check the residual or the parent link as well.
  return (n >= 0 && n < g->N) ? n : -1;
}

// A nonzero link means already queued, so a second push is ignored. Index 0 is the list head and
// the value 1 the end mark, so neither may stand for a queued node.
void QueuePush(HdrGraph* g, u32 v) {
  if (g->link[v] != 0) return;
  g->link[g->tail] = v;
  g->link[v] = 1;
  g->tail = v;
}

void QueuePop(HdrGraph* g) {
  const u32 v = g->head;
  g->head = g->link[v];
  // Lets the node be queued again later. The tail needs no update: Grow and Adopt push while a
  // node is still at the head, so the tail is still linked.
  g->link[v] = 0;
}

void InitActive(HdrGraph* g) {
  for (u32 i = 0; i < g->listCount; ++i) {
    const i32 v = static_cast<i32>(g->list[i]);
    bool push = false;
    for (i32 d = 0; d < 4 && !push; ++d) {
      const i32 n = Neighbour(g, v, d);
      if (n < 0) continue;
      // A direct contact between the trees is queued from the source side only; a sink node is
      // queued just for free neighbours that have residual into it.
      if (g->tree[v] == 1)
        push = g->cap[d][v] > 0 && g->tree[n] != 1;
      else if (g->tree[v] == 2)
        push = g->tree[n] == 0 && g->cap[kOpposite[d]][n] > 0;
    }
    if (push) QueuePush(g, static_cast<u32>(v));
  }
  g->head = g->link[0];
}

struct Path {
  i32 s, t, dir;
};

// Grows the trees from the active nodes until they touch; false when no
// active node is left.
bool Grow(HdrGraph* g, Path* path) {
  while (g->head != 1) {
    const i32 v = static_cast<i32>(g->head);
    if (g->tree[v] == 1) {
      for (i32 d = 0; d < 4; ++d) {
        if (g->cap[d][v] == 0) continue;
        const i32 n = Neighbour(g, v, d);
        if (n < 0) continue;
        if (g->tree[n] == 0) {
          g->tree[n] = 1;
          QueuePush(g, static_cast<u32>(n));
          g->parentDir[n] = static_cast<u8>(d);
          g->parent[n] = v;
        } else if (g->tree[n] == 2) {
          *path = {v, n, d};
          // v stays at the head, so the next Grow scans it again with whatever tree it then has;
          // if Adopt freed it, it matches neither branch and is popped.
          return true;
        }
      }
    } else if (g->tree[v] == 2) {
      for (i32 d = 0; d < 4; ++d) {
        const i32 n = Neighbour(g, v, d);
        if (n < 0 || g->cap[kOpposite[d]][n] == 0) continue;
        if (g->tree[n] == 0) {
          g->tree[n] = 2;
          QueuePush(g, static_cast<u32>(n));
          g->parentDir[n] = static_cast<u8>(d);
          g->parent[n] = v;
        } else if (g->tree[n] == 1) {
          *path = {n, v, kOpposite[d]};
          return true;
        }
      }
    }
    QueuePop(g);
  }
  return false;
}

// Overwrites the direction but keeps parent, so callers read the direction first.
void MakeOrphan(HdrGraph* g, i32 u) {
  g->parentDir[u] = kNoParent;
  g->orphans[g->orphanCount++] = static_cast<u32>(u);
}

void Augment(HdrGraph* g, const Path& p) {
  g->time += 1;
  // f becomes the smallest residual on the path. With 5 at the source terminal, 3 on the joining
  // edge and 7 at the sink terminal, f is 3 and the terminals keep 2 and 4. The joining edge drops
  // to 0 but belongs to neither tree, so it makes no orphan.
  u32 f = g->cap[p.dir][p.s];
  i32 u = p.s;
  while (g->parentDir[u] != kTerminalParent) {
    const u32 c = g->cap[g->parentDir[u]][g->parent[u]];
    if (c < f) f = c;
    u = g->parent[u];
  }
  if (g->terminal[u] < f) f = g->terminal[u];
  u = p.t;
  while (g->parentDir[u] != kTerminalParent) {
    const u32 c = g->cap[kOpposite[g->parentDir[u]]][u];
    if (c < f) f = c;
    u = g->parent[u];
  }
  if (g->terminal[u] < f) f = g->terminal[u];

  g->cap[p.dir][p.s] -= f;
  g->cap[kOpposite[p.dir]][p.t] += f;
  u = p.s;
  while (g->parentDir[u] != kTerminalParent) {
    const i32 d = g->parentDir[u], par = g->parent[u];
    g->cap[d][par] -= f;
    g->cap[kOpposite[d]][u] += f;
    if (g->cap[d][par] == 0) MakeOrphan(g, u);
    u = par;
  }
  g->terminal[u] -= f;
  if (g->terminal[u] == 0) MakeOrphan(g, u);
  u = p.t;
  while (g->parentDir[u] != kTerminalParent) {
    const i32 d = g->parentDir[u], par = g->parent[u];
    g->cap[kOpposite[d]][u] -= f;
    g->cap[d][par] += f;
    if (g->cap[kOpposite[d]][u] == 0) MakeOrphan(g, u);
    u = par;
  }
  g->terminal[u] -= f;
  if (g->terminal[u] == 0) MakeOrphan(g, u);
}

// Whether n still hangs from its terminal; stamps the nodes found so.
bool IsAnchored(HdrGraph* g, i32 n) {
  if (g->parentDir[n] == kNoParent) return false;
  if (g->stamp[n] == g->time) return true;
  i32 u = n;
  i32 stop;  // first node not to stamp
  for (;;) {
    if (g->parentDir[u] == kTerminalParent) {
      stop = -1;
      break;
    }
    u = g->parent[u];
    if (g->parentDir[u] == kNoParent) return false;
    if (g->stamp[u] == g->time) {
      stop = u;
      break;
    }
  }
  // Stamps the way just climbed, so later tests in this round stop early. Stamping during the
  // first walk would also mark nodes that hang from an orphan.
  for (i32 w = n;; w = g->parent[w]) {
    if (w == stop) break;
    g->stamp[w] = g->time;
    if (g->parentDir[w] == kTerminalParent) break;
  }
  return true;
}

void Adopt(HdrGraph* g) {
  g->listCount = 0;  // freed nodes of this round
  while (g->orphanCount > 0) {
    const i32 o = static_cast<i32>(g->orphans[--g->orphanCount]);
    const u8 tr = g->tree[o];
    bool adopted = false;
    for (i32 d = 0; d < 4 && !adopted; ++d) {
      const i32 n = Neighbour(g, o, d);
      if (n < 0 || g->tree[n] != tr) continue;
      const bool capOk = tr == 1 ? g->cap[kOpposite[d]][n] > 0 : g->cap[d][o] > 0;
      // Descendants of o fail this test, since their walk ends at o, which has no parent. Without
      // it o could adopt its own child and close a cycle.
      if (!capOk || !IsAnchored(g, n)) continue;
      g->parent[o] = n;
      g->parentDir[o] = static_cast<u8>(kOpposite[d]);
      g->stamp[o] = g->time;
      adopted = true;
    }
    if (adopted) continue;
    g->tree[o] = 0;
    g->list[g->listCount++] = static_cast<u32>(o);
    for (i32 d = 0; d < 4; ++d) {
      const i32 n = Neighbour(g, o, d);
      if (n < 0 || g->tree[n] != tr) continue;
      // n hangs from o when it lies in direction d from o.
      if (g->parentDir[n] == d && g->parent[n] == o) MakeOrphan(g, n);
    }
  }
  // Waits until the stack is empty and the trees are settled, then queues the tree nodes through
  // which Grow can take a freed node again.
  for (u32 i = 0; i < g->listCount; ++i) {
    const i32 f = static_cast<i32>(g->list[i]);
    for (i32 d = 0; d < 4; ++d) {
      const i32 n = Neighbour(g, f, d);
      if (n < 0) continue;
      if ((g->tree[n] == 1 && g->cap[kOpposite[d]][n] > 0) || (g->tree[n] == 2 && g->cap[d][f] > 0))
        QueuePush(g, static_cast<u32>(n));
    }
  }
}

}  // namespace

extern "C" {

i32 HdrGraph_Create(HdrGraph* g, MemHandle mem, i32 width, i32 height) {
  if (!g || width < 1 || height < 1 || width > (1 << 20) || height > (1 << 20)) return VL_BAD_ARG;
  std::memset(g, 0, sizeof(*g));
  // Width 6 gives 8 columns and width 7 gives 16: Wp is at least width + 2.
  const i64 Wp = 8 * ((width + 1) / 8 + 1), Hp = 8 * ((height + 1) / 8 + 1);
  const i64 N = Wp * Hp;
  if (N > (i64{1} << 31) / 64) return VL_UNSUPPORTED;
  // Ten 4-byte arrays and two byte arrays make 42 bytes per node; the extra 64 cover the
  // alignment.
  const size_t bytes = static_cast<size_t>(42 * N + 64);
  void* block = MMemAlloc(mem, bytes);
  if (!block) return VL_NO_MEMORY;
  std::memset(block, 0, bytes);
  g->Wp = static_cast<i32>(Wp);
  g->Hp = static_cast<i32>(Hp);
  g->nbx = static_cast<i32>(Wp / 8);
  g->K = (g->nbx - 1) * 64 + 8;
  g->N = static_cast<i32>(N);
  g->block = block;
  auto* p = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(block) + 63) & ~static_cast<uintptr_t>(63));
  const size_t n = static_cast<size_t>(N);
  auto take32 = [&](auto*& dst) {
    dst = reinterpret_cast<std::remove_reference_t<decltype(dst)>>(p);
    p += 4 * n;
  };
  for (auto& c : g->cap) take32(c);
  take32(g->parent);
  take32(g->terminal);
  take32(g->stamp);
  take32(g->link);
  take32(g->list);
  take32(g->orphans);
  g->tree = p;
  p += n;
  g->parentDir = p;
  std::memset(g->parentDir, kNoParent, n);
  g->time = 0;
  g->head = g->tail = 0;
  g->link[0] = 1;
  return VL_OK;
}

void HdrGraph_SetTerminal(HdrGraph* g, i32 node, u32 capSource, u32 capSink) {
  if (!g || !g->block || node < 0 || node >= g->N || capSource == capSink) return;
  if (capSource > capSink) {
    g->terminal[node] = capSource - capSink;
    g->tree[node] = 1;
  } else {
    g->terminal[node] = capSink - capSource;
    g->tree[node] = 2;
  }
  g->parentDir[node] = kTerminalParent;
  // The list holds N entries; a node set again is already listed.
  if (g->listCount < static_cast<u32>(g->N)) g->list[g->listCount++] = static_cast<u32>(node);
}

void HdrGraph_SetEdge(HdrGraph* g, i32 node, i32 kind, u32 cap, u32 revCap) {
  if (!g || !g->block || node < 0 || node >= g->N) return;
  // Block coordinates tell whether the neighbour is still inside the grid.
  const i32 blk = node >> 6, x = (blk % g->nbx) * 8 + (node & 7), y = (blk / g->nbx) * 8 + ((node >> 3) & 7);
  if (kind == 1) {
    if (x + 1 >= g->Wp) return;
    g->cap[0][node] = cap;
    g->cap[1][Neighbour(g, node, 0)] = revCap;
  } else if (kind == 2) {
    if (y + 1 >= g->Hp) return;
    g->cap[3][node] = cap;
    g->cap[2][Neighbour(g, node, 3)] = revCap;
  }
}

void HdrGraph_MaxFlow(HdrGraph* g) {
  if (!g || !g->block) return;
  InitActive(g);
  Path p;
  // Each round moves at least one unit, because saturated edges have left the trees by then, so
  // the loop ends.
  while (Grow(g, &p)) {
    Augment(g, p);
    Adopt(g);
  }
}

i32 HdrGraph_IsSink(const HdrGraph* g, i32 node) {
  if (!g || !g->block || node < 0 || node >= g->N) return 0;
  // Free nodes answer 0, just as source nodes do.
  return g->tree[node] == 2 ? 1 : 0;
}

void HdrGraph_Free(MemHandle mem, HdrGraph* g) {
  if (!g || !g->block) return;
  MMemFree(mem, g->block);
  std::memset(g, 0, sizeof(*g));
}

}  // extern "C"
