// The tone stage's per-layout stages: two-plane 4:2:0 (the full formula,
// with corner attenuation, on 32 pool tasks), full-height chroma, packed
// 4:2:2, three-plane 4:2:0 and 4:2:2, and packed 24-bit colour.
//
// Every stage builds its half-resolution planes L, E, Q and smooths E and Q
// before it changes a pixel; a failure there (4) ends the stage with the
// image untouched, so a failed run never leaves a half-smoothed result.
#include <string.h>

#include "common/vl_bands.h"
#include "night/tone/night_tone.h"
#include "night/tone/night_tone_util.h"
#include "platform/mmem.h"

using nighttone::Clamp8;
using nighttone::Detail;
using nighttone::EdgeWeight;

namespace {

// Applies the analysed tone settings to an image in place, with one entry point per pixel layout.
// The plane and 4:2:2 stages pass scale codes other than 1 to CoarseStage; otherwise they build
// and smooth the half-resolution planes L, E and Q, and then derive a gain per pixel or per block
// from the detail table D, with 256 as neutral. Luma also takes the state's tone gain, while
// chroma takes the saturation. The state must already hold the tables and levels of the scene
// analysis. The 24-bit stage works at full resolution and takes its mean log as an argument.
inline u32 Capacity(i64 n) { return static_cast<u32>(n >= 2048 ? n / 2 : 1024); }

// Target term g from the state's mean log luminance and target level.
inline i64 TargetTerm(const NightToneState* st) {
  const i64 ml = st->iMeanLog;
  // This equals half the sum of the mean log and the log of the target level, plus 512. The level
  // is stored in hundredths: 17408 selects entry 174 and 9728 entry 97.
  return ml + ((1024 - ml + NightToneLogTable[(st->iTargetLevel + 50) / 100 > 255 ? 255 : (st->iTargetLevel + 50) / 100]) >> 1);
}

// Half-resolution planes of one stage: work area, L, E and Q.
struct Planes {
  MemHandle mem;
  i16* block = nullptr;  // work area, then L, then E
  i16* Q = nullptr;
  i16 *work = nullptr, *L = nullptr, *E = nullptr;
  u32 capacity = 0;
  i64 hw = 0, hh = 0, n = 0;
  explicit Planes(MemHandle m) : mem(m) {}
  // Releases both blocks on every return path of a stage. The struct owns raw pointers, so a copy
  // would free them twice.
  ~Planes() {
    MMemFree(mem, block);
    MMemFree(mem, Q);
  }
  // Sizes round up, so an odd last column or row gets its own entry: 1921 x 1081 gives 961 x 541.
  // After a failure, whatever was allocated is left to the destructor.
  bool Alloc(i64 height, i64 width) {
    hw = (width + 1) >> 1;
    hh = (height + 1) >> 1;
    n = hw * hh;
    capacity = Capacity(n);
    block = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(capacity + 2 * n) * sizeof(i16)));
    Q = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(n) * sizeof(i16)));
    if (!block || !Q) return false;
    work = block;
    L = block + capacity;
    E = L + n;
    return true;
  }
  // Smooths p onto itself. All calls share the one work area, so E and Q have to be done one after
  // the other.
  i32 Smooth(WorkerPool* pool, i16* p, i64 a, i64 b, i64 c, i64 d) {
    return NightTone_SmoothPlane(mem, pool, p, hh, hw, p, hh, hw, a, b, work, capacity, c, d);
  }
};

// ---- two-plane stage task
struct TwoPlaneRec {
  VlRowBand rows;  // half-resolution rows
  u8* luma;
  i64 lumaPitch;
  u8* chroma;
  i64 chromaPitch;
  i64 width, height, hw;
  const i16 *L, *E, *Q;
  const u16* D;
  const NightToneState* st;
  i64 g;
  // Scratch rows that belong to the stage; each task has its own pair, so tasks running at once do
  // not overwrite each other.
  u32* packed;  // hw
  i32* corner;  // width
};

// Picks the map row for image row y, mirrored about the middle of the image. The division by
// map[4097] is done in Q15: with 8 stored there, row 100 gives (4096 * 100) >> 15 = 12. A stored 0
// gives row 0, and the result stops at 63.
inline i64 CornerMapRow(const u32* map, i64 y, i64 height) {
  const i64 ch = map[4097];
  const i64 yy = y < height / 2 ? y : height - 1 - y;
  const i64 inv = ch ? 32768 / ch : 0;
  const i64 m = (inv * yy) >> 15;
  return m > 63 ? 63 : m;
}

void TwoPlaneBand(TwoPlaneRec* r) {
  i64 usedRow = -1;
  for (i64 row = r->rows.first; row < r->rows.end; ++row) {
    const i64 m = CornerMapRow(r->st->pCornerMap, 2 * row, r->height);
    // The corner row is rebuilt only when the map row changes, which is valid as long as
    // NightTone_CornerRow gives equal rows for equal m. The first row of a band must build it,
    // because the scratch buffer starts unset.
    if (row == r->rows.first || m != usedRow) {
      NightTone_CornerRow(r->corner, r->st->pCornerMap, 2 * row, r->width, r->height);
      usedRow = m;
    }
    NightTone_PackRows(r->L + row * r->hw, r->E + row * r->hw, r->packed, r->hw);
    NightTone_ApplyRowPair(r->luma + 2 * row * r->lumaPitch, r->luma + (2 * row + 1) * r->lumaPitch,
                           r->chroma + row * r->chromaPitch, r->packed, r->Q + row * r->hw, r->width, r->D, r->st,
                           r->g, r->corner);
  }
}

// ---- reduced rule (full-height chroma, 4:2:2 planar): one multiplier per block
struct Reduced {
  i64 gain;
  i64 m;
};

// Computes one gain for a whole 2 x 2 block from its top-left luma. It uses the plain log table,
// so L must have been built from that same table. gain is the detail part and serves chroma; m
// also includes the tone gain and serves luma.
inline Reduced ReducedGain(i64 y00, i64 L, i64 E, i64 Q, i64 g, const u16* D, const i64* M, const i64* GT) {
  const i64 t = NightToneLogTable[y00];
  const i64 d = Detail(D, (g - t + (((t - L) * EdgeWeight(NightToneEdgeWeights, E)) >> 10)) >> 1);
  i64 a = d - 256;
  // Only the distance from 256 is scaled, in Q10: d = 356 with an entry of 512 gives a = 50 and a
  // gain of 306. The range test also bounds the index into GT.
  if (Q >= 0 && Q <= 31) a = (GT[Q] * a) >> 10;
  Reduced out;
  out.gain = a + 256;
  out.m = (out.gain * M[y00]) >> 14;
  return out;
}

// Scales the distance from 128 by s / 256 with rounding: c = 148 and s = 384 give 158, and s = 256
// leaves c as it is.
inline u8 ScaleChroma(i64 c, i64 s) { return static_cast<u8>(Clamp8(((((c - 128) * s + 128)) >> 8) + 128)); }

// Packed 4:2:2 stages, shared body. yOff: byte of Y0 in a group; uOff, vOff.
i32 PackedStage(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch, NightToneState* st,
                const u16* D, i64 scaleCode, NightToneProgress cb, u64 user, bool chromaFirst) {
  if (!data || !st || !D || width < 2 || height < 2) return VL_BAD_ARG;
  // Other scale codes leave here, before any half-resolution plane is allocated.
  if (scaleCode != 1)
    return nighttone::CoarseStage(mem, pool,
                                  chromaFirst ? nighttone::kCoarsePackedChromaFirst : nighttone::kCoarsePackedLumaFirst,
                                  {data, pitch, nullptr, 0, nullptr, 0, height, width}, st, D, scaleCode, cb, user);
  Planes pl(mem);
  if (!pl.Alloc(height, width)) return VL_NO_MEMORY;
  u32* packed = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(pl.hw) * sizeof(u32)));
  if (!packed) return VL_NO_MEMORY;
  struct Free {
    MemHandle m;
    void* p;
    ~Free() { MMemFree(m, p); }
  } freePacked{mem, packed};
  const i16* T3 = NightTone_LumaLog(st);
  // The base is built with T3, the table the pixel loop reads, so that T3[Y] - L compares values
  // of the same mapping.
  i32 s = chromaFirst
              ? NightTone_BuildBasePackedChromaFirst(mem, pool, data, height, width, pitch, pl.L, pl.E, pl.Q, pl.hh,
                                                     pl.hw, T3, pl.work, pl.capacity, st->iBaseLevel, 1)
              : NightTone_BuildBasePackedLumaFirst(mem, pool, data, height, width, pitch, pl.L, pl.E, pl.Q, pl.hh,
                                                   pl.hw, T3, pl.work, pl.capacity, st->iBaseLevel, 1);
  if (s != VL_OK) return s;
  if (nighttone::Report(cb, user, 20)) return NIGHT_TONE_CANCELLED;
  if ((s = pl.Smooth(pool, pl.E, 90, 90, 80, 2)) != VL_OK) return s;
  // Both orders do the same smoothing; they differ in whether a cancel at 30 is noticed before or
  // after Q is smoothed.
  if (chromaFirst) {
    if (nighttone::Report(cb, user, 30)) return NIGHT_TONE_CANCELLED;
    if ((s = pl.Smooth(pool, pl.Q, 90, 90, 80, 2)) != VL_OK) return s;
  } else {
    if ((s = pl.Smooth(pool, pl.Q, 90, 90, 80, 2)) != VL_OK) return s;
    if (nighttone::Report(cb, user, 30)) return NIGHT_TONE_CANCELLED;
  }
  const i64 g = TargetTerm(st);
  const u8* T1 = NightTone_LumaTable(st);
  const u8* T2 = NightTone_ChromaTable(st);
  const i16* K = NightTone_StateEdge(st);
  const i64* M = NightTone_ToneGain(st);
  const i64* GT = st->pLowLight;
  const i64 sat = st->iSaturation;
  // Byte positions within the four-byte group; from here on one loop serves both packed orders.
  const i64 y0 = chromaFirst ? 1 : 0, y1 = chromaFirst ? 3 : 2, u = chromaFirst ? 0 : 1, v = chromaFirst ? 2 : 3;
  nighttone::Progress prog{cb, user, 40};
  for (i64 j = 0; j < pl.hh; ++j) {
    NightTone_PackRows(pl.L + j * pl.hw, pl.E + j * pl.hw, packed, pl.hw);
    // hh is rounded up, so with an odd height the last pass handles a single row.
    for (i64 r = 0; r < 2 && 2 * j + r < height; ++r) {
      u8* row = data + (2 * j + r) * pitch;
      // A group needs both of its pixels, so an odd last column is left unchanged.
      for (i64 i = 0; i < pl.hw && 2 * i + 1 < width; ++i) {
        // Each packed word carries L in its low half and E in its high half; the i16 casts restore
        // their signs.
        const i64 L = static_cast<i16>(packed[i] & 0xffff), E = static_cast<i16>(packed[i] >> 16);
        const i64 Q = pl.Q[j * pl.hw + i];
        const i64 k = EdgeWeight(K, E);
        u8* grp = row + 4 * i;
        i64 firstGain = 256;
        for (i32 t = 0; t < 2; ++t) {
          const i64 Y = grp[t == 0 ? y0 : y1];
          // The index is half of the pixel's log distance to g plus its offset from the local base
          // L weighted by k / 1024. The pixel's own value is read before it is overwritten, and L,
          // E and Q were finished earlier, so the in-place writes do not feed back.
          const i64 d = Detail(D, (g - T3[Y] + (((T3[Y] - L) * k) >> 10)) >> 1);
          i64 a = d - 256;
          if (Q >= 0 && Q <= 31) a = (GT[Q] * a) >> 10;
          const i64 gain = a + 256;
          if (t == 0) firstGain = gain;
          const i64 p = T1[Y];
          // The tone gain is looked up at the mapped value p and removed as Q14, the detail gain
          // as Q8. With p = 100, gain 320 and unity tone gain the result is 125.
          grp[t == 0 ? y0 : y1] = static_cast<u8>(Clamp8((((gain * M[p]) >> 14) * p) >> 8));
        }
        // Both chroma bytes follow the gain of the first pixel in the group, without the tone
        // gain; sat = 32 passes that gain on unchanged.
        const i64 cg = (firstGain * sat) >> 5;
        grp[u] = static_cast<u8>(Clamp8(((128 + (T2[grp[u]] - 128) * cg) >> 8) + 128));
        grp[v] = static_cast<u8>(Clamp8(((128 + (T2[grp[v]] - 128) * cg) >> 8) + 128));
      }
    }
    // Reports run from 30 towards 100. A cancel at this point leaves the rows done so far changed,
    // unlike the returns before the loop.
    if (prog.At((2 * j * 70) / height + 30)) return NIGHT_TONE_CANCELLED;
  }
  return VL_OK;
}

// Releases its slots at the end of the scope, so a stage can return early without freeing its
// buffers by hand.
struct FreeList {
  MemHandle m;
  void* p[4] = {nullptr, nullptr, nullptr, nullptr};
  ~FreeList() {
    for (void* q : p) MMemFree(m, q);
  }
};

}  // namespace

extern "C" {

// Changes two luma rows and the chroma row they share. Each of the four pixels in a block gets its
// own detail and tone gain, while L, E, Q and the corner weight are common to the block. An odd
// last column is left alone.
void NightTone_ApplyRowPair(u8* luma0, u8* luma1, u8* chroma, const u32* packedLE, const i16* Q, i64 width,
                            const u16* D, const NightToneState* st, i64 g, const i32* corner) {
  const u8* T1 = NightTone_LumaTable(st);
  const u8* T2 = NightTone_ChromaTable(st);
  const i16* T3 = NightTone_LumaLog(st);
  const i16* K = NightTone_StateEdge(st);
  const i64* M = NightTone_ToneGain(st);
  const i64* GT = st->pLowLight;
  const i64 sat = st->iSaturation;
  for (i64 j = 0; 2 * j + 1 < width; ++j) {
    const i64 L = static_cast<i16>(packedLE[j] & 0xffff), E = static_cast<i16>(packedLE[j] >> 16);
    const i64 q = Q[j];
    const i64 k = EdgeWeight(K, E);
    // The corner row has one entry per pixel, and the entry of the left column stands for the
    // whole block.
    const i64 R = corner[2 * j];
    u8* px[4] = {luma0 + 2 * j, luma0 + 2 * j + 1, luma1 + 2 * j, luma1 + 2 * j + 1};
    for (i32 t = 0; t < 4; ++t) {
      const i64 Y = *px[t];
      const i64 tt = T3[Y];
      const i64 d = Detail(D, (g - tt + (((tt - L) * k) >> 10)) >> 1);
      // The corner weight is Q10 and acts on the distance from 256: d = 456 with R = 512 gives a =
      // 100, a gain of 356 before Q is considered. With R = 0 the detail gain is neutral, but the
      // tone gain still applies.
      i64 a = ((d - 256) * R) >> 10;
      if (q >= 0 && q <= 31) a = (GT[q] * a) >> 10;
      const i64 gain = a + 256;
      const i64 p = T1[Y];
      *px[t] = static_cast<u8>(Clamp8((((gain * M[p]) >> 14) * p) >> 8));
      // Chroma is written once per block, from the gain of the top-left pixel; a second pass would
      // scale values that are already scaled.
      if (t == 0) {
        const i64 s = (gain * sat) >> 5;
        chroma[2 * j] = ScaleChroma(T2[chroma[2 * j]], s);
        chroma[2 * j + 1] = ScaleChroma(T2[chroma[2 * j + 1]], s);
      }
    }
  }
}

// All checks, allocations, smoothing and cancel points come before the tasks start. Once they run,
// nothing is reported and the stage returns VL_OK.
i32 NightTone_StageTwoPlane(MemHandle mem, WorkerPool* pool, u8* luma, i64 lumaPitch, u8* chroma, i64 chromaPitch,
                            i64 height, i64 width, NightToneState* st, const u16* D, i64, i32, i64 scaleCode, i64,
                            NightToneProgress cb, u64 user) {
  if (!luma || !chroma || !st || !D || width < 2 || height < 2) return VL_BAD_ARG;
  if (scaleCode != 1)
    return nighttone::CoarseStage(mem, pool, nighttone::kCoarseTwoPlane,
                                  {luma, lumaPitch, chroma, chromaPitch, nullptr, 0, height, width}, st, D, scaleCode,
                                  cb, user);
  Planes pl(mem);
  if (!pl.Alloc(height, width)) return VL_NO_MEMORY;
  constexpr i32 kTasks = 32;
  // Each task gets hw packed words followed by width corner weights, all cut from one allocation.
  const size_t rowBytes = static_cast<size_t>(pl.hw) * sizeof(u32) + static_cast<size_t>(width) * sizeof(i32);
  u8* rows = static_cast<u8*>(MMemAlloc(mem, rowBytes * kTasks));
  FreeList fl{mem};
  fl.p[0] = rows;
  if (!rows) return VL_NO_MEMORY;
  i32 s = NightTone_BuildBasePlanar(mem, pool, luma, height, width, lumaPitch, pl.L, pl.E, pl.Q, pl.hh, pl.hw,
                                    NightTone_LumaLog(st), pl.work, pl.capacity, st->iBaseLevel, 1);
  if (s != VL_OK) return s;
  if (nighttone::Report(cb, user, 20)) return NIGHT_TONE_CANCELLED;
  if ((s = pl.Smooth(pool, pl.E, 90, 90, 80, 2)) != VL_OK) return s;
  if (nighttone::Report(cb, user, 30)) return NIGHT_TONE_CANCELLED;
  const i64 g = TargetTerm(st);
  if ((s = pl.Smooth(pool, pl.Q, 90, 90, 70, 5)) != VL_OK) return s;
  // Counts complete row pairs, so with an odd height the last luma row is not processed.
  const i32 R = static_cast<i32>(height >> 1);
  TwoPlaneRec recs[kTasks];
  for (i32 i = 0; i < kTasks; ++i) {
    TwoPlaneRec& r = recs[i];
    // Bands are counted in half-resolution rows; a row there stands for two luma rows and one
    // chroma row, so tasks with separate bands write separate pixels.
    r.rows = VlBand_RowsOf(R, kTasks, i, 2);
    r.luma = luma;
    r.lumaPitch = lumaPitch;
    r.chroma = chroma;
    r.chromaPitch = chromaPitch;
    r.width = width;
    r.height = height;
    r.hw = pl.hw;
    r.L = pl.L;
    r.E = pl.E;
    r.Q = pl.Q;
    r.D = D;
    r.st = st;
    r.g = g;
    r.packed = reinterpret_cast<u32*>(rows + rowBytes * i);
    r.corner = reinterpret_cast<i32*>(rows + rowBytes * i + static_cast<size_t>(pl.hw) * sizeof(u32));
  }
  // recs is on the stack and the scratch rows are freed on return, so the run has to be complete
  // before this call comes back.
  VlBand_Run(pool, VlBand_Task<TwoPlaneRec, TwoPlaneBand>, recs, kTasks);
  return VL_OK;
}

// Handles two luma rows and two chroma rows with one multiplier per 2 x 2 block. The luma and
// chroma tables of the state are not applied here.
void NightTone_ApplyRowPairSimple(u8* luma, u8* chroma, i64 width, i64 lumaPitch, i64 chromaPitch, const i16* Lrow,
                                  const i16* Erow, const i16* Qrow, i64 g, const u16* D, const NightToneState* st,
                                  i64 sat, const i64* GT) {
  const i64* M = NightTone_ToneGain(st);
  for (i64 j = 0; 2 * j + 1 < width; ++j) {
    // Taken before the block is written, because the multiplier depends on the original top-left
    // luma.
    const Reduced rg = ReducedGain(luma[2 * j], Lrow[j], Erow[j], Qrow[j], g, D, M, GT);
    for (i64 r = 0; r < 2; ++r) {
      u8* y = luma + r * lumaPitch + 2 * j;
      y[0] = static_cast<u8>(Clamp8((rg.m * y[0]) >> 8));
      y[1] = static_cast<u8>(Clamp8((rg.m * y[1]) >> 8));
    }
    // Uses the detail gain alone, so the tone gain curve brightens luma without increasing colour
    // differences.
    const i64 s = (rg.gain * sat) >> 5;
    for (i64 r = 0; r < 2; ++r) {
      u8* c = chroma + r * chromaPitch + 2 * j;
      c[0] = ScaleChroma(c[0], s);
      c[1] = ScaleChroma(c[1], s);
    }
  }
}

i32 NightTone_StageFullHeight(MemHandle mem, WorkerPool* pool, u8* luma, i64 lumaPitch, u8* chroma, i64 chromaPitch,
                              i64 height, i64 width, NightToneState* st, const u16* D, i64, i32, i64 scaleCode,
                              NightToneProgress cb, u64 user) {
  if (!luma || !chroma || !st || !D || width < 2 || height < 2) return VL_BAD_ARG;
  if (scaleCode != 1)
    return nighttone::CoarseStage(mem, pool, nighttone::kCoarseFullHeight,
                                  {luma, lumaPitch, chroma, chromaPitch, nullptr, 0, height, width}, st, D, scaleCode,
                                  cb, user);
  Planes pl(mem);
  if (!pl.Alloc(height, width)) return VL_NO_MEMORY;
  // The plain log table is passed because ReducedGain looks up its pixels there; the two must stay
  // the same.
  i32 s = NightTone_BuildBasePlanar(mem, pool, luma, height, width, lumaPitch, pl.L, pl.E, pl.Q, pl.hh, pl.hw,
                                    NightToneLogTable, pl.work, pl.capacity, st->iBaseLevel, 1);
  if (s != VL_OK) return s;
  if (nighttone::Report(cb, user, 20)) return NIGHT_TONE_CANCELLED;
  if ((s = pl.Smooth(pool, pl.E, 90, 90, 80, 2)) != VL_OK) return s;
  if ((s = pl.Smooth(pool, pl.Q, 90, 90, 80, 2)) != VL_OK) return s;
  if (nighttone::Report(cb, user, 30)) return NIGHT_TONE_CANCELLED;
  const i64 g = TargetTerm(st);
  nighttone::Progress prog{cb, user, 40};
  // Works on complete row pairs; an odd last row of luma and chroma stays unchanged.
  for (i64 r = 0; 2 * r + 1 < height; ++r) {
    NightTone_ApplyRowPairSimple(luma + 2 * r * lumaPitch, chroma + 2 * r * chromaPitch, width, lumaPitch,
                                 chromaPitch, pl.L + r * pl.hw, pl.E + r * pl.hw, pl.Q + r * pl.hw, g, D, st,
                                 st->iSaturation, st->pLowLight);
    if (prog.At((140 * r) / height + 30)) return NIGHT_TONE_CANCELLED;
  }
  return VL_OK;
}

i32 NightTone_StagePackedChromaFirst(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch,
                                     NightToneState* st, const u16* D, i64, i64, i64 scaleCode,
                                     NightToneProgress cb, u64 user) {
  return PackedStage(mem, pool, data, height, width, pitch, st, D, scaleCode, cb, user, true);
}

i32 NightTone_StagePackedLumaFirst(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch,
                                   NightToneState* st, const u16* D, i64, i64, i64 scaleCode, NightToneProgress cb,
                                   u64 user) {
  // The coarse scale codes' corner row: taken at every scale code.
  u8* cornerRow = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(width > 0 ? width : 1) * 16));
  if (!cornerRow) return VL_NO_MEMORY;
  const i32 s = PackedStage(mem, pool, data, height, width, pitch, st, D, scaleCode, cb, user, false);
  MMemFree(mem, cornerRow);
  return s;
}

// Shared by both three-plane layouts. For 4:2:0 each pixel gets its own gain through the state's
// tables; for 4:2:2 a whole block shares the multiplier of ReducedGain.
static i32 PlanarStage(MemHandle mem, WorkerPool* pool, u8* p0, i64 pitch0, u8* p1, i64 pitch1, u8* p2, i64 pitch2,
                       i64 height, i64 width, NightToneState* st, const u16* D, i64 scaleCode, NightToneProgress cb,
                       u64 user, bool is420) {
  if (!p0 || !p1 || !p2 || !st || !D || width < 2 || height < 2) return VL_BAD_ARG;
  if (scaleCode != 1)
    return nighttone::CoarseStage(mem, pool, is420 ? nighttone::kCoarsePlanar420 : nighttone::kCoarsePlanar422,
                                  {p0, pitch0, p1, pitch1, p2, pitch2, height, width}, st, D, scaleCode, cb, user);
  Planes pl(mem);
  if (!pl.Alloc(height, width)) return VL_NO_MEMORY;
  u32* packed = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(pl.hw) * sizeof(u32)));
  FreeList fl{mem};
  fl.p[0] = packed;
  if (!packed) return VL_NO_MEMORY;
  // The log table follows the later pixel loop: the state's mapped version for 4:2:0, the plain
  // one for ReducedGain.
  i32 s = NightTone_BuildBasePlanar(mem, pool, p0, height, width, pitch0, pl.L, pl.E, pl.Q, pl.hh, pl.hw,
                                    is420 ? NightTone_LumaLog(st) : NightToneLogTable, pl.work, pl.capacity,
                                    st->iBaseLevel, 1);
  if (s != VL_OK) return s;
  if (nighttone::Report(cb, user, 20)) return NIGHT_TONE_CANCELLED;
  if ((s = pl.Smooth(pool, pl.E, 90, 90, 80, 2)) != VL_OK) return s;
  if (nighttone::Report(cb, user, 30)) return NIGHT_TONE_CANCELLED;
  if ((s = pl.Smooth(pool, pl.Q, 90, 90, 80, 2)) != VL_OK) return s;
  const i64 g = TargetTerm(st);
  const u8* T1 = NightTone_LumaTable(st);
  const u8* T2 = NightTone_ChromaTable(st);
  const i16* T3 = NightTone_LumaLog(st);
  const i16* K = NightTone_StateEdge(st);
  const i64* M = NightTone_ToneGain(st);
  const i64* GT = st->pLowLight;
  const i64 sat = st->iSaturation;
  nighttone::Progress prog{cb, user, 40};
  // Half-resolution row j covers luma rows 2j and 2j + 1, so an odd last row is skipped.
  for (i64 j = 0; 2 * j + 1 < height; ++j) {
    u8* r0 = p0 + 2 * j * pitch0;
    u8* r1 = r0 + pitch0;
    if (is420) {
      NightTone_PackRows(pl.L + j * pl.hw, pl.E + j * pl.hw, packed, pl.hw);
      u8* U = p1 + j * pitch1;
      u8* V = p2 + j * pitch2;
      for (i64 i = 0; 2 * i + 1 < width; ++i) {
        const i64 L = static_cast<i16>(packed[i] & 0xffff), E = static_cast<i16>(packed[i] >> 16);
        const i64 Q = pl.Q[j * pl.hw + i];
        const i64 k = EdgeWeight(K, E);
        const bool low = Q >= 0 && Q <= 31;
        u8* px[4] = {r0 + 2 * i, r0 + 2 * i + 1, r1 + 2 * i, r1 + 2 * i + 1};
        i64 d00 = 256;
        for (i32 t = 0; t < 4; ++t) {
          const i64 Y = *px[t];
          const i64 d = Detail(D, (g - T3[Y] + (((T3[Y] - L) * k) >> 10)) >> 1);
          // The top-left detail value is kept before the low-light scaling, because chroma applies
          // its own below.
          if (t == 0) d00 = d;
          const i64 gain = low ? ((GT[Q] * (d - 256)) >> 10) + 256 : d;
          const i64 p = T1[Y];
          *px[t] = static_cast<u8>(Clamp8((((gain * M[p]) >> 14) * p) >> 8));
        }
        // For Q in 0..31 the chroma offset is scaled by GT[Q] twice and the luma offset once: d00
        // = 456 with an entry of 512 gives a luma gain of 356 and a chroma gain of 306.
        const i64 gainC = low ? ((((GT[Q] * (d00 - 256)) >> 10) * GT[Q]) >> 10) + 256 : d00;
        const i64 cg = (gainC * sat) >> 5;
        U[i] = static_cast<u8>(Clamp8(((128 + (T2[U[i]] - 128) * cg) >> 8) + 128));
        V[i] = static_cast<u8>(Clamp8(((128 + (T2[V[i]] - 128) * cg) >> 8) + 128));
      }
    } else {
      const i16* Lr = pl.L + j * pl.hw;
      const i16* Er = pl.E + j * pl.hw;
      const i16* Qr = pl.Q + j * pl.hw;
      for (i64 i = 0; 2 * i + 1 < width; ++i) {
        // r0[2 * i] must be read before the loop below overwrites it; all four pixels are then
        // scaled by the same rg.m.
        const Reduced rg = ReducedGain(r0[2 * i], Lr[i], Er[i], Qr[i], g, D, M, GT);
        u8* px[4] = {r0 + 2 * i, r0 + 2 * i + 1, r1 + 2 * i, r1 + 2 * i + 1};
        for (u8* q : px) *q = static_cast<u8>(Clamp8((rg.m * *q) >> 8));
        const i64 cg = (rg.gain * sat) >> 5;
        // Chroma has full height here, so each block covers two rows of one sample in both chroma
        // planes.
        u8* cs[4] = {p1 + 2 * j * pitch1 + i, p1 + (2 * j + 1) * pitch1 + i, p2 + 2 * j * pitch2 + i,
                     p2 + (2 * j + 1) * pitch2 + i};
        for (u8* c : cs) *c = ScaleChroma(*c, cg);
      }
    }
    if (prog.At((2 * j * 70) / height + 30)) return NIGHT_TONE_CANCELLED;
  }
  return VL_OK;
}

i32 NightTone_StagePlanar420(MemHandle mem, WorkerPool* pool, u8* plane0, i64 pitch0, u8* plane1, i64 pitch1,
                             u8* plane2, i64 pitch2, i64 height, i64 width, NightToneState* state,
                             const u16* detailCentre, i64, i64, i64 scaleCode, NightToneProgress callback, u64 user) {
  return PlanarStage(mem, pool, plane0, pitch0, plane1, pitch1, plane2, pitch2, height, width, state, detailCentre,
                     scaleCode, callback, user, true);
}

i32 NightTone_StagePlanar422(MemHandle mem, WorkerPool* pool, u8* plane0, i64 pitch0, u8* plane1, i64 pitch1,
                             u8* plane2, i64 pitch2, i64 height, i64 width, NightToneState* state,
                             const u16* detailCentre, i64, i64, i64 scaleCode, NightToneProgress callback, u64 user) {
  return PlanarStage(mem, pool, plane0, pitch0, plane1, pitch1, plane2, pitch2, height, width, state, detailCentre,
                     scaleCode, callback, user, false);
}

// Runs at full resolution with no progress reports. Pixels change only after both smoothing calls
// have succeeded, so an error leaves the image as it was. A height of zero or less counts as
// nothing to do and succeeds even without data.
i32 NightTone_StageRgb24(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch,
                         NightToneState*, i64 meanLog, const u16* D) {
  if (height <= 0) return VL_OK;
  if (!data || !D || width < 1) return VL_BAD_ARG;
  const i64 n = width * height;
  const u32 capacity = Capacity(n);
  // One allocation holds the work area, then P and S with one entry per pixel.
  i16* block = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(capacity + 2 * n) * sizeof(i16)));
  if (!block) return VL_NO_MEMORY;
  i16* work = block;
  i16* P = block + capacity;
  i16* S = P + n;
  for (i64 y = 0; y < height; ++y) {
    const u8* row = data + y * pitch;
    for (i64 x = 0; x < width; ++x) {
      const u8* c = row + 3 * x;
      // The weights add up to 128, so the index stays within 0..255.
      P[y * width + x] = NightToneLogTable[(83 * c[1] + 32 * c[2] + 13 * c[0]) >> 7];
    }
  }
  // S receives the smoothed log luma while P keeps the original, since the next step needs their
  // difference.
  i32 s = NightTone_SmoothPlane(mem, pool, P, height, width, S, height, width, 90, 80, work, capacity, 80, 2);
  if (s == VL_OK) {
    // P is reused here: its log values are replaced by edge values taken from their distance to S,
    // which are then smoothed in place.
    for (i64 i = 0; i < n; ++i) P[i] = nighttone::EdgeOf(P[i] - S[i]);
    s = NightTone_SmoothPlane(mem, pool, P, height, width, P, height, width, 90, 80, work, capacity, 80, 2);
  }
  if (s != VL_OK) {
    MMemFree(mem, block);
    return s;
  }
  // The same formula as TargetTerm, but with the fixed entry 97, the one that TargetTerm reaches
  // for a target level of 9728.
  const i64 g = meanLog + ((1024 - meanLog + NightToneLogTable[97]) >> 1);
  for (i64 y = 0; y < height; ++y) {
    u8* row = data + y * pitch;
    for (i64 x = 0; x < width; ++x) {
      u8* c = row + 3 * x;
      // The pixel's log comes from its middle byte alone, whereas S was smoothed from the weighted
      // sum of all three.
      const i64 t = NightToneLogTable[c[1]];
      i64 ke = P[y * width + x] >> 1;
      // Keeps the index inside the part of the edge table in use, 0..3071; negative edge values
      // read the first entry.
      ke = ke < 0 ? 0 : (ke > 3071 ? 3071 : ke);
      const i64 idx = static_cast<i16>((g - t + (((t - S[y * width + x]) * NightToneEdgeWeights[ke]) >> 10)) >> 1);
      const i64 k = Detail(D, idx);
      // One factor for all three bytes keeps their proportions, apart from rounding and clamping:
      // k = 320 turns 100 into 125. It is worked out beforehand because this loop overwrites c[1].
      for (i32 b = 0; b < 3; ++b) c[b] = static_cast<u8>(Clamp8((c[b] * k) >> 8));
    }
  }
  MMemFree(mem, block);
  return VL_OK;
}

}  // extern "C"
