// The block weight rules on uniform cells whose statistics are known: a
// case on each side of every threshold, the capped bright ramp, empty crops
// and the edge copies of shifted windows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hdrfront/fuse/hdr_block_weights.h"
#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"

namespace {

// Each of the kN x kN cells covers 32 x 32 pixels of a 128 x 128 window. The margin of 8 pixels on
// every side makes the pitch 144 and must stay at least as large as the largest shift used here,
// which is 4.
constexpr int kN = 4, kSide = 128, kMargin = 8, kPitch = kSide + 2 * kMargin;

// A window of uniform luma with a margin so that shifted reads stay inside.
struct Window {
  std::vector<u8> buf = std::vector<u8>(kPitch * kPitch, 0);
  explicit Window(int v) { std::fill(buf.begin(), buf.end(), static_cast<u8>(v)); }
  // Skips the top margin rows and the left margin columns. The pointer refers to buf, so the
  // Window has to outlive the call that reads it.
  const u8* Data() const { return buf.data() + kMargin * kPitch + kMargin; }
};

// A context from HdrFront_Create whose buffers that Destroy releases (the
// matching tables, the block work buffer) come from the heap handle.
struct Destroyer {
  void operator()(HdrFrontContext* c) const { HdrFront_Destroy(0, c); }
};

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
HdrFrontContext* Created() {
  HdrFrontContext* c = nullptr;
  EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
  return c;
}

u8* Bytes(size_t n) { return static_cast<u8*>(MMemAlloc(0, n)); }

// Wires a created context to known inputs. The context only borrows the data pointers of out and
// in, while work and the two lookup tables are handed over to it and are released with it.
struct Fixture {
  std::unique_ptr<HdrFrontContext, Destroyer> c{Created()};
  // 0x5555 is a fill that no expected weight equals, so a cell the code did not write shows up in
  // All, and an output meant to stay untouched can be proved so.
  std::vector<std::vector<i16>> out = std::vector<std::vector<i16>>(3, std::vector<i16>(kN * kN, 0x5555));
  std::vector<std::vector<i16>> in = std::vector<std::vector<i16>>(5, std::vector<i16>(kN * kN, 0));
  // 64 bytes stand for space already in use, followed by one byte for each of the 16 cells.
  u8* work = Bytes(64 + kN * kN);
  Fixture() {
    for (int k = 0; k < 2; ++k) {
      // Identity tables leave luma unchanged, so the window values in the cases can be compared
      // directly.
      u8* id = Bytes(256);
      for (int v = 0; v < 256; ++v) id[v] = static_cast<u8>(v);
      c->apu8ToRefLut[k] = id;
    }
    for (int i = 0; i < 64 + kN * kN; ++i) work[i] = 0xEE;
    for (int k = 0; k < 3; ++k) c->tileOut0[k] = out[k].data();
    for (int k = 0; k < 5; ++k) c->tileBufs0[k] = in[k].data();
    c->crop0[0] = 0;
    c->crop0[1] = 8;
    c->crop0[2] = 0;
    c->crop0[3] = 8;
    c->pBlockWork[0] = work;
    c->blockWork0Used = 64;
    c->iFrameCount = 3;
    // Indexed T0 to T6. T2 is the slope of the bright ramp, and the case tables overwrite it after
    // construction.
    i32 T[7] = {200, 184, 8, 0, 40, 72, 8};
    for (int k = 0; k < 7; ++k) c->fuseThresholds[k] = T[k];
  }
  // Splits s into two grids of opposite sign whose difference is s again: 19 becomes 9 and -10.
  // Grid 2 keeps its zeros.
  void Cells(int R, int Ac, int s) {
    for (int k = 0; k < kN * kN; ++k) {
      in[0][k] = static_cast<i16>(R);
      in[1][k] = static_cast<i16>(Ac);
      in[3][k] = static_cast<i16>(s / 2);
      in[4][k] = static_cast<i16>(-(s - s / 2));
    }
  }
  // Builds three uniform windows that live until the call returns. A negative bV stands for no B
  // samples: its window is still built, but a null pointer is passed.
  i32 Run3(int refV, int aV, int bV, int dxA = 0, int dyA = 0, int dxB = 0, int dyB = 0) {
    const Window r(refV), a(aV), b(bV);
    return HdrFront_BlockWeights3(c.get(), kN, kN, r.Data(), a.Data(), bV < 0 ? nullptr : b.Data(), kSide, kSide,
                                  kPitch, dxA, dyA, dxB, dyB, 0);
  }
  bool All(int k, int v) const {
    for (i16 x : out[k])
      if (x != v) return false;
    return true;
  }
};

// One row of settings and expected results. E, F and G are compared with out[0], out[1] and out[2]
// over all cells. Negative F or G values are codes rather than weights.
struct Case {
  const char* what;
  int T2, R, Ac, s, refV, aV, bV;
  int E, F, G;
};

// On the bright ramp E = (T0 - R) * T2, capped at 256, and F takes the rest: R = 190 gives 10 * 8
// = 80 and 176. The dark ramp mirrors it with (R - T4) * T6, so R = 50 gives 80 and G = 176. In
// the other class G fits (128 - R) * 4: 224 at 72 and 112 at 100.
TEST(BlockWeights, ThreeFrameRules) {
  // T0 = 200, T4 = 40, T5 = 72, T6 = 8; windows: ref 100 unless stated.
  const Case cases[] = {
      {"bright ramp, A agrees", 8, 190, 0, 0, 100, 100, 100, 80, 176, 0},
      {"T0 - 1", 8, 199, 0, 0, 100, 100, 100, 8, 248, 0},
      {"T0: frame A alone", 8, 200, 0, 0, 100, 100, 100, 0, 256, 0},
      {"T0 - 32 is bright (A differs)", 8, 168, 0, 0, 100, 200, 100, 256, -1, 0},
      {"T0 - 33 is not (other cell)", 8, 167, 0, 0, 100, 200, 100, 256, 0, 0},
      {"slope 16 caps at the whole cell", 16, 168, 0, 0, 100, 100, 100, 256, 0, 0},
      {"slope 16 at T0 - 16", 16, 184, 0, 0, 100, 100, 100, 256, 0, 0},
      {"slope 16 at T0 - 15", 16, 185, 0, 0, 100, 100, 100, 240, 16, 0},
      {"bright, A differs, s 19", 8, 200, 0, 19, 100, 200, 100, 256, -1, 0},
      {"bright, A differs, s 20", 8, 200, 0, 20, 100, 200, 100, 256, -2, 0},
      {"bright, A differs, reference saturated", 8, 200, 0, 0, 255, 200, 100, 0, 256, 0},
      {"bright ramp, B saturated: A alone", 8, 190, 0, 0, 100, 100, 250, 0, 256, 1},
      {"dark, R <= T4, B agrees", 8, 30, 0, 0, 100, 100, 100, 0, 0, 256},
      {"dark, mB 11 = limit", 8, 30, 0, 0, 100, 100, 111, 0, 0, 256},
      {"dark, mB 12 > limit", 8, 30, 0, 0, 100, 100, 112, 256, 0, -2},
      {"dark ramp T4 < R < T5", 8, 50, 0, 0, 100, 100, 100, 80, 0, 176},
      {"dark ramp, B differs by 17", 8, 50, 0, 0, 100, 100, 117, 80, 0, -2},
      {"dark, frame A brighter cell", 8, 50, 60, 0, 100, 100, 100, 80, 1, 176},
      {"R = T5 is other: G by level", 8, 72, 0, 0, 100, 100, 100, 256, 0, 224},
      {"other, R 64 .. 128 ramp", 8, 100, 0, 0, 100, 100, 100, 256, 0, 112},
      {"other, dark cell no B samples", 8, 20, 0, 0, 100, 100, -1, 0, 0, 256},
      {"B saturated: other, G = 1", 8, 30, 0, 0, 100, 100, 250, 256, 0, 1},
  };
  for (const auto& k : cases) {
    // A new fixture per case restores the fill in the outputs, so no result can carry over from
    // the previous row.
    Fixture f;
    f.c->fuseThresholds[2] = k.T2;
    f.Cells(k.R, k.Ac, k.s);
    ASSERT_EQ(f.Run3(k.refV, k.aV, k.bV), VL_OK) << k.what;
    // The message prints only the first cell, which need not be the one that differs.
    EXPECT_TRUE(f.All(0, k.E)) << k.what << ": E " << f.out[0][0];
    EXPECT_TRUE(f.All(1, k.F)) << k.what << ": F " << f.out[1][0];
    EXPECT_TRUE(f.All(2, k.G)) << k.what << ": G " << f.out[2][0];
  }
}

// Covers a zero-length range on one axis and an inverted one on the other. Frame A differs from
// the reference on purpose: bright cells in that state give F = -1 in the table above, so F = 0
// shows that the empty crop was handled, which E = 256 alone would not.
TEST(BlockWeights, EmptyCropGivesTheReference) {
  for (int which = 0; which < 2; ++which) {
    Fixture f;
    f.Cells(190, 0, 0);
    if (which == 0)
      f.c->crop0[1] = f.c->crop0[0];
    else
      f.c->crop0[3] = f.c->crop0[2] - 1;
    ASSERT_EQ(f.Run3(100, 200, 100), VL_OK);
    EXPECT_TRUE(f.All(0, 256));
    EXPECT_TRUE(f.All(1, 0));
    EXPECT_TRUE(f.All(2, 0));
  }
}

// Shifts over 3 copy the edge columns (dx) and rows (dy) of F and G.
TEST(BlockWeights, EdgeCopiesOfShiftedWindows) {
  // 3 is the largest shift without copies; 4 and -4 check both signs beyond it. The windows are
  // uniform, so shifting does not alter their pixels and only the edge copies can change F.
  for (int shift : {3, 4, -4}) {
    Fixture f;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) f.in[0][i * kN + j] = static_cast<i16>(170 + 8 * j + i);  // bright ramp
    ASSERT_EQ(f.Run3(100, 100, 100, shift, 0, 0, shift), VL_OK);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) {
        // With a shift of 4, column 0 takes column 1 and column 3 takes column 2. In row 0 that
        // means R = 178 instead of 170, so E = 22 * 8 = 176 and F = 80.
        const int jj = std::abs(shift) > 3 ? (j == 0 ? 1 : (j == kN - 1 ? kN - 2 : j)) : j;
        const int R = 170 + 8 * jj + i;
        // R runs from 170 to 197 here, so E stays between 24 and 240 and neither limit below is
        // reached.
        int E = (200 - R) * 8;
        if (E > 256) E = 256;
        if (R >= 200) E = 0;
        ASSERT_EQ(f.out[1][i * kN + j], 256 - E) << shift << " " << i << "," << j;
      }
  }
  // The same check for rows, with frame A shifted vertically. Only column 0 is compared, which is
  // why R has no column term.
  for (int shift : {3, 4}) {
    Fixture f;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) f.in[0][i * kN + j] = static_cast<i16>(170 + 8 * i + j);
    ASSERT_EQ(f.Run3(100, 100, 100, 0, shift), VL_OK);
    for (int i = 0; i < kN; ++i) {
      const int ii = shift > 3 ? (i == 0 ? 1 : (i == kN - 1 ? kN - 2 : i)) : i;
      const int R = 170 + 8 * ii;
      int E = (200 - R) * 8;
      if (E > 256) E = 256;
      if (R >= 200) E = 0;
      ASSERT_EQ(f.out[1][i * kN], 256 - E) << shift << " row " << i;
    }
  }
}

// With two frames the ramp starts at T1 = 184 and not where it would reach 256: E drops from 256
// at 183 straight to (200 - 184) * 8 = 128 at 184, then falls to 0 at T0.
TEST(BlockWeights, TwoFrameRamp) {
  struct TwoCase {
    int R, E, F;
  } cases[] = {{183, 256, 0}, {184, 128, 128}, {199, 8, 248}, {200, 0, 256}};
  for (const auto& k : cases) {
    Fixture f;
    f.c->iFrameCount = 2;
    f.Cells(k.R, 0, 0);
    const Window r(100), a(100);
    ASSERT_EQ(HdrFront_BlockWeights(f.c.get(), kN, kN, r.Data(), a.Data(), nullptr, kSide, kSide, kPitch, 0, 0, 0, 0, 0),
              VL_OK);
    EXPECT_TRUE(f.All(0, k.E)) << k.R;
    EXPECT_TRUE(f.All(1, k.F)) << k.R;
    EXPECT_TRUE(f.All(2, 0x5555)) << "G untouched";
    // The bright-cell mask lands after the used part of the work buffer.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(f.work[i], 0xEE);
    EXPECT_EQ(f.work[64], 0xEE);  // bright cells with no pixels above R keep the byte
  }
  Fixture f;
  f.c->iFrameCount = 2;
  // Frees through the handle that allocated the block, then clears the pointer. That sets up the
  // missing-buffer case and keeps Destroy from meeting a freed block.
  MMemFree(0, f.c->pBlockWork[0]);
  f.c->pBlockWork[0] = nullptr;
  const Window r(100);
  EXPECT_EQ(HdrFront_BlockWeights(f.c.get(), kN, kN, r.Data(), r.Data(), nullptr, kSide, kSide, kPitch, 0, 0, 0, 0, 0),
            VL_NO_MEMORY);
}

// Here the codes for s swap sides: 19 gives F = -2 with E = 0, and 20 gives -1 with E = 256.
// Between T5 = 72 and T1 = 184 the midpoint is 128, so R = 100 is tested against frame B and R =
// 150 against frame A.
TEST(BlockWeights, AlternativeRules) {
  const Case cases[] = {
      {"R >= T1 ramp", 8, 190, 0, 0, 100, 100, 100, 80, 176, 0},
      {"bright, A differs, s 19: -2", 8, 200, 0, 19, 100, 200, 100, 0, -2, 0},
      {"bright, A differs, s 20: -1, E 256", 8, 200, 0, 20, 100, 200, 100, 256, -1, 0},
      {"dark ramp", 8, 50, 0, 0, 100, 100, 100, 80, 0, 176},
      {"dark, mB 15 = R >> 1", 8, 30, 0, 0, 100, 100, 115, 0, 0, 256},
      {"dark, mB 16 > R >> 1", 8, 30, 0, 0, 100, 100, 116, 256, 0, -2},
      {"between, nearer T5", 8, 100, 0, 0, 100, 100, 100, 256, 0, 0},
      {"between, nearer T5, B differs", 8, 100, 0, 0, 100, 100, 109, 256, 0, -2},
      {"between, nearer T1, A differs", 8, 150, 40, 0, 100, 109, 100, 256, -1, 0},
      {"between, nearer T1, A brighter cell", 8, 150, 160, 0, 100, 100, 100, 256, 1, 0},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.c->fuseThresholds[2] = k.T2;
    f.Cells(k.R, k.Ac, k.s);
    const Window r(k.refV), a(k.aV), b(k.bV);
    ASSERT_EQ(HdrFront_BlockWeights3Alt(f.c.get(), kN, kN, r.Data(), a.Data(), b.Data(), kSide, kSide, kPitch, 0, 0, 0,
                                        0, 0),
              VL_OK);
    EXPECT_TRUE(f.All(0, k.E)) << k.what << ": E " << f.out[0][0];
    EXPECT_TRUE(f.All(1, k.F)) << k.what << ": F " << f.out[1][0];
    EXPECT_TRUE(f.All(2, k.G)) << k.what << ": G " << f.out[2][0];
  }
}

}  // namespace
