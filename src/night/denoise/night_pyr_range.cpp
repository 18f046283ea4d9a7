// Pyramid range filter: a four-level pyramid per plane, the three coarser
// levels range-filtered from coarse to fine, each level's change carried up
// (as bytes biased by 128) into the next finer level and finally into the
// full-resolution plane.
#include <algorithm>
#include <cmath>

#include "common/vl_bands.h"
#include "night/denoise/night_denoise.h"
#include "night/denoise/night_denoise_bands.h"
#include "night/night_image.h"
#include "platform/mmem.h"

namespace {

inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// The cap at 49 bounds the index into the weight table: a single sample looks up at most 9 * 49 =
// 441, a block of 16 differences at most 16 * 49 = 784.
inline i32 Diff49(i32 a, i32 b) { return std::min(a > b ? a - b : b - a, 49); }

// Neighbour offsets (dy, dx): the row above, left and right, the row below.
const i32 kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
const i32 kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// Shared by all bands while they run. src and dst must be separate planes, because a band reads
// neighbour rows next to its own that another band is responsible for writing.
struct FilterCtx {
  const NightPlane* src;
  NightPlane* dst;
  const u32* W;
  const u32* R;
};

// One sample with single-sample weights; neighbours outside the plane are
// left out.
inline u8 FilterSingle(const FilterCtx& c, i32 y, i32 x) {
  const NightPlane& s = *c.src;
  const u8* row = s.data + static_cast<i64>(y) * s.pitch;
  const i32 v = row[x];
  // The centre has weight 256 and a neighbour at most 128. On a flat area of value v, eight
  // neighbours give sumW = 1024 and acc = 1280 * v.
  i32 sumW = 0, acc = 256 * v;
  for (i32 k = 0; k < 8; ++k) {
    const i32 ny = y + kDy[k], nx = x + kDx[k];
    if (ny < 0 || ny >= s.height || nx < 0 || nx >= s.width) continue;
    const i32 n = s.data[static_cast<i64>(ny) * s.pitch + nx];
    const i32 w = static_cast<i32>(c.W[9 * Diff49(v, n)] >> 1);
    sumW += w;
    acc += w * n;
  }
  // R holds 2^20 / n, so this divides by the total weight with rounding. For a flat 255 it is
  // (326400 * 819 + 524288) >> 20 = 255.
  return static_cast<u8>((static_cast<i64>(acc) * c.R[256 + sumW] + (1 << 19)) >> 20);
}

// The 4 x 4 block with top-left (y0, x0), wholly inside rows and columns
// 1 .. size - 2: one weight per direction from the block's clipped
// differences.
inline void FilterBlock(const FilterCtx& c, i32 y0, i32 x0) {
  const NightPlane& s = *c.src;
  i32 w[8];
  i32 sumW = 0;
  for (i32 k = 0; k < 8; ++k) {
    i32 d = 0;
    for (i32 j = 0; j < 4; ++j) {
      const u8* r = s.data + static_cast<i64>(y0 + j) * s.pitch + x0;
      // Neighbours are read without a bounds test, so FilterRows must pass only blocks that lie at
      // least one sample inside the plane.
      const u8* n = s.data + static_cast<i64>(y0 + j + kDy[k]) * s.pitch + x0 + kDx[k];
      for (i32 i = 0; i < 4; ++i) d += Diff49(r[i], n[i]);
    }
    w[k] = static_cast<i32>(c.W[d] >> 1);
    sumW += w[k];
  }
  const i64 recip = c.R[256 + sumW];
  for (i32 j = 0; j < 4; ++j) {
    const i32 y = y0 + j;
    const u8* r = s.data + static_cast<i64>(y) * s.pitch;
    u8* o = c.dst->data + static_cast<i64>(y) * c.dst->pitch;
    for (i32 i = 0; i < 4; ++i) {
      const i32 x = x0 + i;
      i32 acc = 256 * r[x];
      for (i32 k = 0; k < 8; ++k) acc += w[k] * s.data[static_cast<i64>(y + kDy[k]) * s.pitch + x + kDx[k]];
      o[x] = static_cast<u8>((acc * recip + (1 << 19)) >> 20);
    }
  }
}

// Rows [first, end): groups of four rows from row 1 and blocks of four
// columns from column 1 that lie inside the border take block weights,
// every other sample single-sample weights.
void FilterRows(const FilterCtx& c, i32 first, i32 end) {
  const i32 h = c.src->height, w = c.src->width;
  // A width of 10 gives 2 blocks over columns 1 to 8 and leaves columns 0 and 9 to FilterSingle.
  const i32 blocksX = w >= 6 ? (w - 2) / 4 : 0;  // blocks at columns 1 + 4b .. 4 + 4b <= w - 2
  i32 y = first;
  while (y < end) {
    // The group has to end inside this band as well as above the last row. Rows that fail the test
    // are filtered singly, which gives other values than a block would, so the band limits must
    // not cut a group.
    const bool groupStart = y >= 1 && (y - 1) % 4 == 0 && y + 3 <= h - 2 && y + 4 <= end;
    if (groupStart && blocksX > 0) {
      for (i32 b = 0; b < blocksX; ++b) FilterBlock(c, y, 1 + 4 * b);
      for (i32 j = 0; j < 4; ++j) {
        u8* o = c.dst->data + static_cast<i64>(y + j) * c.dst->pitch;
        o[0] = FilterSingle(c, y + j, 0);
        for (i32 x = 1 + 4 * blocksX; x < w; ++x) o[x] = FilterSingle(c, y + j, x);
      }
      y += 4;
      continue;
    }
    u8* o = c.dst->data + static_cast<i64>(y) * c.dst->pitch;
    for (i32 x = 0; x < w; ++x) o[x] = FilterSingle(c, y, x);
    ++y;
  }
}

// Limits sit at 1 + size * band with size a multiple of 4, so no group of four rows is split and
// the result does not depend on the number of bands. For height 100 the size is 12: band 0 covers
// rows 0 to 12, band 1 rows 13 to 24, and band 7 runs from 85 to 99.
void FilterBand(void* ctx, i32 band, i32 bands, i32 size) {
  const FilterCtx& c = *static_cast<const FilterCtx*>(ctx);
  const i32 h = c.src->height;
  i32 first = band == 0 ? 0 : 1 + size * band;
  i32 end = band == bands - 1 ? h : 1 + size * (band + 1);
  first = std::min(first, h);
  end = std::min(end, h);
  if (first < end) FilterRows(c, first, end);
}

// ---- delta and add operations: 8 bands of (h / 8 + 3) & ~3 rows.

struct PairBand {
  NightPlane* a;
  const NightPlane* b;
  const NightPlane* b2;
  i32 mode;  // 0 delta from base, 1 add delta, 2 add interleaved pair
  i32 first, end;
};

void PairRows(void* arg) {
  const PairBand& p = *static_cast<PairBand*>(arg);
  for (i32 y = p.first; y < p.end; ++y) {
    u8* a = p.a->data + static_cast<i64>(y) * p.a->pitch;
    const u8* b = p.b->data + static_cast<i64>(y) * p.b->pitch;
    if (p.mode == 0) {
      // The change is stored around 128 and saturates at -128 and +127. A filtered 90 over a base
      // of 100 becomes 118, and adding that to a sample of 200 in mode 1 gives 190.
      for (i32 x = 0; x < p.a->width; ++x) a[x] = Clamp255(a[x] - b[x] + 128);
    } else if (p.mode == 1) {
      for (i32 x = 0; x < p.a->width; ++x) a[x] = Clamp255(a[x] + b[x] - 128);
    } else {
      const u8* b2 = p.b2->data + static_cast<i64>(y) * p.b2->pitch;
      // The width counts pairs here: byte 2 * x takes its change from b, byte 2 * x + 1 from b2.
      for (i32 x = 0; x < p.a->width; ++x) {
        a[2 * x] = Clamp255(a[2 * x] + b[x] - 128);
        a[2 * x + 1] = Clamp255(a[2 * x + 1] + b2[x] - 128);
      }
    }
  }
}

// Rows stop at the shorter plane but columns follow `a`, so `b` must be at least as wide. A
// missing `a` or `b` makes the call do nothing; b2 is not tested here, so NightPyr_AddChromaDelta
// tests it first.
void RunPair(WorkerPool* pool, NightPlane* a, const NightPlane* b, const NightPlane* b2, i32 mode) {
  if (!a || !b || !a->data || !b->data) return;
  const i32 h = std::min(a->height, b->height);
  // A height of 100 gives size 12, with rows 84 to 99 in the last record. A height of 4 gives size
  // 0: seven records are empty and the last takes all the rows.
  const i32 size = (h / 8 + 3) & ~3;
  PairBand recs[8];
  for (i32 k = 0; k < 8; ++k) {
    recs[k] = PairBand{a, b, b2, mode, std::min(size * k, h), k == 7 ? h : std::min(size * (k + 1), h)};
  }
  VlBand_Run(pool, PairRows, recs, 8);
}

// ---- 2x down-sampling (1, 2, 1) per direction.

struct DownCtx {
  const u8* src;
  i32 w, h, pitch;  // w: samples (pairs for the split form)
  u8* dst0;
  u8* dst1;
  i32 dw, dh, dpitch;
  bool split;
  u16* buffers;  // one row buffer per band
  i32 bufWords;
};

void DownBand(void* ctx, i32 band, i32 bands, i32 size) {
  (void)bands;
  const DownCtx& c = *static_cast<const DownCtx*>(ctx);
  const i32 first = std::min(size * band, c.dh);
  const i32 end = band == bands - 1 ? c.dh : std::min(size * (band + 1), c.dh);
  const i32 ch = c.split ? 2 : 1;
  u16* b = c.buffers + static_cast<i64>(band) * c.bufWords;
  for (i32 y = first; y < end; ++y) {
    // Output row y is centred on source row 2y, and a row missing at the border is replaced by the
    // nearest one. With 5 source rows, output row 2 uses rows 3, 4 and 4.
    const i32 r0 = std::max(2 * y - 1, 0);
    const i32 r1 = std::min(2 * y, c.h - 1);
    const i32 r2 = std::min(2 * y + 1, c.h - 1);
    const u8* s0 = c.src + static_cast<i64>(r0) * c.pitch;
    const u8* s1 = c.src + static_cast<i64>(r1) * c.pitch;
    const u8* s2 = c.src + static_cast<i64>(r2) * c.pitch;
    // b holds samples -1 .. w (one guard sample, or pair, at each end).
    const i32 n = c.w * ch;
    // The sum is at most 4 * 255 = 1020, so u16 holds it unscaled and rounding happens once, after
    // the horizontal pass.
    for (i32 i = 0; i < n; ++i) b[ch + i] = static_cast<u16>(s0[i] + 2 * s1[i] + s2[i]);
    for (i32 k = 0; k < ch; ++k) {
      b[k] = b[ch + k];
      b[ch + n + k] = b[n + k];
    }
    for (i32 k = 0; k < ch; ++k) {
      u8* d = (k == 0 ? c.dst0 : c.dst1) + static_cast<i64>(y) * c.dpitch;
      for (i32 x = 0; x < c.dw; ++x) {
        const i32 j = 2 * x;  // sample index; buffer index (j + 1) * ch + k
        // The weights of both passes total 16, hence the + 8 and the shift by 4. The min keeps the
        // right neighbour on the guard, which sits at buffer position w + 1.
        const i32 v = b[j * ch + k] + 2 * b[(j + 1) * ch + k] + b[std::min(j + 2, c.w + 1) * ch + k];
        d[x] = static_cast<u8>((v + 8) >> 4);
      }
    }
  }
}

// Callers fill in the geometry and this adds the scratch memory: one row buffer per band, so that
// bands running together do not share one. Empty sizes return VL_OK with nothing written.
i32 Down2x(MemHandle mem, WorkerPool* pool, DownCtx& c) {
  if (!c.src || !c.dst0 || (c.split && !c.dst1)) return VL_BAD_ARG;
  if (c.w < 1 || c.h < 1 || c.dw < 1 || c.dh < 1) return VL_OK;
  const i32 bands = c.dh > 1023 ? 16 : 8;
  c.bufWords = (c.w + 2) * (c.split ? 2 : 1) + 2;
  c.buffers = static_cast<u16*>(MMemAlloc(mem, sizeof(u16) * static_cast<size_t>(c.bufWords) * bands));
  if (!c.buffers) return VL_NO_MEMORY;
  const i32 st = NightDenoise_RunCounted(pool, DownBand, &c, bands, (c.dh / bands + 3) & ~3);
  MMemFree(mem, c.buffers);
  return st;
}

// ---- 2x up-sampling onto the finer plane's exact size.

struct UpCtx {
  const NightPlane* src;
  NightPlane* dst;
  u8* rows;  // two doubled rows per band
  i32 rowBytes;
};

// Even samples copy the coarse ones, odd samples take the rounded mean of two, and the last coarse
// sample repeats at the right edge: {10, 20} widened to 4 samples gives 10, 15, 20, 20.
inline void DoubleRow(const u8* c, i32 cw, u8* d, i32 fw) {
  for (i32 x = 0; x < fw; ++x) {
    const i32 j = x >> 1;
    if ((x & 1) == 0) {
      d[x] = c[std::min(j, cw - 1)];
    } else {
      d[x] = j + 1 < cw ? static_cast<u8>((c[j] + c[j + 1] + 1) >> 1) : c[cw - 1];
    }
  }
}

// Bands divide the coarse rows, and coarse row y writes only fine rows 2y and 2y + 1, so no two
// bands write the same row. The following coarse row is doubled into the band's own scratch
// because its place in the fine plane may belong to another band that has not written it yet.
void UpBand(void* ctx, i32 band, i32 bands, i32 size) {
  const UpCtx& u = *static_cast<const UpCtx*>(ctx);
  const NightPlane& s = *u.src;
  NightPlane& d = *u.dst;
  const i32 first = std::min(size * band, s.height);
  const i32 end = band == bands - 1 ? s.height : std::min(size * (band + 1), s.height);
  u8* next = u.rows + static_cast<i64>(band) * 2 * u.rowBytes;
  for (i32 y = first; y < end; ++y) {
    // Fine rows 2y (the doubled coarse row) and 2y + 1 (mean with the next).
    const i32 fy = 2 * y;
    if (fy >= d.height) break;
    u8* even = d.data + static_cast<i64>(fy) * d.pitch;
    DoubleRow(s.data + static_cast<i64>(y) * s.pitch, s.width, even, d.width);
    if (fy + 1 >= d.height) continue;
    u8* odd = d.data + static_cast<i64>(fy + 1) * d.pitch;
    if (y + 1 < s.height) {
      DoubleRow(s.data + static_cast<i64>(y + 1) * s.pitch, s.width, next, d.width);
      for (i32 x = 0; x < d.width; ++x) odd[x] = static_cast<u8>((even[x] + next[x] + 1) >> 1);
    } else {
      for (i32 x = 0; x < d.width; ++x) odd[x] = even[x];
    }
  }
}

bool ValidPlane(const NightPlane* p) { return p && p->data && p->width > 0 && p->height > 0; }

// Planes of a level below `base` (w, h): sizes halved upward, pitch to 4.
void NextSize(i32 w, i32 h, i32* nw, i32* nh, i32* np) {
  *nw = (w + 1) >> 1;
  *nh = (h + 1) >> 1;
  *np = (*nw + 3) & ~3;
}

bool Interleaved(u32 fmt) { return fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21; }
bool ThreePlane(u32 fmt) { return fmt == PIXFMT_I420 || fmt == PIXFMT_YV12; }

}  // namespace

// The record is overwritten without freeing what it held, so a plane in use must be freed first. A
// request for zero bytes is raised to one, so that null data keeps meaning a failed allocation.
// After a failure the sizes stay set.
i32 NightPlane_Alloc(MemHandle mem, NightPlane* plane, i32 width, i32 height, i32 pitch) {
  if (!plane) return VL_BAD_ARG;
  MMemSet(plane, 0, sizeof(*plane));
  plane->width = width;
  plane->height = height;
  plane->pitch = pitch;
  const size_t bytes = static_cast<size_t>(std::max(pitch, 0)) * static_cast<size_t>(std::max(height, 0));
  plane->data = static_cast<u8*>(MMemAlloc(mem, bytes ? bytes : 1));
  return plane->data ? VL_OK : VL_NO_MEMORY;
}

// Clearing the record makes a repeated call skip the release. NightPyr_RangeDenoise depends on
// that when its cleanup meets levels RunComponent has already freed.
void NightPlane_Free(MemHandle mem, NightPlane* plane) {
  if (!plane) return;
  if (plane->data) MMemFree(mem, plane->data);
  MMemSet(plane, 0, sizeof(*plane));
}

void NightPyr_BuildWeights(u32* W, f32 strength, i32 level) {
  // The strength halves with each level but sigma stays at least 1. Strength 8 at level 3 gives
  // sigma 1 and D = 512, so a summed difference of 9 is stored as 255 * exp(-81 / 512) + 0.5, cut
  // to 218.
  const f32 sigma = std::max(1.0f, static_cast<f32>(static_cast<f64>(strength) * std::ldexp(1.0, -level)));
  const f32 D = static_cast<f32>(static_cast<i32>(512.0f * sigma));
  W[0] = 256;
  for (i32 i = 1; i < NIGHT_RANGE_WEIGHTS; ++i) {
    const f64 e = std::exp(-static_cast<f64>(i) * static_cast<f64>(i) / static_cast<f64>(D));
    W[i] = static_cast<u32>(static_cast<i32>(255.0 * e + 0.5)) & 255u;
  }
}

void NightPyr_BuildReciprocals(u32* R) {
  // The filter reads entries from 256 (no neighbour has weight) to 1280 (eight neighbours at 128),
  // so the table must reach that far.
  for (i32 i = 1; i < NIGHT_RANGE_RECIPROCALS; ++i) R[i] = (1u << 20) / static_cast<u32>(i);
  R[0] = R[1];
}

i32 NightPyr_RangeBands(i32 height, i32* size) {
  const i32 n = height < 1024 ? 8 : 16;
  // FilterBand needs this multiple of 4. A height of 1080 gives 16 bands of (67 + 3) & ~3 = 68
  // rows, and the last band takes the 59 rows from 1021.
  if (size) *size = (height / n + 3) & ~3;
  return n;
}

i32 NightPyr_RangeFilter(MemHandle mem, WorkerPool* pool, const NightPlane* src, NightPlane* dst, const u32* W,
                         const u32* R) {
  (void)mem;
  if (!ValidPlane(src) || !dst || !dst->data || !W || !R) return VL_BAD_ARG;
  if (dst->width != src->width || dst->height != src->height) return VL_BAD_ARG;
  FilterCtx c{src, dst, W, R};
  i32 size = 0;
  const i32 n = NightPyr_RangeBands(src->height, &size);
  return NightDenoise_RunCounted(pool, FilterBand, &c, n, size);
}

void NightPyr_DeltaFromBase(WorkerPool* pool, NightPlane* t, const NightPlane* base) {
  RunPair(pool, t, base, nullptr, 0);
}

void NightPyr_AddDelta(WorkerPool* pool, NightPlane* dst, const NightPlane* delta) {
  RunPair(pool, dst, delta, nullptr, 1);
}

// For interleaved chroma: chroma0 counts pairs in its width. Three-plane
// chroma takes one NightPyr_AddDelta per plane instead.
void NightPyr_AddChromaDelta(WorkerPool* pool, NightPlane* chroma0, const NightPlane* d0, const NightPlane* d1) {
  if (!d1 || !d1->data) return;
  RunPair(pool, chroma0, d0, d1, 2);
}

i32 NightPyr_LumaDown2x(MemHandle mem, WorkerPool* pool, const u8* src, i32 w, i32 h, i32 pitch, u8* dst, i32 dw,
                        i32 dh, i32 dpitch) {
  DownCtx c{src, w, h, pitch, dst, nullptr, dw, dh, dpitch, false, nullptr, 0};
  return Down2x(mem, pool, c);
}

// w counts byte pairs. The first byte of a pair goes to dst0 and the second to dst1, whatever
// their order means in the pixel format; both outputs share one size and pitch.
i32 NightPyr_ChromaSplitDown2x(MemHandle mem, WorkerPool* pool, const u8* src, i32 w, i32 h, i32 pitch, u8* dst0,
                               u8* dst1, i32 dw, i32 dh, i32 dpitch) {
  DownCtx c{src, w, h, pitch, dst0, dst1, dw, dh, dpitch, true, nullptr, 0};
  return Down2x(mem, pool, c);
}

i32 NightPyr_Up2x(MemHandle mem, WorkerPool* pool, const NightPlane* src, NightPlane* dst) {
  if (!ValidPlane(src) || !ValidPlane(dst)) return VL_BAD_ARG;
  const i32 bands = src->height >= 1024 ? 16 : 8;
  UpCtx u{src, dst, nullptr, dst->width};
  u.rows = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(2 * u.rowBytes) * bands));
  if (!u.rows) return VL_NO_MEMORY;
  const i32 st = NightDenoise_RunCounted(pool, UpBand, &u, bands, (src->height / bands + 3) & ~3);
  MMemFree(mem, u.rows);
  return st;
}

// Level 0 points into the image and the coarser levels are allocated here, so the caller frees
// from level 1 up. An error returns at once with the planes made so far left in the arrays. Both
// arrays are zeroed first, which lets the caller run the same cleanup after a failure.
i32 NightPyr_Build(MemHandle mem, WorkerPool* pool, const ImageFrame* img, NightPlane lumaPyr[NIGHT_PYR_LEVELS],
                   NightPlane chromaPyr[NIGHT_PYR_LEVELS][2], i32 levels, bool luma, bool chroma) {
  if (!img || !img->pu8Plane[0] || !lumaPyr || !chromaPyr) return VL_BAD_ARG;
  levels = std::min(std::max(levels, 1), NIGHT_PYR_LEVELS);
  MMemSet(lumaPyr, 0, sizeof(NightPlane) * NIGHT_PYR_LEVELS);
  MMemSet(chromaPyr, 0, sizeof(NightPlane) * NIGHT_PYR_LEVELS * 2);
  const u32 fmt = img->uPixFmt;
  if (luma) {
    lumaPyr[0] = NightPlane{img->pu8Plane[0], img->iWidth, img->iHeight, img->iPitch[0]};
    for (i32 k = 1; k < levels; ++k) {
      const NightPlane& s = lumaPyr[k - 1];
      i32 w, h, p;
      NextSize(s.width, s.height, &w, &h, &p);
      if (NightPlane_Alloc(mem, &lumaPyr[k], w, h, p) != VL_OK) return VL_NO_MEMORY;
      const i32 st = NightPyr_LumaDown2x(mem, pool, s.data, s.width, s.height, s.pitch, lumaPyr[k].data, w, h, p);
      if (st != VL_OK) return st;
    }
  }
  if (chroma && (Interleaved(fmt) || ThreePlane(fmt))) {
    // Chroma rounds down from the image size, while each further level rounds up: a width of 101
    // gives luma widths 101, 51, 26, 13 and chroma widths 50, 25, 13, 7.
    const i32 cw = img->iWidth >> 1, chh = img->iHeight >> 1;
    const bool inter = Interleaved(fmt);
    chromaPyr[0][0] = NightPlane{img->pu8Plane[1], cw, chh, img->iPitch[1]};
    if (!inter) chromaPyr[0][1] = NightPlane{img->pu8Plane[2], cw, chh, img->iPitch[2]};
    for (i32 k = 1; k < levels; ++k) {
      const NightPlane& s0 = chromaPyr[k - 1][0];
      i32 w, h, p;
      NextSize(s0.width, s0.height, &w, &h, &p);
      for (i32 c = 0; c < 2; ++c)
        if (NightPlane_Alloc(mem, &chromaPyr[k][c], w, h, p) != VL_OK) return VL_NO_MEMORY;
      i32 st;
      // Interleaved chroma is separated during the first halving, so from level 1 up both layouts
      // are two plain planes. Its second level 0 record stays empty.
      if (k == 1 && inter) {
        st = NightPyr_ChromaSplitDown2x(mem, pool, s0.data, s0.width, s0.height, s0.pitch, chromaPyr[k][0].data,
                                        chromaPyr[k][1].data, w, h, p);
      } else {
        st = VL_OK;
        for (i32 c = 0; c < 2 && st == VL_OK; ++c) {
          const NightPlane& s = chromaPyr[k - 1][c];
          st = NightPyr_LumaDown2x(mem, pool, s.data, s.width, s.height, s.pitch, chromaPyr[k][c].data, w, h, p);
        }
      }
      if (st != VL_OK) return st;
    }
  }
  return VL_OK;
}

namespace {

// The coarse-to-fine loop of one component. pyr[k] are the channel planes
// of level k (nch of them; level 0 may be one interleaved record for
// chroma). Writes the image only at the level-1 step.
i32 RunComponent(MemHandle mem, WorkerPool* pool, NightPlane (*pyr)[2], i32 nch, bool interleaved0, f32 strength,
                 u32* W, const u32* R, i32 top) {
  // t2 holds a level's samples with the coarser change already added. It comes from handle 0, like
  // t1 and t2next, while the pyramid planes come from `mem`; each is freed with the handle it was
  // allocated from.
  NightPlane t2[2] = {};
  i32 st = VL_OK;
  for (i32 L = top; L >= 1 && st == VL_OK; --L) {
    NightPyr_BuildWeights(W, strength, L);
    NightPlane t2next[2] = {};
    for (i32 c = 0; c < nch && st == VL_OK; ++c) {
      NightPlane& level = pyr[L][c];
      NightPlane t1 = {};
      st = NightPlane_Alloc(0, &t1, level.width, level.height, (level.width + 3) & ~3);
      if (st == VL_OK) st = NightPyr_RangeFilter(mem, pool, L == top ? &level : &t2[c], &t1, W, R);
      // The difference is taken from the untouched level and not from t2, so the delta contains
      // this level's change plus what came up from the coarser levels.
      if (st == VL_OK) NightPyr_DeltaFromBase(pool, &t1, &level);
      if (st == VL_OK) {
        // The finer level's channel size: level 0 of interleaved chroma
        // counts pairs, which is the channel width.
        const NightPlane& finer = pyr[L - 1][interleaved0 && L == 1 ? 0 : c];
        st = NightPlane_Alloc(0, &t2next[c], finer.width, finer.height, (finer.width + 3) & ~3);
      }
      if (st == VL_OK) st = NightPyr_Up2x(0, pool, &t1, &t2next[c]);
      // Adding is symmetric, so the base can be added onto the biased delta: 118 + 100 - 128 = 90.
      // At L = 1 the delta stays biased for the image update below.
      if (st == VL_OK && L > 1) NightPyr_AddDelta(pool, &t2next[c], &pyr[L - 1][c]);
      NightPlane_Free(0, &t1);
    }
    if (st == VL_OK && L == 1) {
      if (interleaved0) {
        NightPyr_AddChromaDelta(pool, &pyr[0][0], &t2next[0], &t2next[1]);
      } else {
        for (i32 c = 0; c < nch; ++c) NightPyr_AddDelta(pool, &pyr[0][c], &t2next[c]);
      }
    }
    // This pass's result becomes the next pass's input. The pyramid level is finished too; level 0
    // is not freed here because L stops at 1. After an error the level is left for the caller to
    // free.
    for (i32 c = 0; c < 2; ++c) {
      NightPlane_Free(0, &t2[c]);
      t2[c] = t2next[c];
      if (st == VL_OK) NightPlane_Free(mem, &pyr[L][c]);
    }
  }
  for (i32 c = 0; c < 2; ++c) NightPlane_Free(0, &t2[c]);
  return st;
}

bool HasLumaPlane(u32 fmt) {
  return fmt == PIXFMT_GRAY8 || Interleaved(fmt) || ThreePlane(fmt) || fmt == PIXFMT_NV16 || fmt == VL_PIXFMT_NV61 ||
         fmt == 0x603;
}

}  // namespace

i32 NightPyr_RangeDenoise(MemHandle mem, WorkerPool* pool, ImageFrame* img, ImageFrame* keep, f32 lumaStrength,
                          f32 chromaStrength) {
  if (!img || !img->pu8Plane[0] || img->iWidth < 1 || img->iHeight < 1) return VL_BAD_ARG;
  if (keep) {
    const i32 st = NightImg_Copy(keep, img);
    if (st != VL_OK) return st;
  }
  const u32 fmt = img->uPixFmt;
  // Packed 4:2:2 rows interleave luma and chroma: no plane to filter here.
  const bool luma = lumaStrength > 0 && HasLumaPlane(fmt);
  const bool chroma = chromaStrength > 0 && (Interleaved(fmt) || ThreePlane(fmt)) && img->pu8Plane[1] &&
                      (Interleaved(fmt) || img->pu8Plane[2]) && img->iWidth >= 2 && img->iHeight >= 2;
  if (!luma && !chroma) return VL_OK;
  NightPlane lumaPyr[NIGHT_PYR_LEVELS];
  NightPlane chromaPyr[NIGHT_PYR_LEVELS][2];
  u32* wl = nullptr;
  u32* wc = nullptr;
  u32* R = nullptr;
  i32 st = NightPyr_Build(mem, pool, img, lumaPyr, chromaPyr, NIGHT_PYR_LEVELS, luma, chroma);
  if (st == VL_OK) {
    wl = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * NIGHT_RANGE_WEIGHTS));
    wc = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * NIGHT_RANGE_WEIGHTS));
    R = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * NIGHT_RANGE_RECIPROCALS));
    if (!wl || !wc || !R) st = VL_NO_MEMORY;
  }
  if (st == VL_OK) {
    NightPyr_BuildReciprocals(R);
    // Luma and chroma go level by level, luma first at each level, which is
    // the same as luma entirely first: the two components share nothing.
    NightPlane lumaLevels[NIGHT_PYR_LEVELS][2] = {};
    // RunComponent takes channel pairs, so luma gets an empty second record. The records are
    // copied back after the run, so that levels freed inside are empty in lumaPyr too and the
    // cleanup does not free them twice.
    for (i32 k = 0; k < NIGHT_PYR_LEVELS; ++k) lumaLevels[k][0] = lumaPyr[k];
    if (luma) {
      st = RunComponent(mem, pool, lumaLevels, 1, false, lumaStrength, wl, R, NIGHT_PYR_LEVELS - 1);
      for (i32 k = 1; k < NIGHT_PYR_LEVELS; ++k) lumaPyr[k] = lumaLevels[k][0];
    }
    if (st == VL_OK && chroma)
      st = RunComponent(mem, pool, chromaPyr, 2, Interleaved(fmt), chromaStrength, wc, R, NIGHT_PYR_LEVELS - 1);
  }
  // Starts at 1 because level 0 is the image's own memory.
  for (i32 k = 1; k < NIGHT_PYR_LEVELS; ++k) {
    NightPlane_Free(mem, &lumaPyr[k]);
    NightPlane_Free(mem, &chromaPyr[k][0]);
    NightPlane_Free(mem, &chromaPyr[k][1]);
  }
  MMemFree(0, wl);
  MMemFree(0, wc);
  MMemFree(0, R);
  return st;
}
