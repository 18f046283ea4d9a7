#include "refocus/kernels/imgop_median.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

std::atomic<int> g_histogramOnly{0};

// Size 5 runs the exchange network unless a test asks for the histogram.
bool UseMedian5() { return g_histogramOnly.load(std::memory_order_relaxed) == 0; }

// The 3x3 plain loops beat the emulated twins on x86; the size-5 network
// is faster as vector code everywhere (see their table lines).

inline i32 Clamp(i32 v, i32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// ---------------------------------------------------------------------------
// 3x3: sort each column triple, then the median of nine is the median of
// (largest column minimum, median of the column medians, smallest column
// maximum).

inline u8 Min8(u8 a, u8 b) { return a < b ? a : b; }
inline u8 Max8(u8 a, u8 b) { return a > b ? a : b; }
inline u8 Med3(u8 a, u8 b, u8 c) { return Max8(Min8(a, b), Min8(Max8(a, b), c)); }

// Sorted triple (lo <= md <= hi) of every column of one row's three source
// rows, for a chunk of output columns; entry j belongs to column x0 - 1 + j,
// clamped to the row.
constexpr i32 kChunk = 256;

struct Triples {
  u8 lo[kChunk + 2];
  u8 md[kChunk + 2];
  u8 hi[kChunk + 2];
};

// Entries [j0, j1) from columns c0 .. c0 + (j1 - j0) - 1.
void SortColumns_C(const u8* __restrict r0, const u8* __restrict r1, const u8* __restrict r2, i32 c0,
                   Triples* __restrict t, i32 j0, i32 j1) {
  for (i32 j = j0; j < j1; ++j) {
    const i32 c = c0 + (j - j0);
    const u8 a = r0[c], b = r1[c], d = r2[c];
    const u8 mn = Min8(a, b), mx = Max8(a, b);
    t->lo[j] = Min8(mn, d);
    t->hi[j] = Max8(mx, d);
    t->md[j] = Max8(mn, Min8(mx, d));
  }
}

// Outputs [i0, n) of the chunk from the triples of entries i .. i + 2.
void CombineColumns_C(const Triples* __restrict t, u8* __restrict out, i32 i0, i32 n) {
  for (i32 i = i0; i < n; ++i) {
    const u8 lo = Max8(Max8(t->lo[i], t->lo[i + 1]), t->lo[i + 2]);
    const u8 hi = Min8(Min8(t->hi[i], t->hi[i + 1]), t->hi[i + 2]);
    const u8 md = Med3(t->md[i], t->md[i + 1], t->md[i + 2]);
    out[i] = Med3(lo, md, hi);
  }
}

inline simde_uint8x16_t Med3V(simde_uint8x16_t a, simde_uint8x16_t b, simde_uint8x16_t c) {
  return simde_vmaxq_u8(simde_vminq_u8(a, b), simde_vminq_u8(simde_vmaxq_u8(a, b), c));
}

// Whole 16-entry blocks of SortColumns_C; returns the first entry not done.
i32 SortColumns_NEON(const u8* r0, const u8* r1, const u8* r2, i32 c0, Triples* t, i32 j0, i32 j1) {
  i32 j = j0;
  for (; j + 16 <= j1; j += 16) {
    const i32 c = c0 + (j - j0);
    const simde_uint8x16_t a = simde_vld1q_u8(r0 + c), b = simde_vld1q_u8(r1 + c), d = simde_vld1q_u8(r2 + c);
    const simde_uint8x16_t mn = simde_vminq_u8(a, b), mx = simde_vmaxq_u8(a, b);
    simde_vst1q_u8(t->lo + j, simde_vminq_u8(mn, d));
    simde_vst1q_u8(t->hi + j, simde_vmaxq_u8(mx, d));
    simde_vst1q_u8(t->md + j, simde_vmaxq_u8(mn, simde_vminq_u8(mx, d)));
  }
  return j;
}

// Whole 16-pixel blocks of CombineColumns_C; returns the first output not done.
i32 CombineColumns_NEON(const Triples* t, u8* out, i32 n) {
  i32 i = 0;
  for (; i + 16 <= n; i += 16) {
    const simde_uint8x16_t lo = simde_vmaxq_u8(simde_vmaxq_u8(simde_vld1q_u8(t->lo + i), simde_vld1q_u8(t->lo + i + 1)),
                                               simde_vld1q_u8(t->lo + i + 2));
    const simde_uint8x16_t hi = simde_vminq_u8(simde_vminq_u8(simde_vld1q_u8(t->hi + i), simde_vld1q_u8(t->hi + i + 1)),
                                               simde_vld1q_u8(t->hi + i + 2));
    const simde_uint8x16_t md =
        Med3V(simde_vld1q_u8(t->md + i), simde_vld1q_u8(t->md + i + 1), simde_vld1q_u8(t->md + i + 2));
    simde_vst1q_u8(out + i, Med3V(lo, md, hi));
  }
  return i;
}

// One output row: chunks of kChunk columns; the column left of the row and
// the column right of it repeat the border column.
void Median3Row(const u8* r0, const u8* r1, const u8* r2, u8* out, i32 w, bool neon) {
  Triples t;
  for (i32 x0 = 0; x0 < w; x0 += kChunk) {
    const i32 n = std::min(kChunk, w - x0);
    const i32 cFirst = std::max(x0 - 1, 0), cEnd = std::min(x0 + n + 1, w);
    const i32 j0 = cFirst - (x0 - 1), j1 = j0 + (cEnd - cFirst);
    const i32 js = neon ? SortColumns_NEON(r0, r1, r2, cFirst, &t, j0, j1) : j0;
    SortColumns_C(r0, r1, r2, cFirst + (js - j0), &t, js, j1);
    if (j0 == 1) {  // column -1
      t.lo[0] = t.lo[1];
      t.md[0] = t.md[1];
      t.hi[0] = t.hi[1];
    }
    if (j1 == n + 1) {  // column w
      t.lo[n + 1] = t.lo[n];
      t.md[n + 1] = t.md[n];
      t.hi[n + 1] = t.hi[n];
    }
    const i32 is = neon ? CombineColumns_NEON(&t, out + x0, n) : 0;
    CombineColumns_C(&t, out + x0, is, n);
  }
}

struct Median3Task {
  const u8* src;
  u8* dst;  // the stripe's first row
  i32 srcPitch;
  i32 dstPitch;
  i32 width;
  i32 height;
  i32 first;
  i32 end;
  bool neon;
};

void Median3Stripe(void* arg) {
  const Median3Task* t = static_cast<const Median3Task*>(arg);
  const i32 w = t->width, h = t->height;
  for (i32 y = t->first; y < t->end; ++y) {
    const u8* r0 = t->src + static_cast<size_t>(Clamp(y - 1, h)) * t->srcPitch;
    const u8* r1 = t->src + static_cast<size_t>(y) * t->srcPitch;
    const u8* r2 = t->src + static_cast<size_t>(Clamp(y + 1, h)) * t->srcPitch;
    u8* out = t->dst + static_cast<size_t>(y - t->first) * t->dstPitch;
    Median3Row(r0, r1, r2, out, w, t->neon);
  }
}

// ---------------------------------------------------------------------------
// 5x5: sort each column of five (shared by the five windows that hold it),
// then a selection network on the sorted columns. With the columns sorted,
// sorting the rows too would leave the window sorted along both axes; the six
// values that would then sit in the top-left corner are at most the median
// and the six in the bottom-right corner at least, so the median of the 25 is
// the median of the 13 others: the two largest of the column minima, the
// three largest of the second values, the middle three of the third values,
// the three smallest of the fourth values and the two smallest of the column
// maxima. The network was checked on all 2^25 windows of zeros and ones,
// which suffices for a network of minima and maxima.

struct MinMax_C {
  using T = u8;
  static T Min(T a, T b) { return a < b ? a : b; }
  static T Max(T a, T b) { return a > b ? a : b; }
};

struct MinMax_NEON {
  using T = simde_uint8x16_t;
  static T Min(T a, T b) { return simde_vminq_u8(a, b); }
  static T Max(T a, T b) { return simde_vmaxq_u8(a, b); }
};

template <class O>
inline void Cx(typename O::T& a, typename O::T& b) {
  const typename O::T t = O::Min(a, b);
  b = O::Max(a, b);
  a = t;
}
template <class O>
inline void Mn(typename O::T& a, typename O::T b) {
  a = O::Min(a, b);
}
template <class O>
inline void Mx(typename O::T a, typename O::T& b) {
  b = O::Max(a, b);
}

// Sorts v0 <= v1 <= ... <= v4.
template <class O>
inline void Sort5(typename O::T& v0, typename O::T& v1, typename O::T& v2, typename O::T& v3, typename O::T& v4) {
  Cx<O>(v0, v1);
  Cx<O>(v2, v3);
  Cx<O>(v0, v2);
  Cx<O>(v1, v3);
  Cx<O>(v1, v2);
  Cx<O>(v0, v4);
  Cx<O>(v2, v4);
  Cx<O>(v1, v2);
  Cx<O>(v3, v4);
}

// Median of a window whose column j holds cj0 <= cj1 <= ... <= cj4; `at(j, k)`
// gives value k of column j.
template <class O, class At>
inline typename O::T Median25Sorted(const At& at) {
  typename O::T c00 = at(0, 0), c10 = at(1, 0), c20 = at(2, 0), c30 = at(3, 0), c40 = at(4, 0);
  typename O::T c01 = at(0, 1), c11 = at(1, 1), c21 = at(2, 1), c31 = at(3, 1), c41 = at(4, 1);
  typename O::T c02 = at(0, 2), c12 = at(1, 2), c22 = at(2, 2), c32 = at(3, 2), c42 = at(4, 2);
  typename O::T c03 = at(0, 3), c13 = at(1, 3), c23 = at(2, 3), c33 = at(3, 3), c43 = at(4, 3);
  typename O::T c04 = at(0, 4), c14 = at(1, 4), c24 = at(2, 4), c34 = at(3, 4), c44 = at(4, 4);
  Cx<O>(c00, c10);
  Cx<O>(c20, c30);
  Mx<O>(c20, c40);
  Cx<O>(c30, c40);
  Mx<O>(c00, c40);
  Mx<O>(c10, c30);
  Cx<O>(c11, c21);
  Cx<O>(c31, c41);
  Cx<O>(c01, c21);
  Cx<O>(c01, c11);
  Mx<O>(c01, c41);
  Mx<O>(c11, c31);
  Cx<O>(c02, c12);
  Cx<O>(c22, c32);
  Cx<O>(c02, c22);
  Cx<O>(c12, c22);
  Mx<O>(c02, c42);
  Cx<O>(c22, c42);
  Mn<O>(c32, c42);
  Cx<O>(c03, c13);
  Cx<O>(c23, c33);
  Mn<O>(c13, c33);
  Cx<O>(c13, c23);
  Cx<O>(c03, c43);
  Mn<O>(c23, c43);
  Cx<O>(c14, c24);
  Cx<O>(c34, c44);
  Mn<O>(c04, c24);
  Cx<O>(c04, c14);
  Mn<O>(c04, c44);
  Mn<O>(c14, c34);
  Cx<O>(c30, c40);
  Cx<O>(c21, c31);
  Cx<O>(c41, c12);
  Cx<O>(c22, c32);
  Cx<O>(c03, c13);
  Cx<O>(c23, c04);
  Cx<O>(c30, c21);
  Cx<O>(c40, c31);
  Cx<O>(c41, c22);
  Cx<O>(c12, c32);
  Cx<O>(c13, c04);
  Cx<O>(c40, c21);
  Cx<O>(c12, c22);
  Cx<O>(c13, c23);
  Cx<O>(c30, c41);
  Cx<O>(c40, c12);
  Cx<O>(c21, c22);
  Mn<O>(c31, c32);
  Cx<O>(c21, c41);
  Cx<O>(c31, c12);
  Cx<O>(c23, c14);
  Cx<O>(c31, c41);
  Cx<O>(c12, c22);
  Cx<O>(c13, c23);
  Cx<O>(c04, c14);
  Mx<O>(c40, c13);
  Mx<O>(c21, c23);
  Mn<O>(c31, c04);
  Mx<O>(c41, c03);
  Mn<O>(c12, c13);
  Mn<O>(c22, c23);
  Mx<O>(c31, c12);
  Mn<O>(c22, c03);
  Mx<O>(c12, c22);
  (void)c33;
  (void)c43;
  (void)c34;
  (void)c44;
  (void)c42;
  (void)c24;
  return c22;
}

// Sorted columns of one output row's five source rows for a chunk of output
// columns: entry j of rank k belongs to column x0 - 2 + j, clamped to the row.
constexpr i32 kChunk5 = 256;

struct SortedColumns {
  u8 v[5][kChunk5 + 4];
};

// Entries [j0, j1) from columns c0 .. c0 + (j1 - j0) - 1.
void SortColumns5_C(const u8* const* r, i32 c0, SortedColumns* __restrict t, i32 j0, i32 j1) {
  for (i32 j = j0; j < j1; ++j) {
    const i32 c = c0 + (j - j0);
    u8 v0 = r[0][c], v1 = r[1][c], v2 = r[2][c], v3 = r[3][c], v4 = r[4][c];
    Sort5<MinMax_C>(v0, v1, v2, v3, v4);
    t->v[0][j] = v0;
    t->v[1][j] = v1;
    t->v[2][j] = v2;
    t->v[3][j] = v3;
    t->v[4][j] = v4;
  }
}

// Whole 16-entry blocks of SortColumns5_C; returns the first entry not done.
i32 SortColumns5_NEON(const u8* const* r, i32 c0, SortedColumns* t, i32 j0, i32 j1) {
  i32 j = j0;
  for (; j + 16 <= j1; j += 16) {
    const i32 c = c0 + (j - j0);
    simde_uint8x16_t v0 = simde_vld1q_u8(r[0] + c), v1 = simde_vld1q_u8(r[1] + c), v2 = simde_vld1q_u8(r[2] + c);
    simde_uint8x16_t v3 = simde_vld1q_u8(r[3] + c), v4 = simde_vld1q_u8(r[4] + c);
    Sort5<MinMax_NEON>(v0, v1, v2, v3, v4);
    simde_vst1q_u8(t->v[0] + j, v0);
    simde_vst1q_u8(t->v[1] + j, v1);
    simde_vst1q_u8(t->v[2] + j, v2);
    simde_vst1q_u8(t->v[3] + j, v3);
    simde_vst1q_u8(t->v[4] + j, v4);
  }
  return j;
}

// Outputs [i0, n) of the chunk from the sorted columns of entries i .. i + 4.
void Median5Outputs_C(const SortedColumns* t, u8* out, i32 i0, i32 n) {
  for (i32 i = i0; i < n; ++i)
    out[i] = Median25Sorted<MinMax_C>([t, i](i32 j, i32 k) { return t->v[k][i + j]; });
}

// Whole 16-pixel blocks of Median5Outputs_C; returns the first output not done.
i32 Median5Outputs_NEON(const SortedColumns* t, u8* out, i32 n) {
  i32 i = 0;
  for (; i + 16 <= n; i += 16)
    simde_vst1q_u8(out + i,
                   Median25Sorted<MinMax_NEON>([t, i](i32 j, i32 k) { return simde_vld1q_u8(t->v[k] + i + j); }));
  return i;
}

// One output row from its five source rows (clamped), in chunks of kChunk5
// columns; the two columns beyond each border repeat the border column.
void Median5Row(const u8* const* r, u8* out, i32 w, bool neon) {
  SortedColumns t;
  for (i32 x0 = 0; x0 < w; x0 += kChunk5) {
    const i32 n = std::min(kChunk5, w - x0);
    const i32 cFirst = std::max(x0 - 2, 0), cEnd = std::min(x0 + n + 2, w);
    const i32 j0 = cFirst - (x0 - 2), j1 = j0 + (cEnd - cFirst);
    const i32 js = neon ? SortColumns5_NEON(r, cFirst, &t, j0, j1) : j0;
    SortColumns5_C(r, cFirst + (js - j0), &t, js, j1);
    for (i32 k = 0; k < 5; ++k) {
      for (i32 j = 0; j < j0; ++j) t.v[k][j] = t.v[k][j0];           // columns left of the row
      for (i32 j = j1; j < n + 4; ++j) t.v[k][j] = t.v[k][j1 - 1];   // columns right of it
    }
    const i32 is = neon ? Median5Outputs_NEON(&t, out + x0, n) : 0;
    Median5Outputs_C(&t, out + x0, is, n);
  }
}

struct Median5Task {
  const u8* src;
  u8* dst;
  i32 srcPitch;
  i32 dstPitch;
  i32 width;
  i32 height;
  i32 first;
  i32 end;
  bool neon;
};

void Median5Stripe(void* arg) {
  const Median5Task* t = static_cast<const Median5Task*>(arg);
  const i32 h = t->height;
  for (i32 y = t->first; y < t->end; ++y) {
    const u8* r[5];
    for (i32 k = 0; k < 5; ++k) r[k] = t->src + static_cast<size_t>(Clamp(y - 2 + k, h)) * t->srcPitch;
    Median5Row(r, t->dst + static_cast<size_t>(y) * t->dstPitch, t->width, t->neon);
  }
}

// ---------------------------------------------------------------------------
// Histogram path: every column from scratch with its own histograms, swept
// down the whole height.

struct HistTask {
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 width;
  i32 height;
  i32 r;
  i32 firstCol;
  i32 endCol;
};

// Each column keeps a 256-level histogram of its window, its current median
// `med` and the number `below` of samples under it. A sample entering or
// leaving moves its level's counter and, when under the median, `below`; the
// median then walks level by level until below <= T < below + count(med),
// T = size * size / 2: the first level at which the running count exceeds T,
// the exact median of the window. Between neighbouring rows it moves little.
struct ColumnHist {
  u32 fine[256];
  u32 below;
  u32 med;
};

inline void AddSamples(ColumnHist* hs, u8 v, u32 n) {
  hs->fine[v] += n;
  hs->below += v < hs->med ? n : 0u;
}

inline void RemoveSamples(ColumnHist* hs, u8 v, u32 n) {
  hs->fine[v] -= n;
  hs->below -= v < hs->med ? n : 0u;
}

inline u8 SettleMedian(ColumnHist* hs, u32 T) {
  u32 m = hs->med, b = hs->below;
  while (b > T) b -= hs->fine[--m];
  while (b + hs->fine[m] <= T) b += hs->fine[m++];
  hs->med = m;
  hs->below = b;
  return static_cast<u8>(m);
}

// Geometry of one column's window: the in-image span [s0, s1] and the copies
// of the border pixels (nl left, nr right) that fill it to `size` samples.
struct ColumnSpan {
  i32 s0, s1;
  u32 nl, nr;
};

ColumnSpan SpanOf(i32 x, i32 r, i32 w) {
  const i32 lo = x - r, hi = x + r;
  return {std::max(lo, 0), std::min(hi, w - 1), lo < 0 ? static_cast<u32>(-lo) : 0u,
          hi > w - 1 ? static_cast<u32>(hi - (w - 1)) : 0u};
}

// One window row of column x enters: the span plus the border copies.
inline void AddRow(ColumnHist* hs, const u8* row, const ColumnSpan& sp, i32 last) {
  if (sp.nl) AddSamples(hs, row[0], sp.nl);
  if (sp.nr) AddSamples(hs, row[last], sp.nr);
  for (i32 j = sp.s0; j <= sp.s1; ++j) AddSamples(hs, row[j], 1u);
}

// The window of column x moves down one row: row `out` leaves, row `in`
// enters.
inline void MoveRow(ColumnHist* hs, const u8* in, const u8* out, const ColumnSpan& sp, i32 last) {
  if (sp.nl) {
    AddSamples(hs, in[0], sp.nl);
    RemoveSamples(hs, out[0], sp.nl);
  }
  if (sp.nr) {
    AddSamples(hs, in[last], sp.nr);
    RemoveSamples(hs, out[last], sp.nr);
  }
  for (i32 j = sp.s0; j <= sp.s1; ++j) {
    AddSamples(hs, in[j], 1u);
    RemoveSamples(hs, out[j], 1u);
  }
}

// Columns are swept in groups of kGroup side by side, each with its own
// histogram, so that the counter updates of different columns overlap.
constexpr int kGroup = 8;

void HistStripe(void* arg) {
  const HistTask* t = static_cast<const HistTask*>(arg);
  const i32 w = t->width, h = t->height, r = t->r;
  const i32 size = 2 * r + 1;
  const u32 T = static_cast<u32>(size) * static_cast<u32>(size) / 2;
  ColumnHist hs[kGroup];
  ColumnSpan sp[kGroup];
  auto row = [&](i32 y) { return t->src + static_cast<size_t>(Clamp(y, h)) * t->srcPitch; };
  for (i32 x0 = t->firstCol; x0 < t->endCol; x0 += kGroup) {
    const i32 n = std::min(kGroup, t->endCol - x0);
    const bool interior = n == kGroup && x0 - r >= 0 && x0 + kGroup - 1 + r <= w - 1;
    for (i32 g = 0; g < n; ++g) {
      std::memset(&hs[g], 0, sizeof(ColumnHist));
      sp[g] = SpanOf(x0 + g, r, w);
      for (i32 y = -r; y <= r; ++y) AddRow(&hs[g], row(y), sp[g], w - 1);
    }
    u8* out = t->dst + x0;
    for (i32 y = 0; y < h; ++y) {
      if (y > 0) {
        const u8* in = row(y + r);
        const u8* old = row(y - 1 - r);
        if (interior) {
          // Unclipped windows: the columns' updates interleave sample by sample.
          for (i32 k = -r; k <= r; ++k) {
            const u8* pi = in + x0 + k;
            const u8* po = old + x0 + k;
            for (i32 g = 0; g < kGroup; ++g) {
              const u8 a = pi[g], b = po[g];
              const u32 m = hs[g].med;
              ++hs[g].fine[a];
              --hs[g].fine[b];
              hs[g].below += static_cast<u32>(a < m) - static_cast<u32>(b < m);
            }
          }
        } else {
          for (i32 g = 0; g < n; ++g) MoveRow(&hs[g], in, old, sp[g], w - 1);
        }
      }
      u8* o = out + static_cast<size_t>(y) * t->dstPitch;
      for (i32 g = 0; g < n; ++g) o[g] = SettleMedian(&hs[g], T);
    }
  }
}

// Planes every path can address: present, at least one pixel, rows no
// shorter than the width.
bool PlanesUsable(const u8* src, i32 srcPitch, const u8* dst, i32 dstPitch, i32 width, i32 height) {
  return src && dst && width >= 1 && height >= 1 && srcPitch >= width && dstPitch >= width;
}

}  // namespace

i32 ImgOp_Median3x3(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 width,
                    i32 height) {
  if (!PlanesUsable(src, srcPitch, dst, dstPitch, width, height)) return VL_BAD_ARG;
  Median3Task proto{src, dst, srcPitch, dstPitch, width, height, 0, height,
                    VlSimd_Path(VL_K_IMGOP_MEDIAN3) == VL_PATH_NEON};
  if (!pool) {
    Median3Stripe(&proto);
    return VL_OK;
  }
  const i32 m = VlBand_Count(nTasks, 4);
  if (m < 1) return VL_OK;  // a pool with no tasks computes nothing
  VlBand_RunRows(pool, Median3Stripe, proto, height, m, false, [&](Median3Task& r, VlRowBand b, i32) {
    r.first = b.first;
    r.end = b.end;
    r.dst = dst + static_cast<size_t>(b.first) * dstPitch;
  });
  return VL_OK;
}

i32 ImgOp_MedianFilter(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 width,
                       i32 height, i32 size) {
  if (!PlanesUsable(src, srcPitch, dst, dstPitch, width, height)) return VL_BAD_ARG;
  if (size == 1) {
    if (srcPitch == dstPitch) {
      MMemCpy(dst, src, static_cast<size_t>(height) * static_cast<size_t>(dstPitch));
    } else {
      // Rows of different pitches: copy each row's pixels only.
      for (i32 y = 0; y < height; ++y)
        MMemCpy(dst + static_cast<size_t>(y) * dstPitch, src + static_cast<size_t>(y) * srcPitch,
                static_cast<size_t>(width));
    }
    return VL_OK;
  }
  if (size == 3) return ImgOp_Median3x3(pool, nTasks, src, srcPitch, dst, dstPitch, width, height);
  if (size < 1 || (size & 1) == 0) return VL_BAD_ARG;
  const i32 r = size / 2;
  if (r > height || r > width) return VL_BAD_ARG;
  if (size == 5 && UseMedian5()) {
    // Row stripes of the exchange network; the median does not depend on the
    // layout.
    // Through emulation too the network's byte minima and maxima map onto
    // native SSE2 and beat the compiler's loop (measured), so the NEON twin
    // is the default everywhere.
    Median5Task p5{src, dst, srcPitch, dstPitch, width, height, 0, height,
                   VlSimd_Path(VL_K_IMGOP_MEDIAN5) == VL_PATH_NEON};
    if (!pool) {
      Median5Stripe(&p5);
      return VL_OK;
    }
    const i32 m = VlBand_Count(nTasks, 8);
    if (m < 1) return VL_OK;  // a pool with no tasks computes nothing
    VlBand_RunRows(pool, Median5Stripe, p5, height, m, false, [](Median5Task& r, VlRowBand b, i32) {
      r.first = b.first;
      r.end = b.end;
    });
    return VL_OK;
  }
  HistTask proto{src, srcPitch, dst, dstPitch, width, height, r, 0, width};
  if (!pool) {
    HistStripe(&proto);
    return VL_OK;
  }
  // Column stripes: the band split applied to the columns.
  const i32 m = VlBand_Count(nTasks, 8);
  if (m < 1) return VL_OK;  // a pool with no tasks computes nothing
  VlBand_RunRows(pool, HistStripe, proto, width, m, false, [](HistTask& r, VlRowBand b, i32) {
    r.firstCol = b.first;
    r.endCol = b.end;
  });
  return VL_OK;
}

void ImgOp_MedianForceHistogram(int on) { g_histogramOnly.store(on ? 1 : 0, std::memory_order_relaxed); }
