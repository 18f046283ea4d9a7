// The band pass shared by the 8-bit and 16-bit streaming guided filters
// (hdr_gfstream.h, hdrpipe/hdr_gfbands.h), written once over the job type and
// the input sample type. Internal to the filters.
#ifndef VORLUNE_HDR_HDR_GFSTREAM_PASS_H
#define VORLUNE_HDR_HDR_GFSTREAM_PASS_H

#include "hdr/hdr_gfstream.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

namespace vlhdr {

inline i32 ClampI32(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline size_t GfSumLength(i32 r, i32 W) {
  return (static_cast<size_t>(W) + 2 * static_cast<size_t>(r) + 2 + 7) & ~size_t(7);
}

// Takes the job's six column-sum rows (four for the window sums, two for the
// coefficient sums, the latter cleared) from two blocks of `mem`, each row
// with `r` columns of margin on both sides. False when a block is missing;
// the blocks stay in *in and *co for the job's release either way.
template <typename Job>
bool GfTakeSumRows(MemHandle mem, Job* j, i32 r, size_t len, i32** in, i32** co) {
  *in = static_cast<i32*>(MMemAlloc(mem, 4 * len * sizeof(i32)));
  *co = static_cast<i32*>(MMemAlloc(mem, 2 * len * sizeof(i32)));
  if (*in) {
    j->sumII = *in + r;
    j->sumIp = *in + len + r;
    j->sumI = *in + 2 * len + r;
    j->sumP = *in + 3 * len + r;
  }
  if (*co) {
    MMemSet(*co, 0, 2 * len * sizeof(i32));
    j->sumA = *co + r;
    j->sumB = *co + len + r;
  }
  return *in && *co;
}

// The coefficient rule of the box-filter form, in double precision.
inline void GfCoefDouble(i64 Sp, i64 SI, i64 SIp, i64 SII, i32 N, i32 maxv, double inv, double eps, i32* A, i32* B) {
  if (Sp <= 0 || Sp >= static_cast<i64>(maxv) * N) {
    *A = 0;
    *B = static_cast<i32>((Sp * 16) / N);
    return;
  }
  const double mI = SI * inv, mp = Sp * inv;
  const double var = SII * inv - mI * mI;
  const double cov = SIp * inv - mI * mp;
  const double a = cov / (var + eps);
  const double b = mp - a * mI;
  *A = a > 32.0 ? 32768 : (a < -32.0 ? -32768 : static_cast<i32>(a * 1024));
  *B = b > 4096.0 ? 65536 : (b < -4096.0 ? -65536 : static_cast<i32>(b * 16));
}

// One pass over a bound band. `fetch(slot, y)` loads guide and input row y
// into `slot` of the two rings; `coef(Sp, SI, SIp, SII, &A, &B)` gives one
// pixel's coefficients; `store(o, x, ma, mb)` receives the window means of
// output row o (band coordinates) column x.
//
// Coefficient rows go into slot rr + 1 of their rings, which rotate once per
// row: slot rr + 1 - m then holds row t - m. The column sums cover rows
// t - 2rr .. t, with rows above the band equal to its first row (all slots
// start as copies of it) and rows below equal to its last (copied on), so
// output row t - rr is complete as soon as row t exists.
template <typename Job, typename InT, typename Fetch, typename Coef, typename Store>
void GfStreamPass(Job* j, i32 rr, InT** inRing, Fetch fetch, Coef coef, Store store) {
  const i32 W = j->width, H = j->height, r = j->radius, N = j->area;
  if (W <= 0 || H <= 0) return;
  u8** gRing = j->guideRing;
  i32* sII = j->sumII;
  i32* sIp = j->sumIp;
  i32* sI = j->sumI;
  i32* sP = j->sumP;
  i32* cA = j->sumA;
  i32* cB = j->sumB;
  i32** rA = j->ringA;
  i32** rB = j->ringB;
  for (i32 t = 0; t < H + rr; ++t) {
    i32* a = rA[rr + 1];
    i32* b = rB[rr + 1];
    if (t < H) {
      i64 Sp = 0, SI = 0, SIp = 0, SII = 0;
      for (i32 k = -rr; k <= rr; ++k) {
        Sp += sP[k];
        SI += sI[k];
        SIp += sIp[k];
        SII += sII[k];
      }
      for (i32 x = 0; x < W; ++x) {
        coef(Sp, SI, SIp, SII, &a[x], &b[x]);
        if (x + 1 < W) {
          const i32 in = x + rr + 1, out = x - rr;
          Sp += sP[in] - sP[out];
          SI += sI[in] - sI[out];
          SIp += sIp[in] - sIp[out];
          SII += sII[in] - sII[out];
        }
      }
      for (i32 k = 1; k <= rr; ++k) {
        a[-k] = a[0];
        b[-k] = b[0];
        a[W - 1 + k] = a[W - 1];
        b[W - 1 + k] = b[W - 1];
      }
      if (t + 1 < H) {
        const i32 ny = ClampI32(j->top + t + rr + 1, 0, j->planeHeight - 1);
        fetch(rr + 1, ny);
        const u8* gn = gRing[rr + 1];
        const u8* go = gRing[-rr];
        const InT* pn = inRing[rr + 1];
        const InT* po = inRing[-rr];
        for (i32 i = -rr; i < W + rr; ++i) {
          const i32 In = gn[i], Pn = pn[i], Io = go[i], Po = po[i];
          sII[i] += In * In - Io * Io;
          sIp[i] += In * Pn - Io * Po;
          sI[i] += In - Io;
          sP[i] += Pn - Po;
        }
        HdrRowRing_Rotate(gRing, r);
        HdrRowRing_Rotate(inRing, r);
      }
    } else {
      const i32* la = rA[rr];
      const i32* lb = rB[rr];
      for (i32 i = -rr; i < W + rr; ++i) {
        a[i] = la[i];
        b[i] = lb[i];
      }
    }
    if (t == 0) {
      for (i32 k = -rr; k <= rr; ++k) {
        for (i32 i = -rr; i < W + rr; ++i) {
          rA[k][i] = a[i];
          rB[k][i] = b[i];
        }
      }
      for (i32 i = -rr; i < W + rr; ++i) {
        cA[i] = (2 * rr + 1) * a[i];
        cB[i] = (2 * rr + 1) * b[i];
      }
    } else {
      const i32* oa = rA[-rr];
      const i32* ob = rB[-rr];
      for (i32 i = -rr; i < W + rr; ++i) {
        cA[i] += a[i] - oa[i];
        cB[i] += b[i] - ob[i];
      }
    }
    if (t >= rr) {
      const i32 o = t - rr;
      i64 SA = 0, SB = 0;
      for (i32 k = -rr; k <= rr; ++k) {
        SA += cA[k];
        SB += cB[k];
      }
      for (i32 x = 0; x < W; ++x) {
        store(o, x, static_cast<i32>(SA / N), static_cast<i32>(SB / N));
        if (x + 1 < W) {
          SA += cA[x + rr + 1] - cA[x - rr];
          SB += cB[x + rr + 1] - cB[x - rr];
        }
      }
    }
    HdrRowRing_Rotate(rA, r);
    HdrRowRing_Rotate(rB, r);
  }
}

}  // namespace vlhdr

#endif
