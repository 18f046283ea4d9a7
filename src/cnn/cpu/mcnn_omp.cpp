#include "cnn/cpu/mcnn_omp.h"

#include <omp.h>

#include <atomic>

namespace {
std::atomic<i32> g_running{0};
std::atomic<int> g_share{1};
std::atomic<int> g_byWork{1};

i32 Processors() {
  static const i32 n = omp_get_num_procs() > 0 ? omp_get_num_procs() : 1;
  return n;
}
}  // namespace

McnnLayerThreads::McnnLayerThreads(i32 requested, uint64_t work) {
  const i32 want = requested > 0 ? requested : 4;
  const i32 running = g_running.fetch_add(1, std::memory_order_relaxed) + 1;
  const i32 share = g_share.load(std::memory_order_relaxed) ? Processors() / running : want;
  count_ = want < share ? want : (share > 1 ? share : 1);
  if (g_byWork.load(std::memory_order_relaxed) && work / kMcnnWorkPerThread < 2) count_ = 1;
  omp_set_num_threads(count_);
}

McnnLayerThreads::~McnnLayerThreads() { g_running.fetch_sub(1, std::memory_order_relaxed); }

uint64_t McnnValues(const McnnImage& m) {
  const uint64_t w = m.iImgWth > 0 ? static_cast<uint64_t>(m.iImgWth) : 0;
  if (m.iImgDim == 1) return w;
  const uint64_t c = m.iImgChnl > 0 ? static_cast<uint64_t>(m.iImgChnl) : 0;
  const uint64_t h = m.iImgHgt > 0 ? static_cast<uint64_t>(m.iImgHgt) : 0;
  return c * h * w;
}

uint64_t McnnLayerWork(const McnnImage& in, const McnnImage& out, uint64_t perOut) {
  const uint64_t a = McnnValues(in), b = McnnValues(out);
  return perOut * b + 4 * (a + b);
}

i32 McnnLayersRunning() { return g_running.load(std::memory_order_relaxed); }

void McnnLayerThreads_ShareProcessors(int on) { g_share.store(on ? 1 : 0, std::memory_order_relaxed); }

void McnnLayerThreads_SizeByWork(int on) { g_byWork.store(on ? 1 : 0, std::memory_order_relaxed); }
