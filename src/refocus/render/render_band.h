// Row bands of the render stages: a stage with a pool splits its rows into a
// fixed number of bands (rows / n each, the last to the end); without a pool
// one band covers every row on the calling thread.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_BAND_H
#define VORLUNE_REFOCUS_RENDER_RENDER_BAND_H

#include "common/vl_bands.h"

// Runs Body over rows [0, rows) in n bands on the pool (one band without it,
// none when n < 1); the record starts with `VlRowBand rows;`, the rest copied
// from proto.
template <typename Rec, void (*Body)(Rec*)>
inline void Render_RunBands(WorkerPool* pool, i32 n, i32 rows, const Rec& proto, bool evenRows = false) {
  if (n < 1) return;
  VlBand_RunRows(pool, &VlBand_Task<Rec, Body>, proto, rows, pool ? n : 1, evenRows);
}

template <typename T = u8>
inline T* Render_Row(const cv::Mat* m, i32 y) {
  return reinterpret_cast<T*>(m->data + static_cast<size_t>(y) * m->step[0]);
}

#endif
