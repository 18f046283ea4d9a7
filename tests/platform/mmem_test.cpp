#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/keeper.h"

namespace {

struct Block {
  std::vector<u8> bytes;
  MemHandle mem;
  explicit Block(size_t n, size_t offset = 0) : bytes(n + offset) {
    mem = MMemMgrCreate(bytes.data() + offset, n);
  }
  ~Block() { MMemMgrDestroy(mem); }
  bool Owns(const void* p, size_t n) const {
    const u8* q = static_cast<const u8*>(p);
    return q >= bytes.data() && q + n <= bytes.data() + bytes.size();
  }
};

size_t Used(MemHandle h) {
  size_t u = 0;
  MMemMgrGetInfo(h, &u, nullptr);
  return u;
}
size_t Largest(MemHandle h) {
  size_t l = 0;
  MMemMgrGetInfo(h, nullptr, &l);
  return l;
}

}  // namespace

TEST(MMem, HeapBlocksAndByteHelpers) {
  u8* p = static_cast<u8*>(MMemAlloc(0, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % MMEM_ALIGNMENT, 0u);
  MMemSet(p, 0xAB, 100);
  EXPECT_EQ(p[0], 0xAB);
  EXPECT_EQ(p[99], 0xAB);
  for (int i = 0; i < 100; ++i) p[i] = static_cast<u8>(i);
  MMemMove(p + 10, p, 50);  // overlapping
  for (int i = 0; i < 50; ++i) ASSERT_EQ(p[10 + i], i);
  u8 q[20];
  MMemCpy(q, p, 20);
  EXPECT_EQ(std::memcmp(q, p, 20), 0);
  MMemFree(0, p);
  MMemFree(0, nullptr);
  void* z = MMemAlloc(0, 0);
  EXPECT_NE(z, nullptr);
  MMemFree(0, z);
}

TEST(MMem, ManagerRejectsUnusableBlocks) {
  EXPECT_EQ(MMemMgrCreate(nullptr, 1024), 0u);
  alignas(16) u8 tiny[32];
  EXPECT_EQ(MMemMgrCreate(tiny + 1, 16), 0u);  // no aligned 16 bytes inside
  MemHandle h = MMemMgrCreate(tiny, 16);
  ASSERT_NE(h, 0u);
  EXPECT_NE(MMemAlloc(h, 16), nullptr);
  EXPECT_EQ(MMemAlloc(h, 1), nullptr);
  MMemMgrDestroy(h);
}

TEST(MMem, ManagerBlocksAreAlignedInsideAndDisjoint) {
  for (size_t offset : {0, 1, 7, 15}) {
    Block b(4096, offset);
    ASSERT_NE(b.mem, 0u);
    std::vector<std::pair<u8*, size_t>> got;
    for (size_t n : {1, 15, 16, 17, 100, 0, 255}) {
      u8* p = static_cast<u8*>(MMemAlloc(b.mem, n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      EXPECT_TRUE(b.Owns(p, std::max<size_t>(n, 1)));
      got.emplace_back(p, std::max<size_t>(n, 1));
    }
    std::sort(got.begin(), got.end());
    for (size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k - 1].first + got[k - 1].second, got[k].first);
  }
}

TEST(MMem, FreedBlocksCoalesceSoThePeakFitsAgain) {
  // Stages that reuse the same room: the whole block must be usable again
  // after every stage, whatever order its blocks were freed in.
  const size_t kSize = 1 << 20;
  Block b(kSize);
  ASSERT_NE(b.mem, 0u);
  std::mt19937 rng(5);
  for (int stage = 0; stage < 20; ++stage) {
    std::vector<void*> ps;
    for (;;) {
      void* p = MMemAlloc(b.mem, 1 + rng() % 20000);
      if (!p) break;
      ps.push_back(p);
    }
    ASSERT_GT(ps.size(), 10u);
    std::shuffle(ps.begin(), ps.end(), rng);
    for (void* p : ps) MMemFree(b.mem, p);
    ASSERT_EQ(Used(b.mem), 0u);
    ASSERT_EQ(Largest(b.mem), kSize);
  }
  void* whole = MMemAlloc(b.mem, kSize);
  EXPECT_NE(whole, nullptr);
  EXPECT_EQ(MMemAlloc(b.mem, 1), nullptr);
  MMemFree(b.mem, whole);
}

TEST(MMem, BestFitKeepsTheLargeRunWhole) {
  Block b(16 * 1024);
  void* a = MMemAlloc(b.mem, 1024);
  void* sep1 = MMemAlloc(b.mem, 16);
  void* c = MMemAlloc(b.mem, 4096);
  void* sep2 = MMemAlloc(b.mem, 16);
  ASSERT_TRUE(a && sep1 && c && sep2);
  MMemFree(b.mem, a);
  MMemFree(b.mem, c);
  // A 1000-byte request goes into the 1024-byte hole, not the 4096-byte one.
  void* small = MMemAlloc(b.mem, 1000);
  EXPECT_EQ(small, a);
  void* big = MMemAlloc(b.mem, 4096);
  EXPECT_EQ(big, c);
}

TEST(MMem, FreeIgnoresForeignPointersAndDoubleFrees) {
  Block b(4096);
  void* p = MMemAlloc(b.mem, 64);
  int local;
  MMemFree(b.mem, &local);
  MMemFree(b.mem, static_cast<u8*>(p) + 16);
  EXPECT_EQ(Used(b.mem), 64u);
  MMemFree(b.mem, p);
  MMemFree(b.mem, p);
  EXPECT_EQ(Used(b.mem), 0u);
  EXPECT_EQ(Largest(b.mem), 4096u);
}

TEST(MMem, ManagerNeverTouchesItsBlock) {
  // A large block with no access rights at all: any write (or read) of the
  // block by the manager itself would fault.
  const size_t kSize = size_t(500) << 20;
  void* blk = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(blk, MAP_FAILED);
  MemHandle h = MMemMgrCreate(blk, kSize);
  ASSERT_NE(h, 0u);
  std::vector<void*> ps;
  for (int k = 0; k < 50; ++k) ps.push_back(MMemAlloc(h, (k + 1) * 100000));
  for (size_t k = 0; k < ps.size(); k += 2) MMemFree(h, ps[k]);
  for (size_t k = 1; k < ps.size(); k += 2) MMemFree(h, ps[k]);
  EXPECT_EQ(Largest(h), kSize);
  MMemMgrDestroy(h);
  munmap(blk, kSize);
}

TEST(MMem, ConcurrentUseOfOneManager) {
  Block b(8 << 20);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&b, t] {
      std::mt19937 rng(t);
      for (int k = 0; k < 2000; ++k) {
        size_t n = 1 + rng() % 4000;
        u8* p = static_cast<u8*>(MMemAlloc(b.mem, n));
        if (!p) continue;
        std::memset(p, t, n);
        for (size_t i = 0; i < n; i += 97) ASSERT_EQ(p[i], t);
        MMemFree(b.mem, p);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(Used(b.mem), 0u);
}

TEST(MMem, FailureHookHitsTheNthAllocation) {
  Block b(4096);
  {
    vltest::AllocFailure fail(3);
    void* p1 = MMemAlloc(0, 8);
    void* p2 = MMemAlloc(b.mem, 8);
    void* p3 = MMemAlloc(0, 8);
    void* p4 = MMemAlloc(b.mem, 8);
    EXPECT_NE(p1, nullptr);
    EXPECT_NE(p2, nullptr);
    EXPECT_EQ(p3, nullptr);
    EXPECT_NE(p4, nullptr);
    EXPECT_EQ(fail.Count(), 4);
    MMemFree(0, p1);
    MMemFree(b.mem, p2);
    MMemFree(b.mem, p4);
  }
  {
    vltest::AllocFailure fail(2, true);
    void* p1 = MMemAlloc(0, 8);
    EXPECT_NE(p1, nullptr);
    EXPECT_EQ(MMemAlloc(0, 8), nullptr);
    EXPECT_EQ(MMemAlloc(b.mem, 8), nullptr);
    MMemFree(0, p1);
  }
  void* ok = MMemAlloc(0, 8);
  EXPECT_NE(ok, nullptr);
  MMemFree(0, ok);
}

// A destroyed handle is refused by every function, and so is one that never
// existed; none of them reads the freed manager (AddressSanitizer would see it).
TEST(MMem, DestroyedAndUnknownHandlesAreRefused) {
  std::vector<u8> backing(4096);
  MemHandle h = MMemMgrCreate(backing.data(), backing.size());
  ASSERT_NE(h, 0u);
  void* p = MMemAlloc(h, 64);
  ASSERT_NE(p, nullptr);
  MMemMgrDestroy(h);
  const MemHandle bad[] = {h, h + 1, static_cast<MemHandle>(0xDEADBEEF), reinterpret_cast<MemHandle>(backing.data())};
  for (MemHandle b : bad) {
    EXPECT_EQ(MMemAlloc(b, 16), nullptr);
    MMemFree(b, p);
    size_t used = 7, largest = 7;
    MMemMgrGetInfo(b, &used, &largest);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(largest, 0u);
    MMemMgrDestroy(b);
  }
  // A new manager gets a new handle: the old one stays refused.
  MemHandle h2 = MMemMgrCreate(backing.data(), backing.size());
  ASSERT_NE(h2, 0u);
  EXPECT_NE(h2, h);
  EXPECT_EQ(MMemAlloc(h, 16), nullptr);
  EXPECT_NE(MMemAlloc(h2, 16), nullptr);
  MMemMgrDestroy(h2);
}

// Destroying a manager while other threads use it never frees it under them.
TEST(MMem, DestroyWhileOthersAllocate) {
  for (int round = 0; round < 20; ++round) {
    std::vector<u8> backing(1 << 14);
    MemHandle h = MMemMgrCreate(backing.data(), backing.size());
    ASSERT_NE(h, 0u);
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t)
      users.emplace_back([h] {
        for (int k = 0; k < 200; ++k) {
          void* q = MMemAlloc(h, 32);
          size_t used = 0;
          MMemMgrGetInfo(h, &used, nullptr);
          MMemFree(h, q);
        }
      });
    MMemMgrDestroy(h);
    for (auto& u : users) u.join();
    EXPECT_EQ(MMemAlloc(h, 1), nullptr);
  }
}

// Threads that allocate back to back hold the handle table shared almost all
// the time; a create or destroy must still get in between them rather than
// wait for them to stop. The allocating threads run until the main thread is
// done, so a table lock that lets readers overtake a waiting writer leaves the
// test waiting seconds per call and it runs into its time-out.
TEST(MMem, CreateAndDestroyGetInBetweenAllocatingThreads) {
  const MemHandle keep = MMemKeepCreate();
  ASSERT_NE(keep, 0u);
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t)
    users.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed)) {
        void* q = MMemAlloc(keep, size_t(1024) << t);
        MMemFree(keep, q);
        rounds.fetch_add(1, std::memory_order_relaxed);
      }
    });
  // Let the allocating threads overlap before the first create.
  while (rounds.load() < 3000) std::this_thread::yield();
  std::vector<u8> backing(1 << 14);
  for (int k = 0; k < 200; ++k) {
    const MemHandle h = MMemMgrCreate(backing.data(), backing.size());
    ASSERT_NE(h, 0u);
    MMemMgrDestroy(h);
  }
  stop = true;
  for (auto& u : users) u.join();
  MMemMgrDestroy(keep);
}

using vltest::Keeper;

// A repeated sequence of sizes (one call's allocations, freed in another
// order) is served by the first sequence's blocks: no block comes from the
// heap the second time, and every block is aligned, writable over its size
// and disjoint from the others handed out.
TEST(MMemKeep, RepeatedSequenceTakesTheSameBlocks) {
  Keeper k;
  ASSERT_NE(k.mem, 0u);
  std::mt19937 rng(7);
  std::vector<size_t> sizes = {0, 1, 15, 16, 17, 63, 64, 65, 1000, 4096, 100000, 3u << 20, 5000001};
  for (int i = 0; i < 40; ++i) sizes.push_back(std::uniform_int_distribution<size_t>(1, 300000)(rng));
  // Each block holds its number over its size (last byte 0xEE): blocks
  // handed out at once that overlapped would show another's bytes.
  auto check = [&](const std::pair<u8*, size_t>& b) {
    const size_t n = sizes[b.second];
    if (n == 0) return;
    EXPECT_EQ(b.first[0], n > 1 ? static_cast<u8>(b.second) : 0xEE);
    EXPECT_EQ(b.first[n - 1], 0xEE);
  };
  auto run = [&](std::set<void*>* got) {
    std::vector<std::pair<u8*, size_t>> live;
    for (size_t i = 0; i < sizes.size(); ++i) {
      u8* p = static_cast<u8*>(MMemAlloc(k.mem, sizes[i]));
      EXPECT_NE(p, nullptr);
      if (!p) return;
      got->insert(p);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % MMEM_ALIGNMENT, 0u);
      if (sizes[i]) {
        std::memset(p, static_cast<int>(i), sizes[i]);
        p[sizes[i] - 1] = 0xEE;
      }
      live.emplace_back(p, i);
      // Half of them go at once, as steps free their scratch.
      if (i % 2 == 1) {
        check(live.front());
        MMemFree(k.mem, live.front().first);
        live.erase(live.begin());
      }
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (const auto& b : live) {
      check(b);
      MMemFree(k.mem, b.first);
    }
  };
  std::set<void*> first, second;
  run(&first);
  const long blocks = k.HeapBlocks();
  const size_t held = k.Held();
  EXPECT_GT(blocks, 0);
  run(&second);
  EXPECT_EQ(k.HeapBlocks(), blocks);
  EXPECT_EQ(k.Held(), held);
  // Every block of the second sequence is one of the first's.
  for (void* p : second) EXPECT_EQ(first.count(p), 1u);
}

// A kept block serves only requests of its own size class (steps that run
// side by side would otherwise take each other's blocks in an order that
// changes from call to call); the class is the size rounded up to an eighth
// of its power of two, 64 bytes at least.
TEST(MMemKeep, KeptBlockServesItsOwnSizeClassOnly) {
  struct Case {
    size_t kept, asked;
    bool reused;
  } cases[] = {
      {1000, 1024, true},   // 1000 -> 1024: the class's top
      {1000, 1025, false},  // 1025 -> 1152: the next class
      {1000, 961, true},    // 961 -> 1024: the class's bottom
      {1000, 960, false},   // 960 stays 960: the class below
      {1000, 512, false},   // half of the class: another class
      {1, 64, true},        // the 64-byte floor
      {1, 65, false},       // 65 -> 72
      {64, 32, true},       // every small size takes the floor class
      {100000, 98305, true},   // 100000 -> 106496 (steps of 8192 above 65536)
      {100000, 98304, false},  // 98304: the class below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kept << " kept, " << c.asked << " asked");
    Keeper k;
    void* a = MMemAlloc(k.mem, c.kept);
    ASSERT_NE(a, nullptr);
    MMemFree(k.mem, a);
    void* b = MMemAlloc(k.mem, c.asked);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b == a, c.reused);
    EXPECT_EQ(k.HeapBlocks(), c.reused ? 1 : 2);
    std::memset(b, 1, c.asked);
    MMemFree(k.mem, b);
  }
}

// Within a class, an allocation takes the kept block that served the size
// closest at or above its own, else the one that served the most, whatever
// order the blocks came back in: two users of one class with different
// sizes each find their own block again (one that served less would leave
// the rest of the larger size's pages untouched). Blocks that served the
// same size go in the order they came back.
TEST(MMemKeep, BlockOfTheClassThatServedTheSizeIsTakenFirst) {
  // 961..1024 is one class.
  struct Case {
    std::vector<size_t> served;  // one block each, freed in this order
    size_t asked;
    int taken;                   // index into served
  } cases[] = {
      {{970, 1000}, 1000, 1},       // the one that served the size itself
      {{1000, 970}, 1000, 0},
      {{970, 1000}, 980, 1},        // the closest above
      {{1000, 990, 970}, 980, 1},
      {{970, 990}, 1010, 1},        // none served as much: the one that served most
      {{990, 970}, 1010, 0},
      {{1000, 1000}, 1000, 0},      // a tie: the first back
      {{1000, 1000}, 962, 0},
      {{970, 1020, 1000}, 961, 0},  // the smallest served at or above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " asked after " << c.served.size() << " blocks");
    Keeper k;
    std::vector<void*> blocks;
    for (size_t n : c.served) {
      blocks.push_back(MMemAlloc(k.mem, n));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 1, n);
    }
    for (void* b : blocks) MMemFree(k.mem, b);
    void* p = MMemAlloc(k.mem, c.asked);
    EXPECT_EQ(p, blocks[c.taken]);
    EXPECT_EQ(k.HeapBlocks(), static_cast<long>(c.served.size()));
    std::memset(p, 2, c.asked);
    MMemFree(k.mem, p);
  }
  // A block remembers the most it served: a that served 970 and then 1010,
  // b that served 1000 and then 1020; 1005 then takes a, the closer above.
  Keeper k;
  void* a = MMemAlloc(k.mem, 970);
  void* b = MMemAlloc(k.mem, 1000);
  MMemFree(k.mem, a);
  MMemFree(k.mem, b);
  void* big = MMemAlloc(k.mem, 1020);  // both served less: b, which served more
  EXPECT_EQ(big, b);
  void* mid = MMemAlloc(k.mem, 1010);
  EXPECT_EQ(mid, a);
  MMemFree(k.mem, big);
  MMemFree(k.mem, mid);
  EXPECT_EQ(MMemAlloc(k.mem, 1005), a);
  EXPECT_EQ(MMemAlloc(k.mem, 1005), b);
  EXPECT_EQ(k.HeapBlocks(), 2);
  MMemFree(k.mem, a);
  MMemFree(k.mem, b);
}

// Every keeper allocation is one call the failure hook counts, also one a
// kept block would serve; a refused one takes no block, so the next call
// still finds it.
TEST(MMemKeep, FailureHookSeesEveryAllocation) {
  Keeper k;
  void* a = MMemAlloc(k.mem, 5000);
  ASSERT_NE(a, nullptr);
  MMemFree(k.mem, a);
  {
    vltest::AllocFailure fail(2);
    void* p1 = MMemAlloc(k.mem, 100);
    EXPECT_EQ(MMemAlloc(k.mem, 5000), nullptr);
    void* p3 = MMemAlloc(k.mem, 5000);
    EXPECT_EQ(p3, a);
    EXPECT_EQ(fail.Count(), 3);
    MMemFree(k.mem, p1);
    MMemFree(k.mem, p3);
  }
  EXPECT_EQ(k.HeapBlocks(), 2);
}

// Trim returns the kept blocks and leaves the ones handed out; foreign
// pointers and second frees are ignored; destroy returns every block
// (LeakSanitizer would report one left).
TEST(MMemKeep, TrimFreesKeptBlocksOnlyAndDestroyFreesAll) {
  Keeper k;
  void* lent = MMemAlloc(k.mem, 200000);
  void* kept = MMemAlloc(k.mem, 300000);
  ASSERT_NE(lent, nullptr);
  ASSERT_NE(kept, nullptr);
  const size_t both = k.Held();
  MMemFree(k.mem, kept);
  MMemFree(k.mem, kept);  // second free: ignored
  int local = 0;
  MMemFree(k.mem, &local);  // not the keeper's: ignored
  EXPECT_EQ(k.Held(), both);
  MMemKeepTrim(k.mem);
  EXPECT_LT(k.Held(), both);
  EXPECT_GE(k.Held(), size_t{200000});
  std::memset(lent, 3, 200000);  // still the caller's
  void* again = MMemAlloc(k.mem, 300000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(k.HeapBlocks(), 3);
  MMemKeepTrim(0);  // no keeper: nothing
  size_t held = 1;
  long blocks = 1;
  MMemKeepGetInfo(0, &held, &blocks);
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(blocks, 0);
  // lent and again are left to the destroy.
}

TEST(MMemKeep, ConcurrentUseOfOneKeeper) {
  Keeper k;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&k, t] {
      for (int r = 0; r < 200; ++r) {
        const size_t n = 1000 + 997 * static_cast<size_t>((r * 7 + t) % 13);
        u8* p = static_cast<u8*>(MMemAlloc(k.mem, n));
        ASSERT_NE(p, nullptr);
        std::memset(p, t, n);
        for (size_t i = 0; i < n; i += 251) ASSERT_EQ(p[i], t);
        MMemFree(k.mem, p);
      }
    });
  }
  for (auto& th : threads) th.join();
  // At most one block per thread and size class, reused thereafter.
  EXPECT_LE(k.HeapBlocks(), 4 * 13);
}
