// Path choice of the vectorised kernels.
//
// Every vectorised kernel has a scalar reference (`Name_C`) and a NEON twin
// (`Name_NEON`, through SIMDe on hosts without NEON) with the same bytes, and
// an id in simd_kernels.def with its default on such hosts. A wrapper picks
// its function once per call with VlSimd_Pick (never per row).
//
// On ARM every kernel takes NEON. On other hosts each kernel takes the path
// its table line names, unless a path is forced process-wide (tests compare
// the paths that way).
//
// VL_PATH_OPENCL is the device back end's place: an entry that has a device
// twin asks the device first; the device declines what it cannot do and the
// CPU path chosen here runs instead. VlSimd_Path never answers it.
#ifndef VORLUNE_COMMON_SIMD_SWITCH_H
#define VORLUNE_COMMON_SIMD_SWITCH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VlPath {
  VL_PATH_DEFAULT = -1,  // each kernel's own choice (only for VlSimd_ForcePath)
  VL_PATH_C = 0,
  VL_PATH_NEON = 1,
  VL_PATH_OPENCL = 2
} VlPath;

typedef enum VlKernelId {
#define VL_KERNEL(id, x86Path) id,
#include "common/simd_kernels.def"
#undef VL_KERNEL
  VL_KERNEL_COUNT
} VlKernelId;

// Forces every kernel onto one CPU path (VL_PATH_C or VL_PATH_NEON), or
// returns each to its own choice (VL_PATH_DEFAULT). Other values are ignored.
void VlSimd_ForcePath(VlPath path);
VlPath VlSimd_ForcedPath(void);
// The CPU path kernel `id` takes now: VL_PATH_C or VL_PATH_NEON. An id
// outside the table answers VL_PATH_C.
VlPath VlSimd_Path(VlKernelId id);
// The path of kernel `id` on hosts without native NEON, from its table line.
VlPath VlSimd_HostDefault(VlKernelId id);
// The kernel's id as text ("" outside the table).
const char* VlSimd_KernelName(VlKernelId id);

#ifdef __cplusplus
}

// The twin of kernel `id` for this call.
template <typename Fn>
inline Fn VlSimd_Pick(VlKernelId id, Fn c, Fn neon) {
  return VlSimd_Path(id) == VL_PATH_NEON ? neon : c;
}
#endif

#endif
