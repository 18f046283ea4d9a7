/*
 * Sharpens and restores detail on 8-bit planes by filtering the source, taking differences and
 * adding them back through gain tables. The public functions check arguments, allocate tables and
 * work memory, run their filter stages in order, then pass a filled-in band struct to
 * VlBand_RunRows, whose task covers rows first to end - 1. Bands share planes and tables; where
 * scratch is needed, a callback gives each band its own slice. Tables have 512 entries, difference
 * 0 at index 256 and 128 meaning a gain of one, so differences from -255 to 255 index them
 * directly.
 */
#include "night/night_detail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "night/night_boxmean.h"
#include "platform/mmem.h"

namespace {

inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The column stage (minimum, median and maximum of three rows) and the
// median of nine as the median of max-of-minima, median-of-medians and
// min-of-maxima over three adjacent columns; the vector twin runs the same
// network on 16 columns a step and the scalar rule at the two edges.
template <bool Vec>
void Median3Row(const u8* a, const u8* c, const u8* e, u8* lo, u8* md, u8* hi, u8* out, i32 w) {
  // The column stage must finish the whole row first, since the second stage reads lo, md and hi
  // one column to either side. Example: 5, 9, 2 in a column give mn 5 and mx 9, so lo 2, hi 9 and
  // md max(5, min(9, 2)) = 5.
  i32 x = 0;
  if (Vec)
    for (; x + 16 <= w; x += 16) {
      const simde_uint8x16_t p = simde_vld1q_u8(a + x), q = simde_vld1q_u8(c + x), r = simde_vld1q_u8(e + x);
      const simde_uint8x16_t mn = simde_vminq_u8(p, q), mx = simde_vmaxq_u8(p, q);
      simde_vst1q_u8(lo + x, simde_vminq_u8(mn, r));
      simde_vst1q_u8(hi + x, simde_vmaxq_u8(mx, r));
      simde_vst1q_u8(md + x, simde_vmaxq_u8(mn, simde_vminq_u8(mx, r)));
    }
  for (; x < w; ++x) {
    const u8 p = a[x], q = c[x], r = e[x];
    const u8 mn = std::min(p, q), mx = std::max(p, q);
    lo[x] = std::min(mn, r);
    hi[x] = std::max(mx, r);
    md[x] = std::max(mn, std::min(mx, r));
  }
  auto one = [&](i32 x) {
    // At a row end the missing neighbour is replaced by the column itself, so a width of 1 uses
    // one column three times.
    const i32 l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : x;
    const u8 maxLo = std::max(lo[l], std::max(lo[x], lo[r]));
    const u8 minHi = std::min(hi[l], std::min(hi[x], hi[r]));
    const u8 m0 = md[l], m1 = md[x], m2 = md[r];
    const u8 medMd = std::max(std::min(m0, m1), std::min(std::max(m0, m1), m2));
    out[x] = std::max(std::min(maxLo, medMd), std::min(std::max(maxLo, medMd), minHi));
  };
  x = 0;
  // Column 0 takes the scalar rule because the vector loads start at x - 1. The load at x + 1
  // reads up to x + 16, so x + 17 <= w keeps it inside the row; 18 is the smallest width with one
  // full step.
  if (Vec && w > 17) {
    one(0);
    for (x = 1; x + 17 <= w; x += 16) {
      const simde_uint8x16_t maxLo = simde_vmaxq_u8(simde_vld1q_u8(lo + x - 1),
                                                    simde_vmaxq_u8(simde_vld1q_u8(lo + x), simde_vld1q_u8(lo + x + 1)));
      const simde_uint8x16_t minHi = simde_vminq_u8(simde_vld1q_u8(hi + x - 1),
                                                    simde_vminq_u8(simde_vld1q_u8(hi + x), simde_vld1q_u8(hi + x + 1)));
      const simde_uint8x16_t m0 = simde_vld1q_u8(md + x - 1), m1 = simde_vld1q_u8(md + x), m2 = simde_vld1q_u8(md + x + 1);
      const simde_uint8x16_t medMd =
          simde_vmaxq_u8(simde_vminq_u8(m0, m1), simde_vminq_u8(simde_vmaxq_u8(m0, m1), m2));
      simde_vst1q_u8(out + x, simde_vmaxq_u8(simde_vminq_u8(maxLo, medMd),
                                             simde_vminq_u8(simde_vmaxq_u8(maxLo, medMd), minHi)));
    }
  }
  for (; x < w; ++x) one(x);
}

}  // namespace

void NightImg_Median3Row_C(const u8* a, const u8* c, const u8* e, u8* lo, u8* md, u8* hi, u8* out, i32 w) {
  Median3Row<false>(a, c, e, lo, md, hi, out, w);
}
void NightImg_Median3Row_NEON(const u8* a, const u8* c, const u8* e, u8* lo, u8* md, u8* hi, u8* out, i32 w) {
  Median3Row<true>(a, c, e, lo, md, hi, out, w);
}

namespace {

struct MedianBand {
  VlRowBand rows;
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 width, height;
  u8* buf;  // three rows: column minima, medians, maxima
  decltype(&NightImg_Median3Row_C) row;
};

// Rows above and below are read from src even when they belong to a neighbouring band, so dst has
// to be a separate plane: a row already replaced by medians would change the results next to it.
void MedianBandTask(void* arg) {
  MedianBand* b = static_cast<MedianBand*>(arg);
  const i32 w = b->width;
  u8* lo = b->buf;
  u8* md = lo + w;
  u8* hi = md + w;
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    const u8* a = b->src + static_cast<i64>(y > 0 ? y - 1 : 0) * b->srcPitch;
    const u8* c = b->src + static_cast<i64>(y) * b->srcPitch;
    const u8* e = b->src + static_cast<i64>(y + 1 < b->height ? y + 1 : y) * b->srcPitch;
    b->row(a, c, e, lo, md, hi, b->dst + static_cast<i64>(y) * b->dstPitch, w);
  }
}

// Exact median of any odd size and interleaved channel count, border
// replicated, by per-pixel histograms (a path no stage of the engine takes).
void MedianGeneral(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 width, i32 height, i32 size, i32 ch) {
  const i32 r = size / 2;
  // The window holds an odd number of samples, so the median is the first level whose running
  // count exceeds half. Size 5 has 25 samples and half 12, which selects the 13th smallest. The
  // counts add up to size * size, so the search ends before v reaches 256.
  const i32 half = size * size / 2;
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x)
      for (i32 c = 0; c < ch; ++c) {
        u32 hist[256] = {0};
        for (i32 dy = -r; dy <= r; ++dy) {
          const i32 yy = std::min(std::max(y + dy, 0), height - 1);
          const u8* row = src + static_cast<i64>(yy) * srcPitch;
          for (i32 dx = -r; dx <= r; ++dx) ++hist[row[std::min(std::max(x + dx, 0), width - 1) * ch + c]];
        }
        i32 acc = 0, v = 0;
        for (; v < 256; ++v) {
          acc += static_cast<i32>(hist[v]);
          if (acc > half) break;
        }
        dst[static_cast<i64>(y) * dstPitch + x * ch + c] = static_cast<u8>(v);
      }
}

struct SharpBand {
  VlRowBand rows;
  const u8* src;
  i32 srcPitch;
  const u8* a;
  const u8* b;
  i32 abPitch;
  u8* dst;
  i32 dstPitch;
  i32 width;
  const i32* T;  // centre at 256
};

void SharpBandTask(void* arg) {
  SharpBand* s = static_cast<SharpBand*>(arg);
  for (i32 y = s->rows.first; y < s->rows.end; ++y) {
    const u8* src = s->src + static_cast<i64>(y) * s->srcPitch;
    const u8* a = s->a + static_cast<i64>(y) * s->abPitch;
    const u8* b = s->b + static_cast<i64>(y) * s->abPitch;
    u8* out = s->dst + static_cast<i64>(y) * s->dstPitch;
    for (i32 x = 0; x < s->width; ++x) {
      const i32 d = a[x] - b[x];
      // 128 * src puts the pixel on the table's scale and the shift brings the sum back. With src
      // 100, d 10 and a gain of 64 this is (640 + 12800) >> 7 = 105; with d -10 it is 95.
      out[x] = Clamp255((s->T[256 + d] * d + 128 * src[x]) >> 7);
    }
  }
}

// recip is 2^22 divided by the window area, map may be null, and acc is scratch owned by one band.
struct BoostBand {
  VlRowBand rows;
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 width, height, radius;
  u32 recip;
  const i32* T;
  const u8* map;
  u32* acc;
};

inline const u8* RowClamped(const u8* p, i32 pitch, i32 h, i32 y) {
  return p + static_cast<i64>(y < 0 ? 0 : (y >= h ? h - 1 : y)) * pitch;
}

void BoostBandTask(void* arg) {
  BoostBand* b = static_cast<BoostBand*>(arg);
  const i32 r = b->radius, span = 2 * r + 1, w = b->width;
  if (b->rows.first >= b->rows.end) return;
  std::memset(b->acc, 0, sizeof(u32) * static_cast<size_t>(NIGHT_BOX_ACC_WORDS(w, r)));
  // Each band builds its own start window of span rows, so it does not depend on the band above
  // having run. Rows outside the image repeat the edge row.
  for (i32 y = b->rows.first - r; y <= b->rows.first + r; ++y)
    NightImg_RowPrefixAdd(b->acc, RowClamped(b->src, b->srcPitch, b->height, y), w, r);
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    const u8* src = b->src + static_cast<i64>(y) * b->srcPitch;
    const u8* map = b->map ? b->map + static_cast<i64>(y) * b->srcPitch : nullptr;
    u8* out = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < w; ++x) {
      // Two accumulator entries span apart differ by the window sum, and the reciprocal replaces a
      // division per pixel. Both steps round down, so m never exceeds the true mean and 256 + d
      // stays inside the table. For r = 1 on a flat area of 255 the sum is 2295, recip 466033 and
      // m 254, so d is 1 there, not 0.
      const i32 m = static_cast<i32>((static_cast<u64>(b->acc[x + span] - b->acc[x]) * b->recip) >> 22);
      const i32 d = src[x] - m;
      const i32 t = b->T[256 + d];
      // The weighted form carries 8 more fraction bits for the map. With src 100, d 10, t 64 and a
      // map value of 128 it gives 102, against 105 unweighted; a map value of 0 leaves the pixel
      // as it was.
      out[x] = map ? Clamp255((t * map[x] * d + (src[x] << 15)) >> 15) : Clamp255((t * d + 128 * src[x]) >> 7);
    }
    // The window of row y + 1 gains row y + r + 1 and loses row y - r. Both are clamped like the
    // start window, so an edge row counted several times is taken out just as often.
    if (y + 1 < b->rows.end)
      NightImg_RowPrefixSlide(b->acc, RowClamped(b->src, b->srcPitch, b->height, y + r + 1),
                              RowClamped(b->src, b->srcPitch, b->height, y - r), w, r);
  }
}

struct DetailBand {
  VlRowBand rows;
  u8* out;
  i32 outPitch;
  const u8 *m, *a, *b;
  i32 mPitch, aPitch, bPitch;
  i32 width, mode, level;
  const i32* T1;
  const i32* T2;
};

// Updates out in place: a pixel depends on its own position in the four planes and on no
// neighbour, so band borders do not affect it. m is the first median, a the box mean of m, and b
// the median of m.
void DetailBandTask(void* arg) {
  DetailBand* t = static_cast<DetailBand*>(arg);
  const f32 l20 = static_cast<f32>(t->level) / 20.0f;
  // These gains are in 64ths. Level 20 gives kNear 128, twice the difference, and kMid 76; level
  // 10 gives 64 and 38.
  const i32 kNear = static_cast<i32>(2.0 * static_cast<f64>(l20) * 64.0);
  const i32 kMid = static_cast<i32>(static_cast<f64>(l20) * 1.2 * 64.0);
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    u8* o = t->out + static_cast<i64>(y) * t->outPitch;
    const u8* m = t->m + static_cast<i64>(y) * t->mPitch;
    const u8* a = t->a + static_cast<i64>(y) * t->aPitch;
    const u8* b = t->b + static_cast<i64>(y) * t->bPitch;
    for (i32 x = 0; x < t->width; ++x) {
      const i32 d1 = m[x] - a[x], ad = d1 < 0 ? -d1 : d1, mb = m[x] - b[x];
      // Blends from m - a to m - b while the size of m - a goes from 6 to 10, which avoids a jump
      // between the two. At ad 8 both weigh 2 of 4; the + 2 rounds the division by 4.
      const i32 e = ad <= 6 ? d1 : (ad >= 10 ? mb : ((ad - 6) * mb + (10 - ad) * d1 + 2) >> 2);
      const i32 om = o[x] - m[x], aom = om < 0 ? -om : om;
      i32 k;
      if (t->mode == 2)
        k = aom < 4 ? kNear : (aom < 8 ? kMid : 32);
      else
        k = t->T1[256 + om] >> 1;
      // Both corrections are summed before the single shift and clamp, so opposite signs can
      // cancel without an intermediate value being cut off.
      o[x] = Clamp255((k * om + 64 * o[x] + (t->T2[256 + e] >> 1) * e) >> 6);
    }
  }
}

// T[d] = trunc((1 - exp(-d^2 c)) g + 0.5), then num / d where T[d] d
// reaches cap.
void CurveCapped(i32* T, f64 c, i32 g, i32 cap, i32 num) {
  for (i32 d = 0; d <= 255; ++d) {
    i32 v = static_cast<i32>((1.0 - std::exp(-static_cast<f64>(d) * d * c)) * g + 0.5);
    // DetailBandTask halves T and shifts by 6, so a cap of 2048 stands for 16 levels and num 1920
    // for 15. With g 56 and d 40 the product 2240 reaches that cap and v becomes 48, a correction
    // of 15. Testing d > 0 first guards the division.
    if (d > 0 && v * d >= cap) v = num / d;
    T[256 + d] = T[256 - d] = v;
  }
}

}  // namespace

// Example with sigma 10, G 128 and L 20: d 10 gives 50, a correction of 3 levels. d 40 gives 128,
// which would add 40 levels, so v becomes 2560 / 40 = 64 and the correction 20.
void Night_GainCurve(i32* T, f64 sigma, i32 G, i32 L) {
  for (i32 d = 0; d <= 255; ++d) {
    // A sigma of 0 skips the division by sigma squared: d 0 gets no gain and any other difference
    // the full G, before the limit applies.
    const f64 e = sigma > 0 ? std::exp(-static_cast<f64>(d) * d / (2.0 * sigma * sigma)) : (d == 0 ? 1.0 : 0.0);
    i32 v = static_cast<i32>((1.0 - e) * G + 0.5);
    if (d > 0 && ((v * d) >> 7) > L) v = (L * 128) / d;
    T[256 + d] = T[256 - d] = v;
  }
  T[0] = T[1];
}

i32 NightImg_Median(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 width, i32 height,
                    i32 size, i32 channels) {
  if (size < 1 || (size & 1) == 0 || (channels != 1 && channels != 3 && channels != 4)) return VL_BAD_ARG;
  if ((size + 1) / 2 - 1 > height || (size + 1) / 2 - 1 > width) return VL_BAD_ARG;
  if (!src || !dst || width < 1 || height < 1) return VL_BAD_ARG;
  if (size == 1) {
    for (i32 y = 0; y < height; ++y)
      std::memcpy(dst + static_cast<i64>(y) * dstPitch, src + static_cast<i64>(y) * srcPitch,
                  static_cast<size_t>(width) * channels);
    return VL_OK;
  }
  if (size == 3 && channels == 1) {
    // Scratch for up to 32 bands, 3 * width bytes each, with i choosing the slice; this 32 and the
    // one passed to VlBand_RunRows must change together. The buffer is freed right after that
    // call, so the bands must be finished when it returns.
    u8* buf = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(32) * 3 * width));
    if (!buf) return VL_NO_MEMORY;
    MedianBand proto{{0, 0}, src, srcPitch, dst, dstPitch, width, height, nullptr,
                     VlSimd_Pick(VL_K_NIGHT_MEDIAN3_ROW, NightImg_Median3Row_C, NightImg_Median3Row_NEON)};
    VlBand_RunRows(pool, MedianBandTask, proto, height, 32, true, [&](MedianBand& b, VlRowBand r, i32 i) {
      b.rows = r;
      b.buf = buf + static_cast<size_t>(i) * 3 * width;
    });
    MMemFree(0, buf);
    return VL_OK;
  }
  // Runs on the calling thread and allocates nothing; pool is not used on this path.
  MedianGeneral(src, srcPitch, dst, dstPitch, width, height, size, channels);
  return VL_OK;
}

i32 Night_Sharpen(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                  i32 dstPitch, i32 gain, i32 reserved, u8 sigma, i32 reserved2, i32 limit) {
  (void)reserved;
  (void)reserved2;
  if (!dst || dst == src) return VL_UNSUPPORTED;
  if (!src || width < 1 || height < 1 || dstPitch < width) return VL_BAD_ARG;
  // The work planes take their pitch from dst, not src, which is why dstPitch must be at least
  // width.
  const size_t plane = static_cast<size_t>(dstPitch) * height;
  u8* A = static_cast<u8*>(MMemAlloc(mem, plane));
  u8* B = static_cast<u8*>(MMemAlloc(mem, plane));
  i32* T = static_cast<i32*>(MMemAlloc(mem, 512 * sizeof(i32)));
  // The allocations are tested together and st then gates each stage, so a single exit frees
  // whatever was obtained.
  i32 st = (A && B && T) ? VL_OK : VL_NO_MEMORY;
  if (st == VL_OK) st = NightImg_Median(pool, src, srcPitch, A, dstPitch, width, height, 3, 1);
  // The mean is taken from the median, not from src, so isolated outliers the median removed do
  // not show up in A - B. sigma / 3 is an integer division: sigma 10 gives radius 3.
  if (st == VL_OK) st = NightImg_BoxBlurPlane(mem, pool, A, width, height, dstPitch, B, dstPitch, sigma / 3);
  if (st == VL_OK) {
    Night_GainCurve(T, sigma, (4 * gain) / 3, limit);
    SharpBand proto{{0, 0}, src, srcPitch, A, B, dstPitch, dst, dstPitch, width, T};
    VlBand_RunRows(pool, SharpBandTask, proto, height, 8, true);
  }
  if (A) MMemFree(mem, A);
  if (B) MMemFree(mem, B);
  if (T) MMemFree(mem, T);
  return st;
}

i32 Night_DetailBoost(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                      i32 dstPitch, i32 gain, i32 window, u8 sigma, i32 reserved, i32 limit, const u8* weightMap) {
  (void)reserved;
  // The box window reads source rows around the one being written, so working in place would mix
  // finished output into later means.
  if (!dst || dst == src) return VL_UNSUPPORTED;
  if (!src || width < 1 || height < 1) return VL_BAD_ARG;
  // A window of 9 gives r 3 and span 7. Below 3, negative values included, r is 0: the mean is the
  // pixel itself, d is 0 and dst becomes a copy of src.
  const i32 r = window / 3 > 0 ? window / 3 : 0;
  const i32 span = 2 * r + 1;
  const size_t words = static_cast<size_t>(NIGHT_BOX_ACC_WORDS(width, r));
  i32* T = static_cast<i32*>(MMemAlloc(mem, 512 * sizeof(i32)));
  u32* acc = static_cast<u32*>(MMemAlloc(mem, 32 * words * sizeof(u32)));
  if (!T || !acc) {
    if (T) MMemFree(mem, T);
    if (acc) MMemFree(mem, acc);
    return VL_NO_MEMORY;
  }
  Night_GainCurve(T, sigma, gain, limit);
  BoostBand proto{{0, 0}, src, srcPitch, dst, dstPitch, width, height, r,
                  4194304u / static_cast<u32>(span * span), T, weightMap, nullptr};
  VlBand_RunRows(pool, BoostBandTask, proto, height, 32, true, [&](BoostBand& b, VlRowBand rows, i32 i) {
    b.rows = rows;
    b.acc = acc + static_cast<size_t>(i) * words;
  });
  MMemFree(mem, T);
  MMemFree(mem, acc);
  return VL_OK;
}

// The frames are const, but the planes they point to are written. The stages depend on each other:
// spare gets the median of out, then blurImg and medImg are both derived from spare. With separate
// planes, out is first written by the last stage, so an error leaves it unchanged although work
// planes may be overwritten. Width and height come from out for all four.
i32 Night_DetailMedian(MemHandle mem, WorkerPool* pool, const ImageFrame* out, const ImageFrame* spare,
                       const ImageFrame* blurImg, const ImageFrame* medImg, i32 mode, i32 level) {
  if (!out || !spare || !blurImg || !medImg || !out->pu8Plane[0] || !spare->pu8Plane[0] || !blurImg->pu8Plane[0] ||
      !medImg->pu8Plane[0])
    return VL_BAD_ARG;
  const i32 w = out->iWidth, h = out->iHeight;
  i32* T1 = static_cast<i32*>(MMemAlloc(mem, 512 * sizeof(i32)));
  i32* T2 = static_cast<i32*>(MMemAlloc(mem, 512 * sizeof(i32)));
  i32 st = (T1 && T2) ? VL_OK : VL_NO_MEMORY;
  if (st == VL_OK) {
    // Level 10 gives g 56 for T1 and 168 for T2. From level 18 on, T2 is held at 256, a gain of
    // two.
    const i32 g = 4 * level + 16;
    CurveCapped(T1, 0.125, g, 2048, 1920);
    CurveCapped(T2, 0.5, std::min(3 * g, 256), 3328, 3200);
    st = NightImg_Median(pool, out->pu8Plane[0], out->iPitch[0], spare->pu8Plane[0], spare->iPitch[0], w, h, 3, 1);
  }
  if (st == VL_OK)
    st = NightImg_BoxBlurPlane(mem, pool, spare->pu8Plane[0], w, h, spare->iPitch[0], blurImg->pu8Plane[0],
                               blurImg->iPitch[0], mode == 2 ? 2 : 1);
  if (st == VL_OK)
    st = NightImg_Median(pool, spare->pu8Plane[0], spare->iPitch[0], medImg->pu8Plane[0], medImg->iPitch[0], w, h, 3,
                         1);
  if (st == VL_OK) {
    DetailBand proto{{0, 0}, out->pu8Plane[0], out->iPitch[0], spare->pu8Plane[0], blurImg->pu8Plane[0],
                     medImg->pu8Plane[0], spare->iPitch[0], blurImg->iPitch[0], medImg->iPitch[0], w, mode, level,
                     T1, T2};
    VlBand_RunRows(pool, DetailBandTask, proto, h, 8, true);
  }
  if (T1) MMemFree(mem, T1);
  if (T2) MMemFree(mem, T2);
  return st;
}
