#include "common/simd_switch.h"

#include <atomic>

namespace {

std::atomic<int> g_forced{VL_PATH_DEFAULT};
std::atomic<int> g_legacyScalar{0};
std::atomic<int> g_legacyNeon{0};

int Forced() {
  if (g_legacyScalar.load(std::memory_order_relaxed)) return VL_PATH_C;
  const int f = g_forced.load(std::memory_order_relaxed);
  if (f == VL_PATH_DEFAULT && g_legacyNeon.load(std::memory_order_relaxed)) return VL_PATH_NEON;
  return f;
}

constexpr VlPath kHostDefault[] = {
#define VL_KERNEL(id, x86Path) x86Path,
#include "common/simd_kernels.def"
#undef VL_KERNEL
};

constexpr const char* kNames[] = {
#define VL_KERNEL(id, x86Path) #id,
#include "common/simd_kernels.def"
#undef VL_KERNEL
};

bool InTable(VlKernelId id) { return static_cast<int>(id) >= 0 && static_cast<int>(id) < VL_KERNEL_COUNT; }

}  // namespace

extern "C" {

void VlSimd_ForcePath(VlPath path) {
  if (path == VL_PATH_DEFAULT || path == VL_PATH_C || path == VL_PATH_NEON)
    g_forced.store(path, std::memory_order_relaxed);
}

VlPath VlSimd_ForcedPath(void) { return static_cast<VlPath>(g_forced.load(std::memory_order_relaxed)); }

VlPath VlSimd_HostDefault(VlKernelId id) { return InTable(id) ? kHostDefault[id] : VL_PATH_C; }

VlPath VlSimd_Path(VlKernelId id) {
  if (!InTable(id)) return VL_PATH_C;
  const int forced = Forced();
  if (forced == VL_PATH_C) return VL_PATH_C;
#if defined(__aarch64__) || defined(__ARM_NEON)
  return VL_PATH_NEON;
#else
  if (forced == VL_PATH_NEON) return VL_PATH_NEON;
  return kHostDefault[id];
#endif
}

const char* VlSimd_KernelName(VlKernelId id) { return InTable(id) ? kNames[id] : ""; }

void VlSimd_ForceScalar(int force) { g_legacyScalar.store(force ? 1 : 0, std::memory_order_relaxed); }
void VlSimd_ForceNeon(int force) { g_legacyNeon.store(force > 0 ? 1 : 0, std::memory_order_relaxed); }
int VlSimd_VectorAllowed(void) { return Forced() != VL_PATH_C; }
int VlSimd_UseNeon(int hostDefault) {
  const int forced = Forced();
  if (forced == VL_PATH_C) return 0;
#if defined(__aarch64__) || defined(__ARM_NEON)
  (void)hostDefault;
  return 1;
#else
  return hostDefault != 0 || forced == VL_PATH_NEON;
#endif
}

}  // extern "C"
