/*
 * Smooths a depth map in place while keeping its steps where a guide image changes colour. The
 * guide is first turned into weights between neighbouring pixels, then sweeps over the map replace
 * each visited pixel by a weighted mean of itself and two neighbours. Those neighbours were
 * usually updated earlier in the same sweep, so values travel far across even areas and stop at
 * colour edges. One family sweeps in four directions using horizontal and vertical neighbours. The
 * colour variant sweeps down and up using vertical and diagonal ones, which makes the pixels of a
 * row independent of each other.
 */
#include "depth/depth_guided.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

// Indexed by the summed absolute difference of three guide bytes, 0..765, so at least 766 entries
// are needed. Equal colours give 4096, a difference of 12 leaves 1506, and from 100 on the weight
// is 0, which cuts the link entirely.
const u16 GuidedSmooth_WeightTable[GUIDED_WEIGHT_ENTRIES] = {
    4096, 3768, 3467, 3189, 2934, 2700, 2484, 2285, 2102, 1934, 1780, 1637, 1506, 1386, 1275, 1173, 1079,
    993,  913,  840,  773,  711,  654,  602,  554,  510,  469,  431,  397,  365,  336,  309,  284,  261,
    240,  221,  203,  187,  172,  158,  146,  134,  123,  113,  104,  96,   88,   81,   75,   69,   63,
    58,   53,   49,   45,   41,   38,   35,   32,   29,   27,   25,   23,   21,   19,   18,   16,   15,
    14,   13,   11,   11,   10,   9,    8,    7,    7,    6,    6,    5,    5,    4,    4,    4,    3,
    3,    3,    2,    2,    2,    2,    2,    1,    1,    1,    1,    1,    1,    1,    1};  // then 0

// Entry s is 2^24 / (256 + s), truncated; s = 0 gives 65536. The index is a sum of two weights, up
// to 8192, which the entry count has to cover. The static object is filled once, on the first
// call, even with several threads.
const u32* GuidedSmooth_RecipTable(void) {
  static const struct Table {
    u32 v[GUIDED_RECIP_ENTRIES];
    Table() {
      for (u32 s = 0; s < GUIDED_RECIP_ENTRIES; ++s) v[s] = (1u << 24) / (256u + s);
    }
  } table;
  return table.v;
}

namespace {

// Rounds up to a multiple of 128: 400 gives 512, and 512 stays 512.
inline i32 PitchOf(i32 w) { return (w + 127) & ~127; }
inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// The three guide bytes of position (x, y): a 3-byte pixel, or a 1-byte
// pixel and the two after it (the row's last value beyond its end).
struct Guide {
  const u8* data;
  i32 pitch, w, h, bpp;
  void At(i32 x, i32 y, i32 out[3]) const {
    const u8* r = data + static_cast<size_t>(y) * pitch;
    if (bpp == 3) {
      out[0] = r[3 * x];
      out[1] = r[3 * x + 1];
      out[2] = r[3 * x + 2];
    } else {
      out[0] = r[x];
      out[1] = r[x + 1 < w ? x + 1 : w - 1];
      out[2] = r[x + 2 < w ? x + 2 : w - 1];
    }
  }
  // Symmetric in the two positions, so one stored weight serves sweeps in opposite directions.
  u16 Weight(i32 x0, i32 y0, i32 x1, i32 y1) const {
    i32 a[3], b[3];
    At(x0, y0, a);
    At(x1, y1, b);
    return GuidedSmooth_WeightTable[Abs(a[0] - b[0]) + Abs(a[1] - b[1]) + Abs(a[2] - b[2])];
  }
};

// With threeBytes set the format is ignored, so the guide must then really hold three bytes per
// pixel.
Guide GuideOf(const ImageFrame* g, bool threeBytes) {
  return Guide{g->pu8Plane[0], g->iPitch[0], g->iWidth, g->iHeight,
               threeBytes || g->uPixFmt != PIXFMT_GRAY8 ? 3 : 1};
}

// wh (diag false) or wd (diag true) into first, wv into second.
void BuildWeights(const Guide& g, u16* first, u16* wv, bool diag) {
  const i32 w = g.w, h = g.h;
  for (i32 y = 0; y < h; ++y) {
    u16* a = first + static_cast<size_t>(y) * w;
    u16* b = wv + static_cast<size_t>(y) * w;
    // There is no row below to compare with. The horizontal weights of this row become 1 as well,
    // so against a centre weight of 1536 a left or right neighbour hardly counts there.
    if (y == h - 1) {
      for (i32 x = 0; x < w; ++x) a[x] = b[x] = 1;
      continue;
    }
    for (i32 x = 0; x < w; ++x) {
      // A link is stored at its left or upper pixel; a sweep that looks left or up must therefore
      // read the weight at the neighbour's position, not its own.
      a[x] = x == w - 1 ? 1 : g.Weight(x, y, x + 1, diag ? y + 1 : y);
      b[x] = g.Weight(x, y, x, y + 1);
    }
  }
}

// The four recursive passes over a map of element type T at `pitch`.
template <typename T, typename Update>
void FourPasses(T* map, i32 pitch, const u16* wh, const u16* wv, i32 w, i32 h, Update upd) {
  // The map's pitch counts elements and may include padding, whereas the weight arrays are packed
  // at w.
  auto M = [&](i32 x, i32 y) -> T& { return map[static_cast<size_t>(y) * pitch + x]; };
  auto WH = [&](i32 x, i32 y) { return static_cast<i64>(wh[static_cast<size_t>(y) * w + x]); };
  auto WV = [&](i32 x, i32 y) { return static_cast<i64>(wv[static_cast<size_t>(y) * w + x]); };
  // Loop directions matter: x and y run away from the neighbours being read, so both already hold
  // this sweep's results. The start at column 32 and row 3 leaves the pixels before them as fixed
  // seeds.
  if (h >= 4 && w >= 33)
    for (i32 y = 3; y < h; ++y)
      for (i32 x = 32; x < w; ++x) M(x, y) = upd(M(x, y), M(x - 1, y), WH(x - 1, y), M(x, y - 1), WV(x, y - 1));
  // Starts at w - 5 and h - 5, so the last four columns and rows are only read here. Maps narrower
  // than 33 get just the two leftward sweeps.
  if (h >= 5 && w >= 5)
    for (i32 y = h - 5; y >= 0; --y)
      for (i32 x = w - 5; x >= 0; --x) M(x, y) = upd(M(x, y), M(x + 1, y), WH(x, y), M(x, y + 1), WV(x, y));
  if (h >= 4 && w >= 5)
    for (i32 y = 3; y < h; ++y)
      for (i32 x = w - 5; x >= 0; --x) M(x, y) = upd(M(x, y), M(x + 1, y), WH(x, y), M(x, y - 1), WV(x, y - 1));
  if (h >= 5 && w >= 33)
    for (i32 y = h - 5; y >= 0; --y)
      for (i32 x = 32; x < w; ++x) M(x, y) = upd(M(x, y), M(x - 1, y), WH(x - 1, y), M(x, y + 1), WV(x, y));
}

// For a pixel of 100 between two neighbours of 200 at full weight: (153600 + 1638400) / 9728 =
// 184. With both weights 0 it stays 100. A weighted mean cannot exceed its inputs, so the result
// fits a byte.
struct DivideU8 {
  u8 operator()(u8 m, u8 a, i64 wa, u8 b, i64 wb) const {
    return static_cast<u8>(static_cast<u64>(1536 * m + wa * a + wb * b) / static_cast<u64>(1536 + wa + wb));
  }
};

template <typename T, typename Update>
void RunFour(MemHandle mem, const ImageFrame* guide, T* map, i32 pitch, bool threeBytes, Update upd) {
  if (!guide || !map) return;
  const i32 w = guide->iWidth, h = guide->iHeight;
  if (w < 1 || h < 1) return;
  MMemOwnedList own(mem);
  u16* wh = own.Array<u16>(static_cast<size_t>(w) * h);
  u16* wv = own.Array<u16>(static_cast<size_t>(w) * h);
  // A failed allocation leaves the map unsmoothed, and the caller is not told.
  if (!wh || !wv) return;
  BuildWeights(GuideOf(guide, threeBytes), wh, wv, false);
  FourPasses(map, pitch, wh, wv, w, h, upd);
}

}  // namespace

void GuidedSmooth_Aligned(MemHandle mem, const ImageFrame* guide, u8* map) {
  if (!guide) return;
  RunFour(mem, guide, map, PitchOf(guide->iWidth), false, DivideU8());
}

void GuidedSmooth_Packed(MemHandle mem, const ImageFrame* guide, u8* map) {
  if (!guide) return;
  RunFour(mem, guide, map, guide->iWidth, false, DivideU8());
}

// Takes a packed map and a three-byte guide. The sums are 64-bit because 1536 * m alone passes the
// 32-bit range from about 1.4 million.
void GuidedSmooth_Int32(MemHandle mem, const ImageFrame* guide, i32* map) {
  if (!guide) return;
  RunFour(mem, guide, map, guide->iWidth, true, [](i32 m, i32 a, i64 wa, i32 b, i64 wb) {
    return static_cast<i32>((1536 * static_cast<i64>(m) + wa * a + wb * b) / (1536 + wa + wb));
  });
}

// The centre weighs 256 here instead of 1536, so neighbours pull harder, and a table lookup
// replaces the division.
void GuidedSmooth_Int32Recip(MemHandle mem, const ImageFrame* guide, i32* map) {
  if (!guide) return;
  const u32* R = GuidedSmooth_RecipTable();
  RunFour(mem, guide, map, guide->iWidth, false, [R](i32 m, i32 a, i64 wa, i32 b, i64 wb) {
    // The shifts by 4 here and 20 below together undo the table's 2^24 scale. Pixel 100,
    // neighbours 200, weights 4096: 1664000 >> 4 = 104000, times 1985, >> 20 = 196.
    const i64 s = (256 * static_cast<i64>(m) + wa * a + wb * b) >> 4;
    const i64 r = wa + wb == 0 ? 65536 : R[wa + wb];
    return static_cast<i32>((s * r) >> 20);
  });
}

// Element x of every array belongs to output x; the caller shifts the diag and wd pointers to
// select the diagonal. The other two value rows must not overlap the row being written.
void GuidedSmooth_DiagRow_C(u16* row, const u16* vert, const u16* diag, const u16* wv, const u16* wd, i32 x0,
                            i32 x1) {
  for (i32 x = x0; x < x1; ++x)
    row[x] = static_cast<u16>((1536u * row[x] + static_cast<u32>(wv[x]) * vert[x] + static_cast<u32>(wd[x]) * diag[x]) /
                              (1536u + wv[x] + wd[x]));
}

// Four pixels a step: the numerator stays below 2^24 (4 x 255 values, weights
// at most 4096), so it and the divisor are exact floats; the quotient through
// a refined reciprocal (relative error near 1e-7, quotients below 1021) is
// off by at most one after truncation and is corrected with integer products.
void GuidedSmooth_DiagRow_NEON(u16* row, const u16* vert, const u16* diag, const u16* wv, const u16* wd, i32 x0,
                               i32 x1) {
  i32 x = x0;
  const simde_uint32x4_t k1536 = simde_vdupq_n_u32(1536), one = simde_vdupq_n_u32(1);
  for (; x + 4 <= x1; x += 4) {
    const simde_uint32x4_t m = simde_vmovl_u16(simde_vld1_u16(row + x));
    const simde_uint32x4_t a = simde_vmovl_u16(simde_vld1_u16(vert + x));
    const simde_uint32x4_t b = simde_vmovl_u16(simde_vld1_u16(diag + x));
    const simde_uint32x4_t wa = simde_vmovl_u16(simde_vld1_u16(wv + x));
    const simde_uint32x4_t wb = simde_vmovl_u16(simde_vld1_u16(wd + x));
    const simde_uint32x4_t num = simde_vaddq_u32(simde_vmulq_u32(m, k1536),
                                                 simde_vaddq_u32(simde_vmulq_u32(wa, a), simde_vmulq_u32(wb, b)));
    const simde_uint32x4_t den = simde_vaddq_u32(k1536, simde_vaddq_u32(wa, wb));
    const simde_float32x4_t df = simde_vcvtq_f32_u32(den);
    // The first value is a coarse estimate; each of the two following steps multiplies by 2 - df *
    // r, roughly doubling the correct bits.
    simde_float32x4_t r = simde_vrecpeq_f32(df);
    r = simde_vmulq_f32(r, simde_vrecpsq_f32(df, r));
    r = simde_vmulq_f32(r, simde_vrecpsq_f32(df, r));
    simde_uint32x4_t q = simde_vcvtq_u32_f32(simde_vmulq_f32(simde_vcvtq_f32_u32(num), r));
    // q * den > num: one too many; (q + 1) * den <= num: one too few.
    q = simde_vsubq_u32(q, simde_vandq_u32(simde_vcgtq_u32(simde_vmulq_u32(q, den), num), one));
    // Runs after the downward correction. If num and den are both 9728 and the float product falls
    // just under 1, q truncates to 0, and 1 * 9728 <= 9728 restores 1.
    q = simde_vaddq_u32(q, simde_vandq_u32(simde_vcleq_u32(simde_vmulq_u32(simde_vaddq_u32(q, one), den), num), one));
    simde_vst1_u16(row + x, simde_vmovn_u32(q));
  }
  GuidedSmooth_DiagRow_C(row, vert, diag, wv, wd, x, x1);
}

void GuidedSmooth_ColourAligned(MemHandle mem, const ImageFrame* guide, u8* map) {
  if (!guide || !map) return;
  const i32 w = guide->iWidth, h = guide->iHeight;
  if (w < 1 || h < 1) return;
  MMemOwnedList own(mem);
  const size_t n = static_cast<size_t>(w) * h;
  u16* wd = own.Array<u16>(n);
  u16* wv = own.Array<u16>(n);
  // Holds the map times 4, so two fraction bits survive between rows. A pixel of 100 with
  // full-weight neighbours of 101 becomes 403 here, where bytes would truncate back to 100 and
  // stop the spread.
  u16* W = own.Array<u16>(n);
  if (!wd || !wv || !W) return;
  BuildWeights(GuideOf(guide, true), wd, wv, true);
  const i32 P = PitchOf(w);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) W[static_cast<size_t>(y) * w + x] = static_cast<u16>(4 * map[static_cast<size_t>(y) * P + x]);
  // Both versions yield the same integers, so the choice affects speed only.
  const auto row = VlSimd_Pick(VL_K_DEPTH_GUIDED_DIAG, GuidedSmooth_DiagRow_C, GuidedSmooth_DiagRow_NEON);
  auto R = [&](u16* base, i32 y) { return base + static_cast<size_t>(y) * w; };
  // The pointers moved back by one make index x read column x - 1; starting at column 32 keeps
  // that inside the row.
  if (h >= 4 && w > 32)
    for (i32 y = 3; y < h; ++y)  // neighbours (x, y-1) and (x-1, y-1) with their row's weights
      row(R(W, y), R(W, y - 1), R(W, y - 1) - 1, R(wv, y - 1), R(wd, y - 1) - 1, 32, w);
  // Must follow the downward sweep, whose results it reads. Ending before w - 4 keeps column x + 1
  // inside the row.
  if (h >= 5 && w >= 5)
    for (i32 y = h - 5; y >= 0; --y)  // neighbours (x, y+1) and (x+1, y+1) with this row's weights
      row(R(W, y), R(W, y + 1), R(W, y + 1) + 1, R(wv, y), R(wd, y), 0, w - 4);
  // Pixels no sweep touched return to exactly their old value, and the padding beyond w is not
  // written.
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) map[static_cast<size_t>(y) * P + x] = static_cast<u8>(W[static_cast<size_t>(y) * w + x] >> 2);
}

// The colour view sets the size, so the task map must have its rows at that width rounded up to
// 128. The result is 0 even when nothing could be smoothed.
i32 GuidedSmooth_Run(DepthEngine* eng) {
  if (eng->stMainColourView.uPixFmt == PIXFMT_GRAY8)
    GuidedSmooth_Aligned(0, &eng->stMainColourView, eng->pTaskMap);
  else
    GuidedSmooth_ColourAligned(0, &eng->stMainColourView, eng->pTaskMap);
  return 0;
}
