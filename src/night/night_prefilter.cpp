/*
 * Removes isolated outliers from a plane by replacing each pixel with the median of a small
 * neighbourhood. NightPre_FilterFrames picks a kernel for each frame; the kernel's entry point
 * allocates what it needs and hands a row function to RunKernel, which cuts the plane into bands.
 * Bands read the unfiltered plane and write only their own rows of the scratch, which is copied
 * back afterwards, so the result does not depend on the order in which they run.
 */
#include "night/night_prefilter.h"

#include <algorithm>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 16;

struct PreBand {
  i32 band;
  const u8* src;
  u8* dst;
  i32 srcPitch, dstPitch, height, width, first, end;
  u8* buf;   // band's private rows
  u32* ages;  // radius-3 kernel only
};

inline void Cx(u8& a, u8& b) {
  const u8 lo = std::min(a, b), hi = std::max(a, b);
  a = lo, b = hi;
}

// Median of nine from sorted columns: each column is ordered into lo, md and hi, and the result is
// the median of the largest lo, the middle md and the smallest hi. Columns 1 2 3, 4 5 6 and 7 8 9
// give 7, 5 and 3, hence 5. Neighbours past an edge repeat the edge row or column.
void SquareRows(PreBand* b) {
  const i32 w = b->width;
  u8* lo = b->buf;
  u8* md = lo + w;
  u8* hi = md + w;
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* a = b->src + static_cast<i64>(y > 0 ? y - 1 : y) * b->srcPitch;
    const u8* c = b->src + static_cast<i64>(y) * b->srcPitch;
    const u8* e = b->src + static_cast<i64>(y + 1 < b->height ? y + 1 : y) * b->srcPitch;
    for (i32 x = 0; x < w; ++x) {
      u8 p = a[x], q = c[x], r = e[x];
      Cx(p, q), Cx(q, r), Cx(p, q);
      lo[x] = p, md[x] = q, hi[x] = r;
    }
    u8* out = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < w; ++x) {
      const i32 l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : w - 1;
      u8 mx = std::max(lo[l], std::max(lo[x], lo[r]));
      u8 mn = std::min(hi[l], std::min(hi[x], hi[r]));
      u8 m0 = md[l], m1 = md[x], m2 = md[r];
      Cx(m0, m1), Cx(m1, m2), Cx(m0, m1);
      u8 v0 = mx, v1 = m1, v2 = mn;
      Cx(v0, v1), Cx(v1, v2), Cx(v0, v1);
      out[x] = v1;
    }
  }
}

void Cross3Rows(PreBand* b) {
  const i32 w = b->width, h = b->height;
  for (i32 y = b->first; y < b->end; ++y) {
    // Past an edge the row on the other side of the centre stands in, so row 0 takes row 1 twice.
    // A plane of one row uses that row itself.
    const i32 ya = y > 0 ? y - 1 : (h > 1 ? 1 : 0), yb = y + 1 < h ? y + 1 : (h > 1 ? h - 2 : 0);
    const u8* A = b->src + static_cast<i64>(ya) * b->srcPitch;
    const u8* C = b->src + static_cast<i64>(y) * b->srcPitch;
    const u8* E = b->src + static_cast<i64>(yb) * b->srcPitch;
    u8* out = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < w; ++x) {
      const i32 l = x > 0 ? x - 1 : (w > 1 ? 1 : 0), r = x + 1 < w ? x + 1 : (w > 1 ? w - 2 : 0);
      u8 a = A[x], c0 = C[x], c = C[l], d = C[r], e = E[x];
      // Once both pairs are ordered, the smallest and the largest of the four cannot be the
      // median, so it is the median of m, M and the fifth sample. Up 10, centre 200, left 12,
      // right 11 and down 13 give m = 12, M = 11 and the result 12.
      Cx(a, c0), Cx(c, d);
      const u8 m = std::min(c0, d), M = std::max(a, c);
      out[x] = std::max(std::min(m, e), std::min(std::max(m, e), M));
    }
  }
}

// Row offset k above (negative) or below, mirrored at the top about row 0 and
// at the bottom about the centre row.
inline i32 RowAt(i32 y, i32 k, i32 h) {
  // With h = 10, row 1 at offset -3 reads row 2, and row 8 at offset 3 reads row 5.
  if (k < 0) return y + k >= 0 ? y + k : -(y + k);
  return y + k < h ? y + k : y - k;
}

// Needed on short planes, where a mirrored row can itself fall outside: with h = 2, row 0 at
// offset -2 mirrors to row 2 and is clamped to 1.
inline i32 ClampRow(i32 r, i32 h) { return r < 0 ? 0 : (r >= h ? h - 1 : r); }

void Cross5Rows(PreBand* b) {
  const i32 w = b->width, h = b->height;
  // buf holds w + 4 bytes, two on each side of the row, so the pixel loop can read ext[x - 2] to
  // ext[x + 2] without edge tests.
  u8* ext = b->buf + 2;
  auto mir = [w](i32 x) {
    if (x < 0) x = -x;
    if (x >= w) x = 2 * (w - 1) - x;
    return x < 0 ? 0 : (x >= w ? w - 1 : x);
  };
  for (i32 y = b->first; y < b->end; ++y) {
    const u8* C = b->src + static_cast<i64>(y) * b->srcPitch;
    std::memcpy(ext, C, static_cast<size_t>(w));
    for (i32 k : {-2, -1, w, w + 1}) ext[k] = C[mir(k)];
    const u8* N2 = b->src + static_cast<i64>(ClampRow(RowAt(y, -2, h), h)) * b->srcPitch;
    const u8* N1 = b->src + static_cast<i64>(ClampRow(RowAt(y, -1, h), h)) * b->srcPitch;
    const u8* S1 = b->src + static_cast<i64>(ClampRow(RowAt(y, 1, h), h)) * b->srcPitch;
    const u8* S2 = b->src + static_cast<i64>(ClampRow(RowAt(y, 2, h), h)) * b->srcPitch;
    u8* out = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < w; ++x) {
      u8 p[9] = {N2[x], N1[x], S1[x], S2[x], ext[x - 2], ext[x - 1], ext[x], ext[x + 1], ext[x + 2]};
      // This fixed sequence of 19 exchanges brings the median of the nine samples into p[4]
      // without sorting the rest. Later steps rely on earlier ones, so keep the order.
      Cx(p[1], p[2]), Cx(p[4], p[5]), Cx(p[7], p[8]), Cx(p[0], p[1]), Cx(p[3], p[4]), Cx(p[6], p[7]);
      Cx(p[1], p[2]), Cx(p[4], p[5]), Cx(p[7], p[8]), Cx(p[0], p[3]), Cx(p[5], p[8]), Cx(p[4], p[7]);
      Cx(p[3], p[6]), Cx(p[1], p[4]), Cx(p[2], p[5]), Cx(p[4], p[7]), Cx(p[4], p[2]), Cx(p[6], p[4]);
      Cx(p[4], p[2]);
      out[x] = p[4];
    }
  }
}

// Radius 3: each column's vertical window keeps the seven samples that
// entered it (the sample of row below-3 enters at each row), so near the
// bottom it holds repeats rather than a fresh mirror; the window at the
// band's first row is taken fresh by the row rule.
void Cross7Rows(PreBand* b) {
  const i32 w = b->width, h = b->height;
  if (b->first >= b->end) return;
  u8* ext = b->buf + 3;
  u8* win = b->buf + w + 6;  // 7 samples per column, slot = entry order mod 7
  auto mir = [w](i32 x) {
    if (x < 0) x = -x;
    if (x >= w) x = 2 * (w - 1) - x;
    return x < 0 ? 0 : (x >= w ? w - 1 : x);
  };
  i32 head = 0;  // slot of the oldest sample
  for (i32 k = -3; k <= 3; ++k) {
    const u8* r = b->src + static_cast<i64>(ClampRow(RowAt(b->first, k, h), h)) * b->srcPitch;
    for (i32 x = 0; x < w; ++x) win[static_cast<i64>(x) * 7 + (k + 3)] = r[x];
  }
  for (i32 y = b->first; y < b->end; ++y) {
    if (y > b->first) {
      const u8* r = b->src + static_cast<i64>(ClampRow(RowAt(y, 3, h), h)) * b->srcPitch;
      for (i32 x = 0; x < w; ++x) win[static_cast<i64>(x) * 7 + head] = r[x];
      head = head == 6 ? 0 : head + 1;
    }
    // Slots follow entry order, so the row being filtered lies three after the oldest: one row
    // into a band head is 1 and the centre is slot 4. It is skipped below because ext[x] already
    // supplies it, which leaves 6 + 7 = 13 samples.
    const i32 centre = (head + 3) % 7;
    const u8* C = b->src + static_cast<i64>(y) * b->srcPitch;
    std::memcpy(ext, C, static_cast<size_t>(w));
    for (i32 k : {-3, -2, -1, w, w + 1, w + 2}) ext[k] = C[mir(k)];
    u8* out = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < w; ++x) {
      u8 s[13];
      i32 n = 0;
      const u8* col = win + static_cast<i64>(x) * 7;
      for (i32 k = 0; k < 7; ++k)
        if (k != centre) s[n++] = col[k];
      for (i32 k = -3; k <= 3; ++k) s[n++] = ext[x + k];
      std::nth_element(s, s + 6, s + 13);
      out[x] = s[6];
    }
  }
}

void SquareTask(void* a) { SquareRows(static_cast<PreBand*>(a)); }
void Cross3Task(void* a) { Cross3Rows(static_cast<PreBand*>(a)); }
void Cross5Task(void* a) { Cross5Rows(static_cast<PreBand*>(a)); }
void Cross7Task(void* a) { Cross7Rows(static_cast<PreBand*>(a)); }

// Runs the 16 bands from plane into scratch and copies the scratch back.
i32 RunKernel(WorkerPool* pool, u8* plane, i32 w, i32 h, i32 pitch, u8* scratch, u8* bufs, i32 bufBytes,
              void (*fn)(void*), bool evenSplit) {
  PreBand recs[kBands];
  const f32 s = static_cast<f32>(h) * 0.0625f;
  // Even split: with h = 100 a band has 6 rows and the last takes rows 90 to 99. Below 32 rows bh
  // is 0 and the last band does all the work.
  const i32 bh = (h / 16) & ~1;
  for (i32 k = 0; k < kBands; ++k) {
    PreBand& r = recs[k];
    r = PreBand{k, plane, scratch, pitch, pitch, h, w, 0, 0, bufs ? bufs + static_cast<i64>(k) * bufBytes : nullptr,
                nullptr};
    if (evenSplit) {
      r.first = k * bh;
      r.end = k == kBands - 1 ? h : (k + 1) * bh;
    } else {
      // Both ends use the same product, so one band's end is the next one's start: with h = 100, s
      // is 6.25 and bands begin at 0, 6, 12, 18, 25. The radius-3 filter loads its window afresh
      // at first, so moving these bounds can change its output near the bottom.
      r.first = static_cast<i32>(s * static_cast<f32>(k));
      r.end = k == kBands - 1 ? h : static_cast<i32>(s * static_cast<f32>(k + 1));
    }
  }
  VlBand_Run(pool, fn, recs, kBands);
  // Has to wait for the last band, since the bands read plane. Full pitch rows are copied, so
  // plane needs pitch x h bytes and its padding takes what the scratch held.
  std::memcpy(plane, scratch, static_cast<size_t>(pitch) * h);
  return VL_OK;
}

}  // namespace

i32 NightPre_SquareMedian3(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch,
                           u8* scratch) {
  if (!plane || width < 1 || height < 1) return VL_OK;
  u8* bufs = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(kBands) * 3 * width));
  u8* own = scratch ? nullptr : static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(pitch) * height));
  if (!bufs || (!scratch && !own)) {
    if (bufs) MMemFree(mem, bufs);
    if (own) MMemFree(mem, own);
    return VL_NO_MEMORY;
  }
  RunKernel(pool, plane, width, height, pitch, scratch ? scratch : own, bufs, 3 * width, SquareTask, true);
  MMemFree(mem, bufs);
  if (own) MMemFree(mem, own);
  return VL_OK;
}

i32 NightPre_CrossMedian3(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch,
                          u8* scratch) {
  if (!plane || width < 1 || height < 1) return VL_OK;
  u8* own = scratch ? nullptr : static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(pitch) * height));
  if (!scratch && !own) return VL_NO_MEMORY;
  RunKernel(pool, plane, width, height, pitch, scratch ? scratch : own, nullptr, 0, Cross3Task, true);
  if (own) MMemFree(mem, own);
  return VL_OK;
}

i32 NightPre_CrossMedian5(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch,
                          u8* scratch) {
  if (!scratch) return VL_NO_MEMORY;
  if (!plane || width < 1 || height < 1) return VL_OK;
  u8* bufs = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(kBands) * (width + 4)));
  if (!bufs) return VL_NO_MEMORY;
  RunKernel(pool, plane, width, height, pitch, scratch, bufs, width + 4, Cross5Task, false);
  MMemFree(mem, bufs);
  return VL_OK;
}

i32 NightPre_CrossMedian7(MemHandle mem, WorkerPool* pool, u8* plane, i32 width, i32 height, i32 pitch, u8*) {
  if (!plane || width < 1 || height < 1) return VL_OK;
  // One band needs the padded centre row and seven samples per column: 106 + 700 = 806 bytes at
  // width 100.
  const i32 per = (width + 6) + 7 * width;
  u8* bufs = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(kBands) * per));
  u8* own = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(pitch) * height));
  if (!bufs || !own) {
    if (bufs) MMemFree(mem, bufs);
    if (own) MMemFree(mem, own);
    return VL_NO_MEMORY;
  }
  // The kernel writes only width bytes per row; zeroing gives the padding a defined value when
  // whole rows are copied back.
  std::memset(own, 0, static_cast<size_t>(pitch) * height);
  RunKernel(pool, plane, width, height, pitch, own, bufs, per, Cross7Task, false);
  MMemFree(mem, bufs);
  MMemFree(mem, own);
  return VL_OK;
}

i32 NightPre_FilterFrames(MemHandle mem, WorkerPool* pool, NightFrameList* frames, i32 count, i32 type, i32 size,
                          i32 type2, i32 size2, i32 flag, u8* scratch) {
  (void)type2;
  (void)size2;
  (void)flag;
  if (size < 2 || count < 1 || !frames) return VL_OK;
  if (count > NIGHT_MAX_FRAMES) count = NIGHT_MAX_FRAMES;
  for (i32 i = 0; i < count; ++i) {
    ImageFrame* f = frames->frames[i];
    // Packed 4:2:2 rows interleave luma and chroma: left as they are.
    if (!f || !f->pu8Plane[0] || f->uPixFmt == PIXFMT_YUYV || f->uPixFmt == PIXFMT_UYVY) continue;
    i32 st = VL_OK;
    if (size == 3 && type == 0)
      st = NightPre_SquareMedian3(mem, pool, f->pu8Plane[0], f->iWidth, f->iHeight, f->iPitch[0], scratch);
    else if (size == 3 && type == 1)
      st = NightPre_CrossMedian3(mem, pool, f->pu8Plane[0], f->iWidth, f->iHeight, f->iPitch[0], scratch);
    else if (size == 5)
      st = NightPre_CrossMedian5(mem, pool, f->pu8Plane[0], f->iWidth, f->iHeight, f->iPitch[0], scratch);
    else if (size == 7)
      st = NightPre_CrossMedian7(mem, pool, f->pu8Plane[0], f->iWidth, f->iHeight, f->iPitch[0], scratch);
    if (st != VL_OK) return st;
  }
  return VL_OK;
}
