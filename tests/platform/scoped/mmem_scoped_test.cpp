/*
 * Checks that the scoped owners MMemOwnedList and MMemStepArena give back what they took, on
 * success and after failed allocations. Most tests build a manager over a local buffer, let an
 * owner take blocks from it, and read the manager's used count once the owner has ended or freed
 * them. The buffer has to outlive the manager, and the manager has to outlive the blocks taken
 * from it. Failures are injected with vltest::AllocFailure, which counts allocations and refuses
 * the chosen one.
 */
#include <gtest/gtest.h>

#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "support/fixtures.h"

namespace {

std::vector<uint8_t> Block(size_t n) { return std::vector<uint8_t>(n); }

TEST(MMemOwnedList, ReturnsEveryBlockAtScopeEndIncludingPastTheInlineCapacity) {
  std::vector<uint8_t> backing = Block(1 << 16);
  MemHandle mgr = MMemMgrCreate(backing.data(), backing.size());
  ASSERT_NE(mgr, 0u);
  {
    MMemOwnedList list(mgr);
    for (int i = 0; i < 40; ++i) ASSERT_NE(list.Alloc(100 + i), nullptr);
    EXPECT_EQ(list.Count(), 40u);
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(mgr, &used, &largest);
    EXPECT_GT(used, 40u * 100u);
  }
  // Starts at 1 so that a query that wrote nothing could not pass as 0.
  size_t used = 1, largest = 0;
  MMemMgrGetInfo(mgr, &used, &largest);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(largest, backing.size());
  MMemMgrDestroy(mgr);
}

TEST(MMemOwnedList, FreeReturnsOneBlockAndIgnoresForeignPointers) {
  std::vector<uint8_t> backing = Block(1 << 14);
  MemHandle mgr = MMemMgrCreate(backing.data(), backing.size());
  MMemOwnedList list(mgr);
  void* a = list.Alloc(256);
  void* b = list.Alloc(256);
  int foreign = 0;
  list.Free(&foreign);
  list.Free(nullptr);
  EXPECT_EQ(list.Count(), 2u);
  list.Free(a);
  EXPECT_EQ(list.Count(), 1u);
  size_t used = 0, largest = 0;
  MMemMgrGetInfo(mgr, &used, &largest);
  EXPECT_EQ(used, 256u);
  // The list ends after MMemMgrDestroy here, so both blocks go back first and its destructor has
  // none left to return.
  list.Free(b);
  MMemMgrGetInfo(mgr, &used, &largest);
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(mgr);
}

TEST(MMemOwnedList, ArraysRefuseOverflowAndZeroArraysAreCleared) {
  MMemOwnedList list;
  // SIZE_MAX / 4 elements of 8 bytes need about twice SIZE_MAX, a byte count size_t cannot hold.
  EXPECT_EQ(list.Array<uint64_t>(SIZE_MAX / 4), nullptr);
  uint32_t* z = list.ZeroArray<uint32_t>(1000);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(z[i], 0u);
}

TEST(MMemOwnedList, FailedAllocationsHoldNothing) {
  // Every allocation in turn fails: the block itself, then the grown table.
  for (long nth = 1; nth <= 20; ++nth) {
    MMemOwnedList list;
    int got = 0;
    {
      vltest::AllocFailure f(nth);
      // Each Alloc makes at least one allocation, so 20 calls reach any nth up to 20 and at least
      // one returns null.
      for (int i = 0; i < 20; ++i) got += list.Alloc(8) != nullptr;
    }
    EXPECT_EQ(list.Count(), static_cast<size_t>(got));
    EXPECT_LT(got, 20) << nth;
  }
}

TEST(MMemStepArena, ServesFromItsBlockAndEndsItsManager) {
  std::vector<uint8_t> backing = Block(1 << 16);
  MemHandle parent = MMemMgrCreate(backing.data(), backing.size());
  {
    MMemStepArena arena(parent, 4096);
    ASSERT_TRUE(arena.Ok());
    EXPECT_EQ(arena.Bytes(), 4096u);
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(parent, &used, &largest);
    EXPECT_EQ(used, 4096u);
    uint8_t* p = static_cast<uint8_t*>(MMemAlloc(arena.Handle(), 1000));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p, static_cast<uint8_t*>(arena.Block()));
    EXPECT_LE(p + 1000, static_cast<uint8_t*>(arena.Block()) + 4096);
    // The parent still has room for 8192 bytes, but the arena's manager is limited to its
    // 4096-byte block and does not fall back.
    EXPECT_EQ(MMemAlloc(arena.Handle(), 8192), nullptr);
  }
  size_t used = 1, largest = 0;
  MMemMgrGetInfo(parent, &used, &largest);
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(parent);
}

TEST(MMemStepArena, AFailedBlockOrManagerHoldsNothing) {
  {
    // The arena's first allocation is its block, so this refuses the block before a manager
    // exists.
    vltest::AllocFailure f(1);
    MMemStepArena arena(0, 4096);
    EXPECT_FALSE(arena.Ok());
    EXPECT_EQ(arena.Handle(), 0u);
    EXPECT_EQ(arena.Block(), nullptr);
  }
  // A block too small for one aligned allocation: the manager is refused
  // and the block returned.
  std::vector<uint8_t> backing = Block(1 << 12);
  MemHandle parent = MMemMgrCreate(backing.data(), backing.size());
  {
    MMemStepArena arena(parent, 1);
    EXPECT_FALSE(arena.Ok());
  }
  size_t used = 1, largest = 0;
  MMemMgrGetInfo(parent, &used, &largest);
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(parent);
}

}  // namespace
