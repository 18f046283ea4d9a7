// Minimum s-t cut on a 4-connected pixel grid: a max-flow solver with a
// source and a sink search tree, an active-node queue and orphan adoption
// with time stamps, specialised to the grid.
//
// A w x h image gets Wp x Hp nodes, Wp = 8 (floor((w + 1) / 8) + 1) and
// Hp = 8 (floor((h + 1) / 8) + 1), so callers put pixel (x, y) at node
// (x + 1, y + 1) and a ring of unused nodes surrounds the pixels. Nodes are
// stored in 8 x 8 blocks (HdrGraph_Node); neighbours follow from the index.
// Directions: 0 right, 1 left, 2 up, 3 down.
//
// Order of use: create, any HdrGraph_SetTerminal / HdrGraph_SetEdge calls, one
// HdrGraph_MaxFlow, any HdrGraph_IsSink calls, free. Capacities are u32; the
// two residuals of an edge always sum to cap + revCap, which must fit in 32 bits.
#ifndef VORLUNE_HDRPIPE_SEG_HDR_GRAPH_H
#define VORLUNE_HDRPIPE_SEG_HDR_GRAPH_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdrGraph {
  i32 Wp, Hp, nbx, K;  // grid size, blocks per row, vertical step across a block row
  i32 N;               // nodes
  u32 time;            // +1 per augmentation
  u32 head, tail;      // active queue
  u32 listCount;       // terminal list (later: nodes freed in one adoption round)
  u32 orphanCount;     // orphan stack
  u8* tree;            // 0 free, 1 source tree, 2 sink tree
  u8* parentDir;       // direction from the parent, 4 none, 5 the terminal
  i32* parent;
  u32* terminal;       // residual toward the node's terminal
  u32* cap[4];         // cap[d][v]: residual of the edge from v toward direction d
  u32* stamp;
  u32* link;           // 0 not queued, 1 end of queue, else the next node
  u32* list;
  u32* orphans;
  void* block;         // one block of 42 N + 64 bytes
} HdrGraph;

// Index of node (x, y) of a graph whose rows hold nbx blocks.
static inline i32 HdrGraph_Node(i32 nbx, i32 x, i32 y) {
  return (((y >> 3) * nbx + (x >> 3)) << 6) + ((y & 7) << 3) + (x & 7);
}

// 0, or 4 when the block cannot be allocated (nothing allocated); 2 for a null
// graph or a size below 1.
i32 HdrGraph_Create(HdrGraph* g, MemHandle mem, i32 width, i32 height);
// The node's terminal: the larger side wins by the difference; equal values
// change nothing. A later call for the same node overwrites.
void HdrGraph_SetTerminal(HdrGraph* g, i32 node, u32 capSource, u32 capSink);
// kind 1: edge to the right neighbour, kind 2: to the lower neighbour; cap is
// the capacity toward the neighbour, revCap back. Other kinds, and edges that
// would leave the grid, do nothing.
void HdrGraph_SetEdge(HdrGraph* g, i32 node, i32 kind, u32 cap, u32 revCap);
void HdrGraph_MaxFlow(HdrGraph* g);
// 1 when the node ends in the sink tree (exactly the nodes that still reach
// the sink in the residual graph), else 0.
i32 HdrGraph_IsSink(const HdrGraph* g, i32 node);
void HdrGraph_Free(MemHandle mem, HdrGraph* g);

#ifdef __cplusplus
}
#endif

#endif
