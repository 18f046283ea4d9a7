/*
 * Finds a disparity for each pixel by sliding a square window of absolute differences over two
 * views, and rates it with a confidence and a texture value. CensusStereo_BlockMatch takes one
 * memory block, splits the rows into bands and gives each band its own slice. A band builds column
 * sums for its first row, then for each further row swaps one row in a ring buffer, slides the
 * window along the column sums and runs the left-right check. The order is fixed: the matcher
 * needs column sums that stand at its row, and the check needs the costs and disparities the
 * matcher just wrote.
 */
#include "refocus/stereo/block_match.h"

#include <simde/arm/neon.h>

#include <cstdlib>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 4;

// A column takes ndisp difference bytes and one texture byte in each of the wsz ring rows, hence
// ndisp + 1.
size_t RingBytes(i32 wsz, i32 width, i32 ndisp) {
  size_t n = static_cast<size_t>(wsz) * width * (ndisp + 1);
  // Rounding to an even size keeps the next band's block 2-byte aligned, which Carve needs for its
  // u16 arrays: 5 * 101 * 17 = 8585 becomes 8586.
  return (n + 1) & ~static_cast<size_t>(1);
}

// Beyond the ring the terms sum to 2 * (2 * W * N + 4 * W + N + 2) bytes, exactly the 16-bit
// entries Carve lays out. A new array there needs its bytes added here.
size_t BandBytes(i32 wsz, i32 width, i32 ndisp) {
  const size_t W = static_cast<size_t>(width);
  const size_t N = static_cast<size_t>(ndisp);
  return RingBytes(wsz, width, ndisp) + 6 * W + 2 * (N * (1 + W) + W * (N + 1)) + 4;
}

// The 16-bit arrays come first and the byte rings last, so an even base address aligns them all
// without padding.
CensusStereo_BlockMatchWork Carve(u8* base, i32 wsz, i32 width, i32 ndisp) {
  const size_t W = static_cast<size_t>(width);
  const size_t N = static_cast<size_t>(ndisp);
  CensusStereo_BlockMatchWork w;
  u16* p = reinterpret_cast<u16*>(base);
  w.pColSad = p;
  p += W * N;
  w.pColTex = p;
  p += W;
  // Starting one entry in makes pSad[-1] and pSad[N] valid, which MatchRow uses as guards for its
  // sub-pixel step.
  w.pSad = p + 1;
  p += N + 2;
  w.pRunSad = p;
  p += W * N;
  w.pMinCost = p;
  p += W;
  w.pOtherCost = p;
  p += W;
  w.pOtherDisp = reinterpret_cast<i16*>(p);
  p += W;
  w.pRingSad = reinterpret_cast<u8*>(p);
  w.pRingTex = w.pRingSad + static_cast<size_t>(wsz) * W * N;
  return w;
}

// Differences and texture values of source row y into ring slot `slot`,
// added to the vertical sums; with `replace` the slot's old values are
// subtracted first.
template <VlPath P>
void EnterRow(const CensusStereo_BlockMatchBandRecord* rec, const CensusStereo_BlockMatchWork* w, const u8* tab,
              i32 y, i32 slot, bool replace) {
  const i32 W = rec->iWidth;
  const i32 N = rec->iNumDisp;
  const u8* l = rec->pL + static_cast<ptrdiff_t>(y) * rec->iLPitch;
  // After this shift, r[x + d] is the right pixel for cost index d. With iMinDisp = 0, N = 16 and
  // x = 20, index 0 reads column 5 (disparity 15) and index 15 reads column 20 (disparity 0).
  const u8* r = rec->pR + static_cast<ptrdiff_t>(y) * rec->iRPitch - rec->iMinDisp - N + 1;
  u8* ring = w->pRingSad + static_cast<size_t>(slot) * W * N;
  u8* ringTex = w->pRingTex + static_cast<size_t>(slot) * W;
  for (i32 x = 0; x < W; ++x) {
    const u8 lv = l[x];
    const u8* rx = r + x;
    u8* rs = ring + static_cast<size_t>(x) * N;
    u16* cs = w->pColSad + static_cast<size_t>(x) * N;
    i32 d = 0;
    if constexpr (P == VL_PATH_NEON) {
      const simde_uint8x16_t lq = simde_vdupq_n_u8(lv);
      for (; d + 16 <= N; d += 16) {
        const simde_uint8x16_t nv = simde_vabdq_u8(lq, simde_vld1q_u8(rx + d));
        simde_uint16x8_t lo = simde_vaddw_u8(simde_vld1q_u16(cs + d), simde_vget_low_u8(nv));
        simde_uint16x8_t hi = simde_vaddw_u8(simde_vld1q_u16(cs + d + 8), simde_vget_high_u8(nv));
        // The slot's old differences have to be read before the store below overwrites them.
        if (replace) {
          const simde_uint8x16_t ov = simde_vld1q_u8(rs + d);
          lo = simde_vsubw_u8(lo, simde_vget_low_u8(ov));
          hi = simde_vsubw_u8(hi, simde_vget_high_u8(ov));
        }
        simde_vst1q_u16(cs + d, lo);
        simde_vst1q_u16(cs + d + 8, hi);
        simde_vst1q_u8(rs + d, nv);
      }
    }
    // Takes the candidates left by the vector loop, or all of them on the C path: with N = 40 the
    // vectors cover 0..31 and this loop 32..39.
    for (; d < N; ++d) {
      const u8 nv = static_cast<u8>(std::abs(static_cast<i32>(lv) - rx[d]));
      u16 s = static_cast<u16>(cs[d] + nv);
      // A wrap in the addition is undone by this subtraction, since both work modulo 65536.
      if (replace) s = static_cast<u16>(s - rs[d]);
      cs[d] = s;
      rs[d] = nv;
    }
    // Texture follows the same ring scheme, with one value per column that depends on the left
    // view alone.
    const u8 t = tab[lv];
    u16 ts = static_cast<u16>(w->pColTex[x] + t);
    if (replace) ts = static_cast<u16>(ts - ringTex[x]);
    w->pColTex[x] = ts;
    ringTex[x] = t;
  }
}

// Removes the values of ring slot `slot` from the vertical sums and clears it
// (a row below the image enters).
void LeaveRow(const CensusStereo_BlockMatchBandRecord* rec, const CensusStereo_BlockMatchWork* w, i32 slot) {
  const size_t W = static_cast<size_t>(rec->iWidth);
  const size_t N = static_cast<size_t>(rec->iNumDisp);
  u8* ring = w->pRingSad + slot * W * N;
  u8* ringTex = w->pRingTex + slot * W;
  for (size_t i = 0; i < W * N; ++i) w->pColSad[i] = static_cast<u16>(w->pColSad[i] - ring[i]);
  for (size_t x = 0; x < W; ++x) w->pColTex[x] = static_cast<u16>(w->pColTex[x] - ringTex[x]);
  // Clearing the slot keeps the rule that the column sums equal the total of all ring slots;
  // values left behind would be subtracted again if the slot were reused.
  std::memset(ring, 0, W * N);
  std::memset(ringTex, 0, W);
}

// S += add - sub over N entries (sub may be null), 16-bit wrap.
template <VlPath P>
void UpdateSums(u16* __restrict s, const u16* __restrict add, const u16* __restrict sub, i32 N) {
  i32 d = 0;
  if constexpr (P == VL_PATH_NEON) {
    for (; d + 16 <= N; d += 16) {
      simde_uint16x8_t a = simde_vaddq_u16(simde_vld1q_u16(s + d), simde_vld1q_u16(add + d));
      simde_uint16x8_t b = simde_vaddq_u16(simde_vld1q_u16(s + d + 8), simde_vld1q_u16(add + d + 8));
      // sub is null while the window still touches the left edge and no column has left it.
      if (sub) {
        a = simde_vsubq_u16(a, simde_vld1q_u16(sub + d));
        b = simde_vsubq_u16(b, simde_vld1q_u16(sub + d + 8));
      }
      simde_vst1q_u16(s + d, a);
      simde_vst1q_u16(s + d + 8, b);
    }
  }
  if (sub) {
    for (; d < N; ++d) s[d] = static_cast<u16>(s[d] + add[d] - sub[d]);
  } else {
    for (; d < N; ++d) s[d] = static_cast<u16>(s[d] + add[d]);
  }
}

// Minimum of s[lo .. hi) starting from m.
template <VlPath P>
u32 RangeMinU16(const u16* s, i32 lo, i32 hi, u32 m) {
  // An empty range returns m unchanged; MatchRow relies on this when the winner has no candidates
  // on one side.
  i32 d = lo;
  if (P == VL_PATH_NEON && hi - lo >= 16) {
    simde_uint16x8_t a0 = simde_vdupq_n_u16(static_cast<u16>(m));
    simde_uint16x8_t a1 = a0;
    for (; d + 16 <= hi; d += 16) {
      a0 = simde_vminq_u16(a0, simde_vld1q_u16(s + d));
      a1 = simde_vminq_u16(a1, simde_vld1q_u16(s + d + 8));
    }
    a0 = simde_vminq_u16(a0, a1);
    simde_uint16x4_t h = simde_vmin_u16(simde_vget_low_u16(a0), simde_vget_high_u16(a0));
    // Two pairwise minimums fold four lanes to two and then to one.
    h = simde_vpmin_u16(h, h);
    h = simde_vpmin_u16(h, h);
    m = simde_vget_lane_u16(h, 0);
  }
  for (; d < hi; ++d) {
    if (s[d] < m) m = s[d];
  }
  return m;
}

// Index of the smallest entry of s[0 .. N), the first among equals.
template <VlPath P>
i32 ArgMinU16(const u16* s, i32 N) {
  // The strict comparison keeps the first of equal entries, and the vector path gives the same
  // answer by searching forward for the minimum value.
  if constexpr (P == VL_PATH_C) {
    i32 m = 0;
    for (i32 d = 1; d < N; ++d) {
      if (s[d] < s[m]) m = d;
    }
    return m;
  } else {
    // Starting from 65535 is harmless: if it is still the result, every entry equals 65535 and
    // index 0 matches.
    const u16 best = static_cast<u16>(RangeMinU16<P>(s, 0, N, 65535));
    i32 d = 0;
    const simde_uint16x8_t bv = simde_vdupq_n_u16(best);
    for (; d + 16 <= N; d += 16) {
      const simde_uint16x8_t e = simde_vorrq_u16(simde_vceqq_u16(simde_vld1q_u16(s + d), bv),
                                                 simde_vceqq_u16(simde_vld1q_u16(s + d + 8), bv));
      const simde_uint16x4_t any = simde_vorr_u16(simde_vget_low_u16(e), simde_vget_high_u16(e));
      // The break leaves d at the start of the block with the match, so the scalar loop below
      // finds the exact index within it.
      if (simde_vget_lane_u64(simde_vreinterpret_u64_u16(any), 0) != 0) break;
    }
    for (; d < N; ++d) {
      if (s[d] == best) return d;
    }
    return 0;
  }
}

}  // namespace

i32 CensusStereo_BlockMatchBandWorkSize(i32 wsz, i32 width, i32 ndisp) {
  return static_cast<i32>(BandBytes(wsz, width, ndisp));
}

i32 CensusStereo_BlockMatchWorkSize(i32 wsz, i32 width, i32 ndisp) {
  // Four band blocks as the dispatcher takes them (each ring rounded up to an
  // even size) plus alignment slack.
  return static_cast<i32>(4 * BandBytes(wsz, width, ndisp) + 16);
}

namespace {

// Each step adds column x + h and drops column x - h - 1, so the work per pixel does not grow with
// the window size.
template <VlPath P>
void MatchRow(const CensusStereo_BlockMatchBandRecord* rec, const CensusStereo_BlockMatchWork* w, i32 y) {
  const i32 W = rec->iWidth;
  const i32 N = rec->iNumDisp;
  const i32 h = rec->iWsz / 2;
  // One whole pixel below the smallest valid value, so a rejected pixel can be told from any
  // match: iMinDisp = 0 gives -16 against a minimum of 0.
  const i16 F = static_cast<i16>((rec->iMinDisp - 1) * 16);
  // Reciprocal of the window area scaled by 2^22, which replaces a division per pixel. For wsz = 5
  // it is 167772, and T = 1000 then gives a texture of 40.
  const u32 texScale = static_cast<u32>(4194304 / (rec->iWsz * rec->iWsz));
  DisparityMapS16* raw = rec->pRawDisp + static_cast<ptrdiff_t>(y) * rec->iDispPitch;
  DisparityMapS16* disp = rec->pDisp + static_cast<ptrdiff_t>(y) * rec->iDispPitch;
  u16* conf = rec->pConf + static_cast<ptrdiff_t>(y) * rec->iConfPitch;
  u8* tex = rec->pTexture + static_cast<ptrdiff_t>(y) * rec->iTexturePitch;
  u16* S = w->pSad;
  const u16* cs = w->pColSad;
  const u16* ct = w->pColTex;

  std::memset(S, 0, sizeof(u16) * static_cast<size_t>(N));
  u16 T = 0;
  // Preloads columns 0 to h - 1; the step for x = 0 adds column h. Columns left of the image are
  // never added.
  for (i32 c = 0; c < h && c < W; ++c) {
    UpdateSums<P>(S, cs + static_cast<size_t>(c) * N, nullptr, N);
    T = static_cast<u16>(T + ct[c]);
  }
  for (i32 x = 0; x < W; ++x) {
    const i32 cin = x + h;
    const i32 cout = x - h - 1;
    const u16* add = cin < W ? cs + static_cast<size_t>(cin) * N : nullptr;
    const u16* sub = cout >= 0 ? cs + static_cast<size_t>(cout) * N : nullptr;
    if (add) {
      UpdateSums<P>(S, add, sub, N);
    } else if (sub) {
      // Only a column leaves: S -= sub.
      i32 d = 0;
      if constexpr (P == VL_PATH_NEON) {
        for (; d + 8 <= N; d += 8)
          simde_vst1q_u16(S + d, simde_vsubq_u16(simde_vld1q_u16(S + d), simde_vld1q_u16(sub + d)));
      }
      for (; d < N; ++d) S[d] = static_cast<u16>(S[d] - sub[d]);
    }
    if (cin < W) T = static_cast<u16>(T + ct[cin]);
    if (cout >= 0) T = static_cast<u16>(T - ct[cout]);

    // Equal costs resolve to the lowest index, which is the largest disparity. The search must
    // come before the guards are written, though it does not read them.
    const i32 m = ArgMinU16<P>(S, N);
    const u16 best = S[m];
    u16 cf = 16384;
    w->pMinCost[x] = best;

    // A lone candidate has no neighbour to mirror, so its own cost fills both guards and the
    // offset q becomes 0.
    if (N == 1) {
      S[-1] = S[0];
      S[1] = S[0];
    } else {
      // Mirroring the inner neighbour makes p equal n when the winner is at either end, so q is 0
      // and the result stays within the searched range.
      S[-1] = S[1];
      S[N] = S[N - 2];
    }
    const i32 p = S[m + 1];
    const i32 n = S[m - 1];
    // k is twice the rise from best to the costlier neighbour, which limits q to -128..128, half a
    // pixel either way. It is 0 when both neighbours equal best, hence the test below.
    const i32 k = p + n - 2 * best + std::abs(p - n);
    const i32 q = k != 0 ? (p - n) * 256 / k : 0;
    // With iMinDisp = 0, N = 16, m = 10, best = 100, p = 140 and n = 120, k is 80 and q is 64. The
    // value is (5 * 256 + 15 + 64) >> 4 = 84, or 5.25 pixels, leaning towards the cheaper
    // neighbour.
    const i32 value = ((rec->iMinDisp + N - 1 - m) * 256 + 15 + q) >> 4;
    raw[x] = static_cast<DisparityMapS16>(value);
    DisparityMapS16 dv = static_cast<DisparityMapS16>(value);

    tex[x] = static_cast<u8>((static_cast<u32>(T) * texScale + 2097152u) >> 22);
    // Low texture replaces the filtered disparity only; raw already holds the unfiltered value.
    if (T < rec->iTextureThreshold) {
      dv = F;
      cf = 0;
    }
    if (rec->iUniquenessRatio > 0) {
      // A best cost of 200 with a ratio of 15 gives 230: a rival at 230 or less rejects the pixel.
      // A ratio of 0 or below turns the test off.
      const u16 thr = static_cast<u16>(best + (best * rec->iUniquenessRatio) / 100);
      // The winner and its direct neighbours are left out, as they belong to the same minimum; the
      // upper bound is exclusive, so this covers 0 to m - 2.
      u32 other = RangeMinU16<P>(S, 0, m - 1 > 0 ? m - 1 : 0, 65535);
      if (m + 2 < N) other = RangeMinU16<P>(S, m + 2, N, other);
      // With no rival at all, other stays 65535, and this flag stops it from rejecting when thr is
      // 65535 too.
      const bool anyOther = (m - 1 > 0) || (m + 2 < N);
      if (anyOther && other <= thr) {
        dv = F;
        cf = 0;
      }
    }
    disp[x] = dv;
    conf[x] = cf;
  }
}

}  // namespace

void CensusStereo_BlockMatchRow(const CensusStereo_BlockMatchBandRecord* rec, const CensusStereo_BlockMatchWork* w,
                                i32 y) {
  VlSimd_Pick(VL_K_STEREO_BLOCK_MATCH, MatchRow<VL_PATH_C>, MatchRow<VL_PATH_NEON>)(rec, w, y);
}

void CensusStereo_BlockMatchLRCheck(const CensusStereo_BlockMatchBandRecord* rec,
                                    const CensusStereo_BlockMatchWork* w, i32 y) {
  const i32 W = rec->iWidth;
  const i32 F = (rec->iMinDisp - 1) * 16;
  const i32 base = rec->iMinDisp * 16;
  const DisparityMapS16* disp = rec->pDisp + static_cast<ptrdiff_t>(y) * rec->iDispPitch;
  u16* conf = rec->pConf + static_cast<ptrdiff_t>(y) * rec->iConfPitch;
  u16* oc = w->pOtherCost;
  i16* od = w->pOtherDisp;
  // The buffers are reset for each row; F marks a column of the other view that no match has
  // claimed.
  for (i32 c = 0; c < W; ++c) {
    od[c] = static_cast<i16>(F);
    oc[c] = 65535;
  }
  for (i32 x = 0; x < W; ++x) {
    const i32 d = disp[x];
    if (d < base) continue;
    // Maps the match to its column in the other view, counted without iMinDisp and rounded to the
    // nearest: x = 20 and d - base = 84 give 20 - 5 = 15.
    const i32 c = x - ((d - base + 8) >> 4);
    // Several pixels may land on one column; the cheapest keeps it, and at equal cost the one
    // further left.
    if (c >= 0 && c < W && oc[c] > w->pMinCost[x]) {
      oc[c] = w->pMinCost[x];
      od[c] = static_cast<i16>(d);
    }
  }
  const i32 tol = rec->iTolerance;
  for (i32 x = 0; x < W; ++x) {
    const i32 d = disp[x];
    if (d < base) continue;
    // c0 and c1 round the offset down and up, so x = 20 with 84 sixteenths tests columns 15 and
    // 14.
    const i32 c0 = x - ((d - base) >> 4);
    const i32 c1 = x - ((d - base + 15) >> 4);
    if (c0 < 0 || c0 >= W || c1 < 0 || c1 >= W) continue;
    // Confidence drops only if both columns are claimed and both differ by more than the
    // tolerance, so an unclaimed column never counts against a pixel. The disparity itself is
    // kept.
    if (od[c0] > F && od[c1] > F && std::abs(od[c0] - d) > tol && std::abs(od[c1] - d) > tol) {
      conf[x] = static_cast<u16>(conf[x] >> 1);
    }
  }
}

namespace {

template <VlPath P>
void MatchBand(const CensusStereo_BlockMatchBandRecord* rec, u8* work, i32 rowStart, i32 rowEnd) {
  if (rowStart >= rowEnd) return;
  const i32 W = rec->iWidth;
  const i32 N = rec->iNumDisp;
  const i32 wsz = rec->iWsz;
  // The first window fills 2 * h + 1 slots, which matches the wsz slots of the ring for an odd
  // wsz.
  const i32 h = wsz / 2;
  const i32 rows = rec->iRows;
  const CensusStereo_BlockMatchWork w = Carve(work, wsz, W, N);

  u8 tab[256];
  for (i32 v = 0; v < 256; ++v) tab[v] = static_cast<u8>(std::abs(v - rec->iCap));
  // EnterRow only adds to these sums, so they must start at zero; the work block is not assumed to
  // be cleared.
  std::memset(w.pColSad, 0, sizeof(u16) * static_cast<size_t>(W) * N);
  std::memset(w.pColTex, 0, sizeof(u16) * static_cast<size_t>(W));
  std::memset(w.pSad - 1, 0, sizeof(u16) * static_cast<size_t>(N + 2));

  // Window of the first row; rows outside the image count nothing.
  for (i32 y = rowStart - h; y <= rowStart + h; ++y) {
    const i32 slot = y - rowStart + h;
    if (y < 0 || y >= rows) {
      // These slots are zeroed because later rows subtract whatever their slot holds.
      std::memset(w.pRingSad + static_cast<size_t>(slot) * W * N, 0, static_cast<size_t>(W) * N);
      std::memset(w.pRingTex + static_cast<size_t>(slot) * W, 0, static_cast<size_t>(W));
    } else {
      EnterRow<P>(rec, &w, tab, y, slot, false);
    }
  }
  MatchRow<P>(rec, &w, rowStart);
  CensusStereo_BlockMatchLRCheck(rec, &w, rowStart);
  for (i32 y = rowStart + 1; y < rowEnd; ++y) {
    // Picks the slot of the row that leaves. With rowStart = 10 and wsz = 5, the step to y = 11
    // brings in row 13 at slot 5 % 5 = 0, which held row 8.
    const i32 slot = (y + h - rowStart + h) % wsz;
    if (y + h < rows) {
      EnterRow<P>(rec, &w, tab, y + h, slot, true);
    } else {
      LeaveRow(rec, &w, slot);
    }
    MatchRow<P>(rec, &w, y);
    CensusStereo_BlockMatchLRCheck(rec, &w, y);
  }
}

// Adapts MatchBand to the pool's task signature; the record carries the band's memory and row
// range.
template <VlPath P>
void BandTask(void* arg) {
  const auto* rec = static_cast<const CensusStereo_BlockMatchBandRecord*>(arg);
  MatchBand<P>(rec, rec->pWork, rec->iRowStart, rec->iRowEnd);
}

}  // namespace

void CensusStereo_BlockMatchBand(const CensusStereo_BlockMatchBandRecord* rec, u8* work, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_BLOCK_MATCH, MatchBand<VL_PATH_C>, MatchBand<VL_PATH_NEON>)(rec, work, rowStart, rowEnd);
}

i32 CensusStereo_BlockMatch(WorkerPool* pool, MemHandle mem, const u8* L, i32 Lpitch, const u8* R, i32 Rpitch,
                            DisparityMapS16* rawDisp, DisparityMapS16* disp, i32 dispPitch, u16* confidence,
                            i32 confidencePitch, u8* texture, i32 texturePitch, i32 rows, i32 width, i32 wsz,
                            i32 cap, i32 textureThreshold, i32 uniquenessRatio, i32 tolerance, i32 mindisp,
                            i32 ndisp) {
  const size_t band = BandBytes(wsz, width, ndisp);
  const i32 bands = pool ? kBands : 1;
  // A single allocation serves all bands, one slice of band bytes each, so there is one failure to
  // handle before any output is written.
  u8* work = static_cast<u8*>(MMemAlloc(mem, band * bands));
  if (!work) return VL_NO_MEMORY;
  const CensusStereo_BlockMatchBandRecord proto{0,
                                                L,
                                                Lpitch,
                                                R,
                                                Rpitch,
                                                rawDisp,
                                                disp,
                                                dispPitch,
                                                confidence,
                                                confidencePitch,
                                                texture,
                                                texturePitch,
                                                rows,
                                                width,
                                                wsz,
                                                cap,
                                                textureThreshold,
                                                uniquenessRatio,
                                                tolerance,
                                                mindisp,
                                                ndisp,
                                                work,
                                                0,
                                                0};
  VlBand_RunRows(pool, VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_BLOCK_MATCH, BandTask<VL_PATH_C>, BandTask<VL_PATH_NEON>),
                 proto, rows, bands, false, [&](CensusStereo_BlockMatchBandRecord& r, VlRowBand b, i32 i) {
                   r.iBand = i;
                   // Separate slices let bands run at once: a band rebuilds its own sums from rows
                   // above its start instead of taking them from its neighbour.
                   r.pWork = work + band * static_cast<size_t>(i);
                   r.iRowStart = b.first;
                   r.iRowEnd = b.end;
                 });
  // Freeing here relies on VlBand_RunRows having finished all bands when it returns.
  MMemFree(mem, work);
  return VL_OK;
}
