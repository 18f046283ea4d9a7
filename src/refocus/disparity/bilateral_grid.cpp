#include "refocus/disparity/bilateral_grid.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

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
  // The keys the bytes can reach on each axis (the key of 255 plus one): the
  // cells of the build's tables are the keys' linear index over these axes,
  // each byte's share of it in its table, and `stride` the step of one key.
  u32 reach[3];
  u32 stride[3];
  u32 cells;  // reach[0] x reach[1] x reach[2]
  u32 lumaCell[256], c0Cell[256], c1Cell[256];
};

// What the build learns of one vertex: the vertices of its key in the four
// adjacent tiles and its colour neighbours in its own tile, i.e. the rows
// of its column of B. Link numbers are relative to the first vertex of the
// vertex's part, modulo 2^32 (a link across a seam points into another part).
enum { kLinkUp, kLinkLeft, kLinkRight, kLinkDown };

struct VertexLinks {
  u32 link[4];   // by kLink*, valid where `has` holds bit 1 << k
  u16 tile[7];   // the vertex and its colour neighbours in its tile: tile-local numbers, ascending
  u16 self;      // the vertex's own tile-local number
  u16 pixels;    // pixels assigned to the vertex (all in its tile: at most 254 x 254)
  u8 nTile;      // entries of tile (1 to 7)
  u8 has;
};

// One finished or current tile of a part: its first vertex (numbered within
// the part) and its vertices' cells and keys in creation order.
struct PartTile {
  u32 base;
  u32 count;
  u32* cells;
  u8* keys;  // 3 per vertex
};

// The state one part of the build carries from tile row to tile row.
//
// The part's cell table holds, for every cell, gen + 1 + the number of the
// last vertex the part made there, or a value of an earlier use (at most
// gen: older parts and builds wrote smaller sums, and a cleared table holds
// 0). Vertices are numbered in creation order, so the current tile's
// vertices are exactly the entries above gen + its base, and those of the
// tile before it (the left tile, in the same tile row) the entries above
// gen + that tile's base up to the current tile's: a tile's lookups are one
// load and one compare, and a new vertex finds its left neighbour in the
// entry it replaces.
// The cell tables of one build: as many as parts can run at once. A part
// takes a free one for its whole run and hands it on with its sums raised
// past its own, so whichever part takes which table, every entry of an
// earlier part stays at or below the sums the next part starts from.
struct CellTables {
  u32* table[6];
  u32 gen[6];
  std::atomic<bool> busy[6];
  i32 count;
};

struct HalfState {
  const Layout* L = nullptr;
  CellTables* tables = nullptr;
  i32 r0 = 0, r1 = 0;
  u32 counter = 0;
  size_t entries = 0;  // entries of B in the part's columns so far
  HeapVec<VertexLinks> links;  // one per vertex of the part, by its number within the part
  u32* table = nullptr;  // while the part runs: the table it took, and its sums
  u32 gen = 0;
  PartTile* prev = nullptr;  // tiles of the tile row above (per column)
  PartTile* cur = nullptr;   // tiles of the current tile row
  PartTile* seam = nullptr;  // copy of the first tile row (parts after the first)
  bool keepSeam = false;
  bool failed = false;
};

// A new vertex of tile t for `cell`, whose table entry was e; its record
// starts with its left link (the left tile's vertex of the cell, if any).
inline u32 NewVertex(HalfState& h, PartTile& t, u32* table, VertexLinks* R, u32 cell, u32 e, u32 leftAbove, i32 Y,
                     i32 c0, i32 c1) {
  const Layout& L = *h.L;
  const u32 j = t.count++;
  const u32 v = t.base + j;
  t.cells[j] = cell;
  u8* key = t.keys + 3 * j;
  key[0] = L.lumaKey[Y];
  key[1] = L.chromaKey[c0];
  key[2] = L.chromaKey[c1];
  R[v].self = static_cast<u16>(j);
  // Links start at 0 rather than at what the block held: the pack reads
  // every link of a record, whether or not `has` keeps it.
  for (u32& l : R[v].link) l = 0;
  R[v].has = 0;
  R[v].pixels = 0;
  ++h.entries;  // the diagonal
  if (e > leftAbove) {
    const u32 u = e - h.gen - 1;
    R[v].link[kLinkLeft] = u;
    R[v].has |= 1u << kLinkLeft;
    R[u].link[kLinkRight] = v;
    R[u].has |= 1u << kLinkRight;
    h.entries += 2;
  }
  table[cell] = h.gen + 1 + v;
  return v;
}

// Pixels of one tile. Two pixels of one cell in a tile share its vertex,
// so a pixel of the cell of the pixel before it takes that vertex without a
// lookup (in the half-height layout this is every second pixel of a chroma
// pair whose luma stays in its cell). A vertex's pixels are counted in a
// run and added to its record when the run ends (the same sums as one
// increment a pixel, without a store and load of the record per pixel).
template <bool kFullChroma>
void SplatTile(HalfState& h, PartTile& t, u32 curAbove, u32 leftAbove, i32 tx, i32 ty, i32 tw, i32 th) {
  const Layout& L = *h.L;
  u32* const table = h.table;
  VertexLinks* const R = h.links.data;
  const u32* const lumaCell = L.lumaCell;
  const u32* const c0Cell = L.c0Cell;
  const u32* const c1Cell = L.c1Cell;
  const u32 gen1 = h.gen + 1;
  u32 lastCell = 0xFFFFFFFFu, lastV = 0, run = 0;
  const auto vertexOf = [&](u32 cell, i32 Y, i32 c0, i32 c1) {
    if (cell != lastCell) {
      if (run) R[lastV].pixels = static_cast<u16>(R[lastV].pixels + run);
      run = 0;
      const u32 e = table[cell];
      lastV = e > curAbove ? e - gen1 : NewVertex(h, t, table, R, cell, e, leftAbove, Y, c0, c1);
      lastCell = cell;
    }
    ++run;
    return lastV;
  };
  for (i32 y = ty; y < ty + th; ++y) {
    const u8* Yr = L.luma->ptr<u8>(y);
    u32* out = L.index + static_cast<size_t>(y) * static_cast<size_t>(L.cols);
    if (kFullChroma) {
      const u8* C = L.chroma->ptr<u8>(y);
      for (i32 x = tx; x < tx + tw; ++x) {
        const i32 c0 = C[2 * x], c1 = C[2 * x + 1];
        out[x] = vertexOf(lumaCell[Yr[x]] + c0Cell[c0] + c1Cell[c1], Yr[x], c0, c1);
      }
    } else {
      // Tiles start at even columns, so a tile holds whole chroma pairs
      // but for an odd last column, which takes its pair alone.
      const u8* C = L.chroma->ptr<u8>(y / 2);
      const i32 end = tx + tw;
      i32 x = tx;
      for (; x + 1 < end; x += 2) {
        const i32 c0 = C[x], c1 = C[x + 1];
        const u32 chroma = c0Cell[c0] + c1Cell[c1];
        const i32 y0 = Yr[x], y1 = Yr[x + 1];
        out[x] = vertexOf(lumaCell[y0] + chroma, y0, c0, c1);
        out[x + 1] = vertexOf(lumaCell[y1] + chroma, y1, c0, c1);
      }
      if (x < end) out[x] = vertexOf(lumaCell[Yr[x]] + c0Cell[C[x]] + c1Cell[C[x + 1]], Yr[x], C[x], C[x + 1]);
    }
  }
  if (run) R[lastV].pixels = static_cast<u16>(R[lastV].pixels + run);
}

// Sorts c ascending (a network of 16 exchanges: no branch on the values).
inline void Sort7(u32* c) {
  static const u8 kPairs[16][2] = {{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                                   {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}};
  for (const auto& p : kPairs) {
    const u32 a = c[p[0]], b = c[p[1]];
    c[p[0]] = a < b ? a : b;
    c[p[1]] = a < b ? b : a;
  }
}

// Links of a finished tile: to the same keys in the tile above (found from
// the upper tile's cells: the current tile's entries are its own), and its
// colour neighbours, the vertices whose keys differ from a vertex's by one
// in one component. Each vertex looks its six neighbour cells up itself
// (the relation is symmetric, so it finds exactly the vertices that would
// find it) and keeps them with itself in ascending order: one sort of
// seven numbers, the cells it misses (and a step past an axis end, which
// looks at its own cell) sorted last as 0xFFFF. The current tile's entries
// are the ones above curAbove; no entry exceeds curAbove + count, so
// e - curAbove - 1 < count tells them in one compare.
void TileLinks(HalfState& h, const PartTile& t, const PartTile* up, u32 curAbove) {
  const Layout& L = *h.L;
  const u32* table = h.table;
  VertexLinks* R = h.links.data;
  if (up) {
    for (u32 i = 0; i < up->count; ++i) {
      const u32 e = table[up->cells[i]];
      if (e <= curAbove) continue;
      const u32 v = e - h.gen - 1, u = up->base + i;
      R[v].link[kLinkUp] = u;
      R[v].has |= 1u << kLinkUp;
      R[u].link[kLinkDown] = v;
      R[u].has |= 1u << kLinkDown;
      h.entries += 2;
    }
  }
  VertexLinks* r = R + t.base;
  const u32 count = t.count;
  const u32 above = curAbove + 1;
  size_t found = 0;
  for (u32 j = 0; j < count; ++j) {
    const u8* key = t.keys + 3 * j;
    const u32 cell = t.cells[j];
    u32 c[7];
    c[0] = j;
    u32 hits = 0;
    for (i32 d = 0; d < 3; ++d) {
      const u32 lo = key[d] > 0 ? cell - L.stride[d] : cell;
      const u32 hi = key[d] + 1u < L.reach[d] ? cell + L.stride[d] : cell;
      const u32 a = table[lo] - above, b = table[hi] - above;
      const bool ha = a < count && a != j, hb = b < count && b != j;
      c[1 + 2 * d] = ha ? a : 0xFFFFu;
      c[2 + 2 * d] = hb ? b : 0xFFFFu;
      hits += static_cast<u32>(ha) + static_cast<u32>(hb);
    }
    Sort7(c);
    VertexLinks& n = r[j];
    for (i32 q = 0; q < 7; ++q) n.tile[q] = static_cast<u16>(c[q]);
    n.nTile = static_cast<u8>(1 + hits);
    found += hits;
  }
  h.entries += found;
}

// Builds the tiles of rows [r0, r1) (r0 a multiple of S). The tiles of the
// last tile row stay in h.prev for the seam; with keepSeam the first tile
// row is copied to h.seam.
void BilateralGrid_BuildRows(HalfState& h) {
  const Layout& L = *h.L;
  const i32 n = L.tileCols;
  bool first = true;
  if (h.failed) return;
  for (i32 ty = h.r0; ty < h.r1; ty += L.S) {
    const i32 th = (h.r1 - ty < L.S) ? h.r1 - ty : L.S;
    for (i32 c = 0; c < n; ++c) {
      const i32 tx = c * L.S;
      const i32 tw = (L.cols - tx < L.S) ? L.cols - tx : L.S;
      // Room for a vertex per pixel of the tile (the part reserved it at
      // once), so the splat checks none.
      const size_t need = static_cast<size_t>(h.counter) + static_cast<size_t>(tw) * static_cast<size_t>(th);
      if (!h.links.Reserve(need)) {
        h.failed = true;
        return;
      }
      PartTile& t = h.cur[c];
      t.base = h.counter;
      t.count = 0;
      const u32 curAbove = h.gen + t.base;
      // Entries of the tile before this one are the left tile's only inside
      // a tile row.
      const u32 leftAbove = c > 0 ? h.gen + h.cur[c - 1].base : curAbove;
      if (L.fullChroma)
        SplatTile<true>(h, t, curAbove, leftAbove, tx, ty, tw, th);
      else
        SplatTile<false>(h, t, curAbove, leftAbove, tx, ty, tw, th);
      TileLinks(h, t, first ? nullptr : &h.prev[c], curAbove);
      h.counter += t.count;
      h.links.size = h.counter;
      if (first && h.keepSeam) {
        PartTile& s = h.seam[c];
        s.base = t.base;
        s.count = t.count;
        std::memcpy(s.cells, t.cells, sizeof(u32) * t.count);
        std::memcpy(s.keys, t.keys, 3u * t.count);
      }
    }
    PartTile* tt = h.prev;
    h.prev = h.cur;
    h.cur = tt;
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

// One column of B from its record at in / val. Every candidate is written
// at k and k advanced past it only when it exists, and the tile's list is
// written in full (its unused places hold 0xFFFF), so a column costs no
// branch on its record. All writes fall in the column's first kPackReach
// places (2 links, 7 list places, 2 links); what lies past the column's
// end belongs to the columns after it in the part, which write their own
// entries over it later. A column closer than that to the end of its
// part's entries (kGuard) writes only what it holds.
constexpr size_t kPackReach = 11;

template <bool kGuard>
inline i32 PackColumn(const VertexLinks& r, u32 b, u32 v, i32* in, f32* val) {
  static const f32 kValue[2] = {1.0f, 10.0f};  // a link; the vertex itself
  i32 k = 0;
  const auto link = [&](i32 which) {
    const bool has = (r.has >> which) & 1u;
    if (kGuard && !has) return;
    val[k] = 1.0f;
    in[k] = static_cast<i32>(b + r.link[which]);
    k += has ? 1 : 0;
  };
  link(kLinkUp);
  link(kLinkLeft);
  // The tile's own list holds the vertex itself in its place; the numbers
  // are summed unsigned, as an unused place adds 0xFFFF.
  const u32 tileBase = v - r.self;
  const i32 listed = kGuard ? r.nTile : 7;
  for (i32 q = 0; q < listed; ++q) {
    val[k + q] = kValue[r.tile[q] == r.self];
    in[k + q] = static_cast<i32>(tileBase + r.tile[q]);
  }
  k += r.nTile;
  link(kLinkRight);
  link(kLinkDown);
  return k;
}

void PackStage(void* arg) {
  const PackTask& t = *static_cast<const PackTask*>(arg);
  PackState& s = *t.s;
  const HalfState& h = *s.parts[t.part];
  const u32 b = s.partBase[t.part];
  const VertexLinks* links = h.links.data;
  size_t at = s.partStart[t.part];
  const size_t end = at + h.entries;
  for (u32 local = 0; local < h.counter; ++local) {
    const VertexLinks& r = links[local];
    const u32 v = b + local;
    s.outer[v] = static_cast<i32>(at);
    s.counts[v] = r.pixels;
    const i32 k = at + kPackReach <= end ? PackColumn<false>(r, b, v, s.inner + at, s.values + at)
                                         : PackColumn<true>(r, b, v, s.inner + at, s.values + at);
    at += static_cast<size_t>(k);
  }
  if (t.part == 0) return;
  u32* idx = s.L->index;
  const size_t cols = static_cast<size_t>(s.L->cols);
  for (size_t q = static_cast<size_t>(h.r0) * cols; q < static_cast<size_t>(h.r1) * cols; ++q) idx[q] += b;
}

void BuildPartTask(void* arg) {
  HalfState& h = **static_cast<HalfState**>(arg);
  CellTables& ct = *h.tables;
  // No more parts run at once than there are tables, so a free one turns up
  // at once (the wait only covers a part that has not yet let its go).
  i32 k = 0;
  for (;; k = (k + 1) % ct.count) {
    if (!ct.busy[k].exchange(true, std::memory_order_acquire)) break;
    if (k == ct.count - 1) std::this_thread::yield();
  }
  h.table = ct.table[k];
  h.gen = ct.gen[k];
  BilateralGrid_BuildRows(h);
  ct.gen[k] = h.gen + h.counter;
  ct.busy[k].store(false, std::memory_order_release);
}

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
    MMemFree(grid->mem, grid->cellTable[k]);
    grid->cellTable[k] = nullptr;
    grid->cellGen[k] = 0;
  }
  grid->cellTableSize = 0;
  grid->index = nullptr;
  grid->counts = nullptr;
  grid->B = Eigen::SparseMatrix<float>();
  grid->nVertices = 0;
  grid->nPixels = 0;
  grid->unitLinks = false;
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
  }
  // Keys grow with their bytes, so no key exceeds the key of 255: a key one
  // past it on an axis has no vertex, as one past the axis has none.
  L.reach[0] = L.lumaKey[255] + 1u;
  L.reach[1] = L.reach[2] = L.chromaKey[255] + 1u;
  L.stride[2] = 1;
  L.stride[1] = L.reach[2];
  L.stride[0] = L.reach[1] * L.reach[2];
  L.cells = L.reach[0] * L.stride[0];
  for (i32 v = 0; v < 256; ++v) {
    L.lumaCell[v] = L.lumaKey[v] * L.stride[0];
    L.c0Cell[v] = L.chromaKey[v] * L.stride[1];
    L.c1Cell[v] = L.chromaKey[v];
  }
  L.tileCols = (L.cols + S - 1) / S;

  // B keeps its arrays: the build refills them (a failed build releases them).
  MMemFree(grid->mem, grid->index);
  MMemFree(grid->mem, grid->counts);
  grid->index = nullptr;
  grid->counts = nullptr;
  grid->nVertices = 0;
  grid->unitLinks = false;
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
  // The cell tables stay with the grid while their size holds; a table
  // whose sums could pass 2^32 - 1 in this build (a part makes at most a
  // vertex per pixel and its seam adds at most as many) starts again from 0.
  if (grid->cellTableSize != L.cells) {
    for (i32 k = 0; k < kMaxParts; ++k) {
      MMemFree(grid->mem, grid->cellTable[k]);
      grid->cellTable[k] = nullptr;
    }
    grid->cellTableSize = L.cells;
  }
  // Parts that can run at once: the pool's workers and the calling thread
  // (which runs a part whose post is refused).
  const i32 threads = pool ? static_cast<i32>(WorkerPool_GetThreadCount(pool)) + 1 : 1;
  CellTables tables;
  tables.count = nParts < threads ? nParts : threads;
  // All parts together make at most a vertex per pixel, and the seams add
  // at most as many, whichever tables they use.
  const u64 needGen = 2ull * static_cast<u64>(grid->nPixels) + 2u;
  for (i32 k = 0; k < tables.count; ++k) {
    if (!grid->cellTable[k]) {
      grid->cellTable[k] = static_cast<u32*>(MMemAlloc(L.mem, sizeof(u32) * static_cast<size_t>(L.cells)));
      if (!grid->cellTable[k]) {
        BilateralGrid_Release(grid);
        return VL_NO_MEMORY;
      }
      grid->cellGen[k] = 0xFFFFFFFFu;  // cleared below
    }
    if (static_cast<u64>(grid->cellGen[k]) + needGen > 0xFFFFFFFFull) {
      std::memset(grid->cellTable[k], 0, sizeof(u32) * static_cast<size_t>(L.cells));
      grid->cellGen[k] = 0;
    }
    tables.table[k] = grid->cellTable[k];
    tables.gen[k] = grid->cellGen[k];
    tables.busy[k].store(false, std::memory_order_relaxed);
  }
  // The tiles of each part: the current and the last tile row, and the
  // seam's copy of the first, each tile with room for a vertex per pixel.
  MMemOwnedList tileMem(L.mem);
  const size_t cap = static_cast<size_t>(S) * static_cast<size_t>(S);
  for (i32 k = 0; k < nParts; ++k) {
    HalfState& h = parts[k];
    h.L = &L;
    h.r0 = tileRows * k / nParts * S;
    h.r1 = k == nParts - 1 ? L.rows : tileRows * (k + 1) / nParts * S;
    h.keepSeam = k > 0;
    h.tables = &tables;
    const size_t nTiles = static_cast<size_t>(h.keepSeam ? 3 : 2) * static_cast<size_t>(L.tileCols);
    PartTile* tiles = tileMem.Array<PartTile>(nTiles);
    u32* cells = tileMem.Array<u32>(nTiles * cap);
    u8* keys = tileMem.Array<u8>(nTiles * cap * 3);
    if (!tiles || !cells || !keys) {
      BilateralGrid_Release(grid);
      return VL_NO_MEMORY;
    }
    for (size_t i = 0; i < nTiles; ++i) tiles[i] = PartTile{0, 0, cells + i * cap, keys + 3 * i * cap};
    h.prev = tiles;
    h.cur = tiles + L.tileCols;
    h.seam = h.keepSeam ? tiles + 2 * L.tileCols : nullptr;
  }
  for (i32 k = 0; k < nParts; ++k) {
    HalfState& h = parts[k];
    h.links.mem = L.mem;
    h.links.data = static_cast<VertexLinks*>(grid->partLinks[k]);
    h.links.cap = grid->partLinksCap[k];
    grid->partLinks[k] = nullptr;
    grid->partLinksCap[k] = 0;
    partPtrs[k] = &h;
    // Room for a vertex per pixel of the part at once: a block that grew
    // tile by tile would copy its records and fault in the pages of every
    // block it passed through on a first build, and the order in which the
    // parts took those blocks would change from run to run. Only the pages
    // the records reach are ever touched.
    const size_t pixels = static_cast<size_t>(h.r1 - h.r0) * static_cast<size_t>(L.cols);
    if (!h.links.Reserve(pixels)) h.failed = true;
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
  for (i32 k = 0; k < nParts; ++k) {
    if (parts[k].failed || parts[k].links.failed) status = VL_NO_MEMORY;
    partBase[k] = total;
    total += parts[k].counter;
  }
  // Seams: each part's first tile row against the last tile row of the part
  // above it, matched through the first table: the upper tile's cells are
  // entered above every entry of the build, then the lower tile's cells
  // looked up.
  u32* seamTable = tables.table[0];
  u32 gen = tables.gen[0];
  for (i32 k = 1; k < nParts && status == VL_OK; ++k) {
    HalfState& lowerPart = parts[k];
    HalfState& upperPart = parts[k - 1];
    const u32 toUpper = partBase[k - 1] - partBase[k], toLower = partBase[k] - partBase[k - 1];
    for (i32 c = 0; c < L.tileCols; ++c) {
      const PartTile& lower = lowerPart.seam[c];
      const PartTile& upper = upperPart.prev[c];
      for (u32 i = 0; i < upper.count; ++i) seamTable[upper.cells[i]] = gen + 1 + i;
      for (u32 j = 0; j < lower.count; ++j) {
        const u32 e = seamTable[lower.cells[j]];
        if (e <= gen) continue;
        const u32 a = lower.base + j, b = upper.base + (e - gen - 1);
        VertexLinks& ra = lowerPart.links.data[a];
        VertexLinks& rb = upperPart.links.data[b];
        ra.link[kLinkUp] = b + toUpper;  // modulo 2^32: below the lower part's first vertex
        ra.has |= 1u << kLinkUp;
        rb.link[kLinkDown] = a + toLower;
        rb.has |= 1u << kLinkDown;
        ++lowerPart.entries;
        ++upperPart.entries;
      }
      gen += upper.count;
    }
  }
  tables.gen[0] = gen;
  for (i32 k = 0; k < tables.count; ++k) grid->cellGen[k] = tables.gen[k];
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
        BilateralGrid_ShapeMatrix(&grid->B, static_cast<Eigen::Index>(total), static_cast<Eigen::Index>(nnz));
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
  grid->unitLinks = true;
  return VL_OK;
}
