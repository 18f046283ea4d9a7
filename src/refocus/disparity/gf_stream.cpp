/*
 * Computes the guide statistics and then the filtered image in horizontal bands, holding rolling
 * sums and a short ring of rows instead of whole intermediate planes. GfStream_Prepare reads
 * guideFull and fills guideMean and sigmaInv; GfStream_Apply reads all three and writes the output
 * frame, so it has to come second. Both allocate one block, give each band its own slice and run
 * PrepBody or ApplyBody on the pool. Bands share the filter object's planes and the kernel table,
 * and write disjoint rows. Inside a band, integer column cells slide down the rows and yield
 * means; in ApplyBody these become coefficient rows that feed a second, float box filter.
 */
#include "refocus/disparity/gf_stream.h"

#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/disparity/gf_boxmean.h"

namespace {

// Pair p stands for channels (kPairC[p], kPairD[p]): the upper triangle of a symmetric 3x3 matrix,
// row by row. The first PairCount(n) entries are the right ones for n = 1, which needs (0, 0), and
// for n = 3, which needs all six.
constexpr i32 kPairC[6] = {0, 0, 0, 1, 1, 2};
constexpr i32 kPairD[6] = {0, 1, 2, 1, 2, 2};

inline i32 PairCount(i32 n) { return n * (n + 1) / 2; }
// Rounds up to a multiple of 16: 16 stays 16, 17 becomes 32.
inline size_t Align16(size_t b) { return (b + 15) & ~static_cast<size_t>(15); }

// Bump allocation inside one band's scratch.
struct Carver {
  u8* p;
  template <typename T>
  T* Take(size_t n) {
    // The size is not checked here and the memory is handed out as it is. PrepScratch and
    // ApplyScratch must therefore count each Take with the same rounding, and the bodies clear
    // their cells themselves.
    T* r = reinterpret_cast<T*>(p);
    p += Align16(n * sizeof(T));
    return r;
  }
};

struct Kernels {
  void (*rowU8)(const u8*, const u8*, u32*, i32, i32);
  void (*rowU16)(const u16*, const u16*, u32*, i32, i32);
  void (*outU8)(const u32*, f32*, i32, i32, f32);
  void (*outU16)(const u32*, f32*, i32, i32, f32);
  void (*outF32)(const f32*, f32*, i32, i32, f32);
  void (*product)(const u8*, const u8*, u16*, i32);
  void (*variance)(f32*, const f32*, f32, i32);
  void (*covariance)(f32*, const f32*, const f32*, i32);
  void (*invert1)(f32*, i32);
  void (*invert3)(f32* const*, i32);
  void (*solveA)(const f32* const*, const f32* const*, f32* const*, i32, i32);
  void (*solveB)(f32*, const f32* const*, const f32* const*, i32, i32);
  void (*combine)(f32*, const f32* const*, const u8* const*, i32, i32);
  void (*pack)(const f32* const*, u8*, i32, i32);
};

// The twins the plane-by-plane stages would take for this call.
Kernels Pick() {
  Kernels k;
  k.rowU8 = VlSimd_Pick(VL_K_GF_BOXMEAN_U8, BoxCellsRowU8_C, BoxCellsRowU8_NEON);
  // The 8-bit and 16-bit sums share their output functions, but each is picked under the same
  // kernel id as its own row function.
  k.outU8 = VlSimd_Pick(VL_K_GF_BOXMEAN_U8, BoxCellsOutU32_C, BoxCellsOutU32_NEON);
  k.rowU16 = VlSimd_Pick(VL_K_GF_BOXMEAN_U16, BoxCellsRowU16_C, BoxCellsRowU16_NEON);
  k.outU16 = VlSimd_Pick(VL_K_GF_BOXMEAN_U16, BoxCellsOutU32_C, BoxCellsOutU32_NEON);
  k.outF32 = VlSimd_Pick(VL_K_GF_BOXMEAN_F32, BoxCellsOutF32_C, BoxCellsOutF32_NEON);
  k.product = VlSimd_Pick(VL_K_GF_PRODUCT, GuidedFilter_ProductRow_C, GuidedFilter_ProductRow_NEON);
  k.variance = VlSimd_Pick(VL_K_GF_STATS, GuidedFilter_VarianceEpsRow_C, GuidedFilter_VarianceEpsRow_NEON);
  k.covariance = VlSimd_Pick(VL_K_GF_STATS, GuidedFilter_CovarianceRow_C, GuidedFilter_CovarianceRow_NEON);
  k.invert1 = VlSimd_Pick(VL_K_GF_INVERT, GuidedFilter_Invert1Row_C, GuidedFilter_Invert1Row_NEON);
  k.invert3 = VlSimd_Pick(VL_K_GF_INVERT, GuidedFilter_Invert3Row_C, GuidedFilter_Invert3Row_NEON);
  k.solveA = VlSimd_Pick(VL_K_GF_SOLVE, GuidedFilter_SolveARow_C, GuidedFilter_SolveARow_NEON);
  k.solveB = VlSimd_Pick(VL_K_GF_SOLVE, GuidedFilter_SolveBRow_C, GuidedFilter_SolveBRow_NEON);
  k.combine = VlSimd_Pick(VL_K_GF_COMBINE, GuidedFilter_CombineRow_C, GuidedFilter_CombineRow_NEON);
  k.pack = VlSimd_Pick(VL_K_GF_PACK, GuidedFilter_PackRow_C, GuidedFilter_PackRow_NEON);
  return k;
}

struct Geo {
  i32 W, H, R, N, L1, n, k;
  f32 scale;
};

Geo GeoOf(const GuidedFilter* f) {
  Geo g;
  g.W = f->width;
  g.H = f->height;
  g.R = f->radius;
  // For radius 5 and width 100 this gives N = 11, L1 = 111 cells and scale = 1/121.
  g.N = 2 * g.R + 1;
  g.L1 = g.W + 2 * g.R + 1;
  g.n = f->guideChannels;
  g.k = PairCount(g.n);
  g.scale = 1.0f / static_cast<f32>(g.N * g.N);
  return g;
}

inline i32 Clamp(i32 y, i32 h) { return y < 0 ? 0 : (y >= h ? h - 1 : y); }

// ---------------------------------------------------------------------------
// Preparation.

struct PrepBand {
  GuidedFilter* f;
  const Kernels* k;
  u8* scratch;
  i32 first, end;
};

size_t PrepScratch(const Geo& g) {
  // Covers the Takes of PrepBody: one cell array per channel and per pair, then two product rows.
  // A new Take there needs a term here.
  return Align16(sizeof(u32) * g.L1) * (g.n + g.k) + 2 * Align16(sizeof(u16) * g.W) + 64;
}

void PrepBody(void* arg) {
  const PrepBand& b = *static_cast<const PrepBand*>(arg);
  // A plane with fewer rows than GF_BANDS leaves some bands empty; without this test such a band
  // would still write a row through out(b.first).
  if (b.first >= b.end) return;
  GuidedFilter* f = b.f;
  const Kernels& K = *b.k;
  const Geo g = GeoOf(f);
  Carver cv{b.scratch};
  u32* cellsI[3];
  u32* cellsP[6];
  for (i32 c = 0; c < g.n; ++c) cellsI[c] = cv.Take<u32>(g.L1);
  for (i32 p = 0; p < g.k; ++p) cellsP[p] = cv.Take<u32>(g.L1);
  u16* prodE = cv.Take<u16>(g.W);
  u16* prodL = cv.Take<u16>(g.W);
  for (i32 c = 0; c < g.n; ++c) std::memset(cellsI[c], 0, sizeof(u32) * g.L1);
  for (i32 p = 0; p < g.k; ++p) std::memset(cellsP[p], 0, sizeof(u32) * g.L1);
  auto row = [&](i32 c, i32 y) { return f->guideFull[c] + static_cast<size_t>(y) * g.W; };
  // Moves the window by one step: row e enters and row l leaves, where l = -1 means nothing
  // leaves. Clamp yields no negative row, so the marker is unambiguous. The leaving products are
  // computed again from the guide, which saves keeping a ring of product rows.
  auto add = [&](i32 e, i32 l) {
    for (i32 c = 0; c < g.n; ++c) K.rowU8(row(c, e), l >= 0 ? row(c, l) : nullptr, cellsI[c], g.W, g.R);
    for (i32 p = 0; p < g.k; ++p) {
      K.product(row(kPairC[p], e), row(kPairD[p], e), prodE, g.W);
      if (l >= 0) K.product(row(kPairC[p], l), row(kPairD[p], l), prodL, g.W);
      K.rowU16(prodE, l >= 0 ? prodL : nullptr, cellsP[p], g.W, g.R);
    }
  };
  // The order matters. Variance and covariance work in place on the mean products in sigmaInv and
  // subtract products of means, so the row's guideMean must be complete for all channels first.
  // The inverse then overwrites the covariances.
  auto out = [&](i32 y) {
    const size_t o = static_cast<size_t>(y) * g.W;
    for (i32 c = 0; c < g.n; ++c) K.outU8(cellsI[c], f->guideMean[c] + o, g.W, g.N, g.scale);
    for (i32 p = 0; p < g.k; ++p) K.outU16(cellsP[p], f->sigmaInv[p] + o, g.W, g.N, g.scale);
    for (i32 p = 0; p < g.k; ++p) {
      const i32 c = kPairC[p], d = kPairD[p];
      if (c == d)
        K.variance(f->sigmaInv[p] + o, f->guideMean[c] + o, f->eps, g.W);
      else
        K.covariance(f->sigmaInv[p] + o, f->guideMean[c] + o, f->guideMean[d] + o, g.W);
    }
    if (g.n == 1) {
      K.invert1(f->sigmaInv[0] + o, g.W);
    } else {
      f32* s[6];
      for (i32 p = 0; p < 6; ++p) s[p] = f->sigmaInv[p] + o;
      K.invert3(s, g.W);
    }
  };
  // With R = 2 and first = 0 the rows added are 0, 0, 0, 1, 2. For y = 1 row 3 enters and one copy
  // of row 0 leaves, giving 0, 0, 1, 2, 3.
  for (i32 i = -g.R; i <= g.R; ++i) add(Clamp(b.first + i, g.H), -1);
  out(b.first);
  for (i32 y = b.first + 1; y < b.end; ++y) {
    add(Clamp(y + g.R, g.H), Clamp(y - g.R - 1, g.H));
    out(y);
  }
}

// ---------------------------------------------------------------------------
// Application.

struct ApplyBand {
  GuidedFilter* f;
  const Kernels* k;
  const ImageFrame* in;
  ImageFrame* out;
  i32 m;  // input channels
  u8* scratch;
  i32 first, end;
};

size_t ApplyScratch(const Geo& g, i32 m) {
  // One step of the float window needs rows y - R - 1 (leaving) to y + R (entering) at the same
  // time, which is 2R + 2 rows.
  const i32 RS = 2 * g.R + 2;
  const size_t cellsU = Align16(sizeof(u32) * g.L1) * static_cast<size_t>(m * (1 + g.n));
  const size_t cellsF = Align16(sizeof(f32) * g.L1) * static_cast<size_t>(m * (1 + g.n));
  const size_t ring = Align16(sizeof(f32) * static_cast<size_t>(RS) * g.W) * static_cast<size_t>(m * (1 + g.n));
  const size_t rows = 2 * Align16(g.W) + 2 * Align16(sizeof(u16) * g.W) + Align16(sizeof(f32) * g.W) * (2 + m);
  return cellsU + cellsF + ring + rows + 64;
}

void ApplyBody(void* arg) {
  const ApplyBand& b = *static_cast<const ApplyBand*>(arg);
  if (b.first >= b.end) return;
  GuidedFilter* f = b.f;
  const Kernels& K = *b.k;
  const Geo g = GeoOf(f);
  const i32 m = b.m, n = g.n, W = g.W, H = g.H, R = g.R;
  const i32 RS = 2 * R + 2;
  Carver cv{b.scratch};
  u32* cellsP[3];
  u32* cellsC[3][3];
  f32* cellsF[12];  // per channel: b, then a of each guide channel
  f32* ring[12];
  for (i32 i = 0; i < m; ++i) {
    cellsP[i] = cv.Take<u32>(g.L1);
    for (i32 c = 0; c < n; ++c) cellsC[i][c] = cv.Take<u32>(g.L1);
  }
  for (i32 j = 0; j < m * (1 + n); ++j) cellsF[j] = cv.Take<f32>(g.L1);
  for (i32 j = 0; j < m * (1 + n); ++j) ring[j] = cv.Take<f32>(static_cast<size_t>(RS) * W);
  // The entering and the leaving row are in use in the same step, so each needs its own buffer.
  u8* pE = cv.Take<u8>(W);
  u8* pL = cv.Take<u8>(W);
  u16* prodE = cv.Take<u16>(W);
  u16* prodL = cv.Take<u16>(W);
  f32* mp = cv.Take<f32>(W);
  f32* tmp = cv.Take<f32>(W);
  f32* q[3];
  for (i32 i = 0; i < m; ++i) q[i] = cv.Take<f32>(W);
  // The first window is built by additions alone, so the cells must start at zero.
  for (i32 i = 0; i < m; ++i) {
    std::memset(cellsP[i], 0, sizeof(u32) * g.L1);
    for (i32 c = 0; c < n; ++c) std::memset(cellsC[i][c], 0, sizeof(u32) * g.L1);
  }
  for (i32 j = 0; j < m * (1 + n); ++j) std::memset(cellsF[j], 0, sizeof(f32) * g.L1);

  auto guide = [&](i32 c, i32 y) { return f->guideFull[c] + static_cast<size_t>(y) * W; };
  // Channel i of input row y, into buf when the input is interleaved.
  auto input = [&](i32 i, i32 y, u8* buf) -> const u8* {
    const u8* r = b.in->pu8Plane[0] + static_cast<ptrdiff_t>(y) * b.in->iPitch[0];
    if (m == 1) return r;
    for (i32 x = 0; x < W; ++x) buf[x] = r[3 * x + i];
    return buf;
  };
  // With R = 5 there are 12 slots. For y = 21, row 26 goes to slot 2 while the leaving row 15 is
  // still in slot 3; row 27 takes slot 3 one step later, when row 15 is done with.
  auto ringRow = [&](i32 j, i32 y) { return ring[j] + static_cast<size_t>(y % RS) * W; };

  // Integer box sums of p and p * I_c, slid row by row from s0.
  auto addInt = [&](i32 e, i32 l) {
    for (i32 i = 0; i < m; ++i) {
      const u8* pe = input(i, e, pE);
      const u8* pl = l >= 0 ? input(i, l, pL) : nullptr;
      K.rowU8(pe, pl, cellsP[i], W, R);
      for (i32 c = 0; c < n; ++c) {
        K.product(pe, guide(c, e), prodE, W);
        if (l >= 0) K.product(pl, guide(c, l), prodL, W);
        K.rowU16(prodE, l >= 0 ? prodL : nullptr, cellsC[i][c], W, R);
      }
    }
  };
  // Coefficient rows begin R rows above the band, or at row 0. The integer sums are exact, so
  // starting them here rather than elsewhere changes no value.
  const i32 s0 = b.first - R < 0 ? 0 : b.first - R;
  i32 produced = s0 - 1;
  // Coefficient rows a (over their covariances) and b of row yy into the ring.
  auto produce = [&](i32 yy) {
    // Rows must be produced in sequence: after the full sum at s0 the cells move by a single row
    // per call.
    if (yy == s0) {
      for (i32 i = -R; i <= R; ++i) addInt(Clamp(s0 + i, H), -1);
    } else {
      addInt(Clamp(yy + R, H), Clamp(yy - R - 1, H));
    }
    const size_t o = static_cast<size_t>(yy) * W;
    const f32* meanI[3] = {nullptr, nullptr, nullptr};
    const f32* inv[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (i32 c = 0; c < n; ++c) meanI[c] = f->guideMean[c] + o;
    for (i32 p = 0; p < g.k; ++p) inv[p] = f->sigmaInv[p] + o;
    for (i32 i = 0; i < m; ++i) {
      f32* a[3] = {nullptr, nullptr, nullptr};
      for (i32 c = 0; c < n; ++c) a[c] = ringRow(i * (1 + n) + 1 + c, yy);
      f32* bb = ringRow(i * (1 + n), yy);
      K.outU8(cellsP[i], mp, W, g.N, g.scale);
      for (i32 c = 0; c < n; ++c) {
        // The ring row a[c] holds the mean of p * I_c, then the covariance, then the coefficient.
        // Solving in place works because solveA reads a pixel's covariances before it stores any
        // result.
        K.outU16(cellsC[i][c], a[c], W, g.N, g.scale);
        K.covariance(a[c], mp, meanI[c], W);
      }
      const f32* cov[3] = {a[0], a[1], a[2]};
      K.solveA(inv, cov, a, n, W);
      // b starts as the mean of p; solveB then takes the products a * meanI off it.
      std::memcpy(bb, mp, sizeof(f32) * W);
      const f32* ac[3] = {a[0], a[1], a[2]};
      K.solveB(bb, ac, meanI, n, W);
    }
  };
  auto ensure = [&](i32 upto) {
    // Rows past the bottom edge are repeats of row H - 1, so nothing is produced for them.
    if (upto > H - 1) upto = H - 1;
    while (produced < upto) produce(++produced);
  };
  // Box means of the coefficients, from the band's first row on.
  const i32 planes = m * (1 + n);
  const f32* enter[12];
  const f32* leave[12];
  auto addF = [&](i32 e, i32 l) {
    for (i32 j = 0; j < planes; ++j) {
      enter[j] = ringRow(j, e);
      leave[j] = l >= 0 ? ringRow(j, l) : nullptr;
    }
    BoxCellsRowsF32(enter, l >= 0 ? leave : nullptr, cellsF, planes, W, R);
  };
  auto output = [&](i32 y) {
    for (i32 i = 0; i < m; ++i) {
      K.outF32(cellsF[i * (1 + n)], q[i], W, g.N, g.scale);
      for (i32 c = 0; c < n; ++c) {
        K.outF32(cellsF[i * (1 + n) + 1 + c], tmp, W, g.N, g.scale);
        const f32* mA[3] = {tmp, nullptr, nullptr};
        const u8* I[3] = {guide(c, y), nullptr, nullptr};
        // Adding one guide channel per call keeps the order of additions of a single call with all
        // channels, and so its rounding, while needing just one mean row.
        K.combine(q[i], mA, I, 1, W);
      }
    }
    const f32* qs[3] = {q[0], m > 1 ? q[1] : nullptr, m > 1 ? q[2] : nullptr};
    K.pack(qs, b.out->pu8Plane[0] + static_cast<ptrdiff_t>(y) * b.out->iPitch[0], m, W);
  };
  ensure(b.first + R);
  // Float sums round, so their first window belongs at b.first; another starting row could change
  // the low bits of the result.
  for (i32 i = -R; i <= R; ++i) addF(Clamp(b.first + i, H), -1);
  output(b.first);
  for (i32 y = b.first + 1; y < b.end; ++y) {
    // Producing row y + R takes input row y - 1 out of the integer sums after output row y - 1 has
    // been written. Input and output must therefore not share memory.
    ensure(y + R);
    addF(Clamp(y + R, H), Clamp(y - R - 1, H));
    output(y);
  }
}

}  // namespace

i32 GfStream_Prepare(GuidedFilter* f, WorkerPool* pool) {
  const Geo g = GeoOf(f);
  const size_t per = Align16(PrepScratch(g));
  u8* block = static_cast<u8*>(MMemAlloc(f->memory, per * GF_BANDS + 16));
  if (!block) return VL_NO_MEMORY;
  // The 16 extra bytes leave room for this rounding; the unrounded pointer is the one to free.
  u8* base = reinterpret_cast<u8*>(Align16(reinterpret_cast<uintptr_t>(block)));
  const Kernels k = Pick();
  PrepBand recs[GF_BANDS];
  for (i32 i = 0; i < GF_BANDS; ++i) {
    const VlRowBand r = VlBand_Rows(g.H, GF_BANDS, i);
    recs[i] = PrepBand{f, &k, base + per * i, r.first, r.end};
  }
  // k, recs and block all end with this function, so the bands must be finished when VlBand_Run
  // returns.
  VlBand_Run(pool, PrepBody, recs, GF_BANDS);
  MMemFree(f->memory, block);
  return VL_OK;
}

i32 GfStream_Apply(GuidedFilter* f, WorkerPool* pool, const ImageFrame* input, ImageFrame* output) {
  const Geo g = GeoOf(f);
  // GuidedFilter_Apply has already refused formats other than gray and BGR24, so anything but gray
  // has three channels here.
  const i32 m = input->uPixFmt == PIXFMT_GRAY8 ? 1 : 3;
  const size_t per = Align16(ApplyScratch(g, m));
  u8* block = static_cast<u8*>(MMemAlloc(f->memory, per * GF_BANDS + 16));
  if (!block) return VL_NO_MEMORY;
  u8* base = reinterpret_cast<u8*>(Align16(reinterpret_cast<uintptr_t>(block)));
  const Kernels k = Pick();
  ApplyBand recs[GF_BANDS];
  for (i32 i = 0; i < GF_BANDS; ++i) {
    const VlRowBand r = VlBand_Rows(g.H, GF_BANDS, i);
    recs[i] = ApplyBand{f, &k, input, output, m, base + per * i, r.first, r.end};
  }
  VlBand_Run(pool, ApplyBody, recs, GF_BANDS);
  MMemFree(f->memory, block);
  return VL_OK;
}
