// Bilateral grid of a luma and chroma guide for the bilateral-grid solver.
//
// Every pixel is assigned to a vertex of a five-dimensional lattice: tile
// column, tile row (square tiles of side S) and a colour key of three bytes
// (Y / lumaStep, C0 / chromaStep, C1 / chromaStep, integer division; C0 and C1
// the two bytes of the pixel's chroma pair in memory order). A tile holds one
// vertex per occupied colour cell. The blur matrix B links each vertex to its
// lattice neighbours: B(v, v) = 10, and B(u, v) = B(v, u) = 1 for two vertices
// of one tile whose keys differ by one in exactly one component, or for
// vertices of one key in horizontally or vertically adjacent tiles.
//
// Vertex numbers are global and follow creation: tiles are finished tile row
// by tile row from the top, left to right within a row; a tile's vertices are
// numbered from the count of all vertices made before it. The pool build cuts
// the rows at tile-row boundaries into up to six parts built at once and
// joined at their seams; it gives the same numbers and the same B as the
// one-pass build. B is written column by column from each vertex's links
// (every position of B is linked once, so no entries are summed).
//
// Chroma layouts: when the chroma image has the luma's rows and cols, pixel
// (x, y) uses bytes 2x and 2x + 1 of chroma row y; otherwise (4:2:0,
// interleaved pairs at half height) pixels x and x + 1 of an even x share
// bytes x and x + 1 of chroma row y / 2. The half-height layout takes pixels
// in pairs: an odd last column has no partner and is assigned on its own with
// the pair's chroma.
//
// The build finds a pixel's vertex in a table over all cells the steps can
// reach (kept with the grid), not in its tile's hash: see cellTable below.
//
// Memory: the index, the tiles, the cell tables and the vertices' links come
// through MMemAlloc from the grid's handle (the process heap unless its owner
// sets one); B is an Eigen sparse matrix.
#ifndef VORLUNE_REFOCUS_DISPARITY_BILATERAL_GRID_H
#define VORLUNE_REFOCUS_DISPARITY_BILATERAL_GRID_H

#include <Eigen/SparseCore>
#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

typedef struct BilateralGrid {
  i32 nDims;       // key components, 3
  i32 nPixels;     // rows x cols of the guide
  u32 nVertices;
  u32* index;      // one vertex per pixel, raster order (nPixels entries, owned)
  u32* counts;     // pixels per vertex (nVertices entries, owned)
  Eigen::SparseMatrix<float> B;  // nVertices x nVertices, compressed
  // B's values are the build's: 10 on the diagonal, 1 at every other entry
  // (set by the build; cleared by whoever writes other values into B).
  bool unitLinks;
  MemHandle mem;   // where index and the build's arrays come from (0: the process heap)
  // Each part's vertex records, kept from one build to the next (released
  // with the grid): a part that came to another part's block would write
  // past the pages that part touched, and fault them in again on every
  // rebuild whose parts swap blocks.
  void* partLinks[6];
  size_t partLinksCap[6];  // records each holds
  // Cell tables, one for each part that can run at once (the pool's workers
  // and the calling thread), kept from one build to the next while the
  // number of cells holds (released with the grid): one entry per cell of
  // the keys the steps can reach, telling the vertex a part made last in
  // the cell. A part's entries are sums above the cellGen[k] it starts
  // from; every older entry stays at or below it.
  u32* cellTable[6];
  u32 cellGen[6];
  u32 cellTableSize;  // entries of each table
} BilateralGrid;

// One tile's vertices. The cell table is a small open-addressing hash from
// the linear cell index to the tile-local vertex, with 0xFFFF for an empty
// slot; it answers exactly as a dense table over all cells would, and is
// cleared through the cells it holds.
typedef struct BilateralGridTile {
  i32 nDims;      // 3
  i32 capacity;   // S x S: at most one vertex per pixel
  i32 cellCount;  // dims[0] x dims[1] x dims[2]
  u32 count;      // vertices made so far
  u8* keys;       // capacity x nDims, in creation order
  u32* cells;     // capacity linear cell indices, in creation order
  u16* table;     // hash slots (tableSize)
  u32 tableMask;  // tableSize - 1 (a power of two of at least 2 capacity)
  const i32* dims;  // the three axis sizes (shared, not owned)
  MemHandle mem;    // where keys, cells and table come from
} BilateralGridTile;

// No vertex.
#define BILATERAL_GRID_NONE 65535u

// Fills nPixels, index, counts, nVertices and B of a grid whose nDims is 3. blockSize
// loses its lowest bit (the tile side); chromaStep must be at least 3 and
// the axes are dims[0] = ceil(255 / lumaStep) and dims[1] = dims[2] =
// ceil(255 / (chromaStep - 2)). A key byte that would reach its axis size (a
// luma step dividing 255 puts Y = 255 there) is held at the last cell of the
// axis. VL_OK, VL_BAD_ARG (null or empty images, a tile side below 2 or above
// 254, a luma step below 1, a chroma step below 3), VL_NO_MEMORY.
i32 BilateralGrid_Build(BilateralGrid* grid, WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma,
                        i32 blockSize, i32 lumaStep, i32 chromaStep);

// Makes *m an n x n compressed matrix of nnz entries whose offsets and
// entries the caller writes in full (the last offset included). Eigen's
// resize clears the offsets; a matrix that has this shape already keeps
// them as they are instead, and its arrays their room.
inline void BilateralGrid_ShapeMatrix(Eigen::SparseMatrix<float>* m, Eigen::Index n, Eigen::Index nnz) {
  if (n == 0 || m->rows() != n || m->cols() != n || !m->isCompressed()) m->resize(n, n);
  m->data().clear();  // a growing array copies nothing of the old entries
  m->resizeNonZeros(nnz);
}

// Releases the index, the counts and B.
void BilateralGrid_Release(BilateralGrid* grid);

// One (row, col, value) entry of a matrix in the making.
typedef struct BilateralGridEntry {
  i32 r;
  i32 c;
  f32 v;
} BilateralGridEntry;

// The n x n compressed column matrix of `count` entries (rows and columns in
// [0, n)): each column's rows ascending, the values of one position summed in
// the entries' order. These are the arrays Eigen's setFromTriplets and
// makeCompressed give. The sorting arrays come from mem; out's own arrays
// keep their room when the size repeats, so a rebuild of the same size
// allocates nothing new there. With a pool its workers and the calling
// thread share the sorts and give the same arrays. VL_OK, or VL_NO_MEMORY
// (out then empty).
i32 BilateralGrid_CompressEntries(const BilateralGridEntry* entries, size_t count, u32 n,
                                  Eigen::SparseMatrix<float>* out, MemHandle mem = 0, WorkerPool* pool = nullptr);

// The tile-local vertex of the key's cell; BILATERAL_GRID_NONE when a key byte
// reaches its axis size, or the cell is empty and insert is false. With
// insert a new vertex is recorded (key, cell, table) and its index returned.
u32 BilateralGridTile_Lookup(BilateralGridTile* tile, const u8* key, bool insert);

// Tile storage from the process heap: VL_OK or VL_NO_MEMORY (nothing held).
i32 BilateralGridTile_Init(BilateralGridTile* tile, i32 capacity, const i32 dims[3]);
void BilateralGridTile_Free(BilateralGridTile* tile);
// Empties the tile, touching only the slots its vertices use.
void BilateralGridTile_Clear(BilateralGridTile* tile);
// dst (initialised with the same capacity and dims) becomes a copy of src.
void BilateralGridTile_Copy(BilateralGridTile* dst, const BilateralGridTile* src);

#endif
