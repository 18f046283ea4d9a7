#pragma once
// Thread counts in the benchmarks count every thread that computes. The
// calling thread takes bands of its own batches, so "N threads" of ours is a
// pool of N - 1 workers plus the caller (no pool for one thread), against a
// peer set to N threads whose calling thread also joins its loops.

#include "common/worker_pool.h"

inline WorkerPool* BenchPool(int threads) {
  return threads > 1 ? WorkerPool_Create(0, static_cast<u32>(threads - 1)) : nullptr;
}
