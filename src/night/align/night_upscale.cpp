/*
 * Enlarges luma by a factor of two, three or four and resizes chroma to match the destination.
 * Source luma is first spread over a grid one factor apart, cubic interpolation fills the gaps,
 * and pixels marked in an edge mask are then recomputed with filters chosen by the local pattern.
 * The steps run as bands on threads, and each is joined before the next because later steps read
 * what earlier ones wrote. Flag map and edge mask belong to the upscaler and are rewritten by each
 * run, so one upscaler must not serve two runs at once.
 */
#include "night/align/night_upscale.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "night/night_image.h"
#include "platform/mmem.h"

namespace {

// Also sizes the thread and band arrays and the number of scratch row pairs in the chroma table,
// so band indices have to stay below it.
constexpr i32 kBands = 8;

inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Bytes in one row of the edge mask. A maskPitch of 640 gives (636 >> 3) + 2 = 81, enough for the
// highest bit set, x = 638 at bit 644 in byte 80.
i32 MaskRowBytes(i32 maskPitch) { return ((maskPitch - 4) >> 3) + 2; }

// Columns are stored 6 bits up, so byte 1 covers x = 2..9, the first group of eight that MaskBand
// examines. The update is a plain read and write, so two threads must never touch the same mask
// row.
inline void SetBit(u8* row, i32 x) { row[(x + 6) >> 3] |= static_cast<u8>(1u << ((x + 6) & 7)); }

struct RunCtx {
  const NightUpscaler* u;
  const u8* S;
  i32 sp;
  u8* L;  // luma at f W x f H
  i32 lp;
  i32 first, end;  // rows of the step
};

// Runs body(band) for 8 bands: bands 1..7 on threads of their own, band 0
// here; a band whose thread cannot start runs here too, so the result never
// depends on the threads.
template <typename Band>
void RunBands(Band* bands, i32 count, void* (*fn)(void*)) {
  u64 threads[kBands] = {};
  for (i32 k = 1; k < count; ++k) threads[k] = Night_ThreadStart(fn, &bands[k]);
  fn(&bands[0]);
  for (i32 k = 1; k < count; ++k) {
    if (threads[k])
      Night_ThreadJoin(threads[k]);
    else
      fn(&bands[k]);
  }
}

// Catmull-Rom (a = -1/2) at t of the way from b to c, Q15 weights.
inline u8 Cubic(i32 f, i32 phase, i32 a, i32 b, i32 c, i32 d) {
  // The halfway point has simple weights: for 10, 20, 40, 50 it is (9 * 60 - 60 + 8) >> 4 = 30.
  // Phase 2 of factor 4 ends here too, which is why its row in k4 is zeros and is never read.
  if (f == 2 || (f == 4 && phase == 2)) return Clamp255((9 * (b + c) - a - d + 8) >> 4);
  static const i32 k3[2][4] = {{-2427, 25486, 10923, -1214}, {-1214, 10923, 25486, -2427}};
  static const i32 k4[3][4] = {{-2304, 28416, 7424, -768}, {0, 0, 0, 0}, {-768, 7424, 28416, -2304}};
  const i32* w = f == 3 ? k3[phase - 1] : k4[phase - 1];
  // Each weight row adds up to 32768, so flat areas keep their value. The outer weights are
  // negative and can push a result past 0 or 255, hence the clamp.
  return Clamp255((w[0] * a + w[1] * b + w[2] * c + w[3] * d + 16384) >> 15);
}

// Used where one of the outer two samples is lacking. The result lies between b and c, so no clamp
// is needed.
inline u8 Linear(i32 f, i32 phase, i32 b, i32 c) {
  if (f == 2) return static_cast<u8>((b + c + 1) >> 1);
  if (f == 3) return static_cast<u8>(phase == 1 ? (2 * b + c + 2) / 3 : (b + 2 * c + 2) / 3);
  if (phase == 1) return static_cast<u8>((3 * b + c + 2) >> 2);
  if (phase == 2) return static_cast<u8>((b + c + 1) >> 1);
  return static_cast<u8>((b + 3 * c + 2) >> 2);
}

void CubicBand(NightUpscaleBand* b) {
  const NightUpscaler* u = b->u;
  const i32 f = u->factor, W = u->srcWidth;
  u8* L = b->dst;
  const i32 lp = b->dstPitch;
  // Row limits are given in destination rows and turned into source rows here, the end rounded up.
  // Sample rows must already hold the scattered source pixels.
  const i32 y0 = b->first / f, y1 = (b->end + f - 1) / f - 1;  // source rows of the band
  if (y0 > y1) return;
  // Horizontal pass on the sample rows.
  for (i32 y = y0; y <= y1; ++y) {
    u8* row = L + static_cast<i64>(f) * y * lp;
    // Only columns at multiples of f are read and only those between them are written, so the row
    // can be filled in place. The first and last gap lack an outer sample and are linear.
    for (i32 j = 0; j + 1 < W; ++j) {
      const i32 bv = row[f * j], cv = row[f * (j + 1)];
      const bool lin = j == 0 || j == W - 2;
      for (i32 ph = 1; ph < f; ++ph)
        row[f * j + ph] = lin ? Linear(f, ph, bv, cv) : Cubic(f, ph, row[f * (j - 1)], bv, cv, row[f * (j + 2)]);
    }
    for (i32 ph = 1; ph < f; ++ph) row[f * (W - 1) + ph] = row[f * (W - 1)];
  }
  // Vertical pass inside the band, as if it were a whole image.
  const i32 cols = f * W;
  // Only rows of the band itself are read, since a neighbouring band may still be filling its own.
  // The first and last gap are therefore linear, and the last sample row is repeated below itself.
  for (i32 y = y0; y <= y1; ++y) {
    const u8* rb = L + static_cast<i64>(f) * y * lp;
    if (y == y1) {
      for (i32 ph = 1; ph < f; ++ph) std::memcpy(L + (static_cast<i64>(f) * y + ph) * lp, rb, static_cast<size_t>(cols));
      continue;
    }
    const u8* rc = rb + static_cast<i64>(f) * lp;
    const bool lin = y == y0 || y + 1 == y1;
    const u8* ra = lin ? rb : rb - static_cast<i64>(f) * lp;
    const u8* rd = lin ? rc : rc + static_cast<i64>(f) * lp;
    for (i32 ph = 1; ph < f; ++ph) {
      u8* out = L + (static_cast<i64>(f) * y + ph) * lp;
      for (i32 x = 0; x < cols; ++x)
        out[x] = lin ? Linear(f, ph, rb[x], rc[x]) : Cubic(f, ph, ra[x], rb[x], rc[x], rd[x]);
    }
  }
}

// Visits the set bits of the edge mask and recomputes the pixels of those cells. Has to run after
// the cubic pass, which would otherwise overwrite its results.
template <int F>
void RefineBand(NightUpscaleBand* b) {
  const NightUpscaler* u = b->u;
  const i32 W = u->srcWidth, H = u->srcHeight;
  const i32 mb = MaskRowBytes(u->maskPitch);
  for (i32 y = (b->first + F - 1) / F; F * y < b->end; ++y) {
    // The filters reach up to two source pixels away, so two rows and columns at each border keep
    // their cubic values.
    if (y < 2 || y > H - 3) continue;
    const u8* mrow = u->edgeMask + static_cast<i64>(y) * mb;
    // Byte 0 stands for columns below 2, which are not refined anyway. Byte 3, for example, covers
    // x = 18..25.
    for (i32 byte = 1; byte < mb; ++byte) {
      const u8 v = mrow[byte];
      if (!v || 8 * byte - 6 > W - 3) continue;
      for (i32 bit = 0; bit < 8; ++bit) {
        if (!(v & (1 << bit))) continue;
        const i32 x = 8 * byte - 6 + bit;
        if (x < 2 || x > W - 3) continue;
        if (F == 2) NightUpscale_RefinePixel2x(u, b->dst, b->dstPitch, y, x);
        if (F == 3) NightUpscale_RefinePixel3x(u, b->dst, b->dstPitch, y, x);
        if (F == 4) NightUpscale_RefinePixel4x(u, b->dst, b->dstPitch, y, x);
      }
    }
  }
}

constexpr i32 kTaps9[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
constexpr i32 kTaps13[13][2] = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}, {0, 0},
                                {0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0}};

// Weight of tap k, phase (r, c) within a class block.
inline i32 WeightIndex(i32 f, i32 k, i32 r, i32 c) {
  if (f == 2) return 4 * k + (r == 0 ? 1 : (c == 0 ? 2 : 3));
  if (f == 3) return r == 0 ? 2 * k + (c - 1) : (r == 1 ? 26 + 3 * k + c : 65 + 3 * k + c);
  return r == 0 ? 3 * k + (c - 1) : 39 + 52 * (r - 1) + 4 * k + c;
}

template <int F>
void RefinePixel(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x) {
  // N taps are read and per weights stored for each class: 9 * 4 for factor 2, 13 * 8 for factor 3
  // and 13 * 15 for factor 4.
  constexpr i32 N = F == 2 ? 9 : 13;
  constexpr i32 per = F == 2 ? 36 : (F == 3 ? 104 : 195);
  constexpr i32 shift = F == 2 ? 14 : 13;
  i32 p[N];
  i32 sum = 0;
  for (i32 k = 0; k < N; ++k) {
    const i32 dy = F == 2 ? kTaps9[k][0] : kTaps13[k][0], dx = F == 2 ? kTaps9[k][1] : kTaps13[k][1];
    // Only sample positions are read and these are never written below. The result thus does not
    // depend on the order of pixels, and a band may read sample rows of its neighbour.
    p[k] = L[static_cast<i64>(F) * (y + dy) * pitch + F * (x + dx)];
    sum += p[k];
  }
  // Division by N in 16-bit fixed point, as 7282 is about 65536 / 9 and 5041 about 65536 / 13.
  const i32 mean = (sum * (N == 9 ? 7282 : 5041)) >> 16;
  i32 code = 0;
  for (i32 k = 0; k < N; ++k)
    if (p[k] > mean) code |= 1 << k;
  // A pattern and its inverse share one class, which halves the table to 256 or 4096 classes. With
  // nine taps code 500 becomes 511 - 500 = 11. A flat patch lands in class 0 whether all bits are
  // set or none.
  const i32 cls = F == 2 ? (code < 256 ? code : 511 - code) : (code < 4096 ? code : 8191 - code);
  const i16* w = u->filters + static_cast<i64>(cls) * per;
  for (i32 r = 0; r < F; ++r)
    for (i32 c = 0; c < F; ++c) {
      if (!r && !c) continue;
      i32 v = 0;
      for (i32 k = 0; k < N; ++k) v += w[WeightIndex(F, k, r, c)] * p[k];
      L[static_cast<i64>(F * y + r) * pitch + F * x + c] = Clamp255(v >> shift);
    }
}

}  // namespace

void NightUpscale_RefinePixel2x(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x) {
  RefinePixel<2>(u, L, pitch, y, x);
}
void NightUpscale_RefinePixel3x(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x) {
  RefinePixel<3>(u, L, pitch, y, x);
}
void NightUpscale_RefinePixel4x(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x) {
  RefinePixel<4>(u, L, pitch, y, x);
}

// Needs a row above and below, so the caller passes rows 1 to H - 2 at most and writes the first
// and last sample row itself. end is inclusive here and in MaskBand.
void* NightUpscale_ScatterBand(void* arg) {
  NightUpscaleBand* b = static_cast<NightUpscaleBand*>(arg);
  const NightUpscaler* u = b->u;
  const i32 f = u->factor, W = u->srcWidth;
  for (i32 y = b->first; y <= b->end; ++y) {
    const u8* s = b->src + static_cast<i64>(y) * b->srcPitch;
    const u8* sa = s - b->srcPitch;
    const u8* sb = s + b->srcPitch;
    u8* g = b->dst + static_cast<i64>(f) * y * b->dstPitch;
    for (i32 x = 0; x < W; ++x) g[f * x] = s[x];
    u8* flag = u->flagMap + static_cast<i64>(y) * u->maskPitch;
    for (i32 x = 1; x <= W - 2; ++x) {
      const i32 lap = sa[x] + sb[x] + s[x - 1] + s[x + 1] - 4 * s[x];
      // Flags are exactly 0 or 1, which lets MaskBand count them by adding. A pixel of 100 with
      // neighbours 106, 105, 105 and 105 has a difference sum of 21 and is just flagged.
      flag[x] = std::abs(lap) >= 21;
    }
  }
  return nullptr;
}

void* NightUpscale_MaskBand(void* arg) {
  NightUpscaleBand* b = static_cast<NightUpscaleBand*>(arg);
  const NightUpscaler* u = b->u;
  const i32 W = u->srcWidth, mp = u->maskPitch, mb = MaskRowBytes(mp);
  if (W < 12) return nullptr;
  for (i32 y = b->first; y <= b->end; ++y) {
    const u8* fr = u->flagMap + static_cast<i64>(y) * mp;
    // Columns are taken in whole groups of eight from x = 2, and the last group has to end by W -
    // 3 so that the 5 x 5 window fits. A width of 20 gives the groups 2..9 and 10..17.
    for (i32 g = 0; 8 * g + 9 <= W - 3; ++g)
      for (i32 x = 8 * g + 2; x <= 8 * g + 9; ++x) {
        if (!fr[x]) continue;
        i32 count = 0;
        for (i32 dy = -2; dy <= 2; ++dy) {
          const u8* r = fr + static_cast<i64>(dy) * mp;
          for (i32 dx = -2; dx <= 2; ++dx) count += r[x + dx];
        }
        // Fewer than six flags in the 5 x 5 window count as isolated noise and are not refined.
        // Otherwise the pixel and its four direct neighbours are marked, which also touches the
        // mask rows above and below.
        if (count < 6) continue;
        u8* m = u->edgeMask + static_cast<i64>(y) * mb;
        SetBit(m, x);
        SetBit(m, x - 1);
        SetBit(m, x + 1);
        SetBit(m - mb, x);
        SetBit(m + mb, x);
      }
  }
  return nullptr;
}

void* NightUpscale_CubicBand2x(void* arg) {
  CubicBand(static_cast<NightUpscaleBand*>(arg));
  return nullptr;
}
void* NightUpscale_CubicBand3x(void* arg) {
  CubicBand(static_cast<NightUpscaleBand*>(arg));
  return nullptr;
}
void* NightUpscale_CubicBand4x(void* arg) {
  CubicBand(static_cast<NightUpscaleBand*>(arg));
  return nullptr;
}
void* NightUpscale_RefineBand2x(void* arg) {
  RefineBand<2>(static_cast<NightUpscaleBand*>(arg));
  return nullptr;
}
void* NightUpscale_RefineBand3x(void* arg) {
  RefineBand<3>(static_cast<NightUpscaleBand*>(arg));
  return nullptr;
}
void* NightUpscale_RefineBand4x(void* arg) {
  RefineBand<4>(static_cast<NightUpscaleBand*>(arg));
  return nullptr;
}

void* NightUpscale_ChromaBand(void* arg) {
  NightUpscaleBand* b = static_cast<NightUpscaleBand*>(arg);
  const ImageFrame* s = b->srcImg;
  ImageFrame* d = b->dstImg;
  const i32 sw = b->u->srcWidth / 2, sh = b->u->srcHeight / 2, dw = d->iWidth / 2, dh = d->iHeight / 2;
  const i32 planes = b->channels == 2 ? 1 : 2;
  // Interleaved chroma is one plane with two channels, I420 two planes with one each. ResizeRows
  // counts output rows from first, so the destination pointer is moved there beforehand.
  for (i32 p = 1; p <= planes; ++p)
    NightImg_ResizeRows(s->pu8Plane[p], sw, sh, s->iPitch[p], b->channels,
                        d->pu8Plane[p] + static_cast<i64>(b->first) * d->iPitch[p], dw, dh, b->first, b->end,
                        d->iPitch[p], b->band, &b->table);
  return nullptr;
}

// Builds one block of words: the first column that uses the last source index, then dstWidth
// column entries, dstHeight row entries and two scratch rows for each band. A table already in
// *table is freed, so it must be null or a block from the same heap.
i32 NightImg_ResizeTable(MemHandle mem, i32 srcWidth, i32 srcHeight, i32 channels, i32 dstWidth, i32 dstHeight,
                         i32 bands, i32** table) {
  if (!table) return VL_BAD_ARG;
  if (*table) MMemFree(mem, *table);
  *table = nullptr;
  const size_t words = 1 + static_cast<size_t>(dstWidth) + dstHeight + 2 * static_cast<size_t>(channels) * dstWidth * bands;
  i32* t = static_cast<i32*>(MMemAlloc(mem, 4 * words));
  if (!t) return VL_NO_MEMORY;
  // Source index in the low 16 bits, a 7-bit fraction above; the last
  // index (or beyond) holds the last index alone.
  auto entry = [](i32 s, i32 d, i32 i, bool* last) -> i32 {
    // Going from 100 to 200, index 3 maps to 1.5 and is stored as 1 | (64 << 16). The index has 16
    // bits, so a source side must not exceed 65536.
    const f32 p = (static_cast<f32>(s) / static_cast<f32>(d)) * static_cast<f32>(i);
    const i32 i0 = static_cast<i32>(p);
    const i32 q = static_cast<i32>((p - static_cast<f32>(i0)) * 128.0f + 0.5f);
    *last = i0 >= s - 1;
    return !*last ? (i0 | (q << 16)) : (s - 1 > 0 ? s - 1 : 0);
  };
  t[0] = dstWidth;
  for (i32 i = 0; i < dstWidth; ++i) {
    bool last = false;
    t[1 + i] = entry(srcWidth, dstWidth, i, &last);
    // Only the first such column is recorded. Columns from there on use a single sample, since a
    // right neighbour would lie outside the row.
    if (last && t[0] == dstWidth) t[0] = i;
  }
  for (i32 j = 0; j < dstHeight; ++j) {
    bool last = false;
    t[1 + dstWidth + j] = entry(srcHeight, dstHeight, j, &last);
  }
  *table = t;
  return VL_OK;
}

// src is addressed from row 0 of the plane, dst from firstRow. Every concurrent call on one table
// needs its own band number, because that selects the scratch rows A and B.
i32 NightImg_ResizeRows(const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 channels, u8* dst, i32 dstWidth,
                        i32 dstHeight, i32 firstRow, i32 endRow, i32 dstPitch, i32 band, i32** table) {
  if (!table || !*table) return VL_BAD_ARG;
  if (channels != 1 && channels != 2) return VL_UNSUPPORTED;
  const i32 C = channels;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    for (i32 y = firstRow; y < endRow; ++y)
      std::memcpy(dst + static_cast<i64>(y - firstRow) * dstPitch, src + static_cast<i64>(y) * srcPitch,
                  static_cast<size_t>(srcWidth) * C);
    return VL_OK;
  }
  i32* t = *table;
  const i32 lastCol = t[0];
  const i32* cols = t + 1;
  const i32* rows = t + 1 + dstWidth;
  i32* A = t + 1 + dstWidth + dstHeight + static_cast<i64>(band) * 2 * C * dstWidth;
  i32* B = A + static_cast<i64>(C) * dstWidth;
  i32 heldA = -1, heldB = -1;
  // Stretches one source row horizontally and leaves it scaled by 128, so that rounding happens
  // only once, after the vertical blend.
  auto resample = [&](i32 sy, i32* out) {
    const u8* s = src + static_cast<i64>(sy) * srcPitch;
    for (i32 x = 0; x < dstWidth; ++x) {
      const i32 ix = cols[x] & 0xffff, qx = cols[x] >> 16;
      for (i32 c = 0; c < C; ++c)
        out[x * C + c] = x < lastCol ? (s[(ix + 1) * C + c] - s[ix * C + c]) * qx + s[ix * C + c] * 128
                                     : s[ix * C + c] * 128;
    }
  };
  for (i32 y = firstRow; y < endRow; ++y) {
    const i32 iy = rows[y] & 0xffff, qy = rows[y] >> 16;
    u8* out = dst + static_cast<i64>(y - firstRow) * dstPitch;
    const bool two = qy > 0 && iy < srcHeight - 1;
    // A and B keep the stretched source rows iy and iy + 1. When output moves down one source row,
    // the old B becomes A by a swap and only one new row is computed.
    if (heldA != iy) {
      if (heldB == iy) {
        std::swap(A, B);
        std::swap(heldA, heldB);
      } else {
        resample(iy, A);
        heldA = iy;
      }
    }
    if (two && heldB != iy + 1) {
      resample(iy + 1, B);
      heldB = iy + 1;
    }
    // The two 7-bit fractions give a scale of 2^14. Rows of 100 and 120 with qy = 64 give (2560 *
    // 64 + 12800 * 128 + 8192) >> 14 = 110.
    for (i32 i = 0; i < dstWidth * C; ++i)
      out[i] = two ? Clamp255(((B[i] - A[i]) * qy + (A[i] << 7) + 8192) >> 14) : Clamp255((A[i] + 64) >> 7);
  }
  return VL_OK;
}

// Source positions are truncated, not rounded, and then clamped to the image. A scaleY of 0 means
// the horizontal scale holds for both directions. Unlike in ResizeRows, dst is addressed from row
// 0.
void NightImg_NearestBand(NightNearestBandJob* j) {
  const f32 sy = j->scaleY != 0.0f ? j->scaleY : j->scale;
  for (i32 y = j->firstRow; y < j->endRow; ++y) {
    i32 yy = static_cast<i32>(sy * static_cast<f32>(y));
    yy = std::min(std::max(yy, 0), j->srcHeight - 1);
    const u8* s = j->src + static_cast<i64>(yy) * j->srcPitch;
    u8* d = j->dst + static_cast<i64>(y) * j->dstPitch;
    for (i32 x = 0; x < j->dstWidth; ++x) {
      i32 xx = static_cast<i32>(j->scale * static_cast<f32>(x));
      d[x] = s[std::min(std::max(xx, 0), j->srcWidth - 1)];
    }
  }
}

i32 NightUpscale_Create(MemHandle mem, NightUpscaler** out, u32 format, i32 srcWidth, i32 srcHeight, i32 dstWidth,
                        i32 dstHeight) {
  if (!out) return VL_BAD_ARG;
  if (format != PIXFMT_NV12 && format != PIXFMT_NV21 && format != PIXFMT_GRAY8 && format != PIXFMT_I420)
    return VL_UNSUPPORTED;
  if (srcWidth < 0 || srcHeight < 0 || (srcWidth & 1) || (srcHeight & 1)) return VL_UNSUPPORTED;
  // The 8 added pixels let a destination fall slightly short of a full multiple: 1272 from 640
  // still gives 1280 / 640 = 2. Only the widths decide the factor.
  const i32 factor = srcWidth ? (dstWidth + 8) / srcWidth : 0;
  if (factor < 2 || factor > 4) return VL_UNSUPPORTED;
  NightUpscaler* u = static_cast<NightUpscaler*>(MMemAlloc(mem, sizeof(NightUpscaler)));
  if (!u) return VL_NO_MEMORY;
  // Null pointers let NightUpscale_Destroy clean up an upscaler whose buffers were only partly
  // allocated.
  std::memset(u, 0, sizeof(*u));
  u->mem = mem;
  u->srcWidth = srcWidth, u->srcHeight = srcHeight;
  u->dstWidth = dstWidth, u->dstHeight = dstHeight;
  u->format = format;
  u->factor = factor;
  u->filters = factor == 2 ? NightUpscale_FilterTable2x : (factor == 3 ? NightUpscale_FilterTable3x()
                                                                        : NightUpscale_FilterTable4x());
  u->maskPitch = (srcWidth + 3) & ~3;
  const size_t bytes = static_cast<size_t>(u->maskPitch) * (srcHeight > 0 ? srcHeight : 1);
  u->edgeMask = static_cast<u8*>(MMemAlloc(mem, bytes));
  u->flagMap = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!u->edgeMask || !u->flagMap) {
    NightUpscale_Destroy(&u);
    return VL_NO_MEMORY;
  }
  *out = u;
  return VL_OK;
}

void NightUpscale_Destroy(NightUpscaler** u) {
  if (!u || !*u) return;
  NightUpscaler* o = *u;
  if (o->edgeMask) MMemFree(o->mem, o->edgeMask);
  if (o->flagMap) MMemFree(o->mem, o->flagMap);
  MMemFree(o->mem, o);
  *u = nullptr;
}

// Source size and format come from the upscaler, so src must be at least as large as the size
// given to NightUpscale_Create. The destination size is read from dst.
i32 NightUpscale_Run(NightUpscaler* u, const ImageFrame* src, ImageFrame* dst) {
  if (!u || !src || !dst || !src->pu8Plane[0] || !dst->pu8Plane[0]) return VL_BAD_ARG;
  const u32 fmt = u->format;
  if (fmt != PIXFMT_NV12 && fmt != PIXFMT_NV21 && fmt != PIXFMT_GRAY8 && fmt != PIXFMT_I420) return VL_UNSUPPORTED;
  const i32 f = u->factor, W = u->srcWidth, H = u->srcHeight;
  const i32 dW = dst->iWidth, dH = dst->iHeight;
  if (W < 1 || H < 1 || dW < 1 || dH < 1) return VL_OK;
  // The luma is made at f W x f H: in the destination when it has exactly
  // that size, else in a plane of its own whose rows are then clipped or
  // extended (last row and column repeated) into the destination.
  const i32 fw = f * W, fh = f * H;
  const bool direct = dW == fw && dH == fh;
  u8* L = dst->pu8Plane[0];
  i32 lp = dst->iPitch[0];
  u8* own = nullptr;
  if (!direct) {
    lp = (fw + 3) & ~3;
    own = static_cast<u8*>(MMemAlloc(u->mem, static_cast<size_t>(lp) * fh));
    if (!own) return VL_NO_MEMORY;
    L = own;
  }
  const u8* S = src->pu8Plane[0];
  const i32 sp = src->iPitch[0];
  NightUpscaleBand proto{u, S, sp, L, lp, 0, 0, 0, src, dst, nullptr, 0};
  NightUpscaleBand bands[kBands];
  // e is the even row count of a band in the first two steps; m, which may be odd, is used for the
  // later ones. The last band takes the remainder.
  const i32 m = H / 8, e = m & ~1;
  // A source under 24 rows would give bands of fewer than three rows
  // reaching into the next: one band then.
  const i32 nb = H < 24 ? 1 : kBands;
  // ScatterBand leaves the border flags alone, so those of an earlier run have to be cleared here.
  std::memset(u->flagMap, 0, static_cast<size_t>(u->maskPitch) * H);
  for (i32 x = 0; x < W; ++x) {
    L[f * x] = S[x];
    L[static_cast<i64>(f) * (H - 1) * lp + f * x] = S[static_cast<i64>(H - 1) * sp + x];
  }
  // Step 1: scatter and flags (rows inclusive).
  for (i32 k = 0; k < nb; ++k) {
    bands[k] = proto;
    bands[k].band = k;
    if (nb == 1) {
      bands[k].first = 1, bands[k].end = H - 2;
    } else {
      bands[k].first = k * e + 1;
      bands[k].end = k == 7 ? H - 2 : (k + 1) * e;
    }
  }
  RunBands(bands, nb, NightUpscale_ScatterBand);
  // Step 2: the edge mask; the seam rows go first, on this thread.
  const i32 mb = MaskRowBytes(u->maskPitch);
  // MaskBand only ever sets bits, so the mask has to start empty.
  std::memset(u->edgeMask, 0, static_cast<size_t>(mb) * H);
  auto clipRows = [H](NightUpscaleBand& b) {
    b.first = std::max(b.first, 2);
    b.end = std::min(b.end, H - 3);
  };
  if (nb == 1) {
    bands[0].first = 2, bands[0].end = H - 3;
  } else {
    // MaskBand also writes one row up and down, so bands must stay apart. For H = 1080, e is 134:
    // band 0 covers rows 2..132 and writes up to 133, band 1 starts at 135 and writes from 134.
    // Rows 133 and 134 are done here before any thread starts.
    for (i32 k = 1; k < kBands; ++k)
      for (i32 y : {k * e - 1, k * e})
        if (y >= 2 && y <= H - 3) {
          NightUpscaleBand seam = proto;
          seam.first = seam.end = y;
          NightUpscale_MaskBand(&seam);
        }
    for (i32 k = 0; k < kBands; ++k) {
      bands[k].first = k == 0 ? 2 : k * e + 1;
      bands[k].end = k == 7 ? H - 3 : (k + 1) * e - 2;
      clipRows(bands[k]);
    }
  }
  RunBands(bands, nb, NightUpscale_MaskBand);
  // Steps 3 and 4: destination rows in whole source rows.
  for (i32 k = 0; k < nb; ++k) {
    // Limits are multiples of f, so no source row is split between bands. With H = 1080 and f = 2
    // each band has 270 destination rows.
    bands[k].first = nb == 1 ? 0 : k * f * m;
    bands[k].end = (nb == 1 || k == 7) ? fh : (k + 1) * f * m;
  }
  RunBands(bands, nb, f == 2 ? NightUpscale_CubicBand2x : (f == 3 ? NightUpscale_CubicBand3x : NightUpscale_CubicBand4x));
  RunBands(bands, nb, f == 2 ? NightUpscale_RefineBand2x : (f == 3 ? NightUpscale_RefineBand3x : NightUpscale_RefineBand4x));
  if (!direct) {
    for (i32 y = 0; y < dH; ++y) {
      const u8* s = own + static_cast<i64>(std::min(y, fh - 1)) * lp;
      u8* d = dst->pu8Plane[0] + static_cast<i64>(y) * dst->iPitch[0];
      const i32 n = std::min(dW, fw);
      std::memcpy(d, s, static_cast<size_t>(n));
      if (dW > fw) std::memset(d + fw, s[fw - 1], static_cast<size_t>(dW - fw));
    }
    MMemFree(u->mem, own);
  }
  if (fmt == PIXFMT_GRAY8) return VL_OK;
  // Step 5: bilinear chroma.
  const i32 channels = fmt == PIXFMT_I420 ? 1 : 2;
  // Checked only now, so luma has already been written when this fails; the temporary plane is
  // freed by then.
  if (!src->pu8Plane[1] || !dst->pu8Plane[1] || (channels == 1 && (!src->pu8Plane[2] || !dst->pu8Plane[2])))
    return VL_BAD_ARG;
  i32* table = nullptr;
  const i32 st = NightImg_ResizeTable(u->mem, W / 2, H / 2, channels, dW / 2, dH / 2, kBands, &table);
  if (st != VL_OK) return st;
  // Below 16 chroma rows cn is 0 and the last band does all the work. For 1080 rows cn is 134 and
  // the last band covers 938..1079.
  const i32 cRows = dH / 2, cn = (cRows / 8) & ~1;
  for (i32 k = 0; k < kBands; ++k) {
    bands[k] = proto;
    bands[k].band = k;
    bands[k].table = table;
    bands[k].channels = channels;
    bands[k].first = std::min(k * cn, cRows);
    bands[k].end = k == 7 ? cRows : std::min((k + 1) * cn, cRows);
  }
  RunBands(bands, kBands, NightUpscale_ChromaBand);
  MMemFree(u->mem, table);
  return VL_OK;
}

// One-shot form that builds and drops the upscaler around a single run. When creation fails u is
// still null, which NightUpscale_Destroy accepts.
i32 NightUpscale_Process(MemHandle mem, const ImageFrame* src, ImageFrame* dst) {
  if (!src || !dst) return VL_BAD_ARG;
  NightUpscaler* u = nullptr;
  i32 st = NightUpscale_Create(mem, &u, src->uPixFmt, src->iWidth, src->iHeight, dst->iWidth, dst->iHeight);
  if (st == VL_OK) st = NightUpscale_Run(u, src, dst);
  NightUpscale_Destroy(&u);
  return st;
}
