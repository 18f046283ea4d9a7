// Pooled test fixtures: a worker pool for the test's lifetime.
#ifndef VORLUNE_TESTS_SUPPORT_POOLED_H
#define VORLUNE_TESTS_SUPPORT_POOLED_H

#include <gtest/gtest.h>

#include "common/worker_pool.h"

namespace vltest {

// A pool of `threads` workers on the heap, destroyed with the guard.
class ScopedPool {
 public:
  explicit ScopedPool(u32 threads) : pool_(threads ? WorkerPool_Create(0, threads) : nullptr) {}
  ~ScopedPool() {
    if (pool_) WorkerPool_Destroy(pool_);
  }
  ScopedPool(const ScopedPool&) = delete;
  ScopedPool& operator=(const ScopedPool&) = delete;
  WorkerPool* get() const { return pool_; }
  operator WorkerPool*() const { return pool_; }

 private:
  WorkerPool* pool_;
};

// Base fixture holding pool_, a pool of PoolThreads() workers (4 unless a
// suite overrides it).
class PooledTest : public ::testing::Test {
 protected:
  virtual u32 PoolThreads() const { return 4; }
  void SetUp() override {
    pool_ = WorkerPool_Create(0, PoolThreads());
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    if (pool_) WorkerPool_Destroy(pool_);
    pool_ = nullptr;
  }
  WorkerPool* pool_ = nullptr;
};

}  // namespace vltest

#endif
