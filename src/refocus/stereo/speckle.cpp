// Speckle filters, occlusion fill and 8-bit levels.
#include "refocus/stereo/speckle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_stereo_types.h"
#include "refocus/stereo/stereo_bands.h"

namespace {

constexpr i32 kLevelTableSize = 2048;
constexpr u16 kLeadingConf = 2048;

inline i16* MapAt(const CensusStereoSpeckleBand& b, i32 y, i32 x) {
  return b.map + static_cast<i64>(y) * b.pitch + x;
}
inline i32& LabelAt(const CensusStereoSpeckleBand& b, i32 y, i32 x) {
  return b.labels[static_cast<i64>(y - b.r0) * b.cols + x];
}

// Gives p the label and grows its region with the explicit stack; returns
// the region's size. A pixel is pushed once, when it is labelled, so the
// stack never holds more entries than the band has pixels. The region is the
// closure of p over unlabelled neighbours, whatever order they are visited
// in; the order here is below, above, right, left.
i32 Flood(const CensusStereoSpeckleBand& b, i32 y, i32 x, i32 label) {
  const i32 cols = b.cols, m = b.m, maxDiff = b.maxDiff, top = b.r0, last = b.r1 - 1;
  const i64 pitch = b.pitch;
  u16* const sx = b.stackX;
  u16* const sy = b.stackY;
  LabelAt(b, y, x) = label;
  i32 sp = 0;
  i32 size = 0;
  i32 cy = y, cx = x;
  for (;;) {
    const i16* mrow = b.map + static_cast<i64>(cy) * pitch + cx;
    i32* lrow = b.labels + static_cast<i64>(cy - top) * cols + cx;
    const i32 v = *mrow;
    auto visit = [&](i32* lab, const i16* val, i32 ny, i32 nx) {
      if (*lab != 0) return;
      const i32 nv = *val;
      if (nv <= m || std::abs(nv - v) > maxDiff) return;
      *lab = label;
      sx[sp] = static_cast<u16>(nx);
      sy[sp] = static_cast<u16>(ny);
      ++sp;
    };
    if (cy < last) visit(lrow + cols, mrow + pitch, cy + 1, cx);
    if (cy > top) visit(lrow - cols, mrow - pitch, cy - 1, cx);
    if (cx < cols - 1) visit(lrow + 1, mrow + 1, cy, cx + 1);
    if (cx > 0) visit(lrow - 1, mrow - 1, cy, cx - 1);
    ++size;
    if (sp == 0) break;
    --sp;
    cx = sx[sp];
    cy = sy[sp];
  }
  return size;
}

// Gives p a new label and grows its region; returns the region's type (1
// small, 0 large) and records it under the label.
u8 GrowRegion(CensusStereoSpeckleBand& b, i32 y, i32 x) {
  const i32 label = ++b.counter;
  const u8 type = Flood(b, y, x, label) <= b.maxSize ? 1 : 0;
  b.types[label - 1] = type;
  return type;
}

// Slices the working buffer for `count` bands of bandRows rows (the last to
// rows): labels, column stack, row stack, types.
void SliceBuffer(u8* buf, i32 rows, i32 cols, i32 count, i32 bandRows, CensusStereoSpeckleBand* bands) {
  const i64 n = static_cast<i64>(rows) * cols;
  i32* labels = reinterpret_cast<i32*>(buf);
  u16* stackX = reinterpret_cast<u16*>(buf + 4 * n);
  u16* stackY = reinterpret_cast<u16*>(buf + 6 * n);
  u8* types = buf + 8 * n;
  const i64 b = static_cast<i64>(bandRows) * cols;
  for (i32 k = 0; k < count; ++k) {
    bands[k].labels = labels + k * b;
    bands[k].stackX = stackX + k * b;
    bands[k].stackY = stackY + k * b;
    bands[k].types = types + k * b;
    const VlRowBand r = VlBand_Rows(rows, count, k);
    bands[k].r0 = r.first;
    bands[k].r1 = r.end;
    bands[k].counter = 0;
  }
}

// A band task with its label rows cleared by the task itself.
struct ClearedBand {
  CensusStereoSpeckleBand s;
  PoolTaskFn fn;
};

void ClearedBandTask(void* arg) {
  ClearedBand& c = *static_cast<ClearedBand*>(arg);
  std::memset(c.s.labels, 0, sizeof(i32) * static_cast<size_t>(c.s.r1 - c.s.r0) * static_cast<size_t>(c.s.cols));
  c.fn(&c.s);
}

i32 RunSpeckle(WorkerPool* pool, MemHandle mem, const CensusStereoSpeckleBand& proto, i32 rows, PoolTaskFn fn) {
  const i32 cols = proto.cols;
  if (rows <= 0 || cols <= 0) return VL_OK;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  u8* buf = static_cast<u8*>(MMemAlloc(mem, n * 9));
  if (!buf) return VL_NO_MEMORY;
  CensusStereoSpeckleBand bands[4];
  for (auto& b : bands) b = proto;
  if (!pool) {
    std::memset(buf, 0, n * 4);
    SliceBuffer(buf, rows, cols, 1, rows, bands);
    fn(&bands[0]);
  } else {
    // Every band's labels lie in its own rows of the label area; the
    // bands of rows / 4 rows (the last to rows) cover it all.
    SliceBuffer(buf, rows, cols, 4, rows / 4, bands);
    ClearedBand tasks[4];
    for (i32 k = 0; k < 4; ++k) tasks[k] = ClearedBand{bands[k], fn};
    VlBand_Run(pool, ClearedBandTask, tasks, 4);
  }
  MMemFree(mem, buf);
  return VL_OK;
}

CensusStereoSpeckleBand MakeProto(i16* map, i32 pitch, i32 cols, i32 dMin, i32 maxSize, i32 maxDiff) {
  CensusStereoSpeckleBand b{};
  b.map = map;
  b.pitch = pitch;
  b.cols = cols;
  b.m = dMin * 16;
  b.maxSize = maxSize;
  b.maxDiff = maxDiff;
  return b;
}

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

u32 CensusStereo_SpeckleWorkSize(i32 rows, i32 cols) {
  return static_cast<u32>(rows) * static_cast<u32>(cols) * 9u;
}

void CensusStereo_SpeckleSeed(CensusStereoSpeckleBand* band, i32 y, i32 x) {
  CensusStereoSpeckleBand& b = *band;
  i16* p = MapAt(b, y, x);
  if (*p <= b.m) return;
  const i32 label = LabelAt(b, y, x);
  if (label != 0) {
    if (b.types[label - 1] == 1) *p = static_cast<i16>(b.m + CENSUS_CODE_SPECKLE);
    return;
  }
  if (GrowRegion(b, y, x) == 1) *p = static_cast<i16>(b.m + CENSUS_CODE_SPECKLE);
}

void CensusStereo_FilterSpecklesRows(void* arg) {
  CensusStereoSpeckleBand* b = static_cast<CensusStereoSpeckleBand*>(arg);
  for (i32 y = b->r0; y < b->r1; ++y)
    for (i32 x = 0; x < b->cols; ++x) CensusStereo_SpeckleSeed(b, y, x);
}

void CensusStereo_FilterSpecklesGuardedRows(void* arg) {
  CensusStereoSpeckleBand& b = *static_cast<CensusStereoSpeckleBand*>(arg);
  const i16 code = static_cast<i16>(b.m + CENSUS_CODE_SPECKLE);
  for (i32 y = b.r0; y < b.r1; ++y) {
    const u8* g = b.guard + static_cast<i64>(y) * b.guardPitch;
    for (i32 x = 0; x < b.cols; ++x) {
      i16* p = MapAt(b, y, x);
      if (*p <= b.m) continue;
      const bool guarded = g[x] >= b.guardThreshold;
      const i32 label = LabelAt(b, y, x);
      if (label != 0 && !guarded) {
        if (b.types[label - 1] == 1) *p = code;
        continue;
      }
      // No label yet, or a guarded pixel: a region of its own.
      if (GrowRegion(b, y, x) == 1 && !guarded) *p = code;
    }
  }
}

i32 CensusStereo_FilterSpeckles(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin,
                                i32 maxSize, i32 maxDiff) {
  return RunSpeckle(pool, mem, MakeProto(map, pitch, cols, dMin, maxSize, maxDiff), rows,
                    CensusStereo_FilterSpecklesRows);
}

i32 CensusStereo_FilterSpecklesGuarded(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, const u8* guard,
                                       i32 guardPitch, i32 rows, i32 cols, i32 guardThreshold, i32 dMin, i32 maxSize,
                                       i32 maxDiff) {
  CensusStereoSpeckleBand proto = MakeProto(map, pitch, cols, dMin, maxSize, maxDiff);
  proto.guard = guard;
  proto.guardPitch = guardPitch;
  proto.guardThreshold = guardThreshold;
  return RunSpeckle(pool, mem, proto, rows, CensusStereo_FilterSpecklesGuardedRows);
}

i32 CensusStereo_FilterSpecklesBorder(MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 maxSize,
                                      i32 maxDiff, i32 top, i32 bottom, i32 left, i32 right) {
  if (rows <= 0 || cols <= 0) return VL_OK;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  u8* buf = static_cast<u8*>(MMemAlloc(mem, n * 9));
  if (!buf) return VL_NO_MEMORY;
  std::memset(buf, 0, n * 4);
  CensusStereoSpeckleBand b = MakeProto(map, pitch, cols, dMin, maxSize, maxDiff);
  SliceBuffer(buf, rows, cols, 1, rows, &b);
  // Frame widths beyond the map cover all of it; overlapping sides are
  // visited once.
  const i32 topEnd = Clamp(top, 0, rows);
  const i32 bottomStart = Clamp(rows - bottom, topEnd, rows);
  const i32 leftEnd = Clamp(left, 0, cols);
  const i32 rightStart = Clamp(cols - right, leftEnd, cols);
  for (i32 y = 0; y < topEnd; ++y)
    for (i32 x = 0; x < cols; ++x) CensusStereo_SpeckleSeed(&b, y, x);
  for (i32 y = topEnd; y < bottomStart; ++y) {
    for (i32 x = 0; x < leftEnd; ++x) CensusStereo_SpeckleSeed(&b, y, x);
    for (i32 x = rightStart; x < cols; ++x) CensusStereo_SpeckleSeed(&b, y, x);
  }
  for (i32 y = bottomStart; y < rows; ++y)
    for (i32 x = 0; x < cols; ++x) CensusStereo_SpeckleSeed(&b, y, x);
  MMemFree(mem, buf);
  return VL_OK;
}

namespace {

// Grows the region of (y, x) under `label` until it is known to be large:
// more than `limit` pixels taken, or a joining neighbour already labelled
// (which belongs to a region found large before: a region found whole and
// small would have taken this pixel). Returns whether it is large. Pixels
// pushed but not yet taken when growth stops keep the label, so that later
// seeds of the same region meet it.
bool FloodBounded(const CensusStereoSpeckleBand& b, i32 y, i32 x, i32 label, i32 limit) {
  const i32 cols = b.cols, rows = b.r1, m = b.m, maxDiff = b.maxDiff;
  u16* const sx = b.stackX;
  u16* const sy = b.stackY;
  LabelAt(b, y, x) = label;
  sx[0] = static_cast<u16>(x);
  sy[0] = static_cast<u16>(y);
  i32 sp = 1, size = 0;
  while (sp > 0) {
    --sp;
    const i32 cx = sx[sp], cy = sy[sp];
    if (++size > limit) return true;
    const i32 v = *MapAt(b, cy, cx);
    const i32 nx[4] = {cx, cx, cx + 1, cx - 1};
    const i32 ny[4] = {cy + 1, cy - 1, cy, cy};
    for (i32 k = 0; k < 4; ++k) {
      const i32 qx = nx[k], qy = ny[k];
      if (qx < 0 || qx >= cols || qy < 0 || qy >= rows) continue;
      const i32 q = *MapAt(b, qy, qx);
      if (q <= m || std::abs(q - v) > maxDiff) continue;
      i32& lab = LabelAt(b, qy, qx);
      if (lab == label) continue;
      if (lab != 0) return true;
      lab = label;
      sx[sp] = static_cast<u16>(qx);
      sy[sp] = static_cast<u16>(qy);
      ++sp;
    }
  }
  return false;
}

}  // namespace

void CensusStereo_LabelRegionsOutside(const i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 maxDiff, i32 lo,
                                      i32 hi, i32 minSize, u8* buf, const i32** labels, const u8** large) {
  const size_t n = rows > 0 && cols > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(cols) : 0;
  std::memset(buf, 0, n * 4);
  // The flood only reads the map.
  CensusStereoSpeckleBand b = MakeProto(const_cast<i16*>(map), pitch, cols, dMin, minSize, maxDiff);
  SliceBuffer(buf, rows, cols, 1, rows, &b);
  *labels = b.labels;
  *large = b.types;
  // Growth stops as soon as a region is known to be large, so a large
  // region costs about minSize pixels per seed that reaches it first.
  for (i32 y = 0; y < rows; ++y) {
    const i16* row = map + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < cols; ++x) {
      const i32 v = row[x];
      if (v <= b.m || (v >= lo && v <= hi) || LabelAt(b, y, x) != 0) continue;
      const i32 label = ++b.counter;
      b.types[label - 1] = FloodBounded(b, y, x, label, minSize) ? 1 : 0;
    }
  }
}

namespace {

// The border filter followed by the guarded filter, from one labelling.
//
// In both scans a region is a connected component: the map changes only at
// pixels already labelled, which no later growth reads, and a guarded pixel
// that already has a label starts a region that cannot grow. So the border
// scan marks a frame pixel when its component in the whole map is small, and
// the guarded scan marks an unguarded pixel when its component in its band,
// on the map the border scan left, is small. The border scan removes pixels
// of small components only, which leaves every other component as it was
// and splits a small one into smaller pieces, all small again (same size
// limit); so the guarded scan marks an unguarded pixel exactly when its
// component in its band of the map on entry is small. Both judgements come
// from the components of the map on entry:
//   1. Row bands (sub-bands of the guarded filter's bands) split their rows
//      into runs of joined pixels and join the runs of neighbouring rows
//      (union-find over run ids, a run's id being its first pixel's index),
//      counting pixels per root, saturated at maxSize + 1.
//   2. On the calling thread the sub-bands of one guarded band are joined.
//   3. Row bands note in the label of each pixel whether its piece (its
//      component in its guarded band) is small.
//   4. On the calling thread the guarded bands are joined: the roots then
//      count whole components.
//   5. Row bands mark: a frame pixel whose component is small, and an
//      unguarded pixel whose piece is small.
// Working buffer (9 bytes a pixel): a label per pixel (run id + 1, 0 for no
// disparity; after step 3 negated for a small piece), a parent per id, a
// count per id.
struct CompBand {
  i16* map;
  i32 pitch;
  i32 cols;
  i32 m;
  i32 maxSize;
  i32 maxDiff;
  i32* labels;
  i32* parent;
  u8* sizes;
  const u8* guard;  // null: no guarded filter
  i32 guardPitch;
  i32 guardThreshold;
  i32 topEnd, bottomStart, leftEnd, rightStart;
  i32 r0, r1;
  // How step 3 runs: 0 not at all (one guarded band: pieces are whole
  // components, the labels stay run ids), 1 as a task of its own, 2 at the
  // end of the labelling task (a guarded band of one sub-band has its pieces
  // once its labelling is done).
  i32 pieces;
};

i32 FindHalving(i32* parent, i32 i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

inline i32 Root(const i32* parent, i32 i) {
  while (parent[i] != i) i = parent[i];
  return i;
}

inline void Unite(i32* parent, u8* sizes, i32 cap, i32 a, i32 b) {
  a = FindHalving(parent, a);
  b = FindHalving(parent, b);
  if (a == b) return;
  if (b < a) std::swap(a, b);
  parent[b] = a;
  const i32 sum = sizes[a] + sizes[b];
  sizes[a] = static_cast<u8>(sum < cap ? sum : cap);
}

// Joins the runs of rows y - 1 and y wherever two pixels above each other
// join.
void UniteRows(const CompBand& b, i32 y) {
  const i32 cols = b.cols, cap = b.maxSize + 1;
  const i16* v = b.map + static_cast<i64>(y) * b.pitch;
  const i16* u = v - b.pitch;
  const i32* lab = b.labels + static_cast<i64>(y) * cols;
  const i32* labU = lab - cols;
  i32 lastA = 0, lastB = 0;
  for (i32 x = 0; x < cols; ++x) {
    const i32 la = labU[x], lb = lab[x];
    if (la == 0 || lb == 0 || std::abs(v[x] - u[x]) > b.maxDiff) continue;
    if (la == lastA && lb == lastB) continue;
    lastA = la;
    lastB = lb;
    Unite(b.parent, b.sizes, cap, la - 1, lb - 1);
  }
}

void PieceRows(const CompBand& b);

void CompLabelTask(void* arg) {
  const CompBand& b = *static_cast<const CompBand*>(arg);
  const i32 cols = b.cols, m = b.m, maxDiff = b.maxDiff, cap = b.maxSize + 1;
  for (i32 y = b.r0; y < b.r1; ++y) {
    const i16* v = b.map + static_cast<i64>(y) * b.pitch;
    i32* lab = b.labels + static_cast<i64>(y) * cols;
    const i32 rowBase = y * cols;
    i32 x = 0;
    while (x < cols) {
      if (v[x] <= m) {
        lab[x++] = 0;
        continue;
      }
      const i32 id = rowBase + x;
      i32 e = x + 1;
      while (e < cols && v[e] > m && std::abs(v[e] - v[e - 1]) <= maxDiff) ++e;
      for (i32 k = x; k < e; ++k) lab[k] = id + 1;
      b.parent[id] = id;
      b.sizes[id] = static_cast<u8>(e - x < cap ? e - x : cap);
      x = e;
    }
    if (y > b.r0) UniteRows(b, y);
  }
  if (b.pieces == 2) PieceRows(b);
}

void PieceRows(const CompBand& b) {
  for (i32 y = b.r0; y < b.r1; ++y) {
    i32* lab = b.labels + static_cast<i64>(y) * b.cols;
    i32 prev = 0, out = 0;
    for (i32 x = 0; x < b.cols; ++x) {
      const i32 l = lab[x];
      if (l == 0) continue;
      if (l != prev) {
        const i32 r = Root(b.parent, l - 1);
        out = b.sizes[r] <= b.maxSize ? -(r + 1) : r + 1;
        prev = l;
      }
      lab[x] = out;
    }
  }
}

void CompPieceTask(void* arg) { PieceRows(*static_cast<const CompBand*>(arg)); }

void CompMarkTask(void* arg) {
  const CompBand& b = *static_cast<const CompBand*>(arg);
  const i16 code = static_cast<i16>(b.m + CENSUS_CODE_SPECKLE);
  for (i32 y = b.r0; y < b.r1; ++y) {
    i16* v = b.map + static_cast<i64>(y) * b.pitch;
    const i32* lab = b.labels + static_cast<i64>(y) * b.cols;
    const u8* g = b.guard ? b.guard + static_cast<i64>(y) * b.guardPitch : nullptr;
    const bool frameRow = y < b.topEnd || y >= b.bottomStart;
    i32 prev = 0;
    bool prevSmall = false;
    for (i32 x = 0; x < b.cols; ++x) {
      const i32 l = lab[x];
      if (l == 0) continue;
      const bool unguarded = g && g[x] < b.guardThreshold;
      bool mark = l < 0 && unguarded;
      if (!mark && (b.pieces == 0 ? unguarded || frameRow || x < b.leftEnd || x >= b.rightStart
                                  : frameRow || x < b.leftEnd || x >= b.rightStart)) {
        if (l != prev) {
          prevSmall = b.sizes[Root(b.parent, (l < 0 ? -l : l) - 1)] <= b.maxSize;
          prev = l;
        }
        mark = prevSmall;
      }
      if (mark) v[x] = code;
    }
  }
}

}  // namespace

i32 CensusStereo_FilterSpecklesBorderGuarded(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, const u8* guard,
                                             i32 guardPitch, i32 rows, i32 cols, i32 guardThreshold, i32 dMin,
                                             i32 maxSize, i32 maxDiff, i32 top, i32 bottom, i32 left, i32 right) {
  if (rows <= 0 || cols <= 0) return VL_OK;
  // Counts saturate in one byte and run ids are 32-bit: larger limits and
  // maps take the two scans.
  if (maxSize < 0 || maxSize > 254 || static_cast<i64>(rows) * cols >= INT32_MAX) {
    const i32 st = CensusStereo_FilterSpecklesBorder(mem, map, pitch, rows, cols, dMin, maxSize, maxDiff, top, bottom,
                                                     left, right);
    if (st != VL_OK || !guard) return st;
    return CensusStereo_FilterSpecklesGuarded(pool, mem, map, pitch, guard, guardPitch, rows, cols, guardThreshold,
                                              dMin, maxSize, maxDiff);
  }
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  u8* buf = static_cast<u8*>(MMemAlloc(mem, n * 9));
  if (!buf) return VL_NO_MEMORY;
  CompBand proto{};
  proto.map = map;
  proto.pitch = pitch;
  proto.cols = cols;
  proto.m = dMin * 16;
  proto.maxSize = maxSize;
  proto.maxDiff = maxDiff;
  proto.labels = reinterpret_cast<i32*>(buf);
  proto.parent = reinterpret_cast<i32*>(buf + 4 * n);
  proto.sizes = buf + 8 * n;
  proto.guard = guard;
  proto.guardPitch = guardPitch;
  proto.guardThreshold = guardThreshold;
  // Frame widths beyond the map cover all of it.
  proto.topEnd = Clamp(top, 0, rows);
  proto.bottomStart = Clamp(rows - bottom, proto.topEnd, rows);
  proto.leftEnd = Clamp(left, 0, cols);
  proto.rightStart = Clamp(cols - right, proto.leftEnd, cols);
  // The guarded filter's bands (four of rows / 4 rows on a pool, the last to
  // rows; one without), each cut into sub-bands for the pool's threads.
  const i32 guardedBands = pool ? 4 : 1;
  i32 per = pool ? CensusStereo_PoolBands(pool) / 4 : 1;
  if (per < 1) per = 1;
  if (per * guardedBands > VL_BAND_MAX) per = VL_BAND_MAX / guardedBands;
  CompBand bands[VL_BAND_MAX];
  i32 owner[VL_BAND_MAX];
  i32 count = 0;
  const i32 h = rows / guardedBands;
  for (i32 k = 0; k < guardedBands; ++k) {
    const i32 first = k * h, end = k == guardedBands - 1 ? rows : (k + 1) * h;
    for (i32 j = 0; j < per; ++j) {
      const VlRowBand r = VlBand_Rows(end - first, per, j);
      if (r.end <= r.first) continue;
      bands[count] = proto;
      bands[count].r0 = first + r.first;
      bands[count].r1 = first + r.end;
      owner[count++] = k;
    }
  }
  const i32 pieces = guardedBands == 1 ? 0 : (per == 1 ? 2 : 1);
  for (i32 k = 0; k < count; ++k) bands[k].pieces = pieces;
  VlBand_Run(pool, CompLabelTask, bands, count);
  for (i32 k = 1; k < count; ++k)
    if (owner[k] == owner[k - 1]) UniteRows(proto, bands[k].r0);
  if (pieces == 1) VlBand_Run(pool, CompPieceTask, bands, count);
  // Step 4 joins the pieces through their roots, which step 3 wrote into the
  // labels.
  {
    const i32 cap = maxSize + 1;
    for (i32 k = 1; k < count; ++k) {
      if (owner[k] == owner[k - 1]) continue;
      const i32 y = bands[k].r0;
      const i16* v = map + static_cast<i64>(y) * pitch;
      const i16* u = v - pitch;
      const i32* lab = proto.labels + static_cast<i64>(y) * cols;
      const i32* labU = lab - cols;
      for (i32 x = 0; x < cols; ++x) {
        const i32 la = labU[x], lb = lab[x];
        if (la == 0 || lb == 0 || std::abs(v[x] - u[x]) > maxDiff) continue;
        Unite(proto.parent, proto.sizes, cap, (la < 0 ? -la : la) - 1, (lb < 0 ? -lb : lb) - 1);
      }
    }
  }
  VlBand_Run(pool, CompMarkTask, bands, count);
  MMemFree(mem, buf);
  return VL_OK;
}

void CensusStereo_FillOcclusionsRows(void* arg) {
  const CensusStereoOcclusionBand& b = *static_cast<const CensusStereoOcclusionBand*>(arg);
  const i32 m = b.dMin * 16;
  const i16 code = static_cast<i16>(m + CENSUS_CODE_OCCLUDED);
  const i32 cols = b.cols;
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    i16* v = b.map + static_cast<i64>(y) * b.pitch;
    u16* conf = b.conf + static_cast<i64>(y) * b.confPitch;
    i32 x = 0;
    if (v[0] <= m) {
      i32 x0 = 1;
      while (x0 < cols && v[x0] <= m) ++x0;
      if (x0 >= cols) continue;  // no valid value in the row
      // The columns left of the first valid one are at least partly the
      // strip the other view does not see; they take that value whenever it
      // is seen itself (its match at most one column past the edge), also
      // when the strip is wider than its disparity: the columns in between
      // were coded occluded, and nothing nearer on the row speaks for them.
      const i32 d0 = v[x0] >> 4;
      if (x0 >= d0 - 1) {
        for (i32 k = 0; k < x0; ++k) {
          if (v[k] != code) continue;
          v[k] = v[x0];
          conf[k] = kLeadingConf;
        }
      }
      x = x0;
    }
    // v[x] is valid here.
    while (x + 1 < cols) {
      if (v[x + 1] > m) {
        ++x;
        continue;
      }
      i32 r = x + 2;
      while (r < cols && v[r] <= m) ++r;
      if (r >= cols) break;  // the gap runs to the row's end
      const i32 a = v[x] >> 4;
      const i32 step = (v[r] >> 4) - a;
      if (step >= 3) {
        i32 s = x + 1;
        while (s < r) {
          if (v[s] != code) {
            ++s;
            continue;
          }
          i32 e = s;
          while (e < r && v[e] == code) ++e;
          if (std::abs(step - (e - s)) <= 2) {
            for (i32 k = s; k < e; ++k) {
              v[k] = v[x];
              conf[k] = b.fillConf;
            }
          }
          s = e;
        }
      }
      x = r;
    }
  }
}

void CensusStereo_FillOcclusions(WorkerPool* pool, i16* map, i32 pitch, u16* conf, i32 confPitch, i32 rows, i32 cols,
                                 i32 dMin, u16 fillConf) {
  if (rows <= 0 || cols <= 0) return;
  const CensusStereoOcclusionBand proto{{0, rows}, map, pitch, conf, confPitch, cols, dMin, fillConf};
  VlBand_RunRows(pool, CensusStereo_FillOcclusionsRows, proto, rows, pool ? 16 : 1);
}

void CensusStereo_LevelTable(u8* table, i32 N) {
  for (i32 i = 0; i < kLevelTableSize; ++i)
    table[i] = N == 0 ? 0 : static_cast<u8>((255 * i + 8 * N) / (16 * N));
}

void CensusStereo_DisparityToU8Rows(void* arg) {
  const CensusStereoLevelBand& b = *static_cast<const CensusStereoLevelBand*>(arg);
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    const i16* v = b.map + static_cast<i64>(y) * b.pitch;
    u8* o = b.out + static_cast<i64>(y) * b.pitch;
    for (i32 x = 0; x < b.cols; ++x) {
      const i32 i = v[x] - b.m;
      o[x] = i > 0 ? b.table[i < kLevelTableSize ? i : kLevelTableSize - 1] : 0;
    }
  }
}

void CensusStereo_DisparityToU8(WorkerPool* pool, const i16* map, u8* out, i32 pitch, i32 rows, i32 cols, i32 dMin,
                                i32 N) {
  if (rows <= 0 || cols <= 0) return;
  u8 table[kLevelTableSize];
  CensusStereo_LevelTable(table, N);
  const CensusStereoLevelBand proto{{0, rows}, map, out, pitch, cols, dMin * 16, table};
  VlBand_RunRows(pool, CensusStereo_DisparityToU8Rows, proto, rows, pool ? 4 : 1);
}
