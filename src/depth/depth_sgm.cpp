/*
 * Turns a cost volume of D entries per pixel into a disparity and a confidence map by semi-global
 * matching. Gradients of the guide image set the penalty for large disparity jumps, four
 * serpentine scans each fill a path volume of their own, and the selection adds the four volumes
 * and takes the lowest total. Sgm_Match runs this whole chain with its own buffers, while the
 * aligned entry points leave the buffers to the caller. Scalar and vector kernels are picked at
 * run time and follow the same 16-bit wrapping arithmetic. The block functions at the end select
 * directly from a reduced volume, without path scans.
 */
#include "depth/depth_sgm.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "platform/mmem.h"

namespace {

// Sums wrap modulo 65536 like the vector lanes, so 32767 + 1 gives -32768 in both kernels.
// Saturating here would make them disagree on large costs.
inline i16 Add16(i32 a, i32 b) { return static_cast<i16>(static_cast<u16>(static_cast<u32>(a) + static_cast<u32>(b))); }
inline i16 Sub16(i32 a, i32 b) { return static_cast<i16>(static_cast<u16>(static_cast<u32>(a) - static_cast<u32>(b))); }
inline i16 Min16(i16 a, i16 b) { return a < b ? a : b; }
// Rounds up to a multiple of 64 entries: 64 stays 64 and 65 becomes 128.
inline i32 AlignedStride(i32 D) { return (D + 63) & ~63; }
// Strong edges make a jump cheaper: the penalty falls from 100 at gradient 0 to 10 at 90 and
// above.
inline i32 Penalty2(i32 g) { return 100 - (g < 90 ? g : 90); }

}  // namespace

// Absolute differences to the right and lower neighbour. The input uses stride, the outputs are
// packed at w, and the last column of GH and the last row of GV are left unwritten.
void Sgm_Gradients(const u8* I, u8* GH, u8* GV, i32 w, i32 h, i32 stride) {
  for (i32 y = 0; y < h; ++y) {
    const u8* r = I + static_cast<size_t>(y) * stride;
    u8* gh = GH + static_cast<size_t>(y) * w;
    for (i32 x = 0; x + 1 < w; ++x) gh[x] = static_cast<u8>(r[x + 1] > r[x] ? r[x + 1] - r[x] : r[x] - r[x + 1]);
    if (y + 1 < h) {
      const u8* n = r + stride;
      u8* gv = GV + static_cast<size_t>(y) * w;
      for (i32 x = 0; x < w; ++x) gv[x] = static_cast<u8>(n[x] > r[x] ? n[x] - r[x] : r[x] - n[x]);
    }
  }
}

namespace {

// One step of a path whose previous vector's minimum m is known; returns the
// new vector's minimum (the scans carry it from pixel to pixel).
i16 StepMin_C(const i16* Lp, i16 m, const i16* K, i16* L, i32 D, i32 P1, i32 P2) {
  // L[d] = K[d] - m + min(Lp[d], Lp[d-1] + P1, Lp[d+1] + P1, m + P2). Subtracting m keeps the
  // values from growing along the path, since without wrapping L[d] is at most K[d] + P2. For K =
  // 20, m = 30, Lp[d] = 50, a neighbour of 35, P1 = 10 and P2 = 100: 20 - 30 + 45 = 35.
  const i16 mp2 = Add16(m, P2);
  i16 mn = 32767;
  for (i32 d = 0; d < D; ++d) {
    i16 best = Min16(Lp[d], mp2);
    if (d > 0) best = Min16(best, Add16(Lp[d - 1], P1));
    if (d + 1 < D) best = Min16(best, Add16(Lp[d + 1], P1));
    L[d] = Add16(Sub16(K[d], m), best);
    mn = Min16(mn, L[d]);
  }
  return mn;
}

// Eight indices a step over 1..D-2 (the last group overlapping the one
// before it; writing an entry twice gives the same value, since L is not
// Lp), the two end entries by the scalar rule. D below 10 has no whole group
// after the first entry and takes the scalar rule.
i16 StepMin_NEON(const i16* Lp, i16 m, const i16* K, i16* L, i32 D, i32 P1, i32 P2) {
  if (D < 10) return StepMin_C(Lp, m, K, L, D, P1, P2);
  const i16 mp2 = Add16(m, P2);
  const simde_int16x8_t vm = simde_vdupq_n_s16(m), vmp2 = simde_vdupq_n_s16(mp2),
                        vp1 = simde_vdupq_n_s16(static_cast<i16>(P1));
  simde_int16x8_t mn = simde_vdupq_n_s16(32767);
  for (i32 s = 1;; s += 8) {
    // Pulls the last group back so that the load at s + 1 ends at entry D - 1. D = 20 runs the
    // groups from 1, 9 and 11, the last covering 11 to 18.
    if (s + 8 > D - 1) s = D - 9;
    simde_int16x8_t b = simde_vminq_s16(simde_vld1q_s16(Lp + s), vmp2);
    b = simde_vminq_s16(b, simde_vaddq_s16(simde_vld1q_s16(Lp + s - 1), vp1));
    b = simde_vminq_s16(b, simde_vaddq_s16(simde_vld1q_s16(Lp + s + 1), vp1));
    const simde_int16x8_t l = simde_vaddq_s16(simde_vsubq_s16(simde_vld1q_s16(K + s), vm), b);
    simde_vst1q_s16(L + s, l);
    mn = simde_vminq_s16(mn, l);
    if (s + 8 >= D - 1) break;
  }
  // An end entry has a single neighbour, so it cannot take part in the groups, which load both
  // sides.
  L[0] = Add16(Sub16(K[0], m), Min16(Min16(Lp[0], mp2), Add16(Lp[1], P1)));
  L[D - 1] = Add16(Sub16(K[D - 1], m), Min16(Min16(Lp[D - 1], mp2), Add16(Lp[D - 2], P1)));
  // Horizontal minimum by halving (the same on every host).
  mn = simde_vminq_s16(mn, simde_vextq_s16(mn, mn, 4));
  mn = simde_vminq_s16(mn, simde_vextq_s16(mn, mn, 2));
  mn = simde_vminq_s16(mn, simde_vextq_s16(mn, mn, 1));
  return Min16(Min16(simde_vgetq_lane_s16(mn, 0), L[0]), L[D - 1]);
}

// Reads v[0] without a check, so D must be at least 1.
i16 VectorMin(const i16* v, i32 D) {
  i16 m = v[0];
  for (i32 d = 1; d < D; ++d) m = Min16(m, v[d]);
  return m;
}

}  // namespace

// The standalone step searches the previous minimum itself, whereas the scans get it from the step
// before. m has to be the true minimum of Lp in both cases.
void Sgm_PathStep_C(const i16* Lp, const i16* K, i16* L, i32 D, i32 P1, i32 P2) {
  StepMin_C(Lp, VectorMin(Lp, D), K, L, D, P1, P2);
}

void Sgm_PathStep_NEON(const i16* Lp, const i16* K, i16* L, i32 D, i32 P1, i32 P2) {
  StepMin_NEON(Lp, VectorMin(Lp, D), K, L, D, P1, P2);
}

void Sgm_PathStep(const i16* prev, const i16* cost, i16* out, i32 D, i32 P1, i32 P2) {
  VlSimd_Pick(VL_K_DEPTH_SGM_STEP, Sgm_PathStep_C, Sgm_PathStep_NEON)(prev, cost, out, D, P1, P2);
}

// ---------------------------------------------------------------------------
// Serpentine scans

namespace {

enum class Scan { kRowsTop, kColsLeft, kRowsBottom, kColsRight };

// A path through the volume; it carries the minimum of its last vector.
struct Walker {
  // S is the distance between the vectors of adjacent pixels, while r->iCount is the number of
  // entries that count. They differ in the aligned volumes, whose padding the path steps do not
  // write.
  const SgmScanRecord* r;
  i32 S;
  i32 px = -1, py = -1;  // previous pixel of the path (none yet)
  i16 pmin = 0;          // its vector's minimum
  decltype(&StepMin_C) step;

  size_t At(i32 x, i32 y) const { return (static_cast<size_t>(y) * r->iWidth + x) * S; }
  void Copy(i32 x, i32 y) const { std::memcpy(r->pPath + At(x, y), r->pCost + At(x, y), sizeof(i16) * S); }
  void Visit(i32 x, i32 y) {
    i16* o = r->pPath + At(x, y);
    // The first pixel has no predecessor, so its path vector is its cost vector.
    if (px < 0) {
      std::memcpy(o, r->pCost + At(x, y), sizeof(i16) * S);
      pmin = VectorMin(o, r->iCount);
    } else {
      // GH at the left pixel of a horizontal step, GV at the upper one of a
      // vertical step.
      const i32 g = py == y ? r->pGradH[static_cast<size_t>(y) * r->iWidth + (px < x ? px : x)]
                            : r->pGradV[static_cast<size_t>(py < y ? py : y) * r->iWidth + x];
      pmin = step(r->pPath + At(px, py), pmin, r->pCost + At(x, y), o, r->iCount, SGM_P1, Penalty2(g));
    }
    // Position and pmin must move on together, because the next step reads the vector at (px, py)
    // and subtracts pmin from it.
    px = x;
    py = y;
  }
};

void Snake(const SgmScanRecord* r, i32 S, Scan kind) {
  const i32 w = r->iWidth, h = r->iHeight;
  if (w < 1 || h < 1 || r->iCount < 1) return;
  Walker wk{r, S, -1, -1, 0, VlSimd_Pick(VL_K_DEPTH_SGM_STEP, StepMin_C, StepMin_NEON)};
  // Lines are walked in pairs, there and back, so consecutive visits are always direct neighbours
  // and one path runs through all the paired lines without a restart.
  const i32 h2 = h & ~1, w2 = w & ~1;
  switch (kind) {
    case Scan::kRowsTop:
      for (i32 y = 0; y < h2; y += 2) {
        for (i32 x = 0; x < w; ++x) wk.Visit(x, y);
        for (i32 x = w - 1; x >= 0; --x) wk.Visit(x, y + 1);
      }
      break;
    case Scan::kRowsBottom:
      // With h = 5 this walks rows 3, 2, 1, 0, and row 4 is copied below. A single row has no
      // partner, so it is only copied.
      for (i32 y = h2 - 1; y >= 1; y -= 2) {
        for (i32 x = 0; x < w; ++x) wk.Visit(x, y);
        for (i32 x = w - 1; x >= 0; --x) wk.Visit(x, y - 1);
      }
      break;
    case Scan::kColsLeft:
      for (i32 x = 0; x < w2; x += 2) {
        for (i32 y = 0; y < h; ++y) wk.Visit(x, y);
        for (i32 y = h - 1; y >= 0; --y) wk.Visit(x + 1, y);
      }
      break;
    case Scan::kColsRight:
      for (i32 x = w2 - 1; x >= 1; x -= 2) {
        for (i32 y = 0; y < h; ++y) wk.Visit(x, y);
        for (i32 y = h - 1; y >= 0; --y) wk.Visit(x - 1, y);
      }
      break;
  }
  // The line the pairs leave out keeps its costs.
  if ((kind == Scan::kRowsTop || kind == Scan::kRowsBottom) && (h & 1))
    for (i32 x = 0; x < w; ++x) wk.Copy(x, h - 1);
  if ((kind == Scan::kColsLeft || kind == Scan::kColsRight) && (w & 1))
    for (i32 y = 0; y < h; ++y) wk.Copy(w - 1, y);
}

}  // namespace

// The plain scans pack the vectors at D entries; the aligned ones use the rounded stride. Cost and
// path volumes must share the layout, and the selection has to match it.
void Sgm_SnakeRowsTop(const SgmScanRecord* r) { Snake(r, r->iCount, Scan::kRowsTop); }
void Sgm_SnakeColsLeft(const SgmScanRecord* r) { Snake(r, r->iCount, Scan::kColsLeft); }
void Sgm_SnakeRowsBottom(const SgmScanRecord* r) { Snake(r, r->iCount, Scan::kRowsBottom); }
void Sgm_SnakeColsRight(const SgmScanRecord* r) { Snake(r, r->iCount, Scan::kColsRight); }
void Sgm_SnakeRowsTop_Aligned(const SgmScanRecord* r) { Snake(r, AlignedStride(r->iCount), Scan::kRowsTop); }
void Sgm_SnakeColsLeft_Aligned(const SgmScanRecord* r) { Snake(r, AlignedStride(r->iCount), Scan::kColsLeft); }
void Sgm_SnakeRowsBottom_Aligned(const SgmScanRecord* r) { Snake(r, AlignedStride(r->iCount), Scan::kRowsBottom); }
void Sgm_SnakeColsRight_Aligned(const SgmScanRecord* r) { Snake(r, AlignedStride(r->iCount), Scan::kColsRight); }

// ---------------------------------------------------------------------------
// Winner selection

namespace {

inline u8 ConfidenceByte(i32 tmin, i32 t2) {
  // The relative gap between the two lowest totals, scaled so that 0.8 reaches 255. Totals of 100
  // and 140 give 0.4 and so 127. The small addend avoids a division by zero for a total of 0, and
  // a negative quotient ends as 0.
  const f32 c = static_cast<f32>(t2 - tmin) / (static_cast<f32>(tmin) + 0.0001f);
  if (c > 0.8f) return 255;
  const f32 v = c * 255.0f / 0.8f;
  return v > 0.0f ? static_cast<u8>(static_cast<i32>(v)) : 0;
}

// Lowest total, its first index and the second-lowest total of one pixel.
inline void Pick(const i16* const L[4], size_t at, i32 D, i32* dBest, i32* tmin, i32* t2) {
  i16 best = 32767, second = 32767;
  i32 bi = 0;
  for (i32 d = 0; d < D; ++d) {
    const i16 t = Add16(Add16(L[0][at + d], L[1][at + d]), Add16(L[2][at + d], L[3][at + d]));
    // The strict comparison keeps the first index of a tie, and the repeated value becomes the
    // second-lowest. Totals 5, 3, 3, 4 give index 1, best 3 and second 3, hence confidence 0.
    if (d == 0 || t < best) {
      if (d > 0) second = best;
      best = t;
      bi = d;
    } else if (t < second) {
      second = t;
    }
  }
  *dBest = bi;
  *tmin = best;
  *t2 = second;
}

}  // namespace

namespace {

void SelectPixel_C(const i16* const L[4], i32 D, u8* disp, u8* conf) {
  i32 d, tmin, t2;
  // The disparity is stored mirrored, as D - 1 - d: with D = 64, index 10 is written as 53. It
  // fits a byte for D up to 256.
  Pick(L, 0, D, &d, &tmin, &t2);
  *disp = static_cast<u8>(D - 1 - d);
  *conf = ConfidenceByte(tmin, t2);
}

// One pass, eight indices a step: each lane keeps the lowest total it has
// seen with the first index of it and its second-lowest (a tie counts as the
// second-lowest). Across the lanes the lowest total is the lowest lane
// minimum and its index the lowest index among the lanes holding it; the
// second-lowest is that minimum again when two lanes hold it, else the lower
// of the other lanes' minima and the second-lowest of its own lane. Indices
// past the last whole group follow one by one.
void SelectPixel_NEON(const i16* const L[4], i32 D, u8* disp, u8* conf) {
  // Below 8 there is no whole group, and above 32767 an index would not fit its 16-bit lane.
  if (D < 8 || D > 32767) {
    SelectPixel_C(L, D, disp, conf);
    return;
  }
  const i32 groups = D / 8;
  static const i16 kLane[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const simde_int16x8_t eight = simde_vdupq_n_s16(8);
  // at starts as the lane numbers, so if no total falls below 32767 the reduction yields index 0,
  // as the scalar loop does.
  simde_int16x8_t idx = simde_vld1q_s16(kLane), best = simde_vdupq_n_s16(32767), second = best, at = idx;
  for (i32 g = 0; g < groups; ++g) {
    const i32 d = 8 * g;
    const simde_int16x8_t t = simde_vaddq_s16(simde_vaddq_s16(simde_vld1q_s16(L[0] + d), simde_vld1q_s16(L[1] + d)),
                                              simde_vaddq_s16(simde_vld1q_s16(L[2] + d), simde_vld1q_s16(L[3] + d)));
    const simde_uint16x8_t lower = simde_vcltq_s16(t, best);
    // second = lower ? best : min(second, t)
    second = simde_vbslq_s16(lower, best, simde_vminq_s16(second, t));
    best = simde_vbslq_s16(lower, t, best);
    at = simde_vbslq_s16(lower, idx, at);
    idx = simde_vaddq_s16(idx, eight);
  }
  i16 b[8], s2[8], a[8];
  simde_vst1q_s16(b, best);
  simde_vst1q_s16(s2, second);
  simde_vst1q_s16(a, at);
  i16 tmin = b[0];
  for (int l = 1; l < 8; ++l) tmin = Min16(tmin, b[l]);
  i32 first = 32767, holders = 0;
  i16 t2 = 32767;
  // With lane minima of 7, 7 and otherwise 9, tmin is 7 with two holders, so t2 becomes 7 as well.
  // With one holder, that lane's own second-lowest still competes, since both lowest totals may
  // sit in the same lane.
  for (int l = 0; l < 8; ++l) {
    if (b[l] == tmin) {
      ++holders;
      if (a[l] < first) first = a[l];
      t2 = Min16(t2, s2[l]);
    } else {
      t2 = Min16(t2, b[l]);
    }
  }
  if (holders > 1) t2 = tmin;
  // Leftover indices are higher than all grouped ones, so the strict test again keeps the earliest
  // index on a tie.
  for (i32 d = 8 * groups; d < D; ++d) {
    const i16 t = Add16(Add16(L[0][d], L[1][d]), Add16(L[2][d], L[3][d]));
    if (t < tmin) {
      t2 = tmin;
      tmin = t;
      first = d;
    } else if (t < t2) {
      t2 = t;
    }
  }
  *disp = static_cast<u8>(D - 1 - first);
  *conf = ConfidenceByte(tmin, t2);
}

}  // namespace

void Sgm_SelectRow_C(const i16* const L[4], i32 S, i32 D, u8* disp, u8* conf, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    const size_t at = static_cast<size_t>(x) * S;
    // L points to the start of the row; P moves the four pointers to pixel x, so the kernels index
    // from 0.
    const i16* const P[4] = {L[0] + at, L[1] + at, L[2] + at, L[3] + at};
    SelectPixel_C(P, D, disp + x, conf + x);
  }
}

void Sgm_SelectRow_NEON(const i16* const L[4], i32 S, i32 D, u8* disp, u8* conf, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    const size_t at = static_cast<size_t>(x) * S;
    const i16* const P[4] = {L[0] + at, L[1] + at, L[2] + at, L[3] + at};
    SelectPixel_NEON(P, D, disp + x, conf + x);
  }
}

namespace {

void Select(SgmSelectRecord* r, bool aligned) {
  // Cleared first, so an empty row range or count reports 0.
  r->iTotal = 0;
  if (r->iFirstRow >= r->iEndRow || r->iCount < 1 || r->iWidth < 1) return;
  const i32 w = r->iWidth, D = r->iCount;
  const i32 S = aligned ? AlignedStride(D) : D;
  // The aligned maps have rows rounded up to 128 bytes: a width of 650 gives a pitch of 768.
  const i32 pitch = aligned ? (w + 127) & ~127 : w;
  const auto row = VlSimd_Pick(VL_K_DEPTH_SGM_SELECT, Sgm_SelectRow_C, Sgm_SelectRow_NEON);
  // Groups of eight for x below 8 floor((w - 8) / 8) + 8, then single pixels.
  const i32 grouped = w < 8 ? 0 : 8 * ((w - 8) / 8) + 8;
  i64 total = 0;
  for (i32 y = r->iFirstRow; y < r->iEndRow; ++y) {
    const size_t base = static_cast<size_t>(y) * w * S;
    const i16* L[4] = {r->apPath[0] + base, r->apPath[1] + base, r->apPath[2] + base, r->apPath[3] + base};
    u8* disp = r->pDisparity + static_cast<size_t>(y) * pitch;
    u8* conf = r->pConfidence + static_cast<size_t>(y) * pitch;
    row(L, S, D, disp, conf, 0, w);
    // The aligned form gathers no total, so iTotal keeps the 0 set at the top.
    if (aligned) continue;
    for (i32 x = 0; x < w; ++x) {
      // In the grouped part the first pixel stands for all eight. For w = 20, pixels 0 and 8 count
      // eightfold and 16 to 19 count singly, so the total is an estimate.
      if (x < grouped && (x & 7)) continue;
      i32 d, tmin, t2;
      Pick(L, static_cast<size_t>(x) * S, D, &d, &tmin, &t2);
      if (x < grouped) {
        const i32 t8 = 8 * tmin;
        // The eightfold value is capped at the 16-bit maximum: a total of 5000 adds 32767, not
        // 40000.
        total += t8 > 32767 ? 32767 : t8;
      } else {
        total += tmin;
      }
    }
  }
  if (!aligned) r->iTotal = static_cast<i32>(total > 2147483647 ? 2147483647 : (total < -2147483647 ? -2147483647 : total));
}

}  // namespace

void Sgm_SelectWinner(SgmSelectRecord* rec) { Select(rec, false); }
void Sgm_SelectWinner_Aligned(SgmSelectRecord* rec) { Select(rec, true); }

i32 Sgm_SelectWinnerAll(const i16* L1, const i16* L2, const i16* L3, const i16* L4, i32 w, i32 h, i32 D, u8* disp,
                        u8* conf) {
  SgmSelectRecord r{{L1, L2, L3, L4}, w, h, D, disp, conf, 0, 0, h};
  Sgm_SelectWinner_Aligned(&r);
  return r.iTotal;
}

i32 Sgm_Aggregate_Aligned(const i16* K, i32 w, i32 h, i32, i32 D, const u8* GH, const u8* GV, i16* L1, i16* L2,
                          i16* L3, i16* L4) {
  // One record serves all four scans, and only pPath changes between them. Each volume needs w · h
  // vectors at the aligned stride, and the scans do not read one another's output.
  SgmScanRecord r{K, L1, GH, GV, w, h, D};
  Sgm_SnakeRowsTop_Aligned(&r);
  r.pPath = L2;
  Sgm_SnakeColsLeft_Aligned(&r);
  r.pPath = L3;
  Sgm_SnakeRowsBottom_Aligned(&r);
  r.pPath = L4;
  Sgm_SnakeColsRight_Aligned(&r);
  return 0;
}

i32 Sgm_Match(const i16* K, i32 w, i32 h, i32 D, const u8* guide, u8* disp, u8* conf) {
  if (w < 0 || h < 0 || D < 0) return 10000;
  const size_t n = static_cast<size_t>(w) * h;
  const size_t vol = (n * D + 1024) * sizeof(i16);
  i16* L[4] = {};
  u8* GH = nullptr;
  u8* GV = nullptr;
  bool ok = true;
  // After the first failure the remaining allocations are skipped and their pointers stay null, so
  // the common exit below handles complete and partial sets alike.
  for (auto& l : L) ok = ok && (l = static_cast<i16*>(MMemAlloc(0, vol))) != nullptr;
  ok = ok && (GH = static_cast<u8*>(MMemAlloc(0, n > 0 ? n : 1))) != nullptr;
  ok = ok && (GV = static_cast<u8*>(MMemAlloc(0, n > 0 ? n : 1))) != nullptr;
  i32 result = 10000;
  if (ok) {
    // The scans look up their penalties in GH and GV, so the gradients come first. The guide is
    // read with rows w bytes apart.
    Sgm_Gradients(guide, GH, GV, w, h, w);
    SgmScanRecord r{K, L[0], GH, GV, w, h, D};
    Sgm_SnakeRowsTop(&r);
    r.pPath = L[1];
    Sgm_SnakeColsLeft(&r);
    r.pPath = L[2];
    Sgm_SnakeRowsBottom(&r);
    r.pPath = L[3];
    Sgm_SnakeColsRight(&r);
    SgmSelectRecord s{{L[0], L[1], L[2], L[3]}, w, h, D, disp, conf, 0, 0, h};
    Sgm_SelectWinner(&s);
    // Twice the mean winning total per pixel: a total of 2500 over 100 pixels gives 50. An empty
    // image gives 0, whereas 10000 reports negative sizes or missing memory.
    result = n > 0 ? static_cast<i32>((2 * static_cast<i64>(s.iTotal)) / static_cast<i64>(n)) : 0;
  }
  for (auto& l : L) MMemFree(0, l);
  MMemFree(0, GH);
  MMemFree(0, GV);
  return result;
}

i32 Sgm_SelectBlockWinner(const DepthEngine* eng, const i16* vol, u8* indexMap, u8* conf) {
  const i32 cols = eng->iReduceCols > 0 ? eng->iViewWidth / eng->iReduceCols : 0;
  const i32 rows = eng->iReduceRows > 0 ? eng->iViewHeight / eng->iReduceRows : 0;
  const i32 N = eng->iDispCount;
  if (cols <= 0 || rows <= 0 || N < 1) return 0;
  i64 sum = 0;
  for (i32 b = 0; b < cols * rows; ++b) {
    const i16* v = vol + static_cast<size_t>(b) * N;
    i16 lo = v[0], second = v[0];
    i32 bi = 0;
    for (i32 d = 1; d < N; ++d) {
      if (v[d] < lo) {
        second = lo;
        lo = v[d];
        bi = d;
      } else if (v[d] < second) {
        second = v[d];
      }
    }
    // The index is stored as found, not mirrored as in the per-pixel selection.
    indexMap[b] = static_cast<u8>(bi);
    if (conf) conf[b] = ConfidenceByte(lo, lo + (second > lo ? second - lo : lo - second));
    sum += lo;
  }
  return static_cast<i32>(sum / (static_cast<i64>(cols) * rows));
}

namespace {

i32 RightView(DepthEngine* e, i16* work, const i16* left, u8* map) {
  const i32 hf = e->iReduceCols, vf = e->iReduceRows;
  const i32 width = e->iViewWidth, height = e->iViewHeight;
  const i32 cols = hf > 0 ? width / hf : 0, rows = vf > 0 ? height / vf : 0;
  // The vectors are laid out with Dp entries, but Sgm_SelectBlockWinner steps by iDispCount, so
  // the two must be equal.
  const i32 Dp = e->iDispMax - e->iDispMin + 1;
  if (cols <= 0 || rows <= 0 || Dp < 1) return 0;
  for (i32 row = 0; row < rows; ++row)
    for (i32 col = 0; col < cols; ++col) {
      i16* v = work + (static_cast<size_t>(row) * cols + col) * Dp;
      for (i32 k = 0; k < Dp; ++k) {
        if (k < width - col * hf) {
          // Builds the right view's costs from the left volume along the diagonal: entry k at
          // pixel x comes from the left block at x + k. With hf = 4, col = 3 and k = 6, that is
          // pixel 18 in block 4. Shifts beyond the view width get a fixed cost instead.
          i32 c = (col * hf + k) / hf;
          if (c > cols - 1) c = cols - 1;  // a block column beyond the grid
          v[k] = left[(static_cast<size_t>(row) * cols + c) * Dp + k];
        } else {
          v[k] = 50;
        }
      }
    }
  const i32 result = Sgm_SelectBlockWinner(e, work, map, nullptr);
  // Expands the block map to full size in place. Running backwards is required: a block's index is
  // never above that of the pixel it fills, so it is read before being overwritten. With 4 columns
  // of 2 x 2 blocks and width 8, pixel (5, 3) at index 29 reads block 6. The map must hold width ·
  // height bytes.
  for (i32 y = height - 1; y >= 0; --y)
    for (i32 x = width - 1; x >= 0; --x)
      map[static_cast<size_t>(y) * width + x] = map[static_cast<size_t>(y / vf) * cols + x / hf];
  return result;
}

}  // namespace

// The two variants differ only in the engine buffer that receives the map.
i32 Sgm_RightViewWinnerA(DepthEngine* eng, i16* work, const i16* left) { return RightView(eng, work, left, eng->pTaskMap); }
i32 Sgm_RightViewWinnerB(DepthEngine* eng, i16* work, const i16* left) {
  return RightView(eng, work, left, eng->pWorkBlock);
}
