// The tone stages at the coarse scale codes 2 and 3: the planes are built on
// 4 x 4 or 8 x 8 blocks and each half-resolution row takes a widened plane
// row, or the mean of two (code 2) or a quarter point between two (code 3).
// Rows past the last full group use the last plane row.
#include <string.h>

#include "night/night_image.h"
#include "night/tone/night_tone.h"
#include "night/tone/night_tone_util.h"
#include "platform/mmem.h"

namespace nighttone {
namespace {

// Corrects luma and chroma of an image in place, steered by small planes built from its first
// plane. CoarseStage builds L, E and Q in one Coarse block, smooths E and Q, then gathers the
// tables in a Ctx that the bands read. RunBand walks half-resolution rows: Coarse::Row expands the
// planes to that row, DetailAt turns luma, L and E into a detail value, and this scales the
// pixels. Planes and tables must be complete before a band starts, since bands can run on several
// threads, each writing its own image rows and scratch.
struct Coarse {
  MemHandle mem;
  i64 f = 2;          // half-resolution samples per plane sample
  i64 pw = 0, ph = 0;  // plane size
  i64 hw = 0, hh = 0;  // half-resolution grid
  i64 wide = 0;        // f * pw
  i16 *L = nullptr, *E = nullptr, *Q = nullptr, *work = nullptr;
  u32 capacity = 0;
  void* block = nullptr;
  explicit Coarse(MemHandle m) : mem(m) {}
  ~Coarse() { MMemFree(mem, block); }
  // Sizes round up so that wide covers the half-resolution width: at width 1918 and code 3, pw is
  // 1925 / 8 = 240 and wide is 960, against hw 959.
  bool Alloc(i64 height, i64 width, i64 scaleCode) {
    const i64 bs = scaleCode == 2 ? 4 : 8;
    f = bs / 2;
    pw = (width + bs - 1) / bs;
    ph = (height + bs - 1) / bs;
    hw = (width + 1) >> 1;
    hh = (height + 1) >> 1;
    wide = f * pw;
    const i64 n = pw * ph;
    capacity = static_cast<u32>(n >= 2048 ? n / 2 : 1024);
    block = MMemAlloc(mem, static_cast<size_t>(capacity + 3 * n) * sizeof(i16));
    if (!block) return false;
    work = static_cast<i16*>(block);
    // work, L, E and Q are slices of the one allocation, so the destructor frees block alone.
    L = work + capacity;
    E = L + n;
    Q = E + n;
    return true;
  }
  // The widened packed L | E row and Q row of plane row j.
  void Widened(i64 j, u32* p, i16* q) const {
    if (f == 2) {
      NightTone_Widen2PackedRow(L + j * pw, E + j * pw, p, pw);
      NightTone_Widen2Row(Q + j * pw, q, pw);
    } else {
      NightTone_Widen4PackedRow(L + j * pw, E + j * pw, p, pw);
      NightTone_Widen4Row(Q + j * pw, q, pw);
    }
  }
  // Half-resolution row r into p (wide packed words) and q (wide samples);
  // tp, tq: scratch of the same sizes (three of each).
  void Row(i64 r, u32* p, i16* q, u32* tp, i16* tq) const {
    // At f = 4, row 6 gives j = 1 and phase 2, halfway between plane rows 1 and 2.
    i64 j = r / f, phase = r % f;
    if (j >= ph) j = ph - 1, phase = 0;
    // The last plane row has no neighbour below and is repeated, which also keeps j + 1 inside the
    // planes.
    if (phase == 0 || j + 1 >= ph) {
      Widened(j, p, q);
      return;
    }
    u32* pa = tp;
    u32* pb = tp + wide;
    i16* qa = tq;
    i16* qb = tq + wide;
    Widened(j, pa, qa);
    Widened(j + 1, pb, qb);
    if (f == 2) {
      NightTone_MeanPackedRows(pa, pb, p, wide);
      NightTone_MeanRows(qa, qb, q, wide);
      return;
    }
    // Quarter points come from two means in a row. Between 100 and 200 the middle is 150, so phase
    // 1 gives 125 and phase 3 gives 175.
    u32* pm = tp + 2 * wide;
    i16* qm = tq + 2 * wide;
    NightTone_MeanPackedRows(pa, pb, pm, wide);
    NightTone_MeanRows(qa, qb, qm, wide);
    if (phase == 2) {
      memcpy(p, pm, static_cast<size_t>(wide) * sizeof(u32));
      memcpy(q, qm, static_cast<size_t>(wide) * sizeof(i16));
    } else if (phase == 1) {
      NightTone_MeanPackedRows(pa, pm, p, wide);
      NightTone_MeanRows(qa, qm, q, wide);
    } else {
      NightTone_MeanPackedRows(pm, pb, p, wide);
      NightTone_MeanRows(qm, qb, q, wide);
    }
  }
};

// The i16 cast restores the sign of a packed half: 0xffff reads back as -1.
inline i64 Lo(u32 w) { return static_cast<i16>(w & 0xffff); }
inline i64 Hi(u32 w) { return static_cast<i16>(w >> 16); }

// Fixed-point scales matter here: M is shifted down by 14 bits, GT by 10 and sat by 5, so entries
// of 16384, 1024 and 32 mean a factor of one.
struct Ctx {
  const NightToneState* st;
  const u16* D;
  i64 g;
  const u8* T1;
  const u8* T2;
  const i16* T3;
  const i16* K;
  const i64* M;
  const i64* GT;
  i64 sat;
};

// The edge weight blends two distances from the target g. At weight 0 the index is (g - t) / 2,
// from the pixel's own log value; at 1024 the t terms cancel and it is (g - L) / 2, from the
// surrounding base.
inline i64 DetailAt(const Ctx& c, const i16* logT, i64 Y, i64 L, i64 E) {
  const i64 t = logT[Y];
  return Detail(c.D, (c.g - t + (((t - L) * EdgeWeight(c.K, E)) >> 10)) >> 1);
}

// Scales the distance from neutral 128, with s = 256 as a factor of one and the added 128 for
// rounding. A sample of 148 stays 148 at s = 256 and becomes 168 at s = 512.
inline u8 Chroma(i64 c, i64 s) { return static_cast<u8>(Clamp8(((128 + (c - 128) * s) >> 8) + 128)); }

// Rows [r0, r1) of the half-resolution grid of one coarse stage.
struct Band {
  const Coarse* co;
  const Ctx* cx;
  CoarseKind kind;
  CoarseImage im;
  i64 r0, r1;
  // Scratch rows belong to one band; tp and tq hold three rows each, as Coarse::Row needs.
  u32* p;
  i16* q;
  u32* tp;
  i16* tq;
  i32* corner;
  Progress* prog;  // null: no reports
  bool cancelled;
};

// Each case reads its gains from a luma sample before overwriting it, because the image is both
// input and output. A cancelled run leaves the rows done so far changed.
void RunBand(Band* b) {
  const Ctx& c = *b->cx;
  const CoarseImage& im = b->im;
  const u32* map = c.st->pCornerMap;
  for (i64 r = b->r0; r < b->r1; ++r) {
    b->co->Row(r, b->p, b->q, b->tp, b->tq);
    u8* y0 = nullptr;
    u8* y1 = nullptr;
    switch (b->kind) {
      case kCoarseTwoPlane: {
        // One half-resolution row covers two luma rows, and y1 is written without a test, so this
        // case needs an even height.
        y0 = im.p0 + 2 * r * im.pitch0;
        y1 = y0 + im.pitch0;
        u8* ch = im.p1 + r * im.pitch1;
        NightTone_CornerRow(b->corner, map, 2 * r, im.width, im.height);
        for (i64 i = 0; 2 * i + 1 < im.width; ++i) {
          const i64 L = Lo(b->p[i]), E = Hi(b->p[i]), Q = b->q[i];
          const i64 d = DetailAt(c, c.T3, y0[2 * i], L, E);
          const bool low = Q >= 0 && Q < 32;
          // Where Q selects a low-light entry, the detail is pulled towards neutral 256. With GT
          // 512 and d 384 the gain is 256 + 64 = 320.
          const i64 gain = low ? ((c.GT[Q] * (d - 256)) >> 10) + 256 : d;
          // One factor, taken from the top-left sample, serves all four pixels of the block, so
          // their ratios after T1 are kept up to rounding and clamping.
          const i64 m = (gain * c.M[c.T1[y0[2 * i]]]) >> 14;
          u8* px[4] = {y0 + 2 * i, y0 + 2 * i + 1, y1 + 2 * i, y1 + 2 * i + 1};
          for (u8* v : px) *v = static_cast<u8>(Clamp8((m * c.T1[*v]) >> 8));
          // Chroma gets the low-light weight twice and so moves less than luma: GT 512 and d 384
          // give 288 here, against 320 above.
          const i64 gc = low ? ((c.GT[Q] * ((c.GT[Q] * (d - 256)) >> 10)) >> 10) + 256 : d;
          const i64 s = ((((gc * c.sat) >> 5) * b->corner[2 * i]) + 512) >> 10;
          ch[2 * i] = Chroma(c.T2[ch[2 * i]], s);
          ch[2 * i + 1] = Chroma(c.T2[ch[2 * i + 1]], s);
        }
        break;
      }
      case kCoarsePackedChromaFirst:
      case kCoarsePackedLumaFirst: {
        const bool cf = b->kind == kCoarsePackedChromaFirst;
        // Byte offsets inside a four-byte group of two pixels; only the order of luma and chroma
        // differs between the two kinds.
        const i64 yo0 = cf ? 1 : 0, yo1 = cf ? 3 : 2, uo = cf ? 0 : 1, vo = cf ? 2 : 3;
        // Both image rows of the pair reuse the same expanded plane row, and the height test drops
        // the second one when it does not exist.
        for (i64 k = 0; k < 2 && 2 * r + k < im.height; ++k) {
          u8* row = im.p0 + (2 * r + k) * im.pitch0;
          if (!cf) NightTone_CornerRow(b->corner, map, 2 * r + k, im.width, im.height);
          for (i64 i = 0; 2 * i + 1 < im.width; ++i) {
            const i64 L = Lo(b->p[i]), E = Hi(b->p[i]), Q = b->q[i];
            u8* grp = row + 4 * i;
            i64 first = 256;
            for (i32 t = 0; t < 2; ++t) {
              u8& Y = grp[t == 0 ? yo0 : yo1];
              const i64 d = DetailAt(c, c.T3, Y, L, E);
              // The corner weight acts on luma detail here, in 1/1024 steps, and only for the
              // luma-first kind; the corner row is not filled for the other.
              i64 a = cf ? d - 256 : ((d - 256) * b->corner[2 * i + t]) >> 10;
              if (Q >= 0 && Q < 32) a = (c.GT[Q] * a) >> 10;
              const i64 gain = a + 256;
              // The pair shares its chroma, which follows the gain of the first pixel.
              if (t == 0) first = gain;
              const i64 pv = c.T1[Y];
              Y = static_cast<u8>(Clamp8((((gain * c.M[pv]) >> 14) * pv) >> 8));
            }
            const i64 cg = (first * c.sat) >> 5;
            grp[uo] = Chroma(c.T2[grp[uo]], cg);
            grp[vo] = Chroma(c.T2[grp[vo]], cg);
          }
        }
        break;
      }
      case kCoarsePlanar420: {
        y0 = im.p0 + 2 * r * im.pitch0;
        y1 = y0 + im.pitch0;
        u8* U = im.p1 + r * im.pitch1;
        u8* V = im.p2 + r * im.pitch2;
        for (i64 i = 0; 2 * i + 1 < im.width; ++i) {
          const i64 L = Lo(b->p[i]), E = Hi(b->p[i]), Q = b->q[i];
          const i64 d = DetailAt(c, c.T3, y0[2 * i], L, E);
          const bool low = Q >= 0 && Q < 32;
          const i64 gain = low ? ((c.GT[Q] * (d - 256)) >> 10) + 256 : d;
          const i64 m = (gain * c.M[c.T1[y0[2 * i]]]) >> 14;
          u8* px[4] = {y0 + 2 * i, y0 + 2 * i + 1, y1 + 2 * i, y1 + 2 * i + 1};
          for (u8* v : px) *v = static_cast<u8>(Clamp8((m * c.T1[*v]) >> 8));
          // The same double low-light weight as in the two-plane case, but without a corner factor
          // in the saturation step below.
          const i64 gc = low ? ((((c.GT[Q] * (d - 256)) >> 10) * c.GT[Q]) >> 10) + 256 : d;
          const i64 cg = (gc * c.sat) >> 5;
          U[i] = Chroma(c.T2[U[i]], cg);
          V[i] = Chroma(c.T2[V[i]], cg);
        }
        break;
      }
      case kCoarsePlanar422:
      case kCoarseFullHeight: {
        y0 = im.p0 + 2 * r * im.pitch0;
        y1 = y0 + im.pitch0;
        for (i64 i = 0; 2 * i + 1 < im.width; ++i) {
          const i64 L = Lo(b->p[i]), E = Hi(b->p[i]), Q = b->q[i];
          const i64 y00 = y0[2 * i];
          // These two kinds work on raw samples: T1 and T2 are not applied, and the shared log and
          // edge tables replace those of the state. L was built with the same log table, so t - L
          // compares like with like.
          const i64 t = NightToneLogTable[y00];
          const i64 d = Detail(c.D, (c.g - t + (((t - L) * EdgeWeight(NightToneEdgeWeights, E)) >> 10)) >> 1);
          i64 a = d - 256;
          if (Q >= 0 && Q < 32) a = (c.GT[Q] * a) >> 10;
          const i64 gain = a + 256, m = (gain * c.M[y00]) >> 14, s = (gain * c.sat) >> 5;
          u8* px[4] = {y0 + 2 * i, y0 + 2 * i + 1, y1 + 2 * i, y1 + 2 * i + 1};
          for (u8* v : px) *v = static_cast<u8>(Clamp8((m * *v) >> 8));
          // Chroma has full height here, so both rows of the pair are scaled, interleaved in one
          // plane or split over two.
          if (b->kind == kCoarseFullHeight) {
            for (i64 k = 0; k < 2; ++k) {
              u8* ch = im.p1 + (2 * r + k) * im.pitch1 + 2 * i;
              ch[0] = Chroma(ch[0], s);
              ch[1] = Chroma(ch[1], s);
            }
          } else {
            for (i64 k = 0; k < 2; ++k) {
              u8* u = im.p1 + (2 * r + k) * im.pitch1 + i;
              u8* v = im.p2 + (2 * r + k) * im.pitch2 + i;
              *u = Chroma(*u, s);
              *v = Chroma(*v, s);
            }
          }
        }
        break;
      }
    }
    if (b->prog) {
      // Both forms give the same percentage, from 30 up to 99: at height 1080, row 270 reports 35
      // + 30 = 65.
      const i64 pc = b->kind == kCoarseFullHeight ? (140 * r) / im.height + 30 : (2 * r * 70) / im.height + 30;
      if (b->prog->At(pc)) {
        b->cancelled = true;
        return;
      }
    }
  }
}

void* BandThread(void* arg) {
  RunBand(static_cast<Band*>(arg));
  return nullptr;
}

}  // namespace

// Returns the first failing step's status; the destructor of co frees the planes on each exit. A
// cancel during the bands is returned after the image has been partly changed.
i32 CoarseStage(MemHandle mem, WorkerPool* pool, CoarseKind kind, const CoarseImage& im, NightToneState* st,
                const u16* D, i64 scaleCode, NightToneProgress cb, u64 user) {
  if (scaleCode != 2 && scaleCode != 3) return VL_UNSUPPORTED;
  Coarse co(mem);
  if (!co.Alloc(im.height, im.width, scaleCode)) return VL_NO_MEMORY;
  const bool packed = kind == kCoarsePackedChromaFirst || kind == kCoarsePackedLumaFirst;
  const bool rawLog = kind == kCoarsePlanar422 || kind == kCoarseFullHeight;
  // This choice must agree with the log table RunBand reads for the same kind, or t - L loses its
  // meaning.
  const i16* logT = rawLog ? NightToneLogTable : NightTone_LumaLog(st);
  i32 s;
  if (kind == kCoarsePackedChromaFirst)
    s = NightTone_BuildBasePackedChromaFirst(mem, pool, im.p0, im.height, im.width, im.pitch0, co.L, co.E, co.Q, co.ph,
                                             co.pw, logT, co.work, co.capacity, st->iBaseLevel, scaleCode);
  else if (kind == kCoarsePackedLumaFirst)
    s = NightTone_BuildBasePackedLumaFirst(mem, pool, im.p0, im.height, im.width, im.pitch0, co.L, co.E, co.Q, co.ph,
                                           co.pw, logT, co.work, co.capacity, st->iBaseLevel, scaleCode);
  else
    s = NightTone_BuildBasePlanar(mem, pool, im.p0, im.height, im.width, im.pitch0, co.L, co.E, co.Q, co.ph, co.pw,
                                  logT, co.work, co.capacity, st->iBaseLevel, scaleCode);
  if (s != VL_OK) return s;
  if (Report(cb, user, 20)) return NIGHT_TONE_CANCELLED;
  // E is source and destination at once. It has to be smoothed before the bands expand it.
  s = NightTone_SmoothPlane(mem, pool, co.E, co.ph, co.pw, co.E, co.ph, co.pw, 90, 90, co.work, co.capacity, 80, 2);
  if (s != VL_OK) return s;
  if (Report(cb, user, 30)) return NIGHT_TONE_CANCELLED;
  const i64 qMin = kind == kCoarseTwoPlane ? 70 : 80, qStep = kind == kCoarseTwoPlane ? 5 : 2;
  s = NightTone_SmoothPlane(mem, pool, co.Q, co.ph, co.pw, co.Q, co.ph, co.pw, 90, 90, co.work, co.capacity, qMin, qStep);
  if (s != VL_OK) return s;
  (void)packed;
  Ctx cx;
  cx.st = st;
  cx.D = D;
  const i64 ml = st->iMeanLog;
  // iTargetLevel is in hundredths: 12850 rounds to 129, then is held to the table's 0 to 255.
  i64 ti = (st->iTargetLevel + 50) / 100;
  ti = ti < 0 ? 0 : (ti > 255 ? 255 : ti);
  // g is the midpoint between the mean log and 1024 plus the target's log. With 600 and a table
  // entry of 800 it is 600 + 612 = 1212.
  cx.g = ml + ((1024 - ml + NightToneLogTable[ti]) >> 1);
  cx.T1 = NightTone_LumaTable(st);
  cx.T2 = NightTone_ChromaTable(st);
  cx.T3 = NightTone_LumaLog(st);
  cx.K = NightTone_StateEdge(st);
  cx.M = NightTone_ToneGain(st);
  cx.GT = st->pLowLight;
  cx.sat = st->iSaturation;
  // Four bands at code 3 in the two-plane stage (three on threads of their
  // own), one band otherwise.
  const i32 bands = (kind == kCoarseTwoPlane && scaleCode == 3) ? 4 : 1;
  // Room for p and three tp rows, q and three tq rows, and one corner row. The size is a multiple
  // of four, which keeps the 32-bit rows of later bands aligned.
  const size_t rowBytes = static_cast<size_t>(co.wide) * (4 * sizeof(u32) + 4 * sizeof(i16)) +
                          static_cast<size_t>(im.width) * sizeof(i32);
  u8* rows = static_cast<u8*>(MMemAlloc(mem, rowBytes * bands));
  if (!rows) return VL_NO_MEMORY;
  Progress prog{cb, user, 40};
  Band b[4];
  const i64 hh = (im.height + 1) >> 1;
  for (i32 k = 0; k < bands; ++k) {
    u8* base = rows + rowBytes * k;
    b[k].co = &co;
    b[k].cx = &cx;
    b[k].kind = kind;
    b[k].im = im;
    // Band sizes are rounded down to even and the last band takes the rest: 540 rows start at 0,
    // 134, 268 and 402. Below 8 rows, per is 0 and the last band does all the work.
    const i64 per = (hh / bands) & ~static_cast<i64>(1);
    b[k].r0 = k * per;
    b[k].r1 = k == bands - 1 ? hh : (k + 1) * per;
    b[k].p = reinterpret_cast<u32*>(base);
    b[k].tp = b[k].p + co.wide;
    b[k].q = reinterpret_cast<i16*>(b[k].tp + 3 * co.wide);
    b[k].tq = b[k].q + co.wide;
    b[k].corner = reinterpret_cast<i32*>(b[k].tq + 3 * co.wide);
    // Reports come from a single band only, so the callback is not entered from several threads.
    b[k].prog = (bands == 1 && cb) ? &prog : nullptr;
    b[k].cancelled = false;
  }
  if (bands == 1) {
    RunBand(&b[0]);
  } else {
    u64 th[3] = {0, 0, 0};
    for (i32 k = 0; k < 3; ++k) {
      th[k] = Night_ThreadStart(BandThread, &b[k]);
      // A band whose thread does not start runs here instead, so its rows are still processed.
      if (!th[k]) RunBand(&b[k]);
    }
    RunBand(&b[3]);
    // The bands use rows, co and cx, so they must finish before rows is freed and this call
    // returns.
    for (i32 k = 0; k < 3; ++k) Night_ThreadJoin(th[k]);
  }
  // With four bands prog is null and none can be cancelled, so checking the first is enough.
  const bool cancelled = b[0].cancelled;
  MMemFree(mem, rows);
  return cancelled ? static_cast<i32>(NIGHT_TONE_CANCELLED) : static_cast<i32>(VL_OK);
}

}  // namespace nighttone
