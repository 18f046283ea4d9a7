// The 4:2:2 merge fixture (m422_fixture.h) with the frames also held as
// 0x603 planes: luma W x H, U and V (W / 2) x H, taken from the logical
// chroma samples (U at even, V at odd columns of a pair). 8-bit and 16-bit
// outputs of the three-plane layout at exact sizes.
#ifndef VORLUNE_TESTS_HDRFRONT_MERGE_M603_FIXTURE_H
#define VORLUNE_TESTS_HDRFRONT_MERGE_M603_FIXTURE_H

#include <cstdint>
#include <vector>

#include "hdrfront/merge/hdr_merge_603.h"
#include "m422_fixture.h"

namespace m603 {

struct Fixture : m422::Fixture {
  int CW;  // chroma plane width and pitch
  std::vector<uint8_t> U[3], V[3];
  std::vector<uint8_t> outY, outU, outV;
  std::vector<uint16_t> rY[2], rU[2], rV[2], ringY[8], ringU[8], ringV[8], fbY, fbU, fbV;

  Fixture(int w, int h, unsigned seed) : m422::Fixture(w, h, seed), CW(w / 2) { Split(); }

  // The 0x603 planes from the logical samples (call again after changing Y/C).
  void Split() {
    for (int f = 0; f < 3; ++f) {
      U[f].assign((size_t)CW * H, 0);
      V[f].assign((size_t)CW * H, 0);
      for (int y = 0; y < H; ++y)
        for (int c = 0; c < CW; ++c) {
          U[f][(size_t)y * CW + c] = C[f][(size_t)y * W + 2 * c];
          V[f][(size_t)y * CW + c] = C[f][(size_t)y * W + 2 * c + 1];
        }
    }
  }

  void Outputs8() {
    outY.assign((size_t)W * H, 0);
    outU.assign((size_t)CW * H, 0);
    outV.assign((size_t)CW * H, 0);
    c.outLuma = outY.data();
    c.outChroma = outU.data();
    c.outChromaV = outV.data();
  }

  // 16-bit results: parity planes with rings and first blocks, or unsplit.
  void Outputs16(bool split) {
    const int rows = split ? (H + 1) / 2 : H;
    for (int p = 0; p < 2; ++p) {
      rY[p].assign(p == 1 && !split ? 0 : (size_t)rows * W, 0xBEEF);
      rU[p].assign(p == 1 && !split ? 0 : (size_t)rows * CW, 0xBEEF);
      rV[p].assign(p == 1 && !split ? 0 : (size_t)rows * CW, 0xBEEF);
    }
    c.resultLumaEven = rY[0].data();
    c.resultChromaEven = rU[0].data();
    c.resultChromaVEven = rV[0].data();
    c.resultLumaOdd = split ? rY[1].data() : nullptr;
    c.resultChromaOdd = split ? rU[1].data() : nullptr;
    c.resultChromaVOdd = split ? rV[1].data() : nullptr;
    for (int s = 0; s < 8; ++s) {
      ringY[s].assign(split ? (size_t)128 * W : 0, 0);
      ringU[s].assign(split ? (size_t)128 * CW : 0, 0);
      ringV[s].assign(split ? (size_t)128 * CW : 0, 0);
      c.ringLuma[s] = split ? ringY[s].data() : nullptr;
      c.ringChroma[s] = split ? ringU[s].data() : nullptr;
      c.ringChromaV[s] = split ? ringV[s].data() : nullptr;
    }
    fbY.assign(split ? (size_t)128 * W : 0, 0);
    fbU.assign(split ? (size_t)128 * CW : 0, 0);
    fbV.assign(split ? (size_t)128 * CW : 0, 0);
    c.firstBlockLuma = split ? fbY.data() : nullptr;
    c.firstBlockChroma = split ? fbU.data() : nullptr;
    c.firstBlockChromaV = split ? fbV.data() : nullptr;
  }

  struct Lists {
    u8* y[3];
    u8* u[3];
    u8* v[3];
  };
  Lists Planes() {
    Lists l;
    for (int f = 0; f < 3; ++f) {
      l.y[f] = Y[f].empty() ? nullptr : luma[f].data();
      l.u[f] = U[f].data();
      l.v[f] = V[f].data();
    }
    return l;
  }

  i32 Merge(const vlfront::HdrRowJob& job, HdrProgressFn cb = nullptr, void* user = nullptr) {
    const HdrWorkRect rect = Rect();
    Lists l = Planes();
    return HdrGain_Merge603(&job, &c, l.y, 3, W, H, W, l.u, CW, l.v, CW, &rect, nullptr, nullptr, cb, user);
  }
  i32 MergeAll() { return Merge(vlfront::HdrRowJob{0, 0, H & ~1, 0}); }
  i32 MergeWhole(MemHandle mem, HdrProgressFn cb = nullptr, void* user = nullptr) {
    const HdrWorkRect rect = Rect();
    Lists l = Planes();
    return HdrGain_MergeWhole603(mem, &c, l.y, 3, W, H, W, l.u, CW, l.v, CW, &rect, nullptr, nullptr, cb, user);
  }
  i32 Apply(const vlfront::HdrRowJob& job, HdrProgressFn cb = nullptr, void* user = nullptr) {
    const HdrWorkRect rect = Rect();
    Lists l = Planes();
    return HdrGain_Apply603(&job, &c, l.y, 3, W, H, W, l.u, CW, l.v, CW, &rect, nullptr, nullptr, cb, user);
  }
  i32 ApplyAll() { return Apply(vlfront::HdrRowJob{0, 0, H & ~1, 0}); }
  i32 Save(HdrProgressFn cb = nullptr, void* user = nullptr) {
    const HdrWorkRect rect = Rect();
    Lists l = Planes();
    const vlfront::HdrRowJob job{1, 0, 0, 0};
    return HdrGain_SaveBandRows603(&job, &c, l.y, 3, W, H, W, l.u, CW, l.v, CW, &rect, nullptr, nullptr, cb, user);
  }
  i32 Run16(HdrProgressFn cb = nullptr, void* user = nullptr) {
    const HdrWorkRect rect = Rect();
    Lists l = Planes();
    return HdrMerge_Run16Bit603(&c, l.y, 3, W, H, W, l.u, CW, l.v, CW, &rect, cb, user);
  }

  int OutY(int x, int y) const { return outY[(size_t)y * W + x]; }
  // Logical chroma sample (U at even, V at odd columns) of the 8-bit result.
  int OutC(int x, int y) const {
    return (x & 1) ? outV[(size_t)y * CW + (x >> 1)] : outU[(size_t)y * CW + (x >> 1)];
  }
  // 16-bit result sample of row y from the unsplit (split false) or parity planes.
  int ResY(bool split, int x, int y) const {
    return split ? rY[y & 1][(size_t)(y >> 1) * W + x] : rY[0][(size_t)y * W + x];
  }
  int ResC(bool split, int x, int y) const {
    const std::vector<uint16_t>* pl = (x & 1) ? rV : rU;
    return split ? pl[y & 1][(size_t)(y >> 1) * CW + (x >> 1)] : pl[0][(size_t)y * CW + (x >> 1)];
  }
};

}  // namespace m603

#endif
