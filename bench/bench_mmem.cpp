// Making and dropping an arena while other threads allocate from a keeper,
// as the still job does when its rectification step makes its four arenas
// while the grid build allocates beside it. Rows: 0 threads allocating (the
// cost of the calls themselves) and 3 (the grid build's share of the pool).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/mmem.h"

namespace {

void BM_MMem_ArenaBesideAllocations(benchmark::State& state) {
  const int allocating = static_cast<int>(state.range(0));
  const MemHandle keep = MMemKeepCreate();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < allocating; ++t)
    threads.emplace_back([&, t] {
      size_t size = 1024u << (t % 4);
      while (!stop.load(std::memory_order_relaxed)) {
        void* p = MMemAlloc(keep, size);
        benchmark::DoNotOptimize(p);
        MMemFree(keep, p);
      }
    });
  std::vector<unsigned char> block(1 << 20);
  for (auto _ : state) {
    const MemHandle arena = MMemMgrCreate(block.data(), block.size());
    benchmark::DoNotOptimize(arena);
    MMemMgrDestroy(arena);
  }
  stop = true;
  for (auto& t : threads) t.join();
  MMemMgrDestroy(keep);
}
BENCHMARK(BM_MMem_ArenaBesideAllocations)->Arg(0)->Arg(3)->UseRealTime()->MinTime(0.5);

}  // namespace
