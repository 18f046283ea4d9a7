// The one runner of the families' 16-bit pass (both jobs, then the band
// save), seen through its 0x801 caller: who reports progress, and job 0 on
// the caller when its thread cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "hdrpipe/hdr_thread.h"
#include "merge_rig.h"

namespace {

using mergetest::Rig;

struct Full16 {
  std::vector<u16> y, c;
};

// Full-height result planes (no parity split, no rings).
void AttachFull(Rig& r, Full16& p) {
  p.y.assign((size_t)r.W * r.rect.height, 0xEEEE);
  p.c.assign((size_t)r.W * (r.rect.height / 2), 0xEEEE);
  r.ctx->resultLumaEven = p.y.data();
  r.ctx->resultChromaEven = p.c.data();
  r.ctx->resultLumaOdd = nullptr;
  r.ctx->resultChromaOdd = nullptr;
}

i32 Run801(Rig& r, HdrProgressFn cb, void* user) {
  u8* l[3];
  u8* ch[3];
  r.Planes(l, ch);
  return HdrMerge_Run16Bit801(r.ctx, l, 3, r.W, r.H, r.W, ch, r.W, &r.rect, cb, user);
}

struct Log {
  std::mutex m;
  std::vector<u32> seen;
};
i32 Note(u32 p, i32, void* user) {
  Log* g = static_cast<Log*>(user);
  std::lock_guard<std::mutex> lock(g->m);
  g->seen.push_back(p);
  return 0;
}

TEST(Merge16Runner, OnlyTheSecondJobAndTheBandSaveReport) {
  Rig r(72, 512);
  r.ctx->iBandRowLimit = 256;
  r.ctx->uProgress = 10;
  Full16 p;
  AttachFull(r, p);
  Log log;
  ASSERT_EQ(Run801(r, Note, &log), 0);
  // Job 1 (rows 256..511): progress + 50 y / splitRow every 32 rows; the
  // band save then adds 5 and reports.
  std::vector<u32> want;
  for (int y = 256; y < 512; y += 32) want.push_back(10 + 50 * y / 256);
  want.push_back(15);
  std::sort(want.begin(), want.end());
  std::sort(log.seen.begin(), log.seen.end());
  EXPECT_EQ(log.seen, want);
}

TEST(Merge16Runner, FirstJobRunsHereWhenItsThreadCannotStart) {
  for (int h : {200, 512}) {
    Rig r(72, h);
    Full16 a, b;
    AttachFull(r, a);
    ASSERT_EQ(Run801(r, nullptr, nullptr), 0);
    AttachFull(r, b);
    PoolThreadTest_FailCreate(1, 0);
    ASSERT_EQ(Run801(r, nullptr, nullptr), 0);
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_TRUE(a.y == b.y && a.c == b.c) << h;
    EXPECT_EQ(std::count(b.y.begin(), b.y.end(), 0xEEEE), 0) << h;
  }
}

}  // namespace
