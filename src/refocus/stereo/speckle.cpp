// Speckle filters, occlusion fill and 8-bit levels.
#include "refocus/stereo/speckle.h"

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
  return CensusStereo_FilterSpecklesBorderPooled(nullptr, mem, map, pitch, rows, cols, dMin, maxSize, maxDiff, top,
                                                 bottom, left, right);
}

namespace {

// The border filter on a pool, in three steps that give the serial scan's
// result. The serial scan labels a region from its first frame pixel and
// marks the region's frame pixels when it holds at most maxSize pixels; the
// map changes only at frame pixels already labelled, which no later growth
// reads, so a region is exactly a connected component of the map as it was
// on entry, and a frame pixel is marked when its component is small.
//   1. Row bands label every component piece inside their rows and count
//      each piece's pixels, saturated at maxSize + 1 (one byte per label).
//   2. On the calling thread the pieces that touch across a band edge are
//      joined (union-find over the label areas of the bands), their counts
//      summed with the same saturation.
//   3. Row bands mark their frame pixels whose component counts at most
//      maxSize.
// Label k of the band starting at pixel o = r0 * cols has the index o + k - 1
// in the type area (its count) and, in step 2, in the parent array that
// takes the place of the two stacks.
struct BorderBand {
  CensusStereoSpeckleBand s;
  i32 base;  // r0 * cols
  i32 cap;   // maxSize + 1
  const i32* parent;  // parents and counts by index
  const u8* sizes;
  i32 topEnd, bottomStart, leftEnd, rightStart;
};

void BorderLabelTask(void* arg) {
  BorderBand& bb = *static_cast<BorderBand*>(arg);
  CensusStereoSpeckleBand& b = bb.s;
  const i32 cols = b.cols;
  std::memset(b.labels, 0, sizeof(i32) * static_cast<size_t>(b.r1 - b.r0) * static_cast<size_t>(cols));
  for (i32 y = b.r0; y < b.r1; ++y) {
    const i16* row = MapAt(b, y, 0);
    const i32* lab = &LabelAt(b, y, 0);
    for (i32 x = 0; x < cols; ++x) {
      if (row[x] <= b.m || lab[x] != 0) continue;
      const i32 label = ++b.counter;
      const i32 size = Flood(b, y, x, label);
      b.types[label - 1] = static_cast<u8>(size < bb.cap ? size : bb.cap);
    }
  }
}

inline i32 FindRoot(const i32* parent, i32 i) {
  while (parent[i] != i) i = parent[i];
  return i;
}

i32 FindHalving(i32* parent, i32 i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

void BorderMarkTask(void* arg) {
  const BorderBand& bb = *static_cast<const BorderBand*>(arg);
  const CensusStereoSpeckleBand& b = bb.s;
  const i16 code = static_cast<i16>(b.m + CENSUS_CODE_SPECKLE);
  auto mark = [&](i32 y, i32 x0, i32 x1) {
    i16* row = MapAt(b, y, 0);
    const i32* lab = &LabelAt(b, y, 0);
    for (i32 x = x0; x < x1; ++x) {
      if (row[x] <= b.m) continue;
      if (bb.sizes[FindRoot(bb.parent, bb.base + lab[x] - 1)] <= b.maxSize) row[x] = code;
    }
  };
  for (i32 y = b.r0; y < b.r1; ++y) {
    if (y < bb.topEnd || y >= bb.bottomStart) {
      mark(y, 0, b.cols);
    } else {
      mark(y, 0, bb.leftEnd);
      mark(y, bb.rightStart, b.cols);
    }
  }
}

void BorderOnPool(WorkerPool* pool, u8* buf, const CensusStereoSpeckleBand& proto, i32 rows, i32 topEnd,
                  i32 bottomStart, i32 leftEnd, i32 rightStart) {
  const i32 cols = proto.cols;
  const i64 n = static_cast<i64>(rows) * cols;
  i32 count = CensusStereo_PoolBands(pool);
  if (count > rows) count = rows;
  BorderBand bands[VL_BAND_MAX];
  i32* labels = reinterpret_cast<i32*>(buf);
  u16* stackX = reinterpret_cast<u16*>(buf + 4 * n);
  u16* stackY = reinterpret_cast<u16*>(buf + 6 * n);
  u8* sizes = buf + 8 * n;
  i32* parent = reinterpret_cast<i32*>(buf + 4 * n);
  for (i32 k = 0; k < count; ++k) {
    const VlRowBand r = VlBand_Rows(rows, count, k);
    BorderBand& bb = bands[k];
    bb.s = proto;
    bb.base = r.first * cols;
    bb.s.labels = labels + bb.base;
    bb.s.stackX = stackX + bb.base;
    bb.s.stackY = stackY + bb.base;
    bb.s.types = sizes + bb.base;
    bb.s.r0 = r.first;
    bb.s.r1 = r.end;
    bb.s.counter = 0;
    bb.cap = proto.maxSize + 1;
    bb.parent = parent;
    bb.sizes = sizes;
    bb.topEnd = topEnd;
    bb.bottomStart = bottomStart;
    bb.leftEnd = leftEnd;
    bb.rightStart = rightStart;
  }
  VlBand_Run(pool, BorderLabelTask, bands, count);
  // The stacks are done with: their room holds the parents.
  for (i32 k = 0; k < count; ++k)
    for (i32 i = 0; i < bands[k].s.counter; ++i) parent[bands[k].base + i] = bands[k].base + i;
  const i32 cap = proto.maxSize + 1;
  for (i32 k = 1; k < count; ++k) {
    const i32 y = bands[k].s.r0;
    const i16* above = MapAt(proto, y - 1, 0);
    const i16* below = MapAt(proto, y, 0);
    const i32* labAbove = labels + static_cast<i64>(y - 1) * cols;
    const i32* labBelow = labels + static_cast<i64>(y) * cols;
    for (i32 x = 0; x < cols; ++x) {
      const i32 va = above[x], vb = below[x];
      if (va <= proto.m || vb <= proto.m || std::abs(va - vb) > proto.maxDiff) continue;
      i32 ra = FindHalving(parent, bands[k - 1].base + labAbove[x] - 1);
      i32 rb = FindHalving(parent, bands[k].base + labBelow[x] - 1);
      if (ra == rb) continue;
      if (rb < ra) std::swap(ra, rb);
      parent[rb] = ra;
      const i32 sum = sizes[ra] + sizes[rb];
      sizes[ra] = static_cast<u8>(sum < cap ? sum : cap);
    }
  }
  VlBand_Run(pool, BorderMarkTask, bands, count);
}

}  // namespace

i32 CensusStereo_FilterSpecklesBorderPooled(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols,
                                            i32 dMin, i32 maxSize, i32 maxDiff, i32 top, i32 bottom, i32 left,
                                            i32 right) {
  if (rows <= 0 || cols <= 0) return VL_OK;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  u8* buf = static_cast<u8*>(MMemAlloc(mem, n * 9));
  if (!buf) return VL_NO_MEMORY;
  CensusStereoSpeckleBand b = MakeProto(map, pitch, cols, dMin, maxSize, maxDiff);
  // Frame widths beyond the map cover all of it; overlapping sides are
  // visited once.
  const i32 topEnd = Clamp(top, 0, rows);
  const i32 bottomStart = Clamp(rows - bottom, topEnd, rows);
  const i32 leftEnd = Clamp(left, 0, cols);
  const i32 rightStart = Clamp(cols - right, leftEnd, cols);
  // Counts saturate in one byte: the pooled form serves sizes up to 254.
  if (pool && maxSize >= 0 && maxSize < 255 && rows > 1) {
    BorderOnPool(pool, buf, b, rows, topEnd, bottomStart, leftEnd, rightStart);
    MMemFree(mem, buf);
    return VL_OK;
  }
  std::memset(buf, 0, n * 4);
  SliceBuffer(buf, rows, cols, 1, rows, &b);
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

void CensusStereo_FillOcclusionsRows(void* arg) {
  const CensusStereoOcclusionBand& b = *static_cast<const CensusStereoOcclusionBand*>(arg);
  const i32 m = b.dMin * 16;
  const i16 code = static_cast<i16>(m + CENSUS_CODE_OCCLUDED);
  const i32 cols = b.cols;
  for (i32 y = b.first; y < b.end; ++y) {
    i16* v = b.map + static_cast<i64>(y) * b.pitch;
    u16* conf = b.conf + static_cast<i64>(y) * b.confPitch;
    i32 x = 0;
    if (v[0] <= m) {
      i32 x0 = 1;
      while (x0 < cols && v[x0] <= m) ++x0;
      if (x0 >= cols) continue;  // no valid value in the row
      const i32 d0 = v[x0] >> 4;
      if (std::abs(d0 - x0) <= 1) {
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
  const CensusStereoOcclusionBand proto{map, pitch, conf, confPitch, cols, dMin, fillConf, 0, rows};
  VlBand_RunRows(pool, CensusStereo_FillOcclusionsRows, proto, rows, pool ? 16 : 1, false,
                 [](CensusStereoOcclusionBand& r, VlRowBand b, i32) {
                   r.first = b.first;
                   r.end = b.end;
                 });
}

void CensusStereo_LevelTable(u8* table, i32 N) {
  for (i32 i = 0; i < kLevelTableSize; ++i)
    table[i] = N == 0 ? 0 : static_cast<u8>((255 * i + 8 * N) / (16 * N));
}

void CensusStereo_DisparityToU8Rows(void* arg) {
  const CensusStereoLevelBand& b = *static_cast<const CensusStereoLevelBand*>(arg);
  for (i32 y = b.first; y < b.end; ++y) {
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
  const CensusStereoLevelBand proto{map, out, pitch, cols, dMin * 16, table, 0, rows};
  VlBand_RunRows(pool, CensusStereo_DisparityToU8Rows, proto, rows, pool ? 4 : 1, false,
                 [](CensusStereoLevelBand& r, VlRowBand b, i32) {
                   r.first = b.first;
                   r.end = b.end;
                 });
}
