// The analysis results handed to the 0x801/0x802 merge as its fine-map mode:
// correction planes (result - source + 256), chroma offset planes, the dark
// frame's guided-filter model and the ghost weights, in the bordered layout
// the correction-row stage leaves. The merged frame is compared with a
// brute-force loop written from the rules: the 8-pixel grid placement (sample
// (j, i) at pixel (8 j - 4, 8 i - 4), floors of the bilinear value), the
// weight maps' upsampling, the weights normalised to 256, the curves the
// corrections were taken against, and the fine-map blend. Also: the selection
// rule on each side of every condition, one thread against eight, fields and
// blocks given back after the merge, allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/merge/merge_rig.h"
#include "hdrfront/output/hdr_fine_maps.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/output_shot.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

constexpr int kW = 320, kH = 240;

i64 FloorDiv64(i64 v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
int Sat8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int Sat12(int v) { return v < 0 ? 0 : (v > 4095 ? 4095 : v); }

// The merge's frames as an ImageFrame list over copies of the rig's planes.
struct Frames {
  std::vector<u8> y[3], c[3];
  ImageFrame f[3]{};
  explicit Frames(const mergetest::Rig& r, u32 fmt = 0x802) {
    for (int k = 0; k < 3; ++k) {
      y[k] = r.frames[k].y;
      c[k] = r.frames[k].c;
      f[k].uPixFmt = fmt;
      f[k].iWidth = r.W;
      f[k].iHeight = r.H;
      f[k].pu8Plane[0] = y[k].data();
      f[k].pu8Plane[1] = c[k].data();
      f[k].iPitch[0] = f[k].iPitch[1] = r.W;
    }
  }
};

// A processed shot's planes at work-frame size (the input's (size / 16) * 2),
// bordered like the correction-row stage leaves them; the ghost weights with
// a pitch wider than the plane.
struct FineShot {
  mergetest::Rig r;
  int pw, ph, pitch;
  std::vector<i16> corr[3], extra[6], coefA;
  std::vector<i32> coefB;
  std::vector<i16> weight[3];  // reference, dark, bright (pitch)
  std::vector<u16> refCurve, darkCurve;

  // Plane (w x h values v(j, i)) into the bordered layout: value (j, i) at
  // sample (j + 1, i + 1), the border repeating the nearest edge value.
  template <typename T, typename F>
  std::vector<T> Bordered(F v) const {
    std::vector<T> g((size_t)(pw + 2) * (ph + 2));
    for (int i = 0; i < ph + 2; ++i)
      for (int j = 0; j < pw + 2; ++j)
        g[(size_t)i * (pw + 2) + j] = (T)v(std::min(std::max(j - 1, 0), pw - 1), std::min(std::max(i - 1, 0), ph - 1));
    return g;
  }

  FineShot(int w = kW, int h = kH) : r(w, h), pw((w / 16) * 2), ph((h / 16) * 2), pitch(pw + 6) {
    HdrFrontContext* c = r.ctx;
    c->iDarkIdx = 0;
    c->iRefIdx = 1;
    c->iBrightIdx = 2;
    c->iDetailFlag = 1;
    c->iGreyBits = 10;  // the depth the fusion's grey samples were made in
    c->iPlaneW = pw;
    c->iPlaneH = ph;
    c->iPlanePitch = pitch;
    // The fine-map mode's tone table: present (the driver checks it), not
    // read by this family's fine-map kernels.
    c->fineToneLut = r.tone.data();
    refCurve.resize(256);
    darkCurve.resize(256);
    for (int v = 0; v < 256; ++v) {
      refCurve[v] = (u16)std::min(v + 5, 255);
      darkCurve[v] = (u16)std::min(v + v / 3 + 12, 255);  // lifts the dark frame toward the reference
    }
    c->pu16RefCurve = refCurve.data();
    c->pu16DarkCurve = darkCurve.data();
    // Constant corrections at first (each test sets its own).
    SetCorr([](int, int) { return 256; }, [](int, int) { return 256; }, [](int, int) { return 256; });
    for (auto& e : extra) e = Bordered<i16>([](int, int) { return 0; });
    SetWeights([](int, int) { return 64; }, [](int, int) { return 128; }, [](int, int) { return 64; });
    coefA = Bordered<i16>([](int, int) { return 0; });
    coefB = Bordered<i32>([](int, int) { return 0; });
    Point();
  }
  template <typename F0, typename F1, typename F2>
  void SetCorr(F0 ref, F1 dark, F2 bright) {
    corr[0] = Bordered<i16>(ref);
    corr[1] = Bordered<i16>(dark);
    corr[2] = Bordered<i16>(bright);
  }
  template <typename F0, typename F1, typename F2>
  void SetWeights(F0 ref, F1 dark, F2 bright) {
    for (auto& w : weight) w.assign((size_t)pitch * ph, -7);  // the pitch's spare elements are never read
    for (int i = 0; i < ph; ++i)
      for (int j = 0; j < pw; ++j) {
        weight[0][(size_t)i * pitch + j] = (i16)ref(j, i);
        weight[1][(size_t)i * pitch + j] = (i16)dark(j, i);
        weight[2][(size_t)i * pitch + j] = (i16)bright(j, i);
      }
  }
  void Point() {
    HdrFrontContext* c = r.ctx;
    c->pi16CorrRef = corr[0].data();
    c->pi16CorrDark = corr[1].data();
    c->pi16CorrBright = corr[2].data();
    for (int k = 0; k < 6; ++k) c->api16CorrExtra[k] = extra[k].data();
    c->pi16CoefA = coefA.data();
    c->pu32CoefB = reinterpret_cast<u32*>(coefB.data());
    c->pi16WeightRef = weight[0].data();
    c->pi16WeightDark = weight[1].data();
    c->pi16WeightBright = weight[2].data();
  }

  // Bordered 8-pixel grid at pixel (x, y): the floor of the bilinear value
  // between the samples around (x + 4, y + 4) / 8, the lower row clamped.
  template <typename T>
  i64 Grid8(const std::vector<T>& g, int x, int y) const {
    const int st = pw + 2, rows = ph + 2;
    const int u = x + 4, v = y + 4, j = u >> 3, fx = u & 7, i = v >> 3, fy = v & 7;
    const int i2 = i < rows - 1 ? i + 1 : i;
    const i64 a = g[(size_t)i * st + j], b = g[(size_t)i * st + j + 1], cc = g[(size_t)i2 * st + j],
              d = g[(size_t)i2 * st + j + 1];
    return FloorDiv64((8 - fy) * ((8 - fx) * a + fx * b) + fy * ((8 - fx) * cc + fx * d));
  }
  // Weight map (pw x ph, one sample per 8 x 8 pixels) at pixel (x, y) of an
  // even row: map column c at pixel 8 c; with g = (y + 4) >> 3, rows g - 1
  // and g, row 0 alone for g = 0 and the last row alone from g = rows - 1
  // on; the columns past the last interpolated one repeat it.
  int MapAt(const std::vector<i16>& m, int x, int y) const {
    const int gy = (y + 4) >> 3, fy = (y + 4) & 7;
    const int up = gy == 0 ? 0 : (gy < ph - 1 ? gy - 1 : ph - 1), lo = gy < ph - 1 ? gy : ph - 1;
    const int E = std::min((pw - 1) * 8, r.rect.left + r.rect.width);
    const int xx = std::min(x, E - 1), gx = xx >> 3, fx = xx & 7;
    const i64 T = m[(size_t)up * pw + gx] * 8 + (m[(size_t)up * pw + gx + 1] - m[(size_t)up * pw + gx]) * fx;
    const i64 B = m[(size_t)lo * pw + gx] * 8 + (m[(size_t)lo * pw + gx + 1] - m[(size_t)lo * pw + gx]) * fx;
    return (int)FloorDiv64(T * 8 + (B - T) * fy);
  }
  // Ghost weights normalised to sum 256 (dark and bright rounded, the
  // reference the rest; all-zero pixels to the reference).
  void Normalised(std::vector<i16>* ref, std::vector<i16>* a, std::vector<i16>* b) const {
    for (auto* v : {ref, a, b}) v->assign((size_t)pw * ph, 0);
    for (int i = 0; i < ph; ++i)
      for (int j = 0; j < pw; ++j) {
        const int wr = std::max<int>(weight[0][(size_t)i * pitch + j], 0);
        const int wd = std::max<int>(weight[1][(size_t)i * pitch + j], 0);
        const int wb = std::max<int>(weight[2][(size_t)i * pitch + j], 0);
        const int s = wr + wd + wb;
        int na = 0, nb = 0;
        if (s > 0) {
          na = (int)((256.0 * wd) / s + 0.5);
          nb = std::min((int)((256.0 * wb) / s + 0.5), 256 - na);
        }
        (*a)[(size_t)i * pw + j] = (i16)na;
        (*b)[(size_t)i * pw + j] = (i16)nb;
        (*ref)[(size_t)i * pw + j] = (i16)(256 - na - nb);
      }
  }

  // True when the weight map's cell holding column x is a zero cell on the
  // even row y: its ramp starts at 0 and does not rise (the columns past the
  // last interpolated one belong to the last cell).
  bool ZeroCell(const std::vector<i16>& m, int x, int y) const {
    const int gy = (y + 4) >> 3, fy = (y + 4) & 7;
    const int up = gy == 0 ? 0 : (gy < ph - 1 ? gy - 1 : ph - 1), lo = gy < ph - 1 ? gy : ph - 1;
    const int E = std::min((pw - 1) * 8, r.rect.left + r.rect.width);
    const int c = std::min(x, E - 1) >> 3;
    const i64 u0 = m[(size_t)up * pw + c], u1 = m[(size_t)up * pw + c + 1];
    const i64 l0 = m[(size_t)lo * pw + c], l1 = m[(size_t)lo * pw + c + 1];
    const i64 V = u0 * 64 + (l0 - u0) * 8 * fy, I = (u1 - u0) * 8 + ((l1 - l0) - (u1 - u0)) * fy;
    return V == 0 && I == 0;
  }

  // The merged reference frame by the fine-map rule, frames A (dark, slot 0)
  // and B (bright, slot 2) at zero displacement. Each group of four pixels
  // takes the frames whose weight-map cell is not a zero cell: with both, one
  // weight per group for A and B and the rest for the reference; with A
  // alone, A's weight per pixel; with B alone, the reference's weight per
  // pixel and the rest for B; with neither, the corrected reference.
  void Expected(std::vector<u8>* Y, std::vector<u8>* C) const {
    const int W = r.W, Wr = r.rect.width, Hr = r.rect.height;
    const auto& A = r.frames[0];
    const auto& R = r.frames[1];
    const auto& B = r.frames[2];
    *Y = R.y;
    *C = R.c;
    std::vector<i16> nRef, nA, nB;
    Normalised(&nRef, &nA, &nB);
    for (int y = 0; y < Hr; ++y)
      for (int xg = 0; xg < Wr; xg += 4) {
        const int ye = y & ~1, yq = y & ~3;
        const bool hasA = !ZeroCell(nA, xg, ye), hasB = !ZeroCell(nB, xg, ye);
        // Weights of A (or of B when B is alone), B and the reference at
        // column x of the group.
        auto weights = [&](int x, int* wf, int* wg, int* wr) {
          *wf = *wg = 0;
          if (hasA && hasB) {
            *wf = MapAt(nA, xg, ye);
            *wg = MapAt(nB, xg, ye);
          } else if (hasA) {
            *wf = MapAt(nA, x, ye);
          } else if (hasB) {
            *wf = 256 - MapAt(nRef, x, ye);
          }
          *wr = 256 - *wf - *wg;
        };
        for (int k = 0; k < 4; ++k) {
          const int x = xg + k;
          const size_t o = (size_t)y * W + x;
          const int Rp = refCurve[R.y[o]] + (int)Grid8(corr[0], x, y) - 256;
          if (!hasA && !hasB) {
            (*Y)[o] = (u8)Sat8(Rp);
            continue;
          }
          const int v = A.y[o];
          int m = (int)Grid8(corr[1], x, y);
          const int g = r.modelBlend[v];
          const i64 t = (Grid8(coefB, x, y) + Grid8(coefA, x, y) * v + 512) >> 10;
          m = (i16)((t * g + (i64)m * (256 - g) + 128) >> 8);
          const int lm = darkCurve[v];
          if (v > 224) m = (m * (256 - v) + (v - lm + 256) * (v - 224) + 16) >> 5;
          const int Ap = lm + m - 256;
          const int Bp = B.y[o] + (int)Grid8(corr[2], x, y) - 256;
          int wf, wg, wr;
          weights(x, &wf, &wg, &wr);
          const int Fp = hasA ? Ap : Bp;
          (*Y)[o] = (u8)(Sat12((Rp * wr + Fp * wf + Bp * wg) >> 4) >> 4);
        }
        if (y & 1) continue;
        for (int p = 0; p < 2; ++p) {
          const size_t co = (size_t)(y >> 1) * W + xg + 2 * p;
          const int rU = Sat8(R.c[co] + (int)Grid8(extra[3], xg, yq)), rV = Sat8(R.c[co + 1] + (int)Grid8(extra[0], xg, yq));
          if (!hasA && !hasB) {
            (*C)[co] = r.chromaOut[16 * rU];
            (*C)[co + 1] = r.chromaOut[16 * rV];
            continue;
          }
          const int aU = Sat8(A.c[co] + (int)Grid8(extra[4], xg, yq)), aV = Sat8(A.c[co + 1] + (int)Grid8(extra[1], xg, yq));
          const int bU = Sat8(B.c[co] + (int)Grid8(extra[5], xg, yq)), bV = Sat8(B.c[co + 1] + (int)Grid8(extra[2], xg, yq));
          int wf, wg, wr;
          weights(xg + 2 * p + 1, &wf, &wg, &wr);
          if (hasA && hasB) wr = 256 - wf - wg;
          const int fU = hasA ? aU : bU, fV = hasA ? aV : bV;
          (*C)[co] = r.chromaOut[Sat12((rU * wr + fU * wf + bU * wg) >> 4)];
          (*C)[co + 1] = r.chromaOut[Sat12((rV * wr + fV * wf + bV * wg) >> 4)];
        }
      }
  }

  i32 Merge(Frames* fr, i32 frameCount = 3, MemHandle mem = 0) {
    return HdrFront_MergeOutput(mem, r.ctx, fr->f, nullptr, frameCount, nullptr, 0, 0, nullptr, nullptr);
  }
};

// Varying planes: every correction, chroma offset and weight changes from
// sample to sample (so a wrong stride, border, cell size or frame shows).
void BusyPlanes(FineShot& s) {
  s.SetCorr([](int j, int i) { return 256 + (5 * j + 11 * i) % 23 - 11; },
            [](int j, int i) { return 256 + (7 * i + 3 * j) % 41 - 8; },
            [](int j, int i) { return 256 - (i * j) % 17 - 4; });
  for (int k = 0; k < 6; ++k)
    s.extra[k] = s.Bordered<i16>([k](int j, int i) { return (j * (k + 2) + i * (7 - k)) % 9 - 4; });
  s.SetWeights([](int j, int i) { return (i + j) % 90; }, [](int j, int i) { return 20 + (7 * i + 3 * j) % 200; },
               [](int j, int i) { return 10 + (5 * i + 11 * j) % 150; });
  s.Point();
}

// The merge of the shot as it stands gives the bytes of the rule's loop.
void ExpectTheRulesBytes(FineShot& s) {
  std::vector<u8> Y, C;
  s.Expected(&Y, &C);
  Frames fr(s.r);
  ASSERT_EQ(s.Merge(&fr), 0);
  EXPECT_EQ(fr.y[1], Y);
  EXPECT_EQ(fr.c[1], C);
}

TEST(FineMaps, ConstantCorrectionsGiveTheWeightedCorrectedFrames) {
  FineShot s;
  // The dark frame is lifted by 40 over its curve, the reference lowered by
  // 10, the bright frame lowered by 30; weights 1 : 2 : 1.
  s.SetCorr([](int, int) { return 246; }, [](int, int) { return 296; }, [](int, int) { return 226; });
  s.Point();
  std::vector<u8> Y, C;
  s.Expected(&Y, &C);
  Frames fr(s.r);
  ASSERT_EQ(s.Merge(&fr), 0);
  EXPECT_EQ(fr.y[1], Y);
  EXPECT_EQ(fr.c[1], C);
  // One pixel by hand: (R + 5 - 10) / 4 + (curve(D) + 40) / 2 + (B - 30) / 4.
  const size_t o = (size_t)100 * kW + 161;
  const int R = s.r.frames[1].y[o], D = s.r.frames[0].y[o], B = s.r.frames[2].y[o];
  const int hand = ((R - 5) * 64 + (s.darkCurve[D] + 40) * 128 + (B - 30) * 64) >> 8;
  EXPECT_EQ(fr.y[1][o], std::min(std::max(hand, 0), 255));
}

TEST(FineMaps, VaryingPlanesFollowTheGridPlacementAndTheNormalisedWeights) {
  FineShot s;
  BusyPlanes(s);
  // Dark frame highlights: its own values come back above 224.
  for (int y = 40; y < 64; ++y)
    for (int x = 0; x < kW; ++x) s.r.frames[0].y[(size_t)y * kW + x] = (u8)(200 + (x * 7 + y) % 56);
  ExpectTheRulesBytes(s);
}

TEST(FineMaps, TheDarkFramesModelReplacesItsCorrectionWhereItIsBlendedIn) {
  FineShot s;
  BusyPlanes(s);
  // Correction = (B + A * luma) >> 10 with a slope of 3/8 and a varying base.
  s.coefA = s.Bordered<i16>([](int j, int i) { return 384 + (i + j) % 5; });
  s.coefB = s.Bordered<i32>([](int j, int i) { return (256 + (j % 13)) * 1024 - 384 * 60 - i * 100; });
  s.Point();
  // Full model in the shadows, none from 128 on.
  for (int v = 0; v < 256; ++v) s.r.modelBlend[v] = (i16)(v < 128 ? 256 : 0);
  ExpectTheRulesBytes(s);
}

TEST(FineMaps, WhereOneFrameHasNoWeightTheOtherTwoShareTheirs) {
  FineShot s;
  BusyPlanes(s);
  // No dark weight over sample columns 10..19, no bright weight over 24..31:
  // pixels 80..151 take the reference and B, 192..247 the reference and A.
  // Two samples at the rounding and sign limits: (0, 1, 511) gives the
  // halves 0.5 and 255.5, rounded to 1 and 255 (not 256: the three sum to
  // 256); a negative reference weight counts as 0.
  auto special = [](int j, int i, int k, int v) {
    if (j == 5 && i == 7) return k == 0 ? 0 : (k == 1 ? 1 : 511);
    if (j == 36 && i == 20) return k == 0 ? -40 : (k == 1 ? 30 : 50);
    return v;
  };
  s.SetWeights([&](int j, int i) { return special(j, i, 0, (i + j) % 90); },
               [&](int j, int i) { return special(j, i, 1, j >= 10 && j < 20 ? 0 : 20 + (7 * i + 3 * j) % 200); },
               [&](int j, int i) { return special(j, i, 2, j >= 24 && j < 32 ? 0 : 10 + (5 * i + 11 * j) % 150); });
  s.Point();
  ExpectTheRulesBytes(s);
}

TEST(FineMaps, AllGhostWeightsZeroLeaveTheCorrectedReferenceAlone) {
  FineShot s;
  BusyPlanes(s);
  s.SetWeights([](int, int) { return 0; }, [](int, int) { return 0; }, [](int, int) { return 0; });
  s.Point();
  ExpectTheRulesBytes(s);
}

TEST(FineMaps, OneThreadGivesTheBytesOfEight) {
  FineShot s;
  BusyPlanes(s);
  Frames eight(s.r), one(s.r);
  ASSERT_EQ(s.Merge(&eight), 0);
  PoolThreadTest_FailCreate(1, 1);
  const i32 st = s.Merge(&one);
  PoolThreadTest_FailCreate(0, 0);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(one.y[1], eight.y[1]);
  EXPECT_EQ(one.c[1], eight.c[1]);
  EXPECT_NE(eight.y[1], s.r.frames[1].y);
}

// The selection rule, one condition broken per row; the row's shot is merged
// in the standard mode (the rig's neutral weights: the reference through the
// tone tables, unchanged) or in the fine-map mode.
struct RuleCase {
  const char* name;
  int width, height;
  i32 frameCount, detail, bayer, slotA, slotB;
  u32 format;
  bool fine;
  i32 greyBits = 10;
};
const RuleCase kRules[] = {
    {"selected", kW, kH, 3, 1, 0, 0, 2, 0x802, true},
    {"nv12", kW, kH, 3, 1, 0, 0, 2, 0x801, true},
    {"detail flag 0", kW, kH, 3, 0, 0, 0, 2, 0x802, false},
    {"detail flag 2", kW, kH, 3, 2, 0, 0, 2, 0x802, false},
    {"two frames", kW, kH, 2, 1, 0, 0, 2, 0x802, false},
    {"bayer mode", kW, kH, 3, 1, 1, 0, 2, 0x802, false},
    {"bayer mode 2", kW, kH, 3, 1, 2, 0, 2, 0x802, true},
    {"slots swapped", kW, kH, 3, 1, 0, 2, 0, 0x802, false},
    {"slot A on the reference", kW, kH, 3, 1, 0, 1, 2, 0x802, false},
    {"packed 4:2:2", kW, kH, 3, 1, 0, 0, 2, 0x501, false},
    // Width 16 k + 8: the planes stop 8 columns short of the rectangle.
    {"width 328", 328, kH, 3, 1, 0, 0, 2, 0x802, false},
    {"width 336", 336, kH, 3, 1, 0, 0, 2, 0x802, true},
    // Height 16 k + 12 (rows to 16 k + 11 reach the last sample row) and
    // 16 k + 14 (row 16 k + 13 reaches one past it).
    {"height 236", kW, 236, 3, 1, 0, 0, 2, 0x802, true},
    {"height 238", kW, 238, 3, 1, 0, 0, 2, 0x802, false},
    // The grey samples' depth: undeclared (0), and each side of 8..16.
    {"grey depth 0", kW, kH, 3, 1, 0, 0, 2, 0x802, false, 0},
    {"grey depth 7", kW, kH, 3, 1, 0, 0, 2, 0x802, false, 7},
    {"grey depth 8", kW, kH, 3, 1, 0, 0, 2, 0x802, true, 8},
    {"grey depth 16", kW, kH, 3, 1, 0, 0, 2, 0x802, true, 16},
    {"grey depth 17", kW, kH, 3, 1, 0, 0, 2, 0x802, false, 17},
};

class FineMapRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FineMapRule, SelectsTheFineMapModeOnlyWhenEveryConditionHolds) {
  const RuleCase& k = GetParam();
  FineShot s(k.width, k.height);
  BusyPlanes(s);
  HdrFrontContext* c = s.r.ctx;
  c->iFrameCount = k.frameCount;
  c->iDetailFlag = k.detail;
  c->iBayerMode = k.bayer;
  c->frameSlotA = k.slotA;
  c->frameSlotB = k.slotB;
  c->iGreyBits = k.greyBits;
  Frames fr(s.r, k.format);
  EXPECT_EQ(vlfront::HdrFront_FineMapSelected(c, fr.f, k.frameCount), k.fine) << k.name;
  if (k.format == 0x501) return;  // not a two-plane layout for the rig's frames
  // (The rule's loop is run only where the planes cover the rectangle.)
  std::vector<u8> Y, C;
  if (k.fine) s.Expected(&Y, &C);
  ASSERT_EQ(s.Merge(&fr, k.frameCount), 0) << k.name;
  if (k.fine) {
    // Rows whose (y + 4) >> 3 passes the plane height keep the previous
    // row's frame A and B offsets (the band workers expand them only inside
    // the map): the rule is compared above them.
    const size_t rows = (size_t)std::min(s.r.rect.height, 8 * s.ph + 4);
    EXPECT_TRUE(std::equal(Y.begin(), Y.begin() + rows * k.width, fr.y[1].begin())) << k.name;
  } else {
    EXPECT_EQ(fr.y[1], s.r.frames[1].y) << k.name;
  }
  EXPECT_EQ(c->fineMapMode, 0) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Rules, FineMapRule, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<RuleCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

TEST(FineMaps, ACallersOwnFineMapsAreMergedAsTheyAre) {
  FineShot s;
  HdrFrontContext* c = s.r.ctx;
  // The caller's fine maps: the shot's constant planes, identity curves.
  for (int v = 0; v < 256; ++v) s.refCurve[v] = s.darkCurve[v] = (u16)v;
  s.SetCorr([](int, int) { return 240; }, [](int, int) { return 300; }, [](int, int) { return 250; });
  s.Point();
  std::vector<u8> Y, C;
  s.Expected(&Y, &C);
  const std::vector<i16> g0 = s.corr[0], gA = s.corr[1], gB = s.corr[2], zero = s.extra[0];
  std::vector<i16> mRef, mA, mB;
  s.Normalised(&mRef, &mA, &mB);
  c->fineMapMode = 1;
  c->fineMapW = s.pw;
  c->fineMapH = s.ph;
  c->fineMapPitch = s.pw;
  c->fineGrid0 = g0.data();
  c->fineGridA0 = gA.data();
  c->fineGridB0 = gB.data();
  c->fineGrid1 = c->fineGridA1 = c->fineGridB1 = c->fineGrid2 = c->fineGridA2 = c->fineGridB2 = zero.data();
  c->fineWeightMapRef = mRef.data();
  c->fineWeightMapA = mA.data();
  c->fineWeightMapB = mB.data();
  // The shot's own planes differ: they must not be taken.
  BusyPlanes(s);
  Frames fr(s.r);
  ASSERT_EQ(s.Merge(&fr), 0);
  EXPECT_EQ(fr.y[1], Y);
  EXPECT_EQ(fr.c[1], C);
  EXPECT_EQ(c->fineMapMode, 1);
  EXPECT_EQ(c->fineGrid0, g0.data());
  EXPECT_EQ(c->fineWeightMapA, mA.data());
}

TEST(FineMaps, TheMergeGivesBackEveryFieldItLent) {
  FineShot s;
  BusyPlanes(s);
  HdrFrontContext* c = s.r.ctx;
  // A caller's values of the fields the hand-over sets come back as they were.
  const u16* refMap = c->refMapLut;
  const u16* lumaMapA = c->lumaMapA;
  c->fineMapH = -1;
  Frames fr(s.r);
  ASSERT_EQ(s.Merge(&fr), 0);
  EXPECT_EQ(c->fineMapMode, 0);
  EXPECT_EQ(c->fineMapW, 0);
  EXPECT_EQ(c->fineMapH, -1);
  EXPECT_EQ(c->fineMapPitch, 0);
  for (const i16* g : {c->fineGrid0, c->fineGridA0, c->fineGridB0, c->fineGrid1, c->fineGridA1, c->fineGridB1,
                       c->fineGrid2, c->fineGridA2, c->fineGridB2, c->fineSlopeGridA, c->fineWeightMapRef,
                       c->fineWeightMapA, c->fineWeightMapB})
    EXPECT_EQ(g, nullptr);
  EXPECT_EQ(c->fineBaseGridA, nullptr);
  EXPECT_EQ(c->refMapLut, refMap);
  EXPECT_EQ(c->lumaMapA, lumaMapA);
  // The planes stay the context's.
  EXPECT_EQ(c->pi16CorrDark, s.corr[1].data());
}

TEST(FineMaps, EachAllocationFailingAnswers4AndGivesEverythingBack) {
  FineShot s;
  BusyPlanes(s);
  HdrFrontContext* c = s.r.ctx;
  // Slot 5 carves its own rows (the fine rows among them).
  c->fineRow0[5] = c->fineRowA0[5] = nullptr;
  c->refMappedRow[5] = nullptr;
  vltest::MemArena arena(32u << 20);
  MMemTest_FailAllocation(0, 0);
  std::vector<u8> Y, C;
  s.Expected(&Y, &C);
  {
    Frames fr(s.r);
    ASSERT_EQ(s.Merge(&fr, 3, arena.h()), 0);
    EXPECT_EQ(fr.y[1], Y);
  }
  const long total = MMemTest_AllocationCount();
  ASSERT_GE(total, 5);
  EXPECT_EQ(arena.Used(), 0u);
  for (long n = 1; n <= total; ++n) {
    Frames fr(s.r);
    MMemTest_FailAllocation(n, 0);
    const i32 st = s.Merge(&fr, 3, arena.h());
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(st, HDRF_ERR_NOMEM) << n;
    EXPECT_EQ(arena.Used(), 0u) << n;
    EXPECT_EQ(fr.y[1], s.r.frames[1].y) << n;
    EXPECT_EQ(c->fineMapMode, 0) << n;
    EXPECT_EQ(c->fineGrid0, nullptr) << n;
    EXPECT_EQ(c->fineRow0[5], nullptr) << n;
  }
}

// The process driver on a photo bracket (the frame slots name the dark and
// bright frames): with the grey depth the fusion declares, the stages' planes
// reach the merge (the result is not the one the standard mode gives when the
// depth is withdrawn after the fusion), one thread gives the bytes of eight,
// and nothing of the hand-over is left on the context once the shot's buffers
// are released.
struct ProcessRun {
  i32 status = -1;
  std::vector<u8> y, c;
  bool fieldsClear = false;
  bool tablesBack = false;
  i32 greyBits = -1;
};

// Progress callback of the standard run: from the fusion's report on, the
// grey samples' depth reads as undeclared.
i32 WithdrawGreyDepth(u32, i32, void* user) {
  static_cast<HdrFrontContext*>(user)->iGreyBits = 0;
  return 0;
}

ProcessRun RunProcess(bool fine, bool oneThread) {
  ProcessRun out;
  outputtest::Shot s;
  HdrFrontContext* c = s.c;
  c->frameSlotA = c->iDarkIdx;
  c->frameSlotB = c->iBrightIdx;
  const u16* refMap = c->refMapLut;
  const u16* lumaMapA = c->lumaMapA;
  if (oneThread) PoolThreadTest_FailCreate(1, 1);
  out.status = HdrFront_Process(0, c, s.frames, nullptr, 3, s.out, 1, 0, fine ? nullptr : WithdrawGreyDepth,
                                fine ? nullptr : c);
  PoolThreadTest_FailCreate(0, 0);
  out.greyBits = c->iGreyBits;
  const ImageFrame& f = s.frames[c->iRefIdx];
  for (int r = 0; r < f.iHeight; ++r) out.y.insert(out.y.end(), f.pu8Plane[0] + r * f.iPitch[0], f.pu8Plane[0] + r * f.iPitch[0] + f.iWidth);
  for (int r = 0; r < f.iHeight / 2; ++r)
    out.c.insert(out.c.end(), f.pu8Plane[1] + r * f.iPitch[1], f.pu8Plane[1] + r * f.iPitch[1] + f.iWidth);
  bool clear = c->fineMapMode == 0 && !c->pi16CorrRef && !c->pi16CoefA && !c->fineBaseGridA && !c->fineSlopeGridA;
  for (const i16* g : {c->fineGrid0, c->fineGridA0, c->fineGridB0, c->fineGrid1, c->fineGridA1, c->fineGridB1,
                       c->fineGrid2, c->fineGridA2, c->fineGridB2, c->fineWeightMapRef, c->fineWeightMapA,
                       c->fineWeightMapB})
    clear = clear && !g;
  out.fieldsClear = clear;
  out.tablesBack = c->refMapLut == refMap && c->lumaMapA == lumaMapA;
  return out;
}

TEST(FineMapsProcess, TheStagesPlanesReachTheMergeAndNothingOutlivesTheShot) {
  const ProcessRun standard = RunProcess(false, false);
  const ProcessRun fine = RunProcess(true, false);
  const ProcessRun fineOne = RunProcess(true, true);
  ASSERT_EQ(standard.status, 0);
  ASSERT_EQ(fine.status, 0);
  ASSERT_EQ(fineOne.status, 0);
  EXPECT_EQ(fine.greyBits, 10);
  EXPECT_EQ(standard.greyBits, 0);
  EXPECT_NE(fine.y, standard.y);
  EXPECT_EQ(fineOne.y, fine.y);
  EXPECT_EQ(fineOne.c, fine.c);
  EXPECT_TRUE(fine.fieldsClear);
  EXPECT_TRUE(fine.tablesBack);
  EXPECT_TRUE(standard.fieldsClear);
}

// The allocation count at each progress report.
i32 CountAtReport(u32, i32, void* u) {
  static_cast<std::vector<long>*>(u)->push_back(MMemTest_AllocationCount());
  return 0;
}

// With the fine-map mode on, each allocation of the driver's own steps (from
// the output set-up through the hand-over, the merge and the crop) failing in
// turn answers 4 and leaves nothing behind.
TEST(FineMapsProcess, EachAllocationFailingInTurnAnswers4WithoutLeak) {
  const ProcessRun standard = RunProcess(false, false);
  const ProcessRun fine = RunProcess(true, false);
  ASSERT_EQ(fine.status, 0);
  ASSERT_NE(fine.y, standard.y);
  vltest::MemArena arena(256u << 20);
  long total = 0;
  std::vector<long> atReport;
  {
    outputtest::Shot s(arena.h());
    s.c->frameSlotA = s.c->iDarkIdx;
    s.c->frameSlotB = s.c->iBrightIdx;
    MMemTest_FailAllocation(0, 0);
    ASSERT_EQ(HdrFront_Process(arena.h(), s.c, s.frames, nullptr, 3, s.out, 1, 0, CountAtReport, &atReport), 0);
    total = MMemTest_AllocationCount();
    const ImageFrame& f = s.frames[s.c->iRefIdx];
    std::vector<u8> y;
    for (int r = 0; r < f.iHeight; ++r)
      y.insert(y.end(), f.pu8Plane[0] + r * f.iPitch[0], f.pu8Plane[0] + r * f.iPitch[0] + f.iWidth);
    EXPECT_EQ(y, fine.y);  // the fine-map mode's result
  }
  ASSERT_EQ(arena.Used(), 0u);
  ASSERT_GE(atReport.size(), 3u);
  // From the third report on (after the correction refinement) the driver's
  // own steps run.
  for (long n = atReport[2] + 1; n <= total; ++n) {
    {
      outputtest::Shot s(arena.h());
      s.c->frameSlotA = s.c->iDarkIdx;
      s.c->frameSlotB = s.c->iBrightIdx;
      MMemTest_FailAllocation(n, 0);
      const i32 st = HdrFront_Process(arena.h(), s.c, s.frames, nullptr, 3, s.out, 1, 0, nullptr, nullptr);
      MMemTest_FailAllocation(0, 0);
      EXPECT_EQ(st, HDRF_ERR_NOMEM) << "allocation " << n << " of " << total;
    }
    ASSERT_EQ(arena.Used(), 0u) << "allocation " << n;
  }
}

}  // namespace
