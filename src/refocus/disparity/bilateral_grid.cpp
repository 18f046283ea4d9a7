#include "refocus/disparity/bilateral_grid.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

typedef BilateralGridEntry GridTriplet;

// Growable array through MMemAlloc of one handle.
template <typename T>
struct HeapVec {
  MemHandle mem = 0;
  T* data = nullptr;
  size_t size = 0;
  size_t cap = 0;
  bool failed = false;
  ~HeapVec() { MMemFree(mem, data); }
  bool Reserve(size_t n) {
    if (n <= cap) return true;
    size_t c = cap ? cap : 1024;
    while (c < n) c *= 2;
    T* d = static_cast<T*>(MMemAlloc(mem, c * sizeof(T)));
    if (!d) {
      failed = true;
      return false;
    }
    if (size) std::memcpy(d, data, size * sizeof(T));
    MMemFree(mem, data);
    data = d;
    cap = c;
    return true;
  }
  void Push(const T& t) {
    if (failed || (size == cap && !Reserve(size + 1))) return;
    data[size++] = t;
  }
};

inline u32 CellOf(const u8* key, const i32* dims) {
  return (static_cast<u32>(key[0]) * static_cast<u32>(dims[1]) + key[1]) * static_cast<u32>(dims[2]) + key[2];
}

// The product's low bits depend only on the cell's low bits, which hold the
// chroma keys alone (the luma key sits above them): folding the high half in
// lets every key pick the slot, so colours of one chroma and many lumas do
// not share one probe chain. Answers do not depend on the slots.
inline u32 HashCell(u32 cell) {
  const u32 h = cell * 2654435761u;
  return h ^ (h >> 16);
}

// The lookup itself, inlined into the build loops.
inline u32 TileLookup(BilateralGridTile* tile, const u8* key, bool insert) {
  const i32* dims = tile->dims;
  if (key[0] >= dims[0] || key[1] >= dims[1] || key[2] >= dims[2]) return BILATERAL_GRID_NONE;
  const u32 cell = CellOf(key, dims);
  u32 slot = HashCell(cell) & tile->tableMask;
  for (;;) {
    const u16 j = tile->table[slot];
    if (j == 0xFFFF) break;
    if (tile->cells[j] == cell) return j;
    slot = (slot + 1) & tile->tableMask;
  }
  if (!insert || tile->count >= static_cast<u32>(tile->capacity)) return BILATERAL_GRID_NONE;
  const u32 j = tile->count++;
  std::memcpy(tile->keys + 3 * j, key, 3);
  tile->cells[j] = cell;
  tile->table[slot] = static_cast<u16>(j);
  return j;
}

// The tile-local vertex of a cell, or BILATERAL_GRID_NONE.
inline u32 TileFind(const BilateralGridTile* tile, u32 cell) {
  u32 slot = HashCell(cell) & tile->tableMask;
  for (;;) {
    const u16 j = tile->table[slot];
    if (j == 0xFFFF) return BILATERAL_GRID_NONE;
    if (tile->cells[j] == cell) return j;
    slot = (slot + 1) & tile->tableMask;
  }
}

struct Layout {
  const cv::Mat* luma;
  const cv::Mat* chroma;
  bool fullChroma;
  i32 rows, cols, S;
  i32 dims[3];
  i32 tileCols;
  u32* index;
  MemHandle mem;
  // Key byte of each luma and chroma value: the integer quotient by the
  // step, held at the axis' last cell.
  u8 lumaKey[256];
  u8 chromaKey[256];
  // Each byte's share of the linear cell index (CellOf) of its key.
  u32 lumaCell[256], c0Cell[256], c1Cell[256];
};

// TileLookup with insert for the key of the bytes Y, c0, c1 (inside the
// axes by the tables), its cell given.
inline u32 TileInsert(BilateralGridTile* tile, u32 cell, const Layout& L, i32 Y, i32 c0, i32 c1) {
  u32 slot = HashCell(cell) & tile->tableMask;
  for (;;) {
    const u16 j = tile->table[slot];
    if (j == 0xFFFF) break;
    if (tile->cells[j] == cell) return j;
    slot = (slot + 1) & tile->tableMask;
  }
  if (tile->count >= static_cast<u32>(tile->capacity)) return BILATERAL_GRID_NONE;
  const u32 j = tile->count++;
  u8* key = tile->keys + 3 * j;
  key[0] = L.lumaKey[Y];
  key[1] = L.chromaKey[c0];
  key[2] = L.chromaKey[c1];
  tile->cells[j] = cell;
  tile->table[slot] = static_cast<u16>(j);
  return j;
}

// What the build learns of one vertex: the vertices of its key in the four
// adjacent tiles and its colour neighbours in its own tile, i.e. the rows
// of its column of B. Link numbers are relative to the first vertex of the
// vertex's part, modulo 2^32 (a link across a seam points into another part).
enum { kLinkUp, kLinkLeft, kLinkRight, kLinkDown };

struct VertexLinks {
  u32 link[4];   // by kLink*, valid where `has` holds bit 1 << k
  u16 tile[6];   // colour neighbours in the vertex's tile: their tile-local numbers, ascending
  u16 self;      // the vertex's own tile-local number
  u8 nTile;      // entries of tile
  u8 has;
  u32 pixels;    // pixels assigned to the vertex
};

// The state one part of the build carries from tile row to tile row.
struct HalfState {
  const Layout* L = nullptr;
  i32 r0 = 0, r1 = 0;
  u32 counter = 0;
  size_t entries = 0;  // entries of B in the part's columns so far
  HeapVec<VertexLinks> links;  // one per vertex of the part, by its number within the part
  BilateralGridTile* prev = nullptr;  // tiles of the tile row above (per column)
  BilateralGridTile* cur = nullptr;   // tiles of the current tile row
  u32* prevBase = nullptr;
  u32* curBase = nullptr;
  BilateralGridTile* seam = nullptr;  // copy of the first tile row (parts after the first)
  u32* seamBase = nullptr;
  bool keepSeam = false;
  bool failed = false;
};


// Assigns one pixel; a new vertex records its links to the same key in the
// left and upper tiles, and theirs to it.
inline void SplatPixel(HalfState& h, BilateralGridTile* t, u32 base, const BilateralGridTile* left, u32 baseLeft,
                       const BilateralGridTile* up, u32 baseUp, i32 Y, i32 c0, i32 c1, size_t pix) {
  const Layout& lay = *h.L;
  const u32 before = t->count;
  const u32 cell = lay.lumaCell[Y] + lay.c0Cell[c0] + lay.c1Cell[c1];
  const u32 j = TileInsert(t, cell, lay, Y, c0, c1);
  const u32 v = base + j;
  h.L->index[pix] = v;
  if (t->count == before) {
    if (!h.failed) ++h.links.data[v].pixels;
    return;
  }
  if (!h.links.Reserve(static_cast<size_t>(v) + 1)) {
    h.failed = true;
    return;
  }
  h.links.size = static_cast<size_t>(v) + 1;
  VertexLinks* L = h.links.data;
  L[v].nTile = 0;
  L[v].has = 0;
  L[v].pixels = 1;
  ++h.entries;  // the diagonal
  if (left) {
    const u32 u = TileFind(left, cell);
    if (u != BILATERAL_GRID_NONE) {
      L[v].link[kLinkLeft] = baseLeft + u;
      L[v].has |= 1u << kLinkLeft;
      L[baseLeft + u].link[kLinkRight] = v;
      L[baseLeft + u].has |= 1u << kLinkRight;
      h.entries += 2;
    }
  }
  if (up) {
    const u32 u = TileFind(up, cell);
    if (u != BILATERAL_GRID_NONE) {
      L[v].link[kLinkUp] = baseUp + u;
      L[v].has |= 1u << kLinkUp;
      L[baseUp + u].link[kLinkDown] = v;
      L[baseUp + u].has |= 1u << kLinkDown;
      h.entries += 2;
    }
  }
}

// Colour neighbours inside one finished tile: each vertex lists the
// vertices whose keys differ from its own by one in one component, in
// ascending order. Each pair is found once, from the vertex whose key is the
// lower in the component that differs, and goes into both lists.
void ColourLinks(HalfState& h, BilateralGridTile* t, u32 base) {
  if (h.failed) return;
  const i32* dims = t->dims;
  const u32 stride[3] = {static_cast<u32>(dims[1] * dims[2]), static_cast<u32>(dims[2]), 1u};
  VertexLinks* r = h.links.data + base;
  for (u32 j = 0; j < t->count; ++j) {
    r[j].nTile = 0;
    r[j].self = static_cast<u16>(j);
  }
  for (u32 j = 0; j < t->count; ++j) {
    const u8* key = t->keys + 3 * j;
    const u32 cell = t->cells[j];
    for (i32 d = 0; d < 3; ++d) {
      if (key[d] + 1 >= dims[d]) continue;
      const u32 u = TileFind(t, cell + stride[d]);
      if (u == BILATERAL_GRID_NONE) continue;
      r[j].tile[r[j].nTile++] = static_cast<u16>(u);
      r[u].tile[r[u].nTile++] = static_cast<u16>(j);
      h.entries += 2;
    }
  }
  for (u32 j = 0; j < t->count; ++j) {
    u16* list = r[j].tile;
    for (i32 i = 1; i < r[j].nTile; ++i) {
      const u16 x = list[i];
      i32 at = i;
      while (at > 0 && list[at - 1] > x) {
        list[at] = list[at - 1];
        --at;
      }
      list[at] = x;
    }
  }
}

// One tile with half-height chroma: pixels in pairs sharing a chroma pair.
void BilateralGrid_Splat(HalfState& h, BilateralGridTile* t, u32 base, const BilateralGridTile* left, u32 baseLeft,
                         const BilateralGridTile* up, u32 baseUp, i32 tx, i32 ty, i32 tw, i32 th) {
  const Layout& L = *h.L;
  for (i32 y = ty; y < ty + th; ++y) {
    const u8* Y = L.luma->ptr<u8>(y);
    const u8* C = L.chroma->ptr<u8>(y / 2);
    for (i32 x = tx; x < tx + tw; x += 2) {
      const i32 cx = x & ~1;
      const size_t pix = static_cast<size_t>(y) * L.cols + x;
      SplatPixel(h, t, base, left, baseLeft, up, baseUp, Y[x], C[cx], C[cx + 1], pix);
      if (x + 1 >= tx + tw) continue;
      if (L.lumaKey[Y[x + 1]] == L.lumaKey[Y[x]]) {
        // The pair's chroma and the same luma cell: the first pixel's vertex.
        const u32 v = L.index[pix];
        L.index[pix + 1] = v;
        if (!h.failed) ++h.links.data[v].pixels;
        continue;
      }
      SplatPixel(h, t, base, left, baseLeft, up, baseUp, Y[x + 1], C[cx], C[cx + 1], pix + 1);
    }
  }
  ColourLinks(h, t, base);
}

// One tile with full-resolution chroma: every pixel its own pair.
void BilateralGrid_SplatFullChroma(HalfState& h, BilateralGridTile* t, u32 base, const BilateralGridTile* left,
                                   u32 baseLeft, const BilateralGridTile* up, u32 baseUp, i32 tx, i32 ty, i32 tw,
                                   i32 th) {
  const Layout& L = *h.L;
  for (i32 y = ty; y < ty + th; ++y) {
    const u8* Y = L.luma->ptr<u8>(y);
    const u8* C = L.chroma->ptr<u8>(y);
    for (i32 x = tx; x < tx + tw; ++x)
      SplatPixel(h, t, base, left, baseLeft, up, baseUp, Y[x], C[2 * x], C[2 * x + 1],
                 static_cast<size_t>(y) * L.cols + x);
  }
  ColourLinks(h, t, base);
}

void FreeTiles(BilateralGridTile* tiles, i32 n) {
  if (!tiles) return;
  const MemHandle mem = tiles[0].mem;
  for (i32 i = 0; i < n; ++i) BilateralGridTile_Free(&tiles[i]);
  MMemFree(mem, tiles);
}

i32 TileInit(BilateralGridTile* tile, MemHandle mem, i32 capacity, const i32 dims[3]);

BilateralGridTile* MakeTiles(i32 n, const Layout& L) {
  BilateralGridTile* t = static_cast<BilateralGridTile*>(MMemAlloc(L.mem, sizeof(BilateralGridTile) * n));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof(BilateralGridTile) * n);
  for (i32 i = 0; i < n; ++i) t[i].mem = L.mem;
  for (i32 i = 0; i < n; ++i) {
    if (TileInit(&t[i], L.mem, L.S * L.S, L.dims) != VL_OK) {
      FreeTiles(t, n);
      return nullptr;
    }
  }
  return t;
}

void ReleaseHalf(HalfState& h) {
  if (!h.L) return;
  const i32 n = h.L->tileCols;
  FreeTiles(h.prev, n);
  FreeTiles(h.cur, n);
  FreeTiles(h.seam, n);
  MMemFree(h.L->mem, h.prevBase);
  MMemFree(h.L->mem, h.curBase);
  MMemFree(h.L->mem, h.seamBase);
  h.prev = h.cur = h.seam = nullptr;
  h.prevBase = h.curBase = h.seamBase = nullptr;
}

// Builds the tiles of rows [r0, r1) (r0 a multiple of S). The tiles of the
// last tile row stay in h.cur (after the swap: h.prev) for the seam.
void BilateralGrid_BuildRows(HalfState& h) {
  const Layout& L = *h.L;
  const i32 n = L.tileCols;
  h.prev = MakeTiles(n, L);
  h.cur = MakeTiles(n, L);
  h.prevBase = static_cast<u32*>(MMemAlloc(L.mem, sizeof(u32) * n));
  h.curBase = static_cast<u32*>(MMemAlloc(L.mem, sizeof(u32) * n));
  if (h.keepSeam) {
    h.seam = MakeTiles(n, L);
    h.seamBase = static_cast<u32*>(MMemAlloc(L.mem, sizeof(u32) * n));
  }
  if (!h.prev || !h.cur || !h.prevBase || !h.curBase || (h.keepSeam && (!h.seam || !h.seamBase))) {
    h.failed = true;
    return;
  }
  bool first = true;
  for (i32 ty = h.r0; ty < h.r1 && !h.failed; ty += L.S) {
    const i32 th = (h.r1 - ty < L.S) ? h.r1 - ty : L.S;
    for (i32 c = 0; c < n; ++c) {
      const i32 tx = c * L.S;
      const i32 tw = (L.cols - tx < L.S) ? L.cols - tx : L.S;
      BilateralGridTile* t = &h.cur[c];
      BilateralGridTile_Clear(t);
      const u32 base = h.counter;
      const BilateralGridTile* left = c > 0 ? &h.cur[c - 1] : nullptr;
      const u32 baseLeft = c > 0 ? h.curBase[c - 1] : 0;
      const BilateralGridTile* up = first ? nullptr : &h.prev[c];
      const u32 baseUp = first ? 0 : h.prevBase[c];
      if (L.fullChroma)
        BilateralGrid_SplatFullChroma(h, t, base, left, baseLeft, up, baseUp, tx, ty, tw, th);
      else
        BilateralGrid_Splat(h, t, base, left, baseLeft, up, baseUp, tx, ty, tw, th);
      h.curBase[c] = base;
      h.counter += t->count;
      if (first && h.keepSeam) {
        BilateralGridTile_Copy(&h.seam[c], t);
        h.seamBase[c] = base;
      }
    }
    BilateralGridTile* tt = h.prev;
    h.prev = h.cur;
    h.cur = tt;
    u32* tb = h.prevBase;
    h.prevBase = h.curBase;
    h.curBase = tb;
    first = false;
  }
}


i32 Ceil255(i32 step) { return static_cast<i32>(std::ceil(255.0f / static_cast<f32>(step))); }

i32 TileInit(BilateralGridTile* tile, MemHandle mem, i32 capacity, const i32 dims[3]) {
  std::memset(tile, 0, sizeof(*tile));
  tile->mem = mem;
  u32 size = 16;
  while (size < 2u * static_cast<u32>(capacity)) size *= 2;
  tile->keys = static_cast<u8*>(MMemAlloc(mem, 3u * capacity));
  tile->cells = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * capacity));
  tile->table = static_cast<u16*>(MMemAlloc(mem, sizeof(u16) * size));
  if (!tile->keys || !tile->cells || !tile->table) {
    BilateralGridTile_Free(tile);
    return VL_NO_MEMORY;
  }
  tile->nDims = 3;
  tile->capacity = capacity;
  tile->cellCount = dims[0] * dims[1] * dims[2];
  tile->count = 0;
  tile->dims = dims;
  tile->tableMask = size - 1;
  std::memset(tile->table, 0xFF, sizeof(u16) * size);
  for (i32 i = 0; i < capacity; ++i) tile->cells[i] = 0xFFFFFFFFu;
  return VL_OK;
}

// Counting sorts of the compressed build, shared by chunks of their input
// (entries, dealt positions) or of the keys (rows, columns).
constexpr i32 kSortChunks = 4;

enum CompressStageId {
  kStageCountRows,
  kStageDealRows,
  kStageCountColumns,
  kStageDealColumns,
  kStageKeyTotals,
  kStageKeyStarts,
  kStageCountKept,
  kStagePack
};

struct CompressState {
  const BilateralGridEntry* entries;
  size_t count;
  u32 n;
  i32 chunks;
  // chunks x n counters, chunk-major: chunk j's count of key k at j n + k,
  // then the next position its entries of key k take.
  i32* next;
  i32* start;  // n + 1: where each key's entries begin (the columns' at the end)
  BilateralGridEntry* byRow;  // the entries by row (read in order by the column pass)
  i32* rows;
  f32* vals;
  i32 rangeTotal[kSortChunks];  // per key range: its total, then where it starts
  i32* outOuter;
  i32* outInner;
  f32* outValues;
};

struct CompressTask {
  CompressState* s;
  i32 stage;
  i32 chunk;
  size_t first, end;  // entries, dealt positions or keys
};

void CompressStage(void* arg) {
  const CompressTask& t = *static_cast<const CompressTask*>(arg);
  CompressState& s = *t.s;
  i32* next = s.next + static_cast<size_t>(t.chunk) * s.n;
  const BilateralGridEntry* e = s.entries;
  switch (t.stage) {
    case kStageCountRows:
      for (size_t k = t.first; k < t.end; ++k) ++next[e[k].r];
      break;
    case kStageDealRows:
      for (size_t k = t.first; k < t.end; ++k) s.byRow[next[e[k].r]++] = e[k];
      break;
    case kStageCountColumns:
      for (size_t q = t.first; q < t.end; ++q) ++next[s.byRow[q].c];
      break;
    case kStageDealColumns:
      for (size_t q = t.first; q < t.end; ++q) {
        const BilateralGridEntry& x = s.byRow[q];
        const i32 at = next[x.c]++;
        s.rows[at] = x.r;
        s.vals[at] = x.v;
      }
      break;
    case kStageKeyTotals: {
      i32 total = 0;
      for (i32 j = 0; j < s.chunks; ++j) {
        const i32* c = s.next + static_cast<size_t>(j) * s.n;
        for (size_t k = t.first; k < t.end; ++k) total += c[k];
      }
      s.rangeTotal[t.chunk] = total;
      break;
    }
    case kStageKeyStarts: {
      // Keys in order, within a key the chunks in order. The first chunk's
      // place of a key is where the key begins.
      i32 at = s.rangeTotal[t.chunk];
      for (size_t k = t.first; k < t.end; ++k) {
        s.start[k] = at;
        for (i32 j = 0; j < s.chunks; ++j) {
          i32& c = s.next[static_cast<size_t>(j) * s.n + k];
          const i32 m = c;
          c = at;
          at += m;
        }
      }
      break;
    }
    case kStageCountKept: {
      i32 kept = 0;
      for (size_t c = t.first; c < t.end; ++c)
        for (i32 i = s.start[c]; i < s.start[c + 1]; ++i) kept += (i == s.start[c] || s.rows[i] != s.rows[i - 1]);
      s.rangeTotal[t.chunk] = kept;
      break;
    }
    case kStagePack: {
      i32 nnz = s.rangeTotal[t.chunk];
      for (size_t c = t.first; c < t.end; ++c) {
        const i32 b = s.start[c], end = s.start[c + 1];
        s.outOuter[c] = nnz;
        for (i32 i = b; i < end; ++i) {
          if (i > b && s.rows[i] == s.rows[i - 1]) {
            s.outValues[nnz - 1] = s.outValues[nnz - 1] + s.vals[i];
            continue;
          }
          s.outInner[nnz] = s.rows[i];
          s.outValues[nnz] = s.vals[i];
          ++nnz;
        }
      }
      break;
    }
    default:
      break;
  }
}

// The build's parts: consecutive runs of tile rows, built at once and
// joined at their seams. More parts than the pool has workers, taken one at
// a time, keep the workers busy when one of them is held up.
constexpr i32 kMaxParts = 6;
static_assert(sizeof(BilateralGrid::partLinks) / sizeof(void*) == kMaxParts, "one kept block per part");

// The columns of B written from the parts' links, one part at a time from
// its place in the arrays (the entries of the parts before it). Column v's
// rows ascend in the order up, left, own tile, right, down (tile rows are
// numbered before the rows below them and tiles left to right within a row,
// so the tile above comes before the tile to the left and the tile below
// after the tile to the right). A part after the first also moves its
// pixels' vertex numbers in the index to global ones.
struct PackState {
  const Layout* L;
  const HalfState* parts[kMaxParts];
  u32 partBase[kMaxParts];
  size_t partStart[kMaxParts];
  i32* outer;
  i32* inner;
  f32* values;
  u32* counts;
};

struct PackTask {
  PackState* s;
  i32 part;
};

void PackStage(void* arg) {
  const PackTask& t = *static_cast<const PackTask*>(arg);
  PackState& s = *t.s;
  const HalfState& h = *s.parts[t.part];
  const u32 b = s.partBase[t.part];
  const VertexLinks* links = h.links.data;
  size_t at = s.partStart[t.part];
  for (u32 local = 0; local < h.counter; ++local) {
    const VertexLinks& r = links[local];
    const u32 v = b + local;
    s.outer[v] = static_cast<i32>(at);
    s.counts[v] = r.pixels;
    i32* in = s.inner + at;
    f32* val = s.values + at;
    i32 k = 0;
    if (r.has & (1u << kLinkUp)) {
      val[k] = 1.0f;
      in[k++] = static_cast<i32>(b + r.link[kLinkUp]);
    }
    if (r.has & (1u << kLinkLeft)) {
      val[k] = 1.0f;
      in[k++] = static_cast<i32>(b + r.link[kLinkLeft]);
    }
    // The tile's first vertex; the vertex itself goes before the first
    // neighbour above it.
    const i32 tileBase = static_cast<i32>(v) - r.self;
    i32 q = 0;
    for (; q < r.nTile && r.tile[q] < r.self; ++q) {
      val[k] = 1.0f;
      in[k++] = tileBase + r.tile[q];
    }
    val[k] = 10.0f;
    in[k++] = static_cast<i32>(v);
    for (; q < r.nTile; ++q) {
      val[k] = 1.0f;
      in[k++] = tileBase + r.tile[q];
    }
    if (r.has & (1u << kLinkRight)) {
      val[k] = 1.0f;
      in[k++] = static_cast<i32>(b + r.link[kLinkRight]);
    }
    if (r.has & (1u << kLinkDown)) {
      val[k] = 1.0f;
      in[k++] = static_cast<i32>(b + r.link[kLinkDown]);
    }
    at += static_cast<size_t>(k);
  }
  if (t.part == 0) return;
  u32* idx = s.L->index;
  const size_t cols = static_cast<size_t>(s.L->cols);
  for (size_t q = static_cast<size_t>(h.r0) * cols; q < static_cast<size_t>(h.r1) * cols; ++q) idx[q] += b;
}

void BuildPartTask(void* arg) { BilateralGrid_BuildRows(**static_cast<HalfState**>(arg)); }

}  // namespace

i32 BilateralGridTile_Init(BilateralGridTile* tile, i32 capacity, const i32 dims[3]) {
  return TileInit(tile, 0, capacity, dims);
}

void BilateralGridTile_Free(BilateralGridTile* tile) {
  MMemFree(tile->mem, tile->keys);
  MMemFree(tile->mem, tile->cells);
  MMemFree(tile->mem, tile->table);
  tile->keys = nullptr;
  tile->cells = nullptr;
  tile->table = nullptr;
  tile->count = 0;
}

u32 BilateralGridTile_Lookup(BilateralGridTile* tile, const u8* key, bool insert) {
  return TileLookup(tile, key, insert);
}

void BilateralGridTile_Clear(BilateralGridTile* tile) {
  for (u32 j = 0; j < tile->count; ++j) {
    u32 slot = HashCell(tile->cells[j]) & tile->tableMask;
    while (tile->table[slot] != 0xFFFF) {
      tile->table[slot] = 0xFFFF;
      slot = (slot + 1) & tile->tableMask;
    }
    tile->cells[j] = 0xFFFFFFFFu;
  }
  tile->count = 0;
}

void BilateralGridTile_Copy(BilateralGridTile* dst, const BilateralGridTile* src) {
  BilateralGridTile_Clear(dst);
  dst->count = src->count;
  std::memcpy(dst->keys, src->keys, 3u * src->count);
  std::memcpy(dst->cells, src->cells, sizeof(u32) * src->count);
  std::memcpy(dst->table, src->table, sizeof(u16) * (src->tableMask + 1));
}

i32 BilateralGrid_CompressEntries(const BilateralGridEntry* entries, size_t count, u32 n,
                                  Eigen::SparseMatrix<float>* out, MemHandle memHandle, WorkerPool* pool) {
  const i32 chunks = pool ? VlBand_Count(static_cast<i32>(WorkerPool_GetThreadCount(pool)) + 1, kSortChunks) : 1;
  MMemOwnedList mem(memHandle);
  CompressState s;
  s.entries = entries;
  s.count = count;
  s.n = n;
  s.chunks = chunks;
  s.next = mem.Array<i32>(static_cast<size_t>(chunks) * n + 1);
  s.start = mem.Array<i32>(static_cast<size_t>(n) + 1);
  s.byRow = mem.Array<BilateralGridEntry>(count);
  s.rows = mem.Array<i32>(count);
  s.vals = mem.Array<f32>(count);
  if (!s.next || !s.start || (count && (!s.byRow || !s.rows || !s.vals))) {
    *out = Eigen::SparseMatrix<float>();
    return VL_NO_MEMORY;
  }
  // The entries bucketed by row (in their own order within a row), then
  // dealt into columns row by row: every column receives its rows in
  // ascending order, the entries of one position next to each other and in
  // their own order (the arrays of setFromTriplets' transposed copy). Both
  // are counting sorts over consecutive chunks of their input: a chunk's
  // entries of one key land after those of the chunks before it, so the
  // positions are those of one pass over all entries, whatever the chunks.
  CompressTask tasks[kSortChunks];
  const auto run = [&](i32 stage, size_t items) {
    for (i32 j = 0; j < chunks; ++j) {
      const size_t a = items / chunks * j, b = j == chunks - 1 ? items : items / chunks * (j + 1);
      tasks[j] = CompressTask{&s, stage, j, a, b};
    }
    VlBand_Run(pool, CompressStage, tasks, chunks);
  };
  const auto sortPass = [&](i32 countStage, i32 dealStage) {
    std::memset(s.next, 0, sizeof(i32) * (static_cast<size_t>(chunks) * n));
    run(countStage, count);
    run(kStageKeyTotals, n);
    i32 at = 0;
    for (i32 j = 0; j < chunks; ++j) {
      const i32 t = s.rangeTotal[j];
      s.rangeTotal[j] = at;
      at += t;
    }
    run(kStageKeyStarts, n);
    run(dealStage, count);
  };
  sortPass(kStageCountRows, kStageDealRows);
  sortPass(kStageCountColumns, kStageDealColumns);
  s.start[n] = static_cast<i32>(count);
  // Repeats summed in order: each column range counts what it keeps, then
  // writes it from its place in the packed arrays.
  run(kStageCountKept, n);
  i32 nnz = 0;
  for (i32 j = 0; j < chunks; ++j) {
    const i32 t = s.rangeTotal[j];
    s.rangeTotal[j] = nnz;
    nnz += t;
  }
  out->resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  out->resizeNonZeros(nnz);
  s.outOuter = out->outerIndexPtr();
  s.outInner = out->innerIndexPtr();
  s.outValues = out->valuePtr();
  run(kStagePack, n);
  s.outOuter[n] = nnz;
  return VL_OK;
}

void BilateralGrid_Release(BilateralGrid* grid) {
  if (!grid) return;
  MMemFree(grid->mem, grid->index);
  MMemFree(grid->mem, grid->counts);
  for (i32 k = 0; k < kMaxParts; ++k) {
    MMemFree(grid->mem, grid->partLinks[k]);
    grid->partLinks[k] = nullptr;
    grid->partLinksCap[k] = 0;
  }
  grid->index = nullptr;
  grid->counts = nullptr;
  grid->B = Eigen::SparseMatrix<float>();
  grid->nVertices = 0;
  grid->nPixels = 0;
}

i32 BilateralGrid_Build(BilateralGrid* grid, WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma,
                        i32 blockSize, i32 lumaStep, i32 chromaStep) {
  if (!grid || !luma || !chroma || luma->empty() || chroma->empty() || luma->depth() != CV_8U ||
      chroma->depth() != CV_8U)
    return VL_BAD_ARG;
  const i32 S = blockSize & ~1;
  if (S < 2 || S > 254 || lumaStep < 1 || chromaStep < 3) return VL_BAD_ARG;
  Layout L;
  L.luma = luma;
  L.chroma = chroma;
  L.rows = luma->rows;
  L.cols = luma->cols;
  // The full-resolution layout: same size, two bytes per pixel.
  L.fullChroma = chroma->rows == luma->rows && chroma->cols * chroma->channels() == 2 * luma->cols;
  if (!L.fullChroma && (chroma->rows < (L.rows + 1) / 2 || chroma->cols * chroma->channels() < L.cols + (L.cols & 1)))
    return VL_BAD_ARG;
  L.S = S;
  L.dims[0] = Ceil255(lumaStep);
  L.dims[1] = L.dims[2] = Ceil255(chromaStep - 2);
  for (i32 v = 0; v < 256; ++v) {
    const i32 k0 = v / lumaStep, k1 = v / chromaStep;
    L.lumaKey[v] = static_cast<u8>(k0 < L.dims[0] ? k0 : L.dims[0] - 1);
    L.chromaKey[v] = static_cast<u8>(k1 < L.dims[1] ? k1 : L.dims[1] - 1);
    L.lumaCell[v] = static_cast<u32>(L.lumaKey[v]) * static_cast<u32>(L.dims[1]) * static_cast<u32>(L.dims[2]);
    L.c0Cell[v] = static_cast<u32>(L.chromaKey[v]) * static_cast<u32>(L.dims[2]);
    L.c1Cell[v] = L.chromaKey[v];
  }
  L.tileCols = (L.cols + S - 1) / S;

  // B keeps its arrays: the build refills them (a failed build releases them).
  MMemFree(grid->mem, grid->index);
  MMemFree(grid->mem, grid->counts);
  grid->index = nullptr;
  grid->counts = nullptr;
  grid->nVertices = 0;
  grid->nPixels = L.rows * L.cols;
  L.mem = grid->mem;
  grid->index = static_cast<u32*>(MMemAlloc(L.mem, sizeof(u32) * static_cast<size_t>(grid->nPixels)));
  if (!grid->index) {
    BilateralGrid_Release(grid);
    return VL_NO_MEMORY;
  }
  L.index = grid->index;

  // Without a pool one part; with one, up to kMaxParts parts of whole tile
  // rows, shared by the pool's workers. The vertex numbers and B do not
  // depend on the cut: each part numbers its vertices from 0 in creation
  // order, the parts' numbers follow one another, and the seams give the
  // links a one-part build makes between its tile rows.
  const i32 tileRows = (L.rows + S - 1) / S;
  const i32 nParts = pool ? (tileRows < kMaxParts ? tileRows : kMaxParts) : 1;
  HalfState parts[kMaxParts];
  HalfState* partPtrs[kMaxParts];
  for (i32 k = 0; k < nParts; ++k) {
    HalfState& h = parts[k];
    h.L = &L;
    h.r0 = tileRows * k / nParts * S;
    h.r1 = k == nParts - 1 ? L.rows : tileRows * (k + 1) / nParts * S;
    h.keepSeam = k > 0;
    h.links.mem = L.mem;
    h.links.data = static_cast<VertexLinks*>(grid->partLinks[k]);
    h.links.cap = grid->partLinksCap[k];
    grid->partLinks[k] = nullptr;
    grid->partLinksCap[k] = 0;
    partPtrs[k] = &h;
    // The vertices this part made last time: a rebuild of the same picture
    // takes the block the last one ended with at once.
    if (grid->vertexHint[k]) h.links.Reserve(grid->vertexHint[k]);
  }
  if (pool) {
    // The parts go to the pool's workers while the calling thread waits (a
    // refused post runs on it): in the engine the build runs beside the
    // matching steps, and a third thread on the parts takes more from them
    // than it gives the build.
    i32 ids[kMaxParts];
    for (i32 k = 0; k < nParts; ++k) {
      ids[k] = WorkerPool_Post(pool, BuildPartTask, &partPtrs[k]);
      if (ids[k] < 0) BuildPartTask(&partPtrs[k]);
    }
    for (i32 k = 0; k < nParts; ++k)
      if (ids[k] >= 0) WorkerPool_Wait(pool, ids[k]);
  } else {
    BuildPartTask(&partPtrs[0]);
  }
  i32 status = VL_OK;
  u32 partBase[kMaxParts];
  u32 total = 0;
  for (i32 k = 0; k < kMaxParts; ++k) grid->vertexHint[k] = k < nParts ? parts[k].links.size : 0;
  for (i32 k = 0; k < nParts; ++k) {
    if (parts[k].failed || parts[k].links.failed) status = VL_NO_MEMORY;
    partBase[k] = total;
    total += parts[k].counter;
  }
  // Seams: each part's first tile row against the last tile row of the part
  // above it.
  for (i32 k = 1; k < nParts && status == VL_OK; ++k) {
    HalfState& lowerPart = parts[k];
    HalfState& upperPart = parts[k - 1];
    const u32 toUpper = partBase[k - 1] - partBase[k], toLower = partBase[k] - partBase[k - 1];
    for (i32 c = 0; c < L.tileCols; ++c) {
      const BilateralGridTile* lower = &lowerPart.seam[c];
      BilateralGridTile* upper = &upperPart.prev[c];
      for (u32 j = 0; j < lower->count; ++j) {
        const u32 u = TileFind(upper, lower->cells[j]);
        if (u == BILATERAL_GRID_NONE) continue;
        const u32 a = lowerPart.seamBase[c] + j, b = upperPart.prevBase[c] + u;
        VertexLinks& ra = lowerPart.links.data[a];
        VertexLinks& rb = upperPart.links.data[b];
        ra.link[kLinkUp] = b + toUpper;  // modulo 2^32: below the lower part's first vertex
        ra.has |= 1u << kLinkUp;
        rb.link[kLinkDown] = a + toLower;
        rb.has |= 1u << kLinkDown;
        ++lowerPart.entries;
        ++upperPart.entries;
      }
    }
  }
  if (status == VL_OK) {
    PackState ps;
    ps.L = &L;
    PackTask tasks[kMaxParts];
    size_t nnz = 0;
    for (i32 k = 0; k < nParts; ++k) {
      ps.parts[k] = &parts[k];
      ps.partBase[k] = partBase[k];
      ps.partStart[k] = nnz;
      nnz += parts[k].entries;
      tasks[k] = PackTask{&ps, k};
    }
    grid->counts = static_cast<u32*>(MMemAlloc(L.mem, sizeof(u32) * (static_cast<size_t>(total) + 1)));
    if (!grid->counts) status = VL_NO_MEMORY;
    try {
      if (status == VL_OK) {
        grid->B.resize(static_cast<Eigen::Index>(total), static_cast<Eigen::Index>(total));
        grid->B.resizeNonZeros(static_cast<Eigen::Index>(nnz));
      }
    } catch (const std::bad_alloc&) {
      status = VL_NO_MEMORY;
    }
    if (status == VL_OK) {
      ps.counts = grid->counts;
      ps.outer = grid->B.outerIndexPtr();
      ps.inner = grid->B.innerIndexPtr();
      ps.values = grid->B.valuePtr();
      VlBand_Run(pool, PackStage, tasks, nParts);
      ps.outer[total] = static_cast<i32>(nnz);
    }
  }
  for (i32 k = 0; k < nParts; ++k) {
    ReleaseHalf(parts[k]);
    grid->partLinks[k] = parts[k].links.data;
    grid->partLinksCap[k] = parts[k].links.cap;
    parts[k].links.data = nullptr;
    parts[k].links.cap = 0;
  }
  if (status != VL_OK) {
    BilateralGrid_Release(grid);
    return status;
  }
  grid->nVertices = total;
  return VL_OK;
}
