// A disjoint-set structure and the region labellers built on it: regions of
// equal value of an 8-bit map (4-connected), and a graph-based segmentation
// of a colour image that marks its six largest segments.
#ifndef VORLUNE_DEPTH_DEPTH_REGIONS_H
#define VORLUNE_DEPTH_DEPTH_REGIONS_H

#include "platform/vl_types.h"

#define REGION_LABEL_CAP 99998

typedef struct UnionFindNode {
  u32 rank;
  u32 parent;
  u32 size;  // elements of the set while the node is a root
} UnionFindNode;

typedef struct UnionFind {
  UnionFindNode* pNodes;  // null when creation found no memory
  u32 iSetCount;
} UnionFind;

typedef struct GraphSegContext {
  MemHandle hMem;
  void* apReserved[3];
} GraphSegContext;

// n nodes, each its own set of size 1.
void UnionFind_Create(MemHandle mem, UnionFind* uf, i32 n);
void UnionFind_Destroy(MemHandle mem, UnionFind* uf);
// The root of i; node i is re-pointed to it (only node i).
u32 UnionFind_Find(UnionFind* uf, i32 i);
// Unites two different roots by rank.
void UnionFind_Union(UnionFind* uf, i32 a, i32 b);

// Labels (1 and up in raster order of each region's first pixel, capped at
// 99998) of the 4-connected regions of equal value of a map with rows at w
// rounded up to 128; labels in rows of w. Returns the next free label (1 for
// an empty image), 0 without memory.
i32 RegionLabel_EqualValues(MemHandle mem, const u8* map, i32* labels, i32 w, i32 h);
// The same for a map with rows `pitch` bytes apart.
i32 RegionLabel_EqualValuesPitch(MemHandle mem, const u8* map, i32 pitch, i32* labels, i32 w, i32 h);

u32 GraphSeg_ISqrt(u32 v);
// Segments a 3-byte image (rows of 3 w) and writes 1..6 for the pixels of
// its six largest segments, 0 elsewhere (rows of w). Returns the next free
// label, 0 without memory.
i32 GraphSeg_Segment(MemHandle mem, const ImageFrame* in, ImageFrame* out, i32 k);
GraphSegContext* GraphSeg_CreateContext(MemHandle mem);

#endif
