// Test rig of the three-plane 4:2:0 merge: the shared merge rig (context,
// tables, grids, slot rows, a 1:4:16 photo bracket) with the bracket's
// chroma split into separate U and V planes (exact-size heap vectors, pitch
// w / 2), the merge's U and V output planes and the 16-bit result planes.
#ifndef VORLUNE_TESTS_HDRFRONT_MERGE_MERGE601_RIG_H
#define VORLUNE_TESTS_HDRFRONT_MERGE_MERGE601_RIG_H

#include <vector>

#include "hdrfront/merge/hdr_merge_601.h"
#include "merge_rig.h"

namespace m601 {

struct Rig601 : mergetest::Rig {
  int CW, CH;                            // chroma plane size
  std::vector<std::vector<u8>> u, v;     // per frame, CW * CH
  std::vector<u8> outU, outV;            // CW * CH

  Rig601(int w, int h) : Rig(w, h), CW(w / 2), CH(h / 2) {
    u.resize(3);
    v.resize(3);
    for (int k = 0; k < 3; ++k) {
      u[k].resize((size_t)CW * CH);
      v[k].resize((size_t)CW * CH);
      // The shared bracket is NV21 (V first).
      for (int r = 0; r < CH; ++r)
        for (int c = 0; c < CW; ++c) {
          v[k][(size_t)r * CW + c] = frames[k].c[(size_t)r * W + 2 * c];
          u[k][(size_t)r * CW + c] = frames[k].c[(size_t)r * W + 2 * c + 1];
        }
    }
    outU.assign((size_t)CW * CH, 0);
    outV.assign((size_t)CW * CH, 0);
    ctx->outChroma = outU.data();
    ctx->outChromaV = outV.data();
  }

  void Planes3(u8* l[3], u8* pu[3], u8* pv[3]) {
    for (int k = 0; k < 3; ++k) {
      l[k] = frames[k].y.data();
      pu[k] = u[k].data();
      pv[k] = v[k].data();
    }
  }

  i32 Job601(u32 index, i32 first, i32 end, HdrProgressFn cb = nullptr, void* user = nullptr) {
    u8 *l[3], *pu[3], *pv[3];
    Planes3(l, pu, pv);
    const vlfront::HdrRowJob job{index, first, end, first - rect.top};
    return HdrGain_Merge601(&job, ctx, l, W, H, W, pu, CW, pv, CW, &rect, nullptr, nullptr, cb, user, 0);
  }
  i32 All601() {
    for (u32 i = 0; i < 8; ++i) {
      u32 j[4];
      HdrFront_SplitRows(ctx, j, (i32)i, 8);
      const i32 st = Job601(i, (i32)j[1], (i32)j[2]);
      if (st) return st;
    }
    return 0;
  }
  void ClearOut() {
    outY.assign(outY.size(), 0);
    outU.assign(outU.size(), 0);
    outV.assign(outV.size(), 0);
  }
};

// 16-bit result planes: full height (split false) or parity planes with
// rings and first-block buffers (split true).
struct Planes16 {
  std::vector<u16> yE, yO, uE, uO, vE, vO, ringY[2], ringU[2], ringV[2], fY, fU, fV;
};

inline void Attach16(Rig601& r, Planes16& p, bool split) {
  const size_t W = r.W, CW = r.CW, H = r.rect.height;
  HdrFrontContext* c = r.ctx;
  if (!split) {
    p.yE.assign(W * H, 0);
    p.uE.assign(CW * (H / 2), 0);
    p.vE.assign(CW * (H / 2), 0);
    c->resultLumaEven = p.yE.data();
    c->resultChromaEven = p.uE.data();
    c->resultChromaVEven = p.vE.data();
    c->resultLumaOdd = c->resultChromaOdd = c->resultChromaVOdd = nullptr;
    return;
  }
  p.yE.assign(W * ((H + 1) / 2), 0);
  p.yO.assign(W * (H / 2), 0);
  p.uE.assign(CW * ((H + 3) / 4), 0);
  p.uO.assign(CW * ((H + 1) / 4), 0);
  p.vE.assign(CW * ((H + 3) / 4), 0);
  p.vO.assign(CW * ((H + 1) / 4), 0);
  c->resultLumaEven = p.yE.data();
  c->resultLumaOdd = p.yO.data();
  c->resultChromaEven = p.uE.data();
  c->resultChromaOdd = p.uO.data();
  c->resultChromaVEven = p.vE.data();
  c->resultChromaVOdd = p.vO.data();
  for (int s = 0; s < 2; ++s) {
    p.ringY[s].assign(W * 128, 0);
    p.ringU[s].assign(CW * 65, 0);
    p.ringV[s].assign(CW * 65, 0);
    c->ringLuma[s] = p.ringY[s].data();
    c->ringChroma[s] = p.ringU[s].data();
    c->ringChromaV[s] = p.ringV[s].data();
  }
  p.fY.assign(W * 128, 0);
  p.fU.assign(CW * 64, 0);
  p.fV.assign(CW * 64, 0);
  c->firstBlockLuma = p.fY.data();
  c->firstBlockChroma = p.fU.data();
  c->firstBlockChromaV = p.fV.data();
}

inline i32 Run16(Rig601& r, HdrProgressFn cb = nullptr, void* user = nullptr) {
  u8 *l[3], *pu[3], *pv[3];
  r.Planes3(l, pu, pv);
  return HdrMerge_Run16Bit601(r.ctx, l, 3, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, cb, user);
}

inline i32 Whole16(Rig601& r, HdrProgressFn cb = nullptr, void* user = nullptr) {
  u8 *l[3], *pu[3], *pv[3];
  r.Planes3(l, pu, pv);
  return HdrGain_ApplyWhole601(nullptr, r.ctx, l, 3, r.W, r.H, r.W, pu, r.CW, pv, r.CW, &r.rect, nullptr, nullptr,
                               cb, user);
}

// Row y of luma / chroma row c of the parity planes.
inline u16 SplitY(const Rig601& r, const Planes16& p, int y, int x) {
  return ((y & 1) ? p.yO : p.yE)[(size_t)(y >> 1) * r.W + x];
}
inline u16 SplitU(const Rig601& r, const Planes16& p, int c, int x) {
  return ((c & 1) ? p.uO : p.uE)[(size_t)(c >> 1) * r.CW + x];
}
inline u16 SplitV(const Rig601& r, const Planes16& p, int c, int x) {
  return ((c & 1) ? p.vO : p.vE)[(size_t)(c >> 1) * r.CW + x];
}

// Differences between split planes and unsplit planes over the rectangle.
inline int SplitVsUnsplit(const Rig601& r, const Planes16& s, const Planes16& u) {
  int bad = 0;
  for (int y = 0; y < r.rect.height; ++y)
    for (int x = 0; x < r.rect.width; ++x) bad += SplitY(r, s, y, x) != u.yE[(size_t)y * r.W + x];
  for (int c = 0; c < r.rect.height / 2; ++c)
    for (int x = 0; x < r.rect.width / 2; ++x) {
      bad += SplitU(r, s, c, x) != u.uE[(size_t)c * r.CW + x];
      bad += SplitV(r, s, c, x) != u.vE[(size_t)c * r.CW + x];
    }
  return bad;
}

inline void OneHot(mergetest::Rig& r, int which) {
  r.FillGrid(r.wRefG, which == 1 ? 256 : 0);
  r.FillGrid(r.wAG, which == 0 ? 256 : 0);
  r.FillGrid(r.wBG, which == 2 ? 256 : 0);
}

// Column-constant grids with zero stretches (both frames switch on and off
// along a row, every row of a column expands alike).
inline void BusyGrids(mergetest::Rig& r, uint32_t seed) {
  cv::RNG rng(seed);
  std::vector<i16> a(r.gcols), b(r.gcols), ref(r.gcols), hl(r.gcols), off(r.gcols);
  for (int c = 0; c < r.gcols; ++c) {
    a[c] = (c % 5 == 1 || c % 5 == 2) ? 0 : (i16)rng.uniform(0, 257);
    b[c] = (c % 7 < 3) ? 0 : (i16)rng.uniform(0, 257);
    ref[c] = (i16)rng.uniform(0, 257);
    hl[c] = (i16)rng.uniform(0, 257);
    off[c] = (i16)rng.uniform(-60, 61);
  }
  r.ColumnGrid(r.wAG, a);
  r.ColumnGrid(r.wBG, b);
  r.ColumnGrid(r.wRefG, ref);
  r.ColumnGrid(r.hlG, hl);
  r.ColumnGrid(r.hlOffG, off);
  for (auto& x : off) x = (i16)(-x / 2);
  r.ColumnGrid(r.shadowG, off);
}

inline int Sat12(int v) { return v < 0 ? 0 : (v > 4095 ? 4095 : v); }

}  // namespace m601

#endif
