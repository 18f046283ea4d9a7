// Whole-frame and rectangle copies between frames of one format.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "common/imgop_framecopy.h"
#include "support/fixtures.h"

namespace {

using vltest::MakeFrame;
using vltest::OwnedFrame;

// Compares the whole vectors, padding and spare bytes included, so a write outside the intended
// area counts as a difference.
bool SameStorage(const OwnedFrame& a, const OwnedFrame& b) {
  for (int p = 0; p < 4; ++p)
    if (a.storage[p] != b.storage[p]) return false;
  return true;
}

// Copy of a frame with its own storage (plane pointers re-targeted).
OwnedFrame Clone(const OwnedFrame& f) {
  // The member-wise copy duplicates the storage vectors, but its plane pointers still lead into f.
  // Without the loop below, writing to the clone would change the original.
  OwnedFrame c = f;
  for (int p = 0; p < 4; ++p)
    if (!c.storage[p].empty()) c.frame.pu8Plane[p] = c.storage[p].data();
  return c;
}

// ---------------------------------------------------------------------------
// Whole-frame copy.

struct PlaneSpan {
  // Widths are in bytes, not pixels: 6 pixels of 0x501 are 12 bytes.
  int rowBytes, rows;
};
// Planes missing from the list are expected to stay untouched.
struct CopyCase {
  u32 fmt;
  int w, h;
  std::vector<PlaneSpan> planes;  // expected copy per plane
};

TEST(FrameCopy, CopiesEachFormatsPlanes) {
  // The odd sizes fix the rounding. For 0x601 at 9 x 5 the chroma planes are 4 x 2, both halves
  // rounded down. For 0x801 at 9 x 7 the chroma row keeps all 9 bytes and only the height is
  // halved, to 3.
  const CopyCase cases[] = {
      {0x802, 10, 6, {{10, 6}, {10, 3}}},        {0x801, 9, 7, {{9, 7}, {9, 3}}},
      {0x803, 8, 4, {{8, 4}, {8, 4}}},           {0x701, 13, 5, {{13, 5}}},
      {0x501, 6, 3, {{12, 3}}},                  {0x503, 8, 2, {{16, 2}}},
      {0x601, 9, 5, {{9, 5}, {4, 2}, {4, 2}}},   {0x603, 10, 4, {{10, 4}, {5, 4}, {5, 4}}},
      {0x201, 7, 3, {{21, 3}}},                  {0x204, 4, 4, {{12, 4}}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt);
    // The paddings of 8 and 3 give the frames different pitches, so a single block copy of a whole
    // plane could not pass.
    OwnedFrame src = MakeFrame(c.fmt, c.w, c.h, 11, 8);
    OwnedFrame dst = MakeFrame(c.fmt, c.w, c.h, 12, 3);
    // Supplies the expected value for bytes outside the copied area.
    const OwnedFrame before = Clone(dst);
    ASSERT_EQ(0, ImgOp_FrameCopy(&dst.frame, &src.frame));
    for (size_t p = 0; p < 4; ++p) {
      const int rb = p < c.planes.size() ? c.planes[p].rowBytes : 0, rows = p < c.planes.size() ? c.planes[p].rows : 0;
      for (size_t i = 0; i < dst.storage[p].size(); ++i) {
        // Turns the storage index back into row and column. For a plane without storage the loop
        // body does not run, so its pitch is not used as a divisor.
        const int r = static_cast<int>(i) / dst.frame.iPitch[p], col = static_cast<int>(i) % dst.frame.iPitch[p];
        // Inside the span the byte must come from the source, located with the source's own pitch;
        // elsewhere, padding included, it must be unchanged.
        const u8 want = (r < rows && col < rb) ? src.storage[p][r * src.frame.iPitch[p] + col] : before.storage[p][i];
        ASSERT_EQ(want, dst.storage[p][i]) << "plane " << p << " row " << r << " col " << col;
      }
    }
  }
  // 0x710: 4-byte elements in one plane (the fixture knows no such format).
  std::vector<u8> s(6 * 40), d(3 * 44, 0xEE);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<u8>(i * 7);
  // Nine elements of 4 bytes make 36 bytes a row, less than either pitch, so columns 36 to 43 of
  // the destination must keep 0xEE.
  ImageFrame fs{0x710, 9, 3, {s.data()}, {40}}, fd{0x710, 9, 3, {d.data()}, {44}};
  ASSERT_EQ(0, ImgOp_FrameCopy(&fd, &fs));
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 44; ++col) EXPECT_EQ(col < 36 ? s[r * 40 + col] : 0xEE, d[r * 44 + col]);
}

TEST(FrameCopy, RejectsMismatchesAndUnknownFormats) {
  OwnedFrame a = MakeFrame(0x802, 8, 4, 1), b = MakeFrame(0x802, 8, 4, 2);
  const OwnedFrame b0 = Clone(b);
  OwnedFrame c = MakeFrame(0x801, 8, 4, 3), wide = MakeFrame(0x802, 10, 4, 4), tall = MakeFrame(0x802, 8, 6, 5);
  // Code 2 stands for frames that do not match, here in format, width and height in turn, and for
  // null pointers.
  EXPECT_EQ(2, ImgOp_FrameCopy(&b.frame, &c.frame));
  EXPECT_EQ(2, ImgOp_FrameCopy(&b.frame, &wide.frame));
  EXPECT_EQ(2, ImgOp_FrameCopy(&b.frame, &tall.frame));
  EXPECT_EQ(2, ImgOp_FrameCopy(nullptr, &a.frame));
  EXPECT_EQ(2, ImgOp_FrameCopy(&b.frame, nullptr));
  OwnedFrame y1 = MakeFrame(0x605, 8, 4, 6), y2 = MakeFrame(0x605, 8, 4, 7);
  // The two frames agree with each other, so the refusal is about the format itself and has its
  // own code, 3.
  EXPECT_EQ(3, ImgOp_FrameCopy(&y2.frame, &y1.frame));
  // No height: nothing to copy.
  ImageFrame a0 = a.frame, b00 = b.frame;
  // Both heights are cleared so that the sizes still agree. The headers share the planes of a and
  // b, so a stray copy would reach b and fail the check below.
  a0.iHeight = b00.iHeight = 0;
  EXPECT_EQ(0, ImgOp_FrameCopy(&b00, &a0));
  EXPECT_TRUE(SameStorage(b, b0));
}

// ---------------------------------------------------------------------------
// Rectangle copy.

// Expected result built with OpenCV region copies, plane by plane.
void CopyRegion(const OwnedFrame& src, OwnedFrame& dst, int p, int sx, int sy, int dx, int dy, int bytes, int rows) {
  // Half of a small chroma size can round down to nothing, and then there is nothing to copy.
  if (bytes < 1 || rows < 1) return;
  // Wraps the storage without copying it, one matrix column per byte and one row per pitch. The
  // division drops spare bytes after the last row. The const_cast is there because cv::Mat takes a
  // non-const pointer; the source is only read.
  cv::Mat s(static_cast<int>(src.storage[p].size() / src.frame.iPitch[p]), src.frame.iPitch[p], CV_8UC1,
            const_cast<u8*>(src.storage[p].data()));
  cv::Mat d(static_cast<int>(dst.storage[p].size() / dst.frame.iPitch[p]), dst.frame.iPitch[p], CV_8UC1,
            dst.storage[p].data());
  // The target region already has the right size and type, so copyTo writes into the wrapped
  // storage instead of allocating a new matrix.
  s(cv::Rect(sx, sy, bytes, rows)).copyTo(d(cv::Rect(dx, dy, bytes, rows)));
}

// Right and bottom are exclusive: {3, 1, 10, 6} is 7 wide and 5 high. The two rectangles of a case
// have equal sizes.
struct CropCase {
  u32 fmt;
  IntRect srcRect, dstRect;
};

TEST(FrameCropCopy, MovesTheRectangleOfEveryPlane) {
  const int W = 20, H = 12;
  const CropCase cases[] = {
      {0x801, {3, 1, 10, 6}, {8, 4, 15, 9}},   {0x802, {4, 2, 12, 8}, {0, 0, 8, 6}},
      {0x803, {1, 1, 8, 10}, {11, 0, 18, 9}},  {0x701, {0, 0, 20, 12}, {0, 0, 20, 12}},
      {0x501, {5, 3, 11, 7}, {2, 8, 8, 12}},   {0x503, {0, 5, 4, 6}, {16, 0, 20, 1}},
      {0x601, {3, 3, 12, 8}, {6, 1, 15, 6}},   {0x603, {2, 0, 9, 12}, {13, 0, 20, 12}},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt);
    OwnedFrame src = MakeFrame(c.fmt, W, H, 21, 6);
    OwnedFrame dst = MakeFrame(c.fmt, W, H, 22, 2);
    OwnedFrame want = Clone(dst);
    const int w = c.srcRect.right - c.srcRect.left, h = c.srcRect.bottom - c.srcRect.top;
    const int sl = c.srcRect.left, st = c.srcRect.top, dl = c.dstRect.left, dt = c.dstRect.top;
    // Bytes per pixel in plane 0: the packed 4:2:2 formats use two, the other formats in this
    // table one.
    const int b = (c.fmt == 0x501 || c.fmt == 0x503) ? 2 : 1;
    CopyRegion(src, want, 0, sl * b, st, dl * b, dt, w * b, h);
    // An interleaved pair starts at an even byte, so odd left edges move back by one. In the first
    // case left 3 becomes 2, and the 5 rows of luma go with 2 rows of chroma.
    if (c.fmt == 0x801 || c.fmt == 0x802) CopyRegion(src, want, 1, sl & ~1, st / 2, dl & ~1, dt / 2, w, h / 2);
    if (c.fmt == 0x803) CopyRegion(src, want, 1, sl & ~1, st, dl & ~1, dt, w, h);
    if (c.fmt == 0x601 || c.fmt == 0x603) {
      const bool half = c.fmt == 0x601;
      // The planar formats halve positions and widths, rounding down. For 0x601, {3, 3, 12, 8} to
      // {6, 1, 15, 6} moves 4 x 2 bytes from (1, 1) to (3, 0).
      for (int p = 1; p <= 2; ++p)
        CopyRegion(src, want, p, sl / 2, half ? st / 2 : st, dl / 2, half ? dt / 2 : dt, w / 2, half ? h / 2 : h);
    }
    ASSERT_EQ(0, ImgOp_FrameCropCopy(&dst.frame, &c.dstRect, &src.frame, &c.srcRect));
    EXPECT_TRUE(SameStorage(want, dst));
  }
}

// 0x804 differs from 0x803 only in the order of its chroma pairs, which a copy
// never looks at: both copies move the same bytes.
TEST(FrameCopy, Nv61CopiesAsNv16) {
  const IntRect sr{1, 3, 7, 9}, dr{10, 2, 16, 8};
  for (bool crop : {false, true}) {
    SCOPED_TRACE(crop);
    OwnedFrame src = MakeFrame(0x803, 18, 10, 51, 4), want = MakeFrame(0x803, 18, 10, 52, 2);
    // Cloned before the first copy, so both destinations start from the same bytes and can be
    // compared in full.
    OwnedFrame got = Clone(want);
    auto copy = [&](OwnedFrame& dst) {
      return crop ? ImgOp_FrameCropCopy(&dst.frame, &dr, &src.frame, &sr) : ImgOp_FrameCopy(&dst.frame, &src.frame);
    };
    ASSERT_EQ(0, copy(want));
    // Changed only after the 0x803 copy is done, because both runs share src. The bytes stay the
    // same and just the label differs.
    src.frame.uPixFmt = got.frame.uPixFmt = 0x804;
    ASSERT_EQ(0, copy(got));
    EXPECT_TRUE(SameStorage(want, got));
  }
}

TEST(FrameCropCopy, ElementPlaneMovesWholeElements) {
  // A row of 7 elements takes 28 bytes, so both pitches, 30 and 32, leave some padding.
  const int W = 7, H = 5, sp = 30, dp = 32;
  std::vector<u8> s(H * sp), d(H * dp, 0xEE);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<u8>(i * 5 + 1);
  std::vector<u8> want = d;
  const IntRect sr{1, 1, 4, 4}, dr{3, 0, 6, 3};
  // Three elements are 12 bytes. Left edges scale by 4, so source column 1 starts at byte 4 and
  // destination column 3 at byte 12.
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 12; ++b) want[r * dp + 12 + b] = s[(r + 1) * sp + 4 + b];
  ImageFrame fs{0x710, W, H, {s.data()}, {sp}}, fd{0x710, W, H, {d.data()}, {dp}};
  ASSERT_EQ(0, ImgOp_FrameCropCopy(&fd, &dr, &fs, &sr));
  EXPECT_EQ(want, d);
}

TEST(FrameCropCopy, OddLeftTakesChromaFromEvenColumn) {
  OwnedFrame src = MakeFrame(0x801, 8, 4, 31, 0), dst = MakeFrame(0x801, 8, 4, 32, 0);
  // Both left edges are odd, so both round down to their pair: 3 to 2 and 5 to 4.
  const IntRect sr{3, 0, 5, 2}, dr{5, 2, 7, 4};
  ASSERT_EQ(0, ImgOp_FrameCropCopy(&dst.frame, &dr, &src.frame, &sr));
  // Chroma row 0 bytes 2..3 (the pair of columns 2 and 3) land at chroma row 1 bytes 4..5.
  EXPECT_EQ(src.frame.pu8Plane[1][2], dst.frame.pu8Plane[1][dst.frame.iPitch[1] + 4]);
  EXPECT_EQ(src.frame.pu8Plane[1][3], dst.frame.pu8Plane[1][dst.frame.iPitch[1] + 5]);
}

TEST(FrameCropCopy, RejectsBadRectanglesAndFormats) {
  OwnedFrame src = MakeFrame(0x802, 16, 8, 41), dst = MakeFrame(0x802, 16, 8, 42);
  const OwnedFrame dst0 = Clone(dst);
  const IntRect r44{0, 0, 4, 4}, r45{0, 0, 4, 5}, r54{0, 0, 5, 4};
  // The rectangles must agree in size; this pair differs in height and the next in width.
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, &r44, &src.frame, &r45));
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, &r54, &src.frame, &r44));
  EXPECT_EQ(2, ImgOp_FrameCropCopy(nullptr, &r44, &src.frame, &r44));
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, nullptr, &src.frame, &r44));
  OwnedFrame other = MakeFrame(0x801, 16, 8, 43);
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, &r44, &other.frame, &r44));
  // Rectangles reaching outside a frame would overrun its planes.
  const IntRect outRight{14, 0, 18, 4}, outTop{0, -2, 4, 2}, outBottom{0, 6, 4, 10};
  // These rectangles are 4 x 4 like r44, so the sizes agree and position alone is at fault: right
  // edge 18 in a width of 16, top -2, and bottom 10 in a height of 8.
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, &r44, &src.frame, &outRight));
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, &outTop, &src.frame, &r44));
  EXPECT_EQ(2, ImgOp_FrameCropCopy(&dst.frame, &outBottom, &src.frame, &r44));
  // Empty rectangle: nothing copied.
  const IntRect empty{3, 3, 7, 3};
  // The rectangle is 4 wide and 0 high. That is accepted with 0, unlike a rectangle outside the
  // frame.
  EXPECT_EQ(0, ImgOp_FrameCropCopy(&dst.frame, &empty, &src.frame, &empty));
  EXPECT_TRUE(SameStorage(dst, dst0));
  OwnedFrame rgbS = MakeFrame(0x201, 8, 8, 44), rgbD = MakeFrame(0x201, 8, 8, 45);
  // The whole-frame copy accepts 0x201, but the rectangle copy answers with the unknown-format
  // code.
  EXPECT_EQ(3, ImgOp_FrameCropCopy(&rgbD.frame, &r44, &rgbS.frame, &r44));
}

}  // namespace
