/*
 * Runs the plane rotation routines and the two-plane rotate, mirror and flip routines on random
 * images and compares the results with OpenCV's rotate and flip. Destinations start out filled
 * with kFill, so a byte that still holds it counts as not written, which lets the tests check the
 * area around the result as well. Tests that loop over kCpuPaths also require the destination
 * buffers of both paths to be identical, padding included. The others use small hand-worked
 * inputs, refused calls and destinations too small for the turned source.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/imgprim_rotate.h"
#include "common/simd_switch.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

constexpr u8 kFill = 0xA5;

// A plane with padded rows; the padding and the margin before and after must
// never be written.
struct Plane {
  int w, h, pitch, elem;
  std::vector<u8> buf;
  static constexpr int kMargin = 64;
  // w counts elements and pitch counts bytes: 17 pairs with a pad of 3 give 17 * 2 + 3 = 37 bytes
  // a row.
  Plane(int w_, int h_, int elem_, int pad, uint32_t seed) : w(w_), h(h_), pitch(w_ * elem_ + pad), elem(elem_) {
    buf = vltest::RandomBytes(static_cast<size_t>(pitch) * h + 2 * kMargin, seed);
  }
  Plane(int w_, int h_, int elem_, int pad) : w(w_), h(h_), pitch(w_ * elem_ + pad), elem(elem_) {
    buf.assign(static_cast<size_t>(pitch) * h + 2 * kMargin, kFill);
  }
  u8* data() { return buf.data() + kMargin; }
  // The Mat is a view of buf and owns nothing, so the Plane must outlive it.
  cv::Mat mat() { return cv::Mat(h, w, elem == 1 ? CV_8UC1 : CV_8UC2, data(), pitch); }
  // Everything outside the rows' first w elements still holds kFill.
  bool OutsideUntouched() const {
    for (size_t i = 0; i < buf.size(); ++i) {
      const long off = static_cast<long>(i) - kMargin;
      // The test for off >= 0 is needed because % keeps the sign, and a negative remainder would
      // pass as a column below the width. With w 3, elem 1 and pitch 6, offset 7 is column 1 of
      // row 1 and may change, while offset 10 is column 4, padding, and may not.
      const bool inside = off >= 0 && off < static_cast<long>(pitch) * h && (off % pitch) < w * elem;
      if (!inside && buf[i] != kFill) return false;
    }
    return true;
  }
};

bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  // Size and type come first, since comparing matrices of different shape would throw.
  // countNonZero takes a single channel, so reshape(1) spreads pairs into single bytes.
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

int CvCode(int angle) {
  // Angles count clockwise, so 270 becomes OpenCV's 90 degrees counterclockwise.
  return angle == 90 ? cv::ROTATE_90_CLOCKWISE : angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE;
}

class RotateTest : public ::testing::Test {};

struct Size2 {
  int w, h;
};
const Size2 kSizes[] = {{1, 1}, {3, 2}, {16, 16}, {17, 5}, {31, 33}, {48, 32}, {65, 47}, {100, 3}, {2, 70}};

// 8-bit and pair planes against cv::rotate, vector and scalar paths, with
// odd and even sizes and padded pitches.
TEST_F(RotateTest, PlanesMatchOpenCv) {
  for (int elem : {1, 2}) {
    for (const Size2& s : kSizes) {
      for (int angle : {90, 180, 270}) {
        Plane src(s.w, s.h, elem, 5, 11u * s.w + s.h);
        const bool quarter = angle != 180;
        const int dw = quarter ? s.h : s.w, dh = quarter ? s.w : s.h;
        cv::Mat want;
        cv::rotate(src.mat(), want, CvCode(angle));
        std::vector<u8> outs[2];
        for (VlPath path : vltest::kCpuPaths) {
          vltest::PathGuard guard(path);
          const int scalar = path == VL_PATH_C;
          Plane dst(dw, dh, elem, 3);
          if (elem == 1) {
            ImgPrim_RotatePlaneU8(angle, src.data(), src.pitch, s.w, s.h, dst.data(), dst.pitch, dw, dh);
          } else {
            // The pair routine takes its widths in bytes. A 17x5 pair plane turned by 90 goes in
            // as 34 by 5 and comes out as 10 by 17.
            ImgPrim_RotatePlaneU16(angle, src.data(), src.pitch, 2 * s.w, s.h, dst.data(), dst.pitch, 2 * dw, dh);
          }
          SCOPED_TRACE(::testing::Message() << "elem " << elem << " " << s.w << "x" << s.h << " angle " << angle
                                            << " scalar " << scalar);
          EXPECT_TRUE(SameMat(dst.mat(), want));
          EXPECT_TRUE(dst.OutsideUntouched());
          outs[scalar] = dst.buf;
        }
        EXPECT_EQ(outs[0], outs[1]);
      }
    }
  }
}

// A small plane turned by the three angles (rows "abc", "def").
TEST_F(RotateTest, KnownThreeByTwo) {
  const u8 src[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  struct Case {
    int angle, dw, dh;
    const char* want;
  } cases[] = {{90, 2, 3, "daebfc"}, {270, 2, 3, "cfbead"}, {180, 3, 2, "fedcba"}};
  // A turn by 90 reads each source column from the bottom up: column 0 holds a over d and becomes
  // the row "da". A turn by 270 starts with the last column read downwards, "cf". The rows have no
  // padding, so dw serves as both pitch and width.
  for (const Case& c : cases) {
    u8 dst[6] = {};
    ImgPrim_RotatePlaneU8(c.angle, src, 3, 3, 2, dst, c.dw, c.dw, c.dh);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 6), c.want) << c.angle;
  }
}

TEST_F(RotateTest, PairsKeepTheirByteOrder) {
  const u8 src[4] = {'V', 'u', 'W', 'x'};  // pairs (V,u), (W,x)
  u8 dst[4] = {};
  ImgPrim_RotatePlaneU16(180, src, 4, 4, 1, dst, 4, 4, 1);
  // Reversing single bytes would give "xWuV" instead.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 4), "WxVu");
}

// Other angles, null planes and empty sizes write nothing.
TEST_F(RotateTest, InvalidCallsWriteNothing) {
  Plane src(8, 8, 1, 0, 3);
  // Each row breaks one thing only, so a lost check shows up as its own failing case. Angle 0 is
  // among them: it does not copy the plane.
  struct Case {
    int angle, w, h;
    bool nullSrc, nullDst;
  } cases[] = {{0, 8, 8, false, false},  {45, 8, 8, false, false}, {-90, 8, 8, false, false},
               {90, 8, 8, true, false},  {90, 8, 8, false, true},  {180, 8, 0, false, false},
               {270, 0, 8, false, false}, {90, 8, -1, false, false}};
  for (int elem : {1, 2}) {
    for (const Case& c : cases) {
      Plane dst(8, 8, 1, 0);
      const u8* s = c.nullSrc ? nullptr : src.data();
      u8* d = c.nullDst ? nullptr : dst.data();
      if (elem == 1) {
        ImgPrim_RotatePlaneU8(c.angle, s, 8, c.w, c.h, d, 8, 8, 8);
      } else {
        ImgPrim_RotatePlaneU16(c.angle, s, 8, c.w, c.h, d, 8, 8, 8);
      }
      EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](u8 v) { return v == kFill; }))
          << "angle " << c.angle << " elem " << elem;
    }
  }
  // A pair plane one byte wide holds no pair.
  Plane dst(8, 8, 1, 0);
  ImgPrim_RotatePlaneU16(180, src.data(), 8, 1, 8, dst.data(), 8, 1, 8);
  EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](u8 v) { return v == kFill; }));
}

// An odd trailing byte of a pair row is neither read into nor written.
TEST_F(RotateTest, OddPairRowIgnoresTrailingByte) {
  Plane src(9, 4, 1, 0, 5);  // 9 bytes: 4 pairs and one spare byte
  for (int angle : {90, 180, 270}) {
    const bool quarter = angle != 180;
    // A quarter turn makes four pairs, 8 bytes, out of the four source rows, while 180 keeps the
    // odd width of 9. The height is 4 either way, from four pair columns or four rows.
    const int dwBytes = quarter ? 2 * 4 : 9, dh = 4;
    Plane dst(dwBytes, dh, 1, 0);
    ImgPrim_RotatePlaneU16(angle, src.data(), src.pitch, 9, 4, dst.data(), dst.pitch, dwBytes, dh);
    cv::Mat want;
    cv::rotate(cv::Mat(4, 4, CV_8UC2, src.data(), src.pitch), want, CvCode(angle));
    cv::Mat got(want.rows, want.cols, CV_8UC2, dst.data(), dst.pitch);
    EXPECT_TRUE(SameMat(got, want)) << angle;
    if (angle == 180) {
      // Byte 8 lies within the stated width of 9, so OutsideUntouched would not notice a write to
      // it. The reversed pairs have to start at byte 0 of the row.
      for (int r = 0; r < 4; ++r) EXPECT_EQ(dst.data()[r * dst.pitch + 8], kFill);
    }
  }
}

// Destination sizes smaller than the rotated source: positions outside the
// destination are skipped instead of landing before its first row.
TEST_F(RotateTest, SmallDestinationIsNotOverrun) {
  Plane src(20, 6, 1, 0, 9);
  {
    // Rows count from the bottom of the destination: source column x goes to row 11 - x. Columns 0
    // to 11 fill the plane, and columns 12 to 19 would get rows -1 to -8, which must be dropped.
    Plane dst(6, 12, 1, 0);  // 270 wants 20 rows
    ImgPrim_RotatePlaneU8(270, src.data(), src.pitch, 20, 6, dst.data(), dst.pitch, 6, 12);
    EXPECT_TRUE(dst.OutsideUntouched());
    for (int x = 0; x < 12; ++x)
      for (int y = 0; y < 6; ++y) EXPECT_EQ(dst.data()[(11 - x) * dst.pitch + y], src.data()[y * src.pitch + x]);
  }
  {
    Plane dst(10, 4, 1, 0);
    ImgPrim_RotatePlaneU8(180, src.data(), src.pitch, 20, 6, dst.data(), dst.pitch, 10, 4);
    EXPECT_TRUE(dst.OutsideUntouched());
    // The first source byte goes to the last destination position, column 9 of row 3. Source
    // columns from 10 and rows from 4 have no place.
    EXPECT_EQ(dst.data()[3 * dst.pitch + 9], src.data()[0]);
  }
  {
    Plane dst(12, 2, 1, 0);  // 6 pairs wide, 2 rows: only 2 of the 10 pair columns fit
    ImgPrim_RotatePlaneU16(270, src.data(), src.pitch, 20, 6, dst.data(), dst.pitch, 12, 2);
    EXPECT_TRUE(dst.OutsideUntouched());
  }
}

// ---------------------------------------------------------------------------
// Two-plane 4:2:0 frames.

struct Frames {
  vltest::OwnedFrame src, dst;
};

Frames MakeFrames(int w, int h, bool quarter, u32 fmt = PIXFMT_NV21) {
  // The destination is NV21 whatever fmt says, so fmt changes just the source.
  Frames f{vltest::MakeFrame(fmt, w, h, 21u * w + h, 4), vltest::MakeFrame(PIXFMT_NV21, quarter ? h : w, quarter ? w : h, 1, 4)};
  for (int p = 0; p < 2; ++p) std::fill(f.dst.storage[p].begin(), f.dst.storage[p].end(), kFill);
  return f;
}

cv::Mat PlaneMat(const ImageFrame& f, int p, int cols, int rows) {
  return cv::Mat(rows, cols, p == 0 ? CV_8UC1 : CV_8UC2, f.pu8Plane[p], f.iPitch[p]);
}

// The expected destination: kFill everywhere, `moved`, a block of the source rotated or
// flipped by OpenCV placed at (x, y) of plane p.
cv::Mat Expected(int p, int cols, int rows, const cv::Mat& moved, int x, int y) {
  // Scalar::all sets both channels, so each byte of the pair plane is kFill too. An empty moved
  // stands for a call that writes nothing.
  cv::Mat e(rows, cols, p == 0 ? CV_8UC1 : CV_8UC2, cv::Scalar::all(kFill));
  if (!moved.empty()) moved.copyTo(e(cv::Rect(x, y, moved.cols, moved.rows)));
  return e;
}

TEST_F(RotateTest, Rotate802MatchesOpenCvOnWholeBlocks) {
  const Size2 sizes[] = {{16, 8}, {20, 12}, {24, 30}, {37, 17}, {64, 48}, {8, 7}, {7, 16}, {20, 2}};
  for (const Size2& s : sizes) {
    for (int turn : {1, 3, 2, 0}) {
      const bool quarter = turn == 1 || turn == 3;
      // A quarter turn handles whole 8x8 blocks; a half turn needs whole eights in width but takes
      // any height. 37x17 is cut to 32x16 for a quarter turn and to 32x17 for a half turn.
      const int W = s.w, H = s.h, w8 = W & ~7, h8 = quarter ? (H & ~7) : H;
      std::vector<u8> outs[2][2];
      for (VlPath path : vltest::kCpuPaths) {
        vltest::PathGuard guard(path);
        const int scalar = path == VL_PATH_C;
        Frames f = MakeFrames(W, H, quarter);
        ImgPrim_Rotate802(&f.src.frame, &f.dst.frame, turn);
        SCOPED_TRACE(::testing::Message() << W << "x" << H << " turn " << turn << " scalar " << scalar);
        const int dW = quarter ? H : W, dH = quarter ? W : H;
        for (int p = 0; p < 2; ++p) {
          const int sh = p ? 2 : 1;  // chroma: half the luma coordinates
          cv::Mat moved;
          // 8x7 holds no full block for a quarter turn, and 7x16 none for any turn, so the
          // destination must stay kFill.
          const bool any = quarter ? (H >= 8 && w8 > 0) : w8 > 0;
          if (any) {
            cv::Mat srcPart = PlaneMat(f.src.frame, p, w8 / sh, h8 / sh);
            // Turn 0 is not a copy: like turn 2 it gives a half turn.
            cv::rotate(srcPart, moved, turn == 1 ? cv::ROTATE_90_CLOCKWISE
                                                : turn == 3 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_180);
          }
          const int cols = dW / sh, rows = dH / sh;
          // The block comes from the source's top left corner, so the dropped right columns and
          // bottom rows leave a gap where the turn would put them. For luma of 37x17, turn 1
          // starts at x = 17 - 16 = 1, turn 3 at y = 37 - 32 = 5 and a half turn at x = 37 - 32 =
          // 5.
          int x = 0, y = 0;
          if (turn == 1) x = cols - moved.cols;
          if (turn == 3) y = rows - moved.rows;
          if (!quarter) x = cols - moved.cols;
          cv::Mat want = Expected(p, cols, rows, moved, x, y);
          EXPECT_TRUE(SameMat(PlaneMat(f.dst.frame, p, cols, rows), want)) << "plane " << p;
          outs[scalar][p] = f.dst.storage[p];
        }
      }
      EXPECT_EQ(outs[0][0], outs[1][0]);
      EXPECT_EQ(outs[0][1], outs[1][1]);
    }
  }
}

// Mirror and flip against cv::flip, any width and height; chroma has
// width / 2 pairs and height / 2 rows.
TEST_F(RotateTest, MirrorAndFlipMatchOpenCv) {
  const Size2 sizes[] = {{2, 2}, {8, 4}, {9, 6}, {17, 5}, {40, 22}, {33, 33}, {1, 3}};
  for (const Size2& s : sizes) {
    for (int mirror = 0; mirror < 2; ++mirror) {
      std::vector<u8> outs[2][2];
      for (VlPath path : vltest::kCpuPaths) {
        vltest::PathGuard guard(path);
        const int scalar = path == VL_PATH_C;
        Frames f = MakeFrames(s.w, s.h, false);
        const i32 st = mirror ? ImgPrim_Mirror802(&f.src.frame, &f.dst.frame) : ImgPrim_Flip802(&f.src.frame, &f.dst.frame);
        EXPECT_EQ(st, 0);
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " mirror " << mirror << " scalar " << scalar);
        for (int p = 0; p < 2; ++p) {
          const int cols = p ? s.w / 2 : s.w, rows = p ? s.h / 2 : s.h;
          // The stored chroma size rounds up, the moved part rounds down. At 9x6 four pairs of a
          // row are mirrored among themselves and the fifth must stay kFill; at 1x3 no pair is
          // moved at all.
          const int allCols = p ? (s.w + 1) / 2 : s.w, allRows = p ? (s.h + 1) / 2 : s.h;
          cv::Mat moved;
          // OpenCV's flip code 1 swaps left and right, 0 swaps top and bottom.
          if (cols > 0 && rows > 0) cv::flip(PlaneMat(f.src.frame, p, cols, rows), moved, mirror ? 1 : 0);
          cv::Mat want = Expected(p, allCols, allRows, moved, 0, 0);
          EXPECT_TRUE(SameMat(PlaneMat(f.dst.frame, p, allCols, allRows), want)) << "plane " << p;
          outs[scalar][p] = f.dst.storage[p];
        }
      }
      EXPECT_EQ(outs[0][0], outs[1][0]);
      EXPECT_EQ(outs[0][1], outs[1][1]);
    }
  }
}

TEST_F(RotateTest, MirrorAndFlipRejectOtherFormats) {
  for (u32 fmt : {static_cast<u32>(PIXFMT_NV12), static_cast<u32>(PIXFMT_I420)}) {
    Frames f = MakeFrames(16, 8, false, fmt);
    EXPECT_EQ(ImgPrim_Mirror802(&f.src.frame, &f.dst.frame), IMGPRIM_ERR_UNSUPPORTED);
    EXPECT_EQ(ImgPrim_Flip802(&f.src.frame, &f.dst.frame), IMGPRIM_ERR_UNSUPPORTED);
    for (int p = 0; p < 2; ++p)
      EXPECT_TRUE(std::all_of(f.dst.storage[p].begin(), f.dst.storage[p].end(), [](u8 v) { return v == kFill; }));
  }
  Frames f = MakeFrames(16, 8, false);
  // An empty image is not an error: both calls return 0 and leave the destination alone.
  f.src.frame.iHeight = 0;
  EXPECT_EQ(ImgPrim_Mirror802(&f.src.frame, &f.dst.frame), 0);
  EXPECT_EQ(ImgPrim_Flip802(&f.src.frame, &f.dst.frame), 0);
  EXPECT_TRUE(std::all_of(f.dst.storage[0].begin(), f.dst.storage[0].end(), [](u8 v) { return v == kFill; }));
}

}  // namespace
