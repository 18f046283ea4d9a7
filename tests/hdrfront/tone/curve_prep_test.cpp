// Local tone index preparers against their level planes run through the index
// builder directly, the highlight mask against a brute-force 3 x 3 dilation,
// the raw gain pass against its formula, the piecewise curve and the mask
// fold on each side of their limits, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "support/mem_arena.h"

namespace {

// The planes are random and each row carries pad extra bytes, so code that steps rows by the width
// instead of iPitch reads different values and fails the comparison. The image holds raw pointers
// into this struct's own vectors: resize comes before data() is taken, and neither a copied Frame
// nor a resized p would keep f valid.
struct Frame {
  ImageFrame f{};
  std::vector<u8> p[3];
  Frame(int w, int h, u32 seed, int pad = 3) {
    f.uPixFmt = PIXFMT_I444;
    f.iWidth = w;
    f.iHeight = h;
    std::mt19937 rng(seed);
    for (int i = 0; i < 3; ++i) {
      f.iPitch[i] = w + pad;
      p[i].resize((size_t)(w + pad) * h);
      for (auto& b : p[i]) b = (u8)(rng() & 255);
      f.pu8Plane[i] = p[i].data();
    }
  }
};

std::unique_ptr<HdrFrontContext> NewCtx() {
  auto c = std::make_unique<HdrFrontContext>();
  *c = HdrFrontContext{};
  return c;
}

// The index the builder makes of a level plane.
std::vector<u16> IndexOf(std::vector<u16> levels, int w, int h) {
  // The levels arrive by value because the builder takes a non-const pointer. The status is
  // checked with EXPECT, since the ASSERT macros return void and cannot be used in a function that
  // returns a vector.
  std::vector<u16> idx((size_t)w * h);
  EXPECT_EQ(HdrTone_BuildLocalIndex(0, nullptr, (i16*)levels.data(), w, h, idx.data()), VL_OK);
  return idx;
}

// Returns a copy, so a snapshot taken before a later build or release stays valid. An index must
// already be installed, as its pointer and both sizes are read from the context.
std::vector<u16> Installed(MemHandle, const HdrFrontContext& c) {
  return std::vector<u16>(c.stTone.pu16LocalIndex,
                          c.stTone.pu16LocalIndex + (size_t)c.stTone.iLocalIndexW * c.stTone.iLocalIndexH);
}

// Entries run from 0 to maxv inclusive, and a fixed seed makes every run see the same table.
std::vector<u16> Lut(size_t n, u32 seed, int maxv) {
  std::mt19937 rng(seed);
  std::vector<u16> t(n);
  for (auto& v : t) v = (u16)(rng() % (maxv + 1));
  return t;
}

// The 13 x 9 work image is one column and one row larger than the 12 x 8 index, so the expected
// levels come from its top left part and are addressed through the pitch of 16. The second call
// asks for width 112, which gives 112 / 8 = 14 columns, one more than the image has.
TEST(CurvePrep, FromHist8ReadsTheReducedWorkImage) {
  // Width 100 gives w8 = 96 / 8 = 12; height 70 gives 64 / 8 = 8.
  Frame work(13, 9, 1);
  auto c = NewCtx();
  auto lut = Lut(256, 2, 4000);
  c->pWorkYuv = &work.f;
  c->stTone.pu16Code8Lut = lut.data();
  vltest::MemArena arena;
  ASSERT_EQ(HdrCurve_FromHist8(arena.h(), c.get(), nullptr, nullptr, 100, 70, 0x802), VL_OK);
  EXPECT_EQ(c->stTone.iLocalIndexW, 12);
  EXPECT_EQ(c->stTone.iLocalIndexH, 8);
  std::vector<u16> lv(12 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) lv[y * 12 + x] = lut[work.p[0][y * work.f.iPitch[0] + x]];
  EXPECT_EQ(Installed(arena.h(), *c), IndexOf(lv, 12, 8));
  // A working image smaller than the reduced size is refused.
  EXPECT_EQ(HdrCurve_FromHist8(arena.h(), c.get(), nullptr, nullptr, 112, 70, 0x802), VL_BAD_ARG);
  // The refused call comes before this release, so the zero count below also shows that it left no
  // memory held.
  HdrTone_ReleaseFields(arena.h(), c.get());
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(CurvePrep, FromHist16JoinsHighAndLowBytes) {
  Frame work(11, 7, 3);
  // Plane 0 supplies the high byte and plane 1 the low byte. With the high byte cut to 0..3 the
  // largest code is 3 * 256 + 255 = 1023; for example, bytes 2 and 16 give code 528.
  for (auto& b : work.p[0]) b &= 0x3;  // 10-bit codes
  auto c = NewCtx();
  auto lut = Lut(65536, 4, 8000);
  c->pWorkYuv = &work.f;
  c->stTone.pu16Code16Lut = lut.data();
  vltest::MemArena arena;
  ASSERT_EQ(HdrCurve_FromHist16(arena.h(), c.get()), VL_OK);
  std::vector<u16> lv(11 * 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x) {
      const int o = y * work.f.iPitch[0] + x;
      // This path adds 2 to the looked-up level, which the 8-bit path does not do. The table stops
      // at 8000, so the sum stays far inside 16 bits. There is no reduction either: the index has
      // the full 11 x 7 size of the work image.
      lv[y * 11 + x] = (u16)(lut[(work.p[0][o] << 8) | work.p[1][o]] + 2);
    }
  EXPECT_EQ(Installed(arena.h(), *c), IndexOf(lv, 11, 7));
  EXPECT_EQ(c->stTone.iLocalIndexW, 11);
  // A second build replaces the first plane: nothing more is held.
  const size_t held = arena.Used();
  ASSERT_EQ(HdrCurve_FromHist16(arena.h(), c.get()), VL_OK);
  EXPECT_EQ(arena.Used(), held);
  HdrTone_ReleaseFields(arena.h(), c.get());
  EXPECT_EQ(arena.Used(), 0u);
}

// Each 4 x 4 cell yields one sample from its two middle columns on its first and last rows. The
// leftover two columns of 38 and one row of 29 form no cell, so the last byte used is at row 27,
// column 34.
TEST(CurvePrep, FromRaw8AveragesFourBytesOfEachCell) {
  const int W = 38, H = 29, pitch = 41;  // 9 x 7 samples
  std::vector<u8> bytes((size_t)pitch * H);
  std::mt19937 rng(5);
  for (auto& b : bytes) b = (u8)(rng() & 255);
  ImageFrame raw{};
  raw.pu8Plane[0] = bytes.data();
  raw.iPitch[0] = pitch;
  auto lut = Lut(768, 6, 16000);
  auto c = NewCtx();
  c->iSrcPitch = pitch;
  c->stTone.pu16RawLut = lut.data();
  ASSERT_EQ(HdrCurve_FromRaw8(0, c.get(), &raw, 0, W, H), VL_OK);
  std::vector<u16> lv(9 * 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const int a = bytes[4 * y * pitch + 4 * x + 1], b = bytes[4 * y * pitch + 4 * x + 2];
      const int cc = bytes[(4 * y + 3) * pitch + 4 * x + 1], d = bytes[(4 * y + 3) * pitch + 4 * x + 2];
      // Rational mean rounded half up.
      const int m = (int)std::floor((a + b + cc + d) / 4.0 + 0.5);
      // The mean lies in 0..255 and the offset 512 moves it into the last 256 of the table's 768
      // entries. Bytes 10, 10, 10 and 12 have mean 10.5, which rounds to 11, so the level is
      // lut[523] >> 2.
      lv[y * 9 + x] = (u16)(lut[m + 512] >> 2);
    }
  EXPECT_EQ(Installed(0, *c), IndexOf(lv, 9, 7));
  HdrTone_ReleaseFields(0, c.get());
}

TEST(CurvePrep, FromFormatSamplesFourOfEachBlock) {
  for (u32 fmt : {0x802u, 0x501u}) {
    // For 0x501 the samples to read are every second u16, so a row needs twice the width. The
    // pitch counts u16 elements, not bytes, and the six spare elements keep it different from the
    // row length. The row offset of 3 makes the image start below the top of the copy.
    const int W = 40, H = 24, step = fmt == 0x501 ? 2 : 1, pitch = W * step + 6, rowOff = 3;
    std::vector<u16> copy((size_t)pitch * (H + rowOff));
    std::mt19937 rng(7);
    for (auto& v : copy) v = (u16)(rng() % 60000);
    ImageFrame frame{};
    frame.iPitch[0] = pitch;
    auto c = NewCtx();
    c->stTone.apu16FrameCopy[0] = copy.data();
    c->stTone.iCopyRowOffset = rowOff;
    std::vector<u16> work(5 * 3), lv(5 * 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        u32 s = 0;
        for (int dy : {2, 6})
          for (int dx : {2, 6}) s += copy[(size_t)(rowOff + 8 * y + dy) * pitch + (8 * x + dx) * step];
        // One division covers two steps: the mean rounded to nearest, (s + 2) / 4, and then a
        // further division by 4. A sum of 30 has mean 7.5, rounds to 8 and gives level 2, the same
        // as 32 / 16. Four samples below 60000 keep the result under 15000.
        lv[y * 5 + x] = (u16)((s + 2) / 16);
      }
    ASSERT_EQ(HdrCurve_FromFormat(0, c.get(), &frame, work.data(), W, H, fmt), VL_OK);
    EXPECT_EQ(Installed(0, *c), IndexOf(lv, 5, 3)) << std::hex << fmt;
    HdrTone_ReleaseFields(0, c.get());
  }
}

TEST(CurvePrep, EveryAllocationFailingKeepsThePreviousIndex) {
  Frame work(12, 10, 8);
  auto lut = Lut(256, 9, 4000);
  auto c = NewCtx();
  c->pWorkYuv = &work.f;
  c->stTone.pu16Code8Lut = lut.data();
  vltest::MemArena arena;
  ASSERT_EQ(HdrCurve_FromHist8(arena.h(), c.get(), nullptr, nullptr, 96, 80, 0), VL_OK);
  const auto before = Installed(arena.h(), *c);
  const size_t held = arena.Used();
  // The XOR changes every byte of the image, so the next build works from other levels. An index
  // replaced too early would then differ from the snapshot.
  for (auto& b : work.p[0]) b = (u8)(b ^ 0x5a);
  int failures = 0;
  // Each pass makes a later allocation fail, until a run gets through without reaching the failing
  // one. The inner block ends the injected failure before the checks, because IndexOf calls the
  // same builder and must not be hit by it.
  for (long nth = 1; nth < 40; ++nth) {
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrCurve_FromHist8(arena.h(), c.get(), nullptr, nullptr, 96, 80, 0);
    }
    if (rc == VL_OK) {
      // The first run that gets all its memory installs the index of the new
      // levels; a failed index build must never be reported as success.
      std::vector<u16> lv(12 * 10);
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) lv[y * 12 + x] = lut[work.p[0][y * work.f.iPitch[0] + x]];
      EXPECT_EQ(Installed(arena.h(), *c), IndexOf(lv, 12, 10)) << nth;
      break;
    }
    ++failures;
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
    EXPECT_EQ(Installed(arena.h(), *c), before) << nth;
    EXPECT_EQ(arena.Used(), held) << nth;
  }
  // Without a minimum count the test would pass even if the first call succeeded at once and no
  // failure path had run.
  EXPECT_GE(failures, 2);
  HdrTone_ReleaseFields(arena.h(), c.get());
}

// 3 x 3 dilation with the window clamped to the plane.
std::vector<i16> Dilate3(const std::vector<i16>& m, int w, int h) {
  // The result goes to a separate plane; writing into m would let freshly set pixels spread
  // further. Clamping at a border only repeats pixels that are already in the window, so it adds
  // nothing to the result.
  std::vector<i16> o(m.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = std::min(std::max(y + dy, 0), h - 1), xx = std::min(std::max(x + dx, 0), w - 1);
          if (m[yy * w + xx]) o[y * w + x] = 255;
        }
  return o;
}

TEST(ThresholdMask, ThresholdAndGuardsOnEachSide) {
  const int w = 9, h = 7;
  // Cases: value vs threshold 100; guard 0 value; guard 1 value.
  struct Case {
    i16 value, guard0, guard1;
    // The cases fix both limits. A value must exceed 100, as 100 itself is not set. A pixel is
    // vetoed only when guard 0 is nonzero and guard 1 is above 15: guard 1 of 99 has no effect
    // beside a guard 0 of zero, while 15 passes and 16 blocks.
    bool set;
  } cases[] = {{100, 0, 99, false}, {101, 0, 99, true}, {101, 1, 15, true}, {101, 1, 16, false},
               {300, 5, 0, true},   {300, 5, 17, false}};
  for (const auto& k : cases) {
    std::vector<i16> values(w * h, 0), g0(w * h, 0), g1(w * h, 0);
    // Row 3, column 4 is the centre of the 9 x 7 plane, so a set pixel grows to a full 3 x 3 block
    // without touching a border.
    values[3 * w + 4] = k.value;
    g0[3 * w + 4] = k.guard0;
    g1[3 * w + 4] = k.guard1;
    auto c = NewCtx();
    c->stTone.iHighlightThresh = 100;
    c->stTone.api16GuardPlane[0] = g0.data();
    c->stTone.api16GuardPlane[1] = g1.data();
    ASSERT_EQ(HdrCurve_ThresholdMask(0, c.get(), values.data(), nullptr, nullptr, nullptr, nullptr, w, h, w, h),
              VL_OK);
    std::vector<i16> m(w * h, 0);
    if (k.set) m[3 * w + 4] = 255;
    const auto want = Dilate3(m, w, h);
    EXPECT_EQ(std::vector<i16>(c->stTone.pi16HighlightMask, c->stTone.pi16HighlightMask + w * h), want)
        << k.value << " " << k.guard0 << " " << k.guard1;
    HdrTone_ReleaseFields(0, c.get());
  }
}

TEST(ThresholdMask, RandomPlanesMatchDilationAndPaddedRows) {
  // Here pad is the whole row pitch of the source, not the number of extra elements. The source
  // height is passed as h + 2 although values holds only h rows, so just the last two size
  // arguments may decide how many rows are read.
  const int w = 23, h = 17, pad = 27;
  std::mt19937 rng(11);
  std::vector<i16> values(pad * h);
  for (auto& v : values) v = (i16)(rng() % 1000);
  auto c = NewCtx();
  // Values run from 0 to 999, so about 4 % exceed 960. That leaves both set and clear areas after
  // dilation; a low threshold would fill the mask and hide errors in the window.
  c->stTone.iHighlightThresh = 960;
  ASSERT_EQ(HdrCurve_ThresholdMask(0, c.get(), values.data(), nullptr, nullptr, nullptr, nullptr, pad, h + 2, w, h),
            VL_OK);
  std::vector<i16> m(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[y * w + x] = values[y * pad + x] > 960 ? 255 : 0;
  EXPECT_EQ(std::vector<i16>(c->stTone.pi16HighlightMask, c->stTone.pi16HighlightMask + w * h), Dilate3(m, w, h));
  // Height 0 stores an empty mask.
  ASSERT_EQ(HdrCurve_ThresholdMask(0, c.get(), values.data(), nullptr, nullptr, nullptr, nullptr, w, 0, w, 0), VL_OK);
  // An empty mask still has a non-null pointer, which keeps it distinct from a context where no
  // mask was stored.
  EXPECT_NE(c->stTone.pi16HighlightMask, nullptr);
  EXPECT_EQ(c->stTone.iHighlightMaskH, 0);
  HdrTone_ReleaseFields(0, c.get());
}

TEST(ThresholdMask, AllocationFailuresKeepTheOldMask) {
  const int w = 8, h = 8;
  std::vector<i16> values(w * h, 500);
  auto c = NewCtx();
  vltest::MemArena arena;
  ASSERT_EQ(HdrCurve_ThresholdMask(arena.h(), c.get(), values.data(), nullptr, nullptr, nullptr, nullptr, w, h, w, h),
            VL_OK);
  // The address is compared rather than the contents: the same values would give an equal mask, so
  // only the pointer shows that the old one was not replaced.
  i16* old = c->stTone.pi16HighlightMask;
  const size_t held = arena.Used();
  for (long nth = 1; nth <= 2; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(HdrCurve_ThresholdMask(arena.h(), c.get(), values.data(), nullptr, nullptr, nullptr, nullptr, w, h, w,
                                     h),
              VL_NO_MEMORY);
    EXPECT_EQ(c->stTone.pi16HighlightMask, old);
    EXPECT_EQ(arena.Used(), held);
  }
  HdrTone_ReleaseFields(arena.h(), c.get());
}

// Samples are 10-bit codes in u16 elements, with three spare elements per row. The image pitch is
// in bytes, hence the factor 2, while the tests index px in elements with a step of w + 3.
struct Raw {
  std::vector<u16> px;
  ImageFrame f{};
  Raw(int w, int h, u32 seed) : px((size_t)(w + 3) * h) {
    std::mt19937 rng(seed);
    for (auto& v : px) v = (u16)(rng() % 1024);
    f.iWidth = w;
    f.iHeight = h;
    f.iPitch[0] = (w + 3) * 2;
    f.pu8Plane[0] = (u8*)px.data();
  }
};

// The printed count is part of what is tested, so stdout is captured around the call and returned
// as text, and the status leaves through rc.
std::string RunRaw(ImageFrame* f, u32 black, const HdrFrontContext* c, i32* rc) {
  testing::internal::CaptureStdout();
  *rc = HdrCurve_RawGainDebug(0, f, black, c);
  return testing::internal::GetCapturedStdout();
}

// With no context there is no grid to take gains from, so the pass must behave as with gain 1024:
// the samples keep their values and the count is 0.
TEST(RawGainDebug, UnitGainLeavesThePlaneUnchanged) {
  Raw r(21, 13, 12);
  const auto before = r.px;
  i32 rc;
  EXPECT_EQ(RunRaw(&r.f, 64, nullptr, &rc), "TonemappingBayerResult  i=0\n");
  EXPECT_EQ(rc, VL_OK);
  EXPECT_EQ(r.px, before);
  // No rows: the message with 0.
  Raw empty(5, 0, 1);
  EXPECT_EQ(RunRaw(&empty.f, 64, nullptr, &rc), "TonemappingBayerResult  i=0\n");
}

TEST(RawGainDebug, GainsComeFromTheGridThroughTheTable) {
  const int w = 20, h = 19;
  Raw r(w, h, 13);
  const auto before = r.px;
  // Grid of 8-pixel cells: index 1 -> 1024 (unchanged), 2 -> 1025, 3 -> 2048.
  std::vector<u16> table(65536, 1024);
  table[2] = 1025;
  table[3] = 2048;
  const int cols = 3, rows = 3;
  std::vector<i16> grid(cols * rows);
  // With three columns the index depends only on the column: 1, 2, 3 in every row. Pixels 0..7 of
  // a row stay as they are, 8..15 get gain 1025 and 16..19 get 2048, so 12 * 19 = 228 pixels are
  // counted.
  for (int i = 0; i < cols * rows; ++i) grid[i] = (i16)(1 + i % 3);
  auto c = NewCtx();
  c->gainGrid = grid.data();
  c->gainGridStride = cols;
  c->gainGridRows = rows;
  c->stTone.pu16GainTable = table.data();
  i32 rc;
  const std::string out = RunRaw(&r.f, 64, c.get(), &rc);
  int count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int g = table[grid[(y >> 3) * cols + (x >> 3)]];
      int v = before[y * (w + 3) + x];
      if (g > 1024) {
        // Floor matters for samples below black. With v = 60 and gain 2048 the quotient is -7.5,
        // which floors to -8 and gives 56; truncation would give 57. The clamp then handles
        // results outside 10 bits: v = 600 becomes 1136 and is cut to 1023.
        v = (int)std::floor(((v - 64) * (double)g + 512) / 1024.0) + 64;
        v = std::min(std::max(v, 0), 1023);
        // A pixel counts when its gain is above 1024, even if rounding or the clamp leaves its
        // value unchanged.
        ++count;
      }
      ASSERT_EQ(r.px[y * (w + 3) + x], v) << x << "," << y;
    }
  EXPECT_EQ(out, "TonemappingBayerResult  i=" + std::to_string(count) + "\n");
  // The padding between rows is untouched.
  for (int y = 0; y < h; ++y)
    for (int x = w; x < w + 3; ++x) EXPECT_EQ(r.px[y * (w + 3) + x], before[y * (w + 3) + x]);
}

TEST(RawGainDebug, RowBufferFailure) {
  Raw r(8, 4, 14);
  // The first allocation fails although a null context means unit gain, so the buffer is requested
  // in that case too.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(HdrCurve_RawGainDebug(0, &r.f, 64, nullptr), VL_NO_MEMORY);
}

// ----- piecewise histogram curve

std::vector<u16> Piecewise(const std::vector<u32>& a, const std::vector<u32>& b, int hi, int lo, int outHi, int bits,
                           int pct) {
  // The fill value 0xBEEF is larger than any 8-bit or 10-bit output, so an entry the function
  // leaves unwritten shows up in the comparisons.
  std::vector<u16> curve((size_t)1 << bits, 0xBEEF);
  EXPECT_EQ(HdrCurve_PiecewiseFromHist(curve.data(), a.data(), b.data(), hi, lo, outHi, bits, pct), VL_OK);
  return curve;
}

TEST(PiecewiseCurve, TwoSegmentsWithEqualClipPoints) {
  // Dark share over 10 %: two segments; lo = hi = 0, outHi = 512, 10 bits.
  std::vector<u32> a(256, 1), b(256, 0);
  b[0] = 100;
  const auto c = Piecewise(a, b, 0, 0, 512, 10, 10);
  EXPECT_EQ(c[0], 0);
  // With lo = hi = 0 the lower segment has no width and covers entry 0 alone. The upper one runs
  // from (0, 512) to (1023, 1023): entry 1 is 512 + 511 / 1023 = 512 and entry 1023 is exactly
  // 1023.
  for (int i = 0; i < 1023; ++i) ASSERT_EQ(c[1 + i], 512 + (i + 1) * 511 / 1023) << i;
}

TEST(PiecewiseCurve, ThreeSegmentsThroughTheClipPoints) {
  // A: 100 samples in each of bins 0..99 (total 10000); thr = 10 % = 1000.
  // B: 2000 samples in bin 40 -> P1 = 40 << 2 = 160. From lo >> 2 = 5 the
  // running sum of A passes 1000 at bin 15 -> P2 = 60 << ... = 15 << 2 = 60.
  std::vector<u32> a(256, 0), b(256, 0);
  for (int i = 0; i < 100; ++i) a[i] = 100;
  b[40] = 2000;
  const int lo = 20, hi = 800, outHi = 900, bits = 10, max = 1023;
  auto c = Piecewise(a, b, hi, lo, outHi, bits, 10);
  // P2 = 60 < P1 = 160: two segments.
  for (int v = 0; v < lo; ++v) EXPECT_EQ(c[v], 0);
  // The single line from (20, 0) to (800, 900) includes hi itself, where 780 * 900 / 780 gives
  // 900.
  for (int i = 0; lo + i <= hi; ++i) ASSERT_EQ(c[lo + i], i * outHi / (hi - lo));
  // percent 5 (thr 500) and 600 samples in B's bin 8: P1 = 32; A from bin 5
  // passes 500 at bin 10: P2 = 40; dark share 6 %: three segments.
  b[40] = 0;
  b[8] = 600;
  c = Piecewise(a, b, hi, lo, outHi, bits, 5);
  const int P1 = 32, P2 = 40;
  for (int v = 0; v < lo; ++v) EXPECT_EQ(c[v], 0);
  // The running sum must exceed the threshold, not just reach it: bins 5..9 add up to exactly 500,
  // so bin 10 decides. The first segment rises from (20, 0) to (40, 32); entry 30 is 10 * 32 / 20
  // = 16.
  for (int i = 0; lo + i < P2; ++i) ASSERT_EQ(c[lo + i], i * P1 / (P2 - lo));
  for (int i = 0; P2 + i <= hi; ++i) ASSERT_EQ(c[P2 + i], P1 + i * (outHi - P1) / (hi - P2));
  // The last segment starts one entry past hi, because hi belongs to the segment before it. It
  // ends at exactly 1023, as the last i + 1 equals max - hi.
  for (int i = 0; hi + 1 + i <= max; ++i) ASSERT_EQ(c[hi + 1 + i], outHi + (i + 1) * (max - outHi) / (max - hi));
}

TEST(PiecewiseCurve, DarkShareLimitAndEmptyHistogram) {
  // B's bins 0..16 hold exactly 10 % of A's total: three segments; 11 %: two.
  std::vector<u32> a(256, 0), b(256, 0);
  a[100] = 1000;
  for (int share : {100, 110}) {
    std::fill(b.begin(), b.end(), 0);
    b[16] = share;
    b[200] = 2000;
    // With 8 bits a bin number is a code, so no shift applies to P1 and P2. Both hi and outHi are
    // the maximum, which makes the two-segment curve the identity and leaves no entries above hi.
    const auto c = Piecewise(a, b, 255, 0, 255, 8, 0);
    // percent 0: thr 0; P1 = first bin of B > 0 = 16; P2 = 100.
    if (share == 100) {
      EXPECT_EQ(c[50], 50 * 16 / 100) << share;   // lower segment (0,0)-(100,16)
      EXPECT_EQ(c[100], 16) << share;
    } else {
      EXPECT_EQ(c[50], 50) << share;              // straight line to outHi
      EXPECT_EQ(c[100], 100) << share;
    }
  }
  // Empty A: thr 0, P2 = 0; three segments only with B's bin 0 filled.
  std::vector<u32> zero(256, 0);
  b.assign(256, 0);
  b[0] = 5;
  auto c = Piecewise(zero, b, 200, 10, 220, 8, 10);
  // In this case lo does not hold the curve at 0: entry 10 is 10 * 220 / 200 = 11, where a line
  // starting at lo would give 0.
  for (int i = 0; i <= 200; ++i) ASSERT_EQ(c[i], i * 220 / 200);  // P1 = P2 = 0: from (0, 0)
  b[0] = 0;
  b[3] = 5;
  c = Piecewise(zero, b, 200, 10, 220, 8, 10);  // P1 = 3 > P2 = 0: two segments from lo
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c[i], 0);
  for (int i = 0; 10 + i <= 200; ++i) ASSERT_EQ(c[10 + i], i * 220 / 190);
  EXPECT_EQ(c[255], 255);
}

// ----- mask weight fold

struct Fold {
  // Fixture for the fold, with a distinct start value in each weight plane so that an untouched
  // pixel is recognisable. P must stay declared before mask, whose size uses it, since members
  // initialise in declaration order. The context points into this object, so a Fold must stay
  // where it was built.
  int W, H, P;
  std::vector<i16> maps, w0;
  std::vector<u16> w1, w2;
  std::vector<u8> mask;
  ImageFrame maskImg{}, full{};
  std::unique_ptr<HdrFrontContext> c = NewCtx();
  Fold(int w, int h) : W(w), H(h), P(4 * w + 5), maps(2 * w * h, 0), w0(w * h, 40), w1(w * h, 7), w2(w * h, 9),
                       mask((size_t)P * 4 * h, 0) {
    maskImg.pu8Plane[0] = mask.data();
    maskImg.iPitch[0] = 4 * w;  // not the pitch that steps the rows
    // The row step of the mask comes from the full frame's pitch. The two pitches differ by 5, so
    // using the mask image's own would read the wrong bytes from the second mask row on.
    full.iPitch[0] = P;
    auto& t = c->stTone;
    t.uMaskValid = 1;
    t.iWeightMapW = w;
    t.iWeightMapH = h;
    // Frame 1 selects the second w x h plane of the stack. The first stays all zero, so reading it
    // by mistake would treat every pixel as having map value 0.
    t.iSelFrame = 1;
    t.pi16FrameMapStack = maps.data();
    t.pi16FoldWeight0 = w0.data();
    t.pu16FoldWeight1 = w1.data();
    t.pu16FoldWeight2 = w2.data();
    t.pMaskImage4x = &maskImg;
    t.pFullFrame = &full;
  }
};

TEST(FoldMaskWeights, MapValueRulesAndBorders) {
  Fold f(7, 6);
  // Map values of the selected frame 1 at chosen pixels; mask a there.
  struct Case {
    int X, Y, g, a;
  } cases[] = {{1, 1, 128, 200}, {2, 1, 129, 200}, {3, 1, 256, 90}, {4, 1, 256, 10}, {1, 2, 200, 0},
               {2, 3, 300, 255}};
  for (const auto& k : cases) {
    f.maps[f.W * f.H + k.Y * f.W + k.X] = (i16)k.g;
    // Map pixel (X, Y) takes its mask byte from (4 * (X - 1), 4 * (Y - 1)): the mask is four times
    // as large and does not include the map's one-pixel border.
    f.mask[(size_t)(4 * (k.Y - 1)) * f.P + 4 * (k.X - 1)] = (u8)k.a;
  }
  // Mask set on map column W - 2 (row 1) and row H - 2 (column 1): outside
  // 1 .. size - 3, left alone.
  f.mask[(size_t)(4 * (f.H - 3)) * f.P + 4 * (f.W - 3)] = 255;
  f.mask[(size_t)0 * f.P + 4 * (f.W - 3)] = 255;
  f.mask[(size_t)(4 * (f.H - 3)) * f.P + 0] = 255;
  EXPECT_EQ(HdrGhost_FoldMaskWeights(0, f.c.get()), VL_OK);
  auto at = [&](int X, int Y) { return Y * f.W + X; };
  EXPECT_EQ(f.w0[at(1, 1)], 255);
  EXPECT_EQ(f.w1[at(1, 1)], 0);
  EXPECT_EQ(f.w2[at(1, 1)], 0);
  // Above 128 the weight blends 255 and the mask value, with factors 256 - g and g - 128 that add
  // up to 128. For g = 129 and a = 200 this is 32585 >> 7 = 254. The old weight 40 is the lower
  // limit, and weight 1 takes the rest up to 255.
  const int w129 = std::max((127 * 255 + 200 * 1) >> 7, 40);
  EXPECT_EQ(f.w0[at(2, 1)], w129);
  EXPECT_EQ(f.w1[at(2, 1)], 255 - w129);
  EXPECT_EQ(f.w0[at(3, 1)], 90);   // max(a, old 40)
  EXPECT_EQ(f.w0[at(4, 1)], 40);   // a = 10 below the old weight
  EXPECT_EQ(f.w1[at(4, 1)], 215);
  EXPECT_EQ(f.w0[at(1, 2)], 40);   // a = 0: untouched
  EXPECT_EQ(f.w2[at(1, 2)], 9);
  // Map values above 256 make the first factor negative, but the factors still add up to 128, so a
  // mask of 255 gives 255 again: 32640 >> 7.
  EXPECT_EQ(f.w0[at(2, 3)], std::max((-44 * 255 + 255 * 172) >> 7, 40));
  // These pixels have map value 0, which would raise weight 0 to 255 under a set mask if the loop
  // reached them.
  EXPECT_EQ(f.w0[at(f.W - 2, f.H - 2)], 40);
  EXPECT_EQ(f.w0[at(f.W - 2, 1)], 40);
  EXPECT_EQ(f.w0[at(1, f.H - 2)], 40);
  EXPECT_EQ(f.w2[at(f.W - 2, f.H - 2)], 9);
}

TEST(FoldMaskWeights, NothingWithoutValidMaskOrBelowFourRows) {
  for (int k = 0; k < 2; ++k) {
    Fold f(6, k == 0 ? 6 : 3);
    if (k == 0) f.c->stTone.uMaskValid = 0;
    // The whole mask is set, so unchanged weights can only come from the invalid flag or the
    // missing rows, not from an empty mask.
    std::fill(f.mask.begin(), f.mask.end(), 255);
    EXPECT_EQ(HdrGhost_FoldMaskWeights(0, f.c.get()), VL_OK);
    for (auto v : f.w0) EXPECT_EQ(v, 40);
  }
  // Rows 1 .. H - 3 are processed, so height 4 is the smallest with any: row 1 alone. Height 3
  // gives an empty range.
  Fold f(6, 4);
  std::fill(f.mask.begin(), f.mask.end(), 255);
  HdrGhost_FoldMaskWeights(0, f.c.get());
  EXPECT_EQ(f.w0[1 * 6 + 1], 255);
}

}  // namespace

namespace {

// Levels are constant because only the sizes matter here. Width 47 tells the rules apart: 32 / 8 =
// 4, 47 / 4 = 11 and 47 / 8 = 5. Width 15 rounds down to 0 columns in FromHist8, which is still a
// success with an empty index.
TEST(CurvePrep, IndexSizesOfEachPreparer) {
  // FromHist8: (size & ~15) / 8; FromRaw8: size / 4; FromFormat: size / 8.
  struct Case {
    int w, h, w8, h8, w4, h4, wf, hf;
  } cases[] = {{100, 70, 12, 8, 25, 17, 12, 8}, {15, 16, 0, 2, 3, 4, 1, 2}, {16, 31, 2, 2, 4, 7, 2, 3},
               {32, 33, 4, 4, 8, 8, 4, 4},      {47, 48, 4, 6, 11, 12, 5, 6}};
  for (const auto& k : cases) {
    Frame work(16, 16, 20);
    std::vector<u16> lut8(256, 700), raw(768, 900);
    std::vector<u8> bytes((size_t)(k.w + 4) * (k.h + 4), 10);
    std::vector<u16> copy((size_t)(k.w + 8) * (k.h + 8), 300), buf((size_t)k.wf * k.hf + 1);
    ImageFrame rawFrame{}, frame{};
    rawFrame.pu8Plane[0] = bytes.data();
    frame.iPitch[0] = k.w + 8;
    // One context serves all three preparers in turn, so each build also replaces an index of
    // another size, and a single release at the end is enough.
    auto c = NewCtx();
    c->pWorkYuv = &work.f;
    c->iSrcPitch = k.w + 4;
    c->stTone.pu16Code8Lut = lut8.data();
    c->stTone.pu16RawLut = raw.data();
    c->stTone.apu16FrameCopy[0] = copy.data();
    ASSERT_EQ(HdrCurve_FromHist8(0, c.get(), nullptr, nullptr, k.w, k.h, 0), VL_OK) << k.w;
    EXPECT_EQ(c->stTone.iLocalIndexW, k.w8) << k.w;
    EXPECT_EQ(c->stTone.iLocalIndexH, k.h8) << k.h;
    ASSERT_EQ(HdrCurve_FromRaw8(0, c.get(), &rawFrame, 0, k.w, k.h), VL_OK);
    EXPECT_EQ(c->stTone.iLocalIndexW, k.w4) << k.w;
    EXPECT_EQ(c->stTone.iLocalIndexH, k.h4) << k.h;
    ASSERT_EQ(HdrCurve_FromFormat(0, c.get(), &frame, buf.data(), k.w, k.h, 0x801), VL_OK);
    EXPECT_EQ(c->stTone.iLocalIndexW, k.wf) << k.w;
    EXPECT_EQ(c->stTone.iLocalIndexH, k.hf) << k.h;
    HdrTone_ReleaseFields(0, c.get());
  }
}

}  // namespace

namespace {

TEST(CurvePrep, EachPreparerFailingInTurnLeaksNothing) {
  Frame work(24, 16, 30);
  std::vector<u16> lut8(256, 900), lut16(65536, 1200), raw(768, 3000);
  std::vector<u8> bytes(100 * 64, 40);
  std::vector<u16> copy(104 * 72, 700), buf(13 * 8 + 1);
  ImageFrame rawFrame{}, frame{};
  rawFrame.pu8Plane[0] = bytes.data();
  frame.iPitch[0] = 104;
  for (int which = 0; which < 4; ++which) {
    vltest::MemArena arena;
    int failures = 0;
    for (long nth = 1; nth < 40; ++nth) {
      // A new context in each pass starts without an index, so a null pointer after a failure
      // proves that nothing was half installed.
      auto c = NewCtx();
      c->pWorkYuv = &work.f;
      c->iSrcPitch = 100;
      c->stTone.pu16Code8Lut = lut8.data();
      c->stTone.pu16Code16Lut = lut16.data();
      c->stTone.pu16RawLut = raw.data();
      c->stTone.apu16FrameCopy[0] = copy.data();
      i32 rc;
      {
        vltest::AllocFailure fail(nth);
        switch (which) {
          case 0: rc = HdrCurve_FromHist16(arena.h(), c.get()); break;
          case 1: rc = HdrCurve_FromHist8(arena.h(), c.get(), nullptr, nullptr, 192, 128, 0); break;
          case 2: rc = HdrCurve_FromRaw8(arena.h(), c.get(), &rawFrame, 0, 100, 64); break;
          default: rc = HdrCurve_FromFormat(arena.h(), c.get(), &frame, buf.data(), 104, 64, 0x802); break;
        }
      }
      if (rc != VL_OK) {
        EXPECT_EQ(rc, VL_NO_MEMORY) << which << " " << nth;
        EXPECT_EQ(c->stTone.pu16LocalIndex, nullptr) << which << " " << nth;
        ++failures;
      }
      // The release runs after failed and successful passes alike and comes before the break, so
      // the leak check covers the final good run too. It must therefore accept a context that
      // holds no index.
      HdrTone_ReleaseFields(arena.h(), c.get());
      EXPECT_EQ(arena.Used(), 0u) << which << " " << nth;
      if (rc == VL_OK) break;
    }
    EXPECT_GE(failures, 2) << which;
  }
}

}  // namespace
