// HDR thread and event layer: auto-reset events, thread start and join, the
// start-failure hook, null arguments.
#include <gtest/gtest.h>

#include <atomic>

#include "hdrpipe/hdr_thread.h"

namespace {

// Runs the event and thread wrappers with real threads. A started routine receives a pointer to a
// Job on the test's stack and records in its atomics that it ran, so the test has to join the
// thread before the Job goes out of scope. The start-failure hook and its counter outlive a single
// test, so tests that depend on them set the hook first.
struct Job {
  std::atomic<int> ran{0};
  std::atomic<int> before{0};
  SyncEvent* ev = nullptr;
};

void* Bump(void* p) {
  static_cast<Job*>(p)->ran.fetch_add(1);
  return nullptr;
}

// The mark is stored before the signal, so a waiter that reads 1 in before knows it woke on this
// signal and not on a leftover one.
void* SignalAfterMark(void* p) {
  Job* j = static_cast<Job*>(p);
  j->before.store(1);
  SyncEvent_Signal(j->ev);
  return nullptr;
}

TEST(SyncEvent, SignalBeforeWaitIsConsumedOnce) {
  SyncEvent* ev = SyncEvent_Create();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->signalled, 0u);
  EXPECT_EQ(SyncEvent_Signal(ev), SYNC_OK);
  EXPECT_EQ(SyncEvent_Signal(ev), SYNC_OK);  // the flag stays 1
  EXPECT_EQ(ev->signalled, 1u);
  EXPECT_EQ(SyncEvent_Wait(ev, -1), SYNC_OK);
  EXPECT_EQ(ev->signalled, 0u);
  // The next wait blocks until a new signal: the thread marks before it signals.
  Job j;
  j.ev = ev;
  const u64 t = SyncThread_Create(SignalAfterMark, &j);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(SyncEvent_Wait(ev, -1), SYNC_OK);
  EXPECT_EQ(j.before.load(), 1);
  EXPECT_EQ(SyncThread_Wait(t, -1), SYNC_OK);
  EXPECT_EQ(SyncThread_Close(t), SYNC_OK);
  EXPECT_EQ(SyncEvent_Destroy(0, ev), SYNC_OK);
}

TEST(SyncEvent, NullEvent) {
  EXPECT_EQ(SyncEvent_Destroy(0, nullptr), SYNC_ERR_NULL);
  EXPECT_EQ(SyncEvent_Signal(nullptr), SYNC_ERR_NULL);
  EXPECT_EQ(SyncEvent_Wait(nullptr, -1), SYNC_ERR_NULL);
}

TEST(SyncThread, StartRunsTheRoutineAndWaitJoinsIt) {
  Job j;
  // Zero arms no failure and restarts the count of starts, so the 2 checked at the end covers just
  // this test's threads.
  PoolThreadTest_FailCreate(0, 0);
  const u64 t = SyncThread_Create(Bump, &j);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(SyncThread_Join(t), SYNC_OK);
  EXPECT_EQ(j.ran.load(), 1);  // joined: the routine has ended
  EXPECT_EQ(SyncThread_Close(t), SYNC_OK);
  const u64 t2 = SyncThread_Create(Bump, &j);
  ASSERT_NE(t2, 0u);
  EXPECT_EQ(SyncThread_Wait(t2, 0x7FFFFFFF), SYNC_OK);
  EXPECT_EQ(j.ran.load(), 2);
  EXPECT_EQ(PoolThreadTest_CreateCount(), 2);
}

TEST(SyncThread, NullRoutineAndZeroHandle) {
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_EQ(SyncThread_Create(nullptr, nullptr), 0u);
  EXPECT_EQ(PoolThreadTest_CreateCount(), 0) << "nothing is started";
  EXPECT_EQ(SyncThread_Wait(0, -1), SYNC_OK);
  EXPECT_EQ(SyncThread_Join(0), SYNC_OK);
  EXPECT_EQ(SyncThread_Close(0), SYNC_OK);
}

TEST(SyncThread, NthStartFails) {
  Job j;
  PoolThreadTest_FailCreate(2, 0);
  const u64 a = SyncThread_Create(Bump, &j);
  const u64 b = SyncThread_Create(Bump, &j);
  const u64 c = SyncThread_Create(Bump, &j);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_NE(c, 0u);
  SyncThread_Wait(a, -1);
  // b is 0 from the failed start; waiting on a zero handle returns SYNC_OK, so it needs no special
  // case.
  SyncThread_Wait(b, -1);
  SyncThread_Wait(c, -1);
  EXPECT_EQ(j.ran.load(), 2);
  PoolThreadTest_FailCreate(0, 0);
}

}  // namespace
