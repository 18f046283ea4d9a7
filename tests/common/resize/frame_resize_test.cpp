// Centre-aligned 4:2:0 frame resizers and the two-plane to three-plane
// resizers: brute-force references from the mapping equations, expected
// values, error codes, odd sizes read only inside the planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"
#include "common/resize/resize_reference.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

using resizetest::CentreTap;
using resizetest::Tap;

// A plane stored up to its last byte, so reads beyond it are caught by ASan.
struct Plane {
  int rowBytes = 0, rows = 0, pitch = 0;
  std::vector<uint8_t> bytes;
  // Zero rows give an empty plane, for which data() returns null. Without that case, r - 1 = -1
  // would be converted to size_t and ask for a huge buffer.
  void Make(int rb, int r, int p, uint32_t seed) {
    rowBytes = rb;
    rows = r;
    pitch = p;
    bytes = vltest::RandomBytes(r > 0 ? static_cast<size_t>(p) * (r - 1) + rb : 0, seed);
  }
  uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }
  uint8_t* data() { return bytes.empty() ? nullptr : bytes.data(); }
};

// A 4:2:0 frame laid out as the frame resizers address it: chroma h / 2 rows
// of w / 2 samples (pairs), chroma pitch iPitch[0] >> 1 (three planes) or
// iPitch[0] (two planes).
struct Frame {
  // f.pu8Plane points into the vectors of p, so those must not be reallocated while f is in use.
  // Copying a Frame copies the bytes, but the copy's f still points at the planes of the object it
  // was copied from.
  ImageFrame f{};
  Plane p[3];
  Frame(bool threePlane, int w, int h, int pitch, uint32_t seed) {
    f.uPixFmt = threePlane ? PIXFMT_I420 : PIXFMT_NV21;
    f.iWidth = w;
    f.iHeight = h;
    p[0].Make(w, h, pitch, seed);
    if (threePlane) {
      p[1].Make(w / 2, h / 2, pitch >> 1, seed + 1);
      p[2].Make(w / 2, h / 2, pitch >> 1, seed + 2);
    } else {
      // An odd width leaves its last luma column without a pair: w = 7 stores 6 chroma bytes per
      // row.
      p[1].Make(2 * (w / 2), h / 2, pitch, seed + 1);
    }
    for (int i = 0; i < (threePlane ? 3 : 2); ++i) {
      f.pu8Plane[i] = p[i].data();
      f.iPitch[i] = i == 0 ? pitch : p[i].pitch;
    }
  }
};

// Here w is the share of i1 out of 256, and i0 gets the rest. With tx.w = 64 and ty.w = 0, samples
// 100 and 200 give 192 * 100 + 64 * 200 = 32000, times 256 and >> 16 is 125, rounded down once.
// Nearest takes the heavier sample, and a tie at 128 goes to i1.
int RefLuma(const Plane& s, int sw, int sh, int x, int y, int dw, int dh, bool nearest) {
  const Tap tx = CentreTap(x, sw, dw), ty = CentreTap(y, sh, dh);
  if (nearest) return s.at(tx.w < 128 ? tx.i0 : tx.i1, ty.w < 128 ? ty.i0 : ty.i1);
  const long top = (256 - tx.w) * s.at(tx.i0, ty.i0) + tx.w * s.at(tx.i1, ty.i0);
  const long bot = (256 - tx.w) * s.at(tx.i0, ty.i1) + tx.w * s.at(tx.i1, ty.i1);
  return static_cast<int>(((256 - ty.w) * top + ty.w * bot) >> 16);
}

// Luma is compared with RefLuma, chroma with a single picked sample whatever nearest says. bad is
// shared by the luma and chroma loops, so a broken resizer reports at most five mismatches per
// call.
void ExpectFrame(const Frame& s, const Frame& d, bool threePlane, bool nearest, const std::string& what) {
  const int sw = s.f.iWidth, sh = s.f.iHeight, dw = d.f.iWidth, dh = d.f.iHeight;
  int bad = 0;
  for (int y = 0; y < dh && bad < 5; ++y)
    for (int x = 0; x < dw && bad < 5; ++x)
      if (d.p[0].at(x, y) != RefLuma(s.p[0], sw, sh, x, y, dw, dh, nearest)) {
        ADD_FAILURE() << what << " luma " << x << "," << y;
        ++bad;
      }
  // Chroma: pair k takes the sample covering luma column x0(2k); chroma row
  // j the one covering y0(2j); both kept inside the source chroma plane.
  for (int j = 0; j < dh / 2 && bad < 5; ++j) {
    // The clamp matters for odd sizes: a source of 5 rows has chroma rows 0 and 1, while luma row
    // 4 halves to 2. Columns below are held back the same way.
    const int sr = std::min(CentreTap(2 * j, sh, dh).i0 >> 1, sh / 2 - 1);
    for (int k = 0; k < dw / 2 && bad < 5; ++k) {
      const int sc = std::min(CentreTap(2 * k, sw, dw).i0 >> 1, sw / 2 - 1);
      bool ok;
      // sc counts samples: one byte in each of two separate planes, or two neighbouring bytes in
      // the interleaved plane, whose order must not change.
      if (threePlane)
        ok = d.p[1].at(k, j) == s.p[1].at(sc, sr) && d.p[2].at(k, j) == s.p[2].at(sc, sr);
      else
        ok = d.p[1].at(2 * k, j) == s.p[1].at(2 * sc, sr) && d.p[1].at(2 * k + 1, j) == s.p[1].at(2 * sc + 1, sr);
      if (!ok) {
        ADD_FAILURE() << what << " chroma " << k << "," << j;
        ++bad;
      }
    }
  }
}

using FrameFn = i32 (*)(void*, i32, const ImageFrame*, ImageFrame*);
struct Op {
  const char* name;
  FrameFn fn;
  // nearest selects the luma rule in RefLuma; chroma is picked in both cases.
  bool threePlane, nearest;
};
const Op kOps[] = {{"I420", ImgPrim_ResizeI420Frame, true, false},
                   {"BilinearD", ImgPrim_ResizeBilinearD, false, false},
                   {"NearestNv", ImgPrim_ResizeNearestNvFrame, false, true}};

struct SizeCase {
  int sw, sh, dw, dh;
};
// Odd sources such as 7 x 5 have a last luma row and column beyond the chroma plane, odd
// destinations such as 321 x 241 have ones without chroma of their own, and a 2 x 2 source has a
// single chroma sample.
const SizeCase kSizes[] = {{16, 12, 16, 12}, {64, 48, 32, 24},  {30, 20, 90, 70},  {7, 5, 26, 18},
                           {17, 9, 6, 4},    {2, 2, 10, 8},     {99, 61, 40, 30},  {40, 30, 97, 63},
                           {5, 3, 31, 21},   {320, 240, 100, 76}, {100, 76, 321, 241}};

class FrameResize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameResize, MatchesReferenceOnEveryPath) {
  const SizeCase c = GetParam();
  for (const Op& op : kOps) {
    // Both pitches are made even because three-plane chroma uses half of them: a width of 7 gives
    // a pitch of 12 and a chroma pitch of 6.
    const int spitch = (c.sw + 5) & ~1, dpitch = (c.dw + 3) & ~1;
    const Frame s(op.threePlane, c.sw, c.sh, spitch, 77u + c.sw);
    for (VlPath p : {VL_PATH_C, VL_PATH_NEON, VL_PATH_DEFAULT}) {
      vltest::PathGuard g(p);
      // The destination is built again for each path and filled with random bytes, so neither an
      // earlier path's result nor unwritten pixels can pass for correct output.
      Frame d(op.threePlane, c.dw, c.dh, dpitch, 5);
      // 6 entries of 16 bits per destination column are 12 * dw bytes, the least size accepted;
      // NullsAndWorkSize expects one byte less to fail.
      std::vector<uint16_t> work(6 * c.dw);
      ASSERT_EQ(0, op.fn(work.data(), 12 * c.dw, &s.f, &d.f)) << op.name;
      ExpectFrame(s, d, op.threePlane, op.nearest,
                  std::string(op.name) + " path " + std::to_string(static_cast<int>(p)) + " " +
                      std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.dw) + "x" +
                      std::to_string(c.dh));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameResize, ::testing::ValuesIn(kSizes));

TEST(FrameResizeValues, EqualSizesCopyEveryPlane) {
  for (const Op& op : kOps) {
    const Frame s(op.threePlane, 22, 14, 22, 9);  // no padding: whole planes compare
    // The other seed gives the destination different bytes beforehand, so equality must come from
    // the call.
    Frame d(op.threePlane, 22, 14, 22, 10);
    std::vector<uint16_t> work(6 * 22);
    ASSERT_EQ(0, op.fn(work.data(), 12 * 22, &s.f, &d.f));
    for (int i = 0; i < (op.threePlane ? 3 : 2); ++i) EXPECT_EQ(s.p[i].bytes, d.p[i].bytes) << op.name << i;
  }
}

// Enlarging by 2: pair k comes from the pair covering luma column
// x0(2k) = trunc(k - 0.25), i.e. source pairs 0, 0, 0, 1, 1, 2, 2 ...
TEST(FrameResizeValues, DoublingRepeatsChromaPairs) {
  Frame s(false, 8, 4, 8, 1);
  // Values 16 * row + byte are distinct, so an output byte names the source row and the place in
  // the pair.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 8; ++i) s.p[1].bytes[j * 8 + i] = static_cast<uint8_t>(16 * j + i);
  Frame d(false, 16, 8, 16, 2);
  std::vector<uint16_t> work(6 * 16);
  ASSERT_EQ(0, ImgPrim_ResizeBilinearD(work.data(), 12 * 16, &s.f, &d.f));
  // For k = 3 the luma column is trunc(2.75) = 2, which lies in pair 1; for k = 2 it is
  // trunc(1.75) = 1, still in pair 0. Rows follow the same rule and use the first four entries.
  const int pattern[8] = {0, 0, 0, 1, 1, 2, 2, 3};
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(16 * pattern[j] + 2 * pattern[k], d.p[1].at(2 * k, j)) << k << "," << j;
      EXPECT_EQ(16 * pattern[j] + 2 * pattern[k] + 1, d.p[1].at(2 * k + 1, j)) << k << "," << j;
    }
}

TEST(FrameResizeErrors, NullsAndWorkSize) {
  for (const Op& op : kOps) {
    const Frame s(op.threePlane, 12, 8, 12, 3);
    Frame d(op.threePlane, 10, 6, 10, 4);
    // Kept for its plane bytes alone, as before.f still points into d.
    const Frame before = d;
    std::vector<uint16_t> work(6 * 10);
    EXPECT_EQ(-1, op.fn(nullptr, 120, &s.f, &d.f)) << op.name;
    EXPECT_EQ(-1, op.fn(work.data(), 120, nullptr, &d.f)) << op.name;
    EXPECT_EQ(-1, op.fn(work.data(), 120, &s.f, nullptr)) << op.name;
    for (int p = 0; p < (op.threePlane ? 3 : 2); ++p) {
      // The null goes into copies of the descriptors, so s and d stay usable for the next plane
      // and the final call.
      ImageFrame bs = s.f, bd = d.f;
      bs.pu8Plane[p] = nullptr;
      bd.pu8Plane[p] = nullptr;
      EXPECT_EQ(-1, op.fn(work.data(), 120, &bs, &d.f)) << op.name << " src plane " << p;
      EXPECT_EQ(-1, op.fn(work.data(), 120, &s.f, &bd)) << op.name << " dst plane " << p;
    }
    EXPECT_EQ(-2, op.fn(work.data(), 12 * 10 - 1, &s.f, &d.f)) << op.name;
    ImageFrame tiny = s.f;
    tiny.iWidth = 1;  // no chroma sample to pick from
    EXPECT_EQ(-2, op.fn(work.data(), 120, &tiny, &d.f)) << op.name;
    // With two planes p[2] is empty on both sides and compares equal. The accepted call has to
    // follow this loop because it overwrites d.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(before.p[p].bytes, d.p[p].bytes) << op.name;
    EXPECT_EQ(0, op.fn(work.data(), 120, &s.f, &d.f)) << op.name;
  }
}

// ---- two-plane to three-plane ------------------------------------------------

using NvFn = i32 (*)(void*, i32, const u8*, i32, const u8*, i32, i32, i32, u8*, i32, u8*, i32, u8*, i32, i32, i32);

struct NvCase {
  int sw, sh, dw, dh;
};

// Planes for one two-plane to three-plane call. The pitches are chosen to differ from the row
// lengths and, for the usual case sizes, from one another, so a mixed-up pitch argument shows in
// the output.
struct NvRun {
  Plane sy, sc, dy, du, dv;
  NvRun(const NvCase& c, uint32_t seed) {
    sy.Make(c.sw, c.sh, c.sw + 3, seed);
    sc.Make(2 * (c.sw / 2), c.sh / 2, c.sw + 1, seed + 1);
    dy.Make(c.dw, c.dh, c.dw + 2, seed + 2);
    du.Make(c.dw / 2, c.dh / 2, c.dw / 2 + 1, seed + 3);
    dv.Make(c.dw / 2, c.dh / 2, c.dw / 2 + 3, seed + 4);
  }
  // Sizes come from c but planes and pitches from the constructor. Another c than the one used to
  // build the planes suits only calls that are refused before they touch pixels.
  i32 Call(NvFn fn, void* work, i32 workSize, const NvCase& c) {
    return fn(work, workSize, sy.data(), sy.pitch, sc.data(), sc.pitch, c.sw, c.sh, dy.data(), dy.pitch, du.data(),
              du.pitch, dv.data(), dv.pitch, c.dw, c.dh);
  }
};

// Least work size in bytes. The NV21 variant needs dw / 2 more 16-bit entries than the NV12 one:
// dw = 8 gives 2 * (4 + 40) = 88 against 80.
i64 NvWork(bool nv21, int dw) { return nv21 ? 2 * (dw / 2 + 5 * static_cast<i64>(dw)) : 10 * static_cast<i64>(dw); }

TEST(NvToI420, MatchesReference) {
  const NvCase cases[] = {{8, 6, 8, 6}, {64, 48, 30, 22}, {30, 22, 64, 48}, {37, 25, 11, 9}, {11, 9, 40, 31},
                          {640, 480, 100, 76}};
  for (const NvCase& c : cases)
    for (int nv21 = 0; nv21 < 2; ++nv21) {
      NvRun r(c, 40u + c.sw);
      std::vector<uint16_t> work(NvWork(nv21, c.dw) / 2 + 1);
      ASSERT_EQ(0, r.Call(nv21 ? ImgPrim_ResizeNv21ToI420 : ImgPrim_ResizeNv12ToI420, work.data(),
                          static_cast<i32>(NvWork(nv21, c.dw)), c));
      // Luma follows the same centre-aligned blend as the frame resizers; the chroma rule below is
      // a different one.
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
          ASSERT_EQ(RefLuma(r.sy, c.sw, c.sh, x, y, c.dw, c.dh, false), r.dy.at(x, y)) << x << "," << y;
      // Chroma: corner-aligned 16.16 steps with a rounded step, clamped.
      const unsigned cw = c.dw / 2, ch = c.dh / 2, scw = c.sw / 2, sch = c.sh / 2;
      // Adding half the divisor rounds the step to nearest. For 37 to 11 columns, 18 chroma
      // samples become 5: 1179648 / 5 = 235929.6, so the step is 235930 where truncation would
      // give 235929. c.dh / 4 is half of ch.
      const unsigned stepX = ((scw << 16) + cw / 2) / cw, stepY = ((sch << 16) + c.dh / 4) / ch;
      for (unsigned j = 0; j < ch; ++j) {
        const int sr = static_cast<int>(std::min((j * stepY) >> 16, sch - 1));
        for (unsigned i = 0; i < cw; ++i) {
          const int sc = static_cast<int>(std::min((i * stepX) >> 16, scw - 1));
          // NV12 stores U first in a pair and NV21 stores V first, so the same two bytes go to
          // swapped planes.
          const uint8_t first = r.sc.at(2 * sc, sr), second = r.sc.at(2 * sc + 1, sr);
          ASSERT_EQ(nv21 ? second : first, r.du.at(i, j)) << i << "," << j;
          ASSERT_EQ(nv21 ? first : second, r.dv.at(i, j)) << i << "," << j;
        }
      }
    }
}

TEST(NvToI420, ExpectedFourByFour) {
  const NvCase c{4, 4, 4, 4};
  for (int nv21 = 0; nv21 < 2; ++nv21) {
    NvRun r(c, 1);
    const uint8_t row0[4] = {10, 20, 11, 21};  // (V0, U0), (V1, U1) read as NV21
    // Replaces the first chroma row alone; the remaining planes keep their random bytes. With
    // equal sizes the chroma step is exactly one sample, so the two pairs come out unchanged.
    std::memcpy(r.sc.data(), row0, 4);
    std::vector<uint16_t> work(64);
    // 128 bytes is more than the 44 or 40 needed for width 4, so a larger work size must be
    // accepted too.
    ASSERT_EQ(0, r.Call(nv21 ? ImgPrim_ResizeNv21ToI420 : ImgPrim_ResizeNv12ToI420, work.data(), 128, c));
    EXPECT_EQ(nv21 ? 20 : 10, r.du.at(0, 0));
    EXPECT_EQ(nv21 ? 21 : 11, r.du.at(1, 0));
    EXPECT_EQ(nv21 ? 10 : 20, r.dv.at(0, 0));
    EXPECT_EQ(nv21 ? 11 : 21, r.dv.at(1, 0));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(r.sy.at(x, y), r.dy.at(x, y));
  }
}

TEST(NvToI420, ErrorsAndWorkSizes) {
  const NvCase ok{12, 10, 8, 6};
  for (int nv21 = 0; nv21 < 2; ++nv21) {
    const NvFn fn = nv21 ? ImgPrim_ResizeNv21ToI420 : ImgPrim_ResizeNv12ToI420;
    const i32 need = static_cast<i32>(NvWork(nv21, ok.dw));
    NvRun r(ok, 2);
    const auto y0 = r.dy.bytes, u0 = r.du.bytes, v0 = r.dv.bytes;
    std::vector<uint16_t> work(need / 2 + 1);
    EXPECT_EQ(-2, r.Call(fn, work.data(), need - 1, ok));
    EXPECT_EQ(-2, r.Call(fn, work.data(), -need, ok));  // negative sizes are refused, not taken as huge
    // One value is out of range in each case, while the work size stays sufficient. A source
    // height of 1 has no chroma row, and a destination side of 2 is refused here although the
    // frame resizers take a source of 2 x 2.
    for (const NvCase& bad : {NvCase{2, 10, 8, 6}, NvCase{12, 1, 8, 6}, NvCase{12, 10, 2, 6}, NvCase{12, 10, 8, 2},
                              NvCase{12, 10, -8, 6}})
      EXPECT_EQ(-2, r.Call(fn, work.data(), need, bad));
    // Call passes all the planes, so the null checks spell out the arguments. 15, 13, 10, 5 and 7
    // are the pitches NvRun derives from 12 x 10 to 8 x 6.
    EXPECT_EQ(-1, fn(nullptr, need, r.sy.data(), 15, r.sc.data(), 13, 12, 10, r.dy.data(), 10, r.du.data(), 5,
                     r.dv.data(), 7, 8, 6));
    EXPECT_EQ(-1, fn(work.data(), need, nullptr, 15, r.sc.data(), 13, 12, 10, r.dy.data(), 10, r.du.data(), 5,
                     r.dv.data(), 7, 8, 6));
    EXPECT_EQ(-1, fn(work.data(), need, r.sy.data(), 15, nullptr, 13, 12, 10, r.dy.data(), 10, r.du.data(), 5,
                     r.dv.data(), 7, 8, 6));
    EXPECT_EQ(-1, fn(work.data(), need, r.sy.data(), 15, r.sc.data(), 13, 12, 10, nullptr, 10, r.du.data(), 5,
                     r.dv.data(), 7, 8, 6));
    EXPECT_EQ(-1, fn(work.data(), need, r.sy.data(), 15, r.sc.data(), 13, 12, 10, r.dy.data(), 10, nullptr, 5,
                     r.dv.data(), 7, 8, 6));
    EXPECT_EQ(-1, fn(work.data(), need, r.sy.data(), 15, r.sc.data(), 13, 12, 10, r.dy.data(), 10, r.du.data(), 5,
                     nullptr, 7, 8, 6));
    // All refusals so far must have left the three destination planes unchanged; the valid call
    // comes last because it writes them.
    EXPECT_EQ(y0, r.dy.bytes);
    EXPECT_EQ(u0, r.du.bytes);
    EXPECT_EQ(v0, r.dv.bytes);
    EXPECT_EQ(0, r.Call(fn, work.data(), need, ok));
  }
}

}  // namespace
