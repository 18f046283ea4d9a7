// Boykov-Kolmogorov max-flow on the fixed-capacity graph.
//
// Active nodes are kept in two FIFO lists: new ones go to the tail of list 0,
// work is taken from the head of list 1, and an empty list 1 takes over list
// 0. Orphans made by an augmentation are pushed at the front of the orphan
// list; the adoption takes them one by one, each followed by the orphans its
// own failure creates (appended at the rear), as the authors' reference
// implementation does, so that the cut it ends with is the same.
#include "facemask/fm_graph.h"

#include <climits>

#include "platform/mmem.h"

namespace {

// Builds a flow network in arrays of fixed size and finds its minimum cut. The calls go Create,
// AddNodes, then AddEdge and AddTWeights on the nodes taken, MaxFlow, and Destroy at the end.
// MaxFlow hands the arrays to Solver, which works in place: Run grows both trees from the active
// nodes until a link joins them, Augment pushes flow through that link, and ProcessOrphan
// re-attaches or frees each node whose parent link was used up. The residual capacities, the trees
// and the side bits stay in the graph afterwards, where callers read them.
constexpr i32 kFree = -1, kTerminal = -2, kOrphan = -3;
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr i32 kInfiniteD = INT_MAX;

inline bool Sink(const FmGraphNode& n) { return (n.uFlags & 1u) != 0; }
inline void SetSink(FmGraphNode& n, bool s) { n.uFlags = (n.uFlags & ~1u) | (s ? 1u : 0u); }

// A parent link points from child to parent. Flow in the source tree runs the other way, so there
// the residual that counts is the sister's; in the sink tree it is the link's own. The capacity
// tests in Augment, ProcessOrphan and Run all follow from this.
struct Solver {
  MemHandle mem;
  FmGraph* g;
  FmGraphNode* N;
  FmGraphLink* A;
  bool failed = false;

  // A node is listed at most once: iNext is -1 only off the lists, and the last node points to
  // itself so that it still reads as listed.
  void SetActive(i32 i) {
    FmGraphNode& n = N[i];
    if (n.iNext != -1) return;
    if (g->auQueueLast[0] != kNone) {
      N[g->auQueueLast[0]].iNext = i;
    } else {
      g->auQueueFirst[0] = static_cast<u32>(i);
    }
    g->auQueueLast[0] = static_cast<u32>(i);
    n.iNext = i;
  }

  i32 NextActive() {
    for (;;) {
      u32 i = g->auQueueFirst[1];
      if (i == kNone) {
        g->auQueueFirst[1] = i = g->auQueueFirst[0];
        g->auQueueLast[1] = g->auQueueLast[0];
        g->auQueueFirst[0] = g->auQueueLast[0] = kNone;
        if (i == kNone) return -1;
      }
      FmGraphNode& n = N[i];
      if (n.iNext == static_cast<i32>(i)) {
        g->auQueueFirst[1] = g->auQueueLast[1] = kNone;
      } else {
        g->auQueueFirst[1] = static_cast<u32>(n.iNext);
      }
      n.iNext = -1;
      // Adoption can free a node that is still listed; it is not removed then but unlinked and
      // skipped here.
      if (n.iParent != kFree) return static_cast<i32>(i);
    }
  }

  // A cell from the free list; a new block of node-capacity cells when it is
  // empty (its first cell links the block list).
  FmOrphanCell* NewCell() {
    // With a capacity of 4 nodes uNodeMax is 5, so n is 4 and five cells are allocated: block[0]
    // only chains the blocks for FmGraph_Destroy, block[1] to block[4] become the free list.
    if (!g->pFreeCells) {
      const size_t n = g->uNodeMax > 1 ? g->uNodeMax - 1 : 1;
      FmOrphanCell* block = static_cast<FmOrphanCell*>(MMemAlloc(mem, sizeof(FmOrphanCell) * (n + 1)));
      if (!block) {
        failed = true;
        return nullptr;
      }
      block[0].pNext = g->pBlocks;
      g->pBlocks = block;
      for (size_t k = 1; k <= n; ++k) block[k].pNext = k < n ? &block[k + 1] : nullptr;
      g->pFreeCells = &block[1];
    }
    FmOrphanCell* c = g->pFreeCells;
    g->pFreeCells = c->pNext;
    return c;
  }
  void FreeCell(FmOrphanCell* c) {
    c->pNext = g->pFreeCells;
    g->pFreeCells = c;
  }

  // Leaves pOrphanLast alone: Run cuts the front cell off and clears the rear pointer before
  // OrphanRear can run. If no cell can be had, the node stays marked as an orphan and the failed
  // flag ends the run.
  void OrphanFront(i32 i) {
    N[i].iParent = kOrphan;
    FmOrphanCell* c = NewCell();
    if (!c) return;
    c->iNode = i;
    c->pNext = g->pOrphanFirst;
    g->pOrphanFirst = c;
  }
  void OrphanRear(i32 i) {
    N[i].iParent = kOrphan;
    FmOrphanCell* c = NewCell();
    if (!c) return;
    c->iNode = i;
    if (g->pOrphanLast) {
      g->pOrphanLast->pNext = c;
    } else {
      g->pOrphanFirst = c;
    }
    g->pOrphanLast = c;
    c->pNext = nullptr;
  }

  // middle must lead from the source tree into the sink tree. The first pass finds the smallest
  // residual on the way, the second pushes it. With 5 at the source root, 3 on middle and -4 at
  // the sink root, 3 units pass and leave 2, 0 and -1.
  void Augment(i32 middle) {
    i64 bottleneck = A[middle].lRCap;
    i32 i, a;
    for (i = A[A[middle].iSister].iHead;; i = A[a].iHead) {
      a = N[i].iParent;
      if (a == kTerminal) break;
      if (bottleneck > A[A[a].iSister].lRCap) bottleneck = A[A[a].iSister].lRCap;
    }
    if (bottleneck > N[i].lTrCap) bottleneck = N[i].lTrCap;
    for (i = A[middle].iHead;; i = A[a].iHead) {
      a = N[i].iParent;
      if (a == kTerminal) break;
      if (bottleneck > A[a].lRCap) bottleneck = A[a].lRCap;
    }
    if (bottleneck > -N[i].lTrCap) bottleneck = -N[i].lTrCap;

    A[A[middle].iSister].lRCap += bottleneck;
    A[middle].lRCap -= bottleneck;
    for (i = A[A[middle].iSister].iHead;; i = A[a].iHead) {
      a = N[i].iParent;
      if (a == kTerminal) break;
      A[a].lRCap += bottleneck;
      A[A[a].iSister].lRCap -= bottleneck;
      // OrphanFront overwrites the node's iParent, so the walk must continue through the copy held
      // in a.
      if (!A[A[a].iSister].lRCap) OrphanFront(i);
    }
    N[i].lTrCap -= bottleneck;
    if (!N[i].lTrCap) OrphanFront(i);
    for (i = A[middle].iHead;; i = A[a].iHead) {
      a = N[i].iParent;
      if (a == kTerminal) break;
      A[A[a].iSister].lRCap += bottleneck;
      A[a].lRCap -= bottleneck;
      if (!A[a].lRCap) OrphanFront(i);
    }
    N[i].lTrCap += bottleneck;
    if (!N[i].lTrCap) OrphanFront(i);
    g->lFlow += bottleneck;
  }

  // Adoption of one orphan of the source side (sink = false) or the sink side.
  void ProcessOrphan(i32 i, bool sink) {
    const i32 time = static_cast<i32>(g->uTime);
    i32 best = kFree, dMin = kInfiniteD;
    // Looks for a new parent among neighbours of the same tree with residual capacity in the flow
    // direction: neighbour to i on the source side, i to neighbour on the sink side.
    for (i32 a0 = N[i].iFirst; a0 != -1; a0 = A[a0].iNext) {
      const i64 cap = sink ? A[a0].lRCap : A[A[a0].iSister].lRCap;
      if (!cap) continue;
      i32 j = A[a0].iHead;
      if (Sink(N[j]) != sink || N[j].iParent == kFree) continue;
      i32 d = 0;
      for (;;) {
        // A stamp of the current time means this path to the terminal was already checked in this
        // adoption, so its stored distance completes the sum. A chain that ends at an orphan is
        // rejected; i itself is marked as one, so it can never become its own ancestor.
        if (N[j].iTs == time) {
          d += N[j].iDist;
          break;
        }
        const i32 a = N[j].iParent;
        ++d;
        if (a == kTerminal) {
          N[j].iTs = time;
          N[j].iDist = 1;
          break;
        }
        if (a == kOrphan) {
          d = kInfiniteD;
          break;
        }
        j = A[a].iHead;
      }
      if (d < kInfiniteD) {
        if (d < dMin) {
          best = a0;
          dMin = d;
        }
        // Stamps the path just walked, so later orphans can stop early. For d = 3 the neighbour
        // gets 3 and its parent 2, while the root already holds 1. The walk moved j, hence the
        // restart from the link.
        for (j = A[a0].iHead; N[j].iTs != time; j = A[N[j].iParent].iHead) {
          N[j].iTs = time;
          N[j].iDist = d--;
        }
      }
    }
    N[i].iParent = best;
    if (best != kFree) {
      N[i].iTs = time;
      N[i].iDist = dMin + 1;
      return;
    }
    // Without a parent i is now free. Neighbours that could grow into it again are made active,
    // and its children become orphans in turn.
    for (i32 a0 = N[i].iFirst; a0 != -1; a0 = A[a0].iNext) {
      const i32 j = A[a0].iHead;
      const i32 a = N[j].iParent;
      if (Sink(N[j]) != sink || a == kFree) continue;
      const i64 cap = sink ? A[a0].lRCap : A[A[a0].iSister].lRCap;
      if (cap) SetActive(j);
      if (a != kTerminal && a != kOrphan && A[a].iHead == i) OrphanRear(j);
    }
  }

  // Starts both trees afresh from the signs of the terminal capacities; nodes with zero capacity
  // begin free. It ends when no active node is left or a cell allocation fails.
  void Run() {
    g->auQueueFirst[0] = g->auQueueLast[0] = g->auQueueFirst[1] = g->auQueueLast[1] = kNone;
    g->pOrphanFirst = g->pOrphanLast = nullptr;
    g->uTime = 0;
    for (u32 k = 0; k < g->uNodeNum; ++k) {
      FmGraphNode& n = N[k];
      n.iTs = 0;
      n.iNext = -1;
      n.uFlags &= ~7u;
      if (n.lTrCap > 0) {
        n.iParent = kTerminal;
        SetActive(static_cast<i32>(k));
        n.iDist = 1;
      } else if (n.lTrCap < 0) {
        SetSink(n, true);
        n.iParent = kTerminal;
        SetActive(static_cast<i32>(k));
        n.iDist = 1;
      } else {
        n.iParent = kFree;
      }
    }
    i32 current = -1;
    while (!failed) {
      i32 i = current;
      if (i != -1) {
        // The node kept from the last augmentation is on no list. Its self link is cleared so that
        // SetActive can list it later, and it is dropped if the adoption freed it.
        N[i].iNext = -1;
        if (N[i].iParent == kFree) i = -1;
      }
      if (i == -1 && (i = NextActive()) == -1) break;
      i32 a = -1;
      const i32 ts = N[i].iTs, dist = N[i].iDist;
      if (!Sink(N[i])) {
        for (a = N[i].iFirst; a != -1; a = A[a].iNext) {
          if (!A[a].lRCap) continue;
          const i32 j = A[a].iHead;
          if (N[j].iParent == kFree) {
            SetSink(N[j], false);
            N[j].iParent = A[a].iSister;
            N[j].iTs = ts;
            N[j].iDist = dist + 1;
            SetActive(j);
          } else if (Sink(N[j])) {
            break;
          } else if (N[j].iTs <= ts && N[j].iDist > dist) {
            // Moves j under i when that shortens its path and its stamp is no newer: j at distance
            // 5 next to i at 1 becomes 2.
            N[j].iParent = A[a].iSister;
            N[j].iTs = ts;
            N[j].iDist = dist + 1;
          }
        }
      } else {
        for (a = N[i].iFirst; a != -1; a = A[a].iNext) {
          if (!A[A[a].iSister].lRCap) continue;
          const i32 j = A[a].iHead;
          if (N[j].iParent == kFree) {
            SetSink(N[j], true);
            N[j].iParent = A[a].iSister;
            N[j].iTs = ts;
            N[j].iDist = dist + 1;
            SetActive(j);
          } else if (!Sink(N[j])) {
            // Augment expects a link leaving the source tree, and a leaves the sink side here, so
            // its sister is handed over.
            a = A[a].iSister;
            break;
          } else if (N[j].iTs <= ts && N[j].iDist > dist) {
            N[j].iParent = A[a].iSister;
            N[j].iTs = ts;
            N[j].iDist = dist + 1;
          }
        }
      }
      // Time must advance before the adoption: it makes older stamps stale, so ProcessOrphan
      // relies only on paths checked since.
      ++g->uTime;
      if (a == -1) {
        current = -1;
        continue;
      }
      // The self link makes i read as listed, which keeps the adoption from queueing it; it is
      // scanned again next, as more paths may start from it.
      N[i].iNext = i;
      current = i;
      Augment(a);
      while (!failed && g->pOrphanFirst) {
        FmOrphanCell* rest = g->pOrphanFirst->pNext;
        g->pOrphanFirst->pNext = nullptr;
        while (!failed && g->pOrphanFirst) {
          FmOrphanCell* c = g->pOrphanFirst;
          g->pOrphanFirst = c->pNext;
          const i32 o = c->iNode;
          FreeCell(c);
          // The rear pointer must not keep a popped cell, or OrphanRear would append to one that
          // is back on the free list.
          if (!g->pOrphanFirst) g->pOrphanLast = nullptr;
          ProcessOrphan(o, Sink(N[o]));
        }
        g->pOrphanFirst = rest;
      }
    }
  }
};

}  // namespace

// Overwrites g without freeing anything, so g must not hold a live graph. linkMax counts single
// links, and each AddEdge takes two.
i64 FmGraph_Create(MemHandle mem, FmGraph* g, i64 nodeMax, i64 linkMax) {
  if (!g) return FM_ERR_NULL;
  *g = FmGraph{};
  g->auQueueFirst[0] = g->auQueueFirst[1] = g->auQueueLast[0] = g->auQueueLast[1] = kNone;
  if (nodeMax < 0 || linkMax < 0 || nodeMax >= INT32_MAX || linkMax >= INT32_MAX) return FM_ERR_ARG;
  g->uLinkMax = static_cast<u32>(linkMax);
  g->uNodeMax = static_cast<u32>(nodeMax + 1);
  if (linkMax >= 1) {
    g->pstLink = static_cast<FmGraphLink*>(MMemAlloc(mem, sizeof(FmGraphLink) * static_cast<size_t>(linkMax)));
    if (!g->pstLink) return FM_ERR_NO_MEMORY;
    MMemSet(g->pstLink, 0, sizeof(FmGraphLink) * static_cast<size_t>(linkMax));
  }
  if (nodeMax >= 1) {
    g->pstNode = static_cast<FmGraphNode*>(MMemAlloc(mem, sizeof(FmGraphNode) * static_cast<size_t>(nodeMax)));
    if (!g->pstNode) {
      FmGraph_Destroy(mem, g);
      return FM_ERR_NO_MEMORY;
    }
    MMemSet(g->pstNode, 0, sizeof(FmGraphNode) * static_cast<size_t>(nodeMax));
  }
  return FM_OK;
}

i64 FmGraph_Destroy(MemHandle mem, FmGraph* g) {
  if (!g) return FM_OK;
  if (g->pstNode) MMemFree(mem, g->pstNode);
  if (g->pstLink) MMemFree(mem, g->pstLink);
  for (FmOrphanCell* b = g->pBlocks; b;) {
    // The chain pointer lies inside the block, so it is read before the block is freed.
    FmOrphanCell* next = b[0].pNext;
    MMemFree(mem, b);
    b = next;
  }
  *g = FmGraph{};
  return FM_OK;
}

i64 FmGraph_AddNodes(FmGraph* g, i64 n) {
  // The usable capacity is uNodeMax - 1. In a cleared graph that is -1, so even n = 0 is refused.
  if (!g || n < 0 || static_cast<i64>(g->uNodeNum) + n > static_cast<i64>(g->uNodeMax) - 1) return -1;
  const i64 first = g->uNodeNum;
  for (i64 k = 0; k < n; ++k) {
    FmGraphNode& x = g->pstNode[first + k];
    x.iFirst = x.iParent = x.iNext = x.iDist = x.iTs = -1;
    x.lTrCap = 0;
    x.uFlags = 0;
  }
  g->uNodeNum += static_cast<u32>(n);
  return first;
}

void FmGraph_AddEdge(FmGraph* g, i32 i, i32 j, i64 cap, i64 revCap) {
  if (!g) return;
  const u32 a = g->uLinkNum;
  g->uLinkNum += 2;
  // Both links of the pair must fit: with uLinkMax 5 a pair starting at 4 is dropped. The solver
  // reaches links only through iFirst and iNext, so it never meets a dropped pair.
  if (static_cast<u64>(a) + 1 >= g->uLinkMax) return;
  if (i < 0 || j < 0 || static_cast<u32>(i) >= g->uNodeNum || static_cast<u32>(j) >= g->uNodeNum) return;
  FmGraphLink& x = g->pstLink[a];
  FmGraphLink& y = g->pstLink[a + 1];
  x.iSister = static_cast<i32>(a + 1);
  y.iSister = static_cast<i32>(a);
  // New links go to the head of the node's list, so the scans meet them in reverse order of
  // insertion, which decides between equally good parents.
  x.iNext = g->pstNode[i].iFirst;
  g->pstNode[i].iFirst = static_cast<i32>(a);
  y.iNext = g->pstNode[j].iFirst;
  g->pstNode[j].iFirst = static_cast<i32>(a + 1);
  x.iHead = j;
  y.iHead = i;
  x.lRCap = cap;
  y.lRCap = revCap;
}

i64 FmGraph_AddTWeights(FmGraph* g, i32 i, i64 capSource, i64 capSink) {
  if (!g) return FM_ERR_NULL;
  if (i < 0 || static_cast<u32>(i) >= g->uNodeNum) return FM_ERR_ARG;
  FmGraphNode& n = g->pstNode[i];
  const i64 d = n.lTrCap;
  // Folds the earlier residual back in before netting. Adding (5, 3) to a new node gives flow 3
  // and residual 2; adding (1, 4) then compares 3 with 4, which gives flow 6 in total and residual
  // -1.
  if (d > 0) {
    capSource += d;
  } else {
    capSink -= d;
  }
  g->lFlow += capSource < capSink ? capSource : capSink;
  n.lTrCap = capSource - capSink;
  return FM_OK;
}

i64 FmGraph_MaxFlow(MemHandle mem, FmGraph* g) {
  if (!g) return FM_ERR_NULL;
  // Tests the capacity, not the nodes in use. For a cleared graph the unsigned subtraction wraps
  // to the largest value, so that is refused too.
  if (g->uNodeMax - 1 > FM_GRAPH_MAX_NODES) return FM_ERR_GRAPH_TOO_LARGE;
  Solver s{mem, g, g->pstNode, g->pstLink};
  // The first block of orphan cells holds one per node: no node is an
  // orphan twice at a time, so the run never needs another.
  FmOrphanCell* c = s.NewCell();
  if (!c) return FM_ERR_NO_MEMORY;
  s.FreeCell(c);
  s.Run();
  // Nodes left free belong to the source side, whatever tree they were in.
  for (u32 k = 0; k < g->uNodeNum; ++k)
    if (g->pstNode[k].iParent == kFree) SetSink(g->pstNode[k], false);
  return s.failed ? FM_ERR_NO_MEMORY : FM_OK;
}
