/*
 * Groups pixels into connected regions with a disjoint-set forest and numbers the regions in
 * raster order. Both labellers create one node per pixel, unite neighbours that belong together,
 * and then turn roots into labels through a zeroed table. They differ in the test for uniting:
 * equal bytes in one, an adaptive threshold on sorted edge weights in the other. Failure to get
 * memory is reported as 0, which a successful run does not return.
 */
#include "depth/depth_regions.h"

#include <cstring>
#include <vector>

#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

// At least one node is allocated, so a null pNodes means failure (or a negative n) and not an
// empty set.
void UnionFind_Create(MemHandle mem, UnionFind* uf, i32 n) {
  uf->pNodes = nullptr;
  uf->iSetCount = 0;
  if (n < 0) return;
  uf->pNodes = static_cast<UnionFindNode*>(MMemAlloc(mem, sizeof(UnionFindNode) * (n > 0 ? n : 1)));
  if (!uf->pNodes) return;
  for (i32 i = 0; i < n; ++i) uf->pNodes[i] = UnionFindNode{0, static_cast<u32>(i), 1};
  uf->iSetCount = static_cast<u32>(n);
}

// Clearing pNodes makes a second call harmless.
void UnionFind_Destroy(MemHandle mem, UnionFind* uf) {
  if (uf && uf->pNodes) MMemFree(mem, uf->pNodes);
  if (uf) uf->pNodes = nullptr;
}

// Chains stay short mainly through union by rank; the nodes passed on the way keep their old
// parents.
u32 UnionFind_Find(UnionFind* uf, i32 i) {
  u32 r = static_cast<u32>(i);
  while (uf->pNodes[r].parent != r) r = uf->pNodes[r].parent;
  uf->pNodes[i].parent = r;
  return r;
}

// Both arguments must be distinct roots: the same root twice would double its size and lower
// iSetCount wrongly. On equal ranks b becomes the parent and its rank grows by one, so two fresh
// nodes give a root of rank 1 and size 2.
void UnionFind_Union(UnionFind* uf, i32 a, i32 b) {
  UnionFindNode& A = uf->pNodes[a];
  UnionFindNode& B = uf->pNodes[b];
  if (A.rank <= B.rank) {
    A.parent = static_cast<u32>(b);
    B.size += A.size;
    if (A.rank == B.rank) B.rank = A.rank + 1;
  } else {
    B.parent = static_cast<u32>(a);
    A.size += B.size;
  }
  --uf->iSetCount;
}

namespace {

inline void Unite(UnionFind* uf, i32 a, i32 b) {
  const u32 ra = UnionFind_Find(uf, a), rb = UnionFind_Find(uf, b);
  if (ra != rb) UnionFind_Union(uf, static_cast<i32>(ra), static_cast<i32>(rb));
}

// Labels in raster order from the roots; counts (when given, 100000
// entries) the pixels of each label. Returns the next free label.
i32 LabelRoots(UnionFind* uf, u32* table, i32* labels, size_t n, i32* counts) {
  // Labels start at 1 because 0 in the table means that the root has no label yet.
  i32 L = 1;
  for (size_t p = 0; p < n; ++p) {
    const u32 r = UnionFind_Find(uf, static_cast<i32>(p));
    if (table[r] == 0) {
      table[r] = static_cast<u32>(L);
      labels[p] = L;
      // Once the cap is reached, all further regions share label 99998, which keeps the index into
      // counts in range.
      L = L + 1 < REGION_LABEL_CAP ? L + 1 : REGION_LABEL_CAP;
    } else {
      labels[p] = static_cast<i32>(table[r]);
    }
    if (counts) ++counts[labels[p]];
  }
  return L;
}

}  // namespace

i32 RegionLabel_EqualValuesPitch(MemHandle mem, const u8* map, i32 pitch, i32* labels, i32 w, i32 h) {
  if (w < 0 || h < 0) return 0;
  const size_t n = static_cast<size_t>(w) * h;
  u32* table = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * (n > 0 ? n : 1)));
  UnionFind uf;
  UnionFind_Create(mem, &uf, static_cast<i32>(n));
  if (!table || !uf.pNodes) {
    MMemFree(mem, table);
    UnionFind_Destroy(mem, &uf);
    return 0;
  }
  std::memset(table, 0, sizeof(u32) * n);
  if (n > 0) std::memset(labels, 0, sizeof(i32) * n);
  for (i32 y = 0; y < h; ++y) {
    const u8* r = map + static_cast<size_t>(y) * pitch;
    const u8* d = r + pitch;
    const i32 at = y * w;
    for (i32 x = 0; x < w; ++x) {
      // Looking right and down is enough, since each neighbouring pair is then met exactly once.
      // The bounds tests come first, so d is not read on the last row.
      if (x + 1 < w && r[x] == r[x + 1]) Unite(&uf, at + x, at + x + 1);
      if (y + 1 < h && r[x] == d[x]) Unite(&uf, at + x, at + w + x);
    }
  }
  i32 L = 1;
  if (n >= 1) L = LabelRoots(&uf, table, labels, n, nullptr);
  MMemFree(mem, table);
  UnionFind_Destroy(mem, &uf);
  return L;
}

i32 RegionLabel_EqualValues(MemHandle mem, const u8* map, i32* labels, i32 w, i32 h) {
  // A width of 641 gives rows of 768 bytes, while 640 stays 640.
  return RegionLabel_EqualValuesPitch(mem, map, (w + 127) & ~127, labels, w, h);
}

// Finds the root bit by bit, starting at the largest power of four not above v. For v = 10: bit 4
// leaves 6 with root 4, then bit 1 leaves 1 with root 3. Zero returns 0.
u32 GraphSeg_ISqrt(u32 v) {
  u32 root = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= root + bit) {
      v -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

namespace {
struct Edge {
  u32 weight, a, b;
};

// min(4096, floor(sqrt(2^18 s))): the root reaches 4096 from s = 64 on.
u32 EdgeWeight(i64 s) { return s >= 64 ? 4096u : GraphSeg_ISqrt(static_cast<u32>(s << 18)); }
}  // namespace

i32 GraphSeg_Segment(MemHandle mem, const ImageFrame* in, ImageFrame* out, i32 k) {
  const i32 w = in->iWidth, h = in->iHeight;
  if (w < 1 || h < 1) return 0;
  const size_t n = static_cast<size_t>(w) * h;
  // Edges start only at pixels outside the last row and column, two for each; the fill loop below
  // must produce exactly this many.
  const size_t ne = w > 1 && h > 1 ? 2 * static_cast<size_t>(w - 1) * (h - 1) : 0;
  MMemOwnedList own(mem);
  Edge* edges = own.Array<Edge>(ne > 0 ? ne : 1);
  Edge* sorted = own.Array<Edge>(ne > 0 ? ne : 1);
  i64* tau = own.Array<i64>(n);
  u32* table = own.ZeroArray<u32>(n);
  i32* labels = own.Array<i32>(n);
  i32* counts = own.ZeroArray<i32>(100000);
  UnionFind uf;
  UnionFind_Create(mem, &uf, static_cast<i32>(n));
  if (!edges || !sorted || !tau || !table || !labels || !counts || !uf.pNodes) {
    UnionFind_Destroy(mem, &uf);
    return 0;
  }
  const u8* data = in->pu8Plane[0];
  auto C = [&](i32 x, i32 y, i32 c) { return static_cast<i32>(data[(static_cast<size_t>(y) * w + x) * 3 + c]); };
  size_t e = 0;
  for (i32 y = 0; y + 1 < h; ++y)
    for (i32 x = 0; x + 1 < w; ++x) {
      i64 sr = 0, sd = 0;
      for (i32 c = 0; c < 3; ++c) {
        const i32 v = C(x, y, c);
        // A second difference, so even shading costs nothing: 10, 20, 30 gives 40 - 30 - 10 = 0.
        // At the border the missing neighbour is replaced by the pixel itself, which leaves a
        // first difference.
        const i32 dr = 2 * v - C(x + 1, y, c) - (x > 0 ? C(x - 1, y, c) : v);
        const i32 dd = 2 * v - C(x, y + 1, c) - (y > 0 ? C(x, y - 1, c) : v);
        sr += static_cast<i64>(dr) * dr;
        sd += static_cast<i64>(dd) * dd;
      }
      const u32 p = static_cast<u32>(y * w + x);
      edges[e++] = Edge{EdgeWeight(sr), p, p + 1};
      edges[e++] = Edge{EdgeWeight(sd), p, p + static_cast<u32>(w)};
    }
  // Stable bucket sort by weight / 128 (33 buckets).
  size_t start[34] = {};
  // Counts go one slot up so that the running sum turns them into start offsets; weight 4096 lands
  // in bucket 32, hence 34 entries.
  for (size_t i = 0; i < ne; ++i) ++start[edges[i].weight / 128 + 1];
  for (int b = 1; b < 34; ++b) start[b] += start[b - 1];
  for (size_t i = 0; i < ne; ++i) sorted[start[edges[i].weight / 128]++] = edges[i];
  const i64 base = static_cast<i64>(k) * 4096;
  for (size_t p = 0; p < n; ++p) tau[p] = base;
  for (size_t i = 0; i < ne; ++i) {
    const Edge& ed = sorted[i];
    const u32 a = UnionFind_Find(&uf, static_cast<i32>(ed.a)), b = UnionFind_Find(&uf, static_cast<i32>(ed.b));
    // Both sets must tolerate the edge, and a saturated weight never joins anything, however high
    // the thresholds are.
    if (a == b || ed.weight > tau[a] || ed.weight > tau[b] || ed.weight == 4096) continue;
    UnionFind_Union(&uf, static_cast<i32>(a), static_cast<i32>(b));
    const u32 r = UnionFind_Find(&uf, static_cast<i32>(a));
    const u32 size = uf.pNodes[r].size;
    // The tolerance shrinks as a set grows: with k = 10, size 40 and weight 512 it is 1024 + 512 =
    // 1536. Because edges come in bucket order, this weight is within 128 of the largest one used
    // in the set.
    tau[r] = (size ? base / size : 0) + ed.weight;
  }
  const i32 next = LabelRoots(&uf, table, labels, n, counts);
  u8* o = out->pu8Plane[0];
  std::memset(o, 0, n);
  i32 chosen[6];
  for (int t = 0; t < 6; ++t) {
    i32 best = 0;
    // The strict comparison gives ties to the lower label. With fewer than six segments the search
    // falls back to label 0 or an unused label, which no pixel carries, so those ranks mark
    // nothing.
    for (i32 l = 1; l < 100000; ++l)
      if (counts[l] > counts[best]) best = l;
    chosen[t] = best;
    // Takes the winner out of the following rounds.
    counts[best] = -10;
  }
  for (size_t p = 0; p < n; ++p)
    for (int t = 0; t < 6; ++t)
      if (labels[p] == chosen[t]) {
        o[p] = static_cast<u8>(t + 1);
        break;
      }
  UnionFind_Destroy(mem, &uf);
  return next;
}

GraphSegContext* GraphSeg_CreateContext(MemHandle mem) {
  GraphSegContext* c = static_cast<GraphSegContext*>(MMemAlloc(mem, sizeof(GraphSegContext)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  c->hMem = mem;
  return c;
}
