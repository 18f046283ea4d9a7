/*
 * Picks the kernel form: NEON on request, else vector while an atomic process-wide flag is on,
 * else scalar; switching the flag on has no effect without host support.
 */
#include "cnn/cpu/mcnn_conv_tiles.h"

#include <atomic>

namespace mcnn_tiles {

namespace {
bool HostHasVectors() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return true;
#endif
}
std::atomic<bool> g_vector{HostHasVectors()};
}  // namespace

bool VectorFormAllowed() { return g_vector.load(std::memory_order_relaxed); }
void SetVectorForm(bool on) { g_vector.store(on && HostHasVectors(), std::memory_order_relaxed); }

Form FormFor(bool neon) { return neon ? Form::kNeon : VectorFormAllowed() ? Form::kVector : Form::kScalar; }

}  // namespace mcnn_tiles
