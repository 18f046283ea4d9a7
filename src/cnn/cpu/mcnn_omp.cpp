#include "cnn/cpu/mcnn_omp.h"

#include <omp.h>

#include <atomic>

namespace {
std::atomic<i32> g_running{0};
std::atomic<int> g_share{1};

i32 Processors() {
  static const i32 n = omp_get_num_procs() > 0 ? omp_get_num_procs() : 1;
  return n;
}
}  // namespace

McnnLayerThreads::McnnLayerThreads(i32 requested) {
  const i32 want = requested > 0 ? requested : 4;
  const i32 running = g_running.fetch_add(1, std::memory_order_relaxed) + 1;
  const i32 share = g_share.load(std::memory_order_relaxed) ? Processors() / running : want;
  count_ = want < share ? want : (share > 1 ? share : 1);
  omp_set_num_threads(count_);
}

McnnLayerThreads::~McnnLayerThreads() { g_running.fetch_sub(1, std::memory_order_relaxed); }

i32 McnnLayersRunning() { return g_running.load(std::memory_order_relaxed); }

void McnnLayerThreads_ShareProcessors(int on) { g_share.store(on ? 1 : 0, std::memory_order_relaxed); }
