// Row bands: the one way the library splits rows over pool tasks.
//
// VlBand_Rows cuts R rows into m bands: h = R / m (rounded down to even when
// the stage works on row pairs, as the 4:2:0 stages do); band i covers
// [i*h, (i+1)*h) and the last band ends at R. VlBand_Run posts one task per
// band record through WorkerPool_RunBands and waits for exactly those ids: a
// refused post runs its band on the calling thread, a null pool runs every
// band in order on the calling thread.
#ifndef VORLUNE_COMMON_VL_BANDS_H
#define VORLUNE_COMMON_VL_BANDS_H

#include "common/worker_pool.h"

// Most bands one VlBand_RunRows call keeps on its stack.
#define VL_BAND_MAX 64

struct VlRowBand {
  i32 first;
  i32 end;
};

// Band count min(want, cap); 0 when want < 1.
inline i32 VlBand_Count(i32 want, i32 cap = 8) {
  if (want < 1) return 0;
  return want < cap ? want : cap;
}

// Rows of band i of m over R rows (m >= 1, unit >= 1) when every band but
// the last must hold a multiple of `unit` rows: h = R / m rounded down to a
// multiple of unit.
inline VlRowBand VlBand_RowsOf(i32 R, i32 m, i32 i, i32 unit) {
  const i32 h = R / m - (R / m) % unit;
  VlRowBand b;
  b.first = i * h;
  b.end = (i == m - 1) ? R : (i + 1) * h;
  return b;
}

// Rows of band i of m over R rows (m >= 1).
inline VlRowBand VlBand_Rows(i32 R, i32 m, i32 i, bool evenRows = false) {
  return VlBand_RowsOf(R, m, i, evenRows ? 2 : 1);
}

// Runs the m band records `recs` (each already holding its rows) with the
// task body fn.
template <typename Rec>
inline void VlBand_Run(WorkerPool* pool, void (*fn)(void*), Rec* recs, i32 m) {
  if (m > 0) WorkerPool_RunBands(pool, fn, recs, sizeof(Rec), m);
}

// Task body calling Body on its record: VlBand_Task<Rec, Body> fits PoolTaskFn.
template <typename Rec, void (*Body)(Rec*)>
inline void VlBand_Task(void* arg) {
  Body(static_cast<Rec*>(arg));
}

// Splits R rows into m bands (clamped to 1..VL_BAND_MAX), builds each band's
// record from `proto` with fill(rec, band, index), and runs them. Returns the
// band count run (0 when R < 1).
template <typename Rec, typename Fill>
inline i32 VlBand_RunRows(WorkerPool* pool, void (*fn)(void*), const Rec& proto, i32 R, i32 m, bool evenRows,
                          Fill fill) {
  if (R < 1) return 0;
  if (m < 1) m = 1;
  if (m > VL_BAND_MAX) m = VL_BAND_MAX;
  Rec recs[VL_BAND_MAX];
  for (i32 i = 0; i < m; ++i) {
    recs[i] = proto;
    fill(recs[i], VlBand_Rows(R, m, i, evenRows), i);
  }
  VlBand_Run(pool, fn, recs, m);
  return m;
}

namespace vlband_detail {
template <typename Rec>
inline auto SetIndex(Rec& r, i32 i, int) -> decltype(r.band = i, void()) {
  r.band = i;
}
template <typename Rec>
inline void SetIndex(Rec&, i32, long) {}
}  // namespace vlband_detail

// The same for band records that start with `VlRowBand rows;`: each band's
// rows go there, and its index into a member `i32 band` when the record has
// one.
template <typename Rec>
inline i32 VlBand_RunRows(WorkerPool* pool, void (*fn)(void*), const Rec& proto, i32 R, i32 m,
                          bool evenRows = false) {
  return VlBand_RunRows(pool, fn, proto, R, m, evenRows, [](Rec& r, VlRowBand b, i32 i) {
    r.rows = b;
    vlband_detail::SetIndex(r, i, 0);
  });
}

#endif
