// Pooled crop and resize of plane 0.
#include "hdr/hdr_resize.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kMaxSide = 65535;  // column positions are 16-bit
// A task's weight block: the 2050-entry table, then four weights a column.
constexpr size_t kTableSize = 2050;
// For dstW = 100 the block holds 2450 words; the weights of column x start at word 2050 + 4x.
inline size_t WeightBytes(i32 dstW) { return sizeof(i32) * (kTableSize + 4 * static_cast<size_t>(dstW)); }

// The 320 entries cover exactly what HalfTap can index: its filter value runs from (8 - 510) >> 4
// = -32 to (4590 + 8) >> 4 = 287, and the offset of 32 maps that to 0..319.
struct ClampTable {
  u8 v[320];
  ClampTable() {
    for (int k = 0; k < 320; ++k) v[k] = static_cast<u8>(k < 32 ? 0 : (k > 287 ? 255 : k - 32));
  }
};

inline i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Weights -1, 9, 9, -1 over 16, rounded by the added 8. For the step 0, 0, 255, 255 the sum is
// 2295 - 255 + 8 = 2048, which shifts to 128 and reads entry 160, again 128.
inline u8 HalfTap(const u8* T, i32 a, i32 b, i32 c, i32 d) { return T[((9 * (b + c) - (a + d) + 8) >> 4) + 32]; }

void CopyRows(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 w, i32 h) {
  for (i32 y = 0; y < h; ++y) {
    MMemCpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
            static_cast<size_t>(w));
  }
}

// Rows [start, end) of band k of n over `rows`, each band `step` rows, the
// last ending at `rows`, clipped to the plane.
inline void BandRows(i32 rows, i32 n, i32 k, i32 step, i32* start, i32* end) {
  // The last band takes the remainder, and bands that start beyond the plane come out empty (start
  // >= end). With 100 rows, n = 8 and step 12, band 7 covers 84..99; with 5 rows the step is 0 and
  // band 7 does all the work.
  i32 s = k * step, e = (k == n - 1) ? rows : (k + 1) * step;
  *start = s < 0 ? 0 : s;
  *end = e > rows ? rows : e;
}

// The four weights of fraction f: W(1 + f), W(f), W(1 - f), W(2 - f).
inline void Weights(const i32* table, i32 f, i32 w[4]) {
  // f = 1024 reads entries 2049 and 2048, the two zeros at the table's end, so the full weight of
  // 1024 falls on the third tap. f = 0 reads entry 2048 for the third tap and leaves 1024 on the
  // second.
  w[0] = table[2 * f + 1];
  w[1] = table[2 * f];
  w[2] = table[2 * (1024 - f)];
  w[3] = table[2 * (1024 - f) + 1];
}

// Fraction of a sampling position: trunc((p - ix) 1024 + 0.5).
inline i32 Fraction(f32 p, i32 ix) { return static_cast<i32>((p - static_cast<f32>(ix)) * 1024.0f + 0.5f); }

// The four weights of every column, in column order, so that the row filter
// reads them with the taps instead of looking each one up per row.
void ColumnWeights(const i32* table, const HdrColPos* cols, i32 dstW, i32* out) {
  for (i32 x = 0; x < dstW; ++x) Weights(table, cols[x].usFrac, out + 4 * static_cast<ptrdiff_t>(x));
}

// The horizontal filter of one source row; wOf(x) gives column x's four
// weights. Columns in [firstSafe, safeEnd) read their taps directly, the
// others clamp them into the row (taps outside repeat the edge pixel).
template <typename WeightsOf>
void RowH(const u8* s, i32* out, i32 srcW, i32 dstW, i32 firstSafe, i32 safeEnd, const HdrColPos* cols,
          WeightsOf wOf) {
  // Handles columns whose taps may leave the row. With srcW = 10, ix = 0 reads pixels 0, 0, 1, 2
  // and ix = 9 reads 8, 9, 9, 9.
  auto edge = [&](i32 x) {
    const i32 ix = cols[x].usSrcX;
    const i32* w = wOf(x);
    i32 sum = 0;
    for (int k = 0; k < 4; ++k) sum += s[ClampI(ix - 1 + k, 0, srcW - 1)] * w[k];
    out[x] = sum;
  };
  // On a narrow source the direct range can be empty, with safeEnd below firstSafe or even -1.
  // Starting the tail at the larger of the two keeps every column computed exactly once.
  const i32 mid = safeEnd > firstSafe ? safeEnd : firstSafe;
  for (i32 x = 0; x < firstSafe && x < dstW; ++x) edge(x);
  for (i32 x = firstSafe; x < safeEnd; ++x) {
    const u8* p = s + cols[x].usSrcX - 1;
    const i32* w = wOf(x);
    out[x] = p[0] * w[0] + p[1] * w[1] + p[2] * w[2] + p[3] * w[3];
  }
  for (i32 x = mid; x < dstW; ++x) edge(x);
}

// The row filter with the weights ColumnWeights laid out.
void RowHWeighted(const u8* s, i32* out, i32 srcW, i32 dstW, i32 firstSafe, i32 safeEnd, const HdrColPos* cols,
                  const i32* cw) {
  RowH(s, out, srcW, dstW, firstSafe, safeEnd, cols, [cw](i32 x) { return cw + 4 * static_cast<ptrdiff_t>(x); });
}

// Bicubic band over rows of the source window [top, top + H): the rows it
// has filtered are kept across output rows (the four buffers rotate, filtered
// rows are never copied), and rows above or below the source repeat its edge
// rows.
void BicubicBandImpl(const HdrResizeBandRec* rec, bool cropped) {
  HdrBicubicTaskCtx* ctx = rec->pstCtx;
  const i32 srcH = rec->iSrcHeight, dstH = rec->iDstHeight, dstW = rec->iDstWidth;
  const i32 top = cropped ? static_cast<i32>(rec->prcCrop[1]) : 0;
  // The crop height sets only the vertical scale; rows are clamped against srcH further down,
  // which is what lets a crop reach its neighbours.
  const i32 H = cropped ? static_cast<i32>(rec->prcCrop[3] - rec->prcCrop[1]) : srcH;
  const f32 scale = static_cast<f32>(H) / static_cast<f32>(dstH);
  const i32 y0 = rec->iRowStart < 0 ? 0 : rec->iRowStart, y1 = rec->iRowEnd > dstH ? dstH : rec->iRowEnd;
  i32 held = INT_MIN;  // source row of buffer 0, INT_MIN before the first row
  for (i32 y = y0; y < y1; ++y) {
    const f32 q = cropped ? std::fma(static_cast<f32>(y), scale, static_cast<f32>(top)) : static_cast<f32>(y) * scale;
    const i32 iy = static_cast<i32>(q);
    const i32 fy = Fraction(q, iy);
    const i32 first = iy - 1;
    i32 keep = 0;
    // The buffers hold rows held .. held + 3. If held is 10 and first is 12, shift is 2: the
    // buffers with rows 12 and 13 move to places 0 and 1, and only rows 14 and 15 are filtered. A
    // jump of four or more rows keeps nothing.
    if (held != INT_MIN && first >= held && first - held < 4) {
      const i32 shift = first - held;
      keep = 4 - shift;
      // The pointers are saved first because rotating them in place would overwrite some before
      // they are read.
      i32* old[4];
      for (int k = 0; k < 4; ++k) old[k] = ctx->pi32Row[k];
      for (int k = 0; k < 4; ++k) ctx->pi32Row[k] = old[(k + shift) & 3];
    }
    held = first;
    // held and first are unclamped row numbers, so the reuse also holds across the top and bottom
    // edges. k must ascend, since a repeated edge row is copied from buffer k - 1, which has to be
    // ready: with first = -1, places 0 and 1 both stand for source row 0.
    for (i32 k = keep; k < 4; ++k) {
      const i32 r = ClampI(first + k, 0, srcH - 1);
      if (k > 0 && ClampI(first + k - 1, 0, srcH - 1) == r) {
        std::memcpy(ctx->pi32Row[k], ctx->pi32Row[k - 1], sizeof(i32) * dstW);
      } else {
        RowHWeighted(rec->pu8Src + static_cast<ptrdiff_t>(r) * rec->iSrcPitch, ctx->pi32Row[k], rec->iSrcWidth, dstW,
                     ctx->iFirstSafe, ctx->iSafeEnd, ctx->pstColPos, ctx->pi32Weight + kTableSize);
      }
    }
    i32 w[4];
    Weights(ctx->pi32Weight, fy, w);
    HdrPlane_BicubicRowV(ctx->pi32Row[0], ctx->pi32Row[1], ctx->pi32Row[2], ctx->pi32Row[3],
                         rec->pu8Dst + static_cast<ptrdiff_t>(y) * rec->iDstPitch, dstW, w[0], w[1], w[2], w[3]);
  }
}

// Builds the weight table, column table and direct column range once in ctx[0], clones them into
// seven more contexts, and runs one band per context. A null rect means the whole source;
// otherwise the caller must have checked that the rectangle lies inside the source.
i32 BicubicRun(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, const u32* rect, u8* dst, i32 dstW,
               i32 dstH, i32 dstPitch, WorkerPool* pool) {
  const bool cropped = rect != nullptr;
  const i32 W = cropped ? static_cast<i32>(rect[2] - rect[0]) : srcW;
  const i32 H = cropped ? static_cast<i32>(rect[3] - rect[1]) : srcH;
  if (!cropped && srcW == dstW && srcH == dstH) {
    CopyRows(src, srcPitch, dst, dstPitch, dstW, dstH);
    return VL_OK;
  }
  if ((W < dstW ? W : dstW) < 5 || (H < dstH ? H : dstH) < 5) return VL_BAD_ARG;

  constexpr int kTasks = 8;
  // Zeroed so that freeAll can run after any failed allocation: HdrPlane_BicubicCtxFree skips null
  // pointers.
  HdrBicubicTaskCtx ctx[kTasks] = {};
  auto freeAll = [&]() {
    for (HdrBicubicTaskCtx& c : ctx) HdrPlane_BicubicCtxFree(hMem, &c);
  };
  // Master: row block and weight table, then the column table and safe range.
  ctx[0].pi32Block = static_cast<i32*>(MMemAlloc(hMem, sizeof(i32) * 5 * static_cast<size_t>(dstW)));
  ctx[0].pi32Weight = static_cast<i32*>(MMemAlloc(hMem, WeightBytes(dstW)));
  if (!ctx[0].pi32Block || !ctx[0].pi32Weight) {
    freeAll();
    return VL_NO_MEMORY;
  }
  for (int k = 0; k < 4; ++k) ctx[0].pi32Row[k] = ctx[0].pi32Block + k * dstW;
  // An HdrColPos is two u16, the size of one i32, so the fifth run of dstW words holds exactly
  // dstW column entries.
  ctx[0].pstColPos = reinterpret_cast<HdrColPos*>(ctx[0].pi32Block + 4 * dstW);
  HdrPlane_BicubicWeightTable(ctx[0].pi32Weight);
  const f32 scale = static_cast<f32>(W) / static_cast<f32>(dstW);
  const f32 left = cropped ? static_cast<f32>(rect[0]) : 0.0f;
  for (i32 x = 0; x < dstW; ++x) {
    i32 ix = 0, f = 0;
    if (cropped || x > 0) {
      const f32 p = cropped ? std::fma(static_cast<f32>(x), scale, left) : static_cast<f32>(x) * scale;
      ix = static_cast<i32>(p);
      f = Fraction(p, ix);
      // Rounding in the position could carry ix past the source. The limit srcW still fits in 16
      // bits, and such a column falls outside the direct range, where RowH clamps its taps to the
      // last pixel.
      if (ix > srcW) ix = srcW;
    }
    ctx[0].pstColPos[x].usSrcX = static_cast<u16>(ix);
    ctx[0].pstColPos[x].usFrac = static_cast<u16>(f);
  }
  // Needs both the weight table and the column positions, so it comes after the loop and before
  // the contexts are cloned.
  ColumnWeights(ctx[0].pi32Weight, ctx[0].pstColPos, dstW, ctx[0].pi32Weight + kTableSize);
  // Source columns never decrease with x, so one scan from each end finds the range. Squeezing or
  // stretching 10 columns to 20 gives positions 0, 0.5, 1 and so on: column 2 is the first with ix
  // > 0, column 15 (ix = 7) the last with ix + 2 < 10, so the range is [2, 16).
  ctx[0].iFirstSafe = dstW;
  for (i32 x = cropped ? 0 : 1; x < dstW; ++x) {
    if (ctx[0].pstColPos[x].usSrcX > 0) {
      ctx[0].iFirstSafe = x;
      break;
    }
  }
  ctx[0].iSafeEnd = -1;
  for (i32 x = dstW - 1; x >= 0; --x) {
    if (ctx[0].pstColPos[x].usSrcX + 2 < srcW) {
      ctx[0].iSafeEnd = x + 1;
      break;
    }
  }
  // Each band needs row buffers of its own, as bands filter different source rows at the same
  // time. If one context fails, all are freed before any destination row is written.
  for (int t = 1; t < kTasks; ++t) {
    if (HdrPlane_BicubicCtxInit(hMem, dstW, &ctx[0], &ctx[t]) != VL_OK) {
      freeAll();
      return VL_NO_MEMORY;
    }
  }
  HdrResizeBandRec recs[kTasks];
  // The row count per band is rounded to an even number: 100 / 8 + 1 = 13 becomes 12.
  const i32 step = ((dstH / kTasks) + 1) & ~1;
  for (int t = 0; t < kTasks; ++t) {
    HdrResizeBandRec& r = recs[t];
    r = HdrResizeBandRec{src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, 0, 0, rect, nullptr, &ctx[t]};
    BandRows(dstH, kTasks, t, step, &r.iRowStart, &r.iRowEnd);
  }
  // freeAll follows at once, so this relies on VlBand_Run returning only when every band has
  // finished with its context.
  VlBand_Run(pool, cropped ? HdrPlane_CropBicubicBandTask : HdrPlane_BicubicBandTask, recs, kTasks);
  freeAll();
  return VL_OK;
}

}  // namespace

// The function-local static is built on the first call, and C++ guarantees that happens once even
// when several band tasks arrive together.
const u8* HdrPlane_ClampTable(void) {
  static const ClampTable t;
  return t.v;
}

void HdrPlane_BicubicWeightTable(i32 table[2050]) {
  for (int i = 0; i < 1024; ++i) {
    const f32 t = static_cast<f32>(i) / 1024.0f;
    // W0(t) = 1 + t^2 (1.5 t - 2.5), W1(u) = 2 + u (-4 + u (2.5 - 0.5 u)),
    // each step one fused multiply-add in the order written.
    const f32 w0 = std::fma(t * t, std::fma(1.5f, t, -2.5f), 1.0f);
    const f32 u = 1.0f + t;
    const f32 w1 = std::fma(u, std::fma(u, std::fma(-0.5f, u, 2.5f), -4.0f), 2.0f);
    // The cast truncates towards zero, so negative weights round differently from positive ones.
    // At i = 512, w0 = 0.5625 gives 576, while w1 = -0.0625 gives -63.5 and is stored as -63; the
    // four weights of that fraction then sum to 1026.
    table[2 * i] = static_cast<i32>(std::fma(1024.0f, w0, 0.5f));
    table[2 * i + 1] = static_cast<i32>(std::fma(1024.0f, w1, 0.5f));
  }
  table[2048] = table[2049] = 0;
}

// Even outputs copy the source pixel and odd ones lie halfway to the next. The source width is
// taken as dstWidth / 2, and taps beyond either end repeat the edge pixel.
void HdrPlane_Upscale2xRow(const u8* s, u8* dst, i32 dstWidth) {
  const u8* T = HdrPlane_ClampTable();
  const i32 w = dstWidth / 2;
  for (i32 i = 0; i < w; ++i) {
    const i32 a = s[i > 0 ? i - 1 : 0], b = s[i], c = s[i + 1 < w ? i + 1 : w - 1], d = s[i + 2 < w ? i + 2 : w - 1];
    dst[2 * i] = s[i];
    dst[2 * i + 1] = HalfTap(T, a, b, c, d);
  }
}

void HdrPlane_Interp4Row(const u8* a, const u8* b, const u8* c, const u8* d, u8* out, i32 n) {
  const u8* T = HdrPlane_ClampTable();
  for (i32 x = 0; x < n; ++x) out[x] = HalfTap(T, a[x], b[x], c[x], d[x]);
}

void HdrPlane_BicubicRowH(const u8* s, i32* out, i32 srcW, i32 dstW, i32 firstSafe, i32 safeEnd,
                          const HdrColPos* cols, const i32* weights) {
  i32 w[4];
  // Here weights is the plain 2050-entry table, looked up per column. One shared w is enough
  // because RowH finishes with a column's weights before asking for the next.
  RowH(s, out, srcW, dstW, firstSafe, safeEnd, cols, [&](i32 x) {
    Weights(weights, cols[x].usFrac, w);
    return static_cast<const i32*>(w);
  });
}

void HdrPlane_BicubicRowV(const i32* r0, const i32* r1, const i32* r2, const i32* r3, u8* out, i32 n, i32 w0,
                          i32 w1, i32 w2, i32 w3) {
  for (i32 x = 0; x < n; ++x) {
    // Both passes scale by 1024, hence the shift by 20 with half of 2^20 added for rounding. The
    // clamp matters even on flat input: 255 with weights summing to 1026 in both directions gives
    // 256 before it.
    const i32 v = (w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x] + 524288) >> 20;
    out[x] = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// On failure, whatever was already allocated stays in ctx for HdrPlane_BicubicCtxFree to release.
// The weight pointer is overwritten without a test, so ctx must not own a weight block on entry.
i32 HdrPlane_BicubicCtxInit(MemHandle hMem, i32 dstW, const HdrBicubicTaskCtx* master, HdrBicubicTaskCtx* ctx) {
  if (!ctx->pi32Block) {
    ctx->pi32Block = static_cast<i32*>(MMemAlloc(hMem, sizeof(i32) * 5 * static_cast<size_t>(dstW)));
    if (!ctx->pi32Block) return VL_NO_MEMORY;
  }
  for (int k = 0; k < 4; ++k) ctx->pi32Row[k] = ctx->pi32Block + k * dstW;
  ctx->pstColPos = reinterpret_cast<HdrColPos*>(ctx->pi32Block + 4 * dstW);
  ctx->pi32Weight = static_cast<i32*>(MMemAlloc(hMem, WeightBytes(dstW)));
  if (!ctx->pi32Weight) return VL_NO_MEMORY;
  MMemCpy(ctx->pstColPos, master->pstColPos, sizeof(HdrColPos) * dstW);
  MMemCpy(ctx->pi32Weight, master->pi32Weight, WeightBytes(dstW));
  ctx->iFirstSafe = master->iFirstSafe;
  ctx->iSafeEnd = master->iSafeEnd;
  return VL_OK;
}

// Clearing the two owning pointers makes a second call harmless. pi32Row and pstColPos pointed
// into the freed block and must not be used afterwards.
void HdrPlane_BicubicCtxFree(MemHandle hMem, HdrBicubicTaskCtx* ctx) {
  if (ctx->pi32Block) MMemFree(hMem, ctx->pi32Block);
  if (ctx->pi32Weight) MMemFree(hMem, ctx->pi32Weight);
  ctx->pi32Block = nullptr;
  ctx->pi32Weight = nullptr;
}

void HdrPlane_BicubicBand(const HdrResizeBandRec* rec) { BicubicBandImpl(rec, false); }
void HdrPlane_CropBicubicBand(const HdrResizeBandRec* rec) { BicubicBandImpl(rec, true); }
void HdrPlane_BicubicBandTask(void* rec) { HdrPlane_BicubicBand(static_cast<const HdrResizeBandRec*>(rec)); }
void HdrPlane_CropBicubicBandTask(void* rec) { HdrPlane_CropBicubicBand(static_cast<const HdrResizeBandRec*>(rec)); }

// Doubling band: the doubled source rows U(j) it needs sit in a ring of four
// rows of its scratch buffer keyed by j (so rows above and below the band are
// computed here, never read from a neighbour band); even rows are U(j), odd
// rows the half-pixel filter over U(j - 1) .. U(j + 2).
void HdrPlane_Upscale2xBand(void* arg) {
  const HdrResizeBandRec* rec = static_cast<const HdrResizeBandRec*>(arg);
  const i32 srcH = rec->iSrcHeight, dstW = rec->iDstWidth;
  // The lowest j asked for is -1, so INT_MIN can never match and marks an empty slot.
  i32 tag[4] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
  // Any four consecutive j fall into four different slots, so the pointers taken for one odd row
  // stay valid together. The tag keeps the unclamped j, while the source row is clamped to the
  // plane.
  auto U = [&](i32 j) {
    const int slot = j & 3;
    u8* row = rec->pu8Scratch + static_cast<size_t>(slot) * dstW;
    if (tag[slot] != j) {
      HdrPlane_Upscale2xRow(rec->pu8Src + static_cast<ptrdiff_t>(ClampI(j, 0, srcH - 1)) * rec->iSrcPitch, row,
                            dstW);
      tag[slot] = j;
    }
    return static_cast<const u8*>(row);
  };
  for (i32 y = rec->iRowStart; y < rec->iRowEnd; ++y) {
    u8* out = rec->pu8Dst + static_cast<ptrdiff_t>(y) * rec->iDstPitch;
    // Row 7 has j = 3 and filters U(2) .. U(5); row 8 then copies U(4), which is already in the
    // ring.
    const i32 j = y >> 1;
    if ((y & 1) == 0) {
      MMemCpy(out, U(j), static_cast<size_t>(dstW));
    } else {
      const u8* a = U(j - 1);
      const u8* b = U(j);
      const u8* c = U(j + 1);
      const u8* d = U(j + 2);
      HdrPlane_Interp4Row(a, b, c, d, out, dstW);
    }
  }
}

// Does not test that the destination is twice the source; HdrPlane_ResizePooled does so before
// calling.
i32 HdrPlane_Upscale2xPooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
                             i32 dstH, i32 dstPitch, WorkerPool* pool, i32 nBands) {
  if ((srcW < dstW ? srcW : dstW) < 5 || (srcH < dstH ? srcH : dstH) < 5) return VL_BAD_ARG;
  const i32 n = nBands < 16 ? nBands : 16;
  // Also keeps the division by n below from meeting zero.
  if (n < 1) return VL_OK;
  HdrResizeBandRec recs[16];
  const i32 step = ((dstH / n) + 1) & ~1;
  i32 taken = 0;
  for (; taken < n; ++taken) {
    u8* scratch = static_cast<u8*>(MMemAlloc(hMem, 4 * static_cast<size_t>(dstW)));
    if (!scratch) break;
    HdrResizeBandRec& r = recs[taken];
    r = HdrResizeBandRec{src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, 0, 0, nullptr, scratch, nullptr};
    BandRows(dstH, n, taken, step, &r.iRowStart, &r.iRowEnd);
  }
  // Bands run only when every scratch buffer was obtained, so a failed allocation leaves the
  // destination untouched. taken then counts the buffers to free.
  if (taken == n) VlBand_Run(pool, HdrPlane_Upscale2xBand, recs, n);
  for (i32 k = 0; k < taken; ++k) MMemFree(hMem, recs[k].pu8Scratch);
  return taken == n ? VL_OK : VL_NO_MEMORY;
}

i32 HdrPlane_ResizeBicubicPooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
                                 i32 dstH, i32 dstPitch, WorkerPool* pool, i32) {
  return BicubicRun(hMem, src, srcW, srcH, srcPitch, nullptr, dst, dstW, dstH, dstPitch, pool);
}

i32 HdrPlane_CropResizeBicubicPooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                     const u32 rect[4], u8* dst, i32 dstW, i32 dstH, i32 dstPitch, WorkerPool* pool) {
  return BicubicRun(hMem, src, srcW, srcH, srcPitch, rect, dst, dstW, dstH, dstPitch, pool);
}

i32 HdrPlane_ResizePooled(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW,
                          i32 dstH, i32 dstPitch, WorkerPool* pool, i32 nBands) {
  if (srcW == dstW && srcH == dstH) {
    CopyRows(src, srcPitch, dst, dstPitch, dstW, dstH);
    return VL_OK;
  }
  if (dstW == 2 * srcW && dstH == 2 * srcH) {
    return HdrPlane_Upscale2xPooled(hMem, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, pool, nBands);
  }
  return HdrPlane_ResizeBicubicPooled(hMem, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, pool, nBands);
}

i32 HdrPlane_CropResizeDispatch(MemHandle hMem, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, const u32 rect[4],
                                u8* dst, i32 dstW, i32 dstH, i32 dstPitch, WorkerPool* pool, i32) {
  // Widened to 64 bits so that the unsigned subtraction cannot wrap.
  if (static_cast<i64>(rect[2]) - rect[0] == dstW && static_cast<i64>(rect[3]) - rect[1] == dstH) {
    CopyRows(src + static_cast<ptrdiff_t>(rect[1]) * srcPitch + rect[0], srcPitch, dst, dstPitch, dstW, dstH);
    return VL_OK;
  }
  return HdrPlane_CropResizeBicubicPooled(hMem, src, srcW, srcH, srcPitch, rect, dst, dstW, dstH, dstPitch, pool);
}

i32 HdrPlane_CropResizePooled(MemHandle hMem, const ImageFrame* pSrc, ImageFrame* pDst, const u32 rect[4],
                              i32 iFlag) {
  if (!pDst || iFlag != 1 || !pSrc) return VL_BAD_ARG;
  const i32 srcW = pSrc->iWidth, srcH = pSrc->iHeight, dstW = pDst->iWidth, dstH = pDst->iHeight;
  if (!pSrc->pu8Plane[0] || !pDst->pu8Plane[0] || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 ||
      pSrc->iPitch[0] < srcW || pDst->iPitch[0] < dstW || srcW > kMaxSide || dstW > kMaxSide) {
    return VL_BAD_ARG;
  }
  static const u32 kWhole[4] = {0, 0, 0, 0};
  const u32* r = rect ? rect : kWhole;
  // A zero right or bottom edge counts as the full extent on its own axis, so (0, 0, 0, srcH) is
  // whole too. With srcH = 100, (0, 0, 0, 50) is not, and the next test refuses it as empty.
  const bool whole = r[0] == 0 && r[1] == 0 && (r[2] == static_cast<u32>(srcW) || r[2] == 0) &&
                     (r[3] == static_cast<u32>(srcH) || r[3] == 0);
  // Passing this bounds every edge by the source size, which the later casts to i32 and the row
  // offsets depend on.
  if (!whole && (r[0] >= r[2] || r[1] >= r[3] || r[2] > static_cast<u32>(srcW) || r[3] > static_cast<u32>(srcH))) {
    return VL_BAD_ARG;
  }
  WorkerPool* pool = WorkerPool_Create(hMem, 8);
  if (!pool) return VL_NO_MEMORY;
  // Only the doubling path uses this count; the bicubic paths keep their fixed eight bands.
  const i32 nBands = dstH > 2048 ? 16 : 8;
  const i32 st = whole ? HdrPlane_ResizePooled(hMem, pSrc->pu8Plane[0], srcW, srcH, pSrc->iPitch[0], pDst->pu8Plane[0],
                                               dstW, dstH, pDst->iPitch[0], pool, nBands)
                       : HdrPlane_CropResizeDispatch(hMem, pSrc->pu8Plane[0], srcW, srcH, pSrc->iPitch[0], r,
                                                     pDst->pu8Plane[0], dstW, dstH, pDst->iPitch[0], pool, nBands);
  // Reached on every status once the pool exists, so a failed resize releases it as well.
  WorkerPool_Destroy(pool);
  return st;
}
