/*
 * Exercises the aligned allocator, the arena with its image records, the block storage with its
 * sequences, and the splitting of a sequence into classes of similar elements. Sequences live in a
 * storage and go away with it, so the cases release the storage and not the sequences. Two cases
 * allocate from a managed heap and expect its used count to be back at zero after the release.
 * Another makes allocations fail and expects null results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "face/face_mem.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

using Managed = vltest::MemArena;

TEST(FaceMem, AlignedBlocksAndTheirLimits) {
  EXPECT_EQ(FaceMem_Alloc((1u << 30) + 1, 0), nullptr);
  for (u32 size : {1u, 31u, 4095u, 4096u, 100000u}) {
    void* p = FaceMem_Alloc(size, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAB, size);  // the whole size is usable
    FaceMem_Free(&p, 0);
    EXPECT_EQ(p, nullptr);
  }
  // An unaligned holder is left alone.
  uint8_t dummy[64];
  // The first 32-byte boundary in dummy plus one is never aligned and stays inside the 64 bytes,
  // as the offset is at most 32. If dummy % 32 is 8, the offset is 24 + 1 = 25.
  void* odd = dummy + ((32 - reinterpret_cast<uintptr_t>(dummy) % 32) % 32) + 1;
  void* keep = odd;
  FaceMem_Free(&odd, 0);
  EXPECT_EQ(odd, keep);
}

TEST(FaceMem, ArenaSlicesAndFreesWhatItTookOutsideItself) {
  Managed m(1 << 16);
  // Sixteen bytes hold exactly two requests of 6, each rounded up to 8, so whatever is asked for
  // next has to come from outside the arena.
  FaceArena* a = FaceArena_Create(16, m.h());
  ASSERT_NE(a, nullptr);
  EXPECT_NE(FaceArena_Alloc(6, a), nullptr);  // 8 bytes
  EXPECT_EQ(a->used, 8u);
  EXPECT_NE(FaceArena_Alloc(6, a), nullptr);
  EXPECT_EQ(a->used, 16u);
  // The arena is full: later requests get blocks of their own, recorded.
  for (int i = 0; i < 5; ++i) {
    void* p = FaceArena_Alloc(1 + 100 * i, a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  }
  EXPECT_EQ(a->spillCount, 5u);
  FaceArena_Release(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(m.Used(), 0u) << "blocks taken outside the arena were not freed";
  EXPECT_EQ(FaceArena_Create(0, 0), nullptr);
}

TEST(FaceMem, ImageRecordsTakeTheirPitchFromTheShape) {
  FaceArena* a = FaceArena_Create(1 << 16, 0);
  ASSERT_NE(a, nullptr);
  FaceImage* g = FaceImage_CreateInArena(Face_PackSize(50, 3), 8, 1, a);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pitch, 52);
  // The record and its pixels share one arena block: the header takes the first 32 bytes and the
  // pixels follow.
  EXPECT_EQ(g->data, reinterpret_cast<u8*>(g) + 32);
  FaceImage* s = FaceImage_CreateInArena(Face_PackSize(51, 2), FACE_DEPTH_S32, 1, a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pitch, 204);
  EXPECT_EQ(FaceImage_CreateInArena(Face_PackSize(0, 2), 8, 1, a), nullptr);
  EXPECT_EQ(FaceImage_CreateInArena(Face_PackSize(4, 4), 16, 1, a), nullptr);  // unsigned 16-bit has no code
  u8 px[16];
  // A wrapped record uses the caller's pixels instead of arena memory, so px must live as long as
  // the record is used.
  FaceImage* w = FaceImage_Wrap(Face_PackSize(4, 4), 8, 1, px, a);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->data, px);
  FaceArena_Release(&a);
}

TEST(FaceMem, StorageBlocksAndSequences) {
  FaceStorage* s = FaceStorage_Create(0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->blockSize, 8064);
  FaceStorage* s2 = FaceStorage_Create(100, 0);
  ASSERT_NE(s2, nullptr);
  // The size is rounded up, from 100 to 104. Not all of it can be handed out, as the refusal of 89
  // bytes shows.
  EXPECT_EQ(s2->blockSize, 104);
  EXPECT_EQ(FaceStorage_Alloc(s2, 89), nullptr);  // more than a block holds
  EXPECT_EQ(FaceStorage_Release(&s2, 0), FACE_OK);
  EXPECT_EQ(FaceStorage_Release(nullptr, 0), FACE_ERR_ARG);

  FaceSeq* q = FaceSeq_Create(7, 96, sizeof(FaceCand), s, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->deltaElems, 36);
  EXPECT_EQ(FaceSeq_Create(0, 95, 4, s, 0), nullptr);
  EXPECT_EQ(FaceSeq_Create(0, 96, 0, s, 0), nullptr);
  EXPECT_EQ(FaceSeq_GetElem(q, 0, nullptr), nullptr);
  std::vector<FaceCand*> at;
  for (int i = 0; i < 1000; ++i) {
    FaceCand c{i, i, i, i, i, i, i};
    at.push_back(static_cast<FaceCand*>(FaceSeq_Push(q, &c, 0)));
    ASSERT_NE(at.back(), nullptr);
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(FaceSeq_GetElem(q, i, nullptr), at[i]) << i;  // elements never move
    EXPECT_EQ(at[i]->score, i);
  }
  // An index wraps by one length at most. With 1000 elements, -1 means 999 and 1000 means 0, but
  // 2000 is still out of range after one subtraction and gives null.
  EXPECT_EQ(FaceSeq_GetElem(q, -1, nullptr), at[999]);
  EXPECT_EQ(FaceSeq_GetElem(q, 1000, nullptr), at[0]);
  EXPECT_EQ(FaceSeq_GetElem(q, 2000, nullptr), nullptr);
  // Clearing keeps the blocks for reuse: refilling takes no storage block.
  FaceStorageBlock* cur = s->current;
  const i32 freeBefore = s->freeBytes;
  FaceSeq_Clear(q);
  EXPECT_EQ(q->total, 0);
  // A null source still appends an element and returns its slot, which the caller can fill in
  // afterwards.
  for (int i = 0; i < 1000; ++i) ASSERT_NE(FaceSeq_Push(q, nullptr, 0), nullptr);
  EXPECT_EQ(s->current, cur);
  EXPECT_EQ(s->freeBytes, freeBefore);
  EXPECT_EQ(FaceStorage_Release(&s, 0), FACE_OK);
  EXPECT_EQ(s, nullptr);
}

TEST(FaceMem, ChildStorageReturnsItsBlocksToTheParent) {
  Managed m(1 << 18);
  FaceStorage* parent = FaceStorage_Create(512, m.h());
  ASSERT_NE(FaceStorage_Alloc(parent, 8), nullptr);
  FaceStorage* child = FaceStorage_CreateChild(parent, m.h());
  ASSERT_NE(child, nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_NE(FaceStorage_Alloc(child, 400), nullptr);
  // This is the level with the child's blocks still held. Two 400-byte pieces cannot share a
  // 512-byte block, so the parent's 19 requests need many blocks, and staying at or below this
  // level means they were served from the returned ones.
  const size_t used = m.Used();
  EXPECT_EQ(FaceStorage_Release(&child, m.h()), FACE_OK);
  // The parent reuses the returned blocks before taking new ones.
  for (int i = 0; i < 19; ++i) ASSERT_NE(FaceStorage_Alloc(parent, 400), nullptr);
  EXPECT_LE(m.Used(), used);
  EXPECT_EQ(FaceStorage_CreateChild(nullptr, 0), nullptr);
  FaceStorage_Release(&parent, m.h());
  EXPECT_EQ(m.Used(), 0u);
}

struct Box {
  int v;
};
// The relation is not transitive: 0 and 2 are near, 2 and 4 are near, but 0 and 4 are not. All
// three still belong to one class, through the chain.
i32 Near(const void* a, const void* b, void*) {
  return std::abs(static_cast<const Box*>(a)->v - static_cast<const Box*>(b)->v) <= 2;
}

TEST(FaceMem, PartitionMatchesConnectedComponentsInFirstElementOrder) {
  FaceStorage* s = FaceStorage_Create(0, 0);
  cv::RNG rng(5);
  for (int round = 0; round < 20; ++round) {
    FaceSeq* q = FaceSeq_Create(0, 96, sizeof(Box), s, 0);
    const int n = rng.uniform(1, 120);
    std::vector<int> v(n);
    for (int& x : v) {
      x = rng.uniform(0, 200);
      Box b{x};
      FaceSeq_Push(q, &b, 0);
    }
    FaceSeq* labels = nullptr;
    // The partition creates the label sequence and hands it back through the pointer, with one i32
    // label per element in the order of q. The return value is the number of classes.
    const i32 k = FaceSeq_Partition(0, q, nullptr, &labels, Near, nullptr, 0);
    ASSERT_NE(labels, nullptr);
    // Brute force: flood fill over the similarity graph, numbering classes by
    // their first element.
    std::vector<int> ref(n, -1);
    int classes = 0;
    for (int i = 0; i < n; ++i) {
      if (ref[i] >= 0) continue;
      std::vector<int> stack{i};
      ref[i] = classes;
      while (!stack.empty()) {
        const int a = stack.back();
        stack.pop_back();
        for (int b = 0; b < n; ++b)
          if (ref[b] < 0 && std::abs(v[a] - v[b]) <= 2) {
            // Labelling an element before it is pushed keeps it from entering the stack twice.
            ref[b] = classes;
            stack.push_back(b);
          }
      }
      ++classes;
    }
    EXPECT_EQ(k, classes);
    for (int i = 0; i < n; ++i) EXPECT_EQ(*static_cast<i32*>(FaceSeq_GetElem(labels, i, nullptr)), ref[i]);
  }
  // First and fifth similar, none other: 0 1 2 3 0, four classes.
  FaceSeq* q = FaceSeq_Create(0, 96, sizeof(Box), s, 0);
  // Only 0 and 1 lie within 2 of each other. The last element returns to class 0 and opens no new
  // one, hence four classes for five elements.
  for (int x : {0, 10, 20, 30, 1}) {
    Box b{x};
    FaceSeq_Push(q, &b, 0);
  }
  FaceSeq* labels = nullptr;
  EXPECT_EQ(FaceSeq_Partition(0, q, nullptr, &labels, Near, nullptr, 0), 4);
  const int want[5] = {0, 1, 2, 3, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*static_cast<i32*>(FaceSeq_GetElem(labels, i, nullptr)), want[i]);
  FaceStorage_Release(&s, 0);
}

TEST(FaceMem, ShortMemoryGivesNullEverywhere) {
  for (long nth = 1; nth <= 3; ++nth) {
    vltest::AllocFailure fail(nth, true);
    FaceStorage* s = FaceStorage_Create(0, 0);
    FaceSeq* q = s ? FaceSeq_Create(0, 96, 4, s, 0) : nullptr;
    // If the very first allocation fails there can be no storage. Later failures may come after
    // the storage exists, so nothing is asked of them here.
    EXPECT_TRUE(nth > 1 || !s);
    if (q) {
      // The first block fills, then the sequence cannot grow.
      int pushed = 0;
      int x = 1;
      while (pushed < 10000 && FaceSeq_Push(q, &x, 0)) ++pushed;
      EXPECT_LT(pushed, 10000);
    }
    // This also runs when s is null, so releasing a holder of null has to be harmless.
    FaceStorage_Release(&s, 0);
  }
  // The arena is made before failures are switched on, and its 8 bytes are too few for either
  // request below, so both depend on a new block.
  FaceArena* a = FaceArena_Create(8, 0);
  ASSERT_NE(a, nullptr);
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(FaceArena_Alloc(64, a), nullptr);
    EXPECT_EQ(FaceImage_CreateInArena(Face_PackSize(8, 8), 8, 1, a), nullptr);
  }
  FaceArena_Release(&a);
}

}  // namespace
