// Night working images: layouts, copies and the thread wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "night/night_image.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// One allocation request and the geometry it must produce. Width and height come out rounded down
// to even, and a pitchArg of 0 lets the allocator choose the pitch.
struct Layout {
  u32 fmt;
  i32 w, h, pitchArg;
  i32 outW, outH;
  i32 pitch0, pitch1, pitch2;
  i64 off1, off2;  // plane offsets from plane 0 (-1: null or untouched)
};

}  // namespace

TEST(NightImage, LayoutsFollowTheRoundingRules) {
  // The first case traced: 7 x 5 becomes 6 x 4, the luma pitch is 6 rounded up to 8, and chroma
  // starts after 8 * 4 = 32 bytes.
  const Layout cases[] = {
      {PIXFMT_NV21, 7, 5, 0, 6, 4, 8, 8, 0, 32, -1},
      {PIXFMT_NV12, 9, 9, 0, 8, 8, 8, 8, 0, 64, -1},
      {PIXFMT_NV16, 6, 4, 0, 6, 4, 8, 8, 0, 32, -1},
      {PIXFMT_GRAY8, 6, 3, 0, 6, 2, 8, 0, 0, -1, -1},
      {PIXFMT_GRAY8, 6, 3, 100, 6, 2, 100, 0, 0, -1, -1},
      {PIXFMT_YUYV, 6, 2, 0, 6, 2, 12, 0, 0, -1, -1},
      {PIXFMT_UYVY, 7, 2, 0, 6, 2, 12, 0, 0, -1, -1},
      // 11 wide: luma pitch (10 + 3) & ~3 = 12, chroma (5 + 3) & ~3 = 8; 7 tall
      // gives 6 luma rows and 3 chroma rows.
      {PIXFMT_I420, 11, 7, 0, 10, 6, 12, 8, 8, 72, 72 + 24},
      {PIXFMT_I422H, 11, 7, 0, 10, 6, 12, 8, 8, 72, 72 + 48},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt << std::dec << " " << c.w << "x" << c.h);
    ImageFrame f;
    // A recognisable fill shows which fields the allocator leaves alone. It also means the call
    // must not try to release the pointers it finds in the descriptor.
    std::memset(&f, 0xEE, sizeof(f));
    const ImageFrame before = f;
    ASSERT_EQ(NightImg_Alloc(0, c.w, c.h, c.fmt, &f, c.pitchArg, 0), VL_OK);
    EXPECT_EQ(f.uPixFmt, c.fmt);
    EXPECT_EQ(f.iWidth, c.outW);
    EXPECT_EQ(f.iHeight, c.outH);
    EXPECT_EQ(f.iPitch[0], c.pitch0);
    const bool packed = c.fmt == PIXFMT_YUYV || c.fmt == PIXFMT_UYVY;
    if (packed) {
      // Only plane 0 and pitch 0 are set.
      EXPECT_EQ(f.pu8Plane[1], before.pu8Plane[1]);
      EXPECT_EQ(f.iPitch[1], before.iPitch[1]);
    } else if (c.fmt == PIXFMT_GRAY8) {
      // Unlike the packed formats, grey has its unused plane pointer and pitches cleared.
      EXPECT_EQ(f.pu8Plane[1], nullptr);
      EXPECT_EQ(f.iPitch[1], 0);
      EXPECT_EQ(f.iPitch[2], 0);
    } else {
      EXPECT_EQ(f.iPitch[1], c.pitch1);
      EXPECT_EQ(f.pu8Plane[1] - f.pu8Plane[0], c.off1);
    }
    // An offset of -1 skips the third-plane checks, so the pitch2 of those rows is never compared.
    if (c.off2 >= 0) {
      EXPECT_EQ(f.iPitch[2], c.pitch2);
      EXPECT_EQ(f.pu8Plane[2] - f.pu8Plane[0], c.off2);
    }
    EXPECT_EQ(f.pu8Plane[3], before.pu8Plane[3]);
    // Every byte of the layout is writable (AddressSanitizer checks the end).
    ImageFrame g = f;
    ImageFrame src = f;
    ASSERT_EQ(NightImg_Alloc(0, c.w, c.h, c.fmt, &src, c.pitchArg, 0), VL_OK);
    g.pu8Plane[0] = f.pu8Plane[0];
    // Grey is left out because NightImg_Copy answers VL_UNSUPPORTED for it.
    if (c.fmt != PIXFMT_GRAY8) {
      EXPECT_EQ(NightImg_Copy(&g, &src), VL_OK);
    }
    NightImg_Free(0, &src);
    NightImg_Free(0, &f);
    EXPECT_EQ(f.pu8Plane[0], nullptr);
    NightImg_Free(0, &f);  // a second free does nothing
  }
}

TEST(NightImage, RefusalsLeaveTheDescriptor) {
  ImageFrame f;
  std::memset(&f, 0x11, sizeof(f));
  const ImageFrame before = f;
  EXPECT_EQ(NightImg_Alloc(0, 8, 8, 0x805, &f, 0, 0), VL_UNSUPPORTED);
  EXPECT_EQ(NightImg_Alloc(0, 8, 8, PIXFMT_BGRA32, &f, 0, 0), VL_UNSUPPORTED);
  EXPECT_EQ(NightImg_Alloc(0, 8, 0, PIXFMT_NV21, &f, 0, 0), VL_BAD_ARG);
  EXPECT_EQ(NightImg_Alloc(0, 0, 8, PIXFMT_NV21, &f, 0, 0), VL_BAD_ARG);
  EXPECT_EQ(NightImg_Alloc(0, 8, 8, PIXFMT_NV21, nullptr, 0, 0), VL_BAD_ARG);
  // A grey pitch below the row would overlap rows.
  EXPECT_EQ(NightImg_Alloc(0, 8, 8, PIXFMT_GRAY8, &f, 7, 0), VL_BAD_ARG);
  // This must precede the failed allocation below, which does change the descriptor.
  EXPECT_EQ(std::memcmp(&f, &before, sizeof(f)), 0);
  {
    // The inner scope ends the forced failure before the rest of the test runs.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(NightImg_Alloc(0, 8, 8, PIXFMT_NV21, &f, 0, 0), VL_NO_MEMORY);
  }
  // Running out of memory, unlike the refusals above, replaces the old plane 0 pointer with null,
  // so no stale address is left to free.
  EXPECT_EQ(f.pu8Plane[0], nullptr);
}

// Copies go row by row at each image's own pitch: padding bytes of the
// destination stay as they were, and a 0x801/0x802 pair is refused.
TEST(NightImage, CopyKeepsEachPitch) {
  const u32 fmts[] = {PIXFMT_NV21, PIXFMT_NV12, PIXFMT_NV16, 0x804, PIXFMT_I420, PIXFMT_I422H, PIXFMT_YUYV, PIXFMT_UYVY};
  for (u32 fmt : fmts) {
    SCOPED_TRACE(fmt);
    // 0x804 frames are built with the NV16 layout and relabelled afterwards, since the copy must
    // treat both as two planes with full-height chroma.
    vltest::OwnedFrame a = vltest::MakeFrame(fmt == 0x804 ? u32(PIXFMT_NV16) : fmt, 10, 6, 7, 6);
    vltest::OwnedFrame b = vltest::MakeFrame(fmt == 0x804 ? u32(PIXFMT_NV16) : fmt, 10, 6, 8, 2);
    a.frame.uPixFmt = b.frame.uPixFmt = fmt;
    // Snapshot of the destination before the copy, the reference for its padding bytes.
    std::vector<uint8_t> before[4];
    for (int p = 0; p < 4; ++p) before[p] = b.storage[p];
    ASSERT_EQ(NightImg_Copy(&b.frame, &a.frame), VL_OK);
    const bool packed = fmt == PIXFMT_YUYV || fmt == PIXFMT_UYVY;
    const bool three = fmt == PIXFMT_I420 || fmt == PIXFMT_I422H;
    const bool full = fmt == PIXFMT_NV16 || fmt == 0x804 || fmt == PIXFMT_I422H;
    for (int p = 0; p < (packed ? 1 : three ? 3 : 2); ++p) {
      const int rows = p == 0 ? 6 : (full ? 6 : 3);
      // Payload bytes per row at width 10: 20 for packed pixels, 10 for luma or interleaved
      // chroma, 5 for a separate chroma plane. Columns from there up to the pitch must keep their
      // old value.
      const int bytes = packed ? 20 : (p == 0 || !three ? 10 : 5);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < b.frame.iPitch[p]; ++x) {
          const uint8_t got = b.frame.pu8Plane[p][y * b.frame.iPitch[p] + x];
          if (x < bytes)
            ASSERT_EQ(got, a.frame.pu8Plane[p][y * a.frame.iPitch[p] + x]) << p << " " << y << " " << x;
          else
            ASSERT_EQ(got, before[p][y * b.frame.iPitch[p] + x]) << p << " " << y << " " << x;
        }
    }
  }
  vltest::OwnedFrame a = vltest::MakeFrame(PIXFMT_NV12, 8, 4, 1);
  vltest::OwnedFrame b = vltest::MakeFrame(PIXFMT_NV21, 8, 4, 2);
  EXPECT_EQ(NightImg_Copy(&b.frame, &a.frame), VL_BAD_ARG);
  // Same format and width but 6 rows against 4: differing sizes are refused, not cropped.
  vltest::OwnedFrame c = vltest::MakeFrame(PIXFMT_NV21, 8, 6, 2);
  EXPECT_EQ(NightImg_Copy(&c.frame, &b.frame), VL_BAD_ARG);
  vltest::OwnedFrame g1 = vltest::MakeFrame(PIXFMT_GRAY8, 8, 4, 1), g2 = vltest::MakeFrame(PIXFMT_GRAY8, 8, 4, 2);
  EXPECT_EQ(NightImg_Copy(&g2.frame, &g1.frame), VL_UNSUPPORTED);
  // The source here is grey, so VL_BAD_ARG rather than VL_UNSUPPORTED shows that the null check
  // comes before the format check.
  EXPECT_EQ(NightImg_Copy(nullptr, &g1.frame), VL_BAD_ARG);
}

TEST(NightThreads, StartJoinAndRefusedStart) {
  // Handle 0 means no thread, and joining it succeeds, so a caller can join without checking
  // whether the start worked.
  EXPECT_EQ(Night_ThreadJoin(0), 0);
  EXPECT_EQ(Night_ThreadStart(nullptr, nullptr), 0u);
  std::atomic<int> v{0};
  auto fn = [](void* p) -> void* {
    static_cast<std::atomic<int>*>(p)->store(5);
    return nullptr;
  };
  u64 t = Night_ThreadStart(fn, &v);
  ASSERT_NE(t, 0u);
  // The join has to come before the load; until it returns, the thread may not have stored 5 yet.
  EXPECT_EQ(Night_ThreadJoin(t), 0);
  EXPECT_EQ(v.load(), 5);
  PoolThreadTest_FailCreate(1, 0);
  // Reset so that the final check can tell that fn did not run after the refused start.
  v = 0;
  t = Night_ThreadStart(fn, &v);
  // Disarms the forced failure at once, so that later thread starts in this process are not
  // affected.
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(Night_ThreadJoin(t), 0);
  EXPECT_EQ(v.load(), 0);
}
