// Shared records and blob readers: aligned allocator, pitches and id words,
// name entries, bounded readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/core/mcnn_blob.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

TEST(McnnAlloc, AlignedDistinctBlocksIncludingSizeZero) {
  void* a = mcFastMalloc_Align16Byte(0);
  void* b = mcFastMalloc_Align16Byte(0);
  void* c = mcFastMalloc_Align16Byte(37);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a, b);
  for (void* p : {a, b, c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(c, 0xAB, 37);  // the whole size is usable (AddressSanitizer checks)
  mcFastFree_Align16Byte(a);
  mcFastFree_Align16Byte(b);
  mcFastFree_Align16Byte(c);
  mcFastFree_Align16Byte(nullptr);
  EXPECT_EQ(mcFastMalloc_Align16Byte(UINT64_MAX - 4), nullptr);
  vltest::AllocFailure af(1);
  EXPECT_EQ(mcFastMalloc_Align16Byte(16), nullptr);
}

// A bound keeper serves the calling thread's blocks again; each block goes
// back to its own handle whatever is bound where it is freed (a keeper's
// block freed on another thread, a heap block freed while a keeper is
// bound); a larger size takes a block of its own, the smaller one stays.
TEST(McnnAlloc, BoundKeeperServesTheThreadAndBlocksGoBackToTheirOwnHandle) {
  const MemHandle keep = MMemKeepCreate();
  ASSERT_NE(keep, 0u);
  auto blocks = [&] {
    long n = 0;
    MMemKeepGetInfo(keep, nullptr, &n);
    return n;
  };
  void* heap = mcFastMalloc_Align16Byte(1000);  // nothing bound: the heap
  ASSERT_NE(heap, nullptr);
  void* a;
  {
    const McnnThreadMemScope bound(keep);
    a = mcFastMalloc_Align16Byte(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    std::memset(a, 0x5A, 1000);
    EXPECT_EQ(blocks(), 1);
    mcFastFree_Align16Byte(heap);  // to the heap, not to the keeper
    // Another thread, bound to nothing, may free a block of the keeper.
    std::thread([a] { mcFastFree_Align16Byte(a); }).join();
    void* again = mcFastMalloc_Align16Byte(1000);
    EXPECT_EQ(again, a);
    void* large = mcFastMalloc_Align16Byte(5000);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(blocks(), 2);
    mcFastFree_Align16Byte(large);
    mcFastFree_Align16Byte(again);
    EXPECT_EQ(mcFastMalloc_Align16Byte(5000), large);
    EXPECT_EQ(mcFastMalloc_Align16Byte(1000), a);
    EXPECT_EQ(blocks(), 2);
    mcFastFree_Align16Byte(a);
    mcFastFree_Align16Byte(large);
    // The failure hook still reaches an allocation the keeper could serve.
    vltest::AllocFailure af(1);
    EXPECT_EQ(mcFastMalloc_Align16Byte(1000), nullptr);
  }
  // The binding ended with the scope: the heap again.
  void* after = mcFastMalloc_Align16Byte(1000);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, a);
  mcFastFree_Align16Byte(after);
  size_t held = 0;
  MMemKeepGetInfo(keep, &held, nullptr);
  EXPECT_EQ(blocks(), 2);
  EXPECT_GE(held, 6000u);
  MMemMgrDestroy(keep);
}

TEST(McnnRecords, PitchAndIdWords) {
  EXPECT_EQ(McnnPitchOf(5, 5), 28);
  EXPECT_EQ(McnnPitchOf(4, 4), 16);
  EXPECT_TRUE(McnnSameImage(0x87700Cu, 0x08800Cu));
  EXPECT_FALSE(McnnSameImage(0x87700Cu, 0x87700Du));
  EXPECT_EQ(McnnImgRole(0x77706Au), 7u);
  EXPECT_EQ(McnnImgNodeIndex(0x77706Au), 0x77u);
  EXPECT_EQ(McnnLayerPos(0), 0xffafb000u);
  EXPECT_EQ(McnnLayerPos(3), 0xffafb003u);
}

TEST(McnnBlob, IntegerWordsTruncateAndSaturate) {
  EXPECT_EQ(McnnWordToInt(21770.0f), 0x550A);
  EXPECT_EQ(McnnWordToInt(-2.7f), -2);
  EXPECT_EQ(McnnWordToInt(2.7f), 2);
  EXPECT_EQ(McnnWordToInt(3e9f), 0x7FFFFFFF);
  EXPECT_EQ(McnnWordToInt(-3e9f), static_cast<i32>(0x80000000u));
  EXPECT_EQ(McnnWordToInt(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_TRUE(McnnIsCpuLayer(0x5500));
  EXPECT_TRUE(McnnIsCpuLayer(0x551C));
  for (i32 c : {0x550F, 0x5516, 0x5519, 0x551D, 0x54FF}) EXPECT_FALSE(McnnIsCpuLayer(c)) << std::hex << c;
}

TEST(McnnBlob, NameEntriesRoundTripAndStayWithinTwentyBytes) {
  struct Case {
    const char* name;
    const char* read;
  };
  // A 20-character name has no NUL inside the entry; longer names are cut;
  // spaces read as no character.
  const Case cases[] = {{"data", "data"}, {"conv2d_1/BiasAdd", "conv2d_1/BiasAdd"},
                        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"}, {"abcdefghijklmnopqrstUVW", "abcdefghijklmnopqrst"}};
  for (const Case& c : cases) {
    float words[MCNN_NAME_ENTRY_WORDS];
    McnnWriteNameEntry(0x87700C, c.name, words);
    McnnProtoReader r;
    r.words = words;
    r.len = MCNN_NAME_ENTRY_WORDS;
    u32 id;
    char name[MCNN_NAME_LEN];
    McnnReadNameEntry(&r, &id, name);
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(id, 0x87700Cu);
    EXPECT_EQ(std::string(name, strnlen(name, MCNN_NAME_LEN)), c.read);
    EXPECT_TRUE(McnnNameEqual(name, c.read));
  }
  // Names differing only in their twentieth character are different names;
  // characters past the twentieth do not count.
  EXPECT_FALSE(McnnNameEqual("abcdefghijklmnopqrsX", "abcdefghijklmnopqrsY"));
  EXPECT_TRUE(McnnNameEqual("abcdefghijklmnopqrstX", "abcdefghijklmnopqrstY"));
  // Words of value 0 write nothing.
  float zeros[MCNN_NAME_ENTRY_WORDS] = {5};
  McnnProtoReader r;
  r.words = zeros;
  r.len = MCNN_NAME_ENTRY_WORDS;
  u32 id;
  char name[MCNN_NAME_LEN];
  McnnReadNameEntry(&r, &id, name);
  EXPECT_EQ(id, 5u);
  for (char ch : name) EXPECT_EQ(ch, '\0');
}

TEST(McnnBlob, ReadersStopAtTheirBlobsEnd) {
  const float words[3] = {1, 2, 3};
  McnnProtoReader r;
  r.words = words;
  r.len = 3;
  EXPECT_EQ(r.Int(), 1);
  EXPECT_TRUE(r.Left(2));
  EXPECT_FALSE(r.Left(3));
  EXPECT_EQ(r.Int(), 2);
  EXPECT_EQ(r.Int(), 3);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(r.Int(), 0);
  EXPECT_TRUE(r.overrun);

  const u8 bytes[10] = {4, 0, 0, 0, 0, 0, 128, 63, 9, 9};
  McnnWeightReader w;
  w.data = bytes;
  w.len = sizeof bytes;
  i32 n;
  ASSERT_TRUE(w.I32(&n));
  EXPECT_EQ(n, 4);
  float f[2] = {0, 0};
  EXPECT_FALSE(w.Floats(2, f));  // 6 bytes left
  EXPECT_EQ(f[0], 0.0f);         // nothing copied
  EXPECT_TRUE(w.Floats(1, f));
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_FALSE(w.I32(&n));
  EXPECT_FALSE(w.Floats(-1, f));
  EXPECT_TRUE(w.Floats(0, f));
}

}  // namespace
