/*
 * Draws aperture masks for shine spots into wide accumulators and blends the outcome into the
 * rendered planes. A level table turns a spot's level into a mask index for both passes. With a
 * pool, each band draws into a plane of its own with a margin on every side, so no two tasks write
 * the same element, and the planes are joined afterwards: luma by a screen rule at the seams,
 * chroma by plain addition. The chroma pass takes a disc strength as its blend weight, so the luma
 * discs come first.
 */
#include "refocus/render/shine_splat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mmem_scoped.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

void Render_LevelRadiusTable(u16* table, i32 M, i32 L0, i32 largest, f32 step) {
  if (M < 1) {
    table[0] = 0;
    return;
  }
  // A tiny positive step whose reciprocal overflows to infinity is treated like zero; otherwise i
  // == L0 would compute 0 * infinity, a NaN.
  const bool usable = step > 0.0f && std::isfinite(1.0f / step);
  const f32 r = usable ? 1.0f / step : 0.0f;
  for (i32 i = 0; i < M; ++i) {
    i32 v = 0;
    if (usable) {
      const f32 t = static_cast<f32>(i - L0) * r;
      // The limits are compared as floats before the cast, which keeps a huge quotient out of it.
      // With L0 = 200, step 8 and largest 5, i = 220 gives 2.5 and so 2, and i = 250 gives 6.25
      // and so 5.
      v = t < 0.0f ? 0 : (t > static_cast<f32>(largest) ? largest : static_cast<i32>(std::floor(t)));
    }
    table[i] = static_cast<u16>(std::min(std::max(v, 0), std::max(largest, 0)));
  }
  table[M] = table[M - 1];
}

namespace {

// Margin of the accumulators: one more than half the widest regular mask,
// and never less than the reach of any mask the tables can select.
i32 Margin(const cv::Mat* K, i32 n) {
  // K must hold n + 1 masks with n at least 1. For sides 2k + 3 and n = 56, both this line and the
  // loop give 57.
  i32 r = (K[n - 1].cols >> 1) + 1;
  for (i32 k = 0; k <= n; ++k) {
    const i32 half = K[k].cols / 2;
    r = std::max(r, std::max(half, std::max(K[k].rows - 1 - half, K[k].cols - 1 - half)));
  }
  return r;
}

i32 LumaGain(i32 resolutionFlag, u64 halfFlag, i32 nk) {
  i32 N = resolutionFlag == 1 ? 28 : 56;
  if (halfFlag) N /= 2;
  N = std::max(std::min(N, nk), 1);
  // The gain, in units of 1/256, falls as N grows: N = 56 gives (17 / 56)^2 * 256 = 23, N = 28
  // gives 94, N = 16 gives 263, and N = 1 would give 1055 and is cut to 512.
  const f32 x = 17.0f / static_cast<f32>(N);
  const f32 g = N <= 16 ? std::sqrt(x) : x * x;
  return std::min(static_cast<i32>(g * 256.0f), 512);
}

// Accumulator view: element (Y, X) of the image is acc[(Y - oy) * stride + X - ox].
struct Acc16 {
  u16* data;
  i32 stride;
  i32 oy, ox;
};

void DrawLumaSpot(const Acc16& a, i32 x, i32 y, u32 v, const cv::Mat& K, u32 gain) {
  const i32 kw = K.cols, h = kw / 2;
  for (i32 j = 0; j < K.rows; ++j) {
    const u8* m = K.ptr<u8>(j);
    // The mask is centred on the spot. The margins or the spot limits set by the caller must keep
    // every mask row inside the accumulator.
    u16* row = a.data + static_cast<i64>(y - h + j - a.oy) * a.stride + (x - h - a.ox);
    for (i32 i = 0; i < kw; ++i) {
      if (!m[i]) continue;
      const u32 acc = row[i];
      // The step shrinks as the high byte nears 255. A full spot (m = v = 255) at gain 263 adds
      // 33270 to an empty element, then 16439 to reach 49709. A gain of at most 512 limits the
      // step to (255 - high byte) * 254, so the sum fits 16 bits.
      row[i] = static_cast<u16>(acc + (((255u - (acc >> 8)) * gain * ((m[i] * v) >> 7)) >> 10));
    }
  }
}

struct LumaBand {
  VlRowBand rows;
  const cv::Mat* pS;
  const cv::Mat* pL;
  const cv::Mat* pK;
  const u16* pTable;
  u32 uGain;
  Acc16 acc;
  i32 yLo, yHi, xLo, xHi;  // spots drawn
  size_t uClear;  // elements of acc.data the band clears before drawing (its own plane)
  // After drawing, rows [iCopyFirst, iCopyFirst + iCopyRows) of the band's
  // plane (iCopyCols columns from column ox = -margin) go to pCopy, one
  // image row of iCopyCols elements each; nothing when pCopy is null.
  u16* pCopy;
  i32 iCopyFirst, iCopyRows, iCopyCols;
};

void DrawLumaRows(const LumaBand* t) {
  for (i32 y = std::max(t->rows.first, t->yLo); y < std::min(t->rows.end, t->yHi); ++y) {
    const u8* s = t->pS->ptr<u8>(y);
    const u8* l = t->pL->ptr<u8>(y);
    for (i32 x = t->xLo; x < t->xHi; ++x) {
      if (s[x] < 2) continue;
      const i32 k = static_cast<i16>(t->pTable[l[x]]);
      // Read as signed, entries above 32767 are skipped too. Index 0 draws no luma disc, while the
      // chroma pass accepts it.
      if (k < 1 || t->pK[k].rows == 0) continue;
      DrawLumaSpot(t->acc, x, y, s[x], t->pK[k], t->uGain);
    }
  }
}

void ShineSplat_LumaBandTask(void* rec) {
  const LumaBand* t = static_cast<const LumaBand*>(rec);
  if (t->uClear) std::memset(t->acc.data, 0, t->uClear * sizeof(u16));
  DrawLumaRows(t);
  if (!t->pCopy) return;
  // ox is minus the margin, so subtracting it starts each copied row at image column 0.
  for (i32 i = 0; i < t->iCopyRows; ++i)
    std::memcpy(t->pCopy + static_cast<size_t>(i) * t->iCopyCols,
                t->acc.data + static_cast<size_t>(t->iCopyFirst + i) * t->acc.stride - t->acc.ox,
                sizeof(u16) * t->iCopyCols);
}

struct MergeRange {
  const u16* src;
  u16* dst;
  i32 srcStride, dstStride, rows;
  i32 first, end;  // columns
};

void ShineSplat_ScreenMergeRows(const MergeRange* t) {
  for (i32 y = 0; y < t->rows; ++y) {
    const u16* s = t->src + static_cast<i64>(y) * t->srcStride;
    u16* d = t->dst + static_cast<i64>(y) * t->dstStride;
    // Only the high bytes act as weights: d = 32768 and s = 16384 give 32768 + 127 * 64 = 40896.
    // The largest possible result is 65535, so the cast loses nothing.
    for (i32 x = t->first; x < t->end; ++x) d[x] = static_cast<u16>(d[x] + (255u - (d[x] >> 8)) * (s[x] >> 8u));
  }
}

void ShineSplat_ScreenMergeTask(void* rec) { ShineSplat_ScreenMergeRows(static_cast<MergeRange*>(rec)); }

struct ByteBand {
  VlRowBand rows;
  const u16* pA;
  i32 iW;
  cv::Mat* pO;
  cv::Mat* pT;
};

void ShineSplat_ToBytesTask(ByteBand* t) {
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u16* a = t->pA + static_cast<i64>(y) * t->iW;
    u8* o = t->pO->ptr<u8>(y);
    for (i32 x = 0; x < t->iW; ++x) o[x] = static_cast<u8>(a[x] >> 8);
  }
}

void ShineSplat_ScreenBlendTask(ByteBand* t) {
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* o = t->pO->ptr<u8>(y);
    u8* d = t->pT->ptr<u8>(y);
    // Screen blend with rounding: o = 128 over d = 100 gives (32640 + 12700 + 128) >> 8 = 177.
    for (i32 x = 0; x < t->iW; ++x) d[x] = static_cast<u8>((255u * o[x] + (255u - o[x]) * d[x] + 128u) >> 8);
  }
}

}  // namespace

void ShineSplat_ScreenMerge(WorkerPool* pool, const u16* src, u16* dst, i32 srcStride, i32 cols, i32 rows,
                            i32 dstStride) {
  MergeRange proto{src, dst, srcStride, dstStride, rows, 0, cols};
  if (!pool) {
    ShineSplat_ScreenMergeRows(&proto);
    return;
  }
  MergeRange recs[4];
  for (i32 i = 0; i < 4; ++i) {
    // Splitting by columns lets the tasks share a block of few rows and still write disjoint
    // elements.
    const VlRowBand b = VlBand_Rows(cols, 4, i);
    recs[i] = proto;
    recs[i].first = b.first;
    recs[i].end = b.end;
  }
  VlBand_Run(pool, ShineSplat_ScreenMergeTask, recs, 4);
}

i32 ShineSplat_Luma(WorkerPool* pool, MemHandle mem, const cv::Mat* S, const cv::Mat* L, cv::Mat* T, const cv::Mat* K,
                    i32 nk, const u16* table, cv::Mat* O, i32 resolutionFlag, u64 halfFlag) {
  const i32 H = S->rows, W = S->cols;
  if (H < 1 || W < 1) return RENDER_OK;
  MMemOwnedList blocks(mem);
  // With a pool the band planes are copied and merged into every row of A,
  // so only the other paths need it cleared.
  const size_t areaA = static_cast<size_t>(H) * W;
  u16* A = pool && nk >= 1 ? static_cast<u16*>(blocks.Alloc(areaA * sizeof(u16))) : blocks.ZeroArray<u16>(areaA);
  if (!A) return RENDER_NO_MEMORY;
  if (nk >= 1) {
    const i32 r = Margin(K, nk);
    LumaBand proto{};
    proto.pS = S;
    proto.pL = L;
    proto.pK = K;
    proto.pTable = table;
    proto.uGain = static_cast<u32>(LumaGain(resolutionFlag, halfFlag, nk));
    if (pool) {
      const i32 q = H / 4;
      // The merge joins neighbouring bands only: each band must be at least
      // as high as the reach of a spot on both sides.
      const i32 nb = q >= 2 * r ? 4 : 1;
      const i32 bandRows = (nb == 4 ? H - 3 * q : H) + 2 * r;
      const i32 stride = W + 2 * r;
      const size_t plane = static_cast<size_t>(bandRows) * stride;
      // Each band task clears its own plane.
      u16* bands = static_cast<u16*>(blocks.Alloc(plane * nb * sizeof(u16)));
      if (!bands) return RENDER_NO_MEMORY;
      LumaBand recs[4];
      for (i32 b = 0; b < nb; ++b) {
        recs[b] = proto;
        const VlRowBand rows = VlBand_Rows(H, nb, b);
        recs[b].rows = rows;
        // The plane starts r rows above and r columns left of the band, so masks cut by the image
        // border still land inside it.
        recs[b].acc = Acc16{bands + plane * b, stride, recs[b].rows.first - r, -r};
        recs[b].yLo = 0;
        recs[b].yHi = H;
        recs[b].xLo = 0;
        recs[b].xHi = W;
        recs[b].uClear = plane;
        // Each band copies the rows of A that it alone covers (disjoint
        // from the other bands' and from the seams merged below): band 0
        // from its first image row, the others from 2r rows in (below the
        // seam they share with the band above).
        const i32 imageFirst = b == 0 ? 0 : b * q + r;
        recs[b].pCopy = A + static_cast<size_t>(imageFirst) * W;
        recs[b].iCopyFirst = b == 0 ? r : 2 * r;
        // For H = 480, q = 120 and r = 57 the copies cover rows 0..176, 177..296, 297..416 and
        // 417..479; the first seam covers rows 63..176.
        recs[b].iCopyRows = nb == 1 ? H : (b == 0 ? q + r : (b < 3 ? q : H - 3 * q - r));
        recs[b].iCopyCols = W;
      }
      VlBand_Run(pool, ShineSplat_LumaBandTask, recs, nb);
      // The seams: the first 2r rows of band b screen-merged onto the rows
      // band b - 1 copied there.
      for (i32 b = 1; b < nb; ++b)
        ShineSplat_ScreenMerge(pool, bands + plane * b + r, A + static_cast<size_t>(b * q - r) * W, stride, W, 2 * r,
                               W);
      blocks.Free(bands);
    } else if (H > 2 * r) {
      // A itself is the accumulator here, with no margin, so spots closer than r to an edge are
      // left out; a width of 2r or less makes the column range empty.
      LumaBand t = proto;
      t.acc = Acc16{A, W, 0, 0};
      t.rows.first = 0;
      t.rows.end = H;
      t.yLo = r;
      t.yHi = H - r;
      t.xLo = r;
      t.xHi = W - r;
      DrawLumaRows(&t);
    }
  }
  ByteBand bb{{}, A, W, O, T};
  Render_RunBands<ByteBand, ShineSplat_ToBytesTask>(pool, 8, H, bb);
  Render_RunBands<ByteBand, ShineSplat_ScreenBlendTask>(pool, 8, H, bb);
  return RENDER_OK;
}

// ---------------------------------------------------------------------------
// Chroma.

namespace {

struct ChromaAcc {
  u32* sums;   // two per element
  u16* counts;
  i32 stride;  // elements per row
  i32 oy, ox;
};

struct ChromaBand {
  VlRowBand rows;
  const cv::Mat* pSq;
  const cv::Mat* pL;
  const cv::Mat* pP;
  const cv::Mat* pK;
  const u16* pTable;
  ChromaAcc acc;
  i32 yLo, yHi, xLo, xHi;
};

void SpreadRows(const ChromaBand* t) {
  for (i32 y = std::max(t->rows.first, t->yLo); y < std::min(t->rows.end, t->yHi); ++y) {
    const u8* s = t->pSq->ptr<u8>(y);
    // The level map has twice the resolution of the spot map, so both coordinates double.
    const u8* l = t->pL->ptr<u8>(2 * y);
    const u8* p = t->pP->ptr<u8>(y);
    for (i32 x = t->xLo; x < t->xHi; ++x) {
      if (s[x] < 2) continue;
      const i32 k = static_cast<i16>(t->pTable[l[2 * x]]);
      if (k < 0 || t->pK[k].rows == 0) continue;
      const u32 c0 = p[2 * x], c1 = p[2 * x + 1];
      const i32 kw = t->pK[k].cols, h = kw / 2, rows = t->pK[k].rows;
      for (i32 j = 0; j < rows; ++j) {
        const i64 e = static_cast<i64>(y - h + j - t->acc.oy) * t->acc.stride + (x - h - t->acc.ox);
        u32* sm = t->acc.sums + 2 * e;
        u16* cn = t->acc.counts + e;
        // The whole square counts with equal weight; mask values are not read here, and the blend
        // weight shapes the disc later.
        for (i32 i = 0; i < kw; ++i) {
          sm[2 * i] += c0;
          sm[2 * i + 1] += c1;
          ++cn[i];
        }
      }
    }
  }
}

void ShineSplat_ChromaBandTask(void* rec) { SpreadRows(static_cast<ChromaBand*>(rec)); }

struct BlendBand {
  VlRowBand rows;
  const u32* sums;
  const u16* counts;
  i32 w;
  const cv::Mat* pOq;
  cv::Mat* pR;
  const u32* recip;
  i32 recipCount;
};

void ShineSplat_ChromaBlendTask(BlendBand* t) {
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u32* sm = t->sums + static_cast<size_t>(y) * t->w * 2;
    const u16* cn = t->counts + static_cast<size_t>(y) * t->w;
    const u8* o = t->pOq->ptr<u8>(y);
    u8* r = t->pR->ptr<u8>(y);
    for (i32 x = 0; x < t->w; ++x) {
      const u32 c = cn[x];
      // No spot reached this pixel: its chroma stays, and the division below never sees a zero
      // count.
      if (!c) continue;
      const u32 a = o[x];
      for (i32 n = 0; n < 2; ++n) {
        const u32 s = sm[2 * x + n];
        // For c = 4 the table holds 1048576, so s = 400 gives 400 * 1048576 >> 22 = 100; the
        // product needs 64 bits.
        const u32 mean = static_cast<i32>(c) < t->recipCount ? static_cast<u32>((static_cast<u64>(s) * t->recip[c]) >> 22)
                                                              : s / c;
        // The weights sum to 256, so a = 0 returns r unchanged; a = 128 with r = 100 and mean =
        // 180 gives 35968 >> 8 = 140.
        r[2 * x + n] = static_cast<u8>(((256u - a) * r[2 * x + n] + mean * a + 128u) >> 8);
      }
    }
  }
}

}  // namespace

i32 ShineSplat_Chroma(WorkerPool* pool, MemHandle mem, const cv::Mat* Sq, const cv::Mat* L, const cv::Mat* P,
                      cv::Mat* R, const cv::Mat* K, i32 nq, const u16* table, const cv::Mat* Oq, const u32* recip,
                      i32 recipCount) {
  const i32 h = Sq->rows, w = Sq->cols;
  if (h < 1 || w < 1) return RENDER_OK;
  MMemOwnedList blocks(mem);
  u32* sums = blocks.ZeroArray<u32>(static_cast<size_t>(h) * w * 2);
  u16* counts = blocks.ZeroArray<u16>(static_cast<size_t>(h) * w);
  if (!sums || !counts) return RENDER_NO_MEMORY;
  if (nq >= 1) {
    const i32 r = Margin(K, nq);
    ChromaBand proto{};
    proto.pSq = Sq;
    proto.pL = L;
    proto.pP = P;
    proto.pK = K;
    proto.pTable = table;
    if (pool) {
      // Unlike luma, four bands are used at any height: addition does not depend on order, so a
      // mask may spill over several bands.
      const i32 q = h / 4;
      const i32 bandRows = (h - 3 * q) + 2 * r, stride = w + 2 * r;
      const size_t plane = static_cast<size_t>(bandRows) * stride;
      u32* bs = blocks.ZeroArray<u32>(plane * 2 * 4);
      u16* bc = blocks.ZeroArray<u16>(plane * 4);
      if (!bs || !bc) return RENDER_NO_MEMORY;
      ChromaBand recs[4];
      for (i32 b = 0; b < 4; ++b) {
        recs[b] = proto;
        const VlRowBand rows = VlBand_Rows(h, 4, b);
        recs[b].rows = rows;
        recs[b].acc = ChromaAcc{bs + plane * 2 * b, bc + plane * b, stride, recs[b].rows.first - r, -r};
        recs[b].yLo = 0;
        recs[b].yHi = h;
        recs[b].xLo = 0;
        recs[b].xHi = w;
      }
      VlBand_Run(pool, ShineSplat_ChromaBandTask, recs, 4);
      // A plain sum: add every band row that lies inside the image.
      for (i32 b = 0; b < 4; ++b) {
        // Counts the margins too, since they hold what this band's spots drew into its neighbours'
        // rows.
        const i32 n = recs[b].rows.end - recs[b].rows.first + 2 * r;
        for (i32 row = 0; row < n; ++row) {
          const i32 Y = recs[b].rows.first - r + row;
          if (Y < 0 || Y >= h) continue;
          const u32* s = recs[b].acc.sums + (static_cast<size_t>(row) * stride + r) * 2;
          const u16* c = recs[b].acc.counts + static_cast<size_t>(row) * stride + r;
          u32* ds = sums + static_cast<size_t>(Y) * w * 2;
          u16* dc = counts + static_cast<size_t>(Y) * w;
          for (i32 x = 0; x < 2 * w; ++x) ds[x] += s[x];
          for (i32 x = 0; x < w; ++x) dc[x] = static_cast<u16>(dc[x] + c[x]);
        }
      }
    } else if (h - r > r) {
      ChromaBand t = proto;
      t.acc = ChromaAcc{sums, counts, w, 0, 0};
      t.rows.first = 0;
      t.rows.end = h;
      t.yLo = r;
      t.yHi = h - r;
      t.xLo = r;
      t.xHi = w - r;
      SpreadRows(&t);
    }
  }
  // A null recip sets the count to 0, so every mean takes the exact division.
  BlendBand bb{{}, sums, counts, w, Oq, R, recip, recip ? recipCount : 0};
  Render_RunBands<BlendBand, ShineSplat_ChromaBlendTask>(pool, 8, h, bb);
  return RENDER_OK;
}
