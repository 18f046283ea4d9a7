// Coarse-to-fine bitmap alignment search: pair, triple and arena forms.
#include "hdrfront/align/hdr_align_search.h"

#include <string.h>

#include "hdrfront/align/hdr_align_bitmaps.h"
#include "hdrfront/align/hdr_align_bits.h"
#include "platform/mmem.h"

namespace {

// Serves as the callback's answer and as the search's own return code, so the rc != VL_OK tests
// after the recursive calls carry a cancel up to the outermost call.
constexpr i32 kCancel = 6;

// The work bitmaps of one level: reference, moving ones, shift and difference.
struct LevelBitmaps {
  i32 bw = 0, bh = 0, rowBytes = 0, s = 0;
  bool codes = false;
  u8* bm[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};  // ref, A, B (or shift), shift, diff
  u8* block = nullptr;
  MemHandle mem = 0;
  // Runs on early returns too. In the arena form block stays null, so arena memory is not handed
  // to MMemFree. Copying a filled LevelBitmaps would free block twice.
  ~LevelBitmaps() { MMemFree(mem, block); }
  size_t Bytes() const { return static_cast<size_t>(rowBytes) * static_cast<size_t>(bh > 0 ? bh : 0); }
  // n bitmaps from mem, or from the arena when given.
  bool Get(MemHandle m, int n, u8* arena, i32* arenaUsed) {
    mem = m;
    const size_t one = Bytes(), all = static_cast<size_t>(n) * one;
    u8* p;
    if (arena && arenaUsed) {
      // The recursive call comes before Get, so coarser levels sit in front of finer ones, and
      // what is taken here stays taken after the level returns.
      p = arena + *arenaUsed;
      *arenaUsed += static_cast<i32>(all);
    } else {
      // A size of 0, as from a width that shifts down to 0, still asks for one byte, so that null
      // stands for failure alone.
      block = static_cast<u8*>(MMemAlloc(mem, all ? all : 1));
      if (!block) return false;
      p = block;
    }
    // Bytes that no shift writes lie outside every count area; clearing them
    // keeps the search's reads defined.
    memset(p, 0, all);
    for (int k = 0; k < n; ++k) bm[k] = p + k * one;
    return true;
  }
};

// Scores candidate offsets for one level. shift and diff are scratch that a further Diff call
// overwrites, so one Searcher cannot serve two threads even though its methods are const.
struct Searcher {
  const LevelBitmaps& L;
  const u8* bitCount;
  u8* shift;
  u8* diff;
  MemHandle mem;

  i32 Count(const u8* b, i32 cx, i32 cy) const {
    return L.codes ? HdrAlign_CountBytes(b, L.bw, L.bh, L.rowBytes, bitCount, cx, cy, L.s, 1)
                   : HdrAlign_CountBits(b, L.bw, L.bh, L.rowBytes, bitCount, cx, cy, L.s);
  }
  // cx and cy stay fixed while ox and oy vary, so the counts of rival candidates cover the same
  // area and can be compared.
  i32 Diff(const u8* mov, i32 ox, i32 oy, i32 cx, i32 cy) const {
    if (L.codes)
      HdrAlign_ShiftBytes(mem, mov, shift, L.bw, L.bh, L.rowBytes, ox, oy);
    else
      HdrAlign_ShiftBits(mem, mov, shift, L.bw, L.bh, L.rowBytes, ox, oy);
    HdrAlign_XorBytes(L.bm[0], shift, diff, L.bw, L.bh, L.rowBytes);
    return Count(diff, cx, cy);
  }
  // Number of bits in the bitmap, the bound a candidate must beat: 64 x 48 gives 3072 packed and
  // 24576 as codes. If none beats it, Best leaves *rx and *ry alone, so callers set them first.
  i64 Start() const { return static_cast<i64>(L.bw) * L.bh * (L.codes ? 8 : 1); }
  // Nine candidates around (ox, oy): the first strict minimum wins.
  i64 Best(const u8* mov, i32 ox, i32 oy, i32 cx, i32 cy, i32* rx, i32* ry) const {
    i64 best = Start();
    for (i32 ey = -1; ey <= 1; ++ey)
      for (i32 ex = -1; ex <= 1; ++ex) {
        const i64 n = Diff(mov, ox + ex, oy + ey, cx, cy);
        // Ties keep the earlier candidate: nine equal counts below the start value give (ox - 1,
        // oy - 1), not the centre.
        if (n < best) {
          best = n;
          *rx = ox + ex;
          *ry = oy + ey;
        }
      }
    return best;
  }
  // The main search, then the nine offsets around zero when allowed: they
  // replace the result only when strictly better.
  void Search(const u8* mov, i32 ox, i32 oy, i32 cx, i32 cy, bool zeroCheck, i32* rx, i32* ry) const {
    const i64 best = Best(mov, ox, oy, cx, cy, rx, ry);
    ZeroCheck(mov, ox, oy, cx, cy, zeroCheck, best, rx, ry);
  }
  void ZeroCheck(const u8* mov, i32 ox, i32 oy, i32 cx, i32 cy, bool allowed, i64 best, i32* rx, i32* ry) const {
    // With a carried offset of (0, 0) the main search has already tried these nine candidates.
    if (!allowed || (ox == 0 && oy == 0)) return;
    i32 zx = 0, zy = 0;
    const i64 z = Best(mov, 0, 0, cx, cy, &zx, &zy);
    if (z < best) {
      *rx = zx;
      *ry = zy;
    }
  }
};

// Rounds v / 2^level up: 5 at level 2 gives (5 + 3) >> 2 = 2, and -5 gives -2 >> 2 = -1.
inline i32 CeilShift(i32 v, i32 level) { return (v + (1 << level) - 1) >> level; }

// Fails when either bitmap has too few or too many set bits for the split.
bool Unbalanced(i64 cR, i64 cM, i64 n, i64 t) { return cR < t || cM < t || cR + t > n || cM + t > n; }

i32 Report(HdrFrontContext* ctx, HdrProgressFn cb, void* user) {
  if (!cb) return VL_OK;
  if (cb(ctx->uProgress, 0, user) == kCancel) return kCancel;
  ++ctx->uProgress;
  return VL_OK;
}

i32 LumaKind(const HdrFrontContext* ctx, u32 format, bool triple, i32* byteOffset) {
  *byteOffset = 0;
  // Halve treats adjacent bytes as adjacent samples, so without sampling the format is ignored and
  // the step is one byte.
  if (!ctx->alignSampleMode) return 1;
  if (format == PIXFMT_YUYV) return 2;
  if (triple && format == PIXFMT_UYVY) {
    *byteOffset = 1;
    return 2;
  }
  return 1;
}

}  // namespace

extern "C" {

u32 HdrAlign_LevelCount(i32 a, i32 b, i32 limit) {
  i32 m = a > b ? a : b;
  u32 n = 0;
  // Halving drops fractions: 4000 with limit 512 goes 2000, 1000, 500 and gives 3, while 1025
  // gives 1. limit must not be negative, because m settles at 0 and the loop would not end.
  while (m > limit) {
    m >>= 1;
    ++n;
  }
  return n;
}

i32 HdrAlign_Halve(const u8* src, i32 srcWidth, i32 /*srcHeight*/, u8* dst, i32 dstWidth, i32 dstHeight) {
  for (i32 y = 0; y < dstHeight; ++y) {
    const u8* r0 = src + static_cast<size_t>(2 * y) * srcWidth;
    const u8* r1 = r0 + srcWidth;
    u8* d = dst + static_cast<size_t>(y) * dstWidth;
    // Adding 2 before the shift rounds to nearest: 1, 2, 3, 4 sum to 10 and give 12 >> 2 = 3. The
    // source needs at least 2 * dstWidth columns and 2 * dstHeight rows.
    for (i32 x = 0; x < dstWidth; ++x) d[x] = static_cast<u8>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
  }
  return VL_OK;
}

// Calls itself for the half-size level first, doubles the offset that comes back and corrects it
// by at most one sample per axis, unless the zero check or the balance test replaces it.
i32 HdrAlign_SearchPair(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* mov, u32 format, i32 level,
                        i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height, i32 levelPitch, i32* dx,
                        i32* dy, u32* thresholdState, i32 depth, HdrProgressFn cb, void* user) {
  if (!ctx->bitCountTable) return VL_NO_MEMORY;
  const bool sampling = ctx->alignSampleMode != 0;
  i32 ox = 0, oy = 0;
  // From 1024 x 768 at depth 5 the calls go down to 32 x 24 at depth 0, where the search starts
  // from (0, 0).
  if (width > 32 && height > 24 && depth >= 1) {
    i32 cdx = 0, cdy = 0, rc;
    if (!sampling) {
      const i32 hw = width >> 1, hh = height >> 1;
      // The half-size copy goes straight behind the image in the caller's buffer, hence the
      // const_cast; that memory must be writable. Further copies follow in the same way and
      // together stay under a third of width x height.
      u8* r2 = const_cast<u8*>(ref) + static_cast<size_t>(width) * height;
      u8* m2 = const_cast<u8*>(mov) + static_cast<size_t>(width) * height;
      HdrAlign_Halve(ref, width, height, r2, hw, hh);
      HdrAlign_Halve(mov, width, height, m2, hw, hh);
      rc = HdrAlign_SearchPair(mem, ctx, r2, m2, format, level, hw, hh, hw, hw, hh, hw, &cdx, &cdy, thresholdState,
                               depth - 1, cb, user);
    } else {
      rc = HdrAlign_SearchPair(mem, ctx, ref, mov, format, level + 1, imgWidth, imgHeight, imgPitch, width >> 1,
                               height >> 1, levelPitch, &cdx, &cdy, thresholdState, depth - 1, cb, user);
    }
    if (rc != VL_OK) return rc;
    // One sample of the coarser level spans two here: (3, -2) becomes (6, -4), and the search
    // tries x 5 to 7 and y -5 to -3.
    ox = 2 * cdx;
    oy = 2 * cdy;
  }
  *dx = ox;
  *dy = oy;
  LevelBitmaps L;
  if (sampling) {
    if (depth <= 3) {
      L.s = 0;
    } else if (width == imgWidth) {
      // At full width and a depth above 3 the doubled offset is the answer; no bitmaps are built.
      return VL_OK;
    } else {
      const u32 lc = HdrAlign_LevelCount(width, height, 512);
      // Sides of 2000 need two halvings to reach 500, so s = 2; the cap of 3 leaves 9000 at 1125.
      L.s = lc < 3 ? static_cast<i32>(lc) : 3;
      if (Report(ctx, cb, user) == kCancel) return kCancel;
    }
  } else {
    // The outermost pyramid level is not searched either, so an image too small to recurse gets
    // (0, 0).
    if (depth == ctx->blockLevels) return VL_OK;
    L.s = depth == ctx->blockLevels - 1 ? 1 : 0;
  }
  L.bw = width >> L.s;
  L.bh = height >> L.s;
  L.codes = ctx->alignCodeBitmaps != 0;
  L.rowBytes = L.codes ? L.bw : (L.bw + 7) >> 3;
  if (!L.Get(mem, 4, nullptr, nullptr)) return VL_NO_MEMORY;
  i32 off;
  const i32 kind = LumaKind(ctx, format, false, &off);
  const i32 rc = L.codes ? HdrAlign_GradientBitmapsPair(mem, ctx, ref, mov, level, imgWidth, imgHeight, imgPitch, width,
                                                        height, levelPitch, L.bm[0], L.bm[1], L.bw, L.bh, L.rowBytes,
                                                        L.s, kind)
                         : HdrAlign_MedianBitmapsPair(mem, ctx, ref, mov, level, imgWidth, imgHeight, imgPitch, width,
                                                      height, levelPitch, L.bm[0], L.bm[1], L.bw, L.bh, L.rowBytes, L.s,
                                                      kind, thresholdState);
  if (rc != VL_OK) return rc;
  const Searcher S{L, ctx->bitCountTable, L.bm[2], L.bm[3], mem};
  if (!L.codes) {
    const i64 n = static_cast<i64>(L.bw) * L.bh;
    const i64 cR = S.Count(L.bm[0], 0, 0), cM = S.Count(L.bm[1], 0, 0);
    // For 64 x 48 samples both counts must lie in 768 to 2304. Above depth 2 a lopsided bitmap is
    // searched all the same.
    if (Unbalanced(cR, cM, n, n / 4) && depth <= 2) {
      *dx = 0;
      *dy = 0;
      return VL_OK;
    }
  }
  // Scales the accumulated shift to the level, rounding up, and adds the carried offset: 5 at
  // level 1 with ox = 2 gives cx = 5. The pair form reads the second pair's entries.
  const i32 cx = CeilShift(ctx->shiftAccum[2], level) + ox, cy = CeilShift(ctx->shiftAccum[3], level) + oy;
  S.Search(L.bm[1], ox, oy, cx, cy, depth >= 1 && depth <= 4, dx, dy);
  return VL_OK;
}

i32 HdrAlign_SearchTriple(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                          u32 format, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                          i32 levelPitch, i32* dxA, i32* dyA, i32* dxB, i32* dyB, u32* thresholdState, i32 depth,
                          HdrProgressFn cb, void* user) {
  if (!ctx->bitCountTable) return VL_NO_MEMORY;
  const bool sampling = ctx->alignSampleMode != 0;
  i32 o[4] = {0, 0, 0, 0};  // A x, y, B x, y
  if (width > 32 && height > 24 && depth >= 1) {
    i32 c[4] = {0, 0, 0, 0}, rc;
    if (!sampling) {
      const i32 hw = width >> 1, hh = height >> 1;
      const size_t area = static_cast<size_t>(width) * height;
      u8* r2 = const_cast<u8*>(ref) + area;
      u8* a2 = const_cast<u8*>(movA) + area;
      // Null must stay null, since it is the mark for a missing second image at the coarser
      // levels.
      u8* b2 = movB ? const_cast<u8*>(movB) + area : nullptr;
      HdrAlign_Halve(ref, width, height, r2, hw, hh);
      HdrAlign_Halve(movA, width, height, a2, hw, hh);
      if (movB) HdrAlign_Halve(movB, width, height, b2, hw, hh);
      rc = HdrAlign_SearchTriple(mem, ctx, r2, a2, b2, format, level, hw, hh, hw, hw, hh, hw, &c[0], &c[1], &c[2],
                                 &c[3], thresholdState, depth - 1, cb, user);
    } else {
      rc = HdrAlign_SearchTriple(mem, ctx, ref, movA, movB, format, level + 1, imgWidth, imgHeight, imgPitch,
                                 width >> 1, height >> 1, levelPitch, &c[0], &c[1], &c[2], &c[3], thresholdState,
                                 depth - 1, cb, user);
    }
    if (rc != VL_OK) return rc;
    for (int k = 0; k < 4; ++k) o[k] = 2 * c[k];
  }
  *dxA = o[0];
  *dyA = o[1];
  *dxB = movB ? o[2] : 0;
  *dyB = movB ? o[3] : 0;
  LevelBitmaps L;
  bool zeroCheck;
  if (sampling) {
    if (depth <= 3) {
      L.s = 0;
    } else if (width == imgWidth) {
      return VL_OK;
    } else {
      const u32 lc = HdrAlign_LevelCount(width, height, 512);
      L.s = lc < 3 ? static_cast<i32>(lc) : 3;
      if (Report(ctx, cb, user) == kCancel) return kCancel;
    }
    zeroCheck = depth >= 1 && depth <= 4;
  } else {
    // Unlike the pair form, this one searches the outermost level. Carried offsets within 8
    // samples allow the quarter-size mosaic; a single 10 among the four switches to the half-size
    // one. Without movB its two entries are 0.
    if (depth == ctx->blockLevels) {
      bool small = true;
      for (int k = 0; k < 4; ++k) small = small && o[k] >= -8 && o[k] <= 8;
      L.s = small ? 2 : 1;
    } else {
      L.s = depth == ctx->blockLevels - 1 ? 1 : 0;
    }
    zeroCheck = depth == 1;
  }
  L.bw = width >> L.s;
  L.bh = height >> L.s;
  L.codes = ctx->alignCodeBitmaps != 0;
  L.rowBytes = L.codes ? L.bw : (L.bw + 7) >> 3;
  if (!L.Get(mem, 5, nullptr, nullptr)) return VL_NO_MEMORY;
  i32 off;
  const i32 kind = LumaKind(ctx, format, true, &off);
  const u8* r = ref + off;
  const u8* a = movA + off;
  const u8* b = movB ? movB + off : nullptr;
  const i32 rc = L.codes ? HdrAlign_GradientBitmapsTriple(mem, ctx, r, a, b, level, imgWidth, imgHeight, imgPitch,
                                                          width, height, levelPitch, L.bm[0], L.bm[1], L.bm[2], L.bw,
                                                          L.bh, L.rowBytes, L.s, kind)
                         : HdrAlign_MedianBitmapsTriple(mem, ctx, r, a, b, level, imgWidth, imgHeight, imgPitch, width,
                                                        height, levelPitch, L.bm[0], L.bm[1], L.bm[2], L.bw, L.bh,
                                                        L.rowBytes, L.s, kind, thresholdState);
  if (rc != VL_OK) return rc;
  const Searcher S{L, ctx->bitCountTable, L.bm[3], L.bm[4], mem};
  const i64 n = static_cast<i64>(L.bw) * L.bh;
  // Codes carry two bits per sample.
  const i64 total = L.codes ? 2 * n : n;
  // With n = 3072, packed counts must lie in 1152 to 1920 and code counts, out of 6144 bits, in
  // 768 to 5376.
  const i64 t = L.codes ? total / 8 : 3 * n / 8;
  const i64 cR = S.Count(L.bm[0], 0, 0);
  i32* res[2][2] = {{dxA, dyA}, {dxB, dyB}};
  for (int k = 0; k < 2; ++k) {
    const u8* mv = L.bm[1 + k];
    if (k == 1 && !movB) break;
    // A and B are judged apart, so a reset of A still lets B be searched.
    if (Unbalanced(cR, S.Count(mv, 0, 0), total, t) && depth <= 2) {
      *res[k][0] = 0;
      *res[k][1] = 0;
      continue;
    }
    const i32 ox = o[2 * k], oy = o[2 * k + 1];
    const i32 cx = CeilShift(ctx->shiftAccum[2 * k], level) + ox, cy = CeilShift(ctx->shiftAccum[2 * k + 1], level) + oy;
    const i64 best = S.Best(mv, ox, oy, cx, cy, res[k][0], res[k][1]);
    // A cancel here keeps A's finished result and B's main-search result, without B's zero check.
    if (k == 1 && sampling && depth >= 4 && Report(ctx, cb, user) == kCancel) return kCancel;
    S.ZeroCheck(mv, ox, oy, cx, cy, zeroCheck, best, res[k][0], res[k][1]);
  }
  return VL_OK;
}

i32 HdrAlign_SearchTripleArena(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                               u32 format, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                               i32 levelPitch, i32* dxA, i32* dyA, i32* dxB, i32* dyB, u32* thresholdState, i32 depth,
                               i32 packedKind, u8* arena, i32* arenaUsed, i32 presetSet) {
  if (!ctx->bitCountTable) return VL_NO_MEMORY;
  i32 o[4] = {0, 0, 0, 0};
  if (width > 32 && height > 24 && depth >= 1) {
    i32 c[4] = {0, 0, 0, 0};
    const i32 rc = HdrAlign_SearchTripleArena(mem, ctx, ref, movA, movB, format, level + 1, imgWidth, imgHeight,
                                              imgPitch, width >> 1, height >> 1, levelPitch, &c[0], &c[1], &c[2], &c[3],
                                              thresholdState, depth - 1, packedKind, arena, arenaUsed, presetSet);
    if (rc != VL_OK) return rc;
    for (int k = 0; k < 4; ++k) o[k] = 2 * c[k];
  }
  *dxA = o[0];
  *dyA = o[1];
  *dxB = movB ? o[2] : 0;
  *dyB = movB ? o[3] : 0;
  LevelBitmaps L;
  const i32 bs = ctx->aiStageConst[0];
  // With bs = 256 the levels of 256, 128 and 64 end up with 64 x 64 bitmaps, through s = 2, 1 and
  // 0.
  if (depth == ctx->blockLevels && width == bs && height == bs) {
    L.s = 2;
  } else if (depth == ctx->blockLevels - 1 && width == bs / 2 && height == bs / 2) {
    L.s = 1;
  } else {
    L.s = 0;
  }
  if (L.s == 0) {
    L.bw = width;
    L.bh = height;
  } else {
    L.bw = L.bh = bs >> 2;
  }
  L.rowBytes = (L.bw + 7) >> 3;
  // L.codes keeps its default of false, so Searcher takes the packed-bit paths. At 64 x 64 the
  // five bitmaps claim 2560 bytes of the arena.
  if (!L.Get(mem, 5, arena, arenaUsed)) return VL_NO_MEMORY;
  const i32 kind = packedKind == 1 ? 2 : 1;
  const i32 off = (kind == 2 && format == PIXFMT_UYVY) ? 1 : 0;
  const i32 rc = HdrAlign_MedianBitmapsArena(mem, ctx, ref + off, movA + off, movB ? movB + off : nullptr, level,
                                             imgWidth, imgHeight, imgPitch, width, height, levelPitch, L.bm[0], L.bm[1],
                                             L.bm[2], L.bw, L.bh, L.rowBytes, L.s, kind, thresholdState, arena,
                                             arenaUsed, presetSet);
  if (rc != VL_OK) return rc;
  const Searcher S{L, ctx->bitCountTable, L.bm[3], L.bm[4], mem};
  const i64 n = static_cast<i64>(L.bw) * L.bh;
  const i64 cR = S.Count(L.bm[0], 0, 0);
  // Entries 4 to 7 hold the second set, laid out like 0 to 3: x and y of A, then of B.
  const i32* accum = ctx->shiftAccum + (presetSet ? 4 : 0);
  i32* res[2][2] = {{dxA, dyA}, {dxB, dyB}};
  for (int k = 0; k < 2; ++k) {
    const u8* mv = L.bm[1 + k];
    if (k == 1 && !movB) break;
    if (Unbalanced(cR, S.Count(mv, 0, 0), n, 3 * n / 8) && depth <= 2) {
      *res[k][0] = 0;
      *res[k][1] = 0;
      continue;
    }
    const i32 ox = o[2 * k], oy = o[2 * k + 1];
    const i32 cx = CeilShift(accum[2 * k], level) + ox, cy = CeilShift(accum[2 * k + 1], level) + oy;
    S.Search(mv, ox, oy, cx, cy, depth == 1, res[k][0], res[k][1]);
  }
  return VL_OK;
}

}  // extern "C"
