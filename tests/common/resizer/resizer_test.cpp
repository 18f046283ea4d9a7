/*
 * Checks that a resize split into row bands over a worker pool gives the same bytes as one
 * whole-frame call, and that the resizer object manages its pool and the processors it switches
 * on. Expected output comes from Whole, which resizes into a copy of the destination, so the bytes
 * outside the image start out equal in both frames and Same can compare complete buffers. Further
 * tests call single bands directly, drive the refusals and injected allocation failures, and
 * follow creation and destruction with a caller's pool and with an own one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/imgprim_resize.h"
#include "common/imgprim_resizer.h"
#include "support/cpu_tree.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

vltest::OwnedFrame Frame(u32 fmt, int w, int h, uint32_t seed) { return vltest::MakeFrame(fmt, w, h, seed, 6); }

// Compares complete storage rather than visible pixels, so a stray write outside the image makes
// two frames differ too.
bool Same(const vltest::OwnedFrame& a, const vltest::OwnedFrame& b) {
  return a.storage[0] == b.storage[0] && a.storage[1] == b.storage[1];
}

// The whole-frame resize of the same pair, for the banded runs to match.
vltest::OwnedFrame Whole(const vltest::OwnedFrame& src, vltest::OwnedFrame dst, i32 mode) {
  // Allows 12 bytes per output pixel, the same amount the band tests hand over as their work size.
  std::vector<u8> work(12 * static_cast<size_t>(dst.frame.iWidth));
  // Anything other than the nearest mode counts as bilinear here, which covers modes 0 and 1.
  const bool nearest = mode == IMGRESIZE_MODE_NEAREST;
  ImageFrame d = dst.frame;
  // dst is a by-value copy, so its frame record is pointed at its own storage before the call.
  // With the pointers of the caller's frame the resize would overwrite the very buffer the banded
  // run is tested on.
  for (int k = 0; k < 2; ++k) d.pu8Plane[k] = dst.storage[k].data();
  if (src.frame.uPixFmt == PIXFMT_GRAY8) {
    const auto fn = nearest ? ImgPrim_ResizeNearestU8 : ImgPrim_ResizeBilinearU8;
    EXPECT_EQ(fn(work.data(), static_cast<i32>(work.size()), src.frame.pu8Plane[0], src.frame.iWidth, src.frame.iHeight,
                 src.frame.iPitch[0], d.pu8Plane[0], d.iWidth, d.iHeight, d.iPitch[0]),
              0);
  } else {
    const auto fn = nearest ? ImgPrim_ResizeNearestNvFrame : ImgPrim_ResizeBilinearD;
    EXPECT_EQ(fn(work.data(), static_cast<i32>(work.size()), &src.frame, &d), 0);
  }
  // Hands the redirected plane pointers back with the pixels, so the returned record describes the
  // returned storage.
  dst.frame = d;
  return dst;
}

struct RunCase {
  u32 fmt;
  int sw, sh, dw, dh;
  // 0 and 1 select bilinear, 2 nearest.
  i32 mode;
  u32 threads;
};

class ResizerRuns : public vltest::PathAndParamTest<RunCase> {};

// A banded run gives the whole-frame resize's bytes, for shrinking and
// enlarging, both formats and modes, and pools of several sizes.
TEST_P(ResizerRuns, BandsEqualTheWholeFrameResize) {
  const RunCase& c = Param();
  vltest::ScopedPool pool(c.threads);
  ImgResizer* r = ImgPrim_ResizerCreate(pool);
  ASSERT_NE(r, nullptr);
  const vltest::OwnedFrame src = Frame(c.fmt, c.sw, c.sh, 3);
  vltest::OwnedFrame dst = Frame(c.fmt, c.dw, c.dh, 4);
  // Must be taken before the run, while dst still holds its initial fill, so that bytes neither
  // resize writes are equal on both sides.
  const vltest::OwnedFrame want = Whole(src, dst, c.mode);
  ASSERT_EQ(ImgPrim_ResizerRun(r, &src.frame, &dst.frame, c.mode), 0);
  EXPECT_TRUE(Same(dst, want));
  // The pool is passed back on destruction because this resizer was created on it and does not own
  // it.
  EXPECT_EQ(ImgPrim_ResizerDestroy(pool, r), 0);
}

// Fields are format, source size, output size, mode and threads. Several heights do not divide
// evenly among the threads, such as 23 rows over 4 or 22 over 7, so bands of unequal length are
// covered.
const RunCase kRuns[] = {
    {PIXFMT_GRAY8, 100, 60, 37, 23, 1, 4},  {PIXFMT_GRAY8, 30, 20, 91, 57, 2, 3}, {PIXFMT_GRAY8, 64, 48, 64, 48, 0, 1},
    {PIXFMT_NV21, 120, 80, 60, 40, 1, 4},   {PIXFMT_NV21, 40, 30, 100, 74, 2, 4}, {PIXFMT_NV21, 90, 60, 44, 10, 0, 3},
    {PIXFMT_NV21, 64, 64, 30, 22, 1, 7},
    // Exact halving (the bodies' shortcut), with widths around its blocks.
    {PIXFMT_GRAY8, 132, 40, 66, 20, 1, 4},  {PIXFMT_NV21, 100, 36, 50, 18, 1, 3}, {PIXFMT_NV21, 100, 36, 50, 18, 2, 3},
};
// The source size is not part of the name. A new row that differs from an existing one only in
// source size would produce a duplicate, which gtest refuses.
std::string RunName(const ::testing::TestParamInfo<std::tuple<VlPath, RunCase>>& i) {
  const RunCase& c = std::get<1>(i.param);
  return std::string(c.fmt == PIXFMT_GRAY8 ? "gray" : "nv21") + "_" + std::to_string(c.dw) + "x" + std::to_string(c.dh) +
         "_m" + std::to_string(c.mode) + "_t" + std::to_string(c.threads) + "_" + vltest::PathName(std::get<0>(i.param));
}
INSTANTIATE_TEST_SUITE_P(Cases, ResizerRuns,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths), ::testing::ValuesIn(kRuns)), RunName);

// One band writes its own rows only: rows [2, 4) of a height-10 resize (the
// second band of a 4-thread run), with the whole resize's bytes.
TEST(ResizeBand, WritesOnlyItsRows) {
  const vltest::OwnedFrame src = Frame(PIXFMT_NV21, 80, 40, 5);
  vltest::OwnedFrame dst = Frame(PIXFMT_NV21, 50, 10, 6);
  const vltest::OwnedFrame before = dst;
  const vltest::OwnedFrame want = Whole(src, dst, 1);
  // A null work buffer with size 0 is accepted, whereas a buffer that is given but one byte short
  // is refused in the checks below.
  ASSERT_EQ(ImgPrim_ResizeBand(nullptr, 0, &src.frame, &dst.frame, 1, 2, 4), 0);
  const int p = dst.frame.iPitch[0];
  for (int y = 0; y < 10; ++y) {
    // Rows outside the band must still equal the initial fill, not merely differ from the resized
    // picture.
    const auto& ref = (y == 2 || y == 3) ? want : before;
    EXPECT_EQ(0, std::memcmp(dst.storage[0].data() + y * p, ref.storage[0].data() + y * p, 50)) << y;
  }
  for (int q = 0; q < 5; ++q) {
    // NV21 has one chroma row for two luma rows, so luma rows [2, 4) own chroma row 1 alone.
    const auto& ref = q == 1 ? want : before;
    EXPECT_EQ(0, std::memcmp(dst.storage[1].data() + q * dst.frame.iPitch[1], ref.storage[1].data() + q * p, 50)) << q;
  }
}

TEST(ResizeBand, Checks) {
  const vltest::OwnedFrame src = Frame(PIXFMT_GRAY8, 40, 30, 7);
  vltest::OwnedFrame dst = Frame(PIXFMT_GRAY8, 20, 10, 8);
  const std::vector<u8> before = dst.storage[0];
  std::vector<u8> work(12 * 20);
  const i32 ws = static_cast<i32>(work.size());
  // An empty row range is a success that writes nothing, so a run may hand a thread no rows.
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws, &src.frame, &dst.frame, 1, 4, 4), 0);
  EXPECT_EQ(dst.storage[0], before);
  // The end is exclusive and may equal the height of 10; 11 is refused.
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws, &src.frame, &dst.frame, 1, 0, 11), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws, &src.frame, &dst.frame, 1, -1, 5), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws - 1, &src.frame, &dst.frame, 1, 0, 5), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws, nullptr, &dst.frame, 1, 0, 5), IMGPRIM_ERR_NULL);
  ImageFrame other = dst.frame;
  other.uPixFmt = PIXFMT_NV21;
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws, &src.frame, &other, 1, 0, 5), IMGPRIM_ERR_UNSUPPORTED);
  ImageFrame flat = dst.frame;
  // A height of 2 is refused although the range [0, 2) lies inside the frame, so the minimum size
  // is checked apart from the range.
  flat.iHeight = 2;
  EXPECT_EQ(ImgPrim_ResizeBand(work.data(), ws, &src.frame, &flat, 1, 0, 2), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(dst.storage[0], before);
  // Modes 0 and 1 are bilinear, 2 nearest; the source width is the band's to trust.
  vltest::OwnedFrame m0 = dst, m1 = dst, m2 = dst;
  // The copied records still need to be aimed at their own buffers, otherwise the three modes
  // could write to one place and the comparisons would prove nothing.
  for (auto* f : {&m0, &m1, &m2}) f->frame.pu8Plane[0] = f->storage[0].data();
  ASSERT_EQ(ImgPrim_ResizeBand(nullptr, 0, &src.frame, &m0.frame, 0, 0, 10), 0);
  ASSERT_EQ(ImgPrim_ResizeBand(nullptr, 0, &src.frame, &m1.frame, 1, 0, 10), 0);
  ASSERT_EQ(ImgPrim_ResizeBand(nullptr, 0, &src.frame, &m2.frame, 2, 0, 10), 0);
  EXPECT_EQ(m0.storage[0], m1.storage[0]);
  EXPECT_EQ(m1.storage[0], Whole(src, dst, 1).storage[0]);
  EXPECT_EQ(m2.storage[0], Whole(src, dst, 2).storage[0]);
  // An empty source width is refused rather than read outside the rows.
  ImageFrame empty = src.frame;
  empty.iWidth = 0;
  // Calls the band functions directly, past the dispatch by mode and format. The two report the
  // same frames with different codes, so callers should test for nonzero rather than for one
  // value.
  EXPECT_EQ(ImgPrim_ResizeBandBilinearGray(work.data(), ws, &empty, &dst.frame, 0, 10), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_ResizeBandBilinearNv(work.data(), ws, &empty, &dst.frame, 0, 10), IMGPRIM_ERR_NULL);
}

TEST(Resizer, RunChecksAndBandFailures) {
  vltest::ScopedPool pool(4);
  ImgResizer* r = ImgPrim_ResizerCreate(pool);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->threadCount, 4);
  const vltest::OwnedFrame src = Frame(PIXFMT_GRAY8, 40, 30, 9);
  vltest::OwnedFrame dst = Frame(PIXFMT_GRAY8, 21, 13, 10);
  const std::vector<u8> before = dst.storage[0];
  EXPECT_EQ(ImgPrim_ResizerRun(nullptr, &src.frame, &dst.frame, 1), IMGPRIM_ERR_NULL);
  ImageFrame tall = dst.frame;
  tall.iHeight = 2;
  EXPECT_EQ(ImgPrim_ResizerRun(r, &src.frame, &tall, 1), IMGPRIM_ERR_UNSUPPORTED);
  ImageFrame thin = src.frame;
  thin.iWidth = 2;
  EXPECT_EQ(ImgPrim_ResizerRun(r, &thin, &dst.frame, 1), IMGPRIM_ERR_UNSUPPORTED);
  // A format no band serves: every band refuses it and the run says so.
  ImageFrame s801 = src.frame, d801 = dst.frame;
  // Both frames change together, since a mismatch between them would be refused for that reason
  // instead.
  s801.uPixFmt = d801.uPixFmt = PIXFMT_NV12;
  EXPECT_EQ(ImgPrim_ResizerRun(r, &s801, &d801, 1), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(dst.storage[0], before);
  // Bands without work memory report it.
  {
    // The scope confines the failing allocations to this one run; the next run on the same resizer
    // must succeed, so a failed run leaves no lasting state in it.
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(ImgPrim_ResizerRun(r, &src.frame, &dst.frame, 1), IMGPRIM_ERR_NULL);
  }
  EXPECT_EQ(ImgPrim_ResizerRun(r, &src.frame, &dst.frame, 1), 0);
  // Destroying a resizer on the caller's pool leaves the pool running.
  EXPECT_EQ(ImgPrim_ResizerDestroy(pool, r), 0);
  // Static, so the lambda can use it without a capture; only a captureless lambda converts to the
  // plain function pointer the pool takes.
  static std::atomic<int> ran{0};
  const i32 id = WorkerPool_Post(pool, [](void*) { ran = 1; }, nullptr);
  ASSERT_GE(id, 0);
  EXPECT_EQ(WorkerPool_Wait(pool, id), 0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(ImgPrim_ResizerDestroy(nullptr, nullptr), IMGPRIM_ERR_NULL);
  // An own pool.
  ImgResizer* own = ImgPrim_ResizerCreate(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_GE(own->threadCount, 1);
  EXPECT_EQ(ImgPrim_ResizerRun(own, &src.frame, &dst.frame, 2), 0);
  // Null stands for no caller's pool, matching how this resizer was created.
  EXPECT_EQ(ImgPrim_ResizerDestroy(nullptr, own), 0);
}

// A create that cannot allocate the object restores the processors it
// switched on and destroys the pool it made.
TEST(Resizer, FailedCreateLeavesNothingBehind) {
  // Four processors, of which the last two start switched off.
  vltest::FakeCpuTree tree("1100");
  ASSERT_TRUE(tree.ok());
  CpuControl_SetWriteEnabled(1);
  int failures = 0;
  // Fails the first allocation, then the second, and so on, until a create needs fewer than n and
  // succeeds. This covers each failure point without a fixed count that would go stale.
  for (long n = 1;; ++n) {
    ImgResizer* r;
    {
      vltest::AllocFailure fail(n);
      r = ImgPrim_ResizerCreate(nullptr);
    }
    if (r) {
      // A successful create switches all four on, and destruction has to bring back the starting
      // pattern rather than switch everything off.
      EXPECT_EQ(tree.States(), "1111");
      EXPECT_EQ(ImgPrim_ResizerDestroy(nullptr, r), 0);
      EXPECT_EQ(tree.States(), "1100");
      break;
    }
    ++failures;
    EXPECT_EQ(tree.States(), "1100") << n;
  }
  // Guards against an empty proof: if no allocation had failed, the loop would end at once and
  // show nothing.
  EXPECT_GE(failures, 2);
}

}  // namespace
