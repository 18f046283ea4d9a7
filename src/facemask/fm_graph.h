// Two-label graph cuts of the face-mask engine: a fixed-capacity graph with
// the Boykov-Kolmogorov augmenting-path max-flow (two search trees grown from
// the terminals, augmentation, adoption of orphans with the distance and
// timestamp heuristics), and the two segmentations built on it.
//
// Capacities are 64-bit integers throughout. A graph of more than 81920 nodes
// is refused by the max-flow (FM_ERR_GRAPH_TOO_LARGE).
#ifndef VORLUNE_FACEMASK_FM_GRAPH_H
#define VORLUNE_FACEMASK_FM_GRAPH_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FM_GRAPH_MAX_NODES 81920

typedef struct FmGraphNode {
  i32 iFirst;   // first outgoing link (-1 none)
  i32 iParent;  // link to the parent; -1 free, -2 attached to its terminal, -3 orphan
  i32 iNext;    // next node of an active list (itself when last; -1 not listed)
  i32 iDist;    // distance to the terminal
  i64 lTrCap;   // residual terminal capacity: > 0 towards the source, < 0 the sink
  i32 iTs;      // timestamp of iDist
  u32 uFlags;   // bit 0: on the sink side
} FmGraphNode;

typedef struct FmGraphLink {
  i32 iHead;    // target node
  i32 iNext;    // next link leaving the same node
  i32 iSister;  // the reverse link
  i64 lRCap;    // residual capacity
} FmGraphLink;

// An orphan list cell; cells come from blocks of node-capacity cells.
typedef struct FmOrphanCell {
  i32 iNode;
  struct FmOrphanCell* pNext;
} FmOrphanCell;

typedef struct FmGraph {
  u32 uNodeNum;
  u32 uLinkNum;
  FmGraphNode* pstNode;
  FmGraphLink* pstLink;
  u32 uNodeMax;  // node capacity + 1
  u32 uLinkMax;
  u32 auQueueFirst[2];
  u32 auQueueLast[2];
  u32 uTime;
  i64 lFlow;
  FmOrphanCell* pOrphanFirst;
  FmOrphanCell* pOrphanLast;
  FmOrphanCell* pFreeCells;
  FmOrphanCell* pBlocks;
} FmGraph;

// Clears g and allocates linkMax links and nodeMax nodes (zeroed).
i64 FmGraph_Create(MemHandle mem, FmGraph* g, i64 nodeMax, i64 linkMax);
i64 FmGraph_Destroy(MemHandle mem, FmGraph* g);
// Takes the next n nodes (all fields -1 but the zeroed capacity and flags);
// the first one's index, or -1 when they do not fit.
i64 FmGraph_AddNodes(FmGraph* g, i64 n);
// Links i -> j (cap) and j -> i (revCap), each other's sister. The link
// counter advances by two even when the links do not fit (then nothing is
// written), as for nodes outside the graph.
void FmGraph_AddEdge(FmGraph* g, i32 i, i32 j, i64 cap, i64 revCap);
// Adds terminal capacities to node i, the part both share going to the flow.
i64 FmGraph_AddTWeights(FmGraph* g, i32 i, i64 capSource, i64 capSink);
// Runs the max-flow; afterwards bit 0 of a node's uFlags tells its side
// (clear: source, the subject). FM_ERR_NULL, FM_ERR_GRAPH_TOO_LARGE,
// FM_ERR_NO_MEMORY.
i64 FmGraph_MaxFlow(MemHandle mem, FmGraph* g);

// Whole-image cut: trimap 255 sure subject, 0 sure background, others
// undecided; per-image colour statistics and coarse histograms as costs, the
// prior (one i32 per pixel, format 33 only) added to the background side.
// aux must be non-null. out may be the trimap.
i64 FmSeg_GraphCut(MemHandle mem, const FaceMaskImage* img, const FmBitmap* trimap, const void* aux, FmBitmap* out,
                   const FmBitmap* prior);
// Cut of the undecided (128) pixels of a three-level map with the costs of a
// colour model: out = 255 on the map's 255 pixels and on the undecided ones
// the cut puts on the subject side, 0 elsewhere.
i64 FmSeg_GraphCutModel(MemHandle mem, const FaceMaskImage* img, const FmBitmap* map, const FmColorModel* model,
                        FmBitmap* out);

#ifdef __cplusplus
}
#endif

#endif
