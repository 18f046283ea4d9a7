// The vertical-then-horizontal cross mean: column strips with a ring of
// column-sum rows, or whole-volume column sums when the strips do not fit.
#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/cross_aggregate.h"
#include "refocus/stereo/cross_mean_rows.h"
#include "refocus/stereo/stereo_bands.h"

namespace {

inline size_t Sz(i32 v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// Bands that follow the pool's threads, never fewer than four.
i32 BandsFor(WorkerPool* pool) { return CensusStereo_PoolBands(pool); }

// The vertical-then-horizontal mean of rows rowStart .. rowEnd - 1 with the
// row running sums P of the vertical segment sums kept in a ring of
// mask + 1 entries (D u32 each): pixel x reads P(x - left) and
// P(x + right + 1), so a ring wider than the longest left arm plus the
// longest right arm plus one holds every entry still needed while P is
// extended ahead of x. Row -1 of the column sums reads as zeroRow. With
// mask = ~0 the ring is a whole row of width + 1 entries.
template <VlPath Path>
void MeanVHRowsRing(const u16* V, const u16* zeroRow, i32 VPitch, const u8* up, const u8* down, const u8* left,
                    const u8* right, i32 armPitch, u8* output, i32 outputPitch, i32 width, i32 D, u16* N, u32* ring,
                    u32 mask, i32 rowStart, i32 rowEnd) {
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * armPitch;
    const u8* upRow = up + ao;
    const u8* downRow = down + ao;
    const u8* leftRow = left + ao;
    const u8* rightRow = right + ao;
    N[0] = 0;
    for (i32 x = 0; x < width; ++x) N[x + 1] = static_cast<u16>(N[x] + upRow[x] + downRow[x] + 1);
    for (i32 d = 0; d < D; ++d) ring[d] = 0;
    i32 next = 1;  // the next entry of P to form
    u8* out = output + static_cast<ptrdiff_t>(y) * outputPitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 lo = x - leftRow[x];
      const i32 hi = x + rightRow[x] + 1;
      for (; next <= hi; ++next) {
        const i32 xs = next - 1;
        const i32 yl = y - upRow[xs] - 1;
        const u16* a = V + static_cast<ptrdiff_t>(y + downRow[xs]) * VPitch + static_cast<ptrdiff_t>(xs) * D;
        const u16* b = (yl >= 0 ? V + static_cast<ptrdiff_t>(yl) * VPitch : zeroRow) + static_cast<ptrdiff_t>(xs) * D;
        CensusStereo_AccumulateDifference<Path>(ring + static_cast<ptrdiff_t>(static_cast<u32>(xs) & mask) * D, a, b,
                                                ring + static_cast<ptrdiff_t>(static_cast<u32>(next) & mask) * D, D);
      }
      const u32 n = static_cast<u16>(N[hi] - N[lo]);
      CensusStereo_MeanOfDifference<Path>(ring + static_cast<ptrdiff_t>(static_cast<u32>(hi) & mask) * D,
                                          ring + static_cast<ptrdiff_t>(static_cast<u32>(lo) & mask) * D, n,
                                          out + static_cast<ptrdiff_t>(x) * D, D, nullptr);
    }
  }
}

struct MeanRingRec {
  const u16* V;
  const u16* zeroRow;
  i32 VPitch;
  const u8* up;
  const u8* down;
  const u8* left;
  const u8* right;
  i32 armPitch;
  u8* output;
  i32 outputPitch;
  i32 width;
  i32 D;
  u16* counts;
  u32* ring;
  u32 mask;
  i32 rowStart;
  i32 rowEnd;
};

template <VlPath P>
void MeanRingTask(void* args) {
  const MeanRingRec& r = *static_cast<const MeanRingRec*>(args);
  MeanVHRowsRing<P>(r.V, r.zeroRow, r.VPitch, r.up, r.down, r.left, r.right, r.armPitch, r.output, r.outputPitch,
                    r.width, r.D, r.counts, r.ring, r.mask, r.rowStart, r.rowEnd);
}

// Scratch of one band of the ring-windowed means: the count row and the ring.
size_t RingBandBytes(i32 width, i32 D, size_t entries) {
  return ((2 * (Sz(width) + 1) + 15) & ~static_cast<size_t>(15)) + entries * Sz(D) * 4;
}

struct ArmExtent {
  i32 left, right, up, down;  // the longest arm of each kind
};

struct ExtentRec {
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  i32 armPitch;
  i32 width;
  i32 rowStart, rowEnd;
  ArmExtent e;
};

void ExtentTask(void* args) {
  ExtentRec& r = *static_cast<ExtentRec*>(args);
  u8 l = 0, rt = 0, u = 0, d = 0;
  for (i32 y = r.rowStart; y < r.rowEnd; ++y) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * r.armPitch;
    for (i32 x = 0; x < r.width; ++x) {
      l = r.left[o + x] > l ? r.left[o + x] : l;
      rt = r.right[o + x] > rt ? r.right[o + x] : rt;
      u = r.up[o + x] > u ? r.up[o + x] : u;
      d = r.down[o + x] > d ? r.down[o + x] : d;
    }
  }
  r.e = ArmExtent{l, rt, u, d};
}

// Row bands on the pool, their extents merged.
ArmExtent LongestArms(WorkerPool* pool, const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                      i32 height, i32 width) {
  ArmExtent e{0, 0, 0, 0};
  if (height < 1) return e;
  i32 bands = pool ? BandsFor(pool) : 1;
  if (bands > height) bands = height;
  ExtentRec recs[VL_BAND_MAX];
  for (i32 i = 0; i < bands; ++i) {
    const VlRowBand b = VlBand_Rows(height, bands, i);
    recs[i] = ExtentRec{left, right, up, down, armPitch, width, b.first, b.end, e};
  }
  VlBand_Run(pool, ExtentTask, recs, bands);
  for (i32 i = 0; i < bands; ++i) {
    e.left = recs[i].e.left > e.left ? recs[i].e.left : e.left;
    e.right = recs[i].e.right > e.right ? recs[i].e.right : e.right;
    e.up = recs[i].e.up > e.up ? recs[i].e.up : e.up;
    e.down = recs[i].e.down > e.down ? recs[i].e.down : e.down;
  }
  return e;
}

// Entries of the row-sum ring for arms up to the extent: a power of two above
// the longest left plus right arm plus one, or a whole row (mask ~0) when
// that is not smaller.
size_t RingEntries(const ArmExtent& e, i32 columns, u32* mask) {
  size_t entries = 1;
  while (entries < static_cast<size_t>(e.left + e.right + 2)) entries *= 2;
  *mask = static_cast<u32>(entries - 1);
  if (entries >= Sz(columns) + 1) {
    entries = Sz(columns) + 1;
    *mask = ~0u;
  }
  return entries;
}

// A column strip of the vertical-then-horizontal mean that never builds the
// column sums of the whole volume: it keeps the sums of its columns, widened
// by the longest arms on both sides, for a ring of rows as tall as the
// longest up arm plus the longest down arm plus two, and advances them row by
// row. The sums agree with whole-volume ones modulo 2^16, which is all the
// differences need. The costs of the columns beside the strip come from
// copies taken before any strip writes (the mean may run in place).
struct StripRec {
  const u8* cost;
  i32 costPitch;
  u8* out;
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  i32 armPitch;
  i32 height;
  i32 width;
  i32 D;
  i32 c0, c1;        // output columns
  i32 hx0, hx1;      // summed columns
  const u8* zoneL;   // copies of columns hx0 .. c0 - 1 (pitch zoneLPitch, from column hx0)
  i32 zoneLPitch;
  const u8* zoneR;   // copies from column zoneRx0, holding c1 .. hx1 - 1
  i32 zoneRPitch;
  i32 zoneRx0;
  u16* rows;         // the ring of column-sum rows, ringRows of (hx1 - hx0) * D
  i32 ringRows;
  const u16* zero;   // (hx1 - hx0) * D zeros: the sums of row -1
  u16* counts;       // hx1 - hx0 + 1
  u32* prefix;       // the row-sum ring
  u32 mask;
  i32 maxUp, maxDown;
};

inline void AddRow(const u16* __restrict prev, const u8* __restrict s, u16* __restrict v, ptrdiff_t n) {
  for (ptrdiff_t e = 0; e < n; ++e) v[e] = static_cast<u16>(prev[e] + s[e]);
}

// The costs of row t at summed column i: the left copy, the volume or the
// right copy.
struct RowSources {
  const u8* zl;
  const u8* mid;
  const u8* zr;
  i32 nl, nlm;  // columns before the volume's, and before the right copy's
  const u8* At(i32 i, i32 D) const {
    const u8* base = i < nl ? zl : (i < nlm ? mid : zr);
    return base + static_cast<ptrdiff_t>(i) * D;
  }
};

RowSources SourcesOf(const StripRec& r, i32 t) {
  const i32 D = r.D;
  RowSources src;
  src.nl = r.c0 - r.hx0;
  src.nlm = r.c1 - r.hx0;
  // Each base is biased so that column i (counted from hx0) sits at i * D.
  src.zl = r.zoneL + static_cast<ptrdiff_t>(t) * r.zoneLPitch;
  src.mid = r.cost + static_cast<ptrdiff_t>(t) * r.costPitch + static_cast<ptrdiff_t>(r.hx0) * D;
  src.zr = r.zoneR + static_cast<ptrdiff_t>(t) * r.zoneRPitch + static_cast<ptrdiff_t>(r.hx0 - r.zoneRx0) * D;
  return src;
}

void FormRow(const StripRec& r, const u16* prev, u16* v, i32 t) {
  const i32 D = r.D;
  const RowSources src = SourcesOf(r, t);
  const i32 cw = r.hx1 - r.hx0;
  AddRow(prev, src.zl, v, static_cast<ptrdiff_t>(src.nl) * D);
  AddRow(prev + static_cast<ptrdiff_t>(src.nl) * D, src.mid + static_cast<ptrdiff_t>(src.nl) * D,
         v + static_cast<ptrdiff_t>(src.nl) * D, static_cast<ptrdiff_t>(src.nlm - src.nl) * D);
  AddRow(prev + static_cast<ptrdiff_t>(src.nlm) * D, src.zr + static_cast<ptrdiff_t>(src.nlm) * D,
         v + static_cast<ptrdiff_t>(src.nlm) * D, static_cast<ptrdiff_t>(cw - src.nlm) * D);
}

// Columns ahead whose costs and column sums are fetched early.
constexpr i32 kAhead = 8;

// Row by row: the column sums of the row the longest down arm reaches are
// formed column by column just ahead of the running sum that reads them, and
// the running sum's step at a pixel's upper end gives that pixel's means in
// the same pass.
template <VlPath Path, bool Aligned>
void StripTask(void* args) {
  const StripRec& r = *static_cast<const StripRec*>(args);
  const i32 D = r.D;
  const i32 cw = r.hx1 - r.hx0;
  const ptrdiff_t rowLen = static_cast<ptrdiff_t>(cw) * D;
  const i32 R = r.ringRows;
  const u32 mask = r.mask;
  i32 formed = 0;  // rows of column sums formed so far
  const i32 span = r.maxUp + r.maxDown + 2;
  const u16* slot[512];
  for (i32 y = 0; y < r.height; ++y) {
    const i32 need = y + r.maxDown < r.height - 1 ? y + r.maxDown : r.height - 1;
    // All rows but the last one due are formed whole; the last one, when
    // there is one, column by column in the sweep below.
    for (; formed < need; ++formed) {
      const i32 t = formed;
      FormRow(r, t == 0 ? r.zero : r.rows + static_cast<ptrdiff_t>((t - 1) % R) * rowLen,
              r.rows + static_cast<ptrdiff_t>(t % R) * rowLen, t);
    }
    const bool fuse = formed == need;
    u16* fv = r.rows + static_cast<ptrdiff_t>(need % R) * rowLen;
    const u16* fp = need == 0 ? r.zero : r.rows + static_cast<ptrdiff_t>((need - 1) % R) * rowLen;
    const RowSources fsrc = SourcesOf(r, need);
    if (fuse) ++formed;
    i32 fcol = 0;  // columns of row `need` formed so far
    // slot[k]: the sums of row y - maxUp - 1 + k.
    for (i32 k = 0; k < span; ++k) {
      const i32 t = y - r.maxUp - 1 + k;
      slot[k] = t < 0 ? r.zero : (t < r.height ? r.rows + static_cast<ptrdiff_t>(t % R) * rowLen : nullptr);
    }
    const ptrdiff_t ao = static_cast<ptrdiff_t>(y) * r.armPitch;
    const u8* upRow = r.up + ao + r.hx0;
    const u8* downRow = r.down + ao + r.hx0;
    const u8* leftRow = r.left + ao;
    const u8* rightRow = r.right + ao;
    u16* N = r.counts;
    N[0] = 0;
    for (i32 i = 0; i < cw; ++i) N[i + 1] = static_cast<u16>(N[i] + upRow[i] + downRow[i] + 1);
    // Only differences of the row sums are read, so they may start from zero
    // at the row's lowest lower end instead of at hx0: the summed columns
    // left of every pixel's arm are skipped.
    i32 first = cw;
    for (i32 x = r.c0; x < r.c1; ++x) {
      const i32 lo = x - leftRow[x] - r.hx0;
      first = lo < first ? lo : first;
    }
    u32* P = r.prefix;
    u32* P0 = P + static_cast<ptrdiff_t>(static_cast<u32>(first) & mask) * D;
    for (i32 d = 0; d < D; ++d) P0[d] = 0;
    i32 next = first + 1;  // the next entry of the row sums, counted from hx0
    u8* out = r.out + static_cast<ptrdiff_t>(y) * r.costPitch;
    const auto form = [&](i32 upTo) {
      if (!fuse) return;
      for (; fcol < upTo; ++fcol) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(fcol) * D;
        if (fcol + kAhead < cw) {
          const u8* c = fsrc.At(fcol + kAhead, D);
          for (i32 e = 0; e < D; e += 64) __builtin_prefetch(c + e);
        }
        AddRow(fp + o, fsrc.At(fcol, D), fv + o, D);
      }
    };
    const auto step = [&](i32 i) {  // forms P(i + 1)
      const u16* a = slot[r.maxUp + 1 + downRow[i]] + static_cast<ptrdiff_t>(i) * D;
      const u16* b = slot[r.maxUp - upRow[i]] + static_cast<ptrdiff_t>(i) * D;
      u32* q = P + static_cast<ptrdiff_t>(static_cast<u32>(i + 1) & mask) * D;
      CensusStereo_AccumulateDifference<Path, Aligned>(P + static_cast<ptrdiff_t>(static_cast<u32>(i) & mask) * D, a,
                                                       b, q, D);
    };
    for (i32 x = r.c0; x < r.c1; ++x) {
      const i32 lo = x - leftRow[x] - r.hx0;
      const i32 hi = x + rightRow[x] + 1 - r.hx0;
      const u32 n = static_cast<u16>(N[hi] - N[lo]);
      const u32* pl = P + static_cast<ptrdiff_t>(static_cast<u32>(lo) & mask) * D;
      u8* o = out + static_cast<ptrdiff_t>(x) * D;
      if (next > hi) {
        CensusStereo_MeanOfDifference<Path>(P + static_cast<ptrdiff_t>(static_cast<u32>(hi) & mask) * D, pl, n, o,
                                            D, nullptr);
        continue;
      }
      form(hi);
      for (; next < hi; ++next) step(next - 1);
      if (hi + kAhead < cw) {
        const i32 j = hi + kAhead - 1;
        const u16* pa = slot[r.maxUp + 1 + downRow[j]] + static_cast<ptrdiff_t>(j) * D;
        const u16* pb = slot[r.maxUp - upRow[j]] + static_cast<ptrdiff_t>(j) * D;
        for (i32 e = 0; e < D; e += 32) {
          __builtin_prefetch(pa + e);
          __builtin_prefetch(pb + e);
        }
      }
      // The step forming P(hi), fused with the means.
      const i32 i = hi - 1;
      const u16* a = slot[r.maxUp + 1 + downRow[i]] + static_cast<ptrdiff_t>(i) * D;
      const u16* b = slot[r.maxUp - upRow[i]] + static_cast<ptrdiff_t>(i) * D;
      CensusStereo_AccumulateMean<Path, Aligned>(P + static_cast<ptrdiff_t>(static_cast<u32>(i) & mask) * D, a, b,
                                        P + static_cast<ptrdiff_t>(static_cast<u32>(hi) & mask) * D, pl, n, o, D);
      next = hi + 1;
    }
    form(cw);
  }
}

// Copies of the costs around every inner strip border, for all rows.
struct ZoneRec {
  const u8* cost;
  i32 costPitch;
  u8* zone;
  i32 zonePitch;
  i32 x0;
  i32 height;
  i32 D;
};

void ZoneTask(void* args) {
  const ZoneRec& z = *static_cast<const ZoneRec*>(args);
  for (i32 y = 0; y < z.height; ++y) {
    const u8* s = z.cost + static_cast<ptrdiff_t>(y) * z.costPitch + static_cast<ptrdiff_t>(z.x0) * z.D;
    MMemCpy(z.zone + static_cast<ptrdiff_t>(y) * z.zonePitch, s, Sz(z.zonePitch));
  }
}

constexpr i32 kStripColumns = 256;

// Column strips of the mean: one per thread that runs the pool's batches
// (the margins beside each strip are summed twice, so strips beyond the
// threads that can run at once only cost), and never wider than
// kStripColumns.
i32 StripsFor(WorkerPool* pool, i32 width) {
  const i32 byThreads = BandsFor(pool);
  const i32 byWidth = (width + kStripColumns - 1) / kStripColumns;
  return byThreads > byWidth ? byThreads : byWidth;
}

// The strip layout of the mean: strips, their summed columns, their rings and
// the border copies, all inside `big`, and their small scratch in `scratch`.
// Returns false when it does not fit.
bool RunStrips(WorkerPool* pool, u8* big, size_t bigBytes, u8* scratch, size_t scratchBytes, const u16* zeroRow,
               const u8* costIn, i32 costPitch, u8* costOut, const u8* left, const u8* right, const u8* up,
               const u8* down, i32 armPitch, i32 height, i32 width, i32 D, const ArmExtent& ext) {
  const i32 span = ext.up + ext.down + 2;
  if (span > 512 || height < 1 || width < 1) return false;
  const i32 R = span < height ? span : height;
  // Both blocks from a 16-byte boundary.
  const auto alignUp = [](u8*& p, size_t& bytes) {
    const size_t pad = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
    p += pad;
    bytes = bytes > pad ? bytes - pad : 0;
  };
  alignUp(big, bigBytes);
  alignUp(scratch, scratchBytes);
  i32 strips = StripsFor(pool, width);
  if (strips > width) strips = width;
  if (strips > VL_BAND_MAX) strips = VL_BAND_MAX;
  StripRec recs[VL_BAND_MAX];
  ZoneRec zones[VL_BAND_MAX];
  size_t used = 0, small = 0;
  const auto take = [](size_t& at, size_t n) {
    const size_t p = at;
    at += (n + 15) & ~static_cast<size_t>(15);
    return p;
  };
  // Border copies: zone k covers the columns a strip starting at border k
  // (left of k) and the strip ending there (right of k) sum beyond
  // themselves. They are needed only when the mean runs in place; without a
  // pool the strips run in order, so the columns right of a border are still
  // unwritten when the strip left of it reads them, and only the left part
  // is copied. Uncopied columns are read from the volume.
  const uintptr_t in0 = reinterpret_cast<uintptr_t>(costIn), out0 = reinterpret_cast<uintptr_t>(costOut);
  const uintptr_t extent = static_cast<uintptr_t>(height - 1) * Sz(costPitch) + Sz(width) * Sz(D);
  const bool inPlace = in0 < out0 + extent && out0 < in0 + extent;
  const bool copyRight = inPlace && pool != nullptr;
  i32 zoneEnd[VL_BAND_MAX];  // the last summed column beyond border k, plus one
  for (i32 k = 1; k < strips; ++k) {
    const i32 c = VlBand_Rows(width, strips, k).first;
    const i32 z0 = c - ext.left > 0 ? c - ext.left : 0;
    const i32 z1 = c + ext.right < width ? c + ext.right : width;
    zoneEnd[k] = z1;
    zones[k] = ZoneRec{costIn, costPitch, nullptr, ((copyRight ? z1 : c) - z0) * D, z0, height, D};
    if (inPlace)
      zones[k].zone = reinterpret_cast<u8*>(take(used, static_cast<size_t>(height) * Sz(zones[k].zonePitch)));
  }
  for (i32 i = 0; i < strips; ++i) {
    const VlRowBand b = VlBand_Rows(width, strips, i);
    StripRec& r = recs[i];
    r.cost = costIn;
    r.costPitch = costPitch;
    r.out = costOut;
    r.left = left;
    r.right = right;
    r.up = up;
    r.down = down;
    r.armPitch = armPitch;
    r.height = height;
    r.width = width;
    r.D = D;
    r.c0 = b.first;
    r.c1 = b.end;
    r.hx0 = i > 0 ? zones[i].x0 : 0;
    r.hx1 = i + 1 < strips ? zoneEnd[i + 1] : width;
    // Sources of the columns beside the strip: relocated below when copied.
    r.zoneL = costIn + static_cast<ptrdiff_t>(r.hx0) * D;
    r.zoneLPitch = costPitch;
    r.zoneR = costIn;
    r.zoneRPitch = costPitch;
    r.zoneRx0 = 0;
    const i32 cw = r.hx1 - r.hx0;
    r.rows = reinterpret_cast<u16*>(take(used, static_cast<size_t>(R) * Sz(cw) * Sz(D) * 2));
    r.ringRows = R;
    r.zero = zeroRow;
    u32 mask = 0;
    const size_t entries = RingEntries(ext, cw, &mask);
    r.counts = reinterpret_cast<u16*>(take(small, (Sz(cw) + 1) * 2));
    r.prefix = reinterpret_cast<u32*>(take(small, entries * Sz(D) * 4));
    r.mask = mask;
    r.maxUp = ext.up;
    r.maxDown = ext.down;
  }
  if (used > bigBytes || small > scratchBytes) return false;
  if (inPlace)
    for (i32 k = 1; k < strips; ++k) zones[k].zone = big + reinterpret_cast<size_t>(zones[k].zone);
  for (i32 i = 0; i < strips; ++i) {
    StripRec& r = recs[i];
    r.rows = reinterpret_cast<u16*>(big + reinterpret_cast<size_t>(r.rows));
    r.counts = reinterpret_cast<u16*>(scratch + reinterpret_cast<size_t>(r.counts));
    r.prefix = reinterpret_cast<u32*>(scratch + reinterpret_cast<size_t>(r.prefix));
    if (i > 0 && inPlace) {
      r.zoneL = zones[i].zone;
      r.zoneLPitch = zones[i].zonePitch;
    }
    if (i + 1 < strips && copyRight) {
      r.zoneR = zones[i + 1].zone;
      r.zoneRPitch = zones[i + 1].zonePitch;
      r.zoneRx0 = zones[i + 1].x0;
    }
  }
  if (strips > 1 && inPlace) VlBand_Run(pool, ZoneTask, zones + 1, strips - 1);
  // Rings, zero row and running sums on 16-byte boundaries with whole
  // multiples of 8 disparities per column: the aligned kernels.
  bool aligned = D % 8 == 0 && (reinterpret_cast<uintptr_t>(zeroRow) & 15) == 0;
  for (i32 i = 0; i < strips; ++i)
    aligned = aligned && ((reinterpret_cast<uintptr_t>(recs[i].rows) | reinterpret_cast<uintptr_t>(recs[i].prefix)) &
                          15) == 0;
  VlBand_Run(pool,
             aligned ? VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_MEAN_STRIPS, StripTask<VL_PATH_C, true>,
                                               StripTask<VL_PATH_NEON, true>)
                     : VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_MEAN_STRIPS, StripTask<VL_PATH_C, false>,
                                               StripTask<VL_PATH_NEON, false>),
             recs, strips);
  return true;
}

// The vertical-then-horizontal mean. `big` (at least height * width * D
// 16-bit entries) holds either the strips' rings and border copies or, when
// those do not fit, the column sums of the whole volume (row -1 reading as
// zeroRow, width * D zeros); `scratch` holds the bands' small buffers.
void CrossMeanCore(WorkerPool* pool, u8* big, size_t bigBytes, const u16* zeroRow, u8* scratch, size_t scratchBytes,
                   const u8* costIn, i32 costPitch, u8* costOut, const u8* left, const u8* right, const u8* up,
                   const u8* down, i32 armPitch, i32 height, i32 width, i32 D) {
  const ArmExtent ext = LongestArms(pool, left, right, up, down, armPitch, height, width);
  // A caller held to one processor runs the strips itself, in order: the
  // pool's threads could only take turns on that processor, and in order
  // the columns right of a border are still unwritten when the strip left of
  // it reads them, so only the left part of each border is copied.
  WorkerPool* stripPool = CensusStereo_CallerProcessors() == 1 ? nullptr : pool;
  if (RunStrips(stripPool, big, bigBytes, scratch, scratchBytes, zeroRow, costIn, costPitch, costOut, left, right, up,
                down, armPitch, height, width, D, ext))
    return;
  u16* V = reinterpret_cast<u16*>(big);
  const i32 VPitch = width * D;
  // Column sums first, over all of costIn (costOut may be the same buffer).
  const i32 colBands = pool ? BandsFor(pool) : 1;
  const ColumnIntegralTaskArgs cproto{0, costIn, costPitch, V, VPitch, height, width, D, 0, width};
  VlBand_RunRows(pool, CensusStereo_ColumnIntegralTask, cproto, width, colBands, false,
                 [](ColumnIntegralTaskArgs& r, VlRowBand b, i32 i) {
                   r.index = i;
                   r.columnStart = b.first;
                   r.columnEnd = b.end;
                 });
  u32 mask = 0;
  const size_t entries = RingEntries(ext, width, &mask);
  const size_t per = RingBandBytes(width, D, entries);
  i32 bands = pool ? BandsFor(pool) : 1;
  if (bands > height) bands = height > 0 ? height : 1;
  while (bands > 1 && static_cast<size_t>(bands) * per > scratchBytes) --bands;
  MeanRingRec recs[VL_BAND_MAX];
  for (i32 i = 0; i < bands; ++i) {
    const VlRowBand b = VlBand_Rows(height, bands, i);
    u8* base = scratch + static_cast<size_t>(i) * per;
    u32* ring = reinterpret_cast<u32*>(base + ((2 * (Sz(width) + 1) + 15) & ~static_cast<size_t>(15)));
    recs[i] = MeanRingRec{V,      zeroRow,     VPitch, up, down, left, right, armPitch, costOut,
                          costPitch, width,    D,      reinterpret_cast<u16*>(base), ring, mask,    b.first, b.end};
  }
  VlBand_Run(pool,
             VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_CROSS_MEAN, MeanRingTask<VL_PATH_C>, MeanRingTask<VL_PATH_NEON>),
             recs, bands);
}

size_t ZeroRowBytes(i32 width, i32 D) { return (Sz(width) * Sz(D) * 2 + 15) & ~static_cast<size_t>(15); }

}  // namespace

i32 CensusStereo_CrossAggregate(WorkerPool* pool, MemHandle mem, const u8* costIn, u8* costOut, i32 costPitch,
                                const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                                i32 height, i32 width, i32 D) {
  const size_t bytes = CensusStereo_CrossAggregateWorkSize(height, width, D);
  u8* block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!block) return VL_NO_MEMORY;
  // The column sums with their zero row at the end of the block, the bands'
  // scratch in front of them.
  const size_t vBytes = (Sz(height) + 1) * Sz(width) * Sz(D) * 2;
  u16* V0 = reinterpret_cast<u16*>(block + bytes - vBytes);
  const i32 VPitch = width * D;
  MMemSet(V0, 0, Sz(VPitch) * 2);
  u16* V = V0 + VPitch;
  CrossMeanCore(pool, reinterpret_cast<u8*>(V), vBytes - Sz(VPitch) * 2, V0, block, bytes - vBytes, costIn,
                costPitch, costOut, left, right, up, down, armPitch, height, width, D);
  MMemFree(mem, block);
  return VL_OK;
}

i32 CensusStereo_CrossAggregateWith(WorkerPool* pool, MemHandle mem, u16* columnSums, const u8* costIn, u8* costOut,
                                    i32 costPitch, const u8* left, const u8* right, const u8* up, const u8* down,
                                    i32 armPitch, i32 height, i32 width, i32 D) {
  const i32 bands = pool ? BandsFor(pool) : 1;
  const i32 strips = StripsFor(pool, width);
  const size_t zero = ZeroRowBytes(width, D);
  // Enough for every band with a whole-row ring, or every strip.
  const size_t bytes =
      zero + static_cast<size_t>(bands > strips ? bands : strips) * RingBandBytes(width, D, Sz(width) + 1);
  u8* block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!block) return VL_NO_MEMORY;
  u16* zeroRow = reinterpret_cast<u16*>(block);
  MMemSet(zeroRow, 0, Sz(width) * Sz(D) * 2);
  CrossMeanCore(pool, reinterpret_cast<u8*>(columnSums), Sz(height) * Sz(width) * Sz(D) * 2, zeroRow, block + zero,
                bytes - zero, costIn, costPitch, costOut, left, right, up, down, armPitch, height, width, D);
  MMemFree(mem, block);
  return VL_OK;
}

