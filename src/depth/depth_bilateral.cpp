/*
 * Groups the pixels of an image into vertices, one per colour key present in each square cell, and
 * does disparity work on the vertices instead of the pixels. BuildGrid numbers the vertices and
 * records each pixel's vertex; the solver and the weighted median both start from that and end by
 * handing one result per vertex back to its pixels. The solver gets its neighbour matrix from
 * BilateralGrid_Build, turns it in place into a smoothness term, adds the confidences and solves.
 * The BlurAxes functions stand apart from the grid and work on five matrices supplied by the
 * caller.
 */
#include "depth/depth_bilateral.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "depth/depth_sparse.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

constexpr i32 kBins = 32;

// Holds pointers only: the arrays come from the MMemOwnedList passed to BuildGrid, so a Grid must
// not be used after that list is gone.
struct Grid {
  i32 s = 8, cols = 0, rows = 0, n = 0;
  i32* key = nullptr;        // per vertex
  i32* cell = nullptr;       // per vertex
  i32* count = nullptr;      // pixels per vertex
  i32* cellStart = nullptr;  // vertices of cell c: cellStart[c] .. cellStart[c + 1] - 1
  i32* sorted = nullptr;     // per cell, its vertices ordered by key
};

// Three digits in base 65, each 0..31, so adding 1, 65 or 4225 moves one channel up a bin without
// a carry into the next. Bytes (255, 16, 8) give bins 31, 2, 1 and key 130975 + 130 + 1 = 131106.
inline i32 KeyOf(const u8* p) { return 4225 * (p[0] >> 3) + 65 * (p[1] >> 3) + (p[2] >> 3); }
// Repacks a key without gaps into 0..32767 to index a table: key 131106 becomes 31 * 1024 + 2 * 32
// + 1 = 31809.
inline i32 Bin(i32 key) { return (key / 4225) * kBins * kBins + ((key % 4225) / 65) * kBins + key % 65; }

// Vertices of the grid: cell by cell, inside a cell in order of first pixel.
// A cell holds at most 256 pixels, so its vertices are counted in 32 bits.
bool BuildGrid(MMemOwnedList* own, const u8* guide, i32 pitch, i32 w, i32 h, i32* vertexMap, Grid* g) {
  g->s = static_cast<i64>(w) * h >= 97201 ? 16 : 8;
  g->cols = (w + g->s - 1) / g->s;
  g->rows = (h + g->s - 1) / g->s;
  const size_t px = static_cast<size_t>(w) * h, cells = static_cast<size_t>(g->cols) * g->rows;
  // Per-vertex arrays are sized by the pixel count, the upper bound reached when no two pixels of
  // a cell share a key.
  g->key = own->Array<i32>(px);
  g->cell = own->Array<i32>(px);
  g->count = own->ZeroArray<i32>(px);
  g->cellStart = own->Array<i32>(cells + 1);
  g->sorted = own->Array<i32>(px);
  // Maps a colour bin to its vertex in the current cell; -1 means the bin has not been met there
  // yet.
  i32* local = own->Array<i32>(kBins * kBins * kBins);
  if (!g->key || !g->cell || !g->count || !g->cellStart || !g->sorted || !local) return false;
  std::fill(local, local + kBins * kBins * kBins, -1);
  i32 n = 0;
  for (i32 cy = 0; cy < g->rows; ++cy)
    for (i32 cx = 0; cx < g->cols; ++cx) {
      const i32 c = cy * g->cols + cx;
      g->cellStart[c] = n;
      for (i32 y = cy * g->s; y < std::min(h, (cy + 1) * g->s); ++y)
        for (i32 x = cx * g->s; x < std::min(w, (cx + 1) * g->s); ++x) {
          const i32 k = KeyOf(guide + static_cast<size_t>(y) * pitch + 3 * x), b = Bin(k);
          if (local[b] < 0) {
            local[b] = n;
            g->key[n] = k;
            g->cell[n] = c;
            ++n;
          }
          ++g->count[local[b]];
          vertexMap[static_cast<size_t>(y) * w + x] = local[b];
        }
      // Clears just the bins this cell used, which is cheaper than refilling 32768 entries per
      // cell. Without it the next cell would add its pixels to this cell's vertices.
      for (i32 v = g->cellStart[c]; v < n; ++v) local[Bin(g->key[v])] = -1;
      // The vertices keep their first-pixel numbers; only this index list is sorted, so that Find
      // can search a cell by key.
      std::iota(g->sorted + g->cellStart[c], g->sorted + n, g->cellStart[c]);
      std::sort(g->sorted + g->cellStart[c], g->sorted + n, [g](i32 a, i32 b) { return g->key[a] < g->key[b]; });
    }
  // The extra last entry closes the final cell, so cellStart[c + 1] can be read for every cell.
  g->cellStart[cells] = n;
  g->n = n;
  return true;
}

// The vertex of `key` in cell c, or -1.
i32 Find(const Grid& g, i32 c, i32 key) {
  // Binary search over the cell's sorted list. Keys within a cell are distinct, so at most one
  // vertex matches; an empty cell gives a == e and -1.
  const i32* a = g.sorted + g.cellStart[c];
  const i32* e = g.sorted + g.cellStart[c + 1];
  const i32* it = std::lower_bound(a, e, key, [&g](i32 v, i32 k) { return g.key[v] < k; });
  return it != e && g.key[*it] == key ? *it : -1;
}

}  // namespace

namespace depthgrid {

i32 BilateralGrid_Build(MemHandle mem, f32** values, i32** indices, i32* vertexMap, const u8* guide, i32 pixels,
                        i32 w, i32 h, i32 pitch) {
  *values = nullptr;
  *indices = nullptr;
  // vertexMap receives w * h entries, so a smaller `pixels` is refused before anything is written
  // to it.
  if (w < 1 || h < 1 || pixels < static_cast<i64>(w) * h) return 0;
  MMemOwnedList own(mem);
  Grid g;
  if (!BuildGrid(&own, guide, pitch, w, h, vertexMap, &g)) return 0;
  // Edges in the order they are found, each in both directions: per cell,
  // the keys one bin up in each channel, then the same key in the cell above
  // and in the cell to the left.
  const size_t maxEdges = 10 * static_cast<size_t>(g.n);  // each vertex has at most ten neighbours
  i32* er = own.Array<i32>(maxEdges + 1);
  i32* ec = own.Array<i32>(maxEdges + 1);
  if (!er || !ec) return 0;
  size_t ne = 0;
  // Stores both directions, which keeps the matrix symmetric.
  auto edge = [&](i32 a, i32 b) {
    er[ne] = a;
    ec[ne++] = b;
    er[ne] = b;
    ec[ne++] = a;
  };
  for (i32 c = 0; c < g.cols * g.rows; ++c) {
    for (i32 v = g.cellStart[c]; v < g.cellStart[c + 1]; ++v) {
      const i32 k = g.key[v], b2 = k % 65, b1 = (k % 4225) / 65, b0 = k / 4225;
      // Bin 31 has no neighbour above it, so the search is skipped.
      if (b2 + 1 < kBins) {
        const i32 u = Find(g, c, k + 1);
        if (u >= 0) edge(v, u);
      }
      if (b1 + 1 < kBins) {
        const i32 u = Find(g, c, k + 65);
        if (u >= 0) edge(v, u);
      }
      if (b0 + 1 < kBins) {
        const i32 u = Find(g, c, k + 4225);
        if (u >= 0) edge(v, u);
      }
    }
    const i32 cx = c % g.cols, cy = c / g.cols;
    for (i32 v = g.cellStart[c]; v < g.cellStart[c + 1]; ++v) {
      // Looking only up and left finds each adjacent pair once, from its later cell; looking down
      // and right as well would enter every edge twice.
      if (cy > 0) {
        const i32 u = Find(g, c - g.cols, g.key[v]);
        if (u >= 0) edge(v, u);
      }
      if (cx > 0) {
        const i32 u = Find(g, c - 1, g.key[v]);
        if (u >= 0) edge(v, u);
      }
    }
  }
  // Layout: the diagonal in slots 0..n-1, slot n spare in the values, then the off-diagonal
  // entries row by row. In the index array slots 0..n hold the row starts, so bi[n] is the total
  // entry count.
  const size_t entries = static_cast<size_t>(g.n) + 1 + ne;
  f32* bv = static_cast<f32*>(MMemAlloc(mem, sizeof(f32) * entries));
  i32* bi = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * entries));
  i32* fill = own.ZeroArray<i32>(static_cast<size_t>(g.n) + 1);
  if (!bv || !bi || !fill) {
    MMemFree(mem, bv);
    MMemFree(mem, bi);
    return 0;
  }
  // First use of fill: slot v + 1 counts the entries of row v.
  for (size_t t = 0; t < ne; ++t) ++fill[er[t] + 1];
  bi[0] = g.n + 1;
  // Each count is read into the next row start before its slot is reused as the row's write
  // position. With three vertices and one edge 0-1, bi becomes 4, 5, 6, 6, matching 3 + 1 + 2
  // entries.
  for (i32 v = 0; v < g.n; ++v) {
    bi[v + 1] = bi[v] + fill[v + 1];
    fill[v + 1] = bi[v];  // next free entry of row v
    bv[v] = 10.0f;
  }
  for (size_t t = 0; t < ne; ++t) {
    const i32 at = fill[er[t] + 1]++;
    bi[at] = ec[t];
    bv[at] = 1.0f;
  }
  *values = bv;
  *indices = bi;
  return g.n;
}

}  // namespace depthgrid

// Returns 0 on every path, so the result does not tell a caller whether the map was refined.
i32 BilateralSolver_Refine(MemHandle mem, const u8* guide, u8* map, const f32* confidence, i32 w, i32 h) {
  if (w < 1 || h < 1) return 0;
  const size_t px = static_cast<size_t>(w) * h;
  MMemOwnedList own(mem);
  i32* vmap = own.Array<i32>(px);
  if (!vmap) return 0;
  f32* B = nullptr;
  i32* Bi = nullptr;
  const i32 n = depthgrid::BilateralGrid_Build(mem, &B, &Bi, vmap, guide, static_cast<i32>(px), w, h, 3 * w);
  // The matrix arrays belong to this function once the build returns them; the destructor releases
  // them on each later exit.
  struct Free {
    MemHandle m;
    f32* v;
    i32* i;
    ~Free() {
      MMemFree(m, v);
      MMemFree(m, i);
    }
  } freeB{mem, B, Bi};
  if (n < 1) return 0;
  const size_t entries = static_cast<size_t>(Bi[n]);
  f32* m = own.ZeroArray<f32>(n);
  f32* d = own.Array<f32>(n);
  f32* Bd = own.Array<f32>(n);
  f32* c = own.ZeroArray<f32>(n);
  f32* t = own.ZeroArray<f32>(n);
  f32* y = own.Array<f32>(n);
  f32* Av = own.Array<f32>(entries);
  i32* Ai = own.Array<i32>(entries);
  f32* Dv = own.Array<f32>(static_cast<size_t>(n) + 1);
  i32* Di = own.Array<i32>(static_cast<size_t>(n) + 1);
  if (!m || !d || !Bd || !c || !t || !y || !Av || !Ai || !Dv || !Di) return 0;
  const i32 P = (w + 127) & ~127;
  // m is the number of pixels in each vertex, at least 1.
  for (size_t p = 0; p < px; ++p) m[vmap[p]] += 1.0f;
  for (i32 v = 0; v < n; ++v) d[v] = 1.0f;
  // Looks for a scaling d with d * (B d) = m, so that the rows of D B D sum to about the pixel
  // counts. A lone vertex of 40 pixels gets d = sqrt(1 * 40 / 10) = 2 and stays there, as 2 * (10
  // * 2) = 40.
  for (int round = 0; round < 5; ++round) {
    Msr_MulVector(B, Bi, d, Bd, n);
    for (i32 v = 0; v < n; ++v) d[v] = std::sqrt(d[v] * m[v] / Bd[v]);
  }
  // Overwrites B with 16 (M - D B D), so it is no longer the blur matrix from here on. Its rows
  // sum to about zero, so a constant map costs nothing; the lone vertex above gets 16 * (40 - 40)
  // = 0.
  for (i32 i = 0; i < n; ++i) {
    for (i32 q = Bi[i]; q < Bi[i + 1]; ++q) B[q] = -16.0f * d[i] * B[q] * d[Bi[q]];
    B[i] = 16.0f * (m[i] - d[i] * B[i] * d[i]);
  }
  for (i32 yy = 0; yy < h; ++yy)
    for (i32 x = 0; x < w; ++x) {
      const size_t p = static_cast<size_t>(yy) * w + x;
      c[vmap[p]] += confidence[p];
      t[vmap[p]] += confidence[p] * static_cast<f32>(map[static_cast<size_t>(yy) * P + x]);
    }
  // The solver starts from the confidence-weighted mean: values 100 and 50 with confidences 1 and
  // 0.25 give 112.5 / 1.25 = 90. Vertices with almost no confidence start at 0.
  for (i32 v = 0; v < n; ++v) y[v] = c[v] > 0.0001f ? t[v] / c[v] : 0.0f;
  // A purely diagonal matrix: every row start is n + 1, so no row has off-diagonal entries and the
  // sum below fits in the entry count of B.
  for (i32 v = 0; v < n; ++v) {
    Dv[v] = c[v];
    Di[v] = n + 1;
  }
  Di[n] = n + 1;
  Msr_Add(Av, Ai, B, Bi, Dv, Di, n);
  // Divides each equation by its diagonal, right side included, which leaves the solution the same
  // while evening out the scale of the rows. Near-zero diagonals are skipped to avoid a huge
  // factor.
  for (i32 i = 0; i < n; ++i) {
    const f32 a = Av[i];
    if (std::fabs(a) <= 0.0001f) continue;
    t[i] /= a;
    const f32 inv = 1.0f / a;
    for (i32 q = Ai[i]; q < Ai[i + 1]; ++q) Av[q] *= inv;
    Av[i] = 1.0f;
  }
  // Nothing has been written to the map yet, so a failed solve leaves it whole.
  if (!Msr_SolveBiCG(mem, y, Av, Ai, t, n)) return 0;
  for (i32 yy = 0; yy < h; ++yy)
    for (i32 x = 0; x < w; ++x) {
      const f32 v = y[vmap[static_cast<size_t>(yy) * w + x]];
      // A result outside the byte range, or NaN, fails the test and the pixel keeps its input
      // value; others are truncated, so 99.9 gives 99.
      if (v >= 0.0f && v < 256.0f) map[static_cast<size_t>(yy) * P + x] = static_cast<u8>(static_cast<i32>(v));
    }
  return 0;
}

i32 BilateralGrid_WeightedMedian(const u8* guide, u8* map, i32 capacity, i32 w, i32 h, i32 pitch) {
  if (w < 1 || h < 1) return 0;
  const size_t px = static_cast<size_t>(w) * h;
  MMemOwnedList own(0);
  i32* vmap = own.Array<i32>(px);
  if (!vmap) return 0;
  Grid g;
  if (!BuildGrid(&own, guide, pitch, w, h, vmap, &g)) return 0;
  // A capacity of 0 or less means no limit; above the limit the map is left untouched.
  if (capacity > 0 && g.n > capacity) return 0;
  i64* sum = own.ZeroArray<i64>(g.n);
  i32* mean = own.Array<i32>(g.n);
  u8* value = own.Array<u8>(g.n);
  if (!sum || !mean || !value) return 0;
  for (size_t p = 0; p < px; ++p) sum[vmap[p]] += map[p];
  for (i32 v = 0; v < g.n; ++v) mean[v] = static_cast<i32>(sum[v] / g.count[v]);
  // The cap of 3 a channel keeps the exponent below from going negative: 15 - 3 - 3 - 9 = 0 at the
  // far corner. Ten pixels one cell and one bin away weigh 10 << 13 = 81920.
  auto d3 = [](i32 a, i32 b) { return std::min(std::abs(a - b), 3); };
  for (i32 v = 0; v < g.n; ++v) {
    i64 hist[256] = {};
    const i32 cx = g.cell[v] % g.cols, cy = g.cell[v] / g.cols, kv = g.key[v];
    for (i32 yy = std::max(0, cy - 3); yy <= std::min(g.rows - 1, cy + 3); ++yy)
      for (i32 xx = std::max(0, cx - 3); xx <= std::min(g.cols - 1, cx + 3); ++xx) {
        const i32 c = yy * g.cols + xx;
        for (i32 u = g.cellStart[c]; u < g.cellStart[c + 1]; ++u) {
          const i32 ku = g.key[u];
          const i32 e = 15 - std::abs(yy - cy) - std::abs(xx - cx) - d3(ku / 4225, kv / 4225) -
                        d3((ku % 4225) / 65, (kv % 4225) / 65) - d3(ku % 65, kv % 65);
          hist[mean[u]] += static_cast<i64>(g.count[u]) << e;
        }
      }
    i64 total = 0;
    for (i64 b : hist) total += b;
    // Takes the first value at which the running weight reaches half: weights 3 at 10 and 5 at 20
    // start from 4, leave 1, then go below 1 at 20. The vertex itself adds at least 1 << 15, so
    // leading empty bins cannot end the search.
    i64 rem = total / 2;
    i32 out = 255;
    for (i32 b = 0; b < 256; ++b) {
      rem -= hist[b];
      if (rem < 1) {
        out = b;
        break;
      }
    }
    value[v] = static_cast<u8>(out);
  }
  // Medians were formed from the means alone, so the order in which vertices were handled has no
  // effect.
  for (size_t p = 0; p < px; ++p) map[p] = value[vmap[p]];
  return g.n;
}

void BilateralGrid_BlurAxes(f32* x, const f32* const values[5], const i32* const indices[5], i32 n) {
  if (n < 1) return;
  MMemOwnedList own(0);
  f32* acc = own.Array<f32>(n);
  f32* tmp = own.Array<f32>(n);
  if (!acc || !tmp) return;
  // The sum gathers in acc because all five products need the unblurred x, which is replaced only
  // at the end.
  for (i32 i = 0; i < n; ++i) acc[i] = 10.0f * x[i];
  for (int k = 0; k < 5; ++k) {
    Msr_MulVector(values[k], indices[k], x, tmp, n);
    for (i32 i = 0; i < n; ++i) acc[i] += tmp[i];
  }
  std::memcpy(x, acc, sizeof(f32) * n);
}

namespace {

// Entries of n + 1 plus every pair (i, j != i): the most any result holds.
size_t MaxEntries(i32 n) { return static_cast<size_t>(n) + 1 + static_cast<size_t>(n) * (n - 1); }

void Scaled(f32* rv, i32* ri, const f32* sv, const i32* si, i32 n, f32 k) {
  for (i32 i = 0; i <= n; ++i) ri[i] = si[i];
  for (i32 q = n + 1; q < si[n]; ++q) ri[q] = si[q];
  for (i32 i = 0; i < n; ++i) rv[i] = k * sv[i];
  for (i32 q = n + 1; q < si[n]; ++q) rv[q] = k * sv[q];
}

}  // namespace

void BilateralGrid_BlurAxesLeft(f32* rv, i32* ri, const f32* sv, const i32* si, const f32* const values[5],
                                const i32* const indices[5], i32 n) {
  if (n < 1) return;
  // Room for a full matrix grows with the square of n: 1000 vertices need 1000001 entries in each
  // array.
  const size_t cap = MaxEntries(n);
  MMemOwnedList own(0);
  f32* accV = own.Array<f32>(cap);
  i32* accI = own.Array<i32>(cap);
  f32* prodV = own.Array<f32>(cap);
  i32* prodI = own.Array<i32>(cap);
  f32* sumV = own.Array<f32>(cap);
  i32* sumI = own.Array<i32>(cap);
  if (!accV || !accI || !prodV || !prodI || !sumV || !sumI) return;
  Scaled(accV, accI, sv, si, n, 10.0f);
  for (int k = 0; k < 5; ++k) {
    Msr_Multiply(prodV, prodI, values[k], indices[k], sv, si, n);
    Msr_Add(sumV, sumI, accV, accI, prodV, prodI, n);
    // sumI[n] is the entry count of the sum, so only the filled part is copied back for the next
    // round.
    std::memcpy(accV, sumV, sizeof(f32) * sumI[n]);
    std::memcpy(accI, sumI, sizeof(i32) * sumI[n]);
  }
  // The result is written after the last read of sv and si, so it may share their storage.
  std::memcpy(rv, accV, sizeof(f32) * accI[n]);
  std::memcpy(ri, accI, sizeof(i32) * accI[n]);
}

void BilateralGrid_BlurAxesSum(f32* rv, i32* ri, const f32* sv, const i32* si, const f32* const values[5],
                               const i32* const indices[5], i32 n) {
  if (n < 1) return;
  const size_t cap = MaxEntries(n);
  MMemOwnedList own(0);
  f32* bV = own.Array<f32>(cap);
  i32* bI = own.Array<i32>(cap);
  f32* tV = own.Array<f32>(cap);
  i32* tI = own.Array<i32>(cap);
  f32* sS = own.Array<f32>(cap);
  i32* sI = own.Array<i32>(cap);
  if (!bV || !bI || !tV || !tI || !sS || !sI) return;
  std::memcpy(bV, values[0], sizeof(f32) * indices[0][n]);
  std::memcpy(bI, indices[0], sizeof(i32) * indices[0][n]);
  // Adding the five matrices first leaves a single product with S, where the Left form does five;
  // the two agree up to rounding.
  for (int k = 1; k < 5; ++k) {
    Msr_Add(tV, tI, bV, bI, values[k], indices[k], n);
    std::memcpy(bV, tV, sizeof(f32) * tI[n]);
    std::memcpy(bI, tI, sizeof(i32) * tI[n]);
  }
  // tV and tI are free again here, as the last sum has already been copied to bV and bI.
  Msr_Multiply(tV, tI, bV, bI, sv, si, n);
  Scaled(sS, sI, sv, si, n, 10.0f);
  Msr_Add(rv, ri, tV, tI, sS, sI, n);
}
