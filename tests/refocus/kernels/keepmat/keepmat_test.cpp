// Matrices whose pixels come from a keeper: where the block comes from and
// goes back to, when it goes (the last reference), the layout against
// OpenCV's own allocator, and the fall-back when the keeper refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_keepmat.h"
#include "support/keeper.h"

using vltest::Keeper;

// Each type and shape gets the step, size and pixels OpenCV's own allocator
// gives, 64-byte aligned, from one keeper block; released, the block is kept
// and the next matrix of that size takes it again.
TEST(KeepMat, MatchesOpenCvLayoutAndReusesTheBlock) {
  struct Case {
    int rows, cols, type;
  } cases[] = {{1, 1, CV_8UC1}, {7, 13, CV_8UC3}, {240, 320, CV_32SC1}, {33, 17, CV_8UC2}, {5, 3, CV_64FC1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " type " << c.type);
    Keeper k;
    cv::MatAllocator* a = ImgOp_KeepAllocatorCreate(k.mem);
    ASSERT_NE(a, nullptr);
    cv::Mat ref(c.rows, c.cols, c.type), m;
    cv::randu(ref, cv::Scalar::all(0), cv::Scalar::all(200));
    cv::Mat* mats[] = {&m};
    ImgOp_KeepAllocatorUse(a, mats, 1);
    ref.copyTo(m);
    EXPECT_EQ(m.step[0], ref.step[0]);
    EXPECT_EQ(m.size(), ref.size());
    EXPECT_EQ(m.type(), ref.type());
    EXPECT_TRUE(m.isContinuous());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 64, 0u);
    EXPECT_EQ(cv::norm(m, ref, cv::NORM_INF), 0.0);
    EXPECT_EQ(k.HeapBlocks(), 1);
    EXPECT_GE(k.Held(), ref.total() * ref.elemSize());
    const u8* first = m.data;
    m.release();
    m.create(c.rows, c.cols, c.type);
    EXPECT_EQ(m.data, first);
    EXPECT_EQ(k.HeapBlocks(), 1);
    m.release();
    ImgOp_KeepAllocatorDestroy(a);
  }
}

// A block goes back when the last matrix that refers to it lets go, also
// after the allocator that made it has ended: while a copy holds it, a
// matrix of the same size takes another block.
TEST(KeepMat, BlockGoesBackWithTheLastReference) {
  Keeper k;
  cv::MatAllocator* a = ImgOp_KeepAllocatorCreate(k.mem);
  ASSERT_NE(a, nullptr);
  cv::Mat m;
  m.allocator = a;
  m.create(40, 50, CV_8UC1);
  const u8* first = m.data;
  cv::Mat copy = m;
  m.release();
  cv::Mat other;
  other.allocator = a;
  other.create(40, 50, CV_8UC1);
  EXPECT_NE(other.data, first);
  EXPECT_EQ(k.HeapBlocks(), 2);
  other.release();
  ImgOp_KeepAllocatorDestroy(a);
  copy.release();
  // Both blocks kept: one-call matrices of the size take them, no new one.
  cv::Mat again[2];
  for (cv::Mat& g : again) ImgOp_KeepMatCreate(k.mem, &g, 40, 50, CV_8UC1);
  EXPECT_TRUE(again[0].data == first || again[1].data == first);
  EXPECT_EQ(k.HeapBlocks(), 2);
  // The one-call form leaves the matrix's own allocator as it was.
  EXPECT_EQ(again[0].allocator, nullptr);
}

// A refused block counts as a failed allocation of the memory library and
// leaves the matrix to OpenCV's default allocator: it still gets its pixels.
TEST(KeepMat, RefusedBlockFallsBackToOpenCv) {
  Keeper k;
  const long failed = MMemThreadFailedAllocations();
  MMemTest_FailAllocation(1, 0);
  cv::Mat m;
  ImgOp_KeepMatCreate(k.mem, &m, 30, 20, CV_8UC1);
  MMemTest_FailAllocation(0, 0);
  ASSERT_FALSE(m.empty());
  m.setTo(9);
  EXPECT_EQ(cv::countNonZero(m), 600);
  EXPECT_EQ(MMemThreadFailedAllocations(), failed + 1);
  EXPECT_EQ(k.HeapBlocks(), 0);
  // Without a handle the pixels come from the process heap through the
  // memory library.
  cv::Mat h;
  ImgOp_KeepMatCreate(0, &h, 30, 20, CV_8UC1);
  EXPECT_FALSE(h.empty());
  EXPECT_EQ(k.HeapBlocks(), 0);
}
