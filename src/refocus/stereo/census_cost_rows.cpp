// Row-wise census, prefilter and type-7 cost of the census stereo matcher.
#include "refocus/stereo/census_cost_rows.h"

#include <cstdint>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "refocus/stereo/census_transform.h"
#include "refocus/stereo/stereo_bands.h"
#include "refocus/stereo/stereo_cost.h"

namespace {

constexpr i32 kTableSize = 2304;
constexpr i32 kTableZero = 1024;
constexpr i32 kWeight = 4;
constexpr i32 kCap = 31;

// These pointer types let BandRows call either the C or the NEON kernels, which are chosen once
// before the bands start.
typedef void (*CensusRowFn)(const u8* centre, const i32* offs, u8* p0, u8* p1, u8* p2, i32 cols);
typedef void (*PrefilterRowFn)(const u8* above, const u8* centre, const u8* below, u8* out, i32 cols,
                               const u8* table, i32 offset);
typedef void (*CostRowFn)(const u8* const refPlanes[3], const u8* refValues, const u8* const otherPlanes[3],
                          const u8* otherValues, i32 weight, u8* costOut, i32 dmin, i32 D, i32 width,
                          const i16* colWorkToFull);

// Five view rows with reflect-101 borders of two columns, kept by row number
// (slot r mod 5): output rows two apart share three of them, so every view
// row is copied about once. Rows outside the view hold their reflection.
struct RowRing {
  // The two spare bytes on either side of a slot hold the mirrored columns, so the census can read
  // dx = -2..2 at the view's edges without tests.
  u8* base;  // 5 slots of cols + 4 bytes
  const u8* src;
  i32 pitch;
  i32 rows;
  i32 cols;
  // Row number stored in each slot. BandRows starts them at INT32_MIN, which no window asks for,
  // so the first request always copies.
  i32 held[5];

  const u8* Row(i32 r) {
    // The second remainder is for negative rows, where % gives a negative result: r = -1 maps to
    // slot 4. Five consecutive rows fall into five different slots, so a window never evicts its
    // own rows.
    const i32 slot = ((r % 5) + 5) % 5;
    u8* d = base + static_cast<ptrdiff_t>(slot) * (cols + 4) + 2;
    if (held[slot] != r) {
      // Reflects once without repeating the edge row: of 100 rows, -2 reads 2 and 101 reads 97.
      // The view therefore needs at least 3 rows, and the border copies below need at least 3
      // columns.
      const i32 s = r < 0 ? -r : (r >= rows ? 2 * (rows - 1) - r : r);
      const u8* p = src + static_cast<ptrdiff_t>(s) * pitch;
      std::memcpy(d, p, static_cast<size_t>(cols));
      d[-1] = p[1];
      d[-2] = p[2];
      d[cols] = p[cols - 2];
      d[cols + 1] = p[cols - 3];
      held[slot] = r;
    }
    return d;
  }

  // Offsets of the 24 neighbours of the 5x5 window around row t, raster
  // order without the centre, from the centre pixel.
  const u8* Window(i32 t, i32* offs) {
    const u8* rows5[5];
    // All five rows are loaded before any offset is taken, since the offsets are distances between
    // their slots.
    for (i32 dy = -2; dy <= 2; ++dy) rows5[dy + 2] = Row(t + dy);
    i32 n = 0;
    for (i32 dy = -2; dy <= 2; ++dy)
      for (i32 dx = -2; dx <= 2; ++dx) {
        if (dy == 0 && dx == 0) continue;
        // Offsets change with t as the slots rotate, so they cannot be reused for another row.
        // With cols = 100 and t = 4, row 5 sits in slot 0 and its offset is -4 * 104 + dx.
        offs[n++] = static_cast<i32>(rows5[dy + 2] - rows5[2]) + dx;
      }
    return rows5[2];
  }
};

// Bands share the inputs, the table and the kernels; work, first and end are set per band.
struct Band {
  const u8* main;
  i32 mainPitch;
  i32 H;
  i32 W;
  const u8* aux;
  i32 auxPitch;
  i32 Wc;
  i32 padL;
  i32 padR;
  i32 needL;
  u8* V;
  i32 VPitch;
  i32 Hs;
  i32 Ws;
  i32 dMin;
  i32 N;
  const u16* RowUp;
  const i16* colMap;
  const u8* table;
  CensusRowFn census;
  PrefilterRowFn prefilter;
  CostRowFn cost;
  u8* work;  // this band's row buffers
  i32 first;
  i32 end;
};

// Bytes of one band's row buffers: three census planes and the prefiltered
// values of each view's row, and the two rings (16-byte multiples).
inline size_t Up16(size_t v) { return (v + 15) & ~static_cast<size_t>(15); }
// The sum must follow the order and sizes carved in BandRows. Multiples of 16 keep the next band's
// block aligned like the first.
size_t BandBytes(i32 W, i32 Wc, i32 Wp) {
  return 4 * Up16(static_cast<size_t>(W)) + 4 * Up16(static_cast<size_t>(Wp)) + Up16(5u * static_cast<size_t>(W + 4)) +
         Up16(5u * static_cast<size_t>(Wc + 4));
}

void BandRows(void* arg) {
  const Band& b = *static_cast<const Band*>(arg);
  if (b.first >= b.end) return;
  const i32 Wp = b.padL + b.Wc + b.padR;
  const size_t rowW = Up16(static_cast<size_t>(b.W)), rowP = Up16(static_cast<size_t>(Wp));
  u8* w = b.work;
  u8* mp[3] = {w, w + rowW, w + 2 * rowW};
  u8* pv = w + 3 * rowW;
  w += 4 * rowW;
  u8* ap[3] = {w, w + rowP, w + 2 * rowP};
  u8* pav = w + 3 * rowP;
  w += 4 * rowP;
  RowRing ringMain{w, b.main, b.mainPitch, b.H, b.W, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}};
  w += Up16(5u * static_cast<size_t>(b.W + 4));
  RowRing ringAux{w, b.aux, b.auxPitch, b.H, b.Wc, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}};
  const u8* const refPlanes[3] = {mp[0], mp[1], mp[2]};
  // Index 0 for the cost row is padded column needL, which is column needL - padL of the auxiliary
  // view.
  const u8* const otherPlanes[3] = {ap[0] + b.needL, ap[1] + b.needL, ap[2] + b.needL};
  i32 offs[24];
  for (i32 j = b.first; j < b.end; ++j) {
    const i32 t = b.RowUp[j];
    const u8* c = ringMain.Window(t, offs);
    b.census(c, offs, mp[0], mp[1], mp[2], b.W);
    // offs is filled again because this ring has its own slot length, Wc + 4.
    c = ringAux.Window(t, offs);
    b.census(c, offs, ap[0] + b.padL, ap[1] + b.padL, ap[2] + b.padL, b.Wc);
    // Padding is filled from finished planes, so it has to follow the census and come before the
    // cost row reads them.
    for (u8* plane : ap) CensusStereo_MirrorColumnsU8(plane + b.padL, 0, b.Wc, 1, b.padL, b.padR);
    // Prefilter rows around t; the first and last output rows read their one
    // inner neighbour twice.
    i32 above = t - 1, below = t + 1;
    // The prefilter reads the views directly and not the rings, so no reflected row stands in for
    // t - 1 = -1. With a single output row this first branch applies and row t + 1 must exist.
    if (j == 0) {
      above = below;
    } else if (j == b.Hs - 1) {
      below = above;
    }
    b.prefilter(b.main + static_cast<i64>(above) * b.mainPitch, b.main + static_cast<i64>(t) * b.mainPitch,
                b.main + static_cast<i64>(below) * b.mainPitch, pv, b.W, b.table, kTableZero);
    b.prefilter(b.aux + static_cast<i64>(above) * b.auxPitch, b.aux + static_cast<i64>(t) * b.auxPitch,
                b.aux + static_cast<i64>(below) * b.auxPitch, pav + b.padL, b.Wc, b.table, kTableZero);
    CensusStereo_MirrorColumnsU8(pav + b.padL, 0, b.Wc, 1, b.padL, b.padR);
    // Row j of V is written by one band only, so the bands need no locking.
    b.cost(refPlanes, pv, otherPlanes, pav + b.needL, kWeight, b.V + static_cast<i64>(j) * b.VPitch, b.dMin, b.N,
           b.Ws, b.colMap);
  }
}

}  // namespace

i32 CensusStereo_CensusPrefilterCost(WorkerPool* pool, MemHandle mem, const u8* main, i32 mainPitch, i32 H, i32 W,
                                     const u8* auxCopy, i32 auxPitch, i32 Wc, i32 padL, i32 padR, i32 needL, u8* V,
                                     i32 VPitch, i32 Hs, i32 Ws, i32 dMin, i32 N, const u16* RowUp,
                                     const i16* colMap) {
  const i32 Wp = padL + Wc + padR;
  // No more bands than output rows, and at least one: 3 rows on a 4-band pool give 3 bands, and Hs
  // = 0 still gives a valid allocation size.
  const i32 bands = Hs < CensusStereo_PoolBands(pool) ? (Hs > 0 ? Hs : 1) : CensusStereo_PoolBands(pool);
  const size_t per = BandBytes(W, Wc, Wp);
  u8* work = static_cast<u8*>(MMemAlloc(mem, per * bands + 16));
  if (!work) return VL_NO_MEMORY;
  // The 16 extra bytes pay for this round-up; work keeps the original address, which MMemFree
  // needs.
  u8* aligned = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(work) + 15) & ~static_cast<uintptr_t>(15));
  // The table lives on this stack frame and all bands point to it, so they must be done before the
  // function returns.
  u8 table[kTableSize];
  CensusStereo_PrefilterClampTable(table, kCap);
  Band proto{};
  proto.main = main;
  proto.mainPitch = mainPitch;
  proto.H = H;
  proto.W = W;
  proto.aux = auxCopy;
  proto.auxPitch = auxPitch;
  proto.Wc = Wc;
  proto.padL = padL;
  proto.padR = padR;
  proto.needL = needL;
  proto.V = V;
  proto.VPitch = VPitch;
  proto.Hs = Hs;
  proto.Ws = Ws;
  proto.dMin = dMin;
  proto.N = N;
  proto.RowUp = RowUp;
  proto.colMap = colMap;
  proto.table = table;
  proto.census =
      VlSimd_Pick(VL_K_STEREO_CENSUS, CensusStereo_Census24PlanesRow_C, CensusStereo_Census24PlanesRow_NEON);
  proto.prefilter = VlSimd_Pick(VL_K_STEREO_PREFILTER, CensusStereo_PrefilterRow_C, CensusStereo_PrefilterRow_NEON);
  proto.cost = VlSimd_Pick(VL_K_STEREO_HAMMING_PREFILTER_COST, CensusStereo_PlanesPrefilterCostRow_C,
                           CensusStereo_PlanesPrefilterCostRow_NEON);
  VlBand_RunRows(pool, BandRows, proto, Hs, bands, false, [&](Band& r, VlRowBand b, i32 i) {
    r.first = b.first;
    r.end = b.end;
    // per is a multiple of 16, so every slice begins on a 16-byte boundary and none overlap.
    r.work = aligned + per * static_cast<size_t>(i);
  });
  MMemFree(mem, work);
  return VL_OK;
}
