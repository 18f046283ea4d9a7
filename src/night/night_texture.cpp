/*
 * Builds a per-pixel weight map from local brightness and variance, and supplies the plane scalers
 * around it. The map is computed at quarter size: the source is point-sampled down, box sums slide
 * over it row by row, two lookup tables turn mean and variance into a weight, and the result is
 * blurred and enlarged back. Separate 2x and 4x reductions smooth with small binomial kernels,
 * using one line buffer per band. Work is split into eight row bands that share their inputs and
 * write separate rows, so each band needs its own accumulators or buffer.
 */
#include "night/night_texture.h"

#include <algorithm>
#include <cstring>

#include "common/vl_bands.h"
#include "night/night_boxmean.h"
#include "platform/mmem.h"

namespace {

// Mirror about the ends without repeating them (row -1 is row 1).
inline i32 Reflect(i32 i, i32 n) {
  // A single sample has nothing to mirror onto: with n = 1 the loop below would swing between 1
  // and -1 without end.
  if (n < 2) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
  return i;
}

struct ScaleBand {
  VlRowBand rows;
  const u8* src;
  i32 srcH, srcW, srcPitch;
  u8* dst;
  i32 dstH, dstW, dstPitch;
  i32 up, down;
};

// Blend of a and b at phase i of n, where n is 2 or 4 and i is below n, rounded to nearest with
// halves up. For a = 10, b = 20 and n = 4 the phases give 10, 13, 15 and 18.
inline i32 Step(i32 a, i32 b, i32 i, i32 n) {
  if (i == 0) return a;
  if (n == 2 || i == 2) return (a + b + 1) >> 1;
  return i == 1 ? (3 * a + b + 2) >> 2 : (a + 3 * b + 2) >> 2;
}

// Enlarged sample k of a line of n samples (b of the last is the one before).
inline i32 Along(const u8* line, i32 stride, i32 count, i32 f, i32 u, i32 k) {
  // The destination may exceed count * f by a remainder, and those positions repeat the last
  // enlarged sample. With 25 samples and f = 4, positions 100 and 101 both read as 99, which is
  // sample 24 at phase 3 blended toward sample 23.
  if (k >= count * f) k = count * f - 1;
  const i32 i = k >> u, ph = k & (f - 1);
  const i32 a = line[static_cast<i64>(i) * stride];
  if (ph == 0) return a;
  const i32 j = i + 1 < count ? i + 1 : (i > 0 ? i - 1 : 0);
  return Step(a, line[static_cast<i64>(j) * stride], ph, f);
}

void ScaleBandTask(void* arg) {
  ScaleBand* b = static_cast<ScaleBand*>(arg);
  if (b->down) {
    for (i32 y = b->rows.first; y < b->rows.end; ++y) {
      const u8* s = b->src + static_cast<i64>(std::min(y << b->down, b->srcH - 1)) * b->srcPitch;
      u8* d = b->dst + static_cast<i64>(y) * b->dstPitch;
      // Plain point sampling: with a shift of 2, x = 3 takes source column 12 and the columns
      // between are skipped without averaging.
      for (i32 x = 0; x < b->dstW; ++x) d[x] = s[std::min(x << b->down, b->srcW - 1)];
    }
    return;
  }
  const i32 u = b->up, f = 1 << u;
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    i32 yy = y >= b->srcH * f ? b->srcH * f - 1 : y;
    const i32 i = yy >> u, ph = yy & (f - 1);
    const i32 j = i + 1 < b->srcH ? i + 1 : (i > 0 ? i - 1 : 0);
    const u8* ra = b->src + static_cast<i64>(i) * b->srcPitch;
    const u8* rb = b->src + static_cast<i64>(j) * b->srcPitch;
    u8* d = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < b->dstW; ++x) {
      const i32 a = Along(ra, 1, b->srcW, f, u, x);
      // Both rows are enlarged horizontally and rounded first, then blended vertically. Phase 0
      // needs just the upper row, so the second lookup is skipped.
      d[x] = static_cast<u8>(ph == 0 ? a : Step(a, Along(rb, 1, b->srcW, f, u, x), ph, f));
    }
  }
}

// U, T and src are shared by the bands and only read. sums and squares are private to one band,
// because they carry the sliding window from row to row.
struct TextureBand {
  VlRowBand rows;
  const u8* src;
  i32 qw, qh, srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 r;
  u64 recipVar;
  u32 recipMean;
  const i32* U;
  const i32* T;
  u32* sums;
  u32* squares;
};

// Rows outside the plane repeat the edge row, unlike Reflect, which mirrors.
inline const u8* QRow(const u8* p, i32 pitch, i32 h, i32 y) {
  return p + static_cast<i64>(y < 0 ? 0 : (y >= h ? h - 1 : y)) * pitch;
}

void TextureBandTask(void* arg) {
  TextureBand* b = static_cast<TextureBand*>(arg);
  if (b->rows.first >= b->rows.end) return;
  const i32 r = b->r, span = 2 * r + 1, n = span * span, w = b->qw;
  // Must match the line length allocated in Night_TextureWeightMap, since the clears below cover
  // the whole line.
  const size_t words = static_cast<size_t>(w + 2 * r + 11);
  std::memset(b->sums, 0, words * sizeof(u32));
  std::memset(b->squares, 0, words * sizeof(u32));
  // Fills the window for the band's first row from scratch, 2r + 1 rows including those of
  // neighbouring bands. Later rows slide it by one, so the result does not depend on where bands
  // begin.
  for (i32 y = b->rows.first - r; y <= b->rows.first + r; ++y) {
    const u8* row = QRow(b->src, b->srcPitch, b->qh, y);
    NightImg_RowPrefixAdd(b->sums, row, w, r);
    NightImg_RowPrefixAddSq(b->squares, row, w, r);
  }
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    u8* out = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < w; ++x) {
      // The window sum is the difference of two accumulated prefixes. The subtraction is unsigned,
      // so it stays right even if the prefixes wrapped past 32 bits, as long as the window sum
      // itself fits.
      const i64 S = static_cast<i64>(b->sums[x + span] - b->sums[x]);
      const i64 Q = static_cast<i64>(b->squares[x + span] - b->squares[x]);
      // Variance as (Q * n - S * S) / n^2, with the division done by a 30-bit reciprocal. For n =
      // 9 with four pixels of 0, four of 20 and one of 10, S = 90 and Q = 1700, so 7200 / 81
      // truncates to 88.
      i64 v = ((Q * n - S * S) * static_cast<i64>(b->recipVar)) >> 30;
      if (v > 255) v = 255;
      if (v < 0) v = 0;
      // The reciprocal is rounded down, so an exact mean can come out one lower: S = 90 and n = 9
      // give 9, not 10.
      const i64 m = (S * b->recipMean) >> 22;
      // The weight drops only where the window is both dark (U high) and flat (T low). A flat
      // window of mean 36 has U = 512 and T = 0, giving (1024 - 512) >> 2 = 128. With U = 0 the
      // result is 256, which the clamp below brings to 255.
      const i32 wgt = (1024 - (((1024 - b->T[v]) * b->U[m > 255 ? 255 : m]) >> 10)) >> 2;
      out[x] = static_cast<u8>(wgt < 0 ? 0 : (wgt > 255 ? 255 : wgt));
    }
    // The last row skips the slide, as no further row of this band would use it. Moving from y to
    // y + 1 adds row y + r + 1 and drops row y - r.
    if (y + 1 < b->rows.end) {
      const u8* nr = QRow(b->src, b->srcPitch, b->qh, y + r + 1);
      const u8* orow = QRow(b->src, b->srcPitch, b->qh, y - r);
      NightImg_RowPrefixSlide(b->sums, nr, orow, w, r);
      NightImg_RowPrefixSlideSq(b->squares, nr, orow, w, r);
    }
  }
}

struct DownBand {
  VlRowBand rows;
  const u8* src;
  u8* dst;
  i32 srcW, srcH, srcPitch, dstW, dstPitch;
  u16* buf;
  i32 kind;  // 0 luma 2x, 1 chroma 2x, 2 luma 4x
};

void DownBandTask(void* arg) {
  DownBand* b = static_cast<DownBand*>(arg);
  if (b->kind == 0)
    NightImg_LumaDown2xRows(b->src, b->dst, b->srcW, b->srcH, b->srcPitch, b->dstW, b->dstPitch, b->rows.first,
                            b->rows.end, b->buf);
  else if (b->kind == 1)
    NightImg_ChromaDown2xRows(b->src, b->dst, b->srcW, b->srcH, b->srcPitch, b->dstW, b->dstPitch, b->rows.first,
                              b->rows.end, b->buf);
  else
    NightImg_LumaDown4xRows(b->src, b->dst, b->srcW, b->srcH, b->srcPitch, b->dstW, b->dstPitch, b->rows.first,
                            b->rows.end, b->buf);
}

i32 RunDown(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW,
            i32 dstH, i32 dstPitch, i32 kind) {
  if (!src || !dst || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return VL_BAD_ARG;
  // Spare entries for the mirrored or repeated samples that the row functions store on both sides
  // of a line; each must cover the offset and the tail used there.
  const i32 extra = kind == 0 ? 3 : (kind == 1 ? 6 : 5);
  const size_t per = static_cast<size_t>(srcW) + extra;
  u16* block = static_cast<u16*>(MMemAlloc(mem, 8 * per * sizeof(u16)));
  if (!block) return VL_NO_MEMORY;
  DownBand recs[8];
  const f32 step = static_cast<f32>(dstH) * 0.125f;
  for (i32 k = 0; k < 8; ++k) {
    // Neighbouring bands compute their common edge with the same expression, so they meet without
    // gap or overlap. A height of 100 gives a step of 12.5 and edges 0, 12, 25, 37 and so on; the
    // last end is set to dstH so that float rounding cannot lose a row.
    recs[k] = DownBand{{static_cast<i32>(static_cast<f32>(k) * step), static_cast<i32>(static_cast<f32>(k + 1) * step)},
                       src, dst, srcW, srcH, srcPitch, dstW, dstPitch, block + k * per, kind};
    if (k == 7) recs[k].rows.end = dstH;
  }
  VlBand_Run(pool, DownBandTask, recs, 8);
  MMemFree(mem, block);
  return VL_OK;
}

}  // namespace

i32 NightImg_ScalePow2(WorkerPool* pool, const u8* src, i32 srcHeight, i32 srcWidth, i32 srcPitch, u8* dst,
                       i32 dstHeight, i32 dstWidth, i32 dstPitch, i32 upShift, i32 downShift) {
  // Exactly one shift must be nonzero, and it must be 1 or 2; a plain copy with both zero is
  // refused too.
  if ((upShift != 0) == (downShift != 0) || upShift < 0 || downShift < 0 || upShift > 2 || downShift > 2)
    return VL_UNSUPPORTED;
  if (!src || !dst || srcHeight < 1 || srcWidth < 1 || dstHeight < 1 || dstWidth < 1) return VL_BAD_ARG;
  ScaleBand proto{{0, 0}, src, srcHeight, srcWidth, srcPitch, dst, dstHeight, dstWidth, dstPitch, upShift, downShift};
  if (downShift) {
    const i32 f = 1 << downShift;
    // Integer division lets the source have a remainder: 102 over 25 is still 4, and the extra
    // columns are not sampled.
    if (srcHeight / dstHeight != f || srcWidth / dstWidth != f) return VL_BAD_ARG;
    VlBand_RunRows(pool, ScaleBandTask, proto, dstHeight, 8, true);
    return VL_OK;
  }
  const i32 f = 1 << upShift;
  if (dstHeight / srcHeight != f || dstWidth / srcWidth != f) return VL_BAD_ARG;
  // Bands of whole source-row groups.
  const i32 rowsPer = ((dstHeight / (8 * f)) & ~1) * f;
  ScaleBand recs[8];
  for (i32 k = 0; k < 8; ++k) {
    recs[k] = proto;
    recs[k].rows.first = std::min(k * rowsPer, dstHeight);
    recs[k].rows.end = k == 7 ? dstHeight : std::min((k + 1) * rowsPer, dstHeight);
  }
  VlBand_Run(pool, ScaleBandTask, recs, 8);
  return VL_OK;
}

i32 Night_TextureWeightMap(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 width, i32 height,
                           i32 srcPitch, i32 dstPitch, i32 window, i32 strength) {
  if (!src || !dst || width < 1 || height < 1) return VL_BAD_ARG;
  const i32 qw = width >> 2, qh = height >> 2;
  if (qw < 1 || qh < 1) return VL_BAD_ARG;
  // Keeps only whole multiples of the width, so a pitch of 1024 for width 1000 gives a packed
  // quarter row of 250. Both pitches must be at least width, or the quotient is 0.
  const i32 qsp = (srcPitch / width) * qw, qdp = (dstPitch / width) * qw;
  const i32 r = window / 4 > 0 ? window / 4 : 0;
  const i32 span = 2 * r + 1, n = span * span;
  const size_t words = static_cast<size_t>(qw + 2 * r + 11);
  u8* qsrc = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(qsp) * qh));
  u8* qmap = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(qdp) * qh));
  u8* qcopy = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(qdp) * qh));
  // Two accumulator lines, sums and squares, for each of the eight bands.
  u32* accs = static_cast<u32*>(MMemAlloc(mem, 16 * words * sizeof(u32)));
  i32 st = (qsrc && qmap && qcopy && accs) ? VL_OK : VL_NO_MEMORY;
  // This also rejects small sizes whose quarter is not an exact 4 by integer division: width 15
  // gives qw = 3 and 15 / 3 = 5, hence VL_BAD_ARG. Sides of 16 or more pass.
  if (st == VL_OK) st = NightImg_ScalePow2(pool, src, height, width, srcPitch, qsrc, qh, qw, qsp, 0, 2);
  if (st == VL_OK) {
    i32 U[256], T[256];
    // Full effect up to mean 24, then a linear fall to 0 at 48; mean 36 gives 1024 * 12 / 24 =
    // 512.
    for (i32 m = 0; m < 256; ++m) U[m] = m <= 24 ? 1024 : (m < 48 ? (1024 * (48 - m)) / 24 : 0);
    for (i32 v = 0; v < 256; ++v) T[v] = v < 8 ? 0 : 1024;
    for (i32 k = 0; k < 16; ++k) T[8 + k] = 1024 - ((strength * (4 - 4 * k * k)) >> 10);
    TextureBand proto{{0, 0}, qsrc, qw, qh, qsp, qmap, qdp, r, 1073741824ull / static_cast<u64>(n * n),
                      4194304u / static_cast<u32>(n), U, T, nullptr, nullptr};
    VlBand_RunRows(pool, TextureBandTask, proto, qh, 8, true, [&](TextureBand& b, VlRowBand rows, i32 i) {
      b.rows = rows;
      b.sums = accs + static_cast<size_t>(2 * i) * words;
      b.squares = accs + static_cast<size_t>(2 * i + 1) * words;
    });
    // The blur reads this copy while it writes qmap, so its input stays unchanged.
    std::memcpy(qcopy, qmap, static_cast<size_t>(qdp) * qh);
    st = NightImg_BoxBlurPlane(mem, pool, qcopy, qw, qh, qdp, qmap, qdp, 5);
  }
  // dst is first written here, so a failure in an earlier step leaves it untouched.
  if (st == VL_OK) st = NightImg_ScalePow2(pool, qmap, qh, qw, qdp, dst, height, width, dstPitch, 2, 0);
  if (qsrc) MMemFree(mem, qsrc);
  if (qmap) MMemFree(mem, qmap);
  if (qcopy) MMemFree(mem, qcopy);
  if (accs) MMemFree(mem, accs);
  return st;
}

void NightImg_LumaDown2xRows(const u8* src, u8* dst, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 dstWidth,
                             i32 dstPitch, i32 first, i32 end, u16* buf) {
  u16* b = buf + 1;
  for (i32 y = first; y < end; ++y) {
    const u8* r0 = src + static_cast<i64>(Reflect(2 * y - 1, srcHeight)) * srcPitch;
    const u8* r1 = src + static_cast<i64>(Reflect(2 * y, srcHeight)) * srcPitch;
    const u8* r2 = src + static_cast<i64>(Reflect(2 * y + 1, srcHeight)) * srcPitch;
    // The vertical 1-2-1 sum is kept unshifted, at most 1020, and the horizontal pass completes
    // the weight of 16 before its single rounding.
    for (i32 x = 0; x < srcWidth; ++x) b[x] = static_cast<u16>(r0[x] + 2 * r1[x] + r2[x]);
    b[-1] = b[Reflect(1, srcWidth)];
    b[srcWidth] = b[Reflect(srcWidth, srcWidth)];
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < dstWidth; ++x) {
      // Clamping to the one mirrored entry at srcWidth keeps reads inside the line if dstWidth is
      // more than half the source.
      const i32 c = std::min(2 * x, srcWidth);
      out[x] = static_cast<u8>((b[c - 1] + 2 * b[c] + b[std::min(c + 1, srcWidth)] + 8) >> 4);
    }
  }
}

void NightImg_ChromaDown2xRows(const u8* src, u8* dst, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 dstWidth,
                               i32 dstPitch, i32 first, i32 end, u16* buf) {
  const i32 pairs = srcWidth / 2;
  if (pairs < 1) return;
  u16* b = buf + 2;
  for (i32 y = first; y < end; ++y) {
    const u8* r0 = src + static_cast<i64>(Reflect(2 * y - 1, srcHeight)) * srcPitch;
    const u8* r1 = src + static_cast<i64>(Reflect(2 * y, srcHeight)) * srcPitch;
    const u8* r2 = src + static_cast<i64>(Reflect(2 * y + 1, srcHeight)) * srcPitch;
    for (i32 x = 0; x < 2 * pairs; ++x) b[x] = static_cast<u16>(r0[x] + 2 * r1[x] + r2[x]);
    for (i32 c = 0; c < 2; ++c) {
      // Sideways, the edge U/V pair is repeated rather than mirrored, while rows above and below
      // are mirrored. Copying whole pairs keeps the two channels apart.
      b[-2 + c] = b[c];
      b[2 * pairs + c] = b[2 * (pairs - 1) + c];
    }
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 i = 0; i < dstWidth; ++i) {
      const i32 x = i >> 1, c = i & 1;
      auto at = [&](i32 p) { return b[2 * std::min(std::max(p, -1), pairs) + c]; };
      out[i] = static_cast<u8>((at(2 * x - 1) + 2 * at(2 * x) + at(2 * x + 1) + 8) >> 4);
    }
  }
}

// Applies 1-4-6-4-1 in both directions around source pixel (4x, 4y). The weights total 256, so 128
// is added before the shift by 8. Two mirrored entries are needed on each side, and the clamp in
// the lookup confines positions to them.
void NightImg_LumaDown4xRows(const u8* src, u8* dst, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 dstWidth,
                             i32 dstPitch, i32 first, i32 end, u16* buf) {
  u16* b = buf + 2;
  for (i32 y = first; y < end; ++y) {
    const u8* r[5];
    for (i32 k = 0; k < 5; ++k) r[k] = src + static_cast<i64>(Reflect(4 * y - 2 + k, srcHeight)) * srcPitch;
    for (i32 x = 0; x < srcWidth; ++x)
      b[x] = static_cast<u16>(r[0][x] + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x]);
    b[-1] = b[Reflect(1, srcWidth)];
    b[-2] = b[Reflect(2, srcWidth)];
    b[srcWidth] = b[Reflect(srcWidth, srcWidth)];
    b[srcWidth + 1] = b[Reflect(srcWidth + 1, srcWidth)];
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < dstWidth; ++x) {
      auto at = [&](i32 p) { return b[std::min(std::max(p, -2), srcWidth + 1)]; };
      const i32 c = 4 * x;
      out[x] = static_cast<u8>((at(c - 2) + 4 * at(c - 1) + 6 * at(c) + 4 * at(c + 1) + at(c + 2) + 128) >> 8);
    }
  }
}

i32 NightImg_LumaDown2x(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcWidth, i32 srcHeight,
                        i32 srcPitch, i32 dstWidth, i32 dstHeight, i32 dstPitch) {
  return RunDown(mem, pool, src, dst, srcWidth, srcHeight, srcPitch, dstWidth, dstHeight, dstPitch, 0);
}

i32 NightImg_ChromaDown2x(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcWidth, i32 srcHeight,
                          i32 srcPitch, i32 dstWidth, i32 dstHeight, i32 dstPitch) {
  return RunDown(mem, pool, src, dst, srcWidth, srcHeight, srcPitch, dstWidth, dstHeight, dstPitch, 1);
}

i32 NightImg_LumaDown4x(MemHandle mem, WorkerPool* pool, const u8* src, u8* dst, i32 srcWidth, i32 srcHeight,
                        i32 srcPitch, i32 dstWidth, i32 dstHeight, i32 dstPitch) {
  return RunDown(mem, pool, src, dst, srcWidth, srcHeight, srcPitch, dstWidth, dstHeight, dstPitch, 2);
}
