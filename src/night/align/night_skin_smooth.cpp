/*
 * Smooths an image in place by cutting its planes into strips of 240 rows, building a small
 * pyramid from each strip and passing signed corrections from the coarsest level down to full
 * size. The entry point prepares what the tasks share: range tables, reciprocals, buffer slots
 * and, for packed 4:2:2, a skin mask. Four band tasks then claim a slot under a lock, run their
 * rows through it and give it back. The bytes of a level start as pixel values and end as
 * corrections, so levels have to be filtered strictly from coarse to fine.
 */
#include "night/align/night_skin_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "night/night_colour.h"
#include "night/night_image.h"
#include "platform/mmem.h"

namespace {

// Task limits are multiples of this as well, or the frame height. 240 and its half both divide by
// 8, the coarsest sampling step, so a strip's pyramid samples the same rows as one started at row
// 0.
constexpr i32 kStrip = 240;
constexpr i32 kSlots = 8;

// A view into scratch memory that it does not own. data holds unsigned pixel values until
// RangeFilterLevel overwrites them with signed corrections.
struct Level {
  u8* data;
  i32 width, height, pitch;
};

inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Range tables: 511 bytes each, difference d at index 255 + d.
struct TableSet {
  u8 yin[511], cin[511], yout[511], cout[511];
};

// The exponent grows roughly with the square of d. With sigma = 100 and d = 10 it is (5 + 1) * 10
// / 100, so the entry is 255 * exp(-0.6), rounded to 140.
void InsideTable(u8* t, f64 sigma) {
  for (i32 d = 0; d <= 255; ++d) {
    // A strength of 0 is the limit of the curve: only equal values weigh.
    const i32 v = sigma > 0 ? static_cast<i32>(255.0 * std::exp(-(static_cast<f64>((d >> 1) + 1) * d) / sigma) + 0.5)
                            : (d == 0 ? 255 : 0);
    t[255 + d] = t[255 - d] = static_cast<u8>(v);
  }
}

// The exponent is linear in d, so at the same sigma differences of 4 and up keep more weight than
// in InsideTable. With sigma = 60 and d = 30 the entry is 255 * exp(-1), rounded to 94.
void OutsideTable(u8* t, f64 sigma) {
  for (i32 d = 0; d <= 255; ++d) {
    const i32 v = sigma > 0 ? static_cast<i32>(255.0 * std::exp(-2.0 * d / sigma) + 0.5) : (d == 0 ? 255 : 0);
    t[255 + d] = t[255 - d] = static_cast<u8>(v);
  }
}

// Has to match the way NightSmooth_ProcessPlane lays its levels out: sizes halved upwards, pitch
// rounded up to 4, 32 spare bytes after each level. For 10 x 6 and two levels that is 8 * 3 + 32
// plus 4 * 2 + 32, so 96.
i32 LevelBytes(i32 w, i32 h, i32 levels) {
  i32 total = 0;
  for (i32 l = 1; l <= levels; ++l) {
    w = (w + 1) / 2, h = (h + 1) / 2;
    total += ((w + 3) & ~3) * h + 32;
  }
  return total;
}

// Takes every second pixel of every second row without averaging; only the coarser levels, made by
// Reduce2x, are low-passed.
void Decimate(const u8* src, i32 w, i32 h, i32 pitch, Level* out) {
  for (i32 y = 0; y < out->height; ++y) {
    const u8* s = src + static_cast<i64>(std::min(2 * y, h - 1)) * pitch;
    u8* d = out->data + static_cast<i64>(y) * out->pitch;
    for (i32 x = 0; x < out->width; ++x) d[x] = s[std::min(2 * x, w - 1)];
  }
}

// Two rows are summed and weighted 1-2-1 across, a total weight of 8, hence + 4 and >> 3. Column 0
// has no left neighbour and averages a 2 x 2 block instead.
void Reduce2x(const Level& in, Level* out) {
  for (i32 y = 0; y < out->height; ++y) {
    const u8* r0 = in.data + static_cast<i64>(std::min(2 * y, in.height - 1)) * in.pitch;
    const u8* r1 = in.data + static_cast<i64>(std::min(2 * y + 1, in.height - 1)) * in.pitch;
    auto s = [&](i32 c) {
      c = std::min(std::max(c, 0), in.width - 1);
      return r0[c] + r1[c];
    };
    u8* d = out->data + static_cast<i64>(y) * out->pitch;
    d[0] = static_cast<u8>((s(0) + s(1) + 2) >> 2);
    for (i32 x = 1; x < out->width; ++x) d[x] = static_cast<u8>((s(2 * x - 1) + 2 * s(2 * x) + s(2 * x + 1) + 4) >> 3);
  }
}

// dst = src + up-scaled correction (signed bytes at half size), rows
// [y0, y1) of dst.
void ExpandAdd(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 w, i32 y0, i32 y1, const Level& c,
               const u8* shiftRow0, i32 shiftK) {
  (void)shiftRow0;
  (void)shiftK;
  // Even positions take the correction as it is, odd ones the rounded mean of two neighbours, or
  // of four when both x and y are odd. Corrections 4 and 7 give (4 + 7 + 1) >> 1 = 6 between them.
  for (i32 y = y0; y < y1; ++y) {
    const i32 j = y >> 1, j1 = std::min(j + 1, c.height - 1);
    const i8* a = reinterpret_cast<const i8*>(c.data + static_cast<i64>(std::min(j, c.height - 1)) * c.pitch);
    const i8* b = reinterpret_cast<const i8*>(c.data + static_cast<i64>(j1) * c.pitch);
    const u8* s = src + static_cast<i64>(y) * srcPitch;
    u8* d = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < w; ++x) {
      const i32 i = std::min(x >> 1, c.width - 1), i1 = std::min(i + 1, c.width - 1);
      i32 v;
      if (!(y & 1))
        v = (x & 1) ? (a[i] + a[i1] + 1) >> 1 : a[i];
      else
        v = (x & 1) ? (a[i] + a[i1] + b[i] + b[i1] + 2) >> 2 : (a[i] + b[i] + 1) >> 1;
      // Each pixel depends on src only at its own position, so src and dst may be the same plane,
      // as in the last step of NightSmooth_ProcessPlane.
      d[x] = Clamp255(s[x] + v);
    }
  }
}

// One 3 x 3 range-filtered level: corrections (filtered - level value) as
// signed bytes written over the level.
void RangeFilterLevel(const u8* work, i32 workPitch, Level* lv, i32 x0, i32 y0, i32 x1, i32 y1, const u8* inside,
                      const u8* outside, const u32* R) {
  // Neighbours are read from work and results go to the level, so filtering never sees its own
  // output. At the borders the missing neighbours are replaced by the nearest row or column.
  const i32 w = lv->width, h = lv->height;
  for (i32 y = 0; y < h; ++y) {
    const u8* rc = work + static_cast<i64>(y) * workPitch;
    const u8* ra = y > 0 ? rc - workPitch : rc;
    const u8* rb = y + 1 < h ? rc + workPitch : rc;
    const bool rowIn = y >= y0 && y < y1;
    u8* out = lv->data + static_cast<i64>(y) * lv->pitch;
    for (i32 x = 0; x < w; ++x) {
      const i32 l = x > 0 ? x - 1 : x, r = x + 1 < w ? x + 1 : x;
      const u8* T = (rowIn && x >= x0 && x < x1) ? inside : outside;
      const i32 v = rc[x];
      const i32 n[8] = {ra[l], ra[x], ra[r], rc[l], rc[r], rb[l], rb[x], rb[r]};
      // The centre weighs 255 and each of the eight neighbours at most 255, so S stays within
      // 255..2295. That range is what the reciprocal table has to cover.
      u32 S = 255, sum = 255u * v;
      for (i32 k = 0; k < 8; ++k) {
        const u32 wk = T[255 + n[k] - v];
        S += wk;
        sum += wk * n[k];
      }
      // Division by S as a multiplication with R[S], which is 2^20 / S. The product can pass 32
      // bits, hence the u64.
      const i32 filtered = static_cast<i32>((static_cast<u64>(sum + S / 2) * R[S]) >> 20);
      // out[x] is still the unfiltered level value, while work already carries the coarser
      // correction. The difference therefore contains both, and only the finest level has to be
      // added to the plane in the end.
      i32 c = filtered - out[x];
      c = c < -128 ? -128 : (c > 127 ? 127 : c);
      out[x] = static_cast<u8>(static_cast<i8>(c));
    }
  }
}

// Shared by the band tasks. slotFlags changes only while lock is held; the tables, the reciprocals
// and the skin mask are only read once the tasks run.
struct SmoothShared {
  MemHandle mem;
  ImageFrame* frame;
  i32 levels, margin;
  const TableSet* sets;
  const u32* recip;
  u8* slotBlock;
  i32 slotBytes;
  i32 slotFlags[kSlots];
  PoolEvent* lock;
  const u8* skin;  // packed 4:2:2 only
  i32 skinK, skinPitch;
  NightPoint p0, p1;
};

struct SmoothTaskRec {
  SmoothShared* sh;
  i32 first, end;
  i32 status;
};

// Strip buffers and pyramid scratch of one slot.
struct SlotLayout {
  u8* strip;
  u8* work;
  u8* pyr;
  i32 stripPitch, pyrBytes;
};

// Divides a slot into the strip, a work plane big enough for level 1, the largest level, and the
// pyramid. The three sizes must add up to what SlotBytes returns, or neighbouring slots would
// overlap.
SlotLayout Layout(u8* base, i32 width, i32 levels, i32 margin) {
  SlotLayout s;
  const i32 rows = 2 * margin + kStrip;
  s.stripPitch = (width + 3) & ~3;
  s.strip = base;
  s.work = s.strip + static_cast<i64>(s.stripPitch) * rows;
  s.pyr = s.work + static_cast<i64>(((width + 1) / 2 + 3) & ~3) * ((rows + 1) / 2);
  s.pyrBytes = LevelBytes(width, rows, levels);
  return s;
}

i32 SlotBytes(i32 width, i32 levels, i32 margin) {
  const i32 rows = 2 * margin + kStrip;
  return ((width + 3) & ~3) * rows + (((width + 1) / 2 + 3) & ~3) * ((rows + 1) / 2) + LevelBytes(width, rows, levels);
}

// Plane rows [first, end) (plane of w x h at pitch) in strips of 240 with
// margin rows of context; luma of packed 4:2:2 goes through get / put.
template <typename Get, typename Put>
i32 SmoothPlane(SmoothShared* sh, const SlotLayout& s, i32 w, i32 h, i32 first, i32 end, i32 rx0, i32 ry0, i32 rx1,
                i32 ry1, bool chroma, Get get, Put put) {
  // Four entries suffice because NightSmooth_Levels returns at most 3 and sets 0..levels are
  // filled in.
  const u8* in[4];
  const u8* out[4];
  for (i32 t = 0; t <= sh->levels; ++t) {
    in[t] = chroma ? sh->sets[t].cin : sh->sets[t].yin;
    out[t] = chroma ? sh->sets[t].cout : sh->sets[t].yout;
  }
  for (i32 y = first; y < end; y += kStrip) {
    const i32 ye = std::min(y + kStrip, end);
    const i32 top = std::max(0, y - sh->margin), bot = std::min(h, ye + sh->margin);
    for (i32 r = top; r < bot; ++r) get(r, s.strip + static_cast<i64>(r - top) * s.stripPitch);
    // The strip starts at frame row top, so the rectangle and the output rows are shifted by it.
    // The rectangle can then have negative rows; ProcessPlane rounds those correctly too.
    const i32 st = NightSmooth_ProcessPlane(sh->mem, s.strip, w, bot - top, s.stripPitch, rx0, ry0 - top, rx1,
                                            ry1 - top, y - top, ye - top, sh->levels, s.work, s.pyr, s.pyrBytes, in,
                                            out, sh->recip);
    if (st != VL_OK) return st;
    for (i32 r = y; r < ye; ++r) put(r, s.strip + static_cast<i64>(r - top) * s.stripPitch);
  }
  return VL_OK;
}

void SmoothTask(void* arg) {
  SmoothTaskRec* t = static_cast<SmoothTaskRec*>(arg);
  SmoothShared* sh = t->sh;
  t->status = VL_OK;
  // Bands can be empty on low frames; leaving here avoids taking a slot for nothing.
  if (t->first >= t->end) return;
  i32 slot = -1;
  // The event works as a lock around slotFlags: the wait takes it, the signal hands it on. Without
  // it two tasks could pick the same slot and overwrite each other's strips.
  PoolEvent_Wait(sh->lock, -1);
  for (i32 k = 0; k < kSlots && slot < 0; ++k)
    if (!sh->slotFlags[k]) sh->slotFlags[k] = 1, slot = k;
  PoolEvent_Signal(sh->lock);
  if (slot < 0) {
    t->status = VL_NO_MEMORY;
    return;
  }
  ImageFrame* f = sh->frame;
  const i32 W = f->iWidth, H = f->iHeight;
  const SlotLayout s = Layout(sh->slotBlock + static_cast<i64>(slot) * sh->slotBytes, W, sh->levels, sh->margin);
  const u32 fmt = f->uPixFmt;
  const NightPoint p0 = sh->p0, p1 = sh->p1;
  i32 st = VL_OK;
  if (fmt == PIXFMT_YUYV || fmt == PIXFMT_UYVY) {
    // Luma of the packed rows; the correction on skin is shifted down by the
    // mask value (0: all of it, 3: an eighth).
    const i32 off = fmt == PIXFMT_YUYV ? 0 : 1;
    u8* base = f->pu8Plane[0];
    const i32 pitch = f->iPitch[0];
    // The unsmoothed luma of each row is kept in the strip before the write.
    st = SmoothPlane(
        sh, s, W, H, t->first, t->end, p0.x, p0.y, p1.x, p1.y, false,
        [&](i32 r, u8* dst) {
          const u8* row = base + static_cast<i64>(r) * pitch;
          for (i32 x = 0; x < W; ++x) dst[x] = row[2 * x + off];
        },
        [&](i32 r, const u8* smoothed) {
          u8* row = base + static_cast<i64>(r) * pitch;
          const u8* mrow = sh->skin ? sh->skin + static_cast<i64>(r / sh->skinK) * sh->skinPitch : nullptr;
          for (i32 x = 0; x < W; ++x) {
            const i32 orig = row[2 * x + off];
            const i32 shift = mrow ? mrow[x / sh->skinK] : 0;
            const i32 corr = smoothed[x] - orig;
            // The right shift of a negative correction rounds down: 9 >> 3 is 1, but -9 >> 3 is
            // -2. The cap of 7 bounds the shift whatever the mask holds.
            row[2 * x + off] = Clamp255(orig + (corr >> std::min(shift, 7)));
          }
        });
  } else {
    u8* luma = f->pu8Plane[0];
    const i32 lp = f->iPitch[0];
    st = SmoothPlane(
        sh, s, W, H, t->first, t->end, p0.x, p0.y, p1.x, p1.y, false,
        [&](i32 r, u8* dst) { std::memcpy(dst, luma + static_cast<i64>(r) * lp, static_cast<size_t>(W)); },
        [&](i32 r, const u8* src) { std::memcpy(luma + static_cast<i64>(r) * lp, src, static_cast<size_t>(W)); });
    // Chroma planes: interleaved pairs are taken apart, each plane smoothed
    // with the rectangle at its own scale.
    const bool halfRows = fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_I420;
    const i32 cw = W / 2, ch = halfRows ? H / 2 : H;
    // Band limits below the last are multiples of 240, so halving them leaves no gap and no
    // overlap between the chroma rows of two tasks.
    const i32 cf = halfRows ? t->first / 2 : t->first, ce = halfRows ? t->end / 2 : t->end;
    const i32 cy0 = halfRows ? p0.y / 2 : p0.y, cy1 = halfRows ? p1.y / 2 : p1.y;
    const bool interleaved = fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_NV16 || fmt == VL_PIXFMT_NV61;
    for (i32 c = 0; c < 2 && st == VL_OK; ++c) {
      u8* plane = interleaved ? f->pu8Plane[1] : f->pu8Plane[1 + c];
      const i32 pp = interleaved ? f->iPitch[1] : f->iPitch[1 + c];
      const i32 step = interleaved ? 2 : 1, o = interleaved ? c : 0;
      st = SmoothPlane(
          sh, s, cw, ch, cf, ce, p0.x / 2, cy0, p1.x / 2, cy1, true,
          [&](i32 r, u8* dst) {
            const u8* row = plane + static_cast<i64>(r) * pp;
            for (i32 x = 0; x < cw; ++x) dst[x] = row[step * x + o];
          },
          [&](i32 r, const u8* src) {
            u8* row = plane + static_cast<i64>(r) * pp;
            for (i32 x = 0; x < cw; ++x) row[step * x + o] = src[x];
          });
    }
  }
  // Reached after a failed plane as well, so a claimed slot is given back in either case.
  PoolEvent_Wait(sh->lock, -1);
  sh->slotFlags[slot] = 0;
  PoolEvent_Signal(sh->lock);
  t->status = st;
}

}  // namespace

i32 NightSmooth_Levels(i32 width, i32 height) {
  const i32 m = std::max(width, height);
  return m <= 1281 ? 1 : (m <= 2563 ? 2 : 3);
}

// The floor of 60 * f applies outside only. With both strengths 0 the inside tables let equal
// values alone count, while the area outside is still smoothed with a width of 60 * f.
void NightSmooth_BuildTables(u8* yin, u8* cin, u8* yout, u8* cout, f64 f, f32 s1, f32 s2) {
  const f64 sy = f * s1, sc = f * s2;
  InsideTable(yin, sy);
  InsideTable(cin, sc);
  OutsideTable(yout, std::max(sy, 60.0 * f));
  OutsideTable(cout, std::max(sc, 60.0 * f));
}

i32 NightSmooth_ProcessPlane(MemHandle mem, u8* plane, i32 width, i32 height, i32 pitch, i32 x0, i32 y0, i32 x1,
                             i32 y1, i32 rowFirst, i32 rowEnd, i32 levels, u8* work, u8* scratch, i32 scratchSize,
                             const u8* const* inside, const u8* const* outside, const u32* R) {
  if (levels < 1 || width < 1 || height < 1) return VL_OK;
  const i32 need = LevelBytes(width, height, levels);
  u8* own = nullptr;
  // A caller's scratch that is missing or too small is replaced by a temporary block, which is
  // freed before returning.
  if (!scratch || scratchSize < need) {
    own = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(need)));
    if (!own) return VL_NO_MEMORY;
    scratch = own;
  }
  // Indexed by level number, 1 being half size, so element 0 stays unset and levels must not
  // exceed 3.
  Level lv[4];
  u8* p = scratch;
  i32 w = width, h = height;
  for (i32 l = 1; l <= levels; ++l) {
    w = (w + 1) / 2, h = (h + 1) / 2;
    lv[l] = Level{p, w, h, (w + 3) & ~3};
    p += static_cast<i64>(lv[l].pitch) * h + 32;
  }
  Decimate(plane, width, height, pitch, &lv[1]);
  for (i32 l = 2; l <= levels; ++l) Reduce2x(lv[l - 1], &lv[l]);
  // When level l is reached, lv[l + 1] already holds corrections and lv[l] still holds pixels, as
  // ExpandAdd expects. The coarsest level has nothing above it and is copied to work unchanged.
  for (i32 l = levels; l >= 1; --l) {
    const i32 t = levels - l;
    const Level& L = lv[l];
    if (l == levels) {
      for (i32 y = 0; y < L.height; ++y)
        std::memcpy(work + static_cast<i64>(y) * L.pitch, L.data + static_cast<i64>(y) * L.pitch,
                    static_cast<size_t>(L.width));
    } else {
      ExpandAdd(L.data, L.pitch, work, L.pitch, L.width, 0, L.height, lv[l + 1], nullptr, 0);
    }
    // The rectangle at this level: start rounded up, end rounded down.
    const i32 s = 1 << l;
    // At l = 2 a rectangle from 5 to 19 becomes (5 + 3) >> 2 = 2 up to 19 >> 2 = 4, so columns 2
    // and 3 count as inside. Only cells lying wholly in the rectangle qualify.
    const i32 lx0 = (x0 + s - 1) >> l, ly0 = (y0 + s - 1) >> l;
    const i32 lx1 = x1 >= 0 ? x1 >> l : -((-x1 + s - 1) >> l), ly1 = y1 >= 0 ? y1 >> l : -((-y1 + s - 1) >> l);
    RangeFilterLevel(work, L.pitch, &lv[l], lx0, ly0, lx1, ly1, inside[t], outside[t], R);
  }
  ExpandAdd(plane, pitch, plane, pitch, width, rowFirst, rowEnd, lv[1], nullptr, 0);
  if (own) MMemFree(mem, own);
  return VL_OK;
}

i32 NightAlign_SkinSmooth(MemHandle mem, WorkerPool* pool, ImageFrame* frame, ImageFrame* out, NightPoint p0,
                          NightPoint p1, i32 mode, f32 strength1, f32 strength2) {
  (void)mode;
  if (!frame) return VL_BAD_ARG;
  if (!NightImg_CarriedFormat(frame->uPixFmt)) return VL_UNSUPPORTED;
  if (!frame->pu8Plane[0] || frame->iWidth < 2 || frame->iHeight < 2) return VL_BAD_ARG;
  ImageFrame* f = frame;
  // With out given the input frame stays untouched and all further work is on the copy.
  if (out) {
    const i32 st = NightImg_Copy(out, frame);
    if (st != VL_OK) return st;
    f = out;
  }
  const i32 W = f->iWidth, H = f->iHeight;
  const i32 L = NightSmooth_Levels(W, H);
  // Context rows above and below a strip: 4, 8 or 16 for one, two or three levels. Being a
  // multiple of 2^L, it keeps the sampling phase of the pyramid.
  const i32 M = 2 << L;
  const i32 slotBytes = SlotBytes(W, L, M);
  u8* slots = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(slotBytes) * kSlots));
  TableSet* sets = static_cast<TableSet*>(MMemAlloc(mem, sizeof(TableSet) * 4));
  u32* recip = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * 2296));
  u8* skin = nullptr;
  i32 st = (slots && sets && recip) ? VL_OK : VL_NO_MEMORY;
  i32 k = 1, mw = 0, mh = 0;
  if (st == VL_OK) {
    for (i32 s = 0; s <= L; ++s) {
      // Coarser levels get narrower kernels. With L = 3 the factors of sets 0, 1 and 2 are 4/9,
      // 2/3 and 1, set 0 being the coarsest level.
      const f64 fac = std::pow(2.0 / 3.0, std::max(L - 1 - s, 0));
      NightSmooth_BuildTables(sets[s].yin, sets[s].cin, sets[s].yout, sets[s].cout, fac, strength1, strength2);
    }
    // Indexed by the weight sum S of RangeFilterLevel, hence 2296 entries. The first two are set
    // by hand to keep 0 out of the division.
    recip[0] = recip[1] = 1048576;
    for (i32 i = 2; i < 2295; ++i) recip[i] = 1048576u / static_cast<u32>(i);
    recip[2295] = 456;
  }
  if (st == VL_OK && (f->uPixFmt == PIXFMT_YUYV || f->uPixFmt == PIXFMT_UYVY)) {
    // Smallest divisor that brings the longer side to 640 or less: 1920 x 1080 gives k = 3 and a
    // mask of 640 x 360. The tasks find a pixel's mask cell by dividing by the same k.
    const i32 m = std::max(W, H);
    while (m / k > 640) ++k;
    mh = (H + k - 1) / k;
    mw = (((W + k - 1) / k) + 1) & ~1;
    // One part for the mask and three for the colour image, which is converted to HSV in place
    // right behind it.
    skin = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(mw) * mh * 4));
    if (!skin) st = VL_NO_MEMORY;
    if (st == VL_OK) {
      u8* hsv = skin + static_cast<i64>(mw) * mh;
      st = NightImg_ToRgb(mem, f, hsv, mw, mh, 3 * mw);
      if (st == VL_OK) st = NightImg_RgbToHsv(mem, hsv, mw, mh, 3 * mw, hsv);
      if (st == VL_OK) {
        std::memset(skin, 0, static_cast<size_t>(mw) * mh);
        // The outermost cells are not tested, because each hit writes a 3 x 3 block around itself
        // and would leave the mask there.
        for (i32 y = 1; y + 1 < mh; ++y)
          for (i32 x = 1; x + 1 < mw; ++x) {
            const u8* q = hsv + static_cast<i64>(y) * 3 * mw + 3 * x;
            if (q[0] < 25 && q[2] >= 89 && q[1] >= 40 && q[1] <= 172 && q[1] < q[2])
              for (i32 dy = -1; dy <= 1; ++dy) std::memset(skin + static_cast<i64>(y + dy) * mw + x - 1, 3, 3);
          }
        st = NightImg_BoxFilter(mem, skin, mw, mh, mw, PIXFMT_GRAY8, skin, 5, 5, 5, 5);
      }
    }
  }
  PoolEvent* lock = st == VL_OK ? PoolEvent_Create() : nullptr;
  if (st == VL_OK && !lock) st = VL_NO_MEMORY;
  if (st == VL_OK) {
    // The first wait in a task can pass only after this signal, so it has to come before the bands
    // start.
    PoolEvent_Signal(lock);
    SmoothShared sh{mem, f, L, M, sets, recip, slots, slotBytes, {0}, lock, skin, k, mw, p0, p1};
    // Cuts near the quarters, rounded up to whole strips. A height of 1080 gives b = 270 and
    // limits 480, 720 and 960; a height of 480 gives 240, 240 and 480, which leaves the second and
    // fourth task empty.
    const i32 b = (H / 4) & ~1;
    auto lim = [&](i32 q) { return std::min(H, ((q * b + kStrip - 1) / kStrip) * kStrip); };
    const i32 l1 = lim(1), l2 = lim(2), l3 = lim(3);
    SmoothTaskRec recs[4] = {{&sh, 0, l1, 0}, {&sh, l1, l2, 0}, {&sh, l2, l3, 0}, {&sh, l3, H, 0}};
    // sh and recs live on this stack frame, so the call must not return before all bands are done.
    WorkerPool_RunBands(pool, SmoothTask, recs, sizeof(SmoothTaskRec), 4);
    for (const auto& r : recs)
      if (r.status != VL_OK && st == VL_OK) st = r.status;
    PoolEvent_Destroy(lock);
  }
  if (slots) MMemFree(mem, slots);
  if (sets) MMemFree(mem, sets);
  if (recip) MMemFree(mem, recip);
  if (skin) MMemFree(mem, skin);
  return st;
}
