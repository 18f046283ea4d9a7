// Pooled test fixtures: a worker pool for the test's lifetime.
#ifndef VORLUNE_TESTS_SUPPORT_POOLED_H
#define VORLUNE_TESTS_SUPPORT_POOLED_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// A null pool and pools of 1 .. maxThreads workers, for checks that a result
// does not depend on the thread count.
class PoolLadder {
 public:
  explicit PoolLadder(u32 maxThreads = 4) : all_{nullptr} {
    for (u32 t = 1; t <= maxThreads; ++t) {
      owned_.emplace_back(new ScopedPool(t));
      all_.push_back(owned_.back()->get());
    }
  }
  // nullptr first, then the pools of 1 .. maxThreads workers.
  const std::vector<WorkerPool*>& All() const { return all_; }
  WorkerPool* WithThreads(u32 threads) const { return threads < all_.size() ? all_[threads] : nullptr; }

 private:
  std::vector<std::unique_ptr<ScopedPool>> owned_;
  std::vector<WorkerPool*> all_;
};

// Base fixture holding one PoolLadder of 4 for the whole suite: Pools() lists
// the null pool and pools of 1 to 4 threads, PoolOf(t) the pool of t threads.
class PoolLadderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ladder_ = new PoolLadder(4); }
  static void TearDownTestSuite() {
    delete ladder_;
    ladder_ = nullptr;
  }
  static const std::vector<WorkerPool*>& Pools() { return ladder_->All(); }
  static WorkerPool* PoolOf(u32 threads) { return ladder_->WithThreads(threads); }
  static inline PoolLadder* ladder_ = nullptr;
};

}  // namespace vltest

#endif
